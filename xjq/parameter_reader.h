// The user's parameter file: lines of key, element symbol and value that replace single built-in
// NDDO parameters of the chosen method at every semi-empirical set-up.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "kestro/qmmm/qmtheory.h"
#include "lib/fixed_text.h"

namespace kestro::qm2_parameters {
struct Tables;
}

namespace kestro::parameterreader {

struct Parameterentry {
    Fixed_text<8> key{"Empty"}; // upper case
    Fixed_text<2> symbol;
    std::int32_t atomic_number = -1;
    double value = 0.0;
};

// The entries of the last file read, in file order; each read replaces them.
inline std::vector<Parameterentry> parameterentries;
inline bool parameterfileexisting = false;

// Reads `filename` (opened as named on unit 21) up to an END line, the end of the file or the
// first line that is not key, symbol and value; lines naming no element are skipped. A file that
// cannot be opened (a blank name included) gives no entries.
void readparameterfile(std::string_view filename);
std::int32_t getnumberparameterentries();
// Entry `index` (from 1); the default entry outside 1..count.
Parameterentry getparameterentry(std::int32_t index);

// Writes the entries into the tables of the methods whose flags are set (in the order MNDO, PM3,
// PDDG/PM3, PDDG/PM3(08), AM1, MNDO/D, AM1/D, PM6), then the OPNQ keys whatever the method.
void apply_user_parameters(qm2_parameters::Tables& tables,
                           const qmmm_qmtheorymodule::Qmtheorytype& qmtheory);

} // namespace kestro::parameterreader

namespace kestro::qm2_parameters {
// target takes the entry's value when the entry's key equals `key` (blank-padded).
void setupuserparameter(std::string_view key, double& target,
                        const parameterreader::Parameterentry& entry);
} // namespace kestro::qm2_parameters

// The QM method of a QM/MM run as a set of flags, chosen from the qm_theory text and turned back
// into the name the reports print.
#pragma once

#include <cstdint>
#include <string_view>

#include "lib/fixed_text.h"

namespace kestro::qmmm_qmtheorymodule {

// 32-bit flags, 0 false, 1 true. DFTB3 is always set with DFTB; DISPERSION and
// DISPERSION_HYDROGENPLUS are variants set together with AM1 or PM6.
struct Qmtheorytype {
    std::int32_t PM3;
    std::int32_t AM1;
    std::int32_t AM1_D;
    std::int32_t MNDO;
    std::int32_t MNDO_D;
    std::int32_t PDDG_PM3;
    std::int32_t PDDG_MNDO;
    std::int32_t PM3_CARB1;
    std::int32_t PM3_ZNB;
    std::int32_t DFTB3;
    std::int32_t DFTB;
    std::int32_t RM1;
    std::int32_t PDDG_PM3_08;
    std::int32_t PM6;
    std::int32_t DISPERSION;
    std::int32_t DISPERSION_HYDROGENPLUS;
    std::int32_t PM3_MAIS;
    std::int32_t EXTERN;
    std::int32_t SEBOMD;
    std::int32_t ZARKU;
    std::int32_t TCPB;
    std::int32_t XTB;
    std::int32_t DFTBPLUS;
};
static_assert(sizeof(Qmtheorytype) == 23 * 4);

// Sets the flags of the method `text` names (upper-cased, trailing blanks ignored; blank selects
// PM3). Returns false, with every flag cleared, when no spelling matches.
bool qmtheory_from_text(Qmtheorytype& flags, std::string_view text);

// As qmtheory_from_text, but an unknown method is a fatal input error.
void setqmtheorytype(Qmtheorytype& flags, std::string_view text);

// The printed name of the first set flag in report order, 12 characters; blank when none is set.
Fixed_text<12> qmtheorystring(const Qmtheorytype& flags);

// `value` is what was read for the retired option qmtheory; -10301 means it was not given, and
// anything else ends the run.
void checkretiredqmtheoryinputoption(int value);

} // namespace kestro::qmmm_qmtheorymodule

// The training database (one snapshot file and its energies per line) and the removal of
// training entries with outlying energy differences.
#pragma once

#include "lib/export.h"

#include <optional>
#include <string>
#include <vector>

namespace tovk {

struct Training {
    std::vector<double> dof; // 2 n_dh features per entry
    std::vector<double> qene, ffene, weights;
    std::optional<std::vector<double>> wgrads;
    std::vector<double> deltaene;   // filled by the caller before cleaning
    std::vector<std::string> names; // snapshot names, when asked for
    int size() const { return static_cast<int>(weights.size()); }
};

// Reads every entry line ("xyz" in it and at least four fields: snapshot, reference energy,
// force-field energy, weight, optional weight gradient) and the features of its snapshot.
// Returns the entry count; every input error ends the run.
KESTRO_EXPORT int scan_db(const std::string& path, Training& out, const std::vector<int>& dh,
                          int n_dh, bool keep_names);
// Keeps the entries whose deltaene lies within two interquartile sigmas of the median, in
// their order, and writes "tidied_DB_check.txt". Returns the kept count.
KESTRO_EXPORT int DB_clean_highEneSnaps(Training& t, int n_dh);
KESTRO_EXPORT int cmpfunc_qsrtTOVKEneTrn(const void* a, const void* b);

} // namespace tovk

// Loading the SCC-DFTB parameters of the QM region: the parameter directory, the atom types in
// order of first appearance, one Slater-Koster file per ordered type pair (checked to exist, then
// read into the tables and splines of the DFTB records), the third-order parameters, the
// electron count and the orbital layout.
#pragma once

#include <cstdint>
#include <string_view>

#include "kestro/qmmm/qm2_dftb_module.h"
#include "lib/fixed_text.h"

namespace kestro::qm2_dftb_load {

// Sizes and fills the DFTB records for the QM region; quiet nonzero suppresses the report.
void qm2_dftb_load_params(std::int32_t quiet);

// The parameter directory from dftb_slko_path (blank: the method's default directory under
// $VELMOHOME/dat/slko/; a leading "/" absolute; otherwise below $VELMOHOME/dat/slko/), always
// ending in "/". A directory beyond 1024 characters, or one that needs an unset VELMOHOME,
// ends the run.
void qm2_dftb_get_skroot(std::int32_t dftb3, const Fixed_text<256>& path,
                         qm2_dftb_module::Path& skroot);

// Writes the missing-file message and ends the run when `file` (trailing blanks ignored) is not
// an existing file.
void qm2_dftb_check_slko_file(std::string_view file);

// Reads the files named in skfile for every ordered pair of the ntypes types into the tables.
// A file that cannot be read or holds a value out of range ends the run naming the file.
void gettab(std::int32_t ntypes);

} // namespace kestro::qm2_dftb_load

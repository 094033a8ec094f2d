// The option group of the free-energy library: the names of its four files.
#pragma once

#include <string_view>

#include "lib/fixed_text.h"

namespace kestro::mdin_zund_dat_mod {

// Blank: the library takes its own default.
inline Fixed_text<256> zund_paramfile, zund_logfile, zund_model_infile, zund_model_outfile;

// Reads the group zund_cntrl from the start of `in` and reports the names on `out`; a group that
// cannot be read ends the run.
void init_zund_dat(int in, int out);

// One name's line on `out` (a warning first when it may have been cut).
void validate_and_log_filename(int out, std::string_view name, std::string_view label);

} // namespace kestro::mdin_zund_dat_mod

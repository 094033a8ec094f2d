// The QM engine's public entry: one whole job from its job file. Installed as <zarku/job.h>;
// link with -lzarku.
//
// The job file: the keyword line (method, BASIS=, CHARGE=, MULT=, and the task keywords such as
// GRADIENT or OPT), a blank line, then one atom per line: element symbol and x, y, z in Å.
// Basis sets are found in the folder named by the environment variable ZARKU_BASIS.
#pragma once

#include <string_view>

#include "lib/export.h"

namespace zarku {

// The job on `input_file` (a name with a "."; the output and the other files are named from the
// part before it, in the current folder): start-up, the job's step (with its MP2 correlation
// when asked for) and the shutdown. Returns after the normal-termination line; a failure ends
// the process with status 1, its message in the output file and on standard error.
KESTRO_EXPORT void run_job(std::string_view input_file);

} // namespace zarku

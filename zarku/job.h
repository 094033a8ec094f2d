// The QM engine's public entry: one whole job from its job file. Installed as <zarku/job.h>;
// link with -lzarku.
//
// The job file: the keyword line (method, BASIS=, CHARGE=, MULT=, and the task keywords such as
// GRADIENT or OPT), a blank line, then one atom per line: element symbol and x, y, z in Å.
// Basis sets are found in the folder named by the environment variable ZARKU_BASIS.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lib/export.h"

namespace zarku {

// The job on `input_file` (the output and the other files are named from the name less its last
// extension, or from the whole name when it has none, in the current folder): start-up, the job's
// step (with its MP2 correlation when asked for) and the shutdown. Returns after the
// normal-termination line; a failure ends the process with status 1, its message in the output file
// and on standard error.
KESTRO_EXPORT void run_job(std::string_view input_file);

// What the job that ended last ran and found: the method and basis ("B3LYP/6-31G*"), the task
// ("energy", "gradient", "optimisation", "frequencies"...), the final energy in hartree (with
// the MP2 correlation where asked for), the report's name, and the gist of the report's warnings
// on the result (frequencies at a geometry not optimised, imaginary vibrations).
struct Job_summary {
    std::string method, task, report;
    double energy = 0.0;
    std::vector<std::string> warnings;
};
KESTRO_EXPORT Job_summary last_job_summary();

// The files a job on `input_file` may write before it ends: its output, the output's earlier
// version moved aside, the response-series and restart files.
KESTRO_EXPORT std::vector<std::string> job_written_files(std::string_view input_file);

} // namespace zarku

// A QM job from its input file to its output file: start-up (records to their defaults, the
// banner, the keyword line and molecule header, the molecule set-up with its consistency checks
// and electron bookkeeping, the basis, the records and the initial density) and shutdown (every
// record freed, the timing report and the termination line). The job interface and the
// stand-alone run (run_job, zarku/job.h) call the same routines.
//
// Once initialize1 has run, a fatal exit of the engine (zarku_exit) shuts the job down first:
// the error-termination line is written and the output file closed before the run ends.
#pragma once

#include <string>

#include <string_view>

#include "lib/export.h"
#include "zarku/job.h"
#include "zarku/src/modules/method.h"
#include "zarku/src/modules/molecule.h"

namespace zarku {

// Starts the reference clock, sets the job card and the molecule record to their defaults,
// stamps the start of the job and installs the job's shutdown as the fatal-exit handler.
void initialize1(int& ierr);

// The 40-line banner, each line 107 characters. Never fails.
void outputcopyright(int unit, int& ierr);

// Reads the keyword line (from the input file) and the molecule header, finds the basis and
// ECP files and prints the job card (master only).
void read_job_and_atom(int& ierr);

// Molecule set-up: geometry from the input file, consistency checks, basis, the SCF record,
// molecule and basis printouts and the initial density.
void getmol(int& ierr);

// Consistency fix-ups of job card and molecule: optimisation settings, core electrons, the
// alpha/beta split of the electron count by the multiplicity. ierr 18 to 23 for the refused
// cases (the caller raises it); `unit` is not used.
void check_zarku_method_and_molspec(int unit, zarku_molspec_module::Zarku_molspec_type& molspec,
                                    zarku_method_module::Zarku_method_type& method, int& ierr);

// The initial density: zero, or the SAD blocks; for an unrestricted job half in each spin.
void initialguess(int& ierr);

// Frees the integral work arrays, the scratch and basis records and the per-function tables.
void deallocate_calculated();

// Frees the molecule, SCF and basis records (no report).
KESTRO_EXPORT void deallocateall(int& ierr);

// Shutdown: frees everything, stamps the end of the job and writes, on `unit`, the
// error-termination line (ierr != 0) or the timing report and the normal-termination line,
// then closes the unit. `flag` is not used.
void finalize(int unit, int ierr, int flag);

// The fatal-exit handler of a running job: flushes `unit` on a failure, shuts the job down with
// `status` and ends the run through kestro::mexit.
void job_fatal_handler(int unit, int status);

// Start-up up to the job reading, alike on both roads: defaults, the file names from
// `input_file` (on the template road the molecule comes from the host, not from the file), the
// output file with the banner, the date line and the file-name block, then the keyword line and
// the molecule header. A failure ends the job.
void open_job(std::string_view input_file, bool template_road);

// The SAD guess (when on) and the molecule set-up; a failure ends the job.
void guess_and_molecule();

// The stand-alone job up to its first step: open_job, the molecule arrays, the initial guess
// and the molecule set-up.
void start_job(std::string_view input_file);

// Keeps the job's final energy (with its MP2 correlation) for the program's closing line.
void note_job_energy();

// Keeps the gist of a warning of the report for the program's closing lines; open_job forgets
// the last job's.
void note_job_warning(std::string text);
void forget_job_warnings();

} // namespace zarku

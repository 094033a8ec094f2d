// Choosing the eigensolver of the semi-empirical SCF once the size of the QM region is known:
// the orbital arrays, the scratch of the chosen solver (sized by LAPACK's own queries where it
// has them) and, on request, a timing of every solver on a test matrix of the real size, which
// also decides whether the rotation sweep stays allowed.
#pragma once

#include <cstdint>
#include <span>

#include "kestro/qmmm/qm2_struct.h"

namespace kestro::qm2_diagonalizer_module {

// Sets up the orbital arrays and the solver scratch for qm2.norbs and qm2.occupied_count;
// diag_routine 0 times the seven solvers and keeps the fastest (which may clear
// allow_pseudo_diag). quiet: no report lines.
void qm2_diagonalizer_setup(std::int32_t& diag_routine, std::int32_t& allow_pseudo_diag,
                            std::int32_t verbosity, bool master, qmmm_module::Qm2_structure& qm2,
                            qmmm_module::Qmmm_scratch_structure& scratch, bool quiet);

// Times the seven solvers on the test matrix and sets diag_routine to the fastest (a tie goes to
// the later routine); times the rotation sweep when it is allowed and clears allow_pseudo_diag
// when it is slower than the best solver.
void qm2_time_diag_routines(std::int32_t& diag_routine, std::int32_t& allow_pseudo_diag,
                            std::int32_t verbosity, qmmm_module::Qm2_structure& qm2,
                            qmmm_module::Qmmm_scratch_structure& scratch, bool quiet);

// The test matrix: values(k) = 100 - 200 (0.89101 k / n) in single precision, k = 1..n.
void qm2_time_diag_routines_random(std::int32_t n, std::span<double> values);

// Repetitions of each solver in the timing for norbs orbitals.
int timing_repetitions(int norbs);

// Allocates the scratch routine (1..7) needs for norbs orbitals into the scratch record, with the
// LAPACK size queries; report: write the routine line and (verbosity >= 2) the query lines.
// timing: the sizes the timing gives (dspevx's workspace two columns wide). full_matrix: also the
// full work matrix for dsyevr.
void allocate_routine_scratch(int routine, int norbs, std::int32_t verbosity, bool report,
                              bool timing, bool full_matrix,
                              qmmm_module::Qmmm_scratch_structure& scratch);

// Allocates and frees the rotation sweep's arrays (the full work matrix among them).
void allocate_pseudo_diag_arrays(int norbs, int nocc, qmmm_module::Qmmm_scratch_structure& scratch);
void free_pseudo_diag_arrays(qmmm_module::Qmmm_scratch_structure& scratch);

// Test seam: the clock the timing reads (the wall clock unless replaced; nullptr restores it).
using Clock = double (*)();
void set_timing_clock(Clock clock);

} // namespace kestro::qm2_diagonalizer_module

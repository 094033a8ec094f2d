// The minimiser (XMIN) and low-mode conformational search (LMOD) library. Both entry points work
// by reverse communication: each call returns a request in `request`; the caller serves it at the
// coordinates the library left and calls again with the energy and gradient, until request 0.
// A negative `status` reports a failure. Every argument is passed by address; the return value
// carries nothing. One run of each entry point at a time per process (the state is the
// library's own).
#pragma once

#include <cstdint>

#define QLTMIN_EXPORT __attribute__((visibility("default")))

extern "C" {

// XMIN requests: 0 finished; 1-3 evaluate (list update on schedule); 4-6 evaluate (list rebuild);
// 7-9 evaluate (list kept). Methods: 1 Polak-Ribiere conjugate gradients, 2 and 3 limited-memory
// BFGS keeping `depth` pairs; both with a backtracking line search.
// Status: -1 the line search found no lower energy, -2 bad arguments, -3 a non-finite energy or
// gradient was given.
QLTMIN_EXPORT double xminc_(const std::int32_t* cartesian, const std::int32_t* method,
                            const std::int32_t* max_iterations, const double* rms_tolerance,
                            const std::int32_t* natom, const std::int32_t* depth,
                            const std::int32_t* product_method, double* x, const double* energy,
                            const double* gradient, double* rms_gradient,
                            std::int32_t* iteration, double* calls, const std::int32_t* verbosity,
                            const std::int32_t* search_kind, const std::int32_t* max_trials,
                            std::int32_t* trials, const double* max_move, const double* shrink,
                            const double* min_shrink, const double* first_step,
                            const double* sufficient_decrease, const double* curvature,
                            std::int32_t* request, std::int32_t* status);

// LMOD requests: 7 first (minimise the start with XMIN), then per iteration a random move of the
// current structure and 5 (minimise it with XMIN); 0 at the end. Requests -1 and 1-4 (single
// evaluations) and 6 (relaxation) are not issued by this library.
// `conflib` holds the `conflib_size` lowest minima found, at least `separation` apart in RMS
// distance, lowest first (one spare slot after them); `trajectory` the current structure after
// every iteration, the start first. Status: -2 bad arguments, -3 a non-finite energy given.
QLTMIN_EXPORT double lmodc_(
    const std::int32_t* iterations, const std::int32_t* total_low_modes,
    const std::int32_t* explored_low_modes, const std::int32_t* free_rotrans_modes,
    const std::int32_t* natom, double* x, const double* energy, const double* gradient,
    const std::int32_t* conflib_size, const double* energy_window, const double* separation,
    double* conflib, double* trajectory, const std::int32_t* eigenvector_recalc,
    const std::int32_t* arnoldi_dimension, const std::int32_t* restart_frequency,
    const std::int32_t* restart_pool, const std::int32_t* monte_carlo_method,
    const double* temperature, const double* step_min, const double* step_max,
    const std::int32_t* moves, const std::int32_t* ligands, const std::int32_t* lig_start,
    const std::int32_t* lig_end, const std::int32_t* ligand_frequency,
    const std::int32_t* ligand_moves, const double* tr_min, const double* tr_max,
    const std::int32_t* lig_cent, const double* rot_min, const double* rot_max,
    const std::int32_t* seed, const std::int32_t* verbosity, double* calls,
    std::int32_t* spare, std::int32_t* request, std::int32_t* status);

// Test hook: the next call of xminc_ (entry 1) or lmodc_ (entry 2) ends its run at once with
// request 0 and the given negative status.
QLTMIN_EXPORT void qltmin_fail_next(std::int32_t entry, std::int32_t status);

// Test hook: the requests that xminc_ (entry 1) or lmodc_ (entry 2) has returned since the last
// call of this hook, oldest first. Copies at most `capacity` of them into `out` (which may be null
// when `capacity` is 0), forgets them all and returns how many there were.
QLTMIN_EXPORT std::int32_t qltmin_request_log(std::int32_t entry, std::int32_t* out,
                                              std::int32_t capacity);

} // extern "C"

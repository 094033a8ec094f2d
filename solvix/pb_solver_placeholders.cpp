// Solvers of the finite-difference driver that are not built yet: each stops the run naming the
// solver and options asked for, never returning a potential it did not compute.
#include <string>

#include "kestro/core/fatal.h"
#include "solvix/pb_nlsolver.h"

namespace kestro {

namespace {

// The solver number is a literal given by each routine, while npbopt is the caller's: pb_ncg with
// npbopt 1 reports "nonlinear conjugate-gradient PB solver (solvopt 3, npbopt 1)". The noreturn
// promise holds only as long as not_implemented never returns.
[[noreturn]] void nonlinear_stop(const char* routine, const char* what, int solvopt,
                                 std::int32_t npbopt) {
    not_implemented(routine, std::string(what) + " (solvopt " + std::to_string(solvopt) +
                                 ", npbopt " + std::to_string(npbopt) + ")");
}

} // namespace

// The spans are unnamed because they are neither read nor written, so the caller's arrays keep
// their contents.
void pb_nlsolver::pb_nmg(std::span<double>, std::span<double>, std::span<double>, double, double,
                         std::int32_t npbopt, std::int32_t, std::span<const std::int32_t>) {
    nonlinear_stop("pb_nmg", "nonlinear multigrid PB solver", 2, npbopt);
}
void pb_nlsolver::pb_ncg(std::span<double>, std::span<double>, double, std::int32_t npbopt) {
    nonlinear_stop("pb_ncg", "nonlinear conjugate-gradient PB solver", 3, npbopt);
}
// The double& parameter is not assigned, here or in pb_asor and pb_dsor, so no caller may take a
// result from it.
void pb_nlsolver::pb_nsor(std::span<double>, std::span<double>, double&, double,
                          std::int32_t npbopt) {
    nonlinear_stop("pb_nsor", "nonlinear SOR PB solver", 4, npbopt);
}
void pb_nlsolver::pb_asor(std::span<double>, std::span<double>, double&, double,
                          std::int32_t npbopt) {
    nonlinear_stop("pb_asor", "adaptive SOR PB solver", 5, npbopt);
}
void pb_nlsolver::pb_dsor(std::span<double>, std::span<double>, double&, double,
                          std::int32_t npbopt) {
    nonlinear_stop("pb_dsor", "damped SOR PB solver", 6, npbopt);
}
// Calls not_implemented directly, as it receives no npbopt to report. Both trailing double&
// parameters stay unassigned.
void pb_nlsolver::pb_ionene(std::int32_t, std::int32_t, std::span<const double>,
                            std::span<const double>, std::span<const double>,
                            std::span<const std::int32_t>, std::span<const std::int32_t>,
                            std::span<const std::int32_t>, std::span<const double>,
                            std::span<const double>, std::span<double>, double&, double&) {
    not_implemented("pb_ionene", "ionic energy of the nonlinear PB equation");
}

} // namespace kestro

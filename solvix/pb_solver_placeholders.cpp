// Solvers of the finite-difference driver that are not built yet: each stops the run naming the
// solver and options asked for, never returning a potential it did not compute.
#include <string>

#include "kestro/core/fatal.h"
#include "solvix/pb_lsolver.h"
#include "solvix/pb_nlsolver.h"

namespace kestro {

namespace {

[[noreturn]] void nonlinear_stop(const char* routine, const char* what, int solvopt,
                                 std::int32_t npbopt) {
    not_implemented(routine, std::string(what) + " (solvopt " + std::to_string(solvopt) +
                                 ", npbopt " + std::to_string(npbopt) + ")");
}

} // namespace

// The nonlinear module keeps the driver's parameters; its arrays come with its solvers.
void pb_nlsolver::init_param(std::int32_t xm_, std::int32_t ym_, std::int32_t zm_,
                             std::int32_t xmym_, std::int32_t xmymzm_, std::int32_t maxitn_,
                             std::int32_t npbstep_, std::int32_t npbgrid_, double, double, double,
                             double, double, double wsor_, double lwsor_) {
    xm = xm_;
    ym = ym_;
    zm = zm_;
    xmym = xmym_;
    xmymzm = xmymzm_;
    maxitn = maxitn_;
    npbstep = npbstep_;
    npbgrid = npbgrid_;
    wsor = wsor_;
    lwsor = lwsor_;
}
void pb_nlsolver::allocate_array(std::int32_t) {}
void pb_nlsolver::deallocate_array(std::int32_t) {}
void pb_nlsolver::init_array(std::span<double>, std::span<const double>, std::span<const double>,
                             std::span<const double>, std::span<const double>,
                             std::span<const double>, std::int32_t, std::int32_t, double, double,
                             double, double, double, std::int32_t, std::span<const std::int32_t>) {}

void pb_nlsolver::pb_nticcg(std::span<double>, std::span<double>, std::span<double>, double,
                            std::int32_t npbopt, std::int32_t, std::span<const std::int32_t>) {
    nonlinear_stop("pb_nticcg", "inexact Newton PB solver", 1, npbopt);
}
void pb_nlsolver::pb_nmg(std::span<double>, std::span<double>, std::span<double>, double, double,
                         std::int32_t npbopt, std::int32_t, std::span<const std::int32_t>) {
    nonlinear_stop("pb_nmg", "nonlinear multigrid PB solver", 2, npbopt);
}
void pb_nlsolver::pb_ncg(std::span<double>, std::span<double>, double, std::int32_t npbopt) {
    nonlinear_stop("pb_ncg", "nonlinear conjugate-gradient PB solver", 3, npbopt);
}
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
void pb_nlsolver::pb_ionene(std::int32_t, std::int32_t, std::span<const double>,
                            std::span<const double>, std::span<const double>,
                            std::span<const std::int32_t>, std::span<const std::int32_t>,
                            std::span<const std::int32_t>, std::span<const double>,
                            std::span<const double>, std::span<double>, double&, double&) {
    not_implemented("pb_ionene", "ionic energy of the nonlinear PB equation");
}

} // namespace kestro

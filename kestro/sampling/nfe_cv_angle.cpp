/*
 * Implements the variable of type 1, the angle in radians at the second of three listed atoms.
 * Set-up checks the list once and ends the run with a message if it is wrong; the value and force
 * calls repeat the checks as assertions, then work directly from the coordinates and leave the
 * record unchanged.
 */
#include <array>

#include "kestro/sampling/nfe_colvar_utils.h"
#include "kestro/sampling/nfe_cv_checks.h"
#include "kestro/sampling/nfe_cv_simple.h"
#include "kestro/sampling/nfe_utils.h"

namespace kestro::nfe_cv_angle {
namespace {

constexpr std::int32_t code = 1;

} // namespace

void colvar_bootstrap(nfe_colvar_type::Colvar_t& cv, std::int32_t cvno) {
    NFE_ASSERT(cv.type == code);
    nfe_colvar_utils::check_i(cv.i, cvno, "ANGLE", 3);
}

double colvar_value(const nfe_colvar_type::Colvar_t& cv, std::span<const double> x) {
    const auto a = nfe_cv_checks::atoms<3>(cv, code, x);
    using nfe_colvar_utils::atom;
    return nfe_colvar_math::angle(atom(x, a[0]), atom(x, a[1]), atom(x, a[2]));
}

void colvar_force(const nfe_colvar_type::Colvar_t& cv, std::span<const double> x, double fcv,
                  std::span<double> f) {
    const auto a = nfe_cv_checks::atoms<3>(cv, code, x);
    using nfe_colvar_utils::atom;
    nfe_colvar_math::Vec3 d1{}, d2{}, d3{};
    nfe_colvar_math::angle_d(atom(x, a[0]), atom(x, a[1]), atom(x, a[2]), d1, d2, d3);
    // The list order matters: a[1] is the vertex. The three gradients sum to zero, so the variable
    // puts no net force on the system.
    nfe_colvar_utils::add_to_atom(f, a[0], fcv, d1);
    nfe_colvar_utils::add_to_atom(f, a[1], fcv, d2);
    nfe_colvar_utils::add_to_atom(f, a[2], fcv, d3);
}

void print_details(const nfe_colvar_type::Colvar_t& cv, int lun) {
    nfe_cv_checks::print_atoms(cv, code, lun);
}

} // namespace kestro::nfe_cv_angle

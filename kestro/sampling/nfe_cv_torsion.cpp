/*
 * Makes the dihedral angle of four atoms available as a collective variable. Nothing is kept
 * between calls: value and force each fetch the atoms and their positions anew from the variable
 * and x, so neither depends on the other having run.
 */
#include <array>

#include "kestro/sampling/nfe_colvar_utils.h"
#include "kestro/sampling/nfe_cv_checks.h"
#include "kestro/sampling/nfe_cv_simple.h"
#include "kestro/sampling/nfe_utils.h"

namespace kestro::nfe_cv_torsion {
namespace {

constexpr std::int32_t code = 2;

} // namespace

void colvar_bootstrap(nfe_colvar_type::Colvar_t& cv, std::int32_t cvno) {
    NFE_ASSERT(cv.type == code);
    nfe_colvar_utils::check_i(cv.i, cvno, "TORSION", 4);
}

double colvar_value(const nfe_colvar_type::Colvar_t& cv, std::span<const double> x) {
    const auto p = nfe_cv_checks::points(nfe_cv_checks::atoms<4>(cv, code, x), x);
    return nfe_colvar_math::torsion(p[0], p[1], p[2], p[3]);
}

// Chain rule: torsion_d fills d with the derivative of the angle for each of the four points, and
// spread takes these with fcv to the atoms in f. The order of d must be that of a.
void colvar_force(const nfe_colvar_type::Colvar_t& cv, std::span<const double> x, double fcv,
                  std::span<double> f) {
    const auto a = nfe_cv_checks::atoms<4>(cv, code, x);
    const auto p = nfe_cv_checks::points(a, x);
    std::array<nfe_colvar_math::Vec3, 4> d{};
    nfe_colvar_math::torsion_d(p[0], p[1], p[2], p[3], d[0], d[1], d[2], d[3]);
    nfe_cv_checks::spread(a, fcv, d, f);
}

void print_details(const nfe_colvar_type::Colvar_t& cv, int lun) {
    nfe_cv_checks::print_atoms(cv, code, lun);
}

} // namespace kestro::nfe_cv_torsion

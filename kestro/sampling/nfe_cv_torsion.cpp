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
    const auto a = nfe_cv_checks::atoms<4>(cv, code, x);
    using nfe_colvar_utils::atom;
    return nfe_colvar_math::torsion(atom(x, a[0]), atom(x, a[1]), atom(x, a[2]), atom(x, a[3]));
}

void colvar_force(const nfe_colvar_type::Colvar_t& cv, std::span<const double> x, double fcv,
                  std::span<double> f) {
    const auto a = nfe_cv_checks::atoms<4>(cv, code, x);
    using nfe_colvar_utils::atom;
    std::array<nfe_colvar_math::Vec3, 4> d{};
    nfe_colvar_math::torsion_d(atom(x, a[0]), atom(x, a[1]), atom(x, a[2]), atom(x, a[3]), d[0],
                               d[1], d[2], d[3]);
    for (std::size_t k = 0; k < 4; ++k)
        nfe_colvar_utils::add_to_atom(f, a[k], fcv, d[k]);
}

void print_details(const nfe_colvar_type::Colvar_t& cv, int lun) {
    nfe_cv_checks::print_atoms(cv, code, lun);
}

} // namespace kestro::nfe_cv_torsion

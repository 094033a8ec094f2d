// HANDEDNESS: the screw sense of a chain, the sum over every run of four consecutive atoms of
// the negated triple product of its bonds over their regularised lengths.
#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "kestro/sampling/nfe_colvar_utils.h"
#include "kestro/sampling/nfe_cv_types.h"
#include "kestro/sampling/nfe_kestro_proxy.h"
#include "kestro/sampling/nfe_utils.h"
#include "lib/units.h"

namespace kestro::nfe_cv_handedness {
namespace {

namespace m = nfe_colvar_math;
namespace u = nfe_colvar_utils;
using m::Vec3;
using nfe_colvar_type::Colvar_t;
constexpr std::int32_t code = 6;
// Keeps the three squared lengths positive, so the division by D is defined even when atoms
// coincide.
constexpr double eps = 1.0e-6; // A^2, added to every squared length

// Reports the variable's number and the reason, then ends the run, so callers may rely on the
// checked condition afterwards.
[[noreturn]] void refuse(std::int32_t cvno, const std::string& text) {
    units::write(6, "(a,a)", {nfe_utils::error_prefix, "CV #" + nfe_utils::i0(cvno) + text});
    nfe_kestro_proxy::terminate();
}

void check(const Colvar_t& cv, std::span<const double> x) {
    NFE_ASSERT(cv.type == code);
    NFE_ASSERT(cv.i.has_value() && cv.r.has_value() && !cv.r->empty());
    // One run needs four atoms; n atoms give n - 3 overlapping runs.
    NFE_ASSERT(cv.i->size() >= 4);
    for (const std::int32_t a : *cv.i)
        NFE_ASSERT(a >= 1 && a <= nfe_kestro_proxy::kestro_natoms() &&
                   3 * static_cast<std::size_t>(a) <= x.size());
}

Vec3 minus(const Vec3& a, const Vec3& b) {
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}

struct Run {
    Vec3 a, b, c, mid; // the three bonds and b + w (a + c)
    // A, M and C are the regularised squared lengths of a, mid and c, D is the square root of
    // their product, and N is the negated triple product. A run contributes N / D.
    double A, M, C, D, N;
};

Run run_of(const std::array<Vec3, 4>& p, double w) {
    Run r;
    r.a = minus(p[1], p[0]);
    r.b = minus(p[2], p[1]);
    r.c = minus(p[3], p[2]);
    for (std::size_t k = 0; k < 3; ++k)
        r.mid[k] = r.b[k] + w * (r.a[k] + r.c[k]);
    r.A = m::dot3(r.a, r.a) + eps;
    r.M = m::dot3(r.mid, r.mid) + eps;
    r.C = m::dot3(r.c, r.c) + eps;
    r.D = std::sqrt(r.A * r.M * r.C);
    // Replacing b by mid would leave the triple product unchanged, as the added a and c parts
    // vanish in it, so |N / D| stays below 1 for any w. Unit bonds along x, y and z in turn give N
    // = -1 and a term close to -1.
    r.N = -m::dot3(r.a, m::cross3(r.b, r.c));
    return r;
}

std::array<Vec3, 4> chain_points(const std::vector<std::int32_t>& list, std::size_t k,
                                 std::span<const double> x) {
    return {u::atom(x, list[k]), u::atom(x, list[k + 1]), u::atom(x, list[k + 2]),
            u::atom(x, list[k + 3])};
}

} // namespace

void colvar_bootstrap(Colvar_t& cv, std::int32_t cvno, std::span<const double>) {
    NFE_ASSERT(cv.type == code);
    u::check_i(cv.i, cvno, "HANDEDNESS");
    if (cv.i->size() < 4)
        refuse(cvno, " (HANDEDNESS) : too few integers");
    if (!cv.r.has_value())
        cv.r.emplace(1, 0.0);
    else if (cv.r->size() != 1)
        refuse(cvno, " (HANDEDNESS) : unexpected number of reals (just 1 is needed)");
    (*cv.r)[0] = std::clamp((*cv.r)[0], 0.0, 1.0);
}

double colvar_value(const Colvar_t& cv, std::span<const double> x) {
    check(cv, x);
    const double w = (*cv.r)[0];
    double v = 0;
    // Writing k + 3 < size avoids an unsigned subtraction; six atoms give k = 0, 1 and 2.
    for (std::size_t k = 0; k + 3 < cv.i->size(); ++k) {
        const Run r = run_of(chain_points(*cv.i, k, x), w);
        v += r.N / r.D;
    }
    return v;
}

void colvar_force(const Colvar_t& cv, std::span<const double> x, double fcv, std::span<double> f) {
    // The runs are rebuilt from x, so the force needs no earlier call of colvar_value.
    check(cv, x);
    const double w = (*cv.r)[0];
    const std::vector<std::int32_t>& list = *cv.i;
    for (std::size_t k = 0; k + 3 < list.size(); ++k) {
        const Run r = run_of(chain_points(list, k, x), w);
        const double t = r.N / r.D;
        // d(term)/d(bond) = dN/D - term * (dA/A + dM/M + dC/C) / 2.
        const Vec3 na = m::cross3(r.b, r.c), nb = m::cross3(r.c, r.a), nc = m::cross3(r.a, r.b);
        Vec3 ga{}, gb{}, gc{};
        for (std::size_t q = 0; q < 3; ++q) {
            // A change of a or c moves mid by only w times as much, hence the factor w in ga and
            // gc but not in gb.
            const double mid = r.mid[q] / r.M;
            ga[q] = -na[q] / r.D - t * (r.a[q] / r.A + w * mid);
            gb[q] = -nb[q] / r.D - t * mid;
            gc[q] = -nc[q] / r.D - t * (r.c[q] / r.C + w * mid);
        }
        // Turns bond derivatives into atom derivatives: each atom gains the bond that ends at it
        // and loses the one that starts there. The contributions of a run cancel in sum.
        u::add_to_atom(f, list[k], -fcv, ga);
        u::add_to_atom(f, list[k + 1], fcv, minus(ga, gb));
        u::add_to_atom(f, list[k + 2], fcv, minus(gb, gc));
        u::add_to_atom(f, list[k + 3], fcv, gc);
    }
}

void print_details(const Colvar_t& cv, int lun) {
    NFE_ASSERT(nfe_kestro_proxy::is_master());
    NFE_ASSERT(cv.type == code);
    NFE_ASSERT(cv.i.has_value() && cv.r.has_value() && !cv.r->empty() && cv.i->size() >= 4);
    // Shows the weight after the bootstrap has limited it to [0, 1]; an input of 1.7 prints as 1.
    units::write(lun, "(a,a,a)",
                 {nfe_utils::info_prefix, "      w = ", nfe_utils::f0((*cv.r)[0], 3)});
    u::print_i(cv.i, lun);
}

} // namespace kestro::nfe_cv_handedness

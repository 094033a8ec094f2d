/*
 * Computes the distance between two atoms, either directly or, in a periodic cell, as a smooth
 * minimum over the images of the second atom. The bootstrap settles the smoothing length in the
 * record, and the value and force functions later read it back to choose between the two forms.
 * Both periodic functions start from the same table of 27 image separations, so value and gradient
 * describe the same function. The cell is read from the shared unit cell data on each call, so the
 * result follows the cell's current shape.
 */
#include <cmath>
#include <limits>

#include "kestro/core/unitcell_rec.h"
#include "kestro/sampling/nfe_colvar_utils.h"
#include "kestro/sampling/nfe_cv_checks.h"
#include "kestro/sampling/nfe_cv_simple.h"
#include "kestro/sampling/nfe_kestro_proxy.h"
#include "kestro/sampling/nfe_utils.h"
#include "lib/units.h"

namespace kestro::nfe_cv_distance {
namespace {

namespace proxy = nfe_kestro_proxy;
constexpr std::int32_t code = 3;

bool periodic() {
    return proxy::kestro_ntb() != 0;
}

// Fractional coordinates in [0, 1).
Vec3 pbc_r2f(const Vec3& r) {
    const auto& recip = ewald::unitcell.recip;
    Vec3 s{};
    for (std::size_t k = 0; k < 3; ++k) {
        const double t = r[0] * recip[3 * k] + r[1] * recip[3 * k + 1] + r[2] * recip[3 * k + 2];
        // Subtracting the floor wraps negative values as well: -0.25 becomes 0.75 and 2.25 becomes
        // 0.25.
        s[k] = t - std::floor(t);
        // For t = -1e-20 the floor is -1 and the sum rounds to exactly 1, which would break the
        // half-open range.
        if (s[k] >= 1) // rounding of a tiny negative t
            s[k] = 0;
    }
    return s;
}

// The cell vectors lie one after another in ucell, three numbers each, and u, v and w are the
// multiples taken of them.
Vec3 cell_point(double u, double v, double w) {
    const auto& c = ewald::unitcell.ucell;
    return {u * c[0] + v * c[3] + w * c[6], u * c[1] + v * c[4] + w * c[7],
            u * c[2] + v * c[5] + w * c[8]};
}

// The 27 image separations p1 - p of r2's images from r1 brought into the home cell, their
// lengths, and the smallest length.
struct Images {
    std::array<Vec3, 27> sep{};
    std::array<double, 27> len{};
    double dmin = std::numeric_limits<double>::infinity();
};

// Only r2 is shifted. With both points in the home cell, shifts of -1, 0 and 1 along each cell
// vector cover that cell and its 26 neighbours.
Images images(const Vec3& r1, const Vec3& r2) {
    const Vec3 s1 = pbc_r2f(r1), s2 = pbc_r2f(r2);
    const Vec3 p1 = cell_point(s1[0], s1[1], s1[2]);
    Images im;
    std::size_t n = 0;
    for (int h = -1; h <= 1; ++h)
        for (int k = -1; k <= 1; ++k)
            for (int l = -1; l <= 1; ++l, ++n) {
                const Vec3 p = cell_point(s2[0] + h, s2[1] + k, s2[2] + l);
                im.sep[n] = {p1[0] - p[0], p1[1] - p[1], p1[2] - p[2]};
                im.len[n] = nfe_colvar_math::norm3(im.sep[n]);
                im.dmin = std::min(im.dmin, im.len[n]);
            }
    return im;
}

// The smoothing length of a periodic record; 0 or below chooses the plain distance.
double smoothing(const nfe_colvar_type::Colvar_t& cv) {
    if (!periodic())
        return 0;
    NFE_ASSERT(cv.r.has_value() && cv.r->size() == 1);
    return (*cv.r)[0];
}

} // namespace

double pbc_distance(const Vec3& r1, const Vec3& r2, double d0) {
    NFE_ASSERT(d0 > 0);
    if (!periodic())
        return nfe_colvar_math::distance(r1, r2);
    const Images im = images(r1, r2);
    double sum = 0;
    // Taking dmin out of the exponent keeps every term at most 1 and the nearest image's term at
    // exactly 1, so the sum lies between 1 and 27 and its logarithm is finite.
    for (const double d : im.len)
        sum += std::exp((im.dmin - d) / d0);
    // The result never exceeds dmin. Two images both at 5 with d0 = 1, the others far away, give 5
    // - ln 2, about 4.31.
    return im.dmin - d0 * std::log(sum);
}

void pbc_distance_d(const Vec3& r1, const Vec3& r2, double d0, Vec3& d1, Vec3& d2) {
    NFE_ASSERT(d0 > 0);
    if (!periodic()) {
        nfe_colvar_math::distance_d(r1, r2, d1, d2);
        return;
    }
    const Images im = images(r1, r2);
    double sum = 0;
    d1 = {0, 0, 0};
    for (std::size_t n = 0; n < 27; ++n) {
        // Same weights as in pbc_distance. The gradient is their weighted mean of the unit vectors
        // from the images to r1.
        const double w = std::exp((im.dmin - im.len[n]) / d0);
        sum += w;
        // A zero length has no direction, so that image adds none, yet its weight still counts in
        // sum.
        if (im.len[n] > 0)
            for (std::size_t c = 0; c < 3; ++c)
                d1[c] += w * im.sep[n][c] / im.len[n];
    }
    for (std::size_t c = 0; c < 3; ++c) {
        d1[c] /= sum;
        // The separations depend only on the difference of the points, so the two gradients are
        // opposite.
        d2[c] = -d1[c];
    }
}

void colvar_bootstrap(nfe_colvar_type::Colvar_t& cv, std::int32_t cvno) {
    NFE_ASSERT(cv.type == code);
    nfe_colvar_utils::check_i(cv.i, cvno, "DISTANCE", 2);
    // Without periodicity the reals are neither checked nor filled in, and smoothing does not look
    // at them.
    if (!periodic())
        return;
    if (cv.r.has_value()) {
        if (cv.r->size() == 1)
            return;
        units::write(6, "(a,a)",
                     {nfe_utils::error_prefix,
                      "CV #" + nfe_utils::i0(cvno) +
                          " (DISTANCE) : unexpected number of reals (at most 1 is possible)"});
        proxy::terminate();
    }
    // With no real given, a periodic record gets a smoothing length of 1. Storing it here lets
    // smoothing and print_details assert that the value exists.
    cv.r.emplace(1, 1.0);
}

double colvar_value(const nfe_colvar_type::Colvar_t& cv, std::span<const double> x) {
    const auto p = nfe_cv_checks::points(nfe_cv_checks::atoms<2>(cv, code, x), x);
    const double d0 = smoothing(cv);
    return d0 > 0 ? pbc_distance(p[0], p[1], d0) : nfe_colvar_math::distance(p[0], p[1]);
}

void colvar_force(const nfe_colvar_type::Colvar_t& cv, std::span<const double> x, double fcv,
                  std::span<double> f) {
    const auto a = nfe_cv_checks::atoms<2>(cv, code, x);
    const auto p = nfe_cv_checks::points(a, x);
    const double d0 = smoothing(cv);
    std::array<Vec3, 2> d{};
    // Must branch exactly as colvar_value does, or the force would belong to another function.
    if (d0 > 0)
        pbc_distance_d(p[0], p[1], d0, d[0], d[1]);
    else
        nfe_colvar_math::distance_d(p[0], p[1], d[0], d[1]);
    nfe_cv_checks::spread(a, fcv, d, f);
}

void print_details(const nfe_colvar_type::Colvar_t& cv, int lun) {
    nfe_cv_checks::print_atoms(cv, code, lun, [&] {
        if (!periodic())
            return;
        NFE_ASSERT(cv.r.has_value() && cv.r->size() == 1);
        const double d0 = (*cv.r)[0];
        if (d0 > 0)
            units::write(lun, "(a,a,a,a)",
                         {nfe_utils::info_prefix,
                          "    (between the closest PBC images smoothed with d0 = ",
                          nfe_utils::f0(d0, 3), " A)"});
    });
}

} // namespace kestro::nfe_cv_distance

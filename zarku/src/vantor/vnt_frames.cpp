/*
 * Works on geometries, direction vectors and Hessians in Cartesian space, reading the atom codes,
 * masses and coordinate type from the shared glob. Direction vectors lose their mean translation,
 * and rigid motions come from the geometry module with square-root mass weights. Alignment first
 * shifts the geometry, then builds a rotation from the 3 x 3 correlation matrix of the two
 * geometries. Re-weighting a Hessian goes through plain Cartesians: out with the old masses, back
 * with the new ones. Negative atom codes, which mark freezing, decide in each service whether it
 * runs or which atoms take part.
 */
#include "zarku/src/vantor/vnt_frames.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "lib/ffmt.h"
#include "lib/units.h"
#include "zarku/src/modules/geometry.h"
#include "zarku/src/vantor/vnt_allocate.h"
#include "zarku/src/vantor/vnt_cartesian.h"
#include "zarku/src/vantor/vnt_fail.h"
#include "zarku/src/vantor/vnt_global.h"
#include "zarku/src/vantor/vnt_linalg.h"

namespace zarku {

namespace {

using vnt_global::glob;
using Vec3 = std::array<double, 3>;
using Mat3 = std::array<double, 9>; // column-major: (a, b) at a + 3 b

// Code -1 freezes a whole atom and lower codes only some of its components; either kind counts
// here.
bool any_frozen() {
    const auto spec = glob.spec.flat();
    return std::any_of(spec.begin(), spec.end(), [](std::int32_t c) { return c < 0; });
}

Vec3 cross(const Vec3& a, const Vec3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// Expands along the first row, whose elements sit at 0, 3 and 6 in column-major storage.
double det3(const Mat3& m) {
    return m[0] * (m[4] * m[8] - m[7] * m[5]) - m[3] * (m[1] * m[8] - m[7] * m[2]) +
           m[6] * (m[1] * m[5] - m[4] * m[2]);
}

} // namespace

void vnt_coords_tranrot(std::int32_t n, std::span<double> vector) {
    if (glob.icoord % 10 != 0 || glob.mass_weight || !glob.atom_input)
        return;
    if (any_frozen()) {
        kestro::units::write_line(
            kestro::units::run_log,
            kestro::ffmt::list_directed(
                {"Warning: removal of rotation and translation not possible for frozen atoms"}));
        return;
    }
    // Integer division drops an incomplete last triple: n = 7 gives two atoms and leaves the
    // seventh value as it is.
    const std::int32_t atoms = n / 3;
    if (atoms < 1 || vector.size() < static_cast<std::size_t>(3 * atoms))
        return;
    static constexpr const char* label[3] = {
        "Removing x-translation:", "Removing y-translation:", "Removing z-translation:"};
    for (std::size_t k = 0; k < 3; ++k) {
        double sum = 0.0;
        for (std::size_t i = k; i < static_cast<std::size_t>(3 * atoms); i += 3)
            sum += vector[i];
        // Each atom counts equally: x values 1, 2 and 6 have the mean 3 and become -2, -1 and 3.
        // Any rotation stays in the vector.
        const double mean = sum / static_cast<double>(atoms);
        if (vnt_global::printl >= 6)
            kestro::units::write(vnt_global::stdout_unit, "(a,es12.4)", {label[k], mean});
        for (std::size_t i = k; i < static_cast<std::size_t>(3 * atoms); i += 3)
            vector[i] -= mean;
    }
}

std::vector<std::vector<double>> vnt_rigid_motions(std::span<const double> xyz) {
    if (glob.nat < 2 || xyz.size() < static_cast<std::size_t>(3 * glob.nat) ||
        glob.spec.size() < glob.nat || (glob.mass_weight && glob.mass.size() < glob.nat) ||
        any_frozen())
        return {};
    // Square roots, because mass-weighted Cartesians are the plain ones times the root of the
    // mass. Without mass weighting each weight stays 1.
    std::vector<double> w(static_cast<std::size_t>(glob.nat), 1.0);
    if (glob.mass_weight)
        for (std::int32_t a = 1; a <= glob.nat; ++a)
            w[static_cast<std::size_t>(a - 1)] = std::sqrt(glob.mass(a));
    return rigid_motions(xyz.first(3 * w.size()), w);
}

void vnt_cartesian_align(std::int32_t nat, std::span<const double> reference,
                         std::span<double> coords) {
    if (!glob.atom_input || nat < 1)
        return;
    const auto spec = glob.spec.flat();
    // A partly frozen atom could neither be shifted nor rotated without breaking its constraint,
    // so the geometry is left alone.
    if (std::any_of(spec.begin(), spec.end(), [](std::int32_t c) { return c < -1; }))
        return;
    const std::size_t n = static_cast<std::size_t>(nat);
    if (reference.size() < 3 * n || coords.size() < 3 * n || spec.size() < n)
        vnt_fail("vnt_cartesian_align: geometries shorter than the atoms to align");
    std::int32_t frozen = 0;
    std::size_t pivot = 0;
    for (std::size_t i = 0; i < n; ++i)
        if (spec[i] == -1) {
            ++frozen;
            pivot = i;
        }
    // Two fixed atoms generally leave no free rigid motion that keeps both in place.
    if (frozen > 1)
        return;

    // Unit weights: an unweighted superposition.
    const double total = static_cast<double>(n);
    // centre is the point of the reference about which the rotation turns; shift carries the
    // matching point of coords onto it. That point is the frozen atom, or else the unweighted
    // centroid.
    Vec3 centre{}, shift{};
    if (frozen == 1) {
        for (std::size_t a = 0; a < 3; ++a) {
            centre[a] = reference[3 * pivot + a];
            shift[a] = reference[3 * pivot + a] - coords[3 * pivot + a];
        }
    } else {
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t a = 0; a < 3; ++a) {
                centre[a] += reference[3 * i + a];
                shift[a] += reference[3 * i + a] - coords[3 * i + a];
            }
        for (std::size_t a = 0; a < 3; ++a) {
            centre[a] /= total;
            shift[a] /= total;
        }
    }
    // The shift must come before the correlation matrix, which measures both geometries from the
    // same centre.
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t a = 0; a < 3; ++a)
            coords[3 * i + a] += shift[a];
    if (vnt_global::printl >= 6)
        kestro::units::write(vnt_global::stdout_unit, "(a,3f10.5)",
                             {"Translating by ", shift[0], shift[1], shift[2]});

    // r(a, b) averages reference component a times coords component b, both relative to centre.
    Mat3 r{};
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t a = 0; a < 3; ++a)
            for (std::size_t b = 0; b < 3; ++b)
                r[a + 3 * b] +=
                    (reference[3 * i + a] - centre[a]) * (coords[3 * i + b] - centre[b]) / total;
    // s is r transposed times r, so it is symmetric and its eigenvalues are the squared singular
    // values of r.
    Mat3 s{};
    for (std::size_t a = 0; a < 3; ++a)
        for (std::size_t b = 0; b < 3; ++b)
            for (std::size_t k = 0; k < 3; ++k)
                s[a + 3 * b] += r[k + 3 * a] * r[k + 3 * b];
    std::array<double, 3> lambda{};
    Mat3 q{};
    vnt_matrix_diagonalise(3, s, lambda, q);

    // Compared with squared singular values, so it corresponds to a singular value of 1e-4. The
    // tests below rely on ascending eigenvalues, lambda[0] being the smallest.
    constexpr double threshold = 1e-8;
    // Collinear atoms fix no rotation: the geometry stays translated only.
    if (lambda[1] < threshold || lambda[2] < threshold)
        return;
    // Applies r to eigenvector k and divides by its length, the root of lambda[k], which gives a
    // unit vector in the reference frame. Must not be called for an eigenvalue near zero.
    auto image = [&](std::size_t k) {
        Vec3 v{};
        for (std::size_t a = 0; a < 3; ++a)
            for (std::size_t c = 0; c < 3; ++c)
                v[a] += r[a + 3 * c] * q[c + 3 * k];
        for (double& x : v)
            x /= std::sqrt(lambda[k]);
        return v;
    };
    std::array<Vec3, 3> b{};
    b[1] = image(1);
    b[2] = image(2);
    // For planar atoms the smallest eigenvalue vanishes and image(0) would divide by almost zero.
    // The cross product supplies the missing perpendicular direction instead.
    const bool planar = lambda[0] < threshold;
    b[0] = planar ? cross(b[1], b[2]) : image(0);
    Mat3 u{};
    // u is the sum of b[k] times q[k] transposed, so it turns each eigenvector q[k] into its image
    // b[k].
    auto build = [&] {
        u.fill(0.0);
        for (std::size_t k = 0; k < 3; ++k)
            for (std::size_t a = 0; a < 3; ++a)
                for (std::size_t c = 0; c < 3; ++c)
                    u[a + 3 * c] += b[k][a] * q[c + 3 * k];
        return det3(u);
    };
    // A negative determinant means a reflection. Reversing b[0], the direction with the smallest
    // singular value, flips the sign at the least cost to the fit; build then refreshes u from the
    // changed vector.
    if (build() <= 0.0) {
        for (double& x : b[0])
            x = -x;
        if (build() < 0.0)
            vnt_fail("Error in vnt_cartesian_align, obtained a mirroring instead of rotation.");
    }
    // Rotates about centre, so a pivot atom, whose d is zero, does not move.
    for (std::size_t i = 0; i < n; ++i) {
        Vec3 d{};
        for (std::size_t a = 0; a < 3; ++a)
            d[a] = coords[3 * i + a] - centre[a];
        for (std::size_t a = 0; a < 3; ++a)
            coords[3 * i + a] = u[a] * d[0] + u[a + 3] * d[1] + u[a + 6] * d[2] + centre[a];
    }
}

void vnt_re_mass_weight_hessian(std::int32_t nat, std::int32_t nivar,
                                std::span<const double> old_masses,
                                std::span<const double> new_masses, std::span<double> hessian) {
    using vnt_allocate::Int_work;
    using vnt_allocate::Real_work;
    if (nat != glob.nat)
        vnt_fail("Number of atoms inconsistent in vnt_re_mass_weight_hessian");
    const std::size_t n = static_cast<std::size_t>(std::max(nat, 0));
    const auto spec = glob.spec.flat();
    if (old_masses.size() < n || new_masses.size() < n || spec.size() < n || nivar < 0 ||
        hessian.size() < static_cast<std::size_t>(nivar) * static_cast<std::size_t>(nivar))
        vnt_fail("vnt_re_mass_weight_hessian: arrays shorter than the atoms and variables");
    // Only code -1 removes an atom from the Hessian; partly frozen atoms stay, and their codes go
    // to the conversions.
    std::int32_t nfree = 0;
    for (std::size_t i = 0; i < n; ++i)
        if (spec[i] != -1)
            ++nfree;
    if (vnt_global::printl >= 6)
        kestro::units::write_line(
            vnt_global::stdout_unit,
            kestro::ffmt::list_directed({"Number of non-frozen atoms", nfree}));
    Int_work codes(nfree);
    Real_work masses(nfree);
    {
        // k counts the kept atoms while i runs over all of them, so codes and masses line up with
        // the reduced Hessian.
        std::size_t k = 0;
        for (std::size_t i = 0; i < n; ++i)
            if (spec[i] != -1) {
                codes.a.flat()[k] = spec[i];
                masses.flat()[k] = old_masses[i];
                ++k;
            }
    }
    for (double m : masses.flat())
        if (m < 0.0)
            vnt_fail("error in mass-array conversion");
    // The full Cartesian size of the kept atoms; nivar can be smaller when some components are
    // frozen. The product below is formed in 64 bits.
    const std::int32_t nx = 3 * nfree;
    Real_work cartesian(static_cast<std::int64_t>(nx) * nx);
    vnt_cartesian_hessian_itox(nfree, nx, nivar, true, hessian, codes.a.flat(), masses.flat(),
                               cartesian.flat());
    {
        std::size_t k = 0;
        for (std::size_t i = 0; i < n; ++i) {
            if (spec[i] == -1)
                continue;
            const double before = old_masses[i], after = new_masses[i];
            if (std::abs(before - after) > 1e-5) {
                // Old mass 1 and new mass 2 give 0.5 and are accepted; 1 and 12 give about 0.083,
                // so the old mass stays. A new mass of zero gives an infinite ratio and is
                // rejected too.
                const double ratio = std::abs(before / after);
                if (ratio > 0.1 && ratio < 10.0) {
                    masses.flat()[k] = after;
                    if (vnt_global::printl >= 4)
                        kestro::units::write(vnt_global::stdout_unit, "(a,i5,a,f10.6,a,f10.6)",
                                             {"Mass change atom", static_cast<std::int32_t>(i + 1),
                                              ": old mass ", before, " new mass ", after});
                }
            }
            // Advances for unchanged and rejected atoms as well, otherwise later masses would land
            // on the wrong atom.
            ++k;
        }
    }
    // masses now holds the accepted new values and the old ones elsewhere; the result overwrites
    // hessian.
    vnt_cartesian_hessian_xtoi(nfree, nx, nivar, true, cartesian.flat(), codes.a.flat(),
                               masses.flat(), hessian);
}

} // namespace zarku

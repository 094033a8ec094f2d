/*
 * Prepares and releases the data behind a solvent-accessible surface: points on a unit sphere, the
 * atoms' working radii, and the module arrays that hold a construction's results. sa_sphere and
 * sa_sphere_count share the same ring helpers, so the count can size the buffer that sa_sphere
 * then fills. Short buffers, and a failed release in sa_free_mb, print a message and end the run
 * through mexit.
 */
#include <cmath>
#include <string>

#include "lib/mexit.h"
#include "lib/units.h"
#include "solvix/solvent_accessibility.h"

namespace kestro::solvent_accessibility {

namespace {

constexpr double pi = 3.141592653589793;
constexpr double two_pi = 6.283185307179586;

// Rings lie pi / m apart, the same spacing as the points along a ring, which makes about 4 m^2 /
// pi points in all. Solving for m gives this root, cut to a whole number: n = 100 gives 8.86, so 8
// rings.
std::int32_t rings(std::int32_t n) {
    return n > 0 ? static_cast<std::int32_t>(std::sqrt(n * pi * 0.25)) : 0;
}

// For m = 8 the rings get 6, 11, 15, 16, 15, 11, 6 and 0 points; the last ring is the pole, where
// the sine vanishes.
std::int32_t ring_points(std::int32_t m, std::int32_t i) {
    return static_cast<std::int32_t>(std::lround(2 * m * std::sin(i * pi / m)));
}

template <class T> std::int32_t release_status(Allocatable<T>& a) {
    return a.release() ? 0 : 1;
}

} // namespace

// The total usually differs from the request: 100 gives 80 points, and anything below 6 gives
// none.
std::int32_t sa_sphere_count(std::int32_t n) {
    const std::int32_t m = rings(n);
    std::int32_t count = 0;
    for (std::int32_t i = 1; i <= m; ++i)
        count += std::max(0, ring_points(m, i));
    return count;
}

void sa_sphere(std::int32_t& n, std::span<double> points) {
    const std::int32_t m = rings(n);
    if (points.size() < 3 * static_cast<std::size_t>(sa_sphere_count(n))) {
        units::write_line(6, " SA Bomb in sa_sphere(): room for " +
                                 std::to_string(points.size() / 3) + " points, " +
                                 std::to_string(sa_sphere_count(n)) + " needed");
        mexit(6, 1);
    }
    std::size_t at = 0;
    for (std::int32_t i = 1; i <= m; ++i) {
        const std::int32_t c = ring_points(m, i);
        const double theta = i * pi / m;
        for (std::int32_t j = 1; j <= c; ++j) {
            const double phi = j * two_pi / c;
            points[at++] = std::sin(theta) * std::cos(phi);
            points[at++] = std::sin(theta) * std::sin(phi);
            points[at++] = std::cos(theta);
        }
    }
    // n holds the request until here, since the size check and its message still need it.
    n = static_cast<std::int32_t>(at / 3);
}

void sa_init(bool verbose, bool print_now, std::int32_t n_clear, std::int32_t n_atoms,
             std::int32_t cap_flag, double probe, std::span<const double> radius,
             std::span<double> radp, std::span<double> radp2, std::span<const std::int32_t> outer) {
    const auto clear = static_cast<std::size_t>(std::max(0, n_clear));
    const auto atoms = static_cast<std::size_t>(std::max(0, n_atoms));
    if (radp.size() < std::max(clear, atoms) || radp2.size() < std::max(clear, atoms) ||
        radius.size() < atoms || (cap_flag == 5 && outer.size() < atoms)) {
        units::write_line(6, " SA Bomb in sa_init(): radius arrays shorter than the atom count");
        mexit(6, 1);
    }
    if (verbose && print_now) {
        units::write(6, "(a)", {""});
        units::write(6, "(a)", {"======== Setting up Solvent Accessibility Data ========"});
        units::write(6, "(a)", {"Setting up working radii"});
    }
    // Only the first n_clear entries are zeroed, so n_clear must reach n_atoms if skipped atoms
    // are to read 0 instead of an earlier value.
    std::fill_n(radp.begin(), clear, 0.0);
    std::fill_n(radp2.begin(), clear, 0.0);
    for (std::size_t i = 0; i < atoms; ++i) {
        if (cap_flag == 5 && outer[i] == 1)
            continue;
        // Without this test an atom of radius 0 would become a sphere of the probe's size.
        if (radius[i] != 0.0) {
            radp[i] = radius[i] + probe;
            radp2[i] = radp[i] * radp[i];
        }
    }
    done_sa_driver = 0;
}

// Release results are ignored here, so a partly built set of arrays is accepted.
void sa_free() {
    fstsdot.release();
    lstsdot.release();
    srfcrd.release();
    fstadot.release();
    lstadot.release();
    fstarc.release();
    lstarc.release();
    marc.release();
    m2narc.release();
    arcatm.release();
    savarc.release();
    savactr.release();
    dotarc.release();
    arccrd.release();
    triatm.release();
    triarc.release();
}

void sa_free_mb(std::int32_t a, std::int32_t b) {
    if (a != b)
        return;
    // The 21 slots match the 21i6 of the message; slots without an array stay 0. Every release is
    // attempted before the statuses are judged.
    std::int32_t status[21] = {};
    status[3] = release_status(fstadot);
    status[4] = release_status(lstadot);
    status[5] = release_status(fstarc);
    status[6] = release_status(lstarc);
    status[7] = release_status(marc);
    status[8] = release_status(m2narc);
    status[9] = release_status(arcatm);
    status[10] = release_status(savarc);
    status[11] = release_status(savactr);
    status[12] = release_status(dotarc);
    status[13] = release_status(arccrd);
    status[14] = release_status(triatm);
    status[16] = release_status(triarc);
    bool failed = false;
    for (std::int32_t s : status)
        failed = failed || s != 0;
    if (!failed)
        return;
    std::vector<ffmt::Arg> args{"SA Bomb in sa_free_mb(): DeAllocation aborted"};
    for (std::int32_t s : status)
        args.emplace_back(s);
    units::write(6, "(a,21i6)", args);
    mexit(6, 1);
}

} // namespace kestro::solvent_accessibility

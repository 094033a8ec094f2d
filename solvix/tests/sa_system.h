// A small set of atoms with everything a solvent-accessible surface construction needs: the
// per-atom radii, the sphere template, the pair list from pb_atmlist (no exclusions, every pair in
// the first distance section) and the working radii from sa_init.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "solvix/pb_arrays.h"
#include "solvix/pb_list.h"
#include "solvix/solvent_accessibility.h"
#include "solvix/timer.h"

namespace kestro::testing {

// Builds the solvent-accessible surface state of a few atoms, most of it in module arrays shared
// by the whole program and the rest in this struct. A test calls defaults() first, because build()
// sizes the sphere template from maxsph, and then build(), which loads the radii, the template,
// the pair list and the working radii in that order. input() then packs the atom count,
// coordinates and pair list for the surface driver. Because the radii and the template live in the
// modules, a second build() replaces those of the first, so only one system is usable at a time.
// The two free functions give plain geometry to check results against.
struct Sa_system {
    std::vector<double> x;
    std::vector<std::int32_t> iar1pb, iprshrt, outflag;

    // Surface options of the tests; clears the timer table.
    static void defaults() {
        namespace sa = solvent_accessibility;
        pbtimer_module::pbtimer_init();
        sa::maxsph = 400;
        sa::maxarc = 512;
        sa::maxarcdot = 3000;
        sa::maxtri = 10;
        sa::triopt = 1;
        sa::arcres = 0.25;
        sa::expthresh = 0.08;
        sa::radinc = 0.798;
    }
    static void release() {
        namespace sa = solvent_accessibility;
        namespace pb = poisson_boltzmann;
        sa::sa_free();
        // The braced list compiles only while these arrays share one type, so an array of another
        // element type needs its own release() call.
        for (auto* a : {&sa::radi, &sa::radip, &sa::radip2, &sa::radip3, &sa::nmax, &sa::nexp,
                        &sa::avnmax, &sa::avnexp, &sa::scrd})
            a->release();
        pb::nex.release();
        pb::iex.release();
    }
    // Allocates and fills everything for atoms at positions (3 per atom, A) with radii (A); the
    // working radii take the probe radius; the pair list the squared cut-offs.
    bool build(const std::vector<double>& positions, const std::vector<double>& radius,
               double probe = 1.4, double cutsa = 1e4, double cutfd = 1e4) {
        namespace sa = solvent_accessibility;
        namespace pb = poisson_boltzmann;
        // Starting from released arrays lets one object be built again with another atom count. A
        // false return can leave some arrays allocated, and the next build() or release() frees
        // them.
        release();
        x = positions;
        const std::int32_t n = static_cast<std::int32_t>(radius.size());
        for (auto* a : {&sa::radi, &sa::radip, &sa::radip2, &sa::radip3, &sa::nmax, &sa::nexp,
                        &sa::avnmax, &sa::avnexp})
            if (!a->allocate(n))
                return false;
        std::copy(radius.begin(), radius.end(), sa::radi.begin());
        // The template holds sa_sphere_count(maxsph) points of three coordinates each, so the size
        // comes from that function and not from maxsph itself.
        if (!sa::scrd.allocate(3 * sa::sa_sphere_count(sa::maxsph)))
            return false;
        sa::sa_sphere(sa::maxsph, std::span<double>(sa::scrd.data(), sa::scrd.size()));
        // iex gets 64 slots per atom. The span passed to pb_atmlist below repeats that number, so
        // the two must change together.
        if (!pb::nex.allocate(n) || !pb::iex.allocate(64 * n))
            return false;
        // All atoms share one type, with zero coefficients and zero charges, so the pair list is
        // the only product kept; c1, c2 and c3 are dropped on return.
        std::vector<std::int32_t> type(n, 1), parm = {1}, nshrt(n + 1, 0), excl;
        outflag.assign(n, 0);
        std::vector<double> cn = {0}, charge(n, 0.0);
        // n * n bounds the number of pairs even if each were listed from both ends: 3 atoms give 9
        // slots for at most 6. The product is formed in 64 bits so it can't overflow for large n.
        const std::int64_t maxnba = std::int64_t{n} * n;
        iar1pb.assign(4 * (n + 1), 0);
        iprshrt.assign(maxnba + 1, 0);
        std::vector<double> c1(maxnba + 1), c2(maxnba + 1), c3(maxnba + 1);
        pb::pb_atmlist(
            false, false,
            {n, 1, false, type, parm, excl, nshrt, cn, cn, charge, x, outflag, 0.0, 1e4, 1e4},
            {maxnba, std::span<std::int32_t>(pb::nex.data(), n),
             std::span<std::int32_t>(pb::iex.data(), 64 * n), iar1pb, iprshrt, c1, c2, c3});
        sa::sa_init(false, false, n, n, 0, probe, std::span<const double>(sa::radi.data(), n),
                    std::span<double>(sa::radip.data(), n), std::span<double>(sa::radip2.data(), n),
                    std::span<const std::int32_t>(outflag));
        return true;
    }
    solvent_accessibility::Sa_driver_input input(std::int32_t ligand = 0,
                                                 std::int32_t no_arcs = 0) const {
        namespace sa = solvent_accessibility;
        // The count is read from the module's radii, not from this struct, so input() describes
        // the system only after a successful build() and before another object builds or releases.
        const std::int32_t n = static_cast<std::int32_t>(sa::radi.size());
        sa::Sa_driver_input in;
        in.natom = in.natom_processed = n;
        in.ligand = ligand;
        in.no_arcs = no_arcs;
        in.acrd = x;
        in.iar1pb = iar1pb;
        in.iprshrt = iprshrt;
        return in;
    }
};

inline double distance(const double* a, const double* b) {
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                     (a[2] - b[2]) * (a[2] - b[2]));
}

// The two points common to three spheres.
inline std::array<std::array<double, 3>, 2> three_sphere_points(const double* c1, const double* c2,
                                                                const double* c3, double r1,
                                                                double r2, double r3) {
    // Works in a frame with its origin at c1, ex towards c2, ey in the plane of the centres and ez
    // normal to it. With unit radii and centres (0,0,0), (1,0,0) and (0,1,0), px = py = 0.5 and pz
    // = 0.707, giving (0.5, 0.5, 0.707) and its mirror image.
    double ex[3], ey[3], ez[3], t[3];
    const double d = distance(c2, c1);
    for (int k = 0; k < 3; ++k)
        ex[k] = (c2[k] - c1[k]) / d;
    double i = 0;
    for (int k = 0; k < 3; ++k)
        i += ex[k] * (c3[k] - c1[k]);
    for (int k = 0; k < 3; ++k)
        t[k] = c3[k] - c1[k] - i * ex[k];
    // Centres exactly on one line leave t zero, and the division below then gives NaN.
    const double tn = std::sqrt(t[0] * t[0] + t[1] * t[1] + t[2] * t[2]);
    for (int k = 0; k < 3; ++k)
        ey[k] = t[k] / tn;
    ez[0] = ex[1] * ey[2] - ex[2] * ey[1];
    ez[1] = ex[2] * ey[0] - ex[0] * ey[2];
    ez[2] = ex[0] * ey[1] - ex[1] * ey[0];
    double j = 0;
    for (int k = 0; k < 3; ++k)
        j += ey[k] * (c3[k] - c1[k]);
    const double px = (r1 * r1 - r2 * r2 + d * d) / (2 * d);
    const double py = (r1 * r1 - r3 * r3 + i * i + j * j) / (2 * j) - i / j * px;
    // Spheres with no common point make the argument negative and pz NaN, which spreads to all
    // three coordinates of both points. Callers can therefore test one coordinate.
    const double pz = std::sqrt(r1 * r1 - px * px - py * py);
    std::array<std::array<double, 3>, 2> p;
    for (int k = 0; k < 3; ++k) {
        p[0][k] = c1[k] + px * ex[k] + py * ey[k] + pz * ez[k];
        p[1][k] = c1[k] + px * ex[k] + py * ey[k] - pz * ez[k];
    }
    return p;
}

} // namespace kestro::testing

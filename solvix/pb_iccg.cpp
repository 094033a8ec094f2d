// The default linear solver: the modified-ICCG kernel on the assembled module arrays, stopped
// at the relative tolerance of the transformed residual.
#include <cmath>
#include <string>

#include "kestro/core/fatal.h"
#include "lib/units.h"
#include "solvix/pb_lsolver.h"
#include "solvix/pb_miccg.h"

namespace kestro::pb_lsolver {

namespace {

[[noreturn]] void bomb(const std::string& what) {
    fatal_line(" PB Bomb in pb_iccg(): " + what + " on level " + std::to_string(l_level));
}

// Turns the 0-based position n, stored x fastest, into 1-based grid indices. With l_xm = 4, l_ym =
// 3 and l_xmym = 12, n = 17 gives i = 17 % 4 + 1 = 2, j = 4 % 3 + 1 = 2 and k = 1 + 1 = 2.
std::string point_name(std::int64_t n) {
    const std::int64_t i = n % l_xm + 1, j = (n / l_xm) % l_ym + 1, k = n / l_xmym + 1;
    return "(" + std::to_string(i) + ", " + std::to_string(j) + ", " + std::to_string(k) + ")";
}

} // namespace

void pb_iccg(std::span<double> phi, std::span<double> xs_block) {
    const pb_miccg::Grid g{l_xmymzm, l_xm, l_xmym};
    const pb_miccg::Arrays a{l_ad.at(1), l_am1.at(1), l_am2.at(1), l_am3.at(1), l_rd.at(1),
                             l_bv.at(1), l_tv.at(1),  l_zv.at(1),  l_pv.at(1)};
    // The iterate starts g.P entries into its block, so point n is xs[n] and the entries before it
    // stay addressable.
    double* const xs = xs_block.data() + g.P;

    // A negative result means every pivot was usable; otherwise it is the 0-based point that
    // failed.
    const std::int64_t bad = pb_miccg::factor(a, g, l_fmiccg);
    if (bad >= 0)
        bomb("non-positive pivot at grid point " + point_name(bad));
    l_inorm = pb_miccg::scale_and_split(a, g);
    l_itn = 0;
    if (!std::isfinite(l_inorm))
        bomb("right-hand side norm is not finite");
    if (l_inorm == 0) {
        // No charge and no boundary value: the potential is zero.
        for (std::int64_t n = 0; n < g.N; ++n)
            phi[static_cast<std::size_t>(n)] = xs[n] = 0;
        l_norm = 0;
        return;
    }
    const double rho = pb_miccg::start(a, g, xs);
    // The callback decides when to stop: at the iteration limit or once the norm falls to l_accept
    // times the starting norm. A false result is a breakdown inside the step after l_itn, hence
    // the + 1 below.
    const bool ok = pb_miccg::iterate(a, g, xs, rho, l_itn, [](std::int32_t itn, double norm) {
        l_norm = norm;
        if (!std::isfinite(norm))
            bomb("residual norm is not finite at iteration " + std::to_string(itn));
        return itn >= l_maxitn || norm <= l_accept * l_inorm;
    });
    if (!ok)
        bomb("non-positive curvature at iteration " + std::to_string(l_itn + 1));
    if (l_itn >= l_maxitn)
        units::write_line(6, " SOLVIX Warning in pb_iccg(): maxitn exceeded!");
    // Reaching maxitn only warns, so the caller then receives the last iterate.
    pb_miccg::result(a, g, xs, phi.data());
}

} // namespace kestro::pb_lsolver

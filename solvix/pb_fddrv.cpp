// The finite-difference solve of one focusing level.
#include "solvix/pb_fddrv.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "kestro/core/fatal.h"
#include "lib/units.h"
#include "solvix/pb_grid_maps.h"
#include "solvix/pb_lsolver.h"
#include "solvix/pb_nlsolver.h"
#include "solvix/timer.h"

namespace kestro::poisson_boltzmann {

namespace {

// Checks the input of one level, lets pb_bndcnd build the right-hand side, and hands the system to
// the linear or nonlinear solver module as npbopt directs. Both roads work through module state,
// so their order is fixed: init_param, allocate_array, init_array, solve, read the counts and
// norms, deallocate. The potential travels in maps.phi and maps.xs, which the solvers receive
// directly. A failed check ends the run through fatal_line.
[[noreturn]] void refuse(const std::string& what) {
    fatal_line(" PB Bomb in pb_fddrv(): " + what);
}

// Asks for at least n values, so longer spans pass. The comparison is signed, and a negative n
// would pass for any span; callers must rule that out first.
template <class S> void need(const S& s, std::int64_t n, const char* name) {
    if (static_cast<std::int64_t>(s.size()) < n)
        refuse(std::string(name) + " holds " + std::to_string(s.size()) + " values, " +
               std::to_string(n) + " needed");
}

void need_finite(double v, const char* name) {
    if (!std::isfinite(v))
        refuse(std::string(name) + " is not a finite number");
}

// Sizes, counts and the numbers the boundary step and the solvers divide by, checked before they
// size or index anything.
void check_input(const Fd_level& lv, const Fd_solver& so, const Fd_physics& ph, const Fd_atoms& at,
                 const Fd_maps& maps, const Fd_charges& crg) {
    if (lv.xm < 1 || lv.ym < 1 || lv.zm < 1)
        refuse("grid of " + std::to_string(lv.xm) + " x " + std::to_string(lv.ym) + " x " +
               std::to_string(lv.zm) + " points");
    // The products are formed in 64 bits so that an oversized grid is seen rather than wrapped:
    // 1300 points per axis give 2,197,000,000, above the 32-bit limit.
    const std::int64_t P = std::int64_t{lv.xm} * lv.ym, N = P * lv.zm;
    if (lv.xmym != P || lv.xmymzm != N)
        refuse("xmym " + std::to_string(lv.xmym) + " and xmymzm " + std::to_string(lv.xmymzm) +
               " do not match the grid of " + std::to_string(lv.xm) + " x " +
               std::to_string(lv.ym) + " x " + std::to_string(lv.zm) + " points");
    // N itself already fits, having matched the 32-bit xmymzm; this adds the two extra planes of
    // xs.
    if (N + 2 * P > std::numeric_limits<std::int32_t>::max())
        refuse("grid of " + std::to_string(N) + " points is too large");
    if (!(lv.h > 0) || !std::isfinite(lv.h))
        refuse("grid spacing h must be positive");
    need_finite(lv.gox, "gox");
    need_finite(lv.goy, "goy");
    need_finite(lv.goz, "goz");
    if (lv.level > lv.nfocus)
        refuse("level " + std::to_string(lv.level) + " is above nfocus " +
               std::to_string(lv.nfocus));
    // A finer level takes its boundary values from the level below it. Level 3 gives L = 2, whose
    // tables sit at entry c = 1, and phi must still hold that whole coarser grid on entry. Level 1
    // has no predecessor, so its tables may be empty.
    if (lv.level > 1) {
        const std::int64_t L = lv.level - 1;
        need(lv.savh, L, "savh");
        need(lv.savgox, L, "savgox");
        need(lv.savgoy, L, "savgoy");
        need(lv.savgoz, L, "savgoz");
        need(lv.savxm, L, "savxm");
        need(lv.savym, L, "savym");
        need(lv.savzm, L, "savzm");
        const std::size_t c = static_cast<std::size_t>(L - 1);
        if (lv.savxm[c] < 1 || lv.savym[c] < 1 || lv.savzm[c] < 1)
            refuse("the level " + std::to_string(L) + " grid has no points");
        if (!(lv.savh[c] > 0) || !std::isfinite(lv.savh[c]))
            refuse("the level " + std::to_string(L) + " grid spacing must be positive");
        need_finite(lv.savgox[c], "savgox");
        need_finite(lv.savgoy[c], "savgoy");
        need_finite(lv.savgoz[c], "savgoz");
        need(maps.phi, std::int64_t{lv.savxm[c]} * lv.savym[c] * lv.savzm[c], "phi");
    }
    const Grid_dims g{lv.xm, lv.ym, lv.zm};
    need(maps.epsx, g.x_edge_count(), "epsx");
    need(maps.epsy, g.y_edge_count(), "epsy");
    need(maps.epsz, g.z_edge_count(), "epsz");
    need(maps.insas, g.extended_count(), "insas");
    need(maps.chgrd, N, "chgrd");
    need(maps.saltgrd, N, "saltgrd");
    need(maps.ioncrg, N, "ioncrg");
    // The same span is also measured against the coarser grid above, so it must hold the larger of
    // the two.
    need(maps.phi, N, "phi");
    need(maps.bv, N, "bv");
    need(maps.cphi, N, "cphi");
    // A 10 x 10 x 10 grid needs 1200 values: 1000 nodes and a plane of 100 at each end.
    need(maps.xs, N + 2 * P, "xs");
    // Must come before the size test below, which a negative count would satisfy.
    if (maps.nbnd < 0)
        refuse("nbnd = " + std::to_string(maps.nbnd) + " is negative");
    need(maps.iepsav, 4 * std::int64_t{maps.nbnd}, "iepsav");
    // atmlast one below atmfirst is the empty range, as in 1 to 0, and is accepted.
    if (at.atmfirst < 1 || at.atmlast < at.atmfirst - 1)
        refuse("atom range " + std::to_string(at.atmfirst) + " to " + std::to_string(at.atmlast));
    // Sizes follow the length of the range, not atmlast: atoms 5 to 8 need 4 charges and 12
    // coordinates.
    const std::int64_t na = std::int64_t{at.atmlast} - at.atmfirst + 1;
    need(at.gcrd, 3 * na, "gcrd");
    need(at.acrg, na, "acrg");
    if (crg.ngrdcrg > 0) {
        need(crg.grdcrg, 3 * std::int64_t{crg.ngrdcrg}, "grdcrg");
        need(crg.qgrdcrg, crg.ngrdcrg, "qgrdcrg");
    }
    // Written as negated comparisons so that NaN is refused together with zero and negative
    // values.
    if (!(ph.epsin > 0) || !std::isfinite(ph.epsin) || !(ph.epsout > 0) ||
        !std::isfinite(ph.epsout))
        refuse("epsin and epsout must be positive");
    if (!(ph.pbkappa >= 0) || !std::isfinite(ph.pbkappa))
        refuse("pbkappa must be zero or positive");
    if (!(so.accept >= 0) || !std::isfinite(so.accept))
        refuse("accept must be zero or positive");
    need_finite(so.fmiccg, "fmiccg");
}

void linear_road(const Fd_level& lv, const Fd_solver& so, const Fd_physics& ph, Fd_maps& maps,
                 Fd_results& out) {
    namespace ls = pb_lsolver;
    ls::init_param(lv.xm, lv.ym, lv.zm, lv.xmym, lv.xmymzm, so.maxitn, lv.bcopt, so.fmiccg,
                   so.fmiccg2, so.accept, ph.pbkappa, ph.epsout, lv.h, so.wsor);
    ls::l_level = lv.level;
    // Arrays left by a solve that ended early go with it.
    struct Release {
        // Declared before allocate_array so that it covers a solve left by an exception. On the
        // normal path it runs after deallocate_array, so release_all must accept arrays that are
        // already gone.
        ~Release() { ls::release_all(); }
    } release;
    ls::allocate_array(so.solvopt);
    ls::init_array(so.solvopt, maps.epsx, maps.epsy, maps.epsz, maps.bv, maps.saltgrd, maps.xs);
    // Boundary option 10 selects the periodic variants of solvers 1, 3 and 4; solver 2 has one
    // entry point for both cases. The value is read from the module, so init_param must have run.
    const bool periodic = ls::l_bcopt == 10;
    switch (so.solvopt) {
    case 1:
        periodic ? ls::pb_piccg(maps.phi, maps.xs) : ls::pb_iccg(maps.phi, maps.xs);
        break;
    case 2:
        ls::pb_mg(maps.phi, maps.xs);
        break;
    case 3:
        periodic ? ls::pb_pcg(maps.phi, maps.xs) : ls::pb_cg(maps.phi, maps.xs);
        break;
    case 4:
        periodic ? ls::pb_psor(maps.phi, maps.xs) : ls::pb_sor(maps.phi, maps.xs);
        break;
    default:
        fatal_line(" PB Bomb in pb_fddrv(): unknown solver");
    }
    out.itn = ls::l_itn;
    out.inorm = ls::l_inorm;
    out.norm = ls::l_norm;
    ls::deallocate_array(so.solvopt);
}

// Nonlinear SOR (4), adaptive SOR (5) or damped SOR (6) with the module's relaxation factor w.
void sor_variant(std::int32_t solvopt, Fd_maps& maps, double& w, double accept,
                 std::int32_t npbopt) {
    namespace nl = pb_nlsolver;
    // Values other than 4 and 5 fall through to pb_dsor, so the caller must have limited solvopt
    // beforehand. w is a reference to the module's own factor, not a copy.
    if (solvopt == 4)
        nl::pb_nsor(maps.phi, maps.xs, w, accept, npbopt);
    else if (solvopt == 5)
        nl::pb_asor(maps.phi, maps.xs, w, accept, npbopt);
    else
        nl::pb_dsor(maps.phi, maps.xs, w, accept, npbopt);
}

void nonlinear_road(const Fd_level& lv, const Fd_solver& so, const Fd_physics& ph, Fd_maps& maps,
                    std::int32_t& npbopt, Fd_results& out) {
    namespace nl = pb_nlsolver;
    // The ionic factors divide by the valence, kboltz and the temperature.
    if (!(ph.ivalence > 0) || !std::isfinite(ph.ivalence))
        refuse("ivalence must be positive");
    // These are checked on this road alone, since the linear module is not given them.
    if (!(ph.kboltz > 0) || !std::isfinite(ph.kboltz) || !(ph.pbtemp > 0) ||
        !std::isfinite(ph.pbtemp))
        refuse("kboltz and pbtemp must be positive");
    if (!(ph.istrng >= 0) || !std::isfinite(ph.istrng))
        refuse("istrng must be zero or positive");
    nl::init_param(lv.xm, lv.ym, lv.zm, lv.xmym, lv.xmymzm, so.maxitn, so.npbstep, so.npbgrid,
                   ph.ivalence, lv.h, ph.kboltz, ph.pbtemp, ph.istrng, so.wsor, so.lwsor);
    nl::level = lv.level;
    // Arrays left by a solve that ended early go with it.
    struct Release {
        ~Release() { nl::release_all(); }
    } release;
    nl::allocate_array(so.solvopt);
    nl::init_array(maps.xs, maps.epsx, maps.epsy, maps.epsz, maps.saltgrd, maps.bv, so.solvopt,
                   ph.epsout);
    const std::int32_t s = so.solvopt;
    // The later branches rely on this range: their fallback would run any other number as damped
    // SOR.
    if (s < 1 || s > 6)
        fatal_line(" PB bomb in pb_fddrv(): unknown solver");
    // Solvers 3 to 6 can be preceded by a linear solve with the looser laccept, whose phi and xs
    // are then passed on to the main solve. It is due at step 0 and at every npbgrid-th step:
    // npbgrid 5 gives steps 0, 4, 9, 14. An npbgrid of 0 leaves step 0 alone, and testing it first
    // avoids a division by zero.
    if (s >= 3 && npbopt == 1) {
        const bool due =
            nl::npbstep == 0 || (nl::npbgrid != 0 && (nl::npbstep + 1) % nl::npbgrid == 0);
        if (due) {
            // npbopt belongs to the caller and tells the solver which equation to use. It must
            // return to 1 after the pre-pass, or the main solve would run as linear and the ion
            // energies would be skipped.
            npbopt = 0;
            if (s == 3) {
                nl::pb_ncg(maps.phi, maps.xs, so.laccept, npbopt);
                // Puts the right-hand side from the boundary step back into the module's copy, so
                // the main solve does not depend on what the pre-pass left there. nl::bv counts
                // from 1, maps.bv from 0.
                for (std::int64_t p = 1; p <= lv.xmymzm; ++p)
                    nl::bv(p) = maps.bv[static_cast<std::size_t>(p - 1)];
            } else {
                // The SOR pre-pass uses the linear factor lwsor; the main solve below uses wsor.
                sor_variant(s, maps, nl::lwsor, so.laccept, npbopt);
            }
            npbopt = 1;
        }
    }
    switch (s) {
    case 1:
        // Solver 1 is not given phi, so its potential reaches the caller through the copy from xs
        // below.
        nl::pb_nticcg(maps.xs, maps.bv, so.accept);
        break;
    case 2:
        nl::pb_nmg(maps.phi, maps.xs, maps.bv, ph.epsout, so.accept, npbopt, maps.nbnd,
                   maps.iepsav);
        break;
    case 3:
        nl::pb_ncg(maps.phi, maps.xs, so.accept, npbopt);
        break;
    default:
        sor_variant(s, maps, nl::wsor, so.accept, npbopt);
        break;
    }
    const std::size_t P = static_cast<std::size_t>(lv.xmym),
                      N = static_cast<std::size_t>(lv.xmymzm);
    // Skips the leading plane of xs: for 10 x 10 x 10, elements 100 to 1099 become phi 0 to 999.
    // The energy step below reads phi, so the copy has to precede it.
    std::copy(maps.xs.begin() + static_cast<std::ptrdiff_t>(P),
              maps.xs.begin() + static_cast<std::ptrdiff_t>(P + N), maps.phi.begin());
    out.itn = nl::itn;
    out.inorm = nl::inorm;
    out.norm = nl::norm;
    // e_ion and e_osm are handed on without being cleared here, because they are the caller's
    // running values. The call comes before deallocate_array, while the module's arrays still
    // exist.
    if (npbopt != 0)
        nl::pb_ionene(lv.nfocus, lv.level, lv.savgox, lv.savgoy, lv.savgoz, lv.savxm, lv.savym,
                      lv.savzm, lv.savh, maps.phi, maps.ioncrg, out.e_ion, out.e_osm);
    nl::deallocate_array(s);
}

} // namespace

void pb_fddrv(const Fd_level& lv, const Fd_solver& so, const Fd_physics& ph, const Fd_atoms& at,
              Fd_maps& maps, Fd_charges& crg, std::int32_t& npbopt, Fd_results& out) {
    // Has to come first, since the steps below index the spans by these sizes.
    check_input(lv, so, ph, at, maps, crg);
    pbtimer_module::pbtimer_start(21);
    // Runs before the solve for two reasons: it builds the bv that the solvers take in, and above
    // level 1 it reads the coarser potential from phi, which the solve then overwrites.
    pb_bndcnd(lv, ph, at, maps, crg);
    pbtimer_module::pbtimer_stop(21);
    pbtimer_module::pbtimer_start(17);
    // Any nonzero npbopt takes the nonlinear road, but the linear pre-pass there requires exactly
    // 1.
    if (npbopt == 0)
        linear_road(lv, so, ph, maps, out);
    else
        nonlinear_road(lv, so, ph, maps, npbopt, out);
    pbtimer_module::pbtimer_stop(17);
}

} // namespace kestro::poisson_boltzmann

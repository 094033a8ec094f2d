// The solute-solvent potential on the grid of a free box: the direct Coulomb sum and the
// Lennard-Jones term inside each pair's cut-off sphere (or everywhere without cut-offs).
#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <numbers>
#include <string_view>

#include "rism/engine_timers.h"
#include "rism/rism3d_potential.h"
#include "rism/rism3d_potential_kernels.h"
#include "rism/rism_report.h"
#include "rism/rism_util.h"
#include "rism/sine_integral.h"

namespace kestro::rism3d_potential_c {

namespace {

constexpr std::int32_t coulomb_timer_number = 155;
constexpr std::int32_t lj_timer_number = 154;

Grid_frame frame_of(const rism3d_grid_c::Rism3d_grid& g) {
    Grid_frame f;
    f.nLocal = g.localDimsR;
    f.nGlobal = g.globalDimsR;
    f.spacing = g.spacing;
    f.zStart = g.offsetR[2];
    return f;
}

// Uuv is stored with the site index slowest, so each site's values are contiguous. With 1000
// points, site 3 starts at element 2000.
std::span<double> site_column(safemem::Tracked4<double>& uuv, std::int64_t points,
                              std::int32_t site) {
    return uuv.flat().subspan(static_cast<std::size_t>(points * (site - 1)),
                              static_cast<std::size_t>(points));
}

bool method_is(const Rism3d_potential& pot, std::string_view prefix) {
    return pot.periodicPotential.view().starts_with(prefix);
}

// Chooses one Coulomb route: periodic method, treecode, or direct sum. The direct route assigns
// the columns instead of adding to them, so it must run before the Lennard-Jones terms, which
// would otherwise be overwritten or scaled by a charge.
void coulomb_section(Rism3d_potential& pot, const Grid_frame& frame) {
    const auto& solute = *pot.solute;
    // Any non-zero charge; the charges may also be switched off.
    if (!solute.hasCharge)
        return;
    if (pot.periodic) {
        if (method_is(pot, "pme"))
            uvparticlemeshewaldpotential(pot);
        else if (method_is(pot, "ewald"))
            uvewaldcoulombpotential(pot);
        return;
    }
    if (pot.treeCoulomb) {
        uvcoulombicpotential_treecode(pot, pot.Uuv);
        return;
    }
    const std::int64_t points = frame.points();
    const std::int32_t nsite = pot.solvent->natom;
    // Without a site there is no column 1 to hold the bare sum.
    if (nsite < 1)
        return;
    std::span<double> first = site_column(pot.Uuv, points, 1);
    coulomb_direct(frame, solute.charge.flat(), solute.ratu.flat(), first);
    // Downwards, so site 1 keeps the bare sum until it is scaled last.
    for (std::int32_t v = nsite; v >= 1; --v) {
        // With a bare sum of 2.0 and charges -0.8 and 0.4, site 2 gets 0.8 and then site 1 gets
        // -1.6. In ascending order site 2 would be built from the already scaled -1.6 and get
        // -0.64.
        const double q = pot.solvent->qv(v);
        std::span<double> col = site_column(pot.Uuv, points, v);
        for (std::int64_t p = 0; p < points; ++p)
            col[static_cast<std::size_t>(p)] = first[static_cast<std::size_t>(p)] * q;
    }
    cap_nonfinite(pot.Uuv.flat());
}

// The comparison is exact, and a single pair with another value sends the calculation down the
// per-pair sphere path.
bool all_huge(const safemem::Tracked2<double>& a) {
    const std::span<const double> v = a.flat();
    return std::all_of(v.begin(), v.end(), [](double x) { return x == huge; });
}

void lennard_jones_section(Rism3d_potential& pot, const Grid_frame& frame) {
    if (pot.periodic) {
        if (method_is(pot, "ewald"))
            uvlennardjonespotentialewald(pot);
        else if (method_is(pot, "pme"))
            uvlennardjonespotentialpme(pot);
        return;
    }
    if (all_huge(pot.ljCutoffs2)) {
        // Without cut-offs no part of the interaction is left out, so there is nothing to correct
        // for. Nothing in the potential calculation turns the flag back on; that is left to the
        // code that sets the cut-offs.
        pot.applyLJCorrection = false;
        uvlennardjonespotentialwithoutcutoff(pot, pot.Uuv);
        return;
    }
    const auto& solute = *pot.solute;
    const std::int64_t points = frame.points();
    bool beyond = false;
    for (std::int32_t v = 1; v <= pot.solvent->natom; ++v) {
        std::span<double> col = site_column(pot.Uuv, points, v);
        for (std::int32_t u = 1; u <= solute.natom; ++u) {
            const double rc2 = pot.ljCutoffs2(u, v);
            // A pair without well depth has cut-off 0: no sphere, no term.
            if (!(rc2 > 0.0))
                continue;
            // The compound assignment always evaluates its right side, so every sphere is added
            // even after one has reported reaching beyond the box. A short-circuiting || would
            // drop the remaining terms.
            beyond |= lennard_jones_sphere(
                frame, {solute.ratu(1, u), solute.ratu(2, u), solute.ratu(3, u)}, rc2,
                pot.ljAUV(u, v), pot.ljBUV(u, v), col);
        }
    }
    if (beyond) {
        pot.applyLJCorrection = false;
        rism_report_c::warn("LJ tolerance extends beyond the solvent box and the LJ \n"
                            "correction will not be used. For more accurate calculations,\n"
                            "increase the tolerance, box dimensions, or use buffer=0");
    }
    cap_nonfinite(pot.Uuv.flat());
}

} // namespace

// Both infinities and NaN become the same large positive number. A NaN arises, for example, when
// an infinite Coulomb sum on an atom is multiplied by a zero site charge.
void cap_nonfinite(std::span<double> values) {
    for (double& v : values)
        if (!std::isfinite(v))
            v = sqrt_huge;
}

namespace {

// Gauss-Laguerre rule for the tail integrals at large k r_c; weights without e^-t.
constexpr std::size_t laguerre_points = 32;
struct Laguerre_rule {
    std::array<double, laguerre_points> t{}, w{};
    Laguerre_rule() {
        rism_util::gaussquad_laguerre(t, w);
        for (std::size_t j = 0; j < laguerre_points; ++j)
            w[j] *= std::exp(-t[j]);
    }
};

// integral from rc to infinity of sin(k r) / r^n dr for x = k rc >= 20: along r = rc + i s / k
// it is Im[e^{ix} (i / k) rc^-n integral_0^inf e^-s (1 + i s / x)^-n ds], whose integrand is
// smooth (its pole lies at distance x), so the rule converges to rounding.
double sine_tail(double k, double rc, std::int32_t n) {
    // Built on the first call and reused, since the nodes do not depend on k, rc or n.
    static const Laguerre_rule rule;
    const double x = k * rc;
    std::complex<double> sum = 0.0;
    for (std::size_t j = 0; j < laguerre_points; ++j) {
        // Only the decaying factor (1 + i t / x)^-n is sampled; rc^-n is taken out and divided in
        // at the end. For large x the sum tends to 1 and the result to cos(k rc) / (k rc^n).
        const std::complex<double> z = 1.0 / std::complex<double>(1.0, rule.t[j] / x);
        std::complex<double> p = 1.0;
        for (std::int32_t i = 0; i < n; ++i)
            p *= z;
        sum += rule.w[j] * p;
    }
    const std::complex<double> value =
        std::exp(std::complex<double>(0.0, x)) * std::complex<double>(0.0, 1.0 / k) * sum;
    return value.imag() / std::pow(rc, n);
}

} // namespace

// The factor r in the integrand lowers the powers r^-12 and r^-6 to r^-11 and r^-5, hence the
// orders 11 and 5 below. With rc = 10 Å, k = 2 takes the contour route and k = 1 the closed form.
// Both k and rc must be positive, as both are divided by.
double lennard_jones_tail_k(double k, double rc, double a, double b) {
    const double pi = std::numbers::pi;
    // The closed form below cancels k^10 (pi - 2 Si) against its polynomial terms, which loses
    // every digit for large k rc; there the integrals are taken along the rotated contour.
    if (k * rc >= 20.0)
        return 4.0 * pi / k * (a * sine_tail(k, rc, 11) - b * sine_tail(k, rc, 5));
    const double k2 = k * k;
    const std::complex<double> e = std::exp(std::complex<double>(0.0, k * rc));
    const double c = e.real(), s = e.imag();
    const double si = dsi(k * rc);
    const double r2 = rc * rc, r3 = r2 * rc, r4 = r2 * r2, r5 = r4 * rc, r6 = r4 * r2, r7 = r6 * rc,
                 r8 = r4 * r4, r9 = r8 * rc, r10 = r8 * r2;
    // Repeated integration by parts gives p and q, written in Horner form in k². Their
    // coefficients are factorials of alternating sign: 0!, 2!, 4!, 6!, 8! with the cosine and 1!,
    // 3!, 5!, 7!, 9! with the sine. What remains is the integral of sin(kr) / r, which is pi/2 -
    // Si(k rc).
    const double p =
        (((k2 / rc - 2.0 / r3) * k2 + 24.0 / r5) * k2 - 720.0 / r7) * k2 + 40320.0 / r9;
    const double q =
        362880.0 / r10 + ((120.0 / r6 + (k2 / r2 - 6.0 / r4) * k2) * k2 - 5040.0 / r8) * k2;
    const double k4 = k2 * k2, k10 = k4 * k4 * k2;
    const double repulsive =
        pi * a / (1814400.0 * k) * (2.0 * k * c * p + 2.0 * s * q - k10 * (pi - 2.0 * si));
    const double attractive = pi * b / (12.0 * k) *
                              (k4 * (pi - 2.0 * si) - 2.0 * s * (k2 / r2 - 6.0 / r4) -
                               2.0 * k * c * (k2 / rc - 2.0 / r3));
    return repulsive - attractive;
}

// The order is fixed: drop the cached integrals, size and clear Uuv, then Coulomb, then
// Lennard-Jones. The grid's wave vectors must be set beforehand.
void rism3d_potential_calc(Rism3d_potential& pot) {
    rism_timer_c::rism_timer_start(pot.potentialTimer);
    for (safemem::Tracked1<double>* c : {&pot.cached_h2, &pot.cached_hc, &pot.cached_hn})
        std::fill_n(c->data(), c->size(), huge);
    const auto& grid = *pot.grid;
    if (!grid.gv.associated())
        rism_report_c::error("rism3d_potential_calc: grid size not set");
    const std::int32_t nsite = pot.solvent->natom;
    const auto& n = grid.localDimsR;
    if (!pot.Uuv.associated() || pot.Uuv.extent(1) != n[0] || pot.Uuv.extent(2) != n[1] ||
        pot.Uuv.extent(3) != n[2]) {
        pot.Uuv = safemem::safemem_realloc_4d_real(pot.Uuv, n[0], n[1], n[2], nsite, false);
        pot.Uuv1d =
            safemem::safemem_realloc_2d_real(pot.Uuv1d, grid.totalLocalPointsK, nsite, false, true);
    }
    // The Lennard-Jones terms are added to what the array holds, so values from the previous
    // solute position must be cleared even when no reallocation took place.
    std::fill_n(pot.Uuv.data(), pot.Uuv.size(), 0.0);
    const Grid_frame frame = frame_of(grid);

    rism_engine::timer_start(coulomb_timer_number);
    rism_timer_c::rism_timer_start(pot.coulombTimer);
    coulomb_section(pot, frame);
    rism_timer_c::rism_timer_stop(pot.coulombTimer);
    rism_engine::timer_stop(coulomb_timer_number);

    rism_engine::timer_start(lj_timer_number);
    rism_timer_c::rism_timer_start(pot.ljTimer);
    lennard_jones_section(pot, frame);
    rism_timer_c::rism_timer_stop(pot.ljTimer);
    rism_engine::timer_stop(lj_timer_number);
    rism_timer_c::rism_timer_stop(pot.potentialTimer);
}

// The pair tables run over atoms first, so each site's coefficients form one contiguous block of
// natom values. With 3 atoms, site 2 uses elements 3 to 5.
void uvlennardjonespotentialwithoutcutoff(Rism3d_potential& pot, safemem::Tracked4<double>& uuv) {
    const Grid_frame frame = frame_of(*pot.grid);
    const std::int64_t points = frame.points();
    const std::int32_t natom = pot.solute->natom;
    for (std::int32_t v = 1; v <= pot.solvent->natom; ++v)
        lennard_jones_all(frame, pot.solute->ratu.flat(),
                          pot.ljAUV.flat().subspan(static_cast<std::size_t>(natom) * (v - 1),
                                                   static_cast<std::size_t>(natom)),
                          pot.ljBUV.flat().subspan(static_cast<std::size_t>(natom) * (v - 1),
                                                   static_cast<std::size_t>(natom)),
                          site_column(uuv, points, v));
}

// The table stores squared cut-offs, hence the root. The pair needs a cut-off above 0, because the
// tail formulas divide by powers of it.
double rism3d_potential_ulj_gt_cut_k(const Rism3d_potential& pot, double k, std::int32_t atom,
                                     std::int32_t site) {
    return lennard_jones_tail_k(k, std::sqrt(pot.ljCutoffs2(atom, site)), pot.ljAUV(atom, site),
                                pot.ljBUV(atom, site));
}

} // namespace kestro::rism3d_potential_c

// Long-range tails of the direct and total correlation functions of a charged solute: the
// smeared Coulomb field (c) and its screened form (h, ionic solvents), in real and k-space, the
// k = 0 values of h and the integrals of the tails over all space.
#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

#include "lib/ffmt.h"
#include "lib/units.h"
#include "rism/rism3d_potential.h"
#include "rism/rism3d_tree_cp.h"
#include "rism/rism_report.h"
#include "rism/rism_util.h"

namespace kestro::rism3d_potential_c {

namespace {

constexpr double sqrt_pi = 1.7724538509055159;
constexpr double four_pi = 12.566370614359172;
constexpr double eight_pi = 25.132741228718345;

using rism_timer_c::rism_timer_start;
using rism_timer_c::rism_timer_stop;

bool ionic(const Rism3d_potential& pot) {
    return pot.solvent->charged;
}

bool solute_charged(const Rism3d_potential& pot) {
    return pot.solute->hasCharge;
}

std::array<double, 3> atom(const Rism3d_potential& pot, std::int32_t u) {
    return {pot.solute->ratu(1, u), pot.solute->ratu(2, u), pot.solute->ratu(3, u)};
}

double distance(const std::array<double, 3>& a, const std::array<double, 3>& b) {
    const double dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Every local point in flat order, x fastest, at (i dx, j dy, z0 + k dz).
template <class F> void each_point(const Rism3d_potential& pot, F&& f) {
    const auto& g = *pot.grid;
    const auto& n = g.localDimsR;
    // Only z carries an offset; the local x and y indices start at the grid origin. With
    // offsetR[2] = 8 and a z spacing of 0.5 Å the first local plane lies at 4.0 Å.
    const double z0 = g.offsetR[2] * g.spacing[2];
    std::int64_t p = 0;
    for (std::int32_t k = 0; k < n[2]; ++k)
        for (std::int32_t j = 0; j < n[1]; ++j)
            for (std::int32_t i = 0; i < n[0]; ++i)
                f(p++,
                  std::array<double, 3>{i * g.spacing[0], j * g.spacing[1], z0 + k * g.spacing[2]});
}

bool holds_k0(const Rism3d_potential& pot) {
    return pot.grid->offsetK[2] == 0;
}

// sum_u Q_u exp(i g . R_u), R_u the atom or, in a cell, its minimum image.
std::complex<double> structure_factor(const Rism3d_potential& pot, const double* g,
                                      const std::vector<std::array<double, 3>>& r) {
    std::complex<double> s = 0.0;
    for (std::int32_t u = 1; u <= pot.solute->natom; ++u) {
        const auto& x = r[static_cast<std::size_t>(u - 1)];
        const double phase = g[0] * x[0] + g[1] * x[1] + g[2] * x[2];
        s += pot.solute->charge(u) * std::complex<double>(std::cos(phase), std::sin(phase));
    }
    return s;
}

// Real and imaginary parts are interleaved: the 1-based wave vector t occupies elements 2(t-1) and
// 2(t-1)+1, so t = 3 fills 4 and 5. Both tails share one structure factor per wave vector, and the
// atom positions are prepared once in r because every wave vector reuses them.
void k_space_tails(Rism3d_potential& pot, bool minimum_image) {
    const auto& g = *pot.grid;
    std::vector<std::array<double, 3>> r;
    for (std::int32_t u = 1; u <= pot.solute->natom; ++u)
        r.push_back(minimum_image ? minimumimage(pot, atom(pot, u)) : atom(pot, u));
    const bool ion = ionic(pot);
    const double smear2 = pot.chargeSmear * pot.chargeSmear;
    const double kappa2 = pot.solvent->inverseDebyeLength * pot.solvent->inverseDebyeLength;
    const double eps = pot.solvent->dielectric;
    double* dcf = pot.dcfLongRangeAsympK.data();
    double* tcf = ion ? pot.tcfLongRangeAsympK.data() : nullptr;
    const std::int64_t half = g.totalLocalPointsK / 2;
    std::int64_t start = 1;
    // The c tail divides by k², which is zero here, so this entry is set to 0 and skipped. The
    // per-site k = 0 value of h is kept apart in huvk0.
    if (holds_k0(pot)) {
        dcf[0] = dcf[1] = 0.0;
        if (ion)
            tcf[0] = tcf[1] = 0.0;
        start = 2;
    }
    const double w0 = four_pi / g.boxVolume;
    for (std::int64_t t = start; t <= half; ++t) {
        const double k2 = g.g2(t);
        double* dc = dcf + 2 * (t - 1);
        // Past the cut-off the sum over atoms is skipped, but zeros must still be written. A
        // cut-off of HUGE lets every finite k² through.
        if (k2 > pot.asympKCutoff2) {
            dc[0] = dc[1] = 0.0;
            if (ion)
                tcf[2 * (t - 1)] = tcf[2 * (t - 1) + 1] = 0.0;
            continue;
        }
        const std::complex<double> s = structure_factor(pot, &g.gv(1, t), r);
        // The smearing of width chargeSmear becomes this Gaussian. With a smear of 1 Å and k² = 4
        // it is exp(-1) = 0.368, so dcf receives the structure factor times w0 times 0.092. The
        // sign is opposite to that of the real-space tails.
        const double w = w0 * std::exp(-(smear2 / 4.0) * k2);
        dc[0] = s.real() * w / k2;
        dc[1] = s.imag() * w / k2;
        if (ion) {
            // This starts from w and not from w / k², because screening replaces 1/k² by 1/(kappa²
            // + k²). The h tail therefore stays finite at small k as long as kappa is not zero.
            const double wh = w / ((kappa2 + k2) * eps);
            tcf[2 * (t - 1)] = s.real() * wh;
            tcf[2 * (t - 1) + 1] = s.imag() * wh;
        }
    }
}

// A solvent built without the k = 0 section has no h(k = 0) of its own.
double delhv0_of(const rism3d_solvent_c::Rism3d_solvent& sv, std::int32_t s) {
    return sv.delhv0.associated() ? sv.delhv0(s) : 0.0;
}

// Only the process whose k-space block starts at the origin writes these values; elsewhere huvk0
// keeps its earlier contents. Each site gets delhv0 times the charge density: delhv0 = -2 with
// total charge 1 in a volume of 1000 gives -0.002. The imaginary part is 0 because the structure
// factor is real at the origin.
void k0_free(Rism3d_potential& pot) {
    if (!holds_k0(pot))
        return;
    // At g = 0 the structure factor is the total charge.
    double q = 0.0;
    for (std::int32_t u = 1; u <= pot.solute->natom; ++u)
        q += pot.solute->charge(u);
    const double v = pot.grid->boxVolume;
    const auto& sv = *pot.solvent;
    for (std::int32_t s = 1; s <= sv.natom; ++s) {
        pot.huvk0(1, s) = delhv0_of(sv, s) * q / v;
        pot.huvk0(2, s) = 0.0;
        // HUGE marks a temperature derivative that is not defined for the site. Its huvk0_dT entry
        // is then left alone, so the marker is never scaled into a value that looks real.
        if (sv.delhv0_dT.associated() && sv.delhv0_dT(s) != huge) {
            pot.huvk0_dT(1, s) = sv.delhv0_dT(s) * q / v;
            pot.huvk0_dT(2, s) = 0.0;
        }
    }
}

// In a cell the values come from the solvent's background corrections if they are all defined.
// Otherwise they are rebuilt from delhv0 less the screened Coulomb part 4 pi qspv / (eps kappa²),
// or set to 0 when kappa is 0 and that term would divide by zero. Unlike the free-box version,
// this runs on every process.
void k0_periodic(Rism3d_potential& pot) {
    const auto& sv = *pot.solvent;
    double q = 0.0;
    for (std::int32_t u = 1; u <= pot.solute->natom; ++u)
        q += pot.solute->charge(u);
    const double rho = q / pot.grid->boxVolume;
    // A single HUGE entry rejects the whole set, so corrected and rebuilt sites are never mixed. A
    // solvent without sites counts as corrected, since there is nothing to look up.
    const bool corrections = sv.natom == 0 || (sv.backgroundCorrection.associated() &&
                                               std::none_of(sv.backgroundCorrection.flat().begin(),
                                                            sv.backgroundCorrection.flat().end(),
                                                            [](double c) { return c == huge; }));
    const double kappa = sv.inverseDebyeLength;
    for (std::int32_t s = 1; s <= sv.natom; ++s) {
        if (corrections)
            pot.huvk0(1, s) = sv.backgroundCorrection(s) * rho;
        else if (kappa == 0.0)
            pot.huvk0(1, s) = 0.0;
        else
            pot.huvk0(1, s) =
                (delhv0_of(sv, s) - four_pi * sv.qspv(s) / (sv.dielectric * kappa * kappa)) * rho;
        pot.huvk0(2, s) = 0.0;
    }
    // Only the process holding k = 0 prints, so the line appears once, not once per process.
    if (corrections && holds_k0(pot)) {
        std::vector<ffmt::Arg> args{"|  huvk0 = "};
        for (std::int32_t s = 1; s <= sv.natom; ++s)
            args.emplace_back(pot.huvk0(1, s));
        units::write(6, "(a,6f10.5)", args);
    }
}

template <class A> bool sized(const A& a, std::int64_t n) {
    return a.associated() && a.size() == n;
}

} // namespace

// The bounds are the positions of the first and last points, not the edges of the box. For 64
// points at 0.5 Å the upper x bound is 31.5, not 32.
treecode_procedures::Grid_block local_block(const rism3d_grid_c::Rism3d_grid& g) {
    const auto& n = g.localDimsR;
    const double z0 = g.offsetR[2] * g.spacing[2];
    treecode_procedures::Grid_block block;
    block.bounds = {0.0, (n[0] - 1) * g.spacing[0],     0.0, (n[1] - 1) * g.spacing[1],
                    z0,  z0 + (n[2] - 1) * g.spacing[2]};
    block.dims = n;
    return block;
}

double dcf_long_range_asymptotics_r(const Rism3d_potential& pot, const std::array<double, 3>& x) {
    if (!solute_charged(pot))
        return 0.0;
    const double eta = pot.chargeSmear;
    double sum = 0.0;
    for (std::int32_t u = 1; u <= pot.solute->natom; ++u) {
        const double q = pot.solute->charge(u);
        const double r = distance(x, atom(pot, u));
        // At r = 0 the quotient erf(r / eta) / r is 0/0, so its limit 2 / (sqrt(pi) eta) is used.
        // For a unit charge and eta = 1 Å that gives -1.128.
        sum += r > 0.0 ? -q * std::erf(r / eta) / r : -q * 2.0 / (sqrt_pi * eta);
    }
    return sum;
}

double tcf_long_range_asymptotics_r(const Rism3d_potential& pot, const std::array<double, 3>& x) {
    if (!ionic(pot))
        return 0.0;
    const double eta = pot.chargeSmear, kappa = pot.solvent->inverseDebyeLength;
    // d = exp(c²) is common to all atoms and is applied once, at the return. The on-atom branch
    // below divides by d beforehand, so that after the final factor its term is -(2 / (sqrt(pi)
    // eta) - kappa d erfc(c)) q / eps, the limit of the other branch as r goes to 0.
    const double c = 0.5 * kappa * eta, d = std::exp(c * c);
    double sum = 0.0;
    for (std::int32_t u = 1; u <= pot.solute->natom; ++u) {
        const double q = pot.solute->charge(u);
        const double r = distance(x, atom(pot, u));
        if (r > 0.0)
            sum += -0.5 * treecode_procedures::tcf_radial(r, kappa, eta) * q / r;
        else
            sum += -(2.0 / (sqrt_pi * eta) - kappa * d * std::erfc(c)) * q / d;
    }
    return sum * d / pot.solvent->dielectric;
}

// Each tail is handled here only if its own switch is set, so the caller may call this when either
// one is on. The h tail also needs an ionic solvent, because its array is allocated only then.
void dcf_tcf_asymptotics_treecode(Rism3d_potential& pot) {
    const treecode_procedures::Grid_block block = local_block(*pot.grid);
    const std::span<const double> r = pot.solute->ratu.flat(), q = pot.solute->charge.flat();
    treecode_procedures::Kernel_params kp{treecode_procedures::tcf, pot.solvent->inverseDebyeLength,
                                          pot.chargeSmear, pot.solvent->dielectric};
    if (ionic(pot) && pot.treeTCF) {
        rism_timer_start(pot.asympTcfRTimer);
        treecode_procedures::treecode(r, q, block, pot.tcfLongRangeAsympR.flat(),
                                      {pot.treeTCFOrder, pot.treeTCFMAC, pot.treeTCFN0}, kp);
        rism_timer_stop(pot.asympTcfRTimer);
    }
    if (pot.treeDCF) {
        rism_timer_start(pot.asympDcfRTimer);
        // The same parameter record serves both runs. Only the kernel changes, so it must be
        // switched after the h run and before the c run.
        kp.kernel = treecode_procedures::dcf;
        treecode_procedures::treecode(r, q, block, pot.asympcr.flat(),
                                      {pot.treeDCFOrder, pot.treeDCFMAC, pot.treeDCFN0}, kp);
        rism_timer_stop(pot.asympDcfRTimer);
    }
}

// Sizes the arrays, clears the k-space tails, then takes one of two routes. A free box fills the
// real-space tails directly or by treecode, then the k-space tails and the k = 0 values; a
// periodic cell leaves the real-space arrays unfilled. The grid must have its wave vectors set
// first.
void rism3d_potential_dcf_tcf_long_range_asymptotics(Rism3d_potential& pot) {
    // A neutral solute in a free box has no tails, so nothing is allocated or changed. A periodic
    // cell goes on even when neutral, so that huvk0 is still set up. The return comes before the
    // timer starts, which keeps start and stop paired.
    if (!solute_charged(pot) && !pot.periodic)
        return;
    rism_timer_start(pot.asympTimer);
    const auto& g = *pot.grid;
    if (!g.gv.associated())
        rism_report_c::error("rism3d_potential_dcf_tcf_long_range_asymptotics: grid size not set");
    const std::int64_t np = g.totalLocalPointsR, nk = g.totalLocalPointsK;
    const bool ion = ionic(pot);
    // One wrong size reallocates the whole set, so the arrays always match the same grid. The h
    // arrays are tested only for ionic solvents; otherwise they may stay unallocated.
    if (!sized(pot.asympcr, np) || !sized(pot.dcfLongRangeAsympK, nk) ||
        (ion && (!sized(pot.tcfLongRangeAsympR, np) || !sized(pot.tcfLongRangeAsympK, nk)))) {
        pot.asympcr = safemem::safemem_realloc_1d_real(pot.asympcr, np, false);
        pot.dcfLongRangeAsympK =
            safemem::safemem_realloc_1d_real(pot.dcfLongRangeAsympK, nk, false);
        if (ion) {
            pot.tcfLongRangeAsympR =
                safemem::safemem_realloc_1d_real(pot.tcfLongRangeAsympR, np, false);
            pot.tcfLongRangeAsympK =
                safemem::safemem_realloc_1d_real(pot.tcfLongRangeAsympK, nk, false);
        }
    }
    const std::int32_t nsite = pot.solvent->natom;
    if (!pot.huvk0.associated()) {
        pot.huvk0 = safemem::safemem_realloc_2d_real(pot.huvk0, 2, nsite, false);
        pot.huvk0_dT = safemem::safemem_realloc_2d_real(pot.huvk0_dT, 2, nsite, false);
        // Entries no solvent derivative defines read as 0, never as stale memory.
        std::fill_n(pot.huvk0.data(), pot.huvk0.size(), 0.0);
        std::fill_n(pot.huvk0_dT.data(), pot.huvk0_dT.size(), 0.0);
    }
    // The clearing matters for periodic methods other than "ewald", which compute no k-space tails
    // below and must not keep those of an earlier call.
    std::fill_n(pot.dcfLongRangeAsympK.data(), nk, 0.0);
    if (ion)
        std::fill_n(pot.tcfLongRangeAsympK.data(), nk, 0.0);

    if (!pot.periodic) {
        if (!pot.treeDCF) {
            rism_timer_start(pot.asympDcfRTimer);
            double* out = pot.asympcr.data();
            each_point(pot, [&](std::int64_t p, const std::array<double, 3>& x) {
                out[p] = dcf_long_range_asymptotics_r(pot, x);
            });
            rism_timer_stop(pot.asympDcfRTimer);
        }
        if (ion && !pot.treeTCF) {
            rism_timer_start(pot.asympTcfRTimer);
            double* out = pot.tcfLongRangeAsympR.data();
            each_point(pot, [&](std::int64_t p, const std::array<double, 3>& x) {
                out[p] = tcf_long_range_asymptotics_r(pot, x);
            });
            rism_timer_stop(pot.asympTcfRTimer);
        }
        if (pot.treeDCF || pot.treeTCF)
            dcf_tcf_asymptotics_treecode(pot);
        rism_timer_start(pot.asympDcfTcfKTimer);
        k_space_tails(pot, false);
        k0_free(pot);
        rism_timer_stop(pot.asympDcfTcfKTimer);
    } else {
        rism_timer_start(pot.asympDcfTcfKTimer);
        if (pot.periodicPotential.view().starts_with("ewald"))
            k_space_tails(pot, true);
        rism_timer_stop(pot.asympDcfTcfKTimer);
        k0_periodic(pot);
    }
    rism_timer_stop(pot.asympTimer);
}

// This is the k = 0 value of the screened tail, so it needs neither the grid arrays nor an earlier
// asymptotics call.
void rism3d_potential_int_h(std::span<double> result, const Rism3d_potential& pot) {
    std::fill(result.begin(), result.end(), 0.0);
    // Ranks other than 0 return zeros, so a sum over processes counts the integral once.
    if (pot.grid->mpirank != 0)
        return;
    const auto& sv = *pot.solvent;
    double q = 0.0;
    for (std::int32_t u = 1; u <= pot.solute->natom; ++u)
        q += pot.solute->charge(u);
    const double kappa = sv.inverseDebyeLength;
    // Sites with qspv = 0 keep the 0 from above. For them the formula would give 0/0 when kappa is
    // 0.
    for (std::int32_t s = 1; s <= sv.natom; ++s)
        if (sv.qspv(s) != 0.0)
            result[static_cast<std::size_t>(s - 1)] =
                -four_pi * sv.qspv(s) * q / (sv.dielectric * kappa * kappa);
}

// Both integrals are taken in k-space, where the product of two tails needs only a radial integral
// over k of the averaged squared structure factor. All sites share the two quadrature sums and
// differ only by their charge factors.
void rism3d_potential_int_h2_hc(Rism3d_potential& pot, std::span<double> h2, std::span<double> hc) {
    const std::int32_t nsite = pot.solvent->natom;
    // Testing the first entry is enough because the arrays are filled whole and reset whole. HUGE
    // means the values predate the last potential calculation.
    if (pot.cached_h2.size() > 0 && pot.cached_h2(1) != huge && pot.cached_hc(1) != huge) {
        std::copy_n(pot.cached_h2.data(), nsite, h2.begin());
        std::copy_n(pot.cached_hc.data(), nsite, hc.begin());
        return;
    }
    std::fill(h2.begin(), h2.end(), 0.0);
    std::fill(hc.begin(), hc.end(), 0.0);
    if (!solute_charged(pot) || !ionic(pot))
        return;
    constexpr std::size_t nodes = 200;
    std::array<double, nodes> x{}, w{};
    rism_util::gaussquad_legendre(0.0, 1.0, x, w);
    const auto& su = *pot.solute;
    const auto& sv = *pot.solvent;
    const double kappa = sv.inverseDebyeLength, eta = pot.chargeSmear, eps = sv.dielectric;
    // Pair distances once; the orientational average of |S(k)|^2 needs only them.
    double self = 0.0;
    std::vector<std::pair<double, double>> pairs;
    for (std::int32_t a = 1; a <= su.natom; ++a) {
        self += su.charge(a) * su.charge(a);
        for (std::int32_t b = a + 1; b <= su.natom; ++b)
            pairs.emplace_back(su.charge(a) * su.charge(b), distance(atom(pot, a), atom(pot, b)));
    }
    double ahc = 0.0, ah2 = 0.0;
    for (std::size_t j = 0; j < nodes; ++j) {
        // The map k = kappa x / (1 - x) carries 0..1 onto 0..infinity: x = 0.5 gives k = kappa and
        // x = 0.9 gives 9 kappa. Gauss-Legendre nodes lie strictly inside the interval, so 1 - x
        // is never 0.
        const double k = kappa * x[j] / (1.0 - x[j]);
        double s = self;
        // Each pair is listed once, hence the factor 2. The average of a plane wave over all
        // directions is sin(kr) / (kr), which tends to 1 for coincident atoms or k = 0.
        for (const auto& [qq, r] : pairs) {
            const double kr = k * r;
            s += 2.0 * qq * (kr == 0.0 ? 1.0 : std::sin(kr) / kr);
        }
        // Each tail brings exp(-k² eta² / 4); their product has the exponent halved instead of
        // quartered.
        const double gauss = std::exp(-(k * eta) * (k * eta) * 0.5);
        // With the map's Jacobian, dk / (k² + kappa²) becomes dx / (kappa d), and k² dk / (k² +
        // kappa²)² becomes x² dx / (kappa d²). The remaining 1 / kappa is applied per site below.
        const double d = (1.0 - x[j]) * (1.0 - x[j]) + x[j] * x[j];
        ahc += w[j] * gauss * s / d;
        ah2 += w[j] * gauss * s * x[j] * x[j] / (d * d);
    }
    for (std::int32_t v = 1; v <= nsite; ++v) {
        const auto i = static_cast<std::size_t>(v - 1);
        if (kappa != 0.0) {
            h2[i] = (eight_pi / eps) * sv.qspv(v) * sv.qspv(v) / kappa * ah2 / (M_PI * eps);
            hc[i] = (eight_pi / eps) * sv.qspv(v) * sv.qv(v) / kappa * ahc / M_PI;
        }
    }
    std::copy_n(h2.begin(), nsite, pot.cached_h2.data());
    std::copy_n(hc.begin(), nsite, pot.cached_hc.data());
}

// Orders 1 and 2 have k-space results; other orders are summed over the grid and beyond. The sum
// reads tcfLongRangeAsympR, so the asymptotics must already have been computed for a free box.
void rism3d_potential_int_hn(std::span<double> result, Rism3d_potential& pot, std::int32_t n) {
    const std::int32_t nsite = pot.solvent->natom;
    // The cache holds the values of one n; another n is computed afresh.
    if (pot.cached_hn.size() > 0 && pot.cached_hn(1) != huge && pot.cached_hn_order == n) {
        std::copy_n(pot.cached_hn.data(), nsite, result.begin());
        return;
    }
    std::fill(result.begin(), result.end(), 0.0);
    if (!ionic(pot) || !solute_charged(pot))
        return;
    if (n == 2) {
        std::vector<double> hc(static_cast<std::size_t>(nsite));
        rism3d_potential_int_h2_hc(pot, result, hc);
    } else if (n == 1) {
        rism3d_potential_int_h(result, pot);
    } else {
        const auto& g = *pot.grid;
        double total = 0.0;
        // The array holds the tail per unit site charge, so one sum serves all sites and qspv^n is
        // applied at the end.
        for (double h : pot.tcfLongRangeAsympR.flat())
            total += std::pow(h, n);
        const std::array<std::int32_t, 3> big = g.globalDimsR;
        double shell_sum = 0.0;
        std::int32_t s = 1;
        // The sum grows outward in shells one grid point thick around the global box, evaluating
        // the tail directly because no array covers them. Around a 4 x 4 x 4 grid the first shell
        // runs from -1 to 4 on each axis and adds 6³ - 4³ = 152 points.
        for (; s <= 1000; ++s) {
            shell_sum = 0.0;
            const std::array<std::int32_t, 3> lo{-s, -s, -s};
            const std::array<std::int32_t, 3> hi{big[0] - 1 + s, big[1] - 1 + s, big[2] - 1 + s};
            for (std::int32_t k = lo[2]; k <= hi[2]; ++k)
                for (std::int32_t j = lo[1]; j <= hi[1]; ++j) {
                    // On a face the whole x row belongs to the shell. Other rows step straight
                    // from lo[0] to hi[0], so points counted in the box or in an earlier shell are
                    // not added again.
                    const bool face = k == lo[2] || k == hi[2] || j == lo[1] || j == hi[1];
                    // Inside the shell's x range only the two end points lie on it.
                    const std::int32_t step = face ? 1 : hi[0] - lo[0];
                    for (std::int32_t i = lo[0]; i <= hi[0]; i += step)
                        shell_sum += std::pow(
                            tcf_long_range_asymptotics_r(
                                pot, {i * g.spacing[0], j * g.spacing[1], k * g.spacing[2]}),
                            n);
                }
            total += shell_sum;
            // The test is relative to the running total and follows the addition, so the last
            // shell is included.
            if (std::abs(shell_sum / total) < 1e-5)
                break;
        }
        if (s > 1000 && std::abs(shell_sum / total) > 1e-5)
            rism_report_c::warn("Long range asymptotics integration failed to converge");
        for (std::int32_t v = 1; v <= nsite; ++v)
            result[static_cast<std::size_t>(v - 1)] =
                std::pow(pot.solvent->qspv(v), n) * total * g.voxelVolume;
    }
    std::copy_n(result.begin(), nsite, pot.cached_hn.data());
    pot.cached_hn_order = n;
}

// The caller's values are copied, and the length follows the caller's array. If it differs from
// the local grid size, the next asymptotics call reallocates the array.
void rism3d_potential_setasympdcf(Rism3d_potential& pot, std::span<double> array) {
    pot.asympcr = safemem::safemem_realloc_1d_real(pot.asympcr,
                                                   static_cast<std::int64_t>(array.size()), false);
    std::copy(array.begin(), array.end(), pot.asympcr.data());
}

void rism3d_potential_setasymptcf(Rism3d_potential& pot, std::span<double> array) {
    pot.tcfLongRangeAsympR = safemem::safemem_realloc_1d_real(
        pot.tcfLongRangeAsympR, static_cast<std::int64_t>(array.size()), false);
    std::copy(array.begin(), array.end(), pot.tcfLongRangeAsympR.data());
}

} // namespace kestro::rism3d_potential_c

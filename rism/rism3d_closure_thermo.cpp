/*
 * Turns the site columns of h, c and g and their temperature-derivative arrays into excess
 * chemical potentials, correlation integrals, partial molar volumes and solute-solvent energies.
 * Small helpers give a density at one point or an integral over the local points, and the public
 * routines wrap them as per-site totals, point values or maps; UC and PC+ add volume terms to the
 * closure's chemical potential. Totals built on grid sums are this process's share: constants
 * enter on rank 0 or divided by the process count, so that adding over the ranks counts them once.
 * Point forms spread such constants over the global grid instead.
 */
#include "rism/rism3d_closure_thermo.h"

#include <gsl/gsl_errno.h>
#include <gsl/gsl_integration.h>

#include <algorithm>
#include <cmath>

#include "rism/rism3d_closure_functionals.h"
#include "rism/rism3d_closure_grid.h"
#include "rism/rism_report.h"
#include "rism/rism_util.h"

namespace kestro::rism3d_closure_c {

namespace {

namespace fn = rism3d_closure_functional;
using namespace grid_access;
using rism3d_potential_c::huge;

constexpr double pi = 3.141592653589793;

// The processes the grid is split over (1 without a communicator).
double process_count(const Rism3d_closure& self) {
    // Kept at 1 or more because lj_tail divides by it.
    return std::max(self.grid->mpisize, 1);
}

// huge marks a pair without a cut-off, so a single other entry is enough. An empty table gives
// false.
bool any_cutoff(const Rism3d_closure& self) {
    const auto& c = self.potential->ljCutoffs2;
    return std::any_of(c.flat().begin(), c.flat().end(), [](double x) { return x != huge; });
}

// Per site: the integral of -u beyond each pair's cut-off, sum over atoms of
// (4 pi / 3)(B / r_c^3 - A / (3 r_c^9)), shared among the processes; 0 without cut-offs.
Site_values lj_tail(const Rism3d_closure& self) {
    Site_values t(static_cast<std::size_t>(sites(self)), 0.0);
    const auto& pot = *self.potential;
    // Nothing is missing if no pair is cut off, and the potential can switch the correction off.
    // The zero vector lets callers add the result without a test of their own.
    if (!any_cutoff(self) || !pot.applyLJCorrection)
        return t;
    for (std::int32_t v = 1; v <= sites(self); ++v) {
        double s = 0.0;
        for (std::int32_t i = 1; i <= self.solute->natom; ++i) {
            // The table holds squared radii, so the powers 1.5 and 4.5 give r_c^3 and r_c^9. These
            // come from integrating 4 pi r^2 (B / r^6 - A / r^12) from r_c outwards.
            const double rc2 = pot.ljCutoffs2(i, v);
            s += pot.ljBUV(i, v) / std::pow(rc2, 1.5) -
                 0.3333333333333333 * pot.ljAUV(i, v) / std::pow(rc2, 4.5);
        }
        // The tail belongs to no grid point, so each process takes an equal part. With one atom, A
        // = 0, B = 1000 and r_c^2 = 100, s is 1000 / 1000 = 1 and the tail 4 pi / 3 = 4.19; two
        // processes hold 2.09 each.
        t[static_cast<std::size_t>(v - 1)] = 4.0 * s / 3.0 * pi / process_count(self);
    }
    return t;
}

// The Lennard-Jones correction of the excess chemical potential: rho_v times the integral of u
// beyond the cut-offs (g = 1 there).
Site_values ljcorrection_excesschemicalpotential(const Rism3d_closure& self) {
    Site_values l = lj_tail(self);
    // lj_tail integrates -u, hence the minus sign. Where the attractive B term dominates, the
    // correction lowers the chemical potential.
    for (std::int32_t v = 1; v <= sites(self); ++v)
        l[static_cast<std::size_t>(v - 1)] *= -rho(self, v);
    return l;
}

// rho_v is already included, so own_total can add the sites directly. The functional counts points
// from 1, hence point_of.
double own_ijk(const Rism3d_closure& self, In_array huv, In_array cuv, std::int64_t p,
               std::int32_t v) {
    return fn::excess_chemical_potential_ijk(*self.potential, kind_of(self), huv, cuv,
                                             point_of(self, p), v);
}

// Includes rho_v, unlike gf_integrand of the energy routines. With h = -1 and c = 2 the value is
// -(-0.5 + 1) * 2 = -1 times rho_v.
double gf_density(const Rism3d_closure& self, In_array huv, In_array cuv, std::int64_t p,
                  std::int32_t v) {
    const double h = column(huv, v)[p], c = column(cuv, v)[p];
    return -(0.5 * h + 1.0) * c * rho(self, v);
}

// mu may come from the plain or the tail-corrected routine; the volume term is the same for both.
// Four coefficients are read: c[0] + c[2] T weights the volume and c[1] + c[3] T is a constant.
double uc_total(const Rism3d_closure& self, const Site_values& mu, In_array cuv,
                std::span<const double> c) {
    const double t = self.solvent->temperature;
    double r = sum(mu) + (c[0] + c[2] * t) * rism3d_closure_partialmolarvolume(self, cuv);
    // mu and the volume are shares that add up over the ranks; the constant is not, so one rank
    // alone adds it.
    if (self.grid->mpirank == 0)
        r += c[1] + c[3] * t;
    return r;
}

// Own-functional density summed over the sites at point p.
double own_total(const Rism3d_closure& self, In_array huv, In_array cuv, std::int64_t p) {
    double s = 0.0;
    for (std::int32_t v = 1; v <= sites(self); ++v)
        s += own_ijk(self, huv, cuv, p, v);
    return s;
}

// The sum over the global grid times the voxel volume gives the UC total apart from its
// Lennard-Jones tails, which are not functions of position. The constant is divided by the number
// of global points and the voxel volume, in place of the rank test in uc_total.
double uc_density(const Rism3d_closure& self, In_array huv, In_array cuv, std::span<const double> c,
                  std::int64_t p) {
    const double t = self.solvent->temperature;
    const double n = static_cast<double>(self.grid->totalGlobalPointsR);
    return (c[1] + c[3] * t) / self.grid->voxelVolume / n +
           (c[0] + c[2] * t) * rism3d_closure_partialmolarvolume_ijk(self, cuv, point_of(self, p)) +
           own_total(self, huv, cuv, p);
}

// The volume density takes half the pressure with a minus sign, the same weight as in the PC+
// totals, so map and total agree on the grid part.
double pcplus_density(const Rism3d_closure& self, In_array huv, In_array cuv, std::int64_t p) {
    return own_total(self, huv, cuv, p) -
           pressure(self) * rism3d_closure_partialmolarvolume_ijk(self, cuv, point_of(self, p)) /
               2.0;
}

// rho-weighted grid sums of one (point, site) array, per site and over the sites.
double weighted_sum(const Rism3d_closure& self, In_array a) {
    // The voxel volume is not applied here; rism3d_closure_partialmolarvolume_dt multiplies by it
    // afterwards.
    double s = 0.0;
    for (std::int32_t v = 1; v <= sites(self); ++v) {
        const double* col = column(a, v);
        double t = 0.0;
        for (std::int64_t p = 0; p < points(self); ++p)
            t += col[p];
        s += rho(self, v) * t;
    }
    return s;
}

// Counterpart of weighted_sum at a single point, used by the partial molar volume densities.
double weighted_point(const Rism3d_closure& self, In_array a, std::int64_t p) {
    double s = 0.0;
    for (std::int32_t v = 1; v <= sites(self); ++v)
        s += rho(self, v) * column(a, v)[p];
    return s;
}

// dV sum_p (f(p) - tail(p) qs_v) per site.
template <class F>
Site_values grid_integrals(const Rism3d_closure& self, In_array a, F&& f, bool tail) {
    // f maps a stored value to the quantity integrated, such as x - 1 for g. With tail set, a
    // short-ranged remainder is left for the finite grid, and the caller has to add the tail's
    // integral over all space afterwards.
    Site_values r(static_cast<std::size_t>(sites(self)), 0.0);
    // Without tail the long-range array is not read and 0 is subtracted. qs scales the one shared
    // tail column to the site.
    const double* lr = tail ? self.potential->tcfLongRangeAsympR.data() : nullptr;
    for (std::int32_t v = 1; v <= sites(self); ++v) {
        const double* col = column(a, v);
        const double qs = self.solvent->qspv(v);
        double s = 0.0;
        for (std::int64_t p = 0; p < points(self); ++p)
            s += f(col[p]) - (lr != nullptr ? lr[p] * qs : 0.0);
        r[static_cast<std::size_t>(v - 1)] = s * self.grid->voxelVolume;
    }
    return r;
}

// The tail of h handled here needs charge on both sides. The callers test this before they ask
// grid_integrals to subtract the tail.
bool tail_corrected(const Rism3d_closure& self) {
    // A periodic cell has no real-space tails.
    return self.solvent->charged && self.solute->hasCharge && !self.potential->periodic;
}

// The integral covers all space, not a part of the grid, so one rank holds it and the others
// return zeros. The other ranks do not enter rism3d_potential_int_h, so that call must not wait
// for them.
Site_values int_h(const Rism3d_closure& self) {
    Site_values r(static_cast<std::size_t>(sites(self)), 0.0);
    if (self.grid->mpirank == 0)
        rism3d_potential_c::rism3d_potential_int_h(r, *self.potential);
    return r;
}

// K_v = sum_w xvv(k = 0, w, v) T_w: the Lennard-Jones tail through the solvent's response.
Site_values kb_tail(const Rism3d_closure& self) {
    // lj_tail is divided by the process count and K is linear in it, so the K values are shares
    // too. With xvv(1, 1, 1) = 0.5, xvv(1, 2, 1) = 0.2 and T = (4, 10), K_1 = 2 + 2 = 4.
    const Site_values t = lj_tail(self);
    Site_values k(t.size(), 0.0);
    for (std::int32_t v = 1; v <= sites(self); ++v)
        for (std::int32_t w = 1; w <= sites(self); ++w)
            k[static_cast<std::size_t>(v - 1)] +=
                self.solvent->xvv(1, w, v) * t[static_cast<std::size_t>(w - 1)];
    return k;
}

// Scales its own copy and returns it; x needs one entry per site.
Site_values times_density(const Rism3d_closure& self, Site_values x) {
    for (std::int32_t v = 1; v <= sites(self); ++v)
        x[static_cast<std::size_t>(v - 1)] *= rho(self, v);
    return x;
}

} // namespace

// Excess chemical potential.

Site_values rism3d_closure_excesschemicalpotential(const Rism3d_closure& self, In_array huv,
                                                   In_array cuv) {
    Site_values mu(static_cast<std::size_t>(sites(self)));
    fn::excess_chemical_potential(*self.potential, kind_of(self), mu, huv, cuv, false);
    // Added outside the functional. The point and map forms do not pass through here and hold the
    // grid part alone.
    const Site_values l = ljcorrection_excesschemicalpotential(self);
    for (std::size_t v = 0; v < mu.size(); ++v)
        mu[v] += l[v];
    return mu;
}

// This term is already part of both closure totals; adding it to them again would count it twice.
Site_values rism3d_closure_excesschemicalpotential_ljcorrection(const Rism3d_closure& self) {
    return ljcorrection_excesschemicalpotential(self);
}

// The asymptotics flag handles the charge tails and the correction below handles the Lennard-Jones
// cut-off. They are independent, so the second is added in both totals.
Site_values rism3d_closure_aexcesschemicalpotential(const Rism3d_closure& self, In_array huv,
                                                    In_array cuv) {
    Site_values mu(static_cast<std::size_t>(sites(self)));
    fn::excess_chemical_potential(*self.potential, kind_of(self), mu, huv, cuv, true);
    const Site_values l = ljcorrection_excesschemicalpotential(self);
    for (std::size_t v = 0; v < mu.size(); ++v)
        mu[v] += l[v];
    return mu;
}

// flat makes no range check, so ijk has to lie within 1 to localDimsR in each direction.
Site_values rism3d_closure_excesschemicalpotential_ijk(const Rism3d_closure& self, In_array huv,
                                                       In_array cuv, const Point& ijk) {
    Site_values e(static_cast<std::size_t>(sites(self)));
    for (std::int32_t v = 1; v <= sites(self); ++v)
        e[static_cast<std::size_t>(v - 1)] = own_ijk(self, huv, cuv, flat(self, ijk), v);
    return e;
}

Site_map rism3d_closure_excesschemicalpotential_site_map(const Rism3d_closure& self, In_array huv,
                                                         In_array cuv) {
    return site_map(self,
                    [&](std::int64_t p, std::int32_t v) { return own_ijk(self, huv, cuv, p, v); });
}

// Summed over the sites as it goes; with no sites the map is all zeros.
Total_map rism3d_closure_excesschemicalpotential_tot_map(const Rism3d_closure& self, In_array huv,
                                                         In_array cuv) {
    return total_map(self, [&](std::int64_t p) { return own_total(self, huv, cuv, p); });
}

Site_values rism3d_closure_excesschemicalpotentialgf(const Rism3d_closure& self, In_array huv,
                                                     In_array cuv) {
    Site_values mu(static_cast<std::size_t>(sites(self)), 0.0);
    for (std::int32_t v = 1; v <= sites(self); ++v) {
        const double *h = column(huv, v), *c = column(cuv, v);
        double s = 0.0;
        // The integrand is -(1 + h / 2) c, hence the subtraction. rho_v and the voxel volume are
        // constant for a site and follow after the loop.
        for (std::int64_t p = 0; p < points(self); ++p)
            s -= (0.5 * h[p] + 1.0) * c[p];
        mu[static_cast<std::size_t>(v - 1)] = s * rho(self, v) * self.grid->voxelVolume;
    }
    return mu;
}

// h c decays slowly where both factors have charge tails. The product of the tails is removed from
// the grid sum and its integral over all space, hc, is used instead.
Site_values rism3d_closure_aexcesschemicalpotentialgf(const Rism3d_closure& self, In_array huv,
                                                      In_array cuv) {
    if (!self.solute->hasCharge || self.potential->periodic) // no real-space tails in a cell
        return rism3d_closure_excesschemicalpotentialgf(self, huv, cuv);
    const auto n = static_cast<std::size_t>(sites(self));
    Site_values h2(n), hc(n), mu(n, 0.0);
    rism3d_potential_c::rism3d_potential_int_h2_hc(*self.potential, h2, hc);
    const double* cl = self.potential->asympcr.data();
    // Null for an uncharged solvent: h then has no charge tail, and the added product is 0.
    const double* hl = self.solvent->charged ? self.potential->tcfLongRangeAsympR.data() : nullptr;
    for (std::int32_t v = 1; v <= sites(self); ++v) {
        const double *h = column(huv, v), *c = column(cuv, v);
        const double q = self.solvent->qv(v), qs = self.solvent->qspv(v);
        // -h c / 2 contains minus half the tail product, so half of it is added back at each point
        // to cancel it. A tail product of 0.4 contributes -0.2 through h c and +0.2 here.
        double s = 0.0;
        for (std::int64_t p = 0; p < points(self); ++p)
            s += -(0.5 * h[p] + 1.0) * c[p] + 0.5 * cl[p] * q * (hl != nullptr ? hl[p] * qs : 0.0);
        const auto iv = static_cast<std::size_t>(v - 1);
        // Restores the cancelled part as -hc / 2. hc is already an integral, so the voxel volume
        // applies to s alone.
        mu[iv] = (s * self.grid->voxelVolume - 0.5 * hc[iv]) * rho(self, v);
    }
    return mu;
}

// No density is applied here because gf_density already has it; multiplying again would square
// rho_v.
double rism3d_closure_excesschemicalpotentialgf_ijk(const Rism3d_closure& self, In_array huv,
                                                    In_array cuv, const Point& ijk,
                                                    std::int32_t v) {
    return gf_density(self, huv, cuv, flat(self, ijk), v);
}

Site_map rism3d_closure_excesschemicalpotentialgf_site_map(const Rism3d_closure& self, In_array huv,
                                                           In_array cuv) {
    return site_map(
        self, [&](std::int64_t p, std::int32_t v) { return gf_density(self, huv, cuv, p, v); });
}

// Each gf_density carries its own site's density, so the terms can be added without further
// weights.
Total_map rism3d_closure_excesschemicalpotentialgf_tot_map(const Rism3d_closure& self, In_array huv,
                                                           In_array cuv) {
    return total_map(self, [&](std::int64_t p) {
        double s = 0.0;
        for (std::int32_t v = 1; v <= sites(self); ++v)
            s += gf_density(self, huv, cuv, p, v);
        return s;
    });
}

// Both parts carry their Lennard-Jones tails: the chemical potential directly, the volume through
// the DCF integral.
double rism3d_closure_excesschemicalpotentialuc(const Rism3d_closure& self, In_array huv,
                                                In_array cuv, std::span<const double> uccoeff) {
    return uc_total(self, rism3d_closure_excesschemicalpotential(self, huv, cuv), cuv, uccoeff);
}

// The tail correction changes the chemical potential alone; the volume uses the plain DCF integral
// as before.
double rism3d_closure_aexcesschemicalpotentialuc(const Rism3d_closure& self, In_array huv,
                                                 In_array cuv, std::span<const double> uccoeff) {
    return uc_total(self, rism3d_closure_aexcesschemicalpotential(self, huv, cuv), cuv, uccoeff);
}

double rism3d_closure_excesschemicalpotentialuc_ijk(const Rism3d_closure& self, In_array huv,
                                                    In_array cuv, std::span<const double> uccoeff,
                                                    const Point& ijk) {
    return uc_density(self, huv, cuv, uccoeff, flat(self, ijk));
}

Total_map rism3d_closure_excesschemicalpotentialuc_tot_map(const Rism3d_closure& self, In_array huv,
                                                           In_array cuv,
                                                           std::span<const double> uccoeff) {
    return total_map(self, [&](std::int64_t p) { return uc_density(self, huv, cuv, uccoeff, p); });
}

// pressure() is a solvent constant and the volume is this process's share, so the result still
// adds up over the ranks. With a summed chemical potential of 20, pressure 4 and volume 3 it is 20
// - 4 * 3 / 2 = 14.
double rism3d_closure_excesschemicalpotentialpcplus(const Rism3d_closure& self, In_array huv,
                                                    In_array cuv) {
    return sum(rism3d_closure_excesschemicalpotential(self, huv, cuv)) -
           pressure(self) * rism3d_closure_partialmolarvolume(self, cuv) / 2.0;
}

double rism3d_closure_aexcesschemicalpotentialpcplus(const Rism3d_closure& self, In_array huv,
                                                     In_array cuv) {
    return sum(rism3d_closure_aexcesschemicalpotential(self, huv, cuv)) -
           pressure(self) * rism3d_closure_partialmolarvolume(self, cuv) / 2.0;
}

double rism3d_closure_excesschemicalpotentialpcplus_ijk(const Rism3d_closure& self, In_array huv,
                                                        In_array cuv, const Point& ijk) {
    return pcplus_density(self, huv, cuv, flat(self, ijk));
}

// Multiplying the map's sum over the global grid by the voxel volume gives the PC+ total without
// the cut-off corrections.
Total_map rism3d_closure_excesschemicalpotentialpcplus_tot_map(const Rism3d_closure& self,
                                                               In_array huv, In_array cuv) {
    return total_map(self, [&](std::int64_t p) { return pcplus_density(self, huv, cuv, p); });
}

namespace {

// Carries the arguments through GSL's untyped pointer. self, kappa2 and w stay fixed for the whole
// calculation; r, a, b and v are set before each quadrature.
struct Ionic_integrand {
    const Rism3d_closure* self;
    double r, kappa2, w;
    std::int32_t a, b, v;
};

// Atom a supplies the charge, atom b the Lennard-Jones part beyond the cut-off, and their distance
// r enters through j0(k r). The Gaussian factor damps large k.
double ionic_integrand(double k, void* data) {
    const auto& d = *static_cast<const Ionic_integrand*>(data);
    // Also avoids 0 / 0 in k^2 / (k^2 + kappa2) when the inverse Debye length is 0.
    if (k == 0.0)
        return 0.0; // k^2 vanishes faster than the transform grows
    return k * k * std::exp(-d.w * k * k) * d.self->solute->charge(d.a) / (k * k + d.kappa2) *
           rism3d_potential_c::rism3d_potential_ulj_gt_cut_k(*d.self->potential, k, d.b, d.v) *
           rism_util::spherical_bessel_j0(k * d.r);
}

} // namespace

// For each site, sums over ordered atom pairs an integral over k from 0 to infinity. Pairs with a
// = b count too. There is one quadrature per pair and site, so the cost grows with the square of
// the number of atoms.
Site_values ljcorrection_int_ionic(const Rism3d_closure& self) {
    Site_values r(static_cast<std::size_t>(sites(self)), 0.0);
    if (sites(self) == 0)
        return r;
    const double kappa = self.solvent->inverseDebyeLength;
    // w is a quarter of chargeSmear squared: chargeSmear = 2 gives w = 1 and a damping of exp(-1)
    // at k = 1. The zeros are overwritten in the loops before the integrand reads them.
    Ionic_integrand d{&self,
                      0.0,
                      kappa * kappa,
                      0.25 * self.potential->chargeSmear * self.potential->chargeSmear,
                      0,
                      0,
                      0};
    constexpr std::size_t limit = 1024;
    // One workspace serves the quadratures in turn; limit bounds the subintervals each may use.
    gsl_integration_workspace* ws = gsl_integration_workspace_alloc(limit);
    if (ws == nullptr)
        rism_report_c::error("ljcorrection_int_ionic: no memory for the quadrature");
    // A slow integral gives its estimate, as asked, instead of aborting.
    gsl_error_handler_t* old = gsl_set_error_handler_off();
    const auto& ratu = self.solute->ratu;
    for (std::int32_t v = 1; v <= sites(self); ++v) {
        // qspv scales the site's long-range tail of h; a site with none keeps its 0 and costs no
        // quadrature.
        if (self.solvent->qspv(v) == 0.0)
            continue;
        for (std::int32_t a = 1; a <= self.solute->natom; ++a)
            for (std::int32_t b = 1; b <= self.solute->natom; ++b) {
                // Distance between the two atoms, 0 for a = b, where j0 takes its limit of 1.
                d.r = std::hypot(ratu(1, a) - ratu(1, b), ratu(2, a) - ratu(2, b),
                                 ratu(3, a) - ratu(3, b));
                d.a = a;
                d.b = b;
                d.v = v;
                gsl_function f{&ionic_integrand, &d};
                double value = 0.0, error = 0.0;
                // With an absolute tolerance of 0 the relative 1e-6 alone decides convergence.
                // value holds the estimate whether or not that was reached within limit
                // subintervals.
                gsl_integration_qagiu(&f, 0.0, 0.0, 1e-6, limit, ws, &value, &error);
                r[static_cast<std::size_t>(v - 1)] += value;
            }
    }
    // The handler is a setting of the whole library, so the previous one must be back before
    // returning; other GSL callers would otherwise run without it.
    gsl_set_error_handler(old);
    gsl_integration_workspace_free(ws);
    return r;
}

// DCF and Kirkwood-Buff integrals, excess particles, partial molar volume.

Site_values rism3d_closure_dcfintegral(const Rism3d_closure& self, In_array cuv) {
    // Beyond the cut-off c is taken as -u, which is what lj_tail integrates. The tail is therefore
    // added with a plus sign, and without the voxel volume because it is an integral already.
    Site_values d = grid_integrals(
        self, cuv, [](double c) { return c; }, false);
    const Site_values t = lj_tail(self);
    for (std::size_t v = 0; v < d.size(); ++v)
        d[v] += t[v];
    return d;
}

// The plain grid integral; no Lennard-Jones tail is added to the derivative.
Site_values rism3d_closure_dcfintegral_dt(const Rism3d_closure& self, In_array cuv_dT) {
    return grid_integrals(
        self, cuv_dT, [](double c) { return c; }, false);
}

// g - 1 is h. The Lennard-Jones tail is a tail of c and reaches h through the solvent's response,
// so kb_tail is added here where the DCF integral adds lj_tail itself.
Site_values rism3d_closure_kirkwoodbuff(const Rism3d_closure& self, In_array guv) {
    Site_values g = grid_integrals(
        self, guv, [](double x) { return x - 1.0; }, false);
    const Site_values k = kb_tail(self);
    for (std::size_t v = 0; v < g.size(); ++v)
        g[v] += k[v];
    return g;
}

Site_values rism3d_closure_akirkwoodbuff(const Rism3d_closure& self, In_array guv) {
    // Without charge tails there is nothing to replace, and the long-range array is left unread.
    if (!tail_corrected(self))
        return rism3d_closure_kirkwoodbuff(self, guv);
    Site_values g = grid_integrals(
        self, guv, [](double x) { return x - 1.0; }, true);
    // Completes the grid remainder with the Lennard-Jones part and the integral of the tail that
    // was just subtracted. Leaving out int_h would lose that tail altogether.
    const Site_values k = kb_tail(self), i = int_h(self);
    for (std::size_t v = 0; v < g.size(); ++v)
        g[v] += k[v] + i[v];
    return g;
}

// The constant in g - 1 has no derivative, so the values are summed as they are.
Site_values rism3d_closure_kirkwoodbuff_dt(const Rism3d_closure& self, In_array guv_dT) {
    return grid_integrals(
        self, guv_dT, [](double x) { return x; }, false);
}

// Takes the same tail out of guv_dT as the plain form takes out of g - 1, and puts the same int_h
// back. The two have to belong to one tail, or the replacement would not cancel.
Site_values rism3d_closure_akirkwoodbuff_dt(const Rism3d_closure& self, In_array guv_dT) {
    if (!tail_corrected(self))
        return rism3d_closure_kirkwoodbuff_dt(self, guv_dT);
    Site_values g = grid_integrals(
        self, guv_dT, [](double x) { return x; }, true);
    const Site_values i = int_h(self);
    for (std::size_t v = 0; v < g.size(); ++v)
        g[v] += i[v];
    return g;
}

Site_values rism3d_closure_excessparticles(const Rism3d_closure& self, In_array guv) {
    return times_density(self, rism3d_closure_kirkwoodbuff(self, guv));
}

Site_values rism3d_closure_aexcessparticles(const Rism3d_closure& self, In_array guv) {
    return times_density(self, rism3d_closure_akirkwoodbuff(self, guv));
}

Site_values rism3d_closure_excessparticles_dt(const Rism3d_closure& self, In_array guv_dT) {
    return times_density(self, rism3d_closure_kirkwoodbuff_dt(self, guv_dT));
}

// Falls back to the plain derivative, by way of rism3d_closure_akirkwoodbuff_dt, when there are no
// charge tails to correct.
Site_values rism3d_closure_aexcessparticles_dt(const Rism3d_closure& self, In_array guv_dT) {
    return times_density(self, rism3d_closure_akirkwoodbuff_dt(self, guv_dT));
}

// Evaluates kT_chi (1 - sum_v rho_v C_v), with C_v the DCF integral including its Lennard-Jones
// tail.
double rism3d_closure_partialmolarvolume(const Rism3d_closure& self, In_array cuv) {
    const Site_values c = rism3d_closure_dcfintegral(self, cuv);
    double x = 0.0;
    for (std::int32_t v = 1; v <= sites(self); ++v)
        x += rho(self, v) * c[static_cast<std::size_t>(v - 1)];
    const double kt_chi = self.solvent->compressibility;
    // The 1 belongs to the whole system and goes in on rank 0. With kt_chi = 0.1 and local sums -5
    // and -4 on two ranks, they return 0.1 + 0.5 = 0.6 and 0.4, together 1.0.
    return (self.grid->mpirank == 0 ? kt_chi : 0.0) - x * kt_chi;
}

double rism3d_closure_partialmolarvolume_dt(const Rism3d_closure& self, In_array cuv_dT,
                                            In_array cuv) {
    const double kt_chi_dT = self.solvent->compressibility_dT;
    // huge marks a solvent without this derivative. It is handed on before it can enter the
    // arithmetic below.
    if (kt_chi_dT == huge)
        return huge;
    // Product rule on kT_chi (1 - sum_v rho_v C_v), with one voxel volume for both sums. The
    // volume itself is added because kt_chi_dT does not contain the growth of the factor kT. With
    // no correlations, kt_chi = 0.1 and kt_chi_dT = 0.02 the result is 0.02 + 0.1 = 0.12.
    const double a = weighted_sum(self, cuv), b = weighted_sum(self, cuv_dT);
    const double m = rism3d_closure_partialmolarvolume(self, cuv) -
                     (b * self.solvent->compressibility + a * kt_chi_dT) * self.grid->voxelVolume;
    // The constant part of the derivative is counted once, like the 1 in the volume.
    return self.grid->mpirank == 0 ? kt_chi_dT + m : m;
}

double rism3d_closure_partialmolarvolume_ijk(const Rism3d_closure& self, In_array cuv,
                                             const Point& ijk) {
    // The 1 of the total is spread over the global points: with n = 1000 and a voxel volume of
    // 0.125 a point gets 1 / 125 = 0.008, and 1000 * 0.008 * 0.125 = 1. No rank test is needed,
    // since each point lies on one process.
    const double n = static_cast<double>(self.grid->totalGlobalPointsR);
    return (1.0 / n / self.grid->voxelVolume - weighted_point(self, cuv, flat(self, ijk))) *
           self.solvent->compressibility;
}

double rism3d_closure_partialmolarvolume_dt_ijk(const Rism3d_closure& self, In_array cuv_dT,
                                                In_array cuv, const Point& ijk) {
    const double n = static_cast<double>(self.grid->totalGlobalPointsR);
    const std::int64_t p = flat(self, ijk);
    const double s = weighted_point(self, cuv, p), s_dT = weighted_point(self, cuv_dT, p);
    // The terms of rism3d_closure_partialmolarvolume_dt as densities: the change of the
    // compressibility, the volume density for the factor kT, and the change of c.
    return (1.0 / n / self.grid->voxelVolume - s) * self.solvent->compressibility_dT +
           rism3d_closure_partialmolarvolume_ijk(self, cuv, ijk) -
           s_dT * self.solvent->compressibility;
}

// Goes through the point form, which turns the coordinates back into p, so map and point values
// come from the same expression.
Total_map rism3d_closure_partialmolarvolume_tot_map(const Rism3d_closure& self, In_array cuv) {
    return total_map(self, [&](std::int64_t p) {
        return rism3d_closure_partialmolarvolume_ijk(self, cuv, point_of(self, p));
    });
}

Total_map rism3d_closure_partialmolarvolume_dt_tot_map(const Rism3d_closure& self, In_array cuv_dT,
                                                       In_array cuv) {
    return total_map(self, [&](std::int64_t p) {
        return rism3d_closure_partialmolarvolume_dt_ijk(self, cuv_dT, cuv, point_of(self, p));
    });
}

// Solute-solvent potential energy.

Site_values rism3d_closure_solvpotene(const Rism3d_closure& self, In_array guv) {
    Site_values e(static_cast<std::size_t>(sites(self)), 0.0);
    for (std::int32_t v = 1; v <= sites(self); ++v) {
        const double* g = column(guv, v);
        const std::span<const double> u = potential_column(*self.potential, v);
        double s = 0.0;
        for (std::int64_t p = 0; p < points(self); ++p)
            s += g[p] * u[static_cast<std::size_t>(p)] * rho(self, v);
        e[static_cast<std::size_t>(v - 1)] = s * self.grid->voxelVolume;
    }
    return e;
}

// The column index is the 0-based p while v stays 1-based. This is an energy density; solvpotene
// adds the voxel volume.
double rism3d_closure_solvpotene_ijk(const Rism3d_closure& self, In_array guv, const Point& ijk,
                                     std::int32_t v) {
    const std::int64_t p = flat(self, ijk);
    return potential_column(*self.potential, v)[static_cast<std::size_t>(p)] * column(guv, v)[p] *
           rho(self, v);
}

Site_map rism3d_closure_solvpotene_site_map(const Rism3d_closure& self, In_array guv) {
    return site_map(self, [&](std::int64_t p, std::int32_t v) {
        return column(guv, v)[p] *
               potential_column(*self.potential, v)[static_cast<std::size_t>(p)] * rho(self, v);
    });
}

// Weights each site by its own density before adding, so the map is the sum of the site map over
// v.
Total_map rism3d_closure_solvpotene_tot_map(const Rism3d_closure& self, In_array guv) {
    return total_map(self, [&](std::int64_t p) {
        double s = 0.0;
        for (std::int32_t v = 1; v <= sites(self); ++v)
            s += column(guv, v)[p] *
                 potential_column(*self.potential, v)[static_cast<std::size_t>(p)] * rho(self, v);
        return s;
    });
}

} // namespace kestro::rism3d_closure_c

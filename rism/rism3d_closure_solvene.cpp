// The solvation energy family: E = mu - T dmu/dT from the T d/dT arrays of the derivative solve,
// in the closure's own functional, the Gaussian-fluctuation functional, and the UC and PC+
// totals, per site, per point and as maps. Energies in kT.
#include <cstdint>
#include <vector>

#include "rism/rism3d_closure_grid.h"
#include "rism/rism3d_closure_thermo.h"
#include "rism/rism3d_solvent.h"

namespace kestro::rism3d_closure_c {

namespace {

namespace fn = rism3d_closure_functional;
using namespace grid_access;
using rism3d_potential_c::huge;

// Tells whether the solvent data allow temperature derivatives. own and the Gaussian-fluctuation
// totals ask this first and answer huge instead of reading the derivative arrays.
bool has_dt(const Rism3d_closure& self) {
    return rism3d_solvent_c::rism3d_solvent_cancalc_dt(*self.solvent);
}

// Stands for "no temperature derivative": the result keeps one entry per site, and a caller
// recognises it by comparing with huge.
Site_values all_huge(const Rism3d_closure& self) {
    return Site_values(static_cast<std::size_t>(sites(self)), huge);
}

// Shared by the plain and the tail-corrected totals, which differ in the asymptotics flag alone.
// self is const, but the functional takes *self.potential by non-const reference, so a call may
// change the potential behind it.
Site_values own(const Rism3d_closure& self, In_array huv_dT, In_array cuv_dT, In_array huv,
                In_array cuv, bool asymptotics) {
    if (!has_dt(self))
        return all_huge(self);
    Site_values e(static_cast<std::size_t>(sites(self)));
    fn::solvation_energy(*self.potential, kind_of(self), e, huv_dT, cuv_dT, huv, cuv, asymptotics);
    return e;
}

// Converts the 0-based p because the functional counts points from 1. On a 4 x 3 x 2 local grid p
// = 9 gives x = 9 % 4 + 1 = 2, y = 9 % 12 / 4 + 1 = 3, z = 9 / 12 + 1 = 1. There is no has_dt test
// on this path, so the point and map forms rely on the caller having derivative data.
double own_density(const Rism3d_closure& self, In_array huv_dT, In_array cuv_dT, In_array huv,
                   In_array cuv, std::int64_t p, std::int32_t v) {
    return fn::solvation_energy_ijk(*self.potential, kind_of(self), huv_dT, cuv_dT, huv, cuv,
                                    point_of(self, p), v);
}

// Gives 0 when there are no solvent sites. The UC and PC+ densities start from this sum.
double own_total_density(const Rism3d_closure& self, In_array huv_dT, In_array cuv_dT, In_array huv,
                         In_array cuv, std::int64_t p) {
    double s = 0.0;
    for (std::int32_t v = 1; v <= sites(self); ++v)
        s += own_density(self, huv_dT, cuv_dT, huv, cuv, p, v);
    return s;
}

// c_T + (c h_T + h c_T) / 2 at point p of site v.
double gf_integrand(In_array huv_dT, In_array cuv_dT, In_array huv, In_array cuv, std::int64_t p,
                    std::int32_t v) {
    const double ht = column(huv_dT, v)[p], ct = column(cuv_dT, v)[p];
    const double h = column(huv, v)[p], c = column(cuv, v)[p];
    // The chemical potential's integrand is -(1 + h / 2) c; this is minus its derivative by the
    // product rule. rho_v is left to the caller. With h = -1, c = 2, h_T = 0.5 and c_T = 4 the
    // value is (-4 + 1) * 0.5 + 4 = 2.5.
    return (h * ct + c * ht) * 0.5 + ct;
}

// E_UC = c1 PMV + S - (c3 T + c1) PMV_T, c2 once on rank 0; c are the prepared coefficients.
double uc_energy(const Rism3d_closure& self, const Site_values& e, In_array cuv_dT, In_array cuv,
                 std::span<const double> c) {
    // Follows from mu_UC = S + (c1 + c3 T) PMV + c2 + c4 T. The parts linear in T cancel in the
    // energy, so PMV keeps c1, c2 stays and c4 is not read. With T = 300, c1 = 2 and c3 = 0.01,
    // PMV is weighted by 2 and PMV_T by -(3 + 2) = -5.
    const double t = self.solvent->temperature;
    double r = c[0] * rism3d_closure_partialmolarvolume(self, cuv) + sum(e) -
               (c[2] * t + c[0]) * rism3d_closure_partialmolarvolume_dt(self, cuv_dT, cuv);
    // The other terms are shares that add up over the ranks; c2 added on each rank would be
    // counted once per process.
    if (self.grid->mpirank == 0)
        r += c[1];
    return r;
}

// E_PC+ = P0 PMV_T / 2 + S - PMV (x + x_T) / (2 x^2), x the kT compressibility.
double pcplus_energy(const Rism3d_closure& self, const Site_values& e, In_array cuv_dT,
                     In_array cuv) {
    // x + x_T acts as T d/dT of x, as it does in rism3d_closure_partialmolarvolume_dt, so (x +
    // x_T) / x^2 is minus the derivative of the 1 / x in pressure(). The species densities in
    // pressure() count as constant.
    const double x = self.solvent->compressibility, x_t = self.solvent->compressibility_dT;
    const double pmv_t = rism3d_closure_partialmolarvolume_dt(self, cuv_dT, cuv);
    const double pmv = rism3d_closure_partialmolarvolume(self, cuv);
    // With x = 0.5 and x_T = 0.1 the last term takes off 0.5 * 2 * 2 * 0.6 = 1.2 times PMV. x must
    // not be 0.
    return pmv_t * 0.5 * pressure(self) + sum(e) - 0.5 * pmv * (1.0 / x) * (1.0 / x) * (x + x_t);
}

// Pointwise form of uc_energy: the sum over the global grid times the voxel volume gives back the
// grid part of the total. The Lennard-Jones tail that the total receives through the partial molar
// volume has no position and is not in here.
double uc_density(const Rism3d_closure& self, In_array huv_dT, In_array cuv_dT, In_array huv,
                  In_array cuv, std::span<const double> c, std::int64_t p) {
    const double t = self.solvent->temperature;
    const double n = static_cast<double>(self.grid->totalGlobalPointsR);
    const Point ijk = point_of(self, p);
    // c2 is spread evenly over the global points rather than given to rank 0, so the value at a
    // point does not depend on how the grid is split.
    return c[1] / n / self.grid->voxelVolume +
           (own_total_density(self, huv_dT, cuv_dT, huv, cuv, p) +
            c[0] * rism3d_closure_partialmolarvolume_ijk(self, cuv, ijk) -
            (c[2] * t + c[0]) * rism3d_closure_partialmolarvolume_dt_ijk(self, cuv_dT, cuv, ijk));
}

// Uses the same weights as pcplus_energy, with the volume and its derivative replaced by their
// densities at p. The weights depend on the solvent alone and are equal at each point.
double pcplus_density(const Rism3d_closure& self, In_array huv_dT, In_array cuv_dT, In_array huv,
                      In_array cuv, std::int64_t p) {
    const double x = self.solvent->compressibility, x_t = self.solvent->compressibility_dT;
    const Point ijk = point_of(self, p);
    return own_total_density(self, huv_dT, cuv_dT, huv, cuv, p) +
           0.5 * pressure(self) * rism3d_closure_partialmolarvolume_dt_ijk(self, cuv_dT, cuv, ijk) -
           0.5 * rism3d_closure_partialmolarvolume_ijk(self, cuv, ijk) * (1.0 / x) * (1.0 / x) *
               (x + x_t);
}

} // namespace

Site_values rism3d_closure_solvationenergy(const Rism3d_closure& self, In_array huv_dT,
                                           In_array cuv_dT, In_array huv, In_array cuv) {
    return own(self, huv_dT, cuv_dT, huv, cuv, false);
}

Site_values rism3d_closure_asolvationenergy(const Rism3d_closure& self, In_array huv_dT,
                                            In_array cuv_dT, In_array huv, In_array cuv) {
    return own(self, huv_dT, cuv_dT, huv, cuv, true);
}

// ijk is 1-based and local to this process. flat turns it into p and own_density turns p back, so
// flat and point_of have to remain exact inverses.
Site_values rism3d_closure_solvationenergy_ijk(const Rism3d_closure& self, In_array huv_dT,
                                               In_array cuv_dT, In_array huv, In_array cuv,
                                               const Point& ijk) {
    Site_values e(static_cast<std::size_t>(sites(self)));
    for (std::int32_t v = 1; v <= sites(self); ++v)
        e[static_cast<std::size_t>(v - 1)] =
            own_density(self, huv_dT, cuv_dT, huv, cuv, flat(self, ijk), v);
    return e;
}

Site_map rism3d_closure_solvationenergy_site_map(const Rism3d_closure& self, In_array huv_dT,
                                                 In_array cuv_dT, In_array huv, In_array cuv) {
    return site_map(self, [&](std::int64_t p, std::int32_t v) {
        return own_density(self, huv_dT, cuv_dT, huv, cuv, p, v);
    });
}

// Adds the sites inside the point loop, so no per-site map has to be held in memory.
Total_map rism3d_closure_solvationenergy_tot_map(const Rism3d_closure& self, In_array huv_dT,
                                                 In_array cuv_dT, In_array huv, In_array cuv) {
    return total_map(
        self, [&](std::int64_t p) { return own_total_density(self, huv_dT, cuv_dT, huv, cuv, p); });
}

Site_values rism3d_closure_solvationenergygf(const Rism3d_closure& self, In_array huv_dT,
                                             In_array cuv_dT, In_array huv, In_array cuv) {
    if (!has_dt(self))
        return all_huge(self);
    Site_values e(static_cast<std::size_t>(sites(self)), 0.0);
    for (std::int32_t v = 1; v <= sites(self); ++v) {
        const double *ht = column(huv_dT, v), *ct = column(cuv_dT, v);
        const double *h = column(huv, v), *c = column(cuv, v);
        double s = 0.0;
        // Same expression as gf_integrand; rho_v and the voxel volume are constant for a site and
        // are applied once after the sum.
        for (std::int64_t p = 0; p < points(self); ++p)
            s += ct[p] + 0.5 * (c[p] * ht[p] + h[p] * ct[p]);
        e[static_cast<std::size_t>(v - 1)] = s * rho(self, v) * self.grid->voxelVolume;
    }
    return e;
}

// Takes the product of the long-range tails of h and c out of the grid sum and puts back hc, its
// integral over all space, because a finite box would cut the slowly decaying product off.
Site_values rism3d_closure_asolvationenergygf(const Rism3d_closure& self, In_array huv_dT,
                                              In_array cuv_dT, In_array huv, In_array cuv) {
    if (!has_dt(self))
        return all_huge(self);
    if (!self.solute->hasCharge || self.potential->periodic) // no real-space tails in a cell
        return rism3d_closure_solvationenergygf(self, huv_dT, cuv_dT, huv, cuv);
    const auto n = static_cast<std::size_t>(sites(self));
    Site_values h2(n), hc(n), e(n, 0.0);
    rism3d_potential_c::rism3d_potential_int_h2_hc(*self.potential, h2, hc);
    const double* cl = self.potential->asympcr.data();
    // With an uncharged solvent h has no charge tail: the pointer stays null, the array is not
    // read and the product subtracted below is 0.
    const double* hl = self.solvent->charged ? self.potential->tcfLongRangeAsympR.data() : nullptr;
    for (std::int32_t v = 1; v <= sites(self); ++v) {
        const double *ht = column(huv_dT, v), *ct = column(cuv_dT, v);
        const double *h = column(huv, v), *c = column(cuv, v);
        const double q = self.solvent->qv(v), qs = self.solvent->qspv(v);
        // The tail product is subtracted whole. c h_T and h c_T each carry a factor 1/2 and each
        // is given the same tail product, so 1/2 + 1/2 = 1; the chemical potential has one such
        // product and uses 1/2.
        double s = 0.0;
        for (std::int64_t p = 0; p < points(self); ++p)
            s += ct[p] + 0.5 * (c[p] * ht[p] + h[p] * ct[p]) -
                 cl[p] * q * (hl != nullptr ? hl[p] * qs : 0.0);
        const auto iv = static_cast<std::size_t>(v - 1);
        // hc is an integral already and must stay outside the voxel volume; its weight 1 matches
        // the whole product taken out above.
        e[iv] = (s * self.grid->voxelVolume + hc[iv]) * rho(self, v);
    }
    return e;
}

// gf_integrand leaves the density out, so it is applied here and likewise in both maps.
double rism3d_closure_solvationenergygf_ijk(const Rism3d_closure& self, In_array huv_dT,
                                            In_array cuv_dT, In_array huv, In_array cuv,
                                            const Point& ijk, std::int32_t v) {
    return gf_integrand(huv_dT, cuv_dT, huv, cuv, flat(self, ijk), v) * rho(self, v);
}

Site_map rism3d_closure_solvationenergygf_site_map(const Rism3d_closure& self, In_array huv_dT,
                                                   In_array cuv_dT, In_array huv, In_array cuv) {
    return site_map(self, [&](std::int64_t p, std::int32_t v) {
        return gf_integrand(huv_dT, cuv_dT, huv, cuv, p, v) * rho(self, v);
    });
}

Total_map rism3d_closure_solvationenergygf_tot_map(const Rism3d_closure& self, In_array huv_dT,
                                                   In_array cuv_dT, In_array huv, In_array cuv) {
    return total_map(self, [&](std::int64_t p) {
        double s = 0.0;
        for (std::int32_t v = 1; v <= sites(self); ++v)
            s += gf_integrand(huv_dT, cuv_dT, huv, cuv, p, v) * rho(self, v);
        return s;
    });
}

double rism3d_closure_solvationenergyuc(const Rism3d_closure& self, In_array huv_dT,
                                        In_array cuv_dT, In_array huv, In_array cuv,
                                        std::span<const double> uccoeff) {
    // The volume term needs the derivative of the compressibility. Leaving here keeps huge out of
    // the arithmetic, after which a caller could no longer recognise it by comparison.
    if (self.solvent->compressibility_dT == huge)
        return huge;
    return uc_energy(self, own(self, huv_dT, cuv_dT, huv, cuv, false), cuv_dT, cuv, uccoeff);
}

// The tail correction enters through the closure's own energies; the volume terms are those of the
// plain form.
double rism3d_closure_asolvationenergyuc(const Rism3d_closure& self, In_array huv_dT,
                                         In_array cuv_dT, In_array huv, In_array cuv,
                                         std::span<const double> uccoeff) {
    if (self.solvent->compressibility_dT == huge)
        return huge;
    return uc_energy(self, own(self, huv_dT, cuv_dT, huv, cuv, true), cuv_dT, cuv, uccoeff);
}

// The first three entries of uccoeff are read, so the span must hold at least that many.
double rism3d_closure_solvationenergyuc_ijk(const Rism3d_closure& self, In_array huv_dT,
                                            In_array cuv_dT, In_array huv, In_array cuv,
                                            std::span<const double> uccoeff, const Point& ijk) {
    return uc_density(self, huv_dT, cuv_dT, huv, cuv, uccoeff, flat(self, ijk));
}

Total_map rism3d_closure_solvationenergyuc_tot_map(const Rism3d_closure& self, In_array huv_dT,
                                                   In_array cuv_dT, In_array huv, In_array cuv,
                                                   std::span<const double> uccoeff) {
    return total_map(self, [&](std::int64_t p) {
        return uc_density(self, huv_dT, cuv_dT, huv, cuv, uccoeff, p);
    });
}

double rism3d_closure_solvationenergypcplus(const Rism3d_closure& self, In_array huv_dT,
                                            In_array cuv_dT, In_array huv, In_array cuv) {
    if (self.solvent->compressibility_dT == huge)
        return huge;
    return pcplus_energy(self, own(self, huv_dT, cuv_dT, huv, cuv, false), cuv_dT, cuv);
}

// As in the plain form, huge is the answer without a compressibility derivative; otherwise the
// per-site energies alone change with the tail correction.
double rism3d_closure_asolvationenergypcplus(const Rism3d_closure& self, In_array huv_dT,
                                             In_array cuv_dT, In_array huv, In_array cuv) {
    if (self.solvent->compressibility_dT == huge)
        return huge;
    return pcplus_energy(self, own(self, huv_dT, cuv_dT, huv, cuv, true), cuv_dT, cuv);
}

double rism3d_closure_solvationenergypcplus_ijk(const Rism3d_closure& self, In_array huv_dT,
                                                In_array cuv_dT, In_array huv, In_array cuv,
                                                const Point& ijk) {
    return pcplus_density(self, huv_dT, cuv_dT, huv, cuv, flat(self, ijk));
}

// The map holds densities, so a comparison with the PC+ total needs the sum over the ranks times
// the voxel volume.
Total_map rism3d_closure_solvationenergypcplus_tot_map(const Rism3d_closure& self, In_array huv_dT,
                                                       In_array cuv_dT, In_array huv,
                                                       In_array cuv) {
    return total_map(
        self, [&](std::int64_t p) { return pcplus_density(self, huv_dT, cuv_dT, huv, cuv, p); });
}

} // namespace kestro::rism3d_closure_c

// What the closure object computes from a converged solution besides g: the solvation force
// (rism3d_closure_force.cpp), the excess chemical potential in the closure's own, the
// Gaussian-fluctuation, UC and PC+ forms with their long-range corrections, the DCF and
// Kirkwood-Buff integrals, excess particle numbers, the partial molar volume and the
// solute-solvent potential energy, per site, in total, per point and as maps (densities whose
// grid sum times the voxel volume is the plain total). Energies in kT, volumes in Å³.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "rism/rism3d_closure.h"

namespace kestro::rism3d_closure_c {

using Point = std::array<std::int32_t, 3>; // 1-based (x, y, z)
using Site_values = std::vector<double>;
using Total_map = safemem::Tracked3<double>; // (x, y, z)
using Site_map = safemem::Tracked4<double>;  // (x, y, z, site)

// ff(3, atom) in kT/Å; a blank periodicPotential selects the free box.
void rism3d_closure_force(const Rism3d_closure& self, std::span<double> ff, In_array guv,
                          std::string_view periodicPotential);
// d mu / d rc (kT/Å) of a free box whose pairs share the one cut-off rc, at the converged
// distribution (mu is stationary in it).
double rism3d_closure_ljcutoff_derivative(const Rism3d_closure& self, In_array guv);
// Central differences (h = 1e-4 Å) of the potential energy at fixed g against ff, on standard
// output; every coordinate is restored and the potential recomputed for it.
void rism3d_checkforcenumderiv(Rism3d_closure& self, std::span<const double> ff, In_array guv,
                               double ljTolerance);

// Excess chemical potential.
Site_values rism3d_closure_excesschemicalpotential(const Rism3d_closure& self, In_array huv,
                                                   In_array cuv);
Site_values rism3d_closure_aexcesschemicalpotential(const Rism3d_closure& self, In_array huv,
                                                    In_array cuv);
Site_values rism3d_closure_excesschemicalpotential_ijk(const Rism3d_closure& self, In_array huv,
                                                       In_array cuv, const Point& ijk);
Site_map rism3d_closure_excesschemicalpotential_site_map(const Rism3d_closure& self, In_array huv,
                                                         In_array cuv);
// Per site, the Lennard-Jones correction beyond the cut-offs that the excess chemical potential
// holds and its maps, whose points lie inside the box, do not (0 without cut-offs).
Site_values rism3d_closure_excesschemicalpotential_ljcorrection(const Rism3d_closure& self);
Total_map rism3d_closure_excesschemicalpotential_tot_map(const Rism3d_closure& self, In_array huv,
                                                         In_array cuv);
Site_values rism3d_closure_excesschemicalpotentialgf(const Rism3d_closure& self, In_array huv,
                                                     In_array cuv);
Site_values rism3d_closure_aexcesschemicalpotentialgf(const Rism3d_closure& self, In_array huv,
                                                      In_array cuv);
double rism3d_closure_excesschemicalpotentialgf_ijk(const Rism3d_closure& self, In_array huv,
                                                    In_array cuv, const Point& ijk, std::int32_t v);
Site_map rism3d_closure_excesschemicalpotentialgf_site_map(const Rism3d_closure& self, In_array huv,
                                                           In_array cuv);
Total_map rism3d_closure_excesschemicalpotentialgf_tot_map(const Rism3d_closure& self, In_array huv,
                                                           In_array cuv);
// uccoeff: the four prepared coefficients (PMV, constant, and their slopes in T).
double rism3d_closure_excesschemicalpotentialuc(const Rism3d_closure& self, In_array huv,
                                                In_array cuv, std::span<const double> uccoeff);
double rism3d_closure_aexcesschemicalpotentialuc(const Rism3d_closure& self, In_array huv,
                                                 In_array cuv, std::span<const double> uccoeff);
double rism3d_closure_excesschemicalpotentialuc_ijk(const Rism3d_closure& self, In_array huv,
                                                    In_array cuv, std::span<const double> uccoeff,
                                                    const Point& ijk);
Total_map rism3d_closure_excesschemicalpotentialuc_tot_map(const Rism3d_closure& self, In_array huv,
                                                           In_array cuv,
                                                           std::span<const double> uccoeff);
double rism3d_closure_excesschemicalpotentialpcplus(const Rism3d_closure& self, In_array huv,
                                                    In_array cuv);
double rism3d_closure_aexcesschemicalpotentialpcplus(const Rism3d_closure& self, In_array huv,
                                                     In_array cuv);
double rism3d_closure_excesschemicalpotentialpcplus_ijk(const Rism3d_closure& self, In_array huv,
                                                        In_array cuv, const Point& ijk);
Total_map rism3d_closure_excesschemicalpotentialpcplus_tot_map(const Rism3d_closure& self,
                                                               In_array huv, In_array cuv);
// Per site: sum over atoms and atoms of the k-space integral of the screened charge times the
// Lennard-Jones potential beyond the cut-off (called by nothing in the solver).
Site_values ljcorrection_int_ionic(const Rism3d_closure& self);

// Solvation energy, the energy part of the excess chemical potential, from the T d/dT arrays
// (rism3d_closure_solvene.cpp). The per-site forms give HUGE for every site when the solvent
// has no temperature derivatives, the UC and PC+ totals HUGE when it has no compressibility
// derivative; the per-point forms and maps never check.
Site_values rism3d_closure_solvationenergy(const Rism3d_closure& self, In_array huv_dT,
                                           In_array cuv_dT, In_array huv, In_array cuv);
Site_values rism3d_closure_asolvationenergy(const Rism3d_closure& self, In_array huv_dT,
                                            In_array cuv_dT, In_array huv, In_array cuv);
Site_values rism3d_closure_solvationenergy_ijk(const Rism3d_closure& self, In_array huv_dT,
                                               In_array cuv_dT, In_array huv, In_array cuv,
                                               const Point& ijk);
Site_map rism3d_closure_solvationenergy_site_map(const Rism3d_closure& self, In_array huv_dT,
                                                 In_array cuv_dT, In_array huv, In_array cuv);
Total_map rism3d_closure_solvationenergy_tot_map(const Rism3d_closure& self, In_array huv_dT,
                                                 In_array cuv_dT, In_array huv, In_array cuv);
Site_values rism3d_closure_solvationenergygf(const Rism3d_closure& self, In_array huv_dT,
                                             In_array cuv_dT, In_array huv, In_array cuv);
Site_values rism3d_closure_asolvationenergygf(const Rism3d_closure& self, In_array huv_dT,
                                              In_array cuv_dT, In_array huv, In_array cuv);
double rism3d_closure_solvationenergygf_ijk(const Rism3d_closure& self, In_array huv_dT,
                                            In_array cuv_dT, In_array huv, In_array cuv,
                                            const Point& ijk, std::int32_t v);
Site_map rism3d_closure_solvationenergygf_site_map(const Rism3d_closure& self, In_array huv_dT,
                                                   In_array cuv_dT, In_array huv, In_array cuv);
Total_map rism3d_closure_solvationenergygf_tot_map(const Rism3d_closure& self, In_array huv_dT,
                                                   In_array cuv_dT, In_array huv, In_array cuv);
// uccoeff: the prepared coefficients; the first three enter.
double rism3d_closure_solvationenergyuc(const Rism3d_closure& self, In_array huv_dT,
                                        In_array cuv_dT, In_array huv, In_array cuv,
                                        std::span<const double> uccoeff);
double rism3d_closure_asolvationenergyuc(const Rism3d_closure& self, In_array huv_dT,
                                         In_array cuv_dT, In_array huv, In_array cuv,
                                         std::span<const double> uccoeff);
double rism3d_closure_solvationenergyuc_ijk(const Rism3d_closure& self, In_array huv_dT,
                                            In_array cuv_dT, In_array huv, In_array cuv,
                                            std::span<const double> uccoeff, const Point& ijk);
Total_map rism3d_closure_solvationenergyuc_tot_map(const Rism3d_closure& self, In_array huv_dT,
                                                   In_array cuv_dT, In_array huv, In_array cuv,
                                                   std::span<const double> uccoeff);
double rism3d_closure_solvationenergypcplus(const Rism3d_closure& self, In_array huv_dT,
                                            In_array cuv_dT, In_array huv, In_array cuv);
double rism3d_closure_asolvationenergypcplus(const Rism3d_closure& self, In_array huv_dT,
                                             In_array cuv_dT, In_array huv, In_array cuv);
double rism3d_closure_solvationenergypcplus_ijk(const Rism3d_closure& self, In_array huv_dT,
                                                In_array cuv_dT, In_array huv, In_array cuv,
                                                const Point& ijk);
Total_map rism3d_closure_solvationenergypcplus_tot_map(const Rism3d_closure& self, In_array huv_dT,
                                                       In_array cuv_dT, In_array huv, In_array cuv);

// DCF and Kirkwood-Buff integrals, excess particles, partial molar volume.
Site_values rism3d_closure_dcfintegral(const Rism3d_closure& self, In_array cuv);
Site_values rism3d_closure_dcfintegral_dt(const Rism3d_closure& self, In_array cuv_dT);
Site_values rism3d_closure_kirkwoodbuff(const Rism3d_closure& self, In_array guv);
Site_values rism3d_closure_akirkwoodbuff(const Rism3d_closure& self, In_array guv);
Site_values rism3d_closure_kirkwoodbuff_dt(const Rism3d_closure& self, In_array guv_dT);
Site_values rism3d_closure_akirkwoodbuff_dt(const Rism3d_closure& self, In_array guv_dT);
Site_values rism3d_closure_excessparticles(const Rism3d_closure& self, In_array guv);
Site_values rism3d_closure_aexcessparticles(const Rism3d_closure& self, In_array guv);
Site_values rism3d_closure_excessparticles_dt(const Rism3d_closure& self, In_array guv_dT);
Site_values rism3d_closure_aexcessparticles_dt(const Rism3d_closure& self, In_array guv_dT);
double rism3d_closure_partialmolarvolume(const Rism3d_closure& self, In_array cuv);
// HUGE when the solvent has no temperature-derivative compressibility.
double rism3d_closure_partialmolarvolume_dt(const Rism3d_closure& self, In_array cuv_dT,
                                            In_array cuv);
double rism3d_closure_partialmolarvolume_ijk(const Rism3d_closure& self, In_array cuv,
                                             const Point& ijk);
double rism3d_closure_partialmolarvolume_dt_ijk(const Rism3d_closure& self, In_array cuv_dT,
                                                In_array cuv, const Point& ijk);
Total_map rism3d_closure_partialmolarvolume_tot_map(const Rism3d_closure& self, In_array cuv);
Total_map rism3d_closure_partialmolarvolume_dt_tot_map(const Rism3d_closure& self, In_array cuv_dT,
                                                       In_array cuv);

// Solute-solvent potential energy rho_v dV sum g u.
Site_values rism3d_closure_solvpotene(const Rism3d_closure& self, In_array guv);
double rism3d_closure_solvpotene_ijk(const Rism3d_closure& self, In_array guv, const Point& ijk,
                                     std::int32_t v);
Site_map rism3d_closure_solvpotene_site_map(const Rism3d_closure& self, In_array guv);
Total_map rism3d_closure_solvpotene_tot_map(const Rism3d_closure& self, In_array guv);

} // namespace kestro::rism3d_closure_c

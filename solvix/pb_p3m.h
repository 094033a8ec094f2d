// Particle-particle particle-mesh energy and forces of a solved PB grid: the mesh potential of
// each atom's near charges (its own corner charges, its excluded and near partners, the boundary
// polarisation charges its density reaches) is taken out of the solved potential, the remainder
// is fitted at the atom, and the near field is added back pair by pair. Module arrays are kept
// between calls; p3m_free releases them.
#pragma once

#include <cstdint>
#include <span>

#include "solvix/bounded_array.h"
#include "solvix/pb_coulomb.h"
#include "solvix/pb_grid_maps.h"

namespace kestro::pb_p3m {

using poisson_boltzmann::Bounded_array;

// Charges in use; the charges (e, atoms times the set-up factor) and their positions (A); per
// atom the 3x3x3 mesh potential of its near charges about its cell node, the boundary-force work
// array, its cell's corner nodes and its list count.
inline std::int32_t ncrg = 0;
inline Bounded_array<double, 1> grdcrg;
inline Bounded_array<double, 2> grdcrd;
inline Bounded_array<double, 4> aphi;
inline Bounded_array<double, 2> du;
inline Bounded_array<std::int32_t, 3> tmpind;
inline Bounded_array<std::int32_t, 1> ndenatm;

// Atoms: positions (A, 3 per atom), PB charges (e), lower cell corners (1-based grid indices,
// 3 per atom) and corner charges (8 per atom, x fastest).
struct P3m_atoms {
    std::int32_t natom = 0;
    std::span<const double> acrd, acrg;
    std::span<const std::int32_t> icrd;
    std::span<const double> gcrg;
};
// The solved finest grid: the solute and solvent permittivities (PB unit), potential, the
// charges' own potential, the charge grid (interior grid) and the edge permittivities.
struct P3m_grid {
    poisson_boltzmann::Grid_dims g;
    double h = 1, epsin = 0, epsout = 0;
    std::span<const double> phi, cphi, chgrd, epsx, epsy, epsz;
};

// p3mopt 1: the boundary polarisation charges and every atom's 8 corner charges (times factor)
// with their near lists; p3mopt 2: boundary charges at their projections and the atoms as point
// charges (times factor) with their near-pair lists. iepsav gets the corner nodes behind nbnd.
void p3m_init(std::int32_t p3mopt, std::int32_t nbnd, const P3m_atoms& at, const P3m_grid& grid,
              std::span<std::int32_t> iepsav, const poisson_boltzmann::Pb_pairs& pairs,
              double factor);
// aphi from the charges of the charge set-up.
void p3m_fdpotential(std::int32_t nbnd, const P3m_atoms& at, std::span<const std::int32_t> iepsav,
                     double h, double eps0);
// Half the sum of charge times the fitted near-field-free potential, and the fitted field taken
// off the forces (set, not added); grid units as the solve leaves them.
void p3m_qefrc(const P3m_atoms& at, const P3m_grid& grid, double& energy, std::span<double> force);
// The dielectric-boundary forces of the boundary charges (after the atom set-up), added: the
// charge's pull along the normal field and the pressure of the tangential field on the surface
// each point stands for, taken by each near atom along its own density gradient.
void p3m_dbfrc(std::int32_t nbnd, const P3m_atoms& at, const P3m_grid& grid, double dprob,
               std::span<const double> radip3, std::span<const std::int32_t> iepsav, double eps0,
               std::span<double> force);
// The exact Coulomb terms of the near lists (kcal/mol, kcal/(mol A)), added.
void p3m_direct(std::int32_t nbnd, const P3m_atoms& at, double& energy, std::span<double> force);
// Lennard-Jones energy (set) and forces (added) over sections 2 to 4 of the pair list.
void p3m_vdw(std::int32_t natom, const poisson_boltzmann::Pb_pairs& pairs,
             std::span<const double> cn1pb, std::span<const double> cn2pb,
             std::span<const double> acrd, std::span<double> force, double& evdw);

void p3m_free();

} // namespace kestro::pb_p3m

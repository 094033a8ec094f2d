// The energy and force assembly after the finest level of a pass: the energy road chosen by
// eneopt, the charge-potential routine by intopt, the boundary-force routine by frcopt, the grid
// Coulomb corrections and the unit conversion to kcal/mol and kcal/(mol A).
#pragma once

#include <cstdint>
#include <span>

#include "solvix/pb_coulomb.h"
#include "solvix/pb_dbfrc.h"

namespace kestro::poisson_boltzmann {

struct Fd_energy_input {
    bool verbose = false, print = false;
    std::int32_t eneopt = 2, intopt = 1, frcopt = 2, bcopt = 6, npbopt = 0, idecomp = 0;
    std::int32_t nsolute = 0; // atoms before the cap ions or waters
    std::int32_t rf_last = 0; // last atom of the charge-view sums (0: every atom)
    std::int32_t isurfchg = 0, prt_srfcrg = 0, scalerf = 0;
    double totcrg = 0;              // the solute's net charge (e)
    double e_ion = 0, e_osm = 0;    // the solver's ionic and osmotic energies (nonlinear road)
    std::span<const double> ioncrg; // mobile-ion charges of the nonlinear solve
    Db_grid grid;                   // finest level; grid.zv is rebuilt from insas
    std::span<const std::int32_t> insas;
    std::span<double> zv;
    Grid_atoms gatoms;            // corner charges
    std::span<const double> gcrd; // atom positions in grid units
    Pb_pairs pairs;
    Pb_atoms atoms;
    Surface_owners owners;
    Boundary_edges edges;
    Pb_decpair_fn decpair = nullptr;
    std::int32_t ndecres = 0, m = 1; // residue decomposition, as for pb_lpbene
    std::span<const std::int32_t> irespw, residue_pointer;
    // P3M road: the boundary list with room for 8 natom more points, the pair list's
    // Lennard-Jones coefficients, the density radii (A); evdw receives the van der Waals energy.
    std::span<std::int32_t> p3m_iepsav;
    std::span<const double> cn1pb, cn2pb, radip3;
    double* evdw = nullptr;
};

// eel (kcal/mol) and force (kcal/(mol A)) of one pass; force is replaced on roads 1 and 2 as
// the options say. Unsupported combinations stop the run with their message.
void pb_fdene(const Fd_energy_input& in, double& eel, std::span<double> force);

// Charge-potential energy from the one-sided fit of phi at each atom (grid unit), the fitted
// field taken off the forces.
void pb_qefrc2(const Grid_dims& g, double h, const Pb_atoms& at, std::span<const double> gcrd,
               std::span<const double> zv, std::span<const double> phi, double& energy,
               std::span<double> force);

// Boundary forces from the field along each crossing edge (grid unit), added to force.
void pb_dbfrc_fld(bool verbose, bool print, const Db_grid& grid, const Boundary_edges& edges,
                  const Surface_owners& s, std::int32_t natom, std::span<double> force);

// Reaction-field energy (kcal/mol) of the induced boundary charges with the first nsolute
// atoms, without forces.
struct Lpbene_input {
    bool print = false;
    std::int32_t nsolute = 0, idecomp = 0, prt_srfcrg = 0, scalerf = 0;
    double totcrg = 0;
    Pb_decpair_fn decpair = nullptr;
    // Residue decomposition (idecomp above 2): the residues irespw(1..ndecres), their first
    // atoms from residue_pointer, and the pass m whose residue carries the charge.
    std::int32_t ndecres = 0, m = 1;
    std::span<const std::int32_t> irespw, residue_pointer;
};
double pb_lpbene(const Lpbene_input& in, const Db_grid& grid, const Pb_atoms& at,
                 const Surface_owners& s);

} // namespace kestro::poisson_boltzmann

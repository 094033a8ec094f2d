// Dielectric-boundary forces from the solved grid: the induced charge of every boundary node,
// its Coulomb interaction with the atoms, and the force the polarised solvent exerts on the
// surface, handed to the atoms that define each surface point.
#pragma once

#include <cstdint>
#include <span>

#include "solvix/pb_grid_maps.h"

namespace kestro::poisson_boltzmann {

// Induced charge (e) of each of the nbnd boundary nodes (iepsav, 4 per node: i, j, k, owner)
// from the total potential phi + cphi and the grid charges; total = their sum. epsin carries
// the permittivity unit eps0.
void get_charge_pol(std::int32_t nbnd, std::span<const std::int32_t> iepsav, const Grid_dims& g,
                    double h, double epsin, std::span<const double> phi,
                    std::span<const double> cphi, std::span<const double> chgrd,
                    std::span<double> pol, double& total);

// Atoms with their PB charges (e) and positions (A); with `ligand` only live atoms count.
struct Pb_atoms {
    std::int32_t natom = 0;
    std::span<const double> acrd, acrg;
    std::span<const std::int32_t> liveflag;
    bool ligand = false;
    bool counts(std::int32_t a) const {
        return !ligand || liveflag[static_cast<std::size_t>(a)] != 0;
    }
};

// A point charge q (charge units times 18.2223) at p with every atom: energy += q sum
// 18.2223 q_i / r_i (kcal/mol), the atoms' qE forces, and the atoms' field at p.
void get_coulomb(const Pb_atoms& at, double q, const double p[3], std::span<double> qe_force,
                 double& energy, double field[3]);

// What defines each surface point: atom spheres (owner > 0) and probe positions of the
// reentrant surface (owner -p, arc dots first, then one per reentrant triangle with triopt 1).
struct Surface_owners {
    std::span<const double> acrd, radi, arccrd; // 3 per atom, per atom, 3 per reentrant point
    std::span<const std::int32_t> dotarc, arcatm, triatm; // arc of each dot, 2 per arc, 3 per tri
    std::int32_t narcdot = 0, ntri = 0, triopt = 0;
    double dprob = 0;
};

// Hands the force f at a surface point of `owner` to its atoms: whole to a contact atom, split
// over the two atoms of an arc or the three of a reentrant triangle. `centre` is the owner's
// atom or probe centre.
void dbfrc(std::int32_t owner, const double centre[3], const double f[3], const Surface_owners& s,
           std::span<double> contact, std::span<double> reentrant);

// The grid of the finest level with its maps, as the force routines read them.
struct Db_grid {
    Grid_dims g;
    double h = 1, gox = 0, goy = 0, goz = 0, epsin = 0, epsout = 0;
    std::span<const double> phi, cphi, chgrd, epsx, epsy, epsz, zv;
    std::int32_t nbnd = 0;
    std::span<const std::int32_t> iepsav;
};

struct Db_switches {
    bool verbose = false, print = false;
    std::int32_t isurfchg = 0;
};

// Reaction-field energy (kcal/mol) of the induced boundary charges with the atoms, and their
// boundary and qE forces added to force (kcal/(mol A)). Writes force.dat on unit 103 and the
// report when verbose and print are both set, srfchg.pos on unit 131 with isurfchg > 0.
void pb_dbfrc_crg(const Db_switches& sw, const Db_grid& grid, const Pb_atoms& at,
                  const Surface_owners& s, double& energy, std::span<double> force);

// The same with the field of a linear fit at every surface point; force.dat keeps its unit open
// and gets the qE and boundary blocks of every call.
void pb_dbfrc_crg2(const Db_switches& sw, const Db_grid& grid, const Pb_atoms& at,
                   const Surface_owners& s, double& energy, std::span<double> force);

// Boundary edges along x, y and z: 4 per edge (i, j, k of the lower node, owner) and the
// crossing as a fraction of h.
struct Boundary_edges {
    std::int32_t n[3] = {0, 0, 0};
    std::span<const std::int32_t> iepsav[3];
    std::span<const double> fedge[3];
};

// The boundary force from the displacement field at every edge crossing, on the surface element
// of the edge. Each boundary node's induced charge is shared by the crossing edges that end at
// the node, in proportion to their surface elements, and sits at their crossing points, for the
// reaction-field energy (kcal/mol) and the qE forces. Forces in kcal/(mol A) are added;
// force.dat keeps its unit open and gets the boundary block of every call.
void pb_dbfrc_fld2(const Db_switches& sw, const Db_grid& grid, const Boundary_edges& edges,
                   const Pb_atoms& at, const Surface_owners& s, double& energy,
                   std::span<double> force);

} // namespace kestro::poisson_boltzmann

// The charge grid and the ion-accessibility map of one focusing level (layout in pb_grid_maps.h).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "solvix/pb_grid_maps.h"

namespace kestro::poisson_boltzmann {

// Adds each atom's eight corner charges gcrg (8 per atom) to chgrd at the corners of its cell
// icrd (3 per atom, the lower corner); in ligand mode on the finest level only the real atoms.
// A cell not wholly inside the interior grid ends the run through mexit(6, 1).
void pb_crggrd(std::int32_t natom, std::int32_t first, std::int32_t last, std::int32_t xm,
               std::int32_t ym, std::int32_t zm, std::span<const std::int32_t> icrd,
               std::span<const double> gcrg, std::span<double> chgrd);

// saltgrd = 1 where an ion can reach (no atom sphere of radius radi + iprob, no membrane slab
// widened by iprob), 0 elsewhere; insas and atmsas (extended grid) are left as work maps.
struct Ion_map_input {
    std::int32_t cap_mode = 0, natom = 0, membraneopt = 0;
    double mzmin = 0, mzmax = 0; // membrane slab, grid units
    double iprob = 0, h = 0;
    std::int32_t xm = 0, ym = 0, zm = 0;
    std::span<const std::int32_t> outflag;
    std::span<const double> gcrd; // 3 per atom, grid units
    std::span<const double> radi; // A
};
void pb_ionmap(const Ion_map_input& in, std::span<std::int32_t> atmsas,
               std::span<std::int32_t> insas, std::span<double> saltgrd);

} // namespace kestro::poisson_boltzmann

namespace kestro::poisson_boltzmann {

// Boundary grid points of the current level and their owners into iepsav (4 per point); returns
// nbnd. Solute flags 0, 1, 2 next to solvent flags -1, -2 (or the reverse) mark a point.
struct Level_grid {
    std::int32_t xm = 0, ym = 0, zm = 0;
    double h = 0, gox = 0, goy = 0, goz = 0;
};
std::int32_t epsbnd(bool verbose, std::int32_t cap_mode, std::int32_t sasopt, std::int32_t level,
                    std::int32_t nfocus, const Level_grid& g, double dprob,
                    std::span<const std::int32_t> atmsas, std::span<const std::int32_t> insas,
                    std::span<std::int32_t> iepsav);

// Signed grid-unit distances to the surface in a band of two points about each boundary point,
// for the points of lvlset (extended grid) still at +-9999. rad: the radii (A) that built the
// flags; gcrd: atom positions in grid units.
void assignlvlset(const Level_grid& g, std::int32_t nbnd, double dprob, std::span<const double> rad,
                  std::span<const double> gcrd, std::span<const std::int32_t> iepsav,
                  std::span<const std::int32_t> atmsas, std::span<const std::int32_t> insas,
                  std::span<double> lvlset);

// The molecular surface area (A^2) from the boundary edges (calc_sa1) or from the boundary points
// and the permittivity jump (calc_sa2); each writes " Total molecular surface" and returns it.
struct Edge_lists {
    std::int32_t nbndx = 0, nbndy = 0, nbndz = 0;
    std::span<const std::int32_t> iepsavx, iepsavy, iepsavz; // 4 per edge
};
double calc_sa1(std::span<const double> acrd, const Level_grid& g, const Edge_lists& e,
                std::int32_t sasopt);
double calc_sa2(std::span<const double> acrd, const Level_grid& g, std::int32_t nbnd,
                std::span<const std::int32_t> iepsav, std::int32_t smoothopt, double epsin,
                double epsout, std::span<const double> epsx, std::span<const double> epsy,
                std::span<const double> epsz);

} // namespace kestro::poisson_boltzmann

namespace kestro::poisson_boltzmann {

// The level and atoms that the sphere builders mark: the grid, the focusing level (level ==
// nfocus the finest), atom positions in A and in grid units (3 per atom), the radii radi (A) and
// the partition flags, which hide atoms flagged 1 when cap_mode is 5.
struct Surface_level {
    Level_grid g;
    std::int32_t level = 1, nfocus = 1, cap_mode = 0, natom = 0;
    std::span<const double> acrd, gcrd, radi;
    std::span<const std::int32_t> outflag;
    Grid_dims dims() const { return {g.xm, g.ym, g.zm}; }
    bool hidden(std::int32_t a) const { return cap_mode == 5 && outflag[a - 1] == 1; }
};

// The node maps of the extended grid that the surface builders write.
struct Node_maps {
    std::span<std::int32_t> insas, atmsas;
    std::span<double> zv;
};

// Where reentrant probe spheres cut the +x, +y and +z edge of every node (extended grid, axis 0
// x): the inside fraction of the edge up to the nearest cut (1 while none) and the dot number of
// that probe (0 none).
struct Edge_records {
    std::array<std::vector<std::int32_t>, 3> atm;
    std::array<std::vector<double>, 3> frac;
    void reset(std::int64_t nodes) {
        for (int a = 0; a < 3; ++a) {
            atm[a].assign(static_cast<std::size_t>(nodes), 0);
            frac[a].assign(static_cast<std::size_t>(nodes), 1.0);
        }
    }
};

// Refuses a level whose sizes do not fit its atoms and maps (routine names the caller).
void check_surface_level(std::string_view routine, const Surface_level& s, const Node_maps& m);

// Marks with flag the nodes within R (grid units) of (x, y, z) for atom iatm, keeping per node the
// atom whose van der Waals surface is nearest (zv: that distance, 0 inside).
void exsasph(const Surface_level& s, std::int32_t flag, std::int32_t iatm, double R, double x,
             double y, double z, const Node_maps& m);
// Marks with 2 and owner iatm the nodes within R of (x, y, z); on the finest level a node already
// marked goes to iatm when its projection onto its owner's sphere lies inside this one.
void exvwsph(const Surface_level& s, std::int32_t iatm, double R, double x, double y, double z,
             const Node_maps& m);
// Nodes of flag 1 and 2 in an arc's double cone of their owner become 1; others 2 stay, 1 become
// -2.
void contact(const Surface_level& s, const Node_maps& m);
// The solvent-excluded surface of probe radius prob (A) from the accessible arcs and dots built
// with the same probe; records reentrant edge cuts when use_edgerec is 1.
void setup_ses(const Surface_level& s, std::int32_t use_edgerec, double prob, const Node_maps& m,
               Edge_records& e);

} // namespace kestro::poisson_boltzmann

namespace kestro::poisson_boltzmann {

// What the edge permittivities of one level are built from. Permittivities are in the PB unit
// (relative value times eps0); the membrane bounds and centre are grid units along z, mthick A.
// memmap is read only on the membrane road, lvlset only for ipb 2, the edge records only for
// reentrant crossings.
struct Epsmap_input {
    std::int32_t ipb = 1, sasopt = 0, smoothopt = 1, membraneopt = 0, use_edgerec = 1;
    Level_grid g;
    std::int32_t level = 1, nfocus = 1;
    double mzmin = 0, mzmax = 0, mzctr = 0, mthick = 0, dprob = 0;
    double epsin = 0, epsout = 0, epsmem = 0, epslow = 0, epshigh = 0;
    std::span<const double> acrd, gcrd, radi, radip3;
    std::span<const std::int32_t> insas, atmsas, memmap;
    std::span<const double> lvlset;
    const Edge_records* records = nullptr;
};
// The edge permittivities (epsx, epsy, epsz; layout in pb_grid_maps.h) and the boundary-edge lists
// of each axis (0 x): 4 entries per edge in iepsav (lower node i, j, k and the owner), the crossing
// as a fraction of h from the lower node in fedge, and the count.
struct Edge_maps {
    std::span<double> epsx, epsy, epsz;
    std::array<std::span<std::int32_t>, 3> iepsav;
    std::array<std::span<double>, 3> fedge;
    std::array<std::int32_t, 3> nbnd{};
};
void epsmap(const Epsmap_input& in, Edge_maps& out);

// The membrane permittivity of grid layer k: the depth profiles of membraneopt 2 and 3, epsmem
// for any other option.
double membrane_layer_eps(std::int32_t membraneopt, std::int64_t k, double mzctr, double h,
                          double mthick, double epsmem);

// The crossing in [x1, x2] of the quadratic through (x1, f1), (x2, f2), (x3, f3); a straight
// line or a quadratic without a real crossing gives its unclamped stationary or linear root.
double root(double x1, double x2, double x3, double f1, double f2, double f3);

} // namespace kestro::poisson_boltzmann

namespace kestro::poisson_boltzmann {

// The options, level and atoms of one dielectric build (one focusing level of one charge pass).
// Permittivities in the PB unit; the membrane slab and centre in grid units along z.
struct Exmol_input {
    bool verbose = false;
    std::int32_t cap_mode = 0, npass = 1, ipb = 1, inp = 0, savbcopt = 0, saopt = 1, sasopt = 0;
    std::int32_t natom = 0, smoothopt = 1, membraneopt = 0;
    double epsin = 0, epsout = 0, epsmem = 0;
    double mzmin = 0, mzmax = 0, mzctr = 0;
    Level_grid g;
    std::int32_t level = 1, nfocus = 1;
    std::span<const std::int32_t> outflag;
    std::span<const double> gcrd, acrd; // 3 per atom, grid units and A
};
// The maps a build writes (layout in pb_grid_maps.h) and the counts it sets.
struct Exmol_maps {
    std::span<std::int32_t> atmsas, insas;
    std::span<double> lvlset, mlvlset, zv, epsx, epsy, epsz;
    std::span<std::int32_t> iepsav, iepsavx, iepsavy, iepsavz;
    std::span<double> fedgex, fedgey, fedgez;
    std::int32_t nbnd = 0, nbndx = 0, nbndy = 0, nbndz = 0;
};
// Spans of the module's grid maps (pb_arrays.h).
Exmol_maps module_exmol_maps();

// The dielectric model of one level: region flags and owners, boundary points, the level-set band,
// edge permittivities with their boundary-edge lists and, on the finest level, the surface area.
// Reads the PB, surface and pair-list module data it does not take as arguments.
void pb_exmol(const Exmol_input& in, Exmol_maps& m);

// Refuses a method and surface pairing that the interface geometry of the finest level cannot
// serve (run before that geometry is built).
void check_interface_options(std::int32_t ipb, std::int32_t sasopt);

} // namespace kestro::poisson_boltzmann

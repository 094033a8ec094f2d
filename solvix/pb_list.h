// Geometry of one PB call: the atom partitions, the atom pair list and the focusing grids.
#pragma once

#include <cstdint>
#include <span>

namespace kestro::poisson_boltzmann {

// Solvent residues of the topology: waters first_water..last_water (three atoms each, the first
// tested), ions first_ion..last_ion (one atom each; first_ion 0 when there are none) directly
// before them.
struct Solvent_residues {
    std::int32_t first_water = 0, last_water = 0, first_ion = 0, last_ion = 0;
};

// The partitions leave their counts in inatm (pb_arrays.h) and outwat, oution
// (kestro/core/pb_partition.h).

// Marks outflag = 1 for the waters (and with cap_mode 2 the ions) whose first atom lies farther
// than radius - buffer from the centre; x holds 3 coordinates per atom.
void pb_atmpart(bool verbose, bool print, std::int32_t natom, const Solvent_residues& solvent,
                std::span<const std::int32_t> residue_pointer, std::span<std::int32_t> outflag,
                const double centre[3], double radius, double buffer, std::span<const double> x,
                std::int32_t cap_mode);

// The same for a shell: a water or ion is inside when it lies closer than cutcap to some solute
// atom.
void pb_atmpart2(bool verbose, bool print, std::int32_t natom, const Solvent_residues& solvent,
                 std::span<const std::int32_t> residue_pointer, std::span<std::int32_t> outflag,
                 double cutcap, std::span<const double> x);

// Ligand mode: the live box (computed from the live atoms unless all six bounds are non-zero),
// the live atoms inside it, the real atoms strictly inside the finest grid's span around it, and
// outflag = 1 for the atoms farther out than the largest radius plus two probes.
struct Box {
    double xmin = 0, xmax = 0, ymin = 0, ymax = 0, zmin = 0, zmax = 0;
};
void pb_atmpart3(bool verbose, bool print, std::int32_t natom, Box& live,
                 std::span<std::int32_t> liveflag, std::span<std::int32_t> realflag,
                 std::span<std::int32_t> outflag, std::span<const double> x);

// The pair list of one call (layout in pb_arrays.h): for each atom not flagged outside, its
// excluded partners, then its partners within cutfd, cutsa and cutnb (squared, A^2), each
// section in increasing partner order. A list longer than maxnba, or one section of an atom longer
// than 30000, ends the run through mexit(6, 1).
struct Pair_list_input {
    std::int32_t natom = 0, ntypes = 0;
    bool pqr = false;
    std::span<const std::int32_t> atom_type_index, nonbonded_parm_index, excluded_atoms_list;
    std::span<const std::int32_t> nshrt;   // 0:natom, as pb_init left it
    std::span<const double> cn1, cn2;      // Lennard-Jones tables by pair index
    std::span<const double> charge;        // engine charges
    std::span<const double> acrd;          // 3 per atom, A
    std::span<const std::int32_t> outflag; // 1: outside
    double cutnb = 0, cutsa = 0, cutfd = 0;
};
struct Pair_list {
    std::int64_t maxnba = 0;
    std::span<std::int32_t> nex, iex; // natom; 64 x natom
    std::span<std::int32_t> iar1pb;   // 4 x (0:natom)
    std::span<std::int32_t> iprshrt;  // maxnba
    std::span<double> cn1pb, cn2pb, cn3pb;
};
inline constexpr int max_neighbours = 30000;
void pb_atmlist(bool verbose, bool print, const Pair_list_input& in, const Pair_list& out);

// The grid layout of one call: each level's box, counts and origin (per-level tables of
// poisson_boltzmann), then the grid maps reallocated for the largest level. first_call: the
// maps are allocated only; otherwise released first.
void pb_setgrd(std::int32_t ipb, bool verbose, bool print, bool first_call, bool grid_due,
               std::int32_t cap_mode, std::int32_t first_atom, std::int32_t last_atom, double xcap,
               double ycap, double zcap, double cap_radius);

// The layout part of pb_setgrd alone.
void setgrd(bool verbose, bool print, std::int32_t cap_mode, std::int32_t first_atom,
            std::int32_t last_atom, double xcap, double ycap, double zcap, double cap_radius);

// Grid points along one axis for a raw count n, and the origin for a centre c (the rules of the
// solver and boundary options).
std::int32_t grid_points(std::int32_t n);
double grid_origin(double c, std::int32_t m, double h);

// Bytes of the maps pb_setgrd allocates for a grid of xm x ym x zm points (with the edge maps of
// the finite-difference methods when `edges`, and `p3m_points` P3M charges).
double grid_bytes(double xm, double ym, double zm, bool edges, double p3m_points);

// The twelve edge lines of a box for the draw commands of the reports.
void write_box_edges(double x0, double y0, double z0, double x1, double y1, double z1);

} // namespace kestro::poisson_boltzmann

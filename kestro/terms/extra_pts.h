// Extra points (massless charge sites): the offsets of their frame tables and 1-4 list in the work
// arrays, their counts, the one-time set-up of frames and bonded pair lists, and the per-call
// placement and force transfer. Member order is fixed.
//
// Atom numbers in the tables are 1-based; coordinate and force arrays are 3 reals per atom.
#pragma once

#include <cstdint>

#include "lib/fixed_text.h"

namespace kestro {

struct Fr_ptr_rec {
    // in ix, one entry per frame unless noted
    std::int32_t frtype_off = 0;
    std::int32_t parent_off = 0;
    std::int32_t numep_off = 0;
    std::int32_t extra_points_off = 0; // 2 per frame
    std::int32_t frame_atom1_off = 0;
    std::int32_t frame_atom2_off = 0;
    std::int32_t frame_atom3_off = 0;
    // in x: 6 local coordinates per frame
    std::int32_t local_coords_off = 0;
    // in ix: 3 integers per 1-4 entry
    std::int32_t nb14_off = 0;
    std::int32_t number_of_frames = 0;
    std::int32_t numextra = 0; // extra points of the topology
    std::int32_t number_nb14 = 0;
};
static_assert(sizeof(Fr_ptr_rec) == 12 * 4);

inline Fr_ptr_rec fr_ptr;

// Whether the run's road places extra points on their frames: the plain and periodic nonbonded
// road, and the vacuum one (igb 6, whose pair terms need no Born radii) when the topology has
// extra points.
inline bool extra_points_road(std::int32_t igb, std::int32_t ipb) {
    return ipb == 0 && (igb == 0 || (igb == 6 && fr_ptr.numextra > 0));
}

// Appends the frame tables and the 1-4 list to the work-array layout after the current ix_end
// and x_end of memory, and advances both. The LES build, which refuses extra points, reserves
// nothing.
void init_extra_pts1();
// Lays out the frame tables for `frames` frames after ix_end / x_end.
void allocate_frames(std::int32_t frames);
// Reserves 3 integers per entry for `entries` 1-4 entries after ix_end.
void allocate_14nb(std::int32_t entries);

// The frame tables as plain arrays (0-based, frame k at [k - 1]).
struct Frame_tables {
    const std::int32_t* frtype = nullptr;
    const std::int32_t* parent = nullptr;
    const std::int32_t* numep = nullptr;
    const std::int32_t* extra_points = nullptr; // 2 per frame
    const std::int32_t* frame_atom1 = nullptr;
    const std::int32_t* frame_atom2 = nullptr;
    const std::int32_t* frame_atom3 = nullptr;
    const double* local = nullptr; // 6 per frame
    std::int32_t count = 0;
};

// The tables located through fr_ptr in the work arrays.
Frame_tables frame_tables(const double* x, const std::int32_t* ix);

// Kernels. Placement overwrites the extra points' coordinates; force transfer moves each extra
// point's force onto its frame atoms keeping net force and torque, clears it and writes the
// frame virial (3x3, column by column; untouched when there are no frames).
void do_local_global(const Frame_tables& t, double* crd);
void do_orient_frc(const Frame_tables& t, const double* crd, double* frc, double* vir_frame);
void do_zero_extra_pnts_vec(const Frame_tables& t, double* vec);

// The same over the tables of the work arrays; nothing happens when frameon is 0.
void local_to_global(double* crd, const double* x, const std::int32_t* ix);
void orient_frc(const double* crd, double* frc, double* vir_frame, const std::int32_t* ix);
void zero_extra_pnts_vec(double* vec, const std::int32_t* ix);

// The topology lists the set-up reads and trims: atoms as coordinate offsets 3 (atom - 1) (a
// negative third or fourth dihedral entry marks a dihedral without 1-4 pair), 1-based types.
// The lists without hydrogen hold their perturbed terms after the regular ones.
struct Extra_pts_lists {
    std::int32_t *bh1, *bh2, *bh_type;
    std::int32_t *ba1, *ba2, *ba_type;
    std::int32_t *th1, *th2, *th3, *th_type;
    std::int32_t *ta1, *ta2, *ta3, *ta_type;
    std::int32_t *ph1, *ph2, *ph3, *ph4, *ph_type;
    std::int32_t *pa1, *pa2, *pa3, *pa4, *pa_type;
    std::int32_t &nbonh, &nbona, &ntheth, &ntheta, &nphih, &nphia;
    std::int32_t nbond_pert, nangle_pert, ndihed_pert;
};

// Everything else the set-up reads and updates. Exclusions: counts per atom and the list, room
// for 2 nnb entries when chngmask is 1. Molecules are consecutive runs of atoms.
struct Extra_pts_system {
    std::int32_t natom = 0;
    const Word4* atom_name = nullptr;
    const Word4* atom_type = nullptr; // VELMO_ATOM_TYPE of each atom
    std::int32_t* numex = nullptr;
    std::int32_t* natex = nullptr;
    std::int32_t nnb = 0;
    std::int32_t nspm = 0;
    const std::int32_t* atoms_per_molecule = nullptr;
    double* molecule_mass = nullptr;
    double* tmass = nullptr;
    double* tmassinv = nullptr;
    double* mass = nullptr;
    double* massinv = nullptr;
    const double* req = nullptr; // bond equilibrium lengths by type
};

// Recognises the extra points ("EP  "), builds their frames into the work-array tables, the
// bonded pair lists, the exclusions (chngmask 1) and the 1-4 list; with frames on makes the
// extra points massless and drops every bonded term with an extra point at an end.
void init_extra_pts(Extra_pts_lists& lists, const Extra_pts_system& sys, double* x,
                    std::int32_t* ix);
// The LES build's set-up instead refuses extra points: the atoms of type "EP  " must number
// fr_ptr.numextra ("Error in numextra_test" otherwise) and be none ("LES requires numextra=0");
// both stops end the run with status 1. It reads only natom and atom_type, clears frameon and sets
// up nothing.
// init_extra_pts over the engine's own topology views and records. The vacuum road takes its
// 1-4 pairs from the dihedrals, which lose those with extra points: an extra point in a 1-4 pair
// stops it, naming the pair.
void init_extra_pts_engine();

// Zero mass for every extra point (epowner != 0), then molecule masses and the total again.
void fix_masses(std::int32_t natom, const std::int32_t* epowner, std::int32_t nspm,
                const std::int32_t* atoms_per_molecule, double* molecule_mass, double& tmass,
                double& tmassinv, double* mass, double* massinv);

// ndf minus 3 per extra point.
void fix_degree_count(double& ndf);

} // namespace kestro

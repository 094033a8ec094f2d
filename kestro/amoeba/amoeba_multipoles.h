// AMOEBA permanent multipoles: each atom's charge, dipole and quadrupole in its own local frame
// (read from the topology, scaled to A), the rules that build those frames from neighbour
// positions, the chirality tests, the laboratory-frame records every electrostatic term reads,
// and the transfer of the torque field those terms leave behind into forces on the frame atoms.
//
// A multipole record is 10 reals: q; dipole x y z; quadrupole xx yy zz, then xy xz yz each
// holding twice the tensor element (the layout of amoeba_mpole_xform.h). Records are atom-major.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "kestro/core/allocatable.h"

namespace kestro::amoeba_multipoles {

// kcal A / (mol e^2): torque_field is the energy's gradient over the global records divided by it.
inline constexpr double coulomb_const_kcal_per_mole = 332.05382;
inline constexpr double bohr_radius = 0.5291772083;

struct Frame {
    std::int32_t is_valid = 0;
    std::array<double, 3> def_pt1{};
    std::array<double, 3> def_pt2{};
    std::array<double, 9> axes{}; // column c: local axis c in laboratory coordinates
};

// def_pt_num's point of frame_atom receives (r(to) - r(from)) / (|r(to) - r(from)| divisor); a
// non-positive from or to atom makes the frame unusable.
struct Frame_def_list_entry {
    std::int32_t frame_atom = 0;
    std::int32_t def_pt_num = 0;
    std::int32_t from_atom = 0;
    std::int32_t to_atom = 0;
    std::int32_t divisor = 0;
};

struct Chiral_frame {
    std::int32_t frame_atom = 0;
    std::int32_t ref_atom = 0;
    std::int32_t sign = 0;
};

inline std::int32_t num_multipoles = 0;
inline Allocatable<double> local_multipole;  // 10 per atom, local frames
inline Allocatable<double> global_multipole; // 10 per atom, laboratory frame
inline Allocatable<double> torque_field;     // 10 per atom, dE/d(global) / coulomb constant
inline Allocatable<Frame> frame_list;
inline std::int32_t num_chiral_frame_list = 0;
inline Allocatable<Chiral_frame> chiral_frame_list;
inline std::int32_t num_frame_def_list = 0;
inline Allocatable<Frame_def_list_entry> frame_def_list;
inline std::int32_t start_multipoles = 0, end_multipoles = 0;
inline std::int32_t start_frame_def_list = 0, end_frame_def_list = 0;
inline std::int32_t start_chiral_frame_list = 0, end_chiral_frame_list = 0;
// Bit value 1: multipoles and frame definitions read, the frames are built every evaluation.
inline std::int32_t do_flag = 0;
// Local axis of the first definition point (z), of the second made perpendicular (x), of their
// cross product (y).
inline constexpr std::array<int, 3> frame_axis_order{3, 1, 2};
using Axis_order = std::array<int, 3>;

// Set-up: the multipole, chirality and frame-definition sections. Returns 1 when the frame
// definitions were read and bit 1 of do_flag is set, else 0. Entries whose atoms lie outside
// 1..natom, a def_pt_num other than 1 or 2 or a divisor below 1 stop the run naming the section,
// the entry and the value.
int am_mpole_readparm(int unit, std::int32_t natom);
// Dipoles from e bohr to e A, quadrupoles by (2/3) bohr^2.
void am_mpole_rescale_multipoles();
void am_mpole_get_start_end_lists();
// Releases every list and record and clears bit 1: a new set-up may follow.
void am_mpole_deallocate();
void am_mpole_bcast();

// Once per evaluation, before the electrostatic terms: frames, chirality, global records. Does
// nothing without bit 1. A degenerate frame stops the run naming its atom and the positions.
void am_mpole_local_to_global(const double* crd);

// The kernels of one evaluation; first and last are 1-based inclusive, crd 3 reals per atom.
// Accumulates the definition points and is_valid. Returns the 0-based position (in list) of the
// first entry whose two atoms coincide, or -1; the serious-problem stop for a bad def_pt_num.
std::int64_t am_mpole_build_frame_def_pts(const double* crd, std::int32_t first, std::int32_t last,
                                          std::span<const Frame_def_list_entry> list,
                                          std::span<Frame> frames);
// Axes of the valid frames. Returns the first atom (1-based) whose first definition point is zero
// or whose second is parallel to it, or 0.
std::int32_t am_mpole_def_pts_to_axes(std::int32_t first, std::int32_t last, Axis_order order,
                                      std::span<Frame> frames);
// Flips sign and the chirality-odd local slots of frames whose handedness changed.
void am_mpole_check_chirality(const double* crd, std::int32_t first, std::int32_t last,
                              Axis_order order, std::span<Chiral_frame> chiral,
                              std::span<const Frame> frames, std::span<double> local);
void am_mpole_rotate_multipole(std::int32_t first, std::int32_t last, std::span<const Frame> frames,
                               std::span<const double> local, std::span<double> global);

// After every electrostatic term: torque_field -> forces on the frame atoms (added to frc) and a
// symmetric virial (3 x 3 column-major, added to vir). Does nothing without multipole records.
void am_mpole_torque_to_force(std::int32_t natom, const double* crd, double* frc, double* vir);
// dE/d(rotation about laboratory x, y, z) of every atom's global record: 3 per atom.
void am_mpole_get_de_drot_mpoles(std::int32_t natom, std::span<const double> global,
                                 std::span<const double> torque, std::span<double> de_drot);
// The same about the frame's rotation axes, at positions o1, o2, o3: 3 per atom.
void am_mpole_accum_de_dframe_rot(std::int32_t natom, Axis_order order,
                                  std::span<const double> de_drot, std::span<const Frame> frames,
                                  std::span<double> de_dframe_rot);
// dE/d(def_pt1) and dE/d(def_pt2): 6 per atom.
void am_mpole_accum_de_ddefpts(std::int32_t natom, Axis_order order,
                               std::span<const double> de_dframe_rot, std::span<const Frame> frames,
                               std::span<double> de_ddefpts);
void am_mpole_de_ddefpts_to_atoms(std::span<const Frame_def_list_entry> list,
                                  std::span<const double> de_ddefpts, const double* crd,
                                  double* frc, double* vir);

} // namespace kestro::amoeba_multipoles

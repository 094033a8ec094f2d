// The state of the AMOEBA Beeman integrator that outlives one run, its restart file and its cell
// scaling. The loop itself (kestro/md/amoeba_runmd.h) calls the force routine.
//
// The restart file is sectioned text in the %FLAG / %FORMAT style of the topology file: title,
// time, positions, velocities, accelerations, previous accelerations and the unit cell. The
// integrator works in A/ps and A/ps^2; the file holds velocities in the engine's internal unit
// (A per 1/20.455 ps) and accelerations in its square, so the factors 20.455 and 418.407025
// convert at the file.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/export.h"

namespace kestro::amoeba_runmd {

inline constexpr double velocity_factor = 20.455;         // A/ps per internal unit
inline constexpr double acceleration_factor = 418.407025; // 20.455^2
inline constexpr double force_to_acceleration = 418.4;    // kcal/(mol A amu) in A/ps^2
inline constexpr int restart_unit = 16;
inline constexpr int coordinate_unit = 9;

// a(t) and a(t - dt) of every atom (3 per atom, A/ps^2) and the positions before the last
// position update. Sized at their first need, freed by am_runmd_reset.
inline std::vector<double> acceleration, old_acceleration, old_crd;
// 1 until the restart file has been written once: that write uses the caller's status code.
inline std::int32_t first = 1;
// True once a restart read filled both acceleration arrays for the run to continue from.
inline bool accelerations_read = false;

// Sizes the three arrays for natom atoms when the Beeman integrator is on; nothing otherwise.
void am_runmd_init(std::int32_t natom);
// The next restart write uses the caller's status again; the arrays are freed, so a later
// set-up starts clean.
KESTRO_EXPORT void am_runmd_reset();
// The three arrays for natom atoms (kept when already of that size).
void ensure_arrays(std::int32_t natom);

// "(3,N)" blank-padded to 16 characters: the dimension comment of the four list sections.
std::string dimension_text(std::int32_t natom);

// Writes the whole restart file `name` through a temporary file beside it (a failed write keeps
// the previous file): natom atoms, time in ps, the title without trailing blanks, positions (A)
// and velocities (A/ps), the module's accelerations and the unit cell. The first write of a run
// opens with `status` (N, R, U), later ones with O.
void am_runmd_write_restrt(std::int32_t natom, double time, std::string_view title,
                           std::string_view name, std::span<const double> x,
                           std::span<const double> v, char status);

// Reads the sectioned coordinate file named by file_io_dat::inpcrd: the time into t, natom
// positions (natom x am_nbead, or natom copied into every bead), and with irest != 0 the
// velocities (A/ps) and, under the Beeman integrator, both accelerations; with ntb > 0 the unit
// cell, which replaces the engine's. A missing or short section, a count that does not fit or a
// value that is not finite ends the run naming it.
KESTRO_EXPORT void am_runmd_get_coords(std::int32_t natom, double& t, std::int32_t irest,
                                       std::int32_t ntb, double* x, double* v);

// The unit cell of the named file alone.
KESTRO_EXPORT void am_runmd_get_ucell_info(std::string_view file, double& a, double& b, double& c,
                                           double& alpha, double& beta, double& gamma);

// Minimum x, y, z and maximum x, y, z of the positions of the named sectioned file (its own atom
// count), for the box around a molecule without a periodic cell.
std::array<double, 6> am_runmd_coordinate_extents(std::string_view file);

// Weak-coupling pressure control: scales the cell by (1 + compress dt/taup (P - P0))^(1/3) and
// carries the natom positions with it through their fractional coordinates.
KESTRO_EXPORT void am_runmd_scale_cell(std::int32_t natom, double pressure, double dt, double pres0,
                                       double taup, double* x);

} // namespace kestro::amoeba_runmd

// NetCDF coordinate, velocity and force trajectories (units 12, 13, 14): created or reopened for
// appending at the start of the dump files, written one block at a time and stamped with the
// run time at the end of each frame. A NetCDF write error ends the run with the library's
// message, so a trajectory never silently misses frames.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace kestro::bintraj {

inline std::int32_t crd_ncid = -1, vel_ncid = -1, frc_ncid = -1;
inline std::int32_t crd_frame = 1, vel_frame = 1, frc_frame = 1;
inline std::int32_t crd_timevarid = -1, vel_timevarid = -1, frc_timevarid = -1;
inline std::int32_t coordvarid = -1, velocvarid = -1, frcvarid = -1;
inline std::int32_t cell_lengthvarid = -1, cell_anglevarid = -1;
inline std::int32_t remd_valuesvarid = -1, remd_typesvarid = -1, framedimid = -1;

// Creates or (with access code A) reopens the trajectories of the write intervals that are set.
void open_binary_files();
// One block of the current frame: values[first..last] (1-based, inclusive) as atoms of x, y, z;
// on unit 12 a block ending at 3 of a periodic run is the box, taken from the unit cell.
void write_binary_traj(std::span<const double> values, int first, int last, int unit);
// Writes the frame's time, flushes the file and moves to the next frame.
void end_binary_frame(int unit);
void close_binary_files();
// Every open trajectory's frames on the disk (nc_sync, then fsync of its file).
void sync_binary_files();
void check_atom_mismatch(int natom_topology, int natom_file);
void setup_remd_indices();

// Ends the run (status 1) with the NetCDF error lines on unit 6 when `status` is an error.
void stop_on_nc_error(int status, std::string_view context);

} // namespace kestro::bintraj

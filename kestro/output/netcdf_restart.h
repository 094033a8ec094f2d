// NetCDF restarts: one snapshot (time, coordinates, optionally velocities, the box) written at
// restart steps and read back at the start of a run. Each write goes to a temporary file beside
// the restart and is renamed over it when complete, so a crash mid-write keeps the last good
// restart. Every read failure ends the run.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "lib/fixed_text.h"
#include "lib/random.h"

#include <optional>

namespace kestro::binrestart {

// The Monte Carlo barostat's own state, carried by NetCDF restarts as variables of their own
// (mcbarostat_*; other readers skip them) so that a resumed run draws the moves the run it
// continues would have drawn: its generator, the seed that started it, its adapted move size
// and the attempts and successes of its adaptation window.
struct Barostat_state {
    random::Rand_gen_state gen;
    std::int32_t seed = 0;
    double dvmax = 0;
    std::int32_t attempts = 0, successes = 0;
};
// Set by the barostat's set-up: the state to write, or nothing when the run has no Monte Carlo
// barostat.
inline std::optional<Barostat_state> (*barostat_to_write)() = nullptr;
// What the last restart read with velocities held (nothing without the variables).
inline std::optional<Barostat_state> barostat_read;
// Whether the start file of the run was a NetCDF restart (set by the coordinate reader).
inline bool start_file_netcdf = false;

// Ids of the file last created or read.
inline std::int32_t coordvid = -1, velocityvid = -1, timevid = -1, celllengthvid = -1,
                    cellanglevid = -1, remd_values_var_id = -1, remd_types_var_id = -1,
                    remd_dimension_var_id = -1;

// `owrite` 'N' refuses to replace an existing restart on the first write of a run. The box of a
// periodic run (ntb > 0) comes from the unit cell.
void write_nc_restart(std::string_view filename, std::string_view title, char owrite, int natom,
                      int ntb, bool first, std::span<const double> coords,
                      std::span<const double> velocities, double time, bool write_velocities);

// Reads coordinates and, for ntx 5, velocities. natom -1 takes the file's atom count. Without
// remd_values in the file every element of remd_values becomes 12344321.0; otherwise the first
// remd_dimension values are read.
void read_nc_restart(std::string_view filename, Fixed_text<80>& title, int ntx, int& natom,
                     std::span<double> coords, std::span<double> velocities,
                     std::span<double> remd_values, int remd_dimension, double& time);

void read_nc_restart_box(std::string_view filename, double& a, double& b, double& c, double& alpha,
                         double& beta, double& gamma);
// Minimum x, y, z, then maximum x, y, z over all atoms.
void read_nc_restart_extents(std::string_view filename, std::array<double, 6>& extents);
// remd_types[0] = -1 when the file has no dimension types.
void read_nc_remd_types(std::string_view filename, std::span<int> remd_types, int remd_dimension);
// -1 when the file has no replica-exchange dimension.
void read_nc_remd_dimension(std::string_view filename, int& remd_dimension);

} // namespace kestro::binrestart

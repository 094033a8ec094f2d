// Volumetric files of 3D-RISM grid quantities: MRC/CCP4 density maps (1024-byte header, then
// 32-bit floats), OpenDX text and XYZV text (one "x y z value" line per grid point), and the
// OpenDX readers.
//
// Data arrays hold L1 x L2 x L3 64-bit reals (the grid's local real-space extents), x fastest.
// Each writer writes to a temporary name beside the target and renames it into place only after
// the whole file reached the disk, so a failed write never leaves a truncated map under the
// final name. Failures end the run through the 3D-RISM error channel (status 1).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "rism/rism3d_grid.h"
#include "rism/rism3d_solute.h"
#include "rism/safemem.h"

namespace kestro::rism3d_volumetric {

// The shared argument list of the three writers: file name (trailing blanks ignored), data,
// grid, solute, then the optional process rank, process count and communicator. A given rank is
// remembered by the writer's module and decides for later calls that omit it; only rank 0
// writes. Count and communicator are accepted and not read.
using Volumetric_writer = void (*)(std::string_view file, std::span<const double> data,
                                   const rism3d_grid_c::Rism3d_grid& grid,
                                   const rism3d_solute_c::Rism3d_solute& solute,
                                   std::optional<std::int32_t> rank,
                                   std::optional<std::int32_t> size,
                                   std::optional<std::int32_t> comm);

// Origin written by the MRC and OpenDX writers (and the corner of a periodic XYZV grid): for a
// periodic grid with zero solute translation, the corner of the periodic cell holding the
// solute's centre of mass; otherwise the grid's first point in the untranslated frame (-t).
std::array<double, 3> volumetric_origin(const rism3d_grid_c::Rism3d_grid& grid,
                                        const rism3d_solute_c::Rism3d_solute& solute);

// Statistics of an MRC map over every value: minimum and maximum ignore NaN (NaN when all
// are), mean and the RMS deviation from the mean take every value.
struct Map_statistics {
    double min, max, mean, rms;
};
Map_statistics map_statistics(std::span<const double> data);

} // namespace kestro::rism3d_volumetric

namespace kestro::rism3d_mrc {
void rism3d_mrc_map_write(std::string_view file, std::span<const double> data,
                          const rism3d_grid_c::Rism3d_grid& grid,
                          const rism3d_solute_c::Rism3d_solute& solute,
                          std::optional<std::int32_t> rank = std::nullopt,
                          std::optional<std::int32_t> size = std::nullopt,
                          std::optional<std::int32_t> comm = std::nullopt);
} // namespace kestro::rism3d_mrc

namespace kestro::rism3d_xyzv {
void rism3d_xyzv_write(std::string_view file, std::span<const double> data,
                       const rism3d_grid_c::Rism3d_grid& grid,
                       const rism3d_solute_c::Rism3d_solute& solute,
                       std::optional<std::int32_t> rank = std::nullopt,
                       std::optional<std::int32_t> size = std::nullopt,
                       std::optional<std::int32_t> comm = std::nullopt);
} // namespace kestro::rism3d_xyzv

namespace kestro::rism3d_opendx {

void rism3d_opendx_write(std::string_view file, std::span<const double> data,
                         const rism3d_grid_c::Rism3d_grid& grid,
                         const rism3d_solute_c::Rism3d_solute& solute,
                         std::optional<std::int32_t> rank = std::nullopt,
                         std::optional<std::int32_t> size = std::nullopt,
                         std::optional<std::int32_t> comm = std::nullopt);

using Vec3 = std::array<double, 3>;

// Readers. The header's counts must fit the storage; the data lines must hold exactly the
// counts' product of values, three a line and the rest on the last line. Only the diagonal of
// the three step vectors enters delta. Anything else ends the run with a message naming the file.
//
// Into the caller's array of the given storage extents (x fastest).
void readdx_1d(std::string_view file, std::span<double> data,
               const std::array<std::int32_t, 3>& extents, Vec3& origin, Vec3& delta);
// Into the caller's 3-D array; its own extents are the storage extents.
void readdx_3d(std::string_view file, safemem::Tracked3<double>& data, Vec3& origin, Vec3& delta);
// Into a newly allocated tracked array of the file's counts, which replaces what the handle held.
void readdx_3d_p(safemem::Tracked3<double>& data, std::string_view file, Vec3& origin, Vec3& delta);
void readdx_1d_p(safemem::Tracked1<double>& data, std::string_view file, Vec3& origin, Vec3& delta,
                 std::span<std::int32_t> counts);
// Only the header.
void readdxheader_file(std::string_view file, Vec3& origin, Vec3& delta,
                       std::span<std::int32_t> counts);
// The header from an open formatted unit, leaving it at the first data line; `file` names it
// in messages. Returns the item count of the seventh line.
std::int64_t readdxheader_unit(int unit, std::string_view file, Vec3& origin, Vec3& delta,
                               std::span<std::int32_t> counts);

} // namespace kestro::rism3d_opendx

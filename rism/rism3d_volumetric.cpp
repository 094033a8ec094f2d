/*
 * Writes a volumetric grid as a binary MRC map, an OpenDX text file or a plain list of x, y, z and
 * value. Each writer first calls start_map, which stops ranks other than 0, checks the data
 * against the grid and opens a temporary file; finish then closes that file and moves it to the
 * requested name. A failure to open, write or move therefore ends the call before the final name
 * is taken over. The writers share the helpers of the first namespace, but each keeps its own
 * remembered rank between calls.
 */
#include "rism/rism3d_volumetric.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "lib/ffmt.h"
#include "lib/fixed_text.h"
#include "lib/run_files.h"
#include "lib/units.h"
#include "rism/rism_report.h"
#include "rism/rism_util.h"

namespace kestro::rism3d_volumetric {

using rism3d_grid_c::at;
using rism3d_grid_c::Rism3d_grid;
using rism3d_solute_c::Rism3d_solute;

// Returns minus the solute translation, plus a whole number of cell vectors when the grid is
// periodic and the translation is exactly zero. In that case the shift moves the origin to the
// corner of the periodic image that holds the centre of mass.
std::array<double, 3> volumetric_origin(const Rism3d_grid& grid, const Rism3d_solute& solute) {
    const auto& t = solute.translation;
    std::array<double, 3> o{0.0, 0.0, 0.0};
    if (grid.periodic && std::abs(t[0]) + std::abs(t[1]) + std::abs(t[2]) == 0.0) {
        std::array<double, 3> d{};
        for (int c = 0; c < 3; ++c)
            d[c] = solute.centerOfMass[c] - t[c];
        // The dot product with reciprocal vector i gives the centre's position along cell axis i
        // in cell lengths, and floor gives the number of whole cells to move. A position of 1.3
        // shifts the origin by one cell vector; -0.2 shifts it by minus one, since floor rounds
        // down and not towards zero.
        for (int i = 1; i <= 3; ++i) {
            double f = 0.0;
            for (int c = 1; c <= 3; ++c)
                f += at(grid.reciprocalVectors, i, c) * d[c - 1];
            const double m = std::floor(f);
            for (int c = 1; c <= 3; ++c)
                o[c - 1] += m * at(grid.unitCellVectors, i, c);
        }
    }
    for (int c = 0; c < 3; ++c)
        o[c] -= t[c];
    return o;
}

// Takes two passes, because the deviation needs the finished mean. The rms is the spread about the
// mean, divided by n: values 1 and 3 give mean 2 and rms 1. NaN values are left out of min and max
// but still enter the sum, so one NaN makes mean and rms NaN. Empty data gives NaN for all four
// results.
Map_statistics map_statistics(std::span<const double> data) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    Map_statistics s{nan, nan, 0.0, 0.0};
    double sum = 0.0;
    for (const double v : data) {
        sum += v;
        if (std::isnan(v))
            continue;
        // Min and max start as NaN, and a comparison with NaN is false, so the isnan test is what
        // lets the first ordinary value in.
        if (std::isnan(s.min) || v < s.min)
            s.min = v;
        if (std::isnan(s.max) || v > s.max)
            s.max = v;
    }
    const auto n = static_cast<double>(static_cast<std::int64_t>(data.size()));
    s.mean = sum / n;
    double dev = 0.0;
    for (const double v : data)
        dev += (s.mean - v) * (s.mean - v);
    s.rms = std::sqrt(dev / n);
    return s;
}

namespace {

// A file being written under a temporary name made anew in its target folder.
struct Pending_file {
    std::string name;
    run_files::Temporary temp;
    int unit;
};

// The unit may not be open yet, as when the temporary file itself could not be made, hence the
// test before closing. Cleanup has to come before error, which must not return because this
// function is declared noreturn.
[[noreturn]] void abandon(Pending_file& f, const std::string& message) {
    if (units::is_open(f.unit))
        units::close(f.unit);
    run_files::close_temporary(f.temp, true);
    rism_report_c::error(message);
}

// Opens the temporary file; `open_message` is the text put before the name, and the reason
// after it, when that fails.
Pending_file open_pending(std::string_view file, units::Form form, std::string_view open_message) {
    Pending_file f{std::string(trim_right(file)), {}, rism_util::freeunit()};
    // Nothing left or planted beside the file (a link at "<file>.tmp") is written through.
    if (const std::string why = run_files::make_temporary(f.name, f.temp); !why.empty())
        abandon(f, std::string(open_message) + f.name +
                       ": no temporary file can be made beside it: " + why);
    // The file already exists at this point, made by make_temporary, so it is opened as an old
    // file and written from its start.
    if (std::string why; !units::open(f.unit, f.temp.reach, units::Status::old_file, form,
                                      units::Position::rewind, &why))
        abandon(f, std::string(open_message) + f.name + ": " + why);
    return f;
}

// Closes the unit and moves the file under its final name once every byte reached it, while its
// temporary name is still the file written.
void finish(Pending_file& f) {
    // The checked close comes before the rename so that a failed write is reported while the file
    // still has its temporary name, and an existing file of the final name is not replaced by a
    // partial one.
    if (!units::close_checked(f.unit))
        abandon(f, "could not write " + f.name);
    const run_files::Renamed r = run_files::rename_over(f.temp, f.name, false);
    // This case goes straight to error instead of abandon, whose cleanup acts on the temporary
    // file: the name now belongs to another file that must stay untouched.
    if (r.replaced)
        rism_report_c::error("could not write " + f.name + ": its temporary file " + r.path +
                             " was replaced by another file, which is left as it is");
    if (!r.ok())
        abandon(f, "could not rename " + r.path + " to " + f.name + ": cannot move " + r.path +
                       " to " + f.name + ": " + r.why);
}

// The data must fill the local extents exactly; they size every loop below.
void check_extents(std::string_view writer, std::string_view file, std::span<const double> data,
                   const Rism3d_grid& grid) {
    const auto& l = grid.localDimsR;
    const auto& n = grid.globalDimsR;
    // Each extent is tested for sign, since the product alone would accept -2 x -3 x 4 for 24
    // values. Empty data is rejected too, as positive extents give at least one point.
    const bool positive = l[0] > 0 && l[1] > 0 && l[2] > 0 && n[0] > 0 && n[1] > 0 && n[2] > 0;
    // Widening the first factor makes the whole product 64-bit; 2048 x 2048 x 2048 would overflow
    // 32 bits.
    const std::int64_t points = std::int64_t{l[0]} * l[1] * l[2];
    if (!positive || points != static_cast<std::int64_t>(data.size()))
        rism_report_c::error(std::string(writer) + ": " + std::string(trim_right(file)) + ": " +
                             std::to_string(data.size()) + " values do not fill a grid of " +
                             std::to_string(l[0]) + " x " + std::to_string(l[1]) + " x " +
                             std::to_string(l[2]) + " points");
}

// A rank that is passed in is stored and also governs later calls that omit it. After a call with
// rank 3, a call without a rank writes nothing either, until rank 0 is passed.
bool writes(std::int32_t& remembered, std::optional<std::int32_t> rank) {
    if (rank)
        remembered = *rank;
    return remembered == 0;
}

// Words count from 1 and take four bytes, so word 4 fills bytes 12 to 15. Shifting out the bytes
// gives little-endian order on any host: 20140 is 0x4EAC and is stored as AC 4E 00 00.
void put_i32(std::byte* header, int word, std::int32_t v) {
    const auto u = static_cast<std::uint32_t>(v);
    std::byte* p = header + 4 * (word - 1);
    for (int b = 0; b < 4; ++b)
        p[b] = static_cast<std::byte>((u >> (8 * b)) & 0xffu);
}

// Narrows to single precision and stores the bit pattern, so a NaN statistic reaches the header as
// NaN.
void put_f32(std::byte* header, int word, double v) {
    put_i32(header, word, std::bit_cast<std::int32_t>(static_cast<float>(v)));
}

// Copies just the characters, with no terminator or padding. The text may run over several words
// but must end inside the header.
void put_chars(std::byte* header, int word, std::string_view text) {
    std::memcpy(header + 4 * (word - 1), text.data(), text.size());
}

// The common start of every writer: the rank rule, the data's extents and the temporary file;
// nothing to write on ranks other than 0.
std::optional<Pending_file> start_map(std::int32_t& remembered, std::optional<std::int32_t> rank,
                                      std::string_view writer, std::string_view file,
                                      std::span<const double> data, const Rism3d_grid& grid,
                                      units::Form form, std::string_view open_message) {
    // The rank is tested first, so other ranks neither check their data nor create a file.
    if (!writes(remembered, rank))
        return std::nullopt;
    check_extents(writer, file, data, grid);
    return open_pending(file, form, open_message);
}

} // namespace

} // namespace kestro::rism3d_volumetric

namespace kestro::rism3d_mrc {

namespace {
// Starts at 0, so a caller that never passes a rank gets its file written. It is separate from the
// other writers' variables: a rank given to one does not affect the others.
std::int32_t remembered_rank = 0;
}

// Writes a 1024-byte header of 256 words, then the values as 32-bit floats in the order they have
// in memory, x fastest. The last two optional arguments are ignored.
void rism3d_mrc_map_write(std::string_view file, std::span<const double> data,
                          const rism3d_grid_c::Rism3d_grid& grid,
                          const rism3d_solute_c::Rism3d_solute& solute,
                          std::optional<std::int32_t> rank, std::optional<std::int32_t>,
                          std::optional<std::int32_t>) {
    using namespace rism3d_volumetric;
    auto pending = start_map(remembered_rank, rank, "rism3d_mrc_map_write", file, data, grid,
                             units::Form::stream, "opening ");
    if (!pending)
        return;
    Pending_file& f = *pending;
    const Map_statistics stats = map_statistics(data);
    const std::array<double, 3> origin = volumetric_origin(grid, solute);
    constexpr double degrees = 180.0 / 3.141592653589793;

    // Zeroed at the start, so every word not set below is written as 0.
    std::array<std::byte, 1024> header{};
    std::byte* h = header.data();
    for (int i = 0; i < 3; ++i) {
        put_i32(h, 1 + i, grid.globalDimsR[i]);
        put_i32(h, 5 + i, 0);
        put_i32(h, 8 + i, grid.globalDimsR[i]);
        put_f32(h, 11 + i, grid.boxLength[i]);
        // Entries 3 to 5 of the cell dimensions are angles in radians; pi/2 is written as 90.
        put_f32(h, 14 + i, grid.unitCellDimensions[3 + i] * degrees);
        put_i32(h, 17 + i, 1 + i);
        put_f32(h, 50 + i, origin[i]);
    }
    put_i32(h, 4, 2);
    put_f32(h, 20, stats.min);
    put_f32(h, 21, stats.max);
    put_f32(h, 22, stats.mean);
    put_i32(h, 23, 1);
    put_i32(h, 24, 0);
    put_i32(h, 25, 1);
    put_i32(h, 26, 2);
    put_chars(h, 27, "MRCO");
    put_i32(h, 28, 20140);
    // Fills words 29 to 49 with 1 to 21, the stretch between word 28 and the origin at word 50.
    for (int k = 1; k <= 21; ++k)
        put_i32(h, 28 + k, k);
    put_chars(h, 53, "MAP ");
    // These are the first two bytes of word 54, at offsets 212 and 213; its other two stay 0.
    h[4 * 53 + 0] = std::byte{0x44};
    h[4 * 53 + 1] = std::byte{0x44};
    put_f32(h, 55, stats.rms);
    put_i32(h, 56, 1);
    put_chars(h, 57, "Velmo 3D-RISM MRC map volumetric data.");
    units::write_bytes(f.unit, header);

    // Little-endian floats in blocks, so a large map needs no second full-size copy.
    constexpr std::size_t block = 8192;
    std::vector<std::byte> out(4 * block);
    for (std::size_t start = 0; start < data.size(); start += block) {
        // The last block may be short: 20000 values go out as 8192, 8192 and 3616. The write below
        // passes only 4 n bytes, otherwise leftovers of the previous block would follow the last
        // value.
        const std::size_t n = std::min(block, data.size() - start);
        for (std::size_t i = 0; i < n; ++i) {
            const auto u = std::bit_cast<std::uint32_t>(static_cast<float>(data[start + i]));
            for (int b = 0; b < 4; ++b)
                out[4 * i + b] = static_cast<std::byte>((u >> (8 * b)) & 0xffu);
        }
        units::write_bytes(f.unit, std::span<const std::byte>(out.data(), 4 * n));
    }
    finish(f);
}

} // namespace kestro::rism3d_mrc

namespace kestro::rism3d_opendx {

namespace {
std::int32_t remembered_rank = 0;
}

// Writes the grid geometry as text, then the values in the reverse of their memory order, and a
// closing object line. The last two optional arguments are ignored.
void rism3d_opendx_write(std::string_view file, std::span<const double> data,
                         const rism3d_grid_c::Rism3d_grid& grid,
                         const rism3d_solute_c::Rism3d_solute& solute,
                         std::optional<std::int32_t> rank, std::optional<std::int32_t>,
                         std::optional<std::int32_t>) {
    using namespace rism3d_volumetric;
    using rism3d_grid_c::at;
    auto pending = start_map(remembered_rank, rank, "rism3d_opendx_write", file, data, grid,
                             units::Form::formatted, "opening ");
    if (!pending)
        return;
    Pending_file& f = *pending;
    const std::int32_t l1 = grid.localDimsR[0], l2 = grid.localDimsR[1];
    const std::int32_t n3 = grid.globalDimsR[2];
    const std::array<double, 3> o = volumetric_origin(grid, solute);
    const int u = f.unit;

    units::write(u, "(a, i8, i8, i8)", {"object 1 class gridpositions counts", l1, l2, n3});
    // A periodic cell may be skewed, so all three components of each voxel vector are written.
    // Otherwise the axes are orthogonal and each step is the box length over the point count.
    if (grid.periodic) {
        units::write(u, "(a, 3(f15.8))", {"origin  ", o[0], o[1], o[2]});
        for (int i = 1; i <= 3; ++i)
            units::write(u, "(a, 3(f15.8))",
                         {"delta  ", at(grid.voxelVectors, i, 1), at(grid.voxelVectors, i, 2),
                          at(grid.voxelVectors, i, 3)});
    } else {
        units::write(u, "(a, 3(f15.8))", {"origin ", o[0], o[1], o[2]});
        units::write(u, "(a, f15.8, a)", {"delta  ", grid.boxLength[0] / l1, " 0 0"});
        units::write(u, "(a, f15.8, a)", {"delta  0 ", grid.boxLength[1] / l2, " 0"});
        units::write(u, "(a, f15.8, a)", {"delta  0 0 ", grid.boxLength[2] / n3});
    }
    units::write(u, "(a, 3(i9))", {"object 2 class gridconnections counts", l1, l2, n3});
    const std::int64_t items = std::int64_t{l1} * l2 * n3;
    units::write(u, "(a, 1x, i27, 1x, a)",
                 {"object 3 class array type double rank 0 items", items, "data follows"});

    // x slowest, z fastest: three values a line, the rest on the last one.
    const ffmt::Compiled_format& values = ffmt::compiled("(3e16.5e3)");
    std::array<ffmt::Arg, 3> line{0.0, 0.0, 0.0};
    std::string record;
    std::size_t filled = 0;
    const std::int64_t plane = std::int64_t{l1} * l2;
    for (std::int64_t i = 0; i < l1; ++i)
        for (std::int64_t j = 0; j < l2; ++j)
            for (std::int64_t k = 0; k < n3; ++k) {
                // Memory has x fastest while the file wants z fastest, so the index jumps by a
                // plane at each step of k. On a 2 x 3 x 4 grid the first line holds data[0],
                // data[6] and data[12], and the second starts with data[18] and data[2].
                line[filled++] = rism_util::rmexprec(data[i + l1 * j + plane * k]);
                if (filled == 3) {
                    record.clear();
                    values.write(line, record);
                    units::write_line(u, record);
                    filled = 0;
                }
            }
    // Writes the one or two values left when the total is no multiple of three: 8 points give two
    // full lines and one of two values. Only the filled part is passed, as the rest of the array
    // holds old values.
    if (filled > 0) {
        record.clear();
        values.write(std::span<const ffmt::Arg>(line.data(), filled), record);
        units::write_line(u, record);
    }
    units::write_line(u, "object \"Untitled\" class field");
    finish(f);
}

} // namespace kestro::rism3d_opendx

namespace kestro::rism3d_xyzv {

namespace {
std::int32_t remembered_rank = 0;
}

// Writes one line per grid point with its position and value, and no header. The last two optional
// arguments are ignored.
void rism3d_xyzv_write(std::string_view file, std::span<const double> data,
                       const rism3d_grid_c::Rism3d_grid& grid,
                       const rism3d_solute_c::Rism3d_solute& solute,
                       std::optional<std::int32_t> rank, std::optional<std::int32_t>,
                       std::optional<std::int32_t>) {
    using namespace rism3d_volumetric;
    using rism3d_grid_c::at;
    auto pending = start_map(remembered_rank, rank, "rism3d_xyzv_write", file, data, grid,
                             units::Form::formatted, "could not open ");
    if (!pending)
        return;
    Pending_file& f = *pending;
    const std::array<std::int32_t, 3> l = grid.localDimsR;
    // Position of point (0, 0, 0) and the steps along the three grid axes.
    std::array<double, 3> corner{};
    std::array<std::array<double, 3>, 3> step{};
    if (grid.periodic) {
        corner = volumetric_origin(grid, solute);
        for (int a = 0; a < 3; ++a)
            for (int c = 0; c < 3; ++c)
                step[a][c] = at(grid.voxelVectors, a + 1, c + 1);
    } else {
        for (int c = 0; c < 3; ++c) {
            // The box is centred on the solute's centre of mass. With the centre at 0, a box of 10
            // and a spacing of 0.5, the corner lies at -5 and point 3 at -3.5. Off-diagonal steps
            // stay 0, so the position formula below serves both cases.
            corner[c] = solute.centerOfMass[c] - grid.boxLength[c] / 2;
            step[c][c] = grid.spacing[c];
        }
    }
    const ffmt::Compiled_format& fmt = ffmt::compiled("(1p, 3(e16.8e3, 1x), e16.8e3)");
    std::string record;
    std::size_t p = 0;
    // The x index runs fastest, matching the memory order, so p simply counts up and ends at the
    // number of values checked by start_map.
    for (std::int32_t k = 0; k < l[2]; ++k)
        for (std::int32_t j = 0; j < l[1]; ++j)
            for (std::int32_t i = 0; i < l[0]; ++i, ++p) {
                std::array<double, 3> x{};
                // Each position is computed afresh from the corner instead of by adding steps, so
                // rounding errors do not build up along a row.
                for (int c = 0; c < 3; ++c)
                    x[c] = corner[c] + i * step[0][c] + j * step[1][c] + k * step[2][c];
                const std::array<ffmt::Arg, 4> args{x[0], x[1], x[2], data[p]};
                record.clear();
                fmt.write(args, record);
                units::write_line(f.unit, record);
            }
    finish(f);
}

} // namespace kestro::rism3d_xyzv

// The OpenDX readers: the seven header lines, then the values, x slowest and z fastest.
#include <cerrno>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "lib/ffmt_read.h"
#include "lib/fixed_text.h"
#include "lib/units.h"
#include "rism/rism3d_volumetric.h"
#include "rism/rism_io.h"
#include "rism/rism_report.h"
#include "rism/rism_util.h"

namespace kestro::rism3d_opendx {

namespace {

// Marks storage slots that no file value has reached. A file value equal to the largest double
// would be taken for a missing one.
constexpr double unread = std::numeric_limits<double>::max();

// One expected header line. Only text is compared with the file; ordinal and hint serve the error
// messages, hint showing which numbers should follow the text.
struct Header_line {
    const char* ordinal;
    const char* text;
    const char* hint;
};

constexpr Header_line header_lines[7] = {
    {"first", "object 1 class gridpositions counts", " Nx Ny Nz"},
    {"second", "origin", " Ox Oy Oz"},
    {"third", "delta", " dxx dxy dxz"},
    {"fourth", "delta", " dyx dyy dyz"},
    {"fifth", "delta", " dzx dzy dzz"},
    {"sixth", "object 2 class gridconnections counts", " Nx Ny Nz"},
    {"seventh", "object 3 class array type double rank 0 items", ""},
};

// Closes the unit first because the error report does not come back. Callers rely on that and
// carry on after a failed check without a return of their own.
[[noreturn]] void fail(int unit, const std::string& message) {
    if (units::is_open(unit))
        units::close(unit);
    rism_report_c::error(message);
}

// Free-format values of `rest` into the targets; false when they are missing or unreadable.
bool read_free(std::string_view rest, std::span<const ffmt::Target> targets) {
    // The read error becomes a plain false so that the caller can close the unit and name the file
    // and line in its own message.
    try {
        ffmt::Text_line_source src({std::string(rest)}, "line");
        ffmt::read_list(src, targets);
    } catch (const ffmt::Read_error&) {
        return false;
    }
    return true;
}

// Number of values a data line holds in free format (repeat counts included); -1 when a
// quoted text or an empty place stands among them.
std::int64_t count_values(const std::string& line) {
    bool after_comma = false;
    std::int64_t n = 0;
    for (const ffmt::List_item& item : ffmt::split_list(line, after_comma)) {
        if (item.null || item.quoted || item.repeat < 1)
            return -1;
        // A repeat count stands for that many values: "2*1.5 3.0" adds 2 and then 1, giving 3.
        n += item.repeat;
    }
    return n;
}

int open_old(std::string_view file, std::string_view what) {
    const std::string name(trim_right(file));
    const int unit = rism_util::freeunit();
    // Cleared so that a stale code from an earlier call is not reported for this open. If the open
    // fails without setting errno, 1 is reported instead.
    errno = 0;
    if (!units::open(unit, name, units::Status::old_file, units::Form::formatted,
                     units::Position::rewind))
        rism_report_c::error_i("(a,i4)", std::string(what) + name + ":", errno != 0 ? errno : 1);
    return unit;
}

// The header counts as three positive extents whose product fits a 64-bit count.
std::int64_t checked_points(int unit, std::string_view file, std::span<const std::int32_t> n) {
    std::int64_t points = 1;
    for (const std::int32_t c : n) {
        // The test c < 1 comes first and so keeps zero out of the division. Dividing the limit,
        // rather than multiplying first, detects overflow before it happens, and the extra 8
        // leaves room for the size in bytes of that many doubles.
        if (c < 1 || points > std::numeric_limits<std::int64_t>::max() / 8 / c)
            fail(unit, "OpenDX file " + std::string(trim_right(file)) + ": grid counts " +
                           std::to_string(n[0]) + " " + std::to_string(n[1]) + " " +
                           std::to_string(n[2]) +
                           " are not positive or their product is too large");
        points *= c;
    }
    return points;
}

// Reads the n values of the data section, handing each to place(m, value) with m counting
// from 0 in file order. Every data line holds three values except the last, which holds the
// rest: anything else does not match the header's counts.
template <class Place>
void read_values(int unit, std::string_view file, std::int64_t n, Place&& place) {
    const std::string name(trim_right(file));
    const auto mismatch = [&](const std::string& why) {
        fail(unit, "OpenDX data of " + name + " do not match the header's counts (" +
                       std::to_string(n) + " values): " + why);
    };
    std::string line;
    double v[3];
    std::int64_t m = 0;
    for (std::int64_t l = 1; m < n; ++l) {
        if (!units::read_line(unit, line))
            mismatch("the file ends after " + std::to_string(m) + " values");
        // With n = 10 the lines must hold 3, 3, 3 and 1 values: at m = 9 only n - m = 1 is left.
        const std::int64_t want = std::min<std::int64_t>(3, n - m);
        // Counting before reading lets a line with too many values be refused as well as one with
        // too few, and the message can state both numbers.
        const std::int64_t have = count_values(line);
        if (have != want)
            mismatch(
                "data line " + std::to_string(l) + " holds " +
                (have < 0 ? std::string("no plain values") : std::to_string(have) + " values") +
                " where " + std::to_string(want) + " belong");
        // The span below is cut to the wanted count, so a short last line is not asked for three
        // values.
        const ffmt::Target targets[3] = {&v[0], &v[1], &v[2]};
        if (!read_free(line,
                       std::span<const ffmt::Target>(targets, static_cast<std::size_t>(want))))
            mismatch("data line " + std::to_string(l) + " is not a line of numbers");
        for (std::int64_t i = 0; i < want; ++i)
            place(m++, v[i]);
    }
}

// Fills the storage (extents s, x fastest) from the data section of a grid of counts c.
void readdx_data(int unit, std::string_view file, std::span<double> data,
                 const std::array<std::int32_t, 3>& s, const std::array<std::int32_t, 3>& c) {
    const std::int64_t n = checked_points(unit, file, c);
    // The storage may be larger than the grid in each direction but not smaller. This is settled
    // before the first write, because the index computed below is not checked again.
    const bool fits = c[0] <= s[0] && c[1] <= s[1] && c[2] <= s[2] &&
                      static_cast<std::int64_t>(data.size()) >= std::int64_t{s[0]} * s[1] * s[2];
    if (!fits)
        fail(unit, "OpenDX file " + std::string(trim_right(file)) + ": a grid of " +
                       std::to_string(c[0]) + " x " + std::to_string(c[1]) + " x " +
                       std::to_string(c[2]) + " points does not fit the array of " +
                       std::to_string(s[0]) + " x " + std::to_string(s[1]) + " x " +
                       std::to_string(s[2]));
    const std::int64_t storage = std::int64_t{s[0]} * s[1] * s[2];
    // Padding beyond the grid's counts is marked too, so it keeps the marker after the read and
    // does not disturb the count at the end.
    std::fill(data.begin(), data.begin() + storage, unread);
    const std::int64_t yz = std::int64_t{c[1]} * c[2];
    const std::int64_t plane = std::int64_t{s[0]} * s[1];
    read_values(unit, file, n, [&](std::int64_t m, double value) {
        // Undoes the file order, z fastest, and stores with x fastest using the storage extents.
        // With counts 2, 3, 4 and storage 3, 3, 4, value m = 17 has x = 17 / 12 = 1, y = (17 / 4)
        // % 3 = 1 and z = 17 % 4 = 1, and lands at 1 + 3 * 1 + 9 * 1 = 13.
        const std::int64_t x = m / yz, y = (m / c[2]) % c[1], z = m % c[2];
        data[static_cast<std::size_t>(x + s[0] * y + plane * z)] = value;
    });
    // Counts the slots that were overwritten. Distinct m map to distinct slots, so a complete read
    // gives exactly n.
    std::int64_t read = 0;
    for (std::int64_t i = 0; i < storage; ++i)
        read += data[static_cast<std::size_t>(i)] != unread;
    if (read != n)
        fail(unit, "OpenDX data incompletely read.  Is your file complete?");
}

// Fixes the number of counts at three, which the data readers need to turn a file position into x,
// y and z.
std::array<std::int32_t, 3> read_header3(int unit, std::string_view file, Vec3& origin,
                                         Vec3& delta) {
    std::array<std::int32_t, 3> counts{};
    readdxheader_unit(unit, file, origin, delta, counts);
    return counts;
}

} // namespace

// Consumes exactly the seven header lines and leaves the unit open at the first data line, so the
// data must be read next from the same unit. The return value is the item count stated by the
// file, not the product of the counts.
std::int64_t readdxheader_unit(int unit, std::string_view file, Vec3& origin, Vec3& delta,
                               std::span<std::int32_t> counts) {
    const std::string name(trim_right(file));
    std::string line;
    std::int64_t items = 0;
    for (int l = 0; l < 7; ++l) {
        const Header_line& h = header_lines[l];
        rism_io::nextline(unit, line);
        const std::string_view text(h.text);
        // A line shorter than the text also compares unequal, so the substr that follows starts
        // within the line. The match is exact, including case and leading blanks.
        if (line.compare(0, text.size(), text) != 0)
            fail(unit, std::string(h.ordinal) + " line in " + name + " must be:" + h.text + h.hint);
        const std::string_view rest = std::string_view(line).substr(text.size());
        // The targets are rebuilt for each line, since the kind and number of values depend on its
        // position in the header.
        std::vector<ffmt::Target> targets;
        std::array<int, 3> ignored{};
        double d[3] = {0.0, 0.0, 0.0};
        if (l == 0)
            for (std::int32_t& c : counts)
                targets.emplace_back(&c);
        else if (l == 1)
            for (double& o : origin)
                targets.emplace_back(&o);
        else if (l <= 4)
            targets = {&d[0], &d[1], &d[2]};
        else if (l == 5)
            targets = {&ignored[0], &ignored[1], &ignored[2]};
        else
            targets = {&items};
        if (!read_free(rest, targets))
            fail(unit, "OpenDX file " + name + ": the numbers of its " + h.ordinal +
                           " line cannot be read");
        // The three delta lines form a matrix of which only the diagonal is kept. For l = 3 a line
        // "delta 0 0.5 0" sets delta[1] = d[1] = 0.5; the off-diagonal numbers must be readable
        // and finite but are then dropped.
        if (l >= 2 && l <= 4) {
            if (!(std::isfinite(d[0]) && std::isfinite(d[1]) && std::isfinite(d[2])))
                fail(unit, "OpenDX file " + name + ": " + h.ordinal + " line: delta not finite");
            delta[l - 2] = d[l - 2];
        }
        if (l == 1 &&
            !(std::isfinite(origin[0]) && std::isfinite(origin[1]) && std::isfinite(origin[2])))
            fail(unit, "OpenDX file " + name + ": second line: origin not finite");
    }
    // The product as the header states it, in 64 bits so large grids do not wrap.
    std::int64_t product = 1;
    // Once set, the flag short-circuits the remaining multiplications, and the message shows -1 in
    // place of a wrapped product. A disagreement is only written to unit 0 and reading goes on;
    // counts 10, 20, 30 agree with 6000 items.
    bool overflow = false;
    for (const std::int32_t c : counts)
        overflow = overflow || __builtin_mul_overflow(product, std::int64_t{c}, &product);
    if (overflow || items != product)
        units::write(0, "(a,i8,a,i8,a)",
                     {"number of data points (", items,
                      ") is not equal to the number of positions (", overflow ? -1 : product, ")"});
    return items;
}

// For callers that want the grid alone: the data section is not touched and the unit is closed
// again.
void readdxheader_file(std::string_view file, Vec3& origin, Vec3& delta,
                       std::span<std::int32_t> counts) {
    const int unit = open_old(file, "readDXHeader: could not open ");
    readdxheader_unit(unit, file, origin, delta, counts);
    units::close(unit);
}

// Reads into storage the caller already owns. The extents describe that storage, while the counts
// come from the file and may be smaller, in which case the rest of the array holds the unread
// marker.
void readdx_1d(std::string_view file, std::span<double> data,
               const std::array<std::int32_t, 3>& extents, Vec3& origin, Vec3& delta) {
    const int unit = open_old(file, "could not open ");
    const auto counts = read_header3(unit, file, origin, delta);
    readdx_data(unit, file, data, extents, counts);
    units::close(unit);
}

void readdx_3d(std::string_view file, safemem::Tracked3<double>& data, Vec3& origin, Vec3& delta) {
    // The array's dimensions are numbered from 1, the extents from 0.
    const std::array<std::int32_t, 3> extents{static_cast<std::int32_t>(data.extent(1)),
                                              static_cast<std::int32_t>(data.extent(2)),
                                              static_cast<std::int32_t>(data.extent(3))};
    readdx_1d(file, data.flat(), extents, origin, delta);
}

namespace {

// The values of a whole file in storage order of its own counts; the array is allocated only
// after the file held them all, so a header that claims a huge grid allocates nothing.
std::vector<double> read_whole(std::string_view file, Vec3& origin, Vec3& delta,
                               std::array<std::int32_t, 3>& counts) {
    // The values are collected in file order first and rearranged afterwards, when their number is
    // known to match the header.
    const int unit = open_old(file, "could not open ");
    counts = read_header3(unit, file, origin, delta);
    const std::int64_t n = checked_points(unit, file, counts);
    std::vector<double> in_file;
    // The reservation stops at 1048576 values, 8 MiB of doubles; beyond that the vector grows only
    // as values really arrive.
    in_file.reserve(static_cast<std::size_t>(std::min<std::int64_t>(n, 1 << 20)));
    read_values(unit, file, n, [&](std::int64_t, double v) { in_file.push_back(v); });
    units::close(unit);
    std::vector<double> stored(in_file.size());
    const std::int64_t yz = std::int64_t{counts[1]} * counts[2];
    const std::int64_t plane = std::int64_t{counts[0]} * counts[1];
    for (std::int64_t m = 0; m < n; ++m) {
        // The same index mapping as in readdx_data, but with the file's counts as extents, so
        // there is no padding between rows or planes.
        const std::int64_t x = m / yz, y = (m / counts[2]) % counts[1], z = m % counts[2];
        stored[static_cast<std::size_t>(x + counts[0] * y + plane * z)] =
            in_file[static_cast<std::size_t>(m)];
    }
    for (const double v : stored)
        if (v == unread)
            rism_report_c::error("OpenDX data incompletely read.  Is your file complete?");
    return stored;
}

} // namespace

void readdx_3d_p(safemem::Tracked3<double>& data, std::string_view file, Vec3& origin,
                 Vec3& delta) {
    std::array<std::int32_t, 3> c{};
    // The file is read completely before data is replaced, so the array is resized only for a grid
    // whose values all arrived.
    const std::vector<double> values = read_whole(file, origin, delta, c);
    safemem::Tracked3<double> fresh;
    data = safemem::safemem_realloc_3d_real(fresh, c[0], c[1], c[2], false);
    std::copy(values.begin(), values.end(), data.flat().begin());
}

void readdx_1d_p(safemem::Tracked1<double>& data, std::string_view file, Vec3& origin, Vec3& delta,
                 std::span<std::int32_t> counts) {
    std::array<std::int32_t, 3> c{};
    const std::vector<double> values = read_whole(file, origin, delta, c);
    safemem::Tracked1<double> fresh;
    // Copies at most three counts, so the caller's span may be shorter; elements after the third
    // stay as they were.
    for (std::size_t i = 0; i < counts.size() && i < 3; ++i)
        counts[i] = c[i];
    data = safemem::safemem_realloc_1d_real(fresh, static_cast<std::int64_t>(values.size()), false);
    std::copy(values.begin(), values.end(), data.flat().begin());
}

} // namespace kestro::rism3d_opendx

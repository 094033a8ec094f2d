/*
 * Reads CCP4 and MRC density files into map records and writes such records back. Reading parses
 * the 1024-byte header, checks it against the file size and the cell, then spreads the values onto
 * a right-angled work grid, so a map in memory has 90 degree angles even when the file's cell is
 * oblique. Writing stores that grid as it stands, with x running fastest, as 4-byte reals. rdemap
 * picks the reader by the file name and has to set the record's name first, because the reader's
 * report prints it. Both directions use the same file unit, so one file is handled at a time.
 */
#include "kestro/restraints/emap_file.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "kestro/core/fatal.h"
#include "kestro/core/value_checks.h"
#include "kestro/restraints/emap_atoms.h"
#include "lib/ffmt.h"
#include "lib/units.h"

namespace kestro::emap {

namespace {

// Shared by readccp4 and wrtccp4, so each has to close it before the other can run.
constexpr int map_unit = 99;
constexpr std::size_t header_bytes = 1024;
// A work grid this many times larger than the points read means a cell too oblique to use.
constexpr double max_work_growth = 64;

// The match is case-sensitive and may fall anywhere in the name, not just at its end:
// "run.map.old" contains ".map" and counts as a map file.
bool has(std::string_view name, std::string_view part) {
    return name.find(part) != std::string_view::npos;
}
// On reading, the flavour changes only how words 25 to 52 are reported; on writing it also decides
// what is stored in them.
bool mrc_flavour(std::string_view name) {
    return has(name, ".mrc") || has(name, ".MRC");
}

// The header as it stands in the file, before any conversion to the work grid. Word numbers in
// this code count from 1 in steps of 4 bytes, so word w begins at byte 4 * (w - 1).
struct Header {
    std::array<std::int32_t, 3> n{}, start{}, sampling{}, order{};
    std::int32_t mode = 0, ispg = 0, nsymbt = 0, nnote = 0;
    std::array<float, 3> cell{}, angle{};
    float dmin = 0, dmax = 0, dmean = 0, rms = 0;
    // Kept as raw bits because the two flavours divide these words differently, and CCP4 mixes an
    // integer (word 25) with reals. flavour_real reinterprets a word when it is needed.
    std::array<std::uint32_t, 28> flavour{}; // words 25 to 52, raw
    std::array<char, 4> maplabel{}, machst{};
    std::array<char, 800> labels{};
};

// memcpy avoids any alignment demand on the buffer. The bytes are taken in the machine's own
// order, with no swapping.
template <class T> T word(const std::byte* h, int w) {
    T v;
    std::memcpy(&v, h + 4 * (w - 1), sizeof(T));
    return v;
}
// Copies exactly 4 bytes whatever T is, so callers must pass a 4-byte type; that is why they spell
// out std::int32_t and float instead of passing a double or a size.
template <class T> void put(std::byte* h, int w, T v) {
    std::memcpy(h + 4 * (w - 1), &v, 4);
}

Header parse(const std::byte* h) {
    Header r;
    for (int a = 0; a < 3; ++a) {
        r.n[a] = word<std::int32_t>(h, 1 + a);
        r.start[a] = word<std::int32_t>(h, 5 + a);
        r.sampling[a] = word<std::int32_t>(h, 8 + a);
        r.cell[a] = word<float>(h, 11 + a);
        r.angle[a] = word<float>(h, 14 + a);
        r.order[a] = word<std::int32_t>(h, 17 + a);
    }
    r.mode = word<std::int32_t>(h, 4);
    r.dmin = word<float>(h, 20);
    r.dmax = word<float>(h, 21);
    r.dmean = word<float>(h, 22);
    r.ispg = word<std::int32_t>(h, 23);
    r.nsymbt = word<std::int32_t>(h, 24);
    for (int w = 0; w < 28; ++w)
        r.flavour[w] = word<std::uint32_t>(h, 25 + w);
    // Byte 208 is word 53 and byte 212 is word 54; the labels start at byte 224, right after word
    // 56, and 224 + 800 fills the 1024-byte header exactly.
    std::memcpy(r.maplabel.data(), h + 208, 4);
    std::memcpy(r.machst.data(), h + 212, 4);
    r.rms = word<float>(h, 55);
    r.nnote = word<std::int32_t>(h, 56);
    std::memcpy(r.labels.data(), h + 224, 800);
    return r;
}

float flavour_real(const Header& h, int w) { // w: header word 25 ... 52
    float v;
    std::memcpy(&v, &h.flavour[static_cast<std::size_t>(w - 25)], 4);
    return v;
}

// The caller must have limited the mode to 0 to 5 already, since any other number would be taken
// for 8 bytes. The result also selects the decoding branch in readccp4.
std::size_t bytes_per_value(int mode) {
    switch (mode) {
    case 0:
    case 5:
        return 1;
    case 1:
        return 2;
    case 2:
        return 4;
    default:
        return 8; // modes 3 and 4: complex of two reals, the real part used
    }
}

[[noreturn]] void refuse(std::string_view file, const std::string& what) {
    fatal_line(" readccp4: map file " + std::string(trim_right(file)) + ": " + what);
}

// Prints whole numbers without a fraction, so a byte count held in a double reads as 5024. The
// 1e18 bound keeps the cast inside long long.
std::string num(double v) {
    if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 1e18)
        return std::to_string(static_cast<long long>(v));
    return value_checks::number_text(v);
}

// Grid lines of the work grid along x, y, z for counts (or indices) along a, b, c.
struct Cell_geometry {
    // Spacings along the cell axes, the cosines of alpha, beta and gamma, the sine of gamma, and
    // the volume factor of the cell; dx, dy, dz are the work grid's spacings.
    double sa, sb, sc, ca, cb, cg, sg, v;
    double dx, dy, dz;
    // Places a along x and b in the xy plane, then divides by the work spacings. With sa = sb = 1,
    // gamma = 60 and c upright, dx is 1.5, so (1, 0, 0) lands at x = 0.667 and (0, 1, 0) at x =
    // 0.333, y = 1. The map is linear, and (1, 1, 1) goes to (1, 1, 1).
    std::array<double, 3> grid(double a, double b, double c) const {
        return {(a * sa + b * sb * cg + c * sc * cb) / dx,
                (c * sc * (ca - cb * cg) / sg + b * sb * sg) / dy, c * sc * v / sg / dz};
    }
};

// The range test comes before lround, whose result is unspecified for NaN or values too large. A
// value just under the bound is still fine: 2147483646.6 rounds to 2147483647, which fits.
std::int32_t rounded(std::string_view file, const char* field, double x) {
    if (!std::isfinite(x) || std::fabs(x) >= 2147483647.0)
        refuse(file, std::string("the cell gives ") + field + " = " + num(x) +
                         ", outside the integer range");
    return static_cast<std::int32_t>(std::lround(x));
}

// Prints the file's own header, not the work grid: for an oblique cell the LX, LY, LZ shown here
// can differ from map.lx, map.ly, map.lz.
void write_input_report(int unit, std::int32_t mapid, std::string_view name, const Header& h,
                        bool mrc) {
    units::write(unit,
                 "(' ------------------EMAP IMAGE ',I4,' INPUT ---------------' / 'map file: ',A,"
                 "' is read from unit: ',I4)",
                 {mapid, trim_right(name), map_unit});
    units::write(unit, "(' LX, LY, LZ              = ',3I8)", {h.n[0], h.n[1], h.n[2]});
    units::write(unit, "(' MODE                    = ',I8)", {h.mode});
    units::write(unit, "(' MX, MY, MZ              = ',3I8)", {h.start[0], h.start[1], h.start[2]});
    units::write(unit, "(' NX, NY, NZ              = ',3I8)",
                 {h.sampling[0], h.sampling[1], h.sampling[2]});
    units::write(unit, "(' XL, YL, ZL              = ',3F8.2)", {h.cell[0], h.cell[1], h.cell[2]});
    units::write(unit, "(' ALPHA,BETA,GAMMA        = ',3F8.2)",
                 {h.angle[0], h.angle[1], h.angle[2]});
    units::write(unit, "(' MAPC, MAPR, MAPS        = ',3I8)", {h.order[0], h.order[1], h.order[2]});
    units::write(unit, "(' MIN,MAX,MEAN,STD        = ',4E12.4)", {h.dmin, h.dmax, h.dmean, h.rms});
    units::write(unit, "(' ISPG,NSYMBT= ',2I8)", {h.ispg, h.nsymbt});
    // Prints `count` header words from word `first` on as reals. Both branches below cover words
    // 25 to 52: 25 + 3 for MRC, and 1 + 9 + 3 + 15 for CCP4.
    auto reals = [&](const char* fmt, int first, int count) {
        std::vector<ffmt::Arg> args;
        for (int w = first; w < first + count; ++w)
            args.emplace_back(flavour_real(h, w));
        units::write(unit, fmt, std::span<const ffmt::Arg>(args));
    };
    if (mrc) {
        reals("(' EXTRA                   = ',5F8.2)", 25, 25);
        reals("(' X0,Y0,Z0                = ',3F8.2)", 50, 3);
    } else {
        units::write(unit, "(' LSKFLG,NNOTE= ',2I8)",
                     {static_cast<std::int32_t>(h.flavour[0]), h.nnote});
        reals("(' SKWMAT                  = ',3F8.2)", 26, 9);
        reals("(' SKWTRN                  = ',3F8.2)", 35, 3);
        reals("(' EXTRA                   = ',5F8.2)", 38, 15);
    }
    // Masked on copies, because asciimask edits in place and the header is const here.
    std::array<char, 4> label = h.maplabel, stamp = h.machst;
    asciimask(label);
    asciimask(stamp);
    units::write(unit, "(' MAPLABEL                = ',A)", {std::string_view(label.data(), 4)});
    units::write(unit, "(' MACHST                  = ',A)", {std::string_view(stamp.data(), 4)});
    // The labels field has room for 10 notes of 80 characters, so a larger NNOTE must not lead the
    // copy past it. A zero or negative NNOTE prints none.
    for (int n = 1; n <= std::min(h.nnote, 10); ++n) {
        std::array<char, 80> note;
        std::memcpy(note.data(), h.labels.data() + 80 * (n - 1), 80);
        asciimask(note);
        const std::string_view text(note.data(), 80);
        if (!trim_right(text).empty())
            units::write(unit, "(' NOTES ',I2,': ',A80)", {n, text});
    }
    units::write(unit, "(' DATA POINT NUMBER       = ',I8)",
                 {static_cast<long long>(h.n[0]) * h.n[1] * h.n[2]});
    units::write(unit,
                 "(' ----------------------- END OF EMAP IMAGE ',I4,"
                 "'  -------------------------- ')",
                 {mapid});
}

// Places value p (file order) at indices i, j, k along a, b, c: mapc and mapr give the place of
// axes a and b in the storage order (1 fastest).
void place(std::int64_t p, int mapc, int mapr, std::int64_t nc, std::int64_t nr, std::int64_t ns,
           std::int64_t& i, std::int64_t& j, std::int64_t& k) {
    // With nc = 4, nr = 3 and p = 17, order (1, 2) gives i = 1, j = 5 / 4 = 1, k = 1. Order (2, 1)
    // runs along b first and gives j = 17 % 3 = 2, i = 5 / 3 = 1, k = 1.
    i = j = k = 0;
    if (mapc == 1 && mapr == 2) {
        i = p % nc, j = (p % (nc * nr)) / nc, k = p / (nc * nr);
    } else if (mapc == 1 && mapr == 3) {
        i = p % nc, k = (p % (nc * ns)) / nc, j = p / (nc * ns);
    } else if (mapc == 2 && mapr == 1) {
        j = p % nr, i = (p % (nc * nr)) / nr, k = p / (nc * nr);
    } else if (mapc == 2 && mapr == 3) {
        k = p % ns, i = (p % (nc * ns)) / ns, j = p / (nc * ns);
    } else if (mapc == 3 && mapr == 1) {
        j = p % nr, k = (p % (nr * ns)) / nr, i = p / (nr * ns);
    } else if (mapc == 3 && mapr == 2) {
        k = p % ns, j = (p % (nr * ns)) / ns, i = p / (nr * ns);
    }
}

// Brings an index into 0 to n - 1 as if the grid repeated; n must be positive. C++ remainders take
// the sign of x, hence the correction: with n = 17, -1 becomes 16 and 17 becomes 0.
std::int64_t wrap(std::int64_t x, std::int64_t n) {
    const std::int64_t r = x % n;
    return r < 0 ? r + n : r;
}

} // namespace

// Drops zero bytes and bytes above 127 and pads with blanks at the end, so the length is
// unchanged: 'A', 0, 'B' becomes "AB ". Control characters from 1 to 31 stay.
void asciimask(std::span<char> text) {
    std::size_t i = 0;
    const std::size_t len = text.size();
    // A removed byte shifts the rest left; the last place is only refilled, never examined.
    while (i + 1 < len) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 1 || b > 127) {
            // The index does not advance after a removal, because the byte shifted into this place
            // has not been examined yet.
            std::memmove(text.data() + i, text.data() + i + 1, len - i - 1);
            text[len - 1] = ' ';
        } else {
            ++i;
        }
    }
}

// Runs all header and cell checks before it allocates the data or touches `map`, so a damaged
// header cannot ask for a huge buffer. `mapid` is used for the report only.
void readccp4(std::string_view file, Emapobject& map, int mapid, int unit) {
    const std::string path(trim_right(file));
    const bool mrc = mrc_flavour(file);
    std::error_code ec;
    // The error-code overload keeps a missing file from throwing; it is then refused below with
    // the usual message.
    const auto file_size = std::filesystem::file_size(path, ec);
    std::string error;
    if (ec || !units::open(map_unit, path, units::Status::old_file, units::Form::stream,
                           units::Position::rewind, &error))
        refuse(file, "cannot be opened" + (error.empty() ? std::string() : ": " + error));
    // Releases the shared unit however the function is left. The is_open test is needed because
    // the normal path closes the unit itself once the data are read.
    struct Closer {
        ~Closer() {
            if (units::is_open(map_unit))
                units::close(map_unit);
        }
    } closer;
    if (file_size < header_bytes)
        refuse(file, "holds " + std::to_string(file_size) + " bytes, less than its " +
                         std::to_string(header_bytes) + "-byte header");
    std::array<std::byte, header_bytes> raw;
    if (!units::read_bytes(map_unit, raw))
        refuse(file, "ends inside its header");
    const Header h = parse(raw.data());

    if (h.mode < 0 || h.mode > 5)
        refuse(file, "MODE = " + std::to_string(h.mode) + " is not one of 0 to 5");
    if (h.n[0] <= 0 || h.n[1] <= 0 || h.n[2] <= 0)
        refuse(file, "extents NC, NR, NS = " + std::to_string(h.n[0]) + " " +
                         std::to_string(h.n[1]) + " " + std::to_string(h.n[2]) +
                         " must be positive");
    // The sampling counts divide the cell lengths below, so zero must not get through.
    if (h.sampling[0] <= 0 || h.sampling[1] <= 0 || h.sampling[2] <= 0)
        refuse(file, "sampling NX, NY, NZ = " + std::to_string(h.sampling[0]) + " " +
                         std::to_string(h.sampling[1]) + " " + std::to_string(h.sampling[2]) +
                         " must be positive");
    if (h.nsymbt < 0)
        refuse(file, "NSYMBT = " + std::to_string(h.nsymbt) + " is negative");
    // Computed in double because the product of three 32-bit extents can overflow even 64 bits. A
    // 10 x 10 x 10 map of mode 2 without extended header needs 1024 + 4000 = 5024 bytes; a longer
    // file is accepted.
    const double points = double(h.n[0]) * double(h.n[1]) * double(h.n[2]);
    const double needed = double(header_bytes) + double(h.nsymbt) +
                          points * static_cast<double>(bytes_per_value(h.mode));
    if (needed > static_cast<double>(file_size))
        refuse(file, "holds " + std::to_string(file_size) + " bytes; header, extended header (" +
                         std::to_string(h.nsymbt) + ") and data of mode " + std::to_string(h.mode) +
                         " need " + num(needed));

    constexpr double deg = 0.017453292519943295;
    Cell_geometry g{};
    // The division is done in single precision, the precision of the header's cell lengths, and
    // only then widened.
    g.sa = static_cast<float>(h.cell[0] / static_cast<float>(h.sampling[0]));
    g.sb = static_cast<float>(h.cell[1] / static_cast<float>(h.sampling[1]));
    g.sc = static_cast<float>(h.cell[2] / static_cast<float>(h.sampling[2]));
    g.ca = std::cos(h.angle[0] * deg);
    g.cb = std::cos(h.angle[1] * deg);
    g.cg = std::cos(h.angle[2] * deg);
    g.sg = std::sin(h.angle[2] * deg);
    // Angles that cannot form a cell make the radicand negative: alpha = beta = 30, gamma = 90
    // gives 1 - 0.75 - 0.75 = -0.5. The square root is then NaN, which reaches dz and is refused
    // by the spacing check.
    g.v = std::sqrt(1 - g.ca * g.ca - g.cb * g.cb - g.cg * g.cg + 2 * g.ca * g.cb * g.cg);
    // The work spacing is the x, y, z step of moving one sample along a, b and c together. Equal
    // counts along the three axes therefore give the same counts on the work grid, apart from
    // rounding.
    g.dx = g.sa + g.sb * g.cg + g.sc * g.cb;
    g.dy = g.sb * g.sg + g.sc * (g.ca - g.cb * g.cg) / g.sg;
    g.dz = g.sc * g.v / g.sg;
    const std::array<std::pair<const char*, double>, 6> spacings{
        {{"a/NX", g.sa}, {"b/NY", g.sb}, {"c/NZ", g.sc}, {"dx", g.dx}, {"dy", g.dy}, {"dz", g.dz}}};
    for (const auto& [label, s] : spacings)
        if (!(std::isfinite(s) && s > 0))
            refuse(file, std::string("the cell gives a spacing ") + label + " = " + num(s) +
                             " (must be positive)");
    // Every point's work-grid coordinates stay within what an index can hold.
    for (int corner = 0; corner < 8; ++corner) {
        // The bits of `corner` choose 0 or the full extent along a, b and c. Because grid is
        // linear, its extreme coordinates over the box lie at these eight corners, so no point
        // between them needs a check.
        const auto xyz =
            g.grid(corner & 1 ? h.n[0] : 0, corner & 2 ? h.n[1] : 0, corner & 4 ? h.n[2] : 0);
        for (const double c : xyz)
            if (!(std::fabs(c) < 4.0e15))
                refuse(file, "the cell places points at work-grid coordinate " + num(c));
    }
    // The far corner sets the work grid's size: extents 20, 10, 5 with unit spacings, gamma = 60
    // and c upright give x = 25 / 1.5 = 16.67, so lx is 17. Points that fall outside this box are
    // wrapped back in later.
    const auto ext = g.grid(h.n[0], h.n[1], h.n[2]);
    const auto first = g.grid(h.start[0], h.start[1], h.start[2]);
    const auto cells = g.grid(h.sampling[0], h.sampling[1], h.sampling[2]);
    const std::int32_t lx = rounded(file, "LX", ext[0]), ly = rounded(file, "LY", ext[1]),
                       lz = rounded(file, "LZ", ext[2]);
    if (lx <= 0 || ly <= 0 || lz <= 0)
        refuse(file, "the cell gives a work grid of " + std::to_string(lx) + " x " +
                         std::to_string(ly) + " x " + std::to_string(lz) + " points");
    const double work_points = double(lx) * double(ly) * double(lz);
    // The added 64 gives very small maps some room: a file of one point may still have up to 128
    // work points.
    if (work_points > max_work_growth * points + 64)
        refuse(file, "the cell gives a work grid of " + num(work_points) + " points for " +
                         num(points) + " points read: too oblique to resample");
    const std::int32_t mx = rounded(file, "MX", first[0]), my = rounded(file, "MY", first[1]),
                       mz = rounded(file, "MZ", first[2]);
    const std::int32_t nx = rounded(file, "NX", cells[0]), ny = rounded(file, "NY", cells[1]),
                       nz = rounded(file, "NZ", cells[2]);

    // Checked above: the file holds all of this.
    const auto count = static_cast<std::size_t>(h.n[0]) * static_cast<std::size_t>(h.n[1]) *
                       static_cast<std::size_t>(h.n[2]);
    // The extended header is read only to step over it, in pieces of at most 64 KiB. With NSYMBT =
    // 0 the buffer is empty and the loop does not run.
    std::vector<std::byte> bytes(std::min<std::size_t>(static_cast<std::size_t>(h.nsymbt), 65536));
    for (std::size_t left = static_cast<std::size_t>(h.nsymbt); left > 0;) {
        const std::size_t step = std::min(left, bytes.size());
        if (!units::read_bytes(map_unit, std::span(bytes.data(), step)))
            refuse(file, "ends inside its extended header");
        left -= step;
    }
    const std::size_t bpv = bytes_per_value(h.mode);
    std::vector<float> values;
    try {
        bytes.assign(count * bpv, std::byte{0});
        values.resize(count);
    } catch (const std::bad_alloc&) {
        refuse(file, "no memory for " + std::to_string(count) + " values");
    }
    if (!units::read_bytes(map_unit, bytes))
        refuse(file, "ends inside its data");
    units::close(map_unit);
    float sum = 0;
    for (std::size_t p = 0; p < count; ++p) {
        const std::byte* b = bytes.data() + p * bpv;
        float v = 0;
        if (bpv == 1) {
            // One-byte values are signed, so byte 255 reads as -1.
            v = static_cast<float>(static_cast<std::int8_t>(b[0]));
        } else if (bpv == 2) {
            std::int16_t s;
            std::memcpy(&s, b, 2);
            v = static_cast<float>(s);
        } else {
            std::memcpy(&v, b, 4);
            // Only the real modes can hold NaN or infinity, and a single one would spoil the mean
            // and, through it, the whole grid.
            if (!std::isfinite(v))
                refuse(file, "value " + std::to_string(p + 1) + " is not a finite number");
        }
        values[p] = v;
        sum += v;
    }
    bytes = {};
    const float background = sum / static_cast<float>(count);
    // Finite values can still overflow the single-precision sum.
    if (!std::isfinite(background))
        refuse(file, "the mean of its values is not a finite number");

    // The old grid is released first so that it and the new one need not be in memory together.
    map.rdata.clear();
    map.rdata.shrink_to_fit();
    try {
        // The grid starts at the mean of the values read, and the loop below adds only deviations
        // from it. Nodes that no point reaches therefore keep the mean instead of a false zero.
        map.rdata.assign(static_cast<std::size_t>(lx) * static_cast<std::size_t>(ly) *
                             static_cast<std::size_t>(lz),
                         background);
    } catch (const std::bad_alloc&) {
        units::write_line(6, "Error:  Unable to allocate EMAP rdata !");
        fatal_line(ffmt::format("(' Work map size and background: ',3I6,F10.4)",
                                {lx, ly, lz, background}));
    }
    map.lx = lx, map.ly = ly, map.lz = lz;
    map.mx = mx, map.my = my, map.mz = mz;
    map.nx = nx, map.ny = ny, map.nz = nz;
    map.mode = 2;
    // The work grid is right-angled whatever the file's cell angles were.
    map.alpha = map.beta = map.gamma = 90;
    map.dx = g.dx, map.dy = g.dy, map.dz = g.dz;
    // Half the extent plus the start index, in length units: lx = 10, mx = -5, dx = 2 puts the
    // centre at x = 0.
    map.center = {(lx / 2.0 + mx) * g.dx, (ly / 2.0 + my) * g.dy, (lz / 2.0 + mz) * g.dz};

    const std::int64_t nc = h.n[0], nr = h.n[1], ns = h.n[2];
    const auto plane = static_cast<std::int64_t>(lx) * ly;
    for (std::size_t p = 0; p < count; ++p) {
        std::int64_t i, j, k;
        place(static_cast<std::int64_t>(p), h.order[0], h.order[1], nc, nr, ns, i, j, k);
        const auto xyz =
            g.grid(static_cast<double>(i), static_cast<double>(j), static_cast<double>(k));
        // floor, not truncation, so the fraction stays in 0 to 1 for negative coordinates too:
        // -0.25 gives node -1 with fraction 0.75, and wrap then turns -1 into the last node.
        const double x0 = std::floor(xyz[0]), y0 = std::floor(xyz[1]), z0 = std::floor(xyz[2]);
        const double fx = xyz[0] - x0, fy = xyz[1] - y0, fz = xyz[2] - z0;
        const std::array<std::int64_t, 2> ix{wrap(static_cast<std::int64_t>(x0), lx),
                                             wrap(static_cast<std::int64_t>(x0) + 1, lx)};
        const std::array<std::int64_t, 2> iy{wrap(static_cast<std::int64_t>(y0), ly),
                                             wrap(static_cast<std::int64_t>(y0) + 1, ly)};
        const std::array<std::int64_t, 2> iz{wrap(static_cast<std::int64_t>(z0), lz),
                                             wrap(static_cast<std::int64_t>(z0) + 1, lz)};
        // The nearer node gets the larger share: x = 2.25 gives 0.75 to node 2 and 0.25 to node 3.
        // The eight products add up to 1, so a point's whole deviation reaches the grid.
        const std::array<double, 2> wx{1 - fx, fx}, wy{1 - fy, fy}, wz{1 - fz, fz};
        const float delta = values[p] - background;
        for (int c = 0; c < 2; ++c)
            for (int b = 0; b < 2; ++b)
                for (int a = 0; a < 2; ++a) {
                    float& cell =
                        map.rdata[static_cast<std::size_t>(ix[a] + lx * iy[b] + plane * iz[c])];
                    // Must add, not assign, because several points can share a node, and with an
                    // extent of 1 both neighbours along that axis are the same node.
                    cell = static_cast<float>(cell + delta * (wx[a] * wy[b] * wz[c]));
                }
    }
    // Has to follow the loop, since the grid is finished only when the last point has been spread.
    mapstat(map);
    if (unit > 0)
        write_input_report(unit, mapid, map.mapname.view(), h, mrc);
}

// Map numbers count from 1, while `emaps` is indexed from 0.
void readccp4(std::string_view file, std::int32_t mapid, int unit) {
    if (mapid < 1 || mapid > static_cast<std::int32_t>(emaps.size()))
        fatal_line(" readccp4: map number " + std::to_string(mapid) + " is not among the " +
                   std::to_string(emaps.size()) + " maps");
    readccp4(file, emaps[static_cast<std::size_t>(mapid - 1)], mapid, unit);
}

void wrtccp4(std::string_view file, const Emapobject& map, int unit) {
    const std::string path(trim_right(file));
    const bool mrc = mrc_flavour(file);
    // Negative extents are taken as 0, since converting them to size_t would give huge numbers.
    // The size check that follows comes before the file is opened, so a record that does not fit
    // its grid leaves an existing file untouched.
    const std::size_t count = static_cast<std::size_t>(std::max(map.lx, 0)) *
                              static_cast<std::size_t>(std::max(map.ly, 0)) *
                              static_cast<std::size_t>(std::max(map.lz, 0));
    if (map.rdata.size() != count)
        fatal_line(" wrtccp4: map " + std::string(map.mapname.trimmed()) + " holds " +
                   std::to_string(map.rdata.size()) + " values for a grid of " +
                   std::to_string(count));
    // Zero-filled, so words not set below stay 0. Word 24, the extended header's length, is one of
    // them, which puts the data directly at byte 1024.
    std::array<std::byte, header_bytes> h{};
    const std::array<std::int32_t, 3> n{map.lx, map.ly, map.lz}, m{map.mx, map.my, map.mz},
        cells{map.nx, map.ny, map.nz};
    const std::array<double, 3> d{map.dx, map.dy, map.dz};
    const std::array<double, 3> angles{map.alpha, map.beta, map.gamma};
    for (int a = 0; a < 3; ++a) {
        put(h.data(), 1 + a, n[a]);
        put(h.data(), 5 + a, m[a]);
        put(h.data(), 8 + a, cells[a]);
        // The cell length is count times spacing; readccp4 divides the two again to recover the
        // spacing.
        put(h.data(), 11 + a, static_cast<float>(cells[a]) * static_cast<float>(d[a]));
        put(h.data(), 14 + a, static_cast<float>(angles[a]));
        // Axis order 1, 2, 3 matches the layout of rdata, where x runs fastest.
        put(h.data(), 17 + a, std::int32_t{a + 1});
    }
    put(h.data(), 4, std::int32_t{2});
    put(h.data(), 20, static_cast<float>(map.dmin));
    put(h.data(), 21, static_cast<float>(map.dmax));
    put(h.data(), 22, static_cast<float>(map.dmean));
    if (mrc) {
        // The origin in length units, start index times spacing: -5 and 2 give -10.
        for (int a = 0; a < 3; ++a)
            put(h.data(), 50 + a, static_cast<float>(m[a] * d[a]));
    } else {
        // The diagonal of the 3 x 3 skew matrix in words 26 to 34, making it the identity.
        for (int w : {26, 30, 34})
            put(h.data(), w, 1.0f);
    }
    std::memcpy(h.data() + 208, "EMAP", 4);
    std::memcpy(h.data() + 212, "ALL ", 4);
    put(h.data(), 55, static_cast<float>(map.dstd));
    put(h.data(), 56, std::int32_t{3});
    // Blanks go in before the text, so the rest of label 1 and labels 2 and 3, counted by NNOTE =
    // 3, are blank rather than zero bytes.
    std::memset(h.data() + 224, ' ', 800);
    const std::string_view label1 = " This map is created with the emap module";
    std::memcpy(h.data() + 224, label1.data(), label1.size());

    std::string error;
    if (!units::open(map_unit, path, units::Status::replace, units::Form::stream,
                     units::Position::rewind, &error))
        fatal_line(" wrtccp4: cannot write map file " + path + ": " + error);
    units::write_bytes(map_unit, h);
    units::write_bytes(map_unit, std::as_bytes(std::span(map.rdata)));
    // The results of the writes above are not looked at; a failed write is reported here, at the
    // close.
    if (!units::close_checked(map_unit))
        fatal_line(" wrtccp4: map file " + path + " could not be written completely");
    if (unit <= 0)
        return;
    units::write(unit, "(' map object: ',A,' is written to: ',A)", {map.mapname.trimmed(), path});
    // Parsed back from the bytes just written, so the report shows the single-precision values
    // that are in the file.
    Header r = parse(h.data());
    r.nsymbt = 0;
    // Lines 2 to 12 of the input report, then the labels written and the point count.
    units::write(unit, "(' LX, LY, LZ              = ',3I8)", {r.n[0], r.n[1], r.n[2]});
    units::write(unit, "(' MODE                    = ',I8)", {r.mode});
    units::write(unit, "(' MX, MY, MZ              = ',3I8)", {r.start[0], r.start[1], r.start[2]});
    units::write(unit, "(' NX, NY, NZ              = ',3I8)",
                 {r.sampling[0], r.sampling[1], r.sampling[2]});
    units::write(unit, "(' XL, YL, ZL              = ',3F8.2)", {r.cell[0], r.cell[1], r.cell[2]});
    units::write(unit, "(' ALPHA,BETA,GAMMA        = ',3F8.2)",
                 {r.angle[0], r.angle[1], r.angle[2]});
    units::write(unit, "(' MAPC, MAPR, MAPS        = ',3I8)", {1, 2, 3});
    units::write(unit, "(' MIN,MAX,MEAN,STD        = ',4E12.4)",
                 {map.dmin, map.dmax, map.dmean, map.dstd});
    units::write(unit, "(' ISPG,NSYMBT= ',2I8)", {0, 0});
    auto reals = [&](const char* fmt, int first, int count_words) {
        std::vector<ffmt::Arg> args;
        for (int w = first; w < first + count_words; ++w)
            args.emplace_back(flavour_real(r, w));
        units::write(unit, fmt, std::span<const ffmt::Arg>(args));
    };
    if (mrc) {
        reals("(' EXTRA                   = ',5F8.2)", 25, 25);
        reals("(' X0,Y0,Z0                = ',3F8.2)", 50, 3);
    } else {
        units::write(unit, "(' LSKFLG,NNOTE= ',2I8)", {0, 3});
        reals("(' SKWMAT                  = ',3F8.2)", 26, 9);
        reals("(' SKWTRN                  = ',3F8.2)", 35, 3);
        reals("(' EXTRA                   = ',5F8.2)", 38, 15);
    }
    units::write(unit, "(' MAPLABEL                = ',A)", {"EMAP"});
    units::write(unit, "(' MACHST                  = ',A)", {"ALL "});
    // Blank notes are printed here, whereas the input report leaves them out.
    for (int k = 1; k <= 3; ++k)
        units::write(unit, "(' NOTES ',I2,': ',A80)",
                     {k, std::string_view(r.labels.data() + 80 * (k - 1), 80)});
    units::write(unit, "(' DATA POINT NUMBER       = ',I8)", {static_cast<long long>(count)});
}

void rdemap(std::string_view file, std::int32_t mapid, int unit) {
    if (mapid < 1 || mapid > static_cast<std::int32_t>(emaps.size()))
        fatal_line(" rdemap: map number " + std::to_string(mapid) + " is not among the " +
                   std::to_string(emaps.size()) + " maps");
    Emapobject& map = emaps[static_cast<std::size_t>(mapid - 1)];
    // Set before the blank test, so a blank `file` still replaces the old name while the map's
    // other fields stay as they were.
    map.mapname = file;
    const std::string_view name = map.mapname.view();
    if (map.mapname.blank())
        return;
    // Map endings are tried before .pdb, so a name containing both ".map" and ".pdb" is read as a
    // density file.
    for (const std::string_view ext : {".ccp4", ".CCP4", ".map", ".MAP", ".mrc", ".MRC"})
        if (has(name, ext)) {
            readccp4(name, map, mapid, unit);
            return;
        }
    if (has(name, ".pdb") || has(name, ".PDB")) {
        double resolution = 0;
        // `emrigs` must be filled before this call. When several bodies use the map the last one
        // decides: resolutions 3 and then 5 give 5.
        for (const Emaprigid& body : emrigs)
            if (body.mapid == mapid)
                resolution = body.resolution;
        // Also covers a map that no body refers to, where the resolution is still 0 and becomes
        // 2.0.
        if (resolution < 0.1)
            resolution = 2.0;
        pdb2map(name, mapid, resolution, unit);
        return;
    }
    fatal_line(" Constraint map format is not supported: " + std::string(trim_right(name)));
}

} // namespace kestro::emap

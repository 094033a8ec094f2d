// The library's coordinate-file reader: the atom count and the coordinates with the box of
// fixed-column text files (what the lines after the coordinates are, for any atom count) and of
// NetCDF restarts; failures; no writes beyond the 3 * natom coordinates; silent probing.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>
#include <unistd.h>

#include "kestro/api/exports_records.h"
#include "kestro/api/tests/api_systems.h"
#include "kestro/ewald/unitcell.h"
#include "kestro/output/netcdf_restart.h"
#include "lib/netcdf_conventions.h"
#include "lib/units.h"

namespace kestro {
namespace {

using testing::name_field;

// A value that no ramp or box in these tests contains, so an element that still holds it was not
// written by the reader.
constexpr double guard_value = -777.0;
// Room for four full lines of six values. A reader that stored whole lines past the last atom
// would hit these elements and not foreign memory.
constexpr std::size_t guard_count = 24;

// The process number keeps test programs running side by side apart. Within one process the same
// stem gives the same path, so a later file replaces the earlier one.
std::string scratch(const std::string& stem) {
    return ::testing::TempDir() + std::to_string(getpid()) + "_" + stem;
}

// Six 12-column values to a line, as the restart writer lays them out.
void put_values(std::ofstream& out, const std::vector<double>& v) {
    char buf[16];
    for (std::size_t k = 0; k < v.size(); ++k) {
        std::snprintf(buf, sizeof buf, "%12.7f", v[k]);
        out << buf;
        // Ends a line after every sixth value and after the last, without a blank line when the
        // two coincide: 15 values give lines of 6, 6 and 3, and 12 give two full lines. No values
        // write nothing.
        if ((k + 1) % 6 == 0 || k + 1 == v.size())
            out << '\n';
    }
}

// Steps of 0.25 are exact both in binary and in seven decimals, so the values read back can be
// compared with ==.
std::vector<double> ramp(int natom, double start) {
    std::vector<double> v(3 * static_cast<std::size_t>(natom));
    for (std::size_t k = 0; k < v.size(); ++k)
        v[k] = start + 0.25 * static_cast<double>(k);
    return v;
}

// Three edges and three angles. The edges differ from one another, so an exchange of two of them
// would be noticed.
const std::vector<double> box_line = {30.5, 31.25, 32.0, 90.0, 100.5, 90.0};

// Describes a file to write. The count line is copied as it stands, so it can carry a time or
// unusual spacing, while natom decides how many values follow.
struct Text_file {
    int natom;
    std::string count_line;
    int velocity_lines_kept; // -1 all, else the first lines of the velocities only
    bool box;
};

std::string write_text(const std::string& stem, const Text_file& f) {
    const std::string path = scratch(stem);
    std::ofstream out(path);
    out << "title of a restart\n" << f.count_line << '\n';
    put_values(out, ramp(f.natom, 1.0));
    if (f.velocity_lines_kept != 0) {
        // Velocities start at -3.0 and coordinates at 1.0, so a reader that confused the two
        // blocks would return visibly wrong numbers. Keeping 2 lines cuts the 15 values of 5 atoms
        // to 12.
        std::vector<double> v = ramp(f.natom, -3.0);
        if (f.velocity_lines_kept > 0)
            v.resize(6 * static_cast<std::size_t>(f.velocity_lines_kept));
        put_values(out, v);
    }
    if (f.box)
        put_values(out, box_line);
    return path;
}

// Both numbers start at -5, which is neither a count nor a status expected here, so a call that
// leaves its result unset is noticed.
struct Result {
    std::int32_t natom = -5;
    std::int32_t ierr = -5;
    std::vector<double> x;
    std::array<double, 6> box{};
    std::string out, err;
};

// Both calls, with the coordinate array sized by the count and followed by guard values.
Result read_file(const std::string& path, int size_natom = -1) {
    // size_natom sets the array size for files whose count can't be read; otherwise the count
    // returned by the first call decides.
    Result r;
    const std::string field = name_field(path);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    ext_get_inpcrd_natom_(field.c_str(), &r.natom);
    const int n = size_natom >= 0 ? size_natom : std::max(r.natom, 0);
    r.x.assign(3 * static_cast<std::size_t>(n) + guard_count, guard_value);
    // The box starts with guard values too, so a box of zeros in a result was written by the
    // reader and is not left over from here.
    r.box.fill(guard_value);
    ext_read_inpcrd_file_(field.c_str(), r.x.data(), r.box.data(), &r.ierr);
    // Text still buffered in the units has to reach the streams before the capture ends, or the
    // checks for silence would miss it.
    units::flush_all();
    r.out = ::testing::internal::GetCapturedStdout();
    r.err = ::testing::internal::GetCapturedStderr();
    for (std::size_t k = 3 * static_cast<std::size_t>(n); k < r.x.size(); ++k)
        EXPECT_EQ(r.x[k], guard_value) << path << ": written beyond the coordinates at " << k;
    // Drops the guard values once they are checked, so tests can compare x directly with the
    // expected coordinates.
    r.x.resize(3 * static_cast<std::size_t>(n));
    return r;
}

std::array<double, 6> zero_box() {
    return {};
}
std::array<double, 6> the_box() {
    std::array<double, 6> b{};
    std::copy(box_line.begin(), box_line.end(), b.begin());
    return b;
}

// The box flag here is the expected result and can differ from the one in file: a file may end
// with a box line and still be refused, and then the box is zero.
struct Layout_case {
    const char* name;
    Text_file file;
    int ierr;
    bool box;
};

// What follows the coordinates, for large and tiny systems. Velocities of 5 atoms take three
// lines, of 3 or 4 atoms two, of 1 or 2 atoms one.
TEST(Inpcrd_text, LinesAfterTheCoordinates) {
    // The number of lines left decides what they are. For 5 atoms none means nothing more, 1 a
    // box, 3 velocities, and 4 velocities and box; 2 fits none of these and fails, whether it is
    // two velocity lines or one and a box. For 2 atoms, velocities would also take one line, and a
    // single line is read as the box.
    const std::vector<Layout_case> cases = {
        {"coordinates only", {5, "    5", 0, false}, 0, false},
        {"coordinates and box", {5, "    5", 0, true}, 0, true},
        {"velocities", {5, "    5  0.1000000E+02", -1, false}, 0, false},
        {"velocities and box", {5, "    5  0.1000000E+02", -1, true}, 0, true},
        {"cut inside the velocities", {5, "    5", 2, false}, 1, false},
        {"one velocity line and a box", {5, "    5", 1, true}, 1, false},
        {"1000 atoms with velocities and box", {1000, " 1000", -1, true}, 0, true},
        {"1000 atoms cut inside the velocities", {1000, " 1000", 100, false}, 1, false},
        {"4 atoms, box", {4, "4", 0, true}, 0, true},
        {"4 atoms, velocities", {4, "4", -1, false}, 0, false},
        {"4 atoms, velocities and box", {4, "4", -1, true}, 0, true},
        {"3 atoms, velocities and box", {3, "3", -1, true}, 0, true},
        {"2 atoms, box", {2, "2", 0, true}, 0, true},
        {"2 atoms, velocities and box", {2, "2", -1, true}, 0, true},
        {"1 atom, velocities and box", {1, "1", -1, true}, 0, true},
        {"1 atom, nothing after", {1, "1", 0, false}, 0, false},
        {"no atoms, box", {0, "0", 0, true}, 0, true},
    };
    for (const Layout_case& c : cases) {
        const Result r = read_file(write_text("layout.crd", c.file));
        EXPECT_EQ(r.natom, c.file.natom) << c.name;
        EXPECT_EQ(r.ierr, c.ierr) << c.name;
        // The coordinates must be complete even in the cases that fail, because the error lies in
        // the lines after them.
        EXPECT_EQ(r.x, ramp(c.file.natom, 1.0)) << c.name;
        EXPECT_EQ(r.box, c.box ? the_box() : zero_box()) << c.name;
        EXPECT_EQ(r.out + r.err, "") << c.name;
    }
}

TEST(Inpcrd_text, CountIsTheFirstIntegerOfTheSecondLine) {
    for (const char* line : {"1234", " 1234  0.0000000E+00", "1234 12.5 extra words"}) {
        const std::string path = scratch("count.crd");
        {
            // The inner block closes the stream, so all lines are on disk before the file is read.
            std::ofstream out(path);
            out << "title\n" << line << '\n';
            put_values(out, ramp(1234, 0.0));
        }
        const Result r = read_file(path);
        EXPECT_EQ(r.natom, 1234) << line;
        EXPECT_EQ(r.ierr, 0) << line;
    }
}

struct Failure_case {
    const char* name;
    std::string content; // "<missing>": no file at all
};

TEST(Inpcrd_text, UnreadableFiles) {
    // In the last case a number stands on the third line; it must not be taken for the count that
    // the blank second line lacks.
    const std::vector<Failure_case> cases = {
        {"missing file", "<missing>"},
        {"empty file", ""},
        {"title only", "title\n"},
        {"count not a number", "title\nmany atoms\n"},
        {"negative count", "title\n   -3\n"},
        {"blank count line", "title\n\n   1.0000000   2.0000000   3.0000000\n"},
    };
    for (const Failure_case& c : cases) {
        const std::string path = scratch("bad.crd");
        // Removes the file of the previous case, which has the same path, so that the first kind
        // of case really finds none.
        std::remove(path.c_str());
        if (c.content != "<missing>")
            std::ofstream(path) << c.content;
        const Result r = read_file(path, 2);
        EXPECT_EQ(r.natom, -1) << c.name;
        EXPECT_EQ(r.ierr, 1) << c.name;
        EXPECT_EQ(r.out + r.err, "") << c.name;
        // A failed read has to close its unit as well, or the unit would still be occupied at the
        // next call.
        EXPECT_FALSE(units::is_open(9)) << c.name;
    }
}

TEST(Inpcrd_text, BadOrShortCoordinatesFailAfterWhatWasRead) {
    const std::string path = scratch("short.crd");
    {
        std::ofstream out(path);
        out << "title\n    4\n";
        // Four atoms need two lines. The first is good and the second breaks at its second value,
        // so the six values of the first line must be returned along with the error.
        put_values(out, std::vector<double>{1, 2, 3, 4, 5, 6});
        out << "   7.0000000   x.0000000   9.0000000  10.0000000  11.0000000  12.0000000\n";
    }
    const Result r = read_file(path);
    EXPECT_EQ(r.natom, 4);
    EXPECT_EQ(r.ierr, 1);
    EXPECT_EQ(std::vector<double>(r.x.begin(), r.x.begin() + 6),
              (std::vector<double>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(r.box, zero_box());
}

TEST(Inpcrd_text, ShippedRestartAgreesWithAPlainParse) {
    const Result r = read_file(testing::system_dir("ala2_water") + "/system.crd");
    ASSERT_EQ(r.ierr, 0);
    EXPECT_EQ(r.natom, 2218);
    // The expected coordinates come from the test helpers' own parse of the restart, not from the
    // reader under test.
    EXPECT_EQ(r.x, testing::restart_coordinates("ala2_water"));
    EXPECT_EQ(r.box, (std::array<double, 6>{28.694, 28.694, 28.694, 90, 90, 90}));
}

class Inpcrd_netcdf : public ::testing::Test {
protected:
    // The print switch is global, so it is set back to 1 after each test whatever the test or the
    // reader did to it.
    void TearDown() override { velmonetcdf_mod::verbose_netcdf = 1; }

    std::string write_restart(const std::string& stem, int natom, int ntb) {
        const std::string path = scratch(stem);
        std::remove(path.c_str());
        // The writer gets no cell as an argument and takes it from the global unit cell, which
        // therefore has to be filled before the call.
        ewald::fill_ucell(20.5, 21.5, 22.5, 91.0, 92.0, 93.0);
        const std::vector<double> x = ramp(natom, 0.125);
        const std::vector<double> v = ramp(natom, -1.0);
        binrestart::write_nc_restart(path, "netcdf restart", 'O', natom, ntb, true, x, v, 4.5,
                                     true);
        return path;
    }
};

TEST_F(Inpcrd_netcdf, RestartWithAndWithoutCell) {
    // With ntb 0 the global cell is still filled, yet the file must carry none and the reader must
    // return zeros.
    for (int ntb : {1, 0}) {
        const Result r = read_file(write_restart("restart.nc", 7, ntb));
        EXPECT_EQ(r.natom, 7) << ntb;
        EXPECT_EQ(r.ierr, 0) << ntb;
        EXPECT_EQ(r.x, ramp(7, 0.125)) << ntb;
        const std::array<double, 6> cell = {20.5, 21.5, 22.5, 91.0, 92.0, 93.0};
        EXPECT_EQ(r.box, ntb > 0 ? cell : zero_box()) << ntb;
        EXPECT_EQ(r.out + r.err, "") << ntb;
    }
}

TEST_F(Inpcrd_netcdf, ProbingTextPrintsNothing) {
    // Printing is switched on to make the test meaningful: finding out that a text file is not
    // NetCDF must stay silent even then.
    velmonetcdf_mod::verbose_netcdf = 1;
    const Result r = read_file(write_text("probe.crd", {3, "3", 0, true}));
    EXPECT_EQ(r.natom, 3);
    EXPECT_EQ(r.ierr, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
}

} // namespace
} // namespace kestro

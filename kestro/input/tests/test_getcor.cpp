/*
 * Runs getcor on formatted text, unformatted record files and NetCDF restarts, both good and
 * damaged. Each test writes a file at the fixture's temporary path, calls getcor, mostly through
 * run, and compares the arrays, time, box, log text and exit status that come back. The path and
 * the bead count reach getcor through namespace-level settings and not as arguments, so the
 * fixture sets them before each test. The ntx argument picks the text or record layout and decides
 * whether velocities are kept, but a NetCDF file is read as such under any ntx from 1 to 7.
 */
#include "kestro/input/getcor.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "kestro/core/amoeba_mdin.h"
#include "kestro/core/file_io_dat.h"
#include "kestro/ewald/unitcell.h"
#include "kestro/input/crd_text.h"
#include "kestro/input/tests/crd_files.h"
#include "kestro/output/netcdf_restart.h"
#include "lib/tests/unit_capture.h"

namespace kestro {
namespace {

namespace fio = file_io_dat;
using namespace kestro::testing;

// The time starts at -5, a value that none of the test files holds, so a test can tell a time that
// was never set from one that was read.
struct Result {
    std::vector<double> x, v, f, box;
    double t = -5;
    std::string log;
    int status = -1; // exit status, -1 when getcor returned
};

class Getcor_test : public ::testing::Test {
protected:
    void SetUp() override {
        file = temp_path("inpcrd");
        fio::inpcrd = file;
        amoeba_mdin::am_nbead = 1;
    }
    // The bead count is put back because BeadCopies leaves it at 4, and that would change the
    // array sizes in whatever runs next.
    void TearDown() override {
        std::remove(file.c_str());
        amoeba_mdin::am_nbead = 1;
    }
    // Each array is filled with -7 beforehand, so an element that getcor leaves alone is easy to
    // spot. The NetCDF test relies on this to show that the box is not touched.
    Result run(int natom, int ntx, int irest = 1, int writeln = 0) {
        Result r;
        const std::size_t n3 = 3 * static_cast<std::size_t>(natom);
        // Only the coordinates have room for every bead: 2 atoms and 4 beads make 24 values, while
        // the velocities stay at 6. A test must therefore set am_nbead before it calls run.
        r.x.assign(n3 * amoeba_mdin::am_nbead, -7.0);
        r.v.assign(n3, -7.0);
        r.f.assign(n3, -7.0);
        r.box.assign(3, -7.0);
        Unit_capture log(6);
        r.status =
            exit_status_of([&] { getcor(natom, r.x, r.v, r.f, ntx, r.box, irest, r.t, writeln); });
        r.log = log.text();
        if (units::is_open(9)) // left open by a fatal exit that did not end the process
            units::close(9);
        return r;
    }
    // A formatted file: title, count line, coordinates, optionally velocities and a box line.
    void write_formatted(int natom, const std::vector<double>& x, const std::vector<double>& v,
                         double time = 2.5, int width = 5) {
        std::string text = "formatted title\n" + count_line(natom, width, time) + crd_lines(x);
        if (!v.empty())
            text += crd_lines(v);
        // The box line is written whether or not there are velocities. With 3 atoms and velocities
        // the file has two coordinate lines, two velocity lines and then the box.
        write_text(file, text + crd_lines({30, 30, 30, 90, 90, 90}));
    }
    std::string file;
};

TEST(Crd_text, CountWidthFromBlankColumns) {
    struct Case {
        const char* line;
        int width;
    };
    // The width is at least 5 and at most 8. Leading blanks do not end the count, a digit in
    // column 6 or 7 widens it, and a nine-digit run is still cut at 8. A line that stops after
    // column 5 gives 5.
    for (const Case& c : std::vector<Case>{{"   20  0.1000000e+01", 5},
                                           {"123456 0.1000000e+01", 6},
                                           {"1234567 0.1000000e+01", 7},
                                           {"12345678", 8},
                                           {"123456789", 8},
                                           {"   20", 5}}) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(crd_text::count_width(c.line), c.width);
    }
}

TEST_F(Getcor_test, FormattedCountWidthsAndTime) {
    // The count fills the columns up to the first blank that ends it.
    const auto x = crd_values(300, 1.0);
    // The time is checked along with the coordinates because its field starts where the count
    // ends, so a wrong width would spoil both.
    for (int width = 5; width <= 8; ++width) {
        SCOPED_TRACE(width);
        write_formatted(100, x, {}, 1.0, width);
        const Result r = run(100, 1);
        ASSERT_EQ(r.status, -1) << r.log;
        EXPECT_EQ(r.x, x);
        EXPECT_EQ(r.t, 1.0);
        EXPECT_EQ(fio::title1.str(), "formatted title");
    }
}

TEST_F(Getcor_test, FormattedVelocitiesByKind) {
    const auto x = crd_values(9, 1.0);
    const auto v = crd_values(9, -3.0);
    write_formatted(3, x, v);
    for (int ntx : {1, 5, 7}) {
        SCOPED_TRACE(ntx);
        const Result r = run(3, ntx);
        ASSERT_EQ(r.status, -1) << r.log;
        EXPECT_EQ(r.x, x);
        // The file holds velocities in all three runs, but ntx = 1 must still return zeros, not
        // the file's values and not the -7 filler.
        EXPECT_EQ(r.v, ntx == 1 ? std::vector<double>(9, 0.0) : v);
    }
    const Result kept = run(3, 1, 0);
    EXPECT_EQ(kept.t, -5) << "irest 0 leaves the time alone";
}

TEST_F(Getcor_test, ReportLines) {
    write_formatted(2, crd_values(6, 1.0), {}, 12.5);
    // The title is 15 characters long and is printed padded to 80, which accounts for the 65
    // blanks in the expected text.
    const Result r = run(2, 1, 1, 1);
    const std::string dashes(80, '-');
    EXPECT_EQ(r.log, "\n" + dashes + "\n   3.  ATOMIC COORDINATES AND VELOCITIES\n" + dashes +
                         "\n\nformatted title" + std::string(65, ' ') +
                         "\n begin time read from input coords =    12.500 ps\n\n");
    EXPECT_EQ(run(2, 1, 1, 0).log, "") << "writeln 0 keeps the formatted kinds quiet";
    // A time past its field is written whole, not as stars.
    write_formatted(2, crd_values(6, 1.0), {}, 2.5e9);
    // In fixed form with three decimals 2.5e9 would take 14 characters, more than the ten used for
    // 12.500 above, so the exponent form is expected.
    EXPECT_NE(run(2, 1, 1, 1).log.find(" begin time read from input coords = 2.500E+09 ps\n"),
              std::string::npos);
}

TEST_F(Getcor_test, MalformedFormattedFiles) {
    const auto x = crd_values(30, 1.0);
    const auto v = crd_values(30, -1.0);
    // Lines are numbered from 1, as in the error messages. The text has to end in a newline:
    // otherwise find returns npos, adding 1 wraps it to 0, and the loop starts over from the
    // beginning.
    auto with_line = [&](const std::string& text, int line, const std::string& replacement) {
        std::string out;
        std::size_t pos = 0;
        for (int k = 1; pos < text.size(); ++k) {
            const std::size_t end = text.find('\n', pos) + 1;
            out += k == line ? replacement + "\n" : text.substr(pos, end - pos);
            pos = end;
        }
        return out;
    };
    const std::string good = "title\n" + count_line(10, 5, 0) + crd_lines(x) + crd_lines(v);
    std::string stars = crd_lines(x).substr(73 * 3, 72);
    stars.replace(12, 12, "************");
    std::string bad_velocity = crd_lines(v).substr(73, 72);
    bad_velocity.replace(0, 12, "   1.2.3.4.5");
    // The fifth coordinate line loses its last field, leaving 29 of the 30 values, which is 9
    // whole atoms and part of a tenth.
    std::string one_short = crd_lines(x).substr(73 * 4, 72 - 12);
    // The text is cut where the fifth coordinate line begins, so 24 values remain and the
    // velocities are gone too.
    const std::string cut = good.substr(0, good.find(crd_lines(x).substr(73 * 4, 72)));
    const std::string not_enough = "ERROR: I could not find enough coordinates in \n" + file + "\n";
    const std::string problem = "ERROR: Problem reading coordinates or velocities from " + file +
                                "\nI could not understand line ";
    struct Case {
        const char* name;
        std::string text;
        int ntx;
        std::string log_start;
        std::string log_has;
    };
    // In the asterisk case the overflow hint must come before the line report, so the hint is the
    // expected start and the report is only searched for. The echoed line is padded to 256
    // characters.
    const std::vector<Case> cases = {
        {"last coordinate line missing", cut, 1, not_enough,
         " " + file +
             ": the second line gives 10 atoms, whose 30 coordinates take 5 lines of 6; the file "
             "holds 24 of them (8 atoms whole): it is cut short."},
        {"one value short", with_line(good, 7, one_short), 1, not_enough,
         "; the file holds 29 of them (9 atoms whole): it is cut short."},
        {"asterisks on the fourth coordinate line", with_line(good, 6, stars), 1,
         "*s in the inpcrd file often indicate an overflow",
         problem + "    6 :\n" + stars + std::string(256 - 72, ' ') + "\n\n"},
        {"bad value among the velocities", with_line(good, 9, bad_velocity), 5,
         problem + "    9 :\n", ""},
        {"velocities missing", good.substr(0, good.size() - crd_lines(v).size()), 5,
         "ERROR: I could not find enough velocities in \n" + file + "\n",
         "the file holds none of them: it has no velocities, which ntx = 5"},
        {"second line not numbers", "title\n   ab  0.0\n" + crd_lines(x), 1,
         "ERROR: I could not find the number of atoms or the time on\n       the second line of "
         "your inpcrd file [" +
             file + "]. Bad INPCRD file!\n",
         ""},
        {"empty file", "", 1, "ERROR: I could not find the number of atoms", ""},
        {"atom count mismatch", "title\n" + count_line(11, 5, 0) + crd_lines(x), 1,
         "\n  FATAL: NATOM mismatch in coord and topology files\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_text(file, c.text);
        const Result r = run(10, c.ntx);
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(r.log.starts_with(c.log_start)) << r.log;
        // An empty log_has is found in any text, so those cases rest on the start of the log
        // alone.
        EXPECT_NE(r.log.find(c.log_has), std::string::npos) << r.log;
    }
}

TEST_F(Getcor_test, BeadCopies) {
    amoeba_mdin::am_nbead = 4;
    const auto x = crd_values(6, 1.0);
    write_formatted(2, x, {});
    // The file holds 2 atoms, just one bead, so its six values must be repeated for all four
    // beads.
    Result r = run(2, 1);
    ASSERT_EQ(r.status, -1) << r.log;
    for (int b = 0; b < 4; ++b)
        EXPECT_EQ(std::vector<double>(r.x.begin() + 6 * b, r.x.begin() + 6 * (b + 1)), x) << b;

    // With 8 atoms in the file, 2 for each of the 4 beads, every bead gets its own coordinates and
    // nothing is copied. The caller still passes natom = 2.
    const auto all = crd_values(24, 5.0);
    write_formatted(8, all, {});
    r = run(2, 1);
    ASSERT_EQ(r.status, -1) << r.log;
    EXPECT_EQ(r.x, all);

    // The unformatted and NetCDF kinds hold one bead, which every bead takes.
    const std::vector<double> v(6, 0.0);
    const std::string title = "unformatted title" + std::string(63, ' ');
    // Here ntx = 2 reads the record file and ntx = 5 is run on a NetCDF restart.
    for (const int ntx : {2, 5}) {
        SCOPED_TRACE(ntx);
        if (ntx == 2)
            Record_file(20, file).record(title).record(std::int32_t{2}).record(x);
        else
            binrestart::write_nc_restart(file, "netcdf title", 'R', 2, 0, true, x, v, 8.5, true);
        r = run(2, ntx);
        ASSERT_EQ(r.status, -1) << r.log;
        for (int b = 0; b < 4; ++b)
            EXPECT_EQ(std::vector<double>(r.x.begin() + 6 * b, r.x.begin() + 6 * (b + 1)), x) << b;
    }
}

TEST_F(Getcor_test, UnformattedKinds) {
    const auto x = crd_values(6, 1.0);
    const auto v = crd_values(6, -2.0);
    const auto f = crd_values(6, 7.0);
    const std::string title = "unformatted title" + std::string(63, ' ');
    const std::int32_t natom = 2;
    const double time = 4.25;
    const std::string time_line = " begin time read from input coords =     4.250 ps\n\n";
    {
        // For ntx = 3 the count stands alone in its record and the record after the coordinates
        // holds forces. The log then reports a time of 0.000 although the caller's time is left
        // alone.
        Record_file(20, file).record(title).record(natom).record(x).record(f);
        const Result r = run(2, 3);
        ASSERT_EQ(r.status, -1) << r.log;
        EXPECT_EQ(r.x, x);
        EXPECT_EQ(r.f, f);
        EXPECT_EQ(r.t, -5) << "kind 3 carries no time";
        EXPECT_EQ(r.log, title + "\n begin time read from input coords =     0.000 ps\n\n");
        // The same file read with ntx = 2 ignores the force record and sets the velocities to
        // zero.
        EXPECT_EQ(run(2, 2).v, std::vector<double>(6, 0.0));
    }
    {
        // From ntx = 4 on, the count and the time share one record, and velocities follow the
        // coordinates.
        Record_file(20, file).record(title).record(natom, time).record(x).record(v);
        const Result r = run(2, 4);
        ASSERT_EQ(r.status, -1) << r.log;
        EXPECT_EQ(r.v, v);
        EXPECT_EQ(r.t, time);
        EXPECT_EQ(r.log, title + "\n" + time_line);
    }
    {
        Record_file(20, file)
            .record(title)
            .record(natom, time)
            .record(x)
            .record(v)
            .record(std::string("  30 30.0 30 0 0 0"));
        const Result r = run(2, 6);
        ASSERT_EQ(r.status, -1) << r.log;
        EXPECT_EQ(r.box, (std::vector<double>{30, 30, 30}));
        // The box record gives its angles as 0, which is taken to mean 90. The caller's box gets
        // just the three lengths, and the angles go to the unit cell.
        EXPECT_EQ(ewald::unitcell.alpha, 90);
        EXPECT_EQ(ewald::unitcell.gamma, 90);
        EXPECT_EQ(ewald::unitcell.c, 30);
        EXPECT_EQ(r.log, " NEW EWALD BOX PARAMETERS from inpcrd file:\n"
                         "     A     =  30.00000  B    =  30.00000  C     =  30.00000\n\n"
                         "     ALPHA =  90.00000  BETA =  90.00000  GAMMA =  90.00000\n\n" +
                             title + "\n" + time_line);
    }
    // Writing is held back in a function because all cases use the same path. If the files were
    // written while the table is built, each would replace the one before.
    struct Case {
        const char* name;
        std::function<void()> write;
        int ntx;
        std::string log;
    };
    // An angle of 0.5 is refused, unlike the 0 above that becomes 90. The short coordinate record
    // holds 5 values where 2 atoms need 6.
    const std::vector<Case> cases = {
        {"bad box angle",
         [&] {
             Record_file(20, file)
                 .record(title)
                 .record(natom, time)
                 .record(x)
                 .record(v)
                 .record(std::string("30 30 30 0.5 90 90"));
         },
         6, "\nEWALD: BAD BOX PARAMETERS in inpcrd!\n"},
        {"velocities missing",
         [&] { Record_file(20, file).record(title).record(natom, time).record(x); }, 4,
         "FATAL: Could not read velocities from " + file + "\n"},
        {"coordinates short",
         [&] {
             Record_file(20, file)
                 .record(title)
                 .record(natom, time)
                 .record(std::vector<double>(5, 1.0));
         },
         4, "FATAL: Could not read coords from " + file + "\n"},
        {"atom count mismatch",
         [&] { Record_file(20, file).record(title).record(std::int32_t{3}, time).record(x); }, 4,
         "\n  FATAL: NATOM mismatch in coord and topology files\n  the coordinate file holds 3 "
         "atoms ('" +
             file + "'), the topology 2\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.write();
        const Result r = run(2, c.ntx);
        EXPECT_EQ(r.status, 1);
        // The whole log is compared, so these cases also show that the title is not printed before
        // the stop.
        EXPECT_EQ(r.log, c.log);
    }
}

// The unformatted kinds name the option and the file when given a text coordinate file.
TEST_F(Getcor_test, TextFileUnderAnUnformattedKindNamesTheOption) {
    write_text(file, "title\n    2\n   1.0000000   2.0000000   3.0000000   4.0000000   5.0000000"
                     "   6.0000000\n");
    // The kinds left out, 1, 5 and 7, are the ones that read text.
    for (const int ntx : {2, 3, 4, 6}) {
        SCOPED_TRACE(ntx);
        const Result r = run(2, ntx);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.log, "ERROR: ntx = " + std::to_string(ntx) +
                             " reads an unformatted coordinate file (sequential records), but '" +
                             file +
                             "' is not one\n       a text coordinate file is read with ntx = 1 "
                             "(5 with velocities)\n");
    }
}

TEST_F(Getcor_test, NetcdfRestartWhateverTheKind) {
    const auto x = crd_values(6, 1.0 / 3.0); // not exact in 7 decimals: NetCDF keeps every bit
    const auto v = crd_values(6, -2.0 / 3.0);
    binrestart::write_nc_restart(file, "netcdf title", 'R', 2, 0, true, x, v, 8.5, true);
    struct Case {
        int ntx;
        bool velocities;
    };
    // One file serves all seven kinds: 1 to 3 return zero velocities even though the file has
    // them, and 4 to 7 return them.
    for (const Case& c : std::vector<Case>{
             {1, false}, {2, false}, {3, false}, {4, true}, {5, true}, {6, true}, {7, true}}) {
        SCOPED_TRACE(c.ntx);
        const Result r = run(2, c.ntx);
        ASSERT_EQ(r.status, -1) << r.log;
        EXPECT_EQ(r.x, x);
        EXPECT_EQ(r.v, c.velocities ? v : std::vector<double>(6, 0.0));
        EXPECT_EQ(r.t, 8.5);
        EXPECT_EQ(r.box, std::vector<double>(3, -7.0)) << "the NetCDF road reads no box";
        EXPECT_EQ(fio::title1.str(), "netcdf title");
    }
}

TEST_F(Getcor_test, SharedCoordinatesReadBackExactly) {
    struct Case {
        const char* file;
        int natom;
    };
    for (const Case& c : std::vector<Case>{{"ala2_gas/system.crd", 22},
                                           {"villin_gas/system.crd", 582},
                                           {"coords/ala2_water.crd", 2218}}) {
        SCOPED_TRACE(c.file);
        const std::string text = read_text(std::string(KESTRO_TEST_DATA) + "/" + c.file);
        write_text(file, text);
        const Result r = run(c.natom, 1);
        ASSERT_EQ(r.status, -1) << r.log;
        // The expected numbers are parsed from the text separately and compared exactly, so getcor
        // has to turn each field into the same double. The 22-atom file, for instance, must give
        // 66 values.
        const auto expected = parse_fields(text, 3 * c.natom);
        ASSERT_EQ(expected.size(), 3u * c.natom);
        EXPECT_EQ(r.x, expected);
        EXPECT_EQ(r.t, 0.0);

        // The same coordinates through a NetCDF restart.
        binrestart::write_nc_restart(file, fio::title1.view(), 'R', c.natom, 0, true, r.x, r.v, 0.0,
                                     false);
        // The restart has replaced the text file at the same path, and ntx is still 1, so the
        // format has to be recognised from the file itself.
        const Result back = run(c.natom, 1);
        ASSERT_EQ(back.status, -1) << back.log;
        EXPECT_EQ(back.x, expected);
    }
}

TEST_F(Getcor_test, CallerArraysAreChecked) {
    write_formatted(2, crd_values(6, 1.0), {});
    // getcor is called directly because run always sizes the arrays correctly. Two atoms need 6
    // coordinates and x has 5, while the file itself is good, so the array size is what stops the
    // call.
    std::vector<double> x(5), v(6), f, box(3);
    double t = 0;
    Unit_capture log(6);
    EXPECT_EQ(exit_status_of([&] { getcor(2, x, v, f, 1, box, 1, t, 0); }), 1);
    EXPECT_EQ(log.text(),
              "FATAL: getcor: the coordinate array holds 5 values, the system needs 6\n");
}

} // namespace
} // namespace kestro

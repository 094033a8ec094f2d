// The AMOEBA restart file: the writer's text against one written by hand from the file layout,
// the unit factors, a write read back, sections in any order, positions copied over beads, the
// status of later writes, the reader's refusals, the cell-only reader and the cell scaling.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kestro/amoeba/amoeba_mdin.h"
#include "kestro/amoeba/amoeba_runmd.h"
#include "kestro/amoeba/tests/amoeba_term_fixture.h"
#include "kestro/core/file_io_dat.h"
#include "kestro/core/unitcell_rec.h"
#include "kestro/ewald/unitcell.h"
#include "lib/nxtsec.h"
#include "lib/process_env.h"
#include "lib/tests/unit_capture.h"

namespace {

using namespace kestro;
namespace ar = kestro::amoeba_runmd;
using kestro::testing::stop_of;

using kestro::testing::slurp;

// Each test starts from a reset module, one bead, Beeman integration, a constant clock and a 24 x
// 25 x 26 cell. The settings are globals shared by writer and reader, so TearDown puts them back
// for the next test. The writer gets path_ as an argument, while the coordinate reader finds its
// file through file_io_dat::inpcrd.
class Amoeba_restart : public ::testing::Test {
protected:
    void SetUp() override {
        // The module remembers between calls that a write has taken place, which changes the
        // status of the next one, so a test must not inherit this from the one before.
        ar::am_runmd_reset();
        // With 0 a restart takes no accelerations, and the tests of those sections would have
        // nothing to check.
        amoeba_mdin::beeman_integrator = 1;
        amoeba_mdin::am_nbead = 1;
        // The %VERSION line carries the time of writing. This clock makes it 03/07/26  09:05:02,
        // so the whole file can be compared as text.
        process_env::install(
            {.clock = [] { return process_env::Local_time{2026, 3, 7, 9, 5, 2}; }});
        // Three different edges, so that a mix-up of a, b and c shows in the written file and in
        // the cell read back.
        ewald::fill_ucell(24.0, 25.0, 26.0, 90.0, 90.0, 90.0);
        nxtsec_crd_silence();
    }
    void TearDown() override {
        ar::am_runmd_reset();
        amoeba_mdin::beeman_integrator = 0;
        amoeba_mdin::am_nbead = 1;
        process_env::reset();
        std::remove(path_.c_str());
    }
    // Writes `text` as the input coordinate file.
    void input(const std::string& text) {
        // The unnamed stream closes at the end of this statement, so the text is on disk before a
        // reader opens the file. Earlier contents are truncated, which lets one test call this
        // repeatedly.
        std::ofstream(path_) << text;
        file_io_dat::inpcrd = path_;
    }
    std::string path_ = kestro::testing::temp_path("amrst") + ".rst";
};

// The file for three atoms as its layout gives it, line by line.
TEST_F(Amoeba_restart, WriterGivesTheLayoutLineByLine) {
    // These values have short exact decimals, so twelve digits show them without rounding. The
    // negative ones check that the sign takes one of the leading blanks of a 20-column field.
    const std::vector<double> x = {1.0, -2.5, 0.125, 10.0, 0.0, -0.0625, 3.0, 4.0, 5.0};
    // Velocities are divided by 20.455 on writing: 20.455 becomes 1, -40.91 becomes -2 and 2.0455
    // becomes 0.1.
    const std::vector<double> v = {20.455, 0, 0, 0, -40.91, 0, 0, 0, 2.0455};
    ar::ensure_arrays(3);
    // The acceleration unit is the square of the velocity unit, 20.455^2 = 418.407025, so the file
    // shows 1 and -2 here and 0.1 for the 41.8407025 below.
    ar::acceleration = {418.407025, 0, 0, 0, 0, 0, 0, 0, -836.81405};
    ar::old_acceleration = {0, 41.8407025, 0, 0, 0, 0, 0, 0, 0};
    // The trailing blanks of the title must not reach the file: the expected title line ends right
    // after "trio".
    ar::am_runmd_write_restrt(3, 12.5, "water trio   ", path_, x, v, 'N');
    const std::string dim = "%COMMENT   dimension = (3,3)           ";
    // Guards the hand-typed blanks: 23 characters up to the value plus a 16-character dimension
    // field make 39.
    ASSERT_EQ(dim.size(), 39u);
    // One list in the file is two sections, the atom count in i8 and then the values, three to a
    // line and so one line per atom.
    const auto block = [&](const std::string& flag, std::vector<std::string> lines) {
        std::string s = "%FLAG " + flag + "_NUM_LIST\n%FORMAT(i8)\n       3\n%FLAG " + flag +
                        "_LIST\n" + dim + "\n%FORMAT(3e20.12)\n";
        for (const auto& l : lines)
            s += l + "\n";
        return s;
    };
    // Both strings fill a whole 20-column field with their own leading blanks, so they can be
    // joined without separators.
    const std::string one = "  0.100000000000E+01", zero = "  0.000000000000E+00";
    const std::string want =
        "%VERSION  VERSION_STAMP = V0001.000  DATE = 03/07/26  09:05:02\n"
        "%FLAG TITLE\n%FORMAT(a)\nwater trio\n"
        "%FLAG ATOMIC_COORDS_SIMULATION_TIME\n%FORMAT(E16.8)\n  0.12500000E+02\n" +
        block("ATOMIC_COORDS", {one + " -0.250000000000E+01  0.125000000000E+00",
                                "  0.100000000000E+02" + zero + " -0.625000000000E-01",
                                "  0.300000000000E+01  0.400000000000E+01  0.500000000000E+01"}) +
        block("ATOMIC_VELOCITIES", {one + zero + zero, zero + " -0.200000000000E+01" + zero,
                                    zero + zero + "  0.100000000000E+00"}) +
        block("ATOMIC_ACCELERATIONS",
              {one + zero + zero, zero + zero + zero, zero + zero + " -0.200000000000E+01"}) +
        block("OLD_ATOMIC_ACCELERATIONS",
              {zero + "  0.100000000000E+00" + zero, zero + zero + zero, zero + zero + zero}) +
        "%FLAG UNIT_CELL_PARAMETERS\n%COMMENT lengths a,b,c; then angles alpha,beta,gamma\n"
        "%FORMAT(3e20.12)\n"
        "  0.240000000000E+02  0.250000000000E+02  0.260000000000E+02\n"
        "  0.900000000000E+02  0.900000000000E+02  0.900000000000E+02\n";
    // Comparing the complete text also catches an extra line, a changed section order or a stray
    // trailing blank, which a search for single values would miss.
    EXPECT_EQ(slurp(path_), want);
    EXPECT_EQ(ar::dimension_text(3), "(3,3)           ");
    // A longer count takes its room from the padding: "(3,123456)" has 10 characters and gets 6
    // blanks, so the field stays 16 wide.
    EXPECT_EQ(ar::dimension_text(123456), "(3,123456)      ");
    // After a finished write no temporary file belonging to this path may remain.
    EXPECT_EQ(kestro::testing::temporaries_of(path_), std::vector<std::string>{});
}

// Every value of a write comes back from the reader; the velocities and accelerations in A/ps
// and A/ps^2 again, the cell into the engine's cell.
TEST_F(Amoeba_restart, WriteThenReadReturnsEveryValue) {
    const int n = 5;
    std::vector<double> x(3 * n), v(3 * n);
    ar::ensure_arrays(n);
    // A different formula for each of the four lists, so that two lists swapped by writer or
    // reader cannot compare equal. The values have both signs and no short decimals, unlike those
    // of the layout test.
    for (int k = 0; k < 3 * n; ++k) {
        x[k] = 0.37 * k - 2.1;
        v[k] = std::sin(1.0 + k) * 9.0;
        ar::acceleration[k] = std::cos(2.0 * k) * 1200.0;
        ar::old_acceleration[k] = -std::sin(3.0 * k) * 800.0;
    }
    // These must be copies: the reset and the read that follow change the module's arrays, and a
    // reference would compare the arrays with themselves.
    const auto a = ar::acceleration, a_old = ar::old_acceleration;
    ar::am_runmd_write_restrt(n, 0.75, "", path_, x, v, 'U');
    ar::am_runmd_reset();
    // Moves the cell away from the written one, so the 24 and 26 expected below can only come from
    // the file.
    ewald::fill_ucell(30, 30, 30, 90, 90, 90);
    file_io_dat::inpcrd = path_;
    std::vector<double> xr(3 * n), vr(3 * n);
    double t = -1;
    ar::am_runmd_get_coords(n, t, 1, 1, xr.data(), vr.data());
    EXPECT_DOUBLE_EQ(t, 0.75);
    // Twelve digits after "0." leave a relative rounding error of at most 0.5e-12 / 0.1 = 5e-12,
    // which 1e-11 covers. The absolute floor is needed for values at or near zero, such as the old
    // acceleration at k = 0.
    for (int k = 0; k < 3 * n; ++k) {
        EXPECT_NEAR(xr[k], x[k], 1e-11 * std::max(1.0, std::abs(x[k]))) << k;
        EXPECT_NEAR(vr[k], v[k], 1e-11 * std::max(1.0, std::abs(v[k]))) << k;
        EXPECT_NEAR(ar::acceleration[k], a[k], 1e-11 * std::abs(a[k]) + 1e-12) << k;
        EXPECT_NEAR(ar::old_acceleration[k], a_old[k], 1e-11 * std::abs(a_old[k]) + 1e-12) << k;
    }
    EXPECT_TRUE(ar::accelerations_read);
    EXPECT_DOUBLE_EQ(ewald::unitcell.a, 24.0);
    EXPECT_DOUBLE_EQ(ewald::unitcell.c, 26.0);
    double ca, cb, cc, al, be, ga;
    // The cell-only reader takes the path directly and returns the six numbers, lengths first and
    // then angles, through its arguments.
    ar::am_runmd_get_ucell_info(path_, ca, cb, cc, al, be, ga);
    EXPECT_EQ(std::vector<double>({ca, cb, cc, al, be, ga}),
              std::vector<double>({24, 25, 26, 90, 90, 90}));
}

// Sections in any order, read with the layouts the file declares; a 1.0 velocity is 20.455 A/ps
// and a 1.0 acceleration 418.407025 A/ps^2. With irest 0 and ntb 0 neither velocities nor the
// cell are read (nor need to be there).
TEST_F(Amoeba_restart, SectionsInAnyOrderWithTheirOwnLayouts) {
    // Differs from the writer's own output in more than order: six values to a line, other widths,
    // no %COMMENT lines, and the velocity list ahead of its count. A reader with built-in formats
    // or a single forward pass would fail here.
    const std::string text = "%VERSION  VERSION_STAMP = V0001.000  DATE = 01/02/26  03:04:05\n"
                             "%FLAG UNIT_CELL_PARAMETERS\n%FORMAT(6F10.4)\n"
                             "   20.0000   21.0000   22.0000   90.0000   90.0000   90.0000\n"
                             "%FLAG OLD_ATOMIC_ACCELERATIONS_LIST\n%FORMAT(6F8.3)\n"
                             "   0.000   0.000   2.000   1.000   0.000   0.000\n"
                             "%FLAG ATOMIC_VELOCITIES_LIST\n%FORMAT(6F8.3)\n"
                             "   1.000   0.000   0.000   0.000   0.500   0.000\n"
                             "%FLAG ATOMIC_COORDS_LIST\n%FORMAT(6F8.3)\n"
                             "   1.000   2.000   3.000   4.000   5.000   6.000\n"
                             "%FLAG ATOMIC_ACCELERATIONS_NUM_LIST\n%FORMAT(I4)\n   2\n"
                             "%FLAG ATOMIC_ACCELERATIONS_LIST\n%FORMAT(3E12.4)\n"
                             "  0.1000E+01  0.0000E+00  0.0000E+00\n"
                             "  0.0000E+00  0.0000E+00 -0.5000E+00\n"
                             "%FLAG TITLE\n%FORMAT(a)\nshuffled\n"
                             "%FLAG ATOMIC_VELOCITIES_NUM_LIST\n%FORMAT(I4)\n   2\n"
                             "%FLAG OLD_ATOMIC_ACCELERATIONS_NUM_LIST\n%FORMAT(I4)\n   2\n"
                             "%FLAG ATOMIC_COORDS_NUM_LIST\n%FORMAT(I4)\n   2\n"
                             "%FLAG ATOMIC_COORDS_SIMULATION_TIME\n%FORMAT(F10.3)\n     4.250\n";
    input(text);
    // The -7.0 marks velocities that were not touched; this first read has to replace all six.
    std::vector<double> x(6), v(6, -7.0);
    double t = 0;
    ar::am_runmd_get_coords(2, t, 1, 1, x.data(), v.data());
    EXPECT_DOUBLE_EQ(t, 4.25);
    EXPECT_EQ(x, std::vector<double>({1, 2, 3, 4, 5, 6}));
    EXPECT_DOUBLE_EQ(v[0], 20.455);
    // Index 4 is the y component of the second atom, 0.500 in the file.
    EXPECT_DOUBLE_EQ(v[4], 0.5 * 20.455);
    EXPECT_DOUBLE_EQ(ar::acceleration[0], 418.407025);
    EXPECT_DOUBLE_EQ(ar::acceleration[5], -0.5 * 418.407025);
    EXPECT_DOUBLE_EQ(ar::old_acceleration[2], 2 * 418.407025);
    EXPECT_DOUBLE_EQ(ewald::unitcell.b, 21.0);

    // Without the restart and box flags only time and positions are taken.
    ar::am_runmd_reset();
    ewald::fill_ucell(30, 30, 30, 90, 90, 90);
    std::string bare = text;
    // Renaming a flag hides its section while the data lines stay in place. The acceleration
    // sections keep their names, so it is irest = 0, not their absence, that leaves them unread.
    for (const char* flag : {"ATOMIC_VELOCITIES_LIST", "UNIT_CELL_PARAMETERS"})
        bare.replace(bare.find(flag), std::string(flag).size(), "X" + std::string(flag));
    input(bare);
    // The first read overwrote the marks, so they are set again before the read that must leave
    // them alone.
    std::fill(v.begin(), v.end(), -7.0);
    kestro::testing::Unit_capture log(6);
    ar::am_runmd_get_coords(2, t, 0, 0, x.data(), v.data());
    EXPECT_EQ(v, std::vector<double>(6, -7.0));
    EXPECT_FALSE(ar::accelerations_read);
    EXPECT_DOUBLE_EQ(ewald::unitcell.b, 30.0);
    // A cell that was not read must not be announced in the output on unit 6 either.
    EXPECT_EQ(log.text().find("EWALD BOX"), std::string::npos) << log.text();
}

// A file of N atoms fills every bead's block with its positions, velocities and both
// accelerations; a file of N x beads atoms, a bead run's own restart, is taken as it stands.
TEST_F(Amoeba_restart, ListsFillEveryBead) {
    // Both cases read the same two-atom file with two beads set. With natom 2 the run holds 4
    // atoms, so the file's block is repeated; with natom 1 it holds 2, which the file already
    // covers.
    struct Case {
        const char* name;
        std::int32_t natom; // of one bead
        std::vector<double> expected_x;
    };
    const std::vector<double> x = {1, 2, 3, 4, 5, 6};
    const Case cases[] = {
        {"one bead in the file", 2, {1, 2, 3, 4, 5, 6, 1, 2, 3, 4, 5, 6}},
        {"both beads in the file", 1, {1, 2, 3, 4, 5, 6}},
    };
    const auto times = [](const std::vector<double>& a, double s) {
        std::vector<double> r = a;
        for (double& e : r)
            e *= s;
        return r;
    };
    const auto expect_near = [](const std::vector<double>& got, const std::vector<double>& want,
                                const char* what) {
        // The velocity buffer keeps its 12 values even when 6 are expected, hence "at least" and
        // not "equal". It also keeps the loop below from reading past the end.
        ASSERT_GE(got.size(), want.size()) << what;
        for (std::size_t k = 0; k < want.size(); ++k)
            EXPECT_NEAR(got[k], want[k], 1e-11 * std::abs(want[k])) << what << " " << k;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ar::am_runmd_reset();
        // The file is written as a one-bead run and read as a two-bead one, so the bead count is
        // switched between the two calls.
        amoeba_mdin::am_nbead = 1;
        ar::ensure_arrays(2);
        // The temporary from times() lives until the end of the full statement, so its iterator
        // stays valid during the copy. The factors 10, 100 and 0.5 tell the lists apart.
        std::copy_n(times(x, 10).begin(), 6, ar::acceleration.begin());
        std::copy_n(times(x, 100).begin(), 6, ar::old_acceleration.begin());
        ar::am_runmd_write_restrt(2, 0, "beads", path_, x, times(x, 0.5), 'R');
        ar::am_runmd_reset();
        amoeba_mdin::am_nbead = 2;
        file_io_dat::inpcrd = path_;
        std::vector<double> xr(12, 0.0), vr(12, 0.0);
        double t = 0;
        ar::am_runmd_get_coords(c.natom, t, 1, 0, xr.data(), vr.data());
        // Cuts the buffer, sized for the larger case, to the length in use. Positions are compared
        // exactly because the small integers survive the text unchanged.
        xr.resize(c.expected_x.size());
        EXPECT_EQ(xr, c.expected_x);
        expect_near(vr, times(c.expected_x, 0.5), "velocities");
        ASSERT_EQ(ar::acceleration.size(), c.expected_x.size());
        expect_near(ar::acceleration, times(c.expected_x, 10), "accelerations");
        expect_near(ar::old_acceleration, times(c.expected_x, 100), "old accelerations");
    }
}

// The first write of a run takes the caller's status, later ones O, and after the reset the
// caller's again: with N the file must not be there yet.
TEST_F(Amoeba_restart, StatusOfLaterWrites) {
    const std::vector<double> x(3, 1.0), v(3, 0.0);
    ar::am_runmd_write_restrt(1, 0, "t", path_, x, v, 'N');
    // The file exists by now, so this write with N succeeds only because the module has switched
    // to O after the first one.
    ar::am_runmd_write_restrt(1, 1, "t", path_, x, v, 'N');
    // Eight digits before the exponent occur in the time line alone. The positions are also 1.0
    // but carry twelve digits, so this string identifies the second write, at time 1.
    EXPECT_NE(slurp(path_).find("  0.10000000E+01"), std::string::npos);
    ar::am_runmd_reset();
    const auto [status, log] =
        stop_of([&] { ar::am_runmd_write_restrt(1, 2, "t", path_, x, v, 'N'); });
    EXPECT_EQ(status, 1);
    EXPECT_NE(log.find("exists (use -O to overwrite)"), std::string::npos) << log;
    // The refused write kept the previous file.
    EXPECT_NE(slurp(path_).find("  0.10000000E+01"), std::string::npos);
}

// Each refusal of the reader: the message and status 1.
TEST_F(Amoeba_restart, ReaderRefusals) {
    const std::vector<double> x = {1, 2, 3, 4, 5, 6}, v(6, 0.0);
    ar::ensure_arrays(2);
    ar::am_runmd_write_restrt(2, 3.0, "t", path_, x, v, 'R');
    const std::string good = slurp(path_);
    // Swaps one count and leaves the rest of the good file alone. The search starts at the flag,
    // and "%FLAG " in front keeps ATOMIC_ACCELERATIONS from matching the OLD_ section. The nine
    // characters replaced are the i8 field and its newline.
    const auto count_line = [&](const std::string& flag, const std::string& count) {
        std::string s = good;
        const std::size_t at = s.find("%FLAG " + flag + "_NUM_LIST");
        const std::size_t line = s.find("       2\n", at);
        s.replace(line, 9, count + "\n");
        return s;
    };
    // Hides a section by renaming its flag. A flag that is not in the file makes replace throw, so
    // a mistyped name cannot pass unnoticed.
    const auto without = [&](const std::string& flag) {
        std::string s = good;
        s.replace(s.find("%FLAG " + flag + "\n"), 6 + flag.size(), "%FLAG X" + flag);
        return s;
    };
    // The message is looked up as a part of the log, so some entries stop before the file name.
    // irest and ntb are switched on just where the damaged section would otherwise not be read.
    struct Case {
        const char* name;
        std::string text;
        int irest, ntb;
        std::string message;
    };
    const Case cases[] = {
        {"coordinate count", count_line("ATOMIC_COORDS", "       3"), 0, 0,
         " AMOEBA_get_coords: wrong number of atomic coords\n"},
        {"negative count", count_line("ATOMIC_COORDS", "      -2"), 0, 0,
         " AMOEBA_get_coords: wrong number of atomic coords\n"},
        {"velocity count", count_line("ATOMIC_VELOCITIES", "       1"), 1, 0,
         " AMOEBA_get_coords: wrong number of atomic velocities\n"},
        {"acceleration count", count_line("ATOMIC_ACCELERATIONS", "       4"), 1, 0,
         " AMOEBA_get_coords: wrong number of atomic accelerations\n"},
        {"old acceleration count", count_line("OLD_ATOMIC_ACCELERATIONS", "       0"), 1, 0,
         " AMOEBA_get_coords: wrong number of old atomic accelerations\n"},
        {"time", without("ATOMIC_COORDS_SIMULATION_TIME"), 0, 0,
         " AMOEBA_get_coords: section ATOMIC_COORDS_SIMULATION_TIME missing in "},
        {"coordinate count section", without("ATOMIC_COORDS_NUM_LIST"), 0, 0,
         " AMOEBA_get_coords: section ATOMIC_COORDS_NUM_LIST missing in "},
        {"positions", without("ATOMIC_COORDS_LIST"), 0, 0,
         " AMOEBA_get_coords: section ATOMIC_COORDS_LIST missing in "},
        {"velocities", without("ATOMIC_VELOCITIES_LIST"), 1, 0,
         " AMOEBA_get_coords: section ATOMIC_VELOCITIES_LIST missing in "},
        {"accelerations", without("ATOMIC_ACCELERATIONS_NUM_LIST"), 1, 0,
         " AMOEBA_get_coords: section ATOMIC_ACCELERATIONS_NUM_LIST missing in "},
        {"cell", without("UNIT_CELL_PARAMETERS"), 0, 1,
         " AMOEBA_get_coords: section UNIT_CELL_PARAMETERS missing in "},
        {"not finite",
         [&] {
             std::string s = good;
             // The first 20-column 1.0 in the file is the x of atom 1, since the time before it
             // has a shorter format. NaN is padded to the same width, so the columns after it stay
             // aligned.
             s.replace(s.find("  0.100000000000E+01"), 20, "                 NaN");
             return s;
         }(),
         0, 0, " AMOEBA_get_coords: value 1 of section ATOMIC_COORDS_LIST in "},
        {"short list",
         [&] {
             std::string s = good;
             // The first such format line belongs to the coordinates, and 17 is its length with
             // the newline. Removing the line after it leaves three of six values while the count
             // section still says 2, so the count check passes and the list itself runs short.
             const std::size_t at = s.find("%FORMAT(3e20.12)\n") + 17;
             s.erase(at, s.find('\n', at) + 1 - at);
             return s;
         }(),
         0, 0, path_},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        input(c.text);
        std::vector<double> xr(6), vr(6);
        double t = 0;
        const auto [status, log] =
            stop_of([&] { ar::am_runmd_get_coords(2, t, c.irest, c.ntb, xr.data(), vr.data()); });
        EXPECT_EQ(status, 1);
        EXPECT_NE(log.find(c.message), std::string::npos) << log;
    }
    // Without the Beeman integrator a restart takes no accelerations.
    amoeba_mdin::beeman_integrator = 0;
    // The same text was refused above with the integrator on.
    input(without("ATOMIC_ACCELERATIONS_NUM_LIST"));
    std::vector<double> xr(6), vr(6);
    double t = 0;
    ar::am_runmd_get_coords(2, t, 1, 0, xr.data(), vr.data());
    EXPECT_EQ(xr, x);

    input(without("UNIT_CELL_PARAMETERS"));
    double a, b, c, al, be, ga;
    // The cell-only reader stops with a message of its own instead of returning unset values.
    const auto [status, log] =
        stop_of([&] { ar::am_runmd_get_ucell_info(path_, a, b, c, al, be, ga); });
    EXPECT_EQ(status, 1);
    EXPECT_NE(log.find(" AMOEBA_get_ucell_info: UNIT_CELL_PARAMETERS missing\n"), std::string::npos)
        << log;
}

// P = P0 leaves cell and positions; otherwise every length and position is scaled by
// f = (1 + compress dt/taup (P - P0))^(1/3), the volume by f^3.
TEST_F(Amoeba_restart, CellScaling) {
    const std::vector<double> start = {1.0, 2.0, 3.0, -4.0, 12.5, 0.25};
    std::vector<double> x = start;
    // The arguments after the atom count are P, dt, P0 and taup. Here P = P0 = 1, so f = 1
    // whatever dt and taup are.
    ar::am_runmd_scale_cell(2, 1.0, 0.001, 1.0, 0.5, x.data());
    for (int k = 0; k < 6; ++k)
        EXPECT_NEAR(x[k], start[k], 1e-14) << k;
    EXPECT_DOUBLE_EQ(ewald::unitcell.a, 24.0);
    const double v0 = ewald::unitcell.volume;
    // dt/taup = 0.01 and P - P0 = 5000, so f is the cube root of 1 + 50 compress.
    ar::am_runmd_scale_cell(2, 5001.0, 0.002, 1.0, 0.2, x.data());
    const double f = std::cbrt(1.0 + amoeba_mdin::compress * 0.002 / 0.2 * 5000.0);
    for (int k = 0; k < 6; ++k)
        EXPECT_NEAR(x[k], f * start[k], 1e-13) << k;
    EXPECT_NEAR(ewald::unitcell.b, 25.0 * f, 1e-12);
    // The tolerance is wider than for a length because the volume starts at 24 x 25 x 26 = 15600,
    // where neighbouring doubles are already about 2e-12 apart.
    EXPECT_NEAR(ewald::unitcell.volume, v0 * f * f * f, 1e-9);
    // With dt/taup = 1 and P0 = 0 the term under the root is 1 - 1e12 compress; the call must stop
    // instead of scaling the cell with it.
    const auto [status, log] =
        stop_of([&] { ar::am_runmd_scale_cell(2, -1e12, 1, 0, 1, x.data()); });
    EXPECT_EQ(status, 1);
    EXPECT_NE(log.find("gives no cell scale factor"), std::string::npos) << log;
}

} // namespace

// The shared utilities of the outside-program interfaces: point-charge file, QM-charge and
// dipole histories over runs, the installation check and the results report.
#include <filesystem>
#include <fstream>

#include "kestro/external_qm/tests/extqm_fixture.h"
#include "lib/tests/temp_files.h"

namespace {

using namespace kestro;
using namespace kestro::extqm_testing;
namespace util = kestro::qm2_extern_util_module;
namespace fs = std::filesystem;
using kestro::testing::exit_status_of;
using kestro::testing::slurp;

// Adds nothing to the base fixture. The tests use bare relative names, and InstallationCheck looks
// at what lies in the current directory, so each test relies on starting in an empty working
// directory.
class Util : public Extqm_test {};

std::vector<std::string> lines_of(const std::string& path) {
    return kestro::testing::lines_of(slurp(path));
}

TEST_F(Util, PointChargeFile) {
    // Two points of four values each, in the order x, y, z, charge. The count argument, not the
    // length of this vector, decides how many are written: with 0 the file is neither created nor
    // emptied.
    const std::vector<double> cl = {1.5, -2.25, 3.0, -0.834, -10.125, 0.5, 999.25, 0.417};
    util::write_chgfile("none.xyz", 0, cl, 0);
    EXPECT_FALSE(fs::exists("none.xyz"));
    std::ofstream("kept.xyz") << "old\n";
    util::write_chgfile("kept.xyz", 0, cl, 0);
    EXPECT_EQ(slurp("kept.xyz"), "old\n") << "0 charges touch no file";

    // With a count above 0 the old text is replaced, not added to: a count line, an empty line and
    // one line per point make the four lines below.
    util::write_chgfile("kept.xyz", 2, cl, 0);
    const auto l = lines_of("kept.xyz");
    ASSERT_EQ(l.size(), 4u);
    EXPECT_EQ(l[0], "     2");
    EXPECT_EQ(l[1], "");
    // The charge moves to the front in the file: -0.834 is the fourth value of the first point and
    // the first of its line.
    EXPECT_EQ(l[2], "  -0.8340000000000000   1.5000000000000000  -2.2500000000000000   "
                    "3.0000000000000000");
    EXPECT_EQ(l[3], "   0.4170000000000000 -10.1250000000000000   0.5000000000000000 "
                    "999.2500000000000000");
    // Four fields of 21 characters, 16 of them decimals, make 84.
    EXPECT_EQ(l[3].size(), 84u);

    // -1000 with 16 decimals needs 22 characters, one more than the field has, so the writer stops
    // instead of printing a number that runs into its neighbour.
    const std::vector<double> far = {-1000.0, 0, 0, 1.0};
    EXPECT_EQ(exit_status_of([&] { util::write_chgfile("far.xyz", 1, far, 0); }), 1);
    EXPECT_NE(take_log().find("A value does not fit its field in file far.xyz:"),
              std::string::npos);
}

TEST_F(Util, HistoriesRestartWithEachRun) {
    const std::vector<double> q = {-0.8, 0.4, 0.4};
    for (int step = 1; step <= 3; ++step) {
        // The first call of a run writes the title line and the later ones add a row, so three
        // steps give four lines.
        util::write_charges("charges.dat", step, q, 0);
        util::write_dipole("dipole.dat", {0.1 * step, -0.2, 1.5}, 1.8, 0);
    }
    const auto c = lines_of("charges.dat");
    ASSERT_EQ(c.size(), 4u);
    EXPECT_EQ(c[0], "# NStep and atomic charges for QM region");
    EXPECT_EQ(c[3], "      3   -0.8000    0.4000    0.4000");
    const auto d = lines_of("dipole.dat");
    ASSERT_EQ(d.size(), 4u);
    EXPECT_EQ(d[0], "| Dipole moment in Debye: {x, y, z}, |D|");
    // Row 2 belongs to step 2, x being 0.1 * 2. Dipole rows carry no step number, unlike the
    // charge rows.
    EXPECT_EQ(d[2], "       0.200000      -0.200000       1.500000       1.800000");

    // The reset makes the next write start each file again: title and one row are left, where
    // appending would have given five lines.
    util::reset(); // a second run in the same directory
    util::write_charges("charges.dat", 7, q, 0);
    util::write_dipole("dipole.dat", {0, 0, 0}, 0, 0);
    EXPECT_EQ(lines_of("charges.dat").size(), 2u);
    EXPECT_EQ(lines_of("charges.dat")[1], "      7   -0.8000    0.4000    0.4000");
    EXPECT_EQ(lines_of("dipole.dat").size(), 2u);

    // A directory of that name makes the opening fail whatever rights the user has, which a
    // read-only file would not do for root.
    fs::create_directories("blocked.dat");
    EXPECT_EQ(exit_status_of([&] { util::write_dipole("blocked.dat", {0, 0, 0}, 0, 0); }), 1);
    EXPECT_NE(
        take_log().find(bomb("write_dipole (qm2_extern_util_module)",
                             "Error opening file blocked.dat for appending.", "Will quit now")),
        std::string::npos);
}

TEST_F(Util, InstallationCheck) {
    fs::create_directories("opt/x");
    std::ofstream("opt/x/prog") << "#!/bin/true\n";
    fs::permissions("opt/x/prog", fs::perms::owner_all);
    const std::string dir = fs::absolute("opt/x").string();
    // The look-up sees this PATH and no other variable, so programs installed on the machine
    // cannot change the result.
    process_env::install({{}, {}, {}, [dir](std::string_view n) -> std::optional<std::string> {
                              return n == "PATH" ? std::optional<std::string>(dir) : std::nullopt;
                          }});
    bool found = false;
    std::string path = "unset";
    // The name comes padded with blanks, and the report shows it trimmed. The path starts as
    // "unset" to prove that the call fills it in, with the directory and without the program name.
    util::check_installation("prog   ", "001", true, 0, &found, &path);
    EXPECT_TRUE(found);
    EXPECT_EQ(path, dir);
    EXPECT_EQ(take_log(), "| Program prog found!\n| Executable location: " + dir + "/prog\n\n");
    EXPECT_TRUE(fs::directory_iterator(".")->path().filename() == "opt") << "no scratch file";

    // When the program is not required, its absence is only reported, and the flag left true by
    // the call before must turn false.
    util::check_installation("absent", "   ", false, 0, &found);
    EXPECT_FALSE(found);
    EXPECT_EQ(take_log(), "| Program absent not found!\n");

    struct Stop {
        const char* name;
        const char* program;
        std::string expected;
    };
    const Stop stops[] = {
        {"missing", "absent",
         bomb("check_installation (qm2_extern_util_module)", "Executable \"absent\" not found",
              "Please check that \"absent\" is in your path")},
        {"a command in the name", "prog;rm",
         bomb("check_installation (qm2_extern_util_module)",
              "Program name \"prog;rm\" is not a plain program name",
              "Use letters, digits and the characters ._+-/ only.")},
    };
    // Both cases ask for a required program and compare the whole log, so a stop may print nothing
    // besides its own message.
    for (const Stop& s : stops) {
        EXPECT_EQ(exit_status_of([&] { util::check_installation(s.program, "   ", true, 0); }), 1)
            << s.name;
        EXPECT_EQ(take_log(), s.expected) << s.name;
    }
}

TEST_F(Util, ResultsReport) {
    // The fifth argument of print_results sets how much is printed: 0 nothing, 1 the entry and
    // exit lines, 2 the values too.
    const std::vector<double> gq = {1.5, -2.0, 0.25}, gc = {0.125, 0, -1};
    util::print_results("qm2_extern_nw_module", -47000.123456789, 1, gq, 1, 1, gc);
    EXPECT_EQ(take_log(), ">>>>> Entered print_results (qm2_extern_util_module)\n"
                          "<<<<< Left print_results (qm2_extern_util_module)\n");
    // Values are printed as passed, without conversion; the energy is rounded to eight decimals,
    // from -47000.123456789 to -47000.12345679.
    util::print_results("qm2_extern_nw_module", -47000.123456789, 1, gq, 2, 1, gc);
    EXPECT_EQ(take_log(),
              ">>>>> Entered print_results (qm2_extern_util_module)\n"
              "print_results - final energy in kcal and gradient(s) in kcal/(mol*Å):\n\n"
              "qm2_extern_nw_module - final energy:\n"
              "     -47000.12345679\n"
              "qm2_extern_nw_module - final gradient(s):\n"
              "QM region:\n"
              "     1.5000000000    -2.0000000000     0.2500000000\n"
              "MM region:\n"
              "     0.1250000000     0.0000000000    -1.0000000000\n"
              "<<<<< Left print_results (qm2_extern_util_module)\n");
    // Left out charge gradients drop the MM heading as well, not just its rows.
    util::print_results("qm2_extern_adf_module", 1.0, 1, gq, 2);
    EXPECT_EQ(take_log().find("MM region:"), std::string::npos);
    util::print_results("x", 1.0, 1, gq, 0);
    EXPECT_EQ(take_log(), "");
}

TEST(UtilText, EmptyStrings) {
    // Text of blanks alone counts as empty, whatever its length, as does text of length zero.
    EXPECT_TRUE(util::is_empty_string(std::string(256, ' ')));
    EXPECT_TRUE(util::is_empty_string(""));
    EXPECT_FALSE(util::is_empty_string(" x"));
}

} // namespace

// The Hessian, reactant and path files handed between runs: exact round trips of every writer
// and reader, the optional sections, image counts other than the caller's, files edited by
// hand (incoming mass, masses that differ, missing sections), names, and damaged files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "zarku/src/vantor/tests/model_engine.h"
#include "zarku/src/vantor/vnt_constants.h"
#include "zarku/src/vantor/vnt_global.h"
#include "zarku/src/vantor/vnt_qts_files.h"

namespace zarku {
namespace {

using testing::contains;
using vnt_global::glob;
using Vec = std::vector<double>;

// Electron masses in one atomic mass unit. The Hessian reader returns masses scaled by this factor
// outside an instanton optimisation, so 15.9994 in glob.mass is expected back as 15.9994 * amu.
constexpr double amu = 1822.888484264545;
// The value the readers hand back for a quantity the file does not hold. It is compared exactly,
// so a reader must assign -1.0 itself and not the result of a calculation.
constexpr double absent = -1.0;

// A call with its report captured at print level 4; outside, nothing is reported.
testing::Outcome run_guarded(const std::string& name, const std::function<void()>& f) {
    // The messages that the tests search for appear at this level. It goes back to 0 afterwards,
    // so that direct calls to readers and writers stay quiet.
    vnt_global::printl = 4;
    auto o = testing::run_guarded(name, f);
    vnt_global::printl = 0;
    return o;
}

// A fresh working folder and two atoms with masses, for one test.
class Qts_files : public ::testing::Test {
protected:
    // The old working folder is noted before the change, because the tests use bare file names and
    // TearDown has to find the way back. The settings iopt 11 and icoord 0 stand for a run that is
    // not an instanton optimisation; tests of that case set 3 and 190 themselves.
    void SetUp() override {
        here_ = std::filesystem::current_path();
        dir_ = testing::scratch_dir("qts_files");
        std::filesystem::current_path(dir_);
        testing::reset_optimiser();
        vnt_constants::vnt_constants_init();
        glob.nat = 2;
        glob.iopt = 11;
        glob.icoord = 0;
        vnt_allocate::allocate_r1(glob.mass, 2);
        glob.mass(1) = 15.9994;
        glob.mass(2) = 1.0079;
        vnt_global::printl = 0;
    }
    void TearDown() override {
        testing::reset_optimiser();
        std::filesystem::current_path(here_);
    }

    // Lines of a file, changed and written back.
    static std::vector<std::string> lines(const std::string& name) {
        // getline drops the line ends, so element i is line i + 1 of the file. A file that cannot
        // be opened gives an empty vector.
        std::ifstream in(name);
        std::vector<std::string> v;
        std::string l;
        while (std::getline(in, l))
            v.push_back(l);
        return v;
    }
    // Replaces the whole file and ends each line with a newline, so a file that is cut ends after
    // a complete line, not in the middle of a number.
    static void write(const std::string& name, const std::vector<std::string>& v) {
        std::ofstream out(name);
        for (const auto& l : v)
            out << l << "\n";
    }

    std::filesystem::path here_, dir_;
};

// Values that need all 17 digits.
const Vec ene2 = {-76.123456789012345, -76.2};
// The values 1e-17 and 2e-300 test the exponent as well as the digits: a fixed-point format would
// turn both into zero, and 2e-300 needs a three-digit exponent.
const Vec x2 = {0.1, 1.0 / 3.0, -2.0 / 7.0, 1e-17,  5.0, -1.25, // image 1
                0.2, 2.0 / 3.0, -3.0 / 7.0, 2e-300, 5.5, -1.5}; // image 2
// Gives 36 values per image, a 6 by 6 matrix for two atoms. The formula falls steadily with i,
// starting from 1/3, so no two entries are equal and a shifted or swapped entry fails the
// comparison. The matrices are not symmetric, which also exposes a transposed one.
Vec hessians(int nimage) {
    Vec h;
    for (int i = 0; i < nimage * 36; ++i)
        h.push_back(1.0 / (i + 3.0) - 0.01 * i);
    return h;
}

// Reads the sizes first with the head reader and then the whole file, as a caller must who has to
// size its arrays. Two images have three time steps, one more than the images.
TEST_F(Qts_files, HessianFileRoundTrip) {
    const Vec h = hessians(2), dtau = {0.5, 1.0 / 3.0, 0.25};
    write_qts_hessian(2, 2, 6, 150.0, ene2, x2, h, 0.0123, dtau, "image7");
    std::int32_t nat = 0, nimage = 0, var = 0;
    bool tok = false;
    head_qts_hessian(nat, nimage, var, "image7", tok);
    EXPECT_TRUE(tok);
    EXPECT_EQ(nat, 2);
    EXPECT_EQ(nimage, 2);
    EXPECT_EQ(var, 6);

    // Sizes for two images of six variables: 12 = 2 * 6 coordinates, 72 = 2 * 36 Hessian entries
    // and 3 = 2 + 1 steps. The masses go by atom, not by image.
    Vec ene(2), x(12), hh(72), dt(3), mass(2);
    double etunnel = 0.0;
    // The argument works both ways: on entry it is the number of images the arrays can hold, on
    // return the number in the file.
    nimage = 2;
    read_qts_hessian(2, nimage, 6, 0.0, ene, x, hh, etunnel, dt, mass, "image7", tok);
    ASSERT_TRUE(tok);
    EXPECT_EQ(nimage, 2);
    EXPECT_EQ(ene, ene2);
    EXPECT_EQ(x, x2);
    EXPECT_EQ(hh, h);
    EXPECT_EQ(dt, dtau);
    EXPECT_EQ(etunnel, 0.0123);
    // Masses in electron masses outside an instanton optimisation.
    EXPECT_DOUBLE_EQ(mass[0], 15.9994 * amu);
    // Near equality is enough here, since the masses pass through a multiplication by amu, whereas
    // the values above must return bit for bit.
    EXPECT_DOUBLE_EQ(mass[1], 1.0079 * amu);
    // With these two settings the run counts as an instanton optimisation, and the number in
    // glob.mass comes back as it was, 15.9994, without the factor amu.
    glob.icoord = 190;
    glob.iopt = 3;
    write_qts_hessian(2, 2, 6, 150.0, ene2, x2, h, 0.0123, dtau, "image7");
    read_qts_hessian(2, nimage, 6, 0.0, ene, x, hh, etunnel, dt, mass, "image7", tok);
    EXPECT_DOUBLE_EQ(mass[0], 15.9994);
}

TEST_F(Qts_files, HessianFileImagesAndOptionalSections) {
    const Vec h = hessians(2), dtau = {0.5, 0.4, 0.3};
    write_qts_hessian(2, 2, 6, -1.0, ene2, x2, h, 0.0, dtau, "");
    // Room for three images, with 9.0 everywhere, so that an element the reader leaves alone can
    // be told from one it has set.
    Vec ene(3, 9.0), x(18, 9.0), hh(108, 9.0), dt(4, 9.0), mass(2);
    double etunnel = 0.0;
    bool tok = false;

    // More images than the file: the missing one keeps energy and coordinates, Hessian zero.
    std::int32_t nimage = 3;
    read_qts_hessian(2, nimage, 6, 0.0, ene, x, hh, etunnel, dt, mass, "", tok);
    ASSERT_TRUE(tok);
    EXPECT_EQ(nimage, 2);
    EXPECT_EQ(ene[2], 9.0);
    EXPECT_EQ(x[17], 9.0);
    // Entries 72 to 107 are the third image's matrix, as the two stored ones fill 2 * 36 = 72
    // places. Zero instead of 9.0 shows that the reader clears a Hessian it cannot supply.
    for (int k = 72; k < 108; ++k)
        EXPECT_EQ(hh[static_cast<std::size_t>(k)], 0.0);
    EXPECT_EQ(Vec(dt.begin(), dt.begin() + 3), dtau);
    EXPECT_EQ(dt[3], 9.0);

    // Fewer: the first one only.
    Vec e1(1), x1(6), h1(36), d1(2);
    // Arrays for one image get one energy, 36 Hessian entries and two steps. The count still
    // returns as 2, which is how a caller learns that the file holds more than it asked for.
    nimage = 1;
    read_qts_hessian(2, nimage, 6, 0.0, e1, x1, h1, etunnel, d1, mass, "", tok);
    ASSERT_TRUE(tok);
    EXPECT_EQ(nimage, 2);
    EXPECT_EQ(e1[0], ene2[0]);
    EXPECT_EQ(h1, Vec(h.begin(), h.begin() + 36));
    EXPECT_EQ(d1, Vec(dtau.begin(), dtau.begin() + 2));

    // Ending after the Hessians: tunnelling energy, steps and masses absent.
    auto v = lines("qts_hessian.txt");
    v.resize(v.size() - 5);
    write("qts_hessian.txt", v);
    // The read before left the file's count, 2, in nimage. Without this reset the reader would be
    // told of two images while the arrays have room for one.
    nimage = 1;
    read_qts_hessian(2, nimage, 6, 0.0, e1, x1, h1, etunnel, d1, mass, "", tok);
    ASSERT_TRUE(tok);
    EXPECT_EQ(etunnel, absent);
    EXPECT_EQ(d1, Vec(2, absent));
    EXPECT_EQ(mass, Vec(2, absent));

    // Another number of variables or atoms: not read, not fatal.
    const auto o = run_guarded("qts_other_sizes", [&] {
        Vec e(1), xx(9), hx(81), dx(2), m(3);
        std::int32_t n = 1;
        read_qts_hessian(2, n, 9, 0.0, e, xx, hx, etunnel, dx, m, "", tok);
        EXPECT_FALSE(tok);
        n = 1;
        read_qts_hessian(3, n, 6, 0.0, e, xx, hx, etunnel, dx, m, "", tok);
        EXPECT_FALSE(tok);
        read_qts_hessian(2, n, 6, 0.0, e, xx, hx, etunnel, dx, m, "missing", tok);
        EXPECT_FALSE(tok);
    });
    EXPECT_EQ(o.status, 0);
    EXPECT_TRUE(contains(o.log, "Variables per image not consistent"));
    // The count is printed right-aligned in a fixed-width field, so the blanks before the 3 are
    // part of the expected text.
    EXPECT_TRUE(contains(o.log, "Number of atoms expected           3"));
}

TEST_F(Qts_files, DamagedHessianFilesEndTheRunNamingFileAndLine) {
    struct Case {
        const char* name;
        int line; // 1-based line to replace, 0 to cut the file after line 7
        const char* text;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"letters for counts", 2, " two 2 6", "Error reading qts_hessian.txt file"},
        {"no images", 2, " 2 0 6", "Error reading qts_hessian.txt file"},
        {"a word among the energies", 4, " -76.1 energy", "line 4"},
        {"not a finite number", 8, " nan", "no finite number"},
        {"cut inside the Hessians", 0, "", "Error (EOF) reading qts_hessian.txt file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The file is written afresh for each case, so that the damage of one case does not carry
        // over into the next.
        write_qts_hessian(2, 2, 6, -1.0, ene2, x2, hessians(2), 0.0, Vec{1, 1, 1}, "");
        auto v = lines("qts_hessian.txt");
        if (c.line == 0)
            v.resize(8);
        else
            v[static_cast<std::size_t>(c.line - 1)] = c.text;
        write("qts_hessian.txt", v);
        const auto o = run_guarded("qts_damaged", [] {
            // The arrays fit the undamaged file exactly, so the damage is the one thing that can
            // make the read fail.
            Vec e(2), x(12), h(72), d(3), m(2);
            double et = 0.0;
            std::int32_t n = 2;
            bool tok = false;
            read_qts_hessian(2, n, 6, 0.0, e, x, h, et, d, m, "", tok);
        });
        EXPECT_EQ(o.status, 1);
        EXPECT_TRUE(contains(o.report, c.message)) << o.report;
        EXPECT_TRUE(contains(o.report, "qts_hessian.txt")) << o.report;
    }
}

TEST_F(Qts_files, ReactantFileRoundTripAndHandEdits) {
    const Vec x = {0.1, 0.2, 0.3, 1.0 / 3.0, 1.5, -2.5}, eig = {1e-9, -2e-8, 0.25, 0.5, 1.0 / 7.0};
    write_qts_reactant(2, 5, -76.4, x, eig, "");
    // Five eigenvalues are written but there is room for six. The filler 7.0 shows below that the
    // reader sets the unused sixth place to 0.0.
    Vec coords(6), eigvals(6, 7.0), mass(2);
    double energy = 0.0, incoming = 0.0;
    std::int32_t nvib = 0, nat = 0;
    bool tok = false;
    read_qts_reactant(2, 6, energy, nvib, coords, eigvals, incoming, "", mass, tok);
    ASSERT_TRUE(tok);
    EXPECT_EQ(energy, -76.4);
    EXPECT_EQ(nvib, 5);
    EXPECT_EQ(coords, x);
    EXPECT_EQ(Vec(eigvals.begin(), eigvals.begin() + 5), eig);
    EXPECT_EQ(eigvals[5], 0.0);
    EXPECT_EQ(incoming, absent);
    EXPECT_EQ(mass, (Vec{15.9994, 1.0079}));
    head_qts_reactant(nat, nvib, "", tok);
    EXPECT_TRUE(tok);
    EXPECT_EQ(nat, 2);
    EXPECT_EQ(nvib, 5);
    // The title stands alone, without the leading blank of the other records.
    EXPECT_EQ(lines("qts_reactant.txt")[0].substr(0, 12), "Energy and H");

    // The mass of an incoming atom added after the energy.
    auto v = lines("qts_reactant.txt");
    // Index 2 is the third line, which holds the energy. A second number there is taken as the
    // incoming mass; without it the reader returns the marker -1.0, as checked above.
    v[2] = " -76.4 1.008";
    write("qts_reactant.txt", v);
    read_qts_reactant(2, 6, energy, nvib, coords, eigvals, incoming, "", mass, tok);
    ASSERT_TRUE(tok);
    EXPECT_EQ(energy, -76.4);
    EXPECT_EQ(incoming, 1.008);

    // Without the masses the file is still used.
    v.resize(7);
    write("qts_reactant.txt", v);
    const auto no_masses = run_guarded("qts_no_masses", [&] {
        read_qts_reactant(2, 6, energy, nvib, coords, eigvals, incoming, "", mass, tok);
    });
    EXPECT_TRUE(tok);
    EXPECT_TRUE(contains(no_masses.report, "Masses not read from qts_reactant.txt"));

    // Masses 2e-7 away from the run's: refused after one line per atom.
    write_qts_reactant(2, 5, -76.4, x, eig, "");
    v = lines("qts_reactant.txt");
    v[8] = " 15.9994002 1.0079";
    write("qts_reactant.txt", v);
    const auto differ = run_guarded("qts_masses_differ", [&] {
        read_qts_reactant(2, 6, energy, nvib, coords, eigvals, incoming, "", mass, tok);
    });
    EXPECT_FALSE(tok);
    // One line, for atom 1 only.
    const auto first = differ.report.find("Mass of atom ");
    // An assertion that stops the test, because substr below would throw if the position were
    // npos.
    ASSERT_NE(first, std::string::npos) << differ.report;
    EXPECT_EQ(differ.report.find("Mass of atom ", first + 1), std::string::npos);
    // The 25 characters are the 13 of "Mass of atom " and the 12 of the integer field, so both the
    // atom number and its width are tested.
    EXPECT_EQ(differ.report.substr(first, 25),
              "Mass of atom " + kestro::ffmt::format("(i12)", {1}));
    EXPECT_TRUE(contains(differ.report, " inconsistent. File: "));
    EXPECT_TRUE(contains(differ.report, "Masses inconsistent, this file qts_reactant.txt can not "
                                        "be used"));

    // One fragment of a bimolecular reaction: fewer atoms, masses not checked.
    glob.nat = 3;
    // The run now has three atoms while the file still holds two, so the mass array is released
    // and allocated again with three places to match glob.nat.
    vnt_allocate::deallocate_r1(glob.mass);
    vnt_allocate::allocate_r1(glob.mass, 3);
    Vec c3(9), m3(3), e9(9);
    const auto fragment = run_guarded("qts_fragment", [&] {
        read_qts_reactant(3, 9, energy, nvib, c3, e9, incoming, "", m3, tok);
    });
    EXPECT_TRUE(tok);
    EXPECT_TRUE(contains(fragment.report, "Masses can not be checked for bimolecular reactions."));
    EXPECT_TRUE(contains(fragment.report, "Make sure manually that the correct masses were used in "
                                          "qts_reactant.txt"));
    // A file of more atoms or eigenvalues than the system is not used.
    read_qts_reactant(1, 9, energy, nvib, c3, e9, incoming, "", m3, tok);
    // The file holds two atoms and five eigenvalues. This call allows one atom, and the next one
    // allows four eigenvalues.
    EXPECT_FALSE(tok);
    read_qts_reactant(2, 4, energy, nvib, c3, e9, incoming, "", m3, tok);
    EXPECT_FALSE(tok);
}

// While an instanton path is optimised the run holds its masses in electron masses; the file
// holds amu all the same, and reads back as the run's masses.
TEST_F(Qts_files, ReactantFileOfAnInstantonRunHoldsAmu) {
    // Hides the constant of the same name above and takes the factor from the table that SetUp
    // initialises, the program's own value.
    const double amu = vnt_constants::constant("AMU");
    glob.icoord = 190;
    glob.iopt = 3;
    glob.mass(1) = 15.9994 * amu;
    glob.mass(2) = 1.0079 * amu;
    const Vec x = {0.1, 0.2, 0.3, 1.0, 1.5, -2.5}, eig = {0.25, 0.5};
    write_qts_reactant(2, 2, -76.4, x, eig, "");
    std::istringstream masses_line(lines("qts_reactant.txt")[8]);
    double m1 = 0.0, m2 = 0.0;
    masses_line >> m1 >> m2;
    // A product with amu that is divided again may differ in the last digits, hence a tolerance
    // instead of equality.
    EXPECT_NEAR(m1, 15.9994, 1e-12);
    EXPECT_NEAR(m2, 1.0079, 1e-12);
    Vec coords(6), eigvals(6), mass(2);
    double energy = 0.0, incoming = 0.0;
    std::int32_t nvib = 0;
    bool tok = false;
    const auto o = run_guarded("qts_instanton_masses", [&] {
        read_qts_reactant(2, 6, energy, nvib, coords, eigvals, incoming, "", mass, tok);
    });
    // Acceptance shows that the mass check compares like units: 15.9994 from the file against
    // about 29165 in glob.mass would otherwise be refused.
    EXPECT_TRUE(tok) << o.report;
    EXPECT_NEAR(mass[0], 15.9994, 1e-12);
    EXPECT_NEAR(mass[1], 1.0079, 1e-12);
}

// The same kinds of damage that end the run for a Hessian file give a warning here: status 0 and
// tok false.
TEST_F(Qts_files, DamagedReactantFilesAreRefusedWithAWarning) {
    const Vec x(6, 0.5), eig(6, 0.1);
    for (const auto& [line, text, message] :
         {std::tuple{3, " energy", "Error reading file"}, std::tuple{5, " 0.1 0.2 x", "line 5"},
          std::tuple{-1, "", "Error (EOF) reading file"}}) {
        write_qts_reactant(2, 6, -1.0, x, eig, "");
        auto v = lines("qts_reactant.txt");
        if (line < 0)
            v.resize(6);
        else
            v[static_cast<std::size_t>(line - 1)] = text;
        write("qts_reactant.txt", v);
        Vec c(6), e(6), m(2);
        double energy = 0.0, incoming = 0.0;
        std::int32_t nvib = 0;
        // Starts as true, so the reader has to clear it and cannot pass by leaving it alone.
        bool tok = true;
        const auto o = run_guarded("qts_reactant_damaged", [&] {
            read_qts_reactant(2, 6, energy, nvib, c, e, incoming, "", m, tok);
        });
        EXPECT_EQ(o.status, 0) << text;
        EXPECT_FALSE(tok) << text;
        EXPECT_TRUE(contains(o.report, "Checkpoint reading WARNING: ")) << o.report;
        EXPECT_TRUE(contains(o.report, message)) << o.report;
    }
}

TEST_F(Qts_files, PathFileRoundTripAndMissingSections) {
    const Vec dtau = {0.1, 0.2, 0.3}, length = {0.0, 1.5, 2.25};
    write_qts_coords(2, 2, 6, 120.5, 3.25, -0.5, 1.125, ene2, x2, dtau, 0.002, length);
    Vec ene(2), x(12), dt(3), pl(3);
    double t = 0.0, s0 = 0.0, spot = 0.0, sins = 0.0, etunnel = 0.0;
    std::int32_t nimage = 2;
    read_qts_coords(2, nimage, 6, t, s0, spot, sins, ene, x, dt, etunnel, pl);
    EXPECT_EQ(nimage, 2);
    EXPECT_EQ(t, 120.5);
    EXPECT_EQ(s0, 3.25);
    EXPECT_EQ(spot, -0.5);
    EXPECT_EQ(sins, 1.125);
    EXPECT_EQ(ene, ene2);
    EXPECT_EQ(x, x2);
    EXPECT_EQ(dt, dtau);
    EXPECT_EQ(etunnel, 0.002);
    EXPECT_EQ(pl, length);

    // S_0 alone on line 4: S_pot from S_ins; no "Delta Tau": steps, energy and lengths absent.
    auto v = lines("qts_coords.txt");
    v[3] = " 3.25";
    // Seven lines keep the energies and the coordinates but drop the steps, the tunnelling energy
    // and the path lengths.
    v.resize(7);
    write("qts_coords.txt", v);
    const auto o = run_guarded("qts_coords_short", [&] {
        read_qts_coords(2, nimage, 6, t, s0, spot, sins, ene, x, dt, etunnel, pl);
    });
    EXPECT_EQ(o.status, 0) << o.report;
    // This is 1.125 - 1.625 = -0.5, the S_pot written at the start. The numbers are exact in
    // binary, so equality holds.
    EXPECT_EQ(spot, 1.125 - 0.5 * 3.25);
    EXPECT_EQ(dt, Vec(3, absent));
    EXPECT_EQ(pl, Vec(3, absent));
    EXPECT_EQ(etunnel, absent);
    EXPECT_TRUE(contains(o.report, "Warning: could not read S_pot from qts_coords.txt"));
    EXPECT_TRUE(
        contains(o.report, "Warning, dtau not read from qts_coords.txt, using constant dtau"));

    // Line 4 without a number, another atom count, no file: the run ends.
    for (const auto& [edit, message] :
         {std::pair{"words", "no number for S_0"},
          std::pair{"atoms", "Error reading qts_coords.txt file: Number of atoms not consistent"},
          std::pair{"missing", "qts_coords.txt does not exist! Start structure for qts hessian "
                               "is missing."}}) {
        // Writes a complete file again, since the short one or the edit of the turn before is
        // still on disk.
        write_qts_coords(2, 2, 6, 120.5, 3.25, -0.5, 1.125, ene2, x2, dtau, 0.002, length);
        v = lines("qts_coords.txt");
        if (std::string(edit) == "words")
            v[3] = " S0 Spot";
        else if (std::string(edit) == "atoms")
            v[1] = " 3 2 6";
        write("qts_coords.txt", v);
        // The removal comes after the edited lines are written, as writing them later would create
        // the file again.
        if (std::string(edit) == "missing")
            std::filesystem::remove("qts_coords.txt");
        const auto f = run_guarded("qts_coords_bad", [&] {
            read_qts_coords(2, nimage, 6, t, s0, spot, sins, ene, x, dt, etunnel, pl);
        });
        EXPECT_EQ(f.status, 1) << edit;
        EXPECT_TRUE(contains(f.report, message)) << f.report;
    }
}

TEST_F(Qts_files, FileNames) {
    // Longer than the limit of 128 characters for a name. The prefix "qts_hessian_" takes 12, so
    // 116 letters remain and ".txt" is lost; "qts_reactant_" takes 13 and leaves 115.
    const std::string label130(130, 'x');
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        {"", "qts_hessian.txt", "qts_reactant.txt"},
        {"   ", "qts_hessian.txt", "qts_reactant.txt"},
        {"ts", "qts_hessian_ts.txt", "qts_ts.txt"},
        {"ts  ", "qts_hessian_ts.txt", "qts_ts.txt"},
        {"rs2 ", "qts_hessian_rs2.txt", "qts_reactant_rs2.txt"},
        {" a", "qts_hessian_ a.txt", "qts_reactant_ a.txt"},
        {label130, ("qts_hessian_" + label130).substr(0, 128),
         ("qts_reactant_" + label130).substr(0, 128)},
    };
    // The cases fix the rules for labels: trailing blanks are dropped, leading ones kept, and a
    // blank label adds nothing. The label "ts" gives qts_ts.txt in place of a reactant name.
    for (const auto& [label, hessian, reactant] : cases) {
        EXPECT_EQ(qts_hessian_file_name(label), hessian) << label;
        EXPECT_EQ(qts_reactant_file_name(label), reactant) << label;
    }
    // With more than one task the names point to the parent folder, unless the second argument is
    // false. The limit of 128 characters includes the "../".
    glob.ntasks = 2;
    EXPECT_EQ(qts_hessian_file_name("rs"), "../qts_hessian_rs.txt");
    EXPECT_EQ(qts_reactant_file_name(""), "../qts_reactant.txt");
    EXPECT_EQ(qts_reactant_file_name("", false), "qts_reactant.txt");
    EXPECT_EQ(qts_hessian_file_name(label130).size(), 128u);
    glob.ntasks = 1;

    // What the writers report and where they write.
    const Vec x(6, 0.0), e(6, 0.0);
    // The file without a label is written without being announced, which the checks below tell
    // apart from the two labelled ones.
    const auto o = run_guarded("qts_names", [&] {
        write_qts_reactant(2, 6, 0.0, x, e, "ts");
        write_qts_reactant(2, 6, 0.0, x, e, "prod ");
        write_qts_reactant(2, 6, 0.0, x, e, "");
    });
    EXPECT_TRUE(contains(o.report, "Writing file qts_ts.txt"));
    EXPECT_TRUE(contains(o.report, "Writing file qts_reactant_prod.txt"));
    EXPECT_FALSE(contains(o.report, "Writing file qts_reactant.txt"));
    for (const char* f : {"qts_ts.txt", "qts_reactant_prod.txt", "qts_reactant.txt"})
        EXPECT_TRUE(std::filesystem::exists(f)) << f;
    // Only the first process writes.
    glob.rank = 1;
    // With rank 1 both writers must return without creating a file. The arguments describe a valid
    // single image, with 36 Hessian entries and two steps, so the rank is the sole reason for not
    // writing.
    write_qts_reactant(2, 6, 0.0, x, e, "other");
    write_qts_hessian(2, 1, 6, -1.0, Vec{0.0}, x, Vec(36, 0.0), 0.0, Vec{-1, -1}, "other");
    EXPECT_FALSE(std::filesystem::exists("qts_reactant_other.txt"));
    EXPECT_FALSE(std::filesystem::exists("qts_hessian_other.txt"));
    // glob outlives the test, so the rank is put back here.
    glob.rank = 0;
}

} // namespace
} // namespace zarku

// The &emap groups read through the second option pass of the option-file road, and the fitted
// atoms moved and written on the system read by that road.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "kestro/core/memory.h"
#include "kestro/input/tests/file_road.h"
#include "kestro/restraints/emap_atoms.h"
#include "kestro/restraints/emap_records.h"
#include "lib/tests/unit_capture.h"

namespace kestro::emap {
namespace {

using kestro::testing::File_road;

// Each set of &emap groups is appended to the same minimal option text, so the groups are the only
// input that differs between the runs of these tests.
class EmapOptions : public File_road {
protected:
    // The two vectors are emptied first because they live at namespace scope and would otherwise
    // carry bodies and maps from one loop pass into the next, where exact sizes are checked. A run
    // that reads its options gives status -1, and a refused one gives 1.
    kestro::testing::Road_run run_groups(const std::string& groups) {
        emrigs.clear();
        emaps.clear();
        return run(" density-map run\n &cntrl\n  imin = 1, maxcyc = 1, ntb = 0, cut = 999.0, iemap "
                   "= 1,\n /\n" +
                   groups);
    }
};

// The keys are pasted in as they stand, so the caller supplies the quotes and the separating
// commas.
std::string group(const std::string& keys) {
    return " &emap\n  " + keys + "\n /\n";
}

// A map number is a one-based position in emaps, given out when a file name is first met. For B,
// A, B the bodies get 1, 2, 1 and emaps holds B.map and then A.map.
TEST_F(EmapOptions, MapNumbersFollowTheFirstUseOfEachFile) {
    struct Case {
        const char* name;
        std::vector<std::string> files;
        std::vector<int> mapids;
        std::vector<std::string> map_files;
    };
    // Names are matched exactly, so a.map and A.map are two maps. A blank name is never matched
    // with an earlier blank one, which is why two blank groups give maps 1 and 2.
    const Case cases[] = {
        {"no group", {}, {}, {}},
        {"A, blank, A", {"A.map", "", "A.map"}, {1, 2, 1}, {"A.map", ""}},
        {"B, A, B", {"B.map", "A.map", "B.map"}, {1, 2, 1}, {"B.map", "A.map"}},
        {"capitals differ", {"a.map", "A.map", "a.map"}, {1, 2, 1}, {"a.map", "A.map"}},
        {"blank files never share", {"", ""}, {1, 2}, {"", ""}},
    };
    for (const Case& c : cases) {
        std::string groups;
        for (const std::string& f : c.files)
            groups += group("atmask = ':1', mapfile = '" + f + "',");
        const auto r = run_groups(groups);
        ASSERT_EQ(r.status, -1) << c.name << "\n" << r.log;
        EXPECT_EQ(nrigid, static_cast<int>(c.files.size())) << c.name;
        EXPECT_EQ(nemap, static_cast<int>(c.map_files.size())) << c.name;
        // These size checks are assertions because the loops below index both vectors, and going
        // on after a wrong size would read past their ends.
        ASSERT_EQ(emrigs.size(), c.files.size()) << c.name;
        ASSERT_EQ(emaps.size(), c.map_files.size()) << c.name;
        for (std::size_t i = 0; i < c.files.size(); ++i) {
            EXPECT_EQ(emrigs[i].id, static_cast<int>(i + 1)) << c.name;
            EXPECT_EQ(emrigs[i].mapid, c.mapids[i]) << c.name << " body " << i + 1;
        }
        for (std::size_t m = 0; m < c.map_files.size(); ++m)
            EXPECT_EQ(emaps[m].mapfile.str(), c.map_files[m]) << c.name << " map " << m + 1;
    }
}

// Four groups go through one run, so the test also shows that values set in one group do not leak
// into another: the first keeps its defaults although the fourth changes nearly all of them.
TEST_F(EmapOptions, DefaultsAndFitSwitches) {
    const auto r = run_groups(group("atmask = ':1-2'") + group("atmask = ':1', ifit = 1") +
                              group("atmask = ':1', ifit = 2, move = 1") +
                              group("atmask = ':1', ifit = -3, move = -1, fcons = 0.5,"
                                    " grids = 2, 3, 4, 5, 6, 7, minim = 7, resolution = -1.5,"
                                    " mapfit = 'out.mrc', molfit = 'out.pdb'"));
    ASSERT_EQ(r.status, -1) << r.log;
    ASSERT_EQ(emrigs.size(), 4u);
    const Emaprigid& d = emrigs[0];
    EXPECT_EQ(d.atmask.str(), ":1-2");
    EXPECT_EQ(d.fcons, 0.05);
    EXPECT_EQ(d.resolution, 2.0);
    EXPECT_EQ(d.minim, 100);
    EXPECT_EQ(d.grids, (std::array<std::int32_t, 6>{1, 1, 1, 1, 1, 1}));
    EXPECT_TRUE(d.mapfile.blank() && d.mapfit.blank() && d.molfit.blank());
    EXPECT_FALSE(d.tmove || d.tfit || d.tfitcrd);
    EXPECT_EQ(d.energy, 1e9);
    EXPECT_EQ(d.rot, (std::array<double, 9>{1, 0, 0, 0, 1, 0, 0, 0, 1}));
    // ifit = 1 turns on tfit alone and ifit = 2 turns on tfitcrd as well. Negative values, tried
    // in the fourth group with ifit = -3 and move = -1, leave the flags off.
    EXPECT_TRUE(emrigs[1].tfit && !emrigs[1].tfitcrd && !emrigs[1].tmove);
    EXPECT_TRUE(emrigs[2].tfit && emrigs[2].tfitcrd && emrigs[2].tmove);
    const Emaprigid& e = emrigs[3];
    EXPECT_FALSE(e.tfit || e.tfitcrd || e.tmove);
    EXPECT_EQ(e.fcons, 0.5);
    EXPECT_EQ(e.resolution, -1.5);
    EXPECT_EQ(e.minim, 7);
    EXPECT_EQ(e.grids, (std::array<std::int32_t, 6>{2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(e.mapfit.str(), "out.mrc");
    EXPECT_EQ(e.molfit.str(), "out.pdb");
}

TEST_F(EmapOptions, ReadErrorsAndNonFiniteRealsStopNamingTheGroup) {
    struct Case {
        const char* name;
        std::string groups;
        std::string expected;
    };
    // The first case puts a good group ahead of the bad one, so the number 2 in the message has to
    // come from counting groups. The other messages print the value as read, nan or inf, and not
    // the spelling in the input.
    const Case cases[] = {
        {"unknown key", group("atmask = ':1'") + group("atmask = ':1', fcon = 1.0"),
         " emap_options: &emap group 2: "},
        {"non-finite force constant", group("atmask = ':1', fcons = NaN"),
         " emap_options: &emap group 1: &emap: fcons = nan is not a finite number"},
        {"non-finite resolution", group("resolution = Infinity"),
         " emap_options: &emap group 1: &emap: resolution = inf is not a finite number"},
    };
    for (const Case& c : cases) {
        const auto r = run_groups(c.groups);
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_NE(r.log.find(c.expected), std::string::npos) << c.name << "\n" << r.log;
    }
    // The table checks only the group prefix for an unknown key, so this extra run makes sure that
    // the offending key itself is named.
    const auto r = run_groups(group("atmask = ':1', fcon = 1.0"));
    EXPECT_NE(r.log.find("fcon"), std::string::npos) << r.log;
}

// The fit output reads the system's own positions, names and residues from the work arrays.
TEST_F(EmapOptions, FittedAtomsOfTheSystemMoveAndWrite) {
    namespace mm = memory_module;
    ASSERT_EQ(run_groups(group("atmask = ':2'")).status, -1);
    const int natom = mm::memory.natom;
    // Atoms up to 8 are moved and atom 9 is checked as an untouched neighbour, so at least nine
    // atoms are needed.
    ASSERT_GT(natom, 8);
    // The sine term makes the positions irregular, so a swapped atom or axis shows up. Atom 3, for
    // example, gets x = 0.3 + 1 - 2 sin 3, about 1.018.
    for (int i = 1; i <= natom; ++i)
        for (int k = 1; k <= 3; ++k)
            mm::coordinate(k, i) = 0.1 * i + k - 2.0 * std::sin(i * k);
    // This copy must be taken before transcrd, which changes the coordinates in place. Component a
    // of atom i, with a from 0, sits at 3 * (i - 1) + a.
    const std::vector<double> start(mm::coordinate.data(), mm::coordinate.data() + 3 * natom);
    const std::array<double, 3> c{0.5, -1.0, 2.0}, t{1.5, 0.25, -0.75};
    // The matrix is stored by columns, and the move applied to the atoms is the inverse of R (x' -
    // c) + c + t. The new x is therefore the old z - 1.25 + 0.5, and the new y is the old x - 2.0
    // - 1.0. A transposed matrix would permute the axes the other way and fail.
    const std::array<double, 9> rot{0, 0, 1, 1, 0, 0, 0, 1, 0}; // x -> y -> z -> x
    const std::vector<std::int32_t> idx{3, 7, 8};
    ASSERT_TRUE(units::open(99, "fit.pdb", units::Status::replace, units::Form::formatted,
                            units::Position::rewind));
    // The file is written before transcrd runs because wrtfitpdb applies the move itself. In the
    // other order the written atoms would be moved twice.
    ASSERT_EQ(
        kestro::testing::exit_status_of([&] { wrtfitpdb(99, idx, c[0], c[1], c[2], t, rot); }), -1);
    units::close(99);
    ASSERT_EQ(kestro::testing::exit_status_of([&] { transcrd(idx, c[0], c[1], c[2], t, rot); }),
              -1);
    Pdb_atoms written;
    ASSERT_EQ(kestro::testing::exit_status_of([&] { written = read_pdb_atoms("fit.pdb"); }), -1);
    ASSERT_EQ(written.name.size(), idx.size());
    std::ifstream in("fit.pdb");
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    // The file holds one line before the atoms and one after them, hence the n + 1 in the line
    // lookups below.
    ASSERT_EQ(lines.size(), idx.size() + 2);
    for (std::size_t n = 0; n < idx.size(); ++n) {
        const int i = idx[n];
        EXPECT_EQ(written.name[n], Word4(trim(mm::atom_name(i).view()))) << i;
        int r = 1;
        // residue_pointer gives the first atom of a residue, so the loop stops at the last residue
        // that starts at or before atom i. With starts 1, 7 and 17, atom 8 would give r = 2.
        while (mm::residue_pointer(r + 1) <= i)
            ++r;
        EXPECT_EQ(std::stoi(lines[n + 1].substr(6, 5)), i);
        EXPECT_EQ(trim(lines[n + 1].substr(17, 4)), mm::residue_label(r).trimmed()) << i;
        EXPECT_EQ(std::stoi(lines[n + 1].substr(22, 4)), r) << i;
        for (int a = 0; a < 3; ++a) {
            // The moved atom sits where the written line puts it, and the forward move
            // R (x' - c) + c + t gives back where it started.
            const double moved = mm::coordinate(a + 1, i);
            // The written coordinates have three decimals, so rounding may shift them by up to
            // 0.0005. The small extra term covers floating-point error at that limit.
            EXPECT_NEAR(written.crd[3 * n + static_cast<std::size_t>(a)], moved, 0.0005 + 1e-9);
            double f = c[static_cast<std::size_t>(a)] + t[static_cast<std::size_t>(a)];
            for (int b = 0; b < 3; ++b)
                f += rot[static_cast<std::size_t>(a + 3 * b)] *
                     (mm::coordinate(b + 1, i) - c[static_cast<std::size_t>(b)]);
            EXPECT_NEAR(f, start[static_cast<std::size_t>(3 * (i - 1) + a)], 1e-12) << i;
        }
    }
    // These are atoms next to the moved ones, and they must be bit for bit what they were, so the
    // comparison has no tolerance.
    for (int i : {1, 2, 4, 9})
        for (int k = 1; k <= 3; ++k)
            EXPECT_EQ(mm::coordinate(k, i), start[static_cast<std::size_t>(3 * (i - 1) + k - 1)]);
}

} // namespace
} // namespace kestro::emap

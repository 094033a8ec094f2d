// Set-up of the generalized Born code: neck tables, neck indices, nucleic-acid labels, pwSASA
// parameters and the work-array life cycle.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "lib/tests/unit_capture.h"
#include "kestro/terms/gb_neck_tables.h"
#include "kestro/terms/gb_setup.h"
#include "lib/ffmt.h"

namespace gb = kestro::genborn;
using kestro::Word4;
using kestro::testing::exit_status_of;
using kestro::testing::Unit_capture;

namespace {

struct Arrays {
    explicit Arrays(int natom) {
        int ier = 0;
        gb::allocate_gb(natom, ier);
    }
    ~Arrays() { gb::deallocate_gb(); }
};

} // namespace

TEST(GbNeckTables, HoldTheDataFileInStorageOrder) {
    std::ifstream in(std::string(KESTRO_TEST_DATA) + "/gb_neck/neck_tables.txt");
    std::string line;
    int rows = 0;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream ls(line);
        int a, b;
        double v, p;
        ls >> a >> b >> v >> p;
        const int k = gb::neck_index(a, b);
        EXPECT_EQ(k, rows) << a << " " << b;
        EXPECT_EQ(gb::neckmaxval[k], static_cast<double>(static_cast<float>(v))) << a << " " << b;
        EXPECT_EQ(gb::neckmaxpos[k], static_cast<double>(static_cast<float>(p))) << a << " " << b;
        ++rows;
    }
    EXPECT_EQ(rows, 441);
    EXPECT_EQ(gb::neckmaxval[gb::neck_index(20, 0)], double(0.00614589f));
    EXPECT_EQ(gb::neckmaxpos[gb::neck_index(0, 20)], double(3.22855f));
    EXPECT_EQ(gb::neckmaxval[gb::neck_index(10, 10)], double(0.0189952f));
}

TEST(GbSetup, NeckIndexOfRadiiInRange) {
    Arrays arrays(5);
    const double radii[] = {1.0, 1.52, 2.02, 0.976, 2.024};
    gb::igb7_init(5, radii);
    EXPECT_EQ(gb::gb_arrays.neckidx, (std::vector<int>{0, 10, 20, 0, 20}));
}

TEST(GbSetup, RadiusOutsideTheNeckTablesStopsNamingTheAtom) {
    for (double bad : {0.97, 2.03}) {
        Arrays arrays(3);
        const double radii[] = {1.5, bad, 1.2};
        Unit_capture out(6);
        EXPECT_EQ(exit_status_of([&] { gb::igb7_init(3, radii); }), 1) << bad;
        const std::string want =
            kestro::ffmt::list_directed(
                {"Atom ", 2, " has radius ", bad, " outside of allowed range"}) +
            "\n" +
            kestro::ffmt::list_directed({"of 1.0 to 2.0 angstroms for igb=7 or 8. Regenerate "
                                         "prmtop file with bondi radii."}) +
            "\n";
        EXPECT_EQ(out.text(), want) << bad;
    }
}

TEST(GbSetup, NucleicAcidResidues) {
    const int ptr[] = {1, 4, 9, 12};
    const Word4 labels[] = {"ALA", "DA5", "GLY"};
    struct Case {
        int atom, flag;
    } cases[] = {{1, 0}, {3, 0}, {4, 1}, {8, 1}, {9, 0}, {40, 0}};
    for (const auto& c : cases) {
        int flag = -1;
        gb::isnucat(flag, c.atom, 3, 60, ptr, labels);
        EXPECT_EQ(flag, c.flag) << "atom " << c.atom;
    }
    // The last residue takes every atom at or after its first one.
    const Word4 rna_last[] = {"ALA", "GLY", "U3"};
    int flag = 0;
    gb::isnucat(flag, 50, 3, 60, ptr, rna_last);
    EXPECT_EQ(flag, 1);
}

TEST(GbSetup, WorkArraysLifeCycle) {
    {
        Arrays arrays(4);
        EXPECT_EQ(gb::gb_arrays.scratch.skipv.size(), 5u);
        Unit_capture out(6);
        int ier = 0;
        EXPECT_EQ(exit_status_of([&] { gb::allocate_gb(4, ier); }), 1);
        EXPECT_NE(out.text().find("' ier == 0 '"), std::string::npos) << out.text();
    }
    Unit_capture out(6);
    EXPECT_EQ(exit_status_of([] { gb::deallocate_gb(); }), 1);
    EXPECT_NE(out.text().find("' .false. '"), std::string::npos) << out.text();
}

// A lysine NZ with its hydrogens, a serine carbon with three heavy bonds, a TYR hydroxyl O
// and the carbon of an uncapped C-terminal residue, against the rows of the parameter table.
TEST(GbSetup, PwsasaParametersFollowElementBondsAndNames) {
    // Atoms: 1 N (LYS NZ, 1 heavy bond, 3 H), 2-4 H on it, 5 C (SER CB: 2 heavy, 2 H),
    // 6 O (TYR OH: 1 heavy, 1 H), 7 C (last residue C: 3 heavy bonds, t = 3).
    const int natom = 7;
    Arrays arrays(natom);
    const int ptr[] = {1, 5, 6, 7, 8};
    const Word4 labels[] = {"LYS", "SER", "TYR", "ALA"};
    const Word4 names[] = {"NZ", "HZ1", "HZ2", "HZ3", "CB", "OH", "C"};
    const int z[] = {7, 1, 1, 1, 6, 8, 6};
    auto off = [](int atom) { return 3 * (atom - 1); };
    // Heavy bonds: 1-5, 5-7, 6-7, 7-5 (a second time, to give 7 three heavy bonds).
    const int iba[] = {off(1), off(5), off(6), off(7)}, jba[] = {off(5), off(7), off(7), off(5)};
    // Hydrogen bonds: 1-2, 1-3, 1-4, 5-2, 5-3, 6-4.
    const int ibh[] = {off(1), off(1), off(1), off(5), off(5), off(6)};
    const int jbh[] = {off(2), off(3), off(4), off(2), off(3), off(4)};
    gb::gbsa3_init(natom, 4, ptr, 4, 6, ibh, jbh, iba, jba, z, labels, names);
    const auto& g = gb::gb_arrays;
    EXPECT_EQ(g.atm_residue, (std::vector<int>{1, 1, 1, 1, 2, 3, 4}));
    EXPECT_EQ(g.bond_partner, (std::vector<int>{1, 0, 0, 0, 3, 1, 3}));
    EXPECT_EQ(g.total_bond_partner, (std::vector<int>{4, 2, 2, 2, 5, 2, 3}));
    struct Want {
        double radius, sigma, epsilon, maxsasa;
    } want[] = {
        {2.95, 4.29095538, 34.2745747, 95.1108847805}, // N with four bonds
        {1.4, 1.0, 0.0, 0.0},                          // hydrogen
        {1.4, 1.0, 0.0, 0.0},
        {1.4, 1.0, 0.0, 0.0},
        {3.1, 5.99708166, 0.739936182, 16.1244401843}, // C, t = 5, h = 3, not last: other
        {2.9, 2.82723035, 11.2361169, 80.1047057149},  // O, t = 2, TYR
        {3.1, 9.77659495, 1.43809938, 16.6436516422},  // C of the uncapped last residue
    };
    for (int a = 0; a < natom; ++a) {
        EXPECT_EQ(g.radiusnp[a], want[a].radius) << "atom " << a + 1;
        EXPECT_EQ(g.sigmanp[a], want[a].sigma) << "atom " << a + 1;
        EXPECT_EQ(g.epsilonnp[a], want[a].epsilon) << "atom " << a + 1;
        EXPECT_EQ(g.maxsasanp[a], want[a].maxsasa) << "atom " << a + 1;
    }
}

TEST(GbSetup, PwsasaRefusesABondAtomOutsideTheSystem) {
    Arrays arrays(2);
    const int ptr[] = {1, 3};
    const Word4 labels[] = {"ALA"};
    const Word4 names[] = {"CA", "CB"};
    const int z[] = {6, 6};
    const int iba[] = {0}, jba[] = {9};
    Unit_capture out(6);
    EXPECT_EQ(exit_status_of([&] {
                  gb::gbsa3_init(2, 1, ptr, 1, 0, nullptr, nullptr, iba, jba, z, labels, names);
              }),
              1);
    EXPECT_NE(out.text().find("bond atom offset 9"), std::string::npos) << out.text();
}

// Region labelling of adaptive QM/MM: the cut labelling with its band between the radii, the
// three selection kinds and the first labelling of a run, labelling along bonds and over breakable
// bonds, the heavy-atom search, residue mode, the recursion limits, the hot-spot distances and the
// QM atoms and charge of the two evaluations.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "kestro/qmmm/abfqmmm_module.h"
#include "kestro/qmmm/qmmm_nml.h"
#include "kestro/qmmm/tests/abfqmmm_system.h"
#include "lib/tests/unit_capture.h"

namespace kestro {
namespace {

using namespace abfqmmm_test;
using testing::exit_status_of;
using testing::Unit_capture;
using Reals = std::vector<double>;
namespace abf = abfqmmm_module;
// Shared by all tests of the file through the module, so load() and the cases below write straight
// into the state that the labelling reads.
auto& rec = abf::abfqmmm_param;

// Atoms from a type string: 'C' carbon (12), 'O' oxygen (16), 'H' hydrogen (1); each atom its
// own residue unless `residues` gives the residue pointers.
System atoms(const std::string& types, std::vector<Bond> bonds = {}, Ints residues = {}) {
    // Names join the letter and the running number, so "COH" gives C1, O2 and H3. Any letter other
    // than C or O gets the mass of a hydrogen.
    System s;
    for (const char t : types) {
        s.names.push_back(std::string(1, t) + std::to_string(s.names.size() + 1));
        s.mass.push_back(t == 'C' ? 12.0 : t == 'O' ? 16.0 : 1.0);
    }
    // All bonds go into this one list, carbon-carbon bonds included.
    s.hydrogen_bonds = std::move(bonds);
    // The pointers hold the first atom of each residue plus one closing entry past the last atom.
    // Three atoms without given residues yield 1, 2, 3, 4.
    if (residues.empty())
        for (std::size_t a = 1; a <= types.size() + 1; ++a)
            residues.push_back(static_cast<std::int32_t>(a));
    s.residue_pointer = residues;
    // The size of a residue decides its name: pointers 1, 5, 8 make a SOL of four atoms and a WAT
    // of three.
    for (std::size_t r = 1; r < residues.size(); ++r)
        s.residue_names.push_back(residues[r] - residues[r - 1] <= 3 ? "WAT" : "SOL");
    return s;
}

// Positions on the x axis.
Reals on_x(const Reals& xs) {
    // With y and z at 0, the distance between two atoms is just the difference of their x values,
    // so the expected labels can be checked by hand.
    Reals x;
    for (const double v : xs)
        x.insert(x.end(), {v, 0.0, 0.0});
    return x;
}

class Abfqmmm_labelling : public ::testing::Test {
protected:
    // ifqnt lives in the namelist and not in the record, so clearing the record alone would carry
    // it over into the next test.
    void TearDown() override {
        rec = {};
        qmmm_module::qmmm_nml.ifqnt = 0;
    }
};

TEST_F(Abfqmmm_labelling, CutLabellingOfOneAtom) {
    struct Case {
        const char* name;
        std::int32_t id, user_id;
        double d;
        std::int32_t after;
    };
    // Both radii belong to the band between them. At or below r_in the label is set whatever the
    // atom held, and beyond r_out only an atom that holds exactly this label falls back to its
    // user id.
    const Case cases[] = {
        {"exactly at r_in is labelled", 7, 7, 2.0, 4},
        {"inside r_in whatever the id", 3, 3, 1.0, 4},
        {"between the radii an extended atom stays", 4, 7, 2.5, 4},
        {"between the radii an MM atom stays", 7, 7, 2.5, 7},
        {"exactly at r_out keeps its id", 4, 5, 3.0, 4},
        {"beyond r_out back to the user id", 4, 5, 3.0000001, 5},
        {"beyond r_out another id stays", 6, 5, 9.0, 6},
    };
    load(atoms("C"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rec.id(1) = c.id;
        rec.user_id(1) = c.user_id;
        // Label 4 is tried with radii 2 and 3. Each case writes both ids first, so the one loaded
        // atom can be reused.
        abf::abfqmmm_atom_labelling_by_cutoff(1, 4, c.d, 2.0, 3.0);
        EXPECT_EQ(rec.id(1), c.after);
    }
}

// User quantum atoms 1 (x = 0) and 6 (x = -1); quantum radii 2 and 3; not the first step.
TEST_F(Abfqmmm_labelling, AtomDistanceSelectionWithItsBand) {
    load(atoms("CCCCCCC"));
    // label() has to come before the direct writes below: atom 4 is given 5 here and 4 afterwards,
    // and the 5 is what it must return to once it lies past the outer radius.
    label({1, 6}, 3);
    label({4, 7}, 5);
    rec.id(3) = 4; // extended quantum from an earlier update
    rec.id(4) = 4;
    rec.r_qm_in = 2.0;
    rec.r_qm_out = 3.0;
    // In step 1 a single radius would replace the band, and atoms 3 and 5 could not show that an
    // atom between the radii keeps what it had.
    rec.qmstep = 2;
    user_regions();
    // The entry 9 is no atom of this system of seven; it is a marker that would vanish if the core
    // stage rebuilt its list.
    fill(rec.core_ext_list, Ints{9});
    rec.ncore_ext = 1;
    // The nearest user quantum atom counts: atom 5 is 2.5 from atom 1 and 3.5 from atom 6, so it
    // lies in the band and stays 7.
    const Reals x = on_x({0.0, 2.0, 3.0, 3.5, 2.5, -1.0, 1.5});
    abf::abfqmmm_label_regions(x);
    //               at 0  r_in  r_out  past  band user  inside
    EXPECT_EQ(ids(), (Ints{3, 4, 4, 5, 7, 3, 4}));
    // The list gathers the user quantum atoms together with the extended ones. Atom 7 was a buffer
    // atom and has moved here, so the buffer list keeps only atom 4.
    EXPECT_EQ(contents(rec.qm_ext_list), (Ints{1, 2, 3, 6, 7}));
    EXPECT_EQ(rec.nqm_ext, 5);
    EXPECT_EQ(contents(rec.buffer_ext_list), (Ints{4}));
    // Without core atoms the core stage leaves its list alone.
    EXPECT_EQ(contents(rec.core_ext_list), (Ints{9}));
    EXPECT_EQ(rec.ncore_ext, 1);
}

TEST_F(Abfqmmm_labelling, FirstLabellingUsesOneRadius) {
    struct Case {
        const char* name;
        std::int32_t initial;
        const char* idrst;
        Ints after;
    };
    // With radii 2 and 4 the single radius is 3 for type 0, 4 for type 1 and 2 for type -1, each
    // inclusive. With an id file the band applies instead, so the atoms at 3, 3.5 and 4 keep their
    // 7.
    const Case cases[] = {
        {"middle sphere", 0, "", {3, 4, 4, 7, 7}},
        {"outer sphere", 1, "", {3, 4, 4, 4, 4}},
        {"inner sphere", -1, "", {3, 4, 7, 7, 7}},
        {"another value labels nothing by distance", 5, "", {3, 7, 7, 7, 7}},
        {"a run started from an id file keeps the band", 0, "start.idrst", {3, 4, 7, 7, 7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        load(atoms("CCCCC"));
        label({1}, 3);
        rec.r_qm_in = 2.0;
        rec.r_qm_out = 4.0;
        rec.initial_selection_type = c.initial;
        rec.read_idrst_file = c.idrst;
        user_regions();
        abf::abfqmmm_label_regions(on_x({0.0, 2.0, 3.0, 3.5, 4.0}));
        EXPECT_EQ(ids(), c.after);
    }
}

// Core atom 1 at x = 0, the others on the x axis; core radius 1, quantum 2, buffer 1.
TEST_F(Abfqmmm_labelling, SelectionKindsAndHotSpot) {
    struct Case {
        const char* name;
        std::int32_t selection_type;
        Ints after;
        double hot_in, hot_out;
    };
    // The labels agree for the three kinds, but the hot-spot radii do not. The fixed sphere has 1
    // + 2 = 3 and 3 + 1 = 4; the flexible one has 2.5, the position of the outermost quantum atom,
    // and 2.5 + 1; the atom distance has 0 and the buffer radius 1.
    const Case cases[] = {
        {"atom-atom distance", 1, {1, 2, 4, 6, 7}, 0.0, 1.0},
        {"flexible sphere", 2, {1, 2, 4, 6, 7}, 2.5, 3.5},
        {"fixed sphere", 3, {1, 2, 4, 6, 7}, 3.0, 4.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        load(atoms("CCCCC"));
        label({1}, 1);
        rec.r_core_in = rec.r_core_out = 1.0;
        rec.r_qm_in = rec.r_qm_out = 2.0;
        rec.r_buffer_in = rec.r_buffer_out = 1.0;
        rec.selection_type = c.selection_type;
        rec.hot_spot = 1;
        user_regions();
        // Regions build on each other. Atom 3 is 2.5 from atom 1, beyond the quantum radius, but
        // only 1.5 from atom 2, which the core stage has just added. Atom 4 is then 1 from atom 3
        // and becomes buffer.
        abf::abfqmmm_label_regions(on_x({0.0, 1.0, 2.5, 3.5, 5.0}));
        EXPECT_EQ(ids(), c.after);
        EXPECT_EQ(contents(rec.core_ext_list), (Ints{1, 2}));
        EXPECT_DOUBLE_EQ(rec.hot_spot_r_in, c.hot_in);
        EXPECT_DOUBLE_EQ(rec.hot_spot_r_out, c.hot_out);
        ASSERT_EQ(rec.residue_distance.size(), 5);
        // Each atom is its own residue here, so the distances from the core atom repeat the x
        // values.
        EXPECT_EQ(Reals(rec.residue_distance.begin(), rec.residue_distance.end()),
                  (Reals{0.0, 1.0, 2.5, 3.5, 5.0}));
    }
}

TEST_F(Abfqmmm_labelling, CentreOfMassOrGeometryOfTheHeavyAtoms) {
    // Masses are 12, 16, 1 and 12. The mass-weighted centre of atoms 1 and 2 is 16 * 7 / 28 = 4,
    // the plain mean is 3.5. The hydrogen at x = 100 would shift either one visibly.
    load(atoms("COHC"));
    const Reals x = on_x({0.0, 7.0, 100.0, 9.0});
    abf::Vec c{};
    double r = 0;
    // The first list defines the centre and the second the radius. Atom 4 at x = 9 lies 5 from the
    // centre at 4.
    abf::abfqmmm_center_and_radius_of_atom_list(1, Ints{1, 2, 3}, Ints{3, 4}, x, c, r, "list");
    EXPECT_DOUBLE_EQ(c[0], 4.0);
    EXPECT_DOUBLE_EQ(r, 5.0); // the hydrogen is no part of either
    // The radius list holds only a hydrogen, which is skipped, so the radius must come back as 0
    // and not keep the 5 of the call before.
    abf::abfqmmm_center_and_radius_of_atom_list(2, Ints{1, 2, 3}, Ints{3}, x, c, r, "list");
    EXPECT_DOUBLE_EQ(c[0], 3.5);
    EXPECT_EQ(r, 0.0);

    struct Case {
        const char* name;
        std::int32_t center_type;
        Ints list;
        std::string out;
    };
    // The first case uses a heavy atom, so that only the centre type can be at fault; the other
    // two have a valid type and nothing to average.
    const Case cases[] = {
        {"center_type 3", 3, {1}, "ERROR: center_type must be 1 or 2, not 3\n"},
        {"no heavy atom",
         2,
         {3},
         "ERROR: the centre list holds no heavy atom (with mass) to take the centre of\n"},
        {"empty list",
         1,
         {},
         "ERROR: the centre list holds no heavy atom (with mass) to take the centre of\n"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Unit_capture log(6);
        EXPECT_EQ(exit_status_of([&] {
                      abf::abfqmmm_center_and_radius_of_atom_list(k.center_type, k.list, k.list, x,
                                                                  c, r, "the centre list");
                  }),
                  1);
        EXPECT_EQ(log.text(), k.out);
    }
}

TEST_F(Abfqmmm_labelling, BreakableBondIsCrossedOnlyFromItsMmSide) {
    testing::Scratch_folder folder("abfqmmm");
    // The arrow has a direction: labelling may pass from atom 3 to atom 2 but not from 2 to 3.
    std::ofstream("cut.txt") << "2 => 3\n";
    load(atoms("CCCC", {{1, 2}, {2, 3}, {3, 4}}));
    rec.cut_bond_list_file = "cut.txt";
    Unit_capture log(6);
    // The breakable bonds must be read after load() has supplied the atoms and before any walk,
    // since the walks below consult them.
    abf::abfqmmm_cut_bond_list();

    rec.id(1) = 4;
    // The counter is cleared by the caller before each walk, so that the count checked afterwards
    // belongs to that walk alone.
    rec.n_recursive = 0;
    // The walk labels atom 2 and halts at the breakable bond, hence a count of 1: the starting
    // atom is not counted.
    abf::abfqmmm_recursive_labelling(1, 4);
    EXPECT_EQ(ids(), (Ints{4, 4, 7, 7}));
    EXPECT_EQ(rec.n_recursive, 1);

    label({1, 2, 3, 4}, 7);
    rec.id(4) = 4;
    rec.n_recursive = 0;
    // Coming from the other end, the walk takes atom 3, crosses to atom 2 and reaches atom 1,
    // three atoms in all.
    abf::abfqmmm_recursive_labelling(4, 4);
    EXPECT_EQ(ids(), (Ints{4, 4, 4, 4}));
    EXPECT_EQ(rec.n_recursive, 3);

    // A lower id walks over atoms that hold a higher one, and stops at a lower one.
    label({1, 2, 3, 4}, 3);
    rec.id(2) = 1;
    rec.id(4) = 2;
    rec.n_recursive = 0;
    // Atom 3 changes from 3 to 2, but atom 2 holds 1 and blocks the way. Atom 1 therefore keeps
    // its 3, although a 2 would be allowed to replace it.
    abf::abfqmmm_recursive_labelling(4, 2);
    EXPECT_EQ(ids(), (Ints{3, 1, 2, 2}));
}

TEST_F(Abfqmmm_labelling, HeavyAtomSearchOrder) {
    struct Case {
        const char* name;
        std::string types;
        std::vector<Bond> bonds;
        Ints id;
        std::int32_t start;
        std::int32_t found;
    };
    // The ids are chosen so that each rule gives a different answer. In the second case the path
    // over atom 2 would find 2, but atom 4 is a direct heavy partner and gives 4. In the third,
    // the paths over atoms 2 and 3 find 2 and 6, and the later one counts.
    const Case cases[] = {
        {"the first heavy direct partner decides", "HCC", {{1, 2}, {1, 3}}, {7, 4, 6}, 1, 4},
        {"a heavy partner after a light one still decides",
         "HHCC",
         {{1, 2}, {1, 4}, {2, 3}},
         {7, 7, 2, 4},
         1,
         4},
        {"only light partners: the last that found something",
         "HHHCC",
         {{1, 2}, {1, 3}, {2, 4}, {3, 5}},
         {7, 7, 7, 2, 6},
         1,
         6},
        {"a light partner that finds nothing changes nothing",
         "HHHC",
         {{1, 2}, {1, 3}, {2, 4}},
         {7, 7, 7, 2},
         1,
         2},
        {"no heavy atom reached: the atom keeps its id", "HH", {{1, 2}}, {5, 3}, 1, 5},
        {"no partner at all", "H", {}, {3}, 1, 3},
        {"two hydrogens bonded in a cycle with their heavy atom",
         "HHO",
         {{1, 2}, {1, 3}, {2, 3}},
         {7, 7, 4},
         1,
         4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        load(atoms(c.types, c.bonds));
        fill(rec.id, c.id);
        rec.n_recursive = 0;
        // The result starts as the atom's own id, because a search that reaches no heavy atom
        // leaves it unchanged.
        std::int32_t found = rec.id(c.start);
        abf::abfqmmm_recursive_find_label_heavy_atom(c.start, found);
        EXPECT_EQ(found, c.found);
    }
}

TEST_F(Abfqmmm_labelling, RecursionLimits) {
    {
        load(atoms("CCC", {{1, 2}, {2, 3}}));
        // Starting from atom 1 there are two atoms to label, more than the limit of 1 allows.
        rec.n_max_recursive = 1;
        rec.id(1) = 4;
        rec.n_recursive = 0;
        Unit_capture log(6);
        EXPECT_EQ(exit_status_of([] { abf::abfqmmm_recursive_labelling(1, 4); }), 1);
        EXPECT_EQ(log.text(),
                  "ERROR: number of recursive labelling reached the maximum number: 1\n");
    }
    {
        // Three hydrogens in a row put the carbon beyond what a limit of 1 lets the search reach.
        // This search has its own message, so the two limits can be told apart in the output.
        load(atoms("HHHC", {{1, 2}, {2, 3}, {3, 4}}));
        rec.n_max_recursive = 1;
        rec.n_recursive = 0;
        Unit_capture log(6);
        std::int32_t found = 7;
        EXPECT_EQ(exit_status_of([&] { abf::abfqmmm_recursive_find_label_heavy_atom(1, found); }),
                  1);
        EXPECT_EQ(log.text(), "ERROR: number of recursive labelling of nonheavy atom reached the "
                              "maximum number: 1\n");
    }
}

// Atom mode: user quantum carbon 1; carbon 2 within reach, bonded to hydrogen 3 far away and
// to carbon 4 beyond a breakable bond; hydrogen 5 on the user atom, far away too.
TEST_F(Abfqmmm_labelling, HydrogensFollowTheirHeavyAtom) {
    testing::Scratch_folder folder("abfqmmm");
    std::ofstream("cut.txt") << "2 => 4\n";
    // Bond 2-4 is present in the bond list and also breakable, so atom 4 can be kept out only by
    // the cut and not by a missing bond.
    load(atoms("CCHCH", {{2, 3}, {2, 4}, {1, 5}}));
    rec.cut_bond_list_file = "cut.txt";
    {
        // The inner scope ends the capture once the list is read.
        Unit_capture log(6);
        abf::abfqmmm_cut_bond_list();
    }
    label({1}, 3);
    rec.r_qm_in = rec.r_qm_out = 2.0;
    user_regions();
    abf::abfqmmm_label_regions(on_x({0.0, 1.5, 10.0, 12.0, 10.0}));
    // Hydrogen 3 takes the 4 of carbon 2, and hydrogen 5 the 3 of the user atom, not a 4. Both lie
    // far outside the radius, so their ids can only have come along the bonds.
    EXPECT_EQ(ids(), (Ints{3, 4, 4, 7, 3}));
    EXPECT_EQ(contents(rec.qm_ext_list), (Ints{1, 2, 3, 5}));
}

// Residue mode: a solute (4 atoms, user quantum) at 0; waters at 1.5 and 5; a user quantum
// water at -4; an all-hydrogen residue far away; a 4-atom residue at 1.
TEST_F(Abfqmmm_labelling, ResidueMode) {
    // The pointers give residues of 4, 3, 3, 3, 2 and 4 atoms. Only the size sets the name, so the
    // first and the last are SOL.
    const System s = atoms("CHHHOHHOHHOHHHHCHHH", {}, {1, 5, 8, 11, 14, 16, 20});
    load(s);
    // Switches to residue mode, in which the atoms of a water change their label together.
    rec.fix_atom_list = 1;
    label({1, 2, 3, 4, 11, 12, 13}, 3);
    rec.r_qm_in = 2.0;
    rec.r_qm_out = 3.0;
    rec.qmstep = 2;
    user_regions();
    Reals x = on_x({0, 0, 0, 0, 1.5, 1.5, 1.5, 5, 5, 5, -4, -4, -4, 20, 20, 1, 1, 1, 1});
    abf::abfqmmm_label_regions(x);
    // The water at 1.5 is inside the inner radius and turns to 4 as a whole, the one at 5 stays
    // MM. The last residue stays 7 although it is only 1 away.
    EXPECT_EQ(ids(), (Ints{3, 3, 3, 3, 4, 4, 4, 7, 7, 7, 3, 3, 3, 4, 4, 7, 7, 7, 7}));

    // Between the radii the water stays; beyond the outer one it goes back.
    for (const double at : {2.5, 3.5}) {
        // The order of the two positions matters: at 2.5 the water keeps the 4 it was given at
        // 1.5. Had it been at 3.5 first, it would hold 7 there.
        for (int a = 5; a <= 7; ++a)
            x[3 * (a - 1)] = at;
        abf::abfqmmm_label_regions(x);
        EXPECT_EQ(rec.id(5), at < 3 ? 4 : 7) << at;
        EXPECT_EQ(rec.id(7), at < 3 ? 4 : 7) << at;
    }

    // Completion of a solvent residue from one of its atoms; not of the solute.
    label({8}, 5);
    // Residue 3 is atoms 8-10, of which only atom 8 holds the 5 so far; the call spreads it to the
    // other two.
    abf::abfqmmm_residue_labelling(3, 5);
    abf::abfqmmm_residue_labelling(6, 7);
    EXPECT_EQ(Ints(rec.id.begin() + 7, rec.id.begin() + 10), (Ints{5, 5, 5}));
    // Residue 6 is atoms 16-19. Atom 16 holds the label asked for, so only the kind of residue can
    // stop it from spreading to atom 17.
    rec.id(16) = 1;
    abf::abfqmmm_residue_labelling(6, 1);
    EXPECT_EQ(rec.id(17), 7);
}

TEST_F(Abfqmmm_labelling, SystemSelection) {
    load(atoms("CCCCCCCC"));
    fill(rec.id, Ints{1, 2, 3, 4, 5, 6, 7, 2});
    fill(rec.user_id, Ints{1, 7, 3, 7, 5, 5, 7, 1});
    // Distinct oxidation numbers make each wrongly added atom visible in the sum. Atom 8 has a 7
    // but belongs to the user core, whose charge is already given, so its number must not be
    // added.
    fill(rec.oxidation_number, Ints{1, -1, 2, -2, 3, 4, 5, 7});
    rec.corecharge = -2;
    rec.qmcharge = 3;
    rec.buffercharge = 1;
    rec.ncore = 1;
    rec.nqm = 2;
    rec.nbuffer = 1;
    struct Case {
        const char* name;
        std::int32_t system, fix_atom_list;
        Ints mask;
        std::int32_t charge;
    };
    // Extended: -2 + 3 + 1 = 2, and the atoms taken from the user's MM part, 2 and 4, add -1 and
    // -2, giving -1. Core: -2 and atom 2 give -3. Residue mode adds no oxidation numbers, leaving
    // 2 and -2.
    const Case cases[] = {
        {"extended system", 1, 0, {1, 1, 1, 1, 1, 1, 0, 1}, -1},
        {"core system", 2, 0, {1, 1, 0, 0, 0, 0, 0, 1}, -3},
        {"extended system, residue mode", 1, 1, {1, 1, 1, 1, 1, 1, 0, 1}, 2},
        {"core system, residue mode", 2, 1, {1, 1, 0, 0, 0, 0, 0, 1}, -2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rec.system = c.system;
        rec.fix_atom_list = c.fix_atom_list;
        // Cleared in each round, so that the 1 checked below must have been set by the selection
        // itself.
        qmmm_module::qmmm_nml.ifqnt = 0;
        abf::abfqmmm_select_system_qmatoms(8);
        EXPECT_EQ(contents(rec.qm_mask), c.mask);
        EXPECT_EQ(rec.system_charge, c.charge);
        EXPECT_EQ(qmmm_module::qmmm_nml.ifqnt, 1);
    }
}

TEST_F(Abfqmmm_labelling, CoreSystemOfAnUnbufferedRunIsAllMm) {
    struct Case {
        const char* name;
        std::int32_t ncore, nqm, nbuffer;
        double r_qm_out, r_buffer_out;
        bool mm;
    };
    // The core system is all MM when there are no core atoms, or when there are neither buffer
    // atoms nor a quantum or buffer radius. One non-zero radius is enough to keep the core
    // calculation.
    const Case cases[] = {
        {"unbuffered", 1, 1, 0, 0.0, 0.0, true},
        {"no core atoms", 0, 2, 1, 2.0, 2.0, true},
        {"a buffer radius makes it buffered", 1, 1, 0, 0.0, 1.0, false},
        {"a quantum radius makes it buffered", 1, 1, 0, 1.0, 0.0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        load(atoms("CCC"));
        fill(rec.id, Ints{1, 2, 3});
        fill(rec.user_id, Ints{1, 7, 3});
        fill(rec.oxidation_number, Ints{0, 0, 0});
        // The mask starts full and the charge at 99, so that a cleared mask and an untouched
        // charge can both be recognised.
        fill(rec.qm_mask, Ints{1, 1, 1});
        rec.ncore = c.ncore;
        rec.nqm = c.nqm;
        rec.nbuffer = c.nbuffer;
        rec.r_qm_out = c.r_qm_out;
        rec.r_buffer_out = c.r_buffer_out;
        rec.system = 2;
        rec.system_charge = 99;
        qmmm_module::qmmm_nml.ifqnt = 1;
        abf::abfqmmm_select_system_qmatoms(3);
        EXPECT_EQ(contents(rec.qm_mask), c.mm ? (Ints{0, 0, 0}) : (Ints{1, 1, 0}));
        EXPECT_EQ(qmmm_module::qmmm_nml.ifqnt, c.mm ? 0 : 1);
        // An all-MM system leaves the charge as it was; otherwise it is worked out anew and comes
        // to 0 here.
        EXPECT_EQ(rec.system_charge, c.mm ? 99 : 0);
    }
}

TEST_F(Abfqmmm_labelling, UpdateRefusesWhatItCannotIndex) {
    struct Case {
        const char* name;
        std::function<void()> spoil;
        std::string out;
    };
    // Each case damages one value of an otherwise valid set-up. With natom at 4, the nine numbers
    // passed fall short of the twelve needed.
    const Case cases[] = {
        {"short coordinates", [] { rec.natom = 4; },
         "ERROR: adaptive QM/MM region update: the coordinates do not cover the 4 atoms\n"},
        {"subset entry outside the atoms", [] { rec.qm_subset(2) = 7; },
         "ERROR: adaptive QM/MM quantum subset entry 2 = 7 lies outside 1..3\n"},
        {"selection type", [] { rec.selection_type = 4; },
         "ERROR: selection_type must be 1, 2 or 3, not 4\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        load(atoms("CCC"));
        label({1}, 3);
        user_regions();
        // Has to follow the set-up steps, which would otherwise work on the damaged value
        // themselves.
        c.spoil();
        Unit_capture log(6);
        EXPECT_EQ(exit_status_of([] { abf::abfqmmm_label_regions(on_x({0, 1, 2})); }), 1);
        EXPECT_EQ(log.text(), c.out);
    }
}

} // namespace
} // namespace kestro

/*
 * Checks the steps that turn the bonded lists of a topology into the ones a run uses: dropping
 * frozen and all-quantum terms, expanding chained dihedral types, deriving the dihedral constants
 * and flagging bonds exempt from SHAKE. The first tests pass small hand-made columns straight to
 * the filters, which compact them in place and lower a count passed by reference. The later ones
 * load a six-atom topology and go through setvar and setnoshake, which work on the whole integer
 * array. Bond tables, memory record and QM records are global, so the fixtures rebuild them before
 * each test and clear them afterwards.
 */
#include "kestro/input/bonded_lists.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "kestro/core/memory.h"
#include "kestro/core/parms.h"
#include "kestro/core/run_options.h"
#include "kestro/input/tests/qm_region.h"
#include "kestro/input/tests/topology_setup.h"
#include "lib/tests/unit_capture.h"
#include "kestro/qmmm/qmmm_nml.h"
#include "kestro/qmmm/qmmm_struct.h"

namespace kestro {
namespace {

namespace mm = memory_module;
using testing::exit_status_of;
using testing::set_qm;
using testing::Unit_capture;
using Ints = std::vector<std::int32_t>;

// Atom 1 gives 0 and atom 6 gives 15; dividing an entry by 3 gives the zero-based atom back.
constexpr std::int32_t at(std::int32_t atom) { // list entry of an atom
    return 3 * (atom - 1);
}

// Two bond types, 300 at 1.1 and 400 at 1.5, are the starting tables to which the bond filter may
// append. With the QM records empty no term counts as quantum until a test calls set_qm.
class Bonded_lists : public ::testing::Test {
protected:
    void SetUp() override {
        testing::reset_topology_state();
        qmmm_module::qmmm_nml = {};
        qmmm_module::qmmm_struct = {};
        parms::numbnd = 2;
        ASSERT_TRUE(parms::rk.allocate(2) && parms::req.allocate(2));
        parms::rk(1) = 300;
        parms::rk(2) = 400;
        parms::req(1) = 1.1;
        parms::req(2) = 1.5;
    }
    void TearDown() override {
        testing::release_topology();
        qmmm_module::qmmm_nml = {};
        qmmm_module::qmmm_struct = {};
    }
};

struct Bonds {
    Ints i, j, type;
};

// Takes the columns by value, so the caller's list stays whole for the next case, and cuts them to
// the count setbon returns, since entries past it are leftovers of the compaction.
Bonds run_setbon(Bonds b, const Ints& belly, std::int32_t& count) {
    count = static_cast<std::int32_t>(b.i.size());
    setbon(count, b.i, b.j, b.type, belly);
    b.i.resize(count);
    b.j.resize(count);
    b.type.resize(count);
    return b;
}

TEST_F(Bonded_lists, BondFilter) {
    // 1 C(QM) - 2 H(QM), 1 - 4 (MM), 1 - 3 H(QM), 5 - 6 both frozen, 4 - 5 frozen and moving.
    const Bonds bonds{
        {at(1), at(1), at(1), at(5), at(4)}, {at(2), at(4), at(3), at(6), at(5)}, {1, 2, 1, 2, 1}};
    // Atoms 5 and 6 are frozen. Bond 5-6 has no moving end and goes, while 4-5 keeps its place
    // because one moving end is enough.
    const Ints moving = {1, 1, 1, 1, 0, 0};
    struct Case {
        const char* name;
        std::function<void()> qm;
        Ints belly;
        Bonds kept;
        std::vector<double> rk, req;
    };
    // Each kept quantum bond to hydrogen gets a new type of its own with force constant 0 and the
    // old length. With atoms 1 to 3 quantum, bonds 1-2 and 1-3 both leave type 1 for types 3 and
    // 4, and the length 1.1 is appended twice.
    const Case cases[] = {
        {"no QM/MM, all moving", [] {}, Ints(6, 1), bonds, {300, 400}, {1.1, 1.5}},
        {"no QM/MM, frozen pair dropped",
         [] {},
         moving,
         {{at(1), at(1), at(1), at(4)}, {at(2), at(4), at(3), at(5)}, {1, 2, 1, 1}},
         {300, 400},
         {1.1, 1.5}},
        {"QM-QM bonds to hydrogen kept for SHAKE with new zero-force types",
         [] {
             set_qm({1, 2, 3}, {6, 1, 1}, 1);
         },
         moving,
         {{at(1), at(1), at(1), at(4)}, {at(2), at(4), at(3), at(5)}, {3, 2, 4, 1}},
         {300, 400, 0, 0},
         {1.1, 1.5, 1.1, 1.1}},
        {"QM-QM bonds dropped without qmshake",
         [] {
             // With qmshake 0 nothing needs the lengths of the quantum bonds, so 1-2 and 1-3 go
             // and no type is added.
             set_qm({1, 2, 3}, {6, 1, 1}, 0);
         },
         moving,
         {{at(1), at(4)}, {at(4), at(5)}, {2, 1}},
         {300, 400},
         {1.1, 1.5}},
        {"frozen QM-QM bond dropped before the QM test",
         [] {
             // Bond 1-2 is frozen at both ends here and goes before it can use up a type, so 1-3
             // gets type 3 and the tables grow by one entry only.
             set_qm({1, 2, 3}, {6, 1, 1}, 1);
         },
         Ints{0, 0, 1, 1, 0, 0},
         {{at(1), at(1), at(4)}, {at(4), at(3), at(5)}, {2, 3, 1}},
         {300, 400, 0},
         {1.1, 1.5, 1.1}},
        {"a link-pair MM atom is QM but never hydrogen",
         [] {
             // Link method 2 together with the mask makes atom 4 count as quantum. Bond 1-4 is
             // then all quantum without a hydrogen and goes, while 4-5 still has MM atom 5 and
             // stays.
             set_qm({1, 2, 3}, {6, 1, 1}, 1, 2, {0, 0, 0, 1, 0, 0});
         },
         moving,
         {{at(1), at(1), at(4)}, {at(2), at(3), at(5)}, {3, 4, 1}},
         {300, 400, 0, 0},
         {1.1, 1.5, 1.1, 1.1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous case may have appended types and set a QM region, so the starting state is
        // rebuilt first; the case's own region has to follow, because SetUp clears the QM records.
        SetUp();
        c.qm();
        std::int32_t count = 0;
        const Bonds kept = run_setbon(bonds, c.belly, count);
        EXPECT_EQ(kept.i, c.kept.i);
        EXPECT_EQ(kept.j, c.kept.j);
        EXPECT_EQ(kept.type, c.kept.type);
        // orig_numbnd holds the number of types before the filter added its own: 2 even where
        // numbnd ends at 4.
        EXPECT_EQ(parms::orig_numbnd, 2);
        EXPECT_EQ(parms::numbnd, static_cast<std::int32_t>(c.rk.size()));
        EXPECT_EQ(std::vector<double>(parms::rk.begin(), parms::rk.end()), c.rk);
        EXPECT_EQ(std::vector<double>(parms::req.begin(), parms::req.end()), c.req);
    }

    // An empty list stays empty and adds no type.
    SetUp();
    std::int32_t count = 0;
    Ints none;
    setbon(count, none, none, none, moving);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(parms::numbnd, 2);
}

TEST_F(Bonded_lists, AngleAndDihedralFilters) {
    // Angles 1-2-4, 2-3-1 (all QM), 5-6-5 (frozen), 4-5-6.
    Ints i{at(1), at(2), at(5), at(4)}, j{at(2), at(3), at(6), at(5)},
        k{at(4), at(1), at(5), at(6)}, t{1, 2, 3, 4};
    // Atoms 5 and 6 are frozen, which removes angle 5-6-5; 4-5-6 stays through atom 4. Angle 2-3-1
    // goes although qmshake is 1 and it contains hydrogens: the SHAKE exception holds for bonds,
    // not for angles.
    const Ints belly = {1, 1, 1, 1, 0, 0};
    set_qm({1, 2, 3}, {6, 1, 1}, 1);
    std::int32_t n = 4;
    setang(n, i, j, k, t, belly);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(Ints(t.begin(), t.begin() + n), (Ints{1, 4}));
    EXPECT_EQ(Ints(k.begin(), k.begin() + n), (Ints{at(4), at(6)}));

    // With link method 2 the MM link atom 4 completes a QM angle.
    Ints i2{at(1)}, j2{at(2)}, k2{at(4)}, t2{1};
    set_qm({1, 2, 3}, {6, 1, 1}, 1, 2, {0, 0, 0, 1, 0, 0});
    n = 1;
    setang(n, i2, j2, k2, t2, belly);
    EXPECT_EQ(n, 0);

    // Dihedrals: signed third and fourth entries count by their atoms and are kept as they are.
    Ints a{at(5), at(1), at(1)}, b{at(6), at(2), at(2)}, c{-at(5), -at(3), -at(3)},
        d{-at(6), at(4), -at(2)}, dt{1, 2, 3};
    // The first dihedral, 5-6-5-6, is frozen and the third, 1-2-3-2, is all quantum. Only the
    // second survives, since its fourth atom is MM atom 4.
    set_qm({1, 2, 3}, {6, 1, 1}, 0);
    n = 3;
    setdih(n, a, b, c, d, dt, belly);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(a[0], at(1));
    EXPECT_EQ(c[0], -at(3));
    EXPECT_EQ(d[0], at(4));
    EXPECT_EQ(dt[0], 2);

    // The starting value -1 shows that setatm sets the number rather than adding to it: four of
    // the six belly entries are 1.
    std::int32_t moving = -1;
    setatm(6, moving, belly);
    EXPECT_EQ(moving, 4);
}

TEST_F(Bonded_lists, DihedralExpansion) {
    // Type 1 chains into 2 and 3; type 4 stands alone.
    const std::vector<double> pn = {-1, -2, 3, 1};
    const Ints start_i = {at(1), at(2)}, start_j = {at(2), at(3)}, start_k = {-at(3), at(4)},
               start_l = {-at(4), at(5)}, start_t = {1, 4};
    // Adds spare rows behind the two dihedrals for dihdup to fill; the filler -7 would show up in
    // a comparison if a row were left unwritten.
    auto columns = [&](int room) {
        std::vector<Ints> c = {start_i, start_j, start_k, start_l, start_t};
        for (Ints& col : c)
            col.resize(2 + room, -7);
        return c;
    };

    run_options::mdi.maxdup = 2;
    auto c = columns(2);
    std::int32_t count = 2;
    dihdup(count, c[0], c[1], c[2], c[3], c[4], pn);
    ASSERT_EQ(count, 4);
    // The two dihedrals keep their rows and the extra terms follow at the end, so the types read
    // 1, 4, 2, 3 and the new rows repeat the atoms of the first dihedral.
    EXPECT_EQ(c[4], (Ints{1, 4, 2, 3}));
    for (int col = 0; col < 4; ++col)
        EXPECT_EQ(c[col][2], c[col][3]) << col;
    EXPECT_EQ(c[2][2], -at(3)); // signs copied
    EXPECT_EQ(c[3][3], -at(4));
    EXPECT_EQ(c[0][2], at(1));

    // One more extra entry than maxdup allows ends the run.
    run_options::mdi.maxdup = 1;
    // The first call has changed the columns, so fresh ones are made, with one spare row where the
    // chain needs two. The count must still be 2 after the stop.
    c = columns(1);
    count = 2;
    Unit_capture log(6);
    EXPECT_EQ(exit_status_of([&] { dihdup(count, c[0], c[1], c[2], c[3], c[4], pn); }), 1);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(log.text(), "\n     MAXDUP =    1 exceeded\n\n     set MAXDUP =    2 in locmem\n");
}

TEST_F(Bonded_lists, DihedralConstants) {
    const double pi = 3.141592653589793;
    // The first phase is about 0.0006 short of pi and the second about 0.0016, one on each side of
    // the tolerance.
    std::vector<double> pk = {2, 2, 3, 1.5}, pn = {-2.9995, 2, 1, -3},
                        phase = {3.1410, 3.1400, pi / 2, 0};
    std::vector<double> gamc(4), gams(4);
    Ints ipn(4);
    dihpar(4, pk, pn, phase, gamc, gams, ipn);
    // 3.1410 is taken as pi: gams exactly 0 and gamc -pk.
    EXPECT_EQ(gamc[0], -2.0);
    EXPECT_EQ(gams[0], 0.0);
    // 3.1400 is not.
    EXPECT_EQ(gamc[1], 2 * std::cos(3.14));
    EXPECT_EQ(gams[1], 2 * std::sin(3.14));
    EXPECT_NE(gams[1], 0.0);
    // pi/2: the cosine below 1e-6 is 0.
    EXPECT_EQ(gamc[2], 0.0);
    EXPECT_EQ(gams[2], 3.0);
    EXPECT_EQ(gamc[3], 1.5);
    EXPECT_EQ(gams[3], 0.0);
    // The signs are removed in place, so the chain markers are gone after dihpar and the expansion
    // by dihdup has to come before it.
    EXPECT_EQ(pn, (std::vector<double>{2.9995, 2, 1, 3}));
    // Periodicity 2.9995 becomes 3; plain truncation would give 2.
    EXPECT_EQ(ipn, (Ints{3, 2, 1, 3}));
    EXPECT_EQ(phase[0], 3.1410); // the phases themselves stay

    // setgms after a rescale of the force constants.
    ASSERT_TRUE(parms::pk.allocate(2) && parms::phase.allocate(2) && parms::gamc.allocate(2) &&
                parms::gams.allocate(2) && parms::pn.allocate(2));
    parms::pk(1) = 4;
    parms::pk(2) = 5;
    parms::phase(1) = 3.1415;
    parms::phase(2) = pi / 2;
    parms::pn(1) = -2;
    // Works on the global tables and applies the same tolerance, so 3.1415 counts as pi and gives
    // exactly -4 and 0. Unlike dihpar it leaves the sign of pn alone.
    setgms(2);
    EXPECT_EQ(parms::gamc(1), -4.0);
    EXPECT_EQ(parms::gams(1), 0.0);
    EXPECT_EQ(parms::gamc(2), 0.0);
    EXPECT_EQ(parms::gams(2), 5.0);
    EXPECT_EQ(parms::pn(1), -2.0);
}

// setvar and setnoshake get the whole integer array and find their columns through the offsets in
// the memory record.
std::span<std::int32_t> whole_ix() {
    return {mm::ix.data(), static_cast<std::size_t>(mm::ix.size())};
}

template <class V> Ints ints(const V& v) {
    return Ints(v.begin(), v.end());
}

// Replaces the two hand-made bond types by those of a real topology; the base tables are released
// first so that the loader can allocate its own.
class Formyl_lists : public Bonded_lists {
protected:
    void SetUp() override {
        Bonded_lists::SetUp();
        parms::rk.release();
        parms::req.release();
        ASSERT_EQ(
            testing::load_topology(std::string(KESTRO_TEST_DATA) + "/topology/formyl_nme.prmtop"),
            0);
    }
};

TEST_F(Formyl_lists, BellyKeepsTheListsContiguous) {
    // Only atoms 4 and 6 move.
    auto& m = mm::memory;
    // Terms of each list, copied before filtering: the expected survivors have a moving atom.
    const Ints belly = {0, 0, 0, 1, 0, 1};
    struct Before {
        std::vector<Ints> columns;
    };
    // Copies are needed because setvar compacts the columns in place, and the views would then
    // show the filtered lists.
    auto snapshot = [](std::initializer_list<mm::Int_view> cols) {
        std::vector<Ints> out;
        for (const auto& c : cols)
            out.push_back(ints(c));
        return out;
    };
    // Works out the expected lists independently of setvar. The last column holds the type and is
    // left out of the atom test; the absolute value handles signed dihedral entries, so -9 becomes
    // index 3, atom 4.
    auto survivors = [&](const std::vector<Ints>& cols) {
        std::vector<Ints> out(cols.size());
        for (std::size_t t = 0; t < cols[0].size(); ++t) {
            bool moves = false;
            for (std::size_t c = 0; c + 1 < cols.size(); ++c)
                moves = moves || belly[std::abs(cols[c][t]) / 3] > 0;
            if (moves)
                for (std::size_t c = 0; c < cols.size(); ++c)
                    out[c].push_back(cols[c][t]);
        }
        return out;
    };
    const auto bh = survivors(snapshot(
        {mm::bonds_inc_hydrogen_1, mm::bonds_inc_hydrogen_2, mm::bonds_inc_hydrogen_type}));
    const auto ba = survivors(snapshot({mm::bonds_without_hydrogen_1, mm::bonds_without_hydrogen_2,
                                        mm::bonds_without_hydrogen_type}));
    const auto ta =
        survivors(snapshot({mm::angles_without_hydrogen_1, mm::angles_without_hydrogen_2,
                            mm::angles_without_hydrogen_3, mm::angles_without_hydrogen_type}));
    const auto pa =
        survivors(snapshot({mm::dihedrals_without_hydrogen_1, mm::dihedrals_without_hydrogen_2,
                            mm::dihedrals_without_hydrogen_3, mm::dihedrals_without_hydrogen_4,
                            mm::dihedrals_without_hydrogen_type}));
    const auto ph = survivors(snapshot({mm::dihedrals_inc_hydrogen_1, mm::dihedrals_inc_hydrogen_2,
                                        mm::dihedrals_inc_hydrogen_3, mm::dihedrals_inc_hydrogen_4,
                                        mm::dihedrals_inc_hydrogen_type}));

    for (std::int32_t a = 1; a <= 6; ++a)
        mm::belly_group(a) = belly[a - 1];
    setvar(whole_ix(), true);

    EXPECT_EQ(m.natbel, 2);
    ASSERT_EQ(m.nbonh, static_cast<std::int32_t>(bh[0].size()));
    ASSERT_EQ(m.nbona, static_cast<std::int32_t>(ba[0].size()));
    EXPECT_EQ(ints(mm::bonds_without_hydrogen_2), ba[1]);
    EXPECT_EQ(ints(mm::bonds_without_hydrogen_type), ba[2]);
    EXPECT_EQ(ints(mm::angles_without_hydrogen_3), ta[2]);
    EXPECT_EQ(ints(mm::dihedrals_without_hydrogen_4), pa[3]);
    EXPECT_EQ(ints(mm::dihedrals_inc_hydrogen_1), ph[0]);
    // Each heavy-atom column directly follows its hydrogen column.
    const std::pair<std::int32_t, std::int32_t> pairs[] = {
        {m.iibh, m.iiba}, {m.ijbh, m.ijba}, {m.icbh, m.icba}};
    // When hydrogen terms drop out, the heavy-atom columns have to move down as well, or a gap
    // would open between the two parts and a loop running across both would read stale entries.
    for (const auto& [h, a] : pairs)
        EXPECT_EQ(a, h + m.nbonh);
    EXPECT_EQ(m.iita, m.iith + m.ntheth);
    EXPECT_EQ(m.icpa, m.icph + m.nphih);
    // Reads the heavy-atom bonds through the hydrogen offset, which proves that the entries
    // themselves moved and not just the recorded offsets.
    for (std::int32_t k = 1; k <= m.nbona; ++k)
        EXPECT_EQ(mm::ix(m.iibh + m.nbonh + k - 1), ba[0][k - 1]);

    // Without a belly every atom moves and nothing else changes.
    m.natbel = 99;
    const std::int32_t nbona = m.nbona;
    setvar(whole_ix(), false);
    EXPECT_EQ(ints(mm::belly_group), Ints(6, 1));
    EXPECT_EQ(m.natbel, 99);
    EXPECT_EQ(m.nbona, nbona);
}

TEST_F(Formyl_lists, NoShakeFlags) {
    // Bonds in list order: 1-3, 4-5 (hydrogen), 1-2, 1-4, 4-6.
    const Ints select_n4 = {0, 0, 0, 1, 0, 0};
    struct Case {
        const char* name;
        std::int32_t ntc;
        Ints flags;
    };
    // One selected atom is enough to flag a bond. Atom 4 is in 4-5, 1-4 and 4-6; with ntc 2 only
    // 4-5 can be flagged, as the other two have no hydrogen.
    const Case cases[] = {{"ntc 1 clears", 1, {0, 0, 0, 0, 0}},
                          {"ntc 2: hydrogen bonds", 2, {0, 1, 0, 0, 0}},
                          {"ntc 3: all bonds", 3, {0, 1, 0, 1, 1}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The filler 5 shows that each flag is written, also those that end as 0.
        for (auto& f : mm::atom_noshake)
            f = 5;
        std::int32_t num = -1;
        setnoshake(whole_ix(), select_n4, c.ntc, num);
        EXPECT_EQ(ints(mm::atom_noshake), c.flags);
        EXPECT_EQ(num, std::count(c.flags.begin(), c.flags.end(), 1));
    }

    // QM atoms 4 and 5: the flagged bond 4-5 lies inside the QM region.
    set_qm({4, 5}, {7, 1}, 0);
    // The stale 9 must be replaced, not added to. Of the three flagged bonds only 4-5 has both
    // ends quantum, which gives 1.
    qmmm_module::qmmm_struct.qm_noshake_count = 9;
    std::int32_t num = 0;
    setnoshake(whole_ix(), select_n4, 3, num);
    EXPECT_EQ(num, 3);
    EXPECT_EQ(qmmm_module::qmmm_struct.qm_noshake_count, 1);

    // The same region with qmshake on asks for SHAKE on a bond the mask exempts, and that ends the
    // run with status 1.
    set_qm({4, 5}, {7, 1}, 1);
    Unit_capture log(6);
    EXPECT_EQ(exit_status_of([&] { setnoshake(whole_ix(), select_n4, 2, num); }), 1);
    EXPECT_EQ(log.text(), " KESTRO BOMB in subroutine setnoshake (in set)\n"
                          " there are QM atoms in noshakemask\n"
                          " in conflict with qmshake /= 0\n");
}

} // namespace
} // namespace kestro

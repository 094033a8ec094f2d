// The variable QM solvent region: set-up of the candidate residues and the first QM list, its
// stops, the ranking by distance and the comparison of two rankings.
#include "kestro/qmmm/qmmm_vsolv_region.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "lib/tests/unit_capture.h"

namespace kestro {
namespace {

using qmmm_module::Qmmm_vsolv_type;
using namespace qmmm_vsolv_module;
using kestro::testing::exit_status_of;
using kestro::testing::Unit_capture;

// Each search resumes one character after the last hit, and the count ends when find reports no
// position.
std::size_t occurrences(const std::string& s, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1))
        ++n;
    return n;
}

bool ends_with(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// A small topology: residue names and sizes; the pointers follow.
struct Residues {
    // There is one more pointer than there are names. Pointers count atoms from 1, and residue k
    // runs from its own pointer to the one before the next: sizes 3, 3, 3 give 1, 4, 7, 10, so
    // residue 2 holds atoms 4 to 6.
    std::vector<Word4> names;
    std::vector<std::int32_t> pointers{1};
    Residues(std::initializer_list<std::pair<const char*, int>> r) {
        for (const auto& [name, size] : r) {
            names.emplace_back(name);
            pointers.push_back(pointers.back() + size);
        }
    }
};

struct Setup_outcome {
    // nquant and list serve as input and output: they go in describing the fixed atoms and come
    // back describing the first complete QM list.
    int status = -1;
    std::string out;
    Qmmm_vsolv_type v;
    std::int32_t nquant = 0;
    std::vector<std::int32_t> list;
};

Setup_outcome run_setup(const Residues& r, std::vector<std::int32_t> fixed, std::int32_t n,
                        std::int32_t centre_id = 0, std::int32_t max_qm = 20) {
    Setup_outcome o;
    o.v.nearest_qm_solvent = n;
    o.v.nearest_qm_solvent_center_id = centre_id;
    o.v.nearest_qm_solvent_fq = 5;
    o.nquant = static_cast<std::int32_t>(fixed.size());
    o.list = fixed;
    // The list gets max_qm places, zeros behind the fixed atoms, so that set-up has room to append
    // the solvent. The same max_qm goes to the call as the limit it must keep to.
    o.list.resize(static_cast<std::size_t>(max_qm), 0);
    Unit_capture log(6);
    o.status = exit_status_of([&] {
        qmmm_vsolv_setup(o.v, o.nquant, max_qm, o.list, static_cast<std::int32_t>(r.names.size()),
                         r.names, r.pointers);
    });
    o.out = log.text();
    return o;
}

TEST(Vsolv_setup, CandidatesFirstListAndSummary) {
    // Residue 2 is named like the solvent but holds the fixed QM atom 5.
    const Residues r{{"ALA ", 3}, {"WAT ", 3}, {"WAT ", 3}, {"NA+ ", 1}, {"WAT ", 3}, {"WAT ", 3}};
    // The pointers are 1, 4, 7, 10, 11, 14, 17. Atom 5 lies in residue 2, so that residue is
    // passed over, and the candidates are residues 3, 5 and 6, starting at atoms 7, 11 and 14.
    const Setup_outcome o = run_setup(r, {1, 2, 5}, 2);
    ASSERT_EQ(o.status, -1) << o.out;
    EXPECT_EQ(occurrences(o.out, "RESIDUE 2 IS IN QM REGION\n"), 2u);
    EXPECT_EQ(o.v.fixed_nquant, 3);
    EXPECT_EQ(o.v.nsolv_res, 3);
    EXPECT_EQ(o.v.natom_solv_res, 3);
    EXPECT_EQ(std::vector<std::int32_t>(o.v.solvent_pointers.begin(), o.v.solvent_pointers.end()),
              (std::vector<std::int32_t>{7, 11, 14}));
    // Two residues were asked for but three slots are filled: the ranking keeps one spare slot for
    // the next residue after those in the region.
    EXPECT_EQ(std::vector<std::int32_t>(o.v.nearest_solvent_pointers.begin(),
                                        o.v.nearest_solvent_pointers.end()),
              (std::vector<std::int32_t>{7, 11, 14}));
    // Three fixed atoms and two residues of three make 9. Set-up is given no coordinates, so the
    // first list simply takes the first candidates in topology order; distances come in with
    // rank_nearest_solvent.
    EXPECT_EQ(o.nquant, 9);
    EXPECT_EQ(std::vector<std::int32_t>(o.list.begin(), o.list.begin() + 9),
              (std::vector<std::int32_t>{1, 2, 5, 7, 8, 9, 11, 12, 13}));
    const std::string rule = "QMMM: " + std::string(54, '-') + "\n";
    EXPECT_TRUE(
        ends_with(o.out, " \n"
                         "QMMM:         Variable QM Solvent Region is Active\n" +
                             rule +
                             "QMMM:             Residue name of solvent molecules : WAT\n"
                             "QMMM:                    Atoms per solvent molecule :      3\n"
                             "QMMM: Total number of solvent molecules to consider :      3\n"
                             "QMMM:                      Atoms in fixed QM region :      3\n"
                             "QMMM:           Atoms in variable QM solvent region :      6\n"
                             "QMMM:                      Total atoms in QM region :      9\n"
                             "QMMM:    QM Solvent region update frequency (steps) :      5\n" +
                             rule + "\n"))
        << o.out;
}

TEST(Vsolv_setup, ExactlyAsManyResiduesAsAskedLeavesTheSpareSlotEmpty) {
    const Residues r{{"ALA ", 2}, {"WAT ", 3}, {"WAT ", 3}};
    // Both water residues are wanted, so none is left for the third slot, which keeps 0 as a sign
    // of no residue. The count is 2 fixed atoms plus 2 times 3, which gives 8.
    const Setup_outcome o = run_setup(r, {1, 2}, 2);
    ASSERT_EQ(o.status, -1) << o.out;
    EXPECT_EQ(o.v.nearest_solvent_pointers(1), 3);
    EXPECT_EQ(o.v.nearest_solvent_pointers(2), 6);
    EXPECT_EQ(o.v.nearest_solvent_pointers(3), 0);
    EXPECT_EQ(o.nquant, 8);
}

TEST(Vsolv_setup, StopsEndWithTheirLines) {
    const std::string bomb = " KESTRO BOMB in subroutine qm2_setup_vsolv\n";
    struct Case {
        const char* name;
        Residues r;
        std::int32_t n, centre_id, max_qm;
        std::string tail;
    };
    // In each case the fixed atoms 1 and 2 fill the first residue, so no water is excluded. The
    // last case needs 2 + 2 * 3 = 8 places and has 7, and it must stop before anything is written
    // past the list.
    const Case cases[] = {
        {"solvent residues of two sizes",
         {{"ALA ", 2}, {"WAT ", 3}, {"WAT ", 4}},
         1,
         0,
         20,
         "QMMM: Error - Residue 3 has a different number of atoms (4)\n"
         "QMMM: Error - than the first selected solvent residue which has 3 atoms.\n" +
             bomb +
             " Selected solvent residues for variable QM region do not have constant atom "
             "count.\n"
             " It is a requirement that all selected solvent molecules have constant atom "
             "counts.\n"},
        {"fewer solvent residues than asked",
         {{"ALA ", 2}, {"WAT ", 3}, {"WAT ", 3}},
         3,
         0,
         20,
         "QMMM: Error - Found only 2 solvent residues of name WAT \n"
         "QMMM: Error - but you requested 3 solvent residues to be in the QM region.\n" +
             bomb +
             " The requested number of solvent molecules in the QM region\n"
             " must be the same or smaller than the total number of solvent molecules in the "
             "simulation.\n"},
        {"solvent centre beyond the residue",
         {{"ALA ", 2}, {"WAT ", 3}},
         1,
         4,
         20,
         "QMMM: Error - nearest_qm_solvent_center_id\n"
         "                > number of atoms in the solvent residue\n" +
             bomb +
             " nearest_qm_solvent_center_id has to be small or\n"
             " equal to the number of atoms in the residue.\n"},
        {"QM list outgrowing its room",
         {{"ALA ", 2}, {"WAT ", 3}, {"WAT ", 3}},
         2,
         0,
         7,
         "parameter QMMM: (number of quantum atoms)  has value        8\n"
         " This is outside the legal range\n"
         " Lower limit:        1 Upper limit:        7\n"
         " The limits may be adjustable; search in the .h files \n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Setup_outcome o = run_setup(c.r, {1, 2}, c.n, c.centre_id, c.max_qm);
        EXPECT_EQ(o.status, 1);
        // Set-up may write other lines before it stops, so only the end of the text is fixed.
        EXPECT_TRUE(ends_with(o.out, c.tail)) << o.out;
    }
}

// A record with `fixed` QM atoms and candidate residues of `per` atoms starting at `pointers`.
Qmmm_vsolv_type ranking_record(std::vector<std::int32_t> fixed, std::vector<std::int32_t> pointers,
                               std::int32_t per, std::int32_t n) {
    // Fills by hand the fields that set-up would leave for the ranking, so the ranking can be
    // tested with any geometry. `n` must not exceed the number of candidates.
    Qmmm_vsolv_type v;
    v.fixed_nquant = static_cast<std::int32_t>(fixed.size());
    // EXPECT is used because ASSERT contains a plain return and cannot stand in a function that
    // returns a value.
    EXPECT_TRUE(v.fixed_iqmatoms.allocate(v.fixed_nquant));
    std::copy(fixed.begin(), fixed.end(), v.fixed_iqmatoms.begin());
    v.nsolv_res = static_cast<std::int32_t>(pointers.size());
    EXPECT_TRUE(v.solvent_pointers.allocate(v.nsolv_res));
    std::copy(pointers.begin(), pointers.end(), v.solvent_pointers.begin());
    v.natom_solv_res = per;
    v.nearest_qm_solvent = n;
    // Both result arrays need n + 1 places: n for the region and one for the spare slot.
    EXPECT_TRUE(v.nearest_solvent_pointers.allocate(n + 1));
    EXPECT_TRUE(v.nearest_solvent_distances.allocate(n + 1));
    return v;
}

// Atom numbers count from 1 while the coordinates lie flat, three per atom from index 0, so atom 2
// reads x[3] to x[5].
std::array<double, 3> at(const std::vector<double>& x, int a) {
    return {x[3 * (a - 1)], x[3 * (a - 1) + 1], x[3 * (a - 1) + 2]};
}

// Atoms 1-2 are the fixed QM atoms; residues of two atoms follow from atom 3.
struct Layout {
    std::vector<double> x, mass;
    // Each of the two fixed atoms is a residue of its own, which makes the first solvent residue
    // number 3 in the topology.
    std::vector<std::int32_t> pointers{1, 2};
    void add(std::array<double, 3> p, double m = 1.0) {
        x.insert(x.end(), p.begin(), p.end());
        mass.push_back(m);
    }
    std::vector<std::int32_t> residue_pointers() const {
        std::vector<std::int32_t> r = pointers;
        // The loop runs one atom past the last to add the closing pointer. Eight atoms give 1, 2,
        // 3, 5, 7, 9, where 9 only marks the end of the last residue.
        for (int a = 3; a <= static_cast<int>(mass.size()) + 1; a += 2)
            r.push_back(a);
        return r;
    }
};

TEST(Vsolv_ranking, NearestFirstTiesToTheLowerResidueAndTheSpareSlot) {
    Layout l;
    l.add({0, 0, 0});
    l.add({10, 0, 0});
    l.add({0, 5, 0}); // residue 1 (atoms 3-4): 4 from atom 1
    l.add({0, 4, 0});
    l.add({0, -4, 0}); // residue 2: 4 from atom 1, a tie with residue 1
    l.add({0, -6, 0});
    l.add({12, 0, 0}); // residue 3: 2 from atom 2, the nearest
    l.add({13, 0, 0});
    Qmmm_vsolv_type v = ranking_record({1, 2}, {3, 5, 7}, 2, 2);
    Unit_capture log(6);
    rank_nearest_solvent(v, l.x, l.mass, {5, 0, 0}, l.residue_pointers());
    // Residue 3 is 2 away from atom 2 and comes first. Residues 1 and 2 are both 4 away from atom
    // 1, and the tie goes to the lower one, leaving pointer 5 for the spare slot.
    EXPECT_EQ(v.nearest_solvent_pointers(1), 7);
    EXPECT_EQ(v.nearest_solvent_pointers(2), 3);
    EXPECT_EQ(v.nearest_solvent_pointers(3), 5);
    // The stored distances are squares, so 2 and 4 appear as 4.0 and 16.0, while the printed table
    // below shows the roots.
    EXPECT_DOUBLE_EQ(v.nearest_solvent_distances(1), 4.0);
    EXPECT_DOUBLE_EQ(v.nearest_solvent_distances(2), 16.0);
    EXPECT_DOUBLE_EQ(v.nearest_solvent_distances(3), 16.0);
    EXPECT_EQ(log.text(), "");

    // Every residue in the region: the spare slot repeats the last one.
    Qmmm_vsolv_type all = ranking_record({1, 2}, {3, 5, 7}, 2, 3);
    // The first ranking wrote nothing, so the capture is still empty and the text compared below
    // comes from this run alone.
    all.verbosity = 1;
    rank_nearest_solvent(all, l.x, l.mass, {5, 0, 0}, l.residue_pointers());
    EXPECT_EQ(all.nearest_solvent_pointers(3), 5);
    EXPECT_EQ(all.nearest_solvent_pointers(4), 5);
    // The Res ID column is the number in the whole topology and not among the candidates: pointer
    // 7 opens residue 5. The spare slot is not printed.
    EXPECT_EQ(log.text(), "QMMM: New solvent residue list is:\n"
                          "QMMM: Nearest ID    Res ID     Distance(A)\n"
                          "QMMM:          1         5           2.000\n"
                          "QMMM:          2         3           4.000\n"
                          "QMMM:          3         4           4.000\n"
                          "QMMM:\n");
}

TEST(Vsolv_ranking, ReferencePointsOfEachCentreChoice) {
    Layout l;
    l.add({0, 0, 0});
    l.add({6, 0, 0});
    l.add({1, 7, 0}, 2.0); // residue 1
    l.add({3, 9, 0}, 1.0);
    l.add({5, -3, 2}, 4.0); // residue 2, heavier: its "centre" uses residue 1's mass
    l.add({7, -1, 2}, 4.0);
    const std::array<double, 3> box_centre{3, 1, 0};
    struct Case {
        const char* name;
        std::int32_t qm_id, solvent_id;
    };
    // The two ids work alike: 0 takes every atom, -1 a centre and a positive number one atom. The
    // QM id is an atom number in the system, while the solvent id is a position inside the
    // residue.
    const Case cases[] = {{"every atom to every fixed atom", 0, 0},
                          {"mass centre to the box centre", -1, -1},
                          {"second atom to atom 2", 2, 2},
                          {"first atom to every fixed atom", 0, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Qmmm_vsolv_type v = ranking_record({1, 2}, {3, 5}, 2, 1);
        v.qm_center_atom_id = c.qm_id;
        v.nearest_qm_solvent_center_id = c.solvent_id;
        rank_nearest_solvent(v, l.x, l.mass, box_centre, l.residue_pointers());
        // The same distances worked out here.
        std::vector<std::array<double, 3>> qm;
        if (c.qm_id == 0)
            qm = {at(l.x, 1), at(l.x, 2)};
        else if (c.qm_id == -1)
            qm = {box_centre};
        else
            qm = {at(l.x, c.qm_id)};
        const double first_mass = l.mass[2] + l.mass[3];
        // The start value is a squared distance, the far limit of about 316 A that the ranking
        // also applies.
        std::array<double, 2> d{1e5, 1e5};
        for (int r = 0; r < 2; ++r) {
            const int p = 3 + 2 * r;
            std::vector<std::array<double, 3>> pts;
            if (c.solvent_id == 0) {
                pts = {at(l.x, p), at(l.x, p + 1)};
            } else if (c.solvent_id == -1) {
                std::array<double, 3> m{};
                for (int a = p; a <= p + 1; ++a)
                    for (int k = 0; k < 3; ++k)
                        m[k] += l.mass[a - 1] * l.x[3 * (a - 1) + k] / first_mass;
                pts = {m};
            } else {
                // Position 2 in the residue that starts at atom 5 is atom 5 + 2 - 1 = 6.
                pts = {at(l.x, p + c.solvent_id - 1)};
            }
            for (const auto& q : qm)
                for (const auto& s : pts) {
                    double s2 = 0;
                    for (int k = 0; k < 3; ++k)
                        s2 += (q[k] - s[k]) * (q[k] - s[k]);
                    // The smallest squared distance over all pairs of reference points decides for
                    // the residue.
                    d[r] = std::min(d[r], s2);
                }
        }
        // The strict comparison gives a tie to the first residue, as the ranking does.
        const int best = d[1] < d[0] ? 1 : 0;
        // One residue is asked for, so slot 1 holds the nearer one and the spare slot 2 the other;
        // 3 + 2 * best turns the index back into a first atom.
        EXPECT_EQ(v.nearest_solvent_pointers(1), 3 + 2 * best);
        EXPECT_EQ(v.nearest_solvent_pointers(2), 3 + 2 * (1 - best));
        EXPECT_NEAR(v.nearest_solvent_distances(1), d[best], 1e-12);
        EXPECT_NEAR(v.nearest_solvent_distances(2), d[1 - best], 1e-12);
    }
}

TEST(Vsolv_ranking, ResiduesBeyondTheFarLimitAreNeverPicked) {
    Layout l;
    l.add({0, 0, 0});
    l.add({0, 0, 1});
    l.add({400, 0, 0}); // both residues more than 316 A away
    l.add({401, 0, 0});
    l.add({0, 500, 0});
    l.add({0, 501, 0});
    // The smallest squares are 160000 and 250000, both above the limit of 100000, so no residue
    // qualifies for either slot.
    Qmmm_vsolv_type v = ranking_record({1, 2}, {3, 5}, 2, 1);
    rank_nearest_solvent(v, l.x, l.mass, {0, 0, 0}, l.residue_pointers());
    // The first slot falls back to residue 1 and the spare one repeats it.
    EXPECT_EQ(v.nearest_solvent_pointers(1), 3);
    EXPECT_EQ(v.nearest_solvent_pointers(2), 3);
}

TEST(Vsolv_ranking, ComparisonOfTwoRankings) {
    struct Case {
        const char* name;
        std::vector<std::int32_t> now, before;
        std::int32_t n;
        int status;   // -1 returned
        bool changed; // when returned
    };
    // Only membership among the first n entries counts: order is ignored, and a difference in the
    // spare slot beyond n is no change. A count of 0 compares as equal, while a repeated residue
    // or a negative count ends the run.
    const Case cases[] = {
        {"same order", {4, 7, 10}, {4, 7, 10}, 3, -1, false},
        {"same residues reordered", {10, 4, 7}, {4, 7, 10}, 3, -1, false},
        {"one residue swapped", {4, 7, 13}, {4, 7, 10}, 3, -1, true},
        {"spare slot differs only", {4, 7, 13}, {4, 7, 10}, 2, -1, false},
        {"nothing to compare", {4}, {7}, 0, -1, false},
        {"a residue twice", {4, 4, 7}, {4, 4, 7}, 3, 1, false},
        {"negative count", {4}, {4}, -1, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool changed = false;
        Unit_capture log(6);
        const int status =
            exit_status_of([&] { check_match_partition(changed, c.now, c.before, c.n); });
        EXPECT_EQ(status, c.status);
        // `changed` has a meaning only when the call returned; after a stop the message is checked
        // in its place.
        if (status == -1)
            EXPECT_EQ(changed, c.changed);
        else
            EXPECT_TRUE(ends_with(log.text(),
                                  " KESTRO BOMB in subroutine check_match_partition (qmmm_vsolv)\n"
                                  " Encountered error in comparing QM/MM partitioning..\n"
                                  " Will stop now.\n"))
                << log.text();
    }
}

TEST(Vsolv_ranking, QmListIsFixedAtomsThenSolventByRank) {
    Qmmm_vsolv_type v;
    // Fixed atoms 3 and 9 stay in front. Residues of two atoms follow in rank order, 20 and 21,
    // then 11 and 12, without being sorted by number. The third ranked entry, 5, is the spare one
    // and is not used, so the six places are exactly filled.
    std::vector<std::int32_t> list{3, 9, 0, 0, 0, 0};
    const std::vector<std::int32_t> ranked{20, 11, 5};
    Unit_capture log(6);
    qmmm_vsolv_update_iqmatoms(2, 2, ranked, 2, 6, list, 2, v);
    EXPECT_EQ(list, (std::vector<std::int32_t>{3, 9, 20, 21, 11, 12}));
    EXPECT_EQ(log.text(), "QMMM:\nQMMM: New iqmatoms listing:\n"
                          "QMMM:      1          3\nQMMM:      2          9\n"
                          "QMMM:      3         20\nQMMM:      4         21\n"
                          "QMMM:      5         11\nQMMM:      6         12\nQMMM:\n");
}

} // namespace
} // namespace kestro

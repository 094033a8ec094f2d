// Restraints of the LES build: J-coupling groups restrained on their mean J, and r**-6 averaged
// distances between two groups that count only the pairs within one copy of a subspace.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "kestro/core/lesi.h"
#include "kestro/restraints/restraint_geometry.h"
#include "kestro/restraints/tests/restraint_fixture.h"
#include "kestro/terms/tests/test_gb_system.h"
#include "lib/tests/unit_capture.h"

namespace {

using namespace restraint_test;
using kestro::nmr::Averaging;
using kestro::nmr::jgroup;
using kestro::nmr::Slot_offsets;
using kestro::nmr::Targets;
using kestro::nmr::Term_mode;
using kestro::nmr::Term_out;

using Vec = std::array<double, 3>;

// These are A, B and C of J = A cos^2(phi) + B cos(phi) + C: 6.35 at phi = 0, 9.87 at phi = pi,
// and a minimum of about 1.48 in between.
const std::array<double, 3> karplus = {6.51, -1.76, 1.6};

// Atoms are numbered from 1 and coordinates are packed x, y, z from index 0, so atom 5 reads x[12]
// to x[14].
Vec at(const std::vector<double>& x, int atom) {
    return {x[3 * (atom - 1)], x[3 * (atom - 1) + 1], x[3 * (atom - 1) + 2]};
}
Vec minus(const Vec& a, const Vec& b) {
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}
Vec cross(const Vec& a, const Vec& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double dot(const Vec& a, const Vec& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// The torsion of the four atoms from atom `first`, in (-pi, pi].
double phi_of(const std::vector<double>& x, int first) {
    const Vec b1 = minus(at(x, first + 1), at(x, first));
    const Vec b2 = minus(at(x, first + 2), at(x, first + 1));
    const Vec b3 = minus(at(x, first + 3), at(x, first + 2));
    const Vec n1 = cross(b1, b2), n2 = cross(b2, b3);
    // Both arguments carry the same factor |n1||n2|, so the normals need no normalizing; b2 has to
    // be divided by its length. Four collinear atoms would make both arguments 0 and the angle
    // meaningless, so the tests never call this for atoms 9 to 12.
    return std::atan2(dot(cross(n1, n2), b2) / std::sqrt(dot(b2, b2)), dot(n1, n2));
}

// Its J-coupling.
double j_of(const std::vector<double>& x, int first) {
    const double c = std::cos(phi_of(x, first));
    return karplus[0] * c * c + karplus[1] * c + karplus[2];
}

// Flat between r2 and r3, quadratic out to r1 and r4, then linear with the slope reached there, so
// value and slope are continuous. With r3 = 2, rk3 = 3 and r4 = 30, v = 5 gives 3 * 3 * 3 = 27.
double hand_penalty(double v, const Targets& t) {
    if (v < t.r1)
        return t.rk2 * (t.r1 - t.r2) * (t.r1 - t.r2) + 2 * t.rk2 * (t.r1 - t.r2) * (v - t.r1);
    if (v < t.r2)
        return t.rk2 * (v - t.r2) * (v - t.r2);
    if (v <= t.r3)
        return 0;
    if (v < t.r4)
        return t.rk3 * (v - t.r3) * (v - t.r3);
    return t.rk3 * (t.r4 - t.r3) * (t.r4 - t.r3) + 2 * t.rk3 * (t.r4 - t.r3) * (v - t.r4);
}

// Twelve atoms: two ordinary torsions (atoms 1-4 and 5-8) and a collinear one (9-12).
std::vector<double> twelve_atoms() {
    return {0.1, 1.2, -0.3, 0.0, 0.0,  0.0, 1.5, 0.1, 0.2, 2.1, 1.0,  1.1,
            4.0, 0.3, 0.2,  5.1, -0.4, 0.3, 6.2, 0.5, 0.1, 6.9, -0.2, -1.0,
            0.0, 5.0, 0.0,  1.0, 5.0,  0.0, 2.0, 5.0, 0.0, 3.0, 5.0,  0.0};
}

// Slots hold the index of an atom's x coordinate, not its number: first = 5 gives 12, 15, 18 and
// 21.
Slot_offsets torsion_from(int first) {
    Slot_offsets s{};
    for (int k = 0; k < 4; ++k)
        s[k] = 3 * (first - 1 + k);
    return s;
}

// These two share their bounds and differ in the last two values. In a force pass the tests expect
// an entry with member to add its J to the open group without energy, and one with closing to
// restrain the group's mean and empty the group.
const Targets member = {0, 1, 2, 30, -1.0, 1.0};
const Targets closing = {0, 1, 2, 30, 2.0, 3.0};

// The entries of a group are linked through the global jgroup, not through arguments or results,
// so the order of calls matters: members first, the closing entry last.
Term_out j_entry(const std::vector<double>& x, std::vector<double>& f, int first, const Targets& t,
                 Term_mode mode = Term_mode::normal, int unit = 6) {
    Averaging av;
    Term_out out;
    kestro::nmr::jnrg(x, f, torsion_from(first), t, av, mode, karplus, out, unit);
    return out;
}

// The zeros are compared exactly, so this holds for a group that has been cleared, not for one
// whose contributions merely cancel to within rounding.
bool group_is_empty() {
    for (double v : jgroup.drv)
        if (v != 0)
            return false;
    return jgroup.nj == 0 && jgroup.ajave == 0;
}

// Forces against central differences of energy(x).
void expect_forces(const std::vector<double>& x, const std::vector<double>& f,
                   const std::function<double(const std::vector<double>&)>& energy,
                   double tol = 1e-6) {
    const double h = 1e-5;
    for (std::size_t c = 0; c < x.size(); ++c) {
        std::vector<double> p = x, m = x;
        p[c] += h;
        m[c] -= h;
        EXPECT_NEAR(f[c], -(energy(p) - energy(m)) / (2 * h), tol) << "coordinate " << c;
    }
}

TEST(LesJcouplingGroups, TwoEntriesAreRestrainedOnTheirMean) {
    const std::vector<double> x = twelve_atoms();
    kestro::nmr::jgroup_reset(x.size());
    std::vector<double> f(x.size(), 0.0);
    const Term_out first = j_entry(x, f, 1, member);
    EXPECT_EQ(first.energy, 0);
    EXPECT_NEAR(first.value, j_of(x, 1), 1e-12);
    for (double v : f)
        EXPECT_EQ(v, 0) << "a member applies no force";
    const Term_out last = j_entry(x, f, 5, closing);
    const double jbar = 0.5 * (j_of(x, 1) + j_of(x, 5));
    EXPECT_GT(jbar, closing.r3); // the mean is restrained
    EXPECT_NEAR(last.value, jbar, 1e-12);
    EXPECT_NEAR(last.energy, hand_penalty(jbar, closing), 1e-10);
    // The energy depends on both torsions, so this also checks that the closing entry passes the
    // member's share of the force back to atoms 1 to 4, and that atoms 9 to 12 get none.
    expect_forces(x, f, [](const std::vector<double>& y) {
        return hand_penalty(0.5 * (j_of(y, 1) + j_of(y, 5)), closing);
    });
    EXPECT_TRUE(group_is_empty());
}

TEST(LesJcouplingGroups, GroupOfOneIsThePlainTerm) {
    const std::vector<double> x = twelve_atoms();
    kestro::nmr::jgroup_reset(x.size());
    std::vector<double> f(x.size(), 0.0);
    const Term_out one = j_entry(x, f, 5, closing);
    EXPECT_NEAR(one.value, j_of(x, 5), 1e-12);
    EXPECT_NEAR(one.energy, hand_penalty(j_of(x, 5), closing), 1e-10);
    expect_forces(x, f,
                  [](const std::vector<double>& y) { return hand_penalty(j_of(y, 5), closing); });
    EXPECT_TRUE(group_is_empty());
}

TEST(LesJcouplingGroups, DegenerateEntriesAreNotCounted) {
    const std::vector<double> x = twelve_atoms();
    const double jbar = 0.5 * (j_of(x, 1) + j_of(x, 5));
    {
        SCOPED_TRACE("a collinear member");
        kestro::nmr::jgroup_reset(x.size());
        std::vector<double> f(x.size(), 0.0);
        // Counting the collinear entry would make the later mean one over three entries, so the
        // group has to look untouched after it.
        EXPECT_EQ(j_entry(x, f, 9, member).energy, 0);
        EXPECT_TRUE(group_is_empty());
        j_entry(x, f, 1, member);
        const Term_out last = j_entry(x, f, 5, closing);
        EXPECT_NEAR(last.value, jbar, 1e-12);
        EXPECT_NEAR(last.energy, hand_penalty(jbar, closing), 1e-10);
        for (int c = 24; c < 36; ++c)
            EXPECT_EQ(f[c], 0);
    }
    {
        SCOPED_TRACE("a collinear closing entry closes its members' group");
        kestro::nmr::jgroup_reset(x.size());
        std::vector<double> f(x.size(), 0.0);
        j_entry(x, f, 1, member);
        j_entry(x, f, 5, member);
        // The closing entry has no J of its own to add, yet its targets apply to the mean of the
        // two members; otherwise they would stay open and mix into the next group.
        const Term_out last = j_entry(x, f, 9, closing);
        EXPECT_NEAR(last.value, jbar, 1e-12);
        EXPECT_NEAR(last.energy, hand_penalty(jbar, closing), 1e-10);
        EXPECT_TRUE(group_is_empty());
        expect_forces(x, f, [](const std::vector<double>& y) {
            return hand_penalty(0.5 * (j_of(y, 1) + j_of(y, 5)), closing);
        });
        // and alone it gives nothing
        std::vector<double> g(x.size(), 0.0);
        EXPECT_EQ(j_entry(x, g, 9, closing).energy, 0);
        for (double v : g)
            EXPECT_EQ(v, 0);
    }
}

TEST(LesJcouplingGroups, TimeAveragedEntriesRestrainTheInstantaneousMean) {
    std::vector<double> x = twelve_atoms();
    kestro::nmr::jgroup_reset(x.size());
    // Each entry owns three accumulators that must outlive the call, since the Averaging object is
    // rebuilt for every entry; the counters are shared by both entries.
    std::array<std::array<double, 3>, 2> acc{};
    kestro::nmr::Tav_counters counters;
    const auto entry = [&](int first, const Targets& t, int k, std::vector<double>& f) {
        Averaging av;
        av.mode = 2;
        av.pow = 1;
        av.tau = 0.5;
        av.dt = 0.1;
        av.counters = &counters;
        av.acc[0] = {acc[k].data(), &acc[k][2]};
        Term_out out;
        kestro::nmr::jnrg(x, f, torsion_from(first), t, av, Term_mode::normal, karplus, out);
        return out;
    };
    std::vector<double> f(x.size(), 0.0);
    // The first pass runs at the starting positions. Moving atoms 1 to 4 afterwards makes the
    // average of the first J differ from its present value; without that the test could not tell
    // the two apart.
    entry(1, member, 0, f);
    entry(5, closing, 1, f);
    for (int c = 0; c < 12; ++c) // move the first torsion
        x[c] += 0.3 * std::sin(1.0 + c);
    const double j1 = j_of(x, 1), j2 = j_of(x, 5);
    const Term_out first = entry(1, member, 0, f);
    EXPECT_GT(std::abs(first.value - j1), 1e-3) << "a member reports its time average";
    const Term_out last = entry(5, closing, 1, f);
    EXPECT_NEAR(last.value, 0.5 * (j1 + j2), 1e-12);
    EXPECT_NEAR(last.energy, hand_penalty(0.5 * (j1 + j2), closing), 1e-10);
}

TEST(LesJcouplingGroups, ReportAndSetUpPassesLeaveNoGroupOpen) {
    const std::vector<double> x = twelve_atoms();
    kestro::nmr::jgroup_reset(x.size());
    {
        SCOPED_TRACE("the report pass: a line per counted entry, no force");
        const int unit = 77;
        kestro::testing::Unit_capture report(unit);
        // The force vector is empty, so neither this pass nor the set-up pass below may write a
        // force element.
        std::vector<double> none;
        j_entry(x, none, 1, member, Term_mode::derivatives_only, unit);
        j_entry(x, none, 9, member, Term_mode::derivatives_only, unit);
        const Term_out last = j_entry(x, none, 5, closing, Term_mode::derivatives_only, unit);
        const double jbar = 0.5 * (j_of(x, 1) + j_of(x, 5));
        EXPECT_NEAR(last.energy, hand_penalty(jbar, closing), 1e-10);
        EXPECT_TRUE(group_is_empty());
        std::string expected;
        for (int first : {1, 5}) {
            // Shifts the angle from (-pi, pi] to [0, 2 pi), so -90 degrees prints as about 270.
            // The factor is slightly more than 180 / pi; near 359 degrees the difference is about
            // 0.0014, enough to change the third decimal, so the exact text match depends on it.
            const double deg = std::fmod(phi_of(x, first) + 2 * M_PI, 2 * M_PI) * 57.29600143432617;
            char line[64];
            std::snprintf(line, sizeof line, "%35s%10.3f(%9.3f)\n", "", j_of(x, first), deg);
            expected += line;
        }
        EXPECT_EQ(report.text(), expected);
    }
    {
        SCOPED_TRACE("the set-up pass closes every entry at once");
        std::vector<double> none;
        const Term_out a = j_entry(x, none, 1, member, Term_mode::value_only);
        EXPECT_TRUE(group_is_empty());
        EXPECT_NEAR(a.value, j_of(x, 1), 1e-12);
        j_entry(x, none, 5, member, Term_mode::value_only);
        EXPECT_TRUE(group_is_empty());
    }
    // the next force pass starts from an empty group: a closing entry alone is a group of one
    std::vector<double> f(x.size(), 0.0);
    EXPECT_NEAR(j_entry(x, f, 5, closing).energy, hand_penalty(j_of(x, 5), closing), 1e-10);
}

// ---- r**-6 averages between groups

// The 3-copy dipeptide (side chain atoms 11-22: CB, HB1, HB2, HB3, three copies each) with its
// copy numbers and subspace ids.
Molecule three_copies() {
    // Besides returning the molecule, this overwrites the global copy numbers and subspace ids,
    // which decide the pairs that count, so it has to run before an average over these atoms.
    const std::string top = std::string(KESTRO_TEST_DATA) + "/les/ala2_gas_les3/system.top";
    kestro::les::lesi.les_cnum = gb_test::ints(top, "LES_CNUM");
    kestro::les::lesi.les_id = gb_test::ints(top, "LES_ID");
    return ala2("les/ala2_gas_les3");
}

struct Averaged_distance {
    double rbar;
    int pairs;
};

// The atoms 1 and 2 are placeholders, as the slots are replaced by the given ones. The pair count
// comes from the global r6avec, which the next average overwrites, so it is copied out at once.
Averaged_distance r6_between(const std::vector<double>& x, Slot a, Slot b) {
    Tables tb;
    Spec s = distance(1, 2, {});
    s.slots = {std::move(a), std::move(b)};
    s.ir6 = 1;
    const int i = tb.add(s);
    const double rbar =
        kestro::nmr::r6ave(x, tb.t.rst_atoms(i), tb.t.grp_ranges, kestro::nmr::r6avec);
    return {rbar, kestro::nmr::r6avec.n};
}

// The mean of r**-6 is taken first and the root after it: distances 1 and 2 give ((1 + 1/64) /
// 2)**(-1/6), about 1.12, close to the shorter one. The pair list must not be empty, or the mean
// is 0 / 0.
double r6_mean(const std::vector<double>& x, const std::vector<std::pair<int, int>>& pairs) {
    double s = 0;
    for (auto [a, b] : pairs) {
        const Vec d = minus(at(x, a), at(x, b));
        s += std::pow(dot(d, d), -3.0);
    }
    return std::pow(s / static_cast<double>(pairs.size()), -1.0 / 6.0);
}

TEST(LesR6Average, PairsBetweenCopiesOfOneSubspaceAreLeftOut) {
    const Molecule m = three_copies();
    ASSERT_EQ(m.x.size(), 90u);
    // CB of each copy against HB1 of each copy: 3 of the 9 pairs stay
    const Averaged_distance groups = r6_between(m.x, group({{11, 13}}), group({{14, 16}}));
    EXPECT_EQ(groups.pairs, 3);
    // Atoms 11, 12, 13 and 14, 15, 16 each run through copies 1, 2, 3, so equal copies pair up.
    // The sum is divided by the 3 kept pairs, not by 9.
    EXPECT_NEAR(groups.rbar, r6_mean(m.x, {{11, 14}, {12, 15}, {13, 16}}), 1e-12);
    // a single atom is never filtered
    const Averaged_distance single = r6_between(m.x, atom(11), group({{14, 16}}));
    EXPECT_EQ(single.pairs, 3);
    EXPECT_NEAR(single.rbar, r6_mean(m.x, {{11, 14}, {11, 15}, {11, 16}}), 1e-12);
    // two copies, nothing shared
    EXPECT_EQ(r6_between(m.x, group({{11, 11}}), group({{15, 15}})).pairs, 0);
}

TEST(LesR6Average, ThePairLimitCountsKeptPairsOnly) {
    // 100 atoms against 100, half of each group copy 1 and half copy 2 of one subspace: 10000
    // pairs, 5000 kept, which is the limit.
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> u(-8.0, 8.0);
    std::vector<double> x(600);
    for (double& v : x)
        v = u(rng);
    kestro::les::lesi.les_id.assign(200, 4);
    kestro::les::lesi.les_cnum.assign(200, 0);
    for (int a = 0; a < 200; ++a)
        kestro::les::lesi.les_cnum[a] = (a % 100) < 50 ? 1 : 2;
    EXPECT_EQ(r6_between(x, group({{1, 100}}), group({{101, 200}})).pairs, 5000);
    // another subspace for the second group: every pair counts, past the limit
    for (int a = 100; a < 200; ++a)
        kestro::les::lesi.les_id[a] = 5;
    EXPECT_NE(kestro::testing::exit_status_of([&] {
                  r6_between(x, group({{1, 100}}), group({{101, 200}}));
              }),
              -1);
}

TEST(LesR6Average, ForcesOfARestraintBetweenTwoSideChainGroups) {
    const Molecule m = three_copies();
    fresh_state();
    Tables tb;
    Spec s = distance(1, 2, {0.5, 2.5, 2.5, 9.0, 5.0, 5.0});
    s.slots = {group({{11, 16}}), group({{17, 22}})};
    s.ir6 = 1;
    tb.add(s);
    const auto energy = [&](const std::vector<double>& y) {
        std::vector<double> g(y.size(), 0.0);
        return total(tb.run(y, g, m.massinv));
    };
    std::vector<double> f(m.x.size(), 0.0);
    const double e = total(tb.run(m.x, f, m.massinv));
    // A restraint inside its flat range would pass the force comparison with zeros on both sides,
    // so the energy must be clearly positive.
    EXPECT_GT(e, 0.1);
    // Each group has two atoms per copy: 3 copies * 2 * 2 = 12. The count is read before
    // expect_forces, whose runs overwrite it.
    EXPECT_EQ(kestro::nmr::r6avec.n, 12); // 36 pairs, 12 within one copy
    expect_forces(m.x, f, energy, 1e-6);
}

} // namespace

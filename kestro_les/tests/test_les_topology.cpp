// The LES limits, value checks and adjust pair list against an independent enumeration.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kestro/core/lesi.h"
#include "kestro/core/lesr.h"
#include "kestro_les/les_topology.h"
#include "lib/tests/unit_capture.h"

namespace kestro::les {
namespace {

using testing::Unit_capture;
using Pairs = std::vector<std::pair<std::int32_t, std::int32_t>>;

// The partner lists hold atom numbers counted from 1. An exclusion belongs in the list of the
// lower atom, because brute_force looks up j > i in the list of i alone.
struct System {
    std::int32_t ntyp = 0;
    std::vector<std::int32_t> types;                 // per atom
    std::vector<double> factors;                     // ntyp squared, row of the first atom
    std::vector<std::vector<std::int32_t>> partners; // excluded partners per atom
};

// Copies the factors over the front of the global table; entries past ntyp squared keep what an
// earlier system left, so no result here may depend on them.
void load(const System& s) {
    lesi.les_ntyp = s.ntyp;
    lesi.les_type = s.types;
    lesi.les_cnum.assign(s.types.size(), 0);
    lesi.les_id.assign(s.types.size(), 1);
    std::copy(s.factors.begin(), s.factors.end(), lesr.les_fac.begin());
}

// Builds the list for `s`; ierr and the pairs listed.
std::pair<std::int32_t, Pairs> adjust_list(const System& s, bool path_integral = false) {
    load(s);
    std::vector<std::int32_t> counts, list;
    // Flattens the partner lists into one array and keeps the number of entries per atom apart:
    // {{3}, {}, {}} becomes counts 1, 0, 0 and list 3.
    for (const auto& p : s.partners) {
        counts.push_back(static_cast<std::int32_t>(p.size()));
        list.insert(list.end(), p.begin(), p.end());
    }
    std::int32_t ierr = 0;
    build_les_adjust_list(static_cast<std::int32_t>(s.types.size()), counts, list, path_integral,
                          ierr);
    Pairs got;
    // The pairs come back through globals that the next build overwrites, with les_nadj as the
    // number to read.
    for (std::int32_t k = 0; k < lesi.les_nadj; ++k)
        got.emplace_back(lesi.les_adj_i[k], lesi.les_adj_j[k]);
    return {ierr, got};
}

// Every pair i < j, in order, whose factor is off 1 by more than 0.01 in single precision and
// that i does not exclude.
Pairs brute_force(const System& s) {
    Pairs want;
    const auto n = static_cast<std::int32_t>(s.types.size());
    for (std::int32_t i = 1; i <= n; ++i) {
        const std::set<std::int32_t> excl(s.partners[i - 1].begin(), s.partners[i - 1].end());
        for (std::int32_t j = i + 1; j <= n; ++j) {
            // Types count from 1 and the table from 0: types 2 and 3 of three give 1 * 3 + 3 - 1 =
            // 5, the sixth entry. The row is that of the lower atom i, which matters when the
            // table is not symmetric.
            const double f = s.factors[(s.types[i - 1] - 1) * s.ntyp + s.types[j - 1] - 1];
            // 0.01f widened to double is about 0.00999999978. A factor of 1.0099999999 is off by
            // 0.0099999999 and counts, which a double 0.01 would miss. NaN factors list no pair.
            const bool off = std::fabs(f - 1.0) > 0.01f && !std::isnan(f);
            if (off && !excl.count(j))
                want.emplace_back(i, j);
        }
    }
    return want;
}

TEST(LesAdjustList, MatchesEnumerationOnRandomSystems) {
    // Two factors lie just past the threshold, one far past it, and two list nothing: 1 and NaN.
    const double palette[] = {1.0, 1.0099999999, 0.99, 0.5,
                              std::numeric_limits<double>::quiet_NaN()};
    std::mt19937 rng(127);
    for (int trial = 0; trial < 20; ++trial) {
        System s;
        // Taking rng() modulo a count, rather than a standard distribution, gives the same systems
        // with every standard library: 1 to 5 types and 2 to 61 atoms.
        s.ntyp = 1 + static_cast<std::int32_t>(rng() % 5);
        const std::int32_t n = 2 + static_cast<std::int32_t>(rng() % 60);
        for (std::int32_t i = 0; i < n; ++i)
            s.types.push_back(1 + static_cast<std::int32_t>(rng() % s.ntyp));
        for (std::int32_t k = 0; k < s.ntyp * s.ntyp; ++k)
            s.factors.push_back(palette[rng() % 5]);
        s.partners.resize(n);
        for (std::int32_t i = 1; i <= n; ++i)
            for (std::int32_t j = i + 1; j <= n; ++j)
                if (rng() % 4 == 0)
                    s.partners[i - 1].push_back(j);
        const auto [ierr, got] = adjust_list(s);
        EXPECT_EQ(ierr, 0);
        // The comparison covers the order of the pairs as well as the set.
        EXPECT_EQ(got, brute_force(s)) << "trial " << trial;
    }
}

TEST(LesAdjustList, FactorThresholdAndRowOfLowerAtom) {
    // Three types, factors 1, 0.5, 0.5 / 0.5, 1, 1 / 0.5, 1, 1: atom 1 of type 2, atom 2 of
    // type 1 takes entry 4 (0.5), atom 3 of type 3 with atom 1 takes entry 6 (1).
    System s{3, {2, 1, 3}, {1, 0.5, 0.5, 0.5, 1, 1, 0.5, 1, 1}, {{}, {}, {}}};
    EXPECT_EQ(adjust_list(s).second, (Pairs{{1, 2}, {2, 3}}));
    // Atom 1 of type 2 with atom 3 of type 3 reads this entry, so (1,3) joins the list.
    s.factors[5] = 0.25; // (2,3) is entry 6
    EXPECT_EQ(adjust_list(s).second, (Pairs{{1, 2}, {1, 3}, {2, 3}}));

    // A table that is not symmetric: only the lower atom's row counts.
    System t{2, {2, 1}, {1, 1, 0.5, 1}, {{}, {}}};
    EXPECT_EQ(adjust_list(t).second, (Pairs{{1, 2}}));
    // With types 2, 1 the pair read entry 3, which is 0.5; swapped, it reads entry 2, which is 1,
    // and drops out.
    t.types = {1, 2};
    EXPECT_TRUE(adjust_list(t).second.empty());

    // 1.0099999999 and 0.99 are off by more than single-precision 0.01; exactly 1 and
    // 1.0099999 are not.
    for (const auto& [f, listed] : {std::pair{1.0099999999, true}, std::pair{1.0, false},
                                    std::pair{0.99, true}, std::pair{1.0099999, false}}) {
        System u{1, {1, 1}, {f}, {{}, {}}};
        EXPECT_EQ(adjust_list(u).second.size(), listed ? 1u : 0u) << f;
    }
    // An excluded pair is never listed.
    System x{1, {1, 1, 1}, {0.5}, {{3}, {}, {}}};
    EXPECT_EQ(adjust_list(x).second, (Pairs{{1, 2}, {2, 3}}));
}

TEST(LesAdjustList, EmptyInPathIntegralMode) {
    // Without the flag this system would list all three of its pairs.
    System s{1, {1, 1, 1}, {0.5}, {{}, {}, {}}};
    const auto [ierr, got] = adjust_list(s, true);
    EXPECT_EQ(ierr, 0);
    EXPECT_TRUE(got.empty());
}

TEST(LesAdjustList, LimitIsExactlyMaxPairs) {
    // 2450 atoms give 3000025 pairs; atom 1 excluding 25 or 24 partners leaves the limit or one
    // more.
    for (const int excluded : {25, 24}) {
        System s;
        s.ntyp = 1;
        s.types.assign(2450, 1);
        s.factors = {0.5};
        s.partners.resize(2450);
        // Excludes partners 2 to excluded + 1. Of 2450 * 2449 / 2 = 3000025 pairs, excluding 25
        // leaves exactly 3000000 and excluding 24 leaves 3000001.
        for (int j = 2; j < 2 + excluded; ++j)
            s.partners[0].push_back(j);
        Unit_capture log(6);
        const auto [ierr, got] = adjust_list(s);
        if (excluded == 25) {
            EXPECT_EQ(ierr, 0);
            EXPECT_EQ(got.size(), 3000000u);
            EXPECT_EQ(got.back(), (std::pair<std::int32_t, std::int32_t>{2449, 2450}));
            EXPECT_EQ(log.text(), "");
        } else {
            EXPECT_EQ(ierr, 1);
            EXPECT_EQ(log.text(), " EXCEEDED MAXLESADJ!\n");
        }
    }
}

TEST(LesLimits, TypeAndAtomCounts) {
    struct Case {
        std::int32_t ntyp, natom;
        const char* message;
    };
    // An empty message marks a case that must pass: 500 types and 500000 atoms are themselves
    // allowed. The other two cases break one limit each.
    const Case cases[] = {{500, 500000, ""},
                          {501, 10, " Exceeded MAXLESTYP         501\n"},
                          {3, 500001, " Exceeded MAXLES      500001\n"}};
    for (const Case& c : cases) {
        Unit_capture log(6);
        std::int32_t ierr = 0;
        EXPECT_EQ(les_limits_usable(c.ntyp, c.natom, ierr), c.message[0] == 0);
        EXPECT_EQ(ierr, c.message[0] == 0 ? 0 : 1);
        EXPECT_EQ(log.text(), c.message);
    }
}

TEST(LesValues, BadValuesNameSectionEntryAndValue) {
    struct Case {
        std::int32_t ntyp, ncopy;
        std::vector<std::int32_t> types, cnum;
        double fac;
        const char* message;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // With 0 types the type numbers 1 and 2 are out of range as well, yet the count is what gets
    // reported, so it is checked first. A copy count above the highest copy number fails, as with
    // 1000 against 3 or 3 against 0, but a count of 1 passes when there are no copies.
    const Case cases[] = {
        {2, 2, {1, 2}, {0, 2}, 0.5, ""},
        {0,
         2,
         {1, 2},
         {0, 2},
         0.5,
         "ERROR: Bad topology file. LES_NTYP entry 1 = 0 is not a type count 1 to 500\n"},
        {2,
         0,
         {1, 2},
         {0, 0},
         0.5,
         "ERROR: Bad topology file. POINTERS count ncopy = 0 is not a copy count of 1 or more\n"},
        {2,
         2,
         {1, 3},
         {0, 2},
         0.5,
         "ERROR: Bad topology file. LES_TYPE entry 2 = 3 is not a type 1 to 2\n"},
        {2,
         2,
         {0, 2},
         {0, 2},
         0.5,
         "ERROR: Bad topology file. LES_TYPE entry 1 = 0 is not a type 1 to 2\n"},
        {2,
         2,
         {1, 2},
         {-1, 2},
         0.5,
         "ERROR: Bad topology file. LES_CNUM entry 1 = -1 is not a copy number 0 to 2\n"},
        {2,
         2,
         {1, 2},
         {0, 3},
         0.5,
         "ERROR: Bad topology file. LES_CNUM entry 2 = 3 is not a copy number 0 to 2\n"},
        {2,
         1000,
         {1, 2},
         {1, 3},
         0.5,
         "ERROR: Bad topology file. POINTERS count ncopy = 1000 but the copy numbers of LES_CNUM "
         "run to 3\n"},
        {2,
         3,
         {1, 2},
         {0, 0},
         0.5,
         "ERROR: Bad topology file. POINTERS count ncopy = 3 but the copy numbers of LES_CNUM "
         "run to 0\n"},
        {2, 1, {1, 2}, {0, 0}, 0.5, ""},
    };
    for (const Case& c : cases) {
        lesi.les_ntyp = c.ntyp;
        lesi.les_type = c.types;
        lesi.les_cnum = c.cnum;
        lesr.les_fac = {};
        lesr.les_fac[0] = lesr.les_fac[3] = 1;
        // These are the two off-diagonal entries of the 2 by 2 table; setting both to one value
        // keeps it symmetric, so the symmetry check stays out of these cases.
        lesr.les_fac[1] = lesr.les_fac[2] = c.fac;
        Unit_capture log(6);
        std::int32_t ierr = 0;
        const bool ok = c.message[0] == 0;
        EXPECT_EQ(les_values_usable(2, c.ncopy, ierr), ok) << c.message;
        EXPECT_EQ(ierr, ok ? 0 : 1);
        EXPECT_EQ(log.text(), c.message);
    }
    // A factor that is not a finite number.
    lesi.les_ntyp = 2;
    lesi.les_type = {1, 2};
    lesi.les_cnum = {0, 1};
    // Index 2 is entry 3 in the message, which counts from 1. The other factors still hold the
    // values of the last case above.
    lesr.les_fac[2] = nan;
    Unit_capture log(6);
    std::int32_t ierr = 0;
    EXPECT_FALSE(les_values_usable(2, 1, ierr));
    EXPECT_EQ(ierr, 1);
    // The text is searched in parts because the spelling of a printed NaN depends on the C
    // library.
    EXPECT_NE(log.text().find("LES_FAC entry 3 = "), std::string::npos) << log.text();
    EXPECT_NE(log.text().find("is not a finite number"), std::string::npos);
}

// The factor table scales pair energies: no negative factor, and one factor a pair whichever of
// its atoms comes first.
TEST(LesValues, FactorTablesNonNegativeAndSymmetric) {
    struct Case {
        const char* name;
        std::vector<double> fac; // 3 x 3, row of the first atom's type
        const char* message;
    };
    // Entries are numbered row by row from 1: types 2, 3 give (2 - 1) * 3 + 3 = 6 and types 3, 2
    // give 8. The off-diagonal negative stands on both sides, so that table stays symmetric, and
    // the first one, entry 2, is reported. In the last case the two differ by 1e-9, which is
    // tolerated.
    const Case cases[] = {
        {"symmetric", {1, 0.5, 0.25, 0.5, 1, 0.2, 0.25, 0.2, 1}, ""},
        {"negative off the diagonal",
         {1, -0.5, 0.25, -0.5, 1, 0.2, 0.25, 0.2, 1},
         "ERROR: Bad topology file. LES_FAC entry 2 = -0.5 is not a finite number of 0 or more\n"},
        {"negative on the diagonal",
         {1, 0.5, 0.25, 0.5, -1, 0.2, 0.25, 0.2, 1},
         "ERROR: Bad topology file. LES_FAC entry 5 = -1 is not a finite number of 0 or more\n"},
        {"asymmetric",
         {1, 0.5, 0.25, 0.5, 1, 0.2, 0.25, 0.3, 1},
         "ERROR: Bad topology file. LES_FAC is not symmetric: entry 6 (types 2, 3) = 0.2 but "
         "entry 8 (types 3, 2) = 0.3\n"},
        {"equal within the file's digits", {1, 0.5, 0.25, 0.5, 1, 0.2, 0.25, 0.2 + 1e-9, 1}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Types and copy numbers are valid here, so the factor table alone decides each case.
        lesi.les_ntyp = 3;
        lesi.les_type = {1, 2, 3};
        lesi.les_cnum = {0, 1, 1};
        lesr.les_fac = {};
        std::copy(c.fac.begin(), c.fac.end(), lesr.les_fac.begin());
        Unit_capture log(6);
        std::int32_t ierr = 0;
        EXPECT_EQ(les_values_usable(3, 1, ierr), c.message[0] == 0);
        EXPECT_EQ(log.text(), c.message);
    }
}

} // namespace
} // namespace kestro::les

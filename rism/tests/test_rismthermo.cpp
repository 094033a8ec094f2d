/*
 * Checks the record of thermodynamic results, which keeps all its numbers in one block of storage
 * and reaches them through per-site views and pointers to single totals. A record is created for a
 * site count, holds a sentinel in each place not computed yet, and can be reset, created again,
 * subtracted or destroyed. The tests follow that life cycle, pin the position of each quantity in
 * the block, and check that the sentinel survives subtraction and that bad sizes end in a fatal
 * report.
 */
#include "rism/rismthermo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "rism/tests/error_capture.h"

namespace th = kestro::rismthermo_c;
using th::Rismthermo_t;
using th::sentinel;

namespace {

// Exact comparison is right here because the sentinel is stored, not calculated. An empty block
// would also pass, so the callers check the size first.
bool all_sentinel(const Rismthermo_t& t) {
    return std::ranges::all_of(t.mem.flat(), [](double v) { return v == sentinel; });
}

TEST(Rismthermo, ANewOrResetRecordHoldsThirteenValuesPerSiteAndSixTotalsAllNotComputed) {
    // With no sites the six totals remain, so the block is never empty: 0 sites give 6 values and
    // 3 sites give 45.
    for (const int n : {0, 1, 3, 7}) {
        Rismthermo_t t;
        EXPECT_FALSE(t.created());
        th::rismthermo_new(t, n, 42);
        EXPECT_TRUE(t.created()) << n;
        EXPECT_EQ(t.mem.size(), 13 * n + 6) << n;
        EXPECT_TRUE(all_sentinel(t)) << n;
        // The communicator passed in was 42, yet the record describes a single process: rank 0 of
        // 1, communicator 0.
        EXPECT_EQ(t.mpirank, 0);
        EXPECT_EQ(t.mpisize, 1);
        EXPECT_EQ(t.mpicomm, 0);
        // Without overwriting the block first, the check after the reset would pass even if the
        // reset did nothing.
        std::ranges::fill(t.mem.flat(), 1.0);
        th::rismthermo_reset(t);
        EXPECT_TRUE(all_sentinel(t)) << n;
        // Made again for another site count.
        th::rismthermo_new(t, n + 2);
        EXPECT_EQ(t.mem.size(), 13 * (n + 2) + 6);
        EXPECT_TRUE(all_sentinel(t));
        th::rismthermo_destroy(t);
        EXPECT_FALSE(t.created());
        EXPECT_FALSE(t.mem.associated());
    }
    // A record never created is destroyed as an empty one.
    Rismthermo_t never;
    th::rismthermo_destroy(never);
    // Reducing a record that has no storage must simply return.
    th::rismthermo_mpireduce(never);
}

TEST(Rismthermo, EveryQuantitySitsAtItsPlaceInTheStorage) {
    constexpr int n = 3;
    Rismthermo_t t;
    th::rismthermo_new(t, n);
    // Taken after creation, since making a record again may move the block. The positions below
    // are measured from this address.
    const double* m = t.mem.data();
    struct Slice {
        const char* name;
        const kestro::View1<double>& view;
        int first; // 1-based position of element 1
    };
    // Each quantity takes n consecutive places, so with three sites DCFintegral starts at 9 * 3 +
    // 1 = 28. Code that handles the block as a whole relies on this order.
    const Slice slices[] = {
        {"excessChemicalPotential", t.excessChemicalPotential, 1},
        {"excessChemicalPotentialGF", t.excessChemicalPotentialGF, n + 1},
        {"solventPotentialEnergy", t.solventPotentialEnergy, 2 * n + 1},
        {"solvationEnergy", t.solvationEnergy, 3 * n + 1},
        {"solvationEnergyGF", t.solvationEnergyGF, 4 * n + 1},
        {"excessParticlesBox", t.excessParticlesBox, 5 * n + 1},
        {"excessParticles_dT", t.excessParticles_dT, 6 * n + 1},
        {"kirkwoodBuff", t.kirkwoodBuff, 7 * n + 1},
        {"kirkwoodBuff_dT", t.kirkwoodBuff_dT, 8 * n + 1},
        {"DCFintegral", t.DCFintegral, 9 * n + 1},
        {"DCFintegral_dT", t.DCFintegral_dT, 10 * n + 1},
        {"totalParticlesBox", t.totalParticlesBox, 11 * n + 1},
        {"excessParticles", t.excessParticles, 12 * n + 1},
    };
    for (const Slice& s : slices) {
        EXPECT_EQ(s.view.data(), m + s.first - 1) << s.name;
        EXPECT_EQ(s.view.size(), n) << s.name;
    }
    struct Total {
        const char* name;
        const double* at;
        int position;
    };
    // The totals follow the 39 per-site values and fill places 40 to 45, one each.
    const Total totals[] = {
        {"excessChemicalPotentialPCPLUS", t.excessChemicalPotentialPCPLUS, 13 * n + 1},
        {"solvationEnergyPCPLUS", t.solvationEnergyPCPLUS, 13 * n + 2},
        {"excessChemicalPotentialUC", t.excessChemicalPotentialUC, 13 * n + 3},
        {"solvationEnergyUC", t.solvationEnergyUC, 13 * n + 4},
        {"partialMolarVolume", t.partialMolarVolume, 13 * n + 5},
        {"partialMolarVolume_dT", t.partialMolarVolume_dT, 13 * n + 6},
    };
    for (const Total& s : totals)
        EXPECT_EQ(s.at, m + s.position - 1) << s.name;
}

TEST(Rismthermo, DifferencesKeepTheSentinelWhereEitherSideHasIt) {
    struct Case {
        const char* name;
        double a, b, expected;
    };
    const Case cases[] = {
        {"both computed", 5.0, 2.0, 3.0},
        {"first not computed", sentinel, 2.0, sentinel},
        {"second not computed", 5.0, sentinel, sentinel},
        {"neither computed", sentinel, sentinel, sentinel},
        {"negative result", -1.0, 2.5, -3.5},
    };
    Rismthermo_t a, b, d;
    th::rismthermo_new(a, 2);
    th::rismthermo_new(b, 2);
    th::rismthermo_new(d, 2);
    // The same three records serve all cases, so a difference left in d by one case must be
    // overwritten by the next, sentinel or not.
    for (const Case& c : cases) {
        // A per-site value and a total.
        a.solvationEnergy(2) = c.a;
        b.solvationEnergy(2) = c.b;
        *a.partialMolarVolume = c.a;
        *b.partialMolarVolume = c.b;
        th::rismthermo_sub(d, a, b);
        EXPECT_EQ(d.solvationEnergy(2), c.expected) << c.name;
        EXPECT_EQ(*d.partialMolarVolume, c.expected) << c.name;
        // Site 1 is never set in a or b, so its difference has to stay uncomputed while site 2
        // changes beside it.
        EXPECT_EQ(d.solvationEnergy(1), sentinel) << c.name;
    }
}

TEST(Rismthermo, BadSizesAreRefused) {
    Rismthermo_t a, b, d;
    th::rismthermo_new(a, 2);
    th::rismthermo_new(b, 3);
    th::rismthermo_new(d, 2);
    struct Case {
        const char* name;
        std::function<void()> call;
        const char* line;
    };
    // The storage sizes in the first case are 32 and 45 values. A subtraction place by place would
    // pair unrelated quantities, so it is refused outright.
    const Case cases[] = {
        {"records of different sizes", [&] { th::rismthermo_sub(d, a, b); },
         "ERROR> rismthermo_sub: records of different sizes\n"},
        {"negative site count", [&] { th::rismthermo_new(d, -1); },
         "ERROR> rismthermo_new: number of solvent sites below 0: -1\n"},
    };
    for (const Case& c : cases) {
        const auto r = kestro::testing::fatal_report(c.call);
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_EQ(r.text, c.line) << c.name;
    }
    // The refused call leaves d with its 13 * 2 + 6 = 32 values, so the site count is checked
    // before the old storage is given up.
    EXPECT_EQ(d.mem.size(), 13 * 2 + 6);
}

} // namespace

// Small set-up procedures of the pair-list grid and the work-array layout that nothing in the
// engine calls: the larger-subcell grid sizes, the split of subcells among tasks, the four-array
// reservation, the one-call reciprocal-grid set-up and the index helpers.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "kestro/ewald/ew_bspline.h"
#include "kestro/ewald/ew_fft.h"
#include "kestro/ewald/ewald_mem.h"
#include "kestro/ewald/nblist.h"
#include "kestro/ewald/nblist_grid.h"
#include "kestro/ewald/unitcell.h"

namespace kestro {
namespace {

// Both calls write the same dirpars counts, so each result has to be checked before the next call
// replaces it.
TEST(GridHelpers, LargerSubcellsOfSetupGridSizes) {
    ewald::fill_ucell(40, 40, 40, 90, 90, 90);
    ewald::unitcell.cutlist = 10.0;
    int nogrdptrs = 0;
    nblist::setup_grids(1, nogrdptrs, 0);
    EXPECT_EQ(nblist::dirpars.nucgrd1, 12); // 40 / (10 / 3)
    // The quotient is cut to a whole number: 40 / 3.78 is 10.58, which gives 10 subcells a side.
    nblist::setup_grid_sizes(1, nogrdptrs, 0);
    EXPECT_EQ(nblist::dirpars.nucgrd1, 10); // 40 / (11.34 / 3)
    EXPECT_EQ(nblist::dirpars.nucgrd3, 10);
}

TEST(GridHelpers, SubcellsSplitAmongTasksByAtomCounts) {
    const std::vector<int> counts{5, 5, 5, 5, 5, 5, 5, 5};
    struct Case {
        int tasks, task, lo, hi;
    };
    // With 3 tasks the share is 40 / 3 = 13.3 atoms. The ranges end where the running total first
    // reaches a multiple of it: 15 after subcell 3 and 30 after subcell 6, which leaves subcells 7
    // to 8 for the last task.
    const Case cases[] = {{1, 0, 1, 8}, {2, 0, 1, 4}, {2, 1, 5, 8}, {3, 1, 4, 6}, {3, 2, 7, 8}};
    for (const Case& c : cases) {
        int size = 0;
        // The range comes back in globals, so the -1 keeps a result of the previous case from
        // passing for this one.
        nblist::myindexlo = nblist::myindexhi = -1;
        nblist::fix_grid_balance(counts, 8, c.tasks, c.task, size);
        EXPECT_EQ(nblist::myindexlo, c.lo) << c.tasks << " tasks, task " << c.task;
        EXPECT_EQ(nblist::myindexhi, c.hi) << c.tasks << " tasks, task " << c.task;
        // 40 atoms would give 4 or fewer by the rule checked below, so the lower bound of 1000
        // decides.
        EXPECT_EQ(size, 1000);
    }
    const std::vector<int> big(4, 30000);
    int size = 0;
    nblist::fix_grid_balance(big, 4, 2, 0, size);
    EXPECT_EQ(size, 6000); // (120000 / 2) / 10
    // No subcells and no atoms still give the lower bound; size held 6000 before, so the call must
    // have set it anew.
    nblist::fix_grid_balance({}, 0, 2, 0, size);
    EXPECT_EQ(size, 1000);
}

TEST(GridHelpers, FourArraysOneAfterAnother) {
    std::int32_t running = 11, end = 0;
    std::array<std::int32_t, 4> at{};
    // Each array starts where the one before it ends: 11, 11 + 3 = 14, again 14 after the empty
    // array, then 14 + 5 = 19. The end, 19 + 2 = 21, is also the new running position.
    ewald::pme_mem(running, end, {3, 0, 5, 2}, at);
    EXPECT_EQ(at, (std::array<std::int32_t, 4>{11, 14, 14, 19}));
    EXPECT_EQ(end, 21);
    EXPECT_EQ(running, 21);
}

TEST(GridHelpers, OneCallGridSetupMatchesItsSteps) {
    const int n1 = 16, n2 = 18, n3 = 20, order = 4;
    int d1, d2, d3, nt, nw, sizfftab, sizffwk;
    // The padded dimensions and the two buffer sizes must be known before the table, grid and work
    // arrays are allocated.
    ewald::get_fftdims(n1, n2, n3, d1, d2, d3, nt, nw, sizfftab, sizffwk);
    std::vector<double> m1(n1), m2(n2), m3(n3), table(sizfftab);
    ewald::pmesh_kspace_setup(m1.data(), m2.data(), m3.data(), table.data(), n1, n2, n3, order, 0,
                              1);
    std::vector<double> r1(n1), r2(n2), r3(n3);
    ew_bspline::load_prefacs(r1.data(), r2.data(), r3.data(), n1, n2, n3, order, 1);
    // The comparison is exact because both routes are meant to run the same arithmetic on the same
    // input.
    EXPECT_EQ(m1, r1);
    EXPECT_EQ(m2, r2);
    EXPECT_EQ(m3, r3);
    // The table drives a transform: a constant grid goes to one spectral value.
    std::vector<double> grid(2 * d1 * d2 * d3, 0.0), work(sizffwk), tmpy(2 * d1), a(n1), b(n1);
    // A row takes 2 * d1 doubles and a plane d2 rows, so the padding beyond n1 and n2 stays zero.
    for (int z = 0; z < n3; ++z)
        for (int y = 0; y < n2; ++y)
            for (int x = 0; x < n1; ++x)
                grid[x + 2 * d1 * (y + d2 * z)] = 1.0;
    ewald::fft_backrc(grid.data(), table.data(), work.data(), n1, n2, n3, d1, d2, tmpy.data(),
                      a.data(), b.data());
    // The transform is not normalised: the first value is the plain sum of 16 * 18 * 20 = 5760
    // ones. Values are complex pairs, so grid[2] is the real part of the second one.
    EXPECT_NEAR(grid[0], n1 * n2 * n3, 1e-9);
    EXPECT_NEAR(grid[2], 0.0, 1e-9);
}

TEST(GridHelpers, IndexHelpers) {
    std::int32_t dst = 0;
    ewald::loc_nb_mem(42, dst);
    EXPECT_EQ(dst, 42);
    std::int32_t counter = 7, a = 0, b = 0;
    // The current counter is handed out first and then advanced by one.
    ewald::assign_ind(a, counter);
    ewald::assign_ind(b, counter);
    EXPECT_EQ(a, 7);
    EXPECT_EQ(b, 8);
    EXPECT_EQ(counter, 9);
}

} // namespace
} // namespace kestro

// Ewald work-array layout and first-call start-up: the sizes and offsets of the reciprocal,
// erfc and induced-dipole blocks, the pair-list cell capacity, and what the start-up fills.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kestro/core/ew_cntrl.h"
#include "kestro/core/memory.h"
#include "kestro/core/run_options.h"
#include "kestro/core/stack.h"
#include "kestro/ewald/ew_startup.h"
#include "kestro/ewald/ewald_mem.h"
#include "kestro/ewald/nblist.h"
#include "kestro/ewald/unitcell.h"
#include "lib/tests/unit_capture.h"

namespace kestro {
namespace {

namespace mm = memory_module;
using namespace ewald;

// A 6-atom system in a cubic box of side `box`, cut-off 8 with skin 2, a 16^3 grid.
void options(double box, int periodic) {
    run_options::boxi.ifbox = 1;
    ewcntrl = {};
    ewcntrl.periodic = periodic;
    ewcntrl.opt_infl = 0;
    nogrd_flags = {};
    inddipi = {};
    pme_size = {};
    pme_size.nfft1 = pme_size.nfft2 = pme_size.nfft3 = 16;
    pme_size.order = 4;
    eedctab = {};
    eedctab.eedmeth = 1;
    eedctab.ee_type = 1;
    tabpars.eedtbdns = 5000.0;
    tabpars.erfc_arg_scale = 0.35;
    fill_ucell(box, box, box, 90, 90, 90);
    unitcell.cutoffnb = 8.0;
    unitcell.skinnb = 2.0;
    unitcell.cutlist = 10.0;
    nblist::ipgm = 0;
    mm::memory = {};
    mm::memory.natom = 6;
    mm::memory.ntypes = 3;
    mm::memory.nnb = 5;
}

struct Layout {
    std::int32_t x_end = 0, ix_end = 0;
};

Layout run_layout() {
    std::int32_t x = 1, ix = 1;
    Layout l;
    ewald_mem(500, mm::memory.natom, mm::memory.nnb, x, l.x_end, ix, l.ix_end);
    return l;
}

TEST(EwaldMem, BlocksAndSizes) {
    struct Case {
        const char* name;
        double box;
        int periodic, eedmeth, induced, indmeth;
        int cubic, linear, dipole_blocks, max_cells;
    };
    // 30 A / (10/3 A) gives 9 subcells per axis: 729 x 1.67 = 1217.4. A 12 A virtual box has 3.
    const Case cases[] = {
        {"cubic erfc table: M = 0.35 x 5000 x 8 x 1.5", 30, 1, 1, 0, 0, 84000, 0, 0, 1217},
        {"linear erfc table", 30, 1, 2, 0, 0, 0, 42000, 0, 1217},
        {"no erfc table for eedmeth 4", 30, 1, 4, 0, 0, 0, 0, 0, 1217},
        {"induced dipoles, indmeth 1: two iteration arrays", 30, 1, 1, 1, 1, 84000, 0, 4, 1217},
        {"induced dipoles, indmeth 3: dipole velocities", 30, 1, 1, 1, 3, 84000, 0, 3, 1217},
        {"tiny non-periodic grid: at least 1000 cells", 12, 0, 4, 0, 0, 0, 0, 0, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        options(c.box, c.periodic);
        eedctab.eedmeth = c.eedmeth;
        ewcntrl.induced = c.induced;
        inddipi.indmeth = c.indmeth;
        const Layout l = run_layout();
        EXPECT_EQ(eedctab.n_knots, 21000);
        EXPECT_EQ(eedctab.linear_table_off + c.linear, eedctab.cubic_table_off);
        EXPECT_EQ(eedctab.cubic_table_off + c.cubic, l.x_end);
        // FFT table 3 (4 16 + 15) = 237 reals, then the three 16-real modulus arrays.
        EXPECT_EQ(pme_size.fft_table_off + 237, pme_size.prefac1_off);
        EXPECT_EQ(pme_size.prefac3_off + 16, eedctab.linear_table_off);
        EXPECT_EQ(pme_size.fft_table_off - 1, c.dipole_blocks * 18);
        if (c.induced == 0)
            EXPECT_EQ(multpole.dipole_off, 1);
        EXPECT_EQ(nblist::dirpars.max_cells, c.max_cells);
        EXPECT_EQ(nblist::dirpars.nghb, 25);
        EXPECT_EQ(nblist::dirpars.mask_capacity, 20);
        EXPECT_EQ(nblist::dirpars.list_capacity, 500);
        EXPECT_EQ(mm::memory.ew_adj_list2_off, 11);
        EXPECT_EQ(l.ix_end, 21);
        EXPECT_EQ(static_cast<int>(nblist::imagcrds.size()), 18);
    }
}

TEST(EwaldMem, AGridPastTheAxisLimitNamesTheBoxThatSizesIt) {
    options(30, 1);
    pme_size.nfft3 = 1080; // what a side of 1080 A asks for at the default spacing
    kestro::testing::Unit_capture log(6);
    EXPECT_EQ(kestro::testing::exit_status_of([] { run_layout(); }), 1);
    EXPECT_NE(log.text().find("the reciprocal grid of 16 x 16 x 1080 points needs "),
              std::string::npos)
        << log.text();
    EXPECT_NE(log.text().find("this program takes at most 500 points an axis (nfft1, nfft2, "
                              "nfft3): an axis not given in &ewald follows the box's side, so "
                              "check the box of the coordinates or restart file"),
              std::string::npos)
        << log.text();
}

TEST(EwStartup, FillsTablesListsAndCounts) {
    options(30, 1);
    const Layout l = run_layout();
    ASSERT_TRUE(mm::x.allocate(l.x_end - 1));
    ASSERT_TRUE(mm::ix.allocate(l.ix_end - 1));
    std::vector<std::int32_t> types{1, 2, 2, 1, 3, 2};
    mm::atom_type_index = mm::Int_view(types.data(), 6);
    // Atom 1 excludes 2 and 3, atom 4 excludes 5 and 6, atom 5 excludes 6; the others none.
    const std::vector<std::int32_t> numex{2, 1, 1, 2, 1, 1};
    const std::vector<std::int32_t> natex{2, 3, 0, 0, 5, 6, 6, 0};
    stack::lastrst = 10; // the start-up must grow the stack for its 21000 knots
    stack::lastist = 10;
    stack::stack_setup();
    ew_startup(6, numex, natex, {mm::x.data(), static_cast<std::size_t>(mm::x.size())},
               {mm::ix.data(), static_cast<std::size_t>(mm::ix.size())});
    EXPECT_EQ(stack::top_stk, 0);
    stack::deallocate_stacks();

    for (const int k : {0, 1000, 20999})
        EXPECT_NEAR(mm::x(eedctab.cubic_table_off + 4 * k), std::erfc(k / 5000.0), 1e-12)
            << "knot " << k;
    // For order 4 the B-spline weights at the integers sum to 1, so the m = 0 modulus is 1.
    EXPECT_NEAR(mm::x(pme_size.prefac1_off), 1.0, 1e-12);
    EXPECT_EQ(nblist::nvdwcls, (std::vector<std::int32_t>{2, 3, 1}));
    EXPECT_EQ(mm::memory.ew_adj_count, 5);
    EXPECT_EQ(nblist::nummask, (std::vector<std::int32_t>{2, 1, 1, 2, 2, 2}));
    EXPECT_EQ(nblist::tranvec[3 * 5], 30.0); // code 6 is +A
    EXPECT_EQ(nblist::xtran[3 + 7 * 3], 1);  // home row, class 4: position 4 wraps
    mm::x.release();
    mm::ix.release();
    mm::atom_type_index = {};
}

} // namespace
} // namespace kestro

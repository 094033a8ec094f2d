/*
 * Fills the parts of the caller's work arrays that later force evaluations read through stored
 * offsets. Real tables go into x and the paired adjustment lists into ix, each region cut out by
 * block(), so the offsets and lengths in eedctab, pme_size and memory must be set beforehand. Type
 * counts and list masks go to nblist instead. A non-periodic run ends before the reciprocal
 * tables.
 */
#include "kestro/ewald/ew_startup.h"

#include <string>
#include <vector>

#include "kestro/core/ew_cntrl.h"
#include "kestro/core/fatal.h"
#include "kestro/core/memory.h"
#include "kestro/core/stack.h"
#include "kestro/ewald/eed_table.h"
#include "kestro/ewald/ew_bspline.h"
#include "kestro/ewald/ew_fft.h"
#include "kestro/ewald/ew_mask.h"
#include "kestro/ewald/ewald_mem.h"
#include "kestro/ewald/nblist.h"
#include "kestro/ewald/nblist_build.h"
#include "kestro/ewald/nblist_grid.h"
#include "kestro/qmmm/qmmm_nml.h"
#include "kestro/qmmm/qmmm_struct.h"
#include "lib/mexit.h"

namespace kestro::ewald {

namespace {

// The n elements of a work array from 1-based offset `off`; a layout that does not fit the
// array stops the run before anything is written.
template <class T>
std::span<T> block(std::span<T> a, std::int32_t off, std::int64_t n, const char* what) {
    // Tested before the offset, so an empty block may carry any offset, even 0.
    if (n == 0)
        return {};
    // With 100 elements and off 91, n = 10 passes (90 + 10 = 100) and n = 11 stops the run.
    if (off < 1 || n < 0 || off - 1 + n > static_cast<std::int64_t>(a.size()))
        fatal_line(std::string(" ew_startup: the ") + what + " block does not fit its work array");
    return a.subspan(static_cast<std::size_t>(off - 1), static_cast<std::size_t>(n));
}

void fill_erfc_table(std::span<double> x) {
    const bool pgm = nblist::ipgm >= 1;
    const int m = eedctab.n_knots;
    std::int64_t linear = 0, cubic = 0;
    eed_table_sizes(m, linear, cubic);
    const auto cubic_table = block(x, eedctab.cubic_table_off, cubic, "cubic erfc table");
    const auto linear_table = block(x, eedctab.linear_table_off, linear, "linear erfc table");
    std::int32_t off = 0;
    stack::get_stack(off, m, "ew_startup");
    if (stack::rstack_ok == 0)
        stack::regrow_rstack("ew_startup");
    if (stack::rstack_ok != 1)
        aass("rstack_ok", "ew_startup.cpp", __LINE__);
    // Formed after the regrow step, since growth may move the storage; off is a 1-based index, not
    // a pointer.
    const std::span<double> knots(stack::r_stack.data() + (off - 1), static_cast<std::size_t>(m));
    // With density 500 and m = 3001 the knots reach x = 3000 / 500 = 6; for methods 1 and 2,
    // ewald_force stops if the direct sum's cut-off lies beyond that.
    fill_eed_table(tabpars.eedtbdns, m, cubic_table, knots, linear_table, eedctab.eedmeth,
                   eedctab.ee_type, pgm);
    stack::free_stack(off, "ew_startup");
}

void reciprocal_tables(std::span<double> x) {
    const Pme_size_rec& g = pme_size;
    int d1 = 0, d2 = 0, d3 = 0, ntable = 0, nwork = 0, sztab = 0, szwork = 0;
    get_fftdims(g.nfft1, g.nfft2, g.nfft3, d1, d2, d3, ntable, nwork, sztab, szwork);
    double* p1 = block(x, g.prefac1_off, g.nfft1, "B-spline modulus").data();
    double* p2 = block(x, g.prefac2_off, g.nfft2, "B-spline modulus").data();
    double* p3 = block(x, g.prefac3_off, g.nfft3, "B-spline modulus").data();
    // The raw pointers carry no length; the block calls above have checked the room for nfft1,
    // nfft2 and nfft3 values.
    ew_bspline::load_prefacs(p1, p2, p3, g.nfft1, g.nfft2, g.nfft3, g.order, ewcntrl.opt_infl);
    double* table = block(x, g.fft_table_off, sztab, "FFT table").data();
    // The plans are made against grid-shaped buffers; the grid itself lives elsewhere.
    std::vector<double> grid(2 * static_cast<std::size_t>(d1) * d2 * d3), work(szwork);
    // The table stays in x, while grid and work are released on return.
    fft_setup(grid.data(), table, work.data(), g.nfft1, g.nfft2, g.nfft3, d1, d2);
}

} // namespace

void ew_startup(int natom, std::span<const std::int32_t> numex, std::span<const std::int32_t> natex,
                std::span<double> x, std::span<std::int32_t> ix) {
    nblist::fill_tranvec();
    nblist::fill_xtran();
    // ipgm >= 1 needs the table even without periodicity.
    if (ewcntrl.periodic == 1 || nblist::ipgm >= 1)
        fill_erfc_table(x);

    auto& m = memory_module::memory;
    const auto& types = memory_module::atom_type_index;
    // Guards the span of natom indices taken below.
    if (types.size() < natom)
        fatal_line(" ew_startup: fewer atom type indices than atoms");
    // Zeroed at each call so counts start afresh; at least one slot exists even with no types.
    nblist::nvdwcls.assign(static_cast<std::size_t>(std::max(m.ntypes, 1)), 0);
    vdw_correct_setup(natom, std::span<const int>(types.data(), natom), m.ntypes, nblist::nvdwcls);

    // Entry k of both lists together names one excluded pair, hence the shared length.
    const auto adj1 = block(ix, m.ew_adj_list1_off, m.ew_adj_len, "adjustment list");
    const auto adj2 = block(ix, m.ew_adj_list2_off, m.ew_adj_len, "adjustment list");
    // The Ewald verbose option is kept for the evaluations' reports; the lists write none.
    load_adj_mask(numex, natex, natom, m.ew_adj_len, 0, adj1, adj2, m.ew_adj_count);
    const auto& nml = qmmm_module::qmmm_nml;
    // Runs after load_adj_mask because it is handed the same lists and count.
    if (nml.ifqnt != 0 && nml.qmmm_int == 5)
        load_adj_mask_qmqm(numex, natex, natom, m.ew_adj_len, 0, adj1, adj2, m.ew_adj_count,
                           qmmm_module::qm_atom_flags(natom));
    load_list_mask(numex, natex, natom, nblist::dirpars.mask_capacity);

    // The modulus and FFT offsets are not looked at in this case.
    if (ewcntrl.periodic != 1)
        return;
    reciprocal_tables(x);
}

} // namespace kestro::ewald

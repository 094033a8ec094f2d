/*
 * Counts and reserves the storage of the reciprocal grid, the pair list, the induced dipoles and
 * the erfc tables. ewald_mem drives it: it sizes the grid and the list cells, then gives each
 * block an offset by moving one running position for reals and one for integers. Sizes and offsets
 * stay in shared records such as pme_size, multpole and eedctab. Grid, cut-off and erfc scale must
 * be settled beforehand, because the sizes follow from them. pmesh_kspace_setup computes the
 * prefactors and the FFT table for a given grid.
 */
#include "kestro/ewald/ewald_mem.h"

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "kestro/core/ew_cntrl.h"
#include "kestro/core/fatal.h"
#include "kestro/core/memory.h"
#include "kestro/core/value_checks.h"
#include "kestro/ewald/ew_bspline.h"
#include "kestro/ewald/ew_fft.h"
#include "kestro/ewald/nblist.h"
#include "kestro/ewald/nblist_grid.h"
#include "kestro/ewald/unitcell.h"
#include "lib/memory_bounds.h"
#include "lib/mexit.h"

namespace kestro::ewald {

namespace {

std::int64_t three_n(std::int32_t natom) {
    return 3 * std::int64_t{natom};
}

} // namespace

void pmesh_kspace_get_sizes(std::int32_t natom) {
    Pme_size_rec& g = pme_size;
    // The sizes in 64 bits first, as the FFT dimensions and tables will be laid out, so that every
    // grid too large for the program or the machine gets one message with its size.
    const std::int64_t n1 = g.nfft1, n2 = g.nfft2, n3 = g.nfft3;
    // The second and third dimensions are raised to an odd number. A grid of 64 x 64 x 64 gives
    // 34, 65 and 65, so grid is 2 * 34 * 65 * 65 = 287300 and work is 283010.
    const std::int64_t e1 = n1 / 2 + 2, e2 = n2 % 2 != 0 ? n2 : n2 + 1,
                       e3 = n3 % 2 != 0 ? n3 : n3 + 1;
    const std::int64_t table = 3 * (4 * std::max({n1, n2, n3}) + 15);
    const std::int64_t work = 2 * (e2 + e1 * n3 * (n2 + 1));
    const std::int64_t grid = 2 * e1 * e2 * e3;
    const std::int64_t theta = std::int64_t{natom} * g.order;
    // theta is counted six times here, so the 32-bit test of stack below covers it too, and theta
    // can be narrowed without a test of its own.
    const std::int64_t stack = 6 * theta + grid + work + three_n(natom) + 1;
    const std::int64_t heap = n1 + n2 + n3 + table;
    const std::string what = " pmesh_kspace_get_sizes: the reciprocal grid of " +
                             std::to_string(g.nfft1) + " x " + std::to_string(g.nfft2) + " x " +
                             std::to_string(g.nfft3) + " points";
    const std::uint64_t bytes = memory_bounds::bytes_of(static_cast<double>(stack + heap));
    const auto refuse = [&](const std::string& why) {
        value_checks::note_refusal();
        fatal_line(what + " needs " + memory_bounds::size_text(static_cast<double>(bytes)) +
                   " of memory; " + why);
    };
    // The grid and its scratch are allocated whole at set-up: a grid the machine cannot hold is
    // refused here with its size, rather than by the system's out-of-memory killer later.
    if (const auto why = memory_bounds::refusal(what, bytes)) {
        value_checks::note_refusal();
        fatal_line(*why);
    }
    constexpr std::int64_t most = std::numeric_limits<std::int32_t>::max();
    if (n1 >= 1 && n2 >= 1 && n3 >= 1) {
        if (std::max({n1, n2, n3}) > ew_bspline::maxnfft)
            refuse("this program takes at most " + std::to_string(ew_bspline::maxnfft) +
                   " points an axis (nfft1, nfft2, nfft3): an axis not given in &ewald follows "
                   "the box's side, so check the box of the coordinates or restart file");
        if (grid > most || stack > most || work > most)
            refuse("this program counts its arrays in 32 bits, at most " + std::to_string(most) +
                   " values");
    }
    // The same dimensions in 32 bits; the tables' sizes.
    int d1 = 0, d2 = 0, d3 = 0, ntable = 0, nwork = 0, sztab = 0, szwork = 0;
    get_fftdims(g.nfft1, g.nfft2, g.nfft3, d1, d2, d3, ntable, nwork, sztab, szwork);
    g.fft_table_size = sztab;
    g.fft_work_size = szwork;
    g.theta_size = static_cast<std::int32_t>(theta);
    g.q_size = static_cast<std::int32_t>(grid);
    g.heap_size = g.nfft1 + g.nfft2 + g.nfft3 + sztab;
    g.stack_size = static_cast<std::int32_t>(stack);
    g.unit_word = 1;
}

void local_nb_get_sizes(std::int32_t nnb, std::int32_t periodic, std::int32_t& nogrdptrs,
                        std::int32_t verbose, std::int32_t natom) {
    auto& d = nblist::dirpars;
    d.nghb = 25;
    d.mask_capacity = static_cast<std::int32_t>(4 * std::int64_t{nnb});
    nblist::setup_grids(periodic, nogrdptrs, verbose);
    // Worked in single precision and then truncated. For 6 x 6 x 6 subcells c is 216, max_cells
    // 360 and l 129; 12900 atoms then make 100 per l and a list_bound of about 23760. natom / l is
    // an integer division, hence the floor of 1 for l.
    const float c = static_cast<float>(d.nucgrd1) * d.nucgrd2 * d.nucgrd3;
    d.max_cells = static_cast<std::int32_t>(c * 1.67f);
    const float g = c / 1.67f;
    // A periodic grid has at least 6 subcells per axis, so l >= 1 holds there too.
    const int l = std::max(static_cast<int>(g), 1);
    // Without a periodic box the 360 cells of that example would be raised to 1000.
    if (periodic != 1)
        d.max_cells = std::max(d.max_cells, 1000);
    d.list_bound = static_cast<std::int32_t>(static_cast<float>(natom / l) * c * 1.1f);
}

// The reset comes before the early return, so offsets of an earlier set-up do not survive when
// induced dipoles are off or indmeth has changed. induced_views_reserved relies on that.
void mpole_mem(std::int32_t natom, std::int32_t& x_running) {
    Multpole_rec& mp = multpole;
    mp = Multpole_rec{};
    if (ewcntrl.induced <= 0)
        return;
    const std::int64_t n = three_n(natom);
    adj_mem_ptr(x_running, mp.dipole_off, n);
    adj_mem_ptr(x_running, mp.field_off, n);
    std::int32_t* further[3] = {&mp.work1_off, &mp.work2_off, &mp.work3_off};
    switch (inddipi.indmeth) {
    case 0:
    case 1:
    case 2:
        // indmeth 0, 1 and 2 take one, two and three work blocks. With 1000 atoms and indmeth 2,
        // dipole, field and three work blocks of 3000 values come to 15000.
        for (int k = 0; k <= inddipi.indmeth; ++k)
            adj_mem_ptr(x_running, *further[k], n);
        break;
    case 3:
        adj_mem_ptr(x_running, mp.dipvel_off, n);
        break;
    default:
        break;
    }
}

// The cases mirror mpole_mem: a block added there for an indmeth has to be tested here too. An
// indmeth outside 0 to 3 needs just the dipole and field blocks.
bool induced_views_reserved(std::int32_t indmeth) {
    const Multpole_rec& mp = multpole;
    // The views follow the coordinate blocks, so a reserved offset is never 1.
    const auto laid = [](std::int32_t off) { return off > 1; };
    if (!laid(mp.dipole_off) || !laid(mp.field_off))
        return false;
    switch (indmeth) {
    case 0:
        return laid(mp.work1_off);
    case 1:
        return laid(mp.work1_off) && laid(mp.work2_off);
    case 2:
        return laid(mp.work1_off) && laid(mp.work2_off) && laid(mp.work3_off);
    case 3:
        return laid(mp.dipvel_off);
    default:
        return true;
    }
}

// At most one size is nonzero. An ipgm of 1 or more takes the cubic table even when eedmeth is 2;
// methods without a table get two blocks of length 0.
void eed_table_sizes(std::int32_t m, std::int64_t& linear, std::int64_t& cubic) {
    linear = cubic = 0;
    if (eedctab.eedmeth == 1 || nblist::ipgm >= 1)
        cubic = 4 * std::int64_t{m};
    else if (eedctab.eedmeth == 2)
        linear = 2 * std::int64_t{m};
}

void eed_table_mem(std::int32_t& x_running) {
    const bool pgm = nblist::ipgm >= 1;
    double r = tabpars.erfc_arg_scale;
    if (pgm)
        r = std::max(r, 1.978586037199768);
    // A scale of 0.35, 5000 knots per unit and a cut-off of 8.0 give about 21000 knots with the
    // factor 1.5, hence 84000 values for a cubic table.
    const double knots = r * tabpars.eedtbdns * unitcell.cutoffnb * 1.5;
    // The negated range also refuses a NaN. The upper bound keeps four values a knot, below 8e8,
    // within 32 bits.
    if (!(knots >= 0.0 && knots < 2.0e8))
        fatal_line(" eed_table_mem: erfc table of " + std::to_string(knots) +
                   " knots is out of range");
    const auto m = static_cast<std::int32_t>(knots);
    eedctab.n_knots = m;
    std::int64_t linear = 0, cubic = 0;
    eed_table_sizes(m, linear, cubic);
    adj_mem_ptr(x_running, eedctab.linear_table_off, linear);
    adj_mem_ptr(x_running, eedctab.cubic_table_off, cubic);
}

// Both start arguments are moved past the blocks reserved here, and the end arguments return the
// same positions.
void ewald_mem(std::int32_t maxpr, std::int32_t natom, std::int32_t nnb, std::int32_t& x_start,
               std::int32_t& x_new_end, std::int32_t& ix_start, std::int32_t& ix_new_end) {
    auto& m = memory_module::memory;
    // Runs first because it sets fft_table_size, which is reserved further down.
    pmesh_kspace_get_sizes(natom);
    const std::int64_t len = 2 * std::int64_t{nnb};
    m.ew_adj_len = static_cast<std::int32_t>(len);
    // The Ewald verbose option is for the evaluations' reports: the sizing writes none.
    local_nb_get_sizes(nnb, ewcntrl.periodic, nogrd_flags.nogrdptrs, 0, natom);
    mpole_mem(natom, x_start);
    Pme_size_rec& g = pme_size;
    adj_mem_ptr(x_start, g.fft_table_off, g.fft_table_size);
    adj_mem_ptr(x_start, g.prefac1_off, g.nfft1);
    adj_mem_ptr(x_start, g.prefac2_off, g.nfft2);
    adj_mem_ptr(x_start, g.prefac3_off, g.nfft3);
    eed_table_mem(x_start);
    adj_mem_ptr(ix_start, m.ew_adj_list1_off, len);
    adj_mem_ptr(ix_start, m.ew_adj_list2_off, len);
    nblist::nblist_allocate(natom, m.ntypes);
    nblist::dirpars.list_capacity = maxpr;
    x_new_end = x_start;
    ix_new_end = ix_start;
}

// The four blocks follow one another in the order of sizes, and end is the position after the
// last.
void pme_mem(std::int32_t& running, std::int32_t& end, const std::array<std::int64_t, 4>& sizes,
             std::array<std::int32_t, 4>& offsets) {
    for (int k = 0; k < 4; ++k)
        adj_mem_ptr(running, offsets[k], sizes[k]);
    end = running;
}

void pmesh_kspace_setup(double* bsp_mod1, double* bsp_mod2, double* bsp_mod3, double* fftable,
                        std::int32_t nfft1, std::int32_t nfft2, std::int32_t nfft3,
                        std::int32_t order, std::int32_t, std::int32_t opt_infl) {
    int dim1, dim2, dim3, nfftable, nffwork, sizfftab, sizffwk;
    get_fftdims(nfft1, nfft2, nfft3, dim1, dim2, dim3, nfftable, nffwork, sizfftab, sizffwk);
    ew_bspline::load_prefacs(bsp_mod1, bsp_mod2, bsp_mod3, nfft1, nfft2, nfft3, order, opt_infl);
    // Scratch for the set-up alone, released on return; the floor of 1 keeps it from being empty
    // when no work space is asked for.
    std::vector<double> work(static_cast<std::size_t>(std::max(sizffwk, 1)));
    fft_setup(work.data(), fftable, work.data(), nfft1, nfft2, nfft3, dim1, dim2);
}

void loc_nb_mem(std::int32_t src, std::int32_t& dst) {
    dst = src;
}

// Hands out the current value and then advances: a counter of 7 gives 7 and becomes 8, so
// successive calls get successive indices.
void assign_ind(std::int32_t& out, std::int32_t& counter) {
    out = counter;
    ++counter;
}

} // namespace kestro::ewald

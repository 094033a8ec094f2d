// Test support for the AMOEBA reciprocal sum: the engine's reciprocal tables of one grid laid in
// memory_module::x (the FFT table, then the three B-spline moduli) with pme_size and the Ewald
// coefficient set, and the module's arrays made for the system.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "kestro/amoeba/amoeba_recip.h"
#include "kestro/core/ew_cntrl.h"
#include "kestro/core/memory.h"
#include "kestro/ewald/ew_bspline.h"
#include "kestro/ewald/ew_fft.h"

namespace kestro::testing {

inline void lay_recip_tables(int nfft1, int nfft2, int nfft3, int order, double beta,
                             int opt_infl = 0) {
    auto& p = ewald::pme_size;
    p.nfft1 = nfft1;
    p.nfft2 = nfft2;
    p.nfft3 = nfft3;
    p.order = order;
    int d1 = 0, d2 = 0, d3 = 0, table = 0, work = 0, table_size = 0, work_size = 0;
    ewald::get_fftdims(nfft1, nfft2, nfft3, d1, d2, d3, table, work, table_size, work_size);
    p.fft_table_off = 1;
    p.prefac1_off = 1 + table_size;
    p.prefac2_off = p.prefac1_off + nfft1;
    p.prefac3_off = p.prefac2_off + nfft2;
    auto& x = memory_module::x;
    x.release();
    ASSERT_TRUE(x.allocate(p.prefac3_off - 1 + nfft3));
    ew_bspline::load_prefacs(x.data() + p.prefac1_off - 1, x.data() + p.prefac2_off - 1,
                             x.data() + p.prefac3_off - 1, nfft1, nfft2, nfft3, order, opt_infl);
    std::vector<double> grid(2 * static_cast<std::size_t>(d1) * d2 * d3), scratch(work_size);
    ewald::fft_setup(grid.data(), x.data(), scratch.data(), nfft1, nfft2, nfft3, d1, d2);
    ewald::pme_pars_real.ew_coeff = beta;
}

// The tables and the module's arrays for natom atoms, with do_recip `user` (opt_infl 1: the
// moduli with the optimal influence factor).
inline void recip_grid(int nfft1, int nfft2, int nfft3, int order, double beta, int natom,
                       int user = 1, int opt_infl = 0) {
    lay_recip_tables(nfft1, nfft2, nfft3, order, beta, opt_infl);
    amoeba_recip::am_recip_deallocate();
    amoeba_recip::am_recip_allocate(natom);
    amoeba_recip::am_recip_set_user_bit(user);
}

} // namespace kestro::testing

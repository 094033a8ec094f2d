// Bench support: the B-spline moduli and FFT table of a cubic n^3 particle-mesh grid, made once,
// and the grid record the reciprocal sums take.
#pragma once

#include <vector>

#include "kestro/ewald/ew_bspline.h"
#include "kestro/ewald/ew_fft.h"
#include "kestro/ewald/ew_recip.h"

namespace kestro_bench {

struct Cubic_pme_grid {
    Cubic_pme_grid(int n, int order) : p1(n), p2(n), p3(n) {
        int d1, d2, d3, ntab, nwork, sztab, szwork;
        kestro::ewald::get_fftdims(n, n, n, d1, d2, d3, ntab, nwork, sztab, szwork);
        table.resize(sztab);
        {
            std::vector<double> grid(2L * d1 * d2 * d3), work(szwork);
            kestro::ewald::fft_setup(grid.data(), table.data(), work.data(), n, n, n, d1, d2);
        }
        kestro::ew_bspline::load_prefacs(p1.data(), p2.data(), p3.data(), n, n, n, order, 0);
        grid = {n, n, n, order, p1.data(), p2.data(), p3.data(), table.data()};
    }
    Cubic_pme_grid(const Cubic_pme_grid&) = delete;
    Cubic_pme_grid& operator=(const Cubic_pme_grid&) = delete;

    std::vector<double> p1, p2, p3, table;
    kestro::ew_recip::Grid grid;
};

} // namespace kestro_bench

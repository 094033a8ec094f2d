#include <omp.h>

#include <algorithm>

#include "kestro/ewald/ew_recip.h"
#include "kestro/ewald/grid_index.h"
#include "lib/threads.h"

namespace kestro::ew_recip {

namespace {

// Order fixed at compile time (Order > 0) unrolls the inner loops; 0 takes it at run time. Only
// the planes z0 <= z < z1 are written: with threads, each owns a slab of planes and goes through
// all atoms, so that every grid point gets its atoms' shares in atom order, whatever the thread
// count.
template <class Policy, int Order>
void spread(int order_rt, const double* charge, const double* theta1, const double* theta2,
            const double* theta3, const double* fr1, const double* fr2, const double* fr3,
            int nfft1, int nfft2, int nfft3, int nfftdim1, int nfftdim2, double* Q, int n, int z0,
            int z1) {
    const int order = Order > 0 ? Order : order_rt;
    const long row = 2L * nfftdim1, plane = row * nfftdim2;
    const bool all = z0 == 0 && z1 >= nfft3;
    int i1[max_order], i2[max_order], i3[max_order];
    for (int a = 0; a < n; ++a) {
        wrapped_indices(fr3[a], order, nfft3, i3);
        if (!all) {
            bool mine = false;
            for (int j3 = 0; j3 < order; ++j3)
                mine |= i3[j3] >= z0 && i3[j3] < z1;
            if (!mine)
                continue;
        }
        const double q = Policy::charge(charge, a);
        wrapped_indices(fr1[a], order, nfft1, i1);
        wrapped_indices(fr2[a], order, nfft2, i2);
        const bool contiguous = i1[order - 1] == i1[0] + order - 1;
        const double* t1 = theta1 + static_cast<long>(a) * order;
        const double* t2 = theta2 + static_cast<long>(a) * order;
        const double* t3 = theta3 + static_cast<long>(a) * order;
        for (int j3 = 0; j3 < order; ++j3) {
            if (!all && (i3[j3] < z0 || i3[j3] >= z1))
                continue;
            double* p = Q + plane * i3[j3];
            const double q3 = q * t3[j3];
            for (int j2 = 0; j2 < order; ++j2) {
                double* r = p + row * i2[j2];
                const double q23 = q3 * t2[j2];
                if (contiguous) {
                    // The usual case: the points along x do not wrap, so the loop vectorises.
                    double* rx = r + i1[0];
                    for (int j1 = 0; j1 < order; ++j1)
                        rx[j1] += q23 * t1[j1];
                } else {
                    for (int j1 = 0; j1 < order; ++j1)
                        r[i1[j1]] += q23 * t1[j1];
                }
            }
        }
    }
}

} // namespace

template <class Policy>
void fill_charge_grid(int /*natom*/, const double* charge, const double* theta1,
                      const double* theta2, const double* theta3, const double* fr1,
                      const double* fr2, const double* fr3, int order, int nfft1, int nfft2,
                      int nfft3, int nfftdim1, int nfftdim2, int nfftdim3, double* Q, int n) {
    const long plane = 2L * nfftdim1 * nfftdim2;
    // At least two planes per thread: a slab is then more than a quarter of the planes an atom
    // touches with order 4.
    const int nthreads = threads::for_items(nfft3, 2);
#pragma omp parallel num_threads(nthreads)
    {
        const int t = omp_get_thread_num();
        const int z0 = static_cast<int>(static_cast<long>(nfft3) * t / nthreads);
        const int z1 = static_cast<int>(static_cast<long>(nfft3) * (t + 1) / nthreads);
        // Planes past nfft3 (padding) go to the last thread.
        const long end = t == nthreads - 1 ? plane * nfftdim3 : plane * z1;
        std::fill(Q + plane * z0, Q + end, 0.0);
        if (order == 4)
            spread<Policy, 4>(order, charge, theta1, theta2, theta3, fr1, fr2, fr3, nfft1, nfft2,
                              nfft3, nfftdim1, nfftdim2, Q, n, z0, z1);
        else
            spread<Policy, 0>(order, charge, theta1, theta2, theta3, fr1, fr2, fr3, nfft1, nfft2,
                              nfft3, nfftdim1, nfftdim2, Q, n, z0, z1);
    }
}

template void fill_charge_grid<Standard_policy>(int, const double*, const double*, const double*,
                                                const double*, const double*, const double*,
                                                const double*, int, int, int, int, int, int, int,
                                                double*, int);

} // namespace kestro::ew_recip

#include <omp.h>

#include <algorithm>

#include "kestro/ewald/ew_recip.h"
#include "kestro/ewald/pme_simd.h"
#include "lib/threads.h"

namespace kestro::ew_recip {

template <class Policy>
void fill_charge_grid(int /*natom*/, const double* charge, const double* theta1,
                      const double* theta2, const double* theta3, const double* fr1,
                      const double* fr2, const double* fr3, int order, int nfft1, int nfft2,
                      int nfft3, int nfftdim1, int nfftdim2, int nfftdim3, double* Q, int n) {
    const long plane = 2L * nfftdim1 * nfftdim2;
    const simd::Mesh_atoms m{policy_charges<Policy>(charge, n),
                             theta1,
                             theta2,
                             theta3,
                             fr1,
                             fr2,
                             fr3,
                             order,
                             nfft1,
                             nfft2,
                             nfft3,
                             nfftdim1,
                             nfftdim2};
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
        // Each thread owns a slab of planes and goes through all atoms, so that every grid
        // point gets its atoms' shares in atom order, whatever the thread count.
        simd::spread(m, Q, n, z0, z1);
    }
}

template void fill_charge_grid<Standard_policy>(int, const double*, const double*, const double*,
                                                const double*, const double*, const double*,
                                                const double*, int, int, int, int, int, int, int,
                                                double*, int);

} // namespace kestro::ew_recip

#include <omp.h>

#include <algorithm>
#include <ranges>

#include "kestro/ewald/ew_bspline.h"
#include "kestro/ewald/ew_recip.h"
#include "kestro/ewald/grid_index.h"
#include "kestro/ewald/pme_simd.h"
#include "kestro/ewald/thread_team.h"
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
    const int nthreads = slab_threads(nfft3);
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

void slab_split_prepare(int natom, int nfft2, int nfft3, int nslabs, Slab_split& s) {
    const int nt = nslabs, rows = nfft2 * nfft3;
    const auto n = static_cast<std::size_t>(std::max(natom, 0));
    s.nslabs = nt;
    s.first.assign(static_cast<std::size_t>(nt) + 1, 0);
    // Each rank counts on cache lines of its own: rows a line longer than their counts.
    constexpr int line = 16;
    s.count_stride = (rows + line - 1) / line * line + line;
    s.counts.assign(static_cast<std::size_t>(nt) * s.count_stride, 0);
    if (s.atoms.size() < n) {
        s.atoms.resize(n);
        s.row_of.resize(n);
        s.fr.resize(3 * n);
        s.entry.resize(n);
    }
    s.net.assign(3 * static_cast<std::size_t>(nt), 0.0);
    if (s.force.size() < 3 * n)
        s.force.resize(3 * n);
}

void spread_on_team(int natom, const double* crd, const double* charge, const double* recip,
                    int order, const int* nfft, int nfftdim1, int nfftdim2, int nfftdim3,
                    const Mesh_arrays& a, double* Q, Slab_split& s, const ewald::Team& team) {
    const int nt = s.nslabs, n3 = nfft[2];
    const auto n = static_cast<std::size_t>(std::max(natom, 0));
    const long plane = 2L * nfftdim1 * nfftdim2;
    const simd::Mesh_atoms m{charge, a.theta[0], a.theta[1], a.theta[2], a.fr[0],  a.fr[1], a.fr[2],
                             order,  nfft[0],    nfft[1],    nfft[2],    nfftdim1, nfftdim2};
    const int t = team.rank;
    const int a0 = static_cast<int>(static_cast<long>(n) * t / nt);
    const int a1 = static_cast<int>(static_cast<long>(n) * (t + 1) / nt);
    // Atoms counted by their first grid row (y, z) per rank, then placed after the earlier rows'
    // atoms and the earlier ranks' atoms of the row: the list runs row by row, z slowest, in atom
    // order within a row, whatever the rank count, and the atoms one after another touch
    // nearly the same rows of the grid (in the core's first cache).
    // The scaled coordinates are kept by atom and moved to the atom's entry as it is placed.
    const int n2 = nfft[1];
    int* count = s.counts.data() + static_cast<std::size_t>(t) * s.count_stride;
    simd::first_rows(crd, recip, nfft, order, a0, a1, s.fr.data(), s.row_of.data());
    for (int i = a0; i < a1; ++i)
        ++count[s.row_of[static_cast<std::size_t>(i)]];
    team.sync();
    if (t == 0) {
        int run = 0;
        for (int slab = 0; slab < nt; ++slab) {
            s.first[static_cast<std::size_t>(slab)] = run;
            const int k0 = slab_start(n3, slab, nt) * n2, k1 = slab_start(n3, slab + 1, nt) * n2;
            for (int k = k0; k < k1; ++k)
                for (int u = 0; u < nt; ++u) {
                    int& c = s.counts[static_cast<std::size_t>(u) * s.count_stride + k];
                    const int c0 = c;
                    c = run;
                    run += c0;
                }
        }
        s.first[static_cast<std::size_t>(nt)] = run;
    }
    team.sync();
    for (int i = a0; i < a1; ++i) {
        const int e = count[s.row_of[static_cast<std::size_t>(i)]]++;
        s.atoms[static_cast<std::size_t>(e)] = i;
        s.entry[static_cast<std::size_t>(i)] = e;
        const double* f = s.fr.data() + 3L * i;
        for (int k = 0; k < 3; ++k)
            a.fr[k][e] = f[k];
    }
    team.sync();
    const int z0 = slab_start(n3, t, nt), z1 = slab_start(n3, t + 1, nt);
    // Planes past nfft3 (padding) go to the last rank.
    std::fill(Q + plane * z0, Q + (t == nt - 1 ? plane * nfftdim3 : plane * z1), 0.0);
    team.sync();
    // The slabs whose atoms reach this one (an atom touches `order` planes from its first), the
    // farthest first, this slab's own last. Of another slab only the end of its list reaches,
    // the atoms whose first plane lies within reach of z0 (a slab's list runs by first plane).
    for (int u = nt - 1; u >= 0; --u) {
        const int g = (t - u + nt) % nt;
        const int g0 = slab_start(n3, g, nt), g1 = slab_start(n3, g + 1, nt);
        const int ahead = (z0 - g0 + n3) % n3;
        if (u > 0 && ahead > g1 - 1 - g0 + order - 1)
            continue;
        int e0 = s.first[static_cast<std::size_t>(g)];
        const int e1 = s.first[static_cast<std::size_t>(g) + 1];
        if (const int lowest = g0 + ahead - (order - 1); u > 0 && lowest > g0)
            e0 = *std::ranges::partition_point(std::views::iota(e0, e1), [&](int e) {
                return first_index(a.fr[2][e], order, n3) < lowest;
            });
        simd::spread_listed(m, Q, s.atoms.data(), e0, e1, z0, z1);
    }
}

template void fill_charge_grid<Standard_policy>(int, const double*, const double*, const double*,
                                                const double*, const double*, const double*,
                                                const double*, int, int, int, int, int, int, int,
                                                double*, int);

} // namespace kestro::ew_recip

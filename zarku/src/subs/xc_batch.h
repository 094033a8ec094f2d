// One bin of the packed grid at a time for the exchange-correlation quadrature and its gradient:
// the bin's points whose weight reaches a threshold, the values and first derivatives of the
// bin's functions there, the density and its gradient at those points from the bin's block of a
// density matrix, and the potential's matrix elements of the bin, each as one matrix product
// over all of the bin's points. The sums are those of the point-by-point formulas, with the same
// functions left out at each point; only their order of addition differs.
#pragma once

#include <algorithm>
#include <memory>
#include <vector>

#ifdef _OPENMP
#include <omp.h>
#endif

#include "lib/view.h"
#include "zarku/src/modules/memory_need.h"
#include "zarku/src/modules/zarku_threads.h"
#include "zarku/src/subs/xc_point.h"

namespace zarku::xc_batch {

// Values of one bin; entry (r, k) of `values` is row r of function k's column (ld 4 np): rows
// 0 .. np-1 the values, then np rows each of the x, y and z derivatives.
struct Batch {
    int bin = 0;
    int np = 0;
    int nb = 0;
    std::vector<int> point;                  // grid points, from 1
    std::vector<int> fn;                     // functions, from 1
    std::vector<int> entry;                  // their entries in the bin's list, from 1
    std::vector<double> weight;              // of each point
    std::vector<double> x, y, z;             // of each point
    std::vector<double> values;              // 4 np x nb, where the bin's values are not kept
    const double* v = nullptr;               // the values in use: `values` or the kept ones
    std::vector<double> block;               // nb x nb work
    std::vector<double> product;             // 4 np x nb work
    std::vector<double> left, right, matrix; // work of the matrix elements

    double phi(int p, int k) const { return v[idx(p, k)]; }
    double d(int c, int p, int k) const { return v[idx((c + 1) * np + p, k)]; }
    // |phi + dphi/dx + dphi/dy + dphi/dz|, the value test of the point-by-point kernels.
    double value_test(int p, int k) const;
    std::size_t idx(int r, int k) const {
        return static_cast<std::size_t>(r) +
               static_cast<std::size_t>(4 * np) * static_cast<std::size_t>(k);
    }
};

// The points of `bin` with weight at least `zero` in size and the bin's function values there.
void load(int bin, double zero, Batch& b);

// The values of load(bin, 0.0, b), kept from one call to the next while zarku_dft_grid (its
// build), the atoms and the basis are those they were made for: the SCF's cycles and the
// gradient take the values made once. keep_values() readies the keep before the threads start
// (it releases values the grid or the atoms no longer match); the bins past its share of the
// memory the job may still take are made afresh at each call. Kept or not, the same values.
void keep_values();
void load_kept(int bin, Batch& b);
// Releases the kept values.
void forget_values();

// The six second derivatives of the bin's functions at its points (pt2der's order), entry
// (c np + p) + 6 np k of `h` for point p, function k.
void second_derivatives(const Batch& b, std::vector<double>& h);

// The half-density sums of the symmetric matrix D over the bin at every point p:
//   rho(p)  = sum over e with keep(p, e) of phi_e [0.5 D_ee phi_e + sum_{f>e} D_ef phi_f]
//   g(p, c) = sum over e with keep(p, e) of [D_ee phi_e d_c phi_e
//                                            + sum_{f>e} D_ef (phi_f d_c phi_e + phi_e d_c phi_f)]
// with e, f the bin's functions in list order; g holds 3 np (x at p, y at np + p, z at 2 np + p).
// An empty `keep` keeps every pair (the quadrature's road: it drops no function at a point).
void half_density(Batch& b, const kestro::View2<const double>& D,
                  const std::vector<unsigned char>& keep, std::vector<double>& rho,
                  std::vector<double>& g);

// Adds to V(fn_m, fn_k), m >= k in list order, the sum over the points of
//   keep(p, k) [phi_k (v_p phi_m + G_p . dphi_m) + (G_p . dphi_k) phi_m]
// (v: np, G: 3 np as in half_density; an empty `keep` keeps all); a point with v and G zero adds
// nothing.
void add_potential(Batch& b, const std::vector<double>& v, const std::vector<double>& G,
                   const std::vector<unsigned char>& keep, const kestro::View2<double>& V);

// The grid's bins (from 0) in fixed blocks of zarku_threads' longest-first split, each bin's cost
// its points times (functions squared + `per_function` times functions).
std::vector<std::vector<int>> bin_blocks(int blocks, double per_function);

// visit(block, work) for block 0 .. nblocks - 1 on `threads`, with BLAS on one thread: each
// thread works in a Work of its own, made before the region with the job's functionals
// (Work::functionals) for a closed- or open-shell density.
template <class Work, class Visit>
void run_bin_blocks(int nblocks, int threads, bool open_shell, Visit&& visit) {
    namespace th = zarku_threads_module;
    std::vector<Work> work(static_cast<std::size_t>(threads > 1 ? threads : 1));
    for (Work& w : work)
        w.functionals = std::make_unique<xc_point::Job_functionals>(open_shell);
    // Every thread calls the BLAS at once, and each takes a work buffer of its own: as many
    // threads as have room for one (the blocks and their sums do not depend on the count).
    if (threads > 1)
        threads = zarku_memory_module::blas_callers_that_fit(std::min(threads, nblocks));
    const th::Serial_blas serial;
    th::run_blocks(nblocks, threads, [&](int block) {
        int t = 0;
#ifdef _OPENMP
        t = omp_get_thread_num();
#endif
        visit(block, work[static_cast<std::size_t>(t)]);
    });
}

} // namespace zarku::xc_batch

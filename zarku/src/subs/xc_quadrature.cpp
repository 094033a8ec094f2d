/*
 * Integrates the exchange-correlation energy and potential over the grid and adds them to the SCF
 * operators. get_xc and uscf_xc clear the record's totals, then hand quadrature a per-bin step:
 * load the values, form the density, evaluate the functional at each point, add the potential.
 * quadrature spreads the bins over blocks that threads work on independently, then merges matrices
 * and sums in block order. The symmetry step and the addition to the operator and energy follow
 * once the merge is complete.
 */
#include "zarku/src/subs/xc_quadrature.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "lib/memory_bounds.h"
#include "zarku/src/modules/basis.h"
#include "zarku/src/modules/calculated.h"
#include "zarku/src/modules/gridpoints_grid.h"
#include "zarku/src/modules/memory_need.h"
#include "zarku/src/modules/method.h"
#include "zarku/src/modules/zarku_threads.h"
#include "zarku/src/subs/xc_batch.h"
#include "zarku/src/subs/xc_point.h"

namespace zarku {

namespace {

namespace th = zarku_threads_module;
using zarku_gridpoints_module::zarku_dft_grid;

// What one block of bins adds up: its matrices (past block 0, which adds into the record's) and
// its energy and electron counts.
struct Block_sums {
    // Left empty for block 0 and for blocks without bins; vb is also empty for a closed shell.
    std::vector<double> va, vb;
    double energy = 0.0, alpha = 0.0, beta = 0.0;
};

// What each thread works in: the bin's values, the point arrays and the job's functionals.
struct Thread_work {
    // Reused from bin to bin; the vectors are resized or reassigned for each one.
    xc_batch::Batch batch;
    std::vector<double> ra, rb, ga, gb, va, vb, Ga, Gb;
    std::unique_ptr<xc_point::Job_functionals> functionals;
};

// Runs bin(work, sums, Va, Vb) for every bin of the grid on the job's threads, one Block_sums per
// block; the blocks' matrices are added to o_xc (and ob_xc) and their sums to the record in
// block order.
template <class Bin> void quadrature(bool open_shell, Bin&& bin) {
    // Block 0 writes straight into the record and the other sums are added to it, so the caller
    // must zero o_xc, ob_xc and the totals beforehand.
    auto& q = zarku_calculated_module::zarku_qm_struct;
    const int n = zarku_basis_module::nbasis;
    const std::size_t nn = static_cast<std::size_t>(n) * static_cast<std::size_t>(n);
    const int threads = th::job_threads();
    // An open shell fills two matrices per block, hence twice the size passed on.
    const auto blocks = xc_batch::bin_blocks(th::work_blocks(open_shell ? 2 * nn : nn), 10.0);
    const int nblocks = static_cast<int>(blocks.size());
    std::vector<Block_sums> sums(static_cast<std::size_t>(nblocks));
    int matrices = 0; // past block 0, which adds into the record's
    for (int k = 1; k < nblocks; ++k)
        matrices += !blocks[static_cast<std::size_t>(k)].empty();
    if (open_shell)
        matrices *= 2;
    // Checked before anything is allocated. Four non-empty blocks, open shell, with 500 functions
    // make 3 * 2 = 6 matrices of 250000 reals, 1.5 million in all.
    zarku_memory_module::refuse_beyond_memory(
        "The exchange-correlation quadrature's work (" + std::to_string(matrices) +
            " block matrices of " + std::to_string(n) + " x " + std::to_string(n) + ")",
        kestro::memory_bounds::bytes_of(static_cast<double>(matrices) * static_cast<double>(nn)));
    const zarku_memory_module::Making making("the exchange-correlation quadrature");
    for (int k = 1; k < nblocks; ++k)
        if (!blocks[static_cast<std::size_t>(k)].empty()) {
            sums[static_cast<std::size_t>(k)].va.assign(nn, 0.0);
            if (open_shell)
                sums[static_cast<std::size_t>(k)].vb.assign(nn, 0.0);
        }
    // Must come before the threads start, since it may free and rebuild the store that load_kept
    // reads in every thread.
    xc_batch::keep_values();
    xc_batch::run_bin_blocks<Thread_work>(
        nblocks, threads, open_shell, [&](int block, Thread_work& w) {
            Block_sums& s = sums[static_cast<std::size_t>(block)];
            // An empty block past 0 has no storage behind its view, but it has no bins either, so
            // nothing is written through it.
            const kestro::View2<double> Va =
                block == 0 ? q.o_xc.view() : kestro::View2<double>(s.va.data(), n, n);
            // For a closed shell Vb merely repeats Va, and get_xc ignores it.
            const kestro::View2<double> Vb = !open_shell ? Va
                                             : block == 0
                                                 ? q.ob_xc.view()
                                                 : kestro::View2<double>(s.vb.data(), n, n);
            // Blocks list bins from 0; the batch loaders count from 1.
            for (const int b : blocks[static_cast<std::size_t>(block)])
                bin(b + 1, w, s, Va, Vb);
        });
    std::vector<const double*> pa, pb;
    for (int k = 1; k < nblocks; ++k)
        if (!blocks[static_cast<std::size_t>(k)].empty()) {
            pa.push_back(sums[static_cast<std::size_t>(k)].va.data());
            if (open_shell)
                pb.push_back(sums[static_cast<std::size_t>(k)].vb.data());
        }
    // Block 0 is not in the list because its share is in o_xc already.
    th::sum_in_order(q.o_xc.data(), pa, nn, threads);
    if (open_shell)
        th::sum_in_order(q.ob_xc.data(), pb, nn, threads);
    // Rounding depends on the order of addition; going by block rather than by finishing thread
    // keeps the totals independent of timing.
    for (const Block_sums& s : sums) {
        q.xc_energy += s.energy;
        q.alpha_electron_density += s.alpha;
        q.beta_electron_density += s.beta;
    }
}

// Every listed function at every point of its bin: the grid tapers each function to zero at its
// radius, so no value test is needed, and one would make the energy jump as the atoms move.
const std::vector<unsigned char> every_pair;

void add_to_operator(zarku_calculated_module::Qm_array<double>& o,
                     const zarku_calculated_module::Qm_array<double>& vxc) {
    const std::size_t nn = static_cast<std::size_t>(vxc.size());
    for (std::size_t e = 0; e < nn; ++e)
        o.data()[e] += vxc.data()[e];
}

} // namespace

void zarku_scf_operator_module::get_xc() {
    auto& q = zarku_calculated_module::zarku_qm_struct;
    const double zero = xc_point::density_floor();
    q.xc_energy = 0.0;
    q.alpha_electron_density = 0.0;
    q.beta_electron_density = 0.0;
    q.o_xc.zero();
    const auto dense = std::as_const(q.dense).view();
    quadrature(false, [&](int bin, Thread_work& w, Block_sums& s, const kestro::View2<double>& V,
                          const kestro::View2<double>&) {
        xc_batch::Batch& b = w.batch;
        xc_batch::load_kept(bin, b);
        const int np = b.np;
        xc_batch::half_density(b, dense, every_pair, w.ra, w.ga);
        // Zeroed for each bin, so a point skipped below adds nothing to the potential.
        w.va.assign(static_cast<std::size_t>(np), 0.0);
        w.Ga.assign(static_cast<std::size_t>(3 * np), 0.0);
        for (int p = 0; p < np; ++p) {
            const auto up = static_cast<std::size_t>(p);
            // The half-density sum of the total matrix is the alpha density: a total of 0.6 gives
            // ra = 0.3, which closed_point doubles again.
            const double ra = w.ra[up];
            if (ra < zero)
                continue;
            const double ga[3] = {w.ga[up], w.ga[np + up], w.ga[2 * np + up]};
            const xc_point::Closed_xc f = xc_point::closed_point(*w.functionals, ra, ga);
            const double wt = b.weight[up];
            s.energy += wt * f.e;
            // Both spins get the same count, as their densities are equal.
            s.alpha += wt * ra;
            s.beta += wt * ra;
            // The weight goes in here; add_potential applies none of its own.
            w.va[up] = wt * f.v;
            for (int c = 0; c < 3; ++c)
                w.Ga[c * np + up] = wt * f.w * ga[c];
        }
        xc_batch::add_potential(b, w.va, w.Ga, every_pair, V);
    });
    // The grids the frame's part stands for, from its own (the density has their symmetry).
    zarku_gridpoints_module::symmetrise_operator(zarku_dft_grid, q.o_xc.data());
    // Added only after symmetrising, so that step acts on the exchange-correlation part alone and
    // not on what q.o already holds.
    add_to_operator(q.o, q.o_xc);
    q.electronic_energy += q.xc_energy;
}

void zarku_uscf_operator_module::uscf_xc() {
    auto& q = zarku_calculated_module::zarku_qm_struct;
    const double zero = xc_point::density_floor();
    q.xc_energy = 0.0;
    q.alpha_electron_density = 0.0;
    q.beta_electron_density = 0.0;
    q.o_xc.zero();
    q.ob_xc.zero();
    const auto da = std::as_const(q.dense).view();
    const auto db = std::as_const(q.denseb).view();
    quadrature(true, [&](int bin, Thread_work& w, Block_sums& s, const kestro::View2<double>& Va,
                         const kestro::View2<double>& Vb) {
        xc_batch::Batch& b = w.batch;
        xc_batch::load_kept(bin, b);
        const int np = b.np;
        // Each spin's density is twice the half-density sums of its matrix.
        xc_batch::half_density(b, da, every_pair, w.ra, w.ga);
        // Overwrites the batch's work arrays; the alpha results are already in w.ra and w.ga.
        xc_batch::half_density(b, db, every_pair, w.rb, w.gb);
        w.va.assign(static_cast<std::size_t>(np), 0.0);
        w.vb.assign(static_cast<std::size_t>(np), 0.0);
        w.Ga.assign(static_cast<std::size_t>(3 * np), 0.0);
        w.Gb.assign(static_cast<std::size_t>(3 * np), 0.0);
        for (int p = 0; p < np; ++p) {
            const auto up = static_cast<std::size_t>(p);
            const double ra = 2.0 * w.ra[up], rb = 2.0 * w.rb[up];
            // Skipped only when both spins are below the floor: with ra = 0.2 and rb = 0 the point
            // still counts.
            if (ra < zero && rb < zero)
                continue;
            const double ga[3] = {2.0 * w.ga[up], 2.0 * w.ga[np + up], 2.0 * w.ga[2 * np + up]};
            const double gb[3] = {2.0 * w.gb[up], 2.0 * w.gb[np + up], 2.0 * w.gb[2 * np + up]};
            const xc_point::Open_xc f = xc_point::open_point(*w.functionals, ra, rb, ga, gb);
            const double wt = b.weight[up];
            s.energy += wt * f.e;
            s.alpha += wt * ra;
            s.beta += wt * rb;
            // open_point's multipliers already mix both spins' gradients, so each spin's matrix
            // needs only its own v and G.
            w.va[up] = wt * f.va;
            w.vb[up] = wt * f.vb;
            for (int c = 0; c < 3; ++c) {
                w.Ga[c * np + up] = wt * f.ga[c];
                w.Gb[c * np + up] = wt * f.gb[c];
            }
        }
        xc_batch::add_potential(b, w.va, w.Ga, every_pair, Va);
        // Vb is a separate matrix here, so the beta potential never mixes with the alpha one.
        xc_batch::add_potential(b, w.vb, w.Gb, every_pair, Vb);
    });
    // Each spin's matrix is completed on its own, before either is added to its operator.
    zarku_gridpoints_module::symmetrise_operator(zarku_dft_grid, q.o_xc.data());
    zarku_gridpoints_module::symmetrise_operator(zarku_dft_grid, q.ob_xc.data());
    add_to_operator(q.o, q.o_xc);
    add_to_operator(q.ob, q.ob_xc);
    // The energy covers both spins together and is added once.
    q.electronic_energy += q.xc_energy;
}

} // namespace zarku

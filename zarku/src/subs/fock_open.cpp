/*
 * Adds the two-electron integrals into the two open-shell operators q.o and q.ob, then combines
 * them with the densities into the electronic energy. get_oshell_eri handles one shell II per call
 * and writes straight to the record; get_oshell_eri_all does the whole build in blocks on threads
 * and sums the private operators at the end. Both screen quartets first and share the pair list
 * oshell_pairs. The energy routine reads the finished operators, so it comes after a build.
 */
#include "zarku/src/subs/fock_open.h"

#include <vector>

#include "zarku/src/modules/basis.h"
#include "zarku/src/modules/calculated.h"
#include "zarku/src/modules/fock_quartets.h"
#include "zarku/src/modules/linear_algebra.h"
#include "zarku/src/modules/method.h"
#include "zarku/src/modules/qm_timers.h"
#include "zarku/src/modules/quartet_schedule.h"
#include "zarku/src/modules/zarku_threads.h"
#include "zarku/src/subs/eri_quartet.h"

namespace zarku::zarku_oshell_eri_module {

namespace {

namespace bas = zarku_basis_module;

// The open-shell build's pair list and quartet work space.
Eri_pair_list oshell_pairs;
Eri_quartet_work oshell_work;
Quartet_schedule oshell_schedule;

// What each block of a build owns: a work space and, past block 0 (which adds into the
// record's operators), two operators.
struct Block_space {
    // One work space per block, so that blocks running at the same time share no scratch memory.
    Eri_quartet_work work;
    std::vector<double> oa, ob;
};
// Kept between builds, so the vectors can reuse their storage.
std::vector<Block_space> block_spaces;

} // namespace

void get_oshell_eri(int II) {
    auto& q = zarku_calculated_module::zarku_qm_struct;
    const auto& job = zarku_method_module::zarku_method;
    // The list is built at II = 1 and reused for later shells, so a sweep must start at 1. For
    // another II, only a changed shell count forces a rebuild; moved atoms alone do not.
    if (II == 1 || oshell_pairs.nshell != bas::nshell)
        build_eri_pair_list(oshell_pairs, -1.0);
    const int n = bas::nbasis;
    const Oshell_matrices mats{kestro::View2<const double>(q.dense.data(), n, n),
                               kestro::View2<const double>(q.denseb.data(), n, n), q.o.view(),
                               q.ob.view()};
    // find's result is dereferenced at once, so the list must hold every pair that passes the
    // screening.
    for_each_screened_quartet(II, job.integralcutoff, [&](int JJ, int KK, int LL, double dnmax) {
        // Contraction, then every canonical integral to both operators.
        for_each_canonical_integral(oshell_pairs, oshell_work, *oshell_pairs.find(II, JJ),
                                    *oshell_pairs.find(KK, LL), dnmax, job.primitivecutoff,
                                    job.nodirect, [&](int i, int j, int k, int l, double y) {
                                        add_oshell_integral(i, j, k, l, y, job.exxfraction, mats);
                                    });
    });
}

void get_oshell_eri_all() {
    namespace th = zarku_threads_module;
    auto& q = zarku_calculated_module::zarku_qm_struct;
    const auto& job = zarku_method_module::zarku_method;
    build_eri_pair_list(oshell_pairs, -1.0);
    const int n = bas::nbasis;
    const std::size_t nn = static_cast<std::size_t>(n) * static_cast<std::size_t>(n);
    const int threads = th::job_threads();
    // 2 nn is the number of reals in one block's two operators. The plan reads the pair list,
    // which therefore has to be built first.
    oshell_schedule.plan(th::work_blocks(2 * nn), threads, oshell_pairs, job.integralcutoff, false);
    const int blocks = oshell_schedule.blocks();
    block_spaces.resize(static_cast<std::size_t>(blocks));
    std::vector<const double*> parts_a, parts_b;
    for (int k = 1; k < blocks; ++k) {
        Block_space& s = block_spaces[static_cast<std::size_t>(k)];
        // A block without tasks contributes no part to the final sums, so its matrices need not be
        // zeroed.
        if (oshell_schedule.tasks_of(k).empty()) {
            s.oa.clear();
            s.ob.clear();
            continue;
        }
        // Zeroed for every build; otherwise the last build's contributions would be counted again.
        s.oa.assign(nn, 0.0);
        s.ob.assign(nn, 0.0);
        // These pointers stay valid until the sums because the vectors are not resized after this
        // loop.
        parts_a.push_back(s.oa.data());
        parts_b.push_back(s.ob.data());
    }
    th::run_blocks(blocks, threads, [&](int block) {
        Block_space& space = block_spaces[static_cast<std::size_t>(block)];
        Oshell_matrices mats{kestro::View2<const double>(q.dense.data(), n, n),
                             kestro::View2<const double>(q.denseb.data(), n, n), q.o.view(),
                             q.ob.view()};
        // Block 0 keeps the views of q.o and q.ob. Later blocks are turned to their own matrices,
        // so no two blocks write the same element.
        if (block > 0) {
            mats.Oa = kestro::View2<double>(space.oa.data(), n, n);
            mats.Ob = kestro::View2<double>(space.ob.data(), n, n);
        }
        // A task fixes the first shell of each pair, II and KK; the inner loop supplies JJ and LL.
        for (const int t : oshell_schedule.tasks_of(block)) {
            const Quartet_schedule::Task& task = oshell_schedule.task(t);
            for_each_task_quartet(
                task.II, task.KK, job.integralcutoff, [&](int JJ, int LL, double dnmax) {
                    for_each_canonical_integral(
                        oshell_pairs, space.work, *oshell_pairs.find(task.II, JJ),
                        *oshell_pairs.find(task.KK, LL), dnmax, job.primitivecutoff, job.nodirect,
                        [&](int i, int j, int k, int l, double y) {
                            add_oshell_integral(i, j, k, l, y, job.exxfraction, mats);
                        });
                });
        }
    });
    // The parts are listed by rising block number, not by finishing time, because floating-point
    // addition depends on order.
    th::sum_in_order(q.o.data(), parts_a, nn, threads);
    th::sum_in_order(q.ob.data(), parts_b, nn, threads);
}

void get_oshell_eri_energy() {
    using zarku_timer_module::Timer_phases;
    auto& q = zarku_calculated_module::zarku_qm_struct;
    const int n = bas::nbasis;
    zarku_timer_module::begin_phase(&Timer_phases::t_energy);
    // The value already in electronic_energy enters the sum, so it must be set before each call.
    // With -12 stored and sums of -5 and -3 the result is -10; a second call without resetting
    // would give -9.
    q.electronic_energy =
        (q.electronic_energy + linear_algebra::sum2mat(q.dense.data(), q.o.data(), n) +
         linear_algebra::sum2mat(q.denseb.data(), q.ob.data(), n)) /
        2.0;
    zarku_timer_module::end_phase(&Timer_phases::t_energy);
}

} // namespace zarku::zarku_oshell_eri_module

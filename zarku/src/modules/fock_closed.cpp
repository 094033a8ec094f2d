/*
 * Runs the closed-shell two-electron build, from the SCF record down to single shell quartets. The
 * screening loops hand each surviving quartet to cshell, which forms its integrals and adds them
 * to the operator. The build goes either one first shell at a time through get_cshell_eri or all
 * at once in blocks through get_cshell_eri_all. Both roads share one pair list, which has to match
 * the current geometry before any quartet is looked up. The energy step comes last, on the
 * finished operator.
 */
#include "zarku/src/modules/fock_closed.h"

#include <string>
#include <vector>

#include "lib/memory_bounds.h"
#include "zarku/src/modules/basis.h"
#include "zarku/src/modules/calculated.h"
#include "zarku/src/modules/linear_algebra.h"
#include "zarku/src/modules/memory_need.h"
#include "zarku/src/modules/method.h"
#include "zarku/src/modules/qm_timers.h"
#include "zarku/src/modules/zarku_threads.h"
#include "zarku/src/subs/eri_screen.h"

namespace zarku::zarku_cshell_eri_module {

namespace {

namespace bas = zarku_basis_module;

// The process's pair list and quartet work space.
Eri_pair_list scf_pairs;
// Serves the shell-by-shell road; the threaded build swaps in the work space of each block.
Eri_quartet_work scf_work;
Quartet_schedule scf_schedule;

// What each block of a build owns: a quartet work space and, past block 0 (which adds into the
// build's operator), an operator.
struct Block_space {
    Eri_quartet_work work;
    std::vector<double> o;
};
// Kept between builds so that operators of the same size need no new memory in the next SCF cycle.
std::vector<Block_space> block_spaces;

// The build of the SCF record's density and operator under the job card.
Cshell_build record_build() {
    auto& q = zarku_calculated_module::zarku_qm_struct;
    const auto& m = zarku_method_module::zarku_method;
    const int n = bas::nbasis;
    Cshell_build b;
    b.pairs = &scf_pairs;
    b.work = &scf_work;
    b.D = kestro::View2<const double>(q.dense.data(), n, n);
    b.O = q.o.view();
    b.c = m.exxfraction;
    b.int_cutoff = m.integralcutoff;
    b.prim_cutoff = m.primitivecutoff;
    b.nodirect = m.nodirect;
    return b;
}

} // namespace

void cshell(const Eri_shell_pair& bra, const Eri_shell_pair& ket, double dnmax,
            const Cshell_build& b) {
    Shell_block s[4];
    // A null result means the quartet has nothing to add, and O stays untouched.
    const double* Y =
        quartet_block(*b.pairs, *b.work, bra, ket, dnmax, b.prim_cutoff, b.nodirect, s);
    if (!Y)
        return;
    // The middle shells may still coincide, as in (1 2|2 3). The block routine allows for it by
    // adding the jk exchange to both O(j, k) and O(k, j), so a diagonal element receives h twice,
    // that is c.
    const bool distinct = bra.s < bra.t && bra.s < ket.s && ket.s < ket.t;
    if (distinct) {
        add_distinct_cshell_block(whole_block(s[0]), whole_block(s[1]), whole_block(s[2]),
                                  whole_block(s[3]), Y, b.c, b.D, b.O);
        return;
    }
    const int ni = s[0].count, nj = s[1].count, nk = s[2].count;
    canonical_function_quartets(
        whole_block(s[0]), whole_block(s[1]), whole_block(s[2]), whole_block(s[3]), false,
        [&](int i, int j, int k, int l) {
            // The first function runs fastest in Y. With ni = 3, nj = 1, nk = 3 and offsets 2, 0,
            // 1, 0 the element is 2 + 3 * (0 + 1 * (1 + 3 * 0)) = 5.
            add_cshell_integral(
                i, j, k, l,
                Y[(i - s[0].first) +
                  ni * ((j - s[1].first) + nj * ((k - s[2].first) + nk * (l - s[3].first)))],
                b.c, b.D, b.O);
        });
}

void cshell_all_shells(const Cshell_build& b, Quartet_schedule& schedule, int threads) {
    namespace th = zarku_threads_module;
    const auto n = b.O.extent1();
    const std::size_t nn = static_cast<std::size_t>(n) * static_cast<std::size_t>(n);
    schedule.plan(th::work_blocks(nn), threads, *b.pairs, b.int_cutoff, false);
    const int blocks = schedule.blocks();
    block_spaces.resize(static_cast<std::size_t>(blocks));
    // Buffers of an earlier build of this size are reused; only the new ones take memory.
    int fresh = 0;
    // Block 0 needs no buffer, so counting starts at 1. Capacity is tested instead of size because
    // an idle block's cleared vector still holds its memory. If blocks 1 to 3 have buffers and 6
    // blocks are planned, 2 are fresh.
    for (int k = 1; k < blocks; ++k)
        fresh += block_spaces[static_cast<std::size_t>(k)].o.capacity() < nn ? 1 : 0;
    zarku_memory_module::refuse_beyond_memory(
        "The Fock build (" + std::to_string(fresh) + " block buffers of " + std::to_string(n) +
            " x " + std::to_string(n) + ")",
        kestro::memory_bounds::bytes_of(static_cast<double>(fresh) * static_cast<double>(nn)));
    std::vector<const double*> parts;
    for (int k = 1; k < blocks; ++k) {
        auto& o = block_spaces[static_cast<std::size_t>(k)].o;
        // An idle block is left out of parts, which saves zeroing and summing an n by n matrix of
        // zeros.
        if (schedule.tasks_of(k).empty()) {
            o.clear();
            continue;
        }
        o.assign(nn, 0.0);
        parts.push_back(o.data());
    }
    th::run_blocks(blocks, threads, [&](int block) {
        Block_space& space = block_spaces[static_cast<std::size_t>(block)];
        // The copy shares the pair list and density, which are only read; work space and operator
        // are replaced so that no two blocks write to the same memory.
        Cshell_build mine = b;
        mine.work = &space.work;
        if (block > 0)
            mine.O = kestro::View2<double>(space.o.data(), n, n);
        for (const int t : schedule.tasks_of(block)) {
            const Quartet_schedule::Task& task = schedule.task(t);
            for_each_task_quartet(task.II, task.KK, mine.int_cutoff,
                                  [&](int JJ, int LL, double dnmax) {
                                      // The pair list must hold each shell pair that the screen
                                      // lets through, since the result of find is dereferenced
                                      // directly.
                                      cshell(*mine.pairs->find(task.II, JJ),
                                             *mine.pairs->find(task.KK, LL), dnmax, mine);
                                  });
        }
    });
    // Runs after all blocks are done, when b.O already holds block 0. The fixed order keeps
    // rounding independent of which block finished first.
    th::sum_in_order(b.O.data(), parts, nn, threads);
}

void cshell_first_shell(int II, const Cshell_build& b) {
    for_each_screened_quartet(II, b.int_cutoff, [&](int JJ, int KK, int LL, double dnmax) {
        cshell(*b.pairs->find(II, JJ), *b.pairs->find(KK, LL), dnmax, b);
    });
}

void get_cshell_eri(int II) {
    // The shell count catches a changed basis, but a new geometry with the same count is noticed
    // only at II = 1, so a build has to start there.
    if (II == 1 || scf_pairs.nshell != bas::nshell)
        build_eri_pair_list(scf_pairs, -1.0);
    cshell_first_shell(II, record_build());
}

void get_cshell_eri_all() {
    build_eri_pair_list(scf_pairs, -1.0);
    cshell_all_shells(record_build(), scf_schedule, zarku_threads_module::job_threads());
}

void get_cshell_eri_energy() {
    using zarku_timer_module::Timer_phases;
    auto& q = zarku_calculated_module::zarku_qm_struct;
    zarku_timer_module::begin_phase(&Timer_phases::t_energy);
    // Halving the sum counts the one-electron part once and the two-electron part half. With sum D
    // H = -10 and sum D G = 6 it gives (-10 - 4) / 2 = -7, which is -10 + 6 / 2. The result
    // overwrites its own input, so it runs once per one-electron energy.
    q.electronic_energy =
        (q.electronic_energy +
         linear_algebra::sum2mat(q.dense.data(), q.o.data(), zarku_basis_module::nbasis)) /
        2.0;
    zarku_timer_module::end_phase(&Timer_phases::t_energy);
}

} // namespace zarku::zarku_cshell_eri_module

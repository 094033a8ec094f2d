/*
 * Estimates what each task will cost and deals the tasks out to a fixed number of blocks. plan
 * keeps the task list while the shell count stays the same, weighs the shell pairs, sums products
 * of those weights over the quartets that for_each_task_quartet delivers, and passes the sums to
 * longest_first. The result holds indices into the task list, which tasks_of and task read back,
 * so plan must run before either is used.
 */
#include "zarku/src/modules/quartet_schedule.h"

#include <algorithm>
#include <cstddef>
#include <numeric>

#include "zarku/src/modules/basis.h"
#include "zarku/src/modules/fock_quartets.h"
#include "zarku/src/modules/zarku_threads.h"

namespace zarku {

namespace {

namespace bas = zarku_basis_module;

} // namespace

void Quartet_schedule::plan(int blocks, int threads, const Eri_pair_list& pairs, double cutoff,
                            bool skip_one_atom) {
    const int ns = bas::jshell;
    const auto uns = static_cast<std::size_t>(ns);
    const int owners = std::max(blocks, 1);
    // The list depends on the shell count alone: 4 shells give 4 * 5 / 2 = 10 tasks.
    if (ns != nshell_ || tasks_.size() != uns * (uns + 1) / 2) {
        nshell_ = ns;
        tasks_.clear();
        for (int II = 1; II <= ns; ++II)
            for (int KK = II; KK <= ns; ++KK)
                tasks_.push_back({II, KK});
        cost_.assign(tasks_.size(), 0.0);
    }
    // Primitive pairs times functions of each shell pair.
    pair_cost_.assign(uns * uns, 0.0);
    // Only t >= s is filled, which matches the JJ >= II and LL >= KK lookups below. A pair that
    // find does not return keeps weight 0, so its quartets add nothing. Nine primitive pairs
    // between shells of 1 and 3 functions weigh 27.
    for (int s = 1; s <= ns; ++s)
        for (int t = s; t <= ns; ++t)
            if (const Eri_shell_pair* p = pairs.find(s, t))
                pair_cost_[static_cast<std::size_t>(s - 1) +
                           uns * static_cast<std::size_t>(t - 1)] =
                    static_cast<double>(p->count) * shell_block(s).count * shell_block(t).count;
    const auto& katom = bas::zarku_basis.katom;
    const auto ntask = static_cast<std::ptrdiff_t>(tasks_.size());
    // Each task's cost is formed by one thread in a fixed order, so it is the same on any count.
#pragma omp parallel for num_threads(std::max(threads, 1)) schedule(dynamic, 16)
    for (std::ptrdiff_t t = 0; t < ntask; ++t) {
        const Task& task = tasks_[static_cast<std::size_t>(t)];
        const int a = katom[static_cast<std::size_t>(task.II - 1)];
        const bool ik_one_atom = katom[static_cast<std::size_t>(task.KK - 1)] == a;
        // A task whose quartets all fail the screen still ends with a positive cost from the loop
        // term: with 4 shells, II = 1 and KK = 2 it is 4 * 3 = 12.
        double c = 0.0;
        for_each_task_quartet(task.II, task.KK, cutoff, [&](int JJ, int LL, double) {
            if (skip_one_atom && ik_one_atom && katom[static_cast<std::size_t>(JJ - 1)] == a &&
                katom[static_cast<std::size_t>(LL - 1)] == a)
                return;
            c += pair_cost_[static_cast<std::size_t>(task.II - 1) +
                            uns * static_cast<std::size_t>(JJ - 1)] *
                 pair_cost_[static_cast<std::size_t>(task.KK - 1) +
                            uns * static_cast<std::size_t>(LL - 1)];
        });
        // The screening loop itself.
        cost_[static_cast<std::size_t>(t)] =
            c + static_cast<double>((ns - task.II + 1) * (ns - task.KK + 1));
    }
    owned_ = zarku_threads_module::longest_first(cost_, owners);
}

} // namespace zarku

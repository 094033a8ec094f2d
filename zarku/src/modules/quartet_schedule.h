// The split of the shell-quartet work of an integral-direct build over threads. A task is one
// first shell II and third shell KK >= II, with every second shell JJ >= II and fourth LL >= KK;
// the tasks together visit each canonical quartet once. Each task's cost is estimated from the
// quartets that pass the build's screens (primitive quartets times function quartets); tasks go
// to a fixed number of blocks longest first, each to the least loaded block, and a block runs
// its tasks in task order. The split depends only on the geometry, the density bounds and the
// cutoff, never on the thread count.
#pragma once

#include <span>
#include <vector>

#include "zarku/src/subs/eri_quartet.h"

namespace zarku {

class Quartet_schedule {
public:
    struct Task {
        int II = 0;
        int KK = 0;
    };

    // Splits the tasks of the current basis over `blocks` for quartets that pass the Schwarz
    // and density screens at `cutoff` (and, with `skip_one_atom`, do not sit on one atom); the
    // estimate runs on `threads`.
    void plan(int blocks, int threads, const Eri_pair_list& pairs, double cutoff,
              bool skip_one_atom);

    int blocks() const { return static_cast<int>(owned_.size()); }
    std::span<const int> tasks_of(int block) const {
        return owned_[static_cast<std::size_t>(block)];
    }
    const Task& task(int t) const { return tasks_[static_cast<std::size_t>(t)]; }

private:
    int nshell_ = 0;
    std::vector<Task> tasks_;
    std::vector<double> cost_;
    std::vector<double> pair_cost_; // nshell x nshell
    std::vector<std::vector<int>> owned_;
};

} // namespace zarku

// The primitive loop of a shell quartet with several primitive quartets side by side, one per
// vector lane: the recurrence set-up, the Boys function, the vertical recurrence and the
// weighted sums into the part combinations' stores, by the rules of the one-quartet path
// (eri_quartet.cpp, boys.cpp, eri_vrr.cpp) and equal to it to rounding. Compiled once per vector
// target; the best target the processor has is chosen at run time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zarku/src/subs/eri_quartet.h"

namespace zarku {

// Highest summed momentum on either side the lane path takes (classes up to (gs|gs) in the
// recurrence); larger classes stay on the one-quartet path.
inline constexpr int lane_momentum = 4;

// The primitive quartets of one shell quartet and what their sums go into.
struct Eri_lane_job {
    const Eri_pair_list* list = nullptr;
    int code = 0; // 10 lb + lk of the recurrence, lb and lk at most lane_momentum
    int ne = 0;   // store extents: sumindex(lb), sumindex(lk)
    int nf = 0;
    int nslice = 1; // 1, or 4 with derivative weights
    int ncombo = 0;
    const Eri_combo* combos = nullptr;
    const int* bra = nullptr; // list entries of the primitive quartets' bra and ket pairs
    const int* ket = nullptr;
    int count = 0;
};

// Every combination's stores over its rows: the sum over the job's primitive quartets of their
// order-0 classes times the pair weights (and 2 alpha, 2 beta, 2 gamma with derivatives).
void contract_lanes(const Eri_lane_job& job, Eri_quartet_work& w);

// The vector targets compiled for the lane path that this processor has, best first, as
// Highway target bits (for tests that run each in turn), and the name of the one in use.
std::vector<std::int64_t> lane_targets();
std::string lane_target_name();

} // namespace zarku

// Test helper: how far a call moved the engine's default stream, found by replaying draws on a
// copy of the state taken before the call.
#pragma once

#include <functional>

#include "lib/random.h"

namespace kestro::testing {

inline bool same_position(const random::Rand_gen_state& a, const random::Rand_gen_state& b) {
    return a.table == b.table && a.borrow == b.borrow && a.lag_first == b.lag_first &&
           a.lag_second == b.lag_second;
}

// True when `call` left the default stream exactly `n` standard normal draws further on.
inline bool consumed_gauss(const std::function<void()>& call, long n) {
    random::Rand_gen_state replay = random::default_rand_gen;
    call();
    for (long k = 0; k < n; ++k)
        random::gauss_gen(replay, 0.0, 1.0);
    return same_position(replay, random::default_rand_gen);
}

} // namespace kestro::testing

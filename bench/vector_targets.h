// Benchmarks on one vector target at a time: the target of index k among those the processor
// supports, best first (kestro/core/simd.h), forced while the object lives and named in the
// benchmark's label.
#pragma once

#include <benchmark/benchmark.h>

#include <cstddef>
#include <string>
#include <vector>

#include "kestro/core/simd.h"

namespace kestro_bench {

class Forced_target {
public:
    // A k past the supported targets skips the benchmark (ok() is false).
    Forced_target(benchmark::State& state, long long k) {
        const std::vector<std::string> targets = kestro::simd::supported_targets();
        std::string message;
        if (k < 0 || static_cast<std::size_t>(k) >= targets.size() ||
            !kestro::simd::force_target(targets[static_cast<std::size_t>(k)], message)) {
            state.SkipWithError("no such vector target on this processor");
            return;
        }
        ok_ = true;
        state.SetLabel("target " + kestro::simd::target_name());
    }
    ~Forced_target() {
        std::string message;
        if (ok_)
            kestro::simd::force_target("", message);
    }
    Forced_target(const Forced_target&) = delete;
    Forced_target& operator=(const Forced_target&) = delete;
    bool ok() const { return ok_; }

private:
    bool ok_ = false;
};

} // namespace kestro_bench

// The adaptive QM/MM force combination of one step on 21 000 atoms (7 000 waters, the first 300
// atoms core, quantum and buffer): plain region choice with an equal-acceleration correction, and
// the hot-spot mix across the buffer residues.
#include <benchmark/benchmark.h>

#include <algorithm>

#include "kestro/qmmm/abfqmmm_module.h"

namespace {

namespace abf = kestro::abfqmmm_module;

// The old storage is released before the new allocation, so the same array can be filled again
// with another length; all n elements then hold value.
template <class T> void filled(kestro::Allocatable<T>& a, std::int64_t n, T value) {
    a.release();
    a.allocate(n);
    std::fill(a.begin(), a.end(), value);
}

void load(bool hot_spot) {
    auto& p = abf::abfqmmm_param;
    p = {};
    p.natom = 21000;
    p.nres = p.natom / 3;
    const std::int64_t n3 = 3 * std::int64_t{p.natom};
    filled(p.id, p.natom, 7);
    filled(p.mass, p.natom, 16.0);
    filled(p.residue_number, p.natom, 0);
    filled(p.residue_distance, p.nres, 0.0);
    for (std::int32_t a = 1; a <= p.natom; ++a) {
        // Atoms 1 to 100 get id 1, 101 to 200 get 3, 201 to 300 alternate between 5 (even) and 6
        // (odd), and the rest get 7: atom 250 gets 5, atom 251 gets 6.
        p.id(a) = a <= 100 ? 1 : a <= 200 ? 3 : a <= 300 ? (a % 2 == 0 ? 5 : 6) : 7;
        p.residue_number(a) = (a - 1) / 3 + 1;
    }
    // Atoms 201 to 300 lie in residues 67 to 100, at distances 0.67 to 1.00. That is between
    // hot_spot_r_in 0.5 and hot_spot_r_out 2.5, so the mix has real work in the buffer.
    for (std::int32_t r = 1; r <= p.nres; ++r)
        p.residue_distance(r) = 0.01 * r;
    filled(p.frc_ext, n3, 0.0);
    filled(p.frc_core, n3, 0.0);
    filled(p.frc_combined, n3, 0.0);
    // The periods 101 and 37 keep the two force sets different from each other, with values from
    // -0.05 to 0.05 and from -0.03 to 0.042.
    for (std::int64_t k = 1; k <= n3; ++k) {
        p.frc_ext(k) = 0.001 * static_cast<double>(k % 101) - 0.05;
        p.frc_core(k) = 0.002 * static_cast<double>(k % 37) - 0.03;
    }
    p.r_qm_out = 3.0;
    p.r_buffer_out = p.r_buffer_in = 2.0;
    p.mom_cons_type = 1;
    p.mom_cons_region = 1;
    p.hot_spot = hot_spot ? 1 : 0;
    p.hot_spot_r_in = 0.5;
    p.hot_spot_r_out = 2.5;
}

void combine_forces(benchmark::State& state) {
    load(state.range(0) != 0);
    const auto& p = abf::abfqmmm_param;
    for (auto _ : state) {
        abf::abfqmmm_combine_forces();
        benchmark::DoNotOptimize(p.frc_combined.data());
    }
    // A rate that is inverted gives elapsed time divided by atoms times iterations, not atoms per
    // second.
    state.counters["ns_per_atom"] =
        benchmark::Counter(static_cast<double>(p.natom) * state.iterations(),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    abf::abfqmmm_param = {};
}
BENCHMARK(combine_forces)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace

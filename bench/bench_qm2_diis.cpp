// DIIS of the semi-empirical SCF for n orbitals and six stored cycles: filing one cycle (the
// commutator F P - P F) and one extrapolation over the full ring.
#include <benchmark/benchmark.h>

#include <vector>

#include "kestro/qmmm/qm2_struct.h"
#include "kestro/qmmm/qmmm_nml.h"
#include "xjq/qm2_diagonalizer_setup.h"
#include "xjq/qm2_diis.h"
#include "xjq/qm2_iterator.h"

namespace {

namespace it = kestro::qm2_iterator_mod;

constexpr int slots = 6;

// Stores for n orbitals, filled by cycles 1..slots of slowly changing Fock matrices.
std::vector<double> fill_ring(int n) {
    auto& q = kestro::qmmm_module::qm2_struct;
    kestro::qmmm_module::qmmm_nml.ndiis_matrices = slots;
    const int packed = n * (n + 1) / 2;
    q.norbs = n;
    q.packed_size = packed;
    for (auto* a : {&q.diis_fock_store, &q.diis_error_store, &q.diis_matrix})
        a->release();
    q.diis_fock_store.allocate(std::int64_t{packed} * slots);
    q.diis_error_store.allocate(std::int64_t{n} * n * slots);
    q.diis_matrix.allocate((slots + 1) * (slots + 1));
    std::vector<double> f(static_cast<std::size_t>(packed)), p(f.size());
    kestro::qm2_diagonalizer_module::qm2_time_diag_routines_random(packed, p);
    for (auto& x : p)
        x *= 1e-7; // keeps the commutator under the extrapolation gate
    for (int cycle = 1; cycle <= slots; ++cycle) {
        kestro::qm2_diagonalizer_module::qm2_time_diag_routines_random(packed, f);
        for (std::size_t k = 0; k < f.size(); ++k)
            f[k] *= 1.0 + 1e-3 * cycle;
        it::scf_iterator_value(cycle);
        kestro::pack_diis(packed, f, p);
    }
    return p;
}

void BM_pack_diis(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const std::vector<double> p = fill_ring(n);
    std::vector<double> f(p.size());
    kestro::qm2_diagonalizer_module::qm2_time_diag_routines_random(
        static_cast<std::int32_t>(f.size()), f);
    for (auto _ : state) {
        kestro::pack_diis(static_cast<std::int32_t>(f.size()), f, p);
        benchmark::ClobberMemory();
    }
}

void BM_diis_extrap(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const std::vector<double> p = fill_ring(n);
    std::vector<double> f(p.size());
    char mark = ' ';
    for (auto _ : state) {
        it::remaining_diis_tokens(1);
        kestro::diis_extrap(static_cast<std::int32_t>(f.size()), f, mark);
        benchmark::DoNotOptimize(f.data());
    }
    if (mark != 'D')
        state.SkipWithError("no extrapolation");
}

} // namespace

BENCHMARK(BM_pack_diis)->Arg(50)->Arg(200)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_diis_extrap)->Arg(50)->Arg(200)->Unit(benchmark::kMicrosecond);

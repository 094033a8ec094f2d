// The density and energy steps of one NDDO SCF cycle at villin's size (1449 orbitals, 799
// occupied): the density from the orbitals, its extrapolation and limiting, and the electronic
// energy; on 1 and 3 threads (BLAS and ours).
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "lib/threads.h"
#include "xjq/qm2_scf.h"

// Times three steps of an SCF cycle on random matrices: density from orbitals, extrapolation of
// the density, and electronic energy. Each benchmark first creates a Team, which sets the thread
// count of the library and of OpenBLAS for as long as it lives. Inputs come from fixed seeds, so
// runs with one and three threads start from the same numbers.
extern "C" void openblas_set_num_threads(int n);

namespace {

using namespace kestro;

constexpr int norbs = 1449, nocc = 799;
// One triangle with its diagonal: 1449 * 1450 / 2 = 1050525 values.
constexpr std::size_t packed = std::size_t{norbs} * (norbs + 1) / 2;

std::vector<double> random_values(std::size_t n, double lo, double hi, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(lo, hi);
    std::vector<double> v(n);
    for (double& x : v)
        x = u(gen);
    return v;
}

struct Team {
    // Read before the constructor body runs, so it holds the count in force before this Team; the
    // destructor gives that same number to both libraries.
    int before = threads::count();
    explicit Team(int n) {
        threads::set_count(n);
        openblas_set_num_threads(n);
    }
    ~Team() {
        threads::set_count(before);
        openblas_set_num_threads(before);
    }
};

void BM_density_from_orbitals(benchmark::State& state) {
    const Team team(static_cast<int>(state.range(0)));
    const std::vector<double> c =
        random_values(std::size_t{norbs} * norbs, -0.05, 0.05, 1);
    std::vector<double> p(packed);
    for (auto _ : state) {
        qm2_densit(c, norbs, nocc, p, static_cast<std::int32_t>(packed));
        benchmark::DoNotOptimize(p.data());
    }
}
BENCHMARK(BM_density_from_orbitals)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond);

// A cycle that extrapolates (cycle 4: (4 - 1) % 3 == 0) and one that does not.
void BM_density_extrapolation(benchmark::State& state) {
    const Team team(static_cast<int>(state.range(1)));
    const std::vector<double> start = random_values(packed, 0.0, 0.5, 2);
    std::vector<double> pold = random_values(packed, 0.0, 0.5, 3), pdiag(norbs, 0.4);
    std::vector<double> p = start;
    double dp = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Restores p with the clock paused, so every call starts from the same density; pold and
        // pdiag are not reset between calls.
        p = start;
        state.ResumeTiming();
        qm2_cnvg(p, pold, pdiag, norbs, static_cast<std::int32_t>(state.range(0)), dp);
        benchmark::DoNotOptimize(p.data());
    }
}
// Each pair is the cycle number, then the thread count; cycle 5 does not extrapolate, as (5 - 1) %
// 3 is 1.
BENCHMARK(BM_density_extrapolation)
    ->Args({4, 1})
    ->Args({4, 3})
    ->Args({5, 1})
    ->Args({5, 3})
    ->Unit(benchmark::kMillisecond);

void BM_electronic_energy(benchmark::State& state) {
    const Team team(static_cast<int>(state.range(0)));
    const std::vector<double> p = random_values(packed, -0.5, 0.5, 4);
    const std::vector<double> h = random_values(packed, -1.0, 1.0, 5);
    const std::vector<double> f = random_values(packed, -1.0, 1.0, 6);
    for (auto _ : state)
        benchmark::DoNotOptimize(qm2_helect(norbs - 1, p, h, f));
}
BENCHMARK(BM_electronic_energy)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond);

} // namespace

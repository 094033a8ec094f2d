// Generalized Born on the 582-atom villin headpiece in gas phase, no cut-off: the effective
// radii alone, and radii plus energy and forces, for OBC (igb 5) and GBn (igb 8); the OBC pass on
// each vector target.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/vector_targets.h"
#include "kestro/terms/gb_kernels.h"
#include "kestro/terms/tests/test_gb_system.h"

namespace {

namespace gb = kestro::genborn;

struct Fixture {
    gb_test::System sys{"villin_gas"};
    gb::Gb_options opt;
    gb::Gb_scratch scratch;
    std::vector<double> reff, onereff, frc;
    explicit Fixture(int igb) {
        opt = sys.options(igb);
        opt.debye_kappa = 0.73 * std::sqrt(0.10806 * 0.1);
        scratch.resize(sys.natom);
        reff.resize(sys.natom);
        onereff.resize(sys.natom);
        frc.resize(3 * sys.natom);
    }
};

void radii(benchmark::State& state) {
    Fixture f(static_cast<int>(state.range(0)));
    const auto s = f.sys.view();
    for (auto _ : state) {
        gb::egb_calc_radii(f.opt, s, f.reff.data(), f.onereff.data(), f.scratch);
        benchmark::DoNotOptimize(f.reff.data());
    }
}

void energy_and_forces(benchmark::State& state) {
    Fixture f(static_cast<int>(state.range(0)));
    const auto s = f.sys.view();
    gb::Gb_energies e;
    for (auto _ : state) {
        gb::egb_calc_radii(f.opt, s, f.reff.data(), f.onereff.data(), f.scratch);
        gb::egb(f.opt, s, f.reff.data(), f.onereff.data(), f.frc.data(), e, f.scratch);
        benchmark::DoNotOptimize(f.frc.data());
        benchmark::DoNotOptimize(e);
    }
}

// energy_and_forces for igb range(0) on the vector target of index range(1).
void energy_and_forces_target(benchmark::State& state) {
    const kestro_bench::Forced_target target(state, state.range(1));
    if (target.ok())
        energy_and_forces(state);
}

} // namespace

BENCHMARK(radii)->Arg(5)->Arg(8)->Unit(benchmark::kMicrosecond);
BENCHMARK(energy_and_forces)->Arg(5)->Arg(8)->Unit(benchmark::kMicrosecond);
BENCHMARK(energy_and_forces_target)
    ->ArgsProduct({{5}, {0, 1, 2, 3}})
    ->Unit(benchmark::kMicrosecond);

// Generalized Born on the 582-atom villin headpiece in gas phase, no cut-off: the effective
// radii alone, the energy rows alone (vacuum, OBC, OBC with salt, and with salt and a QM/MM
// region), the energy rows with the radius chain, and radii plus energy and forces, for OBC
// (igb 5) and GBn (igb 7, 8), each on every vector target; the OBC pass also with a QM/MM region
// (the first residues QM, one link-bond MM atom), with and without salt.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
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
    std::vector<std::int8_t> qmmm_class;
    explicit Fixture(int igb) {
        opt = sys.options(igb);
        opt.debye_kappa = 0.73 * std::sqrt(0.10806 * 0.1);
        scratch.resize(sys.natom);
        reff.resize(sys.natom);
        onereff.resize(sys.natom);
        frc.resize(3 * sys.natom);
    }
    // Atoms 1..40 QM, atom 41 the MM atom of a link bond, the rest MM.
    gb::Gb_system qmmm_view() {
        qmmm_class.assign(static_cast<std::size_t>(sys.natom), 0);
        for (int i = 0; i < 40; ++i)
            qmmm_class[static_cast<std::size_t>(i)] = 1;
        qmmm_class[40] = 2;
        gb::Gb_system s = sys.view();
        s.qmmm_class = qmmm_class.data();
        return s;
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

// radii for igb range(0) on the vector target of index range(1).
void radii_target(benchmark::State& state) {
    const kestro_bench::Forced_target target(state, state.range(1));
    if (target.ok())
        radii(state);
}

void run_energy(benchmark::State& state, Fixture& f, const gb::Gb_system& s) {
    gb::Gb_energies e;
    for (auto _ : state) {
        gb::egb_calc_radii(f.opt, s, f.reff.data(), f.onereff.data(), f.scratch);
        gb::egb(f.opt, s, f.reff.data(), f.onereff.data(), f.frc.data(), e, f.scratch);
        benchmark::DoNotOptimize(f.frc.data());
        benchmark::DoNotOptimize(e);
    }
}

void energy_and_forces(benchmark::State& state) {
    Fixture f(static_cast<int>(state.range(0)));
    run_energy(state, f, f.sys.view());
}

// energy_and_forces for igb range(0) on the vector target of index range(1).
void energy_and_forces_target(benchmark::State& state) {
    const kestro_bench::Forced_target target(state, state.range(1));
    if (target.ok())
        energy_and_forces(state);
}

// The energy rows and the radius chain for igb range(0) on the vector target of index range(1),
// the radii computed once before.
void energy_rows_and_chain_target(benchmark::State& state) {
    const kestro_bench::Forced_target target(state, state.range(1));
    if (!target.ok())
        return;
    Fixture f(static_cast<int>(state.range(0)));
    const auto s = f.sys.view();
    gb::egb_calc_radii(f.opt, s, f.reff.data(), f.onereff.data(), f.scratch);
    gb::Gb_energies e;
    for (auto _ : state) {
        gb::egb(f.opt, s, f.reff.data(), f.onereff.data(), f.frc.data(), e, f.scratch);
        benchmark::DoNotOptimize(f.frc.data());
        benchmark::DoNotOptimize(e);
    }
}

// The energy rows alone on the vector target of index range(1): range(0) 0 vacuum (igb 6), 1 OBC
// without salt, 2 OBC with salt, 3 OBC with salt and the QM/MM region. The GB rows run as an
// inner step of the multiple-time-step scheme, whose call ends after the rows (no self terms, no
// radius chain), with the inner cut-off as large as the outer one.
void energy_rows_target(benchmark::State& state) {
    const kestro_bench::Forced_target target(state, state.range(1));
    if (!target.ok())
        return;
    const int variant = static_cast<int>(state.range(0));
    Fixture f(variant == 0 ? 6 : 5);
    if (variant == 1)
        f.opt.debye_kappa = 0.0;
    const auto s = variant == 3 ? f.qmmm_view() : f.sys.view();
    if (variant != 0) {
        gb::egb_calc_radii(f.opt, s, f.reff.data(), f.onereff.data(), f.scratch);
        f.opt.nrespa = 2;
        f.opt.respa_step = 1;
        f.opt.cut_inner = f.opt.cut;
    }
    gb::Gb_energies e;
    for (auto _ : state) {
        gb::egb(f.opt, s, f.reff.data(), f.onereff.data(), f.frc.data(), e, f.scratch);
        benchmark::DoNotOptimize(f.frc.data());
        benchmark::DoNotOptimize(e);
    }
}

// The OBC pass on the vector target of index range(2): with salt if range(0) is 1, with the
// QM/MM region if range(1) is 1.
void obc_by_target(benchmark::State& state) {
    const kestro_bench::Forced_target target(state, state.range(2));
    if (!target.ok())
        return;
    Fixture f(5);
    if (state.range(0) == 0)
        f.opt.debye_kappa = 0.0;
    run_energy(state, f, state.range(1) != 0 ? f.qmmm_view() : f.sys.view());
}

} // namespace

BENCHMARK(radii)->Arg(5)->Arg(8)->Unit(benchmark::kMicrosecond);
BENCHMARK(radii_target)->ArgsProduct({{5, 7, 8}, {0, 1, 2, 3}})->Unit(benchmark::kMicrosecond);
BENCHMARK(energy_and_forces)->Arg(5)->Arg(8)->Unit(benchmark::kMicrosecond);
BENCHMARK(energy_and_forces_target)
    ->ArgsProduct({{5, 7, 8}, {0, 1, 2, 3}})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(energy_rows_target)
    ->ArgsProduct({{0, 1, 2, 3}, {0, 1, 2, 3}})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(energy_rows_and_chain_target)
    ->ArgsProduct({{5, 7, 8}, {0, 1, 2, 3}})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(obc_by_target)
    ->ArgsProduct({{0, 1}, {0, 1}, {0, 1, 2, 3}})
    ->Unit(benchmark::kMicrosecond);

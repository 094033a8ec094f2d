// Generalized Born over LES copies on the solvated dipeptide with its side chain in 3 copies
// (2226 atoms), in gas phase without cut-off: the per-copy radii alone, and radii plus energy
// and forces, for igb 1, 5 and 7 (rdt 0: every plain pair on all 3 slots).
#include <benchmark/benchmark.h>

#include <vector>

#include "kestro/terms/tests/test_gb_system.h"
#include "kestro_les/gb_les.h"

namespace {

namespace les = kestro::genbornles;

struct Fixture {
    gb_test::System sys{"les/ala2_water_les3"};
    std::vector<int> cnum = gb_test::ints(
        std::string(KESTRO_TEST_DATA) + "/les/ala2_water_les3/system.top", "LES_CNUM");
    kestro::genborn::Gb_options opt;
    les::Les_gb_input in;
    les::Les_gb_arrays a;
    std::vector<double> frc;
    explicit Fixture(int igb) {
        opt = sys.options(igb);
        const auto abg = gb_test::model_abg(igb);
        in.ncopy = 3;
        in.cnum = cnum.data();
        in.gbalpha = abg[0];
        in.gbbeta = abg[1];
        in.gbgamma = abg[2];
        a.resize(sys.natom, 3);
        frc.resize(3 * sys.natom);
    }
};

void radii(benchmark::State& state) {
    Fixture f(static_cast<int>(state.range(0)));
    const auto s = f.sys.view();
    for (auto _ : state) {
        les::les_calc_radii(f.opt, s, f.in, f.a);
        benchmark::DoNotOptimize(f.a.reff.data());
    }
}

void energy_and_forces(benchmark::State& state) {
    Fixture f(static_cast<int>(state.range(0)));
    const auto s = f.sys.view();
    kestro::genborn::Gb_energies e;
    for (auto _ : state) {
        les::les_calc_radii(f.opt, s, f.in, f.a);
        les::les_egb(f.opt, s, f.in, f.a, f.frc.data(), e);
        benchmark::DoNotOptimize(f.frc.data());
        benchmark::DoNotOptimize(e);
    }
}

} // namespace

BENCHMARK(radii)->Arg(1)->Arg(5)->Arg(7)->Unit(benchmark::kMillisecond);
BENCHMARK(energy_and_forces)->Arg(1)->Arg(5)->Arg(7)->Unit(benchmark::kMillisecond);

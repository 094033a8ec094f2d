// The dispersion correction of a 200-atom molecule (waters on a lattice, then two more atoms):
// the energy alone and the energy with its analytic gradient, for zero and Becke-Johnson
// damping, without and with the three-body term.
#include <benchmark/benchmark.h>

#include <vector>

#include "zarku/src/dftd3/dftd3_api.h"

namespace {

namespace d3 = zarku::dftd3_api;

// Times dftd3_dispersion on a fixed geometry, with the molecule and the calculator made before the
// timed loop so that their set-up is not counted. The first benchmark argument is the version
// given to dftd3_set_functional (3 for zero damping, 4 for Becke-Johnson), the second switches the
// three-body term on. Both benchmarks use the same geometry and argument sets, so the difference
// between matching rows is the cost of the gradient.
struct Molecule {
    std::vector<double> xyz;
    std::vector<int> z;
};

Molecule two_hundred_atoms() {
    const double water[3][3] = {{0.0, 0.0, 0.0}, {1.4305, 0.0, 1.1093}, {-1.4305, 0.0, 1.1093}};
    Molecule m;
    // The grid has 4 * 4 * 5 = 80 sites, room for 240 atoms, and the size test in all four loops
    // ends it at 200: 66 whole waters make 198, and the 67th gives its oxygen and one hydrogen.
    for (int a = 0; a < 4 && m.z.size() < 200; ++a)
        for (int b = 0; b < 4 && m.z.size() < 200; ++b)
            for (int c = 0; c < 5 && m.z.size() < 200; ++c)
                for (int k = 0; k < 3 && m.z.size() < 200; ++k) {
                    m.xyz.insert(m.xyz.end(), {water[k][0] + 5.3 * a, water[k][1] + 5.3 * b,
                                               water[k][2] + 5.3 * c});
                    m.z.push_back(k == 0 ? 8 : 1);
                }
    while (m.z.size() < 200) {
        m.xyz.insert(m.xyz.end(), {-4.0, -4.0, -4.0 - 2.0 * static_cast<double>(m.z.size() % 2)});
        m.z.push_back(6);
    }
    return m;
}

d3::Dftd3_calc calculator(int version, bool three_body) {
    // The options travel in this input, so they must be set before dftd3_init receives it.
    d3::Dftd3_input in;
    in.three_body = three_body;
    d3::Dftd3_calc calc;
    d3::dftd3_init(calc, in);
    int ierr = 0;
    d3::dftd3_set_functional(calc, "b3-lyp", version, false, ierr);
    return calc;
}

void BM_dftd3_energy(benchmark::State& state) {
    const Molecule m = two_hundred_atoms();
    const d3::Dftd3_calc calc = calculator(static_cast<int>(state.range(0)), state.range(1) != 0);
    for (auto _ : state) {
        double e = 0;
        // The empty last argument stands where the other benchmark passes its gradient array.
        d3::dftd3_dispersion(calc, m.xyz, m.z, e, {});
        benchmark::DoNotOptimize(e);
    }
}
BENCHMARK(BM_dftd3_energy)->Args({3, 0})->Args({4, 0})->Args({4, 1})->Unit(benchmark::kMicrosecond);

void BM_dftd3_energy_gradient(benchmark::State& state) {
    const Molecule m = two_hundred_atoms();
    const d3::Dftd3_calc calc = calculator(static_cast<int>(state.range(0)), state.range(1) != 0);
    std::vector<double> g(m.xyz.size());
    for (auto _ : state) {
        double e = 0;
        d3::dftd3_dispersion(calc, m.xyz, m.z, e, g);
        benchmark::DoNotOptimize(g.data());
    }
}
BENCHMARK(BM_dftd3_energy_gradient)
    ->Args({3, 0})
    ->Args({4, 0})
    ->Args({4, 1})
    ->Unit(benchmark::kMicrosecond);

} // namespace

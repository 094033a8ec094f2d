// One periodic dispersion evaluation of a 100-atom cell (33 waters and a neon atom in a cube of
// 19 bohr): the energy alone and the energy with gradient and stress, zero and Becke-Johnson
// damping at the default cut-offs, and Becke-Johnson with the three-body term at a 15-bohr
// coordination cut-off.
#include <benchmark/benchmark.h>

#include <array>
#include <vector>

#include "zarku/src/dftd3/dftd3_api.h"

namespace {

namespace d3 = zarku::dftd3_api;

// Times dftd3_pbc_dispersion on one fixed cubic cell. The cell and the calculator are built before
// the loop, and the timed call reads both as constants, so iterations repeat the same work. The
// arguments are the version (3 zero damping, 4 Becke-Johnson) and a three-body switch, which here
// also shortens the coordination cut-off.
struct Cell {
    std::vector<double> xyz;
    std::vector<int> z;
    std::array<double, 9> cell{};
};

Cell hundred_atoms() {
    const double water[3][3] = {{0.0, 0.0, 0.0}, {1.4305, 0.0, 1.1093}, {-1.4305, 0.0, 1.1093}};
    Cell c;
    const double edge = 19.0, step = edge / 3.0;
    c.cell = {edge, 0, 0, 0, edge, 0, 0, 0, edge};
    // The grid has 36 sites for 33 waters. The size is tested before a whole molecule is added, so
    // no water is split: the last one is a = 2, b = 2, k = 0, which brings the count to 99. The
    // three sites above it stay empty, and the last atom goes into that corner of the cell.
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b)
            for (int k = 0; k < 4 && c.z.size() < 99; ++k)
                for (int atom = 0; atom < 3; ++atom) {
                    c.xyz.insert(c.xyz.end(),
                                 {water[atom][0] + step * a + 0.3 * k, water[atom][1] + step * b,
                                  water[atom][2] + 4.75 * k});
                    c.z.push_back(atom == 0 ? 8 : 1);
                }
    c.xyz.insert(c.xyz.end(), {17.5, 17.5, 17.0});
    c.z.push_back(10);
    return c;
}

d3::Dftd3_calc calculator(int version, bool three_body) {
    d3::Dftd3_input in;
    in.three_body = three_body;
    // At 15 bohr, below the 19-bohr edge, the partners of an atom lie in its own cell or the
    // directly adjoining ones.
    if (three_body)
        in.cn_cutoff = 15.0;
    d3::Dftd3_calc calc;
    d3::dftd3_init(calc, in);
    int ierr = 0;
    d3::dftd3_set_functional(calc, "b3-lyp", version, false, ierr);
    return calc;
}

void BM_dftd3_pbc_energy(benchmark::State& state) {
    const Cell c = hundred_atoms();
    const d3::Dftd3_calc calc = calculator(static_cast<int>(state.range(0)), state.range(1) != 0);
    for (auto _ : state) {
        double e = 0;
        d3::dftd3_pbc_dispersion(calc, c.xyz, c.z, c.cell, e);
        benchmark::DoNotOptimize(e);
    }
}
BENCHMARK(BM_dftd3_pbc_energy)
    ->Args({3, 0})
    ->Args({4, 0})
    ->Args({4, 1})
    ->Unit(benchmark::kMillisecond);

void BM_dftd3_pbc_energy_gradient_stress(benchmark::State& state) {
    const Cell c = hundred_atoms();
    const d3::Dftd3_calc calc = calculator(static_cast<int>(state.range(0)), state.range(1) != 0);
    // Holds 300 components; allocated once so that the loop does not time the allocation.
    std::vector<double> g(c.xyz.size());
    std::array<double, 9> stress{};
    for (auto _ : state) {
        double e = 0;
        d3::dftd3_pbc_dispersion(calc, c.xyz, c.z, c.cell, e, g, stress);
        benchmark::DoNotOptimize(g.data());
        benchmark::DoNotOptimize(stress.data());
    }
}
BENCHMARK(BM_dftd3_pbc_energy_gradient_stress)
    ->Args({3, 0})
    ->Args({4, 0})
    ->Args({4, 1})
    ->Unit(benchmark::kMillisecond);

} // namespace

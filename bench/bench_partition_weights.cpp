// Partition weights of grid points: the screened weight the grid build takes for every point
// and the analytic derivative the DFT gradient takes for every point whose weight moves, over a
// water cluster of range(0) molecules (3 range(0) atoms) with points around every atom.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "zarku/src/modules/molecule.h"
#include "zarku/src/modules/tests/molecule_setup.h"
#include "zarku/src/subs/partition_weights.h"

namespace {

namespace mol = zarku::zarku_molspec_module;

struct Grid_point {
    double x, y, z;
    int parent;
};

// Waters on a cubic lattice of 5.5 bohr, and 64 points per atom within 4 bohr of it.
std::vector<Grid_point> water_cluster(int molecules) {
    const int side = static_cast<int>(std::ceil(std::cbrt(molecules)));
    std::vector<int> elements;
    std::vector<double> xyz;
    for (int m = 0; m < molecules; ++m) {
        const double c[3] = {5.5 * (m % side), 5.5 * ((m / side) % side), 5.5 * (m / side / side)};
        const double atoms[3][3] = {{0, 0, 0.2214}, {0, 1.4309, -0.8856}, {0, -1.4309, -0.8856}};
        for (int a = 0; a < 3; ++a) {
            elements.push_back(a == 0 ? 8 : 1);
            for (int k = 0; k < 3; ++k)
                xyz.push_back(c[k] + atoms[a][k]);
        }
    }
    zarku::testing::set_test_molecule(elements, xyz);

    std::mt19937 gen(7);
    std::normal_distribution<double> normal;
    std::uniform_real_distribution<double> radius(0.0, 4.0);
    std::vector<Grid_point> pts;
    for (int a = 1; a <= mol::natom; ++a)
        for (int k = 0; k < 64; ++k) {
            double d[3] = {normal(gen), normal(gen), normal(gen)};
            const double s = radius(gen) / std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
            const double* c = &xyz[3 * (a - 1)];
            pts.push_back({c[0] + s * d[0], c[1] + s * d[1], c[2] + s * d[2], a});
        }
    return pts;
}

void BM_ssw(benchmark::State& state) {
    const auto pts = water_cluster(static_cast<int>(state.range(0)));
    for (auto _ : state)
        for (const Grid_point& p : pts)
            benchmark::DoNotOptimize(zarku::ssw(p.x, p.y, p.z, p.parent));
    state.SetItemsProcessed(state.iterations() * static_cast<long>(pts.size()));
}
BENCHMARK(BM_ssw)->Arg(1)->Arg(8)->Arg(27);

void BM_getsswanader(benchmark::State& state) {
    const auto pts = water_cluster(static_cast<int>(state.range(0)));
    std::vector<double> dw(3 * static_cast<std::size_t>(mol::natom));
    for (auto _ : state)
        for (const Grid_point& p : pts) {
            zarku::getsswanader(p.x, p.y, p.z, p.parent, mol::natom, mol::xyz, dw);
            benchmark::DoNotOptimize(dw.data());
        }
    state.SetItemsProcessed(state.iterations() * static_cast<long>(pts.size()));
}
BENCHMARK(BM_getsswanader)->Arg(1)->Arg(8);

} // namespace

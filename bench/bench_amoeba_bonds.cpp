// The AMOEBA distance-term kernel's three passes (arguments, the polynomial table over the whole
// list, energy, forces and virial) over the bonds and Urey-Bradley pairs of a box of waters.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "kestro/amoeba/am_val_math.h"
#include "kestro/amoeba/amoeba_bonds.h"

namespace {

using namespace kestro;

// The list holds triples of two atom numbers, counted from 1, and a type. Type 1 is the O-H bond
// and type 2 the H-H pair; k and r0 hold one entry per type in that order.
struct Water_box {
    std::vector<double> crd;
    std::vector<std::int32_t> list; // bonds O-H1, O-H2 and the pair H1-H2 of every molecule
    std::vector<double> k{556.85, -7.6}, r0{0.9572, 1.5537};
};

Water_box waters(int molecules) {
    Water_box w;
    std::mt19937 gen(3);
    std::uniform_real_distribution<double> jitter(-0.05, 0.05), place(0.0, 60.0);
    for (int m = 0; m < molecules; ++m) {
        const double o[3] = {place(gen), place(gen), place(gen)};
        const double h[2][3] = {{0.9572, 0, 0}, {-0.24, 0.927, 0}};
        w.crd.insert(w.crd.end(), o, o + 3);
        // The jitter moves the hydrogens off their ideal places, so the distances differ from r0
        // and the polynomial is evaluated away from zero.
        for (const auto& d : h)
            for (int c = 0; c < 3; ++c)
                w.crd.push_back(o[c] + d[c] + jitter(gen));
        // Atom numbers start at 1 and run O, H1, H2. Molecule m = 1 has a = 4 and adds the triples
        // (4, 5, 1), (4, 6, 1) and (5, 6, 2).
        const std::int32_t a = 3 * m + 1;
        w.list.insert(w.list.end(), {a, a + 1, 1, a, a + 2, 1, a + 1, a + 2, 2});
    }
    return w;
}

void BM_distance_term(benchmark::State& state) {
    const Water_box w = waters(static_cast<int>(state.range(0)));
    const std::size_t n = w.list.size() / 3;
    std::vector<double> arg(n), fn(n), dfn(n), darg(3 * n), frc(w.crd.size());
    // Coefficients by rising power, starting with the constant: the square has weight 1, the cube
    // -2.55 and the fourth power 3.793125. An argument of 0.1 gives 0.01 - 0.00255 + 0.00038,
    // about 0.0078.
    const std::vector<double> table = {0.0, 0.0, 1.0, -2.55, 3.793125};
    for (auto _ : state) {
        // Energy and virial start from zero in every iteration, while frc is not cleared between
        // iterations. The three calls must keep their order, as each works on arrays the one
        // before has filled.
        double energy = 0;
        std::array<double, 9> virial{};
        am_distance_get_args(w.list, w.crd.data(), w.r0, arg, darg);
        am_val_ftab_eval_f_df(table, arg, fn, dfn);
        am_distance_get_ene_frc(w.list, w.k, fn, dfn, darg, w.crd.data(), frc.data(), energy,
                                virial);
        benchmark::DoNotOptimize(energy);
        benchmark::DoNotOptimize(frc.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(n));
}
BENCHMARK(BM_distance_term)->Arg(1000)->Arg(10000);

void BM_polynomial_table(benchmark::State& state) {
    const std::size_t n = static_cast<std::size_t>(state.range(1));
    std::vector<double> x(n), f(n), df(n);
    for (std::size_t i = 0; i < n; ++i)
        x[i] = 0.001 * static_cast<double>(i % 200) - 0.1;
    // A polynomial of degree d needs d + 1 coefficients, so the argument 4 makes a table of five.
    std::vector<double> table(static_cast<std::size_t>(state.range(0)) + 1, 0.5);
    for (auto _ : state) {
        am_val_ftab_eval_f_df(table, x, f, df);
        benchmark::DoNotOptimize(f.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(n));
}
BENCHMARK(BM_polynomial_table)->Args({4, 30000})->Args({6, 30000});

} // namespace

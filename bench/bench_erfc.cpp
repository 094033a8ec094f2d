// The erfc kernel against the C library over the arguments of the direct sum (beta r up to
// about 4), the tail branch, and the spline table lookup that replaces both in the pair loop.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "kestro/ewald/eed_table.h"
#include "kestro/ewald/erfc.h"

namespace {

// Compares ways to get erfc, or a function value with its slope, on the same kind of input. Each
// benchmark draws 4096 uniform arguments from a fixed seed before timing, so equal ranges give
// identical values, and sums the results so that the evaluations cannot be dropped. Items are
// counted per argument, which makes the rates comparable between kernels. The last benchmark times
// the filling of the table instead of its lookup.
std::vector<double> arguments(double lo, double hi) {
    std::mt19937_64 gen(2024);
    std::uniform_real_distribution<double> dist(lo, hi);
    std::vector<double> x(4096);
    for (double& v : x)
        v = dist(gen);
    return x;
}

void BM_fasterfc(benchmark::State& state) {
    const std::vector<double> x = arguments(0.0, static_cast<double>(state.range(0)));
    for (auto _ : state) {
        double s = 0.0;
        for (const double v : x)
            s += kestro::ewald::fasterfc(v);
        benchmark::DoNotOptimize(s);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<long>(x.size()));
}
// The integer argument is the upper end of the range; 10 brings in many values from the tail.
BENCHMARK(BM_fasterfc)->Arg(4)->Arg(10);

void BM_std_erfc(benchmark::State& state) {
    const std::vector<double> x = arguments(0.0, static_cast<double>(state.range(0)));
    for (auto _ : state) {
        double s = 0.0;
        for (const double v : x)
            s += std::erfc(v);
        benchmark::DoNotOptimize(s);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<long>(x.size()));
}
BENCHMARK(BM_std_erfc)->Arg(4)->Arg(10);

void BM_get_ee_func(benchmark::State& state) {
    const std::vector<double> x = arguments(0.0, 4.0);
    for (auto _ : state) {
        double s = 0.0, d = 0.0;
        for (const double v : x) {
            double f, df;
            kestro::ewald::get_ee_func(v, f, df, 1);
            s += f;
            d += df;
        }
        benchmark::DoNotOptimize(s);
        benchmark::DoNotOptimize(d);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<long>(x.size()));
}
BENCHMARK(BM_get_ee_func);

// Value and slope from the cubic table at the default density.
void BM_cubic_table_lookup(benchmark::State& state) {
    const double density = 5000.0;
    // 22500 entries reach up to 4.5, so the largest index for arguments below 4, 19999, stays
    // inside the table.
    const int m = static_cast<int>(density * 4.5);
    std::vector<double> table(4 * m), scratch(m), linear;
    kestro::ewald::fill_eed_table(density, m, table, scratch, linear, 1, 1);
    const std::vector<double> x = arguments(0.0, 4.0);
    for (auto _ : state) {
        double s = 0.0, d = 0.0;
        for (const double v : x) {
            // Truncation gives the entry at or below v because v is not negative. For v = 1.23456,
            // v * 5000 = 6172.8, so k = 6172 and dx = 0.00016.
            const int k = static_cast<int>(v * density);
            const double dx = v - k / density;
            // Four consecutive numbers per entry: the value and the first three derivatives at k /
            // density.
            const double* c = table.data() + 4 * k;
            // Taylor series in nested form, c0 + c1 dx + c2 dx^2 / 2 + c3 dx^3 / 6; the next line
            // is its derivative, so value and slope agree.
            s += c[0] + dx * (c[1] + dx * (0.5 * c[2] + dx * c[3] / 6.0));
            d += c[1] + dx * (c[2] + dx * 0.5 * c[3]);
        }
        benchmark::DoNotOptimize(s);
        benchmark::DoNotOptimize(d);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<long>(x.size()));
}
BENCHMARK(BM_cubic_table_lookup);

// Building the table of an 8 A cut-off at beta 0.35 (the first-call start-up does it).
void BM_fill_eed_table(benchmark::State& state) {
    const double density = 5000.0;
    // The cut-off gives beta r of about 2.79, and the factor 1.5 extends the table past it to
    // about 4.18: 20918 entries, four numbers each.
    const int m = static_cast<int>(0.348639 * density * 8.0 * 1.5);
    std::vector<double> table(4 * m), scratch(m), linear;
    for (auto _ : state) {
        kestro::ewald::fill_eed_table(density, m, table, scratch, linear, 1, 1);
        benchmark::DoNotOptimize(table.data());
    }
}
BENCHMARK(BM_fill_eed_table);

} // namespace

// The QM engine's eigensolvers on random symmetric matrices: the engine's own tridiagonal QR
// solver with inverse iteration (all eigenvectors) against the LAPACK divide-and-conquer wrapper,
// and the Hessian solver (lower triangle only) at the orders 3N of molecules.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "zarku/src/hessian_eigen.h"
#include "zarku/src/modules/linear_algebra.h"

namespace la = zarku::linear_algebra;

namespace {

std::vector<double> random_symmetric(int n) {
    std::mt19937_64 gen(12345);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    std::vector<double> a(static_cast<size_t>(n) * n);
    for (int j = 0; j < n; ++j)
        for (int i = j; i < n; ++i)
            a[i + j * n] = a[j + i * n] = dist(gen);
    return a;
}

// Second argument 1: all eigenvectors; 0: eigenvalues only.
void BM_diag(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const int nevec = state.range(1) != 0 ? n : 0;
    const std::vector<double> a0 = random_symmetric(n);
    std::vector<double> a(a0.size()), vec(a0.size()), v(3 * n), val(n);
    std::vector<int> idegen(n);
    int ierror = 0;
    for (auto _ : state) {
        a = a0;
        la::diag(n, a.data(), nevec, 0.0, v.data(), val.data(), idegen.data(), vec.data(), ierror);
        benchmark::DoNotOptimize(vec.data());
        benchmark::DoNotOptimize(val.data());
    }
    if (ierror != 0)
        state.SkipWithError("diag did not converge");
}

void BM_diagmkl(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const std::vector<double> a = random_symmetric(n);
    std::vector<double> vec(a.size()), val(n);
    int info = 0;
    for (auto _ : state) {
        la::diagmkl(n, a.data(), val.data(), vec.data(), info);
        benchmark::DoNotOptimize(vec.data());
    }
    if (info != 0)
        state.SkipWithError("dsyevd failed");
}

// The frequency code's call: eigenvalues only; second argument 1 asks for every vector.
void BM_hessdiag(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const int nvec = state.range(1) != 0 ? n : 0;
    const std::vector<double> a0 = random_symmetric(n);
    std::vector<double> a(a0.size()), vec(a0.size()), w(3 * n), d(n);
    std::vector<int> ideg(n);
    int ierr = 0;
    for (auto _ : state) {
        a = a0;
        zarku::hessdiag(n, a.data(), nvec, 1e-10, w.data(), d.data(), ideg.data(), vec.data(),
                        ierr);
        benchmark::DoNotOptimize(d.data());
        benchmark::DoNotOptimize(vec.data());
    }
    if (ierr != 0)
        state.SkipWithError("hessdiag failed");
}

} // namespace

BENCHMARK(BM_hessdiag)
    ->ArgNames({"n", "vectors"})
    ->ArgsProduct({{9, 60, 300}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_diag)
    ->ArgNames({"n", "vectors"})
    ->ArgsProduct({{50, 200, 500}, {1, 0}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_diagmkl)->Arg(50)->Arg(200)->Arg(500)->Unit(benchmark::kMillisecond);

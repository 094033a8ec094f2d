// The series analyses of the analysis library over long sets: Fourier transforms of power-of-two
// and other lengths, lag functions by transform and directly, kernel densities, vector time
// correlations and wavelet transforms.
#include "lorimax/analyses.h"
#include "lorimax/options.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>

namespace {

// A list holding a double set "x" and a vector set "u" of n elements.
struct Series {
    lorimax::DataSetList dsl;
    lorimax::DataFileList dfl;
    lorimax::ActionInit init{dsl, dfl};
    explicit Series(int n) {
        auto* x = static_cast<lorimax::DataSet_double*>(
            dsl.AddSet(lorimax::DataSet::DOUBLE, lorimax::MetaData("x")));
        auto* u = static_cast<lorimax::DataSet_Vector*>(
            dsl.AddSet(lorimax::DataSet::VECTOR, lorimax::MetaData("u")));
        for (int i = 0; i < n; ++i) {
            x->AddElement(std::sin(0.01 * i) + 0.3 * std::cos(0.37 * i));
            u->AddVxyz(lorimax::Vec3(std::cos(0.01 * i), std::sin(0.013 * i), 1.0));
        }
    }
};

// Set up once; each iteration is one Analyze over the whole set.
void run(benchmark::State& state, const std::function<lorimax::Analysis*()>& make,
         const std::string& command) {
    Series s(static_cast<int>(state.range(0)));
    lorimax::SuppressErrorMsg(true);
    std::unique_ptr<lorimax::Analysis> a(make());
    lorimax::ArgList args(command + " name r");
    if (a->Setup(args, s.init, 0) != lorimax::Analysis::OK) {
        state.SkipWithError("the set-up failed");
        return;
    }
    for (auto _ : state)
        if (a->Analyze() != lorimax::Analysis::OK)
            state.SkipWithError("the analysis failed");
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_FFT(benchmark::State& state) {
    run(
        state, [] { return new lorimax::Analysis_FFT; }, "fft x");
}
BENCHMARK(BM_FFT)->Arg(4096)->Arg(4099)->Arg(65536);

void BM_AutoCorrByTransform(benchmark::State& state) {
    run(
        state, [] { return new lorimax::Analysis_AutoCorr; }, "autocorr x");
}
BENCHMARK(BM_AutoCorrByTransform)->Arg(10000)->Arg(100000);

void BM_AutoCorrDirect(benchmark::State& state) {
    run(
        state, [] { return new lorimax::Analysis_AutoCorr; }, "autocorr x direct lagmax 1000");
}
BENCHMARK(BM_AutoCorrDirect)->Arg(10000)->Arg(100000);

void BM_KDE(benchmark::State& state) {
    run(
        state, [] { return new lorimax::Analysis_KDE; }, "kde x bins 200");
}
BENCHMARK(BM_KDE)->Arg(10000);

void BM_Timecorr(benchmark::State& state) {
    run(
        state, [] { return new lorimax::Analysis_Timecorr; }, "timecorr u lagmax 500");
}
BENCHMARK(BM_Timecorr)->Arg(10000);

void BM_Wavelet(benchmark::State& state) {
    run(
        state, [] { return new lorimax::Analysis_Wavelet; }, "wavelet x scales 20");
}
BENCHMARK(BM_Wavelet)->Arg(1000);

} // namespace

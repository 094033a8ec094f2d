// Fixed-format writer throughput on report lines: trajectory-style rows of ten reals and
// restart-style rows of five exponentials.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "lib/ffmt.h"

namespace {

// The ramp starts at -37.5 and climbs by 12.3456789, so a row mixes signs and magnitudes: the
// first four values are negative (the fourth is about -0.463), and the tenth is about 73.611,
// which still fits an f8.3 field.
std::vector<kestro::ffmt::Arg> values(int n) {
    std::vector<kestro::ffmt::Arg> v;
    for (int i = 0; i < n; ++i)
        v.emplace_back(-37.5 + 12.3456789 * i);
    return v;
}

// The format text goes to the writer again for each line, so any work done on that text is part of
// the timing.
void run(benchmark::State& state, const char* fmt, int per_line) {
    const auto args = values(per_line);
    std::string out;
    for (auto _ : state) {
        out.clear();
        for (int line = 0; line < 1000; ++line) {
            out += kestro::ffmt::format(fmt, args);
            out += '\n';
        }
        benchmark::DoNotOptimize(out.data());
    }
    // Items are single reals, not lines: ten per line give 10000 per iteration.
    state.SetItemsProcessed(state.iterations() * 1000 * per_line);
}

// The format object is built once before the timed loop, so against run the difference shows what
// reusing it saves.
void run_compiled(benchmark::State& state, const char* fmt, int per_line) {
    const kestro::ffmt::Compiled_format cf(fmt);
    const auto args = values(per_line);
    std::string out;
    for (auto _ : state) {
        out.clear();
        for (int line = 0; line < 1000; ++line) {
            cf.write(args, out);
            out += '\n';
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * 1000 * per_line);
}

void BM_format_10f8_3(benchmark::State& s) {
    run(s, "(10f8.3)", 10);
}
void BM_format_5e16_8(benchmark::State& s) {
    run(s, "(5e16.8)", 5);
}
void BM_compiled_10f8_3(benchmark::State& s) {
    run_compiled(s, "(10f8.3)", 10);
}
void BM_compiled_5e16_8(benchmark::State& s) {
    run_compiled(s, "(5e16.8)", 5);
}

BENCHMARK(BM_format_10f8_3);
BENCHMARK(BM_format_5e16_8);
BENCHMARK(BM_compiled_10f8_3);
BENCHMARK(BM_compiled_5e16_8);

} // namespace

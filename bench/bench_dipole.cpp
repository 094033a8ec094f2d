// Dipole integral of two Cartesian primitives by the momentum of the pair (the recurrence the
// dipole's electronic part calls for every primitive pair of every function pair).
#include <benchmark/benchmark.h>

#include "zarku/src/subs/dipole.h"

namespace {

// Both primitives of momentum range(0), split over x, y, z; the x component of the dipole.
void BM_xmoment_dipole(benchmark::State& state) {
    const int l = static_cast<int>(state.range(0));
    const int l1[3] = {l - l / 2, l / 2, 0}, l2[3] = {0, l / 2, l - l / 2};
    const double a = 0.8, b = 1.3, A[3] = {0.0, 0.1, 0.2}, B[3] = {0.9, -0.4, 1.1};
    for (auto _ : state) {
        double s = zarku::xmoment(a, b, l1[0], l1[1], l1[2], l2[0], l2[1], l2[2], 1, 0, 0, A[0],
                                  A[1], A[2], B[0], B[1], B[2], 0.0, 0.0, 0.0);
        benchmark::DoNotOptimize(s);
    }
}
BENCHMARK(BM_xmoment_dipole)->DenseRange(0, 3);

} // namespace

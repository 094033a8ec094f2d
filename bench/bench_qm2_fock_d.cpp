// The two-centre Fock terms of one SCF cycle (qm2_fock2_d) for a QM region of 200 waters (PM3,
// 600 atoms, about villin's size), on 1 and 3 threads; per ordered atom pair.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "lib/threads.h"
#include "xjq/qm2_fock_d.h"
#include "xjq/qm2_hcore_qmqm.h"
#include "xjq/qm2_load_params_and_allocate.h"
#include "xjq/tests/nddo_region.h"

namespace {

using namespace kestro;

// Takes the number of waters from range(0) and the thread count from range(1). Region, parameters,
// integrals and density are built before the timed loop, so only the copy of h and the two-centre
// terms are measured.
void BM_two_centre_terms(benchmark::State& state) {
    const int waters = static_cast<int>(state.range(0));
    std::vector<std::int32_t> z;
    std::vector<double> xyz;
    qmmm_test::water_grid(waters, z, xyz);
    qmmm_test::set_region(z, xyz, "PM3");
    qm2_load_params_and_allocate(1);
    auto& q = qmmm_module::qm2_struct;
    std::vector<double> h(static_cast<std::size_t>(q.packed_size));
    std::vector<double> w(static_cast<std::size_t>(q.two_electron_count));
    double e = 0;
    qm2_hcore_qmqm(xyz, h, w, e);
    // The fixed seed gives the 1-thread and 3-thread runs the same density, so their timings
    // compare like with like.
    std::mt19937 gen(1);
    std::uniform_real_distribution<double> u(-0.5, 0.5);
    std::vector<double> p(h.size()), f(h.size());
    for (double& x : p)
        x = u(gen);
    qm2_fock_d::initializewposition();
    // The thread count outlives this function, so it is saved here and put back after the loop;
    // otherwise later benchmarks in the same process would inherit it.
    const int before = threads::count();
    threads::set_count(static_cast<int>(state.range(1)));
    for (auto _ : state) {
        // Each iteration starts again from h, so no terms carry over from the one before.
        f = h;
        qm2_fock_d::qm2_fock2_d(f, p, w);
        benchmark::DoNotOptimize(f.data());
    }
    threads::set_count(before);
    const double natoms = static_cast<double>(z.size());
    // Ordered pairs count i-j and j-i separately: 600 atoms give 600 * 599 = 359400, and the
    // inverted rate turns this into time per pair.
    state.counters["per_pair"] =
        benchmark::Counter(natoms * (natoms - 1), benchmark::Counter::kIsIterationInvariantRate |
                                                      benchmark::Counter::kInvert);
    qmmm_test::release_region();
}
BENCHMARK(BM_two_centre_terms)->Args({200, 1})->Args({200, 3})->Unit(benchmark::kMillisecond);

} // namespace

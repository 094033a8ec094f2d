// One cycle of the NDDO SCF (Fock build with the energy, full diagonalisation, new density) for
// a QM region of 30 atoms (ten waters on a 3 A grid, AM1), in microseconds per cycle; and a
// whole energy step of the same region from its converged density. On a shared machine run with
// OPENBLAS_NUM_THREADS=1: threaded LAPACK calls on matrices this small wait on busy cores.
#include <benchmark/benchmark.h>

#include <vector>

#include "kestro/qmmm/qm2_struct.h"
#include "kestro/qmmm/qmmm_nml.h"
#include "xjq/qm2_diagonalizer.h"
#include "xjq/qm2_load_params_and_allocate.h"
#include "xjq/qm2_scf.h"
#include "xjq/tests/nddo_scf_setup.h"

namespace {

using namespace kestro;

bool ten_waters() {
    std::vector<std::int32_t> z;
    std::vector<double> xyz;
    const double w[3][3] = {{0, 0, 0}, {0.9572, 0, 0}, {-0.24, 0.9266, 0}};
    for (int m = 0; m < 10; ++m)
        for (int k = 0; k < 3; ++k) {
            z.push_back(k == 0 ? 8 : 1);
            xyz.insert(xyz.end(), {w[k][0] + 3.0 * (m % 3), w[k][1] + 3.0 * (m / 3 % 3),
                                   w[k][2] + 3.0 * (m / 9)});
        }
    if (!qmmm_test::set_region(z, xyz, "AM1"))
        return false;
    qmmm_test::scf_defaults();
    qm2_load_params_and_allocate(1);
    qmmm_test::set_charges({});
    return true;
}

// state.range(0): the eigensolver (1 internal, 6 dsyevd).
void BM_scf_cycle(benchmark::State& state) {
    if (!ten_waters()) {
        state.SkipWithError("set-up failed");
        return;
    }
    qmmm_module::qmmm_nml.diag_routine = static_cast<std::int32_t>(state.range(0));
    qmmm_test::heat(); // converged density, orbitals and store
    auto& q = qmmm_module::qm2_struct;
    const std::span<double> f(q.fock_matrix.data(), static_cast<std::size_t>(q.packed_size));
    const std::span<double> p(q.density_matrix.data(), f.size());
    const std::span<const double> h(q.one_electron_matrix.data(), f.size());
    const std::span<const double> w(q.two_electron_integrals.data(),
                                    static_cast<std::size_t>(q.two_electron_count));
    std::vector<double> mchg(30);
    std::int32_t used = 0, cycle = 5;
    double dp = 0;
    for (auto _ : state) {
        qm2_cpt_fock_and_energy(q.packed_size, f, h, p, q.two_electron_count, w, mchg, 0);
        qm2_diagonalizer_module::qm2_diag(q.packed_size, f, 0, 1.0, used, 1.5e-7, 4.5e-308);
        qm2_densmat(++cycle, p, dp);
        benchmark::DoNotOptimize(p.data());
    }
    qmmm_test::release_region();
}
BENCHMARK(BM_scf_cycle)->Arg(1)->Arg(6)->Unit(benchmark::kMicrosecond);

// The Fock build with the energy alone.
void BM_fock_and_energy(benchmark::State& state) {
    if (!ten_waters()) {
        state.SkipWithError("set-up failed");
        return;
    }
    qmmm_test::heat();
    auto& q = qmmm_module::qm2_struct;
    const auto n = static_cast<std::size_t>(q.packed_size);
    std::vector<double> f(n), mchg(30);
    for (auto _ : state) {
        qm2_cpt_fock_and_energy(
            q.packed_size, f, {q.one_electron_matrix.data(), n}, {q.density_matrix.data(), n},
            q.two_electron_count,
            {q.two_electron_integrals.data(), static_cast<std::size_t>(q.two_electron_count)}, mchg,
            0);
        benchmark::DoNotOptimize(f.data());
    }
    qmmm_test::release_region();
}
BENCHMARK(BM_fock_and_energy)->Unit(benchmark::kMicrosecond);

void BM_energy_step(benchmark::State& state) {
    if (!ten_waters()) {
        state.SkipWithError("set-up failed");
        return;
    }
    qmmm_test::heat();
    for (auto _ : state)
        benchmark::DoNotOptimize(qmmm_test::heat());
    qmmm_test::release_region();
}
BENCHMARK(BM_energy_step)->Unit(benchmark::kMicrosecond);

} // namespace

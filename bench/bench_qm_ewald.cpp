// The QM/MM k-vector Ewald kernels of one step: the cos/sin tables of every atom, the MM
// potential at the QM atoms and the QM image potential, each reported per k vector and atom.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "xjq/tests/qm_ewald_box.h"

namespace {

using namespace kestro;

// natom atoms at liquid density (0.1 per A^3) with 30 QM atoms near the centre; the default
// 1898 k vectors.
qmmm_test::Ewald_box liquid_box(int natom) {
    // The edge follows from the density: 3000 atoms at 0.1 per cubic angstrom need 30000 cubic
    // angstrom, an edge of about 31.07.
    const double side = std::cbrt(natom / 0.1);
    qmmm_test::set_cubic_cell(side);
    // With a fixed seed, repeated calls for the same natom build the same box.
    std::mt19937 gen(5);
    std::uniform_real_distribution<double> u(0.0, side), v(-2.5, 2.5), c(-0.8, 0.8);
    qmmm_test::Ewald_box b;
    // The first 30 atoms are the QM atoms, drawn within 2.5 A of the centre along each axis; the
    // rest are spread over the whole cell. QM indices are stored counting from 1.
    for (int a = 0; a < natom; ++a) {
        for (int k = 0; k < 3; ++k)
            b.x.push_back(a < 30 ? 0.5 * side + v(gen) : u(gen));
        b.q.push_back(c(gen));
        if (a < 30)
            b.qm.push_back(a + 1);
    }
    // kappa is assigned before set_up(), and potentials() comes after it. The benchmarks then work
    // on the global Ewald and QM/MM records as well as on the returned box.
    b.kappa = 0.3;
    b.set_up();
    b.potentials(b.slot_charges());
    return b;
}

// A view of the whole array without a copy; it owns nothing and is valid only while the array
// keeps its allocation.
std::span<double> whole(Allocatable<double>& a) {
    return {a.data(), static_cast<std::size_t>(a.size())};
}

// Seconds per 1e9 (k vector, atom) items: nanoseconds per item.
void per_k_and_atom(benchmark::State& state, double atoms) {
    // The iteration count is multiplied in by hand, so this must be called after the timed loop.
    // With 1898 k vectors and 3000 atoms an iteration has 5694000 items; if it takes 5.694 ms, the
    // counter reads 1.
    state.counters["ns_per_k_atom"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * qmmm_module::qmewald.totkq * atoms * 1e-9,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_qm_ewald_tables(benchmark::State& state) {
    const int natom = static_cast<int>(state.range(0));
    // The box is built before timing starts and must outlive the loop, which reads its coordinates
    // through a raw pointer.
    auto b = liquid_box(natom);
    auto& e = qmmm_module::qmewald;
    for (auto _ : state) {
        qm_ewald::qm_ewald_calc_ktable(natom, 30, 0, b.x.data(), whole(e.k_vec));
        benchmark::DoNotOptimize(e.ktable.data());
    }
    per_k_and_atom(state, natom);
}

void BM_qm_ewald_mm_potential(benchmark::State& state) {
    const int natom = static_cast<int>(state.range(0));
    auto b = liquid_box(natom);
    auto& s = qmmm_module::qmmm_struct;
    auto& e = qmmm_module::qmewald;
    // The MM charges are gathered once, outside the timed loop.
    const auto m = b.mm_charges();
    for (auto _ : state) {
        qm_ewald::qm_ewald_mm_pot(whole(s.pair_mm_xyzq), 0, whole(s.qm_positions), natom, false, {},
                                  m, whole(e.k_prefac));
        benchmark::DoNotOptimize(e.mm_potential.data());
    }
    // Normalised by all natom atoms, the 30 QM atoms included.
    per_k_and_atom(state, natom);
}

// The box size is fixed at 3000 atoms, so this benchmark is registered without an argument. Its
// cost is reported per QM atom, hence the 30 below.
void BM_qm_ewald_image_potential(benchmark::State& state) {
    auto b = liquid_box(3000);
    auto& s = qmmm_module::qmmm_struct;
    auto& e = qmmm_module::qmewald;
    const auto qs = b.slot_charges();
    for (auto _ : state) {
        qm_ewald::qm_ewald_qm_pot(30, 0, qs, whole(s.qm_positions), whole(e.k_prefac));
        benchmark::DoNotOptimize(e.qm_potential.data());
    }
    per_k_and_atom(state, 30);
}

void BM_qm_ewald_gradient(benchmark::State& state) {
    const int natom = static_cast<int>(state.range(0));
    auto b = liquid_box(natom);
    auto& s = qmmm_module::qmmm_struct;
    auto& e = qmmm_module::qmewald;
    const auto m = b.mm_charges();
    const auto qs = b.slot_charges();
    // Both charge sets are prepared beforehand, so the loop times the force kernel alone, covering
    // QM and MM gradients together.
    for (auto _ : state) {
        qm_ewald::qm_ewald_get_forces(whole(s.pair_mm_xyzq), whole(s.qm_positions), natom, qs,
                                      false, whole(s.qm_gradient), whole(s.mm_gradient),
                                      whole(e.k_grad_prefac), m);
        benchmark::DoNotOptimize(e.mm_recip_grad.data());
    }
    per_k_and_atom(state, natom);
}

} // namespace

BENCHMARK(BM_qm_ewald_tables)->Arg(3000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_qm_ewald_mm_potential)->Arg(3000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_qm_ewald_image_potential)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_qm_ewald_gradient)->Arg(3000)->Unit(benchmark::kMicrosecond);

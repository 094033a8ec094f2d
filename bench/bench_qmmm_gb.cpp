// The QM region's generalized Born potentials of one energy evaluation: a 30-atom QM region among
// MM atoms at liquid density, every pair inside the cut-off (the implicit-solvent default), and
// the per-cycle potential of the QM charges. Items are (QM atom, atom) pairs.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "xjq/qmmm_gb.h"

namespace {

using namespace kestro;
using qmmm_module::Qm_gb_structure;

// The QM region is atoms 0 to nq - 1 of every per-atom array; make, region and the charge slices
// below all rely on that order.
constexpr std::int32_t nq = 30;

struct System {
    std::int32_t natom = 0;
    std::vector<double> x, q, reff, onereff, w1, w2, w3, w4;
    std::vector<std::int32_t> numbers, qm_mask, link_mask;
    Qm_gb_structure gb;

    // Passes just the first 3 * nq = 90 coordinates, which are the QM atoms' because make stores
    // them first.
    qmmm_module::Qmgb_region region() const { return {nq, numbers, {x.data(), 3 * nq}}; }
    qmmm_module::Qmgb_radii radii() const { return {reff, onereff}; }
};

System make(std::int32_t natom, double kappa) {
    // 30000 atoms give an edge of about 67 A and a box diagonal of about 116 A.
    const double side = std::cbrt(natom / 0.1);
    std::mt19937 gen(3);
    std::uniform_real_distribution<double> u(0.0, side), v(-2.5, 2.5), c(-0.8, 0.8), r(1.2, 2.4);
    System s;
    s.natom = natom;
    for (std::int32_t a = 0; a < natom; ++a) {
        for (int k = 0; k < 3; ++k)
            s.x.push_back(a < nq ? 0.5 * side + v(gen) : u(gen));
        s.q.push_back(c(gen));
        s.reff.push_back(r(gen));
        // onereff has to remain the reciprocal of reff, entry by entry, since the two are handed
        // over together as the radii.
        s.onereff.push_back(1.0 / s.reff.back());
        s.qm_mask.push_back(a < nq ? 1 : 0);
        s.link_mask.push_back(0);
    }
    // Atom numbers count from 1, so the region is 1 to 30.
    for (std::int32_t i = 1; i <= nq; ++i)
        s.numbers.push_back(i);
    // Four work arrays with one entry per atom of the whole system, sized here so that the timed
    // loop does not allocate them.
    for (auto* w : {&s.w1, &s.w2, &s.w3, &s.w4})
        w->resize(natom);
    auto& gb = s.gb;
    gb.salt_on = kappa != 0 ? 1 : 0;
    gb.kappa = kappa;
    // The last argument is the square of 9999, far beyond the squared box diagonal, which keeps
    // every pair inside the cut-off.
    qmmm_module::qmgb_set_dielectrics(gb, 1.0, 78.5, 15.0, 9999.0 * 9999.0);
    gb.gb_mm_pot.assign(nq, 0.0);
    gb.gb_qm_pot.assign(nq, 0.0);
    gb.qmqm_onefij.assign(nq * nq, 0.0);
    // The salt array stays empty when kappa is zero, so its size and salt_on must be decided by
    // the same test.
    gb.qmqm_kappafij.assign(gb.salt_on ? nq * nq : 0, 0.0);
    // 31 slots for each of the 30 QM atoms, 930 in all: one more per atom than there are QM atoms.
    gb.qmqm_gb_list.assign((nq + 1) * nq, 0);
    return s;
}

void BM_qmgb_mm_pot(benchmark::State& state) {
    // The second argument is a switch, not a value: 0 runs without salt, anything else with kappa
    // = 0.1.
    System s = make(static_cast<std::int32_t>(state.range(0)), state.range(1) != 0 ? 0.1 : 0.0);
    const qmmm_module::Qmgb_mm mm{s.natom, s.x, s.q, s.qm_mask, s.link_mask};
    const qmmm_module::Qmgb_work work{s.w1, s.w2, s.w3, s.w4};
    for (auto _ : state) {
        qmmm_module::qmgb_calc_mm_pot(s.gb, s.region(), s.radii(), mm, work);
        benchmark::DoNotOptimize(s.gb.gb_mm_pot.data());
    }
    state.SetItemsProcessed(state.iterations() * nq * s.natom);
}
BENCHMARK(BM_qmgb_mm_pot)->Args({3000, 0})->Args({3000, 1})->Args({30000, 0});

void BM_qmgb_qm_terms(benchmark::State& state) {
    System s = make(3000, state.range(0) != 0 ? 0.1 : 0.0);
    // The leading nq charges are the QM atoms' own.
    std::vector<double> mchg(s.q.begin(), s.q.begin() + nq);
    for (auto _ : state) {
        // Both steps work through gb, so the pair terms must be filled before the potential is
        // formed from them.
        qmmm_module::qmgb_calc_qmqm_onefij(s.gb, s.region(), s.radii());
        qmmm_module::qmgb_calc_qm_pot(s.gb.gb_qm_pot, s.gb, mchg);
        benchmark::DoNotOptimize(s.gb.gb_qm_pot.data());
    }
    state.SetItemsProcessed(state.iterations() * nq * nq);
}
BENCHMARK(BM_qmgb_qm_terms)->Arg(0)->Arg(1);

// The per-SCF-cycle share alone.
void BM_qmgb_qm_pot(benchmark::State& state) {
    System s = make(3000, 0.0);
    std::vector<double> mchg(s.q.begin(), s.q.begin() + nq);
    // The pair terms take geometry and radii but no charges, so one call before the loop serves
    // every cycle and stays out of the timing.
    qmmm_module::qmgb_calc_qmqm_onefij(s.gb, s.region(), s.radii());
    for (auto _ : state) {
        qmmm_module::qmgb_calc_qm_pot(s.gb.gb_qm_pot, s.gb, mchg);
        benchmark::DoNotOptimize(s.gb.gb_qm_pot.data());
    }
    state.SetItemsProcessed(state.iterations() * nq * nq);
}
BENCHMARK(BM_qmgb_qm_pot);

} // namespace

// The resonance block of one pair of QM atoms (C-O and C-H, PM3 exponents), as the QM-QM core
// Hamiltonian evaluates it once per nearby pair and step.
#include <benchmark/benchmark.h>

#include <array>

#include "kestro/qmmm/qm2_params.h"
#include "xjq/qm2_h1elec.h"
#include "xjq/qm2_orbital_expansion.h"

namespace {

using namespace kestro;

// A small hand-filled parameter record for three types, C, O and H, which avoids setting up a
// whole QM region.
struct Record {
    qm2_params_module::Qm2_params_type p;
    Record() {
        qmmm_qmtheorymodule::Qmtheorytype q{};
        q.PM3 = 1;
        qm2_params_module::allocate_qm2_params_type(p, 3, 3, q, 0, 0);
        const double zs[] = {1.565085, 3.796544, 0.967807}, zp[] = {1.842345, 2.389402, 0};
        for (int t = 1; t <= 3; ++t) {
            p.s_exp(t) = zs[t - 1];
            p.p_exp(t) = zp[t - 1];
        }
        // One value for every beta, so the two benchmarks differ in exponents and block shape, not
        // in resonance parameters.
        for (auto* b : {&p.beta_ss, &p.beta_sp, &p.beta_pp})
            for (double& v : *b)
                v = -20.0;
        const std::int32_t types[] = {6, 8, 1};
        // Runs last because it takes the record with the exponents already stored.
        qm2_setup_orb_exp_module::qm2_setup_orb_exp(p, types);
    }
};

// Times type 1 (carbon, four orbitals) against type tj with nj orbitals, at one fixed geometry.
void run(benchmark::State& state, int tj, int nj) {
    // Built on the first call and shared by both benchmarks, outside the timed loop.
    static const Record r;
    const double xi[3] = {0.1, 0.2, 0.3}, xj[3] = {0.9, 1.1, -0.4};
    double r2 = 0;
    for (int k = 0; k < 3; ++k)
        r2 += (xi[k] - xj[k]) * (xi[k] - xj[k]);
    r2 *= 3.5710643119105887;
    std::array<double, 81> block{};
    for (auto _ : state) {
        // Clears the block so that each iteration starts from the same state; this small cost is
        // included in the timing.
        block.fill(0.0);
        qm2_h1elec(r.p, 3, r2, xi, xj, 4, nj, block, 1, tj);
        benchmark::DoNotOptimize(block.data());
    }
}

void BM_resonance_heavy_heavy(benchmark::State& s) {
    run(s, 2, 4);
}
// Hydrogen has only an s orbital, so the block is 4 x 1 instead of 4 x 4.
void BM_resonance_heavy_hydrogen(benchmark::State& s) {
    run(s, 3, 1);
}
BENCHMARK(BM_resonance_heavy_heavy);
BENCHMARK(BM_resonance_heavy_hydrogen);

} // namespace

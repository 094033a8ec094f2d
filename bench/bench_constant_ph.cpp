// The constant-pH attempt's own work: the neighbour search over the titrating protons (every
// pair-list rebuild) and one move with its acceptance test, for 50 residues of 3 protons each.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "kestro/core/memory.h"
#include "kestro/sampling/constant_ph.h"

namespace {

using namespace kestro;
namespace cph = constantph;

constexpr std::int32_t residues = 50, atoms_per_residue = 8;

struct Sites {
    std::vector<double> x, q, dq;
    Sites() {
        const std::int32_t natom = residues * atoms_per_residue;
        memory_module::memory.natom = natom;
        cph::cnstph_finalize();
        cph::cnstph_zero();
        cph::trescnt = residues;
        x.resize(3 * static_cast<std::size_t>(natom));
        q.assign(natom, 0.1);
        for (std::int32_t r = 0; r < residues; ++r) {
            const std::int32_t charges = 2 * atoms_per_residue;
            cph::stateinf[r] = {2, r * atoms_per_residue + 1, atoms_per_residue, 2 * r,
                                r * charges};
            for (std::int32_t k = 0; k < charges; ++k)
                cph::chrgdat[r * charges + k] = k >= atoms_per_residue + 5 ? 0.0 : 0.1;
            cph::pka_corr[2 * r] = 4.0;
            cph::pka_corr[2 * r + 1] = 0.0;
            cph::protcnt[2 * r] = 1;
        }
        // Residues on a line 3 A apart, each a compact cluster: neighbours along the chain.
        for (std::int32_t a = 0; a < natom; ++a) {
            x[3 * a] = 3.0 * (a / atoms_per_residue) + 0.2 * (a % 2);
            x[3 * a + 1] = 0.3 * (a % 3);
            x[3 * a + 2] = 0.25 * (a % 4);
        }
        dq = q;
        cph::cnstphinit(x.data(), 71277);
    }
};

void BM_neighbour_lists(benchmark::State& state) {
    Sites s;
    for (auto _ : state) {
        cph::cnstphupdatepairs(s.x.data());
        benchmark::DoNotOptimize(cph::tpair.data());
    }
}
BENCHMARK(BM_neighbour_lists);

void BM_attempt(benchmark::State& state) {
    Sites s;
    for (auto _ : state) {
        cph::cnstphbeginstep(s.dq.data());
        double dvdl = 0.3;
        cph::cnstphendstep(s.dq.data(), s.q.data(), dvdl, 300.0, 4.0, 0.0);
        benchmark::DoNotOptimize(dvdl);
    }
}
BENCHMARK(BM_attempt);

} // namespace

// The OPNQ sums of one QM atom over the QM-MM pair list (run for every QM atom at every SCF
// cycle): a carbon among N MM sites spread from 2 to 12 A, with the switch of qmcut 8 A (sites
// beyond 6.4 A are skipped by the switch) and without it; and the pair gradient of the force
// step, term and Lennard-Jones energy together.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "xjq/opnq.h"

namespace {

using namespace kestro;

const Opnq_atom qm_c = {-0.15, 1.3, 2.1, 0.35, 5.2, 0.45, 16.0, 0.55, 2.657, 4.0};

struct Sites {
    std::vector<std::int32_t> number;
    std::vector<double> xyzq;
    std::vector<Opnq_atom> atom;
    std::vector<double> radius, depth;
    std::vector<std::uint8_t> covered;
    explicit Sites(int n) {
        opnq::Mm_record o;
        opnq::lj2opnq(8, 1.6612, 0.21, o);
        for (int k = 0; k < n; ++k) {
            const double r = 2.0 + 10.0 * k / n, a = 0.7 * k, b = 1.3 * k;
            xyzq.insert(xyzq.end(), {r * std::sin(a) * std::cos(b), r * std::sin(a) * std::sin(b),
                                     r * std::cos(a), -0.5});
            number.push_back(k + 20);
            atom.push_back({-0.5, o.k, o.zeta, 0, o.alpha, 0, 0, 0, o.neff, 6.0});
            radius.push_back(1.6612);
            depth.push_back(0.21);
            covered.push_back(1);
        }
    }
    opnq::Mm_sites view() const { return {number, xyzq, atom, radius, depth, covered}; }
};

void BM_OpnqAtomSums(benchmark::State& state) {
    const Sites sites(static_cast<int>(state.range(0)));
    // The QM atom's exclusions: its bonded neighbours, none of them in the pair list.
    const std::vector<std::int32_t> excluded{2, 3, 4, 5, 6, 7};
    const opnq::Qm_site qm{qm_c, {0.1, 0.2, -0.1}, 1.908, 0.086, excluded};
    const opnq::Switch sw{state.range(1) != 0, 0.6000000238418579 * 8, 0.800000011920929 * 8};
    for (auto _ : state) {
        const opnq::Atom_sums s = opnq::atom_sums(qm, sites.view(), sw);
        benchmark::DoNotOptimize(s.e + s.dedn + s.e_lj);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_OpnqAtomSums)->ArgsProduct({{100, 1000}, {0, 1}});

void BM_OpnqPairGradients(benchmark::State& state) {
    const Sites sites(256);
    const Point3 xq{0.1, 0.2, -0.1};
    const opnq::Switch sw{true, 0.6000000238418579 * 8, 0.800000011920929 * 8};
    for (auto _ : state)
        for (int k = 0; k < 256; ++k) {
            const double* x = sites.xyzq.data() + 4 * k;
            const Point3 xm{x[0], x[1], x[2]};
            double e = 0, dedn = 0, elj = 0;
            Point3 g{}, glj{};
            opnq::pair_energy(qm_c, sites.atom[k], xq, xm, sw, e, dedn, &g);
            opnq::lj_pair_energy(1.908, 0.086, 1.6612, 0.21, xq, xm, sw, elj, &glj);
            benchmark::DoNotOptimize(g[0] + glj[0]);
        }
    state.SetItemsProcessed(state.iterations() * 256);
}
BENCHMARK(BM_OpnqPairGradients);

} // namespace

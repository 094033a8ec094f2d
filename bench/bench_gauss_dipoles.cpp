// The Gaussian-dipole terms: the close-pair correction the direct-space kernel calls for every
// van der Waals-class pair within the cut-off, and the intramolecular terms over pair lists of
// a water box's size (two 1-2 pairs and one 1-3 pair per water).
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "kestro/ewald/pol_gauss.h"

namespace {

namespace pg = kestro::pol_gauss;

// Waters on a cubic lattice 3.1 A apart, random dipoles.
struct Waters {
    // Both arrays are flat with three values per atom, so atom k of water w starts at 9 * w + 3 *
    // k.
    std::vector<double> x, mu;
    // Besides its own arrays this fills namespace-level state in pg, so that state describes the
    // Waters built last. The reset has to come before the tolerance and the appends below.
    explicit Waters(int n) {
        std::mt19937 gen(3);
        std::uniform_real_distribution<double> u(-0.5, 0.5);
        const int side = int(std::ceil(std::cbrt(double(n))));
        pg::reset();
        pg::erfc_inv_tol = 3.457;
        for (int w = 0; w < n; ++w) {
            // The water's index is split into lattice digits in base side: with side 6, water 43
            // gives 1, 1, 1 and sits at (3.1, 3.1, 3.1).
            const double o[3] = {3.1 * (w % side), 3.1 * (w / side % side),
                                 3.1 * (w / (side * side))};
            const double atoms[3][3] = {{0, 0, 0}, {0.9572, 0, 0}, {-0.24, 0.927, 0}};
            for (int k = 0; k < 3; ++k) {
                for (int a = 0; a < 3; ++a) {
                    x.push_back(o[a] + atoms[k][a]);
                    mu.push_back(u(gen));
                }
                const double b = k == 0 ? 0.8 : 1.0;
                pg::b_polar.push_back(b);
                // The radius is chosen so that b times r equals the tolerance argument: about 4.32
                // for the oxygen, 3.457 for a hydrogen.
                pg::r_polar.push_back(pg::erfc_inv_tol / b);
                pg::q_tot.push_back(18.2223 * (k == 0 ? -0.834 : 0.417));
            }
            // Atom numbers in the lists count from 1: water 1 has a = 4, giving pairs 4-5 and 4-6,
            // then 5-6.
            const int a = 3 * w + 1;
            pg::list_12.insert(pg::list_12.end(), {a, a + 1, a, a + 2});
            pg::list_13.insert(pg::list_13.end(), {a + 1, a + 2});
        }
        // These count pairs, while the lists hold two entries per pair.
        pg::n_list_12 = 2 * n;
        pg::n_list_13 = n;
    }
};

void BM_pair_correction(benchmark::State& state) {
    Waters w(2);
    const double d[3] = {2.1, 0.4, -0.3};
    const double r = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    const double* mi = &w.mu[0];
    // Offset 9 is 3 * (4 - 1), the dipole of atom 4, matching the atom numbers 1 and 4 in the
    // call. The separation d is fixed by hand and not taken from w.x.
    const double* mj = &w.mu[9];
    double epol = 0, force[3] = {}, fi[3], fj[3];
    for (auto _ : state) {
        pg::calc_dip_gauss_correc(1, 4, d, r, epol, force, 0.3, -0.2, 0.1, mj, mi, fi, fj);
        benchmark::DoNotOptimize(epol);
        benchmark::DoNotOptimize(fi);
    }
}
BENCHMARK(BM_pair_correction);

void BM_intramolecular_terms(benchmark::State& state) {
    const int n = int(state.range(0));
    Waters w(n);
    std::vector<double> f(w.x.size()), field(w.x.size());
    double vir[9] = {}, e_elec = 0, e_dip = 0;
    for (auto _ : state) {
        pg::get_intra_gauss_dip(w.x.data(), f.data(), vir, e_elec, e_dip, w.mu.data(),
                                field.data());
        benchmark::DoNotOptimize(e_dip);
    }
    // Items are pairs: 2n from the first list plus n from the second.
    state.SetItemsProcessed(state.iterations() * 3 * n);
}
BENCHMARK(BM_intramolecular_terms)->Arg(216)->Arg(4096);

} // namespace

// Core-core repulsion energy and gradient of one heavy-heavy pair (C-O): AM1 with its Gaussian
// terms and PM6 with its pair form.
#include <benchmark/benchmark.h>

#include <cmath>

#include "xjq/qm2_atom_params.h"
#include "xjq/qm2_core_core.h"

namespace {

using namespace kestro;

// Builds the parameters of a single carbon-oxygen pair once for the named method, then times one
// energy call and one gradient call together in each iteration. The constructor initialises the
// method's tables first, then allocates the per-atom store and fills it from them. Both benchmarks
// share run and differ only in the method name.
struct Pair {
    qm2_params_module::Qm2_params_type p;
    Core_core_method m;
    Core_pair c{1, 2, 1, 2, 6, 8};
    explicit Pair(std::string_view name) {
        qmmm_qmtheorymodule::Qmtheorytype q{};
        qmmm_qmtheorymodule::qmtheory_from_text(q, name);
        qm2_parameters::initializeparameter(q);
        m = core_core_method(q);
        const std::int32_t atoms[] = {6, 8};
        qm2_params_module::allocate_qm2_params_type(p, 2, 2, q, 0, 0);
        const auto ms = qm2_load_params::method_set(qm2_parameters::tables, q);
        qm2_load_params::per_atom_parameters(p, ms, qm2_parameters::tables, atoms, 0);
        qm2_load_params::sp_type_parameters(p, ms, qm2_parameters::tables, q, atoms, 0);
        // Valence charges of C and O, the atomic number less the two 1s electrons: 6 - 2 and 8 -
        // 2.
        p.atom_core_chg(1) = 4;
        p.atom_core_chg(2) = 6;
        // All four entries get the C-O value, so the lookup does not depend on the order of the
        // two atoms.
        if (m.pm6)
            for (int k = 1; k <= 4; ++k) {
                p.pm6_alpha_ab(k) = qm2_parameters::tables.alpab_pm6(8, 6);
                p.pm6_x_ab(k) = qm2_parameters::tables.xab_pm6(8, 6);
            }
    }
};

void run(benchmark::State& state, std::string_view name) {
    const Pair pair(name);
    const double vec[3] = {0.7, -0.6, 0.5};
    // The summands are the squared components of vec, so r is its length, sqrt(1.10) or about
    // 1.049.
    const double r = std::sqrt(0.49 + 0.36 + 0.25), gamma = 10.0, dgamma[3] = {-1, 0.5, 0.2};
    double g[3];
    for (auto _ : state) {
        double e = qm2_core_core_repulsion(pair.p, 2, pair.m, pair.c, r, 1 / r, gamma);
        qm2_core_core_repulsion_dxyz(pair.p, 2, pair.m, pair.c, r, 1 / r, vec, gamma, dgamma, g);
        benchmark::DoNotOptimize(e);
        benchmark::DoNotOptimize(g);
    }
}

void BM_core_core_am1(benchmark::State& s) {
    run(s, "AM1");
}
void BM_core_core_pm6(benchmark::State& s) {
    run(s, "PM6");
}
BENCHMARK(BM_core_core_am1);
BENCHMARK(BM_core_core_pm6);

} // namespace

// The SCC-DFTB step of a 30-atom region (ten water-like molecules, hand-made parameter files):
// one SCC call of 1 or 10 iterations (the difference is the cost of an iteration: shifts,
// Kohn-Sham matrix, the transformations and the eigenproblem), and the band-structure gradient
// per ordered atom pair.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kestro/qmmm/qm2_dftb_module.h"
#include "kestro/qmmm/qmmm_module.h"
#include "xjq/qm2_dftb_gradients.h"
#include "xjq/qm2_dftb_scc.h"
#include "xjq/tests/dftb_scc_region.h"

namespace {

using namespace kestro;
namespace m = qm2_dftb_module;

// Times the SCC loop and the pair gradient on one set of global state that both benchmarks share.
// The first call of region() builds the waters, loads them through dftb_test with a temporary
// directory and runs one SCC energy; both benchmarks then read positions and charges or izp from
// the kestro module globals. scc_call changes the convergence limit, the iteration limit and the
// charges, so it resets them and reruns the energy before returning. The region is released at
// program exit.
struct Region {
    Region() {
        std::vector<int> zs;
        std::vector<double> xyz;
        for (int w = 0; w < 10; ++w) {
            // Fills a 3 x 3 layer before moving up in z: w = 5 lands at (6, 3, 0) and w = 9 starts
            // the second layer at (0, 0, 3).
            const double x0 = 3.0 * (w % 3), y0 = 3.0 * ((w / 3) % 3), z0 = 3.0 * (w / 9);
            zs.insert(zs.end(), {8, 1, 1});
            xyz.insert(xyz.end(),
                       {x0, y0, z0, x0 + 0.96, y0 + 0.05, z0, x0 - 0.27, y0 + 0.91, z0 + 0.1 * w});
        }
        dftb_test::Scc_setup s(zs, xyz);
        dftb_test::load_scc_region(s, dir);
        dftb_test::scc_energy();
    }
    ~Region() {
        dftb_test::release_scc_region();
        std::filesystem::remove_all(dir);
    }
    // Initialised before the constructor body runs, so the body can already pass it on.
    std::string dir = (std::filesystem::temp_directory_path() / "kestro_bench_dftb_scc").string();
};

Region& region() {
    static Region r;
    return r;
}

void scc_call(benchmark::State& state) {
    region();
    auto& nml = qmmm_module::qmmm_nml;
    const double conv = nml.scfconv;
    nml.scfconv = 0; // never converged: exactly dftb_maxiter iterations
    nml.dftb_maxiter = static_cast<int>(state.range(0));
    auto& s = qmmm_module::qmmm_struct;
    const auto n = static_cast<std::size_t>(s.nquant_plus_nlink);
    std::vector<double> q0(m::mol.qzero.data(), m::mol.qzero.data() + n);
    for (auto _ : state) {
        // Restores the starting charges so that repeated calls begin from the same point; this
        // copy is inside the timing.
        std::copy(q0.begin(), q0.end(), m::mol.qzero.data());
        qm2_dftb_scc::Scc_result r;
        std::int32_t total = 0;
        qm2_dftb_scc::eglcao({s.qm_positions.data(), 3 * n}, r, total, {m::mol.qzero.data(), n},
                             {qmmm_module::qm2_struct.scf_mchg.data(), n});
        benchmark::DoNotOptimize(r.etot);
    }
    nml.scfconv = conv;
    nml.dftb_maxiter = 70;
    std::copy(q0.begin(), q0.end(), m::mol.qzero.data());
    dftb_test::scc_energy();
}
// The two times differ by nine iterations, so divide their difference by 9.
BENCHMARK(scc_call)->ArgName("iterations")->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);

void band_gradient(benchmark::State& state) {
    region();
    auto& s = qmmm_module::qmmm_struct;
    const int n = s.nquant_plus_nlink;
    std::vector<double> x(s.qm_positions.data(), s.qm_positions.data() + 3 * n), g(3 * n);
    for (auto _ : state) {
        qm2_dftb_gradients::dftb_hzero_grad(false, n, {m::izp_str.izp.data(), std::size_t(n)}, x,
                                            g);
        benchmark::DoNotOptimize(g.data());
    }
    // Ordered pairs without self-pairs: 30 atoms give 30 * 29 = 870 items per call.
    state.SetItemsProcessed(state.iterations() * n * (n - 1));
}
BENCHMARK(band_gradient)->Unit(benchmark::kMillisecond);

} // namespace

// The analytic SCF gradient for water and a water octamer in 6-31G*: the whole closed-shell
// gradient and its two-electron term alone. The density stands in for a converged one: half the
// overlap matrix, which decays with distance as a real density does, so the screens drop what
// they would drop after an SCF; the orbitals are zero, which leaves the cost unchanged.
#include <benchmark/benchmark.h>

#include <algorithm>

#include "bench/qm_bench_setup.h"
#include "zarku/src/modules/basis.h"
#include "zarku/src/modules/calculated.h"
#include "zarku/src/modules/eri_grad.h"
#include "zarku/src/modules/grad_closed.h"
#include "zarku/src/modules/method.h"
#include "zarku/src/modules/molecule.h"
#include "zarku/src/modules/scratch.h"
#include "zarku/src/subs/eri_screen.h"

namespace {

namespace mol = zarku::zarku_molspec_module;
namespace bas = zarku::zarku_basis_module;
namespace calc = zarku::zarku_calculated_module;

// nside^3 waters 5.3 bohr apart on a cube (an O-O distance of 2.8 angstrom), one orientation.
void set_up_gradient(int nside) {
    const double water[3][3] = {{0.0, 0.0, 0.0}, {1.4305, 0.0, 1.1093}, {-1.4305, 0.0, 1.1093}};
    auto& m = mol::zarku_molspec;
    mol::xyz.clear();
    m.atomicno.clear();
    m.nuccharge.clear();
    for (int a = 0; a < nside * nside * nside; ++a)
        for (int k = 0; k < 3; ++k) {
            const double shift[3] = {5.3 * (a % nside), 5.3 * (a / nside % nside),
                                     5.3 * (a / (nside * nside))};
            for (int d = 0; d < 3; ++d)
                mol::xyz.push_back(water[k][d] + shift[d]);
            m.atomicno.push_back(k == 0 ? 8 : 1);
            m.nuccharge.push_back(k == 0 ? 8.0 : 1.0);
        }
    mol::natom = static_cast<int>(m.atomicno.size());
    m.natom = &mol::natom;
    m.xyz = &mol::xyz;
    m.nextatom = 0;
    m.nelec = 10 * nside * nside * nside;
    auto& job = zarku::zarku_method_module::zarku_method;
    job = {};
    job.hf = true;
    job.grad = true;
    qm_bench::read_basis_and_record();
    auto& q = calc::zarku_qm_struct;
    zarku::zarku_scratch_module::allocate_zarku_scratch(zarku::zarku_scratch_module::zarku_scratch,
                                                        bas::nbasis);
    qm_bench::half_overlap_density_and_bounds();
    zarku::zarku_cutoff_module::cshell_density_cutoff();
}

void BM_scf_gradient(benchmark::State& state) {
    set_up_gradient(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        zarku::zarku_cshell_gradient_module::scf_gradient();
        benchmark::DoNotOptimize(calc::zarku_qm_struct.gradient.data());
    }
    state.counters["nbasis"] = bas::nbasis;
}
// 1: one water (19 functions), 2: the octamer (152 functions).
BENCHMARK(BM_scf_gradient)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_two_electron_gradient(benchmark::State& state) {
    set_up_gradient(static_cast<int>(state.range(0)));
    auto& q = calc::zarku_qm_struct;
    for (auto _ : state) {
        q.gradient.zero();
        zarku::scf_eri_gradient(false);
        benchmark::DoNotOptimize(q.gradient.data());
    }
    state.counters["nbasis"] = bas::nbasis;
}
BENCHMARK(BM_two_electron_gradient)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

} // namespace

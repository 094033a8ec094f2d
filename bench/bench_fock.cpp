// One closed-shell Fock build (the two-electron part over all first shells, default cutoffs)
// and one integration of the one-electron matrix, for water and a water octamer in 6-31G*. The
// density stands in for a converged one: half the overlap matrix, which decays with distance
// as a real density does, so the screens drop what they would drop in an SCF.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <vector>

#include "bench/qm_bench_setup.h"
#include "zarku/src/modules/basis.h"
#include "zarku/src/modules/calculated.h"
#include "zarku/src/modules/fock_closed.h"
#include "zarku/src/modules/method.h"
#include "zarku/src/modules/molecule.h"
#include "zarku/src/modules/one_electron.h"
#include "zarku/src/subs/eri_screen.h"

namespace {

namespace mol = zarku::zarku_molspec_module;
namespace bas = zarku::zarku_basis_module;
namespace calc = zarku::zarku_calculated_module;

// Waters on the corners of a cube of edge `nside` - 1 times 5.3 bohr (an O-O distance of
// 2.8 Å), all in the same orientation.
void set_up_waters(int nside) {
    const double water[3][3] = {{0.0, 0.0, 0.0}, {1.4305, 0.0, 1.1093}, {-1.4305, 0.0, 1.1093}};
    mol::xyz.clear();
    auto& m = mol::zarku_molspec;
    m.atomicno.clear();
    m.nuccharge.clear();
    for (int a = 0; a < nside; ++a)
        for (int b = 0; b < nside; ++b)
            for (int c = 0; c < nside; ++c)
                for (int k = 0; k < 3; ++k) {
                    mol::xyz.insert(mol::xyz.end(), {water[k][0] + 5.3 * a, water[k][1] + 5.3 * b,
                                                     water[k][2] + 5.3 * c});
                    m.atomicno.push_back(k == 0 ? 8 : 1);
                    m.nuccharge.push_back(k == 0 ? 8.0 : 1.0);
                }
    mol::natom = static_cast<int>(m.atomicno.size());
    m.natom = &mol::natom;
    m.xyz = &mol::xyz;
    m.nextatom = 0;
    zarku::zarku_method_module::zarku_method = {};
    qm_bench::read_basis_and_record();
    auto& q = calc::zarku_qm_struct;
    qm_bench::half_overlap_density_and_bounds();
    zarku::zarku_cutoff_module::cshell_density_cutoff();
}

void BM_fock_two_electron(benchmark::State& state) {
    set_up_waters(static_cast<int>(state.range(0)));
    auto& q = calc::zarku_qm_struct;
    for (auto _ : state) {
        std::fill(q.o.begin(), q.o.end(), 0.0);
        for (int II = 1; II <= bas::jshell; ++II)
            zarku::zarku_cshell_eri_module::get_cshell_eri(II);
        benchmark::DoNotOptimize(q.o.data());
    }
    state.counters["nbasis"] = bas::nbasis;
}
// 1: one water (19 functions), 2: the octamer (152 functions).
BENCHMARK(BM_fock_two_electron)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_one_electron_matrix(benchmark::State& state) {
    set_up_waters(static_cast<int>(state.range(0)));
    auto& q = calc::zarku_qm_struct;
    for (auto _ : state) {
        zarku::zarku_oei_module::bcalc1e = 1;
        zarku::zarku_oei_module::get1e(0);
        benchmark::DoNotOptimize(q.h1e.data());
    }
    state.counters["nbasis"] = bas::nbasis;
}
BENCHMARK(BM_one_electron_matrix)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

} // namespace

// The grid part of isotropic periodic sums on the large water box (21480 atoms, 61 A cube,
// spacing 2 A, order 4): spreading, transforms, the spectral sum and the gather of one
// evaluation with both terms (ips 4); the kernels are built once before timing. Reported per
// evaluation and per grid point.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench/water_box.h"
#include "kestro/core/extra_logical.h"
#include "kestro/core/run_options.h"
#include "kestro/core/unitcell_rec.h"
#include "kestro/ewald/ips_grid.h"
#include "kestro/ewald/unitcell.h"
#include "lib/units.h"

namespace {

namespace ips = kestro::nbips;

void BM_aips_grid(benchmark::State& state) {
    const auto& box = kestro_bench::water_box();
    if (!box.ok) {
        state.SkipWithError("water_box_large/system.crd not found in the test data");
        return;
    }
    const int natom = box.natom();
    std::vector<std::int32_t> iac;
    for (int a = 0; a < natom; ++a)
        iac.push_back(a % 3 == 0 ? 1 : 2);
    const std::vector<std::int32_t> ico{1, 2, 2, 3};
    const std::vector<double> cn1{582000.0, 0.0, 0.0}, cn2{595.0, 0.0, 0.0};
    const double a = kestro_bench::water_box_side;
    kestro::ewald::fill_ucell(a, a, a, 90, 90, 90);
    kestro::run_options::boxi.ifbox = 1;
    ips::ips = 4;
    ips::teips = ips::tvips = ips::teaips = ips::tvaips = 1;
    ips::mipsx = ips::mipsy = ips::mipsz = -1;
    ips::mipso = 4;
    ips::gridips = 2.0;
    ips::raips = -1;
    ips::dvbips = 1e-8;
    kestro::extra_logical.master = 0; // no report
    ips::ipssys(natom, 1, box.charge.data(), 64.0,
                {2, iac.data(), ico.data(), cn1.data(), cn2.data()}, box.crd.data());
    std::vector<double> f(3 * natom, 0.0);
    double evdw = 0, eelt = 0, frcx[3] = {}, vir[9] = {};
    ips::aipspbc(evdw, eelt, natom, box.crd.data(), box.charge.data(), frcx, f.data(), vir);
    for (auto _ : state) {
        evdw = eelt = 0;
        ips::aipspbc(evdw, eelt, natom, box.crd.data(), box.charge.data(), frcx, f.data(), vir);
        benchmark::DoNotOptimize(f.data());
    }
    const double points = static_cast<double>(ips::nfft1) * ips::nfft2 * ips::nfft3;
    state.counters["grid_points"] = points;
    state.counters["e_elec"] = eelt;
    state.counters["e_vdw"] = evdw;
    state.counters["per_point"] = benchmark::Counter(
        points * state.iterations(), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

} // namespace

BENCHMARK(BM_aips_grid)->Unit(benchmark::kMillisecond);

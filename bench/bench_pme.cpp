// Reciprocal sums on the large water box (21480 TIP3P charges, cubic 61 A): the particle-mesh
// sum (energy and forces) on the default 64^3 grid with order 4, through the orthogonal and the
// general scalar sum (also on each vector target), the same sum giving instead the potential at
// the 22 atoms of a QM region, the sum by slabs on teams of 1 to 4 threads, the scalar sum alone
// on each vector target, and the regular Ewald sum on a slice of the box.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <vector>

#include "bench/pme_grid.h"
#include "bench/vector_targets.h"
#include "bench/water_box.h"
#include "kestro/core/simd.h"
#include "kestro/ewald/ew_recip.h"
#include "kestro/ewald/recip_reg.h"
#include "kestro/ewald/thread_team.h"

namespace {

using kestro_bench::Water_box;
using kestro_bench::water_box;

constexpr double box = kestro_bench::water_box_side;
constexpr double ew_coeff = 0.348639; // cut 8 A at the default direct-sum tolerance
// The reciprocal cell of the cubic box.
constexpr double box_recip[9] = {1 / box, 0, 0, 0, 1 / box, 0, 0, 0, 1 / box};

// The water box, or null with the benchmark skipped when the test data lack it.
const Water_box* loaded_water_box(benchmark::State& state) {
    const Water_box& w = water_box();
    if (!w.ok) {
        state.SkipWithError("water_box_large/system.crd not found in the test data");
        return nullptr;
    }
    return &w;
}

void pme_water_box(benchmark::State& state, bool orthogonal, bool potentials = false) {
    const Water_box* box_data = loaded_water_box(state);
    if (box_data == nullptr)
        return;
    const Water_box& w = *box_data;
    const int n = 64, order = 4, natom = static_cast<int>(w.charge.size());
    const kestro_bench::Cubic_pme_grid tables(n, order);
    const kestro::ew_recip::Grid& grid = tables.grid;
    const double* recip = box_recip;
    kestro::ew_recip::Workspace ws;
    std::vector<double> frc(3L * natom);
    std::array<double, 9> virial{};
    std::array<double, 3> frcx{};
    double energy = 0;
    std::vector<int> qm_atoms(22);
    for (int k = 0; k < 22; ++k)
        qm_atoms[k] = 3 * k;
    std::vector<double> potential(qm_atoms.size());
    const kestro::ew_recip::Potential_request request{qm_atoms, potential.data()};
    for (auto _ : state) {
        std::fill(frc.begin(), frc.end(), 0.0);
        kestro::ew_recip::pme_recip_sum(natom, w.crd.data(), w.charge.data(), recip,
                                        box * box * box, ew_coeff, grid, orthogonal, ws, energy,
                                        virial.data(), frc.data(), frcx.data(), {},
                                        potentials ? &request : nullptr);
        benchmark::DoNotOptimize(frc.data());
        benchmark::DoNotOptimize(potential.data());
    }
    state.counters["energy"] = energy;
    state.SetItemsProcessed(state.iterations() * natom);
    state.SetLabel("target " + kestro::simd::target_name());
}

void pme_orthogonal(benchmark::State& state) {
    pme_water_box(state, true);
}
void pme_general(benchmark::State& state) {
    pme_water_box(state, false);
}
// The general sum on the vector target of index range(0) (bench/vector_targets.h): the mesh
// stages' spreading and gathering follow the target.
void pme_general_target(benchmark::State& state) {
    const kestro_bench::Forced_target target(state, state.range(0));
    if (target.ok())
        pme_water_box(state, false);
}
void pme_qm_potentials(benchmark::State& state) {
    pme_water_box(state, true, true);
}

// The sum by slabs on a team of range(0) threads, as it runs beside the direct sum's kernel.
void pme_slab_sum_team(benchmark::State& state) {
    const Water_box* box_data = loaded_water_box(state);
    if (box_data == nullptr)
        return;
    const Water_box& w = *box_data;
    const int ranks = static_cast<int>(state.range(0));
    const int natom = static_cast<int>(w.charge.size());
    const kestro_bench::Cubic_pme_grid tables(64, 4);
    const double* recip = box_recip;
    kestro::ew_recip::Workspace ws;
    std::vector<double> frc(3L * natom);
    std::array<double, 9> virial{};
    std::array<double, 3> frcx{};
    double energy = 0;
    kestro::ew_recip::Slab_sum sum;
    sum.natom = natom;
    sum.crd = w.crd.data();
    sum.charge = w.charge.data();
    sum.recip = recip;
    sum.volume = box * box * box;
    sum.ew_coeff = ew_coeff;
    sum.grid = tables.grid;
    sum.orthogonal = true;
    sum.ws = &ws;
    sum.energy = &energy;
    sum.virial = virial.data();
    sum.frc = frc.data();
    sum.frcx = frcx.data();
    for (auto _ : state) {
        std::fill(frc.begin(), frc.end(), 0.0);
        sum.prepare(ranks);
        kestro::ewald::run_on_team(ranks, [&](const kestro::ewald::Team& t) { sum.run(t); });
        benchmark::DoNotOptimize(frc.data());
    }
    state.counters["energy"] = energy;
    state.counters["ranks"] = ranks;
    state.SetItemsProcessed(state.iterations() * natom);
}

// The scalar sum alone on the 64^3 half spectrum, on the vector target of index range(0),
// orthogonal (range(1) 1) or general, with its factors kept from the first call; the spectrum is
// set afresh outside the timing.
void pme_scalar_sum_target(benchmark::State& state) {
    const kestro_bench::Forced_target target(state, state.range(0));
    if (!target.ok())
        return;
    const bool orthogonal = state.range(1) != 0;
    const int n = 64, dim1 = n / 2 + 2;
    const kestro_bench::Cubic_pme_grid tables(n, 4);
    std::vector<double> spectrum(2L * n * dim1 * n);
    for (std::size_t i = 0; i < spectrum.size(); ++i)
        spectrum[i] = std::sin(0.37 * static_cast<double>(i));
    std::vector<double> q = spectrum, parts(7), axis(kestro::ew_recip::solve_axis_size(n));
    if (orthogonal)
        kestro::ew_recip::orthog_tables(box_recip, n, n, n, ew_coeff);
    kestro::ew_recip::solve_axis_tables(tables.p3.data(), n, orthogonal, axis.data());
    // The factors kept from one call to the next, as in a run at constant volume.
    kestro::ew_recip::Solve_factors factors;
    std::array<double, 9> virial{};
    double energy = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::copy(spectrum.begin(), spectrum.end(), q.begin());
        state.ResumeTiming();
        factors.prepare(ew_coeff, box * box * box, box_recip, tables.p1.data(), tables.p2.data(),
                        tables.p3.data(), n, n, n, dim1, orthogonal);
        kestro::ew_recip::scalar_sum_on_team(
            q.data(), ew_coeff, box * box * box, box_recip, tables.p1.data(), tables.p2.data(),
            tables.p3.data(), n, n, n, dim1, orthogonal, axis.data(), &factors, parts.data(),
            energy, virial.data(), kestro::ewald::Team{});
        benchmark::DoNotOptimize(q.data());
    }
    state.counters["energy"] = energy;
    state.SetItemsProcessed(state.iterations() * n * (n / 2 + 1) * n);
}

void regular_ewald_slice(benchmark::State& state) {
    const Water_box* box_data = loaded_water_box(state);
    if (box_data == nullptr)
        return;
    const Water_box& w = *box_data;
    const int natom = static_cast<int>(state.range(0));
    const double* recip = box_recip;
    std::vector<double> frac(3L * natom), frc(3L * natom);
    for (int i = 0; i < 3 * natom; ++i)
        frac[i] = w.crd[i] / box;
    const double maxexp = 0.2;
    const int mlimit[3] = {12, 12, 12};
    std::array<double, 9> virial{};
    double energy = 0;
    for (auto _ : state) {
        kestro::ewald::recip_reg(natom, w.charge.data(), energy, virial.data(), mlimit,
                                 box * box * box, recip, frc.data(), frac.data(), ew_coeff, maxexp,
                                 0, 1);
        benchmark::DoNotOptimize(frc.data());
    }
    state.SetItemsProcessed(state.iterations() * natom);
}

} // namespace

BENCHMARK(pme_orthogonal)->Unit(benchmark::kMillisecond);
BENCHMARK(pme_general)->Unit(benchmark::kMillisecond);
BENCHMARK(pme_general_target)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(pme_qm_potentials)->Unit(benchmark::kMillisecond);
BENCHMARK(pme_slab_sum_team)->DenseRange(1, 4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(pme_scalar_sum_target)
    ->ArgsProduct({{0, 1, 2, 3}, {0, 1}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(regular_ewald_slice)->Arg(900)->Unit(benchmark::kMillisecond);

// Reciprocal sums on the large water box (21480 TIP3P charges, cubic 61 A): the particle-mesh
// sum (energy and forces) on the default 64^3 grid with order 4, through the orthogonal and the
// general scalar sum, and the regular Ewald sum on a slice of the box.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "kestro/pme/ew_bspline.h"
#include "kestro/pme/ew_fft.h"
#include "kestro/pme/ew_recip.h"
#include "kestro/pme/recip_reg.h"

namespace {

constexpr double box = 61.0;
constexpr double ew_coeff = 0.348639; // cut 8 A at the default direct-sum tolerance

struct Water_box {
    std::vector<double> crd, charge;
    bool ok = false;
};

// Coordinates from the restart file, six 12-column fields a line; TIP3P charges in the internal
// unit as the topology holds them, O H H per residue.
const Water_box& water_box() {
    static const Water_box w = [] {
        Water_box b;
        std::ifstream in(std::string(KESTRO_TEST_DATA) + "/water_box_large/system.crd");
        std::string line;
        int natom = 0;
        if (!std::getline(in, line) || !(in >> natom) || !std::getline(in, line))
            return b;
        while (static_cast<int>(b.crd.size()) < 3 * natom && std::getline(in, line))
            for (std::size_t c = 0; c + 12 <= line.size() + 0 && c < 72; c += 12)
                b.crd.push_back(std::stod(line.substr(c, 12)));
        for (int a = 0; a < natom; ++a)
            b.charge.push_back(a % 3 == 0 ? -15.1973982 : 7.5986991);
        b.ok = static_cast<int>(b.crd.size()) == 3 * natom && natom > 0;
        return b;
    }();
    return w;
}

void pme_water_box(benchmark::State& state, bool orthogonal) {
    const Water_box& w = water_box();
    if (!w.ok) {
        state.SkipWithError("water_box_large/system.crd not found in the test data");
        return;
    }
    const int n = 64, order = 4, natom = static_cast<int>(w.charge.size());
    int d1, d2, d3, ntab, nwork, sztab, szwork;
    kestro::ewald::get_fftdims(n, n, n, d1, d2, d3, ntab, nwork, sztab, szwork);
    std::vector<double> p1(n), p2(n), p3(n), table(sztab);
    {
        std::vector<double> grid(2L * d1 * d2 * d3), work(szwork);
        kestro::ewald::fft_setup(grid.data(), table.data(), work.data(), n, n, n, d1, d2);
    }
    kestro::ew_bspline::load_prefacs(p1.data(), p2.data(), p3.data(), n, n, n, order, 0);
    const double recip[9] = {1 / box, 0, 0, 0, 1 / box, 0, 0, 0, 1 / box};
    const kestro::ew_recip::Grid grid{n,         n,         n,         order,
                                      p1.data(), p2.data(), p3.data(), table.data()};
    kestro::ew_recip::Workspace ws;
    std::vector<double> frc(3L * natom);
    std::array<double, 9> virial{};
    std::array<double, 3> frcx{};
    double energy = 0;
    for (auto _ : state) {
        std::fill(frc.begin(), frc.end(), 0.0);
        kestro::ew_recip::pme_recip_sum(natom, w.crd.data(), w.charge.data(), recip,
                                        box * box * box, ew_coeff, grid, orthogonal, ws, energy,
                                        virial.data(), frc.data(), frcx.data());
        benchmark::DoNotOptimize(frc.data());
    }
    state.counters["energy"] = energy;
    state.SetItemsProcessed(state.iterations() * natom);
}

void pme_orthogonal(benchmark::State& state) {
    pme_water_box(state, true);
}
void pme_general(benchmark::State& state) {
    pme_water_box(state, false);
}

void regular_ewald_slice(benchmark::State& state) {
    const Water_box& w = water_box();
    if (!w.ok) {
        state.SkipWithError("water_box_large/system.crd not found in the test data");
        return;
    }
    const int natom = static_cast<int>(state.range(0));
    const double recip[9] = {1 / box, 0, 0, 0, 1 / box, 0, 0, 0, 1 / box};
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
BENCHMARK(regular_ewald_slice)->Arg(900)->Unit(benchmark::kMillisecond);

// Energy and force evaluations through the library interface, as an outside driver makes them:
// the full PME evaluation of the large water box (cut 8 A, default grid and tolerance) and the
// OBC generalized Born evaluation (igb 5, no cut-off) of villin, in one process. Between calls
// every atom moves 0.01 A along its own fixed direction, out and back (120 steps out for the
// water box, 10 for villin), so the skin test keeps the pair list on most calls as in MD. The
// energy call alone is timed; the positions are set outside the timing. A first call before the
// timed ones makes the one-time set-up (the first pair list, the FFT plans), as the comparison
// scripts leave out the other programs' first evaluation or first half of the run.
//
// The water box at 300 K moves its atoms as the MD run from 300 K velocities does (NVE, 1 fs
// steps, no constraints): between calls the positions take a velocity Verlet step with the
// forces of the last call, from velocities of a Maxwell-Boltzmann distribution at 300 K, so the
// list is rebuilt and pruned as often as in that run and the calls pay for it.
//
// Counters: list builds and passes over the whole list that keep its entries near the cut-off
// per call, the thread count (OMP_NUM_THREADS); the PME coefficient and
// grid of the run (the OpenMM comparison script beside this program sets the same ones). The
// label names the vector target.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/peak_memory.h"
#include "kestro/api/exports.h"
#include "kestro/api/exports_lifecycle.h"
#include "kestro/core/ew_cntrl.h"
#include "kestro/core/memory.h"
#include "kestro/core/simd.h"
#include "kestro/core/state.h"
#include "kestro/ewald/nblist.h"
#include "kestro/ewald/short_ene.h"
#include "lib/threads.h"

namespace {

struct Restart {
    std::vector<double> crd;
    std::array<double, 6> box{0, 0, 0, 90, 90, 90};
    bool ok = false;
};

// A fixed-column restart: title, atom count, 6F12.7 coordinates, then the box line if any.
Restart read_restart(const std::string& system) {
    Restart r;
    std::ifstream in(std::string(KESTRO_TEST_DATA) + "/" + system + "/system.crd");
    std::string line;
    if (!std::getline(in, line) || !std::getline(in, line))
        return r;
    const int natom = std::stoi(line.substr(0, 6));
    while (static_cast<int>(r.crd.size()) < 3 * natom && std::getline(in, line))
        for (std::size_t c = 0; c + 12 <= line.size() && static_cast<int>(r.crd.size()) < 3 * natom;
             c += 12)
            r.crd.push_back(std::stod(line.substr(c, 12)));
    if (std::getline(in, line) && line.size() >= 72)
        for (int k = 0; k < 6; ++k)
            r.box[k] = std::stod(line.substr(12 * k, 12));
    r.ok = natom > 0 && static_cast<int>(r.crd.size()) == 3 * natom;
    return r;
}

// The direction of atom i (0-based): a deterministic spread over the sphere from the golden
// ratio, written so that the comparison script computes the same values.
std::array<double, 3> direction(int i) {
    const double u = std::fmod(0.6180339887498949 * (i + 1), 1.0);
    const double v = std::fmod(0.4142135623730951 * (i + 1) + 0.5, 1.0);
    const double z = 1.0 - 2.0 * u, s = std::sqrt(std::max(0.0, 1.0 - z * z));
    const double phi = 2.0 * 3.141592653589793 * v;
    return {s * std::cos(phi), s * std::sin(phi), z};
}

// Positions of call n: x0 + 0.01 A * tri(n) along each atom's direction, tri going 0 .. turn
// and back.
struct Step_pattern {
    std::vector<double> x0, dir, x;
    int turn;
    Step_pattern(const std::vector<double>& start, int steps_out)
        : x0(start), dir(start.size()), x(start), turn(steps_out) {
        for (std::size_t i = 0; 3 * i < start.size(); ++i) {
            const auto d = direction(static_cast<int>(i));
            for (int a = 0; a < 3; ++a)
                dir[3 * i + a] = d[a];
        }
    }
    const double* at(long n) {
        const long m = n % (2L * turn);
        const double s = 0.01 * static_cast<double>(m <= turn ? m : 2L * turn - m);
        for (std::size_t k = 0; k < x.size(); ++k)
            x[k] = x0[k] + s * dir[k];
        return x.data();
    }
};

bool set_up(const std::string& system, const kestro::kestro_api::Kestro_input& in,
            const Restart& r) {
    std::string name = std::string(KESTRO_TEST_DATA) + "/" + system + "/system.top";
    name.resize(256, ' ');
    std::int32_t ierr = 1;
    ext_kestro_setup_(name.c_str(), r.crd.data(), r.box.data(), &in, nullptr, &ierr);
    return ierr == 0;
}

// Times the calls at the positions next(n, f) gives for call n (f: the forces of call n - 1).
template <class Next> void run_calls(benchmark::State& state, const Restart& r, Next next) {
    std::vector<double> f(r.crd.size());
    kestro::state::Potential_energy_rec pot;
    long n = 0;
    ext_set_positions_(next(n++, f));
    ext_energy_forces_(&pot, f.data());
    const std::int64_t builds0 = kestro::nblist::list_builds;
    const std::int64_t prunes0 = kestro::ewald::prune_passes;
    const long first = n;
    for (auto _ : state) {
        // The evaluation alone is timed, as the comparison script times OpenMM's.
        state.PauseTiming();
        ext_set_positions_(next(n++, f));
        state.ResumeTiming();
        ext_energy_forces_(&pot, f.data());
        benchmark::DoNotOptimize(pot.tot);
        benchmark::DoNotOptimize(f.data());
    }
    state.counters["atoms"] = static_cast<double>(r.crd.size() / 3);
    const auto timed = static_cast<double>(std::max(n - first, 1L));
    state.counters["builds_per_call"] =
        static_cast<double>(kestro::nblist::list_builds - builds0) / timed;
    state.counters["prunes_per_call"] =
        static_cast<double>(kestro::ewald::prune_passes - prunes0) / timed;
    state.counters["threads"] = kestro::threads::count();
    state.SetLabel("target " + kestro::simd::target_name());
}

void run_calls(benchmark::State& state, const Restart& r, int turn) {
    Step_pattern steps(r.crd, turn);
    run_calls(state, r, [&](long n, const std::vector<double>&) { return steps.at(n); });
}

// Velocity Verlet from Maxwell-Boltzmann velocities at temperature `kelvin` with the centre of
// mass at rest: x of call n + 1 from x, v and the forces of call n (kcal/mol/A, masses amu, A
// and ps).
struct Md_pattern {
    static constexpr double dt = 0.001;               // ps
    static constexpr double accel = 418.4;            // (kcal/mol/A/amu) in A/ps^2
    static constexpr double boltzmann = 0.0019872041; // kcal/mol/K
    std::vector<double> x, v, a, inv_mass;
    Md_pattern(const std::vector<double>& start, const double* mass, double kelvin,
               std::uint32_t seed)
        : x(start), v(start.size()), a(start.size(), 0.0), inv_mass(start.size() / 3) {
        std::mt19937_64 random(seed);
        // Box-Muller from the raw draws, the same on every standard library.
        const auto uniform = [&] { return (static_cast<double>(random() >> 11) + 0.5) * 0x1p-53; };
        double p[3] = {}, total = 0.0;
        for (std::size_t i = 0; i < inv_mass.size(); ++i) {
            inv_mass[i] = 1.0 / mass[i];
            const double sigma = std::sqrt(boltzmann * kelvin * accel * inv_mass[i]);
            for (int c = 0; c < 3; ++c) {
                const double g =
                    std::sqrt(-2.0 * std::log(uniform())) * std::cos(6.283185307179586 * uniform());
                v[3 * i + c] = sigma * g;
                p[c] += mass[i] * v[3 * i + c];
            }
            total += mass[i];
        }
        for (std::size_t k = 0; k < v.size(); ++k)
            v[k] -= p[k % 3] / total;
    }
    // The forces f of the call at x: the velocities' second half kick and the next positions.
    const double* step(const std::vector<double>& f) {
        for (std::size_t k = 0; k < x.size(); ++k) {
            const double an = accel * f[k] * inv_mass[k / 3];
            v[k] += 0.5 * dt * (a[k] + an);
            a[k] = an;
            x[k] += dt * (v[k] + 0.5 * dt * an);
        }
        return x.data();
    }
};

// The PME water box set up at its restart positions; false (the benchmark skipped) if it fails.
bool set_up_water_box(benchmark::State& state, const Restart& r) {
    kestro::kestro_api::Kestro_input in;
    ext_pme_kestro_input_(&in);
    if (r.ok && set_up("water_box_large", in, r))
        return true;
    state.SkipWithError("water box set-up failed");
    return false;
}

void BM_pme_water_box(benchmark::State& state) {
    const Restart r = read_restart("water_box_large");
    if (!set_up_water_box(state, r))
        return;
    run_calls(state, r, 120);
    namespace ew = kestro::ewald;
    state.counters["ew_coeff"] = ew::pme_pars_real.ew_coeff;
    state.counters["nfft1"] = ew::pme_size.nfft1;
    state.counters["nfft2"] = ew::pme_size.nfft2;
    state.counters["nfft3"] = ew::pme_size.nfft3;
    state.counters["peak_MB"] = peak_memory_mb();
    ext_kestro_cleanup_();
}
// 300 timed calls after the first: the list is rebuilt on calls 102 and 241 of the pattern.
BENCHMARK(BM_pme_water_box)->Unit(benchmark::kMillisecond)->Iterations(300);

// The water box from 300 K velocities (the MD run's seed), 300 timed calls after the first.
void BM_pme_water_box_300K(benchmark::State& state) {
    const Restart r = read_restart("water_box_large");
    if (!set_up_water_box(state, r))
        return;
    const auto& mass = kestro::memory_module::mass;
    if (mass.data() == nullptr || 3 * mass.size() < static_cast<std::int64_t>(r.crd.size())) {
        state.SkipWithError("water box masses missing");
        ext_kestro_cleanup_();
        return;
    }
    Md_pattern md(r.crd, mass.data(), 300.0, 71277);
    run_calls(state, r, [&](long n, const std::vector<double>& f) {
        return n == 0 ? md.x.data() : md.step(f);
    });
    ext_kestro_cleanup_();
}
BENCHMARK(BM_pme_water_box_300K)->Unit(benchmark::kMillisecond)->Iterations(300);

void BM_gb_obc_villin(benchmark::State& state) {
    const Restart r = read_restart("villin_gas");
    kestro::kestro_api::Kestro_input in;
    const std::int32_t igb = 5;
    ext_gas_kestro_input_(&in, &igb);
    if (!r.ok || !set_up("villin_gas", in, r)) {
        state.SkipWithError("villin set-up failed");
        return;
    }
    run_calls(state, r, 10);
    ext_kestro_cleanup_();
}
BENCHMARK(BM_gb_obc_villin)->Unit(benchmark::kMillisecond)->Iterations(1000);

} // namespace

// The AMOEBA real-space multipole pair kernel over the pairs of 512 waters inside 7 A: ns per
// pair with permanent multipoles only and with both induced-dipole sets (Thole terms inside
// 4.5 A), Ewald-screened through the analytic switch and through the cubic table.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "kestro/amoeba/amoeba_direct.h"
#include "kestro/ewald/eed_table.h"

namespace {

using namespace kestro;
namespace ad = amoeba_direct;

// Coordinates, dipoles d and p and forces take three values per atom, multipoles and torque ten.
// sublists has one list per atom, whose words pack a translation number and a partner, and pairs
// is the total over all lists.
struct Box {
    std::int32_t natom = 0;
    std::vector<double> crd, multipoles, d, p, sq_polinv, torque, frc, tranvec;
    std::vector<std::int32_t> pol, back;
    std::vector<std::vector<std::uint32_t>> sublists;
    std::int64_t pairs = 0;
    std::vector<double> cubic;
};

// 512 waters on a jittered 8 x 8 x 8 lattice at liquid density; each pair within the cut-off
// listed once, under the atom whose partner lies at a non-negative z shift.
Box waters(bool induced) {
    Box b;
    const int side = 8;
    // The lattice spacing is 24.83 / 8, about 3.10 A. With the jitter and the hydrogen offsets
    // every coordinate stays between about 1.0 and 24.6 A, so no atom leaves the box and no
    // wrapping is needed.
    const double L = 24.83, a = L / side;
    std::mt19937 gen(5);
    std::uniform_real_distribution<double> jitter(-0.3, 0.3), u(-1, 1);
    for (int i = 0; i < side; ++i)
        for (int j = 0; j < side; ++j)
            for (int k = 0; k < side; ++k) {
                const double o[3] = {(i + 0.5) * a + jitter(gen), (j + 0.5) * a + jitter(gen),
                                     (k + 0.5) * a + jitter(gen)};
                const double h[2][3] = {{0.9572, 0, 0}, {-0.24, 0.927, 0}};
                b.crd.insert(b.crd.end(), o, o + 3);
                for (const auto& d : h)
                    for (int c = 0; c < 3; ++c)
                        b.crd.push_back(o[c] + d[c]);
            }
    b.natom = static_cast<std::int32_t>(b.crd.size() / 3);
    const std::size_t n = static_cast<std::size_t>(b.natom);
    b.multipoles.resize(10 * n);
    for (double& v : b.multipoles)
        v = 0.3 * u(gen);
    b.d.assign(3 * n, 0.0);
    b.p.assign(3 * n, 0.0);
    // Without induction both dipole sets stay zero and pol is 0 for every atom. The random numbers
    // drawn before this point are the same in both cases, so geometry and multipoles match between
    // the benchmarks.
    if (induced)
        for (std::size_t k = 0; k < 3 * n; ++k) {
            b.d[k] = 0.05 * u(gen);
            b.p[k] = 0.05 * u(gen);
        }
    b.pol.assign(n, induced ? 1 : 0);
    b.sq_polinv.assign(n, 1.0);
    b.torque.assign(10 * n, 0.0);
    b.frc.assign(3 * n, 0.0);
    // The identity map, counted from 1: atom i stands for itself.
    b.back.resize(n);
    for (std::size_t i = 0; i < n; ++i)
        b.back[i] = static_cast<std::int32_t>(i + 1);
    // Translation t = 5 + i + 3 j + 9 l, i, j in -1..1, l in 0..1.
    b.tranvec.assign(54, 0.0);
    // The 18 translations take three values each, hence 54. t runs from 1 (i = j = -1, l = 0) to
    // 18 (i = j = l = 1), and t = 5 is the zero shift. No l = -1 is needed, because the pair loop
    // below turns such pairs round.
    for (int l = 0; l <= 1; ++l)
        for (int j = -1; j <= 1; ++j)
            for (int i = -1; i <= 1; ++i) {
                const int t = 5 + i + 3 * j + 9 * l;
                b.tranvec[3 * (t - 1)] = i * L;
                b.tranvec[3 * (t - 1) + 1] = j * L;
                b.tranvec[3 * (t - 1) + 2] = l * L;
            }
    b.sublists.resize(n);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = i + 1; j < n; ++j) {
            double d[3];
            int s[3];
            for (int c = 0; c < 3; ++c) {
                d[c] = b.crd[3 * j + c] - b.crd[3 * i + c];
                // The nearest image of the partner. A difference of 20 A gives round(0.81) = 1, so
                // s = -1 and d = -4.83 A. As all coordinates lie inside the box, s can be only -1,
                // 0 or 1, which the translation table covers.
                s[c] = static_cast<int>(-std::round(d[c] / L));
                d[c] += s[c] * L;
            }
            if (d[0] * d[0] + d[1] * d[1] + d[2] * d[2] >= 49.0)
                continue;
            std::size_t owner = i, partner = j;
            // Seen from the other atom the shift has the opposite sign, so swapping owner and
            // partner and negating s describes the same pair with a z shift of 1. For example (1,
            // 0, -1) becomes (-1, 0, 1), which gives code 5 - 1 + 9 = 13.
            if (s[2] < 0) {
                std::swap(owner, partner);
                for (int& v : s)
                    v = -v;
            }
            const std::uint32_t code = 5 + s[0] + 3 * s[1] + 9 * s[2];
            // The code, 1 to 18, fits the five bits above bit 27. The low 27 bits hold the
            // partner's number, counted from 1.
            b.sublists[owner].push_back((code << 27) | static_cast<std::uint32_t>(partner + 1));
            ++b.pairs;
        }
    // The cubic switch table to 1.5 times the cut-off.
    const double dens = 5000.0, beta = 0.4;
    // The table is indexed by beta times distance: at 7 A that is 2.8, or knot 14 000 of about 21
    // 000, so the pairs in the list stay well inside it. Every knot takes four values.
    const int knots = static_cast<int>(beta * 7.0 * dens * 1.5);
    b.cubic.assign(4 * static_cast<std::size_t>(knots), 0.0);
    std::vector<double> scratch(static_cast<std::size_t>(knots));
    ewald::fill_eed_table(dens, knots, b.cubic, scratch, {}, 1, 1);
    return b;
}

void run(benchmark::State& state, bool induced, int eedmeth) {
    Box b = waters(induced);
    // do_flag belongs to the module, not to this run, so it is set before the kernel is called and
    // put back to 0 at the end.
    ad::do_flag = 1 | 4 | 8;
    ad::Ewald_switch sw;
    sw.eedmeth = eedmeth;
    sw.ee_type = 1;
    sw.ew_coeff = 0.4;
    sw.ee_switch_scale = 0.4;
    // This must equal dens in waters(), since it tells the kernel how closely the knots of b.cubic
    // are spaced; a different value would look up the wrong knots.
    sw.eedtbdns = 5000.0;
    sw.cubic = b.cubic;
    // The first cut-off, 7 A, goes with the 49.0 A^2 test used to build the sublists. Raising it
    // here alone would add no pairs.
    const ad::Cuts cuts{7.0, 4.5, 0.39};
    const ad::Sites sites{b.sq_polinv, b.pol, b.d, b.p, b.multipoles, b.torque};
    const ad::Images images{b.crd, b.back, b.tranvec};
    std::array<double, 9> vir{};
    // The energies, forces and virial are not reset between iterations. They serve only to keep
    // the work alive; their values are not reported.
    double e_perm = 0, e_ind = 0;
    const ad::Accumulators acc{e_perm, e_ind, b.frc, std::span<double, 9>(vir)};
    for (auto _ : state) {
        for (std::int32_t i = 1; i <= b.natom; ++i) {
            const auto& list = b.sublists[static_cast<std::size_t>(i - 1)];
            if (list.empty())
                continue;
            const std::array<double, 3> xi = {b.crd[3 * (i - 1)], b.crd[3 * (i - 1) + 1],
                                              b.crd[3 * (i - 1) + 2]};
            ad::am_direct_ene_force_i(i, list, xi, sw, cuts, sites, images, acc);
        }
        benchmark::DoNotOptimize(e_perm);
        benchmark::DoNotOptimize(b.frc.data());
    }
    ad::do_flag = 0;
    // The pair count is the work of one iteration; the library multiplies it by the iterations,
    // and the inversion turns pairs per second into time per pair.
    state.counters["time_per_pair"] = benchmark::Counter(
        static_cast<double>(b.pairs),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["pairs"] = static_cast<double>(b.pairs);
}

void BM_AmoebaDirectPermanent(benchmark::State& s) {
    run(s, false, 3);
}
void BM_AmoebaDirectInduced(benchmark::State& s) {
    run(s, true, 3);
}
void BM_AmoebaDirectInducedCubicTable(benchmark::State& s) {
    run(s, true, 1);
}
BENCHMARK(BM_AmoebaDirectPermanent)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AmoebaDirectInduced)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AmoebaDirectInducedCubicTable)->Unit(benchmark::kMillisecond);

} // namespace

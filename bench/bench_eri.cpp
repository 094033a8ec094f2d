// Two-electron integrals: the vertical recurrence of one primitive quartet by class, and every
// integral of water and of a water octamer in 6-31G* (unique shell quartets that pass the
// Schwarz test, primitive quartets screened by their pair bounds, contraction and horizontal
// recurrence; also the contraction alone, one primitive quartet at a time and several at once,
// and hrrwhole once per function quartet), with the pair
// tables and bounds made once outside the timing.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "zarku/src/modules/basis.h"
#include "zarku/src/modules/basis_reader.h"
#include "zarku/src/modules/files_names.h"
#include "zarku/src/modules/method.h"
#include "zarku/src/modules/molecule.h"
#include "zarku/src/subs/boys.h"
#include "zarku/src/subs/eri_hrr.h"
#include "zarku/src/subs/eri_quartet.h"
#include "zarku/src/subs/eri_quartet_lanes.h"
#include "zarku/src/subs/eri_screen.h"
#include "zarku/src/subs/eri_vrr.h"

namespace {

namespace bas = zarku::zarku_basis_module;
namespace mol = zarku::zarku_molspec_module;

struct Atom {
    int z;
    double x, y, z_coord; // Å
};

const std::vector<Atom> water = {
    {8, 0.0, 0.0, 0.0}, {1, 0.7570, 0.0, 0.5870}, {1, -0.7570, 0.0, 0.5870}};

// Cubic octamer: oxygens on the corners of a cube of edge 2.74 Å, one hydrogen of each water
// along a cube edge towards a neighbour, the other pointing outwards.
const std::vector<Atom> octamer = {
    {8, -1.3700, -1.3700, -1.3700}, {1, -1.3700, -0.4000, -1.3700}, {1, -2.0340, -1.6129, -2.0340},
    {8, -1.3700, -1.3700, 1.3700},  {1, -0.4000, -1.3700, 1.3700},  {1, -1.6129, -2.0340, 2.0340},
    {8, -1.3700, 1.3700, -1.3700},  {1, -1.3700, 0.4000, -1.3700},  {1, -2.0340, 1.6129, -2.0340},
    {8, -1.3700, 1.3700, 1.3700},   {1, -0.4000, 1.3700, 1.3700},   {1, -1.6129, 2.0340, 2.0340},
    {8, 1.3700, -1.3700, -1.3700},  {1, 1.3700, -0.4000, -1.3700},  {1, 2.0340, -1.6129, -2.0340},
    {8, 1.3700, -1.3700, 1.3700},   {1, 0.4000, -1.3700, 1.3700},   {1, 1.6129, -2.0340, 2.0340},
    {8, 1.3700, 1.3700, -1.3700},   {1, 1.3700, 0.4000, -1.3700},   {1, 2.0340, 1.6129, -2.0340},
    {8, 1.3700, 1.3700, 1.3700},    {1, 0.4000, 1.3700, 1.3700},    {1, 1.6129, 2.0340, 2.0340},
};

constexpr double bohr_per_angstrom = 1.0 / 0.529177249;
constexpr double int_cutoff = 1e-10;
constexpr double prim_cutoff = 1e-11;

void set_up(const std::vector<Atom>& atoms, zarku::Eri_pair_list& list) {
    mol::natom = static_cast<int>(atoms.size());
    mol::zarku_molspec.natom = &mol::natom;
    mol::zarku_molspec.atomicno.clear();
    mol::zarku_molspec.nuccharge.clear();
    mol::xyz.clear();
    for (const Atom& a : atoms) {
        mol::zarku_molspec.atomicno.push_back(a.z);
        mol::zarku_molspec.nuccharge.push_back(a.z);
        for (double c : {a.x, a.y, a.z_coord})
            mol::xyz.push_back(c * bohr_per_angstrom);
    }
    mol::zarku_molspec.xyz = &mol::xyz;
    zarku::zarku_method_module::zarku_method = {};
    zarku::zarku_files_module::basisfilename = std::string(KESTRO_TEST_DATA) + "/basis/6-31GS.BAS";
    int ierr = 0, first = 0, last = 0;
    zarku::readbasis(mol::natom, 0, 0, first, last, ierr);
    bas::normalize_basis();
    bas::allocate_basis(bas::zarku_basis);
    zarku::zarku_cshell_eri_module::get_eri_precomputables();
    zarku::zarku_cutoff_module::schwarzoff();
    zarku::build_eri_pair_list(list, int_cutoff);
}

// Every unique quartet (s t|u v), s <= t, u <= v, (u, v) not after (s, t); with `hrr` false only
// the contraction (vertical recurrence included), so the difference is the horizontal step; with
// `lanes` false every primitive quartet one at a time, with `derivatives` the gradient's classes.
void all_integrals(benchmark::State& state, const std::vector<Atom>& atoms, bool hrr = true,
                   bool lanes = true, bool derivatives = false) {
    zarku::Eri_pair_list list;
    set_up(atoms, list);
    zarku::Eri_quartet_work w;
    w.lanes = lanes;
    std::vector<double> out(6 * 6 * 6 * 6);
    std::vector<const zarku::Eri_shell_pair*> pairs;
    for (const auto& p : list.pairs)
        if (p.s <= p.t)
            pairs.push_back(&p);
    long long integrals = 0;
    for (auto _ : state) {
        double sum = 0.0;
        integrals = 0;
        for (std::size_t a = 0; a < pairs.size(); ++a)
            for (std::size_t b = 0; b <= a; ++b) {
                const zarku::Eri_shell_pair& bra = *pairs[a];
                const zarku::Eri_shell_pair& ket = *pairs[b];
                if (!(bra.bound * ket.bound > int_cutoff))
                    continue;
                zarku::contract_quartet(list, bra, ket, 1.0, prim_cutoff, true, derivatives, w);
                if (!hrr) {
                    benchmark::DoNotOptimize(w.store.data());
                    continue;
                }
                zarku::quartet_integrals(list, bra, ket, w, out.data());
                const int n = zarku::shell_block(bra.s).count * zarku::shell_block(bra.t).count *
                              zarku::shell_block(ket.s).count * zarku::shell_block(ket.t).count;
                for (int k = 0; k < n; ++k)
                    sum += out[static_cast<std::size_t>(k)];
                integrals += n;
            }
        benchmark::DoNotOptimize(sum);
    }
    state.counters["integrals"] = static_cast<double>(integrals);
    state.counters["nbasis"] = bas::nbasis;
}

void BM_eri_all_water_631gs(benchmark::State& state) {
    all_integrals(state, water);
}
BENCHMARK(BM_eri_all_water_631gs)->Unit(benchmark::kMillisecond);

void BM_eri_all_water_octamer_631gs(benchmark::State& state) {
    all_integrals(state, octamer);
}
BENCHMARK(BM_eri_all_water_octamer_631gs)->Unit(benchmark::kMillisecond);

// range(0): 1 several primitive quartets at once on the vector unit, 0 one at a time; range(1):
// 1 with the gradient's derivative classes.
void BM_eri_contract_water_octamer_631gs(benchmark::State& state) {
    all_integrals(state, octamer, false, state.range(0) != 0, state.range(1) != 0);
    state.SetLabel(zarku::lane_target_name());
}
BENCHMARK(BM_eri_contract_water_octamer_631gs)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

// hrrwhole once per function quartet of the water's unique shell quartets (the per-integral
// path of the Fock and gradient drivers), stores contracted once outside the timing.
void BM_hrrwhole_water_631gs(benchmark::State& state) {
    zarku::Eri_pair_list list;
    set_up(water, list);
    // One copy of the contracted stores per shell quartet and its function quartets.
    struct Function_quartet {
        zarku::Hrr_quartet q;
        std::size_t offset;
    };
    struct Shell_quartet {
        std::vector<double> store;
        int ld;
        std::vector<Function_quartet> fns;
    };
    std::vector<Shell_quartet> quartets;
    auto& rec = bas::zarku_basis;
    auto klmn = rec.klmn_view();
    zarku::Eri_quartet_work w;
    long long integrals = 0;
    for (const auto& bra : list.pairs)
        for (const auto& ket : list.pairs) {
            if (bra.s > bra.t || ket.s > ket.t || &ket > &bra)
                continue;
            zarku::contract_quartet(list, bra, ket, 1.0, prim_cutoff, true, false, w);
            const std::size_t nstore =
                static_cast<std::size_t>(w.ne * w.nf) *
                static_cast<std::size_t>(w.nparts[0] * w.nparts[1] * w.nparts[2] * w.nparts[3]);
            Shell_quartet sq{
                std::vector<double>(w.store.begin(), w.store.begin() + nstore), w.ne, {}};
            const zarku::Shell_block b[4] = {zarku::shell_block(bra.s), zarku::shell_block(bra.t),
                                             zarku::shell_block(ket.s), zarku::shell_block(ket.t)};
            for (int i = b[0].first; i < b[0].first + b[0].count; ++i)
                for (int j = b[1].first; j < b[1].first + b[1].count; ++j)
                    for (int k = b[2].first; k < b[2].first + b[2].count; ++k)
                        for (int l = b[3].first; l < b[3].first + b[3].count; ++l) {
                            int L[4];
                            const int f[4] = {i, j, k, l};
                            for (int n = 0; n < 4; ++n)
                                L[n] = klmn(1, f[n]) + klmn(2, f[n]) + klmn(3, f[n]);
                            const zarku::Hrr_store S = w.part_store(L[0], L[1], L[2], L[3]);
                            sq.fns.push_back({zarku::hrr_quartet(i, j, k, l, bra, ket),
                                              static_cast<std::size_t>(S.s - w.store.data())});
                            ++integrals;
                        }
            quartets.push_back(std::move(sq));
        }
    for (auto _ : state) {
        double sum = 0.0;
        for (const Shell_quartet& sq : quartets)
            for (const Function_quartet& f : sq.fns) {
                double y = 0.0;
                zarku::hrrwhole(f.q, {sq.store.data() + f.offset, sq.ld}, y);
                sum += y;
            }
        benchmark::DoNotOptimize(sum);
    }
    state.counters["integrals"] = static_cast<double>(integrals);
}
BENCHMARK(BM_hrrwhole_water_631gs)->Unit(benchmark::kMicrosecond);

// One primitive quartet's vertical recurrence for class code range(0).
void BM_vertical(benchmark::State& state) {
    const int code = static_cast<int>(state.range(0));
    std::vector<double> w(zarku::vrr_work_size(code), 0.0);
    const zarku::Vrr_work v = zarku::vrr_extents(code, w.data());
    const zarku::Vrr_geometry g{{0.1, -0.2, 0.3},
                                {0.05, 0.02, -0.04},
                                0.4,
                                0.45,
                                {-0.3, 0.2, 0.1},
                                {0.07, -0.03, 0.02},
                                0.35,
                                0.55,
                                0.18};
    double F[16];
    zarku::fmt(code / 10 + code % 10, 0.8, F);
    for (int m = 0; m <= code / 10 + code % 10; ++m)
        v(1, 1, m) = F[m];
    for (auto _ : state) {
        zarku::vertical(code, g, v);
        benchmark::DoNotOptimize(w.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_vertical)->Arg(11)->Arg(22)->Arg(33)->Arg(44)->Arg(55);

} // namespace

// The horizontal recurrence of whole shell quartets (quartet_integrals, the path of the Fock
// build) over the octamer's unique shell quartets within the integral cutoff of the first
// 2000, each contracted once outside the timing.
void BM_quartet_integrals_water_octamer_631gs(benchmark::State& state) {
    zarku::Eri_pair_list list;
    set_up(octamer, list);
    struct Shell_quartet {
        const zarku::Eri_shell_pair* bra;
        const zarku::Eri_shell_pair* ket;
        zarku::Eri_quartet_work w;
    };
    std::vector<Shell_quartet> quartets;
    std::size_t most = 0;
    long long integrals = 0, seen = 0;
    zarku::Eri_quartet_work w;
    for (const auto& bra : list.pairs)
        for (const auto& ket : list.pairs) {
            if (bra.s > bra.t || ket.s > ket.t || &ket > &bra ||
                !(bra.bound * ket.bound > int_cutoff) || seen++ % 40 != 0)
                continue;
            if (zarku::contract_quartet(list, bra, ket, 1.0, prim_cutoff, true, false, w) == 0)
                continue;
            const std::size_t n = static_cast<std::size_t>(bra.block_s.count * bra.block_t.count *
                                                           ket.block_s.count * ket.block_t.count);
            most = std::max(most, n);
            integrals += static_cast<long long>(n);
            // What quartet_integrals reads of the work space: the stores and their layout.
            Shell_quartet q{&bra, &ket, {}};
            q.w.store = w.store;
            q.w.ne = w.ne;
            q.w.nf = w.nf;
            std::copy(w.qs, w.qs + 4, q.w.qs);
            std::copy(w.nparts, w.nparts + 4, q.w.nparts);
            quartets.push_back(std::move(q));
        }
    std::vector<double> out(most);
    for (auto _ : state) {
        double sum = 0.0;
        for (const Shell_quartet& q : quartets) {
            zarku::quartet_integrals(list, *q.bra, *q.ket, q.w, out.data());
            sum += out[0];
        }
        benchmark::DoNotOptimize(sum);
    }
    state.counters["integrals"] = static_cast<double>(integrals);
}
BENCHMARK(BM_quartet_integrals_water_octamer_631gs)->Unit(benchmark::kMicrosecond);

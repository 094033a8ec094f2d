// The PB direct sums and the multipole reaction field: all non-excluded pairs of a solute with
// and without a block of rigid waters (ns per pair), the listed pairs within a cut-off, and the
// multipole series at the default order (ns per atom).
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "solvix/pb_arrays.h"
#include "solvix/pb_direct.h"
#include "solvix/pb_mpfrc.h"
#include "solvix/poisson_boltzmann.h"

namespace {

using namespace kestro::poisson_boltzmann;

struct Cloud {
    int natom = 0;
    std::vector<double> x, q, cn1{6e5, 5e5, 0}, cn2{600, 500, 0};
    std::vector<std::int32_t> type, ico{1, 2, 2, 3}, residue_pointer, nex, iex;

    // nsolute atoms of type 1 then nwaters waters (oxygen type 1, hydrogens type 2 without
    // Lennard-Jones), at liquid density.
    Cloud(int nsolute, int nwaters) {
        natom = nsolute + 3 * nwaters;
        // A 2 by 2 table of one-based indices into cn1 and cn2. The pair of types 1 and 1 uses
        // entry 1; 1-2, 2-1 and 2-2 use entry 3, whose coefficients are zero. Hydrogens thus have
        // no Lennard-Jones term with any atom.
        ico = {1, 3, 3, 3};
        cn1 = {6e5, 0, 0};
        cn2 = {600, 0, 0};
        // Allows 10 A^3 per atom, so 30 A^3 per water. 2000 atoms give a cube of about 27.1 A.
        const double side = std::cbrt(natom * 10.0);
        // The fixed seed makes the cloud the same in every run, which keeps timings comparable.
        std::mt19937 rng(7);
        std::uniform_real_distribution<double> pos(0.0, side), crg(-0.5, 0.5);
        for (int i = 0; i < nsolute; ++i) {
            x.insert(x.end(), {pos(rng), pos(rng), pos(rng)});
            // BM_mpfrc divides by the same factor to get back charges between -0.5 and 0.5.
            q.push_back(18.2223 * crg(rng));
            type.push_back(1);
            // Each solute atom is a residue of its own, so residue and atom numbers agree up to
            // the first water.
            residue_pointer.push_back(i + 1);
        }
        for (int w = 0; w < nwaters; ++w) {
            const double o[3] = {pos(rng), pos(rng), pos(rng)};
            // The hydrogens are 0.96 A from the oxygen, the second one by sqrt(0.24^2 + 0.93^2).
            // All waters have the same orientation, and their charges add up to zero.
            x.insert(x.end(),
                     {o[0], o[1], o[2], o[0] + 0.96, o[1], o[2], o[0] - 0.24, o[1] + 0.93, o[2]});
            q.insert(q.end(), {-15.2, 7.6, 7.6});
            type.insert(type.end(), {1, 2, 2});
            residue_pointer.push_back(nsolute + 3 * w + 1);
        }
        // The closing entry gives the last residue an end, as the next start does for the others.
        residue_pointer.push_back(natom + 1);
        nex.assign(natom, 0);
        iex.assign(static_cast<std::size_t>(max_exclusions * natom), 0);
        // Each water atom excludes the other two, in both directions, by one-based number. With
        // 500 solute atoms the first oxygen has index 500 and lists 502 and 503. Solute atoms
        // exclude nothing.
        for (int w = 0; w < nwaters; ++w) {
            const int o = nsolute + 3 * w;
            for (int a = 0; a < 3; ++a)
                for (int b = 0; b < 3; ++b)
                    if (a != b)
                        iex[(o + a) * max_exclusions + nex[o + a]++] = o + b + 1;
        }
    }

    Direct_topology topology(int nsolute, int nwaters) const {
        Direct_topology t;
        t.natom = natom;
        t.ntypes = 2;
        t.eneopt = 2;
        // These are residue numbers, not atom numbers: 500 solute atoms and 500 waters give 501 to
        // 1000. Without waters the defaults stay.
        if (nwaters > 0) {
            t.first_water = nsolute + 1;
            t.last_water = nsolute + nwaters;
        }
        t.residue_pointer = residue_pointer;
        t.atom_type_index = type;
        t.nonbonded_parm_index = ico;
        t.nex = nex;
        t.iex = iex;
        t.cn1 = cn1;
        t.cn2 = cn2;
        return t;
    }
};

void BM_directnocut(benchmark::State& st) {
    const int nsolute = static_cast<int>(st.range(0)), nwaters = static_cast<int>(st.range(1));
    const Cloud c(nsolute, nwaters);
    const Direct_topology t = c.topology(nsolute, nwaters);
    // A global switch that forces the water loop on or off for this run. It is put back to -1 at
    // the end so that the choice does not reach later benchmarks.
    water_fast_path = st.range(2) != 0 ? 1 : 0;
    std::vector<double> f(3 * c.natom);
    double el = 0, vdw = 0;
    std::int32_t proatm = 0;
    for (auto _ : st) {
        pb_directnocut({}, t, proatm, c.q, c.x, f, el, vdw);
        benchmark::DoNotOptimize(el);
    }
    // Counts all pairs i < j, including the three excluded ones inside each water. All three
    // argument sets have 2000 atoms and so 1,999,000 pairs, which makes their times comparable.
    const double pairs = 0.5 * c.natom * (c.natom - 1.0);
    // The iterations are multiplied in by hand, so a plain rate is enough. The factor 1e-9 turns
    // the inverted value from seconds into nanoseconds per pair.
    st.counters["ns_per_pair"] = benchmark::Counter(
        pairs * st.iterations() * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    water_fast_path = -1;
}
// Solute alone; solute with waters on the fast path and on the generic loop.
BENCHMARK(BM_directnocut)->Args({2000, 0, 1})->Args({500, 500, 1})->Args({500, 500, 0});

void BM_directwtcut(benchmark::State& st) {
    const Cloud c(static_cast<int>(st.range(0)), 0);
    // Every pair within 9 A, in the cut-off section.
    std::vector<std::int32_t> iar1pb(4 * (c.natom + 1), 0), iprshrt;
    std::vector<double> cn1pb, cn2pb, cn3pb;
    for (int i = 1; i <= c.natom; ++i) {
        // Atom i, counted from one, owns the four offsets from 4 * i; this one is where its pairs
        // start.
        iar1pb[4 * i] = static_cast<int>(iprshrt.size());
        for (int j = i + 1; j <= c.natom; ++j) {
            double r2 = 0;
            for (int k = 0; k < 3; ++k)
                r2 += std::pow(c.x[3 * (i - 1) + k] - c.x[3 * (j - 1) + k], 2);
            // The square of 9 A. Pairs are taken with j > i, so each is listed once.
            if (r2 > 81)
                continue;
            // The list and the three coefficient arrays run in parallel and must grow together.
            // The charge product is stored with its sign reversed.
            iprshrt.push_back(j);
            cn1pb.push_back(6e5);
            cn2pb.push_back(600);
            cn3pb.push_back(-c.q[i - 1] * c.q[j - 1]);
        }
        // All pairs of atom i lie between the first two offsets. Equal values for the other three
        // leave the later sections empty.
        iar1pb[4 * i + 1] = iar1pb[4 * i + 2] = iar1pb[4 * i + 3] =
            static_cast<int>(iprshrt.size());
    }
    std::vector<double> f(3 * c.natom);
    double el = 0, vdw = 0;
    for (auto _ : st) {
        pb_directwtcut({}, c.natom, c.natom, iprshrt, iar1pb, cn1pb, cn2pb, cn3pb, c.x, f, el, vdw);
        benchmark::DoNotOptimize(el);
    }
    st.counters["ns_per_pair"] =
        benchmark::Counter(static_cast<double>(iprshrt.size()) * st.iterations() * 1e-9,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_directwtcut)->Arg(5000);

void BM_mpfrc(benchmark::State& st) {
    const Cloud c(static_cast<int>(st.range(0)), 0);
    // Charges without the factor that the constructor applied.
    std::vector<double> acrg(c.q.size());
    for (std::size_t i = 0; i < acrg.size(); ++i)
        acrg[i] = c.q[i] / 18.2223;
    const double side = std::cbrt(c.natom * 10.0);
    // The three halves are the centre of the cube. No atom is farther from it than a corner, 0.866
    // of the side, which is less than the side itself passed as the second value. For 1000 atoms
    // that is 18.7 A against 21.5 A.
    const Multipole_sphere sp{static_cast<std::int32_t>(st.range(1)),
                              side,
                              side / 2,
                              side / 2,
                              side / 2,
                              eps0,
                              80 * eps0};
    std::vector<double> f(3 * c.natom);
    double e = 0;
    for (auto _ : st) {
        pb_mpfrc(c.natom, 1, c.natom, sp, acrg, c.x, f, e);
        benchmark::DoNotOptimize(e);
    }
    st.counters["ns_per_atom"] =
        benchmark::Counter(c.natom * st.iterations() * 1e-9,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_mpfrc)->Args({1000, 80})->Args({1000, 20});

} // namespace

// Bonded energy and forces (bonds, angles, dihedrals with their 1-4 pairs, the 1-4 pairs alone) on
// the villin headpiece in the gas phase. The lists and tables are read here straight from the
// topology sections, so the kernels are timed alone. The argument is the thread count (counter
// "threads"); a short list may run on fewer, as the kernels decide.
#include <benchmark/benchmark.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "kestro/terms/bonded_kernels.h"
#include "kestro/terms/nb14.h"
#include "lib/threads.h"

namespace {

using namespace kestro::bonded;

// Fixed-width fields of every %FLAG section (10I8 integers, 5E16.8 reals).
std::map<std::string, std::vector<std::string>> read_sections(const std::string& path) {
    // Goes line by line, remembering the current section name and field width. Text before the
    // first flag is ignored, and a file that cannot be opened throws.
    std::ifstream in(path);
    if (!in)
        throw std::runtime_error("cannot open " + path);
    std::map<std::string, std::vector<std::string>> out;
    std::string line, flag;
    int width = 0;
    while (std::getline(in, line)) {
        if (line.rfind("%FLAG", 0) == 0) {
            std::istringstream s(line.substr(5));
            s >> flag;
            // Creates the section even if no data follows, so that a later at() finds an empty
            // list instead of throwing.
            out[flag];
        } else if (line.rfind("%FORMAT", 0) == 0) {
            width = line.find('I') != std::string::npos
                        ? 8
                        : (line.find('E') != std::string::npos ? 16 : 0);
        } else if (!flag.empty() && width > 0) {
            // Cuts by column, since neighbouring fields may touch without a blank. A tail shorter
            // than one field is dropped, and a blank line adds nothing.
            for (std::size_t p = 0; p + width <= line.size(); p += width)
                out[flag].push_back(line.substr(p, width));
        }
    }
    return out;
}

// Owns the topology and coordinate arrays. The accessors below return structures of raw pointers
// into these vectors, so the object must outlive them and its vectors must not be resized
// meanwhile.
struct Villin {
    std::vector<double> x, charge, rk, req, tk, teq, pk, pn, phase, gamc, gams, scee, scnb, lja,
        ljb;
    std::vector<std::int32_t> iac, ipn;
    std::vector<std::int32_t> bi, bj, bt, ai, aj, ak, at, di, dj, dk, dl, dt;

    Villin() {
        const std::string dir = std::string(KESTRO_TEST_DATA) + "/villin_gas/";
        auto sec = read_sections(dir + "system.top");
        // A missing section makes at() throw, so an incomplete topology stops the setup instead of
        // yielding empty tables.
        const auto reals = [&](const char* f) {
            std::vector<double> v;
            for (const auto& s : sec.at(f))
                v.push_back(std::stod(s));
            return v;
        };
        const auto ints = [&](const char* f) {
            std::vector<std::int32_t> v;
            for (const auto& s : sec.at(f))
                v.push_back(std::stoi(s));
            return v;
        };
        charge = reals("CHARGE");
        iac = ints("ATOM_TYPE_INDEX");
        rk = reals("BOND_FORCE_CONSTANT"), req = reals("BOND_EQUIL_VALUE");
        tk = reals("ANGLE_FORCE_CONSTANT"), teq = reals("ANGLE_EQUIL_VALUE");
        pk = reals("DIHEDRAL_FORCE_CONSTANT"), pn = reals("DIHEDRAL_PERIODICITY");
        phase = reals("DIHEDRAL_PHASE");
        scee = reals("SCEE_SCALE_FACTOR"), scnb = reals("SCNB_SCALE_FACTOR");
        lja = reals("LENNARD_JONES_ACOEF"), ljb = reals("LENNARD_JONES_BCOEF");
        // Derives the per-type dihedral tables. The two scale arrays are indexed by the same t, so
        // they need at least as many elements as there are force constants.
        for (std::size_t t = 0; t < pk.size(); ++t) {
            // Folds the phase into the force constant: pk = 0.2 with a phase of pi gives gamc =
            // -0.2 and gams close to 0.
            gamc.push_back(pk[t] * std::cos(phase[t]));
            gams.push_back(pk[t] * std::sin(phase[t]));
            // The integer periodicity loses its sign, so -3.0 becomes 3, while pn keeps the signed
            // value.
            ipn.push_back(static_cast<std::int32_t>(std::lround(std::abs(pn[t]))));
            // Stores the reciprocal so that the scale can be applied as a factor: 1.2 becomes
            // about 0.833. A zero stays zero, which avoids dividing by it.
            scee[t] = scee[t] != 0 ? 1 / scee[t] : 0;
            scnb[t] = scnb[t] != 0 ? 1 / scnb[t] : 0;
        }
        // With-hydrogen lists first, the others directly after, as the engine lays them out.
        for (const char* f : {"BONDS_INC_HYDROGEN", "BONDS_WITHOUT_HYDROGEN"}) {
            const auto v = ints(f);
            // Each record is two atoms and a type. The atom fields are kept as read, as coordinate
            // offsets (three per atom) rather than atom numbers; an incomplete last record is
            // dropped.
            for (std::size_t n = 0; n + 2 < v.size(); n += 3)
                bi.push_back(v[n]), bj.push_back(v[n + 1]), bt.push_back(v[n + 2]);
        }
        for (const char* f : {"ANGLES_INC_HYDROGEN", "ANGLES_WITHOUT_HYDROGEN"}) {
            const auto v = ints(f);
            for (std::size_t n = 0; n + 3 < v.size(); n += 4)
                ai.push_back(v[n]), aj.push_back(v[n + 1]), ak.push_back(v[n + 2]),
                    at.push_back(v[n + 3]);
        }
        for (const char* f : {"DIHEDRALS_INC_HYDROGEN", "DIHEDRALS_WITHOUT_HYDROGEN"}) {
            const auto v = ints(f);
            // Four atoms and a type per record. The signs of the third and fourth atoms must
            // survive, because they mark entries without a 1-4 pair, which BM_pairs_14 tests.
            for (std::size_t n = 0; n + 4 < v.size(); n += 5)
                di.push_back(v[n]), dj.push_back(v[n + 1]), dk.push_back(v[n + 2]),
                    dl.push_back(v[n + 3]), dt.push_back(v[n + 4]);
        }
        std::ifstream crd(dir + "system.crd");
        std::string title;
        std::getline(crd, title);
        int natom = 0;
        crd >> natom;
        std::string rest;
        // Discards whatever follows the atom count on its line, so that it is not read as a
        // coordinate.
        std::getline(crd, rest);
        x.resize(3 * natom);
        for (double& v : x)
            crd >> v;
        // A short or malformed file leaves the stream failed. The count check catches coordinates
        // that belong to another topology.
        if (!crd || natom != static_cast<int>(charge.size()))
            throw std::runtime_error("bad villin_gas files");
    }
    Bond_list bonds() const {
        return {static_cast<std::int32_t>(bi.size()), bi.data(), bj.data(), bt.data()};
    }
    Angle_list angles() const {
        return {static_cast<std::int32_t>(ai.size()), ai.data(), aj.data(), ak.data(), at.data()};
    }
    Dihedral_list dihedrals() const {
        return {static_cast<std::int32_t>(di.size()),
                di.data(),
                dj.data(),
                dk.data(),
                dl.data(),
                dt.data()};
    }
    Dihedral_params dpar() const {
        return {pk.data(),   pn.data(),   ipn.data(), gamc.data(),
                gams.data(), scee.data(), scnb.data()};
    }
    // Switches on the 1-4 part of the dihedral kernel and lends it charges, types and
    // Lennard-Jones tables; the 1-4 scale factors travel in dpar() instead.
    Pair14 pair14() const {
        Pair14 p;
        p.on = true;
        p.charge = charge.data();
        p.atom_type = iac.data();
        p.lj_a = lja.data();
        p.lj_b = ljb.data();
        return p;
    }
};

// The files are read on the first call only, and the benchmarks then share one constant object.
// Each of them calls this before its timed loop, so the parsing is not measured.
const Villin& villin() {
    static const Villin v;
    return v;
}

// Sets the run's thread count from the benchmark argument.
void use_threads(benchmark::State& state) {
    kestro::threads::set_count(static_cast<int>(state.range(0)));
    // Records the requested count, not the number of threads a kernel really used.
    state.counters["threads"] = static_cast<double>(state.range(0));
}

void BM_bonds(benchmark::State& state) {
    const Villin& v = villin();
    use_threads(state);
    // Zeroed once, outside the loop; unlike BM_all_valence, this benchmark does not time a
    // clearing of the forces.
    std::vector<double> f(v.x.size());
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            bond_energy(v.bonds(), {v.rk.data(), v.req.data()}, v.x.data(), f.data()));
    }
    state.SetItemsProcessed(state.iterations() * v.bi.size());
}

void BM_angles(benchmark::State& state) {
    const Villin& v = villin();
    use_threads(state);
    std::vector<double> f(v.x.size());
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            angle_energy(v.angles(), {v.tk.data(), v.teq.data()}, v.x.data(), f.data()));
    }
    state.SetItemsProcessed(state.iterations() * v.ai.size());
}

void BM_dihedrals_with_14(benchmark::State& state) {
    const Villin& v = villin();
    use_threads(state);
    std::vector<double> f(v.x.size());
    const Pair14 p14 = v.pair14();
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            dihedral_energy(v.dihedrals(), v.dpar(), v.x.data(), f.data(), p14));
    }
    // The rate counts dihedral entries; the 1-4 pairs handled in the same call are not added.
    state.SetItemsProcessed(state.iterations() * v.di.size());
}

// One force evaluation's whole valence share, forces cleared as the force routine does.
void BM_all_valence(benchmark::State& state) {
    const Villin& v = villin();
    use_threads(state);
    std::vector<double> f(v.x.size());
    const Pair14 p14 = v.pair14();
    for (auto _ : state) {
        // The clearing is inside the timed loop and so part of the measured cost. It must come
        // before the three kernels, which all receive the same force array.
        std::fill(f.begin(), f.end(), 0.0);
        double e = bond_energy(v.bonds(), {v.rk.data(), v.req.data()}, v.x.data(), f.data());
        e += angle_energy(v.angles(), {v.tk.data(), v.teq.data()}, v.x.data(), f.data());
        const auto d = dihedral_energy(v.dihedrals(), v.dpar(), v.x.data(), f.data(), p14);
        // Uses every energy component, so none of the work can be discarded as unused.
        benchmark::DoNotOptimize(e + d.dihedral + d.vdw_14 + d.elec_14);
        benchmark::DoNotOptimize(f.data());
    }
}

// The 1-4 pairs of the periodic runs (point charges, evaluated apart from the dihedrals): the
// end atoms of every dihedral that keeps its pair.
void BM_pairs_14(benchmark::State& state) {
    const Villin& v = villin();
    use_threads(state);
    // Built before the timed loop as triples of first atom, last atom and dihedral type. A
    // negative third or fourth atom drops the entry. Offsets become atom numbers counted from 1:
    // offset 12 gives 12 / 3 + 1 = 5.
    std::vector<std::int32_t> list;
    for (std::size_t n = 0; n < v.di.size(); ++n)
        if (v.dk[n] >= 0 && v.dl[n] >= 0)
            list.insert(list.end(), {v.di[n] / 3 + 1, v.dl[n] / 3 + 1, v.dt[n]});
    const auto count = static_cast<std::int32_t>(list.size() / 3);
    // The scale factors passed here are already the reciprocals formed in the Villin constructor.
    const kestro::Nb14_params p{v.charge.data(), v.iac.data(),  v.lja.data(),
                                v.ljb.data(),    v.scee.data(), v.scnb.data()};
    std::vector<double> f(v.x.size());
    double vir[9] = {};
    for (auto _ : state) {
        kestro::Nb14_energy e;
        kestro::do_14_cg(list.data(), count, p, v.x.data(), f.data(), e, vir, 1, 0, 1);
        benchmark::DoNotOptimize(e.elec + e.vdw);
    }
    state.SetItemsProcessed(state.iterations() * count);
}

} // namespace

// The arguments are thread counts for the kernels, applied by use_threads; the benchmark library
// itself still runs each function on one thread.
BENCHMARK(BM_pairs_14)->Arg(1)->Arg(2)->Arg(4)->Arg(8);
BENCHMARK(BM_bonds)->Arg(1)->Arg(2)->Arg(4)->Arg(8);
BENCHMARK(BM_angles)->Arg(1)->Arg(2)->Arg(4)->Arg(8);
BENCHMARK(BM_dihedrals_with_14)->Arg(1)->Arg(2)->Arg(4)->Arg(8);
BENCHMARK(BM_all_valence)->Arg(1)->Arg(2)->Arg(4)->Arg(8);

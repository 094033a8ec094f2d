// Repeated energy calls through the exported entry points: the pair list kept between calls
// against a fresh-list evaluation (a forced build and a new set-up), the rebuilds the skin test
// and a box change ask for, and the results of every shipped system against the values stored
// in tests/data/energy_reference.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kestro/api/tests/api_systems.h"
#include "kestro/core/ew_cntrl.h"
#include "kestro/core/memory.h"
#include "kestro/core/run_options.h"
#include "kestro/core/simd.h"
#include "kestro/ewald/nblist.h"
#include "kestro/ewald/short_ene.h"
#include "lib/tests/thread_counts.h"
#include "lib/threads.h"

namespace kestro {
namespace {

constexpr double rel_tol = 1e-12;

using testing::Api_test;
using testing::Energy;
using testing::name_field;
using testing::restart_box;
using testing::restart_coordinates;
using testing::setup_captured;
using testing::topology_of;

kestro_api::Kestro_input input_for(int igb) {
    kestro_api::Kestro_input in;
    if (igb < 0) {
        ext_pme_kestro_input_(&in);
    } else {
        const std::int32_t gb = igb;
        ext_gas_kestro_input_(&in, &gb);
    }
    return in;
}

// Set up `name` at positions x (the periodic systems with their restart box); igb < 0 is PME.
void set_up(const std::string& name, const std::vector<double>& x, int igb,
            const double* box = nullptr) {
    const auto restart = restart_box(name);
    const auto r = setup_captured(name_field(topology_of(name)), x, input_for(igb),
                                  igb < 0 ? (box ? box : restart.data()) : nullptr);
    ASSERT_EQ(r.ierr, 0) << r.out << r.err;
}

Energy energy_of(const std::vector<double>& x) {
    return testing::energy_call(x.size());
}

// Every term within term_tol of its size, the total within term_tol of the sum of the terms' sizes
// (the terms can nearly cancel), every force within force_tol of the largest force; by default
// term_tol and force_tol are rel_tol.
void expect_same(const Energy& a, const Energy& b, const std::string& what,
                 double term_tol = rel_tol, double force_tol = rel_tol) {
    double e_scale = 0;
    for (int k = 2; k <= state::Potential_energy_rec::count; ++k)
        e_scale += std::abs(b.pot(k));
    for (int k = 1; k <= state::Potential_energy_rec::count; ++k)
        EXPECT_LE(std::abs(a.pot(k) - b.pot(k)),
                  term_tol * (k == 1 ? e_scale : std::max(std::abs(b.pot(k)), 1e-3 * e_scale)))
            << what << ": term " << k << " " << a.pot(k) << " vs " << b.pot(k);
    ASSERT_EQ(a.f.size(), b.f.size());
    double f_scale = 0, worst = 0;
    for (double v : b.f)
        f_scale = std::max(f_scale, std::abs(v));
    for (std::size_t k = 0; k < a.f.size(); ++k)
        worst = std::max(worst, std::abs(a.f[k] - b.f[k]));
    EXPECT_LE(worst, force_tol * f_scale) << what << ": forces";
}

// Positions moved by `step` A per call along a fixed direction per atom.
std::vector<double> moved(const std::vector<double>& x0, double distance) {
    std::vector<double> x = x0;
    for (std::size_t i = 0; 3 * i < x.size(); ++i) {
        const double phi = 2.399963 * static_cast<double>(i), z = std::cos(0.7 * i);
        const double s = std::sqrt(1.0 - z * z);
        x[3 * i] += distance * s * std::cos(phi);
        x[3 * i + 1] += distance * s * std::sin(phi);
        x[3 * i + 2] += distance * z;
    }
    return x;
}

class Kept_list : public Api_test, public ::testing::WithParamInterface<const char*> {};

TEST_P(Kept_list, CallsKeepTheListAndAgreeWithAFreshList) {
    const std::string name = GetParam();
    const std::vector<double> x0 = restart_coordinates(name);
    set_up(name, x0, -1);
    const std::int64_t builds0 = nblist::list_builds;
    energy_of(x0);
    EXPECT_EQ(nblist::list_builds, builds0 + 1) << "the first call builds the list";

    // Twenty calls 0.04 A apart: 0.8 A in all, inside half the 2 A skin.
    std::vector<double> x;
    Energy kept;
    for (int n = 1; n <= 20; ++n) {
        x = moved(x0, 0.04 * n);
        ext_set_positions_(x.data());
        kept = energy_of(x);
    }
    EXPECT_EQ(nblist::list_builds, builds0 + 1) << "the skin test kept the list";

    // The same positions with a list built on this call (nbflag 0, ntnb 1).
    ewald::ew_upd.nbflag = 0;
    run_options::mdi.nb_update = 1;
    const Energy forced = energy_of(x);
    EXPECT_EQ(nblist::list_builds, builds0 + 2) << "nbflag 0 with ntnb 1 builds on every call";
    energy_of(x);
    EXPECT_EQ(nblist::list_builds, builds0 + 3);
    expect_same(kept, forced, name + " kept list against a forced build");
    ext_kestro_cleanup_();

    // And against a new set-up at these positions.
    set_up(name, x, -1);
    const Energy fresh = energy_of(x);
    expect_same(kept, fresh, name + " kept list against a new set-up");
}

INSTANTIATE_TEST_SUITE_P(Shared, Kept_list, ::testing::Values("ala2_water", "water_box_large"),
                         [](const auto& info) { return std::string(info.param); });

// Positions of an MD run from 300 K: velocity Verlet, 1 fs steps, with the forces of each call,
// from Maxwell-Boltzmann velocities of a fixed seed (kcal/mol, A, amu, ps).
struct Md_positions {
    std::vector<double> x, v, a, inv_mass;
    Md_positions(const std::vector<double>& x0, std::uint32_t seed) : x(x0), v(x0.size()) {
        const double* mass = memory_module::mass.data();
        const std::size_t natom = x0.size() / 3;
        std::uint64_t state = seed;
        const auto uniform = [&] {
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            return (static_cast<double>(state >> 11) + 0.5) * 0x1p-53;
        };
        for (std::size_t i = 0; i < natom; ++i) {
            inv_mass.push_back(1.0 / mass[i]);
            const double sigma = std::sqrt(0.0019872041 * 300.0 * 418.4 / mass[i]);
            for (int c = 0; c < 3; ++c)
                v[3 * i + c] = sigma * std::sqrt(-2.0 * std::log(uniform())) *
                               std::cos(6.283185307179586 * uniform());
        }
        a.assign(x0.size(), 0.0);
    }
    // The next positions from the forces f at the current ones.
    const std::vector<double>& step(const std::vector<double>& f) {
        const double dt = 0.001;
        for (std::size_t k = 0; k < x.size(); ++k) {
            const double an = 418.4 * f[k] * inv_mass[k / 3];
            v[k] += 0.5 * dt * (a[k] + an);
            a[k] = an;
            x[k] += dt * (v[k] + 0.5 * dt * an);
        }
        return x;
    }
};

// The list of a system at 300 K: kept between calls, pruned between builds and rebuilt by the
// skin test, on one thread and on three, gives on every call the energies and forces of a list
// built on that call (to rounding), across several prunes and builds.
TEST_F(Api_test, ListOfASystemAt300KAgreesWithAFreshListOnEveryCall) {
    const std::vector<double> x0 = restart_coordinates("ala2_water");
    constexpr int calls = 90;
    std::vector<std::vector<double>> path;
    std::vector<Energy> kept[2];
    for (const int nthreads : {1, 3}) {
        SCOPED_TRACE(std::to_string(nthreads) + " threads");
        set_up("ala2_water", x0, -1);
        ASSERT_GE(3 * memory_module::mass.size(), static_cast<std::int64_t>(x0.size()));
        threads::set_count(nthreads == 1 ? 1 : testing::many_threads(nthreads));
        Md_positions md(x0, 71277);
        const std::int64_t builds0 = nblist::list_builds, prunes0 = ewald::prune_passes;
        std::vector<Energy>& mine = kept[nthreads == 1 ? 0 : 1];
        // One thread makes the path, three threads follow it.
        for (int n = 0; n < calls; ++n) {
            if (nthreads == 1)
                path.push_back(md.x);
            const std::vector<double>& x = path[static_cast<std::size_t>(n)];
            ext_set_positions_(x.data());
            mine.push_back(energy_of(x));
            if (nthreads == 1)
                md.step(mine.back().f);
        }
        // 90 steps at 300 K move some atom past half the skin two or more times, and past a
        // quarter of the prune margin far more often.
        EXPECT_GE(nblist::list_builds - builds0, 3);
        EXPECT_GE(ewald::prune_passes - prunes0, 2 * (nblist::list_builds - builds0));
        threads::set_count(1);
        ext_kestro_cleanup_();
    }
    set_up("ala2_water", x0, -1);
    ewald::ew_upd.nbflag = 0;
    run_options::mdi.nb_update = 1;
    for (int n = 0; n < calls; ++n) {
        SCOPED_TRACE("call " + std::to_string(n));
        const std::vector<double>& x = path[static_cast<std::size_t>(n)];
        ext_set_positions_(x.data());
        const std::int64_t builds = nblist::list_builds;
        const Energy fresh = energy_of(x);
        ASSERT_EQ(nblist::list_builds, builds + 1);
        expect_same(kept[0][static_cast<std::size_t>(n)], fresh, "one thread");
        expect_same(kept[1][static_cast<std::size_t>(n)], fresh, "three threads");
    }
}

TEST_F(Api_test, SkinTestAndBoxChangeRebuildTheList) {
    const std::vector<double> x0 = restart_coordinates("ala2_water");
    set_up("ala2_water", x0, -1);
    energy_of(x0);
    const std::int64_t builds0 = nblist::list_builds;

    // One atom 1.2 A away: past half the skin, so this call rebuilds.
    std::vector<double> x = x0;
    x[3 * 40] += 1.2;
    ext_set_positions_(x.data());
    const Energy skin = energy_of(x);
    EXPECT_EQ(nblist::list_builds, builds0 + 1);
    ext_kestro_cleanup_();
    set_up("ala2_water", x, -1);
    expect_same(skin, energy_of(x), "rebuilt by the skin test");
    ext_kestro_cleanup_();

    // A new box: the next call starts afresh, as a set-up with that box does.
    set_up("ala2_water", x0, -1);
    energy_of(x0);
    const auto b = restart_box("ala2_water");
    const std::array<double, 6> wider = {b[0] + 0.5, b[1] + 0.3, b[2] + 0.4, b[3], b[4], b[5]};
    const std::int64_t builds1 = nblist::list_builds;
    ext_set_box_(&wider[0], &wider[1], &wider[2], &wider[3], &wider[4], &wider[5]);
    const Energy boxed = energy_of(x0);
    EXPECT_EQ(nblist::list_builds, builds1 + 1);
    // The same box again changes nothing.
    ext_set_box_(&wider[0], &wider[1], &wider[2], &wider[3], &wider[4], &wider[5]);
    energy_of(x0);
    EXPECT_EQ(nblist::list_builds, builds1 + 1);
    ext_kestro_cleanup_();
    set_up("ala2_water", x0, -1, wider.data());
    expect_same(boxed, energy_of(x0), "after a box change");
}

// tests/data/energy_reference/<system>_<model>.txt: "terms 27", the 27 terms by name in record
// order, "forces n natom N", then n lines "atom fx fy fz" (every atom, or a sample of them).
struct Reference {
    std::vector<std::string> names;
    Energy e;
    std::vector<int> atoms;
    int natom = 0;
};

Reference read_reference(const std::string& file) {
    std::ifstream in(testing::system_dir("energy_reference") + "/" + file);
    Reference r;
    std::string word;
    int nterms = 0, nforces = 0;
    in >> word >> nterms;
    EXPECT_EQ(nterms, state::Potential_energy_rec::count) << file;
    for (int k = 1; k <= nterms && in; ++k) {
        r.names.emplace_back();
        in >> r.names.back() >> r.e.pot(k);
    }
    in >> word >> nforces >> word >> r.natom;
    for (int k = 0; k < nforces && in; ++k) {
        int atom = 0;
        double f[3] = {};
        in >> atom >> f[0] >> f[1] >> f[2];
        r.atoms.push_back(atom);
        r.e.f.insert(r.e.f.end(), f, f + 3);
    }
    EXPECT_TRUE(in) << file << " is cut short";
    return r;
}

struct Reference_case {
    const char* system;
    int igb; // -1: PME
};

void PrintTo(const Reference_case& c, std::ostream* os) {
    *os << c.system << " igb " << c.igb;
}

class Reference_values : public Api_test, public ::testing::WithParamInterface<Reference_case> {};

std::string reference_file(const Reference_case& c) {
    return std::string(c.system) + "_" +
           (c.igb < 0 ? std::string("pme") : "igb" + std::to_string(c.igb)) + ".txt";
}

// The forces of the reference's atoms.
Energy sampled(const Energy& all, const Reference& ref) {
    Energy e{all.pot, {}};
    for (int atom : ref.atoms)
        e.f.insert(e.f.end(), &all.f[3 * (atom - 1)], &all.f[3 * atom]);
    return e;
}

TEST_P(Reference_values, EnergiesAndForcesAreUnchanged) {
    const auto [system, igb] = GetParam();
    const std::string file = reference_file(GetParam());
    const Reference ref = read_reference(file);
    const std::vector<double> x = restart_coordinates(system);
    ASSERT_EQ(3 * ref.natom, static_cast<int>(x.size())) << file;
    set_up(system, x, igb);
    expect_same(sampled(energy_of(x), ref), ref.e, file);
}

std::string case_name(const ::testing::TestParamInfo<Reference_case>& info) {
    return std::string(info.param.system) + "_" +
           (info.param.igb < 0 ? std::string("pme") : "igb" + std::to_string(info.param.igb));
}

INSTANTIATE_TEST_SUITE_P(
    Shared, Reference_values,
    ::testing::Values(Reference_case{"ala2_gas", 1}, Reference_case{"ala2_gas", 2},
                      Reference_case{"ala2_gas", 5}, Reference_case{"ala2_gas", 6},
                      Reference_case{"ala2_gas", 7}, Reference_case{"ala2_gas", 8},
                      Reference_case{"villin_gas", 1}, Reference_case{"villin_gas", 2},
                      Reference_case{"villin_gas", 5}, Reference_case{"villin_gas", 6},
                      Reference_case{"villin_gas", 7}, Reference_case{"villin_gas", 8},
                      Reference_case{"ala2_water", -1}, Reference_case{"water_box_large", -1}),
    case_name);

// Threads change the results by rounding only: each thread count against the stored values
// (terms within 1e-11 of their size, forces within 1e-10 of the largest force), and two runs
// with one count alike to the bit.
class Thread_counts : public Api_test, public ::testing::WithParamInterface<Reference_case> {
protected:
    void TearDown() override {
        threads::set_count(1);
        Api_test::TearDown();
    }
};

TEST_P(Thread_counts, AgreeWithTheReferenceAndRepeatBitForBit) {
    const auto [system, igb] = GetParam();
    const std::string file = reference_file(GetParam());
    const Reference ref = read_reference(file);
    const std::vector<double> x = restart_coordinates(system);
    ASSERT_EQ(3 * ref.natom, static_cast<int>(x.size())) << file;
    set_up(system, x, igb);
    threads::set_count(1);
    const Energy one = energy_of(x);
    // 3 leaves uneven shares; 16 is more threads than this machine may have cores.
    for (int n : kestro::testing::thread_counts({2, 3, 8, 16})) {
        ASSERT_TRUE(threads::set_count(n));
        const Energy a = energy_of(x);
        const Energy b = energy_of(x);
        const std::string what = file + " with " + std::to_string(n) + " threads";
        expect_same(sampled(a, ref), ref.e, what, 1e-11, 1e-10);
        expect_same(a, one, what + " against one thread", 1e-11, 1e-10);
        for (int k = 1; k <= state::Potential_energy_rec::count; ++k)
            EXPECT_EQ(a.pot(k), b.pot(k)) << what << ": term " << k << " of two runs";
        EXPECT_EQ(a.f, b.f) << what << ": forces of two runs";
    }
}

// The kernels split their work by the thread count they ask for: where the run-time would give
// fewer (a call from inside the caller's own parallel region, which cannot nest, or dynamic team
// sizes), the call runs on one thread and gives the one-thread results to the bit.
TEST_P(Thread_counts, CallsWhereTeamsMayBeSmallerRunOnOneThread) {
    const auto [system, igb] = GetParam();
    const std::vector<double> x = restart_coordinates(system);
    set_up(system, x, igb);
    threads::set_count(1);
    const Energy one = energy_of(x);
    ASSERT_TRUE(threads::set_count(kestro::testing::many_threads(8)));
    const int levels = omp_get_max_active_levels();
    omp_set_max_active_levels(1);
    Energy inside;
#pragma omp parallel num_threads(2)
    {
        if (omp_get_thread_num() == 0)
            inside = energy_of(x);
    }
    omp_set_max_active_levels(levels);
    omp_set_dynamic(1);
    const Energy dynamic = energy_of(x);
    omp_set_dynamic(0);
    const std::pair<const char*, const Energy*> cases[] = {{"inside a parallel region", &inside},
                                                           {"with dynamic teams", &dynamic}};
    for (const auto& [what, e] : cases) {
        for (int k = 1; k <= state::Potential_energy_rec::count; ++k)
            EXPECT_EQ(e->pot(k), one.pot(k)) << system << " " << what << ": term " << k;
        EXPECT_EQ(e->f, one.f) << system << " " << what << ": forces";
    }
}

INSTANTIATE_TEST_SUITE_P(Shared, Thread_counts,
                         ::testing::Values(Reference_case{"villin_gas", 1},
                                           Reference_case{"villin_gas", 5},
                                           Reference_case{"villin_gas", 8},
                                           Reference_case{"ala2_water", -1},
                                           Reference_case{"water_box_large", -1}),
                         case_name);

// Every vector target this processor supports, forced in turn, gives the stored values: the
// periodic systems, whose direct sum and mesh stages run on the vector kernels, and villin under
// three generalized Born models, whose pair loops do.
class Vector_targets : public Api_test, public ::testing::WithParamInterface<Reference_case> {
protected:
    void TearDown() override {
        std::string message;
        simd::force_target("", message);
        Api_test::TearDown();
    }
};

TEST_P(Vector_targets, EveryTargetGivesTheReference) {
    const auto [system, igb] = GetParam();
    const std::string file = reference_file(GetParam());
    const Reference ref = read_reference(file);
    const std::vector<double> x = restart_coordinates(system);
    set_up(system, x, igb);
    std::string message;
    for (const std::string& t : simd::supported_targets()) {
        ASSERT_TRUE(simd::force_target(t, message)) << message;
        expect_same(sampled(energy_of(x), ref), ref.e, file + " on " + t, 1e-11, 1e-10);
    }
}

INSTANTIATE_TEST_SUITE_P(Shared, Vector_targets,
                         ::testing::Values(Reference_case{"ala2_water", -1},
                                           Reference_case{"water_box_large", -1},
                                           Reference_case{"villin_gas", 1},
                                           Reference_case{"villin_gas", 5},
                                           Reference_case{"villin_gas", 8}),
                         case_name);

TEST(Thread_count, BelowOneIsRefusedAndKeepsTheCount) {
    ASSERT_TRUE(threads::set_count(3));
    std::int32_t ierr = 0;
    const std::int32_t zero = 0;
    ext_set_threads_(&zero, &ierr);
    EXPECT_EQ(ierr, 2);
    EXPECT_EQ(threads::count(), 3);
    const std::int32_t two = 2;
    ext_set_threads_(&two, &ierr);
    EXPECT_EQ(ierr, 0);
    EXPECT_EQ(threads::count(), 2);
    threads::set_count(1);
}

} // namespace
} // namespace kestro

// Heats of formation from the SCF: H2 against its two-orbital closed form for every solver,
// small molecules under five Hamiltonians with the whole system as one subsystem by both
// roads, a peer program's stored heats, and the cases of the SCF loop: no convergence, the
// level-shift rule, the density extrapolation and a fresh guess after a failed call.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "kestro/core/sebomd_module.h"
#include "lib/tests/unit_capture.h"
#include "lib/threads.h"
#include "lib/units.h"
#include "sebomd/se_diatomic.h"
#include "sebomd/se_entry.h"
#include "sebomd/se_fock.h"
#include "sebomd/se_overlap.h"
#include "sebomd/se_params.h"
#include "sebomd/se_records.h"
#include "sebomd/se_scf.h"
#include "sebomd/sebomd_namelist.h"
#include "sebomd/tests/se_scf_run.h"
#include "xjq/slater_overlap.h"

namespace {

using namespace kestro;
using namespace kestro::sebomd;
using sebomd::testing::molecule;
using sebomd::testing::Molecule;
using sebomd::testing::molecules;
using sebomd::testing::scf_heat;
using sebomd::testing::Scf_options;
using sebomd::testing::scf_setup;
using sebomd::testing::Se_system;

class Se_scf : public ::testing::Test {
protected:
    void TearDown() override { reset_records(); }
};

// H2 under MNDO: the bonding orbital doubly occupied, P = [[1, 1], [1, 1]]; E = 2 Uss + Gss/2
// - 3 gamma / 2 + 2 beta S, gamma = 27.21 / sqrt(R^2 + (2 rho)^2) (bohr, rho = 27.21 / (2 Gss)),
// S the 1s Slater overlap, core-core gamma (1 + 2 exp(-alpha R)); the atoms' reference is
// their heat of formation minus 23.061 Uss each.
double h2_closed_form(double r) {
    const Se_param& p = se_param;
    const double uss = p.ucore(1, 1), beta = p.beta(1, 1), gss = p.gss(1), zeta = p.zeta(1, 1);
    const double rb = r / 0.529177249, rho = 0.5 * 27.21 / gss;
    const double gamma = 27.21 / std::sqrt(rb * rb + 4 * rho * rho);
    const double x = zeta * rb, s = std::exp(-x) * (1 + x + x * x / 3);
    const double e = 2 * uss + 0.5 * gss - 1.5 * gamma + 2 * beta * s +
                     gamma * (1 + 2 * std::exp(-p.alpha(1) * r));
    return 23.061 * e + 2 * (p.eheat(1) - 23.061 * uss);
}

TEST_F(Se_scf, HydrogenMoleculeMatchesItsClosedFormWithEverySolver) {
    for (const double r : {0.6, 0.74, 1.2})
        for (const int routine : {1, 2, 3, 4}) {
            SCOPED_TRACE("R " + std::to_string(r) + " diag_routine " + std::to_string(routine));
            Scf_options o;
            o.hamiltonian = "MNDO";
            o.diag_routine = routine;
            ASSERT_TRUE(scf_setup(molecule({1, 1}, {0.3, -0.2, 0.1, 0.3, -0.2, 0.1 + r}), o));
            std::int32_t ierror = -1;
            const double heat = scf_heat(&ierror);
            ASSERT_EQ(ierror, 0);
            EXPECT_NEAR(heat, h2_closed_form(r), 1e-9);
            EXPECT_NEAR(se_glbmat1.pdiat[0], 1.0, 1e-12);
        }
}

// The default solver (dsyevd) against dsyev on ten waters of the water box and the trialanine:
// the same heat and the same density.
TEST_F(Se_scf, DefaultSolverGivesDsyevsHeatAndDensity) {
    const std::pair<const char*, Se_system> systems[] = {
        {"10 waters", sebomd::testing::from_atoms(qm_systems::box_water_cluster(10))},
        {"trialanine", sebomd::testing::from_atoms(qm_systems::trialanine())}};
    for (const auto& [name, sys] : systems) {
        SCOPED_TRACE(name);
        double heat[2] = {};
        std::vector<double> p[2];
        for (const int k : {0, 1}) {
            Scf_options o;
            o.diag_routine = k == 0 ? 2 : 3;
            ASSERT_TRUE(scf_setup(sys, o));
            std::int32_t ierror = -1;
            heat[k] = scf_heat(&ierror);
            ASSERT_EQ(ierror, 0);
            const auto nd = static_cast<std::size_t>(se_glbmat2.diag_start(se_fulsys.natoms + 1));
            p[k].assign(se_glbmat1.pdiag.begin(), se_glbmat1.pdiag.begin() + nd - 1);
        }
        EXPECT_NEAR(heat[1], heat[0], 1e-8);
        for (std::size_t i = 0; i < p[0].size(); ++i)
            ASSERT_NEAR(p[1][i], p[0][i], 1e-9) << i;
    }
}

// A whole-system SCF large enough for every threaded step of the dense road (172 waters, 1032
// orbitals: the dense Fock matrix, the eigenvector columns formed at once and held back, the
// density read out at the pair blocks): the same heat, iteration count and density bits on one
// and three threads.
TEST_F(Se_scf, WholeSystemScfGivesTheSameBitsOnAnyThreadCount) {
    const Se_system sys = sebomd::testing::from_atoms(qm_systems::box_water_cluster(172));
    const int saved = kestro::threads::count();
    double heat1 = 0;
    std::int32_t iterations1 = 0;
    std::vector<double> p1;
    for (const int threads : {1, 3}) {
        SCOPED_TRACE(threads);
        kestro::threads::set_count(threads);
        Scf_options o;
        o.diag_routine = 3;
        o.dpmax = 1e-8;
        ASSERT_TRUE(scf_setup(sys, o));
        std::int32_t ierror = -1;
        const double heat = scf_heat(&ierror);
        ASSERT_EQ(ierror, 0);
        const std::int32_t n = se_fulsys.natoms;
        const auto nd = static_cast<std::size_t>(se_glbmat2.diag_start(n + 1) - 1);
        const auto nt =
            static_cast<std::size_t>(se_glbmat2.block_start(se_bpairs.pair_start(n + 1)) - 1);
        std::vector<double> p(se_glbmat1.pdiag.begin(),
                              se_glbmat1.pdiag.begin() + static_cast<std::ptrdiff_t>(nd));
        p.insert(p.end(), se_glbmat1.pdiat.begin(),
                 se_glbmat1.pdiat.begin() + static_cast<std::ptrdiff_t>(nt));
        if (threads == 1) {
            heat1 = heat;
            iterations1 = se_timings.ndiag;
            p1 = p;
            continue;
        }
        EXPECT_EQ(heat, heat1);
        EXPECT_EQ(se_timings.ndiag, iterations1);
        EXPECT_TRUE(p == p1);
    }
    kestro::threads::set_count(saved);
}

// The Fock builds after the first read the pair repulsion blocks kept by the first and add
// the two-centre terms of the atom rows on the threads: from a converged density of 50 waters
// they give the first build's matrix, and the same bits on one, two and three threads.
TEST_F(Se_scf, LaterFockBuildsOnThreadsGiveTheFirstBuildsMatrix) {
    for (const int method : {0, 2}) {
        SCOPED_TRACE(method == 0 ? "whole system" : "divide and conquer");
        Scf_options o;
        o.method = method;
        o.dpmax = 1e-8;
        ASSERT_TRUE(scf_setup(sebomd::testing::from_atoms(qm_systems::box_water_cluster(50)), o));
        std::int32_t ierror = -1;
        scf_heat(&ierror);
        ASSERT_EQ(ierror, 0);
        const Se_glbmat1& g = se_glbmat1;
        const std::int32_t n = se_fulsys.natoms;
        const auto nd = static_cast<std::size_t>(se_glbmat2.diag_start(n + 1) - 1);
        const auto nt =
            static_cast<std::size_t>(se_glbmat2.block_start(se_bpairs.pair_start(n + 1)) - 1);
        const auto fock = [&] {
            std::vector<double> f(g.fdiag.begin(),
                                  g.fdiag.begin() + static_cast<std::ptrdiff_t>(nd));
            f.insert(f.end(), g.fdiat.begin(), g.fdiat.begin() + static_cast<std::ptrdiff_t>(nt));
            return f;
        };
        double ecore = 0;
        se_fock(1, ecore);
        const std::vector<double> first = fock();
        double largest = 0;
        for (const double x : first)
            largest = std::max(largest, std::abs(x));
        const int saved = kestro::threads::count();
        std::vector<double> one;
        for (const int threads : {1, 2, 3}) {
            SCOPED_TRACE(threads);
            kestro::threads::set_count(threads);
            se_fock(2, ecore);
            const std::vector<double> later = fock();
            if (threads == 1)
                one = later;
            EXPECT_EQ(later, one);
            for (std::size_t k = 0; k < first.size(); ++k)
                ASSERT_NEAR(later[k], first[k], 1e-13 * largest) << k;
        }
        kestro::threads::set_count(saved);
    }
}

TEST_F(Se_scf, WholeSystemAsOneSubsystemByBothRoads) {
    for (const char* h : {"MNDO", "AM1", "PM3", "RM1", "PM3PDDG"})
        for (const Molecule& m : molecules()) {
            SCOPED_TRACE(std::string(h) + " " + m.name);
            Scf_options o;
            o.hamiltonian = h;
            ASSERT_TRUE(scf_setup(molecule(m.z, m.xyz), o));
            std::int32_t ierror = -1;
            const double whole = scf_heat(&ierror);
            ASSERT_EQ(ierror, 0);
            o.method = 2;
            o.ncore = 1; // the molecule is one residue
            ASSERT_TRUE(scf_setup(molecule(m.z, m.xyz), o));
            const double divided = scf_heat(&ierror);
            ASSERT_EQ(ierror, 0);
            EXPECT_EQ(se_subsys.subsys_count, 1);
            EXPECT_NEAR(divided, whole, 1e-8);
        }
}

struct Peer_data {
    std::map<std::string, Se_system> systems;
    std::map<std::string, double> heats; // "<molecule> <method>"
    double h2_heat = 0;
};

Peer_data read_peer(const std::string& name = "nddo/mopac_heats.txt") {
    Peer_data d;
    std::ifstream in(std::string(KESTRO_TEST_DATA) + "/" + name);
    std::map<std::string, std::pair<std::vector<std::int32_t>, std::vector<double>>> atoms;
    for (std::string line; std::getline(in, line);) {
        std::istringstream s(line);
        std::string kind, mol, method;
        s >> kind;
        if (kind == "atom") {
            int z = 0;
            double x = 0, y = 0, w = 0;
            s >> mol >> z >> x >> y >> w;
            atoms[mol].first.push_back(z);
            atoms[mol].second.insert(atoms[mol].second.end(), {x, y, w});
        } else if (kind == "heat") {
            double v = 0;
            s >> mol >> method >> v;
            d.heats[mol + " " + method] = v;
        } else if (kind == "h2") {
            double etot = 0;
            s >> method >> d.h2_heat >> etot;
        }
    }
    for (const auto& [mol, a] : atoms)
        d.systems[mol] = molecule(a.first, a.second);
    if (d.h2_heat != 0) {
        d.systems["h2"] = molecule({1, 1}, {0.3, -0.2, 0.1, 0.3, -0.2, 0.84});
        d.heats["h2 MNDO"] = d.h2_heat;
    }
    return d;
}

// Overlaps from the QM engine's Slater routine, which takes the recurrence of the B_k integrals
// wherever it is stable where this engine keeps the truncated series up to |t| = 3; the peer's
// overlaps follow that rule. Local sigma and pi overlaps turned into the molecular frame (s and
// p orbitals), R over the current Bohr radius.
void use_recurrence_overlaps() {
    set_overlap_block([](const Sto_atom& a, const Sto_atom& b, double R, std::span<double, 81> s) {
        const double r = R / se_bohr;
        const auto local = [&](int la, int lb, int m) {
            return slateroverlap::getslateroverlap(a.nqn, la, b.nqn, lb, m, a.zeta[la], b.zeta[lb],
                                                   r);
        };
        double u[3];
        for (int k = 0; k < 3; ++k)
            u[k] = (b.xyz[k] - a.xyz[k]) / R;
        const auto at = [&](int mu, int nu) -> double& {
            return s[static_cast<std::size_t>(9 * nu + mu)];
        };
        at(0, 0) = local(0, 0, 0);
        if (b.norbs >= 4)
            for (int j = 0; j < 3; ++j)
                at(0, j + 1) = local(0, 1, 0) * u[j];
        if (a.norbs >= 4)
            for (int i = 0; i < 3; ++i)
                at(i + 1, 0) = local(1, 0, 0) * u[i];
        if (a.norbs >= 4 && b.norbs >= 4) {
            const double sig = local(1, 1, 0), pi = local(1, 1, 1);
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j)
                    at(i + 1, j + 1) =
                        sig * u[i] * u[j] + pi * ((i == j ? 1.0 : 0.0) - u[i] * u[j]);
        }
    });
}

// The peer's heats with this engine's own Slater overlaps: within 0.08 kcal/mol as stored (the
// peer's Bohr radius is 0.529167 Å), within 0.002 with that radius in the integrals, and to the
// 1e-4 with the peer's overlap rule as well.
void expect_peer_heats(const Peer_data& d) {
    for (const auto& [key, heat] : d.heats) {
        SCOPED_TRACE(key);
        const std::string mol = key.substr(0, key.find(' ')),
                          method = key.substr(key.find(' ') + 1);
        Scf_options o;
        o.hamiltonian = method;
        for (const double bohr : {0.529177249, 0.529167}) {
            ASSERT_TRUE(scf_setup(d.systems.at(mol), o));
            se_bohr = bohr;
            std::int32_t ierror = -1;
            const double ours = scf_heat(&ierror);
            ASSERT_EQ(ierror, 0);
            EXPECT_NEAR(ours, heat, bohr == 0.529167 ? 0.002 : 0.08) << "Bohr radius " << bohr;
        }
        // What remains is the overlap rule: with the peer's as well, 1e-4.
        use_recurrence_overlaps();
        ASSERT_TRUE(scf_setup(d.systems.at(mol), o));
        se_bohr = 0.529167;
        EXPECT_NEAR(scf_heat(), heat, 1e-4);
        set_overlap_block({});
    }
}

TEST_F(Se_scf, HeatsOfFormationAgreeWithPeerProgram) {
    const Peer_data d = read_peer();
    ASSERT_EQ(d.heats.size(), 17u);
    expect_peer_heats(d);
}

// The AM1 boron row, by the heats of three molecules without boron-hydrogen pairs.
TEST_F(Se_scf, BoronHeatsUnderAm1AgreeWithPeerProgram) {
    const Peer_data d = read_peer("nddo/mopac_heats_boron.txt");
    ASSERT_EQ(d.heats.size(), 3u);
    expect_peer_heats(d);
}

// The dipeptide against the peer (its program, version and input in the fixture) with the
// peer's Bohr radius: within 0.005 with this engine's overlaps, to the peer's last printed digit
// with the peer's overlap rule as well; and the rule checked under MNDO on like pairs, where
// every exponent is equal (t = 0) and both rules are exact.
TEST_F(Se_scf, DipeptideHeatsAgreeWithPeerProgram) {
    std::ifstream in(std::string(KESTRO_TEST_DATA) + "/ala2_gas/mopac_heats.txt");
    std::map<std::string, double> heats;
    for (std::string line; std::getline(in, line);) {
        std::istringstream ls(line);
        std::string kind, method;
        double v = 0;
        if (ls >> kind >> method >> v && kind == "heat")
            heats[method] = v;
    }
    ASSERT_EQ(heats.size(), 2u);
    const Se_system ala2 = sebomd::testing::shipped_system("ala2_gas");
    for (const auto& [method, heat] : heats) {
        SCOPED_TRACE(method);
        Scf_options o;
        o.hamiltonian = method;
        ASSERT_TRUE(scf_setup(ala2, o));
        se_bohr = 0.529167;
        std::int32_t ierror = -1;
        const double own = scf_heat(&ierror);
        ASSERT_EQ(ierror, 0);
        use_recurrence_overlaps();
        ASSERT_TRUE(scf_setup(ala2, o));
        se_bohr = 0.529167;
        const double peer_rule = scf_heat(&ierror);
        set_overlap_block({});
        ASSERT_EQ(ierror, 0);
        EXPECT_NEAR(own, heat, 0.005);
        EXPECT_NEAR(peer_rule, heat, 2e-5);
    }
    use_recurrence_overlaps();
    for (const auto& pair : std::vector<std::vector<std::int32_t>>{{7, 7}, {8, 8}, {1, 1}}) {
        Scf_options o;
        o.hamiltonian = "MNDO";
        const std::vector<double> x = {0, 0, 0, 0.61, -0.55, 0.43};
        ASSERT_TRUE(scf_setup(molecule(pair, x), o));
        const double seam = scf_heat();
        set_overlap_block({});
        ASSERT_TRUE(scf_setup(molecule(pair, x), o));
        EXPECT_NEAR(scf_heat(), seam, 1e-9) << pair[0] << "-" << pair[1];
        use_recurrence_overlaps();
    }
    set_overlap_block({});
}

const std::vector<double> water_xyz = {0, 0, 0, 0.9572, 0, 0, -0.24, 0.9266, 0};

// The first iteration never converges; with dpmax 0 and full diagonalisations (a
// pseudo-diagonalisation with nothing left to rotate repeats the density exactly) the density
// keeps changing in its last bits, so the loop runs its 1000 iterations, says so and fails.
TEST_F(Se_scf, IterationLimitAndFirstIteration) {
    Scf_options o;
    o.dpmax = 0.9999;
    ASSERT_TRUE(scf_setup(molecule({8, 1, 1}, water_xyz), o));
    se_logic.prtsub = 1;
    std::int32_t ierror = -1;
    std::string log;
    scf_heat(&ierror, &log);
    EXPECT_EQ(ierror, 0);
    EXPECT_EQ(se_timings.ndiag, 1);
    EXPECT_NE(log.find("SEBOMD: iter=    2    2"), std::string::npos) << log;

    // Without convergence the SCF fails, from the fresh guess as from the previous call's
    // density, and says how far it got.
    o.dpmax = 0.0;
    ASSERT_TRUE(scf_setup(molecule({8, 1, 1}, water_xyz), o));
    se_logic.fullscf = 1;
    const std::string unconverged = "\n no convergence in scf calculation\n -- after 1000 "
                                    "iterations the largest density change is ";
    for (const char* start : {"fresh guess", "previous density"}) {
        SCOPED_TRACE(start);
        scf_heat(&ierror, &log);
        EXPECT_EQ(ierror, 1);
        EXPECT_EQ(se_timings.ndiag, 1000);
        EXPECT_EQ(log.substr(0, unconverged.size()), unconverged);
        EXPECT_NE(log.find(", dpmax  0.000E+00\n"), std::string::npos) << log;
        EXPECT_EQ(log.find("divide and conquer"), std::string::npos) << log;
    }
    // By divide and conquer (two waters, one a core) the stop says what to try.
    Se_system two = sebomd::testing::water_cluster(2, 3.0, 5);
    o.method = 2;
    ASSERT_TRUE(scf_setup(two, o));
    scf_heat(&ierror, &log);
    EXPECT_EQ(ierror, 1);
    EXPECT_NE(log.find(", dpmax  0.000E+00\n -- divide and conquer: try method = 0 (the whole "
                       "system, faster below about 1000 atoms) or a larger dbuff1\n"),
              std::string::npos)
        << log;
}

// The iteration and the count since the last reset each keep columns of their own up to the
// iteration limit and beyond, where three columns ran them together or printed stars.
TEST_F(Se_scf, IterationLineShowsEveryIterationNumber) {
    struct Case {
        std::int32_t iter, count;
        const char* numbers;
    };
    const Case cases[] = {
        {1, 1, "    1    1"},       {999, 987, "  999  987"}, {1000, 988, " 1000  988"},
        {1000, 1000, " 1000 1000"}, {12345, 1, "12345    1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.iter);
        const std::string line = se_iteration_line(c.iter, c.count, -20805.5, 1e-4, -2e-3, 0.25);
        EXPECT_EQ(line, std::string("SEBOMD: iter=") + c.numbers +
                            " E(SCF)=   -20805.5000000000 dee=        0.0001000000 dpmax=       "
                            "-0.0020000000 efermi=        0.2500000000");
    }
}

TEST_F(Se_scf, LevelShiftRule) {
    using G = Se_shift_gap;
    struct Case {
        const char* name;
        Se_shift_inputs in;
        bool pseudo_before;
        G gap;
        bool pseudo_after;
    };
    // stand, fullscf, doshft, count, dee, etot, |delta|
    const Case cases[] = {
        {"whole system, first count, no shift",
         {true, false, false, 1, 0, -100, 1},
         false,
         G::none,
         false},
        {"whole system, first count, shifting",
         {true, false, true, 1, 0, -100, 1},
         false,
         G::zero,
         false},
        {"whole system, energy still moving",
         {true, false, true, 4, -10, -100, 0.05},
         true,
         G::measured,
         false},
        {"whole system, settling, large change",
         {true, false, true, 4, -1, -100, 0.5},
         false,
         G::measured,
         false},
        {"whole system, settling, no shift",
         {true, false, false, 4, -1, -100, 0.5},
         false,
         G::none,
         false},
        {"pseudo on early, shifting: kept gap",
         {true, false, true, 4, -1, -100, 0.05},
         false,
         G::kept,
         true},
        {"pseudo on early, no shift",
         {true, false, false, 4, -1, -100, 0.05},
         false,
         G::none,
         true},
        {"pseudo late, count 20: full diagonalisation, measured",
         {true, false, true, 20, -1, -100, 0.05},
         true,
         G::measured,
         false},
        {"pseudo late, count 15: off, measured",
         {true, false, true, 15, -1, -100, 0.05},
         true,
         G::measured,
         false},
        {"pseudo late, count 13: kept",
         {true, false, true, 13, -1, -100, 0.05},
         true,
         G::kept,
         true},
        {"pseudo late, count 20, no shift",
         {true, false, false, 20, -1, -100, 0.05},
         true,
         G::none,
         false},
        {"divide and conquer, no shift",
         {false, false, false, 7, -1, -100, 0.05},
         false,
         G::none,
         false},
        {"divide and conquer, first count",
         {false, false, true, 1, -1, -100, 0.05},
         false,
         G::zero,
         false},
        {"divide and conquer, shifting",
         {false, false, true, 7, -1, -100, 0.05},
         false,
         G::zero,
         false},
        {"full SCF, whole system, shifting",
         {true, true, true, 7, -1, -100, 0.05},
         false,
         G::measured,
         false},
        {"full SCF, pseudo left on, count 20",
         {true, true, true, 20, -1, -100, 0.05},
         true,
         G::measured,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool pseudo = c.pseudo_before;
        EXPECT_EQ(se_shift_rule(c.in, pseudo), c.gap);
        EXPECT_EQ(pseudo, c.pseudo_after);
    }
}

// Quadratic extrapolation from the three stored steps: P1 - 3 P2 + 3 P3, with a block missing
// at the oldest step taken as 3 P3 - 3 P2.
TEST_F(Se_scf, DensityExtrapolation) {
    double y = 0;
    const double xa[3] = {1, 2, 3}, ya[3] = {0.7, -1.1, 2.5};
    se_polint(xa, ya, 3, 4.0, y);
    EXPECT_NEAR(y, ya[0] - 3 * ya[1] + 3 * ya[2], 1e-14);
    se_polint(xa, ya, 0, 4.0, y);
    EXPECT_EQ(y, 0.0);

    Scf_options o;
    o.method = 2;
    o.ncore = 1;
    o.dbuff1 = 3.5;
    ASSERT_TRUE(scf_setup(sebomd::testing::water_cluster(3, 2.9, 1), o));
    std::int32_t ierror = -1;
    scf_heat(&ierror);
    ASSERT_EQ(ierror, 0);
    Se_glbmat1& g = se_glbmat1;
    const std::size_t nd =
        static_cast<std::size_t>(se_glbmat2.diag_start(se_fulsys.natoms + 1) - 1);
    const std::int32_t npairs = se_bpairs.pair_start(se_fulsys.natoms + 1) - 1;
    const std::size_t nt = static_cast<std::size_t>(se_glbmat2.block_start(npairs + 1) - 1);
    ASSERT_GT(npairs, 1);
    std::vector<double> steps[3][2];
    for (int l = 0; l < 3; ++l) {
        for (std::size_t k = 0; k < nd; ++k)
            g.pdiag[k] = 0.1 * (l + 1) + 0.01 * static_cast<double>(k);
        for (std::size_t k = 0; k < nt; ++k)
            g.pdiat[k] = -0.2 * (l + 1) + 0.003 * static_cast<double>(k * (l + 2));
        steps[l][0].assign(g.pdiag.begin(), g.pdiag.begin() + static_cast<std::ptrdiff_t>(nd));
        steps[l][1].assign(g.pdiat.begin(), g.pdiat.begin() + static_cast<std::ptrdiff_t>(nt));
        se_updatedmxinter();
    }
    // The last pair of the list had no block at the oldest step.
    const std::int32_t missing = npairs;
    se_glbmat4.level[0].pair_partner[static_cast<std::size_t>(missing)] = -1;
    se_dodmxinter();
    for (std::size_t k = 0; k < nd; ++k)
        EXPECT_NEAR(g.pdiag[k], steps[0][0][k] - 3 * steps[1][0][k] + 3 * steps[2][0][k], 1e-13);
    const std::size_t first_missing = static_cast<std::size_t>(se_glbmat2.block_start(missing) - 1);
    for (std::size_t k = 0; k < nt; ++k) {
        const double oldest = k < first_missing ? steps[0][1][k] : 0.0;
        EXPECT_NEAR(g.pdiat[k], oldest - 3 * steps[1][1][k] + 3 * steps[2][1][k], 1e-13) << k;
    }
}

// A failed energy call (here the iteration limit) returns status -1 through the entry; the
// set-up call that the force routine repeats rebuilds the starting density.
TEST_F(Se_scf, FailedCallAndFreshGuess) {
    namespace so = sebomd_module;
    so::sebomd_setup();
    so::sebomd_namelist_default();
    so::sebomd_obj.hamiltonian = Fixed_text<10>("PM3");
    so::sebomd_obj.dpmax = 0.0;
    so::sebomd_obj.fullscf = 1;
    std::vector<Word4> types = {Word4("OW"), Word4("HW"), Word4("HW")};
    std::vector<double> x = water_xyz, grad(9), q(3, 0.0);
    std::vector<std::int32_t> ipres = {1}, molsize = {3};
    std::int32_t wc = 0, wb = 0, ntb = 0, natom = 3, nres = 1, nmol = 1, wd = 0;
    double vir[4] = {}, e = 0, box[3] = {};
    const auto call = [&](std::int32_t iflag) {
        kestro::testing::Unit_capture quiet(6);
        se_sebomd_energy(iflag, wc, wb, ntb, natom, vir, e, box, x.data(), grad.data(), nres,
                         ipres.data(), q.data(), types.data(), nmol, molsize.data(), wd);
        units::flush_all();
        return iflag;
    };
    EXPECT_EQ(call(0), 0);
    // The SCF fails without convergence; the set-up call after it starts from the fresh guess.
    EXPECT_EQ(call(1), -1);
    EXPECT_EQ(se_timings.ndiag, 1000);
    EXPECT_NE(se_glbmat1.pdiat[0], 0.0);
    EXPECT_EQ(call(0), 0);
    // O: 6 electrons over 4 orbitals, H: 1 over 1, no two-centre density.
    const double fresh_o[10] = {1.5, 0, 1.5, 0, 0, 1.5, 0, 0, 0, 1.5};
    for (int k = 0; k < 10; ++k)
        EXPECT_EQ(se_glbmat1.pdiag[static_cast<std::size_t>(k)], fresh_o[k]) << k;
    EXPECT_EQ(se_glbmat1.pdiag[10], 1.0);
    EXPECT_EQ(se_glbmat1.pdiag[11], 1.0);
    const std::size_t nt =
        static_cast<std::size_t>(se_glbmat2.block_start(se_bpairs.pair_start(4)) - 1);
    for (std::size_t k = 0; k < nt; ++k)
        EXPECT_EQ(se_glbmat1.pdiat[k], 0.0) << k;
    so::sebomd_obj = {};
    so::sebomd_setup();
}

} // namespace

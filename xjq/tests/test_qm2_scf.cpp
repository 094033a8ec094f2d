// The NDDO SCF and energy step: H2 against an independent two-orbital calculation, four
// molecules under four methods against a peer program's heats of formation, the converged heat
// unchanged by every solver and convergence aid, invariance under rigid motion, Mulliken charges,
// the response to a far point charge, and the packed-matrix pieces of the loop.
#include "xjq/qm2_scf.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "kestro/qmmm/qm2_params.h"
#include "kestro/qmmm/qm2_struct.h"
#include "kestro/qmmm/qmmm_nml.h"
#include "kestro/qmmm/qmmm_struct.h"
#include "lib/tests/unit_capture.h"
#include "lib/threads.h"
#include "xjq/qm2_energy.h"
#include "xjq/qm2_hcore_qmqm.h"
#include "xjq/qm2_mulliken.h"
#include "xjq/tests/nddo_scf_run.h"

namespace kestro {
namespace {

using qmmm_module::qm2_params;
using qmmm_module::qm2_struct;
using qmmm_module::qmmm_nml;
using qmmm_module::qmmm_struct;

class Scf : public ::testing::Test {
protected:
    void TearDown() override { qmmm_test::release_region(); }
};

std::string data_path(const std::string& name) {
    return std::string(KESTRO_TEST_DATA) + "/nddo/" + name;
}

// Field `column` of element z's row in one of the shipped parameter tables.
double table_value(const std::string& file, int z, const std::string& column) {
    std::ifstream in(data_path(file));
    std::string line, cell;
    std::getline(in, line);
    std::vector<std::string> head;
    for (std::stringstream s(line); std::getline(s, cell, ',');)
        head.push_back(cell);
    while (std::getline(in, line)) {
        std::vector<std::string> row;
        for (std::stringstream s(line); std::getline(s, cell, ',');)
            row.push_back(cell);
        if (!row.empty() && std::stoi(row[0]) == z)
            for (std::size_t k = 0; k < head.size() && k < row.size(); ++k)
                if (head[k] == column)
                    return std::stod(row[k]);
    }
    ADD_FAILURE() << "no " << column << " for element " << z << " in " << file;
    return 0;
}

// Heat of formation of H2 under MNDO from its two orbitals: the bonding orbital doubly occupied
// (P = [[1, 1], [1, 1]]), one two-centre integral gamma from the monopole charge separation, the
// resonance term beta S. bohr: Bohr radii per A; slater: the exact 1s overlap instead of its
// six-Gaussian expansion.
double two_orbital_heat(double r, double bohr, bool slater) {
    const double uss = table_value("mndo.csv", 1, "USS"),
                 beta = table_value("mndo.csv", 1, "BETAS");
    const double gss = table_value("mndo.csv", 1, "GSS"), zeta = table_value("mndo.csv", 1, "ZS");
    const double alpha = table_value("mndo.csv", 1, "ALP");
    const double eheat = table_value("elements.csv", 1, "EHEAT");
    const double a[6] = {23.10303149,  4.235915534,  1.185056519,
                         0.4070988982, 0.1580884151, 0.06510953954};
    const double c[6] = {0.00916359628, 0.04936149294, 0.1685383049,
                         0.3705627997,  0.4164915298,  0.1303340841};
    const double rb = r * bohr;
    double s = 0;
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j) {
            const double ai = a[i] * zeta * zeta, aj = a[j] * zeta * zeta;
            s += c[i] * c[j] * std::pow(2 * std::sqrt(ai * aj) / (ai + aj), 1.5) *
                 std::exp(-ai * aj / (ai + aj) * rb * rb);
        }
    if (slater) {
        const double x = zeta * rb;
        s = std::exp(-x) * (1 + x + x * x / 3);
    }
    const double rho = 0.5 * 27.21 / gss;
    const double gamma = 27.21 / std::sqrt(rb * rb + 4 * rho * rho);
    const double h11 = uss - gamma, h12 = beta * s;
    const double f11 = h11 + 0.5 * gss + gamma, f12 = h12 - 0.5 * gamma;
    const double e_elec = (h11 + f11) + (h12 + f12);
    const double e_core = gamma * (1 + 2 * std::exp(-alpha * r));
    // One s electron: the isolated atom's electronic energy is USS.
    return 23.061 * (e_elec + e_core) + 2 * eheat - 2 * 23.061 * uss;
}

TEST_F(Scf, HydrogenMoleculeAgainstTwoOrbitalCalculation) {
    const double r = 0.74;
    ASSERT_TRUE(qmmm_test::scf_region({1, 1}, {0.3, -0.2, 0.1, 0.3, -0.2, 0.1 + r}, "MNDO"));
    EXPECT_NEAR(qmmm_test::heat(), two_orbital_heat(r, 1.8897259885789233, false), 1e-6);
    EXPECT_NEAR(qm2_struct.density_matrix(2), 1.0, 1e-9);
}

struct Peer_case {
    std::string molecule, method;
    double heat = 0, etot = 0;
};

struct Peer_data {
    std::map<std::string, std::pair<std::vector<std::int32_t>, std::vector<double>>> atoms;
    std::vector<Peer_case> cases;
    double h2_heat = 0, h2_etot = 0;
};

Peer_data read_peer() {
    Peer_data d;
    std::ifstream in(data_path("mopac_heats.txt"));
    std::map<std::string, Peer_case> by_key;
    for (std::string line; std::getline(in, line);) {
        std::istringstream s(line);
        std::string kind, mol, method;
        s >> kind;
        if (kind == "atom") {
            int z = 0;
            double x = 0, y = 0, w = 0;
            s >> mol >> z >> x >> y >> w;
            auto& a = d.atoms[mol];
            a.first.push_back(z);
            a.second.insert(a.second.end(), {x, y, w});
        } else if (kind == "h2") {
            s >> method >> d.h2_heat >> d.h2_etot;
        } else if (kind == "heat" || kind == "etot") {
            double v = 0;
            s >> mol >> method >> v;
            auto& c = by_key[mol + " " + method];
            c.molecule = mol;
            c.method = method;
            (kind == "heat" ? c.heat : c.etot) = v;
        }
    }
    for (auto& [k, c] : by_key)
        d.cases.push_back(c);
    return d;
}

TEST_F(Scf, HeatsOfFormationAgreeWithPeerProgram) {
    const Peer_data d = read_peer();
    ASSERT_EQ(d.cases.size(), 16u);
    for (const auto& c : d.cases) {
        SCOPED_TRACE(c.molecule + " " + c.method);
        const auto& a = d.atoms.at(c.molecule);
        std::string log;
        ASSERT_TRUE(qmmm_test::scf_region(a.first, a.second, c.method, 0, {}, &log)) << log;
        qmmm_test::tight_scf();
        const double heat = qmmm_test::heat();
        // The residual (up to 0.072 kcal/mol, 3.2e-3 eV before the atomic terms) is the peer's
        // Bohr radius (0.529167 A against 0.5291772 here) and its exact Slater overlaps where the
        // resonance terms here use six-Gaussian expansions: for HF at 0.92 A those two account
        // for the whole residual to 1e-3 kcal/mol under MNDO, AM1 and PM3.
        EXPECT_NEAR(heat, c.heat, 0.08);
        EXPECT_NEAR(qmmm_struct.elec_energy + qmmm_struct.core_energy_qmqm, c.etot, 3.5e-3);
    }
}

TEST_F(Scf, PeerConstantsPlacedByHydrogenMolecule) {
    // With 27.21 eV per hartree and 23.061 kcal/mol per eV (as here), the peer's Bohr radius
    // 0.529167 A and the exact overlap reproduce its printed heat; ours differs by 3.6e-3.
    const Peer_data d = read_peer();
    EXPECT_NEAR(two_orbital_heat(0.74, 1 / 0.529167, true), d.h2_heat, 1e-5);
    ASSERT_TRUE(qmmm_test::scf_region({1, 1}, {0.3, -0.2, 0.1, 0.3, -0.2, 0.84}, "MNDO"));
    EXPECT_NEAR(qmmm_test::heat() - d.h2_heat, -3.6e-3, 2e-4);
}

// Formaldehyde a little away from its minimum, as in the peer data.
const std::vector<std::int32_t> h2co_z = {6, 8, 1, 1};
const std::vector<double> h2co_xyz = {0, 0, 0, 1.21, 0, 0, -0.55, 0.94, 0, -0.56, -0.93, 0.02};

double tight_heat(const std::vector<double>& xyz, const char* method = "AM1") {
    EXPECT_TRUE(qmmm_test::scf_region(h2co_z, xyz, method));
    qmmm_test::tight_scf();
    return qmmm_test::heat();
}

TEST_F(Scf, ConvergedHeatIndependentOfSolverAndAids) {
    const double reference = tight_heat(h2co_xyz);
    struct Case {
        const char* name;
        void (*set)();
        int calls;
    };
    const Case cases[] = {
        {"dspev", [] { qmmm_nml.diag_routine = 2; }, 1},
        {"dspevd", [] { qmmm_nml.diag_routine = 3; }, 1},
        {"dspevx", [] { qmmm_nml.diag_routine = 4; }, 1},
        {"dsyev", [] { qmmm_nml.diag_routine = 5; }, 1},
        {"dsyevd", [] { qmmm_nml.diag_routine = 6; }, 1},
        {"dsyevr", [] { qmmm_nml.diag_routine = 7; }, 1},
        {"no pseudo-diagonalisation", [] { qmmm_nml.allow_pseudo_diag = 0; }, 1},
        {"damping", [] { qmmm_nml.damp = 0.6; }, 1},
        {"level shift", [] { qmmm_nml.vshift = 2.5; }, 1},
        {"shift, damping, internal solver",
         [] {
             qmmm_nml.vshift = 1.0;
             qmmm_nml.damp = 0.8;
             qmmm_nml.allow_pseudo_diag = 0;
         },
         1},
        {"DIIS", [] { qmmm_nml.ndiis_attempts = 20; }, 1},
        {"commutator from cycle 1", [] { qmmm_nml.errconv = 1e-7; }, 1},
        {"density prediction", [] { qmmm_nml.density_predict = 1; }, 6},
        {"Fock prediction", [] { qmmm_nml.fock_predict = 1; }, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qmmm_test::set_region(h2co_z, h2co_xyz, "AM1");
        qmmm_test::scf_defaults();
        qmmm_test::tight_scf();
        c.set();
        {
            testing::Unit_capture quiet(6);
            ASSERT_EQ(testing::exit_status_of([] { qm2_load_params_and_allocate(1); }), -1)
                << quiet.text();
        }
        qmmm_test::tight_scf();
        for (int k = 1; k <= c.calls; ++k)
            EXPECT_NEAR(qmmm_test::heat(), reference, 1e-8) << "call " << k;
    }
}

// Tolerances no finite change meets keep the loop going past cycle 100, where the DIIS
// extrapolation starts and the rotation sweep is barred; the heat stays the converged one.
TEST_F(Scf, DiisFromCycleHundred) {
    const double reference = tight_heat(h2co_xyz, "RM1");
    ASSERT_TRUE(qmmm_test::scf_region(h2co_z, h2co_xyz, "RM1"));
    qmmm_nml.scfconv = 1e-16;
    qmmm_nml.density_conv = 1e-16;
    qmmm_nml.errconv = 1e-16;
    qmmm_nml.ndiis_attempts = 20;
    qmmm_nml.itrmax = 110;
    qmmm_nml.verbosity = 3;
    testing::Unit_capture log(6);
    EXPECT_NEAR(qmmm_test::heat(), reference, 1e-8);
    const std::string text = log.text();
    for (const char* expected :
         {"QMMM: \nQMMM: SCF Convergence Information\nQMMM: (*) = Pseudo Diagonalisation\n"
          "QMMM: Cycle      Energy          dE             dP              |FP-PF|\n",
          "QMMM:     1   ", "QMMM:   102  D", "QMMM: No convergence in SCF after    110 steps."})
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        out.push_back(l);
    return out;
}

// The cycle table of a default run: dP of cycle 1 is not measured yet, and a pseudo-
// diagonalised density that passes the tests gets one more cycle with a full diagonalisation.
TEST_F(Scf, CycleTableEndsAfterFullDiagonalisation) {
    ASSERT_TRUE(qmmm_test::scf_region(h2co_z, h2co_xyz, "PM3"));
    qmmm_nml.verbosity = 3;
    testing::Unit_capture log(6);
    qmmm_test::heat();
    const auto lines = lines_of(log.text());
    std::size_t done = 0;
    while (done < lines.size() && lines[done].rfind("QMMM: SCF Converged to ", 0) != 0)
        ++done;
    ASSERT_LT(done, lines.size()) << log.text();
    ASSERT_GE(done, 6u);
    // Cycle 1 has no density change: its dP field (columns 45 to 59) is blank.
    ASSERT_GE(lines[4].size(), 59u) << lines[4];
    EXPECT_EQ(lines[4].substr(44, 15), std::string(15, ' ')) << lines[4];
    EXPECT_EQ(lines[done - 1].substr(11, 2), "  ") << lines[done - 1];
    EXPECT_EQ(lines[done - 2].substr(11, 2), " *") << lines[done - 2];
}

TEST_F(Scf, DampingAndShiftSwitchAtTheirThresholds) {
    struct Case {
        const char* name;
        double damp, vshift;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"both off at the limits", 0.999, 1.0e-6, {}},
        {"damping", 0.998, 0, {"QMMM: Damping on - mixing coefficient:    0.998"}},
        {"shift", 1.0, 2.0, {"QMMM: Level shifting on - virtuals shifted up by:    2.000"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(qmmm_test::scf_region(h2co_z, h2co_xyz, "AM1"));
        qmmm_nml.verbosity = 3;
        qmmm_nml.damp = c.damp;
        qmmm_nml.vshift = c.vshift;
        testing::Unit_capture log(6);
        qmmm_test::heat();
        const auto lines = lines_of(log.text());
        ASSERT_GE(lines.size(), 4u);
        std::vector<std::string> between(lines.begin() + 2, lines.end());
        between.resize(c.expected.size());
        EXPECT_EQ(between, c.expected);
        EXPECT_EQ(lines[2 + c.expected.size()], "QMMM: (*) = Pseudo Diagonalisation");
    }
}

TEST_F(Scf, EarliestConvergenceAtCycleThreeAndNonConvergenceGoesOn) {
    ASSERT_TRUE(qmmm_test::scf_region(h2co_z, h2co_xyz, "PM3"));
    qmmm_nml.verbosity = 1;
    {
        testing::Unit_capture log(6);
        qmmm_test::heat();
        // The same geometry again starts from a converged density.
        qmmm_test::heat();
        const std::string text = log.text();
        const auto last = text.rfind("QMMM: SCF Converged to ");
        ASSERT_NE(last, std::string::npos) << text;
        EXPECT_NE(text.find(" in:     3 Cycles", last), std::string::npos) << text;
    }
    ASSERT_TRUE(qmmm_test::scf_region(h2co_z, h2co_xyz, "PM3"));
    qmmm_nml.itrmax = 3;
    testing::Unit_capture log(6);
    const double h = qmmm_test::heat();
    EXPECT_TRUE(std::isfinite(h));
    const std::string text = log.text();
    for (const char* expected :
         {"QMMM: WARNING!\n",
          "QMMM: Unable to achieve self consistency to the tolerances specified\n",
          "QMMM: No convergence in SCF after      3 steps.\n",
          "QMMM: Job will continue with unconverged SCF. Warning energies\n",
          "QMMM: and forces for this step will not be accurate.\n",
          "QMMM: E = ", "QMMM: Smallest DeltaE = "})
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
}

// A run counts its unconverged calls (it fails at its end); a cycle that measured no density
// change or commutator error shows a blank field, never the marker the values start at.
TEST_F(Scf, UnconvergedCallsAreCountedAndUnsetValuesLeftBlank) {
    ASSERT_TRUE(qmmm_test::scf_region(h2co_z, h2co_xyz, "PM3"));
    qmmm_nml.verbosity = 5;
    qmmm_nml.itrmax = 1;
    const Scf_tally before = scf_tally();
    testing::Unit_capture log(6);
    qmmm_test::heat();
    EXPECT_EQ(scf_tally().calls, before.calls + 1);
    EXPECT_EQ(scf_tally().unconverged, before.unconverged + 1);
    const std::string text = log.text();
    EXPECT_NE(text.find("QMMM: No convergence in SCF after      1 steps."), std::string::npos)
        << text;
    for (const char* unset : {"+308", "+309", "E+308", "-1.000000", "0.1797"})
        EXPECT_EQ(text.find(unset), std::string::npos) << unset << "\n" << text;
    EXPECT_NE(text.find(" DeltaP =             \n"), std::string::npos) << text;
}

// After an unconverged exit F is the last Fock matrix built (from the final density), not what
// the eigensolver left, and that is what the prediction store receives.
TEST_F(Scf, UnconvergedExitHandsOutLastFockMatrix) {
    for (int routine : {1, 2, 5}) {
        SCOPED_TRACE(routine);
        qmmm_test::set_region(h2co_z, h2co_xyz, "MNDO");
        qmmm_test::scf_defaults();
        qmmm_nml.fock_predict = 1;
        qmmm_nml.diag_routine = routine;
        {
            testing::Unit_capture quiet(6);
            ASSERT_EQ(testing::exit_status_of([] { qm2_load_params_and_allocate(1); }), -1);
        }
        qmmm_test::set_charges({});
        qmmm_nml.itrmax = 3;
        testing::Unit_capture quiet(6);
        qmmm_test::heat();
        auto& q = qm2_struct;
        const auto n = static_cast<std::size_t>(q.packed_size);
        std::vector<double> rebuilt(n), mchg(4);
        qm2_cpt_fock_and_energy(
            q.packed_size, rebuilt, {q.one_electron_matrix.data(), n}, {q.density_matrix.data(), n},
            q.two_electron_count,
            {q.two_electron_integrals.data(), static_cast<std::size_t>(q.two_electron_count)}, mchg,
            1);
        for (std::size_t k = 0; k < n; ++k) {
            EXPECT_NEAR(q.fock_matrix(k + 1), rebuilt[k], 1e-12) << k;
            EXPECT_NEAR(q.fock_history_1(k + 1), rebuilt[k] - q.one_electron_matrix(k + 1), 1e-12)
                << k;
        }
    }
}

TEST_F(Scf, RigidMotionLeavesHeatUnchanged) {
    const double reference = tight_heat(h2co_xyz, "MNDO");
    std::mt19937 gen(7);
    const std::vector<double> moved = qmmm_test::rigidly_moved(h2co_xyz, gen, 3.7, 1.1);
    EXPECT_NEAR(tight_heat(moved, "MNDO"), reference, 1e-8);
}

TEST_F(Scf, MullikenChargesSumToRegionCharge) {
    struct Case {
        const char* name;
        std::vector<std::int32_t> z;
        std::vector<double> xyz;
        int charge;
    };
    const Case cases[] = {
        {"formaldehyde", h2co_z, h2co_xyz, 0},
        {"hydronium",
         {8, 1, 1, 1},
         {0, 0, 0.1, 0.97, 0, -0.2, -0.48, 0.85, -0.22, -0.5, -0.83, -0.2},
         1},
        {"hydroxide", {8, 1}, {0, 0, 0, 0.96, 0.05, 0}, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(qmmm_test::scf_region(c.z, c.xyz, "AM1", c.charge));
        qmmm_test::tight_scf();
        qmmm_test::heat();
        double sum = 0;
        for (int i = 1; i <= qmmm_struct.nquant_plus_nlink; ++i) {
            double qi = 0;
            qm2_calc_mulliken(i, qi);
            sum += qi;
        }
        EXPECT_NEAR(sum, c.charge, 1e-10);
    }
}

TEST_F(Scf, FarChargeResponseIsFirstOrderInteraction) {
    // A charge 10 A from the formaldehyde carbon, off every symmetry element.
    const double far[3] = {5.8, 7.1, 3.9};
    auto run = [&](double q) {
        qmmm_test::set_charges({far[0], far[1], far[2], q});
        return qmmm_test::heat();
    };
    ASSERT_TRUE(qmmm_test::scf_region(h2co_z, h2co_xyz, "AM1", 0, {far[0], far[1], far[2], 0.0}));
    qmmm_test::tight_scf();
    run(0.0);
    const std::vector<double> p0(qm2_struct.density_matrix.begin(),
                                 qm2_struct.density_matrix.end());
    const std::vector<double> h0(qm2_struct.one_electron_matrix.begin(),
                                 qm2_struct.one_electron_matrix.end());
    run(1.0);
    const std::vector<double> h1(qm2_struct.one_electron_matrix.begin(),
                                 qm2_struct.one_electron_matrix.end());
    double interaction = qmmm_struct.core_energy_qmmm;
    for (int i = 1, k = 0; i <= qm2_struct.norbs; ++i)
        for (int j = 1; j <= i; ++j, ++k)
            interaction += (i == j ? 1.0 : 2.0) * p0[k] * (h1[k] - h0[k]);
    interaction *= 23.061;
    const double q = 0.01;
    const double plus = run(q), minus = run(-q);
    EXPECT_NEAR((plus - minus) / (2 * q), interaction, 1e-6 * std::abs(interaction));
    EXPECT_GT(std::abs(interaction), 0.1);
}

TEST_F(Scf, HalvedGuessWithFirstCallExtrapolationStartsFromFullGuess) {
    ASSERT_TRUE(qmmm_test::set_region(h2co_z, h2co_xyz, "AM1"));
    qmmm_test::scf_defaults();
    qmmm_nml.density_predict = 1;
    testing::Unit_capture quiet(6);
    ASSERT_EQ(testing::exit_status_of([] { qm2_load_params_and_allocate(1); }), -1);
    auto& q = qm2_struct;
    const std::vector<double> full(q.density_copy_1.begin(), q.density_copy_1.end());
    std::vector<double> p(q.density_matrix.begin(), q.density_matrix.end());
    std::vector<double> h1(p.size(), 0.0), h2(p.size(), 0.0);
    qm2_density_predict(1, q.packed_size, p, h1, h2);
    for (std::size_t k = 0; k < p.size(); ++k)
        EXPECT_DOUBLE_EQ(p[k], full[k]) << k;
}

TEST(ScfPieces, DensityPredictionSequence) {
    // Converged densities c1..c5 of five steps (one entry each).
    const double c[6] = {0, 1.0, 1.5, 1.7, 2.2, 2.4};
    std::vector<double> p(1), h1(1, 0.0), h2(1, 0.0);
    std::vector<double> predicted;
    for (int call = 1; call <= 5; ++call) {
        p[0] = call == 1 ? 0.5 : c[call - 1];
        qm2_density_predict(call, 1, p, h1, h2);
        predicted.push_back(p[0]);
    }
    EXPECT_DOUBLE_EQ(predicted[0], 1.0);             // 2 (guess/2) - 0
    EXPECT_DOUBLE_EQ(predicted[1], c[1]);            // call 2 only stores
    EXPECT_DOUBLE_EQ(predicted[2], 2 * c[2] - c[1]); // from the converged c1, c2
    EXPECT_DOUBLE_EQ(predicted[3], 2 * c[3] - c[2]); // H2: the converged density of call 2
    EXPECT_DOUBLE_EQ(predicted[4], 2 * c[4] - predicted[2]);
}

// The energy of a large region is a sum of many terms of both signs with a large total: it must
// come out as the rounded exact sum, or the energy test of the SCF is decided by rounding.
TEST(ScfPieces, ElectronicEnergyIsTheRoundedSumOfItsTerms) {
    const int n = 64;
    const std::size_t size = n * (n + 1) / 2;
    // Off-diagonal terms 2^53, 1, -2^53, ...: a running sum drops every 1.
    std::vector<double> p(size, 1.0), h(size, 0.0), f(size, 0.0);
    const double big = 9007199254740992.0;
    int ones = 0, m = 0;
    std::size_t k = 0;
    for (int i = 1; i <= n; ++i) {
        for (int j = 1; j < i; ++j, ++k, ++m) {
            h[k] = m % 3 == 0 ? big : m % 3 == 1 ? 1.0 : -big;
            ones += m % 3 == 1 ? 1 : 0;
        }
        ++k; // the diagonal stays 0
    }
    ASSERT_EQ(n * (n - 1) / 2 % 3, 0); // every 2^53 has its -2^53
    EXPECT_EQ(qm2_helect(n - 1, p, h, f), static_cast<double>(ones));

    // Random terms over nine decades of both signs against a sum in 128-bit floating point.
    std::mt19937 gen(11);
    std::uniform_real_distribution<double> u(-1, 1), dec(-3, 6);
    __float128 exact = 0;
    k = 0;
    for (int i = 1; i <= n; ++i)
        for (int j = 1; j <= i; ++j, ++k) {
            p[k] = u(gen);
            h[k] = std::copysign(std::pow(10.0, dec(gen)), u(gen));
            f[k] = u(gen);
            const double term = p[k] * (h[k] + f[k]);
            exact += j == i ? static_cast<__float128>(0.5) * term : static_cast<__float128>(term);
        }
    const double ref = static_cast<double>(exact);
    EXPECT_LE(std::abs(qm2_helect(n - 1, p, h, f) - ref), std::abs(ref) * 0x1p-52);
}

TEST(ScfPieces, PackedMatrixOperations) {
    // helect against 1/2 sum over the full matrices.
    const int n = 4;
    std::mt19937 gen(3);
    std::uniform_real_distribution<double> u(-1, 1);
    std::vector<double> p(10), h(10), f(10);
    for (int k = 0; k < 10; ++k) {
        p[k] = u(gen);
        h[k] = u(gen);
        f[k] = u(gen);
    }
    auto at = [](int i, int j) { return i >= j ? i * (i + 1) / 2 + j : j * (j + 1) / 2 + i; };
    double e = 0;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            e += 0.5 * p[at(i, j)] * (h[at(i, j)] + f[at(i, j)]);
    EXPECT_NEAR(qm2_helect(n - 1, p, h, f), e, 1e-14);

    // level_shift: F + v (I - P/2).
    std::vector<double> g = f;
    level_shift(g, p, n, 3.0);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j <= i; ++j)
            EXPECT_NEAR(g[at(i, j)], f[at(i, j)] + 3.0 * ((i == j) - 0.5 * p[at(i, j)]), 1e-14);

    // pack and unpack: the upper triangle by columns, the strict lower one left alone.
    std::vector<double> full(16, -7.0), back(10);
    qm2_unpack_matrix(p, full, n);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
            EXPECT_EQ(full[j * n + i], i <= j ? p[at(j, i)] : -7.0);
    qm2_pack_matrix(back, full, n);
    EXPECT_EQ(back, p);
}

TEST(ScfPieces, DensityFromOrbitalsAndConvergenceAid) {
    // An orthonormal 3 x 3 basis: P = 2 C_occ C_occ^T from the virtual sum.
    const double s = 1 / std::sqrt(2.0);
    const std::vector<double> c = {s, s, 0, -s, s, 0, 0, 0, 1};
    std::vector<double> p(6);
    qm2_densit(c, 3, 1, p, 6);
    const std::vector<double> expected = {1, 1, 1, 0, 0, 0};
    for (int k = 0; k < 6; ++k)
        EXPECT_NEAR(p[k], expected[k], 1e-15) << k;

    // Cycle 2: no extrapolation; the diagonal keeps its electron count.
    std::vector<double> pold = {0.9, 0.8, 1.1, 0.1, 0.2, 0.0}, pdiag = {1.0, 1.0, 0.0};
    std::vector<double> pnew = p;
    double dp = 0;
    qm2_cnvg(pnew, pold, pdiag, 3, 2, dp);
    EXPECT_NEAR(dp, 0.1, 1e-15); // |P11 new - old|
    EXPECT_EQ(pnew, pold);
    EXPECT_NEAR(pnew[0] + pnew[2] + pnew[5], 2.0, 1e-12);

    // Cycle 7: a diagonal step beyond 0.05 is limited, then renormalised to the count.
    std::vector<double> q_new = {1.6, 0.0, 0.4, 0, 0, 0}, q_old = {1.0, 0.0, 1.0, 0, 0, 0},
                        q_diag = {1.0, 1.0, 0};
    qm2_cnvg(q_new, q_old, q_diag, 3, 8, dp);
    EXPECT_NEAR(dp, 0.6, 1e-15);
    EXPECT_NEAR(q_new[0] + q_new[2] + q_new[5], 2.0, 1e-9);
    EXPECT_NEAR(q_new[0], 1.05 * 2.0 / 2.0, 1e-9);

    // A diagonal that sums to nothing is returned as it stands.
    std::vector<double> z_new(6, 0.0), z_old(6, 0.0), z_diag(3, 0.0);
    qm2_cnvg(z_new, z_old, z_diag, 3, 2, dp);
    EXPECT_EQ(z_new, std::vector<double>(6, 0.0));
}

// Orbitals enough for the density to go in panels: every thread count gives the one-thread bits
// (the same panel products), and the elements are 2 delta_ij - 2 sum_virt C_ia C_ja summed by
// hand, to what rounding allows either sum of nvirt terms (nvirt eps times the sum of the terms'
// sizes each); with every orbital occupied P = 2 I, and entries past the triangle are cleared.
TEST(ScfPieces, DensityFromOrbitalsOnThreads) {
    struct Case {
        int n, nocc;
    };
    // The last panel 32, 60 and 4 columns wide.
    for (const Case k : {Case{800, 440}, Case{700, 100}, Case{900, 100}}) {
        SCOPED_TRACE(k.n);
        const std::size_t n = static_cast<std::size_t>(k.n), size = n * (n + 1) / 2;
        std::mt19937 gen(static_cast<unsigned>(k.n));
        std::uniform_real_distribution<double> u(-0.1, 0.1);
        std::vector<double> c(n * n);
        for (double& x : c)
            x = u(gen);
        const int before = threads::count();
        std::vector<double> one;
        for (const int team : {1, 2, 3}) {
            ASSERT_TRUE(threads::set_count(team));
            std::vector<double> p(size + 3, -7.0);
            qm2_densit(c, k.n, k.nocc, p, static_cast<std::int32_t>(size + 3));
            EXPECT_EQ(p[size], 0.0);
            EXPECT_EQ(p[size + 2], 0.0);
            if (team == 1)
                one = p;
            else
                EXPECT_EQ(p, one) << team << " threads";
        }
        threads::set_count(before);
        const double eps = std::numeric_limits<double>::epsilon();
        for (std::size_t i = 0; i < n; i += 7)
            for (std::size_t j = 0; j <= i; j += 3) {
                double sum = 0, size_sum = 0;
                for (std::size_t a = static_cast<std::size_t>(k.nocc); a < n; ++a) {
                    sum += c[a * n + i] * c[a * n + j];
                    size_sum += std::abs(c[a * n + i] * c[a * n + j]);
                }
                const double bound = 2 * (n - k.nocc) * eps * 2 * size_sum + 2 * eps;
                ASSERT_LE(std::abs(one[i * (i + 1) / 2 + j] - ((i == j ? 2.0 : 0.0) - 2 * sum)),
                          bound)
                    << i << " " << j;
            }
    }
    std::vector<double> p(6 + 1, -1.0);
    qm2_densit(std::vector<double>(9, 0.3), 3, 3, p, 7);
    EXPECT_EQ(p, (std::vector<double>{2, 0, 2, 0, 0, 2, 0}));
}

TEST_F(Scf, FockStoreAndPrediction) {
    ASSERT_TRUE(qmmm_test::scf_region({1, 1}, {0, 0, 0, 0, 0, 0.74}, "MNDO"));
    auto& q = qm2_struct;
    for (auto* a : {&q.fock_history_1, &q.fock_history_2, &q.fock_history_3, &q.fock_history_4})
        a->allocate(3);
    const std::vector<double> h = {1, 2, 3};
    const double* oldest = q.fock_history_4.data();
    for (int k = 1; k <= 4; ++k) {
        const std::vector<double> f = {1.0 + k, 2.0 + 10 * k, 3.0 + 100 * k};
        qm2_fock_store(3, f, h);
        if (k == 1) {
            EXPECT_EQ(q.fock_history_1.data(), oldest); // storage exchanged, not copied
        }
    }
    EXPECT_DOUBLE_EQ(q.fock_history_1(2), 40);
    EXPECT_DOUBLE_EQ(q.fock_history_4(3), 100);
    std::vector<double> f(3, -1.0);
    auto predict = [&](int calls) {
        qm2_fock_predict(calls, h, 3, f, {q.fock_history_1.data(), 3}, {q.fock_history_2.data(), 3},
                         {q.fock_history_3.data(), 3}, {q.fock_history_4.data(), 3});
    };
    predict(4);
    EXPECT_EQ(f, std::vector<double>(3, -1.0));
    predict(5);
    // G_k = k-th newest: 4 - k + 1; F1 = 1 + sum d_k (5 - k).
    EXPECT_NEAR(f[0], 1 + 2.4 * 4 - 1.2 * 3 - 0.8 * 2 + 0.6 * 1, 1e-12);
}

TEST_F(Scf, EnergyReport) {
    ASSERT_TRUE(qmmm_test::scf_region({1, 1}, {0, 0, 0, 0, 0, 0.74}, "MNDO"));
    qmmm_struct.elec_energy = -10;
    qmmm_struct.core_energy_qmqm = 4;
    qmmm_struct.core_energy_qmmm = 1;
    struct Case {
        int verbosity;
        std::string expected;
    };
    // Fields right-aligned in their widths: f22.14, f18.8.
    auto f22 = [](const std::string& v) { return std::string(22 - v.size(), ' ') + v; };
    auto f18 = [](const std::string& v) { return std::string(18 - v.size(), ' ') + v; };
    auto row = [&](const std::string& label, const std::string& ev, const std::string& kcal) {
        return label + f18(ev) + " eV (" + f18(kcal) + " KCal/mol)\n";
    };
    const std::string first = "QMMM:\nQMMM: SCF Energy =" + f22("-12.50000000000000") +
                              " KCal/mol, " + f22("-52.30000000000000") + " KJ/mol\n";
    const std::string second =
        "QMMM:\n" + row("QMMM:        Electronic energy = ", "-10.00000000", "-230.61000000") +
        row("QMMM: QM core - QM core energy = ", "4.00000000", "92.24400000") +
        row("QMMM: QM core - MM atom energy = ", "1.00000000", "23.06100000") +
        row("QMMM: Total core - core energy = ", "5.00000000", "115.30500000") +
        row("QMMM:             Total energy = ", "-5.00000000", "-115.30500000");
    const Case cases[] = {{0, ""}, {1, first}, {2, first + second}};
    for (const auto& c : cases) {
        testing::Unit_capture log(6);
        qm2_print_energy(c.verbosity, qmmm_nml.qmtheory, -12.5);
        EXPECT_EQ(log.text(), c.expected) << c.verbosity;
    }
}

TEST_F(Scf, ShortArraysRefused) {
    ASSERT_TRUE(qmmm_test::scf_region({1, 1}, {0, 0, 0, 0, 0, 0.74}, "MNDO"));
    struct Case {
        const char* name;
        std::size_t f, p, mchg;
        const char* message;
    };
    const Case cases[] = {{"Fock matrix", 2, 3, 2, "SCF matrices hold packed_size entries"},
                          {"density", 3, 1, 2, "SCF matrices hold packed_size entries"},
                          {"charges", 3, 3, 1, "scf_mchg holds every QM atom"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> f(c.f), h(3), w(1), p(c.p), mchg(c.mchg);
        double e = 0;
        testing::Unit_capture log(6);
        EXPECT_EQ(testing::exit_status_of([&] { qm2_scf(f, h, w, e, p, mchg, 1); }), 1);
        EXPECT_NE(log.text().find(c.message), std::string::npos) << log.text();
    }
}

} // namespace
} // namespace kestro

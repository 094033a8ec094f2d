// Heats of formation of regions with d-orbital atoms under MNDO/D, AM1/D and PM6: unchanged by a
// rigid motion, against a peer program's values; PM6's geometric terms.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "kestro/qmmm/qm2_struct.h"
#include "kestro/qmmm/qmmm_module.h"
#include "kestro/qmmm/qmmm_nml.h"
#include "xjq/qm2_get_qm_forces.h"
#include "xjq/qm2_get_qmmm_forces.h"
#include "xjq/qm2_load_params_and_allocate.h"
#include "xjq/tests/nddo_scf_run.h"

namespace kestro {
namespace {

// The region lives in global module data, so it is released after every test, including one that a
// failed ASSERT leaves early; otherwise the next test would start from the last molecule's arrays.
class ScfD : public ::testing::Test {
protected:
    void TearDown() override { qmmm_test::release_region(); }
};

// Coordinates are flat, three per entry of z and in the same order: atom i sits at xyz[3 * i] to
// xyz[3 * i + 2].
struct Molecule {
    const char* name;
    std::vector<std::int32_t> z;
    std::vector<double> xyz;
};

// The heavy atom comes first in all three molecules. Here it also sits at the origin, which the
// axis case of the rigid-motion test relies on.
const Molecule hcl{"HCl", {17, 1}, {0, 0, 0, 0.35, 0.4, 1.2}};
const Molecule h2s{"H2S", {16, 1, 1}, {0, 0, 0, 1.34, 0, 0.05, -0.08, 1.33, -0.1}};
const Molecule ph3{
    "PH3", {15, 1, 1, 1}, {0, 0, 0.1, 1.42, 0, -0.3, -0.7, 1.23, -0.3, -0.72, -1.22, -0.32}};

// Builds the region anew on each call, without external charges. A failed set-up is recorded with
// its log but does not stop the run, since ASSERT cannot be used in a function that returns a
// value.
double tight_heat(const Molecule& m, const std::vector<double>& xyz, const char* method) {
    std::string log;
    EXPECT_TRUE(qmmm_test::scf_region(m.z, xyz, method, 0, {}, &log)) << log;
    qmmm_test::tight_scf();
    return qmmm_test::heat();
}

std::string data_path(const std::string& name) {
    return std::string(KESTRO_TEST_DATA) + "/nddo/" + name;
}

TEST_F(ScfD, RigidMotionLeavesHeatUnchanged) {
    // The fixed seed makes runs repeatable. The generator is shared by all cases, so each gets its
    // own motion, and reordering the lists changes which motion a case sees.
    std::mt19937 gen(11);
    for (const char* method : {"MNDO/D", "AM1/D", "PM6"})
        for (const Molecule* m : {&hcl, &h2s, &ph3}) {
            SCOPED_TRACE(std::string(method) + " " + m->name);
            const double reference = tight_heat(*m, m->xyz, method);
            const std::vector<double> moved = qmmm_test::rigidly_moved(m->xyz, gen, 2.3, 0.7);
            EXPECT_NEAR(tight_heat(*m, moved, method), reference, 1e-8);
            // Along an axis (the frames' special branch) too.
            std::vector<double> axis = m->xyz;
            // Distance of atom 1 from the origin, which is the bond length only while atom 0 is at
            // the origin: for HCl sqrt(0.1225 + 0.16 + 1.44) = 1.312.
            const double len =
                std::sqrt(m->xyz[3] * m->xyz[3] + m->xyz[4] * m->xyz[4] + m->xyz[5] * m->xyz[5]);
            if (m->z.size() == 2) {
                // The same bond length laid exactly along -z. The x and y differences are then
                // zero, so they cannot fix the direction of the local frame's other axes.
                axis = {0, 0, 0, 0, 0, -len};
                EXPECT_NEAR(tight_heat(*m, axis, method), reference, 1e-8);
            }
        }
}

TEST_F(ScfD, HeatsOfFormationAgreeWithPeerProgram) {
    std::ifstream in(data_path("mopac_heats_d.txt"));
    ASSERT_TRUE(in.good());
    std::map<std::string, Molecule> atoms;
    struct Case {
        std::string molecule, method;
        double heat;
    };
    // Cases are collected first and run after the whole file is read, so a heat record may come
    // before its molecule's atoms. Lines of any other kind are skipped.
    std::vector<Case> cases;
    for (std::string line; std::getline(in, line);) {
        std::istringstream s(line);
        std::string kind, mol, method;
        s >> kind;
        if (kind == "atom") {
            int z = 0;
            double x = 0, y = 0, w = 0;
            s >> mol >> z >> x >> y >> w;
            // The first atom record of a molecule creates its entry. Its name stays null, so the
            // trace below uses the case's molecule string instead.
            auto& a = atoms[mol];
            a.z.push_back(z);
            a.xyz.insert(a.xyz.end(), {x, y, w});
        } else if (kind == "heat") {
            Case c;
            s >> c.molecule >> c.method >> c.heat;
            cases.push_back(c);
        }
    }
    // Without this count, an empty or cut-off data file would leave the loop with few or no cases
    // and the test would still pass.
    ASSERT_EQ(cases.size(), 7u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.molecule + " " + c.method);
        const Molecule& m = atoms.at(c.molecule);
        const double heat = tight_heat(m, m.xyz, c.method.c_str());
        // Residuals: MNDO/D HCl -0.0072, H2S -0.0142; PM6 HCl -0.0055, water 0.068, methane
        // -0.024, ammonia -0.017, formaldehyde 0.008. With the peer's Bohr radius (0.529167 A
        // against 0.5291772 here) in this engine's integrals they fall to 2e-5, -1.1e-3, 3e-5,
        // 0.083, -1.2e-3, 1.1e-3, 0.039; with exact Slater overlaps in the s,p atoms' resonance
        // terms as well (the peer's road, six-Gaussian fits here) every one is within 9.1e-4.
        const bool d_atoms = c.molecule == "hcl" || c.molecule == "h2s";
        // The limits sit just above the residuals listed: 0.0142 for H2S against 0.015, 0.068 for
        // water against 0.07.
        EXPECT_NEAR(heat, c.heat, d_atoms ? 0.015 : 0.07);
    }
}

TEST_F(ScfD, DAtomsForceTheNumericalRoad) {
    std::string log;
    ASSERT_TRUE(qmmm_test::set_region(h2s.z, h2s.xyz, "PM6"));
    qmmm_test::scf_defaults();
    // Set after the defaults so that they cannot overwrite it; the request for analytical
    // derivatives is what the load has to override.
    qmmm_module::qmmm_nml.qmqm_analyt = 1;
    testing::Unit_capture out(6);
    ASSERT_EQ(testing::exit_status_of([] { qm2_load_params_and_allocate(1); }), -1);
    EXPECT_NE(out.text().find("| QMMM: *** Integral code information ***\n"
                              "| QMMM: One or more elements are using d orbitals.\n"
                              "| QMMM: Analytical derivatives for d orbitals are not supported.\n"
                              "| QMMM: Forcing numerical integral derivatives.\n"),
              std::string::npos)
        << out.text();
    // The printed message alone would not prove the change, so the option itself is read back.
    EXPECT_EQ(qmmm_module::qmmm_nml.qmqm_analyt, 0);
}

// The converged heat (kcal/mol) at the QM positions xyz.
double heat_at(const std::vector<double>& xyz) {
    // Only the positions change; elements, method and charges stay as the last set-up left them.
    // The region keeps these positions afterwards.
    std::copy(xyz.begin(), xyz.end(), qmmm_module::qmmm_struct.qm_positions.begin());
    return qmmm_test::heat();
}

TEST_F(ScfD, GradientsAmongChargesEqualDifferencesOfTheConvergedHeat) {
    std::vector<double> xyzq;
    for (int j = 0; j < 6; ++j) {
        const double a = 0.9 * j, r = 2.6 + 0.4 * j;
        // Four values per charge: x, y, z, q. The direction has unit length, so r is the distance
        // from the origin: 2.6 to 4.6, which spans the switching range 3.0 to 4.5 used below.
        xyzq.insert(xyzq.end(),
                    {r * std::cos(a), r * std::sin(a) * std::cos(1.3 * a),
                     r * std::sin(a) * std::sin(1.3 * a), (j % 2 ? -0.4 : 0.5) - 0.03 * j});
    }
    struct Case {
        const Molecule* m;
        const char* method;
        int switching;
    };
    for (const Case c : {Case{&ph3, "AM1/D", 0}, Case{&h2s, "PM6", 0}, Case{&h2s, "PM6", 1}}) {
        const Molecule& m = *c.m;
        const std::string name =
            std::string(m.name) + " " + c.method + (c.switching ? " switched" : "");
        std::string log;
        ASSERT_TRUE(qmmm_test::scf_region(m.z, m.xyz, c.method, 0, xyzq, &log)) << log;
        qmmm_test::tight_scf();
        auto& nml = qmmm_module::qmmm_nml;
        auto& rs = qmmm_module::qmmm_struct;
        nml.qmmm_switch = c.switching;
        nml.r_switch_lo = 3.0;
        nml.r_switch_hi = 4.5;
        const int n = static_cast<int>(m.z.size());
        rs.switch_factors.release();
        rs.switch_factors.allocate(n);
        // Converges again under the switching options just set, so that the density used by the
        // forces belongs to the same energy that is differenced later.
        heat_at(m.xyz);
        const auto& d = qmmm_module::qm2_struct.density_matrix;
        const std::vector<double> mchg =
            qmmm_test::net_charges(std::vector<double>(d.begin(), d.end()));
        // Both force calls add into qm_grad, so it must start at zero. The 18 entries of mm_grad
        // are three for each of the six charges.
        std::vector<double> qm_grad(3 * static_cast<std::size_t>(n), 0.0), mm_grad(18, 0.0);
        // The forces come before the difference checks, because those call heat_at at displaced
        // positions and replace the converged density.
        qm2_get_qm_forces(qm_grad);
        qm2_get_qmmm_forces(qm_grad, xyzq, mm_grad, mchg);
        // Nine orbitals are one s, three p and five d, on the heavy atom listed first.
        ASSERT_EQ(qmmm_module::qm2_params.atom_norbs(1), 9) << name; // the d roads are taken
        double largest = 0;
        for (double v : mm_grad)
            largest = std::max(largest, std::abs(v));
        // Guards against a comparison in which the gradients on the charges are all nearly zero
        // and would agree trivially.
        EXPECT_GT(largest, 0.1) << name;
        qmmm_test::expect_qm_gradient(qm_grad, m.xyz, heat_at, 1e-4, 2e-4, name);
        qmmm_test::expect_mm_gradient(mm_grad, xyzq, 6, 1e-4, 2e-4, name);
    }
}

} // namespace
} // namespace kestro

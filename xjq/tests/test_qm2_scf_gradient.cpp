// The NDDO gradient at the converged SCF density against central differences of the re-converged
// heat of formation: the analytic and the numerical QM-QM roads for four molecules under six
// methods, and methane among ten point charges on the QM atoms and on the charges, plain and
// switched.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "kestro/qmmm/qm2_struct.h"
#include "kestro/qmmm/qmmm_nml.h"
#include "kestro/qmmm/qmmm_struct.h"
#include "xjq/qm2_get_qm_forces.h"
#include "xjq/qm2_get_qmmm_forces.h"
#include "xjq/tests/nddo_scf_run.h"
#include "xjq/tests/real_size_systems.h"

namespace kestro {
namespace {

using qmmm_module::qmmm_nml;
using qmmm_module::qmmm_struct;

struct Molecule {
    const char* name;
    std::vector<std::int32_t> z;
    std::vector<double> xyz;
};

const Molecule ch4 = {"CH4",
                      {6, 1, 1, 1, 1},
                      {0.01, -0.02, 0.03, 0.66, 0.61, 0.64, -0.58, -0.66, 0.70, -0.69, 0.60, -0.61,
                       0.63, -0.57, -0.68}};

const std::vector<Molecule>& molecules() {
    static const std::vector<Molecule> m = {
        ch4,
        {"NH3",
         {7, 1, 1, 1},
         {0.0, 0.02, 0.11, 0.95, 0.05, -0.28, -0.49, 0.86, -0.25, -0.45, -0.80, -0.31}},
        {"H2CO",
         {6, 8, 1, 1},
         {0.0, 0.01, -0.02, 0.03, -0.02, 1.23, 0.95, 0.03, -0.56, -0.92, 0.06, -0.60}},
        {"water dimer",
         {8, 1, 1, 8, 1, 1},
         {-1.55, 0.02, 0.01, -1.93, -0.76, -0.40, -0.60, 0.03, -0.04, 1.35, -0.01, 0.02, 1.71, 0.66,
          -0.57, 1.69, 0.22, 0.88}},
    };
    return m;
}

// The converged heat (kcal/mol) at the QM positions xyz.
double heat_at(const std::vector<double>& xyz) {
    std::copy(xyz.begin(), xyz.end(), qmmm_struct.qm_positions.begin());
    return qmmm_test::heat();
}

std::vector<double> qm_gradient() {
    std::vector<double> g(3 * static_cast<std::size_t>(qmmm_struct.nquant_plus_nlink), 0.0);
    qm2_get_qm_forces(g);
    return g;
}

class ScfGradient : public ::testing::Test {
protected:
    void TearDown() override { qmmm_test::release_region(); }
};

TEST_F(ScfGradient, QmqmRoadsEqualDifferencesOfTheConvergedHeat) {
    for (const Molecule& m : molecules())
        for (const char* method : {"MNDO", "AM1", "PM3", "RM1", "PDDG-PM3", "PDDG-MNDO"}) {
            const std::string name = std::string(m.name) + " " + method;
            std::string log;
            ASSERT_TRUE(qmmm_test::scf_region(m.z, m.xyz, method, 0, {}, &log)) << name << log;
            qmmm_test::tight_scf();
            heat_at(m.xyz);
            qmmm_nml.qmqm_analyt = 1;
            const std::vector<double> analytic = qm_gradient();
            qmmm_nml.qmqm_analyt = 0;
            const std::vector<double> numerical = qm_gradient();
            double scale = 0, sum[3] = {0, 0, 0};
            for (std::size_t k = 0; k < analytic.size(); ++k) {
                scale = std::max(scale, std::abs(analytic[k]));
                sum[k % 3] += analytic[k];
            }
            for (double s : sum)
                EXPECT_NEAR(s, 0.0, 1e-12 * scale) << name;
            constexpr double h = 1e-4;
            for (std::size_t k = 0; k < m.xyz.size(); ++k) {
                std::vector<double> x = m.xyz;
                x[k] += h;
                const double plus = heat_at(x);
                x[k] -= 2 * h;
                const double minus = heat_at(x);
                const double fd = (plus - minus) / (2 * h);
                EXPECT_NEAR(numerical[k], analytic[k], 1e-6 * scale) << name << " " << k;
                EXPECT_NEAR(analytic[k], fd, 1e-4) << name << " analytic " << k;
                EXPECT_NEAR(numerical[k], fd, 1e-4) << name << " numerical " << k;
            }
        }
}

// Systems of realistic size, whose many distant pairs the small molecules above do not have: ten
// waters of the water box and the capped trialanine, analytic QM-QM road, under PM3 (whose water
// gradients differ most from a program with exact Slater overlaps).
TEST_F(ScfGradient, WaterClusterAndTrialanineEqualDifferencesOfTheConvergedHeat) {
    const std::pair<const char*, qm_systems::Atoms> systems[] = {
        {"10 waters", qm_systems::box_water_cluster(10)}, {"trialanine", qm_systems::trialanine()}};
    for (const auto& [name, s] : systems) {
        std::string log;
        ASSERT_TRUE(qmmm_test::scf_region(s.z, s.xyz, "PM3", 0, {}, &log)) << name << log;
        qmmm_test::tight_scf();
        heat_at(s.xyz);
        qmmm_nml.qmqm_analyt = 1;
        const std::vector<double> analytic = qm_gradient();
        qmmm_test::expect_qm_gradient(analytic, s.xyz, heat_at, 1e-4, 1e-4, name);
        qmmm_test::release_region();
    }
}

TEST_F(ScfGradient, MethaneAmongChargesOnAtomsAndCharges) {
    std::vector<double> xyzq;
    for (int j = 0; j < 10; ++j) {
        const double a = 0.7 * j, r = 2.4 + 0.35 * j;
        xyzq.insert(xyzq.end(),
                    {r * std::cos(a), r * std::sin(a) * std::cos(1.3 * a),
                     r * std::sin(a) * std::sin(1.3 * a), (j % 2 ? -0.4 : 0.5) - 0.03 * j});
    }
    for (const int switching : {0, 1}) {
        const std::string name = switching ? "switched" : "plain";
        std::string log;
        ASSERT_TRUE(qmmm_test::scf_region(ch4.z, ch4.xyz, "AM1", 0, xyzq, &log)) << log;
        qmmm_test::tight_scf();
        qmmm_nml.qmmm_switch = switching;
        qmmm_nml.r_switch_lo = 3.0;
        qmmm_nml.r_switch_hi = 4.5;
        qmmm_struct.switch_factors.release();
        qmmm_struct.switch_factors.allocate(5);
        heat_at(ch4.xyz);
        // The force driver hands the Mulliken charges of the converged density.
        const auto& d = qmmm_module::qm2_struct.density_matrix;
        const std::vector<double> mchg =
            qmmm_test::net_charges(std::vector<double>(d.begin(), d.end()));
        std::vector<double> qm_grad = qm_gradient(), mm_grad(30, 0.0);
        qm2_get_qmmm_forces(qm_grad, xyzq, mm_grad, mchg);
        qmmm_test::expect_qm_gradient(qm_grad, ch4.xyz, heat_at, 1e-4, 1e-4, name);
        qmmm_test::expect_mm_gradient(mm_grad, xyzq, 10, 1e-4, 1e-4, name);
    }
}

} // namespace
} // namespace kestro

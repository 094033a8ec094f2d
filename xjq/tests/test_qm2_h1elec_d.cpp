// The resonance block of pairs with d orbitals against half the resonance sums times the overlaps
// of the molecular-frame orbitals by quadrature, for every pair shape (d-d, d-sp, sp-d, s-d) in a
// general direction; only the pair's block is written.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "lib/tests/unit_capture.h"
#include "xjq/qm2_h1elec.h"
#include "xjq/qm2_load_params_and_allocate.h"
#include "xjq/tests/nddo_region.h"
#include "xjq/tests/sto_quadrature.h"

namespace kestro {
namespace {

using qmmm_module::qm2_params;
constexpr double bohr = 1.8897259885789233;

class H1elecD : public ::testing::Test {
protected:
    void TearDown() override { qmmm_test::release_region(); }
};

TEST_F(H1elecD, EqualsQuadratureOfTheMolecularOrbitals) {
    // C, S, Cl, H at general positions (A): every pair shape with a d atom.
    const std::vector<double> xyz = {0.1,  -0.2, 0.05, 1.2, 0.9, -0.7,
                                     -0.4, 1.6,  1.1,  1.9, 1.7, 0.6};
    ASSERT_TRUE(qmmm_test::set_region({6, 16, 17, 1}, xyz, "PM6"));
    {
        testing::Unit_capture log(6);
        ASSERT_EQ(testing::exit_status_of([] { qm2_load_params_and_allocate(1); }), -1)
            << log.text();
    }
    const auto& p = qm2_params;
    const int nt = qmmm_module::qmmm_struct.qm_type_count;
    const int norbs = qmmm_module::qm2_struct.norbs;
    ASSERT_EQ(norbs, 23);
    const auto type = [](int a) { return qmmm_module::qmmm_struct.qm_atom_type_index(a); };
    // beta of an orbital's shell for a type, from the pair sums of the type with itself.
    const auto beta = [&](int t, int k) {
        const double v = k == 0  ? p.beta_ss((t - 1) * nt + t)
                         : k < 4 ? p.beta_pp((t - 1) * nt + t)
                                 : p.beta_dd((t - 1) * nt + t);
        return 0.5 * v;
    };
    const auto shell = [&](int t, int k, int& n, double& zeta) {
        n = k < 4 ? p.sp_pqn(t) : p.d_pqn(t);
        zeta = k == 0 ? p.s_exp(t) : k < 4 ? p.p_exp(t) : p.d_exp(t);
    };
    struct Case {
        const char* name;
        int i, j; // i later in the orbital list
    };
    const Case cases[] = {{"S-C (d with sp)", 2, 1},
                          {"Cl-S (d with d)", 3, 2},
                          {"H-S (s with d)", 4, 2},
                          {"Cl-C", 3, 1}};
    for (const auto& c : cases) {
        const double* xi = &xyz[3 * (c.i - 1)];
        const double* xj = &xyz[3 * (c.j - 1)];
        const double v[3] = {xj[0] - xi[0], xj[1] - xi[1], xj[2] - xi[2]};
        const double R = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]) * bohr;
        std::vector<double> h(static_cast<std::size_t>(norbs * (norbs + 1) / 2), 0.0);
        const int ni = p.atom_norbs(c.i), nj = p.atom_norbs(c.j);
        const int fi = p.atom_orb_range(2 * c.i - 1), fj = p.atom_orb_range(2 * c.j - 1);
        qm2_h1elec_d(p, nt, R * R, xi, xj, ni, nj, fi, fj, type(c.i), type(c.j), norbs, h);
        // A frame with z along i -> j; quadrature points mapped to molecular coordinates.
        double e3[3], e1[3], e2[3];
        for (int k = 0; k < 3; ++k)
            e3[k] = v[k] * bohr / R;
        const double a[3] = {1, 0, 0};
        const double d = a[0] * e3[0];
        for (int k = 0; k < 3; ++k)
            e1[k] = a[k] - d * e3[k];
        const double n1 = std::sqrt(e1[0] * e1[0] + e1[1] * e1[1] + e1[2] * e1[2]);
        for (double& x : e1)
            x /= n1;
        e2[0] = e3[1] * e1[2] - e3[2] * e1[1];
        e2[1] = e3[2] * e1[0] - e3[0] * e1[2];
        e2[2] = e3[0] * e1[1] - e3[1] * e1[0];
        for (int mu = 0; mu < ni; ++mu)
            for (int nu = 0; nu < nj; ++nu) {
                int na = 0, nb = 0;
                double za = 0, zb = 0;
                shell(type(c.i), mu, na, za);
                shell(type(c.j), nu, nb, zb);
                const double s = sto_test::spheroidal_quadrature(
                    R, 0.5 * R * (za + zb), [&](double x, double y, double z) {
                        double ra[3], rb[3];
                        for (int k = 0; k < 3; ++k) {
                            ra[k] = x * e1[k] + y * e2[k] + z * e3[k];
                            rb[k] = ra[k] - R * e3[k];
                        }
                        return sto_test::sto(na, za, mu, ra[0], ra[1], ra[2]) *
                               sto_test::sto(nb, zb, nu, rb[0], rb[1], rb[2]);
                    });
                const double want = (beta(type(c.i), mu) + beta(type(c.j), nu)) * 0.5 * s;
                const int I = fi + mu, J = fj + nu;
                EXPECT_NEAR(h[static_cast<std::size_t>(I * (I - 1) / 2 + J - 1)], want, 2e-6)
                    << c.name << " orbitals " << mu << ", " << nu;
            }
        // Nothing outside the block.
        for (int I = 1; I <= norbs; ++I)
            for (int J = 1; J <= I; ++J) {
                const bool in = I >= fi && I < fi + ni && J >= fj && J < fj + nj;
                if (!in)
                    EXPECT_EQ(h[static_cast<std::size_t>(I * (I - 1) / 2 + J - 1)], 0.0)
                        << c.name << " " << I << "," << J;
            }
    }
}

} // namespace
} // namespace kestro

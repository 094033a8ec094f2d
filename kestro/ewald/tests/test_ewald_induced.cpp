// The Ewald force driver with induced point dipoles on a few polarizable ions in a cubic cell:
// the limit of vanishing polarizabilities, the converged dipoles against a dense solve of the
// engine's own field equations and against the vacuum solve in growing boxes, and energy
// derivatives by central differences with the dipoles fixed and converged; Gaussian dipoles
// switched off and on.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "kestro/core/build_info.h"
#include "kestro/ewald/induced.h"
#include "kestro/ewald/pol_gauss.h"
#include "kestro/ewald/tests/ewald_force_fixture.h"
#include "lib/lapack.h"
#include "lib/tests/unit_capture.h"

namespace kestro {
namespace {

using namespace ewald;
using namespace ewald_testing;

// Four ions, neutral, near the middle of a cubic cell of the given side, none excluded.
Periodic ions(double side, double alpha_scale = 1.0) {
    Periodic s;
    s.side = side;
    const double c = 0.5 * side;
    const double at[4][3] = {{0, 0, 0}, {3.1, 0.4, -0.2}, {0.5, 2.9, 0.7}, {-0.3, 0.6, 3.2}};
    const double q[4] = {1.0, -1.0, 0.5, -0.5};
    const double alpha[4] = {1.2, 0.9, 1.5, 0.7};
    for (int i = 0; i < 4; ++i) {
        for (int a = 0; a < 3; ++a)
            s.crd.push_back(c + at[i][a]);
        // The product of two such charges carries 18.2223 x 18.2223 = 332.0522, the factor in the
        // Madelung test, so energies and fields of these ions share its units.
        s.charge.push_back(18.2223 * q[i]);
        s.pol.push_back(alpha[i] * alpha_scale);
        s.iac.push_back(1);
    }
    // One atom type with zero coefficients, so the ions have no van der Waals energy unless a test
    // sets cn1 and cn2.
    s.ico = {1};
    s.cn1 = {0.0};
    s.cn2 = {0.0};
    // Each atom owns one entry in natex, and the 0 there is a placeholder for no exclusion. A test
    // excludes a pair by overwriting that entry without touching numex.
    s.numex.assign(4, 1);
    s.natex.assign(4, 0);
    return s;
}

class EwaldInduced : public EwaldForce {
protected:
    void check_fixed_dipole_derivatives(Periodic& s, double side);

    // The field at every atom for the dipoles mu (zero when empty).
    std::vector<double> field_for(Periodic& s, const std::vector<double>& mu) {
        // The dipoles stay in the system's work array between evaluations, so they are zeroed
        // first: an empty mu then means no dipoles, not those of the previous call.
        double* d = dipoles(s);
        std::fill_n(d, 3 * s.natom(), 0.0);
        std::copy(mu.begin(), mu.end(), d);
        evaluate(s, s.crd);
        const double* e = fields(s);
        // Returned as a copy, because the next evaluation writes its fields to the same place.
        return {e, e + 3 * s.natom()};
    }

    // Converges the dipoles at crd (method 0 from zero fields) and returns the evaluation.
    Out converge(Periodic& s, const std::vector<double>& crd, Induced_figures& fig) {
        Out o;
        const int n = s.natom();
        std::vector<double> bond(3 * n);
        double* x = s.xx.data();
        // The offset counts from 1, as elsewhere in the work-array layout, hence the minus 1 on a
        // C++ pointer.
        const Induced_arrays a{dipoles(s), fields(s), x + (multpole.work1_off - 1),
                               nullptr,    nullptr,   nullptr,
                               bond.data()};
        handle_induced_reset();
        std::vector<std::int32_t> partition(n + 1);
        // Starts counted from 1 with one atom per group and a closing entry: 4 atoms give 1, 2, 3,
        // 4, 5.
        for (int k = 0; k <= n; ++k)
            partition[k] = k + 1;
        // The solver calls the lambda for each evaluation it needs, and every call overwrites o,
        // so the caller gets the energies and forces of the last one. The dipoles themselves are
        // left in the array behind dipoles(s).
        handle_induced_steps([&] { o = evaluate(s, crd); }, n, crd.data(), s.charge.data(),
                             s.pol.data(), a, 1, n, partition.data(), fig);
        return o;
    }
};

// Solves (1/alpha - T) mu = e0 for 3 n unknowns; t is column-major.
std::vector<double> dense_solve(std::vector<double> t, const std::vector<double>& alpha,
                                std::vector<double> e0) {
    // Both t and e0 are taken by value because dgesv overwrites them, the matrix with its LU
    // factors and the right-hand side with the solution, which is what is returned.
    const int m = int(e0.size());
    for (int k = 0; k < m * m; ++k)
        t[k] = -t[k];
    // The diagonal block of each atom gets its own 1/alpha, so no polarizability may be zero. k /
    // 3 turns a component into its atom: k = 7, the y component of the third atom, takes alpha[2].
    for (int k = 0; k < m; ++k)
        t[k + m * k] += 1.0 / alpha[k / 3];
    std::vector<int> piv(m);
    const int one = 1;
    int info = 0;
    dgesv_(&m, &one, t.data(), &m, piv.data(), e0.data(), &m, &info);
    EXPECT_EQ(info, 0);
    return e0;
}

double max_abs(const std::vector<double>& v) {
    double m = 0;
    for (double x : v)
        m = std::max(m, std::abs(x));
    return m;
}

// Runs over the length of a, so b must be at least as long.
double max_diff(const std::vector<double>& a, const std::vector<double>& b) {
    double m = 0;
    for (std::size_t k = 0; k < a.size(); ++k)
        m = std::max(m, std::abs(a[k] - b[k]));
    return m;
}

Options fine(double side) {
    Options o;
    // Cut-off plus skin is 11, below half of 24, the smallest side used with these options.
    o.cut = 10.0;
    o.skin = 1.0;
    o.dsum_tol = 1e-9;
    o.order = 6;
    // Even, with factors 2, 3 and 5 only.
    const auto smooth = [](int n) {
        for (int f : {2, 3, 5})
            while (n % f == 0)
                n /= f;
        return n == 1;
    };
    // Starts at 1.25 points per unit of length and steps up to the next size that passes. Side 24
    // gives 30 at once; side 30 gives 38 = 2 x 19, which fails, then 39, which is odd, then 40.
    o.nfft = int(std::ceil(1.25 * side));
    while (o.nfft % 2 != 0 || !smooth(o.nfft))
        ++o.nfft;
    o.induced = 1;
    o.eedmeth = 3;
    return o;
}

TEST_F(EwaldInduced, VanishingPolarizabilitiesGiveThePointChargeResult) {
    struct Result {
        Out out;
        std::array<double, 9> vir;
    };
    Result r[2];
    for (int induced = 0; induced < 2; ++induced) {
        // One excluded pair and van der Waals terms, through the default erfc table.
        Periodic s = ions(24.0);
        // Atom 1 excludes atom 2, which brings the excluded-pair terms into the comparison.
        s.natex[0] = 2;
        s.cn1 = {1.0e5};
        s.cn2 = {300.0};
        Options o;
        o.cut = 8.0;
        o.induced = induced;
        if (induced == 0)
            s.pol.clear();
        else
            std::fill(s.pol.begin(), s.pol.end(), 1e-7);
        set_up(s, o);
        if (induced == 0) {
            r[0].out = evaluate(s, s.crd);
        } else {
            Induced_figures fig;
            r[1].out = converge(s, s.crd, fig);
            // Polarizabilities of 1e-7 are expected to count as none at all: one evaluation, no
            // polarizable atoms, no residual. That is why the polarization energy below is
            // compared with an exact zero.
            EXPECT_EQ(fig.count, 1.0);
            EXPECT_EQ(ew_comm3.n_polarizable, 0.0);
            EXPECT_EQ(ew_comm3.dip_rms_residual, 0.0);
        }
        // Copied now, since ew_comm3 is shared and the second pass overwrites it.
        r[induced].vir = ew_comm3.vir_atomic;
        // The fixture is cycled by hand so that the second pass starts from a fresh set-up. The
        // pair stays balanced, as googletest runs its own SetUp before the body and TearDown after
        // it.
        TearDown();
        SetUp();
    }
    const double e = std::abs(r[0].out.e_elec);
    EXPECT_NEAR(r[1].out.e_elec, r[0].out.e_elec, 1e-12 * e);
    EXPECT_EQ(r[1].out.e_polar, 0.0);
    const double fs = max_abs(r[0].out.f);
    EXPECT_LT(max_diff(r[1].out.f, r[0].out.f), 1e-12 * fs);
    // The tolerance is relative to the largest virial component, because a single component may be
    // close to zero.
    double vs = 0;
    for (double v : r[0].vir)
        vs = std::max(vs, std::abs(v));
    for (int k = 0; k < 9; ++k)
        EXPECT_NEAR(r[1].vir[k], r[0].vir[k], 1e-12 * vs);
}

TEST_F(EwaldInduced, ConvergedDipolesSolveTheEnginesFieldEquations) {
    Periodic s = ions(30.0);
    set_up(s, fine(30.0));
    const int m = 3 * s.natom();
    // The field is affine in the dipoles: its columns from unit dipoles.
    const std::vector<double> e0 = field_for(s, {});
    // Column k is the field for a unit dipole in component k less the field without dipoles. With
    // 4 ions that takes 12 evaluations after the one for e0, and the resulting matrix holds the
    // periodic images and self terms just as the engine computes them.
    std::vector<double> t(m * m);
    for (int k = 0; k < m; ++k) {
        std::vector<double> mu(m, 0.0);
        mu[k] = 1.0;
        const std::vector<double> e = field_for(s, mu);
        for (int r = 0; r < m; ++r)
            t[r + m * k] = e[r] - e0[r];
    }
    const std::vector<double> want = dense_solve(t, s.pol, e0);
    inddipi.maxiter = 50;
    inddipr.diptol = 1e-11;
    Induced_figures fig;
    converge(s, s.crd, fig);
    // A count below the limit shows that the iteration stopped on the tolerance and not on
    // maxiter.
    EXPECT_LT(fig.count, 50.0);
    const std::vector<double> got(dipoles(s), dipoles(s) + m);
    EXPECT_LT(max_diff(got, want), 1e-9 * max_abs(want));
}

// The vacuum fields of the charges and the dipole tensor (3 r r - I) / r^3.
void vacuum_system(const Periodic& s, std::vector<double>& e0, std::vector<double>& t) {
    const int n = s.natom(), m = 3 * n;
    e0.assign(m, 0.0);
    t.assign(m * m, 0.0);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            if (i == j)
                continue;
            double d[3], r2 = 0;
            for (int a = 0; a < 3; ++a) {
                // Points from the source j to the field point i, so a positive charge gives a
                // field directed away from itself.
                d[a] = s.crd[3 * i + a] - s.crd[3 * j + a];
                r2 += d[a] * d[a];
            }
            const double r = std::sqrt(r2), r3 = r2 * r;
            for (int a = 0; a < 3; ++a) {
                e0[3 * i + a] += s.charge[j] * d[a] / r3;
                // Row 3 i + a is the field component and column 3 j + b the dipole component, the
                // column-major order dense_solve expects. For two atoms 2 apart along x the xx
                // element is (3 - 1) / 8 = 0.25 and yy is -1 / 8.
                for (int b = 0; b < 3; ++b)
                    t[(3 * i + a) + m * (3 * j + b)] =
                        (3.0 * d[a] * d[b] / r2 - (a == b ? 1.0 : 0.0)) / r3;
            }
        }
}

TEST_F(EwaldInduced, DipolesApproachTheVacuumSolveAsTheBoxGrows) {
    std::vector<double> gap;
    for (double side : {40.0, 60.0, 80.0}) {
        SCOPED_TRACE(side);
        Periodic s = ions(side);
        set_up(s, fine(side));
        std::vector<double> e0, t;
        vacuum_system(s, e0, t);
        const std::vector<double> want = dense_solve(t, s.pol, e0);
        inddipi.maxiter = 50;
        inddipr.diptol = 1e-10;
        Induced_figures fig;
        converge(s, s.crd, fig);
        const std::vector<double> got(dipoles(s), dipoles(s) + 3 * s.natom());
        gap.push_back(max_diff(got, want) / max_abs(want));
        RecordProperty("gap_" + std::to_string(int(side)), std::to_string(gap.back()));
        TearDown();
        SetUp();
    }
    // The images' share falls as 1 / L^3.
    EXPECT_LT(gap[1], gap[0]);
    EXPECT_LT(gap[2], gap[1]);
    // Doubling the side from 40 to 80 should shrink the gap to about 1/8 = 0.125 of its value, so
    // 0.3 leaves room for higher-order terms.
    EXPECT_LT(gap[2], 0.3 * gap[0]);
    EXPECT_LT(gap[0], 1e-2);
}

// Dipoles of the four ions, held fixed.
const std::vector<double> fixed_dipoles = {2.0, -1.0, 0.5,  -1.5, 0.7,  1.1,
                                           0.3, 2.2,  -0.8, 1.0,  -0.4, -2.0};

// With the dipoles fixed: forces and fields against central differences of the energy by the
// positions and the dipoles, and the virial trace against a uniform stretch of cell and
// positions with the dipoles held in space. The energy leaves out the dipoles' own term.
void EwaldInduced::check_fixed_dipole_derivatives(Periodic& s, double side) {
    const int m = 3 * s.natom();
    const std::vector<double>& mu = fixed_dipoles;
    const auto energy = [&](const std::vector<double>& crd, const std::vector<double>& d) {
        std::copy(d.begin(), d.end(), dipoles(s));
        const Out o = evaluate(s, crd);
        // The two ew_comm3 terms belong to the evaluation just made, so they must be read after
        // it. The dipoles' own term e_dip_pot is taken off because only without it is the
        // derivative by a dipole minus the field; e14_elec is added so that the energy matches the
        // forces in the Gaussian case.
        return o.e_total - ew_comm3.e_dip_pot + ew_comm3.e14_elec;
    };
    std::copy(mu.begin(), mu.end(), dipoles(s));
    const Out r = evaluate(s, s.crd);
    // The field and the virial are copied before the loops below, whose evaluations overwrite
    // both.
    const std::vector<double> field(fields(s), fields(s) + m);
    const auto vir = ew_comm3.vir_atomic;
    const double h = 1e-5;
    double worst_f = 0, worst_e = 0;
    for (int c = 0; c < m; ++c) {
        std::vector<double> p = s.crd, q = s.crd;
        p[c] += h;
        q[c] -= h;
        const double fd = -(energy(p, mu) - energy(q, mu)) / (2 * h);
        worst_f = std::max(worst_f, std::abs(fd - r.f[c]));
        std::vector<double> mp = mu, mq = mu;
        mp[c] += h;
        mq[c] -= h;
        const double de = (energy(s.crd, mp) - energy(s.crd, mq)) / (2 * h);
        // The energy falls with a dipole along the field, dE/dmu = -E, so the numerical derivative
        // and the field should cancel.
        worst_e = std::max(worst_e, std::abs(de + field[c]));
    }
    EXPECT_LT(worst_f, 1e-6 * max_abs(r.f));
    EXPECT_LT(worst_e, 1e-6 * max_abs(field));

    // Cell and positions scale by the same factor, which keeps fractional coordinates fixed, while
    // the dipoles keep their length and direction.
    const auto stretched = [&](double f) {
        fill_ucell(side * f, side * f, side * f, 90, 90, 90);
        std::vector<double> crd = s.crd;
        for (double& v : crd)
            v *= f;
        return energy(crd, mu);
    };
    const double hs = 1e-6;
    const double de = (stretched(1 + hs) - stretched(1 - hs)) / (2 * hs);
    // The cell is global state, so the original side is put back for whatever the caller evaluates
    // next.
    fill_ucell(side, side, side, 90, 90, 90);
    // The derivative is by the scale factor at 1, so it compares with the trace directly. The sign
    // agrees with the rock-salt test: a pure charge energy goes as 1/f, which makes its derivative
    // minus the energy.
    EXPECT_NEAR(vir[0] + vir[4] + vir[8], de, 1e-6 * std::abs(de));
}

TEST_F(EwaldInduced, FixedDipolesForcesFieldsAndVirialAreEnergyDerivatives) {
    Periodic s = ions(24.0);
    set_up(s, fine(24.0));
    check_fixed_dipole_derivatives(s, 24.0);
    std::copy(fixed_dipoles.begin(), fixed_dipoles.end(), dipoles(s));
    // The derivative check ends on a slightly stretched cell, so this evaluation refreshes
    // ew_comm3 for the side of 24.
    evaluate(s, s.crd);
    EXPECT_NE(ew_comm3.epol_direct, 0.0);
    EXPECT_NE(ew_comm3.epol_self, 0.0);
}

TEST_F(EwaldInduced, ConvergedForcesAreDerivativesOfTheConvergedEnergy) {
    Periodic s = ions(24.0, 2.0);
    set_up(s, fine(24.0));
    inddipi.maxiter = 50;
    inddipr.diptol = 1e-10;
    Induced_figures fig;
    const Out r = converge(s, s.crd, fig);
    // Checked before the loop, which reuses fig for every displaced geometry.
    EXPECT_LT(fig.count, 50.0);
    const double h = 1e-5;
    double worst = 0;
    for (int c = 0; c < 3 * s.natom(); ++c) {
        std::vector<double> p = s.crd, q = s.crd;
        p[c] += h;
        q[c] -= h;
        // The dipoles are converged anew at each displaced geometry, so this is the full
        // derivative. It can match forces computed at fixed dipoles because e_total, here with the
        // dipoles' own term, is stationary in converged dipoles.
        const double fd = -(converge(s, p, fig).e_total - converge(s, q, fig).e_total) / (2 * h);
        worst = std::max(worst, std::abs(fd - r.f[c]));
    }
    EXPECT_LT(worst, 1e-5 * max_abs(r.f));
}

// Gaussian dipoles on the four ions: exponents, radii that reach the close pairs and one pair
// in each list.
void gauss_dipoles(const Periodic& s) {
    namespace pg = pol_gauss;
    // r_polar is filled by push_back and counts on this reset to start empty. ipolg is left to the
    // caller, so a test can have the data in place with the feature still off.
    pg::reset();
    pg::b_polar = {1.0, 1.3, 0.9, 1.2};
    pg::erfc_inv_tol = 3.4589;
    // A larger exponent gives a shorter radius: 1.0 gives 3.459 and 1.3 gives 2.661. The first
    // ion's radius thus passes its distance of 3.13 to the second.
    for (double b : pg::b_polar)
        pg::r_polar.push_back(pg::erfc_inv_tol / b);
    pg::q_tot = s.charge;
    pg::list_12 = {1, 2};
    pg::list_13 = {2, 3};
    pg::list_14 = {4, 3};
    // The counts are of pairs, not entries: each list above holds two atom numbers, counted from
    // 1, and so one pair.
    pg::n_list_12 = pg::n_list_13 = pg::n_list_14 = 1;
}

TEST_F(EwaldInduced, GaussianDipolesOffGiveThePointDipoleResultsBitForBit) {
    Periodic s = ions(24.0);
    set_up(s, fine(24.0));
    const std::vector<double>& mu = fixed_dipoles;
    struct Result {
        Out out;
        std::vector<double> field;
        std::array<double, 9> vir;
        double e14;
    };
    const auto run = [&] {
        std::copy(mu.begin(), mu.end(), dipoles(s));
        Result r;
        r.out = evaluate(s, s.crd);
        r.field.assign(fields(s), fields(s) + 3 * s.natom());
        r.vir = ew_comm3.vir_atomic;
        r.e14 = ew_comm3.e14_elec + ew_comm3.epol_14;
        return r;
    };
    // Clears whatever the shared pol_gauss state holds, so the first run is the plain point-dipole
    // reference. The second run has the Gaussian data loaded but not switched on, and the third
    // differs from it only in ipolg.
    pol_gauss::reset();
    const Result point = run();
    gauss_dipoles(s);
    const Result off = run();
    pol_gauss::ipolg = 1;
    const Result on = run();
    pol_gauss::reset();
    EXPECT_EQ(off.out.e_elec, point.out.e_elec);
    EXPECT_EQ(off.out.e_polar, point.out.e_polar);
    EXPECT_EQ(off.out.f, point.out.f);
    EXPECT_EQ(off.field, point.field);
    EXPECT_EQ(off.vir, point.vir);
    EXPECT_EQ(off.e14, point.e14);
    // Without these two checks the equalities above would also hold if the switch had no effect at
    // all.
    EXPECT_NE(on.out.e_polar, point.out.e_polar);
    EXPECT_NE(on.field, point.field);
}

TEST_F(EwaldInduced, GaussianDipolesForcesFieldsAndVirialAreEnergyDerivatives) {
    Periodic s = ions(24.0);
    set_up(s, fine(24.0));
    gauss_dipoles(s);
    pol_gauss::ipolg = 1;
    check_fixed_dipole_derivatives(s, 24.0);
    // The LES build adds no intramolecular Gaussian terms.
    EXPECT_EQ(ew_comm3.e14_elec != 0.0, kestro_build_is_les() == 0);
    pol_gauss::reset();
}

TEST_F(EwaldInduced, GaussianDipolesWithoutTheirSetUpAreRefused) {
    Periodic s = ions(24.0);
    set_up(s, fine(24.0));
    pol_gauss::reset();
    pol_gauss::ipolg = 1;
    // The capture has to exist before the evaluation, as the message is written to unit 6 just
    // before the exit.
    testing::Unit_capture log(6);
    EXPECT_EQ(testing::exit_status_of([&] { evaluate(s, s.crd); }), 1);
    EXPECT_NE(log.text().find("Gaussian dipoles (ipolg 1) are not set up for these 4 atoms"),
              std::string::npos);
    // Switches ipolg off again, since it is global and would reach later tests in the same
    // process.
    pol_gauss::reset();
}

} // namespace
} // namespace kestro

// The temperature-derivative solve against whole solves at T - 2 K and T + 2 K (solvent files of
// the same density, rism/tests/xvv): the solvation energy is E = mu - T dmu/dT, and the
// derivatives of the partial molar volume, the Kirkwood-Buff and the DCF integrals are the
// central differences of the plain quantities. Then the solver's self-test and its refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "lib/tests/unit_capture.h"
#include "rism/rism3d_solvent.h"
#include "rism/tests/solver_fixture.h"

namespace rc = kestro::rism3d_c;
using kestro::testing::make_solute;
using kestro::testing::Test_solver;
using kestro::testing::Unit_capture;

namespace {

// Builds one solute in solvents at neighbouring temperatures and compares finite differences of
// the plain results with the derivative solve. Each Solution reads its solvent, scales the solute
// by that file's kT and builds the solver; plain() then converges it and collects what one
// temperature gives. The derivative solve follows on the Solution already converged at the middle
// temperature. The remaining tests read the self-test's log and force failures by allowing a
// single iteration step.
constexpr double coulomb = 332.0637790571078; // kcal A / (mol e^2)
constexpr double kb = 0.0019872158728366637;  // kcal / (mol K)

struct Atom {
    // Position in absolute box coordinates: the options turn centring off, so an atom stays at the
    // same place on the grid at each temperature.
    std::array<double, 3> r;
    double rmin2, eps, q; // Å, kcal/mol, e
};

// A solute of fixed kcal/mol parameters in one solvent file, in a fixed 24 Å box of 48 points
// a side; the solute's well depths and charges are scaled to the file's temperature.
struct Solution : Test_solver {
    // Set once the solvent is read, since the temperature comes from its file. It divides the well
    // depths on the way in and multiplies the reduced energies on the way out.
    double kt = 0.0; // kcal/mol
    Solution(const std::string& file, const std::string& closure, const std::vector<Atom>& atoms,
             double lj_tolerance = 0.0, double asymp_tolerance = 0.0) {
        kestro::rism3d_solvent_c::rism3d_solvent_new_readxvv(solvent, std::string(RISM_XVV_DIR) +
                                                                          "/" + file + ".xvv");
        kt = kb * solvent.temperature;
        std::vector<kestro::testing::Solute_atom> s;
        // The solver takes well depths in kT: at 300 K kt is 0.596, so 0.3 kcal/mol goes in as
        // 0.503. The reduced depth therefore differs between the temperature files while the
        // physical one stays fixed.
        for (const Atom& a : atoms)
            s.push_back({a.r, 12.0, a.rmin2, a.eps / kt});
        make_solute(solute, s);
        // Scaled so that the product of two charges over their distance in Å is an energy in kT.
        // At 300 K, e = sqrt(332.06 / 0.596) = 23.6, and a charge of 0.4 becomes 9.44.
        const double e = std::sqrt(coulomb / kt);
        solute.totalCharge = 0.0;
        for (std::size_t i = 0; i < atoms.size(); ++i) {
            solute.charge(static_cast<std::int64_t>(i + 1)) = atoms[i].q * e;
            solute.totalCharge += atoms[i].q * e;
            // Tested atom by atom, not from the total: the triatomic's 0.4 - 0.6 + 0.2 adds up to
            // zero, yet its partial charges must still count.
            solute.hasCharge = solute.hasCharge || atoms[i].q != 0.0;
        }
        rc::Rism3d_options o;
        o.closurelist = {closure};
        // No centring, so the chosen offsets from the grid hold. The spacing is 24 / 48 = 0.5 Å,
        // which puts a coordinate of 12.0 exactly on a grid point and 12.1 between two.
        o.centering = 0;
        o.ljTolerance = lj_tolerance;
        o.asympKSpaceTolerance = asymp_tolerance;
        o.boxlen = std::array<double, 3>{24.0, 24.0, 24.0};
        o.ng3 = std::array<std::int32_t, 3>{48, 48, 48};
        build(o);
        // This state lives outside the solver object; clearing it keeps an earlier Solution from
        // influencing the iteration of this one.
        rc::relaxation_state = {};
    }
    bool solve(std::int32_t maxstep = 5000) {
        // Tight because the differences amplify errors: at 300 K an error in one outer mu enters T
        // dmu/dT multiplied by 300 / 4 = 75. One closure takes one tolerance.
        const std::vector<double> tol{1e-10};
        return rc::rism3d_calculatesolution(r, 0, 0, maxstep, false, tol);
    }
};

// What one temperature gives, in kcal/mol, Å³ and per kelvin.
struct At_t {
    // Filled by position in plain(), so the order of the fields must match the return there.
    double t, mu, mu_gf, pmv;
    std::vector<double> kb_integral, dcf;
};

// Each energy is multiplied by the kT of its own temperature before any subtraction; differences
// of values in kT would mix in the change of the unit. A failed solve is recorded, but the
// function still returns values.
At_t plain(Solution& s) {
    EXPECT_TRUE(s.solve());
    return {s.solvent.temperature,
            rc::rism3d_excesschemicalpotential_tot(s.r) * s.kt,
            rc::rism3d_excesschemicalpotentialgf_tot(s.r) * s.kt,
            rc::rism3d_partialmolarvolume(s.r),
            rc::rism3d_kirkwoodbuff(s.r),
            rc::rism3d_dcfintegral(s.r)};
}

// Off the grid in every direction (12.1 / 0.5 = 24.2), so the potential is finite at all points.
const std::vector<Atom> sphere{{{12.1, 11.9, 12.2}, 2.2, 0.3, 0.0}};
// On a grid point: the potential there is infinite and g 0.
const std::vector<Atom> sphere_on_point{{{12.0, 12.0, 12.0}, 2.2, 0.3, 0.0}};
const std::vector<Atom> triatomic{{{11.8, 12.1, 12.3}, 1.9, 0.1, 0.4},
                                  {{13.2, 12.6, 11.7}, 1.7, 0.15, -0.6},
                                  {{12.4, 10.9, 11.2}, 1.2, 0.05, 0.2}};

TEST(SolvationEnergyOfSolutions, IsTheTemperatureDerivativeOfTheFreeEnergy) {
    struct Case {
        const char* solvent; // base name: base_dt (or base) at T, base_m2 and base_p2 beside it
        const char* at_t;
        const char* closure;
        const std::vector<Atom>* solute;
    };
    const Case cases[] = {{"water_kh", "water_kh", "KH", &triatomic},
                          {"water_kh", "water_kh", "PSE2", &triatomic},
                          {"lj_kh", "lj_kh_dt", "KH", &sphere},
                          {"lj_kh", "lj_kh_dt", "PSE2", &sphere_on_point}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.solvent) + " " + c.closure);
        Unit_capture log(6);
        Solution down(std::string(c.solvent) + "_m2", c.closure, *c.solute);
        const At_t lo = plain(down);
        Solution up(std::string(c.solvent) + "_p2", c.closure, *c.solute);
        const At_t hi = plain(up);
        Solution s(c.at_t, c.closure, *c.solute);
        const At_t mid = plain(s);
        // Comes after plain(s), so the derivative solve works on the converged solution whose
        // values are in mid.
        ASSERT_TRUE(rc::rism3d_cancalc_dt(s.r));
        ASSERT_TRUE(rc::rism3d_calculatesolution_dt(s.r, 0, 5000, false, 1e-10)) << log.text();
        const double t = mid.t, dt = hi.t - lo.t;
        ASSERT_NEAR(dt, 4.0, 1e-9);
        const auto check = [&](const char* what, double mu, double mu_lo, double mu_hi,
                               double energy) {
            // With mu 2.00, 2.02 and 2.04 kcal/mol at 298, 300 and 302 K, this gives 2.02 - 300 *
            // 0.04 / 4 = -0.98.
            const double expected = mu - t * (mu_hi - mu_lo) / dt;
            std::printf("%s %s %s: E %.6f, mu - T dmu/dT %.6f kcal/mol\n", c.solvent, c.closure,
                        what, energy, expected);
            // Both bounds must hold, so the tighter one decides: 0.01 for an expected 0.5
            // kcal/mol, but 0.02 for an expected 5.
            EXPECT_NEAR(energy, expected, 0.02) << what;
            EXPECT_NEAR(energy, expected, 0.02 * std::abs(expected)) << what;
        };
        check("own", mid.mu, lo.mu, hi.mu, rc::rism3d_solvationenergy_tot(s.r) * s.kt);
        check("GF", mid.mu_gf, lo.mu_gf, hi.mu_gf, rc::rism3d_solvationenergygf_tot(s.r) * s.kt);
        // The solver's derivatives are T d/dT.
        const auto slope = [&](double a, double b) { return (b - a) / dt; };
        const double pmv_dt = rc::rism3d_partialmolarvolume_dt(s.r) / t;
        EXPECT_NEAR(pmv_dt, slope(lo.pmv, hi.pmv), 0.02 * std::abs(slope(lo.pmv, hi.pmv)));
        const std::vector<double> kb_dt = rc::rism3d_kirkwoodbuff_dt(s.r),
                                  dcf_dt = rc::rism3d_dcfintegral_dt(s.r);
        for (std::size_t v = 0; v < kb_dt.size(); ++v) {
            const double k = slope(lo.kb_integral[v], hi.kb_integral[v]);
            const double d = slope(lo.dcf[v], hi.dcf[v]);
            std::printf("  site %zu: PMV_dT %.6g (%.6g), KB_dT %.6g (%.6g), DCF_dT %.6g (%.6g)\n",
                        v + 1, pmv_dt, slope(lo.pmv, hi.pmv), kb_dt[v] / t, k, dcf_dt[v] / t, d);
            EXPECT_NEAR(kb_dt[v] / t, k, 0.02 * std::abs(k)) << "site " << v + 1;
            EXPECT_NEAR(dcf_dt[v] / t, d, 0.02 * std::abs(d)) << "site " << v + 1;
        }
    }
}

// Advances one character after each match, so overlapping matches count too: "aa" occurs twice in
// "aaa".
std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

TEST(SelfTest, PassesEveryCheckOfAConvergedSolution) {
    Solution s("water_kh", "KH", triatomic);
    Unit_capture log(6);
    ASSERT_TRUE(s.solve());
    // Needed for the full count: without it the self-test leaves out the temperature checks and
    // the summary line.
    ASSERT_TRUE(rc::rism3d_calculatesolution_dt(s.r, 0, 5000, false, 1e-10));
    rc::rism3d_selftest(s.r);
    const std::string text = log.text();
    // Two sites: 10 + 4 x 2 comparisons.
    EXPECT_EQ(count(text, " PASSED with a difference of "), 18u) << text;
    EXPECT_EQ(count(text, "FAILED"), 0u) << text;
    EXPECT_NE(text.find("3D-RISM selftest:  18 of  18 passed.\n"), std::string::npos) << text;
    EXPECT_NE(text.find("|SELFTEST of excessChemicalPotential grid for site H    PASSED with a "
                        "difference of "),
              std::string::npos)
        << text;
}

TEST(SelfTest, PreconditionsEndItWithTheirLine) {
    struct Case {
        const char* name;
        double lj_tolerance, asymp_tolerance;
        int solve; // 0: none, 1: a failing one, 2: converged
        const char* line;
    };
    // The two tolerance cases converge first, so the missing solution cannot be what stops the
    // self-test.
    const Case cases[] = {
        {"no solution", 0.0, 0.0, 0, "WARNING> SELFTEST cannot run without a RISM solution\n"},
        {"failed solve", 0.0, 0.0, 1, "WARNING> SELFTEST cannot run without a RISM solution\n"},
        {"Lennard-Jones tolerance", 1e-5, 0.0, 2, "WARNING> SELFTEST must have ljTolerance == 0\n"},
        {"k-space tolerance", 0.0, 1e-5, 2,
         "WARNING> SELFTEST must have asympKSpaceTolerance == 0\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Solution s("lj_kh_dt", "KH", sphere, c.lj_tolerance, c.asymp_tolerance);
        Unit_capture log(6);
        if (c.solve == 1) {
            // A single step does not reach 1e-10, which makes the solve return false.
            EXPECT_FALSE(s.solve(1));
        } else if (c.solve == 2) {
            ASSERT_TRUE(s.solve());
        }
        // Marks where the solve's own output ends. Comparing everything after it shows that the
        // self-test printed this one line and nothing more.
        const std::size_t before = log.text().size();
        rc::rism3d_selftest(s.r);
        EXPECT_EQ(log.text().substr(before), c.line);
    }
    // Without the derivative solve: checks 1 to 7 (one site), the warning, no summary.
    Solution s("lj_kh_dt", "KH", sphere);
    Unit_capture log(6);
    ASSERT_TRUE(s.solve());
    const std::size_t before = log.text().size();
    rc::rism3d_selftest(s.r);
    const std::string text = log.text().substr(before);
    EXPECT_EQ(count(text, " PASSED with a difference of "), 7u) << text;
    EXPECT_NE(text.find("WARNING> SELFTEST not performing temperature dependent checks.\n"),
              std::string::npos);
    EXPECT_EQ(text.find("3D-RISM selftest:"), std::string::npos);
}

// After a failed solve every solvation energy is HUGE.
TEST(SolvationEnergyOfSolutions, AFailedSolveGivesHuge) {
    Solution s("lj_kh_dt", "KH", sphere);
    Unit_capture log(6);
    ASSERT_FALSE(s.solve(1));
    // The largest finite double. Exact comparison is meant: an infinity, or a value rescaled by
    // kT, would not match.
    constexpr double huge = 1.7976931348623157e308;
    EXPECT_EQ(rc::rism3d_solvationenergy(s.r), std::vector<double>(1, huge));
    EXPECT_EQ(rc::rism3d_solvationenergygf(s.r), std::vector<double>(1, huge));
    EXPECT_EQ(rc::rism3d_solvationenergy_tot(s.r), huge);
    EXPECT_EQ(rc::rism3d_solvationenergygf_tot(s.r), huge);
    EXPECT_EQ(rc::rism3d_solvationenergypcplus(s.r), huge);
    const std::vector<double> uc{1.0, 1.0, 1.0, 1.0};
    EXPECT_EQ(rc::rism3d_solvationenergyuc(s.r, uc), huge);
}

} // namespace

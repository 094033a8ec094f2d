// The induced dipoles: every solver against the dense solution of (1/alpha - T) mu = E_perm on a
// cluster of eight Gaussian sites, T assembled column by column from the dip-dip field sum; the
// first update, the caps and the closing values; the three guesses; the refused options; the
// polarizability threshold of the reader; and every solver against the dense solution in a
// periodic box, where the field of a dipole is its direct, reciprocal and self sums.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "kestro/pgm/pol_gauss_induced.h"
#include "kestro/pgm/tests/pgm_box.h"
#include "lib/lapack.h"

namespace {

using namespace kestro;
using namespace kestro::testing;
namespace pgi = pol_gauss_induced;
namespace mp = pol_gauss_multipoles;

// The solution of a x = b, a dense square matrix by columns.
std::vector<double> lu_solve(std::vector<double> a, std::vector<double> b) {
    // LAPACK overwrites both arguments, the matrix with its factors and b with the solution, so
    // they are taken by value. A nonzero info would mean a singular matrix or a bad argument.
    const int m = static_cast<int>(b.size()), one = 1;
    std::vector<int> piv(b.size());
    int info = 0;
    dgesv_(&m, &one, a.data(), &m, piv.data(), b.data(), &m, &info);
    EXPECT_EQ(info, 0);
    return b;
}

// The cluster has no box and uses the bare Gaussian kernel, so the field of a dipole is the direct
// sum alone. The solver works on global arrays; the fixture keeps its own charges and positions so
// that tests can alter the engine's copies and restore them with install().
class Pgm_induced : public ::testing::Test {
protected:
    static constexpr int n = 8;
    void SetUp() override {
        reset_pgm();
        // The positions come first because place() also writes the pair list that all the field
        // sums read.
        place(0.0);
        std::mt19937 gen(41);
        std::uniform_real_distribution<double> u(-1.0, 1.0);
        global_.assign(10 * n, 0.0);
        r_gauss_.clear();
        pgi::polarizability.clear();
        for (int i = 0; i < n; ++i) {
            global_[10 * i] = 0.5 * u(gen);
            for (int c = 1; c <= 3; ++c)
                global_[10 * i + c] = 0.2 * u(gen);
            // b lies between 0.5 and 0.7. The polarizabilities below lie between 0.6 and 1.4, none
            // near zero, because the dense matrix divides by them.
            const double b = 0.6 + 0.1 * u(gen);
            r_gauss_.push_back(2.0 * b * b);
            pgi::polarizability.push_back(1.0 + 0.4 * u(gen));
        }
        pgi::is_polarizable.assign(n, 1);
        // Makes every test begin as a first call, with no earlier solution to start from.
        pgi::initial = true;
        install();
        // The tolerance is far below the 1e-7 used against the dense solution, so a mismatch there
        // points to the equations and not to an early stop.
        pgm_ctrl_dbl.dipole_scf_tol = 1e-10;
        pgm_ctrl_int.scf_sor_niter = 2000;
        pgm_ctrl_int.scf_cg_niter = 200;
        // Guess 1 starts from the direct dipoles, polarizability times permanent field, and so
        // does not depend on earlier calls.
        pgm_ctrl_int.dipole_scf_init = 1;
    }
    void TearDown() override {
        reset_pgm();
        pgi::polarizability.clear();
        pgi::is_polarizable.clear();
        ewald::eedctab = {};
        ewald::tabpars = {};
    }
    // Eight sites on a distorted cube of side 2.6 A; `shift` moves them smoothly.
    void place(double shift) {
        // Replaces the coordinates and the pair list together, since a list for old positions
        // would give the wrong fields.
        xyz_.clear();
        for (int i = 0; i < n; ++i) {
            // The three bits of i choose the corner: i = 5 is binary 101, the corner (2.6, 0,
            // 2.6). The sine moves each coordinate by at most 0.3, so neighbours along an edge
            // stay at least 2.0 A apart and no symmetry is left.
            const double p[3] = {2.6 * (i & 1), 2.6 * ((i >> 1) & 1), 2.6 * ((i >> 2) & 1)};
            for (int c = 0; c < 3; ++c)
                xyz_.push_back(p[c] + 0.3 * std::sin(1.7 * i + 2.1 * c + shift));
        }
        hand_list(xyz_, all_pairs(n));
    }
    void install() {
        ewald::eedctab.cubic_table_off = 1;
        ewald::eedctab.n_knots = static_cast<std::int32_t>(table_.cubic.size() / 4);
        ewald::eedctab.eedmeth = 4;
        ewald::tabpars.eedtbdns = table_.dens;
        // The engine gets copies. Tests that zero its multipoles bring the charges back by calling
        // this again.
        mp::global_multipole = global_;
        mp::r_gauss = r_gauss_;
        mp::num_multipoles = mp::end_multipoles = n;
        mp::start_multipoles = 1;
    }
    // The interface returns the gradient of the potential, so the sign is turned to get the field.
    // The call also records the dipole tensors for the current positions, which the dipole
    // products need.
    std::vector<double> perm_field() {
        std::vector<double> f(3 * n);
        pol_gauss_interface::pgm_nonbond_perm_fields(n, pgi::is_polarizable, xyz_, table_.cubic,
                                                     nblist::ipairs, f);
        for (double& v : f)
            v = -v;
        return f;
    }
    // diag(1/alpha) + D by columns, D from the field sum of unit dipoles (after a permanent sum).
    std::vector<double> dense_matrix() {
        // Called for its side effect: it refreshes the recorded tensors, without which the columns
        // would belong to an earlier geometry.
        perm_field();
        std::vector<double> a(9 * n * n), unit(3 * n, 0.0), col(3 * n);
        // The sum is linear, so a unit dipole in component k returns column k. Only one component
        // is nonzero at a time, and it is cleared before the next column.
        for (int k = 0; k < 3 * n; ++k) {
            unit[k] = 1.0;
            pol_gauss_interface::pgm_nonbond_dip_dip_fields(n, table_.cubic, unit, col);
            unit[k] = 0.0;
            for (int i = 0; i < 3 * n; ++i)
                a[k * 3 * n + i] = col[i];
            // The field sum has the sign of a gradient, so it is added to the inverse
            // polarizability and not subtracted. The three components of a site share one value,
            // hence k / 3.
            a[k * 3 * n + k] += 1.0 / pgi::polarizability[k / 3];
        }
        return a;
    }
    std::vector<double> dense_solution() { return lu_solve(dense_matrix(), perm_field()); }
    // The matrix is stored by columns, so the outer loop takes one column at a time and adds it
    // with the weight y[k].
    static std::vector<double> times(const std::vector<double>& a, const std::vector<double>& y) {
        std::vector<double> r(y.size(), 0.0);
        for (std::size_t k = 0; k < y.size(); ++k)
            for (std::size_t i = 0; i < y.size(); ++i)
                r[i] += a[k * y.size() + i] * y[k];
        return r;
    }
    std::vector<double> direct_dipoles() {
        std::vector<double> d = perm_field();
        for (int k = 0; k < 3 * n; ++k)
            d[k] *= pgi::polarizability[k / 3];
        return d;
    }
    // Runs one evaluation with its output captured. The status is -1 when the evaluation returns,
    // and conv and iters keep the caller's values if no solve takes place, which the zero-field
    // tests use.
    std::pair<int, std::string> solve(double& conv, double& iters) {
        return stop_of(
            [&] { pgi::pgm_induced_eval(n, xyz_, table_.cubic, nblist::ipairs, conv, iters); });
    }
    // The "initial dip norm" of a preconditioned solve: the sum of |guess|.
    static double initial_norm(const std::string& log) {
        // The label is 16 characters long and the number is read from the 14 after it. The line
        // appears only with verbose output and a preconditioned solver, so callers set both.
        const auto at = log.find("initial dip norm");
        EXPECT_NE(at, std::string::npos) << log;
        return std::stod(log.substr(at + 16, 14));
    }
    static double abs_sum(const std::vector<double>& v) {
        double s = 0;
        for (double x : v)
            s += std::abs(x);
        return s;
    }
    std::vector<double> xyz_, global_, r_gauss_;
    Pgm_table table_{40.0};
};

double largest_difference(const std::vector<double>& a, const std::vector<double>& b) {
    double d = 0;
    for (std::size_t k = 0; k < a.size(); ++k)
        d = std::max(d, std::abs(a[k] - b[k]));
    return d;
}

// Every solver, with the average or the largest error and with or without local iterations,
// reaches mu to the tolerance; `solve` runs the induced-dipole evaluation once.
void expect_every_solver_reaches(
    const std::vector<double>& mu,
    const std::function<std::pair<int, std::string>(double&, double&)>& solve) {
    // The error allowed in the dipoles is scaled by the largest signed component of the dense
    // solution.
    const double scale = *std::max_element(mu.begin(), mu.end());
    // local_niter is the number of local iterations handed to the solver; the last two cases set
    // it to 0 for one conjugate-gradient solver and for ESOR.
    struct Case {
        int solver, use_average, local_niter;
    };
    for (const Case c :
         {Case{1, 0, 3}, Case{2, 0, 3}, Case{3, 0, 3}, Case{4, 0, 3}, Case{5, 0, 3}, Case{1, 1, 3},
          Case{3, 1, 3}, Case{5, 1, 3}, Case{2, 0, 0}, Case{5, 0, 0}}) {
        pgm_ctrl_int.scf_solv_opt = c.solver;
        pgm_ctrl_int.use_average = c.use_average;
        pgm_ctrl_int.scf_local_niter = c.local_niter;
        const std::string name = "solver " + std::to_string(c.solver) + " average " +
                                 std::to_string(c.use_average) + " local " +
                                 std::to_string(c.local_niter);
        double conv = -1, iters = -1;
        const auto [status, log] = solve(conv, iters);
        // A failed assertion leaves only this helper, skipping the remaining solvers; the calling
        // test then continues.
        ASSERT_EQ(status, -1) << name << log;
        EXPECT_LT(largest_difference(pgi::ind_dip, mu), 1e-7 * scale) << name;
        EXPECT_LE(conv, 1e-10) << name;
        // More than one iteration shows that the starting guess did not meet the tolerance by
        // itself, so the solver did the work.
        EXPECT_GT(iters, 1.0) << name;
        // The solution is kept twice, per atom in ind_dip and as a flat vector in xv. Element 3 *
        // 4 + 1 = 13, the y component of the fifth site, checks that both have the same order.
        EXPECT_EQ(pgi::ind_dip[3 * 4 + 1], pgi::xv[13]) << name;
    }
}

TEST_F(Pgm_induced, EverySolverReachesTheDenseSolution) {
    expect_every_solver_reaches(dense_solution(),
                                [&](double& conv, double& iters) { return solve(conv, iters); });
}

// A start that meets the tolerance: one update, iters 1; CG and SOR's update written out.
TEST_F(Pgm_induced, StartMeetingTheToleranceCostsOneUpdate) {
    const std::vector<double> a = dense_matrix(), b = perm_field(), y0 = direct_dipoles();
    // The residual b - A y0 at the direct dipoles is the starting point of both updates checked
    // below.
    std::vector<double> r0 = times(a, y0);
    for (int k = 0; k < 3 * n; ++k)
        r0[k] = b[k] - r0[k];
    const std::vector<double> ar = times(a, r0);
    double rr = 0, rar = 0;
    // These two products give the first conjugate-gradient step length, r.r / r.Ar, since the
    // first search direction is the residual itself.
    for (int k = 0; k < 3 * n; ++k) {
        rr += r0[k] * r0[k];
        rar += r0[k] * ar[k];
    }
    // So loose that the starting guess passes at once; the update that still follows can then be
    // seen alone.
    pgm_ctrl_dbl.dipole_scf_tol = 1e3;
    for (int solver = 1; solver <= 5; ++solver) {
        pgm_ctrl_int.scf_solv_opt = solver;
        double conv = -1, iters = -1;
        const auto [status, log] = solve(conv, iters);
        ASSERT_EQ(status, -1) << solver << log;
        EXPECT_EQ(iters, 1.0) << solver;
        // The other solvers are checked for their iteration count only.
        if (solver != 1 && solver != 4)
            continue;
        for (int k = 0; k < 3 * n; ++k) {
            // Conjugate gradients moves all components by one common step. SOR moves each by 0.65
            // times its own polarizability times its residual.
            const double step =
                solver == 1 ? rr / rar * r0[k] : 0.65 * pgi::polarizability[k / 3] * r0[k];
            EXPECT_NEAR(pgi::ind_dip[k], y0[k] + step, 1e-12) << solver << " " << k;
        }
    }
}

// The tests each solver makes before its cap: SOR n, ESOR n + 1; an unconverged test at the cap
// ends the run, a converged one at the cap ends the solve.
TEST_F(Pgm_induced, CapsEndTheRunOnlyWhenUnconverged) {
    struct Case {
        int solver;
        const char *iter_line, *fatal;
        int tests; // with cap 3
    };
    // Both families of solver get the same small cap, so that one table of cases serves them.
    pgm_ctrl_int.scf_sor_niter = pgm_ctrl_int.scf_cg_niter = 3;
    pgm_ctrl_int.pol_gauss_verbose = 2;
    for (const Case c : {Case{1, " pGM CG: iter = ", " pGM CG: FATAL maxitn exceeded!", 3},
                         Case{2, " pGM PCG: iter = ", " pGM PCG: FATAL maxitn exceeded!", 3},
                         Case{3, " pGM PKCG: iter = ", " pGM PKCG: FATAL maxitn exceeded!", 3},
                         Case{4, " pGM SOR: iter = ", " pGM SOR: FATAL maxitn exceeded!", 3},
                         Case{5, " pGM ESOR: iter = ", " pGM ESOR: FATAL maxitn exceeded!", 4}}) {
        pgm_ctrl_int.scf_solv_opt = c.solver;
        // Out of reach in three iterations, so the cap is what ends the run.
        pgm_ctrl_dbl.dipole_scf_tol = 1e-14;
        double conv = -1, iters = -1;
        auto [status, log] = solve(conv, iters);
        EXPECT_EQ(status, 1) << c.solver;
        EXPECT_NE(log.find(std::string(c.fatal) + "\n"), std::string::npos) << log;
        // One line is printed per convergence test, so counting lines counts tests: 3 for the
        // first four solvers and 4 for ESOR, which makes one more before it looks at the cap.
        int lines = 0;
        for (auto at = log.find(c.iter_line); at != std::string::npos;
             at = log.find(c.iter_line, at + 1))
            ++lines;
        EXPECT_EQ(lines, c.tests) << c.solver << log;

        // The measure of the last test as the tolerance: that test converges at the cap.
        const auto last = log.rfind(c.iter_line);
        const std::string line = log.substr(last, log.find('\n', last) - last);
        // The measure is the number after the last colon. Printing rounds it, so the factor 1 +
        // 1e-6 keeps the tolerance from falling just below the true value.
        pgm_ctrl_dbl.dipole_scf_tol = std::stod(line.substr(line.rfind(':') + 1)) * (1 + 1e-6);
        // The guess does not depend on the previous call, so this run repeats the same sequence
        // and its last allowed test now succeeds.
        std::tie(status, log) = solve(conv, iters);
        EXPECT_EQ(status, -1) << c.solver << log;
        EXPECT_EQ(iters, c.tests) << c.solver;
    }
}

// PKCG: with the closing lines on, conv is the measure after the peek step.
TEST_F(Pgm_induced, PeekStepAndClosingLines) {
    const std::vector<double> a = dense_matrix(), b = perm_field();
    pgm_ctrl_int.scf_solv_opt = 3;
    // A loose tolerance leaves a residual large enough for the final step to change the measure
    // visibly.
    pgm_ctrl_dbl.dipole_scf_tol = 1e-3;
    double conv0 = -1, conv1 = -1, iters = -1;
    auto [status, log] = solve(conv0, iters);
    ASSERT_EQ(status, -1) << log;
    EXPECT_EQ(log, "");
    const std::vector<double> quiet = pgi::ind_dip;
    pgm_ctrl_int.pol_gauss_verbose = 1;
    std::tie(status, log) = solve(conv1, iters);
    ASSERT_EQ(status, -1) << log;
    // Exact equality: asking for the closing lines must change the reported measure but not a
    // single dipole.
    EXPECT_EQ(pgi::ind_dip, quiet);
    std::vector<double> r = times(a, quiet);
    double worst = 0;
    // The maximum form of the measure divides each residual component by its own right-hand side;
    // it is formed here from the dense matrix, independently of the solver.
    for (int k = 0; k < 3 * n; ++k)
        worst = std::max(worst, std::abs((b[k] - r[k]) / b[k]));
    EXPECT_NEAR(conv1, worst, 1e-9 * worst);
    // The quiet run reports the measure that passed the test, taken before the closing step, so
    // the two values must differ.
    EXPECT_NE(conv0, conv1);
    EXPECT_LE(conv0, 1e-3);
    for (const char* line :
         {" pGM PCG with Peek selected for induced dipole solution \n\n",
          " pGM PCG: out of loop, iter, rel norm = ", " pGM PKCG: after peek, rel norm = "})
        EXPECT_NE(log.find(line), std::string::npos) << line << log;
}

TEST_F(Pgm_induced, GuessFromTheLastSolution) {
    pgm_ctrl_int.dipole_scf_init = 2;
    pgm_ctrl_int.scf_solv_opt = 2;
    pgm_ctrl_int.pol_gauss_verbose = 1;
    double conv = -1, iters = -1;
    auto [status, log] = solve(conv, iters);
    // No earlier solution exists on the first call, so the guess falls back to the direct dipoles.
    EXPECT_NEAR(initial_norm(log), abs_sum(direct_dipoles()), 1e-8);
    const std::vector<double> first = pgi::ind_dip;
    // A call with no permanent field leaves the starting point.
    mp::global_multipole.assign(10 * n, 0.0);
    conv = iters = -7;
    std::tie(status, log) = solve(conv, iters);
    EXPECT_EQ(pgi::ind_dip, std::vector<double>(3 * n, 0.0));
    EXPECT_EQ(conv, -7);
    EXPECT_EQ(iters, -7);
    // The arrays made by the first call are kept through a call that solves nothing.
    EXPECT_EQ(log.find("Allocating"), std::string::npos) << log;
    // The charges come back and the sites move, so the direct dipoles are no longer those of the
    // first call and the two guesses can be told apart.
    install();
    place(0.2);
    std::tie(status, log) = solve(conv, iters);
    // The start is the last solved dipoles, even though the call in between set ind_dip to zero:
    // that zero result did not replace the stored solution.
    EXPECT_NEAR(initial_norm(log), abs_sum(first), 1e-8);
}

// Which call first starts from the prediction, by order and step; s = 1 checks the fit itself.
TEST_F(Pgm_induced, ExtrapolatedGuess) {
    pgm_ctrl_int.dipole_scf_init = 3;
    pgm_ctrl_int.scf_solv_opt = 2;
    pgm_ctrl_int.pol_gauss_verbose = 1;
    struct Case {
        int order, step, first_prediction;
    };
    // Prediction starts at call order * step + 1: order 3 with step 2 needs 6 stored calls and
    // predicts at the 7th, order 1 with step 8 at the 9th.
    for (const Case c : {Case{1, 2, 3}, Case{3, 2, 7}, Case{2, 1, 3}, Case{1, 8, 9}}) {
        // Drops the history of the previous case; otherwise its stored dipoles would count towards
        // this one and the prediction would start too early.
        pgi::pgm_induced_deallocate();
        pgm_ctrl_int.dipole_scf_init_order = c.order;
        pgm_ctrl_int.dipole_scf_init_step = c.step;
        for (int call = 1; call <= c.first_prediction; ++call) {
            // Each call shifts the phase by 0.05, moving a coordinate by at most 0.015, so the
            // history is smooth but no two entries are equal.
            place(0.05 * call);
            const std::vector<double> d = direct_dipoles();
            double conv = -1, iters = -1;
            const auto [status, log] = solve(conv, iters);
            ASSERT_EQ(status, -1) << log;
            const double guess = initial_norm(log);
            const std::string name = "order " + std::to_string(c.order) + " step " +
                                     std::to_string(c.step) + " call " + std::to_string(call);
            // Until the history is long enough the guess is the direct dipoles; from then on it
            // only has to differ from them clearly. The fitted value itself is checked below.
            if (call < c.first_prediction)
                EXPECT_NEAR(guess, abs_sum(d), 1e-8) << name;
            else
                EXPECT_GT(std::abs(guess - abs_sum(d)), 1e-6) << name;
        }
    }
    // s = 1, o = 1: the second call starts from c mu(1), c = d(0).d(1) / d(1).d(1).
    pgi::pgm_induced_deallocate();
    pgm_ctrl_int.dipole_scf_init_order = 1;
    pgm_ctrl_int.dipole_scf_init_step = 1;
    double conv = -1, iters = -1;
    solve(conv, iters);
    // Taken before the sites move, so that both vectors belong to the first of the two
    // configurations.
    const std::vector<double> d1 = direct_dipoles(), mu1 = pgi::ind_dip;
    place(0.3);
    const std::vector<double> d0 = direct_dipoles();
    // With one stored vector the least-squares fit of d0 by c d1 has the closed solution c = d0.d1
    // / d1.d1, and the same c is applied to the solved dipoles.
    double d01 = 0, d11 = 0;
    for (int k = 0; k < 3 * n; ++k) {
        d01 += d0[k] * d1[k];
        d11 += d1[k] * d1[k];
    }
    const auto [status, log] = solve(conv, iters);
    EXPECT_NEAR(initial_norm(log), d01 / d11 * abs_sum(mu1), 1e-8);
}

// The same configuration call after call makes the fit singular: the guess stays finite and
// every call converges.
TEST_F(Pgm_induced, RepeatedConfigurationInExtrapolation) {
    const std::vector<double> mu = dense_solution();
    pgm_ctrl_int.dipole_scf_init = 3;
    // Every stored vector of direct dipoles is the same, so from the second entry on the fit has
    // linearly dependent columns. The loop is long enough to go on past a start of prediction.
    for (int call = 1; call <= 10; ++call) {
        double conv = -1, iters = -1;
        const auto [status, log] = solve(conv, iters);
        ASSERT_EQ(status, -1) << call << log;
        for (const double v : pgi::ind_dip)
            ASSERT_TRUE(std::isfinite(v)) << call;
        EXPECT_LT(largest_difference(pgi::ind_dip, mu), 1e-7) << call;
    }
}

TEST_F(Pgm_induced, NonPolarizableAtomsKeepZeroDipoles) {
    // The zero polarizability and the flag are set together, as the reader would leave them.
    pgi::polarizability[2] = 0.0;
    pgi::is_polarizable[2] = 0;
    // The dense system without atom 3.
    std::vector<double> a = dense_matrix(), b = perm_field();
    // The dense matrix divides by the polarizability, so the three diagonal elements of this atom
    // are infinite. Taking only the other rows and columns removes them before the factorization;
    // keep maps reduced indices to full ones.
    std::vector<int> keep;
    for (int k = 0; k < 3 * n; ++k)
        if (k / 3 != 2)
            keep.push_back(k);
    const int m = static_cast<int>(keep.size()), one = 1;
    std::vector<double> sub(m * m), rhs(m);
    for (int i = 0; i < m; ++i) {
        rhs[i] = b[keep[i]];
        // Both matrices are by columns, so the column index picks the stride: 3 n in the full
        // matrix and m in the reduced one.
        for (int j = 0; j < m; ++j)
            sub[j * m + i] = a[keep[j] * 3 * n + keep[i]];
    }
    std::vector<int> piv(m);
    int info = 0;
    dgesv_(&m, &one, sub.data(), &m, piv.data(), rhs.data(), &m, &info);
    for (int solver = 1; solver <= 5; ++solver) {
        pgm_ctrl_int.scf_solv_opt = solver;
        double conv = -1, iters = -1;
        const auto [status, log] = solve(conv, iters);
        ASSERT_EQ(status, -1) << solver << log;
        // Exactly zero, not merely small: the atom must never receive an update from any solver.
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(pgi::ind_dip[6 + c], 0.0) << solver;
        for (int i = 0; i < m; ++i)
            EXPECT_NEAR(pgi::ind_dip[keep[i]], rhs[i], 1e-7) << solver << " " << i;
        // Frees the work arrays so that the next solver starts from fresh ones.
        pgi::pgm_induced_deallocate();
    }
}

TEST_F(Pgm_induced, OptionsOutOfRangeAreRefused) {
    struct Case {
        int init, order, step, solver;
        const char* message; // empty: accepted
    };
    // The rows step just past each limit: the guess is 1 to 3, the solver 1 to 5, the order 1 to 3
    // and the step 1 to 8. The last row sits on both upper limits of the extrapolation and must be
    // accepted.
    const Case cases[] = {
        {0, 3, 2, 3, "dipole_scf_init = 0 is not 1, 2 or 3"},
        {4, 3, 2, 3, "dipole_scf_init = 4 is not 1, 2 or 3"},
        {1, 3, 2, 0, "scf_solv_opt = 0 is not 1 to 5"},
        {1, 3, 2, 6, "scf_solv_opt = 6 is not 1 to 5"},
        {3, 4, 2, 3, " pGM_Induced_eval: dipole_scf_init_order too high\n"},
        {3, 3, 9, 3, " pGM_Induced_eval: dipole_scf_init_step too high\n"},
        {3, 0, 2, 3, "dipole_scf_init_order = 0 is not 1 or more"},
        {3, 3, 0, 3, "dipole_scf_init_step = 0 is not 1 or more"},
        {3, 3, 8, 3, ""},
    };
    for (const Case& c : cases) {
        pgm_ctrl_int.dipole_scf_init = c.init;
        pgm_ctrl_int.dipole_scf_init_order = c.order;
        pgm_ctrl_int.dipole_scf_init_step = c.step;
        pgm_ctrl_int.scf_solv_opt = c.solver;
        double conv = -1, iters = -1;
        const auto [status, log] = solve(conv, iters);
        // An empty message marks the accepted case, for which the evaluation has to return
        // normally.
        EXPECT_EQ(status, *c.message ? 1 : -1) << c.message << log;
        if (*c.message)
            EXPECT_NE(log.find(c.message), std::string::npos) << log;
    }
}

TEST_F(Pgm_induced, ZeroPermanentFieldGivesZeroDipolesWithoutASolve) {
    mp::global_multipole.assign(10 * n, 0.0);
    // At this level a solver announces itself, so the missing word "selected" in the log shows
    // that none was entered.
    pgm_ctrl_int.pol_gauss_verbose = 2;
    for (int call = 1; call <= 2; ++call) {
        double conv = -3, iters = -3;
        const auto [status, log] = solve(conv, iters);
        EXPECT_EQ(status, -1) << log;
        EXPECT_EQ(pgi::ind_dip, std::vector<double>(3 * n, 0.0));
        EXPECT_EQ(conv, -3);
        EXPECT_EQ(iters, -3);
        EXPECT_EQ(log.find("selected"), std::string::npos) << log;
        // The work arrays are made on the first call even though nothing is solved, and they are
        // not made again on the second.
        EXPECT_EQ(log.find("Allocating") != std::string::npos, call == 1) << log;
    }
    // Calls that solve nothing do not count as the first one: the next real solve still has no
    // previous solution to start from.
    EXPECT_TRUE(pgi::initial);
}

// A flat cluster has no permanent field out of its plane, so the z components of the right-hand
// side are exactly zero; started from the dipoles of a puckered cluster their residuals are not.
// The maximum-form measure still converges on the in-plane solution.
TEST_F(Pgm_induced, ZeroRightHandSideComponentsWithNonzeroResiduals) {
    pgm_ctrl_int.dipole_scf_init = 2;
    pgm_ctrl_int.use_average = 0;
    // The flattening below changes the members themselves, so the original cluster is kept for the
    // next solver.
    const std::vector<double> puckered = xyz_, charges = global_;
    for (int solver = 1; solver <= 5; ++solver) {
        pgm_ctrl_int.scf_solv_opt = solver;
        // Each solver first solves the puckered cluster, so that the stored solution used as the
        // next guess has components out of the plane.
        xyz_ = puckered;
        hand_list(xyz_, all_pairs(n));
        global_ = charges;
        install();
        double conv = -1, iters = -1;
        auto [status, log] = solve(conv, iters);
        ASSERT_EQ(status, -1) << solver << log;
        double out_of_plane = 0;
        for (int i = 0; i < n; ++i)
            out_of_plane = std::max(out_of_plane, std::abs(pgi::ind_dip[3 * i + 2]));
        // Without a sizeable z component in the guess the residuals there would be zero too, and
        // the case of interest would not arise.
        ASSERT_GT(out_of_plane, 1e-3) << solver;

        // Both heights and dipole z components are cleared, since either would produce a field out
        // of the plane. Sites i and i + 4 stood one above the other and are now parted only by the
        // distortion, about 0.18 A for the first such pair, so a change to place() must not let
        // them coincide.
        for (int i = 0; i < n; ++i) {
            xyz_[3 * i + 2] = 0.0;
            global_[10 * i + 3] = 0.0;
        }
        hand_list(xyz_, all_pairs(n));
        install();
        const std::vector<double> b = perm_field(), mu = dense_solution();
        // The zeros have to be exact: a tiny nonzero right-hand side would take the ordinary path
        // of a measure that divides by it.
        for (int i = 0; i < n; ++i)
            ASSERT_EQ(b[3 * i + 2], 0.0) << i;
        std::tie(status, log) = solve(conv, iters);
        ASSERT_EQ(status, -1) << solver << log;
        EXPECT_LE(conv, 1e-10) << solver;
        const double scale = *std::max_element(mu.begin(), mu.end());
        EXPECT_LT(largest_difference(pgi::ind_dip, mu), 1e-7 * scale) << solver;
        // The measure alone might pass with z dipoles left over from the guess, so they are
        // checked to have decayed.
        for (int i = 0; i < n; ++i)
            EXPECT_LT(std::abs(pgi::ind_dip[3 * i + 2]), 1e-8 * scale) << solver << " " << i;
    }
}

TEST_F(Pgm_induced, PolarizabilityThreshold) {
    Pgm_molecule w = pgm_water();
    // The threshold is strict: exactly 1e-6 counts as not polarizable, and a value just above it
    // as polarizable.
    w.polarizability = {1e-6, 1.0000001e-6, 0.0};
    Open_amoeba_topology top(pgm_system(w, pgm_sections(w)));
    EXPECT_EQ(pgi::pgm_induced_readparm(amoeba_topology_unit, 3), 1);
    EXPECT_EQ(pgi::is_polarizable, (std::vector<std::int32_t>{0, 1, 0}));
}

// Twelve sites in an 11 A cube (Ewald coefficient 0.42, direct cut-off 5 A, a 20^3 grid of order
// 6): the matrix is assembled from the whole periodic field of unit dipoles, so a solver that left
// out the reciprocal or self field would miss the solution by far more than the tolerance.
class Pgm_induced_box : public ::testing::Test {
protected:
    static constexpr int n = 12;
    static constexpr double side = 11.0;
    void SetUp() override {
        reset_pgm_box();
        run_options::boxi.ntb = 1;
        // Cell lengths and angles, grid, spline order and Ewald coefficient are set before the
        // atoms, because the field routines take the work array of this set-up.
        box_.setup({side, side, side, 90.0, 90.0, 90.0}, {20, 20, 20}, 6, 0.42);
        std::mt19937 gen(53);
        std::uniform_real_distribution<double> u(-1.0, 1.0), at(0.0, side);
        // Candidates are drawn until twelve sites are at least 2.2 A apart, periodic images
        // included.
        while (static_cast<int>(xyz_.size()) < 3 * n) {
            const double p[3] = {at(gen), at(gen), at(gen)};
            bool apart = true;
            for (std::size_t k = 0; k < xyz_.size(); k += 3) {
                double r2 = 0;
                for (int a = 0; a < 3; ++a) {
                    const double d = p[a] - xyz_[k + a];
                    // The nearest image in a cubic cell: a difference of 10 A becomes 10 - 11 =
                    // -1, so sites facing each other across a boundary count as close.
                    const double m = d - side * std::round(d / side);
                    r2 += m * m;
                }
                apart = apart && r2 > 2.2 * 2.2;
            }
            if (apart)
                xyz_.insert(xyz_.end(), p, p + 3);
        }
        mp::global_multipole.assign(10 * n, 0.0);
        mp::r_gauss.clear();
        double total = 0;
        for (int i = 0; i < n; ++i) {
            mp::global_multipole[10 * i] = 0.5 * u(gen);
            total += mp::global_multipole[10 * i];
            for (int c = 1; c <= 3; ++c)
                mp::global_multipole[10 * i + c] = 0.2 * u(gen);
            const double b = 0.6 + 0.1 * u(gen);
            mp::r_gauss.push_back(2.0 * b * b);
            pgi::polarizability.push_back(1.0 + 0.4 * u(gen));
        }
        // Subtracting the mean removes the net charge, up to rounding, and leaves the differences
        // between the charges unchanged.
        for (int i = 0; i < n; ++i) // a neutral cell
            mp::global_multipole[10 * i] -= total / n;
        pgi::is_polarizable.assign(n, 1);
        pgi::initial = true;
        mp::num_multipoles = mp::end_multipoles = n;
        mp::start_multipoles = 1;
        // The list reaches 5.4 A, past the direct cut-off of 5.0, so no interacting pair is
        // missed. It also stays below half the side, 5.5, beyond which more than one image of a
        // site could be in range.
        hand_list(xyz_, minimum_image_pairs(xyz_, side, 5.4), side);
        pgm_ctrl_dbl.ee_dsum_cut = 5.0;
        pgm_ctrl_dbl.dipole_scf_tol = 1e-10;
        pgm_ctrl_int.scf_sor_niter = 2000;
        pgm_ctrl_int.scf_cg_niter = 200;
        pgm_ctrl_int.dipole_scf_init = 1;
        // The reciprocal sum stops the run if its arrays were not made for this number of atoms,
        // so they are made before the first field is asked for.
        pol_gauss_recip::pgm_recip_allocate(n);
    }
    void TearDown() override { reset_pgm_box(); }
    std::vector<double> perm_field() {
        std::vector<double> f(3 * n);
        pol_gauss_interface::pgm_nonbond_perm_fields(n, pgi::is_polarizable, xyz_, box_.x(),
                                                     nblist::ipairs, f);
        for (double& v : f)
            v = -v;
        return f;
    }
    // diag(1/alpha) + D by columns from the field of unit dipoles; with `recip_only` the
    // reciprocal field's columns alone.
    std::vector<double> matrix(bool recip_only = false) {
        // As in the cluster, the permanent sum runs first so that the recorded direct tensors
        // belong to these positions.
        perm_field();
        std::vector<double> a(9 * n * n), unit(3 * n, 0.0), col(3 * n);
        for (int k = 0; k < 3 * n; ++k) {
            unit[k] = 1.0;
            if (recip_only) {
                // The reciprocal routine is given a cleared column, since the previous one would
                // otherwise be carried along; the interface routine in the other branch overwrites
                // its output.
                std::fill(col.begin(), col.end(), 0.0);
                pol_gauss_recip::pgm_recip_dipole_field(n, box_.x(), unit, col);
            } else {
                pol_gauss_interface::pgm_nonbond_dip_dip_fields(n, box_.x(), unit, col);
                // The inverse polarizability is left out of the reciprocal columns, so that
                // subtracting them from the full matrix removes the reciprocal field and nothing
                // else.
                col[k] += 1.0 / pgi::polarizability[k / 3];
            }
            unit[k] = 0.0;
            std::copy(col.begin(), col.end(), a.begin() + k * 3 * n);
        }
        return a;
    }
    std::vector<double> solve_dense(std::vector<double> a) {
        return lu_solve(std::move(a), perm_field());
    }
    std::vector<double> xyz_;
    Pgm_ewald box_;
};

TEST_F(Pgm_induced_box, EverySolverReachesTheDenseSolution) {
    const std::vector<double> full = matrix();
    const std::vector<double> mu = solve_dense(full);
    const double scale = *std::max_element(mu.begin(), mu.end());
    // The reciprocal field moves the solution well beyond the solvers' tolerance.
    std::vector<double> without = full;
    const std::vector<double> recip = matrix(true);
    for (std::size_t k = 0; k < without.size(); ++k)
        without[k] -= recip[k];
    // Shows that the test can detect a missing reciprocal field: dropping it shifts a dipole by
    // over 1e-3 of the scale, ten thousand times the 1e-7 within which the solvers must agree.
    ASSERT_GT(largest_difference(solve_dense(without), mu), 1e-3 * scale);
    expect_every_solver_reaches(mu, [&](double& conv, double& iters) {
        return stop_of(
            [&] { pgi::pgm_induced_eval(n, xyz_, box_.x(), nblist::ipairs, conv, iters); });
    });
}

} // namespace

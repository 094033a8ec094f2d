// The induced-dipole driver over a linear field model E = E0 + T mu (as the engine's field is
// linear in the dipoles), its small steps, and the dipole restart file.
#include "kestro/ewald/induced.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <vector>

#include "kestro/core/ew_cntrl.h"
#include "kestro/core/file_io_dat.h"
#include "kestro/ewald/ew_comm3.h"
#include "kestro/ewald/ewald_mem.h"
#include "lib/tests/temp_files.h"
#include "lib/tests/unit_capture.h"

namespace kestro::ewald {
namespace {

constexpr int natom = 4;
constexpr int n = 3 * natom;

// A symmetric coupling, small enough for the iteration to converge.
struct Model {
    // e0 has one entry per Cartesian component and t is an n by n matrix stored by rows. The third
    // atom has polarizability 0, so the reduced system of dense_solution() has 9 unknowns, not 12.
    std::vector<double> crd, charge, pol, e0, t;
    std::vector<double> dipole, field, e1, e2, e3, vel, bond;
    std::vector<std::vector<double>> seen; // dipoles at each evaluation
    Model()
        : crd{0, 0, 0, 1.5, 0, 0, 0, 1.7, 0, 0.2, 0.1, 1.9}, charge{0.8, -0.3, -0.6, 0.1}, pol{1.2,
                                                                                               0.8,
                                                                                               0.0,
                                                                                               1.5},
          e0(n), t(n * n), dipole(n), field(n), e1(n), e2(n), e3(n), vel(n), bond(n) {
        for (int k = 0; k < n; ++k)
            e0[k] = 0.3 * std::sin(1.0 + k);
        // Filling the lower triangle and mirroring it keeps t symmetric. The polarizable
        // components other than itself add at most 8 * 0.05 = 0.4 to a row; times the largest
        // polarizability, 1.5, this is 0.6. It is below 1, so repeated substitution of the dipoles
        // contracts.
        for (int i = 0; i < n; ++i)
            for (int j = 0; j <= i; ++j)
                t[i * n + j] = t[j * n + i] = i == j ? 0.0 : 0.05 * std::cos(1.0 + i + 2 * j);
    }
    // The result points into the vectors of this model, so they must keep their size while a
    // driver call uses it.
    Induced_arrays arrays() {
        return {dipole.data(), field.data(), e1.data(),  e2.data(),
                e3.data(),     vel.data(),   bond.data()};
    }
    // One field evaluation as the driver sees it: the field follows from the present dipoles, and
    // the residual goes back through the shared ew_comm3, not through a return value. The dipoles
    // are recorded first, so seen holds the input of each evaluation and its size is their number.
    void evaluate() {
        seen.push_back(dipole);
        for (int i = 0; i < n; ++i) {
            double e = e0[i];
            for (int j = 0; j < n; ++j)
                e += t[i * n + j] * dipole[j];
            field[i] = e;
        }
        double epol, ke, r2, npol;
        get_dipinfo(natom, pol.data(), field.data(), dipole.data(), vel.data(), epol, ke, r2, npol,
                    inddipi.indmeth);
        // Without polarizable atoms the residual is set to 0, which avoids a division by zero and
        // counts as converged.
        ew_comm3.dip_rms_residual = npol > 0 ? std::sqrt(r2 / npol) * debye_per_unit : 0.0;
        ew_comm3.n_polarizable = npol;
    }
    Induced_figures call() {
        // The entries are one-based first atoms: group 1 holds atoms 1 and 2, group 2 atoms 3 and
        // 4, and the closing entry is natom + 1.
        const std::int32_t partition[3] = {1, 3, 5};
        Induced_figures f;
        // The callback and arrays() work on the same vectors, so dipoles changed by the driver are
        // what the next evaluate() reads.
        handle_induced_steps([this] { evaluate(); }, natom, crd.data(), charge.data(), pol.data(),
                             arrays(), 1, 2, partition, f);
        return f;
    }
    // (1/alpha - T) mu = E0 over the polarizable atoms, by Gaussian elimination.
    std::vector<double> dense_solution() const {
        // idx maps an unknown of the reduced system to its component in the full arrays. Leaving
        // out atoms without polarizability also avoids 1 / 0 on the diagonal.
        std::vector<int> idx;
        for (int k = 0; k < n; ++k)
            if (pol[k / 3] > min_polarizability)
                idx.push_back(k);
        const int m = static_cast<int>(idx.size());
        // Each row carries its right-hand side as an extra last column, hence m + 1 entries.
        std::vector<double> a(m * (m + 1));
        for (int r = 0; r < m; ++r) {
            for (int c = 0; c < m; ++c)
                a[r * (m + 1) + c] =
                    (r == c ? 1.0 / pol[idx[r] / 3] : 0.0) - t[idx[r] * n + idx[c]];
            a[r * (m + 1) + m] = e0[idx[r]];
        }
        // No pivoting is needed: a diagonal entry is at least 1 / 1.5 = 0.67, while the others in
        // its row add up to at most 0.4 in size, so no pivot comes near zero.
        for (int p = 0; p < m; ++p)
            for (int r = p + 1; r < m; ++r) {
                const double f = a[r * (m + 1) + p] / a[p * (m + 1) + p];
                for (int c = p; c <= m; ++c)
                    a[r * (m + 1) + c] -= f * a[p * (m + 1) + c];
            }
        // mu starts at zero and is filled through idx, so atoms left out of the system keep zero
        // dipoles.
        std::vector<double> x(m), mu(n, 0.0);
        // Back substitution runs from the last row up, since row r needs the x values after it.
        for (int r = m - 1; r >= 0; --r) {
            double s = a[r * (m + 1) + m];
            for (int c = r + 1; c < m; ++c)
                s -= a[r * (m + 1) + c] * x[c];
            x[r] = s / a[r * (m + 1) + r];
        }
        for (int r = 0; r < m; ++r)
            mu[idx[r]] = x[r];
        return mu;
    }
};

class Induced : public ::testing::Test {
protected:
    // The driver and its controls live in globals that outlast a test, so both the stored history
    // and the settings are put back here. indmeth returns to its default, and a test has to choose
    // its method afterwards.
    void SetUp() override {
        handle_induced_reset();
        inddipi = {};
        inddipi.maxiter = 50;
        inddipr = {};
        inddipr.diptol = 1e-12;
        inddipr.dipmass = 0.33;
        inddipr.diptau = 11;
        ewcntrl.induced = 1;
        ewcntrl.verbose = 0;
    }
};

TEST_F(Induced, EveryIterativeMethodConvergesToTheDenseSolution) {
    for (int method : {0, 1, 2, 3}) {
        // One test body runs four methods, so the history of the last one must be dropped by hand.
        // The call also clears inddipi, which is why indmeth is set after it.
        SetUp();
        inddipi.indmeth = method;
        Model m;
        const auto mu = m.dense_solution();
        // Method 3 converges on its first call only; later calls are one evaluation each.
        for (int step = 0; step < (method == 3 ? 1 : 3); ++step) {
            m.e0[0] += 0.01; // a new geometry
            const auto mu_step = m.dense_solution();
            const Induced_figures f = m.call();
            // Methods 1 and 2 extrapolate this linear drift exactly.
            if (step == 0)
                EXPECT_GT(f.count, 1) << method;
            // A run that fails to converge reports maxiter + 1, so this bound alone already tells
            // success from failure.
            EXPECT_LE(f.count, inddipi.maxiter) << method;
            EXPECT_LT(f.rms, inddipr.diptol) << method;
            for (int k = 0; k < n; ++k)
                EXPECT_NEAR(m.dipole[k], mu_step[k], 1e-10) << method << " " << k;
        }
        (void)mu;
        if (method == 2)
            for (double d : m.seen.front())
                EXPECT_EQ(d, 0.0) << "method 2 starts from zero dipoles";
    }
}

TEST_F(Induced, NoPolarizableAtomsConvergeAtOnce) {
    inddipi.indmeth = 0;
    Model m;
    // A polarizability of 1e-6 is too small to count. evaluate() then finds npol 0 and reports a
    // residual of 0, so the first evaluation ends the iteration.
    m.pol.assign(natom, 1e-6);
    const Induced_figures f = m.call();
    EXPECT_EQ(f.count, 1);
    EXPECT_EQ(f.rms, 0.0);
}

TEST_F(Induced, WithoutConvergenceTheCountIsMaxiterPlusOne) {
    inddipi.indmeth = 0;
    inddipi.maxiter = 3;
    Model m;
    // The extra one marks failure: convergence at the third and last evaluation would also have
    // made three evaluations, but would return 3.
    EXPECT_EQ(m.call().count, 4);
    EXPECT_EQ(m.seen.size(), 3u);
}

TEST_F(Induced, QuenchingConvergesEveryNquenchCalls) {
    inddipi.indmeth = 3;
    inddipi.nquench = 5;
    Model m;
    std::vector<int> converged;
    for (int call = 1; call <= 12; ++call) {
        // The velocities are set again before each call, so zeros afterwards can only come from
        // this call, and 0.5 shows that it left them alone.
        std::fill(m.vel.begin(), m.vel.end(), 0.5);
        m.e0[1] += 0.01; // the next step's field
        const Induced_figures f = m.call();
        // More than one evaluation is the sign that the call iterated to convergence instead of
        // taking a single dynamic step.
        if (f.count > 1) {
            converged.push_back(call);
            for (double v : m.vel)
                EXPECT_EQ(v, 0.0) << call;
        } else {
            EXPECT_EQ(m.vel[0], 0.5) << call;
        }
    }
    // The first call converges, and then each fifth one after it: 1, 1 + 5 and 1 + 10. Twelve
    // calls also show that the one after 11 does not.
    EXPECT_EQ(converged, (std::vector<int>{1, 6, 11}));
}

TEST_F(Induced, ExtendedLagrangianConvergesOnlyOnTheFirstCallOrWhenAsked) {
    inddipi.indmeth = 3;
    Model m;
    // The field must move before each call; with unchanged dipoles and field a converging call
    // could stop after one evaluation and look like a plain step.
    const auto step = [&m] {
        m.e0[2] -= 0.02;
        return m.call().count;
    };
    EXPECT_GT(step(), 1);
    EXPECT_EQ(step(), 1);
    // The request holds for one call and is then used up, as the count of 1 in the second step
    // shows.
    handle_induced_converge_next();
    EXPECT_GT(step(), 1);
    EXPECT_EQ(step(), 1);
    inddipi.irstdip = 1; // dipoles from a restart: no first convergence
    // The reset makes the next call a first call again, which would converge if irstdip were 0.
    handle_induced_reset();
    EXPECT_EQ(step(), 1);
}

TEST_F(Induced, DipoleStatisticsAndStepsByHand) {
    const double crd[6] = {1, 0, 0, 0, 2, 0};
    const double charge[2] = {1.0, -1.0};
    const double dip[6] = {0, 0, 3, 0, 0, 1};
    const std::int32_t partition[3] = {1, 2, 3};
    double q, mu, tot, box2;
    // Each group is one atom here, and the first three results are group averages. The charge
    // parts have lengths 1 and 2, the dipoles 3 and 1, and the combined vectors (1, 0, 3) and (0,
    // -2, 1). The last result uses the whole system, (1, -2, 4), with square 21, divided by the
    // two groups.
    dipole_stat(crd, charge, dip, 1, 2, partition, q, mu, tot, box2);
    const double d = debye_per_unit;
    EXPECT_NEAR(q, d * (1 + 2) / 2, 1e-14);
    EXPECT_NEAR(mu, d * (3 + 1) / 2, 1e-14);
    EXPECT_NEAR(tot, d * (std::sqrt(10.0) + std::sqrt(5.0)) / 2, 1e-14);
    EXPECT_NEAR(box2, d * d * (1 + 4 + 16) / 2, 1e-13);

    // One extended-Lagrangian step without coupling.
    const double pol[2] = {2.0, 0.0};
    const double field[6] = {1, 0, 0, 5, 5, 5};
    double dipole[6] = {1, 0, 0, 7, 7, 7}, vel[6] = {0.1, 0, 0, 9, 9, 9};
    // The driving term is the field less dipole over polarizability, 1 - 1 / 2 = 0.5. The velocity
    // is advanced first, to about 10.39, and the dipole then moves with this new velocity, to
    // about 1.2126.
    do_cp_dip(1, 2, pol, field, dipole, vel, 0.33, 11, 0, 0.001);
    const double c = 20.455 * 0.001;
    const double v = 0.1 + c * 332.05221729 / 0.33 * (1 - 0.5);
    EXPECT_NEAR(vel[0], v, 1e-12);
    EXPECT_NEAR(dipole[0], 1 + c * v, 1e-12);
    EXPECT_EQ(dipole[3], 7.0); // no polarizability, untouched
    EXPECT_EQ(vel[3], 9.0);

    double torque[6] = {9, 9, 9, 9, 9, 9};
    const double u[6] = {1, 0, 0, 0, 1, 0}, w[6] = {0, 1, 0, 0, 0, 1};
    // The range 2 to 1 is empty, so the filler 9 must survive.
    get_torque(torque, u, w, 2, 1);
    EXPECT_EQ(torque[0], 9.0);
    // Torque is the cross product u x w: x cross y gives z for the first atom, y cross z gives x
    // for the second. The results are 1 and not 10, so old contents are replaced.
    get_torque(torque, u, w, 1, 2);
    EXPECT_EQ(torque[2], 1.0);
    EXPECT_EQ(torque[3], 1.0);
    double target[6] = {1, 1, 1, 1, 1, 1};
    // Unlike get_torque, this adds to what is there: 1 + 3 = 4.
    add_induced(2, dip, target);
    EXPECT_EQ(target[2], 4.0);
}

class Dipole_restart : public testing::Temp_dir_test {};

TEST_F(Dipole_restart, TwoWritesLeaveOneFrameThatReadsBack) {
    constexpr int na = 3;
    // No value has more than seven decimals, so the text form can hold them without loss and the
    // read-back is compared exactly.
    const std::vector<double> dip{0.1234567, -1.5, 2.25, 3.0000001, 0, -0.0000001, 9.5, 8, -7},
        vel{1, 2, 3, 4, 5, 6, 7, 8, -9.1234567};
    file_io_dat::rstdip = path("rstdip");
    file_io_dat::owrite = "R";
    const Fixed_text<80> title("polarizable test");
    // The first frame has other dipoles and another time, so any of it left in the file would show
    // in the line count or the values.
    wrt_dips(std::vector<double>(3 * na, 5.0).data(), vel.data(), na, 1.0, title);
    wrt_dips(dip.data(), vel.data(), na, 2.5, title);
    // The unit is closed so that the complete text is on disk before it is read here and by
    // get_dips.
    units::close(20);
    const std::string text = testing::slurp(path("rstdip"));
    // One title line, one line with atom count and time, and two lines each for the nine dipole
    // and nine velocity values.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1 + 1 + 2 + 2);
    EXPECT_NE(text.find("    3  0.2500000E+01\n"), std::string::npos) << text;

    std::vector<double> x(1 + 6 * na, -1.0);
    multpole = {};
    // Offsets are one-based: 2 means x[1], and 2 + 9 = 11 means x[10], where the checks below
    // look.
    multpole.dipole_off = 2;
    multpole.dipvel_off = 2 + 3 * na;
    inddipi.indmeth = 3;
    inddipi.irstdip = 1;
    file_io_dat::inpdip = path("rstdip");
    testing::Unit_capture log(6);
    // A status of -1 means that the call returned normally; a stopped run gives its exit status, 1
    // in the cases below.
    ASSERT_EQ(testing::exit_status_of([&] { get_dips(x.data(), na); }), -1) << log.text();
    for (int k = 0; k < 3 * na; ++k) {
        EXPECT_EQ(x[1 + k], dip[k]) << k;
        EXPECT_EQ(x[1 + 3 * na + k], vel[k]) << k;
    }
    EXPECT_EQ(file_io_dat::title1.str(), "polarizable test");
    EXPECT_NE(log.text().find(" begin time read from input dipoles =     2.500 ps\n"),
              std::string::npos)
        << log.text();

    // Another atom count, and a file cut short.
    const auto stop_of = [&](int atoms) {
        testing::Unit_capture err(6);
        const int status = testing::exit_status_of([&] { get_dips(x.data(), atoms); });
        return std::make_pair(status, err.text());
    };
    auto [status, text2] = stop_of(2);
    EXPECT_EQ(status, 1);
    EXPECT_NE(text2.find("\n  FATAL: NATOM mismatch in dipole and topology files\n"),
              std::string::npos);
    // The last line of velocities missing.
    testing::spit(path("rstdip"), text.substr(0, text.rfind('\n', text.size() - 2) + 1));
    // The atom count still matches, so this stop comes from running out of velocity values. The
    // message has to name the file.
    std::tie(status, text2) = stop_of(na);
    EXPECT_EQ(status, 1);
    EXPECT_NE(text2.find(" get_dips: "), std::string::npos) << text2;
    EXPECT_NE(text2.find(path("rstdip")), std::string::npos) << text2;
    // A failed read must not leave its unit open either.
    EXPECT_FALSE(units::is_open(19));
    // This fixture has no reset of its own, so the restart settings would otherwise reach later
    // tests.
    inddipi = {};
}

} // namespace
} // namespace kestro::ewald

// NOESY volumes by relaxation-matrix analysis: distance factors against their definitions and
// central differences, two-proton volumes against the closed two-spin forms, long-mixing-time
// volumes against scipy's matrix exponential (tests/data/nmr_observables/noesy_expm.txt),
// forces against central differences of the penalty, and the rules of the penalty, weights,
// overlapped peaks, step skipping and the correlation report.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "kestro/core/extra_logical.h"
#include "kestro/core/memory.h"
#include "kestro/core/nmr_records.h"
#include "kestro/core/run_options.h"
#include "kestro/restraints/noesy.h"
#include "kestro/restraints/restraint_tables.h"
#include "kestro/restraints/tests/noesy_work.h"
#include "lib/tests/unit_capture.h"
#include "lib/units.h"

namespace {

using namespace kestro;
namespace mm = memory_module;
using restraints::correl;
using restraints::methyli;
using restraints::methylr;
using restraints::nmr1;
using restraints::wremar;
using restraint_test::Work_arrays;

// Matrix protons in list order as (atom, class), with groups, weights and rows as the reader
// forms them.
void set_protons(const std::vector<std::pair<int, int>>& protons) {
    methyli = {};
    auto& r = methyli;
    for (const auto& [atom, c] : protons) {
        const int n = r.nath++;
        r.proton_atom[n] = atom;
        r.proton_class[n] = c;
        const double w = c == 2 ? 1.0 : c == 3 ? std::sqrt(3.0) : c == 5 ? std::sqrt(2.0) : 0.0;
        methylr.proton_weight[n] = w;
        if (c == 2 || c == 3 || c == 5)
            methylr.group_weight[static_cast<std::size_t>(r.ngroups++)] = w;
        r.group_of_atom[static_cast<std::size_t>(atom - 1)] = r.ngroups;
    }
    int row = 1;
    for (int i = 0; i < r.nath; ++i) {
        r.matrix_row[i] = row;
        if (r.proton_class[i] == 2 || r.proton_class[i] == 3 || r.proton_class[i] == 5)
            ++row;
    }
}

std::vector<std::pair<int, int>> singles(int n) {
    std::vector<std::pair<int, int>> p;
    for (int a = 1; a <= n; ++a)
        p.emplace_back(a, 2);
    return p;
}

struct Peak {
    int mix; // from 1
    int i, j;
    double aexp, arange = 0;
    int id = 0;
};

// Mixing times and peaks (listed by mixing time) into the live record.
void set_peaks(const std::vector<double>& emix, const std::vector<Peak>& peaks) {
    auto& r = methyli;
    r.nmix = static_cast<int>(emix.size());
    r.npeak.fill(0);
    for (std::size_t j = 0; j < emix.size(); ++j)
        methylr.emix[j] = emix[j];
    for (const Peak& p : peaks) {
        const int j = p.mix - 1, k = r.npeak[static_cast<std::size_t>(j)]++;
        const std::size_t jk = static_cast<std::size_t>(j + 5 * k);
        r.ihp[jk] = p.i;
        r.jhp[jk] = p.j;
        methylr.aexp[jk] = p.aexp;
        methylr.arange[jk] = p.arange;
        methylr.awt[jk] = 1.0;
        r.peakid[static_cast<std::size_t>(k)] = p.id;
    }
}

struct Result {
    int status;
    double energy;
    std::vector<double> f;
    std::string log;
};

class Noesy_term : public ::testing::Test {
protected:
    void SetUp() override {
        nmr1 = {};
        nmr1.nmropt = 2;
        nmr1.noeskp = 1;
        nmr1.ipnlty = 1;
        nmr1.tausw = 0.1;
        nmr1.pencut = 0.1;
        wremar = {};
        methylr = {};
        methylr.omega = 500.0;
        methylr.taumet = 1.0e-4;
        methylr.taurot = 1.0;
        methylr.oscale = 1.0;
        methylr.invwt1 = methylr.invwt2 = 1.0;
        extra_logical.master = 0;
        run_options::mdi.respa_step = 1;
    }
    void TearDown() override {
        restraints::nmr2 = {};
        methyli = {};
        extra_logical.master = 0;
        if (units::is_open(relax_mat::noesy_report_unit))
            units::close(relax_mat::noesy_report_unit);
    }
    // One evaluation of the live record as sub-spectrum 1.
    Result evaluate(Work_arrays& w, const std::vector<double>& x) {
        relax_mat::save_subspectrum(w.xx.data(), w.ix.data(), 1);
        nmr1.noesy_subspectra = 1;
        std::vector<double> f(x.size(), 0.0);
        kestro::testing::Unit_capture out(6);
        const int status = kestro::testing::exit_status_of(
            [&] { relax_mat::noecalc(x.data(), f.data(), w.xx.data(), w.ix.data()); });
        return {status, wremar.noe, f, out.text()};
    }
    // The computed volume of one peak: alone, below a window at 10 with unit weight, its
    // penalty is 10 - C.
    double volume(Work_arrays& w, const std::vector<double>& x, double emix, int i, int j) {
        set_peaks({emix}, {{1, i, j, 10.0}});
        const Result r = evaluate(w, x);
        EXPECT_EQ(r.status, -1) << r.log;
        return 10.0 - r.energy;
    }
};

// Spectral densities of the pair correlation time t (ns) at omega MHz.
std::array<double, 3> densities(double t, double omega) {
    const double l = std::pow(2.0 * M_PI * omega * 1e-3, 2);
    return {56.96283725779122 * t, 170.88851177337366 * t / (1 + l * t * t),
            341.77702354674733 * t / (1 + 4 * l * t * t)};
}

std::map<std::string, std::vector<std::vector<double>>> propagators() {
    std::ifstream in(std::string(KESTRO_TEST_DATA) + "/nmr_observables/noesy_expm.txt");
    std::map<std::string, std::vector<std::vector<double>>> cases;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream s(line);
        std::string word, name;
        int n = 0;
        s >> word >> name >> n;
        auto& a = cases[name];
        a.assign(static_cast<std::size_t>(n), std::vector<double>(static_cast<std::size_t>(n)));
        for (auto& row : a) {
            std::getline(in, line);
            std::istringstream v(line);
            for (double& e : row)
                v >> e;
        }
    }
    return cases;
}

// A methyl group, a single proton, a ring pair, a second single and a second methyl, with
// every pair of group kinds among them.
const std::vector<std::pair<int, int>> mixed = {{1, 1}, {2, 1}, {3, 3}, {4, 2}, {5, 4},
                                                {6, 5}, {7, 2}, {8, 1}, {9, 1}, {10, 3},
                                                {11, 4}, {12, 5}};

std::vector<double> spread_positions() {
    return {0.0, 0.0, 0.0,  1.0, 0.3, 0.2,  0.4, 1.0, -0.3, 2.5, -1.2, 0.8,
            -1.7, 2.2, 1.1, -2.4, 1.5, 1.9, 3.1, 2.4, -0.9, 0.9, -2.8, -1.6,
            1.6, -2.1, -2.3, 0.2, -3.0, -1.1, -3.2, -0.6, 2.7, -2.9, 0.7, 3.4};
}

TEST_F(Noesy_term, DistanceFactorsFollowTheirDefinitions) {
    std::vector<double> d(10000), g(30000);
    set_protons(singles(2));
    const std::vector<double> pair = {0.0, 0.0, 0.0, 0.0, 3.0, 0.0};
    relax_mat::distance_factors(pair.data(), d.data(), g.data());
    EXPECT_NEAR(d[0 + 100 * 1], std::pow(3.0, -6), 1e-16);
    EXPECT_NEAR(d[1 + 100 * 0], std::pow(3.0, -6), 1e-16);
    EXPECT_EQ(d[0], 0.0);

    // Groups collapsed onto one point each act as single protons there.
    set_protons(mixed);
    const std::array<std::array<double, 3>, 6> at = {
        {{0, 0, 0}, {2.9, 0.4, -0.6}, {-1.2, 2.7, 0.9}, {1.1, -2.2, 2.5}, {-2.6, -1.4, -1.8},
         {3.3, 2.9, 1.7}}};
    const int group_of[12] = {1, 1, 1, 2, 3, 3, 4, 5, 5, 5, 6, 6};
    std::vector<double> x;
    for (const int g1 : group_of)
        for (int c = 0; c < 3; ++c)
            x.push_back(at[static_cast<std::size_t>(g1 - 1)][static_cast<std::size_t>(c)]);
    relax_mat::distance_factors(x.data(), d.data(), g.data());
    for (int k = 0; k < 6; ++k)
        for (int l = 0; l < 6; ++l) {
            if (k == l)
                continue;
            double r2 = 0;
            for (int c = 0; c < 3; ++c)
                r2 += std::pow(at[static_cast<std::size_t>(k)][static_cast<std::size_t>(c)] -
                                   at[static_cast<std::size_t>(l)][static_cast<std::size_t>(c)],
                               2);
            EXPECT_NEAR(d[static_cast<std::size_t>(k + 100 * l)], 1.0 / (r2 * r2 * r2),
                        1e-12 / (r2 * r2 * r2))
                << k + 1 << " " << l + 1;
        }
    EXPECT_EQ(d[0 + 100 * 0], 0.00813);     // methyl with itself
    EXPECT_EQ(d[2 + 100 * 2], 1.582e-4);    // ring pair with itself
    EXPECT_EQ(d[1 + 100 * 1], 0.0);         // single proton

    // Gradients by the row group's protons against central differences.
    x = spread_positions();
    relax_mat::distance_factors(x.data(), d.data(), g.data());
    const std::vector<double> g0 = g;
    const int row_of[12] = {1, 1, 1, 2, 3, 3, 4, 5, 5, 5, 6, 6};
    const double h = 1e-6;
    for (int p = 0; p < 12; ++p)
        for (int c = 0; c < 3; ++c) {
            std::vector<double> xp = x, xm = x, dp(10000), dm(10000), gg(30000);
            xp[static_cast<std::size_t>(3 * p + c)] += h;
            xm[static_cast<std::size_t>(3 * p + c)] -= h;
            relax_mat::distance_factors(xp.data(), dp.data(), gg.data());
            relax_mat::distance_factors(xm.data(), dm.data(), gg.data());
            const int k = row_of[p] - 1;
            for (int l = 0; l < 6; ++l) {
                const std::size_t kl = static_cast<std::size_t>(k + 100 * l);
                const double fd = (dp[kl] - dm[kl]) / (2 * h);
                EXPECT_NEAR(g0[static_cast<std::size_t>(3 * p + c + 300 * l)], fd,
                            1e-7 * std::abs(fd) + 1e-12)
                    << "proton " << p + 1 << " partner " << l + 1;
            }
        }
}

TEST_F(Noesy_term, TwoProtonVolumesEqualTheTwoSpinForms) {
    Work_arrays w(2);
    set_protons(singles(2));
    // Pair correlation time taurot = 1 ns (each proton 2 ns).
    const auto j = densities(1.0, 500.0);
    const auto rates = [&](double r) {
        const double d = std::pow(r, -6);
        return std::pair{(j[2] - j[0]) * d, (j[0] + j[1] + j[2]) * d};
    };
    // Short path, 0.2 <= kappa tau < 4, a cross rate too small for the second-order term of the
    // diagonal peak (sigma^2 < 0.001).
    nmr1.tausw = 50.0;
    {
        const std::vector<double> x = {0.0, 0.0, 0.0, 0.0, 0.0, 4.0};
        const auto [sigma, rho] = rates(4.0);
        const double kappa = std::abs(sigma), tau = 20.0;
        ASSERT_GE(kappa * tau, 0.2);
        ASSERT_LT(kappa * tau, 4.0);
        ASSERT_LT(sigma * sigma, 0.001);
        EXPECT_NEAR(volume(w, x, tau, 1, 2),
                    -sigma * std::sinh(kappa * tau) / kappa * std::exp(-tau * rho), 1e-14);
        EXPECT_NEAR(volume(w, x, tau, 2, 2), std::exp(-tau * rho), 1e-14);
        EXPECT_NEAR(w.rate(1, 2), sigma, 1e-16);
        EXPECT_NEAR(w.rate(1, 1), rho, 1e-16);
    }
    // Closer, the diagonal peak gains its second-order term through the partner, whose
    // diagonal rate is the same: the coincident limit tau^2 sigma^2 exp(-tau rho) / 2.
    const std::vector<double> x = {0.0, 0.0, 0.0, 0.0, 0.0, 2.0};
    const auto [sigma, rho] = rates(2.0);
    const double kappa = std::abs(sigma);
    nmr1.tausw = 5.0;
    EXPECT_NEAR(volume(w, x, 1.0, 2, 2), std::exp(-rho) * (1.0 + sigma * sigma / 2.0), 1e-13);
    // Long path: scipy's exp(-tau R), and the exact 2 x 2 elements.
    const auto ref = propagators().at("pair");
    nmr1.tausw = 0.1;
    const double t2 = 0.5;
    const double cross = volume(w, x, t2, 1, 2), diag = volume(w, x, t2, 1, 1);
    EXPECT_NEAR(cross, ref[0][1], 1e-10);
    EXPECT_NEAR(diag, ref[0][0], 1e-10);
    EXPECT_NEAR(cross, -sigma * std::sinh(kappa * t2) / kappa * std::exp(-t2 * rho), 1e-12);
    EXPECT_NEAR(diag, std::cosh(kappa * t2) * std::exp(-t2 * rho), 1e-12);
}

TEST_F(Noesy_term, SixProtonVolumesEqualTheMatrixExponential) {
    Work_arrays w(6);
    set_protons(singles(6));
    methylr.taurot = 1.5;
    methylr.omega = 600.0;
    const std::vector<double> x = {0.0, 0.0, 0.0, 2.1, 0.3,  -0.4, 0.8, 2.4, 0.6,
                                   -1.3, 1.1, 1.9, 1.7, -1.6, 2.2, 3.0, 2.0, 1.5};
    const auto ref = propagators().at("six");
    ASSERT_EQ(ref.size(), 6u);
    for (int i = 1; i <= 6; ++i)
        for (int j = i; j <= 6; ++j)
            EXPECT_NEAR(volume(w, x, 0.3, i, j), ref[static_cast<std::size_t>(i - 1)][static_cast<std::size_t>(j - 1)], 1e-10)
                << i << " " << j;
    // At a short mixing time the two-spin volumes with the three-spin terms follow the exact
    // propagator, but for the paths below the 0.001 cut (each under 0.001 tau^2 / 2) and the
    // linear two-spin form where kappa tau < 0.2 (an error of sigma tau (kappa tau)^2 / 6);
    // without the three-spin terms the larger paths would be off by 5e-5.
    const double tau = 0.02;
    for (int i = 1; i <= 6; ++i)
        for (int j = i; j <= 6; ++j) {
            nmr1.tausw = 0.01;
            const double exact = volume(w, x, tau, i, j);
            nmr1.tausw = 5.0;
            EXPECT_NEAR(volume(w, x, tau, i, j), exact, 2e-6)
                << i << " " << j;
        }
}

struct Force_case {
    const char* name;
    int ipnlty;
    double tausw;
    double tolerance; // relative to the largest force
};

TEST_F(Noesy_term, ForcesEqualCentralDifferencesOfThePenalty) {
    // 12 protons and a heavy atom (13) that no peak touches.
    Work_arrays w(13);
    set_protons(mixed);
    methylr.taurot = 2.0; // slow tumbling: positive cross volumes
    std::vector<double> x = spread_positions();
    x.insert(x.end(), {0.5, 0.5, 0.5});
    // Peaks name a methyl by its third proton and a ring pair by its second.
    const std::vector<Peak> peaks = {
        {1, 3, 4, 0.001, 0.0005},  {1, 3, 6, 0.002, 0.0005}, {1, 4, 7, 0.001, 0.0002},
        {1, 6, 10, 0.003, 0.001},  {1, 3, 3, 0.5, 0.01},     {1, 4, 4, 0.4, 0.01},
        {1, 10, 12, -1.0},         {1, 7, 12, 0.002, 0.0},   {2, 3, 10, 0.001, 0.0},
        {2, 4, 12, 0.0015, 0.0003}, {2, 6, 6, 0.3, 0.0},     {2, 7, 10, 0.001}};
    const Force_case cases[] = {{"linear, short", 1, 5.0, 1e-7},
                                {"harmonic, short", 2, 5.0, 1e-7},
                                {"sixth root, short", 3, 5.0, 1e-7},
                                // Long path: the five-point quadrature alone is good to 8e-10 of
                                // the largest force; skipping the groups whose propagator
                                // elements are below 0.001 leaves 6e-7.
                                {"harmonic, long", 2, 0.01, 1e-6}};
    for (const Force_case& fc : cases) {
        nmr1.ipnlty = fc.ipnlty;
        nmr1.tausw = fc.tausw;
        set_peaks({0.05, 0.12}, peaks);
        const Result r = evaluate(w, x);
        ASSERT_EQ(r.status, -1) << r.log;
        ASSERT_GT(r.energy, 0.01) << fc.name;
        double fmax = 0;
        for (double v : r.f)
            fmax = std::max(fmax, std::abs(v));
        const double h = 1e-5;
        double worst = 0;
        for (std::size_t k = 0; k < x.size(); ++k) {
            std::vector<double> xp = x, xm = x;
            xp[k] += h;
            xm[k] -= h;
            const double fd = -(evaluate(w, xp).energy - evaluate(w, xm).energy) / (2 * h);
            worst = std::max(worst, std::abs(r.f[k] - fd) / fmax);
            EXPECT_NEAR(r.f[k], fd, fc.tolerance * fmax) << fc.name << ", coordinate " << k;
        }
        for (std::size_t k = 36; k < 39; ++k)
            EXPECT_EQ(r.f[k], 0.0) << fc.name;
        RecordProperty(std::string("worst_relative_error_") + std::to_string(fc.ipnlty) +
                           (fc.tausw > 1 ? "_short" : "_long"),
                       (std::ostringstream() << std::scientific << worst).str());
    }
}

TEST_F(Noesy_term, PenaltyRules) {
    Work_arrays w(13);
    set_protons(mixed);
    methylr.taurot = 2.0;
    std::vector<double> x = spread_positions();
    x.insert(x.end(), {0.5, 0.5, 0.5});
    nmr1.tausw = 5.0;
    const double c34 = volume(w, x, 0.1, 3, 4), c36 = volume(w, x, 0.1, 3, 6);
    ASSERT_GT(c34, 0.0);
    ASSERT_GT(c36, 0.0);

    // Inside the window of the sixth-root penalty: nothing.
    nmr1.ipnlty = 3;
    set_peaks({0.1}, {{1, 3, 4, c34, 0.5 * c34}});
    Result r = evaluate(w, x);
    EXPECT_EQ(r.energy, 0.0);
    for (double v : r.f)
        EXPECT_EQ(v, 0.0);

    // An overlapped peak is compared summed with the next one.
    nmr1.ipnlty = 1;
    set_peaks({0.1}, {{1, 3, 4, -1.0}, {1, 3, 6, 0.001, 0.0}});
    extra_logical.master = 1;
    nmr1.step_report = 1;
    nmr1.pencut = 0.0;
    {
        kestro::testing::Unit_capture report(relax_mat::noesy_report_unit);
        r = evaluate(w, x);
        EXPECT_NEAR(r.energy, c34 + c36 - 0.001, 1e-13);
        const std::string t = report.text();
        EXPECT_NE(t.find("ovl:"), std::string::npos) << t;
        EXPECT_NE(t.find("tot:"), std::string::npos) << t;
        EXPECT_NE(t.find(" Wnoesy =    1.000"), std::string::npos) << t;
        EXPECT_NE(t.find("Total NOESY penalty:"), std::string::npos) << t;
        // One compared peak: no correlation block.
        EXPECT_EQ(t.find("Pearson r"), std::string::npos) << t;
    }
    extra_logical.master = 0;

    // Per-peak weights from the measured volumes.
    methylr.invwt1 = 0.5;
    methylr.invwt2 = 10.0;
    set_peaks({0.1}, {{1, 3, 4, 0.05}, {1, 3, 6, 4.0}});
    r = evaluate(w, x);
    EXPECT_EQ(methylr.awt[0], 10.0);
    EXPECT_EQ(methylr.awt[5], 0.5);
    EXPECT_NEAR(r.energy, 10.0 * std::abs(c34 - 0.05) + 0.5 * std::abs(4.0 - c36), 1e-12);
    methylr.invwt1 = methylr.invwt2 = 1.0;

    // Every noeskp-th step, with the force scaled by noeskp.
    set_peaks({0.1}, {{1, 3, 4, 0.0}, {1, 4, 7, 0.0}});
    const Result every = evaluate(w, x);
    nmr1.noeskp = 2;
    for (const int step : {1, 2, 3, 4}) {
        run_options::mdi.respa_step = step;
        r = evaluate(w, x);
        for (std::size_t k = 0; k < x.size(); ++k)
            EXPECT_EQ(r.f[k], step % 2 == 0 ? 2.0 * every.f[k] : 0.0) << step;
        EXPECT_EQ(r.energy, step % 2 == 0 ? every.energy : 0.0) << step;
    }
    nmr1.noeskp = 1;
    run_options::mdi.respa_step = 1;

    // A hetero sub-spectrum costs nothing.
    methyli.hetero = 1;
    r = evaluate(w, x);
    EXPECT_EQ(r.energy, 0.0);
    methyli.hetero = 0;

    // A peak proton outside the matrix (a first methyl proton has no group of its own) and a
    // penalty form that does not exist stop the run.
    set_peaks({0.1}, {{1, 1, 4, 0.0}});
    r = evaluate(w, x);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.log.find("Bad submolecule: "), std::string::npos) << r.log;
    nmr1.ipnlty = 4;
    set_peaks({0.1}, {{1, 3, 4, 0.0}});
    r = evaluate(w, x);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.log.find("Bad value for ipnlty:"), std::string::npos) << r.log;
}

// Fast tumbling protons give a negative cross peak; its sixth root has no real value, so the
// sixth-root penalty refuses it by name instead of adding NaN to the energy.
TEST_F(Noesy_term, SixthRootPenaltyRefusesANegativeVolume) {
    Work_arrays w(2);
    set_protons(singles(2));
    const std::vector<double> x = {0.0, 0.0, 0.0, 0.0, 0.0, 2.5};
    methylr.omega = 600.0;
    methylr.taurot = 0.02;
    nmr1.tausw = 5.0;
    const double c = volume(w, x, 0.1, 1, 2);
    ASSERT_LT(c, 0.0);
    nmr1.ipnlty = 3;
    for (const double measured : {0.5, 0.0}) {
        SCOPED_TRACE(measured);
        set_peaks({0.1}, {{1, 1, 2, measured, 0.0}});
        const Result r = evaluate(w, x);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.log.find(" ipnlty = 3 needs positive volumes: peak 1 of mixing time 1 has "
                             "computed volume  -2.2605E-03 and bound "),
                  std::string::npos)
            << r.log;
    }
    // The linear and harmonic forms take the negative volume as it is.
    nmr1.ipnlty = 2;
    set_peaks({0.1}, {{1, 1, 2, 0.5, 0.0}});
    const Result r = evaluate(w, x);
    EXPECT_EQ(r.status, -1) << r.log;
    EXPECT_NEAR(r.energy, (c - 0.5) * (c - 0.5), 1e-12);
}

TEST_F(Noesy_term, CrossRatesOfRoesyArePositiveAndOfNoesyChangeSignWhereJ2EqualsJ0) {
    Work_arrays w(2);
    set_protons(singles(2));
    const std::vector<double> x = {0.0, 0.0, 0.0, 0.0, 0.0, 2.5};
    methylr.omega = 600.0;
    set_peaks({0.1}, {{1, 1, 2, 0.0}});
    methyli.iroesy = 1;
    for (const double t : {0.01, 0.1, 0.5, 2.0, 20.0}) {
        methylr.taurot = t;
        ASSERT_EQ(evaluate(w, x).status, -1);
        EXPECT_GT(w.rate(1, 2), 0.0) << t;
    }
    methyli.iroesy = 0;
    // J2 = J0 where 4 L t^2 = 5, t the pair correlation time (taurot).
    const double l = std::pow(2.0 * M_PI * 600.0 * 1e-3, 2), t0 = std::sqrt(1.25 / l);
    methylr.taurot = 0.99 * t0;
    evaluate(w, x);
    EXPECT_GT(w.rate(1, 2), 0.0);
    methylr.taurot = 1.01 * t0;
    evaluate(w, x);
    EXPECT_LT(w.rate(1, 2), 0.0);
}

TEST_F(Noesy_term, TheCorrelationReportBandsAndItsSinglePrecisionLimits) {
    Work_arrays w(13);
    set_protons(mixed);
    methylr.taurot = 2.0;
    std::vector<double> x = spread_positions();
    x.insert(x.end(), {0.5, 0.5, 0.5});
    nmr1.tausw = 5.0;
    extra_logical.master = 1;
    nmr1.step_report = 1;
    // Three cross peaks measured at 0.1 in single precision, and a diagonal one (>= 0.5 computed:
    // penalised, not counted).
    const double v = static_cast<double>(0.1f);
    set_peaks({0.1}, {{1, 3, 4, v}, {1, 3, 6, v}, {1, 4, 7, v}, {1, 4, 4, 0.2}});
    kestro::testing::Unit_capture report(relax_mat::noesy_report_unit);
    const Result r = evaluate(w, x);
    ASSERT_EQ(r.status, -1) << r.log;
    EXPECT_EQ(correl.nfull, 3);
    const std::string t = report.text();
    EXPECT_NE(t.find("   #   Pearson r  rms error   R1      Rr"), std::string::npos) << t;
    EXPECT_NE(t.find("Full  Correlation: =     3"), std::string::npos) << t;
    EXPECT_NE(t.find(">0.1  Correlation: =     3"), std::string::npos) << t;
    EXPECT_NE(t.find("0.05-0.1 Correl  : =     3"), std::string::npos) << t;
    EXPECT_NE(t.find("0.025-0.05 Correl: =     0"), std::string::npos) << t;
    EXPECT_NE(t.find("         1 Correl: =     3"), std::string::npos) << t;
}

TEST(Noesy_divided_difference, MatchesTheExplicitFormAndItsCoincidentLimits) {
    const double tau = 0.7;
    const auto h = [&](double r) { return std::exp(-tau * r); };
    // Well separated nodes: the explicit second divided difference.
    const double a = 0.3, b = 2.9, c = 5.6;
    const double explicit_form = h(c) / ((c - a) * (c - b)) + h(a) / ((c - a) * (b - a)) -
                                 h(b) / ((c - b) * (b - a));
    EXPECT_NEAR(relax_mat::exp_divided_difference(tau, std::vector<double>{a, b, c}), explicit_form,
                1e-15);
    // Coincident nodes: derivatives (h'' / 2 and h''' / 6).
    EXPECT_NEAR(relax_mat::exp_divided_difference(tau, std::vector<double>{a, a, a}),
                tau * tau * h(a) / 2, 1e-15);
    EXPECT_NEAR(relax_mat::exp_divided_difference(tau, std::vector<double>{b, b, b, b}),
                -tau * tau * tau * h(b) / 6, 1e-15);
    // Nearly coincident nodes join the coincident limit smoothly.
    EXPECT_NEAR(relax_mat::exp_divided_difference(tau, std::vector<double>{a, a + 1e-9, c}),
                relax_mat::exp_divided_difference(tau, std::vector<double>{a, a, c}), 1e-10);
}

} // namespace

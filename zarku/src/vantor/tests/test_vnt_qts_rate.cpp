// Instanton rates of a hydrogen atom in the quartic double well: the discretised instanton is
// found here by Newton's method on the half-path action, its rate is checked against the
// fluctuation determinant of the closed ring formed here from the potential's second
// derivatives, and against the Eckart-corrected harmonic rate below the crossover temperature.
// Then the report's cases: no reactant, a bimolecular reactant, low print levels, small paths,
// the Hessian file, the mode files, a tangent that lies in a vibration, splittings; and the two
// roads of a job that end in the rate: a rate-only run and a converged search with Hessians.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "lib/lapack.h"
#include "zarku/src/vantor/tests/model_engine.h"
#include "zarku/src/vantor/tests/qts_support.h"
#include "zarku/src/vantor/vnt_coords.h"
#include "zarku/src/vantor/vnt_engine.h"
#include "zarku/src/vantor/vnt_htst_rate.h"
#include "zarku/src/vantor/vnt_qts_files.h"
#include "zarku/src/vantor/vnt_qts_rate.h"

namespace zarku {
namespace {

namespace fs = std::filesystem;
using testing::contains;
using testing::Double_well;
using testing::In_folder;
using testing::run_guarded;
using testing::Vec;
using vnt_global::glob;
using vnt_neb::neb;
using vnt_qts::qts;

constexpr double kb_au = 1.3806504e-23 / 4.3597439428956295e-18;
constexpr double pi = 3.141592653589793;
const Double_well well;

double curvature(double x) {
    const double u = x / well.a;
    return 4.0 * well.V0 * (3.0 * u * u - 1.0) / (well.a * well.a);
}
double slope(double x) {
    const double u = x / well.a;
    return 4.0 * well.V0 * u * (u * u - 1.0) / well.a;
}
double potential(double x) {
    const double u = x / well.a;
    return well.V0 * (u * u - 1.0) * (u * u - 1.0);
}

// A half path along x (y = z = 0) with equal steps and its actions.
struct Path {
    double T = 0.0, bh = 0.0, dt = 0.0;
    Vec x;
    double S_0 = 0.0, S_pot = 0.0;
};

Path path_of(Vec x, double T) {
    Path p;
    p.T = T;
    p.bh = 1.0 / (kb_au * T);
    p.dt = p.bh / (2.0 * static_cast<double>(x.size()));
    p.x = std::move(x);
    const double m = testing::hydrogen_mass();
    for (std::size_t i = 0; i < p.x.size(); ++i) {
        p.S_pot += 2.0 * p.dt * potential(p.x[i]);
        if (i > 0)
            p.S_0 += 2.0 * m * std::pow(p.x[i] - p.x[i - 1], 2) / p.dt;
    }
    return p;
}

// The stationary half path of the discretised action at fraction * T_c with N images.
Path instanton(double fraction, std::size_t N) {
    const double T = fraction * well.crossover();
    const double m = testing::hydrogen_mass();
    const double dt = 1.0 / (kb_au * T) / (2.0 * static_cast<double>(N));
    Vec x(N);
    for (std::size_t i = 0; i < N; ++i)
        x[i] = -0.6 * well.a * std::cos(pi * (i + 0.5) / static_cast<double>(N));
    bool converged = false;
    for (int iter = 0; iter < 100 && !converged; ++iter) {
        // Newton step on the action gradient; its Hessian is tridiagonal (by columns here).
        Vec h(N * N, 0.0), dx(N, 0.0);
        for (std::size_t i = 0; i < N; ++i) {
            dx[i] = -2.0 * dt * slope(x[i]);
            h[i + i * N] = 2.0 * dt * curvature(x[i]);
            for (const std::size_t j : {i - 1, i + 1}) {
                if (j >= N)
                    continue;
                dx[i] -= 2.0 * m / dt * (x[i] - x[j]);
                h[i + i * N] += 2.0 * m / dt;
                h[i + j * N] = -2.0 * m / dt;
            }
        }
        const int n = static_cast<int>(N), one = 1;
        int info = 0;
        std::vector<int> pivots(N);
        dgesv_(&n, &one, h.data(), &n, pivots.data(), dx.data(), &n, &info);
        EXPECT_EQ(info, 0);
        double largest = 0.0;
        for (std::size_t i = 0; i < N; ++i) {
            x[i] += dx[i];
            largest = std::max(largest, std::abs(dx[i]));
        }
        converged = largest < 1e-13;
    }
    EXPECT_TRUE(converged) << "Newton on the half-path action at " << fraction << " T_c";
    return path_of(x, T);
}

Vec eigenvalues(Vec a, int n) {
    Vec w(static_cast<std::size_t>(n));
    int lwork = -1, info = 0;
    double query = 0.0;
    dsyev_("N", "U", &n, a.data(), &n, w.data(), &query, &lwork, &info, 1, 1);
    lwork = static_cast<int>(query);
    Vec work(static_cast<std::size_t>(lwork));
    dsyev_("N", "U", &n, a.data(), &n, w.data(), work.data(), &lwork, &info, 1, 1);
    EXPECT_EQ(info, 0);
    return w;
}

// The rate of the path from the eigenvalues of the closed ring of 2N slots (x coupled by the
// chain, y and z harmonic) and the discretised harmonic reactant, reactant energy 0.
struct Expected {
    Vec eig;
    double minus_L = 0.0, ln_q_rs = 0.0, ln_k = 0.0;
};

Expected expected_rate(const Path& p) {
    const double m = testing::hydrogen_mass(), d2 = 1.0 / (p.dt * p.dt);
    const int M = 2 * static_cast<int>(p.x.size());
    const auto N = p.x.size();
    Vec a(static_cast<std::size_t>(M * M), 0.0);
    for (int s = 0; s < M; ++s) {
        const std::size_t k = static_cast<std::size_t>(s) < N ? s : 2 * N - 1 - s;
        const int t = (s + 1) % M;
        a[s + s * M] += curvature(p.x[k]) / m + 2.0 * d2;
        a[s + t * M] -= d2;
        a[t + s * M] -= d2;
    }
    Expected e;
    e.eig = eigenvalues(a, M);
    const double ky = well.k / m, kx = 8.0 * well.V0 / (well.a * well.a) / m;
    for (int j = 0; j < M; ++j) {
        const double s = std::sin(pi * j / M), ring = 4.0 * s * s * d2;
        e.eig.push_back(ky + ring);
        e.eig.push_back(ky + ring);
        e.ln_q_rs -= 0.5 * (std::log(kx + ring) + 2.0 * std::log(ky + ring));
    }
    std::sort(e.eig.begin(), e.eig.end());
    double L = std::log(std::abs(e.eig[0]));
    for (std::size_t j = 2; j < e.eig.size(); ++j)
        L += std::log(std::abs(e.eig[j]));
    e.minus_L = -0.5 * L;
    const double A = p.S_pot + 0.5 * p.S_0;
    e.ln_k = 0.5 * std::log(p.S_0 / (2.0 * pi)) - A + e.minus_L - e.ln_q_rs;
    return e;
}

std::string g17(double x) {
    char b[40];
    std::snprintf(b, sizeof b, "%.17g", x);
    return b;
}

// A reactant file in the thermal analysis' layout; `incoming` < 0 writes no reduced mass.
void reactant_file(const std::string& name, const Vec& x, double energy, Vec eig,
                   const Vec& masses_amu, double incoming = -1.0) {
    std::sort(eig.begin(), eig.end());
    std::ofstream f(name, std::ios::trunc);
    f << "reactant data\n" << x.size() / 3 << " " << eig.size() << "\n" << g17(energy);
    if (incoming >= 0.0)
        f << " " << g17(incoming);
    f << "\nCoordinates\n";
    for (double v : x)
        f << " " << g17(v);
    f << "\nHessian Eigenvalues\n";
    for (double v : eig)
        f << " " << g17(v);
    f << "\nMasses in amu (M(12C)=12)\n";
    for (double v : masses_amu)
        f << " " << g17(v);
    f << "\n";
}

enum class Reactant { none, same_atoms, bimolecular };

struct Rate_case {
    bool two_atoms = false;               // a second hydrogen in a harmonic trap at (0, 3, 0)
    std::vector<std::int32_t> codes = {}; // freeze codes of the atoms; all free when empty
    Reactant reactant = Reactant::same_atoms;
    std::int32_t iopt = 12;
    std::int32_t inithessian = 2;
    std::int32_t print = 4;
    std::int32_t file_print = 2;
    bool tsplit = false;
    // Mass-weighted Hessian of an atom at x (3 x 3 by columns); the double well's by default.
    std::function<Vec(double x)> hessian = nullptr;
};

Vec well_hessian(double x) {
    const double m = testing::hydrogen_mass();
    return {curvature(x) / m, 0, 0, 0, well.k / m, 0, 0, 0, well.k / m};
}

std::size_t atoms(const Rate_case& c) {
    return c.two_atoms ? 2 : 1;
}

std::size_t variables(const Rate_case& c) {
    return c.codes.empty() ? 3 * atoms(c) : c.codes[0] == -4 ? 2 : 1;
}

// "qts_coords.txt" of the path p and the reactant file of the case.
void stored_path_files(const Path& p, const Rate_case& c) {
    const std::size_t N = p.x.size();
    Vec ene, xc, steps(N + 1, p.dt), length(N + 1, 0.0);
    for (std::size_t i = 0; i < N; ++i) {
        ene.push_back(potential(p.x[i]));
        xc.insert(xc.end(), {p.x[i], 0.0, 0.0});
        if (c.two_atoms)
            xc.insert(xc.end(), {0.0, 3.0, 0.0});
        length[i + 1] = length[i] + (i > 0 ? std::abs(p.x[i] - p.x[i - 1]) : 0.0);
    }
    write_qts_coords(static_cast<std::int32_t>(atoms(c)), static_cast<std::int32_t>(N),
                     static_cast<std::int32_t>(variables(c)), p.T, p.S_0, p.S_pot,
                     0.5 * p.S_0 + p.S_pot, ene, xc, steps, 0.001, length);
    const double m = testing::hydrogen_mass(), h_amu = testing::hydrogen_amu;
    const double kx = 8.0 * well.V0 / (well.a * well.a) / m, ky = well.k / m;
    switch (c.reactant) {
    case Reactant::none:
        break;
    case Reactant::same_atoms:
        if (c.two_atoms)
            reactant_file("qts_reactant.txt", {-1.0, 0, 0, 0, 3.0, 0}, 0.0,
                          {kx, ky, ky, ky, ky, ky}, {h_amu, h_amu});
        else
            reactant_file("qts_reactant.txt", {-1.0, 0, 0}, 0.0, {kx, ky, ky}, {h_amu});
        break;
    case Reactant::bimolecular:
        reactant_file("qts_reactant.txt", {-1.0, 0, 0}, 0.0, {kx, ky, ky}, {h_amu}, h_amu);
        break;
    }
}

// The record of a rate-only run that has read the path p from "qts_coords.txt" and holds the
// image Hessians.
void set_up(const Path& p, const Rate_case& c) {
    const std::size_t N = p.x.size(), nat = atoms(c), v = variables(c);
    testing::Qts_input q;
    q.geometries = {Vec(3 * nat, 0.0), Vec(3 * nat, 1.0)};
    q.nimage = static_cast<std::int32_t>(N);
    q.iopt = 12;
    q.temperature = p.T;
    q.codes = c.codes;
    testing::qts_record(q);
    glob.nzero = 0;
    glob.inithessian = c.inithessian;
    stored_path_files(p, c);
    const auto o = run_guarded("set up", [] { vnt_coords_init(); });
    ASSERT_EQ(o.status, 0) << o.report;
    ASSERT_EQ(neb.varperimage, static_cast<std::int32_t>(v));
    const auto h = c.hessian ? c.hessian : std::function<Vec(double)>(well_hessian);
    for (std::size_t i = 0; i < N; ++i) {
        const Vec block = h(p.x[i]);
        for (std::size_t r = 0; r < v; ++r)
            for (std::size_t s = 0; s < v; ++s) {
                double value = 0.0;
                if (r < 3 && s < 3)
                    value = block[r + 3 * s];
                else if (r == s)
                    value = well.k / testing::hydrogen_mass();
                qts.hess(static_cast<std::int64_t>(r + 1), static_cast<std::int64_t>(s + 1),
                         static_cast<std::int64_t>(i + 1)) = value;
            }
    }
    glob.iopt = c.iopt;
    qts.tsplit = c.tsplit ? 1 : 0;
    vnt_global::printl = c.print;
    vnt_global::printf = c.file_print;
}

testing::Outcome rate(const std::string& name) {
    return run_guarded(name, [] { vnt_qts_rate(); });
}

std::vector<std::string> lines_starting(const std::string& text, const std::string& prefix) {
    std::vector<std::string> found;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(prefix, 0) == 0)
            found.push_back(line);
    return found;
}

// The first number after `prefix` on the first line that starts with it (NaN without one).
double value(const std::string& text, const std::string& prefix, std::size_t which = 0) {
    const auto l = lines_starting(text, prefix);
    if (l.size() <= which)
        return std::nan("");
    std::istringstream f(l[which].substr(prefix.size()));
    double v = std::nan("");
    f >> v;
    return v;
}

// Rows of the eigenvalue table: number, eigenvalue, wave number, projection, zero flag.
struct Row {
    int i = 0;
    double eig = 0.0, nu = 0.0, proj = 0.0;
    bool zero = false;
};

std::vector<Row> table(const std::string& report) {
    std::vector<Row> rows;
    std::istringstream in(report);
    std::string line;
    while (std::getline(in, line) && line.find("Projection onto tangent") == std::string::npos) {
    }
    while (std::getline(in, line)) {
        Row r;
        std::string unit;
        std::istringstream f(line);
        if (!(f >> r.i >> r.eig >> r.nu >> unit) || unit != "cm^-1")
            break;
        std::string rest;
        std::getline(f, rest);
        r.proj = std::stod(rest.substr(0, rest.find(',')));
        r.zero = contains(rest, ", treated as zero");
        rows.push_back(r);
    }
    return rows;
}

double relative(double a, double b) {
    return std::abs(a - b) / std::max(std::abs(b), 1e-300);
}

TEST(QtsRate, DoubleWellInstantonMeetsItsRingDeterminant) {
    In_folder folder("qts rate ring");
    const Path p = instanton(0.7, 16);
    ASSERT_GT(p.x.back() - p.x.front(), 0.5) << "Newton found the collapsed path";
    set_up(p, Rate_case{});
    const auto o = rate("ring");
    ASSERT_EQ(o.status, 0) << o.report;
    const Expected e = expected_rate(p);

    // One negative mode; the shift along the path next to zero, carried by the tangent.
    const std::vector<Row> rows = table(o.report);
    ASSERT_EQ(rows.size(), 15u) << o.report;
    EXPECT_LT(rows[0].eig, 0.0);
    EXPECT_TRUE(rows[1].zero);
    EXPECT_FALSE(rows[0].zero || rows[2].zero);
    EXPECT_LT(std::abs(rows[1].eig), 1e-3 * std::abs(rows[0].eig));
    EXPECT_LT(std::abs(rows[1].eig), 1e-3 * rows[2].eig);
    EXPECT_GT(rows[1].proj, 0.99);
    for (std::size_t i = 0; i < rows.size(); ++i)
        EXPECT_NEAR(rows[i].eig, e.eig[i], 1e-9 * std::max(std::abs(e.eig[i]), std::abs(e.eig[0])))
            << "mode " << i + 1;
    EXPECT_FALSE(contains(o.report, "Warning")) << o.report;

    EXPECT_LT(relative(value(o.report, "-ln Prod( SQRT( eigvals))"), e.minus_L), 1e-9);
    EXPECT_LT(relative(value(o.report, "ln(Q(RS))"), e.ln_q_rs), 1e-8);
    EXPECT_LT(relative(value(o.report, "ln(Rate)"), e.ln_k), 1e-8) << o.report;
    EXPECT_LT(relative(value(o.report, "S_0 "), p.S_0), 1e-9);
    EXPECT_LT(relative(value(o.report, "S_pot "), p.S_pot), 1e-9);
    const double ln_second = std::log(4.134137337986138e16);
    EXPECT_LT(relative(value(o.report, "ln(Rate)", 1), e.ln_k + ln_second), 1e-8);
    EXPECT_LT(
        relative(value(o.report, "log10(Rate per second)"), (e.ln_k + ln_second) / std::log(10.0)),
        1e-8);
    EXPECT_LT(relative(value(o.report, "Effective free-energy barrier"),
                       -(std::log(2.0 * pi * p.bh) + e.ln_k) / p.bh),
              1e-7);
    // One atom: the tunnelling mode moves it alone.
    const auto masses = lines_starting(o.report, "Effective mass at image");
    EXPECT_EQ(masses.size(), 16u);
    EXPECT_LT(relative(value(o.report, "Effective mass of whole path"), testing::hydrogen_amu),
              1e-9);
    EXPECT_TRUE(contains(o.log, "Expectation value of vec0:"));
    EXPECT_TRUE(contains(o.report, "Atom   length of instanton path (Bohr and Ang)"));

    // The image Hessians go to the Hessian file unchanged.
    vnt_global::printl = 0;
    std::int32_t nimage = 16;
    Vec ene(16), xc(48), hess(9 * 16), dist(17), mass(1);
    double etunnel = 0.0;
    bool tok = false;
    read_qts_hessian(1, nimage, 3, 0.0, ene, xc, hess, etunnel, dist, mass, "", tok);
    ASSERT_TRUE(tok);
    EXPECT_EQ(nimage, 16);
    for (std::size_t k = 0; k < hess.size(); ++k)
        EXPECT_DOUBLE_EQ(hess[k], qts.hess.flat()[k]);
    testing::reset_optimiser();
}

// Harmonic rates of this double well (classical and Eckart-corrected) from its stored reactant
// and saddle, log10 per second.
struct Harmonic {
    double classical = 0.0, eckart = 0.0;
};

Harmonic harmonic(double T) {
    In_folder folder("qts rate harmonic");
    testing::reset_optimiser();
    vnt_constants::vnt_constants_init();
    vnt_global::pi = pi;
    vnt_global::printl = 0;
    glob.iopt = 13;
    glob.nat = 1;
    glob.nzero = 0;
    glob.atom_input = true;
    vnt_allocate::allocate_r1(glob.mass, 1);
    glob.mass(1) = testing::hydrogen_amu;
    vnt_allocate::allocate_i1(glob.spec, 1);
    const double m = testing::hydrogen_mass();
    const double kx = 8.0 * well.V0 / (well.a * well.a) / m, ky = well.k / m;
    reactant_file("qts_reactant.txt", {-1.0, 0, 0}, 0.0, {kx, ky, ky}, {testing::hydrogen_amu});
    reactant_file("qts_ts.txt", {0.0, 0, 0}, well.V0, {-0.5 * kx, ky, ky}, {testing::hydrogen_amu});
    std::ofstream("class.in") << "double well\n0 0\n" << g17(T) << " " << g17(T) << " 1\n";
    const auto o = run_guarded("harmonic", [] { vnt_htst_rate(); });
    EXPECT_EQ(o.status, 0) << o.report;
    std::ifstream in("arrhenius");
    std::string line;
    std::getline(in, line);
    std::getline(in, line);
    std::istringstream f(line);
    double inv_t = 0.0, quantised = 0.0, wigner = 0.0;
    Harmonic h;
    f >> inv_t >> h.classical >> quantised >> wigner >> h.eckart;
    EXPECT_NEAR(inv_t, 1000.0 / T, 1e-9);
    testing::reset_optimiser();
    return h;
}

TEST(QtsRate, BelowTheCrossoverTunnellingGrowsAsTheTemperatureFalls) {
    std::vector<double> instanton_gain, eckart_gain;
    for (const double fraction : {0.7, 0.6, 0.5}) {
        const Path p = instanton(fraction, 24);
        double log_rate = 0.0;
        {
            In_folder folder("qts rate eckart");
            set_up(p, Rate_case{});
            const auto o = rate("eckart");
            ASSERT_EQ(o.status, 0) << o.report;
            log_rate = value(o.report, "log10(Rate per second)");
        }
        const Harmonic h = harmonic(p.T);
        std::printf("T/Tc %.2f: log10 k instanton %.4f, Eckart %.4f, classical %.4f\n", fraction,
                    log_rate, h.eckart, h.classical);
        // Both tunnelling rates lie above the classical one; the instanton, which follows the
        // quartic barrier itself rather than an Eckart barrier fitted to its top, above the
        // Eckart-corrected rate (by a factor of 9 at 0.7 T_c, 200 at 0.5 T_c).
        EXPECT_GT(h.eckart, h.classical);
        EXPECT_GT(log_rate, h.eckart);
        instanton_gain.push_back(log_rate - h.classical);
        eckart_gain.push_back(h.eckart - h.classical);
    }
    for (std::size_t i = 1; i < instanton_gain.size(); ++i) {
        EXPECT_GT(instanton_gain[i], instanton_gain[i - 1]);
        EXPECT_GT(eckart_gain[i], eckart_gain[i - 1]);
    }
}

// Files of a folder that match the mode files' names.
std::vector<std::string> mode_files() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(fs::current_path())) {
        const std::string n = e.path().filename().string();
        if (n.rfind("qtsmode", 0) == 0)
            names.push_back(n);
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(QtsRate, ReportCases) {
    const Path p = instanton(0.7, 16);
    const Path three = instanton(0.7, 3);
    struct Case {
        const char* name;
        const Path* path;
        Rate_case setup;
        std::function<void(const testing::Outcome&)> check;
    };
    const auto no_reactant = [](const testing::Outcome& o) {
        // The report ends after the rate times the reactant partition function.
        const auto at = o.report.find("   RATE * Q(RS)");
        ASSERT_NE(at, std::string::npos) << o.report;
        const auto end = o.report.find('\n', at);
        EXPECT_EQ(o.report.substr(end + 1),
                  "No rate information is printed, as no file qts_reactant.txt is present\n");
    };
    std::vector<Case> cases = {
        {"no reactant data", &p, Rate_case{.reactant = Reactant::none},
         [&](const testing::Outcome& o) {
             no_reactant(o);
             // Nothing shifts the actions.
             EXPECT_LT(relative(value(o.report, "S_pot "), p.S_pot), 1e-9);
             EXPECT_LT(relative(value(o.report, "S_ins "), p.S_pot + 0.5 * p.S_0), 1e-9);
         }},
        {"bimolecular", &p, Rate_case{.two_atoms = true, .reactant = Reactant::bimolecular},
         [](const testing::Outcome& o) {
             EXPECT_TRUE(lines_starting(o.report, "log10(Rate per second)").empty());
             const double ln_k = value(o.report, "ln(Rate)");
             const double l = value(o.report, "ln(Rate)", 1);
             EXPECT_TRUE(contains(lines_starting(o.report, "ln(Rate)").at(1), " cm^3 per second"));
             const double shift = std::log(4.134137337986138e16) + std::log(1e6) +
                                  3.0 * std::log(1e-10 * 0.529177208100864);
             EXPECT_NEAR(l, ln_k + shift, 1e-8 * std::abs(l));
             EXPECT_NEAR(value(o.report, "log10(Rate in cm^3 per second)"), l / std::log(10.0),
                         1e-8 * std::abs(l));
             // The Arrhenius line stays in atomic units.
             const auto a = lines_starting(o.report, "Arrhenius (log10)");
             ASSERT_EQ(a.size(), 1u);
             std::istringstream f(a[0].substr(17));
             double inv_t = 0.0, log_k = 0.0;
             f >> inv_t >> log_k;
             EXPECT_NEAR(log_k, ln_k / std::log(10.0), 1e-6);
             // The tunnelling mode leaves the trapped atom still: its images account for
             // fewer variables than they hold and give no effective mass.
             EXPECT_FALSE(contains(o.report, "Effective mass")) << o.report;
         }},
        {"print level 1", &p, Rate_case{.print = 1},
         [](const testing::Outcome& o) {
             EXPECT_TRUE(contains(o.log, "Expectation value of vec0:"));
             for (const char* t : {"S_0", "Eigenvalues", "Warning", "Effective mass", "Rate"})
                 EXPECT_FALSE(contains(o.report, t)) << t << "\n" << o.report;
         }},
        {"N below 15", &three, Rate_case{.codes = {-4}, .file_print = 4},
         [](const testing::Outcome& o) {
             EXPECT_EQ(table(o.report).size(), 12u);
             std::vector<std::string> want;
             for (int i = 1; i <= 9; ++i)
                 want.push_back("qtsmode0" + std::to_string(i) + ".xyz");
             want.push_back("qtsmode_vec0.xyz");
             std::sort(want.begin(), want.end());
             EXPECT_EQ(mode_files(), want);
             // Six frames of one atom, the mirror half the negated first half.
             const auto rows = testing::xyz_rows("qtsmode_vec0.xyz", 0);
             ASSERT_EQ(rows.size(), 6u);
             for (std::size_t s = 0; s < 3; ++s)
                 for (int c = 0; c < 3; ++c)
                     EXPECT_EQ(rows[s][c], -rows[5 - s][c]) << "slot " << s + 1;
             EXPECT_GT(rows[0][0], 0.0);
             EXPECT_EQ(testing::xyz_rows("qtsmode09.xyz", 0).size(), 6u);
         }},
        {"N below 9", &three, Rate_case{.codes = {-34}, .file_print = 4},
         [](const testing::Outcome& o) {
             EXPECT_EQ(table(o.report).size(), 6u);
             EXPECT_EQ(mode_files(),
                       (std::vector<std::string>{"qtsmode01.xyz", "qtsmode02.xyz", "qtsmode03.xyz",
                                                 "qtsmode04.xyz", "qtsmode05.xyz", "qtsmode06.xyz",
                                                 "qtsmode_vec0.xyz"}));
             // Frozen components stay zero in the frames.
             for (const auto& r : testing::xyz_rows("qtsmode02.xyz", 0)) {
                 EXPECT_EQ(r[1], 0.0);
                 EXPECT_EQ(r[2], 0.0);
             }
             // An atom that moves in fewer than three directions gives no effective mass.
             EXPECT_FALSE(contains(o.report, "Effective mass"));
         }},
        {"after a search", &p, Rate_case{.iopt = 10},
         [](const testing::Outcome&) {
             EXPECT_TRUE(fs::exists("qts_hessian_upd.txt"));
             EXPECT_FALSE(fs::exists("qts_hessian.txt"));
             EXPECT_TRUE(mode_files().empty());
         }},
        {"Hessians read from a file", &p, Rate_case{.inithessian = 5},
         [](const testing::Outcome&) {
             EXPECT_FALSE(fs::exists("qts_hessian_upd.txt"));
             EXPECT_FALSE(fs::exists("qts_hessian.txt"));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        In_folder folder(std::string("qts rate ") + c.name);
        for (const auto& e : fs::directory_iterator(fs::current_path()))
            fs::remove(e.path());
        set_up(*c.path, c.setup);
        fs::remove("qts_hessian.txt");
        const auto o = rate(c.name);
        ASSERT_EQ(o.status, 0) << o.report;
        c.check(o);
        testing::reset_optimiser();
    }
}

TEST(QtsRate, OnlyTheFirstProcessComputes) {
    In_folder folder("qts rate rank");
    set_up(instanton(0.7, 4), Rate_case{.file_print = 4});
    fs::remove("qts_hessian.txt");
    glob.rank = 1;
    const auto o = rate("rank");
    ASSERT_EQ(o.status, 0);
    EXPECT_TRUE(contains(o.report, "Process    1 returning. Rate is calculated by master"));
    EXPECT_FALSE(contains(o.log, "Expectation value"));
    EXPECT_FALSE(fs::exists("qts_hessian.txt"));
    EXPECT_TRUE(mode_files().empty());
    testing::reset_optimiser();
}

// A tangent that lies in a vibration: the ring of three images along x with a weak y and a
// repulsive z, so that the lowest two modes are the z and y constants and the shift along the
// path sits among the x modes.
TEST(QtsRate, TangentInAVibrationTakesTheZeroModesPlace) {
    In_folder folder("qts rate rotation");
    const double r = 0.4 * std::sqrt(3.0);
    const Path p = path_of({-r, 0.0, r}, 0.7 * well.crossover());
    const double d2 = 1.0 / (p.dt * p.dt);
    Rate_case c;
    c.hessian = [d2](double x) {
        const double along = x < -0.1 ? 0.4 : x > 0.1 ? 0.6 : 0.5;
        return Vec{along * d2, 0, 0, 0, 1e-6 * d2, 0, 0, 0, -0.5 * d2};
    };
    set_up(p, c);
    const auto o = rate("rotation");
    ASSERT_EQ(o.status, 0) << o.report;
    const std::vector<Row> rows = table(o.report);
    ASSERT_EQ(rows.size(), 15u);
    std::size_t j = 0;
    while (j < rows.size() && rows[j].proj <= 0.8)
        ++j;
    ASSERT_LT(j, rows.size());
    EXPECT_GE(j, 2u);
    EXPECT_LT(rows[1].proj, 0.1);
    char warning[160];
    std::snprintf(warning, sizeof warning,
                  "Warning: Mode%4zu appears to be the mode responsible for image rotation.",
                  j + 1);
    EXPECT_TRUE(contains(o.report, warning)) << o.report;
    EXPECT_TRUE(contains(o.report, "Treating that as zero instead of mode  2"));
    // The vibration's eigenvalue leaves the product and the zero mode's takes its place: all
    // eigenvalues but that one, from the x ring and the closed forms of y and z.
    Vec ring(36, 0.0);
    for (int a = 0; a < 6; ++a) {
        const int image = a < 3 ? a : 5 - a, b = (a + 1) % 6;
        ring[a + 6 * a] += (0.4 + 0.1 * image) * d2 + 2.0 * d2;
        ring[a + 6 * b] -= d2;
        ring[b + 6 * a] -= d2;
    }
    double L = 0.0;
    for (const double e : eigenvalues(ring, 6))
        L += std::log(std::abs(e));
    for (int k = 0; k < 6; ++k) {
        const double s = std::sin(pi * k / 6.0), chain = 4.0 * s * s * d2;
        L += std::log(std::abs(1e-6 * d2 + chain)) + std::log(std::abs(-0.5 * d2 + chain));
    }
    L -= std::log(std::abs(rows[j].eig));
    EXPECT_LT(relative(value(o.report, "-ln Prod( SQRT( eigvals))"), -0.5 * L), 1e-8);
    testing::reset_optimiser();
}

TEST(QtsRate, SplittingsOfTheSymmetricWell) {
    In_folder folder("qts rate splitting");
    fs::remove("qts_hessian_rs.txt");
    const Path p = instanton(0.5, 16);
    Rate_case c;
    c.tsplit = true;
    set_up(p, c);
    const auto o = rate("splitting");
    ASSERT_EQ(o.status, 0) << o.report;
    // Without the reactant's Hessian file the determinant term is zero.
    EXPECT_TRUE(contains(
        o.report, "Warning: full reactant state Hessian not available (qts_hessian_rs.txt)"));
    const auto dE = [](double S) { return 2.0 * std::sqrt(S / (4.0 * pi)) * std::exp(-0.5 * S); };
    const double cm = 219474.63160039327;
    EXPECT_LT(relative(value(o.report, "S_0/2 from the path length"), 0.5 * p.S_0), 1e-8);
    EXPECT_LT(relative(value(o.report, "Tunnelling splitting linear path S0"), dE(p.S_0)), 1e-8);
    EXPECT_LT(relative(value(o.report, "Tunnelling splitting linear path S0", 1), dE(p.S_0) * cm),
              1e-8);
    EXPECT_LT(relative(value(o.report, "S_0/2 from S_pot and E_RS"), p.S_pot), 1e-8);
    EXPECT_LT(relative(value(o.report, "Tunnelling splitting linear path p"), dE(2.0 * p.S_pot)),
              1e-8);
    EXPECT_TRUE(contains(o.report, "\n Tunnelling splitting with S_0 calculated from the path "
                                   "length\n"));
    EXPECT_TRUE(contains(o.report, "\n Tunnelling splitting with S_0 calculated from S_pot and "
                                   "E_RS (recommended)\n"));
    testing::reset_optimiser();
}

// A job's whole road: a rate-only run reads the stored path, forms the image Hessians by finite
// differences of the engine's gradients and ends with the rate, no geometry summary.
TEST(QtsRate, RateOnlyJobEndsWithTheRateOfTheStoredPath) {
    const Path p = instanton(0.7, 8);
    testing::Model_engine engine({0.0, 0.05, 0.0}, well, true);
    engine.given_sizes = Vnt_engine::Sizes{3, 4, 3};
    engine.options = [&p](Vnt_params& prm) {
        testing::one_hydrogen_instanton(prm);
        glob.iopt = 12;
        glob.nimage = static_cast<std::int32_t>(p.x.size());
        glob.inithessian = 2;
        glob.delta = 0.01;
        glob.nzero = 0;
        vnt_global::printl = 4;
        stored_path_files(p, Rate_case{});
    };
    const testing::Job job = testing::run_job("qts rate job", engine);
    const auto& o = job.outcome;
    ASSERT_EQ(o.status, 0) << o.report;
    const Expected e = expected_rate(p);
    // Central differences of the quartic well's gradient, steps of 0.01 in the mass-weighted
    // variables: 1e-7 relative on the logarithm.
    EXPECT_LT(relative(value(o.report, "ln(Rate)"), e.ln_k), 1e-7) << o.report;
    EXPECT_EQ(lines_starting(o.report, "Arrhenius (log10)").size(), 1u);
    EXPECT_FALSE(contains(o.report, "OPTIMIZED GEOMETRY"));
    EXPECT_FALSE(contains(o.report, "Calculating the Rate"));
    EXPECT_TRUE(fs::exists(job.folder / "qts_hessian.txt"));
    EXPECT_TRUE(contains(o.log, "Expectation value of vec0:"));
}

// "qts_hessian.txt" of the images of p with their Hessians (no time steps, no masses).
void hessian_file(const Path& p) {
    std::ofstream f("qts_hessian.txt", std::ios::trunc);
    f << "qTS path\n1 " << p.x.size() << " 3\n" << g17(p.T) << "\n";
    for (const double x : p.x)
        f << " " << g17(potential(x));
    f << "\nCoordinates\n";
    for (const double x : p.x)
        f << " " << g17(x) << " 0 0";
    f << "\nHessian per image\n";
    for (const double x : p.x) {
        for (const double h : well_hessian(x))
            f << " " << g17(h);
        f << "\n";
    }
}

// A search with image Hessians (P-RFO steps on the path, started from the images and Hessians
// of "qts_hessian.txt") that converges ends with the rate from its updated Hessians, announced
// as such.
TEST(QtsRate, ConvergedSearchWithHessiansEndsWithTheRate) {
    const Path path = instanton(0.7, 8);
    const double T = path.T;
    testing::Model_engine engine({0.0, 0.05, 0.0}, well, true);
    engine.given_sizes = Vnt_engine::Sizes{3, 4, 3};
    engine.limit = 500;
    engine.options = [T, &path](Vnt_params& prm) {
        testing::one_hydrogen_instanton(prm);
        glob.iopt = 10;
        glob.inithessian = 2;
        glob.delta = 0.01;
        glob.nzero = 0;
        glob.nimage = 8;
        glob.temperature = T;
        glob.tolerance = 1e-6;
        glob.max_cycles = 500;
        glob.max_energies = 100000;
        hessian_file(path);
        reactant_file("qts_reactant.txt", {-1.0, 0, 0}, 0.0,
                      {8.0 * well.V0 / testing::hydrogen_mass(), well.k / testing::hydrogen_mass(),
                       well.k / testing::hydrogen_mass()},
                      {testing::hydrogen_amu});
    };
    const testing::Job job = testing::run_job("qts rate search", engine);
    const auto& o = job.outcome;
    ASSERT_EQ(o.status, 0) << o.report;
    ASSERT_TRUE(contains(o.report, "GEOMETRY OPTIMIZED AFTER")) << o.report;
    EXPECT_TRUE(contains(
        o.report, "\nCalculating the Rate. WARNING: the rate information below was obtained\n"
                  " from updated Hessians. It is less accurate than a full rate "
                  "calculation\n"))
        << o.report;
    EXPECT_EQ(lines_starting(o.report, "Arrhenius (log10)").size(), 1u);
    EXPECT_TRUE(fs::exists(job.folder / "qts_hessian_upd.txt"));
    // It started on the converged path with its exact Hessians.
    EXPECT_LT(relative(value(o.report, "ln(Rate)"), expected_rate(path).ln_k), 1e-6) << o.report;
}

} // namespace
} // namespace zarku

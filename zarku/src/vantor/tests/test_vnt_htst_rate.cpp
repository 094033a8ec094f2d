// Harmonic transition-state rates against closed forms evaluated here from the same energies and
// eigenvalues (products of frequencies and of 2 sinh(beta omega / 2)), the tunnelling columns,
// the temperature grid, the rate input's lines, the Hessian-file road with other masses, two
// reactant fragments, and isotope effects against the rates of another run.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "zarku/src/vantor/tests/model_engine.h"
#include "zarku/src/vantor/vnt_allocate.h"
#include "zarku/src/vantor/vnt_constants.h"
#include "zarku/src/vantor/vnt_global.h"
#include "zarku/src/vantor/vnt_htst_rate.h"
#include "zarku/src/vantor/vnt_qts_files.h"
#include "zarku/src/vantor/vnt_qts_tunnel.h"

namespace zarku {
namespace {

namespace fs = std::filesystem;
using testing::contains;
using vnt_global::glob;
using Vec = std::vector<double>;
using Rows = std::vector<Vec>;

constexpr double pi = 3.141592653589793;

// Seventeen significant digits bring any finite double back unchanged when the text is read, so
// the closed forms and the code under test start from identical inputs. The longest such text has
// 24 characters, well inside the buffer.
std::string g17(double x) {
    char b[40];
    std::snprintf(b, sizeof b, "%.17g", x);
    return b;
}

// A blank goes in front of every number, so the result can follow other text on a line directly;
// an empty vector gives an empty string.
std::string join(const Vec& v) {
    std::string s;
    for (double x : v)
        s += " " + g17(x);
    return s;
}

void put(const std::string& name, const std::string& text) {
    // The stream is a temporary: it is flushed and closed at the end of this statement, so a run
    // started next reads the whole text.
    std::ofstream(name, std::ios::trunc) << text;
}

// A file that cannot be opened gives an empty string, not an error.
std::string slurp(const std::string& name) {
    std::ifstream in(name);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Numeric rows of a file up to its first empty line (the full-Wigner block after it when
// `second_block`).
Rows rows(const std::string& name, bool second_block = false) {
    std::ifstream in(name);
    Rows r;
    std::string line;
    // The first empty line sets the flag and nothing clears it, so everything after that line
    // belongs to the second block.
    bool block = false;
    while (std::getline(in, line)) {
        if (line.empty()) {
            block = true;
            continue;
        }
        // Headings and the "#Error" line of "kie" carry a '#', so they never count as rows.
        if (line.find('#') != std::string::npos || block != second_block)
            continue;
        std::istringstream f(line);
        Vec v;
        for (double x; f >> x;)
            v.push_back(x);
        r.push_back(v);
    }
    return r;
}

// A reactant file in the thermal analysis' layout; `incoming` < 0 writes no reduced mass.
void reactant_file(const std::string& name, const Vec& x, double energy, const Vec& eig,
                   const Vec& masses_amu, double incoming = -1.0) {
    // The second line holds the atom count, from three coordinates per atom, and the eigenvalue
    // count, which may be smaller than the number of coordinates, as for the one-eigenvalue files
    // below.
    std::string t = "reactant data\n" + std::to_string(x.size() / 3) + " " +
                    std::to_string(eig.size()) + "\n" + g17(energy);
    if (incoming >= 0.0)
        t += " " + g17(incoming);
    t += "\nCoordinates\n" + join(x) + "\nHessian Eigenvalues\n" + join(eig) +
         "\nMasses in amu (M(12C)=12)\n" + join(masses_amu) + "\n";
    put(name, t);
}

// One species: energy, eigenvalues, geometry.
struct Species {
    double energy;
    Vec eig;
    Vec x;
};

// Reactant and saddle of two atoms (six variables): the reactant with one zero mode, the
// saddle with its reaction mode first and one zero mode after it.
const Species model_rs{-1.0, {0.0, 2.0e-6, 3.0e-6, 5.0e-6, 8.0e-6, 1.2e-5}, {0, 0, 0, 0, 0, 2.0}};
// The barrier is 0.01 hartree and the reaction frequency sqrt(1.6e-5) = 4e-3, which puts the
// crossover near 201 K with k_B about 3.167e-6 hartree per kelvin. The grids below are chosen to
// lie around that temperature.
const Species model_ts{-0.99, {-1.6e-5, 0.0, 2.5e-6, 4.0e-6, 7.0e-6, 1.0e-5}, {0, 0, 0, 0, 0, 2.4}};

// The reference calculation: it takes the same energies and eigenvalues as the files and forms the
// rates independently of the code under test. The eigenvalues must be ordered as in the files,
// with the zero modes first in the reactant and directly after the reaction mode in the saddle,
// because modes are skipped by position and not by size.
struct Model {
    Species rs = model_rs, ts = model_ts;
    int nz_rs = 1, nz_ts = 1;
    // Rotational factor of saddle over reactant; it stays 1 except in the two-fragment test.
    double rho = 1.0;
    double reduced_mass = -1.0; // bimolecular when >= 0 (amu)

    // Crossover temperature, as the rate code forms it.
    double crossover() const {
        // T_c = omega / (2 pi k_B), the temperature at which x() below equals pi and x / sin x
        // diverges.
        return 0.5 * std::sqrt(std::abs(ts.eig[0])) / pi / vnt_constants::constant("KBOLTZ_AU");
    }
    // Rates in atomic units: k_cl = rho/(2 pi) prod w_RS / prod w_TS e^(-beta dE) and
    // k_q = rho/(2 pi beta) prod 2 sinh(beta w_RS / 2) / prod 2 sinh(beta w_TS / 2) e^(-beta dE),
    // per unit density of the relative motion when bimolecular.
    void rates(double T, double& k_cl, double& k_q) const {
        const double beta = 1.0 / (vnt_constants::constant("KBOLTZ_AU") * T);
        double w_ratio = 1.0, s_ratio = 1.0;
        // The loop runs over the saddle's modes and guards the reactant's index, so the reactant
        // may have fewer eigenvalues (7 against 12 in the two-fragment test) but must not have
        // more, or its last modes would be dropped.
        for (std::size_t j = 0; j < ts.eig.size(); ++j) {
            if (static_cast<int>(j) >= nz_rs && j < rs.eig.size()) {
                const double w = std::sqrt(rs.eig[j]);
                w_ratio *= w;
                s_ratio *= 2.0 * std::sinh(0.5 * beta * w);
            }
            // Strictly greater, because index 0 is the reaction mode: with one zero mode, indices
            // 0 and 1 are skipped and 2 to 5 enter the product.
            if (static_cast<int>(j) > nz_ts) {
                const double w = std::sqrt(ts.eig[j]);
                w_ratio /= w;
                s_ratio /= 2.0 * std::sinh(0.5 * beta * w);
            }
        }
        const double boltzmann = std::exp(-beta * (ts.energy - rs.energy));
        k_cl = rho / (2.0 * pi) * w_ratio * boltzmann;
        k_q = rho / (2.0 * pi * beta) * s_ratio * boltzmann;
        if (reduced_mass >= 0.0) {
            // Translational partition function per cm^3 of the relative motion.
            const double h = 6.6260689584180565e-34, kB = 1.3806504e-23;
            const double m = reduced_mass * 1.660538782e-27;
            // (2 pi m k_B T / h^2)^(3/2) is a number per cubic metre; 1e-6 turns it into one per
            // cubic centimetre, which gives the rates their cm^3.
            const double qtr = 1e-6 * std::pow(2.0 * pi * m * kB * T / (h * h), 1.5);
            k_cl /= qtr;
            k_q /= qtr;
        }
    }
    double beta(double T) const { return 1.0 / (vnt_constants::constant("KBOLTZ_AU") * T); }
    // Half of beta times the reaction frequency, the argument of the Wigner series and of x / sin
    // x. It grows as T falls and reaches pi at the crossover.
    double x(double T) const { return 0.5 * beta(T) * std::sqrt(std::abs(ts.eig[0])); }
};

// Rates per atomic unit of time become rates per second before the logarithm, matching the columns
// of "arrhenius".
double log10_per_second(double k_au) {
    return std::log10(k_au * vnt_constants::constant("SECOND_AU"));
}

// Runs the rate code in a scratch directory on files written by the test and compares its output
// files with Model. The atoms in glob must be set before species files are written, since
// species() takes the masses from there.
class Htst : public ::testing::Test {
protected:
    void SetUp() override {
        here_ = fs::current_path();
        fs::current_path(testing::scratch_dir("htst_rate"));
        // The tests share one directory, and a file left by an earlier one would change the road
        // taken: "rate_H" switches on isotope effects, and a Hessian file stands in for a rejected
        // species file.
        for (const char* f :
             {"class.in", "rate_H", "kie", "arrhenius", "qts_reactant.txt", "qts_ts.txt",
              "qts_hessian_rs.txt", "qts_hessian_ts.txt", "qts_hessian_rs2.txt",
              "qts_hessian_rs_mass.txt", "qts_hessian_ts_mass.txt"})
            fs::remove(f);
        testing::reset_optimiser();
        vnt_constants::vnt_constants_init();
        vnt_global::pi = std::acos(-1.0);
        vnt_global::printl = 0;
        glob.iopt = 13;
        // Hydrogen and deuterium by default. Unequal masses make a mix-up of the two atoms visible
        // in the re-weighting test.
        atoms({1.00782503207, 2.01410177785});
    }
    void TearDown() override {
        testing::reset_optimiser();
        fs::current_path(here_);
    }
    // The system's atoms (amu), all free.
    static void atoms(const Vec& masses, std::int32_t nzero = 0) {
        glob.nat = static_cast<std::int32_t>(masses.size());
        glob.nzero = nzero;
        glob.atom_input = true;
        // Freed before being sized again, because a test may call this a second time after SetUp,
        // as the four-atom test does. The count in glob.nat has to be set first, since the
        // allocation uses it.
        vnt_allocate::deallocate_r1(glob.mass);
        vnt_allocate::allocate_r1(glob.mass, glob.nat);
        std::copy(masses.begin(), masses.end(), glob.mass.flat().begin());
        vnt_allocate::deallocate_i1(glob.spec);
        vnt_allocate::allocate_i1(glob.spec, glob.nat);
    }
    // Returns a copy, so a test can keep it, overwrite glob.mass and put the old masses back
    // afterwards.
    static Vec masses() { return {glob.mass.flat().begin(), glob.mass.flat().end()}; }
    void species(const Model& m) {
        // The reduced mass goes into the reactant file alone; a negative one is left out by
        // reactant_file.
        reactant_file("qts_reactant.txt", m.rs.x, m.rs.energy, m.rs.eig, masses(), m.reduced_mass);
        reactant_file("qts_ts.txt", m.ts.x, m.ts.energy, m.ts.eig, masses());
    }
    static testing::Outcome rate(int level = 0) {
        vnt_global::printl = level;
        // A run that ends in an error comes back as a nonzero status with its report, so tests can
        // check the message. The print level is raised for this run and then set back to 0.
        auto o = testing::run_guarded("htst", [] { vnt_htst_rate(); });
        vnt_global::printl = 0;
        return o;
    }
    // Checks every column of "arrhenius", "arrhenius_polywigner" and "free_energy_barrier"
    // at the temperatures of the rows.
    static void expect_closed_forms(const Model& m) {
        // With an empty grid the three files have no rows and this passes without comparing
        // anything, so callers check the number of rows themselves.
        const Rows a = rows("arrhenius"), p = rows("arrhenius_polywigner"),
                   f = rows("free_energy_barrier");
        ASSERT_EQ(a.size(), p.size());
        ASSERT_EQ(a.size(), f.size());
        const double lambda = std::abs(m.ts.eig[0]);
        for (std::size_t i = 0; i < a.size(); ++i) {
            // The temperature is taken from the printed 1000/T, so the check holds for whatever
            // grid was run; the grid itself is tested separately.
            const double T = 1000.0 / a[i][0], beta = m.beta(T), x = m.x(T);
            SCOPED_TRACE(T);
            double k_cl = 0.0, k_q = 0.0;
            m.rates(T, k_cl, k_q);
            const double l_q = log10_per_second(k_q);
            EXPECT_NEAR(a[i][1], log10_per_second(k_cl), 1e-10);
            EXPECT_NEAR(a[i][2], l_q, 1e-10);
            EXPECT_NEAR(a[i][3], l_q + std::log10(1.0 + beta * beta * lambda / 24.0), 1e-10);
            double kappa = 0.0;
            // Barrier with zero-point energy: the energy difference plus half the sum of the
            // saddle's real frequencies minus half the reactant's sum. For the model this is 0.01
            // + 0.00469 - 0.00584 = about 0.00886. It must be positive, since the next step
            // divides by it under a root.
            const double va = m.ts.energy - m.rs.energy + [&] {
                double z = 0.0;
                for (std::size_t j = m.nz_ts + 1; j < m.ts.eig.size(); ++j)
                    z += 0.5 * std::sqrt(m.ts.eig[j]);
                for (std::size_t j = m.nz_rs; j < m.rs.eig.size(); ++j)
                    z -= 0.5 * std::sqrt(m.rs.eig[j]);
                return z;
            }();
            // These are the parameters of the barrier B y / (1 + y)^2 with y = exp(a s): B = 4 va
            // gives a top of height va, and a = sqrt(2 lambda / va) gives a curvature of -lambda
            // there.
            kappa_eckart(beta, 4.0 * va, std::sqrt(2.0 * lambda / va), kappa);
            EXPECT_NEAR(a[i][4], l_q + std::log10(kappa), 1e-10);
            // The series of x / sin x to x^2, x^4, x^6 and x^8; the first is the simple Wigner
            // factor.
            EXPECT_NEAR(p[i][0], a[i][0], 1e-12);
            // Compared exactly, because both files should print the same number for the simple
            // Wigner rate.
            EXPECT_EQ(p[i][1], a[i][3]);
            double series = 1.0, xn = 1.0;
            const double c[4] = {1.0 / 6.0, 7.0 / 360.0, 31.0 / 15120.0, 127.0 / 604800.0};
            for (int k = 0; k < 4; ++k) {
                // Each pass adds one more term, so column 1 + k is checked against the partial sum
                // up to x^(2k + 2).
                xn *= x * x;
                series += c[k] * xn;
                EXPECT_NEAR(p[i][1 + k], l_q + std::log10(series), 1e-10) << k;
            }
            // Free energy of activation: k_q = 1/(2 pi beta) e^(-beta dF).
            EXPECT_NEAR(f[i][0], T, 1e-9);
            // The formula solved for dF. It uses the quantised rate without tunnelling, which for
            // a bimolecular model has already been divided by the translational factor.
            EXPECT_NEAR(f[i][1], -std::log(2.0 * pi * beta * k_q) / beta, 1e-11);
        }
    }
    static void rate_input(const std::string& line3, const std::string& line4 = "",
                           const std::string& line2 = "1 1 ! zero modes") {
        put("class.in", "rates\n" + line2 + "\n" + line3 + "\n" + line4);
    }

    fs::path here_;
};

TEST_F(Htst, RatesEqualTheClosedFormsOverAGridEvenIn1OverT) {
    const Model m;
    species(m);
    const double tc = m.crossover();
    // The grid must have points on both sides of the crossover, or one of the two behaviours
    // checked below would go untested.
    ASSERT_GT(tc, 100.0);
    ASSERT_LT(tc, 400.0);
    rate_input("400 100 7");
    const auto o = rate(2);
    ASSERT_EQ(o.status, 0) << o.report;
    const Rows a = rows("arrhenius");
    ASSERT_EQ(a.size(), 7u);
    // 400 K and 100 K are 2.5 and 10 in 1000/T; seven points leave six intervals of 7.5 / 6 =
    // 1.25. The temperatures themselves are therefore unevenly spaced: 400, 266.7, 200 and so on.
    EXPECT_NEAR(a.front()[0], 2.5, 1e-12);
    EXPECT_NEAR(a.back()[0], 10.0, 1e-10);
    for (std::size_t i = 1; i < a.size(); ++i)
        EXPECT_NEAR(a[i][0] - a[i - 1][0], 1.25, 1e-10);
    expect_closed_forms(m);
    // Above the crossover temperature only: the full factor x / sin x.
    const Rows w = rows("arrhenius", true);
    // Counted from the printed grid. With the crossover near 201 K, 400 K and 266.7 K are above it
    // and 200 K is just below, so two rows are expected.
    std::size_t above = 0;
    for (const Vec& r : a)
        above += 1000.0 / r[0] > tc;
    ASSERT_EQ(w.size(), above);
    ASSERT_GT(above, 0u);
    for (std::size_t i = 0; i < w.size(); ++i) {
        const double T = 1000.0 / w[i][0], x = m.x(T);
        double k_cl = 0.0, k_q = 0.0;
        m.rates(T, k_cl, k_q);
        EXPECT_NEAR(w[i][1], log10_per_second(k_q * x / std::sin(x)), 1e-10);
    }
    // The report shows the data lines and the full-Wigner block.
    EXPECT_TRUE(contains(o.report, "#       1000/T           full wigner")) << o.report;
    EXPECT_TRUE(contains(o.report, "       1000/T           rate classical")) << o.report;
    EXPECT_FALSE(fs::exists("kie"));
}

TEST_F(Htst, QuantisedRateTendsToTheClassicalOneAtHighTemperature) {
    const Model m;
    species(m);
    // For small beta omega, 2 sinh(beta omega / 2) tends to beta omega. The reactant has one
    // vibration more than the saddle, so one beta is left over and cancels the 1 / beta in front.
    // At 1e5 K the logarithms still differ by about 1e-6.
    rate_input("1e6 1e5 2");
    ASSERT_EQ(rate().status, 0);
    for (const Vec& r : rows("arrhenius"))
        EXPECT_NEAR(r[1], r[2], 1e-4);
}

TEST_F(Htst, GridCases) {
    const Model m;
    species(m);
    const double tc = m.crossover();
    struct Case {
        const char* name;
        std::string line3;
        std::vector<double> temperatures;
        // Rows expected in the second block of "arrhenius", one for every temperature strictly
        // above the crossover.
        std::size_t full_wigner;
        // Whether the block's heading is printed, which is not the same as having rows: "300 100
        // 0" starts above the crossover and expects the heading with no row under it.
        bool heading;
    };
    // The rising grid shows the spacing: 100 K and 300 K are 10 and 3.333 in 1000/T, the middle is
    // 6.667, hence 150 K and not 200 K. The last two cases differ by one unit in the last place of
    // T_start, which tests that the comparison with the crossover is strict; g17 carries both
    // values exactly.
    const std::vector<Case> cases = {
        {"one step at T_start", "300 100 1", {300.0}, 1, true},
        {"no steps", "300 100 0", {}, 0, true},
        {"negative steps", "50 20 -3", {}, 0, false},
        {"T_start = T_end", "250 250 3", {250.0, 250.0, 250.0}, 3, true},
        {"rising grid", "100 300 3", {100.0, 150.0, 300.0}, 1, true},
        {"T_c itself is not above T_c", g17(tc) + " " + g17(tc / 2) + " 2", {tc, tc / 2}, 0, false},
        {"just above T_c",
         g17(std::nextafter(tc, 1e9)) + " " + g17(tc / 2) + " 2",
         {tc, tc / 2},
         1,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rate_input(c.line3);
        ASSERT_EQ(rate().status, 0);
        const Rows a = rows("arrhenius");
        ASSERT_EQ(a.size(), c.temperatures.size());
        for (std::size_t i = 0; i < a.size(); ++i)
            EXPECT_NEAR(1000.0 / a[i][0], c.temperatures[i], 1e-8 * c.temperatures[i]);
        EXPECT_EQ(rows("arrhenius_polywigner").size(), a.size());
        EXPECT_EQ(rows("free_energy_barrier").size(), a.size());
        EXPECT_EQ(rows("arrhenius", true).size(), c.full_wigner);
        EXPECT_EQ(contains(slurp("arrhenius"), "full wigner"), c.heading);
        expect_closed_forms(m);
    }
}

TEST_F(Htst, FourthLineSelectsABimolecularReactionOnlyWithACapitalT) {
    Model m;
    // The file holds a reduced mass in every case, so the fourth line alone decides whether it is
    // used.
    m.reduced_mass = 1.5;
    species(m);
    struct Case {
        const char* name;
        std::string line4;
        bool bimolecular;
    };
    const std::vector<Case> cases = {
        {"capital T", "T", true},      {"capital T with text", "True bimolecular", true},
        {"small t", "t", false},       {"blank first", " T", false},
        {"no fourth line", "", false}, {"other text", "F", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rate_input("300 200 3", c.line4);
        const auto o = rate(3);
        ASSERT_EQ(o.status, 0) << o.report;
        EXPECT_EQ(contains(o.report, "log_10 of rates in cm^3 sec^-1"), c.bimolecular);
        EXPECT_EQ(contains(o.report, "log_10 of rates in second^-1"), !c.bimolecular);
        EXPECT_EQ(contains(o.report, " Read a reduced mass of "), c.bimolecular);
        // Without the capital T the closed form must leave out the translational factor even
        // though the file offers a reduced mass.
        Model expected = m;
        if (!c.bimolecular)
            expected.reduced_mass = -1.0;
        expect_closed_forms(expected);
    }
}

TEST_F(Htst, RateInputErrorsNameTheFileAndTheLine) {
    const Model m;
    species(m);
    {
        // This comes before any class.in is written, SetUp having removed the old one.
        const auto o = rate(0);
        EXPECT_NE(o.status, 0);
        EXPECT_TRUE(contains(o.report, "Read Error: file class.in not found"));
        EXPECT_TRUE(
            contains(o.report, " Line 4: T ! if a bimolecular reaction should be considered"));
        EXPECT_TRUE(contains(o.report, "File class.in missing"));
    }
    struct Case {
        const char* name;
        std::string text;
        std::string message;
    };
    // The texts are written directly because rate_input cannot leave out lines. The last two are
    // well-formed and fail against the six eigenvalues of the files: six zero modes plus the
    // reaction mode would need seven in the saddle, and seven exceed the reactant's six.
    const std::vector<Case> cases = {
        {"empty file", "", "class.in line 1"},
        {"one line", "title\n", "class.in line 2"},
        {"one zero-mode count", "title\n3\n300 200 2\n", "class.in line 2"},
        {"a real count", "title\n3.5 6\n300 200 2\n", "class.in line 2"},
        {"a negative count", "title\n-1 6\n300 200 2\n", "class.in line 2"},
        {"no grid", "title\n1 1\n", "class.in line 3"},
        {"two grid values", "title\n1 1\n300 200\n", "class.in line 3"},
        {"a real step count", "title\n1 1\n300 200 2.0\n", "class.in line 3"},
        {"zero kelvin", "title\n1 1\n0 200 2\n", "class.in line 3"},
        {"not a number", "title\n1 1\nnan 200 2\n", "class.in line 3"},
        {"too many zero modes of the TS", "title\n1 6\n300 200 2\n", "zero modes of the TS"},
        {"too many zero modes of the reactant", "title\n7 1\n300 200 2\n",
         "zero modes of the reactant"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        put("class.in", c.text);
        const auto o = rate(0);
        EXPECT_NE(o.status, 0);
        EXPECT_TRUE(contains(o.report, c.message)) << o.report;
    }
}

TEST_F(Htst, MissingSpeciesFilesEndTheRun) {
    const Model m;
    // The input is valid throughout. Each step supplies or changes one species file, so the run
    // gets past the previous error and reaches the next.
    rate_input("300 200 2");
    {
        const auto o = rate();
        EXPECT_NE(o.status, 0);
        EXPECT_TRUE(contains(o.report, "Error reading reactant"));
    }
    reactant_file("qts_reactant.txt", m.rs.x, m.rs.energy, m.rs.eig, masses());
    {
        const auto o = rate();
        EXPECT_NE(o.status, 0);
        EXPECT_TRUE(contains(o.report, "Error: need at least first two lines of qts_ts.txt"));
    }
    // A saddle file the reader rejects (other masses) and no Hessian file to fall back on.
    reactant_file("qts_ts.txt", m.ts.x, m.ts.energy, m.ts.eig, {5.0, 5.0});
    {
        const auto o = rate();
        EXPECT_NE(o.status, 0);
        EXPECT_TRUE(contains(o.report, "Error reading TS from Hessian file.")) << o.report;
    }
    // A reactant file of more atoms than the system is refused before it sizes anything.
    reactant_file("qts_reactant.txt", {0, 0, 0, 0, 0, 1, 0, 0, 2}, -1.0, {1e-6}, {1, 1, 1});
    {
        const auto o = rate();
        EXPECT_NE(o.status, 0);
        EXPECT_TRUE(contains(o.report, "qts_reactant.txt: 3 atoms, the system has 2"));
    }
}

TEST_F(Htst, HessianFilesOfOtherMassesAreReweighted) {
    // Diagonal force constants: the eigenvalues are k / m for every component.
    const Vec k = {3e-3, 4e-3, 5e-3, 6e-3, 7e-3, 8e-3};
    const Vec k_ts = {-9e-3, 4e-3, 5e-3, 6e-3, 7e-3, 8e-3};
    const double amu = vnt_constants::constant("AMU");
    const Vec file_amu = {1.00782503207, 1.00782503207}; // the file's: two hydrogens
    // Components 0 to 2 belong to the first atom and 3 to 5 to the second, hence i / 3. On the
    // diagonal the mass weighting 1 / sqrt(m_i m_j) is simply 1 / m.
    const auto hessian = [&](const Vec& kk, const Vec& m) {
        Vec h(36, 0.0);
        for (int i = 0; i < 6; ++i)
            h[i + 6 * i] = kk[i] / (m[i / 3] * amu);
        return h;
    };
    for (const auto& [label, kk] : {std::pair{"rs", k}, std::pair{"ts", k_ts}}) {
        const Vec x = {0, 0, 0, 0, 0, 1.5};
        double e = label == std::string("rs") ? -1.0 : -0.98, etunnel = -1.0;
        const Vec dtau = {-1.0, -1.0};
        // The file's masses stand in glob.mass while it is written.
        const Vec kept = masses();
        std::copy(file_amu.begin(), file_amu.end(), glob.mass.flat().begin());
        write_qts_hessian(2, 1, 6, -1.0, {&e, 1}, x, hessian(kk, file_amu), etunnel, dtau, label);
        // The system's own masses must be back before the run: the mismatch with the file is what
        // triggers the re-weighting. The second atom goes from hydrogen to deuterium, so its three
        // eigenvalues shrink by 1.0078 / 2.0141 = 0.5004, while the first atom's stay as they are.
        std::copy(kept.begin(), kept.end(), glob.mass.flat().begin());
    }
    // Reactant and saddle files that the reader rejects (another atom count's masses).
    reactant_file("qts_reactant.txt", {0, 0, 0, 0, 0, 1.5}, -1.0, k, {9.0, 9.0});
    reactant_file("qts_ts.txt", {0, 0, 0, 0, 0, 1.5}, -0.98, k_ts, {9.0, 9.0});
    // No zero modes here, since none of the force constants vanishes.
    rate_input("300 200 2", "", "0 0");
    const auto o = rate(6);
    ASSERT_EQ(o.status, 0) << o.report;
    EXPECT_TRUE(contains(o.report, "Attempting to read from file qts_hessian_rs.txt"));
    EXPECT_TRUE(contains(o.report, "Attempting to read from file qts_hessian_ts.txt"));
    EXPECT_TRUE(contains(o.report, " differs from Hessian file. File:")) << o.report;
    // The current masses (H, D) in the closed form; the copies hold the re-weighted Hessians.
    Model m;
    m.nz_rs = 0;
    m.nz_ts = 0;
    const Vec current = masses();
    m.rs = {-1.0, {}, {}};
    m.ts = {-0.98, {}, {}};
    for (int i = 0; i < 6; ++i) {
        m.rs.eig.push_back(k[i] / (current[i / 3] * amu));
        m.ts.eig.push_back(k_ts[i] / (current[i / 3] * amu));
    }
    // The heavier second atom changes the order: 6e-3 over deuterium's mass lies below 5e-3 over
    // hydrogen's. Sorting also keeps the saddle's negative eigenvalue at index 0, where Model
    // expects the reaction mode.
    std::sort(m.rs.eig.begin(), m.rs.eig.end());
    std::sort(m.ts.eig.begin(), m.ts.eig.end());
    expect_closed_forms(m);
    EXPECT_TRUE(fs::exists("qts_hessian_rs_mass.txt"));
    EXPECT_TRUE(fs::exists("qts_hessian_ts_mass.txt"));
}

TEST_F(Htst, TwoFragmentsGiveTheReducedMassAndTheirRotations) {
    // H2 + D2: the second fragment of two atoms loses five eigenvalues; each fragment turns
    // with the masses of its own file.
    atoms({1.00782503207, 1.00782503207, 2.01410177785, 2.01410177785}, 5);
    const double amu = vnt_constants::constant("AMU");
    // Writes the Hessian file of one diatomic. The two fragment masses overwrite the first two of
    // the four in glob.mass while it is written, and the full set is put back afterwards so that
    // the saddle file gets all four.
    const auto fragment = [&](const char* label, const Vec& m_amu, double d, double energy,
                              const Vec& k) {
        const Vec x = {0, 0, 0, 0, 0, d};
        Vec h(36, 0.0);
        for (int i = 0; i < 6; ++i)
            h[i + 6 * i] = k[i] / (m_amu[i / 3] * amu);
        double e = energy, etunnel = -1.0;
        const Vec dtau = {-1.0, -1.0};
        const Vec kept = masses();
        std::copy(m_amu.begin(), m_amu.end(), glob.mass.flat().begin());
        write_qts_hessian(2, 1, 6, -1.0, {&e, 1}, x, h, etunnel, dtau, label);
        std::copy(kept.begin(), kept.end(), glob.mass.flat().begin());
    };
    const Vec mh = {1.00782503207, 1.00782503207}, md = {2.01410177785, 2.01410177785};
    // One nonzero constant leaves each fragment five zero modes and a single vibration, as a
    // linear molecule has.
    const Vec k1 = {0, 0, 0, 0, 0, 0.3}, k2 = {0, 0, 0, 0, 0, 0.35};
    fragment("rs", mh, 1.4, -1.1, k1);
    fragment("rs2", md, 1.5, -1.2, k2);
    // A reactant file without a reduced mass; the saddle of all four atoms.
    reactant_file("qts_reactant.txt", {0, 0, 0, 0, 0, 1.4}, -2.3, {1e-6}, mh);
    Vec ts_x = {0, 0, 0, 0, 0, 1.4, 3, 0, 0, 3, 0, 1.5};
    Vec ts_eig = {-2e-5, 0, 0, 0, 0, 0, 1e-6, 2e-6, 3e-6, 4e-6, 5e-6, 1.1e-4};
    reactant_file("qts_ts.txt", ts_x, -2.28, ts_eig, masses());
    rate_input("300 200 2", "T", "5 5");
    const auto o = rate(3);
    ASSERT_EQ(o.status, 0) << o.report;
    EXPECT_TRUE(contains(o.log, "Bimolecular case"));
    EXPECT_TRUE(contains(o.report, "                   Reactant1 Reactant2        TS"));
    // Reduced mass of H2 + D2.
    const double mu =
        2 * 1.00782503207 * 2 * 2.01410177785 / (2 * 1.00782503207 + 2 * 2.01410177785);
    EXPECT_TRUE(contains(o.report, kestro::ffmt::format("(f20.10)", {mu}))) << o.report;
    Model m;
    m.nz_rs = 5;
    m.nz_ts = 5;
    // The reactant's energy is the sum of the fragments', -1.1 and -1.2.
    m.rs = {-2.3, {}, {}};
    for (int i = 0; i < 6; ++i)
        m.rs.eig.push_back(k1[i] / (mh[i / 3] * amu));
    std::sort(m.rs.eig.begin(), m.rs.eig.end());
    // Appended after the sort: the first fragment's five zeros must stay in front, where nz_rs
    // skips them, while the order of the two vibrations does not affect the products.
    m.rs.eig.push_back(k2[5] / (md[1] * amu));
    m.ts = {-2.28, ts_eig, ts_x};
    m.reduced_mass = mu;
    // Rotations: the saddle's moments of inertia (four atoms, selector 5 gives 1) against the
    // two fragments' mu d^2.
    const double i1 = 0.5 * mh[0] * 1.4 * 1.4, i2 = 0.5 * md[0] * 1.5 * 1.5;
    // A molecule of two equal atoms has the reduced mass m / 2, so its moment is m d^2 / 2: 0.9877
    // and 2.2659 here, which gives a factor of about 0.4468.
    m.rho = 1.0 / (i1 * i2);
    expect_closed_forms(m);
}

TEST_F(Htst, IsotopeEffectsAgainstTheRatesOfADeuteratedRun) {
    const Model h;
    // The same force constants with heavier atoms: every eigenvalue scaled by m_H / m_D.
    Model d = h;
    const double s = 1.00782503207 / 2.01410177785;
    for (double& l : d.rs.eig)
        l *= s;
    // The reaction mode is scaled as well, so the crossover temperature and the tunnelling factors
    // differ between the two runs.
    for (double& l : d.ts.eig)
        l *= s;
    species(h);
    rate_input("350 150 5");
    ASSERT_EQ(rate().status, 0);
    // The first run's output becomes the reference for the second. Both use the same class.in,
    // because the rates are compared temperature by temperature.
    fs::copy_file("arrhenius", "rate_H", fs::copy_options::overwrite_existing);
    const Rows rh = rows("arrhenius");
    species(d);
    const auto o = rate(4);
    ASSERT_EQ(o.status, 0) << o.report;
    EXPECT_TRUE(contains(o.report, "File rate_H found, calculating KIE and writing to file kie."));
    const Rows rd = rows("arrhenius"), kie = rows("kie");
    ASSERT_EQ(kie.size(), 5u);
    for (std::size_t i = 0; i < kie.size(); ++i) {
        EXPECT_NEAR(kie[i][0], 1000.0 / rd[i][0], 1e-8);
        // The rates are stored as logarithms, so the ratio of light to heavy is ten to the power
        // of their difference, for the classical, quantised, Wigner and Eckart columns alike.
        for (int c = 1; c <= 4; ++c)
            EXPECT_NEAR(kie[i][c], std::pow(10.0, rh[i][c] - rd[i][c]), 1e-9 * kie[i][c]);
        double kh_cl, kh_q, kd_cl, kd_q;
        // The first column of "kie" is the temperature itself, not 1000/T, so it can be passed on
        // directly.
        h.rates(kie[i][0], kh_cl, kh_q);
        d.rates(kie[i][0], kd_cl, kd_q);
        EXPECT_NEAR(kie[i][1], kh_cl / kd_cl, 1e-8 * kie[i][1]);
        EXPECT_NEAR(kie[i][2], kh_q / kd_q, 1e-8 * kie[i][2]);
    }
    // Frequencies scaled by sqrt(m_H / m_D): one more vibration in the reactant than in the
    // saddle gives a classical effect of sqrt(m_D / m_H) at every temperature.
    for (const Vec& r : kie)
        EXPECT_NEAR(r[1], std::sqrt(2.01410177785 / 1.00782503207), 1e-9);
}

TEST_F(Htst, ReferenceRateFileCases) {
    const Model m;
    species(m);
    rate_input("350 150 5");
    ASSERT_EQ(rate().status, 0);
    const std::string h = slurp("arrhenius");
    rate_input("350 150 3");
    ASSERT_EQ(rate().status, 0);
    const std::string coarse = slurp("arrhenius");
    // Everything up to and including the third newline: the heading and two data rows, which
    // leaves three of the five temperatures without a reference.
    const std::string first_lines =
        h.substr(0, h.find('\n', h.find('\n', h.find('\n') + 1) + 1) + 1);
    struct Case {
        const char* name;
        std::string rate_h;
        std::string grid;
        // 1 when the run must succeed. A reference that is unreadable or ends too soon still lets
        // the rates finish; a damaged data line ends the run.
        int status_zero;
        std::size_t kie_lines; // -1: no kie file
        std::string in_kie, in_report;
    };
    // For the other grid, 350 K agrees in both files, but the second temperature is 262.5 K with
    // five points and 210 K with three. The mismatch is noticed there, after two lines of "kie".
    const std::vector<Case> cases = {
        {"comments only", "# one\n# two\n", "350 150 5", 1, std::size_t(-1), "",
         "File rate_H found, but not readable, no KIE calculated."},
        {"the full file", h, "350 150 5", 1, 5, "", ""},
        {"another grid", coarse, "350 150 5", 1, 2, "#Error: temperatures don't match. Here: ", ""},
        {"ends before the grid", first_lines, "350 150 5", 1, 2, "",
         "File rate_H found, but not readable, no KIE calculated."},
        {"a damaged data line", "#\n1 2 3 4\n", "350 150 5", 0, 0, "",
         "rate_H line 2: expected five numbers"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removed before each case, or the file of the previous one would satisfy the checks or
        // break the test for its absence.
        fs::remove("kie");
        put("rate_H", c.rate_h);
        rate_input(c.grid);
        const auto o = rate(1);
        EXPECT_EQ(o.status == 0, c.status_zero == 1) << o.report;
        EXPECT_TRUE(contains(o.report, c.in_report)) << o.report;
        if (c.kie_lines == std::size_t(-1)) {
            EXPECT_FALSE(fs::exists("kie"));
            continue;
        }
        // The count of 0 for the damaged line holds whether "kie" is absent or has no data rows.
        EXPECT_EQ(rows("kie").size(), c.kie_lines);
        const std::string k = slurp("kie");
        EXPECT_TRUE(contains(k, c.in_kie)) << k;
        if (!c.in_kie.empty()) {
            // The isotope-effect line of that temperature (262.5 K) comes before the error line,
            // which ends the file.
            EXPECT_LT(k.find("262.500000000000"), k.find("#Error")) << k;
            EXPECT_EQ(k.find('\n', k.find("#Error")), k.size() - 1) << k;
        }
    }
}

TEST(HtstReaders, RateInputFields) {
    // Covers the free-format details: leading blanks, a comma as separator, the Fortran exponent
    // 1.5d2 for 150, text after the values, and a fourth line judged by its first character. Both
    // temperatures are exact in binary, so they can be compared with ==.
    kestro::ffmt::Text_line_source src(
        {"title", "  6 7 ! zero modes", "300.5,1.5d2 12 ! grid", "Tx"}, "class.in");
    const Htst_input in = read_htst_input(src);
    EXPECT_EQ(in.nzero_rs, 6);
    EXPECT_EQ(in.nzero_ts, 7);
    EXPECT_EQ(in.t_start, 300.5);
    EXPECT_EQ(in.t_end, 150.0);
    EXPECT_EQ(in.nsteps, 12);
    EXPECT_TRUE(in.bimolecular);
}

} // namespace
} // namespace zarku

// Rates of ammonia's inversion from whole QM jobs: HF/STO-3G minimum and planar saddle, the
// harmonic analysis of each (VANTOR=11) leaving the reactant and saddle files, and a VANTOR=13
// job whose classical and Wigner-corrected rates equal the closed forms of those files' energies
// and eigenvalues.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "zarku/src/modules/method.h"
#include "zarku/src/modules/tests/job_folder.h"
#include "zarku/src/vantor/vnt_constants.h"

namespace zarku {
namespace {

using Vec = std::vector<double>;
using zarku_method_module::zarku_method;

class Rate_job : public testing::Job_folder {
protected:
    void SetUp() override {
        Job_folder::SetUp();
        load_time_choices();
    }
    void TearDown() override {
        load_time_choices();
        Job_folder::TearDown();
    }
    static void load_time_choices() {
        const zarku_method_module::Zarku_method_type load;
        zarku_method.vantor = load.vantor;
        zarku_method.vantoriopt = load.vantoriopt;
        zarku_method.vantoricoord = load.vantoricoord;
    }
};

std::string atoms(double height) {
    // N above the plane of three hydrogens by `height` (angstrom), bonds of 1.03 angstrom.
    const double pi = std::acos(-1.0), r = 1.03;
    const double in_plane = std::sqrt(r * r - height * height);
    std::string text = "N 0 0 " + std::to_string(height) + "\n";
    for (int i = 0; i < 3; ++i) {
        char line[120];
        std::snprintf(line, sizeof line, "H %.17g %.17g 0\n", in_plane * std::cos(2 * pi * i / 3),
                      in_plane * std::sin(2 * pi * i / 3));
        text += line;
    }
    return text;
}

// The geometry of the closing table of an optimisation (angstrom), as job lines.
std::string closing_atoms(const std::string& out) {
    const std::string heading = "\n OPTIMIZED GEOMETRY IN CARTESIAN\n";
    const auto at = out.rfind(heading);
    if (at == std::string::npos)
        return "";
    std::istringstream in(out.substr(at + heading.size()));
    std::string line, text;
    std::getline(in, line);
    while (std::getline(in, line) && !line.empty() && line[0] != '-' && line[0] != '[')
        text += line + "\n";
    return text;
}

struct Record {
    double energy = 0.0;
    Vec eig;
};

// Energy and eigenvalues of a reactant file.
Record record(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string line;
    Record r;
    int nat = 0, n = 0;
    std::getline(in, line);
    in >> nat >> n >> r.energy;
    std::getline(in, line);
    std::getline(in, line); // "Coordinates"
    double x = 0.0;
    for (int i = 0; i < 3 * nat; ++i)
        in >> x;
    std::getline(in, line);
    std::getline(in, line); // "Hessian Eigenvalues"
    r.eig.resize(static_cast<std::size_t>(n));
    for (double& l : r.eig)
        in >> l;
    return r;
}

TEST_F(Rate_job, AmmoniaInversionRatesFromTheStoredMinimumAndSaddle) {
    const std::string method = "HF BASIS=STO-3G DENSERMS=1e-8";
    // Minimum from a pyramid; the planar saddle from a planar start, which stays planar.
    const Result min = run(method + " OPT OPTIMIZE=80 ICOORD=0 GTOL=1e-6", atoms(0.35));
    ASSERT_EQ(min.status, 0) << min.output;
    const Result ts = run(method + " OPT OPTIMIZE=80 ICOORD=0 GTOL=1e-6", atoms(0.0));
    ASSERT_EQ(ts.status, 0) << ts.output;
    const std::string min_atoms = closing_atoms(min.output), ts_atoms = closing_atoms(ts.output);
    ASSERT_FALSE(min_atoms.empty()) << min.output;
    ASSERT_FALSE(ts_atoms.empty()) << ts.output;

    const Result a = run(method + " OPT VANTOR=11 ICOORD=0", min_atoms);
    ASSERT_EQ(a.status, 0) << a.output;
    const Result b = run(method + " OPT VANTOR=11 ICOORD=0", ts_atoms);
    ASSERT_EQ(b.status, 0) << b.output;
    ASSERT_TRUE(std::filesystem::exists(dir() / "qts_reactant.txt"));
    ASSERT_TRUE(std::filesystem::exists(dir() / "qts_ts.txt"));
    const Record rs = record(dir() / "qts_reactant.txt"), tsr = record(dir() / "qts_ts.txt");
    ASSERT_EQ(rs.eig.size(), 12u);
    ASSERT_EQ(tsr.eig.size(), 12u);
    ASSERT_LT(tsr.eig[0], 0.0);
    ASSERT_GT(rs.eig[6], 0.0);
    ASSERT_GT(tsr.energy, rs.energy);

    {
        std::ofstream c(dir() / "class.in");
        c << "ammonia inversion\n6 6 ! zero modes\n1000 200 5 ! temperatures\n";
    }
    const Result r = run(method + " OPT VANTOR=13", min_atoms);
    ASSERT_EQ(r.status, 0) << r.output;
    std::ifstream in(dir() / "arrhenius");
    std::string line;
    std::getline(in, line);
    const double kb = 1.3806504e-23 / 4.3597439428956295e-18, pi = std::acos(-1.0);
    const double second = 4.134137337986138e+16;
    int rows = 0;
    for (; rows < 5 && std::getline(in, line); ++rows) {
        std::istringstream f(line);
        double inv_t = 0.0, l_cl = 0.0, l_q = 0.0, l_w = 0.0;
        f >> inv_t >> l_cl >> l_q >> l_w;
        const double T = 1000.0 / inv_t, beta = 1.0 / (kb * T);
        // k_cl = prod w_RS / prod w_TS' / (2 pi) e^(-beta dE); the Wigner factor on k_q.
        double ratio = 1.0, sinh_ratio = 1.0;
        for (std::size_t j = 6; j < 12; ++j) {
            ratio *= std::sqrt(rs.eig[j]);
            sinh_ratio *= 2.0 * std::sinh(0.5 * beta * std::sqrt(rs.eig[j]));
        }
        for (std::size_t j = 7; j < 12; ++j) {
            ratio /= std::sqrt(tsr.eig[j]);
            sinh_ratio /= 2.0 * std::sinh(0.5 * beta * std::sqrt(tsr.eig[j]));
        }
        const double boltzmann = std::exp(-beta * (tsr.energy - rs.energy));
        const double k_cl = ratio / (2.0 * pi) * boltzmann * second;
        const double k_q = sinh_ratio / (2.0 * pi * beta) * boltzmann * second;
        const double wigner = 1.0 + beta * beta * std::abs(tsr.eig[0]) / 24.0;
        // The file holds 12 decimals: 1e-10 relative of values of order ten.
        EXPECT_NEAR(l_cl, std::log10(k_cl), 1e-10 * std::max(1.0, std::abs(l_cl))) << T;
        EXPECT_NEAR(l_q, std::log10(k_q), 1e-10 * std::max(1.0, std::abs(l_q))) << T;
        EXPECT_NEAR(l_w, std::log10(k_q * wigner), 1e-10 * std::max(1.0, std::abs(l_w))) << T;
    }
    EXPECT_EQ(rows, 5);
    EXPECT_NE(r.output.find("Crossover Temperature"), std::string::npos) << r.output;
}

} // namespace
} // namespace zarku

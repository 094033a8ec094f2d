// Semiclassical initial conditions: Wigner momenta of harmonic modes with the quantum spread,
// the classical spread of a free atom, the trajectory count of a series with the stretch of the
// normal stream it skips, and the signed mode frequencies of the sample file.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kestro/core/run_options.h"
#include "kestro/sampling/lscivr.h"
#include "lib/random.h"
#include "lib/tests/unit_capture.h"

namespace {

using namespace kestro;
namespace lv = lscivr_vars;
using kestro::testing::exit_status_of;
using kestro::testing::Scratch_folder;
using kestro::testing::Unit_capture;
using Vec = std::vector<double>;

constexpr double kb = 0.0019872158728366637;

std::string slurp(const std::string& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> lines(const std::string& path) {
    std::vector<std::string> r;
    std::istringstream in(slurp(path));
    for (std::string l; std::getline(in, l);)
        r.push_back(l);
    return r;
}

class Lsc : public ::testing::Test {
protected:
    void SetUp() override {
        run_options::mdr.temp0 = 300.0;
        random::vxrset(4711);
    }
    void TearDown() override {
        lsc_final();
        lv::icorf_lsc = 0;
    }
    // Atoms of one mass with a diagonal Cartesian Hessian `h` (one entry per coordinate).
    void start(const Vec& mass, const Vec& h) {
        lv::natom_lsc = static_cast<std::int32_t>(mass.size());
        lv::ndof_lsc = 3 * lv::natom_lsc;
        lsc_init();
        mass_ = mass;
        h_ = h;
    }
    // One sample from a series whose file holds `count` (none: no file).
    void sample(const std::string* count = nullptr) {
        const std::size_t n = h_.size();
        for (std::size_t d = 0; d < n; ++d)
            lv::mass_lsc[d] = mass_[d / 3];
        std::fill(lv::v2_lsc.begin(), lv::v2_lsc.end(), 0.0);
        for (std::size_t d = 0; d < n; ++d)
            lv::v2_lsc[d * n + d] = h_[d];
        if (count != nullptr)
            std::ofstream("LSC_rhoa.dat") << *count;
        x_.assign(n, 0.5);
        v_.assign(n, 0.0);
        lsc_xp(x_.data(), v_.data());
    }
    Scratch_folder folder_{"lsc"};
    Vec mass_, h_, x_, v_;
};

TEST_F(Lsc, HarmonicModesTakeTheQuantumMomentumSpread) {
    const double m = 12.0, kt = kb * 300.0, hbar = lv::hbar;
    const double omega = 2.0 * kt / hbar; // beta hbar omega = 2
    const int modes = 48, samples = 1000; // 48000 momenta
    start(Vec(modes / 3, m), Vec(modes, m * omega * omega));
    const std::string zero = "0";
    double p2 = 0, kinetic_gap = 0;
    for (int s = 0; s < samples; ++s) {
        sample(&zero);
        double sp = 0, mv = 0;
        for (int k = 0; k < modes; ++k) {
            sp += lv::p_lsc[k] * lv::p_lsc[k];
            mv += m * v_[k] * v_[k];
        }
        p2 += sp;
        kinetic_gap = std::max(kinetic_gap, std::abs(sp - mv) / sp);
    }
    const double expect = hbar * omega / 2.0 / std::tanh(hbar * omega / (2.0 * kt));
    EXPECT_NEAR(p2 / (modes * samples), expect, 0.02 * expect);
    // The velocities carry the modes' momenta: sum m v^2 = sum p^2.
    EXPECT_LT(kinetic_gap, 1e-12);
}

TEST_F(Lsc, AFreeAtomTakesTheClassicalSpread) {
    start(Vec(10, 16.0), Vec(30, 0.0)); // ten free atoms: psum is their mean
    lv::icorf_lsc = 4;
    const std::string zero = "0";
    double psum = 0;
    const int samples = 2000;
    for (int s = 0; s < samples; ++s) {
        sample(&zero);
        const std::vector<std::string> r = lines("LSC_rhoa.dat");
        ASSERT_FALSE(r.empty());
        const std::string last = r.back();
        ASSERT_NE(last.find("psum="), std::string::npos) << last;
        psum += std::stod(last.substr(last.find('=') + 1));
    }
    // Three modes an atom, each p^2 / (hbar^2 alpha) of mean 1/2.
    EXPECT_NEAR(psum / samples, 1.5, 0.05);
    // The zero-frequency width: 2 kT / hbar^2, the classical momentum spread kT.
    for (const double a : lv::alpha_lsc)
        EXPECT_NEAR(a, 2.0 * kb * 300.0 / (lv::hbar * lv::hbar), 1e-12 * a);
}

// The count series: c trajectories sampled skip 1 + c n deviates (none past the limit, where the
// series starts again), and the file afterwards starts with the new count.
TEST_F(Lsc, TheCountSeriesAndTheStreamItSkips) {
    const double m = 2.0;
    start({m}, {3.0, 5.0, 7.0});
    struct Case {
        const char* name;
        const char* file; // null: no file
        int skipped;
        int next;
    } cases[] = {
        {"missing", nullptr, 1, 1},        {"empty", "", 1, 1},      {"zero", "0", 1, 1},
        {"five", "5\n1.0 2.0", 1 + 15, 6}, {"limit", "10001", 1, 1}, {"past", "20000", 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove("LSC_rhoa.dat");
        random::vxrset(99);
        for (int k = 0; k < c.skipped; ++k)
            random::gauss(0.0, 1.0);
        Vec g(3);
        for (double& x : g)
            random::gauss(0.0, 1.0, x);
        random::vxrset(99);
        const std::string text = c.file ? c.file : "";
        sample(c.file ? &text : nullptr);
        EXPECT_EQ(std::stoi(lines("LSC_rhoa.dat").front()), c.next);
        // Modes ascending: 3, 5, 7 over the mass; each momentum its deviate times its spread.
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(lv::p_lsc[k], g[k] * std::sqrt(lv::alpha_lsc[k] * lv::hbar * lv::hbar / 2),
                        1e-14);
    }
    for (const std::string bad : {"-1", "two", "3.5"}) {
        Unit_capture log(6);
        EXPECT_EQ(exit_status_of([&] { sample(&bad); }), 1) << bad;
        EXPECT_NE(log.text().find("does not start with a trajectory count"), std::string::npos);
    }
    // A folder of the file's name opens but cannot be read.
    std::remove("LSC_rhoa.dat");
    std::filesystem::create_directory("LSC_rhoa.dat");
    Unit_capture log(6);
    EXPECT_EQ(exit_status_of([&] { sample(); }), 1);
    EXPECT_NE(log.text().find("LSC_rhoa.dat cannot be read"), std::string::npos) << log.text();
    std::filesystem::remove("LSC_rhoa.dat");
}

TEST_F(Lsc, ANegativeEigenvalueIsWrittenNegative) {
    start({4.0}, {-8.0, 4.0, 0.0});
    sample();
    const std::vector<std::string> r = lines("LSC_rhoa.dat");
    // Count, the positions and velocities (one line each for 3 values), masses, three modes.
    ASSERT_EQ(r.size(), 7u);
    const double beta = 1.0 / (kb * 300.0);
    EXPECT_NEAR(std::stod(r[4]), -std::sqrt(2.0) * beta * lv::hbar, 1e-12);
    EXPECT_EQ(std::stod(r[5]), 0.0);
    EXPECT_NEAR(std::stod(r[6]), 1.0 * beta * lv::hbar, 1e-12);
    for (const double a : lv::alpha_lsc)
        EXPECT_GT(a, 0.0);
    EXPECT_EQ(r[1], "   0.500   0.500   0.500");
    // No operator chosen: an empty record.
    EXPECT_EQ(slurp("LSC_position.dat"), "\n");
}

} // namespace

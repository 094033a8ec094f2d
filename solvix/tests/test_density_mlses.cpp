// The learned-surface hooks: the default refusal, the network on test-made weights against a hand
// computation, the feature points and their nearest atoms, and the file road reading test.dat.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "lib/tests/unit_capture.h"
#include "solvix/density_surface.h"
#include "solvix/pb_grid_maps.h"

namespace {

using namespace kestro;
namespace ds = kestro::density_surface;
using kestro::poisson_boltzmann::Grid_dims;
using kestro::testing::exit_status_of;
using kestro::testing::Unit_capture;

// The option switches are globals of the library, so they are put back to defaults both on entry
// and on exit. The destructor also runs when an ASSERT leaves the test early, which keeps one
// test's settings out of the next.
struct Options {
    Options() { reset(); }
    ~Options() { reset(); }
    static void reset() {
        ds::mlses_rdfeature = ds::mlses_rdfunction = ds::mlses_bench = ds::grad_opt = 0;
        ds::bench_opt = 3;
    }
};

TEST(Mlses, DefaultOptionsRefuse) {
    Options o;
    // One interior node per axis plus the outer layer gives 3 * 3 * 3 = 27 entries.
    std::vector<std::int32_t> insas(27);
    std::vector<double> lvlset(27);
    Unit_capture log(6);
    EXPECT_EQ(exit_status_of([&] { ds::mlses_density(1, 1, 1, insas, lvlset); }), 1);
    // The whole captured text is compared, so any additional output would fail as well.
    EXPECT_EQ(log.text(),
              "PB Bomb in density: mlses does not work outside SOLVIX standalone program\n");
}

TEST(Mlses, NetworkEqualsAHandComputation) {
    Options o;
    // Small deterministic weights.
    std::vector<float> w1(96 * 64), b1(64), w2(64 * 32), b2(32), w3(32), x(96);
    for (std::size_t i = 0; i < w1.size(); ++i)
        w1[i] = 0.01f * float((i * 37) % 11) - 0.05f;
    for (std::size_t i = 0; i < b1.size(); ++i)
        b1[i] = 0.02f * float(i % 5) - 0.03f;
    for (std::size_t i = 0; i < w2.size(); ++i)
        w2[i] = 0.03f * float((i * 13) % 7) - 0.08f;
    for (std::size_t i = 0; i < b2.size(); ++i)
        b2[i] = 0.01f * float(i % 3);
    for (std::size_t i = 0; i < w3.size(); ++i)
        w3[i] = 0.1f * float(i % 4) - 0.1f;
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = i % 4 == 3 ? 1.7f : 0.3f * float(i % 5) - 0.6f;
    x[10] = 0; // a zero feature has no derivative entry
    // By hand in double precision.
    double h1[64], h2[32], u = 0.6429815;
    for (int l = 0; l < 64; ++l) {
        double s = b1[std::size_t(l)];
        // Weights are stored with the input index running fastest: unit l owns the 96 entries from
        // 96 * l.
        for (int f = 0; f < 96; ++f)
            s += double(w1[std::size_t(f + 96 * l)]) * x[std::size_t(f)];
        // Negative sums are cut to zero after each hidden layer, so such a unit adds nothing to
        // the next one.
        h1[l] = std::max(s, 0.0);
    }
    for (int k = 0; k < 32; ++k) {
        double s = b2[std::size_t(k)];
        for (int l = 0; l < 64; ++l)
            s += double(w2[std::size_t(l + 64 * k)]) * h1[l];
        h2[k] = std::max(s, 0.0);
        u += w3[std::size_t(k)] * h2[k];
    }
    // With an output at or below zero the cut in the expected value would hide the whole sum, and
    // the derivative comparison would say little.
    ASSERT_GT(u, 0) << "the test weights must activate the output";
    // The derivatives start at 5, so the later check that entry 10 is 0 proves it was written.
    std::vector<float> pred(1), deriv(96, 5.0f);
    const ds::Mlses_weights w{w1, b1, w2, b2, w3};
    ds::mlses_predict_kelpic(1, 96, x, pred, deriv, 1, &w);
    // The output is cut at zero and then lowered by 1.5, so a prediction cannot fall below -1.5.
    EXPECT_NEAR(pred[0], std::max(u, 0.0) - 1.5, 1e-5);
    EXPECT_EQ(ds::ap(1), 1.0f);
    // The derivative against a finite difference of the network.
    for (int f : {0, 3, 17, 50, 95}) {
        std::vector<float> up = x, down = x, pu(1), pd(1), none;
        up[std::size_t(f)] += 1e-2f;
        down[std::size_t(f)] -= 1e-2f;
        ds::mlses_predict_kelpic(1, 96, up, pu, none, 0, &w);
        ds::mlses_predict_kelpic(1, 96, down, pd, none, 0, &w);
        EXPECT_NEAR(deriv[std::size_t(f)], (pu[0] - pd[0]) / 2e-2f, 2e-3) << f;
    }
    EXPECT_EQ(deriv[10], 0.0f);

    Unit_capture log(6);
    // Missing weights and a feature count other than 96 both end with status 1.
    EXPECT_EQ(exit_status_of([&] { ds::mlses_predict_kelpic(1, 96, x, pred, deriv, 0, nullptr); }),
              1);
    EXPECT_EQ(exit_status_of([&] { ds::mlses_predict_kelpic(1, 95, x, pred, deriv, 0, &w); }), 1);
    EXPECT_NE(log.text().find("no trained weights"), std::string::npos);
}

TEST(Mlses, FeaturePointsAndTheFileRoad) {
    Options o;
    kestro::testing::Scratch_folder dir("mlses");
    // Two atoms on a 6^3 grid of 0.5 A; the first has 25 and more neighbours nowhere, so the
    // lists stay short: check the order by distance to the atom surfaces.
    const std::vector<double> g = {2.2, 3.1, 3.0, 4.3, 3.4, 2.8}, r = {1.0, 0.5};
    ds::Mlses_grid in;
    in.natom = 2;
    in.xm = in.ym = in.zm = 6;
    in.h = 0.5;
    in.gox = -1.0;
    // The reach is in grid units and is added to the atom radius: 1.5 + 2 = 3.5 for the first atom
    // and 1.5 + 1 = 2.5 for the second.
    in.reach = 1.5;
    in.gcrd = g;
    in.rad = r;
    const Grid_dims d{6, 6, 6};
    // The fill value 0.25 shows later which nodes the predicted values did not replace.
    std::vector<double> lvlset(std::size_t(d.extended_count()), 0.25);
    std::vector<std::int32_t> insas(lvlset.size(), 0);
    ds::mlses_bench = 1;
    ASSERT_EQ(exit_status_of([&] { ds::mlses_feature(in, lvlset); }), -1);
    std::ifstream bench("bench.dat");
    std::string first;
    std::getline(bench, first);
    // The line holds 97 fields of 15 characters, 1455 in all.
    EXPECT_EQ(first.size(), 97u * 15u);
    ds::mlses_bench = 0;
    ASSERT_GT(ds::to_be_num, 10);
    // Every feature point lists the atoms whose reach covers it, nearest surface first.
    std::int32_t points = 0;
    for (std::int64_t i = 1; i <= 6; ++i)
        for (std::int64_t j = 1; j <= 6; ++j)
            for (std::int64_t k = 1; k <= 6; ++k) {
                double gap[2];
                int covers = 0;
                for (int a = 0; a < 2; ++a) {
                    const double dd = std::hypot(i - g[3 * a], j - g[3 * a + 1], k - g[3 * a + 2]);
                    gap[a] = dd - r[std::size_t(a)] / 0.5;
                    // The small tolerance keeps a node lying on the sphere inside despite
                    // rounding.
                    covers += dd <= 1.5 + r[std::size_t(a)] / 0.5 + 1e-12; // closed ball
                }
                // Index 0 means the node is no feature point; numbering starts at 1.
                const std::int32_t p = ds::to_be_index(i, j, k);
                ASSERT_EQ(p > 0, covers > 0) << i << " " << j << " " << k;
                if (p == 0)
                    continue;
                ASSERT_EQ(p, ++points); // x outermost, z innermost
                // The pointers are running totals, so the atoms of point p occupy entries
                // to_be_ptr(p - 1) + 1 to to_be_ptr(p).
                ASSERT_EQ(ds::to_be_ptr(p) - ds::to_be_ptr(p - 1), covers);
                if (covers == 2) {
                    // On equal gaps the atom with the lower number is expected first.
                    ASSERT_EQ(ds::to_be_lst(ds::to_be_ptr(p - 1) + 1), gap[0] <= gap[1] ? 1 : 2);
                }
                const std::int32_t a = ds::to_be_lst(ds::to_be_ptr(p - 1) + 1);
                // Expected values are offsets from node to atom in angstroms: for i = 1 and the
                // first atom, (2.2 - 1) * 0.5 = 0.6.
                ASSERT_FLOAT_EQ(ds::a0(1, p), float((g[std::size_t(3 * (a - 1))] - i) * 0.5));
                ASSERT_FLOAT_EQ(ds::a0(4, p), float(r[std::size_t(a - 1)]));
                ASSERT_FLOAT_EQ(ds::ax(1, p), float(-1.0 + 0.5 * i));
            }

    // test.dat: one predicted value per feature point, in point order.
    {
        std::ofstream f("test.dat");
        // Points 1, 2 and 3 get 0.25, 0.5 and -3.5. Values differ from point to point, so a
        // shifted reading order would show, and each prints exactly in the default six digits.
        for (std::int32_t p = 1; p <= ds::to_be_num; ++p)
            f << (p % 3 == 0 ? -0.5 - p : 0.25 * p) << "\n";
    }
    ds::mlses_rdfunction = 1;
    Unit_capture log(6);
    ASSERT_EQ(exit_status_of([&] { ds::mlses_density(6, 6, 6, insas, lvlset); }), -1) << log.text();
    // The outer layer is included: it has no feature points, so it must keep 0.25 and still be
    // classified.
    for (std::int64_t i = 0; i <= 7; ++i)
        for (std::int64_t j = 0; j <= 7; ++j)
            for (std::int64_t k = 0; k <= 7; ++k) {
                const std::size_t q = std::size_t(d.extended(i, j, k));
                const bool inner = i >= 1 && j >= 1 && k >= 1 && i <= 6 && j <= 6 && k <= 6;
                const std::int32_t p = inner ? ds::to_be_index(i, j, k) : 0;
                const double expect = p == 0 ? 0.25 : p % 3 == 0 ? -0.5 - p : 0.25 * p;
                ASSERT_DOUBLE_EQ(lvlset[q], expect);
                // insas began as all zeros, so each node must be rewritten from the sign of the
                // level set, with zero counted as outside.
                ASSERT_EQ(insas[q], expect >= 0 ? -1 : 1);
            }
    EXPECT_NE(log.text().find("Read in predicted mlses function: "), std::string::npos);

    // A short or unreadable test.dat stops with a message.
    {
        // Reopening truncates the earlier file, leaving one usable value for more than ten points.
        std::ofstream f("test.dat");
        f << "0.5\nnot-a-number\n";
    }
    EXPECT_EQ(exit_status_of([&] { ds::mlses_density(6, 6, 6, insas, lvlset); }), 1);
    EXPECT_NE(log.text().find("PB Bomb in mlses_density()"), std::string::npos) << log.text();
}

} // namespace

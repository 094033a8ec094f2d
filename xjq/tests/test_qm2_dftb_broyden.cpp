// Broyden charge mixing: simple mixing on the first iteration, the one-pair quasi-Newton step
// computed by hand on the second, the weight rule, the zero residual change, and the inverse of
// the weighted history matrix against a direct solution.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "xjq/qm2_dftb_broyden.h"
#include "xjq/tests/dftb_test_tables.h"

namespace kestro {
namespace {

namespace m = qm2_dftb_module;
using namespace qm2_dftb_broyden;

class Dftb_broyden : public ::testing::Test {
protected:
    void SetUp() override {
        dftb_test::size_records(1, 3, false);
        m::imatsz = m::max_brd_iter = 4;
        for (auto* a : {&m::brd_struct.brd_g, &m::brd_struct.brd_h, &m::brd_struct.brd_i,
                        &m::brd_struct.brd_j, &m::brd_struct.brd_k}) {
            a->release();
            a->allocate(4);
        }
        for (auto* a : {&m::brd_struct.brd_m1, &m::brd_struct.brd_m2, &m::brd_struct.brd_m3}) {
            a->release();
            a->allocate(16);
        }
        m::brd_struct.brd_hist.release();
        m::brd_struct.brd_hist.allocate(std::int64_t{m::maxsiz} * 2 * 4);
    }
    void TearDown() override { dftb_test::release(); }
};

double dot(const std::vector<double>& a, const std::vector<double>& b) {
    double s = 0;
    for (std::size_t k = 0; k < a.size(); ++k)
        s += a[k] * b[k];
    return s;
}

TEST_F(Dftb_broyden, FirstTwoIterationsByHand) {
    const std::vector<double> in1 = {4.0, 1.0, 1.0}, out1 = {4.3, 0.8, 0.9};
    std::vector<double> v = in1;
    broyden(1, 3, v, out1);
    for (int k = 0; k < 3; ++k)
        EXPECT_DOUBLE_EQ(v[k], in1[k] + 0.2 * (out1[k] - in1[k]));
    EXPECT_EQ(stored_iterations(), 0);

    const std::vector<double> in2 = v, out2 = {4.2, 0.85, 0.95};
    broyden(2, 3, v, out2);
    // One stored pair: u = (dvin + 0.2 dF)/|dF|, v = dF/|dF|, weight from |F|.
    std::vector<double> f1(3), f2(3), dfv(3), dvin(3), u(3), vv(3);
    for (int k = 0; k < 3; ++k) {
        f1[k] = out1[k] - in1[k];
        f2[k] = out2[k] - in2[k];
        dfv[k] = f2[k] - f1[k];
        dvin[k] = in2[k] - in1[k];
    }
    const double dfn = std::sqrt(dot(dfv, dfv));
    for (int k = 0; k < 3; ++k) {
        u[k] = (dvin[k] + 0.2 * dfv[k]) / dfn;
        vv[k] = dfv[k] / dfn;
    }
    const double w = history_weight(std::sqrt(dot(f2, f2)));
    const double gamma = dot(vv, f2) * w / (dot(vv, vv) * w * w + 1e-4);
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(v[k], in2[k] + 0.2 * f2[k] - gamma * w * u[k], 1e-14) << k;
    EXPECT_EQ(stored_iterations(), 1);
}

TEST_F(Dftb_broyden, WeightRule) {
    const struct {
        double norm, weight;
    } cases[] = {{1e-7, 100000.0}, {1e-9, 100000.0}, {0.005, 2.0}, {0.5, 1.0}, {1e-3, 10.0}};
    for (const auto& c : cases)
        EXPECT_NEAR(history_weight(c.norm), c.weight, 1e-12 * c.weight) << c.norm;
}

// The same residual twice gives no Broyden direction: a simple-mixing step, nothing stored.
TEST_F(Dftb_broyden, ZeroResidualChangeMixesSimply) {
    std::vector<double> v = {1.0, 2.0, 3.0};
    const std::vector<double> out1 = {1.5, 2.0, 2.5};
    broyden(1, 3, v, out1);
    const std::vector<double> in2 = v;
    std::vector<double> out2(3);
    for (int k = 0; k < 3; ++k)
        out2[k] = in2[k] + (out1[k] - 1.0 - k); // the first residual again
    broyden(2, 3, v, out2);
    for (int k = 0; k < 3; ++k) {
        EXPECT_TRUE(std::isfinite(v[k]));
        EXPECT_NEAR(v[k], in2[k] + 0.2 * (out2[k] - in2[k]), 1e-15);
    }
    EXPECT_EQ(stored_iterations(), 0);
}

TEST_F(Dftb_broyden, InverseOfSmallMatrices) {
    // ld = imatsz = 4; a 1 x 1 and a 3 x 3 diagonally dominant matrix.
    std::vector<double> a(16, 0), inv(16, 0);
    a[0] = 4;
    inv[0] = 1;
    inverse(a, inv, 1);
    EXPECT_DOUBLE_EQ(inv[0], 0.25);
    const double m3[3][3] = {{4, 1, 0.5}, {1, 3, 0.2}, {0.5, 0.2, 2}};
    std::fill(inv.begin(), inv.end(), 0);
    for (int i = 0; i < 3; ++i) {
        inv[i + 4 * i] = 1;
        for (int j = 0; j < 3; ++j)
            a[i + 4 * j] = m3[i][j];
    }
    inverse(a, inv, 3);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double s = 0;
            for (int k = 0; k < 3; ++k)
                s += m3[i][k] * inv[k + 4 * j];
            EXPECT_NEAR(s, i == j ? 1 : 0, 1e-14) << i << j;
        }
}

} // namespace
} // namespace kestro

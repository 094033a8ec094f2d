#include "zarku/src/modules/fock_closed.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "zarku/src/modules/tests/random_density.h"

namespace zarku::zarku_cshell_eri_module {
namespace {

using Matrix = std::vector<double>;

// A table of (ij|kl) with the eightfold symmetry of real orbitals.
class Integral_table {
public:
    Integral_table(int n, unsigned seed) : n_(n), v_(static_cast<std::size_t>(n) * n * n * n) {
        std::mt19937 gen(seed);
        std::uniform_real_distribution<double> u(-1.0, 1.0);
        for (int i = 1; i <= n; ++i)
            for (int j = 1; j <= i; ++j)
                for (int k = 1; k <= n; ++k)
                    for (int l = 1; l <= k; ++l) {
                        if (i * (i - 1) / 2 + j < k * (k - 1) / 2 + l)
                            continue;
                        const double y = u(gen);
                        for (auto [a, b] : {std::pair{i, j}, {j, i}})
                            for (auto [c, d] : {std::pair{k, l}, {l, k}}) {
                                at(a, b, c, d) = y;
                                at(c, d, a, b) = y;
                            }
                    }
    }
    double operator()(int i, int j, int k, int l) const { return v_[index(i, j, k, l)]; }

private:
    double& at(int i, int j, int k, int l) { return v_[index(i, j, k, l)]; }
    std::size_t index(int i, int j, int k, int l) const {
        return static_cast<std::size_t>((i - 1) + n_ * ((j - 1) + n_ * ((k - 1) + n_ * (l - 1))));
    }
    int n_;
    std::vector<double> v_;
};

// G(mu, nu) = sum D(la, si) [(mu nu|la si) - c/2 (mu la|nu si)] over every index.
template <class Y> Matrix brute_force_g(int n, const Y& eri, const Matrix& d, double c) {
    Matrix g(static_cast<std::size_t>(n) * n, 0.0);
    for (int mu = 1; mu <= n; ++mu)
        for (int nu = 1; nu <= n; ++nu) {
            double sum = 0.0;
            for (int la = 1; la <= n; ++la)
                for (int si = 1; si <= n; ++si)
                    sum += d[(la - 1) + (si - 1) * n] *
                           (eri(mu, nu, la, si) - 0.5 * c * eri(mu, la, nu, si));
            g[(mu - 1) + (nu - 1) * n] = sum;
        }
    return g;
}

void mirror_lower(Matrix& o, int n) {
    for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n; ++j)
            o[i + j * n] = o[j + i * n];
}

// The shell-quartet walk of the build over shells given as function ranges, no screening:
// first shell II, then JJ >= II, KK >= II, LL >= KK.
template <class Y>
Matrix walked_g(const std::vector<Function_range>& shells, const Y& eri, const Matrix& d,
                double c) {
    const int n = shells.back().last;
    const int ns = static_cast<int>(shells.size());
    Matrix o(static_cast<std::size_t>(n) * n, 0.0);
    const kestro::View2<const double> D(d.data(), n, n);
    const kestro::View2<double> O(o.data(), n, n);
    for (int II = 0; II < ns; ++II)
        for (int JJ = II; JJ < ns; ++JJ)
            for (int KK = II; KK < ns; ++KK)
                for (int LL = KK; LL < ns; ++LL)
                    cshell_function_quartets(shells[II], shells[JJ], shells[KK], shells[LL],
                                             II < JJ && II < KK && KK < LL, eri, c, D, O);
    mirror_lower(o, n);
    return o;
}

void expect_equal_matrices(const Matrix& got, const Matrix& want, int n, double tol) {
    for (int j = 1; j <= n; ++j)
        for (int i = 1; i <= n; ++i)
            EXPECT_NEAR(got[(i - 1) + (j - 1) * n], want[(i - 1) + (j - 1) * n], tol)
                << "G(" << i << "," << j << ")";
}

struct Layout_case {
    const char* name;
    std::vector<Function_range> shells;
};

const std::vector<Layout_case> layouts = {
    {"one function", {{1, 1}}},
    {"two s functions (rules B, D1, E, F, G)", {{1, 1}, {2, 2}}},
    {"one shell of three", {{1, 3}}},
    {"s, p, s, d-like, p", {{1, 1}, {2, 4}, {5, 5}, {6, 11}, {12, 14}}},
    {"four single functions (every rule)", {{1, 1}, {2, 2}, {3, 3}, {4, 4}}},
};

TEST(CshellFunctionQuartets, CoulombMinusScaledExchangeEqualsTheBruteForceContraction) {
    for (const Layout_case& lc : layouts) {
        const int n = lc.shells.back().last;
        const Integral_table eri(n, 3);
        const Matrix d = testing::random_symmetric(n, 5);
        for (double c : {1.0, 0.2, 0.0}) {
            SCOPED_TRACE(std::string(lc.name) + ", c = " + std::to_string(c));
            expect_equal_matrices(walked_g(lc.shells, eri, d, c), brute_force_g(n, eri, d, c), n,
                                  1e-12);
        }
    }
}

TEST(CshellFunctionQuartets, EachDistinctIntegralIsFormedOnce) {
    const std::vector<Function_range> shells = {{1, 1}, {2, 4}, {5, 5}, {6, 8}};
    const int n = 8, ns = 4;
    std::vector<int> seen(static_cast<std::size_t>(n) * n * n * n, 0);
    Matrix d(static_cast<std::size_t>(n) * n, 0.0), o(d);
    const kestro::View2<const double> D(d.data(), n, n);
    const kestro::View2<double> O(o.data(), n, n);
    auto count = [&](int i, int j, int k, int l) {
        ++seen[static_cast<std::size_t>((i - 1) + n * ((j - 1) + n * ((k - 1) + n * (l - 1))))];
        return 0.0;
    };
    for (int II = 0; II < ns; ++II)
        for (int JJ = II; JJ < ns; ++JJ)
            for (int KK = II; KK < ns; ++KK)
                for (int LL = KK; LL < ns; ++LL)
                    cshell_function_quartets(shells[II], shells[JJ], shells[KK], shells[LL],
                                             II < JJ && II < KK && KK < LL, count, 1.0, D, O);
    for (int i = 1; i <= n; ++i)
        for (int j = 1; j <= n; ++j)
            for (int k = 1; k <= n; ++k)
                for (int l = 1; l <= n; ++l) {
                    const bool canonical = i <= j && k <= l && i <= k && (i < k || j <= l);
                    EXPECT_EQ(seen[static_cast<std::size_t>(
                                  (i - 1) + n * ((j - 1) + n * ((k - 1) + n * (l - 1))))],
                              canonical ? 1 : 0)
                        << "(" << i << j << "|" << k << l << ")";
                }
}

TEST(CshellFunctionQuartets, OneFunctionGainsHalfTheDensityTimesTheIntegralForHartreeFock) {
    const double d = 0.7, y = 1.3;
    double o = 0.25;
    const kestro::View2<const double> D(&d, 1, 1);
    const kestro::View2<double> O(&o, 1, 1);
    add_cshell_integral(1, 1, 1, 1, y, 1.0, D, O);
    EXPECT_DOUBLE_EQ(o, 0.25 + 0.5 * d * y);
}

} // namespace
} // namespace zarku::zarku_cshell_eri_module

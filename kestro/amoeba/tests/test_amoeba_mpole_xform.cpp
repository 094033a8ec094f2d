// The multipole and field matrices against tensor algebra written out here: a symmetric tensor
// carried through a map element by element, products of maps, transposes, and the derivative
// matrix against central differences.
#include "kestro/amoeba/amoeba_mpole_xform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "kestro/amoeba/tests/amoeba_term_fixture.h"

namespace {

using namespace kestro;
using Map = std::array<double, 9>;
using Matrix = std::vector<double>;

// Record lengths that end on a whole rank: ranks 0 to 4 have 1, 3, 6, 10 and 15 distinct
// components, and their running sums are 1, 4, 10, 20 and 35.
constexpr int orders[] = {1, 4, 10, 20, 35};

// The nine elements are independent draws, so the map is in general no rotation and the identities
// are tested for any linear map. Each call advances the caller's generator, so adding or moving a
// call changes the maps that later checks see.
Map random_map(std::mt19937& rng) {
    std::uniform_real_distribution<double> u(-1, 1);
    Map a;
    for (double& x : a)
        x = u(rng);
    return a;
}

// Maps are column-major, element (r, k) at r + 3 * k. The sums accumulate in c, which is why it
// starts from zeros.
Map product(const Map& a, const Map& b) {
    Map c{};
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k)
            for (int s = 0; s < 3; ++s)
                c[r + 3 * k] += a[r + 3 * s] * b[s + 3 * k];
    return c;
}

Map transpose(const Map& a) {
    Map t;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            t[r + 3 * c] = a[c + 3 * r];
    return t;
}

// The three wrappers size the matrix to exactly n * n, so its leading dimension equals the order.
// Callers must pass that same n on to the appliers.
Matrix mpole(const Map& a, int n) {
    Matrix m(static_cast<std::size_t>(n * n));
    xform_mpole_matrix(a, m, n);
    return m;
}
Matrix field(const Map& a, int n) {
    Matrix m(static_cast<std::size_t>(n * n));
    xform_mpole_field_matrix(a, m, n);
    return m;
}
Matrix deriv(const Map& a, const Map& da, int n) {
    Matrix m(static_cast<std::size_t>(n * n));
    xform_mpole_deriv_matrix(a, da, m, n);
    return m;
}

// The matrix on the right acts first, as in product(), so M(AB) can be compared with matmul(M(A),
// M(B)) without swapping factors.
Matrix matmul(const Matrix& a, const Matrix& b, int n) {
    Matrix c(a.size(), 0.0);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            for (int k = 0; k < n; ++k)
                c[i + n * j] += a[i + n * k] * b[k + n * j];
    return c;
}

// The ASSERT macros end this helper at the first differing element, which keeps a wrong matrix
// from printing up to 1225 failures. They return from the helper only; the calling test goes on.
void expect_near(const Matrix& a, const Matrix& b, double tol, const std::string& what) {
    ASSERT_EQ(a.size(), b.size()) << what;
    for (std::size_t k = 0; k < a.size(); ++k)
        ASSERT_NEAR(a[k], b[k], tol) << what << ", element " << k;
}

// The index tuples of the record layout, 0-based axes, written from the component names.
std::vector<std::vector<int>> components() {
    // The order of this table defines the slots that all element checks rely on. Names are grouped
    // by rank, so a record of order n uses the first n of them, and slot 7 (0-based) is xy.
    const char* names[] = {"",     "x",    "y",    "z",    "xx",   "yy",   "zz",   "xy",   "xz",
                           "yz",   "xxx",  "yyy",  "zzz",  "xxy",  "xxz",  "yyx",  "yyz",  "zzx",
                           "zzy",  "xyz",  "xxxx", "yyyy", "zzzz", "xxxy", "xxxz", "yyyx", "yyyz",
                           "zzzx", "zzzy", "xxyy", "xxzz", "yyzz", "xxyz", "yyxz", "zzxy"};
    std::vector<std::vector<int>> t;
    for (const char* n : names) {
        std::vector<int> v;
        // The letters x, y and z are consecutive, so subtracting 'x' gives axes 0, 1 and 2; "xxy"
        // becomes {0, 0, 1}.
        for (const char* c = n; *c; ++c)
            v.push_back(*c - 'x');
        t.push_back(v);
    }
    return t;
}

// A symmetric tensor of rank k as a function of its full index tuple: the sum of the values that
// a random table gives the tuple's sorted form.
struct Sym_tensor {
    int rank;
    std::vector<double> by_sorted; // indexed by the sorted tuple in base 3
    // The tuple is taken by value, so sorting leaves the caller's copy alone. Sorting makes every
    // ordering read the same entry, which is what makes the tensor symmetric: (2, 0, 1) becomes
    // (0, 1, 2), code 3 * (3 * 0 + 1) + 2 = 5.
    double operator()(std::vector<int> idx) const {
        std::sort(idx.begin(), idx.end());
        int code = 0;
        for (int i : idx)
            code = 3 * code + i;
        return by_sorted[static_cast<std::size_t>(code)];
    }
};

// Every full index tuple of rank k.
std::vector<std::vector<int>> all_tuples(int k) {
    // The list starts with one empty tuple and each pass extends every tuple by three axes, giving
    // 3^k tuples. Rank 0 keeps the single empty tuple, so mapped() then returns the scalar
    // unchanged.
    std::vector<std::vector<int>> out{{}};
    for (int p = 0; p < k; ++p) {
        std::vector<std::vector<int>> next;
        for (const auto& t : out)
            for (int a = 0; a < 3; ++a) {
                auto u = t;
                u.push_back(a);
                next.push_back(u);
            }
        out = next;
    }
    return out;
}

// (A x ... x A T)(idx) = sum over t of prod A(idx_p, t_p) T(t).
double mapped(const Map& a, const Sym_tensor& t, const std::vector<int>& idx) {
    double sum = 0;
    // The sum runs over all 3^k tuples, repeated orderings included, so no multiplicity factor
    // enters here. That keeps the reference independent of the packed layout under test.
    for (const auto& u : all_tuples(t.rank)) {
        double p = t(u);
        for (int q = 0; q < t.rank; ++q)
            p *= a[static_cast<std::size_t>(idx[q] + 3 * u[q])];
        sum += p;
    }
    return sum;
}

// The number of distinct orderings of a tuple.
int multiplicity(const std::vector<int>& idx) {
    // The count is k! / (cx! cy! cz!): xxy gives 6 / (2 * 1 * 1) = 3 and xxyy gives 24 / (2 * 2) =
    // 6. The factorial table ends at 4!, so the rank must not exceed 4.
    int c[3] = {0, 0, 0};
    for (int i : idx)
        ++c[i];
    const int f[] = {1, 1, 2, 6, 24};
    return f[idx.size()] / (f[c[0]] * f[c[1]] * f[c[2]]);
}

TEST(MultipoleMatrices, CarryASymmetricTensorThroughTheMap) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> u(-1, 1);
    const auto comps = components();
    for (int trial = 0; trial < 3; ++trial) {
        const Map a = random_map(rng);
        std::vector<Sym_tensor> tensors;
        for (int k = 0; k <= 4; ++k) {
            // Rank 4 needs 81 entries, since its largest code is 80 for (2, 2, 2, 2). Lower ranks
            // get the same size and read only some of the front entries.
            Sym_tensor t{k, std::vector<double>(81)};
            for (double& v : t.by_sorted)
                v = u(rng);
            tensors.push_back(t);
        }
        // Multipole records hold mult(C) times the element, field records the element.
        std::vector<double> mrec(35), frec(35), mwant(35), fwant(35);
        for (std::size_t c = 0; c < 35; ++c) {
            const auto& idx = comps[c];
            const Sym_tensor& t = tensors[idx.size()];
            // The multipole slot stands for all orderings of its component at once: xy holds 2 Txy
            // and xyz holds 6 Txyz. The wanted record gets the same factor after the map, while
            // the field record has none on either side.
            mrec[c] = multiplicity(idx) * t(idx);
            frec[c] = t(idx);
            mwant[c] = multiplicity(idx) * mapped(a, t, idx);
            fwant[c] = mapped(a, t, idx);
        }
        // Ranks do not mix under the map, so the first n slots of the full-length expectation hold
        // for every order and need not be rebuilt.
        for (const int n : orders) {
            std::vector<double> mout(35, 0.0), fout(35, 0.0);
            xform_mpole(mpole(a, n), n, mrec, mout, n);
            xform_field(field(a, n), n, frec, fout, n);
            for (int c = 0; c < n; ++c) {
                EXPECT_NEAR(mout[c], mwant[c], 1e-13) << "multipole, order " << n << ", slot " << c;
                EXPECT_NEAR(fout[c], fwant[c], 1e-13) << "field, order " << n << ", slot " << c;
            }
        }
    }
}

TEST(MultipoleMatrices, IdentityProductsTransposesAndContraction) {
    std::mt19937 rng(5);
    const Map identity{1, 0, 0, 0, 1, 0, 0, 0, 1};
    for (const int n : orders) {
        const std::string at = "order " + std::to_string(n);
        Matrix one(static_cast<std::size_t>(n * n), 0.0);
        for (int i = 0; i < n; ++i)
            one[static_cast<std::size_t>(i + n * i)] = 1;
        // Exact comparison works because every element comes from sums and products of zeros and
        // ones. The zero derivative map below likewise gives exact zeros, whatever the random map
        // is.
        EXPECT_EQ(mpole(identity, n), one) << at;
        EXPECT_EQ(field(identity, n), one) << at;
        EXPECT_EQ(deriv(random_map(rng), Map{}, n), Matrix(one.size(), 0.0)) << at;

        const Map a = random_map(rng), b = random_map(rng);
        const Matrix ma = mpole(a, n);
        Matrix mat(ma.size());
        // The transpose is taken of the full n x n matrix. Field and multipole matrices differ by
        // the multiplicity factors, so F(A) itself is not M(A)^T; the map has to be transposed as
        // well.
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j)
                mat[i + n * j] = ma[j + n * i];
        expect_near(field(transpose(a), n), mat, 1e-14, "F(A^T) = M(A)^T, " + at);
        expect_near(mpole(product(a, b), n), matmul(ma, mpole(b, n), n), 1e-13, "M(AB), " + at);
        expect_near(field(product(a, b), n), matmul(field(a, n), field(b, n), n), 1e-13,
                    "F(AB), " + at);

        // A multipole under M(A) against a field under F(A^-T): the contraction stays.
        const double det = a[0] * (a[4] * a[8] - a[7] * a[5]) - a[3] * (a[1] * a[8] - a[7] * a[2]) +
                           a[6] * (a[1] * a[5] - a[4] * a[2]);
        Map inv_t; // cofactors / det = (A^-1)^T
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) {
                // Cyclic indices carry the cofactor's sign. For r = 0, c = 1 they give a(1,2)
                // a(2,0) - a(1,0) a(2,2), which is already the negated minor, so no factor
                // (-1)^(r+c) is needed.
                const int r1 = (r + 1) % 3, r2 = (r + 2) % 3, c1 = (c + 1) % 3, c2 = (c + 2) % 3;
                inv_t[r + 3 * c] =
                    (a[r1 + 3 * c1] * a[r2 + 3 * c2] - a[r1 + 3 * c2] * a[r2 + 3 * c1]) / det;
            }
        std::uniform_real_distribution<double> u(-1, 1);
        std::vector<double> m(35), f(35), mo(35), fo(35);
        for (int c = 0; c < n; ++c) {
            m[c] = u(rng);
            f[c] = u(rng);
        }
        xform_mpole(ma, n, m, mo, n);
        xform_field(field(inv_t, n), n, f, fo, n);
        double before = 0, after = 0;
        // A plain dot product of the packed records is the full tensor contraction, because the
        // multipole slot already counts the orderings of its component.
        for (int c = 0; c < n; ++c) {
            before += m[c] * f[c];
            after += mo[c] * fo[c];
        }
        // Rank-4 elements of the field matrix multiply four elements of the inverse, so a small
        // determinant enlarges the rounding error. The bound is therefore looser than in the
        // product checks and scales with the contraction.
        EXPECT_NEAR(after, before, 1e-9 * (1 + std::abs(before))) << at;
    }
    // Order 4: the corner and the map itself.
    const Map a = random_map(rng), da = random_map(rng);
    // Multipole and field matrices agree up to order 4, since each component of rank 0 and 1 has a
    // single ordering. Row and column 0 belong to the charge, hence the offset of one.
    for (const Matrix& m : {mpole(a, 4), field(a, 4)}) {
        EXPECT_EQ(m[0], 1);
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                EXPECT_EQ(m[(1 + r) + 4 * (1 + c)], a[r + 3 * c]);
    }
    // The rank-0 element is the constant 1, so its derivative is 0. The rank-1 block is linear in
    // the map, so its derivative is da itself and does not depend on a.
    const Matrix d = deriv(a, da, 4);
    EXPECT_EQ(d[0], 0);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(d[(1 + r) + 4 * (1 + c)], da[r + 3 * c]);
    EXPECT_EQ(mpole(a, 1), Matrix{1});
    EXPECT_EQ(field(a, 1), Matrix{1});
    EXPECT_EQ(deriv(a, da, 1), Matrix{0});
}

TEST(MultipoleMatrices, DerivativeMatchesCentralDifferences) {
    std::mt19937 rng(17);
    // Elements are products of at most four map elements. The central difference is exact up to
    // rank 2 apart from rounding; above that its error grows with h^2 = 1e-8, while rounding adds
    // about 1e-16 / h = 1e-12. Both stay below the 1e-6 bound.
    const double h = 1e-4;
    for (const int n : orders) {
        const Map a = random_map(rng), da = random_map(rng);
        Map ap, am;
        for (int k = 0; k < 9; ++k) {
            ap[k] = a[k] + h * da[k];
            am[k] = a[k] - h * da[k];
        }
        const Matrix mp = mpole(ap, n), mm = mpole(am, n);
        Matrix fd(mp.size());
        for (std::size_t k = 0; k < fd.size(); ++k)
            fd[k] = (mp[k] - mm[k]) / (2 * h);
        expect_near(deriv(a, da, n), fd, 1e-6, "order " + std::to_string(n));
    }
}

// A quarter turn about z: x -> y, y -> -x.
TEST(MultipoleMatrices, QuarterTurnAboutZ) {
    const Map a{0, 1, 0, -1, 0, 0, 0, 0, 1}; // rows (0, -1, 0), (1, 0, 0), (0, 0, 1)
    const Matrix m = mpole(a, 10);
    struct Case {
        const char* name;
        std::vector<double> in, want;
    };
    // Slots follow the packed order. The turn sends xx to yy, so the 1 moves from slot 5 to 6 and
    // zz stays. The xy slot holds twice the element, and xy becomes y(-x), so 2 turns into -2.
    const Case cases[] = {
        {"dipole x", {0, 1, 0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 1, 0, 0, 0, 0, 0, 0, 0}},
        {"quadrupole xx - zz", {0, 0, 0, 0, 1, 0, -1, 0, 0, 0}, {0, 0, 0, 0, 0, 1, -1, 0, 0, 0}},
        {"quadrupole xy", {0, 0, 0, 0, 0, 0, 0, 2, 0, 0}, {0, 0, 0, 0, 0, 0, 0, -2, 0, 0}},
    };
    for (const Case& c : cases) {
        std::vector<double> o(10);
        xform_mpole(m, 10, c.in, o, 10);
        for (int k = 0; k < 10; ++k)
            EXPECT_NEAR(o[k], c.want[k], 1e-15) << c.name << ", slot " << k + 1;
    }
}

TEST(MultipoleMatrices, AppliersTouchOnlyTheLeadingBlockAndOrder) {
    std::mt19937 rng(3);
    const Map a = random_map(rng);
    const Matrix m10 = mpole(a, 10);
    // The leading 10 x 10 block of a 35 x 35 matrix; NaN wherever the applier must not read.
    Matrix big(35 * 35, std::numeric_limits<double>::quiet_NaN());
    const auto rank = [](int c) { return c == 0 ? 0 : c < 4 ? 1 : 2; };
    // Elements that couple different ranks stay NaN even inside the leading block. An applier that
    // summed over them would give NaN, which compares unequal to every wanted value.
    for (int i = 0; i < 10; ++i)
        for (int j = 0; j < 10; ++j)
            if (rank(i) == rank(j))
                big[i + 35 * j] = m10[i + 10 * j];
    std::vector<double> in(35, 0.5), sentinel(35, -7.0), want(35);
    for (int c = 0; c < 35; ++c)
        in[c] = c + 1;
    xform_mpole(m10, 10, in, want, 10);
    // Both appliers get the same matrix and must give the same record: the difference between
    // multipoles and fields lies in the matrix, not in how it is applied.
    for (const bool is_field : {false, true}) {
        std::vector<double> o = sentinel;
        (is_field ? xform_field : xform_mpole)(big, 35, in, o, 10);
        for (int c = 0; c < 10; ++c)
            EXPECT_EQ(o[c], want[c]) << is_field << " slot " << c;
        for (int c = 10; c < 35; ++c)
            EXPECT_EQ(o[c], -7.0) << is_field << " slot " << c;
        // Order 0 is accepted as an empty record: it writes no slot, not even the charge.
        o = sentinel;
        (is_field ? xform_field : xform_mpole)(big, 35, in, o, 0);
        EXPECT_EQ(o, sentinel);
    }
}

TEST(MultipoleMatrices, OrdersAndSizesOutsideTheLayoutStop) {
    const Map a{1, 0, 0, 0, 1, 0, 0, 0, 1};
    // The 100 reals are enough for orders 7 and 10, so the first and third cases can fail only on
    // the order and the leading dimension. Order 20 needs 400, which makes the size the fault in
    // the second.
    Matrix m(100), in(35), o(35);
    struct Case {
        const char* name;
        std::function<void()> call;
        const char* message;
    };
    const Case cases[] = {
        {"order 7", [&] { xform_mpole_matrix(a, m, 7); },
         " xform_mpole_matrix: order 7 is not one of 1, 4, 10, 20, 35"},
        {"small matrix", [&] { xform_mpole_field_matrix(a, m, 20); },
         " xform_mpole_field_matrix: the matrix holds 100 reals, 400 are needed"},
        {"leading dimension", [&] { xform_mpole(m, 4, in, o, 10); },
         " xform_mpole: leading dimension 4 is below the order 10"},
    };
    for (const Case& c : cases) {
        // A stop comes back as status 1 together with the logged text, while a call that returns
        // normally gives -1, as the loaders of the other tests assert. The message is searched for
        // as a substring, so the log may hold more text around it.
        const auto [status, log] = kestro::testing::stop_of(c.call);
        EXPECT_EQ(status, 1) << c.name;
        EXPECT_NE(log.find(c.message), std::string::npos) << c.name << ": " << log;
    }
}

} // namespace

/*
 * Checks overlap integrals between Gaussian primitives against numerical quadrature and closed
 * forms, then checks the overlap matrix S and the orthogonalising matrix X that fullx builds for
 * whole molecules. For primitives, gpt has to run first, because overlap and overlap_core take the
 * product centre and the table of powers it writes. For molecules, set_up fills the global basis
 * and SCF record, fullx writes s and x into zarku_qm_struct, and the tests read them there. The
 * central check is that X S X gives the identity, or a projector when a nearly dependent direction
 * has been dropped.
 */
#include "zarku/src/modules/overlap.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <iomanip>
#include <string>
#include <vector>

#include "zarku/src/modules/basis.h"
#include "zarku/src/modules/calculated.h"
#include "zarku/src/modules/tests/qm_job_support.h"
#include "zarku/src/modules/tests/scf_record_setup.h"
#include "zarku/src/subs/debug_print.h"

namespace zarku::zarku_overlap_module {
namespace {

namespace bas = zarku_basis_module;
namespace calc = zarku_calculated_module;
using calc::zarku_qm_struct;

// ---- primitives

// 1-D integral of (x - A)^l1 (x - B)^l2 exp(-a (x - A)^2 - b (x - B)^2) by the trapezoid rule,
// which converges geometrically for a smooth integrand that vanishes at both ends.
long double overlap_1d(long double a, long double b, int l1, int l2, long double A, long double B) {
    // The product of the two Gaussians is itself a Gaussian with exponent p centred at P, so the
    // window is placed around P. At its ends the exponential has fallen by exp(-p * 144 / p) =
    // exp(-144), about 3e-63, and cutting the tails there costs nothing visible.
    const long double p = a + b;
    const long double P = (a * A + b * B) / p;
    const long double half_width = 12.0L / std::sqrt(p);
    const int n = 4000;
    const long double h = 2.0L * half_width / n;
    long double sum = 0.0L;
    for (int i = 0; i <= n; ++i) {
        const long double x = P - half_width + i * h;
        const long double f = std::pow(x - A, l1) * std::pow(x - B, l2) *
                              std::exp(-a * (x - A) * (x - A) - b * (x - B) * (x - B));
        // The trapezoid rule gives the two end points half weight.
        sum += (i == 0 || i == n) ? f / 2 : f;
    }
    return sum * h;
}

// Two primitives: exponents a and b, powers of x, y and z in l1 and l2, centres A and B in bohr.
struct Pair {
    const char* name;
    double a, b;
    std::array<int, 3> l1, l2;
    std::array<double, 3> A, B;
};

const std::vector<Pair> pairs = {
    {"s s apart", 1.3, 0.4, {0, 0, 0}, {0, 0, 0}, {0.0, 0.0, 0.0}, {0.3, -0.8, 1.1}},
    {"px s apart", 0.9, 2.1, {1, 0, 0}, {0, 0, 0}, {0.2, 0.1, 0.0}, {-0.5, 0.4, 0.7}},
    {"px px same centre", 0.7, 0.5, {1, 0, 0}, {1, 0, 0}, {0.4, 0.4, 0.4}, {0.4, 0.4, 0.4}},
    {"dxy pz apart", 0.8, 1.7, {1, 1, 0}, {0, 0, 1}, {0.0, 0.0, 0.0}, {0.6, 0.9, -0.4}},
    {"dzz dxx apart", 0.35, 0.6, {0, 0, 2}, {2, 0, 0}, {1.0, -0.2, 0.3}, {-0.1, 0.5, -0.9}},
    {"fxyz dyy apart", 0.5, 0.45, {1, 1, 1}, {0, 2, 0}, {0.1, 0.2, 0.3}, {0.9, -0.7, 0.2}},
    {"fxxx fxxz apart", 0.3, 0.25, {3, 0, 0}, {2, 0, 1}, {0.0, 0.0, 0.0}, {1.2, 0.3, -0.6}},
    {"kinetic l+2", 0.6, 0.9, {3, 2, 0}, {2, 0, 3}, {0.3, -0.3, 0.1}, {-0.4, 0.2, 0.8}},
};

double primitive_overlap(const Pair& c, bool core) {
    // The largest case in the table, "kinetic l+2", has N = 3 + 2 + 2 + 3 = 10 and needs entries 0
    // to 10. With a negative N gpt writes no entry and the zeros remain.
    std::array<double, 32> powers{};
    double P[3];
    const int N = c.l1[0] + c.l1[1] + c.l1[2] + c.l2[0] + c.l2[1] + c.l2[2];
    gpt(c.a, c.b, c.A[0], c.A[1], c.A[2], c.B[0], c.B[1], c.B[2], P[0], P[1], P[2], N,
        powers.data());
    // Both functions take the same arguments, so one call serves either; gpt must already have
    // filled P and powers.
    auto f = core ? overlap_core : overlap;
    return f(c.a, c.b, c.l1[0], c.l1[1], c.l1[2], c.l2[0], c.l2[1], c.l2[2], c.A[0], c.A[1], c.A[2],
             c.B[0], c.B[1], c.B[2], P[0], P[1], P[2], powers.data());
}

TEST(PrimitiveOverlap, AgreesWithQuadratureOfTheProductOfOneDimensionalIntegrals) {
    for (const Pair& c : pairs) {
        // The three-dimensional integral factorises into one integral per axis, each done by
        // quadrature.
        long double expected = 1.0L;
        for (int k = 0; k < 3; ++k)
            expected *= overlap_1d(c.a, c.b, c.l1[k], c.l2[k], c.A[k], c.B[k]);
        const double got = primitive_overlap(c, false);
        // The relative part of the tolerance follows the size of the integral; the small absolute
        // part keeps the bound above zero for tiny values.
        EXPECT_NEAR(got, static_cast<double>(expected), 1e-13 * std::abs(expected) + 1e-16)
            << c.name;
        // overlap_core leaves out exactly the pair exponential
        double r2 = 0.0;
        for (int k = 0; k < 3; ++k)
            r2 += (c.A[k] - c.B[k]) * (c.A[k] - c.B[k]);
        // For "s s apart", r2 = 0.09 + 0.64 + 1.21 = 1.94 and a * b / (a + b) = 0.52 / 1.7, so the
        // factor put back is exp(-0.593), about 0.552.
        EXPECT_NEAR(primitive_overlap(c, true) * std::exp(-c.a * c.b / (c.a + c.b) * r2), got,
                    1e-14 * std::abs(got) + 1e-17)
            << c.name;
    }
}

TEST(PrimitiveOverlap, ParityOnOneCentreAndNegativeExponentsGiveExactZero) {
    // On a shared centre an odd total power along one axis makes the integrand antisymmetric, so
    // it integrates to zero. The cases with a negative power have separated centres, so their zero
    // comes from the power itself. EXPECT_EQ allows no rounding residue.
    const std::vector<Pair> zero = {
        {"s px same centre", 1.0, 0.5, {0, 0, 0}, {1, 0, 0}, {0.3, 0.2, 0.1}, {0.3, 0.2, 0.1}},
        {"dxy s same centre", 1.0, 0.5, {1, 1, 0}, {0, 0, 0}, {0.0, 0.0, 0.0}, {0.0, 0.0, 0.0}},
        {"negative x power", 1.0, 0.5, {-1, 0, 0}, {0, 0, 0}, {0.0, 0.0, 0.0}, {0.5, 0.0, 0.0}},
        {"negative z power", 1.0, 0.5, {0, 0, 1}, {0, 0, -2}, {0.0, 0.0, 0.0}, {0.5, 0.0, 0.0}},
    };
    for (const Pair& c : zero) {
        EXPECT_EQ(primitive_overlap(c, true), 0.0) << c.name;
        EXPECT_EQ(primitive_overlap(c, false), 0.0) << c.name;
    }
}

TEST(PrimitiveOverlap, SPairFormsAgree) {
    const double a = 1.7, b = 0.3;
    const double A[3] = {0.1, 0.2, -0.3}, B[3] = {-0.6, 0.5, 0.4};
    const double ss = ssoverlap(a, b, A[0], A[1], A[2], B[0], B[1], B[2]);
    EXPECT_NEAR(opf(a, b, 1.0, 1.0, A[0], A[1], A[2], B[0], B[1], B[2]), ss, 1e-15 * ss);
    // The third and fourth arguments multiply the integral: 0.5 * -3.0 = -1.5.
    EXPECT_NEAR(opf(a, b, 0.5, -3.0, A[0], A[1], A[2], B[0], B[1], B[2]), -1.5 * ss, 1e-15 * ss);
    const Pair c{"s s", a, b, {0, 0, 0}, {0, 0, 0}, {A[0], A[1], A[2]}, {B[0], B[1], B[2]}};
    EXPECT_NEAR(primitive_overlap(c, false), ss, 1e-15 * ss);
    // (pi / (a + b))^(3/2) at coincident centres
    EXPECT_NEAR(ssoverlap(a, b, 0, 0, 0, 0, 0, 0), std::pow(M_PI / (a + b), 1.5), 1e-15);
}

TEST(PrimitiveOverlap, GptWritesPowersZeroToNOnly) {
    for (int N : {-1, 0, 4}) {
        std::array<double, 8> powers;
        // The powers are all positive, so an entry still at -5.0 was not written. N = -1 must
        // leave all eight untouched and N = 4 the last three.
        powers.fill(-5.0);
        double Px, Py, Pz;
        // The exponents add up to 2, so entry k is 2^(-(k + 3) / 2): 0.3536 for k = 0 and 0.25 for
        // k = 1. The centre is the exponent-weighted mean, (-0.25, 0.75, 1.75), and is expected
        // for N = -1 as well.
        gpt(0.75, 1.25, 1.0, 2.0, 3.0, -1.0, 0.0, 1.0, Px, Py, Pz, N, powers.data());
        for (int k = 0; k < static_cast<int>(powers.size()); ++k)
            EXPECT_EQ(powers[k], k <= N ? std::pow(2.0, -(k + 3) / 2.0) : -5.0)
                << "N = " << N << ", k = " << k;
        EXPECT_DOUBLE_EQ(Px, (0.75 * 1.0 - 1.25 * 1.0) / 2.0);
        EXPECT_DOUBLE_EQ(Py, 0.75 * 2.0 / 2.0);
        EXPECT_DOUBLE_EQ(Pz, (0.75 * 3.0 + 1.25) / 2.0);
    }
}

// ---- fullx on real molecules

using testing::Atom;

void set_up(const std::string& basis_file, const std::vector<Atom>& atoms, bool debug = false) {
    testing::set_up_scf_record(basis_file, atoms, debug);
}

using Matrix = std::vector<double>;

// Matrices are flat and column-major with indices from 0: element (i, j) sits at i + j * n.
Matrix product(const Matrix& a, const Matrix& b, int n) {
    Matrix c(static_cast<std::size_t>(n) * n, 0.0);
    for (int j = 0; j < n; ++j)
        for (int k = 0; k < n; ++k)
            for (int i = 0; i < n; ++i)
                c[i + j * n] += a[i + k * n] * b[k + j * n];
    return c;
}

Matrix record_matrix(const calc::Qm_array<double>& a) {
    return Matrix(a.begin(), a.end());
}

// max |X S X - target|
double xsx_deviation(const Matrix& target) {
    // The target must have nbasis * nbasis elements, as it is indexed in step with the product.
    const int n = bas::nbasis;
    const Matrix x = record_matrix(zarku_qm_struct.x);
    // No transpose is taken on the left factor, which relies on X being symmetric.
    const Matrix xsx = product(product(x, record_matrix(zarku_qm_struct.s), n), x, n);
    double worst = 0.0;
    for (std::size_t k = 0; k < xsx.size(); ++k)
        worst = std::max(worst, std::abs(xsx[k] - target[k]));
    return worst;
}

Matrix identity(int n) {
    Matrix id(static_cast<std::size_t>(n) * n, 0.0);
    for (int i = 0; i < n; ++i)
        id[i + i * n] = 1.0;
    return id;
}

// A diagonal of 1 means that the contracted functions are normalised. The two triangles are
// compared exactly, so they must hold identical values and not merely close ones.
void expect_symmetric_unit_diagonal() {
    const int n = bas::nbasis;
    const auto s = zarku_qm_struct.s.view();
    for (int i = 1; i <= n; ++i) {
        EXPECT_NEAR(s(i, i), 1.0, 1e-12) << "S(" << i << "," << i << ")";
        for (int j = 1; j < i; ++j)
            EXPECT_EQ(s(i, j), s(j, i)) << "S(" << i << "," << j << ")";
    }
}

TEST(Fullx, HydrogenMoleculeInSto3gHasTheTextbookOverlap) {
    set_up("STO-3G.BAS", {{1, 0.0, 0.0, 0.0}, {1, 0.0, 0.0, 1.4}});
    ASSERT_EQ(bas::nbasis, 2);
    fullx();
    const auto s = zarku_qm_struct.s.view();
    // The tolerance is half a unit in the fourth decimal, the precision of the reference value.
    EXPECT_NEAR(s(1, 2), 0.6593, 5e-5) << std::setprecision(10) << s(1, 2);
    expect_symmetric_unit_diagonal();
    EXPECT_LT(xsx_deviation(identity(2)), 1e-13);
    // X = S^-1/2 of [[1, s], [s, 1]] in closed form
    const double p = 1.0 / std::sqrt(1.0 + s(1, 2)), m = 1.0 / std::sqrt(1.0 - s(1, 2));
    // The eigenvalues of S are 1 + s and 1 - s, with vectors (1, 1)/sqrt 2 and (1, -1)/sqrt 2. For
    // s = 0.6593, p = 0.776 and m = 1.713, so X(1,1) is about 1.245 and X(2,1) about -0.468.
    EXPECT_NEAR(zarku_qm_struct.x(1, 1), (p + m) / 2, 1e-13);
    EXPECT_NEAR(zarku_qm_struct.x(2, 1), (p - m) / 2, 1e-13);
}

TEST(Fullx, WaterIn631GStarIsOrthonormalised) {
    set_up("6-31GS.BAS", {{8, 0.0, 0.0, 0.0}, {1, 1.4305, 0.0, 1.1093}, {1, -1.4305, 0.0, 1.1093}});
    // Oxygen brings 15 functions, counting six Cartesian d functions, and each hydrogen two.
    ASSERT_EQ(bas::nbasis, 19);
    fullx();
    expect_symmetric_unit_diagonal();
    EXPECT_LT(xsx_deviation(identity(19)), 1e-12);
    // X symmetric to rounding
    const auto x = zarku_qm_struct.x.view();
    for (int i = 1; i <= 19; ++i)
        for (int j = 1; j < i; ++j)
            EXPECT_NEAR(x(i, j), x(j, i), 1e-13) << i << "," << j;
    // Overlaps across the molecule: the px of oxygen with the s of a hydrogen on the +x side is
    // positive, with the mirrored one negative and equal in size.
    const auto s = zarku_qm_struct.s.view();
    // The list is indexed by atom from 0, so [1] and [2] are the hydrogens, while the function
    // numbers in it count from 1 like the indices of s.
    const int h1 = bas::zarku_basis.first_basis[1], h2 = bas::zarku_basis.first_basis[2];
    const int px = 3; // O: 1s, 2s, 2px, 2py, 2pz, ...
    // Guards the hard-coded px: the x power of function 3 must be 1, or the sign checks below
    // would look at another function.
    ASSERT_EQ(bas::itype_view()(1, px), 1);
    EXPECT_GT(s(h1, px), 0.1);
    EXPECT_NEAR(s(h2, px), -s(h1, px), 1e-14);
}

TEST(Fullx, NearLinearDependenceIsDroppedFromX) {
    // Two hydrogens 0.005 bohr apart: their s functions differ by one direction of tiny norm.
    set_up("STO-3G.BAS", {{1, 0.0, 0.0, 0.0}, {1, 0.0, 0.0, 0.005}});
    fullx();
    const double s12 = zarku_qm_struct.s(1, 2);
    // 1 - s is the smaller eigenvalue of S, and the bound is 1e-4 rounded to single precision. If
    // the direction were kept, its factor 1/sqrt(1 - s) would exceed 100.
    ASSERT_LT(1.0 - s12, 9.999999747378752e-05);
    // Only the bonding direction (1, 1)/sqrt 2 is kept: X = (1 + s)^-1/2 u u^T, X S X = u u^T.
    const double kept = 1.0 / std::sqrt(1.0 + s12);
    // Each element of u u^T is 1/2. With s close to 1, kept is about 0.707 and all four elements
    // of X are about 0.354.
    for (int i = 1; i <= 2; ++i)
        for (int j = 1; j <= 2; ++j)
            EXPECT_NEAR(zarku_qm_struct.x(i, j), kept / 2, 1e-12) << i << "," << j;
    EXPECT_LT(xsx_deviation({0.5, 0.5, 0.5, 0.5}), 1e-12);
}

TEST(Fullx, SingleFunctionGivesUnitX) {
    set_up("STO-3G.BAS", {{1, 0.3, -0.2, 0.1}});
    ASSERT_EQ(bas::nbasis, 1);
    fullx();
    EXPECT_NEAR(zarku_qm_struct.s(1, 1), 1.0, 1e-14);
    EXPECT_NEAR(zarku_qm_struct.x(1, 1), 1.0, 1e-14);
}

TEST(Fullx, DebugPrintsOverlapAndX) {
    testing::Captured_unit out(zarku_files_module::ioutfile, "fullx_debug");
    set_up("STO-3G.BAS", {{1, 0.0, 0.0, 0.0}, {1, 0.0, 0.0, 1.4}}, true);
    fullx();
    const std::string text = out.text();
    const auto x_at = text.find("THE X MATRIX\n");
    // rfind with position 0 matches only at the very start, so nothing may be printed before the
    // overlap heading.
    ASSERT_EQ(text.rfind("THE OVERLAP MATRIX\n", 0), 0u) << text;
    ASSERT_NE(x_at, std::string::npos) << text;
    // F18.10 values: S12 below the overlap heading, X11 below the X heading
    char s12[32], x11[32];
    std::snprintf(s12, sizeof s12, "%18.10f", zarku_qm_struct.s(2, 1));
    std::snprintf(x11, sizeof x11, "%18.10f", zarku_qm_struct.x(1, 1));
    // A missing value fails here too, since npos is not below x_at.
    EXPECT_LT(text.find(s12), x_at) << text;
    EXPECT_GT(text.find(x11, x_at), x_at) << text;
}

TEST(Fullx, RecordMadeForAnotherBasisIsRefused) {
    set_up("STO-3G.BAS", {{1, 0.0, 0.0, 0.0}, {1, 0.0, 0.0, 1.4}});
    // The record takes its size through the nbasis pointer. Freeing the arrays, pointing it at 1
    // and allocating again leaves a record for one function while the basis still has two, which
    // fullx must refuse.
    calc::deallocate_zarku_qm_struct(zarku_qm_struct);
    int one = 1;
    zarku_qm_struct.nbasis = &one;
    calc::allocate_zarku_qm_struct(zarku_qm_struct);
    const auto f = testing::failure_of([] { fullx(); });
    EXPECT_EQ(f.status, 1);
    // The whole output is compared, so the message has to be the only thing printed.
    EXPECT_EQ(f.output,
              "\n| Error: The overlap needs the SCF record made for 2 basis functions\n\n");
}

} // namespace
} // namespace zarku::zarku_overlap_module

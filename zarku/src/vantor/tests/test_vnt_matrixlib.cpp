// The dense matrices of the internal coordinates, their inversion, determinant and symmetric
// eigen-decomposition, print-out and checkpoint record; the optimiser's plain-array wrappers
// and the one-process parallel layer.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "lib/lapack.h"
#include "zarku/src/vantor/tests/vnt_test_support.h"
#include "zarku/src/vantor/vnt_checkpoint.h"
#include "zarku/src/vantor/vnt_hdlc_errflag.h"
#include "zarku/src/vantor/vnt_hdlc_matrixlib.h"
#include "zarku/src/vantor/vnt_linalg.h"

namespace zarku {
namespace {

using namespace vnthdlc_matrixlib;
using testing::contains;
using testing::run_guarded;

class Matrices : public ::testing::Test {
protected:
    void SetUp() override { vnt_global::vnt_global_reset(); }
    // The local matrices of a test body are destroyed before TearDown runs, so a nonzero count
    // means that a library call kept or lost storage.
    void TearDown() override {
        // Every matrix of a test is gone by now: nothing may stay counted.
        EXPECT_EQ(vnt_allocate::counters().storage, 0);
        vnt_global::vnt_global_reset();
    }

    // Lets tests write a matrix as it is read on paper, while the storage is by columns and
    // indices start at 1. For a 2 x 3 matrix m(2,1) takes by_rows[(2-1)*3 + 1 - 1], the fourth
    // number. by_rows must hold nrow * ncol values.
    static Matrix from(std::int32_t nrow, std::int32_t ncol, const std::vector<double>& by_rows,
                       std::string_view name = "m") {
        Matrix m = matrix_create(nrow, ncol, name);
        for (std::int32_t i = 1; i <= nrow; ++i)
            for (std::int32_t j = 1; j <= ncol; ++j)
                m(i, j) = by_rows[static_cast<std::size_t>((i - 1) * ncol + j - 1)];
        return m;
    }
    // Gives the elements in storage order, so columns come first: a matrix made from rows
    // {1,2,3,4} reads back as 1, 3, 2, 4.
    static std::vector<double> values(const Matrix& m) {
        return {m.data.flat().begin(), m.data.flat().end()};
    }
};

TEST_F(Matrices, InversionAndDeterminant) {
    struct Case {
        const char* what;
        std::int32_t n;
        std::vector<double> a;       // by rows
        std::vector<double> inverse; // by rows; empty: left unchanged
        int status;
        double det;
    };
    // The singular case eliminates to a second pivot of exactly zero (2 - 0.5 * 4), so no rounding
    // hides it. The interchange case has a zero first pivot; it can only be factored by swapping
    // rows, and the swap makes the determinant -1.
    const std::vector<Case> cases = {
        {"diagonal", 2, {2, 0, 0, 4}, {0.5, 0, 0, 0.25}, 0, 8.0},
        {"singular", 2, {1, 2, 2, 4}, {}, 2, 0.0},
        {"row interchange", 2, {0, 1, 1, 0}, {0, 1, 1, 0}, 0, -1.0},
        {"general",
         3,
         {4, 1, 0, 1, 3, 1, 0, 1, 2},
         {5.0 / 18, -1.0 / 9, 1.0 / 18, -1.0 / 9, 4.0 / 9, -2.0 / 9, 1.0 / 18, -2.0 / 9, 11.0 / 18},
         0,
         18.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Matrix m = from(c.n, c.n, c.a);
        // Start values that no case expects, so that both results must have been written.
        double det = -5.0;
        int status = -9;
        const auto o = run_guarded("inv", [&] { status = matrix_invert(m, det, true); });
        EXPECT_EQ(status, c.status);
        EXPECT_NEAR(det, c.det, 1e-12);
        // An empty inverse stands for a matrix that must come back as it went in.
        const Matrix expect = from(c.n, c.n, c.inverse.empty() ? c.a : c.inverse);
        for (std::size_t k = 0; k < values(m).size(); ++k)
            EXPECT_NEAR(values(m)[k], values(expect)[k], 1e-14);
        // The warning is compared with the status in both directions: it must appear for the
        // singular matrix and stay away for the others.
        EXPECT_EQ(contains(o.report, "Warning: attempt to invert a (probably) singular matrix\n"
                                     "Matrix is left unchanged and determinant is set to zero\n"),
                  c.status != 0)
            << o.report;
    }
}

TEST_F(Matrices, DeterminantMantissaAndExponent) {
    // diag(2,3,4,5): 120 = 1.2e2.
    std::vector<double> a(16, 0.0);
    // A step of 5 runs down the diagonal of a 4 x 4 matrix. A diagonal matrix is its own LU
    // factorisation, and the pivots 1 to 4 mean no interchange, so no factorisation is needed
    // first.
    for (int i = 0; i < 4; ++i)
        a[i * 5] = i + 2.0;
    const std::vector<std::int32_t> pivots = {1, 2, 3, 4};
    std::array<double, 2> det{};
    dgedet(a, 4, 4, pivots, det, 11);
    // The result is a pair, mantissa and power of ten, so that a product of many pivots can
    // neither overflow nor underflow.
    EXPECT_NEAR(det[0], 1.2, 1e-14);
    EXPECT_EQ(det[1], 2.0);
    // Sentinels, to show that the job without a determinant leaves the output alone.
    det = {7.0, 7.0};
    dgedet(a, 4, 4, pivots, det, 1); // job below 10: nothing
    EXPECT_EQ(det[0], 7.0);
}

TEST_F(Matrices, TinyDeterminantOfALargeMatrixDoesNotEndTheRun) {
    // 1e-3 times a Householder reflection: eigenvalues 1e-3 (399 times) and -1e-3, so the
    // determinant is -1e-1200, far below what a double holds.
    const int n = 400;
    std::vector<double> v(n);
    std::mt19937 rng(7);
    std::normal_distribution<double> g;
    double norm = 0.0;
    for (double& x : v) {
        // norm collects the sum of squares; the root is taken when v is scaled to unit length
        // below, which the reflection I - 2vv' needs to be orthogonal.
        x = g(rng);
        norm += x * x;
    }
    for (double& x : v)
        x /= std::sqrt(norm);
    std::vector<double> a(static_cast<std::size_t>(n) * n);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
            a[i + j * n] = 1e-3 * ((i == j ? 1.0 : 0.0) - 2.0 * v[i] * v[j]);
    // dgetrf_ overwrites its input with the factors, and a is still needed intact for the
    // inversion.
    std::vector<double> lu = a;
    std::vector<int> piv(n);
    int info = 0;
    dgetrf_(&n, &n, lu.data(), &n, piv.data(), &info);
    ASSERT_EQ(info, 0);
    std::array<double, 2> det{};
    dgedet(lu, n, n, piv, det, 11);
    // Adding 1200 to the exponent before pow keeps the value in range. It also makes the check
    // indifferent to rounding at a decade: -1.0 with -1200 and -9.99... with -1201 both give about
    // -1.
    EXPECT_NEAR(det[0] * std::pow(10.0, det[1] + 1200.0), -1.0, 1e-9);

    double d = 1.0;
    int status = -1;
    const auto o = run_guarded("big", [&] { status = array_invert(a, d, true, n); });
    EXPECT_EQ(o.status, 0);
    // A determinant too small for a double must not be taken for a singular matrix. Only the
    // status and the inverse are checked, not d. The inverse follows from H H = I, and k % (n + 1)
    // == 0 picks out the diagonal elements.
    EXPECT_EQ(status, 0);
    // The inverse of c H is H / c.
    for (int k : {0, 17, 399 * 400 + 5, 123 * 400 + 321})
        EXPECT_NEAR(a[k], 1e3 * ((k % (n + 1) == 0 ? 1.0 : 0.0) - 2.0 * v[k % n] * v[k / n]), 1e-9);
}

TEST_F(Matrices, Diagonalisation) {
    // nval smaller than n asks for part of the spectrum. lowfirst then decides both which end is
    // returned and in which order.
    struct Case {
        const char* what;
        std::int32_t n, nval;
        std::vector<double> a; // symmetric
        bool lowfirst;
        std::vector<double> evals;
    };
    // The last matrix has the eigenvalues 2 - sqrt(2), 2 and 2 + sqrt(2); two of them, largest
    // first, leave out the smallest.
    const std::vector<Case> cases = {
        {"all, ascending", 2, 2, {2, 1, 1, 2}, true, {1, 3}},
        {"all, descending", 2, 2, {2, 1, 1, 2}, false, {3, 1}},
        {"subset, smallest", 3, 1, {1, 0, 0, 0, 2, 0, 0, 0, 3}, true, {1}},
        {"subset, largest", 3, 1, {1, 0, 0, 0, 2, 0, 0, 0, 3}, false, {3}},
        {"subset of two, largest first",
         3,
         2,
         {2, -1, 0, -1, 2, -1, 0, -1, 2},
         false,
         {2 + std::sqrt(2.0), 2.0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Matrix a = from(c.n, c.n, c.a, "hessian");
        // The number of eigenvalues wanted is not an argument: it is carried by the shapes of
        // evals and evect.
        Matrix evals = matrix_create(c.nval, 1, "evals");
        Matrix evect = matrix_create(c.n, c.nval, "evect");
        const std::vector<double> before = values(a);
        EXPECT_EQ(matrix_diagonalise(a, evect, evals, c.lowfirst), 0);
        // The solver may destroy its work array, but the caller's matrix has to come back
        // untouched.
        EXPECT_EQ(values(a), before);
        for (std::int32_t k = 1; k <= c.nval; ++k) {
            EXPECT_NEAR(evals(k, 1), c.evals[k - 1], 1e-12);
            // A v = lambda v, |v| = 1.
            double len = 0.0;
            // Eigenvectors are fixed only up to sign, so they are checked through the residual A v
            // - lambda v and their length and not against stored components.
            for (std::int32_t i = 1; i <= c.n; ++i) {
                double av = 0.0;
                for (std::int32_t j = 1; j <= c.n; ++j)
                    av += a(i, j) * evect(j, k);
                EXPECT_NEAR(av, evals(k, 1) * evect(i, k), 1e-12);
                len += evect(i, k) * evect(i, k);
            }
            EXPECT_NEAR(len, 1.0, 1e-12);
        }
    }
}

TEST_F(Matrices, InconsistentDiagonalisationRequestsReturnMinusOne) {
    Matrix a = from(3, 3, {1, 0, 0, 0, 2, 0, 0, 0, 3}, "hessian");
    // Four eigenvalues from a matrix of order three: the request is turned down with -1 and a
    // message, not by ending the run.
    Matrix evals = matrix_create(4, 1, "evals");
    Matrix evect = matrix_create(3, 3, "evect");
    int status = 0;
    const auto o = run_guarded("diag", [&] { status = matrix_diagonalise(a, evect, evals, true); });
    EXPECT_EQ(status, -1);
    // Names are padded with blanks to 20 characters, which the expected text has to reproduce.
    EXPECT_EQ(o.report, "More eigenvalues requested than the order of the matrix\n"
                        "Names of the matrices: hessian             evals               \n");
    // The second inconsistency is a matrix that is not square.
    Matrix rect = matrix_create(3, 2, "rect");
    Matrix ev3 = matrix_create(3, 1, "ev");
    EXPECT_EQ(
        run_guarded("sq", [&] { status = matrix_diagonalise(rect, evect, ev3, true); }).status, 0);
    EXPECT_EQ(status, -1);
}

TEST_F(Matrices, ElementAccessCopyAndTranspose) {
    // Given by rows, this is stored as 1 to 6 in sequence, which makes the copies below easy to
    // read.
    Matrix m = from(3, 2, {1, 4, 2, 5, 3, 6}, "geometry");
    std::vector<double> a(10, -1.0);
    // A count below the six elements stops early and a count above them stops at the sixth; the
    // rest of the target keeps its -1.
    matrix_get(m, 5, a);
    EXPECT_EQ(a, (std::vector<double>{1, 2, 3, 4, 5, -1, -1, -1, -1, -1}));
    matrix_get(m, 10, a);
    EXPECT_EQ(a, (std::vector<double>{1, 2, 3, 4, 5, 6, -1, -1, -1, -1}));
    std::vector<double> row(2, -1.0);
    // Rows 0 and 4 lie just outside 1 to 3. They are ignored without an error code, so a caller
    // sees it only by the unchanged row.
    EXPECT_EQ(matrix_get_row(m, 2, row, 0), 0);
    EXPECT_EQ(matrix_get_row(m, 2, row, 4), 0);
    EXPECT_EQ(row, (std::vector<double>{-1, -1}));
    matrix_get_row(m, 2, row, 2);
    EXPECT_EQ(row, (std::vector<double>{2, 5}));
    matrix_set_column(m, 3, std::vector<double>{7, 8, 9}, 2);
    EXPECT_EQ(values(m), (std::vector<double>{1, 2, 3, 7, 8, 9}));

    // Same element count: the target keeps its shape and name.
    Matrix src = from(2, 3, {1, 2, 3, 4, 5, 6}, "source");
    Matrix same = matrix_create(3, 2, "target");
    // The copy goes by storage order and not by index: src(1,2) = 2 is the third element and lands
    // in same(3,1).
    matrix_copy(src, same);
    EXPECT_EQ(same.nrow, 3);
    EXPECT_EQ(same.name, "target              ");
    EXPECT_EQ(values(same), values(src));
    Matrix other = matrix_create(4, 4, "target");
    // With 16 elements against 6 the target is remade, and so takes over the shape and the name of
    // the source.
    matrix_copy(src, other);
    EXPECT_EQ(other.nrow, 2);
    EXPECT_EQ(other.ncol, 3);
    EXPECT_EQ(other.name, "source              ");

    matrix_transpose(src);
    EXPECT_EQ(src.nrow, 3);
    EXPECT_EQ(src.name, "source              ");
    EXPECT_EQ(values(src), (std::vector<double>{1, 2, 3, 4, 5, 6}));
    // For a single row the storage order does not change, only the shape does.
    Matrix vec = from(1, 5, {1, 2, 3, 4, 5});
    matrix_transpose(vec);
    EXPECT_EQ(vec.nrow, 5);
    EXPECT_EQ(values(vec), (std::vector<double>{1, 2, 3, 4, 5}));
    // Stored as 1, 3, 2, 4 before the transpose, so the sorted result shows that the off-diagonal
    // elements were exchanged.
    Matrix sq = from(2, 2, {1, 2, 3, 4});
    matrix_transpose(sq);
    EXPECT_EQ(values(sq), (std::vector<double>{1, 2, 3, 4}));

    // Value copies own their elements.
    Matrix copy = sq;
    copy(1, 1) = 100.0;
    EXPECT_EQ(sq(1, 1), 1.0);
    EXPECT_EQ(matrix_length(from(1, 2, {3, -4})), 5.0);
    EXPECT_EQ(matrix_absmax(from(1, 3, {3, -7, 1})), 7.0);
    // The target is also the first operand, which must work: 1 + 100 gives 101 and the other
    // elements double.
    matrix_add(sq, sq, copy);
    EXPECT_EQ(values(sq), (std::vector<double>{101, 4, 6, 8}));
}

// Triple loop reference of c = alpha a b + beta c, column-major.
std::vector<double> reference_product(int m, int n, int k, double alpha,
                                      const std::vector<double>& a, const std::vector<double>& b,
                                      double beta, std::vector<double> c) {
    // c is taken by value, so the caller's array stays as it was and can be reused for the next
    // alpha and beta.
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < m; ++i) {
            double s = 0.0;
            for (int l = 0; l < k; ++l)
                s += a[i + l * m] * b[l + j * k];
            c[i + j * m] = alpha * s + beta * c[i + j * m];
        }
    return c;
}

TEST_F(Matrices, ProductsAgainstATripleLoop) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    // Three different sizes, so that a mixed-up dimension or stride cannot pass unnoticed.
    const int m = 3, n = 5, k = 4;
    std::vector<double> a(m * k), b(k * n), c(m * n);
    for (auto* v : {&a, &b, &c})
        for (double& x : *v)
            x = u(rng);
    struct Case {
        double alpha, beta;
    };
    for (const Case cs : {Case{1.0, 0.0}, Case{1.0, 1.0}, Case{-0.5, 2.0}}) {
        SCOPED_TRACE(cs.beta);
        // In the beta = 0 case got is filled with NaN. Since 0 * NaN is NaN, a routine that scaled
        // the old contents instead of ignoring them would fail.
        std::vector<double> got = c;
        if (cs.beta == 0.0)
            std::fill(got.begin(), got.end(), std::nan("")); // overwritten, never read
        vnt_matrix_multiply(m, n, k, cs.alpha, a, b, cs.beta, got);
        // The reference uses the finite c, not the NaN-filled copy.
        const auto want = reference_product(m, n, k, cs.alpha, a, b, cs.beta, c);
        for (int i = 0; i < m * n; ++i)
            EXPECT_NEAR(got[i], want[i], 1e-14);

        Matrix ma = matrix_create(m, k, "a"), mb = matrix_create(k, n, "b"),
               mc = matrix_create(m, n, "c");
        // matrix_set takes the plain array in storage order, so the objects hold the same numbers
        // and the same reference applies.
        matrix_set(ma, m * k, a);
        matrix_set(mb, k * n, b);
        matrix_set(mc, m * n, c);
        matrix_multiply(cs.alpha, ma, mb, cs.beta, mc);
        for (int i = 0; i < m * n; ++i)
            EXPECT_NEAR(mc.data.flat()[i], want[i], 1e-14);
    }
    // A 3 x 4 matrix times itself: the inner sizes 4 and 3 disagree, and this time the run ends.
    Matrix ma = matrix_create(m, k, "a"), wrong = matrix_create(m, n, "c");
    const auto o = run_guarded("mm", [&] { matrix_multiply(1.0, ma, ma, 0.0, wrong); });
    EXPECT_EQ(o.status, 1);
    EXPECT_TRUE(contains(o.report, "Mismatch dimensions - nlink   4   3\n")) << o.report;
    EXPECT_TRUE(contains(o.report, "VANTOR ERROR:\nMatrix error\n"));
    EXPECT_EQ(o.log, "HDLC-errflag, action: abort\n");
}

// The expected print-out of a 3 x 14 matrix with m(i,j) = i + j/100, blank lines as given.
std::string expected_print(const std::string& blank) {
    std::string s;
    for (int first : {1, 13}) {
        // Twelve columns fit in a block, so 14 columns give the blocks 1 to 12 and 13 to 14.
        const int last = std::min(first + 11, 14);
        s += blank + "\n      ";
        // The heading field 3x,i3,3x is nine wide like f9.5, and the six blanks before it match
        // the row number's i5,1x, so the columns line up.
        for (int j = first; j <= last; ++j)
            s += kestro::ffmt::format("(3x,i3,3x)", {j});
        s += "\n" + blank + "\n";
        for (int i = 1; i <= 3; ++i) {
            s += kestro::ffmt::format("(i5,1x)", {i});
            for (int j = first; j <= last; ++j)
                s += kestro::ffmt::format("(f9.5)", {i + j / 100.0});
            s += "\n";
        }
    }
    return s;
}

TEST_F(Matrices, PrintOut) {
    Matrix m = matrix_create(3, 14, "wide");
    for (int i = 1; i <= 3; ++i)
        for (int j = 1; j <= 14; ++j)
            m(i, j) = i + j / 100.0;
    // The object version prints a title with the padded name and blank lines of one space; the
    // plain-array version has no title and truly empty lines, hence the argument of
    // expected_print.
    auto o = run_guarded("print", [&] { matrix_print(m); });
    EXPECT_EQ(o.report, "  \nContents of matrix: wide                \n"
                        " ---------------------------------------\n" +
                            expected_print(" "));
    o = run_guarded("vprint", [&] { vnt_matrix_print(3, 14, m.data.flat()); });
    EXPECT_EQ(o.report, expected_print(""));
    // Unlike the object version below, the plain-array one prints nothing at all when there are no
    // columns.
    o = run_guarded("none", [&] { vnt_matrix_print(3, 0, m.data.flat()); });
    EXPECT_EQ(o.report, "");

    // No columns: one block whose lines hold only the row numbers.
    Matrix empty = matrix_create(2, 0, "empty");
    o = run_guarded("empty", [&] { matrix_print(empty); });
    EXPECT_TRUE(o.report.ends_with(" \n      \n \n    1 \n    2 \n")) << o.report;

    // A default-constructed matrix has no elements allocated, which is an error and not the same
    // as a matrix with zero columns.
    Matrix bare;
    o = run_guarded("bare", [&] { matrix_print(bare); });
    EXPECT_EQ(o.status, 1);
    EXPECT_TRUE(contains(o.report, "matrix not allocated in matrix_print"));
}

TEST_F(Matrices, CheckpointRecordRoundTrip) {
    const auto path = (testing::scratch_dir("mat") / "m.chk").string();
    constexpr int unit = 42;
    // 6e-300 needs a three-digit exponent, which the text form has to carry without loss.
    Matrix m = from(2, 3, {1, 2, 3, 4, 5, 6e-300}, "B matrix");
    for (bool text : {false, true}) {
        SCOPED_TRACE(text);
        // Starts as true, so that a successful write has to clear it.
        bool failed = true;
        if (text)
            kestro::units::open(unit, path, kestro::units::Status::replace,
                                kestro::units::Form::formatted, kestro::units::Position::rewind);
        else
            vnt_checkpoint::open_write(unit, path);
        hdlc_wr_matrix(unit, m, text, failed);
        EXPECT_FALSE(failed);
        vnt_checkpoint::close(unit);
        if (text)
            kestro::units::open(unit, path, kestro::units::Status::old_file,
                                kestro::units::Form::formatted, kestro::units::Position::rewind);
        else
            vnt_checkpoint::open_read(unit, path);
        // Shape and name differ from the record on purpose: the reader must resize the target and
        // not just fill it.
        Matrix back = matrix_create(4, 1, "other");
        hdlc_rd_matrix(unit, back, text, failed);
        vnt_checkpoint::close(unit);
        EXPECT_FALSE(failed);
        EXPECT_EQ(back.nrow, 2);
        EXPECT_EQ(back.ncol, 3);
        EXPECT_EQ(back.total, 6);
        EXPECT_EQ(back.name, m.name);
        // Compared exactly, for the text form too, so it must write enough digits to recover each
        // double.
        EXPECT_EQ(values(back), values(m));
    }

    // Damaged or inconsistent records set failed, end nothing and leave no storage behind.
    const std::string good = testing::file_text(path);
    // The file is written again in binary because the damage below is done at byte offsets of that
    // form.
    vnt_checkpoint::open_write(unit, path);
    bool failed = false;
    hdlc_wr_matrix(unit, m, false, failed);
    vnt_checkpoint::close(unit);
    const std::string bin = testing::file_text(path);
    // The patches replace one four-byte integer each: a total of 7 contradicts 2 x 3 = 6, and the
    // other makes the row count negative. The explicit length 4 is needed because a string made
    // from the bare literal would end at its first zero byte.
    const std::vector<std::pair<const char*, std::string>> bad = {
        {"empty file", ""},
        {"cut in the elements", bin.substr(0, bin.size() - 9)},
        {"sizes only", bin.substr(0, 20)},
        {"wrong total", bin.substr(0, 4) + std::string("\x07\x00\x00\x00", 4) + bin.substr(8)},
        {"negative rows", bin.substr(0, 8) + std::string("\xfe\xff\xff\xff", 4) + bin.substr(12)},
    };
    for (const auto& [what, file] : bad) {
        SCOPED_TRACE(what);
        testing::write_file(path, file);
        vnt_checkpoint::open_read(unit, path);
        Matrix back = matrix_create(2, 2, "kept");
        const auto o = run_guarded("bad", [&] { hdlc_rd_matrix(unit, back, false, failed); });
        vnt_checkpoint::close(unit);
        // A damaged record is reported through failed alone, so the caller can go on without the
        // checkpoint. Storage taken during a broken read would show up in the count in TearDown.
        EXPECT_EQ(o.status, 0);
        EXPECT_TRUE(failed);
        EXPECT_EQ(back.nrow, 2);
    }
}

TEST_F(Matrices, PlainArrayWrappers) {
    const std::vector<double> a = {3, 0, 0, 0, 1, 0, 0, 0, 2};
    std::vector<double> evals(3), evecs(9);
    // The eigenvalues come out in ascending order, so the diagonal 3, 1, 2 is reordered and the
    // vectors with it: the columns are the second, third and first unit vectors, compared by
    // magnitude because their sign is free.
    vnt_matrix_diagonalise(3, a, evals, evecs);
    EXPECT_EQ(evals, (std::vector<double>{1, 2, 3}));
    const std::vector<double> unit_vectors = {0, 1, 0, 0, 0, 1, 1, 0, 0};
    for (int k = 0; k < 9; ++k)
        EXPECT_EQ(std::abs(evecs[k]), unit_vectors[k]);
    std::vector<double> b = {2, 0, 0, 4};
    double det = 0.0;
    // b is replaced by its inverse; the determinant 2 * 4 is exact, so it can be compared for
    // equality.
    vnt_matrix_invert(2, true, b, det);
    EXPECT_EQ(det, 8.0);
    EXPECT_EQ(b, (std::vector<double>{0.5, 0, 0, 0.25}));
}

TEST_F(Matrices, SerialParallelLayer) {
    auto& g = vnt_global::glob;
    // Values of a pretended parallel run, to show that the initialisation sets them and does not
    // rely on defaults.
    g.nprocs = g.ntasks = 5;
    g.rank = g.rank_in_task = g.task_index = 3;
    vnt_mpi_initialize();
    EXPECT_EQ(g.nprocs, 1);
    EXPECT_EQ(g.ntasks, 1);
    EXPECT_EQ(g.reserved_nproc_task, 1);
    EXPECT_EQ(g.rank + g.rank_in_task + g.task_index, 0);
    std::vector<double> r = {1.5, -2.0};
    std::vector<std::int32_t> fails = {0};
    // With one process a sum over tasks has a single term and a broadcast goes to its own sender,
    // so the data must come back unchanged.
    vnt_tasks_real_sum(r, 2);
    vnt_tasks_int_sum(fails, 1);
    vnt_global_real_bcast(r, 2, 0);
    EXPECT_EQ(r, (std::vector<double>{1.5, -2.0}));
    EXPECT_EQ(fails[0], 0);
}

TEST_F(Matrices, ErrorExitEndsTheRunWhateverTheAction) {
    // Even "warn" does not return to the caller; the action changes only the line in the log.
    for (const char* action : {"warn", "stop", "abort"}) {
        const auto o = run_guarded("errflag", [&] { hdlc_errflag("Residue broken", action); });
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.log, "HDLC-errflag, action: " + std::string(action) + "\n");
        EXPECT_TRUE(contains(o.report, "VANTOR ERROR:\nResidue broken\n"));
    }
}

} // namespace
} // namespace zarku

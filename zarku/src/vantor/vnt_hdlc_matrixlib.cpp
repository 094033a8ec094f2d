/*
 * Stores dense real and integer matrices in column-major order and supplies the arithmetic,
 * inversion, diagonalisation, printing and checkpoint transfer built on them. Storage goes through
 * the allocate and deallocate calls of vnt_allocate, so copies, moves and destructors are written
 * out by hand. The Matrix forms of inversion and diagonalisation check shapes and then pass their
 * flat storage to routines that work on plain spans and call LAPACK. Row and column access shares
 * one strided description of a line. Incompatible shapes in add, multiply and invert go to
 * hdlc_errflag, while numerical trouble comes back as a nonzero return value. The reader expects
 * exactly the order of records that the writer produces.
 */
#include "zarku/src/vantor/vnt_hdlc_matrixlib.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "lib/ffmt_read.h"
#include "lib/lapack.h"
#include "lib/units.h"
#include "zarku/src/vantor/vnt_checkpoint.h"
#include "zarku/src/vantor/vnt_global.h"
#include "zarku/src/vantor/vnt_hdlc_errflag.h"

namespace zarku::vnthdlc_matrixlib {

namespace units = kestro::units;
using namespace vnt_allocate;

using vnt_allocate::Int_work;
using vnt_allocate::Real_work;

namespace {

constexpr int out = vnt_global::stdout_unit;

// Names have a fixed width of name_length, cut or filled with blanks, because the checkpoint
// stores them as text of that length.
std::string padded_name(std::string_view name) {
    std::string s(name.substr(0, std::min(name.size(), name_length)));
    s.resize(name_length, ' ');
    return s;
}

// The product is formed in 64 bits, so a large shape cannot overflow before it is compared with
// the real storage size.
std::int64_t elements(const Matrix& m) {
    return static_cast<std::int64_t>(m.nrow) * m.ncol;
}

// Frees the target before looking at the source, so an unallocated source leaves the target
// unallocated too. The two must be different objects, or the data would be gone before it is
// copied; the assignment operators keep to this with their self check.
void copy_tracked(const Real1& from, Real1& to) {
    deallocate_r1(to);
    if (!from.allocated())
        return;
    allocate_r1(to, static_cast<std::int32_t>(from.size()));
    std::copy(from.flat().begin(), from.flat().end(), to.flat().begin());
}
void copy_tracked(const Int1& from, Int1& to) {
    deallocate_i1(to);
    if (!from.allocated())
        return;
    allocate_i1(to, static_cast<std::int32_t>(from.size()));
    std::copy(from.flat().begin(), from.flat().end(), to.flat().begin());
}

// The comparison is strict: level 1 prints from printl 2 upwards.
void report_status(int level, std::string_view text, int status) {
    if (vnt_global::printl > level)
        units::write(out, "(A,I5)", {text, status});
}

} // namespace

// Deep copy: data starts empty and copy_tracked gives it storage of its own, so both matrices can
// be destroyed independently.
Matrix::Matrix(const Matrix& o) : total(o.total), nrow(o.nrow), ncol(o.ncol), name(o.name) {
    copy_tracked(o.data, data);
}
Matrix& Matrix::operator=(const Matrix& o) {
    if (this != &o) {
        total = o.total;
        nrow = o.nrow;
        ncol = o.ncol;
        name = o.name;
        copy_tracked(o.data, data);
    }
    return *this;
}
// The source's data is reset to an empty Real1, so its destructor does not release the storage
// that now belongs here. Its nrow, ncol and total keep their old values, so a moved-from matrix
// must not be judged by its shape.
Matrix::Matrix(Matrix&& o) noexcept
    : total(o.total), nrow(o.nrow), ncol(o.ncol), name(std::move(o.name)), data(std::move(o.data)) {
    o.data = Real1{};
}
Matrix& Matrix::operator=(Matrix&& o) noexcept {
    if (this != &o) {
        // The old storage is released through deallocate_r1 before data is replaced, so that it
        // does not bypass the tracked release.
        deallocate_r1(data);
        total = o.total;
        nrow = o.nrow;
        ncol = o.ncol;
        name = std::move(o.name);
        data = std::move(o.data);
        o.data = Real1{};
    }
    return *this;
}
// Also runs for moved-from and explicitly destroyed matrices, whose data holds nothing any more.
Matrix::~Matrix() {
    deallocate_r1(data);
}

Int_matrix::Int_matrix(const Int_matrix& o) : nrow(o.nrow), ncol(o.ncol) {
    copy_tracked(o.data, data);
}
Int_matrix& Int_matrix::operator=(const Int_matrix& o) {
    if (this != &o) {
        nrow = o.nrow;
        ncol = o.ncol;
        copy_tracked(o.data, data);
    }
    return *this;
}
// Follows the same ownership rule as the Matrix move: the source ends with an empty Int1.
Int_matrix::Int_matrix(Int_matrix&& o) noexcept
    : nrow(o.nrow), ncol(o.ncol), data(std::move(o.data)) {
    o.data = Int1{};
}
Int_matrix& Int_matrix::operator=(Int_matrix&& o) noexcept {
    if (this != &o) {
        deallocate_i1(data);
        nrow = o.nrow;
        ncol = o.ncol;
        data = std::move(o.data);
        o.data = Int1{};
    }
    return *this;
}
Int_matrix::~Int_matrix() {
    deallocate_i1(data);
}

// Both dimensions must be positive for storage of nonzero size. The test is on each one and not on
// the product, since -2 by -3 would otherwise ask for 6 elements. The shape is recorded as given
// in either case.
Matrix matrix_create(std::int32_t nrow, std::int32_t ncol, std::string_view name) {
    Matrix m;
    m.nrow = nrow;
    m.ncol = ncol;
    m.total = nrow * ncol;
    m.name = padded_name(name);
    allocate_r1(m.data, nrow > 0 && ncol > 0 ? nrow * ncol : 0);
    return m;
}

// Releases the elements but leaves shape and name in place, so has_storage and not nrow or ncol
// tells whether the matrix can be used.
std::int32_t matrix_destroy(Matrix& m) {
    deallocate_r1(m.data);
    return 0;
}

// Dimension 1 gives the rows; every other value of i gives the columns.
std::int32_t matrix_dimension(const Matrix& m, std::int32_t i) {
    return i == 1 ? m.nrow : m.ncol;
}

Int_matrix int_matrix_create(std::int32_t nrow, std::int32_t ncol, std::string_view) {
    Int_matrix m;
    m.nrow = nrow;
    m.ncol = ncol;
    allocate_i1(m.data, nrow > 0 && ncol > 0 ? nrow * ncol : 0);
    return m;
}

std::int32_t int_matrix_destroy(Int_matrix& m) {
    deallocate_i1(m.data);
    return 0;
}

std::int32_t int_matrix_dimension(const Int_matrix& m, std::int32_t i) {
    return i == 1 ? m.nrow : m.ncol;
}

// Copies in storage order, column after column, up to the smallest of four limits: the requested
// size, the shape, the storage and the caller's array. A 3 by 2 matrix with size 10 and an array
// of 4 yields 4 elements. The return value is 0 even when the copy was cut short, and a negative
// size copies nothing.
std::int32_t matrix_get(const Matrix& m, std::int32_t size, std::span<double> array) {
    const std::int64_t n = std::min<std::int64_t>(
        {size, elements(m), m.data.size(), static_cast<std::int64_t>(array.size())});
    for (std::int64_t k = 0; k < n; ++k)
        array[k] = m.data.flat()[k];
    return 0;
}

// Uses the same four limits as matrix_get; elements of the matrix beyond the copied run keep their
// values.
std::int32_t matrix_set(Matrix& m, std::int32_t size, std::span<const double> array) {
    const std::int64_t n = std::min<std::int64_t>(
        {size, elements(m), m.data.size(), static_cast<std::int64_t>(array.size())});
    for (std::int64_t k = 0; k < n; ++k)
        m.data.flat()[k] = array[k];
    return 0;
}

namespace {

// Row `index` (by_row) or column `index` of a matrix's storage as a strided run: the elements
// that both the line and the caller's size and array allow. Empty outside the matrix.
struct Line {
    std::size_t start = 0, stride = 1, count = 0;
};
// For a 3 by 4 matrix, row 2 gives start 1, stride 3, count 4, which are offsets 1, 4, 7 and 10.
// Column 2 gives start 3, stride 1, count 3, which are offsets 3, 4 and 5.
Line line_of(std::int32_t nrow, std::int32_t ncol, bool by_row, std::int32_t index,
             std::int32_t size, std::size_t length) {
    const std::int32_t lines = by_row ? nrow : ncol;
    // An index outside the matrix gives a count of 0, which turns the getters and setters into
    // no-ops that still return 0.
    if (index < 1 || index > lines)
        return {};
    const std::int32_t along = by_row ? ncol : nrow;
    const auto n = std::min<std::int64_t>({along, size, static_cast<std::int64_t>(length)});
    const auto i = static_cast<std::size_t>(index - 1);
    const auto rows = static_cast<std::size_t>(nrow);
    // A negative size is raised to 0 here, since the cast to size_t would otherwise turn it into a
    // huge count.
    return by_row ? Line{i, rows, static_cast<std::size_t>(std::max<std::int64_t>(n, 0))}
                  : Line{i * rows, 1, static_cast<std::size_t>(std::max<std::int64_t>(n, 0))};
}

// The run is bounded by the shape and by array, not by data, so data must hold the full nrow by
// ncol elements.
template <class T> void get_line(std::span<const T> data, Line l, std::span<T> array) {
    for (std::size_t k = 0; k < l.count; ++k)
        array[k] = data[l.start + k * l.stride];
}
template <class T> void set_line(std::span<T> data, Line l, std::span<const T> array) {
    for (std::size_t k = 0; k < l.count; ++k)
        data[l.start + k * l.stride] = array[k];
}

} // namespace

std::int32_t matrix_get_row(const Matrix& m, std::int32_t size, std::span<double> array,
                            std::int32_t i) {
    get_line(m.data.flat(), line_of(m.nrow, m.ncol, true, i, size, array.size()), array);
    return 0;
}

std::int32_t matrix_set_row(Matrix& m, std::int32_t size, std::span<const double> array,
                            std::int32_t i) {
    set_line(m.data.flat(), line_of(m.nrow, m.ncol, true, i, size, array.size()), array);
    return 0;
}

std::int32_t matrix_get_column(const Matrix& m, std::int32_t size, std::span<double> array,
                               std::int32_t j) {
    get_line(m.data.flat(), line_of(m.nrow, m.ncol, false, j, size, array.size()), array);
    return 0;
}

std::int32_t matrix_set_column(Matrix& m, std::int32_t size, std::span<const double> array,
                               std::int32_t j) {
    set_line(m.data.flat(), line_of(m.nrow, m.ncol, false, j, size, array.size()), array);
    return 0;
}

std::int32_t int_matrix_set_column(Int_matrix& m, std::int32_t size,
                                   std::span<const std::int32_t> array, std::int32_t j) {
    set_line(m.data.flat(), line_of(m.nrow, m.ncol, false, j, size, array.size()), array);
    return 0;
}

std::int32_t int_matrix_set_element(Int_matrix& m, std::int32_t value, std::int32_t i,
                                    std::int32_t j) {
    m(i, j) = value;
    return 0;
}

// When b already holds the same number of elements, only the values are copied and b keeps its own
// shape and name: a 2 by 6 matrix copied into a 3 by 4 one leaves it 3 by 4. Otherwise b is
// rebuilt with the shape and name of a.
std::int32_t matrix_copy(const Matrix& a, Matrix& b) {
    const std::int64_t n = elements(a);
    if (!(b.has_storage() && elements(b) == n)) {
        deallocate_r1(b.data);
        b = matrix_create(a.nrow, a.ncol, a.name);
    }
    std::copy_n(a.data.flat().begin(), std::min<std::int64_t>(n, a.data.size()),
                b.data.flat().begin());
    return 0;
}

std::int32_t matrix_transpose(Matrix& m) {
    // A row and a column vector have the same storage in column-major order, so exchanging the
    // dimensions is enough.
    if (m.nrow == 1 || m.ncol == 1) {
        std::swap(m.nrow, m.ncol);
        return 0;
    }
    if (m.nrow == m.ncol) {
        // Visits the pairs above the diagonal only; running over the full square would swap each
        // pair twice and restore the original.
        for (std::int32_t j = 1; j <= m.ncol; ++j)
            for (std::int32_t i = 1; i < j; ++i)
                std::swap(m(i, j), m(j, i));
        return 0;
    }
    // The copy starts without storage, so matrix_copy has to give it the full shape of m, which
    // the loop below needs to read the old elements.
    Matrix copy;
    matrix_copy(m, copy);
    const std::string name = m.name;
    m = matrix_create(copy.ncol, copy.nrow, name);
    for (std::int32_t j = 1; j <= m.ncol; ++j)
        for (std::int32_t i = 1; i <= m.nrow; ++i)
            m(i, j) = copy(j, i);
    return 0;
}

// Only element counts are compared, so a, b and c may differ in shape as long as a and b hold
// enough elements. The sum runs in storage order, and c may be the same matrix as a or b.
std::int32_t matrix_add(Matrix& c, const Matrix& a, const Matrix& b) {
    const std::int64_t n = elements(c);
    // The operands must hold c's element count; reading past them is refused.
    if (a.data.size() < n || b.data.size() < n || c.data.size() < n) {
        units::write(out, "(a,i4,i4)", {"Mismatch dimensions - matrix_add", c.nrow, c.ncol});
        hdlc_errflag("Matrix error", "abort");
    }
    for (std::int64_t k = 0; k < n; ++k)
        c.data.flat()[k] = a.data.flat()[k] + b.data.flat()[k];
    return 0;
}

// Forms c = alpha * a * b + beta * c through dgemm. c must already have the result's shape, as it
// is not created here, and by the BLAS rules it must not share storage with a or b.
std::int32_t matrix_multiply(double alpha, const Matrix& a, const Matrix& b, double beta,
                             Matrix& c) {
    const auto mismatch = [](std::string_view what, std::int32_t x, std::int32_t y) {
        units::write(out, "(a,i4,i4)", {what, x, y});
        hdlc_errflag("Matrix error", "abort");
    };
    if (a.ncol != b.nrow)
        mismatch("Mismatch dimensions - nlink", a.ncol, b.nrow);
    if (a.nrow != c.nrow)
        mismatch("Mismatch dimensions - nrow(a) nrow(c)", a.nrow, c.nrow);
    if (b.ncol != c.ncol)
        mismatch("Mismatch dimensions - ncol(b) ncol(c)", b.ncol, c.ncol);
    // An empty result has nothing to compute, and its row count of 0 would be an illegal leading
    // dimension for dgemm. An inner dimension of 0 does go on to the call, where c is still scaled
    // by beta; this is why ldb is kept at 1 or more.
    if (c.nrow < 1 || c.ncol < 1)
        return 0;
    const int m = c.nrow, n = c.ncol, k = a.ncol;
    const int lda = std::max(1, a.nrow), ldb = std::max(1, b.nrow), ldc = c.nrow;
    // The two trailing ones are the hidden lengths of the Fortran character arguments.
    dgemm_("N", "N", &m, &n, &k, &alpha, a.data.flat().data(), &lda, b.data.flat().data(), &ldb,
           &beta, c.data.flat().data(), &ldc, 1, 1);
    return 0;
}

std::int32_t matrix_scale(Matrix& m, double factor) {
    for (double& x : m.data.flat())
        x *= factor;
    return 0;
}

// In a rectangular matrix the ones run down to the shorter side and the rest stays zero.
std::int32_t matrix_assign_unit(Matrix& m) {
    std::fill(m.data.flat().begin(), m.data.flat().end(), 0.0);
    for (std::int32_t i = 1; i <= std::min(m.nrow, m.ncol); ++i)
        m(i, i) = 1.0;
    return 0;
}

// Square root of the sum of squares over the stored elements (the Frobenius norm); 0 for an empty
// shape.
double matrix_length(const Matrix& m) {
    if (m.nrow < 1 || m.ncol < 1)
        return 0.0;
    double s = 0.0;
    for (double x : m.data.flat())
        s += x * x;
    return std::sqrt(s);
}

double matrix_absmax(const Matrix& m) {
    if (m.nrow < 1 || m.ncol < 1)
        return 0.0;
    double s = 0.0;
    // A NaN element compares false and leaves the maximum as it was, whereas in matrix_length it
    // makes the whole result NaN.
    for (double x : m.data.flat())
        s = std::max(s, std::abs(x));
    return s;
}

// Multiplies the diagonal of the LU factors and keeps the product as det[0] times 10 to the power
// det[1], with det[0] between 1 and 10 in magnitude, so large orders neither overflow nor
// underflow. Diagonal entries 50 and 4 without row swaps give 5 and 1 after the first step, then
// 20, normalised to 2 and 2, which is 200. A job of 9 or less leaves det untouched.
void dgedet(std::span<const double> a, std::int32_t lda, std::int32_t n,
            std::span<const std::int32_t> ipvt, std::span<double, 2> det, std::int32_t job) {
    if (job <= 9)
        return;
    det[0] = 1.0;
    det[1] = 0.0;
    for (std::int32_t i = 1; i <= n; ++i) {
        // The pivots are 1-based, as dgetrf returns them; an entry that differs from its own
        // position is a row exchange and flips the sign.
        if (ipvt[i - 1] != i)
            det[0] = -det[0];
        det[0] *= a[static_cast<std::size_t>(i - 1) + static_cast<std::size_t>(i - 1) * lda];
        // Zero can never be scaled up to 1, so the loop below would not end. The exponent gathered
        // so far stays, but the determinant is zero regardless of it.
        if (det[0] == 0.0)
            return;
        // A non-finite factor would never normalise.
        if (!std::isfinite(det[0]))
            return;
        while (std::abs(det[0]) < 1.0) {
            det[0] *= 10.0;
            det[1] -= 1.0;
        }
        while (std::abs(det[0]) >= 10.0) {
            det[0] /= 10.0;
            det[1] += 1.0;
        }
    }
}

namespace {

// LU inversion in place; det10 (when withdet) the determinant as dgedet leaves it.
std::int32_t invert_lu(std::span<double> a, std::array<double, 2>& det10, bool withdet,
                       std::int32_t n) {
    const int nn = n;
    const int lda = std::max(1, nn);
    Int_work pivots(n);
    // dgetrf overwrites a with its factors, so the entry values are kept for restoring them when
    // the factorisation fails.
    std::vector<double> entry(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(n) * n);
    int info = 0;
    dgetrf_(&nn, &nn, a.data(), &lda, pivots.data(), &info);
    // Covers both a zero pivot (info positive) and a rejected argument (info negative). The caller
    // gets its matrix back, a zero determinant pair and the nonzero info.
    if (info != 0) {
        units::write(out, "(a)", {"Warning: attempt to invert a (probably) singular matrix"});
        if (vnt_global::printl > 4)
            units::write(out, "(A,I5)", {"Info from DGETRF is: ", info});
        units::write(out, "(a)", {"Matrix is left unchanged and determinant is set to zero"});
        std::copy(entry.begin(), entry.end(), a.begin());
        det10 = {0.0, 0.0};
        return info;
    }
    det10 = {1.0, 0.0};
    // Must come before dgetri, which replaces the factors in a by the inverse. Without withdet the
    // pair stays at 1 and 0.
    if (withdet)
        dgedet(a, n, n, pivots.a.flat(), det10, 11);
    // Workspace for blocks of 64 columns; dgetri itself needs at least n.
    const int lwork = std::max(1, 64 * nn);
    Real_work work(lwork);
    dgetri_(&nn, a.data(), &lda, pivots.data(), work.data(), &lwork, &info);
    if (info != 0 && vnt_global::printl > 4)
        units::write(out, "(A,I5)", {"Warning from matrix inverter: DGETRI returned ", info});
    return info;
}

} // namespace

// Turns the mantissa and exponent into one double, so a pair such as 2 and 400 becomes infinity;
// matrix_invert_det10 hands out the pair for such cases. det is left alone when withdet is false,
// and becomes 0 when the matrix could not be factorised.
std::int32_t array_invert(std::span<double> a, double& det, bool withdet, std::int32_t n) {
    std::array<double, 2> d{};
    const std::int32_t info = invert_lu(a, d, withdet, n);
    if (withdet)
        det = d[0] * std::pow(10.0, d[1]);
    return info;
}

std::int32_t matrix_invert(Matrix& m, double& det, bool withdet) {
    if (m.nrow != m.ncol)
        hdlc_errflag("Matrix not square in invert", "abort");
    return array_invert(m.data.flat(), det, withdet, m.nrow);
}

std::int32_t matrix_invert_det10(Matrix& m, std::array<double, 2>& det10) {
    if (m.nrow != m.ncol)
        hdlc_errflag("Matrix not square in invert", "abort");
    return invert_lu(m.data.flat(), det10, true, m.nrow);
}

// Finds nval eigenvalues and nvect eigenvectors of a symmetric matrix, from the lowest upwards or,
// without lowfirst, from the highest downwards. The full set goes to dsyev and a part to dsyevx.
// Just the lower triangle is used, and a itself is not changed because LAPACK works on a copy.
// Results are copied out even when LAPACK reports a failure, so the return value must be checked
// before they are used.
std::int32_t array_diagonalise(std::span<const double> a, std::span<double> evect,
                               std::span<double> evals, std::int32_t n, std::int32_t nval,
                               std::int32_t nvect, bool lowfirst) {
    // Requests outside 0 <= nvect <= nval <= n would index past the caller's arrays.
    if (n < 0 || nval < 0 || nvect < 0 || nval > n || nvect > nval)
        return -1;
    if (n == 0 || nval == 0)
        return 0;
    const std::size_t nn = static_cast<std::size_t>(n);
    const char* job = nvect != 0 ? "V" : "N";
    Real_work copy(static_cast<std::int64_t>(n) * n);
    std::copy_n(a.begin(), nn * nn, copy.data());
    const int one = 1, minus = -1;
    int info = 0;
    // Asks for the preferred block size, which only serves to size the workspace; a negative
    // answer is reported and the minimum in the max below then applies.
    int nb = ilaenv_(&one, "dsytrd", "L", &n, &minus, &minus, &minus, 6, 1);
    if (nb < 0)
        report_status(1, "Matrix diagonaliser: ILAENV for dsytrd failed: returned ", nb);
    if (nval == n) {
        // At least the workspace LAPACK requires, whatever the block size query gave.
        const int lwork = std::max((nb + 2) * n, 3 * n);
        Real_work work(lwork);
        dsyev_(job, "L", &n, copy.data(), &n, evals.data(), work.data(), &lwork, &info, 1, 1);
        if (info != 0)
            report_status(1, "Matrix diagonaliser DSYEV failed: returned ", info);
        for (std::size_t k = 0; k < static_cast<std::size_t>(nvect); ++k) {
            // LAPACK orders eigenvalues upwards, so the highest come from the last columns: with n
            // = 5 and nvect = 2, columns 4 and 3 counted from 0.
            const std::size_t from = lowfirst ? k : nn - 1 - k;
            std::copy_n(copy.data() + from * nn, nn, evect.begin() + k * nn);
        }
        // Puts the values in the same order as the vectors just copied.
        if (!lowfirst)
            std::reverse(evals.begin(), evals.begin() + n);
        return info;
    }
    // dsyevx also transforms the vectors back with dormtr, so the workspace is sized for the
    // larger of the two block sizes.
    const int nb2 = ilaenv_(&one, "dormtr", "LLN", &n, &n, &minus, &minus, 6, 3);
    if (nb2 < 0)
        report_status(1, "Matrix diagonaliser: ILAENV for dormtr failed: returned ", nb2);
    nb = std::max(nb, nb2);
    const int lwork = std::max((nb + 3) * n, 8 * n);
    Real_work work(lwork);
    Int_work iwork(5 * static_cast<std::int64_t>(n));
    Int_work ifail(n);
    Real_work w(n);
    // Room for nval vectors even when fewer are wanted, because dsyevx computes one for each
    // selected eigenvalue; the surplus is dropped in the copy loop.
    Real_work z(static_cast<std::int64_t>(n) * nval);
    // Twice the underflow threshold is the tolerance LAPACK recommends for the most accurate
    // eigenvalues.
    const double abstol = 2.0 * dlamch_("S", 1);
    // Selects by 1-based position in the upward order: with n = 10 and nval = 3 the highest three
    // are positions 8 to 10.
    const int il = lowfirst ? 1 : n - nval + 1;
    const int iu = lowfirst ? nval : n;
    const double vl = 0.0, vu = 0.0;
    int found = 0;
    dsyevx_(job, "I", "L", &n, copy.data(), &n, &vl, &vu, &il, &iu, &abstol, &found, w.data(),
            z.data(), &n, work.data(), &lwork, iwork.data(), ifail.data(), &info, 1, 1, 1);
    if (info != 0) {
        report_status(1, "Matrix diagonaliser DSYEVX failed: returned ", info);
        if (vnt_global::printl > 4) {
            units::write(out, "(A)", {"Detailed error message (IFAIL):"});
            std::vector<kestro::ffmt::Arg> fails(ifail.a.flat().begin(), ifail.a.flat().end());
            units::write(out, "(16I5)", fails);
        }
    }
    for (std::size_t k = 0; k < static_cast<std::size_t>(nval); ++k) {
        // Without lowfirst the selected run is read backwards, so for nval = 3 the first result is
        // entry 2, the largest.
        const std::size_t from = lowfirst ? k : static_cast<std::size_t>(nval) - 1 - k;
        evals[k] = w.data()[from];
        if (k < static_cast<std::size_t>(nvect))
            std::copy_n(z.data() + from * nn, nn, evect.begin() + k * nn);
    }
    return info;
}

// The shapes of the outputs set the request: the rows of evals give the number of eigenvalues and
// the columns of evect the number of vectors, so both must be created before the call. A bad shape
// is reported and returns -1, while storage too small for the request returns -1 without a
// message.
std::int32_t matrix_diagonalise(const Matrix& a, Matrix& evect, Matrix& evals, bool lowfirst) {
    const std::int32_t n = a.nrow, nval = evals.nrow, nvect = evect.ncol;
    if (a.nrow != a.ncol) {
        units::write(out, "(a)", {"Matrix not square in matrix_diagonalise"});
        units::write(out, "(a,a)", {"Name of the matrix: ", a.name});
        return -1;
    }
    if (n < nval) {
        units::write(out, "(a)", {"More eigenvalues requested than the order of the matrix"});
        units::write(out, "(a,a,a)", {"Names of the matrices: ", a.name, evals.name});
        return -1;
    }
    if (nval < nvect) {
        units::write(out, "(a)", {"More eigenvectors requested than eigenvalues"});
        units::write(out, "(a,a,a,a)", {"Names of the matrices: ", a.name, evals.name, evect.name});
        return -1;
    }
    // The output arrays must hold what is asked of them.
    if (evals.data.size() < nval || evect.data.size() < static_cast<std::int64_t>(n) * nvect)
        return -1;
    return array_diagonalise(a.data.flat(), evect.data.flat(), evals.data.flat(), n, nval, nvect,
                             lowfirst);
}

// Prints up to 12 columns at a time, so 30 columns come out as 1-12, 13-24 and 25-30. The loop
// tests at its end, so a matrix without columns still gets one block with its row numbers.
void print_column_blocks(int unit, std::int32_t nrow, std::int32_t ncol, std::span<const double> a,
                         std::string_view blank_line) {
    std::int32_t last = 0;
    std::vector<kestro::ffmt::Arg> args;
    do {
        const std::int32_t first = last + 1;
        last = std::min(first + 11, ncol);
        units::write_line(unit, blank_line);
        // Exactly 3 blanks after the last column number, also in a short last block.
        std::string header(6, ' ');
        // Each heading is 9 characters wide after 6 blanks, matching the I5,1X and F9.5 of the
        // rows below; the formats must change together.
        for (std::int32_t j = first; j <= last; ++j)
            header += kestro::ffmt::format("(3X,I3,3X)", {j});
        units::write_line(unit, header);
        units::write_line(unit, blank_line);
        for (std::int32_t i = 1; i <= nrow; ++i) {
            args.clear();
            args.emplace_back(i);
            for (std::int32_t j = first; j <= last; ++j)
                args.emplace_back(
                    a[static_cast<std::size_t>(i - 1) + static_cast<std::size_t>(j - 1) * nrow]);
            units::write(unit, "(I5,1X,12F9.5)", args);
        }
    } while (last < ncol);
}

std::int32_t matrix_print(const Matrix& m) {
    if (!m.has_storage())
        hdlc_errflag("matrix not allocated in matrix_print", "abort");
    units::write_line(out, kestro::ffmt::list_directed({" "}));
    units::write(out, "(a,a)", {"Contents of matrix: ", m.name});
    units::write_line(out,
                      kestro::ffmt::list_directed({"---------------------------------------"}));
    print_column_blocks(out, m.nrow, m.ncol, m.data.flat(), " ");
    return 0;
}

// Writes three records in a fixed order: the sizes, the name, then the elements in storage order.
// In text form the elements share a single line, which read_text_form relies on, as it takes them
// from one line.
void hdlc_wr_matrix(int unit, const Matrix& m, bool textform, bool& failed) {
    failed = false;
    const std::int64_t n = std::min<std::int64_t>(elements(m), m.data.size());
    const std::span<const double> values = m.data.flat().first(static_cast<std::size_t>(n));
    if (textform) {
        units::write_line(unit, kestro::ffmt::list_directed({m.total, m.nrow, m.ncol}));
        units::write(unit, "(a)", {m.name});
        std::vector<kestro::ffmt::Arg> args(values.begin(), values.end());
        units::write_line(unit, kestro::ffmt::list_directed(args));
        return;
    }
    vnt_checkpoint::Record_out sizes;
    sizes.put(m.total).put(m.nrow).put(m.ncol).write(unit);
    vnt_checkpoint::Record_out name;
    name.put_text(m.name, name_length).write(unit);
    vnt_checkpoint::Record_out data;
    data.put(values).write(unit);
}

namespace {

// Gives m the read shape (new storage when it differs) and the elements.
void take_shape(Matrix& m, std::int32_t nrow, std::int32_t ncol) {
    // Storage of the same shape is reused. The 32-bit products below rely on sound_shape having
    // accepted the sizes first.
    if (!m.has_storage() || m.nrow != nrow || m.ncol != ncol) {
        deallocate_r1(m.data);
        m.nrow = nrow;
        m.ncol = ncol;
        m.total = nrow * ncol;
        allocate_r1(m.data, nrow * ncol);
    }
}

// Sizes that can describe a matrix: not negative, element count within a 4-byte count.
bool sound_shape(std::int32_t total, std::int32_t nrow, std::int32_t ncol) {
    if (nrow < 0 || ncol < 0)
        return false;
    // Two 4-byte sizes cannot overflow the 64-bit product.
    const std::int64_t n = static_cast<std::int64_t>(nrow) * ncol;
    // At 8 bytes per element the limit is 268435455 elements, so 16384 by 16384 is refused by one.
    // The stored total must also agree with the shape; 0 is valid for an empty matrix.
    return n <= std::numeric_limits<std::int32_t>::max() / 8 && n == total;
}

// Parses into local variables and changes m only after the last check, so a failed read, including
// a Read_error from the parser, leaves the matrix as it was.
void read_text_form(int unit, Matrix& m, bool& failed) {
    std::string line;
    std::int32_t total = 0, nrow = 0, ncol = 0;
    try {
        if (!units::read_line(unit, line))
            return void(failed = true);
        {
            kestro::ffmt::Text_line_source src({line});
            int t = 0, r = 0, c = 0;
            kestro::ffmt::read_list(src, {&t, &r, &c});
            total = t, nrow = r, ncol = c;
        }
        if (!sound_shape(total, nrow, ncol) || !units::read_line(unit, line))
            return void(failed = true);
        // A text line may have lost its trailing blanks, so the name is filled up again to its
        // fixed width.
        std::string name = line.substr(0, std::min(line.size(), name_length));
        name.resize(name_length, ' ');
        if (!units::read_line(unit, line))
            return void(failed = true);
        // The line must hold the elements before anything is sized from the shape.
        bool after_comma = true;
        const auto items = kestro::ffmt::split_list(line, after_comma);
        const std::size_t n = static_cast<std::size_t>(nrow) * static_cast<std::size_t>(ncol);
        std::size_t held = 0;
        // A list item may carry a repeat count, as in 3*0.5, which stands for three elements. The
        // counts are summed rather than the items, and quoted text is refused as it is not a
        // number.
        for (const auto& item : items) {
            if (item.repeat <= 0 || item.quoted)
                return void(failed = true);
            held += static_cast<std::size_t>(item.repeat);
        }
        if (held < n)
            return void(failed = true);
        std::vector<double> values(n);
        std::size_t k = 0;
        for (const auto& item : items) {
            if (k == n)
                break;
            double v = 0.0;
            // A null item has no text to parse and counts as 0.0.
            if (!item.null) {
                kestro::ffmt::Text_line_source one({item.text});
                kestro::ffmt::read_list(one, {&v});
            }
            // The repeat is cut at the end of the matrix: with 2 places left, a count of 5 fills
            // 2. Surplus values on the line are ignored.
            const std::size_t r = std::min(static_cast<std::size_t>(item.repeat), n - k);
            std::fill_n(values.begin() + static_cast<std::ptrdiff_t>(k), r, v);
            k += r;
        }
        m.name = name;
        take_shape(m, nrow, ncol);
        m.total = total;
        std::copy(values.begin(), values.end(), m.data.flat().begin());
    } catch (const kestro::ffmt::Read_error&) {
        failed = true;
    }
}

} // namespace

// Reads the three records in the order hdlc_wr_matrix wrote them and changes m only when the last
// one has passed its check. A failure does not rewind the unit, so the caller cannot simply go on
// with the next matrix.
void hdlc_rd_matrix(int unit, Matrix& m, bool textform, bool& failed) {
    failed = false;
    if (textform)
        return read_text_form(unit, m, failed);
    using vnt_checkpoint::Read;
    std::vector<std::byte> rec;
    std::int32_t total = 0, nrow = 0, ncol = 0;
    if (vnt_checkpoint::next_record(unit, rec) != Read::ok)
        return void(failed = true);
    vnt_checkpoint::Record_in sizes(rec);
    // The sizes are taken and checked before rec is reused for the name.
    if (!sizes.take(total) || !sizes.take(nrow) || !sizes.take(ncol) ||
        !sound_shape(total, nrow, ncol))
        return void(failed = true);
    std::string name;
    if (vnt_checkpoint::next_record(unit, rec) != Read::ok)
        return void(failed = true);
    if (!vnt_checkpoint::Record_in(rec).take_text(name, name_length))
        return void(failed = true);
    // The elements are checked against the sizes before any storage is sized from them.
    if (vnt_checkpoint::next_record(unit, rec) != Read::ok ||
        rec.size() < static_cast<std::size_t>(nrow) * ncol * sizeof(double))
        return void(failed = true);
    m.name = name;
    take_shape(m, nrow, ncol);
    // take_shape leaves total alone when it reuses storage, so it is set here for both cases.
    m.total = total;
    vnt_checkpoint::Record_in(rec).take(m.data.flat());
}

} // namespace zarku::vnthdlc_matrixlib

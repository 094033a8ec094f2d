// Dense matrices of the internal-coordinate code (column-major, 1-based elements, storage from
// the counting allocator), and the plain-array inversion and symmetric diagonalisation that
// the rest of the optimiser uses as well. Routines without another result return 0.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "zarku/src/vantor/vnt_allocate.h"

namespace zarku::vnthdlc_matrixlib {

inline constexpr std::size_t name_length = 20;

struct Matrix {
    std::int32_t total = 0;
    std::int32_t nrow = 0;
    std::int32_t ncol = 0;
    std::string name = std::string(name_length, ' ');
    vnt_allocate::Real1 data; // nrow x ncol, leading dimension nrow

    Matrix() = default;
    // Copies own their elements, counted like any other storage.
    Matrix(const Matrix& other);
    Matrix& operator=(const Matrix& other);
    Matrix(Matrix&& other) noexcept;
    Matrix& operator=(Matrix&& other) noexcept;
    ~Matrix();

    bool has_storage() const { return data.allocated(); }
    double& operator()(std::int32_t i, std::int32_t j) { return data(i + (j - 1) * nrow); }
    double operator()(std::int32_t i, std::int32_t j) const { return data(i + (j - 1) * nrow); }
};

struct Int_matrix {
    std::int32_t nrow = 0;
    std::int32_t ncol = 0;
    vnt_allocate::Int1 data;

    Int_matrix() = default;
    Int_matrix(const Int_matrix& other);
    Int_matrix& operator=(const Int_matrix& other);
    Int_matrix(Int_matrix&& other) noexcept;
    Int_matrix& operator=(Int_matrix&& other) noexcept;
    ~Int_matrix();

    std::int32_t& operator()(std::int32_t i, std::int32_t j) { return data(i + (j - 1) * nrow); }
};

Matrix matrix_create(std::int32_t nrow, std::int32_t ncol, std::string_view name);
std::int32_t matrix_destroy(Matrix& m);
std::int32_t matrix_dimension(const Matrix& m, std::int32_t i);
Int_matrix int_matrix_create(std::int32_t nrow, std::int32_t ncol, std::string_view name);
std::int32_t int_matrix_destroy(Int_matrix& m);
std::int32_t int_matrix_dimension(const Int_matrix& m, std::int32_t i);

// Element transfers move at most min(size, what the matrix holds, array length) elements; a
// row or column outside the matrix moves nothing.
std::int32_t matrix_get(const Matrix& m, std::int32_t size, std::span<double> array);
std::int32_t matrix_set(Matrix& m, std::int32_t size, std::span<const double> array);
std::int32_t matrix_get_row(const Matrix& m, std::int32_t size, std::span<double> array,
                            std::int32_t i);
std::int32_t matrix_set_row(Matrix& m, std::int32_t size, std::span<const double> array,
                            std::int32_t i);
std::int32_t matrix_get_column(const Matrix& m, std::int32_t size, std::span<double> array,
                               std::int32_t j);
std::int32_t matrix_set_column(Matrix& m, std::int32_t size, std::span<const double> array,
                               std::int32_t j);
std::int32_t int_matrix_set_column(Int_matrix& m, std::int32_t size,
                                   std::span<const std::int32_t> array, std::int32_t j);
std::int32_t int_matrix_set_element(Int_matrix& m, std::int32_t value, std::int32_t i,
                                    std::int32_t j);

std::int32_t matrix_copy(const Matrix& a, Matrix& b);
std::int32_t matrix_transpose(Matrix& m);
// c = a + b laid into c's shape; c may be a.
std::int32_t matrix_add(Matrix& c, const Matrix& a, const Matrix& b);
// c = alpha a b + beta c; mismatched shapes end the run.
std::int32_t matrix_multiply(double alpha, const Matrix& a, const Matrix& b, double beta,
                             Matrix& c);
std::int32_t matrix_scale(Matrix& m, double factor);
std::int32_t matrix_assign_unit(Matrix& m);
double matrix_length(const Matrix& m);
double matrix_absmax(const Matrix& m);

// In-place inverse of the n x n array a; det (when withdet) the determinant of a as given.
// A singular matrix is left unchanged with det 0 and the factorisation's status returned.
std::int32_t matrix_invert(Matrix& m, double& det, bool withdet);
std::int32_t array_invert(std::span<double> a, double& det, bool withdet, std::int32_t n);
// The same inverse with the determinant as dgedet's mantissa and decimal exponent, which neither
// overflows nor underflows for large matrices; {0, 0} for a singular one.
std::int32_t matrix_invert_det10(Matrix& m, std::array<double, 2>& det10);
// Determinant of LU factors as mantissa det[0] (1 <= |det[0]| < 10, or 0) and decimal exponent
// det[1]; the exponent is unbounded. Only for job > 9.
void dgedet(std::span<const double> a, std::int32_t lda, std::int32_t n,
            std::span<const std::int32_t> ipvt, std::span<double, 2> det, std::int32_t job);

// nval eigenvalues of the symmetric n x n array a (unchanged; lower triangle read) and nvect
// eigenvectors as columns of evect, smallest first when lowfirst, else largest first.
std::int32_t array_diagonalise(std::span<const double> a, std::span<double> evect,
                               std::span<double> evals, std::int32_t n, std::int32_t nval,
                               std::int32_t nvect, bool lowfirst);
// The same on matrices; inconsistent shapes give -1 after two message lines.
std::int32_t matrix_diagonalise(const Matrix& a, Matrix& evect, Matrix& evals, bool lowfirst);

std::int32_t matrix_print(const Matrix& m);
// Column blocks of at most 12 (at least one): blank line, column numbers, blank line, one
// line per row.
void print_column_blocks(int unit, std::int32_t nrow, std::int32_t ncol, std::span<const double> a,
                         std::string_view blank_line);

// One matrix on an open checkpoint unit: sizes, name, elements. Reading replaces m's storage
// when the sizes differ; a damaged or inconsistent record sets failed and ends nothing.
void hdlc_wr_matrix(int unit, const Matrix& m, bool textform, bool& failed);
void hdlc_rd_matrix(int unit, Matrix& m, bool textform, bool& failed);

} // namespace zarku::vnthdlc_matrixlib

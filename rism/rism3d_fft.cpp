/*
 * Transforms solver arrays in place with FFTW, converting between the solver's compact rows and
 * FFTW's padded ones around each call. Planning records the plans, the column count and a pointer
 * to the grid, and both transforms check their array against that record. Forward scales, spreads
 * the rows, executes and packs the spectrum; backward unpacks the spectrum, executes and closes up
 * the rows. Both directions share one scratch plane per Rism3d_fft, so an object cannot serve two
 * transforms at once.
 */
#include "rism/rism3d_fft.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

#include "rism/rism_report.h"

namespace kestro::rism3d_fft_c {

namespace {

using rism3d_grid_c::Rism3d_grid;

// A column has two extra reals per row because N1 reals transform to N1/2 + 1 complex values: a 4
// x 4 x 4 grid has 64 real points but a column of 6 * 16 = 96.
struct Shape {
    std::int64_t n1, n2, n3;
    std::int64_t rows() const { return n2 * n3; }
    std::int64_t real_points() const { return n1 * rows(); }
    std::int64_t column() const { return (n1 + 2) * rows(); }
};

Shape shape_of(const Rism3d_grid& g) {
    return {g.globalDimsR[0], g.globalDimsR[1], g.globalDimsR[2]};
}

std::string size_text(const Shape& s) {
    return std::to_string(s.n1) + " x " + std::to_string(s.n2) + " x " + std::to_string(s.n3);
}

// Testing nk first keeps the remainder from dividing by zero. An empty array counts as 0 columns.
std::int32_t columns_of(std::span<const double> array, const Shape& s, std::string_view what) {
    const std::int64_t nk = s.column();
    if (nk <= 0 || array.size() % static_cast<std::size_t>(nk) != 0)
        rism_report_c::error(
            "RISM3D_FFT: " + std::string(what) + " of " + std::to_string(array.size()) +
            " reals is not a whole number of columns of the " + size_text(s) + " grid");
    return static_cast<std::int32_t>(array.size() / static_cast<std::size_t>(nk));
}

// The grid is read afresh here, so after it is resized the plans must be made again before the
// next transform.
void check_shape(const Rism3d_fft& fft, std::span<const double> array) {
    if (fft.grid == nullptr)
        rism_report_c::error("RISM3D_FFT: transform before the plans were made");
    const Shape s = shape_of(*fft.grid);
    if (columns_of(array, s, "array") != fft.nTransforms)
        rism_report_c::error("RISM3D_FFT: the array has " +
                             std::to_string(array.size() / static_cast<std::size_t>(s.column())) +
                             " columns, the plans " + std::to_string(fft.nTransforms));
}

fftw_complex* as_complex(double* p) {
    return reinterpret_cast<fftw_complex*>(p);
}

// Compact rows of N1 reals spread to FFTW's padded rows of N1 + 2; the last row first, as the
// ranges overlap.
void expand_rows(double* c, const Shape& s) {
    for (std::int64_t r = s.rows() - 1; r >= 1; --r)
        std::memmove(c + (s.n1 + 2) * r, c + s.n1 * r, static_cast<std::size_t>(s.n1) * 8);
}

// Rows move towards the front, so the first goes first: with N1 = 4, row 2 lands on elements 8 to
// 11 and would otherwise overwrite part of row 1, still at 6 to 9.
void compact_rows(double* c, const Shape& s) {
    for (std::int64_t r = 1; r < s.rows(); ++r)
        std::memmove(c + s.n1 * r, c + (s.n1 + 2) * r, static_cast<std::size_t>(s.n1) * 8);
}

// FFTW's exponents have the opposite signs to the convention used here; as the real-space data are
// real, flipping the imaginary parts makes up the difference.
void conjugate(double* c, std::int64_t count) {
    for (std::int64_t i = 1; i < count; i += 2)
        c[i] = -c[i];
}

// Solver k-space layout to FFTW's half-spectrum rows.
void fromnr(double* c, const Shape& s, double* nyquist) {
    const std::int64_t nk = s.column(), rows = s.rows();
    conjugate(c, nk);
    // Saved before any row moves, because the spread rows run over the tail.
    std::copy_n(c + nk - 2 * rows, 2 * rows, nyquist);
    // Row 0 is already in place but still needs its closing pair, so unlike expand_rows this loop
    // goes down to 0.
    for (std::int64_t r = rows - 1; r >= 0; --r) {
        double* row = c + (s.n1 + 2) * r;
        std::memmove(row, c + s.n1 * r, static_cast<std::size_t>(s.n1) * 8);
        row[s.n1] = nyquist[2 * r];
        row[s.n1 + 1] = nyquist[2 * r + 1];
    }
}

// Undoes fromnr. The closing pairs wait in the scratch plane because the tail is still occupied:
// with N1 = 4 and 4 rows it starts at element 16, while row 3 is read from 18 onwards.
void tonr(double* c, const Shape& s, double* nyquist) {
    const std::int64_t nk = s.column(), rows = s.rows();
    for (std::int64_t r = 0; r < rows; ++r) {
        const double* row = c + (s.n1 + 2) * r;
        nyquist[2 * r] = row[s.n1];
        nyquist[2 * r + 1] = row[s.n1 + 1];
        std::memmove(c + s.n1 * r, row, static_cast<std::size_t>(s.n1) * 8);
    }
    std::copy_n(nyquist, 2 * rows, c + nk - 2 * rows);
    conjugate(c, nk);
}

// Plans made for aligned storage may use instructions that fault on other addresses.
void check_aligned(const double* data) {
    if (fftw_alignment_of(const_cast<double*>(data)) != 0)
        rism_report_c::error(
            "RISM3D_FFT: an array declared aligned is not in FFTW's aligned storage");
}

// An aligned plan covers the whole array in one call; an unaligned plan covers a single column and
// is run at each column's start.
template <class Execute> void execute(const Rism3d_fft& fft, double* data, Execute run) {
    const std::int64_t nk = shape_of(*fft.grid).column();
    if (fft.unalignedFlag == 0) {
        check_aligned(data);
        run(data);
    } else {
        for (std::int32_t col = 0; col < fft.nTransforms; ++col)
            run(data + nk * col);
    }
}

} // namespace

Rism3d_fft::~Rism3d_fft() {
    rism3d_fft_destroy(*this);
}

// Local counts equal the global ones and the offsets are 0, so the grid describes one undivided
// box.
void rism3d_fft_setgrid(Rism3d_grid& grid, const std::array<std::int32_t, 3>& counts,
                        const std::array<double, 3>& spacing) {
    const std::array<std::int32_t, 3> k{counts[0] + 2, counts[1], counts[2]};
    rism3d_grid_c::rism3d_grid_resize(grid, spacing, counts, k, counts, k, {0, 0, 0}, {0, 0, 0});
}

void rism3d_fft_new(Rism3d_fft& fft, std::int32_t plannerFlags, std::int32_t option, bool aligned,
                    const Rism3d_grid& grid, std::span<double> arrayR2C,
                    std::span<double> arrayC2R) {
    rism3d_fft_destroy(fft);
    const Shape s = shape_of(grid);
    if (s.n1 <= 0 || s.n2 <= 0 || s.n3 <= 0 || s.n1 % 2 != 0)
        rism_report_c::error("RISM3D_FFT: no transform of a " + size_text(s) + " grid");
    // FFTW takes the distance between columns as an int.
    if (s.column() > INT_MAX)
        rism_report_c::error("RISM3D_FFT: the " + size_text(s) + " grid is too large to transform");
    const std::int32_t columns = columns_of(arrayR2C, s, "the forward planning array");
    if (columns_of(arrayC2R, s, "the backward planning array") != columns)
        rism_report_c::error("RISM3D_FFT: the planning arrays differ in their column count");
    // Borrowed, not copied: the grid must outlive the plans.
    fft.grid = &grid;
    fft.option = option;
    fft.unalignedFlag = aligned ? 0 : FFTW_UNALIGNED;
    fft.nTransforms = columns;
    fft.nyquistPlane = safemem::safemem_realloc_1d_real(fft.nyquistPlane, 2 * s.rows(), false);
    // The plans stay null here, and the transforms return early on a zero column count.
    if (columns == 0)
        return;
    if (aligned) {
        check_aligned(arrayR2C.data());
        check_aligned(arrayC2R.data());
    }

    const int howmany = aligned ? columns : 1;
    // FFTW expects the fastest-varying axis last, so x, which is contiguous in memory, ends the
    // list.
    const int n[3] = {static_cast<int>(s.n3), static_cast<int>(s.n2), static_cast<int>(s.n1)};
    const int real_embed[3] = {n[0], n[1], n[2] + 2};
    const int complex_embed[3] = {n[0], n[1], (n[2] + 2) / 2};
    const int real_dist = static_cast<int>(s.column());
    const int complex_dist = real_dist / 2;
    const unsigned flags = static_cast<unsigned>(plannerFlags) | fft.unalignedFlag;
    fft.planR2C =
        fftw_plan_many_dft_r2c(3, n, howmany, arrayR2C.data(), real_embed, 1, real_dist,
                               as_complex(arrayR2C.data()), complex_embed, 1, complex_dist, flags);
    fft.planC2R =
        fftw_plan_many_dft_c2r(3, n, howmany, as_complex(arrayC2R.data()), complex_embed, 1,
                               complex_dist, arrayC2R.data(), real_embed, 1, real_dist, flags);
    if (fft.planR2C == nullptr || fft.planC2R == nullptr) {
        // One of the two plans may have succeeded, so both are cleaned up before the error is
        // reported.
        rism3d_fft_destroy(fft);
        rism_report_c::error("RISM3D_FFT: FFTW could not plan the " + size_text(s) +
                             " transform of " + std::to_string(columns) + " columns");
    }
}

void rism3d_fft_fwd(Rism3d_fft& fft, std::span<double> array) {
    check_shape(fft, array);
    if (fft.nTransforms == 0)
        return;
    const Shape s = shape_of(*fft.grid);
    const std::int64_t nk = s.column(), n = s.real_points();
    // FFTW does not normalise, so the whole factor 1/N is applied here (1/64 for 4 x 4 x 4) and
    // the backward transform needs none.
    const double scale = 1.0 / static_cast<double>(n);
    for (std::int32_t col = 0; col < fft.nTransforms; ++col) {
        double* c = array.data() + nk * col;
        for (std::int64_t i = 0; i < n; ++i)
            c[i] *= scale;
        expand_rows(c, s);
    }
    execute(fft, array.data(),
            [&](double* p) { fftw_execute_dft_r2c(fft.planR2C, p, as_complex(p)); });
    for (std::int32_t col = 0; col < fft.nTransforms; ++col)
        tonr(array.data() + nk * col, s, fft.nyquistPlane.data());
}

void rism3d_fft_bwd(Rism3d_fft& fft, std::span<double> array) {
    check_shape(fft, array);
    if (fft.nTransforms == 0)
        return;
    const Shape s = shape_of(*fft.grid);
    const std::int64_t nk = s.column();
    for (std::int32_t col = 0; col < fft.nTransforms; ++col)
        fromnr(array.data() + nk * col, s, fft.nyquistPlane.data());
    execute(fft, array.data(),
            [&](double* p) { fftw_execute_dft_c2r(fft.planC2R, as_complex(p), p); });
    for (std::int32_t col = 0; col < fft.nTransforms; ++col)
        compact_rows(array.data() + nk * col, s);
}

// Handles are nulled after release, so an explicit call followed by the destructor frees each plan
// once.
void rism3d_fft_destroy(Rism3d_fft& fft) {
    if (fft.planR2C != nullptr)
        fftw_destroy_plan(fft.planR2C);
    if (fft.planC2R != nullptr)
        fftw_destroy_plan(fft.planC2R);
    fft.planR2C = nullptr;
    fft.planC2R = nullptr;
    fft.grid = nullptr;
    fft.nTransforms = 0;
    safemem::safemem_dealloc(fft.spareWork);
    safemem::safemem_dealloc(fft.nyquistPlane);
}

void rism3d_fft_global_init() {}
void rism3d_fft_global_finalize() {}

} // namespace kestro::rism3d_fft_c

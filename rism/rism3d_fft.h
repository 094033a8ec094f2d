// In-place real 3-D FFT of every column of a solver work array (one column per solvent site,
// NK = (N1 + 2) N2 N3 reals each), through FFTW many-transform plans made once per grid size and
// column count.
//
// Real space: f(x, y, z) at element 1 + x + N1 (y + N2 z); elements past N1 N2 N3 hold no data.
// k-space: complex value p at elements 2p - 1 (real) and 2p (imaginary), p numbered as the wave
// vectors of the grid (mx < N1/2 first, the plane mx = N1/2 at the tail). Forward:
// F(m) = (1/N) sum_x f(x) exp(+2 pi i m.x / N); backward: f(x) = sum_m F(m) exp(-2 pi i m.x / N).
#pragma once

#include <fftw3.h>

#include <array>
#include <cstdint>
#include <span>

#include "rism/rism3d_grid.h"
#include "rism/safemem.h"

namespace kestro::rism3d_fft_c {

struct Rism3d_fft {
    fftw_plan planR2C = nullptr;
    fftw_plan planC2R = nullptr;
    std::int32_t unalignedFlag = 0; // FFTW_UNALIGNED when the arrays are not FFTW-aligned
    std::int32_t option = 0;
    const rism3d_grid_c::Rism3d_grid* grid = nullptr;
    std::int32_t nTransforms = 0;
    safemem::Tracked1<double> nyquistPlane; // 2 N2 N3
    safemem::Tracked1<double> spareWork;

    Rism3d_fft() = default;
    Rism3d_fft(const Rism3d_fft&) = delete;
    Rism3d_fft& operator=(const Rism3d_fft&) = delete;
    ~Rism3d_fft();
};

// Resizes the grid for transforms of counts(1) x counts(2) x counts(3) points.
void rism3d_fft_setgrid(rism3d_grid_c::Rism3d_grid& grid, const std::array<std::int32_t, 3>& counts,
                        const std::array<double, 3>& spacing);
// Plans both directions for arrays shaped like arrayR2C and arrayC2R: NK reals per column, the
// column count taken from the size. Measuring planners overwrite both arrays. Aligned arrays are
// transformed by one call over all columns; unaligned ones column by column.
void rism3d_fft_new(Rism3d_fft& fft, std::int32_t plannerFlags, std::int32_t option, bool aligned,
                    const rism3d_grid_c::Rism3d_grid& grid, std::span<double> arrayR2C,
                    std::span<double> arrayC2R);
// The array must have the planned shape (and, when aligned, the planned alignment).
void rism3d_fft_fwd(Rism3d_fft& fft, std::span<double> array);
void rism3d_fft_bwd(Rism3d_fft& fft, std::span<double> array);
void rism3d_fft_destroy(Rism3d_fft& fft);

void rism3d_fft_global_init();
void rism3d_fft_global_finalize();

} // namespace kestro::rism3d_fft_c

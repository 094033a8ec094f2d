// The run's reciprocal grid as the mesh modules size their arrays by: the point counts and spline
// order of the ewald options (pme_size) with the padded dimensions and FFT work size of
// get_fftdims.
#pragma once

#include <cstddef>

#include "kestro/core/ew_cntrl.h"
#include "kestro/ewald/ew_fft.h"

namespace kestro::ewald {

struct Pme_grid {
    int nfft1 = 0, nfft2 = 0, nfft3 = 0;
    int dim1 = 0, dim2 = 0, dim3 = 0; // padded: a real grid holds 2 dim1 dim2 dim3 reals
    int order = 0;
    int fft_work = 0; // reals of the FFT work array
    std::size_t grid_reals() const {
        return 2 * static_cast<std::size_t>(dim1) * static_cast<std::size_t>(dim2) *
               static_cast<std::size_t>(dim3);
    }
    // Entries of the stored half spectrum (nfft3 fastest, then dim1, then nfft2).
    std::size_t spectrum_entries() const {
        return static_cast<std::size_t>(nfft3) * static_cast<std::size_t>(dim1) *
               static_cast<std::size_t>(nfft2);
    }
};

inline Pme_grid run_pme_grid() {
    const auto& p = pme_size;
    Pme_grid g;
    g.nfft1 = p.nfft1;
    g.nfft2 = p.nfft2;
    g.nfft3 = p.nfft3;
    g.order = p.order;
    int table = 0, table_size = 0, work_size = 0;
    get_fftdims(g.nfft1, g.nfft2, g.nfft3, g.dim1, g.dim2, g.dim3, table, g.fft_work, table_size,
                work_size);
    return g;
}

} // namespace kestro::ewald

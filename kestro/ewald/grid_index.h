// Grid points touched by one atom along one axis, wrapped into 0..nfft-1 once per atom so the
// spreading and gathering loops index the grid directly.
#pragma once

namespace kestro::ew_recip {

// The axis has at most this many points touched per atom (the largest B-spline order).
inline constexpr int max_order = 20;

// int(fr) - order + 1 wrapped into 0..nfft-1: the first point of wrapped_indices.
inline int first_index(double fr, int order, int nfft) {
    int k = static_cast<int>(fr) - order + 1;
    while (k < 0)
        k += nfft;
    return k < nfft ? k : k - nfft;
}

// idx[i] = (int(fr) - order + 1 + i) wrapped into 0..nfft-1, i = 0..order-1.
inline void wrapped_indices(double fr, int order, int nfft, int* idx) {
    int k = first_index(fr, order, nfft);
    for (int i = 0; i < order; ++i, ++k) {
        if (k >= nfft)
            k -= nfft;
        idx[i] = k;
    }
}

} // namespace kestro::ew_recip

// Switches of the reciprocal-sum FFT.
#pragma once

#include <cstdint>

namespace kestro::fft {

inline std::int32_t column_fft_flag = 0; // column decomposition is for parallel runs only

} // namespace kestro::fft

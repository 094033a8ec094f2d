// LES pair factors and the LES bath temperature. Present in both engine builds (zero in the
// standard one); only the first les_ntyp squared factors are used.
#pragma once

#include <array>
#include <cstddef>

namespace kestro::les {

inline constexpr int max_les_types = 500;

struct Lesr_rec {
    // Factor for a first atom of LES type a and a second of type b at (a - 1) * les_ntyp + b.
    std::array<double, max_les_types * max_les_types> les_fac{};
    double temp0les = 0; // below 0: one bath for all atoms
};
static_assert(offsetof(Lesr_rec, temp0les) == 250000 * 8);

inline Lesr_rec lesr;

} // namespace kestro::les

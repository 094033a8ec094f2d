// Elements and their valence shells, and the integral lists of an atom with s, p and d orbitals:
// the non-vanishing one-centre two-electron integrals and the mask of the two-centre integrals
// the d-orbital rotation keeps. Orbitals of one atom are 1 (s), 2-4 (p), 5-9 (d); a pair i >= j
// has the index i(i-1)/2 + j (1..45).
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "kestro/qmmm/element_symbols.h"

namespace kestro::elementorbitalindex {

extern const std::array<std::int32_t, 86> spprincipalquantumnumber;
extern const std::array<std::int32_t, 86> dprincipalquantumnumber;

// Entry n (from 0) of the 243 one-centre integrals (ij|kl): pair indices, the distinct value it
// equals and up to two exchange values (0: none).
extern const std::array<std::int32_t, 243> intij, intkl, intrep, intrf1, intrf2;

// The smallest atomic number whose symbol equals `symbol` (two characters, compared upper-cased,
// a one-letter symbol followed by a blank); -1 when none does.
std::int32_t getatomicnumber(std::string_view symbol);

// M(a, b) for pair indices a, b (1..45), stored M[(b - 1) * 45 + (a - 1)]: true for the 440
// integrals between pair a of the first atom and pair b of the second that the multipole model
// of a pair can make non-zero, the ones the two-centre rotation reads. Symmetric. Built at the
// first call.
using Two_centre_mask = std::array<bool, 45 * 45>;
Two_centre_mask is2centerintegralzero();
inline bool mask_entry(const Two_centre_mask& m, int a, int b) {
    return m[static_cast<std::size_t>((b - 1) * 45 + (a - 1))];
}

} // namespace kestro::elementorbitalindex

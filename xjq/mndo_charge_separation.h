// The one-centre two-electron integrals of an s, p, d valence shell, from the radial
// Slater-Condon parameters of the element's one-centre exponents.
#pragma once

#include <array>
#include <cstdint>

namespace kestro::mndochargeseparation {

// The twelve radial parameters (eV) the integrals are made of.
struct Slater_condon {
    double f0sd, f0pd, f0dd, g1pd, r1sppd, g2sd, f2pd, f2dd, r2sdpp, r2sddd, g3pd, f4dd;
};

// REP(1..52) (entry k - 1) from the radial parameters.
std::array<double, 52> onecenter_integrals(const Slater_condon& sc);

// REP(k), k = 1..52, of QM type t from the run parameter record (principal quantum numbers,
// one-centre exponents and the F0SD, G2SD overrides); the values of the last type asked for are
// kept while its entries in the record stay the same. A type or k out of range, or a record
// without the d-shell fields, ends the run.
double getonecenter2electron(std::int32_t t, std::int32_t k);

} // namespace kestro::mndochargeseparation

// The one-centre two-electron integrals of an s, p, d valence shell, from the radial
// Slater-Condon parameters of the element's one-centre exponents, and the charge separations and
// additive terms of the multipole model of its two-centre integrals.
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

// The additive term rho (bohr) for multipole order l = 0, 1, 2 and charge separation d (bohr) at
// which the multipole interaction reproduces the one-centre value f (eV); for l = 1, 2 a golden
// section search on [0.1, 5].
double poij(std::int32_t l, double d, double f);

// The radial expectation value of the charge separations of shells (n1, z1) and (n2, z2).
double aijl(double z1, double z2, std::int32_t n1, std::int32_t n2, std::int32_t l);

// DD(2..6) (dd[1..5]; dd[0] untouched) and PO(1..9) of type t from the run parameter record
// (exponents, one-centre values and, through getonecenter2electron, the tail exponents); the
// values of the last type are kept while its record entries stay the same.
void getddandpho(std::int32_t t, std::array<double, 6>& dd, std::array<double, 9>& po);

} // namespace kestro::mndochargeseparation

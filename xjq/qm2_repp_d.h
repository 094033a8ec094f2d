// Two-centre two-electron integrals and electron-core attractions of a pair in which an atom has
// d orbitals, in the pair's local frame (z from A to B): every orbital-pair distribution a sum of
// point-charge multipoles, each interaction damped by the sum of the two additive terms.
#pragma once

#include <array>
#include <span>

#include "kestro/qmmm/qm2_params.h"
#include "xjq/qm2_repp.h"
#include "xjq/rotation.h"

namespace kestro {

// The multipole model of one partner: charge separations DD(1..6), additive terms PO(1..9) (bohr)
// and the core charge; an external point charge has zeros and core charge 1.
struct Multipole_site {
    std::array<double, 6> dd{};
    std::array<double, 9> po{};
    double core = 1;
};

// The site of QM type t (0: a point charge) from the run parameter record; the core charge is
// the element's.
Multipole_site multipole_site(const qm2_params_module::Qm2_params_type& params, int t,
                              int atomic_number);

// w: n_a x n_b integrals (eV), (ij|kl) at (ij - 1) * n_b + kl - 1; n 1, 10 or (any other) 45.
// r in bohr. ri: the pair's 22 local s,p integrals, their eight integrals with an odd number of
// p-sigma functions negated in place (the frame points the other way); with qm_pair != 0 the
// s,p block of w comes from them, otherwise every integral from the multipole model. core(r, c)
// at (c - 1) * 10 + r - 1 for the rows ss, p-sigma s, p-sigma p-sigma, p-pi p-pi, d-sigma s,
// d-sigma p-sigma, d-sigma d-sigma, d-pi p-pi, d-pi d-pi, d-delta d-delta; rows 1-4 are kept as
// given where the ninth additive term of the partner differs from its first.
void qm2_repp_d(const Multipole_site& a, const Multipole_site& b, double r,
                std::span<double, 22> ri, std::span<double, 20> core, std::span<double> w, int n_a,
                int n_b, int qm_pair);

// The molecular-frame block of a QM pair in which an atom has d orbitals (A first, positions in
// A): the s,p local integrals of qm2_repp (kept in erep_store when given) completed by the
// multipole model, rotated with t (made from xb - xa with the d part). w receives n_A x n_B
// values (A's pairs outer), the count returned; core holds the local core rows for rotatecore;
// ri(1) is the s-s integral the core-core term takes. za, zb: atomic numbers.
int qm2_rotate_qmqm_d(const qm2_params_module::Qm2_params_type& params, bool d_method,
                      const Nddo_pair& pair, int za, int zb, const double* xa, const double* xb,
                      const rotation::Rotation_table& t, std::span<double> w,
                      std::span<double, 22> ri, std::span<double, 20> core, double* erep_store);

// Orbital pairs of an atom of n orbitals (1, 10 or 45).
constexpr int orbital_pairs(int n) {
    return n * (n + 1) / 2;
}

} // namespace kestro

// Two-centre two-electron integrals over the s and p orbitals of a pair of QM atoms in the NDDO
// multipole model, the electron-core attractions, and their rotation into the molecular frame.
#pragma once

#include <array>
#include <span>

#include "kestro/qmmm/qm2_params.h"

namespace kestro {

// Atom A (first) and B (second) of a pair: QM atom and type indices.
struct Nddo_pair {
    int iqm, jqm;
    int ta, tb;
};

// The multipole charge separations (d: dipole, q: quadrupole) and additive terms of the two atoms
// of a pair, bohr; a is the first atom, b the second.
struct Pair_multipoles {
    double dd_a, qq_a, rho0_a, rho1_a, rho2_a;
    double dd_b, qq_b, rho0_b, rho1_b, rho2_b;
};

// Local-frame integrals RI(1..22) (eV) of the pair at r bohr from its multipoles; heavy: the atom
// has p orbitals; sqrtaee = 1 / sqrt(r^2 + (rho0_a + rho0_b)^2). Only the integrals of the pair
// kind are written.
void local_integrals(const Pair_multipoles& m, bool heavy_a, bool heavy_b, double r, double sqrtaee,
                     std::span<double, 22> ri);

// Local-frame integrals RI(1..22) (eV; only those the pair kind needs are written) and core
// rows 1-4 of both columns (core(r, c) at (c - 1) * 10 + r - 1: column 1 the electrons of A in
// the core of B). r in bohr, r2 its square, sqrtaee = 1 / sqrt(r2 + (rho0A + rho0B)^2);
// d_method: AM1/D, MNDO/D or PM6 (core attractions from the additive terms where they differ).
void qm2_repp(const qm2_params_module::Qm2_params_type& params, bool d_method,
              const Nddo_pair& pair, double r, double r2, double sqrtaee, std::span<double, 22> ri,
              std::span<double, 20> core);

// qm2_repp of the pair at positions xa, xb (A); erep_store, when given, receives RI(1..22).
// Returns the distance in bohr.
double qm2_repp_at(const qm2_params_module::Qm2_params_type& params, bool d_method,
                   const Nddo_pair& pair, const double* xa, const double* xb,
                   std::span<double, 22> ri, std::span<double, 20> core, double* erep_store);

// The unit vector from B to A and the two perpendicular axes of the local frame.
struct Local_frame {
    double sigma[3], pi[3], pi2[3];
};
Local_frame local_frame(const double* xa, const double* xb);

// Orbital pairs of one atom in packed order over s, x, y, z (molecular frame) or s, sigma, pi,
// pi' (local frame): ss, xs, xx, ys, yx, yy, zs, zx, zy, zz; the two orbitals of pair q.
constexpr int pair_first[10] = {0, 1, 1, 2, 2, 2, 3, 3, 3, 3};
constexpr int pair_second[10] = {0, 0, 1, 0, 1, 2, 0, 1, 2, 3};

// The local integral (number in RI, 1-based; 0: it vanishes) of local pair qa of A and qb of B.
constexpr int local_index[10][10] = {
    {1, 5, 11, 0, 0, 12, 0, 0, 0, 12}, // ss
    {2, 6, 13, 0, 0, 14, 0, 0, 0, 14}, // sigma s
    {3, 8, 16, 0, 0, 18, 0, 0, 0, 18}, // sigma sigma
    {0, 0, 0, 7, 15, 0, 0, 0, 0, 0},   // pi s
    {0, 0, 0, 10, 20, 0, 0, 0, 0, 0},  // pi sigma
    {4, 9, 17, 0, 0, 19, 0, 0, 0, 21}, // pi pi
    {0, 0, 0, 0, 0, 0, 7, 15, 0, 0},   // pi' s
    {0, 0, 0, 0, 0, 0, 10, 20, 0, 0},  // pi' sigma
    {0, 0, 0, 0, 0, 0, 0, 0, 22, 0},   // pi' pi
    {4, 9, 17, 0, 0, 21, 0, 0, 0, 19}, // pi' pi'
};

// The 34 non-zero entries of the local table: A's pair, B's pair, integral number.
struct Local_entry {
    int qa, qb, k;
};
constexpr std::array<Local_entry, 34> local_entries = [] {
    std::array<Local_entry, 34> e{};
    int n = 0;
    for (int qb = 0; qb < 10; ++qb)
        for (int qa = 0; qa < 10; ++qa)
            if (local_index[qa][qb] != 0)
                e[static_cast<std::size_t>(n++)] = {qa, qb, local_index[qa][qb]};
    return e;
}();

// ct[q][m]: coefficient of molecular pair m on local pair q for the frame rows t (sigma, pi,
// pi'; t[k][c] component c of row k): the molecular block is W = ct^T RI ct.
void pair_coefficients(const double t[3][3], double ct[10][10]);
// ct couples only pairs of one kind: ss, the three p-s pairs, the six p-p pairs; the members of
// each kind and the kind of each pair.
struct Pair_kind {
    int count;
    int members[6];
};
constexpr Pair_kind pair_kinds[3] = {{1, {0}}, {3, {1, 3, 6}}, {6, {2, 4, 5, 7, 8, 9}}};
constexpr int kind_of[10] = {0, 1, 2, 1, 2, 2, 1, 2, 2, 2};

// Their derivative for a derivative dt of the rows; only the entries within a kind are written
// (the others vanish).
void pair_coefficient_derivatives(const double t[3][3], const double dt[3][3], double dct[10][10]);

// Molecular-frame integrals into w (1, 10 or 100 values; kr the count) from the positions (A);
// ri and core as qm2_repp leaves them; erep_store, when given, receives RI(1..22).
void qm2_rotate_qmqm(const qm2_params_module::Qm2_params_type& params, bool d_method,
                     const Nddo_pair& pair, const double* xa, const double* xb,
                     std::span<double, 100> w, int& kr, std::span<double, 22> ri,
                     std::span<double, 20> core, double* erep_store);

} // namespace kestro

// Two-centre two-electron repulsion integrals of an atom pair in the NDDO multipole model: the
// molecular-frame 10 x 10 block and its derivatives with respect to the first atom's position.
#pragma once

#include <span>

namespace kestro::sebomd {

// One atom of a repulsion pair: atomic number, orbital count (1 or less: s only; more: s, p),
// additive terms of the monopole, dipole and quadrupole (hartree), charge separations D1, D2
// (bohr) and position (A).
struct Multipole_atom {
    int z = 0, norbs = 0;
    double addterm[3] = {};
    double dd[2] = {};
    double xyz[3] = {};
};

// W(p, q) at 10 * (q - 1) + p - 1 = (pair p of i | pair q of j) in eV, pairs ss, s px, s py,
// s pz, px px, px py, px pz, py py, py pz, pz pz. All 100 entries are set (zero where the
// orbital counts need none). R in A.
void se_repul(const Multipole_atom& i, const Multipole_atom& j, double R, std::span<double, 100> w);

// The same block and its derivatives with respect to i's x, y, z (eV/A).
void se_grepul(const Multipole_atom& i, const Multipole_atom& j, double R, std::span<double, 100> w,
               std::span<double, 100> dwx, std::span<double, 100> dwy, std::span<double, 100> dwz);

// The same two, writing only the entries the orbital counts use (element (1, 1), the first row
// or column, or all 100) and leaving the others as they were.
void se_repul_used(const Multipole_atom& i, const Multipole_atom& j, double R,
                   std::span<double, 100> w);
void se_grepul_used(const Multipole_atom& i, const Multipole_atom& j, double R,
                    std::span<double, 100> w, std::span<double, 100> dwx,
                    std::span<double, 100> dwy, std::span<double, 100> dwz);

// The rotation of the 22 local integrals ri (eV, local z' = (r_i - r_j) / R) into w; writes
// element (1, 1), row 1, column 1 or all 100 by the orbital counts and leaves the others.
void se_rrep(int norbs_i, int norbs_j, const double* xi, const double* xj, double R,
             std::span<const double, 22> ri, std::span<double, 100> w);

// The same with the derivatives of the block from the local derivatives dri_x, dri_y, dri_z
// (eV/A, with respect to i's coordinates) and from the turning of the frame.
void se_grrep(int norbs_i, int norbs_j, const double* xi, const double* xj, double R,
              std::span<const double, 22> ri, std::span<double, 100> w, std::span<double, 100> dwx,
              std::span<double, 100> dwy, std::span<double, 100> dwz,
              std::span<const double, 22> dri_x, std::span<const double, 22> dri_y,
              std::span<const double, 22> dri_z);

} // namespace kestro::sebomd

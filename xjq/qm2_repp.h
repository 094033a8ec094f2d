// Two-centre two-electron integrals over the s and p orbitals of a pair of QM atoms in the NDDO
// multipole model, the electron-core attractions, and their rotation into the molecular frame.
#pragma once

#include <span>

#include "kestro/qmmm/qm2_params.h"

namespace kestro {

// Atom A (first) and B (second) of a pair: QM atom and type indices.
struct Nddo_pair {
    int iqm, jqm;
    int ta, tb;
};

// Local-frame integrals RI(1..22) (eV; only those the pair kind needs are written) and core
// rows 1-4 of both columns (core(r, c) at (c - 1) * 10 + r - 1: column 1 the electrons of A in
// the core of B). r in bohr, r2 its square, sqrtaee = 1 / sqrt(r2 + (rho0A + rho0B)^2);
// d_method: AM1/D, MNDO/D or PM6 (core attractions from the additive terms where they differ).
void qm2_repp(const qm2_params_module::Qm2_params_type& params, bool d_method,
              const Nddo_pair& pair, double r, double r2, double sqrtaee, std::span<double, 22> ri,
              std::span<double, 20> core);

// The unit vector from B to A and the two perpendicular axes of the local frame.
struct Local_frame {
    double sigma[3], pi[3], pi2[3];
};
Local_frame local_frame(const double* xa, const double* xb);

// Molecular-frame integrals into w (1, 10 or 100 values; kr the count) from the positions (A);
// ri and core as qm2_repp leaves them; erep_store, when given, receives RI(1..22).
void qm2_rotate_qmqm(const qm2_params_module::Qm2_params_type& params, bool d_method,
                     const Nddo_pair& pair, const double* xa, const double* xb,
                     std::span<double, 100> w, int& kr, std::span<double, 22> ri,
                     std::span<double, 20> core, double* erep_store);

} // namespace kestro

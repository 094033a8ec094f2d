// The resonance block of the one-electron matrix between two QM atoms with s (and p) orbitals:
// H(mu, nu) = (beta_mu + beta_nu) / 2 * S(mu, nu), S the overlap of the six-Gaussian expansions
// of the two Slater orbitals in the laboratory frame.
#pragma once

#include <span>

#include "kestro/qmmm/qm2_params.h"

namespace kestro {

// r2: squared distance in bohr^2 as the caller computed it; xi, xj: positions (A); ni, nj: 1 or
// 4 orbitals; block: 9 x 9, column by column (mu + 9 nu), zeroed by the caller, rows 1..ni and
// columns 1..nj written (eV); ti, tj: type indices into tables made for ntypes types.
void qm2_h1elec(const qm2_params_module::Qm2_params_type& params, int ntypes, double r2,
                const double* xi, const double* xj, int ni, int nj, std::span<double, 81> block,
                int ti, int tj);

// The resonance block of a pair in which an atom has d orbitals, from Slater overlaps in the
// pair's frame rotated into the molecular frame: assigns the elements of the packed h (norbs
// orbitals) between atom i's orbitals (rows, first orbital fi) and atom j's (columns, fj < fi).
// r2 in bohr^2; xi, xj (A) give only the direction; ni, nj 1, 4 or 9 orbitals.
void qm2_h1elec_d(const qm2_params_module::Qm2_params_type& params, int ntypes, double r2,
                  const double* xi, const double* xj, int ni, int nj, int fi, int fj, int ti,
                  int tj, int norbs, std::span<double> h);

} // namespace kestro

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

} // namespace kestro

// Coupling of the QM region to the reciprocal-space Ewald sum of a periodic host system held by
// liblyd. The host passes its near MM charges as ordinary external point charges (full
// Coulomb); this module adds, once per geometry, the plane-wave potential of every charge to
// the one-electron operator (by quadrature over the DFT grid) and to the nuclei, and removes the
// long-range (erf) parts of the real-space interactions that the plane-wave potential already
// holds: those with the external charges and with the QM atoms' own model charges, which take
// part in the library's reciprocal sum. The gradient terms match, and they hand the QM electron
// density to the library for the forces on the MM atoms.
//
// Notation: g(r) = erf(beta r)/r, g(0) = 2 beta/sqrt(pi); V the library's plane-wave potential.
// Bohr, hartree.
#pragma once

#include <span>
#include <vector>

#include "lib/export.h"

namespace zarku::zarku_lyd_module {

// Copying copies the charges.
struct Zarku_lyd_type {
    bool enabled = false;
    double beta = 0.0;              // Ewald coefficient, 1/bohr
    double zeta = 0.0;              // beta^2, exponent of the model Gaussian charges
    std::vector<double> qm_charges; // one per QM atom, QM atom order
};

// The coupling of the process; off until new_zarku_lyd.
KESTRO_EXPORT extern Zarku_lyd_type zarku_lyd;

// Switches the coupling on with the Ewald coefficient beta (1/bohr) and the model charges of
// the n QM atoms (none for n <= 0); a later call replaces both. A beta that is not a positive
// finite number, a charge array shorter than n or a charge that is not finite is refused.
KESTRO_EXPORT void new_zarku_lyd(double beta, int n, std::span<const double> charges);

// "| LYd = ON" or "| LYd = OFF" on `unit`; ierr 0.
void print_lyd(bool enabled, int unit, int& ierr);

// Stops the job naming both counts unless the coupling holds one model charge per QM atom.
void check_lyd_charges(int natom);

// Adds the operator terms to the lower triangle of the SCF record's o (before it is mirrored)
// and the energy corrections to core_core_repulsion.
void zarku_lyd_prescf();

// Adds the matching gradient terms to the SCF record's gradient and extchg_gradient, and
// deposits the QM electron density into the library.
void zarku_lyd_grad();

// The pieces, on explicit positions (3 per centre, bohr) and charges, for the tests.
// Real-space corrections of the nuclei: steps 1 and 2 of the energy.
struct Lyd_centres {
    std::span<const double> xyz;     // QM atoms
    std::span<const double> z;       // nuclear charges
    std::span<const double> q;       // model charges
    std::span<const double> ext_xyz; // external charges
    std::span<const double> ext_q;
};
double nuclear_correction_energy(const Lyd_centres& c, double beta);
// Their gradient (steps 1 and 3 of the gradient): 3 per QM atom, 3 per external charge.
void nuclear_correction_gradient(const Lyd_centres& c, double beta, std::span<double> grad,
                                 std::span<double> ext_grad);

} // namespace zarku::zarku_lyd_module

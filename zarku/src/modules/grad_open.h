// Analytic energy gradient of a converged open-shell SCF: the closed-shell gradient's terms and
// order, with the energy-weighted density of both spins, the total density Pa + Pb in the
// one-electron terms and the same-spin exchange of the two-electron term.
#pragma once

namespace zarku::zarku_oshell_gradient_module {

// The unrestricted gradient job: as the closed-shell job, with uscf_gradient.
void oshell_gradient(int& ierr);

// The gradient of the current converged open-shell SCF, replacing both gradient vectors.
void uscf_gradient();

// Kinetic, overlap and attraction terms.
void get_oshell_oneen_grad();

// W = sum over the alpha orbitals of Ca e Ca + sum over the beta orbitals of Cb e Cb into the
// first scratch matrix, and the kinetic and overlap terms.
void get_oshell_kinetic_grad();

} // namespace zarku::zarku_oshell_gradient_module

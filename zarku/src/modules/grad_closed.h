// Analytic energy gradient of a converged closed-shell SCF with respect to the QM nuclei and the
// external point charges: nuclear repulsion, kinetic and overlap (energy-weighted density)
// terms, nuclear and point-charge attraction, the two-electron term, the exchange-correlation
// term and the stored dispersion gradient, in that order, into the gradient vectors of the SCF
// record (dE/dx, hartree/bohr), and the printed gradient table of a gradient job.
#pragma once

#include <vector>

namespace zarku::zarku_cshell_gradient_module {

// Work vectors of 3 natom and 3 nextatom reals; no gradient term uses them.
extern std::vector<double> tmp_grad;
extern std::vector<double> tmp_ptchg_grad;

// The gradient job: sets the analytic-gradient switch, evaluates the energy (ierr from there,
// not inspected), the gradient, and prints the table.
void cshell_gradient(int& ierr);

// The gradient of the current converged SCF, replacing both gradient vectors. The pair tables
// and Schwarz bounds must be those of the current geometry.
void scf_gradient();

// Adds the repulsion gradient of the QM nuclei among themselves and with the point charges.
void get_nuclear_repulsion_grad();

// Adds the kinetic, overlap and attraction terms.
void get_cshell_oneen_grad();

// The energy-weighted density into the first scratch matrix and the kinetic and overlap terms.
void get_cshell_kinetic_grad();

// Adds 2 P_nm dT_mn/dx - 2 W_nm dS_mn/dx, the derivative taken with respect to the centre of
// function d (mu or nu) in direction x (1..3), to gradient entry offset + x; W is read from the
// first scratch matrix. first is 1 when d is mu, 0 when d is nu.
void get_ijbas_derivative(int x, int mu, int nu, int d, int offset, int first, double P_nm);

// Pieces shared with the open-shell gradient.
// Both gradient vectors made if missing and zeroed.
void start_gradient();
// W += factor sum over the first nocc orbitals k of C_mk e_k C_nk (C nbasis x nocc columns).
void energy_weighted_density(int nocc, const double* C, const double* e, double factor, double* W);
// The W printout of a "DEBUG" job.
void print_energy_weighted_density(int unit);
// get_ijbas_derivative for every function pair on two different atoms, each pair once, with the
// total density P.
void kinetic_overlap_pairs(const double* P);
// attrashellopt over every shell pair S1 <= S2 (cutmatrix current).
void attraction_gradient();

// The exchange-correlation term of a DFT job (closed or open shell).
void add_xc_gradient(bool open_shell);

// Adds the stored dispersion gradient when dispersion is on.
void add_dispersion_gradient();

// The gradient table of the gradient jobs ("Begin Gradient Calculation" .. "End Gradient
// Calculation"), point charges only with "EXTCHARGES".
void print_gradient_table(int unit);

// The work vectors (no caller in the engine).
void allocate_zarku_gradient();
void deallocate_zarku_gradient();

} // namespace zarku::zarku_cshell_gradient_module

// One self-consistent-field calculation of the whole system: pair data of a new partition,
// the starting density (fresh, re-mapped onto a new pair list, or extrapolated from the three
// previous steps), and the loop of Fock build, electronic energy and subsystem
// diagonalisation until the largest density change reaches dpmax, with a divergence guard
// that resets the density and turns on a growing level shift.
#pragma once

#include <cstdint>
#include <string>

namespace kestro::sebomd {

// newsub non-zero: the subsystems were just rebuilt. hof the heat of formation (kcal/mol);
// ierror 1 after a failure (its message written), including no convergence.
void se_energy(std::int32_t newsub, double& hof, std::int32_t& ierror);
// The SCF loop: electronic, core-core and total energy (eV).
void se_doscf(double& eelec, double& ecore, double& etot, std::int32_t& ierror);
// Electronic energy (eV) from the current H, F and P.
void se_escf(double& eelec);
// Short-range Coulomb term of atoms i and j: energy e (eV) and its gradient g (eV/Å) with
// respect to atom i; zero for i = j.
void se_elecsr(double& e, double* g, std::int32_t i, std::int32_t j);
// The pair matrices of se_pmeqm for the current box and positions (the Ewald set-up first): the
// potential between unit charges at every two atoms, real-space part less the bare Coulomb term
// plus the explicit k-vector sum, with its gradients, and the nearest-image Coulomb term with its
// gradients.
void se_pme_pair_matrices();
// Starting density: mode 0 a fresh guess, any other value the density re-mapped onto the new
// pair list. Sizes the global matrices to the current layout.
void se_initp(std::int32_t mode, std::int32_t& ierror);
// P replaced by the quadratic extrapolation from the three history levels.
void se_dodmxinter();
// The current P and pair list pushed into the history (the oldest level dropped).
void se_updatedmxinter();
// Lagrange interpolation through the n points (xa, ya) at x; 0 when n <= 0.
void se_polint(const double* xa, const double* ya, int n, double x, double& y);

// The iteration trace line of the SCF: iteration number and count since the last reset, total
// energy, energy change and signed largest density change (eV) and the common Fermi level.
std::string se_iteration_line(std::int32_t iter, std::int32_t count, double etot, double dee,
                              double dp, double efermi);

// Which gap a level shift of the SCF uses at one iteration: none (no shift), zero, the gap
// measured from the last eigenvalues, or the gap kept from the last shift of this SCF.
enum class Se_shift_gap { none, zero, measured, kept };
struct Se_shift_inputs {
    bool stand = false, fullscf = false, doshft = false;
    int count = 0;       // iterations since the start or the last reset
    double dee = 0;      // change of the electronic energy (eV)
    double etot = 0;     // total energy (eV)
    double absdelta = 0; // largest density change of the last iteration
};
// The decision of one iteration; pseudo (pseudo-diagonalisation wanted) is updated.
Se_shift_gap se_shift_rule(const Se_shift_inputs& in, bool& pseudo);

} // namespace kestro::sebomd

// The one-electron operator of the SCF: kinetic energy plus the attraction of the electrons to
// every QM nucleus and every external point charge, integrated once per SCF into the saved core
// Hamiltonian and copied into the operator in later builds; the one-electron energy from the
// densities; and the attraction gradient of one shell pair.
//
// Attracting centres are numbered 1 .. natom (nuclei, nuclear charges of the molecule record)
// and natom + 1 .. natom + nextatom (external charges in record order). Matrices are those of
// the SCF record; only the lower triangle is integrated and then mirrored. Bohr, hartree.
#pragma once

#include <utility>
#include <vector>

#include "lib/view.h"

namespace zarku::zarku_oei_module {

// Set when an SCF starts: the next get1e integrates the matrix; get1e clears it.
extern int bcalc1e;

// Kinetic-energy integral of two unnormalised Cartesian primitives: -1/2 nabla^2 applied to the
// first (exponent a, powers i1 j1 k1, centre A) overlapped with the second. P and powers come
// from gpt for the pair with N at least the total Cartesian exponent plus 2.
double ekinetic(double a, double b, int i1, int j1, int k1, int i2, int j2, int k2, double Ax,
                double Ay, double Az, double Bx, double By, double Bz, double Px, double Py,
                double Pz, const double* powers);

// T(Jbas, Ibas) for Jbas = Ibas .. nbasis, assigned into `t` (lower triangle).
void kinetic_row(int Ibas, kestro::View2<double> t);
// The same into the SCF record's operator.
void kinetico(int Ibas);

// The attracting charges: positions (3 x n, bohr) and charges of nuclei and external charges.
struct Attracting_charges {
    const double* nuclear_xyz = nullptr;
    const double* nuclear_charge = nullptr;
    int natom = 0;
    const double* external_xyz = nullptr;
    const double* external_charge = nullptr;
    int nextatom = 0;
};
// The molecule record's nuclei and external charges.
Attracting_charges molecule_charges();

// Adds the attraction integrals of shell pair II <= JJ, summed over every charge, to the lower
// triangle of `v`.
void attraction_shell_pair(int II, int JJ, const Attracting_charges& charges,
                           kestro::View2<double> v);
// The same into the SCF record's operator, for the molecule's charges.
void attrashell(int II, int JJ);

// Adds the attraction part of the energy gradient of shell pair II <= JJ, for the SCF record's
// densities, to its nuclear and point-charge gradients. A nucleus carrying both shells is left
// out (its terms cancel).
void attrashellopt(int II, int JJ);

// The same terms added to `gradient` (3 natom) and `extchg_gradient` (3 nextatom; unused
// without point charges).
void attrashellopt_into(int II, int JJ, double* gradient, double* extchg_gradient);

// The shell pairs (II, JJ), II <= JJ, in the order of the one-electron loops.
std::vector<std::pair<int, int>> shell_pairs();

// Leaves the one-electron matrix in the operator: integrated (and saved as the core
// Hamiltonian) when bcalc1e is set, else copied from the saved matrix unless `deltao` (an
// incremental build, whose operator already holds it) is set.
void get1e(int deltao);

// Eone = sum dense hcore (+ denseb hcore when unrestricted), added to the previous Eone when
// `deltao` is set; Eelec = Eone.
void get1eenergy(int deltao);

} // namespace zarku::zarku_oei_module

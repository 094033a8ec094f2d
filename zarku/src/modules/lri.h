// One-electron integrals of the long-range potential of a charge, Q erf(sqrt(zeta) |r - C|) /
// |r - C|, which is the potential of the normalised Gaussian charge Q (zeta/pi)^(3/2)
// exp(-zeta |r - C|^2): three-centre Coulomb integrals (chi_i chi_j | g_C), formed by the
// two-electron recurrences with the ket reduced to one s Gaussian of exponent zeta on C. And
// the gradient of E = sum_ij P_ij Q <chi_i| erf/r |chi_j> with respect to the basis centres and C.
//
// The kernels work on the shell pairs II <= JJ of the current geometry (primitive-pair tables
// and Schwarz bounds as get_eri_precomputables and schwarzoff leave them), a caller-owned work
// space and the matrices they are given; a shell pair counts only when sqrt(s0) ycutoff(II, JJ)
// exceeds the threshold. Bohr, hartree.
#pragma once

#include <array>
#include <span>
#include <vector>

#include "lib/view.h"
#include "zarku/src/subs/eri_quartet.h"

namespace zarku {

// The charge Q (e) of a Gaussian of exponent zeta (bohr^-2) about C (bohr).
struct Gaussian_charge {
    std::array<double, 3> C{};
    double zeta = 0.0;
    double Q = 0.0;
};

// The charge Q of exponent zeta centred at C[0..2].
inline Gaussian_charge gaussian_charge(const double* C, double zeta, double Q) {
    return {{C[0], C[1], C[2]}, zeta, Q};
}

// The shell pairs II <= JJ, II outer, with their primitive-pair data.
struct Lri_pairs {
    Eri_pair_list list;
};
void build_lri_pairs(Lri_pairs& pairs);

// Work space, grown on demand and reused.
struct Lri_work {
    std::vector<double> vrr;
    std::vector<double> store;
};

// |2 pi^(5/2) / (zeta^2 sqrt(2 zeta)) Q (zeta/pi)^(3/2)|, the charge's screening factor.
double lri_self_bound(double zeta, double Q);

// Adds Q <chi_i| erf/r |chi_j> to o(j, i) for every function i of shell II and j of shell JJ of
// each pair II <= JJ that passes the screen (both triangles of a diagonal shell block).
void add_lri(const Lri_pairs& pairs, const Gaussian_charge& g, double threshold,
             kestro::View2<double> o, Lri_work& w);

// Adds dE/dR of E = sum_ij P_ij Q <chi_i| erf/r |chi_j> (P symmetric) to `atom_grad` (3 per
// atom of the molecule record) for the basis centres and to centre_grad[0..2] for C.
void add_lri_gradient(const Lri_pairs& pairs, const Gaussian_charge& g, double threshold,
                      kestro::View2<const double> P, std::span<double> atom_grad,
                      double* centre_grad, Lri_work& w);

// The SCF record's total one-particle density: dense, plus denseb in unrestricted jobs.
std::vector<double> total_scf_density();

namespace zarku_lri_module {

// Adds Q <chi_i| erf(sqrt(zeta) |r - C|)/|r - C| |chi_j> to the SCF record's operator o (lower
// triangle and diagonal shell blocks), screened with the job's ATTRACTIONCUTOFF.
void compute_lri(const double* C, double zeta, double Q);

// s0 of the charge (C is not used).
void compute_c0c0(const double* C, double zeta, double Q, double& s0);

// renorm(1..n) = sqrt((2L-1)!! / ((2lx-1)!! (2ly-1)!! (2lz-1)!!)) of each basis function, printed
// with the table of double factorials on standard output.
void calcangrenorm(int n, std::span<double> renorm);

} // namespace zarku_lri_module

namespace zarku_lri_grad_module {

// Adds the gradient of sum_ij P_ij Q <chi_i| erf/r |chi_j> (P the SCF record's total density) to
// the nuclear gradient of the basis atoms and, for the centre, to QM atom ic (ic <= natom) or
// point charge ic - natom of the SCF record.
void compute_lri_grad(const double* C, double zeta, double Q, int ic);

// The same gradient by central differences of compute_lri (step 2e-5 bohr in single
// precision); overwrites o and leaves the primitive-pair tables of the restored geometry.
void compute_lri_numgrad(const double* C, double zeta, double Q, int ic);

} // namespace zarku_lri_grad_module

} // namespace zarku

// NOESY intensity restraints by full relaxation-matrix analysis: effective <r^-6> factors between
// the spin groups of each sub-spectrum (single protons, methyl groups as fast rotors, aromatic
// ring pairs), the dipolar relaxation-rate matrix (NOESY or ROESY), cross-peak volumes at each
// mixing time (two-spin formula with three-spin corrections, or the matrix exponential), and the
// flat-bottom penalty against the measured volumes with its forces. Reports go to scratch unit 81.
#pragma once

#include <cstdint>
#include <span>

namespace kestro::relax_mat {

inline constexpr int noesy_report_unit = 81;

// Adds the NOESY penalty to wremar.noe and its forces to f (3 natom + iscale entries), from
// the sub-spectra saved in the work arrays xx and ix.
void noecalc(const double* x, double* f, double* xx, std::int32_t* ix);

// The two NOESY records of sub-spectrum m (from 1) into, or out of, their save-area blocks.
void save_subspectrum(double* xx, std::int32_t* ix, int m);
void restore_subspectrum(const double* xx, const std::int32_t* ix, int m);

// Distance factors D (100 x 100, by spin group) of the live record from the matrix protons'
// coordinates (3 x nath, list order), and their gradients ((3 x 100) x 100): entry
// (3p + c, l) is the derivative of D(row group of p, l) with respect to coordinate c of p.
void distance_factors(const double* proton_xyz, double* ddep, double* dddep);

// One sub-spectrum: rates, volumes, penalty (into wremar.noe), forces into `force` (by atom),
// peaks into the correlation lists, report lines on unit 81.
void remarc(const double* ddep, const double* dddep, double* force, int m, double* dorat,
            double* ddrat, double* rate, double* trp, double* dint);

// exp(-R s_q tau) at the five quadrature nodes, in the columns j whose flag is set, from the
// eigenvectors (100 x 100) and eigenvalues of R over the live record's groups.
void amatg(const double* vecs, const double* eig, double tau, double* amat,
           const std::int32_t* flags);

// The divided difference of exp(-tau r) over the nodes (repeats allowed, at most 6): the
// second-order propagator terms and their derivatives, stable where nodes nearly coincide.
double exp_divided_difference(double tau, std::span<const double> nodes);

} // namespace kestro::relax_mat

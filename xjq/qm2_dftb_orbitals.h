// The orbital-level services of the SCC-DFTB step: the symmetric (and generalised) eigensolver
// wrappers, the occupations with their Fermi level at the electronic temperature, the Mulliken
// populations and charges of the atoms, the density matrix, and the orbital listing. They work
// on the arrays of the DFTB records (eigenvectors by column in evec, overlap in szero).
#pragma once

#include <cstdint>
#include <span>

namespace kestro::qm2_dftb_orbitals {

// Eigenvalues (ascending) into ev and eigenvectors into the columns of a (n x n, leading
// dimension mdim, lower triangle given) by dsyev; info is its status.
void dftb_matrix_diag(std::int32_t mdim, std::int32_t n, std::span<double> a, std::span<double> ev,
                      std::int32_t& info);
// A x = lambda B x of order n by dsygv (problem type itype, leading dimensions nm and mb).
void ewevge(std::int32_t nm, std::int32_t mb, std::int32_t n, std::span<double> a,
            std::span<double> b, std::span<double> ew, std::int32_t itype, std::int32_t& ier);

// Occupations (0..2 per level) of the ndim levels ev for nelectrons electrons at the electronic
// temperature of the records, and the Fermi level (hartree).
void fermi(std::int32_t ndim, double nelectrons, std::span<const double> ev, std::span<double> occ,
           double& efermi);

// Atomic populations qmat (n) from the occupied eigenvectors, and the charges
// scf_mchg(i) = qzero(izp(i)) - qmat(i).
void mulliken(std::int32_t n, std::int32_t ndim, std::span<const std::int32_t> izp,
              std::span<const std::int32_t> lmax, double dacc, std::span<double> qmat,
              std::span<const double> qzero, std::span<double> scf_mchg);
// The orbital populations qorb of the nocc leading orbitals.
void qm2_dftb_qmulli(std::int32_t ndim, std::int32_t mdim, std::int32_t nocc);
// dmat (ndim x nocc) = szero . evec(:, 1..nocc).
void qm2_dftb_dsymm(std::int32_t ndim, std::int32_t mdim, std::int32_t nocc);
// Sums each atom's orbital populations into qmat.
void qm2_dftb_mull_pop(std::int32_t n, std::span<const std::int32_t> izp,
                       std::span<const std::int32_t> lmax, std::span<double> qmat);
// dmat (ndim x ndim) = sum over the nocc leading orbitals of occ(k) c_k c_k^T.
void qm2_dftb_dens_matrix(std::int32_t nocc, std::int32_t ndim);

// Lists the orbitals first..last (eigenvalues ev, coefficients c with leading dimension ldc, n
// rows) on unit 35.
void print_orbitals(std::int32_t step, std::span<const double> ev, std::span<const double> c,
                    std::int32_t n, std::int32_t ldc, std::int32_t first, std::int32_t last);

} // namespace kestro::qm2_dftb_orbitals

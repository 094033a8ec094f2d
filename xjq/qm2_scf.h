// The self-consistent-field iteration of the NDDO methods for the QM region: each cycle builds
// the Fock matrix from the density, takes the electronic energy, optionally shifts the virtual
// levels and damps, tests convergence on energy, density and the commutator FP - PF, optionally
// extrapolates by DIIS, diagonalises (fully or by the occupied-virtual rotation sweep) and forms
// the next density with the convergence aid. Matrices are packed lower triangles (element (I, J),
// I >= J, at I(I-1)/2 + J, 1-based) in eV; orbital coefficients are norbs x norbs column-major.
#pragma once

#include <cstdint>
#include <span>

namespace kestro {

// Converges the density of the region: f packed Fock matrix (in: the predicted one with
// fock_predict 1; out: the last one built), h the core Hamiltonian, w the two-electron store,
// e_out the electronic energy (kcal/mol), p the density (in: start, out: final), scf_mchg the
// Mulliken charges of the QM and link atoms (work), ncalls the QM/MM force calls so far.
void qm2_scf(std::span<double> f, std::span<const double> h, std::span<const double> w,
             double& e_out, std::span<double> p, std::span<double> scf_mchg, std::int32_t ncalls);

// F = H plus the two-electron terms of P (and the Ewald, OPNQ and GB terms when on); sets
// elec_energy (eV). first = 1 on a call's first cycle rebuilds the integral position tables.
void qm2_cpt_fock_and_energy(std::int32_t size, std::span<double> f, std::span<const double> h,
                             std::span<const double> p, std::int32_t nint,
                             std::span<const double> w, std::span<double> scf_mchg,
                             std::int32_t first);

// 1/2 sum P (H + F) over n + 1 orbitals (eV).
double qm2_helect(std::int32_t n, std::span<const double> p, std::span<const double> h,
                  std::span<const double> f);

// The next density from the orbitals of the working state with the convergence aid; dp the
// largest change of a diagonal element.
void qm2_densmat(std::int32_t cycle, std::span<double> p, double& dp);

// P = 2 C_occ C_occ^T over the nocc doubly occupied orbitals, formed as 2 I minus the virtual
// orbitals' sum (closed shells).
void qm2_densit(std::span<const double> c, std::int32_t norbs, std::int32_t nocc,
                std::span<double> p, std::int32_t size);

// Extrapolates the new density pnew from the previous pold (packed) and the older diagonal pdiag
// (norbs), limits and renormalises its diagonal; pold becomes the result; dp out.
void qm2_cnvg(std::span<double> pnew, std::span<double> pold, std::span<double> pdiag,
              std::int32_t norbs, std::int32_t cycle, double& dp);

// The upper triangle of the full n x n matrix, column by column, into packed form, and back (the
// strict lower triangle of full left as it is).
void qm2_pack_matrix(std::span<double> packed, std::span<const double> full, std::int32_t n);
void qm2_unpack_matrix(std::span<const double> packed, std::span<double> full, std::int32_t n);

// F += vshift (I - P/2): the virtual levels raised by vshift (eV).
void level_shift(std::span<double> f, std::span<const double> p, std::int32_t norbs, double vshift);

// The largest element of the current DIIS error slot in hartree (0 for an empty slot).
double current_scf_errval();

// SCF calls of the process and those that ended unconverged: a run whose SCF ran out of cycles
// goes on as the warning says, and is not a success at its end.
struct Scf_tally {
    std::int64_t calls = 0;
    std::int64_t unconverged = 0;
};
Scf_tally& scf_tally();

} // namespace kestro

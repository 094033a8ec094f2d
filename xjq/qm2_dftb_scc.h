// The SCC-DFTB energy of the QM region: the step's report of its input, the retry loop over SCC
// calls (neutral restart after the first failure, optional raising of the electronic
// temperature) and one SCC call: H0 and S of the geometry, the canonical orthogonaliser, the
// gamma matrices and the point-charge potential, then iterations of charge shifts, Kohn-Sham
// matrix, eigenproblem, occupations and Mulliken populations mixed by Broyden until energy and
// charges are stable. What the gradient step and the charge reports need stays in the records.
#pragma once

#include <cstdint>
#include <span>

namespace kestro::qm2_dftb_scc {

inline constexpr double bohr_per_angstrom = 1.8897259885789233;
inline constexpr double angstrom_per_bohr = 0.529177249;
inline constexpr double ev_per_hartree = 27.21;
inline constexpr double kcal_per_hartree = 627.48981;

// The entry of the energy step: escf (kcal/mol) and the charges scf_mchg of this geometry.
void qm2_dftb_energy(double& escf, std::span<double> scf_mchg);

// The retry loop; elec and erep leave in eV, escf in kcal/mol.
void qm2_dftb_scf(double& escf, double& elec, double& erep, std::span<double> scf_mchg);

struct Scc_result {
    double etot = 0, elec = 0, e3rd = 0, erep = 0; // hartree
    std::int32_t inner = 0;
    bool converged = false;
};

// One SCC call at coords (3, n; A) from the populations qmat; total counts the iterations of
// every call of the step.
void eglcao(std::span<const double> coords, Scc_result& r, std::int32_t& total,
            std::span<double> qmat, std::span<double> scf_mchg);

// The Kohn-Sham matrix a (lower blocks, leading dimension mdim) from H0, S and the shifts.
void build_ks_matrix(bool dftb3, std::int32_t mdim, std::span<double> a, std::int32_t norbs,
                     std::int32_t n, std::span<const std::int32_t> orb_ind,
                     std::span<const std::int32_t> izp, std::span<const std::int32_t> lmax,
                     std::span<const double> hzero, std::span<const double> szero,
                     std::span<const double> shift, std::span<const double> shift3_a,
                     std::span<const double> shift3_b);

// Charges from the populations qmat and the second- (and third-) order shifts added to shift.
void hamilshift(bool dftb3, std::int32_t n, std::span<const std::int32_t> izp,
                std::span<const double> qmat, std::span<const double> gammat,
                std::span<const double> gammat3, std::span<double> scf_mchg,
                std::span<double> shift, std::span<double> shift3_a, std::span<double> shift3_b);

// The potential (hartree per charge) of the pair list's point charges xyzq (4, pairs; A, e) at
// each QM atom of coords.
void externalshift(std::span<const double> coords, std::int32_t n, std::span<const double> xyzq,
                   std::int32_t pairs, std::span<double> shift_ext);

// The image potential of the charges renewed (qm_ewald 1, or the first step) and the MM and image
// Ewald potentials subtracted from the shift.
void qm2_dftb_ewald_shift(std::span<const double> scf_mchg);
// The Ewald energy correction ecorr (hartree): half the charges' energy in the MM potential.
void qm2_dftb_ewald_corr(std::int32_t n, double& ecorr, std::span<const double> mm_potential,
                         std::span<const double> scf_mchg);

// The GB potential of the charges q renewed and both GB potentials added to the shift.
void qm2_dftb_gb_shift(std::span<const double> q);

// The convergence warning of the SCC step (the three texts are not written).
void dftb_conv_failure(const char* where, const char* message, const char* action);

} // namespace kestro::qm2_dftb_scc

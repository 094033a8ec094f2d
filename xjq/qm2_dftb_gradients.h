// SCC-DFTB gradients after an energy evaluation of the same geometry: the QM gradient as the sum
// of dispersion, repulsion, the band-structure term (Slater-Koster blocks differentiated by
// central differences, with the density and energy-weighted density matrices) and the charge
// term of the gamma kernels; and the Coulomb gradient between the QM charges and the MM point
// charges of the pair list.
#pragma once

#include <cstdint>
#include <span>

namespace kestro::qm2_dftb_gradients {

// Adds the QM gradient (kcal/(mol A)) of qm_positions to grad (3, n).
void qm2_dftb_get_qm_forces(std::span<double> grad);

// Adds the QM-MM Coulomb gradient to mm_grad (3, pairs) and qm_grad (3, n); wx, wy, wz, wr are
// work vectors of at least qm_mm_pair_count entries.
void qm2_dftb_get_qmmm_forces(std::span<double> mm_grad, std::span<double> qm_grad,
                              std::span<double> wx, std::span<double> wy, std::span<double> wz,
                              std::span<double> wr);

// The band-structure gradient (hartree/bohr) added to grad (3, n); coords (3, n; A) are
// displaced in place and restored.
void dftb_hzero_grad(bool dftb3, std::int32_t n, std::span<const std::int32_t> izp,
                     std::span<double> coords, std::span<double> grad);

// The charge-term gradient (hartree/bohr) added to grad (3, n).
void dftb_gammagrad(bool dftb3, std::int32_t n, std::span<const double> coords,
                    std::span<double> grad);

// dg (3, nndim, nndim) and, for DFTB3, dg3: distance derivatives of the gamma kernels.
void dftb_gammamatrix_deriv(bool dftb3, std::int32_t n, std::int32_t nndim,
                            std::span<const double> coords, std::span<const std::int32_t> izp,
                            std::span<const std::int32_t> is_hydrogen, std::span<const double> uhub,
                            std::span<const double> uhder, double zeta, std::span<double> dg,
                            std::span<double> dg3);

} // namespace kestro::qm2_dftb_gradients

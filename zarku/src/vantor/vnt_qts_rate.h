// The instanton rate: the harmonic fluctuations about a closed instanton path (its images and
// their mirror images) from the image Hessians, with the zero modes taken out, the rotational
// factor of the path, the reactant partition function, effective masses of the tunnelling mode,
// tunnelling splittings of a symmetric potential and the mode files. Atomic units, hbar = 1.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace zarku {

// The closed path of 2 nimage slots of varperimage variables: slot k holds image k, slot
// 2 nimage + 1 - k its mirror. hess is the image Hessians (varperimage, varperimage, nimage);
// the result is the block-diagonal matrix of order 2 nimage varperimage, by columns.
std::vector<double> qts_closed_path_hessian(std::int32_t nimage, std::int32_t varperimage,
                                            std::span<const double> hess);

// Unit tangent of the closed path from the variables of the images (nimage varperimage) and
// the time steps (nimage + 1): differences over the neighbouring images (one-sided at the
// ends) divided by the image's two steps, negated on the mirror half. Zero for a path that
// does not move.
std::vector<double> qts_closed_path_tangent(std::int32_t nimage, std::int32_t varperimage,
                                            std::span<const double> icoords,
                                            std::span<const double> dtau);

// Rate of the instanton path in vnt_neb::neb and vnt_qts::qts with its image Hessians, reported
// on the optimiser's report stream (first process only).
void vnt_qts_rate();

} // namespace zarku

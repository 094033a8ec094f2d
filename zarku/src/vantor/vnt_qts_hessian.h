// The Hessians of the instanton path's images and the Hessian of the half-path action built
// from them. During an instanton search the image Hessians come from "qts_hessian.txt" or are
// updated from the steps; a run that only forms them (glob.iopt 12) takes one image per call
// from its file "qts_hessian_imageN.txt", from the engine or by finite differences of gradients,
// and drives the main loop through the evaluations this needs.
#pragma once

#include <cstdint>
#include <span>

#include "zarku/src/vantor/vnt_allocate.h"

namespace zarku {

// need_energy (out): 1 when glob.xcoords holds a geometry to evaluate before the next call,
// 0 when the Hessians asked for are in place.
void vnt_qts_get_hessian(std::int32_t& need_energy);

// glob.ihessian from the image Hessians and the time steps: each image's Hessian weighted by the
// time steps beside it, the kinetic couplings of neighbouring images, all over beta hbar. Saves
// the image Hessians to "qts_hessian_intermediate.txt".
void qts_hessian_etos_halfpath();

// Mass-weighted Hessians of the first nread images (hess (n, n, nimage)) read with the masses
// file_mass (electron masses, one per atom) brought to the run's masses when any atom differs by
// more than 1e-7. A list whose smallest entry is not positive (no masses in the file; NaNs are
// passed over) is not compared.
void qts_hessians_to_run_masses(std::span<const double> file_mass, std::int32_t nread,
                                vnt_allocate::Real3& hess);

} // namespace zarku

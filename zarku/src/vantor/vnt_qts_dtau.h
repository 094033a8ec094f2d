// New time steps for a fixed instanton path: the steps that make the action gradient of every
// image vanish in the plane of its incoming and outgoing path directions, with the imaginary time
// of the closed path, dtau(1) + dtau(N+1) + 2 (dtau(2) + ... + dtau(N)), held at beta hbar.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "lib/export.h"

namespace zarku::vnt_qts_dtau {

// The variables and plain gradient of one image.
struct Image {
    std::span<const double> x;
    std::span<const double> g;
    // Variables of the image that count in its distance to the next image.
    std::size_t dist_length = 0;
};

// What the objective needs of the path, per image i = 1..N stored at i-1.
struct Path_terms {
    std::vector<double> dist; // (N+1): distance of image i-1 to image i; 0 at both ends
    std::vector<double> a;    // gradient along the incoming direction (outgoing for image 1)
    std::vector<double> b;    // gradient along the outgoing direction made normal to the incoming
    std::vector<double> c;    // cosine of incoming and outgoing direction; 1 at the turning points
    std::vector<double> s;    // sine belonging to c
};

Path_terms path_terms(std::span<const Image> images);

// Per image the action gradient along its incoming direction (u) and along the normalised rest
// of its outgoing direction (v), both times the closed path's factor; returns the sum of their
// squares. u and v hold N values.
double objective(const Path_terms& p, std::span<const double> t, std::span<double> u,
                 std::span<double> v);
// Gradient of the objective with respect to the N+1 time steps, from the u and v of t.
void objective_gradient(const Path_terms& p, std::span<const double> t, std::span<const double> u,
                        std::span<const double> v, std::span<double> grad);

// Shifts the N+1 steps (end steps by e, inner steps by e/2) so that the closed path lasts
// beta_hbar again.
void restore_total_time(std::span<double> t, double beta_hbar);

} // namespace zarku::vnt_qts_dtau

namespace zarku {

// Replaces vnt_qts::qts.dtau by the optimised nimage+1 steps of the path in glob.icoords with
// the image gradients in glob.igradient. Works on an L-BFGS history of its own ("dtau"); the
// optimiser's instances are left as they were.
KESTRO_EXPORT void qts_get_dtau();

} // namespace zarku

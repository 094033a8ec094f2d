// The instanton record: everything the instanton path keeps beside its images in the path
// record (vnt_neb::neb). The images are one half of a closed imaginary-time path at
// glob.temperature, spaced by the time steps dtau: dtau(1) from the first turning point to image
// 1, dtau(i) from image i-1 to image i, dtau(N+1) from image N to the second turning point, so
// that dtau(1) + dtau(N+1) + 2 (dtau(2) + ... + dtau(N)) = beta hbar. Vectors over the whole
// path are indexed like glob.icoords (image i in neb.cstart(i)..neb.cend(i)); flags are 0/1.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "zarku/src/vantor/vnt_allocate.h"

namespace zarku::vnt_qts {

struct Qts_type {
    vnt_allocate::Real1 tau;         // (nivar): unit direction of the path's lowest mode
    vnt_allocate::Real1 theta;       // (nivar): unit rotation direction, perpendicular to tau
    vnt_allocate::Real1 grad_mid;    // (nivar): action gradient of the undisplaced path
    vnt_allocate::Real1 path_grad;   // (nivar): action gradient of the last evaluated path
    vnt_allocate::Real1 tau_trial;   // (nivar): trial axis of a rotation step
    vnt_allocate::Real2 hess_work;   // (n, n): Hessian of the image being formed
    vnt_allocate::Real1 dtau;        // (nimage + 1)
    std::int32_t status = 0;         // next evaluation: 1 undisplaced, 2 along tau, 3 along tau_trial
    std::int32_t image_status = 0;   // image whose Hessian is formed next
    double C_Tau = 0.0;              // curvature along tau
    double S_ins = 0.0;              // S_0 / 2 + S_pot
    double S_0 = 0.0;                // twice the kinetic part of the action
    double S_pot = 0.0;              // potential part of the action
    double etunnel = 0.0;            // tunnelling energy (hartree)
    double e_rs = 0.0;               // reactant energy; minus the largest real without one
    double phi_1 = 0.0;              // first trial rotation angle (radians)
    double ln_rate_term = 0.0;       // formed and read by the rate
    double b_1 = 0.0;                // sine coefficient of the curvature's angular dependence
    std::int32_t hessian_mode = 0;   // 0 Hessians of a stored path, 33 updated, 31 one shared
    std::int32_t hessian_first = 0;  // the image Hessians are still to be processed once
    std::int32_t image_hessians = 0; // a Hessian is held for every image
    vnt_allocate::Real1 coords_mid;  // (nivar): the undisplaced path during a rotation
    std::int32_t hessian_update = 0; // image Hessians updated from gradient differences
    vnt_allocate::Real1 grad_store;  // (nivar): plain gradients of the images
    std::int32_t hessian_pending = 0; // the engine's Hessian is still to be asked for
    vnt_allocate::Real1 path_length; // (nimage + 1): cumulative mass-weighted length
    vnt_allocate::Real3 hess;        // (n, n, nimage)
    vnt_allocate::Real2 old_grad;    // (n, nimage): gradient at the last Hessian update
    vnt_allocate::Real2 old_coords;  // (n, nimage): coordinates at the last Hessian update
    std::int32_t tsplit = 0;         // the rate also computes tunnelling splittings
};

extern Qts_type qts;
// 1: finite-difference Hessians shared out within one image, 2: over images.
extern std::int32_t taskfarm_mode;

// Load values, arrays released.
void qts_reset();

} // namespace zarku::vnt_qts

namespace zarku {

// Set-up of the record once the path record holds its images (glob.icoord 190); with glob.iopt
// 12 the path, its energies and steps are read from "qts_coords.txt". Nothing for iopt 13.
void vnt_qts_init();
void vnt_qts_destroy();

// "TASKFARM_MODE" or "IMAGE_STATUS" (trailing blanks ignored); any other label ends the run.
void vnt_qts_get_int(std::string_view label, std::int32_t& value);

// The starting path from the images marked in defined (Cartesians in neb.xcoords_img): input
// geometries spread along the path and interpolated, or images about a midpoint along a
// direction (glob.distort), or the images of "qts_hessian.txt"; the time steps; the reactant
// energy from "qts_reactant.txt". defined (nimage) is changed.
void vnt_qts_definepath(std::int32_t nimage, std::span<std::uint8_t> defined);
// Gradient and step of all images in Cartesians for the next convergence test.
void vnt_qts_convergence();

// The action gradient of the path over beta hbar (nivar values, indexed like glob.icoords)
// from the plain image gradients in glob.igradient; the actions at status 1.
void qts_gradient_etos(std::span<double> path_grad);
// qts.tau: the normalised central-difference tangent of the path.
void qts_tau_from_path();
// After every evaluation of the whole path: the action gradient, a rotation step of the lowest
// mode, the path length and the path files. recompute_energy 1: glob.icoords holds a displaced
// path to evaluate next; 0: glob.igradient holds the gradient to step with.
void vnt_qts_trans_force(std::int32_t& recompute_energy, std::int32_t& qts_found);

// The rotation of the lowest mode over the whole path, for status 1, 2 and 3.
void vnt_qts_phi_1(std::int32_t& recompute_energy, std::int32_t& rotation_done);
void vnt_qts_min_phi_part1(std::int32_t& recompute_energy, std::int32_t& rotation_done);
void vnt_qts_min_phi_part2(std::int32_t& recompute_energy, std::int32_t& rotation_done);
// Quasi-Newton update of every image's Hessian from its last coordinates and plain gradient.
void vnt_qts_update_hessian();

} // namespace zarku

// The path record shared by the elastic band and the instanton path: its images, the variables
// of each, their Cartesian geometries, and beta*hbar of an instanton path. The variables of all
// images lie one after another in glob.icoords (and glob.igradient, glob.step, glob.iweight),
// image i owning cstart(i)..cend(i).
//
// A nudged elastic band (glob.icoord 100 + 10 m + c): images 1..nimage-1 form the path, 1 and
// nimage-1 its endpoints; image nimage is the slot of the climbing image, frozen until one is
// spawned. m 0 endpoints minimised, 1 minimised perpendicular to the path, 2 frozen; m 3-5 as
// m-3 with the initial path built in the coordinate system c and optimised in Cartesians.
// c 0 Cartesian, 1-4 the internal coordinates.
#pragma once

#include <cstdint>
#include <span>

#include "zarku/src/vantor/vnt_allocate.h"

namespace zarku::vnt_neb {

struct Neb_type {
    std::int32_t nimage = 0;       // images, the climbing-image slot included
    std::int32_t iimage = 0;       // image evaluated next
    std::int32_t varperimage = 0;  // optimiser variables of one image
    std::int32_t coreperimage = 0; // of those in the inner region
    std::int32_t cycle = 0;        // force passes over the whole path
    std::int32_t climb_near = 0;   // path image closest to the climbing image; > 0: one exists
    std::int32_t mode = 0;         // endpoints: 0 minimised, 1 perpendicular to the path, 2 frozen
    double spring = 0.0;
    std::int32_t climb_request = 0; // 1: spawn a climbing image at the next back transformation
    double freeze_tol = 0.0;        // largest gradient component that freezes an image
    double climb_tol = 0.0;         // every interior image at or below it: spawn
    std::int32_t all_frozen = 0;
    vnt_allocate::Real1 ene;         // (nimage)
    vnt_allocate::Int1 cstart;       // (nimage): first variable of each image
    vnt_allocate::Int1 cend;         // (nimage): last variable of each image
    bool tfreeze = false;            // images may be frozen (not on an instanton path)
    vnt_allocate::Logical1 frozen;   // (nimage); frozen(nimage): no climbing image
    vnt_allocate::Real1 grad_true;   // (nivar): unprojected gradient of every image
    vnt_allocate::Real1 tangent;     // (nivar): unit path tangent at every image
    vnt_allocate::Real2 xcoords_img; // (3 nat or nvar, nimage)
    bool to_cartesian = false;
};

extern Neb_type neb;
// 1/(k_B T) in atomic units (hbar = 1).
extern double beta_hbar;
// Kept beside the record; nothing reads it.
extern double ene_ins_ext;

// Load values, arrays released.
void neb_reset();

// Output stream of image i's trajectory file neb_NNNN.xyz (images 1..max_image_files).
inline constexpr int image_file_unit = 1000;
inline constexpr std::int32_t max_image_files = 300;

} // namespace zarku::vnt_neb

namespace zarku {

// Set-up of the path record, the optimiser variables of every image and the initial path from
// the start geometry and the frames of glob.xcoords2. May change glob.icoord (Cartesian switch).
void vnt_neb_init(std::int32_t nimage, std::int32_t icoord);
// The images marked in defined (Cartesians in neb.xcoords_img) into optimiser variables, placed
// along the path; the others interpolated and back-transformed. defined (nimage) is changed.
void vnt_neb_definepath(std::int32_t nimage, std::span<std::uint8_t> defined);
// neb.tangent of the path images from a spline fit of the path.
void string_get_tau();
// glob.step of the images that are not frozen, so that they move to equal arc length along a
// spline through the images not marked in reset (nimage - 1) after their pending steps.
void string_reparametrise(std::span<const std::uint8_t> reset);
// Angle (radians) between X_b - X_a and X_d - X_c, X the weighted variables after the step.
void angle(std::int32_t a, std::int32_t b, std::int32_t c, std::int32_t d, double& result);

// The NEB gradient of the whole path from the plain gradients of its images.
void vnt_neb_improved_tangent_neb();

// After each evaluation: more_images 1 asks for image `next` (in glob.xcoords); 0 ends the cycle
// with the gradient of the whole path in glob.igradient.
void vnt_neb_xtoi(std::int32_t& more_images, std::int32_t& next);
// Steps of frozen images to zero; kinked stretches of the path straightened.
void vnt_neb_checkstep();
// After the step: climbing-image spawn, every image back to Cartesians, the next image loaded.
void vnt_neb_itox(std::int32_t& status);
void vnt_neb_destroy();

// "vnt_neb.chk"; the reader needs the arrays of vnt_neb_init.
void vnt_checkpoint_neb_write();
void vnt_checkpoint_neb_read(bool& success);

} // namespace zarku

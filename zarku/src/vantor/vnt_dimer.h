// The dimer search for a first-order saddle point with gradients only: a midpoint and an
// endpoint a fixed distance apart along a unit axis. The curvature along the axis comes from
// the two gradients; the axis is turned towards the lowest curvature (by the main optimiser or
// by trial rotations of its own) and the main optimiser is handed a midpoint gradient whose
// component along the axis is inverted. glob.icoord 200-299: the tens digit chooses the
// rotation, the units digit the coordinate system of each image.
//
// Optimiser vector during a search (n = dimer.nivar): glob.icoords(1..n) the midpoint,
// (n+1..2n) the axis scaled to dimer.distance (a trial endpoint while one is evaluated);
// glob.igradient likewise, the second half replaced before a step by the rotation gradient
// (rotation by the optimiser) or zeros.
#pragma once

#include <cstdint>
#include <span>

#include "lib/random.h"
#include "zarku/src/vantor/vnt_allocate.h"

namespace zarku::vnt_dimer {

struct Dimer_type {
    std::int32_t nivar = 0;  // variables of one image
    std::int32_t nicore = 0; // of those in the inner region
    // Geometry of the current evaluation: 1 midpoint, 2 endpoint before a trial rotation,
    // 3 endpoint after a trial rotation.
    std::int32_t status = 0;
    std::int32_t rotation_mode = 0; // 0 by the optimiser, 1 line search, 2 with extrapolation
    double distance = 0.0;
    double midpoint_energy = 0.0;
    double curvature = 0.0;
    double rotation_tolerance = 0.0;        // radians
    vnt_allocate::Real2 axis_cartesian;     // endpoint minus midpoint, shape of xcoords
    vnt_allocate::Real2 midpoint_cartesian; // last good midpoint
    vnt_allocate::Real1 rotation_gradient;  // (nivar)
    vnt_allocate::Real1 rotation_step;      // step of the "dimer rotation" L-BFGS
    vnt_allocate::Real1 rotation_gradient_start;
    vnt_allocate::Real1 rotation_direction_scaled;
    vnt_allocate::Real1 axis;               // unit axis: the transition mode
    vnt_allocate::Real1 rotation_direction; // unit, perpendicular to axis
    vnt_allocate::Real1 endpoint_gradient_before;
    bool rotation_step_taken = false;
    bool line_search_rotation = false; // the dimer turns the axis itself
    std::int32_t reserved = 0;         // kept in the checkpoint only
    bool extrapolate = false;
    std::int32_t rotation_count = 0;
    std::int32_t max_rotations = 0;
    double rotation_angle = 0.0;
    double curvature_derivative = 0.0;
    bool fixed_axis_length = false;    // only from a checkpoint: the axis half stays at distance
    bool direction_randomised = false; // the set-up drew the start axis (for the run report)
};

extern Dimer_type dimer;

// The stream of the random start axis, beside the engine's default stream. Every set-up seeds
// it from random_seed, so a run repeats itself; tests may change the seed.
extern kestro::random::Rand_gen_state random_state;
extern std::int32_t random_seed;
inline constexpr std::int32_t default_random_seed = 71277;

// Everything back to load values (arrays released).
void dimer_reset();

} // namespace zarku::vnt_dimer

namespace zarku {

// Set-up for glob.icoord = icoord, after the run record's Cartesian arrays exist.
void vnt_dimer_init(std::int32_t icoord);
void vnt_dimer_destroy();
// After each evaluation: rerun_energy true names the next geometry (in glob.xcoords);
// false hands the main loop a translation gradient. Both are set false by the caller.
void vnt_dimer_xtoi(bool& rerun_energy, bool& skip_conv_test);
// The new midpoint into glob.xcoords after a translation step.
void vnt_dimer_itox();
// Adjusts the axis half of glob.step (after scaling, before it is added).
void vnt_dimer_checkstep();

void vnt_dimer_was_midpoint(bool& rerun_energy, bool& skip_conv_test);
void vnt_dimer_was_g1(bool extrapolated, bool& rotation_done);
void vnt_dimer_was_g1prime(bool& rotation_done, double& trial_angle);
// gradient_after (the gradient at trial_angle) becomes the estimate at `angle`.
void vnt_dimer_extrapolate_gradient(std::int32_t n, double trial_angle, double angle,
                                    std::span<const double> gradient_mid,
                                    std::span<const double> gradient_before,
                                    std::span<double> gradient_after);

// "vnt_dimer.chk"; the reader needs the arrays of vnt_dimer_init.
void vnt_checkpoint_dimer_write();
void vnt_checkpoint_dimer_read(bool& ok);

} // namespace zarku

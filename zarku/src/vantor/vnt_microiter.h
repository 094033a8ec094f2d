// Microiterative optimisation: the variables of every image split into an inner region, moved
// by the main optimiser in macro steps, and an outer region, relaxed between macro steps by an
// L-BFGS instance of its own ("microiter") with its own trust radius. glob.microiter_mode is 1
// during macroiterations and 2 inside a cycle of microiterations. Each image lists its inner
// variables first, then its outer ones.
#pragma once

#include <cstdint>

#include "zarku/src/vantor/vnt_allocate.h"

namespace zarku::vnt_microiter {

struct Microiter_type {
    std::int32_t varperimage = 0;
    std::int32_t coreperimage = 0;
    std::int32_t outperimage = 0;
    std::int32_t nmicvar = 0; // outperimage * nimage
    std::int32_t nimage = 0;
    vnt_allocate::Real1 coords;   // outer regions of all images, image after image
    vnt_allocate::Real1 gradient; // same order
    vnt_allocate::Real1 step;     // current micro step
    bool step_taken = false;      // a micro step was taken in this cycle
    double old_energy = 0.0;      // energy at which the last micro step was taken
    vnt_allocate::Real1 old_gradient;
    double saved_conv_energy = 0.0; // convergence reference from before the cycle
};

extern Microiter_type microiter;

// Releases the arrays and returns the record to load values.
void microiter_reset();

} // namespace zarku::vnt_microiter

namespace zarku {

void vnt_microiter_init();
void vnt_microiter_destroy();
// Outer regions of glob.icoords and glob.igradient into the micro arrays.
void vnt_microiter_itomic();
// A macro step moves the inner regions only.
void vnt_microiter_check_macrostep();
// A rejected macro step: the inner regions half a step back, the outer regions back to where
// they were before the microiterations that followed it.
void vnt_microiter_reset_macrostep();
void vnt_microiter_enter();
void vnt_microiter_formstep();
void vnt_microiter_scalestep();
void vnt_microiter_step();
void vnt_microiter_test_acceptance(bool& switch_to_macro);
void vnt_microiter_convergence(bool& converged);

} // namespace zarku

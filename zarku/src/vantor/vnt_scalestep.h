// Step control of the optimiser: limiting a proposed step (plain scaling or a trust radius),
// accepting or rejecting the new point by its energy or by the gradient projection along the
// step, the line search along one direction, and the microiterations' own pair of them.
#pragma once

#include <cstdint>
#include <span>

#include "zarku/src/vantor/vnt_allocate.h"

namespace zarku::vnt_scalestep_module {

struct Trustradius_type {
    double initial_radius = 0.0;
    double max_radius = 0.0;
    double radius = 0.0;
    double min_radius = 0.0;
};

extern Trustradius_type tr;    // main optimisation
extern Trustradius_type trmic; // microiterations

} // namespace zarku::vnt_scalestep_module

namespace zarku::vnt_linesearch {

// Gradient at the previous trial point (iline 1, 2: at the start of the current step).
extern vnt_allocate::Real1 oldgradient;
// Position of the current and of the previous trial point along the search direction.
extern double alpha;
extern double oldalpha;

// Load values: radii zero, oldgradient released, a new search.
void linesearch_reset();

} // namespace zarku::vnt_linesearch

namespace zarku {

// Limits glob.step by glob.iline.
void vnt_scalestep();
void test_acceptance();
void test_acceptance_g();

void vnt_scalestep_microiter(std::int32_t n, std::span<double> step);
struct Microiter_acceptance {
    std::int32_t n = 0;
    double energy = 0.0;
    std::span<const double> gradient;
    std::span<const double> previous_gradient;
    bool have_old_energy = false;
};
void test_acceptance_microiter(const Microiter_acceptance& in, double& old_energy,
                               std::span<double> step, std::span<double> coords, bool& accepted,
                               bool& switch_to_macro);

void linesearch_init();
void linesearch_destroy();
void linesearch();
void vnt_checkpoint_linesearch_write();
void vnt_checkpoint_linesearch_read(bool& tok);

} // namespace zarku

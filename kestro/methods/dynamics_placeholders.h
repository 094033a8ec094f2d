// Entry points of the MD loop's coupling to the Monte-Carlo barostat (barostat 2), not built
// yet. Each stops the run naming the method (not_implemented); the loop already calls them on
// their schedule.
#pragma once

#include <cstdint>

#include "lib/fixed_text.h"

namespace kestro::barostats {

// What a volume trial works on: the force call's arguments, the restraint reference positions
// and the molecules that move with the box.
struct Trial_args {
    double* xx;
    std::int32_t* ix;
    Word4* ih;
    std::int32_t* ipairs;
    double* x;
    double* xc; // reference positions (may be null)
    double* f;
    double* vir;
    const double* screen;
    const double* radii;
    double* reff;
    double* onereff;
    bool* qsetup;
    bool* do_list_update;
    std::int32_t nstep;
    const std::int32_t* nsp;
    const double* amass;
};

void mcbar_trial(const Trial_args& a);
void mcbar_summary();

// The loop reaches the trial through this pointer, so a test can count the trials.
using Trial_fn = void (*)(const Trial_args&);
inline Trial_fn mcbar_trial_routine = &mcbar_trial;

} // namespace kestro::barostats

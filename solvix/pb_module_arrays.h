// Allocation and release of a solver module's bounded arrays, stopping the run with the module's
// message when an array is allocated twice, cannot be allocated or is released unallocated.
#pragma once

#include <string>
#include <string_view>

#include "kestro/core/fatal.h"

namespace kestro::poisson_boltzmann {

template <class A>
void grab(A& a, std::string_view name, const typename A::Bounds& lo, const typename A::Bounds& hi) {
    if (a.allocated())
        fatal_line(" PB Bomb in allocate_array(): " + std::string(name) + " is allocated already");
    if (!a.allocate(lo, hi))
        fatal_line(" PB Bomb in allocate_array(): cannot allocate " + std::string(name));
}

template <class A> void drop(A& a, std::string_view name) {
    if (!a.release())
        fatal_line(" PB Bomb in deallocate_array(): " + std::string(name) + " is not allocated");
}

} // namespace kestro::poisson_boltzmann

// The path record shared by the elastic band and the instanton path: its images, the variables
// of each, their Cartesian geometries, and beta*hbar of an instanton path. The variables of all
// images lie one after another in glob.icoords, image i from cstart(i).
#pragma once

#include <cstdint>

#include "zarku/src/vantor/vnt_allocate.h"

namespace zarku::vnt_neb {

struct Neb_type {
    std::int32_t nimage = 0;
    std::int32_t varperimage = 0;
    vnt_allocate::Int1 cstart;       // (nimage): first variable of each image
    vnt_allocate::Real2 xcoords_img; // (3 nat, nimage)
};

extern Neb_type neb;
// 1/(k_B T) in atomic units (hbar = 1).
extern double beta_hbar;

// Load values, arrays released.
void neb_reset();

} // namespace zarku::vnt_neb

// Switches and entry points of the NMR-type, targeted-MD and X-ray restraint terms
// that the force routine reads and calls before the subsystem is built. Each switch starts off; a
// call made with its switch on stops the run naming the missing method (not_implemented) and never
// returns zeros as if it had computed. Building the subsystem replaces these.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "kestro/core/state.h"
#include "kestro/restraints/restraint_tables.h"
#include "lib/fixed_text.h"

namespace kestro::restraints {

// Alignment-tensor options; freezemol > 0 keeps the molecule fixed. The five free tensor
// elements of each data set (at most two) are shown by the restraint summary.
struct Align_rec {
    std::int32_t freezemol = 0;
    std::int32_t num_datasets = 0;
    std::array<double, 2> s11{}, s12{}, s13{}, s22{}, s23{};
};
inline Align_rec align;

} // namespace kestro::restraints

namespace kestro {

// Chemical-shift, pseudocontact-shift, CSA and residual-dipolar restraints; each leaves its
// energy in wremar.
void cshf(std::int32_t natom, const double* x, double* f);

void pcshift(std::int32_t natom, const double* x, double* f);

void csa1(std::int32_t natom, const double* x, double* f);

void align1(std::int32_t natom, const double* x, double* f, const double* mass);

} // namespace kestro

namespace kestro::relax_mat {

void noecalc(const double* x, double* f, double* xx, std::int32_t* ix);

} // namespace kestro::relax_mat

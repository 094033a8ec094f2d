// Switches and entry points of the CHARMM and CMAP terms that the force routine reads and calls
// before the subsystem is built. Each switch starts off; a call made with its switch on stops the
// run naming the missing method (not_implemented) and never returns zeros as if it had computed.
// Building the subsystem replaces these.
#pragma once

#include <cstdint>

#include "kestro/core/state.h"

namespace kestro::charmm_mod {

inline std::int32_t do_charmm_dump_gold = 0;

void charmm_calc_urey_bradley(const double* x, double& e, double* f);
void charmm_calc_impropers(const double* x, double& e, double* f);
void charmm_calc_cmap(const double* x, double& e, double* f);
void charmm_dump_gold(const double* f, std::int32_t natom, const state::State_rec& ener);

} // namespace kestro::charmm_mod

namespace kestro::ff11_mod {

void calc_cmap(const double* x, double& e, double* f);

} // namespace kestro::ff11_mod

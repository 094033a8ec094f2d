// Velocity half of RATTLE: removes from the velocities every relative component along a
// constrained bond, pass after pass, until no bond needs a correction of tol/dt or more. Bonds
// and atom arrays are laid out as for SHAKE (shake.h).
#pragma once

#include <cstdint>
#include <span>

namespace kestro {

// ib, jb hold coordinate offsets 3*(atom - 1); the candidate bonds are the first nbonh (ntc 2)
// or nbonh + nbona + nbper (ntc 3). A bond with skip_a or skip_b set to 1 is left alone. moved
// is 2*natom words of scratch. niter receives the passes made (1 when nothing was to be done).
// Without reuse the last bond to visit is found again on every call; reuse takes the bound of
// the last call that found it. Failure to converge within 3001 passes writes its report on
// unit 6 and ends the run with status 1.
void rattlev(std::int32_t natom, std::int32_t nbonh, std::int32_t nbona, std::int32_t nbper,
             std::span<const std::int32_t> ib, std::span<const std::int32_t> jb,
             std::span<const std::int32_t> igrp, std::span<const double> winv,
             std::span<const double> conp, std::span<std::int32_t> moved, std::span<const double> x,
             std::span<double> v, std::int32_t& niter, bool belly,
             std::span<const std::int32_t> skip_a, std::span<const std::int32_t> skip_b,
             bool reuse);

} // namespace kestro

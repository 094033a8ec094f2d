// Second option pass of the library road: run counts and derived settings, the per-atom GB and
// surface-area parameters, the option consistency checks, then the atom groups and the closing
// set-up. Runs once per set-up, after the topology is in the work arrays and before the caller's
// coordinates are copied in. No option summary is echoed.
#pragma once

#include <cstdint>
#include <span>

#include "kestro/input/second_pass.h"
#include "lib/fixed_text.h"

namespace kestro::kestro_api {

// ierr is 0 on success and 1 at the first failing check (its message on unit 6, or on standard
// error for the GB and surface-area errors); nothing after that check runs. The Ewald range checks,
// the belly-order check and the readers' failures end the run (or, under a Mexit_guard, throw).
void api_mdread2(std::span<double> x, std::span<std::int32_t> ix, std::span<Word4> ih,
                 std::int32_t& ierr);

using second_pass::com_degrees_of_freedom;

// The stretches, in the order api_mdread2 runs them; each returns false (ierr 1) on a failure that
// returns. Exposed for the value tables of their tests.
bool derive_run_settings();
bool check_options();
bool load_atom_groups(std::span<std::int32_t> ix);

} // namespace kestro::kestro_api

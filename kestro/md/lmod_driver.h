// The drivers of the outside minimiser library: XMIN minimisation (ntmin 3) and the low-mode
// conformational search LMOD (ntmin 4). Both serve the library's requests with the engine's own
// constrained energy and force evaluation until it reports the end. Settings: the lmod group.
#pragma once

#include <cstdint>
#include <span>

#include "kestro/core/state.h"
#include "kestro/md/runmin.h"

namespace kestro::lmod_driver {

// Pair-list handling of one evaluation: rebuild, keep, or rebuild on the nsnb schedule.
enum Evaluation_mode : std::int32_t { rebuild = 569, keep_list = 691, on_schedule = 769 };

// Minimises x (3 natom reals) with XMIN; f receives the forces of the last evaluation, ener its
// energies; iteration the library's iteration count. Progress every `print_interval` steps.
// A failure of the library ends the run through mexit(6, 1).
void run_xmin(const Min_work& work, std::span<double> x, std::span<double> f,
              state::State_rec& ener, bool& qsetup, std::int32_t& iteration,
              std::int32_t print_interval);

// The low-mode search from x; writes the conformation and trajectory files.
void run_lmod(const Min_work& work, std::span<double> x, std::span<double> f,
              state::State_rec& ener, bool& qsetup);

// One evaluation with the bond constraints applied around the force call (both drivers').
void gradient_calc(const Min_work& work, std::span<double> x, std::span<double> f,
                   state::State_rec& ener, std::int32_t mode, std::int32_t step, bool& qsetup);

// The RMS gradient of the XMIN driver, kept between calls.
extern double xmin_rms_gradient;

} // namespace kestro::lmod_driver

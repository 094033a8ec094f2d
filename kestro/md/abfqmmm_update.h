// The region update of adaptive QM/MM before each extended evaluation.
#pragma once

#include <span>

namespace kestro::abfqmmm_module {

// Keeps a copy of `x`, wraps `x` in place centred on the user's core and quantum atoms when the
// box is periodic, and relabels every atom from the wrapped positions.
void abfqmmm_update_qmatoms(std::span<double> x);

} // namespace kestro::abfqmmm_module

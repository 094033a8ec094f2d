// The entry points that drive the biasing methods; the force and restart hooks are declared with
// the layer's switch (kestro/methods/nfe_switches.h).
#pragma once

#include <cstdint>
#include <span>

#include "kestro/methods/nfe_switches.h"
#include "lib/fixed_text.h"

namespace kestro::nfe_kestro_hooks {

// Steered-MD work and restraint energy, kept from one force call to the next.
inline double wdriven = 0;
inline double udriven = 0;
// The option file's unit, handed to every method's set-up.
inline constexpr int my_unit = 5;

// Set-up at the start of a run: the replica type and atom names are remembered, then each
// method looks for its option group on unit 5.
void on_kestro_init(std::span<const Fixed_text<4>> ih, std::span<const double> amass,
                    std::span<const double> x, std::int32_t rem);
void on_kestro_exit();
void on_multikestro_exit();

} // namespace kestro::nfe_kestro_hooks

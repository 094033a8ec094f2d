// Option variables of the thermostats and integration schemes that the option passes fill, and
// the seed kept for trajectory re-evaluation.
#pragma once

#include <cstdint>

namespace kestro::trajenemod {
// The seed ig as read, before a seed of -1 is replaced by a clock value.
inline std::int32_t orig_ig = 0;
} // namespace kestro::trajenemod

namespace kestro::nose_hoover_module {
inline std::int32_t nchain = 0; // Nose-Hoover chain length
} // namespace kestro::nose_hoover_module

namespace kestro::md_scheme {
inline std::int32_t ischeme = 0;
inline std::int32_t ithermostat = 0;
inline double therm_par = 0; // collision frequency of the scheme's thermostat
} // namespace kestro::md_scheme

namespace kestro::lscivr_vars {
inline std::int32_t ilscivr = 0;
inline std::int32_t icorf_lsc = 0;
} // namespace kestro::lscivr_vars

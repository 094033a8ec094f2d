// Marker values and units shared by the engine's files and records.
#pragma once

namespace kestro::constants {

// Integer and real "not set" markers of the option records.
inline constexpr int no_input_value = 12344321;
inline constexpr double no_input_value_float = 12344321.0;
// "Not given" marker of the real options replaced by generalized Born defaults.
inline constexpr double unset_real = -999999.0;
// "Not given" marker of `ipol` (and, as -10301.0, of the retired options).
inline constexpr int unset_ipol = -10301;
inline constexpr double unset_retired = -10301.0;
// Internal charge unit: charges are held as e * 18.2223, so q_i q_j / r is in kcal/mol.
inline constexpr double charge_unit = 18.2223;

}  // namespace kestro::constants

// Free-format reading of the lines of basis-set and ECP files: only the first 80 columns of a
// line count; items are separated by blanks or commas; a text item takes a whole token, cut or
// blank-padded to its width; reals may carry an E or D exponent (1.25D-01).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zarku::basis_text {

inline constexpr std::size_t line_width = 80;

// The items of a line (repeats r*value expanded; the list stops at a null value or "/").
std::vector<std::string> items(std::string_view line);

// Whole-token conversions; false when the token is not a number of that kind.
bool to_int(std::string_view token, int& value);
bool to_real(std::string_view token, double& value);

// The token as a text of `width` characters.
std::string fixed(std::string_view token, std::size_t width);

// Every line of the open formatted unit from its current position to the end, cut to 80
// columns; the unit is rewound afterwards.
std::vector<std::string> read_all_lines(int unit);

} // namespace zarku::basis_text

// Small services of the semi-empirical code: upper case, the cross product and the debugging
// printers of real, packed-symmetric and integer arrays (written on unit 6).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kestro::utilitiesmodule {

// a-z to A-Z, every other byte unchanged; same length.
std::string upcase(std::string_view text);

void cross(const std::array<double, 3>& a, const std::array<double, 3>& b,
           std::array<double, 3>& c);

// The message without trailing blanks and ":", then the values eight to a line (f9.4 and a
// blank each): n/8 + 1 lines, the last one empty when n is a multiple of 8.
void print_real_array(std::string_view message, std::span<const double> array);

// packed 0: as print_real_array. Otherwise the lower triangle stored row by row, printed in
// blocks of eight columns, each block closed by an empty line.
void print_real_array_packed(std::string_view message, std::span<const double> array,
                             std::int32_t packed);

// The header, then the integers ten to a line (i8 each): n/10 + 1 lines.
void print_integer_array(std::string_view message, std::span<const std::int32_t> array);

} // namespace kestro::utilitiesmodule

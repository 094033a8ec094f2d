// Shared checks and reports of the option and input readers: legal-range checks, the run log's
// flag line, the fatal input error, and the removal of selected atoms' charges.
#pragma once

#include <span>
#include <string_view>

#include "lib/fixed_text.h"

namespace kestro {

// Each returns when lo <= value <= hi (a NaN real passes); otherwise it writes its five-line
// report on unit 6 and ends the run through mexit(6, 1). `name` is written at full length.
void float_legal_range(std::string_view name, double value, double lo, double hi);
void opt_legal_range(std::string_view name, int value, int lo, int hi);
void int_legal_range(std::string_view name, int value, int lo, int hi);

using Flag_line = Fixed_text<80>;

// Appends the first flag_len characters of `flag` to the flag line, writing the line first when
// it would overflow and afterwards when print_now is non-zero.
void printflags2(std::string_view flag, int flag_len, int& line_len, Flag_line& line,
                 int print_now);
// Writes the run log's (empty) flag line.
void printflags();

// The fatal input error: three lines on unit 6, then mexit(6, 1).
[[noreturn]] void kestro_bomb(std::string_view routine, std::string_view line1,
                              std::string_view line2);

// Zeroes the charge (internal unit) of every atom whose flag is exactly 1 and reports each
// removed charge in electron charges, then the total.
void remove_charges(std::span<const int> flags, int natom, std::span<double> charge);

} // namespace kestro

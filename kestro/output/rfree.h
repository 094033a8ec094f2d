// Free-format card reader: one line split into blank-separated fields of 4-character words,
// integers and reals. Old-style: it never returns an error; an undecodable line ends the run.
#pragma once

#include <span>
#include <string_view>

#include "lib/fixed_text.h"

namespace kestro {

// Field-type codes of the rfree list; a code below 1 ends the list.
inline constexpr int rfree_word = 1;
inline constexpr int rfree_integer = 2;
inline constexpr int rfree_real = 3;
inline constexpr int rfree_max_fields = 42;
inline constexpr int rfree_line_length = 132;

// Reads one line from `in_unit` and fills, in order, the fields `field_types` asks for: the k-th
// word field goes to words[k-1], the k-th integer field to integers[k-1], the k-th real field to
// reals[k-1]. Fields missing from the line keep their defaults (blanks, 0, 0.0). Messages go to
// `out_unit`, and every failure ends the run through mexit(out_unit, 1).
void rfree(std::span<const int> field_types, std::span<Word4> words, std::span<int> integers,
           std::span<double> reals, int in_unit, int out_unit);

// Converts the first `length` characters of `text` (blank-filled behind it): the first run of
// digits, negated when a minus sign occurs anywhere in those characters. error = 1 (value
// untouched) when there is no digit or the run does not fit a 32-bit integer, else 0.
void ch2int(int length, std::string_view text, int& value, int& error);

} // namespace kestro

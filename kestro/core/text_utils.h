// Text helpers of the input readers: blank-separated tokens, left trim and capitals on
// fixed-length texts, and the warning for asterisk-filled numbers in a coordinate line.
// A separator is any character with code 32 or below; only the text up to its last non-blank
// is looked at.
#pragma once

#include <span>
#include <string_view>

#include "lib/fixed_text.h"

namespace kestro::kestro_lib {

// Fills `token` with the num-th (1-based) token of `string`, cut or blank-padded to the
// token's length; all blanks when there is no such token.
void get_token(std::string_view string, int num, std::span<char> token);
template <std::size_t N> void get_token(std::string_view string, int num, Fixed_text<N>& token) {
    get_token(string, num, std::span<char>(token.c));
}

int get_num_tokens(std::string_view string);

// Moves the text left past its leading separators and blank-fills the rest. A text holding
// separators only is left as it is.
void strip(std::span<char> string);
template <std::size_t N> void strip(Fixed_text<N>& string) {
    strip(std::span<char>(string.c));
}

// a-z to A-Z; every other character is left alone.
void upper(std::span<char> string);
template <std::size_t N> void upper(Fixed_text<N>& string) {
    upper(std::span<char>(string.c));
}

// The counts line under a NATOM mismatch: both counts and both files.
void write_natom_counts(int unit, long file_atoms, std::string_view file, long topology_atoms,
                        std::string_view topology);

// Writes one explanation block on unit 6 when `line` holds an asterisk; never stops the run.
void check_inpcrd_overflow(std::string_view line, bool periodic);

} // namespace kestro::kestro_lib

// Small services of the collective-variable biasing layer: edit descriptors that print a number
// in exactly its width, and the layer's three failure reports (each ends the run with status 1).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "lib/fixed_text.h"

namespace kestro::nfe_utils {

// "i<n>" blank-padded to 8: n the characters the integer needs, its sign included.
Fixed_text<8> i0_format_1(std::int32_t v);
// "f<w>.<d>" blank-padded to 8: w = characters of the integer part of x (sign included) + d + 1.
Fixed_text<8> f0_format_1(double x, std::int32_t d);
inline Fixed_text<8> i0_format(std::int32_t v) {
    return i0_format_1(v);
}
inline Fixed_text<8> f0_format(double x, std::int32_t d) {
    return f0_format_1(x, d);
}

// The value written with its own descriptor (no leading blanks).
std::string i0(std::int32_t v);
std::string f0(double x, std::int32_t d);

// An empty line, " ** NFE-Error ** : <file>:<line>: nfe_assert() failed", an empty line on unit
// 6; unit 6 flushed; the run ends.
[[noreturn]] void afailed(std::string_view file, std::int32_t line);
// " ** NFE-Error ** : memory allocation failed at <file>:<line>" and the end of the run.
[[noreturn]] void out_of_memory(std::string_view file, std::int32_t line);
// The message between two empty lines after the error prefix, and the end of the run.
[[noreturn]] void fatal(std::string_view message);

void close_unit(int unit);

void swap_csl(Fixed_text<256>& a, Fixed_text<256>& b);
void swap_r8(double& a, double& b);
void swap_r4(float& a, float& b);
void swap_i(std::int32_t& a, std::int32_t& b);

inline constexpr std::string_view error_prefix = " ** NFE-Error ** : ";
inline constexpr std::string_view info_prefix = " NFE : ";

// The file part of a source path, as the layer's reports name it.
constexpr std::string_view source_name(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

} // namespace kestro::nfe_utils

// The layer's check: a condition that must hold, reported with this file and line.
#define NFE_ASSERT(cond)                                                                           \
    do {                                                                                           \
        if (!(cond))                                                                               \
            ::kestro::nfe_utils::afailed(::kestro::nfe_utils::source_name(__FILE__), __LINE__);    \
    } while (0)

/*
 * Works out how many characters a number needs from its base-ten logarithm, builds edit
 * descriptors of that width, and formats single numbers with them. The failure reports write to
 * unit 6 and then terminate, two of them sizing the line number with the same descriptors. The
 * rest closes a unit if it is open and swaps pairs of values.
 */
#include "kestro/sampling/nfe_utils.h"

#include <cmath>
#include <string>
#include <utility>

#include "kestro/sampling/nfe_kestro_proxy.h"
#include "lib/ffmt.h"
#include "lib/units.h"

namespace kestro::nfe_utils {
namespace {

constexpr int out = 6;

// Characters of the integer part of x, its sign included; for a value that is not finite, the
// width of "-Infinity".
std::int32_t n_digits_r(double x) {
    if (!std::isfinite(x))
        return 9;
    if (x > 1) {
        // The truncated logarithm is one less than the digit count: 1000 gives 3, hence 4. Below
        // -1 the magnitude is used and the sign adds one more: -12 gives 1, hence 3.
        const double d = std::log10(x);
        const auto n = static_cast<std::int32_t>(d);
        return d >= n ? n + 1 : n;
    }
    // Handled apart because the logarithm is negative or infinite below 1, while one digit still
    // stands before the point.
    if (x >= 0)
        return 1;
    if (x >= -1)
        return 2;
    const double d = std::log10(-x);
    const auto n = static_cast<std::int32_t>(d);
    return d >= n ? n + 2 : n + 1;
}

std::int32_t n_digits_i(std::int32_t v) {
    return n_digits_r(static_cast<double>(v));
}

} // namespace

Fixed_text<8> i0_format_1(std::int32_t v) {
    return Fixed_text<8>("i" + std::to_string(n_digits_i(v)));
}

Fixed_text<8> f0_format_1(double x, std::int32_t d) {
    // With x = 12.5 and d = 4: 2 digits, the point and 4 decimals make "f7.4".
    const std::int32_t n = n_digits_r(x);
    return Fixed_text<8>("f" + std::to_string(n + d + 1) + "." + std::to_string(d));
}

std::string i0(std::int32_t v) {
    return ffmt::format("(" + i0_format_1(v).str() + ")", {v});
}

std::string f0(double x, std::int32_t d) {
    return ffmt::format("(" + f0_format_1(x, d).str() + ")", {x});
}

void afailed(std::string_view file, std::int32_t line) {
    const std::string fmt = "(/a,a,a," + std::string(i0_format_1(line).view()) + ",a/)";
    units::write(out, fmt, {error_prefix, file, ":", line, ": nfe_assert() failed"});
    nfe_kestro_proxy::flush_unit(out);
    nfe_kestro_proxy::terminate();
}

void out_of_memory(std::string_view file, std::int32_t line) {
    const std::string fmt = "(a,a,a,a," + std::string(i0_format_1(line).view()) + ")";
    units::write(out, fmt, {error_prefix, "memory allocation failed at ", file, ":", line});
    nfe_kestro_proxy::terminate();
}

void fatal(std::string_view message) {
    // Only the master writes the message, but every process that gets here terminates.
    if (nfe_kestro_proxy::is_master())
        units::write(out, "(/a,a/)", {error_prefix, message});
    nfe_kestro_proxy::terminate();
}

void close_unit(int unit) {
    if (units::is_open(unit))
        units::close(unit);
}

void swap_csl(Fixed_text<256>& a, Fixed_text<256>& b) {
    std::swap(a, b);
}
void swap_r8(double& a, double& b) {
    std::swap(a, b);
}
void swap_r4(float& a, float& b) {
    std::swap(a, b);
}
void swap_i(std::int32_t& a, std::int32_t& b) {
    std::swap(a, b);
}

} // namespace kestro::nfe_utils

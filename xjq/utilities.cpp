/*
 * Writes arrays as text tables to one output unit, and offers ASCII upper-casing and the 3-vector
 * cross product. A printer writes its heading first; plain arrays then go through one shared row
 * splitter, while a packed triangle has its own loop that turns row and column into a position in
 * the flat array. Nothing is kept between calls.
 */
#include "xjq/utilities.h"

#include <algorithm>
#include <vector>

#include "kestro/core/text_utils.h"
#include "lib/fixed_text.h"
#include "lib/units.h"

namespace kestro::utilitiesmodule {
namespace {

constexpr int out = units::run_log;

void header(std::string_view message) {
    units::write(out, "(a)", {std::string(trim_right(message)) + ":"});
}

template <class T>
void rows(std::string_view format, std::span<const T> values, std::size_t per_line) {
    // The <= gives size / per_line + 1 lines: 9 values at 8 a line make 2, and no values still
    // make one empty line.
    for (std::size_t line = 0; line <= values.size() / per_line; ++line) {
        std::vector<ffmt::Arg> args;
        for (std::size_t i = line * per_line;
             i < std::min(values.size(), line * per_line + per_line); ++i)
            args.emplace_back(values[i]);
        units::write(out, format, std::span<const ffmt::Arg>(args));
    }
}

} // namespace

std::string upcase(std::string_view text) {
    std::string s(text);
    kestro_lib::upper(std::span<char>(s.data(), s.size()));
    return s;
}

void cross(const std::array<double, 3>& a, const std::array<double, 3>& b,
           std::array<double, 3>& c) {
    // The whole result is formed before c is written, because c may be the same array as a or b.
    const std::array<double, 3> r = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2],
                                     a[0] * b[1] - a[1] * b[0]};
    c = r;
}

void print_real_array(std::string_view message, std::span<const double> array) {
    header(message);
    rows("(8(f9.4,x))", array, 8);
}

void print_real_array_packed(std::string_view message, std::span<const double> array,
                             std::int32_t packed) {
    if (packed == 0) {
        print_real_array(message, array);
        return;
    }
    header(message);
    const std::size_t n = array.size();
    // If n is no l(l+1)/2 for l up to 1000, the order stays n and the check on pos cuts the rows:
    // n = 4 gives rows of 1, 2, 1 and 0 values.
    std::size_t order = n;
    for (std::size_t l = 1; l <= 1000; ++l)
        if (l * (l + 1) / 2 == n) {
            order = l;
            break;
        }
    for (std::size_t first = 1; first <= order; first += 8) {
        const std::size_t last = std::min(order, first + 7);
        // Rows above first have no entries in this block, since j never passes i.
        for (std::size_t i = first; i <= order; ++i) {
            std::vector<ffmt::Arg> args;
            for (std::size_t j = first; j <= std::min(i, last); ++j) {
                // Rows before i hold i(i-1)/2 entries; pos counts from 1, hence the pos - 1 below.
                const std::size_t pos = i * (i - 1) / 2 + j;
                if (pos > n)
                    break;
                args.emplace_back(array[pos - 1]);
            }
            units::write(out, "(8(f9.4,x))", std::span<const ffmt::Arg>(args));
        }
        units::write_line(out, "");
    }
    units::flush(out);
}

void print_integer_array(std::string_view message, std::span<const std::int32_t> array) {
    header(message);
    rows("(10(i8))", array, 10);
}

} // namespace kestro::utilitiesmodule

/*
 * Prints the lower triangle of a square matrix in blocks of five columns, with atom number and
 * axis as row and column labels. The caller's number format is checked and turned into row formats
 * before anything is written, so a bad format stops the run without partial output. Full blocks
 * come first, then one narrower block for the remaining columns, and the unit is flushed at the
 * end.
 */
#include <algorithm>
#include <charconv>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "lib/ffmt.h"
#include "lib/units.h"
#include "lib/view.h"
#include "zarku/src/hessian.h"
#include "zarku/src/modules/zarku_exception.h"

namespace zarku {

namespace {

// A free-form integer of one or two digits between blanks.
bool small_number(std::string_view s, int& v) {
    const auto b = s.find_first_not_of(' ');
    if (b == std::string_view::npos)
        return false;
    // Only outer blanks are cut. A blank between digits ends the parse early, and the pointer test
    // then rejects the text.
    s = s.substr(b, s.find_last_not_of(' ') - b + 1);
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    return r.ec == std::errc() && r.ptr == s.data() + s.size() && v >= 0 && v <= 99;
}

struct Row_formats {
    std::string full_row, last_row, last_header;
};

// "f12.6" -> "(a5,5f12.6)" and, for r remaining columns, "(a5,rf12.6)" and "(1x,r(7x,a5))".
Row_formats row_formats(std::string_view fmt, int r) {
    // Only the first ten characters count, and shorter formats are padded with blanks, which
    // small_number ignores.
    std::string f(fmt.substr(0, 10));
    f.resize(10, ' ');
    const auto dot = f.find('.');
    int w = 0, d = 0;
    if (dot == std::string::npos || dot < 2 ||
        !small_number(std::string_view(f).substr(1, dot - 1), w) || w < 1 ||
        !small_number(std::string_view(f).substr(dot + 1), d))
        zarku_exception_module::stop_with_error(
            "prihessian: the number format \"" + std::string(fmt) +
            "\" is not a letter, a width, a point and a decimal count of at most two digits each "
            "(as f12.6).");
    // Rebuilt from the parsed numbers, so "f 12.6" becomes "f12.6)"; the bracket closes the row
    // format.
    const std::string number = f.substr(0, 1) + std::to_string(w) + "." + std::to_string(d) + ")";
    Row_formats out;
    out.full_row = "(a5,5" + number;
    out.last_row = "(a5," + std::to_string(r) + number;
    // Both header formats set the labels 12 columns apart, the pitch of numbers of width 12.
    out.last_header = "(1x," + std::to_string(r) + "(7x,a5))";
    return out;
}

void write_labels(int unit, std::string_view fmt, const std::vector<std::string>& label, int c0,
                  int c1) {
    std::vector<kestro::ffmt::Arg> args;
    for (int c = c0; c <= c1; ++c)
        args.emplace_back(label[static_cast<std::size_t>(c - 1)]);
    kestro::units::write(unit, fmt, args);
}

void write_row(int unit, std::string_view fmt, const std::vector<std::string>& label,
               kestro::View2<const double> h, int i, int c0, int c1) {
    std::vector<kestro::ffmt::Arg> args;
    args.emplace_back(label[static_cast<std::size_t>(i - 1)]);
    for (int c = c0; c <= c1; ++c)
        args.emplace_back(h(i, c));
    kestro::units::write(unit, fmt, args);
}

} // namespace

void prihessian(int iunit, int n, const double* h_, std::string_view fmt) {
    if (n < 1)
        return;
    static const char* axis[3] = {"X", "Y", "Z"};
    std::vector<std::string> label;
    label.reserve(static_cast<std::size_t>(n));
    for (int k = 1; k <= n; ++k)
        label.push_back(kestro::ffmt::format("(i4,a1)", {(k - 1) / 3 + 1, axis[(k - 1) % 3]}));
    // For n = 12 there are two full blocks, columns 1-5 and 6-10, and r = 2 leaves 11-12.
    const int nb = n / 5;
    const int r = n % 5;
    const Row_formats f = row_formats(fmt, r);
    const kestro::View2<const double> h(h_, n, n);
    for (int b = 1; b <= nb; ++b) {
        const int c0 = 5 * (b - 1) + 1, c1 = 5 * b;
        write_labels(iunit, "(8x,5(a5,7x))", label, c0, c1);
        // Rows start at the block's first column and stop at the diagonal: in the block from
        // column 6, row 7 shows columns 6 and 7.
        for (int i = c0; i <= n; ++i)
            write_row(iunit, f.full_row, label, h, i, c0, std::min(c1, i));
    }
    if (r > 0) {
        const int c0 = n - r + 1;
        write_labels(iunit, f.last_header, label, c0, n);
        for (int i = c0; i <= n; ++i)
            write_row(iunit, f.last_row, label, h, i, c0, i);
    }
    kestro::units::flush(iunit);
}

} // namespace zarku

/*
 * Writes plain-text output to numbered units: framed messages, dates, a CPU-time line, matrices in
 * blocks of five columns, and compact labels for integer lists. The matrix printers share one
 * path: they check the size, have one number format such as f14.8 turned into four line formats,
 * then write a header and rows for each block. Full blocks come first, and a narrower last block
 * follows when the column count is not a multiple of five. Nothing is kept between calls apart
 * from what the units hold themselves.
 */
#include "zarku/src/subs/output.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "lib/ffmt.h"
#include "lib/mexit.h"
#include "lib/units.h"
#include "lib/view.h"

namespace zarku {

namespace {

// Puts a blank line on both sides of the message and flushes, so the text does not wait in the
// unit's buffer.
void framed(int unit, std::string_view prefix, std::string_view message) {
    std::string line(prefix);
    line += message;
    kestro::units::write_line(unit, "");
    kestro::units::write_line(unit, line);
    kestro::units::write_line(unit, "");
    kestro::units::flush(unit);
}

// Truncates toward zero like an integer conversion, but keeps out-of-range values inside int
// range (they print as asterisks in the narrow fields anyway).
int whole_part(double x) {
    // Negating the comparison also catches NaN, which compares false with everything; it then
    // yields 1000000000 instead of reaching an undefined conversion to int.
    if (!(std::fabs(x) < 1e9))
        return x < 0 ? -1000000000 : 1000000000;
    return static_cast<int>(x);
}

// The four line formats of the matrix printers, built from "f14.8"-style number formats.
struct Matrix_formats {
    // The last_ pair carries the leftover column count. With no leftover columns it is still built
    // with a count of 0, but the printers then skip the last block.
    std::string full_row, last_row, full_header, last_header;
};

// Blanks are accepted around the number but not inside it: the whole trimmed text must be
// consumed. An all-blank field fails and leaves v unchanged.
bool read_int(std::string_view s, int& v) {
    const auto b = s.find_first_not_of(' ');
    const auto e = s.find_last_not_of(' ');
    if (b == std::string_view::npos)
        return false;
    s = s.substr(b, e - b + 1);
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// An i2 field pads a one-digit number with a blank, so a generated format would otherwise read
// "f14. 8" rather than "f14.8".
std::string without_blanks(std::string s) {
    s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
    return s;
}

std::string row_format(std::string_view template_fmt, std::initializer_list<kestro::ffmt::Arg> a) {
    return without_blanks(kestro::ffmt::format(template_fmt, a));
}

// Splits the number format at its first "." into letter, width and digits; `remaining` is the
// column count of the last block.
Matrix_formats matrix_formats(std::string_view number_format, int remaining) {
    const std::string_view f = number_format.substr(0, 10);
    const auto dot = f.find('.');
    int w = 0;
    int d = 0;
    // The dot must leave room for a letter and at least one width digit. A width of 8 or more
    // keeps the header's blank count, w - 7, at 1 or above, and 99 is the most an i2 field can
    // hold.
    const bool ok = !f.empty() && dot != std::string_view::npos && dot > 1 &&
                    read_int(f.substr(1, dot - 1), w) && read_int(f.substr(dot + 1), d) && w >= 8 &&
                    w <= 99 && d >= 0 && d <= 99;
    if (!ok)
        kestro::aass("matrix number format of the form f14.8", __FILE__, __LINE__);
    const std::string letter(1, f[0]);
    Matrix_formats m;
    // For f14.8 with 2 leftover columns the four results are (i7,5f14.8), (i7,2f14.8),
    // (3x,5(7x,i7)) and (3x,2(7x,i7)). Each header column takes (w - 7) + 7 = w characters, the
    // same as a number, so headings keep step with the values.
    m.full_row = row_format("('(i7,5',a1,i2,'.',i2,')')", {letter, w, d});
    m.last_row = row_format("('(i7,',i2,a1,i2,'.',i2,')')", {remaining, letter, w, d});
    m.full_header = row_format("('(3x,5(',i2,'x,i7))')", {w - 7});
    m.last_header = row_format("('(3x,',i2,'(',i2,'x,i7))')", {remaining, w - 7});
    return m;
}

void write_header(int unit, const std::string& fmt, int c0, int c1) {
    std::vector<kestro::ffmt::Arg> args;
    for (int c = c0; c <= c1; ++c)
        args.emplace_back(c);
    kestro::units::write(unit, fmt, args);
}

void write_row(int unit, const std::string& fmt, kestro::View2<const double> a, int i, int c0,
               int c1) {
    std::vector<kestro::ffmt::Arg> args;
    args.emplace_back(i);
    for (int c = c0; c <= c1; ++c)
        args.emplace_back(a(i, c));
    kestro::units::write(unit, fmt, args);
}

} // namespace

void prtact(int unit, std::string_view message) {
    framed(unit, " @ ", message);
}

void prterr(int unit, std::string_view message) {
    // The error and the advice written after it make the message a fatal exit repeats.
    kestro::units::begin_message(unit);
    framed(unit, "| Error: ", message);
}

void prtwrn(int unit, std::string_view message) {
    framed(unit, "| WARNING: ", message);
}

void prtmsg(int unit, std::string_view message) {
    std::string line = " ";
    line += message;
    kestro::units::write_line(unit, line);
    kestro::units::write_line(unit, "");
    kestro::units::flush(unit);
}

// Gives local time, not UTC. The day is padded with a blank to two places, which keeps the text at
// 24 characters for four-digit years.
std::string date_text(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[64];
    // The layout of asctime without its newline.
    std::strftime(buf, sizeof buf, "%a %b %e %H:%M:%S %Y", &tm);
    return std::string(buf).substr(0, 24);
}

std::string gdate() {
    return date_text(std::time(nullptr));
}

void prtdate(int unit, std::string_view message) {
    std::string line = "| ";
    line += message;
    line += ' ';
    line += gdate();
    kestro::units::write_line(unit, line);
    kestro::units::flush(unit);
}

// Peels off the largest unit first and passes the remainder on: 93784.5 s gives 1 day, leaving
// 7384.5, then 2 hours, leaving 184.5, then 3 minutes and 4.5 seconds.
void prttim(int unit, double seconds) {
    double t = seconds;
    const int days = whole_part(t / 86400.0);
    t -= 86400.0 * days;
    const int hours = whole_part(t / 3600.0);
    t -= 3600.0 * hours;
    const int minutes = whole_part(t / 60.0);
    t -= 60.0 * minutes;
    kestro::units::write(
        unit, "('| Job cpu time:',I3,' days ',I2,' hours ',I2,' minutes ',F4.1,' seconds.')",
        {days, hours, minutes, t});
}

// Prints only the lower triangle, diagonal included, so the upper half is never read. With n = 7,
// columns 1-5 are printed for rows 1-7, then columns 6-7 for rows 6-7.
void prisym(int unit, int n, std::span<const double> a, std::string_view number_format) {
    // The product is formed in 64 bits because n*n overflows int from n = 46341.
    if (n < 0 || static_cast<std::int64_t>(a.size()) < std::int64_t{n} * n)
        kestro::aass("prisym: n >= 0 and the matrix holds n*n values", __FILE__, __LINE__);
    const int q = n / 5;
    const int r = n % 5;
    const Matrix_formats f = matrix_formats(number_format, r);
    const kestro::View2<const double> m(a.data(), n, n);
    for (int b = 1; b <= q; ++b) {
        const int c0 = 5 * b - 4;
        write_header(unit, f.full_header, c0, 5 * b);
        // Rows above c0 have no lower-triangle entry in this block. Rows inside the diagonal part
        // stop at column i and so pass fewer values than the format allows for.
        for (int i = c0; i <= n; ++i)
            write_row(unit, f.full_row, m, i, c0, std::min(i, 5 * b));
    }
    if (r > 0) {
        const int c0 = n - r + 1;
        write_header(unit, f.last_header, c0, n);
        for (int i = c0; i <= n; ++i)
            write_row(unit, f.last_row, m, i, c0, i);
    }
    kestro::units::flush(unit);
}

// Prints columns first to last in full, all n rows in each block. An empty range returns before
// the arguments or the number format are checked.
void pricol(int unit, int n, std::span<const double> a, int first, int last,
            std::string_view number_format) {
    const int m = last - first + 1;
    if (m <= 0)
        return;
    if (n < 0 || first < 1 || static_cast<std::int64_t>(a.size()) < std::int64_t{n} * last)
        kestro::aass("pricol: n >= 0, first >= 1 and the matrix holds n*last values", __FILE__,
                     __LINE__);
    const int q = m / 5;
    const int r = m % 5;
    const Matrix_formats f = matrix_formats(number_format, r);
    const kestro::View2<const double> v(a.data(), n, last);
    for (int b = 1; b <= q; ++b) {
        // For columns 3 to 9, m = 7 gives one full block starting at 3 + 5 - 5 = 3, and the
        // leftover block starts at 3 + 5 = 8.
        const int c0 = first + 5 * b - 5;
        write_header(unit, f.full_header, c0, c0 + 4);
        for (int i = 1; i <= n; ++i)
            write_row(unit, f.full_row, v, i, c0, c0 + 4);
    }
    if (r > 0) {
        const int c0 = first + 5 * q;
        write_header(unit, f.last_header, c0, last);
        for (int i = 1; i <= n; ++i)
            write_row(unit, f.last_row, v, i, c0, last);
    }
    kestro::units::flush(unit);
}

// Shortens runs of consecutive values to first-last and repeated zeros to count*0: {1,2,3,5,0,0,0}
// becomes 1-3,5,3*0. An empty list gives an empty label.
std::string prtlab(std::span<const int> list) {
    std::string label;
    const std::size_t n = list.size();
    if (n == 0)
        return label;
    int zeros = 0;
    auto flush_zeros = [&] {
        // A single zero can always take a leading comma: the label is empty here only when the
        // list opens with two zeros, and that run counts at least 2.
        if (zeros == 1) {
            label += ",0";
        } else if (zeros >= 2) {
            if (!label.empty())
                label += ',';
            label += std::to_string(zeros) + "*0";
        }
        zeros = 0;
    };
    if (n >= 2 && list[0] == 0 && list[1] == 0)
        zeros = 1; // the label starts with the run of zeros
    else
        label = std::to_string(list[0]);
    for (std::size_t i = 1; i < n; ++i) {
        // Widened to 64 bits so that adding 1 to the largest int cannot overflow in the run tests.
        const std::int64_t x = list[i];
        const bool last = i + 1 == n;
        if (x == std::int64_t{list[i - 1]} + 1) {
            flush_zeros();
            // Only the end of a run is written, since its first value is already in the label.
            // Testing last first keeps list[i + 1] within bounds.
            if (last || std::int64_t{list[i + 1]} != x + 1)
                label += '-' + std::to_string(x);
        } else if (x != 0) {
            flush_zeros();
            label += ',' + std::to_string(x);
        } else {
            ++zeros;
            if (last || list[i + 1] != 0)
                flush_zeros();
        }
    }
    return label;
}

} // namespace zarku

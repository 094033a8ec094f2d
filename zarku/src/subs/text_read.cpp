/*
 * Reads numbers, words and keyword values out of text lines, using 1-based positions and inclusive
 * ranges throughout. The line readers first cut out a token, then hand its range to getnum or
 * getinum, which take off the sign and leave the digits to whole or iwhole. The keyword readers
 * find the place after "keyword=" and go the same way. Bad text is reported through ierror, often
 * with the part read so far left in the value; only findblock ends the program, when the job file
 * has too few blank lines.
 */
#include "zarku/src/subs/text_read.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "lib/units.h"
#include "zarku/src/modules/zarku_exception.h"

namespace zarku {

namespace {

// Positions are ints, so a longer text is cut at the largest int instead of wrapping to a negative
// length.
int length(std::string_view s) {
    return static_cast<int>(std::min<std::size_t>(s.size(), std::numeric_limits<int>::max()));
}
// Character at 1-based position i (caller keeps i inside the text).
char at(std::string_view s, int i) {
    return s[static_cast<std::size_t>(i - 1)];
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
// Keeps a caller's range inside the text.
void clamp_range(std::string_view s, int& istart, int& iend) {
    // The result may be empty (istart > iend). The loops over it then don't run, so callers need
    // no separate test.
    istart = std::max(istart, 1);
    iend = std::min(iend, length(s));
}
// 1-based position of the first `c` in istart .. iend, 0 when absent.
int find_in(std::string_view s, char c, int istart, int iend) {
    for (int i = istart; i <= iend; ++i)
        if (at(s, i) == c)
            return i;
    return 0;
}
// Skips a leading sign of s(istart:iend); returns -1 for "-", else 1.
int take_sign(std::string_view s, int& istart, int iend) {
    // An empty range has no character to look at, and at() doesn't check its position. At most one
    // sign is taken; in "--5" the second minus is left for the digit readers to reject.
    if (istart > iend)
        return 1;
    if (at(s, istart) == '-') {
        ++istart;
        return -1;
    }
    if (at(s, istart) == '+')
        ++istart;
    return 1;
}
// The token at istart runs to the character before the next blank, or to the end; a token
// holding "=" is read from just after it. Returns false (ierror set) at a blank or past the end.
bool number_token(std::string_view s, int istart, int& first, int& last, int& ierror) {
    ierror = 0;
    if (istart < 1 || istart > length(s) || at(s, istart) == ' ') {
        ierror = 1;
        return false;
    }
    // Only a blank ends a token, a tab doesn't. Looking for "=" no further than last keeps one in
    // a later word from counting. For "X= 5" this gives last = 2 and first = 3, an empty range
    // that the number readers deal with.
    last = find_in(s, ' ', istart, length(s));
    last = last == 0 ? length(s) : last - 1;
    const int eq = find_in(s, '=', istart, last);
    first = eq == 0 ? istart : eq + 1;
    return true;
}
// 1-based position of the first character after "keyword=" (first occurrence), 0 when absent.
int keyword_value_start(std::string_view s, std::string_view keyword) {
    std::string key(keyword);
    key += '=';
    const auto pos = s.find(key);
    if (pos == std::string_view::npos)
        return 0;
    // pos counts from 0 and the result from 1. In "A=1 KEY=2.5" the key is found at 4 and has 4
    // characters, so the value starts at 9. If the line ends at the "=", the result is one past
    // the end, which number_token rejects.
    return static_cast<int>(pos + key.size()) + 1;
}
// Reads the value of "keyword=" with `read`; 0 when absent or unreadable.
template <class T>
T keyword_value(std::string_view s, std::string_view keyword,
                void (*read)(std::string_view, int, T&, int&)) {
    T value = 0;
    int ierror = 0;
    // Positions start at 1, so 0 can stand for "not found". The error flag stays in here, so a
    // caller can't tell an absent keyword from a value of 0.
    if (const int start = keyword_value_start(s, keyword))
        read(s, start, value, ierror);
    return value;
}
void integer_run(std::string_view s, int istart, int& iend, int& ivalue, int& ierror,
                 bool with_signs) {
    ivalue = 0;
    ierror = 0;
    istart = std::max(istart, 1);
    int i = istart;
    while (i <= length(s) &&
           (is_digit(at(s, i)) || (with_signs && (at(s, i) == '+' || at(s, i) == '-'))))
        ++i;
    iend = i - 1;
    // iend is 0 only for an empty run at position 1. The work copy p is needed because getinum
    // moves its start past a sign. With signs allowed, "1-2" is one run up to 3, but its value is
    // 1 with ierror set, since a sign counts only in front.
    if (iend != 0) {
        int p = istart;
        getinum(s, p, iend, ivalue, ierror);
    }
}

} // namespace

// To walk a line, call again with istart = iend + 1 until both come back as 0. Tabs separate words
// here, unlike in the number tokens.
void rdword(std::string_view s, int& istart, int& iend) {
    const int n = length(s);
    int i = std::max(istart, 1);
    for (; i <= n; ++i)
        if (at(s, i) != ' ' && at(s, i) != '\t')
            break;
    if (i > n) {
        istart = 0;
        iend = 0;
        return;
    }
    istart = i;
    for (; i <= n; ++i)
        if (at(s, i) == ' ' || at(s, i) == '\t')
            break;
    iend = i - 1;
}

void rdnum(std::string_view s, int istart, double& value, int& ierror) {
    int first = 0;
    int last = 0;
    if (number_token(s, istart, first, last, ierror))
        getnum(s, first, last, value, ierror);
}

void rdinum(std::string_view s, int istart, int& ivalue, int& ierror) {
    int first = 0;
    int last = 0;
    if (number_token(s, istart, first, last, ierror))
        getinum(s, first, last, ivalue, ierror);
}

double rdnml(std::string_view s, std::string_view keyword) {
    return keyword_value<double>(s, keyword, rdnum);
}

int rdinml(std::string_view s, std::string_view keyword) {
    return keyword_value<int>(s, keyword, rdinum);
}

// Collects the digits in a double, so long runs lose precision instead of overflowing. At a
// non-digit x keeps what came before: "12x4" leaves 12 with ierror 1.
void whole(std::string_view s, int istart, int iend, double& x, int& ierror) {
    x = 0.0;
    ierror = 0;
    clamp_range(s, istart, iend);
    for (int i = istart; i <= iend; ++i) {
        if (!is_digit(at(s, i))) {
            ierror = 1;
            return;
        }
        x = 10.0 * x + (at(s, i) - '0');
    }
}

// Sets ierror on failure but never clears it, so the caller has to do that first, as getinum does.
void iwhole(std::string_view s, int istart, int iend, int& ivalue, int& ierror) {
    ivalue = 0;
    clamp_range(s, istart, iend);
    std::int64_t v = 0;
    for (int i = istart; i <= iend; ++i) {
        // The 64-bit type holds this for any v accepted so far. 2147483647 still passes; for
        // 2147483648 the last digit is refused and 214748364 remains.
        const std::int64_t next = 10 * v + (at(s, i) - '0');
        // A value beyond the integer range is bad text, not a wrapped number.
        if (!is_digit(at(s, i)) || next > std::numeric_limits<int>::max()) {
            ierror = 1;
            break;
        }
        v = next;
    }
    ivalue = static_cast<int>(v);
}

void getinum(std::string_view s, int& istart, int iend, int& ivalue, int& ierror) {
    ivalue = 0;
    ierror = 0;
    istart = std::max(istart, 1);
    iend = std::min(iend, length(s));
    const int sign = take_sign(s, istart, iend);
    int v = 0;
    iwhole(s, istart, iend, v, ierror);
    // The sign is applied after the range check on the digits, so "-2147483648" is refused
    // although an int could hold it.
    ivalue = sign * v;
}

// Builds the value in stages, and an error returns with the stages already stored: "1.5E+2" goes
// 1, 1.5, 150. ierror is written only where a check fails or a digit run is read, so a lone "."
// leaves it as the caller set it.
void getnum(std::string_view s, int& istart, int iend, double& value, int& ierror) {
    value = 0.0;
    istart = std::max(istart, 1);
    iend = std::min(iend, length(s));
    const double sign = take_sign(s, istart, iend);
    if (iend < istart) {
        ierror = 1;
        return;
    }
    double x = 0.0;
    const int dot = find_in(s, '.', istart, iend);
    if (dot == 0) {
        // No decimal point: digits only (an exponent needs the point).
        whole(s, istart, iend, x, ierror);
        if (ierror == 0)
            value = sign * x;
        return;
    }
    // Text such as ".5" has no integer part; value then stays 0 and the fraction is added to that.
    if (dot > istart) {
        whole(s, istart, dot - 1, x, ierror);
        if (ierror != 0)
            return;
        value = sign * x;
    }
    if (dot == iend)
        return;

    int marker = 0;
    for (const char m : {'E', 'e', 'D', 'd'}) {
        marker = find_in(s, m, dot + 1, iend);
        if (marker != 0)
            break;
    }
    // With "2.e3" the marker follows the point directly, so fraction_end equals dot and the
    // fraction step is skipped.
    const int fraction_end = marker == 0 ? iend : marker - 1;
    if (fraction_end > dot) {
        whole(s, dot + 1, fraction_end, x, ierror);
        if (ierror != 0)
            return;
        // The fraction is read as a whole number and scaled by one tenth per digit: for "2.25"
        // that is 25 times 0.01. The sign goes on each part, so "-2.5" is -2 plus -0.5.
        double scale = 1.0;
        for (int i = dot + 1; i <= fraction_end; ++i)
            scale *= 0.1;
        value += sign * x * scale;
    }
    if (marker == 0 || marker == iend)
        return;

    int p = marker + 1;
    const double exponent_sign = take_sign(s, p, iend);
    // A marker with nothing but a sign after it counts as no exponent, so "1.5e+" is 1.5 without
    // error.
    if (p > iend)
        return;
    whole(s, p, iend, x, ierror);
    if (ierror == 0)
        value *= std::pow(10.0, exponent_sign * x);
}

void iatoi(std::string_view s, int istart, int& iend, int& ivalue, int& ierror) {
    integer_run(s, istart, iend, ivalue, ierror, false);
}

void iatoimp(std::string_view s, int istart, int& iend, int& ivalue, int& ierror) {
    integer_run(s, istart, iend, ivalue, ierror, true);
}

void upcase(std::span<char> s, int length) {
    // A negative length has to become 0 before the cast, or it would turn into a huge unsigned
    // number.
    const std::size_t n =
        std::min<std::size_t>(s.size(), static_cast<std::size_t>(std::max(length, 0)));
    for (std::size_t i = 0; i < n; ++i) {
        // Through unsigned char, bytes from 128 up count as above 96 on all platforms, also where
        // char is signed; 228 becomes 196.
        const auto u = static_cast<unsigned char>(s[i]);
        if (u > 96)
            s[i] = static_cast<char>(u - 32);
    }
}

// Without a non-blank character neither output is written. Only the blank is skipped, so a tab
// counts as text.
void effchar(std::string_view s, int istart, int iend, int& ifirst, int& ilast) {
    clamp_range(s, istart, iend);
    for (int i = istart; i <= iend; ++i) {
        if (at(s, i) != ' ') {
            ifirst = i;
            break;
        }
    }
    for (int i = iend; i >= istart; --i) {
        if (at(s, i) != ' ') {
            ilast = i;
            break;
        }
    }
}

int is_blank(std::string_view s, int istart, int iend) {
    return check_char(s, istart, iend) == 0 ? 1 : 0;
}

int check_char(std::string_view s, int istart, int iend) {
    clamp_range(s, istart, iend);
    int count = 0;
    for (int i = istart; i <= iend; ++i)
        if (at(s, i) != ' ')
            ++count;
    return count;
}

bool read_job_line(int unit, std::string& line) {
    if (!kestro::units::read_line(unit, line))
        return false;
    // The carriage return has to go before the blank test, which would otherwise take it for text
    // and miss blank lines in files with CRLF line ends.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    if (line.find_first_not_of(" \t") == std::string::npos)
        line.clear();
    return true;
}

// Rewinds first, so n counts from the top of the file, and leaves the unit at the line after the
// nth blank one. An n below 1 is never matched and ends in the error exit.
void findblock(int unit, int n) {
    constexpr int max_lines = 100000;
    constexpr std::size_t width = 100;
    kestro::units::rewind(unit);
    std::string line;
    int blank_lines = 0;
    for (int read = 0; read < max_lines && read_job_line(unit, line); ++read) {
        // Text beyond column 100 is ignored, so a line whose first 100 characters are blanks
        // counts as blank. Lines of blanks and tabs arrive here already emptied by read_job_line.
        const std::string_view head = std::string_view(line).substr(0, width);
        if (head.find_first_not_of(' ') != std::string_view::npos)
            continue;
        if (++blank_lines == n)
            return;
    }
    // What the missing blank line would have opened.
    const std::string name = kestro::units::name_of(unit);
    const std::string file = name.empty() ? "the job file" : name;
    const std::string why =
        n == 1   ? file + " has no blank line after the keyword line; the atoms follow one."
        : n == 2 ? file + " has no blank line after the atoms; with EXTCHARGES the point "
                          "charges follow one."
                 : file + " has fewer than " + std::to_string(n) + " blank lines.";
    kestro::units::write_line(0, "Error in inp file! " + why);
    zarku_exit(0, 1);
}

int whatis1(char c) {
    return is_digit(c) || std::string_view("+-.DEde").find(c) != std::string_view::npos ? 1 : 0;
}

int whatis1i(char c) {
    return is_digit(c) || c == '+' || c == '-' ? 1 : 0;
}

// A plus gives {0, 0}, the same as a letter; only the minus has a flag.
std::pair<int, int> whatis2(char c) {
    if (is_digit(c))
        return {1, 0};
    return {0, c == '-' ? 1 : 0};
}

// Exactly one flag is set for any character. The last one takes whatever the other branches leave,
// blanks and tabs included.
std::array<int, 7> whatis7(char c) {
    std::array<int, 7> f{};
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))
        f[0] = 1;
    else if (is_digit(c) || c == '+' || c == '-' || c == '.')
        f[1] = 1;
    else if (c == '(')
        f[2] = 1;
    else if (c == ')')
        f[3] = 1;
    else if (c == ',')
        f[4] = 1;
    else if (c == '/' || c == '=')
        f[5] = 1;
    else
        f[6] = 1;
    return f;
}

} // namespace zarku

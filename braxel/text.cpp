/*
 * Prints diagnostics to standard error, ends the run on fatal errors, and trims, compares and
 * parses C strings. halt goes through one file-wide handler pointer, which set_halt_handler swaps,
 * so a replacement affects later halts across the whole process. Both number parsers take their
 * columns from field_of, which clips them to the text, and then scan until a character does not
 * fit.
 */
#include "braxel/text.h"

#include "braxel/chars.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace braxel {

namespace {

using chars::is_digit;
using chars::is_space;

void write_line(const char* prefix, const char* msg) {
    // Passing null to %s is undefined, so a null msg prints as the bare prefix.
    std::fprintf(stderr, "%s%s\n", prefix, msg ? msg : "");
}

void exit_halt_handler(const char* msg, int status) {
    write_line("ERROR: ", msg);
    std::exit(status);
}

HaltHandler halt_handler = exit_halt_handler;

char upper(char c) {
    // toupper is undefined for negative values other than EOF, and a plain char may be negative,
    // hence the cast.
    return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}
char lower(char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

// The field [start, start + width) of s clipped to the text; empty when it starts past the end
// (so a start beyond the terminator never reads outside the text).
struct Field {
    const char* p = nullptr;
    int n = 0;
};

Field field_of(const char* s, int start, int width) {
    // A start equal to the length passes and gives a zero-length field at the terminator. For
    // "abcdef", start 4 and width 10 give "ef" with n = 2. Callers rule out a negative start or
    // width first, since both are cast to size_t.
    if (std::strlen(s) < static_cast<std::size_t>(start))
        return {};
    return {s + start, static_cast<int>(strnlen(s + start, static_cast<std::size_t>(width)))};
}

} // namespace

void note(const char* msg) {
    write_line("", msg);
}
void warn(const char* msg) {
    write_line("WARNING: ", msg);
}
void errmsg(const char* msg) {
    write_line("ERROR: ", msg);
}

void halt(const char* msg) {
    constexpr int status = 1;
    halt_handler(msg, status);
    std::exit(status); // a handler that returns must not let the failure pass
}

HaltHandler set_halt_handler(HaltHandler handler) {
    HaltHandler old = halt_handler;
    halt_handler = handler ? handler : exit_halt_handler;
    return old;
}

int trimStr(char* s) {
    if (!s)
        return 0;
    std::size_t n = std::strlen(s);
    std::size_t end = n;
    while (end > 0 && is_space(s[end - 1]))
        --end;
    // Written even when nothing is trimmed, so s must be writable; an all-blank text becomes
    // empty.
    s[end] = '\0';
    return static_cast<int>(n - end);
}

void copyChars(char* dst, const char* src, int n) {
    if (n <= 0 || !dst || !src)
        return;
    // A NUL in src does not stop the copy, so both buffers must hold n characters, and they must
    // not overlap.
    std::memcpy(dst, src, static_cast<std::size_t>(n));
}

int strncasecmp_cp(const char* a, const char* b, int n) {
    if (n <= 0)
        return 0;
    if (!a || !b)
        return a == b ? 0 : 1;
    for (int i = 0; i < n; ++i) {
        if (lower(a[i]) != lower(b[i]))
            return 1;
        // Both characters match here, so testing a alone finds the shared end and keeps the loop
        // inside both texts.
        if (a[i] == '\0')
            return 0;
    }
    return 0;
}

double clampAngle(double x, int lower) {
    if (!std::isfinite(x))
        return std::numeric_limits<double>::quiet_NaN();
    // Far-off angles are first reduced exactly, so the turn-by-turn loops below stay short.
    if (std::fabs(x) > 1e6)
        x = std::fmod(x, 360.0);
    if (lower != 0) {
        // Open below and closed above: with lower = -180, 540 comes down to 180 and stays, while
        // -180 itself moves up to 180.
        while (x > lower + 360.0)
            x -= 360.0;
        while (x <= lower)
            x += 360.0;
    } else {
        while (x >= 360.0)
            x -= 360.0;
        while (x < 0.0)
            x += 360.0;
    }
    return x;
}

int compArgStr(const char* arg, const char* key, int minlen) {
    if (!arg || !key || key[0] == '\0')
        return 0;
    int keylen = static_cast<int>(std::strlen(key));
    for (int i = 0;; ++i) {
        char a = upper(arg[i]);
        char k = upper(key[i]);
        // Tested before the comparison, because the character that ends an abbreviation need not
        // match key: "re3" against "resid" with minlen 2 returns 2 at the '3'.
        if (i >= minlen && (a == '\0' || a == '.' || is_digit(a)))
            return i;
        if (a != k)
            return 0; // also stops at the end of arg, since i < keylen here
        // Once the whole key has matched, the rest of arg is not looked at: "residue" against
        // "resid" gives 5.
        if (i + 1 == keylen)
            return keylen;
    }
}

int parseInteger(const char* s, int start, int width) {
    if (!s || start < 0 || width <= 0)
        return 0;
    Field f = field_of(s, start, width);
    // Capped at 2147483648, one above the int maximum, so that -2147483648 survives the negation
    // below; a positive value is then cut to 2147483647.
    std::int64_t value = 0;
    bool started = false;
    bool negative = false;
    for (int i = 0; i < f.n; ++i) {
        char c = f.p[i];
        if (is_digit(c)) {
            // Saturate: a field wider than the integer range must not overflow.
            value = std::min<std::int64_t>(value * 10 + (c - '0'),
                                           std::int64_t{std::numeric_limits<int>::max()} + 1);
            started = true;
        } else if (!started && (c == '+' || c == '-')) {
            negative = c == '-';
            started = true;
        } else if (!started && is_space(c)) {
            continue;
        } else {
            break;
        }
    }
    if (negative)
        value = -value;
    if (value > std::numeric_limits<int>::max())
        value = std::numeric_limits<int>::max();
    return static_cast<int>(value);
}

float parseReal(const char* s, int start, int width, double dflt) {
    if (!s || start < 0)
        return 0.0f;
    if (width <= 0)
        return static_cast<float>(dflt);
    Field f = field_of(s, start, width);
    double value = 0.0;
    double scale = 1.0;
    double base = 10.0;
    int exponent = 0;
    bool any_digit = false;
    bool started = false;  // a sign, a digit or the '.' came
    bool mantissa = false; // a digit or the '.' came
    bool dot = false;
    bool in_exponent = false;
    bool exp_started = false; // a sign or a digit of the exponent came
    for (int i = 0; i < f.n; ++i) {
        char c = f.p[i];
        if (!in_exponent) {
            if (is_digit(c)) {
                // Digits gather as if there were no dot, while scale carries the sign and the
                // decimal places: "-1.5e2" ends with value 15, scale -0.1 and exponent 2, hence
                // -150.
                value = value * 10.0 + (c - '0');
                if (dot)
                    scale *= 0.1;
                started = mantissa = any_digit = true;
            } else if (!started && (c == '+' || c == '-')) {
                if (c == '-')
                    scale = -1.0;
                started = true;
            } else if (!dot && c == '.') {
                dot = started = mantissa = true;
            } else if (c == 'e' || c == 'E') {
                // An exponent without a mantissa applies to 1, so "-e2" reads as -100.
                if (!mantissa)
                    value = 1.0;
                in_exponent = true;
            } else if (!started && is_space(c)) {
                continue;
            } else {
                break;
            }
        } else {
            if (is_digit(c)) {
                // Beyond this the result is already 0 or infinite; stop growing.
                if (exponent < 100000)
                    exponent = exponent * 10 + (c - '0');
                exp_started = any_digit = true;
            } else if (!exp_started && (c == '+' || c == '-')) {
                if (c == '-')
                    base = 0.1;
                exp_started = true;
            } else {
                break;
            }
        }
    }
    // A lone sign, "." or "e" holds no digit and gives dflt, as a blank field does.
    if (!any_digit)
        return static_cast<float>(dflt);
    return static_cast<float>(value * scale * std::pow(base, exponent));
}

std::string toUppercase(const char* s) {
    std::string out = s ? s : "";
    for (char& c : out)
        c = upper(c);
    return out;
}

} // namespace braxel

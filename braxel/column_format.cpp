/*
 * Writes and reads text laid out in fixed columns, driven by printf-like formats. column_sprintf
 * walks its format once, parses each conversion into a Conversion and passes it on with the next
 * argument. The number and string writers build a Body, or print stars when the value is wider
 * than its field, and emit places sign, fill and body in a Sink, which enforces the buffer limit.
 * column_sscanf moves through format and line in step and stores each field once it is converted.
 * Argument types must match the format letters, as va_arg cannot check them.
 */
#include "braxel/column_format.h"

#include "braxel/chars.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <string>
#include <system_error>

namespace braxel {

namespace {

using chars::is_digit;
using chars::is_space;

// Decimal digits of a format field; saturates so a silly width cannot overflow.
std::int64_t read_count(const char*& p) {
    std::int64_t v = 0;
    // Without a digit this gives 0 and leaves p alone, so a caller that must tell a missing number
    // from 0 looks at *p first.
    while (is_digit(*p)) {
        v = std::min<std::int64_t>(v * 10 + (*p - '0'), 1'000'000'000);
        ++p;
    }
    return v;
}

// Bounded output: keeps room for the terminating NUL and drops whatever does not fit.
class Sink {
public:
    Sink(char* out, std::size_t cap) : out_(out), cap_(out ? cap : 0) {}
    // Adding on the left keeps capacity 0 from wrapping round, as cap_ - 1 would. With capacity 4
    // the sink is full at n_ = 3: three characters and the NUL.
    bool full() const { return n_ + 1 >= cap_; }
    std::size_t room() const { return full() ? 0 : cap_ - 1 - n_; }
    void put(char c) {
        if (!full())
            out_[n_++] = c;
    }
    // A k of 0 or less writes nothing, so emit may pass a negative pad; stopping at a full sink
    // bounds the work for a huge width.
    void repeat(char c, std::int64_t k) {
        for (; k > 0 && !full(); --k)
            put(c);
    }
    void put(const std::string& s) {
        for (char c : s)
            put(c);
    }
    // Unlike snprintf, the result counts the characters stored, not those the whole text would
    // need.
    int finish() {
        if (cap_ > 0)
            out_[n_] = '\0';
        return static_cast<int>(n_);
    }

private:
    char* out_;
    std::size_t cap_;
    std::size_t n_ = 0;
};

struct Conversion {
    bool left = false;
    char fill = ' ';
    bool has_width = false;
    std::int64_t width = 0;
    bool has_precision = false;
    std::int64_t precision = 0;
};

// A field's body: the text (possibly cut to what the sink can still take) and its full length.
struct Body {
    std::string text;
    // Padding and width checks go by this length, so a cut text is laid out just as the full one
    // would be.
    std::int64_t length = 0;
};

Body body_of(std::string s) {
    Body b;
    b.length = static_cast<std::int64_t>(s.size());
    b.text = std::move(s);
    return b;
}

// Places sign and body in the field. Right-justified: a '0' fill goes between sign and body,
// a blank fill before the sign. Left-justified: sign, body, then fill.
void emit(Sink& out, const Conversion& cv, bool negative, const Body& body) {
    // The sign takes a column of its own. For -42 in width 6 the pad is 6 - 2 - 1 = 3, giving
    // -00042 with a zero fill.
    std::int64_t pad = cv.has_width ? cv.width - body.length - (negative ? 1 : 0) : 0;
    if (cv.left) {
        if (negative)
            out.put('-');
        out.put(body.text);
        out.repeat(cv.fill, pad);
    } else if (cv.fill == '0') {
        if (negative)
            out.put('-');
        out.repeat('0', pad);
        out.put(body.text);
    } else {
        out.repeat(' ', pad);
        if (negative)
            out.put('-');
        out.put(body.text);
    }
}

std::string digits_of(std::uint64_t v, unsigned base, bool capitals) {
    const char* set = capitals ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string s;
    do {
        s.insert(s.begin(), set[v % base]);
        v /= base;
    } while (v != 0);
    return s;
}

// Octal and hexadecimal show sign and magnitude, not the two's complement bits: -26 with x prints
// as -1a.
void write_integer(Sink& out, const Conversion& cv, char letter, std::int32_t v) {
    unsigned base = (letter == 'o') ? 8 : (letter == 'x' || letter == 'X') ? 16 : 10;
    bool negative = v < 0;
    // Widened before the negation, since the magnitude of -2147483648 does not fit a signed 32-bit
    // integer.
    std::uint64_t mag = negative ? -static_cast<std::int64_t>(v) : v;
    Body body = body_of((v == 0 && letter == 'D') ? " " : digits_of(mag, base, letter == 'X'));
    if (cv.has_width && body.length + (negative ? 1 : 0) > cv.width) {
        out.repeat('*', cv.width);
        return;
    }
    emit(out, cv, negative, body);
}

void write_unsigned(Sink& out, const Conversion& cv, std::uint32_t v) {
    Body body = body_of(digits_of(v, 10, false));
    if (cv.has_width && body.length > cv.width) {
        out.repeat('*', cv.width);
        return;
    }
    emit(out, cv, false, body);
}

// A string wider than its field turns into stars unless a precision cuts it first: abcdef gives
// **** with %4s and abcd with %4.4s.
void write_text(Sink& out, const Conversion& cv, const char* s) {
    if (!s)
        s = "";
    std::size_t n =
        cv.has_precision ? strnlen(s, static_cast<std::size_t>(cv.precision)) : std::strlen(s);
    if (cv.has_width && static_cast<std::int64_t>(n) > cv.width) {
        out.repeat('*', cv.width);
        return;
    }
    Body body;
    body.length = static_cast<std::int64_t>(n);
    body.text.assign(s, std::min(n, out.room()));
    emit(out, cv, false, body);
}

// Fixed point in exactly W columns (W defaults to P + 4).
void write_fixed(Sink& out, Conversion cv, double v) {
    std::int64_t p = cv.has_precision ? cv.precision : 6;
    if (!cv.has_width)
        cv.width = p + 4;
    cv.has_width = true;
    std::int64_t w = cv.width;
    // The least width is one digit, or with decimals a digit, the point and p places: %3.2f would
    // need 4 columns, so it shows stars for any value.
    if (w < (p == 0 ? 1 : p + 2)) {
        out.repeat('*', w);
        return;
    }
    // N = floor(|v| 10^P + 0.5) must be a 32-bit integer; NaN, infinities and larger
    // magnitudes show as stars.
    constexpr double limit = 2147483648.0;
    double scaled = std::fabs(v);
    for (std::int64_t k = 0; k < p && scaled != 0.0 && scaled < limit; ++k)
        scaled *= 10.0;
    double rounded = std::floor(scaled + 0.5);
    // Negated so that NaN, for which the comparison is false, also takes this branch.
    if (!(rounded < limit)) {
        out.repeat('*', w);
        return;
    }
    std::string n = digits_of(static_cast<std::uint64_t>(rounded), 10, false);
    std::int64_t nd = static_cast<std::int64_t>(n.size());
    std::int64_t int_len = std::max<std::int64_t>(nd - p, 1);
    bool negative = v < 0.0;
    Body body;
    body.length = int_len + (p > 0 ? p + 1 : 0);
    if (body.length + (negative ? 1 : 0) > w) {
        out.repeat('*', w);
        return;
    }
    std::size_t room = out.room();
    // n holds the digits without the point. 3.14159 with p = 2 gives n = 314, split into 3 and 14;
    // 0.05 with p = 3 gives n = 50, one digit short, so a zero goes in front: 0.050.
    body.text = nd > p ? n.substr(0, static_cast<std::size_t>(nd - p)) : "0";
    if (p > 0) {
        body.text += '.';
        // Ends early once the text fills the sink; the digits appended after it then lie beyond
        // the buffer and are dropped.
        for (std::int64_t k = nd; k < p && body.text.size() < room; ++k)
            body.text += '0';
        body.text += nd > p ? n.substr(static_cast<std::size_t>(nd - p)) : n;
    }
    emit(out, cv, negative, body);
}

// Exponent form d.ddde+XX with truncated (not rounded) fraction digits.
void write_exponent(Sink& out, const Conversion& cv, double v) {
    std::int64_t p = cv.has_precision ? cv.precision : 6;
    double a = std::fabs(v);
    // Infinity has to leave here, because dividing it by ten would never bring it below ten and
    // the loop would not end.
    if (!std::isfinite(a)) {
        out.repeat('*', cv.has_width ? cv.width : p + 6);
        return;
    }
    int e = 0;
    // Brings a into 1 <= a < 10 and counts the steps in e: 1234.5 becomes 1.2345 with e = 3. Zero
    // skips this, as multiplying it never reaches 1.
    if (a != 0.0) {
        while (a >= 10.0) {
            a /= 10.0;
            ++e;
        }
        while (a < 1.0) {
            a *= 10.0;
            --e;
        }
    }
    // Exponents beyond two digits take a third rather than losing the magnitude.
    std::string exp = digits_of(static_cast<std::uint64_t>(e < 0 ? -e : e), 10, false);
    if (exp.size() < 2)
        exp.insert(exp.begin(), '0');
    Body body;
    body.length = 1 + (p > 0 ? p + 1 : 0) + 2 + static_cast<std::int64_t>(exp.size());
    bool negative = v < 0.0;
    if (cv.has_width && body.length + (negative ? 1 : 0) > cv.width) {
        out.repeat('*', cv.width);
        return;
    }
    int lead = static_cast<int>(a);
    body.text += static_cast<char>('0' + lead);
    if (p > 0) {
        body.text += '.';
        double frac = a - lead;
        std::size_t room = out.room();
        // Each pass moves one digit in front of the point and takes it off: for 1.29 with p = 1,
        // 0.29 becomes 2.9 and the digit is 2.
        for (std::int64_t k = 0; k < p && body.text.size() < room; ++k) {
            frac *= 10.0;
            int d = static_cast<int>(frac);
            frac -= d;
            body.text += static_cast<char>('0' + d);
        }
    }
    body.text += 'e';
    body.text += e < 0 ? '-' : '+';
    body.text += exp;
    emit(out, cv, negative, body);
}

// One backslash escape at p (just past the backslash); returns the byte and advances p.
char escape(const char*& p) {
    if (*p >= '0' && *p <= '7') {
        int v = 0;
        for (int k = 0; k < 3 && *p >= '0' && *p <= '7'; ++k, ++p)
            v = v * 8 + (*p - '0');
        return static_cast<char>(v & 0xff);
    }
    // Other characters stand for themselves, so \% writes a percent sign that starts no
    // conversion. p must not be at the NUL here, or it would step past the end; column_sprintf
    // tests that first.
    char c = *p++;
    switch (c) {
    case 'b':
        return '\b';
    case 'f':
        return '\f';
    case 'n':
        return '\n';
    case 'r':
        return '\r';
    case 't':
        return '\t';
    default:
        return c;
    }
}

} // namespace

int column_sprintf(char* out, std::size_t size, const char* fmt, ...) {
    Sink sink(out, size);
    if (!fmt)
        return sink.finish();
    std::va_list args;
    va_start(args, fmt);
    const char* p = fmt;
    while (*p != '\0') {
        char c = *p++;
        if (c == '\\') {
            if (*p == '\0') { // a lone backslash at the end stays as it is
                sink.put('\\');
                break;
            }
            sink.put(escape(p));
            continue;
        }
        if (c != '%') {
            sink.put(c);
            continue;
        }
        Conversion cv;
        // The flags are read in this order: in %0-5d the minus is taken as the conversion letter,
        // and 5d is left as plain text.
        if (*p == '-') {
            cv.left = true;
            ++p;
        }
        if (*p == '0') {
            cv.fill = '0';
            ++p;
        }
        cv.has_width = is_digit(*p);
        cv.width = read_count(p);
        if (*p == '.') {
            ++p;
            cv.has_precision = true;
            cv.precision = read_count(p);
        }
        // The length letter has no effect: %ld still reads a 32-bit integer, so a wider argument
        // must be converted by the caller.
        if (*p == 'l' || *p == 'h')
            ++p;
        while (*p != '\0' && is_space(*p))
            ++p;
        char letter = *p;
        if (letter == '\0')
            break; // the format ends inside a conversion
        ++p;
        switch (letter) {
        case 'd':
        case 'D':
        case 'o':
        case 'x':
        case 'X':
            write_integer(sink, cv, letter, va_arg(args, std::int32_t));
            break;
        case 'u':
            write_unsigned(sink, cv, va_arg(args, std::uint32_t));
            break;
        case 'c': {
            char ch = static_cast<char>(va_arg(args, int));
            emit(sink, cv, false, body_of(std::string(1, ch == '\0' ? ' ' : ch)));
            break;
        }
        case 's':
            write_text(sink, cv, va_arg(args, const char*));
            break;
        case 'f':
            write_fixed(sink, cv, va_arg(args, double));
            break;
        case 'e':
            write_exponent(sink, cv, va_arg(args, double));
            break;
        // An unknown letter prints itself and takes no argument, which is how %% gives a percent
        // sign.
        default:
            emit(sink, cv, false, body_of(std::string(1, letter)));
            break;
        }
    }
    va_end(args);
    return sink.finish();
}

namespace {

// Number text of a fixed field: leading and trailing blanks are ignored, a leading '+' is
// allowed, and nothing may follow the number.
template <class T> bool convert_field(const char* b, const char* e, T& value) {
    while (b < e && is_space(*b))
        ++b;
    while (e > b && is_space(e[-1]))
        --e;
    // A blank field is a valid zero, not an error.
    if (b == e) {
        value = T{};
        return true;
    }
    if (*b == '+') {
        ++b;
        if (b == e || *b == '-')
            return false;
    }
    // Fails when the value is out of range, such as 3000000000 for a 32-bit integer, or when text
    // is left over, as in 12a.
    auto [ptr, ec] = std::from_chars(b, e, value);
    return ec == std::errc() && ptr == e;
}

} // namespace

int column_sscanf(const char* in, const char* fmt, ...) {
    if (!fmt)
        return -1;
    if (!in)
        in = "";
    const char* p = in;
    // The position never moves past the end of the line, so fields beyond it still get a value:
    // blanks for c, an empty string for s, zero for d and f.
    auto ended = [&p] { return *p == '\0' || *p == '\n' || *p == '\r'; };
    std::va_list args;
    va_start(args, fmt);
    int count = 0;
    int result = 0;
    for (const char* f = fmt; *f != '\0' && result == 0;) {
        char c = *f++;
        if (c != '%') {
            if (!ended()) {
                if (*p != c)
                    result = -1;
                ++p;
            }
            continue;
        }
        std::int64_t w = read_count(f);
        if (w == 0)
            w = 1;
        char letter = *f;
        if (letter != '\0')
            ++f;
        // Counts a field when at least one column is left for it, blank skips included. With
        // %5d%8f a line of 10 columns returns 2, though the second field has just 5 of its 8.
        if (!ended())
            ++count;
        switch (letter) {
        case ' ':
            for (std::int64_t k = 0; k < w && !ended(); ++k)
                ++p;
            break;
        case 'c': {
            char* dst = va_arg(args, char*);
            std::memset(dst, ' ', static_cast<std::size_t>(w));
            for (std::int64_t k = 0; k < w && !ended(); ++k)
                dst[k] = *p++;
            break;
        }
        case 's': {
            char* dst = va_arg(args, char*);
            std::int64_t k = 0;
            for (; k < w && !ended(); ++k)
                dst[k] = *p++;
            dst[k] = '\0';
            while (k > 0 && is_space(dst[k - 1]))
                dst[--k] = '\0';
            break;
        }
        case 'd':
        case 'f': {
            char text[64];
            std::int64_t take = std::min<std::int64_t>(w, 63);
            int k = 0;
            for (; k < take && !ended(); ++k)
                text[k] = *p++;
            bool ok = true;
            if (letter == 'd') {
                std::int32_t v = 0;
                ok = convert_field(text, text + k, v);
                if (ok)
                    *va_arg(args, std::int32_t*) = v;
            } else {
                double v = 0.0;
                ok = convert_field(text, text + k, v);
                if (ok)
                    *va_arg(args, double*) = v;
            }
            // On failure the destination keeps its old value and the loop ends, so no later
            // argument is read.
            if (!ok)
                result = -1;
            break;
        }
        default:
            result = -1;
            break;
        }
    }
    va_end(args);
    return result == 0 ? count : result;
}

} // namespace braxel

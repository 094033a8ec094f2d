// The fixed-format writer: applies a compiled format to a list of values.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

#include "lib/ffmt.h"
#include "lib/ffmt_engine.h"

namespace kestro::ffmt {

namespace {

// Large enough for any double in fixed notation with the most decimals a format may ask.
constexpr std::size_t buf_size = 1200;

// The record being written: columns are 0-based, skipped columns are filled with blanks when
// something is written beyond them or the record ends.
class Record {
public:
    explicit Record(std::string& out) : out_(out), start_(out.size()) {}

    void skip(std::size_t n) { pos_ += n; }
    void skip_left(std::size_t n) { pos_ = pos_ >= n ? pos_ - n : 0; }
    void tab(std::size_t col) { pos_ = col; }
    std::size_t column() const { return pos_; }

    void put(const char* p, std::size_t n) {
        const std::size_t len = out_.size() - start_;
        if (pos_ >= len) {
            out_.append(pos_ - len, ' ');
            out_.append(p, n);
        } else {
            // Tabbed back: overwrite, then extend.
            const std::size_t over = std::min(n, len - pos_);
            out_.replace(start_ + pos_, over, p, over);
            out_.append(p + over, n - over);
        }
        pos_ += n;
    }
    void put(std::string_view s) { put(s.data(), s.size()); }
    void fill(char c, std::size_t n) {
        char buf[64];
        std::fill_n(buf, sizeof buf, c);
        while (n > 0) {
            const std::size_t k = std::min(n, sizeof buf);
            put(buf, k);
            n -= k;
        }
    }
    // A field too narrow for its value.
    void stars(std::size_t w) {
        fill('*', w);
        starred_ = true;
    }
    bool starred() const { return starred_; }
    struct Mark {
        std::size_t size, pos;
    };
    Mark mark() {
        starred_ = false;
        return {out_.size(), pos_};
    }
    // The text written since m starts with a blank (or nothing was written).
    bool leads_with_blank(Mark m) const { return out_.size() <= m.size || out_[m.size] == ' '; }
    void rewind(Mark m) {
        out_.resize(m.size);
        pos_ = m.pos;
        starred_ = false;
    }
    // Right-aligned in a field of w columns; asterisks when it does not fit; w == 0: as is.
    void field(std::size_t w, const char* p, std::size_t n) {
        if (w == 0) {
            put(p, n);
        } else if (n > w) {
            stars(w);
        } else {
            skip(w - n);
            put(p, n);
        }
    }
    void finish() {
        const std::size_t len = out_.size() - start_;
        if (pos_ > len)
            out_.append(pos_ - len, ' ');
    }
    void end() {
        finish();
        out_ += '\n';
        start_ = out_.size();
        pos_ = 0;
    }

private:
    std::string& out_;
    std::size_t start_;
    std::size_t pos_ = 0;
    bool starred_ = false;
};

double pow10(int k) {
    double r = 1.0;
    for (int i = 0; i < std::abs(k); ++i)
        r *= 10.0;
    return k < 0 ? 1.0 / r : r;
}

// NaN and infinities, right-aligned.
void write_special(Record& r, double v, std::size_t w) {
    std::string_view s;
    if (std::isnan(v)) {
        s = "NaN";
    } else if (v < 0) {
        s = (w == 0 || w >= 9) ? "-Infinity" : "-Inf";
    } else {
        s = (w == 0 || w >= 8) ? "Infinity" : "Inf";
    }
    r.field(w, s.data(), s.size());
}

void write_int(Record& r, std::int64_t v, int w, int m) {
    char buf[buf_size];
    char* p = buf + 1;
    const std::uint64_t mag = v < 0 ? 0 - static_cast<std::uint64_t>(v) : v;
    int n = 0;
    if (!(m == 0 && v == 0))
        n = static_cast<int>(std::to_chars(p, buf + 64, mag).ptr - p);
    if (m > n) {
        // Leading zeros up to m digits.
        std::copy_backward(p, p + n, p + m);
        std::fill_n(p, m - n, '0');
        n = m;
    }
    if (v < 0) {
        *--p = '-';
        ++n;
    }
    r.field(w, p, n);
}

// A real given to an I edit: the nearest integer.
void write_real_as_int(Record& r, double v, int w, int m) {
    if (!std::isfinite(v) || std::fabs(v) >= 9.2e18) {
        r.stars(w == 0 ? 1 : w);
        return;
    }
    write_int(r, std::llround(v), w, m);
}

// a * 10^d rounded to the nearest integer, when the rounding is decided without doubt.
bool scaled_integer(double a, int d, std::uint64_t& n) {
    static constexpr double p10[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                     1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    if (d > 15)
        return false;
    const double r = a * p10[d];
    if (!(r < 4.5e15))
        return false; // beyond this, floor and fraction are no longer exact
    const double f = std::floor(r);
    const double frac = r - f;
    // r is within half an ulp of the exact product: near-ties take the exact path.
    if (std::fabs(frac - 0.5) <= r * 0x1p-50)
        return false;
    n = static_cast<std::uint64_t>(f) + (frac > 0.5 ? 1 : 0);
    return true;
}

// a >= 0 in fixed notation with d decimals; returns the length. Common report fields take an
// integer path; the rest the exact conversion of the standard library.
int fixed_digits(double a, int d, char* p, char* end) {
    std::uint64_t n;
    if (!scaled_integer(a, d, n))
        return static_cast<int>(std::to_chars(p, end, a, std::chars_format::fixed, d).ptr - p);
    char digits[24];
    int len = static_cast<int>(std::to_chars(digits, digits + sizeof digits, n).ptr - digits);
    int k = 0;
    if (len <= d) {
        p[k++] = '0';
    } else {
        std::copy_n(digits, len - d, p);
        k = len - d;
    }
    if (d > 0) {
        p[k++] = '.';
        for (int z = len; z < d; ++z)
            p[k++] = '0';
        const int from = len > d ? len - d : 0;
        std::copy(digits + from, digits + len, p + k);
        k += len - from;
    }
    return k;
}

// Fw.d with scale factor k.
void write_f(Record& r, double v, int w, int d, int k) {
    if (!std::isfinite(v))
        return write_special(r, v, w);
    if (k != 0)
        v *= pow10(k);
    char buf[buf_size];
    char* p = buf + 1;
    const bool neg = std::signbit(v);
    int n = fixed_digits(std::fabs(v), d, p, buf + buf_size);
    if (d == 0)
        p[n++] = '.';
    // The zero before the point is optional: dropped when the field is too narrow for it.
    if (w > 0 && n + neg > w && n > 1 && p[0] == '0' && p[1] == '.') {
        ++p;
        --n;
    }
    if (neg) {
        *--p = '-';
        ++n;
    }
    r.field(w, p, n);
}

// The significant digits of a > 0 rounded to s digits, and the exponent x of d.ddd * 10^x.
int digits_of(double a, int s, char* digits) {
    char buf[buf_size];
    const auto res = std::to_chars(buf, buf + buf_size, a, std::chars_format::scientific, s - 1);
    const char* q = buf;
    int n = 0;
    while (q < res.ptr && *q != 'e') {
        if (*q != '.')
            digits[n++] = *q;
        ++q;
    }
    int x = 0;
    std::from_chars(q + 1 + (q[1] == '+'), res.ptr, x);
    return x;
}

// An exponent width for a field widened past its format: the letter is kept with two or three
// digits, so that the text reads back as the number it is ("1.000E+100", not "1.000+100").
constexpr int lettered = -2;

// Exponent part: "E+dd", "+ddd" for three digits, or "E+" and e digits. Returns its length, or
// -1 when the exponent does not fit.
int exponent_text(char* out, int pe, int e, char letter) {
    const int mag = std::abs(pe);
    int digits;
    int n = 0;
    if (e == lettered) {
        if (mag > 999)
            return -1;
        out[n++] = letter;
        digits = mag <= 99 ? 2 : 3;
    } else if (e < 0) {
        if (mag <= 99) {
            out[n++] = letter;
            digits = 2;
        } else if (mag <= 999) {
            digits = 3;
        } else {
            return -1;
        }
    } else {
        if (e < 9 && mag >= static_cast<int>(pow10(e)))
            return -1;
        out[n++] = letter;
        digits = e;
    }
    out[n++] = pe < 0 ? '-' : '+';
    for (int i = digits - 1, m = mag; i >= 0; --i, m /= 10)
        out[n + i] = static_cast<char>('0' + m % 10);
    return n + digits;
}

// E, D, ES and EN edits.
void write_e(Record& r, double v, Edit kind, int w, int d, int e, int k) {
    if (!std::isfinite(v))
        return write_special(r, v, w);
    const bool neg = std::signbit(v);
    const double a = std::fabs(v);
    char digits[buf_size];
    char buf[buf_size];
    char* p = buf + 1;
    int n = 0;
    int pe = 0; // printed exponent
    if (kind == Edit::e || kind == Edit::d) {
        if (k <= -d || k >= d + 2)
            return r.stars(w);
        const int s = k <= 0 ? d + k : d + 1;
        int x = -1 + k; // zero prints exponent 0
        if (a == 0) {
            std::fill_n(digits, s, '0');
        } else {
            x = digits_of(a, s, digits);
        }
        pe = x + 1 - k;
        if (k <= 0) {
            p[n++] = '0';
            p[n++] = '.';
            for (int i = 0; i < -k; ++i)
                p[n++] = '0';
            for (int i = 0; i < s; ++i)
                p[n++] = digits[i];
        } else {
            for (int i = 0; i < k; ++i)
                p[n++] = digits[i];
            p[n++] = '.';
            for (int i = k; i < s; ++i)
                p[n++] = digits[i];
        }
    } else {
        int lead = 1;
        int x = 0;
        if (a == 0) {
            std::fill_n(digits, d + 1, '0');
        } else {
            x = digits_of(a, d + 1, digits);
            if (kind == Edit::en) {
                // Engineering: exponent a multiple of 3, one to three digits before the point.
                // Rounding to more digits can carry into the next power of ten.
                for (;;) {
                    lead = ((x % 3) + 3) % 3 + 1;
                    const int x2 = digits_of(a, d + lead, digits);
                    if (x2 == x)
                        break;
                    x = x2;
                }
            }
        }
        pe = x - (lead - 1);
        for (int i = 0; i < lead; ++i)
            p[n++] = digits[i];
        p[n++] = '.';
        for (int i = lead; i < lead + d; ++i)
            p[n++] = digits[i];
    }
    const int ne = exponent_text(p + n, pe, e, kind == Edit::d ? 'D' : 'E');
    if (ne < 0)
        return r.stars(w);
    n += ne;
    if (n + neg > w && p[0] == '0' && p[1] == '.' && (kind == Edit::e || kind == Edit::d)) {
        ++p;
        --n;
    }
    if (neg) {
        *--p = '-';
        ++n;
    }
    r.field(w, p, n);
}

// Gw.d[Ee]: F editing with n trailing blanks when the value's magnitude suits d decimals,
// E editing (with the scale factor) otherwise.
void write_g(Record& r, double v, int w, int d, int e, int k) {
    if (!std::isfinite(v))
        return write_special(r, v, w);
    if (w == 0) {
        // G0: the shortest text that reads back as the same value.
        char buf[64];
        const auto res = std::to_chars(buf, buf + sizeof buf, v);
        return r.put(buf, res.ptr - buf);
    }
    if (d < 0)
        d = w > 7 ? w - 7 : 1;
    const int blanks = e < 0 ? 4 : e + 2;
    const double a = std::fabs(v);
    int s = 1; // the 0.ddd exponent of the value rounded to d digits
    if (a != 0) {
        char digits[buf_size];
        s = d > 0 ? digits_of(a, d, digits) + 1 : -1;
    }
    if (w > blanks && s >= 0 && s <= d) {
        write_f(r, v, w - blanks, a == 0 ? d - 1 : d - s, 0);
        r.skip(blanks);
        return;
    }
    write_e(r, v, Edit::e, w, d, e, k);
}

void write_l(Record& r, bool v, int w) {
    r.skip(w > 1 ? w - 1 : 0);
    r.put(v ? "T" : "F", 1);
}

void write_a(Record& r, std::string_view s, int w) {
    if (w < 0)
        return r.put(s);
    const std::size_t n = static_cast<std::size_t>(w);
    if (s.size() >= n)
        return r.put(s.data(), n);
    r.skip(n - s.size());
    r.put(s);
}

const char* kind_name(const Arg& a) {
    switch (a.v.index()) {
    case 0:
        return "integer";
    case 1:
        return "real";
    case 2:
        return "text";
    default:
        return "logical";
    }
}

class Writer {
public:
    Writer(const Compiled_format& cf, std::span<const Arg> args, std::string& out, bool fitted)
        : cf_(cf), args_(args), rec_(out), fitted_(fitted) {}

    void value(const Edit_item& it) {
        if (!fitted_)
            return edit(it, args_[next_++]);
        const Record::Mark m = rec_.mark();
        const Arg& a = args_[next_++];
        edit(it, a);
        if (rec_.starred()) {
            rec_.rewind(m);
            refit(it, a);
        }
    }

private:
    // A number its field cannot hold: an integer in as many columns as it needs after a blank;
    // a real of an F edit with fewer decimals (at least one) when that fits, else in ES form in
    // the field's width when it leaves a blank and a decimal, else after a blank.
    void refit(const Edit_item& it, const Arg& a) {
        if (const auto* i = std::get_if<std::int64_t>(&a.v)) {
            rec_.skip(1);
            return write_int(rec_, *i, 0, it.kind == Edit::i ? it.d : -1);
        }
        const double v = std::get<double>(a.v);
        // Fewer decimals first, so that 9999 in f8.4 reads 9999.0; then the E form.
        if (it.kind == Edit::f && std::isfinite(v))
            for (int d = it.d - 1; d >= 1; --d) {
                const Record::Mark m = rec_.mark();
                write_f(rec_, v, it.w, d, 0);
                if (!rec_.starred() && rec_.leads_with_blank(m))
                    return;
                rec_.rewind(m);
            }
        if (it.w > 0)
            for (int d = it.w - 7; d >= 1; --d) {
                const Record::Mark m = rec_.mark();
                write_e(rec_, v, Edit::es, it.w, d, lettered, 0);
                if (!rec_.starred() && rec_.leads_with_blank(m))
                    return;
                rec_.rewind(m);
            }
        rec_.skip(1);
        write_e(rec_, v, Edit::es, 0, 3, lettered, 0);
    }

public:
    void edit(const Edit_item& it, const Arg& a) {
        const auto* i = std::get_if<std::int64_t>(&a.v);
        const auto* x = std::get_if<double>(&a.v);
        const auto* s = std::get_if<std::string_view>(&a.v);
        const auto* b = std::get_if<bool>(&a.v);
        switch (it.kind) {
        case Edit::a:
            if (!s)
                mismatch(it, a);
            return write_a(rec_, *s, it.w);
        case Edit::l:
            if (!b)
                mismatch(it, a);
            return write_l(rec_, *b, it.w);
        case Edit::i:
            if (i)
                return write_int(rec_, *i, it.w, it.d);
            if (x)
                return write_real_as_int(rec_, *x, it.w, it.d);
            mismatch(it, a);
        case Edit::g:
            if (x)
                return write_g(rec_, *x, it.w, it.d, it.e, scale_);
            if (i)
                return write_int(rec_, *i, it.w, -1);
            if (s)
                return write_a(rec_, *s, it.w == 0 ? -1 : it.w);
            return write_l(rec_, *b, it.w == 0 ? 1 : it.w);
        default:
            break;
        }
        if (!i && !x)
            mismatch(it, a);
        const double v = i ? static_cast<double>(*i) : *x;
        if (it.kind == Edit::f)
            return write_f(rec_, v, it.w, it.d, scale_);
        write_e(rec_, v, it.kind, it.w, it.d, it.e, scale_);
    }

    void control(const Edit_item& it) {
        switch (it.kind) {
        case Edit::x:
        case Edit::tr:
            rec_.skip(it.w);
            break;
        case Edit::tl:
            rec_.skip_left(it.w);
            break;
        case Edit::t:
            rec_.tab(it.w - 1);
            break;
        case Edit::literal:
            rec_.put(cf_.literal(it));
            break;
        case Edit::scale:
            scale_ = it.w;
            break;
        default:
            break;
        }
    }

    void record_end() { rec_.end(); }
    void finish() { rec_.finish(); }

private:
    const Compiled_format& cf_;
    std::span<const Arg> args_;
    Record rec_;
    bool fitted_;
    std::size_t next_ = 0;
    int scale_ = 0;

    [[noreturn]] void mismatch(const Edit_item& it, const Arg& a) const {
        throw std::invalid_argument("ffmt: value " + std::to_string(next_) + " (" + kind_name(a) +
                                    ") does not suit edit '" + std::string(cf_.source(it)) +
                                    "' of format '" + cf_.text() + "'");
    }
};

} // namespace

void Compiled_format::write(std::span<const Arg> args, std::string& out, bool fitted) const {
    Writer w(*this, args, out, fitted);
    detail::run(*this, args.size(), w);
    w.finish();
}

std::string Compiled_format::write(std::span<const Arg> args) const {
    std::string out;
    write(args, out);
    return out;
}

std::string format(std::string_view fmt, std::span<const Arg> args) {
    return compiled(fmt).write(args);
}

std::string format_fitted(std::string_view fmt, std::span<const Arg> args) {
    std::string out;
    compiled(fmt).write(args, out, true);
    return out;
}

std::string list_directed(std::span<const Arg> args) {
    std::string out;
    Record r(out);
    r.skip(1);
    bool prev_text = false;
    for (std::size_t k = 0; k < args.size(); ++k) {
        const auto& v = args[k].v;
        const bool text = std::holds_alternative<std::string_view>(v);
        if (k > 0 && !(text && prev_text))
            r.skip(1);
        prev_text = text;
        if (const auto* i = std::get_if<std::int64_t>(&v)) {
            char buf[32];
            const auto n = std::to_chars(buf, buf + sizeof buf, *i).ptr - buf;
            if (n < 11)
                r.skip(11 - n);
            r.put(buf, n);
        } else if (const auto* x = std::get_if<double>(&v)) {
            write_g(r, *x, 24, 15, -1, 1);
        } else if (const auto* s = std::get_if<std::string_view>(&v)) {
            r.put(*s);
        } else {
            r.put(std::get<bool>(v) ? "T" : "F", 1);
        }
    }
    r.finish();
    return out;
}

} // namespace kestro::ffmt

// Fortran-style fixed-format writing and reading.
//
// Writer: `format("(5x,4(a,i8))", {"a", 1, "b", 2})` returns the text of the records the format
// produces; records are separated by '\n' (no trailing newline). Formats may be built at run time.
// Reader (lib/ffmt_read.h): applies a format to a line source, spanning as many lines as the
// format needs (format reversion).
//
// Conversions the writer makes between value and edit kinds: an integer given to an F, E, ES,
// EN, D or G edit is written as the real of the same value; a real given to an I edit is rounded
// to the nearest integer (a non-finite or out-of-range real gives asterisks). A G edit takes
// integers (as Iw), texts (as Aw) and logicals (as Lw). Any other mismatch (a text for a number,
// a number for A or L) is a caller error: std::invalid_argument.
//
// Position edits (nX, Tn, TLn, TRn) move the column; skipped columns become blanks, also when the
// record ends right after them.
#pragma once

#include "lib/export.h"

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kestro::ffmt {

// One value handed to the writer. Integers, reals, texts and logicals.
struct Arg {
    std::variant<std::int64_t, double, std::string_view, bool> v;
    Arg(int x) : v(std::int64_t{x}) {}
    Arg(long x) : v(std::int64_t{x}) {}
    Arg(long long x) : v(std::int64_t{x}) {}
    Arg(unsigned x) : v(std::int64_t{x}) {}
    Arg(double x) : v(x) {}
    Arg(float x) : v(double{x}) {}
    Arg(bool x) : v(x) {}
    Arg(const char* s) : v(std::string_view(s)) {}
    Arg(std::string_view s) : v(s) {}
    Arg(const std::string& s) : v(std::string_view(s)) {}
};

// Edit descriptors and the control items of a parsed format.
enum class Edit : std::uint8_t {
    // Value-taking edits.
    a,
    i,
    f,
    e,
    es,
    en,
    d,
    g,
    l,
    // Control items.
    x,       // n columns right (w = n)
    t,       // to column w (1-based)
    tl,      // w columns left
    tr,      // w columns right
    literal, // quoted text: pool[link, link+len)
    slash,   // record end, `repeat` times
    colon,   // stop when no value is left
    scale,   // kP scale factor, k in w
    open,    // group start; link = index of its close
    close,   // group end; link = index of its open
};

constexpr bool takes_value(Edit k) {
    return k <= Edit::l;
}

struct Edit_item {
    Edit kind;
    std::int32_t repeat = 1; // value edits, groups and '/'
    std::int32_t w = -1;     // field width (-1: not given); n of X/T/TL/TR; k of P
    std::int32_t d = -1;     // decimals, or the minimum digits m of Iw.m (-1: not given)
    std::int32_t e = -1;     // exponent digits of Ew.dEe (-1: not given)
    std::int32_t link = 0;   // see Edit
    std::int32_t len = 0;    // literal length
    std::int32_t src = 0;    // offset and length of the edit in the format text (messages)
    std::int32_t src_len = 0;
};

// A parsed format: the descriptor tree as a flat list whose first and last items are the
// outer parentheses. Parse once, apply many times.
class KESTRO_EXPORT Compiled_format {
public:
    // Throws std::invalid_argument (naming the format) when the text is malformed. Text after
    // the closing parenthesis is ignored, as Fortran does.
    explicit Compiled_format(std::string_view fmt);

    // Appends the records for `args` to `out` (records separated by '\n').
    // fitted: see format_fitted.
    void write(std::span<const Arg> args, std::string& out, bool fitted = false) const;
    std::string write(std::span<const Arg> args) const;

    const std::string& text() const { return text_; }
    const std::vector<Edit_item>& items() const { return items_; }
    std::string_view literal(const Edit_item& it) const {
        return std::string_view(pool_).substr(it.link, it.len);
    }
    // The edit as written in the format, for messages ("i8", "2e15.7").
    std::string_view source(const Edit_item& it) const {
        return std::string_view(text_).substr(it.src, it.src_len);
    }
    // Index of the open item where reversion restarts.
    std::int32_t reversion() const { return reversion_; }
    bool has_value_edits() const { return has_value_edits_; }

private:
    std::string text_;
    std::string pool_;
    std::vector<Edit_item> items_;
    std::int32_t reversion_ = 0;
    bool has_value_edits_ = false;
};

// The compiled form of `fmt` from a small per-thread cache keyed by the format text. The
// reference stays valid until 16 other formats have been compiled on this thread.
KESTRO_EXPORT const Compiled_format& compiled(std::string_view fmt);

// Formats the values with a Fortran format text such as "(a,i8,f10.5)". Writing stops at the
// first value-taking descriptor for which no value is left. Throws std::invalid_argument on a
// malformed format.
KESTRO_EXPORT std::string format(std::string_view fmt, std::span<const Arg> args);
inline std::string format(std::string_view fmt, std::initializer_list<Arg> args) {
    return format(fmt, std::span<const Arg>(args.begin(), args.size()));
}

// The same, but a number its field cannot hold is written in full instead of as asterisks: an
// integer in the columns it needs after one blank, a real in ES form in the field's width when
// at least one decimal fits there, else in ES form after one blank. Values that fit are written
// exactly as format writes them. For reports read by people, where a wider field beats stars.
KESTRO_EXPORT std::string format_fitted(std::string_view fmt, std::span<const Arg> args);
inline std::string format_fitted(std::string_view fmt, std::initializer_list<Arg> args) {
    return format_fitted(fmt, std::span<const Arg>(args.begin(), args.size()));
}

// List-directed (free-format) output of one record: one leading blank, a blank before every
// further item except a text that follows a text, integers right-aligned in 11 columns, reals in
// 24 columns as the edit 1PG24.15 writes them, logicals as T or F.
KESTRO_EXPORT std::string list_directed(std::span<const Arg> args);
inline std::string list_directed(std::initializer_list<Arg> args) {
    return list_directed(std::span<const Arg>(args.begin(), args.size()));
}

} // namespace kestro::ffmt

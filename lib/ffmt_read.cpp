// Formatted and list-directed reading.
#include "lib/ffmt_read.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <limits>

#include "lib/ffmt_engine.h"

namespace kestro::ffmt {

// The base class builds the message from `file` before `file_` moves from it, because bases are
// initialised before members. Reversing that dependency would put an empty name in the message.
Read_error::Read_error(const std::string& what, std::string file, long line)
    : std::runtime_error(what + " in file '" + file + "' line " + std::to_string(line)),
      file_(std::move(file)), line_(line) {}

Read_error::~Read_error() = default;

Line_source::~Line_source() = default;

// Looks at the top of `ahead_` and fetches only when that stack is empty, so repeated peeks return
// the same line and lines given back come before new input. Once fetch has failed, `at_end_` stops
// further calls to it.
const std::string* Line_source::peek() {
    if (ahead_.empty()) {
        if (at_end_)
            return nullptr;
        std::string line;
        if (!fetch(line)) {
            at_end_ = true;
            return nullptr;
        }
        ahead_.push_back(std::move(line));
    }
    return &ahead_.back();
}

// Goes through peek() so that a looked-at line, a given-back line and a fresh one take the same
// path. At the end nothing changes: `last_` and the line number still describe the line taken
// before.
const std::string* Line_source::next() {
    if (!peek())
        return nullptr;
    // The swap moves the text without copying it; the older text goes into the slot that is popped
    // next.
    last_.swap(ahead_.back());
    ahead_.pop_back();
    has_last_ = true;
    ++line_;
    return &last_;
}

void Line_source::unget() {
    if (!has_last_)
        throw std::logic_error("Line_source::unget: no line to give back");
    ahead_.push_back(std::move(last_));
    has_last_ = false;
    // Keeps the number equal to that of the last line still taken, so taking the line again gives
    // it the same number as before.
    --line_;
}

bool Stream_line_source::fetch(std::string& line) {
    if (!std::getline(in_, line))
        return false;
    // std::getline removes only the '\n'. A '\r' left in place would end up in the last field of
    // the line, and parse_int and parse_real do not count it as a blank, so they would refuse the
    // field.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return true;
}

bool Text_line_source::fetch(std::string& line) {
    if (next_ >= lines_.size())
        return false;
    // Copies the line, so `lines_` stays as it was given; `next_` is the index of the first line
    // not yet fetched.
    line = lines_[next_++];
    return true;
}

std::string printable(std::string_view field) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (const char c : field) {
        // The cast keeps bytes of 0x80 and above from becoming negative where char is signed,
        // which would break both the range test and the hex table index. A tab comes out as \x09;
        // a backslash in the input is copied as it is.
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x20 && b < 0x7f) {
            out += c;
        } else {
            out += "\\x";
            out += hex[b >> 4];
            out += hex[b & 15];
        }
    }
    return out;
}

namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

// Matches at the first column alone: rfind with position 0 cannot look further along the line, so
// an indented %FLAG is ordinary data.
bool starts_section(const std::string& line) {
    return line.rfind("%FLAG", 0) == 0;
}

enum class Parsed { ok, bad, range };

// Integer field: blanks ignored anywhere, an optional sign before the digits, blank reads 0.
Parsed parse_int(std::string_view f, std::int64_t& out) {
    bool neg = false;
    bool sign = false;
    bool digits = false;
    std::uint64_t n = 0;
    for (const char c : f) {
        if (is_blank(c))
            continue;
        // One sign is accepted, and only before the first digit. "- 5" reads -5 since blanks are
        // skipped, while "+-5" and "5-" are bad.
        if (!digits && !sign && (c == '+' || c == '-')) {
            sign = true;
            neg = c == '-';
        } else if (c >= '0' && c <= '9') {
            digits = true;
            // Checked before multiplying, so n * 10 + 9 still fits in 64 bits. The unsigned value
            // must not wrap, or a very long field would pass the limit test below as a small
            // number.
            if (n > (std::numeric_limits<std::uint64_t>::max() - 9) / 10)
                return Parsed::range;
            n = n * 10 + static_cast<unsigned>(c - '0');
        } else {
            return Parsed::bad;
        }
    }
    // A blank or empty field is a valid 0, which is how short lines read; a sign with no digits is
    // an error.
    if (!digits) {
        out = 0;
        return sign ? Parsed::bad : Parsed::ok;
    }
    const std::uint64_t limit =
        static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    // Negative numbers reach one further than positive ones: 9223372036854775808 is accepted with
    // a minus and is out of range without.
    if (n > limit + (neg ? 1 : 0))
        return Parsed::range;
    // Negating while still unsigned avoids signed overflow for the lowest value, whose magnitude
    // has no positive std::int64_t.
    out = neg ? static_cast<std::int64_t>(0 - n) : static_cast<std::int64_t>(n);
    return Parsed::ok;
}

// Folds the case of `s` only, so `lower` must already be in lower case.
bool equals_lower(std::string_view s, std::string_view lower) {
    if (s.size() != lower.size())
        return false;
    for (std::size_t i = 0; i < s.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(s[i])) != lower[i])
            return false;
    return true;
}

// Real field with d implied decimals (when it has no point) and scale factor k (when it has no
// exponent). Blanks are ignored; a blank field reads 0.
Parsed parse_real(std::string_view f, int d, int k, double& out) {
    // Holds the field without its blanks. A field with more than 1100 other characters is refused,
    // which also bounds what is later copied into `num`.
    std::array<char, 1100> s;
    std::size_t n = 0;
    for (const char c : f) {
        if (is_blank(c))
            continue;
        if (n == s.size())
            return Parsed::bad;
        s[n++] = c;
    }
    if (n == 0) {
        out = 0.0;
        return Parsed::ok;
    }
    std::size_t i = 0;
    const bool neg = s[0] == '-';
    if (s[0] == '-' || s[0] == '+')
        ++i;
    const std::string_view word(s.data() + i, n - i);
    if (equals_lower(word, "nan")) {
        out = std::numeric_limits<double>::quiet_NaN();
        return Parsed::ok;
    }
    if (equals_lower(word, "inf") || equals_lower(word, "infinity")) {
        out = neg ? -std::numeric_limits<double>::infinity()
                  : std::numeric_limits<double>::infinity();
        return Parsed::ok;
    }
    // Mantissa digits are gathered (without the point) in front of the buffer for from_chars.
    std::array<char, 1200> num;
    std::size_t m = 0;
    // Only a minus is copied, because std::from_chars does not accept a leading plus.
    if (neg)
        num[m++] = '-';
    int ndigits = 0;
    int frac = 0;
    bool point = false;
    for (; i < n; ++i) {
        const char c = s[i];
        if (c >= '0' && c <= '9') {
            num[m++] = c;
            ++ndigits;
            if (point)
                ++frac;
        } else if (c == '.' && !point) {
            // The point is noted but not copied; `frac` counts the digits after it and the
            // exponent makes up for it. A second point ends the loop and is then refused as an
            // exponent start.
            point = true;
        } else {
            break;
        }
    }
    if (ndigits == 0)
        return Parsed::bad;
    bool has_exp = false;
    long exp = 0;
    if (i < n) {
        const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(s[i])));
        // A letter is stepped over, but a bare sign is left for the sign test below, so "1.0E-5"
        // and "1.0-5" continue in the same way.
        if (c == 'e' || c == 'd' || c == 'q')
            ++i;
        else if (c != '+' && c != '-')
            return Parsed::bad;
        bool eneg = false;
        if (i < n && (s[i] == '+' || s[i] == '-')) {
            eneg = s[i] == '-';
            ++i;
        }
        if (i == n)
            return Parsed::bad;
        for (; i < n; ++i) {
            if (s[i] < '0' || s[i] > '9')
                return Parsed::bad;
            // Stops growing once past 100000, so a long exponent cannot overflow, yet the loop
            // still checks the remaining characters for digits.
            if (exp < 100000)
                exp = exp * 10 + (s[i] - '0');
        }
        if (eneg)
            exp = -exp;
        has_exp = true;
    }
    // The exponent that makes up for the missing point. "12345" with d = 3 becomes 12345e-3, or
    // 12.345; "1.0-5" has one decimal and exponent -5, so it becomes 10e-6. With k = 2, "12.5"
    // becomes 125e-3, or 0.125; a written exponent switches the scale factor off.
    const long e10 = exp - (point ? frac : d) - (has_exp ? 0 : k);
    num[m++] = 'e';
    m = static_cast<std::size_t>(std::to_chars(num.data() + m, num.data() + num.size(), e10).ptr -
                                 num.data());
    const auto r = std::from_chars(num.data(), num.data() + m, out);
    if (r.ec == std::errc::result_out_of_range) {
        if (e10 >= 0)
            return Parsed::range;
        out = neg ? -0.0 : 0.0; // underflow
    } else if (r.ec != std::errc() || r.ptr != num.data() + m) {
        return Parsed::bad;
    }
    return Parsed::ok;
}

// Logical field: optional blanks and '.', then T or F; the rest is not looked at.
Parsed parse_logical(std::string_view f, bool& out) {
    std::size_t i = 0;
    while (i < f.size() && is_blank(f[i]))
        ++i;
    if (i < f.size() && f[i] == '.')
        ++i;
    // A blank field, or one holding just a point, reads false.
    if (i == f.size()) {
        out = false;
        return Parsed::ok;
    }
    const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(f[i])));
    if (c != 't' && c != 'f')
        return Parsed::bad;
    out = c == 't';
    return Parsed::ok;
}

// The case numbers follow the order of the alternatives in Target::v, here and in store(); a
// change to that variant must be made in both. The default covers std::string and Fixed_target.
const char* target_kind(const Target& t) {
    switch (t.v.index()) {
    case 0:
    case 1:
        return "an integer";
    case 2:
        return "a real";
    case 3:
        return "a logical";
    default:
        return "a text";
    }
}

// Stores one field into a target: `kind` is the edit class the field was read with ('i', 'r'
// for the real edits, 'l', 'a', or 'g' which suits any target; 'w' for list-directed words).
// Returns an empty string, or what went wrong.
std::string store(const Target& t, char kind, std::string_view field, std::size_t width, int d,
                  int k) {
    const auto quote = [&] { return "'" + printable(field) + "'"; };
    const auto wrong_edit = [&] { return std::string("edit unsuitable for ") + target_kind(t); };
    switch (t.v.index()) {
    case 0:
    case 1: {
        if (kind != 'i' && kind != 'g' && kind != 'w')
            return wrong_edit();
        std::int64_t x = 0;
        const Parsed p = parse_int(field, x);
        if (p == Parsed::bad)
            return "bad integer field " + quote();
        if (const auto* ip = std::get_if<int*>(&t.v)) {
            // x is still 0 when parse_int reports a range error, so that result is tested as well
            // as the bounds of int.
            if (p == Parsed::range || x < std::numeric_limits<int>::min() ||
                x > std::numeric_limits<int>::max())
                return "integer out of range " + quote();
            **ip = static_cast<int>(x);
        } else {
            if (p == Parsed::range)
                return "integer out of range " + quote();
            *std::get<std::int64_t*>(t.v) = x;
        }
        return {};
    }
    case 2: {
        if (kind != 'r' && kind != 'g' && kind != 'w')
            return wrong_edit();
        // A negative d stands for no implied decimals. parse_real writes straight into the target.
        const Parsed p = parse_real(field, d < 0 ? 0 : d, k, *std::get<double*>(t.v));
        if (p == Parsed::bad)
            return "bad real field " + quote();
        if (p == Parsed::range)
            return "real out of range " + quote();
        return {};
    }
    case 3:
        if (kind != 'l' && kind != 'g' && kind != 'w')
            return wrong_edit();
        if (parse_logical(field, *std::get<bool*>(t.v)) != Parsed::ok)
            return "bad logical field " + quote();
        return {};
    case 4: {
        if (kind != 'a' && kind != 'g' && kind != 'w')
            return wrong_edit();
        std::string& s = *std::get<std::string*>(t.v);
        s.assign(field);
        // Makes up for a short line: "ab" read with A5 becomes "ab" and three blanks. List words
        // keep their own length.
        if (kind != 'w' && s.size() < width)
            s.append(width - s.size(), ' ');
        return {};
    }
    default: {
        if (kind != 'a' && kind != 'g' && kind != 'w')
            return wrong_edit();
        const Fixed_target& f = std::get<Fixed_target>(t.v);
        // Fortran input: a field wider than the text gives its rightmost characters; list input
        // assigns (leftmost characters).
        std::string_view src = field;
        // The skip is counted from the edit width, not from the characters found, so a short line
        // behaves as if it were blank-extended. For A8 into 4 characters, "ABCDEFGH" gives "EFGH",
        // and a line ending after "ABCDE" gives "E" and three blanks.
        if (kind != 'w' && width > f.size) {
            const std::size_t skip = width - f.size;
            src = skip < field.size() ? field.substr(skip) : std::string_view();
        }
        const std::size_t n = std::min(src.size(), f.size);
        std::copy_n(src.data(), n, f.data);
        std::fill(f.data + n, f.data + f.size, ' ');
        return {};
    }
    }
}

// Folds the edit kinds into the letters store() checks; the real edits share the default.
char edit_class(Edit kind) {
    switch (kind) {
    case Edit::i:
        return 'i';
    case Edit::l:
        return 'l';
    case Edit::a:
        return 'a';
    case Edit::g:
        return 'g';
    default:
        return 'r';
    }
}

// The walk of a formatted read: one record per line, fields cut from the current line.
template <class At> class Reader {
public:
    // Keeps references, so the format, the source and the accessor must outlive the reader. The
    // accessor turns a value index into its Target.
    Reader(const Compiled_format& cf, Line_source& src, std::size_t count, At& at)
        : cf_(cf), src_(src), count_(count), at_(at) {}

    // Takes the first record before the format is walked, so a read with no values still uses up a
    // line if one is available.
    void start() { record_end(); }

    void value(const Edit_item& it) {
        // The end of the input is reported here, when a value is really wanted, and not in
        // record_end().
        if (!line_)
            end_of_data();
        const Target t = at_(index_);
        std::size_t w = static_cast<std::size_t>(it.w);
        // A bare A has a negative width, which must be replaced before the cast value is used: by
        // the size of a fixed text, otherwise by what remains of the line, or 0 past its end.
        if (it.kind == Edit::a && it.w < 0) {
            if (const auto* f = std::get_if<Fixed_target>(&t.v)) {
                w = f->size;
            } else {
                w = pos_ < line_->size() ? line_->size() - pos_ : 0;
            }
        }
        const std::string_view field = cut(w);
        const std::string err = store(t, edit_class(it.kind), field, w, it.d, scale_);
        if (!err.empty())
            throw Read_error("ffmt: " + err + " (edit " + std::string(cf_.source(it)) + ", value " +
                                 std::to_string(index_ + 1) + " of format " + cf_.text() + ")",
                             src_.name(), line_number_);
        ++index_;
    }

    void control(const Edit_item& it) {
        switch (it.kind) {
        case Edit::x:
        case Edit::tr:
            pos_ += it.w;
            break;
        case Edit::tl:
            // `pos_` is unsigned, so moving left past the first column is clamped: TL5 from
            // position 3 gives 0.
            pos_ = pos_ >= static_cast<std::size_t>(it.w) ? pos_ - it.w : 0;
            break;
        case Edit::t:
            // Columns in the format count from 1, positions from 0.
            pos_ = it.w - 1;
            break;
        case Edit::literal:
            // A literal steps over as many characters as it has; the line's text is not compared
            // with it.
            pos_ += it.len;
            break;
        case Edit::scale:
            // Stays in force for later fields, across records too, until another scale edit
            // replaces it.
            scale_ = it.w;
            break;
        default:
            break;
        }
    }

    // Moves to the next line, unless the input ends or the next line starts a section; a field
    // asked for after that is the end of the data.
    void record_end() {
        pos_ = 0;
        // Peeking before taking leaves a section line in the source for the caller.
        const std::string* next = src_.peek();
        if (!next || starts_section(*next)) {
            line_ = nullptr;
            return;
        }
        line_ = src_.next();
        line_number_ = src_.line_number();
    }

private:
    const Compiled_format& cf_;
    Line_source& src_;
    std::size_t count_;
    At& at_;
    // Points at the line held by the source, valid until its next next() or unget(). Null means
    // that no record could be taken.
    const std::string* line_ = nullptr;
    long line_number_ = 0;
    std::size_t pos_ = 0;
    std::size_t index_ = 0;
    int scale_ = 0;

    // Advances by the full width even when the line is shorter, so later fields keep their
    // columns. On a line of 4 characters, the first I6 gets those 4 and the second gets an empty
    // field, which reads 0.
    std::string_view cut(std::size_t w) {
        std::string_view f;
        // substr throws for a start beyond the end, hence the test; it shortens a width that is
        // too long by itself.
        if (pos_ < line_->size())
            f = std::string_view(*line_).substr(pos_, w);
        pos_ += w;
        return f;
    }

    [[noreturn]] void end_of_data() {
        // `line_` is null for one of two reasons, and peeking again tells which. A section line
        // has not been taken, so its number is one more than the last line taken.
        const bool section = src_.peek() != nullptr;
        throw Read_error("ffmt: " + std::string(section ? "a %FLAG line" : "end of file") +
                             " after " + std::to_string(index_) + " of " + std::to_string(count_) +
                             " values of format " + cf_.text(),
                         src_.name(), src_.line_number() + (section ? 1 : 0));
    }
};

template <class At>
void read_with(const Compiled_format& cf, Line_source& src, std::size_t count, At at) {
    // The reader refers to `at`, which is this function's own copy and so lives as long as the
    // walk. detail::run follows the format and calls back into the reader.
    Reader<At> r(cf, src, count, at);
    r.start();
    detail::run(cf, count, r);
}

} // namespace

void read(const Compiled_format& fmt, Line_source& src, std::span<const Target> targets) {
    read_with(fmt, src, targets.size(), [&](std::size_t k) { return targets[k]; });
}

void read(std::string_view fmt, Line_source& src, std::span<const Target> targets) {
    read(compiled(fmt), src, targets);
}

void read_ints(std::string_view fmt, Line_source& src, std::span<int> values) {
    // Targets are made one at a time from the index, so no array of them is needed beside the
    // values.
    read_with(compiled(fmt), src, values.size(), [&](std::size_t k) { return Target(&values[k]); });
}

void read_reals(std::string_view fmt, Line_source& src, std::span<double> values) {
    read_with(compiled(fmt), src, values.size(), [&](std::size_t k) { return Target(&values[k]); });
}

void read_texts(std::string_view fmt, Line_source& src, std::span<std::string> values) {
    read_with(compiled(fmt), src, values.size(), [&](std::size_t k) { return Target(&values[k]); });
}

void read_fixed_texts(std::string_view fmt, Line_source& src, char* data, std::size_t count,
                      std::size_t size) {
    // The texts lie end to end without separators: with size 4, text 2 starts at data + 8.
    read_with(compiled(fmt), src, count, [&](std::size_t k) {
        return Target(Fixed_target{data + k * size, size});
    });
}

// `after_comma` is true when a place is still open, so the next comma closes it as a null value.
// In "1,,3*2" the 1 clears it, the first comma sets it, the second adds a null, and 3*2 is one
// item with repeat 3. Blanks leave it alone, so "1 , 2" has no null.
std::vector<List_item> split_list(std::string_view line, bool& after_comma, bool* ended) {
    std::vector<List_item> items;
    if (ended)
        *ended = false;
    std::size_t i = 0;
    const std::size_t n = line.size();
    const auto separator = [](char c) { return is_blank(c) || c == ',' || c == '/'; };
    while (i < n) {
        const char c = line[i];
        if (is_blank(c)) {
            ++i;
            continue;
        }
        if (c == ',') {
            if (after_comma)
                items.push_back(List_item{{}, 1, true, false});
            after_comma = true;
            ++i;
            continue;
        }
        if (c == '/') {
            // What follows the slash on this line is dropped; the items before it are still
            // returned.
            if (ended)
                *ended = true;
            return items;
        }
        List_item item;
        // r*value and r*: the repeat count is all digits before a '*'.
        std::size_t j = i;
        while (j < n && std::isdigit(static_cast<unsigned char>(line[j])))
            ++j;
        // Digits without a star are not a count: `i` has not moved, so "12" is read below as a
        // plain value.
        if (j > i && j < n && line[j] == '*') {
            // Zero, overflow and counts above 100000000 become -1, which read_list turns into an
            // error. The upper bound also keeps the cast to 32 bits exact.
            std::int64_t r = 0;
            if (parse_int(line.substr(i, j - i), r) != Parsed::ok || r <= 0 || r > 100000000)
                r = -1; // refused by the reader as a bad item
            item.repeat = static_cast<std::int32_t>(r);
            i = j + 1;
            // "3*" before a separator or the line end stands for three null values.
            if (i == n || separator(line[i]))
                item.null = true;
        }
        if (!item.null) {
            if (i < n && (line[i] == '\'' || line[i] == '"')) {
                const char q = line[i++];
                item.quoted = true;
                while (i < n) {
                    if (line[i] == q) {
                        // A doubled quote adds one quote character and goes on, so 'it''s' gives
                        // it's. Inside quotes, blanks, commas and slashes are plain text.
                        if (i + 1 < n && line[i + 1] == q) {
                            item.text += q;
                            i += 2;
                            continue;
                        }
                        ++i;
                        break;
                    }
                    item.text += line[i++];
                }
            } else {
                const std::size_t start = i;
                while (i < n && !separator(line[i]))
                    ++i;
                item.text.assign(line.substr(start, i - start));
            }
        }
        items.push_back(std::move(item));
        after_comma = false;
    }
    return items;
}

void read_list(Line_source& src, std::span<const Target> targets) {
    std::size_t k = 0;
    // Starts as if after a comma, so a comma that opens the list leaves the first target
    // unchanged.
    bool after_comma = true;
    bool first = true;
    // `first` makes a read with no targets take one line too; in that case, finding no line to
    // take is not an error.
    while (first || k < targets.size()) {
        const std::string* next = src.peek();
        if (!next || starts_section(*next)) {
            if (first && targets.empty())
                return;
            throw Read_error("ffmt: " + std::string(next ? "a %FLAG line" : "end of file") +
                                 " after " + std::to_string(k) + " of " +
                                 std::to_string(targets.size()) + " values of a list read",
                             src.name(), src.line_number() + (next ? 1 : 0));
        }
        first = false;
        // The reference stays valid through this pass, since the source is not advanced again
        // before the next one.
        const std::string& line = *src.next();
        bool ended = false;
        const auto items = split_list(line, after_comma, &ended);
        for (const List_item& item : items) {
            // Tested as the items are reached, so a bad count after the last needed value goes
            // unnoticed.
            if (item.repeat < 0)
                throw Read_error("ffmt: bad repeat count in a list read", src.name(),
                                 src.line_number());
            // Repeats stop at the last target: 5*0 for three targets stores three zeros. A null
            // item still advances k, passing over the targets it leaves alone.
            for (std::int32_t r = 0; r < item.repeat && k < targets.size(); ++r, ++k) {
                if (item.null)
                    continue;
                const std::string err = store(targets[k], 'w', item.text, 0, 0, 0);
                if (!err.empty())
                    throw Read_error("ffmt: " + err + " (value " + std::to_string(k + 1) +
                                         " of a list read)",
                                     src.name(), src.line_number());
            }
            // Further items on this line are ignored, and the next read starts on the following
            // line.
            if (k == targets.size())
                break;
        }
        if (ended)
            return;
    }
}

} // namespace kestro::ffmt

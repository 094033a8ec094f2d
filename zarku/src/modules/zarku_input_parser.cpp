#include "zarku/src/modules/zarku_input_parser.h"

#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>

#include "lib/fixed_text.h"
#include "zarku/src/modules/zarku_exception.h"

namespace zarku::zarku_input_parser_module {

namespace {

bool is_space(char c) {
    return c == ' ' || c == '\t';
}
bool ends_item(char c) {
    return is_space(c) || c == ',' || c == '/';
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// One free-form input item of a value text. Empty: nothing to read (a failed read).
// A leading comma or slash is a null item: the target keeps its value.
struct Item {
    enum Kind { none, null, text } kind = none;
    std::string_view token; // unquoted item up to its separator
};

Item next_item(std::string_view t) {
    std::size_t i = 0;
    while (i < t.size() && is_space(t[i]))
        ++i;
    if (i == t.size())
        return {};
    if (t[i] == ',' || t[i] == '/')
        return {Item::null, {}};
    std::size_t e = i;
    while (e < t.size() && !ends_item(t[e]))
        ++e;
    return {Item::text, t.substr(i, e - i)};
}

std::optional<int> parse_integer(std::string_view s) {
    std::size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        negative = s[i++] == '-';
    if (i == s.size())
        return std::nullopt;
    std::int64_t v = 0;
    for (; i < s.size(); ++i) {
        if (!is_digit(s[i]))
            return std::nullopt;
        v = 10 * v + (s[i] - '0');
        if (v > std::int64_t{std::numeric_limits<int>::max()} + 1)
            return std::nullopt;
    }
    if (negative)
        v = -v;
    if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
        return std::nullopt;
    return static_cast<int>(v);
}

// A real constant: sign, digits with an optional point, and an optional exponent written with
// E, D or Q, or with a bare sign ("1.0-3").
std::optional<double> parse_real(std::string_view s) {
    std::string c;
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        c += s[i++];
    int digits = 0;
    for (; i < s.size() && is_digit(s[i]); ++i, ++digits)
        c += s[i];
    if (i < s.size() && s[i] == '.') {
        c += s[i++];
        for (; i < s.size() && is_digit(s[i]); ++i, ++digits)
            c += s[i];
    }
    if (digits == 0)
        return std::nullopt;
    if (i < s.size()) {
        const char m = s[i];
        if (std::string_view("EeDdQq").find(m) != std::string_view::npos)
            ++i;
        else if (m != '+' && m != '-')
            return std::nullopt;
        c += 'e';
        if (i < s.size() && (s[i] == '+' || s[i] == '-'))
            c += s[i++];
        if (i == s.size())
            return std::nullopt;
        for (; i < s.size(); ++i) {
            if (!is_digit(s[i]))
                return std::nullopt;
            c += s[i];
        }
    }
    // Overflow is a failed read; underflow gives the nearest representable value.
    const double v = std::strtod(c.c_str(), nullptr);
    if (!std::isfinite(v))
        return std::nullopt;
    return v;
}

} // namespace

std::optional<std::string> parse_string(std::string_view t) {
    std::size_t i = 0;
    while (i < t.size() && is_space(t[i]))
        ++i;
    // A blank text holds no item (and nothing past its end is looked at).
    if (i == t.size())
        return std::string();
    const char q = t[i];
    if (q != '\'' && q != '"')
        return std::string(next_item(t).token);
    std::string out;
    for (++i; i < t.size(); ++i) {
        if (t[i] != q) {
            out += t[i];
        } else if (i + 1 < t.size() && t[i + 1] == q) {
            out += q;
            ++i;
        } else {
            return out;
        }
    }
    return std::nullopt;
}

namespace {

// The value text of the keyword; nullopt when there is none.
std::optional<std::string_view> value_text(std::string_view line, std::string_view keyword) {
    int istart = 0;
    int iend = 0;
    bool has_value = false;
    trimspace(line, keyword, istart, iend, has_value);
    if (!has_value)
        return std::nullopt;
    if (static_cast<std::size_t>(istart) > line.size())
        return std::string_view();
    return line.substr(static_cast<std::size_t>(istart - 1), static_cast<std::size_t>(iend - 1));
}

[[noreturn]] void missing_value(std::string_view keyword) {
    std::string m = "Keyword ";
    m += kestro::trim_right(keyword);
    m += " needs an input value.";
    zarku_exception_module::stop_with_error(m);
}

// `why` says what is wrong with the value.
[[noreturn]] void bad_value(std::string_view keyword, std::string_view why) {
    std::string m = "Keyword ";
    m += kestro::trim_right(keyword);
    m += ' ';
    m += why;
    m += '.';
    zarku_exception_module::stop_with_error(m);
}

// Shared road of the three readers: locate, then parse the item with `parse`, which returns
// what is wrong with the value (empty when it was read).
template <class Parse>
void read_keyword(std::string_view line, std::string_view keyword, int required, Parse parse) {
    const auto text = value_text(line, keyword);
    if (!text) {
        if (required == 0)
            return;
        missing_value(keyword);
    }
    const std::string why = parse(*text);
    if (!why.empty())
        bad_value(keyword, why);
}

// Why `token` is no value of the kind `parse` reads.
std::string not_read(std::string_view token, std::optional<int> (*)(std::string_view)) {
    const std::size_t sign = !token.empty() && (token[0] == '+' || token[0] == '-') ? 1 : 0;
    const bool digits = token.size() > sign &&
                        token.find_first_not_of("0123456789", sign) == std::string_view::npos;
    return (digits ? "needs a whole number from -2147483648 to 2147483647, not "
                   : "needs a whole number, not ") +
           shown(token);
}
std::string not_read(std::string_view token, std::optional<double> (*)(std::string_view)) {
    return "needs a number, not " + shown(token);
}

// A number item: a null item keeps `value`, a bad one is a failed read.
template <class T>
void read_number(std::string_view line, std::string_view keyword, int required, T& value,
                 std::optional<T> (*parse)(std::string_view)) {
    read_keyword(line, keyword, required, [&](std::string_view t) -> std::string {
        const Item item = next_item(t);
        if (item.kind == Item::none)
            return "has an empty value";
        if (item.kind == Item::null)
            return {};
        const auto v = parse(item.token);
        if (!v)
            return not_read(item.token, parse);
        value = *v;
        return {};
    });
}

} // namespace

std::string shown(std::string_view word) {
    std::string s;
    for (const char c : word.substr(0, 40))
        s += std::isprint(static_cast<unsigned char>(c)) ? c : '?';
    return s;
}

std::vector<Keyword_word> keyword_words(std::string_view line) {
    std::vector<Keyword_word> words;
    std::size_t i = 0;
    const auto skip_blanks = [&] {
        while (i < line.size() && is_space(line[i]))
            ++i;
    };
    const auto token_end = [&](std::size_t from) {
        while (from < line.size() && !is_space(line[from]))
            ++from;
        return from;
    };
    skip_blanks();
    while (i < line.size()) {
        Keyword_word w;
        w.column = i;
        std::size_t e = token_end(i);
        const std::size_t eq = line.substr(i, e - i).find('=');
        w.key = line.substr(i, eq == std::string_view::npos ? e - i : eq);
        if (eq == std::string_view::npos) {
            // "KEY =..." or "KEY = ...": the "=" stands after blanks.
            std::size_t j = e;
            while (j < line.size() && is_space(line[j]))
                ++j;
            if (j < line.size() && line[j] == '=') {
                i = j;
                e = token_end(i);
                w.has_value = true;
            }
        } else {
            i += eq;
            w.has_value = true;
        }
        if (w.has_value) {
            ++i; // past the "="
            if (i == e) {
                // "KEY= VALUE": the value is the next token.
                skip_blanks();
                e = token_end(i);
            }
            w.value = line.substr(i, e - i);
        }
        words.push_back(w);
        i = e;
        skip_blanks();
    }
    return words;
}

std::size_t find_keyword(std::string_view line, std::string_view keyword) {
    std::string_view key = kestro::trim_right(keyword);
    if (!key.empty() && key.back() == '=')
        key.remove_suffix(1);
    if (key.empty())
        return std::string_view::npos;
    for (const Keyword_word& w : keyword_words(line))
        if (w.key == key)
            return w.column;
    return std::string_view::npos;
}

void trimspace(std::string_view line, std::string_view keyword, int& istart, int& iend,
               bool& has_value) {
    has_value = false;
    const std::string_view key = kestro::trim_right(keyword);
    const std::size_t k = find_keyword(line, key);
    // An absent keyword has no value (it must not pick up a value further along the line).
    if (k == std::string_view::npos)
        return;
    const std::string_view trimmed = kestro::trim_right(line);
    std::size_t i = k + key.size();
    while (i < trimmed.size() && is_space(trimmed[i]))
        ++i;
    if (i >= trimmed.size() || trimmed[i] != '=')
        return;
    ++i;
    while (i < trimmed.size() && is_space(trimmed[i]))
        ++i;
    istart = static_cast<int>(i) + 1;
    // A tab ends a value as a space does.
    const std::size_t blank = trimmed.find_first_of(" \t", i);
    const std::size_t end = blank == std::string_view::npos ? trimmed.size() : blank;
    iend = static_cast<int>(end - i) + 1;
    has_value = true;
}

void read_string_keyword(std::string_view line, std::string_view keyword, std::string& value,
                         int required) {
    read_keyword(line, keyword, required, [&](std::string_view t) -> std::string {
        const Item item = next_item(t);
        if (item.kind == Item::none)
            return "has an empty value";
        if (item.kind == Item::null)
            return {};
        auto s = parse_string(t);
        if (!s)
            return "has a quote that is not closed: " + shown(kestro::trim_right(t));
        value = kestro::trim_right(std::string_view(*s).substr(0, max_string_value));
        return {};
    });
}

void read_integer_keyword(std::string_view line, std::string_view keyword, int& value,
                          int required) {
    read_number(line, keyword, required, value, parse_integer);
}

void read_float_keyword(std::string_view line, std::string_view keyword, double& value,
                        int required) {
    read_number(line, keyword, required, value, parse_real);
}

} // namespace zarku::zarku_input_parser_module

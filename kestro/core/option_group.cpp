/*
 * Reads and writes option groups in the style of Fortran namelists. read and read_text supply
 * lines to read_lines, which looks for the opening line and feeds the Tokenizer until the group
 * closes; the Parser then walks the tokens, finds the Binding of each key in the Group and lets
 * store write straight into the bound variable. A value is checked against its range after it is
 * stored, so a failed read leaves the values set so far in place. check_ranges runs the same path
 * on scratch arrays, and write produces text that the reader accepts.
 */
#include "kestro/core/option_group.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "kestro/core/option_ranges.h"
#include "lib/blank.h"
#include "lib/ffmt_read.h"
#include "lib/units.h"

namespace kestro::option_group {

namespace {

// Changes only the ASCII letters A to Z, whatever the locale; other bytes pass through as they
// are.
char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lowered(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        c = lower(c);
    return out;
}

bool blank(char c) {
    return kestro::is_blank(c);
}

// The lengths must agree first, so a blank-padded name does not equal its unpadded form.
bool same_word(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i]))
            return false;
    return true;
}

// Position just after "&name" when the line opens the group, else npos.
std::size_t opening(std::string_view line, std::string_view name) {
    std::size_t c = 0;
    while (c < line.size() && blank(line[c]))
        ++c;
    // The sign takes one column: for "  &abc" c is 2 and end is 2 + 1 + 3 = 6. The length test is
    // needed because sign_names_group reads columns past the end of the line as blanks.
    const std::size_t end = c + 1 + name.size();
    if (end > line.size() || !sign_names_group(line, c, name))
        return std::string_view::npos;
    // The name must stop here, otherwise "&abcd" would open the group abc. A comma or '/' may
    // follow at once, as in "&abc/" for an empty group.
    if (end < line.size() && !blank(line[end]) && line[end] != ',' && line[end] != '/')
        return std::string_view::npos;
    return end;
}

// One lexical unit of a group. A word keeps its text as written, including a repeat such as 3*1.5,
// which Parser::item splits later; only quoted values carry their repeat in the token.
struct Token {
    enum Type { word, quoted, equals, comma, close } type;
    std::string text;
    int line = 0;            // line of the group, the opening line being 1
    std::int64_t repeat = 1; // quoted values written r*'text'
};

// Splits group lines into tokens; tracks the line texts for messages.
class Tokenizer {
public:
    // Returns false with a message on a malformed line (unclosed quote or parenthesis).
    bool add_line(std::string_view line, int number, std::string& error) {
        // Tokens are appended across calls, so one Tokenizer serves all lines of a group, but
        // neither a quoted text nor a parenthesis may continue on the next line.
        std::size_t i = 0;
        const std::size_t n = line.size();
        while (i < n) {
            const char ch = line[i];
            if (blank(ch)) {
                ++i;
            } else if (ch == '!') {
                // A comment runs to the end of the line. Inside quotes or parentheses '!' is
                // ordinary text, since those characters are consumed by the branches below.
                break;
            } else if (ch == ',') {
                push(Token::comma, ",", number);
                ++i;
            } else if (ch == '=') {
                push(Token::equals, "=", number);
                ++i;
            } else if (ch == '/') {
                push(Token::close, "/", number);
                // Whatever follows the '/' on this line is dropped, and read_lines takes no
                // further line.
                closed_ = true;
                return true;
            } else if (ch == '\'' || ch == '"') {
                std::string text;
                if (!quoted(line, i, text)) {
                    error = "unclosed quote";
                    return false;
                }
                push(Token::quoted, std::move(text), number);
            } else {
                const std::size_t start = i;
                int depth = 0;
                // Separators end a word only at depth 0, so "grid(2, 3)" stays one token with its
                // comma and blank. A stray ')' makes the depth negative; the word then runs on
                // and, if no '(' balances it, is refused below.
                while (i < n) {
                    const char c = line[i];
                    if (c == '(')
                        ++depth;
                    else if (c == ')')
                        --depth;
                    else if (depth == 0 && (blank(c) || c == ',' || c == '=' || c == '/' ||
                                            c == '\'' || c == '"' || c == '!'))
                        break;
                    ++i;
                }
                if (depth != 0) {
                    error = "unbalanced parenthesis";
                    return false;
                }
                std::string text(line.substr(start, i - start));
                // The text has at least one character, because each separator that could end the
                // word at once has its own branch above. "&end" and "$end" close the group like
                // '/', in either case of letters.
                if ((text[0] == '&' || text[0] == '$') && same_word(text.substr(1), "end")) {
                    push(Token::close, std::move(text), number);
                    closed_ = true;
                    return true;
                }
                // r*'text': the repeat belongs to the quoted value that follows at once.
                if (text.size() > 1 && text.back() == '*' && i < n &&
                    (line[i] == '\'' || line[i] == '"')) {
                    // The whole text before the '*' must be a positive number: 3*'ab' becomes one
                    // quoted token with repeat 3. Otherwise the word is pushed as it stands and
                    // the quoted text becomes a token of its own.
                    std::int64_t r = 0;
                    const auto [p, ec] =
                        std::from_chars(text.data(), text.data() + text.size() - 1, r);
                    if (ec == std::errc() && p == text.data() + text.size() - 1 && r > 0) {
                        std::string value;
                        if (!quoted(line, i, value)) {
                            error = "unclosed quote";
                            return false;
                        }
                        push(Token::quoted, std::move(value), number);
                        tokens_.back().repeat = r;
                        continue;
                    }
                }
                push(Token::word, std::move(text), number);
            }
        }
        return true;
    }

    bool closed() const { return closed_; }
    std::vector<Token>& tokens() { return tokens_; }

private:
    void push(Token::Type t, std::string text, int line) {
        tokens_.push_back(Token{t, std::move(text), line, 1});
    }

    // Reads the quoted text starting at line[i]; leaves i after the closing quote.
    static bool quoted(std::string_view line, std::size_t& i, std::string& out) {
        const char q = line[i++];
        while (i < line.size()) {
            // A doubled delimiter stands for one character of the text: 'it''s' gives it's. The
            // other kind of quote needs no doubling.
            if (line[i] == q) {
                if (i + 1 < line.size() && line[i + 1] == q) {
                    out += q;
                    i += 2;
                    continue;
                }
                ++i;
                return true;
            }
            out += line[i++];
        }
        // The line ended inside the quotes; the callers report this as an unclosed quote.
        return false;
    }

    std::vector<Token> tokens_;
    bool closed_ = false;
};

// Takes an optional sign and decimal digits, nothing else; an empty text or a sign alone gives no
// value.
std::optional<std::int64_t> to_integer(std::string_view s) {
    std::size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        negative = s[i++] == '-';
    if (i == s.size())
        return std::nullopt;
    std::uint64_t v = 0;
    for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9')
            return std::nullopt;
        v = v * 10 + static_cast<std::uint64_t>(s[i] - '0');
        // Testing after each digit keeps v at or below 2^40 before the next multiplication by 10,
        // so the unsigned arithmetic cannot overflow. The limit lies well above 32 bits, and store
        // applies the narrower range itself.
        if (v > (std::uint64_t{1} << 40))
            return std::nullopt;
    }
    const auto x = static_cast<std::int64_t>(v);
    return negative ? -x : x;
}

// Fortran real forms: [sign] digits [. [digits]] or [sign] . digits, then an optional exponent
// introduced by E, D or Q; also Inf, Infinity and NaN.
std::optional<double> to_real(std::string_view s) {
    // The number is rebuilt in t in the form std::from_chars accepts, which knows only 'e' as the
    // exponent letter: 1.5D-3 becomes 1.5e-3.
    std::string t;
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        t += s[i++];
    const std::string rest = lowered(s.substr(i));
    // These words are tested before the digits because they contain none; the sign already taken
    // into t still applies, so "-inf" gives minus infinity.
    if (rest == "inf" || rest == "infinity" || rest == "nan") {
        const double v = rest == "nan" ? std::numeric_limits<double>::quiet_NaN()
                                       : std::numeric_limits<double>::infinity();
        return !t.empty() && t[0] == '-' ? -v : v;
    }
    std::size_t digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        t += s[i++];
        ++digits;
    }
    if (i < s.size() && s[i] == '.') {
        t += s[i++];
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
            t += s[i++];
            ++digits;
        }
    }
    // At least one digit is needed before or after the point: "5." and ".5" pass, while "." and
    // "e5" do not.
    if (digits == 0)
        return std::nullopt;
    if (i < s.size()) {
        const char e = lower(s[i]);
        if (e != 'e' && e != 'd' && e != 'q')
            return std::nullopt;
        t += 'e';
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-'))
            t += s[i++];
        std::size_t exp_digits = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
            t += s[i++];
            ++exp_digits;
        }
        // An exponent letter needs digits behind it, and nothing may follow them, so "1e" and
        // "1e5x" are refused.
        if (exp_digits == 0 || i != s.size())
            return std::nullopt;
    }
    double v = 0;
    const char* first = t.data();
    // std::from_chars takes a leading minus but no leading plus; a plus in the exponent is
    // allowed.
    if (*first == '+')
        ++first;
    const auto [p, ec] = std::from_chars(first, t.data() + t.size(), v);
    if (p != t.data() + t.size())
        return std::nullopt;
    // A magnitude that a double cannot hold, such as 1e999, counts as a bad value and is not
    // turned into infinity.
    if (ec == std::errc::result_out_of_range)
        return std::nullopt;
    return v;
}

// Only the first letter after an optional point decides, as in namelist input: ".TRUE.", "T" and
// "true" all give true, and the characters after that letter are not examined.
std::optional<bool> to_logical(std::string_view s) {
    std::size_t i = 0;
    if (i < s.size() && s[i] == '.')
        ++i;
    if (i >= s.size())
        return std::nullopt;
    const char c = lower(s[i]);
    if (c == 't')
        return true;
    if (c == 'f')
        return false;
    return std::nullopt;
}

const char* kind_name(Kind k) {
    switch (k) {
    case Kind::int32:
        return "integer";
    case Kind::real64:
        return "real";
    case Kind::boolean:
    case Kind::logical32:
        return "logical";
    case Kind::text:
    case Kind::string:
        return "text";
    }
    return "value";
}

// Stores one value into element `index` of the binding; false when the value does not fit the
// element's kind.
bool store(const Binding& b, std::size_t index, const Token& value) {
    // There is no bounds check here: item compares the index plus the repeat with count() before
    // it calls. The stride is in bytes, so a binding can address one member across an array of
    // structures.
    std::byte* p = b.base + static_cast<std::ptrdiff_t>(index) * b.stride;
    const bool is_quoted = value.type == Token::quoted;
    switch (b.kind) {
    case Kind::int32: {
        if (is_quoted)
            return false;
        const auto v = to_integer(value.text);
        // to_integer lets values up to 2^40 through, so the 32-bit range is tested here;
        // 3000000000 parses but is refused.
        if (!v || *v < std::numeric_limits<std::int32_t>::min() ||
            *v > std::numeric_limits<std::int32_t>::max())
            return false;
        const auto x = static_cast<std::int32_t>(*v);
        std::memcpy(p, &x, sizeof x);
        return true;
    }
    case Kind::real64: {
        if (is_quoted)
            return false;
        const auto v = to_real(value.text);
        if (!v)
            return false;
        std::memcpy(p, &*v, sizeof(double));
        return true;
    }
    case Kind::boolean: {
        // A quoted 'T' is text and no logical value, so it is refused for both logical kinds.
        const auto v = is_quoted ? std::nullopt : to_logical(value.text);
        if (!v)
            return false;
        *reinterpret_cast<bool*>(p) = *v;
        return true;
    }
    case Kind::logical32: {
        const auto v = is_quoted ? std::nullopt : to_logical(value.text);
        if (!v)
            return false;
        const std::int32_t x = *v ? 1 : 0;
        std::memcpy(p, &x, sizeof x);
        return true;
    }
    // The field has a fixed width and no terminating zero: "ab" in a field of four becomes "ab"
    // and two blanks, and a longer text is cut. item has already refused the texts that must not
    // be cut.
    case Kind::text: {
        auto* c = reinterpret_cast<char*>(p);
        const std::size_t n = std::min(b.text_len, value.text.size());
        std::memcpy(c, value.text.data(), n);
        std::memset(c + n, ' ', b.text_len - n);
        return true;
    }
    case Kind::string:
        *reinterpret_cast<std::string*>(p) = value.text;
        return true;
    }
    return false;
}

// Element `index` of an array key as its messages name it: "grid(2,3)", "s(0)%first".
std::string element_name(const Binding& b, std::size_t index) {
    if (b.rank == 0)
        return b.key;
    // The first subscript runs fastest, as item counts it. With lower bounds 1 and extents 4 and
    // 3, index 5 is 1 + 5 % 4 = 2 and 1 + 5 / 4 = 2, named (2,2). The maximum with 1 avoids
    // dividing by an extent of 0.
    const auto extent = static_cast<std::size_t>(std::max(b.extent[0], 1));
    std::string at = "(" + std::to_string(b.lower[0] + static_cast<std::int64_t>(index % extent));
    if (b.rank == 2)
        at += "," + std::to_string(b.lower[1] + static_cast<std::int64_t>(index / extent));
    at += ")";
    std::string name = b.key;
    // The subscripts go in front of the component when the key has one; without a '%' find gives
    // npos, and the minimum turns that into the end of the name.
    return name.insert(std::min(name.find('%'), name.size()), at);
}

// The refusal of the number just stored in element `index` (not finite, or outside the range
// table's row of the key), or an empty text.
std::string range_refusal(std::string_view group, const Binding& b, std::size_t index) {
    // Reads the element back from the bound variable, so it must run after store has succeeded for
    // the same index.
    const std::byte* p = b.base + static_cast<std::ptrdiff_t>(index) * b.stride;
    const auto named = [&](std::string why) {
        // The refusal starts with the key; an element of an array is named with its subscripts.
        return why.empty() || b.rank == 0 || (b.first_unsubscripted && index == 0)
                   ? why
                   : element_name(b, index) + why.substr(b.key.size());
    };
    if (b.kind == Kind::real64) {
        double v;
        std::memcpy(&v, p, sizeof v);
        return named(option_ranges::refusal(group, b.key, v));
    }
    if (b.kind == Kind::int32) {
        std::int32_t v;
        std::memcpy(&v, p, sizeof v);
        return named(option_ranges::refusal(group, b.key, v, false));
    }
    // Only fixed-width texts are tested, and among them only the keys that needs_text picks out;
    // any other text may be blank.
    if (b.kind == Kind::text && option_ranges::needs_text(group, b.key)) {
        const std::string_view t(reinterpret_cast<const char*>(p), b.text_len);
        if (t.find_first_not_of(' ') == std::string_view::npos)
            return b.key + " = '' must not be blank (leave the key out for its default)";
    }
    return {};
}

// A parsed key. The subscripts stay empty when the key is written without parentheses, which item
// takes as the start at the first element.
struct Key {
    std::string name; // lower case, with its %component
    std::vector<std::int64_t> subscripts;
};

// Accepts a name, then optional subscripts, then an optional component: "Grid(2,3)%Low" gives the
// name "grid%low" and the subscripts 2 and 3. Subscripts behind the component are refused.
std::optional<Key> parse_key(std::string_view w) {
    // Moves i past letters, digits and underscores, and succeeds when it took at least one
    // character and the first is not a digit.
    auto ident = [&](std::size_t& i) {
        const std::size_t start = i;
        while (i < w.size() && (std::isalnum(static_cast<unsigned char>(w[i])) || w[i] == '_'))
            ++i;
        return i > start && !std::isdigit(static_cast<unsigned char>(w[start]));
    };
    Key k;
    std::size_t i = 0;
    if (!ident(i))
        return std::nullopt;
    k.name = lowered(w.substr(0, i));
    if (i < w.size() && w[i] == '(') {
        const std::size_t close = w.find(')', i);
        if (close == std::string_view::npos)
            return std::nullopt;
        std::string_view inside = w.substr(i + 1, close - i - 1);
        while (true) {
            const std::size_t comma = inside.find(',');
            std::string_view part = inside.substr(0, comma);
            while (!part.empty() && blank(part.front()))
                part.remove_prefix(1);
            while (!part.empty() && blank(part.back()))
                part.remove_suffix(1);
            // An empty part yields no integer, which makes "a()" and "a(1,)" malformed; section
            // forms such as "a(1:3)" fail here too.
            const auto v = to_integer(part);
            if (!v)
                return std::nullopt;
            k.subscripts.push_back(*v);
            if (comma == std::string_view::npos)
                break;
            inside.remove_prefix(comma + 1);
        }
        i = close + 1;
    }
    if (i < w.size() && w[i] == '%') {
        const std::size_t start = ++i;
        if (!ident(i))
            return std::nullopt;
        k.name += '%';
        k.name += lowered(w.substr(start, i - start));
    }
    // Characters left over after the last part that was recognised make the whole key malformed.
    if (i != w.size())
        return std::nullopt;
    return k;
}

// Assigns the tokens of one group to its bindings. It holds references to the group, the tokens
// and the lines, so all three must outlive it; pos_ is the next token to read, and item moves it
// up to the following key or the close.
class Parser {
public:
    Parser(const Group& g, std::vector<Token>& tokens, const std::vector<std::string>& lines)
        : group_(g), tokens_(tokens), lines_(lines) {}

    Result run() {
        while (pos_ < tokens_.size()) {
            const Token& t = tokens_[pos_];
            if (t.type == Token::close)
                return Result{Status::ok, {}};
            // Commas before the first key are skipped; later ones are consumed by item.
            if (t.type == Token::comma) {
                ++pos_;
                continue;
            }
            if (!starts_item(pos_))
                return fail(t, "expected a key, found '" + t.text + "'");
            if (Result r = item(); !r.ok())
                return r;
        }
        // The tokens ran out without a close, so the message points at the last line that was
        // read.
        return fail_line(lines_.size(), "no closing '/' or &end");
    }

private:
    // A word counts as a key only when '=' follows it. This one-token look ahead ends a value list
    // without any separator, as in "a = 1 b = 2".
    bool starts_item(std::size_t at) const {
        return tokens_[at].type == Token::word && at + 1 < tokens_.size() &&
               tokens_[at + 1].type == Token::equals;
    }

    Result item() {
        const Token& key_token = tokens_[pos_];
        // Skips the key and its '=', which starts_item has already confirmed.
        pos_ += 2;
        const auto key = parse_key(key_token.text);
        if (!key)
            return fail(key_token, "malformed key '" + key_token.text + "'");
        const Binding* b = group_.find(key->name);
        // When unknown keys are passed over, a bound key with the wrong number of subscripts is
        // treated as unknown too, instead of being refused.
        if (b != nullptr && group_.passes_unknown_keys() && !key->subscripts.empty() &&
            static_cast<int>(key->subscripts.size()) != b->rank)
            b = nullptr;
        if (b == nullptr && group_.passes_unknown_keys()) {
            if (std::vector<std::string>* seen = group_.passed_keys())
                seen->push_back(key->name);
            // Skips the values up to the next key or the close without interpreting them. The
            // return below comes before the entry in given_, so a passed key may appear more than
            // once.
            while (pos_ < tokens_.size() && tokens_[pos_].type != Token::close &&
                   !starts_item(pos_))
                ++pos_;
            return Result{Status::ok, {}};
        }
        if (b == nullptr)
            return fail(key_token, "unknown key '" + key_token.text + "'");
        std::size_t index = 0;
        if (!key->subscripts.empty()) {
            if (static_cast<int>(key->subscripts.size()) != b->rank)
                return fail(key_token, "key '" + key_token.text + "' needs " +
                                           std::to_string(b->rank) + " subscript(s)");
            // scale is the distance between neighbours in the current dimension. With lower bounds
            // 1 and extents 4 and 3, the key (2,3) gives 1 * 1 + 2 * 4 = 9.
            std::size_t scale = 1;
            for (int d = 0; d < b->rank; ++d) {
                const std::int64_t off = key->subscripts[d] - b->lower[d];
                if (off < 0 || off >= b->extent[d])
                    return fail(key_token, "subscript out of range in '" + key_token.text + "'");
                index += static_cast<std::size_t>(off) * scale;
                scale *= static_cast<std::size_t>(b->extent[d]);
            }
        }
        // Tells a null value from a plain separator: in "a = 1,,3" the second comma arrives while
        // a value is still expected, so element 1 keeps its old content and 3 goes to element 2. A
        // comma after the last value skips nothing.
        bool expecting = true; // after '=' or a comma
        std::string values;    // as written, for the message of a key given twice
        while (pos_ < tokens_.size()) {
            const Token& t = tokens_[pos_];
            if (t.type == Token::close || starts_item(pos_))
                break;
            if (t.type == Token::equals)
                return fail(t, "unexpected '=' after key '" + key_token.text + "'");
            ++pos_;
            if (t.type == Token::comma) {
                if (expecting)
                    ++index; // null value
                expecting = true;
                continue;
            }
            expecting = false;
            values += (values.empty() ? "" : ", ") + t.text;
            // A copy, because the repeat prefix may be cut from its text while t stays as written
            // for the messages.
            Token value = t;
            std::int64_t repeat = t.repeat;
            bool null = false;
            if (t.type == Token::word) {
                // "3*1.5" stores 1.5 three times, and "2*" has no value and leaves two elements
                // untouched. An unquoted word with any other prefix before '*' is refused even for
                // a text key, so such a text needs quotes.
                if (const std::size_t star = t.text.find('*'); star != std::string::npos) {
                    const auto r = to_integer(t.text.substr(0, star));
                    if (!r || *r <= 0 || t.text[0] == '+' || t.text[0] == '-')
                        return fail(t, "bad repeat count in '" + t.text + "' for key '" +
                                           key_token.text + "'");
                    repeat = *r;
                    value.text = t.text.substr(star + 1);
                    null = value.text.empty();
                }
            }
            if (null) {
                index += static_cast<std::size_t>(repeat);
                continue;
            }
            // Tested for the whole repeat before the first store, so no part of an oversized
            // repeat is written. Null values only move the index; the limit applies when a value
            // follows them.
            if (index + static_cast<std::size_t>(repeat) > b->count())
                return fail(t, "too many values for key '" + key_token.text + "'");
            // Names (the texts of four characters), file names and masks (of 256 and more) are
            // refused when longer than their field: cut, a residue or atom name would name
            // another, a file name another file, a mask other atoms. Other texts are keywords,
            // cut to their width.
            if (b->kind == Kind::text && (b->text_len == 4 || b->text_len >= 256) &&
                trim_right(value.text).size() > b->text_len)
                return fail(t, "the value of key '" + key_token.text + "' is " +
                                   std::to_string(trim_right(value.text).size()) +
                                   " characters long; it may have at most " +
                                   std::to_string(b->text_len));
            for (std::int64_t r = 0; r < repeat; ++r) {
                if (!store(*b, index, value))
                    return fail(t, "bad " + std::string(kind_name(b->kind)) + " value '" +
                                       value.text + "' for key '" + key_token.text + "'");
                // All copies of a repeated value are equal, so one check of the first is enough,
                // and its message names the first element.
                if (r == 0)
                    if (const std::string why = range_refusal(group_.name(), *b, index);
                        !why.empty())
                        return fail(t, why);
                ++index;
            }
        }
        // One key twice in a group: the reader would keep the last without a word.
        std::string given = key->name;
        // The subscripts become part of the entry, so grid(1) and grid(2) can both be given while
        // a second grid(1) is refused. A comma cannot occur in a name, which keeps the entries
        // distinct.
        for (const std::int64_t s : key->subscripts)
            given += "," + std::to_string(s);
        // try_emplace leaves an existing entry alone, so the message can quote the earlier values
        // beside the new ones.
        const auto [earlier, first_time] = given_.try_emplace(given, values);
        if (!first_time)
            return fail(key_token, "key '" + key_token.text + "' given twice: " + earlier->second +
                                       " and " + values);
        return Result{Status::ok, {}};
    }

    Result fail(const Token& t, const std::string& what) const {
        return fail_line(static_cast<std::size_t>(t.line), what);
    }
    Result fail_line(std::size_t line, const std::string& what) const {
        std::string m = "&" + group_.name() + ": " + what;
        // Lines count from 1; a number outside the stored lines gives the message without a
        // quotation.
        if (line >= 1 && line <= lines_.size())
            m += " (line " + std::to_string(line) + " of the group: \"" + lines_[line - 1] + "\")";
        // Bytes of the file that are no text are shown as escapes.
        return Result{Status::read_error, ffmt::printable(m)};
    }

    const Group& group_;
    std::vector<Token>& tokens_;
    const std::vector<std::string>& lines_;
    std::size_t pos_ = 0;
    std::map<std::string, std::string> given_; // key with its subscripts -> values
};

// Finds and reads the group from a line supplier; a file written with CR LF line ends reads as
// with LF.
Result read_lines(const std::function<bool(std::string&)>& next_line, const Group& group) {
    const auto next = [&](std::string& l) {
        if (!next_line(l))
            return false;
        if (!l.empty() && l.back() == '\r')
            l.pop_back();
        return true;
    };
    std::string line;
    std::size_t start = std::string_view::npos;
    // Lines ahead of the group are consumed, so a caller that reads from a unit must be positioned
    // at or before the opening line.
    while (next(line)) {
        start = opening(line, group.name());
        if (start != std::string_view::npos)
            break;
    }
    if (start == std::string_view::npos)
        return Result{Status::not_found, {}};
    std::vector<std::string> lines{line};
    Tokenizer tokens;
    std::string error;
    // Only the part after the name is split into tokens, while lines keeps the opening line whole
    // for messages.
    bool good = tokens.add_line(std::string_view(line).substr(start), 1, error);
    // The closing test comes before next, so no line beyond the one that closes the group is taken
    // and a following group can still be read.
    while (good && !tokens.closed() && next(line)) {
        lines.push_back(line);
        good = tokens.add_line(line, static_cast<int>(lines.size()), error);
    }
    // Errors of the Tokenizer come without a token, but they always concern the line added last,
    // hence lines.size().
    if (!good)
        return Result{Status::read_error,
                      ffmt::printable("&" + group.name() + ": " + error + " (line " +
                                      std::to_string(lines.size()) + " of the group: \"" +
                                      lines.back() + "\")")};
    return Parser(group, tokens.tokens(), lines).run();
}

void append_value(std::string& out, const Binding& b, std::size_t index) {
    const std::byte* p = b.base + static_cast<std::ptrdiff_t>(index) * b.stride;
    char buf[64];
    switch (b.kind) {
    case Kind::int32: {
        std::int32_t x;
        std::memcpy(&x, p, sizeof x);
        out += std::to_string(x);
        return;
    }
    case Kind::real64: {
        double x;
        std::memcpy(&x, p, sizeof x);
        // std::to_chars without a precision writes the shortest form that reads back to the same
        // double, at most 24 characters, so buf is ample.
        const auto r = std::to_chars(buf, buf + sizeof buf, x);
        out.append(buf, r.ptr);
        return;
    }
    case Kind::boolean:
        out += *reinterpret_cast<const bool*>(p) ? 'T' : 'F';
        return;
    case Kind::logical32: {
        std::int32_t x;
        std::memcpy(&x, p, sizeof x);
        out += x != 0 ? 'T' : 'F';
        return;
    }
    case Kind::text:
    case Kind::string: {
        std::string_view s = b.kind == Kind::text
                                 ? std::string_view(reinterpret_cast<const char*>(p), b.text_len)
                                 : std::string_view(*reinterpret_cast<const std::string*>(p));
        // Drops the blank filling that store added; a string is written whole, with its trailing
        // blanks.
        if (b.kind == Kind::text)
            while (!s.empty() && s.back() == ' ')
                s.remove_suffix(1);
        out += '\'';
        for (const char c : s) {
            // Apostrophes are doubled because the text is written between them; Tokenizer::quoted
            // turns each pair back into one.
            if (c == '\'')
                out += '\'';
            out += c;
        }
        out += '\'';
        return;
    }
    }
}

} // namespace

Group::Group(std::string_view name) : name_(name) {}

// Bindings are held in lower case by add, so lowering the wanted key is enough for a comparison
// without regard to case. Returns null when the key is not bound.
const Binding* Group::find(std::string_view key) const {
    const std::string k = lowered(key);
    for (const Binding& b : bindings_)
        if (b.key == k)
            return &b;
    return nullptr;
}

Group& Group::add(Binding b) {
    b.key = lowered(b.key);
    // A key bound twice or with bad extents is a mistake in the calling code and not in the option
    // file, so it throws instead of returning a Result.
    if (find(b.key) != nullptr)
        throw std::logic_error("option group &" + name_ + ": key '" + b.key + "' bound twice");
    if (b.rank < 0 || b.rank > 2 || b.extent[0] < 0 || b.extent[1] < 0)
        throw std::logic_error("option group &" + name_ + ": bad extents of key '" + b.key + "'");
    bindings_.push_back(std::move(b));
    return *this;
}

// Binds a logical that is kept as a 32-bit integer: the reader stores 1 or 0, and write shows any
// nonzero value as T.
Group& Group::add_logical(std::string_view key, std::int32_t& v) {
    return add(
        make(key, reinterpret_cast<std::byte*>(&v), sizeof v, Kind::logical32, 0, 0, 1, 1, 1, 1));
}

Binding Group::make(std::string_view key, std::byte* base, std::ptrdiff_t stride, Kind kind,
                    std::size_t len, int rank, int lower1, int n1, int lower2, int n2) {
    Binding b;
    b.key = std::string(key);
    b.kind = kind;
    b.base = base;
    b.stride = stride;
    b.text_len = len;
    b.rank = rank;
    b.lower = {lower1, lower2};
    b.extent = {n1, n2};
    return b;
}

Result read(int unit, const Group& group) {
    Result r =
        read_lines([unit](std::string& line) { return units::read_line(unit, line); }, group);
    // After a missing group the unit is back at its start, so the next group can be looked for
    // from there. After success or an error it stays where reading stopped.
    if (r.status == Status::not_found)
        units::rewind(unit);
    return r;
}

Result read_text(std::string_view text, const Group& group) {
    std::size_t at = 0;
    auto next = [&](std::string& line) {
        // at passes text.size() only after the last piece was handed out, so a final line without
        // a newline still counts, and an empty text gives one empty line.
        if (at > text.size())
            return false;
        const std::size_t nl = text.find('\n', at);
        const std::size_t end = nl == std::string_view::npos ? text.size() : nl;
        line.assign(text.substr(at, end - at));
        at = end + 1;
        return true;
    };
    return read_lines(next, group);
}

// Checks the values of a group against the range table without touching any option. A first pass
// collects the keys that occur, and a second reads those with a table row into scratch arrays,
// where item applies the range test. The unit is rewound before each pass and on both ways out.
Result check_ranges(int unit, std::string_view name) {
    // The keys the group gives, read first: most runs give no group they do not read, and a
    // group gives few of its keys.
    std::vector<std::string> given;
    {
        // With no bindings at all, each key counts as unknown, so its name lands in given and its
        // values are skipped.
        Group probe(name);
        probe.pass_unknown_keys().record_passed_keys(given);
        units::rewind(unit);
        if (Result r = read(unit, probe); !r.ok()) {
            units::rewind(unit);
            return r;
        }
    }
    // Every element of a key's array, its subscripts from 1 as the group's readers take them.
    constexpr int elements = 10000;
    Group g(name);
    g.pass_unknown_keys();
    // The bindings point into the inner arrays. When the outer vector grows, the inner ones are
    // moved and keep their storage, so the addresses stay valid.
    std::vector<std::vector<double>> scratch;
    for (const option_ranges::Range& r : option_ranges::table()) {
        // The find test skips a key that already has a binding, which add would refuse with an
        // exception. Names in given are in lower case, hence the lowered key.
        if (!same_name(r.group, name) || g.find(r.key) != nullptr ||
            std::find(given.begin(), given.end(), lowered(r.key)) == given.end())
            continue;
        scratch.emplace_back(elements, 0.0);
        Binding b;
        b.key = std::string(r.key);
        // All keys are read as reals here, since an integer is also a valid real form.
        b.kind = Kind::real64;
        b.base = reinterpret_cast<std::byte*>(scratch.back().data());
        b.stride = sizeof(double);
        b.rank = 1;
        b.extent = {elements, 1};
        // A scalar key is bound as an array as well; this flag lets messages about element 0 use
        // the plain key without "(1)".
        b.first_unsubscripted = true;
        g.add(std::move(b));
    }
    units::rewind(unit);
    Result r = read(unit, g);
    units::rewind(unit);
    return r;
}

std::string write(const Group& group) {
    std::string out = " &" + group.name() + "\n";
    for (const Binding& b : group.bindings()) {
        out += "  " + b.key + " = ";
        const std::size_t n = b.count();
        for (std::size_t i = 0; i < n; ++i) {
            append_value(out, b, i);
            out += ", ";
        }
        // Replaces the blank behind the last comma, or behind '=' when there are no values. The
        // comma that remains does no harm on reading, because a trailing one sets nothing.
        out.back() = '\n';
    }
    out += " /";
    return out;
}

void write(int unit, const Group& group) {
    const std::string text = write(group);
    std::size_t at = 0;
    // The text ends in " /" without a newline, so the closing line is the last piece, taken when
    // find returns npos.
    while (at <= text.size()) {
        const std::size_t nl = text.find('\n', at);
        const std::size_t end = nl == std::string::npos ? text.size() : nl;
        units::write_line(unit, std::string_view(text).substr(at, end - at));
        at = end + 1;
    }
}

bool same_name(std::string_view a, std::string_view b) {
    return same_word(a, b);
}

// Compares column by column, with columns past the end of the line read as blanks, so a name with
// trailing blanks can match a shorter line. What follows the name is left to the callers: opening
// here and opens_group in nmlsrc.cpp each test it.
bool sign_names_group(std::string_view line, std::size_t c, std::string_view name) {
    const auto at = [&](std::size_t k) { return k < line.size() ? line[k] : ' '; };
    if (at(c) != '&' && at(c) != '$')
        return false;
    for (std::size_t k = 0; k < name.size(); ++k)
        if (lower(at(c + 1 + k)) != lower(name[k]))
            return false;
    return true;
}

} // namespace kestro::option_group

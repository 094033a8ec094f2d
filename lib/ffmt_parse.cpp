// Parsing of format texts into Compiled_format, and the per-thread cache of compiled formats.
#include <algorithm>
#include <array>
#include <cctype>
#include <memory>
#include <stdexcept>

#include "lib/ffmt.h"
#include "lib/ffmt_engine.h"

namespace kestro::ffmt {

namespace {

// Widths beyond these are refused: numeric fields are formatted in fixed stack buffers.
constexpr std::int32_t max_numeric_width = 500;
// Upper limit for number(), which reads counts, widths and decimals alike. It is tested after each
// digit, so the 64-bit sum stays within eight digits and the later cast to 32 bits loses nothing.
constexpr std::int32_t max_count = 1000000;

// Reads the text once from left to right, appending to a pool and an item list that the caller
// owns; nesting is tracked on stack_ rather than by recursion. It keeps a view and two references,
// so all three must outlive it.
class Parser {
public:
    Parser(std::string_view text, std::string& pool, std::vector<Edit_item>& items)
        : s_(text), pool_(pool), items_(items) {}

    // Returns the reversion point.
    std::int32_t parse() {
        skip();
        if (at_end() || s_[p_] != '(')
            fail("it does not begin with '('");
        // The outer parenthesis becomes item 0 and goes on the stack like a group, so the loop
        // below ends when its ')' empties the stack.
        open_group(1, p_);
        ++p_;
        bool need_item = true; // right after '(' or ','
        bool after_open = true;
        while (!stack_.empty()) {
            skip();
            if (at_end())
                fail("a ')' is missing");
            const char c = s_[p_];
            if (c == ')') {
                // After a ',' an edit must follow, so "(a,)" fails here. Right after '(' both
                // flags are set, and the next test lets only the outer pair be empty: "()" is
                // accepted, "(i5,())" is not.
                if (need_item && !after_open)
                    fail("an edit is missing before ')'");
                if (after_open && stack_.size() > 1)
                    fail("empty group");
                close_group();
                ++p_;
                need_item = false;
                after_open = false;
                continue;
            }
            if (c == ',') {
                if (need_item)
                    fail("an edit is missing before ','");
                ++p_;
                need_item = true;
                after_open = false;
                continue;
            }
            // No comma is demanded between two items: "(1x i5)" parses as "(1x,i5)" does. After a
            // group start both flags are set again, so a ',' straight after '(' is refused.
            after_open = item();
            need_item = after_open;
        }
        return reversion_;
    }

private:
    std::string_view s_;
    std::size_t p_ = 0;
    std::string& pool_;
    std::vector<Edit_item>& items_;
    // Indices in items_ of the groups still open, the outer parenthesis first.
    std::vector<std::int32_t> stack_;
    std::int32_t reversion_ = 0;

    [[noreturn]] void fail(const std::string& why) const {
        throw std::invalid_argument("ffmt: malformed format '" + std::string(s_) + "': " + why +
                                    " (column " + std::to_string(p_ + 1) + ")");
    }
    bool at_end() const { return p_ >= s_.size(); }
    // Blanks are not significant outside quoted texts.
    void skip() {
        while (!at_end() && (s_[p_] == ' ' || s_[p_] == '\t'))
            ++p_;
    }
    // Moves p_ over blanks but leaves the character itself unread. The end of the text comes back
    // as '\0', so callers need no bounds test of their own.
    char peek_lower() {
        skip();
        return at_end() ? '\0'
                        : static_cast<char>(std::tolower(static_cast<unsigned char>(s_[p_])));
    }
    bool digit_next() {
        skip();
        return !at_end() && std::isdigit(static_cast<unsigned char>(s_[p_]));
    }
    // Unsigned number; -1 when none is there.
    std::int32_t number() {
        if (!digit_next())
            return -1;
        std::int64_t n = 0;
        // digit_next() skips blanks before each digit, so "1 0x" reads as 10x.
        while (digit_next()) {
            n = n * 10 + (s_[p_] - '0');
            if (n > max_count)
                fail("number too large");
            ++p_;
        }
        return static_cast<std::int32_t>(n);
    }

    void open_group(std::int32_t repeat, std::size_t at) {
        // The stack also holds the outer parenthesis, for which run() keeps no frame. With 16
        // groups open inside it the size is 17 and the next '(' fails, so run()'s array of
        // max_depth frames cannot overflow.
        if (static_cast<int>(stack_.size()) > detail::max_depth)
            fail("groups nested too deeply");
        Edit_item it{Edit::open};
        it.repeat = repeat;
        it.src = static_cast<std::int32_t>(at);
        it.src_len = 1;
        // A size of 1 means that only the outer parenthesis is open. Each group at that level
        // overwrites the one before, so reversion restarts at the last: in "(a,2(i5),3(f8.3))"
        // that is item 5, with its count of 3. Without such a group the value stays 0, which run()
        // takes as the start of the format.
        if (stack_.size() == 1)
            reversion_ = static_cast<std::int32_t>(items_.size());
        stack_.push_back(static_cast<std::int32_t>(items_.size()));
        items_.push_back(it);
    }
    void close_group() {
        const std::int32_t open = stack_.back();
        stack_.pop_back();
        Edit_item it{Edit::close};
        it.link = open;
        it.src = static_cast<std::int32_t>(p_);
        it.src_len = 1;
        // The size is read before the push below, so it is the index the close item is about to
        // get.
        items_[open].link = static_cast<std::int32_t>(items_.size());
        items_.push_back(it);
    }
    void push(Edit_item it, std::size_t start) {
        // p_ must already be past the whole edit, since source() later returns the text from start
        // up to here.
        it.src = static_cast<std::int32_t>(start);
        it.src_len = static_cast<std::int32_t>(p_ - start);
        items_.push_back(it);
    }

    // One item after an optional repeat count. Returns true when the item was a '(' (an edit
    // must follow).
    bool item() {
        const std::size_t start = p_;
        const bool has_sign = s_[p_] == '-' || s_[p_] == '+';
        const bool negative = s_[p_] == '-';
        if (has_sign) {
            ++p_;
            if (!digit_next())
                fail("a sign must be followed by a scale factor");
        }
        // -1 stands for no count and is kept apart from 0, because "0p" is a valid scale factor.
        const std::int32_t count = number();
        const char c = peek_lower();
        if (c == '\0')
            fail("a ')' is missing");
        if (has_sign && c != 'p')
            fail("a signed number must be a scale factor (kP)");
        // run() tests a group's count after its body, so a group with count 0 would still be
        // walked once.
        if (count == 0 && c != 'p')
            fail("a repeat count must be positive");
        const std::int32_t repeat = count < 0 ? 1 : count;
        ++p_; // past c (quotes and '(' included)
        switch (c) {
        case '(':
            open_group(repeat, start);
            return true;
        case 'p': {
            if (count < 0)
                fail("P needs a scale factor");
            Edit_item it{Edit::scale};
            it.w = negative ? -count : count;
            push(it, start);
            return false;
        }
        case '/': {
            Edit_item it{Edit::slash};
            it.repeat = repeat;
            push(it, start);
            return false;
        }
        case ':':
        case '$':
        case '\\':
            if (count >= 0)
                fail("a count cannot precede this edit");
            if (c == ':')
                push(Edit_item{Edit::colon}, start);
            // '$' and '\' (no advance) have no meaning for records returned as text.
            return false;
        case '\'':
        case '"':
            if (count >= 0)
                fail("a count cannot precede a quoted text");
            literal(c, start);
            return false;
        case 'h':
            if (count <= 0)
                fail("H needs a character count");
            if (p_ + count > s_.size())
                fail("H text runs past the end");
            {
                Edit_item it{Edit::literal};
                it.link = static_cast<std::int32_t>(pool_.size());
                it.len = count;
                // The text is taken exactly as it stands after the H, with blanks, quotes and
                // parentheses: "3ha)b" yields "a)b".
                pool_.append(s_.substr(p_, count));
                p_ += count;
                push(it, start);
            }
            return false;
        case 'x': {
            Edit_item it{Edit::x};
            // The count goes into w and repeat stays 1, so "300x" is a single control() call in
            // run() and a single edit in the limit on edits per pass.
            it.w = count < 0 ? 1 : count;
            push(it, start);
            return false;
        }
        case 't': {
            Edit kind = Edit::t;
            const char n = peek_lower();
            if (n == 'l' || n == 'r') {
                kind = n == 'l' ? Edit::tl : Edit::tr;
                ++p_;
            }
            if (count >= 0)
                fail("a count cannot precede a tab");
            Edit_item it{kind};
            it.w = number();
            // T counts columns from 1, so T0 is refused, while TL0 and TR0 are moves by nothing
            // and pass. A missing number arrives as -1 and fails for all three.
            if (it.w < 0 || (kind == Edit::t && it.w == 0))
                fail("a tab needs a positive column");
            push(it, start);
            return false;
        }
        default:
            value_edit(c, repeat, start);
            return false;
        }
    }

    void literal(char quote, std::size_t start) {
        Edit_item it{Edit::literal};
        it.link = static_cast<std::int32_t>(pool_.size());
        for (;;) {
            if (at_end())
                fail("quoted text is not closed");
            const char ch = s_[p_++];
            if (ch == quote) {
                // A doubled quote stands for one quote character: 'it''s' adds four characters to
                // the pool. The other kind of quote needs no doubling.
                if (!at_end() && s_[p_] == quote) {
                    pool_ += quote;
                    ++p_;
                    continue;
                }
                break;
            }
            pool_ += ch;
        }
        it.len = static_cast<std::int32_t>(pool_.size()) - it.link;
        push(it, start);
    }

    std::int32_t width(bool zero_ok) {
        // A missing width, -1, passes both tests so that value_edit can put in the default of a
        // bare edit.
        const std::int32_t w = number();
        if (w == 0 && !zero_ok)
            fail("the width must be positive");
        if (w > max_numeric_width)
            fail("the width is too large");
        return w;
    }
    std::int32_t decimals(bool required) {
        if (peek_lower() != '.') {
            if (required)
                fail("the edit needs w.d");
            return -1;
        }
        ++p_;
        const std::int32_t d = number();
        if (d < 0)
            fail("a number must follow '.'");
        if (d > max_numeric_width)
            fail("too many decimals");
        return d;
    }
    std::int32_t exponent_digits() {
        if (peek_lower() != 'e')
            return -1;
        ++p_;
        const std::int32_t e = number();
        if (e <= 0)
            fail("the exponent width must be positive");
        if (e > 9)
            fail("the exponent width is too large");
        return e;
    }

    // Called with p_ just past the letter c. The helpers read width, decimals and exponent digits
    // in the order they are written, each starting where the one before stopped.
    void value_edit(char c, std::int32_t repeat, std::size_t start) {
        Edit_item it{Edit::a};
        it.repeat = repeat;
        switch (c) {
        case 'a':
            it.kind = Edit::a;
            // number() instead of width(), so the limit for numeric fields does not apply: "a600"
            // is accepted where "i600" is refused. A bare A keeps w = -1.
            it.w = number();
            if (it.w == 0)
                fail("the width must be positive");
            break;
        case 'i':
            it.kind = Edit::i;
            it.w = width(true);
            if (it.w < 0) {
                it.w = 12; // bare I: the default width of a default integer
            } else {
                it.d = decimals(false);
                // I0 has no fixed width to compare with, so "i0.5" passes while "i5.6" fails.
                if (it.w > 0 && it.d > it.w)
                    fail("Iw.m needs m <= w");
            }
            break;
        case 'f':
            it.kind = Edit::f;
            it.w = width(true);
            if (it.w < 0) {
                it.w = 25; // bare F: the default of a double
                it.d = 16;
            } else {
                it.d = decimals(true);
            }
            break;
        case 'e':
        case 'd': {
            it.kind = Edit::e;
            if (c == 'd') {
                it.kind = Edit::d;
            } else if (const char n = peek_lower(); n == 's' || n == 'n') {
                // "en" could also start "e" followed by nothing; a width must follow either way.
                it.kind = n == 's' ? Edit::es : Edit::en;
                ++p_;
            }
            it.w = width(false);
            if (it.w < 0) {
                it.w = 25;
                it.d = 16;
                it.e = 3;
            } else {
                it.d = decimals(true);
                // c is still 'e' for ES and EN, so they may carry an exponent width as E does; D
                // may not.
                if (c == 'e')
                    it.e = exponent_digits();
            }
            break;
        }
        case 'g':
            it.kind = Edit::g;
            it.w = width(true);
            if (it.w < 0) {
                it.w = 25;
                it.d = 16;
                it.e = 3;
            } else if (it.w > 0) {
                // Decimals are optional because G also writes integers, texts and logicals.
                it.d = decimals(false);
                if (it.d >= 0)
                    it.e = exponent_digits();
            }
            break;
        case 'l':
            it.kind = Edit::l;
            it.w = width(false);
            if (it.w < 0)
                it.w = 2;
            break;
        default:
            // Steps back onto the letter that item() has already passed, so that the message shows
            // it and its column.
            --p_;
            fail(std::string("unknown edit '") + s_[p_] + "'");
        }
        push(it, start);
    }
};

} // namespace

Compiled_format::Compiled_format(std::string_view fmt) : text_(fmt) {
    // The parser gets text_ rather than fmt, because the offsets it stores are used by source() on
    // text_ long after fmt may be gone.
    Parser parser(text_, pool_, items_);
    reversion_ = parser.parse();
    for (const Edit_item& it : items_)
        has_value_edits_ = has_value_edits_ || takes_value(it.kind);
    // One pass through the format, with every repeat of its groups and edits, must stay short:
    // nested repeats such as "(12(3121(2(312(3x)))))" would otherwise keep a read or write busy
    // for seconds without taking a value.
    constexpr double max_edits_per_pass = 1e6;
    double edits = 0;
    // The top of times is the product of the repeats around the current item. In "(2(3(i5,2x)))"
    // it reaches 6, so i5 and 2x count 6 each, 12 in all. The products are doubles because nested
    // counts of up to a million each would overflow an integer.
    std::vector<double> times{1.0};
    for (const Edit_item& it : items_) {
        if (it.kind == Edit::open) {
            times.push_back(times.back() * it.repeat);
        } else if (it.kind == Edit::close) {
            if (times.size() > 1)
                times.pop_back();
        } else {
            edits += times.back() * std::max<std::int32_t>(it.repeat, 1);
        }
    }
    if (edits > max_edits_per_pass)
        throw std::invalid_argument("ffmt: format '" + text_ + "' repeats more than " +
                                    std::to_string(static_cast<long>(max_edits_per_pass)) +
                                    " edits in one pass");
}

const Compiled_format& compiled(std::string_view fmt) {
    constexpr std::size_t slots = 16;
    // Slots are refilled in turn and a hit does not renew an entry: the 17th format compiled
    // replaces the first, however often that one was used.
    struct Cache {
        std::array<std::unique_ptr<Compiled_format>, slots> entry;
        std::size_t next = 0;
    };
    thread_local Cache cache;
    for (const auto& e : cache.entry)
        if (e && e->text() == fmt)
            return *e;
    // Compiled before the slot is touched, so a malformed format throws with the cache unchanged.
    auto made = std::make_unique<Compiled_format>(fmt);
    auto& slot = cache.entry[cache.next];
    cache.next = (cache.next + 1) % slots;
    slot = std::move(made);
    return *slot;
}

} // namespace kestro::ffmt

#include "lib/section_data.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "lib/unit_lines.h"
#include "lib/units.h"

namespace kestro {
namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

std::size_t trimmed_length(std::string_view line) {
    std::size_t n = line.size();
    while (n > 0 && is_blank(line[n - 1]))
        --n;
    return n;
}

// Digits at `at`, moved past; -1 when there are none or they do not fit.
std::int64_t take_number(std::string_view s, std::size_t& at) {
    std::int64_t n = -1;
    while (at < s.size() && std::isdigit(static_cast<unsigned char>(s[at]))) {
        n = (n < 0 ? 0 : n * 10) + (s[at] - '0');
        if (n > 1'000'000)
            return -1;
        ++at;
    }
    return n;
}

// Whether `text` is a number as an exponent edit with d decimals writes it whole: a sign, digits,
// a point and d digits, then an exponent letter with a signed exponent of two or more digits, or
// a signed exponent of three or more without the letter. A number cut by the end of its line
// lacks some of these.
bool whole_exponent_number(std::string_view text, std::int32_t decimals) {
    std::size_t i = 0;
    const auto digits = [&] {
        const std::size_t from = i;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])))
            ++i;
        return i - from;
    };
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        ++i;
    digits();
    if (i >= text.size() || text[i] != '.')
        return false;
    ++i;
    if (decimals < 0 || digits() != static_cast<std::size_t>(decimals))
        return false;
    std::size_t least = 3;
    if (i < text.size() && std::strchr("EeDdQq", text[i]) != nullptr) {
        ++i;
        least = 2;
    }
    if (i >= text.size() || (text[i] != '-' && text[i] != '+'))
        return false;
    ++i;
    return digits() >= least && i == text.size();
}

std::string plural(std::int64_t n, std::string_view one) {
    return std::to_string(n) + " " + std::string(one) + (n == 1 ? "" : "s");
}

} // namespace

std::optional<Section_layout> section_layout(std::string_view layout) {
    std::string s;
    for (char c : layout)
        if (!is_blank(c))
            s += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (s.size() < 3 || s.front() != '(' || s.back() != ')')
        return std::nullopt;
    s = s.substr(1, s.size() - 2);
    std::size_t at = 0;
    // A scale factor ("1P," or "1P") changes no field widths.
    if (const std::size_t p = s.find('P'); p != std::string::npos && p + 1 < s.size()) {
        std::size_t d = 0;
        while (d < p && std::isdigit(static_cast<unsigned char>(s[d])))
            ++d;
        if (d == p)
            at = p + 1 + (s[p + 1] == ',' ? 1 : 0);
    }
    const std::int64_t repeat = take_number(s, at);
    const std::size_t kind_at = at;
    while (at < s.size() && std::isalpha(static_cast<unsigned char>(s[at])))
        ++at;
    const std::string kind = s.substr(kind_at, at - kind_at);
    const std::int64_t width = take_number(s, at);
    std::int64_t decimals = -1;
    if (at < s.size() && s[at] == '.') {
        ++at;
        decimals = take_number(s, at);
        if (decimals < 0)
            return std::nullopt;
    }
    if (at < s.size() && s[at] == 'E') {
        ++at;
        if (take_number(s, at) < 0)
            return std::nullopt;
    }
    static const std::string_view kinds[] = {"I", "E", "ES", "EN", "F", "D", "G", "A"};
    bool known = false;
    for (std::string_view k : kinds)
        known = known || kind == k;
    if (at != s.size() || !known || width <= 0 || repeat == 0)
        return std::nullopt;
    const bool exponent = kind == "E" || kind == "ES" || kind == "EN" || kind == "D";
    return Section_layout{static_cast<std::int32_t>(repeat < 0 ? 1 : repeat),
                          static_cast<std::int32_t>(width), kind == "A", exponent,
                          static_cast<std::int32_t>(decimals)};
}

void Section_tally::add(std::string_view line, long number) {
    if (first_line_ == 0)
        first_line_ = number;
    const std::size_t length = trimmed_length(line);
    const auto w = static_cast<std::size_t>(layout_.width);
    if (layout_.text && length > 0) {
        // A text with a blank before its last character (names hold none) is a field that took
        // the end of the one before it, or a blank added inside it.
        bool shifted = false;
        for (std::size_t at = 0; at < length && !shifted; at += w) {
            const std::string_view field = line.substr(at, w);
            const std::size_t held = trimmed_length(field);
            shifted = held > 0 && std::any_of(field.begin(), field.begin() + held - 1, is_blank);
        }
        const Text_line seen{number, line.size(), length, length < line.size(), shifted};
        const auto full = static_cast<std::size_t>(layout_.per_line) * layout_.width;
        if (text_off_.number == 0 && text_fault(seen, full))
            text_off_ = seen;
        text_last_ = seen;
    }
    if (length == 0) {
        if (pending_ == 0 && !layout_.text)
            pending_ = number;
        return;
    }
    const auto fields = static_cast<std::int32_t>((length + w - 1) / w);
    std::int32_t filled = fields;
    if (!layout_.text) {
        filled = 0;
        for (std::size_t f = 0; f < static_cast<std::size_t>(fields); ++f) {
            const std::string_view field = line.substr(f * w, w);
            if (trimmed_length(field) > 0)
                ++filled;
        }
    }
    auto mark = [&](long at, std::int32_t count) {
        if (irregular_ == 0) {
            irregular_ = at;
            irregular_count_ = count;
        }
    };
    if (pending_ != 0)
        mark(pending_, last_filled_line_ == pending_ ? last_filled_count_ : 0);
    if (filled != fields || fields > layout_.per_line)
        mark(number, filled);
    // Numbers with an exponent end at the right of their fields: a line that stops inside a field
    // that is not blank has lost the end of that number, or a column before it. Only a line laid
    // out left-justified (every field starting with its number) can have had blanks stripped
    // after its last one.
    if (layout_.exponent && cut_line_ == 0 && line.size() % w != 0) {
        const std::size_t start = line.size() - line.size() % w;
        const std::string_view field = line.substr(start);
        std::size_t first = 0;
        while (first < field.size() && is_blank(field[first]))
            ++first;
        const std::string_view held = field.substr(first, trimmed_length(field) - first);
        bool left_justified = first == 0;
        for (std::size_t at = 0; at < start && left_justified; at += w)
            left_justified = !is_blank(line[at]);
        if (!held.empty() && (!left_justified || !whole_exponent_number(held, layout_.decimals))) {
            cut_line_ = number;
            cut_column_ = static_cast<std::int32_t>(start + first + 1);
            cut_text_ = std::string(held);
        }
    }
    if (layout_.text) {
        text_lines_ = number - first_line_ + 1;
        values_ = (text_lines_ - 1) * layout_.per_line + fields;
    } else {
        values_ += filled;
        pending_ = filled < layout_.per_line ? number : 0;
    }
    last_filled_line_ = number;
    last_filled_count_ = filled;
    if (first_filled_count_ < 0)
        first_filled_count_ = filled;
}

bool Section_tally::count_right(std::int64_t expected) const {
    if (values_ == expected)
        return true;
    if (!layout_.text)
        return false;
    // Blank texts at the end of the last line are values too.
    const std::int64_t r = layout_.per_line;
    const std::int64_t lines = (expected + r - 1) / r;
    return values_ < expected && text_lines_ == lines && values_ > (lines - 1) * r;
}

std::string Section_tally::verdict(std::int64_t expected, std::string_view source) const {
    const std::int64_t r = layout_.per_line;
    const std::string from = source.empty() ? "" : " (" + std::string(source) + ")";
    if (!count_right(expected))
        return "holds " + plural(values_, "value") + ", " + std::to_string(expected) + " expected" +
               from;
    if (std::string why = text_line_fault(expected); !why.empty())
        return why;
    if (cut_line_ != 0)
        return "value \"" + cut_text_ + "\" at column " + std::to_string(cut_column_) +
               " is cut by the end of its line (its field runs to column " +
               std::to_string((cut_column_ - 1) / layout_.width * layout_.width + layout_.width) +
               ")";
    if (irregular_ != 0)
        return "line " + std::to_string(irregular_) + " holds " +
               plural(irregular_count_, "value") + " where its layout puts " + std::to_string(r) +
               " on every line but the last";
    return {};
}

// A text line of another length than its layout's: every line but the last holds per_line
// texts, the last the rest; a line may be shorter when it ends in a text (trailing blanks
// stripped) or at the end of a field (blank texts left out), never inside a field's blanks.
std::int64_t Section_tally::text_columns(std::int64_t expected, long number) const {
    const std::int64_t r = layout_.per_line;
    const std::int64_t lines = (expected + r - 1) / r;
    const bool last = number - first_line_ + 1 == lines;
    return (last ? expected - (lines - 1) * r : r) * layout_.width;
}

// A text line against the columns its texts take: longer only by blanks after its last text
// (unless a text on it holds a blank before its last character, pushed there by a column added
// before it or split by one added inside it), shorter
// only when it ends in a text or at the end of a field. A line of one text shifts no other.
bool Section_tally::text_fault(const Text_line& l, std::size_t want) const {
    const auto w = static_cast<std::size_t>(layout_.width);
    if (l.trimmed > want)
        return true;
    if (want == w) // one text a line shifts no other
        return false;
    if (l.length >= want)
        return l.length > want && l.shifted;
    return l.blank_end && l.length % w != 0;
}

const Section_tally::Text_line* Section_tally::text_line_at_fault(std::int64_t expected) const {
    if (!layout_.text || text_last_.number == 0)
        return nullptr;
    const auto fault = [&](const Text_line& l) {
        return text_fault(l, static_cast<std::size_t>(text_columns(expected, l.number)));
    };
    if (text_off_.number != 0 && text_off_.number != text_last_.number && fault(text_off_))
        return &text_off_;
    return fault(text_last_) ? &text_last_ : nullptr;
}

std::string Section_tally::text_line_fault(std::int64_t expected) const {
    const Text_line* l = text_line_at_fault(expected);
    if (l == nullptr)
        return {};
    const std::int64_t want = text_columns(expected, l->number);
    const bool short_line = l->length < static_cast<std::size_t>(want);
    return "line " + std::to_string(l->number) + " is " +
           plural(static_cast<std::int64_t>(l->length), "column") + " long where its " +
           std::to_string(layout_.width) + "-column texts make it " + std::to_string(want) +
           (short_line ? " (shorter only when it ends in a text or at the end of a field)" : "") +
           ": a column was lost or added, and the later texts on it would shift";
}

long Section_tally::line_of_verdict(std::int64_t expected) const {
    if (!count_right(expected))
        return first_line_;
    if (const Text_line* l = text_line_at_fault(expected))
        return l->number;
    return cut_line_ != 0 ? cut_line_ : first_line_;
}

void read_names(std::string_view layout, ffmt::Line_source& src, std::string_view section,
                char* data, std::size_t count, std::size_t size) {
    const auto l = section_layout(layout);
    const std::size_t width = l && l->text ? static_cast<std::size_t>(l->width) : size;
    if (width <= size || count == 0) {
        ffmt::read_fixed_texts(layout, src, data, count, size);
        return;
    }
    const long first_line = src.line_number() + 1;
    std::string fields(count * width, ' ');
    ffmt::read_fixed_texts(layout, src, fields.data(), count, width);
    const std::string_view name = section.substr(0, section.find_last_not_of(' ') + 1);
    for (std::size_t k = 0; k < count; ++k) {
        const std::string_view field = std::string_view(fields).substr(k * width, width);
        if (trimmed_length(field) > size)
            throw ffmt::Read_error(
                "Section " + std::string(name) + " entry " + std::to_string(k + 1) + " \"" +
                    ffmt::printable(field.substr(0, trimmed_length(field))) +
                    "\" is longer than the " + std::to_string(size) + " characters a name holds",
                src.name(),
                first_line + static_cast<long>(k / static_cast<std::size_t>(l->per_line)));
        std::copy_n(field.data(), size, data + k * size);
    }
}

void read_held_ints(std::string_view layout, ffmt::Line_source& src, std::string_view section,
                    std::span<std::int32_t> values, std::size_t least) {
    const auto l = section_layout(layout);
    if (!l || l->text || l->decimals >= 0) {
        ffmt::read_ints(layout, src, values);
        return;
    }
    std::fill(values.begin(), values.end(), 0);
    const auto per_line = static_cast<std::size_t>(l->per_line);
    const auto w = static_cast<std::size_t>(l->width);
    std::size_t held = 0;
    for (std::size_t done = 0; done < values.size();) {
        const std::string* line = src.peek();
        if (line == nullptr || line->starts_with("%FLAG"))
            break;
        const std::size_t n = std::min(per_line, values.size() - done);
        for (std::size_t f = 0; f < n && f * w < line->size(); ++f)
            held += trimmed_length(std::string_view(*line).substr(f * w, w)) > 0 ? 1 : 0;
        ffmt::read_ints(layout, src, values.subspan(done, n));
        done += n;
    }
    if (held < least)
        throw ffmt::Read_error("Section " + std::string(section) + " holds " +
                                   plural(static_cast<std::int64_t>(held), "value") +
                                   ", at least " + std::to_string(least) + " expected",
                               src.name(), src.line_number());
}

Section_source::Section_source(int unit, std::string_view layout, std::string_view section,
                               std::int64_t expected, std::string_view source,
                               std::int32_t per_record)
    : Line_source(units::name_of(unit), units::lines_read(unit)), unit_(unit),
      section_(section.substr(0, section.find_last_not_of(' ') + 1)), source_(source),
      expected_(expected), number_(units::lines_read(unit)) {
    if (auto l = section_layout(layout)) {
        if (per_record > 0)
            l->per_line = per_record;
        tally_.emplace(*l);
    }
}

Section_source::~Section_source() {
    if (!done_)
        for (std::size_t i = pending(); i > 0; --i)
            units::backspace(unit_);
}

bool Section_source::fetch(std::string& line) {
    if (at_flag_ || done_)
        return false;
    if (!units::read_line(unit_, line))
        return false;
    if (line.rfind("%FLAG", 0) == 0) {
        // The next section's; its search starts from it.
        units::backspace(unit_);
        at_flag_ = true;
        return false;
    }
    ++number_;
    if (tally_)
        tally_->add(line, number_);
    return true;
}

void Section_source::finish() {
    std::string line;
    while (fetch(line)) {
    }
    done_ = true;
    if (!tally_ || expected_ < 0)
        return;
    const std::string why = tally_->verdict(expected_, source_);
    if (!why.empty()) {
        const long at = tally_->line_of_verdict(expected_);
        throw ffmt::Read_error("Section " + section_ + " " + why, name(), at != 0 ? at : number_);
    }
}

void Section_source::run(const std::function<void(ffmt::Line_source&)>& read) {
    try {
        read(*this);
    } catch (const ffmt::Read_error&) {
        finish(); // a wrong count is the cause worth naming
        throw;
    }
    finish();
}

} // namespace kestro

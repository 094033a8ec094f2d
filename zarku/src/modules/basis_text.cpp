/*
 * Cuts basis-file lines into items and turns items into numbers. The converters accept a token
 * only as a whole and report failure by returning false, so the caller decides whether a line is
 * of another kind or an error.
 */
#include "zarku/src/modules/basis_text.h"

#include <cctype>
#include <charconv>
#include <limits>

#include "lib/ffmt_read.h"
#include "lib/units.h"

namespace zarku::basis_text {

std::vector<std::string> items(std::string_view line) {
    line = line.substr(0, std::min(line.size(), line_width));
    bool after_comma = false;
    std::vector<std::string> out;
    // A line of line_width columns holds no more values than that; a repeat count beyond it
    // ("55555552*0") would only fill memory.
    for (const auto& item : kestro::ffmt::split_list(line, after_comma)) {
        // An empty item ends the list: values after it are not returned, and the caller sees a
        // shorter line.
        if (item.null)
            break;
        for (int r = 0; r < item.repeat && out.size() < line_width; ++r)
            out.push_back(item.text);
    }
    return out;
}

// Accepts an optional sign and digits only; value is untouched on failure.
bool to_int(std::string_view t, int& value) {
    std::size_t i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-'))
        negative = t[i++] == '-';
    if (i == t.size())
        return false;
    long long v = 0;
    for (; i < t.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(t[i])))
            return false;
        // Testing after each digit stops a long token before the 64-bit sum can overflow.
        v = 10 * v + (t[i] - '0');
        if (v > std::numeric_limits<int>::max())
            return false;
    }
    value = static_cast<int>(negative ? -v : v);
    return true;
}

// Builds a copy in the form from_chars accepts: "1.5D+02" and "1.5+02" both become "1.5e+02".
bool to_real(std::string_view t, double& value) {
    // sign? (digits [. digits] | . digits) ([EeDdQq] sign? digits | sign digits)?
    std::string s;
    std::size_t i = 0;
    auto digits = [&] {
        std::size_t n = 0;
        while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) {
            s += t[i++];
            ++n;
        }
        return n;
    };
    if (i < t.size() && (t[i] == '+' || t[i] == '-'))
        s += t[i++];
    std::size_t mantissa = digits();
    if (i < t.size() && t[i] == '.') {
        s += t[i++];
        mantissa += digits();
    }
    if (mantissa == 0)
        return false;
    if (i < t.size()) {
        const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(t[i])));
        if (c == 'E' || c == 'D' || c == 'Q')
            ++i;
        else if (c != '+' && c != '-')
            return false;
        s += 'e';
        if (i < t.size() && (t[i] == '+' || t[i] == '-'))
            s += t[i++];
        if (digits() == 0 || i != t.size())
            return false;
    }
    const char* first = s.data();
    // from_chars does not take a leading plus sign.
    if (*first == '+')
        ++first;
    const auto r = std::from_chars(first, s.data() + s.size(), value);
    return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// Cuts or pads with blanks to exactly width characters, so short labels compare equal to padded
// table entries.
std::string fixed(std::string_view token, std::size_t width) {
    std::string s(token.substr(0, std::min(token.size(), width)));
    s.resize(width, ' ');
    return s;
}

std::vector<std::string> read_all_lines(int unit) {
    std::vector<std::string> lines;
    std::string line;
    while (kestro::units::read_line(unit, line)) {
        if (line.size() > line_width)
            line.resize(line_width);
        lines.push_back(line);
    }
    // Leaves the unit open and at its start; closing it is up to the caller.
    kestro::units::rewind(unit);
    return lines;
}

} // namespace zarku::basis_text

/*
 * Turns one input line into typed values in three stages: the type list is validated and counted
 * per type, the caller's arrays are checked and set to defaults, then the line is scanned and each
 * non-blank run is converted by the code at the same position in the list. Integers go through
 * ch2int; reals go through read_fixed_real when they hold a point and through ch2int otherwise.
 * The converters only report failure, and rfree turns that into messages and the end of the run.
 */
#include "kestro/output/rfree.h"

#include <array>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>

#include "lib/mexit.h"
#include "lib/units.h"

namespace kestro {

namespace {

// A plain range test takes any char value, whereas std::isdigit needs a value in the unsigned char
// range.
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// A real in fixed-point or exponent notation as a Fortran F edit reads it: blanks count for
// nothing, the exponent letter may be E or D (or left out before a signed exponent).
bool read_fixed_real(std::string_view field, double& value) {
    std::string s;
    for (char c : field)
        if (c != ' ')
            s += c;
    // Rebuilt spelling that strtod understands: "1.5D3" becomes "1.5E3" and "1.5-3" becomes
    // "1.5E-3".
    std::string norm;
    std::size_t i = 0;
    auto copy_sign = [&] {
        if (i < s.size() && (s[i] == '+' || s[i] == '-'))
            norm += s[i++];
    };
    auto copy_digits = [&] {
        int n = 0;
        for (; i < s.size() && is_digit(s[i]); ++n)
            norm += s[i++];
        return n;
    };
    copy_sign();
    int mantissa_digits = copy_digits();
    if (i < s.size() && s[i] == '.') {
        norm += s[i++];
        mantissa_digits += copy_digits();
    }
    // One digit on either side of the point is enough: ".5" and "5." pass, "." does not.
    if (mantissa_digits == 0)
        return false;
    // Whatever follows the mantissa must be an exponent. A bare sign is not consumed here, so that
    // copy_sign below still finds it.
    if (i < s.size()) {
        const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(s[i])));
        if (c == 'E' || c == 'D' || c == 'Q')
            ++i;
        else if (c != '+' && c != '-')
            return false;
        norm += 'E';
        copy_sign();
        if (copy_digits() == 0 || i != s.size())
            return false;
    }
    char* end = nullptr;
    value = std::strtod(norm.c_str(), &end);
    return end == norm.c_str() + norm.size();
}

[[noreturn]] void decode_error(int field, int type, std::string_view line, int out_unit) {
    units::write(out_unit, "(/,5x,a,i3,i3,a)",
                 {"rfree: Error decoding variable", field, type, " from:"});
    units::write_line(out_unit, line);
    units::write(out_unit, "(/,5x,a,a)",
                 {"this indicates that your input contains ", " incorrect information"});
    units::write(out_unit, "(/,5x,a,i3,a,a)",
                 {"field ", field, " was supposed to ",
                  " have a (1=character, 2=integer, 3=decimal) value"});
    mexit(out_unit, 1);
}

// The caller's arrays must hold every field the list asks for.
void check_room(std::string_view kind, std::size_t have, int need, int out_unit) {
    if (static_cast<std::size_t>(need) <= have)
        return;
    units::write(out_unit, "(5x,a,a,a,i0,a,i0)",
                 {"rfree: the ", kind, " array holds ", static_cast<long long>(have),
                  " entries, the field list asks for ", need});
    mexit(out_unit, 1);
}

} // namespace

void ch2int(int length, std::string_view text, int& value, int& error) {
    const std::size_t n = length > 0 ? static_cast<std::size_t>(length) : 0;
    const std::string_view field = text.substr(0, n); // beyond the text: blanks
    // The sign may stand anywhere in the field, even behind the digits: "12-" gives -12.
    const bool negative = field.find('-') != std::string_view::npos;
    std::size_t i = 0;
    while (i < field.size() && !is_digit(field[i]))
        ++i;
    if (i == field.size()) {
        error = 1;
        return;
    }
    std::int64_t v = 0;
    for (; i < field.size() && is_digit(field[i]); ++i) {
        v = v * 10 + (field[i] - '0');
        // Testing after each digit keeps v far below the 64-bit limit. The negative range is one
        // larger: 2147483648 is refused, while -2147483648 is accepted.
        if (v > std::int64_t{std::numeric_limits<int>::max()} + (negative ? 1 : 0)) {
            error = 1;
            return;
        }
    }
    value = static_cast<int>(negative ? -v : v);
    error = 0;
}

void rfree(std::span<const int> field_types, std::span<Word4> words, std::span<int> integers,
           std::span<double> reals, int in_unit, int out_unit) {
    // The list and its defaults.
    std::size_t nfield = 0;
    // Indexed directly by type code 1 to 3, with slot 0 unused; the code > 3 test must therefore
    // come before the increment.
    std::array<int, 4> count{};
    while (nfield < field_types.size() && field_types[nfield] >= 1) {
        const int code = field_types[nfield];
        if (code > 3) {
            units::write(out_unit, "(5x,a)", {"rfree: bogus ifld()"});
            mexit(out_unit, 1);
        }
        // Reached only when another valid code follows, so a list of exactly 42 fields passes and
        // the 43rd ends the run.
        if (nfield == rfree_max_fields) {
            units::write(out_unit, "(5x,a,i0,a)",
                         {"rfree: more than ", rfree_max_fields, " fields in the list"});
            mexit(out_unit, 1);
        }
        ++count[code];
        ++nfield;
    }
    check_room("word", words.size(), count[rfree_word], out_unit);
    check_room("integer", integers.size(), count[rfree_integer], out_unit);
    check_room("real", reals.size(), count[rfree_real], out_unit);
    // Defaults go only into the entries the list asks for; the rest of the caller's arrays stays
    // as it was.
    for (int k = 0; k < count[rfree_word]; ++k)
        words[k] = "";
    for (int k = 0; k < count[rfree_integer]; ++k)
        integers[k] = 0;
    for (int k = 0; k < count[rfree_real]; ++k)
        reals[k] = 0.0;

    std::string line;
    if (!units::read_line(in_unit, line)) {
        units::write(out_unit, "(/,5x,a,i3)", {"rfree: End of file on unit ", in_unit});
        mexit(out_unit, 1);
    }
    // Short lines are padded and long ones cut, so text beyond column 132 is ignored.
    line.resize(rfree_line_length, ' ');

    std::array<int, 4> next{}; // entries filled so far, per type
    std::size_t field = 0;
    std::size_t col = 0;
    // Stops when either side runs out: surplus text on the line is ignored, and surplus list
    // entries keep their defaults.
    while (field < nfield && col < line.size()) {
        // Tabs and other control characters separate fields too. The unsigned cast keeps bytes
        // above 127 from counting as negative and thus as separators.
        if (static_cast<unsigned char>(line[col]) <= 32) {
            ++col;
            continue;
        }
        const std::size_t start = col;
        while (col < line.size() && static_cast<unsigned char>(line[col]) > 32)
            ++col;
        const std::string_view text = std::string_view(line).substr(start, col - start);
        const int code = field_types[field];
        const int number = static_cast<int>(field) + 1;
        int error = 0;
        if (code == rfree_word) {
            words[next[code]] = text.substr(0, 4);
        } else if (code == rfree_integer) {
            ch2int(static_cast<int>(text.size()), text, integers[next[code]], error);
        } else if (text.find('.') != std::string_view::npos) {
            // Only the first 20 characters of a real with a point are converted.
            error = read_fixed_real(text.substr(0, 20), reals[next[code]]) ? 0 : 1;
        } else {
            // A real without a point is read as an integer, so "12" gives 12.0.
            int v = 0;
            ch2int(static_cast<int>(text.size()), text, v, error);
            if (error == 0)
                reals[next[code]] = v;
        }
        if (error != 0) {
            // The echo runs through the separator that closed the field.
            const std::size_t shown = col < line.size() ? col + 1 : col;
            decode_error(number, code, std::string_view(line).substr(0, shown), out_unit);
        }
        ++next[code];
        ++field;
    }
}

} // namespace kestro

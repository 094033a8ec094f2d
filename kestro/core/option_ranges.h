// The allowed ranges of the option keys of every group, as one table: the option-group reader
// refuses a value given outside its key's range (and a real value that is not finite, for every
// real key), the library set-up refuses its record's values by the same rows, and the reference
// pages print the same rows. A key without a row takes any finite value. A row lists either a
// range (with one optional extra value) or the only values a switch takes.
#pragma once

#include <array>
#include <cstddef>
#include <limits>
#include <span>
#include <string>
#include <string_view>

namespace kestro::option_ranges {

inline constexpr double unbounded = std::numeric_limits<double>::infinity();

struct Range {
    std::string_view group; // without '&', lower case
    std::string_view key;   // lower case; every element of an array key
    double lo = -unbounded;
    bool lo_open = false; // lo itself is refused
    double hi = unbounded;
    bool hi_open = false;
    // One more value allowed outside [lo, hi] (an "off" or "from elsewhere" marker); NaN: none.
    double also = std::numeric_limits<double>::quiet_NaN();
    // The range is a gap: the values allowed are lo or below and hi or above.
    bool gap = false;
    // A switch: the only values allowed are values[0..count); lo and hi are not used.
    std::array<double, 8> values{};
    std::size_t count = 0;
    // Why the other values are refused, added to the refusal; empty: nothing to add.
    std::string_view why{};
    // The reader's own "not given" marker of the key, which a group written back holds; NaN: none.
    double not_given = std::numeric_limits<double>::quiet_NaN();
};

std::span<const Range> table();

// The row of a key of a group (any case), or nullptr.
const Range* find(std::string_view group, std::string_view key);

// The allowed values as the messages and the pages write them: "above 0", "between 0 and 100000",
// "-1, or above 0", "0, 1 or 5".
std::string allowed_text(const Range& r);

// The allowed values as the pages write them: allowed_text with the row's reason after it.
std::string page_text(const Range& r);

// A number as the messages write it: "-300", "0.5", "1e+308", "nan", "-inf".
std::string number_text(double v);

// Text keys that, when given, must not be blank (a blank would read as "not given").
bool needs_text(std::string_view group, std::string_view key);

// Empty when `value` is allowed for the key, else "<key> = <value> must be <allowed>" or
// "<key> = <value> is not a finite number". `real` keys are refused when not finite whether or
// not they have a row.
std::string refusal(std::string_view group, std::string_view key, double value, bool real = true);

} // namespace kestro::option_ranges

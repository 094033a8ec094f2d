/*
 * Names in a fixed buffer that ends in a zero byte: the constructors clear it, text reaches it
 * through assign, which cuts long input with a warning, and comparison and Truncated disregard
 * trailing blanks through trimmed_length.
 */
#include "lorimax/name_type.h"

#include "messages.h"

#include <cstring>

namespace lorimax {

namespace {
std::size_t trimmed_length(const char* s, std::size_t n) {
    while (n > 0 && s[n - 1] == ' ')
        --n;
    return n;
}
} // namespace

NameType::NameType() : c_{} {}

NameType::NameType(const char* s) : c_{} {
    if (s)
        assign(s, std::strlen(s));
}

NameType::NameType(const std::string& s) : c_{} {
    assign(s.data(), s.size());
}

void NameType::assign(const char* s, std::size_t n) {
    // A zero byte inside ends the name, as it would in the stored buffer.
    n = strnlen(s, n);
    if (n > static_cast<std::size_t>(max_chars)) {
        error_line("Warning: name '" + std::string(s, n) + "' is longer than " +
                   std::to_string(max_chars) + " characters; truncated.");
        n = max_chars;
    }
    // n is at most max_chars by now, so the terminator lands at index max_chars at the latest.
    std::memcpy(c_, s, n);
    c_[n] = '\0';
}

bool NameType::operator==(const NameType& o) const {
    return *this == o.c_;
}

bool NameType::operator==(const char* s) const {
    if (!s)
        s = "";
    // Blanks count except at the end: "CA  " equals "CA", but " CA" does not.
    const std::size_t a = trimmed_length(c_, std::strlen(c_));
    const std::size_t b = trimmed_length(s, std::strlen(s));
    return a == b && std::memcmp(c_, s, a) == 0;
}

std::string NameType::Truncated() const {
    return std::string(c_, trimmed_length(c_, std::strlen(c_)));
}

} // namespace lorimax

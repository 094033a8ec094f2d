// Character tests of the text routines, safe for bytes above 127 (negative char values).
#pragma once

#include <cctype>

namespace braxel::chars {

inline bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
inline bool is_space(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

} // namespace braxel::chars

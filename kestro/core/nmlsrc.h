// Locates an option group (`&name` or `$name`) in an option file, leaving the unit on the line
// that opens it so the group reader starts there.
#pragma once

#include <string_view>

namespace kestro {

inline constexpr int nmlsrc_whole_file = 0;

// found = 1 with `unit` stepped back onto the group's opening line, or found = 0 with the unit
// rewound (group absent within `max_lines` lines, end of file or read error; nmlsrc_whole_file
// reads to the end). The name is compared without regard to case over its whole length,
// trailing blanks included.
void nmlsrc(std::string_view name, int unit, int& found, int max_lines = 999);

} // namespace kestro

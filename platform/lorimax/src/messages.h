// The library's one message channel: error lines to standard error, ordinary lines to standard
// output, each dropped while its switch is off. Every refusal writes one error line and returns 1.
#pragma once

#include <string_view>

namespace lorimax {

void error_line(std::string_view text);
void output_line(std::string_view text);
// Writes the error line and returns 1, the library's error status.
int refuse(std::string_view text);

} // namespace lorimax

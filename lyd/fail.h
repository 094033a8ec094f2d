// The library's failure: one line on standard error, then abort.
#pragma once

#include <string>

namespace lyd {

[[noreturn]] void fail(const std::string& line);
// A real for a failure line, with all its digits.
std::string num(double x);

} // namespace lyd

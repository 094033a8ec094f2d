/*
 * Prints a failure line, flushed before the abort, and formats reals with 17 significant digits
 * for it.
 */
#include "lyd/fail.h"

#include <cstdio>
#include <cstdlib>

namespace lyd {

void fail(const std::string& line) {
    std::fputs(line.c_str(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
    std::abort();
}

std::string num(double x) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.17g", x);
    return buf;
}

} // namespace lyd

// One-line diagnostics, trimming and comparison of texts, keyword abbreviations, angle
// wrapping and number parsing from fixed columns.
#pragma once

#include "lib/export.h"

#include <string>

namespace braxel {

KESTRO_EXPORT void note(const char* msg);   // "msg\n" on standard error
KESTRO_EXPORT void warn(const char* msg);   // "WARNING: msg\n"
KESTRO_EXPORT void errmsg(const char* msg); // "ERROR: msg\n"

// The one fatal path of the library. The handler in force is called with the message and
// status 1; the default one writes "ERROR: msg\n" to standard error and exits with that status.
// A replacement may throw to hand the failure to its caller; if it returns, halt exits with
// status 1 anyway.
using HaltHandler = void (*)(const char* msg, int status);
[[noreturn]] KESTRO_EXPORT void halt(const char* msg);
// Installs a handler (nullptr restores the default); returns the previous one.
KESTRO_EXPORT HaltHandler set_halt_handler(HaltHandler handler);

// Removes trailing white space in place; returns how many characters went.
KESTRO_EXPORT int trimStr(char* s);
// Copies exactly n characters (none when n <= 0), without a terminator.
KESTRO_EXPORT void copyChars(char* dst, const char* src, int n);
// 0 when the first n characters agree ignoring case (a shared NUL ends the comparison), else 1.
KESTRO_EXPORT int strncasecmp_cp(const char* a, const char* b, int n);
// x moved by whole turns into (lower, lower + 360], or into [0, 360) when lower is 0.
KESTRO_EXPORT double clampAngle(double x, int lower);
// Number of characters of arg accepted as an abbreviation of key (at least minlen of them,
// followed by the end of arg, a '.' or a digit; or the whole key), else 0.
KESTRO_EXPORT int compArgStr(const char* arg, const char* key, int minlen);
// Numbers from the field of `width` characters at s + start.
KESTRO_EXPORT int parseInteger(const char* s, int start, int width);
KESTRO_EXPORT float parseReal(const char* s, int start, int width, double dflt);
KESTRO_EXPORT std::string toUppercase(const char* s);

} // namespace braxel

// Formatted writer and reader for fixed-column text. The writer shows a number that does not
// fit its field as a row of '*' and interprets backslash escapes of the format.
#pragma once

#include "lib/export.h"

#include <cstddef>

namespace braxel {

// Writes fmt with its conversions (%[-][0][W][.P][l|h]letter; letters d D o x X u c s f e)
// into out, never more than size bytes including the terminating NUL (output beyond that is
// cut off). Returns the number of characters stored before the NUL.
KESTRO_EXPORT int column_sprintf(char* out, std::size_t size, const char* fmt, ...);

// Reads fixed columns (%W followed by ' ', c, s, d or f) from one line, which ends at a NUL,
// a line feed or a carriage return. Returns the number of fields present, or -1 for a bad
// field, an unknown conversion or a literal that does not match (fields before it are stored).
// Destinations: char[W] for c, char[W + 1] for s, int* for d, double* for f.
KESTRO_EXPORT int column_sscanf(const char* in, const char* fmt, ...);

} // namespace braxel

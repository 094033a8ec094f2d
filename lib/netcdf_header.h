// The header of a classic-format NetCDF file (format versions 1, 2 and 5), walked before the
// NetCDF library opens the file: every count and length the header declares must fit in what
// the file holds, and the data of each variable must start inside the file and, for fixed-size
// variables (and the first record of record variables when records were written), end inside
// it. A damaged or hostile header then cannot make the library, or a reader that sizes arrays
// from the file's dimensions, allocate more than the file could ever hold.
#pragma once

#include <string>
#include <string_view>

#include "lib/export.h"

namespace kestro::netcdf_header {

// Empty when the file may be handed to the library: a sound classic header, or a file that is
// not in the classic format (the library judges those itself). Otherwise the fault, naming the
// item ("the header declares 4294967295 variables; the file holds 120 bytes").
KESTRO_EXPORT std::string check(std::string_view path);

// The records (frames) of a classic-format file: those its header declares and the leading ones
// whose data of every record variable the file holds in full. A file cut short (copied while it
// was written, a full disk) declares more than it holds. Both are -1 when the file is not of the
// classic formats or its header is not sound.
struct Records {
    long long declared = -1;
    long long complete = -1;
};
KESTRO_EXPORT Records records(std::string_view path);

} // namespace kestro::netcdf_header

// Reader of reference coordinates (restraint targets, targeted runs, masks evaluated on a
// reference): coordinates only, from a NetCDF restart (recognised by content), a formatted or an
// unformatted coordinate file, on unit 10. A file that does not fit ends the run with a message
// naming the file.
#pragma once

#include <span>
#include <string_view>

namespace kestro {

// formatted non-zero: a text file; 0: unformatted records. xref takes 3 * natom values; the
// file's title goes to file_io_dat::title1.
void rdrest(int natom, int formatted, std::string_view name, std::span<double> xref);

} // namespace kestro

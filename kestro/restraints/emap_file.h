// CCP4/MRC map files: reading onto the orthogonal work grid (any mode 0 to 5, any axis order,
// oblique cells resampled), writing in mode 2, and the choice of reader by file name.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "kestro/restraints/emap_records.h"

namespace kestro::emap {

// Sets the mapname of map `mapid` (from 1) and, unless `file` is blank, reads it by its
// extension (.ccp4, .map, .mrc in either case: the map reader; .pdb: atoms made into a map).
// Any other name stops the run. Reports go to `unit` when it is > 0.
void rdemap(std::string_view file, std::int32_t mapid, int unit);

// Reads a CCP4/MRC file into map `mapid` (from 1), replacing its grid and data. The header is
// checked before it sizes anything; a refused file stops the run naming the file and the field.
void readccp4(std::string_view file, std::int32_t mapid, int unit);
// The same into any map record.
void readccp4(std::string_view file, Emapobject& map, int mapid, int unit);

// Writes `map` in mode 2, the MRC flavour when the name holds ".mrc" or ".MRC", CCP4 otherwise.
void wrtccp4(std::string_view file, const Emapobject& map, int unit);

// Removes bytes outside 1 ... 127 in place, the rest moving left and blanks filling the end.
void asciimask(std::span<char> text);

} // namespace kestro::emap

// Names and formats of the 3D-RISM volumetric output files. A per-site file is
// stem + infix + "." + site + "." + step + extension (guv.O.100.dx), a whole-solute file
// stem + infix + "." + step + extension (quv.100.dx); the step is written as plain decimal
// digits with a leading "-" when negative.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "rism/rism3d_volumetric.h"

namespace kestro::rism_volumetric_names {

// The writer of a volumetric format and its 6-character extension field (".mrc  ", ".dx   ").
struct Volumetric_format {
    rism3d_volumetric::Volumetric_writer writer;
    std::string_view extension;
};

// "mrc", "ccp4", "dx" or "xyzv", compared letter for letter with trailing blanks ignored;
// nothing for any other text.
std::optional<Volumetric_format> volumetric_format(std::string_view volfmt);

// "." + site + "." + step + extension, blanks trimmed from site and extension.
std::string site_suffix(std::string_view site, std::int32_t step, std::string_view extension);
// "." + step + extension.
std::string total_suffix(std::int32_t step, std::string_view extension);
// stem (trailing blanks removed) + infix + suffix. Ends the run, naming the file, when a site
// name in it would change its folder or the name holds a control character.
std::string file_name(std::string_view stem, std::string_view infix, std::string_view suffix);

} // namespace kestro::rism_volumetric_names

// Small text readers of the 3D-RISM code: lines without comment lines, the unit cell on the last
// line of a coordinate or restart file, and the one-dimensional electron RDF files.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "rism/safemem.h"

namespace kestro::rism_io {

// The next line of `unit` that does not begin with "#"; "" at the end of the file.
void nextline(int unit, std::string& line);

// a, b, c, alpha, beta, gamma from the last line of the named file.
void readunitcelldimensionsfromcrd(std::string_view filename, std::array<double, 6>& ucell);

// An electron RDF file: comment lines ("#" first) anywhere; the first other line holds the
// electron count, each following line r (Å) and the value at r, up to a blank line or the end.
// rdf is sized to the points read; dr is their spacing.
void readrdf1d(std::string_view filename, std::int32_t& count, safemem::Tracked1<double>& rdf,
               double& dr);

} // namespace kestro::rism_io

// Reading the text coordinate file at set-up, before the coordinate readers run: the atom count
// of its second line, the extents of its positions and its lines of six F12.7 values.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace kestro::ewald {

// Width (5 to 8) of the atom-count field of the second line: 5 when column 6 is blank, else 6
// when column 7 is, else 7 when column 8 is, else 8.
int natom_field_width(std::string_view line);

// The atom count and the time of the second line, read with "(iN,e15.7)" for the width above;
// false when the fields do not read.
bool read_count_and_time(std::string_view line, int& natom, double& time);

// The six values of a "(6f12.7)" line (blank fields are 0); false when a field does not read.
bool read_six(std::string_view line, std::array<double, 6>& values);

// Minimum x, y, z and maximum x, y, z over the positions of the file (unit 9 while reading).
// A missing file, a bad atom count or a short or unreadable position line stops the run.
std::array<double, 6> coordinate_extents(std::string_view name);

// Extents (minimum x, y, z, maximum x, y, z) of input coordinates whose file the text reader does
// not read, set by the caller that measured them; the next non-periodic box set-up takes them in
// place of the file's and clears them.
inline std::optional<std::array<double, 6>> given_extents;

} // namespace kestro::ewald

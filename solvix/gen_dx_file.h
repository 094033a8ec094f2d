// OpenDX scalar-field files of PB grids (a field of grid positions, grid connections and data).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace kestro::poisson_boltzmann {

// Writes the xm x ym x zm grid (point (i,j,k) at (gox + i h, goy + j h, goz + k h), values with
// i fastest) to `file` (trailing blanks dropped) on `unit`, then closes the unit. `title` is the
// object name, written with all its characters. A file that cannot be opened, or fewer values
// than points, ends the run through mexit(6, 1).
void gen_dx_file(std::int32_t xm, std::int32_t ym, std::int32_t zm, double h, double gox,
                 double goy, double goz, std::span<const double> values, std::string_view file,
                 int unit, std::string_view title);
void gen_integer_dx_file(std::int32_t xm, std::int32_t ym, std::int32_t zm, double h, double gox,
                         double goy, double goz, std::span<const std::int32_t> values,
                         std::string_view file, int unit, std::string_view title);

} // namespace kestro::poisson_boltzmann

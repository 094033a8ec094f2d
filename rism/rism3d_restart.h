// The restart file of the direct correlation function: a sequential unformatted file of a header
// record (points per site, site count: two 64-bit integers) and one record of 64-bit reals per
// solvent site, in the solver's compact point order. Both routines use unit 99 and close it.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace kestro::rism3d_restart {

inline constexpr int restart_unit = 99;

// values: n x nsites reals, site columns one after another. Replaces an existing file.
void writerestartfile(std::string_view name, std::span<const double> values, std::int64_t n,
                      std::int32_t nsites);
// Ends the run unless the file was written for n points and nsites sites and holds every record.
void readrestartfile(std::string_view name, std::span<double> values, std::int64_t n,
                     std::int32_t nsites);

} // namespace kestro::rism3d_restart

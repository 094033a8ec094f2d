// The report units of the pGM model: the topology tables go to unit 116, which is "fort.116" in
// the working folder unless the caller opened it.
#pragma once

#include <span>
#include <string_view>

namespace kestro::pgm_report {

inline constexpr int out = 6;
inline constexpr int table_unit = 116;

// Opens unit 116 when it is not open and returns it.
int tables();

// values written with one format (reused as the format runs out of edits).
void write_values(int unit, std::string_view format, std::span<const double> values);
void write_values(int unit, std::string_view format, std::span<const int> values);

// A titled table: "(///)", the title and the count in free format, the values, "(///)".
void write_table(int unit, std::string_view title, std::span<const double> values,
                 std::string_view format);
void write_table(int unit, std::string_view title, std::span<const int> values,
                 std::string_view format);

} // namespace kestro::pgm_report

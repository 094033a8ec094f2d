// The pGM sections of the topology file, found by name (the stem as passed, then the suffix, cut
// or padded to 80 characters) and read in the layout their %FORMAT line declares.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace kestro::pol_gauss_sections {

// stem + "NUM_LIST": one integer, 0 (and no message) when the section is missing.
std::int32_t pgm_get_numlist(std::string_view stem, int unit);
// stem + "LIST": count items of width values, item after item. A missing section ends the run
// with the locator's message.
void pgm_read_list_data(std::string_view stem, int unit, int width, std::int32_t count,
                        std::span<std::int32_t> table);
void pgm_read_real_list_data(std::string_view stem, int unit, int width, std::int32_t count,
                             std::span<double> table);
// The section named exactly `name`: one real.
double pgm_read_real_scalar(std::string_view name, int unit);

} // namespace kestro::pol_gauss_sections

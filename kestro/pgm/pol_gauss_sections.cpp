/*
 * Forwards each pGM section read to the AMOEBA reader with its arguments unchanged, so a change in
 * how that reader finds or parses sections changes pGM input too.
 */
#include "kestro/pgm/pol_gauss_sections.h"

#include "kestro/amoeba/amoeba_sections.h"

namespace kestro::pol_gauss_sections {

// The AMOEBA sections follow the same naming and layout rules.
std::int32_t pgm_get_numlist(std::string_view stem, int unit) {
    return amoeba_get_numlist(stem, unit);
}

void pgm_read_list_data(std::string_view stem, int unit, int width, std::int32_t count,
                        std::span<std::int32_t> table) {
    // Values arrive item after item, so five items of width 3 take 15 elements of table.
    amoeba_read_list_data(stem, unit, width, count, table);
}

void pgm_read_real_list_data(std::string_view stem, int unit, int width, std::int32_t count,
                             std::span<double> table) {
    amoeba_read_real_list_data(stem, unit, width, count, table);
}

double pgm_read_real_scalar(std::string_view name, int unit) {
    return amoeba_read_real_scalar(name, unit);
}

} // namespace kestro::pol_gauss_sections

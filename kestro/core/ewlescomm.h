// Energy and virial of the LES adjust-list correction of one Ewald evaluation; zeroed by the
// Ewald driver at the start of each evaluation, filled by the correction. Present in both engine
// builds; only the LES build writes it.
#pragma once

#include <array>

namespace kestro::les {

struct Ewlescomm_rec {
    double les_adj_ene = 0;              // kcal/mol
    std::array<double, 9> les_adj_vir{}; // 3 x 3, column by column; symmetric
};
static_assert(sizeof(Ewlescomm_rec) == 10 * 8);

inline Ewlescomm_rec ewlescomm;

} // namespace kestro::les

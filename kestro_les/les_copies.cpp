/*
 * Builds the charges of a system that holds only copy k and the non-multiplied atoms, from the
 * global copy numbers.
 */
#include "kestro_les/les_copies.h"

#include "kestro/core/fatal.h"
#include "kestro/core/lesi.h"
#include "kestro/core/memory.h"

namespace kestro::les {

void assign_copy_charge(std::int32_t natom, const double* charge, double* copy_charge,
                        std::int32_t k) {
    if (natom <= 0)
        return;
    const auto& cnum = lesi.les_cnum;
    if (cnum.size() < static_cast<std::size_t>(natom))
        fatal_line(" assign_copy_charge: the copy numbers are not set up for the atoms");
    const double ncopy = memory_module::memory.ncopy;
    for (std::int32_t i = 0; i < natom; ++i) {
        const std::int32_t c = cnum[static_cast<std::size_t>(i)];
        // With four copies and k 2, a charge of 0.2 becomes 0.8 on a copy 2 atom and 0 on a copy 3
        // atom.
        copy_charge[i] = c == 0 ? charge[i] : c == k ? ncopy * charge[i] : 0.0;
    }
}

} // namespace kestro::les

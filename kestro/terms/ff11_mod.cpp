/*
 * Evaluates the CMAP torsion terms through cmap_energy and releases their type and index arrays.
 */
#include "kestro/core/ff11_mod.h"

#include "kestro/core/am_val_geom_torsion.h"

namespace kestro::ff11_mod {

void calc_cmap(const double* x, double& ecmap, double* f) {
    // Without terms neither ecmap nor f is touched, so the caller's values stand.
    if (cmap_term_count <= 0)
        return;
    cmap_energy({cmap_types.data(), static_cast<std::size_t>(cmap_types.size())},
                {cmap_index.data(), static_cast<std::size_t>(cmap_index.size())}, cmap_term_count,
                x, f, ecmap, am_val_geom_torsion, "calc_cmap");
}

void deallocate_cmap_arrays() {
    cmap_types.release();
    cmap_index.release();
}

} // namespace kestro::ff11_mod

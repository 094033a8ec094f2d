// What the extra points take from the masses and the degree-of-freedom count.
#include "kestro/terms/extra_pts.h"

namespace kestro {

// Zeroing the extra points has to come first, so that the molecule sums and the total below leave
// them out.
void fix_masses(std::int32_t natom, const std::int32_t* epowner, std::int32_t nspm,
                const std::int32_t* atoms_per_molecule, double* molecule_mass, double& tmass,
                double& tmassinv, double* mass, double* massinv) {
    for (std::int32_t i = 0; i < natom; ++i)
        if (epowner[i] != 0)
            mass[i] = massinv[i] = 0.0;
    std::int32_t a = 0;
    // Molecules take their atoms one after another through a; the a < natom test keeps too large a
    // count from reading past the masses.
    for (std::int32_t m = 0; m < nspm; ++m) {
        double sum = 0;
        for (std::int32_t k = 0; k < atoms_per_molecule[m] && a < natom; ++k)
            sum += mass[a++];
        molecule_mass[m] = sum;
    }
    tmass = 0;
    for (std::int32_t i = 0; i < natom; ++i)
        tmass += mass[i];
    // A zero total gives 0 rather than a division by zero.
    tmassinv = tmass > 0 ? 1.0 / tmass : 0.0;
}

void fix_degree_count(double& ndf) {
    ndf -= 3.0 * fr_ptr.numextra;
}

} // namespace kestro

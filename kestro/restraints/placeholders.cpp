#include "kestro/restraints/placeholders.h"

#include "kestro/core/fatal.h"
#include "kestro/core/nmr_records.h"
#include "lib/mexit.h"
#include "lib/units.h"

namespace kestro {

void cshf(std::int32_t, const double*, double*) {
    not_implemented("cshf", "chemical-shift restraints");
}

void pcshift(std::int32_t, const double*, double*) {
    not_implemented("pcshift", "pseudocontact-shift restraints");
}

void csa1(std::int32_t, const double*, double*) {
    not_implemented("csa1", "chemical-shift anisotropy restraints");
}

void align1(std::int32_t, const double*, double*, const double*) {
    not_implemented("align1", "residual dipolar coupling restraints");
}

void relax_mat::noecalc(const double*, double*, double*, std::int32_t*) {
    not_implemented("noecalc", "NOESY intensity restraints");
}

} // namespace kestro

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

void cns_xref::cns_xref_run(std::int32_t, const Word4*, const double*, double*, state::State_rec&) {
    if (!is_xref_on)
        return;
    units::write_line(6, "XREF calculations are currently disabled due to their incompatibility "
                         "with the new state module structure.");
    mexit(6, 1);
}

void cns_xref::write_cns_xref_md_energies(const state::State_rec&) {
    if (!is_xref_on)
        return;
    not_implemented("write_cns_xref_md_energies", "X-ray energy lines");
}

void cns_xref::write_cns_xref_min_energies(const state::State_rec&) {
    if (!is_xref_on)
        return;
    not_implemented("write_cns_xref_min_energies", "X-ray energy lines");
}

} // namespace kestro

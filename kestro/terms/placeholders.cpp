/*
 * Gives the CHARMM and CMAP entry points bodies that leave their arguments unread, hence the
 * unnamed parameters, and pass not_implemented the method's name with a short description of the
 * term, so that the message tells which one was reached.
 */
#include "kestro/terms/placeholders.h"

#include "kestro/core/fatal.h"

namespace kestro {

void charmm_mod::charmm_calc_urey_bradley(const double*, double&, double*) {
    not_implemented("charmm_calc_urey_bradley", "CHARMM Urey-Bradley terms");
}

void charmm_mod::charmm_calc_impropers(const double*, double&, double*) {
    not_implemented("charmm_calc_impropers", "CHARMM improper terms");
}

void charmm_mod::charmm_calc_cmap(const double*, double&, double*) {
    not_implemented("charmm_calc_cmap", "CHARMM CMAP terms");
}

void charmm_mod::charmm_dump_gold(const double*, std::int32_t, const state::State_rec&) {
    not_implemented("charmm_dump_gold", "the CHARMM reference dump");
}

void ff11_mod::calc_cmap(const double*, double&, double*) {
    not_implemented("calc_cmap", "CMAP terms");
}

} // namespace kestro

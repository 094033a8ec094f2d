/*
 * Ends the run when the elastic-band energy report or either spring-force routine is called,
 * handing not_implemented the routine and method names; the force array and the energy outputs are
 * left unwritten.
 */
#include "kestro/methods/placeholders.h"

#include "kestro/core/fatal.h"

namespace kestro {

void pimd_neb_energy_report(std::int32_t) {
    not_implemented("pimd_neb_energy_report", "nudged elastic band (ineb > 0)");
}

void pimd_full_spring_force(const double*, double*, const double*, double&, double&, double&) {
    not_implemented("pimd_full_spring_force", "path integrals");
}

void pimd_part_spring_force(const double*, double*, const double*, double&, double&, double&) {
    not_implemented("pimd_part_spring_force", "path integrals over LES copies");
}

} // namespace kestro

// Stops for the treecode and periodic steps of the grid potential until those methods are built.
#include "kestro/core/fatal.h"
#include "rism/rism3d_potential.h"

namespace kestro::rism3d_potential_c {

namespace {

[[noreturn]] void periodic_not_built() {
    not_implemented("rism3d_potential_calc", "the periodic potential (periodic)");
}

} // namespace

void uvcoulombicpotential_treecode(Rism3d_potential&, safemem::Tracked4<double>&) {
    not_implemented("rism3d_potential_calc", "the treecode Coulomb sum (treeCoulomb)");
}

void uvparticlemeshewaldpotential(Rism3d_potential&) {
    periodic_not_built();
}

void uvewaldcoulombpotential(Rism3d_potential&) {
    periodic_not_built();
}

void uvlennardjonespotentialpme(Rism3d_potential&) {
    periodic_not_built();
}

void uvlennardjonespotentialewald(Rism3d_potential&) {
    periodic_not_built();
}

} // namespace kestro::rism3d_potential_c

/*
 * Ends the run from each constant-redox input routine through not_implemented, which gets the
 * routine's name and the icnste method; nothing is read or allocated.
 */
#include "kestro/methods/constant_ph.h"

#include "kestro/core/fatal.h"

namespace kestro::constante {
void cnstereadlimits() {
    not_implemented("cnstereadlimits", "constant redox potential (icnste)");
}
void cnste_zero() {
    not_implemented("cnste_zero", "constant redox potential (icnste)");
}
void cnsteread(double*) {
    not_implemented("cnsteread", "constant redox potential (icnste)");
}
} // namespace kestro::constante

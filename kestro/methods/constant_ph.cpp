#include "kestro/methods/constant_ph.h"

#include "kestro/core/fatal.h"

namespace kestro::constantph {
void cnstphreadlimits() {
    not_implemented("cnstphreadlimits", "constant pH (icnstph)");
}
void cnstph_zero() {
    not_implemented("cnstph_zero", "constant pH (icnstph)");
}
void cnstphread(double*) {
    not_implemented("cnstphread", "constant pH (icnstph)");
}
} // namespace kestro::constantph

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

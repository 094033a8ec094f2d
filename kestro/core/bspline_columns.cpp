/*
 * Compiles the inlined column fills as ordinary functions that take the order at run time.
 */
#include "kestro/core/bspline_columns.h"

namespace kestro::ew_bspline {

void fill_bspline_0(double w, int n, double* a) {
    columns::fill0(w, n, a);
}

void fill_bspline_1(double w, int n, double* a, double* da) {
    columns::fill1(w, n, a, da);
}

} // namespace kestro::ew_bspline

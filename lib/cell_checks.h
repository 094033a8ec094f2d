// Whether six box values read from a coordinate, trajectory or topology file make a periodic
// cell. The engine and the analysis library refuse the same boxes.
#pragma once

#include "lib/export.h"

#include <string>

namespace kestro {

// Empty when the lengths are finite, at least 1 A and at most 1e8 A, the angles lie strictly
// between 0 and 180 degrees and they leave the cell a volume of at least 1e-5 a b c; else why
// not ("is no periodic cell: ...").
KESTRO_EXPORT std::string cell_fault(double a, double b, double c, double alpha, double beta,
                                     double gamma);

} // namespace kestro

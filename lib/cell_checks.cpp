#include "lib/cell_checks.h"

#include <cmath>

namespace kestro {

std::string cell_fault(double a, double b, double c, double alpha, double beta, double gamma) {
    constexpr double longest = 1e8;
    // No cell shorter than 1 A holds a molecule (and no mesh can be laid on 1e-320 A).
    const auto length = [](double x) { return std::isfinite(x) && x >= 1.0 && x <= longest; };
    const auto angle = [](double x) { return std::isfinite(x) && x > 0.0 && x < 180.0; };
    if (!(length(a) && length(b) && length(c)))
        return "is no periodic cell: its lengths must be finite, at least 1 A and at most 1e8 A";
    if (!(angle(alpha) && angle(beta) && angle(gamma)))
        return "is no periodic cell: its angles must lie between 0 and 180 degrees";
    const double d = 3.141592653589793 / 180.0;
    const double ca = std::cos(alpha * d), cb = std::cos(beta * d), cg = std::cos(gamma * d);
    // shape is (volume / (a b c))^2. A cell flatter than 1e-5 of a b c is no cell of atoms, and the
    // analysis library's box (its third vector from a difference of squares) cannot be built
    // for it: both must take the same cells.
    const double shape = 1.0 - ca * ca - cb * cb - cg * cg + 2.0 * ca * cb * cg;
    if (!(shape >= 1e-10))
        return "is no periodic cell: its angles give it no volume (at least 1e-5 of a b c)";
    return {};
}

} // namespace kestro

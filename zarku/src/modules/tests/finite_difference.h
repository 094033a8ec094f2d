// Derivatives by finite differences for the gradient tests.
#pragma once

namespace zarku::testing {

// dE/dx by the fourth-order central difference over x +- h, x +- 2h (error about
// h^4 E^(5) / 30); x is put back afterwards.
template <class Energy> double central_difference(double& x, double h, Energy&& energy) {
    const double x0 = x;
    auto at = [&](double s) {
        x = x0 + s;
        return energy();
    };
    const double near = at(h) - at(-h);
    const double far = at(2 * h) - at(-2 * h);
    x = x0;
    return (8 * near - far) / (12 * h);
}

} // namespace zarku::testing

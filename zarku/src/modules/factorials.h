// n! for n = 0 .. 30, the binomial factors of the Gaussian integral sums.
#pragma once

#include <array>

namespace zarku::zarku_constants_module {

inline constexpr int max_factorial = 30;

inline constexpr std::array<double, max_factorial + 1> fact = [] {
    std::array<double, max_factorial + 1> f{};
    f[0] = 1.0;
    for (int n = 1; n <= max_factorial; ++n)
        f[n] = f[n - 1] * n;
    return f;
}();

} // namespace zarku::zarku_constants_module

// Test support: offsets of the first atom of a pair from the second that exercise every frame:
// general position, the six axes, just off z, near -z and the xy plane.
#pragma once

namespace kestro::sebomd_test {

struct Direction {
    const char* name;
    double v[3]; // first atom minus second (A)
};
inline constexpr Direction directions[] = {{"general", {0.61, -0.47, 0.83}},
                                           {"+x", {1.3, 0, 0}},
                                           {"-x", {-1.3, 0, 0}},
                                           {"+y", {0, 1.3, 0}},
                                           {"-y", {0, -1.3, 0}},
                                           {"+z", {0, 0, 1.3}},
                                           {"-z", {0, 0, -1.3}},
                                           {"1e-5 rad off z", {1.3e-5, 0, 1.3}},
                                           {"xy plane", {0.9, -0.8, 0}},
                                           {"near -z", {0, -1.2e-5, -1.2}}};

} // namespace kestro::sebomd_test

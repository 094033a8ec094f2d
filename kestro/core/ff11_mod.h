// The switch of the CMAP correction terms of the topology.
#pragma once

#include <cstdint>

namespace kestro::ff11_mod {

inline std::int32_t cmap_active = 0;

// The topology has CMAP terms.
inline void check_cmap() {
    cmap_active = 1;
}

} // namespace kestro::ff11_mod

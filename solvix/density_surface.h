// Options of the atomic-density level-set surface, set by pb_read.
#pragma once

#include <cstdint>

namespace kestro::density_surface {

inline std::int32_t mlses_rdfeature = 0, mlses_rdfunction = 0, mlses_bench = 0, mlses_opt = 0,
                    bench_opt = 0, grad_opt = 0;

} // namespace kestro::density_surface

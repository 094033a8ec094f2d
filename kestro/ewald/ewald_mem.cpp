#include "kestro/ewald/ewald_mem.h"

#include "kestro/core/memory.h"
#include "kestro/input/locmem.h"

namespace kestro::ewald {

void ewald_mem(std::int32_t /*maxpr*/, std::int32_t /*natom*/, std::int32_t nnb,
               std::int32_t& x_start, std::int32_t& x_new_end, std::int32_t& ix_start,
               std::int32_t& ix_new_end) {
    auto& m = memory_module::memory;
    const std::int64_t len = 2 * std::int64_t{nnb};
    adj_mem_ptr(ix_start, m.ew_adj_list1_off, len);
    adj_mem_ptr(ix_start, m.ew_adj_list2_off, len);
    m.ew_adj_len = static_cast<std::int32_t>(len);
    x_new_end = x_start;
    ix_new_end = ix_start;
}

} // namespace kestro::ewald

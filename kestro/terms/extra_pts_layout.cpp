#include "kestro/core/memory.h"
#include "kestro/terms/extra_pts.h"

namespace kestro {

void init_extra_pts1() {
    auto& m = memory_module::memory;
    allocate_frames(fr_ptr.numextra);
    // Room for 12 1-4 entries of 3 integers per dihedral.
    const std::int64_t dihedrals = std::int64_t{m.nphih} + m.nphia + m.ndihed_pert;
    adj_mem_ptr(m.ix_end, fr_ptr.nb14_off, 36 * dihedrals);
}

} // namespace kestro

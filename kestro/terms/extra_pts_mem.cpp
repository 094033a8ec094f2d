/*
 * Reserves room for the frame tables and the 1-4 list, with sizes in 64 bits so that the products
 * cannot overflow.
 */
#include "kestro/core/memory.h"
#include "kestro/terms/extra_pts.h"

namespace kestro {

void allocate_frames(std::int32_t frames) {
    auto& m = memory_module::memory;
    const std::int64_t e = frames;
    adj_mem_ptr(m.ix_end, fr_ptr.frtype_off, e);
    adj_mem_ptr(m.ix_end, fr_ptr.parent_off, e);
    adj_mem_ptr(m.ix_end, fr_ptr.numep_off, e);
    adj_mem_ptr(m.ix_end, fr_ptr.extra_points_off, 2 * e);
    adj_mem_ptr(m.ix_end, fr_ptr.frame_atom1_off, e);
    adj_mem_ptr(m.ix_end, fr_ptr.frame_atom2_off, e);
    adj_mem_ptr(m.ix_end, fr_ptr.frame_atom3_off, e);
    // Six reals per frame hold x, y and z for up to two extra points.
    adj_mem_ptr(m.x_end, fr_ptr.local_coords_off, 6 * e);
}

void allocate_14nb(std::int32_t entries) {
    adj_mem_ptr(memory_module::memory.ix_end, fr_ptr.nb14_off, 3 * std::int64_t{entries});
}

} // namespace kestro

// Extra points (massless charge sites): the offsets of their frame tables and 1-4 list in the work
// arrays, and their counts. Member order is fixed.
#pragma once

#include <cstdint>

namespace kestro {

struct Fr_ptr_rec {
    // in ix, one entry per frame unless noted
    std::int32_t frtype_off = 0;
    std::int32_t parent_off = 0;
    std::int32_t numep_off = 0;
    std::int32_t extra_points_off = 0; // 2 per frame
    std::int32_t frame_atom1_off = 0;
    std::int32_t frame_atom2_off = 0;
    std::int32_t frame_atom3_off = 0;
    // in x: 6 local coordinates per frame
    std::int32_t local_coords_off = 0;
    // in ix: 3 integers per 1-4 entry
    std::int32_t nb14_off = 0;
    std::int32_t number_of_frames = 0;
    std::int32_t numextra = 0; // extra points of the topology
    std::int32_t number_nb14 = 0;
};
static_assert(sizeof(Fr_ptr_rec) == 12 * 4);

inline Fr_ptr_rec fr_ptr;

// Appends the frame tables and the 1-4 list to the work-array layout after the current ix_end
// and x_end of memory, and advances both.
void init_extra_pts1();

} // namespace kestro

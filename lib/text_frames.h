// Frames of a formatted input trajectory: a title line, then per frame 3 natom positions in
// 10f8.3 and, for a periodic run, one 3f8.3 line of box lengths.
#pragma once

#include <array>
#include <span>

#include "lib/export.h"
#include "lib/ffmt_read.h"

namespace kestro {

enum class Frame_read {
    read,        // a whole frame
    ended,       // the end of the file before the frame or before its box line
    coord_error, // a position that is no number or not finite, or the file ends inside them
    box_error,   // box lengths that are no numbers or not positive
};

// Reads one frame's positions into x and, when `box` is given, its box lengths.
KESTRO_EXPORT Frame_read read_text_frame(ffmt::Line_source& src, std::span<double> x,
                                         std::array<double, 3>* box);

} // namespace kestro

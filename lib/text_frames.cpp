#include "lib/text_frames.h"

#include <cmath>
#include <string>

namespace kestro {

namespace {

// A read that fails with no line left ran into the end of the file.
bool read_or_end(ffmt::Line_source& src, const char* fmt, std::span<double> v, bool& ended) {
    ended = false;
    if (v.empty())
        return true;
    if (src.peek() == nullptr) {
        ended = true;
        return false;
    }
    try {
        ffmt::read_reals(fmt, src, v);
    } catch (const ffmt::Read_error&) {
        ended = src.peek() == nullptr;
        return false;
    }
    return true;
}

} // namespace

Frame_read read_text_frame(ffmt::Line_source& src, std::span<double> x,
                           std::array<double, 3>* box) {
    bool ended = false;
    // The end of the file before a frame (or after blank lines only) ends the trajectory; inside
    // the positions it is a truncated frame.
    const std::string* first = src.peek();
    const bool blank_start =
        first == nullptr || first->find_first_not_of(" \t\r") == std::string::npos;
    if (!read_or_end(src, "(10f8.3)", x, ended))
        return ended && blank_start ? Frame_read::ended : Frame_read::coord_error;
    for (const double c : x)
        if (!std::isfinite(c))
            return Frame_read::coord_error;
    if (box == nullptr)
        return Frame_read::read;
    if (!read_or_end(src, "(3f8.3)", *box, ended))
        return ended ? Frame_read::ended : Frame_read::box_error;
    for (const double l : *box)
        if (!(std::isfinite(l) && l > 0.0))
            return Frame_read::box_error;
    return Frame_read::read;
}

} // namespace kestro

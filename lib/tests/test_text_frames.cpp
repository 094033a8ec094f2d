// Frames of a formatted trajectory: whole frames, the end of the file before a frame (the end)
// or inside one (a truncated frame), and positions or box lengths that are refused.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "lib/ffmt_read.h"
#include "lib/text_frames.h"

namespace {

using namespace kestro;

// Splits at each newline and drops it. A final newline adds no empty line, while a blank line
// inside the text is kept as an empty string: "a\n\nb\n" gives "a", "", "b", and empty text gives
// no lines at all.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> v;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        v.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos)
            break;
        // Steps past the newline; when that was the last character, `at` equals the size and the
        // loop ends.
        at = end + 1;
    }
    return v;
}

// Four atoms: ten positions on a line and two on the next, then a box line when periodic.
const std::string atoms = "   1.000   2.000   3.000  -4.500   5.250 -16.125   7.000   8.000"
                          "   9.000  10.000\n  11.000  12.000\n";

// The expected results of a case are successive reads from one source, so their order matters.
// Positions that stop short give coord_error, but a last frame with all its positions and no box
// line counts as ended.
TEST(TextFrames, FramesAndTheirEnds) {
    struct Case {
        const char* name;
        std::string text;
        bool periodic;
        std::vector<Frame_read> reads;
    } cases[] = {
        {"two frames",
         atoms + atoms,
         false,
         {Frame_read::read, Frame_read::read, Frame_read::ended}},
        {"empty file", "", false, {Frame_read::ended}},
        {"end inside the positions",
         atoms + "   1.000   2.000\n",
         false,
         {Frame_read::read, Frame_read::coord_error}},
        {"a blank line after the last frame",
         atoms + "\n",
         false,
         {Frame_read::read, Frame_read::ended}},
        {"a field that is no number",
         "   1.000   abcde   3.000   4.000   5.000   6.000\n" + atoms,
         false,
         {Frame_read::coord_error}},
        {"a position that is not finite",
         "   1.000     nan   3.000   4.000   5.000   6.000\n" + atoms,
         false,
         {Frame_read::coord_error}},
        {"a box line each",
         atoms + "  30.000  31.000  32.000\n",
         true,
         {Frame_read::read, Frame_read::ended}},
        {"the last box line missing",
         atoms + "  30.000  31.000  32.000\n" + atoms,
         true,
         {Frame_read::read, Frame_read::ended}},
        {"a zero box length",
         atoms + "  30.000   0.000  32.000\n" + atoms,
         true,
         {Frame_read::box_error}},
        {"a box field that is no number",
         atoms + "  30.000  xx.xxx  32.000\n" + atoms,
         true,
         {Frame_read::box_error}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ffmt::Text_line_source src(lines_of(c.text));
        // Four atoms of three coordinates; the call passes no atom count besides this size.
        std::vector<double> x(12);
        // Only periodic cases hand the box over; with a null pointer the next frame's positions
        // follow directly, as in "two frames".
        std::array<double, 3> box{};
        for (const Frame_read want : c.reads)
            ASSERT_EQ(read_text_frame(src, x, c.periodic ? &box : nullptr), want);
    }
    // The values of a whole frame.
    ffmt::Text_line_source src(lines_of(atoms + "  30.000  31.000  32.500\n"));
    std::vector<double> x(12);
    std::array<double, 3> box{};
    ASSERT_EQ(read_text_frame(src, x, &box), Frame_read::read);
    // Exact comparison works because each value, such as -16.125 or 32.5 in the box, has an exact
    // binary form.
    EXPECT_EQ(x, (std::vector<double>{1, 2, 3, -4.5, 5.25, -16.125, 7, 8, 9, 10, 11, 12}));
    EXPECT_EQ(box, (std::array<double, 3>{30, 31, 32.5}));
}

} // namespace

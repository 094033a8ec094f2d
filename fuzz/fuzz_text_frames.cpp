// The reader of formatted trajectory frames: the input is the text after the title, read as
// frames of a three-atom periodic system until the end or a refusal.
#include <array>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "lib/ffmt_read.h"
#include "lib/text_frames.h"

using namespace kestro;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    ffmt::Stream_line_source src(in, "(fuzz)");
    std::vector<double> x(9);
    std::array<double, 3> box{};
    for (int frame = 0; frame < 1000; ++frame)
        if (read_text_frame(src, x, &box) != Frame_read::read)
            break;
    return 0;
}

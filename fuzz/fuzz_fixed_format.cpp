// The fixed-format reader: line 1 the format ("*" for list-directed input), line 2 one letter
// per value to read (i integer, j 64-bit integer, r real, l logical, s text, t 8-character fixed
// text), the rest the records.
#include <deque>
#include <stdexcept>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "lib/ffmt_read.h"

using namespace kestro;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text = fuzz::text_of(data, size);
    const std::string_view format = fuzz::first_line(text);
    const std::string_view kinds = fuzz::first_line(text).substr(0, 64);
    std::vector<std::string> lines;
    while (!text.empty())
        lines.emplace_back(fuzz::first_line(text));

    std::deque<int> ints;
    std::deque<std::int64_t> longs;
    std::deque<double> reals;
    std::deque<bool> bools;
    std::deque<std::string> strings;
    std::deque<Fixed_text<8>> fixed;
    std::vector<ffmt::Target> targets;
    for (char k : kinds) {
        switch (k) {
        case 'i': targets.emplace_back(&ints.emplace_back()); break;
        case 'j': targets.emplace_back(&longs.emplace_back()); break;
        case 'r': targets.emplace_back(&reals.emplace_back()); break;
        case 'l': targets.emplace_back(&bools.emplace_back()); break;
        case 's': targets.emplace_back(&strings.emplace_back()); break;
        case 't': targets.emplace_back(&fixed.emplace_back()); break;
        default: break;
        }
    }
    ffmt::Text_line_source src(std::move(lines), "fuzz input");
    fuzz::guarded([&] {
        try {
            if (format == "*")
                ffmt::read_list(src, targets);
            else
                ffmt::read(format, src, targets);
        } catch (const ffmt::Read_error&) {
        } catch (const std::invalid_argument&) {
        }
    });
    return 0;
}

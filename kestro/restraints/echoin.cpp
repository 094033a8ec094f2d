/*
 * Echoes an already open unit to another line by line, and rewinds the input at both ends so that
 * later readers start from its top.
 */
#include "kestro/restraints/echoin.h"

#include <string>

#include "lib/units.h"

namespace kestro::nmr {

void echoin(int in, int out) {
    constexpr int max_lines = 999;
    constexpr std::size_t min_width = 79;
    units::rewind(in);
    units::write_line(out, "");
    units::write_line(out, " Here is the input file:");
    units::write_line(out, "");
    std::string line;
    for (int n = 0; n < max_lines && units::read_line(in, line); ++n) {
        // CR LF line ends echo as LF.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // A blank line has no such character; it becomes empty and is then padded like any short
        // line.
        const std::size_t end = line.find_last_not_of(' ');
        line.resize(end == std::string::npos ? 0 : end + 1);
        if (line.size() < min_width)
            line.resize(min_width, ' ');
        units::write_line(out, line);
    }
    units::rewind(in);
}

} // namespace kestro::nmr

// One formatted read of the topology unit, shared by the two stages of the file reader.
#pragma once

#include <stdexcept>
#include <string>

#include "lib/ffmt_read.h"
#include "lib/mexit.h"
#include "lib/unit_lines.h"
#include "lib/units.h"

namespace kestro::topology_read {

// Runs read(source) on the lines of `unit`; a field that does not fit its layout, a section
// shorter than its count or a malformed layout in the file ends the run with the reader's message
// on unit 6.
template <class Read> void read_from(int unit, Read&& read) {
    constexpr int out = units::run_log;
    Unit_line_source src(unit);
    try {
        read(src);
    } catch (const ffmt::Read_error& e) {
        units::write_line(out, e.what());
        mexit(out, 1);
    } catch (const std::invalid_argument& e) {
        // A layout line of the file that is no format: the file and the line it came from.
        units::write_line(out, ffmt::printable(std::string(e.what()) + " in file '" + src.name() +
                                               "' line " + std::to_string(src.line_number())));
        mexit(out, 1);
    }
}

} // namespace kestro::topology_read

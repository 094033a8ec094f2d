// One formatted read of the topology unit, shared by the two stages of the file reader.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "lib/ffmt_read.h"
#include "lib/mexit.h"
#include "lib/section_data.h"
#include "lib/unit_lines.h"
#include "lib/units.h"

namespace kestro::topology_read {

// Runs body(), whose reads take their lines from `src`; a field that does not fit its layout, a
// section shorter than its count or a malformed layout in the file ends the run with the reader's
// message on unit 6.
template <class Body> void read_on(ffmt::Line_source& src, Body&& body) {
    constexpr int out = units::run_log;
    try {
        body();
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

// Runs read(source) on the lines of `unit`.
template <class Read> void read_from(int unit, Read&& read) {
    Unit_line_source src(unit);
    read_on(src, [&] { read(src); });
}

// Runs read(source) on the whole section the unit stands in, which must hold exactly `expected`
// values under `layout`; `source` names where the count comes from ("NUMANG").
template <class Read>
void read_section(int unit, std::string_view layout, std::string_view section,
                  std::int64_t expected, std::string_view source, Read&& read) {
    Section_source src(unit, layout, section, expected, source);
    read_on(src, [&] { src.run(read); });
}

} // namespace kestro::topology_read

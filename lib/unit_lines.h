// The lines of a formatted unit as a line source for the fixed-format reader. Lines the reader
// looked at but did not take are given back to the unit when the source goes away, so the next
// read of the unit starts where the reader stopped.
#pragma once

#include <string>

#include "lib/ffmt_read.h"
#include "lib/units.h"

namespace kestro {

namespace units {
// Formatted lines read from the unit since it was opened or rewound, less those stepped back
// over: the number of the last line read (0 for a unit that is not open).
KESTRO_EXPORT long lines_read(int unit);
} // namespace units

class Unit_line_source : public ffmt::Line_source {
public:
    // Line numbers count from the top of the unit's file, not from where this read begins.
    explicit Unit_line_source(int unit)
        : Line_source(units::name_of(unit), units::lines_read(unit)), unit_(unit) {}
    ~Unit_line_source() override {
        for (std::size_t i = pending(); i > 0; --i)
            units::backspace(unit_);
    }

protected:
    bool fetch(std::string& line) override { return units::read_line(unit_, line); }

private:
    int unit_;
};

} // namespace kestro

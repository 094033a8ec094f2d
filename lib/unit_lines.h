// The lines of a formatted unit as a line source for the fixed-format reader. Lines the reader
// looked at but did not take are given back to the unit when the source goes away, so the next
// read of the unit starts where the reader stopped.
#pragma once

#include <string>

#include "lib/ffmt_read.h"
#include "lib/units.h"

namespace kestro {

class Unit_line_source : public ffmt::Line_source {
public:
    explicit Unit_line_source(int unit) : Line_source(units::name_of(unit)), unit_(unit) {}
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

/*
 * Scans a formatted coordinate file once to find the box that encloses its positions.
 * coordinate_extents passes over the first line, takes the atom count from the second, then folds
 * the position lines, two atoms to a line, into running minima and maxima. The parsing functions
 * work on a string and report failure through their result, which leaves the decision to end the
 * run to the caller.
 */
#include "kestro/ewald/coord_file.h"

#include <algorithm>
#include <string>
#include <vector>

#include "kestro/core/fatal.h"
#include "lib/ffmt_read.h"
#include "lib/mexit.h"
#include "lib/units.h"

namespace kestro::ewald {

namespace {

constexpr int crd_unit = 9;

// Columns count from 1, and one past the end of the line is blank, so a bare "  100" gives a field
// width of 5.
bool blank_at(std::string_view line, std::size_t column) {
    return column > line.size() || line[column - 1] == ' ';
}

[[noreturn]] void stop(std::string_view name, const std::string& what) {
    units::close(crd_unit);
    fatal_line(" " + what + " in coordinate file " + std::string(name));
}

} // namespace

int natom_field_width(std::string_view line) {
    if (blank_at(line, 6))
        return 5;
    if (blank_at(line, 7))
        return 6;
    // With "1234567" columns 6 and 7 are filled and column 8 is past the end, so the width is 7.
    if (blank_at(line, 8))
        return 7;
    return 8;
}

bool read_count_and_time(std::string_view line, int& natom, double& time) {
    const std::string fmt = "(i" + std::to_string(natom_field_width(line)) + ",e15.7)";
    ffmt::Text_line_source src({std::string(line)});
    try {
        ffmt::read(fmt, src, {&natom, &time});
    } catch (const ffmt::Read_error&) {
        return false;
    }
    return true;
}

bool read_six(std::string_view line, std::array<double, 6>& values) {
    ffmt::Text_line_source src({std::string(line)});
    try {
        ffmt::read_reals("(6f12.7)", src, values);
    } catch (const ffmt::Read_error&) {
        return false;
    }
    return true;
}

std::array<double, 6> coordinate_extents(std::string_view name) {
    vxopen(crd_unit, name, "O", "F", "R");
    std::string line;
    int natom = 0;
    double time = 0.0;
    if (!units::read_line(crd_unit, line) || !units::read_line(crd_unit, line) ||
        !read_count_and_time(line, natom, time))
        stop(name, "no atom count on the second line");
    if (natom < 1)
        stop(name, "bad atom count " + std::to_string(natom));
    std::array<double, 6> e{};
    int seen = 0;
    while (seen < natom) {
        std::array<double, 6> v{};
        if (!units::read_line(crd_unit, line))
            stop(name, "fewer positions than the " + std::to_string(natom) + " atoms");
        if (!read_six(line, v))
            stop(name, "unreadable position line");
        // The test on seen drops the unused half of the last line: with 3 atoms the second line
        // gives one position, and its blank fields, read as 0, stay out of the extents.
        for (int a = 0; a < 2 && seen < natom; ++a, ++seen)
            for (int k = 0; k < 3; ++k) {
                const double x = v[3 * a + k];
                // The first atom seeds both bounds; starting from the zeros in e would pull the
                // origin into the box.
                e[k] = seen == 0 ? x : std::min(e[k], x);
                e[3 + k] = seen == 0 ? x : std::max(e[3 + k], x);
            }
    }
    units::close(crd_unit);
    return e;
}

} // namespace kestro::ewald

/*
 * Common steps for the NMR observable terms, around reading and checking an input file. open_input
 * comes first, and echo_comments then leaves the unit at the data. The two check routines run on
 * the tables once they are filled, and a bad entry goes to refuse, which does not return.
 */
#include "kestro/restraints/observable_input.h"

#include <cmath>

#include "kestro/core/fatal.h"
#include "kestro/core/file_io_dat.h"
#include "kestro/core/nmr_records.h"
#include "kestro/core/value_checks.h"
#include "lib/mexit.h"
#include "lib/units.h"

namespace kestro::nmr_obs {

void open_input(int unit, int slot, std::string_view heading) {
    using namespace file_io_dat;
    // The redirection field is cut to its recorded length, so the rest of the field does not enter
    // the file name.
    const std::string name(redir[static_cast<std::size_t>(slot)].view().substr(
        0, static_cast<std::size_t>(iredir[static_cast<std::size_t>(slot)])));
    vxopen(unit, name, "O", "F", "R");
    units::write(6, heading, {std::string_view(name)});
}

bool echo_comments(int unit) {
    std::string line;
    while (units::read_line(unit, line)) {
        if (!line.empty() && line[0] == '#') {
            units::write_list(6, {std::string_view(line).substr(0, 80)});
            continue;
        }
        // The line just read is already data, so the unit steps back for the next reader to get
        // it. An empty line also ends the echo.
        units::backspace(unit);
        return true;
    }
    return false;
}

void ensure_scratch(int unit) {
    if (!units::is_open(unit))
        units::open(unit, "", units::Status::scratch, units::Form::formatted,
                    units::Position::rewind);
}

std::string label13(std::int32_t a) {
    if (a < 1 || a > restraints::max_labelled_atoms)
        return std::string(13, ' ');
    const auto& l = restraints::nmr2.name[static_cast<std::size_t>(a - 1)];
    std::string s(l.data(), 13);
    // Null characters become blanks, which keeps the label at 13 printable columns in reports.
    for (char& c : s)
        if (c == '\0')
            c = ' ';
    return s;
}

void refuse(std::string_view term, std::string_view message) {
    fatal_line(" " + std::string(term) + ": " + std::string(message));
}

void check_atoms(std::string_view term, std::string_view key, std::span<const std::int32_t> v,
                 std::int32_t n, std::int32_t natom) {
    // The size test stops the scan at the table's end when n is larger. Messages count from 1, so
    // v[0] is reported as entry 1.
    for (std::int32_t i = 0; i < n && static_cast<std::size_t>(i) < v.size(); ++i)
        if (v[i] < 1 || v[i] > natom)
            refuse(term, std::string(key) + "(" + std::to_string(i + 1) +
                             ") = " + std::to_string(v[i]) +
                             " is not an atom of the system (1 to " + std::to_string(natom) + ")");
}

void check_finite(std::string_view term, std::string_view key, std::span<const double> v,
                  std::int32_t n) {
    for (std::int32_t i = 0; i < n && static_cast<std::size_t>(i) < v.size(); ++i)
        if (!std::isfinite(v[i]))
            refuse(term, std::string(key) + "(" + std::to_string(i + 1) +
                             ") = " + value_checks::number_text(v[i]) + " is not a finite number");
}

} // namespace kestro::nmr_obs

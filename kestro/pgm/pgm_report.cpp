/*
 * Writes lists of reals or integers to a report unit, either bare or as a titled table; the
 * overloads forward to shared templates, so both value types get the same layout.
 */
#include "kestro/pgm/pgm_report.h"

#include <vector>

#include "lib/ffmt.h"
#include "lib/units.h"

namespace kestro::pgm_report {

namespace {

template <class T> void write_any(int unit, std::string_view format, std::span<const T> values) {
    // units::write takes a run of ffmt::Arg, so the values are converted into a temporary list
    // that lives until the write returns.
    std::vector<ffmt::Arg> args(values.begin(), values.end());
    units::write(unit, format, std::span<const ffmt::Arg>(args));
}

template <class T>
void table_any(int unit, std::string_view title, std::span<const T> values,
               std::string_view format) {
    units::write(unit, "(///)", {});
    // An empty list still gets its heading, with a count of 0.
    units::write_list(unit, {title, static_cast<int>(values.size())});
    write_any(unit, format, values);
    units::write(unit, "(///)", {});
}

} // namespace

int tables() {
    if (!units::is_open(table_unit))
        vxopen(table_unit, "fort.116", "R", "F", "W");
    return table_unit;
}

void write_values(int unit, std::string_view format, std::span<const double> values) {
    write_any(unit, format, values);
}
void write_values(int unit, std::string_view format, std::span<const int> values) {
    write_any(unit, format, values);
}
void write_table(int unit, std::string_view title, std::span<const double> values,
                 std::string_view format) {
    table_any(unit, title, values, format);
}
void write_table(int unit, std::string_view title, std::span<const int> values,
                 std::string_view format) {
    table_any(unit, title, values, format);
}

} // namespace kestro::pgm_report

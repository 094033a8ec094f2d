/*
 * Reads small text inputs line by line through a numbered unit that is opened, read and closed
 * within one call. The RDF reader takes its lines from nextline, which drops comment lines, while
 * the unit cell reader goes through the raw lines and keeps the last one. Both parse with
 * read_values, and a file that cannot be opened or parsed ends the run through rism_report_c, so
 * callers get no status back.
 */
#include "rism/rism_io.h"

#include <cerrno>
#include <cmath>

#include "lib/ffmt_read.h"
#include "lib/fixed_text.h"
#include "lib/units.h"
#include "rism/rism_report.h"
#include "rism/rism_util.h"

namespace kestro::rism_io {

namespace {

// Opens an existing text file on the first free unit; the unit, or -1 with the error number.
int open_existing(std::string_view filename, int& code) {
    const int unit = rism_util::freeunit();
    // Cleared first so that an error number left by an earlier call is not reported for this file;
    // a failed open that leaves errno at 0 gives 1.
    errno = 0;
    if (!units::open(unit, trim_right(filename), units::Status::old_file, units::Form::formatted,
                     units::Position::rewind)) {
        code = errno != 0 ? errno : 1;
        return -1;
    }
    return unit;
}

// Free-format values of one line; false when they cannot be read or are not finite.
template <class... T> bool read_values(const std::string& line, T*... targets) {
    try {
        ffmt::Text_line_source src({line}, "line");
        ffmt::read_list(src, {targets...});
    } catch (const ffmt::Read_error&) {
        return false;
    }
    // Only an all-double list gets this test, which turns away values such as NaN; the integer
    // electron count skips it.
    if constexpr ((std::is_same_v<T, double> && ...))
        return (std::isfinite(*targets) && ...);
    return true;
}

bool blank(std::string_view line) {
    return trim(line).empty();
}

} // namespace

void nextline(int unit, std::string& line) {
    while (units::read_line(unit, line)) {
        // Only a '#' in the first column marks a comment. An empty line is handed back as it is,
        // so callers cannot tell it from the end of the file.
        if (line.empty() || line[0] != '#')
            return;
    }
    line.clear();
}

void readunitcelldimensionsfromcrd(std::string_view filename, std::array<double, 6>& ucell) {
    const std::string name(trim_right(filename));
    int code = 0;
    const int unit = open_existing(name, code);
    if (unit < 0)
        rism_report_c::error_i("(a, i4)",
                               "readUnitCellDimensionsFromCrd: could not open " + name + ":", code);
    std::string line, last;
    bool any = false;
    while (units::read_line(unit, line)) {
        last = line;
        any = true;
    }
    units::close(unit);
    if (!any)
        rism_report_c::error(
            "readUnitCellDimensionsFromCrd: could seek last line of crd/rst file.");
    std::array<double, 6> cell{};
    if (!read_values(last, &cell[0], &cell[1], &cell[2], &cell[3], &cell[4], &cell[5]))
        rism_report_c::error("readUnitCellDimensionsFromCrd: last line of crd/rst file does not "
                             "appear to be unit cell dimensions.");
    ucell = cell;
}

void readrdf1d(std::string_view filename, std::int32_t& count, safemem::Tracked1<double>& rdf,
               double& dr) {
    const std::string name(trim_right(filename));
    rdf = safemem::safemem_realloc_1d_real(rdf, 400, false);
    int code = 0;
    const int unit = open_existing(name, code);
    if (unit < 0)
        rism_report_c::error_i("(a,i4)", "Could not open " + name + ":", code);
    std::string line;
    nextline(unit, line);
    int electrons = 0;
    if (blank(line) || !read_values(line, &electrons)) {
        units::close(unit);
        rism_report_c::error("Electron RDF file " + name + ": no electron count on its first line");
    }
    double previous_r = 0.0;
    std::int64_t points = 0;
    for (std::int64_t i = 1;; ++i) {
        nextline(unit, line);
        if (blank(line))
            break;
        double r = 0.0, v = 0.0;
        if (!read_values(line, &r, &v)) {
            units::close(unit);
            rism_report_c::error_i("(a,i0)", "Electron RDF file " + name + ": unreadable point ",
                                   static_cast<std::int32_t>(i));
        }
        const double spacing = r - previous_r;
        // previous_r starts at 0, so the first spacing is merely r of point 1 and the comparison
        // can begin only at point 3. With r = 0, 0.05, 0.10 the spacings are 0, 0.05, 0.05.
        if (i > 2 && spacing - dr > 1.000000013351432e-10) {
            units::write_list(6, {"id: ", static_cast<long long>(i)});
            units::close(unit);
            rism_report_c::error_rsrsr("(a,f12.10,a,f12.10,a,f10.2)",
                                       "Inconsistent 1D electron RDF grid spacing: ", dr, " then ",
                                       spacing, " at grid position ", r);
        }
        dr = spacing;
        // Doubling keeps reallocations few: point 401 overflows the first 400 entries and makes
        // room for 802. The values already read must survive this call.
        if (i > rdf.size())
            rdf = safemem::safemem_realloc_1d_real(rdf, 2 * i);
        rdf(i) = v;
        previous_r = r;
        points = i;
    }
    units::close(unit);
    count = electrons;
    rdf = safemem::safemem_realloc_1d_real(rdf, points);
}

} // namespace kestro::rism_io

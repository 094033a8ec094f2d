/*
 * Loads reference coordinates into the caller's array. The file's content is probed for NetCDF
 * first; otherwise unit 10 is opened and read strictly in file order: title, atom count,
 * coordinates. Such a file is accepted when its count equals natom and all its values can be read,
 * and the failures caught here end the run. The title is left in the shared file_io_dat variable.
 */
#include "kestro/input/rdrest.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "kestro/core/file_io_dat.h"
#include "kestro/input/crd_text.h"
#include "kestro/output/netcdf_restart.h"
#include "lib/ffmt_read.h"
#include "lib/mexit.h"
#include "lib/netcdf_conventions.h"
#include "lib/units.h"

namespace kestro {

namespace {

constexpr int ref_unit = 10;
namespace fio = file_io_dat;

[[noreturn]] void stop_with(std::string_view line) {
    units::write(6, "(a)", {line});
    mexit(6, 1);
}

// The atom count of a formatted file; the title goes to title1.
int formatted_count(crd_text::Line_reader& r, const std::string& name) {
    int count = 0;
    if (r.next()) {
        fio::title1 = std::string_view(r.text).substr(0, 80);
        if (r.next()) {
            const std::string line2 = r.text.substr(0, 80);
            try {
                // The count's width is taken from the line itself: a count_width of 6 gives the
                // format (i6). An unreadable count leaves through the empty handler and gets the
                // same message as a file that ends too early.
                ffmt::Text_line_source src({line2}, name);
                ffmt::read("(i" + std::to_string(crd_text::count_width(line2)) + ")", src,
                           {&count});
                return count;
            } catch (const ffmt::Read_error&) {
            }
        }
    }
    stop_with("FATAL: Could not read the atom count on line 2 of " + name);
}

int unformatted_count(const std::string& name) {
    std::string title;
    std::vector<std::byte> rec;
    std::int32_t count = 0;
    // A record too short for the four-byte count is refused before the copy; bytes after the count
    // are ignored.
    if (!crd_text::read_title_record(ref_unit, title) || !units::read_record(ref_unit, rec) ||
        rec.size() < sizeof count)
        stop_with("FATAL: Could not read the title or atom count from " + name);
    fio::title1 = title;
    std::memcpy(&count, rec.data(), sizeof count);
    return count;
}

} // namespace

void rdrest(int natom, int formatted, std::string_view name_in, std::span<double> xref) {
    std::string name(name_in);
    while (!name.empty() && name.back() == ' ')
        name.pop_back();
    // natom is tested first, so the cast never sees a negative number.
    if (natom < 1 || xref.size() < 3 * static_cast<std::size_t>(natom))
        stop_with("FATAL: rdrest: " + std::to_string(xref.size()) +
                  " reference values cannot hold " + std::to_string(natom) + " atoms");

    // Done before vxopen, so a NetCDF file is read whatever formatted says.
    if (velmonetcdf_mod::nc_checkrestart(name)) {
        int n = natom;
        std::array<double, 1> remd_scratch{0.0};
        double time = 0;
        binrestart::read_nc_restart(name, fio::title1, 1, n, xref, xref, remd_scratch, 1, time);
        return;
    }

    vxopen(ref_unit, name, "O", formatted != 0 ? "F" : "U", "R");
    // formatted_count moves this reader past the title and count lines and read_values carries on
    // from there, so both must share it.
    crd_text::Line_reader r{.unit = ref_unit};
    const int count = formatted != 0 ? formatted_count(r, name) : unformatted_count(name);
    if (count != natom) {
        units::write(6, "(/2x,'FATAL: NATOM mismatch in constraint coord', ' and topology files')",
                     {});
        mexit(6, 1);
    }
    const auto coords = xref.first(3 * static_cast<std::size_t>(natom));
    if (formatted == 0) {
        if (!crd_text::read_real_record(ref_unit, coords))
            stop_with("FATAL: Could not read reference coords from " + name);
    } else {
        switch (crd_text::read_values(r, coords)) {
        case crd_text::Values_status::ok:
            break;
        case crd_text::Values_status::short_file:
            stop_with("FATAL: Could not find enough reference coordinates in " + name);
        case crd_text::Values_status::bad_value:
            stop_with("FATAL: Could not understand line " + std::to_string(r.line) + " of " + name);
        }
    }
    units::close(ref_unit);
}

} // namespace kestro

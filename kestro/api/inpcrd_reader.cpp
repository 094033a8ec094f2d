#include "kestro/api/inpcrd_reader.h"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kestro/api/setup.h"
#include "kestro/input/crd_text.h"
#include "kestro/output/netcdf_restart.h"
#include "lib/cell_checks.h"
#include "lib/ffmt_read.h"
#include "lib/mexit.h"
#include "lib/netcdf_conventions.h"
#include "lib/units.h"

namespace kestro::kestro_api {
namespace {

namespace vm = velmonetcdf_mod;

constexpr int crd_unit = 9;
constexpr std::int64_t values_per_line = 6;

// Text probed as NetCDF must stay silent.
bool is_netcdf_restart(const std::string& name) {
    vm::verbose_netcdf = 0;
    return vm::nc_checkrestart(name);
}

// The atom count of a NetCDF restart's header, or nullopt.
std::optional<std::int32_t> netcdf_natom(const std::string& name) {
    int ncid = -1;
    if (vm::nc_openread(name, ncid) != 0)
        return std::nullopt;
    vm::Title title;
    int natom = -1, coordvid = -1, velocityvid = -1, remdvid = -1;
    double time = 0;
    const bool ok =
        vm::nc_setuprestart(ncid, title, natom, coordvid, velocityvid, remdvid, time) == 0 &&
        natom >= 0;
    vm::nc_close(ncid);
    if (!ok)
        return std::nullopt;
    return natom;
}

// Title and count lines of a text file on the open unit; nullopt when either is missing or the
// count is not a usable atom count (3 * natom coordinates must fit 32-bit lengths).
std::optional<std::int32_t> text_natom(crd_text::Line_reader& reader) {
    if (!reader.next() || !reader.next())
        return std::nullopt;
    ffmt::Text_line_source src({reader.text}, units::name_of(crd_unit));
    int natom = -1;
    try {
        ffmt::read_list(src, {&natom});
    } catch (const ffmt::Read_error&) {
        return std::nullopt;
    }
    if (natom < 0 || natom > std::numeric_limits<std::int32_t>::max() / 3)
        return std::nullopt;
    return natom;
}

bool open_text(const std::string& name) {
    return units::open(crd_unit, name, units::Status::old_file, units::Form::formatted,
                       units::Position::rewind);
}

// One line after the coordinates as six 12-column reals; nullopt at the end of the file, false
// in `bad` for a field that does not read.
std::optional<std::array<double, 6>> next_six(crd_text::Line_reader& reader, bool& bad) {
    if (!reader.next())
        return std::nullopt;
    std::array<double, 6> v{};
    ffmt::Text_line_source src({reader.text}, units::name_of(crd_unit));
    try {
        ffmt::read_reals("(6f12.7)", src, v);
    } catch (const ffmt::Read_error&) {
        bad = true;
    }
    return v;
}

// After the coordinates: no line, or one line (the box); the velocity lines alone, or followed by
// the box line. Velocities are read to check them and then dropped. False for a file cut inside
// the velocities or a line that does not read.
bool read_after_coordinates(crd_text::Line_reader& reader, std::int32_t natom, double* box) {
    const std::int64_t velocity_lines =
        (3 * std::int64_t{natom} + values_per_line - 1) / values_per_line;
    std::array<double, 6> last{};
    std::int64_t lines = 0;
    bool bad = false;
    while (lines <= velocity_lines) {
        const auto v = next_six(reader, bad);
        if (bad)
            return false;
        if (!v)
            break;
        last = *v;
        ++lines;
    }
    if (lines == 1 || (lines == velocity_lines + 1 && lines > 1)) {
        std::copy(last.begin(), last.end(), box);
        return true;
    }
    return lines == 0 || lines == velocity_lines;
}

bool read_text(const std::string& name, double* coordinates, double* box) {
    if (!open_text(name))
        return false;
    crd_text::Line_reader reader{crd_unit, 0, {}};
    const std::optional<std::int32_t> natom = text_natom(reader);
    const bool ok =
        natom &&
        crd_text::read_values(
            reader, std::span<double>(coordinates, 3 * static_cast<std::size_t>(*natom))) ==
            crd_text::Values_status::ok &&
        read_after_coordinates(reader, *natom, box);
    units::close(crd_unit);
    return ok;
}

bool read_netcdf(const std::string& name, double* coordinates, double* box) {
    const std::optional<std::int32_t> natom = netcdf_natom(name);
    if (!natom)
        return false;
    int ncid = -1;
    if (vm::nc_openread(name, ncid) != 0)
        return false;
    std::array<double, 6> cell{};
    if (vm::nc_readrestartbox(ncid, cell[0], cell[1], cell[2], cell[3], cell[4], cell[5]) == 0)
        std::copy(cell.begin(), cell.end(), box);
    vm::nc_close(ncid);

    // The header was read above, so the restart reader meets only data faults; they fail this
    // call instead of ending the run.
    Mexit_guard guard;
    try {
        Fixed_text<80> title;
        int count = -1;
        double time = 0;
        binrestart::read_nc_restart(
            name, title, 1, count,
            std::span<double>(coordinates, 3 * static_cast<std::size_t>(*natom)), {}, {}, 0, time);
    } catch (const Fatal_exit&) {
        return false;
    }
    return true;
}

std::int32_t text_file_natom(const std::string& name) {
    if (!open_text(name))
        return -1;
    crd_text::Line_reader reader{crd_unit, 0, {}};
    const std::optional<std::int32_t> natom = text_natom(reader);
    units::close(crd_unit);
    return natom.value_or(-1);
}

} // namespace

void get_inpcrd_natom(const char* filename, std::int32_t& natom) {
    const std::string name = file_name_from_field(filename);
    natom = is_netcdf_restart(name) ? netcdf_natom(name).value_or(-1) : text_file_natom(name);
}

void read_inpcrd_file(const char* filename, double* coordinates, double* box, std::int32_t& ierr) {
    std::fill_n(box, 6, 0.0);
    ierr = 0;
    const std::string name = file_name_from_field(filename);
    const bool ok = is_netcdf_restart(name) ? read_netcdf(name, coordinates, box)
                                            : read_text(name, coordinates, box);
    ierr = ok ? 0 : 1;
    // A box the file holds is held to the program's cell rule; the values stay for the caller.
    const bool no_box = box[0] == 0 && box[1] == 0 && box[2] == 0;
    if (ok && !no_box) {
        if (const std::string why = cell_fault(box[0], box[1], box[2], box[3], box[4], box[5]);
            !why.empty()) {
            units::write_line(units::run_log,
                              "ERROR: the box of the coordinate file " + name + " " + why);
            ierr = 2;
        }
    }
}

} // namespace kestro::kestro_api

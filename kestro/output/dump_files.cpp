#include "kestro/output/dump_files.h"

#include <string>
#include <vector>

#include "kestro/core/extra_logical.h"
#include "kestro/core/fatal.h"
#include "kestro/core/file_io_dat.h"
#include "kestro/core/run_options.h"
#include "kestro/output/commandline.h"
#include "kestro/output/netcdf_traj.h"
#include "lib/units.h"

namespace kestro {

namespace {

namespace fio = file_io_dat;
using run_options::mdi;

constexpr int crd_unit = 12, vel_unit = 13, frc_unit = 14, energy_unit = 15, cp_unit = 19,
              ce_unit = 22, inptraj_unit = 24, mdinfo_unit = 7;

bool appending() {
    return fio::facc.view()[0] == 'A';
}

void open_output(int unit, const fio::File_name& name) {
    vxopen(unit, name.view(), fio::owrite.view(), "F", "W");
}

void write_title(int unit) {
    units::write_line(unit, fio::title.view());
}

bool constant_ph_file() {
    return mdi.icnstph != 0 && commandline_module::cpein_specified == 0;
}
bool constant_e_file() {
    return mdi.icnste != 0 && commandline_module::cpein_specified == 0;
}
bool combined_file() {
    return (mdi.icnstph != 0 || mdi.icnste != 0) && commandline_module::cpein_specified != 0;
}

} // namespace

void corpac(std::span<const double> values, std::int32_t first, std::int32_t last,
            std::int32_t unit, bool formatted) {
    if (last < first)
        return;
    if (first < 1 || static_cast<std::size_t>(last) > values.size())
        fatal_line(" corpac: values " + std::to_string(first) + " to " + std::to_string(last) +
                   " asked of an array of " + std::to_string(values.size()));
    if (!formatted) {
        bintraj::write_binary_traj(values, first, last, unit);
        return;
    }
    const auto block = values.subspan(first - 1, last - first + 1);
    bool wide = false;
    for (double v : block) {
        if (v > 9999.99 || v < -999.99) {
            wide = true;
            break;
        }
    }
    const char* fmt = wide ? "(10f8.2)" : "(10f8.3)";
    std::vector<ffmt::Arg> line;
    for (std::size_t i = 0; i < block.size(); i += 10) {
        line.clear();
        for (std::size_t k = i; k < block.size() && k < i + 10; ++k)
            line.emplace_back(block[k]);
        units::write(unit, fmt, line);
    }
}

void open_dump_files() {
    if (extra_logical.master == 0)
        return;
    if (fio::ioutfm > 0) {
        bintraj::open_binary_files();
    } else {
        if (fio::ntwx > 0) {
            // An appended trajectory may be new or old; a fresh one follows the overwrite rule.
            if (appending())
                vxopen(crd_unit, fio::mdcrd.view(), "U", "F", "A");
            else
                open_output(crd_unit, fio::mdcrd);
            if (!appending())
                write_title(crd_unit);
        }
        if (fio::ntwv > 0) {
            open_output(vel_unit, fio::mdvel);
            write_title(vel_unit);
        }
        if (fio::ntwf > 0) {
            open_output(frc_unit, fio::mdfrc);
            if (!appending())
                write_title(frc_unit);
        }
    }
    if (constant_ph_file())
        open_output(cp_unit, fio::cpout);
    if (constant_e_file())
        open_output(ce_unit, fio::ceout);
    if (combined_file())
        open_output(cp_unit, fio::cpeout);
    if (fio::ntwe > 0)
        open_output(energy_unit, fio::mden);
}

void close_dump_files() {
    if (extra_logical.master == 0)
        return;
    if (fio::ioutfm > 0) {
        bintraj::close_binary_files();
    } else {
        if (fio::ntwx > 0)
            units::close(crd_unit);
        if (fio::ntwv > 0)
            units::close(vel_unit);
        if (fio::ntwf > 0)
            units::close(frc_unit);
    }
    if (fio::ntwe > 0)
        units::close(energy_unit);
    if (mdi.imin == 5)
        units::close(inptraj_unit);
    if (fio::ntpr > 0)
        units::close(mdinfo_unit);
    if (constant_ph_file() || combined_file())
        units::close(cp_unit);
    if (constant_e_file())
        units::close(ce_unit);
}

} // namespace kestro

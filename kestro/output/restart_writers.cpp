#include "kestro/output/restart_writers.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "kestro/core/fatal.h"
#include "kestro/core/file_io_dat.h"
#include "kestro/core/run_options.h"
#include "kestro/core/unitcell_rec.h"
#include "kestro/methods/method_switches.h"
#include "kestro/methods/nfe_switches.h"
#include "kestro/output/netcdf_restart.h"
#include "kestro_build_config.h"
#include "lib/file_sync.h"
#include "lib/mexit.h"
#include "lib/run_files.h"
#include "lib/units.h"

namespace kestro {

namespace {

namespace fio = file_io_dat;
namespace fs = std::filesystem;

constexpr int restart_unit = 16, numbered_unit = 17;
// What F12.7 holds.
constexpr double lowest = -999.9999999, highest = 9999.9999999;

bool md_first = true, min_first = true;

char owrite() {
    return fio::owrite.view()[0];
}

std::array<double, 6> box_values() {
    const auto& uc = ewald::unitcell;
    return {uc.a, uc.b, uc.c, uc.alpha, uc.beta, uc.gamma};
}

// Refuses what the text layout cannot hold, before any file is touched: a bad atom count, short
// arrays and values outside F12.7 (asterisks would make the restart unreadable).
struct Text_check {
    std::string_view routine;

    void count(std::int32_t natom, bool minimisation) const {
        if (natom < 1 || restart_count_width(natom, minimisation) == 0)
            fatal_line(" " + std::string(routine) + ": cannot write a text restart of " +
                       std::to_string(natom) + " atoms");
    }
    void size(std::span<const double> v, std::int32_t natom, std::string_view what) const {
        if (v.size() / 3 < static_cast<std::size_t>(natom))
            fatal_line(" " + std::string(routine) + ": the " + std::string(what) + " array holds " +
                       std::to_string(v.size()) + " values, the restart needs " +
                       std::to_string(3L * natom));
    }
    void values(std::span<const double> v, std::int32_t natom, std::string_view what) const {
        static constexpr std::string_view axis[3] = {"x", "y", "z"};
        for (std::size_t i = 0; i < 3 * static_cast<std::size_t>(natom); ++i) {
            if (!(v[i] >= lowest && v[i] <= highest))
                refuse(std::string(what) + " " + std::string(axis[i % 3]) + " of atom " +
                           std::to_string(i / 3 + 1),
                       v[i]);
        }
    }
    void box() const {
        static constexpr std::string_view names[6] = {"a", "b", "c", "alpha", "beta", "gamma"};
        const auto b = box_values();
        for (int k = 0; k < 6; ++k) {
            if (!(b[k] >= lowest && b[k] <= highest))
                refuse("box " + std::string(names[k]), b[k]);
        }
    }
    // All a dynamics restart writes: coordinates, velocities and (with a box) the box.
    void dynamics(std::int32_t natom, std::int32_t ntb, std::span<const double> coords,
                  std::span<const double> velocities) const {
        count(natom, false);
        size(coords, natom, "coordinate");
        size(velocities, natom, "velocity");
        values(coords, natom, "coordinate");
        values(velocities, natom, "velocity");
        if (ntb != 0)
            box();
    }
    // All a minimisation restart writes: coordinates and (with a box) the box.
    void minimisation(std::int32_t natom, std::int32_t ntb, std::span<const double> coords) const {
        count(natom, true);
        size(coords, natom, "coordinate");
        values(coords, natom, "coordinate");
        if (ntb != 0)
            box();
    }
    [[noreturn]] void refuse(const std::string& what, double value) const {
        units::write(6, "(1x,a,a,a,a,1pe16.8,a)",
                     {routine, ": the ", what, " is", value,
                      ", outside what a text restart holds (-999.9999999 to 9999.9999999);"});
        fatal_line(" set ntxo = 2 to write a NetCDF restart");
    }
};

// Six F12.7 values a line; the last line holds the remainder.
void write_values(int unit, std::span<const double> v) {
    std::array<ffmt::Arg, 6> line{0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
    for (std::size_t i = 0; i < v.size(); i += 6) {
        const std::size_t n = std::min<std::size_t>(6, v.size() - i);
        for (std::size_t k = 0; k < n; ++k)
            line[k] = ffmt::Arg(v[i + k]);
        units::write(unit, "(6f12.7)", std::span<const ffmt::Arg>(line.data(), n));
    }
}

void write_box_line(int unit) {
    const auto b = box_values();
    write_values(unit, b);
}

void write_count(int unit, std::int32_t natom, bool minimisation, double time) {
    const std::string width = std::to_string(restart_count_width(natom, minimisation));
    if (minimisation)
        units::write(unit, "(i" + width + ")", {natom});
    else
        units::write(unit, "(i" + width + ",e15.7)", {natom, time});
}

[[noreturn]] void open_error(int unit, const std::string& tail) {
    units::write(6, "(/,2x,a,i4,a)", {"Error opening unit ", unit, tail});
    mexit(6, 1);
}

// The temporary file of a restart being written; removed unless it replaced the restart.
struct Pending_file {
    int unit;
    run_files::Temporary temp;
    bool done = false;
    // The exit of a failed write skips the destructor: the partial copy goes before it.
    void drop() {
        if (units::is_open(unit))
            units::close(unit);
        run_files::close_temporary(temp, true);
        done = true;
    }
    ~Pending_file() {
        if (!done)
            drop();
    }
};

// The numbered copy's name: the whole restart name, "_" and the step digits (none when `digits`
// is false).
std::string numbered_name(std::int32_t nstep, bool digits) {
    return fio::restrt.str() + "_" + (digits ? std::to_string(nstep) : std::string());
}

// A numbered copy is locked while it is written: another run's output of that name (its -r, say)
// is refused, and the copy is not written, which the log says.
bool lock_copy(const std::string& copy) {
    const run_files::Run_file file[] = {{copy, "numbered restart copy (ntwr < 0)"}};
    const std::string why = run_files::lock_outputs(file);
    if (why.empty())
        return true;
    units::write_line(6, " kestro: " + why + "; that copy is not written");
    return false;
}

void announce(const std::string& name) {
    std::string line = " writing " + name;
    line.resize(std::max<std::size_t>(line.size(), 98), ' ');
    units::write_line(6, line);
}

} // namespace

std::string restart_target(const std::string& name) {
    return run_files::link_target(name);
}

// Writes `name` through a temporary made anew beside restart_target(name) on `unit` and renames it
// over the old file.
// The status (N: the file must not exist; O: it must) is checked against `name` itself.
void write_replacing(int unit, const std::string& name, char status,
                     const std::function<void(int)>& body) {
    std::error_code ec;
    const bool exists = fs::exists(name, ec);
    if (status == 'N' && exists)
        open_error(unit, ": File \"" + name + "\" exists (use -O to overwrite)");
    if (status == 'O' && !exists)
        open_error(unit, ": File \"" + name + "\" is missing");
    std::string why;
    if (run_files::written_in_place(name)) {
        // A rename would put a plain file in place of the device or pipe.
        if (!units::open(unit, name, units::Status::unknown, units::Form::formatted,
                         units::Position::rewind, &why))
            open_error(unit, ": cannot write restart \"" + name + "\": " + why);
        body(unit);
        if (!units::close_checked(unit, &why))
            fatal_line(" Could not write restart \"" + name + "\": " + why);
        return;
    }
    const std::string target = restart_target(name);
    // Made anew: nothing left or planted at a name beside the restart is written through.
    Pending_file pending{unit, {}};
    if (why = run_files::make_temporary(target, pending.temp); !why.empty()) {
        pending.done = true;
        open_error(unit, ": cannot write restart \"" + name + "\": no temporary file \"" + target +
                             ".tmp.XXXXXX\" can be made beside it: " + why);
    }
    if (!units::open(unit, pending.temp.reach, units::Status::old_file, units::Form::formatted,
                     units::Position::rewind, &why)) {
        pending.drop();
        open_error(unit, ": cannot write restart \"" + name + "\": " + why);
    }
    body(unit);
    if (!units::close_checked(unit, &why)) {
        pending.drop();
        fatal_line(" Could not write restart \"" + name + "\": " + why +
                   "; the previous restart is kept");
    }
    replace_durably(pending.temp, name);
    pending.done = true;
}

bool restart_in_place(const std::string& name) {
    return mounted_by_itself(restart_target(name));
}

void replace_durably(run_files::Temporary& made, const std::string& name) {
    // On the disk before it replaces the old restart, and the rename on the disk after it, so a
    // crash of the machine leaves the old restart or the new one, whole. A restart named by a
    // link replaces the file the link leads to; one mounted by itself (a container's single-file
    // volume) takes no rename: the new one, whole on the disk beside it, is copied over it from
    // "<restart>.tmp", where the next run looks for the whole one when the copy is cut short.
    const run_files::Renamed r = run_files::rename_over(made, restart_target(name), true);
    if (r.replaced)
        fatal_line(" Could not write restart \"" + name + "\": its temporary file \"" + r.path +
                   "\" was replaced by another file, which is left as it is; the previous "
                   "restart is kept");
    switch (r.failed) {
    case Replace_step::none:
        return;
    case Replace_step::sync:
        fatal_line(" Could not write restart \"" + name + "\" to the disk: " + r.why +
                   "; the previous restart is kept");
    case Replace_step::rename:
        fatal_line(" Could not replace restart \"" + name + "\": " + r.why +
                   "; the previous restart is kept");
    case Replace_step::copy:
        if (!r.kept.empty())
            fatal_line(" Could not write restart \"" + name + "\" in place: " + r.why +
                       "; the new restart is whole in \"" + r.kept + "\"");
        fatal_line(" Could not write restart \"" + name + "\" in place: " + r.why +
                   "; the previous restart is kept");
    case Replace_step::folder:
        fatal_line(" Could not write the folder of restart \"" + name + "\" to the disk: " + r.why);
    }
}

int restart_count_width(std::int32_t natom, bool minimisation) {
    if (minimisation && natom < 1000000)
        return natom < 100000 ? 5 : 6;
    if (natom <= 99999)
        return 5;
    if (natom <= 999999)
        return 6;
    if (natom <= 9999999)
        return 7;
    if (natom <= 99999999)
        return 8;
    return 0;
}

void mdwri2(std::int32_t unit, std::int32_t natom, std::int32_t ntb, std::span<const double> coords,
            std::span<const double> velocities, double time, double) {
    Text_check{"mdwri2"}.dynamics(natom, ntb, coords, velocities);
    units::write_line(unit, fio::title.view());
    write_count(unit, natom, false, time);
    write_values(unit, coords.first(3 * static_cast<std::size_t>(natom)));
    write_values(unit, velocities.first(3 * static_cast<std::size_t>(natom)));
    if (ntb != 0)
        write_box_line(unit);
}

void minri2(std::int32_t unit, std::int32_t natom, std::span<const double> coords) {
    const bool box = run_options::boxi.ntb != 0;
    Text_check{"minri2"}.minimisation(natom, run_options::boxi.ntb, coords);
    units::write_line(unit, fio::title.view());
    write_count(unit, natom, true, 0.0);
    write_values(unit, coords.first(3 * static_cast<std::size_t>(natom)));
    if (box)
        write_box_line(unit);
}

void mdwrit(std::int32_t nstep, std::int32_t natom, std::int32_t ntxo, std::int32_t ntb,
            std::span<const double> coords, std::span<const double> velocities, double time,
            double temp0, double, double) {
    // The LES build writes no biasing-layer output with its restarts.
    if (!build::les && nfe_kestro_proxy::infe == 1)
        nfe_kestro_hooks::on_mdwrit();
    const bool numbered = fio::ntwr < 0;
    const std::string copy = numbered ? numbered_name(nstep, true) : std::string();
    const std::string name = fio::restrt.str();
    if (ntxo == 2) {
        binrestart::write_nc_restart(name, fio::title.view(), owrite(), natom, ntb, md_first,
                                     coords, velocities, time, true);
        md_first = false;
    } else {
        Text_check{"mdwrit"}.dynamics(natom, ntb, coords, velocities);
        write_replacing(restart_unit, name, md_first ? owrite() : 'O', [&](int unit) {
            mdwri2(unit, natom, ntb, coords, velocities, time, temp0);
        });
        md_first = false;
    }
    if (!numbered || !lock_copy(copy))
        return;
    announce(copy);
    if (ntxo == 2)
        binrestart::write_nc_restart(copy, fio::title.view(), owrite(), natom, ntb, true, coords,
                                     velocities, time, true);
    else
        write_replacing(numbered_unit, copy, owrite(), [&](int unit) {
            mdwri2(unit, natom, ntb, coords, velocities, time, temp0);
        });
    run_files::release_lock(copy);
}

void minrit(std::int32_t nstep, std::int32_t natom, std::int32_t ntxo,
            std::span<const double> coords) {
    const bool numbered = fio::ntwr < 0;
    const std::string copy = numbered ? numbered_name(nstep, nstep > 0) : std::string();
    const std::string name = fio::restrt.str();
    const std::int32_t ntb = run_options::boxi.ntb;
    if (ntxo == 2) {
        binrestart::write_nc_restart(name, fio::title.view(), owrite(), natom, ntb, min_first,
                                     coords, coords, 0.0, false);
        min_first = false;
    } else {
        Text_check{"minrit"}.minimisation(natom, ntb, coords);
        write_replacing(restart_unit, name, min_first ? owrite() : 'O',
                        [&](int unit) { minri2(unit, natom, coords); });
        min_first = false;
    }
    if (!numbered || !lock_copy(copy))
        return;
    announce(copy);
    if (ntxo == 2)
        binrestart::write_nc_restart(copy, fio::title.view(), owrite(), natom, ntb, true, coords,
                                     coords, 0.0, false);
    else
        write_replacing(numbered_unit, copy, owrite(),
                        [&](int unit) { minri2(unit, natom, coords); });
    run_files::release_lock(copy);
}

void mdwrit_reset() {
    md_first = true;
}

void minwrit_reset() {
    min_first = true;
}

} // namespace kestro

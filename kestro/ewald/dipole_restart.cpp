/*
 * Loads induced dipoles and their velocities at the start of a run and writes them out again as a
 * restart set. Both directions use the same layout: a title, a line with atom count and time, then
 * the dipoles and the velocities, six values to a line. get_dips fills two blocks of the caller's
 * array at offsets taken from shared state. wrt_dips keeps its unit open from call to call until
 * close_dipole_restart ends it.
 */
#include <cmath>
#include <string>
#include <vector>

#include "kestro/core/ew_cntrl.h"
#include "kestro/core/fatal.h"
#include "kestro/core/file_io_dat.h"
#include "kestro/ewald/ewald_mem.h"
#include "kestro/ewald/induced.h"
#include "lib/ffmt_read.h"
#include "lib/mexit.h"
#include "lib/unit_lines.h"
#include "lib/units.h"

namespace kestro::ewald {

namespace {

constexpr int in_unit = 19;
constexpr int out_unit = 20;

// Closes the input unit on every way out, the fatal ones included.
struct Closing_unit {
    ~Closing_unit() {
        // On the normal path get_dips has already closed the unit, so the test avoids a second
        // close.
        if (units::is_open(in_unit))
            units::close(in_unit);
    }
};

void read_components(Unit_line_source& src, double* values, int natom, const char* what) {
    // The block is one run of 3 * natom values, so a line holds two atoms; with natom 0 nothing is
    // read.
    std::span<double> v(values, 3 * static_cast<std::size_t>(natom));
    if (!v.empty())
        ffmt::read_reals("(6f12.7)", src, v);
    // The message counts components from 1, so component 4 is the first value of the second atom.
    for (std::size_t k = 0; k < v.size(); ++k)
        if (!std::isfinite(v[k]))
            fatal_line(" get_dips: " + std::string(what) + " component " + std::to_string(k + 1) +
                       " in " + units::name_of(in_unit) + " is not finite");
}

void write_components(const double* values, int natom) {
    std::vector<ffmt::Arg> args(values, values + 3 * static_cast<std::size_t>(natom));
    if (!args.empty())
        units::write(out_unit, "(6f12.7)", std::span<const ffmt::Arg>(args));
}

} // namespace

void get_dips(double* x, int natom) {
    if (inddipi.indmeth != 3 || inddipi.irstdip != 1)
        return;
    namespace fio = file_io_dat;
    units::write_line(6, "");
    units::write_line(6, "   3.  induced dipoles and velocities");
    units::write_line(6, "");
    vxopen(in_unit, fio::inpdip.trimmed(), "O", "F", "R");
    Closing_unit closing;
    int count = 0;
    double time = 0;
    try {
        Unit_line_source src(in_unit);
        ffmt::read("(a80)", src, {&fio::title1});
        ffmt::read("(i5,e15.7)", src, {&count, &time});
        // The check comes before x is touched, because natom, not the count in the file, sizes
        // both reads below.
        if (count != natom) {
            units::write_line(6, "");
            units::write_line(6, "  FATAL: NATOM mismatch in dipole and topology files");
            mexit(6, 1);
        }
        // The offsets count from 1, so an offset of 1 means x itself.
        read_components(src, x + (multpole.dipole_off - 1), natom, "dipole");
        read_components(src, x + (multpole.dipvel_off - 1), natom, "dipole velocity");
    } catch (const ffmt::Read_error& e) {
        fatal_line(std::string(" get_dips: ") + e.what());
    }
    units::close(in_unit);
    units::write(6, "(a80)", {fio::title1.view()});
    units::write(6, "(1x,a,f10.3,a)", {"begin time read from input dipoles =", time, " ps"});
    units::write_line(6, "");
}

void wrt_dips(const double* dipole, const double* dipole_vel, int natom, double time,
              const Fixed_text<80>& title) {
    namespace fio = file_io_dat;
    // Just the first call, or one after close_dipole_restart, opens the file; later calls go on
    // with the open unit.
    if (!units::is_open(out_unit))
        vxopen(out_unit, fio::rstdip.trimmed(), fio::owrite.view(), "F", "W");
    units::write(out_unit, "(a80)", {title.view()});
    units::write(out_unit, "(i5,e15.7)", {natom, time});
    write_components(dipole, natom);
    write_components(dipole_vel, natom);
    units::flush(out_unit);
    // Going back to the start makes the next call write over this set instead of appending to it;
    // the flush before it pushes the finished set out first.
    units::rewind(out_unit);
}

void close_dipole_restart() {
    if (units::is_open(out_unit))
        units::close(out_unit);
}

} // namespace kestro::ewald

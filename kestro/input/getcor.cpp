/*
 * Loads the starting coordinates and velocities from the input coordinate file into the caller's
 * arrays. getcor checks the array sizes, probes the file for NetCDF, and otherwise lets ntx choose
 * between the text reader and the record reader. Afterwards it spreads a single coordinate set
 * over the AMOEBA beads where that is still needed and has the values checked. The text and record
 * readers share one unit and the title in file_io_dat, and they move strictly forwards, so the
 * blocks must be consumed in file order.
 */
#include "kestro/input/getcor.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "kestro/core/amoeba_mdin.h"
#include "kestro/core/file_io_dat.h"
#include "kestro/core/text_utils.h"
#include "kestro/core/value_checks.h"
#include "kestro/ewald/unitcell.h"
#include "kestro/input/crd_text.h"
#include "kestro/output/netcdf_restart.h"
#include "kestro/output/rfree.h"
#include "lib/ffmt_read.h"
#include "lib/mexit.h"
#include "lib/netcdf_conventions.h"
#include "lib/units.h"

namespace kestro {

namespace {

constexpr int crd_unit = 9;
namespace fio = file_io_dat;
using crd_text::Values_status;

// Marked noreturn, so code after a failed check can rely on the condition it tested.
[[noreturn]] void stop() {
    mexit(6, 1);
}

void write_time(double t) {
    units::write_fitted(6, "(t2,'begin time read from input coords =',           f10.3,' ps'/)",
                        {t});
}

// The title comes from file_io_dat rather than from an argument, so a reader has to set title1
// before calling this.
void write_title_and_time(double t) {
    units::write(6, "(a80)", {fio::title1.view()});
    write_time(t);
}

[[noreturn]] void natom_mismatch(long in_file, long in_topology, const std::string& name) {
    units::write(6, "(/2x,'FATAL: NATOM mismatch in coord and ', 'topology files')", {});
    kestro_lib::write_natom_counts(6, in_file, name, in_topology, fio::parm.trimmed());
    stop();
}

// Guards the span slices and raw copies further down, which do not check bounds themselves. With
// 100 atoms and 3 beads the coordinate array needs 900 values, and one of 300 stops here.
void require(std::size_t have, long need, std::string_view what) {
    if (static_cast<long>(have) < need) {
        units::write(6, "(a,a,a,i0,a,i0)",
                     {"FATAL: getcor: the ", what, " array holds ", static_cast<long>(have),
                      " values, the system needs ", need});
        stop();
    }
}

// Kinds whose files carry velocities; the others start from zero velocities.
bool carries_velocities(int ntx) {
    // Any number outside 1 to 3 counts as a kind with velocities. Only the NetCDF path asks this;
    // the other readers test ntx themselves.
    return ntx != 1 && ntx != 2 && ntx != 3;
}

// Clears the first 3 * natom values only; a longer span keeps what lies beyond them.
void zero(std::span<double> v, int natom) {
    std::fill_n(v.begin(), 3 * static_cast<std::size_t>(natom), 0.0);
}

// ---- formatted kinds

[[noreturn]] void bad_second_line(const std::string& name) {
    // read_formatted comes here for three failures: no first line, no second line, or a second
    // line that the format cannot read.
    units::write(6, "(a)", {"ERROR: I could not find the number of atoms or the time on"});
    units::write(6, "(3a)",
                 {"       the second line of your inpcrd file [", name, "]. Bad INPCRD file!"});
    stop();
}

[[noreturn]] void reading_problem(const std::string& name, const crd_text::Line_reader& r) {
    const std::string line = r.text.substr(0, 80);
    // The explanation of asterisks first: the message a stop repeats on standard error is the
    // last paragraph, which names the file.
    kestro_lib::check_inpcrd_overflow(line, false);
    units::write(6, "(2a)", {"ERROR: Problem reading coordinates or velocities from ", name});
    units::write(6, "(a,i5,a)", {"I could not understand line ", r.line, " :"});
    units::write(6, "(a)", {Fixed_text<256>(ffmt::printable(line)).view()});
    units::write_line(6, "");
    units::close(crd_unit);
    stop();
}

// A block of `values` (coordinates or velocities of `atoms` atoms); `remedy` is what to do when
// the file holds none of them.
void read_block(crd_text::Line_reader& r, std::span<double> values, const std::string& name,
                std::string_view what, long atoms, std::string_view remedy = {}) {
    // Tells a file that lacks the whole block from one that ends in the middle of it; the two get
    // different advice below.
    std::size_t found = 0;
    switch (crd_text::read_values(r, values, &found)) {
    case Values_status::ok:
        return;
    case Values_status::short_file: {
        units::write(6, "(a)", {"ERROR: I could not find enough " + std::string(what) + " in "});
        units::write(6, "(a)", {name});
        // Rounds up to whole lines of six: 10 atoms have 30 values and (30 + 5) / 6 = 5 lines, 11
        // atoms have 33 values and 6 lines.
        const std::size_t lines = (values.size() + 5) / 6;
        std::string why = " " + name + ": the second line gives " + std::to_string(atoms) +
                          " atoms, whose " + std::to_string(values.size()) + " " +
                          std::string(what) + " take " + std::to_string(lines) +
                          " lines of 6; the file holds ";
        // The remedy is given only when nothing was found, as with a complete file that simply has
        // no velocities. Coordinates are read without a remedy, so they get the cut-short text
        // even at 0 values. The whole-atom count rounds down: 31 values are 10 atoms.
        if (found == 0 && !remedy.empty())
            why += "none of them: " + std::string(remedy);
        else
            why += std::to_string(found) + " of them (" + std::to_string(found / 3) +
                   " atoms whole): it is cut short. Write the file again whole, or give the "
                   "count its lines hold";
        units::write_line(6, why);
        stop();
    }
    case Values_status::bad_value:
        reading_problem(name, r);
    }
}

// One Line_reader carries the position from the title through the count line to the coordinates
// and velocities. The file's time reaches `t` only with irest 1, while the report shows it in
// either case.
void read_formatted(int natom, std::span<double> x, std::span<double> v, int ntx, int irest,
                    double& t, int writeln, const std::string& name) {
    vxopen(crd_unit, name, "O", "F", "R");
    crd_text::Line_reader r{.unit = crd_unit};
    if (!r.next())
        bad_second_line(name);
    fio::title1 = std::string_view(r.text).substr(0, 80);
    if (!r.next())
        bad_second_line(name);
    const std::string line2 = r.text.substr(0, 80);
    // The width of the count column is taken from the line itself, and the format is built to
    // match: a width of 6 gives "(i6,2e15.7,2e15.7)".
    const int width = crd_text::count_width(line2);
    const std::string fmt = "(i" + std::to_string(width) + ",2e15.7,2e15.7)";
    int count = 0;
    double time = 0;
    double temperature = 0;
    try {
        ffmt::Text_line_source src({line2}, name);
        ffmt::read(fmt, src, {&count, &time, &temperature});
    } catch (const ffmt::Read_error&) {
        bad_second_line(name);
    }
    if (irest == 1)
        t = time;

    const int nbead = amoeba_mdin::am_nbead;
    const auto n3 = 3 * static_cast<std::size_t>(natom);
    // A file with one coordinate set is copied to the other beads: with 100 atoms and 3 beads,
    // values 0 to 299 are repeated from 300 and from 600. With one bead both tests agree and this
    // branch is taken.
    if (count == natom) {
        read_block(r, x.first(n3), name, "coordinates", count);
        for (int b = 1; b < nbead; ++b)
            std::copy_n(x.begin(), n3, x.begin() + b * n3);
    } else if (count == natom * nbead) {
        // The file holds every bead's own positions: a count of 300 for 100 atoms and 3 beads
        // reads 900 values, room that getcor has already checked.
        read_block(r, x.first(3 * static_cast<std::size_t>(count)), name, "coordinates", count);
    } else {
        natom_mismatch(count, natom, name);
    }
    // Velocities exist once per atom and not per bead, so this block is sized by natom even when
    // the count line covers all beads.
    if (ntx == 1)
        zero(v, natom);
    else
        read_block(r, v.first(n3), name, "velocities", natom,
                   "it has no velocities, which ntx = " + std::to_string(ntx) +
                       (irest == 1 ? " and irest = 1 read" : " reads") +
                       ". To start from its coordinates with new velocities give irest = 0, "
                       "ntx = 1 (tempi sets their temperature)");
    if (writeln != 0)
        write_title_and_time(time);
    units::close(crd_unit);
}

// ---- unformatted kinds

[[noreturn]] void unreadable(std::string_view what, const std::string& name) {
    units::write(6, "(a,a)", {"FATAL: Could not read " + std::string(what) + " from ", name});
    stop();
}

// The box line of kinds 6 and 8 and above: one record holding the text line that the
// free-format reader splits into a, b, c, alpha, beta, gamma.
std::array<double, 6> read_box_line(const std::string& name) {
    std::vector<std::byte> rec;
    if (!units::read_record(crd_unit, rec))
        unreadable("the box", name);
    const std::string text(reinterpret_cast<const char*>(rec.data()), rec.size());
    // rfree reads from a unit, so the record's text passes through a scratch one. It must be a
    // free unit because the coordinate file is still open on its own.
    const int scratch = units::first_free_unit();
    units::open(scratch, "", units::Status::scratch, units::Form::formatted,
                units::Position::rewind);
    units::write_line(scratch, text);
    units::rewind(scratch);
    // Only reals are requested, so words and ints merely fill their places in the call.
    const std::array<int, 7> types = {rfree_real, rfree_real, rfree_real, rfree_real,
                                      rfree_real, rfree_real, 0};
    std::array<Word4, 1> words;
    std::array<int, 1> ints{};
    std::array<double, 6> box{};
    rfree(types, words, ints, box, scratch, 6);
    units::close(scratch);
    return box;
}

// Whether the file opens with a sequential unformatted record: a 4-byte length, that many
// bytes and the same length again.
bool opens_with_record(const std::string& name) {
    // Uses a stream of its own, so the probe leaves no trace on the unit that is opened later.
    std::ifstream in(name, std::ios::binary);
    unsigned char head[4];
    if (!in.read(reinterpret_cast<char*>(head), 4))
        return false;
    // Assembles the length lowest byte first, whatever the host's byte order: bytes 0, 1, 0, 0
    // give 256.
    const std::uint32_t length =
        head[0] | head[1] << 8 | head[2] << 16 | static_cast<std::uint32_t>(head[3]) << 24;
    unsigned char tail[4];
    // Text starting with "TEST" gives 0x54534554, which is above the 2^30 limit and is rejected
    // without a seek. Smaller accidental lengths fail when the closing four bytes are absent or
    // differ.
    return length <= 1u << 30 && in.seekg(length, std::ios::cur) &&
           in.read(reinterpret_cast<char*>(tail), 4) && std::memcmp(head, tail, 4) == 0;
}

void read_unformatted(int natom, std::span<double> x, std::span<double> v, std::span<double> f,
                      int ntx, std::span<double> box, int irest, double& t,
                      const std::string& name) {
    // A text file read as records fails on a corrupt record that names no option.
    if (!opens_with_record(name)) {
        units::write(6, "(a)",
                     {"ERROR: ntx = " + std::to_string(ntx) +
                      " reads an unformatted coordinate file (sequential records), but '" + name +
                      "' is not one"});
        units::write(6, "(a)",
                     {"       a text coordinate file is read with ntx = 1 (5 with velocities)"});
        stop();
    }
    vxopen(crd_unit, name, "O", "U", "R");
    std::string title;
    if (!crd_text::read_title_record(crd_unit, title))
        unreadable("the title", name);
    fio::title1 = title;
    std::vector<std::byte> rec;

    // Kinds 2 and 3 have a count record without a time, so `t` keeps the caller's value for them
    // even with irest 1.
    const bool timed = ntx != 2 && ntx != 3;
    std::int32_t count = 0;
    double time = 0;
    // The record must hold at least 4 bytes, or 12 with the time, so that the copies below stay
    // inside it; a longer record is accepted.
    const std::size_t need = timed ? sizeof count + sizeof time : sizeof count;
    if (!units::read_record(crd_unit, rec) || rec.size() < need)
        unreadable("the atom count", name);
    std::memcpy(&count, rec.data(), sizeof count);
    if (timed) {
        // The time starts 4 bytes into the record, where a double need not be aligned, hence the
        // byte copy.
        std::memcpy(&time, rec.data() + sizeof count, sizeof time);
        if (irest == 1)
            t = time;
    }
    // Only natom itself is accepted here, unlike in the text reader, which also takes a count
    // covering all beads.
    if (count != natom)
        natom_mismatch(count, natom, name);

    const auto n3 = 3 * static_cast<std::size_t>(natom);
    if (!crd_text::read_real_record(crd_unit, x.first(n3)))
        unreadable("coords", name);
    if (ntx == 2) {
        zero(v, natom);
    } else if (ntx == 3) {
        // The force and box arrays are checked only in the kinds that use them, so for other kinds
        // they may be empty.
        require(f.size(), static_cast<long>(n3), "force");
        if (!crd_text::read_real_record(crd_unit, f.first(n3)))
            unreadable("forces", name);
    } else if (!crd_text::read_real_record(crd_unit, v.first(n3))) {
        unreadable("velocities", name);
    }

    if (ntx == 6 || ntx >= 8) {
        require(box.size(), 3, "box");
        std::array<double, 6> b = read_box_line(name);
        // Three zero angles stand for a rectangular box: 30 30 30 0 0 0 becomes 30 30 30 90 90 90.
        // This has to precede the test of the first angle, which would otherwise refuse such a
        // line.
        if (b[3] == 0 && b[4] == 0 && b[5] == 0)
            b[3] = b[4] = b[5] = 90;
        // The caller receives the lengths only; the angles go no further than fill_ucell and the
        // report.
        std::copy_n(b.begin(), 3, box.begin());
        if (b[3] < 1) {
            units::write(6, "(/,a)", {"EWALD: BAD BOX PARAMETERS in inpcrd!"});
            stop();
        }
        ewald::fill_ucell(b[0], b[1], b[2], b[3], b[4], b[5]);
        units::write(6,
                     "(t2,'NEW EWALD BOX PARAMETERS from inpcrd file:',           "
                     "/5x,'A     =',f10.5,'  B    =',f10.5,'  C     =',f10.5,/,           "
                     "/5x,'ALPHA =',f10.5,'  BETA =',f10.5,'  GAMMA =',f10.5,/)",
                     {b[0], b[1], b[2], b[3], b[4], b[5]});
    }
    // Kinds 2 and 3 carry no time; their report shows the time of the record read (0).
    write_title_and_time(time);
    units::close(crd_unit);
}

} // namespace

void getcor(int natom, std::span<double> x, std::span<double> v, std::span<double> f, int ntx,
            std::span<double> box, int irest, double& t, int writeln) {
    if (natom < 1) {
        units::write(6, "(a,i0)", {"FATAL: getcor: the atom count must be positive, got ", natom});
        stop();
    }
    // The long factor makes the multiplication run in long rather than int.
    const long n3 = 3L * natom;
    // A bead count below 1 is treated as one coordinate set.
    require(x.size(), n3 * std::max(1, amoeba_mdin::am_nbead), "coordinate");
    require(v.size(), n3, "velocity");
    const std::string name(fio::inpcrd.trimmed());

    // The file's content takes precedence over ntx: a NetCDF file given with ntx 1 is still read
    // as NetCDF, and ntx then only decides whether its velocities are used.
    const bool netcdf = velmonetcdf_mod::nc_checkrestart(name);
    std::array<double, 1> remd_scratch{0.0};
    if (writeln != 0) {
        const std::string dashes(80, '-');
        units::write(6, "(/a/a/a/)", {dashes, "   3.  ATOMIC COORDINATES AND VELOCITIES", dashes});
    }
    // Only a NetCDF restart read with its velocities can carry the barostat's state.
    binrestart::barostat_read.reset();
    // Set on every call, so the flag always describes the latest start file.
    binrestart::start_file_netcdf = netcdf;
    if (netcdf) {
        const bool with_velocities = carries_velocities(ntx);
        int n = natom;
        double time = 0;
        binrestart::read_nc_restart(name, fio::title1, with_velocities ? 5 : 1, n, x, v,
                                    remd_scratch, 1, time);
        if (!with_velocities)
            zero(v, natom);
        if (writeln != 0)
            write_title_and_time(time);
        if (irest == 1)
            t = time;
    } else if (ntx == 1 || ntx == 5 || ntx == 7) {
        read_formatted(natom, x, v, ntx, irest, t, writeln, name);
    } else {
        read_unformatted(natom, x, v, f, ntx, box, irest, t, name);
    }
    // Every copy of an AMOEBA bead set is read or copied from the first; the NetCDF and
    // unformatted kinds hold one.
    if (netcdf || !(ntx == 1 || ntx == 5 || ntx == 7))
        for (long b = 1; b < amoeba_mdin::am_nbead; ++b)
            std::copy_n(x.begin(), n3, x.begin() + b * n3);
    // Runs after the bead copies, so the position check covers every bead, while velocities are
    // checked for one set. Unreadable positions end the run before the velocities are looked at.
    const int atoms = natom * std::max(1, amoeba_mdin::am_nbead);
    if (!value_checks::positions_readable(6, x, atoms, name) ||
        !value_checks::velocities_readable(6, v, natom, name))
        stop();
}

} // namespace kestro

/*
 * Moves simulation state between memory and sectioned coordinate files, and holds the pressure
 * scaling of the cell. A read opens the coordinate unit, locates each section, parses it with the
 * format found there, checks it and closes the unit. Lists pass through a count section first,
 * which decides how many values follow. The acceleration arrays are shared state: a restart read
 * fills them, a restart write saves them, and a change of size zeroes them. Velocities and
 * accelerations are multiplied by their unit factors on reading and divided by them on writing.
 */
#include "kestro/amoeba/amoeba_runmd.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "kestro/amoeba/amoeba_mdin.h"
#include "kestro/core/fatal.h"
#include "kestro/core/file_io_dat.h"
#include "kestro/core/topology_read.h"
#include "kestro/core/unitcell_rec.h"
#include "kestro/core/value_checks.h"
#include "kestro/ewald/unitcell.h"
#include "kestro/output/restart_writers.h"
#include "lib/ffmt.h"
#include "lib/mexit.h"
#include "lib/nxtsec.h"
#include "lib/process_env.h"
#include "lib/units.h"

namespace kestro::amoeba_runmd {

namespace {

constexpr int out = 6;

// Swapping with an empty temporary gives the memory back; clear() would keep the capacity.
void release(std::vector<double>& a) {
    std::vector<double>().swap(a);
}

// An array that already has n values keeps its contents, so repeated calls with one size preserve
// stored accelerations. With a different size everything is replaced by zeros.
void size_array(std::vector<double>& a, std::size_t n) {
    if (a.size() == n)
        return;
    try {
        a.assign(n, 0.0);
    } catch (const std::bad_alloc&) {
        aass("allocated(acceleration)", "amoeba_runmd.cpp", __LINE__);
    }
}

// The values of one list section, "(3e20.12)", one atom a line.
void write_values(int unit, std::span<const double> values, double scale) {
    // The values are scaled into a separate argument list, so the caller's arrays stay in their
    // own units.
    std::vector<ffmt::Arg> args;
    args.reserve(values.size());
    for (const double x : values)
        args.emplace_back(x * scale);
    units::write(unit, "(3e20.12)", args);
}

// The count written is atoms, not values: natom = 2 gives a count of 2 followed by 6 values on two
// lines. read_list relies on this when it takes 3 values per counted atom.
void write_list_section(int unit, std::string_view flag, const std::string& dimension,
                        std::int32_t natom, std::span<const double> values, double scale) {
    units::write_line(unit, "%FLAG " + std::string(flag) + "_NUM_LIST");
    units::write_line(unit, "%FORMAT(i8)");
    units::write(unit, "(i8)", {natom});
    units::write_line(unit, "%FLAG " + std::string(flag) + "_LIST");
    units::write_line(unit, "%COMMENT   dimension = " + dimension);
    units::write_line(unit, "%FORMAT(3e20.12)");
    write_values(unit, values, scale);
}

// The reader of one file: each section located with the coordinate locator and read with the
// layout the file declares.
class Sectioned_reader {
public:
    Sectioned_reader(std::string routine, std::string file)
        : routine_(std::move(routine)), file_(std::move(file)) {}

    // True when the section is there; the unit then stands on its first data line.
    bool locate(std::string_view name) {
        // Each call overwrites format_, so the values of a section must be read before another
        // section is located. An absent section comes back as a nonzero status, which lets callers
        // choose between require and a message of their own.
        int status = 0;
        nxtsec_crd(coordinate_unit, out, 1, "", name, format_, status);
        return status == 0;
    }
    // A section the read cannot go on without.
    void require(std::string_view name) {
        if (!locate(name))
            fatal_line(" " + routine_ + ": section " + std::string(name) + " missing in " + file_);
    }
    // Parses with the format left by the last locate; `name` serves the error text alone, so it
    // must be the section just located. The length of `values` sets how many numbers are read.
    void reals(std::string_view name, std::span<double> values) {
        const std::string fmt(format_.trimmed());
        topology_read::read_from(
            coordinate_unit, [&](ffmt::Line_source& src) { ffmt::read_reals(fmt, src, values); });
        // The parser can deliver infinities or NaN, and one of these would spread through later
        // arithmetic. Positions in the message count from 1.
        for (std::size_t k = 0; k < values.size(); ++k)
            if (!std::isfinite(values[k]))
                fatal_line(" " + routine_ + ": value " + std::to_string(k + 1) + " of section " +
                           std::string(name) + " in " + file_ + " is not a finite number");
    }
    // Locates the section itself, so no require is needed before it. The result is widened to 64
    // bits, which keeps the callers' products with 3 in range.
    std::int64_t count(std::string_view name) {
        require(name);
        int n = 0;
        const std::string fmt(format_.trimmed());
        topology_read::read_from(coordinate_unit,
                                 [&](ffmt::Line_source& src) { ffmt::read(fmt, src, {&n}); });
        return n;
    }
    const std::string& file() const { return file_; }

private:
    std::string routine_;
    std::string file_;
    Section_format format_;
};

// A list section of 3 values per atom scaled by `scale` after reading, for every one of `beads`
// blocks of natom atoms: the section holds all the blocks, or one that every block takes;
// `message` when its count section gives another count.
void read_list(Sectioned_reader& r, const std::string& prefix, std::int32_t natom,
               std::int64_t beads, std::span<double> values, double scale,
               std::string_view message) {
    // With natom = 10 and beads = 4, counts of 10 and 40 are accepted. The test must come before
    // values.first(n3), because `values` has room for 3 * natom * beads numbers and a larger count
    // would reach past it.
    const std::int64_t m = r.count(prefix + "_NUM_LIST");
    if (m != natom && m != natom * beads)
        fatal_line(message);
    const auto n3 = 3 * static_cast<std::size_t>(m);
    r.require(prefix + "_LIST");
    r.reals(prefix + "_LIST", values.first(n3));
    // Scaling comes before the copying below, so each bead receives converted values and none is
    // converted twice.
    for (double& x : values.first(n3))
        x *= scale;
    // One block was read for several beads. For natom = 10 and beads = 4, n3 is 30 and the block
    // is copied to offsets 30, 60 and 90. With one bead the two accepted counts are the same and
    // this is skipped.
    if (m != natom * beads)
        for (std::int64_t k = 1; k < beads; ++k)
            std::copy_n(values.data(), n3, values.data() + k * static_cast<std::int64_t>(n3));
}

// Expects three lengths and then three angles in degrees. The comparisons are negated so that NaN,
// which fails every comparison, is refused too.
void check_cell(std::string_view routine, std::string_view file, const std::array<double, 6>& c) {
    for (int k = 0; k < 3; ++k)
        if (!(c[k] > 0) || !(c[3 + k] > 0 && c[3 + k] < 180))
            fatal_line(" " + std::string(routine) + ": the unit cell of " + std::string(file) +
                       " is not a cell (lengths must be positive, angles between 0 and 180)");
}

// The locator is shared by all reads on this unit, so it is reset after opening here and again in
// close_input; a search then does not carry over from one file to the next.
void open_input(std::string_view file) {
    vxopen(coordinate_unit, file, "O", "F", "R");
    nxtsec_crd_reset();
}

void close_input() {
    nxtsec_crd_reset();
    units::close(coordinate_unit);
}

} // namespace

void ensure_arrays(std::int32_t natom) {
    // A negative count would turn into a huge size when converted to unsigned, so it is raised to
    // 0 first.
    const auto n = 3 * static_cast<std::size_t>(std::max(natom, 0));
    size_array(acceleration, n);
    size_array(old_acceleration, n);
    size_array(old_crd, n);
}

void am_runmd_init(std::int32_t natom) {
    if (amoeba_mdin::beeman_integrator == 1)
        ensure_arrays(natom);
}

void am_runmd_reset() {
    first = 1;
    // Cleared together with the arrays, since the flag promises values that the releases below
    // discard.
    accelerations_read = false;
    release(acceleration);
    release(old_acceleration);
    release(old_crd);
}

std::string dimension_text(std::int32_t natom) {
    std::string text = "(3," + std::to_string(natom) + ")";
    // The longest positive 32-bit count gives 14 characters, so the result is 16 wide: natom = 22
    // gives "(3,22)" and 10 blanks. The maximum keeps resize from ever cutting the text.
    text.resize(std::max<std::size_t>(text.size(), 16), ' ');
    return text;
}

void am_runmd_write_restrt(std::int32_t natom, double time, std::string_view title,
                           std::string_view name, std::span<const double> x,
                           std::span<const double> v, char status) {
    const auto n3 = 3 * static_cast<std::size_t>(natom);
    // The spans taken below need at least n3 values in both acceleration arrays. If no integrator
    // set-up sized them, they are created here and zeros are written. A natom that differs from
    // their present size also zeroes them, so it must match the count they were filled for.
    ensure_arrays(natom);
    // The caller's status applies to one write. The flag is cleared before the writing starts, so
    // the next call uses 'O' whatever happens in between.
    const char code = first != 0 ? status : 'O';
    first = 0;
    const std::string dimension = dimension_text(natom);
    std::string heading(title);
    // A title of blanks alone shrinks to an empty line; the line is still written, so the title
    // section keeps its data line.
    while (!heading.empty() && heading.back() == ' ')
        heading.pop_back();
    const process_env::Local_time now = process_env::now();
    const auto& cell = ewald::unitcell;
    write_replacing(restart_unit, std::string(name), code, [&](int unit) {
        // The year is reduced to two digits, and adding 100 before the second remainder keeps it
        // non-negative: 2031 gives 31, while 1999 gives -1, then 99.
        units::write(unit, "(a,i2.2,a,i2.2,a,i2.2,a,i2.2,a,i2.2,a,i2.2)",
                     {"%VERSION  VERSION_STAMP = V0001.000  DATE = ", now.month, "/", now.day, "/",
                      ((now.year - 2000) % 100 + 100) % 100, "  ", now.hour, ":", now.minute, ":",
                      now.second});
        units::write_line(unit, "%FLAG TITLE");
        units::write_line(unit, "%FORMAT(a)");
        units::write_line(unit, heading);
        units::write_line(unit, "%FLAG ATOMIC_COORDS_SIMULATION_TIME");
        units::write_line(unit, "%FORMAT(E16.8)");
        units::write(unit, "(E16.8)", {time});
        write_list_section(unit, "ATOMIC_COORDS", dimension, natom, x.first(n3), 1.0);
        // A velocity of 20.455 A/ps is stored as 1.0; am_runmd_get_coords multiplies by the same
        // factor, so a write and a read return the value to within the printed digits.
        write_list_section(unit, "ATOMIC_VELOCITIES", dimension, natom, v.first(n3),
                           1.0 / velocity_factor);
        write_list_section(unit, "ATOMIC_ACCELERATIONS", dimension, natom,
                           std::span<const double>(acceleration).first(n3),
                           1.0 / acceleration_factor);
        write_list_section(unit, "OLD_ATOMIC_ACCELERATIONS", dimension, natom,
                           std::span<const double>(old_acceleration).first(n3),
                           1.0 / acceleration_factor);
        // No count section goes with the cell, as it has six values in a fixed order that the
        // readers here depend on.
        units::write_line(unit, "%FLAG UNIT_CELL_PARAMETERS");
        units::write(unit, "(a,a)", {"%COMMENT lengths a,b,c; ", "then angles alpha,beta,gamma"});
        units::write_line(unit, "%FORMAT(3e20.12)");
        write_values(unit, std::array{cell.a, cell.b, cell.c, cell.alpha, cell.beta, cell.gamma},
                     1.0);
    });
}

void am_runmd_get_coords(std::int32_t natom, double& t, std::int32_t irest, std::int32_t ntb,
                         double* x, double* v) {
    const std::string file(file_io_dat::inpcrd.trimmed());
    // Tested before natom is converted to an unsigned size and used as a divisor in the velocity
    // message.
    if (natom < 1)
        fatal_line(" AMOEBA_get_coords: the atom count " + std::to_string(natom) +
                   " is not positive");
    open_input(file);
    Sectioned_reader r("AMOEBA_get_coords", file);
    const auto n3 = 3 * static_cast<std::size_t>(natom);

    r.require("ATOMIC_COORDS_SIMULATION_TIME");
    double time = 0;
    r.reals("ATOMIC_COORDS_SIMULATION_TIME", {&time, 1});
    t = time;

    // A bead setting of 0 or less counts as one bead. Both x and v must have room for 3 * natom *
    // beads values even when the file holds a single bead, because the copies are written there.
    const std::int64_t beads = std::max(amoeba_mdin::am_nbead, 1);
    read_list(r, "ATOMIC_COORDS", natom, beads, {x, n3 * beads}, 1.0,
              " AMOEBA_get_coords: wrong number of atomic coords");

    // A bead run's restart holds every bead; a file of one bead starts them all alike.
    if (irest != 0) {
        read_list(r, "ATOMIC_VELOCITIES", natom, beads, {v, n3 * beads}, velocity_factor,
                  " AMOEBA_get_coords: wrong number of atomic velocities");
        const double c = value_checks::light_speed_a_per_ps;
        // The velocities are already in A/ps here, the unit of c. The atom number is counted
        // within its bead: with natom = 10, k = 36 is the 13th triple, which is reported as atom
        // 3. The negated test also stops on NaN.
        for (std::size_t k = 0; k < n3 * static_cast<std::size_t>(beads); k += 3)
            if (!(v[k] * v[k] + v[k + 1] * v[k + 1] + v[k + 2] * v[k + 2] <= c * c))
                fatal_line(" AMOEBA_get_coords: atom " + std::to_string(k / 3 % natom + 1) +
                           " in '" + file + "' has a velocity above the speed of light");
        if (amoeba_mdin::beeman_integrator == 1) {
            // Sized for all beads, since read_list takes its room from the length of the arrays it
            // is given.
            ensure_arrays(static_cast<std::int32_t>(natom * beads));
            read_list(r, "ATOMIC_ACCELERATIONS", natom, beads, acceleration, acceleration_factor,
                      " AMOEBA_get_coords: wrong number of atomic accelerations");
            read_list(r, "OLD_ATOMIC_ACCELERATIONS", natom, beads, old_acceleration,
                      acceleration_factor,
                      " AMOEBA_get_coords: wrong number of old atomic accelerations");
            // Set after both lists are in, so the flag never stands for a half-filled pair.
            accelerations_read = true;
        }
    }

    if (ntb > 0) {
        r.require("UNIT_CELL_PARAMETERS");
        std::array<double, 6> c{};
        r.reals("UNIT_CELL_PARAMETERS", c);
        // The cell is checked before fill_ucell replaces the engine's cell, so bad lengths or
        // angles do not get into it.
        check_cell("AMOEBA_get_coords", file, c);
        ewald::fill_ucell(c[0], c[1], c[2], c[3], c[4], c[5]);
        units::write(out,
                     "(t2,'NEW EWALD BOX PARAMETERS from inpcrd file:',           "
                     "/5x,'A     =',f10.5,'  B    =',f10.5,'  C     =',f10.5,/,           "
                     "/5x,'ALPHA =',f10.5,'  BETA =',f10.5,'  GAMMA =',f10.5,/)",
                     {c[0], c[1], c[2], c[3], c[4], c[5]});
    }
    close_input();
}

// Leaves the engine's cell alone, and assigns the six results only after the values have passed
// check_cell.
void am_runmd_get_ucell_info(std::string_view file, double& a, double& b, double& c, double& alpha,
                             double& beta, double& gamma) {
    open_input(file);
    Sectioned_reader r("AMOEBA_get_ucell_info", std::string(file));
    if (!r.locate("UNIT_CELL_PARAMETERS"))
        fatal_line(" AMOEBA_get_ucell_info: UNIT_CELL_PARAMETERS missing");
    std::array<double, 6> cell{};
    r.reals("UNIT_CELL_PARAMETERS", cell);
    check_cell("AMOEBA_get_ucell_info", file, cell);
    close_input();
    a = cell[0];
    b = cell[1];
    c = cell[2];
    alpha = cell[3];
    beta = cell[4];
    gamma = cell[5];
}

std::array<double, 6> am_runmd_coordinate_extents(std::string_view file) {
    open_input(file);
    Sectioned_reader r("AMOEBA_get_coords", std::string(file));
    const std::int64_t m = r.count("ATOMIC_COORDS_NUM_LIST");
    // The error_code form reports a failure instead of throwing. The size bounds the count before
    // memory is requested: 1000 atoms need at least 3000 bytes, so a damaged count ends here and
    // not in a huge allocation.
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    // Every value takes at least one character of the file.
    if (m < 1 || ec || static_cast<std::uintmax_t>(3 * m) > size)
        fatal_line(" AMOEBA_get_coords: wrong number of atomic coords");
    r.require("ATOMIC_COORDS_LIST");
    std::vector<double> x(3 * static_cast<std::size_t>(m));
    r.reals("ATOMIC_COORDS_LIST", x);
    close_input();
    // Both corners start at the first atom, which exists because m is at least 1. A single atom
    // gives equal minimum and maximum.
    std::array<double, 6> e{x[0], x[1], x[2], x[0], x[1], x[2]};
    for (std::size_t i = 0; i < x.size(); i += 3)
        for (int k = 0; k < 3; ++k) {
            e[k] = std::min(e[k], x[i + k]);
            e[3 + k] = std::max(e[3 + k], x[i + k]);
        }
    return e;
}

void am_runmd_scale_cell(std::int32_t natom, double pressure, double dt, double pres0, double taup,
                         double* x) {
    // At the target pressure base is 1 and nothing moves. If compress * dt / taup is 0.001 and the
    // pressure is 9 bar too high, base is 1.009 and each length grows by its cube root, about
    // 1.002991.
    const double base = 1.0 + amoeba_mdin::compress * dt / taup * (pressure - pres0);
    const double f = std::cbrt(base);
    // The cube root of a negative number is finite, so the sign of base needs its own test. A zero
    // taup or a NaN pressure is caught by the finiteness test.
    if (!(std::isfinite(f) && base > 0.0))
        fatal_line(" am_runmd_scale_cell: the pressure (" + std::to_string(pressure) +
                   " bar) gives no cell scale factor");
    // Must come before the loop, which takes fractional coordinates with the reciprocal vectors of
    // the previous cell and rebuilds positions with the new cell vectors.
    ewald::redo_ucell({f, f, f});
    const auto& cell = ewald::unitcell;
    for (std::int32_t i = 0; i < natom; ++i) {
        double* p = x + 3 * static_cast<std::size_t>(i);
        // All three fractional coordinates are finished before p is overwritten, since each of
        // them needs the old p[0], p[1] and p[2]. As the three factors are equal, the net effect
        // is a multiplication by f: with f = 1.002, 10.0 becomes 10.02.
        std::array<double, 3> s{};
        for (int j = 0; j < 3; ++j)
            s[j] = p[0] * cell.old_recip[3 * j] + p[1] * cell.old_recip[1 + 3 * j] +
                   p[2] * cell.old_recip[2 + 3 * j];
        for (int k = 0; k < 3; ++k)
            p[k] = cell.ucell[k] * s[0] + cell.ucell[k + 3] * s[1] + cell.ucell[k + 6] * s[2];
    }
}

} // namespace kestro::amoeba_runmd

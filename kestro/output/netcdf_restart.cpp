/*
 * Writes and reads restart files in NetCDF form. The writer checks its arrays, fills a temporary
 * file through Pending_restart, closes it and only then puts it in place of the restart. The
 * readers open the file, let the setup calls find the variables, read them and close it again.
 * Variable ids such as coordvid are shared state, so they have to be used before another file is
 * set up. A failure that is detected ends the run instead of returning to the caller.
 */
#include "kestro/output/netcdf_restart.h"

#include <netcdf.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "kestro/core/file_io_dat.h"
#include "kestro/core/text_utils.h"
#include "kestro/core/unitcell_rec.h"
#include "kestro/core/value_checks.h"
#include "kestro/output/netcdf_traj.h"
#include "kestro/output/restart_writers.h"
#include "lib/constants.h"
#include "lib/fixed_text.h"
#include "lib/mexit.h"
#include "lib/netcdf_conventions.h"
#include "lib/run_files.h"
#include "lib/units.h"

namespace kestro::binrestart {

namespace vm = velmonetcdf_mod;

namespace {

[[noreturn]] void stop() {
    mexit(6, 1);
}

[[noreturn]] void stop_with(std::string_view line) {
    units::write(6, "(a)", {line});
    stop();
}

// File names may come blank-padded.
std::string trimmed(std::string_view name) {
    return std::string(trim_right(name));
}

// A restart that cannot be read: the library's message when there is one, then the file.
[[noreturn]] void unreadable(const std::string& name, int status = NC_NOERR,
                             std::string_view context = {}) {
    if (status != NC_NOERR)
        vm::write_nc_error(6, status, context);
    stop_with("FATAL: Could not read NetCDF restart file " + name);
}

int open_or_stop(const std::string& name) {
    int ncid = -1;
    if (vm::nc_openread(name, ncid) != 0)
        unreadable(name);
    return ncid;
}

// Opens and reads the header; the file's atom count.
int open_restart(const std::string& name, int& ncid, Fixed_text<80>& title, double& time) {
    // The setup call below also sets coordvid, velocityvid and remd_values_var_id for this file;
    // -1 for velocities or replica values means the file has none. The file stays open, and the
    // caller has to close ncid.
    ncid = open_or_stop(name);
    int natom = 0;
    if (vm::nc_setuprestart(ncid, title, natom, coordvid, velocityvid, remd_values_var_id, time) !=
        0)
        unreadable(name);
    return natom;
}

// The comparison is made in signed long on both sides. An array larger than needed passes.
void check_size(std::size_t have, long need, std::string_view what, const std::string& name) {
    if (static_cast<long>(have) < need)
        stop_with("FATAL: NetCDF restart " + name + " needs " + std::to_string(need) + " " +
                  std::string(what) + " values, the array holds " + std::to_string(have));
}

// The temporary file being written; removed when a write fails.
struct Pending_restart {
    run_files::Temporary temp;
    int ncid = -1;

    // Closes the NetCDF handle before the temporary file is removed. An ncid of -1 means there is
    // no open handle, which holds before nc_create and once the writer has taken the id for its
    // final close.
    void drop() {
        if (ncid >= 0)
            ::nc_close(ncid);
        ncid = -1;
        run_files::close_temporary(temp, true);
    }
    void check(int status, std::string_view context) {
        if (status == NC_NOERR)
            return;
        // The path is copied before drop() hands temp over for removal, because the message still
        // has to name the file.
        const std::string tmp = temp.path;
        drop();
        bintraj::stop_on_nc_error(status, std::string(context) + " (file \"" + tmp + "\")");
    }
};

// A value of the restart that is not finite stops the run naming the file, the variable and,
// for per-atom variables (three values each), the atom.
void require_finite(const std::string& name, std::string_view variable,
                    std::span<const double> values, bool per_atom) {
    const auto bad =
        std::find_if(values.begin(), values.end(), [](double v) { return !std::isfinite(v); });
    if (bad == values.end())
        return;
    // k is the index of the first value that is not finite. For per-atom data k / 3 gives the
    // atom: k = 7 leads to values 6 to 8 and is reported as atom 3, with all three components
    // shown.
    const auto k = static_cast<std::size_t>(bad - values.begin());
    std::string what;
    if (per_atom) {
        const double* p = values.data() + 3 * (k / 3);
        what = " of atom " + std::to_string(k / 3 + 1) + " is not finite: (" +
               value_checks::number_text(p[0]) + ", " + value_checks::number_text(p[1]) + ", " +
               value_checks::number_text(p[2]) + ")";
    } else {
        what = " is not finite: " + value_checks::number_text(*bad);
    }
    stop_with("FATAL: NetCDF restart " + name + ": variable '" + std::string(variable) + "'" +
              what);
}

constexpr const char* generator_var = "mcbarostat_generator";
constexpr const char* integers_var = "mcbarostat_integers";
constexpr const char* dvmax_var = "mcbarostat_dvmax";
constexpr std::size_t generator_len = 100; // the table, borrow, its step and modulus
constexpr std::size_t integers_len = 5;    // both lags, the seed, attempts, successes

void write_barostat(Pending_restart& out, const Barostat_state& b) {
    int gdim = -1, idim = -1, gvar = -1, ivar = -1, dvar = -1;
    // The coordinates are already in the file, so it is in data mode: nc_redef goes back to define
    // mode for the new dimensions and variables, and nc_enddef must come before the first value is
    // put.
    out.check(nc_redef(out.ncid), "define barostat state");
    out.check(nc_def_dim(out.ncid, "mcbarostat_generator_length", generator_len, &gdim),
              "define barostat state");
    out.check(nc_def_dim(out.ncid, "mcbarostat_integers_length", integers_len, &idim),
              "define barostat state");
    out.check(nc_def_var(out.ncid, generator_var, NC_DOUBLE, 1, &gdim, &gvar),
              "define barostat state");
    out.check(nc_def_var(out.ncid, integers_var, NC_INT, 1, &idim, &ivar), "define barostat state");
    out.check(nc_def_var(out.ncid, dvmax_var, NC_DOUBLE, 0, nullptr, &dvar),
              "define barostat state");
    out.check(nc_enddef(out.ncid), "define barostat state");
    std::vector<double> g(b.gen.table.begin(), b.gen.table.end());
    // This order, table first and then borrow, step and modulus, is the one read_barostat unpacks;
    // the same holds for the five integers below. A change here needs the matching change there.
    g.insert(g.end(), {b.gen.borrow, b.gen.borrow_step, b.gen.borrow_modulus});
    const int n[integers_len] = {b.gen.lag_first, b.gen.lag_second, b.seed, b.attempts,
                                 b.successes};
    out.check(nc_put_var_double(out.ncid, gvar, g.data()), "write barostat state");
    out.check(nc_put_var_int(out.ncid, ivar, n), "write barostat state");
    out.check(nc_put_var_double(out.ncid, dvar, &b.dvmax), "write barostat state");
}

[[noreturn]] void bad_barostat(const std::string& name, std::string_view what) {
    stop_with("FATAL: NetCDF restart " + name + ": variable " + std::string(what) +
              " does not hold a barostat state");
}

// The barostat's variables of an open restart, checked before any of them indexes the
// generator's table; nothing when the file has none.
std::optional<Barostat_state> read_barostat(int ncid, const std::string& name) {
    int gvar = -1, ivar = -1, dvar = -1;
    if (nc_inq_varid(ncid, generator_var, &gvar) != NC_NOERR)
        return std::nullopt;
    if (nc_inq_varid(ncid, integers_var, &ivar) != NC_NOERR)
        bad_barostat(name, integers_var);
    if (nc_inq_varid(ncid, dvmax_var, &dvar) != NC_NOERR)
        bad_barostat(name, dvmax_var);
    // Gives the element count of a variable: 1 for a scalar, the dimension's length for one
    // dimension, and 0 for more dimensions or a failed query, which matches none of the expected
    // lengths. dvmax may thus be a scalar or an array of one.
    const auto length_of = [&](int var) {
        int ndims = 0, dim = -1;
        std::size_t len = 0;
        if (nc_inq_varndims(ncid, var, &ndims) != NC_NOERR || ndims > 1)
            return std::size_t{0};
        if (ndims == 0)
            return std::size_t{1};
        nc_inq_vardimid(ncid, var, &dim);
        nc_inq_dimlen(ncid, dim, &len);
        return len;
    };
    // The lengths are checked before the reads because nc_get_var fills as many values as the
    // file's variable has, while g and n have fixed sizes.
    if (length_of(gvar) != generator_len)
        bad_barostat(name, generator_var);
    if (length_of(ivar) != integers_len)
        bad_barostat(name, integers_var);
    if (length_of(dvar) != 1)
        bad_barostat(name, dvmax_var);
    std::vector<double> g(generator_len);
    int n[integers_len] = {0, 0, 0, 0, 0};
    Barostat_state b;
    if (nc_get_var_double(ncid, gvar, g.data()) != NC_NOERR)
        bad_barostat(name, generator_var);
    if (nc_get_var_int(ncid, ivar, n) != NC_NOERR)
        bad_barostat(name, integers_var);
    if (nc_get_var_double(ncid, dvar, &b.dvmax) != NC_NOERR)
        bad_barostat(name, dvmax_var);
    const std::size_t table = b.gen.table.size();
    // Table entries must lie in [0, 1); the three borrow numbers after them only have to be finite
    // and not negative. NaN needs the isfinite test, as neither comparison would catch it.
    for (std::size_t k = 0; k < generator_len; ++k)
        if (!std::isfinite(g[k]) || g[k] < 0.0 || (k < table && g[k] >= 1.0))
            bad_barostat(name, generator_var);
    // Lags count from 1, so 1 up to the table's length is accepted. Successes may not exceed
    // attempts: 40 attempts with 41 successes are refused. The seed in n[2] is taken as it is.
    const auto lag_ok = [&](int lag) { return lag >= 1 && lag <= static_cast<int>(table); };
    if (!lag_ok(n[0]) || !lag_ok(n[1]) || n[3] < 0 || n[4] < 0 || n[4] > n[3])
        bad_barostat(name, integers_var);
    if (!std::isfinite(b.dvmax) || !(b.dvmax > 0.0))
        bad_barostat(name, dvmax_var);
    std::copy(g.begin(), g.begin() + static_cast<std::ptrdiff_t>(table), b.gen.table.begin());
    b.gen.borrow = g[table];
    b.gen.borrow_step = g[table + 1];
    b.gen.borrow_modulus = g[table + 2];
    b.gen.lag_first = n[0];
    b.gen.lag_second = n[1];
    b.gen.seeded = true;
    b.seed = n[2];
    b.attempts = n[3];
    b.successes = n[4];
    return b;
}

} // namespace

void write_nc_restart(std::string_view filename, std::string_view title, char owrite, int natom,
                      int ntb, bool first, std::span<const double> coords,
                      std::span<const double> velocities, double time, bool write_velocities) {
    const std::string name = trimmed(filename);
    if (natom < 1)
        stop_with("FATAL: NetCDF restart needs at least one atom, got " + std::to_string(natom));
    const long n3 = 3L * natom;
    check_size(coords.size(), n3, "coordinate", name);
    if (write_velocities)
        check_size(velocities.size(), n3, "velocity", name);
    std::error_code ec;
    // The test applies to the first write only, so later calls can replace the file. If exists()
    // fails, ec takes the error and the write goes on.
    if (first && owrite == 'N' && std::filesystem::exists(name, ec)) {
        units::write(vm::mdout, "(a,a)", {vm::file_exists_message, name});
        stop();
    }

    // A NetCDF file is read back as it is written: a device or pipe cannot hold one.
    if (run_files::written_in_place(name))
        stop_with("FATAL: NetCDF restart " + name +
                  " is not a regular file; a NetCDF file cannot be written to it");
    // Made anew beside it, never through a link; the library opens this very file.
    Pending_restart out;
    const std::string target = restart_target(name);
    if (const std::string why = run_files::make_temporary(target, out.temp); !why.empty())
        stop_with("write_nc_restart(): Could not open restart \"" + name +
                  "\": no temporary file \"" + target +
                  ".tmp.XXXXXX\" can be made beside it: " + why);
    celllengthvid = cellanglevid = remd_values_var_id = -1;
    int forcevid = -1;
    if (vm::nc_create(out.temp.reach, 'R', true, natom, true, write_velocities, ntb > 0, false,
                      true, false, title, out.ncid, timevid, coordvid, velocityvid, forcevid,
                      celllengthvid, cellanglevid, remd_values_var_id) != 0) {
        out.drop();
        if (first)
            stop();
        stop_with("write_nc_restart(): Could not open restart");
    }
    out.check(nc_put_var_double(out.ncid, timevid, &time), "write time");
    out.check(nc_put_var_double(out.ncid, coordvid, coords.data()), "write atom coords");
    if (write_velocities)
        out.check(nc_put_var_double(out.ncid, velocityvid, velocities.data()), "write velocities");
    // The box comes from the shared ewald::unitcell, not from an argument. nc_create was given the
    // same ntb > 0 condition for the cell variables written here.
    if (ntb > 0) {
        const auto& uc = ewald::unitcell;
        const double lengths[3] = {uc.a, uc.b, uc.c};
        const double angles[3] = {uc.alpha, uc.beta, uc.gamma};
        out.check(nc_put_var_double(out.ncid, celllengthvid, lengths), "write cell lengths");
        out.check(nc_put_var_double(out.ncid, cellanglevid, angles), "write cell angles");
    }
    // The hook may be unset, and it may return no state; in both cases the file gets no barostat
    // variables. They go along with velocities only, matching read_nc_restart, which looks for
    // them only when ntx is 5.
    if (write_velocities && barostat_to_write != nullptr)
        if (const std::optional<Barostat_state> b = barostat_to_write())
            write_barostat(out, *b);
    // out.ncid is cleared before the close so that a failing close, which leads through check to
    // drop(), does not close the same id again. The file replaces the restart only after this
    // close has succeeded.
    const int ncid = out.ncid;
    out.ncid = -1;
    out.check(::nc_close(ncid), "Closing NetCDF file");
    replace_durably(out.temp, name);
}

void read_nc_restart(std::string_view filename, Fixed_text<80>& title, int ntx, int& natom,
                     std::span<double> coords, std::span<double> velocities,
                     std::span<double> remd_values, int remd_dimension, double& time) {
    const std::string name = trimmed(filename);
    int ncid = -1;
    const int file_natom = open_restart(name, ncid, title, time);
    // A natom of -1 takes the file's count; any other value must equal it. With natom = 100 and a
    // file of 99 atoms the run stops.
    if (natom != -1 && natom != file_natom) {
        units::write(6, "(2x,a)", {"FATAL: NATOM mismatch in restart and topology files."});
        kestro_lib::write_natom_counts(6, file_natom, name, natom, file_io_dat::parm.trimmed());
        stop();
    }
    natom = file_natom;
    const long n3 = 3L * natom;
    check_size(coords.size(), n3, "coordinate", name);
    if (int st = nc_get_var_double(ncid, coordvid, coords.data()); st != NC_NOERR)
        unreadable(name, st, "reading restart coordinates");
    require_finite(name, "time", {&time, 1}, false);
    if (!value_checks::positions_readable(6, coords, natom, name))
        stop();
    // For any other ntx the velocities array and barostat_read keep what they held. With 5, a file
    // without velocities is an error, and barostat_read becomes empty when the file has no
    // barostat variables.
    if (ntx == 5) {
        if (velocityvid == -1) {
            units::write(6, "(2x,a)",
                         {"FATAL: ntx=5 specified but no velocities in INPCRD " + name});
            units::write_line(6, " " + name +
                                     ": the NetCDF restart has no velocities, which ntx = 5 "
                                     "reads. To start from its coordinates with new velocities "
                                     "give irest = 0, ntx = 1 (tempi sets their temperature)");
            stop();
        }
        check_size(velocities.size(), n3, "velocity", name);
        if (int st = nc_get_var_double(ncid, velocityvid, velocities.data()); st != NC_NOERR)
            unreadable(name, st, "reading restart velocities");
        require_finite(name, "velocities", velocities.first(static_cast<std::size_t>(n3)), true);
        barostat_read = read_barostat(ncid, name);
    }
    // Without the variable the whole array is set to the no-input value. With the variable but a
    // remd_dimension of 0, the array is not touched.
    if (remd_values_var_id == -1) {
        std::fill(remd_values.begin(), remd_values.end(), constants::no_input_value_float);
    } else if (remd_dimension > 0) {
        check_size(remd_values.size(), remd_dimension, "replica", name);
        int ndims = 0;
        nc_inq_varndims(ncid, remd_values_var_id, &ndims);
        const std::size_t start[1] = {0};
        // A scalar variable holds one value whatever remd_dimension says: with remd_dimension = 3
        // only remd_values[0] is read and checked, and the other two keep their contents.
        const std::size_t count[1] = {ndims == 0 ? 1 : static_cast<std::size_t>(remd_dimension)};
        if (int st = nc_get_vara_double(ncid, remd_values_var_id, start, count, remd_values.data());
            st != NC_NOERR)
            unreadable(name, st, "read_nc_restart(): Getting restart remd_values");
        require_finite(name, "remd_values", remd_values.first(count[0]), false);
    }
    vm::nc_close(ncid);
}

void read_nc_restart_box(std::string_view filename, double& a, double& b, double& c, double& alpha,
                         double& beta, double& gamma) {
    const std::string name = trimmed(filename);
    const int ncid = open_or_stop(name);
    // A file without a readable box is an error here, so this call is only for restarts that must
    // have one.
    if (vm::nc_readrestartbox(ncid, a, b, c, alpha, beta, gamma) != 0)
        stop_with("FATAL: NetCDF restart has no readable box: " + name);
    vm::nc_close(ncid);
    units::write(6, "(a)", {"| NetCDF restart box info found"});
}

// Entries 0 to 2 receive the smallest x, y and z, entries 3 to 5 the largest.
void read_nc_restart_extents(std::string_view filename, std::array<double, 6>& extents) {
    const std::string name = trimmed(filename);
    int ncid = -1;
    Fixed_text<80> title;
    double time = 0;
    const int natom = open_restart(name, ncid, title, time);
    std::vector<double> x(3 * static_cast<std::size_t>(natom));
    if (int st = nc_get_var_double(ncid, coordvid, x.data()); st != NC_NOERR)
        unreadable(name, st, "reading restart coordinates");
    vm::nc_close(ncid);
    for (int k = 0; k < 3; ++k) {
        // Both ends start from the first atom, and the inner loop takes every third value from the
        // second atom on. x values of 2, -1 and 5 give extents[0] = -1 and extents[3] = 5.
        extents[k] = extents[k + 3] = x[k];
        for (std::size_t i = 3 + k; i < x.size(); i += 3) {
            extents[k] = std::min(extents[k], x[i]);
            extents[k + 3] = std::max(extents[k + 3], x[i]);
        }
    }
}

void read_nc_remd_types(std::string_view filename, std::span<int> remd_types, int remd_dimension) {
    const std::string name = trimmed(filename);
    int ncid = -1;
    if (vm::nc_openread(name, ncid) != 0)
        stop_with("read_nc_remd_types(): Could not open restart file.");
    remd_types_var_id = vm::nc_setupremdtypes(ncid);
    if (remd_types_var_id == -1) {
        // Only the first entry marks the missing variable; the rest of the array stays as it was,
        // so callers have to look at remd_types[0].
        if (!remd_types.empty())
            remd_types[0] = -1;
    } else if (remd_dimension > 0) {
        check_size(remd_types.size(), remd_dimension, "replica type", name);
        const std::size_t start[1] = {0};
        const std::size_t count[1] = {static_cast<std::size_t>(remd_dimension)};
        if (int st = nc_get_vara_int(ncid, remd_types_var_id, start, count, remd_types.data());
            st != NC_NOERR)
            unreadable(name, st, "read_nc_remd_types(): Getting remd_types");
    }
    vm::nc_close(ncid);
}

void read_nc_remd_dimension(std::string_view filename, int& remd_dimension) {
    int ncid = -1;
    if (vm::nc_openread(trimmed(filename), ncid) != 0)
        stop_with("read_nc_remd_dimension(): Could not open restart file.");
    int length = 0;
    remd_dimension_var_id = vm::nc_setupremddimension(ncid, length);
    // -1 tells a file without this variable from one that gives a length.
    remd_dimension = remd_dimension_var_id == -1 ? -1 : length;
    vm::nc_close(ncid);
}

} // namespace kestro::binrestart

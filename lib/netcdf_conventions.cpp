/*
 * Creates, checks and reads NetCDF restart and trajectory files marked with the VELMORESTART and
 * VELMO conventions. For writing, nc_setupvelmonetcdf stores the message unit and program names,
 * nc_create lays out the file and leaves it ready for data, and nc_defineremdindices may then
 * reopen the definitions to add replica-exchange variables. For reading, the header is checked
 * before the library opens the file, the set-up functions turn variable names into ids, and the
 * read functions use those ids. An id of -1 stands for an absent item, and a status of 0 for
 * success. Library errors mostly pass through nc_error, which reports them on the shared unit
 * mdout.
 */
#include "lib/netcdf_conventions.h"

#include <fcntl.h>
#include <netcdf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string>

#include "lib/ffmt_read.h"
#include "lib/fixed_text.h"
#include "lib/netcdf_header.h"
#include "lib/units.h"

namespace kestro::velmonetcdf_mod {

// Zero silences the library errors of nc_error, the header faults of sound_header and the
// missing-title note. Messages sent directly through say or units::write, such as a wrong
// Conventions text, appear regardless.
int verbose_netcdf = 1;
int mdout = 0;
// Both names are cut to 10 characters by nc_setupvelmonetcdf and written by nc_create as global
// attributes, so they have to be set before a file is created.
Fixed_text<10> programname;
Fixed_text<10> programversion;

namespace {

// The library takes C strings, and a string_view need not end in a NUL, so names are copied before
// they are passed on.
std::string cstr(std::string_view s) {
    return std::string(s);
}

void say(std::string_view line) {
    units::write(mdout, "(a)", {line});
}

// A text attribute as a Fortran character(80) variable holds it: cut at 80, blank-extended.
int get_text_att(int ncid, int varid, std::string_view name, std::string& value) {
    const std::string n = cstr(name);
    std::size_t len = 0;
    // The length is asked for first because the library copies exactly that many characters and
    // adds no terminator. `value` changes only when both calls succeed. Since the result is filled
    // to 80 with blanks, callers compare it with padded_equal and not with ==.
    if (int st = nc_inq_attlen(ncid, varid, n.c_str(), &len); st != NC_NOERR)
        return st;
    std::string buf(len, ' ');
    if (int st = nc_get_att_text(ncid, varid, n.c_str(), buf.data()); st != NC_NOERR)
        return st;
    buf.resize(80, ' ');
    value = buf;
    return NC_NOERR;
}

int put_text_att(int ncid, int varid, const char* name, std::string_view text) {
    return nc_put_att_text(ncid, varid, name, text.size(), text.data());
}

// Library calls of the set-up: true when the call failed (its error already reported).
bool failed(int status, Context context = std::nullopt) {
    return nc_error(status, context) != 0;
}

int dim_length(int ncid, int dimid, int& length) {
    std::size_t len = 0;
    const int st = nc_inq_dimlen(ncid, dimid, &len);
    if (st == NC_NOERR)
        length = static_cast<int>(len);
    return st;
}

// Opens without any message; the id or -1.
int open_silent(std::string_view name, int mode) {
    int ncid = -1;
    // The header check comes first, so a file with a faulty header does not reach nc_open. Neither
    // fault is reported, whatever verbose_netcdf says, because callers use this to ask whether a
    // file is usable.
    if (!netcdf_header::check(name).empty() || nc_open(cstr(name).c_str(), mode, &ncid) != NC_NOERR)
        return -1;
    return ncid;
}

// The header walk before the library opens a file; a fault is written on mdout (when verbose).
bool sound_header(std::string_view name) {
    const std::string fault = netcdf_header::check(name);
    if (fault.empty())
        return true;
    if (verbose_netcdf != 0)
        units::write(mdout, "(a,a,a,a)", {"Error: NetCDF file ", name, ": ", fault});
    return false;
}

// Opening is silent, but nc_checkconventions writes its own messages, so a readable NetCDF file of
// another convention does leave a line on mdout. The `::` picks the library's close; the plain
// name would find the wrapper of this namespace, which reports errors.
bool check_file(std::string_view name, bool restart) {
    const int ncid = open_silent(name, NC_NOWRITE);
    if (ncid < 0)
        return false;
    const bool ok = nc_checkconventions(ncid, restart) == 0;
    ::nc_close(ncid);
    return ok;
}

} // namespace

// Returns the reason why `name` cannot be replaced, or an empty string when nothing stands in the
// way. A path that stat cannot reach also gives an empty string, and the error is then left to the
// create call that follows.
std::string cannot_overwrite(std::string_view name) {
    const std::string path(name);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return {}; // made anew
    if (!S_ISREG(st.st_mode))
        return S_ISDIR(st.st_mode) ? "Is a directory"
                                   : "not a regular file (a NetCDF file is read back as it is "
                                     "written, which a device or pipe cannot do)";
    // A trial opening for writing, without O_TRUNC or O_CREAT, so the contents of the existing
    // file stay as they are. It tells whether the permissions and the file system allow writing;
    // errno is read before another call can change it.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return std::strerror(errno);
    ::close(fd);
    return {};
}

void nc_setupvelmonetcdf(int unit, std::string_view program, std::string_view version) {
    mdout = unit;
    programname = program.substr(0, 10);
    programversion = version.substr(0, 10);
}

void write_nc_error(int unit, int status, Context context) {
    // The library's text is cut at 80 characters before its trailing blanks are dropped.
    const std::string_view text = trim_right(std::string_view(nc_strerror(status)).substr(0, 80));
    units::write(unit, "(a,a)", {"NetCDF error: ", text});
    if (context)
        units::write(unit, "(a,a)", {"  at ", *context});
}

// Turns a library status into 0 or 1. The 1 is returned even when verbose_netcdf is 0, so
// silencing the messages does not hide a failure from the caller.
int nc_error(int status, Context context) {
    if (status == NC_NOERR)
        return 0;
    if (verbose_netcdf != 0)
        write_nc_error(mdout, status, context);
    return 1;
}

// For calls whose failure is worth a message but changes nothing in the flow; the result of
// nc_error is dropped.
void checkncerror(int status, Context context) {
    nc_error(status, context);
}

// ---- creating files

int nc_define_var(int ncid, std::string_view name, int type, int ndims,
                  std::span<const int> dimids) {
    // A count outside 0 to 3 is taken as 3, the most dimensions used here. The size test below
    // then keeps the library from reading past the end of `dimids`. With ndims = 0 the library
    // defines a scalar and does not look at the ids, which lets callers pass an array holding -1
    // as filler.
    if (ndims < 0 || ndims > 3)
        ndims = 3;
    if (dimids.size() < static_cast<std::size_t>(ndims)) {
        say("Internal Error: nc_define_var given fewer dimension ids than dimensions.");
        return -1;
    }
    int varid = -1;
    if (failed(nc_def_var(ncid, cstr(name).c_str(), type, ndims, dimids.data(), &varid)))
        return -1;
    return varid;
}

// Works in the order the format asks for: create the file, define dimensions, variables and
// attributes, end the definitions, then write the label variables. The ids of items that were not
// requested are left as the caller passed them. Once the file is made, ncid stays open on return,
// whether the result is 0 or 1, and belongs to the caller.
int nc_create(std::string_view name, char owrite, bool restart, int natom, bool coords,
              bool velocities, bool box, bool remd_values, bool time, bool forces,
              std::string_view title, int& ncid, int& timevid, int& coordvid, int& velocityvid,
              int& forcevid, int& cell_lengthvid, int& cell_anglevid, int& remd_valuesvid,
              int* framedid) {
    if (natom < 1) {
        units::write(mdout, "(a,i0)", {"Error: NetCDF file needs at least one atom, got ", natom});
        return 1;
    }
    // The library removes the file when its create fails: a file that cannot be made a NetCDF
    // file here is refused before the library sees it, so that an earlier run's file is kept.
    if (owrite != 'N') {
        const std::string why = cannot_overwrite(name);
        if (!why.empty()) {
            units::write(mdout, "(a,a)", {"NetCDF error: ", why});
            units::write(mdout, "(a,a)", {"  at ", "create file \"" + std::string(name) + "\""});
            return 1;
        }
    }
    // Just the letter 'N' protects an existing file; any other value of owrite replaces it. The
    // 64-bit offset format lets the file grow past the size limit of the classic format.
    const int cmode = NC_64BIT_OFFSET | (owrite == 'N' ? NC_NOCLOBBER : NC_CLOBBER);
    const int st = ::nc_create(cstr(name).c_str(), cmode, &ncid);
    // Reported apart from the other failures, with file_exists_message and regardless of
    // verbose_netcdf, since an existing file is an expected outcome with 'N'.
    if (st == NC_EEXIST) {
        units::write(mdout, "(a,a)", {file_exists_message, name});
        return 1;
    }
    // A folder that cannot be written is found by the file's name.
    if (failed(st, "create file \"" + std::string(name) + "\""))
        return 1;

    // Restart values are stored in double precision and trajectory values in single precision. The
    // box variables further down are doubles in both kinds of file.
    const int real = restart ? NC_DOUBLE : NC_FLOAT;
    int frame = -1;
    if (!restart) {
        if (framedid == nullptr) {
            say("Internal Error: NC_create called without frameDID.");
            return 1;
        }
        // The unlimited dimension lets frames be appended without fixing their number now. A
        // restart holds one state, so it has no such dimension and `frame` stays -1.
        if (failed(nc_def_dim(ncid, "frame", NC_UNLIMITED, &frame), "Defining frame dimension."))
            return 1;
        *framedid = frame;
    }
    // Per-frame items of a trajectory lead with the frame dimension.
    const int lead = restart ? 0 : 1;
    // Puts the frame dimension before the given ones in a trajectory, since this format requires
    // the unlimited dimension to come first. For {atom, spatial} a trajectory gets {frame, atom,
    // spatial} with 3 dimensions, and a restart gets {atom, spatial, -1} with 2, so the -1 is not
    // read. `rest` may hold at most two ids, or the copy would run past the array.
    auto per_frame = [&](std::initializer_list<int> rest) {
        std::array<int, 3> d{frame, -1, -1};
        std::copy(rest.begin(), rest.end(), d.begin() + lead);
        return d;
    };
    auto define = [&](const char* var, int type, std::initializer_list<int> rest) {
        const auto d = per_frame(rest);
        return nc_define_var(ncid, var, type, lead + static_cast<int>(rest.size()), d);
    };
    // Defines a variable with its units attribute into `vid`; false on failure.
    auto define_with_units = [&](int& vid, const char* var, int type,
                                 std::initializer_list<int> rest, std::string_view units,
                                 std::string_view context) {
        // A failed definition leaves -1 in `vid`, and the test stops before the attribute call
        // could use that id.
        vid = define(var, type, rest);
        return vid != -1 && !failed(put_text_att(ncid, vid, "units", units), context);
    };

    // The empty list makes `time` a scalar in a restart and one value per frame in a trajectory;
    // setup_header reads the two forms differently.
    if (time &&
        !define_with_units(timevid, "time", real, {}, "picosecond", "Writing time VID units."))
        return 1;
    int spatial = -1;
    if (failed(nc_def_dim(ncid, "spatial", 3, &spatial), "Defining spatial dimension"))
        return 1;
    // The variable shares its name with the dimension and holds one letter for each of the three
    // axes. nc_setupcoordsvelo refuses a file that lacks either the dimension or the variable.
    const int spatialvid = nc_define_var(ncid, "spatial", NC_CHAR, 1, std::array{spatial});
    if (spatialvid == -1)
        return 1;
    int atom = -1;
    if (failed(nc_def_dim(ncid, "atom", static_cast<std::size_t>(natom), &atom),
               "Defining atom dimension."))
        return 1;
    if (coords && !define_with_units(coordvid, "coordinates", real, {atom, spatial}, "angstrom",
                                     "Writing coordinates variable units."))
        return 1;
    if (velocities) {
        if (!define_with_units(velocityvid, "velocities", real, {atom, spatial},
                               "angstrom/picosecond", "Writing velocities variable units."))
            return 1;
        const double scale = 20.455;
        // The factor is stored as a double attribute even where the velocities are floats. It just
        // accompanies the variable: no value is scaled here.
        if (failed(nc_put_att_double(ncid, velocityvid, "scale_factor", NC_DOUBLE, 1, &scale),
                   "Writing velocities scale factor."))
            return 1;
    }
    if (forces && !define_with_units(forcevid, "forces", real, {atom, spatial},
                                     "kilocalorie/mole/angstrom", "Writing force variable units."))
        return 1;
    int cell_spatialvid = -1;
    int cell_angularvid = -1;
    if (box) {
        int cell_spatial = -1;
        int label = -1;
        int cell_angular = -1;
        if (failed(nc_def_dim(ncid, "cell_spatial", 3, &cell_spatial),
                   "Defining cell spatial dimension."))
            return 1;
        cell_spatialvid = nc_define_var(ncid, "cell_spatial", NC_CHAR, 1, std::array{cell_spatial});
        if (cell_spatialvid == -1)
            return 1;
        // Five characters is the length of the longest angle names, "alpha" and "gamma"; the label
        // text written at the end relies on this width.
        if (failed(nc_def_dim(ncid, "label", 5, &label), "Defining label dimension."))
            return 1;
        if (failed(nc_def_dim(ncid, "cell_angular", 3, &cell_angular),
                   "Defining cell angular dimension"))
            return 1;
        cell_angularvid =
            nc_define_var(ncid, "cell_angular", NC_CHAR, 2, std::array{cell_angular, label});
        if (cell_angularvid == -1)
            return 1;
        if (!define_with_units(cell_lengthvid, "cell_lengths", NC_DOUBLE, {cell_spatial},
                               "angstrom", "Writing cell length variable units") ||
            !define_with_units(cell_anglevid, "cell_angles", NC_DOUBLE, {cell_angular}, "degree",
                               "Writing cell angle variable units."))
            return 1;
    }
    // Conventions is what tells the two kinds of file apart when they are read:
    // nc_checkconventions accepts VELMORESTART for a restart and VELMO for a trajectory, so these
    // texts and the ones there have to change together.
    if (failed(put_text_att(ncid, NC_GLOBAL, "title", title), "Writing title") ||
        failed(put_text_att(ncid, NC_GLOBAL, "application", "VELMO"), "Writing application") ||
        failed(put_text_att(ncid, NC_GLOBAL, "program", programname.trimmed()),
               "Writing program") ||
        failed(put_text_att(ncid, NC_GLOBAL, "programVersion", programversion.trimmed()),
               "Writing program version") ||
        failed(put_text_att(ncid, NC_GLOBAL, "Conventions", restart ? "VELMORESTART" : "VELMO"),
               restart ? "Writing restart conventions" : "Writing trajectory conventions") ||
        failed(put_text_att(ncid, NC_GLOBAL, "ConventionVersion", "1.0"),
               "Writing conventions version"))
        return 1;
    // Here remd_values is a single number, or one per frame in a trajectory. nc_defineremdindices
    // defines a variable of the same name with one value per replica dimension, and the library
    // refuses a name already in use, so a file can take it from one of the two, not both.
    if (remd_values) {
        remd_valuesvid = define("remd_values", NC_DOUBLE, {});
        if (remd_valuesvid == -1)
            return 1;
    }
    int old_mode = 0;
    // No-fill mode spares the library from writing fill values first, so an element that nobody
    // writes has no defined content. Ending the definitions has to come before the nc_put_vara
    // calls below, which the library rejects in define mode.
    if (failed(nc_set_fill(ncid, NC_NOFILL, &old_mode), "setting fill value.") ||
        failed(nc_enddef(ncid), "ending definitions"))
        return 1;

    // Two zeros serve both the one-dimensional and the two-dimensional variables, as the library
    // reads as many entries as the variable has dimensions.
    const std::size_t start[2] = {0, 0};
    const std::size_t count3[1] = {3};
    if (failed(nc_put_vara_text(ncid, spatialvid, start, count3, "xyz"), "write spatial variable"))
        return 1;
    if (box) {
        if (failed(nc_put_vara_text(ncid, cell_spatialvid, start, count3, "abc"),
                   "write cell spatial variable"))
            return 1;
        // Three rows of five characters take the 15 characters of the text in order: "alpha",
        // "beta " and "gamma". The blank after "beta" pads its row; without it the third label
        // would start one character early.
        const std::size_t count35[2] = {3, 5};
        if (failed(nc_put_vara_text(ncid, cell_angularvid, start, count35, "alphabeta gamma"),
                   "write spatial variable"))
            return 1;
    }
    return 0;
}

// Adds the replica-exchange variables to a file that nc_create has already finished, so the file
// has to be in data mode on entry and is back in data mode on success. A negative ncid means that
// there is no file to extend, and counts as success.
int nc_defineremdindices(int ncid, int nrepdim, int& indicesvid, int& repidxvid, int& crdidxvid,
                         std::span<const int> remd_types, bool restart, bool write_indices,
                         bool write_values, const int* framedid, int* groupsvid, int& valuesvid,
                         int& dimtypevid) {
    if (ncid < 0)
        return 0;
    if (nrepdim < 1) {
        units::write(
            mdout, "(a,i0)",
            {"Error: number of replica-exchange dimensions must be positive, got ", nrepdim});
        return 1;
    }
    // The types are copied to the file from remd_types.data() at the end, nrepdim of them, so a
    // shorter span is refused before the file is touched.
    if (write_indices && remd_types.size() < static_cast<std::size_t>(nrepdim)) {
        units::write(mdout, "(a,i0,a,i0)",
                     {"Error: replica-exchange dimension types given: ",
                      static_cast<int>(remd_types.size()), ", needed: ", nrepdim});
        return 1;
    }
    if (!restart && framedid == nullptr) {
        say("Internal Error: NC_defineRemdIndices called without frameDID");
        return 1;
    }
    // In a restart `frame` is -1 and `lead` is 0, so the two index variables below become scalars
    // and the -1 goes unused. In a trajectory they hold one value per frame.
    const int frame = restart ? -1 : *framedid;
    const int lead = restart ? 0 : 1;
    if (failed(nc_redef(ncid), "putting netcdf file back into define mode"))
        return 1;
    repidxvid = nc_define_var(ncid, "remd_repidx", NC_INT, lead, std::array{frame});
    crdidxvid = nc_define_var(ncid, "remd_crdidx", NC_INT, lead, std::array{frame});
    if (repidxvid == -1 || crdidxvid == -1)
        return 1;
    int remd_dimension = -1;
    if (failed(
            nc_def_dim(ncid, "remd_dimension", static_cast<std::size_t>(nrepdim), &remd_dimension),
            "define replica dimension"))
        return 1;
    // With three replica dimensions, a trajectory variable holds 3 values for every frame and a
    // restart variable 3 values in total. The ids are used with lead + 1 dimensions, so the -1
    // filler of the restart form is not read.
    const std::array<int, 2> per_frame =
        restart ? std::array{remd_dimension, -1} : std::array{frame, remd_dimension};
    if (write_indices) {
        dimtypevid = nc_define_var(ncid, "remd_dimtype", NC_INT, 1, std::array{remd_dimension});
        if (dimtypevid == -1)
            return 1;
        indicesvid = nc_define_var(ncid, "remd_indices", NC_INT, lead + 1, per_frame);
        if (indicesvid == -1)
            return 1;
    }
    if (write_values) {
        valuesvid = nc_define_var(ncid, "remd_values", NC_DOUBLE, lead + 1, per_frame);
        if (valuesvid == -1)
            return 1;
        // The groups are stored in restarts alone, together with the values. nc_setupmultid asks
        // for types, indices, groups and values, so a restart meant to be read back by it needs
        // both write_indices and write_values.
        if (restart) {
            if (groupsvid == nullptr) {
                say("Internal Error: NC_defineRemdIndices called without remd_groupsVID");
                return 1;
            }
            *groupsvid = nc_define_var(ncid, "remd_groups", NC_INT, 1, std::array{remd_dimension});
            if (*groupsvid == -1)
                return 1;
        }
    }
    int old_mode = 0;
    if (failed(nc_set_fill(ncid, NC_NOFILL, &old_mode), "set no fill") ||
        failed(nc_enddef(ncid), "end define"))
        return 1;
    // The types are data, not definitions, so they wait until define mode has ended. They do not
    // depend on the frame and are written once.
    if (write_indices) {
        const std::size_t start[1] = {0};
        const std::size_t count[1] = {static_cast<std::size_t>(nrepdim)};
        if (failed(nc_put_vara_int(ncid, dimtypevid, start, count, remd_types.data()),
                   "write replica type for each dimension"))
            return 1;
    }
    return 0;
}

// ---- opening, checking and reading

int nc_openread(std::string_view name, int& ncid) {
    // A header fault returns 1 before the library sees the file, and ncid keeps its old value.
    // nc_openwrite goes the same way with write access.
    if (!sound_header(name))
        return 1;
    return nc_error(nc_open(cstr(name).c_str(), NC_NOWRITE, &ncid));
}

int nc_openwrite(std::string_view name, int& ncid) {
    if (!sound_header(name))
        return 1;
    return nc_error(nc_open(cstr(name).c_str(), NC_WRITE, &ncid));
}

// Takes the library's name inside this namespace and reports a failed close instead of returning
// it. Code here that wants the silent form calls ::nc_close.
void nc_close(int ncid) {
    checkncerror(::nc_close(ncid), "Closing NetCDF file");
}

// True means more than presence: the header has to pass the check and the library has to open the
// file. A file in another format therefore counts as not existing.
bool netcdffileexists(std::string_view name) {
    const int ncid = open_silent(name, NC_NOWRITE);
    if (ncid < 0)
        return false;
    ::nc_close(ncid);
    return true;
}

bool nc_checktraj(std::string_view name) {
    return check_file(name, false);
}

bool nc_checkrestart(std::string_view name) {
    return check_file(name, true);
}

// A missing or different Conventions text is a failure, and so is a missing ConventionVersion. A
// version other than 1.0 brings a warning, and the file is still accepted.
int nc_checkconventions(int ncid, bool restart) {
    std::string text;
    if (nc_error(get_text_att(ncid, NC_GLOBAL, "Conventions", text),
                 "Getting Conventions attribute"))
        return 1;
    if (!padded_equal(text, restart ? "VELMORESTART" : "VELMO")) {
        say(restart ? "ERROR: NetCDF restart has Conventions that are not VELMORESTART."
                    : "ERROR: NetCDF traj has Conventions that are not VELMO.");
        return 1;
    }
    if (nc_error(get_text_att(ncid, NC_GLOBAL, "ConventionVersion", text),
                 "Getting Convention version"))
        return 1;
    if (!padded_equal(text, "1.0"))
        say("Warning: Netcdf file  has ConventionVersion that is not 1.0:");
    return 0;
}

int nc_gettitle(int ncid, Title& title) {
    std::size_t len = 0;
    int st = nc_inq_attlen(ncid, NC_GLOBAL, "title", &len);
    // A missing title is allowed: the result is 0 and `title` keeps what the caller had in it.
    if (st == NC_ENOTATT) {
        if (verbose_netcdf != 0)
            say("NetCDF note:  A title was not found.");
        return 0;
    }
    std::string text(len, ' ');
    // If the length query failed for another reason, the read is skipped and that first status
    // reaches the report below.
    if (st == NC_NOERR)
        st = nc_get_att_text(ncid, NC_GLOBAL, "title", text.data());
    if (nc_error(st, "Getting title"))
        return 1;
    title = text;
    return 0;
}

// Returns the dimension's id and puts its size in `length`. On failure the id is -1 and the length
// 0, and the error is reported, so this suits dimensions that a file must have;
// nc_setupremddimension is the silent counterpart.
int getdiminfo(int ncid, std::string_view name, int& length) {
    length = 0;
    int dimid = -1;
    if (nc_error(nc_inq_dimid(ncid, cstr(name).c_str(), &dimid), "Getting dimID for attribute"))
        return -1;
    if (nc_error(dim_length(ncid, dimid, length), "Getting dimension length"))
        return -1;
    return dimid;
}

// Gives -1 without a message when the variable cannot be found, which makes it fit for optional
// variables. Required ones are looked up with nc_inq_varid inside nc_error.
int getvarinfo(int ncid, std::string_view name) {
    int varid = -1;
    if (nc_inq_varid(ncid, cstr(name).c_str(), &varid) != NC_NOERR)
        return -1;
    return varid;
}

// Returns 1 when the attribute cannot be read; a text that differs from the expected one brings a
// warning and still returns 0. The values are not converted in that case. The text comes from the
// file, so it passes through ffmt::printable before it is written out.
int checkattrtext(int ncid, int varid, std::string_view attribute, std::string_view expected) {
    std::string text;
    if (nc_error(get_text_att(ncid, varid, attribute, text), attribute))
        return 1;
    if (!padded_equal(text, expected))
        units::write(mdout, "(6a)",
                     {"Warning: In netcdf file, expected ", expected, " for attribute ", attribute,
                      ", got ", ffmt::printable(trim_right(text))});
    return 0;
}

// A file without coordinates or velocities still gives 0, with -1 in the matching id. Callers that
// need coordinates test coordvid themselves, as setup_header and nc_setupmdcrd do.
int nc_setupcoordsvelo(int ncid, int& natom, int& coordvid, int& velocityvid) {
    if (getdiminfo(ncid, "atom", natom) == -1)
        return 1;
    coordvid = getvarinfo(ncid, "coordinates");
    if (coordvid != -1 && checkattrtext(ncid, coordvid, "units", "angstrom") != 0)
        return 1;
    int spatial = 0;
    if (getdiminfo(ncid, "spatial", spatial) == -1)
        return 1;
    if (spatial != 3) {
        units::write(mdout, "(a,i6)",
                     {"Error: Netcdf: Expected 3 spatial dimensions, got ", spatial});
        return 1;
    }
    int spatialvid = -1;
    // The id is not used further; the call makes sure that the variable is there.
    if (nc_error(nc_inq_varid(ncid, "spatial", &spatialvid), "Getting spatial VID"))
        return 1;
    velocityvid = getvarinfo(ncid, "velocities");
    if (velocityvid != -1 && checkattrtext(ncid, velocityvid, "units", "angstrom/picosecond") != 0)
        return 1;
    return 0;
}

// Returns 1 both for an absent variable and for one whose units cannot be read. In the second case
// timevid already holds a valid id, so callers should go by the result and not by the id.
int nc_setuptime(int ncid, int& timevid) {
    timevid = getvarinfo(ncid, "time");
    if (timevid == -1)
        return 1;
    return checkattrtext(ncid, timevid, "units", "picosecond") != 0 ? 1 : 0;
}

int nc_setupframe(int ncid, int& nframes) {
    return getdiminfo(ncid, "frame", nframes) == -1 ? 1 : 0;
}

// Leaves either two valid ids or two -1, so testing the length id is enough to know whether there
// is a box. Missing lengths mean a file without a box and pass silently, while lengths without
// angles are reported.
void nc_setupbox(int ncid, int& cell_lengthvid, int& cell_anglevid) {
    cell_anglevid = -1;
    cell_lengthvid = getvarinfo(ncid, "cell_lengths");
    if (cell_lengthvid == -1)
        return;
    if (nc_error(nc_inq_varid(ncid, "cell_angles", &cell_anglevid), "Getting cell angles")) {
        cell_anglevid = -1;
        cell_lengthvid = -1;
    }
}

int nc_setupremdvalues(int ncid) {
    return getvarinfo(ncid, "remd_values");
}

int nc_setupremdtypes(int ncid) {
    return getvarinfo(ncid, "remd_dimtype");
}

int nc_setupremddimension(int ncid, int& length) {
    length = 0;
    int dimid = -1;
    if (nc_inq_dimid(ncid, "remd_dimension", &dimid) != NC_NOERR ||
        dim_length(ncid, dimid, length) != NC_NOERR)
        return -1;
    return dimid;
}

// Returns 1 when the file has no replica dimension, and -1 when its size differs from nrepdim or
// one of the four variables is missing. The id of the types is looked up just to require the
// variable.
int nc_setupmultid(int ncid, int nrepdim, int& indicesvid, int& groupsvid, int& valuesvid) {
    int length = 0;
    if (nc_setupremddimension(ncid, length) == -1)
        return 1;
    if (length != nrepdim) {
        units::write(mdout, "(2(a,i6),a)",
                     {"Warning: # of dimensions in restart file (", length,
                      ") does not match current # (", nrepdim, ")"});
        return -1;
    }
    int dimtypevid = -1;
    if (nc_error(nc_inq_varid(ncid, "remd_dimtype", &dimtypevid), "Getting dimension type VID") ||
        nc_error(nc_inq_varid(ncid, "remd_indices", &indicesvid), "Getting indices VID") ||
        nc_error(nc_inq_varid(ncid, "remd_groups", &groupsvid), "Getting groups VID") ||
        nc_error(nc_inq_varid(ncid, "remd_values", &valuesvid), "Getting values VID"))
        return -1;
    return 0;
}

namespace {

// Shared by nc_setuprestart and nc_setuptraj, which differ in the `restart` flag. A missing time
// gives a warning and time = 0, whereas missing coordinates or a time that cannot be read fail the
// set-up.
int setup_header(int ncid, bool restart, Title& title, int& natom, int& coordvid, int& velocityvid,
                 int& remd_valuesvid, double& time) {
    if (nc_checkconventions(ncid, restart) != 0 || nc_gettitle(ncid, title) != 0 ||
        nc_setupcoordsvelo(ncid, natom, coordvid, velocityvid) != 0)
        return 1;
    if (coordvid == -1) {
        say("Error: NetCDF file has no coordinates.");
        return 1;
    }
    int timevid = -1;
    if (nc_setuptime(ncid, timevid) != 0) {
        say(restart ? "Warning: NetCDF restart has no time value."
                    : "Warning: NetCDF traj has no time value.");
        time = 0;
    } else {
        const std::size_t first[1] = {0};
        // A restart's time is a scalar, so reading the whole variable yields one number. A
        // trajectory has one time per frame, and a whole read would store them all into the single
        // `time`, so the first element alone is read.
        const int st = restart ? nc_get_var_double(ncid, timevid, &time)
                               : nc_get_var1_double(ncid, timevid, first, &time);
        if (nc_error(st, "read_nc_restart(): Getting restart time"))
            return 1;
    }
    remd_valuesvid = getvarinfo(ncid, "remd_values");
    return 0;
}

// start and count select the three values of one box and follow the layout of the variables: one
// entry for a restart, two for a trajectory. They have to select exactly three values, the size of
// `v`. A file without a box returns 1. The lengths are stored before the angles are read, so they
// may have changed even when the result is 1.
int read_box(int ncid, double& a, double& b, double& c, double& alpha, double& beta, double& gamma,
             const std::size_t* start, const std::size_t* count) {
    int lengthvid = -1;
    int anglevid = -1;
    nc_setupbox(ncid, lengthvid, anglevid);
    if (lengthvid == -1)
        return 1;
    std::array<double, 3> v{};
    if (nc_error(nc_get_vara_double(ncid, lengthvid, start, count, v.data()),
                 "Getting box lengths"))
        return 1;
    a = v[0];
    b = v[1];
    c = v[2];
    if (nc_error(nc_get_vara_double(ncid, anglevid, start, count, v.data()), "Getting box angles"))
        return 1;
    alpha = v[0];
    beta = v[1];
    gamma = v[2];
    return 0;
}

} // namespace

int nc_setuprestart(int ncid, Title& title, int& natom, int& coordvid, int& velocityvid,
                    int& remd_valuesvid, double& time) {
    return setup_header(ncid, true, title, natom, coordvid, velocityvid, remd_valuesvid, time);
}

int nc_setuptraj(int ncid, Title& title, int& natom, int& coordvid, int& velocityvid,
                 int& remd_valuesvid, double& time) {
    return setup_header(ncid, false, title, natom, coordvid, velocityvid, remd_valuesvid, time);
}

// Unlike nc_setuptraj, this also needs the frame dimension and hands back the time and box ids for
// reading frame by frame, instead of reading a first time.
int nc_setupmdcrd(int ncid, Title& title, int& nframes, int& natom, int& coordvid, int& velocityvid,
                  int& timevid, int& cell_lengthvid, int& cell_anglevid, int& remd_valuesvid) {
    if (nc_checkconventions(ncid, false) != 0 || nc_gettitle(ncid, title) != 0 ||
        nc_setupframe(ncid, nframes) != 0 ||
        nc_setupcoordsvelo(ncid, natom, coordvid, velocityvid) != 0)
        return 1;
    if (coordvid == -1) {
        say("Error: NetCDF file has no coordinates.");
        return 1;
    }
    if (nc_setuptime(ncid, timevid) != 0) {
        say("Warning: NetCDF trajectory has no time values.");
        // nc_setuptime may fail with a valid id in place when the units cannot be read; the reset
        // makes -1 the one sign of unusable times.
        timevid = -1;
    }
    nc_setupbox(ncid, cell_lengthvid, cell_anglevid);
    remd_valuesvid = nc_setupremdvalues(ncid);
    return 0;
}

int nc_readrestartbox(int ncid, double& a, double& b, double& c, double& alpha, double& beta,
                      double& gamma) {
    const std::size_t start[1] = {0};
    const std::size_t count[1] = {3};
    return read_box(ncid, a, b, c, alpha, beta, gamma, start, count);
}

int nc_readtrajbox(int ncid, double& a, double& b, double& c, double& alpha, double& beta,
                   double& gamma, int frame) {
    if (frame < 1) {
        units::write(mdout, "(a,i0)", {"Error: NetCDF frame number must be positive, got ", frame});
        return 1;
    }
    // Frames count from 1 for the caller and from 0 in the library: frame 5 gives start {4, 0}
    // and, with count {1, 3}, the three values of the fifth frame.
    const std::size_t start[2] = {static_cast<std::size_t>(frame - 1), 0};
    const std::size_t count[2] = {1, 3};
    return read_box(ncid, a, b, c, alpha, beta, gamma, start, count);
}

// Returns 0 when everything was read, 1 when the restart has no replica indices matching nrepdim,
// and -1 when the file cannot be used or a read fails. The two overall indices start at -1 and
// keep it if the file has none; as they are read first, they may be set even when the result is 1.
int nc_readrestartindices(std::string_view name, std::span<int> indices, std::span<int> groups,
                          int& repidx, int& crdidx, int nrepdim) {
    repidx = -1;
    crdidx = -1;
    const int ncid = open_silent(name, NC_NOWRITE);
    if (ncid < 0)
        return -1;
    // Closes the file on the way out; each early return after a successful open goes through it.
    auto fail = [&](int result) {
        nc_close(ncid);
        return result;
    };
    if (nc_checkconventions(ncid, true) != 0)
        return fail(-1);
    // The overall replica index is optional, but a file that has it must also hold the coordinate
    // index.
    if (const int repvid = getvarinfo(ncid, "remd_repidx"); repvid != -1) {
        int crdvid = -1;
        if (nc_error(nc_get_var_int(ncid, repvid, &repidx), "Getting overall replica index.") ||
            nc_error(nc_inq_varid(ncid, "remd_crdidx", &crdvid),
                     "Getting overall coordinate index variable ID.") ||
            nc_error(nc_get_var_int(ncid, crdvid, &crdidx), "Getting overall coordinate index."))
            return fail(-1);
    }
    int indicesvid = -1;
    int groupsvid = -1;
    int valuesvid = -1;
    if (nc_setupmultid(ncid, nrepdim, indicesvid, groupsvid, valuesvid) != 0) {
        say("| Warning: NetCDF restart does not contain replica indices.");
        return fail(1);
    }
    // nc_setupmultid has matched nrepdim with the file; the arrays must take that many.
    const auto n = static_cast<std::size_t>(nrepdim);
    if (indices.size() < n || groups.size() < n) {
        units::write(mdout, "(a,i0,a)",
                     {"Error: replica index arrays hold fewer than ", nrepdim, " entries."});
        return fail(-1);
    }
    const std::size_t start[1] = {0};
    const std::size_t count[1] = {n};
    if (nc_error(nc_get_vara_int(ncid, indicesvid, start, count, indices.data()),
                 "Getting replica indices.") ||
        nc_error(nc_get_vara_int(ncid, groupsvid, start, count, groups.data()),
                 "Getting group nums."))
        return fail(-1);
    nc_close(ncid);
    return 0;
}

// Reads a reservoir as a trajectory with extra items: the energies, temp0 and the iseed attribute
// are required, and the cluster numbers are optional, with binsvid = -1 when absent. The title and
// the time, box and replica ids are dropped.
int nc_setupreservoir(int ncid, int& nframes, double& temp0, int& natom, int& coordvid,
                      int& velocityvid, int& eptotvid, int& binsvid, int& iseed) {
    Title title;
    int timevid = -1;
    int lengthvid = -1;
    int anglevid = -1;
    int valuesvid = -1;
    if (nc_setupmdcrd(ncid, title, nframes, natom, coordvid, velocityvid, timevid, lengthvid,
                      anglevid, valuesvid) != 0)
        return 1;
    if (nc_error(nc_inq_varid(ncid, "eptot", &eptotvid), "Getting Netcdf reservoir eptot VID"))
        return 1;
    binsvid = getvarinfo(ncid, "binstemp0");
    int tempvid = -1;
    if (nc_error(nc_inq_varid(ncid, "temp0", &tempvid),
                 "Getting netcdf reservoir temperature VID") ||
        nc_error(nc_get_var_double(ncid, tempvid, &temp0),
                 "Getting netcdf reservoir temperature") ||
        nc_error(nc_get_att_int(ncid, NC_GLOBAL, "iseed", &iseed),
                 "Getting netcdf reservoir random seed"))
        return 1;
    return 0;
}

int nc_readreservoir(int ncid, int frame, int eptotvid, int binsvid, std::span<double> energy,
                     std::span<int> cluster) {
    // Cluster storage is needed just when the reservoir has cluster numbers, so an empty span is
    // fine with binsvid = -1. The frame counts from 1, and one value goes into the first element
    // of each span that is used.
    if (frame < 1 || energy.empty() || (binsvid != -1 && cluster.empty())) {
        units::write(mdout, "(a,i0)",
                     {"Error: bad reservoir frame or empty output, frame ", frame});
        return 1;
    }
    const std::size_t start[1] = {static_cast<std::size_t>(frame - 1)};
    const std::size_t count[1] = {1};
    if (nc_error(nc_get_vara_double(ncid, eptotvid, start, count, energy.data()),
                 "Getting reservoir energies"))
        return 1;
    if (binsvid != -1 && nc_error(nc_get_vara_int(ncid, binsvid, start, count, cluster.data()),
                                  "Getting reservoir cluster numbers"))
        return 1;
    return 0;
}

} // namespace kestro::velmonetcdf_mod

/*
 * Keeps up to three NetCDF output streams, for units 12, 13 and 14, each made of a file id, a time
 * variable id and a 1-based frame counter held in the header's namespace variables.
 * open_binary_files has to run first, because it sets the ids and counters that the writing calls
 * use. Blocks land in the current frame until end_binary_frame stamps the time and advances the
 * counter. A negative ntwv or ntwf puts velocities or forces into the coordinate file, so streams
 * can share one file id, which syncing and closing take into account.
 */
#include "kestro/output/netcdf_traj.h"

#include <netcdf.h>

#include <string>

#include "kestro/core/fatal.h"
#include "kestro/core/file_io_dat.h"
#include "kestro/core/memory.h"
#include "kestro/core/run_options.h"
#include "kestro/core/unitcell_rec.h"
#include "lib/file_sync.h"
#include "lib/mexit.h"
#include "lib/netcdf_conventions.h"
#include "lib/units.h"

namespace kestro::bintraj {

namespace vm = velmonetcdf_mod;
namespace fio = file_io_dat;

namespace {

int ntb() {
    return run_options::boxi.ntb;
}

[[noreturn]] void stop() {
    mexit(6, 1);
}

// Header of a file reopened for appending; every failure ends the run.
struct Append_header {
    // Frames already in the file; appending resumes at nframes + 1.
    int nframes = 0;
    int natom = 0;
    // -1 marks a variable the file lacks, which open_binary_files tests before it appends.
    int coordvid = -1, velocityvid = -1, timevid = -1, lengthvid = -1, anglevid = -1,
        valuesvid = -1;
};

Append_header reopen(const fio::File_name& name, int& ncid) {
    Append_header h;
    vm::Title title;
    // The header is read only once the open has succeeded. ncid stays set for the caller, while
    // the title is read and dropped.
    if (vm::nc_openwrite(name.trimmed(), ncid) != 0 ||
        vm::nc_setupmdcrd(ncid, title, h.nframes, h.natom, h.coordvid, h.velocityvid, h.timevid,
                          h.lengthvid, h.anglevid, h.valuesvid) != 0)
        stop();
    return h;
}

// Creates a trajectory holding time and the requested quantities; the ids of absent items stay
// -1. Returns false when the conventions module refused.
bool create(const fio::File_name& name, int natom, bool coords, bool velocities, bool forces,
            bool box, int& ncid, int& timevid) {
    int remd = -1;
    // The variable ids go straight into the shared namespace variables; only the file id and time
    // id belong to the caller's stream.
    return vm::nc_create(name.trimmed(), fio::owrite.c[0], false, natom, coords, velocities, box,
                         false, true, forces, fio::title.view(), ncid, timevid, coordvarid,
                         velocvarid, frcvarid, cell_lengthvarid, cell_anglevarid, remd,
                         &framedimid) == 0;
}

// The file's path; empty when the library cannot tell.
std::string path_of(int ncid) {
    std::size_t length = 0;
    // The first call asks for the length alone, so the buffer can be sized before the second
    // fetches the text. A path of 5 characters gets a buffer of 6 and is cut back to 5 below.
    if (nc_inq_path(ncid, &length, nullptr) != NC_NOERR)
        return {};
    std::string path(length + 1, '\0'); // the library writes the terminating zero
    if (nc_inq_path(ncid, &length, path.data()) != NC_NOERR)
        return {};
    path.resize(length);
    return path;
}

// Errors name the file, so a full disk or a lost folder is found.
std::string file_text(int ncid) {
    const std::string path = path_of(ncid);
    return path.empty() ? std::string() : " (file \"" + path + "\")";
}

// The file name is looked up only after a failure, so successful writes pay nothing for it.
void check(int ncid, int status, std::string_view context) {
    if (status != NC_NOERR)
        stop_on_nc_error(status, std::string(context) + file_text(ncid));
}

// Writes `natoms` atoms of x, y, z at 1-based `frame` of a (frame, atom, spatial) variable.
void put_frame(int ncid, int varid, int frame, const double* values, int natoms,
               std::string_view context) {
    // NetCDF indices start at 0: frame 3 with 100 atoms gives start {2, 0, 0} and count {1, 100,
    // 3}, which takes 300 doubles from values.
    const std::size_t start[3] = {static_cast<std::size_t>(frame - 1), 0, 0};
    const std::size_t count[3] = {1, static_cast<std::size_t>(natoms), 3};
    check(ncid, nc_put_vara_double(ncid, varid, start, count, values), context);
}

void put_cell(int ncid, int varid, int frame, double x, double y, double z,
              std::string_view context) {
    const std::size_t start[2] = {static_cast<std::size_t>(frame - 1), 0};
    const std::size_t count[2] = {1, 3};
    const double v[3] = {x, y, z};
    check(ncid, nc_put_vara_double(ncid, varid, start, count, v), context);
}

// The counter is the caller's own, passed by reference. It moves last, so the time lands in the
// same record as the blocks already written.
void end_frame(int ncid, int timevid, int& frame) {
    const std::size_t index[1] = {static_cast<std::size_t>(frame - 1)};
    const double t = run_options::mdr.t;
    check(ncid, nc_put_var1_double(ncid, timevid, index, &t), "write time");
    // Synced at every frame: a run killed later loses at most the frame it was writing.
    check(ncid, nc_sync(ncid), "flush NetCDF file");
    ++frame;
}

// Only logs: the caller returns normally and the run goes on.
void unhandled_unit(int unit, std::string_view what) {
    units::write_list(6, {"Error: unhandled unit ", unit, what});
}

void close_file(int& ncid) {
    if (ncid >= 0) {
        // The name has to be fetched before nc_close, since the id can no longer be queried
        // afterwards.
        const std::string file = file_text(ncid);
        stop_on_nc_error(nc_close(ncid), "Closing NetCDF file" + file);
    }
    // With the id back at -1, a second close does nothing.
    ncid = -1;
}

} // namespace

void stop_on_nc_error(int status, std::string_view context) {
    if (status == NC_NOERR)
        return;
    vm::write_nc_error(6, status, context);
    stop();
}

// The first count is what this run writes per frame, which is ntwprt rather than the full atom
// count when ntwprt is positive.
void check_atom_mismatch(int natom_topology, int natom_file) {
    if (natom_topology == natom_file)
        return;
    units::write(6, "(a,i8,a,i8)",
                 {"Error: NetCDF traj file has ", natom_file, " atoms, but current topology has ",
                  natom_topology});
    stop();
}

void open_binary_files() {
    // Reset before the early return, so that sync_binary_files finds nothing to do when no output
    // is requested.
    crd_ncid = vel_ncid = frc_ncid = -1;
    // The sign picks the place: positive means a file of its own, zero no output, and negative,
    // for velocities and forces, the coordinate file.
    const int ntwx = fio::ntwx, ntwv = fio::ntwv, ntwf = fio::ntwf;
    if (ntwx == 0 && ntwv == 0 && ntwf == 0)
        return;
    const int natom = fio::ntwprt > 0 ? fio::ntwprt : memory_module::memory.natom;
    // Existing files matter only in append mode; a file not there yet is created even then.
    const bool append = fio::facc == "A";
    const bool crd_exists = append && vm::netcdffileexists(fio::mdcrd.trimmed());
    const bool vel_exists = append && vm::netcdffileexists(fio::mdvel.trimmed());
    const bool frc_exists = append && vm::netcdffileexists(fio::mdfrc.trimmed());
    coordvarid = velocvarid = frcvarid = -1;
    cell_lengthvarid = cell_anglevarid = remd_valuesvarid = -1;

    if (ntwx > 0) {
        if (crd_exists) {
            const Append_header h = reopen(fio::mdcrd, crd_ncid);
            check_atom_mismatch(natom, h.natom);
            // Cell variables must be present exactly when the run is periodic. With ntb 1 and
            // lengthvid -1 the test is false != true and the run ends, since the box would have no
            // variable to go to.
            if ((h.lengthvid != -1) != (ntb() >= 1))
                fatal_line("Error: Cannot append to netcdf traj, box info mismatch.");
            if (h.valuesvid != -1)
                fatal_line("Error: Cannot append to netcdf traj, remd_values info mismatch.");
            coordvarid = h.coordvid;
            crd_timevarid = h.timevid;
            cell_lengthvarid = h.lengthvid;
            cell_anglevarid = h.anglevid;
            // Blocks of unit 13 or 14 kept in this file must go to their own variables.
            if (ntwv < 0) {
                if (h.velocityvid == -1)
                    fatal_line("Error: Cannot append netcdf velocities, no velocity info present.");
                velocvarid = h.velocityvid;
            }
            if (ntwf < 0) {
                // Append_header carries no force id, so the variable is looked up by name.
                frcvarid = vm::getvarinfo(crd_ncid, "forces");
                if (frcvarid == -1)
                    fatal_line("Error: Cannot append netcdf forces, no force info present.");
            }
            crd_frame = h.nframes + 1;
        } else {
            if (!create(fio::mdcrd, natom, true, ntwv < 0, ntwf<0, ntb()> 0, crd_ncid,
                        crd_timevarid))
                fatal_line("Creation of NetCDF trajectory file failed.");
            crd_frame = 1;
        }
    }

    if (ntwv > 0) {
        if (vel_exists) {
            const Append_header h = reopen(fio::mdvel, vel_ncid);
            check_atom_mismatch(natom, h.natom);
            if (h.velocityvid == -1)
                fatal_line("Error: Cannot append netcdf velocities, no velocity info present.");
            velocvarid = h.velocityvid;
            vel_timevarid = h.timevid;
            vel_frame = h.nframes + 1;
        } else {
            if (!create(fio::mdvel, natom, false, true, false, false, vel_ncid, vel_timevarid))
                fatal_line("Creation of NetCDF velocity file failed.");
            vel_frame = 1;
        }
    } else if (ntwv < 0) {
        // This needs the coordinate block above to have run, because the file id, frame and time
        // id are copied from it.
        if (ntwx == 0 || crd_ncid == -1)
            fatal_line("ntwx = 0 and ntwv < 0 not allowed.");
        vel_ncid = crd_ncid;
        vel_frame = crd_frame;
        vel_timevarid = crd_timevarid;
    }

    if (ntwf < 0) {
        // Without a coordinate file there is no file to hold the forces.
        if (ntwx == 0 || crd_ncid == -1)
            fatal_line("ntwx = 0 and ntwf < 0 not allowed.");
        frc_ncid = crd_ncid;
        frc_frame = crd_frame;
        frc_timevarid = crd_timevarid;
    } else if (ntwf > 0) {
        if (frc_exists)
            fatal_line(" Error: Cannot append netcdf forces.");
        if (!create(fio::mdfrc, natom, false, false, true, false, frc_ncid, frc_timevarid))
            fatal_line("Creation of NetCDF force dump file failed.");
        frc_frame = 1;
    }
}

void write_binary_traj(std::span<const double> values, int first, int last, int unit) {
    if (unit != 12 && unit != 13 && unit != 14) {
        unhandled_unit(unit, " selected for output in bintraj");
        return;
    }
    // The box case returns before the range checks, and values is not read at all.
    if (unit == 12 && last == 3 && ntb() > 0) {
        const auto& uc = ewald::unitcell;
        put_cell(crd_ncid, cell_lengthvarid, crd_frame, uc.a, uc.b, uc.c, "write cell lengths");
        put_cell(crd_ncid, cell_anglevarid, crd_frame, uc.alpha, uc.beta, uc.gamma,
                 "write cell angles");
        return;
    }
    const long n = static_cast<long>(last) - first + 1;
    // The order of the tests matters: once first >= 1 and n >= 3 hold, last is positive and its
    // cast to an unsigned size is sound. Block 1..300 passes as 100 atoms; 1..299 is refused.
    if (first < 1 || n < 3 || n % 3 != 0 || static_cast<std::size_t>(last) > values.size())
        fatal_line("Error: NetCDF block " + std::to_string(first) + ".." + std::to_string(last) +
                   " is not whole atoms of the " + std::to_string(values.size()) + " values given");
    // first only selects where reading starts in values. put_frame always begins at atom 0 of the
    // frame, so a second block for the same unit and frame would overwrite the first.
    const double* v = values.data() + (first - 1);
    const int natoms = static_cast<int>(n / 3);
    if (unit == 12)
        put_frame(crd_ncid, coordvarid, crd_frame, v, natoms, "write atom coords");
    else if (unit == 13)
        put_frame(vel_ncid, velocvarid, vel_frame, v, natoms, "write velocities");
    else
        put_frame(frc_ncid, frcvarid, frc_frame, v, natoms, "write forces");
}

void sync_binary_files() {
    const int ids[3] = {crd_ncid, vel_ncid, frc_ncid};
    for (int k = 0; k < 3; ++k) {
        const int ncid = ids[k];
        // Skips closed streams and ids already handled. With velocities kept in the coordinate
        // file and no forces, ids such as {5, 5, -1} lead to a single sync.
        if (ncid < 0 || (k > 0 && ncid == ids[0]) || (k == 2 && ncid == ids[1]))
            continue;
        check(ncid, nc_sync(ncid), "flush NetCDF file");
        const std::string path = path_of(ncid);
        std::string why;
        // nc_sync has to come first, as it hands the library's buffered data to the system before
        // the file is forced to disk. When the path is unknown, this second step is skipped
        // without an error.
        if (!path.empty() && !sync_file(path, &why)) {
            units::write_line(6, " Error writing NetCDF file \"" + path + "\" to the disk: " + why);
            stop();
        }
    }
}

void end_binary_frame(int unit) {
    switch (unit) {
    case 12:
        end_frame(crd_ncid, crd_timevarid, crd_frame);
        // Streams inside the coordinate file advance with it, so their next block goes to the same
        // record as the next coordinates, and the time is written once for all of them.
        if (fio::ntwv < 0)
            ++vel_frame;
        if (fio::ntwf < 0)
            ++frc_frame;
        break;
    case 13:
        end_frame(vel_ncid, vel_timevarid, vel_frame);
        break;
    case 14:
        end_frame(frc_ncid, frc_timevarid, frc_frame);
        break;
    default:
        unhandled_unit(unit, " selected for end frame in bintraj");
    }
}

void close_binary_files() {
    // Only a positive interval owns a file. Closing a shared id a second time would make the
    // library return an error and end the run.
    if (fio::ntwx > 0)
        close_file(crd_ncid);
    if (fio::ntwv > 0)
        close_file(vel_ncid);
    if (fio::ntwf > 0)
        close_file(frc_ncid);
    // Files shared with the coordinate file are closed with it.
    if (fio::ntwv < 0)
        vel_ncid = -1;
    if (fio::ntwf < 0)
        frc_ncid = -1;
}

void setup_remd_indices() {}

} // namespace kestro::bintraj

// Restart files: the dynamics restart (title, atom count and time, coordinates, velocities, box)
// and the minimisation restart (title, atom count, coordinates, box), as fixed-column text or as
// NetCDF (ntxo 2). Every write replaces file_io_dat::restrt through a temporary file beside it,
// so a failed write leaves the previous restart whole; ntwr < 0 also writes a copy named after
// the step.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace kestro {

namespace run_files {
struct Temporary;
}

// The file a restart named `name` is: the one a symbolic link of that name leads to (a chain
// followed as the system does), else `name` itself. Its temporary file is made anew beside it
// (run_files::make_temporary: "<target>.tmp.XXXXXX", never through a link), so the rename
// replaces the file the link leads to and the link stays.
std::string restart_target(const std::string& name);

// Whether the restart `name` is a file that cannot be replaced by a rename (a mount point of its
// own, as a container mounts one file): it is then written beside and copied over in place.
bool restart_in_place(const std::string& name);

// Puts the written temporary `made` in place of `name` and closes it: fsync, rename, fsync of the
// folder. A failure ends the run naming the restart; before the rename the old file is kept, and
// so is a file put at the temporary's name meanwhile (it is not renamed). Where the rename cannot
// be (restart_in_place(), EBUSY, EXDEV) the new file is renamed to "<target>.tmp" and copied
// from there over the file in place; a failure of the copy keeps it there, whole, where the next
// run's -c looks for it when the restart is torn.
void replace_durably(run_files::Temporary& made, const std::string& name);

// Writes `name` through a temporary file beside restart_target(name) on `unit` (body writes the
// records) and renames it over the old file, so a failed write keeps the previous file; a device
// or pipe is written in place. The status (N: the file must not exist; O: it must; anything else:
// no check) is tested against `name` itself.
void write_replacing(int unit, const std::string& name, char status,
                     const std::function<void(int)>& body);

// The box switch `ntb` of mdwrit and mdwri2 decides the box line; temp0, solvph and solve are
// accepted and not used.
void mdwrit(std::int32_t nstep, std::int32_t natom, std::int32_t ntxo, std::int32_t ntb,
            std::span<const double> coords, std::span<const double> velocities, double time,
            double temp0, double solvph, double solve);
// One text dynamics restart on the open `unit`.
void mdwri2(std::int32_t unit, std::int32_t natom, std::int32_t ntb, std::span<const double> coords,
            std::span<const double> velocities, double time, double temp0);

// The box line follows the run option ntb.
void minrit(std::int32_t nstep, std::int32_t natom, std::int32_t ntxo,
            std::span<const double> coords);
// One text minimisation restart on the open `unit`.
void minri2(std::int32_t unit, std::int32_t natom, std::span<const double> coords);

// Columns of the atom count on the second line: 5 to 8 by size; a minimisation restart uses 5
// and 6 below a million atoms. 0 when 8 columns cannot hold it.
int restart_count_width(std::int32_t natom, bool minimisation);

// The next restart of the writer again opens with the run's overwrite status.
void mdwrit_reset();
void minwrit_reset();

} // namespace kestro

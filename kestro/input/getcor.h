// Reader of the run's starting coordinates (file_io_dat::inpcrd, unit 9): a NetCDF restart
// (recognised by content), a formatted file (ntx 1, 5, 7) or an unformatted one (the other
// kinds). Every failure writes its lines on unit 6 and ends the run with status 1.
#pragma once

#include <span>

namespace kestro {

// x takes 3 * natom * am_nbead coordinates, v 3 * natom velocities (0 for the kinds without),
// f the forces of kind 3, box the three lengths of kinds 6 and 8 and above. With irest 1, t
// takes the file's time. writeln non-zero writes the report lines of the NetCDF and formatted
// kinds (the unformatted kinds always write theirs).
void getcor(int natom, std::span<double> x, std::span<double> v, std::span<double> f, int ntx,
            std::span<double> box, int irest, double& t, int writeln);

} // namespace kestro

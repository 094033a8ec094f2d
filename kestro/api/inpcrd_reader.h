// The library's reader of coordinate and restart files, fixed-column text or NetCDF: the atom
// count, and the coordinates with the box. Neither call touches the system state, and neither
// writes anything of its own; both work whether or not a system is set up.
#pragma once

#include <cstdint>

namespace kestro::kestro_api {

// `filename` is a 256-character field (blank- or NUL-padded). natom is the file's atom count,
// or -1 when the file cannot be opened or its count cannot be read.
void get_inpcrd_natom(const char* filename, std::int32_t& natom);

// coordinates: 3 * natom reals, natom as get_inpcrd_natom gives it for the file; nothing is
// written beyond them. box: a, b, c, alpha, beta, gamma, all 0 when the file holds no box.
// ierr 0 on success, 1 on any failure (the coordinates then hold what was read before it), 2
// when all was read but the box is no periodic cell by the program's rule (lib/cell_checks.h;
// the box then holds the file's values and the reason is on unit 6).
// Whether the lines after the coordinates are velocities, a box or both is told by their number:
// one line is the box; as many lines as the coordinates take are velocities; one more is the box.
void read_inpcrd_file(const char* filename, double* coordinates, double* box, std::int32_t& ierr);

} // namespace kestro::kestro_api

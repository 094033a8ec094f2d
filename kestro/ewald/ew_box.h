// Moving atoms when the box changes or atoms drift: rescaling after a cell change, wrapping
// molecules into the primary cell and the truncated octahedron, extents and re-centring, and the
// virtual box of a non-periodic run. Coordinates are 3 reals per atom, atom by atom; molecule m
// holds the next nsp(m) atoms.
#pragma once

#include <array>
#include <span>

#include "kestro/ewald/unitcell.h"

namespace kestro::ewald {

// From the cell before the change (old_recip) to the new one (ucell): whole molecules by their
// centre of mass when npscal is 1, otherwise atom by atom.
void ew_pscale(int natom, std::span<double> crd, std::span<const double> mass, int nspm,
               std::span<const int> nsp, int npscal);
// Molecule scaling of the moving atoms (belly flag != 0); the frozen atoms move as one block by
// the shift of their centroid, kept in nblist::bcshift.
void belly_pscale(int natom, std::span<double> crd, std::span<const double> mass, int nspm,
                  std::span<const int> nsp, std::span<const int> belly);

// Shifts each molecule by whole cell vectors so its mean fractional coordinates lie in [0, 1].
void wrap_molecules(int nspm, std::span<const int> nsp, std::span<double> crd);
// Moves each molecule's centre into the truncated octahedron of box length box[0].
void wrap_to(int nspm, std::span<const int> nsp, std::span<double> crd, const Vec3& box);

// Centred wrapping (iwrap 2): moves the system so that the centre of mass of the n atoms
// `atoms` (1-based numbers) lies at the box centre, returned in `centre`, then folds every
// molecule of the run into the primary cell, and into the truncated octahedron when ifbox is 2.
// No atom, or no mass, among those selected stops the run before anything moves.
void iwrap2(int n, std::span<const int> atoms, std::span<double> x, Vec3& centre);

// Extents (minimum x, y, z, maximum x, y, z) and the centre of the box they span.
void get_position(int natom, std::span<const double> crd, double& xc, double& yc, double& zc,
                  std::array<double, 6>& extents, int verbose);
// Translates the system (and, with ntr > 0, the reference coordinates) by target - centre.
void re_position(int natom, int ntr, std::span<double> crd, std::span<double> xr, double xc,
                 double yc, double zc, double x0, double y0, double z0, Vec3& vec, int& moved,
                 int verbose);

// Virtual box of a non-periodic run from the input coordinate file: a, b, c of the unit cell
// (the extents plus 30 A on each side), vbox_shift of boxr and the build-once flag.
void firstbox();
// The same from coordinates in memory; also sets the box lengths and recomputes the cell.
void firstbox_from_crd(int natom, std::span<const double> crd);

} // namespace kestro::ewald

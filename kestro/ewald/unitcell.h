// The periodic box routines: filling and updating the cell record (kestro/core/unitcell_rec.h)
// and the small vector helpers they use.
#pragma once

#include <array>
#include <cstddef>
#include <span>

#include "kestro/core/unitcell_rec.h"

namespace kestro::ewald {

using Mat3 = std::array<double, 9>; // column-major, (i, j) at i + 3 j (0-based)
using Vec3 = std::array<double, 3>;

// Sets the six box values, the box lengths of boxr and every derived field from a, b, c (A) and
// the angles (degrees). The first cell vector lies along x, the second in the xy plane.
void fill_ucell(double a, double b, double c, double alpha, double beta, double gamma);
// The same computation into the caller's arrays; touches neither the record nor boxr.
void get_ucell(double a, double b, double c, double alpha, double beta, double gamma, Mat3& ucell,
               Mat3& recip, Vec3& lengths, Vec3& widths, double& sphere, double& volume);
// Scales the cell along the Cartesian axes by f; stops the run when cutlist no longer fits in the
// largest inscribed sphere. verbose == 1 reports the new box.
void update_ucell_iso(const Vec3& f, int verbose);
// Saves the cell into old_ucell and old_recip, then update_ucell_iso with the Ewald verbose
// switch.
void redo_ucell(const Vec3& f);
// Installs a general cell (columns A, B, C); a, b, c, the angles, sphere and boxr stay.
void new_ucell_gen(const Mat3& m);
// Extents are minimum x, y, z then maximum x, y, z.
void nonper_box(const std::array<double, 6>& extents, double margin, Vec3& lengths);

double dot(const Vec3& u, const Vec3& v);
Vec3 cross(const Vec3& u, const Vec3& v);
void zero_array(std::span<double> a, int n);
void array_copy(std::span<const double> from, std::span<double> to, int n);

} // namespace kestro::ewald

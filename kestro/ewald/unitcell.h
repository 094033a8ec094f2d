// The periodic box: cell and reciprocal vectors (as columns, first index fastest), lengths, face
// widths, the previous cell, box values, volume, the largest inscribed sphere and the cut-offs of
// the pair list. One process-wide record, zero at load.
#pragma once

#include <array>
#include <cstddef>
#include <span>

namespace kestro::ewald {

struct Unitcell_rec {
    std::array<double, 9> ucell{}; // (1:3, j) is cell vector j (A)
    std::array<double, 9> recip{}; // (1:3, j) is reciprocal vector j (1/A)
    std::array<double, 3> cell_lengths{};
    std::array<double, 3> face_widths{};
    std::array<double, 9> old_ucell{};
    std::array<double, 9> old_recip{};
    double a = 0, b = 0, c = 0;
    double alpha = 0, beta = 0, gamma = 0; // degrees
    double volume = 0;
    double sphere = 0;
    double cutoffnb = 0;
    double skinnb = 0;
    double cutlist = 0;
    double filter_cut = 0;
};
static_assert(offsetof(Unitcell_rec, a) == 42 * 8);
static_assert(sizeof(Unitcell_rec) == 54 * 8);

inline Unitcell_rec unitcell;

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

/*
 * Builds and updates the shared cell record from edges and angles, by scaling along the Cartesian
 * axes, or from a general matrix. get_ucell and new_ucell_gen derive reciprocal vectors, volume
 * and face widths through reciprocal, while update_ucell_iso scales the stored values in place.
 * Cell vector j times reciprocal vector j must stay 1, because inscribed_sphere builds on that
 * product. redo_ucell and new_ucell_gen save the old pair of matrices before changing it.
 */
#include "kestro/ewald/unitcell.h"

#include <algorithm>
#include <cmath>

#include "kestro/core/run_options.h"
#include "kestro/core/ew_cntrl.h"
#include "lib/mexit.h"
#include "lib/units.h"

namespace kestro::ewald {

namespace {

constexpr double deg_to_rad = 0.017453292519943295;

Vec3 column(const Mat3& m, int j) {
    return {m[3 * j], m[3 * j + 1], m[3 * j + 2]};
}

void set_column(Mat3& m, int j, const Vec3& v) {
    for (int i = 0; i < 3; ++i)
        m[3 * j + i] = v[i];
}

double norm(const Vec3& v) {
    return std::sqrt(dot(v, v));
}

// Volume, reciprocal vectors and face widths of the cell vectors in `ucell`.
void reciprocal(const Mat3& ucell, Mat3& recip, Vec3& widths, double& volume) {
    const Vec3 a = column(ucell, 0), b = column(ucell, 1), c = column(ucell, 2);
    // Positive only for right-handed vectors; coplanar vectors give zero, and the divisions below
    // then have no finite result.
    volume = dot(a, cross(b, c));
    const Vec3 r[3] = {cross(b, c), cross(c, a), cross(a, b)};
    for (int j = 0; j < 3; ++j) {
        set_column(recip, j, {r[j][0] / volume, r[j][1] / volume, r[j][2] / volume});
        // Reciprocal vector j is normal to the face spanned by the other two cell vectors, and its
        // length is one over the distance between the two such faces.
        widths[j] = 1.0 / norm(column(recip, j));
    }
}

double inscribed_sphere(const Mat3& ucell, const Mat3& recip, const Vec3& widths) {
    // The dot product is 1 for a matching pair, so s ends as the smallest width: widths of 30, 40
    // and 50 give a radius of 15.
    double s = dot(column(ucell, 0), column(recip, 0)) * widths[0];
    for (int j = 1; j < 3; ++j)
        s = std::min(s, dot(column(ucell, j), column(recip, j)) * widths[j]);
    return 0.5 * s;
}

} // namespace

double dot(const Vec3& u, const Vec3& v) {
    return u[0] * v[0] + u[1] * v[1] + u[2] * v[2];
}

Vec3 cross(const Vec3& u, const Vec3& v) {
    return {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
}

void zero_array(std::span<double> a, int n) {
    for (int i = 0; i < n; ++i)
        a[i] = 0.0;
}

void array_copy(std::span<const double> from, std::span<double> to, int n) {
    for (int i = 0; i < n; ++i)
        to[i] = from[i];
}

void get_ucell(double a, double b, double c, double alpha, double beta, double gamma, Mat3& ucell,
               Mat3& recip, Vec3& lengths, Vec3& widths, double& sphere, double& volume) {
    const Vec3 va{a, 0.0, 0.0};
    const Vec3 vb{b * std::cos(deg_to_rad * gamma), b * std::sin(deg_to_rad * gamma), 0.0};
    Vec3 vc;
    vc[0] = c * std::cos(deg_to_rad * beta);
    // Solves vb . vc = b c cos(alpha) for y, so gamma must not be 0 or 180, where vb[1] vanishes.
    // For b = 10 and gamma = 120, vb is (-5, 8.66, 0).
    vc[1] = (b * c * std::cos(deg_to_rad * alpha) - vb[0] * vc[0]) / vb[1];
    // The rest of length c goes to z; angles that cannot form a cell make the argument negative
    // and the root NaN.
    vc[2] = std::sqrt(c * c - vc[0] * vc[0] - vc[1] * vc[1]);
    set_column(ucell, 0, va);
    set_column(ucell, 1, vb);
    set_column(ucell, 2, vc);
    reciprocal(ucell, recip, widths, volume);
    lengths = {a, b, c};
    sphere = inscribed_sphere(ucell, recip, widths);
}

void fill_ucell(double a, double b, double c, double alpha, double beta, double gamma) {
    Unitcell_rec& uc = unitcell;
    uc.a = a;
    uc.b = b;
    uc.c = c;
    uc.alpha = alpha;
    uc.beta = beta;
    uc.gamma = gamma;
    run_options::boxr.box = {a, b, c};
    get_ucell(a, b, c, alpha, beta, gamma, uc.ucell, uc.recip, uc.cell_lengths, uc.face_widths,
              uc.sphere, uc.volume);
}

void update_ucell_iso(const Vec3& f, int verbose) {
    Unitcell_rec& uc = unitcell;
    uc.a *= f[0];
    uc.b *= f[1];
    uc.c *= f[2];
    run_options::boxr.box = {uc.a, uc.b, uc.c};
    uc.volume *= f[0] * f[1] * f[2];
    if (verbose == 1)
        units::write(6, "(1x,a,4f12.3)",
                     {"a,b,c,volume now equal to ", uc.a, uc.b, uc.c, uc.volume});
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i) {
            // Component i of each cell vector grows by f[i] while that of each reciprocal vector
            // shrinks by it, which keeps their dot products at 1.
            uc.ucell[3 * j + i] *= f[i];
            uc.recip[3 * j + i] /= f[i];
        }
    for (int i = 0; i < 3; ++i) {
        uc.cell_lengths[i] *= f[i];
        uc.face_widths[i] *= f[i];
    }
    uc.sphere = inscribed_sphere(uc.ucell, uc.recip, uc.face_widths);
    if (uc.cutlist > uc.sphere) {
        units::write_list(6, {"Cutoff list exceeds largest sphere in unit cell!!"});
        units::write_list(6, {"Big problems with imaging!!"});
        units::write_list(6, {"a,b,c = ", uc.a, uc.b, uc.c});
        units::write_list(6, {"alpha,beta,gamma = ", uc.alpha, uc.beta, uc.gamma});
        units::write_list(6, {"cutlist,sphere = ", uc.cutlist, uc.sphere});
        mexit(6, 1);
    }
}

void redo_ucell(const Vec3& f) {
    unitcell.old_ucell = unitcell.ucell;
    unitcell.old_recip = unitcell.recip;
    update_ucell_iso(f, ewcntrl.verbose);
}

void new_ucell_gen(const Mat3& m) {
    Unitcell_rec& uc = unitcell;
    // Saved before m is installed, so m must not refer to old_ucell itself, which is overwritten
    // here.
    uc.old_ucell = uc.ucell;
    uc.old_recip = uc.recip;
    uc.ucell = m;
    for (int j = 0; j < 3; ++j)
        uc.cell_lengths[j] = norm(column(m, j));
    reciprocal(uc.ucell, uc.recip, uc.face_widths, uc.volume);
}

void nonper_box(const std::array<double, 6>& extents, double margin, Vec3& lengths) {
    for (int j = 0; j < 3; ++j)
        lengths[j] = (extents[3 + j] - extents[j]) + 2.0 * margin;
}

} // namespace kestro::ewald

// The atomic-density level-set surface: the density kernels, the level set of summed atomic
// densities with an optional membrane slab and pore, the atoms near each boundary point, the
// irregular grid points with their projection, frame and curvatures, and the hooks of a learned
// surface. Options set by pb_read; arrays are kept from one fill to the next.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>

#include "solvix/bounded_array.h"
#include "solvix/pb_bldsys.h"

namespace kestro::density_surface {

using poisson_boltzmann::Bounded_array;

inline std::int32_t mlses_rdfeature = 0, mlses_rdfunction = 0, mlses_bench = 0, mlses_opt = 0,
                    bench_opt = 0, grad_opt = 0;

// Atoms per interior node (1:xm, 1:ym, 1:zm) whose scan sphere covers it.
inline Bounded_array<std::int32_t, 3> ndenatm;
// Node classes 1 inside, 2/3/4 irregular with phi < 0, = 0, > 0, 5 outside; the irregular
// point's number (0 elsewhere); grid lines in A (0:xm+1 ...).
inline Bounded_array<std::int32_t, 3> index, index2;
inline Bounded_array<double, 1> x, y, z;
// Per irregular point (1:15, 1:nbnd): projection (A), kappa11, kappa22, kappa12, normal, t1, t2.
inline Bounded_array<double, 2> cirreg;
// Near-atom lists: bndatmptr (0 : nbnd + 8 natom) prefix offsets into bndatmlst; tempcnt fill
// counters. Entries behind nbnd are the P3M charges' lists.
inline Bounded_array<std::int32_t, 1> bndatmptr, bndatmlst, tempcnt;
// Learned-surface hooks: feature points, their atom lists, features, coordinates, predictions and
// the activations of the last batch.
inline std::int32_t nbatch = 0, to_be_num = 0, to_be_maxlst = 0;
inline Bounded_array<std::int32_t, 3> to_be_index;
inline Bounded_array<std::int32_t, 1> to_be_ptr, to_be_tmp_ptr, to_be_lst;
inline Bounded_array<float, 2> a0, fp, ax;
inline Bounded_array<float, 1> pred, a1, a2, ap;

// Releases every array of the module.
void density_free();

// The atomic density rho(s) of the scaled distance s = (d - R) / (2 p), and -rho'(s) c / d.
double density_atom(double s);
double density_deriv_atom(double s, double d, double c);
// The membrane density mu(s) of the scaled signed distance to the membrane (negative inside).
double membrane_kernel(double s);

// What the density surface of one level is built from: options, the grid, the probe radius and
// the cut-off (squared, A^2), the membrane slab (grid units along z), the pore radius (grid
// units), atom positions (grid units, 3 per atom) and radii (A).
struct Density_level {
    std::int32_t eneopt = 0, membraneopt = 0, ipb = 0, natom = 0, poretype = 0;
    bool outlvlset = false, outmlvlset = false;
    poisson_boltzmann::Level_grid g;
    double prob = 0, cutfd = 0, mzmin = 0, mzmax = 0, poreradi = 0;
    std::span<const double> gcrd, radip3;
};

// Calls f(i, j, k) for the interior nodes of atom a's scan sphere (nothing for radius 0).
template <class F> void scan_sphere(const Density_level& in, std::int32_t a, F&& f);
template <class F>
void scan_ball(std::int64_t xm, std::int64_t ym, std::int64_t zm, double xa, double ya, double za,
               double L, F&& f);

// Flags every node +1 (solute) or -1 and fills the level sets (extended grid; the membrane's
// with memmap). lvlset and mlvlset come in zeroed.
void density_lvlset(const Density_level& in, std::span<std::int32_t> insas,
                    std::span<std::int32_t> memmap, std::span<double> lvlset,
                    std::span<double> mlvlset);
// The pore centre (mean x, y of the atoms inside the slab) for every plane: 3 per plane
// k = 0..zm+1 (x, y, radius; grid units).
void gen_cylinder_data(const Density_level& in, std::span<double> cylinder);
// Adds the membrane density of the slab (with the cylinder pore when poretype >= 1) to mlvlset.
void membrane_density(const Density_level& in, std::span<const double> cylinder,
                      std::span<double> mlvlset);
// The atoms near each boundary point of the density surface (after density_lvlset and
// irreg_init of the same grid).
void bndatm(const Density_level& in, std::int32_t nbnd, std::span<const std::int32_t> iepsav,
            std::span<const double> lvlset);

// The irregular grid points of the interface and their geometry.
void irreg_init(const poisson_boltzmann::Level_grid& g, std::int32_t nbnd,
                std::span<const std::int32_t> insas, std::span<const std::int32_t> iepsav,
                std::span<const double> lvlset);
void num_irreg_grd(const poisson_boltzmann::Level_grid& g, std::int32_t nbnd,
                   std::span<const std::int32_t> iepsav, std::span<const double> lvlset);

// A level set phi on the extended grid with its grid lines (A, 0:xm+1 ...) and spacing.
struct Level_set {
    std::int32_t xm = 0, ym = 0, zm = 0;
    double h = 1;
    std::span<const double> phi, x, y, z;
    double operator()(std::int64_t i, std::int64_t j, std::int64_t k) const {
        return phi[static_cast<std::size_t>(i + (xm + 2) * (j + (ym + 2) * k))];
    }
};

// Real roots of c2 s^2 + c1 s + c0: nroot 0 for the zero polynomial, -1 or -2 for none.
void rootp2(double c0, double c1, double c2, double& r1, double& r2, std::int32_t& nroot);
// c0 + c1 s + c2 s^2 through (x1, f1), (x2, f2), (x3, f3).
void newint(double x1, double x2, double x3, double f1, double f2, double f3, double& c0,
            double& c1, double& c2);
// Root of that quadratic in [x1, x2] (flag 0 on entry) or [x2, x3] (flag 1); flag 0 when none.
void update(double x1, double x2, double x3, double f1, double f2, double f3, std::int32_t& flag,
            double& root);
// Finite-difference gradient (one-sided on the outer layer) and Hessian (interior only; hess
// untouched on the outer layer: xx, yy, zz, xy, xz, yz) of phi at a node.
void phidv1(const Level_set& ls, std::int64_t i, std::int64_t j, std::int64_t k, double grad[3]);
void phidv2(const Level_set& ls, std::int64_t i, std::int64_t j, std::int64_t k, double hess[6]);
// Projection (A) of interior node (i, j, k) onto phi = 0.
void project(const Level_set& ls, std::int64_t i, std::int64_t j, std::int64_t k, double p[3]);
// The ten columns of a local quadratic fit at offset (dx, dy, dz) from the fit point: 1, dx, dy,
// dz, dx^2/2, dy^2/2, dz^2/2, dx dy, dx dz, dy dz.
inline void quadratic_row(double dx, double dy, double dz, double* col) {
    col[0] = 1;
    col[1] = dx;
    col[2] = dy;
    col[3] = dz;
    col[4] = dx * dx / 2;
    col[5] = dy * dy / 2;
    col[6] = dz * dz / 2;
    col[7] = dx * dy;
    col[8] = dx * dz;
    col[9] = dy * dz;
}
// Least-squares quadratic fit of phi about (xp, yp, zp) over the interior nodes within one of
// (i0, j0, k0): value, gradient and second derivatives (xx, yy, zz, xy, xz, yz) as asked.
struct Fit {
    double f0 = 0, g[3] = {0, 0, 0}, hess[6] = {0, 0, 0, 0, 0, 0};
};
Fit grtopr(const Level_set& ls, const double p[3], std::int64_t i0, std::int64_t j0,
           std::int64_t k0, bool want0, bool want1, bool want2);
// Frame T at the projection point: rows normal, t1, t2 (T[3 r + c]); frame builds it from the
// fitted gradient.
void frame(const double g[3], double T[9]);
void transf(const Level_set& ls, const double p[3], std::int64_t i0, std::int64_t j0,
            std::int64_t k0, double T[9]);
// Curvatures kappa11, kappa22, kappa12 in the frame T.
void curv(const Level_set& ls, const double p[3], std::int64_t i0, std::int64_t j0, std::int64_t k0,
          const double T[9], double kappa[3]);

// Learned-surface hooks.
struct Mlses_grid {
    std::int32_t natom = 0, xm = 0, ym = 0, zm = 0;
    double gox = 0, goy = 0, goz = 0, h = 1;
    double reach = 0;                  // range beyond the atomic radius, grid units
    std::span<const double> gcrd, rad; // grid units (3 per atom), A
};
// The feature points, their nearest atoms and feature vectors; bench.dat with mlses_bench 1.
void mlses_feature(const Mlses_grid& in, std::span<const double> lvlset);
// Weights of the 96-64-32-1 network (w1 96 x 64, w2 64 x 32, first index fastest).
struct Mlses_weights {
    std::span<const float> w1, b1, w2, b2, w3;
    float b3 = 0.6429815f;
};
// The network on n feature vectors (nfeature x n) into pred, with deriv (nfeature x n) when
// grad_opt is 1. Refuses without weights.
void mlses_predict_kelpic(std::int32_t n, std::int32_t nfeature, std::span<const float> features,
                          std::span<float> pred, std::span<float> deriv, std::int32_t grad_opt,
                          const Mlses_weights* weights);
// Reads training features and predicted level-set values from training.dat / test.dat into the
// maps (extended grid); refuses outside that file-driven mode.
void mlses_density(std::int32_t xm, std::int32_t ym, std::int32_t zm, std::span<std::int32_t> insas,
                   std::span<double> lvlset);

// Interior nodes (1..xm, 1..ym, 1..zm) within L (grid units) of (xa, ya, za), plane by plane
// and row by row; a row without a positive half-width is skipped.
template <class F>
void scan_ball(std::int64_t xm, std::int64_t ym, std::int64_t zm, double xa, double ya, double za,
               double L, F&& f) {
    if (za + L < 0 || za - L > zm + 1)
        return;
    auto lo = [](double v) { return static_cast<std::int64_t>(std::ceil(v)); };
    auto hi = [](double v) { return static_cast<std::int64_t>(std::floor(v)); };
    for (std::int64_t k = std::max<std::int64_t>(lo(za - L), 1),
                      k1 = std::min<std::int64_t>(hi(za + L), zm);
         k <= k1; ++k) {
        const double Lk = std::sqrt(L * L - (za - k) * (za - k));
        if (!(Lk >= 0) || ya + Lk < 0 || ya - Lk > ym + 1)
            continue;
        for (std::int64_t j = std::max<std::int64_t>(lo(ya - Lk), 1),
                          j1 = std::min<std::int64_t>(hi(ya + Lk), ym);
             j <= j1; ++j) {
            const double Lkj = std::sqrt(Lk * Lk - (ya - j) * (ya - j));
            if (!(Lkj > 0))
                continue;
            for (std::int64_t i = std::max<std::int64_t>(lo(xa - Lkj), 1),
                              i1 = std::min<std::int64_t>(hi(xa + Lkj), xm);
                 i <= i1; ++i)
                f(i, j, k);
        }
    }
}

template <class F> void scan_sphere(const Density_level& in, std::int32_t a, F&& f) {
    const auto s = static_cast<std::size_t>(a - 1);
    const double R = in.radip3[s] / in.g.h;
    if (R == 0.0)
        return;
    const double P = in.prob;
    const double L =
        std::max(in.eneopt == 4 ? 2 * P + R : 2 * P + R + 1, std::sqrt(in.cutfd) / in.g.h);
    scan_ball(in.g.xm, in.g.ym, in.g.zm, in.gcrd[3 * s], in.gcrd[3 * s + 1], in.gcrd[3 * s + 2], L,
              f);
}

} // namespace kestro::density_surface

namespace kestro::poisson_boltzmann {

// Clears the membrane points of pores through the slab (mzmin, mzmax, grid units) from memmap.
void findpore(const Level_grid& g, double mzmin, double mzmax, std::span<const std::int32_t> insas,
              std::span<std::int32_t> memmap);

} // namespace kestro::poisson_boltzmann

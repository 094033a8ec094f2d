// The mean solvation force on every solute atom from a converged distribution: minus the
// density-weighted gradient of the solute-solvent pair potential, over a free box (direct
// Lennard-Jones plus Coulomb sums) or a periodic cell (minimum-image Lennard-Jones, the erfc
// part of the Coulomb term inside the cut-off and its smeared long-range part by particle-mesh
// Ewald of the solvent charge). Forces in kT/Å.
#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "lib/units.h"
#include "rism/bspline.h"
#include "rism/rism3d_cell.h"
#include "rism/rism3d_closure.h"
#include "rism/rism3d_closure_force_kernels.h"
#include "rism/rism_report.h"

namespace kestro::rism3d_closure_c {

namespace {

using rism3d_cell::dot;
using rism3d_cell::Vec3;

constexpr double sqrt_pi = 1.7724538509055159;

Vec3 atom_of(const rism3d_solute_c::Rism3d_solute& s, std::int32_t i) {
    return {s.ratu(1, i), s.ratu(2, i), s.ratu(3, i)};
}

bool blank(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c == ' ' || c == '\0'; });
}

// Runs over atoms, then over grid rows along x: each row goes to force_row with the atom's site
// table, which adds its w d terms to fx, fy and fz. No cut-off and no periodic images enter. The
// first 3 x natom entries of ff are overwritten, not added to.
void free_box_force(const Rism3d_closure& self, std::span<double> ff, In_array guv) {
    namespace fk = rism3d_force_kernels;
    const auto& pot = *self.potential;
    const auto& g = *self.grid;
    const auto& solv = *self.solvent;
    const auto& solu = *self.solute;
    const std::int32_t natom = solu.natom, nsite = solv.natom;
    const std::int32_t nx = g.localDimsR[0], ny = g.localDimsR[1], nz = g.localDimsR[2];
    const double dx = g.spacing[0], dy = g.spacing[1], dz = g.spacing[2];
    std::vector<fk::Force_site> sites(static_cast<std::size_t>(nsite));
    // Per grid column x, summed once at the end: the row loop needs no reduction.
    std::vector<double> fx(static_cast<std::size_t>(nx)), fy(fx.size()), fz(fx.size());
    for (std::int32_t i = 1; i <= natom; ++i) {
        const Vec3 r = atom_of(solu, i);
        for (std::int32_t v = 1; v <= nsite; ++v) {
            // LjSigmaUV enters as the distance of the energy minimum: at that distance the
            // kernel's ratio is 1 and 1 x (1 - 1) gives no force. The 12 comes from
            // differentiating eps (s^2 - 2 s) with s = (Rmin / r)^6.
            const double s = pot.LjSigmaUV(i, v);
            sites[static_cast<std::size_t>(v - 1)] = {s * s, 12.0 * pot.EPSuv(i, v) * solv.rhov(v),
                                                      solu.charge(i) * solv.qv(v) * solv.rhov(v),
                                                      nullptr};
        }
        std::fill(fx.begin(), fx.end(), 0.0);
        std::fill(fy.begin(), fy.end(), 0.0);
        std::fill(fz.begin(), fz.end(), 0.0);
        for (std::int32_t z = 0; z < nz; ++z)
            for (std::int32_t y = 0; y < ny; ++y) {
                const std::int64_t p0 = std::int64_t{nx} * (y + std::int64_t{ny} * z);
                for (std::int32_t v = 1; v <= nsite; ++v)
                    sites[static_cast<std::size_t>(v - 1)].g =
                        guv.data() + (v - 1) * guv.extent1() + p0;
                // Differences are atom minus point. Only z carries an offset, so the local grid is
                // a slab in z that starts at x = y = 0.
                fk::force_row({r[0], dx, r[1] - y * dy, r[2] - (z + g.offsetR[2]) * dz, sites}, fx,
                              fy, fz);
            }
        double f[3] = {0.0, 0.0, 0.0};
        for (std::size_t x = 0; x < fx.size(); ++x) {
            f[0] += fx[x];
            f[1] += fy[x];
            f[2] += fz[x];
        }
        for (int c = 0; c < 3; ++c)
            ff[static_cast<std::size_t>(3 * (i - 1) + c)] = f[c] * g.voxelVolume;
    }
}

// Three parts build up in ff in a fixed order: Lennard-Jones is assigned and scaled, then the erfc
// part and the mesh part are added. rho_r changes meaning on the way: it holds the solvent charge
// until the transforms and the long-range potential after them, so the erfc loop has to run first.
void periodic_force(const Rism3d_closure& self, std::span<double> ff, In_array guv) {
    const auto& pot = *self.potential;
    const auto& g = *self.grid;
    const auto& solv = *self.solvent;
    const auto& solu = *self.solute;
    const std::int32_t natom = solu.natom, nsite = solv.natom;
    const rism3d_cell::Cell_points cell(g);
    const rism3d_cell::Imager image(g);
    const std::int32_t nx = cell.n[0], ny = cell.n[1], nz = cell.n[2];
    const std::size_t nreal = static_cast<std::size_t>(cell.points());
    const double dv = g.voxelVolume;
    const auto column = [&](std::int32_t v) { return guv.data() + (v - 1) * guv.extent1(); };

    // Lennard-Jones over minimum images inside the cut-off.
    for (std::int32_t i = 1; i <= natom; ++i) {
        const Vec3 r = atom_of(solu, i);
        double f[3] = {0.0, 0.0, 0.0};
        std::size_t p = 0;
        for (std::int32_t z = 0; z < nz; ++z)
            for (std::int32_t y = 0; y < ny; ++y)
                for (std::int32_t x = 0; x < nx; ++x, ++p) {
                    const Vec3 pt = cell.at(x, y, z);
                    // Here d runs from the atom to the nearest image of the point, opposite to the
                    // free box, which is why the force is subtracted below.
                    const Vec3 d = image({pt[0] - r[0], pt[1] - r[1], pt[2] - r[2]});
                    const double r2 = std::max(dot(d, d), 4.0e-6);
                    if (!(r2 < pot.cutoff2))
                        continue;
                    double t = 0.0;
                    for (std::int32_t v = 1; v <= nsite; ++v) {
                        const double sg = pot.LjSigmaUV(i, v);
                        // This x hides the loop index: it is (sg / r)^2, and s is its cube. For r2
                        // = 2 sg^2, x = 0.5, s = 0.125 and s (s - 1) = -0.109, an attraction.
                        const double x = sg * sg / r2, s = x * x * x;
                        t += pot.EPSuv(i, v) * s * (s - 1.0) * solv.rhov(v) * column(v)[p];
                    }
                    for (int c = 0; c < 3; ++c)
                        f[c] -= d[c] * t / r2;
                }
        for (int c = 0; c < 3; ++c)
            ff[static_cast<std::size_t>(3 * (i - 1) + c)] = f[c];
    }
    // The factor 12 and the volume element, left out of the loops, go on in one pass over the
    // whole span. This has to happen before the Coulomb terms are added, since those carry their
    // own factors.
    for (double& x : ff)
        x *= 12.0 * dv;

    // Solvent charge per cell.
    const std::int32_t hx = nx / 2 + 1;
    // A real transform keeps nx / 2 + 1 complex values along x: nx = 8 gives 5. Both buffers get 2
    // x ncomplex doubles, which also covers the nx ny nz packed real values.
    const std::size_t ncomplex = static_cast<std::size_t>(hx) * ny * nz;
    const std::string failed = "uvParticleMeshEwaldPotential: Failed to allocate arrays.";
    rism3d_cell::Fftw_buffer rho_r(2 * ncomplex, failed), rho_c(2 * ncomplex, failed);
    std::fill_n(rho_r.data, 2 * ncomplex, 0.0);
    std::fill_n(rho_c.data, 2 * ncomplex, 0.0);
    for (std::int32_t v = 1; v <= nsite; ++v) {
        const double w = solv.qv(v) * solv.rhov(v);
        const double* gv = column(v);
        for (std::size_t p = 0; p < nreal; ++p)
            rho_r.data[p] += w * gv[p];
    }
    for (std::size_t p = 0; p < nreal; ++p)
        rho_r.data[p] *= dv;

    // Short-range erfc part inside the cut-off.
    const double sigma = pot.chargeSmear, sigma2 = sigma * sigma, gauss = 2.0 / (sigma * sqrt_pi);
    for (std::int32_t i = 1; i <= natom; ++i) {
        const Vec3 r = atom_of(solu, i);
        const double qi = solu.charge(i);
        double f[3] = {0.0, 0.0, 0.0};
        std::size_t p = 0;
        for (std::int32_t z = 0; z < nz; ++z)
            for (std::int32_t y = 0; y < ny; ++y)
                for (std::int32_t x = 0; x < nx; ++x, ++p) {
                    const Vec3 pt = cell.at(x, y, z);
                    const Vec3 d = image({pt[0] - r[0], pt[1] - r[1], pt[2] - r[2]});
                    const double r2 = std::max(dot(d, d), 4.0000003799796195e-6);
                    if (!(r2 < pot.cutoff2))
                        continue;
                    const double dist = std::sqrt(r2);
                    // Minus the radial derivative of erfc(r / sigma) / r is erfc(r / sigma) / r^2
                    // + gauss exp(-r^2 / sigma^2) / r. Dividing by r once more turns d into a unit
                    // vector, which gives the bracket over r2.
                    const double w =
                        rho_r.data[p] * qi *
                        (gauss * std::exp(-r2 / sigma2) + std::erfc(dist / sigma) / dist) / r2;
                    for (int c = 0; c < 3; ++c)
                        f[c] -= d[c] * w;
                }
        for (int c = 0; c < 3; ++c)
            ff[static_cast<std::size_t>(3 * (i - 1) + c)] += f[c];
    }

    // Long-range part: the smeared potential of the solvent charge, read at the atoms through
    // the derivatives of their B-spline weights.
    const std::vector<double> kernel = rism3d_cell::pme_influence(g, sigma);
    fftw_complex* c = reinterpret_cast<fftw_complex*>(rho_c.data);
    // FFTW expects the slowest dimension first, hence z, y, x; the halved axis is then x, matching
    // hx. The transform is out of place, so the rows of rho_r are packed without padding.
    fftw_plan planfwd = fftw_plan_dft_r2c_3d(g.globalDimsR[2], g.globalDimsR[1], g.globalDimsR[0],
                                             rho_r.data, c, FFTW_ESTIMATE);
    fftw_plan planbwd = fftw_plan_dft_c2r_3d(g.globalDimsR[2], g.globalDimsR[1], g.globalDimsR[0],
                                             c, rho_r.data, FFTW_ESTIMATE);
    // Plans made with FFTW_ESTIMATE leave the arrays as they were.
    fftw_execute(planfwd);
    for (std::size_t e = 0; e < ncomplex; ++e) {
        c[e][0] *= kernel[e];
        c[e][1] *= kernel[e];
    }
    std::fill_n(rho_r.data, 2 * ncomplex, 0.0);
    fftw_execute(planbwd);
    fftw_destroy_plan(planfwd);
    fftw_destroy_plan(planbwd);
    // FFTW leaves a forward and backward pair unscaled; the 1 / V of the reciprocal sum is put in
    // here.
    for (std::size_t p = 0; p < nreal; ++p)
        rho_r.data[p] /= g.boxVolume;

    constexpr std::int32_t order = rism3d_cell::pme_spline_order;
    // dot(b, r) is the fractional coordinate along an axis, so the rows carry no factor 2 pi. With
    // the period 1.0 passed to the spline, n x dot(b, r) is the position in grid steps.
    const Vec3 b1 = rism3d_cell::row_of(g.reciprocalVectors, 1),
               b2 = rism3d_cell::row_of(g.reciprocalVectors, 2),
               b3 = rism3d_cell::row_of(g.reciprocalVectors, 3);
    const double n1 = g.globalDimsR[0], n2 = g.globalDimsR[1], n3 = g.globalDimsR[2];
    std::array<std::int32_t, order> ix{}, iy{}, iz{};
    std::array<double, order> wx{}, wy{}, wz{}, dx{}, dy{}, dz{};
    for (std::int32_t i = 1; i <= natom; ++i) {
        const Vec3 r = atom_of(solu, i);
        bspline::cardinal_bspline_periodic_grid(dot(b1, r), 1.0, g.globalDimsR[0], order, ix, wx,
                                                dx);
        bspline::cardinal_bspline_periodic_grid(dot(b2, r), 1.0, g.globalDimsR[1], order, iy, wy,
                                                dy);
        bspline::cardinal_bspline_periodic_grid(dot(b3, r), 1.0, g.globalDimsR[2], order, iz, wz,
                                                dz);
        double g1 = 0.0, g2 = 0.0, g3 = 0.0;
        for (int k = 0; k < order; ++k) {
            // Mesh planes are numbered over the global grid and only those in the local slab are
            // read: with offset 16 and nz = 16, plane 20 becomes zl = 4, while plane 5 gives -11
            // and is skipped.
            const std::int32_t zl = iz[k] - g.offsetR[2];
            if (zl < 0 || zl >= nz)
                continue;
            for (int j = 0; j < order; ++j)
                for (int l = 0; l < order; ++l) {
                    const double phi = rho_r.data[static_cast<std::size_t>(ix[l]) +
                                                  nx * (static_cast<std::size_t>(iy[j]) +
                                                        static_cast<std::size_t>(ny) * zl)];
                    g1 += dx[l] * wy[j] * wz[k] * phi;
                    g2 += wx[l] * dy[j] * wz[k] * phi;
                    g3 += wx[l] * wy[j] * dz[k] * phi;
                }
        }
        const double qi = solu.charge(i);
        // Chain rule from grid steps to distance: axis 1 gives n1 g1 b1, and the three vectors add
        // up to grad phi. The force is -qi grad phi, added to the two parts already in ff.
        for (int a = 0; a < 3; ++a)
            ff[static_cast<std::size_t>(3 * (i - 1) + a)] -=
                qi * (n1 * g1 * b1[a] + n2 * g2 * b2[a] + n3 * g3 * b3[a]);
    }
}

// Solute-solvent potential energy per site at fixed g, for the finite-difference check.
std::vector<double> site_energies(const Rism3d_closure& self, In_array guv) {
    // Sums rho_v g u over the local points and multiplies by the voxel volume. u is read from the
    // potential as it stands, so the caller has to recalculate the potential after moving an atom.
    const auto& pot = *self.potential;
    const std::int64_t n = local_points(pot);
    std::vector<double> e(static_cast<std::size_t>(self.solvent->natom), 0.0);
    for (std::int32_t v = 1; v <= self.solvent->natom; ++v) {
        const std::span<const double> u = potential_column(pot, v);
        const double* g = guv.data() + (v - 1) * guv.extent1();
        double s = 0.0;
        for (std::int64_t p = 0; p < n; ++p)
            s += g[p] * u[static_cast<std::size_t>(p)] * self.solvent->rhov(v);
        e[static_cast<std::size_t>(v - 1)] = s * self.grid->voxelVolume;
    }
    return e;
}

} // namespace

// Checks the sizes, clears ff and hands over to one of the two routines; a periodicPotential that
// is not blank takes the periodic path, whichever text it holds. ff holds x, y, z per atom in
// sequence; entries past 3 x natom end up zero.
void rism3d_closure_force(const Rism3d_closure& self, std::span<double> ff, In_array guv,
                          std::string_view periodicPotential) {
    check_array("rism3d_closure_force", "guv", guv, *self.potential);
    if (ff.size() < static_cast<std::size_t>(3 * self.solute->natom))
        rism_report_c::error("rism3d_closure_force: the force array holds fewer than 3 x " +
                             std::to_string(self.solute->natom) + " values");
    std::fill(ff.begin(), ff.end(), 0.0);
    if (blank(periodicPotential))
        free_box_force(self, ff, guv);
    else
        periodic_force(self, ff, guv);
}

// Slope in rc of the Lennard-Jones term at fixed g: for each atom and site, g is averaged over a
// sphere of radius rc and weighted with u(rc). Coordinates are divided by the spacing alone, which
// supposes a rectangular grid starting at the origin.
double rism3d_closure_ljcutoff_derivative(const Rism3d_closure& self, In_array guv) {
    const auto& pot = *self.potential;
    const auto& g = *self.grid;
    const auto& solv = *self.solvent;
    const auto& solu = *self.solute;
    const double rc = pot.cutoff;
    // Without a finite cut-off or without atoms nothing depends on rc, so the answer is zero. The
    // negated tests also catch a NaN.
    if (!(rc > 0.0) || !(pot.cutoff2 < rism3d_potential_c::huge) || solu.natom == 0)
        return 0.0;
    // As rc grows the grid sum gains u(rc) g over the sphere, and the tail correction, when it
    // is applied, loses u(rc) at g = 1: rho_v u_iv(rc) 4 pi rc^2 (<g_v>_sphere - 1).
    const double tail = pot.applyLJCorrection ? 1.0 : 0.0;
    const double hmin = std::min({g.spacing[0], g.spacing[1], g.spacing[2]});
    // About one sample per hmin^2 of sphere area, and at least 64: rc = 10 and hmin = 0.5 give
    // 1256.6 / 0.25, rounded up to 5027.
    const std::int64_t nsphere = std::max<std::int64_t>(
        64, static_cast<std::int64_t>(std::ceil(4.0 * M_PI * rc * rc / (hmin * hmin))));
    const std::int32_t n[3] = {g.localDimsR[0], g.localDimsR[1], g.localDimsR[2]};
    // The FFT grid is periodic: a sphere touching the upper face reads the lower planes.
    const auto wrap = [](std::int64_t i, std::int32_t m) {
        // In C++ the remainder takes the sign of i, so m is added before the second one: with m =
        // 8, -1 becomes 7 and 8 becomes 0.
        return static_cast<std::int64_t>(((i % m) + m) % m);
    };
    const double golden = M_PI * (3.0 - std::sqrt(5.0));
    const double rc6 = std::pow(rc, 6);
    double dmu = 0.0;
    for (std::int32_t i = 1; i <= solu.natom; ++i) {
        const Vec3 r = atom_of(solu, i);
        for (std::int32_t v = 1; v <= solv.natom; ++v) {
            const double u = pot.ljAUV(i, v) / (rc6 * rc6) - pot.ljBUV(i, v) / rc6;
            if (u == 0.0)
                continue;
            const double* gv = guv.data() + (v - 1) * guv.extent1();
            double sum = 0.0;
            for (std::int64_t k = 0; k < nsphere; ++k) {
                // Fibonacci points: equal areas on the sphere.
                const double z = 1.0 - (2.0 * k + 1.0) / static_cast<double>(nsphere);
                const double s = std::sqrt(1.0 - z * z), phi = golden * static_cast<double>(k);
                const double p[3] = {r[0] + rc * s * std::cos(phi), r[1] + rc * s * std::sin(phi),
                                     r[2] + rc * z};
                std::int64_t i0[3];
                double w[3];
                for (int d = 0; d < 3; ++d) {
                    const double t = p[d] / g.spacing[static_cast<std::size_t>(d)];
                    // floor, unlike a cast, rounds down for negative positions too, so the weight
                    // stays between 0 and 1: t = -0.5 gives cell -1 and weight 0.5.
                    const double f = std::floor(t);
                    i0[d] = static_cast<std::int64_t>(f);
                    w[d] = t - f;
                }
                double gi = 0.0;
                // Trilinear interpolation: the bits of c pick the corner, so c = 5 is the upper x,
                // lower y, upper z one. The eight weights add up to 1.
                for (int c = 0; c < 8; ++c) {
                    const int bx = c & 1, by = (c >> 1) & 1, bz = (c >> 2) & 1;
                    const double wc = (bx ? w[0] : 1.0 - w[0]) * (by ? w[1] : 1.0 - w[1]) *
                                      (bz ? w[2] : 1.0 - w[2]);
                    const std::int64_t x = wrap(i0[0] + bx, n[0]), y = wrap(i0[1] + by, n[1]),
                                       zz = wrap(i0[2] + bz, n[2]);
                    gi += wc * gv[x + n[0] * (y + std::int64_t{n[1]} * zz)];
                }
                sum += gi;
            }
            dmu += solv.rhov(v) * u * 4.0 * M_PI * rc * rc *
                   (sum / static_cast<double>(nsphere) - tail);
        }
    }
    return dmu;
}

// Compares ff with central differences of the solute-solvent energy at fixed guv and prints both.
// It moves the solute's own coordinates and rebuilds the shared potential each time, so neither
// may be in use elsewhere during the call. ff is expected in the units rism3d_closure_force
// leaves, before the factor kt.
void rism3d_checkforcenumderiv(Rism3d_closure& self, std::span<const double> ff, In_array guv,
                               double ljTolerance) {
    (void)ljTolerance; // the cut-offs are those of the last solution
    auto& solu = *self.solute;
    const double kt = 0.0019872158728366637 * self.solvent->temperature;
    // The steps as single-precision literals give them.
    const double h = static_cast<double>(1.0e-4f), h2 = static_cast<double>(2.0e-4f);
    const std::string dashes(31, '-');
    units::write_list(6, {"Entering force debug procedure."});
    units::write_list(6, {dashes});
    for (std::int32_t i = 1; i <= solu.natom; ++i) {
        double num[3];
        for (int j = 1; j <= 3; ++j) {
            // The three shifts, -h, +2h and -h, bring the coordinate back to its start up to
            // rounding. Each energy needs a fresh potential, as site_energies reads the stored
            // one.
            solu.ratu(j, i) -= h;
            rism3d_potential_c::rism3d_potential_calc(*self.potential);
            const std::vector<double> minus = site_energies(self, guv);
            solu.ratu(j, i) += h2;
            rism3d_potential_c::rism3d_potential_calc(*self.potential);
            const std::vector<double> plus = site_energies(self, guv);
            double s = 0.0;
            // Energy at -h minus energy at +h, over 2h, is minus the slope and so directly a
            // force.
            for (std::size_t v = 0; v < minus.size(); ++v)
                s += (minus[v] - plus[v]) / (2.0 * h);
            num[j - 1] = s;
            solu.ratu(j, i) -= h;
        }
        const double* a = ff.data() + 3 * (i - 1);
        const double dotp = a[0] * num[0] + a[1] * num[1] + a[2] * num[2];
        const double aa = a[0] * a[0] + a[1] * a[1] + a[2] * a[2];
        const double nn = num[0] * num[0] + num[1] * num[1] + num[2] * num[2];
        const double dd = (num[0] - a[0]) * (num[0] - a[0]) + (num[1] - a[1]) * (num[1] - a[1]) +
                          (num[2] - a[2]) * (num[2] - a[2]);
        units::write_list(6, {"Force - Numerical:  ", i, kt * num[0], kt * num[1], kt * num[2]});
        units::write_list(6, {"Force - Analytical: ", i, kt * a[0], kt * a[1], kt * a[2]});
        units::write_list(6, {"Force diff (A-F):   ", i, kt * (a[0] - num[0]), kt * (a[1] - num[1]),
                              kt * (a[2] - num[2])});
        units::write_list(6, {"Force dev angle:    ", i,
                              std::acos(dotp / std::sqrt(aa * nn)) * 57.29577951308232});
        // The length of the difference over that of the numerical force: 1.1 against 1.0 along one
        // axis gives 0.1.
        units::write_list(6, {"Relative error:     ", i, std::sqrt(dd / nn)});
        units::flush(6);
    }
    // The last rebuild was made with an atom displaced, so the potential is calculated once more
    // to match the restored coordinates.
    rism3d_potential_c::rism3d_potential_calc(*self.potential);
    units::write_list(6, {dashes});
    units::write_list(6, {"Exiting force debug procedure."});
}

} // namespace kestro::rism3d_closure_c

// The grid potential in a periodic unit cell: minimum images, the long-range Coulomb term by
// particle-mesh Ewald ("pme") or from the k-space tail of the direct correlation ("ewald"), the
// short-range erfc term and the Lennard-Jones term inside one cut-off; and the treecode Coulomb
// sum of a free box.
#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "lib/units.h"
#include "rism/bspline.h"
#include "rism/engine_timers.h"
#include "rism/rism3d_cell.h"
#include "rism/rism3d_potential.h"
#include "rism/rism3d_potential_kernels.h"
#include "rism/rism3d_tree_cp.h"
#include "rism/rism_report.h"

namespace kestro::rism3d_potential_c {

namespace {

using rism3d_cell::Cell_points;
using rism3d_cell::dot;
using rism3d_cell::frequency;
using rism3d_cell::Imager;
using rism3d_cell::row_of;
using rism3d_cell::Vec3;

// The spreading in uvparticlemeshewaldpotential and the correction in pme_influence must use
// splines of the same order, so both take it from this one constant.
constexpr std::int32_t spline_order = rism3d_cell::pme_spline_order;
constexpr std::int32_t ewald_long_timer = 193;
constexpr std::int32_t ewald_short_timer = 194;

// Atoms are numbered from 1, and the three coordinates are the rows of ratu.
Vec3 atom_of(const Rism3d_potential& pot, std::int32_t u) {
    return {pot.solute->ratu(1, u), pot.solute->ratu(2, u), pot.solute->ratu(3, u)};
}

// The part of uuv that belongs to one solvent site, numbered from 1. With n = 1000, site 3 covers
// flat elements 2000 to 2999. It is a view, so writing through it changes uuv.
std::span<double> site_block(safemem::Tracked4<double>& uuv, std::int64_t n, std::int32_t site) {
    return uuv.flat().subspan(static_cast<std::size_t>(n * (site - 1)),
                              static_cast<std::size_t>(n));
}

// Site blocks from the last down to 1: each is its own charge times the bare block 1.
void scale_sites(Rism3d_potential& pot, safemem::Tracked4<double>& uuv) {
    const std::int64_t n = pot.grid->totalLocalPointsR;
    std::span<double> first = site_block(uuv, n, 1);
    // Block 1 is both the source and the last target, hence the downward order. With charges -0.8
    // and 0.4 and a bare value of 10, block 2 becomes 4 and then block 1 becomes -8; going upward,
    // block 2 would be computed from -8 and come out as -3.2.
    for (std::int32_t v = pot.solvent->natom; v >= 1; --v) {
        const double q = pot.solvent->qv(v);
        std::span<double> col = site_block(uuv, n, v);
        for (std::size_t p = 0; p < col.size(); ++p)
            col[p] = first[p] * q;
    }
}

// Sum of the solute charges, needed for the uniform background that both Ewald routes subtract; a
// neutral solute makes that background vanish.
double total_charge(const Rism3d_potential& pot) {
    double q = 0.0;
    for (std::int32_t u = 1; u <= pot.solute->natom; ++u)
        q += pot.solute->charge(u);
    return q;
}

// f(p, d) for every local point p (flat, x fastest) with d the minimum image of the point less
// the atom.
template <class F> void each_image(const Rism3d_potential& pot, const Vec3& atom, F&& f) {
    // Both helpers are built once per call and reused for every point. The counter p advances with
    // x innermost, so it matches the flat layout of a site block.
    const Cell_points cell(*pot.grid);
    const Imager image(*pot.grid);
    std::int64_t p = 0;
    for (std::int32_t z = 0; z < cell.n[2]; ++z)
        for (std::int32_t y = 0; y < cell.n[1]; ++y)
            for (std::int32_t x = 0; x < cell.n[0]; ++x, ++p) {
                const Vec3 pt = cell.at(x, y, z);
                f(p, image({pt[0] - atom[0], pt[1] - atom[1], pt[2] - atom[2]}));
            }
}

} // namespace

// Builds an Imager on each call, which suits single vectors; the grid loops here keep one Imager
// for the whole sweep instead.
std::array<double, 3> minimumimage(const Rism3d_potential& pot, const std::array<double, 3>& d) {
    return Imager(*pot.grid)(d);
}

// Adds q erfc(r / sigma) / r for each atom within the cut-off to whatever ucu already holds, so
// the caller must have filled ucu first. The values carry no solvent charge yet.
void uvewaldsumshortrangepotential(Rism3d_potential& pot, std::span<double> ucu) {
    const double sigma = pot.chargeSmear, cut2 = pot.cutoff2;
    for (std::int32_t u = 1; u <= pot.solute->natom; ++u) {
        const double q = pot.solute->charge(u);
        each_image(pot, atom_of(pot, u), [&](std::int64_t p, const Vec3& d) {
            // The floor keeps the distance at about 0.001 or more, so a grid point lying on an
            // atom gets a large finite value rather than a division by zero.
            const double r2 = std::max(dot(d, d), 1.0000000949949049e-6);
            if (r2 < cut2) {
                const double dist = std::sqrt(r2);
                ucu[static_cast<std::size_t>(p)] += std::erfc(dist / sigma) * q / dist;
            }
        });
    }
}

// Spreads the solute charges on the mesh with B-splines, multiplies their spectrum by the
// influence function and transforms back, which gives the smooth erf(r / sigma) / r part alone.
// The result is assigned to Uuv, not added, so this has to run before anything that accumulates
// there; uvlennardjonespotentialpme then adds the matching erfc part.
void uvparticlemeshewaldpotential(Rism3d_potential& pot) {
    const auto& g = *pot.grid;
    const std::int32_t nx = g.localDimsR[0], ny = g.localDimsR[1], nz = g.localDimsR[2];
    const std::int32_t nzg = g.globalDimsR[2], z0 = g.offsetR[2];
    // A real-to-complex transform stores only the non-negative half of the x frequencies: nx = 8
    // gives 5 complex values per row.
    const std::int32_t hx = nx / 2 + 1;
    const Vec3 b1 = row_of(g.reciprocalVectors, 1), b2 = row_of(g.reciprocalVectors, 2),
               b3 = row_of(g.reciprocalVectors, 3);
    const double sigma = pot.chargeSmear, volume = g.boxVolume;
    const std::size_t nreal = static_cast<std::size_t>(nx) * ny * nz;
    const std::size_t ncomplex = static_cast<std::size_t>(hx) * ny * nz;
    const std::vector<double> influence = rism3d_cell::pme_influence(g, sigma);

    const std::string failed = "uvParticleMeshEwaldPotential: Failed to allocate arrays.";
    // The spectrum buffer is counted in doubles, two for each complex value, and is viewed as
    // fftw_complex below.
    rism3d_cell::Fftw_buffer real(nreal, failed), spectrum(2 * ncomplex, failed);
    fftw_complex* c = reinterpret_cast<fftw_complex*>(spectrum.data);
    // FFTW takes the slowest dimension first, so z, y, x here matches arrays in which x runs
    // fastest.
    fftw_plan planfwd = fftw_plan_dft_r2c_3d(nz, ny, nx, real.data, c, FFTW_ESTIMATE);
    fftw_plan planbwd = fftw_plan_dft_c2r_3d(nz, ny, nx, c, real.data, FFTW_ESTIMATE);
    std::fill_n(real.data, nreal, 0.0);
    std::fill_n(spectrum.data, 2 * ncomplex, 0.0);

    std::array<std::int32_t, spline_order> ix{}, iy{}, iz{};
    std::array<double, spline_order> wx{}, wy{}, wz{};
    for (std::int32_t u = 1; u <= pot.solute->natom; ++u) {
        const Vec3 r = atom_of(pot, u);
        // The product of a reciprocal vector and the position is the fractional coordinate along
        // that axis; the reciprocal vectors carry no factor 2 pi, which pme_influence adds itself.
        bspline::cardinal_bspline_periodic_grid(dot(b1, r), 1.0, g.globalDimsR[0], spline_order, ix,
                                                wx);
        bspline::cardinal_bspline_periodic_grid(dot(b2, r), 1.0, g.globalDimsR[1], spline_order, iy,
                                                wy);
        bspline::cardinal_bspline_periodic_grid(dot(b3, r), 1.0, nzg, spline_order, iz, wz);
        const double q = pot.solute->charge(u);
        for (int k = 0; k < spline_order; ++k) {
            // iz holds global planes, and planes outside the local slab are skipped. With z0 = 32
            // and nz = 32, plane 40 becomes local 8, while plane 10 gives -22 and is dropped. The
            // x and y indices are used without any offset, so the local block must span those axes
            // completely.
            const std::int32_t zl = iz[k] - z0;
            if (zl < 0 || zl >= nz)
                continue;
            for (int j = 0; j < spline_order; ++j)
                for (int i = 0; i < spline_order; ++i)
                    real.data[static_cast<std::size_t>(ix[i]) +
                              nx * (static_cast<std::size_t>(iy[j]) + ny * zl)] +=
                        q * wx[i] * wy[j] * wz[k];
        }
    }
    fftw_execute(planfwd);
    // The influence function is real, so the real and imaginary parts are scaled alike and the
    // phases stay unchanged.
    for (std::size_t e = 0; e < ncomplex; ++e) {
        c[e][0] *= influence[e];
        c[e][1] *= influence[e];
    }
    std::fill_n(real.data, nreal, 0.0);
    fftw_execute(planbwd);
    fftw_destroy_plan(planfwd);
    fftw_destroy_plan(planbwd);

    // The integral of erfc(r / sigma) / r over all space is pi sigma², so this is the average over
    // the cell of the short-range term. Subtracting it makes up for the k = 0 term that
    // pme_influence sets to zero.
    const double background = M_PI * total_charge(pot) * sigma * sigma / volume;
    std::span<double> first = site_block(pot.Uuv, pot.grid->totalLocalPointsR, 1);
    // FFTW does not normalise its transforms, and the inverse Fourier sum needs the factor 1 /
    // volume only, so no division by the number of points appears.
    for (std::size_t p = 0; p < nreal; ++p)
        first[p] = real.data[p] / volume - background;
    scale_sites(pot, pot.Uuv);
}

// Builds the bare Coulomb potential in block 1 of Uuv, first the long-range part from k-space,
// then the erfc part, then the background. Solvent charges come in only at the end, through
// scale_sites, so every earlier step must work on unscaled values.
void uvewaldcoulombpotential(Rism3d_potential& pot) {
    rism_engine::timer_start(ewald_long_timer);
    rism_timer_c::rism_timer_start(pot.coulombLongTimer);
    const std::int32_t nsite = pot.solvent->natom;
    const std::int64_t nk = pot.grid->totalLocalPointsK;
    // The backward transform is given all of Uuv1d, so every site column receives the same
    // spectrum, although only the first column's result is read afterwards.
    for (std::int32_t v = 1; v <= nsite; ++v)
        std::copy_n(pot.dcfLongRangeAsympK.data(), nk, &pot.Uuv1d(1, v));
    rism3d_fft_c::rism3d_fft_bwd(*pot.fft, pot.Uuv1d.flat());
    std::span<double> first = site_block(pot.Uuv, pot.grid->totalLocalPointsR, 1);
    std::copy_n(pot.Uuv1d.data(), first.size(), first.begin());
    rism_timer_c::rism_timer_stop(pot.coulombLongTimer);
    rism_engine::timer_stop(ewald_long_timer);

    rism_engine::timer_start(ewald_short_timer);
    rism_timer_c::rism_timer_start(pot.coulombShortTimer);
    uvewaldsumshortrangepotential(pot, first);
    rism_timer_c::rism_timer_stop(pot.coulombShortTimer);
    rism_engine::timer_stop(ewald_short_timer);

    // The same background as in the particle-mesh route: the cell average of the erfc term.
    const double c =
        M_PI * total_charge(pot) * pot.chargeSmear * pot.chargeSmear / pot.grid->boxVolume;
    // + 0.0: a neutral solute reports 0, not -0.
    units::write_list(6, {"Ewald charge correction: ", -c + 0.0});
    for (double& u : first)
        u -= c;
    scale_sites(pot, pot.Uuv);
}

// Adds only the Lennard-Jones term, since uvewaldcoulombpotential has already included the
// short-range Coulomb part. It accumulates, so it must follow the routine that assigns Uuv.
void uvlennardjonespotentialewald(Rism3d_potential& pot) {
    const std::int32_t nsite = pot.solvent->natom;
    const std::int64_t n = pot.grid->totalLocalPointsR;
    double* uuv = pot.Uuv.data();
    for (std::int32_t u = 1; u <= pot.solute->natom; ++u)
        each_image(pot, atom_of(pot, u), [&](std::int64_t p, const Vec3& d) {
            double r2 = dot(d, d);
            if (!(r2 < pot.cutoff2))
                return;
            // The floor corresponds to a distance of 0.002 and bounds the repulsion where a grid
            // point meets an atom.
            r2 = std::max(r2, 4e-6);
            for (std::int32_t v = 1; v <= nsite; ++v) {
                const double s = pot.LjSigmaUV(u, v);
                const double rho = std::pow(s * s / r2, 3);
                // With rho = (s² / r²)³, the well has its minimum at r = s, where rho = 1 and the
                // term equals -EPSuv; LjSigmaUV is thus the distance of the minimum, not of the
                // zero crossing.
                uuv[p + n * (v - 1)] += pot.EPSuv(u, v) * rho * (rho - 2.0);
            }
        });
}

// Adds the Lennard-Jones and erfc Coulomb terms in one sweep, so each image distance and each erfc
// is computed once for all solvent sites. Atoms form the inner loop here, unlike in each_image.
void uvlennardjonespotentialpme(Rism3d_potential& pot) {
    const Cell_points cell(*pot.grid);
    const Imager image(*pot.grid);
    const std::int32_t nsite = pot.solvent->natom, natom = pot.solute->natom;
    const std::int64_t n = cell.points();
    const double sigma = pot.chargeSmear;
    std::vector<double> t(static_cast<std::size_t>(natom) * nsite);
    for (std::int32_t v = 1; v <= nsite; ++v)
        for (std::int32_t u = 1; u <= natom; ++u) {
            const double s = pot.LjSigmaUV(u, v);
            // Inverse squares with the atom index fastest: for 3 atoms, u = 2 and v = 2 land in
            // element 4. A zero s gives infinity here, which makes rho zero below and so removes
            // the term for a finite EPSuv.
            t[static_cast<std::size_t>(u - 1 + natom * (v - 1))] = 1.0 / (s * s);
        }
    std::vector<Vec3> atoms;
    for (std::int32_t u = 1; u <= natom; ++u)
        atoms.push_back(atom_of(pot, u));
    double* uuv = pot.Uuv.data();
    std::int64_t p = 0;
    for (std::int32_t z = 0; z < cell.n[2]; ++z)
        for (std::int32_t y = 0; y < cell.n[1]; ++y)
            for (std::int32_t x = 0; x < cell.n[0]; ++x, ++p) {
                const Vec3 pt = cell.at(x, y, z);
                for (std::int32_t u = 1; u <= natom; ++u) {
                    const Vec3& r = atoms[static_cast<std::size_t>(u - 1)];
                    const Vec3 d = image({pt[0] - r[0], pt[1] - r[1], pt[2] - r[2]});
                    const double r2 = std::max(dot(d, d), 4e-6);
                    if (!(r2 < pot.cutoff2))
                        continue;
                    const double dist = std::sqrt(r2);
                    const double e = std::erfc(dist / sigma) * pot.solute->charge(u) / dist;
                    for (std::int32_t v = 1; v <= nsite; ++v) {
                        const double rho =
                            1.0 /
                            std::pow(r2 * t[static_cast<std::size_t>(u - 1 + natom * (v - 1))], 3);
                        // The Coulomb part is multiplied by the solvent charge here, because
                        // scale_sites has already been applied to the long-range part.
                        uuv[p + n * (v - 1)] +=
                            pot.EPSuv(u, v) * rho * (rho - 2.0) + pot.solvent->qv(v) * e;
                    }
                }
            }
}

// Evaluates the bare Coulomb sum once with the treecode, then derives every site's block from it.
// The contents of uuv are overwritten.
void uvcoulombicpotential_treecode(Rism3d_potential& pot, safemem::Tracked4<double>& uuv) {
    const auto& g = *pot.grid;
    const std::int64_t points = g.totalLocalPointsR;
    safemem::Tracked1<double> flat;
    flat = safemem::safemem_realloc_1d_real(flat, points, false);
    treecode_procedures::treecode(pot.solute->ratu.flat(), pot.solute->charge.flat(),
                                  local_block(g), flat.flat(),
                                  {pot.treeCoulombOrder, pot.treeCoulombMAC, pot.treeCoulombN0},
                                  treecode_procedures::Kernel_params{treecode_procedures::coulomb});
    std::span<double> first = uuv.flat().first(static_cast<std::size_t>(points));
    // The treecode result enters with its sign reversed; flat is indexed from 1, the span from 0.
    for (std::int64_t p = 0; p < points; ++p)
        first[static_cast<std::size_t>(p)] = -flat(p + 1);
    // Scaling precedes the capping, so the capped value is not multiplied by a charge. A zero site
    // charge times infinity gives NaN, which cap_nonfinite also replaces.
    scale_sites(pot, uuv);
    // A point on an atom holds the same stand-in for infinity as the direct sum gives it.
    cap_nonfinite(uuv.flat());
    if (safemem::safemem_dealloc(flat) != 0)
        rism_report_c::error("ucuFlatGrid deallocation failed");
}

} // namespace kestro::rism3d_potential_c

namespace kestro::rism3d_cell {

// Returns one real factor per local complex element, x fastest. It is 4 pi / k² exp(-sigma² k² /
// 4), the transform of erf(r / sigma) / r, corrected for the spline spreading; sigma must equal
// the one in the erfc term, or the two parts will not add up to 1 / r.
std::vector<double> pme_influence(const rism3d_grid_c::Rism3d_grid& g, double sigma) {
    constexpr double four_pi = 12.566370614359172;
    constexpr std::int32_t spline_order = pme_spline_order;
    const std::int32_t nx = g.localDimsR[0], ny = g.localDimsR[1], nz = g.localDimsR[2];
    const std::int32_t nzg = g.globalDimsR[2], z0 = g.offsetR[2];
    const std::int32_t hx = nx / 2 + 1;
    const double two_pi = 2.0 * M_PI;
    const Vec3 b1 = row_of(g.reciprocalVectors, 1), b2 = row_of(g.reciprocalVectors, 2),
               b3 = row_of(g.reciprocalVectors, 3);
    std::vector<Vec3> kxi(static_cast<std::size_t>(hx)), kyi(static_cast<std::size_t>(ny)),
        kzi(static_cast<std::size_t>(nz));
    for (std::int32_t m = 0; m < hx; ++m)
        for (int c = 0; c < 3; ++c)
            kxi[static_cast<std::size_t>(m)][c] = two_pi * m * b1[c];
    for (std::int32_t j = 0; j < ny; ++j)
        for (int c = 0; c < 3; ++c)
            kyi[static_cast<std::size_t>(j)][c] = two_pi * frequency(j, ny) * b2[c];
    // The wave vector needs the global plane, j + z0, although kzi itself is indexed by the local
    // one.
    for (std::int32_t j = 0; j < nz; ++j)
        for (int c = 0; c < 3; ++c)
            kzi[static_cast<std::size_t>(j)][c] = two_pi * frequency(j + z0, nzg) * b3[c];

    std::array<double, spline_order> w{};
    bspline::cardinal_bspline_weights(0.0, spline_order, w);
    // bz covers the whole global z axis and is read at z + z0, whereas bx holds only the half
    // spectrum.
    std::vector<double> bx(static_cast<std::size_t>(hx)), by(static_cast<std::size_t>(ny)),
        bz(static_cast<std::size_t>(nzg));
    bspline::cardinal_bspline_fourier_coefficients(g.globalDimsR[0], spline_order, w, bx, true);
    bspline::cardinal_bspline_fourier_coefficients(g.globalDimsR[1], spline_order, w, by, false);
    bspline::cardinal_bspline_fourier_coefficients(nzg, spline_order, w, bz, false);

    const std::size_t ncomplex = static_cast<std::size_t>(hx) * ny * nz;
    std::vector<double> influence(ncomplex);
    for (std::int32_t z = 0; z < nz; ++z)
        for (std::int32_t y = 0; y < ny; ++y)
            for (std::int32_t x = 0; x < hx; ++x) {
                const Vec3& kx = kxi[static_cast<std::size_t>(x)];
                const Vec3& ky = kyi[static_cast<std::size_t>(y)];
                const Vec3& kz = kzi[static_cast<std::size_t>(z)];
                const Vec3 k{kx[0] + ky[0] + kz[0], kx[1] + ky[1] + kz[1], kx[2] + ky[2] + kz[2]};
                const double k2 = dot(k, k);
                const std::size_t at =
                    static_cast<std::size_t>(x) + hx * (static_cast<std::size_t>(y) + ny * z);
                // Dividing by the three axis coefficients undoes the smoothing caused by spreading
                // point charges over several mesh points.
                influence[at] = four_pi / k2 * std::exp(-sigma * sigma * k2 / 4.0) /
                                (bx[static_cast<std::size_t>(x)] * by[static_cast<std::size_t>(y)] *
                                 bz[static_cast<std::size_t>(z + z0)]);
            }
    // The element with k = 0 was computed with a division by zero and is replaced here. Only the
    // slab that starts at global plane 0 contains it.
    if (z0 == 0)
        influence[0] = 0.0;
    return influence;
}

} // namespace kestro::rism3d_cell

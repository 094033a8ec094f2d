// Right-hand side and boundary values of one focusing level.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "kestro/core/fatal.h"
#include "solvix/blk_green.h"
#include "solvix/pb_fddrv.h"
#include "solvix/pb_grid_maps.h"

namespace kestro::poisson_boltzmann {

namespace {

// This is 1 / (4 pi), the Coulomb prefactor; the permittivity is applied separately by the
// callers.
constexpr double fourpi_inv = 0.07957747154594767;

[[noreturn]] void bomb(const std::string& what) {
    fatal_line(" PB bomb in pb_bndcnd(): " + what);
}

std::string triple(std::int64_t i, std::int64_t j, std::int64_t k) {
    return "(" + std::to_string(i) + ", " + std::to_string(j) + ", " + std::to_string(k) + ")";
}

// Calls f(ib, jb, kb, p) for every face point, p being the 0-based index of the grid point next
// to it: the z faces (j outer, i inner, both faces of one (i, j) together), then the y faces
// (k outer, i inner), then the x faces (k outer, j inner).
template <class F> inline void for_each_face_point(const Grid_dims& g, F&& f) {
    // P is the number of points in one z layer, so p grows by 1 along x, by xm along y and by P
    // along z.
    const std::int64_t xm = g.xm, ym = g.ym, zm = g.zm, P = xm * ym;
    // The three passes visit only the faces, not the edges or corners of the surrounding shell. An
    // interior point next to several faces is passed once for each of them, so callers must
    // accumulate into p and not assign. On a 3 x 3 x 3 grid there are 54 calls, and p = 0 comes up
    // three times, for the faces at x = 0, y = 0 and z = 0.
    for (std::int64_t j = 1; j <= ym; ++j)
        for (std::int64_t i = 1; i <= xm; ++i) {
            const std::int64_t p = (i - 1) + xm * (j - 1);
            f(i, j, std::int64_t{0}, p);
            f(i, j, zm + 1, p + P * (zm - 1));
        }
    for (std::int64_t k = 1; k <= zm; ++k)
        for (std::int64_t i = 1; i <= xm; ++i) {
            const std::int64_t p = (i - 1) + P * (k - 1);
            f(i, std::int64_t{0}, k, p);
            f(i, ym + 1, k, p + xm * (ym - 1));
        }
    for (std::int64_t k = 1; k <= zm; ++k)
        for (std::int64_t j = 1; j <= ym; ++j) {
            const std::int64_t p = xm * (j - 1) + P * (k - 1);
            f(std::int64_t{0}, j, k, p);
            f(xm + 1, j, k, p + xm - 1);
        }
}

// (A): screened Coulomb sums of the atoms, eps_out times the Debye-Hueckel potential.
void atom_sum(const Fd_level& lv, const Fd_physics& ph, const Fd_atoms& at, std::span<double> bv) {
    const Grid_dims g{lv.xm, lv.ym, lv.zm};
    // Distances below are in grid units, so kappa is multiplied by h once here and each charge is
    // divided by h in qa.
    const double kh = ph.pbkappa * lv.h, rh = 1.0 / lv.h;
    // The spans are indexed from 0 for atom atmfirst, not by absolute atom number, and atmlast is
    // included. If atmlast is below atmfirst, nothing is added.
    for (std::int64_t a = 0; a <= std::int64_t{at.atmlast} - at.atmfirst; ++a) {
        const double x = at.gcrd[static_cast<std::size_t>(3 * a)],
                     y = at.gcrd[static_cast<std::size_t>(3 * a + 1)],
                     z = at.gcrd[static_cast<std::size_t>(3 * a + 2)];
        // The outer permittivity does not appear because the potential's 1 / eps_out cancels
        // against the eps_out weight of the boundary edge.
        const double qa = at.acrg[static_cast<std::size_t>(a)] * fourpi_inv * rh;
        for_each_face_point(
            g, [&](std::int64_t ib, std::int64_t jb, std::int64_t kb, std::int64_t p) {
                const double dx = static_cast<double>(ib) - x, dy = static_cast<double>(jb) - y,
                             dz = static_cast<double>(kb) - z;
                const double r = std::sqrt(dx * dx + dy * dy + dz * dz);
                bv[static_cast<std::size_t>(p)] += qa * std::exp(-kh * r) / r;
            });
    }
}

// (B) and (C): sums over the grid charges with the lattice Green's function near the source;
// `scale` multiplies each charge. The screened kernel depends on the offset only through the
// table entry or the integer squared distance, so it is tabulated once per call.
void grid_charge_sum(const Fd_level& lv, const Fd_physics& ph, std::span<const double> chgrd,
                     double scale, std::span<double> bv) {
    const Grid_dims g{lv.xm, lv.ym, lv.zm};
    const double kh = ph.pbkappa * lv.h;
    const double qscale = scale * fourpi_inv / lv.h;
    std::vector<double> near(blk_green.g.size());
    for (std::size_t d = 0; d < near.size(); ++d) {
        const double gv = blk_green.g[d];
        // The reciprocal of the Green's function value serves as the effective distance in the
        // screening factor, which keeps the damping consistent with the lattice kernel. Far away,
        // where the value tends to 1 / r, this becomes the exp(-kh * r) / r of the other table.
        near[d] = kh == 0 ? gv : gv * std::exp(-kh / gv);
    }
    // A bound on every squared offset: a source in 1..xm and a face point in 0..xm + 1 differ by
    // at most xm along x. On a 3 x 3 x 3 grid the bound is 48, while the largest offset in use is
    // 9 + 4 + 4 = 17.
    const std::int64_t r2max =
        (g.xm + 1) * (g.xm + 1) + (g.ym + 1) * (g.ym + 1) + (g.zm + 1) * (g.zm + 1);
    std::vector<double> far(static_cast<std::size_t>(r2max + 1), 0.0);
    // Starting at 1 avoids dividing by zero. Entry 0 is not needed, since a face point lies
    // outside the interior grid and so differs from each source along at least one axis.
    for (std::int64_t r2 = 1; r2 <= r2max; ++r2) {
        const double r = std::sqrt(static_cast<double>(r2));
        far[static_cast<std::size_t>(r2)] = kh == 0 ? 1.0 / r : std::exp(-kh * r) / r;
    }
    for (std::int64_t si = 1; si <= g.xm; ++si)
        for (std::int64_t sj = 1; sj <= g.ym; ++sj)
            for (std::int64_t sk = 1; sk <= g.zm; ++sk) {
                const double c = chgrd[static_cast<std::size_t>(g.interior(si, sj, sk))];
                // Skipping uncharged points matters for cost, because each remaining source runs
                // over all six faces.
                if (c == 0)
                    continue;
                const double q = c * qscale;
                for_each_face_point(
                    g, [&](std::int64_t ib, std::int64_t jb, std::int64_t kb, std::int64_t p) {
                        const std::int64_t dx = std::abs(ib - si), dy = std::abs(jb - sj),
                                           dz = std::abs(kb - sk);
                        // The near table applies only when all three offsets are below green_size;
                        // one larger offset is enough to switch to the far table. The index order,
                        // x fastest, must match that of blk_green.g, from which near was filled
                        // entry by entry.
                        const double term =
                            dx < green_size && dy < green_size && dz < green_size
                                ? near[static_cast<std::size_t>(dx + green_size *
                                                                         (dy + green_size * dz))]
                                : far[static_cast<std::size_t>(dx * dx + dy * dy + dz * dz)];
                        bv[static_cast<std::size_t>(p)] += q * term;
                    });
            }
}

// (D): eps_out times the coarser level's potential interpolated at each face point.
void focusing(const Fd_level& lv, const Fd_physics& ph, std::span<const double> phi,
              std::span<double> bv) {
    // Levels count from 1 and the saved arrays from 0, so level 3 reads entry 1, which belongs to
    // level 2. The phi passed in must still hold that coarser level's solution, laid out with its
    // xmc and ymc.
    const std::size_t L = static_cast<std::size_t>(lv.level - 2); // coarser level's entry
    const std::int32_t xmc = lv.savxm[L], ymc = lv.savym[L], zmc = lv.savzm[L];
    const double hc = lv.savh[L], ox = lv.savgox[L], oy = lv.savgoy[L], oz = lv.savgoz[L];
    const Grid_dims g{lv.xm, lv.ym, lv.zm};
    for_each_face_point(g, [&](std::int64_t ib, std::int64_t jb, std::int64_t kb, std::int64_t p) {
        // The face point is turned into a position and then into a fractional index on the coarse
        // grid, where an origin is the place of index 0. With gox 4, ib 3, h 0.5, ox 0 and hc 2, t
        // is 5.5 / 2 = 2.75, giving cell 2 and fraction 0.75.
        double t[3] = {(lv.gox + static_cast<double>(ib) * lv.h - ox) / hc,
                       (lv.goy + static_cast<double>(jb) * lv.h - oy) / hc,
                       (lv.goz + static_cast<double>(kb) * lv.h - oz) / hc};
        const std::int32_t extent[3] = {xmc, ymc, zmc};
        std::int32_t c[3];
        double f[3];
        for (int d = 0; d < 3; ++d) {
            // A face on the first or last coarse plane may miss it by a rounding of the origin
            // and spacing products.
            constexpr double plane_tolerance = 1e-9;
            // Values within rounding of the end planes are snapped onto them before the range
            // test, which would otherwise reject a face that coincides with the coarse grid's
            // border.
            if (std::abs(t[d] - 1) <= plane_tolerance)
                t[d] = 1;
            else if (std::abs(t[d] - extent[d]) <= plane_tolerance * extent[d])
                t[d] = extent[d];
            // The finite test comes before the conversion to an integer below, which has no
            // defined result for NaN or infinity.
            const bool inside = std::isfinite(t[d]) && t[d] >= 1 && t[d] <= extent[d];
            // A point on the last plane borrows the cell below it, and an axis with a single plane
            // has no such cell.
            if (!inside || (t[d] == extent[d] && extent[d] < 2))
                bomb("focusing face point " + triple(ib, jb, kb) + " of level " +
                     std::to_string(lv.level) + " falls outside the level " +
                     std::to_string(lv.level - 1) + " grid");
            c[d] = static_cast<std::int32_t>(t[d]);
            f[d] = t[d] - c[d];
            // A point on the last coarse plane takes that plane's values from the cell below.
            if (c[d] == extent[d]) {
                // The interpolation reads c and c + 1, so starting at the last plane would read
                // past the grid. With extent 10 and t = 10, cell 9 with fraction 1 gives exactly
                // the values of plane 10.
                c[d] -= 1;
                f[d] = 1.0;
            }
        }
        bv[static_cast<std::size_t>(p)] +=
            ph.epsout *
            phintp(phi, xmc, ymc, c[0], c[1], c[2], f[0], f[1], f[2], 1 - f[0], 1 - f[1], 1 - f[2]);
    });
}

} // namespace

// The kernel is even in each offset, so signs are dropped before the table lookup. Outside the
// table it is the plain 1 / r, with r in grid units.
double green_eff(std::int64_t dx, std::int64_t dy, std::int64_t dz) {
    dx = std::abs(dx);
    dy = std::abs(dy);
    dz = std::abs(dz);
    if (dx < green_size && dy < green_size && dz < green_size)
        return blk_green(static_cast<int>(dx), static_cast<int>(dy), static_cast<int>(dz));
    return 1.0 / std::sqrt(static_cast<double>(dx * dx + dy * dy + dz * dz));
}

// Sums over the whole charge list for one grid point, including a charge on the point itself,
// which takes the table's zero-offset entry. The result carries no permittivity; the caller
// divides by epsin.
double get_coulpot(const Fd_charges& crg, double h, std::int32_t i, std::int32_t j,
                   std::int32_t k) {
    if (crg.ngrdcrg <= 0)
        return 0;
    double s = 0;
    for (std::int64_t n = 0; n < crg.ngrdcrg; ++n) {
        const std::size_t b = static_cast<std::size_t>(3 * n);
        s += crg.qgrdcrg[static_cast<std::size_t>(n)] *
             green_eff(i - crg.grdcrg[b], j - crg.grdcrg[b + 1], k - crg.grdcrg[b + 2]);
    }
    return s * fourpi_inv * (1.0 / h);
}

double phintp(std::span<const double> phi, std::int32_t xmc, std::int32_t ymc, std::int32_t ic,
              std::int32_t jc, std::int32_t kc, double fx, double fy, double fz, double gx,
              double gy, double gz) {
    // The z size is set to 1 because locating a point takes only the x and y strides; kc may still
    // run over the coarse layers.
    const Grid_dims g{xmc, ymc, 1};
    auto v = [&](std::int32_t i, std::int32_t j, std::int32_t k) {
        return phi[static_cast<std::size_t>(g.interior(i, j, k))];
    };
    // Each corner is weighted by f on an axis where it is the upper one and by g where it is the
    // lower. With g = 1 - f the eight weights sum to 1: fx = 0.75 and fy = fz = 0 leave 0.25 of
    // the lower corner and 0.75 of its x neighbour.
    return gx * gy * gz * v(ic, jc, kc) + fx * gy * gz * v(ic + 1, jc, kc) +
           gx * fy * gz * v(ic, jc + 1, kc) + fx * fy * gz * v(ic + 1, jc + 1, kc) +
           gx * gy * fz * v(ic, jc, kc + 1) + fx * gy * fz * v(ic + 1, jc, kc + 1) +
           gx * fy * fz * v(ic, jc + 1, kc + 1) + fx * fy * fz * v(ic + 1, jc + 1, kc + 1);
}

// Builds bv in two steps: first the source terms, either the grid charges or the reaction-field
// terms at the dielectric boundary, then the face contributions added on top. Returns how many
// Coulomb sums were evaluated, which is 0 when the reaction field is not used.
std::int64_t pb_bndcnd(const Fd_level& lv, const Fd_physics& ph, const Fd_atoms& at,
                       const Fd_maps& maps, Fd_charges& crg) {
    const Grid_dims g{lv.xm, lv.ym, lv.zm};
    const std::int64_t N = g.interior_count();
    const double rh = 1.0 / lv.h;
    std::span<double> bv = maps.bv.first(static_cast<std::size_t>(N));
    std::span<double> cphi = maps.cphi.first(static_cast<std::size_t>(N));
    std::span<const double> chgrd = maps.chgrd.first(static_cast<std::size_t>(N));
    std::int64_t sums = 0;

    // Zero in cphi means not yet computed, so values left from an earlier level or charge set have
    // to be cleared here.
    std::fill(cphi.begin(), cphi.end(), 0.0);
    const std::int32_t bc = lv.bcopt;
    const bool reaction_field = bc == 2 || bc == 6 || bc == 7 || bc == 8 || bc == 9;
    if (reaction_field) {
        std::fill(bv.begin(), bv.end(), 0.0);
        // An entry takes three integers in grdcrg and one value in qgrdcrg, so the shorter of the
        // two sets the capacity.
        const std::int64_t room =
            std::min<std::int64_t>(static_cast<std::int64_t>(crg.grdcrg.size() / 3),
                                   static_cast<std::int64_t>(crg.qgrdcrg.size()));
        crg.ngrdcrg = 0;
        // The list has to be complete before the first Coulomb sum, because that sum runs over all
        // of it and its result is cached.
        for (std::int64_t k = 1; k <= g.zm; ++k)
            for (std::int64_t j = 1; j <= g.ym; ++j)
                for (std::int64_t i = 1; i <= g.xm; ++i) {
                    const double c = chgrd[static_cast<std::size_t>(g.interior(i, j, k))];
                    if (c == 0)
                        continue;
                    if (crg.ngrdcrg >= room)
                        bomb("the charge list holds " + std::to_string(room) +
                             " grid points; more are charged");
                    const std::size_t b = static_cast<std::size_t>(3 * crg.ngrdcrg);
                    crg.grdcrg[b] = static_cast<std::int32_t>(i);
                    crg.grdcrg[b + 1] = static_cast<std::int32_t>(j);
                    crg.grdcrg[b + 2] = static_cast<std::int32_t>(k);
                    crg.qgrdcrg[static_cast<std::size_t>(crg.ngrdcrg)] = c;
                    ++crg.ngrdcrg;
                }
        const bool all_inside = bc == 8 || bc == 9;
        auto inside = [&](std::int64_t i, std::int64_t j, std::int64_t k) {
            // With options 8 and 9 the Coulomb part is removed everywhere; with 2, 6 and 7 only
            // where the flag is positive, so a flag of 0 counts as outside here.
            return all_inside || maps.insas[static_cast<std::size_t>(g.extended(i, j, k))] > 0;
        };
        auto coulomb = [&](std::int64_t i, std::int64_t j, std::int64_t k) {
            double& c = cphi[static_cast<std::size_t>(g.interior(i, j, k))];
            // Neighbouring boundary points share grid points, so each potential is kept after its
            // first evaluation. One that comes out exactly 0 is evaluated and counted again, with
            // the same value.
            if (c == 0) {
                c = get_coulpot(crg, lv.h, static_cast<std::int32_t>(i),
                                static_cast<std::int32_t>(j), static_cast<std::int32_t>(k)) /
                    ph.epsin;
                ++sums;
            }
            return c;
        };
        for (std::int64_t n = 0; n < maps.nbnd; ++n) {
            const std::size_t b = static_cast<std::size_t>(4 * n);
            const std::int64_t i = maps.iepsav[b], j = maps.iepsav[b + 1], k = maps.iepsav[b + 2];
            // All six neighbours must be interior points, since cphi has no entry beyond the
            // interior grid; this limits i to 2..xm - 1, and j and k likewise.
            if (i < 2 || i > g.xm - 1 || j < 2 || j > g.ym - 1 || k < 2 || k > g.zm - 1)
                bomb("dielectric boundary point " + std::to_string(n + 1) + " at " +
                     triple(i, j, k) + " lies on the grid's outer layer");
            double& out = bv[static_cast<std::size_t>(g.interior(i, j, k))];
            // An edge permittivity is stored under its lower node, so the neighbour at i - 1 uses
            // edge i - 1 and the one at i + 1 uses edge i.
            const struct {
                std::int64_t i, j, k;
                double e;
            } nb[6] = {
                {i - 1, j, k, maps.epsx[static_cast<std::size_t>(g.x_edge(i - 1, j, k))]},
                {i + 1, j, k, maps.epsx[static_cast<std::size_t>(g.x_edge(i, j, k))]},
                {i, j - 1, k, maps.epsy[static_cast<std::size_t>(g.y_edge(i, j - 1, k))]},
                {i, j + 1, k, maps.epsy[static_cast<std::size_t>(g.y_edge(i, j, k))]},
                {i, j, k - 1, maps.epsz[static_cast<std::size_t>(g.z_edge(i, j, k - 1))]},
                {i, j, k + 1, maps.epsz[static_cast<std::size_t>(g.z_edge(i, j, k))]},
            };
            double s = 0;
            for (const auto& q : nb) {
                // The sum takes all six edges, but a potential enters only for points counted as
                // inside. With five inside neighbours over edges of 1 and an outside one over an
                // edge of 80, s is 85 while five potentials are added.
                s += q.e;
                if (inside(q.i, q.j, q.k))
                    out += q.e * coulomb(q.i, q.j, q.k);
            }
            if (inside(i, j, k))
                out -= s * coulomb(i, j, k);
            // The grid charge is added only at boundary points in this mode; elsewhere the Coulomb
            // potential already accounts for it. Since out accumulates, a point must appear just
            // once in iepsav.
            out += chgrd[static_cast<std::size_t>(g.interior(i, j, k))] * rh;
        }
    } else {
        for (std::int64_t p = 0; p < N; ++p)
            bv[static_cast<std::size_t>(p)] = chgrd[static_cast<std::size_t>(p)] * rh;
    }

    if (lv.level < 1)
        bomb("unknown BC option");
    // Finer levels take their faces from the coarser solution whatever bcopt says; the option
    // still decided the source terms above.
    if (lv.level > 1) {
        focusing(lv, ph, maps.phi, bv);
        return sums;
    }
    switch (bc) {
    case 1:
    // These options add nothing at the faces, which amounts to a boundary potential of zero.
    case 2:
    case 10:
        break;
    case 3:
        bomb("residue dipolar BC not supported");
    case 4:
    case 6:
        atom_sum(lv, ph, at, bv);
        break;
    case 5:
    case 7:
        grid_charge_sum(lv, ph, chgrd, 1.0, bv);
        break;
    case 8:
    case 9:
        // The faces get the reaction potential, the solvent-screened sum minus the one in epsin.
        // The factor equals 1 - epsout / epsin, so a ratio of 80 gives -79.
        grid_charge_sum(lv, ph, chgrd, (1.0 / ph.epsout - 1.0 / ph.epsin) * ph.epsout, bv);
        break;
    default:
        bomb("unknown BC option");
    }
    return sums;
}

} // namespace kestro::poisson_boltzmann

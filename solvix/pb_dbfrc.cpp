/*
 * Computes the reaction-field energy and the boundary forces of a solved grid by two roads that
 * share their helpers. Both first obtain the induced charge of each boundary node from
 * get_charge_pol, let get_coulomb pair charges on the surface with the atoms, and estimate the
 * normal displacement D there. The force built from D goes through dbfrc, which divides it among
 * the atoms that define the surface point. Contact, reentrant and qE parts are gathered in
 * separate arrays and reach the caller's force only in add_forces at the end. Atom numbers in
 * owner lists are 1-based, whereas the loop over atoms is 0-based.
 */
#include "solvix/pb_dbfrc.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "kestro/core/fatal.h"
#include "lib/units.h"
#include "solvix/pb_onesided.h"
#include "solvix/poisson_boltzmann.h"
#include "solvix/svdcmp.h"

namespace kestro::poisson_boltzmann {
namespace {

// Permittivities on the grid carry the factor eps0, which inv_eps0 takes out again.
// fourpi_eps0_charge brings a gradient of phi to the units of the Coulomb field from get_coulomb,
// so that the two can be combined.
constexpr double fourpi_eps0_charge = 0.00013115775150846623; // 4 pi eps0 18.2223
constexpr double inv_eps0 = 1745898.908851422;
constexpr double inv_charge = 0.05487781454591352;

double dot(const double a[3], const double b[3]) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// atom is 1-based: atom 3 writes elements 6 to 8.
void add3(std::span<double> f, std::int32_t atom, const double v[3], double s = 1.0) {
    const auto b = static_cast<std::size_t>(3 * (atom - 1));
    for (int k = 0; k < 3; ++k)
        f[b + static_cast<std::size_t>(k)] += s * v[k];
}

void open_or_stop(const char* routine, int unit, const char* name) {
    std::string error;
    if (!units::open(unit, name, units::Status::replace, units::Form::formatted,
                     units::Position::rewind, &error))
        fatal_line(std::string("PB Bomb in ") + routine + "(): cannot open " + name + ": " + error);
}

// Least-squares split of f over the unit vectors u (3 x n, column-major), n 2 or 3.
void split(const double* u, int n, const double f[3], double x[3]) {
    // svdcmp works in place, so it gets a copy; dbfrc still multiplies the original u by the
    // coefficients.
    double a[9], w[3], v[9];
    std::copy(u, u + 3 * n, a);
    svdcmp(std::span(a, 9), 3, n, 3, 3, std::span(w, 3), std::span(v, 9));
    double wmax = 0;
    for (int k = 0; k < n; ++k)
        wmax = std::max(wmax, w[k]);
    // Nearly parallel unit vectors give a tiny singular value, and dividing by it would produce
    // huge opposing shares. Values below 1e-5 of the largest are therefore set to zero before the
    // back substitution.
    for (int k = 0; k < n; ++k)
        if (w[k] < 1e-5 * wmax)
            w[k] = 0;
    svbksb(std::span<const double>(a, 9), std::span<const double>(w, 3),
           std::span<const double>(v, 9), 3, n, 3, 3, std::span<const double>(f, 3),
           std::span(x, 3));
}

} // namespace

// A node's whole charge follows from how far its potential lies above the mean of its six
// neighbours; taking off the grid charge divided by the relative permittivity leaves the induced
// part. With all neighbours at 0.5, the node at 1 and no grid charge, pol is 6 h eps0 0.5 = 3 h
// eps0. total is reset here, not accumulated.
void get_charge_pol(std::int32_t nbnd, std::span<const std::int32_t> iepsav, const Grid_dims& g,
                    double h, double epsin, std::span<const double> phi,
                    std::span<const double> cphi, std::span<const double> chgrd,
                    std::span<double> pol, double& total) {
    const auto n = static_cast<std::size_t>(std::max(nbnd, 0));
    const auto N = static_cast<std::size_t>(g.interior_count());
    if (nbnd < 0 || iepsav.size() < 4 * n || pol.size() < n || phi.size() < N || cphi.size() < N ||
        chgrd.size() < N || !(epsin > 0))
        fatal_line("PB Bomb in get_charge_pol(): boundary count, map lengths or epsin are invalid");
    total = 0;
    for (std::size_t b = 0; b < n; ++b) {
        const std::int64_t i = iepsav[4 * b], j = iepsav[4 * b + 1], k = iepsav[4 * b + 2];
        // The callers rely on this range check too: they index interior maps with the same list
        // afterwards and do not test it again.
        if (i < 2 || i >= g.xm || j < 2 || j >= g.ym || k < 2 || k >= g.zm)
            fatal_line("PB Bomb in get_charge_pol(): boundary point " + std::to_string(b + 1) +
                       " lies on or outside the grid's outer layer");
        auto t = [&](std::int64_t p, std::int64_t q, std::int64_t r) {
            const auto e = static_cast<std::size_t>(g.interior(p, q, r));
            return phi[e] + cphi[e];
        };
        const double mean = (t(i - 1, j, k) + t(i + 1, j, k) + t(i, j - 1, k) + t(i, j + 1, k) +
                             t(i, j, k - 1) + t(i, j, k + 1)) /
                            6.0;
        pol[b] = 6 * h * eps0 * (t(i, j, k) - mean) -
                 chgrd[static_cast<std::size_t>(g.interior(i, j, k))] * eps0 / epsin;
        total += pol[b];
    }
}

// energy and qe_force accumulate over calls, so the caller zeroes them once, while field is
// overwritten each time. p must not coincide with a counted atom, since the distance is a divisor.
void get_coulomb(const Pb_atoms& at, double q, const double p[3], std::span<double> qe_force,
                 double& energy, double field[3]) {
    field[0] = field[1] = field[2] = 0;
    double e = 0;
    for (std::int32_t a = 0; a < at.natom; ++a) {
        if (!at.counts(a))
            continue;
        const auto b = static_cast<std::size_t>(3 * a);
        const double d[3] = {p[0] - at.acrd[b], p[1] - at.acrd[b + 1], p[2] - at.acrd[b + 2]};
        const double r2 = dot(d, d), r = std::sqrt(r2);
        const double qi = charge_unit * at.acrg[static_cast<std::size_t>(a)];
        e += qi / r;
        // d points from the atom to the charge, so s d is the atom's field at p, and the atom
        // receives the opposite of q times that field. For r = 2 the potential term is qi / 2 and
        // the field has the length |qi| / 4.
        const double s = qi / (r2 * r);
        for (int k = 0; k < 3; ++k) {
            field[k] += s * d[k];
            qe_force[b + static_cast<std::size_t>(k)] -= q * s * d[k];
        }
    }
    energy += q * e;
}

// Adds to contact or reentrant and never clears them. For a reentrant point the unit vectors
// toward its atoms are built first and f is then expressed in them, by least squares with triopt 1
// and by a closed formula for two atoms otherwise.
void dbfrc(std::int32_t owner, const double centre[3], const double f[3], const Surface_owners& s,
           std::span<double> contact, std::span<double> reentrant) {
    if (owner > 0) {
        add3(contact, owner, f);
        return;
    }
    const std::int32_t p = -owner;
    if (owner == 0 || p > s.narcdot)
        fatal_line("PB Bomb in dbfrc(): surface point " + std::to_string(p) +
                   " has no reentrant owner");
    std::int32_t atoms[3];
    int n = 2;
    // Triangle points occupy the last ntri places. With narcdot = 10 and ntri = 2, p = 9 and p =
    // 10 give t = 0 and t = 1, while p up to 8 looks up its arc in dotarc.
    if (s.triopt == 1 && p > s.narcdot - s.ntri) {
        const auto t = static_cast<std::size_t>(p - (s.narcdot - s.ntri) - 1);
        for (int k = 0; k < 3; ++k)
            atoms[k] = s.triatm[3 * t + static_cast<std::size_t>(k)];
        n = 3;
    } else {
        // Arc numbers are 1-based, and so are the atom numbers read from arcatm.
        const auto arc = static_cast<std::size_t>(s.dotarc[static_cast<std::size_t>(p - 1)] - 1);
        atoms[0] = s.arcatm[2 * arc];
        atoms[1] = s.arcatm[2 * arc + 1];
    }
    // Column k is the unit vector from the probe centre to atom k, the layout split expects. No
    // atom may sit at the centre, since its distance is a divisor.
    double u[9];
    for (int k = 0; k < n; ++k) {
        const auto b = static_cast<std::size_t>(3 * (atoms[k] - 1));
        double d[3] = {s.acrd[b] - centre[0], s.acrd[b + 1] - centre[1], s.acrd[b + 2] - centre[2]};
        const double r = std::sqrt(dot(d, d));
        for (int c = 0; c < 3; ++c)
            u[3 * k + c] = d[c] / r;
    }
    // With three independent directions the shares add up to f. With two they add up to the part
    // of f that lies in the plane of the directions.
    if (s.triopt == 1) {
        double x[3] = {0, 0, 0};
        split(u, n, f, x);
        for (int k = 0; k < n; ++k)
            add3(reentrant, atoms[k], &u[3 * k], x[k]);
        return;
    }
    // e_k point from the atoms to the probe centre; the part of f normal to their plane is
    // shared equally.
    double e1[3], e2[3];
    for (int c = 0; c < 3; ++c) {
        e1[c] = -u[c];
        e2[c] = -u[3 + c];
    }
    // Normal of the plane through the probe centre and both atoms. The three must not lie on one
    // line: the cross product would vanish, and so would 1 - c0 * c0 below.
    double m[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                   e1[0] * e2[1] - e1[1] * e2[0]};
    const double ml = std::sqrt(dot(m, m));
    for (double& v : m)
        v /= ml;
    const double fm = dot(f, m);
    double fp[3];
    for (int c = 0; c < 3; ++c)
        fp[c] = f[c] - fm * m[c];
    double a = dot(fp, e1), b = dot(fp, e2);
    const double c0 = dot(e1, e2);
    double cc = c0;
    // Turning a vector round to make its projection positive also changes the sign of its
    // coefficient, so the product x1 e1 stays the same. cc changes sign with each turn, but its
    // square remains c0 * c0, which is why the denominator can use c0.
    if (a < 0) {
        for (double& v : e1)
            v = -v;
        cc = -cc;
    }
    if (b < 0) {
        for (double& v : e2)
            v = -v;
        cc = -cc;
    }
    a = std::abs(a);
    b = std::abs(b);
    // Solves fp = x1 e1 + x2 e2 from the two projections, since e1 and e2 need not be
    // perpendicular. With cc = 0.5, a = 1 and b = 0.5 this gives x1 = 0.75 / 0.75 = 1 and x2 = 0,
    // so the first atom takes the whole in-plane force.
    const double x1 = (a - cc * b) / (1 - c0 * c0), x2 = (b - cc * a) / (1 - c0 * c0);
    double s1[3], s2[3];
    for (int c = 0; c < 3; ++c) {
        s1[c] = x1 * e1[c] + 0.5 * fm * m[c];
        s2[c] = x2 * e2[c] + 0.5 * fm * m[c];
    }
    // The two shares sum to f again: the in-plane parts give fp and the two halves give fm m.
    add3(reentrant, atoms[0], s1);
    add3(reentrant, atoms[1], s2);
}

namespace {

// Whether the atoms, the force array and the maps are as long as the grid and the atom count.
bool inputs_fit(const Db_grid& grid, const Pb_atoms& at, const Surface_owners& s,
                std::span<const double> force) {
    const Grid_dims& g = grid.g;
    // A negative natom becomes 0 for the size arithmetic only; the test below still rejects it.
    const auto natom = static_cast<std::size_t>(std::max(at.natom, 0));
    const auto N = static_cast<std::size_t>(g.interior_count());
    // cphi, chgrd and iepsav are not covered here. get_charge_pol tests their lengths, so it has
    // to run before anything else reads them.
    return at.natom >= 0 && at.acrd.size() >= 3 * natom && at.acrg.size() >= natom &&
           force.size() >= 3 * natom && s.radi.size() >= natom &&
           grid.zv.size() >= static_cast<std::size_t>(g.extended_count()) &&
           grid.epsx.size() >= static_cast<std::size_t>(g.x_edge_count()) &&
           grid.epsy.size() >= static_cast<std::size_t>(g.y_edge_count()) &&
           grid.epsz.size() >= static_cast<std::size_t>(g.z_edge_count()) && grid.phi.size() >= N;
}

// Centre and radius of the sphere a surface point lies on: its atom's, or its probe's on the
// reentrant surface.
void owner_sphere(std::int32_t owner, const Surface_owners& s, double C[3], double& R) {
    // Reentrant positions are 1-based behind the minus sign: owner -1 reads arccrd from element 0.
    // Owner 0 has no sphere, and callers must reject it beforehand.
    const double* c = owner > 0 ? &s.acrd[static_cast<std::size_t>(3 * (owner - 1))]
                                : &s.arccrd[static_cast<std::size_t>(3 * (-owner - 1))];
    std::copy(c, c + 3, C);
    R = owner > 0 ? s.radi[static_cast<std::size_t>(owner - 1)] : s.dprob;
}

// Prints the sum of two arrays, one line per atom; a caller that wants one array alone passes
// zeros as b.
void force_block(const char* title, std::span<const double> a, std::span<const double> b) {
    units::write_list(103, {title});
    for (std::size_t p = 0; p + 2 < a.size(); p += 3)
        units::write(103, "(3e20.6)", {a[p] + b[p], a[p + 1] + b[p + 1], a[p + 2] + b[p + 2]});
}

// Adds the boundary and qE forces to force; when reporting, writes the routine's own first
// summary line, the energy and the summed forces.
void add_forces(bool report, const char* label, double value, double energy,
                std::span<const double> con, std::span<const double> ree,
                std::span<const double> qe, std::span<double> force) {
    // Holds what this call adds, not what force contained before, so the reported total belongs to
    // this call alone. The addition to force happens whether or not a report is wanted.
    double sum[3] = {0, 0, 0};
    for (std::size_t p = 0; p < con.size(); ++p) {
        const double add = con[p] + ree[p] + qe[p];
        force[p] += add;
        sum[p % 3] += add;
    }
    if (report) {
        units::write(6, "(1x,a,f12.4)", {label, value});
        units::write(6, "(1x,a,f12.4)", {"Reaction field energy", energy});
        units::write(6, "(1x,a,3f12.4)", {"Total solvation force", sum[0], sum[1], sum[2]});
    }
}

// The induced-charge road; `linear` fits the field with 4 coefficients at every point (the
// second variant) instead of 10 at contact points and the edge flux at reentrant ones.
void crg_forces(const char* routine, bool linear, const Db_switches& sw, const Db_grid& grid,
                const Pb_atoms& at, const Surface_owners& s, double& energy,
                std::span<double> force) {
    auto bomb = [routine](const std::string& what) {
        fatal_line(std::string("PB Bomb in ") + routine + "(): " + what);
    };
    const Grid_dims& g = grid.g;
    const auto natom = static_cast<std::size_t>(std::max(at.natom, 0));
    if (!inputs_fit(grid, at, s, force))
        bomb("atom count or map lengths are invalid");

    // The three force parts stay apart until the end because the report prints them as separate
    // blocks.
    std::vector<double> qe(3 * natom, 0.0), con(3 * natom, 0.0), ree(3 * natom, 0.0),
        pol(static_cast<std::size_t>(std::max(grid.nbnd, 0)));
    double total = 0;
    get_charge_pol(grid.nbnd, grid.iepsav, g, grid.h, grid.epsin, grid.phi, grid.cphi, grid.chgrd,
                   pol, total);
    if (sw.isurfchg > 0)
        open_or_stop(routine, 131, "srfchg.pos");
    auto tot = [&](std::int64_t i, std::int64_t j, std::int64_t k) {
        const auto e = static_cast<std::size_t>(g.interior(i, j, k));
        return grid.phi[e] + grid.cphi[e];
    };
    auto zv = [&](std::int64_t i, std::int64_t j, std::int64_t k) {
        return grid.zv[static_cast<std::size_t>(g.extended(i, j, k))];
    };
    double e = 0;
    for (std::int32_t b = 0; b < grid.nbnd; ++b) {
        const auto o = static_cast<std::size_t>(4 * b);
        const std::int64_t i = grid.iepsav[o], j = grid.iepsav[o + 1], k = grid.iepsav[o + 2];
        const std::int32_t owner = grid.iepsav[o + 3];
        // From here q carries the factor charge_unit, as get_coulomb expects; inv_charge takes it
        // out again for the charge file.
        const double q = charge_unit * pol[static_cast<std::size_t>(b)];
        if (owner == 0)
            bomb("can not find projection atom/probe");
        if (owner > at.natom || -owner > s.narcdot)
            bomb("boundary point " + std::to_string(b + 1) + " names owner " +
                 std::to_string(owner) + ", which does not exist");
        const double G[3] = {grid.gox + i * grid.h, grid.goy + j * grid.h, grid.goz + k * grid.h};
        double C[3], R;
        owner_sphere(owner, s, C, R);
        // The normal points out of the solute: away from the centre of an atom, but toward the
        // centre of a probe on the reentrant surface.
        const double sigma = owner > 0 ? 1 : -1;
        double u[3] = {G[0] - C[0], G[1] - C[1], G[2] - C[2]};
        const double ul = std::sqrt(dot(u, u));
        if (!(ul > 0))
            bomb("boundary point " + std::to_string(b + 1) + " lies at its owner's centre");
        double P[3], n[3];
        for (int c = 0; c < 3; ++c) {
            u[c] /= ul;
            // The charge is moved from its node along the ray from the owner's centre to the
            // distance R. With C at the origin, R = 1.5 and G = (2, 0, 0), P is (1.5, 0, 0).
            P[c] = C[c] + R * u[c];
            n[c] = sigma * u[c];
        }
        if (sw.isurfchg > 0)
            units::write(131, "(3f15.5,f10.6)", {P[0], P[1], P[2], q * inv_charge});
        double field[3];
        get_coulomb(at, q, P, qe, e, field);
        double D = 0;
        if (owner > 0 || linear) {
            const Onesided_fit f =
                onesided(static_cast<std::int32_t>(g.xm), static_cast<std::int32_t>(g.ym),
                         static_cast<std::int32_t>(g.zm), linear ? 4 : 10, linear ? 7 : 27,
                         (P[0] - grid.gox) / grid.h, (P[1] - grid.goy) / grid.h,
                         (P[2] - grid.goz) / grid.h, grid.phi, grid.zv, grid.h);
            // The fit sees phi alone, so the atoms' field from get_coulomb is combined with its
            // gradient. epsin times inv_eps0 is the relative inner permittivity, which turns the
            // normal field into a displacement.
            for (int c = 0; c < 3; ++c)
                D += n[c] * (field[c] - fourpi_eps0_charge * f.grad[c]) * grid.epsin * inv_eps0;
        } else {
            // flip and the sign of the normal choose, on each axis, the neighbour toward the other
            // side of the surface. A node with negative zv steps along the normal and any other
            // node against it: n[0] = 0.6 with zv = -1 gives st = 1, and with zv = 1 it gives st =
            // -1.
            const double flip = zv(i, j, k) < 0 ? -1 : 1;
            const std::span<const double>* eps[3] = {&grid.epsx, &grid.epsy, &grid.epsz};
            double sum = 0;
            int used = 0;
            for (int a = 0; a < 3; ++a) {
                const int st = (n[a] >= 0 ? -1 : 1) * static_cast<int>(flip);
                const std::int64_t ni = i + (a == 0) * st, nj = j + (a == 1) * st,
                                   nk = k + (a == 2) * st;
                // An axis counts only if zv changes sign strictly across the edge and the normal's
                // component is large enough to divide by.
                if (!(zv(ni, nj, nk) * zv(i, j, k) < 0) || !(std::abs(n[a]) > 0.01))
                    continue;
                // For either step direction dT is the potential of the lower node minus that of
                // the upper one. phi + cphi is needed here because this branch does not use the
                // Coulomb field.
                const double dT = st * (tot(i, j, k) - tot(ni, nj, nk));
                // The edge of the step: from the node itself upward, from the neighbour downward.
                const std::int64_t ei = st > 0 ? i : ni, ej = st > 0 ? j : nj, ek = st > 0 ? k : nk;
                const std::int64_t edge = a == 0   ? g.x_edge(ei, ej, ek)
                                          : a == 1 ? g.y_edge(ei, ej, ek)
                                                   : g.z_edge(ei, ej, ek);
                // Permittivity times the potential drop gives the displacement along axis a.
                // Taking the displacement as parallel to n, dividing by n[a] yields its full
                // normal size, so each usable axis is one estimate and D becomes their mean.
                sum += (*eps[a])[static_cast<std::size_t>(edge)] * inv_eps0 * dT / n[a];
                ++used;
            }
            // Without a usable edge D stays 0: the point adds no boundary force, but its energy
            // and qE forces have already been counted.
            if (used > 0)
                D = fourpi_eps0_charge / grid.h * sum / used;
        }
        const double F[3] = {0.5 * q * D * n[0], 0.5 * q * D * n[1], 0.5 * q * D * n[2]};
        dbfrc(owner, C, F, s, con, ree);
    }
    // Half of the charge-atom sum, because the surface charges are themselves induced by the
    // atoms.
    energy = 0.5 * e;
    const bool report = sw.verbose && sw.print;
    if (report) {
        // Opening replaces the file, so the linear variant opens it only while unit 103 is closed;
        // otherwise the blocks of earlier calls would be lost.
        if (!linear || !units::is_open(103))
            open_or_stop(routine, 103, "force.dat");
        const std::vector<double> none(3 * natom, 0.0);
        force_block(":::: Atomic qE forces ::::", qe, none);
        if (!linear) {
            force_block(":::: Atomic contact forces ::::", con, none);
            force_block(":::: Atomic reentry forces ::::", ree, none);
        }
        force_block(":::: Atomic DB forces ::::", con, ree);
        if (!linear) // the second variant leaves the file open for the next call's blocks
            units::close(103);
    }
    add_forces(report, "Total surface charge ", total, energy, con, ree, qe, force);
    if (sw.isurfchg > 0)
        units::close(131);
}

} // namespace

// energy is overwritten while force is added to, so the caller must clear force if it wants this
// contribution alone. The same holds for the other two entry points.
void pb_dbfrc_crg(const Db_switches& sw, const Db_grid& grid, const Pb_atoms& at,
                  const Surface_owners& s, double& energy, std::span<double> force) {
    crg_forces("pb_dbfrc_crg", false, sw, grid, at, s, energy, force);
}

void pb_dbfrc_crg2(const Db_switches& sw, const Db_grid& grid, const Pb_atoms& at,
                   const Surface_owners& s, double& energy, std::span<double> force) {
    crg_forces("pb_dbfrc_crg2", true, sw, grid, at, s, energy, force);
}

// Goes over the crossings twice. The first pass places each crossing, works out its surface
// element and adds that element to the totals of its end nodes. Only when those totals are
// complete can the second pass share out the node charges and compute energy and forces, which is
// why the crossings are stored.
void pb_dbfrc_fld2(const Db_switches& sw, const Db_grid& grid, const Boundary_edges& edges,
                   const Pb_atoms& at, const Surface_owners& s, double& energy,
                   std::span<double> force) {
    auto bomb = [](const std::string& what) { fatal_line("PB Bomb in pb_dbfrc_fld2(): " + what); };
    const Grid_dims& g = grid.g;
    const auto natom = static_cast<std::size_t>(std::max(at.natom, 0));
    if (!inputs_fit(grid, at, s, force))
        bomb("atom count or map lengths are invalid");
    for (int a = 0; a < 3; ++a) {
        const auto ne = static_cast<std::size_t>(std::max(edges.n[a], 0));
        if (edges.n[a] < 0 || edges.iepsav[a].size() < 4 * ne || edges.fedge[a].size() < ne)
            bomb("boundary edge list is shorter than its count");
    }
    const auto nb = static_cast<std::size_t>(std::max(grid.nbnd, 0));
    std::vector<double> pol(nb);
    double total = 0;
    get_charge_pol(grid.nbnd, grid.iepsav, g, grid.h, grid.epsin, grid.phi, grid.cphi, grid.chgrd,
                   pol, total);

    // Each edge's ends as boundary points (-1: not one).
    std::vector<std::int32_t> point(static_cast<std::size_t>(g.interior_count()), -1);
    // get_charge_pol has already checked the range of these nodes, so they can index the map
    // directly. The map holds one number per node, so each node should be listed once.
    for (std::size_t b = 0; b < nb; ++b)
        point[static_cast<std::size_t>(
            g.interior(grid.iepsav[4 * b], grid.iepsav[4 * b + 1], grid.iepsav[4 * b + 2]))] =
            static_cast<std::int32_t>(b);
    auto ends = [&](int a, std::size_t e, std::int32_t end[2]) {
        const std::int32_t* q = &edges.iepsav[a][4 * e];
        // q names the lower node, so the edge needs one more node along its own axis: for an x
        // edge i may be at most xm - 1.
        const std::int64_t i = q[0], j = q[1], k = q[2];
        if (i < 1 || j < 1 || k < 1 || i + (a == 0) > g.xm || j + (a == 1) > g.ym ||
            k + (a == 2) > g.zm)
            bomb("boundary edge " + std::to_string(e + 1) + " lies outside the grid");
        end[0] = point[static_cast<std::size_t>(g.interior(i, j, k))];
        end[1] =
            point[static_cast<std::size_t>(g.interior(i + (a == 0), j + (a == 1), k + (a == 2)))];
    };
    // The crossings with their surface elements; a boundary point's charge goes to the
    // crossings that end at it in proportion to their elements (equally when all are 0). A
    // boundary point that no crossing ends at places no charge.
    struct Crossing {
        std::int32_t owner, end[2];
        double P[3], n[3], C[3], dS;
    };
    std::vector<Crossing> crossings;
    std::vector<double> weight(nb, 0.0);
    std::vector<std::int32_t> count(nb, 0);
    double area = 0;
    for (int a = 0; a < 3; ++a)
        for (std::size_t e = 0; e < static_cast<std::size_t>(std::max(edges.n[a], 0)); ++e) {
            const std::int32_t* q = &edges.iepsav[a][4 * e];
            Crossing x;
            x.owner = q[3];
            if (x.owner == 0)
                fatal_line("SOLVIX BOMB: can not find projection atom/probe");
            if (x.owner > at.natom || -x.owner > s.narcdot)
                bomb("boundary edge " + std::to_string(e + 1) + " names owner " +
                     std::to_string(x.owner) + ", which does not exist");
            ends(a, e, x.end);
            const double G[3] = {grid.gox + q[0] * grid.h, grid.goy + q[1] * grid.h,
                                 grid.goz + q[2] * grid.h};
            // P becomes the true crossing and gives the normal and the charge position; M becomes
            // the middle of the edge and serves the surface element only.
            double M[3] = {G[0], G[1], G[2]};
            std::copy(G, G + 3, x.P);
            x.P[a] += edges.fedge[a][e] * grid.h;
            M[a] += 0.5 * grid.h;
            double R;
            owner_sphere(x.owner, s, x.C, R);
            const double sign = x.owner > 0 ? 1 : -1; // outward: away from an atom, toward a probe
            double m[3];
            for (int c = 0; c < 3; ++c) {
                x.n[c] = sign * (x.P[c] - x.C[c]);
                m[c] = sign * (M[c] - x.C[c]);
            }
            const double nl = std::sqrt(dot(x.n, x.n)), ml = std::sqrt(dot(m, m));
            if (!(nl > 0) || !(ml > 0))
                bomb("boundary edge " + std::to_string(e + 1) + " meets its owner's centre");
            for (double& v : x.n)
                v /= nl;
            // Projects the h by h grid face through M onto the owner's sphere: |m[a]| h h / ml^3
            // approximates the solid angle seen from the centre, and R R scales it to an area.
            // With M straight along axis a at distance R, dS is exactly h h.
            x.dS = std::abs(m[a]) * R * R * grid.h * grid.h / (ml * ml * ml);
            area += x.dS;
            for (std::int32_t b : x.end)
                if (b >= 0) {
                    weight[static_cast<std::size_t>(b)] += x.dS;
                    ++count[static_cast<std::size_t>(b)];
                }
            crossings.push_back(x);
        }

    std::vector<double> qe(3 * natom, 0.0), con(3 * natom, 0.0), ree(3 * natom, 0.0);
    // In relative permittivities this is (1/epsout - 1/epsin) / (8 pi), since eps0 cancels out.
    // With 1 inside and 80 outside it is about -0.0393; the negative sign makes the force point
    // against the outward normal, into the solute.
    const double coef =
        (grid.epsin - grid.epsout) * eps0 / (grid.epsin * grid.epsout) / (8 * 3.141592653589793);
    double e_sum = 0;
    for (const Crossing& x : crossings) {
        double charge = 0;
        for (std::int32_t b : x.end) {
            if (b < 0)
                continue;
            const auto p = static_cast<std::size_t>(b);
            // A node with charge 0.3 and crossings of elements 1 and 2 gives them 0.1 and 0.2, so
            // its charge is conserved. count is at least 1 here, because the first pass counted
            // this very crossing. A crossing between two boundary nodes collects a share from
            // both.
            charge += pol[p] * (weight[p] > 0 ? x.dS / weight[p] : 1.0 / count[p]);
        }
        double field[3];
        get_coulomb(at, charge_unit * charge, x.P, qe, e_sum, field);
        const Onesided_fit f = onesided(
            static_cast<std::int32_t>(g.xm), static_cast<std::int32_t>(g.ym),
            static_cast<std::int32_t>(g.zm), 4, 8, (x.P[0] - grid.gox) / grid.h,
            (x.P[1] - grid.goy) / grid.h, (x.P[2] - grid.goz) / grid.h, grid.phi, grid.zv, grid.h);
        double D = 0;
        for (int c = 0; c < 3; ++c)
            D += x.n[c] * (field[c] - fourpi_eps0_charge * f.grad[c]) * grid.epsin * inv_eps0;
        // D enters squared, so its sign has no influence: the direction of the force depends on
        // coef and the normal alone.
        const double scale = coef * D * D * x.dS;
        const double F[3] = {scale * x.n[0], scale * x.n[1], scale * x.n[2]};
        dbfrc(x.owner, x.C, F, s, con, ree);
    }
    energy = 0.5 * e_sum;
    const bool report = sw.verbose && sw.print;
    if (report) {
        // The unit may still be open from an earlier call here or in the linear charge variant;
        // the new block then follows the existing ones.
        if (!units::is_open(103))
            open_or_stop("pb_dbfrc_fld2", 103, "force.dat");
        force_block(":::: Atomic DB forces ::::", con, ree);
    }
    // The summed surface elements take the place that the total induced charge has in the other
    // road's report.
    add_forces(report, "Total molecular surface", area, energy, con, ree, qe, force);
}

} // namespace kestro::poisson_boltzmann

/*
 * Sums a smooth density per atom on a grid and turns the total into a level set that is 0 where
 * the density is 1, negative further in and positive outside. density_lvlset drives this, counts
 * in ndenatm the atoms reaching each interior node, and adds a membrane slab when asked. bndatm
 * must run after it, since it sizes its lists of atoms per boundary point from those counts and
 * finds the points through index2. These arrays are shared by the namespace until renewed or
 * dropped by density_free. Positions, probe radius and slab limits are in grid units; atom radii
 * are divided by h first.
 */
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "kestro/core/fatal.h"
#include "lib/units.h"
#include "solvix/density_surface.h"
#include "solvix/gen_dx_file.h"
#include "solvix/pb_print.h"

namespace kestro::density_surface {

namespace {

using poisson_boltzmann::Grid_dims;

// A negative argument would wrap to a huge index, so counts are checked or clamped before they
// come here.
std::size_t at(std::int64_t i) {
    return static_cast<std::size_t>(i);
}

// The cubic pieces on (k_n, k_n+1] of the knots 0, 0.2, ..., 1: coefficients held as their
// single-precision roundings.
constexpr double piece[5][4] = {
    {double(1.0f), double(-4.527143f), double(-3.640532f), double(32.631233f)},
    {double(0.21f), double(-2.067608f), double(15.938209f), double(-35.500854f)},
    {double(0.15f), double(0.047573f), double(-5.362303f), double(13.12218f)},
    {double(0.05f), double(-0.522686f), double(2.511005f), double(-4.487867f)},
    {double(0.01f), double(-0.056828f), double(-0.181716f), double(1.079289f)},
};
// Each piece is expanded about its left knot, so its first coefficient is the density there: 1 at
// s = 0, 0.21 at 0.2, 0.15 at 0.4.
constexpr double knot[6] = {0.0, 0.2, 0.4, 0.6, 0.8, 1.0};
// Matches the slope of the first piece at s = 0 with the sign turned, so the straight line used
// for s <= 0 joins the cubic without a kink.
constexpr double slope_inside = 4.527143;

// The interval of 0 < s <= 1, a value on a knot belonging to the interval on its left.
int interval(double s) {
    // The bound n < 4 keeps both piece[n] and knot[n + 1] in range. For s = 0.4 the loop stops at
    // n = 1, because 0.4 > knot[2] fails.
    int n = 0;
    while (n < 4 && s > knot[n + 1])
        ++n;
    return n;
}

// Old contents are lost, so callers fill the array again before counting in it. The line passed in
// is the caller's, which lets croak point at the array that failed.
template <class A, class L, class H> void renew(A& a, const L& lo, const H& hi, int line) {
    if (a.allocated() && !a.release())
        croak("solvix/density", line);
    if (!a.allocate(lo, hi))
        croak("solvix/density", line);
}

[[noreturn]] void refuse(const std::string& routine, const std::string& what) {
    fatal_line(" PB Bomb in " + routine + "(): " + what);
}

void check_level(const std::string& routine, const Density_level& in) {
    // Clamped because a negative natom would wrap to a huge size before the test below could
    // refuse it.
    const auto n = at(std::max(in.natom, 0));
    if (in.natom < 0 || in.g.xm < 1 || in.g.ym < 1 || in.g.zm < 1)
        refuse(routine, "the grid or atom count is invalid");
    // Written as !(x > 0) rather than x <= 0 so that a NaN is refused too. The probe radius must
    // be positive because later code divides by it.
    if (!(in.g.h > 0) || !std::isfinite(in.g.h) || !(in.prob > 0) || !std::isfinite(in.prob) ||
        !(in.cutfd >= 0) || !std::isfinite(in.cutfd))
        refuse(routine, "the spacing, probe radius or cut-off is invalid");
    if (in.gcrd.size() < 3 * n || in.radip3.size() < n)
        refuse(routine, "atom arrays shorter than " + std::to_string(in.natom) + " atoms");
    for (std::size_t p = 0; p < 3 * n; ++p)
        if (!std::isfinite(in.gcrd[p]))
            refuse(routine,
                   "atom " + std::to_string(p / 3 + 1) + " has a position that is not finite");
    for (std::size_t a = 0; a < n; ++a)
        if (!(in.radip3[a] >= 0) || !std::isfinite(in.radip3[a]))
            refuse(routine, "atom " + std::to_string(a + 1) + " has an invalid radius");
}

Grid_dims dims(const Density_level& in) {
    return {in.g.xm, in.g.ym, in.g.zm};
}

// Copies only the interior nodes 1..xm, 1..ym, 1..zm, with i running fastest, and leaves out the
// outer layer that the extended maps carry.
void write_dx(const Density_level& in, std::span<const double> map, const char* file, int unit) {
    const Grid_dims d = dims(in);
    std::vector<double> v;
    v.reserve(at(d.interior_count()));
    for (std::int64_t k = 1; k <= d.zm; ++k)
        for (std::int64_t j = 1; j <= d.ym; ++j)
            for (std::int64_t i = 1; i <= d.xm; ++i)
                v.push_back(map[at(d.extended(i, j, k))]);
    poisson_boltzmann::gen_dx_file(in.g.xm, in.g.ym, in.g.zm, in.g.h, in.g.gox, in.g.goy, in.g.goz,
                                   v, file, unit, "Level Set");
}

} // namespace

// Takes the signed distance from an atom's surface in units of twice the probe radius. The value
// is 1 on the surface, grows linearly inside and fades to about 0 at s = 1. For s = 0.5 the piece
// is n = 2 with t = 0.1, which gives about 0.1143.
double density_atom(double s) {
    if (s > 1)
        return 0;
    if (s <= 0)
        return 1 - slope_inside * s;
    const int n = interval(s);
    const double t = s - knot[n];
    const double* c = piece[n];
    return c[0] + t * (c[1] + t * (c[2] + t * c[3]));
}

// Gives minus the slope of density_atom in s, times c / d. The scaling from distance to s is not
// included, so a caller wanting a derivative in length must apply it. d must not be zero, even for
// s <= 0.
double density_deriv_atom(double s, double d, double c) {
    if (s > 1)
        return 0;
    if (s <= 0)
        return slope_inside * c / d;
    const int n = interval(s);
    const double t = s - knot[n];
    const double* p = piece[n];
    return -(p[1] + 2 * p[2] * t + 3 * p[3] * t * t) * c / d;
}

// Follows density_atom outside the slab surface but levels off at 2 inside, instead of growing
// without limit as an atom's density does.
double membrane_kernel(double s) {
    if (s > 1)
        return 0;
    if (s > 0)
        return density_atom(s);
    if (s < -1)
        return 2;
    // The five coefficients sum with alternating signs to 1, so the polynomial reaches 2 at s = -1
    // and meets the constant branch; at s = 0 it gives 1, as density_atom does.
    constexpr double c1 = double(4.527143f), c2 = double(7.909921f), c3 = double(6.566905f),
                     c4 = double(2.512619f), c5 = double(0.328492f);
    return 1 - s * (c1 + s * (c2 + s * (c3 + s * (c4 + s * c5))));
}

// The allocated() tests let this run whatever subset of the arrays exists, including twice in a
// row. The counters are zeroed with the arrays they describe, so no stale size survives.
void density_free() {
    for (auto* a : {&ndenatm, &index, &index2, &to_be_index})
        if (a->allocated())
            a->release();
    for (auto* a : {&x, &y, &z})
        if (a->allocated())
            a->release();
    if (cirreg.allocated())
        cirreg.release();
    for (auto* a : {&bndatmptr, &bndatmlst, &tempcnt, &to_be_ptr, &to_be_tmp_ptr, &to_be_lst})
        if (a->allocated())
            a->release();
    for (auto* a : {&a0, &fp, &ax})
        if (a->allocated())
            a->release();
    for (auto* a : {&pred, &a1, &a2, &ap})
        if (a->allocated())
            a->release();
    nbatch = to_be_num = to_be_maxlst = 0;
}

// Centres the pore on the mean x and y of the atoms whose z lies within the slab, limits included,
// and stores centre and radius for planes 0 to zm + 1. The span therefore needs 3 * (zm + 2)
// values.
void gen_cylinder_data(const Density_level& in, std::span<double> cylinder) {
    units::write(6, "(a)", {"======== Setting up Membrane Cylindrical Exclusion Region ========"});
    units::write(6, "(a,f12.4)", {" Cylinder Radius (in h) = ", in.poreradi});
    double sx = 0, sy = 0;
    std::int64_t count = 0;
    for (std::size_t a = 0; a < at(in.natom); ++a) {
        const double zc = in.gcrd[3 * a + 2];
        if (zc >= in.mzmin && zc <= in.mzmax) {
            sx += in.gcrd[3 * a];
            sy += in.gcrd[3 * a + 1];
            ++count;
        }
    }
    // Without this stop the mean below would divide by zero.
    if (count == 0)
        refuse("gen_cylinder_data", "no atom lies inside the membrane slab to centre the pore on");
    const double cx = sx / static_cast<double>(count), cy = sy / static_cast<double>(count);
    units::write(6, "(a,2f12.4)", {" Transmembrane center (in h) = ", cx, cy});
    units::flush(6);
    for (std::int64_t k = 0; k <= in.g.zm + 1; ++k) {
        cylinder[at(3 * k)] = cx;
        cylinder[at(3 * k + 1)] = cy;
        cylinder[at(3 * k + 2)] = in.poreradi;
    }
}

// Builds a signed distance to the slab, negative inside it, bends it around the pore if there is
// one, and adds the resulting density to mlvlset. It adds rather than assigns, so the map must
// hold zeros on entry.
void membrane_density(const Density_level& in, std::span<const double> cylinder,
                      std::span<double> mlvlset) {
    const Grid_dims d = dims(in);
    const double P = in.prob;
    const double c = (in.mzmin + in.mzmax) / 2, t = (in.mzmax - in.mzmin) / 2;
    // Planes further than 2 * P from the slab would have a scaled distance above 1 and no density,
    // so they are skipped. With limits 10 and 20 and P = 1, planes 8 to 22 are visited.
    const std::int64_t klo =
        std::max<std::int64_t>(static_cast<std::int64_t>(std::ceil(in.mzmin - 2 * P)), 0);
    const std::int64_t khi =
        std::min<std::int64_t>(static_cast<std::int64_t>(std::floor(in.mzmax + 2 * P)), d.zm + 1);
    std::vector<double> D(at(d.extended_count()), 999.9);
    for (std::int64_t k = klo; k <= khi; ++k)
        for (std::int64_t j = 0; j <= d.ym + 1; ++j)
            for (std::int64_t i = 0; i <= d.xm + 1; ++i)
                D[at(d.extended(i, j, k))] = std::abs(static_cast<double>(k) - c) - t;
    if (in.poretype >= 1) {
        // distance_correct_cylinder: a pore through the slab and its rim.
        for (std::int64_t k = klo; k <= khi; ++k) {
            const double cx = cylinder[at(3 * k)], cy = cylinder[at(3 * k + 1)],
                         r = cylinder[at(3 * k + 2)];
            for (std::int64_t j = 0; j <= d.ym + 1; ++j)
                for (std::int64_t i = 0; i <= d.xm + 1; ++i) {
                    double& v = D[at(d.extended(i, j, k))];
                    // q is the distance to the pore wall, negative inside the pore.
                    const double q = std::hypot(i - cx, j - cy) - r;
                    // Slab nodes within the pore become positive, at their distance from the wall.
                    // Slab nodes beyond it stay negative but shrink towards 0 near the wall: v =
                    // -4 with q = 1 gives -2, while q = 9 leaves -4. Nodes above or below the
                    // opening take the distance to the rim.
                    if (v < 0)
                        v = q <= 0 ? -q
                                   : -std::sqrt(std::min(std::abs(q), std::abs(v)) * std::abs(v));
                    else if (q <= 0)
                        v = std::sqrt(v * v + q * q);
                }
        }
    }
    // Puts the distance on the scale the kernel expects, where 1 is the end of its reach.
    for (double& v : D)
        v /= 2 * P;
    // distance_to_density
    for (std::int64_t k = klo; k <= khi; ++k)
        for (std::int64_t j = 0; j <= d.ym + 1; ++j)
            for (std::int64_t i = 0; i <= d.xm + 1; ++i) {
                const std::size_t p = at(d.extended(i, j, k));
                if (D[p] <= 1)
                    mlvlset[p] += membrane_kernel(D[p]);
            }
}

// Works on raw densities first and turns them into level sets last. lvlset and mlvlset are added
// to, so both must arrive zeroed, and memmap is only ever set to 1 here, never cleared.
void density_lvlset(const Density_level& in, std::span<std::int32_t> insas,
                    std::span<std::int32_t> memmap, std::span<double> lvlset,
                    std::span<double> mlvlset) {
    check_level("density_lvlset", in);
    const Grid_dims d = dims(in);
    const std::size_t nodes = at(d.extended_count());
    if (insas.size() < nodes || lvlset.size() < nodes || mlvlset.size() < nodes ||
        (in.membraneopt > 0 && memmap.size() < nodes))
        refuse("density_lvlset", "grid maps shorter than the level");
    if (in.membraneopt > 0 && (in.poretype < 0 || in.poretype > 1))
        refuse("density_lvlset", "poretype must be 0 or 1");
    renew(ndenatm, std::array<std::int64_t, 3>{1, 1, 1},
          std::array<std::int64_t, 3>{d.xm, d.ym, d.zm}, __LINE__);
    // Counts how many atoms the scan brings to each node; bndatm later reserves exactly that many
    // list entries.
    ndenatm.fill(0);

    const double rP = 0.5 / in.prob;
    for (std::int32_t a = 1; a <= in.natom; ++a) {
        const auto s = at(a - 1);
        const double R = in.radip3[s] / in.g.h;
        const double xa = in.gcrd[3 * s], ya = in.gcrd[3 * s + 1], za = in.gcrd[3 * s + 2];
        scan_sphere(in, a, [&](std::int64_t i, std::int64_t j, std::int64_t k) {
            const double dd =
                std::sqrt((xa - i) * (xa - i) + (ya - j) * (ya - j) + (za - k) * (za - k));
            lvlset[at(d.extended(i, j, k))] += density_atom((dd - R) * rP);
            ++ndenatm(i, j, k);
        });
    }
    // Must come before lvlset is turned over below, since it reads the raw sum: a density of at
    // least 1 marks the node inside the solute (1), less marks it outside (-1).
    for (std::size_t p = 0; p < nodes; ++p)
        insas[p] = lvlset[p] - 1 >= 0 ? 1 : -1;

    if (in.membraneopt > 0) {
        std::vector<double> cylinder(at(3 * (d.zm + 2)), 0.0);
        if (in.poretype == 1)
            gen_cylinder_data(in, cylinder);
        membrane_density(in, cylinder, mlvlset);
        const std::int64_t k0 =
            std::max<std::int64_t>(static_cast<std::int64_t>(std::ceil(in.mzmin)), 0);
        const std::int64_t k1 =
            std::min<std::int64_t>(static_cast<std::int64_t>(std::floor(in.mzmax)), d.zm + 1);
        for (std::int64_t k = k0; k <= k1; ++k)
            for (std::int64_t j = 0; j <= d.ym + 1; ++j)
                for (std::int64_t i = 0; i <= d.xm + 1; ++i) {
                    const std::size_t p = at(d.extended(i, j, k));
                    // Only nodes outside the solute are marked as membrane, so the solute wins
                    // where the two overlap. The pore is not taken out of this map.
                    if (insas[p] < 0)
                        memmap[p] = 1;
                }
        // Combines solute and membrane while lvlset still holds the raw density; swapping this
        // with the next loop would give a wrong sum.
        for (std::size_t p = 0; p < nodes; ++p)
            mlvlset[p] = 1 - lvlset[p] - mlvlset[p];
    }
    for (std::size_t p = 0; p < nodes; ++p)
        lvlset[p] = 1 - lvlset[p];
    if (in.outmlvlset)
        write_dx(in, mlvlset, "solvix_mlvlset.dx", 3335);
    if (in.outlvlset)
        write_dx(in, lvlset, "solvix_lvlset.dx", 3334);
}

// Builds a packed list: the atoms of boundary point p sit in bndatmlst from bndatmptr(p - 1) + 1
// to bndatmptr(p). Counts of 2, 0 and 3 give pointers 0, 2, 2, 5, so point 3 owns entries 3 to 5.
void bndatm(const Density_level& in, std::int32_t nbnd, std::span<const std::int32_t> iepsav,
            std::span<const double>) {
    check_level("bndatm", in);
    const Grid_dims d = dims(in);
    if (nbnd < 0 || iepsav.size() < 4 * at(nbnd))
        refuse("bndatm",
               "the boundary count " + std::to_string(nbnd) + " does not fit the boundary list");
    auto same_grid = [&](const Bounded_array<std::int32_t, 3>& a) {
        return a.allocated() && a.first(0) == 1 && a.last(0) == d.xm && a.last(1) == d.ym &&
               a.last(2) == d.zm;
    };
    if (!same_grid(ndenatm) || !same_grid(index2))
        refuse("bndatm", "the level set and irregular points of this grid are not built");
    const std::int64_t lists =
        static_cast<std::int64_t>(nbnd) + 8 * static_cast<std::int64_t>(in.natom);
    renew(bndatmptr, std::array<std::int64_t, 1>{0}, std::array<std::int64_t, 1>{lists}, __LINE__);
    bndatmptr.fill(0);
    const double c3 = std::pow(std::sqrt(in.cutfd), 3);
    // Starts with spare room that grows with the atom count and the cut-off, and the exact counts
    // are added below. One atom with cutfd = 25 gives 16 * 52 = 832 entries.
    std::int64_t nlst = 16 * std::llround((10 + c3 / 3) * in.natom);
    for (std::int32_t p = 1; p <= nbnd; ++p) {
        const std::size_t o = 4 * at(p - 1);
        const std::int64_t i = iepsav[o], j = iepsav[o + 1], k = iepsav[o + 2];
        if (i < 1 || i > d.xm || j < 1 || j > d.ym || k < 1 || k > d.zm)
            refuse("bndatm",
                   "boundary point " + std::to_string(p) + " lies outside the interior grid");
        const std::int32_t c = ndenatm(i, j, k);
        bndatmptr(p) = bndatmptr(p - 1) + c;
        nlst += c;
    }
    renew(bndatmlst, std::array<std::int64_t, 1>{1}, std::array<std::int64_t, 1>{nlst}, __LINE__);
    renew(tempcnt, std::array<std::int64_t, 1>{1}, std::array<std::int64_t, 1>{lists}, __LINE__);
    bndatmlst.fill(0);
    tempcnt.fill(0);
    // Repeats the scan that filled ndenatm, so the same atoms and radii must be passed for the
    // counts to agree.
    for (std::int32_t a = 1; a <= in.natom; ++a)
        scan_sphere(in, a, [&](std::int64_t i, std::int64_t j, std::int64_t k) {
            const std::int32_t p = index2(i, j, k);
            // Nodes numbered 0 or beyond nbnd are not boundary points and get no list.
            if (p > 0 && p <= nbnd) {
                // Tested before the write, because one atom too many would spill into the next
                // point's entries.
                if (bndatmptr(p - 1) + tempcnt(p) >= bndatmptr(p))
                    refuse("bndatm", "the atom counts of the level set do not match these atoms");
                ++tempcnt(p);
                bndatmlst(bndatmptr(p - 1) + tempcnt(p)) = a;
            }
        });
}

} // namespace kestro::density_surface

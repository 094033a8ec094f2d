/*
 * Computes a damped pairwise dispersion energy and a geometric hydrogen-bond energy for a set of
 * QM atoms, with gradients by finite differences. The two driver functions first derive bond
 * orders from the global density matrix, which must be filled for two or more atoms, then run the
 * terms chosen by the method flags. Bond orders decide which atoms count as partners, and they
 * stay fixed while the gradient code displaces coordinates. Energies overwrite their output,
 * whereas gradients are added to the caller's array. Atom numbers start at 1, with 0 meaning no
 * atom, and coordinates are in angstrom.
 */
#include "xjq/dh_correction_module.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <initializer_list>
#include <numbers>
#include <string>
#include <vector>

#include "kestro/core/fatal.h"
#include "kestro/core/input_checks.h"
#include "kestro/qmmm/qm2_params.h"
#include "kestro/qmmm/qm2_struct.h"
#include "kestro/qmmm/qmmm_module.h"
#include "lib/mexit.h"
#include "lib/units.h"

namespace kestro::dh_correction_module {
namespace {

// get_c6_req treats any value at or above this as absent, so real table entries must stay below
// it.
constexpr double missing = 999.0;
constexpr int carbon4 = 108; // table row of a PM6 carbon with four bonded partners
// The limit is inclusive: an order of exactly 0.5 counts as a bond.
constexpr double bonded_order = 0.5;
// This is 1/4.184, calories per joule; dispersion_sum divides by a further 1000 to reach kcal.
constexpr double j_to_kcal = 0.2390057361376673;
constexpr double pi = std::numbers::pi;
constexpr double deg = pi / 180.0;
// Radians: 109.48 degrees here and 120 degrees below.
constexpr double tetrahedral = 1.910786465083392;
constexpr double trigonal = 2.0943951023931953;

// The radius is in picometres and c6 in J nm^6 / mol, as the conversions in pair_table and
// dispersion_sum require.
struct Row {
    int index;
    double vdwr, c6, neff;
};

// The rows with any value; every other row is missing in all three columns.
constexpr std::array<Row, 22> rows = {{
    {1, 120.0, 0.16, 0.80},        {2, 140.0, 0.08, 1.42},  {5, 180.0, 5.79, 2.16},
    {6, 170.0, 1.65, 2.50},        {7, 155.0, 1.11, 2.82},  {8, 152.0, 0.70, 3.15},
    {9, 147.0, 0.36, 3.48},        {10, 154.0, 0.45, 3.81}, {14, 210.0, 14.8, 4.20},
    {15, 180.0, 3.25, 4.50},       {16, 180.0, 5.79, 4.80}, {17, 175.0, 5.97, 5.10},
    {18, 188.0, 3.71, 5.40},       {27, 140.0, 0.04, 2.90}, {33, 185.0, missing, missing},
    {34, 190.0, missing, missing}, {35, 185.0, 11.6, 6.00}, {36, 202.0, 4.47, 6.30},
    {52, 206.0, missing, missing}, {53, 198.0, 25.8, 6.95}, {54, 216.0, 16.5, 7.25},
    {carbon4, 170.0, 0.95, 2.50},
}};

// An unknown index gives a row of missing values instead of an error, which leaves the decision to
// stop to get_c6_req.
Row row_of(int index) {
    for (const Row& r : rows)
        if (r.index == index)
            return r;
    return {index, missing, missing, missing};
}

// Converts a 1-based atom number to its three coordinates: atom 3 covers elements 6 to 8.
std::span<const double> atom(std::span<const double> x, int i) {
    return x.subspan(3 * static_cast<std::size_t>(i - 1), 3);
}

// The matrix is stored by columns with 1-based indices: for n = 3, the pair (2, 3) is element 2 *
// 3 + 1 = 7.
double bo(std::int32_t n, std::span<const double> b, int i, int j) {
    return b[static_cast<std::size_t>(j - 1) * static_cast<std::size_t>(n) +
             static_cast<std::size_t>(i - 1)];
}

// The i != j test stops an atom from counting as its own partner, whatever a caller's matrix holds
// on the diagonal.
bool bonded(std::int32_t n, std::span<const double> b, int i, int j) {
    return i != j && bo(n, b, i, j) >= bonded_order;
}

void check_arrays(const char* routine, std::int32_t n, std::span<const double> coordinates,
                  std::span<const std::int32_t> z, std::span<const double> bond_orders) {
    // Clamping first keeps a negative n from turning into a huge unsigned size; n itself is still
    // rejected below. Arrays longer than needed are accepted.
    const auto un = static_cast<std::size_t>(std::max(n, 0));
    if (n < 0 || coordinates.size() < 3 * un || z.size() < un || bond_orders.size() < un * un)
        fatal_line(std::string(" ") + routine + ": the arrays do not hold " + std::to_string(n) +
                   " QM atoms.");
}

// Numerical gradient of energy(x) by central differences of step h on a copy of the coordinates.
template <class F>
void central_gradient(std::int32_t n, std::span<const double> coordinates, double h, F energy,
                      std::span<double> gradient) {
    const auto un = static_cast<std::size_t>(n);
    if (gradient.size() < 3 * un)
        fatal_line(" dh_correction_grad: the gradient array does not hold " + std::to_string(n) +
                   " QM atoms.");
    std::vector<double> x(coordinates.begin(), coordinates.begin() + 3 * un);
    for (std::size_t i = 0; i < un; ++i) {
        double d[3];
        for (std::size_t c = 0; c < 3; ++c) {
            const std::size_t k = 3 * i + c;
            // Restoring the whole copy removes the previous displacement, so exactly one
            // coordinate differs from the input at each evaluation.
            std::copy(coordinates.begin(), coordinates.begin() + 3 * un, x.begin());
            x[k] = coordinates[k] + h;
            const double plus = energy(std::span<const double>(x));
            x[k] = coordinates[k] - h;
            const double minus = energy(std::span<const double>(x));
            d[c] = (plus - minus) / (2 * h);
        }
        // Adding lets the dispersion and hydrogen-bond parts accumulate in one array, so the
        // caller must set its starting values. The result is dE/dx; a force has the opposite sign.
        for (std::size_t c = 0; c < 3; ++c)
            gradient[3 * i + c] += d[c];
    }
}

// Reference atoms that orient a heavy atom's local frame, 0 where none was found. The degree
// counts every bonded partner, including the hydrogen under study if it is bonded.
struct References {
    int p1 = 0, p2 = 0, p3 = 0;
    int degree = 0;
};

// The last atom (highest index) bonded to `of`, skipping the atoms in `not_these`.
int last_bonded(std::int32_t n, std::span<const double> b, int of,
                std::initializer_list<int> not_these) {
    // Zero is free to mean none because atoms start at 1; for the same reason a 0 in not_these
    // excludes nothing.
    int found = 0;
    for (int m = 1; m <= n; ++m) {
        if (!bonded(n, b, of, m))
            continue;
        if (std::find(not_these.begin(), not_these.end(), m) != not_these.end())
            continue;
        found = m;
    }
    return found;
}

} // namespace

double hdist(std::int32_t /*n*/, std::span<const double> x, int i, int j) {
    const auto a = atom(x, i), b = atom(x, j);
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                     (a[2] - b[2]) * (a[2] - b[2]));
}

// Angle at atom j in radians, between 0 and pi. If an outer atom coincides with j the result is 0,
// which calc_h_corr2 rejects when it tests the angle at the hydrogen.
double hangle(std::int32_t /*n*/, std::span<const double> x, int i, int j, int k) {
    const auto a = atom(x, i), c = atom(x, j), b = atom(x, k);
    double u[3], v[3];
    for (int d = 0; d < 3; ++d) {
        u[d] = a[d] - c[d];
        v[d] = b[d] - c[d];
    }
    const double nu = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
    const double nv = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (nu == 0 || nv == 0)
        return 0.0;
    const double cosine = (u[0] * v[0] + u[1] * v[1] + u[2] * v[2]) / (nu * nv);
    // Rounding can push the cosine of a straight line slightly past 1 in magnitude, where acos
    // would return NaN.
    return std::acos(std::clamp(cosine, -1.0, 1.0));
}

// Signed torsion about the j-k axis, from the normals of the planes i-j-k and j-k-l. For points
// (0,1,0), (0,0,0), (1,0,0), (1,0,1) the normals are (0,0,1) and (0,-1,0), and the result is +90
// degrees.
double hdihedral(std::int32_t /*n*/, std::span<const double> x, int i, int j, int k, int l) {
    const auto p1 = atom(x, i), p2 = atom(x, j), p3 = atom(x, k), p4 = atom(x, l);
    double b1[3], b2[3], b3[3];
    for (int d = 0; d < 3; ++d) {
        b1[d] = p2[d] - p1[d];
        b2[d] = p3[d] - p2[d];
        b3[d] = p4[d] - p3[d];
    }
    const auto cross = [](const double* a, const double* b, double* c) {
        c[0] = a[1] * b[2] - a[2] * b[1];
        c[1] = a[2] * b[0] - a[0] * b[2];
        c[2] = a[0] * b[1] - a[1] * b[0];
    };
    double u[3], w[3], uw[3];
    cross(b1, b2, u);
    cross(b2, b3, w);
    const double nu = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
    const double nw = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
    if (nu == 0 || nw == 0)
        return 0.0; // collinear atoms: no plane
    const double angle =
        std::acos(std::clamp((u[0] * w[0] + u[1] * w[1] + u[2] * w[2]) / (nu * nw), -1.0, 1.0));
    cross(u, w, uw);
    // acos gives only the magnitude; the sign tells whether the normals turn along or against b2.
    // An exactly flat trans arrangement has a zero product and gives +pi.
    return b2[0] * uw[0] + b2[1] * uw[1] + b2[2] * uw[2] < 0 ? -angle : angle;
}

// The bond order of two atoms is the sum of squared density elements over all pairs of their
// orbitals. An atom with one orbital against one with four therefore sums four squares.
void calc_bo_matrix(std::int32_t n, std::span<double> bond_orders) {
    const auto& p = qmmm_module::qm2_params;
    const auto& density = qmmm_module::qm2_struct.density_matrix;
    const auto un = static_cast<std::size_t>(n);
    if (n < 0 || bond_orders.size() < un * un)
        fatal_line(" calc_bo_matrix: the bond-order matrix does not hold " + std::to_string(n) +
                   " QM atoms.");
    // The loops below write only off-diagonal elements, so this fill is what makes the diagonal
    // zero.
    std::fill(bond_orders.begin(), bond_orders.begin() + un * un, 0.0);
    // Without a pair there is nothing to sum, so zero or one atom works even when no density
    // matrix exists.
    if (n < 2)
        return;
    if (!p.atom_orb_range.allocated() || p.atom_orb_range.size() < 2 * std::int64_t{n} ||
        !density.allocated())
        fatal_line(" calc_bo_matrix: no density matrix for the QM region.");
    // Each atom has two consecutive entries, its first and last orbital, so entry 2n is the last
    // orbital of the last atom.
    const std::int32_t last_orbital = p.atom_orb_range(2 * std::int64_t{n});
    // The density is a packed triangle: 6 orbitals need 6 * 7 / 2 = 21 elements.
    if (last_orbital < 1 || p.tri_offset.size() < last_orbital ||
        density.size() < std::int64_t{last_orbital} * (last_orbital + 1) / 2)
        fatal_line(" calc_bo_matrix: the density matrix does not cover the QM region.");
    for (int i = 2; i <= n; ++i) {
        const int fi = p.atom_orb_range(2 * std::int64_t{i - 1} + 1);
        const int li = p.atom_orb_range(2 * std::int64_t{i - 1} + 2);
        // With j below i and orbitals numbered in atom order, k exceeds l, so the element read
        // lies in the stored triangle.
        for (int j = 1; j < i; ++j) {
            const int fj = p.atom_orb_range(2 * std::int64_t{j - 1} + 1);
            const int lj = p.atom_orb_range(2 * std::int64_t{j - 1} + 2);
            double s = 0;
            for (int k = fi; k <= li; ++k)
                for (int l = fj; l <= lj; ++l) {
                    const double d = density(std::int64_t{p.tri_offset(k)} + l);
                    s += d * d;
                }
            // Writing both halves lets bo give the same value for either order of the two atoms.
            bond_orders[static_cast<std::size_t>(j - 1) * un + static_cast<std::size_t>(i - 1)] = s;
            bond_orders[static_cast<std::size_t>(i - 1) * un + static_cast<std::size_t>(j - 1)] = s;
        }
    }
}

// Combines two table rows into a pair coefficient and a mean radius, both independent of the order
// of the atoms. Two equal atoms get back their own c6 and radius.
void get_c6_req(const Method& method, int index_i, int index_j, double& c6, double& r0) {
    Row a = row_of(index_i), b = row_of(index_j);
    if (method.PM6 != 0) {
        // PM6 replaces the hydrogen radius of 120 by 156, but leaves its c6 and neff alone.
        if (index_i == 1)
            a.vdwr = 156.0;
        if (index_j == 1)
            b.vdwr = 156.0;
    }
    // All six values are tested before use, so a row with only a radius, such as 33, stops the run
    // just as an unlisted element does.
    for (double v : {a.c6, b.c6, a.neff, b.neff, a.vdwr, b.vdwr})
        if (v >= missing)
            kestro_bomb("get_c6_req (dh_correction_module)",
                        "Parameters for dispersion correction are not available for this atom.",
                        "Bye bye.");
    c6 = 2 * std::cbrt(a.c6 * a.c6 * b.c6 * b.c6 * a.neff * b.neff) /
         (std::cbrt(b.neff * b.neff * a.c6) + std::cbrt(a.neff * a.neff * b.c6));
    // This mean leans towards the larger radius: 170 and 156 give 8709416 / 53236 = 163.6, against
    // a plain average of 163.
    r0 =
        (a.vdwr * a.vdwr * a.vdwr + b.vdwr * b.vdwr * b.vdwr) / (a.vdwr * a.vdwr + b.vdwr * b.vdwr);
}

namespace {

// Table index of every atom: a PM6 carbon with exactly four bonded partners takes row 108.
std::vector<int> table_indices(std::int32_t n, std::span<const std::int32_t> z,
                               const Method& method, std::span<const double> b) {
    // Atomic numbers serve as row numbers, and without PM6 they are used unchanged.
    std::vector<int> index(z.begin(), z.begin() + n);
    if (method.PM6 == 0)
        return index;
    for (int i = 1; i <= n; ++i) {
        if (z[static_cast<std::size_t>(i - 1)] != 6)
            continue;
        int partners = 0;
        for (int j = 1; j <= n; ++j)
            partners += bonded(n, b, i, j) ? 1 : 0;
        // A methane carbon moves to the special row with c6 0.95; an ethylene carbon has three
        // partners and keeps row 6 with 1.65.
        if (partners == 4)
            index[static_cast<std::size_t>(i - 1)] = carbon4;
    }
    return index;
}

// alpha sets how steeply the damping switches, s_r scales the pair radius and s6 scales the whole
// sum.
struct Dispersion_constants {
    double alpha, s_r, s6;
};

// PM6 is tested first, so it wins if both flags are set. With neither flag the run stops in
// kestro_bomb, and no return value follows.
Dispersion_constants dispersion_constants(const Method& method) {
    if (method.PM6 != 0)
        return {20.0, 1.04, 0.89};
    if (method.AM1 != 0)
        return {56.0, 0.91, 1.18};
    kestro_bomb("calc_d_correction (dh_correction_module)",
                "Dispersion correction for selected QM method is not supported.", "Bye bye.");
}

// C6 and s_R R0 (nm) of every pair i < j in loop order, found once per call: the gradient
// evaluates the sum 6n times with the same table indices.
std::vector<double> pair_table(std::int32_t n, const std::vector<int>& index, const Method& method,
                               const Dispersion_constants& k) {
    std::vector<double> t;
    // Two numbers for each of the n(n-1)/2 pairs make n(n-1) in total: 4 atoms need 12.
    t.reserve(static_cast<std::size_t>(n) * static_cast<std::size_t>(std::max(n - 1, 0)));
    for (int i = 1; i < n; ++i)
        for (int j = i + 1; j <= n; ++j) {
            double c6 = 0, r0 = 0;
            get_c6_req(method, index[static_cast<std::size_t>(i - 1)],
                       index[static_cast<std::size_t>(j - 1)], c6, r0);
            t.push_back(c6);
            // Twice the mean radius is a contact distance, and the division turns picometres into
            // nanometres. For 163.6 under PM6 this is 1.04 * 2 * 163.6 / 1000 = 0.340.
            t.push_back(k.s_r * 2 * r0 / 1000);
        }
    return t;
}

double dispersion_sum(std::int32_t n, std::span<const double> x, const std::vector<double>& t,
                      const Dispersion_constants& k) {
    double sum = 0;
    // p runs through the table in step with the pairs, so both loops must visit them in the same
    // order as pair_table.
    std::size_t p = 0;
    for (int i = 1; i < n; ++i)
        for (int j = i + 1; j <= n; ++j, p += 2) {
            // Angstrom to nanometre, to match the table.
            const double r = 0.1 * hdist(n, x, i, j);
            // The damping is one half at the table distance and tends to 1 beyond it. At half that
            // distance with alpha 20 it is 1 / (1 + e^10), about 0.00005, which suppresses the
            // steep r^-6 rise between bonded atoms.
            const double f = 1 / (1 + std::exp(-k.alpha * (r / t[p + 1] - 1)));
            const double r2 = r * r;
            sum -= t[p] * f / (r2 * r2 * r2);
        }
    return sum * k.s6 * j_to_kcal / 1000;
}

// Per-atom hydrogen-bond constant (kcal A^2 / mol).
double h_constant(const Method& method, int z) {
    // Any method other than PM6 uses a single constant for both elements. The constants are
    // negative, which makes the hydrogen-bond energy attractive.
    if (z == 7)
        return method.PM6 != 0 ? -28.11529615952884 : -50.95897428914602;
    if (z == 8)
        return method.PM6 != 0 ? -21.08647211964663 : -50.95897428914602;
    return 0.0;
}

double hbond_sum(std::int32_t n, std::span<const double> x, std::span<const std::int32_t> z,
                 const Method& method, std::span<const double> b) {
    double energy = 0;
    const auto zi = [&](int i) { return z[static_cast<std::size_t>(i - 1)]; };
    // Takes each unordered pair of nitrogen or oxygen atoms once, then each hydrogen bonded to
    // either of them. Two water molecules give one such pair and four calls, one per hydrogen.
    for (int i = 1; i < n; ++i) {
        if (zi(i) != 7 && zi(i) != 8)
            continue;
        for (int j = i + 1; j <= n; ++j) {
            if (zi(j) != 7 && zi(j) != 8)
                continue;
            for (int k = 1; k <= n; ++k) {
                if (zi(k) != 1 || !(bonded(n, b, i, k) || bonded(n, b, j, k)))
                    continue;
                // calc_h_corr2 overwrites e and leaves it at 0 for unsuitable geometries, so those
                // triples add nothing.
                double e = 0;
                calc_h_corr2(n, x, z, b, h_constant(method, zi(i)), h_constant(method, zi(j)),
                             zi(i), zi(j), i, j, k, e);
                energy += e;
            }
        }
    }
    return energy;
}

} // namespace

void calc_d_correction(std::int32_t n, std::span<const double> coordinates,
                       std::span<const std::int32_t> atomic_numbers, const Method& method,
                       std::span<const double> bond_orders, double& energy) {
    check_arrays("calc_d_correction", n, coordinates, atomic_numbers, bond_orders);
    energy = 0.0;
    const Dispersion_constants k = dispersion_constants(method);
    const std::vector<int> index = table_indices(n, atomic_numbers, method, bond_orders);
    energy = dispersion_sum(n, coordinates, pair_table(n, index, method, k), k);
}

void calc_d_grad(std::int32_t n, std::span<const double> coordinates,
                 std::span<const std::int32_t> atomic_numbers, const Method& method,
                 std::span<const double> bond_orders, std::span<double> gradient) {
    check_arrays("calc_d_grad", n, coordinates, atomic_numbers, bond_orders);
    const Dispersion_constants k = dispersion_constants(method);
    // The table depends on elements and bond orders, not on coordinates, so one table serves all
    // displaced geometries.
    const std::vector<double> t =
        pair_table(n, table_indices(n, atomic_numbers, method, bond_orders), method, k);
    central_gradient(
        n, coordinates, 1e-5, [&](std::span<const double> x) { return dispersion_sum(n, x, t, k); },
        gradient);
}

void calc_h_correction(std::int32_t n, std::span<const double> coordinates,
                       std::span<const std::int32_t> atomic_numbers, const Method& method,
                       std::span<const double> bond_orders, double& energy) {
    check_arrays("calc_h_correction", n, coordinates, atomic_numbers, bond_orders);
    energy = hbond_sum(n, coordinates, atomic_numbers, method, bond_orders);
}

void calc_h_grad(std::int32_t n, std::span<const double> coordinates,
                 std::span<const std::int32_t> atomic_numbers, const Method& method,
                 std::span<const double> bond_orders, std::span<double> gradient) {
    check_arrays("calc_h_grad", n, coordinates, atomic_numbers, bond_orders);
    central_gradient(
        n, coordinates, 1e-7,
        [&](std::span<const double> x) {
            // Reference atoms and angular cut-offs are worked out again for every displaced
            // geometry; only the bond orders stay as they were.
            return hbond_sum(n, x, atomic_numbers, method, bond_orders);
        },
        gradient);
}

// Multiplies squared cosines that measure how far the hydrogen bond is from its ideal directions,
// then applies distance switches. Every early return leaves the energy at 0.
void calc_h_corr2(std::int32_t n, std::span<const double> x,
                  std::span<const std::int32_t> /*atomic_numbers*/, std::span<const double> b,
                  double c_a, double c_b, int z_a, int z_b, int a, int bb, int h, double& energy) {
    energy = 0.0;
    const double r_ah = hdist(n, x, a, h), r_bh = hdist(n, x, bb, h);
    // The shorter distance belongs to the heavy atom that holds the hydrogen, so the two heavy
    // atoms may be given in either order.
    const double r_xh = std::min(r_ah, r_bh), r_ab = hdist(n, x, a, bb);

    // Partner lists and reference atoms of both heavy atoms.
    std::array<References, 2> ref;
    const std::array<int, 2> heavy = {a, bb};
    const std::array<int, 2> zs = {z_a, z_b};
    // Both atoms are checked before any geometry is examined, so a heavy atom with no partner, or
    // more than four, stops the run even where the energy would be zero.
    for (int s = 0; s < 2; ++s) {
        int degree = 0;
        for (int m = 1; m <= n; ++m)
            degree += bonded(n, b, heavy[static_cast<std::size_t>(s)], m) ? 1 : 0;
        if (degree == 0 || degree > 4)
            kestro_bomb("calc_h_corr2 (dh_correction_module)",
                        "Unusual bond definitions for H-bond correction.", "Bye bye.");
        ref[static_cast<std::size_t>(s)].degree = degree;
    }
    for (int s = 0; s < 2; ++s) {
        const int d = heavy[static_cast<std::size_t>(s)];
        References& r = ref[static_cast<std::size_t>(s)];
        // The partner of d farthest from h, the later one among equal distances.
        const auto farthest = [&](std::initializer_list<int> not_these) {
            int found = 0;
            // A start below zero lets a partner at distance 0 be accepted.
            double best = -1;
            for (int m = 1; m <= n; ++m) {
                if (m == h || !bonded(n, b, d, m) ||
                    std::find(not_these.begin(), not_these.end(), m) != not_these.end())
                    continue;
                const double dist = hdist(n, x, h, m);
                if (dist >= best) {
                    best = dist;
                    found = m;
                }
            }
            return found;
        };
        r.p1 = farthest({});
        if (r.p1 == 0)
            return; // the hydrogen is the only partner: no reference frame
        // With three or four partners, all reference atoms come from the heavy atom's own
        // partners. The hydrogen is skipped, so a three-partner donor is left with p3 = 0.
        if (r.degree >= 3) {
            r.p2 = farthest({r.p1});
            r.p3 = r.p2 != 0 ? farthest({r.p1, r.p2}) : 0;
        } else if (r.degree == 2) {
            r.p2 = farthest({r.p1});
            // With two partners the third reference comes from one bond further out, beyond p2.
            if (r.p2 != 0)
                r.p3 = last_bonded(n, b, r.p2, {r.p1, d});
        } else {
            // A single partner, as in a carbonyl oxygen, means the other references are that
            // partner's own neighbours. If it has just one, p3 is sought beyond p2.
            r.p2 = last_bonded(n, b, r.p1, {d});
            r.p3 = last_bonded(n, b, r.p1, {d, r.p2});
            if (r.p3 == 0 && r.p2 != 0)
                r.p3 = last_bonded(n, b, r.p2, {r.p1});
        }
    }

    const double theta = hangle(n, x, a, h, bb);
    // The square of the cosine would grow again below 90 degrees, so the sign is tested here. The
    // factor is already zero at the limit, so the cut adds no jump.
    if (std::cos(theta) >= 0)
        return;

    std::array<double, 2> delta{}, omega{};
    const auto oxygen1 = [&](int s) {
        return zs[static_cast<std::size_t>(s)] == 8 && ref[static_cast<std::size_t>(s)].degree == 1;
    };
    for (int s = 0; s < 2; ++s) {
        const References& r = ref[static_cast<std::size_t>(s)];
        const int z = zs[static_cast<std::size_t>(s)];
        double theta0 = tetrahedral;
        // A one-partner oxygen may accept along its bond axis, at 180 degrees, or at 120 degrees,
        // tried below; a two-partner nitrogen aims at 120 and the rest at 109.48.
        if (oxygen1(s))
            theta0 = pi;
        else if (z == 7 && r.degree == 2)
            theta0 = trigonal;
        double dl = theta0 - hangle(n, x, h, heavy[static_cast<std::size_t>(s)], r.p1);
        if (oxygen1(s)) {
            // This equals 120 degrees minus the measured angle, and the closer target wins. At 130
            // degrees dl is 50 and alt is -10, so -10 is kept; at 170 degrees dl stays 10.
            const double alt = dl - theta0 + trigonal;
            if (std::cos(alt) > std::cos(dl))
                dl = alt;
        }
        if (std::cos(dl) < 0)
            return;
        delta[static_cast<std::size_t>(s)] = dl;
    }
    for (int s = 0; s < 2; ++s) {
        const References& r = ref[static_cast<std::size_t>(s)];
        const int d = heavy[static_cast<std::size_t>(s)];
        const int z = zs[static_cast<std::size_t>(s)];
        // The hydrogen is nearer to the oxygen's partner than to the oxygen, so it approaches from
        // the wrong side.
        if (oxygen1(s) && hdist(n, x, h, d) > hdist(n, x, h, r.p1))
            return;
        // The out-of-plane target is 0 for the planar cases and 54.74 degrees, in radians,
        // otherwise.
        double phi0 = (oxygen1(s) || (z == 7 && r.degree == 2)) ? 0.0 : 0.955393232541696;
        // Without both p2 and p3 the deviation stays 0 and its squared cosine is 1, so the torsion
        // has no effect.
        double w = 0.0;
        if (r.p2 != 0 && r.p3 != 0) {
            double om = hdihedral(n, x, h, d, r.p1, r.p2);
            // Re-expresses the torsion as a signed deviation from trans: 170 degrees becomes 10
            // and -170 becomes -10. A one-partner oxygen also accepts cis, so there a torsion
            // within 90 degrees is kept as it is.
            if (!(oxygen1(s) && std::abs(om) <= pi / 2))
                om = om >= 0 ? pi - om : -pi - om;
            double tau = 0.0;
            if (z == 7 && r.degree > 2) {
                // Measures how pyramidal the nitrogen is: three partners in one plane with it give
                // a torsion of 180 degrees and hence tau = 0.
                tau = hdihedral(n, x, r.p2, r.p1, d, r.p3);
                tau = tau >= 0 ? pi - tau : -pi - tau;
                // p is 0 at a tau of 54.74 degrees and 1 for a flat nitrogen. The flat case shifts
                // the torsion target to 54.74 + 35.26 = 90 and the angle target to 109.48 - 19.48
                // = 90, perpendicular to the plane.
                const double p = (54.74 - std::abs(tau) / deg) / 54.74;
                phi0 += 35.26 * p * deg;
                delta[static_cast<std::size_t>(s)] -= 19.48 * p * deg;
            }
            // The sign of tau tells which side the nitrogen's pyramid points to, so only one
            // target is valid. With tau at 0 both sides are open and the nearer one is taken.
            if (tau < 0) {
                w = phi0 - om;
            } else if (tau > 0) {
                w = -phi0 - om;
            } else {
                const double wa = phi0 - om, wb = -phi0 - om;
                w = std::cos(wa) > std::cos(wb) ? wa : wb;
            }
        }
        if (std::cos(w) < 0)
            return;
        omega[static_cast<std::size_t>(s)] = w;
    }
    const auto sq = [](double v) { return v * v; };
    // Fades the term out as the hydrogen leaves its heavy atom: about 1 at 1.0 angstrom, one half
    // at 1.2.
    const double f_h = 1 - 1 / (1 + std::exp(-60 * (r_xh / 1.2 - 1)));
    const double f = sq(std::cos(theta)) * sq(std::cos(delta[0])) * sq(std::cos(delta[1])) *
                     sq(std::cos(omega[0])) * sq(std::cos(omega[1])) * f_h;
    // Switches on around 2.4 angstrom between the heavy atoms and off around 7. At 2.9 the product
    // is about 0.997.
    const double damp = (1 / (1 + std::exp(-100 * (r_ab / 2.4 - 1)))) *
                        (1 - 1 / (1 + std::exp(-10 * (r_ab / 7 - 1))));
    // The mean of the two constants keeps the result symmetric. Two PM6 oxygens at 2.9 angstrom
    // give -21.09 / 8.41 = -2.51 kcal/mol before the factors.
    energy = (c_a + c_b) / 2 * f * damp / (r_ab * r_ab);
}

void dh_correction(std::int32_t n, std::span<const double> coordinates,
                   std::span<const std::int32_t> atomic_numbers, const Method& method,
                   double& dispersion_energy, double& hbond_energy) {
    // Zeroed first so that a term the flags leave out reports 0.
    dispersion_energy = 0.0;
    hbond_energy = 0.0;
    // The clamp lets a negative n reach the error in calc_bo_matrix instead of asking for an
    // enormous allocation.
    std::vector<double> bond_orders(static_cast<std::size_t>(std::max(n, 0)) *
                                    static_cast<std::size_t>(std::max(n, 0)));
    calc_bo_matrix(n, bond_orders);
    // The hydrogen-bond flag brings dispersion with it, so setting it alone runs both terms.
    if (method.DISPERSION != 0 || method.DISPERSION_HYDROGENPLUS != 0)
        calc_d_correction(n, coordinates, atomic_numbers, method, bond_orders, dispersion_energy);
    if (method.DISPERSION_HYDROGENPLUS != 0)
        calc_h_correction(n, coordinates, atomic_numbers, method, bond_orders, hbond_energy);
}

// Uses the same flag logic as dh_correction, so the gradient covers the same terms as the energy.
// The bond orders are computed once, at the undisplaced geometry.
void dh_correction_grad(std::int32_t n, std::span<const double> coordinates,
                        std::span<const std::int32_t> atomic_numbers, const Method& method,
                        std::span<double> gradient) {
    std::vector<double> bond_orders(static_cast<std::size_t>(std::max(n, 0)) *
                                    static_cast<std::size_t>(std::max(n, 0)));
    calc_bo_matrix(n, bond_orders);
    if (method.DISPERSION != 0 || method.DISPERSION_HYDROGENPLUS != 0)
        calc_d_grad(n, coordinates, atomic_numbers, method, bond_orders, gradient);
    if (method.DISPERSION_HYDROGENPLUS != 0)
        calc_h_grad(n, coordinates, atomic_numbers, method, bond_orders, gradient);
}

void dh_correction_info(const Method& method) {
    const auto line = [](std::string_view text) { units::write_line(6, text); };
    // The conditions mirror those in dh_correction and must change with them, or the printed
    // notice will not match the terms applied.
    if (method.DISPERSION != 0 || method.DISPERSION_HYDROGENPLUS != 0) {
        line("");
        line("| QMMM: *** Dispersion correction in use ***");
        line("| QMMM: the damped pairwise dispersion model for semi-empirical methods (2007)");
        line("| QMMM: with parameters from");
        line("| QMMM: the parameterisation of dispersion and hydrogen bonding for PM6 (2010)");
    }
    if (method.DISPERSION_HYDROGENPLUS != 0) {
        line("");
        line("| QMMM: *** Hydrogen bond correction in use ***");
        line("| QMMM: the second-generation hydrogen-bond correction for PM6 and AM1 (2010)");
    }
}

} // namespace kestro::dh_correction_module

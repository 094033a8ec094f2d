/*
 * Computes two geometry-dependent energy terms for the QM region and the numerical gradient of one
 * of them. Both entry points take views of the region's coordinates and atomic numbers, build a
 * fresh neighbour list from covalent radii and hand it to kernels that pick atoms by element and
 * neighbour count. The energy path leaves its results in the shared records cct and nsp2, which
 * can then be printed; the gradient path touches neither. The neighbour list has to be built
 * before a kernel runs. Atom numbers are 1-based while the flat arrays behind them start at 0.
 */
#include "xjq/qm2_pm6_hof_module.h"

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "kestro/core/fatal.h"
#include "kestro/qmmm/qmmm_module.h"
#include "kestro/qmmm/qmmm_struct.h"
#include "lib/units.h"

namespace kestro::qm2_pm6_hof_module {
namespace {

constexpr double x = 999.0;
// Element z sits at index z - 1, so the rows must stay complete and in order: leaving one value
// out would shift the radius of every heavier element. The array size is also the upper limit that
// covalentatomradius accepts.
constexpr std::array<double, 107> radii = {
    0.37, 0.32, 1.34, 0.90, 0.82, 0.77, 0.75, 0.73, 0.71, 0.69,                   // 1-10
    1.54, 1.30, 1.18, 1.11, 1.06, 1.02, 0.99, 0.97, 1.96, 1.74,                   // 11-20
    1.44, 1.36, 1.25, 1.27, 1.39, 1.25, 1.26, 1.21, 1.38, 1.31,                   // 21-30
    1.26, 1.22, 1.19, 1.16, 1.14, 1.10, 2.11, 1.92, 1.62, 1.48,                   // 31-40
    1.37, 1.45, 1.56, 1.26, 1.35, 1.31, 1.53, 1.48, 1.44, 1.41,                   // 41-50
    1.38, 1.35, 1.33, 1.30, 2.25, 1.98, 1.69,                                     // 51-57
    x,    x,    x,    x,    x,    x,    x,    x,    x,    x,    x,    x,    x,    // 58-70
    1.60, 1.50, 1.38, 1.46, 1.59, 1.28, 1.37, 1.28, 1.44, 1.49, 1.48, 1.47, 1.46, // 71-83
    x,    x,    1.45,                                                             // 84-86
    x,    x,    x,    x,    x,    x,    x,    x,    x,    x,    x,    x,    x,
    x,    x,    x,    x,    x,    x,    x,    x}; // 87-107

// The three angles around a central atom add up to this many radians when it lies in the plane of
// its three neighbours.
constexpr double two_pi = 6.283185307179586;

double coord(std::span<const double> xyz, int atom, int c) {
    return xyz[static_cast<std::size_t>(3 * (atom - 1) + c)];
}

// Stays squared to save the root, so a caller must compare it with a squared limit.
double dist2(std::span<const double> xyz, int a, int b) {
    double s = 0;
    for (int c = 0; c < 3; ++c) {
        const double d = coord(xyz, a, c) - coord(xyz, b, c);
        s += d * d;
    }
    return s;
}

// Reads slot row of the column of atom, both 1-based: with n = 5, slot 2 of atom 3 is element 2 *
// 5 + 2 - 1 = 11. Slots beyond the atom's count hold 0, which is no atom number, so the count has
// to be checked first.
int neighbour(std::span<const std::int32_t> table, std::int32_t n, int row, int atom) {
    return table[static_cast<std::size_t>(std::int64_t{atom - 1} * n + row - 1)];
}

// The nitrogens of the term: three neighbours, at most one of them hydrogen.
bool planar_candidate(std::int32_t n, std::span<const std::int32_t> z,
                      std::span<const std::int32_t> counts, std::span<const std::int32_t> table,
                      int i) {
    // The count test also guards the loop below, which reads slots 1 to 3 and uses their contents
    // as atom numbers.
    if (z[static_cast<std::size_t>(i - 1)] != 7 || counts[static_cast<std::size_t>(i - 1)] != 3)
        return false;
    int hydrogens = 0;
    for (int k = 1; k <= 3; ++k)
        hydrogens += z[static_cast<std::size_t>(neighbour(table, n, k, i) - 1)] == 1;
    return hydrogens <= 1;
}

struct Region {
    std::int32_t n;
    std::span<const double> xyz;
    std::span<const std::int32_t> z;
};

// Returns views into qmmm_struct, not copies, so they hold only while those arrays keep their
// storage. The atom count includes the link atoms. The size test runs first because the spans are
// built from n alone and would otherwise reach past the arrays.
Region region() {
    const auto& rs = qmmm_module::qmmm_struct;
    const std::int32_t n = rs.nquant_plus_nlink;
    if (n < 0 || rs.qm_positions.size() < 3 * std::int64_t{n} ||
        rs.qm_atomic_number_list.size() < n)
        fatal_line("QMMM: PM6 heat-of-formation terms: the QM coordinates or atomic numbers do "
                   "not cover the " +
                   std::to_string(n) + " QM atoms.");
    return {n,
            {rs.qm_positions.data(), 3 * static_cast<std::size_t>(n)},
            {rs.qm_atomic_number_list.data(), static_cast<std::size_t>(n)}};
}

} // namespace

double covalentatomradius(int z) {
    if (z < 1 || z > static_cast<int>(radii.size()))
        fatal_line("QMMM: no covalent radius for atomic number " + std::to_string(z) + ".");
    return radii[static_cast<std::size_t>(z - 1)];
}

void init(Corinfotype& r) {
    r = Corinfotype{};
}

// Visits each pair once with j < i and enters it in both columns. Lower-numbered neighbours of an
// atom are stored during its own pass and higher ones in later passes, so each column ends up in
// ascending order. An atom has at most n - 1 neighbours, so a column of n slots cannot overflow.
void setupdentate(std::int32_t n, std::span<const double> xyz, std::span<const std::int32_t> z,
                  std::span<std::int32_t> counts, std::span<std::int32_t> table) {
    std::fill_n(counts.begin(), n, 0);
    std::fill_n(table.begin(), std::int64_t{n} * n, 0);
    for (int i = 1; i <= n; ++i) {
        const double ri = covalentatomradius(z[static_cast<std::size_t>(i - 1)]);
        for (int j = 1; j < i; ++j) {
            // Two carbons are neighbours below 1.1 * (0.77 + 0.77) = 1.694 A, and carbon and
            // hydrogen below 1.1 * (0.77 + 0.37) = 1.254 A.
            const double cut = 1.1 * (ri + covalentatomradius(z[static_cast<std::size_t>(j - 1)]));
            // Written as a negated less-than so that a NaN distance, for which every ordered
            // comparison is false, also skips the pair.
            if (!(dist2(xyz, i, j) < cut * cut))
                continue;
            auto& ci = counts[static_cast<std::size_t>(i - 1)];
            auto& cj = counts[static_cast<std::size_t>(j - 1)];
            ++ci;
            ++cj;
            table[static_cast<std::size_t>(std::int64_t{i - 1} * n + ci - 1)] = j;
            table[static_cast<std::size_t>(std::int64_t{j - 1} * n + cj - 1)] = i;
        }
    }
}

// Counts carbon atoms, not bonds: a two-coordinate carbon qualifies through its nearest carbon
// neighbour, and each adds 6 kcal/mol. Ethyne at a C-C distance of 1.20 A has two such atoms and
// gets 12 kcal/mol. The energy is a step function of the geometry, constant between thresholds,
// and the gradient path has no part for it.
void cctriplebond(std::int32_t n, std::span<const double> xyz, std::span<const std::int32_t> z,
                  std::span<const std::int32_t> counts, std::span<const std::int32_t> table,
                  Corinfotype& r) {
    init(r);
    for (int i = 1; i <= n; ++i) {
        if (z[static_cast<std::size_t>(i - 1)] != 6 || counts[static_cast<std::size_t>(i - 1)] != 2)
            continue;
        double m = 10.0;
        bool carbon = false;
        for (int k = 1; k <= 2; ++k) {
            const int j = neighbour(table, n, k, i);
            if (z[static_cast<std::size_t>(j - 1)] != 6)
                continue;
            carbon = true;
            m = std::min(m, dist2(xyz, i, j));
        }
        // m is a squared distance, so the limit is about 1.285 A: a bond of 1.20 A gives 1.44 and
        // counts, one of 1.34 A gives about 1.80 and does not.
        if (carbon && m <= 1.65)
            ++r.natoms;
    }
    if (r.natoms > 0) {
        r.inuse = 1;
        r.energy = 6.0 * r.natoms;
    }
}

double nsp2atomcorrection(std::span<const double> xyz, int i, int j1, int j2, int j3) {
    const auto angle = [&](int a, int b) {
        const double da = std::sqrt(dist2(xyz, i, a)), db = std::sqrt(dist2(xyz, i, b));
        const double c2 = dist2(xyz, a, b);
        return std::acos((da * da + db * db - c2) / (2 * da * db));
    };
    const double s = angle(j2, j3) + angle(j1, j3) + angle(j2, j1);
    return -0.5 * std::exp(-10 * (two_pi - s));
}

void nsp2correction(std::int32_t n, std::span<const double> xyz, std::span<const std::int32_t> z,
                    std::span<const std::int32_t> counts, std::span<const std::int32_t> table,
                    Corinfotype& r) {
    // The energy below is accumulated with +=, so a record reused from an earlier call must be
    // cleared first.
    init(r);
    for (int i = 1; i <= n; ++i) {
        if (!planar_candidate(n, z, counts, table, i))
            continue;
        ++r.natoms;
        r.energy += nsp2atomcorrection(xyz, i, neighbour(table, n, 1, i), neighbour(table, n, 2, i),
                                       neighbour(table, n, 3, i));
    }
    if (r.natoms > 0)
        r.inuse = 1;
}

// Takes central differences over the nine neighbour coordinates only, at two energy evaluations
// each. The energy depends on relative positions alone, so the four forces must cancel and the
// nitrogen's share is minus the sum of the others. Results are added to gradient, which keeps what
// other terms have put there.
void nsp2atomcorrectiongradnum(std::span<const double> xyz, int i, int j1, int j2, int j3,
                               std::span<double> gradient) {
    // The four atoms as atoms 1 (nitrogen) to 4 of a local copy.
    const int atoms[4] = {i, j1, j2, j3};
    std::array<double, 12> local{};
    for (int a = 0; a < 4; ++a)
        for (int c = 0; c < 3; ++c)
            local[static_cast<std::size_t>(3 * a + c)] = coord(xyz, atoms[a], c);
    constexpr double h = 1e-5;
    double g[4][3] = {};
    for (int k = 1; k <= 3; ++k)
        for (int c = 0; c < 3; ++c) {
            double& v = local[static_cast<std::size_t>(3 * k + c)];
            const double kept = v;
            v = kept + h;
            const double ep = nsp2atomcorrection(local, 1, 2, 3, 4);
            v = kept - h;
            const double em = nsp2atomcorrection(local, 1, 2, 3, 4);
            // Puts back the saved value rather than adding h again, so rounding errors do not
            // build up from one coordinate to the next.
            v = kept;
            g[k][c] = (ep - em) / (2 * h);
            g[0][c] -= g[k][c];
        }
    for (int a = 0; a < 4; ++a)
        for (int c = 0; c < 3; ++c)
            gradient[static_cast<std::size_t>(3 * (atoms[a] - 1) + c)] += g[a][c];
}

void nsp2correctiongrad(std::int32_t n, std::span<const double> xyz,
                        std::span<const std::int32_t> z, std::span<const std::int32_t> counts,
                        std::span<const std::int32_t> table, std::span<double> gradient) {
    // Selects atoms with the same test as the energy, so both cover the same nitrogens for a given
    // neighbour list.
    for (int i = 1; i <= n; ++i)
        if (planar_candidate(n, z, counts, table, i))
            nsp2atomcorrectiongradnum(xyz, i, neighbour(table, n, 1, i), neighbour(table, n, 2, i),
                                      neighbour(table, n, 3, i), gradient);
}

double hofcorrection() {
    const Region g = region();
    std::vector<std::int32_t> counts(static_cast<std::size_t>(g.n));
    std::vector<std::int32_t> table(static_cast<std::size_t>(std::int64_t{g.n} * g.n));
    setupdentate(g.n, g.xyz, g.z, counts, table);
    cctriplebond(g.n, g.xyz, g.z, counts, table, cct);
    nsp2correction(g.n, g.xyz, g.z, counts, table, nsp2);
    return 0.0 + cct.energy + nsp2.energy;
}

void hofcorrectiongradient(std::int32_t n, std::span<double> gradient) {
    const Region g = region();
    // region() has already ruled out a negative g.n, so a negative n fails the first test; max
    // keeps its conversion to an unsigned size from wrapping.
    if (n != g.n || gradient.size() < 3 * static_cast<std::size_t>(std::max(n, 0)))
        fatal_line("QMMM: hofcorrectiongradient: " + std::to_string(n) +
                   " atoms asked for a region of " + std::to_string(g.n) + " with " +
                   std::to_string(gradient.size()) + " gradient entries.");
    std::vector<std::int32_t> counts(static_cast<std::size_t>(g.n));
    std::vector<std::int32_t> table(static_cast<std::size_t>(std::int64_t{g.n} * g.n));
    setupdentate(g.n, g.xyz, g.z, counts, table);
    nsp2correctiongrad(g.n, g.xyz, g.z, counts, table, gradient);
}

void printcorinfotype(const Corinfotype& r, std::string_view name) {
    if (r.inuse == 0)
        return;
    // The cut to 80 characters comes before the trimming, so blanks that end the shortened name
    // are removed too.
    std::string_view trimmed = name.substr(0, std::min<std::size_t>(name.size(), 80));
    while (!trimmed.empty() && trimmed.back() == ' ')
        trimmed.remove_suffix(1);
    const int out = units::run_log;
    units::write_line(out, "");
    units::write(out, "(a,a,a,i3,a)", {" PM6: ", trimmed, " in use for", r.natoms, " atoms"});
    // The factor turns kcal/mol into eV: 12 kcal/mol prints as about 0.5204 eV.
    units::write(out, "(a,f20.8,a,f18.8,a)",
                 {" Correction          =", r.energy, " kcal/mol  (",
                  r.energy * 0.043363253978578556, " eV)"});
}

} // namespace kestro::qm2_pm6_hof_module

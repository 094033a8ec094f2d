// The periodic dispersion correction: cell geometry and image ranges, a molecule in a cell far
// larger than the cut-offs against the molecular sums, a supercell against its cell, the
// gradient and the stress against central differences of the energy (atoms and cell strain) on
// a water crystal, invariance under translation and under the choice of cell, and refusals.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "zarku/src/dftd3/dftd3_api.h"
#include "zarku/src/modules/tests/job_folder.h"

namespace zarku {
namespace {

namespace core = dftd3_core;
namespace d3 = dftd3_api;

using Cell = std::array<double, 9>; // column k: lattice vector k

// Coordinates run x, y, z atom by atom, so xyz must hold three values for each entry of z; the
// helpers below index it as xyz[3 * i + r].
struct Crystal {
    std::vector<double> xyz;
    std::vector<int> z;
    Cell cell{};
};

// The cut-offs are plain radii in bohr, not squares. They go into the input before dftd3_init, and
// the functional is set only on an initialised calculator. A rejected functional marks the test
// failed, but the calculator is still returned and the caller carries on.
d3::Dftd3_calc calculator(int version, bool three_body, double pair_cutoff, double cn_cutoff) {
    d3::Dftd3_input in;
    in.three_body = three_body;
    in.pair_cutoff = pair_cutoff;
    in.cn_cutoff = cn_cutoff;
    d3::Dftd3_calc calc;
    d3::dftd3_init(calc, in);
    int ierr = 0;
    d3::dftd3_set_functional(calc, "b3-lyp", version, false, ierr);
    EXPECT_EQ(ierr, 0);
    return calc;
}

// A water molecule (bohr) at centre c, turned by the angles a, b about z and x.
void add_water(Crystal& m, const std::array<double, 3>& c, double a, double b) {
    // The O-H distance in bohr, and half of the H-O-H angle turned from degrees into radians.
    const double r = 1.809, half = 0.5 * 104.52 * M_PI / 180.0;
    // Oxygen sits at the origin and the two hydrogens lie in the xz plane, mirrored in x, so the z
    // axis is the symmetry axis before any turning.
    const double local[3][3] = {{0, 0, 0},
                                {r * std::sin(half), 0, r * std::cos(half)},
                                {-r * std::sin(half), 0, r * std::cos(half)}};
    for (int k = 0; k < 3; ++k) {
        const double x = local[k][0], y = local[k][1], zz = local[k][2];
        // The turn about x by b comes first and the turn about z by a acts on its result. Turns do
        // not commute, so swapping the two steps would change every geometry below. The second
        // turn leaves z alone, which is why z1 goes straight into the coordinates.
        const double y1 = y * std::cos(b) - zz * std::sin(b),
                     z1 = y * std::sin(b) + zz * std::cos(b);
        const double x2 = x * std::cos(a) - y1 * std::sin(a),
                     y2 = x * std::sin(a) + y1 * std::cos(a);
        m.xyz.insert(m.xyz.end(), {c[0] + x2, c[1] + y2, c[2] + z1});
        // Atoms are appended in the order O, H, H, so water number w (from 0) owns atoms 3w to 3w
        // + 2. The choice-of-cell test counts on this when it moves one whole molecule.
        m.z.push_back(k == 0 ? 8 : 1);
    }
}

// Adds up f1 a1 + f2 a2 + f3 a3; the three components of a lattice vector are adjacent, so a2
// starts at index 3 and a3 at index 6.
std::array<double, 3> at_fraction(const Cell& cell, double f1, double f2, double f3) {
    std::array<double, 3> p{};
    for (int r = 0; r < 3; ++r)
        p[r] = f1 * cell[r] + f2 * cell[3 + r] + f3 * cell[6 + r];
    return p;
}

// Four waters in a triclinic cell.
Crystal water_crystal() {
    Crystal m;
    // The vectors are a1 = (10.2, 0, 0), a2 = (1.7, 9.6, 0) and a3 = (-1.1, 1.3, 9.9). With zeros
    // below the diagonal the volume is the product 10.2 * 9.6 * 9.9, about 969.4 cubic bohr.
    m.cell = {10.2, 0.0, 0.0, 1.7, 9.6, 0.0, -1.1, 1.3, 9.9};
    // The fractions place the oxygens. The uneven positions and the unrelated angles leave no
    // symmetry between the molecules that could cancel an error in a gradient or stress component.
    const double f[4][3] = {
        {0.12, 0.1, 0.15}, {0.62, 0.18, 0.55}, {0.2, 0.63, 0.71}, {0.71, 0.69, 0.22}};
    const double ang[4][2] = {{0.3, 1.1}, {2.0, -0.4}, {-1.2, 2.5}, {0.9, -2.2}};
    for (int k = 0; k < 4; ++k)
        add_water(m, at_fraction(m.cell, f[k][0], f[k][1], f[k][2]), ang[k][0], ang[k][1]);
    return m;
}

// Stress is a 3 by 3 matrix stored by columns, element (r, c) at r + 3c. After an energy-only
// evaluation g and stress are still zero.
struct Result {
    double e = 0;
    std::vector<double> g;
    std::array<double, 9> stress{};
};

// Gradient and stress are asked for together or not at all, because the periodic call refuses one
// without the other. The gradient is sized to the coordinates beforehand, since the call checks
// its length.
Result evaluate(const d3::Dftd3_calc& calc, const Crystal& m, bool gradient = true) {
    Result r;
    r.g.assign(m.xyz.size(), 0.0);
    if (gradient)
        d3::dftd3_pbc_dispersion(calc, m.xyz, m.z, m.cell, r.e, r.g, r.stress);
    else
        d3::dftd3_pbc_dispersion(calc, m.xyz, m.z, m.cell, r.e);
    return r;
}

// The cheap path for the finite differences, which need many energies and no derivatives.
double energy(const d3::Dftd3_calc& calc, const Crystal& m) {
    return evaluate(calc, m, false).e;
}

// Distance from the nearest image distance (any pair, own images included) to the radius rc.
double gap_to(const Crystal& m, double rc) {
    // Goes through ordered pairs, so each distance is met from both ends; that costs time but
    // cannot change a minimum.
    const int n = static_cast<int>(m.z.size());
    std::array<double, 3> reach{};
    // set_criteria takes the squared radius and gives the reach along each lattice vector in units
    // of plane spacings; repetitions turns that into whole cells to visit.
    core::set_criteria(rc * rc, m.cell, reach);
    const core::Reps R = core::repetitions(reach);
    double gap = 1e300;
    // The image loops go one cell further than R on both sides. An image lying just outside rc
    // matters as much as one just inside, as a small displacement could bring it in.
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            for (int a = -R[0] - 1; a <= R[0] + 1; ++a)
                for (int b = -R[1] - 1; b <= R[1] + 1; ++b)
                    for (int c = -R[2] - 1; c <= R[2] + 1; ++c) {
                        double d2 = 0;
                        for (int r = 0; r < 3; ++r) {
                            const double d = m.xyz[3 * j + r] - m.xyz[3 * i + r] + a * m.cell[r] +
                                             b * m.cell[3 + r] + c * m.cell[6 + r];
                            d2 += d * d;
                        }
                        // Zero distance is an atom paired with itself in the home cell, which is
                        // not an image and would otherwise report a gap of rc.
                        if (d2 > 0)
                            gap = std::min(gap, std::abs(std::sqrt(d2) - rc));
                    }
    return gap;
}

// A radius near rc with no image distance within 1e-3 bohr, so that the differences below
// never move an image across a cut-off.
double clear_radius(const Crystal& m, double rc) {
    // Tries up to 200 radii in steps of 0.0137 bohr, so the result lies less than 2.74 bohr above
    // the start. The margin of 1e-3 is ample: a displacement of 1e-5 changes a distance by at most
    // that much, and a strain of 2e-6 moves a 30 bohr image by at most 6e-5.
    for (int k = 0; k < 200; ++k, rc += 0.0137)
        if (gap_to(m, rc) > 1e-3)
            return rc;
    // This only records the failure; the caller goes on with the last radius tried.
    ADD_FAILURE() << "no clear radius";
    return rc;
}

// Reach is the radius divided by the spacing of the lattice planes, and the repetitions are its
// whole part plus one. A radius of 20 in a cubic cell of 10 gives reach 2 and 3 repetitions, while
// 19.99 gives 1.999 and 2.
TEST(D3Cell, ReachAndRepetitions) {
    struct Case {
        const char* what;
        Cell cell;
        double r2cut;
        std::array<double, 3> reach;
        core::Reps reps;
        double det;
    };
    // In the sheared cell a2 = (5, 10, 0) and a3 span an area of about 111.8, so the planes along
    // a1 are 1000 / 111.8 = 8.94 apart and a radius of 10 reaches 1.118 spacings, although a1
    // itself is 10 long. Swapping a1 and a2 turns the determinant negative, yet the reach must
    // stay positive.
    const Case cases[] = {
        {"cubic, radius on a face distance",
         {10, 0, 0, 0, 10, 0, 0, 0, 10},
         400,
         {2, 2, 2},
         {3, 3, 3},
         1000},
        {"cubic, radius just inside",
         {10, 0, 0, 0, 10, 0, 0, 0, 10},
         1.999 * 1.999 * 100,
         {1.999, 1.999, 1.999},
         {2, 2, 2},
         1000},
        {"cubic, radius below one spacing",
         {10, 0, 0, 0, 10, 0, 0, 0, 10},
         49,
         {0.7, 0.7, 0.7},
         {1, 1, 1},
         1000},
        {"sheared: plane spacing, not length",
         {10, 0, 0, 5, 10, 0, 0, 0, 10},
         100,
         {1.118033988749895, 1, 1},
         {2, 2, 2},
         1000},
        {"left-handed (a1, a2 swapped)",
         {5, 10, 0, 10, 0, 0, 0, 0, 10},
         100,
         {1, 1.118033988749895, 1},
         {2, 2, 2},
         -1000},
        {"orthorhombic", {8, 0, 0, 0, 12, 0, 0, 0, 20}, 30 * 30, {3.75, 2.5, 1.5}, {4, 3, 2}, 1920},
        {"triclinic (spacings checked below)", {10, 0, 0, 2, 9, 0, 1, 1, 8}, 30 * 30, {}, {}, 720},
    };
    for (const Case& c : cases) {
        std::array<double, 3> reach{};
        core::set_criteria(c.r2cut, c.cell, reach);
        EXPECT_NEAR(core::determinant(c.cell), c.det, 1e-9) << c.what;
        // The branch is chosen by the start of the label, so renaming that case would compare its
        // empty reach and repetitions with real ones.
        if (std::string(c.what).starts_with("triclinic")) {
            // Independent plane spacing: volume over the area of the other two vectors.
            for (int k = 0; k < 3; ++k) {
                // For k = 0 these are a2 and a3, for k = 1 a3 and a1, for k = 2 a1 and a2: the two
                // vectors that span the planes stacked along vector k.
                const double* a = &c.cell[3 * ((k + 1) % 3)];
                const double* b = &c.cell[3 * ((k + 2) % 3)];
                const double p[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2],
                                     a[0] * b[1] - a[1] * b[0]};
                // For k = 0 the cross product is (72, -16, -7) with length 74.09, so the spacing
                // is 720 / 74.09 = 9.72, the reach 3.09 and the repetitions 4.
                const double spacing = c.det / std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
                EXPECT_NEAR(reach[k], 30.0 / spacing, 1e-12) << k;
                EXPECT_EQ(core::repetitions(reach)[k],
                          static_cast<int>(std::floor(30.0 / spacing)) + 1);
            }
            continue;
        }
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(reach[k], c.reach[k], 1e-12) << c.what << " " << k;
        EXPECT_EQ(core::repetitions(reach), c.reps) << c.what;
    }
}

TEST(D3Cell, FractionalCoordinatesAndInverse) {
    const Cell cell = {10, 0, 0, 2, 9, 0, 1, 1, 8};
    std::vector<double> abc = {1.25, -0.25, -1.25}, xyz(3), back(3);
    core::abc_to_xyz(abc, xyz, cell, 1);
    core::xyz_to_abc(xyz, back, cell, 1);
    EXPECT_NEAR(back[0], 0.25, 1e-12);
    EXPECT_NEAR(back[1], -0.25, 1e-12);
    EXPECT_NEAR(back[2], -0.25, 1e-12);
    std::vector<double> again(3);
    core::abc_to_xyz(back, again, cell, 1);
    for (int r = 0; r < 3; ++r) // shifted by -a1 + a3
        EXPECT_NEAR(again[r], xyz[r] - cell[r] + cell[6 + r], 1e-12);
    double inv[9];
    core::inv_cell(cell, inv);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            // Multiplies the inverse by the cell with both stored by columns; the product must be
            // the unit matrix, which would also expose a transposed inverse.
            double v = 0;
            for (int k = 0; k < 3; ++k)
                v += inv[r + 3 * k] * cell[k + 3 * c];
            EXPECT_NEAR(v, r == c ? 1.0 : 0.0, 1e-14);
        }
    // With a count of zero atoms the output must not be written.
    std::vector<double> untouched = {7.0, 7.0, 7.0};
    core::xyz_to_abc(xyz, untouched, cell, 0);
    EXPECT_EQ(untouched, (std::vector<double>{7.0, 7.0, 7.0}));
}

// A water dimer in a cell far larger than the cut-offs: the molecular energy and gradient.
TEST(D3Periodic, IsolatedMoleculeGivesTheMolecularEnergy) {
    Crystal m;
    // Every lattice vector is longer than 220 bohr while the waters span only a few, so no image
    // comes within the pair radius of 94.87 (the square root of 9000) or the coordination radius
    // of 40. Only the home cell contributes.
    m.cell = {230, 0, 0, 15, 225, 0, -10, 12, 240};
    add_water(m, {1.0, 2.0, -0.5}, 0.3, 0.8);
    add_water(m, {6.2, 1.1, 0.4}, 2.1, -1.3);
    add_water(m, {3.0, 5.9, 1.7}, -0.7, 2.4);
    for (int version = 2; version <= 6; ++version)
        for (const bool three : {false, true}) {
            const d3::Dftd3_calc calc = calculator(version, three, 94.86832980505137, 40.0);
            double mol = 0;
            std::vector<double> gm(m.xyz.size());
            d3::dftd3_dispersion(calc, m.xyz, m.z, mol, gm);
            // Both calls share one calculator, so a difference can only come from the molecular
            // and the lattice summation.
            const Result p = evaluate(calc, m);
            // The three-body damping of the lattice sum uses 3/4 and a double-precision third
            // where the molecular one uses single-precision 4/3 and thirds.
            const double tol = three && version > 2 ? 1e-9 : 1e-12;
            EXPECT_NEAR(p.e, mol, tol * std::abs(mol)) << version << three;
            for (std::size_t k = 0; k < gm.size(); ++k)
                EXPECT_NEAR(p.g[k], gm[k], three ? 1e-10 : 1e-13) << version << three << k;
        }
}

// E(2x1x1 supercell) = 2 E(cell); the gradient repeats and the stress is the same.
TEST(D3Periodic, SupercellDoublesTheEnergy) {
    const Crystal m = water_crystal();
    Crystal s = m;
    // The copies go behind all the original atoms in the same order, so entry k of the small
    // gradient reappears at k and at k + one.g.size().
    for (std::size_t i = 0; i < m.z.size(); ++i) {
        for (int r = 0; r < 3; ++r)
            s.xyz.push_back(m.xyz[3 * i + r] + m.cell[r]);
        s.z.push_back(m.z[i]);
    }
    // Only a1 is doubled. The cut-offs do not depend on the cell, so each atom sees the same
    // neighbours at the same distances in both descriptions.
    for (int r = 0; r < 3; ++r)
        s.cell[r] = 2 * m.cell[r];
    for (int version = 2; version <= 6; ++version)
        for (const bool three : {false, true}) {
            if (version == 2 && three)
                continue;
            const d3::Dftd3_calc calc = calculator(version, three, 30.0, 15.0);
            const Result one = evaluate(calc, m), two = evaluate(calc, s);
            EXPECT_NEAR(two.e, 2 * one.e, 1e-10 * std::abs(2 * one.e)) << version << three;
            for (std::size_t k = 0; k < one.g.size(); ++k) {
                EXPECT_NEAR(two.g[k], one.g[k], 1e-11) << version << three << k;
                EXPECT_NEAR(two.g[k + one.g.size()], one.g[k], 1e-11) << version << three << k;
            }
            // Stress is per volume: twice the energy derivative over twice the volume leaves it
            // unchanged.
            for (int k = 0; k < 9; ++k)
                EXPECT_NEAR(two.stress[k], one.stress[k], 1e-13) << version << three << k;
        }
}

// Gradient and stress against central differences of the energy: atom displacements and
// homogeneous strains x -> (1 + e) x of atoms and cell, dE/de = -V stress.
void expect_differences(const d3::Dftd3_calc& calc, const Crystal& m, const std::string& label) {
    // The absolute value keeps the volume positive for a left-handed cell too.
    const double volume = std::abs(core::determinant(m.cell));
    const Result a = evaluate(calc, m);
    // Compared for exact equality: asking for derivatives must not alter the energy by even a
    // rounding error.
    EXPECT_EQ(a.e, energy(calc, m)) << label << ": energy with and without the gradient";
    double sum[3] = {};
    for (std::size_t k = 0; k < m.xyz.size(); ++k) {
        // The error of a central difference shrinks with h squared, while rounding in the two
        // energies grows as h gets smaller; the step balances the two.
        constexpr double h = 1e-5;
        Crystal p = m, q = m;
        p.xyz[k] += h;
        q.xyz[k] -= h;
        const double fd = (energy(calc, p) - energy(calc, q)) / (2 * h);
        EXPECT_NEAR(a.g[k], fd, 1e-8) << label << " coordinate " << k;
        // Moving all atoms together leaves the energy unchanged, so the gradient components must
        // add up to zero along each axis.
        sum[k % 3] += a.g[k];
    }
    for (const double s : sum)
        EXPECT_NEAR(s, 0.0, 1e-12) << label;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            constexpr double h = 2e-6;
            // Applies one strain element: component r gains e times component c. It reads the
            // unstrained vector, so the diagonal case gives exactly (1 + e) times the component.
            // Atoms and lattice vectors must be strained together, or the fractional positions
            // would shift and the difference would mix in atomic forces.
            const auto strained = [&](double e) {
                Crystal x = m;
                const auto apply = [&](double* v, const double* v0) { v[r] = v0[r] + e * v0[c]; };
                for (std::size_t i = 0; i < m.z.size(); ++i)
                    apply(&x.xyz[3 * i], &m.xyz[3 * i]);
                for (int k = 0; k < 3; ++k)
                    apply(&x.cell[3 * k], &m.cell[3 * k]);
                return energy(calc, x);
            };
            const double dede = (strained(h) - strained(-h)) / (2 * h);
            EXPECT_NEAR(-volume * a.stress[r + 3 * c], dede, 1e-8) << label << " strain " << r << c;
        }
}

TEST(D3Periodic, GradientAndStressMatchDifferencesOfTheEnergy) {
    const Crystal m = water_crystal();
    // Both radii are cleared, because an image crossing either one makes the energy jump and would
    // ruin the differences.
    const double rp = clear_radius(m, 30.0), rc = clear_radius(m, 15.0);
    for (int version = 2; version <= 6; ++version)
        for (const bool three : {false, true})
            if (version > 2 || !three)
                expect_differences(calculator(version, three, rp, rc), m,
                                   "version " + std::to_string(version) +
                                       (three ? " with" : " without") + " the three-body term");
}

// A coordination cut-off beyond the pair cut-off: the coordination numbers and the three-body
// term still reach their images in the gradient.
TEST(D3Periodic, CoordinationCutoffBeyondThePairCutoff) {
    // Clearing raises a radius by less than 2.74, so the pair radius stays below 14.74 and the
    // coordination radius, 16 or more, is still the larger one.
    const Crystal m = water_crystal();
    expect_differences(calculator(4, true, clear_radius(m, 12.0), clear_radius(m, 16.0)), m,
                       "pair 12, coordination 16");
}

// The same crystal translated, with a molecule moved by a lattice vector, and described by
// another cell of the same lattice.
TEST(D3Periodic, InvariantUnderTranslationAndChoiceOfCell) {
    const Crystal m = water_crystal();
    Crystal moved = m, wrapped = m, other = m;
    // Each axis gets its own shift, picked by k % 3, and none is a multiple of a lattice vector.
    for (std::size_t k = 0; k < m.xyz.size(); ++k)
        moved.xyz[k] += std::array<double, 3>{0.37, -1.1, 2.3}[k % 3];
    for (int k = 3; k < 6; ++k) // second water two cells along a2 and back along a3
        for (int r = 0; r < 3; ++r)
            wrapped.xyz[3 * k + r] += 2 * m.cell[3 + r] - m.cell[6 + r];
    // The right-hand sides read m rather than other, so a3' uses the old a2. Whole-number
    // combinations with determinant 1 span the same lattice with the same volume, which is why
    // even the stress has to agree.
    for (int r = 0; r < 3; ++r) { // a2' = a2 + a1, a3' = a3 - a2 + a1
        other.cell[3 + r] = m.cell[3 + r] + m.cell[r];
        other.cell[6 + r] = m.cell[6 + r] - m.cell[3 + r] + m.cell[r];
    }
    for (const int version : {2, 3, 4})
        for (const bool three : {false, true}) {
            const d3::Dftd3_calc calc = calculator(version, three, 30.0, 15.0);
            const Result a = evaluate(calc, m);
            for (const Crystal* c : {&moved, &wrapped, &other}) {
                const Result b = evaluate(calc, *c);
                EXPECT_NEAR(b.e, a.e, 1e-12 * std::abs(a.e)) << version << three;
                for (std::size_t k = 0; k < a.g.size(); ++k)
                    EXPECT_NEAR(b.g[k], a.g[k], 1e-12) << version << three << k;
                for (int k = 0; k < 9; ++k)
                    EXPECT_NEAR(b.stress[k], a.stress[k], 1e-14) << version << three << k;
            }
        }
}

// One argon atom in a cell: only its own images; no force; the numerical path agrees.
TEST(D3Periodic, OneAtomAndTheNumericalPath) {
    // An atom carries its images along when it moves, so its energy cannot depend on its position
    // and the gradient is required to be exactly zero. The stress need not vanish, as the image
    // distances change with the cell.
    Crystal m;
    m.cell = {7.5, 0, 0, 0.8, 7.1, 0, 0.4, -0.6, 7.9};
    m.xyz = {0.3, 0.2, 0.1};
    m.z = {18};
    const double rp = clear_radius(m, 30.0), rc = clear_radius(m, 15.0);
    for (int version = 2; version <= 6; ++version) {
        d3::Dftd3_calc calc = calculator(version, version > 2, rp, rc);
        const Result a = evaluate(calc, m);
        EXPECT_LT(a.e, 0.0);
        for (double g : a.g)
            EXPECT_EQ(g, 0.0);
        // The flag is set on the same calculator, so only the way the derivatives are obtained
        // differs; the energy must stay identical to the last bit.
        calc.numerical_gradient = true;
        const Result b = evaluate(calc, m);
        EXPECT_EQ(b.e, a.e);
        for (int k = 0; k < 9; ++k)
            EXPECT_NEAR(b.stress[k], a.stress[k], 1e-10) << version << " " << k;
    }
    // Repeated with the waters, because a single atom has no forces with which to test the
    // numerical gradient.
    const Crystal w = water_crystal();
    d3::Dftd3_calc calc = calculator(4, true, clear_radius(w, 30.0), clear_radius(w, 15.0));
    const Result a = evaluate(calc, w);
    calc.numerical_gradient = true;
    const Result b = evaluate(calc, w);
    for (std::size_t k = 0; k < a.g.size(); ++k)
        EXPECT_NEAR(b.g[k], a.g[k], 1e-8) << k;
    for (int k = 0; k < 9; ++k)
        EXPECT_NEAR(b.stress[k], a.stress[k], 1e-10) << k;
}

class D3PeriodicStop : public testing::Job_folder {};

// Each misuse must end the job with status 1 and an output that contains the expected text; a
// refusal for a different reason fails the test.
TEST_F(D3PeriodicStop, MisuseAndBadCellsAreRefused) {
    const Crystal m = water_crystal();
    const d3::Dftd3_calc calc = calculator(4, false, 30.0, 15.0);
    std::vector<double> g(m.xyz.size());
    std::array<double, 9> stress{};
    double e = 0;
    // The value of gsize counts only when grads is set; otherwise an empty span is passed.
    struct Case {
        const char* what;
        Cell cell;
        bool grads, stress;
        std::size_t gsize;
        const char* message;
    };
    // Twelve atoms need 36 gradient values, so one fewer gives the 35 in the message. The singular
    // cell has a3 = a1 + a2 and no volume. The flat cell has a volume, but its planes are 0.01
    // apart, so the pair radius of 30 would reach 3000 cells along the third vector.
    const Case cases[] = {
        {"gradient without stress", m.cell, true, false, g.size(),
         "Either both grads and stress must be present or none of them"},
        {"stress without gradient", m.cell, false, true, g.size(),
         "Either both grads and stress must be present or none of them"},
        {"short gradient", m.cell, true, true, g.size() - 1,
         "the gradient array holds 35 values for 12 atoms"},
        {"singular cell", {10, 0, 0, 0, 10, 0, 10, 10, 0}, false, false, 0, "is singular"},
        {"flat cell",
         {10, 0, 0, 0, 10, 0, 0, 0, 0.01},
         false,
         false,
         0,
         "images along lattice vector 3 for the pair cut-off"},
        {"non-finite cell", {10, 0, 0, 0, NAN, 0, 0, 0, 10}, false, false, 0, "not finite"},
    };
    for (const Case& c : cases) {
        const testing::Failure f = testing::failure_of([&] {
            // An empty span stands for an absent argument, which lets one call cover all the
            // combinations.
            d3::dftd3_pbc_dispersion(calc, m.xyz, m.z, c.cell, e,
                                     c.grads ? std::span<double>(g.data(), c.gsize)
                                             : std::span<double>(),
                                     c.stress ? std::span<double>(stress) : std::span<double>());
        });
        EXPECT_EQ(f.status, 1) << c.what;
        EXPECT_NE(f.output.find(c.message), std::string::npos) << c.what << ": " << f.output;
    }
}

} // namespace
} // namespace zarku

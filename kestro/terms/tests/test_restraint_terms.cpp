// Positional, cap and targeted-MD restraints against finite differences; the superposition
// against known rotations and reflections; the belly mask.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "kestro/core/run_options.h"
#include "kestro/output/debug_options.h"
#include "kestro/terms/restraint_terms.h"
#include "kestro/terms/term_links.h"
#include "kestro/terms/tests/finite_difference.h"

namespace {

using Vec = std::vector<double>;
using Ivec = std::vector<std::int32_t>;
namespace ro = kestro::run_options;
namespace rt = kestro::restraint_terms;

using kestro::testing::fd_error;
using kestro::testing::random_coords;

// Rotation about a unit axis by an angle, column by column.
std::array<double, 9> rotation(double ax, double ay, double az, double angle) {
    // The axis may have any length but zero, which would divide by zero; the callers pass axes
    // such as (1, 2, 3).
    const double n = std::sqrt(ax * ax + ay * ay + az * az);
    ax /= n, ay /= n, az /= n;
    const double c = std::cos(angle), s = std::sin(angle), t = 1 - c;
    // Entry p + 3 * q is row p, column q, the layout transform expects. A positive angle turns
    // counterclockwise: about z, the x axis goes to (c, s, 0).
    return {t * ax * ax + c,      t * ax * ay + s * az, t * ax * az - s * ay,
            t * ax * ay - s * az, t * ay * ay + c,      t * ay * az + s * ax,
            t * ax * az + s * ay, t * ay * az - s * ax, t * az * az + c};
}

// Rotates first and shifts afterwards, into a new vector, so the caller's coordinates stay as they
// were.
Vec transform(const Vec& y, const std::array<double, 9>& u, const double shift[3]) {
    Vec out(y.size());
    for (std::size_t a = 0; a < y.size() / 3; ++a)
        for (int p = 0; p < 3; ++p)
            out[3 * a + p] =
                u[p] * y[3 * a] + u[p + 3] * y[3 * a + 1] + u[p + 6] * y[3 * a + 2] + shift[p];
    return out;
}

// Signed volume of the tetrahedron of atoms 1..4: its sign is the handedness.
double handedness(const Vec& x) {
    // The rows are the edges from atom 1 to atoms 2, 3 and 4. Their determinant is six times the
    // volume, which is enough as callers use its sign alone.
    double e[3][3];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            e[r][c] = x[3 * (r + 1) + c] - x[c];
    return e[0][0] * (e[1][1] * e[2][2] - e[1][2] * e[2][1]) -
           e[0][1] * (e[1][0] * e[2][2] - e[1][2] * e[2][0]) +
           e[0][2] * (e[1][0] * e[2][1] - e[1][1] * e[2][0]);
}

// Common ground for the tests: twelve atoms with unequal masses, and global options put back to
// their defaults before each test. Tests then set just the fields they need.
class Restraints : public ::testing::Test {
protected:
    void SetUp() override {
        // Some tests switch a term off in the global flocntrl and do not switch it back, so
        // load_debug runs before and after each test.
        kestro::load_debug();
        ro::mdi = {};
        ro::boxi = {};
        ro::boxr = {};
        kestro::terms::links = {};
        ro::mdi.natom_md = natom;
        // The framework builds a new fixture object per test, so both vectors start empty here.
        // Masses cycle through 12, 1.008 and 16, which makes a missing mass weight show up.
        for (int a = 1; a <= natom; ++a) {
            all.push_back(a);
            mass.push_back(a % 3 == 0 ? 16.0 : (a % 3 == 1 ? 12.0 : 1.008));
        }
    }
    void TearDown() override { kestro::load_debug(); }
    static constexpr int natom = 12;
    Ivec all;
    Vec mass;
    // Seeded anew with each fixture object, so a test's coordinates do not depend on which tests
    // ran before it.
    std::mt19937 rng{17};
};

// xconst overwrites the energy when its term is on, as the start value of -1 shows, and leaves it
// alone when the term is off. The atom list is 1-based, while reference coordinates are indexed by
// atom and weights by position in the list.
TEST_F(Restraints, PositionalRestraintEnergyAndForces) {
    const Vec x = random_coords(natom, rng, 3.0), ref = random_coords(natom, rng, 3.0);
    const Ivec atoms = {2, 5, 11};
    const Vec w = {1.5, 10.0, 0.25};
    Vec f(x.size(), 0.0);
    double e = -1;
    kestro::xconst(3, e, atoms.data(), x.data(), f.data(), ref.data(), w.data());
    double expected = 0;
    for (int n = 0; n < 3; ++n)
        for (int c = 0; c < 3; ++c)
            expected += w[n] * std::pow(x[3 * (atoms[n] - 1) + c] - ref[3 * (atoms[n] - 1) + c], 2);
    EXPECT_NEAR(e, expected, 1e-12); // w |d|^2, no factor 1/2
    EXPECT_LT(fd_error(x, f,
                       [&](const Vec& y) {
                           Vec g(y.size());
                           return rt::posres_energy(3, atoms.data(), y.data(), g.data(), ref.data(),
                                                    w.data());
                       }),
              1e-6);
    kestro::flocntrl.term_posres = 0;
    double untouched = 42;
    kestro::xconst(3, untouched, atoms.data(), x.data(), f.data(), ref.data(), w.data());
    EXPECT_EQ(untouched, 42);
}

// natcap = 4 makes atom 5 the first one under the wall. An atom farther than cutcap from the
// centre pays fcap / 2 times the square of the excess, hence the 0.75 below; at r = 3 that is
// 0.75.
TEST_F(Restraints, CapWall) {
    ro::boxi.natcap = 4;
    ro::boxr.xcap = 0.5, ro::boxr.ycap = -0.2, ro::boxr.zcap = 0.1;
    ro::boxr.cutcap = 2.0;
    ro::boxr.fcap = 1.5;
    Vec x = random_coords(natom, rng, 3.5);
    // At r = 0 the outward direction is undefined, so this atom checks that an atom inside the
    // radius gets a force of exactly zero.
    x[3 * 5] = 0.5, x[3 * 5 + 1] = -0.2, x[3 * 5 + 2] = 0.1; // atom 6 at the centre
    Vec f(x.size(), 0.0);
    double e = -1;
    kestro::capwat(natom, x.data(), f.data(), e);
    double expected = 0;
    for (int a = 5; a <= natom; ++a) {
        const double r =
            std::sqrt(std::pow(x[3 * a - 3] - 0.5, 2) + std::pow(x[3 * a - 2] + 0.2, 2) +
                      std::pow(x[3 * a - 1] - 0.1, 2));
        if (r > 2.0)
            expected += 0.75 * (r - 2.0) * (r - 2.0);
    }
    // Makes sure that some random atom does lie beyond the wall, since otherwise the energy check
    // would compare zeros.
    EXPECT_GT(expected, 0.0);
    EXPECT_NEAR(e, expected, 1e-12);
    for (int c = 0; c < 12; ++c)
        EXPECT_EQ(f[c], 0.0); // atoms before the cap
    for (int c = 15; c < 18; ++c)
        EXPECT_EQ(f[c], 0.0); // at the centre
    // The same wall given directly: centre, radius, force constant, and null for no outside flags.
    // cap_energy takes its atom range from 1 with the last atom included.
    rt::Cap cap{{0.5, -0.2, 0.1}, 2.0, 1.5, nullptr};
    EXPECT_LT(fd_error(x, f,
                       [&](const Vec& y) {
                           Vec g(y.size());
                           return rt::cap_energy(5, natom, cap, y.data(), g.data());
                       }),
              1e-6);

    // Cap flag 2: atoms flagged outside feel no wall.
    Ivec outside(natom, 1);
    kestro::terms::links.outflagorig = outside.data();
    ro::boxi.ifcap = 2;
    kestro::capwat(natom, x.data(), f.data(), e);
    EXPECT_EQ(e, 0.0);
    // Switch off: energy still written as 0.
    ro::boxi.ifcap = 1;
    kestro::flocntrl.term_cap = 0;
    // Starting from 5 shows that 0 is really written, unlike the positional term, which leaves its
    // energy untouched when off.
    e = 5;
    kestro::capwat(natom, x.data(), f.data(), e);
    EXPECT_EQ(e, 0.0);
}

// Moves the reference rigidly, adds noise in one case, and expects rmsfit to lay the reference
// back onto x. A mirrored copy then shows that the fit uses proper rotations and settles for a
// remaining deviation.
TEST_F(Restraints, FitRecoversRotationsAndNeverReflects) {
    const Vec ref0 = random_coords(natom, rng, 3.0);
    const double shift[3] = {1.0, -2.0, 0.5};
    struct Case {
        std::string name;
        std::array<double, 9> u;
        double noise;
    };
    const Case cases[] = {
        {"identity", rotation(1, 0, 0, 0.0), 0.0},
        {"rotation 40 degrees", rotation(1, 2, 3, 0.7), 0.0},
        {"rotation 170 degrees", rotation(-1, 0.3, 2, 2.97), 0.0},
        {"rotation with noise", rotation(0, 1, 1, 1.3), 0.05},
    };
    for (const Case& c : cases) {
        Vec x = transform(ref0, c.u, shift);
        std::normal_distribution<double> g(0.0, 1.0);
        for (double& v : x)
            v += c.noise * g(rng);
        // rmsfit gets both structures as writable arrays. The copy lets the test check that x
        // comes back in place, to rounding, while ref is the one that moves.
        const Vec x0 = x;
        Vec ref = ref0;
        double rmsd = 0;
        bool ok = false;
        kestro::rmsfit(ref.data(), x.data(), mass.data(), all.data(), all.data(), rmsd, natom,
                       natom, ok);
        ASSERT_TRUE(ok) << c.name;
        for (std::size_t n = 0; n < x.size(); ++n)
            EXPECT_NEAR(x[n], x0[n], 1e-12) << c.name;
        if (c.noise == 0.0) {
            EXPECT_LT(rmsd, 1e-9) << c.name;
            for (std::size_t n = 0; n < x.size(); ++n)
                EXPECT_NEAR(ref[n], x0[n], 1e-9) << c.name;
        } else {
            // Superposed reference must beat (or equal) the true transform as a fit.
            const Vec truth = transform(ref0, c.u, shift);
            // The mass-weighted deviation of the true transform is an upper bound: the fit
            // minimises the same quantity and can also follow part of the noise. The added 1e-12
            // allows for rounding.
            double s = 0, m = 0;
            for (int a = 0; a < natom; ++a) {
                double d2 = 0;
                for (int k = 0; k < 3; ++k)
                    d2 += std::pow(truth[3 * a + k] - x0[3 * a + k], 2);
                s += mass[a] * d2;
                m += mass[a];
            }
            EXPECT_LE(rmsd, std::sqrt(s / m) + 1e-12) << c.name;
            EXPECT_GT(rmsd, 0.0) << c.name;
        }
    }

    // A mirror image: the best proper rotation keeps the reference's handedness.
    const std::array<double, 9> mirror = {1, 0, 0, 0, 1, 0, 0, 0, -1};
    // The mirror flips z and has determinant -1, so no rotation can undo it for atoms in general
    // position.
    Vec x = transform(ref0, mirror, shift);
    Vec ref = ref0;
    double rmsd = 0;
    bool ok = false;
    kestro::rmsfit(ref.data(), x.data(), mass.data(), all.data(), all.data(), rmsd, natom, natom,
                   ok);
    ASSERT_TRUE(ok);
    EXPECT_GT(rmsd, 0.1);
    // A product of two handedness values is positive when both have the same sign: the fitted
    // reference agrees with the original, while x stays mirrored.
    EXPECT_GT(handedness(ref) * handedness(ref0), 0.0);
    EXPECT_LT(handedness(x) * handedness(ref0), 0.0);
    for (int a = 1; a < natom; ++a) { // rigid: distances kept
        double d0 = 0, d1 = 0;
        for (int k = 0; k < 3; ++k) {
            d0 += std::pow(ref0[3 * a + k] - ref0[k], 2);
            d1 += std::pow(ref[3 * a + k] - ref[k], 2);
        }
        EXPECT_NEAR(d0, d1, 1e-9);
    }
}

TEST_F(Restraints, FitFailuresAndLaboratoryFrame) {
    // All fit atoms in one plane: the correlation matrix is singular.
    Vec ref = random_coords(natom, rng, 3.0);
    for (int a = 0; a < natom; ++a)
        ref[3 * a + 2] = 0.0;
    // The two structures are identical, so the refusal comes from the flat shape and not from a
    // poor match. ok starts as true and must be cleared, and rmsd carries -99 as its mark of
    // failure.
    Vec x = ref;
    double rmsd = 0;
    bool ok = true;
    kestro::rmsfit(ref.data(), x.data(), mass.data(), all.data(), all.data(), rmsd, natom, natom,
                   ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(rmsd, -99.0);

    // ntr != 0: no superposition, deviation in the laboratory frame, reference untouched.
    ro::mdi.ntr = 1;
    const Vec r0 = random_coords(natom, rng, 3.0);
    const double shift[3] = {0.3, 0, 0};
    // An angle of 0 makes this a pure shift. Each atom is off by 0.3, so the weighted deviation is
    // 0.3 whatever the masses; a superposition would have brought it to 0. The fit count passed
    // below is 0, since no fit takes place.
    Vec xs = transform(r0, rotation(1, 0, 0, 0.0), shift);
    ref = r0;
    ok = false;
    kestro::rmsfit(ref.data(), xs.data(), mass.data(), all.data(), all.data(), rmsd, natom, 0, ok);
    EXPECT_TRUE(ok);
    EXPECT_NEAR(rmsd, 0.3, 1e-12);
    EXPECT_EQ(ref, r0);
}

// The energy depends on the deviation over 7 of the 12 atoms: 7 * k / 2 * (rmsd - target)^2. The
// test covers both values of ntr and the case of a vanishing deviation.
TEST_F(Restraints, TargetedMdEnergyAndForces) {
    const Vec ref0 = random_coords(natom, rng, 3.0);
    const double target = 0.4, k = 2.0;
    const Ivec rms = {1, 2, 3, 5, 8, 9, 12};
    // Redoes the fit from the original reference for each geometry, on copies, as rmsfit writes to
    // both arrays. The energy is then taken at y itself.
    const auto total = [&](const Vec& y) {
        Vec ref = ref0, yy = y, g(y.size());
        double rmsd = 0;
        bool ok = false;
        kestro::rmsfit(ref.data(), yy.data(), mass.data(), rms.data(), rms.data(), rmsd, 7, 7, ok);
        return rt::tmd_energy(7, rms.data(), y.data(), g.data(), ref.data(), mass.data(), target, k,
                              rmsd, true);
    };
    for (int ntr : {1, 0}) {
        ro::mdi.ntr = ntr;
        Vec x = ref0;
        // A displacement that differs from atom to atom and is not rigid, so a deviation is left
        // after the fit.
        for (double& v : x)
            v += 0.3 * std::sin(7.0 * v);
        Vec ref = ref0, f(x.size(), 0.0);
        double rmsd = 0;
        bool ok = false;
        kestro::rmsfit(ref.data(), x.data(), mass.data(), rms.data(), rms.data(), rmsd, 7, 7, ok);
        ASSERT_TRUE(ok);
        double e = 3.0;
        kestro::xtgtmd(e, rms.data(), x.data(), f.data(), ref.data(), mass.data(), target, k, rmsd,
                       7);
        const double own = 7 * 0.5 * k * (rmsd - target) * (rmsd - target);
        // With ntr set, xtgtmd adds to the energy already there, the 3.0; with ntr = 0 it replaces
        // it.
        EXPECT_NEAR(e, ntr != 0 ? 3.0 + own : own, 1e-12) << "ntr " << ntr;
        // Fitting on the RMS atoms makes the optimum stationary, so the forces still match the
        // energy with the fit redone at every displaced geometry.
        EXPECT_LT(fd_error(x, f, total), 1e-6) << "ntr " << ntr;
    }

    // Identical structures: no force, energy n k rho0^2 / 2.
    ro::mdi.ntr = 0;
    Vec x = ref0, ref = ref0, f(x.size(), 0.0);
    double rmsd = 1, e = 0;
    bool ok = false;
    // The fit runs on all 12 atoms and the deviation on 7. The lists come as fit, then deviation,
    // but the counts the other way round: 7, then natom.
    kestro::rmsfit(ref.data(), x.data(), mass.data(), all.data(), rms.data(), rmsd, 7, natom, ok);
    EXPECT_LT(rmsd, 1e-9);
    kestro::xtgtmd(e, rms.data(), x.data(), f.data(), ref.data(), mass.data(), target, k, rmsd, 7);
    // With rmsd near 0 and a target of 0.4 this is 7 * 0.5 * 2 * 0.16 = 1.12.
    EXPECT_NEAR(e, 7 * 0.5 * k * target * target, 1e-12);
    // The force direction is undefined at zero deviation, so exact zeros are expected even though
    // the energy is not zero.
    for (double v : f)
        EXPECT_EQ(v, 0.0);
}

TEST_F(Restraints, BellyMaskZeroesFrozenAtoms) {
    // Any nonzero entry marks a moving atom, so the 2 counts like the 1. Atoms 2 and 4 lose all
    // three force components.
    const Ivec belly = {1, 0, 2, 0};
    Vec f = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    kestro::bellyf(4, belly.data(), f.data());
    EXPECT_EQ(f, (Vec{1, 2, 3, 0, 0, 0, 7, 8, 9, 0, 0, 0}));
}

} // namespace

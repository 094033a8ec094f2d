/*
 * Checks the solute-solvent potential against formulas written out by hand: mixing tables,
 * cut-offs, modification files, the sums on the grid and the Lennard-Jones tail in k-space. A
 * Potential_system builds solute, solvent, grid and potential from lists of atoms and sites, and
 * reads any modification files while it is built, so a test writes those files first. Cut-offs are
 * set next, and rism3d_potential_calc then fills Uuv, indexed by x, y, z and solvent site from 1.
 * That call may also clear applyLJCorrection, so the tests look at the flag after it.
 */
#include "rism/rism3d_potential.h"

#include "kestro/core/simd.h"

#include <gsl/gsl_errno.h>
#include <gsl/gsl_integration.h>
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

#include "lib/tests/temp_files.h"
#include "lib/tests/unit_capture.h"
#include "rism/rism_report.h"
#include "rism/tests/error_capture.h"
#include "rism/tests/potential_fixture.h"

namespace pc = kestro::rism3d_potential_c;
using kestro::testing::Atom;
using kestro::testing::fatal_report;
using kestro::testing::Potential_system;
using kestro::testing::Site;

namespace {

// As a squared cut-off this value means that nothing is cut, which is what a tolerance of 0 gives.
constexpr double huge = pc::huge;

// Relative error with b as the reference, so the order of the arguments matters. The floor keeps 0
// against 0 at 0 instead of NaN, while a nonzero a against b = 0 comes out enormous and fails.
double rel(double a, double b) {
    return std::abs(a - b) / std::max(std::abs(b), 1e-300);
}

// --- Mixing tables and cut-offs -------------------------------------------------------------

TEST(PotentialTables, MixingRuleAndCoefficients) {
    Potential_system s({{{1, 1, 1}, 0.0, 1.9, 0.1}}, {{0.0, 1.7683, 0.25}});
    // The two radii add, 1.9 + 1.7683, and the well depths combine as a geometric mean, sqrt(0.1 *
    // 0.25).
    const double rmin = 3.6683, eps = std::sqrt(0.025);
    EXPECT_NEAR(s.pot.LjSigmaUV(1, 1), rmin, 1e-15);
    EXPECT_NEAR(s.pot.EPSuv(1, 1), 0.158113883, 1e-9);
    EXPECT_NEAR(rel(s.pot.ljAUV(1, 1), eps * std::pow(rmin, 12)), 0.0, 1e-14);
    EXPECT_NEAR(rel(s.pot.ljBUV(1, 1), 2 * eps * std::pow(rmin, 6)), 0.0, 1e-14);
    // The pair potential has its minimum -eps at r = Rmin.
    auto u = [&](double r) {
        return s.pot.ljAUV(1, 1) / std::pow(r, 12) - s.pot.ljBUV(1, 1) / std::pow(r, 6);
    };
    // At r = Rmin the terms are eps and 2 eps, which leaves -eps. The two checks after this one
    // step 0.1% to either side, so they would catch a minimum in the wrong place.
    EXPECT_NEAR(u(rmin), -eps, 1e-14);
    EXPECT_GT(u(rmin * 1.001), u(rmin));
    EXPECT_GT(u(rmin * 0.999), u(rmin));
}

TEST(PotentialTables, LennardJonesCutoffs) {
    // Pairs (1, 1): eps 0.2, Rmin 3.5; (2, 1): no well depth; (3, 1): so shallow that Newton's
    // first step from 1 Å lands below zero.
    Potential_system s(
        {{{4, 4, 4}, 0.0, 1.75, 0.16}, {{4, 4, 4}, 0.0, 0.0, 0.0}, {{4, 4, 4}, 0.0, 0.25, 1e-12}},
        {{0.0, 1.75, 0.25}});
    pc::rism3d_potential_setcut_ljtolerance(s.pot, 1e-6);
    EXPECT_TRUE(s.pot.applyLJCorrection);
    // Solving 2 eps (Rmin / r)^6 = tolerance gives (2 * 0.2 / 1e-6)^(1/6) = (4e5)^(1/6) times
    // Rmin. Only the attractive term counts: including the repulsive one would shift the result by
    // about 2e-7 of its size, far more than the 1e-13 allowed below.
    const double rc = 3.5 * std::pow(4e5, 1.0 / 6.0);
    EXPECT_NEAR(rc, 30.0431, 1e-4);
    EXPECT_NEAR(rel(std::sqrt(s.pot.ljCutoffs2(1, 1)), rc), 0.0, 1e-13);
    EXPECT_NEAR(s.pot.ljCutoffs2(1, 1), 902.59, 0.01);
    // A pair without a well depth gets a sphere of radius 0, so no point lies inside it.
    EXPECT_EQ(s.pot.ljCutoffs2(2, 1), 0.0);
    // 2 eps (Rmin/r)^6 = tolerance at the cut-off of the shallow pair too.
    const double eps3 = s.pot.EPSuv(3, 1), rmin3 = s.pot.LjSigmaUV(3, 1);
    EXPECT_NEAR(rel(2 * eps3 * std::pow(rmin3 * rmin3 / s.pot.ljCutoffs2(3, 1), 3), 1e-6), 0.0,
                1e-12);

    // Cleared first, so the check after the loop shows that setting a tolerance turns the flag on
    // by itself, even a tolerance of 0.
    s.pot.applyLJCorrection = false;
    pc::rism3d_potential_setcut_ljtolerance(s.pot, 0.0);
    for (double c : s.pot.ljCutoffs2.flat())
        EXPECT_EQ(c, huge);
    EXPECT_TRUE(s.pot.applyLJCorrection);

    // The square of 1e300 would overflow to infinity. The distance is therefore held at about
    // 1.34e154, whose square is still a finite double.
    pc::rism3d_potential_setcut_ljdistance(s.pot, 1e300);
    EXPECT_EQ(s.pot.cutoff, 1.3407807929942596e154);
    EXPECT_EQ(s.pot.cutoff2, 1.7976931348623155e308);
    for (double c : s.pot.ljCutoffs2.flat())
        EXPECT_EQ(c, 1.7976931348623155e308);

    pc::rism3d_potential_setcut_ljdistance(s.pot, 9.0);
    EXPECT_EQ(s.pot.cutoff2, 81.0);

    const auto bad = fatal_report([&] { pc::rism3d_potential_setcut_ljtolerance(s.pot, -1e-6); });
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.text.find("tolerance must be a finite number >= 0"), std::string::npos);
}

TEST(PotentialTables, KSpaceCutoff) {
    // Solute charges up to 0.8 in size, solvent up to 0.9: C = 0.8 4 pi sqrt 2 / V 0.9.
    Potential_system s({{{4, 4, 4}, -0.8, 1.0, 0.1}, {{5, 4, 4}, 0.3, 1.0, 0.1}},
                       {{0.5, 1.0, 0.1}, {-0.9, 1.0, 0.1}});
    const double volume = 512.0, tolerance = 1e-5, smear = s.pot.chargeSmear;
    pc::rism3d_potential_setcut_asympktolerance(s.pot, tolerance, volume);
    const double x = s.pot.asympKCutoff2;
    // The bound uses the largest charges by absolute value, 0.8 from the first atom and 0.9 from
    // the second site; c comes to about 0.025.
    const double c = 0.8 * 4 * std::numbers::pi * std::numbers::sqrt2 / volume * 0.9;
    // x is a squared wave number that solves c exp(-x smear^2 / 4) / x = tolerance. The left side
    // falls steadily as x grows, so there is a single root, and dividing by the tolerance makes
    // this a relative check.
    EXPECT_NEAR(c / x * std::exp(-x * smear * smear / 4) / tolerance - 1.0, 0.0, 1e-12);

    pc::rism3d_potential_setcut_asympktolerance(s.pot, 0.0, volume);
    EXPECT_EQ(s.pot.asympKCutoff2, huge);

    // An uncharged solvent: no bound to cut.
    Potential_system neutral({{{4, 4, 4}, -0.8, 1.0, 0.1}}, {{0.0, 1.0, 0.1}});
    // With no solvent charge c is 0, so the equation has no root to find and the cut-off stays at
    // huge instead of ending in the error below.
    pc::rism3d_potential_setcut_asympktolerance(neutral.pot, tolerance, volume);
    EXPECT_EQ(neutral.pot.asympKCutoff2, huge);

    // No positive root for a negative tolerance.
    const auto bad =
        fatal_report([&] { pc::rism3d_potential_setcut_asympktolerance(s.pot, -1.0, volume); });
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.text, "ERROR> Could not converge k-space asymptotics cutoff.  Try using a "
                        "smaller error tolerance or no cutoff.\n");
}

TEST(PotentialTables, TimerTree) {
    Potential_system s({{{4, 4, 4}, 0.0, 1.0, 0.1}}, {{0.0, 1.0, 0.1}});
    kestro::rism_timer_c::Rism_timer solve;
    kestro::rism_timer_c::rism_timer_new(solve, "Solve 3D-RISM");
    pc::rism3d_potential_settimerparent(s.pot, solve);
    ASSERT_EQ(solve.children.size(), 1u);
    // The parent keeps the address of the timer inside s.pot, so the potential has to stay in
    // place for as long as the tree is used.
    EXPECT_EQ(solve.children[0], &s.pot.potentialTimer);
    std::vector<std::string> names;
    for (const auto* t : s.pot.potentialTimer.children)
        names.push_back(t->name.str());
    EXPECT_EQ(names, (std::vector<std::string>{"Lennard-Jones", "Coulomb", "Asymptotics"}));
    EXPECT_EQ(s.pot.asympTimer.children.size(), 3u);
    EXPECT_TRUE(s.pot.coulombTimer.children.empty());
    // Linking the timers starts none of them.
    EXPECT_FALSE(solve.running);

    // The method name makes the potential periodic, and the Coulomb timer then gets two children
    // where the open system has none.
    Potential_system periodic({{{4, 4, 4}, 0.0, 1.0, 0.1}}, {{0.0, 1.0, 0.1}}, {16, 16, 16},
                              {0.5, 0.5, 0.5}, "pme");
    EXPECT_TRUE(periodic.pot.periodic);
    EXPECT_EQ(periodic.pot.coulombTimer.children.size(), 2u);
}

// --- Modification files ---------------------------------------------------------------------

class ModificationFiles : public ::testing::Test {
protected:
    // The files are written and read under bare names, so the tests depend on this folder being
    // the working one. gtest builds a new fixture for each test.
    kestro::testing::Scratch_folder scratch{"ljmods"};
    std::vector<Atom> atoms{
        {{4, 4, 4}, 0.0, 1.0, 0.1}, {{5, 4, 4}, 0.0, 1.2, 0.2}, {{6, 4, 4}, 0.0, 1.4, 0.3}};
    // Three atoms and two sites give the six pairs that the matrix listing must show.
    std::vector<Site> sites{{0.0, 1.7683, 0.25}, {0.0, 0.5, 0.04}};
};

TEST_F(ModificationFiles, SoluteRecordsUntilTheFirstUnreadableLine) {
    // Plain decimals such as 2.5 are read as well as the exponent form. The third line cannot be
    // read and ends the reading without an error, so the valid record for atom 2 after it has no
    // effect.
    kestro::testing::spit("ljsolute.mods.txt", "     1  0.19000000E+01  0.10000000E+00\n"
                                               "     3  2.5             0.5\n"
                                               "abcdef  0.10000000E+01  0.10000000E+01\n"
                                               "     2  0.30000000E+01  0.30000000E+01\n");
    // The capture has to exist before the system, because the log lines are printed while the
    // system is built.
    kestro::testing::Unit_capture out(6);
    Potential_system s(atoms, sites);
    EXPECT_EQ(s.solute.sig_s(1), 1.9);
    EXPECT_EQ(s.solute.eps(1), 0.1);
    EXPECT_EQ(s.solute.sig_s(2), 1.2);
    EXPECT_EQ(s.solute.sig_s(3), 2.5);
    EXPECT_EQ(s.solute.eps(3), 0.5);
    // The mixing follows the new values.
    EXPECT_EQ(s.pot.LjSigmaUV(3, 1), 2.5 + 1.7683);
    // Site 2 has a well depth of 0.04, so this is the root of 0.5 * 0.04 with the 0.5 from the
    // file, not the 0.3 the atom started with.
    EXPECT_EQ(s.pot.EPSuv(3, 2), std::sqrt(0.5 * 0.04));
    const auto log = kestro::testing::lines_of(out.text());
    // One log line for each record applied, so the record after the unreadable line must not
    // appear here either.
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [](const std::string& l) { return l.starts_with("|   atom "); }),
              2);
    EXPECT_NE(out.text().find("|-> Read LJ-solute modifications from ljsolute.mods.txt."),
              std::string::npos);
    // The listing holds the values in use after the changes: atom 3 shows 2.5 and 0.5, not its
    // starting 1.4 and 0.3. Atom 2 is listed although no record changed it.
    EXPECT_EQ(kestro::testing::lines_of(kestro::testing::slurp("ljsolute.orig.txt")),
              (std::vector<std::string>{"     1  0.19000000E+01  0.10000000E+00",
                                        "     2  0.12000000E+01  0.20000000E+00",
                                        "     3  0.25000000E+01  0.50000000E+00"}));
}

TEST_F(ModificationFiles, PairRecordsAndAnEmptyFile) {
    // A matrix record names an atom and a site and gives Rmin of the pair directly, not a radius
    // to be added: 4.0 replaces the mixed 1.2 + 0.5 = 1.7.
    kestro::testing::spit("ljmatrix.mods.txt", "     2     2  0.40000000E+01  0.50000000E+00\n");
    {
        Potential_system s(atoms, sites);
        EXPECT_EQ(s.pot.LjSigmaUV(2, 2), 4.0);
        EXPECT_EQ(s.pot.EPSuv(2, 2), 0.5);
        EXPECT_NEAR(rel(s.pot.ljAUV(2, 2), 0.5 * std::pow(4.0, 12)), 0.0, 1e-15);
        EXPECT_NEAR(rel(s.pot.ljBUV(2, 2), 2 * 0.5 * std::pow(4.0, 6)), 0.0, 1e-15);
        // Pairs without a record keep their mixed values.
        EXPECT_EQ(s.pot.LjSigmaUV(2, 1), 1.2 + 1.7683);
    }
    const auto orig = kestro::testing::lines_of(kestro::testing::slurp("ljmatrix.orig.txt"));
    ASSERT_EQ(orig.size(), 6u);
    // Atoms run fastest within a site, so index 4 is atom 2 with site 2, after the three pairs of
    // site 1 and pair (1, 2).
    EXPECT_EQ(orig[4], "     2     2  0.40000000E+01  0.50000000E+00");
    EXPECT_TRUE(orig[0].starts_with("     1     1"));
    EXPECT_TRUE(orig[3].starts_with("     1     2"));

    // An empty file still counts as read and gets its log line, but changes nothing, so the pair
    // is back at 1.7. The listing is written anew with six lines, not appended to the earlier one.
    kestro::testing::spit("ljmatrix.mods.txt", "");
    kestro::testing::Unit_capture out(6);
    Potential_system s(atoms, sites);
    EXPECT_EQ(s.pot.LjSigmaUV(2, 2), 1.2 + 0.5);
    EXPECT_NE(out.text().find("|-> Read LJ-matrix modifications from ljmatrix.mods.txt."),
              std::string::npos);
    EXPECT_EQ(kestro::testing::lines_of(kestro::testing::slurp("ljmatrix.orig.txt")).size(), 6u);
}

TEST_F(ModificationFiles, BadRecordsAreRefused) {
    struct Case {
        const char* name;
        const char* file;
        const char* text;
        const char* message;
    };
    // A blank line is not the end of the records: it reads as atom 0 and is refused, unlike the
    // letters in the solute test above, which end the reading quietly. That case starts with a
    // valid record, so its message also shows that lines are counted from 1.
    const Case cases[] = {
        {"atom past the end", "ljsolute.mods.txt", "     4             1.0             0.1\n",
         "ljsolute.mods.txt line 1: atom index 4 is outside 1..3"},
        {"atom 0 on a blank line", "ljsolute.mods.txt",
         "     1             1.0             0.1\n\n",
         "ljsolute.mods.txt line 2: atom index 0 is outside 1..3"},
        {"negative well depth", "ljsolute.mods.txt", "     2             1.0            -0.1\n",
         "ljsolute.mods.txt line 1: the well depth must not be negative"},
        {"site past the end", "ljmatrix.mods.txt", "     1     3             1.0             0.1\n",
         "ljmatrix.mods.txt line 1: site index 3 is outside 1..2"},
        {"atom below 1", "ljmatrix.mods.txt", "    -1     1             1.0             0.1\n",
         "ljmatrix.mods.txt line 1: atom index -1 is outside 1..3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Files of the previous case would otherwise be read again and could stop the run with
        // their own message. remove does nothing when the file is absent.
        std::filesystem::remove("ljsolute.mods.txt");
        std::filesystem::remove("ljmatrix.mods.txt");
        kestro::testing::spit(c.file, c.text);
        // The system is built inside the call because reading the files, and so the refusal,
        // happens during construction.
        const auto r = fatal_report([&] { Potential_system s(atoms, sites); });
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.text, std::string("ERROR> ") + c.message + "\n");
    }
}

// --- Potential on the grid ------------------------------------------------------------------

// The grid sums run on every vector target the processor has, each against the same check.
template <class Check> void on_every_target(Check check) {
    std::string message;
    for (const std::string& t : kestro::simd::supported_targets()) {
        // Names the target in a failure message, since the same check reports from the same place
        // on each one.
        SCOPED_TRACE("target " + t);
        ASSERT_TRUE(kestro::simd::force_target(t, message)) << message;
        check();
    }
    kestro::simd::force_target("", message);
}

// A plain squared distance with no wrapping to a periodic image, so an atom beyond the box counts
// at its true distance.
double distance2(const std::array<double, 3>& a, const std::array<double, 3>& b) {
    const double dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
    return dx * dx + dy * dy + dz * dz;
}

TEST(PotentialGrid, DirectCoulombEqualsTheSumOverAtoms) {
    // Atom 1 on point (5, 6, 7); no well depths, so the cut-offs are 0 and no LJ term remains.
    const std::vector<Atom> atoms{{{2.0, 2.5, 3.0}, 0.7, 1.0, 0.0},
                                  {{3.3, 1.1, 4.9}, -0.45, 1.0, 0.0},
                                  {{6.1, 7.0, 0.2}, 0.3, 1.0, 0.0}};
    const std::vector<Site> sites{{-0.8, 1.0, 0.1}, {0.4, 1.0, 0.1}};
    Potential_system s(atoms, sites);
    // This has to follow construction, because the cut-offs are worked out from the mixed tables
    // of the pairs.
    pc::rism3d_potential_setcut_ljtolerance(s.pot, 1e-6);
    on_every_target([&] {
        pc::rism3d_potential_calc(s.pot);
        double worst = 0.0;
        for (std::int32_t v = 1; v <= 2; ++v)
            for (std::int32_t z = 1; z <= 16; ++z)
                for (std::int32_t y = 1; y <= 16; ++y)
                    for (std::int32_t x = 1; x <= 16; ++x) {
                        const auto p = s.point(x, y, z);
                        if (x == 5 && y == 6 && z == 7) {
                            // The atom lies at (5 - 1) * 0.5 = 2.0, and likewise 2.5 and 3.0, so
                            // the distance is 0. The cap is positive for both sites, although the
                            // charges 0.7 and -0.8 attract.
                            EXPECT_EQ(s.pot.Uuv(x, y, z, v), pc::sqrt_huge);
                            continue;
                        }
                        double sum = 0.0;
                        for (const Atom& a : atoms)
                            sum += a.charge / std::sqrt(distance2(p, a.r));
                        // The largest error is kept and checked once after the loops, instead of a
                        // separate check for each of the 8190 points.
                        worst =
                            std::max(worst, rel(s.pot.Uuv(x, y, z, v), sum * sites[v - 1].charge));
                    }
        EXPECT_LT(worst, 1e-13);
    });
    // Spheres of radius 0 cross no face, so the flag set with the tolerance survives the
    // calculation.
    EXPECT_TRUE(s.pot.applyLJCorrection);
}

// The LJ term of the pairs inside their cut-off spheres, written out.
double lj_brute(const Potential_system& s, const std::vector<Atom>& atoms, std::int32_t v,
                const std::array<double, 3>& p) {
    double sum = 0.0;
    for (std::size_t u = 1; u <= atoms.size(); ++u) {
        const double r2 = distance2(p, atoms[u - 1].r);
        // Strictly less: a pair exactly at its cut-off adds nothing, which the checks at 2 Å below
        // rely on.
        if (r2 < s.pot.ljCutoffs2(u, v)) {
            const double a = s.pot.ljAUV(u, v), b = s.pot.ljBUV(u, v);
            sum += a / std::pow(r2, 6) - b / std::pow(r2, 3);
        }
    }
    return sum;
}

double worst_lj(const Potential_system& s, const std::vector<Atom>& atoms) {
    double worst = 0.0;
    for (std::int32_t v = 1; v <= s.solvent.natom; ++v)
        for (std::int32_t z = 1; z <= 16; ++z)
            for (std::int32_t y = 1; y <= 16; ++y)
                for (std::int32_t x = 1; x <= 16; ++x) {
                    const double want = lj_brute(s, atoms, v, s.point(x, y, z));
                    const double got = s.pot.Uuv(x, y, z, v);
                    // Errors are relative where the potential exceeds 1 in size and absolute below
                    // that, so points outside each sphere, where the expected value is 0, cause no
                    // division by zero.
                    worst = std::max(worst, std::abs(got - want) / std::max(1.0, std::abs(want)));
                }
    return worst;
}

TEST(PotentialGrid, LennardJonesInsideEachCutoffSphere) {
    // Uncharged atoms well inside the 7.5 Å box; atom 1 on point (8, 8, 8).
    const std::vector<Atom> atoms{{{3.5, 3.5, 3.5}, 0.0, 1.2, 0.15},
                                  {{2.0, 5.5, 2.0}, 0.0, 0.9, 0.05}};
    const std::vector<Site> sites{{0.5, 1.6, 0.15}, {-0.5, 0.3, 0.04}};
    // The atoms are about 2.9 Å apart, so their 2 Å spheres overlap and some points must collect
    // both pairs. The sphere of atom 2 runs from 0 to 4 in x and from 3.5 to 7.5 in y, touching
    // the lower face in x without crossing it.
    Potential_system s(atoms, sites);
    pc::rism3d_potential_setcut_ljdistance(s.pot, 2.0);
    // Set by hand, so the check after the calculation shows that calc left it alone.
    s.pot.applyLJCorrection = true;
    // Every target's sphere loops against the pairs written out, the warning never given.
    on_every_target([&] {
        kestro::testing::Unit_capture quiet(6);
        pc::rism3d_potential_calc(s.pot);
        EXPECT_EQ(quiet.text(), "");
        s.pot.Uuv(8, 8, 8, 1) = lj_brute(s, atoms, 1, s.point(8, 8, 8));
        s.pot.Uuv(8, 8, 8, 2) = lj_brute(s, atoms, 2, s.point(8, 8, 8));
        EXPECT_LT(worst_lj(s, atoms), 1e-13);
    });
    kestro::testing::Unit_capture out(6);
    pc::rism3d_potential_calc(s.pot);
    EXPECT_EQ(out.text().find("WARNING>"), std::string::npos);
    EXPECT_TRUE(s.pot.applyLJCorrection);
    // The same inputs give the same array.
    const std::vector<double> first(s.pot.Uuv.flat().begin(), s.pot.Uuv.flat().end());
    // Filled with a wrong value on purpose: the calculation must put huge back into each entry,
    // and the potential must not depend on what was there.
    for (double& c : s.pot.cached_h2.flat())
        c = 1.0;
    // Run twice on an array that is already full, so a calculation that added to Uuv instead of
    // overwriting it would differ from the first result.
    pc::rism3d_potential_calc(s.pot);
    pc::rism3d_potential_calc(s.pot);
    EXPECT_TRUE(std::equal(first.begin(), first.end(), s.pot.Uuv.flat().begin()));
    for (double c : s.pot.cached_h2.flat())
        EXPECT_EQ(c, huge);

    // Atom 1's own point holds the cap; every other point the term written out.
    EXPECT_EQ(s.pot.Uuv(8, 8, 8, 1), pc::sqrt_huge);
    s.pot.Uuv(8, 8, 8, 1) = lj_brute(s, atoms, 1, s.point(8, 8, 8));
    s.pot.Uuv(8, 8, 8, 2) = lj_brute(s, atoms, 2, s.point(8, 8, 8));
    EXPECT_LT(worst_lj(s, atoms), 1e-13);
    // Exactly r_c = 2 Å from atom 1 along +x and -z (4 steps), out of atom 2's reach: nothing.
    EXPECT_EQ(s.pot.Uuv(12, 8, 8, 1), 0.0);
    EXPECT_EQ(s.pot.Uuv(8, 8, 4, 1), 0.0);
    // Three steps are 1.5 Å, inside the sphere. The coordinates are multiples of 0.5, so the
    // squared distances are exact: 4.0 at four steps is not below the cut-off of 4.0, and 2.25
    // here is.
    EXPECT_NE(s.pot.Uuv(11, 8, 8, 1), 0.0);
    EXPECT_NE(s.pot.Uuv(8, 8, 5, 1), 0.0);
}

// The 8 A box of 16 planes: a sphere reaching past a face leaves the tail correction out and
// says so; one that touches a face, as a cut-off fitted to the solute's distance to it does,
// stays inside on either side.
TEST(PotentialGrid, SphereCrossingAFaceWarns) {
    struct Case {
        const char* name;
        std::array<double, 3> r;
        bool beyond;
    };
    // With a radius of 2 the spheres reach 0.6 - 2 = -1.4 and 6.7 + 2 = 8.7 when they cross, and
    // exactly 0 or 8 when they touch. The upper limit is the box edge at 8, not the last plane of
    // points at 7.5.
    const Case cases[] = {{"crossing the lower face", {0.6, 3.5, 3.5}, true},
                          {"crossing the upper face", {6.7, 3.5, 3.5}, true},
                          {"touching the lower face", {3.5, 2.0, 3.5}, false},
                          {"touching the upper face", {3.5, 3.5, 6.0}, false},
                          {"touching both faces' coordinates", {2.0, 6.0, 3.5}, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Atom> atoms{{c.r, 0.0, 1.2, 0.15}};
        const std::vector<Site> sites{{0.0, 1.6, 0.15}};
        // A new system for each case, because a calculation that warns also clears the flag.
        Potential_system s(atoms, sites);
        pc::rism3d_potential_setcut_ljdistance(s.pot, 2.0);
        s.pot.applyLJCorrection = true;
        kestro::testing::Unit_capture out(6);
        pc::rism3d_potential_calc(s.pot);
        EXPECT_EQ(s.pot.applyLJCorrection, !c.beyond);
        const std::string warning =
            "WARNING> LJ tolerance extends beyond the solvent box and the LJ \n"
            "correction will not be used. For more accurate calculations,\n"
            "increase the tolerance, box dimensions, or use buffer=0\n";
        EXPECT_EQ(out.text(), c.beyond ? warning : "");
        // Losing the tail correction does not change the sum itself: points of the box inside the
        // sphere still get the term, and the part beyond a face is dropped, not wrapped to the
        // other side.
        EXPECT_LT(worst_lj(s, atoms), 1e-13);
    }
}

TEST(PotentialGrid, WithoutCutoffsEveryPointGetsEveryPair) {
    // The second atom lies outside the box in x and y. Without cut-offs it still adds to each
    // point.
    const std::vector<Atom> atoms{{{3.3, 3.1, 3.7}, 0.0, 1.2, 0.15},
                                  {{-1.0, 9.0, 2.0}, 0.0, 0.9, 0.05}};
    Potential_system s(atoms, {{0.0, 1.6, 0.15}});
    pc::rism3d_potential_setcut_ljtolerance(s.pot, 0.0);
    on_every_target([&] {
        pc::rism3d_potential_calc(s.pot);
        // Setting the tolerance turned the flag on, and the calculation turns it off, since a
        // sphere without limit reaches past the faces.
        EXPECT_FALSE(s.pot.applyLJCorrection);
        EXPECT_LT(worst_lj(s, atoms), 1e-13);
    });
}

TEST(PotentialGrid, UnknownPeriodicMethodAndUnsizedGrid) {
    const std::vector<Atom> charged{{{3.3, 3.1, 3.7}, 0.5, 1.2, 0.15}};
    const std::vector<Site> sites{{0.4, 1.6, 0.15}};
    {
        // An unknown method is no error: the calculation returns with zeros, even though this atom
        // has both a charge and a well depth.
        Potential_system s(charged, sites, {16, 16, 16}, {0.5, 0.5, 0.5}, "other");
        pc::rism3d_potential_calc(s.pot);
        for (double u : s.pot.Uuv.flat())
            ASSERT_EQ(u, 0.0);
    }
    {
        Potential_system s(charged, sites);
        // Destroying the grid leaves the potential with no sizes to work on, which calc reports as
        // a fatal error before any sum.
        kestro::rism3d_grid_c::rism3d_grid_destroy(s.grid);
        const auto r = fatal_report([&] { pc::rism3d_potential_calc(s.pot); });
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.text, "ERROR> rism3d_potential_calc: grid size not set\n");
    }
}

// --- Lennard-Jones beyond the cut-off in k-space --------------------------------------------

struct Tail {
    // Factors of r^-12 and r^-6, handed to the integrand through the untyped pointer GSL passes
    // along.
    double a, b;
};

// This is r u(r) without sin(k r): the oscillating factor is supplied by the quadrature table, so
// including it here would count it twice.
double tail_integrand(double r, void* p) {
    const auto* t = static_cast<const Tail*>(p);
    const double r6 = std::pow(r, 6);
    return r * (t->a / (r6 * r6) - t->b / r6);
}

TEST(PotentialTail, ClosedFormAgreesWithFourierQuadrature) {
    // GSL's default handler aborts the program on an error. With it off, a failed integral comes
    // back as a status that the test can report.
    gsl_set_error_handler_off();
    Potential_system s({{{4, 4, 4}, 0.0, 1.7, 0.2}}, {{0.0, 1.8, 0.15}});
    Tail t{s.pot.ljAUV(1, 1), s.pot.ljBUV(1, 1)};
    gsl_integration_workspace* w = gsl_integration_workspace_alloc(2000);
    // The integral to infinity is a sum over whole cycles of the sine. It needs this second
    // workspace for the cycles besides the one for the subintervals.
    gsl_integration_workspace* cycles = gsl_integration_workspace_alloc(2000);
    for (double rc : {6.0, 9.5, 14.0}) {
        pc::rism3d_potential_setcut_ljdistance(s.pot, rc);
        // Together with the radii this takes k rc from 0.6 to 280, from less than one radian to
        // many oscillations before the tail begins.
        for (double k : {0.1, 0.35, 1.0, 2.7, 7.0, 13.0, 20.0}) {
            SCOPED_TRACE("rc " + std::to_string(rc) + " k " + std::to_string(k));
            // A table belongs to one k, so it is made anew for each. The length 1.0 has no effect,
            // because the quadrature sets its own for an infinite range.
            gsl_integration_qawo_table* table =
                gsl_integration_qawo_table_alloc(k, 1.0, GSL_INTEG_SINE, 100);
            gsl_function f{&tail_integrand, &t};
            double value = 0.0, error = 0.0;
            const int status =
                gsl_integration_qawf(&f, rc, 1e-16, 2000, w, cycles, table, &value, &error);
            gsl_integration_qawo_table_free(table);
            ASSERT_EQ(status, GSL_SUCCESS);
            // The transform of a radial function is 4 pi / k times the integral of r u(r) sin(k
            // r), taken here from rc outwards.
            const double want = 4 * std::numbers::pi / k * value;
            EXPECT_LT(rel(pc::rism3d_potential_ulj_gt_cut_k(s.pot, k, 1, 1), want), 1e-9);
        }
    }
    gsl_integration_workspace_free(cycles);
    gsl_integration_workspace_free(w);
}

} // namespace

/*
 * Holds the solute-solvent potential to references computed apart from it: worked minimum images,
 * a file of Ewald values, a Lennard-Jones sum written out here and the direct Coulomb sum in a
 * free box. Apart from the minimum image test, each test builds a Potential_system, sets any
 * cut-offs on its pot, runs the calculation and reads the result from Uuv, which holds one block
 * of grid values per solvent site. The Ewald tests also capture unit 6, because the net charge
 * correction appears only as a line of text there.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "lib/tests/unit_capture.h"
#include "rism/rism3d_potential.h"
#include "rism/tests/potential_fixture.h"

namespace pc = kestro::rism3d_potential_c;
using kestro::testing::Atom;
using kestro::testing::Potential_system;
using kestro::testing::Site;

namespace {

TEST(PeriodicPotential, MinimumImage) {
    const std::vector<Atom> one{{{1.0, 1.0, 1.0}, 0.0, 1.0, 0.1}};
    Potential_system s(one, {{0.0, 1.0, 0.1}}, {20, 20, 20}, {0.5, 0.5, 0.5}, "pme");
    struct Case {
        std::array<double, 3> d, image;
    };
    // The cell is 20 x 0.5 = 10 A along each axis. Half a cell rounds away from zero, so 5 becomes
    // -5 and -5 becomes 5; 27 is 2.7 cells, rounds to 3 and leaves -3.
    const Case cases[] = {{{6, 0, 0}, {-4, 0, 0}},
                          {{5, 0, 0}, {-5, 0, 0}},
                          {{-5, 0, 0}, {5, 0, 0}},
                          {{0.5, -13.0, 27.0}, {0.5, -3.0, -3.0}}};
    for (const Case& c : cases) {
        const auto m = pc::minimumimage(s.pot, c.d);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(m[i], c.image[i], 1e-14) << c.d[0] << " " << c.d[1] << " " << c.d[2];
    }
}

// The reference file of make_ewald_reference.py: the cell, the atoms and the potential.
struct Reference {
    std::array<int, 3> n{};
    double sigma = 0.0;
    std::vector<Atom> atoms;
    // Compared index by index with the first site's block of Uuv, so the file must list the points
    // in that storage order.
    std::vector<double> phi;
};

// Reads by position: each label is swallowed into word unchecked, so the order of the header
// entries is fixed. The cell lengths are only stepped over, as cell_potential gets its box from n
// and a 0.5 A spacing.
Reference read_reference() {
    std::ifstream in(RISM_EWALD_REFERENCE);
    Reference r;
    std::string word;
    double cell[3];
    int count = 0;
    in >> word >> cell[0] >> cell[1] >> cell[2] >> word >> r.n[0] >> r.n[1] >> r.n[2] >> word >>
        r.sigma >> word >> count;
    for (int a = 0; a < count; ++a) {
        Atom atom{{0, 0, 0}, 0.0, 1.0, 0.0}; // no well depth: Coulomb alone
        in >> atom.r[0] >> atom.r[1] >> atom.r[2] >> atom.charge;
        r.atoms.push_back(atom);
    }
    // If the file cannot be opened, n and count are still zero, so phi is empty and the check
    // below reports the failure.
    r.phi.resize(static_cast<std::size_t>(r.n[0]) * r.n[1] * r.n[2]);
    for (double& v : r.phi)
        in >> v;
    // good() is also false once the end of the file has been touched, so the last number must be
    // followed by at least a newline.
    EXPECT_TRUE(in.good()) << "cannot read " << RISM_EWALD_REFERENCE;
    return r;
}

// Two sites with charges 1 and -0.5: each block is its charge times the potential.
std::vector<double> cell_potential(const Reference& ref, const char* method, std::string& log) {
    pc::Potential_settings settings;
    settings.chargeSmear = ref.sigma;
    Potential_system s(ref.atoms, {{1.0, 1.0, 0.1}, {-0.5, 1.0, 0.1}}, ref.n, {0.5, 0.5, 0.5},
                       method, settings);
    // Every minimum image lies inside 14 A in this cell.
    pc::rism3d_potential_setcut_ljdistance(s.pot, 14.0);
    s.pot.asympKCutoff2 = pc::huge;
    // Capturing starts before both calls, so whatever either of them writes to unit 6 ends up in
    // log.
    kestro::testing::Unit_capture out(6);
    pc::rism3d_potential_dcf_tcf_long_range_asymptotics(s.pot);
    pc::rism3d_potential_calc(s.pot);
    log = out.text();
    const std::size_t n = ref.phi.size();
    // The first site has charge 1 and the atoms have no well depth, so its block is the
    // electrostatic potential itself. It is copied because s is destroyed on return.
    std::vector<double> phi(s.pot.Uuv.data(), s.pot.Uuv.data() + n);
    // Scaling by -0.5 is exact in binary, which is why equality is asked for without a tolerance.
    for (std::size_t p = 0; p < n; ++p)
        EXPECT_EQ(s.pot.Uuv.data()[n + p], -0.5 * phi[p]) << p;
    return phi;
}

// The value of the " Ewald charge correction: " line, NaN when the log has no such line.
double correction_of(const std::string& log) {
    std::istringstream line(log);
    std::string label;
    // label takes everything up to the first colon, newlines included, so the correction must be
    // the first thing in the log. Otherwise the NaN stays and fails the caller's comparison.
    std::getline(line, label, ':');
    double value = NAN;
    if (label == " Ewald charge correction")
        line >> value;
    return value;
}

// Largest absolute difference; b must be at least as long as a, and empty input gives 0.
double worst_difference(const std::vector<double>& a, const std::vector<double>& b) {
    double w = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i)
        w = std::max(w, std::abs(a[i] - b[i]));
    return w;
}

TEST(PeriodicPotential, ParticleMeshAndEwaldEqualTheDirectEwaldSum) {
    const Reference ref = read_reference();
    std::string pme_log, ewald_log;
    const std::vector<double> pme = cell_potential(ref, "pme", pme_log);
    const std::vector<double> ewald = cell_potential(ref, "ewald", ewald_log);
    EXPECT_LT(worst_difference(pme, ref.phi), 1e-6);
    EXPECT_LT(worst_difference(ewald, ref.phi), 1e-6);
    EXPECT_LT(worst_difference(pme, ewald), 1e-5);
    // The particle mesh run must write nothing, while the Ewald run reports its charge correction.
    EXPECT_EQ(pme_log, "");
    // The background term of the net charge 1.2 in the 16 x 15 x 17 A cell.
    EXPECT_NEAR(correction_of(ewald_log), -M_PI * 1.2 * 4.0 / (16.0 * 15.0 * 17.0), 1e-14);
}

TEST(PeriodicPotential, NeutralSoluteAndUnchargedSolute) {
    struct Case {
        const char* name;
        double q1, q2;
        bool line;
    };
    // 0.5 - 0.5 is exactly zero, so the neutral solute must still print its line, with a value of
    // 0. Without any charges there must be no line at all.
    const Case cases[] = {{"neutral", 0.5, -0.5, true}, {"uncharged", 0.0, 0.0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Atom> atoms{{{2.2, 3.1, 1.7}, c.q1, 1.0, 0.0},
                                      {{5.3, 1.2, 6.6}, c.q2, 1.0, 0.0}};
        Potential_system s(atoms, {{1.0, 1.0, 0.1}}, {16, 16, 16}, {0.5, 0.5, 0.5}, "ewald");
        pc::rism3d_potential_setcut_ljdistance(s.pot, 6.0);
        s.pot.asympKCutoff2 = pc::huge;
        kestro::testing::Unit_capture out(6);
        pc::rism3d_potential_dcf_tcf_long_range_asymptotics(s.pot);
        pc::rism3d_potential_calc(s.pot);
        const std::string text = out.text();
        if (!c.line) {
            EXPECT_EQ(text, "");
            continue;
        }
        // Also proves that the line is there, since a missing one gives NaN, which equals nothing.
        EXPECT_EQ(correction_of(text), 0.0);
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
    }
}

// The Lennard-Jones term of both methods against a sum over minimum images written out here;
// one atom sits on a grid point, where the squared distance is raised to 4e-6.
TEST(PeriodicPotential, LennardJonesOverMinimumImages) {
    const std::vector<Atom> atoms{{{2.0, 3.5, 1.0}, 0.0, 1.4, 0.2},
                                  {{6.9, 0.3, 7.6}, 0.0, 1.1, 0.15}};
    const std::vector<Site> sites{{0.0, 1.6, 0.15}, {0.0, 0.8, 0.05}};
    // box is the fixture's 16 points times 0.5 A. The cut-off is below half of it, so no more than
    // one image of an atom can be within reach of a point.
    const double cut = 3.7, box = 8.0;
    for (const char* method : {"pme", "ewald"}) {
        SCOPED_TRACE(method);
        Potential_system s(atoms, sites, {16, 16, 16}, {0.5, 0.5, 0.5}, method);
        pc::rism3d_potential_setcut_ljdistance(s.pot, cut);
        pc::rism3d_potential_calc(s.pot);
        double worst = 0.0, scale = 0.0;
        for (int v = 1; v <= 2; ++v)
            for (int z = 1; z <= 16; ++z)
                for (int y = 1; y <= 16; ++y)
                    for (int x = 1; x <= 16; ++x) {
                        const auto p = s.point(x, y, z);
                        double e = 0.0;
                        for (const Atom& a : atoms) {
                            double r2 = 0.0;
                            for (int i = 0; i < 3; ++i) {
                                double d = p[i] - a.r[i];
                                // For a point at x = 0 and the second atom at 6.9, d = -6.9, d /
                                // box rounds to -1 and d becomes 1.1.
                                d -= box * std::round(d / box);
                                r2 += d * d;
                            }
                            if (r2 >= cut * cut)
                                continue;
                            // Without this floor the point on the first atom would divide by zero.
                            // With it, site 1 has rmin = 3, x6 is about 1.1e19 and e about 2e37.
                            r2 = std::max(r2, 4e-6);
                            const Site& site = sites[static_cast<std::size_t>(v - 1)];
                            const double rmin = a.rmin2 + site.rmin2;
                            const double eps = std::sqrt(a.epsilon * site.epsilon);
                            // At r = rmin x6 is 1 and the term is -eps, the bottom of the well.
                            const double x6 = std::pow(rmin * rmin / r2, 3);
                            e += eps * (x6 * x6 - 2.0 * x6);
                        }
                        const double got = s.pot.Uuv(x, y, z, v);
                        // std::max would pass over a NaN in its second argument, so it has to be
                        // stopped here.
                        ASSERT_TRUE(std::isfinite(got));
                        // Relative error where |e| exceeds 1 and absolute below that, so points
                        // beyond the cut-off, where e is 0, do not divide by zero.
                        worst = std::max(worst, std::abs(got - e) / std::max(1.0, std::abs(e)));
                        scale = std::max(scale, std::abs(e));
                    }
        EXPECT_LT(worst, 1e-12);
        EXPECT_GT(scale, 1e10); // the point on the atom
    }
}

// The treecode's Coulomb sum in a free box against the direct sum, an atom on a grid point
// included: both give that point the same stand-in for infinity.
TEST(TreecodePotential, CoulombEqualsTheDirectSum) {
    // The first atom is on grid point (7, 6, 9) at 0.5 A spacing; the other two are off the grid.
    const std::vector<Atom> atoms{{{3.0, 2.5, 4.0}, 0.7, 1.2, 0.0},
                                  {{6.1, 5.3, 2.2}, -0.4, 1.2, 0.0},
                                  {{1.7, 7.9, 6.4}, 0.25, 1.2, 0.0}};
    const std::vector<Site> sites{{-0.8, 1.6, 0.1}, {0.4, 0.7, 0.1}};
    // Cut-off 0: no Lennard-Jones term.
    Potential_system direct(atoms, sites, {20, 18, 16});
    pc::rism3d_potential_calc(direct.pot);
    struct Case {
        const char* name;
        double theta;
        std::int32_t order;
        double tol;
    };
    // Theta 0 must reproduce the direct sum to rounding even at order 2; theta 0.1 with order 5 is
    // allowed 1e-6.
    for (const Case& c : {Case{"exact", 0.0, 2, 1e-13}, Case{"fifth order", 0.1, 5, 1e-6}}) {
        SCOPED_TRACE(c.name);
        pc::Potential_settings settings;
        settings.treeCoulomb = true;
        settings.treeCoulombMAC = c.theta;
        settings.treeCoulombOrder = c.order;
        settings.treeCoulombN0 = 50;
        Potential_system tree(atoms, sites, {20, 18, 16}, {0.5, 0.5, 0.5}, "", settings);
        pc::rism3d_potential_calc(tree.pot);
        const auto a = tree.pot.Uuv.flat(), b = direct.pot.Uuv.flat();
        double worst = 0.0, scale = 0.0;
        std::size_t capped = 0;
        for (std::size_t i = 0; i < a.size(); ++i) {
            // Capped points are compared exactly and kept out of scale; their huge value would
            // otherwise make the relative check below pass whatever the error. The cap is positive
            // for both sites, although their charges differ in sign.
            if (b[i] == pc::sqrt_huge) {
                EXPECT_EQ(a[i], pc::sqrt_huge);
                ++capped;
                continue;
            }
            worst = std::max(worst, std::abs(a[i] - b[i]));
            scale = std::max(scale, std::abs(b[i]));
        }
        EXPECT_EQ(capped, 2u); // the first atom, once per site
        // Measured against the largest uncapped value, not point by point, because the potential
        // passes through zero between charges of opposite sign.
        EXPECT_LT(worst / scale, c.tol);
    }
}

} // namespace

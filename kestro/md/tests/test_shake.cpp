// SHAKE on perturbed water clusters and a 20-atom molecule: lengths restored to tol, momentum
// kept, the bond selections (ntc, rigid water, noshakemask, belly), and both failure reports.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "kestro/core/run_options.h"
#include "kestro/md/shake.h"
#include "lib/tests/unit_capture.h"

namespace {

using Vec = std::vector<double>;
using Ivec = std::vector<std::int32_t>;
namespace ro = kestro::run_options;

// Atoms, masses and bonds with their target lengths; positions that satisfy them exactly.
struct System {
    // Atoms are numbered from 1 in the helpers, while the arrays start at 0: atom i has its
    // coordinates at x[3 * (i - 1)] and its mass at mass[i - 1]. winv holds the inverse masses
    // that shake takes.
    int natom = 0;
    Vec x, winv, mass;
    // ib and jb hold the offset of an atom's first coordinate, not its number: atom 4 is stored as
    // 9. belly has one entry per atom, 1 for an atom that may move; rigid and noshake have one
    // flag per bond.
    Ivec ib, jb, belly, rigid, noshake;
    // Squared target lengths, in the same order as ib and jb.
    Vec conp;
    std::int32_t nbonh = 0, nbona = 0;
    // Both atoms must have been added already, because the target length is taken from their
    // current distance in x. A hydrogen bond goes in at index nbonh and pushes the heavy-atom
    // bonds back by one. Flags are appended as zeros, so set rigid or noshake after the last bond,
    // or they end up on a different one.
    void add_bond(int i, int j, bool hydrogen) {
        double d2 = 0;
        for (int c = 0; c < 3; ++c)
            d2 += std::pow(x[3 * (i - 1) + c] - x[3 * (j - 1) + c], 2);
        // Bonds with hydrogen come first in the list.
        const std::size_t at = hydrogen ? static_cast<std::size_t>(nbonh) : ib.size();
        ib.insert(ib.begin() + at, 3 * (i - 1));
        jb.insert(jb.begin() + at, 3 * (j - 1));
        conp.insert(conp.begin() + at, d2);
        (hydrogen ? nbonh : nbona) += 1;
        rigid.push_back(0);
        noshake.push_back(0);
    }
    void add_atom(double px, double py, double pz, double m) {
        ++natom;
        x.insert(x.end(), {px, py, pz});
        mass.push_back(m);
        winv.push_back(1.0 / m);
        belly.push_back(1);
    }
    // Largest |r^2 - d^2| / d^2 over the bonds ll < limit.
    double worst(const Vec& y, std::size_t limit = 1u << 30) const {
        double w = 0;
        for (std::size_t b = 0; b < ib.size() && b < limit; ++b) {
            double r2 = 0;
            for (int c = 0; c < 3; ++c)
                r2 += std::pow(y[ib[b] + c] - y[jb[b] + c], 2);
            // The error is relative to the squared length, about twice the relative error in the
            // length itself: a bond of 1.0 stretched to 1.05 gives 0.1025.
            w = std::max(w, std::abs(r2 - conp[b]) / conp[b]);
        }
        return w;
    }
    // Corrects y in place, with x as the reference geometry. niter starts at -1, a count that no
    // test accepts, so a call that failed to set it would show.
    int run(Vec& y, bool use_belly = false) {
        Ivec skip(2 * natom);
        std::int32_t niter = -1;
        kestro::shake(natom, nbonh, nbona, 0, ib.data(), jb.data(), belly.data(), winv.data(),
                      conp.data(), skip.data(), x.data(), y.data(), niter, use_belly, rigid.data(),
                      noshake.data(), false);
        return niter;
    }
};

System water_cluster(int nwater, std::mt19937& rng) {
    System s;
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int w = 0; w < nwater; ++w) {
        // The oxygens fill a 3 x 3 x 3 grid, x fastest: water 13 sits at grid position (1, 1, 1),
        // and 27 waters fill the cube exactly.
        const double ox = 3.1 * (w % 3), oy = 3.1 * (w / 3 % 3), oz = 3.1 * (w / 9);
        const double a = u(rng) * 3.0;
        s.add_atom(ox, oy, oz, 16.0);
        s.add_atom(ox + 0.9572 * std::cos(a), oy + 0.9572 * std::sin(a), oz, 1.008);
        const double b = a + 1.8242; // 104.52 degrees
        s.add_atom(ox + 0.9572 * std::cos(b), oy + 0.9572 * std::sin(b), oz + 0.0, 1.008);
        const int o = 3 * w + 1;
        s.add_bond(o, o + 1, true);
        s.add_bond(o, o + 2, true);
        // The third side of the triangle, about 1.51 long, fixes the angle. It is counted as a
        // hydrogen bond so that ntc 2 holds it too.
        s.add_bond(o + 1, o + 2, true);
    }
    return s;
}

// A branched 20-atom molecule: a heavy-atom chain with hydrogens on every other atom.
System molecule(std::mt19937& rng) {
    System s;
    std::normal_distribution<double> g(0.0, 1.0);
    // Three normal deviates divided by their norm give a direction with no preferred axis; the new
    // atom lies at distance len from atom from.
    const auto step = [&](int from, double len, double m) {
        double d[3] = {g(rng), g(rng), g(rng)};
        const double n = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        s.add_atom(s.x[3 * (from - 1)] + len * d[0] / n, s.x[3 * (from - 1) + 1] + len * d[1] / n,
                   s.x[3 * (from - 1) + 2] + len * d[2] / n, m);
    };
    s.add_atom(0, 0, 0, 12.0);
    int last_heavy = 1;
    // Atoms 1, 2, 4, 6, ..., 20 become the heavy chain and 3, 5, ..., 19 the hydrogens. That makes
    // 19 bonds: after the reordering in add_bond, 1 to 9 are with hydrogen and 10 to 19 between
    // heavy atoms.
    while (s.natom < 20) {
        step(last_heavy, 1.53, 12.0);
        const int heavy = s.natom;
        s.add_bond(last_heavy, heavy, false);
        // The size is tested again because the heavy atom just added may have been the twentieth,
        // which then gets no hydrogen.
        if (s.natom < 20 && heavy % 2 == 0) {
            step(heavy, 1.09, 1.008);
            s.add_bond(heavy, s.natom, true);
        }
        last_heavy = heavy;
    }
    return s;
}

// Shifts each coordinate independently by at most amount. The system keeps its exact geometry in
// x, which run needs as the reference.
Vec perturbed(const System& s, double amount, std::mt19937& rng) {
    std::uniform_real_distribution<double> u(-amount, amount);
    Vec y = s.x;
    for (double& v : y)
        v += u(rng);
    return y;
}

class Shake : public ::testing::Test {
protected:
    // The options are globals, so they are cleared before the two that matter here are set. Tests
    // that change the system or ntc between runs call shake_reset again themselves.
    void SetUp() override {
        ro::mdi = {};
        ro::mdr = {};
        ro::mdi.ntc = 2;
        ro::mdr.tol = 1.0e-7;
        kestro::shake_reset();
    }
    void TearDown() override { kestro::shake_reset(); }
    // googletest builds a new fixture for each test, so the sequence starts from the same seed
    // whatever tests ran before.
    std::mt19937 rng{2024};
};

TEST_F(Shake, RestoresLengthsAndKeepsTheCentreOfMass) {
    struct Case {
        std::string name;
        System sys;
        int ntc;
    };
    std::mt19937 r1(1), r2(2);
    Case cases[] = {{"27 waters", water_cluster(27, r1), 2}, {"20-atom molecule", molecule(r2), 3}};
    for (Case& c : cases) {
        kestro::shake_reset();
        ro::mdi.ntc = c.ntc;
        const System& s = c.sys;
        Vec y = perturbed(s, 0.03, rng);
        // Without a real violation at the start, the checks below would pass even if shake did
        // nothing.
        ASSERT_GT(s.worst(y), 1e-3) << c.name;
        double com0[3] = {0, 0, 0}, com1[3] = {0, 0, 0};
        for (int a = 0; a < s.natom; ++a)
            for (int k = 0; k < 3; ++k)
                com0[k] += s.mass[a] * y[3 * a + k];
        // The two atoms of a bond are moved in opposite directions in proportion to their inverse
        // masses, so the mass-weighted sums taken before and after must agree.
        const int niter = c.sys.run(y);
        // A count of 1 means that the first sweep found nothing to correct. Once a bond has been
        // moved, a further sweep is needed to confirm the lengths.
        EXPECT_GT(niter, 1) << c.name;
        EXPECT_LT(s.worst(y), ro::mdr.tol) << c.name;
        for (int a = 0; a < s.natom; ++a)
            for (int k = 0; k < 3; ++k)
                com1[k] += s.mass[a] * y[3 * a + k];
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(com0[k], com1[k], 1e-10) << c.name;
        // A second call on the corrected positions has nothing left to do.
        const Vec kept = y;
        EXPECT_EQ(c.sys.run(y), 1) << c.name;
        EXPECT_EQ(y, kept) << c.name;
    }
}

TEST_F(Shake, BondSelection) {
    std::mt19937 r(5);
    System s = molecule(r);
    // The cases start from the same displaced positions and work on copies of the system, so their
    // results differ through the selection alone.
    const Vec y0 = perturbed(s, 0.03, rng);
    struct Case {
        std::string name;
        int ntc;
        int rigid_bond, noshake_bond; // 1-based bond index, 0 = none
    };
    const Case cases[] = {
        {"ntc 1: nothing", 1, 0, 0},
        {"ntc 2: bonds with hydrogen only", 2, 0, 0},
        {"ntc 3 with a no-SHAKE bond", 3, 0, 12},
        {"ntc 3 with a rigid-water bond", 3, 5, 0},
    };
    for (const Case& c : cases) {
        kestro::shake_reset();
        ro::mdi.ntc = c.ntc;
        System t = s;
        if (c.rigid_bond > 0)
            t.rigid[c.rigid_bond - 1] = 1;
        if (c.noshake_bond > 0)
            t.noshake[c.noshake_bond - 1] = 1;
        Vec y = y0;
        const int niter = t.run(y);
        if (c.ntc == 1) {
            EXPECT_EQ(niter, 1) << c.name;
            EXPECT_EQ(y, y0) << c.name;
            continue;
        }
        // Held bonds end within tol; the others keep a violation far above it.
        for (std::size_t b = 0; b < t.ib.size(); ++b) {
            // worst reports a maximum over bonds, so a copy reduced to bond b is needed to judge
            // that bond alone.
            System one = t;
            one.ib = {t.ib[b]}, one.jb = {t.jb[b]}, one.conp = {t.conp[b]};
            const int ll = static_cast<int>(b) + 1;
            // Bond 5 joins a heavy atom to hydrogen and bond 12 joins two heavy atoms, so the two
            // exclusions are tried on different kinds of bond.
            const bool held = (c.ntc == 3 || b < static_cast<std::size_t>(t.nbonh)) &&
                              ll != c.rigid_bond && ll != c.noshake_bond;
            // Comparing with held checks both directions: a selected bond must be satisfied, and
            // an excluded one must still be violated.
            EXPECT_EQ(one.worst(y) < ro::mdr.tol, held) << c.name << ", bond " << ll;
        }
        EXPECT_GT(niter, 1) << c.name;
    }
}

TEST_F(Shake, NothingToConsiderReturnsAtOnce) {
    std::mt19937 r(9);
    System s = water_cluster(2, r);
    for (auto& f : s.rigid)
        f = 1; // every bond belongs to a rigid water
    Vec y = perturbed(s, 0.05, rng);
    const Vec y0 = y;
    EXPECT_EQ(s.run(y), 1);
    EXPECT_EQ(y, y0);
}

TEST_F(Shake, BellyMovesOnlyTheMovingAtom) {
    System s;
    s.add_atom(0, 0, 0, 16.0);
    s.add_atom(1.0, 0, 0, 1.008);
    s.add_bond(1, 2, true);
    // Replaces the two ones written by add_atom: atom 1 is frozen, atom 2 may move.
    s.belly = {0, 1};
    // The bond starts at r^2 = 1.04^2 + 0.01^2 = 1.0817 against a target of 1, and atom 2 has to
    // take the whole correction.
    Vec y = {0.01, 0.02, 0.0, 1.05, 0.01, 0.0};
    const int niter = s.run(y, true);
    EXPECT_GE(niter, 2);
    // Exact equality is intended: a frozen atom must not pick up even a rounding change.
    EXPECT_EQ(y[0], 0.01);
    EXPECT_EQ(y[1], 0.02);
    EXPECT_LT(s.worst(y), ro::mdr.tol);
}

TEST_F(Shake, DeviationTooLargeReport) {
    System s;
    s.add_atom(0, 0, 0, 16.0);
    s.add_atom(1.0, 0, 0, 1.008);
    s.add_atom(0, 2.0, 0, 1.008);
    // Bond 1 keeps its length in y, so the failure has to be reported for the second bond. This
    // shows that the report names the offending bond and not just the first.
    s.add_bond(1, 3, true);
    s.add_bond(1, 2, true);
    // Bond 2 (atoms 1, 2) turned by 90 degrees: no correction along the old direction works.
    Vec y = {0, 0, 0, 0, 1.2, 0, 0, 2.0, 0};
    // The report expected below ends with advice on minimization. NoConvergenceEndsTheRun leaves
    // imin at zero and expects no such line.
    ro::mdi.imin = 1;
    kestro::testing::Unit_capture log(6);
    EXPECT_EQ(kestro::testing::exit_status_of([&] { s.run(y); }), 1);
    EXPECT_EQ(log.text(), "\n"
                          "     Coordinate resetting (SHAKE) cannot be accomplished,\n"
                          "     deviation is too large\n"
                          "     NITER, NIT, LL, I and J are :      0      1      2      1      2\n"
                          "     bond 2 between atoms 1 and 2\n"
                          "\n"
                          "     Note: This is usually a symptom of some deeper\n"
                          "     problem with the energetics of the system.\n"
                          "  *** Especially for minimization, try ntc=1 (no shake)\n");
}

TEST_F(Shake, NoConvergenceEndsTheRun) {
    // Two frozen atoms of a violated bond: corrected in every sweep, never satisfied.
    System s;
    s.add_atom(0, 0, 0, 16.0);
    s.add_atom(1.0, 0, 0, 1.008);
    s.add_bond(1, 2, true);
    // With r^2 = 1.21 against 1 the bond is violated by 0.21, and neither end may move, so the
    // sweeps run up to their limit.
    s.belly = {0, 0};
    Vec y = {0, 0, 0, 1.1, 0, 0};
    const std::string expected = "\n"
                                 "     Coordinate resetting (SHAKE) was not accomplished\n"
                                 "     within 3000 iterations\n"
                                 "     the last one corrected: bond 1 between atoms 1 and 2\n"
                                 "\n"
                                 "     Note: This is usually a symptom of some deeper\n"
                                 "     problem with the energetics of the system.\n";
    {
        kestro::testing::Unit_capture log(6);
        EXPECT_EQ(kestro::testing::exit_status_of([&] { s.run(y, true); }), 1);
        EXPECT_EQ(log.text(), expected);
    }
    // The run above was left through its exit path, so the kept state is cleared before the next
    // attempt.
    kestro::shake_reset();
    // The same failure again as a death test: the statement runs in a child process, which must
    // really end with status 1.
    EXPECT_EXIT(
        {
            kestro::testing::Unit_capture log(6);
            s.run(y, true);
        },
        ::testing::ExitedWithCode(1), "");
}

} // namespace

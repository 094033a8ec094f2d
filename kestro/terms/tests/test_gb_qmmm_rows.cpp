// The generalized Born pair rows with a QM/MM region: the Coulomb and Lennard-Jones pairs the
// region leaves out, against a brute-force sum; the same energies and forces on every vector
// target; and the pair hand-over (energy decomposition, charge derivatives) with the region on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kestro/core/simd.h"
#include "kestro/terms/gb_kernels.h"
#include "kestro/terms/tests/gb_forced_targets.h"
#include "kestro/terms/tests/test_gb_system.h"

namespace gb = kestro::genborn;
using gb_test::evaluate;
using gb_test::Forced_targets;

namespace {

double salt_kappa(double saltcon) {
    return 0.73 * std::sqrt(0.10806 * saltcon);
}

// Atoms 1..nq QM, atom nq+1 the MM atom of a link bond, one more QM atom far down the chain
// (so that QM rows start after MM ones), the rest MM.
std::vector<std::int8_t> region(int natom, int nq) {
    std::vector<std::int8_t> c(static_cast<std::size_t>(natom), 0);
    for (int i = 0; i < nq; ++i)
        c[static_cast<std::size_t>(i)] = 1;
    c[static_cast<std::size_t>(nq)] = 2;
    c[static_cast<std::size_t>(natom - 3)] = 1;
    return c;
}

// Coulomb (in units of the charges given) and Lennard-Jones over all non-excluded pairs with the
// region's rules: Coulomb only between MM atoms, no Lennard-Jones with a link-bond MM atom or
// between two QM atoms.
std::pair<double, double> brute_force_pairs(const gb_test::System& s,
                                            const std::vector<std::int8_t>& cls) {
    std::set<std::pair<int, int>> excluded;
    int pos = 0;
    for (int i = 0; i < s.natom; ++i)
        for (int k = 0; k < s.nex[i]; ++k, ++pos)
            if (s.excl[pos] > 0)
                excluded.insert({i, s.excl[pos] - 1});
    double elec = 0.0, vdw = 0.0;
    for (int i = 0; i < s.natom; ++i)
        for (int j = i + 1; j < s.natom; ++j) {
            if (excluded.count({i, j}) != 0)
                continue;
            double r2 = 0.0;
            for (int c = 0; c < 3; ++c)
                r2 += (s.crd[3 * i + c] - s.crd[3 * j + c]) * (s.crd[3 * i + c] - s.crd[3 * j + c]);
            const int ci = cls[i], cj = cls[j];
            if (ci == 0 && cj == 0)
                elec += s.q[i] * s.q[j] / std::sqrt(r2);
            if (ci == 2 || cj == 2 || (ci == 1 && cj == 1))
                continue;
            const int n = s.nbidx[(s.types[i] - 1) * s.ntypes + s.types[j] - 1];
            if (n <= 0)
                continue;
            const double r6 = 1.0 / (r2 * r2 * r2);
            vdw += s.cn1[n - 1] * r6 * r6 - s.cn2[n - 1] * r6;
        }
    return {elec, vdw};
}

struct Case {
    const char* name;
    int igb;
    double saltcon;
    int alpb = 0;
};

const Case cases[] = {
    {"OBC no salt", 5, 0.0},           {"OBC with salt", 5, 0.2},       {"HCT with salt", 1, 0.1},
    {"GBn no salt", 8, 0.0},           {"GBn igb 7 with salt", 7, 0.1}, {"vacuum", 6, 0.0},
    {"OBC ALPB with salt", 5, 0.1, 1},
};

// The options of a case.
gb::Gb_options case_options(gb_test::System& sys, const Case& c) {
    auto o = sys.options(c.igb);
    o.debye_kappa = salt_kappa(c.saltcon);
    o.alpb = c.alpb;
    return o;
}

} // namespace

// The region changes only the Coulomb and Lennard-Jones sums, by exactly the pairs it leaves
// out; the GB energy is that of the whole system.
TEST(GbQmmmRows, RegionLeavesOutItsPairsAndKeepsTheGbEnergy) {
    gb_test::System sys("villin_gas");
    const auto cls = region(sys.natom, 40);
    const auto [elec, vdw] = brute_force_pairs(sys, cls);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto o = case_options(sys, c);
        gb::Gb_system s = sys.view();
        const auto whole = evaluate(o, s);
        s.qmmm_class = cls.data();
        const auto r = evaluate(o, s);
        // ALPB screens the Coulomb pairs by its interior dielectric (1 + beta) epsilon_in.
        const double epsin =
            o.alpb == 1 ? (1.0 + 0.571412 * o.intdiel / o.extdiel) * o.intdiel : o.intdiel;
        EXPECT_NEAR(r.e.elec, elec / epsin, 1e-11 * std::fabs(elec / epsin));
        EXPECT_NEAR(r.e.vdw, vdw, 1e-11 * std::fabs(vdw));
        EXPECT_NEAR(r.e.gb, whole.e.gb, 1e-11 * std::fabs(whole.e.gb));
    }
}

// Forces with the region on are central differences of its energy, in every branch of the rows.
TEST(GbQmmmRows, ForcesMatchCentralDifferences) {
    gb_test::System sys("ala2_gas");
    const auto cls = region(sys.natom, 5);
    for (const Case& c : cases) {
        auto o = case_options(sys, c);
        gb::Gb_system s = sys.view();
        s.qmmm_class = cls.data();
        EXPECT_LT(gb_test::fd_error(o, s, sys.crd), 1e-6) << c.name;
    }
}

// Each target the processor supports gives the scalar target's energies and forces to rounding,
// with and without the region, on rows long enough for every vector width and on short ones.
TEST_F(Forced_targets, GbEveryTargetGivesTheScalarRows) {
    const std::vector<std::string> targets = kestro::simd::supported_targets();
    ASSERT_EQ(targets.back(), "scalar");
    std::string message;
    for (const char* name : {"villin_gas", "ala2_gas"}) {
        gb_test::System sys(name);
        const auto cls = region(sys.natom, sys.natom > 100 ? 40 : 5);
        for (const Case& c : cases)
            for (bool qm : {false, true}) {
                auto o = case_options(sys, c);
                gb::Gb_system s = sys.view();
                s.qmmm_class = qm ? cls.data() : nullptr;
                ASSERT_TRUE(kestro::simd::force_target("scalar", message)) << message;
                const auto want = evaluate(o, s);
                double fmax = 0.0;
                for (double f : want.frc)
                    fmax = std::max(fmax, std::fabs(f));
                for (const std::string& t : targets) {
                    SCOPED_TRACE(std::string(name) + ", " + c.name + (qm ? ", QM/MM" : "") +
                                 ", target " + t);
                    ASSERT_TRUE(kestro::simd::force_target(t, message)) << message;
                    const auto got = evaluate(o, s);
                    const double size =
                        std::fabs(want.e.gb) + std::fabs(want.e.elec) + std::fabs(want.e.vdw);
                    EXPECT_NEAR(got.e.gb, want.e.gb, 1e-11 * std::fabs(want.e.gb));
                    EXPECT_NEAR(got.e.elec, want.e.elec, 1e-11 * std::fabs(want.e.elec));
                    EXPECT_NEAR(got.e.vdw, want.e.vdw, 1e-11 * std::fabs(want.e.vdw));
                    EXPECT_NEAR(gb_test::total(got.e), gb_test::total(want.e), 1e-11 * size);
                    double worst = 0.0;
                    for (std::size_t k = 0; k < want.frc.size(); ++k)
                        worst = std::max(worst, std::fabs(got.frc[k] - want.frc[k]));
                    EXPECT_LE(worst, 1e-10 * fmax);
                }
            }
    }
}

namespace {

std::map<int, double> decomp_sums;
void add_pair(std::int32_t ntype, std::int32_t, std::int32_t, double e) {
    decomp_sums[ntype] += e;
}
std::vector<double> dedq;
void add_dedq(int atom, double d) {
    dedq[static_cast<std::size_t>(atom - 1)] += d;
}

} // namespace

// With the region on, the pair hand-over still takes place: the decomposed GB, Coulomb and
// Lennard-Jones pieces add up to the energies, and as both GB and Coulomb energies are quadratic
// in the charges, sum_a q_a dE/dq_a is twice their sum; the energies and forces are those of the
// same call without the hand-over. On every target.
TEST_F(Forced_targets, GbPairHandOverKeepsTheRegionsEnergies) {
    gb_test::System sys("villin_gas");
    const auto cls = region(sys.natom, 40);
    std::string message;
    for (const std::string& t : kestro::simd::supported_targets()) {
        ASSERT_TRUE(kestro::simd::force_target(t, message)) << message;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", target " + t);
            auto o = case_options(sys, c);
            gb::Gb_system s = sys.view();
            s.qmmm_class = cls.data();
            const auto plain = evaluate(o, s);
            o.decomp.pair = add_pair;
            o.decomp.idecomp = 1;
            o.dcdr = add_dedq;
            decomp_sums.clear();
            dedq.assign(static_cast<std::size_t>(sys.natom), 0.0);
            const auto r = evaluate(o, s);
            EXPECT_NEAR(decomp_sums[1], r.e.gb, 1e-10 * std::fabs(r.e.gb));
            EXPECT_NEAR(decomp_sums[2], r.e.elec, 1e-10 * std::fabs(r.e.elec));
            EXPECT_NEAR(decomp_sums[3], r.e.vdw, 1e-10 * std::fabs(r.e.vdw));
            double sum = 0.0;
            for (int a = 0; a < sys.natom; ++a)
                sum += sys.q[a] * dedq[static_cast<std::size_t>(a)];
            const double e2 = 2.0 * (r.e.gb + r.e.elec);
            EXPECT_NEAR(sum, e2, 1e-10 * (std::fabs(r.e.gb) + std::fabs(r.e.elec)));
            EXPECT_NEAR(r.e.gb, plain.e.gb, 1e-11 * std::fabs(plain.e.gb));
            EXPECT_NEAR(r.e.elec, plain.e.elec, 1e-11 * std::fabs(plain.e.elec));
            EXPECT_NEAR(r.e.vdw, plain.e.vdw, 1e-11 * std::fabs(plain.e.vdw));
            double fmax = 0.0, worst = 0.0;
            for (std::size_t k = 0; k < plain.frc.size(); ++k) {
                fmax = std::max(fmax, std::fabs(plain.frc[k]));
                worst = std::max(worst, std::fabs(r.frc[k] - plain.frc[k]));
            }
            EXPECT_LE(worst, 1e-10 * fmax);
        }
    }
}

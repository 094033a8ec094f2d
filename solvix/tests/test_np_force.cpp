// The nonpolar term: cavity energies, the dispersion energy of an isolated atom in closed form,
// dispersion forces against central differences, the report lines and the force switch.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "kestro/core/run_options.h"
#include "lib/tests/unit_capture.h"
#include "solvix/dispersion_cavity.h"
#include "solvix/np_force.h"
#include "solvix/pb_arrays.h"
#include "solvix/pb_list.h"
#include "solvix/pb_records.h"
#include "solvix/poisson_boltzmann.h"
#include "solvix/solvent_accessibility.h"
#include "solvix/timer.h"

namespace {

using namespace kestro;
namespace sa = kestro::solvent_accessibility;
namespace pb = kestro::poisson_boltzmann;
namespace np = kestro::dispersion_cavity;

// Runs np_force on one to three atoms and compares its energies with closed forms and surface
// totals, its report with formatted text, and its forces with numerical derivatives. The solver
// takes much of its input from namespace-level variables, so the fixture sets these before each
// test and releases the arrays afterwards. A test first calls atoms(), which sizes the arrays and
// builds the pair list, and then call(), which may be repeated after x or an option has changed.
// Results land in ecav, edisp and f.
constexpr double pi = 3.141592653589793;

// Atoms of one type (A 1e6, B 1e3) or, for type 2, without dispersion; one residue each.
class Nonpolar : public ::testing::Test {
protected:
    std::int32_t n = 0;
    // parm maps a type pair to a 1-based place in cn1 and cn2: (1,1) to 1, the mixed pairs to 2,
    // (2,2) to 3. Only place 1 is nonzero, so type 2 takes no part in dispersion.
    std::vector<std::int32_t> rp, type, parm = {1, 2, 2, 3};
    std::vector<double> cn1 = {1e6, 0, 0}, cn2 = {1e3, 0, 0}, x, f;
    // The 7s are markers: a run that is switched off must leave them, and other runs must
    // overwrite them.
    double ecav = 7, edisp = 7;

    void SetUp() override {
        pbtimer_module::pbtimer_init();
        sa::maxsph = 400;
        sa::sprob = 0.557;
        sa::vprob = 1.3;
        sa::expthresh = 0.08;
        sa::radinc = 0.798;
        np::npopt = 2;
        np::decompopt = 2;
        np::use_rmin = 1;
        np::use_sav = 0;
        np::rhow_effect = 1.129;
        np::cavity_surften = 0.0378;
        np::cavity_offset = -0.5692;
        np::donpsa = 1;
        pb::cutnb = 0;
        pb::sasopt = 0;
        pb::ligand = 0;
        pb_module::pb_mdi = {};
        pb_module::pb_mdi.ndosas = 1;
        pb_module::pb_mdi.sas_counter = 1;
        pb_module::pb_mdl = {false, false, true, true};
        run_options::mdi.inp = 2;
        run_options::boxi.ifcap = 0;
    }
    void TearDown() override { release(); }
    // These arrays outlive the fixture object, so they are given back both after a test and before
    // atoms() sizes them for another atom count.
    void release() {
        sa::sa_free();
        for (auto* a : {&sa::radi, &sa::radip, &sa::radip2, &sa::radip3, &sa::nmax, &sa::nexp,
                        &sa::avnmax, &sa::avnexp, &sa::scrd, &sa::rmin, &sa::mdsig, &pb::acrd})
            a->release();
        for (auto* a : {&pb::nex, &pb::iex, &pb::iar1pb, &pb::iprshrt, &pb::outflag})
            a->release();
    }

    // Atoms at positions with surface radii rmin (radip = rmin + sprob).
    void atoms(const std::vector<double>& positions, const std::vector<double>& rmin,
               const std::vector<std::int32_t>& types) {
        release();
        x = positions;
        n = static_cast<std::int32_t>(rmin.size());
        type = types;
        rp.clear();
        for (int i = 1; i <= n + 1; ++i)
            rp.push_back(i);
        // A failed ASSERT here leaves only atoms(); the calling test carries on.
        for (auto* a : {&sa::radi, &sa::radip, &sa::radip2, &sa::radip3, &sa::nmax, &sa::nexp,
                        &sa::avnmax, &sa::avnexp, &sa::rmin, &sa::mdsig})
            ASSERT_TRUE(a->allocate(n));
        std::copy(rmin.begin(), rmin.end(), sa::rmin.begin());
        // Both radius arrays get the same values, so the surface radius expected by the tests is
        // rmin + sprob whichever of them is read.
        std::copy(rmin.begin(), rmin.end(), sa::radi.begin());
        ASSERT_TRUE(sa::scrd.allocate(3 * sa::sa_sphere_count(sa::maxsph)));
        sa::sa_sphere(sa::maxsph, std::span<double>(sa::scrd.data(), sa::scrd.size()));
        // Each pair is listed at most once, n(n-1)/2 in all, so this capacity cannot run out.
        // Widening n first keeps the product in 64 bits.
        const std::int64_t maxnba = std::int64_t{n} * n + 1;
        ASSERT_TRUE(pb::acrd.allocate(3 * n) && pb::nex.allocate(n) && pb::iex.allocate(64 * n) &&
                    pb::iar1pb.allocate(4 * (n + 1)) && pb::iprshrt.allocate(maxnba) &&
                    pb::outflag.allocate(n));
        std::copy(x.begin(), x.end(), pb::acrd.begin());
        // Offsets that are all zero give every atom an empty exclusion range, which is why excl
        // can stay empty.
        std::vector<std::int32_t> nshrt(n + 1, 0), excl, outflag(n, 0);
        std::vector<double> charge(n, 0.0), c1(maxnba), c2(maxnba), c3(maxnba);
        // The last three numbers are the squared cutoffs cutnb, cutsa and cutfd. With cutfd at
        // 1e4, pairs up to 100 A apart fall in the first shell, and cutnb = 0 drops none of them.
        // The coefficient arrays are local and discarded; the list itself stays in the pb arrays.
        pb::pb_atmlist(
            false, false,
            {n, 2, false, type, parm, excl, nshrt, cn1, cn2, charge, x, outflag, 0.0, 1e4, 1e4},
            {maxnba, std::span<std::int32_t>(pb::nex.data(), n),
             std::span<std::int32_t>(pb::iex.data(), 64 * n),
             std::span<std::int32_t>(pb::iar1pb.data(), 4 * (n + 1)),
             std::span<std::int32_t>(pb::iprshrt.data(), maxnba), c1, c2, c3});
        f.assign(3 * n, 0.0);
    }
    // Copies x to acrd again because tests move atoms between calls, and resets the counter and
    // the done flag so that a call doesn't start from what the previous one left. The pair list is
    // not rebuilt, so x may only change by amounts that keep the pairs in their shell.
    void call(bool on = true) {
        std::copy(x.begin(), x.end(), pb::acrd.begin());
        pb_module::pb_mdi.sas_counter = 1;
        sa::done_sa_driver = 0;
        np::np_force(n, n, 2, rp.data(), type.data(), parm.data(), cn1.data(), cn2.data(), x.data(),
                     f.data(), ecav, edisp, on);
    }
};

// The solute-water pair coefficients of type 1 before the density scaling.
void pair_coefficients(double& A, double& B, double& sigma) {
    // Half the solute sigma, (A/B)^(1/6) / 2 = 1.5811; adding the water half gives sigma = 3.1565.
    // The solute well depth is B / (256 h^6) = 1000 / 4000 = 0.25, and e is its geometric mean
    // with 0.152, about 0.195.
    const double h = 0.5 * std::pow(1e6 / 1e3, 1.0 / 6.0);
    sigma = h + 1.575376203287562;
    const double e = std::sqrt(1e3 / (256 * std::pow(h, 6)) * 0.152);
    B = 4 * e * std::pow(sigma, 6);
    A = std::pow(sigma, 6) * B;
}

TEST_F(Nonpolar, IsolatedAtomInClosedForm) {
    double A, B, sigma;
    pair_coefficients(A, B, sigma);
    // The factor 1.129 repeats rhow_effect from SetUp; the two must change together.
    const double rhow = 0.03333 * 1.129;
    for (int form : {1, 2}) {
        SCOPED_TRACE(form);
        np::decompopt = form;
        atoms({1, 2, 3}, {3.2}, {1});
        call();
        const double R = 3.2 + 0.557;
        ASSERT_GT(R, sigma);
        // Integrates over the space outside R = 3.757: 4 pi r^2 B / r^6 gives 4 pi B / (3 R^3),
        // and r^2 A / r^12 gives A / (9 R^9). Form 1 keeps only the attractive part.
        const double want =
            form == 1 ? -(4 * pi / 3) * rhow * B / std::pow(R, 3)
                      : 4 * pi * rhow * (A / (9 * std::pow(R, 9)) - B / (3 * std::pow(R, 3)));
        EXPECT_NEAR(edisp, want, 1e-10 * std::abs(want));
        for (double v : f)
            EXPECT_EQ(v, 0.0);
    }
}

TEST_F(Nonpolar, CavityEnergiesAndLines) {
    atoms({0, 0, 0, 2.5, 0, 0}, {1.7, 1.5}, {1, 2});
    np::npopt = 1;
    struct Case {
        int use_sav;
    };
    for (int use : {0, 1, 2}) {
        SCOPED_TRACE(use);
        np::use_sav = use;
        call();
        // The constants are cavity_surften and cavity_offset from SetUp. With use_sav 2 the offset
        // is dropped too, so the energy is zero and not -0.5692.
        const double want = use == 0   ? 0.0378 * sa::prtsas - 0.5692
                            : use == 1 ? 0.0378 * sa::prtsav - 0.5692
                                       : 0.0;
        EXPECT_EQ(ecav, want);
        EXPECT_EQ(edisp, 0.0);
        // Without this a zero volume would pass, with the energy equal to the bare offset.
        if (use == 1)
            EXPECT_GT(sa::prtsav, 0.0);
    }
    pb_module::pb_mdl.print_due = true;
    pb_module::pb_mdl.verbose_on = true;
    np::npopt = 2;
    np::use_sav = 2;
    kestro::testing::Unit_capture log(6);
    call();
    const std::string text = log.text();
    EXPECT_NE(
        text.find(ffmt::format("(1x,a,2f12.4)", {"Nonpolar SAS/SAV", sa::prtsas, sa::prtsav}) +
                  "\n Cavity solvation energy      0.0000\n" +
                  ffmt::format("(1x,a,f12.4)", {"Dispersion solvation energy", edisp}) + "\n"),
        std::string::npos)
        << text;
}

TEST_F(Nonpolar, SwitchedOffTouchesNothing) {
    atoms({0, 0, 0, 2.5, 0, 0}, {1.7, 1.5}, {1, 1});
    // Has to come after atoms(), which zeroes f.
    f = {1, 2, 3, 4, 5, 6};
    call(false);
    EXPECT_EQ(ecav, 7.0);
    EXPECT_EQ(edisp, 7.0);
    EXPECT_EQ(f, (std::vector<double>{1, 2, 3, 4, 5, 6}));
}

// Forces against central differences of edisp at displacements that flip no dot.
TEST_F(Nonpolar, DispersionForcesAreMinusTheGradient) {
    struct Case {
        const char* name;
        std::vector<double> x, r;
        std::vector<std::int32_t> types;
        int form;
    };
    const Case cases[] = {
        {"two atoms, decompopt 1", {0, 0, 0, 2.9, 0.4, -0.3}, {1.9, 1.6}, {1, 1}, 1},
        {"two atoms, decompopt 2", {0, 0, 0, 2.9, 0.4, -0.3}, {1.9, 1.6}, {1, 1}, 2},
        {"three atoms, decompopt 3",
         {0, 0, 0, 2.9, 0.4, -0.3, 1.0, 2.6, 0.5},
         {1.9, 1.6, 1.8},
         {1, 1, 2},
         3},
        {"three atoms close, decompopt 2",
         {0, 0, 0, 1.4, 0.2, -0.1, 0.5, 1.3, 0.2},
         {1.9, 1.6, 1.8},
         {1, 1, 1},
         2},
    };
    const double delta = 1e-5;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        np::decompopt = c.form;
        atoms(c.x, c.r, c.types);
        call();
        const std::vector<double> force = f;
        // The energy is a sum over surface dots, so it jumps when a dot becomes covered or
        // exposed. The per-atom counts are kept to verify that no displaced run changed them;
        // otherwise the difference quotient would be meaningless.
        std::vector<double> counts(sa::nexp.begin(), sa::nexp.end());
        double worst = 0, scale = 0;
        for (int k = 0; k < 3 * n; ++k) {
            double e[2];
            for (int side = 0; side < 2; ++side) {
                // Starts again from the undisplaced positions so that shifts don't add up over
                // coordinates.
                x = c.x;
                x[k] += side == 0 ? delta : -delta;
                f.assign(3 * n, 0.0);
                call();
                e[side] = edisp;
                ASSERT_EQ(std::vector<double>(sa::nexp.begin(), sa::nexp.end()), counts)
                    << "a dot flipped at coordinate " << k;
            }
            const double numeric = -(e[0] - e[1]) / (2 * delta);
            worst = std::max(worst, std::abs(numeric - force[k]));
            scale = std::max(scale, std::abs(force[k]));
        }
        EXPECT_GT(scale, 0.0);
        // Measured against the largest force component, since a component near zero could not meet
        // a relative limit of its own.
        EXPECT_LT(worst, 1e-6 * scale + 1e-9);
    }
}

} // namespace

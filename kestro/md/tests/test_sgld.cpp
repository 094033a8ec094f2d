// Self-guided dynamics: the derived factors and the parameter block of the set-up, the two steps
// against a plain Langevin or leap-frog update when nothing guides, the closed form of the local
// averages under uniform motion, the bonded partner lists and the guiding map.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "kestro/core/run_options.h"
#include "kestro/core/state.h"
#include "kestro/md/sgld.h"
#include "kestro/md/tests/random_position.h"
#include "lib/random.h"
#include "lib/tests/unit_capture.h"

namespace {

namespace sg = kestro::sgld;
namespace ro = kestro::run_options;
using kestro::Word4;
using kestro::testing::exit_status_of;
using kestro::testing::Unit_capture;

constexpr double kb = 0.001987192;
constexpr double to_internal = 20.455;

// A chain of atoms in one residue, all called C, with its excluded-atom lists (1-2 and 1-3
// partners of higher number) and the 1-4 pairs i, i + 3.
struct Chain {
    explicit Chain(int n) : natom(n) {
        names.assign(n, Word4("C"));
        types.assign(n, Word4("CT"));
        ipres = {1, n + 1};
        labels = {Word4("ALK")};
        for (int i = 1; i <= n; ++i) {
            int count = 0;
            for (int j = i + 1; j <= std::min(n, i + 3); ++j) {
                natex.push_back(j);
                ++count;
            }
            if (count == 0) { // place holder of an atom without partners
                natex.push_back(0);
                count = 1;
            }
            numex.push_back(count);
        }
        for (int i = 1; i + 3 <= n; ++i)
            pairs14.insert(pairs14.end(), {i, i + 3, 1});
        for (int i = 0; i < n; ++i) {
            mass.push_back(12.0 + i);
            crd.insert(crd.end(), {1.5 * i, 0.3 * i * i, -0.2 * i});
            vel.insert(vel.end(), {0.01 * (i + 1), -0.02, 0.005 * i});
        }
    }
    sg::Sgld_topology topology() const {
        sg::Sgld_topology t;
        t.nres = 1;
        t.atom_names = names;
        t.atom_types = types;
        t.residue_pointer = ipres;
        t.residue_labels = labels;
        t.numex = numex;
        t.natex = natex;
        t.pairs14 = pairs14;
        return t;
    }
    int natom;
    std::vector<Word4> names, types, labels;
    std::vector<std::int32_t> ipres, numex, natex, pairs14;
    std::vector<double> mass, crd, vel;
};

class Sgld : public ::testing::Test {
protected:
    void SetUp() override {
        ro::mdr.dt = 0.002;
        ro::mdr.temp0 = 300;
        ro::mdr.gamma_ln = 0;
        sg::isgld = 1;
        sg::isgsta = 1;
        sg::isgend = 0;
        sg::sgtype = 1;
        sg::sgmask = ":*";
        sg::sgldr = {};
        sg::sgldr.sgsize = 3;
        sg::sgldr.tsgavg = 0.2;
        sg::sgldr.tsgavp = 2.0;
        kestro::random::vxrset(2718);
    }
    // Runs the set-up on `chain`, its parameter block captured in `block`.
    void setup(const Chain& chain) {
        Unit_capture log(6);
        sg::psgld(chain.natom, chain.topology(), chain.mass, chain.crd, chain.vel, 0);
        block = log.text();
    }
    std::string block;
};

TEST_F(Sgld, GuidingFactorsOfTheSetUp) {
    struct Case {
        const char* name;
        int isgld;
        double sgft, sgff, tempsg;
        double sgfti, sgffi, psgldg;
    };
    const double cubic = 0.32471795724474602; // real root of y^3 - y - 1, less 1
    const Case cases[] = {
        {"defaults", 1, 0, 0, 0, 0, 0, 0},
        {"sgft 1: the cubic root", 1, 1, 0, 0, 1, 0, cubic},
        {"sgft 2: above 1", 1, 2, 0, 0, 2, 0, std::sqrt(3.0) - 1},
        {"isgld 3 derives sgfti", 3, 0, 0.5, 0, 2.25 - 1 / 1.5, 0.5,
         std::sqrt(1 + 2.25 - 1 / 1.5) - 1},
        {"isgld 3 derives sgffi", 3, 0.4, 0.1, 0, 0.4, sg::guiding_parameter(0.4),
         sg::guiding_parameter(0.4)},
        {"a small factor", 1, 1e-6, 0, 0, 1e-6, 0, sg::guiding_parameter(1e-6)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        sg::isgld = c.isgld;
        sg::sgldr.sgft = c.sgft;
        sg::sgldr.sgff = c.sgff;
        sg::sgldr.tempsg = c.tempsg;
        setup(Chain(3));
        const auto& r = sg::sgldr;
        EXPECT_NEAR(r.sgfti, c.sgfti, 1e-12);
        EXPECT_NEAR(r.sgffi, c.sgffi, 1e-12);
        EXPECT_NEAR(r.psgldg, c.psgldg, 1e-12);
        // Up to 1, psgldg solves the cubic of sgfti: s = (1 + P)^2 - 1 / (1 + P).
        const double y = 1 + r.psgldg;
        if (r.sgfti <= 1)
            EXPECT_NEAR(y * y - 1 / y, r.sgfti, 1e-12);
        EXPECT_NEAR(r.sgtref / r.tempsg, 1 - r.psgldg + r.sgffi, 1e-12);
    }
    EXPECT_NEAR(sg::guiding_parameter(1.0), 0.3247, 5e-5);
    EXPECT_NEAR(2.25 - 1 / 1.5, 1.5833, 5e-5);
    EXPECT_NEAR(std::sqrt(1 + 2.25 - 1 / 1.5) - 1, 0.6073, 5e-5);
    // Small and negative factors still solve the cubic.
    for (double s : {1e-7, 1e-5, -0.5, -3.0, 0.999}) {
        const double y = 1 + sg::guiding_parameter(s);
        EXPECT_NEAR(y * y * y - s * y - 1, 0.0, 1e-12) << s;
    }
}

TEST_F(Sgld, EffectiveTemperatureFixesTheOtherFactor) {
    // With sgft set, tempsg fixes sgffi; with sgft 0 it fixes psgldg and sgfti.
    sg::sgldr.sgft = 0.3;
    sg::sgldr.tempsg = 400;
    setup(Chain(3));
    const double q = 1 - 300.0 / 400.0;
    EXPECT_NEAR(sg::sgldr.sgffi, sg::guiding_parameter(0.3) - q, 1e-14);
    EXPECT_NEAR(sg::sgldr.sgtref / sg::sgldr.tempsg, 1 - sg::sgldr.psgldg + sg::sgldr.sgffi, 1e-14);

    SetUp();
    sg::sgldr.sgff = 0.1;
    sg::sgldr.tempsg = 400;
    setup(Chain(3));
    const double p = q + 0.1;
    EXPECT_NEAR(sg::sgldr.psgldg, p, 1e-14);
    EXPECT_NEAR(sg::sgldr.sgfti, (1 + p) * (1 + p) - 1 / (1 + p), 1e-14);
}

TEST_F(Sgld, RangesAndAveragingTimesAreRepaired) {
    sg::isgsta = -2;
    sg::isgend = 99;
    sg::sgldr.tsgavg = 0.001;
    sg::sgldr.tsgavp = 0.0005;
    ro::mdr.temp0 = 0;
    setup(Chain(4));
    EXPECT_EQ(sg::isgsta, 1);
    EXPECT_EQ(sg::isgend, 4);
    EXPECT_DOUBLE_EQ(sg::sgldr.tsgavg, 0.002);
    EXPECT_DOUBLE_EQ(sg::sgldr.tsgavp, 0.02);
    EXPECT_DOUBLE_EQ(sg::sgldr.sgtref, 300);
    EXPECT_NE(block.find("  Guiding range from     1  to        4 with        4 guiding atoms"),
              std::string::npos);

    SetUp();
    sg::isgsta = 2;
    sg::isgend = 0;
    sg::sgmask = "@C";
    setup(Chain(4));
    EXPECT_EQ(sg::isgend, 4);
    EXPECT_EQ(sg::nsgatom, 3);
    EXPECT_EQ(sg::sgatoms, (std::vector<std::int32_t>{0, 1, 1, 1}));
    EXPECT_DOUBLE_EQ(sg::sgldr.sgmsum, 13.0 + 14.0 + 15.0);
}

TEST_F(Sgld, ParameterBlockByteForByte) {
    sg::sgtype = 3;
    setup(Chain(5));
    EXPECT_EQ(block, "  _________________ SGMD/SGLD parameters _________________\n"
                     "  Parameters for self-guided Molecular/Langevin dynamics (SGMD/SGLD) "
                     "simulation\n"
                     "\n"
                     "  Guiding range from     1  to        5 with        5 guiding atoms\n"
                     "  Local averaging time: tsgavg:     0.2000 ps,  tsgavp:     2.0000 ps\n"
                     "  SGMDg  method is used to enhance conformational search. \n"
                     "  sgfti:   0.0000 psgldg:   0.0000\n"
                     "  sgffi:   0.0000\n"
                     "  Guided sampling effective temperature (TEMPSG):   300.00\n"
                     "  SGTYPE=3, Guiding forces are averaged over 1-2,1-3,1-4 bonded structures\n"
                     "  Output properties:\n"
                     "  SGMD/SGLD:  SGGAMMA TEMPLF  TEMPHF  EPOTLF EPOTHF EPOTLLF SGWT\n"
                     "         SGMD/SGLD weighting factor =exp(SGWT)\n"
                     " _______________________________________________________\n"
                     "\n");
    EXPECT_EQ(sg::sglabel, "SGMD:");

    SetUp();
    ro::mdr.gamma_ln = 5;
    sg::sgldr.sgfg = 0.19;
    sg::sgtype = 4;
    setup(Chain(2));
    EXPECT_NE(block.find("  SGLD-GLE method is used to mantain a canonical distribution. \n"
                         "  momentum factor sgfgi=   0.1900 random force factor fsgldg= -0.1000\n"
                         "  Collision frequency:    5.00 /ps\n"),
              std::string::npos)
        << block;
    EXPECT_NE(block.find("  SGTYPE=4, Guiding forces are averaged over a cutoff:   3.0000\n"),
              std::string::npos);
    EXPECT_EQ(sg::sglabel, "SGLD:");
}

TEST_F(Sgld, StartingAveragesAndRunningValues) {
    setup(Chain(3));
    const auto& r = sg::sgldr;
    const Chain c(3);
    const double a1 = 0.002 / 0.2;
    EXPECT_DOUBLE_EQ(r.sgrate, 1 / (to_internal * 0.2));
    for (int k = 0; k < 9; ++k) {
        EXPECT_DOUBLE_EQ(sg::avgx0[k], c.crd[k]);
        EXPECT_DOUBLE_EQ(sg::avgx1[k], c.crd[k] - std::sqrt(a1) * c.vel[k] / r.sgrate);
        EXPECT_DOUBLE_EQ(sg::avgx2[k], sg::avgx1[k] - a1 * c.vel[k] / r.sgrate);
    }
    // Every atom starts with a guiding friction of 0.01 / ps.
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(-sg::sgfps[i] / sg::sgpps[i] * to_internal, 0.01, 1e-9);
    EXPECT_DOUBLE_EQ(r.templf, a1 * 300);
    EXPECT_DOUBLE_EQ(r.temphf, 300 - a1 * 300);
    EXPECT_GT(r.epotlf, 1e10);

    kestro::state::State_rec ener;
    ener.pot.tot = -42.5;
    sg::sgenergy(ener);
    EXPECT_EQ(ener.sgld.epotlf, -42.5);
    EXPECT_EQ(ener.sgld.epotllf, -42.5);
    EXPECT_EQ(ener.sgld.epothf, 0.0);
    EXPECT_EQ(ener.sgld.sgwt, 0.0);
    ener.pot.tot = -40.0;
    sg::sgenergy(ener);
    const double lf = (1 - a1) * -42.5 + a1 * -40.0;
    EXPECT_DOUBLE_EQ(ener.sgld.epotlf, lf);
    EXPECT_DOUBLE_EQ(ener.sgld.epotllf, (1 - a1) * -42.5 + a1 * lf);
    EXPECT_DOUBLE_EQ(ener.sgld.epothf, -40.0 - lf);

    sg::sg_fix_degree_count(6, 27, 0, 0);
    EXPECT_EQ(sg::sgldr.sgndf, 21);
}

// With zero guiding factors SGMD changes nothing and SGLD is the plain Langevin step.
TEST_F(Sgld, ZeroGuidingFactorsLeaveThePlainDynamics) {
    const Chain c(6);
    std::vector<double> winv;
    for (double m : c.mass)
        winv.push_back(1 / m);
    const double dt_int = to_internal * 0.002;
    for (int sgtype : {1, 2, 4}) {
        SCOPED_TRACE(sgtype);
        SetUp();
        sg::sgtype = sgtype;
        setup(c);
        std::vector<double> f(18), v = c.vel;
        for (int k = 0; k < 18; ++k)
            f[k] = std::sin(1.0 + k) * 3.0;
        const std::vector<double> f0 = f;
        kestro::state::State_rec ener;
        for (int step = 0; step < 3; ++step)
            sg::sgmdw(6, 1, 6, dt_int, ener, c.mass, winv, c.crd, f, v);
        EXPECT_EQ(std::memcmp(f.data(), f0.data(), f.size() * sizeof(double)), 0);
    }

    SetUp();
    ro::mdr.gamma_ln = 2;
    sg::sgmask = "@C | !@C";
    sg::isgend = 4; // atoms 5 and 6 take the plain step inside the same loop
    setup(c);
    const double gam = 2 / to_internal;
    const double gdt = gam * dt_int;
    std::vector<double> f(18), v = c.vel;
    for (int k = 0; k < 18; ++k)
        f[k] = std::cos(2.0 + k);
    for (int step = 0; step < 4; ++step) {
        kestro::random::Rand_gen_state replay = kestro::random::default_rand_gen;
        std::vector<double> fe = f, ve = v;
        for (int i = 0; i < 6; ++i) {
            const double sigma = std::sqrt(2 * gam * kb * 300 * c.mass[i] / dt_int);
            for (int k = 0; k < 3; ++k) {
                double r = 0;
                kestro::random::gauss_gen(replay, 0.0, sigma, r);
                const int n = 3 * i + k;
                fe[n] += r;
                ve[n] = ((2 - gdt) * ve[n] + 2 * dt_int * fe[n] / c.mass[i]) / (2 + gdt);
            }
        }
        kestro::state::State_rec ener;
        EXPECT_TRUE(kestro::testing::consumed_gauss(
            [&] { sg::sgldw(6, 1, 6, dt_int, 300, ener, c.mass, winv, c.crd, f, v); }, 18));
        for (int n = 0; n < 18; ++n) {
            EXPECT_NEAR(f[n], fe[n], 1e-13 * std::abs(fe[n]) + 1e-300);
            EXPECT_NEAR(v[n], ve[n], 1e-13 * std::abs(ve[n]) + 1e-300);
        }
        f = fe;
        v = ve;
    }
}

// An atom moving uniformly: the local average lags by a0 v dt / a1, so the guiding momentum is
// m v (1 - dt / tsgavg), and the second average lags the first by as much, so the guiding force
// vanishes. Seen through SGMD with the force factor 1: the force stops changing.
TEST_F(Sgld, UniformMotionReachesTheClosedForm) {
    sg::isgld = 2;
    sg::sgldr.sgff = 1.0;
    Chain c(1);
    c.vel = {0.3, -0.1, 0.05};
    setup(c);
    const double dt_int = to_internal * 0.002;
    const std::vector<double> winv = {1 / c.mass[0]};
    kestro::state::State_rec ener;
    std::vector<double> f(3);
    for (int step = 0; step < 4000; ++step) {
        for (int k = 0; k < 3; ++k)
            c.crd[k] += dt_int * c.vel[k];
        f = {1.0, 2.0, 3.0};
        sg::sgmdw(1, 1, 1, dt_int, ener, c.mass, winv, c.crd, f, c.vel);
    }
    const double m = c.mass[0];
    for (int k = 0; k < 3; ++k) {
        const double vsg = m * sg::sgldr.sgrate * (c.crd[k] - sg::avgx1[k]);
        EXPECT_NEAR(vsg, m * c.vel[k] * (1 - 0.002 / 0.2), 1e-9 * m);
        EXPECT_NEAR(f[k], 1.0 + k, 1e-9);
    }
}

TEST_F(Sgld, PartnerListsOfAChain) {
    const Chain c(6); // entries: 1-2, 1-3 and 1-4 partners of higher number
    for (int sgtype : {2, 3}) {
        SCOPED_TRACE(sgtype);
        sg::sgtype = sgtype;
        sg::make_sgavg_mask_list(6, static_cast<int>(c.natex.size()), c.numex, c.natex,
                                 static_cast<int>(c.pairs14.size() / 3), c.pairs14);
        for (int i = 1; i <= 6; ++i) {
            const auto& list = sg::atm_sg_maskdata[i - 1];
            std::vector<int> partners(sg::atm_sg_mask.begin() + list.offset,
                                      sg::atm_sg_mask.begin() + list.offset + list.count);
            std::sort(partners.begin(), partners.end());
            std::vector<int> expected;
            for (int j = 1; j <= 6; ++j) {
                const int d = std::abs(i - j);
                if (d >= 1 && (d <= 2 || (d == 3 && sgtype == 3)))
                    expected.push_back(j);
            }
            EXPECT_EQ(partners, expected) << "atom " << i;
        }
    }
    // Lists are filled in order of discovery, each partner once in both directions.
    sg::sgtype = 3;
    const std::vector<std::int32_t> numex = {2, 1, 1}, natex = {2, 3, 3, 0};
    sg::make_sgavg_mask_list(3, 4, numex, natex, 0, {});
    EXPECT_EQ(std::vector<int>(sg::atm_sg_mask.begin(), sg::atm_sg_mask.begin() + 6),
              (std::vector<int>{2, 3, 1, 3, 1, 2}));
}

TEST_F(Sgld, BondedGroupsAverageOverTheirPartners) {
    sg::sgtype = 3;
    const Chain c(4);
    setup(c);
    // Atom 2's group is every atom of the chain: all lie within three bonds.
    const double total = 12 + 13 + 14 + 15;
    EXPECT_DOUBLE_EQ(sg::sgmass[1], total);
    double x = 0;
    for (int i = 0; i < 4; ++i)
        x += c.mass[i] * c.crd[3 * i];
    EXPECT_DOUBLE_EQ(sg::avgx0[3], x / total);
}

TEST_F(Sgld, RefusalsNameTheirCause) {
    const Chain c(4);
    sg::sgtype = 2;
    {
        Unit_capture log(6);
        EXPECT_EQ(
            exit_status_of([&] { sg::make_sgavg_mask_list(4, 2, c.numex, c.natex, 1, c.pairs14); }),
            1);
        EXPECT_EQ(log.text(),
                  "SGBOND: The total number of sg substructure exceeds that stipulated by the\n"
                  "SGBOND: prmtop.  This is likely due to a very high density of added extra "
                  "points.\n"
                  "SGBOND: Scale back the model detail, or contact the developers for a "
                  "workaround.\n");
    }
    struct Case {
        const char* name;
        std::vector<std::int32_t> numex, natex;
        const char* text;
    };
    const Case cases[] = {
        {"entry past the atoms", {1, 1, 1, 1}, {2, 9, 4, 0}, "(9) is not an atom of 1 to 4"},
        {"list too short", {3, 3, 3, 1}, {2, 3, 4}, "the list holds 3"},
        {"negative count", {1, -1, 1, 1}, {2, 3, 4, 0}, "negative excluded-atom count"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Unit_capture log(6);
        EXPECT_EQ(exit_status_of([&] {
                      sg::make_sgavg_mask_list(4, static_cast<int>(k.natex.size()), k.numex,
                                               k.natex, 0, {});
                  }),
                  1);
        EXPECT_NE(log.text().find(k.text), std::string::npos) << log.text();
    }
    Unit_capture log(6);
    std::vector<double> f(12), v(12);
    kestro::state::State_rec ener;
    sg::sgatoms.clear();
    EXPECT_EQ(exit_status_of([&] { sg::sgmdw(4, 1, 4, 1.0, ener, c.mass, c.mass, c.crd, f, v); }),
              1);
    EXPECT_NE(log.text().find("sgmdw: self-guiding is not set up for 4 atoms"), std::string::npos);
}

// The map: bounds a whole cell beyond the atoms, truncated toward zero, corner weights, the
// mean removal, reuse of the grid and both boundary stops.
TEST_F(Sgld, GuidingMap) {
    sg::sgldr.sgsize = 3;
    sg::gxmin = sg::gymin = sg::gzmin = 1e8;
    sg::gxmax = sg::gymax = sg::gzmax = -1e8;
    std::vector<double> crd = {1.5, -4.5, 3.0};
    sg::mapinit(1, 1, crd);
    EXPECT_EQ(sg::gxmin, -3);
    EXPECT_EQ(sg::gxmax, 3);
    EXPECT_EQ(sg::ngridx, 3);
    EXPECT_EQ(sg::gymin, -6);
    EXPECT_EQ(sg::gymax, 0);
    EXPECT_EQ(sg::ngridy, 3);
    EXPECT_EQ(sg::gzmin, 0);
    EXPECT_EQ(sg::gzmax, 6);
    EXPECT_EQ(sg::ngridxyz, 27);

    // A second build with the atom still inside keeps the grid.
    const double* storage = sg::rhom.data();
    crd = {1.0, -4.0, 3.5};
    sg::mapinit(1, 1, crd);
    EXPECT_EQ(sg::rhom.data(), storage);
    EXPECT_EQ(sg::ngridxyz, 27);
    // An atom on the upper bound has no cell above it: the grid grows.
    crd = {1.0, 0.0, 3.5};
    sg::mapinit(1, 1, crd);
    EXPECT_EQ(sg::gymin, -3);
    EXPECT_EQ(sg::gymax, 3);
    EXPECT_EQ(sg::ngridy, 3);

    sg::gxmin = sg::gymin = sg::gzmin = 1e8;
    sg::gxmax = sg::gymax = sg::gzmax = -1e8;

    // An atom at a grid point puts all its mass on the far corner of its cell.
    sg::isgsta = 1;
    sg::isgend = 2;
    sg::sgldr.sgavg0 = 0.99;
    sg::sgldr.sgavg1 = 0.01;
    sg::sgldr.sgrate = 0.1;
    sg::avgx0.assign(6, 0.0);
    sg::avgx1.assign(6, 0.0);
    sg::avgx2.assign(6, 0.0);
    const double zero[3] = {0, 0, 0};
    crd = {0.0, 0.0, 3.0, 0.7, 1.1, 4.2};
    std::vector<double> mass = {2.0, 5.0}, vel = {0.1, 0.2, 0.3, -0.1, 0.0, 0.4};
    sg::mapbuild(1, 1, 1.0, mass, crd, vel, zero, zero);
    // Cell (2, 2, 2) of the atom at (0, 0, 3): grid x and y from -3, z from 0.
    auto at = [](int ix, int iy, int iz) {
        return static_cast<std::size_t>((ix - 1) + sg::ngridx * ((iy - 1) + sg::ngridy * (iz - 1)));
    };
    EXPECT_DOUBLE_EQ(sg::rhom[at(3, 3, 3)], 2.0);
    double mass_sum = 0;
    for (double m : sg::rhom)
        mass_sum += m;
    EXPECT_DOUBLE_EQ(mass_sum, 2.0);
    // One atom alone: its corner holds the mean, so after the removal it reads zero.
    double vsg[3], fsg[3];
    sg::mapvalues(2.0, &crd[0], vsg, fsg);
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(vsg[k], 0.0, 1e-15);
        EXPECT_NEAR(fsg[k], 0.0, 1e-15);
    }

    // Two atoms: the mass-weighted mean of each property over the map is zero after the
    // removal, and an empty point holds minus the mean.
    sg::mapbuild(1, 2, 1.0, mass, crd, vel, zero, zero);
    double total = 0, weighted[6] = {};
    for (std::size_t p = 0; p < sg::rhom.size(); ++p) {
        total += sg::rhom[p];
        const double* arrays[6] = {sg::rhovx.data(), sg::rhovy.data(), sg::rhovz.data(),
                                   sg::rhoax.data(), sg::rhoay.data(), sg::rhoaz.data()};
        for (int q = 0; q < 6; ++q)
            weighted[q] += sg::rhom[p] * arrays[q][p];
    }
    EXPECT_DOUBLE_EQ(total, 7.0);
    for (double w : weighted)
        EXPECT_NEAR(w, 0.0, 1e-12);
    EXPECT_EQ(sg::rhom[at(1, 1, 1)], 0.0);
    EXPECT_NE(sg::rhovz[at(1, 1, 1)], 0.0);
    EXPECT_EQ(sg::rhovz[at(1, 1, 1)], sg::rhovz[at(3, 1, 1)]);

    // Positions outside the grid stop with their messages.
    struct Stop {
        double x, y, z;
        const char* text;
    };
    for (const Stop& s : {Stop{-3.5, 0, 3, "Position outside of lower boundary"},
                          Stop{0, 0, 6.5, "Position outside of higher boundary"}}) {
        Unit_capture log(6);
        const double pos[3] = {s.x, s.y, s.z};
        EXPECT_EQ(exit_status_of([&] { sg::mapvalues(1.0, pos, vsg, fsg); }), 1);
        EXPECT_EQ(log.text(), std::string(s.text) + "\n");
    }
}

} // namespace

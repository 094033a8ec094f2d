// The induced-charge energy and boundary forces against the Born and Kirkwood values, the
// lattice-corrected charge-potential energy of the same ions, the forces against central
// differences of the energy and the symmetry of a pair, and the share of a surface force among
// the atoms that define its point.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "lib/tests/unit_capture.h"
#include "solvix/blk_green.h"
#include "solvix/pb_dbfrc.h"
#include "solvix/tests/solvated_ions.h"

namespace {

using namespace kestro::poisson_boltzmann;
using kestro::testing::exit_status_of;
using kestro::testing::Solvated_ions;
using kestro::testing::Unit_capture;

constexpr double coulomb = 332.0522;

class Db : public ::testing::Test {
protected:
    void SetUp() override { pb_green(); }
    void TearDown() override { kestro::testing::Sa_system::release(); }
};

double born(double q, double a, double ein, double eout) {
    return -0.5 * coulomb * q * q / a * (1 / ein - 1 / eout);
}

TEST_F(Db, BornEnergyOfAnIon) {
    struct Case {
        const char* name;
        double q, h, ein;
        int road;
        double tolerance;
    } cases[] = {
        {"induced charges, eps 1, 0.5 A", 1, 0.5, 1, 2, 0.05},
        {"induced charges, eps 1, 0.25 A", 1, 0.25, 1, 2, 0.02},
        {"induced charges, eps 2, 0.5 A", -1, 0.5, 2, 2, 0.05},
        {"induced charges, eps 2, 0.25 A", -1, 0.25, 2, 2, 0.02},
        {"lattice-corrected, eps 1, 0.25 A", 1, 0.25, 1, 1, 0.03},
        {"lattice-corrected, eps 2, 0.25 A", -1, 0.25, 2, 1, 0.03},
    };
    for (const auto& c : cases) {
        Solvated_ions s;
        s.build({0, 0, 0}, {c.q}, {2.0}, c.h, c.ein, 80, 0, c.road == 2 ? 6 : 5);
        const double e = c.road == 2 ? s.road2() : s.road1();
        const double ref = born(c.q, 2.0, c.ein, 80);
        EXPECT_NEAR(e / ref, 1.0, c.tolerance) << c.name << ": " << e << " against " << ref;
        kestro::testing::Sa_system::release();
    }
}
// The pair's energy less each ion's with the other uncharged (same cavities and grid): the
// screening of their Coulomb energy, q1 q2 (1/eout - 1/ein) / d.
TEST_F(Db, PairEnergyIsTheScreenedCoulombEnergy) {
    struct Case {
        const char* name;
        double d, q1, q2;
        int road;
    } cases[] = {
        {"like, 12 A", 12, 1, 1, 2},
        {"opposite, 12 A", 12, 1, -1, 2},
        {"like, 16 A", 16, -1, -1, 2},
        {"opposite, 16 A", 16, -1, 1, 2},
        {"lattice-corrected, like, 12 A", 12, 1, 1, 1},
        {"lattice-corrected, opposite, 16 A", 16, 1, -1, 1},
    };
    for (const auto& c : cases) {
        double e[3];
        const double q[3][2] = {{c.q1, c.q2}, {c.q1, 0}, {0, c.q2}};
        for (int k = 0; k < 3; ++k) {
            Solvated_ions s;
            s.build({-c.d / 2, 0, 0, c.d / 2, 0, 0}, {q[k][0], q[k][1]}, {2.0, 2.0}, 0.5, 1, 80, 0,
                    c.road == 2 ? 6 : 5);
            e[k] = c.road == 2 ? s.road2() : s.road1();
            kestro::testing::Sa_system::release();
        }
        const double ref = coulomb * c.q1 * c.q2 * (1 / 80.0 - 1) / c.d;
        EXPECT_NEAR((e[0] - e[1] - e[2]) / ref, 1.0, 0.03) << c.name;
    }
}

// Forces of a pair on the x axis: equal and opposite, and minus the derivative of the energy
// with the separation (atoms stay on nodes as it changes by one grid step each way).
TEST_F(Db, PairForcesFollowTheEnergy) {
    struct Case {
        const char* name;
        double q1, q2;
        int road;
    } cases[] = {
        {"induced charges, like", 1, 1, 2},
        {"induced charges, opposite", 1, -1, 2},
        {"lattice-corrected, opposite", 1, -1, 1},
    };
    const double d = 9.0, step = 0.5;
    for (const auto& c : cases) {
        auto run = [&](double sep, std::vector<double>* f) {
            Solvated_ions s;
            s.build({-sep / 2, 0, 0, sep / 2, 0, 0}, {c.q1, c.q2}, {2.0, 2.0}, step, 1, 80, 0,
                    c.road == 2 ? 6 : 5);
            const double e = c.road == 2 ? s.road2(f) : s.road1(f);
            kestro::testing::Sa_system::release();
            return e;
        };
        std::vector<double> f;
        run(d, &f);
        const double dedd = (run(d + step, nullptr) - run(d - step, nullptr)) / (2 * step);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(f[k] + f[3 + k], 0.0, 2e-4 * std::abs(f[0])) << c.name << " " << k;
        EXPECT_NEAR(f[3], -dedd, 0.02 * std::abs(dedd)) << c.name;
    }
}

// Two ions close enough for a reentrant surface between them: the reentrant points' forces go
// to both atoms, equal and opposite, and follow the energy.
TEST_F(Db, ReentrantPairForcesFollowTheEnergy) {
    const double d = 4.5, step = 0.5;
    auto run = [&](double sep, std::vector<double>* f, std::int32_t* reentrant) {
        Solvated_ions s;
        s.build({-sep / 2, 0, 0, sep / 2, 0, 0}, {0.5, -0.5}, {2.0, 2.0}, step, 1, 80, 0, 6);
        if (reentrant) {
            *reentrant = 0;
            for (std::int32_t b = 0; b < s.nbnd; ++b)
                *reentrant += s.iepsav[static_cast<std::size_t>(4 * b + 3)] < 0;
        }
        const double e = s.road2(f);
        kestro::testing::Sa_system::release();
        return e;
    };
    std::vector<double> f;
    std::int32_t reentrant = 0;
    run(d, &f, &reentrant);
    EXPECT_GT(reentrant, 0);
    const double dedd =
        (run(d + step, nullptr, nullptr) - run(d - step, nullptr, nullptr)) / (2 * step);
    EXPECT_NEAR(f[0] + f[3], 0.0, 1e-3 * std::abs(f[0]));
    EXPECT_NEAR(f[3], -dedd, 0.05 * std::abs(dedd));
}

// Salt: the change of the ion's energy from 0 to 150 mM against the Debye-Hueckel value with
// the ion-exclusion radius a + 2 A.
TEST_F(Db, SaltFollowsDebyeHueckel) {
    const double kappa = std::sqrt(2.0 * 150 * mm_to_ions / (80 * eps0 * gas_constant * 300));
    const double b = 2.0 + 2.0, ref = -166.0261 * kappa / (80 * (1 + kappa * b));
    struct Case {
        const char* name;
        int road;
        double tolerance;
    } cases[] = {{"lattice-corrected", 1, 0.05}};
    for (const auto& c : cases) {
        double e[2];
        for (int k = 0; k < 2; ++k) {
            Solvated_ions s;
            s.build({0, 0, 0}, {1.0}, {2.0}, 0.25, 1, 80, k == 0 ? 0.0 : 150.0, c.road == 2 ? 6 : 5,
                    10.0);
            e[k] = c.road == 2 ? s.road2() : s.road1();
            kestro::testing::Sa_system::release();
        }
        EXPECT_NEAR((e[1] - e[0]) / ref, 1.0, c.tolerance) << c.name;
    }
}

// The share of a surface force among the atoms of its point.
struct Arc_geometry {
    // Atoms 1 and 2 on the x axis, atom 3 above them; probe above the pair.
    std::vector<double> acrd{-1.5, 0, 0, 1.5, 0, 0, 0, 2.6, 0.4}, radi{1.7, 1.7, 1.7};
    std::vector<double> arccrd{0, 0.3, 2.2, 0.1, 1.2, 2.0};
    std::vector<std::int32_t> dotarc{1, 0}, arcatm{1, 2}, triatm{1, 2, 3};
    Surface_owners owners(int triopt) const {
        Surface_owners s;
        s.acrd = acrd;
        s.radi = radi;
        s.arccrd = arccrd;
        s.dotarc = dotarc;
        s.arcatm = arcatm;
        s.triatm = triatm;
        s.narcdot = 2; // dot 1 on the arc, 2 a reentrant triangle
        s.ntri = 1;
        s.triopt = triopt;
        s.dprob = 1.4;
        return s;
    }
};

TEST_F(Db, SharesOfASurfaceForce) {
    Arc_geometry geo;
    const double f[3] = {0.7, -0.4, 1.3};
    struct Case {
        const char* name;
        int owner, triopt;
        bool in_plane; // only the part in the plane of the atoms and the probe is handed on
    } cases[] = {
        {"contact point", 2, 1, false},
        {"arc dot, triopt 0", -1, 0, false},
        {"arc dot, triopt 1", -1, 1, true},
        {"reentrant triangle", -2, 1, false},
    };
    for (const auto& c : cases) {
        const Surface_owners s = geo.owners(c.triopt);
        std::vector<double> con(9, 0.0), ree(9, 0.0);
        const double* centre =
            c.owner > 0 ? &geo.acrd[3 * (c.owner - 1)] : &geo.arccrd[3 * (-c.owner - 1)];
        dbfrc(c.owner, centre, f, s, con, ree);
        double want[3] = {f[0], f[1], f[2]};
        if (c.in_plane) {
            // Normal of the plane through the probe centre and atoms 1 and 2.
            const double* Q = centre;
            const double u[3] = {geo.acrd[0] - Q[0], geo.acrd[1] - Q[1], geo.acrd[2] - Q[2]};
            const double v[3] = {geo.acrd[3] - Q[0], geo.acrd[4] - Q[1], geo.acrd[5] - Q[2]};
            double m[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2],
                           u[0] * v[1] - u[1] * v[0]};
            const double ml = std::sqrt(m[0] * m[0] + m[1] * m[1] + m[2] * m[2]);
            const double fm = (f[0] * m[0] + f[1] * m[1] + f[2] * m[2]) / (ml * ml);
            for (int k = 0; k < 3; ++k)
                want[k] -= fm * m[k];
        }
        for (int k = 0; k < 3; ++k) {
            const double sum = con[k] + con[3 + k] + con[6 + k] + ree[k] + ree[3 + k] + ree[6 + k];
            EXPECT_NEAR(sum, want[k], 1e-12) << c.name << " component " << k;
        }
        if (c.owner > 0) {
            EXPECT_EQ(con[3], f[0]) << c.name;
        }
        if (c.owner == -1) { // the arc's force goes to its two atoms only
            EXPECT_EQ(ree[6] + ree[7] + ree[8], 0.0) << c.name;
        }
    }
}

TEST_F(Db, Refusals) {
    Solvated_ions s;
    s.build({0, 0, 0}, {1.0}, {2.0}, 0.5, 1, 80, 0, 6);
    ASSERT_GT(s.nbnd, 0);
    Arc_geometry geo;
    const double f[3] = {1, 0, 0}, c0[3] = {0, 0, 0};
    std::vector<double> con(9, 0.0), ree(9, 0.0), force(3, 0.0);
    struct Case {
        const char* name;
        std::function<void()> run;
        std::string line;
    } cases[] = {
        {"owner 0",
         [&] {
             s.iepsav[3] = 0;
             s.road2();
         },
         "PB Bomb in pb_dbfrc_crg(): can not find projection atom/probe"},
        {"owner past the atoms",
         [&] {
             s.iepsav[3] = 5;
             s.road2();
         },
         "PB Bomb in pb_dbfrc_crg(): boundary point 1 names owner 5, which does not exist"},
        {"reentrant point past the dots", [&] { dbfrc(-3, c0, f, geo.owners(1), con, ree); },
         "PB Bomb in dbfrc(): surface point 3 has no reentrant owner"},
        {"short force array",
         [&] {
             double e = 0;
             pb_dbfrc_crg({}, s.db_grid(), s.pb_atoms(), s.owners(), e, std::span(force).first(2));
         },
         "PB Bomb in pb_dbfrc_crg(): atom count or map lengths are invalid"},
    };
    for (const auto& c : cases) {
        Unit_capture log(6);
        EXPECT_EQ(exit_status_of(c.run), 1) << c.name;
        EXPECT_EQ(log.text(), c.line + "\n") << c.name;
    }
}

} // namespace

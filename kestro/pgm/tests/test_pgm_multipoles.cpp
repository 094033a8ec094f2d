// The covalent multipoles: global dipoles against the bond vectors, the inverse fit against the
// moments it started from and an independent pseudo-inverse, and the guards.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "kestro/pgm/tests/pgm_test_system.h"
#include "lib/tests/unit_capture.h"

namespace {

using namespace kestro;
using namespace kestro::testing;
namespace mp = pol_gauss_multipoles;
constexpr int unit = amoeba_topology_unit;

// The module state is global, so it is reset both before and after each test; without that, a
// molecule read by one test would still be loaded when the next one calls read().
class Pgm_multipoles : public ::testing::Test {
protected:
    void SetUp() override { reset_pgm(); }
    void TearDown() override { reset_pgm(); }
    // Loads m through the ordinary parameter reader; -1 from stop_of means that the reader ran
    // without stopping. A failed ASSERT here leaves only read(), not the calling test.
    void read(const Pgm_molecule& m) {
        // Held in a named object so that it outlives the read below, which takes its data from the
        // same unit.
        Open_amoeba_topology top(pgm_system(m, pgm_sections(m)));
        pol_gauss_mdin::ipgm = 1;
        ASSERT_EQ(stop_of([&] { pol_gauss_interface::pol_gauss_readparm(unit, m.natom()); }).first,
                  -1);
    }
    // Takes a 1-based atom number. Each atom owns ten consecutive values: the monopole at 0, the
    // dipole at 1 to 3, the rest at 4 to 9. Atom 2's dipole is thus at 11 to 13.
    static std::array<double, 3> dipole(int i) {
        const double* g = &mp::global_multipole[10 * static_cast<std::size_t>(i - 1)];
        return {g[1], g[2], g[3]};
    }
};

// Each atom's moments along its bonds, summed by the test.
std::vector<double> bond_sum(const Pgm_molecule& m, const std::vector<double>& xyz) {
    std::vector<double> p(xyz.size(), 0.0);
    // Adds to atom i only, along the unit vector from i towards j. The two atoms must not
    // coincide, or r is zero.
    const auto add = [&](int i, int j, double moment) {
        double d[3], r = 0;
        for (int a = 0; a < 3; ++a) {
            d[a] = xyz[3 * (j - 1) + a] - xyz[3 * (i - 1) + a];
            r += d[a] * d[a];
        }
        r = std::sqrt(r);
        for (int a = 0; a < 3; ++a)
            p[3 * (i - 1) + a] += moment * d[a] / r;
    };
    for (const auto& b : m.bonds) {
        // A bond carries two separate moments, one per end, each pointing towards the other atom,
        // so the second call swaps the atoms.
        add(b.i, b.j, b.m_ij);
        add(b.j, b.i, b.m_ji);
    }
    return p;
}

TEST_F(Pgm_multipoles, GlobalDipolesAreMomentsAlongTheBonds) {
    for (const Pgm_molecule& m : {pgm_water(), pgm_fragment()}) {
        // A second reading is refused while a molecule is loaded, so the state is cleared for each
        // pass.
        reset_pgm();
        read(m);
        // The atom range is still unset after reading; the conversion sets it to 1..natom.
        EXPECT_EQ(mp::start_multipoles, 0);
        mp::pgm_mpole_local_to_global(m.xyz);
        EXPECT_EQ(mp::start_multipoles, 1);
        EXPECT_EQ(mp::end_multipoles, m.natom());
        const std::vector<double> p = bond_sum(m, m.xyz);
        for (int i = 1; i <= m.natom(); ++i) {
            const double* g = &mp::global_multipole[10 * (i - 1)];
            // Monopoles have to come through unchanged, hence the exact comparison, while the
            // dipoles are sums and get a tolerance.
            EXPECT_EQ(g[0], m.monopole[i - 1]);
            for (int a = 0; a < 3; ++a)
                EXPECT_NEAR(g[1 + a], p[3 * (i - 1) + a], 1e-15) << m.names[i - 1];
            for (int s = 4; s < 10; ++s)
                EXPECT_EQ(g[s], 0.0);
        }
    }
}

// 3 x c bond matrix A: the minimum-norm x of A x = b is A^T (A A^T)^-1 b when A has rank 3.
std::vector<double> min_norm(const std::vector<double>& a, int c, const std::array<double, 3>& b) {
    double m[3][3] = {};
    for (int r = 0; r < 3; ++r)
        for (int s = 0; s < 3; ++s)
            for (int k = 0; k < c; ++k)
                m[r][s] += a[3 * k + r] * a[3 * k + s];
    const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                       m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                       m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    double inv[3][3];
    for (int r = 0; r < 3; ++r)
        for (int s = 0; s < 3; ++s) {
            // Cyclic indices give each cofactor its sign without a separate factor, and swapping r
            // and s gives the transpose that the inverse needs. For r=0, s=1 the result is
            // m[2][1]*m[0][2] - m[2][2]*m[0][1].
            const int r1 = (s + 1) % 3, r2 = (s + 2) % 3, c1 = (r + 1) % 3, c2 = (r + 2) % 3;
            inv[r][s] = (m[r1][c1] * m[r2][c2] - m[r1][c2] * m[r2][c1]) / det;
        }
    double y[3] = {};
    for (int r = 0; r < 3; ++r)
        for (int s = 0; s < 3; ++s)
            y[r] += inv[r][s] * b[s];
    std::vector<double> x(c, 0.0);
    for (int k = 0; k < c; ++k)
        for (int r = 0; r < 3; ++r)
            x[k] += a[3 * k + r] * y[r];
    return x;
}

TEST_F(Pgm_multipoles, InverseFitByBondCount) {
    const Pgm_molecule f = pgm_fragment();
    read(f);
    mp::pgm_mpole_local_to_global(f.xyz);
    // A copy, because the fit overwrites covalent_dip.
    const std::vector<double> given = mp::covalent_dip;
    // The carbon (atom 4) has four bonds: its fit is the minimum-norm solution for a dipole that
    // no four moments reproduce uniquely.
    const std::array<double, 3> carbon = {0.3, -0.2, 0.45};
    // Atom 4's block starts at 30, so this replaces entries 31 to 33 and leaves the other atoms'
    // dipoles as converted.
    for (int a = 0; a < 3; ++a)
        mp::global_multipole[10 * 3 + 1 + a] = carbon[a];
    // Cleared so that the checks below can pass only on values the fit has written.
    std::fill(mp::covalent_dip.begin(), mp::covalent_dip.end(), 0.0);
    mp::pgm_mpole_global_to_local(f.xyz);
    struct Atom {
        int i, bonds;
    };
    // These atoms keep dipoles built from their own bonds, and with three independent bonds or a
    // single one the moments are unique, so the fit must return the starting values.
    for (const Atom a : {Atom{1, 3}, Atom{2, 1}, Atom{5, 1}}) {
        // covalent_ptr[i-1] to covalent_ptr[i] is the half-open range of atom i's entries, so the
        // difference is its bond count.
        ASSERT_EQ(mp::covalent_ptr[a.i] - mp::covalent_ptr[a.i - 1], a.bonds);
        for (int p = mp::covalent_ptr[a.i - 1]; p < mp::covalent_ptr[a.i]; ++p)
            EXPECT_NEAR(mp::covalent_dip[p], given[p], 1e-12) << a.i;
    }
    std::vector<double> u, r;
    mp::bond_directions(f.xyz, 4, u, r);
    // u holds three components per bond, in the order of the atom's covalent entries, which lets
    // x[k] be compared entry by entry.
    const std::vector<double> x = min_norm(u, 4, carbon);
    for (int k = 0; k < 4; ++k)
        EXPECT_NEAR(mp::covalent_dip[mp::covalent_ptr[3] + k], x[k], 1e-12) << k;
    // And the fitted moments give the carbon's dipole back.
    mp::pgm_mpole_local_to_global(f.xyz);
    for (int a = 0; a < 3; ++a)
        EXPECT_NEAR(dipole(4)[a], carbon[a], 1e-12);

    // Two bonds (the water oxygen), and one bond keeping only the projection on it.
    reset_pgm();
    const Pgm_molecule w = pgm_water();
    read(w);
    mp::pgm_mpole_local_to_global(w.xyz);
    const std::array<double, 3> h1 = {0.2, 0.7, -0.4};
    // Entries 11 to 13 are H1's dipole. The oxygen's is untouched and lies in the plane of its two
    // bonds, so both its moments of 0.05 are recovered.
    for (int a = 0; a < 3; ++a)
        mp::global_multipole[10 + 1 + a] = h1[a];
    mp::pgm_mpole_global_to_local(w.xyz);
    EXPECT_NEAR(mp::covalent_dip[0], 0.05, 1e-12);
    EXPECT_NEAR(mp::covalent_dip[1], 0.05, 1e-12);
    // Entry 2 is H1's only bond, after the oxygen's two. The projection is (0.2, 0.7, -0.4) . (-1,
    // 0, 0) = -0.2; the y and z parts are lost.
    EXPECT_NEAR(mp::covalent_dip[2], -h1[0], 1e-12); // H1 -> O points along -x
}

TEST_F(Pgm_multipoles, FiveBondsAndCoincidentAtomsStop) {
    // A centre bound to five atoms, set up in the module as a reading would.
    mp::num_multipoles = 6;
    // Atom 1 owns entries 0 to 4, and each of the other five atoms owns one entry pointing back to
    // it.
    mp::covalent_ptr = {0, 5, 6, 7, 8, 9, 10};
    mp::covalent_atm = {2, 3, 4, 5, 6, 1, 1, 1, 1, 1};
    mp::covalent_dip.assign(10, 0.1);
    mp::covalent_monop.assign(6, 0.0);
    mp::global_multipole.assign(60, 0.0);
    const std::vector<double> star = {0, 0, 0, 1, 0, 0, -1, 0, 0, 0, 1, 0, 0, -1, 0, 0, 0, 1};
    // Run outside stop_of because five bonds are no obstacle in this direction; only the inverse
    // refuses them.
    mp::pgm_mpole_local_to_global(star);
    auto [status, log] = stop_of([&] { mp::pgm_mpole_global_to_local(star); });
    EXPECT_EQ(status, 1);
    EXPECT_NE(log.find(" pGM_MPOLE_global_to_local(): Too many bonds for SVD"), std::string::npos)
        << log;

    reset_pgm();
    Pgm_molecule w = pgm_water();
    read(w);
    std::vector<double> on_top = w.xyz;
    // Moves atom 2 onto the oxygen at the origin. A bond of zero length has no direction, so the
    // conversion has to stop.
    on_top[3] = on_top[4] = on_top[5] = 0.0;
    std::tie(status, log) = stop_of([&] { mp::pgm_mpole_local_to_global(on_top); });
    EXPECT_EQ(status, 1);
    EXPECT_NE(log.find("atoms 1 and 2 are at the same position"), std::string::npos) << log;
}

// sum (p_k + q_k r_k) over a neutral molecule does not move with the origin.
TEST_F(Pgm_multipoles, NeutralMoleculeMomentIndependentOfOrigin) {
    const Pgm_molecule w = pgm_water();
    read(w);
    // Shifting all atoms by t changes this sum by t times the total charge, which is zero here.
    const auto moment = [&](const std::vector<double>& xyz) {
        mp::pgm_mpole_local_to_global(xyz);
        std::array<double, 3> s{};
        for (int i = 1; i <= 3; ++i)
            for (int a = 0; a < 3; ++a)
                s[a] += dipole(i)[a] + mp::global_multipole[10 * (i - 1)] * xyz[3 * (i - 1) + a];
        return s;
    };
    std::vector<double> moved = w.xyz;
    for (std::size_t k = 0; k < moved.size(); ++k)
        moved[k] += std::array<double, 3>{13.0, -7.5, 21.25}[k % 3];
    const auto m0 = moment(w.xyz), m1 = moment(moved);
    for (int a = 0; a < 3; ++a)
        EXPECT_NEAR(m0[a], m1[a], 1e-13);
    // Makes sure the agreement above is not merely between two vanishing moments.
    EXPECT_GT(std::abs(m0[1]), 0.1);
}

// Only verbosity 3 prints the converted multipoles, the dipoles in Debye.
TEST_F(Pgm_multipoles, ConversionPrintout) {
    const Pgm_molecule w = pgm_water();
    read(w);
    // 2 and 4 lie on either side of the printing level, so a test for "3 or more" in the
    // conversion would fail here.
    for (const int verbose : {2, 3, 4}) {
        pgm_ctrl_int.pol_gauss_verbose = verbose;
        Unit_capture log(6);
        mp::pgm_mpole_local_to_global(w.xyz);
        const std::string text = log.text();
        if (verbose != 3) {
            EXPECT_EQ(text, "") << verbose;
            continue;
        }
        char h1[64];
        // H1's dipole is scaled to Debye here because the module keeps it unscaled; the three
        // values and newline take 46 characters at normal magnitudes, well within the buffer.
        std::snprintf(h1, sizeof h1, "%15.6f%15.6f%15.6f\n", dipole(2)[0] * mp::debye_per_eA,
                      dipole(2)[1] * mp::debye_per_eA, dipole(2)[2] * mp::debye_per_eA);
        // The monopoles come first, one per line, and are not scaled.
        EXPECT_TRUE(text.starts_with(" converted global multipoles from through-bond dipoles (D)\n"
                                     "      -0.800000\n       0.400000\n       0.400000\n"))
            << text;
        EXPECT_NE(text.find(h1), std::string::npos) << text;
    }
}

TEST_F(Pgm_multipoles, RescaleAndRelease) {
    const Pgm_molecule w = pgm_water();
    read(w);
    mp::pgm_mpole_local_to_global(w.xyz);
    const auto before = dipole(2);
    mp::pgm_mpole_rescale_multipoles();
    // Rescaling divides the dipoles by debye_per_eA, so multiplying back must restore them to
    // within rounding.
    for (int a = 0; a < 3; ++a)
        EXPECT_DOUBLE_EQ(dipole(2)[a] * mp::debye_per_eA, before[a]);
    // A second reading without a release is refused; after it, reading works again.
    {
        // The inner scope ends this topology's lifetime before read() opens another on the same
        // unit.
        Open_amoeba_topology top(pgm_system(w, pgm_sections(w)));
        EXPECT_EQ(stop_of([&] { mp::pgm_mpole_readparm(unit, 3); }).first, 1);
    }
    pol_gauss_interface::pol_gauss_deallocate();
    read(w);
    // Water's two bonds are each stored from both ends, giving 2 x 2 = 4 entries.
    EXPECT_EQ(mp::ncovalent, 4);
}

} // namespace

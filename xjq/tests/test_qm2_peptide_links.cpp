// The peptide-linkage term: the linkages of N-methylacetamide and of other amides, the bond
// limits as single-precision constants, the torsion angle against the atan2 form, the plane
// angle, K sin^2(phi) per method and the central-difference gradient.
#include "xjq/qm2_identify_peptide_links.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "kestro/qmmm/qm2_struct.h"
#include "kestro/qmmm/qmmm_struct.h"
#include "kestro/qmmm/tests/method_flags.h"
#include "xjq/tests/nddo_region.h"

namespace kestro {
namespace {

using Links = std::vector<std::array<std::int32_t, 4>>;
constexpr double pi = 3.141592653589793;

struct Molecule {
    std::vector<std::int32_t> z;
    std::vector<double> xyz;
    void add(std::int32_t element, double x, double y, double w = 0) {
        z.push_back(element);
        xyz.insert(xyz.end(), {x, y, w});
    }
};

// Trans N-methylacetamide in the xy plane: CH3-C(=O)-N(H)-CH3, the N-H anti to the C=O.
Molecule nma() {
    Molecule m;
    const double nx = 1.33 * 0.8660254, ny = -1.33 * 0.5;
    m.add(6, -1.5 * 0.8660254, -0.75);                // 1 methyl C on C
    m.add(6, 0, 0);                                   // 2 carbonyl C
    m.add(8, 0, 1.23);                                // 3 O
    m.add(7, nx, ny);                                 // 4 N
    m.add(1, nx, ny - 1.01);                          // 5 H on N, anti to O
    m.add(6, nx + 1.45 * 0.8660254, ny + 1.45 * 0.5); // 6 methyl C on N
    for (const double s : {-1.0, 1.0}) {              // methyl hydrogens
        m.add(1, -2.2, -0.3, 0.9 * s);
        m.add(1, nx + 1.9, ny + 1.4, 0.9 * s);
    }
    m.add(1, -1.6, -1.8);
    m.add(1, nx + 2.3, ny + 0.3);
    return m;
}

Links links_of(const Molecule& m) {
    return peptide_links(m.xyz, m.z);
}

TEST(PeptideLinks, NMethylacetamideGivesTheCarbonAndTheHydrogenEntries) {
    EXPECT_EQ(links_of(nma()), (Links{{3, 2, 4, 6}, {3, 2, 4, 5}}));
    // Through the set-up's call: stored 4 x count, an earlier list released first.
    const Molecule m = nma();
    ASSERT_TRUE(qmmm_test::set_region(m.z, m.xyz, "PM3"));
    auto& q = qmmm_module::qm2_struct;
    for (int pass = 0; pass < 2; ++pass) {
        q.peptide_link_count = 0;
        qm2_identify_peptide_links(q.peptide_link_count, qmmm_module::qmmm_struct.qm_positions);
        EXPECT_EQ(q.peptide_link_count, 2);
        ASSERT_EQ(q.peptide_link_atoms.size(), 8);
        const std::vector<std::int32_t> want = {3, 2, 4, 6, 3, 2, 4, 5};
        for (int k = 0; k < 8; ++k)
            EXPECT_EQ(q.peptide_link_atoms(k + 1), want[static_cast<std::size_t>(k)]);
    }
    qmmm_test::release_region();
}

TEST(PeptideLinks, OtherAmides) {
    // Tertiary: the N-H replaced by a methyl carbon (no H within 1.3 A of N).
    Molecule tertiary = nma();
    tertiary.z[4] = 6;
    EXPECT_TRUE(links_of(tertiary).empty());
    // No oxygen at all.
    Molecule no_o = nma();
    no_o.z[2] = 16;
    EXPECT_TRUE(links_of(no_o).empty());
    // Primary amide: N with two hydrogens gives four entries, each H once as H, once as X.
    Molecule primary;
    const double nx = 1.33 * 0.8660254, ny = -1.33 * 0.5;
    primary.add(6, 0, 0);
    primary.add(8, 0, 1.23);
    primary.add(7, nx, ny);
    primary.add(1, nx, ny - 1.01);
    primary.add(1, nx + 1.01 * 0.8660254, ny + 1.01 * 0.5);
    EXPECT_EQ(links_of(primary), (Links{{2, 1, 3, 5}, {2, 1, 3, 4}, {2, 1, 3, 4}, {2, 1, 3, 5}}));
}

TEST(PeptideLinks, BondLimitsAreSinglePrecision) {
    // O-C at exactly 1.3 A: r^2 = 1.6900000000000002 lies above the double 1.69 but below the
    // single-precision limit, so it passes; 1.30001 A fails.
    for (const double oc : {1.3, 1.30001}) {
        Molecule m = nma();
        m.xyz[3 * 2 + 1] = oc;
        EXPECT_EQ(links_of(m).size(), oc == 1.3 ? 2u : 0u) << oc;
    }
}

// The conventional torsion angle in [0, 2 pi).
double torsion(const double* a, const double* b, const double* c, const double* d) {
    double b1[3], b2[3], b3[3];
    for (int k = 0; k < 3; ++k) {
        b1[k] = b[k] - a[k];
        b2[k] = c[k] - b[k];
        b3[k] = d[k] - c[k];
    }
    const auto cross = [](const double* u, const double* v, double* w) {
        w[0] = u[1] * v[2] - u[2] * v[1];
        w[1] = u[2] * v[0] - u[0] * v[2];
        w[2] = u[0] * v[1] - u[1] * v[0];
    };
    double n1[3], n2[3];
    cross(b1, b2, n1);
    cross(b2, b3, n2);
    const double nb2 = std::sqrt(b2[0] * b2[0] + b2[1] * b2[1] + b2[2] * b2[2]);
    const double y = nb2 * (b1[0] * n2[0] + b1[1] * n2[1] + b1[2] * n2[2]);
    const double x = n1[0] * n2[0] + n1[1] * n2[1] + n1[2] * n2[2];
    const double phi = std::atan2(y, x);
    return phi < 0 ? phi + 2 * pi : phi;
}

TEST(PeptideTorsion, CasesAndTheAtan2Form) {
    struct Case {
        const char* name;
        std::vector<double> xyz;
        double angle;
    };
    const Case cases[] = {
        {"planar cis", {1, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 1}, 0.0},
        {"planar trans", {1, 0, 0, 0, 0, 0, 0, 0, 1, -1, 0, 1}, pi},
        {"quarter turn", {1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 1}, pi / 2},
        {"within 4e-4 of cis", {1, 0, 0, 0, 0, 0, 0, 0, 1, 1, 3e-4, 1}, 0.0},
        {"degenerate", {0, 0, 0.5, 0, 0, 0, 0, 0, 1, 1, 0, 1}, 0.0},
    };
    for (const Case& c : cases) {
        double a = -1;
        qm2_dihed(c.xyz, 1, 2, 3, 4, a);
        EXPECT_NEAR(a, c.angle, 1e-12) << c.name;
    }
    std::mt19937 gen(3);
    std::uniform_real_distribution<double> u(-2, 2);
    for (int trial = 0; trial < 200; ++trial) {
        std::vector<double> x(12);
        for (double& v : x)
            v = u(gen);
        double a = -1;
        qm2_dihed(x, 1, 2, 3, 4, a);
        const double want = torsion(&x[0], &x[3], &x[6], &x[9]);
        if (want < 1e-3 || want > 2 * pi - 1e-3)
            continue;
        EXPECT_NEAR(a, want, 1e-9) << trial;
    }
}

TEST(PeptideTorsion, PlaneAngle) {
    struct Case {
        double a1, a2, b1, b2, angle;
    };
    const Case cases[] = {
        {1, 0, 0, 1, -1.5 * pi}, {0, 1, 1, 0, -0.5 * pi}, {2, 0, -3, 0, -pi}, {1, 1, 2, 2, 0.0}};
    for (const Case& c : cases) {
        double a1 = c.a1, a2 = c.a2, b1 = c.b1, b2 = c.b2, angle = 1;
        qm2_dang(a1, a2, b1, b2, angle);
        EXPECT_NEAR(angle, c.angle, 1e-12) << c.a1 << c.a2 << c.b1 << c.b2;
        EXPECT_NEAR(a1 * a1 + a2 * a2, 1.0, 1e-15);
    }
    double a1 = 1e-7, a2 = 0, b1 = 3, b2 = 4, angle = 1;
    qm2_dang(a1, a2, b1, b2, angle);
    EXPECT_EQ(angle, 0.0);
    EXPECT_EQ(b1, 3.0); // a degenerate vector leaves both as they were
}

// Four atoms O, C, N, X with the torsion phi about C-N, turned off the axes (the torsion's frame
// keeps a C-N bond within 1e-6 rad of z on the axis, where displacements across it go unseen).
std::vector<double> four_atoms(double phi) {
    const double a[12] = {1.0, 0, 0, 0, 0, 0, 0, 0, 1.33, std::cos(phi), std::sin(phi), 1.6};
    const double c = std::cos(0.7), s = std::sin(0.7), c2 = std::cos(0.4), s2 = std::sin(0.4);
    std::vector<double> x(12);
    for (int i = 0; i < 4; ++i) {
        const double u = a[3 * i], v = a[3 * i + 1], w = a[3 * i + 2];
        const double v1 = c * v - s * w, w1 = s * v + c * w; // about x, then about z
        x[3 * i] = c2 * u - s2 * v1 + 0.1;
        x[3 * i + 1] = s2 * u + c2 * v1 - 0.2;
        x[3 * i + 2] = w1 + 0.3;
    }
    return x;
}

TEST(PeptideTerm, EnergyPerMethod) {
    struct Case {
        const char* method;
        double k;
    };
    const Case cases[] = {{"PM3", 7.1853},     {"PDDG-PM3", 7.1853},  {"PM3-PDDG_08", 7.1853},
                          {"PM3-ZNB", 7.1853}, {"PM3-CARB1", 7.1853}, {"AM1", 3.3191},
                          {"RM1", 3.3191},     {"MNDO", 6.1737},      {"PDDG-MNDO", 6.1737}};
    const std::vector<std::int32_t> entry = {1, 2, 3, 4};
    for (const Case& c : cases) {
        const double k = peptide_constant(qmmm_test::method(c.method));
        EXPECT_EQ(k, c.k) << c.method;
        EXPECT_NEAR(peptide_energy(four_atoms(0.0), entry, k, 0, 1), 0.0, 1e-12) << c.method;
        EXPECT_NEAR(peptide_energy(four_atoms(pi / 2), entry, k, 0, 1), k, 1e-12) << c.method;
        EXPECT_NEAR(peptide_energy(four_atoms(pi), entry, k, 0, 1), 0.0, 1e-12) << c.method;
    }
    // The second of two tasks takes entry 2 only.
    const std::vector<std::int32_t> two = {1, 2, 3, 4, 1, 2, 3, 4};
    EXPECT_NEAR(peptide_energy(four_atoms(pi / 2), two, 1.0, 1, 2), 1.0, 1e-12);
}

TEST(PeptideTerm, GradientIsTheEnergyDerivative) {
    std::vector<double> x = four_atoms(0.7);
    const std::vector<double> start = x;
    const std::vector<std::int32_t> entry = {1, 2, 3, 4};
    std::vector<double> g(12, 0.25);
    peptide_gradient(x, entry, 7.1853, 0, 1, g);
    for (int k = 0; k < 12; ++k) {
        EXPECT_NEAR(x[static_cast<std::size_t>(k)], start[static_cast<std::size_t>(k)], 1e-15);
        std::vector<double> p = start, m = start;
        p[static_cast<std::size_t>(k)] += 1e-5;
        m[static_cast<std::size_t>(k)] -= 1e-5;
        const double d =
            (peptide_energy(p, entry, 7.1853, 0, 1) - peptide_energy(m, entry, 7.1853, 0, 1)) /
            2e-5;
        EXPECT_NEAR(g[static_cast<std::size_t>(k)] - 0.25, d, 1e-5) << k;
    }
}

} // namespace
} // namespace kestro

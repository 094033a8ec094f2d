// Valence kernels against hand-computed energies and central finite differences of their own
// energy, including the guard cases (straight angles, collinear and planar dihedrals).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "kestro/core/simd.h"
#include "kestro/terms/bonded_kernels.h"
#include "kestro/terms/tests/finite_difference.h"
#include "lib/tests/thread_counts.h"
#include "lib/threads.h"

namespace {

using namespace kestro::bonded;
using Vec = std::vector<double>;
using Ivec = std::vector<std::int32_t>;
constexpr double pi = std::numbers::pi;

// Turns an atom number counted from 1 into the offset of its x coordinate, the form the kernel
// lists use: atom 4 gives 9.
std::int32_t off(int atom) {
    return 3 * (atom - 1);
}

using kestro::testing::fd_error;
using kestro::testing::random_coords;

// IUPAC dihedral, independent of the kernel's construction.
double iupac_phi(const Vec& x, int i, int j, int k, int l) {
    double b1[3], b2[3], b3[3];
    for (int a = 0; a < 3; ++a) {
        b1[a] = x[off(j) + a] - x[off(i) + a];
        b2[a] = x[off(k) + a] - x[off(j) + a];
        b3[a] = x[off(l) + a] - x[off(k) + a];
    }
    auto cross = [](const double* u, const double* v, double* w) {
        w[0] = u[1] * v[2] - u[2] * v[1];
        w[1] = u[2] * v[0] - u[0] * v[2];
        w[2] = u[0] * v[1] - u[1] * v[0];
    };
    auto dot = [](const double* u, const double* v) {
        return u[0] * v[0] + u[1] * v[1] + u[2] * v[2];
    };
    double n1[3], n2[3], m[3];
    cross(b1, b2, n1);
    cross(b2, b3, n2);
    cross(n1, n2, m);
    // With n1 and n2 the normals of the two planes, the first argument is |n1||n2| sin(phi) and
    // the second |n1||n2| cos(phi). The common factor cancels, and atan2 keeps the sign of phi and
    // stays accurate near 0 and pi, where an arccos would not.
    return std::atan2(std::sqrt(dot(b2, b2)) * dot(b1, n2), dot(n1, n2));
}

// Four atoms with dihedral angle phi (IUPAC) about the j-k axis.
Vec dihedral_geometry(double phi) {
    // Atom 2 is at the origin, atom 3 on the x axis and atom 1 on the +y side of the xy plane.
    // Atom 4 turns about x at radius 1.1, so phi = 0 puts it on the same side as atom 1 and phi =
    // pi on the opposite side.
    return {-0.6,
            1.2,
            0.0,
            0.0,
            0.0,
            0.0,
            1.5,
            0.0,
            0.0,
            2.1,
            1.1 * std::cos(phi),
            1.1 * std::sin(phi)};
}

// Dihedral types: 1: n=3 phase 0; 2: n=2 phase 90 deg; 3: n=1 phase 180 deg; 4: n=4 phase 30 deg.
struct Torsion_types {
    // The multiplicity is held twice, as a double in pn and as an integer in ipn; the two must
    // agree entry by entry.
    Vec pk{1.4, 0.8, 0.35, 0.25}, pn{3, 2, 1, 4}, phase{0, pi / 2, pi, pi / 6};
    Ivec ipn{3, 2, 1, 4};
    // The 1-4 scale factors are multipliers, already inverted: 1 / 1.2 here means the pair energy
    // is divided by 1.2.
    Vec gamc, gams, scee{1 / 1.2, 1 / 1.2, 0.5, 1.0}, scnb{0.5, 0.5, 0.5, 1.0};
    Torsion_types() {
        for (std::size_t t = 0; t < pk.size(); ++t) {
            // cos(n phi - phase) splits into cos(n phi) cos(phase) + sin(n phi) sin(phase), so
            // these two products are all the phase contributes to the energy.
            gamc.push_back(pk[t] * std::cos(phase[t]));
            gams.push_back(pk[t] * std::sin(phase[t]));
        }
    }
    // The result only points into this object's vectors, so the object has to outlive every kernel
    // call that uses it.
    Dihedral_params params() const {
        return {pk.data(),   pn.data(),   ipn.data(), gamc.data(),
                gams.data(), scee.data(), scnb.data()};
    }
    // Reference energy taken from pk, pn and phase directly, not from gamc and gams, so an error
    // in those products would show. t counts from 1: type 2 at phi = 1 gives 0.8 * (1 + cos(2 -
    // pi/2)), about 1.527.
    double energy(int t, double phi) const {
        return pk[t - 1] * (1 + std::cos(pn[t - 1] * phi - phase[t - 1]));
    }
};

// 1-4 inputs for a system of natom atoms with two van der Waals types.
struct Pair_tables {
    Vec charge;
    Ivec type;
    Vec a{9.0e5, 6.0e5, 4.0e5}, b{600.0, 500.0, 400.0}; // packed pairs (1,1), (1,2), (2,2)
    // Types alternate 1, 2, 1, 2 and charges alternate in sign while growing with the atom number,
    // so picking the wrong atom for a pair changes its energy. Atom 1 gets about 7.289 and atom 4
    // about -7.107.
    explicit Pair_tables(int natom) {
        for (int n = 0; n < natom; ++n) {
            charge.push_back(18.2223 * (n % 2 == 0 ? 0.4 : -0.3) * (1 + 0.1 * n));
            type.push_back(1 + n % 2);
        }
    }
    // Fills in what every pair test needs and borrows the arrays of this object, which must stay
    // alive during the call. Virial and trial charges are left for the caller to attach.
    Pair14 pair14(bool eedmeth5 = false) const {
        Pair14 p;
        p.on = true;
        p.charge = charge.data();
        p.atom_type = type.data();
        p.lj_a = a.data();
        p.lj_b = b.data();
        p.eedmeth5 = eedmeth5;
        // A value other than 1, so that a lost or doubled intdiel factor changes the 1/r energy;
        // the 1/r^2 form is expected not to use it.
        p.intdiel = 2.0;
        return p;
    }
};

// Runs check once on every vector target the processor has, naming it.
void on_every_target(const std::function<void()>& check) {
    std::string message;
    for (const std::string& target : kestro::simd::supported_targets()) {
        SCOPED_TRACE(target);
        // ASSERT_TRUE leaves this function on failure, so check never runs under a target other
        // than the one named in the trace.
        ASSERT_TRUE(kestro::simd::force_target(target, message)) << message;
        check();
    }
    kestro::simd::force_target("", message);
}

TEST(BondKernel, HandBuiltEnergyDeviationAndVirial) {
    // Three bonds: stretched, compressed, at rest.
    const Vec x = {0, 0, 0, 1.5, 0, 0, 1.5, 0.8, 0, 1.5, 0.8, 1.2};
    const Ivec i = {off(1), off(2), off(3)}, j = {off(2), off(3), off(4)}, t = {1, 2, 3};
    const Vec rk = {300, 450, 100}, req = {1.0, 1.0, 1.2};
    Vec f(12, 0.0);
    double dev = 0;
    double vir[9] = {};
    Valence_extras ex;
    ex.deviation_sum = &dev;
    // Asking for the virial keeps this call off the vector road, which makes it the reference for
    // the runs on each target below.
    ex.virial = vir;
    const double e = bond_energy({3, i.data(), j.data(), t.data()}, {rk.data(), req.data()},
                                 x.data(), f.data(), ex);
    // The lengths are 1.5, 0.8 and 1.2 against rest lengths 1.0, 1.0 and 1.2: 300 * 0.5^2 + 450 *
    // 0.2^2 + 0 = 93. The deviation sum has the same squares without force constants, 0.29.
    EXPECT_NEAR(e, 300 * 0.25 + 450 * 0.04, 1e-12);
    EXPECT_NEAR(dev, 0.25 + 0.04, 1e-12);
    // The bond virial is -sum_i x_i (x) F_i.
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b) {
            // Rebuilt from the final forces alone. Because these sum to zero, the result does not
            // depend on where the origin lies. The first index of the virial runs fastest, hence a
            // + 3 * b.
            double s = 0;
            for (int n = 0; n < 4; ++n)
                s -= x[3 * n + a] * f[3 * n + b];
            EXPECT_NEAR(vir[a + 3 * b], s, 1e-9) << a << "," << b;
        }
    // Each bond pushes its two atoms with equal and opposite forces, so every component must
    // cancel over the four atoms.
    double net = 0;
    for (int c = 0; c < 3; ++c)
        net += std::abs(f[c] + f[3 + c] + f[6 + c] + f[9 + c]);
    EXPECT_LT(net, 1e-12);
    // Without the virial, on vectors: the same energy, deviation and forces.
    on_every_target([&] {
        Vec g(12, 0.0);
        double dev2 = 0;
        Valence_extras ex2;
        ex2.deviation_sum = &dev2;
        const double e2 = bond_energy({3, i.data(), j.data(), t.data()}, {rk.data(), req.data()},
                                      x.data(), g.data(), ex2);
        EXPECT_NEAR(e2, e, 1e-12);
        EXPECT_NEAR(dev2, dev, 1e-12);
        for (int c = 0; c < 12; ++c)
            EXPECT_NEAR(g[c], f[c], 1e-12) << "coordinate " << c;
    });
}

TEST(BondKernel, ForcesMatchFiniteDifferencesAndOutsideAtomsDropOut) {
    std::mt19937 rng(11);
    const int natom = 20;
    Ivec i, j, t;
    for (int n = 1; n < natom; ++n) {
        i.push_back(off(n));
        // Every third bond skips one atom (3-5, 6-8, up to 18-20), so the list is not a plain
        // chain; the bound keeps the longer reach within natom.
        j.push_back(off(n + 1 + (n % 3 == 0 && n + 2 <= natom)));
        t.push_back(1 + n % 2);
    }
    const Vec rk = {310, 570}, req = {1.53, 1.09};
    const Bond_list list{static_cast<std::int32_t>(i.size()), i.data(), j.data(), t.data()};
    const Vec x = random_coords(natom, rng, 1.5);
    on_every_target([&] {
        Vec f(x.size(), 0.0);
        bond_energy(list, {rk.data(), req.data()}, x.data(), f.data());
        const auto energy = [&](const Vec& y) {
            // The kernel needs somewhere to add forces even when only the energy is wanted; g is
            // scratch and is dropped.
            Vec g(y.size());
            return bond_energy(list, {rk.data(), req.data()}, y.data(), g.data());
        };
        EXPECT_LT(fd_error(x, f, energy), 1e-6);
    });

    // Flagging atom 5 outside removes the bonds 4-5 and 5-6 entirely.
    Ivec outside(natom, 0);
    // The flags are indexed by atom from zero, so entry 4 is atom 5.
    outside[4] = 1;
    Valence_extras ex;
    ex.outside = outside.data();
    double dev = 0;
    ex.deviation_sum = &dev;
    Vec g(x.size(), 0.0);
    const double e_out = bond_energy(list, {rk.data(), req.data()}, x.data(), g.data(), ex);
    double e_keep = 0, dev_keep = 0;
    for (std::size_t n = 0; n < i.size(); ++n) {
        // The reference leaves out any bond with atom 5 at either end, including 3-5, which the
        // skipping rule above creates.
        if (i[n] == off(5) || j[n] == off(5))
            continue;
        // A list of one term made by pointing at entry n of the full arrays. The kernel adds to
        // deviation_sum, so dev_keep builds up over the calls, while the returned energies have to
        // be summed here.
        const Bond_list one{1, &i[n], &j[n], &t[n]};
        Vec h(x.size(), 0.0);
        Valence_extras e1;
        e1.deviation_sum = &dev_keep;
        e_keep += bond_energy(one, {rk.data(), req.data()}, x.data(), h.data(), e1);
    }
    EXPECT_NEAR(e_out, e_keep, 1e-9 * e_keep);
    EXPECT_NEAR(dev, dev_keep, 1e-12 * dev_keep + 1e-15);
    // No remaining bond touches atom 5, so its force must be exactly the zero it started from, not
    // merely small.
    EXPECT_EQ(g[3 * 4], 0.0);
}

TEST(AngleKernel, HandBuiltEnergies) {
    on_every_target([] {
        struct Case {
            std::string name;
            double theta;    // geometric angle
            double expected; // angle the energy uses
        };
        // The cosine is limited to +-0.999, because the force divides by the sine of the angle. A
        // straight angle therefore counts as about 3.097 instead of pi, and its energy is 50 *
        // (3.097 - 1.911)^2, about 70.3.
        const Case cases[] = {{"right angle", pi / 2, pi / 2},
                              {"tetrahedral", 1.9106, 1.9106},
                              {"180 degree angle", pi, std::acos(-0.999)},
                              {"zero degree angle", 0.0, std::acos(0.999)}};
        const Vec tk = {50.0}, teq = {1.911};
        for (const Case& c : cases) {
            // The vertex is atom 2 at the origin, with arms of 1.1 and 1.4, so theta alone sets
            // the energy.
            const Vec x = {1.1, 0, 0, 0, 0, 0, 1.4 * std::cos(c.theta), 1.4 * std::sin(c.theta), 0};
            const Ivec i = {off(1)}, j = {off(2)}, k = {off(3)}, t = {1};
            Vec f(9, 0.0);
            double dev = 0;
            Valence_extras ex;
            ex.deviation_sum = &dev;
            const double e = angle_energy({1, i.data(), j.data(), k.data(), t.data()},
                                          {tk.data(), teq.data()}, x.data(), f.data(), ex);
            const double d = c.expected - teq[0];
            EXPECT_NEAR(e, 50.0 * d * d, 1e-9) << c.name;
            EXPECT_NEAR(dev, d * d, 1e-11) << c.name;
            for (double v : f)
                EXPECT_TRUE(std::isfinite(v)) << c.name;
        }
        // An arm of zero length: the angle counts as 90 degrees, with no force.
        const Vec x = {0, 0, 0, 0, 0, 0, 1.4, 0, 0};
        // Atoms 1 and 2 coincide, so the arm has no direction and the cosine would be 0/0. Taken
        // as 90 degrees, the energy is 50 * (1.5708 - 1.911)^2, about 5.79.
        const Ivec i = {off(1)}, j = {off(2)}, k = {off(3)}, t = {1};
        Vec f(9, 0.0);
        const double e = angle_energy({1, i.data(), j.data(), k.data(), t.data()},
                                      {tk.data(), teq.data()}, x.data(), f.data());
        EXPECT_NEAR(e, 50.0 * (pi / 2 - teq[0]) * (pi / 2 - teq[0]), 1e-9);
        EXPECT_EQ(f, Vec(9, 0.0));
    });
}

TEST(AngleKernel, ForcesMatchFiniteDifferences) {
    const int natom = 20;
    Ivec i, j, k, t;
    // Overlapping angles 1-2-3, 2-3-4 and so on: an inner atom takes force as an end atom and as a
    // vertex, so all three roles add up on it.
    for (int n = 1; n + 2 <= natom; ++n) {
        i.push_back(off(n));
        j.push_back(off(n + 1));
        k.push_back(off(n + 2));
        t.push_back(1 + n % 3);
    }
    const Vec tk = {50, 63, 35}, teq = {1.911, 2.094, 1.85};
    const Angle_list list{static_cast<std::int32_t>(i.size()), i.data(), j.data(), k.data(),
                          t.data()};
    on_every_target([&] {
        // Seeded again for each target, so every target is tested on the same five sets of
        // coordinates.
        std::mt19937 rng(5);
        for (int trial = 0; trial < 5; ++trial) {
            const Vec x = random_coords(natom, rng, 2.0);
            Vec f(x.size(), 0.0);
            angle_energy(list, {tk.data(), teq.data()}, x.data(), f.data());
            const auto energy = [&](const Vec& y) {
                Vec g(y.size());
                return angle_energy(list, {tk.data(), teq.data()}, y.data(), g.data());
            };
            EXPECT_LT(fd_error(x, f, energy), 1e-6) << "trial " << trial;
        }
    });
}

TEST(DihedralKernel, HandBuiltEnergiesFollowTheIupacAngle) {
    const Torsion_types tt;
    // Multi-term dihedral: the same four atoms under all four types.
    const Ivec i(4, off(1)), j(4, off(2)), k(4, off(3)), l(4, off(4)), t = {1, 2, 3, 4};
    const Dihedral_list list{4, i.data(), j.data(), k.data(), l.data(), t.data()};
    // Values of both signs, since a kernel that lost the sign of phi would still pass for types
    // with phase 0 or pi. The points where sin(phi) vanishes are left to the guard test.
    for (double phi : {-2.5, -1.0, -0.3, 0.4, 1.2, 2.0, 3.0}) {
        const Vec x = dihedral_geometry(phi);
        // Checks the geometry first, so a later mismatch points to the kernel and not to the
        // coordinates.
        ASSERT_NEAR(iupac_phi(x, 1, 2, 3, 4), phi, 1e-12);
        Vec f(12, 0.0);
        const auto e = dihedral_energy(list, tt.params(), x.data(), f.data());
        double expected = 0;
        for (int ty = 1; ty <= 4; ++ty)
            expected += tt.energy(ty, phi);
        EXPECT_NEAR(e.dihedral, expected, 1e-12) << "phi " << phi;
        // No pair input was passed, and pairs are off by default, so both 1-4 energies must be
        // exact zeros.
        EXPECT_EQ(e.vdw_14, 0.0);
        EXPECT_EQ(e.elec_14, 0.0);
        EXPECT_NEAR(dihedral_energy_only(list, tt.params(), x.data()), expected, 1e-12);
    }
}

TEST(DihedralKernel, ForcesMatchFiniteDifferencesWithPairs) {
    std::mt19937 rng(3);
    const int natom = 20;
    const Torsion_types tt;
    const Pair_tables pt(natom);
    Ivec i, j, k, l, t;
    for (int n = 1; n + 3 <= natom; ++n) {
        i.push_back(off(n));
        j.push_back(off(n + 1));
        // Every third dihedral carries no 1-4 pair (negative third or fourth entry).
        k.push_back(n % 3 == 1 ? -off(n + 2) : off(n + 2));
        // Taken together with the line above, n = 1, 4, 7... negates the third entry and n = 2, 5,
        // 8... the fourth, so only n = 3, 6, 9, 12 and 15 keep a pair. Both offsets are at least 6
        // here; an offset of 0 could not carry the sign.
        l.push_back(n % 3 == 2 ? -off(n + 3) : off(n + 3));
        t.push_back(1 + n % 4);
    }
    const Dihedral_list list{
        static_cast<std::int32_t>(i.size()), i.data(), j.data(), k.data(), l.data(), t.data()};
    for (bool eed5 : {false, true}) {
        for (int trial = 0; trial < 4; ++trial) {
            const Vec x = random_coords(natom, rng, 2.5);
            Vec f(x.size(), 0.0);
            const Pair14 p14 = pt.pair14(eed5);
            dihedral_energy(list, tt.params(), x.data(), f.data(), p14);
            const auto energy = [&](const Vec& y) {
                Vec g(y.size());
                const auto e = dihedral_energy(list, tt.params(), y.data(), g.data(), p14);
                // f holds torsion and pair forces together, so the energy being differentiated has
                // to include all three parts.
                return e.dihedral + e.vdw_14 + e.elec_14;
            };
            EXPECT_LT(fd_error(x, f, energy), 1e-6) << "eedmeth5 " << eed5 << " trial " << trial;
        }
    }
}

TEST(DihedralKernel, PairEnergiesByHand) {
    const Torsion_types tt;
    const Pair_tables pt(4);
    const Vec x = dihedral_geometry(1.0);
    double r2 = 0;
    for (int a = 0; a < 3; ++a)
        r2 += std::pow(x[a] - x[9 + a], 2);
    const double r = std::sqrt(r2);
    const double qq = pt.charge[0] * pt.charge[3];
    // Atom 1 has type 1 and atom 4 type 2. The packed index counts from 1, so pair (1,2) is 2 and
    // its coefficients are a[1] and b[1] below.
    const int ic = type_pair_index(pt.type[0], pt.type[3]);
    ASSERT_EQ(ic, 2);
    const double lj = pt.a[1] / std::pow(r, 12) - pt.b[1] / std::pow(r, 6);
    struct Case {
        std::string name;
        std::int32_t k, l;
        bool eed5;
        double elec, vdw;
    };
    // At phi = 1, r2 is about 8.514 and r about 2.918, with qq about -51.80. The 1/r form gives
    // -51.80 / 5.836 / 1.2, about -7.40, and the 1/r^2 form -51.80 / 8.514 / 1.2, about -5.07.
    const Case cases[] = {
        {"1/(intdiel r)", off(3), off(4), false, qq / (2.0 * r) / 1.2, lj * 0.5},
        {"eedmeth 5: 1/r^2", off(3), off(4), true, qq / r2 / 1.2, lj * 0.5},
        {"negative third entry", -off(3), off(4), false, 0, 0},
        {"negative fourth entry", off(3), -off(4), false, 0, 0},
    };
    for (const Case& c : cases) {
        const Ivec i = {off(1)}, j = {off(2)}, k = {c.k}, l = {c.l}, t = {2};
        Vec f(12, 0.0);
        double vir[9] = {};
        Pair14 p14 = pt.pair14(c.eed5);
        p14.virial = vir;
        const auto e = dihedral_energy({1, i.data(), j.data(), k.data(), l.data(), t.data()},
                                       tt.params(), x.data(), f.data(), p14);
        EXPECT_NEAR(e.elec_14, c.elec, 1e-10) << c.name;
        EXPECT_NEAR(e.vdw_14, c.vdw, 1e-10) << c.name;
        // Holds for the negative entries too: the sign drops only the pair, and the size of the
        // entry still locates the atom for the torsion.
        EXPECT_NEAR(e.dihedral, tt.energy(2, 1.0), 1e-12) << c.name;
    }
}

TEST(DihedralKernel, GuardCases) {
    const Torsion_types tt;
    const Pair_tables pt(4);
    struct Case {
        std::string name;
        Vec x;
        bool zero_torsion;
    };
    // Two kinds of trouble: in the planar cases sin(phi) is zero but phi is well defined, while in
    // the collinear ones a plane normal has no length, so phi does not exist and the torsion is
    // skipped.
    const Case cases[] = {
        {"phi = 0", dihedral_geometry(0.0), false},
        {"phi = pi", dihedral_geometry(pi), false},
        {"collinear i-j-k", {-1.0, 0, 0, 0, 0, 0, 1.5, 0, 0, 2.1, 1.1, 0.3}, true},
        {"collinear j-k-l", {-0.6, 1.2, 0, 0, 0, 0, 1.5, 0, 0, 3.0, 0, 0}, true},
    };
    for (const Case& c : cases) {
        for (int ty = 1; ty <= 4; ++ty) {
            const std::string name = c.name + ", type " + std::to_string(ty);
            const Ivec i = {off(1)}, j = {off(2)}, k = {off(3)}, l = {off(4)}, t = {ty};
            const Dihedral_list list{1, i.data(), j.data(), k.data(), l.data(), t.data()};
            // Torsion alone.
            Vec f(12, 0.0);
            const auto e = dihedral_energy(list, tt.params(), c.x.data(), f.data());
            for (double v : f)
                EXPECT_TRUE(std::isfinite(v)) << name;
            if (c.zero_torsion) {
                // Exact zeros, since a skipped torsion must add nothing at all, not a small
                // remainder of a division by a tiny normal.
                EXPECT_EQ(e.dihedral, 0.0) << name;
                for (double v : f)
                    EXPECT_EQ(v, 0.0) << name;
            } else {
                // arccos near +-1 resolves phi to about 1e-8 only.
                const double phi = c.name == "phi = 0" ? 0.0 : pi;
                // The phases of types 2 and 4 leave a slope at these angles, so an error in phi
                // enters the energy directly: type 2 at phi = 0 has slope 1.6, which turns 1e-8
                // into 1.6e-8, inside the tolerance.
                EXPECT_NEAR(e.dihedral, tt.energy(ty, phi), 1e-7) << name;
            }
            // With the 1-4 pair: still evaluated for collinear atoms.
            Vec g(12, 0.0);
            // The pair depends only on the distance between atoms 1 and 4, so the guard that drops
            // the torsion must not skip it as well.
            const auto e14 = dihedral_energy(list, tt.params(), c.x.data(), g.data(), pt.pair14());
            EXPECT_NE(e14.elec_14, 0.0) << name;
            EXPECT_NE(e14.vdw_14, 0.0) << name;
        }
    }
    // At phi = 0 and pi a phase of 0 or 180 degrees leaves no torsion force (dE/dphi = 0), and
    // the near-zero-sine branch must give that, not a division by sin(phi).
    for (double phi : {0.0, pi})
        for (int ty : {1, 3}) {
            const Ivec i = {off(1)}, j = {off(2)}, k = {off(3)}, l = {off(4)}, t = {ty};
            const Dihedral_list list{1, i.data(), j.data(), k.data(), l.data(), t.data()};
            const Vec x = dihedral_geometry(phi);
            Vec f(12, 0.0);
            dihedral_energy(list, tt.params(), x.data(), f.data());
            const auto energy = [&](const Vec& y) {
                Vec g(12);
                return dihedral_energy(list, tt.params(), y.data(), g.data()).dihedral;
            };
            EXPECT_LT(fd_error(x, f, energy), 1e-6) << "phi " << phi << " type " << ty;
        }
}

TEST(DihedralKernel, ForceWeightScalesForcesOnly) {
    const Torsion_types tt;
    // Type 4 at phi = 0.7 has a torsion slope of about -0.76, so the forces being compared are not
    // zero and the scaling is really tested.
    const Ivec i = {off(1)}, j = {off(2)}, k = {off(3)}, l = {off(4)}, t = {4};
    const Dihedral_list list{1, i.data(), j.data(), k.data(), l.data(), t.data()};
    const Vec x = dihedral_geometry(0.7);
    Vec f1(12, 0.0), f2(12, 0.0);
    const auto e1 = dihedral_energy(list, tt.params(), x.data(), f1.data());
    Dihedral_extras ex;
    ex.force_weight = 0.25;
    // The empty braces stand for a default pair input, which is off; they are needed only to reach
    // the extras argument.
    const auto e2 = dihedral_energy(list, tt.params(), x.data(), f2.data(), {}, ex);
    EXPECT_EQ(e1.dihedral, e2.dihedral);
    for (int c = 0; c < 12; ++c)
        EXPECT_NEAR(f2[c], 0.25 * f1[c], 1e-14);
}

// Hooks that do nothing: having them set is enough to send the kernels down the one-by-one road.
void ignore_pair(int, int, int, double) {}
void ignore_angle(int, int, int, double) {}

// The common road on vectors gives the energies and forces of the one-by-one road (taken here
// through a decomposition hook) bit for bit, on every target: dynamics follow the same path.
TEST(ValenceKernels, VectorRoadForcesAreTheOneByOneRoadsBitForBit) {
    std::mt19937 rng(3);
    const int natom = 40;
    Ivec bi, bj, bt, ai, aj, ak, at;
    for (int n = 1; n + 2 <= natom; ++n) {
        bi.push_back(off(n));
        // Odd atoms bond to the second next atom and even atoms to the next, so nearby bonds share
        // atoms and their forces must add up on them in list order.
        bj.push_back(off(n + 1 + n % 2));
        bt.push_back(1 + n % 2);
        ai.push_back(off(n));
        aj.push_back(off(n + 1));
        ak.push_back(off(n + 2));
        at.push_back(1 + n % 3);
    }
    const Vec rk = {310, 570}, req = {1.53, 1.09}, tk = {50, 63, 35}, teq = {1.911, 2.094, 1.85};
    const Bond_list bonds{static_cast<std::int32_t>(bi.size()), bi.data(), bj.data(), bt.data()};
    const Angle_list angles{static_cast<std::int32_t>(ai.size()), ai.data(), aj.data(), ak.data(),
                            at.data()};
    const Vec x = random_coords(natom, rng, 1.5);
    Valence_extras hooked;
    hooked.idecomp = 1;
    hooked.decpair = &ignore_pair;
    hooked.decangle = &ignore_angle;
    // Bond forces go in first and angle forces on top. Floating-point addition depends on order,
    // so the vector runs below start from the same 0.25 and call the kernels in the same order.
    Vec want(x.size(), 0.25);
    const double eb = bond_energy(bonds, {rk.data(), req.data()}, x.data(), want.data(), hooked);
    const double ea = angle_energy(angles, {tk.data(), teq.data()}, x.data(), want.data(), hooked);
    on_every_target([&] {
        Vec f(x.size(), 0.25);
        EXPECT_EQ(bond_energy(bonds, {rk.data(), req.data()}, x.data(), f.data()), eb);
        EXPECT_EQ(angle_energy(angles, {tk.data(), teq.data()}, x.data(), f.data()), ea);
        // Whole vectors are compared exactly; one differing last bit in any coordinate is a
        // failure.
        EXPECT_EQ(f, want);
    });
}

TEST(ValenceKernels, LongListsSumOverBlocksAndAddToForces) {
    // 500 copies of one bond: the total spans three blocks and forces are added, not set.
    const int copies = 500;
    const Vec x = {0, 0, 0, 1.3, 0.2, -0.1};
    // All terms write to the same two atoms, so vector code that stored one term's force over
    // another's instead of adding both would lose most of the total.
    const Ivec i(copies, off(1)), j(copies, off(2)), t(copies, 1);
    const Vec rk = {300}, req = {1.0};
    Vec f(6, 1.0);
    const double e = bond_energy({copies, i.data(), j.data(), t.data()}, {rk.data(), req.data()},
                                 x.data(), f.data());
    Vec f1(6, 0.0);
    const double e1 = bond_energy({1, i.data(), j.data(), t.data()}, {rk.data(), req.data()},
                                  x.data(), f1.data());
    EXPECT_NEAR(e, copies * e1, 1e-10 * e);
    // The start value of 1.0 must survive below the 500 added contributions; a kernel that set the
    // forces would miss it.
    for (int c = 0; c < 6; ++c)
        EXPECT_NEAR(f[c], 1.0 + copies * f1[c], 1e-12 * std::abs(f[c]));
}

// A chain of natom atoms (a random walk of 1.5 A steps) with a bond, an angle and a dihedral at
// every link, every fifth dihedral without its 1-4 pair, and a few terms between far atoms so
// that the threads' atom ranges overlap.
struct Chain {
    int natom;
    Vec x;
    Ivec bi, bj, bt, ai, aj, ak, at, di, dj, dk, dl, dt;
    Vec rk{300, 450, 100}, req{1.0, 1.5, 1.2}, tk{50, 80}, teq{1.9, 2.1};
    Torsion_types types;
    Pair_tables pairs;
    explicit Chain(int n) : natom(n), pairs(n) {
        // A fixed seed gives the same chain in every test that builds one, so results can be
        // compared between runs.
        std::mt19937 rng(7);
        std::normal_distribution<double> g(0.0, 1.0);
        x.assign(3, 0.0);
        for (int a = 1; a < n; ++a) {
            double d[3] = {g(rng), g(rng), g(rng)};
            // Scales a random direction to length 1.5, which keeps every step the same size
            // whatever the three draws were.
            const double s = 1.5 / std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
            for (int c = 0; c < 3; ++c)
                x.push_back(x[3 * (a - 1) + c] + s * d[c]);
        }
        // The bound leaves room for the dihedral's fourth atom a + 3, so all three lists get n - 3
        // entries here, 11997 for a chain of 12000.
        for (int a = 1; a + 3 <= n; ++a) {
            bi.push_back(off(a)), bj.push_back(off(a + 1)), bt.push_back(1 + a % 3);
            ai.push_back(off(a)), aj.push_back(off(a + 1)), ak.push_back(off(a + 2));
            at.push_back(1 + a % 2);
            const int sign = a % 5 == 0 ? -1 : 1;
            di.push_back(off(a)), dj.push_back(off(a + 1)), dk.push_back(off(a + 2));
            dl.push_back(sign * off(a + 3)), dt.push_back(1 + a % 4);
        }
        // Joins the end of the chain to its start: with 12000 atoms, atom 12000 meets atoms 1, 2
        // and 3, and atom 11901 meets 100, 101 and 102. A thread handling the end of a list thus
        // also writes forces near the front.
        for (int a : {1, 100}) {
            bi.push_back(off(n + 1 - a)), bj.push_back(off(a)), bt.push_back(2);
            ai.push_back(off(n + 1 - a)), aj.push_back(off(a)), ak.push_back(off(a + 1)),
                at.push_back(1);
            di.push_back(off(n + 1 - a)), dj.push_back(off(a)), dk.push_back(off(a + 1));
            dl.push_back(off(a + 2)), dt.push_back(2);
        }
    }
    // The lists are views into the vectors of the chain, as are those of the next two methods, so
    // the chain must not be changed or destroyed while one is in use.
    Bond_list bonds() const {
        return {static_cast<std::int32_t>(bi.size()), bi.data(), bj.data(), bt.data()};
    }
    Angle_list angles() const {
        return {static_cast<std::int32_t>(ai.size()), ai.data(), aj.data(), ak.data(), at.data()};
    }
    Dihedral_list dihedrals() const {
        return {static_cast<std::int32_t>(di.size()),
                di.data(),
                dj.data(),
                dk.data(),
                dl.data(),
                dt.data()};
    }
};

// Everything the valence kernels return and add to in one evaluation of the chain.
struct Chain_result {
    double bond = 0, angle = 0, torsion_only = 0, bond_dev = 0, angle_dev = 0, cph = 0;
    Dihedral_energies dihedral;
    Vec f;
    double bond_vir[9] = {}, pair_vir[9] = {};
};

// Runs bonds, angles and dihedrals one after the other into the same force array, then the
// energy-only dihedral road, which adds no force. Two results can be compared bit for bit only
// because this order is fixed.
Chain_result evaluate(const Chain& c) {
    Chain_result r;
    r.f.assign(c.x.size(), 0.5); // forces are added to what is there
    Valence_extras bx;
    bx.deviation_sum = &r.bond_dev;
    bx.virial = r.bond_vir;
    r.bond = bond_energy(c.bonds(), {c.rk.data(), c.req.data()}, c.x.data(), r.f.data(), bx);
    Valence_extras ax;
    ax.deviation_sum = &r.angle_dev;
    r.angle = angle_energy(c.angles(), {c.tk.data(), c.teq.data()}, c.x.data(), r.f.data(), ax);
    Pair14 p14 = c.pairs.pair14();
    // Charges scaled by 0.9 make each trial product 0.81 of the real one, so the constant pH
    // difference is not zero. The copy has to live until dihedral_energy returns, as p14 only
    // points to it.
    Vec trial = c.pairs.charge;
    for (double& q : trial)
        q *= 0.9;
    p14.trial_charge = trial.data();
    p14.cph_difference = &r.cph;
    p14.virial = r.pair_vir;
    r.dihedral = dihedral_energy(c.dihedrals(), c.types.params(), c.x.data(), r.f.data(), p14);
    r.torsion_only = dihedral_energy_only(c.dihedrals(), c.types.params(), c.x.data());
    return r;
}

TEST(ValenceKernels, ThreadsGiveTheSameEnergiesAndRepeatBitForBit) {
    // 12000 atoms: enough blocks that every kernel runs on several threads.
    const Chain c(12000);
    kestro::threads::set_count(1);
    const Chain_result one = evaluate(c);
    // The largest force component sets the scale for the force tolerances below, since single
    // components may be close to zero.
    double fmax = 0;
    for (double v : one.f)
        fmax = std::max(fmax, std::abs(v));
    for (int n : kestro::testing::thread_counts({2, 3, 7})) {
        SCOPED_TRACE(std::to_string(n) + " threads");
        kestro::threads::set_count(n);
        const Chain_result r = evaluate(c);
        // Block sums are added in list order whatever the thread count.
        EXPECT_EQ(r.bond, one.bond);
        EXPECT_EQ(r.angle, one.angle);
        EXPECT_EQ(r.dihedral.dihedral, one.dihedral.dihedral);
        EXPECT_EQ(r.dihedral.elec_14, one.dihedral.elec_14);
        EXPECT_EQ(r.dihedral.vdw_14, one.dihedral.vdw_14);
        EXPECT_EQ(r.torsion_only, one.torsion_only);
        // Deviations, constant pH term and virials may differ by rounding between thread counts,
        // unlike the energies above; only a repeat at the same count has to match exactly.
        EXPECT_NEAR(r.bond_dev, one.bond_dev, 1e-12 * one.bond_dev);
        EXPECT_NEAR(r.angle_dev, one.angle_dev, 1e-12 * one.angle_dev);
        EXPECT_NEAR(r.cph, one.cph, 1e-12 * std::abs(one.cph));
        for (int k = 0; k < 9; ++k) {
            // The added 1 keeps the tolerance usable for a virial component that happens to be
            // near zero.
            EXPECT_NEAR(r.bond_vir[k], one.bond_vir[k], 1e-11 * (1 + std::abs(one.bond_vir[k])));
            EXPECT_NEAR(r.pair_vir[k], one.pair_vir[k], 1e-11 * (1 + std::abs(one.pair_vir[k])));
        }
        double worst = 0;
        for (std::size_t k = 0; k < r.f.size(); ++k)
            worst = std::max(worst, std::abs(r.f[k] - one.f[k]));
        EXPECT_LT(worst, 1e-13 * fmax);
        // Internal forces: each component sums to the 0.5 per coordinate they started from.
        for (int a = 0; a < 3; ++a) {
            double net = 0;
            for (int m = 0; m < c.natom; ++m)
                net += r.f[3 * m + a] - 0.5;
            EXPECT_LT(std::abs(net), 1e-9 * fmax) << "component " << a;
        }
        // Repeats the evaluation with the same number of threads: the way the work is shared out
        // must not depend on timing, or these sums would change in their last bits from run to
        // run.
        const Chain_result again = evaluate(c);
        EXPECT_EQ(again.f, r.f);
        EXPECT_EQ(again.bond_dev, r.bond_dev);
        EXPECT_EQ(again.cph, r.cph);
        for (int k = 0; k < 9; ++k) {
            EXPECT_EQ(again.bond_vir[k], r.bond_vir[k]);
            EXPECT_EQ(again.pair_vir[k], r.pair_vir[k]);
        }
    }
    // The thread count is shared by the whole process, so it is set back to one for the tests that
    // follow.
    kestro::threads::set_count(1);
}

// The chain's bonds and angles as lists of valence_energies: bonds cut in two, a short list that
// stays on one thread between them, the angles; with `virial`, the first list keeps the bond
// virial (off the vector road: every list then takes its own call).
struct Valence_case {
    const char* name;
    bool virial;
};

TEST(ValenceKernels, ListsInOneRegionAreTheCallsInTurnBitForBit) {
    const Chain c(12000);
    // With 11999 bonds, the cut gives lists of 5999, 150 and 5850 terms.
    const std::int32_t nb = static_cast<std::int32_t>(c.bi.size()), half = nb / 2, few = 150;
    for (const Valence_case& vc :
         {Valence_case{"vector road", false}, Valence_case{"a list with its virial", true}}) {
        for (int n : kestro::testing::thread_counts({1, 2, 3, 7})) {
            SCOPED_TRACE(std::string(vc.name) + ", " + std::to_string(n) + " threads");
            kestro::threads::set_count(n);
            // Row 0 takes the results of the separate calls and row 1 those of the joint call.
            double dev[2][2] = {}, vir[2][9] = {};
            std::array<Valence_list, 4> lists;
            // Builds the same four lists each time and changes only where their side outputs go.
            // It must run again before the second evaluation, or both would add to row 0.
            const auto fill = [&](int k) {
                const Bond_params bp{c.rk.data(), c.req.data()};
                lists[0].bonds = {half, c.bi.data(), c.bj.data(), c.bt.data()};
                lists[1].bonds = {few, c.bi.data() + half, c.bj.data() + half, c.bt.data() + half};
                lists[2].bonds = {nb - half - few, c.bi.data() + half + few,
                                  c.bj.data() + half + few, c.bt.data() + half + few};
                for (int l = 0; l < 3; ++l) {
                    lists[l].bond_params = bp;
                    // The three bond lists share one deviation sum, so the joint call also has to
                    // add their parts in the order of the separate calls to match exactly.
                    lists[l].extras.deviation_sum = &dev[k][0];
                }
                if (vc.virial)
                    lists[0].extras.virial = vir[k];
                // This flag makes the entry an angle list; the entries where it stays unset are
                // read as bonds.
                lists[3].angles = true;
                lists[3].angle_list = c.angles();
                lists[3].angle_params = {c.tk.data(), c.teq.data()};
                lists[3].extras.deviation_sum = &dev[k][1];
            };
            fill(0);
            Vec f_turn(c.x.size(), 0.5);
            std::array<double, 4> e_turn{};
            for (int l = 0; l < 3; ++l)
                e_turn[l] = bond_energy(lists[l].bonds, lists[l].bond_params, c.x.data(),
                                        f_turn.data(), lists[l].extras);
            e_turn[3] = angle_energy(lists[3].angle_list, lists[3].angle_params, c.x.data(),
                                     f_turn.data(), lists[3].extras);
            fill(1);
            Vec f_one(c.x.size(), 0.5);
            std::array<double, 4> e_one{};
            // One call in place of the four above: it adds all forces to f_one and puts one energy
            // per list into e_one, in list order.
            valence_energies(lists, c.x.data(), f_one.data(), e_one);
            EXPECT_EQ(e_one, e_turn);
            EXPECT_EQ(f_one, f_turn);
            EXPECT_EQ(dev[1][0], dev[0][0]);
            EXPECT_EQ(dev[1][1], dev[0][1]);
            // In the case without a virial neither call gets a pointer, so both rows are still
            // zero and the comparison holds trivially.
            for (int k = 0; k < 9; ++k)
                EXPECT_EQ(vir[1][k], vir[0][k]);
        }
    }
    kestro::threads::set_count(1);
}

// The hook is a plain function that cannot carry state, so it records into this vector. It takes
// no lock, which is sound only if the kernel calls it from one thread at a time.
std::vector<std::array<int, 3>> handed_over;
void record_pair(int code, int i, int j, double) {
    handed_over.push_back({code, i, j});
}

TEST(ValenceKernels, DecompositionHooksTakeTheTermsInListOrderOnAnyThreadCount) {
    const Chain c(12000);
    kestro::threads::set_count(kestro::testing::many_threads(4));
    Valence_extras ex;
    ex.idecomp = 1;
    ex.decpair = record_pair;
    handed_over.clear();
    Vec f(c.x.size(), 0.0);
    bond_energy(c.bonds(), {c.rk.data(), c.req.data()}, c.x.data(), f.data(), ex);
    // Set back before the assertions, because a failing ASSERT returns from the test at once and
    // would leave the higher count in place.
    kestro::threads::set_count(1);
    ASSERT_EQ(handed_over.size(), c.bi.size());
    for (std::size_t n = 0; n < c.bi.size(); ++n)
        ASSERT_EQ(handed_over[n], (std::array<int, 3>{4, c.bi[n] / 3 + 1, c.bj[n] / 3 + 1})) << n;
}

} // namespace

// The AMOEBA stretch-bend coupling: the energy from bond lengths and the atan2 angle, forces
// against central differences, their sum, a rotation, the virial from the forces, the equilibrium
// and stretched cases, the shift that keeps the summed stretch, the clamped linear angle, the off
// switch and the stop on a zero bond.
#include "kestro/amoeba/amoeba_stretch_bend.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "kestro/amoeba/tests/amoeba_term_checks.h"
#include "kestro/amoeba/tests/amoeba_term_fixture.h"

namespace {

using namespace kestro;
using kestro::testing::Amoeba_system;
using kestro::testing::exact_lines;
using kestro::testing::int_lines;
using kestro::testing::Open_amoeba_topology;
using kestro::testing::stop_of;
constexpr int unit = kestro::testing::amoeba_topology_unit;
// Degrees per radian: multiplying gives degrees, dividing gives radians.
constexpr double deg = 57.29577951308232;

// Atoms are numbered from 1 with b at the vertex; r1 belongs to the bond a-b and r2 to c-b. theta0
// is in degrees, which is why the energy carries a factor of pi/180.
struct Entry {
    int a, b, c;
    double k, theta0, r1, r2;
};

double length(const double* p, const double* q) {
    return std::hypot(p[0] - q[0], p[1] - q[1], p[2] - q[2]);
}
// Takes atan2 of |u x v| and u.v, in degrees from 0 to 180. It keeps its digits near a straight
// angle, where an arc cosine loses them, and gives a reference that does not share the term's
// clamped cosine.
double angle(const double* a, const double* b, const double* c) {
    const double u[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
    const double v[3] = {c[0] - b[0], c[1] - b[1], c[2] - b[2]};
    const double x[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2],
                         u[0] * v[1] - u[1] * v[0]};
    return std::atan2(std::hypot(x[0], x[1], x[2]), u[0] * v[0] + u[1] * v[1] + u[2] * v[2]) * deg;
}

// Sums (pi/180) k (dr1 + dr2)(theta - theta0) over the entries, with the angle difference in
// degrees.
double energy_by_hand(const std::vector<Entry>& entries, const std::vector<double>& x) {
    double e = 0;
    for (const Entry& s : entries) {
        const double* a = &x[3 * (s.a - 1)];
        const double* b = &x[3 * (s.b - 1)];
        const double* c = &x[3 * (s.c - 1)];
        e += M_PI / 180 * s.k * ((length(a, b) - s.r1) + (length(c, b) - s.r2)) *
             (angle(a, b, c) - s.theta0);
    }
    return e;
}

void add_sections(Amoeba_system& s, const std::vector<Entry>& entries) {
    const std::string p = "AMOEBA_STRETCH_BEND_";
    std::vector<long long> list;
    std::vector<double> k, t0, r1, r2;
    for (const Entry& e : entries) {
        // Each entry gets a parameter set of its own. k.size() is read before the push below, so
        // the first entry points at set 1, and NUM_PARAMS equals NUM_LIST.
        list.insert(list.end(), {e.a, e.b, e.c, static_cast<long long>(k.size()) + 1});
        k.push_back(e.k);
        t0.push_back(e.theta0);
        r1.push_back(e.r1);
        r2.push_back(e.r2);
    }
    const auto n = static_cast<long long>(entries.size());
    s.extra.push_back({p + "NUM_LIST", "(10I8)", int_lines({n})});
    s.extra.push_back({p + "LIST", "(10I8)", int_lines(list)});
    s.extra.push_back({p + "NUM_PARAMS", "(10I8)", int_lines({n})});
    s.extra.push_back({p + "FORCE_CONSTANT", "(3E24.16)", exact_lines(k)});
    s.extra.push_back({p + "ANGLE_EQUIL_VALUE", "(3E24.16)", exact_lines(t0)});
    s.extra.push_back({p + "BOND1_EQUIL_VALUE", "(3E24.16)", exact_lines(r1)});
    s.extra.push_back({p + "BOND2_EQUIL_VALUE", "(3E24.16)", exact_lines(r2)});
}

Amoeba_system amide() {
    Amoeba_system s;
    s.names = {"CA1", "C", "O", "N", "H", "CA2"};
    s.residues.assign(6, "X");
    s.masses = {12, 12, 16, 14, 1, 12};
    s.xyz = {-0.62, 1.31, 0.05, 0.0,  0.0,  0.12, -0.66, -1.04, -0.03,
             1.34,  0.0,  0.08, 1.86, 0.88, 0.25, 2.11,  -1.22, -0.10};
    return s;
}

// The second constant is negative and the entries share atoms, so signs and the accumulation of
// forces on one atom are both exercised.
const std::vector<Entry> amide_entries = {{1, 2, 3, 7.6, 122.0, 1.51, 1.22},
                                          {3, 2, 4, -5.2, 124.0, 1.22, 1.35},
                                          {2, 4, 6, 3.9, 121.0, 1.35, 1.45},
                                          {5, 4, 6, 4.3, 117.0, 1.01, 1.45}};

const kestro::testing::Term_eval stretch_bend = [](const double* x, double* f, double& e,
                                                   double* vir) {
    amoeba_stretch_bend::am_stretch_bend_eval(x, f, e, vir);
};

kestro::testing::Term_result eval(const std::vector<double>& x) {
    return kestro::testing::evaluate(stretch_bend, x);
}

using kestro::testing::largest_of;

class Stretch_bend : public ::testing::Test {
protected:
    // The sections must be in s before the topology is opened from it, and the topology must be
    // open before the read. A failed ASSERT here leaves only this helper, not the calling test.
    void read(Amoeba_system& s, const std::vector<Entry>& entries) {
        add_sections(s, entries);
        top_.emplace(s);
        ASSERT_EQ(amoeba_stretch_bend::am_stretch_bend_readparm(unit), 1);
        amoeba_stretch_bend::am_stretch_bend_set_user_bit(1);
    }
    // The term is a global that outlives each test, so its arrays and flag are cleared here for
    // the next one.
    void TearDown() override {
        amoeba_stretch_bend::am_stretch_bend_deallocate();
        amoeba_stretch_bend::term.do_flag = 0;
        top_.reset();
    }
    std::optional<Open_amoeba_topology> top_;
};

TEST_F(Stretch_bend, EnergyForcesVirialAndRigidMotionsOnAnAmide) {
    Amoeba_system s = amide();
    read(s, amide_entries);
    const auto r = eval(s.xyz);
    const double by_hand = energy_by_hand(amide_entries, s.xyz);
    // The entries have mixed signs and could cancel; a sum near zero would make the relative
    // tolerance below meaningless.
    ASSERT_GT(std::abs(by_hand), 1e-4);
    EXPECT_NEAR(r.energy, by_hand, 1e-12 * std::abs(by_hand));
    kestro::testing::expect_term_physics(stretch_bend, s.xyz, "amide");
}

// One entry A-B-C: B at the origin, A along x at r1, C at angle theta0 and distance r2.
std::vector<double> placed(double r1, double r2, double theta) {
    const double t = theta / deg;
    // A lies on the +x axis, so turning C by theta from +x makes theta the angle at B itself.
    return {r1, 0, 0, 0, 0, 0, r2 * std::cos(t), r2 * std::sin(t), 0};
}

TEST_F(Stretch_bend, EquilibriumStretchedShiftedAndLinear) {
    Amoeba_system s;
    s.names = {"A", "B", "C"};
    s.residues.assign(3, "X");
    s.masses = {12, 12, 12};
    s.xyz = placed(1.1, 1.3, 109.5);
    const Entry e{1, 2, 3, 6.0, 109.5, 1.1, 1.3};
    read(s, {e});

    const auto rest = eval(s.xyz);
    // Both factors of the product are zero, so by the product rule the forces vanish as well as
    // the energy.
    EXPECT_NEAR(rest.energy, 0.0, 1e-12);
    EXPECT_LT(largest_of(rest.f), 1e-10);

    // The angle at rest and a bond stretched by 0.2: no energy, but a bending force.
    const std::vector<double> stretched = placed(1.3, 1.3, 109.5);
    const auto r = eval(stretched);
    EXPECT_NEAR(r.energy, 0.0, 1e-12);
    kestro::testing::expect_central_differences(stretch_bend, stretched, "stretched");
    // dE/dtheta = (pi/180) k 0.2 per degree acts on C tangentially: |F_C| = that / (r2 rad).
    const double tangential = M_PI / 180 * 6.0 * 0.2 * deg / 1.3;
    // With the angle at rest the pull along the bonds is zero, leaving C only the tangential part.
    // The degree factors cancel: 6 * 0.2 / 1.3 = 0.923.
    EXPECT_NEAR(std::hypot(r.f[6], r.f[7], r.f[8]), tangential, 1e-9 * tangential);

    // A out by delta and C in by delta along their bonds: the summed stretch and the angle stay.
    const std::vector<double> bent = placed(1.25, 1.2, 100.0);
    // The summed stretch is 0.15 - 0.10 = 0.05 before the shift and 0.22 - 0.17 = 0.05 after it.
    // With the angle 9.5 degrees below rest the energy is about -0.050 both times.
    const std::vector<double> shifted = placed(1.25 + 0.07, 1.2 - 0.07, 100.0);
    const double e0 = eval(bent).energy;
    EXPECT_GT(std::abs(e0), 1e-3);
    EXPECT_NEAR(eval(shifted).energy, e0, 1e-12 * std::abs(e0));

    // A straight angle takes the clamped cosine.
    const std::vector<double> straight = {1.2, 0, 0, 0, 0, 0, -1.3, 0, 0};
    const auto l = eval(straight);
    // arg2 holds the angle's offset from equilibrium in degrees as the last evaluation left it.
    // The clamp at -0.999999 makes the angle about 179.919 instead of 180, an offset of about
    // 70.419.
    EXPECT_NEAR(amoeba_stretch_bend::term.arg2(1), std::acos(-0.999999) * deg - 109.5, 1e-12);
    // The stretch is 1.2 - 1.1 = 0.1 from the first bond and nothing from the second, so the
    // energy is about 0.737.
    EXPECT_NEAR(l.energy, M_PI / 180 * 6.0 * 0.1 * (std::acos(-0.999999) * deg - 109.5), 1e-12);
    // The derivative of the angle by its cosine divides by the sine, which is zero at exactly 180
    // degrees; the clamp keeps it finite.
    for (double f : l.f)
        EXPECT_TRUE(std::isfinite(f));
}

TEST_F(Stretch_bend, OffSwitchAndZeroBond) {
    Amoeba_system s = amide();
    read(s, amide_entries);
    amoeba_stretch_bend::am_stretch_bend_set_user_bit(0);
    // Nonzero fill values reveal any write, even one that only clears the arrays.
    std::vector<double> f(s.xyz.size(), 2.5);
    std::array<double, 9> vir;
    vir.fill(1.5);
    double e = -4;
    amoeba_stretch_bend::am_stretch_bend_eval(s.xyz.data(), f.data(), e, vir.data());
    EXPECT_EQ(e, -4);
    EXPECT_TRUE(std::all_of(f.begin(), f.end(), [](double v) { return v == 2.5; }));
    EXPECT_TRUE(std::all_of(vir.begin(), vir.end(), [](double v) { return v == 1.5; }));

    amoeba_stretch_bend::am_stretch_bend_set_user_bit(1);
    std::vector<double> x = s.xyz;
    // Offset 9 is atom 4 and offset 12 is atom 5. Only entry 4 uses atom 5, so the first three
    // entries pass and the stop names the fourth.
    std::copy_n(x.begin() + 9, 3, x.begin() + 12); // H on N
    const auto [status, log] = stop_of([&] { eval(x); });
    EXPECT_EQ(status, 1);
    EXPECT_NE(log.find(" am_stretch_bend_eval: entry 4, atoms 5, 4 and 6: a bond has zero length"),
              std::string::npos)
        << log;
}

} // namespace

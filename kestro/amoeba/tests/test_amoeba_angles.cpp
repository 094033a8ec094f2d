// The AMOEBA angle bends on a hand-written amide fragment: energies from an independent geometry
// (atan2 of cross and dot products), forces against central differences, the forces' sum, rigid
// motions, the virial from the forces, the clamp of a linear angle, the planar trigonal centre, the
// mirrored out-of-plane bend and the refusals of undefined geometry.
#include "kestro/amoeba/amoeba_angles.h"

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
// Radians to degrees: the bend arguments and theta0 are in degrees, while atan2 and acos return
// radians.
constexpr double deg = 57.29577951308232;

using V3 = std::array<double, 3>;
V3 sub(const double* a, const double* b) {
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}
V3 cross(const V3& a, const V3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double dot(const V3& a, const V3& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
double norm(const V3& a) {
    return std::sqrt(dot(a, a));
}
// Neither vector needs unit length, since both lengths cancel in the ratio. atan2 keeps its
// precision near 0 and 180 degrees, where the acos of a rounded cosine loses it. There is no clamp
// here, so a straight angle gives 180.
double angle(const V3& a, const V3& c) {
    return std::atan2(norm(cross(a, c)), dot(a, c)) * deg;
}

// One entry. A regular angle has its vertex second. With four atoms A, B, C, D the plane is that
// of A, C and D: the trigonal angle has its centre at B, while the out-of-plane bend has its
// centre at D and measures how far D-B leaves the plane.
struct Bend {
    std::vector<int> atoms; // 3 or 4, 1-based
    double k, theta0;       // theta0 unused by the out-of-plane bend
};
// One kind of bend: the prefix of its topology sections, the global term under test, and the
// polynomial shared by its entries. Coefficient j of the table multiplies x to the power j.
struct Bend_term {
    const char* prefix;
    Angle_term* term;
    Angle_kind kind;
    std::vector<double> table;
    std::vector<Bend> entries;
};

// x of one entry from the positions alone.
double argument(Angle_kind kind, const Bend& b, const std::vector<double>& x) {
    // Turns a 1-based atom number into a pointer to its three coordinates. at(3) exists for
    // four-atom entries only, so the regular angle has to return before it is used.
    const auto at = [&](int k) { return &x[3 * (b.atoms[static_cast<std::size_t>(k)] - 1)]; };
    if (kind == Angle_kind::regular)
        return angle(sub(at(0), at(1)), sub(at(2), at(1))) - b.theta0;
    // D is the origin of the plane: u and v span it, w leads to B. If A, C and D lie on one line,
    // the normal has length 0 and the division below is undefined, so callers pass a proper plane.
    const V3 u = sub(at(0), at(3)), v = sub(at(2), at(3)), w = sub(at(1), at(3));
    V3 n = cross(u, v);
    const double nn = norm(n);
    for (double& c : n)
        c /= nn;
    const double h = dot(w, n);
    if (kind == Angle_kind::opbend) {
        // Removing the height h along n from w leaves its part in the plane, and atan2 gives the
        // angle between D-B and the plane. The absolute value makes both sides equal. For D at the
        // origin, the plane z = 0 and B = (0.1, 0.1, 0.35), h is 0.35, the in-plane length 0.1414
        // and x about 68.0 degrees.
        const V3 in_plane = {w[0] - h * n[0], w[1] - h * n[1], w[2] - h * n[2]};
        return std::abs(std::atan2(h, norm(in_plane)) * deg);
    }
    const double* rb = at(1);
    // P is the foot of the perpendicular from B to the plane. The trigonal argument is the angle
    // A-P-C, so it ignores the pyramidal height itself.
    const double p[3] = {rb[0] - h * n[0], rb[1] - h * n[1], rb[2] - h * n[2]};
    return angle(sub(at(0), p), sub(at(2), p)) - b.theta0;
}

double energy_by_hand(const Bend_term& t, const std::vector<double>& x) {
    // The factor scales the force constant once per entry, whatever the degree of the polynomial,
    // because x stays in degrees. For the two true angles it is (pi/180)^2, about 3.046e-4.
    const double factor = t.kind == Angle_kind::opbend ? 0.02191418 : std::pow(M_PI / 180, 2);
    double e = 0;
    for (const Bend& b : t.entries) {
        const double a = argument(t.kind, b, x);
        // p runs through the powers of a, starting at 1 for the constant coefficient. With
        // bend_table and a = 2 the sum is 4 - 0.112 + 0.000896 - 0.0000224 + 0.0000014, about
        // 3.888875.
        double f = 0, p = 1;
        for (double c : t.table) {
            f += c * p;
            p *= a;
        }
        e += b.k * factor * f;
    }
    return e;
}

// Writes the entries as the sections the term reads. Each entry gets a parameter set of its own,
// so both counts are equal. A list row is the atoms followed by the 1-based set number: the second
// regular angle of the amide becomes 2 4 6 2.
void add_sections(Amoeba_system& s, const Bend_term& t) {
    const std::string prefix = t.prefix;
    std::vector<long long> list;
    std::vector<double> k, theta0;
    for (const Bend& b : t.entries) {
        list.insert(list.end(), b.atoms.begin(), b.atoms.end());
        // Must come before the push to k: its size is then the number of earlier entries, so the
        // first row gets set 1.
        list.push_back(static_cast<long long>(k.size()) + 1);
        k.push_back(b.k);
        theta0.push_back(b.theta0);
    }
    const auto n = static_cast<long long>(t.entries.size());
    s.extra.push_back({prefix + "NUM_LIST", "(10I8)", int_lines({n})});
    s.extra.push_back({prefix + "LIST", "(10I8)", int_lines(list)});
    s.extra.push_back({prefix + "NUM_PARAMS", "(10I8)", int_lines({n})});
    s.extra.push_back({prefix + "FORCE_CONSTANT", "(3E24.16)", exact_lines(k)});
    if (t.kind != Angle_kind::opbend)
        s.extra.push_back({prefix + "EQUIL_VALUE", "(3E24.16)", exact_lines(theta0)});
    // The degree is one less than the number of coefficients: the seven of bend_table give degree
    // 6.
    s.extra.push_back({prefix + "FTAB_DEGREE", "(10I8)",
                       int_lines({static_cast<long long>(t.table.size()) - 1})});
    s.extra.push_back({prefix + "FTAB_COEFFS", "(3E24.16)", exact_lines(t.table)});
}

// The constant and linear coefficients are 0, so energy and gradient both vanish at x = 0. Tests
// that need a gradient there use the table {0, 1} instead.
const std::vector<double> bend_table = {0, 0, 1, -0.014, 5.6e-5, -7.0e-7, 2.2e-8};

// An amide piece, slightly pyramidal: CA1 C(=O) N(H) CA2, the carbonyl carbon a trigonal centre.
Amoeba_system amide() {
    Amoeba_system s;
    s.names = {"CA1", "C", "O", "N", "H", "CA2"};
    s.residues.assign(6, "X");
    s.masses = {12, 12, 16, 14, 1, 12};
    // C sits at z = 0.12 against 0.05, -0.03 and 0.08 for its neighbours. The projected angle
    // therefore differs from the regular one, and the out-of-plane arguments stay off the fold at
    // 0, where differences would straddle a kink.
    s.xyz = {-0.62, 1.31, 0.05, 0.0,  0.0,  0.12, -0.66, -1.04, -0.03,
             1.34,  0.0,  0.08, 1.86, 0.88, 0.25, 2.11,  -1.22, -0.10};
    return s;
}

// The trigonal entries name the carbonyl carbon second, the out-of-plane ones name their centre
// last. The first two out-of-plane entries are the same geometry with A and C exchanged, which
// flips the normal but not x. Each call builds a new list, so a test may alter its copy.
std::vector<Bend_term> amide_terms() {
    return {
        {"AMOEBA_REGULAR_ANGLE_",
         &amoeba_reg_angles::term,
         Angle_kind::regular,
         bend_table,
         {{{2, 4, 5}, 38.0, 118.0}, {{2, 4, 6}, 50.0, 121.0}, {{5, 4, 6}, 36.0, 117.5}}},
        {"AMOEBA_TRIGONAL_ANGLE_",
         &amoeba_trig_angles::term,
         Angle_kind::trigonal,
         bend_table,
         {{{1, 2, 3, 4}, 70.0, 122.0}, {{1, 2, 4, 3}, 70.0, 114.0}, {{3, 2, 4, 1}, 77.0, 124.0}}},
        {"AMOEBA_OPBEND_ANGLE_",
         &amoeba_opbend_angles::term,
         Angle_kind::opbend,
         bend_table,
         {{{1, 4, 3, 2}, 107.0, 0}, {{3, 4, 1, 2}, 80.0, 0}, {{2, 5, 6, 4}, 15.0, 0}}}};
}

using Result = kestro::testing::Term_result;
using kestro::testing::largest_of;

// Adapts a term to the callable the shared checks take. The term is captured by reference, so it
// must outlive the result; the terms used here are globals.
kestro::testing::Term_eval eval_of(Angle_term& t) {
    return [&t](const double* x, double* f, double& e, double* vir) { t.eval(x, f, e, vir); };
}

Result eval(Angle_term& t, const std::vector<double>& x) {
    return kestro::testing::evaluate(eval_of(t), x);
}

// The terms are global objects, so what one test reads would reach the next. TearDown also runs
// after a failed ASSERT. It releases all three terms, including those a test never read or has
// already released, so deallocate has to accept both.
class Angle_terms : public ::testing::Test {
protected:
    void TearDown() override {
        for (Angle_term* t :
             {&amoeba_reg_angles::term, &amoeba_trig_angles::term, &amoeba_opbend_angles::term}) {
            t->deallocate();
            // Clears the user's switch too, so that the next test starts with both bits off.
            t->do_flag = 0;
        }
    }
};

TEST_F(Angle_terms, EnergyForcesVirialAndRigidMotionsOnAnAmide) {
    for (const Bend_term& t : amide_terms()) {
        Amoeba_system s = amide();
        add_sections(s, t);
        Open_amoeba_topology top(s);
        ASSERT_EQ(t.term->readparm(unit, s.natom()), 1) << t.prefix;
        t.term->set_user_bit(1);
        // Bit 1 says that the term was read, bit 2 that the user switched it on; the evaluation
        // below needs both.
        ASSERT_EQ(t.term->do_flag, 3);
        const Result r = eval(*t.term, s.xyz);
        const double by_hand = energy_by_hand(t, s.xyz);
        // The tolerance below is relative to this value, so two energies of 0 would agree without
        // testing anything.
        ASSERT_GT(std::abs(by_hand), 1e-4) << t.prefix;
        EXPECT_NEAR(r.energy, by_hand, 1e-11 * std::abs(by_hand)) << t.prefix;

        kestro::testing::expect_term_physics(eval_of(*t.term), s.xyz, t.prefix);
        t.term->deallocate();
    }
}

// A straight A-B-C takes the clamped cosine: 179.919 degrees, forces finite.
TEST_F(Angle_terms, LinearAngleIsClamped) {
    Amoeba_system s;
    s.names = {"C", "C", "C"};
    s.residues.assign(3, "X");
    s.masses = {12, 12, 12};
    s.xyz = {-1.2, 0.1, 0.2, 0.0, 0.1, 0.2, 1.3, 0.1, 0.2};
    // With f(x) = x and theta0 = 0 the energy is k (pi/180)^2 times the angle in degrees, here
    // about 0.548, so a wrong angle shows directly in the energy.
    const Bend_term t{"AMOEBA_REGULAR_ANGLE_",
                      &amoeba_reg_angles::term,
                      Angle_kind::regular,
                      {0, 1},
                      {{{1, 2, 3}, 10.0, 0.0}}};
    add_sections(s, t);
    Open_amoeba_topology top(s);
    ASSERT_EQ(amoeba_reg_angles::am_reg_angles_readparm(unit), 1);
    amoeba_reg_angles::am_reg_angles_set_user_bit(1);
    const Result r = eval(amoeba_reg_angles::term, s.xyz);
    EXPECT_NEAR(amoeba_reg_angles::term.arg(1), std::acos(-0.999999) * deg, 1e-12);
    EXPECT_NEAR(amoeba_reg_angles::term.arg(1), 179.919, 1e-3);
    EXPECT_NEAR(r.energy, 10.0 * std::pow(M_PI / 180, 2) * std::acos(-0.999999) * deg, 1e-12);
    // The derivative of acos holds 1/sin, which is infinite for an exactly straight angle. At the
    // clamped cosine it is about 707.
    for (double f : r.f)
        EXPECT_TRUE(std::isfinite(f));
}

// B in the plane of A, C and D: P = B and the in-plane angle is the regular angle A-B-C.
TEST_F(Angle_terms, PlanarTrigonalCentreIsTheRegularAngle) {
    Amoeba_system s = amide();
    // Only z changes, so atoms 1-4 keep their x and y and still span a plane. Atoms 5 and 6 stay
    // where they are, as neither entry below names them.
    for (int i = 0; i < 4; ++i)
        s.xyz[3 * static_cast<std::size_t>(i) + 2] = 0.3; // atoms 1-4 in the plane z = 0.3
    Bend_term trig{"AMOEBA_TRIGONAL_ANGLE_",
                   &amoeba_trig_angles::term,
                   Angle_kind::trigonal,
                   {0, 1},
                   {{{1, 2, 3, 4}, 1.0, 0.0}}};
    Bend_term reg{"AMOEBA_REGULAR_ANGLE_",
                  &amoeba_reg_angles::term,
                  Angle_kind::regular,
                  {0, 1},
                  {{{1, 2, 3}, 1.0, 0.0}}};
    add_sections(s, trig);
    add_sections(s, reg);
    Open_amoeba_topology top(s);
    ASSERT_EQ(amoeba_trig_angles::am_trig_angles_readparm(unit), 1);
    ASSERT_EQ(amoeba_reg_angles::am_reg_angles_readparm(unit), 1);
    amoeba_trig_angles::am_trig_angles_set_user_bit(1);
    amoeba_reg_angles::am_reg_angles_set_user_bit(1);
    const double et = eval(amoeba_trig_angles::term, s.xyz).energy;
    const double er = eval(amoeba_reg_angles::term, s.xyz).energy;
    // Both terms have k = 1, theta0 = 0 and f(x) = x, so equal angles mean equal energies: about
    // 122.3 degrees and 0.0372 for CA1-C-O.
    EXPECT_NEAR(et, er, 1e-13);
    EXPECT_NEAR(amoeba_trig_angles::ang, amoeba_reg_angles::term.arg(1), 1e-10);
}

// B mirrored through the plane A-C-D: the same energy, mirrored forces; B in the plane takes the
// positive side (the force of a linear table is that of a small positive height).
TEST_F(Angle_terms, OutOfPlaneMirrorAndInPlaneSide) {
    Amoeba_system s;
    s.names = {"A", "B", "C", "D"};
    s.residues.assign(4, "X");
    s.masses = {12, 12, 12, 12};
    // A, C, D in the plane z = 0 (normal (A - D) x (C - D) along +z), B above it.
    s.xyz = {1.3, 0.2, 0.0, 0.1, 0.1, 0.35, -0.6, 1.1, 0.0, 0.0, 0.0, 0.0};
    Bend_term t{"AMOEBA_OPBEND_ANGLE_",
                &amoeba_opbend_angles::term,
                Angle_kind::opbend,
                bend_table,
                {{{1, 2, 3, 4}, 50.0, 0}}};
    add_sections(s, t);
    Open_amoeba_topology top(s);
    ASSERT_EQ(amoeba_opbend_angles::am_opbend_angles_readparm(unit), 1);
    amoeba_opbend_angles::am_opbend_angles_set_user_bit(1);
    // Index 5 is the z of atom 2, which is B. The plane is z = 0, so a change of sign is the
    // reflection.
    std::vector<double> mirror = s.xyz;
    mirror[5] = -mirror[5];
    const Result up = eval(amoeba_opbend_angles::term, s.xyz);
    const Result down = eval(amoeba_opbend_angles::term, mirror);
    EXPECT_GT(up.energy, 0.0);
    EXPECT_NEAR(up.energy, down.energy, 1e-13 * up.energy);
    // A reflection in z = 0 flips the z component of each force and keeps x and y. The tolerance
    // follows the largest component, because single ones may be close to 0.
    for (std::size_t k = 0; k < up.f.size(); ++k)
        EXPECT_NEAR(down.f[k], k % 3 == 2 ? -up.f[k] : up.f[k], 1e-12 * largest_of(up.f)) << k;
    // The same term reads a second topology below, so the first read has to be released here.
    amoeba_opbend_angles::am_opbend_angles_deallocate();

    // With f(x) = x the gradient does not vanish at x = 0.
    Amoeba_system linear = s;
    // The copy already carries the sections written with bend_table; without this each section
    // would appear twice.
    linear.extra.clear();
    t.table = {0, 1};
    add_sections(linear, t);
    Open_amoeba_topology top2(linear);
    ASSERT_EQ(amoeba_opbend_angles::am_opbend_angles_readparm(unit), 1);
    // A height of 1e-9 over an in-plane length of 0.1414 is an angle of about 4e-7 degrees. The
    // forces there differ from their limit at 0 by far less than the 1e-6 allowed, so the
    // comparison shows which side the term takes at exactly 0.
    std::vector<double> flat = s.xyz, above = s.xyz;
    flat[5] = 0;
    above[5] = 1e-9;
    const Result in_plane = eval(amoeba_opbend_angles::term, flat);
    const Result just_above = eval(amoeba_opbend_angles::term, above);
    EXPECT_EQ(in_plane.energy, 0.0);
    EXPECT_LT(in_plane.f[5], 0.0); // pushed back down from the positive side
    for (std::size_t k = 0; k < flat.size(); ++k)
        EXPECT_NEAR(in_plane.f[k], just_above.f[k], 1e-6 * largest_of(just_above.f)) << k;
}

TEST_F(Angle_terms, SwitchedOffLeavesForcesVirialAndEnergy) {
    Amoeba_system s = amide();
    for (const Bend_term& t : amide_terms())
        add_sections(s, t);
    Open_amoeba_topology top(s);
    for (const Bend_term& t : amide_terms()) {
        ASSERT_EQ(t.term->readparm(unit, s.natom()), 1);
        t.term->set_user_bit(0);
        // Forces, virial and energy start at values other than 0, so clearing them would be
        // noticed as well as adding to them.
        std::vector<double> f(s.xyz.size(), 2.5);
        std::array<double, 9> vir;
        vir.fill(1.5);
        double e = -4;
        t.term->eval(s.xyz.data(), f.data(), e, vir.data());
        EXPECT_EQ(e, -4);
        EXPECT_TRUE(std::all_of(f.begin(), f.end(), [](double v) { return v == 2.5; }));
        EXPECT_TRUE(std::all_of(vir.begin(), vir.end(), [](double v) { return v == 1.5; }));
        // The caller's energy stays as it was, while the term's own record reads 0 when it is off.
        EXPECT_EQ(t.term->energy, 0.0);
    }
}

// Atoms outside the system at read; A, C and D on one line (no plane) or a zero arm at
// evaluation: the term names itself, the entry and its atoms.
TEST_F(Angle_terms, BadEntriesAndUndefinedGeometryStop) {
    {
        Amoeba_system s = amide();
        Bend_term t = amide_terms()[1];
        // The amide has six atoms, so 7 is the first number out of range. Indices 2 and 3 here are
        // entry 3, atom D; the message counts entries from 1.
        t.entries[2].atoms[3] = 7;
        add_sections(s, t);
        Open_amoeba_topology top(s);
        const auto [status, log] =
            stop_of([] { amoeba_trig_angles::am_trig_angles_readparm(unit); });
        EXPECT_EQ(status, 1);
        EXPECT_NE(log.find(" AMOEBA_TRIGONAL_ANGLE_LIST: entry 3: atom 7 is outside 1..6"),
                  std::string::npos)
            << log;
        amoeba_trig_angles::am_trig_angles_deallocate();
    }
    Amoeba_system s = amide();
    for (const Bend_term& t : amide_terms())
        add_sections(s, t);
    // Atom 1 on the line through atoms 3 and 4; atom 5 on atom 4.
    std::vector<double> x = s.xyz;
    // Atom 1 becomes 2 N - O = (3.34, 1.04, 0.19), which puts N midway between it and O. Atom 5 is
    // placed on N, so the arm N-H has length 0.
    for (int c = 0; c < 3; ++c) {
        x[static_cast<std::size_t>(c)] =
            2 * x[9 + static_cast<std::size_t>(c)] - x[6 + static_cast<std::size_t>(c)];
        x[12 + static_cast<std::size_t>(c)] = x[9 + static_cast<std::size_t>(c)];
    }
    Open_amoeba_topology top(s);
    const std::pair<Angle_term*, const char*> cases[] = {
        {&amoeba_reg_angles::term, " am_reg_angles_eval: entry 1, atoms 2, 4 and 5: "},
        {&amoeba_trig_angles::term, " am_trig_angles_eval: entry 1, atoms 1, 2, 3 and 4: "},
        {&amoeba_opbend_angles::term, " am_opbend_angles_eval: entry 3, atoms 2, 5, 6 and 4: "}};
    for (const auto& [term, message] : cases) {
        ASSERT_EQ(term->readparm(unit, s.natom()), 1);
        term->set_user_bit(1);
        // The init capture makes an ordinary variable of term, since C++17 lambdas cannot capture
        // a structured binding.
        const auto [status, log] = stop_of([&, term = term] { eval(*term, x); });
        EXPECT_EQ(status, 1) << message;
        EXPECT_NE(log.find(message), std::string::npos) << log;
    }
}

} // namespace

namespace {

// The driver adds the three bends to the angle energy and their forces to the array.
TEST_F(Angle_terms, DriverFilesTheBendsUnderAngle) {
    // The driver works on global AMOEBA state, so it is reset before the test and again at its
    // end, to keep iamoeba from reaching other tests.
    kestro::testing::reset_amoeba();
    amoeba_mdin::iamoeba = 1;
    Amoeba_system s = amide();
    for (const Bend_term& t : amide_terms())
        add_sections(s, t);
    Open_amoeba_topology top(s);
    double sum = 0;
    std::vector<double> expected(s.xyz.size(), 0.0);
    // Each term is evaluated alone for the reference and then left read and switched on, so that
    // the driver finds all three active.
    for (const Bend_term& t : amide_terms()) {
        ASSERT_EQ(t.term->readparm(unit, s.natom()), 1);
        t.term->set_user_bit(1);
        const Result r = eval(*t.term, s.xyz);
        sum += r.energy;
        for (std::size_t k = 0; k < expected.size(); ++k)
            expected[k] += r.f[k];
    }
    std::vector<double> f(s.xyz.size(), 0.0);
    // The energies start at -1, so a driver that added to them or left them alone would fail. Bond
    // and dihedral energies must come back as 0 although no such term was read here.
    double vir[4] = {}, ebond = -1, eangle = -1, edihed = -1;
    amoeba_interface::am_val_eval(s.xyz.data(), f.data(), vir, ebond, eangle, edihed);
    EXPECT_EQ(ebond, 0.0);
    EXPECT_EQ(edihed, 0.0);
    EXPECT_NEAR(eangle, sum, 1e-13 * std::abs(sum));
    for (std::size_t k = 0; k < f.size(); ++k)
        EXPECT_NEAR(f[k], expected[k], 1e-12 * largest_of(expected)) << k;
    kestro::testing::reset_amoeba();
}

} // namespace

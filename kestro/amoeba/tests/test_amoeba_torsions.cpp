// The AMOEBA torsion, stretch-torsion and pi-torsion terms on a hand-written amide fragment:
// energies from an independent geometry (atan2 dihedrals of cross products), forces against
// central differences, their sum, rigid motions and the virial; the cosine factor's periodicity
// cases and its refusals at read; the stretch-torsion at its bond length; the planar and swapped
// pi-torsion; switches, missing data and undefined geometry.
#include "kestro/amoeba/amoeba_torsions.h"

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
using kestro::testing::evaluate;
using kestro::testing::exact_lines;
using kestro::testing::int_lines;
using kestro::testing::Open_amoeba_topology;
using kestro::testing::stop_of;
using kestro::testing::Term_eval;
constexpr int unit = kestro::testing::amoeba_topology_unit;

using V3 = std::array<double, 3>;
// Atoms are numbered from 1: atom 2 starts at x[3].
V3 at(const std::vector<double>& x, int atom) {
    const std::size_t i = 3 * static_cast<std::size_t>(atom - 1);
    return {x[i], x[i + 1], x[i + 2]};
}
V3 sub(const V3& a, const V3& b) {
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}
V3 add(const V3& a, const V3& b) {
    return {a[0] + b[0], a[1] + b[1], a[2] + b[2]};
}
V3 cross(const V3& a, const V3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double dot(const V3& a, const V3& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
// The vector must not be zero.
V3 unit_of(const V3& a) {
    const double n = std::sqrt(dot(a, a));
    return {a[0] / n, a[1] / n, a[2] / n};
}
// The dihedral of four points, radians, by the textbook atan2 form.
double dihedral(const V3& p1, const V3& p2, const V3& p3, const V3& p4) {
    const V3 b1 = sub(p2, p1), b2 = sub(p3, p2), b3 = sub(p4, p3);
    const V3 n1 = cross(b1, b2), n2 = cross(b2, b3);
    // Both arguments equal |n1||n2| times the sine or the cosine, so nothing needs normalizing,
    // and atan2 gives the sign and the full range from -pi to pi.
    return std::atan2(std::sqrt(dot(b2, b2)) * dot(b1, n2), dot(n1, n2));
}

// n is a double because the topology stores the periodicity as one and it may be fractional. The
// phase is in radians, and r0 is the rest length of the bond between the second and third atoms.
struct Torsion {
    std::vector<int> atoms; // 4 or 6
    double k, n, phase, r0; // r0: stretch-torsions only
};
// term points at one of the global terms and does not own it. prefix starts the names of all the
// sections written for the set.
struct Torsion_set {
    const char* prefix;
    Torsion_term* term;
    Torsion_kind kind;
    std::vector<Torsion> entries;
};

double angle_by_hand(Torsion_kind kind, const Torsion& t, const std::vector<double>& x) {
    const auto r = [&](std::size_t k) { return at(x, t.atoms[k]); };
    if (kind != Torsion_kind::pi_torsion)
        return dihedral(r(0), r(1), r(2), r(3));
    // This normal belongs to the plane through the first, second and fourth atoms, not the third;
    // n2 likewise uses the fifth, sixth and third. Swapping the first two atoms reverses n1 and so
    // shifts the angle by pi.
    const V3 n1 = unit_of(cross(sub(r(0), r(3)), sub(r(1), r(3))));
    const V3 n2 = unit_of(cross(sub(r(4), r(2)), sub(r(5), r(2))));
    // The dihedral is that between the two normals, seen along the bond from the third atom to the
    // fourth.
    return dihedral(add(r(2), n1), r(2), r(3), add(r(3), n2));
}

double energy_by_hand(const Torsion_set& set, const std::vector<double>& x) {
    double e = 0;
    for (const Torsion& t : set.entries) {
        const double phi = angle_by_hand(set.kind, t, x);
        // Only the plain torsion halves its constant: 2.4 enters as 1.2.
        const double k = set.kind == Torsion_kind::torsion ? 0.5 * t.k : t.k;
        // std::round takes halves away from zero, so a stored 2.5 counts as 3.
        double term = k * (1 + std::cos(std::round(t.n) * phi - t.phase));
        if (set.kind == Torsion_kind::stretch_torsion) {
            // The stretch is that of the middle bond, the one the dihedral turns about.
            const V3 d = sub(at(x, t.atoms[1]), at(x, t.atoms[2]));
            term *= std::sqrt(dot(d, d)) - t.r0;
        }
        e += term;
    }
    return e;
}

// Writes a separate parameter set for each entry. A list row is the atoms followed by the set
// number, so it has 5 numbers for the four-atom kinds and 7 for the pi-torsion.
void add_sections(Amoeba_system& s, const Torsion_set& set) {
    const std::string p = set.prefix;
    std::vector<long long> list;
    std::vector<double> k, n, phase, r0;
    for (const Torsion& t : set.entries) {
        list.insert(list.end(), t.atoms.begin(), t.atoms.end());
        // Read before k grows, so the first entry gets set number 1.
        list.push_back(static_cast<long long>(k.size()) + 1);
        k.push_back(t.k);
        n.push_back(t.n);
        phase.push_back(t.phase);
        r0.push_back(t.r0);
    }
    const auto count = static_cast<long long>(set.entries.size());
    s.extra.push_back({p + "NUM_LIST", "(10I8)", int_lines({count})});
    s.extra.push_back({p + "LIST", "(10I8)", int_lines(list)});
    s.extra.push_back({p + "NUM_PARAMS", "(10I8)", int_lines({count})});
    s.extra.push_back({p + "FORCE_CONSTANT", "(3E24.16)", exact_lines(k)});
    s.extra.push_back({p + "PERIODICITY", "(3E24.16)", exact_lines(n)});
    s.extra.push_back({p + "PHASE", "(3E24.16)", exact_lines(phase)});
    if (set.kind == Torsion_kind::stretch_torsion)
        s.extra.push_back({p + "BOND_EQUIL_VALUE", "(3E24.16)", exact_lines(r0)});
}

// An amide piece, slightly twisted: CA1 C(=O) N(H) CA2.
Amoeba_system amide() {
    Amoeba_system s;
    s.names = {"CA1", "C", "O", "N", "H", "CA2"};
    s.residues.assign(6, "X");
    s.masses = {12, 12, 16, 14, 1, 12};
    // O and H are the furthest from the plane of the others, which keeps the dihedrals away from 0
    // and pi, where forces could vanish by symmetry.
    s.xyz = {-0.62, 1.31, 0.05, 0.0,  0.0,  0.12, -0.66, -1.04, -0.33,
             1.34,  0.0,  0.08, 1.86, 0.88, 0.45, 2.11,  -1.22, -0.30};
    return s;
}

// The values cover both signs of the constant, several phases and a fractional periodicity. The
// second pi-torsion swaps the atoms within both pairs of the first.
std::vector<Torsion_set> amide_sets() {
    return {{"AMOEBA_TORSION_",
             &amoeba_torsions::term,
             Torsion_kind::torsion,
             {{{1, 2, 4, 6}, 2.4, 2, M_PI, 0},
              {{3, 2, 4, 5}, 1.3, 3, 0.3, 0},
              {{1, 2, 4, 5}, -0.7, 1, 0, 0},
              {{3, 2, 4, 6}, 0.9, 2.5, -1.1, 0}}},
            {"AMOEBA_STRETCH_TORSION_",
             &amoeba_stretch_torsions::term,
             Torsion_kind::stretch_torsion,
             {{{1, 2, 4, 6}, 3.1, 1, 0, 1.30},
              {{3, 2, 4, 5}, -2.2, 2, 0.4, 1.37},
              {{1, 2, 4, 5}, 1.6, 3, M_PI, 1.35}}},
            {"AMOEBA_PI_TORSION_",
             &amoeba_pitorsions::term,
             Torsion_kind::pi_torsion,
             {{{1, 3, 2, 4, 5, 6}, 6.85, 2, M_PI, 0}, {{3, 1, 2, 4, 6, 5}, 1.2, 1, 0.5, 0}}}};
}

// The lambda refers to the term and does not copy it, so the term must outlive the callable; the
// tests pass only the global ones.
Term_eval eval_of(Torsion_term& t) {
    return [&t](const double* x, double* f, double& e, double* vir) { t.eval(x, f, e, vir); };
}

class Torsion_terms : public ::testing::Test {
protected:
    // Frees all three terms whatever the test used, because they are globals and a test that stops
    // early leaves its own loaded.
    void TearDown() override {
        for (Torsion_term* t :
             {&amoeba_torsions::term, &amoeba_stretch_torsions::term, &amoeba_pitorsions::term}) {
            t->deallocate();
            t->do_flag = 0;
        }
        top_.reset();
    }
    // Appends to s.extra, so each set needs a fresh system or its sections would join those of the
    // set before.
    void read(Amoeba_system& s, const Torsion_set& set) {
        add_sections(s, set);
        top_.emplace(s);
        ASSERT_EQ(set.term->readparm(unit, s.natom()), 1) << set.prefix;
        set.term->set_user_bit(1);
        // The flag is 1 for data found at the read plus 2 for the user's switch; with the switch
        // alone it is 2 and the term stays off.
        ASSERT_EQ(set.term->do_flag, 3);
    }
    std::optional<Open_amoeba_topology> top_;
};

TEST_F(Torsion_terms, EnergyForcesVirialAndRigidMotionsOnAnAmide) {
    for (const Torsion_set& set : amide_sets()) {
        Amoeba_system s = amide();
        read(s, set);
        const double e = evaluate(eval_of(*set.term), s.xyz).energy;
        const double by_hand = energy_by_hand(set, s.xyz);
        // The entries have mixed signs; if they cancelled, the relative tolerance below would
        // check nothing.
        ASSERT_GT(std::abs(by_hand), 1e-3) << set.prefix;
        EXPECT_NEAR(e, by_hand, 1e-11 * std::abs(by_hand)) << set.prefix;
        kestro::testing::expect_term_physics(eval_of(*set.term), s.xyz, set.prefix);
        // The term and the topology are released here because the fixture clears them only once,
        // after the last set.
        set.term->deallocate();
        top_.reset();
    }
}

// Four atoms with the dihedral phi: B at the origin, C on x, A along y, D at angle phi about x.
std::vector<double> dihedral_at(double phi) {
    // The bond B-C lies on x, so only the y and z of A and D matter for the dihedral; their small
    // x offsets keep the bond angles from being exactly 90 degrees.
    return {0.1, 1.2, 0.0, 0, 0, 0, 1.5, 0, 0, 1.6, 1.1 * std::cos(phi), 1.1 * std::sin(phi)};
}
Amoeba_system four_atoms(double phi) {
    Amoeba_system s;
    s.names = {"C1", "C2", "C3", "C4"};
    s.residues.assign(4, "X");
    s.masses.assign(4, 12.0);
    s.xyz = dihedral_at(phi);
    return s;
}

TEST_F(Torsion_terms, PeriodicityCases) {
    const double v = 2.7;
    {
        // V, periodicity 2, phase pi: 0.5 V (1 - cos 2 phi), flat at 0 and pi.
        Amoeba_system s = four_atoms(0.0);
        read(s, {"AMOEBA_TORSION_",
                 &amoeba_torsions::term,
                 Torsion_kind::torsion,
                 {{{1, 2, 3, 4}, v, 2, M_PI, 0}}});
        // At 0 and pi the slope, proportional to sin 2 phi, is zero, so the forces must vanish
        // there. At 0.4 the energy is 1.35 * (1 - cos 0.8) = 0.409.
        for (const double phi : {0.0, M_PI, 0.4, -1.3, 2.9}) {
            // Parameters are read once and only the coordinates change, so one read serves all the
            // angles.
            const auto r = evaluate(eval_of(amoeba_torsions::term), dihedral_at(phi));
            EXPECT_NEAR(r.energy, 0.5 * v * (1 - std::cos(2 * phi)), 1e-14) << phi;
            if (phi == 0.0 || phi == M_PI)
                EXPECT_LT(kestro::testing::largest_of(r.f), 1e-14) << phi;
        }
        amoeba_torsions::term.deallocate();
        top_.reset();
    }
    // 10 works; a stored 2.5 is the periodicity 3, energy and forces alike.
    for (const double n : {10.0, 2.5}) {
        Amoeba_system s = four_atoms(0.0);
        read(s, {"AMOEBA_TORSION_",
                 &amoeba_torsions::term,
                 Torsion_kind::torsion,
                 {{{1, 2, 3, 4}, v, n, 0.2, 0}}});
        const double m = std::round(n);
        for (const double phi : {0.37, -2.2}) {
            const auto r = evaluate(eval_of(amoeba_torsions::term), dihedral_at(phi));
            EXPECT_NEAR(r.energy, 0.5 * v * (1 + std::cos(m * phi - 0.2)), 1e-13) << n;
            // The physics checks compare the forces with differences of the energy, so a
            // periodicity rounded in one and not in the other would fail here.
            kestro::testing::expect_term_physics(eval_of(amoeba_torsions::term), dihedral_at(phi),
                                                 "periodicity " + std::to_string(n));
        }
        amoeba_torsions::term.deallocate();
        top_.reset();
    }
}

// The limits apply to the rounded value: 10.5 becomes 11 and is refused, and 0.4 becomes 0 and is
// refused from below.
TEST_F(Torsion_terms, PeriodicityOutsideOneToTenStopsAtRead) {
    struct Case {
        Torsion_kind kind;
        const char* prefix;
        Torsion_term* term;
        double n;
        const char* message;
    };
    // The messages are searched for letter by letter, so their spelling has to match what the read
    // prints. The four-atom kinds share one name and the pi-torsion has its own.
    const Case cases[] = {
        {Torsion_kind::torsion, "AMOEBA_TORSION_", &amoeba_torsions::term, 11,
         "AM_TORSIONS_func: degreee too big: 11"},
        {Torsion_kind::torsion, "AMOEBA_TORSION_", &amoeba_torsions::term, 10.5,
         "AM_TORSIONS_func: degreee too big: 11"},
        {Torsion_kind::torsion, "AMOEBA_TORSION_", &amoeba_torsions::term, 0.4,
         "AM_TORSIONS_func: degreee too big: 0"},
        {Torsion_kind::stretch_torsion, "AMOEBA_STRETCH_TORSION_", &amoeba_stretch_torsions::term,
         12, "AM_TORSIONS_func: degreee too big: 12"},
        {Torsion_kind::pi_torsion, "AMOEBA_PI_TORSION_", &amoeba_pitorsions::term, 11,
         "AM_PITORSIONS_func: degreee too big: 11"},
    };
    for (const Case& c : cases) {
        Amoeba_system s = amide();
        // Four atoms for the torsion and stretch-torsion; the pi-torsion needs six, and a list of
        // the wrong length would shift the parameter number out of its column.
        std::vector<int> atoms = {1, 2, 4, 6};
        if (c.kind == Torsion_kind::pi_torsion)
            atoms = {1, 3, 2, 4, 5, 6};
        add_sections(s, {c.prefix, c.term, c.kind, {{atoms, 1.0, c.n, 0, 1.3}}});
        Open_amoeba_topology top(s);
        // The stop is expected during the read itself, before any energy is evaluated.
        const auto [status, log] = stop_of([&] { c.term->readparm(unit, s.natom()); });
        EXPECT_EQ(status, 1) << c.message;
        EXPECT_NE(log.find(c.message), std::string::npos) << log;
        c.term->deallocate();
    }
}

TEST_F(Torsion_terms, StretchTorsionAtItsBondLengthStillPushesAlongTheBond) {
    Amoeba_system s = four_atoms(0.9);
    const double k = 2.3, r0 = 1.5; // atoms 2 and 3 are 1.5 apart
    read(s, {"AMOEBA_STRETCH_TORSION_",
             &amoeba_stretch_torsions::term,
             Torsion_kind::stretch_torsion,
             {{{1, 2, 3, 4}, k, 3, 0.25, r0}}});
    const auto r = evaluate(eval_of(amoeba_stretch_torsions::term), s.xyz);
    EXPECT_NEAR(r.energy, 0.0, 1e-14);
    // The derivative along the bond is the torsion factor without the stretch: 2.3 * (1 + cos
    // 2.45), about 0.53. The torsional forces are multiplied by r - r0 = 0, so atoms 1 and 4 get
    // nothing.
    const double fn = k * (1 + std::cos(3 * 0.9 - 0.25));
    // d = r2 - r3 = (-1.5, 0, 0): atom 2 gets -fn d / r = +fn along x, atom 3 the opposite.
    const std::vector<double> expected = {0, 0, 0, fn, 0, 0, -fn, 0, 0, 0, 0, 0};
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR(r.f[i], expected[i], 1e-13) << i;
}

TEST_F(Torsion_terms, PlanarPiTorsionAndSwappedAtoms) {
    Amoeba_system s = amide();
    for (std::size_t i = 2; i < s.xyz.size(); i += 3)
        s.xyz[i] = 0.0; // every atom in the plane z = 0
    // The second entry swaps the first two atoms, which reverses one normal and moves the angle by
    // pi.
    read(s, {"AMOEBA_PI_TORSION_",
             &amoeba_pitorsions::term,
             Torsion_kind::pi_torsion,
             {{{1, 3, 2, 4, 5, 6}, 6.85, 2, M_PI, 0}, {{3, 1, 2, 4, 5, 6}, 6.85, 2, M_PI, 0}}});
    const Term_eval eval = eval_of(amoeba_pitorsions::term);
    const auto r = evaluate(eval, s.xyz);
    auto& t = amoeba_pitorsions::term;
    // cosarg and sinarg hold the cosine and sine of each entry's angle as the last evaluation left
    // them. The absolute value is used because a planar fragment may give 0 or pi, depending on
    // which way the normals point.
    EXPECT_NEAR(std::abs(t.cosarg(1)), 1.0, 1e-14);
    EXPECT_NEAR(t.sinarg(1), 0.0, 1e-14);
    EXPECT_NEAR(t.cosarg(2), -t.cosarg(1), 1e-14); // phi shifted by pi
    // Periodicity 2 with phase pi: the planar arrangement is the minimum of both entries.
    EXPECT_NEAR(r.energy, 0.0, 1e-13);

    // The parameters stay loaded; only the geometry goes back to the twisted one.
    std::vector<double> twisted = amide().xyz;
    evaluate(eval, twisted);
    const double c1 = t.cosarg(1), s1 = t.sinarg(1);
    // With a sine near zero the sign reversal checked below would pass for any result.
    EXPECT_GT(std::abs(s1), 0.05);
    EXPECT_NEAR(t.cosarg(2), -c1, 1e-14);
    // A shift by pi reverses the sine as well as the cosine; a mere change of the angle's sign
    // would have kept the cosine.
    EXPECT_NEAR(t.sinarg(2), -s1, 1e-14);
}

TEST_F(Torsion_terms, SwitchesMissingDataAndUndefinedGeometry) {
    {
        // No entries, or entries without parameter sets: the term is off.
        Amoeba_system s = amide();
        s.extra = {{"AMOEBA_PI_TORSION_NUM_LIST", "(10I8)", int_lines({0})}};
        Open_amoeba_topology top(s);
        EXPECT_EQ(amoeba_torsions::am_torsions_readparm(unit), 0);
        EXPECT_EQ(amoeba_pitorsions::am_pitorsions_readparm(unit), 0);
        amoeba_torsions::am_torsions_set_user_bit(1);
        // The user's bit is stored even though the read found nothing, but without the data bit
        // the flag is 2 and not 3.
        EXPECT_EQ(amoeba_torsions::term.do_flag, 2);
    }
    Amoeba_system s = amide();
    for (const Torsion_set& set : amide_sets())
        add_sections(s, set);
    Open_amoeba_topology top(s);
    for (const Torsion_set& set : amide_sets()) {
        ASSERT_EQ(set.term->readparm(unit, s.natom()), 1);
        for (const int value : {0, 2}) {
            // Switching on first makes sure that the value below is what turns the term off,
            // whatever the state before.
            set.term->set_user_bit(1);
            set.term->set_user_bit(value); // only 1 switches on
            std::vector<double> f(s.xyz.size(), 2.5);
            std::array<double, 9> vir;
            vir.fill(1.5);
            double e = -4;
            set.term->eval(s.xyz.data(), f.data(), e, vir.data());
            EXPECT_EQ(e, -4);
            EXPECT_TRUE(std::all_of(f.begin(), f.end(), [](double v) { return v == 2.5; }));
            EXPECT_TRUE(std::all_of(vir.begin(), vir.end(), [](double v) { return v == 1.5; }));
        }
        // Switched back on so that the undefined geometry further down reaches the evaluation.
        set.term->set_user_bit(1);
    }
    // CA1 on the C-N line; O on the line of CA1 and N as well (no plane for the pi-torsion).
    std::vector<double> x = s.xyz;
    for (std::size_t c = 0; c < 3; ++c) {
        // CA1 becomes C + (C - N) and, below, O becomes C + 2 (C - N). Atoms 1, 3, 2 and 4 then
        // share one line, so the cross products that define the first entry of each set are zero.
        x[c] = 2 * x[3 + c] - x[9 + c];
        x[6 + c] = 3 * x[3 + c] - 2 * x[9 + c];
    }
    const std::pair<Torsion_term*, const char*> cases[] = {
        {&amoeba_torsions::term, " am_torsions_eval: entry 1, atoms 1, 2, 4 and 6: "},
        {&amoeba_stretch_torsions::term,
         " am_stretch_torsions_eval: entry 1, atoms 1, 2, 4 and 6: "},
        {&amoeba_pitorsions::term, " am_pitorsions_eval: entry 1, atoms 1, 3, 2, 4, 5 and 6: "}};
    // The init capture makes a plain variable of the structured binding, which a lambda cannot
    // capture directly before C++20.
    for (const auto& [term, message] : cases) {
        const auto [status, log] = stop_of([&, term = term] { evaluate(eval_of(*term), x); });
        EXPECT_EQ(status, 1) << message;
        EXPECT_NE(log.find(message), std::string::npos) << log;
    }
    // A second read without freeing first is refused.
    const auto [status, log] = stop_of([] { amoeba_torsions::am_torsions_readparm(unit); });
    EXPECT_EQ(status, 1);
    EXPECT_NE(log.find("failed to allocate list; num_list = 4"), std::string::npos) << log;
}

} // namespace

namespace {

// The driver adds the torsion terms to the dihedral energy and their forces to the array.
TEST_F(Torsion_terms, DriverFilesTheTorsionTermsUnderDihedral) {
    // The driver works on global settings and terms, so the state is reset both before and after
    // this test.
    kestro::testing::reset_amoeba();
    amoeba_mdin::iamoeba = 1;
    Amoeba_system s = amide();
    for (const Torsion_set& set : amide_sets())
        add_sections(s, set);
    Open_amoeba_topology top(s);
    // These are passed as variables because the read can change them: ntf goes in as 2 and comes
    // back as 8.
    std::int32_t ntf = 2, ntc = 2;
    amoeba_interface::am_val_readparm(unit, ntf, ntc);
    EXPECT_EQ(ntf, 8);
    // Only the three torsion terms are switched on, so the driver's dihedral energy is theirs
    // alone.
    am_val_set_user_bit(0, 0, 0, 0, 0, 1, 1, 1, 0, 0);
    double sum = 0;
    std::vector<double> expected(s.xyz.size(), 0.0);
    for (const Torsion_set& set : amide_sets()) {
        // Each term is evaluated directly with the data the driver read, and the sums are then
        // compared with the driver's own result.
        const auto r = evaluate(eval_of(*set.term), s.xyz);
        sum += r.energy;
        for (std::size_t k = 0; k < expected.size(); ++k)
            expected[k] += r.f[k];
    }
    std::vector<double> f(s.xyz.size(), 0.0);
    // The energies start at -1 so that a driver that left one untouched would be noticed: bond and
    // angle must come back as 0.
    double vir[4] = {}, ebond = -1, eangle = -1, edihed = -1;
    amoeba_interface::am_val_eval(s.xyz.data(), f.data(), vir, ebond, eangle, edihed);
    EXPECT_EQ(ebond, 0.0);
    EXPECT_EQ(eangle, 0.0);
    EXPECT_NEAR(edihed, sum, 1e-13 * std::abs(sum));
    for (std::size_t k = 0; k < f.size(); ++k)
        EXPECT_NEAR(f[k], expected[k], 1e-12 * kestro::testing::largest_of(expected)) << k;
    kestro::testing::reset_amoeba();
}

} // namespace

// The AMOEBA bond and Urey-Bradley terms on a water molecule and the alanine dipeptide (the peer
// fixture's parameters): energy by hand, forces by central differences, the virial from the
// forces, agreement with the peer on water, and the term's switches, refusals and set-up cycle.
#include "kestro/amoeba/amoeba_bonds.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <tuple>
#include <vector>

#include "kestro/amoeba/tests/amoeba_term_fixture.h"

namespace {

using namespace kestro;
using kestro::testing::Amoeba_distance_terms;
using kestro::testing::Amoeba_system;
using kestro::testing::Open_amoeba_topology;
using kestro::testing::read_amoeba_params;
using kestro::testing::stop_of;
constexpr int unit = kestro::testing::amoeba_topology_unit;

Amoeba_system water() {
    return read_amoeba_params(kestro::testing::peer_file("water.params"));
}

// The dipeptide's bonds with Urey-Bradley terms on a few 1-3 pairs, written here: the peer assigns
// the dipeptide none.
Amoeba_system dipeptide() {
    // The bonds come from the file; the Urey-Bradley table and entries are set here. An entry is
    // two 1-based atoms, the force constant and r0. The table has no constant or linear part, so a
    // pair at r0 gives neither energy nor force.
    Amoeba_system s = read_amoeba_params(kestro::testing::peer_file("ala2.params"));
    s.ureyb.table = {0.0, 0.0, 1.0, -0.4};
    s.ureyb.entries = {
        {5, 7, 38.0, 2.25}, {9, 15, 11.5, 2.45}, {2, 3, 4.3, 1.8}, {17, 19, 38.0, 2.4}};
    return s;
}

// E = sum k f(r - r0), straight from the table.
double energy_by_hand(const Amoeba_distance_terms& t, const std::vector<double>& x) {
    // Unlike the angle terms, no unit factor enters. With the dipeptide's Urey-Bradley table, k =
    // 38 and r - r0 = 0.1, the polynomial is 0.01 - 0.0004 = 0.0096 and the pair adds 0.3648.
    double e = 0;
    for (const auto& b : t.entries) {
        const double* ri = &x[3 * (b.i - 1)];
        const double* rj = &x[3 * (b.j - 1)];
        const double r = std::hypot(ri[0] - rj[0], ri[1] - rj[1], ri[2] - rj[2]);
        // p holds the current power of r - r0, so the first coefficient is a constant that counts
        // even at r = r0.
        double f = 0, p = 1;
        for (double c : t.table) {
            f += c * p;
            p *= r - b.r0;
        }
        e += b.k * f;
    }
    return e;
}

struct Result {
    double energy = 0;
    std::vector<double> f;
    std::array<double, 9> vir{};
};

// Starts from zero forces and a zero virial, because the term adds to the arrays it is given. The
// result then holds this one evaluation and can be compared directly.
Result eval(Distance_term& t, const std::vector<double>& x) {
    Result r;
    r.f.assign(x.size(), 0.0);
    t.eval(x.data(), r.f.data(), r.energy, r.vir.data());
    return r;
}

// Pairs a term with the member of Amoeba_system holding its parameters. The member pointer lets
// one loop take s.bond or s.ureyb for the energy by hand.
struct Term_case {
    const char* name;
    Distance_term* term;
    Amoeba_distance_terms Amoeba_system::*table;
};

// Both terms are globals shared by the tests. Release and a cleared do_flag after each test, also
// after a failed ASSERT, keep a parameter list or a switch from carrying over.
class Distance_terms : public ::testing::Test {
protected:
    void TearDown() override {
        amoeba_bonds::am_bonds_deallocate();
        amoeba_ureyb::am_ureyb_deallocate();
        amoeba_bonds::term.do_flag = amoeba_ureyb::term.do_flag = 0;
    }
};

TEST_F(Distance_terms, EnergiesForcesAndVirialOnWaterAndTheDipeptide) {
    const Term_case terms[] = {{"bond", &amoeba_bonds::term, &Amoeba_system::bond},
                               {"Urey-Bradley", &amoeba_ureyb::term, &Amoeba_system::ureyb}};
    for (const auto& [system_name, s] :
         {std::pair<const char*, Amoeba_system>{"water", water()}, {"dipeptide", dipeptide()}}) {
        // One topology holds the sections of both terms; each term finds its own by name.
        Open_amoeba_topology top(s);
        for (const auto& t : terms) {
            const std::string label = std::string(system_name) + " " + t.name;
            ASSERT_EQ(t.term->readparm(unit, s.natom()), 1) << label;
            t.term->set_user_bit(1);
            // Both bits are needed: 1 from a successful read and 2 from the user's switch.
            ASSERT_EQ(t.term->do_flag, 3);
            const Result r = eval(*t.term, s.xyz);
            const double by_hand = energy_by_hand(s.*t.table, s.xyz);
            EXPECT_NEAR(r.energy, by_hand, 1e-12 * std::abs(by_hand)) << label;
            // Exact equality is meant: the term keeps the energy of its latest evaluation. This
            // has to be checked before the differences below, which evaluate the term again at
            // other positions.
            EXPECT_EQ(r.energy, t.term->energy);

            // The largest force component sets the scale of the tolerances below. It must be
            // clearly above 0, or forces of 0 everywhere would pass.
            double largest = 0;
            for (double v : r.f)
                largest = std::max(largest, std::abs(v));
            ASSERT_GT(largest, 1e-3) << label;
            // The error of a central difference falls with the square of h, while the rounding of
            // the two energies grows as 1/h. A step of 1e-5 keeps both below the tolerance.
            const double h = 1e-5;
            // Moves one coordinate at a time both ways and takes minus the slope of the energy.
            // The result r was stored before this loop, so the extra evaluations do not change it.
            for (std::size_t k = 0; k < s.xyz.size(); ++k) {
                std::vector<double> p = s.xyz, m = s.xyz;
                p[k] += h;
                m[k] -= h;
                const double fd = -(eval(*t.term, p).energy - eval(*t.term, m).energy) / (2 * h);
                EXPECT_NEAR(r.f[k], fd, 1e-7 * largest) << label << " coordinate " << k;
            }
            // W(a, b) = sum over atoms of dE/dx_a x_b, from the forces alone.
            for (int a = 0; a < 3; ++a)
                for (int b = 0; b < 3; ++b) {
                    // The force is -dE/dx, hence the subtraction. The virial is stored with a
                    // running fastest: W(1, 2) is element 1 + 3 * 2 = 7.
                    double w = 0;
                    for (int i = 0; i < s.natom(); ++i)
                        w -= r.f[3 * i + a] * s.xyz[3 * i + b];
                    EXPECT_NEAR(r.vir[a + 3 * b], w, 1e-12 * largest * 30) << label;
                }
            t.term->deallocate();
        }
    }
}

// Our terms on the peer's parameters against the peer's own bond and Urey-Bradley forces.
TEST_F(Distance_terms, WaterAgreesWithThePeer) {
    const Amoeba_system s = water();
    const auto peer = kestro::testing::read_peer(kestro::testing::peer_file("water.peer"));
    Open_amoeba_topology top(s);
    // The peer files its forces under its own names; the Urey-Bradley term appears there as
    // HarmonicBondForce.
    const std::pair<Distance_term*, const char*> terms[] = {
        {&amoeba_bonds::term, "AmoebaBond"}, {&amoeba_ureyb::term, "HarmonicBondForce"}};
    for (const auto& [term, name] : terms) {
        ASSERT_EQ(term->readparm(unit, s.natom()), 1);
        term->set_user_bit(1);
        const Result r = eval(*term, s.xyz);
        const double e = peer.energy.at(name);
        EXPECT_NEAR(r.energy, e, 1e-8 * std::abs(e)) << name;
        const std::vector<double>& f = peer.force.at(name);
        // The peer's largest component sets the tolerance, so components that are 0 by symmetry or
        // orientation are not held to a relative error.
        double largest = 0;
        for (double v : f)
            largest = std::max(largest, std::abs(v));
        for (std::size_t k = 0; k < f.size(); ++k)
            EXPECT_NEAR(r.f[k], f[k], 1e-7 * largest) << name << " " << k;
    }
}

// At r = r0 the energy is c0 k and the force on i is -c1 k along the bond; forces already in the
// array stay.
TEST_F(Distance_terms, AtTheEquilibriumDistance) {
    Amoeba_system s;
    s.names = {"C", "O"};
    s.residues = {"X", "X"};
    s.masses = {12, 16};
    const double r0 = 1.2;
    // The offset (0.6, 0.8, 0) r0 has length r0, because 0.36 + 0.64 = 1. The two atoms are
    // therefore at the equilibrium distance along a known direction.
    s.xyz = {0.1, 0.2, 0.3, 0.1 + 0.6 * r0, 0.2 + 0.8 * r0, 0.3};
    // At r = r0 the quadratic and cubic coefficients drop out. With c1 = 0.7 the force is 28 in
    // size; with c1 = 0 it has to vanish and leave the starting values.
    for (double c1 : {0.7, 0.0}) {
        s.bond.table = {0.25, c1, 1.0, -2.0};
        // Atom 2 is listed first, against the order of the coordinates, so a sign tied to atom
        // numbers instead of list positions would show.
        s.bond.entries = {{2, 1, 40.0, r0}};
        Open_amoeba_topology top(s);
        ASSERT_EQ(amoeba_bonds::am_bonds_readparm(unit), 1);
        amoeba_bonds::am_bonds_set_user_bit(1);
        std::vector<double> f = {1, 2, 3, 4, 5, 6};
        double e = 0;
        std::array<double, 9> vir{};
        amoeba_bonds::am_bonds_eval(s.xyz.data(), f.data(), e, vir.data());
        EXPECT_NEAR(e, 0.25 * 40.0, 1e-12);
        const double unit_ji[3] = {0.6, 0.8, 0.0}; // from atom 1 to atom 2
        for (int c = 0; c < 3; ++c) {
            // For c1 = 0.7 the x components change by 0.7 * 40 * 0.6 = 16.8: atom 2 goes from 4 to
            // -12.8 and atom 1 from 1 to 17.8. A positive slope pulls the atoms together, and the
            // starting forces have to survive in the sum.
            EXPECT_NEAR(f[3 + c], 4 + c - c1 * 40.0 * unit_ji[c], 1e-9) << c1;
            EXPECT_NEAR(f[c], 1 + c + c1 * 40.0 * unit_ji[c], 1e-9) << c1;
        }
        // The next pass reads the term again from a new topology, which needs it released.
        amoeba_bonds::am_bonds_deallocate();
    }
}

// Only 1 switches a term on: off, it writes no energy and touches neither forces nor virial.
TEST_F(Distance_terms, SwitchedOffTermsLeaveEverything) {
    const Amoeba_system s = water();
    Open_amoeba_topology top(s);
    ASSERT_EQ(amoeba_ureyb::am_ureyb_readparm(unit), 1);
    // The term is read once and only its switch changes, so values other than 0, such as 2 and -1,
    // must also count as off.
    for (int value : {0, 2, -1}) {
        amoeba_ureyb::am_ureyb_set_user_bit(value);
        std::vector<double> f(9, 0.5);
        std::array<double, 9> vir;
        vir.fill(3.0);
        // 42 is neither 0 nor a plausible sum, so clearing the caller's energy shows as well as
        // adding to it.
        double e = 42;
        amoeba_ureyb::am_ureyb_eval(s.xyz.data(), f.data(), e, vir.data());
        EXPECT_EQ(e, 42) << value;
        EXPECT_EQ(f, std::vector<double>(9, 0.5)) << value;
        EXPECT_EQ(vir[4], 3.0) << value;
        EXPECT_EQ(amoeba_ureyb::term.energy, 0.0);
    }
}

TEST_F(Distance_terms, TopologiesWithoutTheTermSwitchItOff) {
    Amoeba_system s = water();
    s.bond.entries.clear();
    Open_amoeba_topology top(s);
    // Set by hand as if an earlier system had read and enabled the term. The read must clear bit 1
    // and keep the user's bit 2, which turns 3 into 2.
    amoeba_bonds::term.do_flag = 3;
    EXPECT_EQ(amoeba_bonds::am_bonds_readparm(unit), 0);
    EXPECT_EQ(amoeba_bonds::term.do_flag, 2);

    // Two cases in one topology: a Urey-Bradley count of 0, which counts as an absent term and
    // returns 0, and a bond list with one entry but no parameter sets, which has to stop.
    Amoeba_system zero = water();
    zero.ureyb.entries.clear();
    zero.extra = {{"AMOEBA_UREY_BRADLEY_BOND_NUM_LIST", "(10I8)", {"       0"}},
                  {"AMOEBA_REGULAR_BOND_NUM_PARAMS", "(10I8)", {"       0"}}};
    // Without entries the fixture writes no bond sections of its own, so the hand-written ones
    // below stand alone.
    zero.bond.entries.clear();
    zero.extra.push_back({"AMOEBA_REGULAR_BOND_NUM_LIST", "(10I8)", {"       1"}});
    zero.extra.push_back({"AMOEBA_REGULAR_BOND_LIST", "(10I8)", {"       1       2       1"}});
    Open_amoeba_topology top0(zero);
    EXPECT_EQ(amoeba_ureyb::am_ureyb_readparm(unit), 0);
    // A list without parameter sets would leave its terms out.
    const auto [status, log] = stop_of([] { amoeba_bonds::am_bonds_readparm(unit); });
    EXPECT_EQ(status, 1);
    EXPECT_NE(log.find(" AMOEBA_REGULAR_BOND_NUM_PARAMS: 1 terms are listed in "
                       "AMOEBA_REGULAR_BOND_LIST, but there are no parameters for them"),
              std::string::npos)
        << log;
    amoeba_bonds::am_bonds_deallocate();
}

TEST_F(Distance_terms, BadEntriesAndGeometryStopNamingThem) {
    {
        Amoeba_system s = water();
        // Water has atoms 1 to 3, so 4 is the first number out of range. Index 1 is the second
        // bond, which the message calls entry 2.
        s.bond.entries[1].j = 4;
        Open_amoeba_topology top(s);
        const auto [status, log] = stop_of([] { amoeba_bonds::am_bonds_readparm(unit); });
        EXPECT_EQ(status, 1);
        EXPECT_NE(log.find(" AMOEBA_REGULAR_BOND_LIST: entry 2: atom 4 is outside 1..3"),
                  std::string::npos)
            << log;
        amoeba_bonds::am_bonds_deallocate();
    }

    // Sections written by hand: a degree below 0 and a non-finite force constant.
    const auto by_hand = [](const std::string& degree, const std::string& k) {
        // One bond between atoms 1 and 2 with parameter set 1. The single coefficient fits degree
        // 0, so with a valid degree and force constant the sections agree with each other, and
        // each case below breaks one value.
        Amoeba_system s = water();
        s.bond.entries.clear();
        s.extra = {{"AMOEBA_REGULAR_BOND_NUM_LIST", "(10I8)", {"       1"}},
                   {"AMOEBA_REGULAR_BOND_LIST", "(10I8)", {"       1       2       1"}},
                   {"AMOEBA_REGULAR_BOND_NUM_PARAMS", "(10I8)", {"       1"}},
                   {"AMOEBA_REGULAR_BOND_FORCE_CONSTANT", "(5E16.8)", {k}},
                   {"AMOEBA_REGULAR_BOND_EQUIL_VALUE", "(5E16.8)", {"  9.57200000E-01"}},
                   {"AMOEBA_REGULAR_BOND_FTAB_DEGREE", "(10I8)", {degree}},
                   {"AMOEBA_REGULAR_BOND_FTAB_COEFFS", "(5E16.8)", {"  1.0"}}};
        return s;
    };
    // Each case has one bad value: a negative degree, a force constant that is not a number, and
    // one that is finite but above the limit of 1000000. The last would pass a test for finiteness
    // alone.
    for (const auto& [degree, k, message] :
         {std::tuple<const char*, const char*, const char*>{
              "      -1", "  5.56850000E+02",
              " AMOEBA_REGULAR_BOND_FTAB_DEGREE: degree -1 is negative"},
          {"       0", "             NaN",
           " AMOEBA_REGULAR_BOND_FORCE_CONSTANT: entry 1: the value is not a finite number"},
          {"       0", " 1.00000000E+308",
           " AMOEBA_REGULAR_BOND_FORCE_CONSTANT: entry 1: 1e+308 is beyond 1000000 in size"}}) {
        Amoeba_system s = by_hand(degree, k);
        Open_amoeba_topology top(s);
        const auto [status, log] = stop_of([] { amoeba_bonds::am_bonds_readparm(unit); });
        EXPECT_EQ(status, 1) << message;
        EXPECT_NE(log.find(message), std::string::npos) << log;
        amoeba_bonds::am_bonds_deallocate();
    }

    // Coincident atoms leave the force without a direction.
    Amoeba_system s = water();
    Open_amoeba_topology top(s);
    ASSERT_EQ(amoeba_bonds::am_bonds_readparm(unit), 1);
    amoeba_bonds::am_bonds_set_user_bit(1);
    std::vector<double> x = s.xyz;
    // Puts atom 3 exactly on atom 1. Bond 1-2 keeps its length, so the evaluation passes entry 1
    // and has to stop at entry 2, where the direction would be 0/0.
    std::copy_n(x.begin(), 3, x.begin() + 6);
    const auto [status, log] = stop_of([&] { eval(amoeba_bonds::term, x); });
    EXPECT_EQ(status, 1);
    EXPECT_NE(log.find(" am_bonds_eval: entry 2, atoms 1 and 3: the atoms coincide"),
              std::string::npos)
        << log;
}

// The list holds exactly the entries its count names; a list whose count is missing is refused
// rather than left out, and a count too long for its field is no count.
TEST_F(Distance_terms, ListsHoldTheirCountsEntries) {
    const std::string count = "AMOEBA_REGULAR_BOND_NUM_LIST", list = "AMOEBA_REGULAR_BOND_LIST";
    // One faulty pair of count and list sections, with the text that the stop must log.
    struct Case {
        const char* name;
        std::vector<std::string> count_lines; // empty: no count section
        std::vector<std::string> list_lines;
        std::string message;
    };
    const std::string entry = "       1       2       1";
    // A list entry is three numbers, the two atoms and the parameter set, so a count n calls for
    // 3n values. A count of 2 with five values is one short of 6. The ten digits of 2147483648
    // overrun the eight columns of I8 and read as 21474836 and 48, hence two values where one
    // belongs.
    const Case cases[] = {
        {"no count",
         {},
         {entry},
         " " + list + ": the topology holds this section but not its count " + count},
        {"a count of 0",
         {"       0"},
         {entry},
         "Section " + list + " holds 3 values, 0 expected (3*" + count + ")"},
        {"an entry too many",
         {"       1"},
         {entry + "       1       3       1"},
         "Section " + list + " holds 6 values, 3 expected (3*" + count + ")"},
        {"an entry short",
         {"       2"},
         {entry + "       1       3"},
         "Section " + list + " holds 5 values, 6 expected (3*" + count + ")"},
        {"a count past its field",
         {"2147483648"},
         {entry},
         "Section " + count + " holds 2 values, 1 expected"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Amoeba_system s = water();
        // Clears the fixture's own bond sections and extras, so that the count and list under test
        // appear once.
        s.bond.entries.clear();
        s.extra.clear();
        if (!c.count_lines.empty())
            s.extra.push_back({count, "(10I8)", c.count_lines});
        s.extra.push_back({list, "(10I8)", c.list_lines});
        // The parameter count is valid in each case, so the stop has to come from the count or the
        // list.
        s.extra.push_back({"AMOEBA_REGULAR_BOND_NUM_PARAMS", "(10I8)", {"       1"}});
        Open_amoeba_topology top(s);
        const auto [status, log] = stop_of([] { amoeba_bonds::am_bonds_readparm(unit); });
        EXPECT_EQ(status, 1);
        EXPECT_NE(log.find(c.message), std::string::npos) << log;
        amoeba_bonds::am_bonds_deallocate();
    }
}

// A second read needs the release in between; after it the term reads and runs again.
TEST_F(Distance_terms, SecondReadWithoutReleaseStops) {
    const Amoeba_system s = water();
    Open_amoeba_topology top(s);
    ASSERT_EQ(amoeba_bonds::am_bonds_readparm(unit), 1);
    // Water has two bonds, hence the 2 in the message. The refusal keeps a second read from
    // replacing a list that is still held.
    const auto [status, log] = stop_of([] { amoeba_bonds::am_bonds_readparm(unit); });
    EXPECT_EQ(status, 1);
    EXPECT_NE(log.find("failed to allocate list; num_list = 2"), std::string::npos) << log;
    amoeba_bonds::am_bonds_deallocate();
    EXPECT_EQ(amoeba_bonds::term.do_flag & 1, 0);
    // Switched on before the read, while bit 1 is still off. No later call repeats it, so the
    // energy at the end also shows that reading keeps the user's bit.
    amoeba_bonds::am_bonds_set_user_bit(1);
    // The same sections are read again from a topology that is still open, so the section reader
    // is reset first.
    nxtsec_reset();
    ASSERT_EQ(amoeba_bonds::am_bonds_readparm(unit), 1);
    EXPECT_NEAR(eval(amoeba_bonds::term, s.xyz).energy, energy_by_hand(s.bond, s.xyz), 1e-12);
}

} // namespace

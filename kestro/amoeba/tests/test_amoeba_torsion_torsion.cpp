// The AMOEBA torsion-torsion term on tables the test builds from E = A cos phi + B sin psi +
// C cos(phi - psi) with exact derivatives: the nodes reproduced, the interpolation error falling
// with the fourth power of the grid spacing, 180 degrees in the last cell, a second angle located
// in its own grid; forces against central differences with the other physics checks, mirrored
// angles, the switch, and the refusals of bad tables at read.
#include "kestro/amoeba/amoeba_torsion_torsion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "kestro/amoeba/tests/amoeba_term_checks.h"
#include "kestro/amoeba/tests/amoeba_term_fixture.h"
#include "kestro/core/am_val_geom_torsion.h"

namespace {

using namespace kestro;
using kestro::testing::Amoeba_system;
using kestro::testing::evaluate;
using kestro::testing::exact_lines;
using kestro::testing::int_lines;
using kestro::testing::Open_amoeba_topology;
using kestro::testing::stop_of;
using kestro::testing::Term_eval;
using kestro::testing::Topology_section;
constexpr int unit = kestro::testing::amoeba_topology_unit;
// Radians per degree. The angles and grids here are in degrees, so each derivative per degree
// gains one factor of rad.
constexpr double rad = M_PI / 180;
// The C term couples the two angles. Without it the cross derivative in the tables would be zero
// everywhere and its part in the interpolation would go untested.
constexpr double A = 1.7, B = -0.9, C = 0.6;

double energy_of(double phi, double psi) {
    return A * std::cos(phi * rad) + B * std::sin(psi * rad) + C * std::cos((phi - psi) * rad);
}

// The grid nodes in degrees, increasing, with both ends included; the two angles may have
// different spacing and range.
struct Grid_table {
    std::vector<double> angle1, angle2;
};
// Each node is computed from its index, so rounding does not build up, and the 1e-9 keeps the end
// node. A step of 15 over -180..180 gives 25 nodes, and 10 over -90..90 gives 19.
std::vector<double> grid(double from, double to, double step) {
    std::vector<double> g;
    for (int k = 0; from + k * step <= to + 1e-9; ++k)
        g.push_back(from + k * step);
    return g;
}

// The sections of one table: the function and its exact derivatives per degree at the nodes.
void add_table(std::vector<Topology_section>& t, int number, const Grid_table& g) {
    char name[64];
    std::snprintf(name, sizeof name, "AMOEBA_TORSION_TORSION_TORTOR_TABLE_%02d_", number);
    const std::string p = name;
    std::vector<double> f, d1, d2, d12;
    // Angle 1 runs fastest: with n1 nodes along it, node (i, j) counted from 0 is value j * n1 +
    // i. In a table of 25 by 25 the 26th value is the first phi at the second psi.
    for (double psi : g.angle2)
        for (double phi : g.angle1) {
            f.push_back(energy_of(phi, psi));
            d1.push_back(rad * (-A * std::sin(phi * rad) - C * std::sin((phi - psi) * rad)));
            d2.push_back(rad * (B * std::cos(psi * rad) + C * std::sin((phi - psi) * rad)));
            // One factor of rad for each of the two differentiations; the A and B terms drop out
            // because each depends on one angle only.
            d12.push_back(rad * rad * C * std::cos((phi - psi) * rad));
        }
    t.push_back({p + "DIMS", "(10I8)",
                 int_lines({static_cast<long long>(g.angle1.size()),
                            static_cast<long long>(g.angle2.size())})});
    t.push_back({p + "ANGLE1", "(3E24.16)", exact_lines(g.angle1)});
    t.push_back({p + "ANGLE2", "(3E24.16)", exact_lines(g.angle2)});
    t.push_back({p + "FUNC", "(3E24.16)", exact_lines(f)});
    t.push_back({p + "DFUNC_DANGLE1", "(3E24.16)", exact_lines(d1)});
    t.push_back({p + "DFUNC_DANGLE2", "(3E24.16)", exact_lines(d2)});
    t.push_back({p + "D2FUNC_DANGLE1_DANGLE2", "(3E24.16)", exact_lines(d12)});
}

// Each row of the list is six numbers, five atoms and a table number from 1, so the entry count is
// the length divided by 6. Table k of the vector is written under the number k + 1.
void add_term(Amoeba_system& s, const std::vector<long long>& list,
              const std::vector<Grid_table>& tables) {
    const std::string p = "AMOEBA_TORSION_TORSION_";
    s.extra.push_back(
        {p + "NUM_LIST", "(10I8)", int_lines({static_cast<long long>(list.size()) / 6})});
    s.extra.push_back({p + "LIST", "(10I8)", int_lines(list)});
    s.extra.push_back(
        {p + "NUM_PARAMS", "(10I8)", int_lines({static_cast<long long>(tables.size())})});
    for (std::size_t k = 0; k < tables.size(); ++k)
        add_table(s.extra, static_cast<int>(k) + 1, tables[k]);
}

using V3 = std::array<double, 3>;
// The vector must not be zero.
V3 unit_of(const V3& a) {
    const double n = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
    return {a[0] / n, a[1] / n, a[2] / n};
}
V3 cross(const V3& a, const V3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
// The atom after a, b, c at distance r from c, bond angle theta at c and dihedral phi (degrees).
V3 place(const V3& a, const V3& b, const V3& c, double r, double theta, double phi) {
    const V3 bc = unit_of({c[0] - b[0], c[1] - b[1], c[2] - b[2]});
    // The normal of the plane a, b, c, which exists only if the three atoms are not on one line.
    const V3 n = unit_of(cross({b[0] - a[0], b[1] - a[1], b[2] - a[2]}, bc));
    // m lies in that plane, perpendicular to the bond b-c and on the side of a. A dihedral of 0
    // therefore puts the new atom on a's side (cis) and 180 on the far side (trans).
    const V3 m = cross(n, bc);
    // The minus sign turns the bond angle into a step past c: for 112 degrees and 1.33 the new
    // atom lies 0.50 further along b to c.
    const double x = -r * std::cos(theta * rad),
                 y = r * std::sin(theta * rad) * std::cos(phi * rad),
                 z = r * std::sin(theta * rad) * std::sin(phi * rad);
    return {c[0] + x * bc[0] + y * m[0] + z * n[0], c[1] + x * bc[1] + y * m[1] + z * n[1],
            c[2] + x * bc[2] + y * m[2] + z * n[2]};
}
// Five atoms of a chain with the two dihedrals phi (atoms 1-4) and psi (atoms 2-5).
std::vector<double> chain(double phi, double psi) {
    const V3 a = {0.3, 1.4, 0.2}, b = {0, 0, 0}, c = {1.52, 0.05, -0.1};
    // phi is fixed by d alone, and e is then placed relative to b, c and d, so the two dihedrals
    // can be chosen independently.
    const V3 d = place(a, b, c, 1.33, 112, phi);
    const V3 e = place(b, c, d, 1.46, 121, psi);
    std::vector<double> x;
    for (const V3& p : {a, b, c, d, e})
        x.insert(x.end(), p.begin(), p.end());
    return x;
}

Amoeba_system five_atoms() {
    Amoeba_system s;
    s.names = {"C", "N", "CA", "C", "N"};
    s.residues.assign(5, "X");
    s.masses = {12, 14, 12, 12, 14};
    s.xyz = chain(-60, 140);
    return s;
}

// The term is one global object. After an evaluation the tests read its angles, value and
// derivatives from here, and these hold until the next evaluation.
auto& tt = amoeba_torsion_torsion::term;

Term_eval eval_term() {
    return [](const double* x, double* f, double& e, double* vir) { tt.eval(x, f, e, vir); };
}

const Grid_table grid15 = {grid(-180, 180, 15), grid(-180, 180, 15)};

class Torsion_torsion : public ::testing::Test {
protected:
    void read(const std::vector<Grid_table>& tables, const std::vector<long long>& list) {
        // A test may read several times; the old arrays and the old topology go first, so each
        // read starts from a freed term.
        tt.deallocate();
        top_.reset();
        Amoeba_system s = five_atoms();
        add_term(s, list, tables);
        top_.emplace(s);
        ASSERT_EQ(amoeba_torsion_torsion::am_tor_tor_readparm(unit), 1);
        amoeba_torsion_torsion::am_tor_tor_set_user_bit(1);
    }
    void TearDown() override {
        tt.deallocate();
        tt.do_flag = 0;
        top_.reset();
    }
    std::optional<Open_amoeba_topology> top_;
};

TEST_F(Torsion_torsion, NodesAreReproducedAndTheErrorFallsSixteenfold) {
    read({grid15}, {1, 2, 3, 4, 5, 1});
    // All six angles are multiples of 15 and so are grid nodes. There a Hermite cell returns the
    // stored value and derivatives, whatever its other corners hold.
    for (const auto& [phi, psi] : {std::pair{30.0, -45.0}, {-135.0, 60.0}, {165.0, -165.0}}) {
        evaluate(eval_term(), chain(phi, psi));
        // The angles are checked first: if the chain missed the node, the comparisons below would
        // measure interpolation instead of reproduction.
        ASSERT_NEAR(tt.arg1(1), phi, 1e-10);
        ASSERT_NEAR(tt.arg2(1), psi, 1e-10);
        EXPECT_NEAR(tt.func(1), energy_of(phi, psi), 1e-12) << phi << " " << psi;
        EXPECT_NEAR(tt.dfunc_darg1(1),
                    rad * (-A * std::sin(phi * rad) - C * std::sin((phi - psi) * rad)), 1e-12);
        EXPECT_NEAR(tt.dfunc_darg2(1),
                    rad * (B * std::cos(psi * rad) + C * std::sin((phi - psi) * rad)), 1e-12);
    }
    // The largest error over points spread across many cells: bicubic Hermite cells with exact
    // derivatives err as the fourth power of the spacing.
    double largest[2] = {0, 0};
    // Index 0 collects the error for 15 degrees and index 1 for 7.5. Both steps are exact in
    // binary, so the comparison with 15.0 is exact too.
    for (const double step : {15.0, 7.5}) {
        read({{grid(-180, 180, step), grid(-180, 180, step)}}, {1, 2, 3, 4, 5, 1});
        // Steps of 6.1 and 5.3 do not divide the spacing, so the points fall at many different
        // places inside the cells.
        for (double phi = -171.3; phi < 175; phi += 6.1)
            for (double psi = -168.9; psi < 175; psi += 5.3) {
                evaluate(eval_term(), chain(phi, psi));
                // The reference is taken at the angles the term itself computed, so rounding in
                // building the chain does not count as interpolation error.
                largest[step == 15.0 ? 0 : 1] =
                    std::max(largest[step == 15.0 ? 0 : 1],
                             std::abs(tt.func(1) - energy_of(tt.arg1(1), tt.arg2(1))));
            }
    }
    // A fine-grid error at rounding level would make the ratio meaningless.
    ASSERT_GT(largest[1], 1e-12);
    // Halving the spacing should divide the error by 2^4 = 16. The band 12 to 20 leaves room
    // because the sampled points do not hit the exact maximum on either grid.
    const double ratio = largest[0] / largest[1];
    EXPECT_GT(ratio, 12) << largest[0] << " " << largest[1];
    EXPECT_LT(ratio, 20) << largest[0] << " " << largest[1];
}

TEST_F(Torsion_torsion, StraightAngleInTheLastCellAndASecondGridOfItsOwn) {
    // A trans A-B-C-D in the plane z = 0: sine exactly 0, the angle +180.
    read({grid15}, {1, 2, 3, 4, 5, 1});
    // A is at y = 1 and D at y = -1 on either side of the bond along x; E is out of the plane,
    // which gives the second dihedral an ordinary value.
    const std::vector<double> trans = {0, 1, 0, 0, 0, 0, 1.5, 0, 0, 1.5, -1, 0, 2.5, -1.2, 0.9};
    const auto r = evaluate(eval_term(), trans);
    // An exact 180 is the last node, so the cell search has to put it in the cell 165..180 and not
    // in one beyond the table.
    EXPECT_EQ(tt.arg1(1), 180.0);
    // On the last cell's upper edge the energy is the edge's Hermite cubic in psi alone.
    const double psi = tt.arg2(1);
    EXPECT_NEAR(r.energy, energy_of(180, psi), 1e-4);
    for (double f : r.f)
        EXPECT_TRUE(std::isfinite(f));

    // Angle 2 on a 10 degree grid over -90..90, angle 1 on the 15 degree one.
    read({{grid(-180, 180, 15), grid(-90, 90, 10)}}, {1, 2, 3, 4, 5, 1});
    // 33.3 lies in cell 12 of the 10 degree grid, counted from 0, while the 15 degree grid would
    // give cell 14; a lookup in the wrong grid would miss the tolerance by far. The second pair
    // puts angle 2 in its first cell, -90..-80.
    for (const auto& [phi, p2] : {std::pair{-71.4, 33.3}, {122.0, -84.5}}) {
        evaluate(eval_term(), chain(phi, p2));
        EXPECT_NEAR(tt.func(1), energy_of(tt.arg1(1), tt.arg2(1)), 1e-4) << phi << " " << p2;
    }
}

// Planar A-B-C-D, cis and trans, turned in space: the cosine often rounds past +-1, and the
// angle must still be 0 or 180 (to the arc cosine's rounding near 1) with a finite energy.
TEST_F(Torsion_torsion, PlanarAnglesWhoseCosineRoundsPastOne) {
    read({grid15}, {1, 2, 3, 4, 5, 1});
    int past_one = 0;
    for (int k = 0; k < 400; ++k) {
        // A has positive y, so side 1 puts D on the same side (dihedral 0) and side -1 on the
        // opposite one (180).
        const double side = k % 2 ? 1 : -1;
        const double p[5][3] = {{0.05, 0.7 + 0.013 * k, 0},
                                {0, 0, 0},
                                {1.5, 0, 0},
                                {1.5 + 0.011 * k, side * (0.9 + 0.007 * k), 0},
                                {2.9, 0.4, 1.1}};
        // A rotation about z by a, then about x by b, then a shift. The atoms stay planar except
        // for rounding, and it is this rounding that pushes the cosine past 1.
        const double a = 0.3 + 0.01 * k, b = 0.7 - 0.005 * k;
        std::vector<double> x;
        for (const auto& q : p) {
            const double x1 = std::cos(a) * q[0] - std::sin(a) * q[1];
            const double y1 = std::sin(a) * q[0] + std::cos(a) * q[1];
            x.insert(x.end(), {x1 + 0.3, std::cos(b) * y1 - std::sin(b) * q[2] - 0.2,
                               std::sin(b) * y1 + std::cos(b) * q[2] + 0.1});
        }
        double g[12], c = 0, sn = 0;
        // The geometry routine is called directly on the first four atoms to see the raw cosine
        // before the term turns it into an angle.
        ASSERT_TRUE(am_val_geom_torsion(x.data(), g, c, sn));
        past_one += std::abs(c) > 1;
        const auto r = evaluate(eval_term(), x);
        ASSERT_TRUE(std::isfinite(r.energy)) << k;
        // Near 1 an error of 1e-16 in the cosine becomes about 1.4e-8 radians, or 8e-7 degrees,
        // hence the tolerance of 1e-5. The absolute value accepts 180 with either sign.
        EXPECT_NEAR(std::abs(tt.arg1(1)), side > 0 ? 0.0 : 180.0, 1e-5) << k;
    }
    // Unless some geometry really rounds past 1, the loop has not tested the case it is for.
    EXPECT_GT(past_one, 0);
}

TEST_F(Torsion_torsion, ForcesVirialMirrorAndTwoTables) {
    // 13 by 19 nodes against 25 by 25 in the other table, so the two tables differ in size as well
    // as in spacing. The second entry lists the atoms backwards, which keeps each dihedral's value
    // but makes psi its first angle and phi its second.
    Grid_table coarse = {grid(-180, 180, 30), grid(-180, 180, 20)};
    // Two entries over one chain, each with its own table.
    read({grid15, coarse}, {1, 2, 3, 4, 5, 1, 5, 4, 3, 2, 1, 2});
    const std::vector<double> x = chain(-63, 141);
    kestro::testing::expect_term_physics(eval_term(), x, "torsion-torsion");
    evaluate(eval_term(), x);
    const double a1 = tt.arg1(1), a2 = tt.arg2(1);
    // Inverting all coordinates through the origin makes the mirror image, which reverses the sign
    // of every dihedral.
    std::vector<double> mirrored = x;
    for (double& v : mirrored)
        v = -v;
    evaluate(eval_term(), mirrored);
    EXPECT_NEAR(tt.arg1(1), -a1, 1e-12);
    EXPECT_NEAR(tt.arg2(1), -a2, 1e-12);

    amoeba_torsion_torsion::am_tor_tor_set_user_bit(0);
    // The nonzero fill shows that a switched-off term neither adds to the arrays nor clears them.
    std::vector<double> f(x.size(), 2.5);
    std::array<double, 9> vir;
    vir.fill(1.5);
    double e = -4;
    tt.eval(x.data(), f.data(), e, vir.data());
    EXPECT_EQ(e, -4);
    EXPECT_TRUE(std::all_of(f.begin(), f.end(), [](double v) { return v == 2.5; }));
    EXPECT_TRUE(std::all_of(vir.begin(), vir.end(), [](double v) { return v == 1.5; }));
}

TEST_F(Torsion_torsion, BadTablesStopAtRead) {
    const std::string t1 = "AMOEBA_TORSION_TORSION_TORTOR_TABLE_01_";
    struct Case {
        const char* name;
        std::function<void(Amoeba_system&)> change;
        std::string message;
    };
    // Finds a section by name so that a case can spoil it. An unknown name is reported as a
    // failure, and the first section is returned so that the reference still refers to something;
    // s.extra must not be empty.
    const auto section = [](Amoeba_system& s, const std::string& name) -> Topology_section& {
        for (Topology_section& t : s.extra)
            if (t.name == name)
                return t;
        ADD_FAILURE() << name;
        return s.extra.front();
    };
    const Case cases[] = {
        {"one grid point",
         [&](Amoeba_system& s) {
             section(s, t1 + "DIMS").lines = int_lines({25, 1});
         },
         " " + t1 + "DIMS: 1 grid points along angle 2; a table needs at least 2"},
        {"grid not increasing",
         [&](Amoeba_system& s) {
             // Entry 5 repeats entry 4, both -135: equal neighbours are refused too, since the
             // grid must strictly increase.
             std::vector<double> g = grid15.angle2;
             g[4] = g[3];
             section(s, t1 + "ANGLE2").lines = exact_lines(g);
         },
         " " + t1 + "ANGLE2: entry 5: the grid does not increase"},
        {"table number outside",
         [&](Amoeba_system& s) {
             section(s, "AMOEBA_TORSION_TORSION_LIST").lines = int_lines({1, 2, 3, 4, 5, 2});
         },
         " AMOEBA_TORSION_TORSION_LIST: entry 1: parameter index 2 is outside 1..1"},
        {"more than 99 tables",
         [&](Amoeba_system& s) {
             // The section names hold the table number in two digits.
             section(s, "AMOEBA_TORSION_TORSION_NUM_PARAMS").lines = int_lines({100});
         },
         " AMOEBA_TORSION_TORSION_NUM_PARAMS: 100 tables; at most 99 can be named"},
        {"a promised table missing",
         [&](Amoeba_system& s) {
             // Only table 01 has been written, so the read gets through it and then fails on the
             // first section of table 02.
             section(s, "AMOEBA_TORSION_TORSION_NUM_PARAMS").lines = int_lines({2});
         },
         "Flag \"AMOEBA_TORSION_TORSION_TORTOR_TABLE_02_DIMS"},
        {"not a number",
         [&](Amoeba_system& s) {
             auto& l = section(s, t1 + "FUNC").lines;
             // A line holds three fields of 24 characters. The third line starts at entry 7, and
             // substr(24) keeps its other two values.
             l[2] = "                     NaN" + l[2].substr(24);
         },
         " " + t1 + "FUNC: entry 7: the value is not a finite number"},
    };
    for (const Case& c : cases) {
        Amoeba_system s = five_atoms();
        add_term(s, {1, 2, 3, 4, 5, 1}, {grid15});
        c.change(s);
        // The topology is opened from s, so the case must have made its change before this line.
        Open_amoeba_topology top(s);
        const auto [status, log] =
            stop_of([] { amoeba_torsion_torsion::am_tor_tor_readparm(unit); });
        EXPECT_EQ(status, 1) << c.name;
        EXPECT_NE(log.find(c.message), std::string::npos) << c.name << "\n" << log;
        // The global term outlives the case, so whatever a stopped read left in it is released
        // before the next one.
        tt.deallocate();
    }
    // No entries: the term is off.
    Amoeba_system s = five_atoms();
    Open_amoeba_topology top(s);
    EXPECT_EQ(amoeba_torsion_torsion::am_tor_tor_readparm(unit), 0);
}

} // namespace

// Primitive internal coordinates of small molecules built here (bohr): bonds and the spanning
// tree, total and user connections, bends, linear bends, impropers and torsions, their report,
// and the bend and dihedral values against independent formulas.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "lib/ffmt.h"
#include "zarku/src/vantor/tests/vnt_molecules.h"
#include "zarku/src/vantor/tests/vnt_test_support.h"
#include "zarku/src/vantor/vnt_hdlc_primitive.h"

namespace zarku {
namespace {

using namespace vnthdlc_primitive;
using testing::contains;
using testing::run_guarded;
using vnthdlc_hdlclib::Int_list;
using Tuple = std::array<std::int32_t, 4>;
using namespace testing::molecules;

// Both indices of an Int_list start at 1. Rows the list lacks are filled with 0, so a two-row
// connection list gives tuples such as {6, 2, 0, 0}. The caller passes the count n; the width of
// the list is not looked at here.
std::vector<Tuple> columns(const Int_list& list, std::int32_t n) {
    std::vector<Tuple> v;
    for (std::int32_t j = 1; j <= n; ++j)
        v.push_back({list(1, j), list(2, j), list.rows() > 2 ? list(3, j) : 0,
                     list.rows() > 3 ? list(4, j) : 0});
    return v;
}

// Holds the counts and lists that build fills, together with what the guarded run reported. If the
// outcome is a stop, the lists may be incomplete, so the tests check its status before they rely
// on them.
struct Primitives {
    std::int32_t nconn = 0, nbend = 0, nrots = 0;
    Int_list iconn, ibend, irots;
    testing::Outcome outcome;
    std::vector<Tuple> bends() const { return columns(ibend, nbend); }
    std::vector<Tuple> torsions() const { return columns(irots, nrots); }
};

// Runs the two steps in the order they depend on each other: connect_prim finds the connections,
// then valcoor derives bends and torsions from them. Both see the same geometry, one as a 3 by
// natom matrix and the other as three separate coordinate vectors.
Primitives build(const Molecule& m) {
    Primitives p;
    const std::vector<double> x = m.coord(0), y = m.coord(1), z = m.coord(2);
    // The matrix lives inside the guarded lambda, so it is released when the lambda ends and does
    // not outlast the call.
    p.outcome = run_guarded("prim", [&] {
        vnthdlc_matrixlib::Matrix xyz = vnthdlc_matrixlib::matrix_create(3, m.natom(), "xyz");
        for (std::int32_t i = 1; i <= m.natom(); ++i)
            for (std::int32_t k = 1; k <= 3; ++k)
                xyz(k, i) = m.at(i)[static_cast<std::size_t>(k - 1)];
        // nconn is read as well as written: connections already in the list are kept, so a fresh
        // molecule has to start from 0.
        connect_prim(m.natom(), m.z, p.nconn, p.iconn, xyz);
        valcoor(p.nconn, p.iconn, m.natom(), x, y, z, p.nbend, p.ibend, p.nrots, p.irots);
    });
    return p;
}

// Turns the negative library query into a positive one. The tests pass the two atoms in either
// order, while the list stores a given pair once.
bool bonded(const Primitives& p, std::int32_t a, std::int32_t b) {
    return !not_connected(a, b, p.iconn, p.nconn);
}

// The print level is global and many tests change it, so the globals are reset before and after
// each test to keep one test from influencing the next.
class Primitive : public ::testing::Test {
protected:
    void SetUp() override { vnt_global::vnt_global_reset(); }
    void TearDown() override {
        // The locals of the test body are already destroyed here, so a nonzero count means storage
        // is still held elsewhere. It is read before the reset so that it shows what the test
        // itself left.
        EXPECT_EQ(vnt_allocate::counters().storage, 0);
        vnt_global::vnt_global_reset();
    }
};

// Each molecule here has a single central atom, so no torsion can form and nrots is 0 throughout.
// What varies is how valcoor classes the bends around that centre.
TEST_F(Primitive, BendKindsOfSmallMolecules) {
    struct Case {
        const char* what;
        Molecule m;
        std::int32_t nconn;
        // The value is the fourth entry of a bend: 0 for a plain bend, -1 or -2 for a linear bend
        // (printed as "wrt xy" and "wrt yz"), and a positive atom number for an improper. The 2 of
        // formaldehyde is therefore its oxygen, atom 2.
        std::vector<std::int32_t> kinds; // of the bends in list order
        std::int32_t nrots;
        const char* message; // in the report at print level 5, or nullptr
    };
    // The tilted CO2 cases bracket the switch from -2 to -1, which falls between 4 and 6 degrees
    // from the z axis; the reversed molecule shows that direction along z does not matter. Four
    // neighbours give 4*3/2 = 6 pairs, and dropping the straight one leaves the five bends of the
    // tetravalent case.
    const std::vector<Case> cases = {
        {"water", water(), 2, {0}, 0, nullptr},
        {"CO2 along z", co2(0.0), 2, {-2}, 0, "Making linear about     1"},
        {"CO2 reversed along z", co2(180.0), 2, {-2}, 0, nullptr},
        {"CO2 tilted 4 degrees", co2(4.0), 2, {-2}, 0, nullptr},
        {"CO2 tilted 6 degrees", co2(6.0), 2, {-1}, 0, nullptr},
        {"CO2 tilted 45 degrees", co2(45.0), 2, {-1}, 0, "Tester angle =   45.000"},
        {"straight pair on a tetravalent centre",
         seesaw(),
         4,
         {0, 0, 0, 0, 0},
         0,
         "Bend ignored, linear non bivalent"},
        {"formaldehyde", formaldehyde(), 3, {0, 0, 2}, 0, "System near planar - making improper"},
        {"pyramidal ammonia", ammonia(), 3, {0, 0, 0}, 0, nullptr},
    };
    // The messages are written while build runs, so the level has to be raised before the loop.
    vnt_global::printl = 5;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Primitives p = build(c.m);
        ASSERT_EQ(p.outcome.status, 0) << p.outcome.report;
        EXPECT_EQ(p.nconn, c.nconn);
        std::vector<std::int32_t> kinds;
        for (const Tuple& b : p.bends())
            kinds.push_back(b[3]);
        EXPECT_EQ(kinds, c.kinds);
        EXPECT_EQ(p.nrots, c.nrots);
        if (c.message) {
            EXPECT_TRUE(contains(p.outcome.report, c.message)) << p.outcome.report;
        }
        // Every bend is centred on an atom bonded to both ends, and no plain bend is straight.
        for (const Tuple& b : p.bends()) {
            EXPECT_TRUE(bonded(p, b[0], b[1]) && bonded(p, b[2], b[1]));
            const Vec u = c.m.at(b[0]) - c.m.at(b[1]), v = c.m.at(b[2]) - c.m.at(b[1]);
            // Linear bends and impropers are left out, as they may be straight. The angle comes
            // from atan2 of sine and cosine, which stays accurate near 180 degrees where an
            // arccosine loses digits.
            if (b[3] == 0)
                EXPECT_LT(std::atan2(std::sqrt(dot(cross(u, v), cross(u, v))), dot(u, v)),
                          175.0 * pi / 180.0);
        }
    }
    // The improper of formaldehyde: the last bend H3-C-H4, out of plane to oxygen, turned by
    // the orientation pass since hydrogen 4 is the centre of no bend.
    const Primitives p = build(formaldehyde());
    EXPECT_EQ(p.bends()[2], (Tuple{4, 1, 3, 2}));
}

// The counts follow from the structure: 3 C-C and 10 C-H bonds make 13 connections, and four
// carbons with 6 neighbour pairs each make 24 bends.
TEST_F(Primitive, ButaneTorsions) {
    const Molecule m = butane();
    const Primitives p = build(m);
    ASSERT_EQ(p.outcome.status, 0);
    EXPECT_EQ(p.nconn, 13);
    EXPECT_EQ(p.nbend, 24);
    const std::vector<Tuple> t = p.torsions();
    // The match depends on atom order, so a torsion stored in reverse would not be found.
    auto has = [&](const Tuple& want) { return std::find(t.begin(), t.end(), want) != t.end(); };
    // The bend C1-C2-C3: every neighbour of C3 beyond C2, and every neighbour of C1 beyond C2.
    for (std::int32_t x = 1; x <= m.natom(); ++x) {
        if (bonded(p, 3, x) && x != 2)
            EXPECT_TRUE(has({1, 2, 3, x})) << "C3 neighbour " << x;
        // A neighbour of the first atom is also stored in fourth place, with the bend 1-2-3 left
        // in its order. The last atom of a tuple may therefore be bonded to the first atom instead
        // of the third.
        if (bonded(p, 1, x) && x != 2)
            EXPECT_TRUE(has({1, 2, 3, x})) << "C1 neighbour " << x;
    }
    std::set<Tuple> seen;
    for (const Tuple& d : t) {
        // Each torsion runs over a bend, its fourth atom bonded to its third or first atom.
        EXPECT_TRUE(bonded(p, d[0], d[1]) && bonded(p, d[1], d[2]));
        EXPECT_TRUE(bonded(p, d[2], d[3]) || bonded(p, d[0], d[3]));
        EXPECT_TRUE(seen.insert(d).second) << "stored twice";
        // The reverse is looked up among the tuples seen so far, so a pair is caught when its
        // second member arrives, whichever came first. The current tuple is already in the set,
        // hence the exception for equal end atoms.
        EXPECT_FALSE(seen.count({d[3], d[2], d[1], d[0]}) && d[3] != d[0]) << "stored reversed";
    }
    // The anti backbone dihedral is pi.
    ASSERT_TRUE(has({1, 2, 3, 4}));
    // An angle of pi and one of -pi are the same conformation, and rounding can decide the sign,
    // so the magnitude is compared.
    EXPECT_NEAR(
        std::abs(vdihedral(m.at(1)[0], m.at(1)[1], m.at(1)[2], m.at(2)[0], m.at(2)[1], m.at(2)[2],
                           m.at(3)[0], m.at(3)[1], m.at(3)[2], m.at(4)[0], m.at(4)[1], m.at(4)[2])),
        pi, 1e-12);
}

// Atoms 1 to 4 are a straight carbon chain, with hydrogens 5 to 7 on C1 and 8 to 10 on C4. The two
// inner bends are linear and define no plane, so the torsions have to reach across them.
TEST_F(Primitive, TorsionsSpanALinearChain) {
    const Molecule m = butyne();
    const Primitives p = build(m);
    ASSERT_EQ(p.outcome.status, 0);
    std::vector<Tuple> linear;
    for (const Tuple& b : p.bends())
        if (b[3] < 0)
            linear.push_back(b);
    EXPECT_EQ(linear, (std::vector<Tuple>{{1, 2, 3, -2}, {2, 3, 4, -2}}));
    // From every H-C1-C2 bend across to each hydrogen of C4, the third atom staying C2, and
    // the same from the other end; nothing else.
    std::set<Tuple> want;
    // Three hydrogens at either end make 9 pairs, and each pair is taken from both ends, which
    // gives 18 torsions.
    for (std::int32_t h1 = 5; h1 <= 7; ++h1)
        for (std::int32_t h4 = 8; h4 <= 10; ++h4) {
            want.insert({h1, 1, 2, h4});
            want.insert({h4, 4, 3, h1});
        }
    const std::vector<Tuple> t = p.torsions();
    EXPECT_EQ(std::set<Tuple>(t.begin(), t.end()), want);
    // The set hides repeats, so the length of the list is compared as well to catch a torsion
    // stored twice.
    EXPECT_EQ(t.size(), want.size());
}

// Three C-C and six C-H bonds make the 9 connections. Atoms 1 to 3 are the ring carbons.
TEST_F(Primitive, RingOfThree) {
    const Molecule m = cyclopropane();
    const Primitives p = build(m);
    ASSERT_EQ(p.outcome.status, 0);
    EXPECT_EQ(p.nconn, 9);
    // Without any torsion the loop below would pass without testing anything.
    ASSERT_GT(p.nrots, 0);
    for (const Tuple& d : p.torsions()) {
        // No torsion runs along the ring: the scan of a ring bend stops at once.
        EXPECT_FALSE(d[0] <= 3 && d[1] <= 3 && d[2] <= 3)
            << d[0] << " " << d[1] << " " << d[2] << " " << d[3];
    }
}

TEST_F(Primitive, FragmentsJoinedByTheSpanningTree) {
    // Two waters 10 bohr apart: hydrogen 2 and hydrogen 6 are the closest pair across.
    Molecule m = water();
    const Molecule w = water({10.0, 0.0, 0.0});
    // The second water is appended, so its atoms become 4 to 6. Two bonds in each water and one
    // link between them give the 5 connections expected below.
    for (std::int32_t i = 1; i <= 3; ++i)
        m.add(w.z[static_cast<std::size_t>(i - 1)], w.at(i));
    vnt_global::printl = 4;
    const Primitives p = build(m);
    ASSERT_EQ(p.outcome.status, 0);
    EXPECT_EQ(p.nconn, 5);
    EXPECT_EQ(columns(p.iconn, p.nconn).back(), (Tuple{6, 2, 0, 0}));
    EXPECT_TRUE(contains(p.outcome.report, "     Adding inter fragment connction     6    2\n"));
    // The list has exactly as many columns as there are connections, with no spare ones left over.
    EXPECT_EQ(p.iconn.cols(), 5);

    // Atoms too far apart for any bond still end up connected, along the shortest tree.
    Molecule line;
    // In order along x the atoms are 1, 2, 5, 3, 4, with gaps of 3, 1.5, 2.5 and 5. With radii of
    // 1 the pair 2-5 meets the covalent test, 4 > 0.8 * 1.5^2 = 1.8, while the next shortest gap
    // gives 4 against 5 and fails. The tree links the rest between neighbours on the line.
    for (double x : {0.0, 3.0, 7.0, 12.0, 4.5})
        line.add(2, {x, 0.0, 0.0});
    const Primitives q = build(line);
    EXPECT_EQ(q.nconn, line.natom() - 1);
    // Pairs are stored with the smaller atom first and compared as a set, so neither the direction
    // nor the order of the connections matters.
    std::set<std::pair<int, int>> edges;
    for (const Tuple& c : columns(q.iconn, q.nconn))
        edges.insert({std::min(c[0], c[1]), std::max(c[0], c[1])});
    EXPECT_EQ(edges, (std::set<std::pair<int, int>>{{1, 2}, {2, 5}, {3, 5}, {3, 4}}));

    // A second image with the same bonds adds nothing.
    std::int32_t nconn = q.nconn;
    // connect_prim updates the count and the list it is given, so it works on separate variables
    // and q stays available for comparison.
    Int_list iconn = q.iconn;
    vnthdlc_matrixlib::Matrix xyz = vnthdlc_matrixlib::matrix_create(3, line.natom(), "xyz");
    for (std::int32_t i = 1; i <= line.natom(); ++i)
        xyz(1, i) = line.at(i)[0];
    connect_prim(line.natom(), line.z, nconn, iconn, xyz);
    EXPECT_EQ(nconn, q.nconn);
}

// connect_all pairs each atom with every other, 5*4/2 = 10 for five atoms. The count starts at -1
// to show that it is set and not added to.
TEST_F(Primitive, TotalAndUserConnections) {
    std::int32_t nconn = -1;
    Int_list iconn;
    vnt_global::printl = 2;
    const auto o = run_guarded("all", [&] { connect_all(5, nconn, iconn); });
    EXPECT_EQ(nconn, 10);
    EXPECT_EQ(iconn.cols(), 10);
    std::vector<std::int32_t> want = {2, 1, 3, 1, 3, 2, 4, 1, 4, 2, 4, 3, 5, 1, 5, 2, 5, 3, 5, 4};
    // The flat data runs column by column, so consecutive numbers are one connection, the higher
    // atom first.
    EXPECT_EQ(std::vector<std::int32_t>(iconn.flat().begin(), iconn.flat().end()), want);
    EXPECT_TRUE(
        contains(o.report, "Generating total connection\n\n     System has    10 connections\n\n"))
        << o.report;

    // Residue of global atoms 10, 11, 12 (12 listed twice: the last position counts).
    const std::vector<std::int32_t> at = {10, 12, 11, 12};
    // Read as pairs of global atoms: 10-12, 11-99, 98-10 and 11-10. Atoms 99 and 98 are not in the
    // residue, so those two pairs are dropped. The others become local positions 1-4, since the
    // second 12 counts, and 3-1.
    const std::vector<std::int32_t> user = {10, 12, 11, 99, 98, 10, 11, 10};
    Int_list auto_conn;
    auto_conn.allocate(2, 1);
    auto_conn(1, 1) = 2, auto_conn(2, 1) = 1;
    for (std::int32_t level : {5, 6}) {
        vnt_global::printl = level;
        vnthdlc_matrixlib::Int_matrix result;
        const auto u = run_guarded("user", [&] { ci_conn(result, 1, auto_conn, 4, user, 4, at); });
        // The automatic connection 2-1 comes first, followed by the two user pairs in the order
        // and direction they were given, which makes three columns.
        ASSERT_EQ(result.ncol, 3);
        std::vector<std::int32_t> got(result.data.flat().begin(), result.data.flat().end());
        EXPECT_EQ(got, (std::vector<std::int32_t>{2, 1, 1, 4, 3, 1}));
        // The warning has to appear at level 6 and be absent at level 5, while the resulting
        // connections are the same at both.
        EXPECT_EQ(
            contains(u.report, "Warning: user stretch   11 -   99crosses the residue boundary\n"),
            level == 6)
            << u.report;
    }
}

// One bad pair goes below the first atom, the other above the last of three. The first connection
// is valid, so the error must name connection number 2.
TEST_F(Primitive, ConnectionOutOfRangeStops) {
    for (const Tuple& bad : {Tuple{0, 1, 0, 0}, Tuple{1, 4, 0, 0}}) {
        Int_list iconn;
        iconn.allocate(2, 2);
        iconn(1, 1) = 2, iconn(2, 1) = 1;
        iconn(1, 2) = bad[0], iconn(2, 2) = bad[1];
        const std::vector<double> x = {0, 1, 2}, y(3), z(3);
        std::int32_t nbend = 0, nrots = 0;
        Int_list ibend, irots;
        const auto o = run_guarded(
            "range", [&] { valcoor(2, iconn, 3, x, y, z, nbend, ibend, nrots, irots); });
        EXPECT_EQ(o.status, 1);
        namespace ffmt = kestro::ffmt;
        // The expected log is built with the list-directed formatter, so the test does not spell
        // out its column spacing. The details go to the log, while the report gets the general
        // error text.
        const std::string lines =
            ffmt::list_directed({"Connection no", 2}) + "\n" +
            ffmt::list_directed({"Connection between atoms", bad[0], bad[1]}) + "\n" +
            ffmt::list_directed({"Number of atoms", 3}) + "\nHDLC-errflag, action: stop\n";
        EXPECT_TRUE(contains(o.log, lines)) << o.log;
        EXPECT_TRUE(contains(o.report, "VANTOR ERROR:\nError: atom of connection out of range\n"));
    }
}

TEST_F(Primitive, ButaneReport) {
    const Molecule m = butane();
    Primitives p = build(m);
    vnt_global::printl = 4;
    const std::vector<double> x = m.coord(0), y = m.coord(1), z = m.coord(2);
    const auto o = run_guarded("print", [&] {
        valcoor_print(p.nconn, p.iconn, p.nbend, p.ibend, p.nrots, p.irots, x, y, z, m.natom());
    });
    const std::string& r = o.report;
    EXPECT_TRUE(contains(r, "\n   The Cartesian coordinates\n         1     0.00000000000000 "
                            "    0.00000000000000     0.00000000000000\n"))
        << r;
    EXPECT_TRUE(contains(r, "\n   The primitive internal coordinates\n\n     The system has    13 "
                            "stretches\n"));
    EXPECT_TRUE(contains(r, "         1 Stre     2     1              =    2.91000000\n"));
    EXPECT_TRUE(contains(r, "\n     The system has    24 bends and impropers\n"));
    // The count is padded on the left to five characters, like the 24 in the line for bends. This
    // needs a count of at most five digits, since the unsigned subtraction would wrap round
    // otherwise.
    EXPECT_TRUE(
        contains(r, "\n     The system has " +
                        std::to_string(p.nrots).insert(0, 5 - std::to_string(p.nrots).size(), ' ') +
                        " dihedrals\n"));
    // Numbering runs on through the three lists; values against independent formulas.
    const std::regex line(
        R"(^     ([ \d]{5}) (Stre|Bend|Dihe) ((?: {0,4}\d+ ){2,4}) *= +(-?[\d.]+)(?: deg = +(-?[\d.]+))?$)");
    // For a matching line, s[1] is the running number, s[2] the kind, s[3] the atoms, s[4] the
    // value and s[5] the value in radians, which stretches do not have. Headings and coordinate
    // lines do not match and are skipped.
    std::istringstream in(r);
    std::string text;
    int k = 0, stre = 0, bend = 0, dihe = 0;
    while (std::getline(in, text)) {
        std::smatch s;
        if (!std::regex_match(text, s, line))
            continue;
        // The counter advances once per matched line, so an entry the pattern missed would show up
        // as a gap in the numbering.
        EXPECT_EQ(std::stoi(s[1]), ++k) << text;
        std::istringstream atoms(s[3]);
        std::vector<std::int32_t> a;
        for (std::int32_t i; atoms >> i;)
            a.push_back(i);
        const double value = std::stod(s[4]);
        if (s[2] == "Stre") {
            ++stre;
            const Vec d = m.at(a[0]) - m.at(a[1]);
            EXPECT_NEAR(value, std::sqrt(dot(d, d)), 1e-8);
        } else if (s[2] == "Bend") {
            ++bend;
            const Vec u = m.at(a[0]) - m.at(a[1]), v = m.at(a[2]) - m.at(a[1]);
            const double rad = std::atan2(std::sqrt(dot(cross(u, v), cross(u, v))), dot(u, v));
            // The printed values carry eight decimals, so rounding alone can cost up to 5e-9; the
            // tolerances allow for that.
            EXPECT_NEAR(value, rad * 180 / pi, 1e-7);
            EXPECT_NEAR(std::stod(s[5]), rad, 1e-8);
        } else {
            ++dihe;
            // This checks that the degrees and radians on the line agree with each other. The
            // dihedral values are compared with geometry in DihedralValues.
            EXPECT_NEAR(value * pi / 180, std::stod(s[5]), 1e-7);
        }
    }
    // The totals make sure the loop really matched every line expected, as skipped lines raise no
    // failure of their own.
    EXPECT_EQ(stre, 13);
    EXPECT_EQ(bend, 24);
    EXPECT_EQ(dihe, p.nrots);
    // Below level 4 nothing is printed.
    vnt_global::printl = 3;
    const auto quiet = run_guarded("quiet", [&] {
        valcoor_print(p.nconn, p.iconn, p.nbend, p.ibend, p.nrots, p.irots, x, y, z, m.natom());
    });
    EXPECT_EQ(quiet.report, "");
}

// The leading number counts stretches first: CO2 has two, so its bend is entry 3, and formaldehyde
// has three stretches and two plain bends before its improper, entry 6.
TEST_F(Primitive, LinearBendAndImproperLines) {
    vnt_global::printl = 4;
    for (const auto& [mol, want] : std::vector<std::pair<Molecule, std::string>>{
             {co2(0.0), "         3 Line     2     1     3  wrt yz\n"},
             {co2(30.0), "         3 Line     2     1     3  wrt xy\n"},
             {formaldehyde(),
              "         6 Impr     4     1     3     2  =  180.00000000 deg =    3.14159265\n"}}) {
        Primitives p = build(mol);
        const std::vector<double> x = mol.coord(0), y = mol.coord(1), z = mol.coord(2);
        // mol is a structured binding, so it is given its own name in the capture, which also
        // works where a compiler cannot capture such a binding directly.
        const auto o = run_guarded("print", [&, &mol = mol] {
            valcoor_print(p.nconn, p.iconn, p.nbend, p.ibend, p.nrots, p.irots, x, y, z,
                          mol.natom());
        });
        EXPECT_TRUE(contains(o.report, want)) << o.report;
    }
}

// vangled takes the three x values first, then the y values, then the z values. The arguments are
// all plain doubles, so a wrong order would still compile.
double angle(const Vec& a, const Vec& b, const Vec& c) {
    return vangled(a[0], b[0], c[0], a[1], b[1], c[1], a[2], b[2], c[2]);
}
// Unlike the bend functions, vdihedral takes its coordinates point by point.
double dihedral(const Vec& a, const Vec& b, const Vec& c, const Vec& d) {
    return vdihedral(a[0], a[1], a[2], b[0], b[1], b[2], c[0], c[1], c[2], d[0], d[1], d[2]);
}

TEST_F(Primitive, BendValues) {
    EXPECT_EQ(angle({-1, 0, 0}, {0, 0, 0}, {2.5, 0, 0}), 180.0);
    // The arms are (3, -2, 6) and its opposite, both of length 7, so a straight bend off the axes
    // must also give exactly 180.
    EXPECT_EQ(angle({3.1, -2, 7}, {0.1, 0, 1}, {-2.9, 2, -5}), 180.0);
    // With two coincident points one arm has no length and no direction; the result is defined as
    // 0 instead of a division by zero.
    EXPECT_EQ(angle({0, 0, 0}, {0, 0, 0}, {1, 0, 0}), 0.0);
    EXPECT_EQ(angle({1, 0, 0}, {0, 0, 0}, {0, 0, 0}), 0.0);
    // Within 1e-9 rad of straight or folded, at several scales and directions: finite, and as
    // close to 180 or 0 as the cosine can tell.
    std::mt19937_64 gen(7);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int k = 0; k < 200; ++k) {
        const Vec d = unit({u(gen), u(gen), u(gen)});
        // The cross product makes n perpendicular to d, so that side below is d turned by the tiny
        // angle eps and still has unit length.
        const Vec n = unit(cross(d, {u(gen), u(gen), u(gen)}));
        const Vec c = {u(gen), u(gen), u(gen)};
        const double l1 = 1.0 + 3.0 * std::abs(u(gen)), l2 = 1.0 + 3.0 * std::abs(u(gen));
        const double eps = 1e-9 * u(gen);
        const Vec side = std::cos(eps) * d + std::sin(eps) * n;
        const double straight = angle(c + l1 * d, c, c - l2 * side);
        const double folded = angle(c + l1 * d, c, c + l2 * side);
        ASSERT_TRUE(std::isfinite(straight) && std::isfinite(folded));
        // Near 180 degrees a cosine off by 1e-16 shifts the angle by about sqrt(2e-16) = 1.4e-8
        // rad, or 8e-7 degrees, so 1e-5 leaves some room.
        EXPECT_NEAR(straight, 180.0, 1e-5);
        EXPECT_NEAR(folded, 0.0, 1e-5);
    }
    // General bends against the angle from sine and cosine.
    for (int k = 0; k < 200; ++k) {
        const Vec a = {u(gen), u(gen), u(gen)}, b = {u(gen), u(gen), u(gen)},
                  c = {u(gen), u(gen), u(gen)};
        const Vec p = a - b, q = c - b;
        const double want = std::atan2(std::sqrt(dot(cross(p, q), cross(p, q))), dot(p, q));
        // Arms shorter than 0.1 and angles whose sine is below 0.01 are skipped, because rounding
        // errors grow there beyond the tight tolerances that follow.
        if (dot(p, p) < 1e-2 || dot(q, q) < 1e-2 || std::abs(std::sin(want)) < 1e-2)
            continue;
        EXPECT_NEAR(angle(a, b, c), want * 180.0 / pi, 1e-9);
        EXPECT_NEAR(vangle(a[0], b[0], c[0], a[1], b[1], c[1], a[2], b[2], c[2]), want, 1e-11);
    }
}

TEST_F(Primitive, DihedralValues) {
    // The axis p2-p3 lies along z, so the dihedral can be read off the x and y parts of the end
    // points: opposite for pi, equal for 0.
    const Vec p1 = {1, 1, 0}, p2 = {0, 0, 0}, p3 = {0, 0, 1.5};
    EXPECT_NEAR(dihedral(p1, p2, p3, {-1, -1, 1.5}), pi, 1e-15);
    EXPECT_EQ(dihedral(p1, p2, p3, {1, 1, 1.5}), 0.0);
    // A right angle and its mirror image (x -> -x).
    const double right = dihedral(p1, p2, p3, {-1, 1, 1.5});
    EXPECT_NEAR(std::abs(right), pi / 2, 1e-15);
    // p2 and p3 have x = 0 and are their own mirror images, so mirroring the end points alone
    // reflects the whole chain and must flip the sign.
    EXPECT_EQ(dihedral({-1, 1, 0}, p2, p3, {1, 1, 1.5}), -right);
    // Degenerate frames give 0: coincident points, a straight first or last bend.
    EXPECT_EQ(dihedral(p2, p2, p3, {1, 0, 2}), 0.0);
    // Three of the points lie on the z axis, so the first plane has no normal; in the next line
    // the same holds for the last plane.
    EXPECT_EQ(dihedral({0, 0, -1}, p2, p3, {1, 0, 2}), 0.0);
    EXPECT_EQ(dihedral(p1, p2, p3, {0, 0, 3}), 0.0);

    // Random chains (bonds 1.5-3, bends 20-160 degrees) against atan2 of the standard formula.
    std::mt19937_64 gen(11);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    for (int k = 0; k < 1000; ++k) {
        // Places the next atom at a random distance from b. The new bond makes the angle theta
        // with the direction back to a, and phi turns it about the axis. At theta = 90 degrees it
        // points along perp. Keeping theta within 20 to 160 degrees keeps its sine above 0.34, so
        // neither plane of the dihedral degenerates.
        auto next = [&](const Vec& a, const Vec& b) {
            const Vec axis = unit(b - a);
            Vec perp = unit(cross(axis, {u(gen) - 0.5, u(gen) - 0.5, u(gen) - 0.5}));
            const double theta = (20.0 + 140.0 * u(gen)) * pi / 180.0, phi = 2 * pi * u(gen);
            perp = std::cos(phi) * perp + std::sin(phi) * cross(axis, perp);
            return b + (1.5 + 1.5 * u(gen)) * (-std::cos(theta) * axis + std::sin(theta) * perp);
        };
        const Vec a = {u(gen), u(gen), u(gen)};
        const Vec b = a + (1.5 + 1.5 * u(gen)) * unit({u(gen) - 0.5, u(gen) - 0.5, u(gen) - 0.5});
        const Vec c = next(a, b), d = next(b, c);
        const Vec b1 = b - a, b2 = c - b, b3 = d - c;
        // The factor |b2| brings the sine term to the same scale as the cosine term. The sign of
        // this formula is the convention vdihedral has to follow.
        const double want = std::atan2(std::sqrt(dot(b2, b2)) * dot(b1, cross(b2, b3)),
                                       dot(cross(b1, b2), cross(b2, b3)));
        EXPECT_NEAR(dihedral(a, b, c, d), want, 1e-12) << k;
        EXPECT_NEAR(
            vdihedrald(a[0], a[1], a[2], b[0], b[1], b[2], c[0], c[1], c[2], d[0], d[1], d[2]),
            want * 180.0 / pi, 1e-10);
    }
}

TEST_F(Primitive, CovalentRadii) {
    // Both ends of each range of atomic numbers are listed, so a boundary moved by one would be
    // caught. Number 0 is included and has radius 1.
    const std::vector<std::pair<std::int32_t, double>> table = {
        {0, 1.0},  {2, 1.0},  {3, 1.6},  {10, 1.6}, {11, 2.5}, {18, 2.5},
        {19, 3.0}, {36, 3.0}, {37, 4.0}, {54, 4.0}, {55, 5.0}, {118, 5.0}};
    for (const auto& [z, r] : table)
        EXPECT_EQ(covrad(z), r) << z;
    // The bond test is strict: (r1 + r2)^2 > 0.8 d^2.
    for (const auto& [d, bonds] :
         std::vector<std::pair<double, bool>>{{2.0 / std::sqrt(0.8) * (1 - 1e-9), true},
                                              {2.0 / std::sqrt(0.8) * (1 + 1e-9), false}}) {
        Molecule h2;
        h2.add(1, {0, 0, 0});
        h2.add(1, {d, 0, 0});
        vnt_global::printl = 5;
        const Primitives p = build(h2);
        // The count is 1 in both cases, because the spanning tree joins the pair when the covalent
        // test fails. The difference is therefore visible only in the report, which needs the
        // raised print level.
        EXPECT_EQ(p.nconn, 1);
        EXPECT_EQ(contains(p.outcome.report, "Covalent bond "), bonds) << d;
    }
}

} // namespace
} // namespace zarku

// The built-in radius rules, one row per rule.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/tests/unit_capture.h"
#include "solvix/sa_radii.h"

namespace {

using namespace kestro;
using namespace kestro::solvent_accessibility;
using kestro::testing::exit_status_of;
using kestro::testing::Unit_capture;

// The table rows are aggregate initialisers, so the order of these members is the order of the
// columns; moving one silently changes the meaning of rows whose types still convert.
struct Atom_case {
    const char* type;
    double c = 0.0;         // neighbourhood charge
    bool charged_h = false; // the group charge differs from the atom's
    int h = 0;              // hydrogens bonded to the atom
    const char* residue = "ALA";
    const char* name = "X1";
    double want = 0.0; // -1: refused
};

// The atom under test is atom 1; atoms 2..h+1 are its hydrogens (type "H ").
double radius_of(const Atom_case& c, int& status, std::string& log) {
    const std::size_t n = 1 + static_cast<std::size_t>(c.h);
    // The input radii are 1.9 for the atom under test and 1.3 for its hydrogens. No built-in rule
    // in the table yields 1.9, so that result shows the radius was taken from the input.
    std::vector<double> radi(n), q(n, 0.0), g(n, 0.0), ca(n, 0.0), rin(n, 1.3);
    std::vector<Word4> res(n, Word4(c.residue)), names(n, Word4("H1")), types(n, Word4("H "));
    types[0] = c.type;
    names[0] = c.name;
    q[0] = 0.1;
    // When the two charges should agree both are the same literal 0.1, so their difference is
    // exactly 0 and no rounding can make them look different.
    g[0] = c.charged_h ? 0.4 : 0.1;
    ca[0] = c.c;
    rin[0] = 1.9;
    std::vector<std::int32_t> ibh, jbh;
    for (int k = 1; k <= c.h; ++k) {
        ibh.push_back(0);
        // Bonds hold coordinate offsets, three per atom counted from 0: the atom under test is 0
        // and hydrogen k, which is atom k + 1, is 3k. Three hydrogens give the pairs (0, 3), (0,
        // 6) and (0, 9).
        jbh.push_back(3 * k);
    }
    const Aaradi_atoms atoms{q, g, ca, res, names, types, rin};
    Unit_capture out(6);
    status = exit_status_of(
        [&] { pb_aaradi(static_cast<std::int32_t>(n), c.h, ibh, jbh, radi, atoms); });
    log = out.text();
    // Standing here, the check covers refused rows too. A row with h = 0 has no hydrogens and
    // skips the loop.
    for (std::size_t k = 1; k < n; ++k)
        EXPECT_EQ(radi[k], 0.0); // hydrogens keep 0
    return radi[0];
}

TEST(PbAaradi, EveryRule) {
    const Atom_case cases[] = {
        // first assignment
        {"CT", 0, false, 0, "ALA", "CA", 2.0},
        {"CX", 0, false, 0, "ALA", "CA", 2.0},
        {"CA", 0.2, false, 0, "PHE", "CG", 1.75},
        {"CW", 0.6, false, 0, "TRP", "CD1", 1.85},
        {"C ", -0.6, false, 0, "ASP", "CG", 1.65},
        {"C ", 0.0, false, 0, "ALA", "C", 2.0},
        {"CO", 0.0, false, 0, "ALA", "C", 2.0},
        {"NB", 0.6, false, 0, "HIS", "NE2", 1.8},
        {"N*", 0.0, false, 0, "ADE", "N9", 1.7},
        {"N ", 0.0, false, 0, "PRO", "N", 1.7},
        {"O ", 0.0, false, 0, "ALA", "O", 1.57},
        {"O2", 0.0, false, 0, "ASP", "OD1", 1.25},
        {"OS", 0.0, false, 0, "DA", "O3'", 1.3},
        {"S ", -0.6, false, 0, "CYM", "SG", 1.45},
        {"SH", 0.0, false, 0, "CYS", "SG", 2.0},
        {"P ", 0.0, false, 0, "DA", "P", 1.95},
        {"Li", 0, false, 0, "LI", "LI", 1.481},
        {"Na+", 0, false, 0, "NA", "NA", 1.875},
        {"IP", 0, false, 0, "NA", "NA", 1.875},
        {"K ", 0, false, 0, "K", "K", 2.288},
        {"K+", 0, false, 0, "K", "K", 2.288},
        {"Rb", 0, false, 0, "RB", "RB", 2.448},
        {"Cs", 0, false, 0, "CS", "CS", 2.712},
        {"F ", 0, false, 0, "F", "F", 1.223},
        {"Cl-", 0, false, 0, "CL", "CL", 1.516},
        {"IM", 0, false, 0, "CL", "CL", 1.815},
        {"Br", 0, false, 0, "BR", "BR", 1.745},
        {"I ", 0, false, 0, "I", "I", 1.87},
        {"MG", 0, false, 0, "MG", "MG", 1.515},
        {"Mg2+", 0, false, 0, "MG", "MG", 1.515},
        {"C0", 0, false, 0, "CA", "CA", 2.126},
        {"Ca2+", 0, false, 0, "CA", "CA", 2.126},
        {"Zn2+", 0, false, 0, "ZN", "ZN", 1.469},
        // second assignment
        {"CT", 1.0, true, 0, "LYS", "CE", 2.5},
        {"CT", -1.0, true, 0, "GLU", "CG", 2.1},
        {"CT", 0.0, true, 0, "ALA", "CB", 2.25},
        {"CA", 0.2, true, 0, "PHE", "CZ", 2.15},
        {"NA", 0.6, false, 0, "TRP", "NE1", 2.15},
        {"NA", 0.0, false, 0, "TRP", "NE1", 2.1},
        {"N3", 0.9, false, 3, "LYS", "NZ", 2.5},
        {"N3", 0.5, false, 3, "LYS", "NZ", 2.1},
        {"N3", 0.5, false, 1, "LYS", "NZ", 1.95},
        {"N2", -0.1, false, 2, "ARG", "NH1", 1.8},
        {"N ", 0.5, false, 4, "ALA", "N", 1.7},
        {"OH", 0.0, false, 0, "TYR", "OH", 1.925},
        {"OW", 0.0, false, 0, "WAT", "O", 1.85},
        {"SH", 0.0, true, 0, "CYS", "SG", 2.3},
        // residue and name rules
        {"CW", 0.0, false, 0, "HIP", "CD2", 2.65},
        {"CR", 0.0, false, 0, "HIP", "CE1", 2.65},
        {"NA", 0.0, false, 0, "HIP", "ND1", 2.65},
        {"CW", 0.0, false, 0, "HIE", "CD2", 1.75},
        {"OH", 0.0, false, 0, "SER", "OG", 1.79},
        {"OH", 0.0, false, 0, "THR", "OG1", 1.79},
        {"OH", 0.0, false, 0, "DA5", "O5'", 1.79},
        {"OS", 0.0, false, 0, "DA", "O4'", 1.25},
        // the second force-field family takes the topology's radius, hydrogens included
        {"c3", 0.0, false, 0, "LIG", "C1", 1.9},
        {"hc", 0.0, false, 0, "LIG", "H1", 1.9},
        // refused
        {"N3", 0.5, false, 0, "LYS", "NZ", -1},
        {"XX", 0.0, false, 0, "UNK", "X1", -1},
        {"CS", 0.0, false, 0, "UNK", "X1", -1},
    };
    for (const Atom_case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.residue + " " + c.name);
        int status = 0;
        std::string log;
        const double r = radius_of(c, status, log);
        // A negative want marks a refusal, which no real radius can be mistaken for.
        if (c.want < 0) {
            EXPECT_EQ(status, 1);
            // The whole log is compared, so the refusal has to be the only output: the atom number
            // in a field six wide, then the name, then the type.
            EXPECT_EQ(log, ffmt::format("(a,i6,2(2x,a4))",
                                        {"PB Bomb in pb_aaradi(): No radius assigned for atom", 1,
                                         Word4(c.name).view(), Word4(c.type).view()}) +
                               "\n");
        } else {
            EXPECT_EQ(status, -1) << log;
            // An exact comparison is right here because the expected radius is the table value
            // itself, with no arithmetic on it.
            EXPECT_EQ(r, c.want);
        }
    }
}

// HC keeps 0 without a refusal, whereas an unknown type such as XX stops the call. The lower-case
// hc in the table above differs again: it takes the input radius.
TEST(PbAaradi, HydrogensNeedNoRule) {
    const Atom_case hydrogen{"HC", 0.0, false, 0, "ALA", "HA", 0.0};
    int status = 0;
    std::string log;
    EXPECT_EQ(radius_of(hydrogen, status, log), 0.0);
    EXPECT_EQ(status, -1);
}

// Spelling matters beyond the first letter: CT, CU and Cs expect 1.7, 1.4 and 1.8. Br and br are
// both accepted, yet Mg passes where MG is refused, and K with a blank passes where K+ is refused.
TEST(PhiAaradi, EveryRule) {
    const struct {
        const char* type;
        double want; // before the 0.1 reduction; 0: refused
    } cases[] = {{"Br", 1.85}, {"br", 1.85}, {"C0", 1.8},  {"Cl", 1.75}, {"cl", 1.75}, {"CU", 1.4},
                 {"Cs", 1.8},  {"CT", 1.7},  {"ca", 1.7},  {"FE", 1.8},  {"F ", 1.47}, {"f ", 1.47},
                 {"HC", 1.2},  {"hc", 1.2},  {"IB", 2.27}, {"IM", 1.75}, {"IP", 2.27}, {"I ", 1.98},
                 {"i ", 1.98}, {"K ", 2.75}, {"Li", 1.8},  {"LP", 1.2},  {"Mg", 1.73}, {"Mn", 1.73},
                 {"Na", 2.27}, {"P ", 1.8},  {"p5", 1.8},  {"OW", 1.52}, {"os", 1.52}, {"N3", 1.55},
                 {"nb", 1.55}, {"Rb", 1.8},  {"S ", 1.8},  {"sh", 1.8},  {"Zn", 1.39}, {"XX", 0},
                 {"MG", 0},    {"K+", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        // The case stands second, behind a CT that has a rule, so the refusal must name atom 2 and
        // a wrongly counted index would show.
        std::vector<Word4> types = {Word4("CT"), Word4(c.type)};
        std::vector<double> radi(2);
        Unit_capture out(6);
        const int status = exit_status_of([&] { phi_aaradi(2, types, radi); });
        // Zero can mark a refusal because no row expects a radius of 0.
        if (c.want == 0) {
            EXPECT_EQ(status, 1);
            EXPECT_EQ(out.text(),
                      ffmt::format("(a,i6,2x,a4)",
                                   {"SA Bomb in phi_aaradi(): No radius assigned for atom", 2,
                                    Word4(c.type).view()}) +
                          "\n");
        } else {
            EXPECT_EQ(status, -1);
            // The subtraction can round, so 1.7 - 0.1 need not be the double nearest to 1.6; this
            // comparison allows a few units in the last place.
            EXPECT_DOUBLE_EQ(radi[1], c.want - 0.1);
            EXPECT_DOUBLE_EQ(radi[0], 1.6);
        }
    }
}

} // namespace

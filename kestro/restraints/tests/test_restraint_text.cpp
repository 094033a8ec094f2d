/*
 * Checks how a restraint written as text is read: parsrest must turn it into eight atom slots,
 * group lists and four weights, or print a fixed message with the text echoed and stop. The names
 * of a small peptide resolve masks such as :1@CA, and tables of rows hold the accepted and the
 * rejected texts. Standard output is captured around the parser calls, so what is printed counts
 * as part of the result. The last test drives the two look-ups between residue numbers and atoms
 * directly, without a restraint text.
 */
#include "kestro/restraints/restraint_text.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "kestro/restraints/tests/small_peptide.h"
#include "lib/mexit.h"

namespace {

using kestro::nmr::Group_lists;
using Iat = std::array<std::int32_t, 8>;

struct Parsed {
    Iat iat{};
    Group_lists groups{};
    std::array<double, 4> rstwt{};
    std::string log;
};

Parsed parse(const std::string& text, const Group_lists& preset = {}) {
    const restraint_test::Small_peptide sys;
    Parsed p;
    // Group lists go in before the call because a text such as distance(-1, 5) refers to a list
    // that must already exist.
    p.groups = preset;
    p.rstwt = {9, 9, 9, 9}; // cleared by the parser
    // Filling with 99 exposes a slot the parser does not clear: distance(1, 2) must give 1, 2 and
    // then six zeros.
    p.iat.fill(99);
    testing::internal::CaptureStdout();
    kestro::nmr::parsrest(text, p.iat, p.groups, p.rstwt, sys.names(), 6);
    p.log = testing::internal::GetCapturedStdout();
    return p;
}

// Returns group k, counted from 1 as in the slot value -1. An entry of zero or below ends the
// list, so 4, 6, 0 gives {4, 6}; a completely filled list ends with the loop.
std::vector<std::int32_t> list(const Group_lists& g, int k) {
    std::vector<std::int32_t> v;
    for (std::int32_t a : g[k - 1]) {
        if (a <= 0)
            break;
        v.push_back(a);
    }
    return v;
}

TEST(Restraint_text, TextsGiveAtomsGroupsAndWeights) {
    // Trailing values left out of a row are zero, so {1, 2} also demands that the other six slots
    // are zero, and {} demands four zero weights.
    struct Row {
        const char* text;
        Iat iat;
        std::vector<std::int32_t> group1;
        std::array<double, 4> rstwt;
    };
    // ALA 1-10 (CA 3, CB 5, C 9), GLY 11-17 (N 11, CA 13, C 16), PHE 18-37 (N 18, CB 22).
    const Row rows[] = {
        {"distance(1, 2)", {1, 2}, {}, {}},
        {"distance[ :1@CA :3@CB ]", {3, 22}, {}, {}},
        {"   distance{:2@CA,, 5}  ", {13, 5}, {}, {}},
        {"torsion(:1@C,:2@N,:2@CA,:2@C)", {9, 11, 13, 16}, {}, {}},
        {"angle(10, plane(1,2,3,4))", {1, 2, 3, 4, 10}, {}, {}},
        {"angle(plane(1,2,3,4), 10)", {1, 2, 3, 4, 10}, {}, {}},
        {"angle(plane(1,2,3,4), plane(5,6,7,8))", {1, 2, 3, 4, 5, 6, 7, 8}, {}, {}},
        {"distance(com(1,2,3), 7)", {-1, 7}, {1, 2, 3}, {}},
        {"distance(com(7), 9)", {7, 9}, {7}, {}},
        {"distance(com(:1@CA, :1@CB), :3@N)", {-1, 18}, {3, 5}, {}},
        {"angle(plane[com[1,2],3,4,5], 9)", {-1, 3, 4, 5, 9}, {1, 2}, {}},
        {"coordinate(distance(1,2) 1.5, distance(3,4) -1E-1)", {1, 2, 3, 4}, {}, {1.5, -0.1}},
        {"coordinate(distance(1,2) 2, distance(3,4))", {1, 2, 3, 4}, {}, {2.0, 0}},
        {"coordinate(distance(com(1,2),3) .5E1)", {-1, 3}, {1, 2}, {5.0}},
        // A blank text: no restraint (the end of the list).
        {"", {}, {}, {}},
        {"     ", {}, {}, {}},
    };
    for (const Row& r : rows) {
        const Parsed p = parse(r.text);
        EXPECT_EQ(p.iat, r.iat) << r.text;
        // Compared even when no slot is negative: com(7) collapses to plain atom 7 in the slots,
        // yet its list still holds 7.
        EXPECT_EQ(list(p.groups, 1), r.group1) << r.text;
        for (int k = 0; k < 4; ++k)
            EXPECT_DOUBLE_EQ(p.rstwt[k], r.rstwt[k]) << r.text << " weight " << k + 1;
        EXPECT_EQ(p.log, "") << r.text;
    }
}

// A -1 in the text picks the first list handed in, and the parser must keep its 4 and 6. The same
// text with empty lists is one of the errors below.
TEST(Restraint_text, ManualGroups) {
    Group_lists preset{};
    preset[0][0] = 4;
    preset[0][1] = 6;
    Parsed p = parse("distance(-1, 5)", preset);
    EXPECT_EQ(p.iat, (Iat{-1, 5}));
    EXPECT_EQ(list(p.groups, 1), (std::vector<std::int32_t>{4, 6}));
}

TEST(Restraint_text, ErrorsStopWithTheMessageAndTheText) {
    struct Row {
        std::string text;
        std::string message; // the lines before the echo of the text
    };
    // Builds 201 entries separated by blanks, one above the limit of 200. They all name atom 1, so
    // the limit counts entries and not distinct atoms. The parentheses are closed, which keeps the
    // bracket errors out of this row.
    std::string many = "distance(com(";
    for (int a = 1; a <= 201; ++a)
        many += "1 ";
    many += "), 2)";
    const Row rows[] = {
        {"DISTANCE(1,2)", "Error: No valid restraint type specified."},
        {"distance", "Error: No valid restraint type specified."},
        {"distance 1, 2", "Error: No valid restraint type specified."},
        {"coordinate(1,2)", "Error: no distances specified inside a generalized distance "
                            "coordinate restraint."},
        {"distance(1, x)", "Error: Invalid atom or grouping specified in restraint."},
        {"distance(1, Com(2,3))", "Error: Invalid atom or grouping specified in restraint."},
        {"distance(1, -x)", "Error: Invalid group number in restraint."},
        {"distance(-1, 5)", "Error: Manual atom grouping specified, but none defined."},
        {"angle(1, 2, plane(3,4,5,6))", "Error: Too many atoms specified to use plane restraint."},
        {"angle(plane(1,2,3), 4)", "Error: Must specify four atoms for a plane grouping."},
        {"angle(plane(1,2,3,4,5), 6)", "Error: Must specify four atoms for a plane grouping."},
        {"coordinate(distance(1,2) 1.5.2)",
         "Error: Improper weight specified for generalized coordinate restraint."},
        {"coordinate(distance(1,2) 1x)",
         "Error: Improper weight specified for generalized coordinate restraint."},
        {"distance(com(), 2)", "Error: No atoms specified within COM grouping in restraint."},
        {"distance(com 1,2, 3)",
         "Error: No parentheses specified to define plane or COM grouping in restraint."},
        {"distance(1, com(2, 3",
         "Error: No closing parenthesis for plane or COM grouping in restraint."},
        {"distance(:1CA, 2)", "Error: Invalid residue number or atom name in restraint."},
        {"distance(:1@CAXYZ, 2)", "Error: Invalid residue number or atom name in restraint."},
        {"distance(:1@XX, 2)", " Error: No atom XX   in residue     1\n"
                               "Error: Invalid residue number or atom name in restraint."},
        {"distance(:9@CA, 2)",
         " Error: residue_number/atom_name reference specifies a\n"
         "        residue number greater than the last residue in the system.\n"
         "        Res =      9, Atom = \"CA  \"\n"
         "Error: Invalid residue number or atom name in restraint."},
        {"distance(1)", "Error: Not enough atoms or groupings specified in restraint."},
        {"angle(com(1,2), plane(3,4,5,6))",
         "Error: Not enough atoms or groupings specified in restraint."},
        {many, "Error: More than 200 atoms specified within COM grouping in restraint."},
        // Texts that would otherwise run as another restraint, or as none.
        {"angle", "Error: No valid restraint type specified."},
        {"   dist1", "Error: No valid restraint type specified."},
        {"distance(1, 2", "Error: Unbalanced parentheses in restraint."},
        {"distance(1, 2))", "Error: Unbalanced parentheses in restraint."},
        {"distance(1, 2]", "Error: Unbalanced parentheses in restraint."},
        {"distance(1, 2, 3)", "Error: More atoms or groupings in restraint than the 2 it takes."},
        {"torsion(1,2,3,4,5)", "Error: More atoms or groupings in restraint than the 4 it takes."},
        {"coordinate(distance(1,2,3) 1.0)",
         "Error: More atoms or groupings in restraint than the 2 it takes."},
    };
    for (const Row& r : rows) {
        const restraint_test::Small_peptide sys;
        // Fresh, zeroed outputs for each row: nothing from an earlier failed parse carries over,
        // and distance(-1, 5) finds its group undefined.
        Iat iat{};
        Group_lists groups{};
        std::array<double, 4> rstwt{};
        testing::internal::CaptureStdout();
        {
            // While the guard lives, a fatal stop arrives as a Fatal_exit exception that the test
            // can catch; the inner block limits this to the one call.
            kestro::Mexit_guard guard;
            EXPECT_THROW(kestro::nmr::parsrest(r.text, iat, groups, rstwt, sys.names(), 6),
                         kestro::Fatal_exit)
                << r.text;
        }
        // The whole output is compared, so extra lines, a different order or a trimmed echo all
        // fail; "   dist1" must come back with its leading blanks.
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  r.message + "\nrestraint = \"" + r.text + "\"\n")
            << r.text;
    }
}

// getnat swaps a residue number for an atom number. Zero and negative values pass through without
// error, while a name the residue lacks (CB in residue 2) or a residue past the last one (4)
// leaves the number as it was and sets err to 1.
TEST(Restraint_text, ResidueLookUps) {
    const restraint_test::Small_peptide sys;
    struct Row {
        std::int32_t res;
        const char* name;
        std::int32_t atom; // expected value after the look-up
        std::int32_t err;
    };
    const Row rows[] = {
        {1, "CA", 3, 0},   {2, "HA3", 15, 0}, {3, "O", 37, 0}, {0, "CA", 0, 0},
        {-4, "CA", -4, 0}, {2, "CB", 2, 1},   {4, "N", 4, 1},
    };
    for (const Row& r : rows) {
        // v is both input and output: for HA3 it goes in as residue 2 and comes out as atom 15.
        std::int32_t v = r.res, err = 0;
        testing::internal::CaptureStdout();
        kestro::nmr::getnat(v, r.name, sys.names(), 6, err);
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_EQ(v, r.atom) << r.res << r.name;
        EXPECT_EQ(err, r.err) << r.res << r.name;
        // A message must appear exactly when err is set, so the pass-through values have to stay
        // silent.
        EXPECT_EQ(log.empty(), r.err == 0) << log;
    }
    // at2res takes an offset into the coordinate array, three values per atom: atom 11 is offset
    // 30 and belongs to residue 2. The pairs are the first and last atoms of the three residues,
    // where a shift by one would show.
    for (const auto& [atom, res] :
         std::vector<std::pair<int, int>>{{1, 1}, {10, 1}, {11, 2}, {17, 2}, {18, 3}, {37, 3}})
        EXPECT_EQ(kestro::nmr::at2res(3 * (atom - 1), sys.names(), 6), res) << atom;
    testing::internal::CaptureStdout();
    {
        kestro::Mexit_guard guard;
        // Offset 111 belongs to atom 38, one past the last atom, so it has no residue and must
        // stop the run.
        EXPECT_THROW(kestro::nmr::at2res(3 * 37, sys.names(), 6), kestro::Fatal_exit);
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              " Error from routine AT2RES: Atom number =     38 cannot be translated\n"
              "                            to an appropriate residue number. Last atom in\n"
              "                            the system is     37\n");
}

} // namespace

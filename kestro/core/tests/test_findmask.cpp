#include "kestro/core/findmask.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "kestro/core/tests/mask_system.h"
#include "lib/mexit.h"
#include "lib/units.h"

namespace {

using kestro::Word4;
using Atoms = std::vector<int>;

using kestro::mask_test::small_system;
using kestro::mask_test::System;

std::vector<std::int32_t> run(const System& s, std::string& field, int prnlev = 0,
                              bool with_coordinates = true) {
    std::vector<std::int32_t> flags(s.natom(), 7);
    kestro::findmask::atommask(s.natom(), s.nres(), prnlev, s.igraph, s.isymbl, s.ipres, s.lbres,
                               with_coordinates ? std::span<const double>(s.crd)
                                                : std::span<const double>(),
                               field, flags);
    return flags;
}

Atoms selected(const System& s, std::string text) {
    const auto flags = run(s, text);
    Atoms out;
    for (int i = 0; i < s.natom(); ++i) {
        EXPECT_TRUE(flags[i] == 0 || flags[i] == 1) << text;
        if (flags[i] == 1)
            out.push_back(i + 1);
    }
    return out;
}

Atoms range(int a, int b) {
    Atoms v;
    for (int i = a; i <= b; ++i)
        v.push_back(i);
    return v;
}

// Brute force over every pair: atoms (or whole residues) within `cut` of the seed atoms, or the
// complement when `closer` is false.
Atoms within(const System& s, const Atoms& seeds, double cut, bool residues, bool closer) {
    std::vector<bool> in(s.natom() + 1, false);
    for (int j = 1; j <= s.natom(); ++j)
        for (int a : seeds) {
            double r2 = 0;
            for (int k = 0; k < 3; ++k) {
                const double d = s.crd[3 * (a - 1) + k] - s.crd[3 * (j - 1) + k];
                r2 += d * d;
            }
            if (r2 < cut * cut)
                in[j] = true;
        }
    if (residues) {
        std::vector<bool> res(s.nres() + 1, false);
        for (int j = 1; j <= s.natom(); ++j)
            if (in[j])
                res[s.residue_of(j)] = true;
        for (int j = 1; j <= s.natom(); ++j)
            in[j] = res[s.residue_of(j)];
    }
    Atoms out;
    for (int j = 1; j <= s.natom(); ++j)
        if (in[j] == closer)
            out.push_back(j);
    return out;
}

TEST(Atommask, SelectionsOfTheSmallSystem) {
    const System s = small_system();
    const Atoms all = range(1, 12), none;
    const Atoms wat = range(1, 3), ala = range(5, 12);
    struct Case {
        std::string mask;
        Atoms expected;
    };
    const Case cases[] = {
        {"*", all},
        {":*", all},
        {":*1", all},
        {"@*", all},
        {":1-3,7", all},
        {":1-2,7", range(1, 4)},
        {"@1-3,7", {1, 2, 3, 7}},
        {"@ 1 - 3", {1, 2, 3}},
        {"@3-,7", {7}},
        {"@3-", {3}},
        {"@,5", {1, 5}},
        {":,3", {1, 2, 3, 5, 6, 7, 8, 9, 10, 11, 12}},
        {"@-2", {1, 2}},
        {"@5-3", none},
        {"@0", none},
        {"@11-20", {11, 12}},
        {":4", none},
        {":", none},
        {"@", none},
        {"@%", none},
        {":WAT@O", {1}},
        {":3@CA@CB", none},
        {"@CA CB", none},
        {"@CA,CB", {7, 9}},
        {"@h=", {2, 3, 6, 8, 10}},
        {"@H=", {2, 3, 6, 8, 10}},
        {"@HB=", {10}},
        {"@%C*", {9}},
        {"@%C", {11}},
        {"@%h1", {8}},
        {"@%HW,H", {2, 3, 6}},
        {":na+", {4}},
        {":WAT,NA=", range(1, 4)},
        {"@ca", {7}},
        {"@O", {1, 12}},
        {"@,CA", {7}},
        {":3A", none},
        {":1 (:2)", {4}},
        {":1;:2", wat},
        {"!:1", range(4, 12)},
        {":1 | :2", range(1, 4)},
        {":3 & @H=", {6, 8, 10}},
        {":1 & @O | :2", {1, 4}},
        {":1 & (@O | :2)", {1}},
        {"!:1 & :2", {4}},
        {"!(:1 & :2)", all},
        {":1 | :2 & @O", wat},
        {":1 <:3.0", within(s, wat, 3.0, true, true)},
        {":1 >:3.0", within(s, wat, 3.0, true, false)},
        {":2 <@3.0", within(s, {4}, 3.0, false, true)},
        {":2 >@3.0", within(s, {4}, 3.0, false, false)},
        {"@NA+ <:2.5e0", within(s, {4}, 2.5, true, true)},
        {"@CA <@2", within(s, {7}, 2.0, false, true)},
        {"!:1 <:5", within(s, wat, 5.0, true, false)},
        {"@4 <@0", none},
        {"@4 >@0", all},
        {":1 <:3.0 & @H=", {2, 3}},
    };
    // The distance cases must not be trivial for this fixture.
    ASSERT_EQ(within(s, wat, 3.0, true, true), range(1, 4));
    ASSERT_EQ(within(s, {4}, 3.0, false, true), Atoms({1, 2, 4, 6}));
    for (const Case& c : cases)
        EXPECT_EQ(selected(s, c.mask), c.expected) << "mask '" << c.mask << "'";
}

TEST(Atommask, PrecedenceAndEquivalentForms) {
    const System s = small_system();
    const std::pair<const char*, const char*> same[] = {
        {":WAT@O", "(:WAT & @O)"},
        {":WAT@O@H1", ":WAT & @O & @H1"},
        {":1 & @CA | :2", "(:1 & @CA) | :2"},
        {":2 | :3 & @CA", ":2 | (:3 & @CA)"},
        {"!:1 & :2", "(!:1) & :2"},
        {"!:1 <:5", "!(:1 <:5)"},
        {":2 <@3 & :1", "(:2 <@3) & :1"},
        {"@ 1 - 3", "@1-3"},
        {"@CA", "@ca"},
        {"@CA CB", "@CACB"},
        // a tab is a blank
        {":1 \t", ":1"},
        {":WAT\t&\t@O", ":WAT & @O"},
    };
    for (const auto& [a, b] : same)
        EXPECT_EQ(selected(s, a), selected(s, b)) << "'" << a << "' vs '" << b << "'";
}

TEST(Atommask, CallerFieldGetsTheTerminator) {
    const System s = small_system();
    std::string field = "  :1     ";
    EXPECT_EQ(run(s, field), std::vector<std::int32_t>({1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(field, "  :1;    ");

    std::string blank(6, ' ');
    EXPECT_EQ(run(s, blank), std::vector<std::int32_t>(12, 0));
    EXPECT_EQ(blank, std::string(6, ' '));

    // A field without a blank left still evaluates; it stays as it was.
    std::string full = ":2";
    EXPECT_EQ(run(s, full), std::vector<std::int32_t>({0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(full, ":2");

    // The longest accepted text: 8192 characters.
    std::string longest = "@1";
    while (longest.size() < kestro::findmask::maxlen)
        longest += ",2";
    ASSERT_EQ(longest.size(), kestro::findmask::maxlen);
    EXPECT_EQ(run(s, longest), std::vector<std::int32_t>({1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

struct Outcome {
    int status = -1;
    std::string output;
};

template <class F> Outcome fatal(F f) {
    Outcome o;
    testing::internal::CaptureStdout();
    {
        kestro::Mexit_guard guard;
        try {
            f();
            o.status = 0;
        } catch (const kestro::Fatal_exit& e) {
            o.status = e.status;
        }
    }
    kestro::units::flush(6);
    o.output = testing::internal::GetCapturedStdout();
    return o;
}

TEST(Atommask, EveryErrorNamesItsRoutineAndStopsWithStatusOne) {
    const System s = small_system();
    std::string deep_parens = std::string(257, '(') + ":1" + std::string(257, ')');
    std::string many_operands;
    for (int i = 0; i < 257; ++i)
        many_operands += "(:1)";
    struct Case {
        std::string mask;
        const char* routine;
        std::string message;
    };
    const Case cases[] = {
        {"@CA#", "tokenize", "illegal symbol in maskstr:#"},
        {":1)", "atommask", "unbalanced parantheses"},
        {"(:1", "eval", "unknown symbol while evaluating RPN"},
        {"!!:1", "pop_evalstack", "stack underflow"},
        {"&:1", "pop_evalstack", "stack underflow"},
        {"()", "pop_evalstack", "stack underflow"},
        {":1<", "pop_evalstack", "stack underflow"},
        {many_operands, "push_evalstack",
         "stack overflow:increase parameter maxstack in findmask::eval()"},
        {deep_parens, "push_stack",
         "stack overflow:increase parameter maxstack in findmask::torpn()"},
        {"CA", "selectElemMask", "elementary mask does not start with : or @"},
        {"1-3", "selectElemMask", "elementary mask does not start with : or @"},
        {":ABCDE", "residue_namelist", "residue name should not have more than 4 chars"},
        {"@ABCDE", "atom_namelist", "atom name should not have more than 4 chars"},
        {"@%ABCDE", "atom_atypelist", "velmo type should not have more than 4 chars"},
        {":WAT*", "residue_namelist",
         "unknown symbol:*\nnames take = as the wildcard: @H= is every atom name that starts "
         "with H"},
        {"@H*", "atom_namelist",
         "unknown symbol:*\nnames take = as the wildcard: @H= is every atom name that starts "
         "with H"},
        {"@C'.", "atom_namelist", "unknown symbol:."},
        {"@%C=", "atom_atypelist", "unknown symbol:="},
        {":1*", "residue_numlist", "unknown symbol:*"},
        {"@1.5", "atom_numlist", "unknown symbol:."},
        {"@=", "atom_numlist", "unknown symbol:="},
        {":99999999999", "residue_numlist", "error reading residue number"},
        {"@1-99999999999", "atom_numlist", "error reading atom number"},
        {":1<3.0", "noneq",
         "residue (<:,>:) or atom (<@,>@) based distance cutoff must be specified"},
        {":1<@", "noneq", "error parsing distance cutoff value"},
        {":1<:x", "noneq", "error parsing distance cutoff value"},
        {"(:1)<(!:2)", "noneq", "error parsing distance cutoff value"},
        {"@" + std::string(8192, '1'), "atommask", "mask text has 8193 characters, more than 8192"},
    };
    for (const Case& c : cases) {
        std::string field = c.mask + " ";
        const Outcome o = fatal([&] { run(s, field); });
        EXPECT_EQ(o.status, 1) << "mask '" << c.mask << "'";
        EXPECT_EQ(o.output, "Error in group input::atommask::" + std::string(c.routine) + "\n" +
                                c.message + "\n -- in the atom mask \"" + c.mask.substr(0, 256) +
                                "\"\n")
            << "mask '" << c.mask << "'";
    }
}

TEST(Atommask, DistanceWithoutCoordinatesIsRefused) {
    const System s = small_system();
    std::string field = ":1 <:3.0 ";
    const Outcome o = fatal([&] { run(s, field, 0, false); });
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.output, "Error in group input::atommask::noneq\n"
                        "distance selection needs coordinates, none were given\n"
                        " -- in the atom mask \":1 <:3.0\"\n");
    // Everything else works without them.
    std::string plain = ":1 & @O ";
    EXPECT_EQ(run(s, plain, 0, false)[0], 1);
}

TEST(Atommask, InconsistentTopologyIsRefused) {
    const System good = small_system();
    struct Case {
        const char* name;
        void (*spoil)(System&);
        const char* message;
    };
    const Case cases[] = {
        {"pointer past the atoms", [](System& s) { s.ipres[3] = 14; },
         "residue pointer 4 is 14, outside 5 to 13"},
        {"pointers going back", [](System& s) { s.ipres[2] = 3; },
         "residue pointer 3 is 3, outside 4 to 13"},
        {"too few names", [](System& s) { s.igraph.pop_back(); },
         "atom names holds 11 entries, 12 needed"},
        {"too few labels", [](System& s) { s.lbres.pop_back(); },
         "residue labels holds 2 entries, 3 needed"},
        {"short coordinates", [](System& s) { s.crd.pop_back(); },
         "coordinates holds 35 entries, 36 needed"},
    };
    for (const Case& c : cases) {
        System s = good;
        c.spoil(s);
        std::vector<std::int32_t> flags(good.natom());
        std::string field = "@1 ";
        const Outcome o = fatal([&] {
            kestro::findmask::atommask(good.natom(), good.nres(), 0, s.igraph, s.isymbl, s.ipres,
                                       s.lbres, s.crd, field, flags);
        });
        EXPECT_EQ(o.status, 1) << c.name;
        EXPECT_EQ(o.output, std::string("Error in group input::atommask::atommask\n") + c.message +
                                "\n -- in the atom mask \"@1\"\n")
            << c.name;
    }
}

TEST(AtommaskDeathTest, ErrorEndsTheProcessWithStatusOne) {
    const System s = small_system();
    EXPECT_EXIT(
        {
            std::string field = ":1) ";
            run(s, field);
        },
        testing::ExitedWithCode(1), "");
}

TEST(Atommask, PrintLevelsShowTheStages) {
    const System s = small_system();
    auto output = [&](std::string text, int prnlev) {
        testing::internal::CaptureStdout();
        run(s, text, prnlev);
        kestro::units::flush(6);
        return testing::internal::GetCapturedStdout();
    };
    EXPECT_EQ(output(":1-10@CA,CB ", 1), "original : ==:1-10@CA,CB;==\n"
                                         "tokenized: ==([:1-10]&[@CA,CB])==\n"
                                         "postfix  : ==[:1-10][@CA,CB]&==\n"
                                         "     2 atoms selected\n");
    EXPECT_EQ(output(":WAT@O@H1 ", 1), "original : ==:WAT@O@H1;==\n"
                                       "tokenized: ==([:WAT]&[@O]&[@H1])==\n"
                                       "postfix  : ==[:WAT][@O]&[@H1]&==\n"
                                       "Warning: no atoms selected\n");
    EXPECT_EQ(output("@1-3 ", 2), "original : ==@1-3;==\n"
                                  "tokenized: ==[@1-3]==\n"
                                  "postfix  : ==[@1-3]==\n"
                                  "popped (top= 1)\n"
                                  "this should be the resulting mask\n"
                                  "111000000000\n"
                                  "     3 atoms selected\n");
    const std::string steps = output("!:1 & @O ", 3);
    for (const char* line : {"pushed (top= 1)\n111000000000\n", "popped (top= 1)\n",
                             "unary operation =!= (1 pop above)\n000111111111\n",
                             "popped (top= 2 1)\n", "binary operation =&= (2 pops above)\n"})
        EXPECT_NE(steps.find(line), std::string::npos) << line;
    const std::string distance = output(":2 <@3 ", 3);
    for (const char* line : {"distance saved: @3;", "distance restored @3;",
                             "binary operation =<= (2 pops above)\n110101000000\n"})
        EXPECT_NE(distance.find(line), std::string::npos) << line;
    EXPECT_EQ(output("@1 ", 0), "");
}

// The cell grid must give exactly what every-pair testing gives.
TEST(Atommask, DistanceSelectionsMatchBruteForceOnARandomSystem) {
    System s;
    std::mt19937 gen(12345);
    std::uniform_real_distribution<double> box(-12.0, 12.0), near(-0.9, 0.9);
    for (int r = 0; r < 300; ++r) {
        s.residue("RES");
        const double x = box(gen), y = box(gen), z = box(gen) * 0.3;
        s.atom("A", "T", x, y, z);
        s.atom("B", "T", x + near(gen), y + near(gen), z + near(gen));
        s.atom("C", "T", x + near(gen), y + near(gen), z + near(gen));
    }
    struct Case {
        std::string mask;
        Atoms seeds;
        double cut;
        bool residues, closer;
    };
    const Case cases[] = {
        {"@1-40 <@2.5", range(1, 40), 2.5, false, true},
        {"@1-40 >@2.5", range(1, 40), 2.5, false, false},
        {":5-30 <:3.0", range(13, 90), 3.0, true, true},
        {":7 <:10.0", range(19, 21), 10.0, true, true},
        {"@* <@0.9", range(1, 900), 0.9, false, true},
        {"@17 <@0.05", {17}, 0.05, false, true},
        {"@1,900 <@1000", {1, 900}, 1000.0, false, true},
        {"@500 >:8", {500}, 8.0, true, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(selected(s, c.mask), within(s, c.seeds, c.cut, c.residues, c.closer))
            << "mask '" << c.mask << "'";
}

} // namespace

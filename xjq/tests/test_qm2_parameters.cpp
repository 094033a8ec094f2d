// The built-in NDDO tables against the shipped CSV tables, entry by entry, and the tables that
// depend on the method: orbital counts, the PM3/ZNB zinc set, the shared and citation tables.
#include "xjq/qm2_parameters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "kestro/qmmm/tests/method_flags.h"
#include "xjq/element_orbital_index.h"
#include "xjq/parameter_reader.h"
#include "xjq/tests/nddo_csv.h"

namespace kestro {
namespace {

using namespace qm2_parameters;
using qmmm_qmtheorymodule::Qmtheorytype;

// Cells stay text here, so callers can tell an empty cell and "NA" from a number before they
// convert it.
std::vector<std::map<std::string, std::string>> read_csv(const std::string& name) {
    return testing::read_nddo_csv(name);
}

using Real = Element_table<double> Parameter_set::*;
// Used in both directions: expected_set writes a cell through the member pointer its header
// selects, and the comparison loop reads both sets through the same pointers. A new plain numeric
// column needs an entry here, or expected_set reports it; NUM_FN and the FN columns are handled
// apart because their tables have other types or an extra index.
const std::map<std::string, Real> real_columns = {
    {"USS", &Parameter_set::uss},
    {"UPP", &Parameter_set::upp},
    {"UDD", &Parameter_set::udd},
    {"BETAS", &Parameter_set::betas},
    {"BETAP", &Parameter_set::betap},
    {"BETAD", &Parameter_set::betad},
    {"GSS", &Parameter_set::gss},
    {"GSP", &Parameter_set::gsp},
    {"GPP", &Parameter_set::gpp},
    {"GP2", &Parameter_set::gp2},
    {"HSP", &Parameter_set::hsp},
    {"GDD", &Parameter_set::gdd},
    {"ZS", &Parameter_set::s_orb_exp},
    {"ZP", &Parameter_set::p_orb_exp},
    {"ZD", &Parameter_set::d_orb_exp},
    {"ZST", &Parameter_set::s_orb_exp_tail},
    {"ZPT", &Parameter_set::p_orb_exp_tail},
    {"ZDT", &Parameter_set::d_orb_exp_tail},
    {"POCORD", &Parameter_set::rho_core},
    {"ALP", &Parameter_set::alp},
    {"GNN", &Parameter_set::gnn},
    {"PDDGC1", &Parameter_set::pddgc1},
    {"PDDGC2", &Parameter_set::pddgc2},
    {"PDDGE1", &Parameter_set::pddge1},
    {"PDDGE2", &Parameter_set::pddge2},
    {"ELEC_ENG", &Parameter_set::elec_eng},
    {"EISOL", &Parameter_set::eisol},
    {"F0SD", &Parameter_set::f0sd},
    {"G2SD", &Parameter_set::g2sd},
};

// The set a CSV file describes, built here from the file alone: NA is 0 and, unless the value
// is one no energy term reads (GDD of MNDO/d) or PM6's ALP (flagged instead), makes the element
// unsupported.
Parameter_set expected_set(const std::string& file, const std::string& set,
                           std::vector<int>* without_alp) {
    Parameter_set p;
    // In this set an element with an empty or "NA" GNN cell, or with no row at all, must end up
    // with 1, so the ones go in before the rows are read.
    if (set == "am1d")
        for (int z = 1; z <= nelements; ++z)
            p.gnn(z) = 1.0;
    for (const auto& row : read_csv(file)) {
        const int z = std::stoi(row.at("Z"));
        // The column gives the starting value; an "NA" further along the row can only clear it,
        // which is why it is stored after all cells have been seen.
        bool supported = row.at("SUPPORTED") == "1";
        for (const auto& [column, text] : row) {
            // An empty cell leaves the starting value in place and, unlike "NA", does not touch
            // the support flag.
            if (column == "Z" || column == "SYMBOL" || column == "SUPPORTED" || text.empty())
                continue;
            // This has to come before the conversion, since std::stod throws on "NA".
            if (text == "NA") {
                if (set == "pm6" && column == "ALP")
                    without_alp->push_back(z);
                else if (!(set == "mndod" && column == "GDD"))
                    supported = false;
                continue;
            }
            const double v = std::stod(text);
            if (column == "NUM_FN") {
                p.num_fn(z) = static_cast<int>(v);
            } else if (column.rfind("FN", 0) == 0) {
                // The header carries both indices: FN23 gives family 2 and term 3, so the value
                // goes to fn2(3, z).
                const int family = column[2] - '0', term = column[3] - '0';
                Term_table& t = family == 1 ? p.fn1 : family == 2 ? p.fn2 : p.fn3;
                t(term, z) = v;
            } else {
                // An unknown header is recorded as a failure and then skipped; without the skip,
                // at() would throw and end the whole comparison.
                EXPECT_TRUE(real_columns.count(column)) << file << " " << column;
                if (!real_columns.count(column))
                    continue;
                (p.*real_columns.at(column))(z) = v;
            }
        }
        p.supported(z) = supported;
    }
    return p;
}

using qmmm_test::method;

// The tables are global and depend on the last method chosen, so each test starts by setting them
// up again for a default method. A test may therefore switch methods without restoring anything.
class Nddo_tables : public ::testing::Test {
protected:
    void SetUp() override {
        // The reader's entries and file flag are global too; they are reset before the tables are
        // built so that nothing left by an earlier test is present at that point.
        parameterreader::parameterentries.clear();
        parameterreader::parameterfileexisting = false;
        initializeparameter(Qmtheorytype{});
    }
};

// Builds each expected set from its CSV file and compares whole tables for exact equality. That is
// stricter than checking the listed elements: an entry no row mentions must also hold its starting
// value.
TEST_F(Nddo_tables, EveryCompiledEntryMatchesTheShippedTables) {
    const std::pair<const char*, Parameter_set Tables::*> files[] = {
        {"mndo.csv", &Tables::mndo},
        {"mndod.csv", &Tables::mndod},
        {"am1.csv", &Tables::am1},
        {"am1d.csv", &Tables::am1d},
        {"pm3.csv", &Tables::pm3},
        {"pm3_carb1.csv", &Tables::pm3carb1},
        {"pm3_znb.csv", &Tables::pm3znb},
        {"pddg_pm3.csv", &Tables::pddgpm3},
        {"pddg_pm3_08.csv", &Tables::pddgpm3_08},
        {"pddg_mndo.csv", &Tables::pddgmndo},
        {"rm1.csv", &Tables::rm1},
        {"pm6.csv", &Tables::pm6},
    };
    // Collected across the whole loop but filled by the pm6 file alone; the checks after the loop
    // depend on it.
    std::vector<int> without_alp;
    for (const auto& [file, member] : files) {
        SCOPED_TRACE(file);
        std::string set = file;
        // The stem picks the special cases in expected_set: "am1d.csv" becomes "am1d", while
        // "pm3_carb1.csv" becomes "pm3_carb1" and is then renamed "pm3carb1". Stems not in the map
        // stay as they are.
        set = set.substr(0, set.find('.'));
        const std::map<std::string, std::string> set_names = {{"pm3_carb1", "pm3carb1"},
                                                              {"pm3_znb", "pm3znb"},
                                                              {"pddg_pm3", "pddgpm3"},
                                                              {"pddg_pm3_08", "pddgpm3_08"},
                                                              {"pddg_mndo", "pddgmndo"}};
        if (set_names.count(set))
            set = set_names.at(set);
        const Parameter_set want = expected_set(file, set, &without_alp);
        const Parameter_set& got = tables.*member;
        for (const auto& [column, table] : real_columns)
            EXPECT_EQ((got.*table).v, (want.*table).v) << column;
        EXPECT_EQ(got.fn1.v, want.fn1.v);
        EXPECT_EQ(got.fn2.v, want.fn2.v);
        EXPECT_EQ(got.fn3.v, want.fn3.v);
        EXPECT_EQ(got.num_fn.v, want.num_fn.v);
        EXPECT_EQ(got.supported.v, want.supported.v);
    }
    // Pins the number of missing ALP values, so that a misread column cannot pass as a table with
    // no gaps.
    EXPECT_EQ(without_alp.size(), 41u);
    for (int z = 1; z <= nelements; ++z) {
        const bool lacks =
            std::find(without_alp.begin(), without_alp.end(), z) != without_alp.end();
        // The flag needs both conditions: an element PM6 does not support has no ALP even though
        // it is not in the list.
        EXPECT_EQ(tables.pm6_alp_present(z), tables.pm6.supported(z) && !lacks) << z;
    }

    for (const auto& row : read_csv("elements.csv"))
        EXPECT_EQ(tables.heat_of_form(std::stoi(row.at("Z"))), std::stod(row.at("EHEAT")));

    // PM6 pairs at (larger, smaller); the other half empty.
    Pair_table<1> x, alpha;
    for (const auto& row : read_csv("pm6_pairs.csv")) {
        const int a = std::stoi(row.at("Z_A")), b = std::stoi(row.at("Z_B"));
        // The order matters because only the (larger, smaller) half is filled below; a row the
        // other way round stops the test here.
        ASSERT_GE(a, b);
        const auto value = [](const std::string& s) {
            // Empty and "NA" both become 0, so for pairs a missing value cannot be told from a
            // zero.
            return s.empty() || s == "NA" ? 0.0 : std::stod(s);
        };
        x(a, b) = value(row.at("X_AB"));
        alpha(a, b) = value(row.at("ALPHA_AB"));
    }
    EXPECT_EQ(tables.xab_pm6.v, x.v);
    EXPECT_EQ(tables.alpab_pm6.v, alpha.v);
    // Two empty tables would also compare equal, so the non-zero entries are counted. The counts
    // differ because a pair may have one value without the other, as (76, 11) has an X but no
    // alpha.
    int nx = 0, nalpha = 0;
    for (int a = 1; a <= nelements; ++a)
        for (int b = 1; b <= nelements; ++b) {
            nx += tables.xab_pm6(a, b) != 0 ? 1 : 0;
            nalpha += tables.alpab_pm6(a, b) != 0 ? 1 : 0;
        }
    EXPECT_EQ(nx, 927);
    EXPECT_EQ(nalpha, 928);
}

// Checks against literals, independent of the CSV reader that the test above relies on.
TEST_F(Nddo_tables, TellingRowsAndMissingValues) {
    const Tables& t = tables;
    EXPECT_EQ(t.mndo.uss(6), -52.279745);
    EXPECT_EQ(t.mndo.alp(1), 2.5441341);
    EXPECT_EQ(t.am1.fn1(3, 1), -0.018336);
    EXPECT_EQ(t.pm3.fn2(2, 1), 6.003788);
    EXPECT_EQ(t.pddgpm3.pddge2(1), 1.0819007194221);
    EXPECT_EQ(t.mndod.d_orb_exp_tail(17), 1.14061555);
    EXPECT_EQ(t.mndod.rho_core(30), 1.58923393);
    EXPECT_EQ(t.am1d.gnn(15), 0.353722);
    EXPECT_EQ(t.pm6.eisol(26), -426.83526638);
    EXPECT_EQ(t.xab_pm6(6, 1), 0.216506);
    // The mirrored half stays zero, so a lookup must put the larger atomic number first.
    EXPECT_EQ(t.xab_pm6(1, 6), 0.0);
    EXPECT_EQ(t.xab_pm6(76, 11), 8.27575);
    EXPECT_EQ(t.alpab_pm6(76, 11), 0.0);
    EXPECT_EQ(t.xab_pm6(64, 64), 2.6704);
    EXPECT_EQ(t.am1d.uss(1), -10.93461);
    EXPECT_EQ(t.am1d.uss(6), t.am1.uss(6));
    EXPECT_EQ(t.am1d.uss(6), -52.028658);
    // Missing published values: the element is unsupported by that method.
    EXPECT_FALSE(t.am1d.supported(12));
    EXPECT_TRUE(t.am1.supported(12));
    for (const int z : {1, 6, 7, 8})
        EXPECT_FALSE(t.pddgpm3_08.supported(z)) << z;
    // Silicon shows the GDD exception: the value is missing and reads 0, yet the element stays
    // supported.
    EXPECT_TRUE(t.mndod.supported(14));
    EXPECT_EQ(t.mndod.gdd(14), 0.0);
    // A non-zero parameter does not imply support; only the flag tells.
    EXPECT_FALSE(t.mndo.supported(50));
    EXPECT_NE(t.mndo.uss(50), 0.0);
    EXPECT_TRUE(t.pm6_alp_present(26));
    EXPECT_FALSE(t.pm6_alp_present(2));
    // OPNQ, PM3-MAIS and the modified interface.
    EXPECT_EQ(t.qxd_q0(9), 0.0);
    EXPECT_EQ(t.qxd_q0(17), 81.69);
    EXPECT_TRUE(t.qxd_supported(17));
    EXPECT_EQ(t.alpab_pm3mais(8, 8, 2), 188.095991);
    for (int k = 1; k <= 3; ++k)
        EXPECT_EQ(t.alpab_pm3mais(17, 17, k), 0.0);
    EXPECT_EQ(t.scale_f1_pm3mmx(2, 1), 2.2);
    EXPECT_EQ(t.rho_pm3mmx2(16), 0.268);
    // The two variants keep separate support flags: sulfur is in the second and not in the first.
    EXPECT_TRUE(t.supported_pm3mmx2(16));
    EXPECT_FALSE(t.supported_pm3mmx(16));
}

TEST_F(Nddo_tables, SharedTables) {
    const Tables& t = tables;
    // Pairs of atomic number and core charge. The lanthanides listed follow Z - 54, from 3 at 57
    // to 16 at 70, and the count drops back to 3 at 71; the noble gases have 0.
    const std::pair<int, int> cores[] = {{1, 1},  {2, 0},  {3, 1},  {5, 3},   {9, 7},  {10, 0},
                                         {12, 2}, {17, 7}, {21, 3}, {29, 11}, {30, 2}, {35, 7},
                                         {54, 0}, {57, 3}, {58, 4}, {70, 16}, {71, 3}, {79, 11},
                                         {80, 2}, {81, 3}, {85, 7}, {86, 0}};
    for (const auto& [z, c] : cores)
        EXPECT_EQ(t.core_chg(z), c) << z;
    // The core charge is the valence count: ios + iop for the main-group elements.
    for (const int z : {1, 3, 5, 6, 7, 8, 9, 13, 14, 15, 16, 17, 31, 35, 53, 82})
        EXPECT_EQ(t.core_chg(z), t.ios(z) + t.iop(z)) << z;
    EXPECT_EQ(t.heat_of_form(59), 0.0);
    EXPECT_EQ(t.heat_of_form(1), 52.102);
    EXPECT_EQ(t.nsshell(55), 6);
    // Palladium has no outer s electron and chromium only one, so these counts cannot be derived
    // from an element's place in its row.
    EXPECT_EQ(t.ios(46), 0);
    EXPECT_EQ(t.ios(24), 1);
    EXPECT_EQ(t.iop(10), 6);
    EXPECT_EQ(t.mndo.ref_index(11), 101);
    EXPECT_EQ(t.mndo.ref_index(12), 0);
    EXPECT_EQ(t.am1.ref_index(12), 103);
    EXPECT_EQ(t.pm3.ref_index(26), 32);
    EXPECT_EQ(t.pddgpm3.ref_index(14), 0);
    EXPECT_EQ(t.am1d.ref_index(12), 104);
    EXPECT_EQ(t.pm6.ref_index(57), 35);
    EXPECT_EQ(t.pm6.ref_index(58), 0);
    // This index depends on the method: 0 here, but 36 once PM3/ZNB is selected, as the next test
    // checks.
    EXPECT_EQ(t.pm3znb.ref_index(30), 0);
}

TEST_F(Nddo_tables, OrbitalCountsAndTheZincSetFollowTheMethod) {
    struct Case {
        const char* method;
        int z;
        int orbitals;
    };
    const Case cases[] = {
        {"AM1", 15, 4},    {"AM1/D", 15, 9}, {"AM1/D", 12, 9}, {"MNDO", 17, 4},
        {"MNDO/D", 17, 9}, {"PM6", 17, 9},   {"PM3", 57, 8},   {"PM6", 57, 9},
        {"PM6", 34, 9},    {"PM3", 34, 4},   {"PM3", 26, 9},   {"PM6", 1, 1},
    };
    // The calls follow one another without a reset, so each must override the last in both
    // directions: element 34 has nine orbitals under PM6 and then four under PM3.
    for (const Case& c : cases) {
        initializeparameter(method(c.method));
        EXPECT_EQ(tables.natomic_orbs(c.z), c.orbitals) << c.method << " " << c.z;
    }
    initializeparameter(method("PM6"));
    // The orbital count does not follow from the exponent: element 34 counts nine orbitals under
    // PM6 although its d exponent is 0.
    EXPECT_EQ(tables.pm6.d_orb_exp(34), 0.0);

    // Selecting this method replaces the zinc entries inside the pm3 set itself, so code that
    // reads tables.pm3 sees them.
    initializeparameter(method("PM3/ZNB"));
    EXPECT_EQ(tables.pm3.uss(30), -16.974636);
    EXPECT_EQ(tables.pm3.fn3(2, 30), 2.382463);
    EXPECT_EQ(tables.pm3.num_fn(30), 2);
    EXPECT_EQ(tables.pm3znb.ref_index(30), 36);
    // Run after PM3/ZNB on purpose: the plain zinc values and the zero index must come back, not
    // merely be there at the start.
    initializeparameter(method("PM3"));
    EXPECT_EQ(tables.pm3.uss(30), -18.532198);
    EXPECT_EQ(tables.pm3.fn1(1, 30), -0.111234);
    EXPECT_EQ(tables.pm3znb.ref_index(30), 0);
}

TEST(ElementOrbitalIndex, SymbolsShellsAndTheTwoCentreMask) {
    using namespace elementorbitalindex;
    // Case and a trailing blank do not matter, and an unknown symbol gives -1.
    const std::pair<const char*, int> symbols[] = {{"c ", 6},  {"C ", 6}, {"Cl", 17}, {"CL", 17},
                                                   {"X ", -1}, {"C", 6},  {"rn", 86}, {"Xx", -1}};
    for (const auto& [s, z] : symbols)
        EXPECT_EQ(getatomicnumber(s), z) << s;
    // The symbol array starts at 0, so element z is at z - 1; every symbol must lead back to its
    // own number.
    for (int z = 1; z <= 86; ++z)
        EXPECT_EQ(getatomicnumber(elementsymbol[z - 1]), z);
    EXPECT_EQ(spprincipalquantumnumber[18], 4);
    EXPECT_EQ(dprincipalquantumnumber[30], 4);
    const Two_centre_mask m = is2centerintegralzero();
    int set = 0;
    for (const bool b : m)
        set += b ? 1 : 0;
    // The total catches a changed entry that the few single checks below would miss.
    EXPECT_EQ(set, 440);
    EXPECT_TRUE(mask_entry(m, 1, 1));
    EXPECT_TRUE(mask_entry(m, 1, 2));
    EXPECT_TRUE(mask_entry(m, 1, 3));
    // (p-sigma s | s s) and (p-sigma p-sigma | s s) are non-zero integrals of every heavy atom.
    EXPECT_TRUE(mask_entry(m, 2, 1));
    EXPECT_TRUE(mask_entry(m, 3, 1));
    // The indices number the pairs of nine orbitals, 9 * 10 / 2 = 45, and swapping the two pairs
    // must not change the answer.
    for (int a = 1; a <= 45; ++a)
        for (int b = 1; b <= 45; ++b)
            EXPECT_EQ(mask_entry(m, a, b), mask_entry(m, b, a)) << a << " " << b;
    // Pair 19 has no non-zero integral with any other pair; by the symmetry above its column is
    // empty as well.
    for (int b = 1; b <= 45; ++b)
        EXPECT_FALSE(mask_entry(m, 19, b)) << b;
    // A second call must build the same mask, so the result does not depend on earlier calls.
    EXPECT_EQ(is2centerintegralzero(), m);
    EXPECT_EQ(intij[0], 1);
    EXPECT_EQ(intkl[0], 15);
    EXPECT_EQ(intrep[0], 1);
    EXPECT_EQ(intrf1[0], 19);
    EXPECT_EQ(intrf2[0], 19);
    for (std::size_t n = 0; n < 243; ++n) {
        EXPECT_TRUE(intij[n] >= 1 && intij[n] <= 45 && intkl[n] >= 1 && intkl[n] <= 45) << n;
        EXPECT_TRUE(intrep[n] >= 1 && intrep[n] <= 52) << n;
        // Unlike intrep, these two may be 0, so a reader must allow for that before using them as
        // 1-based indices.
        EXPECT_TRUE(intrf1[n] >= 0 && intrf1[n] <= 52 && intrf2[n] >= 0 && intrf2[n] <= 52) << n;
        // The first index never decreases, so entries with the same intij lie together. The guard
        // keeps the unsigned n - 1 from wrapping at 0.
        if (n > 0)
            EXPECT_LE(intij[n - 1], intij[n]) << n;
    }
}

} // namespace
} // namespace kestro

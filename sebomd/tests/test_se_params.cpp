// SEBOMD's parameter tables: every stored row against the NDDO engine's built-in row and the
// shipped CSV copy, the telling values, the derived multipole terms and isolated-atom energies,
// the copy into the working record, the overlap normalisation and the missing-parameter stop.
#include "sebomd/se_params.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "lib/tests/unit_capture.h"
#include "lib/units.h"
#include "sebomd/se_records.h"
#include "xjq/qm2_parameters.h"
#include "xjq/tests/nddo_csv.h"

namespace {

using namespace kestro;
using namespace kestro::sebomd;
using kestro::testing::exit_status_of;
using kestro::testing::Unit_capture;

// Checks the built-in parameter tables against outside sources and then the routines that use
// them. The Se_params tests read the tables directly through builtin_table() and compare them with
// CSV rows, the NDDO engine and literal values. The Se_getpar tests set one switch in se_logic,
// let se_getpar() copy the matching table into se_param, and look at that working record, at
// se_ovraux and at the stop for missing elements. These records are shared, so the fixture clears
// them after each of its tests.
struct Source {
    Hamiltonian h;
    const char* csv;
    std::vector<int> elements; // the rows this table holds from that file
};

// am1dphot appears twice because its rows come from two files: H and O from am1d.csv, the other
// listed elements from am1.csv.
const Source sources[] = {
    {Hamiltonian::mndo, "mndo.csv", {1,  3,  4,  5,  6,  7,  8,  9,  13, 14,
                                     15, 16, 17, 30, 32, 35, 50, 53, 80, 82}},
    {Hamiltonian::am1, "am1.csv", {1, 6, 7, 8, 9, 13, 14, 15, 16, 17, 30, 32, 35, 53, 80}},
    {Hamiltonian::pm3, "pm3.csv", {1,  4,  6,  7,  8,  9,  12, 13, 14, 15, 16, 17, 30, 31,
                                   32, 33, 34, 35, 48, 49, 50, 51, 52, 53, 80, 81, 82, 83}},
    {Hamiltonian::rm1, "rm1.csv", {1, 6, 7, 8, 9, 15, 16, 17, 35, 53}},
    {Hamiltonian::am1dphot, "am1d.csv", {1, 8}},
    {Hamiltonian::am1dphot, "am1.csv", {6, 7, 9, 16, 17, 35, 53}},
    {Hamiltonian::pm3pddg, "pddg_pm3.csv", {1, 6, 7, 8, 9, 15, 16, 17, 35, 53}},
};

// A column that is missing or empty reads as 0, which is also what the tables hold where a
// parameter does not exist, so both sides can be compared without special cases.
double cell(const std::map<std::string, std::string>& row, const std::string& key) {
    const auto at = row.find(key);
    return at == row.end() || at->second.empty() ? 0.0 : std::stod(at->second);
}

TEST(Se_params, RowsEqualTheNddoEngineAndTheCsvTables) {
    qm2_parameters::Tables engine;
    qm2_parameters::built_in_tables(engine);
    for (const Source& s : sources) {
        SCOPED_TRACE(s.csv);
        const Se_param& p = builtin_table(s.h);
        std::map<int, std::map<std::string, std::string>> rows;
        // Keyed by atomic number, so the order of rows in the file does not matter.
        for (const auto& row : kestro::testing::read_nddo_csv(s.csv))
            rows[std::stoi(row.at("Z"))] = row;
        for (const int z : s.elements) {
            SCOPED_TRACE(z);
            // Stops here if the file lacks the element; rows[z] below would otherwise insert an
            // empty row and compare everything with 0.
            ASSERT_TRUE(rows.count(z));
            const auto& r = rows[z];
            // Compared with exact equality further down: a stored value must be the very double
            // that the file's decimal text parses to.
            const std::pair<double, const char*> checks[] = {
                {p.ucore(1, z), "USS"},  {p.ucore(2, z), "UPP"}, {p.beta(1, z), "BETAS"},
                {p.beta(2, z), "BETAP"}, {p.gss(z), "GSS"},      {p.gsp(z), "GSP"},
                {p.gpp(z), "GPP"},       {p.gp2(z), "GP2"},      {p.hsp(z), "HSP"},
                {p.zeta(1, z), "ZS"},    {p.zeta(2, z), "ZP"},   {p.alpha(z), "ALP"}};
            for (const auto& [value, key] : checks)
                EXPECT_EQ(value, cell(r, key)) << key;
            // Number of Gaussian terms each method may use: none for MNDO, two for PM3, up to four
            // for the rest.
            const int terms = s.h == Hamiltonian::mndo ? 0 : s.h == Hamiltonian::pm3 ? 2 : 4;
            for (int k = 1; k <= 4; ++k) {
                // A term counts only within both the method's limit and the row's own NUM_FN. With
                // NUM_FN 3 an AM1 row must match the file in terms 1 to 3 and hold 0 in term 4,
                // while a PM3 row must hold 0 from term 3 on.
                const bool kept = k <= terms && k <= static_cast<int>(cell(r, "NUM_FN"));
                const std::string n = std::to_string(k);
                EXPECT_EQ(p.gauss_k(k, z), kept ? cell(r, "FN1" + n) : 0.0) << k;
                EXPECT_EQ(p.gauss_l(k, z), kept ? cell(r, "FN2" + n) : 0.0) << k;
                EXPECT_EQ(p.gauss_m(k, z), kept ? cell(r, "FN3" + n) : 0.0) << k;
            }
            EXPECT_EQ(p.eheat(z), engine.heat_of_form(z));
            // Slots 1 and 2 hold the s and p values; the third has to stay 0 in these tables.
            EXPECT_EQ(p.ucore(3, z), 0.0);
            EXPECT_EQ(p.beta(3, z), 0.0);
            // Only this table's isolated-atom energy is compared with a file column.
            if (s.h == Hamiltonian::pm3pddg) {
                EXPECT_EQ(p.eisol(z), cell(r, "ELEC_ENG"));
                EXPECT_EQ(se_param7_pddg().pddg_pa(1, z), cell(r, "PDDGC1"));
                EXPECT_EQ(se_param7_pddg().pddg_da(2, z), cell(r, "PDDGE2"));
            }
        }
    }
    // Nothing stands for elements a table does not list.
    EXPECT_EQ(builtin_table(Hamiltonian::mndo).ucore(1, 11), 0.0);
    // Element 14 has a row in the PM3 table and 15 in the AM1 table, so these two lines also show
    // that the related tables do not fall back on them.
    EXPECT_EQ(builtin_table(Hamiltonian::pm3pddg).ucore(1, 14), 0.0);
    EXPECT_EQ(builtin_table(Hamiltonian::am1dphot).ucore(1, 15), 0.0);
    for (int z = 1; z <= nelem; ++z)
        EXPECT_EQ(builtin_table(Hamiltonian::am1dcb1).ucore(1, z), 0.0) << z;
}

// H: Uss, zeta_s, beta_s, alpha, Gss; C: Uss, Upp, zeta_s, zeta_p, beta_s, beta_p, alpha, each
// within half a unit of the last digit given.
TEST(Se_params, TellingRows) {
    struct Row {
        Hamiltonian h;
        std::array<double, 5> hyd;
        std::array<double, 7> carbon;
    };
    // The carbon row of am1dphot repeats the AM1 one, in keeping with its source file above.
    const Row rows[] = {
        {Hamiltonian::mndo,
         {-11.906276, 1.331967, -6.989064, 2.544134, 12.848},
         {-52.279745, -39.205558, 1.787537, 1.787537, -18.985044, -7.934122, 2.54638}},
        {Hamiltonian::am1,
         {-11.396427, 1.188078, -6.173787, 2.882324, 12.848},
         {-52.028658, -39.614239, 1.808665, 1.685116, -15.715783, -7.719283, 2.648274}},
        {Hamiltonian::pm3,
         {-13.073321, 0.967807, -5.626512, 3.356386, 14.794208},
         {-47.27032, -36.266918, 1.565085, 1.842345, -11.910015, -9.802755, 2.707807}},
        {Hamiltonian::rm1,
         {-11.960677, 1.082674, -5.765445, 3.06836, 13.983213},
         {-51.72556, -39.407289, 1.850188, 1.768301, -15.459324, -8.236086, 2.792821}},
        {Hamiltonian::am1dphot,
         {-10.93461, 1.143846, -5.911108, 2.884915, 13.737453},
         {-52.028658, -39.614239, 1.808665, 1.685116, -15.715783, -7.719283, 2.648274}},
        {Hamiltonian::pm3pddg,
         {-12.893272, 0.972786, -6.152654, 3.381686, 14.794208},
         {-48.241241, -36.461256, 1.567864, 1.846659, -11.952818, -9.922411, 2.725772}},
    };
    for (const Row& r : rows) {
        const Se_param& p = builtin_table(r.h);
        // The order must follow that of the literals in Row, as the loops below compare by
        // position only.
        const double hyd[] = {p.ucore(1, 1), p.zeta(1, 1), p.beta(1, 1), p.alpha(1), p.gss(1)};
        const double c[] = {p.ucore(1, 6), p.ucore(2, 6), p.zeta(1, 6), p.zeta(2, 6),
                            p.beta(1, 6),  p.beta(2, 6),  p.alpha(6)};
        for (std::size_t k = 0; k < 5; ++k)
            EXPECT_NEAR(hyd[k], r.hyd[k], 5e-6) << static_cast<int>(r.h) << " H " << k;
        for (std::size_t k = 0; k < 7; ++k)
            EXPECT_NEAR(c[k], r.carbon[k], 5e-6) << static_cast<int>(r.h) << " C " << k;
    }
    const Se_param& am1 = builtin_table(Hamiltonian::am1);
    const double k[] = {0.122796, 0.00509, -0.018336, 0}, l[] = {5, 5, 2, 0},
                 m[] = {1.2, 1.8, 2.1, 0};
    for (int t = 1; t <= 4; ++t) {
        EXPECT_EQ(am1.gauss_k(t, 1), k[t - 1]);
        EXPECT_EQ(am1.gauss_l(t, 1), l[t - 1]);
        EXPECT_EQ(am1.gauss_m(t, 1), m[t - 1]);
    }
    EXPECT_NEAR(am1.dd(1, 6), 0.823674, 1e-6);
    // For carbon this is sqrt(1.5) / zeta_p = 1.224745 / 1.685116 = 0.726801, so a changed
    // exponent changes the derived term as well.
    EXPECT_NEAR(am1.dd(2, 6), 0.726801, 1e-6);
    EXPECT_NEAR(am1.addterm(1, 6), 0.449467, 1e-6);
    EXPECT_NEAR(am1.addterm(2, 6), 0.608295, 1e-6);
    EXPECT_NEAR(am1.addterm(3, 6), 0.642349, 1e-6);
    // Two s and two p electrons give 2 x -52.028658 + 2 x -39.614239 = -183.285794; the one-centre
    // repulsion adds 62.47.
    EXPECT_NEAR(am1.eisol(6), -120.815794, 1e-6);
    EXPECT_EQ(am1.eheat(6), 170.89);
    EXPECT_EQ(am1.eheat(1), 52.102);
    // Hydrogen: one s electron, no one-centre repulsion.
    EXPECT_EQ(am1.eisol(1), am1.ucore(1, 1));
    EXPECT_NEAR(se_param7_pddg().pddg_pa(1, 1), 0.057193, 5e-7);
    EXPECT_NEAR(se_param7_pddg().pddg_pa(2, 1), -0.034823, 5e-7);
    EXPECT_NEAR(se_param7_pddg().pddg_da(1, 1), 0.663395, 5e-7);
    EXPECT_NEAR(se_param7_pddg().pddg_da(2, 1), 1.081901, 5e-7);
}

class Se_getpar : public ::testing::Test {
protected:
    void TearDown() override {
        se_logic = {};
        se_param = {};
        se_ovraux = {};
    }
    // Takes the switch as a pointer to member. All switches are cleared first, so exactly one is
    // on when se_getpar() picks the table.
    void choose(std::int32_t Se_logic::*flag) {
        se_logic = {};
        se_logic.*flag = 1;
        se_getpar();
    }
};

TEST_F(Se_getpar, CopiesTheChosenTableAndNormalisesTheOverlaps) {
    choose(&Se_logic::am1);
    EXPECT_EQ(se_param.gauss_k(3, 1), -0.018336);
    // The s factor is zeta^1.5 / sqrt(2), about 0.9157 here; the p factor below uses the power 2.5
    // and the p exponent. The p factor of hydrogen is 0.
    EXPECT_DOUBLE_EQ(se_ovraux(1, 1), std::pow(1.188078, 1.5) / std::sqrt(2.0));
    EXPECT_EQ(se_ovraux(2, 1), 0.0);
    EXPECT_DOUBLE_EQ(se_ovraux(2, 6), std::pow(1.685116, 2.5) / std::sqrt(2.0));
    // PM3 and MNDO leave no Gaussian slot of an earlier table behind.
    choose(&Se_logic::pm3);
    // AM1 left -0.018336 in this slot, so the copy has to overwrite unused terms too, not just
    // those PM3 has.
    EXPECT_EQ(se_param.gauss_k(3, 1), 0.0);
    EXPECT_EQ(se_param.ucore(1, 1), builtin_table(Hamiltonian::pm3).ucore(1, 1));
    choose(&Se_logic::mndo);
    EXPECT_EQ(se_param.gauss_k(1, 1), 0.0);
    // No switch: the record stays.
    se_logic = {};
    // Called directly, since choose() would turn a switch on. The value checked next is the MNDO
    // one from the last choice.
    se_getpar();
    EXPECT_EQ(se_param.ucore(1, 1), -11.906276);
    const Se_elemnt& e = se_elemnt();
    // This is 1.0079 rounded to single precision and widened again; a comparison with the double
    // 1.0079 would fail.
    EXPECT_EQ(e.atmass[1], 1.0078999996185303);
    EXPECT_EQ(e.atmass[60], 0.0);
    EXPECT_EQ(e.natorb[1], 1);
    EXPECT_EQ(e.natorb[19], 0);
    EXPECT_EQ(e.natorb[6], 4);
    EXPECT_EQ(e.zcore[2], 2.0);
    EXPECT_EQ(e.nvalel[2], 0);
    EXPECT_EQ(e.zcore[29], 11.0);
    EXPECT_EQ(e.zcore[70], 16.0);
    EXPECT_EQ(e.zcore[83], 5.0);
    EXPECT_EQ(e.nqn[55], 6);
    // Symbols are two characters padded with a blank, so the length is given explicitly. Slot 0
    // holds a filler, which lets the arrays be indexed by atomic number.
    EXPECT_EQ(std::string(e.elsymb[0].data(), 2), "XX");
    EXPECT_EQ(std::string(e.elsymb[1].data(), 2), "H ");
}

TEST_F(Se_getpar, AnElementWithoutParametersEndsTheRun) {
    struct Case {
        std::int32_t Se_logic::*flag;
        std::vector<std::int32_t> atoms;
        std::string log; // empty: passes
    };
    // The message gives the atom's position in the list as well as its atomic number. In the
    // am1dcb1 case none of the three atoms has parameters, yet only atom 1 is named: the check
    // stops at the first one.
    const Case cases[] = {
        {&Se_logic::am1dphot,
         {8, 1, 15},
         "\n ERROR: NO PARAMETER FOR ATOM      3 (ATOMIC NUMBER = 15)\n"},
        {&Se_logic::rm1, {8, 1, 15}, ""},
        {&Se_logic::pm3, {8, 1, 15}, ""},
        {&Se_logic::pm3pddg, {8, 1, 15}, ""},
        {&Se_logic::am1dcb1,
         {8, 1, 1},
         "\n ERROR: NO PARAMETER FOR ATOM      1 (ATOMIC NUMBER =  8)\n"},
        {&Se_logic::mndo, {6, 11}, "\n ERROR: NO PARAMETER FOR ATOM      2 (ATOMIC NUMBER = 11)\n"},
    };
    for (const Case& c : cases) {
        choose(c.flag);
        Unit_capture log(6);
        // The check ends the process when it fails, so it runs through exit_status_of(), which
        // gives the exit status, or -1 if the call simply returned.
        const int status = exit_status_of([&] {
            se_check_parameters(static_cast<std::int32_t>(c.atoms.size()), c.atoms.data());
        });
        units::flush_all();
        EXPECT_EQ(status, c.log.empty() ? -1 : 1);
        EXPECT_EQ(log.text(), c.log);
    }
}

} // namespace

// The QM/MM option reader on both roads: stored settings, consistency stops and
// the release of everything it made.
#include "xjq/qmmm_read_and_alloc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "kestro/qmmm/qm2_dftb_module.h"
#include "xjq/tests/qmmm_test_system.h"

namespace kestro {
namespace {

using qmmm_module::qmmm_nml;
using qmmm_module::qmmm_struct;
using qmmm_test::qmmm_group;
using qmmm_test::read_options;
using qmmm_test::Road;
using Record = qmmm_module::Qmmm_input_options;

using Qmmm_reader = qmmm_test::Released_records;

// Runs first in its program: the found flag outlives every call.
TEST_F(Qmmm_reader, OptionFileWithoutTheGroupStops) {
    // With shuffled or repeated tests an earlier case may already have set this flag. The
    // missing-group stop can then no longer be expected, so the case is skipped instead of failed.
    if (qmmm_read_and_alloc::qmmm_group_found())
        GTEST_SKIP() << "a qmmm group was read earlier in this process";
    // The text holds a complete group of another name, so the reader has input to search and must
    // still report that its own group is absent.
    const auto r = read_options(" &ewald\n /\n", {});
    // Status 1 means the read ended in a stop; the tables below take -1 for a read that returned
    // normally.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, " Could not find qmmm namelist\n\n");
}

// Gives the record road the same three atoms that qm_atoms gives the file road, so one check of
// nquant and iqmatoms serves both. The slots count from 0, while the atom numbers stored in them
// count from 1.
void three_qm_atoms(Record& o) {
    o.iqmatoms[0] = 5;
    o.iqmatoms[1] = 6;
    o.iqmatoms[2] = 7;
}

// One row of the settings table. The input comes from group or from record, and check then looks
// at what the read left in the module globals.
struct Setting_case {
    const char* name;
    std::string group; // option-file road when not empty
    // Left empty in rows that give a group. Rows without a group must set at least the three QM
    // atoms here, because the loop expects them after the read.
    std::function<void(Record&)> record;
    // An empty {} keeps the member defaults of Road. Designated initialisers must follow its
    // declaration order: igb, cut, use_pme, ntb.
    Road road;
    // Takes no argument because it reads global state, so it has to run after the read and before
    // the release.
    std::function<void()> check;
    std::string out; // exact unit 6, or "*" for any
};

// The trailing comma lets a row append further keys directly. Keep the numbers equal to those in
// three_qm_atoms.
const std::string qm_atoms = "iqmatoms = 5, 6, 7,";

// Runs one table through both roads. Each row starts from released records, must read without a
// stop, is checked for its own settings and for the common atom list, and must then release
// everything it allocated.
TEST_F(Qmmm_reader, StoredSettingsOnBothRoads) {
    // The checks capture this reference and read through it later, so they see the values stored
    // by the row just read, not those present when the table was built.
    auto& n = qmmm_nml;
    // With a periodic box and PME both on, QM Ewald and QM PME default to on. The mechanical
    // embedding rows need this road, since otherwise there would be nothing for them to switch
    // off.
    const Road periodic_pme{.igb = 0, .cut = 8.0, .use_pme = 1, .ntb = 1};
    const Setting_case cases[] = {
        {"file road defaults with cut 8",
         qmmm_group(qm_atoms),
         {},
         {},
         [&] {
             // The group gives no qmcut, so the file road takes over the cut of the road, here
             // 8.0.
             EXPECT_EQ(n.qmcut, 8.0);
             EXPECT_EQ(n.qmcut2, 64.0);
             EXPECT_EQ(n.r_switch_lo, 6.0);
             EXPECT_EQ(n.r_switch_hi, 8.0);
             EXPECT_EQ(n.qmgb, 0); // igb 0
             EXPECT_EQ(n.adjust_q, 2);
             EXPECT_EQ(n.qmmm_int, 1);
             // The default is derived from scfconv: 0.05 * sqrt(1e-8) = 0.05 * 1e-4 = 5e-6. The
             // exact comparison pins the formula to the last bit, and the next line pins its size
             // independently of that formula.
             EXPECT_EQ(n.density_conv, 0.05 * std::sqrt(1.0e-8));
             EXPECT_NEAR(n.density_conv, 5.0e-6, 1e-20);
             EXPECT_EQ(n.qmqm_analyt, 1);
             EXPECT_EQ(n.qmmmrij_incore, 1);
             EXPECT_EQ(n.allow_pseudo_diag, 1);
             EXPECT_EQ(n.qmtheory.PM3, 1);
             // PM3 sets the first switch alone; the PDDG row further down expects both.
             EXPECT_EQ(qmmm_struct.core_core_switch_1, 1);
             EXPECT_EQ(qmmm_struct.core_core_switch_2, 0);
         },
         ""},
        // The switch starts 2 A inside the cut-off, at 0 when the cut-off is shorter.
        {"file road defaults with cut 1.5",
         qmmm_group(qm_atoms),
         {},
         {.igb = 0, .cut = 1.5},
         [&] {
             EXPECT_EQ(n.qmcut, 1.5);
             // 1.5 - 2 would give -0.5, and a negative start is raised to 0.
             EXPECT_EQ(n.r_switch_lo, 0.0);
             EXPECT_EQ(n.r_switch_hi, 1.5);
         },
         "*"},
        {"record road defaults",
         "",
         three_qm_atoms,
         {},
         [&] {
             // Unlike the file road, the record road does not take over the cut of the road: the
             // same default road that gave 8.0 in the first row gives 9999.0 here. The switch
             // still starts 2 below it, at 9997.0.
             EXPECT_EQ(n.qmcut, 9999.0);
             EXPECT_EQ(n.r_switch_lo, 9997.0);
             EXPECT_EQ(n.r_switch_hi, 9999.0);
             EXPECT_EQ(n.chg_lambda, 1.0);
             EXPECT_NEAR(n.density_conv, 5.0e-6, 1e-20);
         },
         ""},
        {"tight_p_conv converges the density to scfconv",
         "",
         [](Record& o) {
             three_qm_atoms(o);
             o.tight_p_conv = 1;
             // A value away from the default tells the two rules apart: the usual one would give
             // 0.05 * sqrt(1e-9), about 1.6e-6, while the tight one gives 1e-9 itself.
             o.scfconv = 1.0e-9;
         },
         {},
         [&] { EXPECT_EQ(n.density_conv, 1.0e-9); },
         ""},
        {"QM Ewald off without a periodic box",
         "",
         three_qm_atoms,
         {.igb = 0, .cut = 8.0, .use_pme = 1, .ntb = 0},
         [&] {
             // PME is requested but ntb is 0. This row and the next each take away one of the two
             // conditions that periodic_pme meets, so each condition is shown to be necessary by
             // itself.
             EXPECT_EQ(n.qm_ewald, 0);
             EXPECT_EQ(n.qm_pme, 0);
         },
         ""},
        {"QM Ewald off without PME",
         "",
         three_qm_atoms,
         {.igb = 0, .cut = 8.0, .use_pme = 0, .ntb = 1},
         [&] {
             // The reverse of the row above: the box is there, but PME is off.
             EXPECT_EQ(n.qm_ewald, 0);
             EXPECT_EQ(n.qm_pme, 0);
         },
         ""},
        {"QM Ewald with ntb and PME", "", three_qm_atoms, periodic_pme,
         [&] {
             EXPECT_EQ(n.qm_ewald, 1);
             EXPECT_EQ(n.qm_pme, 1);
             // The Ewald field depends on the QM charges, which change during the SCF, so Mulliken
             // charges are needed inside it. The GB row with qmgb 3 and the DFTB row expect the
             // same flag without Ewald.
             EXPECT_EQ(qmmm_module::qm2_struct.mulliken_in_scf, 1);
         },
         ""},
        {"mechanical embedding, file road",
         qmmm_group(qm_atoms + " qmmm_int = 5,"),
         {},
         periodic_pme,
         [&] {
             // The same road gives 1 for both in the row above, so these zeros come from qmmm_int
             // = 5 alone.
             EXPECT_EQ(n.qm_ewald, 0);
             EXPECT_EQ(n.qm_pme, 0);
             EXPECT_EQ(n.adjust_q, 0);
             // The cut-off of 8 is replaced by 0.1, the lowest value that the range message in the
             // stop table accepts.
             EXPECT_EQ(n.qmcut, 0.1);
             // Written as a product because 0.1 * 0.1 in double precision is not the double
             // nearest to 0.01; an exact comparison with the literal 0.01 would fail.
             EXPECT_EQ(n.qmcut2, 0.1 * 0.1);
             EXPECT_EQ(n.qmmmrij_incore, 0);
         },
         "QMMM: Mechanical embedding in use\n QMMM: WARNING\n QMMM: Switching off QM PME\n"
         "QMMM: WARNING\nQMMM: Switching off QM Ewald\n"},
        {"mechanical embedding, record road, silent", "",
         [](Record& o) {
             three_qm_atoms(o);
             // The settings are forced as in the row above, but the record road writes none of the
             // messages, hence the empty expected output.
             o.qmmm_int = 5;
         },
         periodic_pme,
         [&] {
             EXPECT_EQ(n.qm_ewald, 0);
             EXPECT_EQ(n.adjust_q, 0);
             EXPECT_EQ(n.qmcut, 0.1);
         },
         ""},
        {"DFTB forces its switches",
         "",
         [](Record& o) {
             three_qm_atoms(o);
             o.qm_theory = "DFTB";
             // Set so that the row shows qmqm_analyt ending at 1 even when qmqmdx is 2.
             o.qmqmdx = 2;
         },
         {},
         [&] {
             EXPECT_EQ(n.qmmmrij_incore, 0);
             EXPECT_EQ(n.qmqm_erep_incore, 0);
             EXPECT_EQ(n.allow_pseudo_diag, 0);
             EXPECT_EQ(n.qmqm_analyt, 1);
             EXPECT_EQ(qmmm_module::qm2_struct.mulliken_in_scf, 1);
         },
         ""},
        {"AM1/D derivatives are numerical",
         "",
         [](Record& o) {
             three_qm_atoms(o);
             // Nothing but the theory is changed, so the 0 expected below comes from AM1/D; PM3 in
             // the first row gives 1.
             o.qm_theory = "AM1/D";
         },
         {},
         [&] { EXPECT_EQ(n.qmqm_analyt, 0); },
         ""},
        {"igb 6 with qmgb 3 stores 0 silently",
         qmmm_group(qm_atoms + " qmgb = 3,"),
         {},
         {.igb = 6, .cut = 8.0, .use_pme = 0, .ntb = 0},
         [&] { EXPECT_EQ(n.qmgb, 0); },
         ""},
        {"igb 1 with qmgb 3 warns on the file road",
         qmmm_group(qm_atoms + " qmgb = 3,"),
         {},
         {.igb = 1, .cut = 8.0, .use_pme = 0, .ntb = 0},
         [&] {
             // The value 3 survives with igb 1, whereas the row above drops it to 0 with igb 6 and
             // writes no warning.
             EXPECT_EQ(n.qmgb, 3);
             EXPECT_EQ(qmmm_module::qm2_struct.mulliken_in_scf, 1);
         },
         " QMMM: ------------------------------ WARNING --------------------------------\n"
         " QMMM: qmgb = 3 is designed for debugging purposes only. It gives GB\n"
         " QMMM:          energies based on gas phase QM Mulliken charges. These charges\n"
         " QMMM:          are NOT consistent with the GB field felt by the QM region and\n"
         " QMMM:          so any gradients calculated using this approach will\n"
         " QMMM:          NOT BE ACCURATE.\n"
         " QMMM:          This option is really designed for:\n"
         " QMMM:                SINGLE POINT ENERGY EVALUATIONS ONLY\n"
         " QMMM: ------------------------------ WARNING --------------------------------\n"},
        {"dftb_chg turns printcharges on",
         "",
         [](Record& o) {
             three_qm_atoms(o);
             o.qm_theory = "DFTB";
             // printcharges itself is not set here. The divide and conquer stop for DFTB charges
             // depends on this link: it gives dftb_chg and is told that printcharges is not 0.
             o.dftb_chg = 1;
         },
         {},
         [&] { EXPECT_EQ(n.printcharges, 1); },
         ""},
        {"scfconv below 1e-12 warns",
         "",
         [](Record& o) {
             three_qm_atoms(o);
             // The value is stored as given and only a warning follows. The message prints it in
             // Fortran form, where 0.10E-12 is 1e-13.
             o.scfconv = 1.0e-13;
         },
         {},
         [&] { EXPECT_EQ(n.scfconv, 1.0e-13); },
         " QMMM: WARNING - SCF Conv = 0.10E-12\n"
         " QMMM:           There is a risk of convergence problems when the\n"
         " QMMM:           requested convergence is less than 1.0D-12 kcal/mol.\n"},
        {"spin 2 passes for an outside engine",
         "",
         [](Record& o) {
             three_qm_atoms(o);
             o.qm_theory = "EXTERN";
             o.spin = 2;
         },
         {},
         [&] { EXPECT_EQ(n.spin, 2); },
         ""},
        {"a link distance is kept",
         qmmm_group(qm_atoms + " lnk_dis = 3.0,"),
         {},
         {},
         [&] { EXPECT_EQ(n.lnk_dis, 3.0); },
         ""},
        {"fock prediction with the default coefficients",
         "",
         [](Record& o) {
             three_qm_atoms(o);
             // The coefficients stay at their defaults, which must sum to 1. In the stop table
             // fockp_d1 = 2.5 gives 1.1, so the other three sum to -1.4 and the default fockp_d1
             // is 2.4.
             o.fock_predict = 1;
         },
         {},
         [&] { EXPECT_EQ(n.fock_predict, 1); },
         ""},
        {"ksqmaxq 512 with 8 k-vectors each way",
         "",
         [](Record& o) {
             three_qm_atoms(o);
             // 512 is 8 * 8 * 8 and is stored unchanged, without a message.
             o.ksqmaxq = 512;
         },
         {},
         [&] { EXPECT_EQ(n.ksqmaxq, 512); },
         ""},
        {"modified interface with PM3",
         qmmm_group(qm_atoms + " qmmm_int = 3,"),
         {},
         {},
         [&] { EXPECT_EQ(qmmm_struct.pair_types_in_use, 1); },
         ""},
        {"PDDG switches",
         qmmm_group(qm_atoms + " qm_theory = 'PDDGPM3',"),
         {},
         {},
         [&] {
             // Under plain PM3 the second switch stays 0, so it is what tells PDDGPM3 apart here.
             EXPECT_EQ(qmmm_struct.core_core_switch_1, 1);
             EXPECT_EQ(qmmm_struct.core_core_switch_2, 1);
         },
         ""},
        {"keys the record does not hold keep their defaults on the record road",
         "",
         three_qm_atoms,
         {},
         [&] {
             // The record cannot carry these options, so a value left over from an earlier read
             // would show up here.
             EXPECT_EQ(n.idc, 0);
             EXPECT_EQ(n.divpb, 0);
             EXPECT_EQ(n.writepdb, 0);
             EXPECT_EQ(qmmm_module::qmmm_opnq.useopnq, 0);
         },
         ""},
        {"divpb fills every atom's element",
         qmmm_group(qm_atoms + " divpb = 1,"),
         {},
         {},
         [&] {
             const auto& list = qmmm_module::qmmm_div.all_atom_numbers;
             // The list has 100 entries more than the system's 12 atoms, and only the first 12 are
             // compared. The size must be asserted first, because begin() + 12 on a shorter list
             // is undefined. A failed ASSERT leaves only this lambda, so the loop goes on to its
             // own checks and release.
             ASSERT_EQ(list.size(), 12 + 100);
             EXPECT_EQ(std::vector<std::int32_t>(list.begin(), list.begin() + 12),
                       qmmm_test::elements);
         },
         ""},
        {"the third-order switch is set and the option kept",
         qmmm_group(qm_atoms + " dftb_3rd_order = 'PA',"),
         {},
         {},
         [&] {
             EXPECT_EQ(qm2_dftb_module::dftb_3rd_order_str.do_3rd_order, 1);
             EXPECT_EQ(n.dftb_3rd_order, "PA");
             // The switch is put back by hand, so later rows and tests start from 0 whether or not
             // the release resets it. The checks above are EXPECTs, so this line runs even when
             // one of them fails.
             qm2_dftb_module::dftb_3rd_order_str.do_3rd_order = 0;
         },
         "*"},
        {"idc on writes its three lines",
         qmmm_group(qm_atoms + " idc = 1,"),
         {},
         {},
         [&] {
             EXPECT_EQ(n.idc, 1);
             // Divide and conquer turns the in-core distances off; the first row expects 1 with
             // the same road.
             EXPECT_EQ(n.qmmmrij_incore, 0);
         },
         "|QMMM: WARNING DIVCON IN USE\n"
         "|QMMM: qm_theory IS IGNORED WHEN USING DIVCON - QM HAMILTONIAN MUST BE SELECTED\n"
         "|QMMM: IN DIVCON.IN FILE.\n"},
    };
    for (const Setting_case& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops whatever an earlier row or test left, so the allocation count at the end of the
        // row belongs to this read alone.
        qmmm_test::release_qmmm();
        const auto r = read_options(c.group, c.record, c.road);
        // After a stop the globals may be only partly filled, and iqmatoms is dereferenced below,
        // so the whole test ends here and the remaining rows are not run.
        ASSERT_EQ(r.status, -1) << r.out;
        // Rows marked "*" check the stored settings but leave the output uncompared.
        if (c.out != "*")
            EXPECT_EQ(r.out, c.out);
        c.check();
        EXPECT_EQ(qmmm_struct.nquant, 3);
        // Must stay between the read and the release, since it looks into the stored atom list. It
        // holds for each row because no row changes the three atoms.
        EXPECT_EQ(*qmmm_nml.iqmatoms, (std::vector<std::int32_t>{5, 6, 7}));
        qmmm_test::release_qmmm();
        // Counting after each row, inside the trace, names the row whose read allocated something
        // that the release does not cover.
        EXPECT_EQ(qmmm_module::allocated_qmmm_arrays(), 0);
    }
}

// One row of the stop table. It needs no check function: after a stop only the status and the
// output are examined.
struct Stop_case {
    const char* name;
    std::string group;
    std::function<void(Record&)> record;
    Road road;
    // Two marks replace the exact text: "*" asks only that the output begin with the namelist
    // error line, and "*vsolv" only that it contain the line about the atom number.
    std::string out; // exact unit 6
};

// Builds the three lines of a stop, each beginning with one blank. The routine name is wrapped in
// std::string because two plain character pointers cannot be added.
std::string bomb(const char* routine, const char* l1, const char* l2) {
    return " KESTRO BOMB in subroutine " + std::string(routine) + "\n " + l1 + "\n " + l2 + "\n";
}

// Each row must end with status 1 and with its own message. Lines written before the stop, such as
// the mechanical embedding notice, are part of the expected text, so their order counts too.
TEST_F(Qmmm_reader, ConsistencyStopsEndWithTheirLines) {
    // Stops expected under this name depend on the options alone. Those that also weigh igb,
    // use_pme or ntb are expected under the name below, so moving a check between the two routines
    // changes the text.
    const char* rn = "read_qmmm_namelist";
    const char* ra = "read_qmmm_nm_and_alloc";
    auto with = [](const char* keys) { return qmmm_group(qm_atoms + " " + keys); };
    auto theory = [](const char* name) {
        // The pointer is captured by value because the closure outlives the parameter. It points
        // to a string literal, so it is still valid when the row runs.
        return [name](Record& o) {
            three_qm_atoms(o);
            o.qm_theory = name;
        };
    };
    const Stop_case cases[] = {
        {"TCPB",
         "",
         theory("TCPB"),
         {},
         bomb(rn,
              "Code was compiled without TCPB (client to communicate with TeraChem) support. "
              "Please change qm_theory",
              "(qm_theory = 'TCPB')")},
        {"XTB",
         "",
         theory("XTB"),
         {},
         bomb(rn, "Code was compiled without XTB support. Please change qm_theory",
              "(qm_theory = 'XTB')")},
        {"DFTBPLUS",
         with("qm_theory = 'DFTBPLUS',"),
         {},
         {},
         bomb(rn, "Code was compiled without DFTBPLUS support. Please change qm_theory",
              "(qm_theory = 'DFTBPLUS')")},
        {"modified interface without PM3",
         with("qmmm_int = 4, qm_theory = 'AM1',"),
         {},
         {},
         bomb(rn, "qmmm_int == 3/4 (Modified QM-MM interface) but qm_theory /= PM3.",
              "qmmm_int == 3/4 is only supported along with PM3 Hamiltonian.")},
        {"switch range reversed",
         with("r_switch_lo = 9.0, r_switch_hi = 8.0,"),
         {},
         {},
         bomb(rn, "r_switch_hi is smaller than r_switch_lo!", "please try a different set.")},
        {"mechanical embedding with GB",
         with("qmmm_int = 5,"),
         {},
         {.igb = 1, .cut = 8.0, .use_pme = 0, .ntb = 0},
         "QMMM: Mechanical embedding in use\n" +
             bomb(ra,
                  "Mechanical embedding (qmmm_int = 5) is not built with generalized Born "
                  "(igb = 1).",
                  "Use qmmm_int = 1 with GB, or igb = 0 in vacuum for mechanical embedding.")},
        {"mechanical embedding with the vacuum of the GB code",
         with("qmmm_int = 5,"),
         {},
         {.igb = 6, .cut = 999.0, .use_pme = 0, .ntb = 0},
         "QMMM: Mechanical embedding in use\n" +
             bomb(ra,
                  "Mechanical embedding (qmmm_int = 5) in vacuum runs with igb = 0 and ntb = 0; "
                  "igb = 6 computes vacuum through the generalized Born code, which mechanical "
                  "embedding does not support.",
                  "Give igb = 0 (with ntb = 0 and a long cut) for mechanical embedding in "
                  "vacuum, or qmmm_int = 1 with igb = 6.")},
        {"QM Ewald without QM-MM electrostatics",
         with("qmmm_int = 0, qm_ewald = 1,"),
         {},
         {.igb = 0, .cut = 8.0, .use_pme = 1, .ntb = 1},
         bomb(ra,
              "qm_ewald = 1 asks for the Ewald sum of the QM-MM electrostatics, which qmmm_int = "
              "0 leaves out.",
              "Set qm_ewald = 0 with qmmm_int = 0, or qmmm_int = 1 to 4.")},
        {"both predictions",
         with("fock_predict = 1, density_predict = 1,"),
         {},
         {},
         bomb(ra, "Fock matrix and Density matrix prediction are mutually exclusive.",
              "Cannot have fock_predict > 0 and density_predict > 0")},
        {"Fock coefficients off by more than 1e-6",
         with("fock_predict = 1, fockp_d1 = 2.5,"),
         {},
         {},
         " QMMM: Failure, fockp_d1 to d4 must sum to 1.0d0 - current sum is     1.10000000000000   "
         " \n" +
             bomb(ra, "Fock matrix prediction coefficients do not sum to 1.0.",
                  "adjust fockp_d1 to fockp_d4 so that they sum to 1.0.")},
        {"divide and conquer in a box",
         with("idc = 1,"),
         {},
         {.igb = 0, .cut = 8.0, .use_pme = 0, .ntb = 1},
         bomb(ra, "idc /= 0 (Divcon on) but periodic boundaries are in use.",
              "Periodic boundaries are currently only supported when idc == 0")},
        {"divide and conquer with QM GB",
         with("idc = 1,"),
         {},
         {.igb = 1, .cut = 8.0, .use_pme = 0, .ntb = 0},
         bomb(ra, "idc /= 0 (Divcon on) but qmgb/=0. QMMM GB is currently",
              "only supported when idc == 0")},
        {"divide and conquer with the peptide correction",
         with("idc = 1, peptide_corr = 1,"),
         {},
         {},
         bomb(ra, "idc /= 0 (Divcon on) but peptide_corr /= 0.",
              "Peptide correction for divcon is handled by the divcon.in file. Set peptide_corr "
              "= 0 to proceed.")},
        {"divide and conquer with DFTB charges",
         with("idc = 1, qm_theory = 'DFTB', dftb_chg = 1,"),
         {},
         {},
         bomb(ra, "idc /= 0 (Divcon on) but printcharges /= 0.",
              "Printcharges is not available with idc > 0.")},
        {"DFTB with the peptide correction",
         with("qm_theory = 'DFTB', peptide_corr = 1,"),
         {},
         {},
         bomb(ra, "qm_theory=DFTB but peptide_corr /= 0.",
              "Peptide correction is not available, or required for  DFTB. Set peptide_corr = 0 "
              "to proceed.")},
        {"PM6 with the peptide correction",
         with("qm_theory = 'PM6', peptide_corr = 1,"),
         {},
         {},
         bomb(ra, "qm_theory=PM6 but peptide_corr /= 0.",
              "Peptide correction is not available for PM6. Set peptide_corr = 0 to proceed.")},
        {"EXTERN with QM Ewald",
         "",
         theory("EXTERN"),
         {.igb = 0, .cut = 8.0, .use_pme = 1, .ntb = 1},
         bomb(ra, "qm_theory=EXTERN but qm_ewald /= 0.",
              "The external interface does not currently support EWALD or PME.")},
        {"EXTERN with QM GB",
         with("qm_theory = 'EXTERN',"),
         {},
         {.igb = 1, .cut = 8.0, .use_pme = 0, .ntb = 0},
         bomb(ra, "qm_theory=EXTERN but qmgb /= 0.",
              "The external interface does not currently support Generalized Born.")},
        {"ZARKU with the default QM Ewald of a box",
         with("qm_theory = 'ZARKU',"),
         {},
         {.igb = 0, .cut = 8.0, .use_pme = 1, .ntb = 1},
         bomb(ra, "qm_theory=ZARKU but qm_ewald /= 0.",
              "The Zarku interface does not currently support EWALD or PME: set qm_ewald = 0 in "
              "&qmmm (in a periodic box 1 is its default).")},
        {"ZARKU with QM GB",
         with("qm_theory = 'ZARKU',"),
         {},
         {.igb = 2, .cut = 8.0, .use_pme = 0, .ntb = 0},
         bomb(ra, "qm_theory=ZARKU but qmgb /= 0.",
              "The Zarku interface does not currently support Generalized Born.")},
        {"retired qmtheory",
         with("qmtheory = 1,"),
         {},
         {},
         bomb(ra, "qmtheory is specified in the qmmm namelist.",
              "It is deprecated, please use qm_theory.")},
        {"variable QM solvent without an option file",
         "",
         [](Record& o) {
             three_qm_atoms(o);
             // The settings of the variable solvent come from a &vsolv group in the option file.
             // The record road has no such file, so the read stops with a plain line instead of
             // the three-line block.
             o.vsolv = 1;
         },
         {},
         "mdin file not connected to unit 5\n"},
        {"variable QM solvent centred on no atom",
         with("vsolv = 1,") + " &vsolv qm_center_atom_id = 100000 /\n",
         {},
         {},
         "*vsolv"},
        {"a real that is not a number",
         "",
         [](Record& o) {
             three_qm_atoms(o);
             // NaN makes both x < low and x > high false, so a range check written that way would
             // let it through. The expected text names finiteness, not a range.
             o.scfconv = std::numeric_limits<double>::quiet_NaN();
         },
         {},
         bomb(rn, "QMMM: scfconv = nan is not a finite number", "Give it a value in that range.")},
        {"a cut-off beyond its range, by the record",
         "",
         [](Record& o) {
             three_qm_atoms(o);
             // Exceeds the upper limit of 1000000. The message prints the value as 1e+10 and
             // states both limits.
             o.qmcut = 1e10;
         },
         {},
         bomb(rn,
              "QMMM: qmcut = 1e+10 must be between 0.1 and 1000000 (shorter, it holds no MM atom)",
              "Give it a value in that range.")},
        {"an unknown key", with("qmcutt = 3.0,"), {}, {}, "*"},
    };
    for (const Stop_case& c : cases) {
        SCOPED_TRACE(c.name);
        // A stop can leave a read half done, and this loop has no release at its end, so each row
        // clears what the one before it left.
        qmmm_test::release_qmmm();
        const auto r = read_options(c.group, c.record, c.road);
        // EXPECT is enough here: nothing below relies on the status, so a row that fails to stop
        // still shows its output and the later rows still run.
        EXPECT_EQ(r.status, 1);
        // This mark has to be tested before the general branch, which would otherwise compare the
        // output with the literal text "*vsolv". The searched text begins with a newline, so it
        // must start a line after the first. In the last branch rfind with position 0 can match
        // only at the very beginning.
        if (c.out == "*vsolv")
            EXPECT_NE(r.out.find("\n qm_center_atom_id = 100000 is neither 0, -1 nor an atom "
                                 "number"),
                      std::string::npos)
                << r.out;
        else if (c.out != "*")
            EXPECT_EQ(r.out, c.out);
        else
            EXPECT_EQ(r.out.rfind(" error in reading namelist qmmm\n", 0), 0u) << r.out;
    }
}

// Puts both groups in one text: vsolv = 1 in the first makes the reader take the second, and the
// solvent found is added to the QM atoms during the same read.
TEST_F(Qmmm_reader, VariableSolventGroupIsReadWithTheQmmmGroup) {
    const auto r = read_options(qmmm_group(qm_atoms + " vsolv = 1,") +
                                    " &vsolv nearest_qm_solvent = 1, nearest_qm_solvent_fq = 4,\n"
                                    "   nearest_qm_solvent_resname = 'WAT' /\n",
                                {});
    ASSERT_EQ(r.status, -1) << r.out;
    EXPECT_EQ(qmmm_nml.vsolv, 1);
    EXPECT_EQ(qmmm_module::qmmm_vsolv.nearest_qm_solvent, 1);
    EXPECT_EQ(qmmm_module::qmmm_vsolv.nearest_qm_solvent_fq, 4);
    // The residue name is held four characters wide, so the three letters come back padded with a
    // blank.
    EXPECT_EQ(qmmm_module::qmmm_vsolv.nearest_qm_solvent_resname.view(), "WAT ");
    // The water joins the three fixed QM atoms after them.
    ASSERT_EQ(qmmm_struct.nquant, 6);
    // One nearest water adds three atoms to the three fixed ones, giving 6. Its atoms 1, 2 and 3
    // are appended, not sorted in, so the lower numbers come last.
    const std::int32_t expected[] = {5, 6, 7, 1, 2, 3};
    // qm_atom_number_list counts from 1 and the expected array from 0, hence the shift.
    for (int i = 1; i <= 6; ++i)
        EXPECT_EQ(qmmm_struct.qm_atom_number_list(i), expected[i - 1]) << i;
    // These settings are global, so they are set back to their defaults for the tests that follow.
    qmmm_module::qmmm_vsolv = {};
}

} // namespace
} // namespace kestro

// Every number of the QM/MM group and of its variable-solvent group against its range: the first
// value past each end is refused on the read, before any QM atom is chosen or any SCF is run,
// naming the key, the value and what is allowed, on the option file's road and on the library
// record's; the values at the edges and the defaults go through. Bounds set by another key are
// refused naming both.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "xjq/tests/qmmm_test_system.h"

namespace kestro {
namespace {

using qmmm_test::qmmm_group;
using qmmm_test::read_options;
using Record = qmmm_module::Qmmm_input_options;

using Qm_option_ranges = qmmm_test::Released_records;

// Feeds tables of option settings through read_options, either as text of the option groups or by
// a function that edits the library record, and looks at the status and the output it returns. A
// status of 1 means the read was refused, and -1 that it came back normally. Single keys are tried
// first, then keys whose limit depends on another key, then the variable-solvent group. The
// options live in module-wide state, so release_qmmm must run before each read. This string
// supplies a valid QM region, so that the key under test is what decides the outcome.
const std::string qm_atoms = "iqmatoms = 5, 6, 7,";

// The record's counterpart of the string above, naming the same three atoms. It also serves on its
// own as the function that edits the record when the defaults are tested.
void three_qm_atoms(Record& o) {
    o.iqmatoms[0] = 5;
    o.iqmatoms[1] = 6;
    o.iqmatoms[2] = 7;
}

// One key with its refused values. The text in allowed must match the message word for word from
// "must be" onwards, so a change of a limit or of its explanation has to be made here too.
struct Refusal {
    const char* key;
    std::vector<std::string> values; // each refused
    std::string allowed;
    // Sets the first refused value in the library record; empty: the record has no such field.
    std::function<void(Record&)> record;
};

TEST_F(Qm_option_ranges, EveryKeyIsReadInsideItsRangeAndRefusedPastIt) {
    const Refusal cases[] = {
        {"qmcut",
         {"0", "1e-100", "0.05"},
         "between 0.1 and 1000000 (shorter, it holds no MM atom)",
         [](Record& o) { o.qmcut = 1e-100; }},
        {"qmgb", {"-1", "4"}, "between 0 and 3", [](Record& o) { o.qmgb = 4; }},
        {"qmqmdx", {"0", "3"}, "between 1 and 2", [](Record& o) { o.qmqmdx = 0; }},
        {"verbosity", {"-1", "6"}, "between 0 and 5", [](Record& o) { o.verbosity = 6; }},
        {"tight_p_conv", {"-1", "2"}, "0 or 1", [](Record& o) { o.tight_p_conv = 2; }},
        {"printcharges", {"2"}, "0 or 1", [](Record& o) { o.printcharges = -1; }},
        {"printdipole", {"-1", "3"}, "between 0 and 2", [](Record& o) { o.printdipole = 3; }},
        {"peptide_corr", {"2"}, "0 or 1", [](Record& o) { o.peptide_corr = 2; }},
        {"qmshake", {"2"}, "0 or 1", [](Record& o) { o.qmshake = -1; }},
        {"qmqm_erep_incore", {"2"}, "0 or 1", {}},
        {"qmmmrij_incore", {"-1"}, "0 or 1", {}},
        {"lnk_atomic_no", {"0", "87"}, "between 1 and 86", [](Record& o) { o.lnk_atomic_no = 0; }},
        {"lnk_method", {"0", "3"}, "between 1 and 2", {}},
        {"spin", {"0", "101"}, "between 1 and 100", [](Record& o) { o.spin = 0; }},
        {"pseudo_diag", {"2"}, "0 or 1", {}},
        {"qm_ewald", {"-1", "3"}, "between 0 and 2", [](Record& o) { o.qm_ewald = 3; }},
        {"qm_pme", {"2"}, "0 or 1", {}},
        {"writepdb", {"2"}, "0 or 1", {}},
        {"qmmm_int", {"-1", "6"}, "between 0 and 5", [](Record& o) { o.qmmm_int = 6; }},
        {"adjust_q", {"-1", "3"}, "between 0 and 2", {}},
        {"diag_routine", {"-1", "8"}, "between 0 and 7", [](Record& o) { o.diag_routine = 8; }},
        {"density_predict", {"2"}, "0 or 1", {}},
        {"fock_predict", {"2"}, "0 or 1", {}},
        {"divpb", {"2"}, "0 or 1", {}},
        {"dftb_disper", {"2"}, "0 or 1", {}},
        {"dftb_chg", {"2"}, "0 or 1 (1 with a DFTB qm_theory only)", {}},
        {"printbondorders", {"2"}, "0 or 1", {}},
        {"qmmm_switch", {"2"}, "0 or 1", [](Record& o) { o.qmmm_switch = 2; }},
        {"vsolv", {"-1", "4"}, "between 0 and 3", [](Record& o) { o.vsolv = 4; }},
        {"itrmax", {"0", "10000001"}, "between 1 and 10000000", [](Record& o) { o.itrmax = 0; }},
        {"scfconv", {"1e-17", "1.5"}, "between 1e-16 and 1", [](Record& o) { o.scfconv = 2; }},
        {"errconv", {"1e-17", "1.5"}, "between 1e-16 and 1", {}},
        {"ndiis_matrices",
         {"0", "21"},
         "between 1 and 20",
         [](Record& o) { o.ndiis_matrices = 0; }},
        {"ndiis_attempts", {"-1", "1001"}, "between 0 and 1000", {}},
        {"pseudo_diag_criteria", {"1e-13", "1.5"}, "between 1e-12 and 1", {}},
        // A factor of 0 keeps the first Fock matrix for ever.
        {"damp", {"0", "-0.5"}, "above 0", [](Record& o) { o.damp = 0; }},
        {"dftb_maxiter", {"0", "10001"}, "between 1 and 10000", {}},
        {"dftb_telec", {"-1", "10001"}, "between 0 and 10000", {}},
        {"dftb_telec_step",
         {"-1", "10001"},
         "between 0 and 10000",
         [](Record& o) { o.dftb_telec_step = -1; }},
        {"qmcharge",
         {"-100001", "100001"},
         "between -100000 and 100000",
         [](Record& o) { o.qmcharge = 2147483647; }},
        {"corecharge",
         {"100001"},
         "between -100000 and 100000",
         [](Record& o) { o.corecharge = -100001; }},
        {"buffercharge", {"-100001"}, "between -100000 and 100000", {}},
        {"kmaxqx", {"0", "100000000"}, "between 1 and 99999999", [](Record& o) { o.kmaxqx = 0; }},
        {"kmaxqy", {"0"}, "between 1 and 99999999", {}},
        {"kmaxqz", {"0"}, "between 1 and 99999999", {}},
        {"ksqmaxq", {"0"}, "at least 1", [](Record& o) { o.ksqmaxq = -5; }},
        // kappa 0 divides the reciprocal sum's prefactors.
        {"kappa",
         {"0", "1e-5", "1e-300"},
         "at most -1e-300, or at least 0.001 (a negative kappa is set from the box; below 1e-3 "
         "per A the reciprocal sum's neutralising term pi / (kappa^2 V) swamps the SCF)",
         [](Record& o) { o.kappa = 0; }},
        {"r_switch_lo", {"-1"}, "between 0 and 1e+30", {}},
        {"r_switch_hi",
         {"-1", "2e30"},
         "between 0 and 1e+30",
         [](Record& o) { o.r_switch_hi = -1; }},
        // A link atom on its QM atom (0) or on its MM atom (below 0) meets r = 0.
        {"lnk_dis",
         {"4.5", "0.5", "0", "-1"},
         "between 0.7 and 4",
         [](Record& o) { o.lnk_dis = 0; }},
        {"chg_lambda", {"-0.1", "1.5"}, "between 0 and 1", {}},
        {"abfqmmm", {"2", "-1"}, "0 or 1", [](Record& o) { o.abfqmmm = 2; }},
        {"hot_spot", {"2"}, "0 or 1", [](Record& o) { o.hot_spot = -1; }},
        {"fix_atom_list", {"2"}, "0 or 1", {}},
        {"r_core_in", {"-1"}, "between 0 and 1000000", {}},
        {"r_buffer_out", {"-0.5"}, "between 0 and 1000000", {}},
        {"r_qm_out", {"1e7"}, "between 0 and 1000000", {}},
        {"mom_cons_type", {"-3", "3"}, "between -2 and 2", {}},
        {"selection_type", {"0", "4"}, "between 1 and 3", {}},
        {"center_type", {"0", "3"}, "between 1 and 2", {}},
        {"max_bonds_per_atom", {"0"}, "at least 1", {}},
        {"n_max_recursive", {"-1"}, "at least 0", {}},
        {"min_heavy_mass", {"-1"}, "at least 0", [](Record& o) { o.min_heavy_mass = -4; }},
        {"gamma_ln_qm", {"-1"}, "at least 0", {}},
    };
    for (const Refusal& c : cases) {
        // Each value is read on its own, because a refusal ends the read and a second bad value
        // would never be reached.
        for (const std::string& v : c.values) {
            SCOPED_TRACE(std::string(c.key) + " = " + v + " in the group");
            qmmm_test::release_qmmm();
            const auto r = read_options(qmmm_group(qm_atoms + " " + c.key + " = " + v + ","), {});
            EXPECT_EQ(r.status, 1);
            // Searching backwards from position 0 can match at the very start only, so this tests
            // that the output begins with the text. The comparison ends at the equals sign, which
            // leaves open how the value itself is printed.
            EXPECT_EQ(
                r.out.rfind(" error in reading namelist qmmm\n&qmmm: " + std::string(c.key) + " = ",
                            0),
                0u)
                << r.out;
            // On this road the message also names the line within the group. The opening bracket
            // right after the allowed text makes sure that the explanation ends there and has
            // nothing more behind it.
            EXPECT_NE(r.out.find(" must be " + c.allowed + " (line 2 of the group"),
                      std::string::npos)
                << r.out;
        }
        // An empty function converts to false, and calling it would throw, so keys without a
        // record setter, such as adjust_q, are tested in the group alone.
        if (!c.record)
            continue;
        SCOPED_TRACE(std::string(c.key) + " in the record");
        qmmm_test::release_qmmm();
        // The atoms are filled in first and the bad value after them, so the record is otherwise
        // usable and the refusal can be put down to the key.
        const auto r = read_options("", [&](Record& o) {
            three_qm_atoms(o);
            c.record(o);
        });
        EXPECT_EQ(r.status, 1);
        // The record has no lines to point to. Its refusal therefore comes as a stop of
        // read_qmmm_namelist, with a different opening from the group's read error but the same
        // wording of the range.
        EXPECT_EQ(r.out.rfind(" KESTRO BOMB in subroutine read_qmmm_namelist\n QMMM: " +
                                  std::string(c.key) + " = ",
                              0),
                  0u)
            << r.out;
        EXPECT_NE(r.out.find(" must be " + c.allowed), std::string::npos) << r.out;
    }
    // The edges, the markers and the defaults are read on both roads.
    const char* groups[] = {
        "",
        "qmgb = 3, qmqmdx = 2, verbosity = 5, itrmax = 1, scfconv = 1.0, ndiis_matrices = 20,",
        "kappa = -1.0, lnk_dis = 1.5, damp = 1.5, dftb_telec_step = 10000, qmcharge = -2,",
        "kappa = 0.3, lnk_dis = 2.0, damp = 0.01, chg_lambda = 0.0, r_switch_lo = 0.0,",
        "lnk_dis = 0.7, kmaxqx = 2, kmaxqy = 3, kmaxqz = 4, ksqmaxq = 24, qmmm_int = 0, "
        "qm_ewald = 0,",
        "abfqmmm = 0, mom_cons_type = -2, mom_cons_region = 9, initial_selection_type = 5, "
        "solvent_atom_number = 0, n_max_recursive = 0,",
        "lnk_dis = 4.0, diag_routine = 7, printdipole = 2, adjust_q = 0, gamma_ln_qm = 0.0,",
    };
    // Each string follows the atom list, and the empty one leaves the other keys at their
    // defaults. One of them also sits on a limit set by other keys: ksqmaxq = 24 equals 2 x 3 x 4
    // for kmaxqx, kmaxqy and kmaxqz, so that bound is inclusive. The lnk_dis values 0.7 and 4.0
    // are the two ends of its range.
    for (const char* g : groups) {
        SCOPED_TRACE(g);
        qmmm_test::release_qmmm();
        const auto r = read_options(qmmm_group(qm_atoms + " " + g), {});
        EXPECT_EQ(r.status, -1) << r.out;
    }
    qmmm_test::release_qmmm();
    const auto r = read_options("", three_qm_atoms);
    EXPECT_EQ(r.status, -1) << r.out;
}

// Settings that pass their own ranges but contradict each other. Both message lines are stored
// because the output is compared as a whole, so extra or missing text fails as well.
struct Pair_case {
    const char* name;
    std::string keys;
    std::string first, second; // the two message lines
};

// The spin, ksqmaxq and dftb_chg values here are within their own ranges, so the refusal has to
// come from the check between keys. With the default limits 8 x 8 x 8 = 512, a ksqmaxq of 513 is
// the first value too many. Where qm_theory is not given, the message must say that the default
// method is meant instead of quoting a setting the user never wrote.
TEST_F(Qm_option_ranges, BoundsSetByAnotherKeyNameBoth) {
    const Pair_case cases[] = {
        {"open shell with a built-in method", "spin = 2, qm_theory = 'PM3',",
         "QMMM: spin = 2 needs a qm_theory of EXTERN or ZARKU; qm_theory = 'PM3' takes spin = 1 "
         "only.",
         "Set spin = 1, or choose an outside QM method."},
        {"open shell with the default method", "spin = 3,",
         "QMMM: spin = 3 needs a qm_theory of EXTERN or ZARKU; the default qm_theory (PM3) takes "
         "spin = 1 only.",
         "Set spin = 1, or choose an outside QM method."},
        {"more k vectors than the limits hold", "ksqmaxq = 513,",
         "QMMM: ksqmaxq = 513 is more than kmaxqx x kmaxqy x kmaxqz = 8 x 8 x 8.",
         "Lower ksqmaxq or raise kmaxqx, kmaxqy and kmaxqz."},
        {"CM3 charges of a semi-empirical method", "qm_theory = 'AM1', dftb_chg = 1,",
         "QMMM: dftb_chg = 1 asks for the CM3 charges of a DFTB run; qm_theory = 'AM1' has none.",
         "Set dftb_chg = 0 (Mulliken charges), or qm_theory = 'DFTB'."},
        {"CM3 charges of the default method", "dftb_chg = 1,",
         "QMMM: dftb_chg = 1 asks for the CM3 charges of a DFTB run; the default qm_theory "
         "(PM3) has none.",
         "Set dftb_chg = 0 (Mulliken charges), or qm_theory = 'DFTB'."},
    };
    for (const Pair_case& c : cases) {
        SCOPED_TRACE(c.name);
        qmmm_test::release_qmmm();
        const auto r = read_options(qmmm_group(qm_atoms + " " + c.keys), {});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, " KESTRO BOMB in subroutine read_qmmm_namelist\n " + c.first + "\n " +
                             c.second + "\n");
    }
    // Three limits of 1e8 multiply past 32 bits: the limit is not wrapped.
    qmmm_test::release_qmmm();
    // The product is about 1e24, which is past 64 bits as well, so it cannot be formed in either
    // integer width. The ksqmaxq of 2000000000 still fits a 32-bit integer, whose largest value is
    // 2147483647, and lies far below the true product, so the read must go through.
    const auto r = read_options("", [](Record& o) {
        three_qm_atoms(o);
        o.kmaxqx = o.kmaxqy = o.kmaxqz = 99999999;
        o.ksqmaxq = 2000000000;
    });
    EXPECT_EQ(r.status, -1) << r.out;
}

TEST_F(Qm_option_ranges, VariableSolventKeys) {
    struct Case {
        const char* keys;
        std::string message; // empty: read
    };
    // The two atom ids accept -1 and are refused from -2 down, whereas the solvent count starts at
    // 0 and nearest_qm_solvent_fq at 1. The last entry has both ids at -1 and must be read without
    // complaint.
    const Case cases[] = {
        {"nearest_qm_solvent = -1", "&vsolv: nearest_qm_solvent = -1 must be at least 0"},
        {"nearest_qm_solvent_fq = 0",
         "&vsolv: nearest_qm_solvent_fq = 0 must be between 1 and 99999999"},
        {"nearest_qm_solvent_center_id = -2",
         "&vsolv: nearest_qm_solvent_center_id = -2 must be at least -1"},
        {"qm_center_atom_id = -2", "&vsolv: qm_center_atom_id = -2 must be at least -1"},
        {"nearest_qm_solvent = 1, nearest_qm_solvent_center_id = -1, qm_center_atom_id = -1", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        qmmm_test::release_qmmm();
        // The qmmm group switches vsolv on, and the &vsolv group follows it in the same text with
        // the key under test.
        const auto r =
            read_options(qmmm_group(qm_atoms + " vsolv = 1,") + " &vsolv " + c.keys + " /\n", {});
        if (c.message.empty()) {
            EXPECT_EQ(r.status, -1) << r.out;
        } else {
            EXPECT_EQ(r.status, 1);
            // The output must hold both the message about the key and the general line saying that
            // reading &vsolv failed. They are searched for separately, so their order and the text
            // around them are left open.
            EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
            EXPECT_NE(r.out.find("&vsolv namelist read error"), std::string::npos) << r.out;
        }
        // The variable-solvent options are module-wide too. Clearing them after each case, the
        // last one included, keeps a value such as -2 from being carried into the next read or
        // another test.
        qmmm_module::qmmm_vsolv = {};
    }
}

} // namespace
} // namespace kestro

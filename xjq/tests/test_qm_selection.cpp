// Choosing the QM atoms by list and by mask, the validation stops, and the adaptive QM/MM
// regions of the first pass.
#include "xjq/qm_selection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "xjq/tests/qmmm_test_system.h"

namespace kestro {
namespace {

using qmmm_module::qmmm_nml;
using qmmm_module::qmmm_struct;
using qmmm_test::qmmm_group;
using qmmm_test::read_options;
using Ints = std::vector<std::int32_t>;
using Record = qmmm_module::Qmmm_input_options;

// Copies the array into a vector, so one EXPECT_EQ checks both the length and every element
// against a plain list.
Ints contents(const Allocatable<std::int32_t>& a) {
    return Ints(a.begin(), a.end());
}

using Qm_selection = qmmm_test::Released_records;

TEST_F(Qm_selection, ListStopsAtTheFirstZeroAndIsSorted) {
    // Both ways of obtaining the elements must give the same atomic numbers, so the expectations
    // below do not depend on the flag.
    for (const bool with_elements : {true, false}) {
        SCOPED_TRACE(with_elements ? "topology elements" : "guessed elements");
        // The records are global and outlive a read, so each turn releases them; otherwise values
        // left by the first turn could satisfy the checks of the second.
        qmmm_test::release_qmmm();
        const auto r = read_options(
            "",
            [](Record& o) {
                // The zero ends the list, so the 4 behind it is not selected: 5, 3, 9 remain and
                // are stored as 3, 5, 9.
                const Ints list = {5, 3, 9, 0, 4};
                std::copy(list.begin(), list.end(), o.iqmatoms);
            },
            {}, with_elements);
        // Status -1 is a read that ran through, 1 a stop. The assertion ends the test early
        // because iqmatoms is dereferenced below, which is undefined when it holds no value.
        ASSERT_EQ(r.status, -1) << r.out;
        EXPECT_EQ(qmmm_struct.nquant, 3);
        EXPECT_EQ(qmmm_nml.nquant, 3);
        EXPECT_EQ(*qmmm_nml.iqmatoms, (Ints{3, 5, 9}));
        EXPECT_EQ(contents(qmmm_struct.qm_atom_number_list), (Ints{3, 5, 9}));
        // The elements follow the sorted atoms, not the input order: atoms 3, 5, 9 give 1, 7, 6,
        // whereas the order 5, 3, 9 would give 7, 1, 6.
        EXPECT_EQ(contents(qmmm_struct.qm_atomic_number_list), (Ints{1, 7, 6}));
        // One flag per atom of the whole system; atom a, counted from 1, sits at index a - 1, so
        // the ones are at indices 2, 4 and 8.
        EXPECT_EQ(contents(qmmm_struct.qm_atom_mask), (Ints{0, 0, 1, 0, 1, 0, 0, 0, 1, 0, 0, 0}));
        EXPECT_EQ(qmmm_struct.nquant_plus_nlink, 3);
        EXPECT_EQ(qmmm_struct.natom, 12);
        EXPECT_EQ(qmmm_struct.mm_charges_scaled.size(), 12);
        // One entry more than the nine atoms outside the QM region.
        EXPECT_EQ(qmmm_struct.qm_mm_pair_list.size(), 12 - 3 + 1);
    }
}

TEST_F(Qm_selection, MaskSelectsAndReportsOnTheFileRoad) {
    // Group text takes the file road, which reports its masks; the callback used further down
    // fills the option record directly.
    const auto r = read_options(qmmm_group("qmmask = ':3',"), {});
    ASSERT_EQ(r.status, -1) << r.out;
    EXPECT_EQ(r.out, "LOADING THE QUANTUM ATOMS AS GROUPS\n     Mask :3; matches     8 atoms\n");
    EXPECT_EQ(*qmmm_nml.iqmatoms, (Ints{5, 6, 7, 8, 9, 10, 11, 12}));
    EXPECT_EQ(contents(qmmm_struct.qm_atomic_number_list), (Ints{7, 1, 6, 1, 6, 1, 6, 8}));
    // The same mask on the record road selects silently.
    qmmm_test::release_qmmm();
    const auto q = read_options("", [](Record& o) { o.qmmask = ":3"; });
    ASSERT_EQ(q.status, -1) << q.out;
    EXPECT_EQ(q.out, "");
    EXPECT_EQ(qmmm_struct.nquant, 8);
}

TEST_F(Qm_selection, BadSelectionsStopInTheValidation) {
    const std::string bomb = " KESTRO BOMB in subroutine validate_qm_atoms\n";
    const std::string no_qm_atom =
        "\n Error: the qmmm group selects no QM atom: give qmmask or iqmatoms\n";
    struct Case {
        const char* name;
        std::string keys;
        std::string out;
    };
    // Builds "1,1,1,..." with 10000 entries and no zero to end the list early. The entries are
    // also all equal, so the expected message shows that the count is tested against natom before
    // uniqueness.
    std::string all(10000 * 2, ' ');
    for (int i = 0; i < 10000; ++i)
        all[2 * i] = '1', all[2 * i + 1] = ',';
    // Each text is the complete output, heading included. A coremask alone still prints the
    // heading, but its atoms do not count as QM atoms when abfqmmm is off, so the read stops as it
    // does without any selection.
    const Case cases[] = {
        {"a mask that matches nothing", "qmmask = '@ZZ',",
         "LOADING THE QUANTUM ATOMS AS GROUPS\n     Mask @ZZ; matches     0 atoms\n\n"
         " Error: qmmask '@ZZ' selects no atom of 12\n"},
        {"a mask the language does not read", "qmmask = '@CA#',",
         "LOADING THE QUANTUM ATOMS AS GROUPS\nError in group input::atommask::tokenize\n"
         "illegal symbol in maskstr:#\n -- in the atom mask \"@CA#\", qmmask of &qmmm\n"},
        {"coremask without adaptive QM/MM", "coremask = ':1',",
         "LOADING THE QUANTUM ATOMS AS GROUPS\n" + no_qm_atom},
        {"no atoms at all", "qmcut = 8.0,", no_qm_atom},
        {"index out of range", "iqmatoms = 3, 13,",
         " QM ATOM VALIDATION: iqmatom ID number of       13 is not valid.\n" + bomb +
             " invalid QM atom ID\n Need 0 < QM atom ID <= natom\n"},
        {"repeated index", "iqmatoms = 2, 4, 2,",
         " QM ATOM VALIDATION: qm atom        2 is not unique.\n" + bomb +
             " QM atoms specified with iqmatoms do not form a unique set.\n"
             " Require a unique list of qm atom numbers\n"},
        {"all 10000 entries set", "iqmatoms = " + all,
         " QM ATOM VALIDATION: nquant has a value of    10000\n"
         " which is bigger than natom of       12\n" +
             bomb + " nquant illegal\n Need 0 < nquant <= natom\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qmmm_test::release_qmmm();
        const auto r = read_options(qmmm_group(c.keys), {});
        // A non-fatal check, so a wrong status still lets the output be compared and the remaining
        // cases run.
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, c.out);
    }
}

// Switches adaptive QM/MM on ahead of the given keys; abfqmmm is what makes the core, buffer and
// center masks count.
std::string adaptive(const std::string& keys) {
    return qmmm_group("abfqmmm = 1, " + keys);
}

TEST_F(Qm_selection, AdaptiveFirstPassStoresTheRegions) {
    const auto r = read_options(
        adaptive("qmmask = ':3@N,H,CA,HA,CB', ext_qmmask_subset = '@CB | :3@N',"
                 "coremask = ':1', buffermask = ':2', corecharge = -1, buffercharge = 1,"
                 "qmcharge = 2, r_core_in = 0.0, r_core_out = 4.0, r_qm_in = 5.0,"
                 "r_qm_out = 4.0, r_buffer_out = 3.0, hot_spot = 1, pdb_file = 'x.pdb',"
                 "min_heavy_mass = 5.5, ntwpdb = 7,"),
        {});
    ASSERT_EQ(r.status, -1) << r.out;
    const auto& s = qmmm_struct;
    // An inner radius of 0 takes the outer value, here 4.0. For the QM pair the inner 5.0 exceeds
    // the outer 4.0, so the outer one is raised; r_buffer_in is not given and becomes 3.0.
    EXPECT_EQ(s.r_core_in, 4.0);
    EXPECT_EQ(s.r_core_out, 4.0);
    EXPECT_EQ(s.r_qm_in, 5.0);
    EXPECT_EQ(s.r_qm_out, 5.0);
    EXPECT_EQ(s.r_buffer_in, 3.0);
    EXPECT_EQ(s.r_buffer_out, 3.0);
    EXPECT_EQ(s.nquant, 5);
    EXPECT_EQ(contents(s.qm_atom_number_list), (Ints{5, 6, 7, 8, 9}));
    EXPECT_EQ(s.nqm_subset, 2);
    // The subset mask names CB before N, yet the atoms are stored in ascending order.
    EXPECT_EQ(contents(s.qm_subset_iqmatoms), (Ints{5, 9}));
    EXPECT_EQ(s.ncore, 3);
    EXPECT_EQ(contents(s.core_iqmatoms), (Ints{1, 2, 3}));
    EXPECT_EQ(s.nbuffer, 1);
    EXPECT_EQ(contents(s.buffer_iqmatoms), (Ints{4}));
    // The count stays 0 although the report says that the core list serves as center list: the
    // fallback is not entered here as a center selection.
    EXPECT_EQ(s.ncenter, 0);
    EXPECT_EQ(s.qm_report_switch, 1);
    EXPECT_EQ(s.hot_spot, 1);
    EXPECT_EQ(s.pdb_file.trimmed(), "x.pdb");
    EXPECT_EQ(s.min_heavy_mass, 5.5);
    EXPECT_EQ(s.ntwpdb, 7);
    EXPECT_EQ(qmmm_nml.qmcharge, 2);
    EXPECT_EQ(qmmm_nml.corecharge, -1);
    EXPECT_EQ(qmmm_nml.buffercharge, 1);
    // The pass ends before the allocation.
    EXPECT_FALSE(s.qm_atom_mask.allocated());
    // Status -1 therefore does not promise a filled iqmatoms after a first adaptive pass; code
    // that dereferences it must check first.
    EXPECT_FALSE(qmmm_nml.iqmatoms.has_value());
    for (const char* line :
         {"   ADAPTIVE BUFFERED FORCE QM/MM\n", "   HOT SPOT IS ACTIVE           \n",
          "Specification of regions\n", "INFO: loading the quantum atoms as groups\n",
          "     Mask :3@N,H,CA,HA,CB; matches     5 atoms\n", "     qm-charge:  2\n",
          "INFO: qm subset was specified for the extended qm region\n",
          "     Mask @CB | :3@N; matches     2 atoms\n", "CORE atoms:\n-----------\n",
          "     core-charge: -1\n", "BUFFER atoms:\n", "     buffer-charge:  1\n",
          "INFO: core subset was not specified for the extended core region\n",
          "INFO: center atom list is not defined => center atom list = user defined core list\n"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << r.out;

    // A later pass takes the QM atoms from the caller's mask, writes nothing and runs through.
    qmmm_test::Road later;
    // The records are deliberately not released here, so this pass starts from what the first one
    // stored.
    later.external_selection = 1;
    // One flag per atom: the 4th and 12th entries select atoms 4 and 12. Neither is in qmmask,
    // which shows that the caller's mask replaces it.
    later.external_mask = {0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1};
    later.external_qmcharge = -3;
    const auto p = read_options(
        adaptive("qmmask = ':3@N,H,CA,HA,CB', coremask = ':1', buffermask = ':2',"), {}, later);
    ASSERT_EQ(p.status, -1) << p.out;
    EXPECT_EQ(p.out, "");
    EXPECT_EQ(*qmmm_nml.iqmatoms, (Ints{4, 12}));
    EXPECT_EQ(qmmm_nml.qmcharge, -3);
    // Both lists are unallocated after this pass even though coremask and buffermask are given
    // again.
    EXPECT_FALSE(s.core_iqmatoms.allocated());
    EXPECT_FALSE(s.buffer_iqmatoms.allocated());
    EXPECT_EQ(contents(s.qm_atom_number_list), (Ints{4, 12}));
}

TEST_F(Qm_selection, AdaptiveRadiusPairs) {
    struct Case {
        const char* name;
        std::string keys;
        double in, out;
    };
    // When the inner radius is the larger one, the outer is raised to it: 4.0 and 3.0 become 4.0
    // and 4.0. A nonzero inner radius below the outer is left alone.
    const Case cases[] = {
        {"outer radius only", "r_buffer_out = 3.0,", 3.0, 3.0},
        {"inner above outer", "r_buffer_in = 4.0, r_buffer_out = 3.0,", 4.0, 4.0},
        {"inner below outer", "r_buffer_in = 2.0, r_buffer_out = 3.0,", 2.0, 3.0},
        {"neither", "", 0.0, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qmmm_test::release_qmmm();
        const auto r = read_options(adaptive("qmmask = ':1', " + c.keys), {});
        ASSERT_EQ(r.status, -1) << r.out;
        EXPECT_EQ(qmmm_struct.r_buffer_in, c.in);
        EXPECT_EQ(qmmm_struct.r_buffer_out, c.out);
    }
}

TEST_F(Qm_selection, AdaptiveReportsAndStops) {
    struct Case {
        const char* name;
        std::string keys;
        int status;
        std::string tail; // the output ends with it
    };
    // Each overlap case leaves the other pairs disjoint, so only one check can fire. In the core
    // and buffer case QM is atom 4, core is atoms 1 to 3 and buffer is atom 3, hence the reported
    // 3.
    const Case cases[] = {
        {"blank center list without core atoms", "qmmask = ':1',", -1,
         "INFO: center atom list is not defined => center atom list = user defined qm list\n"},
        {"empty center list without core atoms", "qmmask = ':1', centermask = '@ZZ',", -1,
         "     Mask @ZZ; matches     0 atoms\n"
         "INFO: center atom list is an empty set => center atom list = user defined qm list\n"},
        {"QM and buffer atoms overlap", "qmmask = ':1', buffermask = '@H1',", 1,
         "\n ERROR: qmmask and buffermask must be disjoint sets!\n"
         " ERROR: atom number           2  is common!\n"},
        {"QM and core atoms overlap", "qmmask = ':1', coremask = '@O',", 1,
         "\n ERROR: qmmask and coremask must be disjoint sets!\n"
         " ERROR: atom number           1  is common!\n"},
        {"core and buffer atoms overlap", "qmmask = ':2', coremask = ':1', buffermask = '@H2',", 1,
         "\n ERROR: coremask and buffermask must be disjoint sets!\n"
         " ERROR: atom number           3  is common!\n"},
        {"QM and core sets both empty", "qmmask = '@ZZ', coremask = '@YY',", 1,
         "\n ERROR: qmmask and coremask are empty sets!\n"},
        {"no buffer radius and no buffer atoms", "qmmask = ':1',", -1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qmmm_test::release_qmmm();
        const auto r = read_options(adaptive(c.keys), {});
        EXPECT_EQ(r.status, c.status) << r.out;
        // Guards the subtraction below: with output shorter than the tail the unsigned difference
        // would wrap and substr would throw.
        ASSERT_GE(r.out.size(), c.tail.size());
        EXPECT_EQ(r.out.substr(r.out.size() - c.tail.size()), c.tail) << r.out;
    }
    qmmm_test::release_qmmm();
    // The warning comes before the closing center list message, so the comparison of tails cannot
    // see it and the text is searched instead.
    const auto r = read_options(adaptive("qmmask = ':1',"), {});
    EXPECT_NE(r.out.find("WARNING: buffer radius was set to zero and no buffer atoms were given\n"
                         "         this may lead to unconverged QM forces\n"),
              std::string::npos);
}

TEST_F(Qm_selection, AdaptiveRecordRoadWritesOnlyTheCoreCharge) {
    const auto r = read_options("", [](Record& o) {
        o.abfqmmm = 1;
        o.qmmask = ":1";
        o.coremask = ":3";
        o.corecharge = 1;
    });
    ASSERT_EQ(r.status, -1) << r.out;
    // The equality covers the whole output: headings, mask matches and the center list message,
    // which the file road prints, are absent here.
    EXPECT_EQ(r.out, "     core-charge:  1\n");
    EXPECT_EQ(qmmm_struct.ncore, 8);
    EXPECT_EQ(qmmm_struct.nquant, 3);
}

} // namespace
} // namespace kestro

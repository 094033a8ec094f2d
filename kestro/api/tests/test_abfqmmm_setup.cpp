// The adaptive QM/MM set-up on the solvated dipeptide: the options of the "qmmm" group, the
// user regions completed along bonds or by residue, the set-up report and its checks; and the
// adaptive steps of the library set-up.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "kestro/api/engine_program.h"
#include "kestro/api/exports_lifecycle.h"
#include "kestro/api/lifecycle.h"
#include "kestro/api/setup_abfqmmm.h"
#include "kestro/api/tests/api_systems.h"
#include "kestro/core/ew_cntrl.h"
#include "kestro/core/memory.h"
#include "kestro/core/nmr_records.h"
#include "kestro/core/parms.h"
#include "kestro/core/run_options.h"
#include "kestro/md/abfqmmm_files.h"
#include "kestro/qmmm/abfqmmm_module.h"
#include "kestro/qmmm/qmmm_module.h"
#include "lib/process_env.h"
#include "lib/tests/unit_capture.h"
#include "xjq/qmmm_read_and_alloc.h"

namespace kestro {
namespace {

namespace mm = memory_module;
namespace abf = abfqmmm_module;
using Ints = std::vector<std::int32_t>;

// Wraps the array's storage without copying, which lets the option reader work on the module's own
// atom tables. The span holds just a pointer and a length, so it must not be kept across a release
// or a new allocation of the array.
template <class T> std::span<T> whole(Allocatable<T>& a) {
    return {a.data(), static_cast<std::size_t>(a.size())};
}

// Gives a list as a plain vector, so that one EXPECT_EQ compares length and contents together and
// prints both lists when they differ.
Ints abfqmmm_test_contents(const Allocatable<std::int32_t>& a) {
    return Ints(a.begin(), a.end());
}

// Reader and set-up both write to unit 6, each under its own capture, and the two texts are kept
// apart here. When the reader stops, `out` stays empty and `status` is the reader's; otherwise
// `status` belongs to the set-up, with -1 meaning that it returned.
struct Outcome {
    int status = 0;
    std::string reader; // what the option reader wrote
    std::string out;    // what the set-up wrote
};

// Tests that loop over cases call Api_test::TearDown() and SetUp() between them to rebuild the
// system. The qualified name bypasses the override below, so the reset of abfqmmm_param is not
// part of that step; it runs once, when the test ends.
class Abfqmmm_setup : public testing::Api_test {
public:
    using Api_test::TearDown;

protected:
    // A failed ASSERT here keeps googletest from running the test body. When a test calls SetUp
    // itself between two cases, the same failure merely leaves this function and the loop goes on.
    void SetUp() override {
        std::vector<double> x;
        const auto r = testing::setup_ala2_water(x);
        ASSERT_EQ(r.ierr, 0) << r.out << r.err;
    }
    // The adaptive parameters are a global that outlives the fixture object. Assigning a default
    // value after the base clean-up keeps one test's labels, lists and file names out of the next.
    void TearDown() override {
        Api_test::TearDown();
        abf::abfqmmm_param = {};
    }

    // The "qmmm" group with abfqmmm = 1 and `keys` read from an option file, `change` applied to
    // the QM/MM state, then the adaptive set-up on the system in memory.
    static Outcome run(const std::string& keys, const std::function<void()>& change = {}) {
        Outcome o;
        // The record is filled with defaults before the reader gets it, so a key that a case
        // leaves out has a defined value.
        auto options = std::make_unique<qmmm_module::Qmmm_input_options>();
        qmmm_module::default_qmmm_input_options(*options);
        {
            testing::Unit_input mdin(5, "title\n &cntrl\n /\n &qmmm\n abfqmmm = 1, " + keys +
                                            "\n /\n");
            // The inner block ends this capture, and the input on unit 5, before the set-up's own
            // capture of unit 6 is opened.
            testing::Unit_capture log(6);
            o.status = testing::exit_status_of([&] {
                qmmm_read_and_alloc::read_qmmm_nm_and_alloc(
                    run_options::mdi.igb, whole(mm::ih), whole(mm::ix), whole(mm::x),
                    run_options::boxr.cut, ewald::ewcntrl.use_pme, run_options::boxi.ntb, 0, {}, 0,
                    1, *options);
            });
            o.reader = log.text();
        }
        // A stop in the reader ends the run here: the set-up is not tried on options that were
        // refused, and the caller sees the reader's status.
        if (o.status != -1)
            return o;
        // Applied after reading and before the set-up, which makes it possible to hand the set-up
        // a state that the reader would refuse, such as overlapping atom lists or a friction that
        // is not a number.
        if (change)
            change();
        testing::Unit_capture log(6);
        o.status = testing::exit_status_of([] {
            std::vector<std::int32_t> pointers;
            abf::abfqmmm_setup(kestro_api::setup_steps::engine_topology(pointers));
        });
        o.out = log.text();
        return o;
    }
};

// An atom table as the report writes it: header, one row per listed atom, closing dashes.
std::string table(const std::vector<std::pair<int, const char*>>& rows) {
    std::string t = " MM_NO.      TYPE   \n--------  ----------\n";
    for (const auto& [atom, type] : rows) {
        // The number is right-aligned in eight columns and followed by two blanks and a
        // ten-character label, so atom 23 as quantum gives "      23      qm    ". A number of
        // more than eight digits would make the unsigned subtraction wrap around.
        std::string n = std::to_string(atom);
        t += std::string(8 - n.size(), ' ') + n + "  " + type + "\n";
    }
    // The closing line has 29 dashes, one fewer than the `dashes` that frame the section headings,
    // so the two cannot share a constant.
    return t + std::string(29, '-') + "\n";
}

// Both ends count: rows(23, 25, qm) gives atoms 23, 24 and 25. A `last` below `first` gives an
// empty list.
std::vector<std::pair<int, const char*>> rows(int first, int last, const char* type) {
    std::vector<std::pair<int, const char*>> v;
    for (int a = first; a <= last; ++a)
        v.emplace_back(a, type);
    return v;
}

// The comma fold appends the lists from left to right and nothing is sorted afterwards, so callers
// pass them in the order in which the report lists the atoms.
template <class... L> std::vector<std::pair<int, const char*>> join(const L&... lists) {
    std::vector<std::pair<int, const char*>> v;
    (v.insert(v.end(), lists.begin(), lists.end()), ...);
    return v;
}

const std::string dashes(30, '-');
// Each of the three labels is padded to the ten columns of TYPE, for example three blanks on
// either side of "core". The reports are compared character by character, so the blanks matter.
constexpr const char* core = "   core   ";
constexpr const char* qm = "    qm    ";
constexpr const char* buffer = "  buffer  ";

// The alanine alpha carbon as core, the first water's oxygen as quantum, the second's as buffer,
// a 3 A buffer: the bonds carry each label over the dipeptide and the two waters.
TEST_F(Abfqmmm_setup, ReportsTheUserAtomsThenTheirCompletionAlongBonds) {
    const auto o = run("coremask = ':2@CA', qmmask = '@23', buffermask = '@26',"
                       "r_buffer_out = 3.0,");
    ASSERT_EQ(o.status, -1) << o.reader << o.out;
    // The whole report is spelled out, so a change in the order, spacing or wording of any line
    // fails the test. Just r_buffer_out is given, yet both buffer radii read 3.00: an inner radius
    // that is not given follows the outer one.
    const std::string expected =
        "\nNO IDRST FILE WAS SPECIFIED\nATOM SELECTION IS BASED ON USER SPECIFICATION\n\n" +
        dashes + "\nA. User defined atoms         \n" + dashes + "\n\n" +
        table({{9, core}, {23, qm}, {26, buffer}}) +
        "\n"
        "Core inner radius:     0.00 [A]\n"
        "Core outer radius:     0.00 [A]\n"
        "Quantum inner radius:  0.00 [A]\n"
        "Quantum outer radius:  0.00 [A]\n"
        "Buffer inner radius:   3.00 [A]\n"
        "Buffer outer radius:   3.00 [A]\n"
        "\n"
        "Selection type is atom-atom distance selection\n\n"
        "Center type is center of mass\n\n"
        "Initial selection type is middle sphere selection\n\n"
        "Fricition coefficient for QM region was not specified: gamma_ln_qm = gamma_ln\n\n"
        "Equal acceleration is applied for momentum conservation\n"
        "Force correction is distributed on CORE+QM atoms\n\n"
        "Breakable bond based atom selection is applied:\n"
        "WARNING: cut_bond_list_file is not specified!\n\n"
        "WARNING: oxidation_number_list_file is not specified!\n"
        "WARNING: all atom oxidation numbers are assumed to be 0\n"
        "         and only region specified charges are applied!\n\n" +
        dashes + "\nB. Automatic completion       \n" + dashes +
        "\n"
        "Number of user defined core atoms:         22\n"
        "Number of user defined qm atoms:            3\n"
        "Number of user defined buffer atoms:        3\n\n" +
        table(join(rows(1, 22, core), rows(23, 25, qm), rows(26, 28, buffer)));
    EXPECT_EQ(o.out, expected);
    const auto& p = abf::abfqmmm_param;
    EXPECT_EQ(p.abfqmmm, 1);
    // The one core atom given, number 9, has spread along the bonds to all 22 atoms of the
    // dipeptide.
    EXPECT_EQ(p.ncore, 22);
    // Here nqm includes the core: 22 core atoms and the 3 of the first water make 25, whereas
    // section B of the report counts the 3 quantum atoms by themselves.
    EXPECT_EQ(p.nqm, 25);
    EXPECT_EQ(abfqmmm_test_contents(p.buffer_list), (Ints{26, 27, 28}));
    // With no id file in play, the completed selection also serves as the user's selection, so the
    // two id arrays agree atom by atom.
    EXPECT_EQ(abfqmmm_test_contents(p.user_id), abfqmmm_test_contents(p.id));
    EXPECT_EQ(abfqmmm_test_contents(p.center_list), abfqmmm_test_contents(p.core_list));
    // Residues count from 1. The dipeptide takes residues 1 to 3 with its 22 atoms, so atom 23
    // opens residue 4, the first water, whose atoms are 23 to 25.
    EXPECT_EQ(p.residue_number(23), 4);
    EXPECT_EQ(p.residue_natom(4), 3);
    // The pointer table has a closing entry one past the last atom, so the last residue's end can
    // be found in the same way as that of the others.
    EXPECT_EQ(p.residue_pointer(p.nres + 1), p.natom + 1);
}

// Residue mode labels a solvent residue whole but leaves the dipeptide's other atoms alone.
TEST_F(Abfqmmm_setup, ResidueModeCompletesSolventResiduesOnly) {
    const auto o = run("coremask = ':2@CA', qmmask = '@23', fix_atom_list = 1,"
                       "r_buffer_out = 3.0,");
    ASSERT_EQ(o.status, -1) << o.reader << o.out;
    EXPECT_NE(o.out.find("Fix atom list based selection is applied:\n"
                         "1. fixed atom list for solutes defined in coremask, qmmask and "
                         "buffermask\n"
                         "2. residue based selection for solvent molecules\n\n"
                         "Number of atoms in solvent molecule is:  3\n"),
              std::string::npos)
        << o.out;
    EXPECT_EQ(o.out.find("Breakable bond"), std::string::npos);
    // The search is confined to section B because section A has a table of its own, with atoms 9
    // and 23 as the user gave them. If the heading were absent, substr would throw instead of
    // searching the wrong part.
    const std::string b = o.out.substr(o.out.find("B. Automatic completion"));
    // The blank line in front and the closing dashes pin the table at both ends: atom 9 stays
    // alone, while atom 23 brings in 24 and 25. Any further row would break the match.
    EXPECT_NE(b.find("\n\n" + table(join(rows(9, 9, core), rows(23, 25, qm)))), std::string::npos)
        << b;
}

// Subsets: atoms as given, or their residues without repeats; an absent subset is everything.
TEST_F(Abfqmmm_setup, SubsetsAreAtomsOrResidues) {
    // A reference to the global parameters, so each pass of the loop sees the results of its own
    // set-up.
    const auto& p = abf::abfqmmm_param;
    for (const int mode : {0, 1}) {
        SCOPED_TRACE(mode);
        const auto o =
            run("coremask = ':1-3', ext_qmmask_subset = '@23-25,32,33', fix_atom_list = " +
                std::to_string(mode) + ",");
        ASSERT_EQ(o.status, -1) << o.reader << o.out;
        // Each water has three atoms from 23 on, so 23 to 25 are residue 4, and 32 and 33 belong
        // to residue 7 (atoms 32 to 34). Five atoms thus shrink to two residue numbers in mode 1.
        EXPECT_EQ(abfqmmm_test_contents(p.qm_subset),
                  mode == 0 ? (Ints{23, 24, 25, 32, 33}) : (Ints{4, 7}));
        const int all = mode == 0 ? p.natom : p.nres;
        // The core and buffer subsets were not given. Their size is then the number of atoms in
        // mode 0 or of residues in mode 1, and the last core entry equals its own index, as in a
        // list that runs from 1 upwards.
        EXPECT_EQ(p.ncore_subset, all);
        EXPECT_EQ(p.nbuffer_subset, all);
        EXPECT_EQ(p.core_subset(all), all);
        Api_test::TearDown();
        SetUp();
    }
}

// The user lists of the QM/MM state overlap (the option reader refuses that, a caller of the
// set-up may not): core beats quantum beats buffer. Without core atoms the centre list is the
// quantum list; without either and without centre atoms it is empty.
TEST_F(Abfqmmm_setup, CoreBeatsQuantumBeatsBufferAndTheCentreFallsBack) {
    auto& s = qmmm_module::qmmm_struct;
    // Replaces a list that the reader has filled. The count is written for an empty selection too,
    // which clears the reader's count, and the list is then left unallocated.
    const auto set = [](Allocatable<std::int32_t>& list, std::int32_t& n, const Ints& atoms) {
        list.release();
        n = static_cast<std::int32_t>(atoms.size());
        if (n > 0 && list.allocate(n))
            std::copy(atoms.begin(), atoms.end(), list.begin());
    };
    struct Case {
        const char* name;
        Ints core, quantum, buffer;
        const char* row_9;
        Ints centre;
    };
    // Atom 9 is the contested one in each case, and row_9 is the label that should win. The
    // `centre` given here decides the outcome in the last case, where core and quantum lists are
    // both empty; for the other two the loop takes the completed list instead.
    const Case cases[] = {
        {"in all three", {9}, {9, 23}, {9, 23, 26}, core, {1}},
        {"quantum and buffer", {}, {9, 23}, {9, 26}, qm, {}},
        {"buffer only", {}, {}, {9}, buffer, {}},
    };
    const auto& p = abf::abfqmmm_param;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The coremask is there to get the run past the reader. The callback then overwrites all
        // three lists, so residues 1 to 3 do not enter the selection as such.
        const auto o = run("coremask = ':1-3', r_buffer_out = 3.0,", [&] {
            set(s.core_iqmatoms, s.ncore, c.core);
            set(s.qm_atom_number_list, s.nquant, c.quantum);
            set(s.buffer_iqmatoms, s.nbuffer, c.buffer);
        });
        ASSERT_EQ(o.status, -1) << o.reader << o.out;
        const std::string row = std::string("       9  ") + c.row_9 + "\n";
        EXPECT_NE(o.out.find(row), std::string::npos) << o.out;
        Ints centre = c.centre;
        // Completion adds atoms to those given, so the expected centre comes from the completed
        // core or quantum list and not from the case: {9} as core would not match the atoms
        // reached along its bonds.
        if (!c.core.empty())
            centre = abfqmmm_test_contents(p.core_list);
        else if (!c.quantum.empty())
            centre = abfqmmm_test_contents(p.qm_list);
        EXPECT_EQ(abfqmmm_test_contents(p.center_list), centre);
        EXPECT_EQ(p.ncenter, static_cast<int>(centre.size()));
        if (c.core.empty() && c.quantum.empty())
            EXPECT_TRUE(centre.empty());
        Api_test::TearDown();
        SetUp();
    }
}

// Lines that only some options write, and every check: its message as the last line written
// and its exit status (-1: the set-up returned).
TEST_F(Abfqmmm_setup, OptionalLinesAndChecks) {
    // An empty `change` leaves the state as the reader made it, and `absent` has a default so that
    // most rows can omit it. A `status` of -1 also selects how `line` is looked for in the loop
    // below.
    struct Case {
        const char* name;
        std::string keys;
        std::function<void()> change;
        int status;
        std::string line; // written by the set-up (the last line when it stops)
        std::string absent = {};
    };
    // Used twice: the case without a buffer expects this text, and the case with a buffer radius
    // of 3.0 expects it to be absent.
    const std::string unbuffered =
        "Adaptive (unbuffered) QM/MM is active: reduced calculation is a full MM\n"
        "but it is not taken into account in this type of simulation\n\n";
    // Messages that begin with "&qmmm:" come from the reader's range table, the other stops from
    // the set-up. Rows for a late check satisfy the earlier ones: hot spot with r_buffer_out alone
    // has equal radii, so just the selection type can stop it. The friction that is not a number
    // is set after reading to reach the set-up's own check. A mom_cons_region of 9 passes when
    // mom_cons_type is 0, while region 4 with the default type stops.
    const Case cases[] = {
        {"no buffer and no radii", "coremask = ':1-3',", {}, -1, unbuffered},
        {"a buffer radius",
         "coremask = ':1-3', r_buffer_out = 3.0,",
         {},
         -1,
         "B. Automatic",
         unbuffered},
        {"hot spot of equal radii",
         "coremask = ':1-3', hot_spot = 1, selection_type = 2,"
         "r_buffer_in = 2.5, r_buffer_out = 2.5,",
         {},
         -1,
         "\nHot spot width (r_buffer_out = r_buffer_in) 2.50 [A]\n\n"
         "Selection type is flexible-sphere center selection\n"},
        {"hot spot given the outer radius only",
         "coremask = ':1-3', hot_spot = 1,"
         "selection_type = 3, r_buffer_out = 3.0,",
         {},
         -1,
         "Hot spot width (r_buffer_out = r_buffer_in) 3.00 [A]\n\n"
         "Selection type is fixed-sphere center selection\n"},
        {"hot spot of two radii",
         "coremask = ':1-3', hot_spot = 1, selection_type = 2,"
         "r_buffer_in = 2.5, r_buffer_out = 3.0,",
         {},
         1,
         "ERROR: Hot spot is active: r_buffer_in must be equal to r_buffer_out!\n"},
        {"hot spot with atom-atom selection",
         "coremask = ':1-3', hot_spot = 1,"
         "r_buffer_out = 2.5,",
         {},
         1,
         "ERROR: Hot spot is active: selection_type must be 2 or 3!\n"},
        {"other selection and centre types",
         "coremask = ':1-3', selection_type = 2,"
         "center_type = 2, initial_selection_type = 1,",
         {},
         -1,
         "Buffer outer radius:   0.00 [A]\n\nSelection type is flexible-sphere center "
         "selection\n\nCenter type is geometric center\n\n"
         "Initial selection type is outer sphere selection\n\n"},
        {"a selection type the labelling has not",
         "coremask = ':1-3', selection_type = 7,",
         {},
         1,
         "&qmmm: selection_type = 7 must be between 1 and 3 (line 2 of the group: \" abfqmmm = 1, "
         "coremask = ':1-3', selection_type = 7,\")\n"},
        {"quantum atoms by list",
         "iqmatoms = 23, 24, 25, r_qm_out = 2.0, r_buffer_out = 3.0,",
         {},
         -1,
         "      23      qm    \n      24      qm    \n      25      qm    \n"
         "-----------------------------\n\n"
         "Core inner radius:     0.00 [A]\nCore outer radius:     0.00 [A]\n"
         "Quantum inner radius:  2.00 [A]\nQuantum outer radius:  2.00 [A]\n"
         "Buffer inner radius:   3.00 [A]\nBuffer outer radius:   3.00 [A]\n"},
        {"a friction",
         "coremask = ':1-3', gamma_ln_qm = 2.5,",
         {},
         -1,
         "\nFricition coefficient for QM region is:   2.50 ps^(-1)\n\n"},
        {"a negative friction",
         "coremask = ':1-3', gamma_ln_qm = -1.0,",
         {},
         1,
         "&qmmm: gamma_ln_qm = -1 must be at least 0 (line 2 of the group: \" abfqmmm = 1, "
         "coremask = ':1-3', gamma_ln_qm = -1.0,\")\n"},
        {"an undefined friction", "coremask = ':1-3',",
         [] { qmmm_module::qmmm_struct.gamma_ln_qm = std::nan(""); }, 1,
         "Fricition coefficient for QM region must be positive!\n"},
        {"no momentum correction",
         "coremask = ':1-3', mom_cons_type = 0, mom_cons_region = 9,",
         {},
         -1,
         "\nWARNING: no force correction is applied! Momentum conservation is not held!\n\n"
         "Breakable",
         "Force correction"},
        {"proportional force on all atoms",
         "coremask = ':1-3', mom_cons_type = -2,"
         "mom_cons_region = 3,",
         {},
         -1,
         "Proportional force is applied for momentum conservation\n"
         "Force correction is distributed only on all atoms\n\n"},
        {"momentum type 3",
         "coremask = ':1-3', mom_cons_type = 3,",
         {},
         1,
         "&qmmm: mom_cons_type = 3 must be between -2 and 2 (line 2 of the group: \" abfqmmm = 1, "
         "coremask = ':1-3', mom_cons_type = 3,\")\n"},
        {"momentum region 4",
         "coremask = ':1-3', mom_cons_region = 4,",
         {},
         1,
         "ERROR: mom_cons_region must be  0, 1, 2 or 3!\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto o = run(c.keys, c.change);
        EXPECT_EQ(o.status, c.status) << o.reader << o.out;
        // After a normal return the line may stand anywhere in the set-up's text. After a stop it
        // has to be the very last thing written, so reader and set-up texts are joined and
        // compared from the end.
        if (c.status == -1)
            EXPECT_NE(o.out.find(c.line), std::string::npos) << o.out;
        else // a value past its range stops the reader, before the set-up
            EXPECT_TRUE((o.reader + o.out).ends_with(c.line)) << o.reader << o.out;
        // An empty string is found at position 0 of any text, so without this guard each row that
        // names nothing absent would fail.
        if (!c.absent.empty())
            EXPECT_EQ(o.out.find(c.absent), std::string::npos) << o.out;
        Api_test::TearDown();
        SetUp();
    }
}

// Ids from a file: section A lists them (extended labels too), there is no initial-selection
// line, no completion and no section B, and the user ids are the file's.
TEST_F(Abfqmmm_setup, AnIdFileReplacesTheUserSelection) {
    testing::Scratch_folder dir("abfqmmm_setup");
    auto& p = abf::abfqmmm_param;
    // The first set-up gives `id` and `user_id` their size for this system; the lines below
    // overwrite the contents, which then go to the file.
    ASSERT_EQ(run("coremask = ':2@CA',").status, -1);
    // All atoms start from id 7, which section A does not list. That leaves six rows in the table
    // expected below, for the six atoms given another id.
    std::fill(p.id.begin(), p.id.end(), 7);
    std::fill(p.user_id.begin(), p.user_id.end(), 7);
    const Ints file_ids = {1, 2, 3, 4, 5, 6};
    for (int k = 0; k < 6; ++k) {
        p.id(k + 1) = file_ids[k];
        // The user ids run against the ids: atom 1 gets id 1 and user id 7, atom 6 gets id 6 and
        // user id 2. Exchanging the two columns while writing or reading would therefore show.
        p.user_id(k + 1) = 7 - k;
    }
    p.write_idrst_file = "ids.idrst";
    p.qmstep = p.nstlim = 1;
    abf::abfqmmm_write_idrst();
    Api_test::TearDown();
    SetUp();

    // The coremask still names the alpha carbon, atom 9, so that the file and the option disagree
    // about it.
    const auto o = run("coremask = ':2@CA', read_idrst_file = 'ids.idrst',");
    ASSERT_EQ(o.status, -1) << o.reader << o.out;
    EXPECT_NE(o.out.find("\n\n" + dashes + "\nA. Atom ids from idrst file   \n" + dashes + "\n\n" +
                         table({{1, core},
                                {2, " ext-core "},
                                {3, qm},
                                {4, "  ext-qm  "},
                                {5, buffer},
                                {6, "ext-buffer"}}) +
                         "\n"),
              std::string::npos)
        << o.out;
    EXPECT_EQ(o.out.find("Initial selection type"), std::string::npos);
    EXPECT_EQ(o.out.find("B. Automatic completion"), std::string::npos);
    // The comparison runs to the end of the text, so nothing may follow the warnings. The
    // additional line break after the centre type is the blank line that remains without the
    // initial selection.
    EXPECT_EQ(o.out.substr(o.out.find("Center type is center of mass\n\n")),
              "Center type is center of mass\n\n\n"
              "Fricition coefficient for QM region was not specified: gamma_ln_qm = gamma_ln\n\n"
              "Equal acceleration is applied for momentum conservation\n"
              "Force correction is distributed on CORE+QM atoms\n\n"
              "Breakable bond based atom selection is applied:\n"
              "WARNING: cut_bond_list_file is not specified!\n\n"
              "WARNING: oxidation_number_list_file is not specified!\n"
              "WARNING: all atom oxidation numbers are assumed to be 0\n"
              "         and only region specified charges are applied!\n\n");
    // The file covers all atoms of the system, not merely the six that section A lists.
    EXPECT_EQ(abfqmmm_test_contents(p.id).size(), static_cast<std::size_t>(p.natom));
    for (int k = 0; k < 6; ++k) {
        EXPECT_EQ(p.id(k + 1), file_ids[k]);
        EXPECT_EQ(p.user_id(k + 1), 7 - k);
    }
    // Atom 9 is what coremask selects, yet it keeps the file's 7: the ids read from the file win
    // over the option.
    EXPECT_EQ(p.id(9), 7);
    // Atom 1 with id 1 forms the core list by itself; the extended core atom with id 2 is not part
    // of it.
    EXPECT_EQ(abfqmmm_test_contents(p.core_list), (Ints{1}));
}

// A PDB-only run: the set-up's region update writes one frame and its two lines and the run
// ends with status 1, the first QM/MM pass having been the last.
TEST_F(Abfqmmm_setup, APdbOnlyRunWritesOneFrameAndEnds) {
    testing::Scratch_folder dir("abfqmmm_pdb");
    ASSERT_EQ(run("coremask = ':1-3', qmcut = 8.0, ntwpdb = -1, pdb_file = 'regions.pdb',").status,
              -1);
    const int natom = mm::memory.natom;
    // Counts calls of the callback that stands for the second QM/MM pass. It has to stay at 0,
    // since the run should end before that pass is asked for.
    std::int32_t second_passes = 0;
    std::string log_text;
    // The lambda is called on the spot so that the capture of unit 6 ends before the first
    // expectation is checked, while status and text are carried out.
    const int status = [&] {
        testing::Unit_capture log(6);
        const int st = testing::exit_status_of([&] {
            kestro_api::setup_steps::abfqmmm_after_first_pass(
                [&](std::span<const std::int32_t>, std::int32_t) { ++second_passes; });
        });
        log_text = log.text();
        return st;
    }();
    EXPECT_EQ(status, 1);
    EXPECT_EQ(second_passes, 0);
    EXPECT_EQ(log_text, "INFO: ntwpdb < 0 so this run was used only for generating pdb file!\n"
                        "INFO: printing is done, job has finished.\n");
    std::ifstream pdb("regions.pdb");
    std::string line;
    int atoms = 0, boxes = 0;
    // PDB records are told apart by their leading name. As many ATOM lines as atoms, together with
    // one CRYST1 line, means that a single frame was written.
    while (std::getline(pdb, line)) {
        atoms += line.starts_with("ATOM") ? 1 : 0;
        boxes += line.starts_with("CRYST1") ? 1 : 0;
    }
    EXPECT_EQ(atoms, natom);
    EXPECT_EQ(boxes, 1);
    // The run ended before the force array of the extended system was allocated.
    EXPECT_FALSE(abf::abfqmmm_param.frc_ext.allocated());
}

// Adds no set-up of its own: these tests build their systems themselves, in most cases through the
// library calls, and clean up between two set-ups. The global adaptive parameters are reset here,
// after the base clean-up, as in the other fixture.
class Abfqmmm_library : public testing::Api_test {
protected:
    void TearDown() override {
        Api_test::TearDown();
        abf::abfqmmm_param = {};
    }
};

using Record = qmmm_module::Qmmm_input_options;

// The solvated dipeptide without its box (vacuum electrostatics) through ext_kestro_setup_ with
// QM/MM options changed by `change` (MM atoms within 8 A of the quantum atoms, no QM/MM Ewald
// sum, one eigensolver); its set-up flag and run log.
testing::Setup_result qmmm_water(const std::function<void(Record&)>& change) {
    const std::vector<double> x = testing::restart_coordinates("ala2_water");
    const auto box = testing::restart_box("ala2_water");
    kestro_api::Kestro_input in = testing::gas_input();
    in.ifqnt = 1;
    auto options = std::make_unique<Record>();
    ext_qm_kestro_input_(options.get());
    options->qmcut = 8.0;
    options->qm_ewald = 0;
    options->diag_routine = 1; // not the timed choice: both runs take one eigensolver
    // Applied last, so a test can override the defaults as well as the three values set just
    // above.
    change(*options);
    testing::Setup_result r;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    // The padded topology name is a temporary that lives until the end of this statement, which
    // covers the call that uses its pointer.
    ext_kestro_setup_(testing::name_field(testing::topology_of("ala2_water")).c_str(), x.data(),
                      box.data(), &in, options.get(), &r.ierr);
    // Text still buffered in the units would be lost to the captures if they were read before this
    // flush.
    units::flush_all();
    // The leading colons are needed: inside this namespace a plain `testing` finds
    // kestro::testing, the project's helpers, before googletest.
    r.out = ::testing::internal::GetCapturedStdout();
    r.err = ::testing::internal::GetCapturedStderr();
    return r;
}

// Residue 2 is the core and its two neighbours the buffer, with neither a qmmask nor radii, so the
// selection rests on these masks and the bonds alone.
void adaptive(Record& o) {
    o.abfqmmm = 1;
    o.coremask = ":2";
    o.buffermask = ":1,3";
}

// The extended system of the first evaluation is the whole dipeptide (core and buffer, no radii
// on this road): its energy call is that of a plain QM/MM run with the dipeptide quantum.
TEST_F(Abfqmmm_library, SelectsTheExtendedSystemAndGivesItsForces) {
    // This plain set-up serves to count the bonds as the topology has them. The sum is needed
    // later, because the adaptive set-up must keep the full terms aside for the later systems.
    std::vector<double> x;
    ASSERT_EQ(testing::setup_ala2_water(x).ierr, 0);
    const int bonds = mm::memory.nbonh + mm::memory.nbona;
    ext_kestro_cleanup_();
    const auto plain = qmmm_water([](Record& o) { o.qmmask = ":1-3"; });
    ASSERT_EQ(plain.ierr, 0) << plain.out << plain.err;
    std::int32_t natom = 0;
    ext_kestro_natom_(&natom);
    const auto reference = testing::energy(natom);
    // With an SCF energy of zero, the comparison below could succeed without any quantum
    // calculation having taken part.
    ASSERT_NE(reference.pot.scf, 0.0);
    ext_kestro_cleanup_();

    const auto& p = abf::abfqmmm_param;
    // The second round starts from the state spoiled at the end of the first, system 2 and step 7,
    // and must still find both at 1 after its set-up.
    for (const int round : {1, 2}) {
        SCOPED_TRACE(round);
        const auto r = qmmm_water(adaptive);
        ASSERT_EQ(r.ierr, 0) << r.out << r.err;
        EXPECT_EQ(p.abfqmmm, 1);
        EXPECT_EQ(p.system, 1);
        EXPECT_EQ(p.qmstep, 1);
        // The core label passes along the bonds over the buffer residues.
        EXPECT_EQ(p.ncore, 22);
        EXPECT_EQ(p.nbuffer, 0);
        // The quantum mask is 1 for the 22 dipeptide atoms, which come first in the system, and 0
        // for all the water atoms.
        Ints mask(natom, 0);
        std::fill_n(mask.begin(), 22, 1);
        EXPECT_EQ(abfqmmm_test_contents(p.qm_mask), mask);
        EXPECT_EQ(qmmm_module::qmmm_struct.nquant, 22);
        EXPECT_EQ(qmmm_module::qmmm_nml.qmcut, 8.0);
        for (const abf::Reals* a : {&p.md_saved, &p.frc_combined, &p.frc_ext, &p.frc_core})
            EXPECT_EQ(a->size(), 3 * natom + restraints::nmr1.iscale);
        // The terms as read are kept for the later systems: every bond of the topology.
        EXPECT_EQ(p.saved_nbonh + p.saved_nbona, bonds);
        const auto e = testing::energy(natom);
        // Equal to the SCF convergence: runs under load converge along slightly different paths.
        EXPECT_NEAR(e.pot.scf, reference.pot.scf, 1e-6);
        EXPECT_NEAR(e.pot.tot, reference.pot.tot, 1e-6);
        // Forces get a wider margin than energies, 1e-4 against 1e-6. ASSERT ends the test at the
        // first component that is off instead of reporting thousands.
        for (int k = 0; k < 3 * natom; ++k)
            ASSERT_NEAR(e.f[k], reference.f[k], 1e-4) << k;
        // A later step's state is not carried into the next set-up.
        abf::abfqmmm_param.system = 2;
        abf::abfqmmm_param.qmstep = 7;
        ext_kestro_cleanup_();
    }
}

// A later evaluation takes the topology terms as read back into the work arrays, whatever the
// QM/MM part of the first one left there.
TEST_F(Abfqmmm_library, ALaterEvaluationTakesTheStoredTermsBack) {
    const std::vector<double> x = testing::restart_coordinates("ala2_water");
    ASSERT_EQ(testing::setup_captured(testing::name_field(testing::topology_of("ala2_water")), x,
                                      testing::gas_input())
                  .ierr,
              0);
    auto& m = mm::memory;
    // Both this lambda and `terms` read the globals when called, so one definition serves for the
    // state as read and for the state after the terms are taken back.
    const auto counts = [&] {
        return std::array<int, 7>{parms::numbnd, m.nbonh, m.nbona, m.ntheth,
                                  m.ntheta,      m.nphih, m.nphia};
    };
    // Gathers the charges of all atoms, up to 40 entries from each of four index arrays, and both
    // constants of each bond type in one vector, so a single comparison covers them. The arrays
    // count from 1, and the smaller of 40 and the size keeps the loop within short ones.
    const auto terms = [&] {
        std::vector<double> v(mm::charge.data(), mm::charge.data() + m.natom);
        for (const mm::Int_view* c :
             {&mm::bonds_inc_hydrogen_2, &mm::bonds_without_hydrogen_type,
              &mm::angles_without_hydrogen_3, &mm::dihedrals_inc_hydrogen_4})
            for (std::int64_t k = 1; k <= std::min<std::int64_t>(c->size(), 40); ++k)
                v.push_back((*c)(k));
        for (int t = 1; t <= parms::numbnd; ++t)
            v.push_back(parms::rk(t)), v.push_back(parms::req(t));
        return v;
    };
    // Taken before the clean-up, while the arrays still hold the terms of a run without QM/MM.
    const auto as_read = counts();
    const auto values = terms();
    ext_kestro_cleanup_();

    ASSERT_EQ(qmmm_water(adaptive).ierr, 0);
    // From here the work arrays are spoiled on purpose: wrong counts, zero charges, indices and
    // force constants. The 40 entries overwritten are the same ones that `terms` looks at, so
    // values left over from the set-up cannot pass for restored ones. The fills assume arrays of
    // at least 40 entries.
    m.nbonh = m.nbona = m.ntheth = m.ntheta = m.nphih = m.nphia = 1;
    std::fill_n(mm::charge.data(), m.natom, 0.0);
    std::fill_n(mm::bonds_inc_hydrogen_2.data(), 40, 0);
    std::fill_n(mm::dihedrals_inc_hydrogen_4.data(), 40, 0);
    std::fill(parms::rk.begin(), parms::rk.end(), 0.0);
    // The set-up leaves system at 1, the first evaluation; 2 makes the next call act as a later
    // one, which takes the stored terms back.
    abf::abfqmmm_param.system = 2;
    kestro_api::setup_steps::abfqmmm_terms();
    // Exact equality is right here: the terms are copied back, not computed again.
    EXPECT_EQ(counts(), as_read);
    EXPECT_EQ(terms(), values);
}

// The engine program's road: the option file's "qmmm" group sets up adaptive QM/MM on the
// solvated dipeptide; a PDB-only run writes its one frame and ends with status 1.
TEST_F(Abfqmmm_library, TheProgramsOptionFileRoadEndsAPdbOnlyRun) {
    testing::Scratch_folder dir("abfqmmm_program");
    // The stream is a temporary, so the file is closed, and its text written out, at the end of
    // this statement and before the program opens it.
    std::ofstream("run.in") << "adaptive regions\n &cntrl\n  imin = 0, nstlim = 5, ifqnt = 1,\n /\n"
                               " &qmmm\n  abfqmmm = 1, coremask = ':1-3', qmcut = 8.0,"
                               " qm_ewald = 0, ntwpdb = -1, pdb_file = 'regions.pdb',\n /\n";
    const auto data = [](const char* file) {
        return std::string(KESTRO_TEST_DATA) + "/ala2_water/" + file;
    };
    const std::vector<std::string> args = {
        "kestro",          "-O", "-i", "run.in", "-o", "run.out", "-p", data("system.top"), "-c",
        data("system.crd")};
    // Replaces what the program would ask of the process: its arguments, a constant clock, a
    // working folder name and an environment without variables. The run then does not depend on
    // the machine. The first lambda holds its own copy of the arguments.
    process_env::install({[args] { return args; },
                          [] { return process_env::Local_time{2026, 3, 7, 9, 5, 1}; },
                          [] { return std::string("/work/run"); },
                          [](std::string_view) { return std::optional<std::string>(); }});
    const int status = testing::exit_status_of([] { run_engine_program(); });
    // The program ends by its exit road and may leave its files open. Closing these units makes
    // sure that run.out is complete before it is read below.
    for (const int unit : {5, 6, 7, 8})
        if (units::is_open(unit))
            units::close(unit);
    // Gives the process its real arguments, clock and environment back, so that later tests do not
    // see the ones installed above.
    process_env::reset();
    kestro_api::release_system();
    EXPECT_EQ(status, 1);
    std::ifstream log_file("run.out");
    const std::string log((std::istreambuf_iterator<char>(log_file)),
                          std::istreambuf_iterator<char>());
    EXPECT_NE(log.find("A. User defined atoms         \n"), std::string::npos) << log;
    EXPECT_NE(log.find("Number of user defined core atoms:         22\n"), std::string::npos);
    EXPECT_TRUE(log.ends_with("INFO: ntwpdb < 0 so this run was used only for generating pdb "
                              "file!\nINFO: printing is done, job has finished.\n"))
        << log.substr(log.size() > 400 ? log.size() - 400 : 0);
    std::ifstream pdb("regions.pdb");
    std::string line;
    int atoms = 0, core = 0;
    while (std::getline(pdb, line)) {
        atoms += line.starts_with("ATOM") ? 1 : 0;
        // Counts the lines that carry the CORE_USER label; the 22 dipeptide atoms of ':1-3' should
        // have it and the waters should not.
        core += line.find("CORE_USER") != std::string::npos ? 1 : 0;
    }
    // More atoms than the dipeptide's 22 means that the waters are in the system too, so the ATOM
    // count below covers more than the core. The adaptive parameters are still filled at this
    // point, after release_system.
    EXPECT_GT(abf::abfqmmm_param.natom, 22);
    EXPECT_EQ(atoms, abf::abfqmmm_param.natom);
    EXPECT_EQ(core, 22);
    EXPECT_EQ(abf::abfqmmm_param.nstlim, 5);
}

} // namespace
} // namespace kestro

// The dprc option group: the stop when the correction is switched on, the model-slot count and
// the element symbols; what the assembling routines would hand a model library.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestro/core/file_io_dat.h"
#include "kestro/core/memory.h"
#include "kestro/qmmm/dprc.h"
#include "lib/tests/unit_capture.h"

namespace {

using namespace kestro;
using namespace kestro::dprcmod;

// The cases that read cleanly expect a status of -1, and those stopped by the reader expect 1.
struct Read {
    int status;
    std::string log;
    Dprc_type record;
};

// Puts a title line and an empty &cntrl group ahead of the given group on unit 5 and captures what
// goes to unit 6. Both helpers must exist before the read starts, and the log text has to be taken
// while its capture is still alive. The record is passed by reference, so it can be inspected
// after a stop as well.
Read read_group(const std::string& group) {
    Read out{};
    kestro::testing::Unit_capture log(6);
    kestro::testing::Unit_input in(5, "title\n &cntrl\n /\n" + group);
    out.status = kestro::testing::exit_status_of([&] { dprc_type_read_mdin(5, out.record); });
    out.log = log.text();
    return out;
}

TEST(Dprc, SwitchingTheCorrectionOnStopsWithFourLines) {
    const Read r = read_group(" &dprc\n idprc=1, mask=':1'\n /\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.log, " Cannot use idprc>0 within &dprc because velmo was not\n"
                     " configured to use deepmdkit. To use this feature, you\n"
                     " need to download and install deepmdkit and reconfigure\n"
                     " velmo with the -DKESTRO_DEEPMDKIT=ON configure switch.\n");
    // The group asked for 1, yet the record must show the correction as off once the read has
    // stopped.
    EXPECT_EQ(r.record.idprc, 0);
}

TEST(Dprc, AMalformedGroupIsAReadError) {
    const Read r = read_group(" &dprc\n idprc='x'\n /\n");
    EXPECT_EQ(r.status, 1);
    // The reader's reason, naming the key, comes first.
    EXPECT_EQ(r.log.rfind(" &dprc: bad integer value 'x' for key 'idprc'", 0), 0u) << r.log;
    // Only the start and the end of the log are pinned, so the text between the reason and this
    // closing line may vary.
    EXPECT_TRUE(r.log.ends_with("\nError reading namelist &dprc.\n")) << r.log;
}

// The switch takes 0 or 1 (1 asks for a model this build has not) and the cut-off no negative
// length; the refusal names the key, the value and what is allowed.
TEST(Dprc, SwitchAndCutOffRanges) {
    struct Case {
        const char* keys;
        const char* refusal; // empty: read
    };
    const Case cases[] = {
        {"idprc=2", "&dprc: idprc = 2 must be 0 or 1"},
        {"idprc=-1", "&dprc: idprc = -1 must be 0 or 1"},
        {"rcut=-0.5", "&dprc: rcut = -0.5 must be at least 0"},
        {"idprc=0, rcut=0.0", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        const Read r = read_group(" &dprc\n " + std::string(c.keys) + "\n /\n");
        // An empty refusal marks a row that must read without a stop, and the checks below apply
        // to the refused rows alone.
        if (*c.refusal == '\0') {
            EXPECT_EQ(r.status, -1) << r.log;
            continue;
        }
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.log.rfind(" " + std::string(c.refusal) + " (line 2 of the group", 0), 0u)
            << r.log;
        EXPECT_TRUE(r.log.ends_with("\nError reading namelist &dprc.\n")) << r.log;
    }
}

// A slot counts once, whichever of the two lists fills it. Names in interfile(1) and intrafile(1)
// share slot 1, which makes one model, and the requested avg=1 comes back as 0. Names in
// interfile(1) and intrafile(2) fill two slots, so several_models is 1 and avg=3 is kept.
TEST(Dprc, ModelSlotsDecideSeveralModelsAndAvg) {
    struct Case {
        const char* name;
        std::string group;
        int several, avg;
    };
    const Case cases[] = {
        {"one slot with both lists", " &dprc\n interfile(1)='a.pb', intrafile(1)='b.pb', avg=1 /\n",
         0, 0},
        {"two slots", " &dprc\n interfile='a.pb','c.pb', avg=1 /\n", 1, 1},
        {"inter slot 1 and intra slot 2", " &dprc\n interfile(1)='a', intrafile(2)='b', avg=3 /\n",
         1, 3},
        {"no model", " &dprc\n avg=1 /\n", 0, 0},
    };
    // Has to be set before the reads, because the record takes its frame interval from this
    // global; rows with one model or none get 25 too.
    file_io_dat::ntwx = 25;
    for (const Case& c : cases) {
        const Read r = read_group(c.group);
        EXPECT_EQ(r.status, -1) << c.name << "\n" << r.log;
        EXPECT_EQ(r.record.several_models, c.several) << c.name;
        EXPECT_EQ(r.record.avg, c.avg) << c.name;
        EXPECT_EQ(r.record.frame_interval, 25) << c.name;
    }
    // The global outlives the test, so it goes back to 0 for whatever runs next in the same
    // process.
    file_io_dat::ntwx = 0;
}

TEST(Dprc, TextsAreLeftJustifiedAndOptionsStored) {
    const Read r = read_group(" &dprc\n idprc=0, mask='  :WAT', rcut=6.5, intrafile(3)='  m.pb' /\n");
    ASSERT_EQ(r.status, -1) << r.log;
    EXPECT_EQ(r.record.mask.str(), ":WAT");
    // Slots count from 1 in the input and from 0 in the record, so intrafile(3) lands at index 2.
    EXPECT_EQ(r.record.intrafile[2].str(), "m.pb");
    EXPECT_TRUE(r.record.interfile[0].blank());
    EXPECT_DOUBLE_EQ(r.record.rcut, 6.5);
}

// Covers both edges of the table: 86 still has a symbol, while 87, 0 and negative numbers all give
// the XX placeholder.
TEST(Dprc, ElementSymbols) {
    struct Case {
        int z;
        const char* symbol;
    };
    for (const Case c : {Case{8, "O    "}, Case{1, "H    "}, Case{17, "Cl   "}, Case{86, "Rn   "},
                         Case{0, "XX   "}, Case{87, "XX   "}, Case{-3, "XX   "}}) {
        char s[5];
        // The routine fills five characters padded with blanks, and no terminator is assumed: the
        // string below is built with an explicit length of 5.
        get_atomic_symbol_from_number(c.z, s);
        EXPECT_EQ(std::string(s, 5), c.symbol) << c.z;
    }
}

// A water (residue 1) and a carbon atom (residue 2) in the engine's views.
class Dprc_iface : public ::testing::Test {
protected:
    // The engine's views are made from raw pointers into the fixture's vectors, so the vectors are
    // filled first. A test that resized one afterwards would leave its view dangling.
    void SetUp() override {
        namespace mm = memory_module;
        dprc_nml = {};
        // Set directly on the record, since reading idprc=1 from a group stops the run.
        dprc_nml.idprc = 1;
        names = {Word4("O"), Word4("H1"), Word4("H2"), Word4("C1")};
        types = {Word4("OW"), Word4("HW"), Word4("HW"), Word4("CT")};
        labels = {Word4("WAT"), Word4("MOL")};
        // First atom of each residue, counted from 1, with one closing entry past the last atom:
        // residue 1 holds atoms 1 to 3, residue 2 holds atom 4, and 5 is natom + 1.
        ipres = {1, 4, 5};
        mass = {16.0, 1.008, 1.008, 12.01};
        crd = {0, 0, 0, 0.96, 0, 0, -0.24, 0.93, 0, 3, 3, 3};
        mm::memory.natom = 4;
        mm::memory.nres = 2;
        mm::atom_name = mm::Word_view(names.data(), 4);
        mm::velmo_atom_type = mm::Word_view(types.data(), 4);
        mm::residue_label = mm::Word_view(labels.data(), 2);
        mm::residue_pointer = mm::Int_view(ipres.data(), 3);
        mm::mass = mm::Real_view(mass.data(), 4);
        mm::coordinate = mm::Real_view2(crd.data(), 3, 4);
    }
    // Clears the global views before the vectors behind them are destroyed with the fixture, and
    // releases the integer array that one of the tests allocates.
    void TearDown() override {
        namespace mm = memory_module;
        mm::atom_name = {};
        mm::velmo_atom_type = {};
        mm::residue_label = {};
        mm::residue_pointer = {};
        mm::mass = {};
        mm::coordinate = {};
        mm::ix.release();
        mm::memory = {};
        dprc_nml = {};
        dprc_models = {};
    }
    std::vector<Word4> names, types, labels;
    std::vector<std::int32_t> ipres;
    std::vector<double> mass, crd;
};

// Both lists keep four pointers, so a slot number means the same model in each; an unused slot is
// an empty string, not a gap closed up. Here ninter is 2 with names at indexes 0 and 2, and nintra
// is 1 with its name at index 1.
TEST_F(Dprc_iface, SelectionAndModelFileLists) {
    dprc_nml.mask = ":WAT";
    dprc_nml.interfile[0] = "a.pb";
    dprc_nml.interfile[2] = "dir/c.pb";
    dprc_nml.intrafile[1] = "b.pb";
    new_dprc_iface();
    EXPECT_EQ(dprc_nml.selection, (std::vector<std::int32_t>{1, 1, 1, 0}));
    EXPECT_EQ(dprc_nml.mask.str(), ":WAT"); // the record's mask is not marked
    EXPECT_EQ(dprc_models.ninter, 2);
    EXPECT_EQ(dprc_models.nintra, 1);
    ASSERT_EQ(dprc_models.inter.pointers.size(), 4u);
    ASSERT_EQ(dprc_models.intra.pointers.size(), 4u);
    const char* inter[] = {"a.pb", "", "dir/c.pb", ""};
    const char* intra[] = {"", "b.pb", "", ""};
    for (int j = 0; j < 4; ++j) {
        EXPECT_STREQ(dprc_models.inter.pointers[j], inter[j]) << j;
        EXPECT_STREQ(dprc_models.intra.pointers[j], intra[j]) << j;
    }
    // A mask of blanks selects nothing; the correction off builds nothing.
    dprc_nml.mask = "";
    new_dprc_iface();
    EXPECT_EQ(dprc_nml.selection, (std::vector<std::int32_t>{0, 0, 0, 0}));
    dprc_nml.idprc = 0;
    // Emptied by hand so that a selection still empty after the call proves that nothing was built
    // with idprc at 0.
    dprc_nml.selection.clear();
    new_dprc_iface();
    EXPECT_TRUE(dprc_nml.selection.empty());
}

TEST_F(Dprc_iface, StepInputOfTheSelectedAtoms) {
    namespace mm = memory_module;
    dprc_nml.mask = "@O,C1";
    new_dprc_iface();
    Dprc_step step = assemble_dprc_step(crd);
    // Selected atoms are numbered from 0, so atoms 1 and 4 give 0 and 3. Residue numbers count
    // from 1, and they and the coordinates cover the whole system, not just the selection.
    EXPECT_EQ(step.idxs, (std::vector<std::int32_t>{0, 3}));
    EXPECT_EQ(step.crd, crd);
    EXPECT_EQ(step.residues, (std::vector<std::int32_t>{1, 1, 1, 2}));
    // Elements from names and masses without the topology's list...
    EXPECT_EQ(step.atomic_numbers, (std::vector<std::int32_t>{8, 6}));
    ASSERT_EQ(step.names.pointers.size(), 2u);
    EXPECT_STREQ(step.names.pointers[0], "O");
    // The symbol comes from the atomic number 6, not from the atom name C1.
    EXPECT_STREQ(step.names.pointers[1], "C");
    // ... and the topology's list when its presence word says so.
    ASSERT_TRUE(mm::ix.allocate(10));
    // A position counted from 1, so the presence word sits at begin() + 2 and the numbers of atoms
    // 1 to 4 follow it. The selected atoms 1 and 4 therefore get 9 and 0, and 0 has no symbol but
    // XX.
    mm::memory.atomicnumber_off = 3;
    const std::vector<std::int32_t> listed{1, 9, 3, 3, 0};
    std::copy(listed.begin(), listed.end(), mm::ix.begin() + 2);
    step = assemble_dprc_step(crd);
    EXPECT_EQ(step.atomic_numbers, (std::vector<std::int32_t>{9, 0}));
    EXPECT_STREQ(step.names.pointers[0], "F");
    EXPECT_STREQ(step.names.pointers[1], "XX");
}

TEST_F(Dprc_iface, ActiveLearningFramesEveryIntervalWithSeveralModels) {
    dprc_nml.mask = ":1";
    dprc_nml.frame_interval = 3;
    new_dprc_iface();
    for (const bool several : {true, false}) {
        SCOPED_TRACE(several ? "several models" : "one model");
        dprc_nml.several_models = several ? 1 : 0;
        // Starting from 0 makes the first step write a frame. With an interval of 3, steps 1, 4
        // and 7 of the seven write, which gives "1001001".
        dprc_nml.frame_countdown = 0;
        kestro::testing::Unit_capture log(6);
        std::string frames;
        double energy = 2.5;
        std::vector<double> forces(12, 1.0);
        for (int step = 1; step <= 7; ++step) {
            cpt_dprc_iface(crd, energy, forces);
            frames += dprc_nml.write_frame ? '1' : '0';
        }
        EXPECT_EQ(frames, several ? "1001001" : "0000000");
        const std::string line =
            "Active learning frame written with max. frc. std.:     0.00000 kcal/mol/A\n";
        EXPECT_EQ(log.text(), several ? line + line + line : "");
        // Energy and forces start from values other than zero, so that any contribution or reset
        // by the call would show.
        EXPECT_EQ(energy, 2.5);
        EXPECT_EQ(forces, std::vector<double>(12, 1.0));
    }
}

} // namespace

/*
 * Feeds small topologies to rdparm1 as text on a Fortran-style unit and checks the counts it
 * stores, the error flag or exit status it ends with and the messages it writes. Most inputs are
 * made from one fixture file by text helpers that rewrite the POINTERS numbers or add and hide
 * sections. The reader leaves its results in global records, so the test class resets them before
 * a read, and the table tests repeat that reset for each case. A last test calls need_to_bail
 * directly.
 */
#include "kestro/input/rdparm1.h"

#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "kestro/core/amoeba_mdin.h"
#include "kestro/core/charmm_mod.h"
#include "kestro/core/ew_cntrl.h"
#include "kestro/core/ff11_mod.h"
#include "kestro/core/file_io_dat.h"
#include "kestro/core/memory.h"
#include "kestro/core/parms.h"
#include "kestro/core/run_options.h"
#include "kestro/terms/extra_pts.h"
#include "lib/constants.h"
#include "lib/nxtsec.h"
#include "lib/tests/unit_capture.h"

namespace kestro {
namespace {

using testing::exit_status_of;
using testing::slurp;
using testing::Unit_capture;
using testing::Unit_input;

constexpr int top_unit = 8;

std::string fixture(const std::string& name) {
    return slurp(std::string(KESTRO_TEST_DATA) + "/topology/" + name);
}

// The POINTERS values of a new-style topology (fields of 8 columns).
std::vector<int> pointers_of(const std::string& text) {
    // The fields are cut by column below, so a fixture in another format must fail here instead of
    // giving wrong numbers.
    const std::string head = "%FLAG POINTERS\n%FORMAT(10I8)\n";
    std::size_t at = text.find(head);
    if (at == std::string::npos)
        throw std::runtime_error("the POINTERS section is no longer in (10I8)");
    at += head.size();
    // The next section's flag bounds the loop, so POINTERS may not be the last section of the
    // text.
    const std::size_t end = text.find("%FLAG", at);
    std::vector<int> values;
    std::size_t line_start = at;
    while (line_start < end) {
        const std::size_t line_end = text.find('\n', line_start);
        // Only whole fields count: 33 values fill three lines of 80 columns and 24 columns of a
        // fourth, which gives 10 + 10 + 10 + 3.
        for (std::size_t f = line_start; f + 8 <= line_end; f += 8)
            values.push_back(std::stoi(text.substr(f, 8)));
        line_start = line_end + 1;
    }
    return values;
}

// Rewrites the POINTERS section with `values`, `per_line` fields of `width` columns.
void set_pointers(std::string& text, const std::vector<int>& values, int width = 8,
                  int per_line = 10) {
    // The section is replaced together with its flag and format lines, so the declared format
    // matches the fields written. Searching from at + 1 skips the section's own flag and finds the
    // next one.
    const std::size_t at = text.find("%FLAG POINTERS\n");
    const std::size_t end = text.find("%FLAG", at + 1);
    std::string section =
        "%FLAG POINTERS\n%FORMAT(" + std::to_string(per_line) + "I" + std::to_string(width) + ")\n";
    for (std::size_t i = 0; i < values.size(); ++i) {
        const std::string v = std::to_string(values[i]);
        // Values are right-justified. A value must fit its field, because the unsigned difference
        // would wrap for a longer one.
        section += std::string(width - v.size(), ' ') + v;
        // A line ends when it is full or when the values run out; 30 values at 10 per line give
        // three line ends, with no blank line after them.
        if ((i + 1) % per_line == 0 || i + 1 == values.size())
            section += "\n";
    }
    text.replace(at, end - at, section);
}

// Changes one value; values wider than 8 columns are written in (10I12).
void set_pointer(std::string& text, int position, int value) {
    // This parses (10I8) only, so a text already rewritten with wider fields cannot be changed
    // again through this function.
    std::vector<int> p = pointers_of(text);
    // Positions count from 1, and one past the last value throws instead of changing nothing.
    p.at(position - 1) = value;
    // 99999999 still fits 8 columns, while 120000000 has nine digits and moves the whole section
    // to 12 columns.
    set_pointers(text, p, std::to_string(value).size() > 8 ? 12 : 8);
}

// The text must contain ATOM_NAME, as the new section goes in front of it. `fmt` carries its own
// parentheses, and `lines` must end with a line end, or the next flag would be joined to the data.
void add_section(std::string& text, const std::string& name, const std::string& fmt,
                 const std::string& lines) {
    text.insert(text.find("%FLAG ATOM_NAME"), "%FLAG " + name + "\n%FORMAT" + fmt + "\n" + lines);
}

void remove_section(std::string& text, const std::string& name) {
    // The section is renamed and its data stay, so the reader meets an unknown section where the
    // wanted one was. The line end in the search keeps a longer name with the same beginning from
    // matching.
    text.replace(text.find("%FLAG " + name + "\n"), 6 + name.size(), "%FLAG GONE_" + name);
}

// A new fixture object does not clear the globals that the reader fills, so SetUp puts them into a
// known state. The table tests also call it themselves.
class Rdparm1 : public ::testing::Test {
protected:
    void SetUp() override {
        nxtsec_silence();
        memory_module::memory = {};
        run_options::mdi = {};
        // The unset value differs from an explicit 0: an IPOL section replaces an unset option
        // silently, but replacing a 0 by 1 gives a warning.
        run_options::mdi.ipol = constants::unset_ipol;
        run_options::boxi = {};
        ewald::ewcntrl = {};
        // Starting from 1 lets the CHARMM cases show that the reader switches this to 0.
        ewald::ewcntrl.chngmask = 1;
        fr_ptr = {};
        parms::nttyp = 0;
        amoeba_mdin::iamoeba = 0;
        charmm_mod::charmm_active = 0;
        ff11_mod::cmap_active = 0;
        file_io_dat::title = "";
    }

    // Reads `text` as the topology; the error flag, or -(exit status) when the run ended.
    int read(const std::string& text) {
        Unit_input top(top_unit, text);
        // A value that no test expects, so a return without a set error flag is noticed.
        std::int32_t ierr = -99;
        const int status = exit_status_of([&] { rdparm1(top_unit, ierr); });
        // -1 from exit_status_of means a normal return, and then the flag is the result. A run
        // ended with status 1 gives -1, which stays apart from an error flag of 1.
        return status == -1 ? ierr : -status;
    }

    // Tests with a single read check this capture; the table tests open another one per case, so
    // that messages of different cases do not mix.
    Unit_capture log{6};
};

TEST_F(Rdparm1, NewStyleHeadFillsTheRecords) {
    memory_module::memory.ncopy = 77; // must be overwritten
    ASSERT_EQ(read(fixture("formyl_nme.prmtop")), 0);
    const auto& m = memory_module::memory;
    EXPECT_EQ(file_io_dat::title.str(), "formyl methylamine fragment, two residues");
    EXPECT_EQ(m.natom, 6);
    EXPECT_EQ(m.ntypes, 4);
    EXPECT_EQ(m.nbonh, 2);
    EXPECT_EQ(m.ntheth, 4);
    EXPECT_EQ(m.nphih, 3);
    EXPECT_EQ(m.nnb, 16);
    EXPECT_EQ(m.nres, 2);
    EXPECT_EQ(m.nbona, 3);
    EXPECT_EQ(m.ntheta, 2);
    EXPECT_EQ(m.nphia, 1);
    EXPECT_EQ(parms::numbnd, 3);
    EXPECT_EQ(parms::numang, 3);
    EXPECT_EQ(parms::nptra, 2);
    EXPECT_EQ(m.nsolty, 4);
    EXPECT_EQ(m.nresmax, 3);
    EXPECT_EQ(m.ncopy, 0);
    EXPECT_EQ(parms::nttyp, 10); // 4 types: 4 * 5 / 2 pairs
    // No IPOL section and no ipol option: no polarisation.
    EXPECT_EQ(run_options::mdi.ipol, 0);
    EXPECT_EQ(ewald::ewcntrl.polarizable, 0);
    EXPECT_EQ(ewald::ewcntrl.induced, 0);
    EXPECT_EQ(charmm_mod::charmm_active, 0);
    EXPECT_EQ(ff11_mod::cmap_active, 0);
    EXPECT_EQ(log.text(), "");
}

TEST_F(Rdparm1, OldStyleTwinReadsTheSameHead) {
    // The three records set to 77 belong to positions 31 to 33, which this file lacks. They must
    // become 0, since a stale count from an earlier read would otherwise survive.
    memory_module::memory.ncopy = 77;
    parms::c4pairwise = 77;
    fr_ptr.numextra = 77;
    ASSERT_EQ(read(fixture("formyl_nme_old.prmtop")), 0);
    const auto& m = memory_module::memory;
    EXPECT_EQ(file_io_dat::title.str(), "formyl methylamine fragment, two residues");
    EXPECT_EQ(m.natom, 6);
    EXPECT_EQ(m.nnb, 16);
    EXPECT_EQ(m.nphia, 1);
    EXPECT_EQ(m.nresmax, 3);
    // The third line stops after position 30.
    EXPECT_EQ(fr_ptr.numextra, 0);
    EXPECT_EQ(m.ncopy, 0);
    EXPECT_EQ(parms::c4pairwise, 0);
    EXPECT_EQ(parms::nttyp, 10);
}

TEST_F(Rdparm1, HeadLayoutsAndShortLastLines) {
    const std::string base = fixture("formyl_nme.prmtop");
    std::vector<int> p = pointers_of(base);
    ASSERT_EQ(p.size(), 33u);
    // Three different nonzero values reveal a swap or a shift between the last positions. The
    // first must not exceed the 6 atoms, or the topology would be refused.
    p[30] = 2; // numextra
    p[31] = 3; // ncopy
    p[32] = 4; // c4pairwise
    // `count` values are written in the given layout; the last three members are what the reader
    // should store, with 0 for a position that was cut off.
    struct Case {
        const char* name;
        int width, per_line, count;
        int numextra, ncopy, c4;
    };
    // With 33 values, rows of 10 leave 3 on the last line and rows of 12 leave 9. Cutting to 31 in
    // rows of 10 leaves a single value there, and 32 in rows of 12 leaves 8.
    const Case cases[] = {
        {"(10I8), 3 values on the last line", 8, 10, 33, 2, 3, 4},
        {"(12I6), 9 values on the last line", 6, 12, 33, 2, 3, 4},
        {"(10I8) ending after position 31", 8, 10, 31, 2, 0, 0},
        {"(12I6) ending after position 32", 6, 12, 32, 2, 3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The framework calls SetUp once per test, not per loop pass; without this call, values
        // from the previous case could satisfy the checks.
        SetUp();
        std::string text = base;
        set_pointers(text, std::vector<int>(p.begin(), p.begin() + c.count), c.width, c.per_line);
        ASSERT_EQ(read(text), 0);
        // nnb is word 11, which opens the second line in rows of 10 but is still on the first in
        // rows of 12, so this checks that the format is followed.
        EXPECT_EQ(memory_module::memory.nnb, 16);
        EXPECT_EQ(memory_module::memory.nresmax, 3);
        EXPECT_EQ(fr_ptr.numextra, c.numextra);
        EXPECT_EQ(memory_module::memory.ncopy, c.ncopy);
        EXPECT_EQ(parms::c4pairwise, c.c4);
    }
}

// POINTERS with the three Gaussian-dipole pair counts as words 32 to 34, and the 1-2 LIST.
void with_pair_counts(std::string& t) {
    std::vector<int> p = pointers_of(t);
    // The fixture has 33 words, so this adds one. The words from 32 on are then overwritten.
    p.resize(34);
    p[31] = 2;
    p[32] = 3;
    p[33] = 1;
    set_pointers(t, p);
    // The presence of this section is what makes the reader take words 32 to 34 as pair counts.
    add_section(t, "1-2 LIST", "(10I8)", "       0       3       3       6\n");
}

// One row of the table below. `mutate` edits a copy of the fixture text, `preset` sets globals as
// options or leftovers would, and after the read `check` looks at the records.
struct Mutation {
    const char* name;
    std::function<void(std::string&)> mutate;
    std::function<void()> preset;
    int result; // error flag, or -(exit status)
    std::function<void()> check;
    // The expected output, compared exactly. An empty text together with result -1 asks only that
    // some message was written; with any other result it asks for silence.
    std::string log;
};

TEST_F(Rdparm1, Mutations) {
    // The title has 41 characters, so the case that appends 50 more expects it back with 39 of
    // them, 80 in all.
    const std::string title = "formyl methylamine fragment, two residues";
    // Expected when the IPOL section disagrees with an option that was set; an unset or equal
    // option gives no output.
    const std::string warning = "\nWarning: ipol has been retired.\n"
                                "  ipol is replaced by the value in prmtop.\n\n";
    auto none = [] {};
    // Each row changes one aspect of a valid topology. The size limits sit just past a boundary
    // where possible: 46341 squared is 2147488281, above the 32-bit maximum of 2147483647, while
    // 46340 squared still fits. That row also expects nttyp to stay 0, so the refusal must come
    // before the pair count is stored.
    const Mutation cases[] = {
        {"CTITLE beats TITLE",
         [](std::string& t) { add_section(t, "CTITLE", "(a80)", "the charmm title\n"); }, none, 0,
         [] { EXPECT_EQ(file_io_dat::title.str(), "the charmm title"); }, ""},
        {"title longer than 80 columns keeps 80",
         [&](std::string& t) { t.insert(t.find(title) + title.size(), std::string(50, 'x')); },
         none, 0,
         [&] { EXPECT_EQ(file_io_dat::title.str(), title + std::string(80 - title.size(), 'x')); },
         ""},
        {"no title section", [](std::string& t) { remove_section(t, "TITLE"); }, none, 1, none,
         "ERROR: Flag \"TITLE\" not found in PARM file\n"},
        {"no POINTERS section", [](std::string& t) { remove_section(t, "POINTERS"); }, none, 1,
         none, "ERROR: Flag \"POINTERS\" not found in PARM file\n"},
        {"nparm 1 refused", [](std::string& t) { set_pointer(t, 10, 1); }, none, 1,
         [] { EXPECT_EQ(memory_module::memory.natom, 6); },
         "  *** THIS VERSION WILL NOT ACCEPT TOPOLOGY FILES\n"
         "      THAT WERE CREATED BY TREVOK, WITH NPARM=1\n"
         "      USE A VERSION COMPILED WITH -DLES \n"
         " -- the topology has NPARM = 1 in its POINTERS section\n"},
        {"IPOL 5", [](std::string& t) { add_section(t, "IPOL", "(1I8)", "       5\n"); }, none, 0,
         [] {
             // 5 is the value for which polarizable is not simply ipol: it becomes 2, while
             // induced keeps 5. The rows with 1 and 4 expect polarizable to equal ipol.
             EXPECT_EQ(run_options::mdi.ipol, 5);
             EXPECT_EQ(ewald::ewcntrl.polarizable, 2);
             EXPECT_EQ(ewald::ewcntrl.induced, 5);
         },
         ""},
        {"IPOL 1 against option ipol 0",
         [](std::string& t) { add_section(t, "IPOL", "(1I8)", "       1\n"); },
         [] { run_options::mdi.ipol = 0; }, 0,
         [] {
             // The section wins over the option, even an explicit 0.
             EXPECT_EQ(run_options::mdi.ipol, 1);
             EXPECT_EQ(ewald::ewcntrl.polarizable, 1);
         },
         warning},
        {"IPOL equal to the option",
         [](std::string& t) { add_section(t, "IPOL", "(1I8)", "       4\n"); },
         [] { run_options::mdi.ipol = 4; }, 0, [] { EXPECT_EQ(ewald::ewcntrl.polarizable, 4); },
         ""},
        {"option ipol kept without IPOL", [](std::string&) {}, [] { run_options::mdi.ipol = 3; }, 0,
         [] { EXPECT_EQ(ewald::ewcntrl.induced, 3); }, ""},
        {"AMOEBA switches induced dipoles on", [](std::string&) {},
         [] { amoeba_mdin::iamoeba = 1; }, 0,
         [] {
             // Here ipol ends at 0, so induced can only have come from the AMOEBA switch, and
             // polarizable must not follow it.
             EXPECT_EQ(ewald::ewcntrl.polarizable, 0);
             EXPECT_EQ(ewald::ewcntrl.induced, 1);
         },
         ""},
        {"CHARMM on the second force-field line",
         [](std::string& t) {
             add_section(t, "FORCE_FIELD_TYPE", "(i2,a78)", " 2 first line\n 2 CHARMM  31\n");
         },
         none, 0,
         [] {
             EXPECT_EQ(charmm_mod::charmm_active, 1);
             EXPECT_EQ(ewald::ewcntrl.chngmask, 0);
         },
         ""},
        {"one force-field line without CHARMM",
         [](std::string& t) {
             // The counterpart of the row above: the section's presence alone must not switch
             // CHARMM on.
             add_section(t, "FORCE_FIELD_TYPE", "(i2,a78)", " 1 some force field\n");
         },
         none, 0,
         [] {
             EXPECT_EQ(charmm_mod::charmm_active, 0);
             EXPECT_EQ(ewald::ewcntrl.chngmask, 1);
         },
         ""},
        {"force-field count 0 reads one line",
         [](std::string& t) {
             // A count of 0 must still read the one line there. The CMAP_COUNT section behind it
             // shows that the reader goes on to later sections afterwards.
             add_section(t, "FORCE_FIELD_TYPE", "(i2,a78)", " 0 CHARMM  36\n");
             add_section(t, "CMAP_COUNT", "(2I8)", "       1       1\n");
         },
         none, 0,
         [] {
             EXPECT_EQ(charmm_mod::charmm_active, 1);
             EXPECT_EQ(ff11_mod::cmap_active, 1);
         },
         ""},
        {"force-field count past the section",
         [](std::string& t) { add_section(t, "FORCE_FIELD_TYPE", "(i2,a78)", "99 CHARMM\n"); },
         none, -1, none, ""},
        {"CMAP_COUNT present",
         [](std::string& t) { add_section(t, "CMAP_COUNT", "(2I8)", "       1       1\n"); }, none,
         0, [] { EXPECT_EQ(ff11_mod::cmap_active, 1); }, ""},
        {"bond count differs from its copy", [](std::string& t) { set_pointer(t, 4, 2); }, none, -1,
         none,
         " Kestro no longer allows constraints in prmtop \"<file>\"\n"
         " ...POINTERS MBONA = 2 but NBONA = 3\n"
         " ...must have nbona=mbona, ntheta=mtheta, nphi=mphi\n"},
        {"dihedral count differs from its copy", [](std::string& t) { set_pointer(t, 8, 0); }, none,
         -1, none,
         " Kestro no longer allows constraints in prmtop \"<file>\"\n"
         " ...POINTERS MPHIA = 0 but NPHIA = 1\n"
         " ...must have nbona=mbona, ntheta=mtheta, nphi=mphi\n"},
        {"negative natom", [](std::string& t) { set_pointer(t, 1, -6); }, none, 1, none,
         "ERROR: POINTERS count natom = -6 is negative\n"},
        {"perturbed bonds without a perturbation topology",
         [](std::string& t) { set_pointer(t, 22, 1); }, none, 1, none,
         "ERROR: POINTERS counts of perturbed bonds, angles and dihedrals (NBPER = 1, NGPER = 0, "
         "NDPER = 0) must be 0 when IFPERT is 0\n"},
        {"more extra points than atoms", [](std::string& t) { set_pointer(t, 31, 99999999); },
         none, 1, none, "ERROR: POINTERS count numextra = 99999999 is larger than natom = 6\n"},
        {"negative nnb", [](std::string& t) { set_pointer(t, 11, -1); }, none, 1, none,
         "ERROR: POINTERS count nnb = -1 is negative\n"},
        {"nres larger than natom", [](std::string& t) { set_pointer(t, 12, 7); }, none, 1, none,
         "ERROR: POINTERS count nres = 7 is larger than natom = 6\n"},
        {"ntypes squared beyond 32 bits", [](std::string& t) { set_pointer(t, 2, 46341); }, none, 1,
         [] { EXPECT_EQ(parms::nttyp, 0); },
         "ERROR: POINTERS count ntypes = 46341 is too large for 32-bit array sizes\n"},
        {"natom blocks beyond 32 bits", [](std::string& t) { set_pointer(t, 1, 120000000); }, none,
         1, none, "ERROR: POINTERS count natom = 120000000 is too large for 32-bit array sizes\n"},
        {"dihedral lists beyond 32 bits",
         [](std::string& t) {
             std::vector<int> p = pointers_of(t);
             // Words 8 and 15 hold the dihedral count and its copy, so both change; changing one
             // would trip the comparison of the copies first. The sum in the message is 3 +
             // 60000000 + 0.
             p[7] = p[14] = 60000000;
             set_pointers(t, p);
         },
         none, 1, none,
         "ERROR: POINTERS dihedral count nphih + nphia + ndihed_pert = 60000003 is too large "
         "for 32-bit array sizes\n"},
        {"Gaussian-dipole pair counts are neither copies nor C4 terms", with_pair_counts,
         [] { parms::c4pairwise = 77; }, 0,
         [] {
             // Words 32 and 33 hold 2 and 3 here, yet both records must be 0. The preset 77 shows
             // that the C4 count is cleared and not just left alone.
             EXPECT_EQ(memory_module::memory.ncopy, 0);
             EXPECT_EQ(parms::c4pairwise, 0);
         },
         ""},
        {"pair counts with LES sections are read two ways",
         [](std::string& t) {
             // Both sections lay claim to word 32, so the reader has to refuse instead of choosing
             // one meaning.
             with_pair_counts(t);
             add_section(t, "LES_NTYP", "(10I8)", "       1\n");
         },
         none, 1, none,
         "ERROR: POINTERS words 32 to 34 are read two ways: the 1-2 LIST section makes them pair "
         "counts, the LES_NTYP section makes word 32 the LES copy count\n"},
        {"pair counts with C4 coefficients are read two ways",
         [](std::string& t) {
             // The same conflict on word 33, between a pair count and the number of C4 terms.
             with_pair_counts(t);
             add_section(t, "LENNARD_JONES_DCOEF", "(10I8)", "       1       2       3\n");
         },
         none, 1, none,
         "ERROR: POINTERS words 32 to 34 are read two ways: the 1-2 LIST section makes them pair "
         "counts, the LENNARD_JONES_DCOEF section makes word 33 the C4 count\n"},
        {"words 32 and 33 without pair lists are copies and C4 terms",
         [](std::string& t) {
             // Word 33 is 3, as in with_pair_counts, but without the 1-2 LIST section it is the C4
             // count.
             std::vector<int> p = pointers_of(t);
             p.resize(33);
             p[31] = 0;
             p[32] = 3;
             set_pointers(t, p);
         },
         none, 0, [] { EXPECT_EQ(parms::c4pairwise, 3); }, ""},
        {"POINTERS shorter than its layout",
         [](std::string& t) {
             // Dropping 13 of 33 values leaves two full lines of 10. Words 31 to 33 may be absent,
             // but here earlier ones are missing too, and the run ends.
             const std::vector<int> p = pointers_of(t);
             set_pointers(t, std::vector<int>(p.begin(), p.end() - 13));
         },
         none, -1, none, ""},
    };
    const std::string base = fixture("formyl_nme.prmtop");
    for (const Mutation& c : cases) {
        SCOPED_TRACE(c.name);
        // The reset has to come before the preset, which it would undo.
        SetUp();
        // Holds this case's output alone. In the comparison below only quoted text that starts
        // with a slash is replaced, so section names in quotes, such as "TITLE", are still
        // checked.
        Unit_capture case_log(6);
        std::string text = base;
        c.mutate(text);
        c.preset();
        EXPECT_EQ(read(text), c.result);
        c.check();
        // The file's name is the scratch file's.
        if (c.result != -1 || !c.log.empty())
            EXPECT_EQ(std::regex_replace(case_log.text(), std::regex("\"/[^\"]*\""), "\"<file>\""),
                      c.log);
        else
            EXPECT_NE(case_log.text(), ""); // the reader's own message
    }
}

// A count that sizes a table may not exceed the file's length: each entry takes a character.
TEST_F(Rdparm1, CountsBeyondTheFileAreRefusedBeforeTheyAllocate) {
    // 40000 squared is 1600000000, which fits 32 bits, so the file length alone can refuse it,
    // unlike the 46341 of the table above. `named` is the part of the message that differs between
    // the rows.
    const struct {
        int position, value;
        std::string named;
    } cases[] = {{17, 2000000000, "numang = 2000000000"},
                 {18, 1000000, "nptra = 1000000"},
                 {2, 40000, "ntypes squared = 1600000000"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.named);
        SetUp();
        Unit_capture case_log(6);
        std::string text = fixture("formyl_nme.prmtop");
        set_pointer(text, c.position, c.value);
        // The refusal must arrive as an error flag, not as an ended run.
        EXPECT_EQ(read(text), 1);
        // The length is that of the rewritten text: the first row needs 12-column fields, which
        // makes it longer than the fixture.
        EXPECT_EQ(case_log.text(), "ERROR: POINTERS count " + c.named + " is more than the " +
                                       std::to_string(text.size()) + "-byte file can hold\n");
    }
}

TEST(Need_to_bail, OnlyAnAbsentSectionBails) {
    Unit_capture log(6);
    // Neither 0 nor 1, so the checks show that the flag is written in both outcomes.
    std::int32_t ierr = 7;
    EXPECT_FALSE(need_to_bail(0, "TITLE", ierr));
    EXPECT_EQ(ierr, 0);
    // A negative status is not enough to bail: -1 passes like 0, and -2 stands for the absent
    // section.
    EXPECT_FALSE(need_to_bail(-1, "TITLE", ierr));
    EXPECT_EQ(ierr, 0);
    // The trailing blanks of the name must not appear in the message.
    EXPECT_TRUE(need_to_bail(-2, "RADII   ", ierr));
    EXPECT_EQ(ierr, 1);
    // One line in all, so the two calls that did not bail wrote nothing.
    EXPECT_EQ(log.text(), "ERROR: Flag \"RADII\" not found in PARM file\n");
}

} // namespace
} // namespace kestro

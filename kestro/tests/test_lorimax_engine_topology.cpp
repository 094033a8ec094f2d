// The engine's topology reader and the analysis library's refuse the same damaged files for the
// same reason: both apply the one set of topology rules.
#include "kestro/core/tests/topology_text.h"
#include "kestro/input/tests/topology_setup.h"
#include "lib/tests/unit_capture.h"
#include "lorimax/parm_file.h"
#include "lorimax/topology.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

using kestro::testing::Topology_section;
using Sections = std::vector<Topology_section>;

// The process id in the name keeps copies of this test that run side by side from overwriting or
// removing each other's files.
std::string scratch(const std::string& name) {
    return testing::TempDir() + "/lorimax_engine_top_" + std::to_string(getpid()) + "_" + name;
}

// Reads the file again at each call, so a case can change its sections without any change reaching
// the next case.
Sections formyl() {
    return kestro::testing::split_sections(
        kestro::testing::slurp(std::string(KESTRO_TEST_DATA) + "/topology/formyl_nme.prmtop"));
}

// Everything the engine's reader wrote on the run log, with the exit it took.
struct Engine_read {
    int status; // -1: no exit; else the exit status
    // What load_topology returned. It stays 0 when the reader exits instead of returning, so it
    // means something only when status is -1.
    std::int32_t ierr;
    std::string log;
};
// Loads the topology into the engine's global state, which is reset beforehand and released
// afterwards so that one damaged file leaves nothing behind for the next read. An exit of the
// reader is turned into a status, so a refusal does not end the test program.
Engine_read engine_read(const std::string& path) {
    kestro::testing::reset_topology_state();
    Engine_read r{};
    {
        // Units 6 and 0 are both captured for the length of this block, but only the text of unit
        // 6 is handed back. It has to be copied into r.log before the block ends and the capture
        // goes.
        kestro::testing::Unit_capture log(6);
        kestro::testing::Unit_capture err(0);
        // The assignment to ierr inside the lambda takes place only if the load returns; on an
        // exit the value-initialized 0 is left standing.
        r.status =
            kestro::testing::exit_status_of([&] { r.ierr = kestro::testing::load_topology(path); });
        r.log = log.text();
    }
    kestro::testing::release_topology();
    return r;
}

// The library reports its reason on stderr, so that stream is captured around the read. A status
// of 0 gives the empty string even if something was printed; otherwise the result is the captured
// text.
std::string library_read(const std::string& path) {
    lorimax::Topology t;
    ::testing::internal::CaptureStderr();
    const int status = lorimax::ParmFile().ReadTopology(t, lorimax::FileName(path));
    const std::string err = ::testing::internal::GetCapturedStderr();
    return status == 0 ? std::string() : err;
}

TEST(LorimaxEngineTopology, BothReadersRefuseWithTheSameReason) {
    // Both helpers return a change to be run later, after their own arguments are gone, hence the
    // capture by value.
    const auto ints = [](const char* flag, std::vector<long long> v) {
        return
            [=](Sections& f) { kestro::testing::set_ints(kestro::testing::section(f, flag), v); };
    };
    // Puts raw text lines into a section, which lets a case hold wrong column widths and odd
    // numbers that a formatter would tidy up.
    const auto lines = [](const char* flag, std::vector<std::string> l) {
        return [=](Sections& f) { kestro::testing::section(f, flag).lines = l; };
    };
    // One damage and its refusal: change edits a fresh copy of the sections, and reason is a piece
    // of text that must occur in the messages of both readers.
    struct Case {
        const char* name;
        std::function<void(Sections&)> change;
        std::string reason;
    };
    // The expected reasons carry positions that follow from the edits. The long name line has 25
    // columns, where six names of 4 make 24. In the cut charge line the third value is one digit
    // short, so four fields fill 16 + 16 + 15 + 16 = 63 columns; after two blanks the fifth value
    // starts at column 66, and the line ends at 79 instead of 80.
    const Case cases[] = {
        {"box kind 4", [](Sections& f) { kestro::testing::set_pointer(f, 28, 4); },
         "IFBOX = 4 is not a box kind"},
        {"an exclusion listed twice",
         [&](Sections& f) {
             // The counts divide the flat list among the atoms in order. 4 + 4 + 3 + 2 = 13
             // entries belong to atoms 1 to 4, entry 14 to atom 5, and entries 15 and 16 to atom
             // 6.
             ints("NUMBER_EXCLUDED_ATOMS", {4, 4, 3, 2, 1, 2})(f);
             // Atom 5 lists 6 in entry 14 and atom 6 lists 5 in entry 16: the same pair seen from
             // either side.
             ints("EXCLUDED_ATOMS_LIST", {2, 3, 4, 5, 3, 4, 5, 6, 4, 5, 6, 5, 6, 6, 1, 5})(f);
         },
         "EXCLUDED_ATOMS_LIST excludes the pair of atoms 5 and 6 twice: entry 14 (of atom 5) and "
         "entry 16 (of atom 6)"},
        {"an exclusion of atom 7 of 6",
         [&](Sections& f) {
             ints("NUMBER_EXCLUDED_ATOMS", {4, 4, 3, 2, 1, 2})(f);
             // Only the last entry differs from the case before; 7 is one past the six atoms.
             ints("EXCLUDED_ATOMS_LIST", {2, 3, 4, 5, 3, 4, 5, 6, 4, 5, 6, 5, 6, 6, 1, 7})(f);
         },
         "EXCLUDED_ATOMS_LIST entry 16 = 7 is not an atom 0 to 6"},
        {"a 0 among real exclusions",
         [&](Sections& f) {
             ints("NUMBER_EXCLUDED_ATOMS", {4, 4, 3, 2, 1, 2})(f);
             // Atom 6 has a count of 2, so its 0 in entry 16 stands next to a real exclusion, the
             // 1 in entry 15.
             ints("EXCLUDED_ATOMS_LIST", {2, 3, 4, 5, 3, 4, 5, 6, 4, 5, 6, 5, 6, 6, 1, 0})(f);
         },
         "EXCLUDED_ATOMS_LIST entry 16 = 0 stands among the 2 exclusions of atom 6"},
        {"periodicity 0", lines("DIHEDRAL_PERIODICITY", {"  2.00000000E+00  0.00000000E+00"}),
         "DIHEDRAL_PERIODICITY entry 2 = 0 is not a whole periodicity of 1 or more"},
        {"SCEE 0 under a 1-4 pair",
         lines("SCEE_SCALE_FACTOR", {"  0.00000000E+00  0.00000000E+00"}),
         "SCEE_SCALE_FACTOR entry 1 = 0 is not a factor above 0, and DIHEDRALS_INC_HYDROGEN "
         "term 1 of that type has a 1-4 pair"},
        {"a massless atom",
         lines("MASS",
               {"  0.00000000E+00  1.59990000E+01  1.00800000E+00  1.40100000E+01  1.00800000E+00",
                "  1.20100000E+01"}),
         "MASS entry 1 = 0 is not a mass above 0: only the NUMEXTRA = 0 extra points may be "
         "massless, 1 atoms are"},
        {"a charge of 1e30",
         lines("CHARGE",
               {"  1.00000000E+30 -1.00000000E+01  1.00000000E+00  1.00000000E+00  1.00000000E+00",
                "  1.00000000E+00"}),
         "CHARGE entry 1 = 1e+30 is larger than any such parameter (at most 18222.3)"},
        {"a bond length below 0",
         lines("BOND_EQUIL_VALUE", {"  1.22900000E+00 -1.00000000E+00  1.33500000E+00"}),
         "BOND_EQUIL_VALUE entry 2 = -1 is not a bond length of 0 or more"},
        {"a name line a column long", lines("ATOM_NAME", {"C1   O2  H3  N4  H5  C6  "}),
         "Section ATOM_NAME line 13 is 25 columns long where its 4-column texts make it 24"},
        {"a charge line that lost column 41",
         lines("CHARGE",
               {"  9.11115000E+00 -9.11115000E+00  1.8223000E+00 -7.28892000E+00  3.64446000E+00",
                "  1.82223000E+00"}),
         "Section CHARGE value \"3.64446000E+00\" at column 66 is cut by the end of its line"},
        {"a negative bond force constant",
         lines("BOND_FORCE_CONSTANT", {"  5.70000000E+02 -5.53000000E+02  4.90000000E+02"}),
         "BOND_FORCE_CONSTANT entry 2 = -553 is not a finite number of 0 or more"},
        {"a zero-length bond under an angle",
         lines("BOND_EQUIL_VALUE", {"  1.22900000E+00  0.00000000E+00  1.33500000E+00"}),
         "BOND_EQUIL_VALUE entry 2 = 0 is not a bond length above 0, and BONDS_INC_HYDROGEN term "
         "1 of that type (atoms 1 and 3) is an arm of ANGLES_INC_HYDROGEN term 1"},
        {"a negative periodicity before a type in use",
         [&](Sections& f) {
             lines("DIHEDRAL_PERIODICITY", {" -2.00000000E+00  3.00000000E+00"})(f);
             // The last of the five values is the dihedral type, here 2. The term therefore uses
             // the good second periodicity, yet the refusal must name the negative first one. The
             // other values are coordinate offsets, 3 * (atom - 1): 3, 0, 9 and 15 are atoms 2, 1,
             // 4 and 6.
             ints("DIHEDRALS_WITHOUT_HYDROGEN", {3, 0, 9, 15, 2})(f);
         },
         "DIHEDRAL_PERIODICITY entry 1 = -2 is not a periodicity of 1 or more"},
        {"POINTERS cut after 20 values",
         [](Sections& f) {
             auto& p = kestro::testing::section(f, "POINTERS");
             auto v = kestro::testing::ints_of(p);
             // Keeps the first 20 values, fewer than the 30 the readers ask for.
             v.resize(20);
             kestro::testing::set_ints(p, v);
         },
         "Section POINTERS holds 20 values, at least 30 expected"},
        {"an eight-column name past four characters",
         [](Sections& f) {
             auto& s = kestro::testing::section(f, "ATOM_NAME");
             // The format changes together with the line, so the six fields of 8 columns are laid
             // out correctly and the refusal is about the name alone: C6LONG fits its field but
             // has 6 characters.
             s.format = "(10a8)";
             s.lines = {"C1      O2      H3      N4      H5      C6LONG  "};
         },
         "Section ATOM_NAME entry 6 \"C6LONG\" is longer than the 4 characters a name holds"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sections f = formyl();
        c.change(f);
        const std::string path = scratch("damaged.top");
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before either reader opens it.
        std::ofstream(path, std::ios::binary) << kestro::testing::join_sections(f);
        const Engine_read e = engine_read(path);
        // The engine may refuse in two ways, by exit status 1 or by returning a nonzero ierr. Any
        // other exit status, or a return with 0, fails the case.
        EXPECT_TRUE(e.status == 1 || (e.status == -1 && e.ierr != 0)) << e.log;
        EXPECT_NE(e.log.find(c.reason), std::string::npos) << e.log;
        const std::string lib = library_read(path);
        EXPECT_NE(lib.find(c.reason), std::string::npos) << lib;
        std::remove(path.c_str());
    }
    // The undamaged file reads on both roads.
    const std::string path = scratch("good.top");
    // The control for the cases above: the same sections, split and joined but not edited, must
    // pass, so a refusal there comes from the edit.
    std::ofstream(path, std::ios::binary) << kestro::testing::join_sections(formyl());
    const Engine_read e = engine_read(path);
    EXPECT_EQ(e.status, -1) << e.log;
    EXPECT_EQ(e.ierr, 0) << e.log;
    EXPECT_EQ(library_read(path), "");
    std::remove(path.c_str());
}

// What editors and other writers leave reads as the clean file on both roads: blanks after the
// last field of a line, the last name line padded to 80 columns, POINTERS eight to a line.
TEST(LorimaxEngineTopology, BothReadersTakeBlanksAfterTheFieldsAndAnyPointersLayout) {
    struct Case {
        const char* name;
        std::function<void(Sections&)> change;
    };
    const Case cases[] = {
        {"a blank after every data line",
         [](Sections& f) {
             for (Topology_section& s : f)
                 for (std::string& l : s.lines)
                     l += " ";
         }},
        {"two blanks after every data line",
         [](Sections& f) {
             for (Topology_section& s : f)
                 for (std::string& l : s.lines)
                     l += "  ";
         }},
        {"the name line padded to 80 columns",
         [](Sections& f) {
             // Only the last name line is lengthened; resize fills it with blanks up to column 80.
             kestro::testing::section(f, "ATOM_NAME").lines.back().resize(80, ' ');
         }},
        {"POINTERS eight to a line in fields of ten",
         [](Sections& f) {
             auto& p = kestro::testing::section(f, "POINTERS");
             const auto v = kestro::testing::ints_of(p);
             // The numbers stay the same and the line is still 80 columns wide, but the fields are
             // now 8 of 10. A reader with fixed field widths instead of this format would cut the
             // values in the wrong places.
             p.format = "(8I10)";
             p.lines = kestro::testing::int_lines(v, 10, 8);
         }},
    };
    const std::string clean = scratch("clean.top");
    std::ofstream(clean, std::ios::binary) << kestro::testing::join_sections(formyl());
    lorimax::Topology want;
    // The clean read is the reference for every case below, so the test stops here if it fails.
    ASSERT_EQ(lorimax::ParmFile().ReadTopology(want, lorimax::FileName(clean)), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sections f = formyl();
        c.change(f);
        const std::string path = scratch("edited.top");
        std::ofstream(path, std::ios::binary) << kestro::testing::join_sections(f);
        // On the engine's side only acceptance is checked; the values are compared on the
        // library's side.
        const Engine_read e = engine_read(path);
        EXPECT_EQ(e.status, -1) << e.log;
        EXPECT_EQ(e.ierr, 0) << e.log;
        lorimax::Topology got;
        ASSERT_EQ(lorimax::ParmFile().ReadTopology(got, lorimax::FileName(path)), 0);
        // Must hold before the loop, which indexes both topologies up to got.Natom().
        ASSERT_EQ(got.Natom(), want.Natom());
        for (int i = 0; i < got.Natom(); ++i) {
            EXPECT_EQ(got[i].Name(), want[i].Name()) << i;
            // Exact equality is right here: the edits touch blanks and layout, so the same digits
            // are converted.
            EXPECT_EQ(got[i].Charge(), want[i].Charge()) << i;
        }
        EXPECT_EQ(got.Nres(), want.Nres());
        std::remove(path.c_str());
    }
    std::remove(clean.c_str());
}

} // namespace

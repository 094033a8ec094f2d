/*
 * Checks how a job derives its file names from the input name and how a method line selects basis
 * and ECP files. The names are module-level variables filled in steps: the environment and the
 * input name come first, then set_zarku_files, then read_basis_file, and the print functions
 * report what was stored. Scoped_env limits changes of the environment to one block. Cases that
 * end the job run under failure_of or EXPECT_EXIT, which let the test inspect exit status and
 * message.
 */
#include "zarku/src/modules/files_names.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "zarku/src/modules/tests/qm_job_support.h"

namespace zarku::zarku_files_module {
namespace {

using zarku::testing::failure_of;
using zarku::testing::Scoped_env;

const std::string basis_dir = std::string(KESTRO_TEST_DATA) + "/basis";

// Stands in for a real command line, with the program name in slot 0 and the input file in slot 1.
void use_input(const std::string& name) {
    const char* argv[] = {"zarku", name.c_str()};
    set_command_line(2, argv);
}

TEST(JobFileNames, NamesFollowTheInputBaseName) {
    struct Case {
        const char* input;
        const char* base;
    };
    Scoped_env basis("ZARKU_BASIS", basis_dir);
    for (const Case c :
         {Case{"job.in", "job"}, Case{"a.b.in", "a.b"}, Case{"water.v2.in", "water.v2"}}) {
        use_input(c.input);
        int ierr = 0;
        // With false the input name is taken from the command line set just before; with true
        // infilename is kept as the caller left it.
        set_zarku_files(false, ierr);
        const std::string b = c.base;
        EXPECT_EQ(infilename.str(), c.input);
        EXPECT_EQ(baseinfilename.str(), b);
        // Only the last extension is dropped: a.b.in has base a.b and output a.b.out.
        EXPECT_EQ(outfilename.str(), b + ".out") << c.input;
        EXPECT_EQ(datafilename.str(), b + ".dat") << c.input;
        EXPECT_EQ(moldenfilename.str(), b + ".molden") << c.input;
        EXPECT_EQ(cphffilename.str(), b + ".cphf") << c.input;
        EXPECT_EQ(basisdir.str(), basis_dir);
    }
}

// The interface call passes true, so a name assigned to infilename beforehand must survive and
// serve as the source of the other names.
TEST(JobFileNames, InterfaceRoadKeepsTheGivenInputName) {
    infilename = "run.a.in";
    int ierr = 0;
    set_zarku_files(true, ierr);
    EXPECT_EQ(outfilename.str(), "run.a.out");
    // A dot in a folder's name is no extension, nor is a dot that leads the name; a name
    // without an extension is its own base.
    for (const auto& [input, base] :
         {std::pair{"v1.2/run", "v1.2/run"}, std::pair{"v1.2/run.in", "v1.2/run"},
          std::pair{"water", "water"}, std::pair{".job", ".job"},
          std::pair{"run.d/.job", "run.d/.job"}, std::pair{"water.", "water"}})
        EXPECT_EQ(base_name(input), base) << input;
}

// On the command line a name without an extension is refused, although base_name accepts one and
// returns it unchanged. EXPECT_EXIT runs the call in a child process, so the exit does not end the
// tests, and the anchored pattern allows no other error output.
TEST(JobFileNames, NameWithoutDotEndsTheRun) {
    use_input("job");
    int ierr = 0;
    EXPECT_EXIT(set_zarku_files(false, ierr), ::testing::ExitedWithCode(1),
                "^\\| Error: Invalid input file name\\.\n$");
}

TEST(JobFileNames, NamesLongerThanTheirFieldsAreRefused) {
    {
        // 74 characters of base leave no room for ".molden" in 80.
        infilename = std::string(74, 'j') + ".in";
        // The input name has 77 characters and the .out name 78, so both still fit; the .molden
        // name is the one that reaches 74 + 7 = 81.
        const auto f = failure_of([] {
            int ierr = 0;
            set_zarku_files(true, ierr);
        });
        EXPECT_EQ(f.status, 1);
        EXPECT_NE(f.output.find("| Error: Molden file name is longer than 80 characters: " +
                                std::string(74, 'j') + ".molden\n"),
                  std::string::npos)
            << f.output;
    }
    {
        // The slash and 240 letters make 241 characters, one too many. infilename still holds the
        // long name from the block above, so this message also shows that the directory is
        // measured before the Molden name.
        Scoped_env basis("ZARKU_BASIS", "/" + std::string(240, 'd'));
        const auto f = failure_of([] {
            int ierr = 0;
            set_zarku_files(true, ierr);
        });
        EXPECT_EQ(f.status, 1);
        EXPECT_NE(f.output.find("Basis directory (ZARKU_BASIS) is longer than 240 characters"),
                  std::string::npos)
            << f.output;
    }
}

TEST(JobFileNames, PrintedFileLines) {
    Scoped_env basis("ZARKU_BASIS", "/b");
    infilename = "job.in";
    int ierr = 0;
    set_zarku_files(true, ierr);
    // The capture is opened on the same unit number that is passed to the print call.
    zarku::testing::Captured_unit out(2021, "io");
    print_zarku_io_file(2021, ierr);
    EXPECT_EQ(out.text(), "| INPUT FILE :    job.in\n"
                          "| OUTPUT FILE:    job.out\n"
                          "| DATA FILE  :    job.dat\n"
                          "| BASIS SET PATH: /b\n");
}

// The look-up with the basis directory of the test data (or `dir`).
void look_up(const std::string& line, const std::string& dir = basis_dir) {
    // Both variables last only until this function returns; the tests afterwards read the names
    // stored in the module.
    Scoped_env basis("ZARKU_BASIS", dir);
    Scoped_env ecps("ECPs", "/e");
    infilename = "job.in";
    int ierr = 0;
    // Must run while ZARKU_BASIS is set, because it fills basisdir, on which the look-up builds
    // its paths.
    set_zarku_files(true, ierr);
    // These names persist between calls, so a custom or ECP name from an earlier look-up would
    // otherwise leak into this one.
    basissetname = "";
    basiscustname = "";
    ecpfilename = "";
    read_basis_file(line, ierr);
}

TEST(BasisLookup, NamesFindTheirOwnFiles) {
    struct Case {
        const char* line;
        const char* name;
        const char* stem;
    };
    // The expected stems come from the index, not from the spelling: 6-31G* and 6-31G(D) share
    // 6-31GS. Names are followed by another keyword, by the end of the line or by a trailing
    // blank, so each way of ending a name is covered.
    const std::vector<Case> cases = {
        {"HF BASIS=6-31G* CHARGE=0", "6-31G*", "6-31GS"},
        {"HF BASIS=6-31G CHARGE=0", "6-31G", "6-31G"},
        {"HF BASIS=6-31G**", "6-31G**", "6-31GSS"},
        {"HF BASIS=6-31G(D)", "6-31G(D)", "6-31GS"},
        {"B3LYP BASIS=6-31+G*", "6-31+G*", "6-31PGS"},
        {"HF BASIS=DEF2-SVP", "DEF2-SVP", "DEF2-SVP"},
        {"HF BASIS=CC-PVDZ ", "CC-PVDZ", "CC-PVDZ"},
    };
    for (const auto& c : cases) {
        look_up(c.line);
        EXPECT_EQ(basissetname.str(), c.name) << c.line;
        EXPECT_EQ(basisfilename.str(), basis_dir + "/" + c.stem + ".BAS") << c.line;
        // The .SAD path takes its stem from the basis file, not from the requested name.
        EXPECT_EQ(sadguessdir.str(), basis_dir + "/" + c.stem + ".SAD") << c.line;
        EXPECT_TRUE(fexist) << c.line;
    }
}

// An index whose longer names come first: a name must still find its own entry.
TEST(BasisLookup, ShorterNameIsNotTakenForALongerOne) {
    const auto dir = zarku::testing::scratch_dir("index");
    // A search that accepts a matching start would stop at the 6-31G** line when asked for 6-31G.
    // The name also occurs in the description text of its own entry, which must not matter.
    zarku::testing::write_file(dir / "basis_link",
                               "Index.\n"
                               "#6-31G** #6-31G(D,P)                  6-31GSS.BAS\n"
                               "#6-31G* #6-31G(D)                     6-31GS.BAS\n"
                               "#6-31G  split valence 6-31G           6-31G.BAS\n");
    for (const char* f : {"6-31GSS.BAS", "6-31GS.BAS", "6-31G.BAS"})
        zarku::testing::write_file(dir / f, "\n");
    look_up("HF BASIS=6-31G", dir.string());
    EXPECT_EQ(basisfilename.str(), dir.string() + "/6-31G.BAS");
    look_up("HF BASIS=6-31G*", dir.string());
    EXPECT_EQ(basisfilename.str(), dir.string() + "/6-31GS.BAS");
}

// The default shows only in the file paths: basissetname stays empty, so the printed line has
// nothing between the equals sign and the comma.
TEST(BasisLookup, WithoutBasisKeywordTheMinimalSetIsTaken) {
    look_up("HF");
    EXPECT_EQ(basisfilename.str(), basis_dir + "/STO-3G.BAS");
    EXPECT_EQ(sadguessdir.str(), basis_dir + "/STO-3G.SAD");
    zarku::testing::Captured_unit out(2021, "print");
    print_basis_file(2021);
    EXPECT_EQ(out.text(),
              " BASIS SET = ,  TYPE = CARTESIAN\n| BASIS FILE = " + basis_dir + "/STO-3G.BAS\n");
}

TEST(BasisLookup, EcpNamesTheEcpAndBasisFiles) {
    // An ECP name overrides the basis file but not the .SAD path, which still follows
    // BASIS=6-31G*. The ECP file is sought under ECPs and the matching basis file under the basis
    // directory, both with the bare name.
    look_up("HF BASIS=6-31G* ECP=LANL2DZ");
    EXPECT_EQ(ecpfilename.str(), "/e/LANL2DZ");
    EXPECT_EQ(basisfilename.str(), basis_dir + "/LANL2DZ");
    EXPECT_EQ(sadguessdir.str(), basis_dir + "/6-31GS.SAD");
    EXPECT_TRUE(basiscustname.blank());
    // CUSTOM puts the basis path into basiscustname, which the ordinary ECP name above leaves
    // blank.
    look_up("HF ECP=CUSTOM");
    EXPECT_EQ(basiscustname.str(), basis_dir + "/CUSTOM");
    zarku::testing::Captured_unit out(2021, "ecp");
    print_ecp_file(2021);
    EXPECT_EQ(out.text(), "| ECP FILE = /e/CUSTOM\n");
}

TEST(BasisLookup, FailuresEndTheJobWithTheirMessages) {
    const auto empty = zarku::testing::scratch_dir("empty");
    struct Case {
        const char* name;
        std::string line;
        // No value means the variable is unset, which differs from a set but wrong directory such
        // as the empty folder.
        std::optional<std::string> dir;
        std::string output;
    };
    // The unknown name, and every name of the index whose basis file is in the folder.
    const auto missing = [&](const std::string& name) {
        return "\n| Error: Requested basis set " + name + " is not in " + basis_dir +
               "/basis_link.\n\n Basis sets found in " + basis_dir +
               "/basis_link: STO-3G, 3-21G, 6-31G, 6-31G*, 6-31G(D), 6-31G**, 6-31G(D,P), "
               "6-31+G*, 6-31+G(D), 6-311G**, 6-311G(D,P), CC-PVDZ, CC-PVTZ, DEF2-SVP.\n\n";
    };
    // An index entry whose file is not in the folder.
    const auto partial = zarku::testing::scratch_dir("partial");
    zarku::testing::write_file(partial / "basis_link",
                               "Index.\n"
                               "#6-31G  split valence 6-31G           6-31G.BAS\n"
                               "#6-31Q* a set without its file        6-31QS.BAS\n");
    // Only this file is created, so the message must list 6-31G and leave out the 6-31Q* entry,
    // though the index names both.
    zarku::testing::write_file(partial / "6-31G.BAS", "\n");
    // Names must match as a whole: 6-31 begins many entries and 6-31G*X extends one, yet both are
    // refused. The path cases cover a name with both / and .. and one with / alone.
    const std::vector<Case> cases = {
        {"unset directory", "HF BASIS=6-31G*", std::nullopt,
         "\n| Error: ZARKU_BASIS environment variable is not set.\n\n Set ZARKU_BASIS to the "
         "directory that holds basis_link and the basis set files.\n\n"},
        {"no index file", "HF BASIS=6-31G*", empty.string(),
         "\n| Error: basis_link file is not accessible.\n\n Check if ZARKU_BASIS environment "
         "variable is set.\n\n"},
        {"unlisted name", "HF BASIS=6-31G*X", basis_dir, missing("6-31G*X")},
        {"misspelt name", "HF BASIS=6-31Q*", basis_dir, missing("6-31Q*")},
        {"start of a name only", "HF BASIS=6-31", basis_dir, missing("6-31")},
        {"listed name without its file", "HF BASIS=6-31Q*", partial.string(),
         "\n| Error: Requested basis set 6-31Q* names the file " + partial.string() +
             "/6-31QS.BAS, which does not exist.\n\n Basis sets found in " + partial.string() +
             "/basis_link: 6-31G.\n\n"},
        {"name leaving the directory", "HF BASIS=../../ETC", basis_dir,
         "\n| Error: Basis set name must not hold '/' or '..': ../../ETC\n\n"},
        {"ecp name leaving the directory", "HF ECP=../X", basis_dir,
         "\n| Error: ECP name must not hold '/' or '..': ../X\n\n"},
        {"ecp path", "HF ECP=/ETC/X", basis_dir,
         "\n| Error: ECP name must not hold '/' or '..': /ETC/X\n\n"},
    };
    // Without this the first case would fall back to the default folder and succeed instead of
    // reporting the unset variable.
    set_default_basis_dir(""); // nor a basis folder beside the program
    for (const auto& c : cases) {
        const auto f = failure_of([&] {
            // Set inside the callable so that the variable has the case's value while the names
            // are being read.
            Scoped_env basis("ZARKU_BASIS", c.dir);
            infilename = "job.in";
            int ierr = 0;
            set_zarku_files(true, ierr);
            read_basis_file(c.line, ierr);
        });
        EXPECT_EQ(f.status, 1) << c.name;
        // Compares the whole output, so an extra line or a changed blank line fails as well.
        EXPECT_EQ(f.output, c.output) << c.name;
    }
    // Lifts the override again, because the next test relies on the folder found beside the
    // program.
    set_default_basis_dir(std::nullopt);
}

TEST(BasisLookup, WithoutTheVariableTheFolderBesideTheProgramIsTaken) {
    // The build links share/zarku/basis beside its programs to the source tree's basis sets.
    const std::string found = default_basis_dir();
    ASSERT_FALSE(found.empty());
    // The folder is reached through a link, so its path may be spelled differently; equivalent
    // compares the directories themselves.
    EXPECT_TRUE(std::filesystem::equivalent(found, basis_dir)) << found;
    Scoped_env unset("ZARKU_BASIS", std::nullopt);
    infilename = "job.in";
    int ierr = 0;
    set_zarku_files(true, ierr);
    EXPECT_EQ(basisdir.str(), found);
    // Shows that the fallback directory also serves a real look-up, not just the directory name.
    read_basis_file("HF BASIS=6-31G*", ierr);
    EXPECT_TRUE(std::filesystem::exists(std::string(basisfilename.trimmed())));
    // An empty variable counts as unset.
    Scoped_env empty("ZARKU_BASIS", "");
    // The names must be set again because the variable is read during this call. The inner
    // Scoped_env is destroyed before the outer one, so the original value comes back last.
    set_zarku_files(true, ierr);
    EXPECT_EQ(basisdir.str(), found);
}

// Written without look_up, which would set ECPs itself. ZARKU_BASIS is valid here, so the missing
// ECPs variable is the only reason left to refuse the job.
TEST(BasisLookup, EcpWithoutItsDirectoryIsRefused) {
    const auto f = failure_of([] {
        Scoped_env basis("ZARKU_BASIS", basis_dir);
        Scoped_env ecps("ECPs", std::nullopt);
        infilename = "job.in";
        int ierr = 0;
        set_zarku_files(true, ierr);
        read_basis_file("HF ECP=LANL2DZ", ierr);
    });
    EXPECT_EQ(f.status, 1);
    EXPECT_EQ(f.output, "\n| Error: ECPs environment variable is not set.\n\n");
}

} // namespace
} // namespace zarku::zarku_files_module

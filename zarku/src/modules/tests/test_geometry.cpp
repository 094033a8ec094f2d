/*
 * Tests normalisation factors, bond and dihedral angles, the PDB reader, the restart writer and
 * the Z-matrix printout. The angle and normalisation routines are called directly, while the
 * others work through module-level state. A test therefore fills the molecule record with
 * set_molecule, or creates a Job_files object that sets file names and working directory, before
 * it calls them. Printed output is caught by a Captured_unit that must exist before the call, and
 * fatal errors are observed through failure_of.
 */
#include "zarku/src/modules/geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "zarku/src/modules/files_names.h"
#include "zarku/src/modules/gridpoints_grid.h"
#include "zarku/src/modules/method.h"
#include "zarku/src/modules/molecule.h"
#include "zarku/src/modules/tests/qm_job_support.h"

namespace zarku {
namespace {

using zarku::testing::Captured_unit;
using zarku::testing::failure_of;
using zarku::testing::file_text;
using zarku::testing::scratch_dir;
using zarku::testing::write_file;

// Loads a molecule into the module state. Coordinates are one flat list of x, y, z per atom, so
// bohr needs three entries for each element.
void set_molecule(const std::vector<int>& elements, const std::vector<double>& bohr) {
    auto& mol = zarku_molspec_module::zarku_molspec;
    zarku_molspec_module::natom = static_cast<int>(elements.size());
    // The record holds pointers to the module's natom and xyz, so both are set here; routines that
    // go through the record and those that read the module variables then see the same molecule.
    mol.natom = &zarku_molspec_module::natom;
    mol.atomicno = elements;
    zarku_molspec_module::xyz = bohr;
    mol.xyz = &zarku_molspec_module::xyz;
}

TEST(Normalisation, PrimitiveAndContraction) {
    // For an s function the norm is (2 alpha / pi)^(3/4), about 0.7127 at alpha = 1. The literal
    // on the next line pins that value without going through pow.
    EXPECT_NEAR(xnorm(1.0, 0, 0, 0), std::pow(2.0 / M_PI, 0.75), 1e-15);
    EXPECT_NEAR(xnorm(1.0, 0, 0, 0), 0.71270547, 1e-8);
    // One primitive of coefficient 1: the contraction factor is the primitive's own norm.
    struct Case {
        double alpha;
        int nx, ny, nz;
    };
    // The powers cover s, p, a mixed and a squared d, and an f-like x^2 y function, each with its
    // own exponent.
    for (const Case c : {Case{0.3, 0, 0, 0}, Case{1.7, 1, 0, 0}, Case{0.8, 1, 1, 0},
                         Case{2.2, 0, 0, 2}, Case{0.5, 2, 1, 0}}) {
        const double d = 1.0;
        // Comparing the ratio with 1 makes the tolerance relative, so it means the same for every
        // exponent.
        EXPECT_NEAR(xnewnorm(c.nx, c.ny, c.nz, 1, {&d, 1}, {&c.alpha, 1}) /
                        xnorm(c.alpha, c.nx, c.ny, c.nz),
                    1.0, 1e-14)
            << c.alpha << " " << c.nx << c.ny << c.nz;
    }
}

TEST(Angles, BondAndDihedral) {
    // Atoms 1-3 collinear along x with 2 in the middle; atom 4 on the same side as 1.
    set_molecule({1, 1, 1, 1}, {0, 0, 0, 1, 0, 0, 2, 0, 0, 0.5, 0, 0});
    // Starts at a value no angle can have, so a call that left the output untouched would fail.
    double angle = -1;
    // The middle argument is the vertex. Seen from atom 2 at x = 1, atoms 1 and 3 lie in opposite
    // directions, which gives pi; atoms 1 and 4 lie in the same direction, which gives 0. These
    // are the two ends of the range.
    bndang(1, 2, 3, angle);
    EXPECT_NEAR(angle, M_PI, 1e-12);
    bndang(1, 2, 4, angle);
    EXPECT_NEAR(angle, 0.0, 1e-12);

    struct Case {
        const char* name;
        std::vector<double> xyz; // four atoms
        double want;
    };
    // The dihedral is signed. Looking along the axis from atom 2 to atom 3 (+x), atom 1 is on the
    // +y side; atom 4 towards +z gives +pi/2 and towards -z gives -pi/2. When the first three
    // atoms are collinear their plane is undefined, and the expected answer is 0.
    const Case cases[] = {
        {"cis", {1, 1, 0, 0, 0, 0, 1, 0, 0, 2, 1, 0}, 0.0},
        {"trans", {-1, 1, 0, 0, 0, 0, 1, 0, 0, 2, -1, 0}, M_PI},
        {"plus ninety", {0, 1, 0, 0, 0, 0, 1, 0, 0, 1, 0, 1}, M_PI / 2},
        {"mirrored", {0, 1, 0, 0, 0, 0, 1, 0, 0, 1, 0, -1}, -M_PI / 2},
        {"collinear i-j-k", {-1, 0, 0, 0, 0, 0, 1, 0, 0, 2, 1, 0}, 0.0},
    };
    for (const Case& c : cases) {
        // The flat list is viewed as 3 rows by 4 columns, one column per atom, and the atom
        // numbers passed are 1-based.
        dihedr({c.xyz.data(), 3, 4}, 1, 2, 3, 4, angle);
        EXPECT_NEAR(angle, c.want, 1e-12) << c.name;
    }
}

// The job's files in a fresh folder that is the working directory while the test runs (file
// names are at most 80 characters).
struct Job_files {
    // Initialised before the constructor body changes directory, so it remembers where the process
    // started. The members below depend on the order too: dir has to exist before input and pdb
    // are built from it.
    std::filesystem::path old = std::filesystem::current_path();
    std::filesystem::path dir = scratch_dir("job");
    std::filesystem::path input = dir / "job.in";
    std::filesystem::path pdb = dir / "job.pdb";
    // The names are bare, so they resolve against the working directory; the full scratch path may
    // be longer than the names can hold.
    Job_files() {
        std::filesystem::current_path(dir);
        zarku_files_module::infilename = "job.in";
        zarku_files_module::pdbfilename = "job.pdb";
        zarku_files_module::rstfilename = "job.rst";
    }
    // Goes back to the old directory however the test ends, so later tests do not run inside this
    // folder. The file names in the module stay as set.
    ~Job_files() { std::filesystem::current_path(old); }
};

// Builds a fixed-column record: serial in columns 8-11, name in 13-16, residue name in 18-20,
// residue number in 24-26 and coordinates in 31-54. The name must be exactly 4 characters and xyz
// exactly 24, and serial and residue must fit 4 and 3 digits, or everything after them shifts.
std::string pdb_atom(int serial, const char* name, int residue, const char* xyz) {
    char s[8];
    std::snprintf(s, sizeof s, "%4d", serial);
    char r[8];
    std::snprintf(r, sizeof r, "%3d", residue);
    return std::string("ATOM  ") + " " + s + " " + name + " " + "HOH" + "   " + r + "    " + xyz +
           "\n";
}

TEST(PdbGeometry, AtomsOfThePdbFileAndTheInputUntouched) {
    Job_files job;
    // The geometry here differs from the PDB file on purpose: the test checks that the atoms come
    // from the PDB file and that this text is left as it was.
    const std::string input = "HF BASIS=STO-3G PDB\n\nO 9 9 9\n";
    write_file(job.input, input);
    // In the HETATM record x and y touch without a blank, so only reading by columns separates
    // 1000.000 from 99999999. Digits without a point get three implied decimals: 99999999 becomes
    // 99999.999 and -1234 becomes -1.234.
    write_file(job.pdb,
               "HEADER    WATER\nREMARK   1 two atoms\nCRYST1    1.000    1.000    1.000\n" +
                   pdb_atom(1, " O  ", 1, "   0.000   0.000   0.117") +
                   pdb_atom(2, " H1 ", 2, "   0.000   0.757  -0.467") +
                   "HETATM    3 CL   CL      3    1000.00099999999   -1234\nTER\nEND\n");
    Captured_unit out(zarku_files_module::ioutfile);
    const std::vector<std::string> atoms = readpdb();
    const std::string log = out.text();

    EXPECT_EQ(file_text(job.input), input);
    EXPECT_EQ(zarku_files_module::infilename.str(), "job.in");
    // Atom names " O  ", " H1 ", "CL  " give O, H and CL; the f8.3 fields keep every digit they
    // read (implied decimals included).
    EXPECT_EQ(atoms, (std::vector<std::string>{
                         "O            0.000000         0.000000         0.117000",
                         "H            0.000000         0.757000        -0.467000",
                         "CL        1000.000000     99999.999000        -1.234000"}));
    EXPECT_NE(log.find(" @  Read PDB file"), std::string::npos) << log;
    EXPECT_NE(log.find(" Total Atom Read from PDB=           3\n"), std::string::npos) << log;
    // The three atoms carry residue numbers 1, 2 and 3, hence three residues.
    EXPECT_NE(log.find(" Residues Read from PDB=           3\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" @  done PDB Reading"), std::string::npos) << log;
}

// An empty molecule is no error for the reader: it returns an empty list and still prints a count
// of zero.
TEST(PdbGeometry, TerOnTheFirstLineGivesNoAtoms) {
    Job_files job;
    write_file(job.input, "HF\n\nH 0 0 0\n");
    write_file(job.pdb, "TER\n");
    Captured_unit out(zarku_files_module::ioutfile);
    EXPECT_TRUE(readpdb().empty());
    EXPECT_NE(out.text().find("Total Atom Read from PDB=           0"), std::string::npos);
}

// The element symbols of atom lines.
std::vector<std::string> elements(const std::vector<std::string>& atoms) {
    // Keeps the text before the first blank; a line without a blank is kept whole.
    std::vector<std::string> out;
    for (const std::string& a : atoms)
        out.push_back(a.substr(0, a.find(' ')));
    return out;
}

// A record with its alternate location (column 17) and, past column 54, columns 55-80.
std::string located_atom(int serial, const char* name, char location, const char* xyz,
                         const std::string& tail = "") {
    std::string line = pdb_atom(serial, name, 1, xyz);
    // Drops the newline so that the tail can follow directly. The record is then 54 characters
    // long, so the tail begins in column 55; index 16 is column 17.
    line.pop_back();
    line[16] = location;
    return line + tail + "\n";
}

// Without columns 77-78 the atom name gives the element; hydrogens of four-character names
// start in column 13 (glutamine's HE21 is no helium), and so do names starting with a digit.
TEST(PdbGeometry, HydrogenNamesFromColumn13) {
    Job_files job;
    const char* xyz = "   0.000   0.000   0.000";
    std::string pdb;
    int serial = 0;
    // The column decides between readings: " CD " starts in column 14 and is carbon, not cadmium.
    // "HG  " starts in column 13 but is only two characters long, so it stays mercury, whereas
    // "2HG2" is a hydrogen.
    for (const char* name :
         {" CD ", " OE1", " NE2", "HE21", "HE22", "1HB ", "2HG2", " HB3", "HG  ", "CL  ", " H1 "})
        pdb += pdb_atom(++serial, name, 1, xyz);
    // Columns 77-78 win over the name.
    pdb += located_atom(++serial, "HE21", ' ', xyz, std::string(22, ' ') + "HE");
    write_file(job.pdb, pdb + "TER\n");
    Captured_unit out(zarku_files_module::ioutfile);
    EXPECT_EQ(elements(readpdb()), (std::vector<std::string>{"C", "O", "N", "H", "H", "H", "H", "H",
                                                             "HG", "CL", "H", "HE"}));
}

// Of an atom at two or more locations the first is read; the molecule ends at TER, END, ENDMDL
// (the first model) or the end of the file.
TEST(PdbGeometry, FirstLocationAndTheEndOfTheMolecule) {
    const char* o = "   0.000   0.000   0.117";
    const char* h1 = "   0.000   0.757  -0.467";
    const char* h2 = "   0.000  -0.757  -0.467";
    const std::string water =
        pdb_atom(1, " O  ", 1, o) + pdb_atom(2, " H1 ", 1, h1) + pdb_atom(3, " H2 ", 1, h2);
    struct Case {
        const char* name;
        std::string pdb;
        std::vector<std::string> atoms; // x, y, z as written by the reader
    };
    const std::string o_line = "O            0.000000         0.000000         0.117000";
    const std::string h1_line = "H            0.000000         0.757000        -0.467000";
    const std::string h2_line = "H            0.000000        -0.757000        -0.467000";
    // File order decides between locations, not the letter: with B written first, its z of 0.117
    // is kept and A's 0.200 is dropped. Reading past ENDMDL would return six atoms instead of
    // three. In the last case END is followed by a carriage return and must still stop the reader
    // before the hydrogen.
    const std::vector<Case> cases = {
        {"two locations of every atom",
         located_atom(1, " O  ", 'A', o) +
             located_atom(2, " O  ", 'B', "   0.000   0.000   0.200") +
             located_atom(3, " H1 ", 'A', h1) +
             located_atom(4, " H1 ", 'B', "   0.000   0.800  -0.467") +
             located_atom(5, " H2 ", 'A', h2) +
             located_atom(6, " H2 ", 'B', "   0.000  -0.800  -0.467") + "TER\n",
         {o_line, h1_line, h2_line}},
        {"B written before A",
         located_atom(1, " O  ", 'B', o) +
             located_atom(2, " O  ", 'A', "   0.000   0.000   0.200") + pdb_atom(3, " H1 ", 1, h1) +
             pdb_atom(4, " H2 ", 1, h2) + "END\n",
         {o_line, h1_line, h2_line}},
        {"no TER, the end of the file", water, {o_line, h1_line, h2_line}},
        {"END", water + "END\n" + pdb_atom(4, " O  ", 2, o), {o_line, h1_line, h2_line}},
        {"ENDMDL ends the first model",
         "MODEL        1\n" + water + "ENDMDL\nMODEL        2\n" + water + "ENDMDL\nEND\n",
         {o_line, h1_line, h2_line}},
        {"Windows line ends",
         pdb_atom(1, " O  ", 1, o) + "END\r\n" + pdb_atom(2, " H1 ", 1, h1),
         {o_line}},
    };
    for (const Case& c : cases) {
        // Each case gets its own folder and puts the old directory back at the end of the loop
        // body. No input file is written, since the reader works from the PDB file alone.
        Job_files job;
        write_file(job.pdb, c.pdb);
        Captured_unit out(zarku_files_module::ioutfile);
        EXPECT_EQ(readpdb(), c.atoms) << c.name;
    }
}

TEST(PdbGeometry, RefusedFilesNameTheFileAndTheLine) {
    struct Case {
        const char* name;
        std::string pdb; // no file when empty
        const char* message;
    };
    // Messages are compared as substrings. Several stop where the system's or the parser's own
    // wording would begin, so the test does not depend on that text. The name " 1H " has its digit
    // in column 14, unlike the accepted "1HB ", and NaN is refused although common number parsers
    // take it.
    const Case cases[] = {
        {"no PDB file", "", "| Error: Failed to open PDB file job.pdb: "},
        {"bad atom line", "REMARK\nATOM      x  O   HOH     1       0.000   0.000   0.117\nTER\n",
         "| Error: Line 2 of PDB file job.pdb: unreadable atom record ("},
        {"atom name without an element",
         pdb_atom(1, " O  ", 1, "   0.000   0.000   0.117") +
             pdb_atom(2, " 1H ", 1, "   0.000   0.000   1.117") + "TER\n",
         "| Error: Line 2 of PDB file job.pdb: the atom name \" 1H \" (columns 13-16) and columns "
         "77-78 (\"  \") give no element symbol"},
        {"coordinate not a number", pdb_atom(1, " O  ", 1, "     NaN   0.000   0.117") + "TER\n",
         "| Error: Line 1 of PDB file job.pdb: "},
    };
    for (const Case& c : cases) {
        Job_files job;
        write_file(job.input, "HF\n");
        if (!c.pdb.empty())
            write_file(job.pdb, c.pdb);
        // Runs the reader through the helper that reports its exit status and output, so the
        // expected failure does not end the test program.
        const auto f = failure_of([] { readpdb(); });
        EXPECT_EQ(f.status, 1) << c.name;
        EXPECT_NE(f.output.find(c.message), std::string::npos) << c.name << "\n" << f.output;
    }
}

TEST(RestartFile, KeywordLinesInCapitalsAndTheCurrentGeometry) {
    struct Case {
        const char* name;
        bool dft;
    };
    // Grid lines of a DFT job are copied as written.
    for (const Case& c : {Case{"hartree-fock", false}, Case{"dft copies the grid lines", true}}) {
        Job_files job;
        write_file(
            job.input,
            "hf basis=sto-3g\nopt\n\nO 0 0 0\nH 0 0 1\n\ngrid a\ngrid b\ngrid c\nnot copied\n");
        // One angstrom expressed in bohr; the restart file is written in angstrom, so the hydrogen
        // must come out at exactly 1.000000000.
        set_molecule({8, 1}, {0, 0, 0, 0, 0, 1 / 0.52917720859});
        // Resets the whole record, since options set by earlier tests would otherwise remain.
        zarku_method_module::zarku_method = {};
        zarku_method_module::zarku_method.dft = c.dft;
        Captured_unit out(zarku_files_module::ioutfile);
        // A module variable, set for this one call and put back to 0 so that later tests start
        // clean. With it at 1 the writer copies three grid lines and leaves out the fourth line,
        // "not copied".
        zarku_gridpoints_module::iregion = 1;
        wrtrestart();
        zarku_gridpoints_module::iregion = 0;
        EXPECT_EQ(out.text(), " WROTE A RESTART FILE. \n") << c.name;
        // Copied lines are written at the full 80-character width, so the expected text is filled
        // with blanks; resize would also cut a longer line.
        auto pad = [](std::string s) {
            s.resize(80, ' ');
            return s + "\n";
        };
        // The keyword lines are expected in capitals and the grid lines in their original case.
        // Lines of two blanks separate the sections.
        EXPECT_EQ(file_text(job.dir / "job.rst"),
                  pad("HF BASIS=STO-3G") + pad("OPT") + "  \n" +
                      "O          0.000000000      0.000000000      0.000000000\n"
                      "H          0.000000000      0.000000000      1.000000000\n  \n" +
                      (c.dft ? pad("grid a") + pad("grid b") + pad("grid c") : ""))
            << c.name;
    }
}

TEST(ZMatrix, DiatomicHasABondLengthOnly) {
    // The distance of 2.0 bohr is 2 * 0.529177 = 1.05835 angstrom. Only the bond length carries a
    // flag of 1 in the second row, because with two atoms neither an angle nor a dihedral exists.
    set_molecule({1, 8}, {0, 0, 0, 0, 0, 2.0});
    Captured_unit out(zarku_files_module::ioutfile);
    zmake();
    const std::string text = out.text();
    EXPECT_NE(text.find(" @ Begin Zmake conversion"), std::string::npos) << text;
    EXPECT_NE(text.find(" Z-MATRIX:\n\n   ATOM  ELEMENTAL  BOND LENGTH    BOND ANGLE    DIHEDRAL "
                        "ANGLE\n  NUMBER  SYMBOL    (ANGSTROMS)    (DEGREES)       (DEGREES)\n"
                        "     I                 I-NA         I-NA-NB        I-NA-NB-NC      NA   "
                        "NB   NC\n\n"),
              std::string::npos)
        << text;
    EXPECT_NE(
        text.find(
            "     1      H        0.00000  0     0.00000  0      0.00000  0      0    0    0\n"),
        std::string::npos)
        << text;
    EXPECT_NE(
        text.find(
            "     2      O        1.05835  1     0.00000  0      0.00000  0      1    0    0\n"),
        std::string::npos)
        << text;
    EXPECT_NE(text.find(" @ End Zmake conversion"), std::string::npos) << text;
}

TEST(ZMatrix, AngleAndDihedralOnAtomsOneTwoThree) {
    const double a = 1 / 0.5291772083;
    // Carbon sits at the origin with hydrogens one angstrom along +x, +y and -z, so all lengths
    // are 1 and all angles 90 degrees. Atom 4 refers to atoms 1, 2 and 3; turning from -z to +y
    // about the +x axis has the same sense as the "plus ninety" case above, hence +90. On the +z
    // side it would be negative.
    set_molecule({6, 1, 1, 1}, {0, 0, 0, a, 0, 0, 0, a, 0, 0, 0, -a});
    Captured_unit out(zarku_files_module::ioutfile);
    zmake();
    const std::string text = out.text();
    EXPECT_NE(
        text.find(
            "     3      H        1.00000  1    90.00000  1      0.00000  0      1    2    0\n"),
        std::string::npos)
        << text;
    EXPECT_NE(
        text.find(
            "     4      H        1.00000  1    90.00000  1     90.00000  1      1    2    3\n"),
        std::string::npos)
        << text;
}

} // namespace
} // namespace zarku

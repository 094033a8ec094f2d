// The semi-empirical set-up reports line by line: the run header for the spin states and the
// parameter-set references, the coordinate table, the PDB file of a region with link atoms and
// the memory table.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kestro/qmmm/qm2_params.h"
#include "kestro/qmmm/qm2_struct.h"
#include "kestro/qmmm/qmmm_nml.h"
#include "kestro/qmmm/qmmm_struct.h"
#include "lib/tests/temp_files.h"
#include "lib/tests/unit_capture.h"
#include "xjq/qm2_parameters.h"
#include "xjq/qm2_print_info.h"
#include "xjq/tests/record_fill.h"

namespace kestro {
namespace {

using qmmm_module::qm2_struct;
using qmmm_module::qmmm_nml;
using qmmm_module::qmmm_struct;

using qmmm_test::fill;

// Puts the shared namelist and QM structures into the state that qm2_print_info reads for one
// method and one list of element types. A name that is not recognised ends only this helper,
// because ASSERT_TRUE returns from the function it stands in; the calling test runs on with a
// recorded failure.
void method(std::string_view name, std::vector<std::int32_t> types) {
    ASSERT_TRUE(qmmm_qmtheorymodule::qmtheory_from_text(qmmm_nml.qmtheory, name)) << name;
    // The parameters are loaded after the name is parsed, since the loader takes the flags that
    // parsing has just set in qmtheory.
    qm2_parameters::initializeparameter(qmmm_nml.qmtheory);
    qmmm_struct.qm_type_count = static_cast<std::int32_t>(types.size());
    // The list is cleared before it is filled because the cases differ in length: without this,
    // the single type of the PM6 case would leave two elements of the AM1 case behind it.
    qmmm_struct.qm_type_atomic_numbers = {};
    for (std::size_t j = 0; j < types.size(); ++j)
        qmmm_struct.qm_type_atomic_numbers[j] = types[j];
    // These three resets keep one test from leaking into the next: the interface note, the peptide
    // lines and a silenced report are each switched on by a test below and would otherwise show
    // up, or blank the output, in a later header.
    qmmm_struct.pair_types_in_use = 0;
    qmmm_struct.qm_report_switch = 0;
    qmmm_nml.peptide_corr = 0;
}

// Runs the report with unit 6 captured and returns all it wrote. The capture lives only as long as
// this call, so each header starts from empty text.
std::string header() {
    testing::Unit_capture log(6);
    qm2_print_info();
    return log.text();
}

// The block that opens the header for the methods of ParameterSetReferences, compared there as an
// exact prefix, leading empty line included.
const std::string citation =
    "\n"
    "| QMMM: Citation for VELMO QMMM Run:\n"
    "| QMMM:   the paper describing the semi-empirical QM/MM implementation "
    "of this suite\n"
    "\n";

// Spin is the multiplicity, and the number of singly occupied levels is occupied minus closed: 5 -
// 4 = 1 for the doublet, 5 - 3 = 2 for the triplet and 8 - 2 = 6 for spin 7. The last case also
// fixes that a multiplicity of 7 gets no "STATE CALCULATION" line, only the ROHF ones.
TEST(Qm2PrintInfo, SpinStates) {
    struct Case {
        std::int32_t spin, closed, occupied;
        std::string lines;
    };
    const Case cases[] = {
        {1, 4, 4,
         "QMMM: SINGLET STATE CALCULATION\n"
         "QMMM: RHF CALCULATION, NO. OF DOUBLY OCCUPIED LEVELS =  4\n"},
        {2, 4, 5,
         "QMMM: DOUBLET STATE CALCULATION\n"
         "QMMM: ROHF CALCULATION\nQMMM: THERE ARE  4 DOUBLY FILLED LEVELS\nQMMM: AND\n"
         "QMMM:            1 SINGLY OCCUPIED LEVELS\n"},
        {3, 3, 5,
         "QMMM: TRIPLET STATE CALCULATION\n"
         "QMMM: ROHF CALCULATION\nQMMM: THERE ARE  3 DOUBLY FILLED LEVELS\nQMMM: AND\n"
         "QMMM:            2 SINGLY OCCUPIED LEVELS\n"},
        {7, 2, 8,
         "QMMM: ROHF CALCULATION\nQMMM: THERE ARE  2 DOUBLY FILLED LEVELS\nQMMM: AND\n"
         "QMMM:            6 SINGLY OCCUPIED LEVELS\n"},
    };
    for (const Case& c : cases) {
        // DFTB with no element types gives a header that ends with the spin lines, so everything
        // after the citations can be compared in one piece.
        method("DFTB", {});
        qmmm_nml.spin = c.spin;
        qm2_struct.closed_count = c.closed;
        qm2_struct.occupied_count = c.occupied;
        const std::string out = header();
        // The citations also contain "QMMM: ", so the search for the spin lines starts behind the
        // last of them; 17 is the length of "parameter sets." and its two newlines. The substring
        // runs to the end of the output, so an extra line after the spin report fails the case
        // too.
        EXPECT_EQ(out.substr(out.find("QMMM: ", out.find("parameter sets.\n\n") + 17)), c.lines)
            << c.spin;
    }
}

// Compares the complete header, so it also proves what is absent: the element types 1 and 8 are
// set, yet neither a Hamiltonian heading nor a parameter-set line may appear for DFTB.
TEST(Qm2PrintInfo, DftbHeaderHasNoHamiltonianLines) {
    method("DFTB", {1, 8});
    qmmm_nml.spin = 1;
    qm2_struct.closed_count = 4;
    EXPECT_EQ(
        header(),
        "\n"
        "| QMMM: Citation for VELMO QMMM Run:\n"
        "| QMMM:   the paper describing the semi-empirical QM/MM implementation of this suite\n"
        "\n"
        "| QMMM: DFTB Calculation - Additional citation for VELMO DFTB QMMM Run:\n"
        "| QMMM:   the paper describing the SCC-DFTB QM/MM implementation of this suite\n"
        "\n"
        "| QMMM: Please cite also the appropriate references for the DFTB parameters\n"
        "| QMMM: listed in the manual and on the public web site of the DFTB parameter sets.\n"
        "\n"
        "\n"
        "QMMM: SINGLET STATE CALCULATION\n"
        "QMMM: RHF CALCULATION, NO. OF DOUBLY OCCUPIED LEVELS =  4\n");
}

TEST(Qm2PrintInfo, Dftb3AddsItsCitationBlock) {
    method("DFTB3", {6});
    qmmm_nml.spin = 1;
    const std::string out = header();
    // The searched text spans the end of the DFTB citation and the start of the DFTB3 block, which
    // pins their order and the single empty line between them, not just the presence of both.
    EXPECT_NE(out.find("| QMMM:   the paper describing the SCC-DFTB QM/MM implementation of this "
                       "suite\n\n| QMMM: DFTB3 - Additional citation to follow. Implementation "
                       "by:\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("Selected Hamiltonian"), std::string::npos);
}

// Checks which reference each element gets under a method. Elements that a variant does not
// reparameterise fall back to the parent set: under PM3-CARB1, H and O get the new reference while
// C stays with PM3. The lines follow the order of the type list, which is why zinc comes first in
// the PM3-ZNB case, and an element without a known reference, such as Xe under AM1, still gets a
// line.
TEST(Qm2PrintInfo, ParameterSetReferences) {
    struct Case {
        std::string method;
        std::vector<std::int32_t> types;
        // The method name is padded to 12 characters, so "AM1" is followed by nine spaces and
        // "PM3/CARB1" by three; the trailing blanks in the expected text matter.
        std::string lines; // from the Hamiltonian heading on
    };
    const Case cases[] = {
        {"PM3-CARB1",
         {1, 6, 8},
         "| QMMM: PM3/CARB1   \n\n| QMMM: *** Parameter sets in use ***\n"
         "| QMMM: H : PM3/CARB1 reparameterisation of H and O for carbohydrates\n"
         "| QMMM: C : PM3, original parameterisation\n"
         "| QMMM: O : PM3/CARB1 reparameterisation of H and O for carbohydrates\n"},
        {"PM3-ZNB",
         {30, 1, 16},
         "| QMMM: PM3/ZNB     \n\n| QMMM: *** Parameter sets in use ***\n"
         "| QMMM: Zn: PM3/ZnB parameterisation of zinc for biological systems\n"
         "| QMMM: H : PM3, original parameterisation\n"
         "| QMMM: S : PM3, original parameterisation\n"},
        {"AM1",
         {1, 12, 54},
         "| QMMM: AM1         \n\n| QMMM: *** Parameter sets in use ***\n"
         "| QMMM: H : AM1, original parameterisation of H, C, N and O\n"
         "| QMMM: Mg: AM1 parameterisation of magnesium\n"
         "| QMMM: Xe: REFERENCE UNKNOWN.\n"},
        {"PM6",
         {6},
         "| QMMM: PM6         \n"
         "| QMMM: PM6 method reference: the paper introducing the PM6 parameterisation\n"
         "| QMMM: and unpublished corrections\n\n| QMMM: *** Parameter sets in use ***\n"
         "| QMMM: C : PM6 parameterisation\n"},
    };
    for (const Case& c : cases) {
        method(c.method, c.types);
        qmmm_nml.spin = 1;
        qm2_struct.closed_count = 9;
        const std::string out = header();
        // The heading ends in a blank before its newline, and the leading newline ties it to the
        // start of a line.
        const std::string heading = "\n| QMMM: *** Selected Hamiltonian *** \n";
        const std::size_t at = out.find(heading);
        // This has to stop the test, because the position is used for the substring two lines on
        // and would be meaningless if the heading were missing.
        ASSERT_NE(at, std::string::npos) << c.method;
        EXPECT_EQ(out.substr(0, citation.size()), citation) << c.method;
        // Compares up to the end of the output, so with no interface note, peptide or correction
        // active nothing may follow the parameter-set lines.
        EXPECT_EQ(out.substr(at + heading.size()), c.lines) << c.method;
    }
}

// Covers the optional parts of the header in turn: the modified-interface note with the peptide
// list, the pass that prints nothing, and the dispersion and hydrogen-bond notes. The spin set at
// the start serves for the whole test.
TEST(Qm2PrintInfo, InterfaceNotePeptidesAndSilentPasses) {
    method("PM3", {1});
    qmmm_nml.spin = 1;
    qm2_struct.closed_count = 1;
    // A nonzero count of pair types is what brings in the PM3/MM* note; method() has just set it
    // to zero, so it must be set after that call.
    qmmm_struct.pair_types_in_use = 1;
    qmmm_nml.peptide_corr = 1;
    qm2_struct.peptide_link_count = 2;
    // Four atom numbers per linkage, one linkage after the other: 5, 7, 9, 11 form the first
    // printed row and 105, 107, 1009, 1011 the second.
    fill(qm2_struct.peptide_link_atoms,
         std::vector<std::int32_t>{5, 7, 9, 11, 105, 107, 1009, 1011});
    const std::string out = header();
    EXPECT_NE(out.find("| QMMM: H : PM3, original parameterisation\n"
                       "\n| QMMM: *** PM3/MM* (WITH MODIFIED QM-MM INTERFACE) APPLIED ***\n"
                       "| QMMM: the paper introducing the PM3/MM* QM-MM interface\n"
                       "QMMM: MOLECULAR MECHANICS CORRECTION APPLIED TO PEPTIDE LINKAGES\n"
                       "QMMM:     2 PEPTIDE LINKAGES HAVE BEEN FOUND:\n"
                       "QMMM:       5 -    7 -    9 -   11\n"
                       "QMMM:     105 -  107 - 1009 - 1011\n"),
              std::string::npos)
        << out;
    // With the report switch set, the same state that printed a full header must print nothing at
    // all. The switch goes back to zero for the headers that follow.
    qmmm_struct.qm_report_switch = 1;
    EXPECT_EQ(header(), "");
    qmmm_struct.qm_report_switch = 0;
    // The correction notes sit between the Hamiltonian and the parameter sets: one empty line
    // and four lines for a -D method, a second empty line and two more for -DH+.
    for (const char* m : {"AM1-D*", "PM6-DH+"}) {
        // Calling method() again also clears the interface note and the peptide correction, so
        // only the correction notes of this method stand between the headings.
        method(m, {1});
        // Taken from the parsed flags and not from the name, so the expectation follows what the
        // method parser decided.
        const bool hplus = qmmm_nml.qmtheory.DISPERSION_HYDROGENPLUS != 0;
        const std::string text = header();
        const std::size_t from = text.find("| QMMM: *** Dispersion correction in use ***\n");
        // The match begins at the newline that forms the empty line before the parameter sets. The
        // block cut out below therefore ends with the newline of its own last line and does not
        // count that empty line.
        const std::size_t to = text.find("\n| QMMM: *** Parameter sets in use ***");
        ASSERT_NE(from, std::string::npos) << m;
        ASSERT_NE(to, std::string::npos) << m;
        // Two newlines right before the note mean exactly that an empty line separates it from the
        // Hamiltonian lines.
        ASSERT_EQ(text.substr(from - 2, 2), "\n\n") << m;
        const std::string block = text.substr(from, to - from);
        // Counting newlines counts lines: 4 for the dispersion note alone, and 4 + 1 empty + 2 = 7
        // when the hydrogen-bond note follows.
        EXPECT_EQ(std::count(block.begin(), block.end(), '\n'), hplus ? 7 : 4) << block;
        EXPECT_NE(block.find("\n| QMMM: with parameters from\n"), std::string::npos) << block;
        // Works in both directions: the hydrogen-bond note must be there for -DH+ and must be
        // missing for -D*.
        EXPECT_EQ(block.find("| QMMM: *** Hydrogen bond correction in use ***") !=
                      std::string::npos,
                  hplus)
            << block;
    }
}

// A region of three QM atoms and two link hydrogens.
void region() {
    qmmm_struct.nquant = 3;
    qmmm_struct.nlink = 2;
    qmmm_struct.nquant_plus_nlink = 5;
    // The last two entries belong to the link atoms. The coordinate table must leave their MM
    // number blank and star the element, so 11 and 1208 should never show up in it.
    fill(qmmm_struct.qm_atom_number_list, std::vector<std::int32_t>{12, 13, 1207, 11, 1208});
    fill(qmmm_struct.qm_atomic_number_list, std::vector<std::int32_t>{6, 8, 17, 1, 1});
    // Three coordinates per atom in list order. The values try the formats: -101.5 needs the wide
    // column, and 0.0625 prints in full with the table's four decimals but lies exactly halfway
    // for the three decimals of the PDB file, where it comes out as 0.062.
    fill(qmmm_struct.qm_positions,
         std::vector<double>{1.25, -0.5, 10.125, 2.0, 0.333, -12.75, -101.5, 3.0, 0.0, 0.5, 1.5,
                             2.5, 9.875, -9.875, 0.0625});
    qmmm_struct.qm_report_switch = 0;
}

// The region with the PDB file requested.
void pdb_run(std::int32_t vsolv) {
    region();
    qmmm_nml.verbosity = 0;
    qmmm_nml.writepdb = 1;
    qmmm_nml.vsolv = vsolv;
}

// The log is compared whole, so it also shows that at verbosity 0 without variable solvent the
// file is written without a line announcing it.
TEST(QmPrintCoords, TableAndPdbFileWithTwoLinkAtoms) {
    pdb_run(0);
    testing::Scratch_folder folder("qm_pdb");
    testing::Unit_capture log(6);
    qm_print_coords(1, true);
    EXPECT_EQ(log.text(), "\n"
                          "  QMMM: QM Region Cartesian Coordinates (*=link atom) \n"
                          "  QMMM: QM_NO.   MM_NO.  ATOM         X         Y         Z\n"
                          "  QMMM:     1       12      C        1.2500   -0.5000   10.1250\n"
                          "  QMMM:     2       13      O        2.0000    0.3330  -12.7500\n"
                          "  QMMM:     3     1207      Cl    -101.5000    3.0000    0.0000\n"
                          "  QMMM:     4              *H        0.5000    1.5000    2.5000\n"
                          "  QMMM:     5              *H        9.8750   -9.8750    0.0625\n");
    // Unlike the table, the PDB file numbers the atoms 1 to 5 within the region and does not mark
    // the link atoms.
    EXPECT_EQ(testing::slurp("qmmm_region.pdb"),
              "REMARK\n"
              "ATOM      1   C  QMR     1       1.250  -0.500  10.125\n"
              "ATOM      2   O  QMR     1       2.000   0.333 -12.750\n"
              "ATOM      3   Cl QMR     1    -101.500   3.000   0.000\n"
              "ATOM      4   H  QMR     1       0.500   1.500   2.500\n"
              "ATOM      5   H  QMR     1       9.875  -9.875   0.062\n"
              "END\n");
}

// With variable solvent the step number is appended to the file name, so each step has its own
// file, and the name is announced even at verbosity 0.
TEST(QmPrintCoords, VariableSolventFileNamesAndAdaptivePasses) {
    pdb_run(1);
    testing::Scratch_folder folder("qm_pdb_vsolv");
    {
        testing::Unit_capture log(6);
        qm_print_coords(500, false);
        // The name is printed blank-padded to 256 characters: "qmmm_region.pdb.500" has 19, which
        // leaves 256 - 19 = 237 blanks, and the name for step 1000 has 20.
        EXPECT_EQ(log.text(), "QMMM: Writing QM coordinates to PDB file: qmmm_region.pdb.500" +
                                  std::string(256 - 19, ' ') + "\n");
        EXPECT_NE(testing::slurp("qmmm_region.pdb.500").find("ATOM      5   H  QMR"),
                  std::string::npos);
    }
    // Later adaptive passes: no table, but the requested file and its line.
    qmmm_struct.qm_report_switch = 1;
    // Even with a higher verbosity and the table asked for, a set report switch suppresses the
    // table; only the file line may remain.
    qmmm_nml.verbosity = 2;
    testing::Unit_capture log(6);
    qm_print_coords(1000, true);
    EXPECT_EQ(log.text(), "QMMM: Writing QM coordinates to PDB file: qmmm_region.pdb.1000" +
                              std::string(256 - 20, ' ') + "\n");
    qmmm_struct.qm_report_switch = 0;
}

// Fills arrays of known length and checks the bytes reported for each, for 5 QM atoms among 100.
TEST(QmPrintDynMem, RowsOfTheAllocatedArrays) {
    region();
    const int natom = 100;
    // All method flags are cleared before PM3 is set, so that no flag from an earlier test stays
    // on beside it.
    qmmm_nml.qmtheory = {};
    qmmm_nml.qmtheory.PM3 = 1;
    qmmm_nml.qm_ewald = 0;
    qmmm_nml.qmgb = 0;
    qmmm_nml.qmmm_int = 1;
    qmmm_nml.density_predict = 0;
    qmmm_nml.fock_predict = 0;
    qmmm_nml.qmqm_erep_incore = 1;
    qmmm_nml.qmmmrij_incore = 1;
    qmmm_nml.peptide_corr = 0;
    fill(qmmm_struct.qm_atom_type_index, std::vector<std::int32_t>(5, 1));
    // The three link arrays share one row: 4 integers of 4 bytes, 2 doubles and 6 doubles give 16
    // + 16 + 48 = 80 bytes.
    fill(qmmm_struct.link_atom_pairs, std::vector<std::int32_t>(4, 1));
    fill(qmmm_struct.link_partner_charges, std::vector<double>(2, 0.0));
    fill(qmmm_struct.link_partner_saved_coords, std::vector<double>(6, 0.0));
    // The mask is filled with 32-bit integers, yet its row counts one byte per atom, 100 and not
    // 400.
    fill(qmmm_struct.qm_atom_mask, std::vector<std::int32_t>(natom, 0));
    fill(qmmm_struct.mm_charges_scaled, std::vector<double>(natom, 0.0));
    // A packed triangle for 12 orbitals has 12 * 13 / 2 = 78 elements, or 624 bytes, while the
    // full 12 by 12 eigenvectors take 144 * 8 = 1152.
    fill(qm2_struct.density_matrix, std::vector<double>(78, 0.0)); // 12 orbitals
    fill(qm2_struct.fock_matrix, std::vector<double>(78, 0.0));
    fill(qm2_struct.mo_coefficients, std::vector<double>(144, 0.0));
    fill(qm2_struct.scf_mchg, std::vector<double>(5, 0.0));
    testing::Unit_capture log(6);
    qm_print_dyn_mem(natom, 40);
    // RIJ: 88 * min(40 + 40 * 5, 95 * 5) = 88 * 240.
    const double total =
        728 + 20 + 80 + 20 + 100 + 3320 + 800 + 40 + 2520 + 624 + 640 + 624 + 1152 + 21120;
    char last[80];
    // Built with the expected format instead of being typed in: the rows add up to 31788 bytes,
    // which prints as 0.030 Mb. The line has 57 characters, well within the buffer.
    std::snprintf(last, sizeof last, "| QMMM:        Total Dynamic Memory Usage: %10.3f Mb\n",
                  total / 1048576.0);
    const std::string dashes = "| QMMM: " + std::string(51, '-') + "\n";
    EXPECT_EQ(log.text(), "\n| QMMM: Estimated QM Dynamic Memory Usage (per thread)\n" + dashes +
                              "| QMMM:              QM Atom Type Info :          728 bytes\n"
                              "| QMMM:         QM RESP Charge Storage :            0 bytes\n"
                              "| QMMM:            QM Atom Number List :           20 bytes\n"
                              "| QMMM:                Link Atom Pairs :           80 bytes\n"
                              "| QMMM:          QM Atomic Number List :           20 bytes\n"
                              "| QMMM:                QM-MM Pair List :            0 bytes\n"
                              "| QMMM:                   QM Atom Mask :          100 bytes\n"
                              "| QMMM:           QM Coordinate Arrays :         3320 bytes\n"
                              "| QMMM:         Scaled MM Charge Array :          800 bytes\n"
                              "| QMMM:    SCF Mulliken Charge Storage :           40 bytes\n"
                              "| QMMM:                QM Force Arrays :         2520 bytes\n"
                              "| QMMM:                 Density Matrix :          624 bytes\n"
                              "| QMMM:          Density Matrix Copies :            0 bytes\n"
                              "| QMMM: Fock2 Density Matrix Workspace :          640 bytes\n"
                              "| QMMM:                    Fock Matrix :          624 bytes\n"
                              "| QMMM:           Eigen Vector Storage :         1152 bytes\n"
                              "| QMMM: QM-QM Elec Repulsion Integrals :            0 bytes\n"
                              "| QMMM:  QM 2-Elec Repulsion Integrals :            0 bytes\n"
                              "| QMMM:              1-Electron Matrix :            0 bytes\n"
                              "| QMMM:       _REAL_ parameter storage :            0 bytes\n"
                              "| QMMM:      integer parameter storage :            0 bytes\n"
                              "| QMMM:         QM-MM RIJ Eqns storage :        21120 bytes\n"
                              "| QMMM:          _REAL_ Scratch arrays :            0 bytes\n"
                              "| QMMM:         Integer Scratch arrays :            0 bytes\n" +
                              dashes + last);
    qmmm_struct.qm_report_switch = 1;
    testing::Unit_capture quiet(6);
    qm_print_dyn_mem(natom, 40);
    EXPECT_EQ(quiet.text(), "");
    // The switch is global, so it is put back to keep later tests from finding their reports
    // silenced.
    qmmm_struct.qm_report_switch = 0;
}

} // namespace
} // namespace kestro

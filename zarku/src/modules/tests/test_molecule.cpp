/*
 * Takes small job texts through the reading, completion, printing and checking of the molecule
 * record. The helper molecule() writes the text to a scratch file and calls the module's steps in
 * their required order, after which the tests compare the record with values worked out by hand.
 * Part of the result lives in the module globals natom, xyz and is_extcharge instead of the
 * record, so these carry over from one test to the next and the external-charge flag is put back
 * by hand. Bad input is expected to stop the run with an exact message, which is captured and
 * compared.
 */
#include "zarku/src/modules/molecule.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "lib/units.h"
#include "zarku/src/modules/tests/qm_job_support.h"
#include "zarku/src/subs/output.h"

namespace zarku::zarku_molspec_module {
namespace {

// Input_file opens this unit and the read calls in molecule() use it, so the two must agree. The
// template test passes the same number without opening it.
constexpr int input_unit = 2020;

// Coordinates are in Angstrom. The text ends right after the last atom line, so tests that append
// a further block add the separating blank line themselves, and several replace the first line
// with other keywords.
const std::string water = "HF BASIS=STO-3G\n"
                          "\n"
                          "O   0.000000  0.000000  0.117300\n"
                          "H   0.000000  0.757200 -0.469200\n"
                          "H   0.000000 -0.757200 -0.469200\n";

// The input file on the input unit for one test.
class Input_file {
public:
    // Opens the file rewound, so reading starts at the keyword line. The check is an EXPECT
    // because the ASSERT macros return from the function and cannot be used in a constructor.
    explicit Input_file(const std::string& text) {
        const auto path = zarku::testing::scratch_dir("input") / "job.in";
        zarku::testing::write_file(path, text);
        EXPECT_TRUE(kestro::units::open(input_unit, path.string(), kestro::units::Status::old_file,
                                        kestro::units::Form::formatted,
                                        kestro::units::Position::rewind));
    }
    // Closing the unit here frees it for the next molecule read by the same test.
    ~Input_file() { kestro::units::close(input_unit); }
};

// Reads the molecule of `text` the way the file road does and completes it.
Zarku_molspec_type molecule(const std::string& text) {
    // Cleared first so that a job with EXTCHARGES read earlier cannot make this one look for a
    // charge block.
    is_extcharge = false;
    Zarku_molspec_type rec;
    int ierr = 0;
    init_zarku_molspec(rec, ierr);
    Input_file in(text);
    read_zarku_molspec(rec, input_unit, false, false, "", ierr);
    // The arrays are sized from natom and the external charge count, so this call belongs between
    // the first read, which settles the counts, and the second, which fills the coordinates in.
    allocate_zarku_molspec(rec, ierr);
    read_zarku_molspec_2(rec, input_unit, ierr);
    set_zarku_molspec(rec, ierr);
    return rec;
}

std::string printed(const Zarku_molspec_type& rec) {
    zarku::testing::Captured_unit out(2021, "molecule");
    int ierr = 0;
    print_zarku_molspec(rec, 2021, ierr);
    return out.text();
}

// Builds the expected distance matrix text with prisym itself. The block print test therefore
// checks that the matrix follows the heading with the right data and format, not how prisym lays
// out its numbers.
std::string prisym_text(const Zarku_molspec_type& rec) {
    zarku::testing::Captured_unit out(2022, "prisym");
    prisym(2022, rec.atoms(), rec.distance, "f12.5");
    return out.text();
}

// Takes Angstrom coordinates and returns bohr, the unit in which the record keeps its distances.
double distance_bohr(double x1, double y1, double z1, double x2, double y2, double z2) {
    return std::hypot(x1 - x2, y1 - y2, z1 - z2) * angstrom_to_bohr;
}

TEST(MoleculeInput, WaterCountsElectronsAndDistances) {
    const Zarku_molspec_type w = molecule(water);
    EXPECT_EQ(natom, 3);
    EXPECT_EQ(w.charge, 0);
    EXPECT_EQ(w.mult, 1);
    // The electron count is the sum of the atomic numbers minus the charge: 8 + 1 + 1 - 0.
    EXPECT_EQ(w.nelec, 10);
    EXPECT_EQ(w.natomtype, 2);
    // Types are numbered in order of first appearance, and one-letter symbols are padded with a
    // blank to two characters.
    EXPECT_EQ(w.atomtypesym[0].view(), "O ");
    EXPECT_EQ(w.atomtypesym[1].view(), "H ");
    EXPECT_EQ(w.nhatom, 2);
    EXPECT_EQ(w.nnonhatom, 1);
    EXPECT_EQ(w.nextatom, 0);
    EXPECT_EQ(w.atomicno, (std::vector<int>{8, 1, 1}));
    EXPECT_EQ(w.nuccharge, (std::vector<double>{8, 1, 1}));
    // xyz is a flat array with x, y and z for each atom, so index 5 is the z of the second atom.
    EXPECT_DOUBLE_EQ(xyz[5], -0.4692 * angstrom_to_bohr);

    const double oh = distance_bohr(0, 0, 0.1173, 0, 0.7572, -0.4692);
    const double hh = distance_bohr(0, 0.7572, -0.4692, 0, -0.7572, -0.4692);
    // The O-H distance is about 0.958 Angstrom and H-H is 1.514, so the nearest neighbour of the
    // last hydrogen is the oxygen and not the other hydrogen.
    const std::vector<double> expected = {0, oh, oh, oh, 0, hh, oh, hh, 0};
    for (std::size_t k = 0; k < 9; ++k)
        EXPECT_NEAR(w.distance[k], expected[k], 1e-12) << k;
    EXPECT_NEAR(w.nearestdist[0], oh, 1e-12);
    EXPECT_NEAR(w.nearestdist[2], oh, 1e-12);
}

TEST(MoleculeInput, WaterBlockPrint) {
    const Zarku_molspec_type w = molecule(water);
    // The geometry is printed in Angstrom, so the printer has to convert back from the bohr values
    // in xyz.
    const std::string head =
        "\n"
        " =========== Molecule Input ==========\n"
        " TOTAL MOLECULAR CHARGE  =    0    MULTIPLICITY                =    1\n"
        " TOTAL ATOM NUMBER       =    3    NUMBER OF ATOM TYPES        =    2\n"
        " NUMBER OF HYDROGEN ATOM =    2    NUMBER OF NON-HYDROGEN ATOM =    1\n"
        " NUMBER OF ELECTRONS     =   10\n"
        "\n"
        " -- INPUT GEOMETRY -- :\n"
        "    O           0.0000       0.0000       0.1173\n"
        "    H           0.0000       0.7572      -0.4692\n"
        "    H           0.0000      -0.7572      -0.4692\n"
        "\n"
        " -- DISTANCE MATRIX -- :\n";
    EXPECT_EQ(printed(w), head + prisym_text(w));
}

struct Header_case {
    const char* name;
    const char* keywords;
    int charge, mult, nelec;
};

TEST(MoleculeInput, ChargeAndMultiplicityFromTheKeywordLine) {
    // The expected electron count is 10 minus the charge in every case. EXTCHARGES contains the
    // word CHARGE, so a plain substring search would stop at the wrong place; the value must come
    // from the separate CHARGE=2.
    const std::vector<Header_case> cases = {
        {"defaults", "HF", 0, 1, 10},
        {"anion", "HF CHARGE=-1", -1, 1, 11},
        {"cation doublet", "UHF charge=1 mult=2", 1, 2, 9},
        {"extcharges is no charge keyword", "HF EXTCHARGES CHARGE=2", 2, 1, 8},
        {"blanks around =", "UHF CHARGE = 1 MULT =2", 1, 2, 9},
        // The job card reads 200 characters of the line; so does the molecule header.
        {"charge past column 132", "HF", 1, 2, 9},
    };
    for (const auto& c : cases) {
        std::string text = water;
        std::string keywords = c.keywords;
        // After "HF" and 140 blanks the extra keywords start at column 143 and end at column 161,
        // past 132 but within the 200 characters that are read.
        if (c.name == std::string_view("charge past column 132"))
            keywords += std::string(140, ' ') + "UHF CHARGE=1 MULT=2";
        text.replace(0, text.find('\n'), keywords);
        // A job with EXTCHARGES must have a charge block after a blank line, otherwise the read
        // ends the run before the header can be checked.
        if (std::string_view(c.keywords).find("EXTCHARGES") != std::string_view::npos)
            text += "\n1.0 0.0 0.0 0.5\n";
        const Zarku_molspec_type m = molecule(text);
        EXPECT_EQ(m.charge, c.charge) << c.name;
        EXPECT_EQ(m.mult, c.mult) << c.name;
        EXPECT_EQ(m.nelec, c.nelec) << c.name;
    }
    is_extcharge = false;
}

TEST(MoleculeInput, SymbolsInSmallLettersDummyAtomsAndTabs) {
    const Zarku_molspec_type m = molecule("HF\n\ncl 0 0 0\nXX\t0.0\t0.0\t1.0\nCl 0 0 2.0\n");
    EXPECT_EQ(natom, 3);
    // The dummy atom XX has atomic number 0: it counts as an atom and as a type of its own but
    // adds no electrons, giving 17 + 0 + 17 = 34.
    EXPECT_EQ(m.atomicno, (std::vector<int>{17, 0, 17}));
    EXPECT_EQ(m.natomtype, 2);
    EXPECT_EQ(m.atomtypesym[0].view(), "CL");
    EXPECT_EQ(m.atomtypesym[1].view(), "XX");
    EXPECT_EQ(m.nelec, 34);
    EXPECT_DOUBLE_EQ(xyz[5], angstrom_to_bohr);
    EXPECT_NEAR(m.distance[3 * 2 + 0], 2.0 * angstrom_to_bohr, 1e-12);
}

// A line of blanks and tabs looks blank and is blank: it ends the atom list (it was read as an
// atom without a symbol).
TEST(MoleculeInput, ALineOfBlanksAndTabsIsBlank) {
    // The last variant has a carriage return before the newline, as in files with Windows line
    // endings.
    for (const char* end : {"\t\n", " \t \n", "\t\r\n"}) {
        const Zarku_molspec_type m = molecule(water + end);
        EXPECT_EQ(natom, 3) << end;
        EXPECT_EQ(m.nelec, 10) << end;
    }
    const auto f = zarku::testing::failure_of([&] { molecule("HF\n\nH 0 0 0\n\t\nH 0 0 0.74\n"); });
    EXPECT_EQ(f.status, 1);
    EXPECT_NE(f.output.find("is an atom after the blank line 4 that ends the atom list"),
              std::string::npos)
        << f.output;
}

TEST(MoleculeInput, NameEqualsValueCoordinates) {
    molecule("HF\n\nH x=0.5 y=0 z=0\nH 0 0 0\n");
    EXPECT_DOUBLE_EQ(xyz[0], 0.5 * angstrom_to_bohr);
}

TEST(MoleculeInput, SingleAtomHasNoNeighbour) {
    const Zarku_molspec_type m = molecule("HF\n\nHE 0 0 0\n");
    // With no pair to compare, the nearest distance keeps its large starting value of 1e30.
    EXPECT_EQ(m.nearestdist, (std::vector<double>{1e30}));
    EXPECT_EQ(m.distance, (std::vector<double>{0.0}));
    EXPECT_EQ(m.nnonhatom, 1);
}

TEST(MoleculeInput, DistanceMatrixOnlyUpToThirtyAtoms) {
    // The two sizes sit on either side of the print limit. The atoms are 1 Angstrom apart, well
    // above the 0.1 at which the read refuses them as coincident.
    for (const int n : {30, 31}) {
        std::string text = "HF\n\n";
        for (int i = 0; i < n; ++i)
            text += "H 0 0 " + std::to_string(i) + ".0\n";
        const Zarku_molspec_type m = molecule(text);
        EXPECT_EQ(natom, n);
        EXPECT_EQ(printed(m).find("DISTANCE MATRIX") != std::string::npos, n == 30) << n;
    }
}

TEST(MoleculeInput, ExternalChargesOfBlockTwo) {
    // Without the keyword the block after the atoms is ignored, trailing text included. Lines
    // there are refused only when they look like atoms, as the test with the tab line shows.
    const Zarku_molspec_type m = molecule(water + "\n"
                                                  "1.0 0.0 0.0 -0.8\n"
                                                  "0.0 2.0 0.0 0.4\n"
                                                  "0.0 0.0 3.0 0.4\n"
                                                  "\n"
                                                  "trailing text\n");
    EXPECT_EQ(m.nextatom, 0); // the keyword line has no EXTCHARGES

    std::string text = water;
    text.replace(0, 2, "HF EXTCHARGES");
    const Zarku_molspec_type e = molecule(text + "\n"
                                                 "1.0 0.0 0.0 -0.8\n"
                                                 "0.0 2.0 0.0 0.4\n"
                                                 "0.0 0.0 3.0 0.4\n"
                                                 "\n");
    is_extcharge = false;
    EXPECT_EQ(e.nextatom, 3);
    EXPECT_EQ(e.extchg, (std::vector<double>{-0.8, 0.4, 0.4}));
    // extxyz is flat like xyz, so index 4 is the y of the second charge, converted to bohr.
    EXPECT_DOUBLE_EQ(e.extxyz[4], 2.0 * angstrom_to_bohr);
    const std::string out = printed(e);
    EXPECT_NE(out.find(" NUMBER OF EXTERNAL POINT CHARGES =    3\n"), std::string::npos);
    EXPECT_NE(out.find("\n -- EXTERNAL POINT CHARGES: (X,Y,Z,Q) -- \n"
                       "        1.0000     0.0000     0.0000    -0.8000\n"
                       "        0.0000     2.0000     0.0000     0.4000\n"),
              std::string::npos)
        << out;
}

TEST(MoleculeInput, TemplateRoadReadsOnlyTheHeader) {
    is_extcharge = false;
    Zarku_molspec_type rec;
    int ierr = 0;
    init_zarku_molspec(rec, ierr);
    // An arbitrary count that must survive: on this road the keywords come from the string
    // argument, and neither the atoms nor the input unit may be touched.
    natom = 7;
    read_zarku_molspec(rec, input_unit, true, true, "uhf mult=3 extcharges", ierr);
    EXPECT_EQ(rec.mult, 3);
    EXPECT_TRUE(is_extcharge);
    EXPECT_EQ(natom, 7);
    is_extcharge = false;
}

TEST(MoleculeInput, BadAtomLinesAreRefused) {
    struct Case {
        const char* name;
        std::string text;
        std::string message;
    };
    // Atoms and charges are numbered from 1 in the messages, and the offending line is quoted in
    // capitals, so "ab" comes back as "AB".
    const std::vector<Case> cases = {
        {"no element symbol", "HF\n\nO 0 0 0\nC1 0 0 1\nH 0 0 2\n",
         "Unknown element symbol in the molecule, atom line 2: C1"},
        {"missing coordinate", "HF\n\nO 0 0 0\nH 0 1\n",
         "Cannot read the x, y and z of atom 2: H 0 1"},
        {"unreadable coordinate", "HF\n\nO 0 0 0\nH 0 1 ab\n",
         "Cannot read the x, y and z of atom 2: H 0 1 AB"},
        {"short external charge", "HF EXTCHARGES\n\nO 0 0 0\n\n1 2 3\n",
         "Cannot read the x, y, z and charge of external point charge 1"},
    };
    for (const auto& c : cases) {
        const auto f = zarku::testing::failure_of([&] { molecule(c.text); });
        EXPECT_EQ(f.status, 1) << c.name;
        EXPECT_EQ(f.output, "\n| Error: " + c.message + "\n\n") << c.name;
    }
    // The last case switches external charges on before it fails, so the flag is cleared for later
    // tests.
    is_extcharge = false;
}

// Two nuclei at (or nearly at) one place give an infinite energy and a singular basis: the
// read refuses them, naming both atoms.
TEST(MoleculeInput, CoincidentAtomsAreRefused) {
    struct Case {
        const char* name;
        std::string atoms;
        std::string message;
    };
    // The third case puts the close pair first and last in the list, so a check of neighbouring
    // entries alone would miss it.
    const std::vector<Case> cases = {
        {"same place", "O 0 0 0\nH 0 0 0\nH 0.76 0.59 0\n",
         "Atoms 1 (O) and 2 (H) of the molecule are 0.0000 Angstrom apart (less than 0.1): "
         "coincident atoms."},
        {"nearly the same place", "O 0 0 0\nH 0.76 0.59 0\nH 0.76 0.59 0.05\n",
         "Atoms 2 (H) and 3 (H) of the molecule are 0.0500 Angstrom apart (less than 0.1): "
         "coincident atoms."},
        {"far apart in the list", "C 1 1 1\nH 0 0 0\nH 2 2 2\nC 1.0001 1 1\n",
         "Atoms 1 (C) and 4 (C) of the molecule are 0.0001 Angstrom apart (less than 0.1): "
         "coincident atoms."},
    };
    for (const auto& c : cases) {
        const auto f = zarku::testing::failure_of([&] { molecule("HF\n\n" + c.atoms); });
        EXPECT_EQ(f.status, 1) << c.name;
        EXPECT_EQ(f.output, "\n| Error: " + c.message + "\n\n") << c.name;
    }
    // The shortest bond of a molecule is far from the limit.
    const Zarku_molspec_type h2 = molecule("HF\n\nH 0 0 0\nH 0 0 0.74\n");
    EXPECT_NEAR(h2.distance[1], 0.74 * angstrom_to_bohr, 1e-12);
}

// A job file without its blank lines says which one is missing.
TEST(MoleculeInput, MissingBlockEndsTheRun) {
    // EXPECT_EXIT runs the statement in a child process, so globals changed there, is_extcharge
    // among them, do not reach this one. The pattern is a regular expression, and ".*" skips the
    // part of the message the test does not fix.
    EXPECT_EXIT(molecule("HF BASIS=STO-3G\nO 0 0 0\n"), ::testing::ExitedWithCode(1),
                "Error in inp file! .* has no blank line after the keyword line; the atoms follow "
                "one.");
    EXPECT_EXIT(molecule("HF EXTCHARGES\n\nO 0 0 0\n"), ::testing::ExitedWithCode(1),
                "Error in inp file! .* has no blank line after the atoms; with EXTCHARGES the "
                "point charges follow one.");
}

TEST(MoleculeRecord, UnrestrictedCountsAndTheMultiplicityCheck) {
    Zarku_molspec_type m = molecule("UHF MULT=3\n\nHE 0 0 0\n");
    // With no beta electrons the printer gives one total; the second print, with a nonzero beta
    // count, gives separate alpha and beta lines.
    m.nelec = 2;
    m.nelecb = 0;
    const std::string out = printed(m);
    EXPECT_NE(out.find(" NUMBER OF ELECTRONS     =    2\n"), std::string::npos);
    EXPECT_EQ(out.find("ALPHA"), std::string::npos);
    m.nelec = 1;
    m.nelecb = 1;
    EXPECT_NE(printed(m).find(" NUMBER OF ALPHA ELECTRONS =    1\n"
                              " NUMBER OF BETA ELECTRONS  =    1\n"),
              std::string::npos);
    int ierr = 0;
    // Multiplicity 3 needs two unpaired electrons, but counts of 1 and 1 leave none. The check
    // reports this through ierr and does not stop the run.
    check_zarku_molspec(m, ierr);
    EXPECT_EQ(ierr, 11);
}

TEST(MoleculeRecord, ExternalChargeArraysFollowTheCount) {
    Zarku_molspec_type rec;
    int ierr = 0;
    init_zarku_molspec(rec, ierr);
    natom = 2;
    rec.nextatom = 2;
    allocate_zarku_molspec(rec, ierr);
    rec.extchg = {0.5, -0.5};
    // With the count unchanged the charges are kept. Once nextatom becomes 3 the array no longer
    // fits and is replaced by zeros, so charges have to be filled in after the count is final.
    reallocate_zarku_molspec(rec, ierr);
    EXPECT_EQ(rec.extchg, (std::vector<double>{0.5, -0.5}));
    rec.nextatom = 3;
    reallocate_zarku_molspec(rec, ierr);
    EXPECT_EQ(ierr, 0);
    EXPECT_EQ(rec.extchg, (std::vector<double>(3, 0.0)));
    EXPECT_EQ(rec.extxyz.size(), 9u);

    // A later job with more atoms gets arrays of its own size.
    deallocate_zarku_molspec(rec, ierr);
    // allocate_zarku_molspec takes its size from the global natom, not from an argument: 5 atoms
    // give 3 * 5 coordinates and 5 * 5 distances.
    natom = 5;
    allocate_zarku_molspec(rec, ierr);
    EXPECT_EQ(xyz.size(), 15u);
    EXPECT_EQ(rec.distance.size(), 25u);
    EXPECT_TRUE(rec.extchg.size() == 3u);
    // This time there is no deallocation in between, so the allocation itself has to notice the
    // new atom count and resize.
    natom = 7;
    allocate_zarku_molspec(rec, ierr);
    EXPECT_EQ(rec.atomicno.size(), 7u);
}

TEST(MoleculeRecord, AtomicNumbersOutsideTheTableAreRefused) {
    const auto f = zarku::testing::failure_of([] {
        Zarku_molspec_type rec;
        int ierr = 0;
        init_zarku_molspec(rec, ierr);
        natom = 1;
        allocate_zarku_molspec(rec, ierr);
        // One past the largest atomic number accepted. Zero stays valid because dummy atoms use
        // it.
        rec.atomicno[0] = 93;
        set_zarku_molspec(rec, ierr);
    });
    EXPECT_EQ(f.status, 1);
    EXPECT_EQ(f.output, "\n| Error: Atomic number out of range 0 to 92 for atom 1.\n\n");
}

} // namespace
} // namespace zarku::zarku_molspec_module

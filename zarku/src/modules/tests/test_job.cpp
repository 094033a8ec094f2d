// Job start-up and shutdown: the consistency checks of charge, multiplicity and core electrons,
// the banner, whole water jobs from a job file in a scratch working folder (banner, energy,
// termination line; the start-up refusals with their messages), and the exit road.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "lib/mexit.h"
#include "lib/stop_message.h"
#include "lib/units.h"
#include "zarku/src/modules/files_names.h"
#include "zarku/src/modules/job.h"
#include "zarku/src/modules/method.h"
#include "zarku/src/modules/molecule.h"
#include "zarku/src/modules/tests/job_folder.h"
#include "zarku/src/modules/tests/scf_record_setup.h"
#include "zarku/src/modules/tests/unit_capture.h"
#include "zarku/src/modules/zarku_exception.h"

namespace zarku {
namespace {

namespace fs = std::filesystem;
namespace mol = zarku_molspec_module;
using zarku_method_module::Zarku_method_type;

// ---- consistency check

struct Check_case {
    const char* name;
    // Total electrons before the check. The same record field holds the alpha count afterwards in
    // accepted unrestricted cases, so a second check on one record would start from the wrong
    // number.
    int nelec;
    int mult;
    bool unrst;
    // Zero means accepted. In the table, 19 answers an odd count at multiplicity 1 in a restricted
    // job and 20 a restricted job with a higher multiplicity, while 21, 22 and 23 answer a
    // doublet, triplet or quartet whose parity does not fit the count.
    int ierr;
    int alpha; // nelec after the check
    int beta;  // nelecb after the check (-1: not set)
};

// Unrestricted cases are split as alpha = (nelec + mult - 1) / 2 and beta = nelec - alpha: 16
// electrons at multiplicity 3 give (16 + 2) / 2 = 9 and 7. Restricted or refused cases must leave
// nelec at the total and nelecb untouched, which the -1 entries express.
TEST(CheckMethodAndMolspec, ElectronSplitByMultiplicity) {
    const Check_case cases[] = {
        {"water restricted", 10, 1, false, 0, 10, -1},
        {"water UHF", 10, 1, true, 0, 5, 5},
        {"water cation restricted", 9, 1, false, 19, 9, -1},
        {"water cation doublet", 9, 2, true, 0, 5, 4},
        {"water cation triplet", 9, 3, true, 22, 9, -1},
        {"oxygen triplet", 16, 3, true, 0, 9, 7},
        {"oxygen restricted triplet", 16, 3, false, 20, 16, -1},
        {"even doublet", 10, 2, true, 21, 10, -1},
        {"seven quartet", 7, 4, true, 0, 5, 2},
        {"eight quartet", 8, 4, true, 23, 8, -1},
        // Every multiplicity the count can hold: 2S unpaired alpha electrons.
        {"eight quintet", 8, 5, true, 0, 6, 2},
        {"water quintet", 10, 5, true, 0, 7, 3},
        {"water septet", 10, 7, true, 0, 8, 2},
        {"water all alpha", 10, 11, true, 0, 10, 0},
        {"nine sextet", 9, 6, true, 0, 7, 2},
        {"no electrons", 0, 1, true, 0, 0, 0},
    };
    for (const Check_case& c : cases) {
        SCOPED_TRACE(c.name);
        mol::Zarku_molspec_type m;
        int natom = 3;
        // The record holds a pointer to the atom count, so the local must stay alive for as long
        // as the check uses the record.
        m.natom = &natom;
        m.atomicno = {8, 1, 1};
        m.nuccharge = {8, 1, 1};
        m.nelec = c.nelec;
        // Preset to a value no split can produce, so that "not set" differs from a real beta count
        // of zero, which the "water all alpha" and "no electrons" cases expect.
        m.nelecb = -1;
        m.mult = c.mult;
        Zarku_method_type job;
        job.unrst = c.unrst;
        int ierr = 0;
        check_zarku_method_and_molspec(0, m, job, ierr);
        EXPECT_EQ(ierr, c.ierr);
        EXPECT_EQ(m.nelec, c.alpha);
        EXPECT_EQ(m.nelecb, c.beta);
        // A job that asked for the unrestricted method must still have it after the check,
        // whatever the code.
        EXPECT_TRUE(job.unrst || c.ierr == 20 || !c.unrst);
        // Code 19 also switches the job to unrestricted: "water cation restricted" goes in with
        // unrst false and must come back with it true.
        if (c.ierr == 19)
            EXPECT_TRUE(job.unrst);
    }
}

// With core set, the nuclear charge and the electron count must shrink together or the molecule
// would change its net charge. Silicon drops 10 per atom, 14 to 4, so two atoms go from 28
// electrons to 8; helium has nothing to drop and keeps 2 and 4.
TEST(CheckMethodAndMolspec, CoreElectronsAndOptimisationLimits) {
    struct Core_case {
        const char* name;
        int z;
        int ierr;
        double charge;
        int electrons; // of two such atoms
    };
    // Argon is refused with code 18, yet its charge and electrons are still reduced (18 to 8, 36
    // to 16), so a caller cannot take a nonzero code to mean that the record is unchanged.
    for (const Core_case& c :
         {Core_case{"helium", 2, 0, 2.0, 4}, Core_case{"silicon", 14, 0, 4.0, 8},
          Core_case{"argon", 18, 18, 8.0, 16}}) {
        SCOPED_TRACE(c.name);
        mol::Zarku_molspec_type m;
        int natom = 2;
        m.natom = &natom;
        m.atomicno = {c.z, c.z};
        m.nuccharge = {double(c.z), double(c.z)};
        m.nelec = 2 * c.z;
        Zarku_method_type job;
        job.core = true;
        job.opt = true;
        int ierr = 0;
        check_zarku_method_and_molspec(0, m, job, ierr);
        EXPECT_EQ(ierr, c.ierr);
        EXPECT_EQ(m.nuccharge[0], c.charge);
        EXPECT_EQ(m.nelec, c.electrons);
        // The cycle limit for two atoms is filled in by this check, in the refused argon case too.
        EXPECT_EQ(job.maxopt, 18);
    }
    // A lone atom switches optimisation off and gets a cycle limit of 0. One electron at
    // multiplicity 2 in an unrestricted job is a consistent input (alpha 1, beta 0), so no
    // multiplicity refusal gets mixed into this test.
    mol::Zarku_molspec_type one;
    int natom = 1;
    one.natom = &natom;
    one.atomicno = {1};
    one.nuccharge = {1};
    one.nelec = 1;
    one.mult = 2;
    Zarku_method_type job;
    job.opt = true;
    job.unrst = true;
    int ierr = 0;
    check_zarku_method_and_molspec(0, one, job, ierr);
    EXPECT_FALSE(job.opt);
    EXPECT_EQ(job.maxopt, 0);
}

// ---- banner

TEST(Banner, FortyFramedLinesOf107Characters) {
    // The capture has to be in place before the banner is written, because the text is read back
    // from the same unit.
    testing::Captured_unit out(2021, "banner");
    int ierr = 0;
    outputcopyright(2021, ierr);
    std::istringstream s(out.text());
    std::vector<std::string> lines;
    for (std::string l; std::getline(s, l);)
        lines.push_back(l);
    ASSERT_EQ(lines.size(), 40u);
    for (std::size_t i = 0; i < lines.size(); ++i)
        EXPECT_EQ(lines[i].size(), 107u) << "line " << i + 1;
    // Two leading characters plus 105 asterisks give the full width of 107.
    const std::string rule = "| " + std::string(105, '*');
    EXPECT_EQ(lines[0], rule);
    EXPECT_EQ(lines[31], rule);
    // Between the two rules, each line opens with "| **" and closes with "**" in its last two
    // columns, 105 and 106 counted from zero. Text that is too long or too short for the frame
    // shows up here.
    for (std::size_t i = 1; i <= 30; ++i) {
        EXPECT_EQ(lines[i].substr(0, 4), "| **") << "line " << i + 1;
        EXPECT_EQ(lines[i].substr(105), "**") << "line " << i + 1;
    }
    // Below the frame the lines keep only the left bar and are padded with blanks to 107. This
    // blank line serves as the pattern for the two further separators at indices 36 and 39.
    EXPECT_EQ(lines[32], "|" + std::string(106, ' '));
    EXPECT_EQ(lines[33].substr(0, 20), "| Cite this work as:");
    EXPECT_EQ(lines[36], lines[32]);
    EXPECT_EQ(lines[39], lines[32]);
}

// ---- whole jobs

// Water of the STO-3G reference energy (positions in bohr, written in Å).
std::string water_atoms() {
    // The coordinates are known in bohr and divided by this factor because the job file is read in
    // Å. The job multiplies it back in, so 17 significant digits are printed, enough to carry a
    // double through text without loss; fewer would move the atoms and with them the reference
    // energy.
    const double b = mol::angstrom_to_bohr;
    char text[256];
    std::snprintf(text, sizeof text, "O %.17g %.17g 0.0\nH %.17g %.17g 0.0\nH %.17g %.17g 0.0\n",
                  0.0, -0.143225816552 / b, 1.638036840407 / b, 1.136548822547 / b,
                  -1.638036840407 / b, 1.136548822547 / b);
    return text;
}

// The run below hides the base class's two-argument run, which is why tests with other atoms call
// Job_folder::run by its qualified name.
class Water_job : public testing::Job_folder {
protected:
    Result run(const std::string& keywords) { return Job_folder::run(keywords, water_atoms()); }
};

// With the integral cutoff and the density tight (at the defaults the screening of the first
// cycles' incremental Fock builds stays in the energy, some 1e-8 Eh that follows the rounding of
// every step).
TEST_F(Water_job, WaterRunsFromBannerToNormalTermination) {
    const Result r = run("HF BASIS=STO-3G CUTOFF=1.0E-12 DENSERMS=1.0E-9");
    EXPECT_EQ(r.status, 0);
    const std::string& out = r.output;
    EXPECT_EQ(out.substr(0, 107), "| " + std::string(105, '*'));
    // Each search starts where the previous step was found, so the list checks order as well as
    // presence. A step that repeats per element, such as " ELEMENT = ", is matched at its next
    // place in the sequence.
    std::size_t at = 0;
    for (const char* step : {"| TASK STARTS ON:",
                             "| INPUT FILE :    water.in",
                             " @ Read Job And Atom",
                             "  KEYWORD=HF BASIS=STO-3G",
                             "| LYd = OFF",
                             " @ Finish reading job",
                             " @ Begin SAD initial guess",
                             " For Atom Kind =    1",
                             " ELEMENT = O ",
                             " BASIS FUNCTIONS =    5",
                             " @ Begin SAD USCF",
                             " USCF ENERGY",
                             " ELEMENT = H ",
                             " @ Finish SAD initial guess",
                             " @ Begin Reading Molecular Information",
                             " @ End Reading Molecular Information ",
                             " @ Begin Energy Calculation",
                             "| REACH CONVERGENCE AFTER",
                             " ELECTRONIC ENERGY    =",
                             " CORE_CORE REPULSION  =",
                             " TOTAL ENERGY         =",
                             "------------- TIMING ---------------",
                             "| Normal Termination. Task Finished on:"}) {
        const auto next = out.find(step, at);
        // Fatal, since a position of npos would make the searches for the remaining steps fail as
        // well and bury the first missing one.
        ASSERT_NE(next, std::string::npos) << "missing or out of order: " << step;
        at = next;
    }
    // The independent value to the rounding of the nine printed decimals.
    EXPECT_NEAR(testing::total_energy(out), testing::reference_water_sto3g_energy, 1e-9);
    // Both the "| Error:" line and the "| Error Termination" line of a failed job contain this
    // word.
    EXPECT_EQ(out.find("Error"), std::string::npos);
}

// The job must print the SCF energy before the MP2 block, and the correlation energy before the
// sum that uses it.
TEST_F(Water_job, Mp2JobReportsTheSecondOrderEnergyAndEndsNormally) {
    const Result r = run("HF MP2 BASIS=STO-3G");
    EXPECT_EQ(r.status, 0);
    const std::string& out = r.output;
    std::size_t at = 0;
    for (const char* step :
         {" TOTAL ENERGY         =", " @ Begin MP2 Calculation",
          " SECOND ORDER ENERGY =", " EMP2                =", " @ End MP2 Calculation",
          "| TOTAL MP2 TIME     =", "| Normal Termination. Task Finished on:"}) {
        const auto next = out.find(step, at);
        ASSERT_NE(next, std::string::npos) << "missing or out of order: " << step;
        at = next;
    }
    // Reads the 16 characters after the first occurrence of a label; stod skips the leading
    // blanks. The label has to be in the output, which the loop above has asserted for both labels
    // used here, because npos plus the label length would wrap round to a small, meaningless
    // offset.
    const auto value = [&](const std::string& label) {
        return std::stod(out.substr(out.find(label) + label.size(), 16));
    };
    const double e2 = value(" SECOND ORDER ENERGY =");
    EXPECT_NEAR(e2, -0.049149636, 1e-6); // the job's default cutoffs and convergence
    // EMP2 must be the SCF total plus the second-order term. Three printed numbers are compared:
    // at nine decimals each may be off by 0.5e-9, together 1.5e-9, which 2e-9 covers.
    EXPECT_NEAR(value(" EMP2                ="), testing::total_energy(out) + e2, 2e-9);
}

// The refusal has to fail the job with status 1 instead of skipping the MP2 step and ending
// normally, and no second-order energy may be printed.
TEST_F(Water_job, Mp2OfAnUnrestrictedJobIsRefused) {
    const Result r = run("UHF MP2 BASIS=STO-3G");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("MP2 is available for closed-shell jobs only"), std::string::npos);
    EXPECT_EQ(r.output.find("SECOND ORDER ENERGY"), std::string::npos);
}

// Neutral water has 10 electrons and CHARGE is subtracted from that, so CHARGE=1 leaves 9 and
// CHARGE=-1 gives 11. Multiplicities 2 to 4 with the wrong parity have messages of their own; the
// other values get the general one, which names count, charge and multiplicity.
TEST_F(Water_job, StartUpRefusalsStopWithTheirMessages) {
    struct Refusal {
        const char* keywords;
        const char* message;
    };
    // The basis limit follows from the same split: MULT=7 means 6 unpaired of 10 electrons, so
    // alpha = (10 + 6) / 2 = 8, one more than the 7 functions of water in STO-3G.
    for (const Refusal& c : {
             Refusal{"HF CHARGE=1",
                     "Systems with unpaired electrons require UHF/UDFT calculations."},
             Refusal{"HF MULT=3", "Higher multiplicities require UHF/UDFT calculations."},
             Refusal{"UHF MULT=2", "Incorrect number of electrons for a doublet."},
             Refusal{"UHF CHARGE=1 MULT=3", "Incorrect number of electrons for a triplet."},
             Refusal{"UHF MULT=4", "Incorrect number of electrons for a quadruplet."},
             // Parity against the multiplicity, unrestricted Hartree-Fock and DFT alike.
             Refusal{"UHF CHARGE=1 MULT=1",
                     "The molecule has 9 electrons (CHARGE=1), which multiplicity MULT=1 cannot "
                     "hold: an odd electron count needs an even multiplicity."},
             Refusal{"UDFT B3LYP CHARGE=1 MULT=1",
                     "The molecule has 9 electrons (CHARGE=1), which multiplicity MULT=1 cannot "
                     "hold: an odd electron count needs an even multiplicity."},
             Refusal{"UHF CHARGE=-1 MULT=5",
                     "The molecule has 11 electrons (CHARGE=-1), which multiplicity MULT=5 cannot "
                     "hold: an odd electron count needs an even multiplicity."},
             Refusal{"UDFT B3LYP MULT=6",
                     "The molecule has 10 electrons (CHARGE=0), which multiplicity MULT=6 cannot "
                     "hold: an even electron count needs an odd multiplicity."},
             // More unpaired spins than electrons, or than the basis has orbitals for.
             Refusal{"UHF MULT=13", "The molecule has 10 electrons (CHARGE=0), which "
                                    "multiplicity MULT=13 cannot hold: it needs 12 unpaired "
                                    "electrons."},
             Refusal{"UHF CHARGE=2 MULT=11", "The molecule has 8 electrons (CHARGE=2), which "
                                             "multiplicity MULT=11 cannot hold: it needs 10 "
                                             "unpaired electrons."},
             Refusal{"UHF BASIS=STO-3G MULT=7",
                     "The basis set has 7 functions, too few for the 8 alpha electrons of 10 "
                     "electrons at MULT=7 (CHARGE=0); choose a larger basis set."},
             Refusal{"UHF MULT=0", "MULT=0 is no spin multiplicity: it is the number of unpaired "
                                   "electrons plus one (1, 2, 3, ...)."},
             Refusal{"HF MULT=-1", "MULT=-1 is no spin multiplicity: it is the number of "
                                   "unpaired electrons plus one (1, 2, 3, ...)."},
             Refusal{"HF CHARGE=11", "The molecule has -1 electrons (CHARGE=11): the charge "
                                     "exceeds its nuclear charges."},
         }) {
        SCOPED_TRACE(c.keywords);
        const Result r = run(c.keywords);
        EXPECT_EQ(r.status, 1);
        // The leading and trailing newlines make the message a complete line of its own, so added
        // or cut text fails the test.
        EXPECT_NE(r.output.find(std::string("\n| Error: ") + c.message + "\n"), std::string::npos);
        EXPECT_NE(r.output.find("| Error Termination. Task Failed on:"), std::string::npos);
        // A refusal comes before the energy calculation and takes the failing exit, so neither the
        // timing block nor an energy or a normal end may appear.
        EXPECT_EQ(r.output.find("TIMING"), std::string::npos);
        EXPECT_EQ(r.output.find("Normal Termination"), std::string::npos);
        EXPECT_EQ(r.output.find("TOTAL ENERGY"), std::string::npos);
    }
}

// Three SCF cycles do not converge water: an energy or gradient job then fails, unless
// ALLOW_BAD_SCF takes the unconverged result.
TEST_F(Water_job, UnconvergedScfFailsTheJobUnlessAllowed) {
    struct Case {
        const char* keywords;
        int status;
    };
    // SCF=3 caps the cycles too low for water. The cases cover restricted and unrestricted
    // energies and a gradient, then the restricted two again with the override.
    for (const Case& c :
         {Case{"HF BASIS=STO-3G SCF=3", 1}, Case{"HF BASIS=STO-3G SCF=3 GRADIENT", 1},
          Case{"UHF BASIS=STO-3G SCF=3", 1}, Case{"HF BASIS=STO-3G SCF=3 ALLOW_BAD_SCF", 0},
          Case{"HF BASIS=STO-3G SCF=3 GRADIENT ALLOW_BAD_SCF", 0}}) {
        SCOPED_TRACE(c.keywords);
        const Result r = run(c.keywords);
        EXPECT_EQ(r.status, c.status) << r.output;
        // The notice is expected in both outcomes: ALLOW_BAD_SCF changes whether the job fails,
        // not whether the user is told.
        EXPECT_NE(r.output.find("NO CONVERGENCE"), std::string::npos);
        const bool failed = r.output.find("\n| Error: SCF failed to converge in 3 cycles (SCF=); "
                                          "an energy or gradient job fails on it unless "
                                          "ALLOW_BAD_SCF is given.\n") != std::string::npos;
        // The error line and status 1 must come together, and a normal end only with status 0, so
        // an allowed job may not print the error either.
        EXPECT_EQ(failed, c.status == 1);
        EXPECT_EQ(r.output.find("Normal Termination") != std::string::npos, c.status == 0);
    }
}

// High-spin water: each multiplicity puts 2S of the ten electrons unpaired into alpha orbitals,
// and every spin flip out of the closed shell costs energy.
TEST_F(Water_job, EveryMultiplicityTheElectronsHoldRunsWithItsSpinCounts) {
    struct Case {
        // Alpha plus beta is 10 and alpha minus beta is mult - 1, as in MULT=5 with 7 and 3.
        int mult, alpha, beta;
    };
    // Low enough that the first multiplicity passes the comparison with its predecessor.
    double previous = -1e300;
    for (const Case c : {Case{1, 5, 5}, Case{3, 6, 4}, Case{5, 7, 3}, Case{7, 8, 2}}) {
        SCOPED_TRACE(c.mult);
        // 6-31G is used because STO-3G has only 7 functions for water and the job refuses the 8
        // alpha electrons of MULT=7 there.
        const Result r = run("UHF BASIS=6-31G MULT=" + std::to_string(c.mult));
        ASSERT_EQ(r.status, 0) << r.output;
        char counts[128];
        std::snprintf(counts, sizeof counts,
                      " NUMBER OF ALPHA ELECTRONS = %4d\n NUMBER OF BETA ELECTRONS  = %4d\n",
                      c.alpha, c.beta);
        EXPECT_NE(r.output.find(counts), std::string::npos) << r.output;
        const double e = testing::total_energy(r.output);
        // Each step up must cost more than 0.05 Eh, so the cases have to stay in order of rising
        // multiplicity.
        EXPECT_GT(e, previous + 0.05);
        previous = e;
    }
}

// A single atom has no geometry: the job says the optimisation was not run.
TEST_F(Water_job, OptOnOneAtomSaysNothingWasOptimised) {
    // Helium is closed-shell, so a restricted job can run it. Dropping the optimisation is a
    // warning and not an error: the status stays 0 and the job ends normally.
    const Result r = Job_folder::run("HF BASIS=STO-3G OPT", "HE 0.0 0.0 0.0\n");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("\n| WARNING: OPT ON A SINGLE ATOM: THERE IS NO GEOMETRY TO OPTIMIZE; "
                            "THE JOB COMPUTES THE ENERGY AT THE GIVEN POSITION ONLY.\n"),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("| Normal Termination"), std::string::npos);
}

// THREADS=n is no READ: the job reads no density file and writes no restart file.
TEST_F(Water_job, ThreadsKeywordChangesNothingButTheThreadCount) {
    // The letters READ sit inside THREADS, so a keyword search by plain substring would take this
    // line for a request to read a density.
    const Result threads = run("HF BASIS=STO-3G OPT LOPT THREADS=2");
    ASSERT_EQ(threads.status, 0) << threads.output;
    EXPECT_EQ(threads.output.find("READ DENSITY MATRIX FROM FILE"), std::string::npos);
    // Checked before the second job, so that the answer concerns the THREADS run alone.
    EXPECT_FALSE(fs::exists(dir() / "water.rst"));
    const Result plain = run("HF BASIS=STO-3G OPT LOPT");
    EXPECT_NEAR(testing::total_energy(threads.output), testing::total_energy(plain.output), 1e-9);
}

// A keyword past the job card's 200 columns is refused instead of dropped; trailing blanks
// beyond it are harmless.
TEST_F(Water_job, KeywordLinePastTheJobCardIsRefused) {
    const std::string head = "HF BASIS=STO-3G";
    // The head is 15 characters long, so 185 blanks fill the card to column 200 and the first
    // letter of GRADIENT falls on column 201, the column the message names.
    const std::string padded = head + std::string(200 - head.size(), ' ');
    const Result r = run(padded + "GRADIENT");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("\n| Error: The keyword line holds text past column 200 (from column "
                            "201), which the job card cannot read; shorten the line.\n"),
              std::string::npos)
        << r.output;
    EXPECT_EQ(r.output.find("TOTAL ENERGY"), std::string::npos);
    // The same length of card with three blanks in columns 201 to 203 holds no text there and must
    // run.
    const Result blanks = run(padded + "   ");
    EXPECT_EQ(blanks.status, 0) << blanks.output;
}

TEST_F(Water_job, MissingInputFileStopsWithCode13) {
    Result r;
    try {
        // Under the guard, a stop arrives as a Fatal_exit exception carrying the status instead of
        // ending the test process.
        kestro::Mexit_guard guard;
        run_job("absent.in");
    } catch (const kestro::Fatal_exit& e) {
        r.status = e.status;
    }
    EXPECT_EQ(r.status, 1);
    // A host that guards the job reports the reason itself.
    EXPECT_EQ(kestro::take_guarded_stop_message(),
              "| Error: Failed to open input file absent.in: it does not exist.\n");
    // The reason also goes to an output file named after the input, even though that input could
    // not be opened.
    const std::string out = testing::file_text(dir() / "absent.out");
    EXPECT_NE(out.find("| Error: Failed to open input file absent.in: it does not exist.\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("| Error Termination. Task Failed on:"), std::string::npos);
}

TEST_F(Water_job, ExitWithStatusZeroEndsNormally) {
    // Starts at -1 so that a return without any exit cannot pass for status 0.
    int status = -1;
    testing::write_file(dir() / "water.in", "HF\n\n" + water_atoms() + "\n");
    try {
        kestro::Mexit_guard guard;
        int ierr = 0;
        // The exit is driven without a job, so the state it relies on is set up by hand:
        // initialise, set the input name, derive the file names from it, then open the output on
        // unit 2021, where the closing text goes.
        initialize1(ierr);
        zarku_files_module::infilename = "water.in";
        zarku_files_module::set_zarku_files(true, ierr);
        kestro::units::open(2021, "water.out", kestro::units::Status::replace,
                            kestro::units::Form::formatted, kestro::units::Position::rewind);
        // A successful exit also leaves through Fatal_exit under the guard, so the catch below is
        // the expected path and not a failure.
        zarku_exit(2021, 0);
    } catch (const kestro::Fatal_exit& e) {
        status = e.status;
    }
    EXPECT_EQ(status, 0);
    const std::string out = testing::file_text(dir() / "water.out");
    EXPECT_NE(out.find("------------- TIMING ---------------"), std::string::npos);
    EXPECT_NE(out.find("| Normal Termination. Task Finished on:"), std::string::npos);
    EXPECT_EQ(out.find("Error Termination"), std::string::npos);
}

// An open-shell job file runs through the unrestricted SCF: the hydrogen atom in STO-3G.
TEST_F(Water_job, HydrogenAtomUhfJobGivesTheUnrestrictedEnergy) {
    // One electron needs MULT=2, and hence an unrestricted job; HF or MULT=1 would be refused for
    // the odd count.
    const Result r = Job_folder::run("UHF BASIS=STO-3G MULT=2", "H 0.0 0.0 0.0\n");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find(" USCF ENERGY"), std::string::npos);
    EXPECT_NE(r.output.find("| Normal Termination. Task Finished on:"), std::string::npos);
    EXPECT_NEAR(testing::total_energy(r.output), -0.46658185, 1e-8);
}

// An "OPT LOPT" job file runs the built-in optimiser to the water minimum in STO-3G.
TEST_F(Water_job, OptLoptJobFileConvergesToTheMinimum) {
    const Result r = run("HF BASIS=STO-3G OPT LOPT");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find(" GEOMETRY OPTIMIZED AFTER"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("================ OPTIMIZED GEOMETRY INFORMATION =============="),
              std::string::npos);
    EXPECT_NE(r.output.find("| Normal Termination. Task Finished on:"), std::string::npos);
    // Looser than the single-point tests, because an optimiser stops once its criteria are met and
    // not exactly at the minimum.
    EXPECT_NEAR(testing::total_energy(r.output), -74.965901, 2e-6);
}

// An "OPT" job without "LOPT" runs the larger optimiser. Its choices are kept from one job to
// the next in a process, so the card names them.
TEST_F(Water_job, OptWithoutLoptJobFileRunsTheVantorOptimiser) {
    const Result r = run("HF BASIS=STO-3G OPT GTOL=1e-5 ICOORD=0 VANTOR=3");
    // A default-constructed record supplies the default choices, which are put back into the
    // shared record before the results are checked, so that later jobs in this process do not
    // inherit ICOORD=0 and VANTOR=3.
    const zarku_method_module::Zarku_method_type load;
    zarku_method_module::zarku_method.vantoriopt = load.vantoriopt;
    zarku_method_module::zarku_method.vantoricoord = load.vantoricoord;
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find(" GEOMETRY OPTIMIZED AFTER"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("| Normal Termination. Task Finished on:"), std::string::npos);
    // The same minimum and tolerance as for the built-in optimiser: both roads must end at one
    // geometry.
    EXPECT_NEAR(testing::total_energy(r.output), -74.965901, 2e-6);
}

} // namespace
} // namespace zarku

// MRCC through its stand-in (platform/extqm/dmrcc): the input file of the first and later steps,
// the point-charge block, the embedded and core regions, energies against the model and
// gradients against central differences of the returned energy, the field turned into the
// charges' gradient, log copies, the dipole cadence, bead directories and the stops.
#include <cmath>
#include <filesystem>
#include <fstream>

#include "kestro/external_qm/qm2_extern_mrcc_module.h"
#include "kestro/external_qm/tests/extqm_fixture.h"
#include "kestro/qmmm/qmmm_module.h"
#include "lib/tests/temp_files.h"

namespace {

using namespace kestro;
using namespace kestro::extqm_testing;
namespace mrcc = kestro::qm2_extern_mrcc_module;
namespace fs = std::filesystem;
using kestro::testing::lines_of;
using kestro::testing::slurp;
using qm2_extern_module::A_TO_BOHRS;
using qm2_extern_module::AU_TO_KCAL;

// Builds the blank-filled fields of the input file and the echo: "calc=SCF" at width 25 becomes 8
// characters and 17 blanks. A string longer than n is cut to n characters.
std::string padded(std::string s, std::size_t n) {
    s.resize(n, ' ');
    return s;
}

// The QM region record's atom numbers (the first nquant of the QM list).
void set_region(const std::vector<std::int32_t>& atoms) {
    // Replaces the whole record, so a test can call this again with another region. The old list
    // is released before the new one is allocated, and nquant always equals the number of atoms
    // passed in.
    auto& s = qmmm_module::qmmm_struct;
    s.nquant = static_cast<std::int32_t>(atoms.size());
    s.qm_atom_number_list.release();
    // An empty region still allocates one entry while nquant stays 0, which is how TearDown leaves
    // the record. A failed assertion returns from this helper only; the calling test runs on.
    ASSERT_TRUE(s.qm_atom_number_list.allocate(std::max<int>(1, s.nquant)));
    for (std::size_t j = 0; j < atoms.size(); ++j)
        s.qm_atom_number_list(static_cast<int>(j + 1)) = atoms[j];
}

// The base class is given get_mrcc_forces, so step() in these tests calls the MRCC module directly
// and not through the dispatcher. The module also reads the QM atom numbers from the shared region
// record, which is why the fixture has to fill that record besides the Region each test passes.
class Mrcc : public Program_test<&mrcc::get_mrcc_forces> {
protected:
    void SetUp() override {
        // The base is set up first and the region filled after it; TearDown goes the other way
        // round, so the record is emptied while the base fixture is still in place. Three numbers
        // match the three atoms of the default water.
        Program_test::SetUp();
        set_region({1, 2, 3});
    }
    void TearDown() override {
        set_region({});
        Program_test::TearDown();
    }
    static Region no_charges() {
        Region r;
        r.cl.clear();
        return r;
    }
    // A water with a fourth atom, so that a region can leave QM atoms out.
    static Region four_atoms() {
        // Coordinates and atomic numbers have to grow together: three values in qm for one in z.
        // Tests using this also need four entries in the region record.
        Region r;
        r.qm.insert(r.qm.end(), {1.5, 0.2, 0.3});
        r.z.push_back(1);
        return r;
    }
};

// Compares the complete input file, line by line, so a changed width, order or blank line shows
// up. The fixed-width entries keep their trailing blanks, which is what padded() supplies. Without
// charges the file still has its pointcharges section, with a count of 0.
TEST_F(Mrcc, DefaultInputsOfTheFirstAndSecondStep) {
    options(" &mrcc\n /\n");
    Region r = no_charges();
    ASSERT_EQ(step(r), -1) << log();
    std::vector<std::string> expected = {"! User defined keywords from VELMO control file",
                                         padded("mem=256MB", 54),
                                         padded("calc=SCF", 25),
                                         padded("dft=off", 24),
                                         padded("basis=6-31G*", 26),
                                         "verbosity=2",
                                         "charge=0",
                                         "mult=1",
                                         "! Default keywords for VELMO-MRCC run",
                                         "qmmm=velmo",
                                         "dens=2",
                                         "",
                                         "MRCC run using KESTRO external interface.",
                                         "",
                                         "geom=xyz",
                                         "    3",
                                         "",
                                         atom_line("O", 0.0, 0.0, 0.1173),
                                         atom_line("H", 0.0, 0.7572, -0.4692),
                                         atom_line("H", 0.0, -0.7572, -0.4692),
                                         "",
                                         "pointcharges",
                                         "0",
                                         ""};
    EXPECT_EQ(lines_of(slurp("mrcc_job.inp")), expected);
    EXPECT_TRUE(fs::exists("MINP"));
    EXPECT_TRUE(fs::exists("old.mrcc_job.inp"));
    EXPECT_TRUE(fs::exists("old.mrcc_job.log"));
    EXPECT_NEAR(r.escf, model_energy(r) * AU_TO_KCAL, 1e-9);

    ASSERT_EQ(step(r, true, 2), -1) << log();
    // Index 11 is the blank line right after "dens=2" at index 10, so the restart line is expected
    // between the two. The rest of the file must be unchanged from the first step.
    expected.insert(expected.begin() + 11, "scfiguess=restart");
    EXPECT_EQ(lines_of(slurp("mrcc_job.inp")), expected);
}

// The first call asks for no gradients, which changes the "dens" line from 2 to 0 and leaves the
// gradients at zero. The second call checks that the energy can come from the data file already
// there, without a new run.
TEST_F(Mrcc, EnergyOnlyFirstStepAndTheSkippedRun) {
    options(" &mrcc\n debug = 1\n /\n");
    Region r = no_charges();
    ASSERT_EQ(step(r, false), -1) << log();
    const auto lines = lines_of(slurp("mrcc_job.inp"));
    // The same position at which the default input with gradients has "dens=2".
    EXPECT_EQ(lines[10], "dens=0");
    EXPECT_NEAR(r.escf, model_energy(r) * AU_TO_KCAL, 1e-9);
    for (double g : r.gqm)
        EXPECT_EQ(g, 0.0);
    // A later energy-only call of the same point runs nothing and reads the last data file.
    take_log();
    ASSERT_EQ(step(r, false, 2), -1) << log();
    EXPECT_NE(log().find(">>> Skipping second MRCC call  for single point calculation <<<"),
              std::string::npos);
    EXPECT_NEAR(r.escf, model_energy(r) * AU_TO_KCAL, 1e-9);
}

TEST_F(Mrcc, PointChargeBlock) {
    options(" &mrcc\n /\n");
    Region r;
    ASSERT_EQ(step(r), -1) << log();
    const auto lines = lines_of(slurp("mrcc_job.inp"));
    const auto at = std::find(lines.begin(), lines.end(), "pointcharges");
    ASSERT_NE(at, lines.end());
    char c1[120], c2[120];
    std::snprintf(c1, sizeof c1, "%25.16f%25.16f%25.16f%25.16f", 2.5, 0.3, -0.4, -0.8);
    std::snprintf(c2, sizeof c2, "%25.16f%25.16f%25.16f%25.16f", -1.9, 1.2, 2.2, 0.4);
    // Takes everything from the keyword to the end of the file, so extra text after the charges
    // would fail too. The count stands in a field 12 wide, and each charge gives one line of x, y,
    // z and charge in four fields of 25, 100 characters that fit the 120-byte buffers.
    EXPECT_EQ(std::vector<std::string>(at + 1, lines.end()),
              (std::vector<std::string>{"           2", c1, c2, "", ""}));
    // The charges' self energy is taken off the program's final energy.
    EXPECT_NEAR(r.escf, model_energy(r) * AU_TO_KCAL, 1e-8);
}

// The option file names atoms by their number in the region record, while the MRCC input wants
// their position in it. With the region 5, 7, 9, 12 the list "9, 5" becomes "1,3" and the core
// atom 12 becomes "4". Lists given out of order come out sorted, in the input as in the echo.
TEST_F(Mrcc, EmbeddedAndCoreRegions) {
    set_region({5, 7, 9, 12});
    struct Case {
        const char* name;
        std::string options;
        // The lines expected right after "dens=2": for each region its keyword, the atom
        // positions, the method and the orbital number, which is 0 when nmo_embed or nmo_corembed
        // is not given.
        std::vector<std::string> input;
        // Here the atoms keep their own numbers, in fields of 5. The spacing is part of the text:
        // with 4 layers the line for the 1st layer's method has no blank between the colon and the
        // padded name, while the 3-layer line has one.
        std::vector<std::string> echo;
    };
    const std::vector<Case> cases = {
        {"3 layers",
         "embed = 'b3lyp', embedatoms = 9, 5",
         {"embed=huzinaga", "1,3", "b3lyp", "0"},
         {"|   Performing 3 layer calculation.", "",
          "|   Method of the 1st layer: " + padded("SCF", 20),
          "|   Atoms of the 1st layer (embedatoms):", "    5    9", ""}},
        {"3 layers, core only",
         "corembed = 'ccsd', corembedatoms = 12, nmo_corembed = 3",
         {"corembed=on", "4", "ccsd", "3"},
         {"|   Performing 3 layer calculation.", "",
          "|   Method of the 1st layer: " + padded("SCF", 20),
          "|   Atoms of the 1st layer (corembedatoms):", "   12", ""}},
        {"4 layers",
         "embed = 'b3lyp', embedatoms = 12, 9, 5, nmo_embed = 7, corembed = 'ccsd', "
         "corembedatoms = 12, 5",
         {"embed=huzinaga", "1,3,4", "b3lyp", "7", "corembed=on", "1,4", "ccsd", "0"},
         {"|   Performing 4 layer calculation.", "",
          "|   Method of the 2nd layer: " + padded("ccsd", 20),
          "|   Atoms of the 2nd layer (embedatoms):", "    5    9   12", "",
          "|   Method of the 1st layer:" + padded("SCF", 20),
          "|   Atoms of the 1st layer (corembedatoms):", "    5   12", ""}},
    };
    for (const Case& c : cases) {
        reset_modules();
        options(" &mrcc\n  " + c.options + "\n /\n");
        // Empties the log before the step, so the first "| /" found below closes the echo of this
        // case's options.
        take_log();
        Region r = four_atoms();
        ASSERT_EQ(step(r), -1) << c.name << "\n" << log();
        const auto lines = lines_of(slurp("mrcc_job.inp"));
        const auto at = std::find(lines.begin(), lines.end(), "dens=2");
        ASSERT_NE(at, lines.end()) << c.name;
        EXPECT_EQ(std::vector<std::string>(at + 1, at + 1 + c.input.size()), c.input) << c.name;
        // The blank line that ends the keywords must follow at once. It catches a region block
        // written where the case expects none, such as core lines in the embed-only case.
        EXPECT_EQ(*(at + 1 + c.input.size()), "") << c.name;
        const auto echo = lines_of(log());
        const auto from = std::find(echo.begin(), echo.end(), "| /");
        ASSERT_NE(from, echo.end()) << c.name;
        // Starts two lines after "| /", so the line directly behind the end of the option echo is
        // not compared.
        EXPECT_EQ(std::vector<std::string>(from + 2, from + 2 + c.echo.size()), c.echo) << c.name;
    }
}

TEST_F(Mrcc, GradientsAreDerivativesOfTheEnergy) {
    options(" &mrcc\n /\n");
    Region r;
    ASSERT_EQ(step(r), -1) << log();
    // The gradients of the one step above are checked against energies of further steps. The
    // lambda takes its Region by value, so those runs leave r and its gradients alone. It uses
    // EXPECT because ASSERT needs a function returning void.
    expect_central_differences(r, r.gqm, r.gcl, 1e-4, 1e-5, [&](Region s) {
        EXPECT_EQ(step(s), -1) << log();
        return s.escf;
    });
}

// A driver of our own that leaves a fixed data file: the field at a +0.5 charge becomes its
// gradient, the self energy comes off the final energy, an atom's values may run over lines
// (the rest of its last line is not read).
TEST_F(Mrcc, FieldBecomesTheChargesGradient) {
    fs::create_directories("bin");
    {
        std::ofstream s("bin/dmrcc");
        // The quoted 'END' keeps the shell from expanding anything in the text. The first atom's
        // values run over two lines, 0.1 0.0 and 0.0, so the 9.9 behind the third value must be
        // dropped and the next atom must start on a new line.
        s << "#!/bin/sh\ncat > mrcc_job.dat <<'END'\n"
             "  Final energy\n -1.25\n  Self energy\n 0.25\n"
             " Forces\n 0.1 0.0\n 0.0 9.9\n 0.0 0.0 0.0\n -0.1 0.0 0.0\n"
             " Electric field\n 0.02 0.0 -0.04\nEND\n";
    }
    // The script has to be executable, or it could not be started as dmrcc.
    fs::permissions("bin/dmrcc", fs::perms::owner_all);
    const std::string path = scratch_.path() + "/bin";
    // The new bin directory comes first in PATH, so this dmrcc is found before another; /usr/bin
    // and /bin stay in because the script calls cat. Every other variable reads as unset. The path
    // is captured by value, so the stored function holds its own copy.
    process_env::install({{}, {}, {}, [path](std::string_view name) -> std::optional<std::string> {
                              if (name == "PATH")
                                  return path + ":/usr/bin:/bin";
                              return std::nullopt;
                          }});
    options(" &mrcc\n /\n");
    Region r;
    // One charge in place of the default two, to match the single field line in the data file.
    r.cl = {2.5, 0.3, -0.4, 0.5};
    ASSERT_EQ(step(r), -1) << log();
    // Turns hartree/bohr into kcal/(mol·Å): one factor for the energy, one for the length.
    const double to_kcal_a = AU_TO_KCAL * A_TO_BOHRS;
    EXPECT_DOUBLE_EQ(r.escf, -1.5 * AU_TO_KCAL);
    // The gradient is minus the charge times the field: -0.5 * 0.02 = -0.01 along x and -0.5 *
    // -0.04 = 0.02 along z. The values under "Forces" are taken with their sign as they stand, so
    // 0.1 stays 0.1. The energy above is -1.25 - 0.25 = -1.5.
    EXPECT_DOUBLE_EQ(r.gcl[0], -0.01 * to_kcal_a);
    EXPECT_DOUBLE_EQ(r.gcl[1], 0.0);
    EXPECT_DOUBLE_EQ(r.gcl[2], 0.02 * to_kcal_a);
    EXPECT_DOUBLE_EQ(r.gqm[0], 0.1 * to_kcal_a);
    EXPECT_DOUBLE_EQ(r.gqm[6], -0.1 * to_kcal_a);
}

TEST_F(Mrcc, LogCopiesAndDipoleCadence) {
    options(" &mrcc\n nprintlog = 2, do_dipole = 1, ntpr = 5\n /\n");
    Region r;
    // Two counters run side by side. Log copies go by the number of calls, so with nprintlog = 2
    // the calls at steps 0, 5 and 12 are kept. The dipole goes by the step number, so ntpr = 5
    // picks 0, 5 and 10, and the repeated step 0 must not add a second line.
    for (const std::int32_t nstep : {0, 0, 3, 5, 10, 12})
        ASSERT_EQ(step(r, true, nstep), -1) << log();
    // The 2nd, 4th and 6th calls keep a numbered log.
    for (const char* name :
         {"step.0.mrcc_job.log", "step.5.mrcc_job.log", "step.12.mrcc_job.log", "old.mrcc_job.log"})
        EXPECT_TRUE(fs::exists(name)) << name;
    for (const char* name : {"step.3.mrcc_job.log", "step.10.mrcc_job.log"})
        EXPECT_FALSE(fs::exists(name)) << name;
    // Steps 0, 5 and 10, once each, as the data file gives the dipole (atomic units).
    const auto dip = lines_of(slurp("mrcc_job.dip"));
    // A heading and three dipole lines; the line at index 1 belongs to step 0.
    ASSERT_EQ(dip.size(), 4u);
    // The model's dipole is in debye and is divided down to atomic units. It lies along z, so x
    // and y are zero and the last column, the length, is its absolute value.
    const double mu = model_dipole_z / qm2_extern_module::AU_TO_DEBYE;
    char line[80];
    std::snprintf(line, sizeof line, "%15.6f%15.6f%15.6f%15.6f", 0.0, 0.0, mu, std::abs(mu));
    EXPECT_EQ(dip[1], line);
}

TEST_F(Mrcc, BeadRunsInItsDirectory) {
    options(" &mrcc\n /\n");
    Region r;
    ASSERT_EQ(step(r, true, 1, "001"), -1) << log();
    // The bead id goes into the file names as well as the directory, so beads do not share files.
    // The input is found both in the starting directory and in the bead's own, while the log and
    // the data file are looked for in the latter.
    for (const char* name : {"mrcc_job001.inp", "001/MINP", "001/mrcc_job001.inp",
                             "001/mrcc_job001.dat", "001/old.mrcc_job001.log"})
        EXPECT_TRUE(fs::exists(name)) << name;
    EXPECT_NEAR(r.escf, model_energy(r) * AU_TO_KCAL, 1e-8);
}

// The one test here that takes the road of a real call: the dispatcher must recognise the &mrcc
// group and hand back the same energy the direct calls give.
TEST_F(Mrcc, ThroughTheDispatcher) {
    options(" &mrcc\n /\n");
    Region r;
    ASSERT_EQ(kestro::testing::exit_status_of(
                  [&] { qm2_extern_module::qm2_extern_get_qm_forces(1, r.call(), {}, {}, "   "); }),
              -1)
        << log();
    EXPECT_NEAR(r.escf, model_energy(r) * AU_TO_KCAL, 1e-8);
}

// The options are wrapped in an &mrcc group, and the stops are compared with their exact wording,
// including doubled blanks that differ from message to message. Cases with a fault name get past
// the option checks and fail in the run or in the reading of its results.
TEST_F(Mrcc, Stops) {
    const std::string names = "get_namelist (qm2_extern_mrcc_module)";
    const std::string forces = "get_mrcc_forces (qm2_extern_mrcc_module)";
    const std::string results = "read_results (qm2_extern_mrcc_module)";
    struct Case {
        const char* name;
        // Varies because embedatoms and corembedatoms are checked against it. With the region {5}
        // the list "9, 5" is refused for the 9, although 5 belongs to the region.
        std::vector<std::int32_t> region;
        // Values are compared with case: 'Off' is not the word that turns embedding off, so it
        // counts as a method and the stop asks for its atoms. A verbosity of 123456 has six digits
        // for a field of five and is refused with "*****" in place of the number.
        std::string options;
        // Empty means that dmrcc runs normally. The result faults each drop one section; the
        // missing field and self energy stop the run because the default region has point charges,
        // and the missing dipole because that case sets do_dipole = 1.
        const char* fault;
        std::string stop;
    };
    const std::vector<Case> cases = {
        {"charge given",
         {1, 2, 3},
         "charge = 0",
         "",
         bomb(names, "The charge and spin keywords are deprecated",
              "Please specify charge (qmcharge) and spin multiplicity (spin) in the &qmmm "
              "namelist.")},
        {"unknown key",
         {1, 2, 3},
         "method = 'scf'",
         "",
         bomb(names, "&mrcc namelist read error", "Please check your input.")},
        {"do_dipole 2",
         {1, 2, 3},
         "do_dipole = 2",
         "",
         bomb(names, "mrcc dipole value is not allowed!",
              "Please check your input. do_dipole can  only be 0 or 1.")},
        {"use_template 3",
         {1, 2, 3},
         "use_template = 3",
         "",
         bomb(names, "mrcc use_template value is not allowed",
              "Please check your input. use_template  can only be 0 or 1.")},
        {"embed without atoms",
         {1, 2, 3},
         "embed = 'b3lyp'",
         "",
         bomb(names, "Illegal embedatoms list!",
              "Please  check your input. embedatoms are not specified.")},
        {"only the first nquant entries count",
         {5},
         "embed = 'b3lyp', embedatoms = 9, 5",
         "",
         bomb(names, "Illegal embedatoms list!",
              "Please check your input. embedatoms have  to be a subset of iqmatoms.")},
        {"core atom outside the QM region",
         {1, 2, 3},
         "corembed = 'ccsd', corembedatoms = 4",
         "",
         bomb(names, "Illegal corembedatoms list!",
              "Please check your input. corembedatoms have  to be a subset of iqmatoms.")},
        {"core atom outside the embedded region",
         {1, 2, 3},
         "embed = 'b3lyp', embedatoms = 1, 2, corembed = 'ccsd', corembedatoms = 3",
         "",
         bomb(names, "Illegal corembedatoms list!",
              "Please check your input. corembedatoms  have to be a subset of embedatoms in  "
              "case of 4 layer calculation.")},
        {"atoms of a region that is off",
         {1, 2, 3},
         "embed = 'b3lyp', embedatoms = 1, "
         "corembedatoms = 1",
         "",
         bomb(names, "Illegal corembedatoms list!",
              "Please check your input. corembedatoms are given but corembed is off.")},
        {"Off is not off",
         {1, 2, 3},
         "embed = 'Off'",
         "",
         bomb(names, "Illegal embedatoms list!",
              "Please  check your input. embedatoms are not specified.")},
        {"driver fails",
         {1, 2, 3},
         "",
         "status",
         "/dmrcc ended with status 1\n" +
             bomb(forces, "Error with system call (executing dmrcc)", "Will quit now.")},
        {"no data file",
         {1, 2, 3},
         "",
         "nothing",
         bomb(results, "Error opening MRCC data file mrcc_job.dat for reading.",
              " Will quit now.")},
        {"no energy",
         {1, 2, 3},
         "",
         "no_energy",
         bomb(results, "MRCC data file mrcc_job.dat holds no energy (Fin section)",
              "Will quit now.")},
        {"no gradients",
         {1, 2, 3},
         "",
         "no_gradient",
         bomb(results, "MRCC data file mrcc_job.dat holds no gradients (Forc section)",
              "Will quit now.")},
        {"no field",
         {1, 2, 3},
         "",
         "no_field",
         bomb(results,
              "MRCC data file mrcc_job.dat holds no electric field at the point charges (Elec "
              "section)",
              "Will quit now.")},
        {"no self energy",
         {1, 2, 3},
         "",
         "no_self",
         bomb(results,
              "MRCC data file mrcc_job.dat holds no self energy of the point charges (Sel "
              "section)",
              "Will quit now.")},
        {"no dipole",
         {1, 2, 3},
         "do_dipole = 1",
         "no_dipole",
         bomb(results, "MRCC data file mrcc_job.dat holds no dipole (Magn and Dire sections)",
              "Will quit now.")},
        {"verbosity too wide for its field",
         {1, 2, 3},
         "verbosity = 123456",
         "",
         bomb("write_inpfile (qm2_extern_mrcc_module)",
              "A value does not fit its field in file mrcc_job.inp:", "verbosity=*****")},
    };
    for (const Case& c : cases) {
        // Set before the step of each case, since the option checks read the atom numbers from
        // this shared record and would otherwise see the previous case's region.
        set_region(c.region);
        Region r;
        expect_stop(
            c.name, " &mrcc\n  " + c.options + "\n /\n", c.fault, [&] { return step(r); }, c.stop);
    }
}

} // namespace

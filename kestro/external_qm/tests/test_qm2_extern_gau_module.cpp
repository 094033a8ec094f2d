// Gaussian through its stand-ins (platform/extqm/g16 and formchk): the input files as written,
// the program chosen, the route each option gives, energies and gradients against central
// differences of the returned energy, the field turned into gradients on the charges, the
// dipole and charge histories, kept files, bead directories and the stops.
#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "kestro/external_qm/qm2_extern_gau_module.h"
#include "kestro/external_qm/tests/extqm_fixture.h"
#include "lib/process_env.h"
#include "lib/tests/temp_files.h"

namespace {

using namespace kestro;
using namespace kestro::extqm_testing;
namespace gau = kestro::qm2_extern_gau_module;
namespace fs = std::filesystem;
using kestro::testing::exit_status_of;
using kestro::testing::lines_of;
using kestro::testing::slurp;

constexpr double au_to_kcal = 627.509469433585;
// Bohr in one ångström. A gradient in hartree/bohr times both factors is in kcal/mol/ångström: 1
// becomes about 1185.82. Some tests compare the product exactly, so the digits here must be those
// the module uses.
constexpr double a_to_bohrs = 1.8897261328727875;

// Adds control over the program look-up to the common fixture: bin makes a folder with chosen
// program names, and path_only makes that folder the whole search path. Tests can so decide which
// Gaussian is present.
class Gaussian : public Program_test<&gau::get_gau_forces> {
protected:
    // PATH for the look-up: only `dir`.
    static void path_only(const std::string& dir) {
        // Replaces the look-up of environment variables. The folder is captured by value, as the
        // function is used after this call has returned.
        process_env::install(
            {{}, {}, {}, [dir](std::string_view name) -> std::optional<std::string> {
                 if (name == "PATH")
                     return dir;
                 // The name is copied to a string because a string_view need not end in a null
                 // character, which getenv requires. An unset variable gives nullopt, since a
                 // string must not be built from a null pointer.
                 const char* v = std::getenv(std::string(name).c_str());
                 return v ? std::optional<std::string>(v) : std::nullopt;
             }});
    }
    // A folder holding the stand-ins under the names given.
    static std::string bin(const std::string& name, std::initializer_list<const char*> programs) {
        // Absolute, so the entry in the search path still holds after a change of directory, as in
        // the runs of a bead.
        const fs::path dir = fs::absolute(name);
        fs::create_directories(dir);
        // A relative link target would be resolved from the folder of the link, not from the
        // working directory, so the full path is needed.
        const fs::path standins = fs::canonical(standin_dir());
        // Every name but formchk leads to the g16 program, which can tell from its call under
        // which name it runs. create_symlink throws when the link exists, so each call needs a
        // folder name of its own.
        for (const char* p : programs)
            fs::create_symlink(standins / (std::string(p) == "formchk" ? "formchk" : "g16"),
                               dir / p);
        return dir.string();
    }
};

// The fchk's total energy less the log's self energy, in hartree.
double logged_energy(const std::string& fchk, const std::string& log) {
    // NaN equals nothing, so a file without a Total Energy line makes the comparison fail. The
    // self energy starts at 0, so a log without that line takes nothing off.
    double e = std::nan(""), self = 0;
    std::ifstream f(fchk);
    // Reads to the end, so the last record counts, as in the module. The number follows the type
    // letter R, the first capital R in such a line.
    for (std::string l; std::getline(f, l);)
        if (l.starts_with("Total Energy"))
            e = std::strtod(l.c_str() + l.find('R') + 1, nullptr);
    std::ifstream g(log);
    for (std::string l; std::getline(g, l);)
        if (l.starts_with(" Self energy of the charges ="))
            self = std::strtod(l.c_str() + l.find('=') + 1, nullptr);
    // The total energy includes the repulsion and attraction among the point charges themselves.
    // Taking it off leaves what the step has to return, as in -1.5 - 0.25 = -1.75.
    return e - self;
}

// Just the first oxygen and hydrogen, for the tests that cut the region to two atoms. Coordinates
// have 16 decimals, so the text is compared digit by digit.
const std::string atoms = "O         0.0000000000000000       0.0000000000000000       "
                          "0.1173000000000000\n"
                          "H         0.0000000000000000       0.7572000000000000      "
                          "-0.4692000000000000\n";

TEST_F(Gaussian, FirstAndSecondInputWithoutCharges) {
    options(" &gau\n  debug = 1,\n /\n");
    Region r;
    // Six coordinates and two atomic numbers must be cut together, or atoms and coordinates no
    // longer match.
    r.qm.resize(6);
    r.z.resize(2);
    r.cl.clear();
    ASSERT_EQ(step(r), -1) << log();
    // The memory option fills 50 characters: "256MB" has 5 and gets 45 blanks, while "1GB" in the
    // next test gets 47. The head ends after the route without a line end, so that the second step
    // can add to it.
    const std::string head = "%chk=gau_job.chk\n%NProcShared=1\n%mem=256MB" + std::string(45, ' ') +
                             "\n#P BLYP/6-31G* SCF=(Conver=8) NoSymm Force";
    const std::string body =
        "\n\nGaussian run using KESTRO external interface.\n\n0 1\n" + atoms + "\n";
    EXPECT_EQ(slurp("old.gau_job.inp"), head + body);
    // With debug = 1 the log shows the command. formchk comes after g16, since it turns the
    // checkpoint of this run into the text file from which the results are read.
    EXPECT_NE(log().find("\ncall_buffer= g16 gau_job.inp; formchk gau_job.chk gau_job.fchk "
                         ">/dev/null\n"),
              std::string::npos)
        << log();
    for (const char* f : {"old.gau_job.inp", "old.gau_job.log", "gau_job.chk", "gau_job.fchk"})
        EXPECT_TRUE(fs::exists(f)) << f;
    // Input and log have moved to their old. names, so a later run cannot mistake them for its
    // own.
    EXPECT_FALSE(fs::exists("gau_job.inp") || fs::exists("gau_job.log"));
    // Exact equality is meant: the subtraction is done in hartree before the conversion, and
    // another order could change the last digit.
    EXPECT_EQ(r.escf, logged_energy("gau_job.fchk", "old.gau_job.log") * au_to_kcal);
    EXPECT_NE(slurp("old.gau_job.log").find("Starting from a model guess"), std::string::npos);

    ASSERT_EQ(step(r), -1) << log();
    // The second input differs by Guess=Read alone, which needs the checkpoint left by the first
    // step. The log of the program confirms that it did use it.
    EXPECT_EQ(slurp("old.gau_job.inp"), head + " Guess=Read" + body);
    EXPECT_NE(slurp("old.gau_job.log").find("Restarting from the orbitals in gau_job.chk"),
              std::string::npos);
}

TEST_F(Gaussian, InputWithPointChargesAndFieldPoints) {
    options(" &gau\n  method = 'mp2', basis = 'cc-pVDZ', mem = '1GB', num_threads = 4,\n /\n");
    Region r;
    r.qm.resize(6);
    r.z.resize(2);
    // No gradient is asked for, so the route has no Force. The field is still requested, because
    // that depends on the charges being there.
    ASSERT_EQ(step(r, false), -1) << log();
    // The charges come twice: first with their values, as the charges acting on the molecule, then
    // as bare positions at which Prop=(Field,Read) evaluates the field. -1.9 and 2.2 have no exact
    // binary form, hence -1.8999999999999999 and 2.2000000000000002 at 16 decimals.
    EXPECT_EQ(slurp("old.gau_job.inp"),
              "%chk=gau_job.chk\n%NProcShared=4\n%mem=1GB" + std::string(47, ' ') +
                  "\n#P mp2/cc-pVDZ SCF=(Conver=8) NoSymm Charge Prop=(Field,Read) Density=MP2\n"
                  "\nGaussian run using KESTRO external interface.\n\n0 1\n" +
                  atoms +
                  "\n"
                  "   2.5000000000000000   0.3000000000000000  -0.4000000000000000  "
                  "-0.8000000000000000\n"
                  "  -1.8999999999999999   1.2000000000000000   2.2000000000000002   "
                  "0.4000000000000000\n"
                  "\n"
                  "   2.5000000000000000   0.3000000000000000  -0.4000000000000000\n"
                  "  -1.8999999999999999   1.2000000000000000   2.2000000000000002\n"
                  "\n");
}

TEST_F(Gaussian, RouteByOption) {
    struct Case {
        std::string options;
        bool charges;
        // The route of the second input is compared, because Guess=Read cannot appear in the
        // first.
        std::string second_route;
    };
    // The method is copied as typed. The guess is compared with its case, so 'READ' adds no
    // Guess=Read, just as 'none' does not.
    const Case cases[] = {
        {"method = 'B3LYP'", true,
         "#P B3LYP/6-31G* SCF=(Conver=8) NoSymm Force Guess=Read Charge "
         "Prop=(Field,Read)"},
        {"method = 'ri-mp2', scf_conv = 10", false,
         "#P ri-mp2/6-31G* SCF=(Conver=10) NoSymm Force Guess=Read"},
        {"guess = 'READ'", false, "#P BLYP/6-31G* SCF=(Conver=8) NoSymm Force"},
        {"guess = 'none'", true,
         "#P BLYP/6-31G* SCF=(Conver=8) NoSymm Force Charge "
         "Prop=(Field,Read)"},
    };
    for (const Case& c : cases) {
        reset_modules();
        options(" &gau\n  " + c.options + ",\n /\n");
        gau::Gau_nml_type nml;
        gau::get_namelist(0, nml);
        Region r;
        if (!c.charges)
            r.cl.clear();
        // Calls the writer twice without running a program. It keeps its own record of the first
        // input, so no checkpoint is needed to get the later route.
        for (int i = 0; i < 2; ++i)
            gau::write_inpfile(gau::file_names(""), r.call(), nml, true, 0, 1);
        // Index 3 is the line after %chk, %NProcShared and %mem. That it holds the second route
        // also shows that the file is written anew and not added to.
        EXPECT_EQ(lines_of(slurp("gau_job.inp"))[3], c.second_route) << c.options;
    }
}

TEST_F(Gaussian, TemplateGivesRouteAndBasisBlock) {
    options(" &gau\n  use_template = 1,\n /\n");
    // The first line is the route. The basis block begins after the blank line and ends with the
    // next one, so the text behind the second blank line must not reach the input.
    std::ofstream("gau_job.tpl") << "#P B3LYP/Gen SCF=Tight\n"
                                 << "\n"
                                 << "O H 0\n"
                                 << "6-31G*\n"
                                 << "****\n"
                                 << "\n"
                                 << "\n"
                                 << "never copied\n";
    Region r;
    r.qm.resize(6);
    r.z.resize(2);
    ASSERT_EQ(step(r), -1) << log();
    // The method and convergence options do not appear, as the route comes from the template;
    // NoSymm, Force and the charge keywords are still added to it. The basis block, with its
    // closing blank line, has its place between the charges and the field points.
    EXPECT_EQ(slurp("old.gau_job.inp"),
              "%chk=gau_job.chk\n%NProcShared=1\n%mem=256MB" + std::string(45, ' ') +
                  "\n #P B3LYP/Gen SCF=Tight NoSymm Force Charge Prop=(Field,Read)\n"
                  "\nGaussian run using KESTRO external interface, route from template "
                  "gau_job.tpl\n\n0 1\n" +
                  atoms +
                  "\n"
                  "   2.5000000000000000   0.3000000000000000  -0.4000000000000000  "
                  "-0.8000000000000000\n"
                  "  -1.8999999999999999   1.2000000000000000   2.2000000000000002   "
                  "0.4000000000000000\n"
                  "\n"
                  "O H 0\n6-31G*\n****\n\n"
                  "   2.5000000000000000   0.3000000000000000  -0.4000000000000000\n"
                  "  -1.8999999999999999   1.2000000000000000   2.2000000000000002\n"
                  "\n");

    reset_modules();
    fs::remove("gau_job.tpl");
    options(" &gau\n  use_template = 1,\n /\n");
    EXPECT_EQ(step(r), 1);
    EXPECT_TRUE(take_log().ends_with(bomb("write_inpfile (qm2_extern_gau_module)",
                                          "Error reading Gaussian template file gau_job.tpl",
                                          "Will quit now.")));
    EXPECT_FALSE(fs::exists("gau_job.tpl")) << "a missing template is not created";
}

TEST_F(Gaussian, ProgramChoice) {
    struct Case {
        const char* name;
        std::initializer_list<const char*> programs;
        std::string options;
        std::string chosen; // empty: the run stops
        // For a run that goes on, this text may stand anywhere in the log; for one that stops, the
        // log must end with it.
        std::string log;
    };
    const std::string util = "check_installation (qm2_extern_util_module)";
    // The names are tried in the order g16, g09, g03, so with none present the stop names g03, the
    // last one tried. A given executable is the only one tried: a missing g09 stops the run
    // although g16 is there.
    const Case cases[] = {
        {"all three", {"g16", "g09", "g03", "formchk"}, "", "g16", "| Program g16 found!\n"},
        {"g16 missing",
         {"g09", "g03", "formchk"},
         "",
         "g09",
         "| Program g16 not found!\n| Program g09 found!\n"},
        {"only g03",
         {"g03", "formchk"},
         "",
         "g03",
         "| Program g16 not found!\n| Program g09 not found!\n| Program g03 found!\n"},
        {"none",
         {"formchk"},
         "",
         "",
         bomb(util, "Executable \"g03\" not found", "Please check that \"g03\" is in your path")},
        {"executable given",
         {"g16", "g09", "formchk"},
         "executable = 'g09'",
         "g09",
         "| Program g09 found!\n"},
        {"executable missing",
         {"g16", "formchk"},
         "executable = 'g09'",
         "",
         bomb(util, "Executable \"g09\" not found", "Please check that \"g09\" is in your path")},
    };
    int k = 0;
    for (const Case& c : cases) {
        reset_modules();
        // The counter gives each row a new folder, so programs linked for an earlier row cannot be
        // found.
        path_only(bin("bin" + std::to_string(k++), c.programs));
        options(" &gau\n  " + c.options + "\n /\n");
        Region r;
        const int status = step(r);
        const std::string text = take_log();
        if (c.chosen.empty()) {
            EXPECT_EQ(status, 1) << c.name;
            EXPECT_TRUE(text.ends_with(c.log)) << c.name << "\n" << text;
            continue;
        }
        ASSERT_EQ(status, -1) << c.name << "\n" << text;
        EXPECT_NE(text.find(c.log), std::string::npos) << c.name << "\n" << text;
        // The log of the program says under which name it was started. This shows that the chosen
        // program did run and was not just reported as found.
        EXPECT_NE(slurp("old.gau_job.log").find("run as " + c.chosen + "\n"), std::string::npos)
            << c.name;
    }
}

// Gradients on atoms and charges equal central differences of the energy that energy-only steps
// return, with and without point charges; both kinds of step return one energy.
TEST_F(Gaussian, GradientsAreDerivativesOfTheEnergy) {
    options(" &gau\n /\n");
    for (const bool charges : {true, false}) {
        Region r;
        if (!charges)
            r.cl.clear();
        ASSERT_EQ(step(r), -1) << log();
        EXPECT_NEAR(energy(r), r.escf, 1e-9) << "energy-only step, charges " << charges;
        // Nine coordinates of the atoms and, with charges, three for each of the two charges.
        const int n = 9 + (charges ? 6 : 0);
        const double h = 1e-4;
        for (int k = 0; k < n; ++k) {
            Region p = r, m = r;
            // A charge takes four numbers, x, y, z and its value, while its gradient takes three.
            // For k = 13, (13 - 9) / 3 = 1 and (13 - 9) % 3 = 1 give cl[5], the y of the second
            // charge, whose gradient is gcl[4]. The value in the fourth place is never displaced.
            double* xp = k < 9 ? &p.qm[k] : &p.cl[4 * ((k - 9) / 3) + (k - 9) % 3];
            double* xm = k < 9 ? &m.qm[k] : &m.cl[4 * ((k - 9) / 3) + (k - 9) % 3];
            *xp += h;
            *xm -= h;
            // Both energies come from energy-only steps, so the gradient is checked against runs
            // that did not compute one.
            const double fd = (energy(p) - energy(m)) / (2 * h);
            const double g = k < 9 ? r.gqm[k] : r.gcl[k - 9];
            EXPECT_NEAR(g, fd, 1e-5) << "charges " << charges << ", coordinate " << k;
        }
    }
}

// A program whose log reports the field (0.1, 0, 0) at a charge of +0.5: the gradient on it is
// (-0.05, 0, 0) hartree/bohr, the energy the checkpoint's less the log's self energy.
TEST_F(Gaussian, FieldBecomesTheGradientOnTheCharge) {
    const std::string dir = fs::absolute("fixed").string();
    fs::create_directories(dir);
    // The line of the atom carries another field, 0.2 in all directions. If the reader took it for
    // that of the charge, the checks below would fail. On the Pt line the three numbers after the
    // potential are the field.
    std::ofstream(dir + "/log") << " Self energy of the charges =      0.250000000000 a.u.\n"
                                << "    1 Atom    0.0           0.2 0.2 0.2\n"
                                << "    2 Pt      0.0       0.1 0.0 0.0\n";
    std::ofstream(dir + "/chk") << R"({"energy": -1.5, "gradient": [0.01, 0.02, 0.03],)"
                                << R"( "dipole": [0, 0, 0], "mulliken": [0.0]})";
    // The script computes nothing and copies the prepared files to the names that the module
    // expects.
    std::ofstream(dir + "/g16") << "#!/bin/sh\ncp " << dir << "/log gau_job.log\ncp " << dir
                                << "/chk gau_job.chk\n";
    // The script needs the right to execute, which a newly written file does not have. The stream
    // above is closed by then, so the whole script is on disk.
    fs::permissions(dir + "/g16", fs::perms::owner_all);
    fs::create_symlink(fs::canonical(standin_dir()) / "formchk", dir + "/formchk");
    path_only(dir);
    options(" &gau\n /\n");
    Region r;
    r.qm = {0, 0, 0};
    r.z = {1};
    r.cl = {1, 0, 0, 0.5};
    ASSERT_EQ(step(r), -1) << log();
    // The gradient is minus the charge times the field, -0.5 * 0.1 = -0.05 hartree/bohr, or about
    // -59.29 kcal/mol/ångström.
    EXPECT_EQ(r.gcl[0], -0.05 * au_to_kcal * a_to_bohrs);
    // A product of -0.5 and a zero field is -0.0, which compares equal to 0.0.
    EXPECT_EQ(r.gcl[1], 0.0);
    EXPECT_EQ(r.gcl[2], 0.0);
    EXPECT_EQ(r.gqm[2], 0.03 * au_to_kcal * a_to_bohrs);
    EXPECT_EQ(r.escf, (-1.5 - 0.25) * au_to_kcal);
}

TEST_F(Gaussian, HistoriesEveryNtprStepsAndKeptFiles) {
    for (const int ntpr : {5, 0}) {
        reset_modules();
        // Both histories have to go before the next pass, or the check with ntpr 0 would find
        // those written with ntpr 5.
        for (const char* f : {"gau_job.dip", "gau_job.chg"})
            fs::remove(f);
        options(" &gau\n  dipole = 1, charge_analysis = 'mulliken', keep_files = 1, ntpr = " +
                std::to_string(ntpr) + ",\n /\n");
        Region r;
        // Step 3 is not a multiple of 5 and the second step 5 repeats the first, so three lines
        // follow the heading with ntpr 5.
        for (const int s : {0, 3, 5, 5, 10})
            ASSERT_EQ(step(r, true, s), -1) << log();
        EXPECT_NE(log().find("|   charge_analysis = MULLIKEN\n"), std::string::npos);
        // keep_files adds the step number to the log and the formatted checkpoint, also for step
        // 3, which has no history line. The input keeps its old. name, and the checkpoint its own,
        // for the next guess.
        for (const char* f : {"gau_job.log.10", "gau_job.fchk.10", "gau_job.log.3",
                              "gau_job.fchk.0", "old.gau_job.inp", "gau_job.chk"})
            EXPECT_TRUE(fs::exists(f)) << f;
        // The log was kept under its numbered name instead.
        EXPECT_FALSE(fs::exists("old.gau_job.log"));
        if (ntpr == 0) {
            EXPECT_FALSE(fs::exists("gau_job.dip") || fs::exists("gau_job.chg"));
            continue;
        }
        const auto dip = lines_of(slurp("gau_job.dip"));
        const auto chg = lines_of(slurp("gau_job.chg"));
        ASSERT_EQ(dip.size(), 4u) << "steps 0, 5 and 10";
        ASSERT_EQ(chg.size(), 4u);
        // The last line belongs to step 10 and holds one charge per atom, in the order of the
        // atoms. The rounded values add up to 0.0001, not zero.
        EXPECT_EQ(chg[3], "     10   -0.3333    0.1667    0.1667");
        EXPECT_NEAR(std::strtod(dip[2].c_str() + 30, nullptr), model_dipole_z, 2e-6);
    }
    // A checkpoint without the records: no history line, one warning each.
    reset_modules();
    fs::remove("gau_job.dip");
    fs::remove("gau_job.chg");
    options(" &gau\n  dipole = 1, charge_analysis = 'MULLIKEN', ntpr = 1,\n /\n");
    // The two faults fall on different steps: step 2 has charges but no dipole, step 3 a dipole
    // but no charges. Either history thus gets its heading and one line, and a missing record does
    // not stop the run.
    fault("no_dipole");
    Region r;
    ASSERT_EQ(step(r, true, 2), -1) << log();
    fault("no_mulliken");
    ASSERT_EQ(step(r, true, 3), -1) << log();
    fault("");
    const std::string text = log();
    EXPECT_NE(text.find("| Warning: gau_job.fchk holds no Dipole Moment record; nothing written "
                        "for step 2\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("| Warning: gau_job.fchk holds no Mulliken Charges record; nothing "
                        "written for step 3\n"),
              std::string::npos);
    EXPECT_EQ(lines_of(slurp("gau_job.dip")).size(), 2u) << "step 3 only";
    EXPECT_EQ(lines_of(slurp("gau_job.chg")).size(), 2u) << "step 2 only";
}

TEST_F(Gaussian, BeadRunsInItsDirectory) {
    options(" &gau\n  debug = 1, dipole = 1, ntpr = 1,\n /\n");
    Region r;
    ASSERT_EQ(step(r, true, 1, "001"), -1) << log();
    // The whole chain runs in one shell, so after the change of directory g16 and formchk both
    // work with the files of the bead.
    EXPECT_NE(log().find("\ncall_buffer= mkdir -p ./001/; cd ./001/; mv ../gau_job001.inp .; g16 "
                         "gau_job001.inp; formchk gau_job001.chk gau_job001.fchk >/dev/null\n"),
              std::string::npos)
        << log();
    // Everything the run leaves is in the directory of the bead, apart from the dipole history,
    // which stays with the caller.
    for (const char* f : {"001/old.gau_job001.inp", "001/old.gau_job001.log", "001/gau_job001.chk",
                          "001/gau_job001.fchk", "gau_job001.dip"})
        EXPECT_TRUE(fs::exists(f)) << f;
    EXPECT_FALSE(fs::exists("gau_job001.inp"));
    EXPECT_EQ(r.escf, logged_energy("001/gau_job001.fchk", "001/old.gau_job001.log") * au_to_kcal);
}

TEST_F(Gaussian, OptionEcho) {
    options(" &gau\n  basis = 'def2-SVP', keep_files = 1, dipole = 1, debug = 1,\n /\n");
    Region r;
    ASSERT_EQ(step(r), -1) << log();
    // Text options are filled up to 20 characters, but the memory is printed without blanks at its
    // end. debug is echoed as its number, while the other switches appear as T or F.
    EXPECT_NE(log().find("\n  >>> Running calculations with Gaussian <<<\n\n"
                         "| &gau\n"
                         "|   method       = BLYP                \n"
                         "|   basis        = def2-SVP            \n"
                         "|   executable   =                     \n"
                         "|   guess        = read                \n"
                         "|   mem          = 256MB\n"
                         "|   charge_analysis = NONE\n"
                         "|   scf_conv     =  8\n"
                         "|   ntpr         = 50\n"
                         "|   num_threads  =  1\n"
                         "|   debug        =  1\n"
                         "|   dipole       = T\n"
                         "|   use_template = F\n"
                         "|   keep_files   = T\n"
                         "| /\n"),
              std::string::npos)
        << log();
    EXPECT_NE(log().find(" Input file written successfully; calling Gaussian...\n"),
              std::string::npos);
    EXPECT_NE(log().find(" Gaussian execution success; Processing Gaussian results...\n"),
              std::string::npos);
}

TEST_F(Gaussian, Stops) {
    const std::string names = "get_namelist (qm2_extern_gau_module)";
    const std::string forces = "get_gau_forces (qm2_extern_gau_module)";
    const std::string results = "read_results (qm2_extern_gau_module)";
    const std::string run_failed =
        bomb(forces, "Error with system call (executing Gaussian)", "Will quit now.");
    // Begins with the stops that the fixture supplies for a given group and module; the insert
    // below adds those special to Gaussian.
    std::vector<Stop_case> cases = shared_group_stops("gau", "qm2_extern_gau_module");
    // When g16 writes nothing it still ends well, and it is formchk that fails for want of a
    // checkpoint. The row without a self-energy line asks for no gradient, since the energy itself
    // needs that line when there are charges; the row without a field block needs gradients.
    cases.insert(
        cases.end(),
        {
            {"lowdin charges", "charge_analysis = 'lowdin'", "", true, 8,
             bomb(names, "Only Mulliken charge analysis is supported.",
                  "Please set charge_analysis to NONE or MULLIKEN in the &gau namelist.")},
            {"keep_files -1", "keep_files = -1", "", true, 8,
             bomb(names, "&gau keep_files value not allowed",
                  "Please check your input. keep_files can only be 0 or 1.")},
            {"executable with a command", "executable = 'g16;rm'", "", true, 8,
             bomb(names, "&gau executable = 'g16;rm' is not a plain program name",
                  "Use letters, digits and the characters ._+-/ only.")},
            {"g16 exits 1", "", "status", true, 8, " g16 ended with status 1\n" + run_failed},
            {"formchk exits 1", "", "formchk_status", true, 8,
             " formchk ended with status 1\n" + run_failed},
            {"g16 writes nothing", "", "nothing", true, 8,
             " formchk ended with status 1\n" + run_failed},
            {"formchk writes nothing", "", "formchk_nothing", true, 8,
             bomb(results,
                  "Error opening Gaussian formatted checkpoint file gau_job.fchk (expected in "
                  "same dir as input file).",
                  "Will quit now")},
            {"no self-energy line", "", "no_self_energy", false, 8,
             bomb(results, "Error reading Gaussian log file gau_job.log",
                  "(No line \"Self energy of the charges\".)")},
            {"no field block", "", "no_field", true, 8,
             bomb(results, "Error reading Gaussian log file gau_job.log",
                  "(No electric field block \"    1 Atom\".)")},
        });
    expect_stops("gau", cases, [&](Region& r, bool gradient) { return step(r, gradient); });
}

TEST_F(Gaussian, ResultsReaderRefusesBrokenRecords) {
    const std::string results = "read_results (qm2_extern_gau_module)";
    struct Case {
        const char* name;
        std::string fchk;
        std::string line2;
    };
    // A record has to hold as many numbers as the atoms need: two atoms need 6, and the short one
    // breaks off after 5 at the next heading. The message gives the line of the record's heading,
    // 2, not the line where the numbers ran out.
    const Case cases[] = {
        {"no energy", "Dipole Moment    R   N=  3\n 0 0 0\n", "(No Total Energy record.)"},
        {"energy not a number", "Total Energy      R     abc\n",
         "(Gaussian file run.fchk line 1: the Total Energy record does not hold 1 numbers.)"},
        {"short gradient",
         "Total Energy      R     -1.0\nCartesian Gradient   R   N=   6\n 1.0 2.0 3.0 4.0 5.0\n"
         "Dipole Moment    R   N=  3\n 0 0 0\n",
         "(Gaussian file run.fchk line 2: the Cartesian Gradient record does not hold 6 "
         "numbers.)"},
        {"no gradient", "Total Energy      R     -1.0\n", "(No Cartesian Gradient record.)"},
    };
    for (const Case& c : cases) {
        std::ofstream("run.fchk") << c.fchk;
        double e = 0;
        // Room for two atoms of three numbers, in step with the atom count of 2 passed below.
        std::vector<double> g(6);
        gau::Results res;
        // A refused record ends the run, so the call is wrapped to get its exit status. run.log
        // does not exist; without charges the reader does not need it.
        EXPECT_EQ(exit_status_of([&] {
                      gau::read_results("run.log", "run.fchk", 2, e, g, 0, {}, res, false, true, 0);
                  }),
                  1)
            << c.name;
        const std::string text = take_log();
        EXPECT_TRUE(text.ends_with(
            bomb(results, "Error reading Gaussian formatted checkpoint file run.fchk", c.line2)))
            << c.name << "\n"
            << text;
    }
    // Records that come twice: the last counts.
    std::ofstream("run.fchk") << "Total Energy      R     -1.0\nTotal Energy      R     -2.5\n";
    double e = 0;
    gau::Results res;
    // Called without the wrapper, because it has to return and fill e in this process. No gradient
    // is asked for, so an empty one may be passed and the file need not hold that record.
    gau::read_results("run.log", "run.fchk", 1, e, {}, 0, {}, res, false, false, 0);
    EXPECT_EQ(e, -2.5);
    // A file without a dipole record is accepted and marked as such, which lets a step go on with
    // a warning.
    EXPECT_FALSE(res.have_dipole);
}

} // namespace

// GAMESS through its stand-in (platform/extqm/rungms): the input file as written, the groups each
// option gives, the command text, energies and gradients against central differences of the
// returned energy, the dipole and charge histories, bead directories, the results reader's
// columns and the stops.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "kestro/external_qm/qm2_extern_gms_module.h"
#include "kestro/external_qm/tests/extqm_fixture.h"
#include "lib/process_runner.h"
#include "lib/tests/temp_files.h"

namespace {

using namespace kestro;
using namespace kestro::extqm_testing;
namespace gms = kestro::qm2_extern_gms_module;
namespace fs = std::filesystem;
using kestro::testing::exit_status_of;
using kestro::testing::lines_of;
using kestro::testing::slurp;

// Hartree to kcal/mol. Some checks compare converted results with EXPECT_EQ, so this must be the
// very double the module multiplies by; dropping a trailing digit would break them.
constexpr double au_to_kcal = 627.509469433585;
// Bohrs per ångström. A gradient per bohr multiplied by this becomes a gradient per ångström.
constexpr double a_to_bohrs = 1.8897261328727875;

// Tests take one of two routes: input_of reads the options and writes an input file without
// running rungms, while step drives get_gms_forces through a whole run and leaves its files to
// inspect.
class Gamess : public Program_test<&gms::get_gms_forces> {
protected:
    // The input file one step would write with these options.
    std::vector<std::string> input_of(const std::string& option_lines, std::int32_t spin = 1,
                                      bool gradient = true) {
        // One test may call this many times, so each call starts from reset modules and its own
        // options text. An empty option_lines leaves the group at its defaults.
        reset_modules();
        options(" &gms\n  " + option_lines + "\n /\n");
        gms::Gms_nml_type nml;
        gms::get_namelist(0, nml);
        Region r;
        // Without the removal, a call that wrote nothing would hand back the lines of the call
        // before it.
        fs::remove("gms_job.inp");
        // spin ends up in MULT and also picks the SCF type: 1 gives RHF, 2 gives UHF.
        gms::write_inpfile(gms::file_names(""), r.call(), nml, gradient, 0, spin);
        return lines_of(slurp("gms_job.inp"));
    }
};

// Symbol, atomic number and x, y, z in ångström with 16 decimals. The text has to match the
// fixture's region digit for digit, since whole files are compared with it.
const std::string atoms = "O  8    0.0000000000000000   0.0000000000000000   0.1173000000000000\n"
                          "H  1    0.0000000000000000   0.7572000000000000  -0.4692000000000000\n"
                          "H  1    0.0000000000000000  -0.7572000000000000  -0.4692000000000000\n";

// Compared byte for byte, so trailing blanks count: GBASIS is padded to 256 characters (3 of "N31"
// plus 253 blanks) and the RUNTYP value to 10. The string is built at start-up from atoms, which
// must therefore stay defined above it.
const std::string default_input = "! Run using KESTRO interface for GAMESS\n"
                                  "!\n"
                                  " $SYSTEM\n"
                                  "MWORDS=50\n"
                                  " $END\n"
                                  "\n"
                                  " $CONTRL\n"
                                  "SCFTYP=RHF\n"
                                  "RUNTYP=GRADIENT  \n"
                                  "ICHARG=0\n"
                                  "MULT=1\n"
                                  "MAXIT=50\n"
                                  "COORD=UNIQUE\n"
                                  "UNITS=ANGS\n"
                                  "ISPHER=1\n"
                                  "DFTTYP=BP86\n"
                                  " $END\n"
                                  "\n"
                                  " $BASIS\n"
                                  "GBASIS=N31" +
                                  std::string(253, ' ') +
                                  "\n"
                                  "NGAUSS=6\n"
                                  "NDFUNC=1\n"
                                  " $END\n"
                                  "\n"
                                  " $DFT\n"
                                  "METHOD=GRID\n"
                                  "NRAD= 96\n"
                                  "NLEB=590\n"
                                  " $END\n"
                                  "\n"
                                  " $SCF\n"
                                  "DIRSCF=.TRUE.\n"
                                  "CONV=0.1000000000000000E-05\n"
                                  " $END\n"
                                  "\n"
                                  " $DATA\n"
                                  "Atom cards are inserted below; C1 = no symmetry\n"
                                  "C1\n" +
                                  atoms + " $END\n\n";

// The energy of the " $GRAD" block of a kept punch file, in hartree.
double punched_energy(const std::string& path) {
    // The energy follows the two characters "E=" on the line after the card; strtod stops at the
    // first character that is not part of the number, so later text on the line does no harm.
    const auto lines = lines_of(slurp(path));
    // Testing i + 1 keeps the read of the following line in range, also for an empty file or a
    // card on the last line.
    for (std::size_t i = 0; i + 1 < lines.size(); ++i)
        if (lines[i] == " $GRAD")
            return std::strtod(lines[i + 1].c_str() + 2, nullptr);
    // NaN equals nothing, itself included, so a file without the block fails the caller's
    // comparison.
    return std::nan("");
}

TEST_F(Gamess, DefaultInputFilesAndEnergy) {
    options(" &gms\n /\n");
    Region r;
    // step gives -1 when the call returns normally and the exit status when it stops. The checks
    // below need the run's files, hence ASSERT.
    ASSERT_EQ(step(r), -1) << log();
    EXPECT_EQ(slurp("old.gms_job.inp"), default_input);
    for (const char* f :
         {"old.gms_job.inp", "old.gms_job.dat", "old.gms_job.out", "old.gms_job.log"})
        EXPECT_TRUE(fs::exists(f)) << f;
    // After a finished step the working names are free again, because the files were renamed with
    // the "old." prefix rather than copied.
    for (const char* f : {"gms_job.inp", "gms_job.dat", "gms_job.out", "gms_job.log"})
        EXPECT_FALSE(fs::exists(f)) << f;
    // Exact equality holds because both sides parse the same printed number and multiply it once
    // by the same constant.
    EXPECT_EQ(r.escf, punched_energy("old.gms_job.dat") * au_to_kcal);
    for (const double g : r.gcl)
        EXPECT_EQ(g, 0) << "no gradient on the point charges";
    // The 19 blanks are the 18 that fill "00" up to its 20-character field plus one separator. The
    // blank between "1" and ">" matters: written "1>", the shell would take the thread count as a
    // file descriptor, not as an argument.
    EXPECT_EQ(gms::command_text(gms::file_names(""), gms::Gms_nml_type{}),
              " rm -f gms_job.dat   ;rungms gms_job.inp 00" + std::string(19, ' ') +
                  "1 > gms_job.out 2> gms_job.log");
}

TEST_F(Gamess, TemplateGetsOnlyTheAtoms) {
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // template before input_of reads it.
    std::ofstream("gms_job.tpl") << " $CONTRL RUNTYP=GRADIENT $END\n";
    // With a template, its text comes first and just the $DATA group is appended; none of the
    // other default groups may appear.
    const auto lines = input_of("use_template = 1,");
    std::string text;
    for (const std::string& l : lines)
        text += l + "\n";
    EXPECT_EQ(text, " $CONTRL RUNTYP=GRADIENT $END\n $DATA\n"
                    "Atom cards are inserted below; C1 = no symmetry\nC1\n" +
                        atoms + " $END\n\n");
}

// The method and basis rows of the input: which lines each option value gives.
TEST_F(Gamess, MethodAndBasisLines) {
    // Lines that must occur in the input and lines that must not, for one setting of the options.
    struct Case {
        std::string options;
        std::vector<std::string> present, absent;
    };
    // Pads the name as the writer does; a whole-line comparison with an unpadded name would fail.
    const auto gbasis = [](std::string name) {
        name.resize(256, ' ');
        return "GBASIS=" + name;
    };
    // For 6-311++G** the valence part gives N311, the leading 6 gives NGAUSS=6, the two stars give
    // NDFUNC and NPFUNC, and the two pluses give DIFFSP and DIFFS. One star gives NDFUNC alone,
    // and cc-pVDZ passes through under its own name. Method names match MP2 in either case, while
    // b3lyp is written as typed.
    const Case cases[] = {
        {"method = 'MP2'", {"MPLEVL=2"}, {"DFTTYP=MP2", " $DFT"}},
        {"method = 'mp2'", {"MPLEVL=2"}, {" $DFT"}},
        {"method = 'HF'", {}, {"MPLEVL=2", " $DFT"}},
        {"method = 'UHF'", {}, {"MPLEVL=2", " $DFT"}},
        {"method = 'M06-HF'", {}, {"MPLEVL=2", " $DFT", "DFTTYP=M06-HF"}},
        {"method = 'RI-MP2'", {}, {"MPLEVL=2", " $DFT"}},
        {"method = 'b3lyp'", {"DFTTYP=b3lyp", " $DFT"}, {"MPLEVL=2"}},
        {"basis = '6-311++G**'",
         {gbasis("N311"), "NGAUSS=6", "NDFUNC=1", "NPFUNC=1", "DIFFSP=.TRUE.", "DIFFS=.TRUE."},
         {}},
        {"basis = '6-31g*'", {gbasis("N31"), "NGAUSS=6", "NDFUNC=1"}, {"NPFUNC=1"}},
        {"basis = 'cc-pVDZ'", {gbasis("cc-pVDZ")}, {"NGAUSS=6", "NDFUNC=1"}},
        {"basis = 'STO-3G'", {gbasis("STO"), "NGAUSS=3"}, {"NDFUNC=1", "DIFFSP=.TRUE."}},
        {"chelpg = 1",
         {" $ELPOT", "IEPOT = 1", "WHERE = PDC", " ", " $PDC", "PTSEL = CHELPG", "CONSTR = CHARGE"},
         {}},
    };
    for (const Case& c : cases) {
        const auto lines = input_of(c.options + ",");
        // Matches whole lines, not substrings, so "DIFFS=.TRUE." cannot be satisfied by a longer
        // line and padding has to agree.
        const auto has = [&](const std::string& l) {
            return std::find(lines.begin(), lines.end(), l) != lines.end();
        };
        for (const std::string& l : c.present)
            EXPECT_TRUE(has(l)) << c.options << ": " << l;
        for (const std::string& l : c.absent)
            EXPECT_FALSE(has(l)) << c.options << ": " << l;
    }
    // MP2's level line is followed by an empty one inside $CONTRL
    const auto mp2 = input_of("method = 'MP2',");
    const auto at = std::find(mp2.begin(), mp2.end(), "MPLEVL=2");
    // Must stop the test here, since the next checks step forward from this position.
    ASSERT_NE(at, mp2.end());
    EXPECT_EQ(*(at + 1), "");
    EXPECT_EQ(*(at + 2), " $END");
    // a doublet goes unrestricted
    const auto doublet = input_of("", 2);
    EXPECT_EQ(doublet[7], "SCFTYP=UHF");
    EXPECT_EQ(doublet[10], "MULT=2");
    EXPECT_EQ(input_of("", 1, false)[8], "RUNTYP=ENERGY    ");
}

TEST_F(Gamess, EnergyOnlyStepsReadTheOrbitalBlock) {
    options(" &gms\n /\n");
    Region r;
    ASSERT_EQ(step(r, false), -1) << log();
    // An energy-only step leaves the gradients at zero instead of filling them with leftovers.
    for (const double g : r.gqm)
        EXPECT_EQ(g, 0);
    // The newlines on both sides pin the entry to a full line, including the blanks that fill it
    // to the width of the gradient keyword's field.
    EXPECT_NE(slurp("old.gms_job.inp").find("\nRUNTYP=ENERGY    \n"), std::string::npos);
    // the energy is the gradient step's energy
    Region s;
    // The second run starts afresh with a new region, so its energy cannot be carried over from
    // the first one.
    reset_modules();
    options(" &gms\n /\n");
    ASSERT_EQ(step(s), -1) << log();
    EXPECT_NEAR(r.escf, s.escf, 1e-8);
}

// Gradients equal central differences of the energy that energy-only steps return; the point
// charges, present and given mechanical embedding, change nothing.
TEST_F(Gamess, GradientsAreDerivativesOfTheEnergy) {
    options(" &gms\n /\n");
    Region r;
    ASSERT_EQ(step(r), -1) << log();
    // Copied after the step, so it has the same geometry; without point charges the energy must
    // not move, as they do not enter the calculation.
    Region bare = r;
    bare.cl.clear();
    EXPECT_NEAR(energy(bare), r.escf, 1e-8);
    // In ångström, like the coordinates. The quotient divides by 2e-4, so an energy error of 1e-9
    // kcal/mol already becomes 5e-6; a much smaller step would use up the 1e-5 tolerance.
    const double h = 1e-4;
    double net = 0;
    // Three atoms times x, y and z.
    for (int k = 0; k < 9; ++k) {
        // Both copies start from the undisturbed r, so displacements do not add up and r keeps the
        // gradients under test.
        Region p = r, m = r;
        p.qm[k] += h;
        m.qm[k] -= h;
        EXPECT_NEAR(r.gqm[k], (energy(p) - energy(m)) / (2 * h), 1e-5) << "coordinate " << k;
        net += std::abs(r.gqm[k]);
    }
    // The sum of absolute values rules out a pass in which gradients and differences are all zero.
    EXPECT_GT(net, 1.0) << "the gradients are not trivially zero";
}

TEST_F(Gamess, BeadRunsInItsDirectory) {
    // With ntpr = 1 the step numbered 1 already writes both history files, which the checks below
    // look for.
    options(" &gms\n  dipole = 1, chelpg = 1, ntpr = 1,\n /\n");
    Region r;
    ASSERT_EQ(step(r, true, 1, "001"), -1) << log();
    const gms::File_names f = gms::file_names("001");
    // The input is written in the parent directory and moved into the bead's own, where rungms
    // then runs. Options come from a default Gms_nml_type, so version and thread count are the
    // defaults.
    EXPECT_EQ(gms::command_text(f, gms::Gms_nml_type{}),
              " mkdir -p ./001/; cd ./001/; mv ../gms_job001.inp .; rm -f gms_job001.dat;"
              "rungms gms_job001.inp 00" +
                  std::string(19, ' ') + "1 > gms_job001.out 2> gms_job001.log");
    for (const char* name :
         {"old.gms_job001.inp", "old.gms_job001.dat", "old.gms_job001.out", "old.gms_job001.log"})
        EXPECT_TRUE(fs::exists(fs::path("001") / name)) << name;
    // The existence checks cannot notice extra files; the count shows that nothing but the four
    // kept ones stays behind.
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator("001"))
        ++files;
    EXPECT_EQ(files, 4u);
    // Histories are kept beside the bead directory, not inside it, and the input was moved, so no
    // copy remains here.
    EXPECT_TRUE(fs::exists("gms_job001.dip"));
    EXPECT_TRUE(fs::exists("gms_job001.chg"));
    EXPECT_FALSE(fs::exists("gms_job001.inp"));
}

TEST_F(Gamess, DipoleAndChargeHistoriesEveryNtprSteps) {
    for (const int ntpr : {5, 0}) {
        reset_modules();
        // Histories grow from step to step, so those of the first round would spoil both the line
        // counts and the check that ntpr = 0 writes none.
        fs::remove("gms_job.dip");
        fs::remove("gms_job.chg");
        options(" &gms\n  dipole = 1, chelpg = 1, ntpr = " + std::to_string(ntpr) + ",\n /\n");
        Region r;
        // With ntpr = 5, step 3 is skipped and the repeated step 5 adds one row, not two. That
        // leaves rows for 0, 5 and 10, which with the heading make 4 lines.
        for (const int s : {0, 3, 5, 5, 10})
            ASSERT_EQ(step(r, true, s), -1) << log();
        if (ntpr == 0) {
            EXPECT_FALSE(fs::exists("gms_job.dip"));
            EXPECT_FALSE(fs::exists("gms_job.chg"));
            continue;
        }
        const auto dip = lines_of(slurp("gms_job.dip"));
        ASSERT_EQ(dip.size(), 4u) << "steps 0, 5 and 10";
        EXPECT_NEAR(std::strtod(dip[1].c_str() + 30, nullptr), model_dipole_z, 2e-6);
        const auto chg = lines_of(slurp("gms_job.chg"));
        ASSERT_EQ(chg.size(), 4u);
        std::istringstream row(chg[1]);
        int stepno = -1;
        std::vector<double> q(3);
        row >> stepno >> q[0] >> q[1] >> q[2];
        EXPECT_EQ(stepno, 0);
        EXPECT_NEAR(q[0], model_q_o, 1e-4);
        EXPECT_NEAR(q[1], model_q_h, 1e-4);
    }
}

// The second dipole block is MP2's, but only for the method written exactly "MP2".
TEST_F(Gamess, DipoleBlockByMethod) {
    // A $GRAD card and an energy line are enough here, because the call asks for 0 atoms and g may
    // stay empty.
    std::ofstream("job.dat") << " $GRAD\nE=     -1.000000000000\n";
    // The blocks differ in every number, so the result tells which one was read. The components of
    // the second would give a length of about 2.0833, so the expected 2.133073 can only come from
    // the printed fourth column.
    std::ofstream("job.out") << "          DX          DY          DZ         /D/  (DEBYE)\n"
                                "     0.100000    0.200000    0.300000    0.374166\n"
                                "          DX          DY          DZ         /D/  (DEBYE)\n"
                                "     1.100000    1.200000    1.300000    2.133073\n";
    // The comparison respects case here, unlike in the input writer: "mp2" requests MPLEVL=2 there
    // but reads the first dipole block here.
    for (const char* method : {"MP2", "mp2", "RI-MP2"}) {
        double e = 0, d = 0;
        std::array<double, 3> dxyz{};
        std::vector<double> g, q;
        ASSERT_EQ(exit_status_of([&] {
                      gms::read_results("job.dat", "job.out", false, true, 0,
                                        Fixed_text<20>(method), e, g, dxyz, d, q, true, 0);
                  }),
                  -1)
            << take_log();
        // read_results leaves values in hartree; conversion is a separate, later step.
        EXPECT_EQ(e, -1.0);
        const bool second = std::string(method) == "MP2";
        EXPECT_EQ(dxyz[0], second ? 1.1 : 0.1) << method;
        EXPECT_EQ(d, second ? 2.133073 : 0.374166) << method;
    }
}

// The punch-file columns: energy after 2 characters, gradients after 15 in fields of 20.
TEST_F(Gamess, PunchFileColumns) {
    // columns 1-2 "E=", 3-24 the energy; 1-15 the atom, then three fields of 20
    std::ofstream("job.dat") << " $GRAD\n"
                                "E=      -76.026760737428 GMAX= 0.0\n"
                                "O           8.0  1.000000000000E-02            -2.0E-02"
                                "                0.03\n"
                                " $END\n";
    // Neither the dipole nor the charges are requested below, so this file needs no content.
    std::ofstream("job.out") << "\n";
    double e = 0, d = 0;
    std::array<double, 3> dxyz{};
    // g is sized for one atom before the call, three components.
    std::vector<double> g(3), q;
    ASSERT_EQ(exit_status_of([&] {
                  gms::read_results("job.dat", "job.out", false, false, 1, Fixed_text<20>("HF"), e,
                                    g, dxyz, d, q, true, 0);
              }),
              -1);
    EXPECT_EQ(e, -76.026760737428);
    // The three fields use different notations, exponent and plain decimal, and right-aligned
    // text; all must parse to the nearest double, in x, y, z order.
    EXPECT_EQ(g, (std::vector<double>{0.01, -0.02, 0.03}));
    // a line cut before its third field stops, naming file and line
    std::ofstream("job.dat") << " $GRAD\nE=      -76.026760737428\n"
                                "O           8.0  1.000000000000E-02            -2.0E-02\n";
    EXPECT_EQ(exit_status_of([&] {
                  gms::read_results("job.dat", "job.out", false, false, 1, Fixed_text<20>("HF"), e,
                                    g, dxyz, d, q, true, 0);
              }),
              1);
    EXPECT_TRUE(take_log().ends_with(bomb(
        "read_results (qm2_extern_gms_module)", "Error reading GAMESS data from file job.dat",
        "(GAMESS file job.dat line 3: the gradient of QM atom 1 is missing or not a number.)")));
    // and the step turns 0.01 hartree/bohr into kcal/(mol·Å)
    double escf = e;
    std::vector<double> cl;
    // The call refers to escf and g rather than holding copies, which is why the converted
    // gradient can be read back from g afterwards.
    const Qm_engine_call call{1, {}, {}, 0, {}, &escf, g, cl};
    qm2_extern_util_module::convert_results(true, call);
    // Compared exactly, so the order of the two multiplications matters as well as the factors.
    EXPECT_EQ(g[0], 0.01 * au_to_kcal * a_to_bohrs);
}

TEST_F(Gamess, OptionEcho) {
    // Only dipole is set, so the remaining echoed values are the defaults, and the 0/1 switches
    // appear as F or T.
    options(" &gms\n  dipole = 1,\n /\n");
    Region r;
    ASSERT_EQ(step(r), -1) << log();
    EXPECT_NE(log().find("\n   >>> Running QM calculation with GAMESS <<<\n\n"
                         "| Program rungms found!\n"),
              std::string::npos)
        << log();
    // basis, method and gms_version fill 20 characters each. The 1.00E-06 here is the same
    // threshold that the input file spells 0.1000000000000000E-05.
    EXPECT_NE(log().find("\n| &gms\n"
                         "|   basis        = 6-31G*              \n"
                         "|   method       = BP86                \n"
                         "|   gms_version  = 00                  \n"
                         "|   scf_conv     =   1.00E-06\n"
                         "|   nrad         =  96\n"
                         "|   nleb         = 590\n"
                         "|   maxit        =  50\n"
                         "|   num_threads  =   1\n"
                         "|   ntpr         = 50\n"
                         "|   mwords       = 50\n"
                         "|   chelpg       = F\n"
                         "|   dipole       = T\n"
                         "|   use_template = F\n"
                         "| /\n" +
                         std::string(80, '-') + "\n   4.  RESULTS\n" + std::string(80, '-') + "\n"),
              std::string::npos)
        << log();
}

TEST_F(Gamess, Stops) {
    const std::string names = "get_namelist (qm2_extern_gms_module)";
    const std::string results = "read_results (qm2_extern_gms_module)";
    const std::string forces = "get_gms_forces (qm2_extern_gms_module)";
    // Messages quote the resolved path. If the program is not found, "?" makes the comparison fail
    // instead of reading an empty optional.
    const std::string rungms = process_runner::find_program("rungms").value_or("?");
    std::vector<Stop_case> cases = shared_group_stops("gms", "qm2_extern_gms_module");
    // The first three are refused while the options are read. The others set a fault that changes
    // what rungms does, and stop on its exit status, on an absent punch file or on a block or
    // field the reader needs. nrad = 1000 is refused because its field is three characters wide,
    // as in "NRAD= 96".
    cases.insert(
        cases.end(),
        {
            {"chelpg 2", "chelpg = 2", "", true, 8,
             bomb(names, "&gms chelpg value not allowed",
                  "Please check your input. chelpg can only be 0 or 1.")},
            {"nrad 1000", "nrad = 1000", "", true, 8,
             bomb(names, "&gms nrad = 1000 does not fit its field",
                  "Use a value from -99 to 999.")},
            {"version of two words", "gms_version = '00 -x'", "", true, 8,
             bomb(names, "&gms gms_version = \"00 -x\" is not one plain word",
                  "It becomes one argument of rungms: use letters, digits and \"._+-\".")},
            {"program exits 1", "", "status", true, 8,
             " " + rungms + " ended with status 1\n" +
                 bomb(forces, "Error with system call (executing GAMESS)", "Will quit now.")},
            {"program writes nothing", "", "nothing", true, 8,
             bomb(results,
                  "Error opening GAMESS punch file gms_job.dat (expected in same dir as input "
                  "file).",
                  "Will quit now")},
            {"no gradient block", "", "no_grad", true, 8,
             bomb(results, "Error reading GAMESS data from file gms_job.dat ($GRAD card not found)",
                  "Will quit now - please check the GAMESS output file.")},
            {"blank gradient field", "", "blank_gradient", true, 8,
             bomb(results, "Error reading GAMESS data from file gms_job.dat",
                  "(GAMESS file gms_job.dat line 7: the gradient of QM atom 2 is missing or not a "
                  "number.)")},
            {"no dipole block", "dipole = 1", "no_dipole", true, 8,
             bomb(results,
                  "Error reading GAMESS data from file gms_job.out (Dipole moment DX etc not "
                  "found)",
                  "Will quit now")},
            {"no charges block", "chelpg = 1", "no_charges", true, 8,
             bomb(results,
                  "Error reading GAMESS data from file gms_job.out (NET CHARGES not found)",
                  "Will quit now")},
        });
    expect_stops("gms", cases, [&](Region& r, bool gradient) { return step(r, gradient); });

    // A step whose run writes no punch file does not read the previous step's.
    reset_modules();
    options(" &gms\n /\n");
    Region r;
    ASSERT_EQ(step(r, true, 1), -1) << log();
    // The setting stays in force until it is cleared, so it has to be emptied before the next
    // scenario or that one could stop for the wrong reason.
    fault("nothing");
    EXPECT_EQ(step(r, true, 2), 1);
    EXPECT_TRUE(take_log().ends_with(
        bomb(results,
             "Error opening GAMESS punch file gms_job.dat (expected in same dir as input file).",
             "Will quit now")));
    fault("");

    reset_modules();
    // Takes rungms out of reach, so the stop must come from the installation check and not from a
    // failed run.
    use_path(false);
    options(" &gms\n /\n");
    EXPECT_EQ(step(r), 1);
    EXPECT_TRUE(take_log().ends_with(bomb("check_installation (qm2_extern_util_module)",
                                          "Executable \"rungms\" not found",
                                          "Please check that \"rungms\" is in your path")));
}

} // namespace

// 3D-RISM thermodynamics in the engine, over the gas-phase dipeptide in the fixtures' water with
// derivative sections: what one output step fills (set up on the program's road in this process),
// and the energy reports of the engine program with the RISM block.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kestro/api/tests/api_systems.h"
#include "kestro/api/tests/program_road.h"
#include "kestro/core/memory.h"
#include "kestro/program/tests/rism_program_test.h"
#include "lib/process_runner.h"
#include "rism/rism_report.h"
#include "rism/velmo_rism_interface.h"
#include "rism/velmo_rism_thermo.h"

namespace {

using namespace kestro;
namespace vri = velmo_rism_interface;
namespace ri = kestro_rism_interface;
namespace mm = memory_module;
namespace kt = kestro::testing;
using kt::exit_status_of;
using rismthermo_c::sentinel;

std::string xvv(const std::string& name) {
    return kt::rism_solvent_file(name);
}

// The list has no trailing comma, so a test adds its own variables by appending ", name=value"; a
// later set_up call closes the group.
const std::string every_switch = "buffer=8, grdspc=0.6,0.6,0.6, tolerance=1e-8, progress=0, "
                                 "write_thermo=0, entropicdecomp=1, polardecomp=1, "
                                 "gfcorrection=1, pcpluscorrection=1, uccoeff=-0.1,0.01,0.001,0";

// Exact comparison is right here because an untouched entry holds the stored sentinel itself, not
// a computed value. An empty span also gives true, so this does not show that a record has any
// entries.
bool all_sentinel(std::span<const double> v) {
    return std::all_of(v.begin(), v.end(), [](double x) { return x == sentinel; });
}
bool all_sentinel(View1<double> v) {
    return all_sentinel(std::span<const double>(v.begin(), v.end()));
}
// Not the negation of all_sentinel: one sentinel among filled entries makes both false, and an
// empty view makes both true.
bool none_sentinel(View1<double> v) {
    return std::none_of(v.begin(), v.end(), [](double x) { return x == sentinel; });
}
double sum(View1<double> v) {
    double s = 0.0;
    for (double x : v)
        s += x;
    return s;
}

// Runs the solver inside the test process. A test calls set_up, then force_call to solve, then the
// thermodynamics calculation, which fills the shared records in vri that the checks read.
class Rism_thermo : public ::testing::Test {
protected:
    // The solver's state lives in namespaces shared by the whole process, so it is released after
    // each test, also when an ASSERT ended the test early.
    void TearDown() override { kt::release_rism_system(); }
    // `rism` holds only the variables of the &rism group; the group's opening and closing slash
    // are added here. The tests require -1 from it before they go on, and show log_ when they get
    // anything else.
    int set_up(const std::string& rism) {
        return kt::set_up_program(" &cntrl imin=0, nstlim=0, ntb=0, cut=999.0, irism=1, ntpr=1 /\n"
                                  " &rism " +
                                      rism + " /\n",
                                  log_, {}, "ala2_gas", {"-xvv", xvv("water_kh.xvv")});
    }
    // One force call at the set-up positions: its ERISM.
    double force_call() {
        const std::size_t n = 3 * static_cast<std::size_t>(mm::memory.natom);
        // The positions are copied into a member rather than a local, so the buffer given to
        // rism_force outlives this call and lasts through the test's later steps.
        x_.assign(mm::coordinate.data(), mm::coordinate.data() + n);
        std::vector<double> f(n, 0.0);
        double e = 0.0;
        // The energy comes back through `e`; the forces are required by the call but dropped
        // afterwards.
        ri::rism_force(x_.data(), f.data(), e, 0, 0);
        return e;
    }
    std::string log_;
    std::vector<double> x_;
    kt::Scratch_folder folder_{"rism_thermo"};
};

TEST_F(Rism_thermo, AnOutputStepFillsEveryRecord) {
    ASSERT_EQ(set_up(every_switch), -1) << log_;
    kt::Unit_capture out(6);
    const double e_rism = force_call();
    // Works on the solution that force_call has just left behind, so it must come second.
    ri::rism_solvdist_thermo_calc(false, 0);
    const auto& t = vri::rismthermo;
    EXPECT_NEAR(sum(t.excessChemicalPotential), e_rism, 1e-12 * std::abs(e_rism));
    for (View1<double> v :
         {t.excessChemicalPotential, t.excessChemicalPotentialGF, t.solventPotentialEnergy,
          t.solvationEnergy, t.solvationEnergyGF, t.totalParticlesBox, t.excessParticlesBox,
          t.excessParticles, t.excessParticles_dT, t.kirkwoodBuff, t.DCFintegral, t.kirkwoodBuff_dT,
          t.DCFintegral_dT})
        EXPECT_TRUE(none_sentinel(v));
    // These quantities are single values for the whole solute, reached by pointer, unlike the
    // per-site views above.
    for (const double* x :
         {t.excessChemicalPotentialPCPLUS, t.excessChemicalPotentialUC, t.solvationEnergyPCPLUS,
          t.solvationEnergyUC, t.partialMolarVolume, t.partialMolarVolume_dT})
        EXPECT_NE(*x, sentinel);
    // The box's particles: the excess plus the bulk density times the box volume, exactly.
    const auto& r = vri::rism_3d;
    const double volume = static_cast<double>(r.grid.totalLocalPointsR) * r.grid.voxelVolume;
    // Sites are numbered from 1. The comparison is exact to the last bit, so the expected value
    // must keep this order of operations: density times the finished volume, then the sum.
    for (std::int32_t i = 1; i <= r.solvent.natom; ++i)
        EXPECT_EQ(t.totalParticlesBox(i), t.excessParticlesBox(i) + r.solvent.rhov(i) * volume);
    // polar = full - apolar wherever both exist.
    const auto full = vri::rismthermo.mem.flat(), apolar = vri::rismthermo_apol.mem.flat(),
               polar = vri::rismthermo_pol.mem.flat();
    // One flat index addresses the same quantity in all three records. With full -3 and apolar 5
    // the polar entry is -8; if either is the sentinel, the polar entry must be the sentinel too
    // and not a difference computed from it.
    for (std::size_t i = 0; i < full.size(); ++i) {
        if (full[i] == sentinel || apolar[i] == sentinel)
            EXPECT_EQ(polar[i], sentinel) << i;
        else
            EXPECT_EQ(polar[i], full[i] - apolar[i]) << i;
    }
    // The box totals are not computed for the charge-free solution.
    EXPECT_TRUE(all_sentinel(vri::rismthermo_apol.totalParticlesBox));
    EXPECT_TRUE(all_sentinel(vri::rismthermo_apol.excessParticlesBox));
    EXPECT_TRUE(none_sentinel(vri::rismthermo_apol.excessParticles));
    // The block's excess chemical potential line carries the same total.
    const std::size_t before = out.text().size();
    std::vector<double> pot(27, 0.0);
    // Slot 23 carries the energy of the force call; the other 26 slots stay 0.
    pot[23] = e_rism;
    ri::rism_thermo_print(false, pot);
    // The capture keeps growing, so the text from before the print call is cut off.
    const std::string block = out.text().substr(before);
    // The two blanks after the label keep longer labels that begin the same way from matching.
    const std::size_t at = block.find("rism_excessChemicalPotential  ");
    ASSERT_NE(at, std::string::npos) << block;
    // The label fills 40 columns and each number 26, so the total sits at offsets 40 to 65. The
    // tolerance demands nearly every digit of a double to survive printing; its constant part
    // keeps it above zero.
    EXPECT_NEAR(std::stod(block.substr(at + 40, 26)), e_rism, 1e-15 * std::abs(e_rism) + 1e-15);
    for (const char* label : {"rism_polarExcessChemicalPotential ", "rism_apolar-TS_UC ",
                              "rism_solvationEnergyPCPLUS ", "rism_polarDCFintegral_dT "})
        EXPECT_NE(block.find(label), std::string::npos) << label;
}

TEST_F(Rism_thermo, SwitchesOffLeaveTheSentinels) {
    ASSERT_EQ(set_up("buffer=8, grdspc=0.6,0.6,0.6, progress=0, write_thermo=0"), -1) << log_;
    kt::Unit_capture out(6);
    force_call();
    ri::rism_solvdist_thermo_calc(false, 0);
    const auto& t = vri::rismthermo;
    for (View1<double> v : {t.excessChemicalPotentialGF, t.solvationEnergy, t.solvationEnergyGF,
                            t.excessParticles_dT, t.kirkwoodBuff_dT, t.DCFintegral_dT})
        EXPECT_TRUE(all_sentinel(v));
    for (const double* x : {t.excessChemicalPotentialPCPLUS, t.excessChemicalPotentialUC,
                            t.solvationEnergyPCPLUS, t.solvationEnergyUC, t.partialMolarVolume_dT})
        EXPECT_EQ(*x, sentinel);
    EXPECT_TRUE(none_sentinel(t.excessChemicalPotential));
    // Without polardecomp the two decomposition records are not even created, so there are no
    // sentinels in them to look for.
    EXPECT_FALSE(vri::rismthermo_pol.created());
    EXPECT_FALSE(vri::rismthermo_apol.created());
}

TEST_F(Rism_thermo, AFailedSolveLeavesEveryEntryAtTheSentinel) {
    // A single iteration does not reach the 1e-8 tolerance, and stoponfail=.false. lets the failed
    // solve return to the test.
    ASSERT_EQ(set_up(every_switch + ", maxstep=1, stoponfail=.false."), -1) << log_;
    kt::Unit_capture out(6);
    EXPECT_EQ(force_call(), 0.0);
    ri::rism_solvdist_thermo_calc(false, 0);
    EXPECT_TRUE(all_sentinel(vri::rismthermo.mem.flat()));
    EXPECT_TRUE(all_sentinel(vri::rismthermo_pol.mem.flat()));
    EXPECT_TRUE(all_sentinel(vri::rismthermo_apol.mem.flat()));
    const std::size_t before = out.text().size();
    ri::rism_thermo_print(false, std::vector<double>(27, 0.0));
    // The whole new output is compared, which also proves that no part of the block was printed.
    EXPECT_EQ(out.text().substr(before),
              "WARNING> SKIPPING THERMODYNAMIC OUTPUT DUE TO CONVERGENCE FAILURE.\n");
}

// A derivative solve that stops short: the energy and entropy entries stay absent, the rest of
// the record and the block remain.
TEST_F(Rism_thermo, AFailedDerivativeSolveLeavesTheEnergiesAbsent) {
    ASSERT_EQ(set_up(every_switch + ", stoponfail=.false."), -1) << log_;
    kt::Unit_capture out(6);
    force_call();
    // Lowered only after force_call has solved with the normal limit, so the main solution is good
    // and the derivative solve alone runs out of steps.
    vri::rismprm.maxstep = 1;
    // Turned off so that the limit of one step does not also fall on the charge-free solution.
    vri::rismprm.polardecomp = 0;
    ri::rism_solvdist_thermo_calc(false, 0);
    const auto& t = vri::rismthermo;
    EXPECT_NE(out.text().find("WARNING> RXRISMDT: reached limit"), std::string::npos) << out.text();
    EXPECT_TRUE(all_sentinel(t.solvationEnergy));
    EXPECT_EQ(*t.partialMolarVolume_dT, sentinel);
    EXPECT_TRUE(none_sentinel(t.excessChemicalPotential));
    // The failed derivative must not mark the main solution as failed, or the block would give way
    // to the skip warning.
    EXPECT_FALSE(vri::rism_3d.solutionFailed);
    const std::size_t before = out.text().size();
    ri::rism_thermo_print(false, std::vector<double>(27, 0.0));
    const std::string block = out.text().substr(before);
    EXPECT_NE(block.find("rism_excessChemicalPotential "), std::string::npos);
    // Absent entries lose their whole line; the sentinel is not printed in their place.
    EXPECT_EQ(block.find("rism_solvationEnergy "), std::string::npos);
    EXPECT_EQ(block.find("rism_-TS "), std::string::npos);
}

// The engine program minimising and running MD: the block follows the report of every step that
// solved in full, and only those; its solute line's 3D-RISM column and its excess chemical
// potential total are the report's ERISM.
struct Report {
    // Exactly 0 on a dynamics step that had no solution of its own.
    double erism;
    std::string block; // from the report to the next one
};

// Splits a run log at each "ERISM", taking one occurrence as one report.
std::vector<Report> reports(const std::string& out) {
    std::vector<Report> r;
    // The averages section is cut off first, since its energies belong to no single step. A log
    // without it is used whole.
    const std::size_t end = out.find("A V E R A G E S");
    const std::string text = out.substr(0, end);
    for (std::size_t at = text.find("ERISM"); at != std::string::npos;) {
        const std::size_t eq = text.find('=', at);
        const double e = std::stod(text.substr(eq + 1, 16));
        const std::size_t next = text.find("ERISM", eq);
        // The block starts at this report's equals sign and runs up to the next "ERISM", or to the
        // end of the text for the last report.
        r.push_back(
            {e, text.substr(eq, next == std::string::npos ? std::string::npos : next - eq)});
        at = next;
    }
    return r;
}

// The numbers of the result line labelled `label` in `block`: total first.
std::vector<double> numbers(const std::string& block, const std::string& label) {
    // The newline ties the label to the start of a line and the blank rejects longer labels. A
    // missing line gives an empty vector, which callers use to tell that no block was printed.
    const std::size_t at = block.find("\n" + label + " ");
    if (at == std::string::npos)
        return {};
    const std::string line = block.substr(at + 1, block.find('\n', at + 1) - at - 1);
    std::vector<double> v;
    // Reads 26-column fields from offset 40 and ignores an incomplete last one. A line of 118
    // characters gives fields at 40, 66 and 92, so three numbers.
    for (std::size_t c = 40; c + 26 <= line.size(); c += 26)
        v.push_back(std::stod(line.substr(c, 26)));
    return v;
}

TEST_F(Rism_thermo, ProgramPrintsTheBlockAfterFullSolutions) {
    namespace pr = process_runner;
    const std::string dir = std::filesystem::current_path().string();
    const auto run = [&](const std::string& cntrl, const std::string& rism) {
        // The stream is a temporary, closed at the end of this statement, so the input is complete
        // on disk before the program starts.
        std::ofstream(dir + "/md.in")
            << "3D-RISM thermodynamics\n &cntrl ntb=0, cut=999.0, irism=1, "
               "ntpr=1, "
            << cntrl << " /\n &rism " << rism << " /\n";
        pr::Command c;
        c.argv = {KESTRO_PROGRAM, "-O",
                  "-i",           "md.in",
                  "-o",           "md.out",
                  "-p",           kt::topology_of("ala2_gas"),
                  "-c",           kt::system_dir("ala2_gas") + "/system.crd",
                  "-xvv",         xvv("water_kh.xvv")};
        c.working_directory = dir;
        c.stdout_path = "stdout";
        c.stderr_path = "stderr";
        const pr::Result r = pr::run(c);
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a lambda that
        // returns a value.
        EXPECT_TRUE(r.started) << r.error;
        std::ifstream in(dir + "/md.out");
        return std::pair{r.exit_status, std::string(std::istreambuf_iterator<char>(in), {})};
    };
    const std::string rism = "buffer=8, grdspc=0.6,0.6,0.6, tolerance=1e-8, progress=0, "
                             "write_thermo=1, entropicdecomp=1, polardecomp=1";
    struct Case {
        const char* name;
        std::string cntrl, rism;
        std::size_t reports, blocks;
    };
    // The last two numbers are the expected reports and blocks. Dynamics reports steps 0 to 4,
    // five in all; with rismnrespa=2 only steps 0, 2 and 4 solve, so three blocks follow. In the
    // minimisation every report has one.
    const Case cases[] = {
        {"minimising", "imin=1, maxcyc=2, ntmin=3", rism, 3, 3},
        {"dynamics", "imin=0, nstlim=4, dt=0.001, ntt=0", rism + ", rismnrespa=2", 5, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [status, out] = run(c.cntrl, c.rism);
        ASSERT_EQ(status, 0) << out;
        const std::vector<Report> r = reports(out);
        ASSERT_EQ(r.size(), c.reports) << out;
        std::size_t blocks = 0;
        for (const Report& p : r) {
            const std::vector<double> solute = numbers(p.block, "solutePotentialEnergy");
            const std::vector<double> mu = numbers(p.block, "rism_excessChemicalPotential");
            if (p.erism == 0.0) { // an impulse step: no solution of its own
                EXPECT_TRUE(solute.empty()) << p.block;
                continue;
            }
            ++blocks;
            // Eleven columns, the last being the 3D-RISM one. The potential has three: the total,
            // then one for each of the two solvent sites.
            ASSERT_EQ(solute.size(), 11u) << p.block;
            ASSERT_EQ(mu.size(), 3u) << p.block;
            // A report rounded to four decimals can be off by 5e-5, and the bound adds a little
            // slack. The two block values carry more digits, so they are held to 1e-9 of each
            // other.
            EXPECT_NEAR(solute[10], p.erism, 5.1e-5);
            EXPECT_NEAR(mu[0], p.erism, 5.1e-5);
            EXPECT_NEAR(mu[0], solute[10], 1e-9 * std::abs(mu[0]));
            EXPECT_NE(p.block.find("\nrism_apolarDCFintegral_dT "), std::string::npos);
        }
        // Without this count, a run whose reports all showed a zero ERISM would pass by skipping
        // every check above.
        EXPECT_EQ(blocks, c.blocks);
    }
    // Output steps without output names: the run goes on to its end.
    const auto [status, out] = run("imin=0, nstlim=4, dt=0.001, ntt=0", rism + ", ntwrism=2");
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("A V E R A G E S"), std::string::npos) << out;
}

} // namespace

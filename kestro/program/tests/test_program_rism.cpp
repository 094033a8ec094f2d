// 3D-RISM in the engine, set up on the program's road in this process over the gas-phase
// dipeptide: the solvation energy of a force call against a solver built and solved directly,
// forces against central differences of the total energy, the impulse schedule, failed solves,
// the stops of what is not built, and the tear-down. The library road only makes the timers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "kestro/api/tests/api_systems.h"
#include "kestro/api/tests/md_run_harness.h"
#include "kestro/api/tests/program_road.h"
#include "kestro/core/memory.h"
#include "kestro/core/parms.h"
#include "kestro/md/force_check.h"
#include "kestro/program/tests/rism_program_test.h"
#include "lib/process_runner.h"
#include "rism/rism_report.h"
#include "rism/rism_util.h"
#include "rism/velmo_rism_interface.h"

namespace {

using namespace kestro;
namespace vri = velmo_rism_interface;
namespace ri = kestro_rism_interface;
namespace mm = memory_module;
namespace rc = rism3d_c;
namespace kt = kestro::testing;
using kt::exit_status_of;

// Turns solver results into kcal/mol: a value in units of kT times kb times the temperature in
// kelvin. At 300 K the factor is about 0.596.
constexpr double kb = 0.0019872158728366637;

// Both the in-process set-up and the program runs get their solvent path here, so a test names
// only the bare file.
std::string xvv(const std::string& name) {
    return kt::rism_solvent_file(name);
}

// Makes a read-only view of the first n elements, with the element type taken from data(). Nothing
// is copied and n is not checked, so it must not exceed the array, and the array must outlive the
// view.
template <class V> auto all(const V& v, std::size_t n) {
    return std::span<const std::remove_cvref_t<decltype(*v.data())>>(v.data(), n);
}

// The engine keeps its system, its &rism settings and its solver in process-wide objects, so tests
// share state through them. A test that sets up more than one system has to release the earlier
// one itself, because TearDown runs only once, after the whole body.
class Rism_engine : public ::testing::Test {
protected:
    // GoogleTest calls this even when an ASSERT has cut the test body short, so a failed test
    // still releases its system before the next one begins.
    void TearDown() override { kt::release_rism_system(); }

    // The two strings are pasted into the &cntrl and &rism groups, so they hold comma-separated
    // settings without the group name or the closing slash. The tests take -1 as success and print
    // log_ when anything else comes back.
    int set_up(const std::string& cntrl, const std::string& rism, const std::string& solvent) {
        return kt::set_up_program(" &cntrl imin=0, nstlim=0, ntb=0, cut=999.0, irism=1, " + cntrl +
                                      " /\n &rism " + rism + " /\n",
                                  log_, {}, "ala2_gas", {"-xvv", xvv(solvent)});
    }

    static std::size_t natom() { return static_cast<std::size_t>(mm::memory.natom); }

    // The set-up coordinates, moved so that their centre sits at `centre`.
    static std::vector<double> coordinates(std::array<double, 3> centre = {0, 0, 0}) {
        // Works on a copy, so shifting the atoms leaves the engine's own coordinates as they were
        // set up.
        std::vector<double> x(mm::coordinate.data(), mm::coordinate.data() + 3 * natom());
        for (int c = 0; c < 3; ++c) {
            // The centre is the plain average over atoms, not weighted by mass. With two atoms at
            // 1 and 3 and a target of 16, the mean is 2 and they move to 15 and 17.
            double mean = 0;
            for (std::size_t i = 0; i < natom(); ++i)
                mean += x[3 * i + c] / static_cast<double>(natom());
            // The shift needs the finished mean, so this loop cannot be merged with the one above;
            // a partial sum would move the atoms by different amounts and distort the molecule.
            for (std::size_t i = 0; i < natom(); ++i)
                x[3 * i + c] += centre[static_cast<std::size_t>(c)] - mean;
        }
        return x;
    }

    // The excess chemical potential (kcal/mol) of a solver built here from the engine's arrays.
    static double direct_solution(const std::vector<double>& x, const std::string& solvent,
                                  rc::Rism3d_options o, double tolerance) {
        // Build order matters: the solute takes its temperature from the solvent, and the solver
        // takes both. They are destroyed in the opposite order at the end.
        rism3d_solvent_c::Rism3d_solvent sv;
        rism3d_solvent_c::rism3d_solvent_new_readxvv(sv, xvv(solvent));
        rism3d_solute_c::Rism3d_solute su;
        const std::size_t n = natom();
        // The pair index table is square in the number of atom types, which is why its view below
        // spans nt * nt entries while the charges, masses and type indices span one entry per
        // atom.
        const std::size_t nt = static_cast<std::size_t>(mm::memory.ntypes);
        rism3d_solute_c::rism3d_solute_new_kestro(
            su, mm::memory.natom, mm::memory.ntypes, all(mm::atom_type_index, n),
            all(mm::nonbonded_parm_index, nt * nt), all(mm::charge, n),
            all(parms::cn1, static_cast<std::size_t>(parms::cn1.size())),
            all(parms::cn2, static_cast<std::size_t>(parms::cn2.size())), all(mm::mass, n),
            sv.temperature);
        rc::Rism3d r;
        rc::rism3d_new(r, su, sv, o);
        rc::rism3d_setcoord(r, x);
        // One tolerance, matching the single closure that group_defaults lists.
        const std::vector<double> tol{tolerance};
        // An EXPECT, not an ASSERT: GoogleTest's ASSERT macros return without a value and cannot
        // be used in a function that returns a double. It also lets the three destroy calls below
        // run after a failed solve.
        EXPECT_TRUE(rc::rism3d_calculatesolution(r, 0, 0, 10000, true, tol));
        // Read before the solver is destroyed, since both the potential and the temperature come
        // from it.
        const double mu =
            rc::rism3d_excesschemicalpotential_tot(r, true) * kb * r.solvent.temperature;
        rc::rism3d_destroy(r);
        rism3d_solute_c::rism3d_solute_destroy(su);
        rism3d_solvent_c::rism3d_solvent_destroy(sv);
        return mu;
    }

    // Options for the direct solver that have to agree with what the engine uses for the same
    // &rism text, or the two energies would differ for reasons the test is not about. The solvent
    // cutoff follows the buffer, so buffer 10 gives a cutoff of 10. A test that sets another
    // grdspc must overwrite the 0.5 spacing here.
    static rc::Rism3d_options group_defaults(double buffer) {
        rc::Rism3d_options o;
        o.centering = 1;
        o.npropagate = 5;
        o.closurelist = {"KH"};
        o.solvcut = buffer;
        o.ljTolerance = -1.0;
        o.asympKSpaceTolerance = -1.0;
        o.buffer = buffer;
        o.grdspc = std::array<double, 3>{0.5, 0.5, 0.5};
        return o;
    }

    // Filled by set_up and streamed into the assertion messages, so a refused set-up shows its
    // reason.
    std::string log_;
    // GoogleTest builds a new fixture object for each test, so this folder object belongs to one
    // test and is destroyed only after TearDown has run.
    kt::Scratch_folder folder_{"rism_engine"};
};

// Gets the same energy by two routes, the engine's rism_force and a solver assembled by
// direct_solution, for two solvents. Agreement shows that the engine hands its parameters, options
// and units to the solver correctly.
TEST_F(Rism_engine, SolvationEnergyIsTheDirectSolutionsChemicalPotential) {
    struct Case {
        const char* solvent;
        const char* options;
        double buffer;
    };
    // The buffer is written twice, in the option text for the engine and as a number for
    // group_defaults; change both together.
    for (const Case& c : {Case{"lj_kh.xvv", "buffer=10, tolerance=1e-8, write_thermo=0", 10.0},
                          Case{"water_kh.xvv", "buffer=8, tolerance=1e-8, write_thermo=0", 8.0}}) {
        ASSERT_EQ(set_up("ntpr=1", c.options, c.solvent), -1) << log_;
        EXPECT_NE(log_.find("|non-periodic 3D-RISM Forcing igb=6"), std::string::npos);
        EXPECT_NE(log_.find("3D-RISM:\n     closure   =  KH      \n"), std::string::npos) << log_;
        const std::vector<double> x = coordinates();
        const kt::Evaluation e = kt::evaluate_program_system(x, true);
        const double direct = direct_solution(x, c.solvent, group_defaults(c.buffer), 1e-8);
        // The call's own term, solved once more at the same positions.
        double e_rism = 0;
        std::vector<double> f(x.size(), 0.0);
        ri::rism_force(x.data(), f.data(), e_rism, 0, 0);
        // The tolerance scales with the energy: for a direct value of 10 kcal/mol the two may
        // differ by 1e-8.
        EXPECT_NEAR(e_rism, direct, 1e-9 * std::abs(direct)) << c.solvent;
        // Needed because two zero energies would pass the comparison above.
        EXPECT_NE(direct, 0.0);
        EXPECT_TRUE(std::isfinite(e.total));
        // Net force removed (zerofrc 1).
        for (int k = 0; k < 3; ++k) {
            double s = 0;
            // Sums one Cartesian component over the atoms; the flat array stores x, y, z of atom
            // 0, then of atom 1, and so on.
            for (std::size_t i = 0; i < natom(); ++i)
                s += f[3 * i + static_cast<std::size_t>(k)];
            EXPECT_NEAR(s, 0.0, 1e-10) << c.solvent;
        }
        // The loop sets up a second system before TearDown gets a chance to run, so this one is
        // taken down by hand: the solver first, then the settings, the system and the process
        // environment.
        ri::rism_finalize();
        vri::rismprm = {};
        kestro_api::release_system();
        process_env::reset();
    }
}

// A fixed box, no centring and no net-force removal keep the test honest: the grid must stay put
// while single atoms are displaced, and forces with their mean removed would no longer be the
// derivative of the energy. The tight tolerance keeps solver noise small in the energy
// differences.
TEST_F(Rism_engine, ForcesMatchDifferencesOfTheTotalEnergy) {
    ASSERT_EQ(set_up("ntpr=1",
                     "buffer=-1, solvbox=32,32,32, ng3=64,64,64, "
                     "tolerance=1e-10, zerofrc=0, centering=0, write_thermo=0, progress=0",
                     "lj_kh.xvv"),
              -1)
        << log_;
    // The middle of the 32 A box. With centering=0 the solver does not move the solute there
    // itself.
    std::vector<double> x = coordinates({16, 16, 16});
    std::vector<double> f(x.size(), 0.0);
    bool setup = true;
    // Holds raw pointers into the engine's arrays and to the local flag, so it can be built only
    // after set_up and is good only while that system lives.
    const force_check::Work_arrays w{mm::x.data(), mm::ix.data(), mm::ih.data(),
                                     kestro_api::ipairs.data(), &setup};
    state::State_rec ener;
    force_check::get_analfrc(w, x.data(), f.data(), ener);
    // Without a 3D-RISM term the differences would check only the other energy terms, so the test
    // stops here.
    ASSERT_NE(ener.pot.rism, 0.0);
    std::mt19937 random(7);
    std::vector<std::int32_t> atoms(natom());
    // Atom numbers are 1-based, as get_numfrc receives them; the comparison below subtracts 1 to
    // index the force array.
    std::iota(atoms.begin(), atoms.end(), 1);
    // Shuffling the whole list and using its front gives five different atoms, where independent
    // draws could repeat one. The fixed seed keeps the choice repeatable.
    std::shuffle(atoms.begin(), atoms.end(), random);
    for (int a = 0; a < 5; ++a) {
        std::array<double, 3> numeric{};
        std::vector<double> scratch(x.size());
        force_check::get_numfrc(w, x.data(), scratch.data(), ener,
                                atoms[static_cast<std::size_t>(a)], 1e-3, numeric.data());
        // For atom 5 and direction 2 the analytic value is f[3 * 4 + 2], that is f[14]. The
        // numeric result is compared with no change of sign, so it is already a force and not a
        // gradient.
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(numeric[static_cast<std::size_t>(k)],
                        f[3 * static_cast<std::size_t>(atoms[static_cast<std::size_t>(a)] - 1) +
                          static_cast<std::size_t>(k)],
                        2e-3)
                << "atom " << atoms[static_cast<std::size_t>(a)] << " direction " << k;
    }
}

// Checks three things in turn: which calls solve, how strongly a solution is applied, and which
// call type rism_calc_type gives for a step.
TEST_F(Rism_engine, ImpulseScheduleSolvesEveryThirdCall) {
    ASSERT_EQ(set_up("ntpr=1",
                     "buffer=8, grdspc=0.6,0.6,0.6, tolerance=1e-10, rismnrespa=3, "
                     "verbose=2, write_thermo=0, progress=0",
                     "lj_kh.xvv"),
              -1)
        << log_;
    const std::vector<double> x = coordinates();
    kt::Unit_capture out(6);
    std::vector<double> solved;
    for (std::int32_t step = 1; step <= 6; ++step) {
        // The start values tell apart what the call does to its outputs: forces are added to, so
        // 1.0 must survive an idle step, while the energy is overwritten, so -1 must become 0.
        std::vector<double> f(x.size(), 1.0);
        double e = -1;
        ri::rism_force(x.data(), f.data(), e, step, 0);
        // With rismnrespa=3, steps 3 and 6 solve and steps 1, 2, 4 and 5 are idle.
        if (step % 3 != 0) {
            EXPECT_EQ(e, 0.0) << step;
            EXPECT_TRUE(std::all_of(f.begin(), f.end(), [](double v) { return v == 1.0; })) << step;
            continue;
        }
        EXPECT_NE(e, 0.0) << step;
        // Keeps only what the call added by taking off the 1.0 it started from. Step 6 replaces
        // step 3, so the comparison below uses the last solution.
        solved.assign(f.begin(), f.end());
        for (double& v : solved)
            v -= 1.0;
    }
    const std::string text = out.text();
    EXPECT_NE(text.find("|FULL RISM!!!\n"), std::string::npos);
    EXPECT_NE(text.find("|IMPULSE FORCE!!!\n"), std::string::npos);
    // The applied force is three times one solution's.
    vri::rismprm.rismnrespa = 1;
    std::vector<double> f(x.size(), 0.0);
    double e = 0;
    ri::rism_force(x.data(), f.data(), e, 0, 0); // step 0 always solves
    EXPECT_NE(e, 0.0);
    double largest = 0;
    for (std::size_t k = 0; k < f.size(); ++k) {
        largest = std::max(largest, std::abs(f[k]));
        // The allowance is absolute, 1e-6, for components up to 1 and relative above that, so
        // near-zero components do not demand impossible agreement.
        EXPECT_NEAR(solved[k], 3 * f[k], 1e-6 * std::max(1.0, std::abs(f[k]))) << k;
    }
    // Guards against an empty comparison: if the forces were all zero, the factor of three would
    // hold trivially.
    EXPECT_GT(largest, 1e-3);

    // Which steps get a solution.
    struct Calc_case {
        // Type 0 is an idle step and type 1 a full solution; type 2, a prediction, appears in the
        // extrapolation test.
        std::int32_t nrespa;
        std::int32_t step;
        std::int32_t type;
    };
    // A step gets a solution when it is a multiple of rismnrespa: 4 is one of 2 but not of 3. Step
    // 0 counts as a multiple too, and with rismnrespa=1 step 7 solves like any other.
    for (const Calc_case& c : {Calc_case{2, 1, 0},
                               {2, 2, 1},
                               {2, 3, 0},
                               {2, 4, 1},
                               {3, 3, 1},
                               {3, 4, 0},
                               {1, 7, 1},
                               {3, 0, 1}}) {
        vri::rismprm.rismnrespa = c.nrespa;
        EXPECT_EQ(ri::rism_calc_type(c.step), c.type) << c.nrespa << " " << c.step;
    }
    // No step can be a multiple of 0, so this setting has to end in a stop with status 1 and a
    // message.
    vri::rismprm.rismnrespa = 0;
    kt::Unit_capture err(6);
    // Sends error reports to unit 6, the unit being captured, so that the message can be searched.
    rism_report_c::rism_report_seteunit(6);
    EXPECT_EQ(exit_status_of([] { ri::rism_calc_type(2); }), 1);
    EXPECT_NE(err.text().find("ERROR> Programmer error; rismprm%rismnrespa is 0 !"),
              std::string::npos);
    // The settings outlive this block, so the invalid zero is replaced before tear-down.
    vri::rismprm.rismnrespa = 1;
}

// maxstep=1 leaves the solver no chance to converge, and stoponfail=.false. makes the engine warn
// and carry on. The same test then covers recovery, the extrapolation basis and the stopping
// variant.
TEST_F(Rism_engine, FailedSolveAddsNothingAndIsReported) {
    ASSERT_EQ(set_up("ntpr=1",
                     "buffer=8, grdspc=0.6,0.6,0.6, maxstep=1, stoponfail=.false., "
                     "write_thermo=0, progress=0",
                     "lj_kh.xvv"),
              -1)
        << log_;
    const std::vector<double> x = coordinates();
    // A non-zero start makes any stray contribution visible; 2.0 must come back unchanged.
    std::vector<double> f(x.size(), 2.0);
    double e = -1;
    {
        kt::Unit_capture out(6);
        ri::rism_force(x.data(), f.data(), e, 1, 0);
        EXPECT_NE(out.text().find(
                      "WARNING> 3D-RISM solution failed at step 1: no solvation energy or force "
                      "applied"),
                  std::string::npos)
            << out.text();
    }
    // The energy began at -1, so 0 shows that the failed call wrote it and did not just leave it
    // alone.
    EXPECT_EQ(e, 0.0);
    EXPECT_TRUE(std::all_of(f.begin(), f.end(), [](double v) { return v == 2.0; }));
    EXPECT_TRUE(vri::solve_status.last_failed);
    EXPECT_EQ(vri::solve_status.failures, 1);
    // With the limit raised the next call converges. That clears last_failed, which describes the
    // latest solve, while failures is a running count and stays at 1.
    vri::rismprm.maxstep = 10000;
    ri::rism_force(x.data(), f.data(), e, 2, 0);
    EXPECT_NE(e, 0.0);
    EXPECT_FALSE(vri::solve_status.last_failed);
    EXPECT_EQ(vri::solve_status.failures, 1);

    // A failed solve adds nothing to the extrapolation basis either.
    kt::release_rism_system();
    // Sets up again with extrapolation on, since the basis exists to hold samples only when
    // fcestride asks for it.
    ASSERT_EQ(set_up("ntpr=1",
                     "buffer=8, grdspc=0.6,0.6,0.6, maxstep=1, stoponfail=.false., fcestride=2, "
                     "fcenbasis=2, fcenbase=2, write_thermo=0, progress=0",
                     "lj_kh.xvv"),
              -1)
        << log_;
    {
        kt::Unit_capture quiet(6);
        ri::rism_force(x.data(), f.data(), e, 1, 0);
        // A failed solution stored as a sample would spoil later predictions. The count therefore
        // stays 0 here and reaches 1 after the good solve at step 2.
        EXPECT_EQ(vri::fce_o.nsample, 0);
        vri::rismprm.maxstep = 10000;
        ri::rism_force(x.data(), f.data(), e, 2, 0);
        EXPECT_EQ(vri::fce_o.nsample, 1);
    }

    // Stopping on a failure ends the run.
    vri::rismprm.maxstep = 1;
    vri::rismprm.stoponfail = true;
    // The solve at step 2 converged at x, so the first atom is moved by 0.3 along x to give the
    // solver a geometry it has not just solved.
    std::vector<double> x2 = x;
    x2[0] += 0.3;
    kt::Unit_capture out(6);
    rism_report_c::rism_report_seteunit(6);
    EXPECT_EQ(exit_status_of([&] { ri::rism_force(x2.data(), f.data(), e, 3, 0); }), 1);
}

TEST_F(Rism_engine, TearDownReleasesEveryTrackedArray) {
    // Element 4 of the memory status is the figure compared throughout. It is read before set-up
    // so that arrays made by the set-up count as well.
    const std::int64_t before = safemem::memstatus_global()[4];
    // polardecomp=1 brings in the additional polar thermodynamics object, which is checked below
    // and gives the tear-down more to release.
    ASSERT_EQ(set_up("ntpr=1",
                     "buffer=8, grdspc=0.6,0.6,0.6, polardecomp=1, write_thermo=0, "
                     "progress=0",
                     "lj_kh.xvv"),
              -1)
        << log_;
    const std::vector<double> x = coordinates();
    std::vector<double> f(x.size(), 0.0);
    double e = 0;
    ri::rism_force(x.data(), f.data(), e, 0, 0);
    // Proves that the figure rises while 3D-RISM is in use; otherwise its return to the start
    // value would show nothing.
    EXPECT_GT(safemem::memstatus_global()[4], before);
    EXPECT_TRUE(vri::rismthermo_pol.created());
    // The capture starts just before the finalize call because the memory summary is printed
    // during it.
    kt::Unit_capture out(6);
    ri::rism_finalize();
    EXPECT_EQ(safemem::memstatus_global()[4], before);
    EXPECT_NE(out.text().find("|3D-RISM memory allocation summary\n"
                              "|Type          Maximum        Current   \n"),
              std::string::npos);
    EXPECT_NE(out.text().find("|Total    "), std::string::npos);
    // Finalize has been called by hand, so the settings are cleared before TearDown does the usual
    // release.
    vri::rismprm = {};
}

// The engine program: the echo, the energy report's ERISM and the force frame of a zero-step run,
// against the same system set up here. Bad extrapolation options stop with their line.
TEST_F(Rism_engine, ProgramReportsTheSolvationEnergyAndForces) {
    namespace pr = process_runner;
    const std::string dir = std::filesystem::current_path().string();
    // Writes the input, runs the engine as a separate process and returns its exit status with its
    // log. Successive calls reuse the same file names, so results must be read before the next
    // run.
    const auto run = [&](const std::string& cntrl, const std::string& rism,
                         const std::string& solvent) {
        // The stream is a temporary, closed at the end of this statement, so the input is complete
        // on disk before the program starts.
        std::ofstream(dir + "/md.in") << "3D-RISM run\n &cntrl imin=0, nstlim=0, ntb=0, "
                                         "cut=999.0, irism=1, ntpr=1, ntwf=1, ioutfm=1, "
                                      << cntrl << " /\n &rism " << rism << " /\n";
        pr::Command c;
        c.argv = {KESTRO_PROGRAM, "-O",
                  "-i",           "md.in",
                  "-o",           "md.out",
                  "-p",           kt::topology_of("ala2_gas"),
                  "-c",           kt::system_dir("ala2_gas") + "/system.crd",
                  "-frc",         "md.frc",
                  "-xvv",         xvv(solvent)};
        c.working_directory = dir;
        c.stdout_path = "stdout";
        c.stderr_path = "stderr";
        // A run refused before its first step writes no log: its reason is on standard error.
        std::filesystem::remove(dir + "/md.out");
        const pr::Result r = pr::run(c);
        EXPECT_TRUE(r.started) << r.error;
        // Because the old log was removed above, finding md.out here means that this run wrote it;
        // if it is absent, standard error is read instead.
        std::ifstream in(dir + (std::filesystem::exists(dir + "/md.out") ? "/md.out" : "/stderr"));
        return std::pair{r.exit_status, std::string(std::istreambuf_iterator<char>(in), {})};
    };
    struct Case {
        const char* solvent;
        const char* rism;
        double buffer;
    };
    for (const Case& c : {Case{"lj_kh.xvv", "buffer=10, tolerance=1e-8, write_thermo=0", 10.0},
                          Case{"water_kh.xvv", "buffer=8, tolerance=1e-8, write_thermo=0", 8.0}}) {
        const auto [status, out] = run("", c.rism, c.solvent);
        ASSERT_EQ(status, 0) << out;
        EXPECT_NE(out.find("|non-periodic 3D-RISM Forcing igb=6"), std::string::npos);
        EXPECT_NE(out.find("3D-RISM:\n     closure   =  KH      \n"), std::string::npos);
        EXPECT_NE(out.find("|3D-RISM memory allocation summary"), std::string::npos);
        const std::size_t at = out.find("ERISM   = ");
        ASSERT_NE(at, std::string::npos) << out;
        // The label "ERISM   = " is 10 characters long, so the number starts at at + 10 and is
        // read from a 15-character field.
        const double reported = std::stod(out.substr(at + 10, 15));

        ASSERT_EQ(set_up("ntpr=1", c.rism, c.solvent), -1) << log_;
        // Taken as set up and not through coordinates(), which would recentre them: the program
        // ran from the same coordinate file without any shift.
        const std::vector<double> x(mm::coordinate.data(), mm::coordinate.data() + 3 * natom());
        const kt::Evaluation e = kt::evaluate_program_system(x, true);
        const double direct = direct_solution(x, c.solvent, group_defaults(c.buffer), 1e-8);
        // The reported value comes back from printed text, so the tolerance is absolute and leaves
        // room for its rounding.
        EXPECT_NEAR(reported, direct, 6e-5) << c.solvent;
        // A zero-step run evaluates the forces once, so exactly one frame is expected, laid out
        // like the flat force array.
        const auto frames = kt::netcdf_frames(dir + "/md.frc", "forces", static_cast<int>(natom()));
        ASSERT_EQ(frames.size(), 1u) << c.solvent;
        for (std::size_t k = 0; k < x.size(); ++k)
            EXPECT_NEAR(frames[0][k], e.f[k], 1e-5 * std::max(1.0, std::abs(e.f[k]))) << k;
        ri::rism_finalize();
        kestro_api::release_system();
        vri::rismprm = {};
    }
    {
        // An output step with no output names writes no map and the run goes on.
        const auto [status, out] = run("", "buffer=8, grdspc=0.6,0.6,0.6, ntwrism=2", "lj_kh.xvv");
        EXPECT_EQ(status, 0) << out;
        for (const auto& e : std::filesystem::directory_iterator(dir))
            EXPECT_NE(e.path().extension(), ".mrc") << e.path();
    }
    // A basis of 10 slots cannot satisfy a minimum of 20 samples, so the run must end with status
    // 1 before any dynamics.
    const auto [status, out] = run("", "fcenbasis=10, fcenbase=20", "lj_kh.xvv");
    EXPECT_EQ(status, 1);
    EXPECT_NE(out.find("nbasis must be equal or larger than nbase\n"), std::string::npos) << out;
    {
        // The largest documented values are echoed in full.
        const auto [wide_status, wide] =
            run("", "buffer=8, fcecut=1e30, write_thermo=0", "lj_kh.xvv");
        EXPECT_EQ(wide_status, 0) << wide;
        EXPECT_NE(wide.find(", fcecut  = 1.000E+30\n"), std::string::npos) << wide;
        // A number too wide for its field shows up as asterisks in Fortran-style output.
        EXPECT_EQ(wide.find("*****"), std::string::npos) << wide;
    }
    {
        // One tolerance given for two closures holds for both: the first closure is solved as
        // far as the last, as two equal tolerances solve it.
        const auto [one_status, one] =
            run("", "closure='KH','PSE2', tolerance=1e-5, write_thermo=0", "water_kh.xvv");
        const auto [two_status, two] =
            run("", "closure='KH','PSE2', tolerance=1e-5,1e-5, write_thermo=0", "water_kh.xvv");
        ASSERT_EQ(one_status, 0) << one;
        ASSERT_EQ(two_status, 0) << two;
        EXPECT_NE(one.find("     tolerance =  1.00E-05  1.00E-05\n"), std::string::npos) << one;
        // Returns the printed field and not a number, so the two runs are compared character by
        // character; a missing label gives an empty string.
        const auto erism = [](const std::string& log) {
            const std::size_t at = log.find("ERISM   = ");
            return at == std::string::npos ? std::string() : log.substr(at + 10, 15);
        };
        // Without this check, two logs that both lack the energy would compare as equal.
        EXPECT_FALSE(erism(one).empty()) << one;
        EXPECT_EQ(erism(one), erism(two));
    }
    {
        // A fixed box smaller than the dipeptide would leave atoms off the grid.
        const auto [small_status, small] =
            run("", "buffer=-1, solvbox=6,6,6, ng3=16,16,16, write_thermo=0", "lj_kh.xvv");
        EXPECT_EQ(small_status, 1) << small;
        EXPECT_NE(small.find("RISM3D: the fixed solvent box (solvbox = 6, 6, 6 A) does not hold "
                             "the solute: solute atom "),
                  std::string::npos)
            << small;
    }
}

// Takes its argument by value, so the caller's vector is left as it was.
std::vector<double> doubled(std::vector<double> v) {
    for (double& x : v)
        x *= 2;
    return v;
}

// The largest absolute difference in any component. The first vector sets the length, so the
// second must be at least as long; empty input gives 0.
double largest_difference(const std::vector<double>& a, const std::vector<double>& b) {
    double m = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        m = std::max(m, std::abs(a[i] - b[i]));
    return m;
}

// With fcestride 5 and rismnrespa 2 the first 20 solutions (every second call) fill the basis;
// then four predictions alternate with one solution, and every applied force is doubled.
TEST_F(Rism_engine, ExtrapolationAlternatesPredictionsWithSolutions) {
    ASSERT_EQ(set_up("ntpr=1",
                     "buffer=8, grdspc=0.6,0.6,0.6, tolerance=1e-8, rismnrespa=2, fcestride=5, "
                     "fcenbasis=20, fcenbase=20, verbose=2, write_thermo=0, progress=0",
                     "lj_kh.xvv"),
              -1)
        << log_;
    const std::vector<double> x = coordinates();
    std::string kinds;
    // 71 entries let the step number serve as the index; entry 0 stays unused.
    std::vector<std::string> texts(71);
    std::vector<std::vector<double>> applied(71);
    {
        kt::Unit_capture out(6);
        // The captured text keeps growing, so this marks where the previous call's output ended
        // and t below holds only what the current call printed.
        std::size_t seen = 0;
        for (std::int32_t step = 1; step <= 70; ++step) {
            std::vector<double> f(x.size(), 0.0);
            double e = -1;
            ri::rism_force(x.data(), f.data(), e, step, 0);
            const std::string all = out.text();
            const std::string t = all.substr(seen);
            seen = all.size();
            const bool full = t.find("|FULL RISM!!!\n") != std::string::npos;
            const bool predicted = t.find("|LINEAR PROJECTION PREDICT!!!\n") != std::string::npos;
            // Builds one letter per call: F for a full solution, P for a prediction, - for an idle
            // step. The whole schedule can then be compared as a single string.
            kinds += full ? 'F' : predicted ? 'P' : '-';
            // Only a full solution has an energy to report; a prediction applies forces but gives
            // 0, just like an idle step.
            if (full)
                EXPECT_NE(e, 0.0) << step;
            else
                EXPECT_EQ(e, 0.0) << step;
            if (predicted)
                EXPECT_NE(t.find("|IMPULSE FORCE - INTERP!!!\n"), std::string::npos) << step;
            texts[static_cast<std::size_t>(step)] = t;
            applied[static_cast<std::size_t>(step)] = f;
        }
    }
    // 20 pairs make 40 steps and three blocks of 10 make 30 more, 70 in total. Solutions fall on
    // the even steps from 2 to 40 and then on 50, 60 and 70; the first predictions are at 42, 44,
    // 46 and 48.
    std::string expected;
    for (int k = 0; k < 20; ++k)
        expected += "-F";
    for (int k = 0; k < 3; ++k)
        expected += "-P-P-P-P-F";
    EXPECT_EQ(kinds, expected);

    // One solution's force at these positions; every call that did 3D-RISM work applied twice it.
    vri::rismprm.rismnrespa = 1;
    // Turns extrapolation off, so the reference is a real solution and not a prediction from the
    // full basis.
    vri::rismprm.fcestride = 0;
    std::vector<double> single(x.size(), 0.0);
    double e = 0;
    ri::rism_force(x.data(), single.data(), e, 0, 0);
    const std::vector<double> twice = doubled(single);
    double largest = 0;
    for (const double v : single)
        largest = std::max(largest, std::abs(v));
    ASSERT_GT(largest, 1e-3);
    // kinds starts at index 0 and applied at index 1, hence step - 1 for the letter. Idle steps
    // must have added exactly nothing. The atoms did not move during the 70 calls, so predictions
    // have to match the doubled solution as closely as solutions do.
    for (std::size_t step = 1; step <= 70; ++step) {
        if (kinds[step - 1] == '-')
            EXPECT_EQ(largest_difference(applied[step], std::vector<double>(x.size(), 0.0)), 0.0)
                << step;
        else
            EXPECT_LT(largest_difference(applied[step], twice), 1e-6 * largest) << step;
    }

    // The report lines: filling, the last sample before the basis is full, the error of the
    // estimate at a solution, and the outer step once the warm-up has reached fcestride - 1.
    EXPECT_NE(texts[2].find("\n|Number of samples    1  /  Size of the outer time step (in dt):"
                            "    2\n"),
              std::string::npos)
        << texts[2];
    // Step 38 is the 19th solution. Step 40 brings the 20th and fills the basis, after which the
    // sample count is no longer printed.
    EXPECT_NE(texts[38].find("\n|Number of samples   19\n"), std::string::npos) << texts[38];
    EXPECT_EQ(texts[40].find("|Number of samples"), std::string::npos);
    // The samples were all taken at the same positions, so the estimate made at this solution has
    // no error to show.
    EXPECT_NE(texts[50].find("\n    Error of the extrapolation:   0.000 %\n"), std::string::npos)
        << texts[50];
    EXPECT_EQ(texts[60].find("|Size of the outer time step"), std::string::npos);
    // The printed 8 equals (fcestride - 1) * rismnrespa, here 4 * 2.
    EXPECT_NE(texts[70].find("\n|Size of the outer time step (in dt)    8\n"), std::string::npos)
        << texts[70];

    // With the basis full, which steps the reports count as predictions.
    vri::rismprm.rismnrespa = 2;
    struct Calc_case {
        std::int32_t fcestride;
        std::int32_t step;
        std::int32_t type;
    };
    // rismnrespa is 2, so odd step 3 is idle. With stride 3, steps 2 and 4 are predictions and 6,
    // a multiple of 2 * 3, is a solution; with stride 5 the same holds for 8 and 10. A stride of 0
    // turns predictions off, so step 8 is a solution.
    for (const Calc_case& c :
         {Calc_case{3, 2, 2}, {3, 4, 2}, {3, 6, 1}, {3, 3, 0}, {5, 8, 2}, {5, 10, 1}, {0, 8, 1}}) {
        vri::rismprm.fcestride = c.fcestride;
        EXPECT_EQ(ri::rism_calc_type(c.step), c.type) << c.fcestride << " " << c.step;
    }
    vri::rismprm.fcestride = 5;
}

// The forces of one full solution at x, as the engine applies them (kcal/(mol Å), net force
// removed), from a solver built here.
std::vector<double> direct_forces(const std::vector<double>& x, const std::string& solvent,
                                  const rc::Rism3d_options& o, double tolerance) {
    // Follows the same build and destroy order as direct_solution; the solvent has to come first
    // because the solute needs its temperature.
    rism3d_solvent_c::Rism3d_solvent sv;
    rism3d_solvent_c::rism3d_solvent_new_readxvv(sv, xvv(solvent));
    rism3d_solute_c::Rism3d_solute su;
    const std::size_t n = static_cast<std::size_t>(mm::memory.natom);
    const std::size_t nt = static_cast<std::size_t>(mm::memory.ntypes);
    rism3d_solute_c::rism3d_solute_new_kestro(
        su, mm::memory.natom, mm::memory.ntypes, all(mm::atom_type_index, n),
        all(mm::nonbonded_parm_index, nt * nt), all(mm::charge, n),
        all(parms::cn1, static_cast<std::size_t>(parms::cn1.size())),
        all(parms::cn2, static_cast<std::size_t>(parms::cn2.size())), all(mm::mass, n),
        sv.temperature);
    rc::Rism3d r;
    rc::rism3d_new(r, su, sv, o);
    rc::rism3d_setcoord(r, x);
    const std::vector<double> tol{tolerance};
    EXPECT_TRUE(rc::rism3d_calculatesolution(r, 0, 0, 10000, true, tol));
    std::vector<double> f(x.size(), 0.0);
    rc::rism3d_force(r, f);
    // Takes the net force out as the engine does under its default zerofrc. Leaving this out would
    // make the comparison measure the drift as well.
    rism_util::corr_drift(f, r.solute.mass.flat());
    // The same kT factor that direct_solution applies to the energy, here giving kcal/(mol A).
    for (double& v : f)
        v *= kb * r.solvent.temperature;
    rc::rism3d_destroy(r);
    rism3d_solute_c::rism3d_solute_destroy(su);
    rism3d_solvent_c::rism3d_solvent_destroy(sv);
    return f;
}

// The root of the squared difference over the squared size of b, so b is the reference and must
// not be all zero. For a = (3, 4.5) and b = (3, 4) it is sqrt(0.25 / 25) = 0.1.
double relative_rms(const std::vector<double>& a, const std::vector<double>& b) {
    double d = 0, n = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        d += (a[i] - b[i]) * (a[i] - b[i]);
        n += b[i] * b[i];
    }
    return std::sqrt(d / n);
}

// Along a short straight path of small steps the predicted forces are as close to full
// solutions as the error the extrapolation reports at the solutions between them.
TEST_F(Rism_engine, PredictionsAgreeWithSolutionsAlongSmallSteps) {
    struct Case {
        const char* name;
        const char* options;
    };
    for (const Case& c : {Case{"affine fit", "fcetrans=0"},
                          Case{"aligned ridge fit", "fcetrans=2, fceenormsw=0.0"}}) {
        // Six samples fill the basis at steps 1 to 6. With stride 2, steps 7 and 9 are then
        // predictions and steps 8 and 10 are solutions that report the error.
        ASSERT_EQ(set_up("ntpr=1",
                         std::string("buffer=8, grdspc=0.6,0.6,0.6, tolerance=1e-8, fcestride=2, "
                                     "fcenbasis=6, fcenbase=6, verbose=1, write_thermo=0, "
                                     "progress=0, ") +
                             c.options,
                         "lj_kh.xvv"),
                  -1)
            << log_;
        const std::vector<double> x0 = coordinates();
        rc::Rism3d_options options = group_defaults(8.0);
        // Must match the grdspc given to the engine above; on the 0.5 grid of group_defaults the
        // direct forces would differ for that reason alone.
        options.grdspc = std::array<double, 3>{0.6, 0.6, 0.6};
        // Seeded inside the loop, so both kinds of fit are tested along the same path.
        std::mt19937 random(17);
        std::normal_distribution<double> normal(0.0, 0.004);
        std::vector<double> step_dx(x0.size());
        for (double& v : step_dx)
            v = normal(random);
        // Computes each position from x0 and not from the one before, so the path is exactly
        // straight. The displacements have a spread of 0.004 per coordinate and step, about 0.04
        // by step 10.
        const auto at = [&](int t) {
            std::vector<double> x = x0;
            for (std::size_t k = 0; k < x.size(); ++k)
                x[k] += t * step_dx[k];
            return x;
        };
        std::vector<double> reported, predicted_error;
        kt::Unit_capture out(6);
        std::size_t seen = 0;
        for (std::int32_t step = 1; step <= 10; ++step) {
            const std::vector<double> x = at(step);
            std::vector<double> f(x.size(), 0.0);
            double e = -1;
            ri::rism_force(x.data(), f.data(), e, step, 0);
            const std::string all = out.text();
            const std::string t = all.substr(seen);
            seen = all.size();
            const std::size_t line = t.find("Error of the extrapolation:");
            if (step > 6 && step % 2 == 1) {
                // A zero energy marks the call as a prediction; were it a solution, the error
                // collected below would say nothing about extrapolation.
                ASSERT_EQ(e, 0.0) << c.name << " " << step;
                predicted_error.push_back(
                    relative_rms(f, direct_forces(x, "lj_kh.xvv", options, 1e-8)));
            } else if (step > 6) {
                ASSERT_NE(line, std::string::npos) << c.name << " " << step << "\n" << t;
                // The label is 27 characters long and the percentage fills the next 8. Dividing by
                // 50 gives twice the fraction: a printed 1.000 % becomes 0.02, so a prediction may
                // be off by up to twice the reported error.
                reported.push_back(std::stod(t.substr(line + 27, 8)) / 50.0);
            }
        }
        // Both lists are indexed below, so their sizes are settled first.
        ASSERT_EQ(reported.size(), 2u);
        ASSERT_EQ(predicted_error.size(), 2u);
        for (std::size_t k = 0; k < 2; ++k) {
            EXPECT_LT(predicted_error[k], reported[k])
                << c.name << ": prediction " << k << " against reported " << reported[k];
            // Keeps the bound itself meaningful, since a large reported error would let any
            // prediction pass. 0.05 corresponds to a printed 2.5 %.
            EXPECT_LT(reported[k], 0.05) << c.name;
        }
        // The next kind of fit needs a new set-up with an empty basis.
        kt::release_rism_system();
    }
}

// The engine program over 60 steps of dynamics writes the basis at its last step; a second run
// that reads it predicts from its second call on, and a damaged basis file stops the run.
TEST_F(Rism_engine, ProgramCarriesTheBasisToTheNextRun) {
    namespace pr = process_runner;
    const std::string dir = std::filesystem::current_path().string();
    // Like the runner of the zero-step test, but the caller supplies nstlim. The basis files stay
    // in the folder between calls, which is how one run passes its samples to the next.
    const auto run = [&](const std::string& cntrl, const std::string& rism) {
        std::ofstream(dir + "/md.in") << "3D-RISM run\n &cntrl imin=0, ntb=0, cut=999.0, irism=1, "
                                         "ntpr=10, dt=0.001, "
                                      << cntrl << " /\n &rism " << rism << " /\n";
        pr::Command c;
        c.argv = {KESTRO_PROGRAM, "-O",
                  "-i",           "md.in",
                  "-o",           "md.out",
                  "-p",           kt::topology_of("ala2_gas"),
                  "-c",           kt::system_dir("ala2_gas") + "/system.crd",
                  "-xvv",         xvv("lj_kh.xvv")};
        c.working_directory = dir;
        c.stdout_path = "stdout";
        c.stderr_path = "stderr";
        // A run refused before its first step writes no log: its reason is on standard error.
        std::filesystem::remove(dir + "/md.out");
        const pr::Result r = pr::run(c);
        EXPECT_TRUE(r.started) << r.error;
        std::ifstream in(dir + (std::filesystem::exists(dir + "/md.out") ? "/md.out" : "/stderr"));
        return std::pair{r.exit_status, std::string(std::istreambuf_iterator<char>(in), {})};
    };
    // Ends in a comma and a blank so that a caller can append its own settings. The second run has
    // to share the schedule settings for its expected steps to hold.
    const std::string group = "buffer=8, grdspc=0.6,0.6,0.6, tolerance=1e-6, write_thermo=0, "
                              "progress=0, rismnrespa=2, fcestride=5, ";
    // fcewrite equals nstlim, so the basis is written at the final step.
    const auto [status, out] = run("nstlim=60", group + "verbose=1, fcewrite=60");
    ASSERT_EQ(status, 0) << out;
    // Step 0 and the even steps up to 38 fill the basis; solutions at 48 and 58 report.
    EXPECT_NE(out.find("\n|Number of samples    1  /  Size of the outer time step (in dt):    0\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("\n|Number of samples    2  /  Size of the outer time step (in dt):    2\n"),
              std::string::npos);
    EXPECT_NE(out.find("\n|Number of samples   19\n"), std::string::npos);
    std::size_t reports = 0;
    // Restarts one character after each hit so that the search moves on. A match begins at the
    // newline before the text, which is why the line is cut from at + 1.
    for (std::size_t at = out.find("\n    Error of the extrapolation:"); at != std::string::npos;
         at = out.find("\n    Error of the extrapolation:", at + 1)) {
        ++reports;
        const std::string line = out.substr(at + 1, out.find('\n', at + 1) - at - 1);
        // Four blanks and the 27-character label take 31 columns, the number 8 and " %" the last
        // 2, which makes 41.
        EXPECT_EQ(line.size(), 41u) << line;
        EXPECT_EQ(line.substr(39), " %") << line;
        // Twenty near-copies make the unregularised fit of the default estimator a poor one:
        // only the form is checked here.
        EXPECT_GE(std::stod(line.substr(31, 8)), 0.0) << line;
    }
    EXPECT_EQ(reports, 2u) << out;
    // The basis files of the last step: 20 samples, jrespa 2 (a prediction two calls after the
    // solution at step 58), 20 slots of 22 atoms.
    for (const char* name : {"fcecoord.rst", "fceforce.rst"}) {
        std::ifstream in(dir + "/" + name);
        ASSERT_TRUE(in) << name;
        std::vector<std::string> lines;
        for (std::string l; std::getline(in, l);)
            lines.push_back(l);
        // One header line, then for each of the 20 samples a "#" line and 22 atom lines: 1 + 20 *
        // 23 = 461. The second sample's "#" line is therefore at index 24.
        ASSERT_EQ(lines.size(), 1u + 20u * (1u + 22u)) << name;
        EXPECT_EQ(lines[0], "   20          2") << name;
        EXPECT_EQ(lines[1], "#     1");
        EXPECT_EQ(lines[24], "#     2");
        EXPECT_EQ(lines[2].size(), 38u);
    }

    // Read back: full from the start, so the solution at step 0 is followed by a prediction at
    // the second call.
    const auto [status2, out2] = run("nstlim=6", group + "verbose=2, fceread=1");
    ASSERT_EQ(status2, 0) << out2;
    const std::size_t first_full = out2.find("|FULL RISM!!!\n");
    const std::size_t first_prediction = out2.find("|LINEAR PROJECTION PREDICT!!!\n");
    ASSERT_NE(first_full, std::string::npos) << out2;
    ASSERT_NE(first_prediction, std::string::npos) << out2;
    EXPECT_LT(first_full, first_prediction);
    // A second full solution within six steps would mean that the stored samples were not used and
    // the basis was being filled afresh.
    EXPECT_EQ(out2.find("|FULL RISM!!!\n", first_full + 1), std::string::npos) << out2;
    std::size_t predictions = 0;
    for (std::size_t at = first_prediction; at != std::string::npos;
         at = out2.find("|LINEAR PROJECTION PREDICT!!!\n", at + 1))
        ++predictions;
    EXPECT_EQ(predictions, 3u); // steps 2, 4 and 6

    // Read in process for an aligned estimator: the working basis is ready before any solve.
    ASSERT_EQ(set_up("ntpr=1", group + "fceread=1, fcetrans=2", "lj_kh.xvv"), -1) << log_;
    EXPECT_EQ(vri::fce_o.nsample, 20);
    EXPECT_EQ(vri::fce_o.crdwork(2, 5, 1), vri::fce_o.crdbasis(2, 5, 1));
    EXPECT_NE(vri::fce_o.crdwork(1, 1, 7), 0.0);
    kt::release_rism_system();

    // A damaged file stops the set-up with the file and the line.
    {
        // The whole file is read before the output stream below opens the same name, because
        // opening it for writing empties it.
        std::ifstream in(dir + "/fcecoord.rst");
        std::vector<std::string> lines;
        for (std::string l; std::getline(in, l);)
            lines.push_back(l);
        // Index 2 is the file's third line: after the header and the first "#" line it is atom 1
        // of the first sample, as the expected message says. Only the middle number is unreadable.
        lines[2] = "   1.00000  abc   2.00000";
        std::ofstream o(dir + "/fcecoord.rst");
        for (const std::string& l : lines)
            o << l << "\n";
    }
    const auto [status3, out3] = run("nstlim=2", group + "fceread=1");
    EXPECT_EQ(status3, 1);
    EXPECT_NE(out3.find("ERROR> fcecoord.rst, line 3: atom 1 needs three finite numbers"),
              std::string::npos)
        << out3;
}

// The library's set-up never switches 3D-RISM on: it only makes the timers and points the reports
// at unit 6.
class Rism_library_road : public kt::Api_test {};

TEST_F(Rism_library_road, MakesTheTimersOnly) {
    // Sets the error unit to something other than 6 beforehand, so the check for 6 below shows
    // that the set-up changed it.
    rism_report_c::rism_report_seteunit(0);
    vri::rismprm = {};
    const kt::Setup_result r =
        kt::setup_captured(kt::name_field(kt::topology_of("ala2_gas")),
                           kt::restart_coordinates("ala2_gas"), kt::gas_input());
    ASSERT_EQ(r.ierr, 0) << r.out << r.err;
    EXPECT_EQ(vri::rismprm.irism, 0);
    EXPECT_EQ(vri::timer.name.trimmed(), "3D-RISM Total");
    EXPECT_EQ(vri::timer_init.name.trimmed(), "3D-RISM initialization");
    EXPECT_EQ(vri::timer_write.name.trimmed(), "3D-RISM Output");
    EXPECT_EQ(rism_report_c::rism_report_getmunit(), 6);
    EXPECT_EQ(rism_report_c::rism_report_getwunit(), 6);
    EXPECT_EQ(rism_report_c::rism_report_geteunit(), 6);
    EXPECT_FALSE(units::is_open(55));
    // Unassociated solute masses and forces show that no solver was built, although the timers
    // have their names.
    EXPECT_FALSE(vri::rism_3d.solute.mass.associated());
    EXPECT_FALSE(vri::ff.associated());
    // The report unit is process-wide, so it goes back to the value set at the start of the test.
    rism_report_c::rism_report_seteunit(0);
}

} // namespace

// Dynamics through the engine program's option-file road on the shipped systems: energy
// conservation at constant energy (leap-frog, the middle scheme, SHAKE and rigid waters), the
// constraint lengths, the zero-step run, a continuation from the restart matching one long run,
// the output schedule with its averages, and the options the loop refuses.
#include <gtest/gtest.h>
#include <netcdf.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "kestro/api/exports.h"
#include "kestro/api/exports_lifecycle.h"
#include "kestro/api/lifecycle.h"
#include "kestro/api/md_access.h"
#include "kestro/api/tests/api_systems.h"
#include "kestro/api/tests/md_run_harness.h"
#include "kestro/core/ew_cntrl.h"
#include "kestro/core/file_io_dat.h"
#include "kestro/core/md_options.h"
#include "kestro/core/memory.h"
#include "kestro/core/nmr_records.h"
#include "kestro/core/parms.h"
#include "kestro/core/run_options.h"
#include "kestro/md/force.h"
#include "kestro/md/runmd.h"
#include "kestro/md/sgld.h"
#include "kestro/methods/method_options.h"
#include "kestro/methods/method_switches.h"
#include "kestro/methods/pimd_vars.h"
#include "kestro/output/decomp.h"
#include "kestro/qmmm/abfqmmm_module.h"
#include "kestro/qmmm/qmmm_nml.h"
#include "lib/process_env.h"
#include "lib/run_files.h"
#include "lib/tests/unit_capture.h"
#include "lib/units.h"

namespace {

using namespace kestro;
using namespace kestro::testing;
namespace mm = memory_module;
using run_options::mdi;
using run_options::mdr;

// Counts entries into counting_force since the last reset. before_run() zeroes it for runs through
// the option-file road; tests that call runmd directly zero it by hand. A count of 0 after a
// refused call shows that the loop stopped before evaluating forces.
int force_calls = 0;
std::vector<int> decomposition_flags; // decomp::decpr at each force call
// Only SetUp resets this, so it holds the worst deviation over the runs of one test. Runs with ntc
// = 1 add nothing to it, which lets a test mix unconstrained and constrained runs and still judge
// the constrained ones.
double worst_constraint = 0; // largest relative deviation of a constrained bond at a force call
std::vector<std::vector<double>> born_radii; // effective Born radii after each force call

// Stands in for the engine's force routine through the force_routine pointer, so its signature
// must stay that of force(). It measures the coordinates and the decomposition flag on the way in,
// forwards the call unchanged, and copies the Born radii on the way out.
void counting_force(double* xx, std::int32_t* ix, Word4* ih, std::int32_t* ipairs, double* x,
                    double* f, state::State_rec& ener, double* vir, const double* screen,
                    const double* radii, double* reff, double* onereff, bool& qsetup, bool& update,
                    std::int32_t nstep) {
    // The start-up and first-step evaluations see the starting coordinates, which are not
    // constrained; every later one follows a constraint step.
    if (++force_calls > 2 && mdi.ntc >= 2) {
        // Only the bonds with hydrogen are measured, the ones ntc = 2 constrains. The bond tables
        // count from 1.
        for (int b = 1; b <= mm::memory.nbonh; ++b) {
            // The two entries are used directly as offsets into the packed coordinates, not as
            // atom numbers: the third atom would be stored as 6, the place of its x.
            const int i = mm::bonds_inc_hydrogen_1(b), j = mm::bonds_inc_hydrogen_2(b);
            double r2 = 0;
            for (int c = 0; c < 3; ++c)
                r2 += std::pow(x[i + c] - x[j + c], 2);
            // The deviation is taken relative to the bond's equilibrium length, which makes it
            // comparable with the relative tolerance tol that the tests set it against.
            const double req = parms::req(mm::bonds_inc_hydrogen_type(b));
            const double dev = std::abs(std::sqrt(r2) - req) / req;
            worst_constraint = std::max(worst_constraint, dev);
        }
    }
    // Recorded before the call is forwarded, so the entry is the flag this evaluation starts with.
    // The list gets one entry per call, in call order, with the start-up evaluation first.
    decomposition_flags.push_back(decomp::decpr);
    force(xx, ix, ih, ipairs, x, f, ener, vir, screen, radii, reff, onereff, qsetup, update, nstep);
    // The radii are copied after force() has returned, because reff is its output. Without
    // rbornstat = 1 nothing is stored and born_radii stays empty.
    if (mdi.rbornstat == 1)
        born_radii.emplace_back(reff, reff + mm::memory.natom);
}

// Fixture that puts counting_force between the dynamics loop and the real force routine for the
// length of one test. The counters above are file-wide, so its tests rely on SetUp to begin from
// zero and cannot share a process in parallel.
class Md : public kestro::testing::Engine_runs {
protected:
    void SetUp() override {
        force_calls = 0;
        worst_constraint = 0;
        born_radii.clear();
        decomposition_flags.clear();
        force_routine = &counting_force;
    }
    // The pointer is global and would outlive the fixture, so the real routine is put back before
    // the base class cleans up.
    void TearDown() override {
        force_routine = &force;
        Engine_runs::TearDown();
    }
    // Only the call count restarts with each run. The worst constraint deviation, the radii and
    // the decomposition flags keep growing until SetUp or the test itself clears them.
    void before_run() override { force_calls = 0; }
};

// Common start of the option text for the system without a periodic box. The trailing comma and
// blank are needed because tests append their own options directly. The fixed seed ig gives
// repeated runs the same starting velocities, which the bit-for-bit comparisons depend on.
const std::string gas = "igb=6, cut=999.0, ntb=0, tempi=300.0, ig=71277, ";

// Total energy after the first centre-of-mass removal (rotation taken out at step nscm).
std::vector<double> totals_after(const std::vector<Eng>& e, int first, std::vector<double>* t) {
    std::vector<double> y;
    for (const Eng& r : e)
        if (r.nstep >= first) {
            y.push_back(r.etot);
            // The times are optional: a null t skips them. When given, they are appended in step
            // with the energies, so both lists can go to slope() as they are.
            if (t)
                t->push_back(r.t);
        }
    return y;
}

// A second-order integrator's energy error grows as the square of the step, so halving dt should
// divide the fluctuation by 4. The fine run doubles nstlim, nscm, ntpr and ntwe along with halving
// dt, which keeps the physical times of the two runs equal.
TEST_F(Md, GasPhaseLeapFrogConservesEnergyAndItsErrorFallsWithTheSquareOfTheStep) {
    // 2 ps at 1 fs and at 0.5 fs, the same physical times in the energy file.
    const Run coarse =
        run("ala2_gas", gas + "imin=0, ntc=1, dt=0.001, nstlim=2000, nscm=100, ntpr=500, ntwe=1",
            "coarse");
    ASSERT_EQ(coarse.status, 0) << coarse.log;
    const Run fine =
        run("ala2_gas", gas + "imin=0, ntc=1, dt=0.0005, nstlim=4000, nscm=200, ntpr=1000, ntwe=2",
            "fine");
    ASSERT_EQ(fine.status, 0) << fine.log;
    std::vector<double> t;
    const std::vector<double> e1 = totals_after(energy_file("coarse.en"), 100, &t);
    const std::vector<double> e2 = totals_after(energy_file("fine.en"), 200, nullptr);
    // Steps 100 to 2000, one record each, give 1901 values; the fine run's steps 200 to 4000,
    // every second one, give 3800 / 2 + 1 = 1901 as well.
    ASSERT_EQ(e1.size(), 1901u);
    ASSERT_EQ(e2.size(), e1.size());
    const double ratio = rms_about_mean(e1) / rms_about_mean(e2);
    EXPECT_NEAR(ratio, 4.0, 1.0);
    // Drift below 0.002 kT per ns per degree of freedom would be 0.07 kcal/mol/ns; over 2 ps the
    // slope's own noise is larger, so the bound here is the noise's.
    const double drift = slope(t, e2) * 1000.0; // kcal/mol/ns
    EXPECT_LT(std::abs(drift), 2.0) << drift;
    // Stores the measured ratio in the test report, so its distance from 4 can be followed even
    // while the test passes.
    RecordProperty("rms_ratio", std::to_string(ratio));
    // The temperature starts near 300 K and the report carries the removal line.
    EXPECT_EQ(count(fine.log, "Translational and rotational motion removed"), 20);
    // One block is expected, the closing one over the whole run, since the options ask for no
    // running averages.
    EXPECT_EQ(count(fine.log, " A V E R A G E S   O V E R    4000 S T E P S"), 1) << fine.log;
}

// Two constant-energy runs of the same molecule, each judged by the fluctuation of its total
// energy after the first centre-of-mass removal. The middle-scheme run names a thermostat, but
// therm_par = 0.0 leaves it without coupling, so the energy must still hold.
TEST_F(Md, MiddleSchemeAndShakeConserveEnergy) {
    const Run mid = run("ala2_gas",
                        gas + "imin=0, ntc=1, dt=0.0005, nstlim=2000, nscm=200, ntpr=100, ntwe=1, "
                              "ischeme=1, ithermostat=1, therm_par=0.0",
                        "middle");
    ASSERT_EQ(mid.status, 0) << mid.log;
    const std::vector<double> e1 = totals_after(energy_file("middle.en"), 200, nullptr);
    EXPECT_LT(rms_about_mean(e1), 0.03);
    // eke.dat: a header, one line per report, the average and rms blocks.
    const std::string eke = slurp("eke.dat");
    EXPECT_TRUE(eke.starts_with("#     NSTEP   EKIN(kcal/mol)    TEMP(K)\n")) << eke;
    // One header line, 2000 / 100 = 20 report lines, and four lines for the two closing blocks.
    EXPECT_EQ(count(eke, "\n"), 1 + 20 + 4);
    EXPECT_NE(eke.find(" # average of EKIN and TEMP over         2000  steps"), std::string::npos);

    const Run shake = run("ala2_gas",
                          gas + "imin=0, ntc=2, ntf=2, tol=1e-7, dt=0.001, nstlim=1000, nscm=100, "
                                "ntpr=100, ntwe=1",
                          "shake");
    ASSERT_EQ(shake.status, 0) << shake.log;
    const std::vector<double> e2 = totals_after(energy_file("shake.en"), 100, nullptr);
    EXPECT_LT(rms_about_mean(e2), 0.03);
    // Twice the requested tolerance of 1e-7. The middle-scheme run before it used ntc = 1, so this
    // figure comes from the SHAKE run alone.
    EXPECT_LT(worst_constraint, 2e-7);
}

TEST_F(Md, RigidWatersAndShakeInPeriodicWater) {
    const Run r = run("ala2_water",
                      "imin=0, ntc=2, ntf=2, cut=8.0, dt=0.002, nstlim=60, tempi=300.0, ig=5, "
                      "nscm=20, ntpr=10, ntwe=1",
                      "water");
    ASSERT_EQ(r.status, 0) << r.log;
    // The tolerance is read back from the engine's settings because the options leave it at its
    // default; the same factor of two applies as for the gas-phase molecule.
    EXPECT_LT(worst_constraint, 2 * mdr.tol);
    // Removal every 20 of 60 steps gives three lines.
    EXPECT_EQ(count(r.log, "check COM velocity, temp: "), 3);
    // Each rigid water holds three constraints though its bonds show two.
    double rndfp = 0, rndfs = 0;
    // The two parts are filled by reference and their sum is the count before the removal of the
    // centre-of-mass motion. The report shows three fewer, 4446 - 3 = 4443, for the translation
    // taken out.
    md_degrees_of_freedom(rndfp, rndfs);
    EXPECT_EQ(rndfp + rndfs, 4446.0);
    EXPECT_NE(r.log.find("|  TOTAL # of degrees of freedom (RNDF) =    4443."), std::string::npos);
    // The start-up velocities are not constrained yet, so the energy settles after step 0.
    std::vector<double> y;
    for (const Eng& x : energy_file("water.en"))
        if (x.nstep >= 10)
            y.push_back(x.etot);
    // Steps 10 to 60 inclusive, one record each.
    ASSERT_EQ(y.size(), 51u);
    EXPECT_LT(rms_about_mean(y), 1.0);
}

// With nstlim = 0 the start-up evaluation is the whole run: one force call, one report, one energy
// record, and one frame in each trajectory file.
TEST_F(Md, ZeroStepsEvaluateOnceAndWriteOneFrameEach) {
    const Run r =
        run("ala2_gas",
            gas + "imin=0, ntc=1, dt=0.001, nstlim=0, ntpr=1, ntwx=1, ntwv=1, ntwe=1, ioutfm=0",
            "zero");
    ASSERT_EQ(r.status, 0) << r.log;
    EXPECT_EQ(force_calls, 1);
    EXPECT_EQ(mdi.start_mode, 3);
    EXPECT_EQ(count(r.log, " NSTEP ="), 1);
    EXPECT_EQ(energy_file("zero.en").size(), 1u);
    const int natom = mm::memory.natom;
    // Text frames hold ten values to a line, rounded up. For 22 atoms that is (66 + 9) / 10 = 7
    // lines, and the title line makes 8 newlines in the file.
    const int lines = (3 * natom + 9) / 10;
    EXPECT_EQ(count(slurp("zero.crd"), "\n"), 1 + lines);
    EXPECT_EQ(count(slurp("zero.vel"), "\n"), 1 + lines);
}

// The comparison is exact, so the options must not disturb it: nscm = 1000 lies beyond the 200
// steps, which keeps the centre-of-mass removal from falling at different points, and ntxo = 2
// writes a binary restart that keeps the doubles unrounded.
TEST_F(Md, TwoHalvesFromTheRestartEqualOneRun) {
    const std::string opts = gas + "imin=0, ntc=1, dt=0.001, nscm=1000, ntpr=50, ntxo=2, ";
    ASSERT_EQ(run("ala2_gas", opts + "nstlim=200", "whole").status, 0);
    // Copied out at once, because the next run writes its own coordinates into the same engine
    // memory.
    const std::vector<double> whole(mm::coordinate.data(),
                                    mm::coordinate.data() + 3 * mm::memory.natom);
    ASSERT_EQ(run("ala2_gas", opts + "nstlim=100", "first").status, 0);
    const Run second = run("ala2_gas", opts + "nstlim=100, irest=1, ntx=5", "second",
                           scratch_.path() + "/first.rst");
    ASSERT_EQ(second.status, 0) << second.log;
    EXPECT_EQ(force_calls, 100); // no start-up evaluation on a restart
    const std::vector<double> halves(mm::coordinate.data(),
                                     mm::coordinate.data() + 3 * mm::memory.natom);
    ASSERT_EQ(whole.size(), halves.size());
    for (std::size_t k = 0; k < whole.size(); ++k)
        ASSERT_EQ(whole[k], halves[k]) << k;
    // The second half takes only 0.1 ps of steps itself, so reaching 0.2 shows that the starting
    // time came from the restart.
    EXPECT_NEAR(mdr.t, 0.2, 1e-12);
}

// Each combination must end the program with status 1 and a message naming the cause. The zero
// force count shows that the stop comes ahead of the start-up evaluation too.
TEST_F(Md, OptionsTheLoopDoesNotCoverStop) {
    struct Case {
        std::string options, message;
    };
    const std::vector<Case> cases = {
        {"isgld=1, ischeme=1, ithermostat=1",
         " runmd: not implemented yet: self-guided dynamics with the middle scheme"},
        // The reader's range table refuses it before the loop.
        {"ischeme=1, ithermostat=1, therm_par=1.0, ntc=2, ntf=2, nrespa=0",
         "&cntrl: nrespa = 0 must be at least 1"},
    };
    for (const Case& c : cases) {
        const Run r = run("ala2_gas", gas + "imin=0, nstlim=10, " + c.options, "stop");
        EXPECT_EQ(r.status, 1) << c.options;
        EXPECT_NE(r.log.find(c.message), std::string::npos) << r.log;
        EXPECT_EQ(force_calls, 0) << c.options;
    }
}

// Each method the loop has no part for yet stops a call before anything moves, naming itself;
// with every switch off (as on the library road) the same call runs.
TEST_F(Md, MethodsNotBuiltStopTheLoopNamingThemselves) {
    // A zero-step run fills the engine's memory arrays, which the direct calls below then pass to
    // runmd.
    ASSERT_EQ(run("ala2_gas", gas + "imin=0, ntc=1, dt=0.001, nstlim=0", "setup").status, 0);
    std::vector<std::int32_t> skip(2 * static_cast<std::size_t>(mm::memory.natom) + 2);
    // Wraps the direct call so that exit_status_of can run it. It gives the exit status when the
    // call stops the program and -1 when the call simply returns.
    const auto call = [&] {
        std::int32_t erstop = 0, qsetup = 0;
        runmd(mm::x.data(), mm::ix.data(), mm::ih.data(), kestro_api::ipairs.data(),
              mm::coordinate.data(), mm::massinv.data(), mm::mass.data(), mm::frc.data(),
              mm::velocity.data(), mm::velocity_old.data(), nullptr, mm::ref_coordinate.data(),
              mm::conp.data(), skip.data(), mm::atoms_per_molecule.data(), nullptr, erstop, qsetup);
    };
    // A switch is named by its address, so the loop can set it for one call and put it back to 0
    // afterwards. Most cases use the value 1; the path-integral one needs its own constant.
    struct Case {
        std::int32_t* on;
        std::string message;
        std::int32_t value = 1;
    };
    const std::vector<Case> cases = {
        {&pimd_vars::ipimd,
         "normal-mode path-integral dynamics (ipimd = 2 or 3) with one process group per bead",
         pimd_vars::nmpimd},
        {&neb_vars::ineb, "nudged elastic band (ineb > 0)"},
        {&mdi.icfe, "thermodynamic integration (icfe != 0)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        *c.on = c.value;
        force_calls = 0;
        // Collects what is printed on unit 6 during this one call, so the message checked below
        // cannot come from an earlier case.
        Unit_capture log(6);
        EXPECT_EQ(exit_status_of(call), 1);
        *c.on = 0;
        EXPECT_NE(log.text().find(" runmd: not implemented yet: " + c.message), std::string::npos)
            << log.text();
        EXPECT_EQ(force_calls, 0);
    }
    // The control for the cases above: with the switches back at 0 the same call returns and makes
    // its start-up evaluation, so the refusals came from the switches and not from the way the
    // call is built.
    force_calls = 0;
    Unit_capture log(6);
    EXPECT_EQ(exit_status_of(call), -1) << log.text();
    EXPECT_EQ(force_calls, 1);
}

TEST_F(Md, TheDecompositionRecordsTheEvaluationsOfReportSteps) {
    // The option-file road does not lay out the decomposition yet: the tables are laid out here
    // after a zero-step run's set-up.
    ASSERT_EQ(run("ala2_gas", gas + "imin=0, ntc=1, dt=0.001, nstlim=0", "setup").status, 0);
    const std::int32_t natom = mm::memory.natom, nres = mm::memory.nres;
    // The integer tables must exist before jgroup is filled below.
    decomp::setup_int_tables(natom, nres);
    // Makes each residue its own group. A residue's last atom is the one before the next residue's
    // first; the final residue has no successor and ends at natom.
    for (std::int32_t r = 1; r <= nres; ++r) {
        const std::int32_t last = r < nres ? mm::residue_pointer(r + 1) - 1 : natom;
        for (std::int32_t a = mm::residue_pointer(r); a <= last; ++a)
            decomp::jgroup(a) = r;
    }
    mdi.idecomp = 1;
    decomp::setup_real_tables(1, nres);
    mdi.nstlim = 7;
    mdi.start_mode = 3;
    // A report interval of 3 over 7 steps makes steps 3 and 6 the report steps. The start-up
    // evaluation takes place 0 in the list, so the ones are expected at places 3 and 6.
    file_io_dat::ntpr = 3;
    std::vector<std::int32_t> skip(2 * static_cast<std::size_t>(natom) + 2);
    std::int32_t erstop = 0, qsetup = 0;
    // The set-up run above has already gone through counting_force and left an entry here, which
    // would shift the list by one.
    decomposition_flags.clear();
    Unit_capture log(6);
    const int status = exit_status_of([&] {
        runmd(mm::x.data(), mm::ix.data(), mm::ih.data(), kestro_api::ipairs.data(),
              mm::coordinate.data(), mm::massinv.data(), mm::mass.data(), mm::frc.data(),
              mm::velocity.data(), mm::velocity_old.data(), nullptr, mm::ref_coordinate.data(),
              mm::conp.data(), skip.data(), mm::atoms_per_molecule.data(), nullptr, erstop, qsetup);
    });
    // The switches and tables are global, so they are put back before the results are judged and
    // later tests do not run with the decomposition on.
    mdi.idecomp = 0;
    decomp::decpr = 0;
    decomp::release_tables();
    EXPECT_EQ(status, -1) << log.text();
    // The start-up evaluation, then those of the steps completing 1 to 7.
    EXPECT_EQ(decomposition_flags, (std::vector<int>{0, 0, 0, 1, 0, 0, 1, 0}));
}

// Frames along the unlimited dimension of a NetCDF trajectory, and one variable's frame.
int nc_frames(const std::string& path) {
    int id = 0, dim = 0;
    std::size_t len = 0;
    // A file that cannot be opened gives -1, distinct from the 0 of a file with no frame dimension
    // or no frames.
    if (nc_open(path.c_str(), NC_NOWRITE, &id) != NC_NOERR)
        return -1;
    if (nc_inq_dimid(id, "frame", &dim) == NC_NOERR)
        nc_inq_dimlen(id, dim, &len);
    nc_close(id);
    return static_cast<int>(len);
}
bool nc_has(const std::string& path, const char* var) {
    int id = 0, v = 0;
    // A missing file also counts as not having the variable, so a caller expecting true fails in
    // either case.
    if (nc_open(path.c_str(), NC_NOWRITE, &id) != NC_NOERR)
        return false;
    const bool has = nc_inq_varid(id, var, &v) == NC_NOERR;
    nc_close(id);
    return has;
}
// Reads one frame of an atoms-by-three variable as packed floats; frames count from 0. The checks
// are EXPECT and not ASSERT because an ASSERT cannot be used in a function that returns a value.
std::vector<float> nc_frame(const std::string& path, const char* var, int frame, int natom) {
    std::vector<float> r(3 * static_cast<std::size_t>(natom));
    int id = 0, v = 0;
    EXPECT_EQ(nc_open(path.c_str(), NC_NOWRITE, &id), NC_NOERR);
    EXPECT_EQ(nc_inq_varid(id, var, &v), NC_NOERR);
    // The slice begins at the wanted frame and covers one frame, natom atoms and three components,
    // the order in which the variable's dimensions are stored.
    const std::size_t start[3] = {static_cast<std::size_t>(frame), 0, 0};
    const std::size_t cnt[3] = {1, static_cast<std::size_t>(natom), 3};
    EXPECT_EQ(nc_get_vara_float(id, v, start, cnt, r.data()), NC_NOERR);
    nc_close(id);
    return r;
}

int named_restarts(const std::string& tag) {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator("."))
        if (e.path().filename().string().starts_with(tag + ".rst_"))
            ++n;
    return n;
}

// The value after `label` in the first block following `heading` (from `from`).
double block_value(const std::string& log, const std::string& heading, const std::string& label,
                   std::size_t from = 0) {
    const std::size_t h = log.find(heading, from);
    // A missing heading gives NAN, which fails a following EXPECT_NEAR instead of passing for a
    // number.
    if (h == std::string::npos)
        return NAN;
    const std::size_t at = log.find(label, h);
    // Sixteen characters are enough to hold the number; stod skips leading blanks and stops at the
    // first character that does not belong to it.
    return std::stod(log.substr(at + label.size(), 16));
}

// Calls runmd directly with one thing wrong at a time. Each case must stop with status 1 and its
// own message before any force evaluation.
TEST_F(Md, CallsWithoutASystemOrAStepAreRefused) {
    ASSERT_EQ(run("ala2_gas", gas + "imin=0, ntc=1, dt=0.001, nstlim=0", "setup").status, 0);
    std::vector<std::int32_t> skip(2 * static_cast<std::size_t>(mm::memory.natom) + 2);
    const auto call = [&](double* v) {
        std::int32_t erstop = 0, qsetup = 0;
        runmd(mm::x.data(), mm::ix.data(), mm::ih.data(), kestro_api::ipairs.data(),
              mm::coordinate.data(), mm::massinv.data(), mm::mass.data(), mm::frc.data(), v,
              mm::velocity_old.data(), nullptr, mm::ref_coordinate.data(), mm::conp.data(),
              skip.data(), mm::atoms_per_molecule.data(), nullptr, erstop, qsetup);
    };
    // spoil changes the global settings just before the call. The two flags choose the velocities
    // argument: null, the engine's own array, or the caller's array of exactly 3 natom values.
    struct Case {
        std::function<void()> spoil;
        bool no_velocities;
        std::string message;
        bool own_velocities = false; // an array of the caller's, 3 natom long
    };
    // For 22 atoms this holds 66 values. With iscale = 5 the loop asks for 3 * 22 + 5 = 71, so
    // this array is too short by five.
    std::vector<double> own(3 * static_cast<std::size_t>(mm::memory.natom));
    const auto saved_nmr1 = restraints::nmr1;
    const std::vector<Case> cases = {
        {[] {}, true, " runmd: the velocities array is missing"},
        {[] { restraints::nmr1.iscale = 5; }, false,
         " runmd: the velocities array must hold 3 natom + iscale = 71 values", true},
        {[] { mdi.nstlim = -1; }, false, " runmd: nstlim = -1 is negative"},
        {[] { mdi.nstlim = 5, mdr.dt = NAN; }, false,
         " runmd: the time step dt must be a positive number"},
        {[] { mdi.natom_md = 0; }, false,
         " runmd: the system is not set up (natom = 22, natom_md = 0)"},
    };
    for (const Case& c : cases) {
        // The settings are copied whole and put back straight after the call, ahead of the checks,
        // so one case's damage does not reach the next.
        const auto saved_i = mdi;
        const auto saved_r = mdr;
        c.spoil();
        force_calls = 0;
        kestro::testing::Unit_capture log(6);
        const int status = kestro::testing::exit_status_of([&] {
            call(c.no_velocities ? nullptr : c.own_velocities ? own.data() : mm::velocity.data());
        });
        mdi = saved_i;
        mdr = saved_r;
        restraints::nmr1 = saved_nmr1;
        EXPECT_EQ(status, 1) << c.message;
        EXPECT_NE(log.text().find(c.message), std::string::npos) << log.text();
        EXPECT_EQ(force_calls, 0);
    }
}

// Counts what each output file holds for a given set of intervals. In each case the report count
// includes the one for step 0, while frames, records and restarts begin with the first step that
// is due.
TEST_F(Md, OutputScheduleCountsReportsFramesRecordsAndRestarts) {
    struct Case {
        std::string options;
        int reports, crd_frames, vel_frames, frc_frames, records, named, running_blocks;
        bool vel_in_crd, frc_in_crd;
    };
    // First case: reports at 0, 4, 8, 12, 16 and 20 make 6; energy records need a multiple of 3
    // that is also even, so 6, 12 and 18 make 3; numbered restarts at 10 and 20 make 2. In the
    // second case the interval of 1000 is not reached, leaving only the report of step 0.
    const std::vector<Case> cases = {
        // nrespa 2: only steps of phase 0 (even steps) are reported, recorded and averaged.
        {"nstlim=20, ntpr=4, ntwx=2, ntwv=-1, ntwf=5, ntwe=3, ntwr=-10, ntave=10, nrespa=2", 6, 10,
         10, 4, 3, 2, 2, true, false},
        {"nstlim=20, ntpr=1000, ntwx=5, ntwv=10, ntwf=-1, ntwe=1, ntwr=7, ntave=0", 1, 4, 2, 4, 20,
         0, 0, false, true},
        {"nstlim=12, ntpr=1, ntwx=0, ntwv=0, ntwf=0, ntwe=0, ntwr=-4, ntave=6, isynctraj=1", 13, 0,
         0, 0, 0, 3, 2, false, false},
    };
    int k = 0;
    for (const Case& c : cases) {
        const std::string tag = "sched" + std::to_string(k++);
        // The force trajectory has a fixed name without the tag, so frames left by an earlier case
        // would otherwise be counted here.
        std::filesystem::remove("mdfrc");
        const Run r = run("ala2_gas", gas + "imin=0, ntc=1, dt=0.001, ioutfm=1, " + c.options, tag);
        ASSERT_EQ(r.status, 0) << c.options << r.log;
        const int blocks = count(r.log, " A V E R A G E S   O V E R ");
        // The closing averages over the whole run add one block to the running ones.
        EXPECT_EQ(blocks, c.running_blocks + 1) << c.options;
        // An averages block prints two NSTEP lines of its own, one for the means and one for the
        // fluctuations. They are subtracted to leave the step reports: with 3 blocks, 6 lines.
        EXPECT_EQ(count(r.log, " NSTEP =") - 2 * blocks, c.reports) << c.options;
        // When no frames are expected the file is not opened at all, since nc_frames would give -1
        // for a missing one.
        EXPECT_EQ(c.crd_frames ? nc_frames(tag + ".crd") : 0, c.crd_frames) << c.options;
        // An interval of -1 puts the velocities into the coordinate file at its frames, so the
        // variable is looked for there and no separate file is counted. Forces follow the same
        // rule below.
        if (c.vel_in_crd)
            EXPECT_TRUE(nc_has(tag + ".crd", "velocities")) << c.options;
        else
            EXPECT_EQ(c.vel_frames ? nc_frames(tag + ".vel") : 0, c.vel_frames) << c.options;
        if (c.frc_in_crd)
            EXPECT_TRUE(nc_has(tag + ".crd", "forces")) << c.options;
        else
            EXPECT_EQ(c.frc_frames ? nc_frames("mdfrc") : 0, c.frc_frames) << c.options;
        EXPECT_EQ(static_cast<int>(energy_file(tag + ".en").size()), c.records) << c.options;
        EXPECT_EQ(named_restarts(tag), c.named) << c.options;
        EXPECT_TRUE(std::filesystem::exists(tag + ".rst")) << c.options;
    }
}

// With ntwe = 1 the energy file holds each step that enters the averages, so the printed means and
// fluctuations can be recomputed from it independently.
TEST_F(Md, AveragesAndFluctuationsAreTheMeanAndRmsOfTheEnergyFile) {
    const Run r = run("ala2_gas",
                      gas + "imin=0, ntc=1, dt=0.001, nstlim=20, ntpr=5, ntwe=1, ntave=10", "avg");
    ASSERT_EQ(r.status, 0) << r.log;
    const std::vector<Eng> e = energy_file("avg.en");
    ASSERT_EQ(e.size(), 20u);
    // Steps count from 1 and the records from 0, hence k - 1. The fluctuation is the root of the
    // mean square less the squared mean, held at zero because rounding can push the difference
    // slightly negative for nearly constant values.
    const auto stats = [&](int first, int last, double& mean, double& rms, bool kinetic) {
        double s = 0, s2 = 0;
        for (int k = first; k <= last; ++k) {
            const double v = kinetic ? e[k - 1].ekin : e[k - 1].etot;
            s += v;
            s2 += v * v;
        }
        const int n = last - first + 1;
        mean = s / n;
        rms = std::sqrt(std::max(0.0, s2 / n - mean * mean));
    };
    const std::string avg = " A V E R A G E S   O V E R      10 S T E P S";
    const std::string fluct = " R M S  F L U C T U A T I O N S";
    // Running averages of steps 1-10 and 11-20, then the whole run.
    const std::size_t second = r.log.find(avg, r.log.find(avg) + 1);
    ASSERT_NE(second, std::string::npos);
    struct Span {
        int first, last;
        std::size_t from;
        std::string heading;
    };
    const std::vector<Span> spans = {{1, 10, 0, avg},
                                     {11, 20, second, avg},
                                     {1, 20, 0, " A V E R A G E S   O V E R      20 S T E P S"}};
    for (const Span& s : spans) {
        double mean = 0, rms = 0, kmean = 0, krms = 0;
        stats(s.first, s.last, mean, rms, false);
        stats(s.first, s.last, kmean, krms, true);
        EXPECT_NEAR(block_value(r.log, s.heading, "Etot   = ", s.from), mean, 6e-5) << s.first;
        EXPECT_NEAR(block_value(r.log, s.heading, "EKtot   = ", s.from), kmean, 6e-5) << s.first;
        // The fluctuation heading carries no step count. Searching for it from this span's own
        // averages heading pairs it with the right block.
        const std::size_t f = r.log.find(s.heading, s.from);
        // The tolerance sits just above half a unit in the fourth decimal, the most that rounding
        // to four decimals can shift a value.
        EXPECT_NEAR(block_value(r.log, fluct, "Etot   = ", f), rms, 6e-5) << s.first;
        EXPECT_NEAR(block_value(r.log, fluct, "EKtot   = ", f), krms, 6e-5) << s.first;
    }
}

// Runs the same trajectory twice, with and without isynctraj, and compares the frames. Both runs
// start from the same seed and coordinates, so the positions can be compared exactly.
TEST_F(Md, SynchronizedFramesHoldThePositionsOfTheVelocities) {
    const std::string opts = gas +
                             "imin=0, ntc=1, dt=0.001, nstlim=6, ntpr=1000, ioutfm=1, ntwx=1, "
                             "ntwv=1, ";
    ASSERT_EQ(run("ala2_gas", opts, "plain").status, 0);
    ASSERT_EQ(run("ala2_gas", opts + "isynctraj=1", "sync").status, 0);
    const int natom = mm::memory.natom;
    ASSERT_EQ(nc_frames("sync.crd"), 6);
    // Starts at 1 because synchronized frame 0 would need a plain frame from before the first one
    // written.
    for (int k = 1; k < 6; ++k) {
        // Synchronized frame k holds the positions the plain run wrote one step earlier, and the
        // mean of the half-step velocities around them.
        const std::vector<float> xs = nc_frame("sync.crd", "coordinates", k, natom);
        const std::vector<float> xp = nc_frame("plain.crd", "coordinates", k - 1, natom);
        const std::vector<float> vs = nc_frame("sync.vel", "velocities", k, natom);
        const std::vector<float> v0 = nc_frame("plain.vel", "velocities", k - 1, natom);
        const std::vector<float> v1 = nc_frame("plain.vel", "velocities", k, natom);
        for (std::size_t i = 0; i < xs.size(); ++i) {
            ASSERT_EQ(xs[i], xp[i]) << k << " " << i;
            ASSERT_NEAR(vs[i], 0.5 * (v0[i] + v1[i]), 1e-4 * (1 + std::abs(vs[i]))) << k;
        }
    }
}

} // namespace

namespace library_road {

// The system set up through the exported entry points, as an outside program does.
void setup_gas(const std::string& system) {
    // An earlier option-file run in the same test may still have a system set up, so it is
    // released before a new one is loaded.
    kestro_api::release_system();
    const std::vector<double> x = restart_coordinates(system);
    const std::string field = name_field(topology_of(system));
    const std::int32_t gb = 6;
    kestro_api::Kestro_input input;
    // Fills the input with the settings for gas-phase use; the model number goes in by address, as
    // do the other arguments of these exported calls.
    ext_gas_kestro_input_(&input, &gb);
    // Zero edge lengths with right angles describe a system without a periodic cell.
    const double box[6] = {0, 0, 0, 90, 90, 90};
    // Starts at -1 so that a call that leaves the status untouched fails the check instead of
    // looking like success.
    std::int32_t ierr = -1;
    ext_kestro_setup_(field.c_str(), x.data(), box, &input, nullptr, &ierr);
    ASSERT_EQ(ierr, 0);
}

// Runs the loop on the arrays the library hands out. md_options must have been called first, as it
// sets the run's length and opens its outputs.
void run_arrays(std::int32_t& erstop) {
    const kestro_api::Md_arrays a = kestro_api::md_arrays();
    std::int32_t qsetup = 1;
    runmd(a.xx, a.ix, a.ih, a.ipairs, a.x, a.winv, a.amass, a.f, a.v, a.vold, a.xr, a.xc, a.conp,
          a.skip, a.nsp, a.tma, erstop, qsetup);
    // Closes the outputs and drops their locks, so the energy file is complete when a test reads
    // it back.
    kestro_api::md_close_files();
}

} // namespace library_road

// Runs the same dynamics by both ways in and demands identical results. The shared option text
// carries the seed and the step, and the library's output names differ so that both energy files
// survive for the comparison.
TEST_F(Md, TheLibraryRoadRunsTheDynamicsOfTheOptionFile) {
    const std::string opts = "dt=0.001, nstlim=200, nscm=50, ntpr=50, ntwe=1, tempi=300.0, "
                             "ig=71277, ";
    ASSERT_EQ(run("ala2_gas", "igb=6, cut=999.0, ntb=0, imin=0, ntc=1, " + opts, "file").status, 0);
    // Taken before setup_gas, which releases the system these coordinates belong to.
    const std::vector<double> from_file(mm::coordinate.data(),
                                        mm::coordinate.data() + 3 * mm::memory.natom);
    library_road::setup_gas("ala2_gas");
    // before_run() belongs to the option-file runs and is not reached on this road, so the count
    // is cleared by hand. The 201 expected below are the start-up evaluation and 200 steps.
    force_calls = 0;
    std::int32_t ierr = -1, erstop = -1;
    {
        kestro::testing::Unit_capture log(6);
        kestro_api::md_options("&cntrl " + opts + "mden='library.en', mdinfo='library.info' /",
                               ierr);
        ASSERT_EQ(ierr, 0) << log.text();
        library_road::run_arrays(erstop);
        EXPECT_NE(log.text().find(" A V E R A G E S   O V E R     200 S T E P S"),
                  std::string::npos);
    }
    EXPECT_EQ(erstop, 0);
    EXPECT_EQ(force_calls, 201);
    const kestro_api::Md_result done = kestro_api::md_result();
    EXPECT_NEAR(done.t, 0.2, 1e-12);
    EXPECT_EQ(done.start_mode, 4);
    // The same records step by step and the same end point, bit for bit.
    const std::vector<Eng> a = energy_file("file.en"), b = energy_file("library.en");
    ASSERT_EQ(a.size(), 200u);
    ASSERT_EQ(b.size(), a.size());
    for (std::size_t k = 0; k < a.size(); ++k)
        ASSERT_EQ(a[k].etot, b[k].etot) << k;
    for (std::size_t k = 0; k < from_file.size(); ++k)
        ASSERT_EQ(mm::coordinate.data()[k], from_file[k]) << k;
}

// The library road's outputs go through the program's checks and locks: one that another run
// holds is refused before any is opened, and the locks go with md_close_files().
TEST_F(Md, TheLibraryRoadJudgesAndLocksItsOutputs) {
    library_road::setup_gas("ala2_gas");
    // One pipe tells the parent that the child has tried for its lock, the other tells the child
    // to let go. Closing an end is the signal; no data is sent.
    int ready[2], go[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(go), 0);
    // The holder has to be another process, because the refusal must report that the file is being
    // written by a different run and give its process number.
    const pid_t other = fork();
    if (other == 0) {
        ::close(ready[0]);
        ::close(go[1]);
        const kestro::run_files::Run_file held[] = {{"held.en", "energy file"}};
        // The lock is taken before the child closes its end of ready. The parent waits for that
        // close, so it cannot try the file too early.
        const bool locked = kestro::run_files::lock_outputs(held).empty();
        ::close(ready[1]);
        char byte;
        // Blocks until the parent closes its end of go. The child closed its own copy of that end
        // first; with it still open this read would not come to an end.
        while (::read(go[0], &byte, 1) > 0) {
        }
        // _exit leaves without running exit handlers or flushing buffers inherited from the
        // parent, so the child does not repeat test output. The status tells the parent whether
        // the lock was really obtained.
        _exit(locked ? 0 : 1);
    }
    ::close(ready[1]);
    ::close(go[0]);
    char byte;
    // The parent has closed its own writing end, so this read ends when the child closes the last
    // one.
    while (::read(ready[0], &byte, 1) > 0) {
    }
    ::close(ready[0]);
    std::int32_t ierr = -1;
    {
        kestro::testing::Unit_capture log(6);
        kestro_api::md_options("&cntrl nstlim=2, ntwe=1, mden='held.en', mdinfo='lib.info' /",
                               ierr);
        EXPECT_EQ(ierr, 1);
        EXPECT_NE(log.text().find(" md_options: the energy file (-e) \"held.en\" is being written "
                                  "by another run: process " +
                                  std::to_string(other) + " holds its lock file \"held.en.lock\""),
                  std::string::npos)
            << log.text();
    }
    // The refusal must leave no trace: the contested file is not created, and the lock for the
    // second output, which was free, is not left behind.
    EXPECT_FALSE(std::filesystem::exists("held.en"));
    EXPECT_FALSE(std::filesystem::exists("lib.info.lock"));
    ::close(go[1]);
    int status = -1;
    waitpid(other, &status, 0);
    // Status 0 confirms that the child held the lock throughout. Otherwise the refusal above would
    // have had another cause.
    EXPECT_EQ(status, 0);
    {
        kestro::testing::Unit_capture log(6);
        kestro_api::md_options("&cntrl nstlim=2, ntwe=1, mden='free.en', mdinfo='lib.info' /",
                               ierr);
        ASSERT_EQ(ierr, 0) << log.text();
    }
    // The lock file exists from md_options until md_close_files(), even though no step is run in
    // between.
    EXPECT_TRUE(std::filesystem::exists("free.en.lock"));
    kestro_api::md_close_files();
    EXPECT_FALSE(std::filesystem::exists("free.en.lock"));
    EXPECT_FALSE(std::filesystem::exists("lib.info.lock"));
}

// Checks that refused settings leave the engine's settings as they were, even when valid keys
// precede the bad one in the same group.
TEST_F(Md, RunSettingsOutOfPlaceAreRefusedAndChangeNothing) {
    std::int32_t ierr = -1;
    {
        kestro::testing::Unit_capture log(6);
        kestro_api::md_options("&cntrl nstlim=10 /", ierr);
        EXPECT_EQ(ierr, 1);
        EXPECT_NE(log.text().find(" md_options: no system is set up"), std::string::npos);
    }
    library_road::setup_gas("ala2_gas");
    struct Case {
        std::string settings, message;
    };
    // Each message is a fragment looked for in the log. Some values sit just past a limit: ntwprt
    // = 23 is one more than the 22 atoms, and isgend = 21 is one less than isgsta = 22.
    const std::vector<Case> cases = {
        {"nstlim=10", "no &cntrl group in the settings"},
        {"&cntrl nstlim=10, ntc=2 /", "ntc"},
        {"&cntrl nstlim=10, dt=0.0 /", "&cntrl: dt = 0 must be above 0 and at most 0.05 (line 1"},
        {"&cntrl nstlim=10, tempi=-5.0 /", "&cntrl: tempi = -5 must be between 0 and 100000"},
        {"&cntrl nstlim=10, ntwprt=23 /", "ntwprt = 23 is out of range"},
        {"&cntrl nstlim=-3 /", "&cntrl: nstlim = -3 must be at least 0"},
        {"&cntrl nstlim=10, nrespa=0 /", "&cntrl: nrespa = 0 must be at least 1"},
        {"&cntrl nstlim=10, ntwv=-2 /", "&cntrl: ntwv = -2 must be at least -1"},
        {"&cntrl nstlim=10, dt=nan /", "dt"},
        {"&cntrl nstlim=10, iwrap=1 /", "iwrap = 1 needs a periodic box"},
        {"&cntrl nstlim=10, rbornstat=1 /", "rbornstat"},
        {"&cntrl nstlim=10, isgld=1, isgsta=10, isgend=5 /",
         "&cntrl: isgld = 1 with isgsta = 10 and isgend = 5: the guided range ends before it "
         "starts"},
        {"&cntrl nstlim=10, isgld=1, isgsta=22, isgend=21 /", "the guided range ends before it"},
    };
    const auto before_i = mdi;
    const auto before_r = mdr;
    for (const Case& c : cases) {
        kestro::testing::Unit_capture log(6);
        kestro_api::md_options(c.settings, ierr);
        EXPECT_EQ(ierr, 1) << c.settings;
        EXPECT_NE(log.text().find(" md_options: "), std::string::npos) << log.text();
        EXPECT_NE(log.text().find(c.message), std::string::npos) << log.text();
        EXPECT_EQ(mdi.nstlim, before_i.nstlim) << c.settings;
        EXPECT_EQ(mdr.dt, before_r.dt) << c.settings;
        EXPECT_EQ(mdr.tempi, before_r.tempi) << c.settings;
        // The fields above give a readable failure for the likely culprits; the byte comparison
        // then covers the rest of the integer settings.
        EXPECT_EQ(std::memcmp(&mdi, &before_i, sizeof mdi), 0) << c.settings;
    }
    // A value held outside its key's range (nsnb = 0, as a caller may leave it) does not stop
    // the put-back half-way: the keys bound after it (ig, the file names) are as they were too.
    mdi.nsnb = 0;
    file_io_dat::mden = "kept.en";
    const auto held_i = mdi;
    std::string message;
    // The refused key ntc comes last on purpose: nstlim, ig and mden have been read by then and
    // must be put back.
    EXPECT_FALSE(kestro_api::read_md_settings("&cntrl nstlim=10, ig=4711, mden='other.en', ntc=2 /",
                                              22, message));
    EXPECT_NE(message.find("ntc"), std::string::npos) << message;
    EXPECT_EQ(std::memcmp(&mdi, &held_i, sizeof mdi), 0);
    EXPECT_EQ(file_io_dat::mden.str(), "kept.en");
}

// With both guiding factors at zero the method still runs and reports but must not alter the
// motion, so the energies equal the plain run's exactly. A second run with a real factor shows
// that the method does act.
TEST_F(Md, SelfGuidedDynamicsWithoutGuidingFollowsThePlainRun) {
    const std::string opts =
        gas + "imin=0, ntc=1, dt=0.001, nstlim=100, nscm=50, ntpr=20, ntwe=1, ";
    ASSERT_EQ(run("ala2_gas", opts, "plain").status, 0);
    const std::vector<Eng> plain = energy_file("plain.en");
    // No guiding factor: the guided atoms' forces stay as they are.
    const Run still =
        run("ala2_gas", opts + "isgld=1, sgft=0.0, sgff=0.0, isgsta=5, isgend=15", "still");
    ASSERT_EQ(still.status, 0) << still.log;
    const std::vector<Eng> e = energy_file("still.en");
    ASSERT_EQ(e.size(), plain.size());
    for (std::size_t k = 0; k < e.size(); ++k)
        ASSERT_EQ(e[k].etot, plain[k].etot) << k;
    // Reports every 20 of 100 steps make 5, step 0 adds one, and the closing averages and
    // fluctuations add two: 8 lines.
    EXPECT_EQ(count(still.log, " SGMD: "), 5 + 1 + 2) << still.log; // reports, step 0, closing
    EXPECT_NE(still.log.find("  Guiding range from     5  to       15 with       11 guiding atoms"),
              std::string::npos);
    // Atoms 5..15 of the gas-phase dipeptide move without constraints: 3 each.
    EXPECT_EQ(sgld::sgldr.sgndf, 33.0);

    const Run guided = run("ala2_gas", opts + "isgld=1, sgft=0.5", "guided");
    EXPECT_EQ(count(guided.log, " SGMD: "), 5 + 1 + 2) << guided.log;
    ASSERT_EQ(guided.status, 0) << guided.log;
    const std::vector<Eng> g = energy_file("guided.en");
    ASSERT_EQ(g.size(), plain.size());
    // Only a difference is asked for, since a guided trajectory has no reference value here.
    EXPECT_NE(g.back().etot, plain.back().etot);
}

// The numbers after `label` on its line, from `from` on.
std::vector<double> numbers_after(const std::string& text, const std::string& label,
                                  std::size_t from = 0) {
    const std::size_t at = text.find(label, from);
    std::vector<double> v;
    // A missing label gives an empty list, so callers check the size before using the values.
    if (at == std::string::npos)
        return v;
    const std::size_t start = at + label.size();
    // The text is cut at the end of the label's line; the reading loop also ends at the first word
    // that is not a number.
    std::istringstream in(text.substr(start, text.find('\n', start) - start));
    double d;
    while (in >> d)
        v.push_back(d);
    return v;
}

// The group cards follow the options in the input. The printed dipole is compared with one summed
// here from the engine's own masses, charges and final coordinates.
TEST_F(Md, TheDipoleBlockReportsTheGroupsOfTheOptionFile) {
    // Group 1: the first two residues; the third holds the atoms no card chose.
    const Run r = run("ala2_gas", gas + "imin=0, ntc=1, dt=0.001, nstlim=20, ntpr=10", "dip", "",
                      " &dipoles\nfirst two residues\nRES 1 2\nEND\nEND\n");
    ASSERT_EQ(r.status, 0) << r.log;
    const std::string head =
        "------------------------------- DIPOLE INFO ----------------------------------";
    EXPECT_EQ(count(r.log, head), 3); // step 0 and the two reports
    EXPECT_EQ(count(r.log, "----------------------------- END DIPOLE INFO ------------------------"
                           "--------"),
              3);
    EXPECT_NE(r.log.find(" NSTEP =     20 TIME(PS) =     0.020"), std::string::npos);
    EXPECT_EQ(count(r.log, "DIPGRP -  1: permanent dipole :"), 3);
    EXPECT_EQ(count(r.log, "DIPGRP -  2:"), 0);
    // The last block: the dipole of the final positions, summed here.
    const int last = mm::residue_pointer(3) - 1;
    // The centre of mass is worked out first because the dipole of a group with a net charge
    // depends on the origin it is measured from.
    double m = 0;
    std::array<double, 3> c{}, p{};
    const double* x = mm::coordinate.data();
    for (int i = 0; i < last; ++i) {
        m += mm::mass(i + 1);
        for (int k = 0; k < 3; ++k)
            c[k] += mm::mass(i + 1) * x[3 * i + k];
    }
    for (double& ck : c)
        ck /= m;
    for (int i = 0; i < last; ++i)
        for (int k = 0; k < 3; ++k)
            p[k] += mm::charge(i + 1) * (x[3 * i + k] - c[k]) * 4.802889778 / 18.2223;
    // Searching from the last heading picks the block of step 20, whose positions are the ones
    // still in memory; the earlier blocks describe other positions.
    const std::vector<double> d =
        numbers_after(r.log, "DIPGRP -  1: permanent dipole :", r.log.rfind(head));
    ASSERT_EQ(d.size(), 4u) << r.log;
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(d[k], p[k], 6e-4) << k;
}

// No dipole groups are read on this road, so no block appears, and unit 5 must still be connected
// to standard input after the run.
TEST_F(Md, TheLibraryRoadLeavesStandardInputAlone) {
    library_road::setup_gas("ala2_gas");
    std::int32_t ierr = -1, erstop = -1;
    kestro::testing::Unit_capture log(6);
    kestro_api::md_options("&cntrl nstlim=4, dt=0.001, ntpr=2, mdinfo='lib.info' /", ierr);
    ASSERT_EQ(ierr, 0) << log.text();
    library_road::run_arrays(erstop);
    EXPECT_EQ(log.text().find("DIPOLE INFO"), std::string::npos);
    EXPECT_EQ(units::name_of(5), "stdin");
}

// Recomputes the printed table from the radii that counting_force stored. The starting evaluation
// counts as a sample, so 30 steps give 31 sets.
TEST_F(Md, BornRadiusStatisticsAreThoseOfTheRadiiOfEveryForceCall) {
    const Run r = run("ala2_gas",
                      "igb=1, cut=999.0, ntb=0, tempi=300.0, ig=71277, imin=0, ntc=1, dt=0.001, "
                      "nstlim=30, ntpr=10, rbornstat=1",
                      "born");
    ASSERT_EQ(r.status, 0) << r.log;
    ASSERT_EQ(born_radii.size(), 31u); // the start-up evaluation and one per step
    const int natom = mm::memory.natom;
    EXPECT_NE(r.log.find("STATISTICS OF EFFECTIVE BORN RADII OVER      30 STEPS\n"
                         "ATOMNUM     MAX RAD     MIN RAD     AVE RAD     FLUCT\n"),
              std::string::npos);
    const std::size_t table = r.log.find("ATOMNUM     MAX RAD");
    ASSERT_NE(table, std::string::npos);
    // Moves past the end of the column headings, so the first thing read is the row of atom 1.
    std::istringstream rows(r.log.substr(r.log.find('\n', table) + 1));
    for (int i = 1; i <= natom; ++i) {
        // The starting extremes lie far outside possible radii, so the first sample replaces both.
        double hi = -1e30, lo = 1e30, s = 0, s2 = 0;
        for (const auto& radii : born_radii) {
            const double v = radii[i - 1];
            hi = std::max(hi, v);
            lo = std::min(lo, v);
            s += v;
            s2 += v * v;
        }
        const double n = static_cast<double>(born_radii.size());
        const double ave = s / n, fluct = std::sqrt(std::max(0.0, s2 / n - ave * ave));
        int atom = 0;
        double row[4];
        rows >> atom >> row[0] >> row[1] >> row[2] >> row[3];
        ASSERT_EQ(atom, i);
        EXPECT_NEAR(row[0], hi, 6e-5) << i;
        EXPECT_NEAR(row[1], lo, 6e-5) << i;
        EXPECT_NEAR(row[2], ave, 6e-5) << i;
        EXPECT_NEAR(row[3], fluct, 6e-5) << i;
        EXPECT_LE(row[1], row[2]);
        EXPECT_LE(row[2], row[0]);
        // The engine's arrays are compared far more tightly than the printed rows, because they
        // have not been rounded for output.
        EXPECT_NEAR(mm::rborn_ave(i), ave, 1e-12 * ave) << i;
        EXPECT_NEAR(mm::rborn_fluct(i), fluct, 1e-9) << i;
    }
}

// The system's coordinate file with the atoms first..last (1-based) moved by `shift`; returns the
// new file's path.
std::string shifted_coordinates(const std::string& system, const std::string& name,
                                const std::vector<std::array<int, 2>>& ranges,
                                const std::vector<std::array<double, 3>>& shifts) {
    std::ifstream in(data(system, "system.crd"));
    std::string title, count, line;
    std::getline(in, title);
    std::getline(in, count);
    // The atom count fills the first six columns of the second line; other values may follow it.
    const int natom = std::stoi(count.substr(0, 6));
    std::vector<double> x;
    std::string box;
    while (std::getline(in, line)) {
        // Once 3 natom values have been read, the next line is taken as the box line and kept as
        // text, so it goes back unchanged.
        if (static_cast<int>(x.size()) >= 3 * natom) {
            box = line;
            break;
        }
        // Values are cut by column, twelve characters each, because neighbouring numbers in this
        // format can touch without a blank between them.
        for (std::size_t c = 0; c + 12 <= line.size(); c += 12)
            x.push_back(std::stod(line.substr(c, 12)));
    }
    // Ranges and shifts are paired by position, and both ends of a range are included. Atom a has
    // its x at 3 (a - 1).
    for (std::size_t r = 0; r < ranges.size(); ++r)
        for (int a = ranges[r][0]; a <= ranges[r][1]; ++a)
            for (int k = 0; k < 3; ++k)
                x[3 * (a - 1) + k] += shifts[r][k];
    std::ofstream out(name);
    out << title << "\n" << count << "\n";
    char buf[16];
    for (std::size_t i = 0; i < x.size(); ++i) {
        std::snprintf(buf, sizeof buf, "%12.7f", x[i]);
        // Ends the line after six values, and after the last value when the final line is shorter.
        out << buf << ((i % 6 == 5 || i + 1 == x.size()) ? "\n" : "");
    }
    out << box << "\n";
    return name;
}

// Whole-cell shifts do not change a periodic system, so the run from the shifted start must follow
// the run from the original one once its frames are folded back. The restart is written as text
// (ntxo = 1) because it is parsed by column below.
TEST_F(Md, WrappedFramesAndRestartsFoldTheMoleculesIntoTheCell) {
    // The dipeptide and two waters moved by whole cell lengths: the same periodic system.
    const double a = 28.694;
    const std::string moved =
        shifted_coordinates("ala2_water", "moved.crd", {{1, 22}, {23, 25}, {26, 28}},
                            {{a, 0, 0}, {0, -a, 0}, {a, a, -a}});
    const std::string opts = "imin=0, ntc=2, ntf=2, cut=8.0, dt=0.002, nstlim=10, tempi=300.0, "
                             "ig=5, nscm=0, ntpr=5, ntwx=5, ioutfm=1, ntxo=1, ";
    ASSERT_EQ(run("ala2_water", opts + "iwrap=1", "inside").status, 0);
    const Run w = run("ala2_water", opts + "iwrap=1", "wrapped", scratch_.path() + "/" + moved);
    ASSERT_EQ(w.status, 0) << w.log;
    const Run p = run("ala2_water", opts + "iwrap=0", "unwrapped", scratch_.path() + "/" + moved);
    ASSERT_EQ(p.status, 0) << p.log;
    const int natom = mm::memory.natom;
    ASSERT_EQ(nc_frames("wrapped.crd"), 2);
    // Frame 1 is the second and last, written at step 10.
    const std::vector<float> xw = nc_frame("wrapped.crd", "coordinates", 1, natom);
    const std::vector<float> xi = nc_frame("inside.crd", "coordinates", 1, natom);
    const std::vector<float> xu = nc_frame("unwrapped.crd", "coordinates", 1, natom);
    // Folded back, the moved start gives the frames of the start inside the cell; unfolded, its
    // molecules stay a cell length away.
    for (int i = 0; i < natom; ++i)
        for (int k = 0; k < 3; ++k)
            ASSERT_NEAR(xw[3 * i + k], xi[3 * i + k], 2e-3) << i << " " << k;
    // Atoms 0, 22 and 25, counted from 0, are the first atoms of the three shifted molecules,
    // paired with the axes they were shifted along. Elsewhere a zero difference would be right, so
    // those axes are left out.
    for (const auto& [atom, k] : {std::pair{0, 0}, {22, 1}, {25, 0}, {25, 1}, {25, 2}}) {
        // The gap between the unfolded and the folded position must be a whole number of cell
        // lengths, and not zero: a zero would mean that the fold had done nothing.
        const double cells = (xu[3 * atom + k] - xw[3 * atom + k]) / a;
        EXPECT_NEAR(cells, std::round(cells), 1e-4) << atom << " " << k;
        EXPECT_NE(std::round(cells), 0.0) << atom << " " << k;
    }
    // Each molecule's mean position lies in the cell, in the frames and the text restart.
    std::vector<double> rst;
    {
        std::ifstream in("wrapped.rst");
        std::string line;
        std::getline(in, line);
        std::getline(in, line);
        // The size is tested before the line is read, so the velocities and box that follow the
        // coordinates are left alone.
        while (static_cast<int>(rst.size()) < 3 * natom && std::getline(in, line))
            for (std::size_t c = 0; c + 12 <= line.size(); c += 12)
                rst.push_back(std::stod(line.substr(c, 12)));
    }
    ASSERT_EQ(static_cast<int>(rst.size()), 3 * natom);
    int first = 0;
    for (int m = 1; m <= mdi.nspm; ++m) {
        const int n = mm::atoms_per_molecule(m);
        for (int k = 0; k < 3; ++k) {
            // Folding moves whole molecules, so single atoms may stick out of the cell. The mean
            // position is therefore tested, with a small slack for values rounded in the files.
            double sf = 0, sr = 0;
            for (int i = first; i < first + n; ++i) {
                sf += xw[3 * i + k];
                sr += rst[3 * i + k];
            }
            EXPECT_GE(sf / n, -1e-3) << m;
            EXPECT_LE(sf / n, a + 1e-3) << m;
            EXPECT_GE(sr / n, -1e-3) << m;
            EXPECT_LE(sr / n, a + 1e-3) << m;
        }
        // Moves on to the next molecule; the molecules lie one after another in the atom order.
        first += n;
    }
}

// Only the atoms of residues 1 and 2 may move. The frozen rest is checked for exact stillness, the
// count of degrees of freedom for the smaller set, and the energy for the same second-order error
// as a free run.
TEST_F(Md, ABellyRunMovesOnlyItsMovingGroupAndKeepsItsEnergy) {
    const Run r = run("ala2_gas",
                      gas + "imin=0, ntc=1, dt=0.001, nstlim=400, nscm=100, ntpr=100, ntwe=1, "
                            "ibelly=1, bellymask=':1-2'",
                      "belly");
    ASSERT_EQ(r.status, 0) << r.log;
    // With generalized Born the moving atoms are the first ones.
    const int first = 1, last = mm::residue_pointer(3) - 1;
    const int moving = last - first + 1;
    // Three per moving atom; a belly run keeps its centre of mass where the frozen atoms hold it.
    char rndf[64];
    std::snprintf(rndf, sizeof rndf, "|  TOTAL # of degrees of freedom (RNDF) = %7d.", 3 * moving);
    EXPECT_NE(r.log.find(rndf), std::string::npos) << r.log;
    EXPECT_EQ(count(r.log, "Translational and rotational motion removed"), 0);
    const std::vector<double> start = restart_coordinates("ala2_gas");
    double moved = 0;
    for (int i = 1; i <= mm::memory.natom; ++i)
        for (int k = 0; k < 3; ++k) {
            const double now = mm::coordinate.data()[3 * (i - 1) + k];
            const double was = start[3 * (i - 1) + k];
            if (i < first || i > last) {
                // Exact equality is intended: a frozen atom's coordinates must not be touched, not
                // even by rounding, and its velocity is exactly zero.
                ASSERT_EQ(now, was) << i;
                ASSERT_EQ(mm::velocity.data()[3 * (i - 1) + k], 0.0) << i;
            } else {
                moved = std::max(moved, std::abs(now - was));
            }
        }
    // Guards against a run in which nothing moves, which would pass the frozen-atom checks as
    // well.
    EXPECT_GT(moved, 0.05);
    // The moving atoms in the field of the frozen ones conserve their energy: its error falls
    // with the square of the step.
    const Run fine = run("ala2_gas",
                         gas + "imin=0, ntc=1, dt=0.0005, nstlim=800, nscm=100, ntpr=100, ntwe=2, "
                               "ibelly=1, bellymask=':1-2'",
                         "belly_fine");
    ASSERT_EQ(fine.status, 0) << fine.log;
    // Records are used from step 1 because this run has no centre-of-mass removal to wait for.
    // Both files give 400 values: 400 steps one by one, and 800 steps two by two.
    const std::vector<double> e1 = totals_after(energy_file("belly.en"), 1, nullptr);
    const std::vector<double> e2 = totals_after(energy_file("belly_fine.en"), 1, nullptr);
    ASSERT_EQ(e1.size(), 400u);
    ASSERT_EQ(e2.size(), 400u);
    EXPECT_NEAR(rms_about_mean(e1) / rms_about_mean(e2), 4.0, 1.0);
    EXPECT_LT(rms_about_mean(e2), 0.03);
}

// The start at 100 K is well below the target of 300 K, so reaching it shows that the thermostat
// works under the self-guided method and does not merely keep what it was given.
TEST_F(Md, SelfGuidedLangevinDynamicsWithoutGuidingHoldsTheTemperature) {
    // 20 ps at 1 fs from 100 K with a collision frequency of 5/ps; the mean over the last 15 ps
    // of the gas-phase dipeptide (66 degrees of freedom: friction keeps no momentum) is known to
    // about 1.5%.
    const Run r = run("ala2_gas",
                      "igb=6, cut=999.0, ntb=0, tempi=100.0, ig=4711, imin=0, ntc=1, dt=0.001, "
                      "nstlim=20000, ntpr=5000, ntwe=10, ntt=3, gamma_ln=5.0, temp0=300.0, "
                      "isgld=1, sgft=0.0, sgff=0.0",
                      "sgld");
    ASSERT_EQ(r.status, 0) << r.log;
    EXPECT_NE(r.log.find("  SGLDg  method is used to enhance conformational search. "),
              std::string::npos);
    // Reports at every 5000 of 20000 steps make 4, step 0 adds one and the closing blocks add two.
    EXPECT_EQ(count(r.log, " SGLD: "), 4 + 1 + 2);
    std::vector<double> ke;
    for (const Eng& e : energy_file("sgld.en"))
        if (e.nstep > 5000)
            ke.push_back(e.ekin);
    // Records every 10 steps from 5010 to 20000 make 1500; the first 5 ps are left out as warming
    // up.
    ASSERT_EQ(ke.size(), 1500u);
    // Equipartition gives each degree of freedom half kT, so the temperature is the mean kinetic
    // energy divided by 0.5 * 66 * k, with k in kcal/mol/K.
    const double temperature = mean_of(ke) / (0.5 * 66 * 0.0019872);
    // The margin of 15 K is 5 percent, a little over three times the expected statistical error.
    EXPECT_NEAR(temperature, 300.0, 15.0);
}

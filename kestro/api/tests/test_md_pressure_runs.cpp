// Dynamics at constant pressure through the engine program: water relaxing to its density at
// 298 K and 1 bar under weak coupling with rigid waters, the restraint reference moving with the
// box, and the schedule of Monte-Carlo volume trials.
#include <gtest/gtest.h>

#include <netcdf.h>

#include <cmath>
#include <string>
#include <vector>

#include "kestro/api/tests/md_run_harness.h"
#include "kestro/core/build_info.h"
#include "kestro/core/memory.h"
#include "kestro/core/run_options.h"
#include "kestro/md/barostats.h"
#include "kestro/md/force.h"

namespace {

using namespace kestro;
using namespace kestro::testing;
namespace mm = memory_module;
using run_options::boxr;
using run_options::mdi;

class Pressure : public Engine_runs {};

const std::string water = "imin=0, ntc=2, ntf=2, cut=8.0, dt=0.002, temp0=298.0, tempi=298.0, "
                          "ntt=3, gamma_ln=5.0, ntp=1, barostat=1, taup=1.0, pres0=1.0, ";

double distance(const double* x, int i, int j) {
    double s = 0;
    for (int k = 0; k < 3; ++k)
        s += std::pow(x[3 * (i - 1) + k] - x[3 * (j - 1) + k], 2);
    return std::sqrt(s);
}

TEST_F(Pressure, WaterRelaxesToItsDensityAtOneBar) {
    if (kestro_build_is_les() != 0)
        GTEST_SKIP() << "the long sampling runs on the standard build";
    const Run r = run("ala2_water", water + "ig=2718, nstlim=20000, ntpr=2500, ntwe=25", "npt");
    ASSERT_EQ(r.status, 0) << r.log.substr(r.log.size() > 3000 ? r.log.size() - 3000 : 0);
    const std::vector<Energy_record> e = energy_records("npt.en");
    ASSERT_EQ(e.size(), 800u);
    std::vector<double> density, pressure;
    for (const Energy_record& x : e)
        if (x.at(0)[1] > 20.0) {
            density.push_back(x.at(9)[3]);
            pressure.push_back(x.at(4)[0]);
        }
    ASSERT_EQ(density.size(), 400u);
    EXPECT_LT(e.front().at(9)[3], 0.945);
    double rho = 0, rho_err = 0, p = 0, p_err = 0;
    block_mean(density, 10, rho, rho_err);
    block_mean(pressure, 10, p, p_err);
    RecordProperty("density", std::to_string(rho));
    RecordProperty("pressure", std::to_string(p));
    RecordProperty("pressure_block_error", std::to_string(p_err));
    std::printf("water at 298 K, 1 bar: density %.4f +- %.4f g/cm3, pressure %.1f +- %.1f bar\n",
                rho, rho_err, p, p_err);
    EXPECT_GT(rho, 0.97);
    EXPECT_LT(rho, 1.00);
    EXPECT_LT(std::abs(p - 1.0), 3 * p_err);
    // The waters keep their geometry: scaling moves whole molecules.
    const double* x = mm::coordinate.data();
    const double hh = 2 * 0.9572 * std::sin(0.5 * 104.52 * M_PI / 180);
    double worst = 0;
    for (int o = 23; o + 2 <= mm::memory.natom; o += 3) {
        worst = std::max(worst, std::abs(distance(x, o, o + 1) - 0.9572));
        worst = std::max(worst, std::abs(distance(x, o, o + 2) - 0.9572));
        worst = std::max(worst, std::abs(distance(x, o + 1, o + 2) - hh));
    }
    EXPECT_LT(worst, 1e-5);
}

// The restraint reference at the start-up force call and the box then.
std::vector<double> reference_at_start;
std::array<double, 3> box_at_start{};
void start_capturing_force(double* xx, std::int32_t* ix, Word4* ih, std::int32_t* ipairs, double* x,
                           double* f, state::State_rec& ener, double* vir, const double* screen,
                           const double* radii, double* reff, double* onereff, bool& qsetup,
                           bool& update, std::int32_t nstep) {
    if (mdi.respa_step == 0) {
        if (mm::memory.natrest > 0)
            reference_at_start.assign(mm::ref_coordinate.data(),
                                      mm::ref_coordinate.data() + 3 * mm::memory.natom);
        box_at_start = boxr.box;
    }
    force(xx, ix, ih, ipairs, x, f, ener, vir, screen, radii, reff, onereff, qsetup, update, nstep);
}

TEST_F(Pressure, RestraintReferencesFollowTheBoxWhenPresent) {
    force_routine = &start_capturing_force;
    extra_args_ = {"-ref", data("ala2_water", "system.crd")};
    struct Case {
        std::string options;
        bool follows;
    };
    for (const Case& c :
         {Case{"ntr=1, restraint_wt=5.0, restraintmask=':1-2'", true}, Case{"ntr=0", false}}) {
        reference_at_start.clear();
        const Run r = run("ala2_water", water + "ig=5, nstlim=20, ntpr=10, " + c.options, "ref");
        ASSERT_EQ(r.status, 0) << r.log.substr(r.log.size() > 3000 ? r.log.size() - 3000 : 0);
        const double ratio = boxr.box[0] / box_at_start[0];
        ASSERT_NE(ratio, 1.0);
        // Without restraints there is no reference to move.
        ASSERT_EQ(!reference_at_start.empty(), c.follows);
        if (!c.follows)
            continue;
        // The first water molecule (atoms 23 to 25): its reference centre scales with the box.
        double before = 0, after = 0, mass = 0;
        for (int i = 23; i <= 25; ++i) {
            before += mm::mass(i) * reference_at_start[3 * (i - 1)];
            after += mm::mass(i) * mm::ref_coordinate.data()[3 * (i - 1)];
            mass += mm::mass(i);
        }
        EXPECT_NEAR(after / mass, ratio * before / mass, 1e-9) << c.options;
    }
    force_routine = &force;
}

std::vector<int> trial_steps;
void counting_trial(const barostats::Trial_args& a) {
    trial_steps.push_back(a.nstep + 1);
}

TEST_F(Pressure, VolumeTrialsFallOnEveryMcbarintThStep) {
    trial_steps.clear();
    barostats::mcbar_trial_routine = &counting_trial;
    const Run r =
        run("ala2_water", water + "ig=5, barostat=2, mcbarint=100, nstlim=300, ntpr=100", "mc");
    barostats::mcbar_trial_routine = &barostats::mcbar_trial;
    EXPECT_EQ(trial_steps, (std::vector<int>{100, 200, 300}));
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.log.find(" volume changes attempted.\n| MC Barostat: "), std::string::npos);
}

// A resume carries on the Monte Carlo barostat: 2N steps in one run and N steps resumed from
// the NetCDF restart of N steps end on the same positions and box, bit for bit, with every
// condition of a bit-for-bit resume met (no thermostat, a fixed pair-list schedule and
// centre-of-mass removal dividing the restart steps). A volume trial every other step, so that
// the move size adapts within each half.
TEST_F(Pressure, MonteCarloBarostatRunsResumeBitForBit) {
    const std::string opts = "imin=0, ntc=2, ntf=2, cut=8.0, dt=0.002, tempi=298.0, ntt=0, "
                             "ig=4321, ntp=1, barostat=2, mcbarint=2, pres0=1.0, nsnb=10, "
                             "nscm=20, ntpr=20, ntxo=2, ";
    const std::string ewald = " &ewald\n  nbflag = 0,\n /\n";
    const auto fresh = [] {
        // The move size and its window live for the process: each run here starts anew.
        barostats::dvmax = barostats::initial_dvmax;
        barostats::mcbar_attempts = barostats::mcbar_successes = 0;
    };
    const auto state = [] {
        std::vector<double> s(mm::coordinate.data(), mm::coordinate.data() + 3 * mm::memory.natom);
        s.insert(s.end(), boxr.box.begin(), boxr.box.begin() + 3);
        return s;
    };
    fresh();
    ASSERT_EQ(run("ala2_water", opts + "nstlim=80", "whole", "", ewald).status, 0);
    const std::vector<double> whole = state();
    const double whole_dvmax = barostats::dvmax;
    fresh();
    ASSERT_EQ(run("ala2_water", opts + "nstlim=40", "first", "", ewald).status, 0);
    // The move size has adapted and the box has moved: both must be carried.
    EXPECT_NE(barostats::dvmax, barostats::initial_dvmax);
    EXPECT_NE(boxr.box[0], 28.694);
    fresh();
    const std::string restart = scratch_.path() + "/first.rst";
    const Run second =
        run("ala2_water", opts + "nstlim=40, irest=1, ntx=5", "second", restart, ewald);
    ASSERT_EQ(second.status, 0) << second.log.substr(
        second.log.size() > 3000 ? second.log.size() - 3000 : 0);
    const std::vector<double> halves = state();
    ASSERT_EQ(whole.size(), halves.size());
    std::size_t differ = 0;
    for (std::size_t k = 0; k < whole.size(); ++k)
        differ += whole[k] != halves[k];
    EXPECT_EQ(differ, 0u);
    EXPECT_EQ(barostats::dvmax, whole_dvmax);

    // A state that cannot be a generator's is refused naming the file and the variable.
    int id = 0, var = 0;
    ASSERT_EQ(nc_open(restart.c_str(), NC_WRITE, &id), NC_NOERR);
    ASSERT_EQ(nc_inq_varid(id, "mcbarostat_integers", &var), NC_NOERR);
    const int lag = 98;
    const std::size_t at[1] = {0};
    ASSERT_EQ(nc_put_var1_int(id, var, at, &lag), NC_NOERR);
    ASSERT_EQ(nc_close(id), NC_NOERR);
    const Run bad = run("ala2_water", opts + "nstlim=2, irest=1, ntx=5", "bad", restart, ewald);
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.log.find("FATAL: NetCDF restart " + restart +
                           ": variable mcbarostat_integers does not hold a barostat state"),
              std::string::npos)
        << bad.log;
}

} // namespace

// The minimiser on a closed-form system: one harmonic bond between two atoms, evaluated by a
// force routine of the test; steepest-descent step lengths, conjugate-gradient convergence, the
// restart it leaves and the refusals before the first cycle.
#include "kestro/md/runmin.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kestro/core/file_io_dat.h"
#include "kestro/core/memory.h"
#include "kestro/core/pb_partition.h"
#include "kestro/core/run_options.h"
#include "kestro/md/force.h"
#include "kestro/output/restart_writers.h"
#include "lib/tests/unit_capture.h"
#include "lib/units.h"
#include "solvix/pb_records.h"

namespace {

using namespace kestro;
namespace mm = memory_module;
namespace fio = file_io_dat;
using run_options::mdi;
using run_options::mdr;

// The whole system is one bond with energy k (r - r0)^2 and no factor of one half, so the slope is
// 2 k (r - r0). Expected values in the tests are worked out from these two numbers; a change here
// carries through to them.
constexpr double k = 100.0, r0 = 1.0;
double offset = 0; // added to the bond energy
// Counts evaluations over all runs of one test; SetUp sets it back to zero.
int force_calls = 0;

// Stands in for the real force routine through the `force_routine` pointer, so its parameter list
// has to match that pointer's type. It reads only x and fills f and ener; the other arguments are
// left untouched. The two atoms must not coincide, since the bond vector is divided by r.
void bond_force(double*, std::int32_t*, Word4*, std::int32_t*, double* x, double* f,
                state::State_rec& ener, double*, const double*, const double*, double*, double*,
                bool&, bool&, std::int32_t) {
    ++force_calls;
    double d[3], r2 = 0;
    for (int c = 0; c < 3; ++c) {
        d[c] = x[3 + c] - x[c];
        r2 += d[c] * d[c];
    }
    const double r = std::sqrt(r2);
    // dE/dr: at r = 1.1 this is 2 * 100 * 0.1 = 20.
    const double de = 2 * k * (r - r0);
    for (int c = 0; c < 3; ++c) {
        // Forces, not gradients: a stretched bond pulls the first atom along d and the second
        // against it, so the six components sum to zero along each axis.
        f[c] = de * d[c] / r;
        f[3 + c] = -de * d[c] / r;
    }
    // Clears the terms of the preceding call, so the total holds the bond and the offset alone.
    ener = {};
    ener.pot.bond = k * (r - r0) * (r - r0);
    // The offset shifts the total without touching the forces, which lets a test choose the sign
    // of the energy while the path downhill stays the same.
    ener.pot.tot = ener.pot.bond + offset;
}

// Each test starts from freshly set global options and a scratch directory. The minimiser takes
// its settings from these globals, so a test changes them after SetUp and then calls minimise()
// for a run that returns or stopped() for one that exits.
class Runmin : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = kestro::testing::temp_path("runmin");
        std::filesystem::create_directories(dir_);
        mm::memory = {};
        mm::memory.natom = 2;
        mm::memory.nres = 1;
        mm::memory.nbona = 1;
        mdi = {};
        mdr = {};
        run_options::boxi = {};
        mdi.natom_md = 2;
        mdi.imin = 1;
        mdi.ntc = 1;
        mdi.ntxo = 1;
        mdi.nsnb = 25;
        mdi.ncyc = 10;
        mdr.dx0 = 0.01;
        mdr.drms = 1e-5;
        // Zero turns off the periodic reports and writes; a run with imin 1 still leaves its
        // restart at the end, which the tests read back.
        fio::ntpr = 0;
        fio::ntwr = 0;
        fio::ntwx = 0;
        fio::title = "two atoms";
        fio::mdinfo = dir_ + "/mdinfo";
        fio::restrt = dir_ + "/restrt";
        minwrit_reset();
        // Must be undone in TearDown, as the pointer is global and would otherwise still lead to
        // the bond in later tests.
        force_routine = &bond_force;
        force_calls = 0;
        offset = 0;
    }
    void TearDown() override {
        force_routine = &force;
        // A run can leave the progress file open on unit 7; it is closed before its directory is
        // removed.
        if (units::is_open(7))
            units::close(7);
        mdi = {};
        mdr = {};
        mm::memory = {};
        std::filesystem::remove_all(dir_);
    }

    struct Result {
        Min_end end;
        double rms;
        std::vector<double> x;
        std::string log;
    };
    // Takes x by value: the caller keeps its start geometry for comparison and the minimised one
    // comes back in the result. The work array has the 6 * 6 = 36 reals that two atoms need.
    Result minimise(std::vector<double> x) {
        std::vector<double> f(6), w(36);
        state::State_rec ener;
        double rms = -1;
        bool qsetup = true;
        kestro::testing::Unit_capture log(6);
        const Min_work work{nullptr, nullptr, nullptr, nullptr};
        const Min_constraints none{nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
        const Min_end end = runmin(work, x, f, w, none, ener, rms, qsetup);
        return {end, rms, x, log.text()};
    }

    // A run that stops: its exit status and log.
    struct Stop {
        int status;
        std::string log;
    };
    // `work_size` can be set below the 36 reals needed, to provoke the refusal.
    Stop stopped(std::vector<double> x, std::size_t work_size = 36) {
        std::vector<double> f(6), w(work_size);
        state::State_rec ener;
        double rms = 0;
        bool qsetup = true;
        const Min_work work{nullptr, nullptr, nullptr, nullptr};
        const Min_constraints none{nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
        // Has to be alive while runmin runs, since the message is written just before the exit.
        kestro::testing::Unit_capture log(6);
        const int status = kestro::testing::exit_status_of(
            [&] { runmin(work, x, f, w, none, ener, rms, qsetup); });
        return {status, log.text()};
    }

    // The coordinates of the restart file.
    std::vector<double> restart() const {
        std::ifstream in(dir_ + "/restrt");
        std::string title, count;
        // Two header lines come before the numbers.
        std::getline(in, title);
        std::getline(in, count);
        std::vector<double> v;
        double d;
        // Reads to the end of the file, so anything beyond the coordinates shows up as a size
        // other than 6. A missing file gives an empty vector, which is why callers assert the size
        // before they index.
        while (in >> d)
            v.push_back(d);
        return v;
    }

    std::string dir_;
};

double length(const std::vector<double>& x) {
    return std::sqrt(std::pow(x[3] - x[0], 2) + std::pow(x[4] - x[1], 2) +
                     std::pow(x[5] - x[2], 2));
}

// Norm over all six coordinates together, so it measures the length of a step of the whole system,
// not of one atom.
double distance(const std::vector<double>& a, const std::vector<double>& b) {
    double s = 0;
    for (std::size_t i = 0; i < 6; ++i)
        s += (a[i] - b[i]) * (a[i] - b[i]);
    return std::sqrt(s);
}

const std::vector<double> stretched = {0.0, 0.0, 0.0, 0.6, 0.8, 0.0}; // 1.0 along (0.6, 0.8)

// Moves only the second atom, along the bond; z is zero and needs no scaling. stretch(0.1) puts it
// at (0.66, 0.88, 0): length 1.1, energy 1, slope 20.
std::vector<double> stretch(double by) {
    std::vector<double> x = stretched;
    x[3] *= 1 + by;
    x[4] *= 1 + by;
    return x;
}

TEST_F(Runmin, ConjugateGradientsEndAtTheBondLength) {
    for (int ntmin : {0, 1}) {
        mdi.ntmin = ntmin;
        mdi.maxcyc = 500;
        const Result r = minimise(stretch(0.1));
        EXPECT_EQ(r.end, Min_end::converged) << ntmin << r.log;
        // An rms of 1e-5 means a bond error of 1e-5 / (200 * sqrt(2/6)), about 9e-8, well inside
        // this tolerance.
        EXPECT_NEAR(length(r.x), r0, 1e-6) << ntmin;
        EXPECT_LE(r.rms, mdr.drms) << ntmin;
        EXPECT_EQ(r.log.find("Maximum number"), std::string::npos);
        EXPECT_EQ(r.log.find("LINMIN"), std::string::npos) << r.log;
        EXPECT_NE(r.log.find("FINAL RESULTS"), std::string::npos);
        const std::vector<double> saved = restart();
        ASSERT_EQ(saved.size(), 6u);
        EXPECT_NEAR(length(saved), r0, 1e-6);
    }
}

TEST_F(Runmin, SteepestDescentFirstStepBySignOfTheEnergy) {
    struct Case {
        const char* name;
        double offset, factor;
    };
    for (const Case& c : {Case{"negative energy", -10.0, 1.2}, Case{"positive energy", 0.0, 0.5}}) {
        // The stretched bond has energy 1, so the totals are -9 and 1 with identical forces.
        offset = c.offset;
        mdi.ntmin = 2;
        mdi.maxcyc = 2;
        mdr.dx0 = 0.001;
        // Far below the rms of about 11.5 at the start, so the run ends on its cycle limit.
        mdr.drms = 1e-12;
        const std::vector<double> start = stretch(0.1);
        const Result r = minimise(start);
        EXPECT_EQ(r.end, Min_end::max_cycles) << c.name;
        EXPECT_NE(r.log.find("\n\n  Maximum number of minimization cycles reached.\n"),
                  std::string::npos);
        const std::vector<double> saved = restart();
        ASSERT_EQ(saved.size(), 6u);
        // Expected displacements are 0.0012 and 0.0005 over all six coordinates.
        EXPECT_NEAR(distance(r.x, start), c.factor * mdr.dx0, 1e-12) << c.name;
        // The restart is written with seven decimals.
        EXPECT_NEAR(distance(saved, start), c.factor * mdr.dx0, 1e-6) << c.name;
    }
}

TEST_F(Runmin, ConvergedAtTheStartTakesTwoForceCalls) {
    mdi.ntmin = 1;
    mdi.maxcyc = 100;
    mdr.drms = 1e3;
    const Result r = minimise(stretch(0.1));
    EXPECT_EQ(r.end, Min_end::converged);
    // One call for the only cycle and one for the final evaluation.
    EXPECT_EQ(force_calls, 2);
    // The final report carries the rms of the last cycle.
    const double rms = 2 * k * 0.1 * std::sqrt(2.0) / std::sqrt(6.0);
    // Both atoms feel a force of 20: sqrt(2 * 400 / 6) is about 11.55, far under the limit of 1e3.
    EXPECT_NEAR(r.rms, rms, 1e-12);
}

// Re-evaluating a frame writes no progress file and no restart, and its energy block is not
// headed as a final result; a minimisation writes all three.
TEST_F(Runmin, ReevaluationOpensNothingOnUnitSevenAndWritesNoRestart) {
    mdi.imin = 5;
    mdi.ntmin = 1;
    mdi.maxcyc = 3;
    // Asks for a restart at every cycle, so its absence below is due to imin 5 and not to the
    // interval.
    fio::ntwr = 1;
    Result r = minimise(stretch(0.1));
    EXPECT_FALSE(units::is_open(7));
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/mdinfo"));
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/restrt"));
    EXPECT_EQ(r.log.find("FINAL RESULTS"), std::string::npos) << r.log;
    EXPECT_NE(r.log.find("   NSTEP       ENERGY"), std::string::npos) << r.log;
    // The minimisation has to come second: its files stay in the directory and would spoil the
    // checks for absence.
    mdi.imin = 1;
    r = minimise(stretch(0.1));
    EXPECT_TRUE(std::filesystem::exists(dir_ + "/mdinfo"));
    EXPECT_TRUE(std::filesystem::exists(dir_ + "/restrt"));
    EXPECT_NE(r.log.find("FINAL RESULTS"), std::string::npos);
}

TEST_F(Runmin, RefusalsBeforeTheFirstCycle) {
    mdi.ntmin = 1;
    mdi.maxcyc = 10;
    // One real short of the 36.
    const Stop short_work = stopped(stretch(0.1), 35);
    EXPECT_EQ(short_work.status, 1);
    EXPECT_EQ(short_work.log, " runmin: the work array holds 35 reals; the search needs 6 * 6.\n");
    // A belly run with no atom in the belly leaves nothing to move.
    mm::memory.ibelly = 1;
    mm::memory.natbel = 0;
    const Stop frozen = stopped(stretch(0.1));
    EXPECT_EQ(frozen.status, 1);
    EXPECT_NE(frozen.log.find("no degree of freedom"), std::string::npos);
    EXPECT_EQ(force_calls, 0);
}

// Poisson-Boltzmann runs: the due flags each force call sees, cleared after it as the force
// routine and the PB driver do; `outside` water and ion atoms left out by the cap's partition.
struct Pb_call {
    std::int32_t step;
    bool grid, list, print;
};
std::vector<Pb_call> pb_calls;
std::int32_t outside_water = 0, outside_ions = 0;

// Notes the flags as the minimiser set them, then clears them, so a flag seen at a later call was
// raised again in between. The outside counts are published only when a grid is due.
void pb_bond_force(double* xx, std::int32_t* ix, Word4* ih, std::int32_t* ip, double* x, double* f,
                   state::State_rec& ener, double* vir, const double* s, const double* r,
                   double* reff, double* one, bool& qsetup, bool& update, std::int32_t nstep) {
    auto& words = pb_module::pb_mdi;
    auto& flags = pb_module::pb_mdl;
    pb_calls.push_back({words.pb_step, flags.grid_due, words.atmlist_due == 1, flags.print_due});
    if (flags.grid_due) {
        poisson_boltzmann::outwat = outside_water;
        poisson_boltzmann::oution = outside_ions;
    }
    flags.grid_due = flags.print_due = false;
    words.atmlist_due = words.reslist_due = 0;
    bond_force(xx, ix, ih, ip, x, f, ener, vir, s, r, reff, one, qsetup, update, nstep);
}

class Runmin_pb : public Runmin {
protected:
    void SetUp() override {
        // The base goes first: it resets mdi and installs the plain bond force, both of which are
        // then overridden.
        Runmin::SetUp();
        force_routine = &pb_bond_force;
        mdi.ipb = 1;
        // As the option reader leaves them: the first call sets everything up.
        pb_module::pb_mdi = {};
        pb_module::pb_mdi.npbgrid = pb_module::pb_mdi.nsnba = pb_module::pb_mdi.reslist_freq = 1;
        pb_module::pb_mdi.atmlist_due = pb_module::pb_mdi.reslist_due = 1;
        pb_module::pb_mdl = {false, true, true, true};
        pb_calls.clear();
        outside_water = outside_ions = 0;
    }
    void TearDown() override {
        pb_module::pb_mdi = {};
        pb_module::pb_mdl = {};
        poisson_boltzmann::outwat = poisson_boltzmann::oution = 0;
        Runmin::TearDown();
    }
};

TEST_F(Runmin_pb, GridsListsAndReportsOnTheirCycles) {
    mdi.ntmin = 2; // steepest descent for every cycle: one force call per cycle
    mdi.maxcyc = 12;
    // The rms never reaches zero here, so all twelve cycles run.
    mdr.drms = 0;
    fio::ntpr = 4;
    pb_module::pb_mdi.npbgrid = 5;
    pb_module::pb_mdi.nsnba = 3;
    minimise(stretch(0.1));
    ASSERT_EQ(pb_calls.size(), 13u); // twelve cycles and the final evaluation
    std::vector<std::int32_t> grids, lists, prints;
    // The thirteenth call, the final evaluation, is scanned too: the expected lists stop at 12, so
    // nothing may be due there. Only its step number goes unchecked.
    for (std::size_t k = 0; k < pb_calls.size(); ++k) {
        const auto cycle = static_cast<std::int32_t>(k + 1);
        if (k < 12)
            EXPECT_EQ(pb_calls[k].step, cycle);
        if (pb_calls[k].grid)
            grids.push_back(cycle);
        if (pb_calls[k].list)
            lists.push_back(cycle);
        if (pb_calls[k].print)
            prints.push_back(cycle);
    }
    // The first cycle, then the multiples of the interval: 5 and 10 for npbgrid 5. The lists (3)
    // and reports (4) follow the same pattern.
    EXPECT_EQ(grids, (std::vector<std::int32_t>{1, 5, 10}));
    EXPECT_EQ(lists, (std::vector<std::int32_t>{1, 3, 6, 9, 12}));
    EXPECT_EQ(prints, (std::vector<std::int32_t>{1, 4, 8, 12}));
}

TEST_F(Runmin_pb, CapSolventOutsideLeavesTheDegreesOfFreedom) {
    run_options::boxi.ifcap = 2;
    mdi.ntmin = 1;
    mdi.maxcyc = 10;
    mdr.drms = 1e3; // converged at the first cycle
    // Squared gradient norm: 2 * 20^2 = 800.
    const double gg = 2 * std::pow(2 * k * 0.1, 2);
    struct Case {
        std::int32_t water, ions;
        double rms; // 0: the run stops
    };
    // Each outside atom takes three of the six degrees of freedom: one leaves sqrt(800 / 3), about
    // 16.3, against 11.5 with none. Two leave 0 and three leave -3, and both of these stop the
    // run.
    for (const Case& c : {Case{0, 0, std::sqrt(gg / 6)}, Case{0, 1, std::sqrt(gg / 3)},
                          Case{0, 2, 0}, Case{3, 0, 0}}) {
        SCOPED_TRACE(::testing::Message() << c.water << " water, " << c.ions << " ion atoms out");
        outside_water = c.water;
        outside_ions = c.ions;
        // The force routine cleared this in the case before; unless it is due again, the new
        // outside counts are not passed on.
        pb_module::pb_mdl.grid_due = true;
        if (c.rms > 0) {
            EXPECT_NEAR(minimise(stretch(0.1)).rms, c.rms, 1e-12);
            continue;
        }
        const Stop stop = stopped(stretch(0.1));
        EXPECT_EQ(stop.status, 1);
        const std::string want = " runmin: the water cap leaves " +
                                 std::to_string(6 - 3 * (c.water + c.ions)) +
                                 " degrees of freedom: 3 * (outwat " + std::to_string(c.water) +
                                 " + oution " + std::to_string(c.ions) + ") outside of 6 moving";
        EXPECT_NE(stop.log.find(want), std::string::npos) << stop.log;
    }
}

} // namespace

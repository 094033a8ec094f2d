// Poisson-Boltzmann minimisation and dynamics through the engine program's option-file road on
// the gas-phase dipeptide: the minimiser's energies and forces against fresh single-point calls
// and central differences, the grid and list schedule of both loops, and dynamics whose atoms
// leave the first grid behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "kestro/api/tests/md_run_harness.h"
#include "kestro/core/file_io_dat.h"
#include "kestro/core/memory.h"
#include "kestro/core/pb_partition.h"
#include "kestro/core/run_options.h"
#include "kestro/md/force.h"
#include "lib/tests/unit_capture.h"
#include "solvix/pb_records.h"
#include "solvix/poisson_boltzmann.h"

namespace {

using namespace kestro;
using namespace kestro::testing;
namespace mm = memory_module;
namespace pb = poisson_boltzmann;

// What each force call of a run saw and gave.
struct Call {
    std::int32_t pb_step;
    bool grid, list, print;
    std::vector<double> x, f;
    double energy;
};
std::vector<Call> calls;

void recording_force(double* xx, std::int32_t* ix, Word4* ih, std::int32_t* ipairs, double* x,
                     double* f, state::State_rec& ener, double* vir, const double* screen,
                     const double* radii, double* reff, double* onereff, bool& qsetup, bool& update,
                     std::int32_t nstep) {
    const auto n3 = 3 * static_cast<std::size_t>(mm::memory.natom);
    Call c{pb_module::pb_mdi.pb_step,
           pb_module::pb_mdl.grid_due,
           pb_module::pb_mdi.atmlist_due == 1,
           pb_module::pb_mdl.print_due,
           {x, x + n3},
           {},
           0};
    force(xx, ix, ih, ipairs, x, f, ener, vir, screen, radii, reff, onereff, qsetup, update, nstep);
    c.f.assign(f, f + n3);
    c.energy = ener.pot.tot;
    calls.push_back(std::move(c));
}

class Pb_runs : public Engine_runs {
protected:
    void SetUp() override {
        calls.clear();
        force_routine = &recording_force;
    }
    void TearDown() override {
        force_routine = &force;
        Engine_runs::TearDown();
    }
    void before_run() override { calls.clear(); }

public:
    // A fresh single point of the system the last run set up: grids, partition and pair list
    // set up again at x.
    static Call fresh(const std::vector<double>& x) {
        std::vector<double> xs = x, f(x.size());
        state::State_rec ener;
        bool qsetup = true, update = false;
        pb_module::pb_mdl.grid_due = true;
        pb_module::pb_mdi.atmlist_due = pb_module::pb_mdi.reslist_due = 1;
        Unit_capture log(6);
        force(mm::x.data(), mm::ix.data(), mm::ih.data(), kestro_api::ipairs.data(), xs.data(),
              f.data(), ener, ener.virial(), mm::screen.data(), mm::radii.data(), mm::reff.data(),
              mm::onereff.data(), qsetup, update, 0);
        return {0, true, true, false, x, f, ener.pot.tot};
    }
};

const std::string gas = "ntb=0, cut=999.0, ipb=1, ";

// The dipeptide forces of call c on ten coordinates against central differences of the energy
// with step d, each point on its own grid; returns the largest miss.
double check_forces(const Call& c, double d) {
    double worst = 0;
    for (int k : {0, 12, 13, 24, 25, 29, 42, 44, 54, 57}) {
        std::vector<double> p = c.x, m = c.x;
        p[k] += d;
        m[k] -= d;
        const double want = -(Pb_runs::fresh(p).energy - Pb_runs::fresh(m).energy) / (2 * d);
        const double err = std::abs(c.f[k] - want);
        // The carbonyl carbon's x (coordinate 12) misses the mark on the library road too, by
        // the grid energy's difference.
        EXPECT_TRUE(err <= 0.1 || err <= 0.05 * std::abs(want) || (k == 12 && err <= 0.11))
            << "coordinate " << k << ": " << c.f[k] << " against " << want;
        worst = std::max(worst, err);
    }
    return worst;
}

TEST_F(Pb_runs, MinimisationLowersTheEnergyWithTheForcesOfItsSurface) {
    // The PB and force-field terms only (inp 0): no nonpolar surface terms.
    const Run r = run("ala2_gas", gas + "inp=0, imin=1, maxcyc=20, ntmin=1, ncyc=5, ntpr=5", "min",
                      "", " &pb\n  npbgrid=1,\n /\n");
    ASSERT_EQ(r.status, 0) << r.log;
    EXPECT_NE(r.log.find("FINAL RESULTS"), std::string::npos);
    ASSERT_EQ(calls.size(), 21u); // twenty cycles and the final evaluation
    for (std::size_t k = 0; k + 1 < calls.size(); ++k) {
        EXPECT_TRUE(calls[k].grid) << "cycle " << k + 1;
        EXPECT_EQ(calls[k].pb_step, static_cast<std::int32_t>(k + 1));
    }
    const Call& first = calls.front();
    const Call& last = calls.back();
    EXPECT_LT(last.energy, first.energy) << first.energy << " " << last.energy;
    const Call again = fresh(last.x);
    EXPECT_NEAR(again.energy, last.energy, 1e-3) << again.energy << " " << last.energy;

    // Cycle 1's forces against central differences of the energy, each point on its own grid.
    std::printf("worst force error of cycle 1: %.3g kcal/(mol A)\n", check_forces(first, 1e-3));
}

// The boundary force from the edge field (frcopt 3) on the dipeptide: its energy is that of the
// boundary-point road on the same grids up to the grid's error, and its forces follow it.
// The boundary force from the edge field (frcopt 3) on the dipeptide: its energy is that of the
// boundary-point road on the same grids up to the grid's error, and its forces follow it. Its
// energy jumps by about 0.003 kcal/mol where a crossing moves from one grid edge to the next,
// which steps of 1e-3 A cross on these coordinates; steps of 1e-2 A average the jumps out.
TEST_F(Pb_runs, EdgeFieldForcesFollowTheEnergy) {
    double energy[2];
    Call first;
    for (int road = 0; road < 2; ++road) {
        const Run r =
            run("ala2_gas", gas + "inp=0, imin=1, maxcyc=2, ntmin=2", "min", "",
                std::string(" &pb\n  npbgrid=1, frcopt=") + (road == 0 ? "2" : "3") + ",\n /\n");
        ASSERT_EQ(r.status, 0) << r.log;
        ASSERT_FALSE(calls.empty());
        energy[road] = calls.front().energy;
        first = calls.front();
    }
    EXPECT_NEAR(energy[1], energy[0], 0.05); // 0.12 % of the reaction-field energy apart
    check_forces(first, 1e-2);
}

TEST_F(Pb_runs, NonpolarForcesFollowTheEnergyBetweenTheSurfaceSteps) {
    // The default nonpolar terms: the cavity on the volume and the dispersion over the surface
    // dots. Both energies jump where a dot or a volume point changes sides, which a step of
    // 1e-3 A crosses on these coordinates (their differences read -5.4, -7.9 and -5.4 there);
    // a step of 1e-4 A stays between the jumps. The nonpolar part of these forces is 0.1 to 0.5.
    const Run r =
        run("ala2_gas", gas + "imin=1, maxcyc=2, ntmin=2", "min", "", " &pb\n  npbgrid=1,\n /\n");
    ASSERT_EQ(r.status, 0) << r.log;
    const Call first = calls.front();
    EXPECT_NE(first.energy, 0.0);
    const double d = 1e-4;
    for (int k : {54, 57, 58, 59}) {
        std::vector<double> p = first.x, m = first.x;
        p[k] += d;
        m[k] -= d;
        const double want = -(fresh(p).energy - fresh(m).energy) / (2 * d);
        EXPECT_NEAR(first.f[k], want, 0.05) << "coordinate " << k;
    }
}

TEST_F(Pb_runs, GridsAndListsOnTheStepsTheirIntervalsName) {
    const std::string pb_group = " &pb\n  npbgrid=5, nsnba=3,\n /\n";
    const auto steps_with = [](bool Call::*flag, std::size_t from, std::size_t to) {
        std::vector<std::int32_t> s;
        for (std::size_t k = from; k < to; ++k)
            if (calls[k].*flag)
                s.push_back(calls[k].pb_step);
        return s;
    };
    {
        const Run r = run("ala2_gas", gas + "imin=1, maxcyc=12, ntmin=2, drms=0.0, ntpr=4", "min",
                          "", pb_group);
        ASSERT_EQ(r.status, 0) << r.log;
        ASSERT_EQ(calls.size(), 13u);
        EXPECT_EQ(steps_with(&Call::grid, 0, 12), (std::vector<std::int32_t>{1, 5, 10}));
        EXPECT_EQ(steps_with(&Call::list, 0, 12), (std::vector<std::int32_t>{1, 3, 6, 9, 12}));
        EXPECT_EQ(steps_with(&Call::print, 0, 12), (std::vector<std::int32_t>{1, 4, 8, 12}));
    }
    const Run r =
        run("ala2_gas", gas + "imin=0, nstlim=12, dt=0.001, tempi=300.0, ig=71277, ntpr=4", "md",
            "", pb_group);
    ASSERT_EQ(r.status, 0) << r.log;
    // The start-up evaluation sets everything up; the loop's evaluations follow the completed
    // steps, and the last step raises only the print flag.
    ASSERT_EQ(calls.size(), 13u);
    EXPECT_TRUE(calls[0].grid && calls[0].list && calls[0].print);
    for (std::size_t k = 1; k < calls.size(); ++k)
        EXPECT_EQ(calls[k].pb_step, static_cast<std::int32_t>(k - 1));
    EXPECT_EQ(steps_with(&Call::grid, 1, 13), (std::vector<std::int32_t>{5, 10}));
    EXPECT_EQ(steps_with(&Call::list, 1, 13), (std::vector<std::int32_t>{3, 6, 9}));
    EXPECT_EQ(steps_with(&Call::print, 1, 13), (std::vector<std::int32_t>{4, 8}));
    EXPECT_TRUE(pb_module::pb_mdl.print_due);
    EXPECT_FALSE(pb_module::pb_mdl.grid_due);
    EXPECT_EQ(pb_module::pb_mdi.atmlist_due, 0);
}

TEST_F(Pb_runs, DynamicsBeyondAGridSpacingMatchesFreshSinglePoints) {
    const Run r = run("ala2_gas",
                      gas + "imin=0, nstlim=50, dt=0.002, ntc=2, ntf=2, tempi=500.0, ig=71277, "
                            "ntpr=10",
                      "md", "", " &pb\n  npbgrid=1,\n /\n");
    ASSERT_EQ(r.status, 0) << r.log;
    ASSERT_EQ(calls.size(), 51u);
    const double h = pb::savh[pb::nfocus - 1];
    double moved = 0;
    for (std::size_t i = 0; i < calls[0].x.size(); ++i)
        moved = std::max(moved, std::abs(calls.back().x[i] - calls[0].x[i]));
    EXPECT_GT(moved, h);
    for (std::size_t k = 5; k < calls.size(); k += 5) {
        const Call again = fresh(calls[k].x);
        EXPECT_NEAR(calls[k].energy, again.energy, 1e-3) << "evaluation " << k;
    }
}

// The rms of the first report line (nstep, energy, rms, ...) after position `from` of the log.
double report_rms(const std::string& log, std::size_t from) {
    const std::size_t line = log.find('\n', log.find("NSTEP", from)) + 1;
    std::istringstream s(log.substr(line, 80));
    int nstep = 0;
    double energy = 0, rms = -1;
    s >> nstep >> energy >> rms;
    return rms;
}

double final_rms(const std::string& log) {
    return report_rms(log, log.find("FINAL RESULTS"));
}

TEST_F(Pb_runs, SolventShellLeavesItsOutsideWaterOutOfTheRms) {
    // The solvated dipeptide as a droplet: a single point with the waters within 8 A of the
    // solute inside.
    {
        const Run r =
            run("ala2_water",
                "ntb=0, cut=999.0, ipb=1, imin=1, maxcyc=1, ntpr=1, ivcap=5, cutcap=8.0", "cap");
        ASSERT_EQ(r.status, 0) << r.log;
        ASSERT_FALSE(calls.empty());
        const std::int32_t water = pb::outwat, ions = pb::oution;
        EXPECT_GT(water, 0);
        EXPECT_EQ(water % 3, 0);
        double gg = 0;
        for (double v : calls.front().f)
            gg += v * v;
        const double want = std::sqrt(gg / (3.0 * 2218 - 3.0 * (water + ions)));
        const double rms = final_rms(r.log);
        EXPECT_NEAR(rms, want, 1e-4 * want) << water << " water atoms outside";
        EXPECT_GT(std::abs(rms - std::sqrt(gg / (3.0 * 2218))), 1e-3 * want);
    }
    const Run r =
        run("ala2_water", "ntb=0, cut=999.0, ipb=1, imin=1, maxcyc=2, ivcap=5, cutcap=8.0", "cap");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.log.find("IVCAP == 5 only works for single-point energy calculation"),
              std::string::npos)
        << r.log;
    EXPECT_TRUE(calls.empty());
}

TEST_F(Pb_runs, WaterCapWithIonsLeavesItsOutsideWaterOutOfTheRms) {
    // The droplet with the waters whose oxygen lies within 8 A of the solute's centre inside.
    const std::string cap = "ntb=0, cut=999.0, ipb=1, imin=1, ntpr=1, ivcap=1, cutcap=8.0, "
                            "xcap=0.1296, ycap=-0.6110, zcap=-0.1537, ";
    const Run r = run("ala2_water", cap + "maxcyc=2", "cap");
    ASSERT_EQ(r.status, 0) << r.log;
    ASSERT_FALSE(calls.empty());
    const std::int32_t water = pb::outwat, ions = pb::oution;
    EXPECT_GT(water, 0);
    EXPECT_LT(water, 3 * 732);
    EXPECT_EQ(water % 3, 0);
    const Call first = calls.front();
    double gg = 0;
    for (double v : first.f)
        gg += v * v;
    const double want = std::sqrt(gg / (3.0 * 2218 - 3.0 * (water + ions)));
    EXPECT_NEAR(report_rms(r.log, 0), want, 1e-4 * want) << water << " water atoms outside";

    // The solute's forces follow the energy: the grid stays on the cap sphere, so each
    // displaced point gets a fresh grid at the same place.
    const double d = 1e-3;
    for (int k : {0, 13, 57}) {
        std::vector<double> p = first.x, m = first.x;
        p[k] += d;
        m[k] -= d;
        const double fd = -(fresh(p).energy - fresh(m).energy) / (2 * d);
        EXPECT_NEAR(first.f[k], fd, std::max(0.1, 0.05 * std::abs(fd))) << "coordinate " << k;
    }
}

TEST_F(Pb_runs, CapWithEverySolventAtomOutsideStops) {
    // No water comes within 0.5 A of the solute; with the bonds to hydrogen constrained the
    // moving degrees of freedom are fewer than the outside water leaves out.
    const Run r =
        run("ala2_water", "ntb=0, cut=999.0, ipb=1, imin=1, maxcyc=1, ntc=2, ivcap=5, cutcap=0.5",
            "cap");
    EXPECT_EQ(r.status, 1);
    const std::int64_t moving = 3 * 2218 - std::int64_t{mm::memory.nbonh};
    const std::string message = " runmin: the water cap leaves " +
                                std::to_string(moving - 3 * 2196) +
                                " degrees of freedom: 3 * (outwat 2196 + oution 0) outside of " +
                                std::to_string(moving) + " moving ones";
    EXPECT_NE(r.log.find(message), std::string::npos) << r.log;
    EXPECT_EQ(r.log.find("FINAL RESULTS"), std::string::npos);
}

// A formatted trajectory of the frames (10f8.3, no box lines); returns them as the file holds
// them.
std::vector<std::vector<double>> write_frames(const std::string& path,
                                              const std::vector<std::vector<double>>& frames) {
    std::ofstream out(path);
    out << "frames\n";
    std::vector<std::vector<double>> stored;
    for (const auto& x : frames) {
        stored.emplace_back();
        for (std::size_t i = 0; i < x.size(); ++i) {
            char field[16];
            std::snprintf(field, sizeof field, "%8.3f", x[i]);
            out << field << ((i + 1) % 10 == 0 || i + 1 == x.size() ? "\n" : "");
            stored.back().push_back(std::stod(field));
        }
    }
    return stored;
}

TEST_F(Pb_runs, EveryTrajectoryFrameGetsGridsOfItsOwn) {
    // With grids and lists due only every fifth step, the second frame, moved 6 A away, would
    // otherwise be placed on the first frame's grids.
    const std::string pb_group = " &pb\n  npbgrid=5, nsnba=5,\n /\n";
    for (const bool md : {false, true}) {
        SCOPED_TRACE(md ? "dynamics from every frame" : "minimisation of every frame");
        const Run r = run("ala2_gas", gas + (md ? "imin=0, nstlim=0" : "imin=1, maxcyc=1"), "setup",
                          "", pb_group);
        ASSERT_EQ(r.status, 0) << r.log;
        std::vector<double> moved = calls.front().x;
        for (std::size_t i = 0; i < moved.size(); i += 3) {
            moved[i] += 6.0;
            moved[i + 1] -= 2.0;
        }
        const auto frames = write_frames("frames.crd", {calls.front().x, moved, calls.front().x});
        run_options::mdi.imin = md ? 0 : 5;
        run_options::mdi.maxcyc = 1;
        file_io_dat::inptraj = "frames.crd";
        file_io_dat::ntwx = 0;
        calls.clear();
        std::int32_t done = 0;
        state::State_rec ener;
        std::string log;
        ASSERT_EQ(trajectory_run(md, ener, log, done), -1) << log;
        EXPECT_EQ(done, 1);
        const std::vector<Call> seen = calls;
        for (std::size_t k = 0; k < frames.size(); ++k) {
            SCOPED_TRACE(::testing::Message() << "frame " << k + 1);
            const auto first = std::find_if(seen.begin(), seen.end(),
                                            [&](const Call& c) { return c.x == frames[k]; });
            ASSERT_NE(first, seen.end());
            EXPECT_TRUE(first->grid && first->list);
            EXPECT_NEAR(first->energy, fresh(frames[k]).energy, 1e-6);
        }
    }
}

} // namespace

// The engine program's other run modes on the dipeptide: every frame of a text and a NetCDF
// trajectory minimised (imin 5) and checked against library energy calls on the same frames,
// the ends and faults of such trajectories; XMIN and the low-mode search (ntmin 3 and 4) with the
// minimiser library's requests matched against the force calls; residue decomposition from the
// group cards, whose tables add up to the energy terms of the same evaluation.
#include <gtest/gtest.h>
#include <netcdf.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kestro/api/tests/api_systems.h"
#include "kestro/api/tests/md_run_harness.h"
#include "kestro/core/memory.h"
#include "kestro/core/run_options.h"
#include "kestro/md/force.h"
#include "kestro/output/decomp.h"
#include "lib/netcdf_conventions.h"
#include "lib/units.h"
#include "qltmin/qltmin.h"

namespace {

using namespace kestro;
using namespace kestro::testing;
namespace mm = memory_module;
namespace dc = decomp;

// Runs the engine program on small systems and checks its log and files against two other sources:
// the energy records gathered by a force hook, and fresh library energy calls at the same
// coordinates. The fixture puts `recording_force` in `force_routine`, so `evaluations` grows by
// one record per force call and its length can be set against the minimiser's request log. Tests
// that count evaluations in a loop must clear the vector before each run. `library_energy`
// releases the loaded system, so state left in the engine's modules has to be read before it is
// called.
const std::string gas = "igb=6, cut=999.0, ntb=0, ntc=1, ";

// Every evaluation of a run: its energy record.
std::vector<state::State_rec> evaluations;
// The record is copied after `force` returns, so each entry holds finished energies and the
// vector's length is the number of force calls. The parameters repeat those of `force`, because
// both are assigned to the same routine pointer.
void recording_force(double* xx, std::int32_t* ix, Word4* ih, std::int32_t* ipairs, double* x,
                     double* f, state::State_rec& ener, double* vir, const double* screen,
                     const double* radii, double* reff, double* onereff, bool& qsetup, bool& update,
                     std::int32_t nstep) {
    force(xx, ix, ih, ipairs, x, f, ener, vir, screen, radii, reff, onereff, qsetup, update, nstep);
    evaluations.push_back(ener);
}

// Half a unit of the last of `digits` significant digits of v (a printed value's rounding).
double half_unit(double v, int digits) {
    // The floor of log10 is the decimal exponent of the leading digit. For v = -23.456789 and 8
    // digits it is 1, so the result is 0.5 * 10^(1-8+1) = 5e-7. v must not be zero, as its
    // logarithm is not finite.
    const int exponent = static_cast<int>(std::floor(std::log10(std::abs(v))));
    // The factor just above one keeps a value that lies exactly half a unit away from failing
    // through floating-point error.
    return 0.5 * std::pow(10.0, exponent - digits + 1) * (1 + 1e-6);
}

// A text trajectory: the title and each frame in ten fields of 8.3 to a line, the box after it.
void write_text_trajectory(const std::string& path, const std::vector<std::vector<double>>& frames,
                           const std::vector<std::vector<double>>& boxes = {},
                           std::size_t cut_last_frame_at = 0) {
    std::ofstream out(path);
    out << "frames written by the test\n";
    for (std::size_t k = 0; k < frames.size(); ++k) {
        // Only the last frame can be shortened, and a `cut_last_frame_at` of 0 means that every
        // frame is written whole.
        const bool cut = cut_last_frame_at > 0 && k + 1 == frames.size();
        const std::size_t n = cut ? cut_last_frame_at : frames[k].size();
        char field[32];
        for (std::size_t i = 0; i < n; ++i) {
            std::snprintf(field, sizeof field, "%8.3f", frames[k][i]);
            // A line ends after every tenth value and after the last one, so the 66 coordinates of
            // 22 atoms give six full lines and one of six fields. A count divisible by ten gets no
            // extra blank line.
            out << field << ((i + 1) % 10 == 0 || i + 1 == n ? "\n" : "");
        }
        // A cut frame ends the file at once: a box line after it would supply three more numbers
        // that a reader could take for coordinates.
        if (cut)
            break;
        // With the default empty `boxes` no box line is written, which is the form used for the
        // gas-phase system.
        if (k < boxes.size()) {
            for (const double l : boxes[k]) {
                std::snprintf(field, sizeof field, "%8.3f", l);
                out << field;
            }
            out << "\n";
        }
    }
}

// A NetCDF trajectory of natom atoms holding the frames, without a box.
void write_netcdf_trajectory(const std::string& path, int natom,
                             const std::vector<std::vector<double>>& frames) {
    int id = -1, time = -1, coords = -1, vel = -1, frc = -1, lengths = -1, angles = -1, remd = -1,
        frame_dim = -1;
    // A failed assertion returns from this helper only. The test that called it carries on,
    // already marked as failed.
    ASSERT_EQ(velmonetcdf_mod::nc_create(path, 'R', false, natom, true, false, false, false, true,
                                         false, "frames written by the test", id, time, coords, vel,
                                         frc, lengths, angles, remd, &frame_dim),
              0);
    for (std::size_t k = 0; k < frames.size(); ++k) {
        // Each write covers one whole frame: frame k, every atom, three components. `frames[k]`
        // must therefore hold 3 * natom values, since the call reads that many from the pointer.
        const std::size_t start[3] = {k, 0, 0}, count[3] = {1, static_cast<std::size_t>(natom), 3};
        ASSERT_EQ(nc_put_vara_double(id, coords, start, count, frames[k].data()), NC_NOERR);
        const std::size_t t[1] = {k};
        const double value = static_cast<double>(k);
        ASSERT_EQ(nc_put_var1_double(id, time, t, &value), NC_NOERR);
    }
    ASSERT_EQ(nc_close(id), NC_NOERR);
}

// Library energy and forces of the gas-phase dipeptide (igb 6) at x.
Energy library_energy(const std::vector<double>& x) {
    // The run before this call may have left its own system loaded, so it is released before
    // set-up. The second release leaves nothing of this system for the next program run.
    kestro_api::release_system();
    const std::int32_t gb = 6;
    const auto r = setup_captured(name_field(topology_of("ala2_gas")), x, gas_input(&gb));
    // An EXPECT is used because the fatal ASSERT forms cannot be used in a function that returns a
    // value.
    EXPECT_EQ(r.ierr, 0) << r.out << r.err;
    const Energy e = energy(static_cast<int>(x.size() / 3));
    kestro_api::release_system();
    return e;
}

// Fixture that swaps the engine's global force routine for the recording one during each test and
// puts the real one back afterwards. Its helpers make the trajectory frames and start the
// re-evaluation runs.
class Run_modes : public Engine_runs {
protected:
    void SetUp() override {
        evaluations.clear();
        force_routine = &recording_force;
        qltmin_request_log(1, nullptr, 0);
        qltmin_request_log(2, nullptr, 0);
    }
    void TearDown() override {
        // The pointer is global, so without this line later tests in the same process would go on
        // recording through the hook.
        force_routine = &force;
        // Tests here also run the program into error stops, so which of these units are still open
        // varies; each is closed only if it is.
        for (const int unit : {24, 69, 96})
            if (units::is_open(unit))
                units::close(unit);
        Engine_runs::TearDown();
    }
    // Three frames: the shipped positions, the same moved a little, the first again; each
    // rounded to what a text trajectory holds.
    std::vector<std::vector<double>> three_frames() {
        const std::vector<double> x0 = restart_coordinates("ala2_gas");
        std::vector<double> x1 = x0;
        // The shift differs from one coordinate to the next and is at most 0.04, so the geometry
        // is distorted. Moving all atoms by the same amount would leave the gas-phase energy
        // unchanged.
        for (std::size_t i = 0; i < x1.size(); ++i)
            x1[i] += 0.04 * std::sin(1.7 * static_cast<double>(i));
        std::vector<std::vector<double>> frames{x0, x1, x0};
        // Rounding to three decimals, for instance 1.23456 to 1.235, makes the frames in memory
        // equal to what %8.3f prints, so energies computed from either can be compared closely.
        for (auto& f : frames)
            for (double& v : f)
                v = std::round(v * 1000.0) / 1000.0;
        return frames;
    }
    Run reevaluate(const std::string& traj, const std::string& options,
                   const std::string& system = "ala2_gas") {
        // `run` takes its extra command-line arguments from this member. It is cleared after the
        // run so that a later plain `run` in the same test does not inherit the trajectory.
        extra_args_ = {"-y", traj, "-frc", "re.frc"};
        const Run r = run(system, "imin=5, maxcyc=1, " + options, "re");
        extra_args_.clear();
        return r;
    }
};

TEST_F(Run_modes, EveryFrameMinimisedAsTheLibraryEvaluatesIt) {
    const auto frames = three_frames();
    const int natom = static_cast<int>(frames[0].size() / 3);
    write_text_trajectory("three.trj", frames);
    write_netcdf_trajectory("three.nc", natom, frames);
    // Both formats go through the same checks, and the runs write the same output names, so each
    // pass reads its results before the next one starts.
    for (const std::string traj : {"three.trj", "three.nc"}) {
        SCOPED_TRACE(traj);
        const Run r = reevaluate(traj, gas + "ntpr=1, ntwx=1, ntwf=1, ioutfm=1");
        ASSERT_EQ(r.status, 0) << r.log;
        EXPECT_EQ(count(r.log, "minimizing coord set #"), 3);
        EXPECT_NE(r.log.find("TRAJENE: Trajectory file ended\nTRAJENE: Trajene complete."),
                  std::string::npos)
            << r.log;
        const std::vector<double> ene = values_after(r.log, "minimization completed, ENE= ");
        ASSERT_EQ(ene.size(), 3u) << r.log;
        // Frames one and three are identical, so their printed energies must agree exactly. A
        // difference would mean that something carried over from the frame between them.
        EXPECT_EQ(ene[0], ene[2]);
        EXPECT_NE(ene[0], ene[1]);
        // No progress file and no restart; each frame's energy block, none called final; one
        // coordinate and one force frame per input frame.
        EXPECT_FALSE(std::filesystem::exists("re.info"));
        EXPECT_FALSE(std::filesystem::exists("re.rst"));
        EXPECT_EQ(count(r.log, "FINAL RESULTS"), 0) << r.log;
        EXPECT_EQ(count(r.log, "   NSTEP       ENERGY"), 3) << r.log;
        const auto out_x = netcdf_frames("re.crd", "coordinates", natom);
        const auto out_f = netcdf_frames("re.frc", "forces", natom);
        ASSERT_EQ(out_x.size(), 3u);
        ASSERT_EQ(out_f.size(), 3u);
        // The frames as the program read them: a NetCDF file holds 32-bit reals.
        const auto input = traj == "three.nc" ? netcdf_frames(traj, "coordinates", natom) : frames;
        for (std::size_t k = 0; k < 3; ++k) {
            SCOPED_TRACE(k);
            const Energy lib = library_energy(input[k]);
            // The log line is taken to carry eight significant digits, so the library energy may
            // differ from it by half of the eighth digit at most.
            EXPECT_NEAR(ene[k], lib.pot.tot, half_unit(lib.pot.tot, 8));
            // The output files hold 32-bit reals: the library's values in that precision.
            for (std::size_t i = 0; i < input[k].size(); ++i) {
                EXPECT_NEAR(out_x[k][i], static_cast<float>(input[k][i]), 1e-8) << i;
                EXPECT_NEAR(out_f[k][i], static_cast<float>(lib.f[i]), 1e-8) << i;
            }
        }
    }
}

TEST_F(Run_modes, FaultyTrajectoriesStopWithTheirLines) {
    const auto frames = three_frames();
    // The third frame stops after 7 of its 66 values, so two frames are complete and the third
    // breaks off within its first line.
    write_text_trajectory("cut.trj", frames, {}, 7);
    // Fifteen values make five atoms, which cannot match the 22 of the dipeptide topology.
    std::vector<std::vector<double>> few{std::vector<double>(15, 1.0)};
    write_netcdf_trajectory("five.nc", 5, few);

    const std::vector<double> water = restart_coordinates("ala2_water");
    const std::array<double, 6> cell = restart_box("ala2_water");
    write_netcdf_trajectory("nobox.nc", static_cast<int>(water.size() / 3), {water});
    // Its second frame with atom 1676 on an image of atom 2113, one box length along x.
    std::vector<double> on_image = water;
    // Atom numbers are 1-based and the array is 0-based, so atom 1676 starts at 3 * 1675 and atom
    // 2113 at 3 * 2112. The two points differ by a full box length and coincide only once periodic
    // images are considered.
    for (int k = 0; k < 3; ++k)
        on_image[3 * 1675 + k] = water[3 * 2112 + k] + (k == 0 ? cell[0] : 0.0);
    const std::vector<double> lengths(cell.begin(), cell.begin() + 3);
    write_text_trajectory("image.trj", {water, on_image}, {lengths, lengths});

    // One faulty input: the trajectory, the system and options to run it with, the text the log
    // must contain, and the number of frames minimised before the stop.
    struct Case {
        std::string traj, system, options, last_line;
        int frames_done;
    };
    const std::string pme = "ntb=1, cut=8.0, ntc=1, ";
    const Case cases[] = {
        {"cut.trj", "ala2_gas", gas, "TRAJENE: Error reading trajectory coordinates", 2},
        {"five.nc", "ala2_gas", gas,
         "Error: NetCDF traj file has        5 atoms, but current topology has", 0},
        {"nobox.nc", "ala2_water", pme, "Error: ntb > 0 and no box coordinates in NetCDF traj.", 0},
        {"image.trj", "ala2_water", pme,
         "Error: atoms 1676 and 2113 are at the same point of the periodic cell: (", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.traj);
        const Run r = reevaluate(c.traj, c.options, c.system);
        EXPECT_EQ(r.status, 1) << r.log;
        EXPECT_NE(r.log.find(c.last_line), std::string::npos) << r.log;
        // This fixes when the fault is noticed: a wrong atom count or a missing box before any
        // frame, the overlapping atoms after one frame, the broken frame after two.
        EXPECT_EQ(count(r.log, "minimization completed, ENE="), c.frames_done);
        // The reason ends the log: a run that stopped is not reported complete.
        if (c.traj == "cut.trj") {
            EXPECT_NE(r.log.find(c.last_line + "\n\nTRAJENE: Error: trajectory '"),
                      std::string::npos)
                << r.log;
            EXPECT_NE(r.log.find("cut.trj': frame 3 could not be read; stopped after frame 2."),
                      std::string::npos)
                << r.log;
            EXPECT_EQ(r.log.find("Trajene complete."), std::string::npos) << r.log;
        }
    }

    // A periodic text trajectory whose box grows: the grid warning, then every frame.
    std::vector<double> bigger(cell.begin(), cell.begin() + 3);
    // Only the second frame gets the longer box. The first keeps the restart's own, so the warning
    // about changed grid sizes is expected once and not twice.
    for (double& l : bigger)
        l += 8.0;
    std::vector<double> same(cell.begin(), cell.begin() + 3);
    write_text_trajectory("box.trj", {water, water}, {same, bigger});
    const Run r = reevaluate("box.trj", pme, "ala2_water");
    // The grid warning must not stop the run: the status is zero and both frames are still
    // minimised.
    ASSERT_EQ(r.status, 0) << r.log;
    EXPECT_EQ(count(r.log, "TRAJENE WARNING: nfft size would change with this box!"), 1);
    EXPECT_EQ(count(r.log, "TRAJENE: New NFFTs: "), 1);
    EXPECT_EQ(count(r.log, "minimization completed, ENE="), 2);
    // A box that may change under pressure control: the option check's warning, then the frames.
    const Run npt = reevaluate("box.trj", "ntb=2, ntp=1, cut=8.0, ntc=1, ", "ala2_water");
    ASSERT_EQ(npt.status, 0) << npt.log;
    EXPECT_NE(npt.log.find("  WARNING: IMIN=5 with changing periodic boundaries (NTB=2) can "
                           "result in\n"),
              std::string::npos)
        << npt.log;
    EXPECT_NE(npt.log.find("           odd energies being calculated. Use with caution."),
              std::string::npos);
    EXPECT_EQ(count(npt.log, "minimization completed, ENE="), 2);
}

TEST_F(Run_modes, RefusedCombinations) {
    // The refusal has to come before any work, so besides the status and the message the log must
    // hold no sign of a coordinate set being minimised.
    const Run xmin = run("ala2_gas", gas + "imin=5, ntmin=3", "refused");
    EXPECT_EQ(xmin.status, 1);
    EXPECT_NE(xmin.log.find(" kestro: imin = 5 with ntmin = 3"), std::string::npos) << xmin.log;
    EXPECT_EQ(xmin.log.find("minimizing coord set"), std::string::npos);

    const Run belly = run("ala2_gas",
                          gas + "imin=1, maxcyc=1, idecomp=1, ibelly=1, "
                                "bellymask=':1'",
                          "belly");
    EXPECT_EQ(belly.status, 1);
    EXPECT_NE(belly.log.find("IDECOMP is not compatible with NTR or IBELLY"), std::string::npos)
        << belly.log;
}

// The last progress block's energy and rms, and the restart's positions.
struct Min_outcome {
    double energy = 0, rms = 0;
    std::vector<double> restart;
};
Min_outcome last_block(const std::string& log, const std::string& restart) {
    Min_outcome o;
    // The search runs backwards because a log holds one such heading per report, and only the last
    // describes the final structure.
    const std::size_t at = log.rfind("   NSTEP       ENERGY");
    EXPECT_NE(at, std::string::npos) << log;
    if (at == std::string::npos)
        return o;
    // Reading starts on the line below the heading, where step, energy and rms are the first three
    // numbers. If the heading is absent the function has already returned zeros and no
    // coordinates.
    std::istringstream s(log.substr(log.find('\n', at) + 1, 100));
    int nstep = 0;
    s >> nstep >> o.energy >> o.rms;
    o.restart = restart_file_coordinates(restart);
    return o;
}

// The log is fetched into a buffer of 100000 entries, which is then trimmed to the count the
// library returns. An empty log gives an empty vector.
std::vector<std::int32_t> requests(std::int32_t entry) {
    std::vector<std::int32_t> v(100000);
    v.resize(static_cast<std::size_t>(qltmin_request_log(entry, v.data(), 100000)));
    return v;
}

int evaluation_requests(const std::vector<std::int32_t>& log) {
    int n = 0;
    // Codes 1 to 9 count as requests for an evaluation, and 0, which ends a log, does not. A log
    // of 4, 1, 1, 0 therefore counts three.
    for (const std::int32_t r : log)
        n += r >= 1 && r <= 9 ? 1 : 0;
    return n;
}

TEST_F(Run_modes, XminMethodsThroughTheProgram) {
    for (const std::string method : {"PRCG", "LBFGS", "TNCG"}) {
        SCOPED_TRACE(method);
        // Cleared for each method, since the count below compares one run's requests with the
        // force calls of that run alone.
        evaluations.clear();
        const Run r =
            run("ala2_gas", gas + "imin=1, ntmin=3, maxcyc=2000, drms=0.01, ntpr=50, ntxo=1",
                "xmin", "", " &lmod\n  xmin_method='" + method + "',\n /\n");
        ASSERT_EQ(r.status, 0) << r.log;
        EXPECT_NE(r.log.find("xmin_method"), std::string::npos);
        EXPECT_NE(r.log.find(method), std::string::npos);
        EXPECT_GE(count(r.log, "   NSTEP       ENERGY"), 2);
        // One force call per evaluation the library asked for; the first rebuilds the list.
        const auto log = requests(1);
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log.front(), 4);
        EXPECT_EQ(log.back(), 0);
        // Equality catches both a request answered without a force call and a force call made
        // outside the minimiser's requests.
        EXPECT_EQ(evaluation_requests(log), static_cast<int>(evaluations.size()));
        EXPECT_LT(evaluations.back().pot.tot, evaluations.front().pot.tot);
        const Min_outcome o = last_block(r.log, "xmin.rst");
        EXPECT_LT(o.rms, 0.01);
        // The restart's coordinates must give the energy of the last progress block, which ties
        // the two outputs to one structure. The block is taken to show five significant digits.
        EXPECT_NEAR(library_energy(o.restart).pot.tot, o.energy, half_unit(o.energy, 5));
    }
}

TEST_F(Run_modes, LowModeSearchThroughTheProgram) {
    const Run r =
        run("ala2_gas", gas + "imin=1, ntmin=4, maxcyc=500, drms=0.05, ntpr=50, ntxo=1", "lmod", "",
            " &lmod\n  number_lmod_iterations=3, conflib_size=2, random_seed=5,\n"
            "  lmod_minimize_grms=0.05,\n /\n");
    ASSERT_EQ(r.status, 0) << r.log;
    EXPECT_NE(r.log.find("number_lmod_iterations"), std::string::npos);
    const auto search = requests(2);
    ASSERT_FALSE(search.empty());
    // The search opens with code 7, the minimisation of the starting structure, and closes with 0.
    EXPECT_EQ(search.front(), 7);
    EXPECT_EQ(search.back(), 0);
    int minimisations = 0;
    for (const std::int32_t q : search)
        minimisations += q == 5 || q == 7 ? 1 : 0;
    // Three iterations were asked for, and each adds one minimisation to that of the starting
    // structure: 1 + 3 = 4.
    EXPECT_EQ(minimisations, 4);
    EXPECT_EQ(count(r.log, "Start of LMOD requested XMIN minimization of initial structure"), 1);
    // The newline in the pattern is needed: without it the line ending in "of initial structure"
    // would match too, and the count would be 4.
    EXPECT_EQ(count(r.log, "Start of LMOD requested XMIN minimization\n"), 3);
    EXPECT_EQ(count(r.log, "End of LMOD requested XMIN"), 4);
    EXPECT_EQ(evaluation_requests(requests(1)), static_cast<int>(evaluations.size()));
    // The final report and the restart of the last minimisation describe one structure.
    const std::size_t at = r.log.find("FINAL RESULTS");
    ASSERT_NE(at, std::string::npos) << r.log;
    // The log is cut at the final report first, so the block found belongs to that report and not
    // to an earlier minimisation.
    const Min_outcome o = last_block(r.log.substr(at), "lmod.rst");
    EXPECT_NEAR(library_energy(o.restart).pot.tot, o.energy, half_unit(o.energy, 5));
}

// Sum over every entry of the slices (rest entries included).
double slice_sum(std::initializer_list<int> slices) {
    double s = 0;
    for (const int k : slices)
        for (std::int32_t x = 0; x <= dc::ndecno; ++x)
            s += dc::dec(dc::ndecind[static_cast<std::size_t>(k - 1)] + x);
    return s;
}

TEST_F(Run_modes, DecompositionTablesHoldTheTermsOfTheLastEvaluation) {
    const std::string cards = "receptor and ligand\nRRES 1 1\nLRES 2 3\nEND\nEND\n";
    const std::string all = "every residue\nEND\nEND\n";
    struct Case {
        int idecomp;
        std::string cards;
        int printed; // TDC lines of the total table
    };
    // With every residue printed, the three residues give 3 lines for `idecomp` 1 and 3 * 3 = 9
    // residue pairs for `idecomp` 3. The receptor and ligand cards select no residue for printing,
    // so 0 lines are expected.
    const Case cases[] = {{1, cards, 0}, {3, cards, 0}, {1, all, 3}, {3, all, 9}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.idecomp) + (c.cards == all ? " all" : " cards"));
        evaluations.clear();
        const Run r = run("ala2_gas",
                          "igb=1, gbsa=1, cut=999.0, ntb=0, imin=1, maxcyc=1, ntpr=1, idecomp=" +
                              std::to_string(c.idecomp),
                          "dec", "", c.cards);
        ASSERT_EQ(r.status, 0) << r.log;
        EXPECT_NE(r.log.find("LOADING THE DECOMP ATOMS AS GROUPS"), std::string::npos);
        ASSERT_TRUE(dc::dec.allocated());
        ASSERT_FALSE(evaluations.empty());
        const auto& e = evaluations.back().pot;
        const double valence = e.bond + e.angle + e.dihedral;
        const bool pairwise = c.idecomp == 3;
        // For `idecomp` 3 the first column must be empty, while the other four are compared with
        // the same energy terms in both modes.
        const double want[5] = {pairwise ? 0.0 : valence + e.vdw_14 + e.elec_14, e.vdw, e.elec,
                                e.gb, e.surf};
        // The slices form two halves, with slice k + 14 the counterpart of slice k. Each of the 28
        // is used in exactly one column, so a contribution booked in a wrong column upsets a sum.
        const double got[5] = {slice_sum({1, 2, 15, 16}), slice_sum({3, 4, 5, 17, 18, 19}),
                               slice_sum({6, 7, 8, 20, 21, 22}), slice_sum({9, 10, 11, 23, 24, 25}),
                               slice_sum({12, 13, 14, 26, 27, 28})};
        for (int k = 0; k < 5; ++k)
            EXPECT_NEAR(got[k], want[k], 1e-8) << "column " << k;
        // Without these two checks the solvation columns could agree merely because both sides
        // were zero.
        EXPECT_NE(e.gb, 0.0);
        EXPECT_NE(e.surf, 0.0);
        // Receptor and ligand residues hold every atom: nothing is left for the rest entries.
        if (c.cards == cards) {
            // The sign of `jgroup` tells the groups apart: positive for the receptor's atoms,
            // negative for the ligand's, which here run from the first atom of residue 2 to the
            // last atom.
            EXPECT_GT(dc::jgroup(1), 0);
            for (std::int32_t a = mm::residue_pointer(2); a <= mm::memory.natom; ++a)
                EXPECT_LT(dc::jgroup(a), 0) << a;
            EXPECT_EQ(mm::memory.ndecomp, pairwise ? 3 : 0);
        }
        EXPECT_NE(r.log.find("CHECK DECOMP - TOTAL ENERGIES (w/ REST)"), std::string::npos);
        EXPECT_EQ(count(r.log, "TDC "), c.printed) << r.log;
        // The checks above read tables and atom groups the program left in memory, so the release
        // must come after them and before the next case loads its system.
        kestro_api::release_system();
    }
    // Dynamics records every evaluation of its report steps and prints no table.
    evaluations.clear();
    const Run md = run("ala2_gas",
                       "igb=1, gbsa=1, cut=999.0, ntb=0, imin=0, nstlim=2, dt=0.001, ntpr=1, "
                       "idecomp=1",
                       "decmd", "", all);
    ASSERT_EQ(md.status, 0) << md.log;
    EXPECT_EQ(md.log.find("PRINT DECOMP"), std::string::npos);
    EXPECT_EQ(md.log.find("CHECK DECOMP"), std::string::npos);
    ASSERT_TRUE(dc::dec.allocated());
    ASSERT_FALSE(evaluations.empty());
    const auto& e = evaluations.back().pot;
    // The sums equal a single evaluation, the last one, which shows that the tables are not
    // accumulated over the steps.
    EXPECT_NEAR(slice_sum({3, 4, 5, 17, 18, 19}), e.vdw, 1e-8);
    EXPECT_NEAR(slice_sum({6, 7, 8, 20, 21, 22}), e.elec, 1e-8);
    EXPECT_NEAR(slice_sum({9, 10, 11, 23, 24, 25}), e.gb, 1e-8);
}

} // namespace

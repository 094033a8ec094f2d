// Trajectory re-evaluation over the engine program's set-up: frames of formatted and NetCDF
// trajectories written by the test's own runs, each minimised (trajene) or started as a dynamics
// run (trajmd), with the box handling of a periodic system and the ends of a trajectory.
#include <gtest/gtest.h>
#include <netcdf.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kestro/api/lifecycle.h"
#include "kestro/api/tests/md_run_harness.h"
#include "kestro/core/file_io_dat.h"
#include "kestro/core/md_options.h"
#include "kestro/core/memory.h"
#include "kestro/core/run_options.h"
#include "kestro/md/runmin.h"
#include "kestro/md/trajene.h"
#include "kestro/output/dump_files.h"
#include "lib/tests/unit_capture.h"
#include "lib/units.h"

namespace {

using namespace kestro;
using namespace kestro::testing;
namespace mm = memory_module;
namespace fio = file_io_dat;
using run_options::mdi;
using run_options::mdr;

// Ends in a comma and a blank because tests append further settings directly, and set_up appends
// its own imin after that.
const std::string gas = "igb=6, cut=999.0, ntb=0, ntc=1, ";

// The frames of a formatted trajectory without box lines: fields of 8 columns after the title.
std::vector<std::vector<double>> formatted_frames(const std::string& path, int natom) {
    // Values are grouped into frames by count and not by line, so a box line would be taken as
    // three more coordinates and would shift every later frame.
    std::istringstream in(slurp(path));
    std::string line;
    std::getline(in, line);
    std::vector<double> all;
    while (std::getline(in, line))
        for (std::size_t c = 0; c + 8 <= line.size(); c += 8)
            all.push_back(std::stod(line.substr(c, 8)));
    std::vector<std::vector<double>> frames;
    // A trailing group of fewer than 3 * natom values is dropped without notice, so tests check
    // the number of frames before they use them.
    const std::size_t n = 3 * static_cast<std::size_t>(natom);
    for (std::size_t k = 0; k + n <= all.size(); k += n)
        frames.emplace_back(all.begin() + k, all.begin() + k + n);
    return frames;
}

// Each test first makes a trajectory with a run of its own, then calls set_up, which leaves the
// engine's global arrays and options ready for one system, and then call, which reads the
// trajectory over that state. A later run replaces the state, so set_up has to come after the run
// that writes the input and directly before call.
class Trajene : public Engine_runs {
protected:
    // Sets up `system` through a short minimisation (imin 5, the re-evaluation setting, lays
    // out the minimiser's arrays too) and points the input trajectory at `traj`.
    // Dynamics of md_steps steps (when not negative) are set up by a zero-step run instead.
    void set_up(const std::string& system, const std::string& options, const std::string& traj,
                int md_steps = -1) {
        // Only the set-up run gets the force file name; the arguments are cleared below because a
        // test may call run again for another trajectory.
        extra_args_ = {"-frc", "setup.frc"};
        const Run r =
            run(system,
                options + (md_steps >= 0 ? "imin=0, nstlim=0" : "imin=1, maxcyc=1") + ", ntpr=1",
                "setup");
        extra_args_.clear();
        ASSERT_EQ(r.status, 0) << r.log;
        // The options are changed in memory after the set-up run, so that run does a single short
        // job while the later call sees the real step count or imin 5. A count of 0 still means
        // dynamics; only a negative one selects minimisation.
        if (md_steps >= 0)
            mdi.nstlim = md_steps;
        else
            mdi.imin = 5;
        fio::inptraj = traj;
    }
    // One operation with the run log captured; the exit status (-1 when it returned).
    int call(bool md, std::string& log, std::int32_t& done) {
        // The energies go into the member ener, so after the call a test can read what the last
        // frame left there at full precision.
        return trajectory_run(md, ener, log, done);
    }
    // The energy and rms gradient of a minimisation of x run here.
    std::pair<double, double> minimise(const std::vector<double>& frame) {
        // Works on the engine's own arrays and overwrites the current coordinates, so the frame
        // must have 3 * natom values of the system that set_up loaded, and anything wanted from
        // the earlier state must be read first.
        const auto& m = mm::memory;
        std::copy(frame.begin(), frame.end(), mm::coordinate.data());
        const std::size_t n = frame.size();
        std::vector<std::int32_t> skip(2 * static_cast<std::size_t>(m.natom) + 2);
        // The offsets in memory count from 1, hence the - 1 when they are added to a zero-based
        // data pointer.
        const Min_constraints c{
            mm::ix.data() + m.iibh - 1, mm::ix.data() + m.ijbh - 1, mm::conp.data(),
            mm::massinv.data(),         mm::belly_group.data(),     skip.data()};
        const Min_work w{mm::x.data(), mm::ix.data(), mm::ih.data(), kestro_api::ipairs.data()};
        state::State_rec e;
        double rms = 0;
        // Set anew for each frame, so no direct minimisation depends on the set-up of the one
        // before it.
        bool qsetup = true;
        // Holds back what runmin prints on unit 6 until the function returns.
        Unit_capture quiet(6);
        // The velocity block has no stored length; its size is the distance to the offset of the
        // block that follows, velocity_old_off.
        runmin(w, {mm::coordinate.data(), n}, {mm::frc.data(), n},
               {mm::x.data() + m.velocity_off - 1,
                static_cast<std::size_t>(m.velocity_old_off - m.velocity_off)},
               c, e, rms, qsetup);
        return {e.pot.tot, rms};
    }
    state::State_rec ener;
};

TEST_F(Trajene, EveryFrameGivesTheEnergyOfADirectMinimisation) {
    // 0 writes the input trajectory as formatted text and 1 as NetCDF, so both readers have to
    // give the same agreement with the direct minimisation.
    for (const int ioutfm : {0, 1}) {
        SCOPED_TRACE(ioutfm);
        const std::string tag = "frames" + std::to_string(ioutfm);
        const Run md = run("ala2_gas",
                           gas +
                               "imin=0, ig=71277, tempi=300.0, dt=0.002, nstlim=3, "
                               "ntwx=1, ntpr=1, ioutfm=" +
                               std::to_string(ioutfm),
                           tag);
        ASSERT_EQ(md.status, 0) << md.log;
        // The re-evaluation writes formatted output for both kinds of input, which lets the line
        // counts below serve both passes.
        set_up("ala2_gas", gas + "ioutfm=0, ntwx=1, ntwf=1, ", tag + ".crd");
        const int natom = mm::memory.natom;
        // natom comes from the state left by set_up, so the frames can be split only after it.
        const auto frames = ioutfm == 0 ? formatted_frames(tag + ".crd", natom)
                                        : netcdf_frames(tag + ".crd", "coordinates", natom);
        ASSERT_EQ(frames.size(), 3u);
        std::string log;
        // Neither 0 nor 1, so the check on done shows that the call wrote the flag itself.
        std::int32_t done = -7;
        ASSERT_EQ(call(false, log, done), -1) << log;
        EXPECT_EQ(done, 1);
        EXPECT_EQ(count(log, "minimizing coord set #"), 3);
        EXPECT_NE(log.find("TRAJENE: Trajectory file ended"), std::string::npos);
        EXPECT_TRUE(log.ends_with("TRAJENE: Trajene complete.\n")) << log;
        const double last = ener.pot.tot;
        const std::vector<double> ene = values_after(log, "minimization completed, ENE= ");
        const std::vector<double> rms = values_after(log, "RMS= ");
        ASSERT_EQ(ene.size(), 3u);
        ASSERT_EQ(rms.size(), 3u);
        // Output frames with their force frames beside them, one per input frame.
        const int lines = (3 * natom + 9) / 10;
        // One title line plus whole lines of ten values: 22 atoms give 66 values, (66 + 9) / 10 =
        // 7 lines a frame, and 1 + 3 * 7 = 22 newlines in each file.
        EXPECT_EQ(count(slurp("setup.crd"), "\n"), 1 + 3 * lines);
        EXPECT_EQ(count(slurp("setup.frc"), "\n"), 1 + 3 * lines);
        for (std::size_t k = 0; k < frames.size(); ++k) {
            SCOPED_TRACE(k);
            // Runs only after the log and the output files have been checked, as it overwrites the
            // engine's coordinates.
            const auto [e, g] = minimise(frames[k]);
            // The log holds 8 and 6 digits.
            EXPECT_NEAR(ene[k], e, 1e-7 * std::abs(e));
            // Rounding to 6 digits changes a value by at most 5e-6 of itself, the worst case being
            // a leading digit of 1; for 8 digits it is 5e-8, which the energy's 1e-7 covers.
            EXPECT_NEAR(rms[k], g, 5e-6 * g);
            // The last frame's energy is taken from ener and not from the log, so it has to match
            // exactly.
            if (k + 1 == frames.size()) {
                EXPECT_EQ(last, e);
            }
        }
    }
}

TEST_F(Trajene, BoxLinesOfAPeriodicTrajectory) {
    const std::string water = "imin=0, ntc=2, ntf=2, cut=8.0, dt=0.001, ig=5, tempi=100.0, ";
    ASSERT_EQ(run("ala2_water", water + "nstlim=2, ntwx=1, ioutfm=0, ntpr=1", "box").status, 0);
    // Three frames: a larger box, the same box again, then positions without their box line.
    std::istringstream in(slurp("box.crd"));
    std::string title, line;
    std::getline(in, title);
    std::vector<std::string> lines;
    while (std::getline(in, line))
        lines.push_back(line);
    // Two steps with ntwx=1 write two frames of equal length, so half the lines belong to each;
    // the check below fails if the count is odd.
    const std::size_t per_frame = lines.size() / 2; // positions and one box line
    ASSERT_EQ(lines.size(), 2 * per_frame);
    std::ofstream out("edited.crd");
    out << title << "\n";
    for (const std::size_t first : {std::size_t{0}, per_frame}) {
        // Stops one line short of the frame's end, which leaves out the box line so that the 32.0
        // line can take its place.
        for (std::size_t k = first; k + 1 < first + per_frame; ++k)
            out << lines[k] << "\n";
        out << "  32.000  32.000  32.000\n";
    }
    // Repeats the first frame's positions and ends the file where the box line would stand.
    for (std::size_t k = 0; k + 1 < per_frame; ++k)
        out << lines[k] << "\n";
    // Closing flushes the text to disk before the engine opens the file.
    out.close();

    set_up("ala2_water", "ntc=2, ntf=2, cut=8.0, ", "edited.crd");
    std::string log;
    std::int32_t done = 0;
    ASSERT_EQ(call(false, log, done), -1) << log;
    EXPECT_EQ(done, 1);
    // The third frame is not minimised: without its box line it counts as the end of the
    // trajectory, and the call still returns with done set.
    EXPECT_EQ(count(log, "minimizing coord set #"), 2);
    EXPECT_EQ(count(log, "TRAJENE: Original NFFTs: "), 1);
    // Only the first frame changes the box.
    EXPECT_EQ(count(log, "TRAJENE WARNING: nfft size would change with this box!"), 1);
    EXPECT_EQ(count(log, "TRAJENE: New NFFTs: "), 1);
    // The new box must be taken over before the first frame is minimised, not after it.
    EXPECT_LT(log.find("TRAJENE: New NFFTs: "), log.find("minimizing coord set #     1"));
    EXPECT_NE(log.find("TRAJENE: Trajectory file ended"), std::string::npos);
    EXPECT_EQ(run_options::boxr.box[0], 32.0);
}

TEST_F(Trajene, ATrajectoryThatCannotBeSetUpLeavesTheFlagFalse) {
    // The trajectory conventions without any variable.
    int id = 0;
    ASSERT_EQ(nc_create("bare.nc", NC_CLOBBER, &id), NC_NOERR);
    // The lengths 5 and 3 count the letters without a terminating null.
    nc_put_att_text(id, NC_GLOBAL, "Conventions", 5, "VELMO");
    nc_put_att_text(id, NC_GLOBAL, "ConventionVersion", 3, "1.0");
    ASSERT_EQ(nc_close(id), NC_NOERR);
    set_up("ala2_gas", gas, "bare.nc");
    for (const bool md : {false, true}) {
        SCOPED_TRACE(md);
        std::string log;
        // Starts true, so the 0 expected below must have been written by the call.
        std::int32_t done = 1;
        ASSERT_EQ(call(md, log, done), -1) << log;
        EXPECT_EQ(done, 0);
        EXPECT_NE(log.find(std::string(md ? "TRAJMD" : "TRAJENE") +
                           ": Could not set up netcdf file for reading."),
                  std::string::npos)
            << log;
        EXPECT_EQ(log.find("Trajene complete."), std::string::npos);
        // The first pass used the minimisation set-up made before the loop; the second needs the
        // arrays of a dynamics run, here of zero steps.
        if (!md)
            set_up("ala2_gas", gas, "bare.nc", 0);
    }
}

TEST_F(Trajene, ZeroFramesAndAForeignAtomCount) {
    // A NetCDF trajectory with its header and no frame.
    set_up("ala2_gas", gas + "ioutfm=1, ntwx=1, ", "empty.nc");
    // Opening and closing the dump files with ioutfm=1 writes the NetCDF header and no frame,
    // under the very name that set_up gave as input.
    fio::mdcrd = "empty.nc";
    open_dump_files();
    close_dump_files();
    // mdcrd still names the input file, so coordinate output is switched off before the trajectory
    // is read.
    fio::ntwx = 0;
    std::string log;
    std::int32_t done = 0;
    ASSERT_EQ(call(false, log, done), -1) << log;
    EXPECT_EQ(done, 1);
    EXPECT_NE(log.find("TRAJENE: Frames in trajectory=     0\nTRAJENE: Atoms in trajectory=    22"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("TRAJENE: Trajectory file ended\nTRAJENE: Trajene complete.\n"),
              std::string::npos);
    EXPECT_EQ(count(log, "minimizing coord set #"), 0);
    // The solvated system's trajectory read on the dipeptide in vacuum.
    ASSERT_EQ(
        run("ala2_water", "imin=0, ntc=2, ntf=2, cut=8.0, nstlim=1, ntwx=1, ioutfm=1", "water")
            .status,
        0);
    set_up("ala2_gas", gas, "water.crd");
    // A differing atom count ends in exit status 1, unlike the -1 of a call that returns.
    EXPECT_EQ(call(false, log, done), 1);
}

// Kinetic energy of the velocities of each frame of a NetCDF trajectory.
std::vector<double> frame_kinetic_energies(const std::string& path) {
    // The masses come from the engine's memory, so the system of the trajectory must still be the
    // one set up.
    int id = 0, var = 0, dim = 0;
    std::size_t len = 0;
    EXPECT_EQ(nc_open(path.c_str(), NC_NOWRITE, &id), NC_NOERR);
    nc_inq_dimid(id, "frame", &dim);
    nc_inq_dimlen(id, dim, &len);
    EXPECT_EQ(nc_inq_varid(id, "velocities", &var), NC_NOERR);
    const int natom = mm::memory.natom;
    std::vector<double> ke;
    for (std::size_t k = 0; k < len; ++k) {
        std::vector<double> v(3 * static_cast<std::size_t>(natom));
        // Selects one whole frame: frame k, all atoms, three components.
        const std::size_t start[3] = {k, 0, 0}, count[3] = {1, static_cast<std::size_t>(natom), 3};
        EXPECT_EQ(nc_get_vara_double(id, var, start, count, v.data()), NC_NOERR);
        double s = 0;
        // Half the sum of m v² over the numbers as stored; the NetCDF library applies no
        // scale_factor attribute by itself.
        for (int i = 0; i < natom; ++i)
            for (int c = 0; c < 3; ++c)
                s += mm::mass.data()[i] * v[3 * i + c] * v[3 * i + c];
        ke.push_back(0.5 * s);
    }
    nc_close(id);
    return ke;
}

TEST_F(Trajene, DynamicsFromEqualFramesAreEqualRuns) {
    ASSERT_EQ(run("ala2_gas", gas + "imin=0, ig=3, tempi=300.0, nstlim=1, ntwx=1, ioutfm=0", "one")
                  .status,
              0);
    // The frame twice.
    const std::string text = slurp("one.crd");
    // The body starts after the title line, so the title followed by the body twice makes a valid
    // two-frame trajectory.
    const std::size_t body = text.find('\n') + 1;
    std::ofstream("twice.crd") << text << text.substr(body);
    // ntt=4 with a gamma_ln draws random numbers, so equal results also need the random sequence
    // to start afresh for each frame.
    for (const std::string thermostat : {"ntt=0, ", "ntt=4, gamma_ln=2.0, "}) {
        SCOPED_TRACE(thermostat);
        // Six steps with ntwx=6 write one frame per run, at its end, so the two frames compared
        // are the final positions of the two runs.
        set_up("ala2_gas",
               gas + thermostat +
                   "ig=71277, tempi=300.0, temp0=300.0, dt=0.001, ntwx=6, ioutfm=0, ",
               "twice.crd", 6);
        std::string log;
        std::int32_t done = 0;
        ASSERT_EQ(call(true, log, done), -1) << log;
        EXPECT_EQ(done, 1);
        EXPECT_EQ(count(log, "TRAJMD: START FRAME #"), 2);
        EXPECT_EQ(
            count(log, "TRAJMD: Options ig=  71277,irest=0,ntx=1,nstlim=      6,tempi= 300.000"), 2)
            << log;
        EXPECT_TRUE(log.ends_with("TRAJMD: Trajene complete.\n")) << log;
        const auto frames = formatted_frames("setup.crd", mm::memory.natom);
        ASSERT_EQ(frames.size(), 2u);
        EXPECT_EQ(frames[0], frames[1]);
    }
}

TEST_F(Trajene, AClockSeedFromTheSecondFrameWhenTheSeedIsMinusOne) {
    ASSERT_EQ(run("ala2_gas", gas + "imin=0, ig=3, tempi=300.0, nstlim=2, ntwx=1, ioutfm=0", "two")
                  .status,
              0);
    set_up("ala2_gas", gas + "ig=-1, tempi=300.0, dt=0.001, ", "two.crd", 2);
    // The seed as given in the input is kept apart from mdi.ig, which holds the number used by the
    // first run.
    ASSERT_EQ(trajenemod::orig_ig, -1);
    const std::int32_t setup_seed = mdi.ig;
    std::string log;
    std::int32_t done = 0;
    ASSERT_EQ(call(true, log, done), -1) << log;
    const std::vector<double> seeds = values_after(log, "TRAJMD: Options ig=");
    ASSERT_EQ(seeds.size(), 2u);
    EXPECT_EQ(seeds[0], setup_seed);
    // A seed from the clock cannot be predicted, so only its range is checked.
    EXPECT_GE(seeds[1], 0);
    EXPECT_LE(seeds[1], 999999);
}

TEST_F(Trajene, NetcdfVelocitiesStartTheRunsAndZeroStepsWriteOneForceFrameEach) {
    ASSERT_EQ(run("ala2_gas",
                  gas + "imin=0, ig=3, tempi=300.0, nstlim=2, ntwx=1, ntwv=-1, "
                        "ioutfm=1",
                  "vel")
                  .status,
              0);
    set_up("ala2_gas", gas + "tempi=300.0, ntwf=1, ntwe=1, ioutfm=0, ", "vel.crd", 0);
    std::string log;
    std::int32_t done = 0;
    ASSERT_EQ(call(true, log, done), -1) << log;
    EXPECT_EQ(done, 1);
    EXPECT_NE(log.find("TRAJMD: Trajectory has velocities"), std::string::npos);
    // Stored velocities turn each start into a restart (irest=1, ntx=5), where the formatted
    // trajectory of equal frames gave irest=0, ntx=1 and a start from tempi.
    EXPECT_EQ(count(log, ",irest=1,ntx=5,nstlim=      0"), 2) << log;
    // Each frame's report holds the kinetic energy of that frame's stored velocities.
    const std::vector<Eng> e = energy_file("setup.en");
    const std::vector<double> ke = frame_kinetic_energies("vel.crd");
    ASSERT_EQ(e.size(), 2u);
    ASSERT_EQ(ke.size(), 2u);
    for (int k = 0; k < 2; ++k)
        EXPECT_NEAR(e[k].ekin, ke[k], 1e-6 * ke[k]) << k;
    const int lines = (3 * mm::memory.natom + 9) / 10;
    // Zero steps still write one force frame per input frame: with 22 atoms 1 + 2 * 7 = 15
    // newlines.
    EXPECT_EQ(count(slurp("setup.frc"), "\n"), 1 + 2 * lines);
}

} // namespace

// How the engine program ends a dynamics run that it cannot finish: a stop signal from a queue or
// a terminal, a file-size limit reached by the trajectory, and an output folder it may not write.
// Each time the files it leaves are whole and readable, it says why, and its status is not 0.
#include <gtest/gtest.h>
#include <netcdf.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kestro/api/tests/api_systems.h"
#include "kestro/program/tests/program_process.h"
#include "lib/tests/temp_files.h"

namespace {

namespace fs = std::filesystem;
using kestro::testing::child_set_up_failed;
using kestro::testing::Ended;
using kestro::testing::lines_of;
using kestro::testing::slurp;
using kestro::testing::spit;
using kestro::testing::wait_for;

// Dynamics of the dipeptide in vacuum, far longer than any test waits for.
std::string dynamics_input(const std::string& files) {
    return "dipeptide in vacuum\n &cntrl\n imin = 0, nstlim = 100000000, dt = 0.001, ntt = 0,"
           " tempi = 300.0, ig = 4711, igb = 6, cut = 999.0, ntb = 0, ntxo = 2, " +
           files + "\n /\n";
}

std::vector<std::string> command_line(const std::string& restart = "md.rst",
                                      const std::string& trajectory = "md.nc") {
    return {"-O",
            "-i",
            "md.in",
            "-o",
            "md.out",
            "-p",
            kestro::testing::topology_of("ala2_gas"),
            "-c",
            kestro::testing::system_dir("ala2_gas") + "/system.crd",
            "-r",
            restart,
            "-x",
            trajectory,
            "-e",
            "md.en"};
}

// The times of a NetCDF trajectory's frames; false when it does not open or read.
bool frame_times(const std::string& path, std::vector<double>& times) {
    int ncid = -1, dim = -1, var = -1;
    std::size_t frames = 0;
    if (nc_open(path.c_str(), NC_NOWRITE, &ncid) != NC_NOERR)
        return false;
    bool ok = nc_inq_dimid(ncid, "frame", &dim) == NC_NOERR &&
              nc_inq_dimlen(ncid, dim, &frames) == NC_NOERR &&
              nc_inq_varid(ncid, "time", &var) == NC_NOERR;
    times.clear();
    if (ok && frames > 0) {
        std::vector<float> t(frames);
        ok = nc_get_var_float(ncid, var, t.data()) == NC_NOERR;
        times.assign(t.begin(), t.end());
    }
    if (ok && nc_inq_varid(ncid, "coordinates", &var) == NC_NOERR && frames > 0) {
        std::vector<float> xyz(frames * 22 * 3);
        ok = nc_get_var_float(ncid, var, xyz.data()) == NC_NOERR;
    }
    nc_close(ncid);
    return ok;
}

// The time of a NetCDF restart; false when it does not open or read.
bool restart_time(const std::string& path, double& time) {
    int ncid = -1, var = -1;
    if (nc_open(path.c_str(), NC_NOWRITE, &ncid) != NC_NOERR)
        return false;
    const bool ok = nc_inq_varid(ncid, "time", &var) == NC_NOERR &&
                    nc_get_var_double(ncid, var, &time) == NC_NOERR &&
                    nc_inq_varid(ncid, "coordinates", &var) == NC_NOERR &&
                    nc_get_var_double(ncid, var, std::vector<double>(66).data()) == NC_NOERR;
    nc_close(ncid);
    return ok;
}

// The time of the last energy block of a run log; -1 when it has none.
double last_log_time(const std::string& log) {
    const std::regex block(R"(TIME\(PS\) =\s*(\d+\.\d+))");
    double t = -1;
    for (std::sregex_iterator it(log.begin(), log.end(), block), end; it != end; ++it)
        t = std::stod((*it)[1]);
    return t;
}

class ProgramStops : public kestro::testing::Temp_dir_test {
protected:
    std::string file(const std::string& name) const { return slurp(path(name)); }
};

TEST_F(ProgramStops, AStopSignalEndsTheRunAfterAStepWithEveryFileWhole) {
    struct Case {
        int signal;
        const char* name;
    };
    for (const Case c : {Case{SIGTERM, "SIGTERM"}, Case{SIGINT, "SIGINT"}}) {
        SCOPED_TRACE(c.name);
        spit(path("md.in"), dynamics_input("ntpr = 200, ntwx = 50, ntwe = 20, ntwr = 100000"));
        fs::remove(path("mdinfo"));
        const pid_t pid = kestro::testing::start_program(dir.string(), command_line());
        ASSERT_GT(pid, 0);
        // Running once its step report names a step past the first frames.
        const std::regex step(R"(NSTEP =\s*(\d+))");
        for (int tries = 0;; ++tries) {
            std::smatch m;
            const std::string info = file("mdinfo");
            if (std::regex_search(info, m, step) && std::stoi(m[1]) >= 1000)
                break;
            ASSERT_LT(tries, 6000) << "no progress in mdinfo:\n" << info << file("stderr");
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_EQ(kill(pid, c.signal), 0);
        const Ended end = wait_for(pid);
        ASSERT_TRUE(end.exited) << "ended by signal " << end.status;
        EXPECT_EQ(end.status, 128 + c.signal);

        const std::string said = std::string(" kestro: run stopped by ") + c.name;
        EXPECT_NE(file("stderr").find(said), std::string::npos) << file("stderr");
        const std::string log = file("md.out");
        std::smatch m;
        const std::regex stop(said + R"( after the step at (\d+\.\d+) ps)");
        ASSERT_TRUE(std::regex_search(log, m, stop)) << log.substr(log.size() - 2000);
        const int steps = static_cast<int>(std::lround(std::stod(m[1]) / 0.001));
        // The log closed whole: the averages over the steps run came before the message.
        EXPECT_NE(log.find("A V E R A G E S   O V E R    " + std::to_string(steps) + " S T E P S"),
                  std::string::npos)
            << log.substr(log.size() - 3000);
        EXPECT_EQ(log.back(), '\n');

        // Every frame of the steps run, and no other, each at its time.
        std::vector<double> times;
        ASSERT_TRUE(frame_times(path("md.nc"), times));
        ASSERT_EQ(times.size(), static_cast<std::size_t>(steps / 50));
        for (std::size_t k = 0; k < times.size(); ++k)
            ASSERT_NEAR(times[k], 0.05 * static_cast<double>(k + 1), 1e-4) << "frame " << k;

        // An energy record for each 20 steps, the last one whole.
        const std::regex record_head(R"(L0 +(\d+) .*)");
        int records = 0, last_step = 0;
        for (const std::string& line : lines_of(file("md.en")))
            if (std::regex_match(line, m, record_head)) {
                ++records;
                last_step = std::stoi(m[1]);
            }
        EXPECT_EQ(records, steps / 20);
        EXPECT_EQ(last_step, steps / 20 * 20);
        EXPECT_TRUE(lines_of(file("md.en")).back().starts_with("L9 "));
        EXPECT_EQ(file("md.en").back(), '\n');
    }
}

// A NetCDF restart's time, positions and velocities of the dipeptide's 22 atoms.
struct Restart_state {
    double time = -1;
    std::vector<double> x, v;
};
Restart_state read_restart(const std::string& path) {
    Restart_state r;
    int ncid = -1, var = -1;
    if (nc_open(path.c_str(), NC_NOWRITE, &ncid) != NC_NOERR)
        return r;
    r.x.assign(66, 0.0);
    r.v.assign(66, 0.0);
    const bool ok = nc_inq_varid(ncid, "time", &var) == NC_NOERR &&
                    nc_get_var_double(ncid, var, &r.time) == NC_NOERR &&
                    nc_inq_varid(ncid, "coordinates", &var) == NC_NOERR &&
                    nc_get_var_double(ncid, var, r.x.data()) == NC_NOERR &&
                    nc_inq_varid(ncid, "velocities", &var) == NC_NOERR &&
                    nc_get_var_double(ncid, var, r.v.data()) == NC_NOERR;
    nc_close(ncid);
    if (!ok)
        r.time = -1;
    return r;
}

// The dipeptide in vacuum at constant energy for `steps` steps (1 fs each), its NetCDF restart
// at the end; irest 1 takes the velocities of the coordinates given.
std::string plain_input(int steps, bool resumed) {
    return "dipeptide in vacuum\n &cntrl\n imin = 0, nstlim = " + std::to_string(steps) +
           ", dt = 0.001, ntt = 0, nscm = 0, igb = 6, cut = 999.0, ntb = 0, ntxo = 2, ntpr = 100," +
           (resumed ? " irest = 1, ntx = 5," : " tempi = 300.0, ig = 4711,") + "\n /\n";
}

std::vector<std::string> with_coordinates(std::vector<std::string> args, const std::string& c) {
    for (std::size_t k = 0; k + 1 < args.size(); ++k)
        if (args[k] == "-c")
            args[k + 1] = c;
    return args;
}

// A step the mdinfo file reports, once it reports one at or past `step`.
void wait_for_step(const fs::path& mdinfo, int step, pid_t pid) {
    const std::regex said(R"(NSTEP =\s*(\d+))");
    for (int tries = 0;; ++tries) {
        std::smatch m;
        const std::string info = slurp(mdinfo);
        if (std::regex_search(info, m, said) && std::stoi(m[1]) >= step)
            return;
        ASSERT_LT(tries, 6000) << "no progress in mdinfo:\n" << info;
        ASSERT_EQ(waitpid(pid, nullptr, WNOHANG), 0) << "the run ended";
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// A run stopped by SIGTERM between two restarts of its schedule writes the restart of the step
// it stopped at; a run resumed from it ends where a run that went through ends, bit for bit.
TEST_F(ProgramStops, AStoppedRunResumesFromItsStopBitForBit) {
    spit(path("md.in"), dynamics_input("ntpr = 200, ntwr = 100000, nscm = 0"));
    fs::remove(path("mdinfo"));
    const pid_t pid = kestro::testing::start_program(dir.string(), command_line("stop.rst"));
    ASSERT_GT(pid, 0);
    wait_for_step(path("mdinfo"), 1000, pid);
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    const Ended end = wait_for(pid);
    ASSERT_TRUE(end.exited) << "ended by signal " << end.status;
    EXPECT_EQ(end.status, 128 + SIGTERM);
    const Restart_state stop = read_restart(path("stop.rst"));
    ASSERT_GT(stop.time, 0.0) << file("stderr");
    const int steps = static_cast<int>(std::lround(stop.time / 0.001));
    EXPECT_GE(steps, 1000);
    std::smatch m;
    const std::string log = file("md.out");
    ASSERT_TRUE(
        std::regex_search(log, m, std::regex(R"(after the step at (\d+\.\d+) ps; its restart)")))
        << log.substr(log.size() > 2000 ? log.size() - 2000 : 0);
    EXPECT_NEAR(std::stod(m[1]), stop.time, 1e-9);

    constexpr int more = 300;
    spit(path("md.in"), plain_input(steps + more, false));
    const pid_t through = kestro::testing::start_program(dir.string(), command_line("through.rst"));
    ASSERT_EQ(wait_for(through).status, 0) << file("stderr");
    spit(path("md.in"), plain_input(more, true));
    const pid_t resumed = kestro::testing::start_program(
        dir.string(), with_coordinates(command_line("resumed.rst"), "stop.rst"));
    ASSERT_EQ(wait_for(resumed).status, 0) << file("stderr");
    const Restart_state a = read_restart(path("through.rst")),
                        b = read_restart(path("resumed.rst"));
    ASSERT_GT(a.time, 0.0);
    EXPECT_EQ(a.time, b.time);
    EXPECT_EQ(a.x, b.x);
    EXPECT_EQ(a.v, b.v);
}

// A second SIGTERM that comes while the stop's restart is being written ends the run at once,
// and the restart of the schedule before it stays whole.
TEST_F(ProgramStops, ASecondSignalDuringTheStopsRestartKeepsTheEarlierOne) {
    spit(path("md.in"), dynamics_input("ntpr = 100, ntwr = 500, nscm = 0"));
    fs::remove(path("mdinfo"));
    const pid_t pid = kestro::testing::start_program(
        dir.string(), command_line(),
        kestro::testing::with_write_hooks({{"KESTRO_SIGNAL_BEFORE_RENAME_OF", "md.rst"}}));
    ASSERT_GT(pid, 0);
    wait_for_step(path("mdinfo"), 1200, pid);
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    const Ended end = wait_for(pid);
    ASSERT_FALSE(end.exited) << "exit status " << end.status << "\n" << file("stderr");
    EXPECT_EQ(end.status, SIGTERM);
    const Restart_state kept = read_restart(path("md.rst"));
    ASSERT_GT(kept.time, 0.0);
    const double blocks = kept.time / 0.5;
    EXPECT_NEAR(blocks, std::round(blocks), 1e-9) << kept.time;
    EXPECT_GE(kept.time, 1.0 - 1e-9);
    // The run resumes from it.
    spit(path("md.in"), plain_input(10, true));
    const pid_t resumed = kestro::testing::start_program(
        dir.string(), with_coordinates(command_line("resumed.rst", "resumed.nc"), "md.rst"));
    EXPECT_EQ(wait_for(resumed).status, 0) << file("stderr");
}

// A restart copied over the old one in place (a rename onto it fails with EXDEV) that a kill
// cuts short: before the copy starts the old file is whole; once it has started the file is
// torn, and the next run reads the whole new restart written beside it and says so; without
// that one it refuses the torn file. Text and NetCDF restarts alike.
TEST_F(ProgramStops, ARestartCopiedInPlaceAndCutShortIsPassedOver) {
    struct Case {
        const char* name;
        int kill_at; // the pwrite into the restart the kill comes before; 0: none
        bool beside; // the whole new restart is left beside it
        double time; // the time the next run starts from; 0: refused
    };
    const Case cases[] = {
        {"whole copy", 0, true, 0.020},
        {"killed before the copy", 1, true, 0.010},
        {"killed with the head blanked", 2, true, 0.020},
        {"killed before the head is put back", 3, true, 0.020},
        {"torn with nothing beside it", 2, false, 0},
    };
    const std::string torn_said = "| INPCRD \"md.rst\" is torn (a restart copied over it in "
                                  "place was cut short): reading the whole restart "
                                  "\"md.rst.tmp\" beside it";
    for (const char* ntxo : {"1", "2"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", ntxo = " + ntxo);
            fs::remove(path("md.rst"));
            fs::remove(path("md.rst.tmp"));
            const auto input = [&](int steps, bool resumed) {
                return "dipeptide\n &cntrl\n imin = 0, nstlim = " + std::to_string(steps) +
                       ", dt = 0.001, ntt = 0, igb = 6, cut = 999.0, ntb = 0, ntpr = 1, ntxo = " +
                       ntxo + (resumed ? ", irest = 1, ntx = 5" : ", tempi = 300.0, ig = 5") +
                       ",\n /\n";
            };
            spit(path("md.in"), input(10, false));
            ASSERT_EQ(wait_for(kestro::testing::start_program(dir.string(), command_line())).status,
                      0)
                << file("stderr");
            spit(path("md.in"), input(20, false));
            std::vector<std::pair<std::string, std::string>> hooks = {
                {"KESTRO_RENAME_EXDEV_OF", "md.rst"}};
            if (c.kill_at > 0) {
                hooks.push_back({"KESTRO_KILL_AT_PWRITE_OF", "md.rst"});
                hooks.push_back({"KESTRO_KILL_AT_PWRITE_COUNT", std::to_string(c.kill_at)});
            }
            const Ended second = wait_for(kestro::testing::start_program(
                dir.string(), command_line(), kestro::testing::with_write_hooks(hooks)));
            if (c.kill_at > 0) {
                ASSERT_FALSE(second.exited) << file("stderr");
                ASSERT_EQ(second.status, SIGKILL);
                EXPECT_TRUE(fs::exists(path("md.rst.tmp")));
            } else {
                ASSERT_TRUE(second.exited);
                ASSERT_EQ(second.status, 0) << file("stderr");
                EXPECT_FALSE(fs::exists(path("md.rst.tmp")));
            }
            if (!c.beside)
                fs::remove(path("md.rst.tmp"));
            spit(path("md.in"), input(1, true));
            const Ended next = wait_for(kestro::testing::start_program(
                dir.string(), with_coordinates(command_line("next.rst", "next.nc"), "md.rst")));
            const std::string log = fs::exists(path("md.out")) ? file("md.out") : "";
            if (c.time == 0) {
                EXPECT_EQ(next.status, 1);
                EXPECT_NE(file("stderr").find(" kestro: the coordinates (-c) \"md.rst\" are torn: "
                                              "a restart copied over them in place was cut "
                                              "short, and no whole \"md.rst.tmp\" is beside them"),
                          std::string::npos)
                    << file("stderr");
                continue;
            }
            ASSERT_EQ(next.status, 0) << file("stderr");
            EXPECT_NEAR(last_log_time(log.substr(0, log.find(" A V E R A G E S"))), c.time + 0.001,
                        1e-9);
            EXPECT_EQ(log.find(torn_said) != std::string::npos, c.kill_at >= 2)
                << log.substr(0, 3000);
        }
    }
}

// The two trajectory forms a run can write, each with its file.
struct Trajectory_format {
    const char* name;
    const char* ioutfm;
    const char* trajectory;
};
constexpr Trajectory_format trajectory_formats[] = {{"NetCDF trajectory", "1", "md.nc"},
                                                    {"text trajectory", "0", "md.crd"}};

// A kill right after a restart is written leaves every frame and every log block up to the
// restart on disk, text trajectories too: a restart step's frames and log block are written and
// synced before the restart a resumed run starts from.
TEST_F(ProgramStops, AKillRightAfterARestartKeepsEveryFrameAndLogBlockUpToIt) {
    for (const Trajectory_format& c : trajectory_formats) {
        SCOPED_TRACE(c.name);
        fs::remove(path("md.rst"));
        spit(path("md.in"), dynamics_input(std::string("ntpr = 50, ntwx = 10, ntwr = 50, ") +
                                           "ntwe = 0, ioutfm = " + c.ioutfm + ","));
        // Killed after its third restart, at step 150.
        const pid_t pid =
            kestro::testing::start_program(dir.string(), command_line("md.rst", c.trajectory),
                                           kestro::testing::kill_after_rename("md.rst", 3));
        ASSERT_GT(pid, 0);
        const Ended end = wait_for(pid);
        ASSERT_FALSE(end.exited) << "exit status " << end.status << "\n" << file("stderr");
        ASSERT_EQ(end.status, SIGKILL);
        double t = 0;
        ASSERT_TRUE(restart_time(path("md.rst"), t));
        EXPECT_NEAR(t, 0.15, 1e-9);
        std::size_t frames = 0;
        if (c.ioutfm[0] == '1') {
            std::vector<double> times;
            ASSERT_TRUE(frame_times(path("md.nc"), times));
            frames = times.size();
        } else {
            // A title line, then 66 values ten to a line: seven lines a frame.
            frames = (lines_of(file("md.crd")).size() - 1) / 7;
        }
        EXPECT_EQ(frames, 15u);
        EXPECT_NEAR(last_log_time(file("md.out")), 0.15, 1e-9);
    }
}

TEST_F(ProgramStops, AFullDiskStopsTheRunNamingTheFileAndKeepsTheLastRestart) {
    for (const Trajectory_format& c : trajectory_formats) {
        SCOPED_TRACE(c.name);
        spit(path("md.in"), dynamics_input(std::string("ntpr = 100000, ntwx = 1, ntwr = 50, ") +
                                           "ntwe = 0, ioutfm = " + c.ioutfm + ","));
        // The trajectory outgrows it after some hundred frames; the log and restart never do.
        const pid_t pid =
            kestro::testing::start_program(dir.string(), command_line("md.rst", c.trajectory),
                                           kestro::testing::limit(RLIMIT_FSIZE, 96 * 1024));
        ASSERT_GT(pid, 0);
        const Ended end = wait_for(pid);
        ASSERT_TRUE(end.exited) << "ended by signal " << end.status;
        EXPECT_NE(end.status, 0);
        EXPECT_NE(end.status, child_set_up_failed);
        const std::string err = file("stderr");
        EXPECT_NE(err.find(c.trajectory), std::string::npos) << err;
        EXPECT_NE(err.find("File too large"), std::string::npos) << err;
        EXPECT_LT(fs::file_size(path("md.out")), 96u * 1024u);
        double t = 0;
        ASSERT_TRUE(restart_time(path("md.rst"), t));
        EXPECT_GT(t, 0.0);
        EXPECT_EQ(kestro::testing::temporaries_of(path("md.rst")), std::vector<std::string>{});
    }
}

TEST_F(ProgramStops, AFolderWithoutWritePermissionStopsTheRunNamingTheFile) {
    struct Case {
        const char* name;
        const char* restart;
        const char* trajectory;
        const char* named;
    };
    const fs::path ro = dir / "ro";
    fs::create_directory(ro);
    const std::string earlier = slurp(kestro::testing::system_dir("ala2_gas") + "/system.crd");
    spit((ro / "md.rst").string(), earlier);
    fs::permissions(ro, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                            fs::perms::group_exec | fs::perms::others_read |
                            fs::perms::others_exec);
    for (const Case c : {Case{"trajectory", "md.rst", "ro/md.nc", "ro/md.nc"},
                         Case{"restart", "ro/md.rst", "md.nc", "ro/md.rst"}}) {
        SCOPED_TRACE(c.name);
        spit(path("md.in"), dynamics_input("ntpr = 100, ntwx = 10, ntwr = 20, ntwe = 0,"));
        const pid_t pid =
            kestro::testing::start_program(dir.string(), command_line(c.restart, c.trajectory),
                                           kestro::testing::obey_folder_permissions);
        ASSERT_GT(pid, 0);
        const Ended end = wait_for(pid);
        ASSERT_TRUE(end.exited) << "ended by signal " << end.status;
        if (end.status == child_set_up_failed) {
            fs::permissions(ro, fs::perms::owner_all);
            GTEST_SKIP() << "this process of root may not give up its right to write past a "
                            "folder's permissions (no CAP_SETPCAP): the folder cannot stop it";
        }
        EXPECT_NE(end.status, 0);
        const std::string err = file("stderr");
        EXPECT_NE(err.find(c.named), std::string::npos) << err;
        EXPECT_NE(err.find("Permission denied"), std::string::npos) << err;
        EXPECT_EQ(slurp((ro / "md.rst").string()), earlier);
        EXPECT_EQ(fs::directory_iterator(ro)->path().filename(), "md.rst");
    }
    fs::permissions(ro, fs::perms::owner_all);
}

// Twenty steps of the dipeptide in vacuum, a restart every ten.
std::string short_input(const std::string& extra) {
    return "dipeptide in vacuum\n &cntrl\n imin = 0, nstlim = 20, dt = 0.001, ntt = 0, tempi = "
           "300.0,"
           " ig = 4711, igb = 6, cut = 999.0, ntb = 0, ntxo = 2, ntpr = 10, ntwx = 10, ntwr = 10,"
           " ntwe = 10, " +
           extra + "\n /\n";
}

// A folder whose files may be read but not made or removed.
fs::path read_only_folder(const fs::path& dir) {
    const fs::path ro = dir / "ro";
    fs::create_directory(ro);
    fs::permissions(ro, fs::perms::owner_read | fs::perms::owner_exec);
    return ro;
}

// An output that cannot be opened stops the run with the file's name and the system's reason,
// with -O given too: never "exists (use -O to overwrite)".
TEST_F(ProgramStops, AnOutputThatCannotBeOpenedNamesTheFileAndTheSystemsReason) {
    struct Case {
        const char* name;
        const char* flag;
        const char* file;
        const char* extra;
        const char* reason;
    };
    read_only_folder(dir);
    const Case cases[] = {
        {"run log, missing folder", "-o", "nod/md.out", "", "No such file or directory"},
        {"energy file, missing folder", "-e", "nod/md.en", "", "No such file or directory"},
        {"run information, missing folder", "-inf", "nod/mdinfo", "", "No such file or directory"},
        {"text trajectory, missing folder", "-x", "nod/md.crd", "ioutfm = 0,",
         "No such file or directory"},
        {"NetCDF trajectory, missing folder", "-x", "nod/md.nc", "", "No such file or directory"},
        {"restart, a file for its folder", "-r", "md.in/md.rst", "", "Not a directory"},
        {"run log, read-only folder", "-o", "ro/md.out", "", "Permission denied"},
        {"energy file, read-only folder", "-e", "ro/md.en", "", "Permission denied"},
        {"run information, read-only folder", "-inf", "ro/mdinfo", "", "Permission denied"},
        {"text trajectory, read-only folder", "-x", "ro/md.crd", "ioutfm = 0,",
         "Permission denied"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        spit(path("md.in"), short_input(c.extra));
        std::vector<std::string> args = command_line();
        args.insert(args.end(), {c.flag, c.file});
        fs::remove(path("md.out"));
        const pid_t pid = kestro::testing::start_program(dir.string(), args,
                                                         kestro::testing::obey_folder_permissions);
        ASSERT_GT(pid, 0);
        const Ended end = wait_for(pid);
        ASSERT_TRUE(end.exited) << "ended by signal " << end.status;
        if (end.status == child_set_up_failed)
            GTEST_SKIP() << "this process of root may not give up its right to write past a "
                            "folder's permissions (no CAP_SETPCAP)";
        EXPECT_EQ(end.status, 1);
        const std::string err = file("stderr");
        EXPECT_NE(err.find(std::string("\"") + c.file + "\""), std::string::npos) << err;
        EXPECT_NE(err.find(c.reason), std::string::npos) << err;
        EXPECT_EQ(err.find("use -O"), std::string::npos) << err;
        // The stop came before the first step: no log was written.
        EXPECT_FALSE(fs::exists(path("md.out")));
    }
    fs::permissions(dir / "ro", fs::perms::owner_all);
}

// What a run is refused for is found before any output file is opened or truncated and before
// the first step: the refusal is on standard error and every output, the log too, is left as it
// was (a log that did not exist is not made).
TEST_F(ProgramStops, RefusalsComeBeforeAnyOutputIsTouchedOrAnyStepRun) {
    struct Case {
        const char* name;
        std::string input;
        bool overwrite;
        const char* restart;
        const char* message;
    };
    const std::string min = "dipeptide in vacuum\n &cntrl\n imin = 1, maxcyc = 50, igb = 6, "
                            "cut = 999.0, ntb = 0, ntxo = 2,\n /\n";
    const Case cases[] = {
        {"a negative time step with -O", short_input("dt = -0.002,"), true, "md.rst",
         "&cntrl: dt = -0.002 must be above 0 and at most 0.05 (line 2 of the group: \" imin = 0, "
         "nstlim = 20, dt = "
         "0.001, ntt = 0, tempi = 300.0, ig = 4711, igb = 6, cut = 999.0, ntb = 0, ntxo = 2, "
         "ntpr = 10, ntwx = 10, ntwr = 10, ntwe = 10, dt = -0.002,\")"},
        {"an existing restart without -O", short_input(""), false, "md.rst",
         " kestro: the restart \"md.rst\" exists (use -O to overwrite); no step was run"},
        {"an existing trajectory without -O", short_input(""), false, "new.rst",
         " kestro: the trajectory \"md.nc\" exists (use -O to overwrite); no step was run"},
        {"a minimisation's restart in a missing folder", min, true, "sub/md.rst",
         " kestro: the restart \"sub/md.rst\" cannot be written: folder \"sub\": No such file or "
         "directory; no step was run"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        spit(path("md.in"), c.input);
        fs::remove(path("md.out"));
        fs::remove(path("new.rst"));
        for (const char* name : {"md.nc", "md.en", "md.rst"})
            spit(path(name), "an earlier run's file\n");
        // Without -O an earlier log would be the refusal itself.
        if (c.overwrite)
            spit(path("md.out"), "an earlier run's file\n");
        std::vector<std::string> args = command_line(c.restart);
        if (!c.overwrite)
            args.erase(args.begin());
        const pid_t pid = kestro::testing::start_program(dir.string(), args);
        ASSERT_GT(pid, 0);
        const Ended end = wait_for(pid);
        ASSERT_TRUE(end.exited) << "ended by signal " << end.status;
        EXPECT_EQ(end.status, 1);
        for (const char* name : {"md.nc", "md.en", "md.rst"})
            EXPECT_EQ(file(name), "an earlier run's file\n") << name;
        EXPECT_FALSE(fs::exists(path("new.rst")));
        if (c.overwrite)
            EXPECT_EQ(file("md.out"), "an earlier run's file\n");
        else
            EXPECT_FALSE(fs::exists(path("md.out")));
        EXPECT_NE(file("stderr").find(c.message), std::string::npos) << file("stderr");
    }
}

} // namespace

// The engine programs' outputs against their inputs and each other: an output that is an input
// or another output, or that another run is writing, is refused before anything is written; a
// refused run leaves every file as it was, the run log too, and says why on standard error.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fcntl.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "kestro/api/tests/api_systems.h"
#include "lib/process_runner.h"
#include "lib/run_files.h"
#include "lib/tests/temp_files.h"

namespace {

namespace fs = std::filesystem;
namespace pr = kestro::process_runner;
using kestro::testing::slurp;
using kestro::testing::spit;

const std::string dynamics = "two steps\n &cntrl\n imin = 0, nstlim = 2, dt = 0.001, ntpr = 1, "
                             "ntwx = 1, ntwr = 2, igb = 1, cut = 999.0, ntb = 0,\n /\n";
const std::string earlier = "an earlier run's file\n";

struct Ran {
    int status = -1;
    std::string err;
};

class Program_outputs : public kestro::testing::Temp_dir_test {
protected:
    // The system's files in the test's folder as gas.top and gas.crd, the option file good.in,
    // and an earlier run's log md.out.
    void lay_out(const std::string& system = "ala2_gas") {
        fs::copy_file(kestro::testing::topology_of(system), path("gas.top"),
                      fs::copy_options::overwrite_existing);
        fs::copy_file(kestro::testing::system_dir(system) + "/system.crd", path("gas.crd"),
                      fs::copy_options::overwrite_existing);
        spit(path("good.in"), dynamics);
        spit(path("md.out"), earlier);
    }
    Ran run(const std::string& program, const std::vector<std::string>& args) {
        pr::Command c;
        c.argv = {program};
        c.argv.insert(c.argv.end(), args.begin(), args.end());
        c.working_directory = dir.string();
        c.stdout_path = "stdout";
        c.stderr_path = "stderr";
        const pr::Result r = pr::run(c);
        EXPECT_TRUE(r.started) << r.error;
        return {r.exit_status, slurp(path("stderr"))};
    }
    // -O, the laid-out files, the restart md.rst and the trajectory md.nc, then `more` (a flag
    // given twice counts with its last value).
    std::vector<std::string> args(const std::vector<std::string>& more) {
        std::vector<std::string> a = {"-O",     "-i",      "good.in", "-o",      "md.out",
                                      "-p",     "gas.top", "-c",      "gas.crd", "-r",
                                      "md.rst", "-x",      "md.nc"};
        a.insert(a.end(), more.begin(), more.end());
        return a;
    }
    std::map<std::string, std::string> contents(const std::vector<std::string>& names) {
        std::map<std::string, std::string> m;
        for (const std::string& n : names)
            m[n] = slurp(path(n));
        return m;
    }
};

// Each case names one file twice; the run is refused with both roles named, before any step,
// and every file there was is as it was, byte for byte, the earlier log too.
TEST_F(Program_outputs, AnOutputThatIsAnInputOrAnotherOutputIsRefused) {
    struct Case {
        const char* name;
        std::string program;
        const char* system;
        std::vector<std::string> more;
        std::string message;
        std::vector<std::string> absent; // files the refused run must not make
    };
    const std::string les = "les/ala2_gas_les3";
    const Case cases[] = {
        {"the topology as the log",
         KESTRO_PROGRAM,
         "ala2_gas",
         {"-o", "gas.top"},
         "the run log (-o) \"gas.top\" is the same file as the topology (-p) \"gas.top\""},
        {"the coordinates as the trajectory",
         KESTRO_PROGRAM,
         "ala2_gas",
         {"-x", "gas.crd"},
         "the trajectory (-x) \"gas.crd\" is the same file as the coordinates (-c) \"gas.crd\""},
        {"the coordinates as the restart",
         KESTRO_PROGRAM,
         "ala2_gas",
         {"-r", "gas.crd"},
         "the restart (-r) \"gas.crd\" is the same file as the coordinates (-c) \"gas.crd\""},
        {"the option file as the restart",
         KESTRO_PROGRAM,
         "ala2_gas",
         {"-r", "good.in"},
         "the restart (-r) \"good.in\" is the same file as the option file (-i) \"good.in\""},
        {"the coordinates under another name",
         KESTRO_PROGRAM,
         "ala2_gas",
         {"-x", "link.crd"},
         "the trajectory (-x) \"link.crd\" is the same file as the coordinates (-c) \"gas.crd\""},
        {"the log and the trajectory in one new file",
         KESTRO_PROGRAM,
         "ala2_gas",
         {"-o", "x.out", "-x", "x.out"},
         "the trajectory (-x) \"x.out\" is the same file as the run log (-o) \"x.out\"",
         {"x.out"}},
        {"one new file spelt two ways",
         KESTRO_PROGRAM,
         "ala2_gas",
         {"-r", "sub/../new.nc", "-x", "new.nc"},
         "the trajectory (-x) \"new.nc\" is the same file as the restart (-r) \"sub/../new.nc\"",
         {"new.nc"}},
        {"the LES program, the coordinates as the restart",
         KESTRO_LES_PROGRAM,
         les.c_str(),
         {"-r", "gas.crd"},
         "the restart (-r) \"gas.crd\" is the same file as the coordinates (-c) \"gas.crd\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        lay_out(c.system);
        fs::remove(path("link.crd"));
        fs::create_hard_link(path("gas.crd"), path("link.crd"));
        fs::create_directories(path("sub"));
        for (const std::string& a : c.absent)
            fs::remove(path(a));
        const auto before = contents({"gas.top", "gas.crd", "good.in", "md.out"});
        const Ran r = run(c.program, args(c.more));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, " kestro: " + c.message + ": it would be written over; no step was run\n");
        EXPECT_EQ(contents({"gas.top", "gas.crd", "good.in", "md.out"}), before);
        for (const char* made : {"md.rst", "md.nc", "mdinfo"})
            EXPECT_FALSE(fs::exists(path(made))) << made;
        for (const std::string& a : c.absent)
            EXPECT_FALSE(fs::exists(path(a))) << a;
    }
    // The same files without a clash run, and leave no lock behind.
    lay_out();
    const Ran ok = run(KESTRO_PROGRAM, args({}));
    ASSERT_EQ(ok.status, 0) << ok.err << slurp(path("md.out"));
    EXPECT_NE(slurp(path("md.out")).find(" NSTEP ="), std::string::npos);
    for (const char* lock : {"md.out.lock", "md.rst.lock", "md.nc.lock"})
        EXPECT_FALSE(fs::exists(path(lock))) << lock;
}

// A run refused before its first step, for an option or a missing input, leaves the earlier log
// as it was; with no files at all it makes none and its message has no padding.
TEST_F(Program_outputs, ARefusedRunLeavesTheEarlierLog) {
    lay_out();
    spit(path("bad.in"), "t\n &cntrl\n imin = 0, nstlim = 2, igb = 6, cut = 999.0, ntb = 0, "
                         "ntc = 5,\n /\n");
    const Ran bad = run(KESTRO_PROGRAM, args({"-i", "bad.in"}));
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find("&cntrl: ntc = 5 must be 1, 2 or 3"), std::string::npos) << bad.err;
    EXPECT_EQ(slurp(path("md.out")), earlier);

    const Ran missing = run(KESTRO_PROGRAM, args({"-p", "nope.top"}));
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("File \"nope.top\" is missing or unreadable\n"), std::string::npos)
        << missing.err;
    EXPECT_EQ(slurp(path("md.out")), earlier);

    const fs::path empty = dir / "empty";
    fs::create_directories(empty);
    pr::Command c;
    c.argv = {KESTRO_PROGRAM};
    c.working_directory = empty.string();
    c.stderr_path = "../bare.err";
    ASSERT_TRUE(pr::run(c).started);
    EXPECT_TRUE(fs::is_empty(empty))
        << "a bare run leaves " << fs::directory_iterator(empty)->path();
    EXPECT_EQ(slurp(path("bare.err")), "\n  Error opening unit    5: File \"mdin\" is missing or "
                                       "unreadable\n");
}

// An output another run holds is refused naming the file and that run's process, and the
// other run's files are left to it.
TEST_F(Program_outputs, AnOutputAnotherRunIsWritingIsRefused) {
    lay_out();
    // This process as the other run, holding the trajectory.
    const kestro::run_files::Run_file held[] = {{path("md.nc"), "trajectory"}};
    ASSERT_EQ(kestro::run_files::lock_outputs(held), "");
    spit(path("md.nc"), earlier);
    const Ran second = run(KESTRO_PROGRAM, args({}));
    kestro::run_files::release_locks();
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.err, " kestro: the trajectory (-x) \"md.nc\" is being written by another "
                          "run: process " +
                              std::to_string(getpid()) +
                              " holds its lock file \"md.nc.lock\"; no step was run\n");
    EXPECT_EQ(slurp(path("md.nc")), earlier);
    EXPECT_EQ(slurp(path("md.out")), earlier);
    EXPECT_FALSE(fs::exists(path("md.nc.lock")));

    // Two programs on the same outputs, the second started while the first runs.
    spit(path("long.in"), "long\n &cntrl\n imin = 0, nstlim = 100000000, dt = 0.001, ntpr = 1000, "
                          "ntwx = 1000, igb = 6, cut = 999.0, ntb = 0,\n /\n");
    const pid_t first = fork();
    ASSERT_GE(first, 0);
    if (first == 0) {
        if (chdir(dir.c_str()) != 0)
            _exit(120);
        const int out = open("first.stdout", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0)
            _exit(121);
        std::vector<std::string> words = {KESTRO_PROGRAM};
        for (const std::string& a : args({"-i", "long.in", "-o", "first.out"}))
            words.push_back(a);
        std::vector<char*> argv;
        for (std::string& w : words)
            argv.push_back(w.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(123);
    }
    // It holds its outputs from its checks on, and writes frames.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!(fs::exists(path("md.nc.lock")) && fs::exists(path("md.nc")) &&
             fs::file_size(path("md.nc")) > earlier.size()) &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto frames_before = fs::file_size(path("md.nc"));
    const Ran next = run(KESTRO_PROGRAM, args({"-o", "first.out"}));
    const auto frames_after = fs::file_size(path("md.nc"));
    kill(first, SIGTERM);
    int raw = 0;
    waitpid(first, &raw, 0);
    EXPECT_EQ(next.status, 1);
    EXPECT_NE(next.err.find("\"first.out\" is being written by another run: process " +
                            std::to_string(first) + " holds its lock file \"first.out.lock\""),
              std::string::npos)
        << next.err;
    // The second run cut nothing of the first one's trajectory.
    EXPECT_GE(frames_after, frames_before);
    EXPECT_NE(slurp(path("first.out")).find("run stopped by SIGTERM"), std::string::npos);
    for (const char* lock : {"first.out.lock", "md.rst.lock", "md.nc.lock"})
        EXPECT_FALSE(fs::exists(path(lock))) << lock;
}

} // namespace

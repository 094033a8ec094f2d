// The engine programs' outputs against their inputs and each other: an output that is an input
// or another output, or that another run is writing, is refused before anything is written; a
// refused run leaves every file as it was, the run log too, and says why on standard error.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "kestro/api/tests/api_systems.h"
#include "kestro/program/tests/program_process.h"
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
    EXPECT_EQ(slurp(path("bare.err")),
              " kestro: no option file: \"mdin\", the default, is not in this folder. Run it as\n"
              "   kestro -O -i md.in -o md.out -p system.top -c system.crd -r md.rst\n"
              " (kestro --help lists the flags; docs/program.md describes the option file)\n");
}

// Runs started side by side in one folder with their own outputs: where the default
// run-information file is another run's, a run writes one named after its log and says so,
// leaving the other's alone; one named with -inf is refused as any output another run holds.
TEST_F(Program_outputs, TheDefaultRunInformationFileOfAnotherRunMakesWayForAnOwnOne) {
    lay_out();
    // This process as the other run, holding the default run-information file.
    const kestro::run_files::Run_file held[] = {{path("mdinfo"), "run-information file"}};
    ASSERT_EQ(kestro::run_files::lock_outputs(held), "");
    spit(path("mdinfo"), earlier);
    struct Case {
        const char* name;
        std::vector<std::string> more;
        const char* own; // the file the run writes instead; empty: refused
    };
    const Case cases[] = {
        {"a log with an extension", {"-o", "md2.out"}, "md2.mdinfo"},
        {"a log without one", {"-o", "run3"}, "run3.mdinfo"},
        {"a log named .mdinfo", {"-o", "run4.mdinfo"}, "run4.mdinfo.mdinfo"},
        {"the name given", {"-o", "md5.out", "-inf", "mdinfo"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> more = {"-r", std::string(c.more[1]) + ".rst", "-x",
                                         std::string(c.more[1]) + ".nc"};
        more.insert(more.end(), c.more.begin(), c.more.end());
        const Ran r = run(KESTRO_PROGRAM, args(more));
        const std::string log = fs::exists(path(c.more[1])) ? slurp(path(c.more[1])) : "";
        if (c.own[0] == 0) {
            EXPECT_EQ(r.status, 1);
            EXPECT_NE(r.err.find("the run-information file (-inf) \"mdinfo\" is being written by "
                                 "another run: process " +
                                 std::to_string(getpid())),
                      std::string::npos)
                << r.err;
            continue;
        }
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(log.find("| The run-information file \"mdinfo\" is being written by another "
                           "run: this run writes its own, \"" +
                           std::string(c.own) + "\""),
                  std::string::npos)
            << log.substr(0, 4000);
        EXPECT_NE(slurp(path(c.own)).find("NSTEP =        2"), std::string::npos);
        EXPECT_FALSE(fs::exists(path(std::string(c.own) + ".lock")));
    }
    kestro::run_files::release_locks();
    EXPECT_EQ(slurp(path("mdinfo")), earlier);
    // With nothing holding it the default is written as before.
    const Ran alone = run(KESTRO_PROGRAM, args({"-o", "md6.out"}));
    ASSERT_EQ(alone.status, 0) << alone.err;
    EXPECT_NE(slurp(path("mdinfo")).find("NSTEP =        2"), std::string::npos);
    EXPECT_EQ(slurp(path("md6.out")).find("The run-information file"), std::string::npos);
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

// Lock files and the files the option file names: each case lays out one trap and is refused
// before any step with the files as they were, or (the last ones) runs and leaves no lock.
TEST_F(Program_outputs, NoLockFileOrSideFileIsWrittenOver) {
    const std::string notes = "notes of the user\n";
    const std::string restraint = " &rst iat = 1, 5, r1 = 0.5, r2 = 1.0, r3 = 8.0, r4 = 9.0, "
                                  "rk2 = 1.0, rk3 = 1.0, /\n";
    const std::string restrained = "restrained\n &cntrl\n imin = 0, nstlim = 2, dt = 0.001, "
                                   "ntpr = 1, ntwx = 1, igb = 1, cut = 999.0, ntb = 0, "
                                   "nmropt = 1,\n /\n &wt type = 'END' /\nDISANG=rst.dat\n";
    const auto pinned = [](const std::string& group) {
        return "pinned\n &cntrl\n imin = 0, nstlim = 2, dt = 0.001, ntpr = 1, ntwx = 1, igb = 1, "
               "cut = 999.0, ntb = 0, infe = 1,\n /\n &" +
               group + " /\n";
    };
    struct Case {
        const char* name;
        std::function<void()> lay; // beyond the usual files
        std::vector<std::string> more;
        std::string message;
        std::vector<std::string> kept; // files that must be as they were
        std::vector<std::string> absent;
    };
    const Case cases[] = {
        {"a lock name that is an input",
         [&] { fs::copy_file(path("gas.crd"), path("run.lock")); },
         {"-o", "run", "-c", "run.lock"},
         "the lock file \"run.lock\" of the run log (-o) \"run\" is the same file as the "
         "coordinates (-c) \"run.lock\": it would be written over",
         {"run.lock"},
         {"run"}},
        {"a lock name that is another output",
         [] {},
         {"-o", "md.out", "-x", "md.out.lock"},
         "the lock file \"md.out.lock\" of the run log (-o) \"md.out\" is the same file as the "
         "trajectory (-x) \"md.out.lock\": it would be written over",
         {},
         {"md.out.lock"}},
        {"a lock file behind a symbolic link",
         [&] {
             spit(path("notes.txt"), notes);
             fs::create_symlink("notes.txt", path("md.nc.lock"));
         },
         {},
         "the trajectory (-x) \"md.nc\" cannot be locked: \"md.nc.lock\" is a symbolic link, "
         "not a lock file left by a run; it is left as it is",
         {"notes.txt"}},
        {"a file of a lock's name that is no lock",
         [&] { spit(path("md.nc.lock"), notes); },
         {},
         "the trajectory (-x) \"md.nc\" cannot be locked: \"md.nc.lock\" holds other text, not "
         "a lock file left by a run; it is left as it is",
         {"md.nc.lock"}},
        {"the restart as the restraint file",
         [&] {
             spit(path("rst.in"), restrained);
             spit(path("rst.dat"), restraint);
         },
         {"-i", "rst.in", "-r", "rst.dat"},
         "the restart (-r) \"rst.dat\" is the same file as the DISANG= of the option file "
         "\"rst.dat\": it would be written over",
         {"rst.dat", "rst.in"}},
        {"the log as the restraint file",
         [&] {
             spit(path("rst.in"), restrained);
             spit(path("rst.dat"), restraint);
         },
         {"-i", "rst.in", "-o", "rst.dat"},
         "the run log (-o) \"rst.dat\" is the same file as the DISANG= of the option file "
         "\"rst.dat\": it would be written over",
         {"rst.dat", "rst.in"}},
        {"the log as the CV file",
         [&] {
             spit(path("pmd.in"), pinned("pmd cv_file = 'cv.in', output_file = 'pmd.dat',"));
             spit(path("cv.in"), notes);
         },
         {"-i", "pmd.in", "-o", "cv.in"},
         "the run log (-o) \"cv.in\" is the same file as the CV file (cv_file of &pmd) "
         "\"cv.in\": it would be written over",
         {"cv.in", "pmd.in"},
         {"pmd.dat"}},
        {"the coordinates as the group's output",
         [&] {
             spit(path("pmd.in"), pinned("pmd cv_file = 'cv.in', output_file = 'gas.crd',"));
             spit(path("cv.in"), notes);
         },
         {"-i", "pmd.in"},
         "the output file (output_file of &pmd) \"gas.crd\" is the same file as the coordinates "
         "(-c) \"gas.crd\": it would be written over",
         {"cv.in", "pmd.in"}},
        {"the coordinates as the averages",
         [&] {
             spit(path("rst.in"), restrained + "DUMPAVE=gas.crd\n");
             spit(path("rst.dat"), restraint);
         },
         {"-i", "rst.in"},
         "the DUMPAVE= of the option file \"gas.crd\" is the same file as the coordinates (-c) "
         "\"gas.crd\": it would be written over",
         {"rst.dat", "rst.in"}},
        {"the topology as the flooding's umbrella",
         [&] {
             spit(path("abmd.in"),
                  pinned("abmd mode = 'FLOODING', umbrella_file = 'gas.top', cv_file = 'cv.in',"));
             spit(path("cv.in"), notes);
         },
         {"-i", "abmd.in"},
         "the umbrella file (umbrella_file of &abmd) \"gas.top\" is the same file as the "
         "topology (-p) \"gas.top\": it would be written over",
         {"cv.in", "abmd.in"}},
        {"the log as the string's CV file",
         [&] {
             spit(path("stsm.in"), pinned("stsm image = 1, cv_file = 'cv.in',"));
             spit(path("cv.in"), notes);
         },
         {"-i", "stsm.in", "-o", "cv.in"},
         "the run log (-o) \"cv.in\" is the same file as the CV file (cv_file of &stsm) "
         "\"cv.in\": it would be written over",
         {"cv.in", "stsm.in"}},
        {"the coordinates as the low-mode search's conformations",
         [&] {
             spit(path("lmod.in"), "lmod\n &cntrl\n imin = 1, ntmin = 4, maxcyc = 5, igb = 1, "
                                   "cut = 999.0, ntb = 0,\n /\n &lmod conflib_filename = "
                                   "'gas.crd', /\n");
         },
         {"-i", "lmod.in"},
         "the conformations (conflib_filename of &lmod) \"gas.crd\" is the same file as the "
         "coordinates (-c) \"gas.crd\": it would be written over",
         {"lmod.in"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir);
        fs::create_directories(dir);
        lay_out();
        c.lay();
        std::vector<std::string> kept = {"gas.top", "gas.crd", "good.in", "md.out"};
        kept.insert(kept.end(), c.kept.begin(), c.kept.end());
        const auto before = contents(kept);
        const Ran r = run(KESTRO_PROGRAM, args(c.more));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, " kestro: " + c.message + "; no step was run\n");
        EXPECT_EQ(contents(kept), before);
        for (const char* made : {"md.rst", "md.nc", "mdinfo", "md.rst.lock", "md.out.lock"})
            EXPECT_FALSE(fs::exists(path(made))) << made;
        for (const std::string& a : c.absent)
            EXPECT_FALSE(fs::exists(path(a))) << a;
    }
}

// The locks go with the file, under any of its names, and a lock left by a killed run is taken
// over by the next; where the file system has no locks the run goes on and says so.
TEST_F(Program_outputs, LocksHoldAnyNameOfAFileAndOutliveNoRun) {
    namespace rf = kestro::run_files;
    lay_out();
    spit(path("md.nc"), earlier);
    fs::create_symlink("md.nc", path("soft.nc"));
    fs::create_hard_link(path("md.nc"), path("hard.nc"));
    // This process as the other run, holding the trajectory.
    const rf::Run_file held[] = {{path("md.nc"), "trajectory"}};
    ASSERT_EQ(rf::lock_outputs(held), "");
    const Ran soft = run(KESTRO_PROGRAM, args({"-x", "soft.nc"}));
    const Ran hard = run(KESTRO_PROGRAM, args({"-x", "hard.nc"}));
    rf::release_locks();
    EXPECT_EQ(soft.status, 1);
    EXPECT_EQ(soft.err, " kestro: the trajectory (-x) \"soft.nc\" is being written by another "
                        "run: process " +
                            std::to_string(getpid()) +
                            " holds its lock file \"md.nc.lock\"; no step was run\n");
    EXPECT_EQ(hard.status, 1);
    EXPECT_EQ(hard.err, " kestro: the trajectory (-x) \"hard.nc\" is being written by another "
                        "run under another of its names; no step was run\n");
    EXPECT_EQ(slurp(path("md.nc")), earlier);
    EXPECT_EQ(slurp(path("md.out")), earlier);
    for (const char* lock : {"md.nc.lock", "hard.nc.lock", "md.rst.lock", "md.out.lock"})
        EXPECT_FALSE(fs::exists(path(lock))) << lock;

    // A run killed with its locks held; the next run takes them over.
    spit(path("long.in"), "long\n &cntrl\n imin = 0, nstlim = 100000000, dt = 0.001, ntpr = 1000, "
                          "ntwx = 1000, igb = 6, cut = 999.0, ntb = 0,\n /\n");
    const pid_t killed = kestro::testing::start_program(dir.string(), args({"-i", "long.in"}));
    ASSERT_GT(killed, 0);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!(fs::exists(path("md.nc.lock")) && fs::file_size(path("md.nc.lock")) > 0) &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    kill(killed, SIGKILL);
    ASSERT_EQ(kestro::testing::wait_for(killed).status, SIGKILL);
    EXPECT_EQ(slurp(path("md.nc.lock")), std::to_string(killed) + "\n");
    const Ran rerun = run(KESTRO_PROGRAM, args({}));
    EXPECT_EQ(rerun.status, 0) << rerun.err;
    for (const char* lock : {"md.nc.lock", "md.rst.lock", "md.out.lock"})
        EXPECT_FALSE(fs::exists(path(lock))) << lock;

    // No locks on this file system: the run writes its outputs and warns, in the log too.
    const pid_t unlocked = kestro::testing::start_program(
        dir.string(), args({}), [] { return setenv("LD_PRELOAD", FLOCK_UNSUPPORTED, 1) == 0; });
    ASSERT_GT(unlocked, 0);
    EXPECT_EQ(kestro::testing::wait_for(unlocked).status, 0) << slurp(path("stderr"));
    const std::string warning = " kestro: the outputs are not locked (lock files \"md.out.lock\", "
                                "\"md.rst.lock\", \"md.nc.lock\" and \"mdinfo.lock\": Function "
                                "not implemented): another run could write the same files\n";
    EXPECT_NE(slurp(path("stderr")).find(warning), std::string::npos) << slurp(path("stderr"));
    EXPECT_NE(slurp(path("md.out")).find(warning), std::string::npos);
    EXPECT_NE(slurp(path("md.out")).find(" NSTEP ="), std::string::npos);
    for (const char* lock : {"md.nc.lock", "md.rst.lock", "md.out.lock", "mdinfo.lock"})
        EXPECT_FALSE(fs::exists(path(lock))) << lock;
}

// What decides is the lock: a lock file no process holds is taken over whatever process it names
// (pid 1, as a run that was its container's first process leaves it for the requeued run), and
// a reader's shared lock is no run writing the file. On NFS a lock needs a descriptor open for
// writing: the other name of a held file is refused there too.
TEST_F(Program_outputs, TheLockDecidesWhoWritesAnOutput) {
    namespace rf = kestro::run_files;
    struct Case {
        const char* name;
        const char* shim; // FLOCK_SHIM of the program, or none
        std::vector<std::string> more;
        std::function<int()> other; // what another process holds: the descriptor, or -1
        int status;
        std::string err;
    };
    const auto held_as = [&](const char* name, int how) {
        return [this, name, how] {
            const int fd = ::open(path(name).c_str(), O_RDONLY);
            return fd >= 0 && ::flock(fd, how) == 0 ? fd : -1;
        };
    };
    const Case cases[] = {
        {"lock files of a run that was process 1",
         nullptr,
         {},
         [&] {
             for (const char* lock : {"md.out.lock", "md.rst.lock", "md.nc.lock"})
                 spit(path(lock), "1\n");
             return -2;
         },
         0,
         ""},
        {"a reader's shared lock on the trajectory",
         nullptr,
         {},
         held_as("md.nc", LOCK_SH),
         1,
         " kestro: the trajectory (-x) \"md.nc\" is being read by another process, which holds "
         "a shared lock on it; no step was run\n"},
        {"a second name of a held trajectory on NFS",
         "read_only",
         {"-x", "hard.nc"},
         held_as("md.nc", LOCK_EX),
         1,
         " kestro: the trajectory (-x) \"hard.nc\" is being written by another run under "
         "another of its names; no step was run\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        lay_out();
        for (const char* stale : {"hard.nc", "md.nc.lock", "md.rst.lock", "md.out.lock"})
            fs::remove(path(stale));
        spit(path("md.nc"), earlier);
        fs::create_hard_link(path("md.nc"), path("hard.nc"));
        const int other = c.other();
        ASSERT_NE(other, -1);
        const char* shim = c.shim;
        const pid_t pid = kestro::testing::start_program(dir.string(), args(c.more), [shim] {
            return !shim || (setenv("LD_PRELOAD", FLOCK_UNSUPPORTED, 1) == 0 &&
                             setenv("FLOCK_SHIM", shim, 1) == 0);
        });
        ASSERT_GT(pid, 0);
        const int status = kestro::testing::wait_for(pid).status;
        if (other >= 0)
            ::close(other);
        EXPECT_EQ(status, c.status) << slurp(path("stderr"));
        if (c.status != 0) {
            EXPECT_EQ(slurp(path("stderr")), c.err);
            EXPECT_EQ(slurp(path("md.nc")), earlier);
            EXPECT_EQ(slurp(path("md.out")), earlier);
        } else {
            EXPECT_NE(slurp(path("md.out")).find(" NSTEP ="), std::string::npos);
        }
        for (const char* lock : {"md.nc.lock", "hard.nc.lock", "md.rst.lock", "md.out.lock"})
            EXPECT_FALSE(fs::exists(path(lock))) << lock;
    }
}

// One output on a file system without locks goes unlocked, named, and the others keep theirs:
// a second run on them is still refused while the first runs.
TEST_F(Program_outputs, AnOutputThatTakesNoLockLeavesTheOthersLocked) {
    lay_out();
    spit(path("long.in"), "long\n &cntrl\n imin = 0, nstlim = 100000000, dt = 0.001, ntpr = 1000, "
                          "ntwx = 1000, igb = 6, cut = 999.0, ntb = 0,\n /\n");
    const pid_t first = kestro::testing::start_program(dir.string(), args({"-i", "long.in"}), [] {
        return setenv("LD_PRELOAD", FLOCK_UNSUPPORTED, 1) == 0 &&
               setenv("FLOCK_SHIM", "path:md.nc", 1) == 0;
    });
    ASSERT_GT(first, 0);
    const std::string note = " kestro: the outputs are not locked (lock file \"md.nc.lock\": No "
                             "locks available): another run could write the same files\n";
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (slurp(path("stderr")).find("not locked") == std::string::npos &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const std::string err = slurp(path("stderr"));
    const bool locked = fs::exists(path("md.out.lock")) && fs::exists(path("md.rst.lock"));
    const bool unlocked = !fs::exists(path("md.nc.lock"));
    fs::create_directories(path("second"));
    spit(path("second/md.out"), earlier);
    const Ran second = run(KESTRO_PROGRAM, args({"-x", "second/md.nc"}));
    kill(first, SIGKILL);
    ASSERT_EQ(kestro::testing::wait_for(first).status, SIGKILL);
    EXPECT_EQ(err, note);
    EXPECT_TRUE(locked);
    EXPECT_TRUE(unlocked);
    EXPECT_EQ(second.status, 1);
    EXPECT_NE(second.err.find("the run log (-o) \"md.out\" is being written by another run: "
                              "process " +
                              std::to_string(first)),
              std::string::npos)
        << second.err;
}

// One folder under two names through a bind mount (a private mount namespace): two new outputs
// in it are one file, refused as such, not as another run with the run's own process id.
TEST_F(Program_outputs, TwoNewNamesOfOneFileOnABindMountAreOneFile) {
    lay_out();
    fs::create_directories(path("a"));
    fs::create_directories(path("b"));
    const std::string a = path("a"), b = path("b");
    const pid_t pid = kestro::testing::start_program(
        dir.string(), args({"-x", "a/out.nc", "-r", "b/out.nc"}), [a, b] {
            return unshare(CLONE_NEWNS) == 0 &&
                   mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                   mount(a.c_str(), b.c_str(), nullptr, MS_BIND, nullptr) == 0;
        });
    ASSERT_GT(pid, 0);
    const int status = kestro::testing::wait_for(pid).status;
    if (status == kestro::testing::child_set_up_failed)
        GTEST_SKIP() << "no mount namespace of our own (not root)";
    EXPECT_EQ(status, 1);
    EXPECT_EQ(slurp(path("stderr")),
              " kestro: the trajectory (-x) \"a/out.nc\" is the same file as the restart (-r) "
              "\"b/out.nc\": it would be written over; no step was run\n");
    EXPECT_EQ(slurp(path("md.out")), earlier);
    EXPECT_TRUE(fs::is_empty(path("a")));
}

} // namespace

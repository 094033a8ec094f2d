// The engine programs' outputs of every kind: names kept whole up to the system's limits or
// refused, devices and pipes written in place, restarts written through links, numbered restart
// copies under their whole name, and runs refused before their first step that leave every file
// an earlier run wrote as it was, as root and as a user bound by file permissions.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "kestro/api/tests/api_systems.h"
#include "kestro/program/tests/program_process.h"
#include "lib/process_runner.h"
#include "lib/tests/process_end.h"
#include "lib/tests/temp_files.h"

namespace {

namespace fs = std::filesystem;
namespace pr = kestro::process_runner;
using kestro::testing::process_ended;
using kestro::testing::slurp;
using kestro::testing::spit;

const std::string earlier = "an earlier run's file\n";

// Two steps of the gas-phase dipeptide, a frame at each and a restart every `ntwr`; `extra`
// adds keys.
std::string dynamics(const std::string& extra = "", int ntwr = 2) {
    return "two steps\n &cntrl\n imin = 0, nstlim = 2, dt = 0.001, ntpr = 1, ntwx = 1, "
           "ntwr = " +
           std::to_string(ntwr) + ", igb = 1, cut = 999.0, ntb = 0, " + extra + "\n /\n";
}

struct Ran {
    int status = -1;
    std::string err;
};

bool is_fifo(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

bool is_device(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
}

// In the child: an ordinary user (nobody) when the test runs as root.
bool as_nobody() {
    return geteuid() != 0 ||
           (setgroups(0, nullptr) == 0 && setgid(65534) == 0 && setuid(65534) == 0);
}

class Program_files : public kestro::testing::Temp_dir_test {
protected:
    // The dipeptide's files as gas.top and gas.crd, the option file md.in and an earlier log.
    void lay_out(const std::string& options = dynamics()) {
        fs::copy_file(kestro::testing::topology_of("ala2_gas"), path("gas.top"),
                      fs::copy_options::overwrite_existing);
        fs::copy_file(kestro::testing::system_dir("ala2_gas") + "/system.crd", path("gas.crd"),
                      fs::copy_options::overwrite_existing);
        spit(path("md.in"), options);
        spit(path("md.out"), earlier);
    }
    // The program in the test's folder with -O and the laid-out files, then `more` (a flag given
    // twice counts with its last value); `in_child` runs in the child before the program.
    Ran run(const std::vector<std::string>& more, const std::function<bool()>& in_child = {}) {
        std::vector<std::string> a = {"-O",     "-i",      "md.in", "-o",      "md.out",
                                      "-p",     "gas.top", "-c",    "gas.crd", "-r",
                                      "md.rst", "-x",      "md.nc"};
        a.insert(a.end(), more.begin(), more.end());
        const kestro::testing::Ended e =
            kestro::testing::wait_for(kestro::testing::start_program(dir.string(), a, in_child));
        EXPECT_TRUE(e.exited);
        EXPECT_NE(e.status, kestro::testing::child_set_up_failed);
        return {e.exited ? e.status : -1, slurp(path("stderr"))};
    }
};

// A name is kept whole up to the longest path the system takes: two runs under a folder of 250
// characters write two trajectories (a cut at 256 made both "<folder>/run_0"), the LES program
// too; a longer name, or one whose lock file passes the longest file name, is refused naming the
// limit, with the earlier log as it was.
TEST_F(Program_files, NamesAreKeptWholeOrRefusedNamingTheLimit) {
    lay_out();
    const std::string folder(250, 'd');
    fs::create_directories(path(folder));
    for (const char* name : {"/run_01.nc", "/run_02.nc"}) {
        const Ran r = run({"-x", folder + name});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    EXPECT_TRUE(fs::exists(path(folder + "/run_01.nc")));
    EXPECT_TRUE(fs::exists(path(folder + "/run_02.nc")));
    EXPECT_EQ(std::distance(fs::directory_iterator(path(folder)), fs::directory_iterator()), 2);

    const std::string les = "les/ala2_gas_les3";
    fs::copy_file(kestro::testing::topology_of(les), path("les.top"));
    fs::copy_file(kestro::testing::system_dir(les) + "/system.crd", path("les.crd"));
    pr::Command c;
    c.argv = {
        KESTRO_LES_PROGRAM, "-O", "-i",      "md.in", "-o",      "les.out", "-p",
        "les.top",          "-c", "les.crd", "-r",    "les.rst", "-x",      folder + "/run_les.nc"};
    c.working_directory = dir.string();
    c.stderr_path = "stderr";
    ASSERT_EQ(pr::run(c).exit_status, 0) << slurp(path("stderr"));
    EXPECT_TRUE(fs::exists(path(folder + "/run_les.nc")));

    spit(path("md.out"), earlier);
    const std::string too_long = std::string(4200, 'x');
    const Ran longer = run({"-x", too_long});
    EXPECT_EQ(longer.status, 1);
    EXPECT_NE(longer.err.find("the value of flag -x is 4200 characters long; it may have at most "
                              "4095 (the longest path the system takes)"),
              std::string::npos)
        << longer.err;
    const Ran lock = run({"-x", folder + "/" + std::string(252, 'n')});
    EXPECT_EQ(lock.status, 1);
    EXPECT_NE(lock.err.find("its name with \".lock\" (252 + 5 characters) is longer than the 255 "
                            "characters a file name may have"),
              std::string::npos)
        << lock.err;
    EXPECT_EQ(slurp(path("md.out")), earlier);
}

// A device or a pipe named as an output is written in place: never renamed over, removed or
// given a lock file, as root and as a user who may not write the device's folder. A NetCDF file,
// which is read back as it is written, is refused on them before the first step.
TEST_F(Program_files, DevicesAndPipesAreWrittenInPlace) {
    const std::string text = dynamics("ntxo = 1, ioutfm = 0,");
    lay_out(text);
    ASSERT_EQ(::mkfifo(path("restart.pipe").c_str(), 0666), 0);
    ASSERT_EQ(::mkfifo(path("frames.pipe").c_str(), 0666), 0);
    // Readers held open keep what the run writes in the pipes.
    const int restart_in = ::open(path("restart.pipe").c_str(), O_RDONLY | O_NONBLOCK);
    const int frames_in = ::open(path("frames.pipe").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(restart_in, 0);
    ASSERT_GE(frames_in, 0);
    const Ran piped = run({"-r", "restart.pipe", "-x", "frames.pipe"});
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_TRUE(is_fifo(path("restart.pipe")));
    EXPECT_TRUE(is_fifo(path("frames.pipe")));
    const auto drain = [](int fd) {
        std::string got;
        char buf[4096];
        for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
            got.append(buf, static_cast<std::size_t>(n));
        ::close(fd);
        return got;
    };
    const std::vector<std::string> restart = kestro::testing::lines_of(drain(restart_in));
    ASSERT_GE(restart.size(), 2u);
    EXPECT_EQ(restart[1].substr(0, 5), "   22");
    // The title and two frames of 66 values, ten to a line.
    EXPECT_EQ(kestro::testing::lines_of(drain(frames_in)).size(), 1u + 2u * 7u);
    for (const char* left : {"restart.pipe.tmp", "restart.pipe.lock", "frames.pipe.lock"})
        EXPECT_FALSE(fs::exists(path(left))) << left;
    EXPECT_EQ(kestro::testing::temporaries_of(path("restart.pipe")), std::vector<std::string>{});

    // NetCDF onto a pipe: refused before the first step, the pipe and the earlier log kept.
    lay_out(dynamics());
    const Ran netcdf = run({"-x", "frames.pipe"});
    EXPECT_EQ(netcdf.status, 1);
    EXPECT_NE(netcdf.err.find("the trajectory \"frames.pipe\" is not a regular file: a NetCDF "
                              "file is read back as it is written"),
              std::string::npos)
        << netcdf.err;
    EXPECT_TRUE(is_fifo(path("frames.pipe")));
    EXPECT_EQ(slurp(path("md.out")), earlier);

    if (geteuid() != 0)
        GTEST_SKIP() << "device nodes are made by root";
    // A device of our own in a folder only root may write; the run folder open to all.
    fs::create_directories(path("dev"));
    ASSERT_EQ(::mknod(path("dev/null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
    ASSERT_EQ(::chmod(path("dev/null").c_str(), 0666), 0);
    ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
    lay_out(text);
    for (const char* f : {"gas.top", "gas.crd", "md.in", "md.out"})
        fs::permissions(path(f), fs::perms::all);
    for (const auto& [who, in_child] :
         std::map<std::string, std::function<bool()>>{{"root", {}}, {"nobody", as_nobody}}) {
        SCOPED_TRACE(who);
        fs::remove(path("md.rst"));
        const Ran r = run({"-r", "dev/null", "-x", "dev/null", "-inf", "dev/null"}, in_child);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(is_device(path("dev/null")));
        EXPECT_EQ(std::distance(fs::directory_iterator(path("dev")), fs::directory_iterator()), 1);
    }
    lay_out(dynamics("ntxo = 2,"));
    const Ran nc_restart = run({"-r", "dev/null"});
    EXPECT_EQ(nc_restart.status, 1);
    EXPECT_NE(nc_restart.err.find("the restart \"dev/null\" is not a regular file"),
              std::string::npos)
        << nc_restart.err;
    EXPECT_TRUE(is_device(path("dev/null")));
}

// Each refusal before the first step leaves the earlier log and every earlier output as they
// were: write-protected outputs (root loses its right to write past the file modes), a missing
// input, a missing CV file, a missing enhanced-sampling kernel.
TEST_F(Program_files, ARefusedRunLeavesEveryEarlierFileWhole) {
    struct Case {
        const char* name;
        std::string options;
        std::vector<std::string> more;
        std::vector<std::string> protected_files; // earlier outputs made read-only
        std::string message;
    };
    const std::string pmd =
        dynamics("infe = 1,") + " &pmd\n  cv_file = 'nope.cv', output_file = 'pmd.dat',\n /\n";
    const Case cases[] = {
        {"a read-only NetCDF trajectory",
         dynamics(),
         {},
         {"md.nc"},
         "the trajectory \"md.nc\" cannot be written: Permission denied"},
        {"a read-only text trajectory",
         dynamics("ioutfm = 0,"),
         {"-x", "md.crd"},
         {"md.crd"},
         "the trajectory \"md.crd\" cannot be written: Permission denied"},
        {"a read-only energy file",
         dynamics("ntwe = 1,"),
         {"-e", "md.en"},
         {"md.en"},
         "the energy file \"md.en\" cannot be written: Permission denied"},
        {"a read-only run-information file",
         dynamics(),
         {"-inf", "md.info"},
         {"md.info"},
         "the run-information file \"md.info\" cannot be written: Permission denied"},
        {"a missing trajectory to re-evaluate",
         "t\n &cntrl\n imin = 5, maxcyc = 1, ntpr = 1, igb = 1, cut = 999.0, ntb = 0,\n /\n",
         {"-y", "nope.nc"},
         {},
         "the input trajectory (-y) \"nope.nc\" cannot be read: No such file or directory"},
        {"a missing CV file",
         pmd,
         {},
         {},
         "the CV file (cv_file of &pmd) \"nope.cv\" cannot be read: No such file or directory"},
        {"no enhanced-sampling kernel", dynamics("plumed = 1,"), {}, {}, "PLUMED_KERNEL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        lay_out(c.options);
        spit(path("md.nc"), earlier);
        for (const std::string& f : c.protected_files) {
            spit(path(f), earlier);
            fs::permissions(path(f),
                            fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        }
        const Ran r = run(c.more, [] {
            unsetenv("PLUMED_KERNEL");
            return kestro::testing::obey_folder_permissions();
        });
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(slurp(path("md.out")), earlier);
        EXPECT_EQ(slurp(path("md.nc")), earlier);
        for (const std::string& f : c.protected_files)
            EXPECT_EQ(slurp(path(f)), earlier) << f;
        EXPECT_FALSE(fs::exists(path("md.rst")));
        for (const std::string& f : c.protected_files)
            fs::permissions(path(f), fs::perms::owner_all);
    }
}

// A file no one may write was protected on purpose: a run of root, whom the modes do not stop,
// leaves it as it is too, with the log and every other output.
TEST_F(Program_files, AWriteProtectedOutputStopsRootToo) {
    struct Case {
        const char* name;
        std::string options;
        std::vector<std::string> more;
        std::string file, message;
    };
    const Case cases[] = {
        {"NetCDF trajectory", dynamics(), {}, "md.nc", "the trajectory \"md.nc\""},
        {"energy file",
         dynamics("ntwe = 1,"),
         {"-e", "md.en"},
         "md.en",
         "the energy file \"md.en\""},
        {"run-information file",
         dynamics(),
         {"-inf", "md.info"},
         "md.info",
         "the run-information file \"md.info\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        lay_out(c.options);
        spit(path(c.file), earlier);
        fs::permissions(path(c.file),
                        fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        const Ran r = run(c.more);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.message + " cannot be written: it is write-protected (mode 0444); "
                                         "make it writable (chmod u+w) or name another file"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(slurp(path(c.file)), earlier);
        EXPECT_EQ(slurp(path("md.out")), earlier);
        fs::permissions(path(c.file), fs::perms::owner_all);
    }
}

const std::string qm_dynamics =
    "t\n &cntrl\n imin = 0, nstlim = 2, dt = 0.001, ntpr = 1, igb = 0, cut = 999.0, ntb = 0, "
    "ifqnt = 1,\n /\n &qmmm\n  qmmask = '@1-4', qm_theory = 'EXTERN', qmcut = 8.0, "
    "qmmm_int = 5,\n /\n &zarku\n  method = 'HF', basis = 'STO-3G',\n /\n";

// A QM/MM run whose outside program's job file or report another process holds (another run, or
// a QM program a killed run left behind) is refused with the outputs, before its log is written:
// the earlier log stays.
TEST_F(Program_files, ARunRefusedAtItsQmJobFilesLeavesTheEarlierLog) {
    struct Case {
        const char* file;
        const char* role;
    };
    const Case cases[] = {{"ZARKU_job.in", "QM job file"}, {"ZARKU_job.out", "QM report"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        lay_out(qm_dynamics);
        // This process as the other one, holding the file's lock.
        const std::string lock = path(std::string(c.file) + ".lock");
        const int held = ::open(lock.c_str(), O_RDWR | O_CREAT, 0644);
        ASSERT_GE(held, 0);
        const std::string pid = std::to_string(::getpid()) + "\n";
        ASSERT_EQ(::write(held, pid.data(), pid.size()), static_cast<ssize_t>(pid.size()));
        ASSERT_EQ(::flock(held, LOCK_EX), 0);
        const Ran r = run({});
        ::close(held);
        fs::remove(lock);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("the " + std::string(c.role) + " \"" + c.file +
                             "\" is being written by another run"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(slurp(path("md.out")), earlier);
        EXPECT_FALSE(fs::exists(path("md.nc")));
    }
}

// The QM program ends with the run that started it: killed outright (SIGKILL) while its program
// runs, the run leaves no program behind, and the requeue runs through. While the first run
// lives, a second one in its folder is refused at the QM job file, its own log untouched.
TEST_F(Program_files, AKilledRunTakesItsQmProgramAlong) {
    lay_out(qm_dynamics);
    // The QM program: the engine's own, or while "block" exists one that says its process id and
    // waits to be killed.
    fs::create_directories(path("bin"));
    spit(path("bin/zarku"), std::string("#!/bin/sh\nif [ -e block ]; then\n  echo $$ > qm.pid.tmp\n"
                                        "  mv qm.pid.tmp qm.pid\n  exec sleep 100000\nfi\n"
                                        "exec ") +
                                ZARKU_TEST_PROGRAM_DIR + "/zarku \"$@\"\n");
    fs::permissions(path("bin/zarku"), fs::perms::owner_all);
    spit(path("block"), "");
    const std::string search = path("bin") + ":/usr/bin:/bin";
    const auto environment = [search] {
        return ::setenv("PATH", search.c_str(), 1) == 0 &&
               ::setenv("ZARKU_BASIS", (std::string(KESTRO_TEST_DATA) + "/basis").c_str(), 1) == 0;
    };
    const std::vector<std::string> first = {"-O",     "-i",      "md.in", "-o",      "md.out",
                                            "-p",     "gas.top", "-c",    "gas.crd", "-r",
                                            "md.rst", "-x",      "md.nc"};
    const pid_t run_pid = kestro::testing::start_program(dir.string(), first, environment);
    ASSERT_GT(run_pid, 0);
    int status = 0;
    const bool started = kestro::testing::wait_until([&] {
        return fs::exists(path("qm.pid")) || ::waitpid(run_pid, &status, WNOHANG) == run_pid;
    });
    ASSERT_TRUE(started && fs::exists(path("qm.pid"))) << slurp(path("stderr"));
    const pid_t qm_pid = std::stoi(slurp(path("qm.pid")));

    // A second run in the folder, with outputs of its own names.
    spit(path("md2.out"), earlier);
    std::vector<std::string> second = first;
    second[4] = "md2.out";
    second[10] = "md2.rst";
    second[12] = "md2.nc";
    // A progress file of its own too: two live runs may not share one.
    second.insert(second.end(), {"-inf", "md2.info"});
    const pid_t second_pid = kestro::testing::start_program(dir.string(), second, environment);
    const kestro::testing::Ended refused = kestro::testing::wait_for(second_pid);
    EXPECT_TRUE(refused.exited && refused.status == 1);
    const std::string err = slurp(path("stderr"));
    EXPECT_NE(err.find("the QM job file \"ZARKU_job.in\" is being written by another run"),
              std::string::npos)
        << err;
    EXPECT_EQ(slurp(path("md2.out")), earlier);
    EXPECT_TRUE(::kill(qm_pid, 0) == 0) << "the first run's QM program ended";

    ASSERT_EQ(::kill(run_pid, SIGKILL), 0);
    ASSERT_EQ(::waitpid(run_pid, &status, 0), run_pid);
    EXPECT_TRUE(kestro::testing::wait_until([qm_pid] { return process_ended(qm_pid); }))
        << "the QM program " << qm_pid << " outlived its run";
    if (!process_ended(qm_pid))
        ::kill(qm_pid, SIGKILL);

    // The requeue: the same run, with the engine's program.
    fs::remove(path("block"));
    const kestro::testing::Ended requeue =
        kestro::testing::wait_for(kestro::testing::start_program(dir.string(), first, environment));
    EXPECT_TRUE(requeue.exited && requeue.status == 0) << slurp(path("stderr"));
    EXPECT_NE(slurp(path("md.out")).find(" NSTEP =        2"), std::string::npos);
}

// A restart named by a symbolic link is written through it, in the folder of the file it leads
// to: the link stays, its target holds the new restart, text and NetCDF alike. Its temporary
// file is no second door: named as the log or the coordinates, it is refused.
TEST_F(Program_files, ARestartNamedByALinkIsWrittenThroughIt) {
    fs::create_directories(path("keep"));
    for (const auto& [form, magic] :
         std::map<std::string, std::string>{{"ntxo = 1,", "ala2_gas"}, {"ntxo = 2,", "CDF"}}) {
        SCOPED_TRACE(form);
        lay_out(dynamics(form));
        spit(path("keep/state.rst"), earlier);
        fs::remove(path("md.rst"));
        fs::create_symlink("keep/state.rst", path("md.rst"));
        const Ran r = run({});
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_TRUE(fs::is_symlink(path("md.rst")));
        EXPECT_EQ(fs::read_symlink(path("md.rst")), "keep/state.rst");
        EXPECT_EQ(slurp(path("keep/state.rst")).substr(0, magic.size()), magic);
        for (const char* left : {"md.rst", "keep/state.rst"}) {
            EXPECT_FALSE(fs::exists(path(left) + ".tmp")) << left;
            EXPECT_EQ(kestro::testing::temporaries_of(path(left)), std::vector<std::string>{})
                << left;
        }
    }

    lay_out();
    fs::remove(path("md.rst"));
    const Ran as_log = run({"-o", "md.rst.tmp"});
    EXPECT_EQ(as_log.status, 1);
    EXPECT_EQ(as_log.err, " kestro: the temporary file of the restart (-r) \"md.rst.tmp\" is the "
                          "same file as the run log (-o) \"md.rst.tmp\": it would be written "
                          "over; no step was run\n");
    fs::copy_file(path("gas.crd"), path("md.rst.tmp"));
    const Ran as_input = run({"-c", "md.rst.tmp"});
    EXPECT_EQ(as_input.status, 1);
    EXPECT_EQ(as_input.err, " kestro: the temporary file of the restart (-r) \"md.rst.tmp\" is the "
                            "same file as the coordinates (-c) \"md.rst.tmp\": it would be "
                            "written over; no step was run\n");
    EXPECT_EQ(slurp(path("md.rst.tmp")), slurp(path("gas.crd")));
    EXPECT_EQ(slurp(path("md.out")), earlier);
}

// Numbered restart copies (ntwr < 0) keep the restart's whole name, blanks too, and are outputs
// of the run: another output or an input of one of their names is refused.
TEST_F(Program_files, NumberedRestartCopiesKeepTheWholeName) {
    lay_out(dynamics("", -1));
    const Ran r = run({"-r", "my run.rst"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* copy : {"my run.rst_1", "my run.rst_2"})
        EXPECT_TRUE(fs::exists(path(copy))) << copy;
    EXPECT_FALSE(fs::exists(path("my_1")));
    EXPECT_NE(slurp(path("md.out")).find(" writing my run.rst_2"), std::string::npos);

    spit(path("md.out"), earlier);
    fs::remove(path("my run.rst_2"));
    const Ran as_trajectory = run({"-r", "my run.rst", "-x", "my run.rst_2"});
    EXPECT_EQ(as_trajectory.status, 1);
    EXPECT_NE(as_trajectory.err.find("the trajectory (-x) \"my run.rst_2\" is one of the numbered "
                                     "restart copies (ntwr < 0) of \"my run.rst\""),
              std::string::npos)
        << as_trajectory.err;
    fs::copy_file(path("gas.crd"), path("my run.rst_2"));
    const Ran as_input = run({"-r", "my run.rst", "-c", "my run.rst_2"});
    EXPECT_EQ(as_input.status, 1);
    EXPECT_NE(as_input.err.find("the numbered restart copy (ntwr < 0) \"my run.rst_2\" is the same "
                                "file as the coordinates (-c) \"my run.rst_2\""),
              std::string::npos)
        << as_input.err;
    EXPECT_EQ(slurp(path("my run.rst_2")), slurp(path("gas.crd")));
    EXPECT_EQ(slurp(path("md.out")), earlier);
}

// A restart that takes no rename (another file system, a file mounted by itself) is written in
// place once it is whole beside it; a rename that fails otherwise names the system's reason, and
// the earlier restart stays.
TEST_F(Program_files, ARestartThatTakesNoRenameIsWrittenInPlace) {
    lay_out(dynamics("ntxo = 1,"));
    struct Case {
        const char* name;
        int err;
        const char* refusal; // empty: written in place
    };
    const Case cases[] = {
        {"another file system", EXDEV, ""},
        {"a mount point", EBUSY, ""},
        {"refused", EPERM,
         "Could not replace restart \"md.rst\": Operation not permitted; the previous restart is "
         "kept"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        spit(path("md.rst"), earlier);
        const Ran r = run({}, [&] {
            return setenv("LD_PRELOAD", RENAME_FAILS, 1) == 0 &&
                   setenv("KESTRO_RENAME_FAILS_FOR", "md.rst", 1) == 0 &&
                   setenv("KESTRO_RENAME_ERRNO", std::to_string(c.err).c_str(), 1) == 0;
        });
        EXPECT_FALSE(fs::exists(path("md.rst.tmp")));
        EXPECT_EQ(kestro::testing::temporaries_of(path("md.rst")), std::vector<std::string>{});
        if (std::string(c.refusal).empty()) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(slurp(path("md.rst")).rfind("ala2_gas", 0), 0u);
            EXPECT_NE(slurp(path("md.rst")).find("   22  0.2000000E-02"), std::string::npos);
            continue;
        }
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.refusal), std::string::npos) << r.err;
        EXPECT_EQ(slurp(path("md.rst")), earlier);
    }
}

// A resume from a text restart under the Monte Carlo barostat says at its start that the
// barostat begins afresh and why; one from a NetCDF restart that carries the barostat does not,
// and one from a NetCDF restart of a run without it says so in its own words.
TEST_F(Program_files, AResumeFromATextRestartUnderTheMonteCarloBarostatSaysSo) {
    fs::copy_file(kestro::testing::topology_of("water4_box"), path("w.top"));
    fs::copy_file(kestro::testing::system_dir("water4_box") + "/system.crd", path("w.crd"));
    const auto options = [](const std::string& extra) {
        return "mc\n &cntrl\n imin = 0, nstlim = 4, dt = 0.001, ntpr = 1, ntwr = 4, ntb = 2, "
               "ntp = 1, mcbarint = 2, cut = 7.0, ntt = 3, gamma_ln = 1.0, "
               "temp0 = 300.0, ig = 7, ntc = 2, ntf = 2, " +
               extra + "\n /\n";
    };
    const std::string note = " MC barostat: the restart holds no state of the barostat";
    struct Case {
        const char* first; // the options of the run that writes the restart
        std::string why;   // empty: no note
    };
    const Case cases[] = {
        {"ntxo = 1, barostat = 2,", " (a text restart has no room for it):"},
        {"ntxo = 2, barostat = 2,", ""},
        {"ntxo = 2, barostat = 1,",
         " (the NetCDF restart was written by a run without the Monte Carlo barostat):"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.first);
        spit(path("a.in"), options(k.first));
        spit(path("b.in"), options("barostat = 2, irest = 1, ntx = 5,"));
        pr::Command c;
        c.working_directory = dir.string();
        c.stderr_path = "stderr";
        c.argv = {KESTRO_PROGRAM, "-O", "-i",    "a.in", "-o",    "a.out", "-p",
                  "w.top",        "-c", "w.crd", "-r",   "a.rst", "-x",    "a.nc"};
        ASSERT_EQ(pr::run(c).exit_status, 0) << slurp(path("stderr"));
        EXPECT_EQ(slurp(path("a.out")).find(note), std::string::npos);
        c.argv = {KESTRO_PROGRAM, "-O", "-i",    "b.in", "-o",    "b.out", "-p",
                  "w.top",        "-c", "a.rst", "-r",   "b.rst", "-x",    "b.nc"};
        ASSERT_EQ(pr::run(c).exit_status, 0) << slurp(path("stderr"));
        const std::string log = slurp(path("b.out"));
        EXPECT_EQ(log.find(note) != std::string::npos, !k.why.empty()) << log;
        if (!k.why.empty()) {
            EXPECT_NE(log.find(note + k.why), std::string::npos) << log;
            EXPECT_LT(log.find(note), log.find(" NSTEP ="));
        }
    }
}

} // namespace

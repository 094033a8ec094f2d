// Files a run could lose or block, through both engine programs: outputs that cannot be written
// refused before the log is replaced, a restart mounted by itself written in place, a pipe
// without a reader said and a stop signal ending the wait, numbered restart copies that are
// another run's outputs left alone, and stale locks of another account or of a snapshot taken
// over. Waits are on pipes, never on time.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "kestro/api/tests/api_systems.h"
#include "kestro/program/tests/program_process.h"
#include "lib/run_files.h"
#include "lib/tests/temp_files.h"

namespace {

namespace fs = std::filesystem;
namespace rf = kestro::run_files;
using kestro::testing::slurp;
using kestro::testing::spit;

const std::string earlier = "an earlier run's file\n";

std::string dynamics(int nstlim, int ntwr, const std::string& extra = "") {
    return "steps\n &cntrl\n imin = 0, nstlim = " + std::to_string(nstlim) +
           ", dt = 0.001, ntpr = 1, ntwx = 1, ntwr = " + std::to_string(ntwr) +
           ", ntxo = 1, ioutfm = 0, igb = 1, cut = 999.0, ntb = 0, " + extra + "\n /\n";
}

struct Program {
    const char* name;
    const char* path;
    const char* system;
};

const Program programs[] = {{"kestro", KESTRO_PROGRAM, "ala2_gas"},
                            {"kestro-les", KESTRO_LES_PROGRAM, "les/ala2_gas_les3"}};

bool as_nobody() {
    return setgroups(0, nullptr) == 0 && setgid(65534) == 0 && setuid(65534) == 0;
}

// In the child: a mount namespace of its own in which `file` is mounted over `over` by itself,
// as a container mounts one file of its host.
std::function<bool()> mounted_over(const std::string& file, const std::string& over) {
    return [=] {
        return unshare(CLONE_NEWNS) == 0 &&
               mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
               mount(file.c_str(), over.c_str(), nullptr, MS_BIND, nullptr) == 0;
    };
}

class Program_lost_files : public kestro::testing::Temp_dir_test {
protected:
    // The program's system as sys.top and sys.crd, the option file md.in and an earlier log.
    void lay_out(const Program& p, const std::string& options) {
        fs::copy_file(kestro::testing::topology_of(p.system), path("sys.top"),
                      fs::copy_options::overwrite_existing);
        fs::copy_file(kestro::testing::system_dir(p.system) + "/system.crd", path("sys.crd"),
                      fs::copy_options::overwrite_existing);
        spit(path("md.in"), options);
        spit(path("md.out"), earlier);
    }
    std::vector<std::string> words(const Program& p, const std::vector<std::string>& more) {
        std::vector<std::string> a = {p.path, "-O",      "-i", "md.in",   "-o", "md.out",
                                      "-p",   "sys.top", "-c", "sys.crd", "-r", "md.rst"};
        a.insert(a.end(), more.begin(), more.end());
        return a;
    }
    // Starts the program in the test's folder, its standard output in a file and its standard
    // error in `err_to` (a descriptor, or the file "stderr" when -1).
    pid_t start(const Program& p, const std::vector<std::string>& more,
                const std::function<bool()>& in_child = {}, int err_to = -1) {
        std::vector<std::string> w = words(p, more);
        std::vector<char*> argv;
        for (std::string& s : w)
            argv.push_back(s.data());
        argv.push_back(nullptr);
        const pid_t pid = fork();
        if (pid != 0)
            return pid;
        if (chdir(dir.c_str()) != 0)
            _exit(120);
        const int out = open("stdout", O_WRONLY | O_CREAT | O_TRUNC, 0666);
        const int err = err_to >= 0 ? err_to : open("stderr", O_WRONLY | O_CREAT | O_TRUNC, 0666);
        if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0)
            _exit(121);
        if (in_child && !in_child())
            _exit(kestro::testing::child_set_up_failed);
        execv(argv[0], argv.data());
        _exit(123);
    }
    kestro::testing::Ended run(const Program& p, const std::vector<std::string>& more,
                               const std::function<bool()>& in_child = {}) {
        return kestro::testing::wait_for(start(p, more, in_child));
    }
    std::string err() { return slurp(path("stderr")); }
    void no_locks_left() {
        for (const auto& e : fs::directory_iterator(dir))
            EXPECT_NE(e.path().extension(), ".lock") << e.path();
    }
};

// Outputs no run may write are refused before the first step with the earlier log whole: a
// socket, another run's held log as the run-information file, a numbered restart copy whose
// name with its lock file passes the longest file name.
TEST_F(Program_lost_files, OutputsThatCannotBeWrittenAreRefusedBeforeTheLog) {
    // With ".tmp.XXXXXX" the restart's temporary just fits, its numbered copy's does not.
    const std::string long_restart(244, 'r'), longer_restart(245, 'r');
    for (const Program& p : programs) {
        SCOPED_TRACE(p.name);
        fs::remove(path("md.sock"));
        const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(sock, 0);
        sockaddr_un at{};
        at.sun_family = AF_UNIX;
        const std::string sock_path = path("md.sock");
        ASSERT_LT(sock_path.size(), sizeof at.sun_path);
        std::strcpy(at.sun_path, sock_path.c_str());
        ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
        spit(path("other.out"), "another run's log\n");
        const rf::Run_file other[] = {{path("other.out"), "run log (-o)"}};
        ASSERT_EQ(rf::lock_outputs(other), "");
        struct Case {
            const char* name;
            std::vector<std::string> args;
            int ntwr;
            std::string refusal;
        };
        const std::string holder = std::to_string(getpid());
        const Case cases[] = {
            {"a socket",
             {"-x", "md.sock"},
             2,
             "the trajectory \"md.sock\" is a socket, which cannot be opened as a file: name a "
             "file, a pipe or a device"},
            {"another run's log",
             {"-inf", "other.out"},
             2,
             "the run-information file (-inf) \"other.out\" is being written by another run: "
             "process " +
                 holder + " holds its lock file \"other.out.lock\""},
            {"a numbered copy past the longest name",
             {"-r", long_restart},
             -1,
             "the numbered restart copy \"" + long_restart +
                 "_2\" cannot be written: its name with \".tmp.XXXXXX\" (246 + 11 characters) is "
                 "longer than the 255 characters a file name may have"},
            {"a restart whose temporary passes the longest name",
             {"-r", longer_restart},
             2,
             "the restart \"" + longer_restart +
                 "\" cannot be written: its name with \".tmp.XXXXXX\" (245 + 11 characters) is "
                 "longer than the 255 characters a file name may have"},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            lay_out(p, dynamics(2, c.ntwr));
            const kestro::testing::Ended e = run(p, c.args);
            EXPECT_EQ(e.status, 1) << err();
            EXPECT_NE(err().find(c.refusal), std::string::npos) << err();
            EXPECT_EQ(slurp(path("md.out")), earlier);
            EXPECT_EQ(slurp(path("other.out")), "another run's log\n");
        }
        rf::release_locks();
        ::close(sock);
        no_locks_left();
    }
}

// A numbered restart copy whose name is another run's held output (its -r) is not written over:
// the run goes on and its log says so.
TEST_F(Program_lost_files, ANumberedCopyThatIsAnotherRunsOutputIsLeftAlone) {
    for (const Program& p : programs) {
        SCOPED_TRACE(p.name);
        lay_out(p, dynamics(2, -1));
        spit(path("md.rst_2"), "another run's restart\n");
        const rf::Run_file other[] = {{path("md.rst_2"), "restart (-r)"}};
        ASSERT_EQ(rf::lock_outputs(other), "");
        const kestro::testing::Ended e = run(p, {"-x", "md.crd"});
        EXPECT_EQ(e.status, 0) << err();
        EXPECT_EQ(slurp(path("md.rst_2")), "another run's restart\n");
        EXPECT_TRUE(fs::exists(path("md.rst_1")));
        EXPECT_NE(slurp(path("md.out"))
                      .find(" kestro: the numbered restart copy (ntwr < 0) \"md.rst_2\" is being "
                            "written by another run: process " +
                            std::to_string(getpid()) + " holds its lock file"),
                  std::string::npos);
        EXPECT_NE(slurp(path("md.out")).find("; that copy is not written"), std::string::npos);
        rf::release_locks();
        no_locks_left();
        fs::remove(path("md.rst_1"));
        fs::remove(path("md.rst_2"));
    }
}

// A restart that is a file mounted by itself (a container's volume of one file) takes no
// rename: the run writes it in place, whole, as root and as an ordinary user.
TEST_F(Program_lost_files, ARestartMountedByItselfIsWrittenInPlace) {
    if (geteuid() != 0)
        GTEST_SKIP() << "mounts need root";
    ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
    for (const Program& p : programs) {
        for (const bool user : {false, true}) {
            SCOPED_TRACE(std::string(p.name) + (user ? " as nobody" : " as root"));
            lay_out(p, dynamics(2, 2));
            fs::create_directories(path("host"));
            spit(path("host/md.rst"), earlier);
            spit(path("md.rst"), "");
            for (const char* f : {"sys.top", "sys.crd", "md.in", "md.out", "host/md.rst"})
                fs::permissions(path(f), fs::perms::all);
            const auto mount_then = mounted_over(path("host/md.rst"), path("md.rst"));
            const kestro::testing::Ended e =
                run(p, {"-x", "md.crd"}, [&] { return mount_then() && (!user || as_nobody()); });
            if (e.status == kestro::testing::child_set_up_failed)
                GTEST_SKIP() << "no mount namespace of our own";
            EXPECT_EQ(e.status, 0) << err();
            const std::vector<std::string> lines =
                kestro::testing::lines_of(slurp(path("host/md.rst")));
            ASSERT_GE(lines.size(), 3u);
            // The count line of a dynamics restart: atoms, then the time.
            EXPECT_NE(lines[1].find("0.2000000E-02"), std::string::npos) << lines[1];
            EXPECT_EQ(slurp(path("md.rst")), "");
            EXPECT_FALSE(fs::exists(path("md.rst.tmp")));
            EXPECT_EQ(kestro::testing::temporaries_of(path("md.rst")), std::vector<std::string>{});
            no_locks_left();
            for (const char* f : {"md.crd", "mdinfo"})
                fs::remove(path(f));
        }
    }
}

// A pipe with no reader is said before the first step, and SIGTERM ends the wait for one; a
// pipe whose reader stops reading blocks a write, which SIGTERM ends too. Either way the locks
// go with the run.
TEST_F(Program_lost_files, APipeWithoutAReaderIsSaidAndASignalEndsTheWait) {
    const std::string note = " kestro: \"frames.pipe\" is a pipe with no reader: the run waits for "
                             "one (SIGTERM or SIGINT ends the wait)";
    for (const Program& p : programs) {
        SCOPED_TRACE(p.name);
        fs::remove(path("frames.pipe"));
        ASSERT_EQ(::mkfifo(path("frames.pipe").c_str(), 0666), 0);

        // No reader: the note on standard error, read through a pipe, says the run waits.
        lay_out(p, dynamics(2, 2));
        int err_pipe[2];
        ASSERT_EQ(::pipe(err_pipe), 0);
        const pid_t waiting = start(p, {"-x", "frames.pipe"}, {}, err_pipe[1]);
        ::close(err_pipe[1]);
        std::string said;
        char buf[4096];
        for (ssize_t n; said.find(note) == std::string::npos &&
                        (n = ::read(err_pipe[0], buf, sizeof buf)) > 0;)
            said.append(buf, static_cast<std::size_t>(n));
        EXPECT_NE(said.find(note), std::string::npos) << said;
        ::kill(waiting, SIGTERM);
        for (ssize_t n; (n = ::read(err_pipe[0], buf, sizeof buf)) > 0;)
            said.append(buf, static_cast<std::size_t>(n));
        ::close(err_pipe[0]);
        const kestro::testing::Ended w = kestro::testing::wait_for(waiting);
        EXPECT_TRUE(w.exited) << said;
        EXPECT_EQ(w.status, 128 + SIGTERM) << said;
        EXPECT_NE(said.find("kestro: run stopped by SIGTERM while waiting for a reader of the pipe "
                            "\"frames.pipe\""),
                  std::string::npos)
            << said;
        no_locks_left();

        // A reader that takes the first bytes and then no more: the run fills the pipe and
        // blocks there, or is about to; SIGTERM ends it at whichever point it is.
        lay_out(p, dynamics(1000000, 1000000));
        const pid_t blocked = start(p, {"-x", "frames.pipe"});
        const int reader = ::open(path("frames.pipe").c_str(), O_RDONLY);
        ASSERT_GE(reader, 0);
        char first = 0;
        EXPECT_EQ(::read(reader, &first, 1), 1);
        ::kill(blocked, SIGTERM);
        const kestro::testing::Ended b = kestro::testing::wait_for(blocked);
        ::close(reader);
        EXPECT_TRUE(b.exited) << err();
        EXPECT_EQ(b.status, 128 + SIGTERM) << err();
        no_locks_left();
    }
}

// Locks left by a run of root that was killed (its lock files made under umask 077), and the
// same locks shared with a snapshot by hard links, are taken over by a requeue under an ordinary
// account; the snapshot keeps its copies as they were.
TEST_F(Program_lost_files, StaleLocksOfRootOrASnapshotAreTakenOver) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to leave locks of another account";
    ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
    const char* outputs[] = {"md.out", "md.rst", "md.crd", "mdinfo"};
    for (const Program& p : programs) {
        for (const bool snapshot : {false, true}) {
            SCOPED_TRACE(std::string(p.name) + (snapshot ? " with a snapshot" : ""));
            lay_out(p, dynamics(2, 2));
            for (const char* f : {"sys.top", "sys.crd", "md.in", "md.out"})
                fs::permissions(path(f), fs::perms::all);
            // The killed run: its locks taken, then the process gone without giving them up.
            const pid_t killed = fork();
            if (killed == 0) {
                ::umask(077);
                std::vector<rf::Run_file> held;
                for (const char* f : outputs)
                    held.push_back({path(f), f});
                _exit(rf::lock_outputs(held).empty() ? 0 : 1);
            }
            ASSERT_EQ(kestro::testing::wait_for(killed).status, 0);
            if (snapshot) {
                fs::create_directories(path("snap"));
                for (const char* f : outputs)
                    fs::create_hard_link(path(std::string(f) + ".lock"),
                                         path("snap/" + std::string(f) + ".lock"));
            }
            const kestro::testing::Ended e = run(p, {"-x", "md.crd"}, as_nobody);
            EXPECT_EQ(e.status, 0) << err();
            EXPECT_NE(slurp(path("md.out")).find(" NSTEP ="), std::string::npos);
            no_locks_left();
            if (snapshot) {
                for (const char* f : outputs)
                    EXPECT_EQ(slurp(path("snap/" + std::string(f) + ".lock")),
                              std::to_string(killed) + "\n")
                        << f;
                fs::remove_all(path("snap"));
            }
            for (const char* f : {"md.rst", "md.crd", "mdinfo", "md.out"})
                fs::remove(path(f));
        }
    }
}

} // namespace

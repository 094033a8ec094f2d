// Locks across processes: a process forked without exec leaves its parent's lock files, a stale
// lock of another account is taken over, and a holder is named as the process (or child, or
// process of another pid namespace) it is. Every wait is on a pipe, none on time.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "lib/run_files.h"
#include "lib/tests/temp_files.h"

namespace {

namespace fs = std::filesystem;
namespace rf = kestro::run_files;

class Run_file_forks : public kestro::testing::Temp_dir_test {
protected:
    void TearDown() override {
        rf::release_locks();
        Temp_dir_test::TearDown();
    }
};

std::string read_all(int fd) {
    std::string got;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        got.append(buffer, static_cast<std::size_t>(n));
    return got;
}

void write_all(int fd, const std::string& text) {
    const ssize_t ignored = ::write(fd, text.data(), text.size());
    (void)ignored;
}

// Runs `body` in a forked process and gives back what it returns (through a pipe).
std::string in_child(const std::function<std::string()>& body) {
    int report[2];
    if (::pipe(report) != 0)
        return "no pipe";
    const pid_t child = fork();
    if (child == 0) {
        ::close(report[0]);
        write_all(report[1], body());
        _exit(0);
    }
    ::close(report[1]);
    std::string got = read_all(report[0]);
    ::close(report[0]);
    waitpid(child, nullptr, 0);
    return got;
}

// A child forked while the outputs are locked, stopped until told to go on; its parent's end of
// the go-pipe is closed to let it end.
struct Stopped_child {
    pid_t pid = -1;
    int go = -1;
    void end() {
        if (go >= 0)
            ::close(go);
        go = -1;
        if (pid > 0)
            waitpid(pid, nullptr, 0);
        pid = -1;
    }
    ~Stopped_child() { end(); }
};

// `raw`: forked by the system call itself, past the handlers a library fork runs (as a process
// that clones itself does), so that it keeps the inherited descriptors.
Stopped_child fork_stopped(bool raw, const std::function<void()>& first = {}) {
    int ready[2], go[2];
    Stopped_child c;
    if (::pipe(ready) != 0 || ::pipe(go) != 0)
        return c;
    c.pid = raw ? static_cast<pid_t>(::syscall(SYS_fork)) : fork();
    if (c.pid == 0) {
        ::close(ready[0]);
        ::close(go[1]);
        if (first)
            first();
        ::close(ready[1]);
        char byte;
        while (::read(go[0], &byte, 1) > 0) {
        }
        _exit(0);
    }
    ::close(ready[1]);
    ::close(go[0]);
    c.go = go[1];
    char byte;
    while (::read(ready[0], &byte, 1) > 0) {
    }
    ::close(ready[0]);
    return c;
}

// A child that gives up the locks it inherited (as a copied writer ends in a worker) leaves the
// parent's lock files, and the parent's locks keep another run off; once the parent gives them
// up, the still-running child keeps nothing.
TEST_F(Run_file_forks, AForkedChildLeavesItsParentsLocks) {
    kestro::testing::spit(path("old.nc"), "frames\n");
    const std::vector<rf::Run_file> out = {{path("md.nc"), "trajectory (-x)"},
                                           {path("old.nc"), "energy file (-e)"}};
    struct Case {
        const char* name;
        std::function<void()> in_child;
    };
    const Case cases[] = {
        {"release_locks()", [] { rf::release_locks(); }},
        {"release_lock() of one output", [&] { rf::release_lock(out[0].path); }},
        {"release_locks_since(0)", [] { rf::release_locks_since(0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(rf::lock_outputs(out), "");
        Stopped_child child = fork_stopped(false, c.in_child);
        ASSERT_GT(child.pid, 0);
        EXPECT_TRUE(fs::exists(path("md.nc.lock")));
        EXPECT_TRUE(fs::exists(path("old.nc.lock")));
        const std::string second = in_child([&] { return rf::lock_outputs(out); });
        EXPECT_EQ(second.rfind("the trajectory (-x) \"" + path("md.nc") +
                                   "\" is being written by another run: process " +
                                   std::to_string(getpid()) + " holds",
                               0),
                  0u)
            << second;
        // Given up by the parent while the child runs: free for the next run.
        rf::release_locks();
        EXPECT_FALSE(fs::exists(path("md.nc.lock")));
        EXPECT_EQ(in_child([&] { return rf::lock_outputs(out) + "|"; }), "|");
        child.end();
    }
}

// A child that kept what it inherited (forked past the library's handlers) holds the output
// after its parent gave it up: the refusal names it as a child of the parent, not as the output
// "under another of its names" of some run.
TEST_F(Run_file_forks, AChildHoldingInheritedLocksIsNamedAsOne) {
    kestro::testing::spit(path("md.nc"), "frames\n");
    const std::vector<rf::Run_file> out = {{path("md.nc"), "trajectory (-x)"}};
    ASSERT_EQ(rf::lock_outputs(out), "");
    Stopped_child child = fork_stopped(true);
    ASSERT_GT(child.pid, 0);
    rf::release_locks();
    const std::string refusal = in_child([&] { return rf::lock_outputs(out); });
    EXPECT_EQ(refusal, "the trajectory (-x) \"" + path("md.nc") +
                           "\" is being written by another run under another of its names: a "
                           "child process of " +
                           std::to_string(getpid()) +
                           " holds its lock, inherited when it was forked while " +
                           std::to_string(getpid()) +
                           " wrote the file; it is free once that child ends");
    child.end();
    EXPECT_EQ(rf::lock_outputs(out), "");
}

// A lock left by a run of root that was killed is taken over by a requeue under an ordinary
// account (whatever the umask the run had), and so is one a hard-link snapshot shares with its
// copy, which keeps its text.
TEST_F(Run_file_forks, AStaleLockOfAnotherAccountIsTakenOver) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to leave a lock of another account";
    char name[] = "/tmp/kestro_requeue_XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    const std::string folder = name;
    fs::permissions(folder, fs::perms::all);
    const std::vector<rf::Run_file> out = {{folder + "/md.out", "run log (-o)"}};
    const std::string lock = folder + "/md.out.lock";
    for (const bool snapshot : {false, true}) {
        SCOPED_TRACE(snapshot ? "with a snapshot" : "alone");
        // Killed with its lock: the child ends without giving it up.
        const std::string left = in_child([&] {
            ::umask(077);
            const std::string why = rf::lock_outputs(out);
            return why.empty() ? std::to_string(getpid()) + "\n" : why;
        });
        ASSERT_EQ(kestro::testing::slurp(lock), left);
        struct stat st {};
        ASSERT_EQ(::stat(lock.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0644u);
        EXPECT_EQ(st.st_uid, 0u);
        const std::string copy = folder + "/snapshot.lock";
        if (snapshot)
            fs::create_hard_link(lock, copy);
        const std::string requeue = in_child([&] {
            if (setgid(65534) != 0 || setuid(65534) != 0)
                return std::string("no ordinary user");
            const std::string why = rf::lock_outputs(out);
            const std::string text = kestro::testing::slurp(lock);
            rf::release_locks();
            if (!why.empty())
                return why;
            return text == std::to_string(getpid()) + "\n" ? std::string("taken") : text;
        });
        if (requeue == "no ordinary user")
            GTEST_SKIP() << requeue;
        EXPECT_EQ(requeue, "taken");
        EXPECT_FALSE(fs::exists(lock));
        if (snapshot) {
            EXPECT_EQ(kestro::testing::slurp(copy), left);
            fs::remove(copy);
        }
    }
    fs::remove_all(folder);
}

// A lock held by a process of another pid namespace: the refusal seen from inside a container
// of its own (a new pid namespace with its own /proc) says where the holder may be and how to
// check, as one seen from outside names the process by its id here.
TEST_F(Run_file_forks, AHolderOfAnotherPidNamespaceIsSaidToBeOne) {
    const std::vector<rf::Run_file> out = {{path("md.nc"), "trajectory (-x)"}};
    Stopped_child holder = fork_stopped(false, [&] { rf::lock_outputs(out); });
    ASSERT_GT(holder.pid, 0);
    ASSERT_EQ(kestro::testing::slurp(path("md.nc.lock")), std::to_string(holder.pid) + "\n");
    const std::string inside = in_child([&]() -> std::string {
        if (unshare(CLONE_NEWPID | CLONE_NEWNS) != 0)
            return "skip";
        int report[2];
        if (::pipe(report) != 0)
            return "no pipe";
        const pid_t first = fork();
        if (first == 0) {
            ::close(report[0]);
            std::string why = "skip";
            if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                mount("proc", "/proc", "proc", 0, nullptr) == 0)
                why = rf::lock_outputs(out);
            write_all(report[1], why);
            _exit(0);
        }
        ::close(report[1]);
        std::string got = read_all(report[0]);
        waitpid(first, nullptr, 0);
        return got;
    });
    if (inside == "skip")
        GTEST_SKIP() << "no pid and mount namespace of our own (not root)";
    const std::string id = std::to_string(holder.pid);
    holder.end();
    EXPECT_EQ(inside, "the trajectory (-x) \"" + path("md.nc") +
                          "\" is being written by another run: process " + id +
                          ", which is no process of this pid namespace: it may be a process of "
                          "another container or machine (check there, e.g. `ps -p " +
                          id +
                          "` inside the container or on the machine that shares the folder, and "
                          "remove \"" +
                          path("md.nc.lock") +
                          "\" only once that run has ended) holds its lock "
                          "file \"" +
                          path("md.nc.lock") + "\"");

    // From outside, a container's run (process 1 of its own namespace) is named by its id here.
    int ready[2], go[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(go), 0);
    const pid_t outer = fork();
    if (outer == 0) {
        ::close(ready[0]);
        ::close(go[1]);
        if (unshare(CLONE_NEWPID) != 0)
            _exit(2);
        const pid_t first = fork();
        if (first == 0) {
            if (rf::lock_outputs(out).empty())
                write_all(ready[1], std::to_string(getpid()));
            ::close(ready[1]);
            char byte;
            while (::read(go[0], &byte, 1) > 0) {
            }
            _exit(0);
        }
        ::close(ready[1]);
        ::close(go[0]);
        waitpid(first, nullptr, 0);
        _exit(0);
    }
    ::close(ready[1]);
    ::close(go[0]);
    const std::string own_id = read_all(ready[0]);
    ::close(ready[0]);
    EXPECT_EQ(own_id, "1");
    EXPECT_EQ(kestro::testing::slurp(path("md.nc.lock")), "1\n");
    const std::string seen = in_child([&] { return rf::lock_outputs(out); });
    ::close(go[1]);
    waitpid(outer, nullptr, 0);
    EXPECT_NE(seen.find("is being written by another run: process "), std::string::npos) << seen;
    EXPECT_NE(seen.find(" (process 1 in its own pid namespace) holds its lock file"),
              std::string::npos)
        << seen;
}

} // namespace

namespace {

// The lock table read as the kernel writes it: exclusive whole-file locks of the one file, a
// holder not seen from here as 0; waiters, shared and record locks and other files passed over.
TEST(Lock_table, GivesTheHoldersOfOneFile) {
    const std::string table = "1: FLOCK  ADVISORY  WRITE 4242 08:01:1234567 0 EOF\n"
                              "2: FLOCK  ADVISORY  WRITE 0 08:01:1234567 0 EOF\n"
                              "2: -> FLOCK  ADVISORY  WRITE 77 08:01:1234567 0 EOF\n"
                              "3: POSIX  ADVISORY  WRITE 555 08:01:1234567 0 EOF\n"
                              "4: FLOCK  ADVISORY  READ 9 08:01:1234567 0 EOF\n"
                              "5: FLOCK  ADVISORY  WRITE 10 08:02:1234567 0 EOF\n"
                              "6: FLOCK  ADVISORY  WRITE 11 08:01:12345670 0 EOF\n"
                              "7: FLOCK  ADVISORY  WRITE 12 08:01:1234567x 0 EOF\n"
                              "garbage\n";
    EXPECT_EQ(rf::lockers_in(table, makedev(8, 1), 1234567), (std::vector<long>{4242, 0}));
    EXPECT_TRUE(rf::lockers_in("", makedev(8, 1), 1234567).empty());
}

} // namespace

// The files of a run: outputs that are inputs or each other, by inode where they exist and by
// normalised path where they do not, and the locks that keep a second run off the outputs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "lib/run_files.h"
#include "lib/tests/mount_namespace.h"
#include "lib/tests/temp_files.h"

namespace {

namespace fs = std::filesystem;
namespace rf = kestro::run_files;

class Run_files : public kestro::testing::Temp_dir_test {
protected:
    void TearDown() override {
        rf::release_locks();
        Temp_dir_test::TearDown();
    }
};

TEST_F(Run_files, AnOutputThatIsAnInputOrAnotherOutput) {
    kestro::testing::spit(path("in.crd"), "coordinates\n");
    fs::create_hard_link(path("in.crd"), path("hard.crd"));
    fs::create_symlink(path("in.crd"), path("soft.crd"));
    fs::create_directories(path("sub"));
    const std::vector<rf::Run_file> inputs = {{path("in.crd"), "coordinates (-c)"},
                                              {path("gone.top"), "topology (-p)"}};
    struct Case {
        const char* name;
        std::vector<rf::Run_file> outputs;
        std::string clash; // empty: none
    };
    const Case cases[] = {
        {"the input by its name",
         {{path("in.crd"), "restart (-r)"}},
         "the restart (-r) \"" + path("in.crd") + "\" is the same file as the coordinates (-c) \"" +
             path("in.crd") + "\""},
        {"the input by a hard link",
         {{path("hard.crd"), "trajectory (-x)"}},
         "the trajectory (-x) \"" + path("hard.crd") +
             "\" is the same file as the coordinates "
             "(-c) \"" +
             path("in.crd") + "\""},
        {"the input by a symbolic link",
         {{path("soft.crd"), "trajectory (-x)"}},
         "the trajectory (-x) \"" + path("soft.crd") +
             "\" is the same file as the coordinates "
             "(-c) \"" +
             path("in.crd") + "\""},
        {"a missing input by its name",
         {{path("sub/../gone.top"), "run log (-o)"}},
         "the run log (-o) \"" + path("sub/../gone.top") +
             "\" is the same file as the topology "
             "(-p) \"" +
             path("gone.top") + "\""},
        {"two new outputs spelt two ways",
         {{path("new.nc"), "trajectory (-x)"}, {path("sub/../new.nc"), "energy file (-e)"}},
         "the energy file (-e) \"" + path("sub/../new.nc") +
             "\" is the same file as the "
             "trajectory (-x) \"" +
             path("new.nc") + "\""},
        {"two new outputs",
         {{path("a.nc"), "trajectory (-x)"}, {path("b.nc"), "restart (-r)"}},
         ""},
        {"a pipe twice",
         {{path("pipe"), "trajectory (-x)"}, {path("pipe"), "energy file (-e)"}},
         ""},
    };
    ASSERT_EQ(mkfifo(path("pipe").c_str(), 0600), 0);
    for (const Case& c : cases)
        EXPECT_EQ(rf::clash(inputs, c.outputs), c.clash) << c.name;
}

TEST_F(Run_files, LocksKeepASecondClaimOffAndGoWithTheirFiles) {
    const std::vector<rf::Run_file> first = {{path("md.out"), "run log (-o)"},
                                             {path("md.nc"), "trajectory (-x)"}};
    ASSERT_EQ(rf::lock_outputs(first), "");
    EXPECT_EQ(kestro::testing::slurp(path("md.nc.lock")), std::to_string(getpid()) + "\n");
    // A second claim of the process is refused, all or none, as this process's own.
    const std::vector<rf::Run_file> second = {{path("md.rst"), "restart (-r)"},
                                              {path("md.nc"), "trajectory (-x)"}};
    EXPECT_EQ(rf::lock_outputs(second), "the trajectory (-x) \"" + path("md.nc") +
                                            "\" is already being written in this process as the "
                                            "trajectory (-x) \"" +
                                            path("md.nc") + "\"");
    EXPECT_FALSE(fs::exists(path("md.rst.lock")));
    rf::release_locks();
    for (const char* lock : {"md.out.lock", "md.nc.lock"})
        EXPECT_FALSE(fs::exists(path(lock))) << lock;
    EXPECT_EQ(rf::lock_outputs(second), "");
}

// A lock file is made where no file of its name is, or taken over from a run that is gone; any
// other file of its name is refused and left as it was, and nothing is written through a link.
TEST_F(Run_files, ALockFileIsMadeOrTakenOverAndNothingElseIsWritten) {
    const std::string notes = "notes of the user\n";
    // A process that is gone: a child that has ended and been waited for.
    const pid_t gone = fork();
    if (gone == 0)
        _exit(0);
    ASSERT_GT(gone, 0);
    waitpid(gone, nullptr, 0);
    const std::string lock = path("md.nc.lock");
    const std::string named = "the trajectory (-x) \"" + path("md.nc") + "\" cannot be locked: ";
    struct Case {
        const char* name;
        std::function<void()> lay;
        std::string refusal; // empty: taken
    };
    const Case cases[] = {
        {"no file", [] {}, ""},
        {"a lock of a run that is gone",
         [&] { kestro::testing::spit(lock, std::to_string(gone) + "\n"); }, ""},
        {"a lock made but not yet written", [&] { kestro::testing::spit(lock, ""); }, ""},
        {"a symbolic link", [&] { fs::create_symlink(path("notes.txt"), lock); },
         named + "\"" + lock +
             "\" is a symbolic link, not a lock file left by a run; it is left "
             "as it is"},
        {"a dangling symbolic link", [&] { fs::create_symlink(path("nowhere"), lock); },
         named + "\"" + lock +
             "\" is a symbolic link, not a lock file left by a run; it is left "
             "as it is"},
        {"a file of other text", [&] { kestro::testing::spit(lock, notes); },
         named + "\"" + lock +
             "\" holds other text, not a lock file left by a run; it is left "
             "as it is"},
        // A snapshot by hard links shares the stale lock: its name is taken over, and the
        // snapshot's copy is left as it was.
        {"a stale lock a snapshot shares",
         [&] {
             kestro::testing::spit(path("notes.txt"), std::to_string(gone) + "\n");
             fs::create_hard_link(path("notes.txt"), lock);
         },
         ""},
        {"a folder", [&] { fs::create_directories(lock); },
         named + "\"" + lock +
             "\" is not a plain file, not a lock file left by a run; it is "
             "left as it is"},
        // No process holds it: its run is gone, whatever runs under the id now (pid 1 of a
        // requeued container, or this very process).
        {"a lock naming a running process that holds no lock",
         [&] { kestro::testing::spit(lock, "1\n"); }, ""},
        {"a lock naming this process",
         [&] { kestro::testing::spit(lock, std::to_string(getpid()) + "\n"); }, ""},
    };
    const std::vector<rf::Run_file> out = {{path("md.nc"), "trajectory (-x)"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rf::release_locks();
        fs::remove_all(dir);
        fs::create_directories(dir);
        kestro::testing::spit(path("notes.txt"), notes);
        c.lay();
        const bool was = fs::exists(fs::symlink_status(lock)) && fs::is_regular_file(lock);
        const std::string old = was ? kestro::testing::slurp(lock) : "";
        EXPECT_EQ(rf::lock_outputs(out), c.refusal);
        if (c.refusal.empty()) {
            EXPECT_EQ(kestro::testing::slurp(lock), std::to_string(getpid()) + "\n");
            rf::release_locks();
            EXPECT_FALSE(fs::exists(fs::symlink_status(lock)));
        } else if (was) {
            EXPECT_EQ(kestro::testing::slurp(lock), old);
        }
        EXPECT_EQ(kestro::testing::slurp(path("notes.txt")),
                  std::string(c.name) == "a stale lock a snapshot shares"
                      ? std::to_string(gone) + "\n"
                      : notes);
        EXPECT_FALSE(fs::exists(path("nowhere")));
    }
}

// The same for an ordinary user, to whom a running process 1 is one it may not signal.
TEST_F(Run_files, AnOrdinaryUserTakesOverALockOfProcessOne) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to become an ordinary user";
    char name[] = "/tmp/kestro_user_XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    const std::string folder = name;
    fs::permissions(folder, fs::perms::all);
    const std::string lock = folder + "/md.nc.lock";
    kestro::testing::spit(lock, "1\n");
    fs::permissions(lock, fs::perms::all);
    const std::vector<rf::Run_file> out = {{folder + "/md.nc", "trajectory (-x)"}};
    const auto as_user = [&] {
        if (setgid(65534) != 0 || setuid(65534) != 0)
            return 3;
        const bool taken = rf::lock_outputs(out).empty() &&
                           kestro::testing::slurp(lock) == std::to_string(getpid()) + "\n";
        return taken ? 0 : 1;
    };
    EXPECT_EXIT(std::_Exit(as_user()), ::testing::ExitedWithCode(0), "");
    fs::remove_all(folder);
}

// A lock holds the file under any of its names: a symbolic link shares its lock file, a hard
// link meets the lock on the file itself, made at once or (for a file made later) when held.
TEST_F(Run_files, ALockHoldsEveryNameOfItsFile) {
    kestro::testing::spit(path("md.nc"), "frames\n");
    fs::create_symlink("md.nc", path("soft.nc"));
    fs::create_hard_link(path("md.nc"), path("hard.nc"));
    const std::vector<rf::Run_file> first = {{path("md.nc"), "trajectory (-x)"},
                                             {path("new.nc"), "energy file (-e)"}};
    ASSERT_EQ(rf::lock_outputs(first), "");
    EXPECT_EQ(rf::lock_name(path("soft.nc")), path("md.nc.lock"));
    const std::vector<rf::Run_file> soft = {{path("soft.nc"), "trajectory (-x)"}};
    const std::string ours = "\" is already being written in this process as the trajectory "
                             "(-x) \"" +
                             path("md.nc") + "\"";
    EXPECT_EQ(rf::lock_outputs(soft), "the trajectory (-x) \"" + path("soft.nc") + ours);
    const std::vector<rf::Run_file> hard = {{path("hard.nc"), "trajectory (-x)"}};
    EXPECT_EQ(rf::lock_outputs(hard), "the trajectory (-x) \"" + path("hard.nc") + ours);
    EXPECT_FALSE(fs::exists(path("hard.nc.lock")));
    // Made after its lock, then held as a file.
    kestro::testing::spit(path("new.nc"), "energies\n");
    fs::create_hard_link(path("new.nc"), path("other.nc"));
    ASSERT_EQ(rf::hold_outputs(), "");
    const std::vector<rf::Run_file> other = {{path("other.nc"), "trajectory (-x)"}};
    EXPECT_EQ(rf::lock_outputs(other), "the trajectory (-x) \"" + path("other.nc") +
                                           "\" is already being written in this process as the "
                                           "energy file (-e) \"" +
                                           path("new.nc") + "\"");
    // One lock given up alone.
    rf::release_lock(path("new.nc"));
    EXPECT_FALSE(fs::exists(path("new.nc.lock")));
    EXPECT_TRUE(fs::exists(path("md.nc.lock")));
    EXPECT_EQ(rf::lock_outputs(other), "");
}

// A lock file's name that is an input or an output of the run is refused before it is made.
TEST_F(Run_files, ALockNameThatIsAFileOfTheRun) {
    kestro::testing::spit(path("run.lock"), "coordinates\n");
    const std::vector<rf::Run_file> inputs = {{path("run.lock"), "coordinates (-c)"}};
    const std::vector<rf::Run_file> outputs = {{path("run"), "run log (-o)"},
                                               {path("md.out.lock"), "trajectory (-x)"},
                                               {path("md.out"), "energy file (-e)"}};
    EXPECT_EQ(rf::clash(inputs, outputs, {outputs.data(), 1}),
              "the lock file \"" + path("run.lock") + "\" of the run log (-o) \"" + path("run") +
                  "\" is the same file as the coordinates (-c) \"" + path("run.lock") + "\"");
    EXPECT_EQ(rf::clash(inputs, outputs, {outputs.data() + 2, 1}),
              "the lock file \"" + path("md.out.lock") + "\" of the energy file (-e) \"" +
                  path("md.out") + "\" is the same file as the trajectory (-x) \"" +
                  path("md.out.lock") + "\"");
    EXPECT_EQ(rf::clash(inputs, outputs, {outputs.data() + 1, 1}), "");
}

// One folder under two names (a folder reached through a link, a bind mount): the second name
// of an output is this process's own lock, never "another run" with this process's id; a lock
// file held through a descriptor outside the lock table names the process that holds it.
TEST_F(Run_files, TwoNamesOfOneFolderAreOneFile) {
    fs::create_directories(path("real"));
    fs::create_directory_symlink("real", path("alias"));
    const std::vector<rf::Run_file> first = {{path("real/md.nc"), "trajectory (-x)"}};
    ASSERT_EQ(rf::lock_outputs(first), "");
    const std::vector<rf::Run_file> second = {{path("alias/md.nc"), "energy file (-e)"}};
    EXPECT_EQ(rf::lock_outputs(second), "the energy file (-e) \"" + path("alias/md.nc") +
                                            "\" is already being written in this process as "
                                            "the trajectory (-x) \"" +
                                            path("real/md.nc") + "\"");
    rf::release_locks();
    // Both in one claim.
    const std::vector<rf::Run_file> both = {first[0], second[0]};
    EXPECT_EQ(rf::lock_outputs(both), "the energy file (-e) \"" + path("alias/md.nc") +
                                          "\" is the same file as the trajectory (-x) \"" +
                                          path("real/md.nc") + "\"");
    EXPECT_FALSE(fs::exists(path("real/md.nc.lock")));
    // Another open of the lock file, held outside the lock table.
    kestro::testing::spit(path("real/md.nc.lock"), std::to_string(getpid()) + "\n");
    const int other = ::open(path("real/md.nc.lock").c_str(), O_RDWR);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX), 0);
    EXPECT_EQ(rf::lock_outputs(first), "the trajectory (-x) \"" + path("real/md.nc") +
                                           "\" is being written by another run: process " +
                                           std::to_string(getpid()) + " holds its lock file \"" +
                                           path("real/md.nc.lock") + "\"");
    ::close(other);
}

// A temporary beside an output is a file made anew, whatever is left at "<output>.tmp": a file a
// killed run left or a link planted to another file stays as it was, and the new file gets the
// mode any new file gets under the umask.
TEST_F(Run_files, ATemporaryIsMadeAnewBesideItsTarget) {
    struct Case {
        const char* name;
        bool link; // at "<target>.tmp": a link to a victim, else a stale file
        mode_t umask_bits;
    };
    const Case cases[] = {
        {"a planted link, umask 022", true, 022},
        {"a stale file, umask 077", false, 077},
        {"a stale file, umask 002", false, 002},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(path("d"));
        fs::create_directories(path("d"));
        kestro::testing::spit(path("victim"), "victim\n");
        kestro::testing::spit(path("d/out.nc"), "earlier\n");
        if (c.link)
            fs::create_symlink(path("victim"), path("d/out.nc.tmp"));
        else
            kestro::testing::spit(path("d/out.nc.tmp"), "left\n");
        const mode_t before = ::umask(c.umask_bits);
        rf::Temporary made;
        const std::string why = rf::make_temporary(path("d/out.nc"), made);
        ::umask(before);
        ASSERT_EQ(why, "");
        ASSERT_GE(made.fd, 0);
        EXPECT_EQ(made.path.rfind(path("d/out.nc.tmp."), 0), 0u) << made.path;
        EXPECT_EQ(made.path.size(), path("d/out.nc.tmp.").size() + 6) << made.path;
        struct stat st {};
        ASSERT_EQ(::lstat(made.path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0666 & ~c.umask_bits);
        EXPECT_EQ(st.st_size, 0);
        // What is written through `reach` lands in the file made.
        kestro::testing::spit(made.reach, "new\n");
        EXPECT_EQ(kestro::testing::slurp(made.path), "new\n");
        EXPECT_TRUE(rf::still_named(made));
        rf::close_temporary(made, true);
        EXPECT_EQ(made.fd, -1);
        EXPECT_EQ(kestro::testing::slurp(path("victim")), "victim\n");
        EXPECT_EQ(kestro::testing::slurp(path("d/out.nc")), "earlier\n");
        if (c.link)
            EXPECT_EQ(fs::read_symlink(path("d/out.nc.tmp")), path("victim"));
        else
            EXPECT_EQ(kestro::testing::slurp(path("d/out.nc.tmp")), "left\n");
        std::vector<std::string> left;
        for (const auto& e : fs::directory_iterator(path("d")))
            left.push_back(e.path().filename());
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, (std::vector<std::string>{"out.nc", "out.nc.tmp"}));
    }
    // A file put at its name meanwhile is no longer it: neither named nor removed as it.
    rf::Temporary made;
    ASSERT_EQ(rf::make_temporary(path("d/out.nc"), made), "");
    kestro::testing::spit(path("d/other"), "other\n");
    fs::rename(path("d/other"), made.path);
    EXPECT_FALSE(rf::still_named(made));
    const std::string name = made.path;
    rf::close_temporary(made, true);
    EXPECT_EQ(kestro::testing::slurp(name), "other\n");
    // A folder that does not exist gives the system's reason and no file.
    EXPECT_EQ(rf::make_temporary(path("none/out.nc"), made), "No such file or directory");
    EXPECT_EQ(made.fd, -1);
}

// rename_over: the temporary replaces its target only while its name is still the file written;
// a failed rename removes it and keeps the old target; a file put at its name is left alone.
TEST_F(Run_files, RenameOverItsTarget) {
    struct Case {
        const char* name;
        bool durable;
        bool swap;          // another file put at the temporary's name before the rename
        bool target_folder; // the target is a folder: no file can be renamed over it
    };
    const Case cases[] = {
        {"renamed", false, false, false},
        {"renamed durably", true, false, false},
        {"replaced meanwhile", false, true, false},
        {"replaced meanwhile, durable", true, true, false},
        {"rename refused", false, false, true},
        {"rename refused, durable", true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(path("d"));
        fs::create_directories(path("d"));
        const std::string target = path("d/out");
        if (c.target_folder) {
            fs::create_directories(target);
            kestro::testing::spit(target + "/inside", "kept\n");
        } else {
            kestro::testing::spit(target, "earlier\n");
        }
        rf::Temporary made;
        ASSERT_EQ(rf::make_temporary(target, made), "");
        kestro::testing::spit(made.reach, "new\n");
        const std::string name = made.path;
        if (c.swap) {
            kestro::testing::spit(path("d/other"), "other\n");
            fs::rename(path("d/other"), name);
        }
        const rf::Renamed r = rf::rename_over(made, target, c.durable);
        EXPECT_EQ(made.fd, -1);
        EXPECT_EQ(r.path, name);
        EXPECT_EQ(r.replaced, c.swap);
        if (c.swap) {
            EXPECT_EQ(kestro::testing::slurp(name), "other\n");
            EXPECT_EQ(kestro::testing::slurp(target), "earlier\n");
        } else if (c.target_folder) {
            EXPECT_EQ(r.failed, kestro::Replace_step::rename);
            EXPECT_EQ(r.why, "Is a directory");
            EXPECT_FALSE(fs::exists(name));
            EXPECT_EQ(kestro::testing::slurp(target + "/inside"), "kept\n");
        } else {
            EXPECT_TRUE(r.ok()) << r.why;
            EXPECT_EQ(kestro::testing::slurp(target), "new\n");
            EXPECT_FALSE(fs::exists(name));
        }
    }
}

// The same through a bind mount, where no link tells the two names apart: checked as the files
// of one run (new and existing) and as locks. Needs a mount namespace of its own (root).
TEST_F(Run_files, TwoNamesOfOneFileOnABindMount) {
    fs::create_directories(path("a"));
    fs::create_directories(path("b"));
    kestro::testing::spit(path("a/old.nc"), "frames\n");
    const std::optional<std::string> ran = kestro::testing::in_own_mount_namespace(
        [&] { return mount(path("a").c_str(), path("b").c_str(), nullptr, MS_BIND, nullptr) == 0; },
        [&] {
            const std::vector<rf::Run_file> outputs = {{path("a/md.nc"), "trajectory (-x)"},
                                                       {path("b/md.nc"), "energy file (-e)"}};
            const std::vector<rf::Run_file> old = {{path("a/old.nc"), "trajectory (-x)"},
                                                   {path("b/old.nc"), "energy file (-e)"}};
            std::string out = rf::clash({}, outputs) + "\n" + rf::clash({}, old) + "\n";
            if (rf::lock_outputs({outputs.data(), 1}).empty())
                out += rf::lock_outputs({outputs.data() + 1, 1}) + "\n";
            rf::release_locks();
            out += rf::lock_outputs(old) + "\n";
            return out;
        });
    if (!ran)
        GTEST_SKIP() << "no mount namespace of our own (not root)";
    const std::string& got = *ran;
    const std::string same_new = "the energy file (-e) \"" + path("b/md.nc") +
                                 "\" is the same file as the trajectory (-x) \"" + path("a/md.nc") +
                                 "\"";
    const std::string same_old = "the energy file (-e) \"" + path("b/old.nc") +
                                 "\" is the same file as the trajectory (-x) \"" +
                                 path("a/old.nc") + "\"";
    EXPECT_EQ(got, same_new + "\n" + same_old + "\n" + "the energy file (-e) \"" + path("b/md.nc") +
                       "\" is already being written in this process as the trajectory (-x) \"" +
                       path("a/md.nc") + "\"\n" + same_old + "\n");
}

// A reader's shared lock on an output is told from a writer's; neither lets the output be
// locked, and neither is taken for this process's own.
TEST_F(Run_files, AReadersSharedLockIsNotARunWritingTheFile) {
    kestro::testing::spit(path("md.nc"), "frames\n");
    const std::vector<rf::Run_file> out = {{path("md.nc"), "trajectory (-x)"}};
    struct Case {
        int lock;
        std::string refusal;
    };
    const Case cases[] = {
        {LOCK_SH, "the trajectory (-x) \"" + path("md.nc") +
                      "\" is being read by another process, which holds a shared lock on it"},
        {LOCK_EX, "the trajectory (-x) \"" + path("md.nc") +
                      "\" is being written by another run under another of its names"},
    };
    for (const Case& c : cases) {
        const int other = ::open(path("md.nc").c_str(), O_RDONLY);
        ASSERT_GE(other, 0);
        ASSERT_EQ(::flock(other, c.lock), 0);
        EXPECT_EQ(rf::lock_outputs(out), c.refusal);
        EXPECT_FALSE(fs::exists(path("md.nc.lock")));
        ::close(other);
    }
    EXPECT_EQ(rf::lock_outputs(out), "");
}

// A failing library call gives up the locks it took and no others.
TEST_F(Run_files, LocksAreGivenUpFromAMarkOn) {
    const std::vector<rf::Run_file> before = {{path("open.nc"), "trajectory"}};
    ASSERT_EQ(rf::lock_outputs(before), "");
    const std::uint64_t mark = rf::lock_mark();
    const std::vector<rf::Run_file> after = {{path("a.out"), "report"}, {path("b.out"), "log"}};
    ASSERT_EQ(rf::lock_outputs(after), "");
    rf::release_locks_since(mark);
    EXPECT_TRUE(fs::exists(path("open.nc.lock")));
    EXPECT_FALSE(fs::exists(path("a.out.lock")));
    EXPECT_FALSE(fs::exists(path("b.out.lock")));
    EXPECT_EQ(rf::lock_outputs(after), "");
    EXPECT_NE(rf::lock_outputs(before), "");
}

// Devices and pipes are written in place: no lock file is made for them (none could be made in
// a folder the user may not write, such as /dev), and a link to one is one too.
TEST_F(Run_files, DevicesAndPipesAreWrittenInPlace) {
    fs::create_directories(path("dev"));
    ASSERT_EQ(mkfifo(path("dev/pipe").c_str(), 0666), 0);
    const bool device = mknod(path("dev/null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
    kestro::testing::spit(path("dev/plain"), "text\n");
    fs::create_symlink("pipe", path("dev/to_pipe"));
    fs::create_symlink("plain", path("dev/to_plain"));
    fs::create_directories(path("dev/folder"));
    struct Case {
        const char* name;
        bool in_place;
    };
    const Case cases[] = {{"pipe", true},      {"to_pipe", true}, {"plain", false},
                          {"to_plain", false}, {"folder", false}, {"missing", false},
                          {"null", device}};
    for (const Case& c : cases)
        EXPECT_EQ(rf::written_in_place(path("dev/") + c.name), c.in_place) << c.name;
    fs::permissions(path("dev"), fs::perms::owner_read | fs::perms::owner_exec);
    std::vector<rf::Run_file> outputs = {{path("dev/pipe"), "trajectory (-x)"},
                                         {path("dev/to_pipe"), "energy file (-e)"}};
    if (device)
        outputs.push_back({path("dev/null"), "restart (-r)"});
    EXPECT_EQ(rf::clash({}, outputs, outputs), "");
    std::string unlocked = "not set";
    EXPECT_EQ(rf::lock_outputs(outputs, &unlocked), "");
    EXPECT_EQ(unlocked, "");
    rf::release_locks();
    fs::permissions(path("dev"), fs::perms::owner_all);
    for (const char* lock : {"pipe.lock", "to_pipe.lock", "null.lock"})
        EXPECT_FALSE(fs::exists(path("dev/") + lock)) << lock;
}

} // namespace

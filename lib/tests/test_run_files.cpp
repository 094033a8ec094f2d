// The files of a run: outputs that are inputs or each other, by inode where they exist and by
// normalised path where they do not, and the locks that keep a second run off the outputs.
#include <gtest/gtest.h>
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
        {"a device twice",
         {{"/dev/null", "trajectory (-x)"}, {"/dev/null", "energy file (-e)"}},
         ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(rf::clash(inputs, c.outputs), c.clash) << c.name;
}

TEST_F(Run_files, LocksKeepASecondClaimOffAndGoWithTheirFiles) {
    const std::vector<rf::Run_file> first = {{path("md.out"), "run log (-o)"},
                                             {path("md.nc"), "trajectory (-x)"}};
    ASSERT_EQ(rf::lock_outputs(first), "");
    EXPECT_EQ(kestro::testing::slurp(path("md.nc.lock")), std::to_string(getpid()) + "\n");
    // A second claim (its own open file, as another process has) is refused, all or none.
    const std::vector<rf::Run_file> second = {{path("md.rst"), "restart (-r)"},
                                              {path("md.nc"), "trajectory (-x)"}};
    EXPECT_EQ(rf::lock_outputs(second), "the trajectory (-x) \"" + path("md.nc") +
                                            "\" is being written by another run: "
                                            "process " +
                                            std::to_string(getpid()) + " holds its lock file \"" +
                                            path("md.nc.lock") + "\"");
    EXPECT_FALSE(fs::exists(path("md.rst.lock")));
    rf::release_locks();
    for (const char* lock : {"md.out.lock", "md.nc.lock"})
        EXPECT_FALSE(fs::exists(path(lock))) << lock;
    EXPECT_EQ(rf::lock_outputs(second), "");
    // A device is not locked: nothing is made beside it.
    const std::vector<rf::Run_file> device = {{"/dev/null", "trajectory (-x)"}};
    EXPECT_EQ(rf::lock_outputs(device), "");
    EXPECT_FALSE(fs::exists("/dev/null.lock"));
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
        {"a lock of the user's file under a second name",
         [&] {
             kestro::testing::spit(path("notes.txt"), std::to_string(gone) + "\n");
             fs::create_hard_link(path("notes.txt"), lock);
         },
         named + "\"" + lock +
             "\" has more than one name, not a lock file left by a run; it is "
             "left as it is"},
        {"a folder", [&] { fs::create_directories(lock); },
         named + "\"" + lock +
             "\" is not a plain file, not a lock file left by a run; it is "
             "left as it is"},
        {"a lock naming a running process", [&] { kestro::testing::spit(lock, "1\n"); },
         named + "its lock file \"" + lock +
             "\" names process 1, which is running; remove the "
             "file if no run writes the output"},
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
                  std::string(c.name) == "a lock of the user's file under a second name"
                      ? std::to_string(gone) + "\n"
                      : notes);
        EXPECT_FALSE(fs::exists(path("nowhere")));
    }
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
    EXPECT_EQ(rf::lock_outputs(soft), "the trajectory (-x) \"" + path("soft.nc") +
                                          "\" is being written by another run: process " +
                                          std::to_string(getpid()) + " holds its lock file \"" +
                                          path("md.nc.lock") + "\"");
    const std::vector<rf::Run_file> hard = {{path("hard.nc"), "trajectory (-x)"}};
    EXPECT_EQ(rf::lock_outputs(hard), "the trajectory (-x) \"" + path("hard.nc") +
                                          "\" is being written by another run under another of "
                                          "its names");
    EXPECT_FALSE(fs::exists(path("hard.nc.lock")));
    // Made after its lock, then held as a file.
    kestro::testing::spit(path("new.nc"), "energies\n");
    fs::create_hard_link(path("new.nc"), path("other.nc"));
    ASSERT_EQ(rf::hold_outputs(), "");
    const std::vector<rf::Run_file> other = {{path("other.nc"), "trajectory (-x)"}};
    EXPECT_NE(rf::lock_outputs(other).find("under another of its names"), std::string::npos);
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

} // namespace

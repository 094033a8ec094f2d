// The files of a run: outputs that are inputs or each other, by inode where they exist and by
// normalised path where they do not, and the locks that keep a second run off the outputs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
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

} // namespace

/*
 * Checks how output and input files are opened on numbered units, including the backup of an
 * existing file and the error codes, and then the wall clock and the splitting of tasks into
 * blocks. Each file test works in its own scratch folder. Most of them share one unit number, so a
 * test that opens it closes it before it ends.
 */
#include "zarku/src/subs/files_timing.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "lib/units.h"
#include "zarku/src/modules/tests/unit_capture.h"

namespace zarku {
namespace {

namespace fs = std::filesystem;
using testing::file_text;
using testing::scratch_dir;
using testing::write_file;

constexpr int unit = 2030;

TEST(ZarkuOpen, ExistingOutputIsKeptAsTildeBackup) {
    const auto dir = scratch_dir("backup");
    const fs::path out = dir / "job.out";
    write_file(out, "old run\n");
    // An older backup is already there and must be replaced: afterwards the backup holds "old run"
    // and "older run" is gone.
    write_file(dir / "job.out~", "older run\n");
    int ierr = 0;
    // Blanks around the name are dropped.
    zarku_open(unit, "  " + out.string() + "   ", "N", "F", "S", false, ierr);
    ASSERT_EQ(ierr, 0);
    kestro::units::write_line(unit, "new run");
    // The unit is closed before the files are read, so that buffered text has reached the disk.
    kestro::units::close(unit);
    EXPECT_EQ(file_text(dir / "job.out~"), "old run\n");
    EXPECT_EQ(file_text(out), "new run\n");
}

TEST(ZarkuOpen, KeepFlagAndOldFilesAreNotMovedAside) {
    const auto dir = scratch_dir("keep");
    const fs::path in = dir / "job.in";
    write_file(in, "line one\nline two\n");
    // Either condition alone prevents the backup: the keep flag, or the status of an old file when
    // the flag is off.
    for (const bool keep : {true, false}) {
        SCOPED_TRACE(keep ? "keep" : "old file without keep");
        int ierr = 0;
        zarku_open(unit, in.string(), "OLD", "F", "S", keep, ierr);
        ASSERT_EQ(ierr, 0);
        std::string line;
        ASSERT_TRUE(kestro::units::read_line(unit, line));
        EXPECT_EQ(line, "line one");
        kestro::units::close(unit);
        EXPECT_FALSE(fs::exists(dir / "job.in~"));
    }
}

TEST(ZarkuOpen, AppendKeepsWhatIsThere) {
    const auto dir = scratch_dir("append");
    const fs::path f = dir / "log";
    write_file(f, "first\n");
    int ierr = 0;
    // Position "A" starts writing after the existing text, while the keep flag stops the file from
    // being moved aside first.
    zarku_open(unit, f.string(), "U", "F", "A", true, ierr);
    ASSERT_EQ(ierr, 0);
    kestro::units::write_line(unit, "second");
    kestro::units::close(unit);
    EXPECT_EQ(file_text(f), "first\nsecond\n");
}

TEST(ZarkuOpen, AlreadyConnectedUnitStartsAtItsFirstRecord) {
    const auto dir = scratch_dir("rewind");
    const fs::path f = dir / "data";
    write_file(f, "a\nb\n");
    int ierr = 0;
    zarku_open(unit, f.string(), "O", "F", "S", true, ierr);
    std::string line;
    ASSERT_TRUE(kestro::units::read_line(unit, line));
    // Opened again without a close after one line was read. Without the rewind the next read would
    // give "b".
    zarku_open(unit, f.string(), "O", "F", "S", true, ierr);
    ASSERT_EQ(ierr, 0);
    ASSERT_TRUE(kestro::units::read_line(unit, line));
    EXPECT_EQ(line, "a");
    kestro::units::close(unit);
}

TEST(ZarkuOpen, FailedOpenGivesTheCodeOfTheUnit) {
    const auto dir = scratch_dir("fail");
    // The parent folder does not exist, so there is no file to back up and the open itself fails.
    const std::string missing = (dir / "no_such_dir" / "file").string();
    struct Case {
        int unit, code;
    };
    // Four units have codes of their own, 13 to 16. Units 2030 and 40 both report 17, the code
    // shared by the rest of the cases here.
    for (const auto& c :
         std::vector<Case>{{2020, 13}, {2021, 14}, {2025, 15}, {2029, 16}, {2030, 17}, {40, 17}}) {
        SCOPED_TRACE(c.unit);
        int ierr = 0;
        zarku_open(c.unit, missing, "U", "F", "S", false, ierr);
        EXPECT_EQ(ierr, c.code);
        EXPECT_FALSE(kestro::units::is_open(c.unit));
    }
    int ierr = 0;
    // Here the folder exists, but the status "O" asks for an existing file, so none may be created
    // in its place.
    zarku_open(unit, (dir / "absent").string(), "O", "F", "S", true, ierr);
    EXPECT_EQ(ierr, 17);
    ierr = 0;
    // A name of blanks is empty once trimmed and counts as a failed open.
    zarku_open(unit, "    ", "U", "F", "S", false, ierr);
    EXPECT_EQ(ierr, 17);
}

TEST(ZarkuOpen, BackupThatCannotBeMadeGivesTwelve) {
    const auto dir = scratch_dir("nobackup");
    const fs::path f = dir / "job.out";
    write_file(f, "old\n");
    // A non-empty folder in the backup's place: the rename fails.
    fs::create_directories(dir / "job.out~" / "inside");
    int ierr = 0;
    zarku_open(2021, f.string(), "U", "F", "S", false, ierr);
    // The move aside comes before the open, so its code 12 is reported and not the 14 that unit
    // 2021 gives for a failed open. The old output must survive unchanged.
    EXPECT_EQ(ierr, 12);
    EXPECT_FALSE(kestro::units::is_open(2021));
    EXPECT_EQ(file_text(f), "old\n");
    EXPECT_EQ(backup_failure(), "\"" + f.string() + "\" cannot be moved aside to \"" + f.string() +
                                    "~\": Is a directory");
    // The next open that moves its file aside clears it.
    fs::remove_all(dir / "job.out~");
    zarku_open(2021, f.string(), "U", "F", "S", false, ierr);
    EXPECT_EQ(backup_failure(), "");
    kestro::units::close(2021);
}

TEST(Walltime, CountsFromTheReferenceAndDoesNotGoBack) {
    // The reference time has to be set first, as walltime counts from it.
    init_ref_time();
    const double t1 = walltime();
    const double t2 = walltime();
    EXPECT_GE(t1, 0.0);
    // Equal readings are allowed, because two calls may fall within one tick of the clock.
    EXPECT_GE(t2, t1);
}

TEST(NaiveDistribute, ContiguousBlocksLargerFirst) {
    struct Case {
        int ntasks, nprocs;
        std::vector<int> first, last;
    };
    // Ranges are one-based and inclusive, and the remainder goes to the first processes: 10 tasks
    // on 3 give sizes 4, 3, 3. A process without work gets last = first - 1, as in 3 to 2 for the
    // third of three processes with 2 tasks, so a loop over the range does nothing.
    const std::vector<Case> cases = {
        {10, 3, {1, 5, 8}, {4, 7, 10}},
        {2, 3, {1, 2, 3}, {1, 2, 2}},
        {10, 4, {1, 4, 7, 9}, {3, 6, 8, 10}},
        {0, 2, {1, 1}, {0, 0}},
        {5, 1, {1}, {5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.ntasks) + " tasks on " + std::to_string(c.nprocs));
        std::vector<int> first(c.nprocs, -1), last(c.nprocs, -1);
        naive_distribute(c.ntasks, c.nprocs, first, last);
        EXPECT_EQ(first, c.first);
        EXPECT_EQ(last, c.last);
    }
    // With no processes, or outputs shorter than the number of processes, nothing may be written
    // and the -1 marks stay.
    std::array<int, 2> first{-1, -1}, last{-1, -1};
    naive_distribute(4, 0, first, last);
    EXPECT_EQ(first[0], -1);
    naive_distribute(4, 3, first, last); // outputs too short for three processes
    EXPECT_EQ(last[0], -1);
}

} // namespace
} // namespace zarku

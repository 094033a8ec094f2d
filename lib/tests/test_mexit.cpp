/*
 * Checks how a fatal stop ends the run: what reaches the log and standard error, which units are
 * flushed or closed, and which status results. Stops that end the process run inside EXPECT_EXIT,
 * in a child process, and the parent then reads the files the child left. With a Mexit_guard alive
 * the same stop arrives as a thrown Fatal_exit, so those cases run in the test process and can
 * look at units and locks afterwards. The later tests send one table of failing opens through both
 * ways of stopping, then check opens that succeed.
 */
#include "lib/mexit.h"
#include "lib/stop_message.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "lib/fixed_text.h"
#include "lib/run_files.h"
#include "lib/tests/temp_files.h"
#include "lib/units.h"

namespace u = kestro::units;
using kestro::Fatal_exit;
using kestro::Mexit_guard;
using kestro::testing::slurp;
using kestro::testing::spit;

namespace {

// Regex matching exactly `text`, so death tests pin the bytes written on standard error.
std::string exactly(const std::string& text) {
    // The anchors matter because the death-test matcher accepts a match anywhere in the output:
    // without them, extra text before or after would go unnoticed. The text a.b becomes ^a\.b$, so
    // the dot no longer stands for any character.
    std::string re = "^";
    for (char c : text) {
        if (std::string_view(".[]{}()\\*+?^$|").find(c) != std::string_view::npos)
            re += '\\';
        re += c;
    }
    return re + "$";
}

class Mexit : public kestro::testing::Temp_dir_test {
protected:
    void bind(int unit, const std::string& name) {
        ASSERT_TRUE(
            u::open(unit, path(name), u::Status::replace, u::Form::formatted, u::Position::rewind));
    }
};

// The stop message echoed to the terminal carries the control characters an input put in it as
// text; the log keeps the bytes as written.
TEST_F(Mexit, EchoedMessageShowsControlCharactersAsText) {
    const std::string log = path("log");
    // The escape \x1b ends at the bracket because that is no hex digit, so the string holds two
    // control bytes, 0x1b and 0x07. The echo must show each as four characters, while the log must
    // hold the raw bytes.
    const std::string line = "Error: restraint \"\x1b[2J:1@C\x07\" is no mask";
    EXPECT_EXIT(
        {
            u::open(6, log, u::Status::replace, u::Form::formatted, u::Position::rewind);
            u::begin_message(6);
            u::write_line(6, line);
            kestro::mexit(6, 1);
        },
        ::testing::ExitedWithCode(1),
        exactly("Error: restraint \"\\x1b[2J:1@C\\x07\" is no mask\n"));
    EXPECT_EQ(slurp(log), line + "\n");
}

// Bytes that are no UTF-8 text (a flipped byte of a file name or a version stamp) are shown by
// their code too; UTF-8 text is kept.
TEST_F(Mexit, EchoedMessageShowsBytesThatAreNoTextByTheirCode) {
    const std::string log = path("log");
    // The literal is split after \xc6 because a hex escape takes in as many hex digits as follow:
    // joined, \xc6001 would be one out-of-range escape. The bytes \xed\xa0\x80 would encode a
    // surrogate, which UTF-8 forbids, and \xf8 cannot start a character, so each of them is shown
    // by its code.
    const std::string line = "Error: \xc3\x85ngstr\xc3\xb6m \"V\xc6"
                             "001\" \xed\xa0\x80 \xf8 end";
    EXPECT_EXIT(
        {
            u::open(6, log, u::Status::replace, u::Form::formatted, u::Position::rewind);
            u::write_line(6, line);
            kestro::mexit(6, 1);
        },
        ::testing::ExitedWithCode(1),
        exactly("Error: \xc3\x85ngstr\xc3\xb6m \"V\\xc6"
                "001\" \\xed\\xa0\\x80 \\xf8 end\n"));
    EXPECT_EQ(slurp(log), line + "\n");
}

// A stop made while a context is alive says where it happened, on the log and the terminal;
// the context ends with its scope.
TEST_F(Mexit, AStopContextNamesWhereTheStopHappened) {
    const std::string log = path("log");
    // Three contexts are made but one line in parentheses is expected: gone has ended before the
    // stop, and of the two still alive the inner one is named, with the text that set gave it
    // last.
    EXPECT_EXIT(
        {
            u::open(6, log, u::Status::replace, u::Form::formatted, u::Position::rewind);
            { kestro::Stop_context gone("an earlier record"); }
            kestro::Stop_context outer("file \"a.in\"");
            kestro::Stop_context where("record 1");
            where.set("record 2 of file \"a.in\"");
            u::write_line(6, "Error: a bad value");
            kestro::mexit(6, 1);
        },
        ::testing::ExitedWithCode(1),
        exactly("Error: a bad value\n (record 2 of file \"a.in\")\n"));
    EXPECT_EQ(slurp(log), "Error: a bad value\n (record 2 of file \"a.in\")\n");
    EXPECT_EQ(kestro::Stop_context::current(), "");
}

// Both files must be complete whichever unit the stop names. The line on unit 21 is the telling
// one, since no case passes 21 to mexit. The empty pattern matches any standard error, so the echo
// is not checked here.
TEST_F(Mexit, EndsTheProcessWithItsStatusAfterFlushingEveryUnit) {
    struct Case {
        int unit, status;
    };
    for (Case c : {Case{6, 1}, Case{6, 0}, Case{0, 1}, Case{20, 3}}) {
        const std::string log = path("log"), other = path("other");
        EXPECT_EXIT(
            {
                u::open(6, log, u::Status::replace, u::Form::formatted, u::Position::rewind);
                u::open(21, other, u::Status::replace, u::Form::formatted, u::Position::rewind);
                u::write_line(6, "message");
                u::write_line(21, "pending");
                kestro::mexit(c.unit, c.status);
            },
            ::testing::ExitedWithCode(c.status), "")
            << "mexit(" << c.unit << ", " << c.status << ")";
        EXPECT_EQ(slurp(log), "message\n");
        EXPECT_EQ(slurp(other), "pending\n");
    }
}

// A run log that is standard error's own file (the terminal both show, here one file) gets the
// stop's message once; a log elsewhere has it repeated on standard error.
TEST_F(Mexit, MessageIsNotRepeatedOnStandardErrorWhenTheLogIsThatFile) {
    // In the shared round standard error is reopened on the log file itself, in append mode so
    // that this does not truncate it. A second copy of the message would then land in the log and
    // break the comparison with one line. A failed freopen leaves with status 2, which the test
    // does not accept.
    for (const bool shared : {true, false}) {
        const std::string log = path("log"), err = path("err");
        EXPECT_EXIT(
            {
                u::open(6, log, u::Status::replace, u::Form::formatted, u::Position::rewind);
                if (!std::freopen((shared ? log : err).c_str(), "a", stderr))
                    std::_Exit(2);
                u::begin_message(6);
                u::write_line(6, "the reason");
                kestro::mexit(6, 1);
            },
            ::testing::ExitedWithCode(1), "")
            << shared;
        EXPECT_EQ(slurp(log), "the reason\n") << shared;
        if (!shared)
            EXPECT_EQ(slurp(err), "the reason\n");
        std::filesystem::remove(err);
    }
}

TEST_F(Mexit, ClosesItsUnitOnlyForAFailure) {
    struct Case {
        int unit, status;
        bool closes_20, closes_6;
    };
    // Only a nonzero status closes, and only the unit named: {20, 1} closes 20 and leaves 6 on the
    // log, {6, 1} does the reverse, and {0, 1} closes neither.
    const Case cases[] = {
        {20, 1, true, false}, {20, 0, false, false}, {6, 1, false, true},
        {6, 0, false, false}, {0, 1, false, false},
    };
    for (const Case& c : cases) {
        bind(6, "log");
        bind(20, "twenty");
        u::write_line(20, "kept");
        try {
            Mexit_guard guard;
            kestro::mexit(c.unit, c.status);
        } catch (const Fatal_exit& e) {
            EXPECT_EQ(e.status, c.status);
        }
        EXPECT_EQ(u::is_open(20), !c.closes_20) << c.unit << "," << c.status;
        // Unit 6 is judged by its name and not by is_open, since after its log is closed it
        // reports the name stdout, as the guarded open test below expects.
        EXPECT_EQ(u::name_of(6) == path("log"), !c.closes_6) << c.unit << "," << c.status;
        EXPECT_EQ(slurp(path("twenty")), "kept\n") << "flushed on the way";
        u::close(20);
    }
}

// The end of inner must not disarm outer, so mexit(6, 7) still throws with its status. Once outer
// has ended too, mexit ends the process again, hence the child process for the last check.
TEST(Mexit_guard, NestedGuardsStayArmedUntilTheLastEnds) {
    EXPECT_FALSE(Mexit_guard::armed());
    {
        Mexit_guard outer;
        {
            Mexit_guard inner;
            EXPECT_TRUE(Mexit_guard::armed());
        }
        EXPECT_TRUE(Mexit_guard::armed());
        try {
            kestro::mexit(6, 7);
            ADD_FAILURE() << "mexit returned";
        } catch (const Fatal_exit& e) {
            EXPECT_EQ(e.status, 7);
        }
    }
    EXPECT_FALSE(Mexit_guard::armed());
    EXPECT_EXIT(kestro::mexit(6, 2), ::testing::ExitedWithCode(2), "");
}

// A guarded failure gives up the output locks taken inside its guard and keeps those of other
// work in the process (a writer opened before the call).
TEST_F(Mexit, AGuardedFailureGivesUpOnlyTheLocksOfItsCall) {
    namespace rf = kestro::run_files;
    // lock_outputs gives back an empty string on success and a text on refusal. This lock is taken
    // before either guard exists, so neither of the two failures below may release it.
    const rf::Run_file writer[] = {{path("open.nc"), "trajectory"}};
    ASSERT_EQ(rf::lock_outputs(writer), "");
    {
        Mexit_guard outer;
        const rf::Run_file call[] = {{path("outer.out"), "report"}};
        ASSERT_EQ(rf::lock_outputs(call), "");
        try {
            Mexit_guard inner;
            const rf::Run_file failing[] = {{path("inner.out"), "QM report"}};
            ASSERT_EQ(rf::lock_outputs(failing), "");
            // Only inner.out was locked since inner began, so its lock file goes. outer.out was
            // locked before that and stays until the second mexit, which runs with outer alone.
            kestro::mexit(0, 1);
        } catch (const Fatal_exit&) {
        }
        EXPECT_FALSE(std::filesystem::exists(path("inner.out.lock")));
        EXPECT_TRUE(std::filesystem::exists(path("outer.out.lock")));
        try {
            kestro::mexit(0, 1);
        } catch (const Fatal_exit&) {
        }
        EXPECT_FALSE(std::filesystem::exists(path("outer.out.lock")));
    }
    // The writer's lock file holds the process id and a newline. Locking the same output again is
    // refused even within the process that holds it.
    EXPECT_EQ(slurp(path("open.nc.lock")), std::to_string(getpid()) + "\n");
    EXPECT_NE(rf::lock_outputs(writer), "");
    rf::release_locks();
}

TEST_F(Mexit, AssertionReport) {
    const std::string log = path("log");
    const std::string expect =
        "ASSERTion 'natom > 0' failed in kestro/md/runmd.cpp at line     42.\n";
    EXPECT_EXIT(
        {
            u::open(6, log, u::Status::replace, u::Form::formatted, u::Position::rewind);
            kestro::aass("natom > 0", "kestro/md/runmd.cpp", 42);
        },
        ::testing::ExitedWithCode(1), "");
    EXPECT_EQ(slurp(log), expect);

    bind(6, "guarded");
    {
        Mexit_guard guard;
        try {
            kestro::aass("natom > 0", "kestro/md/runmd.cpp", 42);
        } catch (const Fatal_exit& e) {
            EXPECT_EQ(e.status, 1);
        }
    }
    EXPECT_EQ(slurp(path("guarded")), expect);
    EXPECT_NE(u::name_of(6), path("guarded")) << "mexit(6, 1) closes the log";
}

} // namespace

namespace {

// One failing open: the arguments of vxopen, what to put in the file's place beforehand, and the
// text expected in the log and on standard error.
struct Open_failure {
    const char* name;
    int unit;
    const char* file;
    const char *status, *form, *access;
    bool file_exists;
    std::string log;     // expected on unit 6 (bound to a file before the call)
    // This is the guarded result. Without a guard, a message that went to the log alone is echoed
    // too, which the unguarded test works out from log.
    std::string stderr;  // expected on standard error
    bool folder = false; // the name is a folder
};

std::string opening_error(const std::string& tail) {
    return "\n  Error opening unit " + tail + "\n";
}

// Rows with a bad code expect the message in the log alone, while a failed open reports to both
// places, except that for unit 6 itself the log stays empty. Status is checked before form, and
// small letters are refused. Column widths differ: three blanks stand before 20 after bogus fstat,
// two after bogus fform. The octal escape in dat\001a.rst ends after three digits, which keeps the
// a out of it, and log/mdin lies below the file unit 6 has just opened.
const Open_failure open_failures[] = {
    {"small letter status", 20, "out", "n", "F", "W", false, "\n  vxopen: bogus fstat, unit   20\n",
     ""},
    {"both codes wrong reports the status", 20, "out", "X", "Q", "W", false,
     "\n  vxopen: bogus fstat, unit   20\n", ""},
    {"empty status code", 7, "out", "", "F", "W", false, "\n  vxopen: bogus fstat, unit    7\n",
     ""},
    {"bad form", 20, "out", "N", "formatted", "W", false, "\n  vxopen: bogus fform, unit  20\n",
     ""},
    {"missing option file", 5, "mdin", "O", "F", "R", false,
     opening_error("   5: File \"mdin\" is missing or unreadable"),
     opening_error("   5: File \"mdin\" is missing or unreadable")},
    {"a name with a control byte is shown escaped", 33, "dat\001a.rst", "O", "F", "R", false,
     opening_error("  33: File \"dat\\x01a.rst\" is missing or unreadable"),
     opening_error("  33: File \"dat\\x01a.rst\" is missing or unreadable")},
    {"new file that exists", 13, "mdcrd", "N", "F", "W", true,
     opening_error("  13: File \"mdcrd\" exists (use -O to overwrite)"),
     opening_error("  13: File \"mdcrd\" exists (use -O to overwrite)")},
    {"a new file that is a folder", 13, "adir", "N", "F", "W", false,
     opening_error("  13: File \"adir\" is a folder, not a file"),
     opening_error("  13: File \"adir\" is a folder, not a file"), true},
    {"a missing folder gives the system's reason", 15, "nodir/mden", "R", "U", "A", false,
     opening_error("  15: File \"nodir/mden\" cannot be written: No such file or directory"),
     opening_error("  15: File \"nodir/mden\" cannot be written: No such file or directory")},
    {"a file below a file", 5, "log/mdin", "O", "F", "R", false,
     opening_error("   5: File \"log/mdin\" cannot be read: Not a directory"),
     opening_error("   5: File \"log/mdin\" cannot be read: Not a directory")},
    {"unit 6 itself writes only to standard error", 6, "nodir/mdout", "R", "F", "W", false, "",
     opening_error("   6: File \"nodir/mdout\" cannot be written: No such file or directory")},
};

class Vxopen : public kestro::testing::Temp_dir_test {
protected:
    // Unit 6 on a log file, then the failing open, run from inside the temporary directory so
    // the relative names of the table apply.
    void open_as_case(const Open_failure& c) {
        if (c.file_exists)
            spit(path(c.file), "old\n");
        if (c.folder)
            std::filesystem::create_directory(path(c.file));
        ASSERT_EQ(chdir(dir.c_str()), 0);
        kestro::vxopen(6, "log", "R", "F", "W");
        // Blank padding as in the run's 256-character file names.
        const kestro::Fixed_text<256> name(c.file);
        kestro::vxopen(c.unit, name.view(), c.status, c.form, c.access);
    }
    void SetUp() override {
        Temp_dir_test::SetUp();
        old_cwd = std::filesystem::current_path();
    }
    void TearDown() override {
        // The guarded test runs chdir in this process, so the old directory is put back before the
        // teardown of the base class runs.
        std::filesystem::current_path(old_cwd);
        Temp_dir_test::TearDown();
    }
    std::filesystem::path old_cwd;
};

TEST_F(Vxopen, FailuresEndTheRunWithTheFixedMessage) {
    for (const Open_failure& c : open_failures) {
        // Unguarded, a message written to the log only is repeated on standard error.
        const std::string terminal =
            c.stderr.empty() && !c.log.empty() ? c.log.substr(1) : c.stderr;
        // When terminal is taken from the log text, substr(1) drops the newline it starts with, so
        // the echo is expected without the blank line above the message. The chdir and the opens
        // happen in the child, and this process keeps its directory.
        EXPECT_EXIT(open_as_case(c), ::testing::ExitedWithCode(1), exactly(terminal)) << c.name;
        EXPECT_EQ(slurp(path("log")), c.log) << c.name;
        std::filesystem::remove(path("log"));
        std::filesystem::remove(path(c.file));
    }
}

TEST_F(Vxopen, GuardTurnsFailuresIntoCaughtExitsWithTheSameMessage) {
    for (const Open_failure& c : open_failures) {
        ::testing::internal::CaptureStderr();
        int status = -1;
        try {
            Mexit_guard guard;
            open_as_case(c);
        } catch (const Fatal_exit& e) {
            status = e.status;
        }
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.stderr) << c.name;
        EXPECT_EQ(status, 1) << c.name;
        EXPECT_NE(u::name_of(c.unit), c.file) << c.name;
        EXPECT_EQ(u::name_of(6), "stdout") << c.name << ": the log is closed";
        EXPECT_EQ(slurp(path("log")), c.log) << c.name;
        std::filesystem::remove(path("log"));
        std::filesystem::remove(path(c.file));
    }
}

TEST_F(Vxopen, PositionAndStatusOnSuccess) {
    spit(path("existing"), "line 1\nline 2\n");
    // Only the first letter of a code counts.
    kestro::vxopen(30, path("existing"), "Old", "Formatted", "Append");
    u::write_line(30, "line 3");
    u::close(30);
    EXPECT_EQ(slurp(path("existing")), "line 1\nline 2\nline 3\n");

    std::string line;
    kestro::vxopen(31, path("existing"), "O", "F", "R");
    ASSERT_TRUE(u::read_line(31, line));
    ASSERT_TRUE(u::read_line(31, line));
    EXPECT_EQ(line, "line 2");
    // Opening again, without append, starts at the first record.
    kestro::vxopen(31, path("existing"), "U", "F", "W");
    ASSERT_TRUE(u::read_line(31, line));
    EXPECT_EQ(line, "line 1");
    u::close(31);

    kestro::vxopen(32, path("existing"), "R", "U", "W");
    EXPECT_EQ(slurp(path("existing")), "") << "status R replaces the file";
    u::close(32);

    kestro::vxopen(33, path("fresh") + "    ", "N", "F", "W");
    EXPECT_EQ(u::name_of(33), path("fresh")) << "trailing blanks are not part of the name";
}

TEST_F(Vxopen, FlushWritesBufferedOutput) {
    kestro::vxopen(34, path("traj"), "N", "F", "W");
    u::write_line(34, "frame");
    // The short line is still in the unit's buffer here. The file shows it after vxflsh, with the
    // unit left open.
    EXPECT_EQ(slurp(path("traj")), "");
    kestro::vxflsh(34);
    EXPECT_EQ(slurp(path("traj")), "frame\n");
}

} // namespace

/*
 * Exercises the table of numbered I/O units, which follows Fortran conventions: open with a
 * status, form and position, then read, write, rewind, backspace and close by unit number. Tests
 * usually write through a unit and compare the raw file, or write a raw file and read it through a
 * unit, so that both directions are checked against fixed bytes. Output is buffered, so a flush, a
 * close, a reopen or a program exit has to come before the file is inspected. Misuse ends the run;
 * the tests hold a guard to catch that as an exception and read the message from unit 6, which
 * they bind to a log file.
 */
#include "lib/units.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "lib/ffmt_read.h"
#include "lib/mexit.h"
#include "lib/stop_message.h"
#include "lib/tests/temp_files.h"
#include "lib/unit_lines.h"

namespace fs = std::filesystem;
namespace u = kestro::units;

namespace {

using kestro::testing::slurp;
using kestro::testing::spit;

// Adds unit helpers to the temporary-directory fixture, which supplies dir and path(). File names
// given to open_ok are relative to that directory.
class Units : public kestro::testing::Temp_dir_test {
protected:
    void open_ok(int unit, const std::string& name, u::Status st, u::Form form = u::Form::formatted,
                 u::Position pos = u::Position::rewind) {
        std::string err;
        // A failed ASSERT returns from this helper but not from the calling test, which carries on
        // with the unit unopened.
        ASSERT_TRUE(u::open(unit, path(name), st, form, pos, &err)) << name << ": " << err;
    }
    // Reads from the current position, not from the top, until read_line reports the end.
    static std::vector<std::string> read_all(int unit) {
        std::vector<std::string> lines;
        std::string line;
        while (u::read_line(unit, line))
            lines.push_back(line);
        return lines;
    }
    static std::vector<std::byte> bytes(const std::string& s) {
        // Sized from the string rather than from a terminator, so zero bytes inside a record
        // survive; text() does the same on the way back.
        std::vector<std::byte> b(s.size());
        for (std::size_t i = 0; i < s.size(); ++i)
            b[i] = std::byte(s[i]);
        return b;
    }
    static std::string text(const std::vector<std::byte>& b) {
        return std::string(reinterpret_cast<const char*>(b.data()), b.size());
    }
};

TEST_F(Units, FormattedLinesRoundTripAndRewind) {
    open_ok(20, "a.txt", u::Status::new_file);
    u::write_line(20, "first");
    u::write_line(20, "");
    u::write_line(20, "  third  ");
    // slurp reads the file itself, not the unit, so the buffered lines must reach it first.
    u::flush(20);
    EXPECT_EQ(slurp(path("a.txt")), "first\n\n  third  \n");
    // Rewinding also turns the unit from writing to reading, with no close and reopen in between.
    u::rewind(20);
    EXPECT_EQ(read_all(20), (std::vector<std::string>{"first", "", "  third  "}));
    // The unit has just hit the end of the file; a rewind must make it readable again.
    u::rewind(20);
    std::string line;
    ASSERT_TRUE(u::read_line(20, line));
    EXPECT_EQ(line, "first");
}

TEST_F(Units, LastLineWithoutNewlineIsARecord) {
    spit(path("in"), "one\ntwo");
    open_ok(21, "in", u::Status::old_file);
    EXPECT_EQ(read_all(21), (std::vector<std::string>{"one", "two"}));
}

TEST_F(Units, FormattedBackspaceStepsOverOneRecordPerCall) {
    // The third record is empty and the fourth has no newline, the two shapes that a backward
    // search for line ends can easily get wrong.
    spit(path("in"), "l1\nl2\n\nl4");
    open_ok(22, "in", u::Status::old_file);
    std::string line;
    u::backspace(22); // at the first record: nothing to step over
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(u::read_line(22, line));
    EXPECT_EQ(line, "l4");
    struct Case {
        int steps;
        const char* next;
    };
    // After four reads the position is behind l4, so n steps back make record 5 - n the next one:
    // one step gives l4, three give l2. Six steps exceed the four records and stop at the first.
    for (Case c : {Case{1, "l4"}, Case{2, ""}, Case{3, "l2"}, Case{4, "l1"}, Case{6, "l1"}}) {
        u::rewind(22);
        for (int i = 0; i < 4; ++i)
            ASSERT_TRUE(u::read_line(22, line));
        for (int i = 0; i < c.steps; ++i)
            u::backspace(22);
        ASSERT_TRUE(u::read_line(22, line)) << c.steps;
        EXPECT_EQ(line, c.next) << "after " << c.steps << " backspaces";
    }
}

// A fixed-format read that starts part way into a file names the file's own line in its error,
// however the unit got there: lines read, stepped back over, a rewind, or an earlier read.
TEST_F(Units, ReadErrorsNameTheLineOfTheFile) {
    spit(path("in"), "title\n    1    2\n    3    4\n    5    6\n");
    open_ok(24, "in", u::Status::old_file);
    struct Case {
        const char* name;
        // Lines read first, backspaces after them, integers taken by an earlier successful read,
        // and integers asked for by the read that must fail.
        int taken, stepped_back, first_read, values;
        long line;
    };
    const Case cases[] = {
        {"past the end after the title", 1, 0, 0, 8, 4},
        {"past the end after two lines, one stepped back", 2, 1, 0, 8, 4},
        {"a text line from the top", 0, 0, 0, 2, 1},
        {"past the end after an earlier read", 1, 0, 2, 6, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        u::rewind(24);
        std::string line;
        for (int i = 0; i < c.taken; ++i)
            ASSERT_TRUE(u::read_line(24, line));
        for (int i = 0; i < c.stepped_back; ++i)
            u::backspace(24);
        // A backspace lowers the count: two lines taken and one stepped back leave 1.
        EXPECT_EQ(u::lines_read(24), c.taken - c.stepped_back);
        // The earlier read has its own line source, destroyed before the next is made, so the
        // right line number has to come from the unit and not from the source.
        if (c.first_read > 0) {
            std::vector<int> v(static_cast<std::size_t>(c.first_read));
            kestro::Unit_line_source src(24);
            kestro::ffmt::read_ints("(2I5)", src, v);
        }
        std::vector<int> v(static_cast<std::size_t>(c.values));
        try {
            kestro::Unit_line_source src(24);
            kestro::ffmt::read_ints("(2I5)", src, v);
            ADD_FAILURE() << "accepted";
        } catch (const kestro::ffmt::Read_error& e) {
            EXPECT_EQ(e.line(), c.line) << e.what();
        }
    }
    u::close(24);
}

TEST_F(Units, BackspaceOverLongLines) {
    // The second and third records differ by a final y, so landing on the wrong one shows in the
    // comparison. Two steps back from the end must cross about 20000 characters.
    const std::string big(10000, 'x');
    spit(path("in"), "a\n" + big + "\n" + big + "y\n");
    open_ok(22, "in", u::Status::old_file);
    std::string line;
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(u::read_line(22, line));
    u::backspace(22);
    u::backspace(22);
    ASSERT_TRUE(u::read_line(22, line));
    EXPECT_EQ(line, big);
}

TEST_F(Units, WriteAfterRewindEndsTheFileThere) {
    open_ok(23, "info", u::Status::replace);
    for (const char* s : {"a long first block line", "second", "third"})
        u::write_line(23, s);
    u::rewind(23);
    // A write makes its record the last in the file. Without that, the tail of the longer first
    // block would remain behind "short".
    u::write_line(23, "short");
    u::close(23);
    EXPECT_EQ(slurp(path("info")), "short\n");

    spit(path("mixed"), "1\n2\n3\n");
    open_ok(23, "mixed", u::Status::old_file);
    std::string line;
    ASSERT_TRUE(u::read_line(23, line));
    u::write_line(23, "X");
    u::close(23);
    EXPECT_EQ(slurp(path("mixed")), "1\nX\n");
}

TEST_F(Units, OpenStatuses) {
    spit(path("exists"), "old\n");
    struct Case {
        const char* name;
        const char* file;
        u::Status status;
        bool ok;
        const char* content_after; // nullptr: file must not exist
    };
    // The rows depend on their order. "missing" must be tried as old before the new row creates
    // it, and "exists" keeps its text until the replace row empties it.
    const Case cases[] = {
        {"old on existing", "exists", u::Status::old_file, true, "old\n"},
        {"old on missing", "missing", u::Status::old_file, false, nullptr},
        {"new on existing", "exists", u::Status::new_file, false, "old\n"},
        {"new on missing", "missing", u::Status::new_file, true, ""},
        {"unknown keeps", "exists", u::Status::unknown, true, "old\n"},
        {"replace empties", "exists", u::Status::replace, true, ""},
        {"unknown creates", "fresh", u::Status::unknown, true, ""},
        {"missing directory", "nodir/x", u::Status::replace, false, nullptr},
        {"directory itself", ".", u::Status::old_file, false, ""},
    };
    for (const Case& c : cases) {
        std::string err;
        const bool ok =
            u::open(30, path(c.file), c.status, u::Form::formatted, u::Position::rewind, &err);
        EXPECT_EQ(ok, c.ok) << c.name;
        EXPECT_EQ(u::is_open(30), c.ok) << c.name;
        if (!ok) {
            EXPECT_FALSE(err.empty()) << c.name;
        }
        // Runs after a refused open too, when nothing is bound to unit 30.
        u::close(30);
        // The row for the directory itself has no file content to compare.
        if (c.content_after && std::string(c.file) != ".") {
            EXPECT_EQ(slurp(path(c.file)), c.content_after) << c.name;
        }
        if (!c.content_after) {
            // A refused open must not leave a newly created file behind.
            EXPECT_FALSE(fs::exists(path(c.file))) << c.name;
        }
    }
}

TEST_F(Units, ReadOnlyFileOpensForReading) {
    spit(path("ro"), "data\n");
    const auto r = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
    const auto x = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
    fs::permissions(path("ro"), r);
    // Read and search permission for everyone lets a child under another user id reach the file.
    // The owner keeps write permission, without which entries in the directory could not be
    // removed.
    fs::permissions(dir, r | x | fs::perms::owner_write);
    // Reading must not ask for write access. Root ignores file permissions, so as root the check
    // runs in a child that gives its privileges up first.
    const auto reads = [&] {
        // The result serves as the child's exit code: 0 for a line read correctly, 1 for a failed
        // open or read, 2 for a file that can be written. The child uses 3 when it cannot drop its
        // privileges.
        if (access(path("ro").c_str(), W_OK) == 0)
            return 2; // the file is writable after all: the check would prove nothing
        if (!u::open(31, path("ro"), u::Status::old_file, u::Form::formatted, u::Position::rewind))
            return 1;
        std::string line;
        return u::read_line(31, line) && line == "data" ? 0 : 1;
    };
    if (geteuid() != 0) {
        EXPECT_EQ(reads(), 0);
        return;
    }
    // The group is changed first, because a process that has given up root may no longer change
    // it. _Exit skips the exit handlers, so the child does not write out buffers copied from the
    // parent.
    EXPECT_EXIT(
        {
            if (setgid(65534) != 0 || setuid(65534) != 0)
                std::_Exit(3);
            std::_Exit(reads());
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(Units, AppendPositionsAfterTheLastRecord) {
    spit(path("log"), "old 1\nold 2\n");
    // Status unknown keeps the existing text, and the append position puts the next record behind
    // it.
    open_ok(24, "log", u::Status::unknown, u::Form::formatted, u::Position::append);
    u::write_line(24, "new");
    u::close(24);
    EXPECT_EQ(slurp(path("log")), "old 1\nold 2\nnew\n");
}

TEST_F(Units, UnformattedRecordsHaveLittleEndianMarkers) {
    open_ok(25, "bin", u::Status::new_file, u::Form::unformatted);
    u::write_record(25, bytes("abc"));
    u::write_record(25, {});
    u::write_record(25, bytes(std::string(300, 'z')));
    u::flush(25);
    const std::string raw = slurp(path("bin"));
    // A record is its length in four bytes, low byte first, then the data, then the length again.
    // The empty record is therefore eight zero bytes, and 300 is 0x12c, stored as 2c 01 00 00. The
    // explicit string sizes are needed because a zero byte would otherwise end the literal early.
    const std::string expect = std::string("\x03\0\0\0abc\x03\0\0\0", 11) + std::string(8, '\0') +
                               std::string("\x2c\x01\0\0", 4) + std::string(300, 'z') +
                               std::string("\x2c\x01\0\0", 4);
    EXPECT_EQ(raw, expect);

    u::rewind(25);
    std::vector<std::byte> rec;
    ASSERT_TRUE(u::read_record(25, rec));
    EXPECT_EQ(text(rec), "abc");
    ASSERT_TRUE(u::read_record(25, rec));
    EXPECT_TRUE(rec.empty());
    ASSERT_TRUE(u::read_record(25, rec));
    EXPECT_EQ(rec.size(), 300u);
    // A clean end of file is an ordinary false, unlike the damaged records in the next test, which
    // end the run.
    EXPECT_FALSE(u::read_record(25, rec));

    // The failed read at the end does not count as a record, so the two steps cross the 300-byte
    // record and the empty one.
    u::backspace(25);
    u::backspace(25);
    ASSERT_TRUE(u::read_record(25, rec));
    EXPECT_TRUE(rec.empty()) << "two steps back from the end is the empty record";
}

TEST_F(Units, CorruptUnformattedRecordsAreRefused) {
    // The fatal message goes to unit 6, so binding that unit to a file makes the message readable
    // afterwards.
    open_ok(6, "log", u::Status::replace);
    struct Case {
        const char* name;
        std::string raw;
    };
    // In turn: two bytes where a marker needs four; a marker announcing 0x100000 bytes with three
    // behind it; a length of -1; and a leading length of 1 against a trailing 2. The second
    // literal is split before "abc" because those letters are hex digits and would be read as part
    // of the escape.
    const Case cases[] = {
        {"truncated marker", std::string("\x03\0", 2)},
        {"length past end of file", std::string("\x00\x00\x10\x00"
                                                "abc",
                                                7)},
        {"negative length", std::string("\xff\xff\xff\xff", 4)},
        {"trailer mismatch", std::string("\x01\0\0\0a\x02\0\0\0", 9)},
    };
    for (const Case& c : cases) {
        spit(path("bad"), c.raw);
        open_ok(26, "bad", u::Status::old_file, u::Form::unformatted);
        std::vector<std::byte> rec;
        kestro::Mexit_guard guard;
        try {
            u::read_record(26, rec);
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const kestro::Fatal_exit& e) {
            EXPECT_EQ(e.status, 1) << c.name;
        }
        u::close(26);
        // Binds the log again after each fatal exit, at its end, so that messages from earlier
        // rows are kept.
        open_ok(6, "log", u::Status::unknown, u::Form::formatted, u::Position::append);
    }
    u::close(6);
    const std::string log = slurp(path("log"));
    EXPECT_NE(log.find("Corrupt unformatted record on unit 26 (file \"" + path("bad") + "\")"),
              std::string::npos)
        << log;
}

TEST_F(Units, StreamBytes) {
    open_ok(27, "raw", u::Status::new_file, u::Form::stream);
    // Stream form adds neither length markers nor newlines, so writes of 5 and 6 bytes run
    // together into 11 and can be read back in one piece.
    u::write_bytes(27, bytes("hello"));
    u::write_bytes(27, bytes(" world"));
    u::rewind(27);
    std::vector<std::byte> buf(11);
    ASSERT_TRUE(u::read_bytes(27, buf));
    EXPECT_EQ(text(buf), "hello world");
    // Nothing is left, so asking for one more byte returns false.
    std::vector<std::byte> more(1);
    EXPECT_FALSE(u::read_bytes(27, more));
    u::close(27);
    EXPECT_EQ(slurp(path("raw")), "hello world");
}

TEST_F(Units, ScratchUnitsLeaveNoFile) {
    const fs::path tmp = dir / "tmp";
    fs::create_directory(tmp);
    const char* old = std::getenv("TMPDIR");
    // Copied because setenv may invalidate the pointer from getenv. Afterwards the pointer is used
    // just to tell an unset variable from an empty one.
    const std::string saved = old ? old : "";
    // The variable is changed for the open alone and restored at once, so that later code in the
    // process sees the old value.
    setenv("TMPDIR", tmp.c_str(), 1);
    ASSERT_TRUE(u::open(28, "", u::Status::scratch, u::Form::formatted, u::Position::rewind));
    if (old)
        setenv("TMPDIR", saved.c_str(), 1);
    else
        unsetenv("TMPDIR");
    // The directory is empty although the unit is still open: the scratch file has no name in it
    // even while in use.
    EXPECT_TRUE(fs::is_empty(tmp));
    u::write_line(28, "scratch");
    u::rewind(28);
    std::string line;
    ASSERT_TRUE(u::read_line(28, line));
    EXPECT_EQ(line, "scratch");
    EXPECT_EQ(u::name_of(28), "");
    u::close(28);
    EXPECT_TRUE(fs::is_empty(tmp));
}

TEST_F(Units, QueriesOnTheTable) {
    // Units 0, 5 and 6 are connected without an open. That is why the search from 5 below skips
    // two numbers and gives 7.
    EXPECT_TRUE(u::is_open(0));
    EXPECT_TRUE(u::is_open(5));
    EXPECT_TRUE(u::is_open(6));
    EXPECT_FALSE(u::is_open(-1));
    EXPECT_FALSE(u::is_open(40));
    EXPECT_EQ(u::first_free_unit(5), 7);
    EXPECT_EQ(u::name_of(6), "stdout");
    EXPECT_EQ(u::unit_by_name("stdout"), 6);
    // A name that is bound to no unit gives -1.
    EXPECT_EQ(u::unit_by_name(path("x")), -1);

    open_ok(40, "x", u::Status::new_file);
    open_ok(41, "y", u::Status::new_file);
    EXPECT_TRUE(u::is_open(40));
    // The search starts at the given number and goes up: 40 and 41 are taken, so 42 is free.
    EXPECT_EQ(u::first_free_unit(40), 42);
    EXPECT_EQ(u::unit_by_name(path("y")), 41);
    EXPECT_EQ(u::name_of(40), path("x"));
    // Closing must clear the lookup by number and the lookup by name together, or a later search
    // would find a dead unit.
    u::close(40);
    EXPECT_FALSE(u::is_open(40));
    EXPECT_EQ(u::first_free_unit(40), 40);
    EXPECT_EQ(u::name_of(40), "");
    EXPECT_EQ(u::unit_by_name(path("x")), -1);

    std::string err;
    // A negative number is refused through the return value and the message, not by ending the
    // run.
    EXPECT_FALSE(
        u::open(-3, path("z"), u::Status::new_file, u::Form::formatted, u::Position::rewind, &err));
    EXPECT_NE(err.find("-3"), std::string::npos) << err;
}

TEST_F(Units, HundredsOfOpenFiles) {
    const int n = 400;
    for (int i = 0; i < n; ++i)
        open_ok(100 + i, "f" + std::to_string(i), u::Status::new_file);
    // Each round visits all 400 units before any gets its next line, so a position or buffer lost
    // between visits would show. The text encodes unit and round: file 199 must hold 1990, 1991
    // and 1992.
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < n; ++i)
            u::write_line(100 + i, std::to_string(i * 10 + round));
    }
    for (int i = 0; i < n; ++i)
        u::close(100 + i);
    for (int i : {0, 199, 399}) {
        EXPECT_EQ(slurp(path("f" + std::to_string(i))), std::to_string(i * 10) + "\n" +
                                                            std::to_string(i * 10 + 1) + "\n" +
                                                            std::to_string(i * 10 + 2) + "\n");
    }
}

TEST_F(Units, OneFileIsBoundToOneUnitAtATime) {
    open_ok(36, "traj", u::Status::new_file);
    u::write_line(36, "frame 1");
    std::string err;
    fs::create_directory(dir / "sub");
    // Names the same file with a different string, so comparing names alone would miss the clash.
    // The directory "sub" must exist for the ".." to resolve.
    const std::string other_spelling = (dir / "sub" / ".." / "traj").string();
    // Status replace makes the order matter: the clash has to be found before the file is emptied,
    // or the data of unit 36 would be lost.
    EXPECT_FALSE(u::open(37, other_spelling, u::Status::replace, u::Form::formatted,
                         u::Position::rewind, &err));
    EXPECT_EQ(err, "file is already open on unit 36");
    EXPECT_FALSE(u::is_open(37));
    u::close(36);
    EXPECT_EQ(slurp(path("traj")), "frame 1\n") << "the refused open did not empty the file";
    // Once unit 36 is closed, the file can be bound to another unit.
    open_ok(37, "traj", u::Status::old_file);
}

TEST_F(Units, ReopeningAnOpenUnitClosesTheFirstFile) {
    open_ok(29, "first", u::Status::new_file);
    u::write_line(29, "kept");
    // No flush or close comes before this; the second open itself must write out and release the
    // first file.
    open_ok(29, "second", u::Status::new_file);
    EXPECT_EQ(slurp(path("first")), "kept\n");
    EXPECT_EQ(u::unit_by_name(path("first")), -1);
}

TEST_F(Units, UnitSixOnStdoutAndOnAFile) {
    open_ok(6, "run.log", u::Status::replace);
    u::write_line(6, "to the log");
    EXPECT_EQ(u::name_of(6), path("run.log"));
    // For unit 6 the name "stdout" means standard output, so no file of that name may appear in
    // the working directory. The switch also writes out the log that was bound before.
    ASSERT_TRUE(u::open(6, "stdout", u::Status::replace, u::Form::formatted, u::Position::rewind));
    EXPECT_EQ(slurp(path("run.log")), "to the log\n");
    EXPECT_EQ(u::name_of(6), "stdout");
    EXPECT_FALSE(fs::exists("stdout"));
    ::testing::internal::CaptureStdout();
    u::write_line(6, "to standard output");
    u::flush(6);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "to standard output\n");
}

TEST_F(Units, ClaimsRefuseASecondRole) {
    open_ok(6, "log", u::Status::replace);
    u::claim(12, "coordinate trajectory");
    // Repeating a claim with the same role is allowed; a different role ends the run.
    u::claim(12, "coordinate trajectory");
    EXPECT_EQ(u::role_of(12), "coordinate trajectory");
    {
        kestro::Mexit_guard guard;
        EXPECT_THROW(u::claim(12, "energy file"), kestro::Fatal_exit);
    }
    EXPECT_EQ(slurp(path("log")),
              "Unit 12 is already used for coordinate trajectory; it cannot also be used for "
              "energy file\n");
    // The refused claim has not displaced the first one.
    EXPECT_EQ(u::role_of(12), "coordinate trajectory");

    // Opening after the claim keeps it; closing frees the unit for another role.
    open_ok(12, "mdcrd", u::Status::new_file);
    EXPECT_EQ(u::role_of(12), "coordinate trajectory");
    u::close(12);
    EXPECT_EQ(u::role_of(12), "");
    u::claim(12, "energy file");
    // The unit was claimed but not opened this time, so release, not close, gives it up.
    u::release(12);
    EXPECT_EQ(u::role_of(12), "");
}

TEST_F(Units, MisusedUnitsEndTheRun) {
    open_ok(6, "log", u::Status::replace);
    open_ok(33, "bin", u::Status::new_file, u::Form::unformatted);
    struct Case {
        const char* name;
        void (*act)();
        const char* message;
    };
    // The message is what the log must gain. In the last row unit 6 is itself the misused unit, so
    // the log gains nothing and the text is expected on standard error.
    const Case cases[] = {
        {"write to unbound unit", [] { u::write_line(34, "x"); }, "Unit 34 is not open\n"},
        {"text on unformatted unit", [] { u::write_line(33, "x"); },
         "Unit 33 is open as unformatted, not formatted\n"},
        {"record on formatted unit", [] { u::write_record(6, {}); }, ""},
    };
    for (const Case& c : cases) {
        // Remembers the log's length so that each row is compared with its own addition and not
        // with messages from earlier rows.
        const std::size_t before = slurp(path("log")).size();
        ::testing::internal::CaptureStderr();
        {
            kestro::Mexit_guard guard;
            EXPECT_THROW(c.act(), kestro::Fatal_exit) << c.name;
        }
        const std::string err = ::testing::internal::GetCapturedStderr();
        open_ok(6, "log", u::Status::unknown, u::Form::formatted, u::Position::append);
        EXPECT_EQ(slurp(path("log")).substr(before), c.message) << c.name;
        if (std::string(c.name) == "record on formatted unit") {
            EXPECT_EQ(err, "Unit 6 is open as formatted, not unformatted\n");
        }
    }
}

TEST_F(Units, NormalExitFlushesBufferedOutput) {
    const std::string p = path("late");
    // The child neither flushes nor closes unit 50. The line reaches the file only if std::exit
    // triggers the flush, and the parent reads it after the child has ended.
    EXPECT_EXIT(
        {
            u::open(50, p, u::Status::new_file, u::Form::formatted, u::Position::rewind);
            u::write_line(50, "buffered");
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(slurp(p), "buffered\n");
}

TEST_F(Units, WriteThroughFormat) {
    open_ok(35, "f", u::Status::new_file);
    // i4 right-aligns 12 in four columns, giving "n =  12". In the next format the slash ends an
    // empty record first, which is the blank line before x.
    u::write(35, "(a,i4)", {"n =", 12});
    u::write(35, "(/,a)", {"x"});
    u::close(35);
    EXPECT_EQ(slurp(path("f")), "n =  12\n\nx\n");
}

} // namespace

namespace {

// A held log leaves its file alone until it is released: then the file holds every record
// written so far and the ones after; closed while held, it writes nothing, an earlier file stays.
TEST_F(Units, AHeldUnitWritesItsFileOnlyWhenReleased) {
    spit(path("old.out"), "an earlier log\n");
    // The replace pass works on a file that already exists, the new_file pass on one that must not
    // exist before the release.
    for (const u::Status status : {u::Status::replace, u::Status::new_file}) {
        const std::string name = status == u::Status::replace ? "old.out" : "new.out";
        // Read afresh in each pass, because the release in the replace pass rewrites old.out.
        const std::string old_before = slurp(path("old.out"));
        ASSERT_TRUE(u::hold(6, path(name), status));
        EXPECT_TRUE(u::is_held(6));
        u::write_line(6, "head");
        u::write_line(6, "");
        u::write_line(6, " a refusal");
        // Held text can be looked at before any of it is in a file.
        EXPECT_EQ(u::last_message(6), " a refusal\n");
        u::close(6);
        EXPECT_EQ(slurp(path("old.out")), old_before);
        EXPECT_FALSE(fs::exists(path("new.out")));

        // Holding the unit again starts empty: the three records dropped by the close must not
        // turn up in the released file.
        ASSERT_TRUE(u::hold(6, path(name), status));
        u::write_line(6, "head");
        ASSERT_TRUE(u::release_held(6));
        EXPECT_FALSE(u::is_held(6));
        u::write_line(6, "steps");
        u::close(6);
        EXPECT_EQ(slurp(path(name)), "head\nsteps\n");
    }
    // A new file that exists by the release is not replaced; the unit stays held.
    ASSERT_TRUE(u::hold(6, path("new.out"), u::Status::new_file));
    std::string why;
    // The hold was accepted although new.out was left by the second pass; the clash is reported at
    // the release, with the system's own text for EEXIST.
    EXPECT_FALSE(u::release_held(6, &why));
    EXPECT_EQ(why, std::strerror(EEXIST));
    EXPECT_TRUE(u::is_held(6));
    // Closing the unit while it is still held drops its text, so the file keeps what the second
    // pass wrote.
    u::close(6);
    EXPECT_EQ(slurp(path("new.out")), "head\nsteps\n");
}

} // namespace

// The engine's text stream: what it holds back, where its text goes, and its last text at exit.
#include "kestro/output/f90stream.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "lib/tests/unit_capture.h"
#include "lib/units.h"

namespace {

using namespace kestro;
using kestro::testing::Unit_capture;

std::string file_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(F90stream, TextWaitsForAFlushAndInterleavesWithRecordsInOrder) {
    ASSERT_EQ(f90stream_get_cout_unit(), 6);
    Unit_capture log(6);
    units::write_line(6, "engine record");
    f90stream::cout << "partial";
    units::flush(6);
    EXPECT_EQ(log.text(), "engine record\n"); // held back until flushed
    f90stream::cout << " line\nand more" << std::flush;
    units::write_line(6, " then a record");
    f90stream::cout << "end" << std::endl;
    f90stream_flush_cout(); // empty: nothing, not even a record end
    units::flush(6);
    EXPECT_EQ(log.text(), "engine record\npartial line\nand more then a record\nend\n");
}

TEST(F90stream, PlainEntryWritesExactlyTheCountGiven) {
    Unit_capture log(6);
    f90stream_cout(3, "abcdef");
    f90stream_cout(0, "xyz");
    f90stream_cout(-4, "xyz");
    units::flush(6);
    EXPECT_EQ(log.text(), "abc");
}

TEST(F90stream, ChangingTheUnitSendsPendingTextToTheOldUnit) {
    Unit_capture log(6);
    Unit_capture other(31);
    f90stream::cout << "for six";
    EXPECT_EQ(f90stream::set_cout_unit(31), 31);
    EXPECT_EQ(f90stream::get_cout_unit(), 31);
    f90stream::cout << "for thirty-one\n" << std::flush;
    EXPECT_EQ(f90stream_set_cout_unit(6), 6);
    units::flush(6);
    units::flush(31);
    EXPECT_EQ(log.text(), "for six");
    EXPECT_EQ(other.text(), "for thirty-one\n");
}

// The buffer's destructor runs at exit after the unit table is built, so the table's exit flush
// comes after it: text never flushed reaches the log file.
TEST(F90stream, TextPendingAtExitReachesTheLog) {
    const std::string path = kestro::testing::temp_path("f90stream_exit");
    std::fflush(nullptr);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (!units::open(6, path, units::Status::replace, units::Form::formatted,
                         units::Position::rewind))
            std::_Exit(3);
        units::write_line(6, "first record");
        f90stream::cout << "left in the buffer";
        std::exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(file_text(path), "first record\nleft in the buffer");
    std::remove(path.c_str());
}

} // namespace

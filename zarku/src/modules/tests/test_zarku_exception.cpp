/*
 * Checks how a numbered error becomes a message and an exit status, and how the fatal handler can
 * be swapped. raise_exception is compared with a table of codes, its complete output captured
 * through output_of_failed_job or Captured_unit. Where a test must outlive the failure, a
 * Mexit_guard turns the exit into a Fatal_exit exception; elsewhere EXPECT_EXIT lets a child
 * process end and reads its status. The installed handler is state of the whole process, so the
 * test that replaces it also puts the default back.
 */
#include "zarku/src/modules/zarku_exception.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/mexit.h"
#include "zarku/src/modules/tests/unit_capture.h"

namespace zarku::zarku_exception_module {
namespace {

using zarku::testing::output_of_failed_job;

struct Code_case {
    int code;
    const char* message;
};

// Codes 10 to 39 each have their own text. 9 and 40 sit just outside that range and 5020 and -1
// far from it, so these four pin the fallback message. Code 0 is left out because it returns
// instead of failing.
const std::vector<Code_case> code_table = {
    {10, "f basis functions are currently not supported."},
    {11, "UHF/UDFT is currently not implemented."},
    {12, "Failed to overwrite file."},
    {13, "Failed to open input file."},
    {14, "Failed to open output file."},
    {15, "Failed to open basis file."},
    {16, "Failed to open .dat file."},
    {17, "Failed to open file."},
    {18, "Atom out of range for core."},
    {19, "Systems with unpaired electrons require UHF/UDFT calculations."},
    {20, "Higher multiplicities require UHF/UDFT calculations."},
    {21, "Incorrect number of electrons for a doublet."},
    {22, "Incorrect number of electrons for a triplet."},
    {23, "Incorrect number of electrons for a quadruplet."},
    {24, "No CUDA enabled devices found."},
    {25, "Illegal device ID."},
    {26, "CUDA version required for selected device is less than 1.3."},
    {27, "CUDA 1.3 (or higher) enabled device not found."},
    {28, "Device microarchitecture must be higher than 1.3."},
    {29, "Microarchitecture of selected device is less than 3.0."},
    {30, "Insufficient memory available on selected device."},
    {31, "LIBXC keyword must be followed by a functional name."},
    {32, "Requested LIBXC functional does not exist."},
    {33, "SCF failed to converge. ALLOW_BAD_SCF keyword must be specified to proceed with "
         "geometry optimization."},
    {34, "Dispersion correction unavailable for DFT functional being used."},
    {35, "Requested export file format is not available."},
    {36, "Support for F functions is disabled. Please recompile the code with support for F "
         "functions."},
    {37, "G functions are not supported. Please choose a different basis set."},
    {38, "Support for F functions is currently not available in lYD-enabled QM/MM."},
    {39, "Support for F functions is currently not available for GPU accelerated UHF/UDFT "
         "gradients."},
    {9, "Unknown error."},
    {40, "Unknown error."},
    {5020, "Unknown error."},
    {-1, "Unknown error."},
};

TEST(RaiseException, EveryCodeWritesItsMessageAndExitsWithStatusOne) {
    for (const auto& c : code_table) {
        SCOPED_TRACE("code " + std::to_string(c.code));
        const std::string out =
            output_of_failed_job("code" + std::to_string(c.code), [&] { raise_exception(c.code); });
        // The comparison takes in the leading newline and the blank line at the end, so extra
        // output or a wrapped message fails too.
        EXPECT_EQ(out, std::string("\n| Error: ") + c.message + "\n\n");
    }
}

TEST(RaiseException, LongestMessageStaysOnOneLine) {
    const std::string out = output_of_failed_job("code33", [] { raise_exception(33); });
    // The output opens with a newline at index 0, hence the search from 1. The prefix has 9
    // characters and the message 102, so the next newline must be at index 112, which gives a line
    // of 111.
    EXPECT_EQ(out.find('\n', 1) - 1, std::string("| Error: ").size() + 102);
}

TEST(RaiseException, CodeZeroWritesNothingAndReturns) {
    zarku::testing::Captured_unit job(error_unit);
    raise_exception(0);
    EXPECT_EQ(job.text(), "");
}

TEST(RaiseException, UnderTheGuardTheFailureReachesTheCallerWithItsMessage) {
    zarku::testing::Captured_unit job(error_unit);
    // Without the guard the exit would end the test program before the checks below could run.
    kestro::Mexit_guard guard;
    try {
        raise_exception(15);
        FAIL() << "raise_exception returned";
    } catch (const kestro::Fatal_exit& e) {
        EXPECT_EQ(e.status, 1);
    }
    EXPECT_EQ(error_message.trimmed(), "Failed to open basis file.");
    // The stored message keeps its full width of 200 even though this text has 26 characters,
    // which is why the check above goes through trimmed().
    EXPECT_EQ(error_message.view().size(), 200u);
    EXPECT_EQ(job.text(), "\n| Error: Failed to open basis file.\n\n");
}

TEST(RaiseException, WithoutAnOutputFileTheMessageGoesToStandardError) {
    // The expected text is a regular expression, so the bar is escaped; bare, it would mean "or"
    // and the pattern could match a lone newline.
    EXPECT_EXIT(raise_exception(14), ::testing::ExitedWithCode(1),
                "\n\\| Error: Failed to open output file.\n\n");
}

// These are globals because the handler is installed as a plain function and has no object to keep
// its counts in.
int handler_calls = 0;
int handler_status = -1;
void counting_handler(int unit, int status) {
    ++handler_calls;
    handler_status = status;
}

TEST(FatalHandler, ReplacedHandlerRunsAndTheRunStillEnds) {
    const Fatal_handler previous = set_fatal_handler(counting_handler);
    EXPECT_EQ(previous, &default_fatal_handler);
    // Resets the count so that the test also holds when it is repeated within one process.
    handler_calls = 0;
    {
        kestro::Mexit_guard guard;
        // The handler returns; zarku_exit must not.
        EXPECT_THROW(zarku_exit(0, 3), kestro::Fatal_exit);
    }
    EXPECT_EQ(handler_calls, 1);
    EXPECT_EQ(handler_status, 3);
    // Each call returns the handler it replaces. The first gives back counting_handler, and the
    // second shows that passing nullptr had installed the default, not an empty handler.
    EXPECT_EQ(set_fatal_handler(nullptr), &counting_handler);
    EXPECT_EQ(set_fatal_handler(nullptr), &default_fatal_handler);
}

TEST(FatalHandler, ZarkuExitEndsTheProcessWithItsStatus) {
    EXPECT_EXIT(zarku_exit(0, 1), ::testing::ExitedWithCode(1), "");
    // Status 0 shows that the caller's status is passed on and not forced to 1. The empty pattern
    // accepts whatever is written to standard error.
    EXPECT_EXIT(zarku_exit(0, 0), ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace zarku::zarku_exception_module

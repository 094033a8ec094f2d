/*
 * Pins the exact text that the Fortran-style report functions write and the status with which the
 * fatal ones end. Error forms run from a table through fatal_report, which gives back text and
 * status; message forms write to a captured unit 6; warnings run with stopping switched off and
 * on. The output units and the stop flag are set through free functions and outlast a single test,
 * so the fixture puts them back before and after. A Unit_capture must be alive while text is
 * written, and comparisons are whole, blanks and newlines included.
 */
#include "rism/rism_report.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>

#include "lib/tests/unit_capture.h"
#include "rism/tests/error_capture.h"

namespace r = kestro::rism_report_c;
using kestro::testing::exit_status_of;
using kestro::testing::Unit_capture;

namespace {

// Differs from 0 and 6, the units restore() sets, so text that arrives here proves the channel was
// really redirected.
constexpr int capture_unit = 31;

// Every test starts from the channels as the process loads them.
class Rism_report : public ::testing::Test {
protected:
    void SetUp() override { restore(); }
    void TearDown() override { restore(); }
    // Runs on both sides of a test: before, so that the test does not depend on what ran earlier,
    // and after, so that a capture unit or a set stop flag does not leak into later tests of the
    // process.
    static void restore() {
        r::rism_report_setmunit(6);
        r::rism_report_setwunit(6);
        r::rism_report_seteunit(0);
        r::rism_report_stoponwarning(false);
    }
};

// Fewer values than the ten fields of (a,10i4): output must stop after the eighth value and leave
// no blanks for the two unused fields.
const std::array<std::int32_t, 8> eight{1, 2, 3, 4, 5, 6, 7, 8};
// The -8 fills two of the three columns of i3, which shows that the sign counts towards the field
// width.
const std::array<std::int32_t, 3> three{7, -8, 9};
const std::array<double, 3> reals{1.5, -2.3, 3.0};

// The call is kept as a function because it ends the process; it must run inside fatal_report and
// not while the table is built.
struct Error_case {
    const char* name;
    std::function<void()> call;
    const char* line; // what the error unit receives
};

TEST_F(Rism_report, EveryErrorFormWritesItsLineOnTheErrorUnitAndExitsWithStatusOne) {
    // The format covers only the text after the prefix: with (a,i4) the value 1 takes four
    // columns, giving three blanks and a 1, and "ERROR> " stands in front of the result.
    const Error_case cases[] = {
        {"plain", [] { r::error("closure not known"); }, "ERROR> closure not known\n"},
        {"empty text", [] { r::error(""); }, "ERROR> \n"},
        {"trailing blanks kept", [] { r::error("ab  "); }, "ERROR> ab  \n"},
        {"integer in four columns",
         [] { r::error_i("(a,i4)", "reallocation_pointer allocate error: 2D REAL 2", 1); },
         "ERROR> reallocation_pointer allocate error: 2D REAL 2   1\n"},
        {"integer array, eight values in ten fields",
         [] { r::error_ia("(a,10i4)", "ids:", eight); },
         "ERROR> ids:   1   2   3   4   5   6   7   8\n"},
        {"integer, text", [] { r::error_is("(a,i3,a)", "site", 12, " missing"); },
         "ERROR> site 12 missing\n"},
        {"integer, text, integer", [] { r::error_isi("(a,i0,a,i0)", "n=", 4, " of ", 9); },
         "ERROR> n=4 of 9\n"},
        {"four integers",
         [] { r::error_isisisi("(a,i2,a,i2,a,i2,a,i2)", "grid", 1, "x", 2, "x", 3, "/", 4); },
         "ERROR> grid 1x 2x 3/ 4\n"},
        {"four 64-bit integers",
         [] {
             // 5000000000 does not fit 32 bits, and 9007199254740993 is 2^53 + 1, which a double
             // cannot hold, so narrowing or a detour through floating point would change the line.
             r::error_isisisi_int64("(a,i0,a,i0,a,i0,a,i0)", "bytes ", 5000000000LL, " ", -1, " ",
                                    0, " ", 9007199254740993LL);
         },
         "ERROR> bytes 5000000000 -1 0 9007199254740993\n"},
        {"logical and two integer arrays",
         [] {
             // l2 right-adjusts the logical in two columns, hence the blank before T; each array
             // then fills its own 3i3 group.
             r::error_l_s_ia_s_ia("(a,l2,a,3i3,a,3i3)", "periodic", true, " dims", three, " /",
                                  three);
         },
         "ERROR> periodic T dims  7 -8  9 /  7 -8  9\n"},
        {"real", [] { r::error_r("(a,f8.3)", "cut-off", 9.5); }, "ERROR> cut-off   9.500\n"},
        {"real array", [] { r::error_ra("(a,3f6.2)", "box", reals); },
         "ERROR> box  1.50 -2.30  3.00\n"},
        {"real, text", [] { r::error_rs("(a,1pe10.2,a)", "tol", 1e-5, " too small"); },
         "ERROR> tol  1.00E-05 too small\n"},
        {"real, text, real", [] { r::error_rsr("(a,f4.1,a,f4.1)", "a", 1.0, " > ", 0.5); },
         "ERROR> a 1.0 >  0.5\n"},
        {"three reals",
         [] { r::error_rsrsr("(a,f3.1,a,f3.1,a,f3.1)", "v", 1.0, ",", 2.0, ",", 3.0); },
         "ERROR> v1.0,2.0,3.0\n"},
        {"four reals",
         [] {
             r::error_rsrsrsr("(a,f3.1,a,f3.1,a,f3.1,a,f3.1)", "q", 1.0, " ", 2.0, " ", 3.0, " ",
                              4.0);
         },
         "ERROR> q1.0 2.0 3.0 4.0\n"},
    };
    // Unit 6 is captured afresh in each pass and must stay empty: an error may not also appear on
    // the message unit.
    for (const Error_case& c : cases) {
        Unit_capture out(6);
        const auto f = kestro::testing::fatal_report(c.call);
        EXPECT_EQ(f.status, 1) << c.name;
        EXPECT_EQ(f.text, c.line) << c.name;
        EXPECT_EQ(out.text(), "") << c.name;
    }
}

TEST_F(Rism_report, ErrorsGoToStandardErrorUntilRedirected) {
    EXPECT_EQ(r::rism_report_geteunit(), 0);
    // Captures unit 0 directly, since the point is the default unit and not the text alone.
    Unit_capture err(0);
    EXPECT_EQ(exit_status_of([] { r::error("bad option"); }), 1);
    EXPECT_EQ(err.text(), "ERROR> bad option\n");
}

TEST_F(Rism_report, MessagesGoOutUnchangedInTheOrderWritten) {
    Unit_capture out(6);
    r::message("Solving 3D-RISM");
    r::message("");
    r::message_i("(a,i5)", "step", 12);
    r::message_is("(a,i2,a)", "site", 3, " O");
    r::message_isi("(a,i1,a,i1)", "", 1, "/", 2);
    r::message_isis("(a,i1,a,i1,a)", "grid ", 4, "x", 5, " points");
    r::message_isisi("(a,i1,a,i1,a,i1)", "", 4, "x", 5, "x", 6);
    r::message_isisisi("(4(a,i1))", "a", 1, "b", 2, "c", 3, "d", 4);
    // The group (a,i0) is repeated four times, taking text and number in turn; 10000000000 needs
    // more than 32 bits.
    r::message_isisisi_int64("(4(a,i0))", "a", 10000000000LL, "b", 2, "c", 3, "d", 4);
    // 0.00123 is below 0.1, so the g descriptor switches to exponent form, and 1p puts one digit
    // before the point: 1.230E-03 in ten columns. The two 5x add five blanks each.
    r::message_isrsi("(a,i5,5x,a,1pg10.3,5x,a,i3)", "Step=", 10, "Resid=", 0.00123, "IS=", 2);
    r::message_r("(a,f5.2)", "kT=", 0.59);
    r::message_ra("(a,3f5.1)", "|", reals);
    r::message_rs("(a,f4.1,a)", "", 1.5, " A");
    r::message_rsr("(a,f3.1,a,f3.1)", "", 1.0, "-", 2.0);
    r::message_rsrsr("(a,f3.1,a,f3.1,a,f3.1)", "", 1.0, " ", 2.0, " ", 3.0);
    r::message_rsrsrsr("(a,f3.1,a,f3.1,a,f3.1,a,f3.1)", "", 1.0, " ", 2.0, " ", 3.0, " ", 4.0);
    EXPECT_EQ(out.text(), "Solving 3D-RISM\n"
                          "\n"
                          "step   12\n"
                          "site 3 O\n"
                          "1/2\n"
                          "grid 4x5 points\n"
                          "4x5x6\n"
                          "a1b2c3d4\n"
                          "a10000000000b2c3d4\n"
                          "Step=   10     Resid= 1.230E-03     IS=  2\n"
                          "kT= 0.59\n"
                          "|  1.5 -2.3  3.0\n"
                          " 1.5 A\n"
                          "1.0-2.0\n"
                          "1.0 2.0 3.0\n"
                          "1.0 2.0 3.0 4.0\n");
}

TEST_F(Rism_report, WarningsReturnUnlessStopOnWarningIsSet) {
    // Adds to the error table's fields a flag and a status, because the same warning must return
    // or end the run depending on the flag alone.
    struct Case {
        const char* name;
        bool stop;
        std::function<void()> call;
        const char* line;
        int status; // -1: returned
    };
    const Case cases[] = {
        {"plain, returns", false, [] { r::warn("grid too coarse"); }, "WARNING> grid too coarse\n",
         -1},
        {"real, returns", false, [] { r::warn_r("(a,f4.1)", "tolerance", 0.5); },
         "WARNING> tolerance 0.5\n", -1},
        {"real, text, real, returns", false,
         [] { r::warn_rsr("(a,f3.1,a,f3.1)", "", 1.0, " < ", 2.0); }, "WARNING> 1.0 < 2.0\n", -1},
        {"plain, stops", true, [] { r::warn("grid too coarse"); }, "WARNING> grid too coarse\n", 1},
        {"real, text, real, stops", true,
         [] { r::warn_rsr("(a,f3.1,a,f3.1)", "", 1.0, " < ", 2.0); }, "WARNING> 1.0 < 2.0\n", 1},
    };
    // The unit and the flag are set in each pass, after the capture is open. The text is the same
    // for both outcomes, so a stopping warning must have written its line before the process ends.
    for (const Case& c : cases) {
        Unit_capture warn(capture_unit);
        r::rism_report_setwunit(capture_unit);
        r::rism_report_stoponwarning(c.stop);
        EXPECT_EQ(exit_status_of(c.call), c.status) << c.name;
        EXPECT_EQ(warn.text(), c.line) << c.name;
    }
}

// First checks that setting one channel leaves the other two alone, then points all three at one
// unit, where the lines must appear in the order they were written.
TEST_F(Rism_report, UnitsAreSetPerChannelAndOneSharedUnitFlushesHarmlessly) {
    r::rism_report_setmunit(6);
    EXPECT_EQ(r::rism_report_getmunit(), 6);
    EXPECT_EQ(r::rism_report_getwunit(), 6);
    EXPECT_EQ(r::rism_report_geteunit(), 0);

    Unit_capture all(capture_unit);
    r::rism_report_setmunit(capture_unit);
    r::rism_report_setwunit(capture_unit);
    r::rism_report_seteunit(capture_unit);
    EXPECT_EQ(r::rism_report_getmunit(), capture_unit);
    r::message("one");
    r::warn("two");
    r::rism_report_flush();
    // Adds no text of its own: the comparison below has nothing between the warning and the error.
    r::rism_report_mpi(7);
    EXPECT_EQ(exit_status_of([] { r::error("three"); }), 1);
    EXPECT_EQ(all.text(), "one\nWARNING> two\nERROR> three\n");
}

TEST_F(Rism_report, HaltEndsTheProcessWithStatusOne) {
    // The empty pattern puts no condition on standard error; only the exit code counts. The second
    // check confirms that exit_status_of reports the same code as the death test.
    EXPECT_EXIT(r::halt(), ::testing::ExitedWithCode(1), "");
    EXPECT_EQ(exit_status_of([] { r::halt(); }), 1);
}

} // namespace

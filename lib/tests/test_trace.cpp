/*
 * Checks the tracing module from both sides: the text it writes on unit 6, and the namespace
 * variables that hold its switch, indentation, output focus and MPI tallies. Those variables are
 * shared by the whole process, so the fixture sets them back before and after its tests. The tests
 * hand a callable to a helper that captures standard output and returns it as lines, then compare
 * the lines and the variables with expected values. The last test breaks the module's rules on
 * purpose and catches the fatal exit that follows.
 */
#include "lib/trace.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "lib/mexit.h"
#include "lib/units.h"

namespace tr = kestro::trace;

namespace {

// Must run before anything switches tracing on: the module starts silent.
TEST(Trace, OffAtLoad) {
    // This test does without the fixture, whose reset would write these same values and hide what
    // the module loads with.
    EXPECT_FALSE(tr::is_tracing_on);
    EXPECT_FALSE(tr::is_trace_active());
    EXPECT_EQ(tr::indentation_level, 0);
    EXPECT_EQ(tr::processor_with_output_focus, 0);
    EXPECT_EQ(tr::mpi_calls.total, 0);
}

class Trace_test : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    static void reset() {
        tr::is_tracing_on = false;
        tr::indentation_level = 0;
        tr::processor_with_output_focus = 0;
        tr::mpi_calls = {};
        tr::mpi_sizes = {};
    }
    // Everything the calls in f write on unit 6, as lines.
    template <class F> static std::vector<std::string> lines(F f) {
        testing::internal::CaptureStdout();
        f();
        // Flushing comes before the capture is collected; a line still buffered in unit 6 would
        // otherwise be missing from the result.
        kestro::units::flush(6);
        std::istringstream in(testing::internal::GetCapturedStdout());
        std::vector<std::string> out;
        // getline removes the newline but keeps trailing blanks, which the exact comparisons below
        // depend on.
        for (std::string l; std::getline(in, l);)
            out.push_back(l);
        return out;
    }
    // Takes no arguments so that it can be passed straight to lines(). Its enter and exit are
    // paired, so a run with tracing active ends at the level it began with.
    static void every_operation() {
        tr::trace_enter("A");
        tr::trace_integer("n", 1);
        tr::trace_logical("l", true);
        tr::trace_real("r", 1.0);
        tr::trace_note("note");
        tr::trace_debug("here", 1, "msg");
        tr::trace_mpi("send", 10, "int", 1);
        tr::trace_output_mpi_tally();
        tr::trace_table(1, 2.0);
        tr::trace_exit("A");
    }
};

TEST_F(Trace_test, OffWritesNothingAndChangesNothing) {
    EXPECT_TRUE(lines(every_operation).empty());
    // With tracing off, even the request to move the focus is ignored, so it stays at 0.
    tr::trace_set_output_focus(3);
    EXPECT_EQ(tr::processor_with_output_focus, 0);
    EXPECT_EQ(tr::indentation_level, 0);
    EXPECT_EQ(tr::mpi_calls.this_step, 0);
    EXPECT_EQ(tr::mpi_sizes.total, 0);
}

TEST_F(Trace_test, FocusOnAnotherTaskWritesNothing) {
    tr::is_tracing_on = true;
    EXPECT_TRUE(tr::is_trace_active());
    tr::trace_set_output_focus(1);
    EXPECT_EQ(tr::processor_with_output_focus, 1);
    EXPECT_TRUE(lines(every_operation).empty());
    // A lone entry, with no exit to cancel it, shows that an inactive trace leaves the level
    // alone.
    tr::trace_enter("A");
    EXPECT_EQ(tr::indentation_level, 0);
    EXPECT_EQ(tr::mpi_calls.total, 0);
}

TEST_F(Trace_test, EntriesAndExitsLineUp) {
    tr::is_tracing_on = true;
    const auto out = lines([] {
        tr::trace_enter("A");
        tr::trace_enter("B");
        tr::trace_exit("B");
        tr::trace_exit("A");
    });
    // Must be fatal on failure, because the loop below indexes four elements.
    ASSERT_EQ(out.size(), 4u);
    // Entry prints before it raises the level and exit lowers it before printing, so a pair shares
    // one column: A at level 0, B at level 1 with one blank. "Exit" carries an extra blank so that
    // the names align too.
    const char* expected[] = {"Trace:  0:Enter A", "Trace:  0: Enter B", "Trace:  0: Exit  B",
                              "Trace:  0:Exit  A"};
    // The time is a G19.14 field: 19 columns.
    const std::regex time("   at .{19} seconds");
    for (int k = 0; k < 4; ++k) {
        const std::string head = expected[k];
        EXPECT_EQ(out[k].substr(0, head.size()), head) << k;
        EXPECT_TRUE(std::regex_match(out[k].substr(head.size()), time)) << out[k];
    }
    EXPECT_EQ(tr::indentation_level, 0);
}

TEST_F(Trace_test, ValueLines) {
    tr::is_tracing_on = true;
    // Set directly, without entries, to get two blanks of indentation and no Enter lines in the
    // output.
    tr::indentation_level = 2;
    const auto out = lines([] {
        tr::trace_integer("natom =", 42);
        tr::trace_logical("on =", false);
        tr::trace_real("ene =", 2.5);
        tr::trace_note("a note  ");
        tr::trace_debug("force", 17, "pairs");
        tr::trace_table(5, 2.5);
        tr::trace_table({}, {}, 7);
    });
    // Trailing blanks are part of the expected text: the note keeps its own two, and the real
    // values are followed by padding.
    const std::vector<std::string> expected = {
        "Trace:  0:  natom =         42",   "Trace:  0:  on =          F",
        "Trace:  0:  ene =  2.5000    ",    "Trace:  0:  a note  ",
        "Trace:  0:  force:     17: pairs", "Trace:  0:          5  2.5000     ",
        "Trace:  0:          7 ",
    };
    EXPECT_EQ(out, expected);
}

TEST_F(Trace_test, TalliesCountCallsAndSizes) {
    tr::is_tracing_on = true;
    const auto out = lines([] {
        // Two calls of sizes 10 and 20 give 2 and 30. Printing the tally clears the counts for the
        // step but not the totals, so the second printout shows 0 and 0, then 2 and 30 again.
        tr::trace_mpi("send", 10, "double", 1);
        tr::trace_mpi("recv", 20, "double", 12);
        tr::trace_output_mpi_tally();
        tr::trace_output_mpi_tally();
    });
    const std::vector<std::string> expected = {
        "Trace:  0:send: size =      10: type = double: rank =   1",
        "Trace:  0:recv: size =      20: type = double: rank =  12",
        "Trace:  0:MPI calls this step           2",
        "Trace:  0:MPI sizes this step          30",
        "Trace:  0:MPI total calls           2",
        "Trace:  0:MPI total sizes          30",
        "Trace:  0:MPI calls this step           0",
        "Trace:  0:MPI sizes this step           0",
        "Trace:  0:MPI total calls           2",
        "Trace:  0:MPI total sizes          30",
    };
    EXPECT_EQ(out, expected);
}

TEST_F(Trace_test, BrokenNestingAndNegativeSizesStopTheRun) {
    tr::is_tracing_on = true;
    struct Case {
        const char* name;
        void (*f)();
        const char* condition;
    };
    // The level is checked after it changes: an exit at 0 reaches -1 and fails ">= 0", while an
    // entry at -5 reaches -4 and fails "> 0".
    const Case cases[] = {
        {"exit without entry", [] { tr::trace_exit("A"); }, "' indentation_level >= 0 '"},
        {"entry at a corrupt level",
         [] {
             tr::indentation_level = -5;
             tr::trace_enter("A");
         },
         "' indentation_level > 0 '"},
        {"negative size", [] { tr::trace_mpi("send", -1, "int", 0); }, "' size >= 0 '"},
    };
    for (const Case& c : cases) {
        // A failed case leaves the level negative, so each case starts again from 0.
        tr::indentation_level = 0;
        testing::internal::CaptureStdout();
        int status = 0;
        {
            // The guard lets the fatal exit be caught as an exception. If nothing is thrown,
            // status stays 0 and the check for 1 fails.
            kestro::Mexit_guard guard;
            try {
                c.f();
            } catch (const kestro::Fatal_exit& e) {
                status = e.status;
            }
        }
        kestro::units::flush(6);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(status, 1) << c.name;
        EXPECT_NE(out.find(std::string("ASSERTion ") + c.condition), std::string::npos)
            << c.name << ": " << out;
    }
    // The refused size of -1 was not added to the total.
    EXPECT_EQ(tr::mpi_sizes.total, 0);
}

} // namespace

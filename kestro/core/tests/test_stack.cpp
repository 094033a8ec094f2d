/*
 * Exercises the real and integer work stacks, mostly by running one case body over both through a
 * table of functions and references. A request hands back a one-based offset and may leave the ok
 * flag at 0, in which case the caller must regrow the stack before touching the block; blocks are
 * then freed last one first. Lengths, tops and pointer tables are globals, so the fixture rebuilds
 * them around each case. Calls expected to stop or warn run through logged, which collects the
 * text of unit 6 and the exit status.
 */
#include "kestro/core/stack.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "lib/mexit.h"
#include "lib/tests/temp_files.h"
#include "lib/units.h"

namespace st = kestro::stack;
namespace u = kestro::units;

namespace {

// The two stacks side by side, so every case runs on both.
struct Kind {
    const char* name;
    void (*get)(std::int32_t&, std::int32_t, std::string_view);
    void (*free)(std::int32_t, std::string_view);
    void (*regrow)(std::string_view);
    // These references bind to the stack module's own variables, so reading them after a call
    // shows the current value, not a snapshot.
    std::int32_t& length;
    std::int32_t& top;
    std::int32_t& ok;
    // Access goes through functions because the two stacks hold different element types; values
    // pass as double, and the integer stack converts them back. Small whole numbers survive that
    // unchanged.
    std::function<void(std::int32_t, double)> put;
    std::function<double(std::int32_t)> at;
    std::function<std::int64_t()> size;
    // The expected log texts are kept per stack because their wording differs, and they are
    // compared character for character.
    const char* middle_lines;
    const char* too_much_lines;
    const char* ptrs_lines;
};

std::vector<Kind> kinds() {
    return {
        {"real", st::get_stack, st::free_stack, st::regrow_rstack, st::lastrst, st::top_stk,
         st::rstack_ok, [](std::int32_t i, double v) { st::r_stack(i) = v; },
         [](std::int32_t i) { return st::r_stack(i); }, [] { return st::r_stack.size(); },
         " Trying to free stack from the middle\n"
         " highest pointer is           11\n"
         " free req ptr is               1\n"
         "    Must free from top (last one freed first)\n",
         " Problem in stack, freed too much.\n"
         "  There are zero pointers left on the stack\n"
         "  cannot free anymore\n",
         " Exceeding MAX_STACK_PTRS in get_stack() \n"
         " increase MAX_STACK_PTRS in stack\n"},
        {"integer", st::get_istack, st::free_istack, st::regrow_istack, st::lastist, st::itop_stk,
         st::istack_ok,
         [](std::int32_t i, double v) { st::i_stack(i) = static_cast<std::int32_t>(v); },
         [](std::int32_t i) { return double(st::i_stack(i)); }, [] { return st::i_stack.size(); },
         " Trying to free int stack from the middle\n"
         " highest pointer is           11\n"
         " free req ptr is               1\n"
         "    Must free from top (last one made freed first\n",
         " Problem in int stack, freed too much.\n"
         "  There are zero pointers left on the stack\n"
         "  cannot free anymore\n",
         " Exceeding MAX_STACK_PTRS in get_istack() \n"
         " increase max_stack_ptrs in stack\n"},
    };
}

class Stack : public kestro::testing::Temp_dir_test {
protected:
    void SetUp() override {
        // The base class goes first on the way in and last on the way out, so its directory exists
        // while the case runs.
        Temp_dir_test::SetUp();
        fresh_stacks();
    }
    void fresh_stacks() {
        st::top_stk = st::itop_stk = 0; // blocks a case left live need no warning
        // A case may already have released everything itself, so the pointer tables are checked
        // first.
        if (st::rstk_ptr.allocated() && st::istk_ptr.allocated())
            st::deallocate_stacks();
        // A grown length outlives the blocks that caused it. Without this reset a later case would
        // find its request already fitting and see no growth.
        st::lastrst = 1;
        st::lastist = 1;
        // Set-up has to follow the release above, since setting up over live pointer tables stops
        // the program.
        st::stack_setup();
    }
    void TearDown() override {
        st::top_stk = st::itop_stk = 0;
        if (st::rstk_ptr.allocated() && st::istk_ptr.allocated())
            st::deallocate_stacks();
        Temp_dir_test::TearDown();
    }

    // Runs `body` with the run log in a file; returns what it wrote and the exit status
    // (-1 when it returned normally).
    std::pair<std::string, int> logged(const std::function<void()>& body) {
        const std::string log = path("log");
        // Unit 6 is pointed at a fresh file, so each call of logged returns just the text of its
        // own body.
        EXPECT_TRUE(u::open(6, log, u::Status::replace, u::Form::formatted, u::Position::rewind));
        int status = -1;
        {
            kestro::Mexit_guard guard;
            try {
                body();
            } catch (const kestro::Fatal_exit& e) {
                status = e.status;
            }
        }
        // The unit is closed before the file is read back, so the text is complete.
        u::close(6);
        return {kestro::testing::slurp(log), status};
    }
};

TEST_F(Stack, FirstRequestGrowsToExactlyTheRequestedTop) {
    for (const Kind& k : kinds()) {
        std::int32_t off = -1;
        // The offset and the new length are set at once, but the array reaches that length in
        // regrow. Until then ok is 0 and the block must not be used.
        k.get(off, 3000, "test");
        EXPECT_EQ(off, 1) << k.name;
        EXPECT_EQ(k.ok, 0) << k.name;
        EXPECT_EQ(k.length, 3000) << k.name;
        k.regrow("test");
        EXPECT_EQ(k.ok, 1) << k.name;
        EXPECT_EQ(k.size(), 3000) << k.name;
        k.free(off, "test");
        EXPECT_EQ(k.top, 0) << k.name;
        // The grown length stays: the same request no longer grows the stack.
        k.get(off, 3000, "test");
        EXPECT_EQ(k.ok, 1) << k.name;
        k.free(off, "test");
    }
}

TEST_F(Stack, CallerReallocationThenReassignCompletesTheGrowth) {
    std::int32_t a, b;
    // The length starts at 1, so this block fits and can be written without growing.
    st::get_stack(a, 1, "test");
    st::r_stack(a) = 7.5;
    // The top moves from 1 to 41, past the current length, so growth is pending.
    st::get_stack(b, 40, "test");
    ASSERT_EQ(st::rstack_ok, 0);
    EXPECT_EQ(st::rstack_resized, 1);
    // This is the path where the caller reallocates the array. The old values survive the release
    // because they are held in r_stack_old until reassign_rstack copies them back and releases it.
    st::r_stack.release();
    // The result is stored as 0 for success before reassign_rstack is called.
    st::alloc_ier = st::r_stack.allocate(st::lastrst) ? 0 : 1;
    st::reassign_rstack("test");
    EXPECT_EQ(st::rstack_ok, 1);
    EXPECT_EQ(st::rstack_resized, 0);
    EXPECT_FALSE(st::r_stack_old.allocated());
    EXPECT_EQ(st::r_stack(a), 7.5);
    EXPECT_EQ(st::highest_stk, 41);
}

TEST_F(Stack, GrowthKeepsTheLiveBlocks) {
    for (const Kind& k : kinds()) {
        std::int32_t a, b, c;
        k.get(a, 5, "test");
        k.regrow("test");
        k.get(b, 3, "test");
        k.regrow("test");
        for (std::int32_t i = 1; i <= k.top; ++i)
            k.put(i, 100 + i);
        // Blocks a and b fill slots 1 to 5 and 6 to 8, now holding 101 to 108, so c starts at 9
        // and its growth must carry all eight values over.
        k.get(c, 1000, "test");
        ASSERT_EQ(k.ok, 0) << k.name;
        k.regrow("test");
        EXPECT_EQ(c, 9) << k.name;
        for (std::int32_t i = 1; i <= 8; ++i)
            EXPECT_EQ(k.at(i), 100 + i) << k.name << " slot " << i;
        // The order is the reverse of the requests; any other order is fatal.
        k.free(c, "test");
        k.free(b, "test");
        k.free(a, "test");
        EXPECT_EQ(k.top, 0) << k.name;
    }
}

TEST_F(Stack, FreeingFromTheMiddleStops) {
    for (const Kind& k : kinds()) {
        std::int32_t a, b;
        k.get(a, 10, "test");
        k.get(b, 20, "test");
        k.regrow("test");
        EXPECT_EQ(a, 1) << k.name;
        EXPECT_EQ(b, 11) << k.name;
        // Block b at 11 is still on top, so freeing offset 1 is refused, and both numbers appear
        // in the message.
        const auto [log, status] = logged([&] { k.free(a, "test"); });
        EXPECT_EQ(status, 1) << k.name;
        EXPECT_EQ(log, k.middle_lines) << k.name;
    }
}

TEST_F(Stack, FreeingTheOnlyBlockTwiceStops) {
    for (const Kind& k : kinds()) {
        std::int32_t a;
        k.get(a, 4, "test");
        k.regrow("test");
        k.free(a, "test");
        EXPECT_EQ(k.top, 0) << k.name;
        // No pointer is left, so this reports freeing too much instead of freeing from the middle.
        const auto [log, status] = logged([&] { k.free(a, "test"); });
        EXPECT_EQ(status, 1) << k.name;
        EXPECT_EQ(log, k.too_much_lines) << k.name;
    }
}

TEST_F(Stack, HundredLiveBlocksAreAllowedTheNextStops) {
    for (const Kind& k : kinds()) {
        std::vector<std::int32_t> offs(100);
        // Each block takes two slots, so offsets run 1, 3, 5 up to 199 for the hundredth.
        for (std::int32_t i = 0; i < 100; ++i) {
            k.get(offs[i], 2, "test");
            k.regrow("test");
            ASSERT_EQ(offs[i], 2 * i + 1) << k.name;
        }
        std::int32_t extra;
        const auto [log, status] = logged([&] { k.get(extra, 2, "test"); });
        EXPECT_EQ(status, 1) << k.name;
        EXPECT_EQ(log, k.ptrs_lines) << k.name;
        fresh_stacks(); // start over for the next kind
    }
}

TEST_F(Stack, RequestsThatCannotBeAddressedAreRefused) {
    for (const Kind& k : kinds()) {
        // The first size is negative. The second is the largest 32-bit integer, so adding it to a
        // top of 1 would overflow.
        for (std::int32_t n : {-1, 2147483647}) {
            std::int32_t off;
            k.get(off, 1, "test");
            k.regrow("test");
            const auto [log, status] = logged([&] { k.get(off, n, "pairs"); });
            EXPECT_EQ(status, 1) << k.name << " n=" << n;
            EXPECT_NE(log.find("Invalid stack request from pairs"), std::string::npos) << log;
            // The top still counts just the first block, so the refusal came before any
            // bookkeeping changed.
            EXPECT_EQ(k.top, 1) << k.name << " n=" << n;
            // The live block is dropped so that the next size also starts from a top of 1.
            fresh_stacks();
        }
    }
}

TEST_F(Stack, CleanUpWarnsAboutLiveBlocksAndReleasesEverything) {
    std::int32_t a, b;
    st::get_stack(a, 5, "test");
    st::regrow_rstack("test");
    st::get_istack(b, 3, "test");
    st::regrow_istack("test");
    const auto [log, status] = logged([] { st::deallocate_stacks(); });
    // The value -1 means the call returned: live blocks bring a warning, not a stop. The numbers
    // printed are the slots in use, 5 and 3.
    EXPECT_EQ(status, -1);
    EXPECT_EQ(log, "| ERROR top_stk not zero!!!           5\n"
                   "| ERROR itop_stk not zero!!!           3\n");
    EXPECT_FALSE(st::r_stack.allocated());
    EXPECT_FALSE(st::i_stack.allocated());
    EXPECT_FALSE(st::rstk_ptr.allocated());
    EXPECT_FALSE(st::istk_ptr.allocated());
}

TEST_F(Stack, SetUpTwiceIsAnAssertionFailure) {
    // The fixture has already set the stacks up, so this is the second call.
    const auto [log, status] = logged([] { st::stack_setup(); });
    EXPECT_EQ(status, 1);
    EXPECT_NE(log.find("ASSERTion ' ier == 0 ' failed in stack"), std::string::npos) << log;
}

} // namespace

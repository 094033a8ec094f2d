/*
 * Checks the shipped timer table and small hand-built ones: levels, labels, child chains, the
 * post-order walk and the messages for bad adds. The tables are globals, so each test first puts
 * them in a known state, through init_timers in the fixture or through clear_tables. Timer numbers
 * start at 1 while the arrays start at 0, and small accessors hide that shift. The walk links are
 * compared with an order derived separately by recursion over the child links. Calls expected to
 * end the run go through exit_status_of, with a Unit_capture on unit 6 to read what was printed.
 */
#include "kestro/output/timers.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "lib/tests/unit_capture.h"

namespace kestro {
namespace {

using testing::exit_status_of;
using testing::Unit_capture;

// Maps a timer number to its slot, so timer 1 reads index 0. Number 0, which the link tables use
// for no link, wraps to a huge index and makes std::array::at throw instead of reading something
// else.
int& at(std::array<int, MAXTIME>& a, int i) {
    return a.at(static_cast<std::size_t>(i - 1));
}
int parent(int i) {
    return at(time_ptr.parent, i);
}
int level(int i) {
    return at(time_ptr.level, i);
}
int post_next(int i) {
    return at(time_ptr.post_next, i);
}
std::string label(int i) {
    return std::string(time_lab.at(static_cast<std::size_t>(i - 1)).view());
}

// Leaves no timer in use, so a test can add its own numbers without a clash. time_val is not
// touched; init_timers is what zeroes the times.
void clear_tables() {
    time_ptr = Time_ptr_rec{};
    time_lab.fill(Timer_label{});
    timeglob = Timeglob_rec{};
}

// Follows the chain from first_child through next_sibling until a 0; an empty result means a leaf.
std::vector<int> children(int i) {
    std::vector<int> c;
    for (int k = at(time_ptr.first_child, i); k != 0; k = at(time_ptr.next_sibling, k))
        c.push_back(k);
    return c;
}

// Post-order from the child links alone, to check the walk links against.
void post_order(int i, std::vector<int>& out) {
    for (int c : children(i))
        post_order(c, out);
    out.push_back(i);
}

// The size test ends the loop at MAXTIME + 1 entries if the links ever form a cycle, so a broken
// table fails a comparison instead of hanging.
std::vector<int> walk(int tree) {
    std::vector<int> w;
    for (int k = timeglob.tree_first[tree]; k != 0 && w.size() <= MAXTIME; k = post_next(k))
        w.push_back(k);
    return w;
}

class Timer_table : public ::testing::Test {
protected:
    void SetUp() override { init_timers(); }
};

// A root has level 1 and any other timer one more than its parent. Timer 11 gets 6 through 1, 30,
// 2, 3, 4, 11; timer 191 gets 9 through 1, 30, 2, 3, 153, 157, 160, 162, 191.
TEST_F(Timer_table, LevelsAndTree) {
    EXPECT_EQ(level(1), 1);
    EXPECT_EQ(level(2), 3);
    EXPECT_EQ(level(11), 6);
    for (int deepest : {133, 137, 138, 135, 139, 140, 141, 142, 131, 191, 192}) {
        SCOPED_TRACE(deepest);
        EXPECT_EQ(level(deepest), 9);
    }
    int max_level = 0;
    for (int i = 1; i <= MAXTIME; ++i)
        max_level = std::max(max_level, level(i));
    EXPECT_EQ(max_level, 9);
    EXPECT_EQ(timeglob.ntree, 1);
    EXPECT_EQ(timeglob.tree_root[0], 1);
    EXPECT_EQ(timeglob.tree_first[0], 32);
}

// The set holds the 57 numbers that the table skips, and 200 - 57 gives the 143 checked at the
// end. A timer added to the table changes both.
TEST_F(Timer_table, SlotsInUseAndFree) {
    std::set<int> free = {9, 10, 16, 24, 31, 37, 43, 129, 132, 134, 136};
    for (int i = 66; i <= 79; ++i)
        free.insert(i);
    for (int i = 81; i <= 85; ++i)
        free.insert(i);
    for (int i = 98; i <= 101; ++i)
        free.insert(i);
    for (int i = 176; i <= 190; ++i)
        free.insert(i);
    for (int i = 193; i <= 200; ++i)
        free.insert(i);
    int used = 0;
    for (int i = 1; i <= MAXTIME; ++i) {
        SCOPED_TRACE(i);
        const bool is_free = free.count(i) != 0;
        EXPECT_EQ(at(time_ptr.in_use, i), is_free ? 0 : 1);
        if (is_free) {
            EXPECT_EQ(parent(i), 0);
            EXPECT_EQ(label(i), std::string(20, ' '));
        } else {
            ++used;
            // Every parent is a root marker or a timer in use one level up.
            if (parent(i) == -1) {
                EXPECT_EQ(level(i), 1);
            } else {
                EXPECT_EQ(at(time_ptr.in_use, parent(i)), 1);
                EXPECT_EQ(level(i), level(parent(i)) + 1);
            }
        }
    }
    EXPECT_EQ(used, 143);
}

// Names are cut or blank-padded to 20 characters. Two numbers may share a label, as 21 and 161 do,
// so only the number identifies a timer.
TEST_F(Timer_table, Labels) {
    const std::pair<int, const char*> cases[] = {
        {1, "Total time          "},   {163, "Save Interpolation D"}, {23, "QMMM                "},
        {158, "EXCESSCHEMICALPOTENT"}, {8, "Start synchronizatio"},   {53, "Noe calc time       "},
        {21, "FFT time            "},  {161, "FFT time            "}, {61, "Anisotr. noe time   "},
        {65, "Anisotr. noe time   "},
    };
    for (const auto& [number, text] : cases) {
        SCOPED_TRACE(number);
        EXPECT_EQ(label(number), text);
    }
}

// The chain keeps the order of adding, not number order: under timer 30, 64 comes before 34.
TEST_F(Timer_table, ChildrenChainInAddOrder) {
    EXPECT_EQ(children(1), (std::vector<int>{32, 33, 44, 30}));
    EXPECT_EQ(children(30), (std::vector<int>{2, 25, 28, 29, 64, 34}));
    EXPECT_EQ(children(13), (std::vector<int>{17, 18, 19, 20, 21, 26, 27}));
}

TEST_F(Timer_table, PostOrderWalk) {
    // The next sibling of 13 is 6, which has no children, so the walk goes straight there. The
    // next sibling of 5 is 153, but its first child 154 has to come before it. Root 1 ends the
    // walk.
    EXPECT_EQ(post_next(13), 6);
    EXPECT_EQ(post_next(5), 154);
    EXPECT_EQ(post_next(1), 0);

    std::vector<int> expected;
    post_order(1, expected);
    const std::vector<int> w = walk(0);
    EXPECT_EQ(w, expected);
    EXPECT_EQ(w.size(), 143u);
    const std::vector<int> head = {32, 33, 44, 11, 4,   80,  128, 12, 14, 15,
                                   17, 18, 19, 20, 133, 137, 138, 36, 135};
    const std::vector<int> tail = {25, 28, 29, 64, 34, 30, 1};
    ASSERT_GE(w.size(), head.size() + tail.size());
    EXPECT_EQ(std::vector<int>(w.begin(), w.begin() + head.size()), head);
    EXPECT_EQ(std::vector<int>(w.end() - tail.size(), w.end()), tail);
    // post_prev is the inverse link.
    for (std::size_t k = 0; k < w.size(); ++k) {
        SCOPED_TRACE(w[k]);
        EXPECT_EQ(at(time_ptr.post_prev, w[k]), k == 0 ? 0 : w[k - 1]);
    }
}

// get_level scans the numbers upwards, so a timer numbered below its parent may have to wait for a
// later pass. In pass 1 timer 2 waits for 30, in pass 2 timer 50 waits for 53, and pass 3
// finishes. The cap of 100 turns a table that never settles into a failure.
TEST_F(Timer_table, ShippedTableNeedsThreeLevelPasses) {
    clear_tables();
    fill_timer_array();
    int passes = 0;
    int done = 0;
    while (done != 1 && passes < 100) {
        get_level(done);
        ++passes;
    }
    EXPECT_EQ(passes, 3);
}

// The second init_timers has to clear in_use before refilling, or its first add would be refused
// as a duplicate. The stray 3.0 shows that the times are reset as well.
TEST_F(Timer_table, RebuildIsIdentical) {
    const Time_ptr_rec ptr = time_ptr;
    const auto lab = time_lab;
    time_val.acc[4][1] = 3.0;
    init_timers();
    EXPECT_EQ(time_ptr.first_child, ptr.first_child);
    EXPECT_EQ(time_ptr.next_sibling, ptr.next_sibling);
    EXPECT_EQ(time_ptr.post_next, ptr.post_next);
    EXPECT_EQ(time_ptr.post_prev, ptr.post_prev);
    EXPECT_EQ(time_ptr.level, ptr.level);
    EXPECT_EQ(time_val.acc[4][1], 0.0);
    for (int i = 0; i < MAXTIME; ++i)
        EXPECT_EQ(time_lab[i].view(), lab[i].view());
}

// Runs the same calls on empty tables and on the filled one; 193 is a free slot even in the
// latter. Neither links nor times may change, and nothing may be printed.
TEST(Timer_calls, DoNothingBeforeOrAfterInit) {
    for (bool initialised : {false, true}) {
        SCOPED_TRACE(initialised);
        clear_tables();
        if (initialised)
            init_timers();
        const Time_ptr_rec ptr = time_ptr;
        const Time_val_rec val = time_val;
        Unit_capture log(6);
        timer_start(193);
        timer_stop(2);
        timer_stop_start(117, 116);
        finish_timers(0);
        EXPECT_EQ(time_ptr.post_next, ptr.post_next);
        EXPECT_EQ(time_ptr.in_use, ptr.in_use);
        EXPECT_EQ(time_val.acc, val.acc);
        EXPECT_EQ(log.text(), "");
    }
}

struct Fault_case {
    const char* name;
    std::function<void()> call;
    std::string message;
};

TEST(Add_timer, FaultsEndTheRunWithStatusOne) {
    // Messages are compared blank for blank. Parent 250 does not fit its two-column field and
    // prints as two stars.
    const std::vector<Fault_case> cases = {
        {"number above MAXTIME", [] { add_timer(201, -1, "Big one"); },
         // Free format: one blank before each item after the first, integers in 11 columns.
         " index  " + std::string(8, ' ') + "201  bigger than MAXTIME  " + std::string(8, ' ') +
             "200\n"
             " attempt to add timer Big one\n"},
        {"parent never added", [] { add_timer(5, 99, "Orphan"); },
         "add_timer: parent timer not yet added! \n"
         " index,par_index,string =  5 99 Orphan\n"},
        {"parent beyond the table", [] { add_timer(5, 250, "Orphan"); },
         "add_timer: parent timer not yet added! \n"
         " index,par_index,string =  5 ** Orphan\n"},
        {"number below 1", [] { add_timer(0, -1, "Zero"); },
         " index  " + std::string(10, ' ') +
             "0 is not a timer number\n"
             " attempt to add timer Zero\n"},
        {"number added twice",
         [] {
             // The first add succeeds silently, so the status and the text come from the second.
             add_timer(3, -1, "Once");
             add_timer(3, -1, "Twice");
         },
         " index  " + std::string(10, ' ') +
             "3 is already in use\n"
             " attempt to add timer Twice\n"},
    };
    for (const Fault_case& c : cases) {
        SCOPED_TRACE(c.name);
        clear_tables();
        Unit_capture log(6);
        EXPECT_EQ(exit_status_of(c.call), 1);
        EXPECT_EQ(log.text(), c.message);
    }
    // Nothing stored for the refused number.
    clear_tables();
    {
        Unit_capture log(6);
        exit_status_of([] { add_timer(201, -1, "Big one"); });
    }
    for (int i = 1; i <= MAXTIME; ++i)
        EXPECT_EQ(at(time_ptr.in_use, i), 0);
}

// Roots are recorded in ascending number, so root 3 is tree 2 counted from 0. Its walk starts at
// its only child, 20, while the childless root 10 is its own start.
TEST(Build_lists, TenRootsAcceptedElevenRefused) {
    clear_tables();
    for (int r = 1; r <= 10; ++r)
        add_timer(r, -1, "root");
    add_timer(20, 3, "child of 3");
    build_lists();
    EXPECT_EQ(timeglob.ntree, 10);
    EXPECT_EQ(timeglob.tree_root[2], 3);
    EXPECT_EQ(timeglob.tree_first[2], 20);
    EXPECT_EQ(timeglob.tree_first[9], 10);

    add_timer(11, -1, "root");
    Unit_capture log(6);
    EXPECT_EQ(exit_status_of([] { build_lists(); }), 1);
    EXPECT_EQ(log.text(), "Too many timer trees. Check T_MAXTREE\n");
}

TEST(Add_timer, ParentBelowOneLinksNothingAndGetsNoLevel) {
    clear_tables();
    add_timer(1, -1, "root");
    add_timer(2, 0, "loose");
    EXPECT_EQ(at(time_ptr.first_child, 1), 0);
    // Starts at 1 so that the 0 expected below must come from get_level.
    int done = 1;
    get_level(done);
    EXPECT_EQ(done, 0);
    EXPECT_EQ(level(1), 1);
    EXPECT_EQ(level(2), 0);
}

} // namespace
} // namespace kestro

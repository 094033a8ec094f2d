/*
 * Checks the tree of nested timers: start and stop rules, totals, the printed summary, and what
 * remains when timers are destroyed. Processor time comes from the fixture's clock, which tests
 * advance by hand, so times and percentages are known beforehand. Starting a child also starts its
 * stopped parent, and stopping the child stops the parent it started, so time run in a leaf counts
 * in its ancestors too. A parent keeps snapshots of destroyed children, which later summaries
 * still print. Summary text is captured on a unit and compared with lines built by line().
 */
#include "rism/rism_timer.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "lib/process_env.h"
#include "rism/tests/error_capture.h"

namespace t = kestro::rism_timer_c;
using kestro::testing::Unit_capture;
using t::Rism_timer;

namespace {

// Used only for summaries given an explicit unit; the default-unit test captures 6 instead.
constexpr int summary_unit = 34;

// Processor time is the test's own clock.
class Timer_tree : public ::testing::Test {
protected:
    void SetUp() override {
        // The closure holds the fixture's address, so it must be removed in TearDown, before the
        // fixture and its clock are gone.
        kestro::process_env::install_processor_time([this] { return clock; });
    }
    void TearDown() override { kestro::process_env::reset(); }

    // The capture is opened before the summary is written and read while still open. An absent
    // prefix is passed as nullopt and is distinct from a blank one.
    std::string summary(Rism_timer& timer, std::optional<std::string_view> prefix) {
        Unit_capture out(summary_unit);
        t::rism_timer_summary(timer, prefix, summary_unit);
        return out.text();
    }
    // Runs `timer` (starting its stopped ancestors) for `seconds`.
    void run(Rism_timer& timer, double seconds) {
        // The clock moves only between start and stop, so stopped ancestors gain the same seconds
        // as the timer: run(a, 2.0) adds 2.0 to a and to its stopped parent.
        t::rism_timer_start(timer);
        clock += seconds;
        t::rism_timer_stop(timer);
    }

    // Starts above zero, so a total that failed to subtract the start reading would be off by 100.
    double clock = 100.0;
};

// One summary line as the layout rules give it: prefix, indent, 32-column name, W blanks, time
// in ten columns with three decimals, three blanks, the percentage in six with two, "%)".
std::string line(std::string_view prefix, int level, std::string name, int w, std::string time,
                 std::string percent) {
    name.resize(32, ' ');
    return std::string(prefix) + std::string(2 * level, ' ') + name + std::string(w, ' ') +
           std::string(10 - time.size(), ' ') + time + "   (" +
           std::string(6 - percent.size(), ' ') + percent + "%)\n";
}

// The call receives a parent named "Parent timer" with two stopped children, Alpha and Beta; the
// last step of each call is the one that must be fatal.
struct Fatal_case {
    const char* name;
    std::function<void(Rism_timer& parent, Rism_timer& a, Rism_timer& b)> call;
    const char* line;
};

TEST_F(Timer_tree, RuleViolationsAreFatalWithTheirMessages) {
    const Fatal_case cases[] = {
        {"start a running timer",
         [](Rism_timer&, Rism_timer& a, Rism_timer&) {
             t::rism_timer_start(a);
             t::rism_timer_start(a);
         },
         "ERROR> timer already running. Cannot start: Alpha\n"},
        {"stop a stopped timer",
         [](Rism_timer&, Rism_timer& a, Rism_timer&) { t::rism_timer_stop(a); },
         "ERROR> timer not running. Cannot stop: Alpha\n"},
        {"a second branch under a running parent",
         [](Rism_timer& p, Rism_timer& a, Rism_timer& b) {
             t::rism_timer_start(p);
             t::rism_timer_start(a);
             t::rism_timer_start(b);
         },
         "ERROR> another timer branch (Alpha) already running. Cannot start: Beta. Common "
         "parent: Parent timer.\n"},
        {"a second branch under a parent its sibling started",
         [](Rism_timer&, Rism_timer& a, Rism_timer& b) {
             t::rism_timer_start(a);
             t::rism_timer_start(b);
         },
         "ERROR> another timer branch (Alpha) already running. Cannot start: Beta. Common "
         "parent: Parent timer.\n"},
        {"stop a parent whose child runs",
         [](Rism_timer& p, Rism_timer&, Rism_timer& b) {
             t::rism_timer_start(b);
             t::rism_timer_stop(p);
         },
         "ERROR> Cannot stop timer 'Parent timer'. Child still running: Beta\n"},
    };
    for (const Fatal_case& c : cases) {
        // A fresh tree for each case, so that a timer left running by one rule violation cannot
        // trigger another in the next case.
        Rism_timer parent, a, b;
        t::rism_timer_new(parent, "Parent timer");
        t::rism_timer_new(a, "Alpha", &parent);
        t::rism_timer_new(b, "Beta", &parent);
        const auto r = kestro::testing::fatal_report([&] { c.call(parent, a, b); });
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_EQ(r.text, c.line) << c.name;
    }
}

TEST_F(Timer_tree, AChildStartsAndStopsTheParentItStarted) {
    Rism_timer root, child;
    t::rism_timer_new(root, "root");
    t::rism_timer_new(child, "child", &root);
    t::rism_timer_start(child);
    EXPECT_TRUE(root.running);
    // This flag is how the child remembers, when it stops, whether the parent is its to stop. It
    // is cleared by the stop and set anew by the next start.
    EXPECT_TRUE(child.started_parent);
    clock += 2.5;
    t::rism_timer_stop(child);
    EXPECT_FALSE(root.running);
    EXPECT_FALSE(child.started_parent);
    EXPECT_DOUBLE_EQ(t::rism_timer_gettotaltime(root), 2.5);
    EXPECT_DOUBLE_EQ(t::rism_timer_gettotaltime(child), 2.5);

    // A parent started directly keeps running when its child stops.
    t::rism_timer_start(root);
    t::rism_timer_start(child);
    EXPECT_FALSE(child.started_parent);
    clock += 1.0;
    t::rism_timer_stop(child);
    EXPECT_TRUE(root.running);
    clock += 1.0;
    // A running timer's reading includes the current run.
    EXPECT_DOUBLE_EQ(t::rism_timer_gettotaltime(root), 4.5);
    t::rism_timer_stop(root);
    EXPECT_DOUBLE_EQ(t::rism_timer_gettotaltime(child), 3.5);
}

TEST_F(Timer_tree, GettimeGivesTheChildrenThenTheParentsOwnTime) {
    Rism_timer p, a, b;
    t::rism_timer_new(p, "p");
    t::rism_timer_new(a, "a", &p);
    t::rism_timer_new(b, "b", &p);
    run(a, 2.0);
    run(b, 3.0);
    run(p, 5.0);
    // p ran 2.0 and 3.0 through its children and 5.0 directly, 10.0 in total; taking off the
    // children's 5.0 leaves 5.0 as its own time. A childless timer gives its total as the single
    // entry.
    EXPECT_EQ(t::rism_timer_gettime(p), (std::vector<double>{2.0, 3.0, 5.0}));
    EXPECT_EQ(t::rism_timer_gettime(a), (std::vector<double>{2.0}));
    // Height counts the levels below a timer, so a leaf has 0 and a parent of leaves has 1.
    EXPECT_EQ(p.height, 1);
}

TEST_F(Timer_tree, SummaryIsPostOrderWithOtherLinesAndTheSmallTimerRule) {
    Rism_timer total, a, a1, b, c, c1;
    t::rism_timer_new(total, "3D-RISM Total");
    t::rism_timer_new(a, "A", &total);
    t::rism_timer_new(a1, "A1", &a);
    t::rism_timer_new(b, "B", &total);
    t::rism_timer_new(c, "C", &total);
    t::rism_timer_new(c1, "C1", &c);
    EXPECT_EQ(total.height, 2);
    // From zero, the child runs take the clock to 8.0004; setting it to 10.0 during the direct run
    // of the total makes the grand total 10 s.
    clock = 0.0;
    run(a1, 3.0); // A spends all its time in A1: no "Other" line for A
    run(b, 5.0);
    run(c1, 0.0004); // C is 0.004 % of the total: no line; C1 is all of C
    t::rism_timer_start(total);
    clock = 10.0;
    t::rism_timer_stop(total);
    // Two blanks for each of the two levels below the total.
    const int w = 4;
    // A percentage is the share of the direct parent: A1 is all of A, and A is 3 of 10 s. "Other"
    // is what the children leave over: 10 - 3 - 5 - 0.0004 = 1.9996, shown as 2.000 and 20.00.
    const std::string expected =
        "\n"
        "|CPU Timer summary for 3D-RISM Total\n" +
        line("|", 2, "A1", w, "3.000", "100.00") + line("|", 1, "A", w, "3.000", "30.00") +
        line("|", 1, "B", w, "5.000", "50.00") + line("|", 2, "C1", w, "0.000", "100.00") +
        line("|", 1, "Other", w, "2.000", "20.00") +
        line("|", 0, "3D-RISM Total", w, "10.000", "100.00") + "\n";
    EXPECT_EQ(summary(total, "|"), expected);

    // A subtree's summary measures its top against the top's parent; a blank prefix is none.
    EXPECT_EQ(summary(a, "  "), "\nCPU Timer summary for A" + std::string(34 - 23, ' ') + "\n" +
                                    line("", 1, "A1", 2, "3.000", "100.00") +
                                    line("", 0, "A", 2, "3.000", "30.00") + "\n");
}

TEST_F(Timer_tree, LongNamesAndPrefixesAreCutAndAChildlessRootHasNoGap) {
    Rism_timer solo;
    // The name has 36 characters, of which the first 32 are kept.
    t::rism_timer_new(solo, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789");
    EXPECT_EQ(solo.name.str(), "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345");
    run(solo, 1.25);
    // The prefix is cut to four characters and counts towards the header width: 4 + 22 for the
    // fixed words leaves 6 of 32 columns for the name, hence ABCDEF.
    EXPECT_EQ(summary(solo, "12345"), "\n"
                                      "1234CPU Timer summary for ABCDEF\n"
                                      "1234ABCDEFGHIJKLMNOPQRSTUVWXYZ012345     1.250   (100.00%)\n"
                                      "\n");
    // Without a prefix, and a timer that never ran prints only its header.
    Rism_timer idle;
    t::rism_timer_new(idle, "idle");
    EXPECT_EQ(summary(idle, std::nullopt),
              "\nCPU Timer summary for idle" + std::string(6, ' ') + "\n\n");
}

TEST_F(Timer_tree, TheSummaryDefaultsToTheMessageUnit) {
    Rism_timer solo;
    t::rism_timer_new(solo, "solo");
    run(solo, 1.0);
    Unit_capture out(6);
    // Neither prefix nor unit is given. The capture on 6 relies on the message unit having its
    // default, which this fixture does not set.
    t::rism_timer_summary(solo);
    EXPECT_EQ(out.text(), "\nCPU Timer summary for solo" + std::string(6, ' ') + "\n" +
                              line("", 0, "solo", 0, "1.000", "100.00") + "\n");
}

TEST_F(Timer_tree, ADestroyedChildLeavesItsTimeAfterTheLiveChildren) {
    Rism_timer p, c1, c2, c3;
    t::rism_timer_new(p, "p");
    t::rism_timer_new(c1, "c1", &p);
    t::rism_timer_new(c2, "c2", &p);
    t::rism_timer_new(c3, "c3", &p);
    run(c1, 1.0);
    run(c2, 2.0);
    run(c3, 3.0);
    run(p, 4.0);
    // Moves c2 out of the live children: c3 closes the gap and its 1-based position drops from 3
    // to 2, while c2's record is blanked.
    t::rism_timer_destroy(c2);
    ASSERT_EQ(p.children.size(), 2u);
    EXPECT_EQ(p.children[1], &c3);
    EXPECT_EQ(c3.position, 2);
    EXPECT_TRUE(c2.name.blank());
    // Only live children get an entry, so c2's 2.0 falls into the last figure: 10.0 - 1.0 - 3.0 =
    // 6.0. The summary below does print c2, after the live children, and its "Other" is therefore
    // 4.0.
    EXPECT_EQ(t::rism_timer_gettime(p), (std::vector<double>{1.0, 3.0, 6.0}));
    const std::string expected =
        "\nCPU Timer summary for p" + std::string(34 - 23, ' ') + "\n" +
        line("", 1, "c1", 2, "1.000", "10.00") + line("", 1, "c3", 2, "3.000", "30.00") +
        line("", 1, "c2", 2, "2.000", "20.00") + line("", 1, "Other", 2, "4.000", "40.00") +
        line("", 0, "p", 2, "10.000", "100.00") + "\n";
    EXPECT_EQ(summary(p, std::nullopt), expected);
    // A destroyed record may be made again.
    t::rism_timer_new(c2, "c2 again", &p);
    // The two live children, c1 and c3, come first; the snapshot of the old c2 takes no position.
    EXPECT_EQ(c2.position, 3);
}

// root > mid > leaf, each with its own time; mid and leaf destroyed in the given order.
std::string summary_after_destroying(bool parent_first,
                                     const std::function<void(Rism_timer&, double)>& run,
                                     const std::function<std::string(Rism_timer&)>& summarise) {
    Rism_timer root;
    // Held by pointer so that the memory is really released before the summary: root must print
    // from its own copies and not through links to mid or leaf.
    auto mid = std::make_unique<Rism_timer>();
    auto leaf = std::make_unique<Rism_timer>();
    t::rism_timer_new(root, "root");
    t::rism_timer_new(*mid, "mid", &root);
    t::rism_timer_new(*leaf, "leaf", mid.get());
    // The runs give leaf 2.0, mid 2.0 + 3.0 = 5.0 and root 10.0.
    run(*leaf, 2.0);
    run(*mid, 3.0);
    run(root, 5.0);
    // With the parent first, leaf is destroyed when mid no longer exists, so it must not follow
    // its old parent link.
    if (parent_first) {
        t::rism_timer_destroy(*mid);
        mid.reset();
        t::rism_timer_destroy(*leaf);
        leaf.reset();
    } else {
        t::rism_timer_destroy(*leaf);
        leaf.reset();
        t::rism_timer_destroy(*mid);
        mid.reset();
    }
    return summarise(root);
}

TEST_F(Timer_tree, DestroyingAParentAndItsFormerChildrenInEitherOrderKeepsTheSummary) {
    const auto run_for = [this](Rism_timer& x, double s) { run(x, s); };
    const auto summarise = [this](Rism_timer& x) { return summary(x, "#"); };
    // The header is 36 columns wide for a tree of height 2, prefix included; "#CPU Timer summary
    // for root" fills 27 of them.
    const std::string head = "\n#CPU Timer summary for root" + std::string(36 - 27, ' ') + "\n";
    const std::string tail = line("#", 1, "mid", 4, "5.000", "50.00") +
                             line("#", 0, "root", 4, "10.000", "100.00") + "\n";
    // Destroyed first, mid keeps a copy of its then live child, whose share leaves an "Other";
    // destroyed last, mid holds the child's snapshot among its destroyed ones. A timer with no
    // live children has no "Other" line.
    EXPECT_EQ(summary_after_destroying(true, run_for, summarise),
              head + line("#", 2, "leaf", 4, "2.000", "40.00") +
                  line("#", 2, "Other", 4, "3.000", "60.00") + tail);
    EXPECT_EQ(summary_after_destroying(false, run_for, summarise),
              head + line("#", 2, "leaf", 4, "2.000", "40.00") + tail);
}

TEST_F(Timer_tree, TimersThatGoOutOfScopeLeaveTheTreeSound) {
    Rism_timer root;
    t::rism_timer_new(root, "root");
    {
        // The parent goes first, its child afterwards.
        auto mid = std::make_unique<Rism_timer>();
        Rism_timer leaf;
        t::rism_timer_new(*mid, "mid", &root);
        t::rism_timer_new(leaf, "leaf", mid.get());
        run(leaf, 1.0);
        mid.reset();
        // Destroying mid must clear this link, or the destructor of leaf would reach into released
        // memory at the end of the block.
        EXPECT_EQ(leaf.parent, nullptr);
    }
    {
        Rism_timer other;
        t::rism_timer_new(other, "other", &root);
        run(other, 2.0);
    }
    EXPECT_TRUE(root.children.empty());
    ASSERT_EQ(root.destroyed_children.size(), 2u);
    // Root never ran directly; it was started by leaf through mid for 1.0 and by other for 2.0.
    // That makes other 2 of 3 seconds, or 66.67 %. The lines keep a W of 4 although no live child
    // is left.
    EXPECT_EQ(t::rism_timer_gettotaltime(root), 3.0);
    const std::string text = summary(root, std::nullopt);
    EXPECT_NE(text.find(line("", 2, "leaf", 4, "1.000", "100.00")), std::string::npos) << text;
    EXPECT_NE(text.find(line("", 1, "other", 4, "2.000", "66.67")), std::string::npos) << text;
}

TEST_F(Timer_tree, ATimerDestroyedWhileRunningKeepsCounting) {
    Rism_timer p, c;
    t::rism_timer_new(p, "p");
    t::rism_timer_new(c, "c", &p);
    t::rism_timer_start(p);
    t::rism_timer_start(c);
    clock += 1.0;
    t::rism_timer_destroy(c);
    clock += 1.0;
    ASSERT_EQ(p.destroyed_children.size(), 1u);
    // The snapshot takes over the open run: 1.0 s before the destruction and 1.0 s after it give
    // the 2.000 in the summary, all of p's time.
    auto& snapshot = *p.destroyed_children[0];
    EXPECT_TRUE(snapshot.running);
    EXPECT_EQ(snapshot.position, 1);
    const std::string text = summary(p, std::nullopt);
    EXPECT_NE(text.find(line("", 1, "c", 2, "2.000", "100.00")), std::string::npos) << text;
    // A running live child would make this stop fatal; a running snapshot does not.
    t::rism_timer_stop(p);
}

TEST_F(Timer_tree, SetparentMovesATimerOutOfItsEarlierParent) {
    Rism_timer a, b, c;
    t::rism_timer_new(a, "a");
    t::rism_timer_new(b, "b");
    t::rism_timer_new(c, "c", &a);
    // Must take c out of a's list as well as add it to b's, or two parents would count the same
    // timer. The position is counted afresh in the new parent.
    t::rism_timer_setparent(c, b);
    EXPECT_TRUE(a.children.empty());
    ASSERT_EQ(b.children.size(), 1u);
    EXPECT_EQ(c.parent, &b);
    EXPECT_EQ(c.position, 1);
}

} // namespace

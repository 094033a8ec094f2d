// Frames measured on threads (ActLane::DoFrames) against the same actions run one frame after
// another (DoActions): every set equal bit for bit on any thread count, a refused frame stopping
// the run where one after another would, and lanes with an action that needs earlier frames
// left to run in order.
#include "jittered_frames.h"
#include "lib/threads.h"
#include "lorimax/actions.h"
#include "lorimax/data_set_coords.h"
#include "lorimax/options.h"
#include "lorimax/parm_file.h"
#include "messages.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

using namespace lorimax;

namespace {
// The solvated dipeptide's frame, moved by a few tenths of an Å a frame (seeded).
struct Frames {
    // Filled in by first_frame, and every lane of a test is then set up on this one topology, so
    // two lanes differ only in how their frames are run.
    Topology top;
    std::vector<Frame> frames;
};

Frames water_frames(int n) {
    Frames s;
    const Frame first =
        testing_frames::first_frame(s.top, std::string(KESTRO_TEST_DATA) + "/ala2_water");
    s.frames = testing_frames::jittered(first, n, 266, 0.3);
    return s;
}

// The lane's commands, set up on the topology.
struct Lane {
    // Declared before the lane, so both lists are destroyed after it: the lane's actions are
    // initialised with them and must not outlive them.
    DataSetList dsl;
    DataFileList dfl;
    ActLane lane;
    Lane(Topology& top, const std::vector<std::pair<Action*, std::string>>& commands) {
        ActionInit init(dsl, dfl);
        for (const auto& [a, c] : commands) {
            ArgList args(c);
            // A non-fatal check, because the ASSERT macros return from the function and cannot be
            // used in a constructor. A bad command is reported with its text and the next one is
            // still added.
            EXPECT_EQ(lane.AddAction(a, args, init), 0) << c;
        }
        CoordinateInfo info;
        ActionSetup setup(&top, info, 0);
        EXPECT_EQ(lane.SetupActions(setup, true), 0);
    }
};

// Each call makes new actions, so lanes built from separate calls share no accumulated state and
// can be compared.
std::vector<std::pair<Action*, std::string>> frame_apart_commands() {
    return {{new Action_Radial, "radial 0.1 8.0 :WAT@O"},
            {new Action_PairDist, "pairdist 0.25 12.0 :1-3 :WAT@O"},
            {new Action_HydrogenBond, "hbond water"},
            {new Action_Surf, "surf :1-3 points 240"},
            {new Action_Contacts, "contacts :1-3 distance 5"},
            {new Action_NativeContacts, "nativecontacts :1-3 distance 4"},
            {new Action_Watershell, "watershell :1-3"},
            {new Action_DSSP, "dssp"}};
}

// Sets are paired by position, so both lanes must be given the same commands in the same order.
// The ASSERTs leave only this helper, not the test that called it. Values are compared with
// EXPECT_EQ, without a tolerance, so even a sum taken in another order that rounds differently
// fails.
void expect_same_sets(const DataSetList& a, const DataSetList& b) {
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t s = 0; s < a.size(); ++s) {
        const auto* x = dynamic_cast<const DataSet_1D*>(a[s]);
        const auto* y = dynamic_cast<const DataSet_1D*>(b[s]);
        ASSERT_TRUE(x != nullptr && y != nullptr);
        EXPECT_EQ(x->Legend(), y->Legend()) << s;
        ASSERT_EQ(x->Size(), y->Size()) << x->Legend();
        for (std::size_t i = 0; i < x->Size(); ++i)
            EXPECT_EQ(x->Dval(i), y->Dval(i)) << x->Legend() << " value " << i;
    }
}

// An action that writes a line as it records each frame, and whose frame `throw_at` throws.
struct Saying : Action {
    struct Work : Frame_work {
        double x = 0.0;
    };
    // Grows in step with firsts: entry i of both comes from the same Record call, which ties a
    // frame number to the coordinate measured for it.
    std::vector<int> recorded;
    std::vector<double> firsts;
    // Compared exactly with a frame's first x coordinate. The test that uses this action sets
    // those to 100 and up, so the default matches none of them.
    double throw_at = -1.0;
    Saying() = default;
    void Help() const override {}
    RetType Init(ArgList&, ActionInit&, int) override { return OK; }
    RetType Setup(ActionSetup&) override { return OK; }
    // The same two steps as on threads, done at once with a work object on the stack.
    RetType DoAction(int frameNum, ActionFrame& frm) override {
        Work w;
        Measure(frm.Frm(), w);
        return Record(frameNum, w);
    }
    // Measure and Record cast their work to Work without a check, so the object they are handed
    // must be one made here.
    std::unique_ptr<Frame_work> NewWork() const override { return std::make_unique<Work>(); }
    // Const, and it writes only to the work it is given, so several frames can be measured at the
    // same time. Whatever changes the action itself is left to Record.
    RetType Measure(const Frame& f, Frame_work& work) const override {
        if (f.XYZ(0)[0] == throw_at)
            throw std::runtime_error("measured a bad frame");
        static_cast<Work&>(work).x = f.XYZ(0)[0];
        return OK;
    }
    RetType Record(int frameNum, Frame_work& work) override {
        recorded.push_back(frameNum);
        firsts.push_back(static_cast<Work&>(work).x);
        // Written from Record, so the order of the captured lines shows the order of recording.
        error_line("recorded frame " + std::to_string(frameNum));
        return OK;
    }
};

struct Thread_count {
    // Initialised before the constructor's body runs, so it holds the count from before set_count.
    // The destructor puts it back even when a failed ASSERT leaves the test early.
    int was = kestro::threads::count();
    explicit Thread_count(int n) { kestro::threads::set_count(n); }
    ~Thread_count() { kestro::threads::set_count(was); }
};
} // namespace

TEST(Frames_on_threads, EverySetEqualsTheFrameByFrameRunOnAnyThreadCount) {
    SuppressErrorMsg(true);
    Frames w = water_frames(11);
    Lane one(w.top, frame_apart_commands());
    for (std::size_t k = 0; k < w.frames.size(); ++k) {
        ActionFrame f(&w.frames[k], static_cast<int>(k));
        ASSERT_EQ(one.lane.DoActions(static_cast<int>(k), f), 0);
    }
    ASSERT_GT(one.dsl.size(), 8u); // hydrogen bonds were found
    for (int threads : {1, 2, 3, 4}) {
        // Lives for one pass of the loop, so the count is in force for the whole of this lane's
        // run and is restored before the next count is set.
        Thread_count use(threads);
        Lane many(w.top, frame_apart_commands());
        ASSERT_TRUE(many.lane.FramesApart());
        std::vector<Frame*> frames;
        for (Frame& f : w.frames)
            frames.push_back(&f);
        // Two calls: the second's frames are numbered on from the first's.
        const std::span<Frame* const> all(frames);
        // The first argument is the number of the first frame, and the result is how many frames
        // were recorded: 4 frames numbered 0 to 3, then 7 numbered 4 to 10, which makes the 11
        // that the reference lane saw.
        ASSERT_EQ(many.lane.DoFrames(0, all.first(4)), 4);
        ASSERT_EQ(many.lane.DoFrames(4, all.subspan(4)), 7);
        SCOPED_TRACE(threads);
        expect_same_sets(one.dsl, many.dsl);
    }
}

TEST(Frames_on_threads, ARefusedFrameStopsTheRunWithItsReason) {
    SuppressErrorMsg(true);
    Frames w = water_frames(9);
    // Frame 5 has four frames before it in no special state and three after it that are good, so a
    // later frame recorded by mistake would show in the sets compared at the end.
    w.frames[5].SetBox(Box()); // g(r) needs a box
    Thread_count use(3);
    Lane many(w.top, {{new Action_Radial, "radial 0.1 8.0 :WAT@O"}});
    std::vector<Frame*> frames;
    for (Frame& f : w.frames)
        frames.push_back(&f);
    int done = 0;
    std::string why;
    {
        // Scoped so that the capture ends before the checks below; the text is copied out while it
        // is still active.
        Error_capture lines;
        done = many.lane.DoFrames(0, frames);
        why = lines.text();
    }
    EXPECT_EQ(done, 5);
    EXPECT_NE(why.find("radial: the frame has no box"), std::string::npos) << why;
    // What was recorded is the first five frames' g(r).
    Lane five(w.top, {{new Action_Radial, "radial 0.1 8.0 :WAT@O"}});
    for (int k = 0; k < 5; ++k) {
        ActionFrame f(&w.frames[static_cast<std::size_t>(k)], k);
        ASSERT_EQ(five.lane.DoActions(k, f), 0);
    }
    expect_same_sets(five.dsl, many.dsl);
}

TEST(Frames_on_threads, AnActionOfEarlierFramesKeepsTheLaneInOrder) {
    SuppressErrorMsg(true);
    Frames w = water_frames(6);
    Thread_count use(3);
    auto commands = [] {
        return std::vector<std::pair<Action*, std::string>>{
            {new Action_Radial, "radial 0.1 8.0 :WAT@O"}, {new Action_Diffusion, "diffusion :1-3"}};
    };
    // Radial alone could be measured frame by frame on threads; adding diffusion makes the whole
    // lane answer false. DoFrames must still take all 6 frames and give the sets of the plain
    // loop.
    Lane many(w.top, commands());
    EXPECT_FALSE(many.lane.FramesApart());
    std::vector<Frame*> frames;
    for (Frame& f : w.frames)
        frames.push_back(&f);
    ASSERT_EQ(many.lane.DoFrames(0, frames), 6);
    Lane one(w.top, commands());
    for (std::size_t k = 0; k < w.frames.size(); ++k) {
        ActionFrame f(&w.frames[k], static_cast<int>(k));
        ASSERT_EQ(one.lane.DoActions(static_cast<int>(k), f), 0);
    }
    expect_same_sets(one.dsl, many.dsl);
}

TEST(Frames_on_threads, RecordsComeInFrameOrderWithTheirLinesToTheCaller) {
    Frames w = water_frames(7);
    // Marks each frame by its first coordinate, 100 for frame 0 up to 106 for frame 6, so a result
    // recorded under another frame's number is noticed.
    for (std::size_t k = 0; k < w.frames.size(); ++k)
        w.frames[k].xAddress()[0] = 100.0 + static_cast<double>(k);
    Thread_count use(3);
    auto* saying = new Saying;
    saying->Hold(); // kept past the lane for the checks
    Lane lane(w.top, {{saying, ""}});
    std::vector<Frame*> frames;
    for (Frame& f : w.frames)
        frames.push_back(&f);
    std::string lines;
    {
        Error_capture capture;
        // Numbering starts at 10, so the frame marked 103 has to be recorded as 13: the number
        // comes from the start and the place in the span, not from the place alone.
        ASSERT_EQ(lane.lane.DoFrames(10, frames), 7);
        lines = capture.text();
    }
    std::string want;
    for (int k = 0; k < 7; ++k) {
        EXPECT_EQ(saying->recorded[static_cast<std::size_t>(k)], 10 + k);
        EXPECT_EQ(saying->firsts[static_cast<std::size_t>(k)], 100.0 + k);
        want += "recorded frame " + std::to_string(10 + k) + "\n";
    }
    EXPECT_EQ(lines, want);
    // A frame that throws: the exception reaches the caller, the frames before it recorded.
    saying->recorded.clear();
    // The mark of frame 4. The double 104.0 is exact, so the equality test in Measure finds it.
    saying->throw_at = 104.0;
    {
        Error_capture capture;
        EXPECT_THROW(lane.lane.DoFrames(0, frames), std::runtime_error);
    }
    EXPECT_EQ(saying->recorded, (std::vector<int>{0, 1, 2, 3}));
    // Gives back the reference taken by Hold, after the last look at the action.
    saying->Drop();
}

// Actions (per-frame work on coordinates), analyses (work on whole data sets), the records that
// hand them their lists, topology and frame, and the action list that runs actions in order.
//
// Every action and analysis is held through use counts (Counted). An action copies what it needs
// from the topology, frame and coordinate information at set-up and keeps no pointer to the
// caller's; it holds counts on the sets it creates. An action that replaces the topology or the
// frame (strip) owns the new one and hands it on through ActionSetup::Top and
// ActionFrame::ModifyFrm.
#pragma once

#include "lorimax/arg_list.h"
#include "lorimax/coordinate_info.h"
#include "lorimax/counted.h"
#include "lorimax/data_set_list.h"
#include "lorimax/export.h"
#include "lorimax/frame.h"
#include "lorimax/topology.h"

#include <memory>
#include <span>
#include <string>
#include <vector>

namespace lorimax {

class LORIMAX_EXPORT DispatchObject : public Counted {
public:
    enum Otype { NONE = 0, PARM, TRAJ, REFERENCE, COORDS, DEPRECATED, ACTION, ANALYSIS, GENERAL };
    explicit DispatchObject(Otype t) : type_(t) {}
    ~DispatchObject() override;
    // Prints the help text on the ordinary channel.
    virtual void Help() const = 0;
    void Help(ArgList&) const { Help(); }
    Otype Dispatch() const { return type_; }

private:
    Otype type_;
};

// The lists an action or analysis creates its sets in and registers its output files with.
class LORIMAX_EXPORT ActionInit {
public:
    ActionInit() = default;
    ActionInit(DataSetList& dsl, DataFileList& dfl) : dsl_(&dsl), dfl_(&dfl) {}
    DataSetList* DSL() const { return dsl_; }
    DataFileList* DFL() const { return dfl_; }

private:
    DataSetList* dsl_ = nullptr;
    DataFileList* dfl_ = nullptr;
};

class LORIMAX_EXPORT ActionSetup {
public:
    ActionSetup() = default;
    ActionSetup(Topology* top, const CoordinateInfo& info, int nframes)
        : top_(top), cInfo_(&info), nFrames_(nframes) {}
    Topology* Top() const { return top_; }
    const CoordinateInfo* CoordInfo() const { return cInfo_; }
    int Nframes() const { return nFrames_; }
    void SetTopology(Topology* t) { top_ = t; }
    void SetCoordInfo(const CoordinateInfo* c) { cInfo_ = c; }

private:
    Topology* top_ = nullptr;
    const CoordinateInfo* cInfo_ = nullptr;
    int nFrames_ = 0;
};

class LORIMAX_EXPORT ActionFrame {
public:
    ActionFrame() = default;
    ActionFrame(Frame* f, int n) : frm_(f), trajoutNum_(n) {}
    Frame* ModifyFrm() const { return frm_; }
    const Frame& Frm() const { return *frm_; }
    int TrajoutNum() const { return trajoutNum_; }
    void SetFrame(Frame* f) { frm_ = f; }

private:
    Frame* frm_ = nullptr;
    int trajoutNum_ = 0;
};

// What an action's work on one frame leaves until the frame is recorded (frames in parallel):
// each action's own subclass, its scratch and the frame's results.
class LORIMAX_EXPORT Frame_work {
public:
    virtual ~Frame_work();
};

class LORIMAX_EXPORT Action : public DispatchObject {
public:
    // OK and ERR as the vocabulary numbers them; SKIP: set-up selected nothing.
    enum RetType {
        OK = 0,
        ERR = 1,
        USE_ORIGINAL_FRAME = 2,
        SUPPRESS_COORD_OUTPUT = 3,
        SKIP = 4,
        MODIFY_TOPOLOGY = 5,
        MODIFY_COORDS = 6
    };
    Action();
    ~Action() override;
    // Reads the command (its first word, the keyword, may be there or not). 0 or 1.
    virtual RetType Init(ArgList& args, ActionInit& init, int debug) = 0;
    // Prepares for frames of the topology. 0, 1, or SKIP (4) when a mask selects nothing.
    virtual RetType Setup(ActionSetup& setup) = 0;
    virtual RetType DoAction(int frameNum, ActionFrame& frm) = 0;
    // Writes what the action gathered (nothing for most).
    virtual void Print() {}
    // After the last frame of a run, before its files are written: an action that sums into
    // arrays over the frames fills its sets from them here (once a run, not once a frame).
    virtual void Finish() {}
    // Whether the action wants the list's original topology and frame back (unstrip).
    virtual bool RestoresOriginal() const { return false; }

    // Frames apart: an action whose work on a frame reads no earlier frame, nor what it recorded,
    // and changes no frame may have its frames measured in parallel. NewWork gives the work of
    // one frame (nullptr, the default: the frames go through DoAction one after another).
    // Measure may run on any thread beside other frames' Measure: it reads what Setup left,
    // writes only `work` and prints nothing, and gives ERR where DoAction would refuse the
    // frame. Record takes a measured frame's results as DoAction would, frame by frame in order.
    virtual std::unique_ptr<Frame_work> NewWork() const { return nullptr; }
    virtual RetType Measure(const Frame& frame, Frame_work& work) const;
    virtual RetType Record(int frameNum, Frame_work& work);

protected:
    // DoAction of an action whose frames may be measured apart: the frame measured into `work`
    // (made on first use), then recorded; a frame Measure refuses is not recorded.
    RetType measure_and_record(int frameNum, const Frame& frame, std::unique_ptr<Frame_work>& work);
};

class LORIMAX_EXPORT Analysis : public DispatchObject {
public:
    enum RetType { OK = 0, ERR = 1 };
    Analysis();
    ~Analysis() override;
    virtual RetType Setup(ArgList& args, ActionInit& init, int debug) = 0;
    virtual RetType Analyze() = 0;
};

// Actions in order. The topology and frame that one action hands on are those the next sees.
class LORIMAX_EXPORT ActLane : public Counted {
public:
    ActLane();
    ~ActLane() override;
    ActLane(const ActLane&) = delete;
    ActLane& operator=(const ActLane&) = delete;

    // Initialises the action from the command; an accepted action is held by the list. Returns
    // the action's init status (0 accepted).
    int AddAction(Action* act, ArgList& args, ActionInit& init);
    // Sets every action up in order on the topology each one hands on. An action whose set-up
    // fails is skipped (an error line); with exit_on_error the rest is skipped too. Return 0, or
    // 1 when an action failed.
    int SetupActions(ActionSetup& setup, bool exit_on_error);
    // Runs the set-up actions in order on the frame (later actions see what earlier ones hand
    // on); the caller's frame holds what was done to it in place, and `frm` ends on the frame
    // the last action handed on (a strip's own smaller frame, unless an unstrip came after).
    // Return 0, or 1 when an action failed.
    int DoActions(int frameNum, ActionFrame& frm);
    // Whether DoFrames measures frames in parallel: every set-up action measures frames apart.
    bool FramesApart() const;
    // Runs the actions on frames[k] as frame first + k, as DoActions one frame after another
    // would. With FramesApart, on up to threads::count() threads: each thread measures whole
    // frames into its own work and the records are taken in frame order, so that the results do
    // not depend on the thread count. Returns the frames done: all of them, or the number of the
    // first frame an action refused (that frame then went through DoActions, which wrote why).
    int DoFrames(int first, std::span<Frame* const> frames);
    void PrintActions();
    // Every action's Finish, in the list's order.
    void FinishFrames();
    void Clear();
    int Naction() const { return static_cast<int>(actions_.size()); }
    Action* operator[](int i) const { return actions_[static_cast<std::size_t>(i)].act; }
    // The outcome of action i's last set-up: OK, SKIP (its mask selected no atoms) or ERR (it
    // failed, or an earlier failure stopped the set-up before it).
    Action::RetType SetupResult(int i) const { return actions_[static_cast<std::size_t>(i)].setup; }
    // The error lines action i's last set-up wrote (each ended by a newline); empty when none.
    const std::string& SetupReason(int i) const {
        return actions_[static_cast<std::size_t>(i)].reason;
    }

private:
    struct Entry {
        Action* act;
        bool active;
        Action::RetType setup;
        std::string reason;
    };
    std::vector<Entry> actions_;
};

// The threads ActLane::DoFrames runs frames on: the process's one thread count (the suite's,
// from OMP_NUM_THREADS or the free cores), which callers set; n < 1 is refused (false, the count
// unchanged).
LORIMAX_EXPORT int FrameThreads();
LORIMAX_EXPORT bool SetFrameThreads(int n);

} // namespace lorimax

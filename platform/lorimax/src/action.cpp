/*
 * Runs a list of actions over trajectory frames, and holds the default behaviour of actions and
 * analyses. An action joins the list once its Init succeeds, is set up on a topology, and then
 * gets frames one at a time or in batches. Set-up and frame passes both hand a current state down
 * the list, so one action's change of topology or frame reaches the next. Batches measure frames
 * in parallel but record them in frame order, which needs actions that split their work into
 * Measure and Record.
 */
#include "lorimax/action.h"

#include "live_counts.h"
#include "lorimax/actions.h"
#include "lorimax/analyses.h"
#include "lorimax/options.h"
#include "messages.h"

#include "lib/threads.h"

#include <atomic>
#include <exception>
#include <omp.h>
#include <string>

namespace lorimax {

DispatchObject::~DispatchObject() = default;

Frame_work::~Frame_work() = default;

// The defaults of Measure and Record fail, so an action that supplies a work object without
// overriding both is reported as an error instead of losing its frames silently.
Action::RetType Action::Measure(const Frame&, Frame_work&) const {
    return ERR;
}

Action::RetType Action::Record(int, Frame_work&) {
    return ERR;
}

// Makes the work object on first use and leaves it with the caller, who can pass it again for the
// next frame. Record is not reached when Measure fails, so a bad frame leaves no record.
Action::RetType Action::measure_and_record(int frameNum, const Frame& frame,
                                           std::unique_ptr<Frame_work>& work) {
    if (!work)
        work = NewWork();
    if (Measure(frame, *work) != OK)
        return ERR;
    return Record(frameNum, *work);
}

Action::Action() : DispatchObject(ACTION) {
    ++live::actions;
}
Action::~Action() {
    --live::actions;
}

Analysis::Analysis() : DispatchObject(ANALYSIS) {
    ++live::analyses;
}
Analysis::~Analysis() {
    --live::analyses;
}

void Action_Unavailable::Help() const {
    output_line(std::string(name_) + ": not available in this build.");
}

Action::RetType Action_Unavailable::Init(ArgList&, ActionInit&, int) {
    refuse(std::string(name_) + ": not available in this build");
    return ERR;
}

void Analysis_Unavailable::Help() const {
    output_line(std::string(name_) + ": not available in this build.");
}

Analysis::RetType Analysis_Unavailable::Setup(ArgList&, ActionInit&, int) {
    refuse(std::string(name_) + ": not available in this build");
    return ERR;
}

// ---- Action list ------------------------------------------------------------------------

ActLane::ActLane() = default;
ActLane::~ActLane() {
    Clear();
}

// The list takes its hold only after Init succeeds; a refused action is neither held nor stored,
// and stays the caller's concern. The matching Drop() is in Clear().
int ActLane::AddAction(Action* act, ArgList& args, ActionInit& init) {
    if (act == nullptr)
        return refuse("Error: no action given to the action list.");
    const int status = act->Init(args, init, 0);
    if (status != Action::OK)
        return status;
    act->Hold();
    actions_.push_back({act, false, Action::OK, {}});
    return 0;
}

// Sets up the actions in order, each on the topology left by the last one that succeeded. On
// return `setup` carries that final state to the caller.
int ActLane::SetupActions(ActionSetup& setup, bool exit_on_error) {
    Topology* original = setup.Top();
    const CoordinateInfo* original_info = setup.CoordInfo();
    ActionSetup current = setup;
    int status = 0;
    bool stop = false;
    for (std::size_t i = 0; i < actions_.size(); ++i) {
        Entry& e = actions_[i];
        // Reset before the `stop` test, so that actions behind a failure end up inactive and do
        // not keep the state of an earlier set-up.
        e.active = false;
        e.setup = Action::ERR;
        e.reason.clear();
        if (stop)
            continue;
        if (e.act->RestoresOriginal()) {
            current.SetTopology(original);
            current.SetCoordInfo(original_info);
        }
        if (current.Top() == nullptr) {
            status =
                refuse("Error: action " + std::to_string(i + 1) + " has no topology to set up on.");
            stop = exit_on_error;
            continue;
        }
        // Setup works on a copy, which becomes current only on OK: changes made by an action that
        // then fails or skips never reach the later ones.
        ActionSetup attempt = current;
        Action::RetType r = Action::ERR;
        {
            // Its lines are kept for a caller that reports them with the action.
            Error_capture lines;
            r = e.act->Setup(attempt);
            e.reason = lines.text();
            lines.pass_on();
        }
        e.setup = r == Action::SKIP ? Action::SKIP : r == Action::OK ? Action::OK : Action::ERR;
        if (r == Action::OK) {
            e.active = true;
            current = attempt;
            continue;
        }
        // A skip also counts here: it makes the whole call return 1 and, with exit_on_error, stops
        // the set-up of the rest.
        status = 1;
        if (r == Action::SKIP)
            error_line("Warning: action " + std::to_string(i + 1) +
                       " selects no atoms and is skipped.");
        else
            error_line("Error: set-up of action " + std::to_string(i + 1) +
                       " failed; it is skipped" + (exit_on_error ? ", with the rest." : "."));
        stop = exit_on_error;
    }
    setup = current;
    return status;
}

// Passes the frame down the active actions; one that replaces it changes what the next ones see,
// until an action that restores the original. An ERR is remembered in the status but the remaining
// actions still run.
int ActLane::DoActions(int frameNum, ActionFrame& frm) {
    Frame* original = frm.ModifyFrm();
    ActionFrame current = frm;
    int status = 0;
    for (Entry& e : actions_) {
        if (!e.active)
            continue;
        if (e.act->RestoresOriginal())
            current.SetFrame(original);
        if (current.ModifyFrm() == nullptr)
            return refuse("Error: the action list was given no frame.");
        const Action::RetType r = e.act->DoAction(frameNum, current);
        if (r == Action::ERR)
            status = 1;
    }
    frm.SetFrame(current.ModifyFrm());
    return status;
}

// True only when at least one action is active and every active one provides a work object and
// takes the frame as handed down. The work made for the test is discarded at once.
bool ActLane::FramesApart() const {
    bool any = false;
    for (const Entry& e : actions_) {
        if (!e.active)
            continue;
        if (e.act->RestoresOriginal() || !e.act->NewWork())
            return false;
        any = true;
    }
    return any;
}

// Returns how many leading frames went through: n when all did, else the index of the first
// refused one. With 8 frames and the frame at index 5 refused, the result is 5.
int ActLane::DoFrames(int first, std::span<Frame* const> frames) {
    const int n = static_cast<int>(frames.size());
    // Checked for the whole batch first, so a missing frame means that nothing has been recorded
    // yet.
    for (int k = 0; k < n; ++k)
        if (frames[static_cast<std::size_t>(k)] == nullptr) {
            refuse("Error: the action list was given no frame.");
            return 0;
        }
    if (!FramesApart() || n < 2) {
        for (int k = 0; k < n; ++k) {
            ActionFrame frm(frames[static_cast<std::size_t>(k)], first + k);
            if (DoActions(first + k, frm) != 0)
                return k;
        }
        return n;
    }
    std::vector<Action*> acts;
    for (const Entry& e : actions_)
        if (e.active)
            acts.push_back(e.act);
    const int threads = kestro::threads::for_items(n, 2);
    // One work an action a thread, kept over the thread's frames (frames k, k + threads, ...).
    std::vector<std::vector<std::unique_ptr<Frame_work>>> work(static_cast<std::size_t>(threads));
    for (auto& w : work)
        for (Action* a : acts)
            w.push_back(a->NewWork());
    int refused = n;
    bool recorded = false; // the refused frame's records were begun (its actions said why)
    // The exception of the first frame that threw (kept under the critical): the frames before
    // it are recorded, whichever threw first in time.
    std::exception_ptr fault;
    // Atomic because the ordered block reads it outside the critical section that writes it.
    std::atomic<int> fault_at{n};
    const auto keep_fault = [&](int k) {
#pragma omp critical(lorimax_frames_fault)
        // The lowest frame wins: if frame 5 throws first and frame 3 later, 3 < 5 replaces the
        // kept exception.
        if (k < fault_at) {
            fault = std::current_exception();
            fault_at = k;
        }
    };
    std::string said; // the records' lines, in frame order
#pragma omp parallel for ordered schedule(static, 1) num_threads(threads)
    for (int k = 0; k < n; ++k) {
        auto& mine = work[static_cast<std::size_t>(omp_get_thread_num())];
        bool measured = true;
        try {
            // The call stands left of &&, so the remaining actions still measure after one has
            // failed.
            for (std::size_t a = 0; a < acts.size(); ++a)
                measured = acts[a]->Measure(*frames[static_cast<std::size_t>(k)], *mine[a]) ==
                               Action::OK &&
                           measured;
        } catch (...) {
            // An exception may not leave an OpenMP parallel region, so it is stored here and
            // rethrown after the loop.
            keep_fault(k);
            measured = false;
        }
#pragma omp ordered
        {
            // Earlier frames have all finished their ordered blocks by now, so their refusals and
            // faults are known. Once there is one, later frames record nothing, even if they were
            // measured.
            if (refused == n && k < fault_at) {
                if (!measured) {
                    refused = k;
                } else {
                    // The calling thread's capture is its own: the lines come back to it below.
                    Error_capture lines;
                    try {
                        for (std::size_t a = 0; a < acts.size(); ++a)
                            if (acts[a]->Record(first + k, *mine[a]) != Action::OK) {
                                refused = k;
                                recorded = true;
                            }
                    } catch (...) {
                        keep_fault(k);
                    }
                    said += lines.text();
                }
            }
        }
    }
    // Splits at newlines without an empty last line: "a\nb\n" gives "a" and "b", then `at` reaches
    // 4, the size, and the loop ends.
    for (std::size_t at = 0; at < said.size();) {
        const std::size_t end = said.find('\n', at);
        error_line(std::string_view(said).substr(at, end - at));
        at = end == std::string::npos ? said.size() : end + 1;
    }
    if (fault)
        std::rethrow_exception(fault);
    if (refused < n && !recorded) {
        // Once more one after another, for the actions' own words on why.
        ActionFrame frm(frames[static_cast<std::size_t>(refused)], first + refused);
        DoActions(first + refused, frm);
    }
    return refused;
}

int FrameThreads() {
    return kestro::threads::count();
}

bool SetFrameThreads(int n) {
    return kestro::threads::set_count(n);
}

void ActLane::PrintActions() {
    FinishFrames();
    for (Entry& e : actions_)
        e.act->Print();
}

void ActLane::FinishFrames() {
    for (Entry& e : actions_)
        e.act->Finish();
}

// The list is emptied before the first Drop(), so code run by a Drop() that looks at this lane
// finds no entry already let go.
void ActLane::Clear() {
    std::vector<Entry> held;
    held.swap(actions_);
    for (Entry& e : held)
        e.act->Drop();
}

} // namespace lorimax

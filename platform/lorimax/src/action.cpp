#include "lorimax/action.h"

#include "live_counts.h"
#include "lorimax/actions.h"
#include "lorimax/analyses.h"
#include "lorimax/options.h"
#include "messages.h"

namespace lorimax {

DispatchObject::~DispatchObject() = default;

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

int ActLane::SetupActions(ActionSetup& setup, bool exit_on_error) {
    Topology* original = setup.Top();
    const CoordinateInfo* original_info = setup.CoordInfo();
    ActionSetup current = setup;
    int status = 0;
    bool stop = false;
    for (std::size_t i = 0; i < actions_.size(); ++i) {
        Entry& e = actions_[i];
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

void ActLane::PrintActions() {
    for (Entry& e : actions_)
        e.act->Print();
}

void ActLane::Clear() {
    std::vector<Entry> held;
    held.swap(actions_);
    for (Entry& e : held)
        e.act->Drop();
}

} // namespace lorimax

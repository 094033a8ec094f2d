// energy (ekestro): the engine's force-field terms of each frame, through the calls the host
// handed over, the engine set up from the topology's file at the first frame.
#include "lorimax/actions.h"
#include "result_sets.h"

#include <array>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

namespace lorimax {

using result_sets::key_in;
using result_sets::make_sets;
using result_sets::put;

namespace {
// Computes the engine's energy terms for each frame through a table of function pointers that the
// host stores in one process-wide atomic pointer. Init reads the options and makes one result set
// a term; Setup checks the topology's file and that a table is present. The engine itself starts
// in DoAction, since its set-up takes a frame's coordinates, and is then held across frames.
// Setup, Print and the destructor all let go of it through State::release.
std::atomic<const Engine_energy_calls*> calls_in_use{nullptr};

// Index k here names result set k and slot k of State::terms, which the engine fills, so the order
// must stay the engine's own and the length must match that array.
constexpr std::array<const char*, 27> term_names = {
    "tot",        "vdw",   "elec",  "gb",   "bond", "angle", "dihedral", "vdw_14",    "elec_14",
    "constraint", "polar", "hbond", "surf", "scf",  "disp",  "dvdl",     "angle_ub",  "imp",
    "cmap",       "emap",  "les",   "noe",  "pb",   "rism",  "ct",       "amd_boost", "ml"};
} // namespace

// Keeps the pointer, not a copy, so the table must outlive its use here. Null withdraws it, and
// Setup then refuses.
void set_engine_energy(const Engine_energy_calls* calls) {
    calls_in_use.store(calls);
}

const Engine_energy_calls* engine_energy() {
    return calls_in_use.load();
}

struct Action_Energy::State {
    int igb = 6;
    bool pme = false;
    double cut = 0.0;
    std::string topology;
    std::size_t natom = 0;
    // Non-null from a successful set-up until release, so it also tells DoAction whether set-up is
    // still to be done.
    const Engine_energy_calls* calls = nullptr; // while this action holds the engine
    std::vector<Held<DataSet>> sets;
    std::array<double, 27> terms{};

    // Can be called repeatedly: the pointer is nulled after cleanup, so a destructor that follows
    // Print does nothing more.
    void release() {
        if (calls != nullptr)
            calls->cleanup();
        calls = nullptr;
    }
};

Action_Energy::Action_Energy() : s_(std::make_unique<State>()) {}
Action_Energy::~Action_Energy() {
    s_->release();
}

void Action_Energy::Print() {
    s_->release();
}

void Action_Energy::Help() const {
    output_line(
        "energy [name <set>] [igb <n>] [pme] [cut <r>]\n"
        "  The engine's energy terms (kcal/mol) of each frame, computed in this process from\n"
        "  the topology's file: vacuum (igb 6, the default), generalized Born (igb 1, 2, 5,\n"
        "  7, 8) or PME with the frame's box (pme); cut the non-bonded cutoff (the engine's\n"
        "  default). A set a term: tot, vdw, elec, gb, bond, angle, dihedral, vdw_14, elec_14,\n"
        "  ... (the engine's 27 in its order). The engine is held from the first frame to\n"
        "  the end of the run.");
}

Action::RetType Action_Energy::Init(ArgList& args, ActionInit& init, int) {
    skip_keyword(args, {"energy", "ekestro"});
    State& s = *s_;
    const std::string name = args.GetStringKey("name");
    s.igb = args.getKeyInt("igb", 6);
    s.pme = args.hasKey("pme");
    if (s.igb != 1 && s.igb != 2 && s.igb != 5 && s.igb != 6 && s.igb != 7 && s.igb != 8) {
        refuse("Error: energy: igb " + std::to_string(s.igb) + " is not 1, 2, 5, 6, 7 or 8.");
        return ERR;
    }
    if (!key_in(args, "cut", 0.0, 0.0, 1e4, s.cut, "energy"))
        return ERR;
    std::vector<std::string> labels(term_names.begin(), term_names.end());
    if (!make_sets(init, name, "ENE", labels, s.sets, "energy"))
        return ERR;
    return words_left(args) ? ERR : OK;
}

Action::RetType Action_Energy::Setup(ActionSetup& setup) {
    State& s = *s_;
    // A new topology needs a fresh engine set-up, so the old one is dropped here and the next
    // frame starts another.
    s.release();
    const Topology& top = *setup.Top();
    s.topology = top.OriginalFilename().Full();
    s.natom = static_cast<std::size_t>(top.Natom());
    // With an error code passed, is_regular_file reports a failure as false instead of throwing.
    std::error_code ec;
    if (s.topology.empty() || !std::filesystem::is_regular_file(s.topology, ec)) {
        refuse("Error: energy: the topology was not read from a file the engine can read ('" +
               s.topology + "'); load it from its file (a stripped topology has none).");
        return ERR;
    }
    if (engine_energy() == nullptr) {
        refuse("Error: energy: no engine was handed to the analysis library in this process "
               "(import nubrix's action modules, which hand it libkestro).");
        return ERR;
    }
    return OK;
}

Action::RetType Action_Energy::DoAction(int frameNum, ActionFrame& frm) {
    State& s = *s_;
    const Frame& f = *frm.ModifyFrm();
    // The engine gets a bare coordinate pointer together with s.natom, so a frame of another size
    // must be stopped before that call.
    if (static_cast<std::size_t>(f.Natom()) != s.natom) {
        refuse("Error: energy: frame " + std::to_string(frameNum + 1) + " has " +
               std::to_string(f.Natom()) + " atoms, the topology " + std::to_string(s.natom) + ".");
        return ERR;
    }
    // Three lengths, then three angles in degrees. Zero lengths stand for no box, and they are
    // passed without pme even if the frame has a box.
    std::array<double, 6> box = {0, 0, 0, 90, 90, 90};
    if (s.pme) {
        if (!f.BoxCrd().HasBox()) {
            refuse("Error: energy: pme needs frames with a box; frame " +
                   std::to_string(frameNum + 1) + " has none.");
            return ERR;
        }
        for (int i = 0; i < 6; ++i)
            box[static_cast<std::size_t>(i)] = f.BoxCrd().Param(static_cast<Box::ParamType>(i));
    }
    if (s.calls == nullptr) {
        const Engine_energy_calls* c = engine_energy();
        if (c->busy()) {
            refuse("Error: energy: the engine is set up by another caller in this process; clean "
                   "it up first (pykestro.cleanup()).");
            return ERR;
        }
        const std::string why =
            c->setup(s.topology, f.XYZ(0), s.natom, box.data(), s.igb, s.pme, s.cut);
        if (!why.empty()) {
            refuse("Error: energy: the engine's set-up from '" + s.topology + "' failed: " + why);
            return ERR;
        }
        // Set only after set-up succeeded, so release never cleans up an engine this action failed
        // to start.
        s.calls = c;
    }
    // Runs for the first frame too, because set-up returns only an error text and no terms. An
    // empty text means success.
    const std::string why = s.calls->energy(f.XYZ(0), s.natom, box.data(), s.pme, s.terms.data());
    if (!why.empty()) {
        refuse("Error: energy: frame " + std::to_string(frameNum + 1) + ": " + why);
        return ERR;
    }
    for (std::size_t k = 0; k < s.terms.size(); ++k)
        put(s.sets[k], frameNum, s.terms[k]);
    return OK;
}

} // namespace lorimax

// runningavg, setvelocity and filterbydata: frames averaged, velocities drawn, frames marked
// by the values of data sets.
#include "command_words.h"
#include "frame_values.h"
#include "lorimax/actions.h"
#include "messages.h"
#include "random_stream.h"

#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

namespace lorimax {

// ---- runningavg ----------------------------------------------------------------------------

struct Action_RunningAvg::State {
    int window = 5;
    // Holds the coordinates as read, not the averages, so one frame's mean never feeds into the
    // next.
    std::vector<std::vector<double>> kept; // the last frames' coordinates, oldest replaced
    // Slot to overwrite once the window is full. It advances during filling as well and wraps to 0
    // just as the last slot is filled, which is where the oldest frame lies.
    std::size_t next = 0;
    // -1 until the first Setup; after that, each topology must have the same atom count, since the
    // kept frames carry over from one to the next.
    int natom = -1;
};

Action_RunningAvg::Action_RunningAvg() : s_(std::make_unique<State>()) {}
Action_RunningAvg::~Action_RunningAvg() = default;

void Action_RunningAvg::Help() const {
    output_line("runningavg [window <n>]\n"
                "  Each frame handed on holds the mean coordinates of the last n frames (5; fewer\n"
                "  at the start, while fewer were read).");
}

Action::RetType Action_RunningAvg::Init(ArgList& args, ActionInit&, int) {
    skip_keyword(args, {"runningavg"});
    s_->window = args.getKeyInt("window", 5);
    if (s_->window < 1 || s_->window > 100000) {
        refuse("Error: runningavg: window " + std::to_string(s_->window) +
               " is not a frame count from 1 to 100000.");
        return ERR;
    }
    return words_left(args) ? ERR : OK;
}

Action::RetType Action_RunningAvg::Setup(ActionSetup& setup) {
    State& s = *s_;
    if (s.natom >= 0 && s.natom != setup.Top()->Natom()) {
        refuse("Error: runningavg: the topology has " + std::to_string(setup.Top()->Natom()) +
               " atoms, the frames before " + std::to_string(s.natom) + ".");
        return ERR;
    }
    s.natom = setup.Top()->Natom();
    return OK;
}

// Stores the frame's own coordinates first and then overwrites the frame with the mean of the
// stored ones. The order matters, as the mean is written into the same memory the copy is taken
// from.
Action::RetType Action_RunningAvg::DoAction(int, ActionFrame& frm) {
    State& s = *s_;
    Frame& f = *frm.ModifyFrm();
    const std::size_t n = 3 * static_cast<std::size_t>(f.Natom());
    if (!s.kept.empty() && s.kept.front().size() != n) {
        refuse("Error: runningavg: the frame has " + std::to_string(f.Natom()) +
               " atoms, the frames before " + std::to_string(s.kept.front().size() / 3) + ".");
        return ERR;
    }
    if (s.kept.size() < static_cast<std::size_t>(s.window))
        s.kept.emplace_back(f.xAddress(), f.xAddress() + n);
    else
        s.kept[s.next].assign(f.xAddress(), f.xAddress() + n);
    // With window 3, frames 0, 1 and 2 fill slots 0, 1 and 2 and next returns to 0; frame 3 then
    // replaces frame 0, and the mean covers frames 1 to 3.
    s.next = (s.next + 1) % static_cast<std::size_t>(s.window);
    double* x = f.xAddress();
    // Divides by the frames held, not by the window: with window 5, the second frame is the mean
    // of two.
    const double w = 1.0 / static_cast<double>(s.kept.size());
    for (std::size_t k = 0; k < n; ++k) {
        double sum = 0.0;
        for (const std::vector<double>& c : s.kept)
            sum += c[k];
        x[k] = sum * w;
    }
    return OK;
}

// ---- setvelocity ---------------------------------------------------------------------------

struct Action_SetVelocity::State {
    AtomMask mask;
    double temperature = 300.0;
    bool zeromom = false;
    // Standard deviation of one velocity component. This and mass are indexed by position in the
    // mask, not by atom number.
    std::vector<double> sigma; // Å/ps, per masked atom
    std::vector<double> mass;
};

Action_SetVelocity::Action_SetVelocity() : s_(std::make_unique<State>()) {}
Action_SetVelocity::~Action_SetVelocity() = default;

void Action_SetVelocity::Help() const {
    output_line("setvelocity [<mask>] [tempi <K>] [ig <seed>] [zeromom]\n"
                "  Velocities (Å/ps) of the mask's atoms drawn from the Maxwell-Boltzmann\n"
                "  distribution at tempi (300 K) from the library's random stream (restarted from\n"
                "  ig when given); zeromom removes their centre-of-mass motion.");
}

Action::RetType Action_SetVelocity::Init(ArgList& args, ActionInit&, int) {
    skip_keyword(args, {"setvelocity"});
    State& s = *s_;
    s.temperature = args.getKeyDouble("tempi", 300.0);
    if (!std::isfinite(s.temperature) || s.temperature < 0.0 || s.temperature > 1.0e6) {
        refuse("Error: setvelocity: tempi must be from 0 to 1e6 K.");
        return ERR;
    }
    if (args.Contains("ig")) {
        // The lowest int marks a missing or unreadable seed, so it cannot be used as a seed
        // itself.
        const int seed = args.getKeyInt("ig", std::numeric_limits<int>::min());
        if (seed == std::numeric_limits<int>::min() || SeedDefaultRng(seed) != 0)
            return ERR;
    }
    s.zeromom = args.hasKey("zeromom");
    const std::string m = args.GetMaskNext();
    s.mask = AtomMask(m.empty() ? "*" : m);
    return words_left(args) ? ERR : OK;
}

// Works out each masked atom's velocity spread once per topology, so DoAction only scales normal
// deviates. Both lists are cleared first to stay in step with the mask of the new topology.
Action::RetType Action_SetVelocity::Setup(ActionSetup& setup) {
    State& s = *s_;
    const RetType r = masked_setup(s.mask, *setup.Top(), "setvelocity");
    if (r != OK)
        return r;
    // k_B T / m in amu Å²/ps² per kcal/mol.
    constexpr double boltzmann = 0.0019872041, energy_unit = 418.4;
    s.sigma.clear();
    s.mass.clear();
    for (const int a : s.mask) {
        const double m = (*setup.Top())[a].Mass();
        // Written as a negated comparison so that a NaN mass is refused as well. Masses above 0
        // also keep the divisions here and in the momentum removal valid.
        if (!(m > 0.0) || !std::isfinite(m)) {
            refuse("Error: setvelocity: atom " + std::to_string(a + 1) + " has mass " +
                   std::to_string(m) + "; velocities need masses above 0.");
            return ERR;
        }
        s.mass.push_back(m);
        // Each component has variance kT/m. For mass 16 at 300 K: 0.0019872 * 300 * 418.4 / 16 is
        // about 15.59, whose root is about 3.95 Å/ps. At 0 K the spread is 0 and the atoms are set
        // at rest.
        s.sigma.push_back(std::sqrt(boltzmann * s.temperature * energy_unit / m));
    }
    return OK;
}

Action::RetType Action_SetVelocity::DoAction(int, ActionFrame& frm) {
    State& s = *s_;
    Frame& f = *frm.ModifyFrm();
    f.SetHasVelocity(true);
    double* v = f.vAddress();
    double p[3] = {0, 0, 0}, total = 0.0;
    // Box-Muller: two uniform deviates give two normal ones.
    double spare = 0.0;
    // The pair's second value carries over from one atom to the next: atom 0 takes a whole pair
    // for x and y and half of another for z, whose other half becomes atom 1's x. Nothing carries
    // over between frames.
    bool have_spare = false;
    for (int k = 0; k < s.mask.Nselected(); ++k) {
        double* vk = v + 3 * s.mask[k];
        for (int i = 0; i < 3; ++i) {
            double g = spare;
            if (!have_spare) {
                double u1 = 0.0, u2 = 0.0;
                if (DrawUniform(u1) != 0 || DrawUniform(u2) != 0)
                    return ERR;
                // Taking 1 - u1 keeps the logarithm finite when u1 is 0.
                const double radius = std::sqrt(-2.0 * std::log(1.0 - u1));
                g = radius * std::cos(2.0 * std::numbers::pi * u2);
                spare = radius * std::sin(2.0 * std::numbers::pi * u2);
            }
            // Flips after each component, so a new pair is drawn on every second one.
            have_spare = !have_spare;
            vk[i] = g * s.sigma[static_cast<std::size_t>(k)];
            p[i] += s.mass[static_cast<std::size_t>(k)] * vk[i];
        }
        total += s.mass[static_cast<std::size_t>(k)];
    }
    // Subtracts the mass-weighted mean velocity p / total, which needs the sums over the whole
    // mask and so a second pass. A mask of one atom ends with velocity 0.
    if (s.zeromom)
        for (int k = 0; k < s.mask.Nselected(); ++k)
            for (int i = 0; i < 3; ++i)
                v[3 * s.mask[k] + i] -= p[i] / total;
    return OK;
}

// ---- filterbydata --------------------------------------------------------------------------

struct Action_FilterByData::State {
    // One set and its inclusive range; a frame must pass every bound to be marked 1.
    struct Bound {
        Held<DataSet> set;
        std::string name;
        double lo, hi;
    };
    std::vector<Bound> bounds;
    Held<DataSet> result;
};

Action_FilterByData::Action_FilterByData() : s_(std::make_unique<State>()) {}
Action_FilterByData::~Action_FilterByData() = default;

void Action_FilterByData::Help() const {
    output_line("filterbydata [name <set>] <set> min <a> max <b> [<set> min <a> max <b> ...]\n"
                "  1 for each frame whose values of the sets (made by actions before it) are\n"
                "  all from min to max, else 0: an integer set.");
}

Action::RetType Action_FilterByData::Init(ArgList& args, ActionInit& init, int) {
    skip_keyword(args, {"filterbydata"});
    State& s = *s_;
    // Taken before the loop below, which would otherwise read the result's name as a set to test.
    const std::string name = args.GetStringKey("name");
    if (!have_result_list(init.DSL(), "filterbydata"))
        return ERR;
    for (std::string w = args.GetStringNext(); !w.empty(); w = args.GetStringNext()) {
        // Reaching a bare min or max here means that no set name came before it.
        if (w == "min" || w == "max") {
            refuse("Error: filterbydata: no set given before '" + w + "' (<set> min <a> max <b>).");
            return ERR;
        }
        // NaN marks a bound that was not given, as no default number could be told apart from a
        // real limit.
        constexpr double none = std::numeric_limits<double>::quiet_NaN();
        const double lo = args.getKeyDouble("min", none), hi = args.getKeyDouble("max", none);
        if (std::isnan(lo) || std::isnan(hi) || lo > hi) {
            refuse("Error: filterbydata: set '" + w +
                   "' needs min <a> max <b> after it, finite numbers with a <= b.");
            return ERR;
        }
        DataSet* set = init.DSL()->GetDataSet(w);
        // Only sets that cast to DataSet_1D are let through, which is what allows the unchecked
        // cast in DoAction.
        if (set == nullptr || dynamic_cast<DataSet_1D*>(set) == nullptr ||
            set->Type() == DataSet::VECTOR || set->Type() == DataSet::STRING) {
            refuse("Error: filterbydata: no set of one number a frame is named '" + w +
                   "'; name a set an action before this one makes.");
            return ERR;
        }
        s.bounds.push_back({Held<DataSet>(set), w, lo, hi});
    }
    if (s.bounds.empty()) {
        refuse("Error: filterbydata: no set given (<set> min <a> max <b>).");
        return ERR;
    }
    if (!held_result(s.result, init.DSL(), DataSet::INTEGER, name, "Filter", "filterbydata"))
        return ERR;
    return words_left(args) ? ERR : OK;
}

Action::RetType Action_FilterByData::Setup(ActionSetup&) {
    return OK;
}

// Reads this frame's value from each set, so the actions that make those sets must have run on the
// frame already.
Action::RetType Action_FilterByData::DoAction(int frameNum, ActionFrame&) {
    State& s = *s_;
    const auto at = static_cast<std::size_t>(frameNum < 0 ? 0 : frameNum);
    bool keep = true;
    for (const State::Bound& b : s.bounds) {
        const auto* d = static_cast<const DataSet_1D*>(b.set.get());
        // The loop goes on after a failed bound, so a set with no value for this frame is an error
        // even when the result is already 0.
        if (at >= d->Size()) {
            refuse("Error: filterbydata: set '" + b.name + "' holds no value for frame " +
                   std::to_string(at + 1) + ".");
            return ERR;
        }
        const double v = d->Dval(at);
        // Both limits count as inside: with min 2 and max 3, the values 2 and 3 pass. A NaN value
        // fails both comparisons and gives 0.
        keep = keep && v >= b.lo && v <= b.hi;
    }
    put_at_frame(s.result, frameNum, keep ? 1.0 : 0.0);
    return OK;
}

} // namespace lorimax

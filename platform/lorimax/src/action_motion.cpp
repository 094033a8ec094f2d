// diffusion and watershell: displacements over the frames, solvent shells of a frame.
#include "command_words.h"
#include "lorimax/actions.h"
#include "lorimax/data_set_list.h"
#include "messages.h"
#include "pair_grid.h"
#include "pair_hits.h"

#include "lib/threads.h"

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace lorimax {

// ---- diffusion ----------------------------------------------------------------------------

struct Action_Diffusion::State {
    // Without a mask word every atom is followed; Setup turns the expression into atom indices for
    // each topology.
    AtomMask mask;
    bool unwrap = true;
    Held<DataSet> set;
    // All frames are kept, because a new frame is compared with each earlier one. Memory grows by
    // 3n doubles a frame, n being the number of selected atoms.
    std::vector<std::vector<double>> frames; // the positions followed, a frame each
    std::vector<double> sum;                 // by lag: squared displacements summed
    // Kept apart from frames.back(), which may lie outside the box: a step is measured between two
    // positions as read and then added to the followed one.
    std::vector<double> last;                // the previous frame's positions as read
};

Action_Diffusion::Action_Diffusion() : s_(std::make_unique<State>()) {}
Action_Diffusion::~Action_Diffusion() = default;

void Action_Diffusion::Help() const {
    output_line("diffusion [name <set>] [<mask>] [nounwrap] [out <file>]\n"
                "  Mean-square displacement (Å²) of the mask's atoms by lag in frames, averaged\n"
                "  over the atoms and every time origin; each step's move taken as its nearest\n"
                "  image in the box unless nounwrap.");
}

Action::RetType Action_Diffusion::Init(ArgList& args, ActionInit& init, int) {
    skip_keyword(args, {"diffusion"});
    State& s = *s_;
    // Keywords and their values are taken before the mask, so that a word still there at the end
    // is one the command does not know, which makes Init fail.
    const std::string name = args.GetStringKey("name");
    const std::string out = args.GetStringKey("out");
    s.unwrap = !args.hasKey("nounwrap");
    const std::string m = args.GetMaskNext();
    s.mask = AtomMask(m.empty() ? "*" : m);
    if (!result_with_file(s.set, init, DataSet::DOUBLE, name, "MSD", "diffusion", out))
        return ERR;
    return words_left(args) ? ERR : OK;
}

Action::RetType Action_Diffusion::Setup(ActionSetup& setup) {
    State& s = *s_;
    // Read before SetupIntegerMask replaces the selection with that of the new topology.
    const int before = s.mask.Nselected();
    if (setup.Top()->SetupIntegerMask(s.mask) != 0)
        return ERR;
    if (s.mask.None()) {
        error_line("Warning: diffusion: mask '" + s.mask.MaskString() + "' selects no atoms.");
        return SKIP;
    }
    // Stored frames hold 3n numbers and are compared entry by entry with new ones, so n may not
    // change once a frame is in. On the first set-up no frame is stored and any count passes.
    if (!s.frames.empty() && s.mask.Nselected() != before) {
        refuse("Error: diffusion: the mask selects " + std::to_string(s.mask.Nselected()) +
               " atoms, in the frames before " + std::to_string(before) + ".");
        return ERR;
    }
    return OK;
}

// The frame number is ignored: a lag is a distance between places in `frames`, so frames have to
// arrive in trajectory order. Each call stores one frame, compares it with all earlier ones and
// rewrites the whole curve, so the work of a call grows with the frames so far and the set holds
// complete averages after any frame.
Action::RetType Action_Diffusion::DoAction(int, ActionFrame& frm) {
    State& s = *s_;
    const Frame& f = *frm.ModifyFrm();
    const std::size_t n = static_cast<std::size_t>(s.mask.Nselected());
    std::vector<double> now(3 * n);
    for (std::size_t k = 0; k < n; ++k)
        for (int i = 0; i < 3; ++i)
            now[3 * k + static_cast<std::size_t>(i)] = f.XYZ(s.mask[static_cast<int>(k)])[i];
    // The first frame, a run with nounwrap and a frame without a box keep their positions as read.
    std::vector<double> followed = now;
    if (!s.frames.empty() && s.unwrap && f.BoxCrd().HasBox()) {
        // A reference into `frames`, good only until the push_back below, which may move the
        // elements.
        const std::vector<double>& prev = s.frames.back();
        for (std::size_t k = 0; k < n; ++k) {
            double d[3];
            for (int i = 0; i < 3; ++i)
                d[i] = now[3 * k + static_cast<std::size_t>(i)] -
                       s.last[3 * k + static_cast<std::size_t>(i)];
            // In a box 10 Å wide an atom read at 9.8 and then at 0.1 has d = -9.7; the nearest
            // image makes it 0.3, and the followed position goes from 9.8 to 10.1. This holds
            // while no atom moves more than half a box between two frames.
            nearest_image(f.BoxCrd(), d);
            for (int i = 0; i < 3; ++i)
                followed[3 * k + static_cast<std::size_t>(i)] =
                    prev[3 * k + static_cast<std::size_t>(i)] + d[i];
        }
    }
    // The positions as read, not the followed ones: the next step's difference starts from here.
    s.last = now;
    s.frames.push_back(std::move(followed));
    const std::size_t t = s.frames.size() - 1;
    // Growing keeps the sums of the shorter lags and appends a zero for lag t, which this frame
    // reaches for the first time.
    s.sum.resize(t + 1, 0.0);
    // Bound after the push_back, which could have left an earlier reference dangling.
    const std::vector<double>& x = s.frames[t];
    // Each origin's sum whole on one thread, into its own lag: the same bits on any count.
    const long long origins = static_cast<long long>(t);
    const int threads =
        kestro::threads::for_items(origins * static_cast<long long>(3 * n), 1LL << 14);
#pragma omp parallel for schedule(static) num_threads(threads)
    // The loop stops short of t, so lag 0 keeps its zero. At t = 3 the origins 0, 1 and 2 add to
    // lags 3, 2 and 1: no two iterations write the same element, and no lock is needed.
    for (long long o = 0; o < origins; ++o) {
        const std::vector<double>& y = s.frames[static_cast<std::size_t>(o)];
        double d2 = 0.0;
        // k runs over coordinates, not atoms, so d2 is the sum over the atoms of dx² + dy² + dz².
        for (std::size_t k = 0; k < 3 * n; ++k)
            d2 += (x[k] - y[k]) * (x[k] - y[k]);
        s.sum[t - static_cast<std::size_t>(o)] += d2;
    }
    // Lag has been reached from t + 1 - lag origins: after three frames (t = 2) lag 1 has two and
    // lag 2 has one. Dividing by n as well gives the mean per atom. All lags are rewritten, since
    // each divisor but that of the newest lag has changed.
    if (auto* d = dynamic_cast<DataSet_1D*>(s.set.get()))
        for (std::size_t lag = 0; lag <= t; ++lag)
            d->SetY(lag, s.sum[lag] / (static_cast<double>(n) * static_cast<double>(t + 1 - lag)));
    return OK;
}

// ---- velocityautocorr ----------------------------------------------------------------------

struct Action_VelocityAutoCorr::State {
    AtomMask mask;
    bool norm = false;
    Held<DataSet> set;
    // Kept whole for the same reason as the positions of diffusion: each new frame is multiplied
    // with all before it.
    std::vector<std::vector<double>> frames; // the mask's velocities, a frame each
    std::vector<double> sum;                 // by lag
};

Action_VelocityAutoCorr::Action_VelocityAutoCorr() : s_(std::make_unique<State>()) {}
Action_VelocityAutoCorr::~Action_VelocityAutoCorr() = default;

void Action_VelocityAutoCorr::Help() const {
    output_line("velocityautocorr [name <set>] [<mask>] [norm]\n"
                "  <v(t0) . v(t0 + lag)> (Å²/ps²) of the mask's atoms over every time origin, by\n"
                "  lag in frames; norm: over the lag-0 value.");
}

Action::RetType Action_VelocityAutoCorr::Init(ArgList& args, ActionInit& init, int) {
    skip_keyword(args, {"velocityautocorr"});
    State& s = *s_;
    const std::string name = args.GetStringKey("name");
    s.norm = args.hasKey("norm");
    const std::string m = args.GetMaskNext();
    s.mask = AtomMask(m.empty() ? "*" : m);
    if (!held_result(s.set, init.DSL(), DataSet::DOUBLE, name, "VAC", "velocityautocorr"))
        return ERR;
    return words_left(args) ? ERR : OK;
}

Action::RetType Action_VelocityAutoCorr::Setup(ActionSetup& setup) {
    State& s = *s_;
    const int before = s.mask.Nselected();
    if (setup.Top()->SetupIntegerMask(s.mask) != 0)
        return ERR;
    if (s.mask.None()) {
        error_line("Warning: velocityautocorr: mask '" + s.mask.MaskString() +
                   "' selects no atoms.");
        return SKIP;
    }
    // The dot products pair entry k of one frame with entry k of another, so the stored frames
    // must all have the same length.
    if (!s.frames.empty() && s.mask.Nselected() != before) {
        refuse("Error: velocityautocorr: the mask's atom count changed between set-ups.");
        return ERR;
    }
    return OK;
}

Action::RetType Action_VelocityAutoCorr::DoAction(int, ActionFrame& frm) {
    State& s = *s_;
    const Frame& f = *frm.ModifyFrm();
    // Checked before VXYZ is read and before anything is stored, so a refused frame leaves the
    // sums as they were.
    if (!f.HasVelocity()) {
        refuse("Error: velocityautocorr: the frame has no velocities.");
        return ERR;
    }
    const std::size_t n = static_cast<std::size_t>(s.mask.Nselected());
    std::vector<double> v(3 * n);
    for (std::size_t k = 0; k < n; ++k)
        for (int i = 0; i < 3; ++i)
            v[3 * k + static_cast<std::size_t>(i)] = f.VXYZ(s.mask[static_cast<int>(k)])[i];
    // v is empty after the move; the loop below reads the frame back from `frames`.
    s.frames.push_back(std::move(v));
    const std::size_t t = s.frames.size() - 1;
    s.sum.resize(t + 1, 0.0);
    // Here o goes up to t itself, unlike in diffusion: the frame times itself is the lag-0 term,
    // the sum of v² over the atoms. At t = 2 the origins 0, 1 and 2 add to lags 2, 1 and 0.
    for (std::size_t o = 0; o <= t; ++o) {
        double dot = 0.0;
        for (std::size_t k = 0; k < 3 * n; ++k)
            dot += s.frames[t][k] * s.frames[o][k];
        s.sum[t - o] += dot;
    }
    auto* d = dynamic_cast<DataSet_1D*>(s.set.get());
    // The mean v² per atom over the t + 1 frames so far. It changes with each frame, so with norm
    // the values already written go out of date and the loop below writes all of them again.
    const double zero = s.sum[0] / (static_cast<double>(n) * static_cast<double>(t + 1));
    // The test for d sits in the loop condition: a set that is not one-dimensional gets no values,
    // and the sums are kept all the same.
    for (std::size_t lag = 0; lag <= t && d != nullptr; ++lag) {
        const double c = s.sum[lag] / (static_cast<double>(n) * static_cast<double>(t + 1 - lag));
        // With norm, lag 0 comes out as 1. If all velocities are zero the result is 0 instead of a
        // division of zero by zero.
        d->SetY(lag, s.norm ? (zero != 0.0 ? c / zero : 0.0) : c);
    }
    return OK;
}

// ---- watershell ---------------------------------------------------------------------------

struct Action_Watershell::State {
    AtomMask solute, solvent;
    double first = 3.4, second = 5.0;
    Held<DataSet> shell1, shell2;
    // Runs parallel to the solvent mask: entry k belongs to atom solvent[k].
    std::vector<int> molecule_of; // of each solvent atom (its residue)
    // Residues of the whole topology, not just of the solvent, because the flags in Measure are
    // indexed by residue number.
    std::size_t residues = 0;
    std::unique_ptr<Frame_work> work; // of the frames run one after another
};

namespace {
// Everything Measure writes for one frame. The buffers keep their memory between frames; the two
// counts are what Record reads.
struct Shell_work : Frame_work {
    std::vector<double> xs, xv;
    std::vector<char> in1, in2;
    Pair_grid grid;
    std::vector<int> hit_id; // a cell range's points within the outer shell
    std::vector<double> hit_r2;
    int n1 = 0, n2 = 0;
};
} // namespace

Action_Watershell::Action_Watershell() : s_(std::make_unique<State>()) {}
Action_Watershell::~Action_Watershell() = default;

void Action_Watershell::Help() const {
    output_line("watershell [name <set>] <solute mask> [<solvent mask>] [lower <d1>] [upper "
                "<d2>]\n"
                "  The solvent residues (default :WAT) with an atom within d1 (3.4 Å) and within\n"
                "  d2 (5.0) of a solute atom under the minimum image, counted a frame.");
}

Action::RetType Action_Watershell::Init(ArgList& args, ActionInit& init, int) {
    skip_keyword(args, {"watershell"});
    State& s = *s_;
    const std::string name = args.GetStringKey("name");
    s.first = args.getKeyDouble("lower", 3.4);
    s.second = args.getKeyDouble("upper", 5.0);
    // Infinite and NaN values fail the isfinite tests. Equal radii pass, and both counts are then
    // the same. Measure relies on lower <= upper, as it finds the inner shell among the hits of
    // the outer one.
    if (!std::isfinite(s.first) || !std::isfinite(s.second) || s.first <= 0.0 ||
        s.second < s.first || s.second > 1000.0) {
        refuse("Error: watershell: the shells need 0 < lower <= upper <= 1000.");
        return ERR;
    }
    // Order tells the masks apart: the first is the solute, the second, if there is one, the
    // solvent.
    const std::string a = args.GetMaskNext();
    const std::string b = args.GetMaskNext();
    if (a.empty()) {
        refuse("Error: watershell: a solute mask is needed.");
        return ERR;
    }
    s.solute = AtomMask(a);
    s.solvent = AtomMask(b.empty() ? ":WAT" : b);
    if (!have_result_list(init.DSL(), "watershell"))
        return ERR;
    // Both sets share one base name and differ in the aspect, "lower" or "upper".
    const std::string base = free_set_name(name, *init.DSL(), "WS");
    DataSet* one = init.DSL()->AddSet(DataSet::INTEGER, MetaData(base, "lower", -1), "WS");
    DataSet* two = init.DSL()->AddSet(DataSet::INTEGER, MetaData(base, "upper", -1), "WS");
    if (one == nullptr || two == nullptr)
        return ERR;
    legend_from_name(one);
    legend_from_name(two);
    s.shell1 = Held<DataSet>(one);
    s.shell2 = Held<DataSet>(two);
    return words_left(args) ? ERR : OK;
}

Action::RetType Action_Watershell::Setup(ActionSetup& setup) {
    State& s = *s_;
    const Topology& top = *setup.Top();
    if (top.SetupIntegerMask(s.solute) != 0 || top.SetupIntegerMask(s.solvent) != 0)
        return ERR;
    if (s.solute.None() || s.solvent.None()) {
        error_line("Warning: watershell: a mask selects no atoms.");
        return SKIP;
    }
    // Filled anew at each set-up, so a topology with other atoms or residues needs no check
    // against the one before.
    s.molecule_of.resize(static_cast<std::size_t>(s.solvent.Nselected()));
    for (int k = 0; k < s.solvent.Nselected(); ++k)
        s.molecule_of[static_cast<std::size_t>(k)] = top[s.solvent[k]].ResNum();
    s.residues = static_cast<std::size_t>(top.Nres());
    return OK;
}

std::unique_ptr<Frame_work> Action_Watershell::NewWork() const {
    return std::make_unique<Shell_work>();
}

// Only reads the state and puts its results into `work`; Record then moves them to the sets. The
// grid holds the solute atoms and is asked once for each solvent atom, and a residue is counted at
// the first of its atoms found near enough.
Action::RetType Action_Watershell::Measure(const Frame& f, Frame_work& work) const {
    const State& s = *s_;
    auto& w = static_cast<Shell_work&>(work);
    auto gather = [&](const AtomMask& m, std::vector<double>& out) {
        out.resize(3 * static_cast<std::size_t>(m.Nselected()));
        for (int k = 0; k < m.Nselected(); ++k)
            for (int i = 0; i < 3; ++i)
                out[3 * static_cast<std::size_t>(k) + static_cast<std::size_t>(i)] = f.XYZ(m[k])[i];
    };
    gather(s.solute, w.xs);
    gather(s.solvent, w.xv);
    // Built with the outer radius, so one search serves both shells.
    w.grid.build(w.xs, s.second, f.BoxCrd());
    // One flag a residue, cleared for each frame; without the flags a water with three atoms in
    // reach would count three times.
    w.in1.assign(s.residues, 0);
    w.in2.assign(s.residues, 0);
    // Hits come with squared distances, so comparing with the squared radius saves a root for
    // each.
    const double first2 = s.first * s.first;
    int n1 = 0, n2 = 0;
    // Room for all solute atoms in one range, plus the grid's pad, so the buffers need not grow
    // during the search.
    w.hit_id.resize(w.xs.size() / 3 + Pair_grid::pad);
    w.hit_r2.resize(w.hit_id.size());
    for (int k = 0; k < s.solvent.Nselected(); ++k) {
        const auto r = static_cast<std::size_t>(s.molecule_of[static_cast<std::size_t>(k)]);
        // Left unset here: near_ranges fills it before it calls the lambda, which hands it on to
        // hits.
        double key[3];
        w.grid.near_ranges(&w.xv[3 * static_cast<std::size_t>(k)], key, [&](int a, int b) {
            const std::size_t m =
                pair_hits::hits(w.grid, key, a, b, w.hit_id.data(), w.hit_r2.data());
            for (std::size_t t = 0; t < m; ++t) {
                // Any hit is within the outer radius already, so no distance is tested. With the
                // default radii, a water whose atoms are 3.2, 3.9 and 4.6 Å from the solute adds
                // one to n2 and, through the first atom, one to n1.
                if (!w.in2[r]) {
                    w.in2[r] = 1;
                    ++n2;
                }
                // Reached only after in2 is set, so n1 never exceeds n2.
                if (w.hit_r2[t] <= first2 && !w.in1[r]) {
                    w.in1[r] = 1;
                    ++n1;
                }
            }
        });
    }
    w.n1 = n1;
    w.n2 = n2;
    return OK;
}

Action::RetType Action_Watershell::Record(int frameNum, Frame_work& work) {
    State& s = *s_;
    const auto& w = static_cast<const Shell_work&>(work);
    // A negative frame number is written to the first place, since the cast alone would turn it
    // into a huge index.
    const auto at = static_cast<std::size_t>(frameNum < 0 ? 0 : frameNum);
    if (auto* d = dynamic_cast<DataSet_1D*>(s.shell1.get()))
        d->SetY(at, w.n1);
    if (auto* d = dynamic_cast<DataSet_1D*>(s.shell2.get()))
        d->SetY(at, w.n2);
    return OK;
}

Action::RetType Action_Watershell::DoAction(int frameNum, ActionFrame& frm) {
    return measure_and_record(frameNum, *frm.ModifyFrm(), s_->work);
}

} // namespace lorimax

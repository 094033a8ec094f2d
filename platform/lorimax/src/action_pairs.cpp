// radial and hbond: pair searches of a frame through a cell grid.
#include "command_words.h"
#include "lorimax/actions.h"
#include "lorimax/data_set_list.h"
#include "messages.h"
#include "pair_grid.h"
#include "pair_hits.h"

#include <cmath>
#include <map>
#include <memory>
#include <numbers>
#include <string>
#include <tuple>
#include <vector>

namespace lorimax {

namespace {
// Packs the coordinates as x, y, z in mask order, so point k of the buffer is atom m[k]. Measure
// uses this to get from a grid hit back to its atom.
void gather(const Frame& f, const AtomMask& m, std::vector<double>& out) {
    out.resize(3 * static_cast<std::size_t>(m.Nselected()));
    for (int k = 0; k < m.Nselected(); ++k)
        for (int i = 0; i < 3; ++i)
            out[3 * static_cast<std::size_t>(k) + static_cast<std::size_t>(i)] = f.XYZ(m[k])[i];
}

bool positive_finite(double v) {
    return std::isfinite(v) && v > 0.0;
}
} // namespace

// ---- radial -------------------------------------------------------------------------------

struct Action_Radial::State {
    // Init replaces the asked width with the one that fits whole bins.
    double width = 0.1, rmax = 10.0;
    AtomMask m1, m2;
    bool same = false;
    Held<DataSet> set;
    // Flags by atom index over the whole topology, so a test for membership takes one look-up.
    std::vector<char> in1, in2; // atoms of each mask (to count shared pairs once)
    // The pairs that could be counted if the cutoff were unlimited; the divisor of each frame in
    // Record.
    double npairs = 0.0;
    std::vector<double> sum; // per-frame g(r) summed
    // The shown steps take only its length, the number of bins; the counts of a frame are kept in
    // its work.
    std::vector<long> hist;
    int frames = 0;
    std::unique_ptr<Frame_work> work; // of the frames run one after another
};

Action_Radial::Action_Radial() : s_(std::make_unique<State>()) {}
Action_Radial::~Action_Radial() = default;

void Action_Radial::Help() const {
    output_line("radial [name <set>] <bin width> <r max> <mask1> [<mask2>] [out <file>]\n"
                "  g(r) of the pairs of mask1 and mask2 (one mask: its own pairs) under the\n"
                "  minimum image, each frame normalised by its pair density, averaged.");
}

void Action_PairDist::Help() const {
    output_line("pairdist [name <set>] <bin width> <r max> <mask1> [<mask2>] [out <file>]\n"
                "  The distances of the pairs of mask1 and mask2 (one mask: its own pairs) up to\n"
                "  r max: the share of all pairs in each bin per Å, averaged over the frames.");
}

Action::RetType Action_Radial::Init(ArgList& args, ActionInit& init, int) {
    skip_keyword(args, {"radial", "pairdist"});
    const char* what = distribution() ? "pairdist" : "radial";
    State& s = *s_;
    const std::string name = args.GetStringKey("name");
    const std::string out = args.GetStringKey("out");
    // A number left out becomes -1 and is refused by the check below.
    s.width = args.getNextDouble(-1.0);
    s.rmax = args.getNextDouble(-1.0);
    // The limit on the ratio bounds the memory for the histograms, which have one entry a bin.
    if (!positive_finite(s.width) || !positive_finite(s.rmax) || s.rmax < s.width ||
        s.rmax / s.width > 1e7) {
        refuse(std::string("Error: ") + what +
               ": the bin width and the maximum must be numbers above 0, the maximum at least "
               "one bin and at most 10000000 bins.");
        return ERR;
    }
    const std::string a = args.GetMaskNext();
    const std::string b = args.GetMaskNext();
    if (a.empty()) {
        refuse(std::string("Error: ") + what + ": a mask is needed.");
        return ERR;
    }
    s.m1 = AtomMask(a);
    // One mask serves as both: m2 is then a copy of m1, and the code further on treats it as two
    // masks that overlap fully.
    s.same = b.empty();
    s.m2 = AtomMask(b.empty() ? a : b);
    if (!result_with_file(s.set, init, DataSet::DOUBLE, name, distribution() ? "PD" : "g(r)", what,
                          out))
        return ERR;
    // Whole bins fill [0, r max]: as many of the asked width as fit, widened to fill it.
    const auto bins =
        std::max<std::size_t>(1, static_cast<std::size_t>(s.rmax / s.width * (1.0 + 1e-9)));
    // With width 0.3 and maximum 10, 33.3 bins are cut to 33 and the width becomes 0.30303. The
    // small factor above guards whole ratios against rounding: 0.3 / 0.1 gives 2.9999999999999996
    // and would lose a bin without it.
    s.width = s.rmax / static_cast<double>(bins);
    s.sum.assign(bins, 0.0);
    s.hist.assign(bins, 0);
    return words_left(args) ? ERR : OK;
}

Action::RetType Action_Radial::Setup(ActionSetup& setup) {
    State& s = *s_;
    const Topology& top = *setup.Top();
    if (top.SetupIntegerMask(s.m1) != 0 || top.SetupIntegerMask(s.m2) != 0)
        return ERR;
    if (s.m1.None() || s.m2.None()) {
        error_line(std::string("Warning: ") + (distribution() ? "pairdist" : "radial") +
                   ": a mask selects no atoms.");
        return SKIP;
    }
    s.in1.assign(static_cast<std::size_t>(top.Natom()), 0);
    s.in2.assign(s.in1.size(), 0);
    for (int k = 0; k < s.m1.Nselected(); ++k)
        s.in1[static_cast<std::size_t>(s.m1[k])] = 1;
    for (int k = 0; k < s.m2.Nselected(); ++k)
        s.in2[static_cast<std::size_t>(s.m2[k])] = 1;
    // Atoms in both masks. N1 · N2 counts each of them paired with itself, and each pair of them
    // twice. For {A, B, C} and {B, C, D} that is 9 - 2 - 1 = 6 pairs; for one mask of four atoms,
    // 16 - 4 - 6 = 6.
    double shared = 0.0;
    for (int k = 0; k < s.m2.Nselected(); ++k)
        shared += s.in1[static_cast<std::size_t>(s.m2[k])];
    // Pairs of distinct atoms, each once.
    s.npairs = static_cast<double>(s.m1.Nselected()) * s.m2.Nselected() - shared -
               shared * (shared - 1.0) / 2.0;
    // Happens when both masks are the same single atom: 1 - 1 - 0 = 0. Record divides by this
    // number.
    if (s.npairs <= 0.0) {
        error_line(std::string("Warning: ") + (distribution() ? "pairdist" : "radial") +
                   ": the masks make no pair of distinct atoms.");
        return SKIP;
    }
    return OK;
}

namespace {
// What one frame needs and yields: Measure fills it without changing the state, and Record adds
// its histogram to the sums.
struct Radial_work : Frame_work {
    std::vector<double> x1, x2;
    Pair_grid grid;
    std::vector<long> hist;
    std::vector<int> hit_id; // a cell range's points within the cutoff
    std::vector<double> hit_r2;
    double volume = 0.0;
};
struct Hbond_work : Frame_work {
    std::vector<double> xa;
    Pair_grid grid;
    std::vector<std::tuple<int, int, int>> found; // in the order the search meets them
};
} // namespace

// Takes its bin count from the state, so it is of use only after Init has set the bins.
std::unique_ptr<Frame_work> Action_Radial::NewWork() const {
    auto w = std::make_unique<Radial_work>();
    w->hist.assign(s_->hist.size(), 0);
    return w;
}

// Counts the frame's pairs by distance. Points of m2 go into the grid and each atom of m1 searches
// it; the rule for skipping a pair must agree with npairs from Setup, or the normalisation is off.
Action::RetType Action_Radial::Measure(const Frame& f, Frame_work& work) const {
    const State& s = *s_;
    auto& w = static_cast<Radial_work&>(work);
    // g(r) needs the cell's volume, while pairdist does without. No message is given here;
    // DoAction prints it.
    if (!distribution() && !f.BoxCrd().HasBox())
        return ERR;
    gather(f, s.m1, w.x1);
    gather(f, s.m2, w.x2);
    w.grid.build(w.x2, s.rmax, f.BoxCrd());
    // Cleared here because the work is used again for the next frame.
    w.hist.assign(s.hist.size(), 0);
    w.hit_id.resize(w.x2.size() / 3 + Pair_grid::pad);
    w.hit_r2.resize(w.hit_id.size());
    const auto bins = static_cast<long>(w.hist.size());
    for (int i = 0; i < s.m1.Nselected(); ++i) {
        const int ai = s.m1[i];
        double key[3];
        // Each cell's points within the cutoff, a vector of them at a time.
        w.grid.near_ranges(&w.x1[3 * static_cast<std::size_t>(i)], key, [&](int a, int b) {
            const std::size_t m =
                pair_hits::hits(w.grid, key, a, b, w.hit_id.data(), w.hit_r2.data());
            for (std::size_t t = 0; t < m; ++t) {
                // Hits carry the point's place in m2, not its atom index. With atoms 5 and 9 in
                // both masks, the pair is counted when 5 searches and skipped when 9 does. If 5 is
                // only in m2, the search from 9 is the one meeting and is counted.
                const int aj = s.m2[w.hit_id[t]];
                // A pair met from both ends (each atom in both masks) is counted from its lower
                // atom.
                if (aj == ai || (aj < ai && s.in1[static_cast<std::size_t>(aj)] &&
                                 s.in2[static_cast<std::size_t>(ai)]))
                    continue;
                // Hits are within r max: the last bin holds its upper edge.
                const auto bin =
                    std::min(static_cast<long>(std::sqrt(w.hit_r2[t]) / s.width), bins - 1);
                ++w.hist[static_cast<std::size_t>(bin)];
            }
        });
    }
    // The zero for a frame without a box is reached only by pairdist, whose formula in Record does
    // not use the volume.
    w.volume = f.BoxCrd().HasBox() ? f.BoxCrd().CellVolume() : 0.0;
    return OK;
}

// Adds one frame to the running sums and writes the mean so far, so the set is complete after each
// frame. The frame number plays no part: the x axis is distance.
Action::RetType Action_Radial::Record(int, Frame_work& work) {
    State& s = *s_;
    const auto& w = static_cast<const Radial_work&>(work);
    // Raised before the loop, so the first mean divides by 1.
    ++s.frames;
    auto* d = dynamic_cast<DataSet_1D*>(s.set.get());
    for (std::size_t b = 0; b < w.hist.size(); ++b) {
        const double r0 = s.width * static_cast<double>(b), r1 = r0 + s.width;
        // The exact volume between the two radii, not 4πr² times the width, which would be zero at
        // the inner edge of the first bin.
        const double shell = 4.0 / 3.0 * std::numbers::pi * (r1 * r1 * r1 - r0 * r0 * r0);
        // Evenly spread pairs would put npairs · shell / volume into the bin, and g(r) is the
        // count over that: with 100 pairs, a volume of 1000 and a shell of 10, one is expected, so
        // 2 counted give 2.0. For pairdist, 3 of 6 pairs in a bin 0.5 wide give 1.0 per Å.
        s.sum[b] += distribution() ? static_cast<double>(w.hist[b]) / (s.npairs * s.width)
                                   : static_cast<double>(w.hist[b]) * w.volume / (s.npairs * shell);
        if (d != nullptr)
            d->SetY(b, s.sum[b] / s.frames);
    }
    return OK;
}

Action::RetType Action_Radial::DoAction(int frameNum, ActionFrame& frm) {
    State& s = *s_;
    if (!s.work)
        s.work = NewWork();
    // A missing box is the one failure Measure reports, and only for g(r), so the message can name
    // it.
    if (Measure(*frm.ModifyFrm(), *s.work) != OK) {
        refuse("Error: radial: the frame has no box: g(r) needs its volume.");
        return ERR;
    }
    return Record(frameNum, *s.work);
}

// ---- hbond --------------------------------------------------------------------------------

struct Action_HydrogenBond::State {
    double distance = 2.5, angle = 120.0;
    bool water = false;
    AtomMask mask;
    std::string name;
    DataSetList* dsl = nullptr;
    // A donor with several hydrogens appears once for each, as the angle is measured at the
    // hydrogen.
    std::vector<std::pair<int, int>> donors; // donor, hydrogen
    std::vector<int> acceptors;
    // Keyed by donor, hydrogen and acceptor. An entry is made when its bond is first met, so the
    // map stays as small as the bonds really seen.
    std::map<std::tuple<int, int, int>, Held<DataSet>> seen;
    std::unique_ptr<Frame_work> work; // of the frames run one after another
};

Action_HydrogenBond::Action_HydrogenBond() : s_(std::make_unique<State>()) {}
Action_HydrogenBond::~Action_HydrogenBond() = default;

void Action_HydrogenBond::Help() const {
    output_line("hbond [name <set>] [<mask>] [dist <hydrogen-acceptor A>] [angle <degrees>]\n"
                "  [water]\n"
                "  Hydrogen bonds among the mask's atoms: N or O donors bonded to a hydrogen,\n"
                "  N or O acceptors, distance at most 2.5 and angle at least 120 by default;\n"
                "  solvent residues only with 'water'. A set a bond, 1 in its frames.");
}

Action::RetType Action_HydrogenBond::Init(ArgList& args, ActionInit& init, int) {
    skip_keyword(args, {"hbond"});
    State& s = *s_;
    s.name = args.GetStringKey("name");
    s.distance = args.getKeyDouble("dist", 2.5);
    s.angle = args.getKeyDouble("angle", 120.0);
    s.water = args.hasKey("water");
    if (!positive_finite(s.distance) || !std::isfinite(s.angle) || s.angle < 0.0 ||
        s.angle > 180.0) {
        refuse("Error: hbond: the distance must be a number above 0 and the angle one from 0 "
               "to 180 degrees.");
        return ERR;
    }
    const std::string m = args.GetMaskNext();
    s.mask = AtomMask(m.empty() ? "*" : m);
    s.dsl = init.DSL();
    if (!have_result_list(s.dsl, "hbond"))
        return ERR;
    s.name = free_set_name(s.name, *s.dsl, "HB");
    return words_left(args) ? ERR : OK;
}

Action::RetType Action_HydrogenBond::Setup(ActionSetup& setup) {
    State& s = *s_;
    const Topology& top = *setup.Top();
    if (top.SetupIntegerMask(s.mask) != 0)
        return ERR;
    if (s.mask.None()) {
        error_line("Warning: hbond: the mask selects no atoms.");
        return SKIP;
    }
    // Marks the atoms that take part, by atom index, so the loop over bonds can also ask about a
    // bonded hydrogen.
    std::vector<char> in(static_cast<std::size_t>(top.Natom()), 0);
    for (int k = 0; k < s.mask.Nselected(); ++k) {
        const int i = s.mask[k];
        const int r = top[i].ResNum();
        if (!s.water && r >= 0 && top.Res(r).NameIsSolvent())
            continue;
        in[static_cast<std::size_t>(i)] = 1;
    }
    s.donors.clear();
    s.acceptors.clear();
    for (int i = 0; i < top.Natom(); ++i) {
        const int z = top[i].AtomicNumber();
        if (!in[static_cast<std::size_t>(i)] || (z != 7 && z != 8))
            continue;
        // Any nitrogen or oxygen let in is an acceptor, with or without hydrogens; a water oxygen
        // adds one acceptor and two donor pairs.
        s.acceptors.push_back(i);
        // The hydrogen has to be selected too: a mask of heavy atoms alone gives acceptors but no
        // donors.
        for (auto it = top[i].bondbegin(); it != top[i].bondend(); ++it)
            if (top[*it].AtomicNumber() == 1 && in[static_cast<std::size_t>(*it)])
                s.donors.emplace_back(i, *it);
    }
    // No donor or no acceptor (a water box with water left out): no frame has a bond, which
    // is an answer, not a fault.
    return OK;
}

std::unique_ptr<Frame_work> Action_HydrogenBond::NewWork() const {
    return std::make_unique<Hbond_work>();
}

// Searches from each donor's hydrogen for acceptors within the distance and keeps those with a
// wide enough angle. The bonds go into `found` as atom indices; sets are made only in Record, so
// the state stays untouched.
Action::RetType Action_HydrogenBond::Measure(const Frame& f, Frame_work& work) const {
    const State& s = *s_;
    auto& w = static_cast<Hbond_work&>(work);
    // The work still holds the last frame's bonds.
    w.found.clear();
    w.xa.resize(3 * s.acceptors.size());
    for (std::size_t k = 0; k < s.acceptors.size(); ++k)
        for (int i = 0; i < 3; ++i)
            w.xa[3 * k + static_cast<std::size_t>(i)] = f.XYZ(s.acceptors[k])[i];
    w.grid.build(w.xa, s.distance, f.BoxCrd());
    // The cosine falls as the angle grows, so "at least this angle" becomes "at most this cosine",
    // and no arc cosine is needed for each candidate.
    const double cos_max = std::cos(s.angle * std::numbers::pi / 180.0);
    // Plain names, not a structured binding: the lambda below captures them (clang 14).
    for (const auto& donor : s.donors) {
        const int d = donor.first;
        const int h = donor.second;
        const double* ph = f.XYZ(h);
        const double* pd = f.XYZ(d);
        // The vector from the hydrogen to its donor; the search gives the one from the hydrogen to
        // the acceptor, so the angle between them is the one at the hydrogen.
        double hd[3];
        for (int i = 0; i < 3; ++i)
            hd[i] = pd[i] - ph[i];
        // Bonded atoms are near: the image nearest the hydrogen is the plain difference unless
        // the molecule is broken across the box.
        if (f.BoxCrd().HasBox())
            nearest_image(f.BoxCrd(), hd);
        const double lhd = std::sqrt(hd[0] * hd[0] + hd[1] * hd[1] + hd[2] * hd[2]);
        w.grid.near(ph, [&](int j, double dx, double dy, double dz, double r2) {
            const int a = s.acceptors[static_cast<std::size_t>(j)];
            // The donor is in the acceptor list as well and lies close to its own hydrogen, so it
            // has to be left out. The zero tests guard the division below.
            if (a == d || r2 == 0.0 || lhd == 0.0)
                return;
            const double c = (hd[0] * dx + hd[1] * dy + hd[2] * dz) / (lhd * std::sqrt(r2));
            // At 120 degrees the limit is -0.5: a cosine of -0.9, about 154 degrees, is kept and
            // -0.2, about 102 degrees, is dropped. An angle exactly on the limit counts.
            if (c > cos_max)
                return;
            w.found.emplace_back(d, h, a);
        });
    }
    return OK;
}

// Writes 1 for each bond of the frame and nothing for a known bond that is absent. A bond's number
// depends on when it was first met, so the order in which frames are recorded decides the
// numbering.
Action::RetType Action_HydrogenBond::Record(int frameNum, Frame_work& work) {
    State& s = *s_;
    const auto& w = static_cast<const Hbond_work&>(work);
    const auto at = static_cast<std::size_t>(frameNum < 0 ? 0 : frameNum);
    for (const auto& [d, h, a] : w.found) {
        // Looking up a new key inserts an empty entry, which the test below recognises as a bond
        // not seen before.
        auto& held = s.seen[{d, h, a}];
        if (!held) {
            // The size already includes the new entry, so numbering starts at 1.
            MetaData meta(s.name, "", static_cast<int>(s.seen.size()));
            // Atom indices count from 0 here: the first atom of the topology is shown as 0.
            meta.SetLegend(std::to_string(d) + "-" + std::to_string(h) + "-" + std::to_string(a));
            DataSet* set = s.dsl->AddSet(DataSet::INTEGER, meta, "HB");
            if (set == nullptr) {
                // Removing the empty entry keeps it out of the count used for numbering and lets a
                // later frame try again.
                s.seen.erase({d, h, a});
                continue;
            }
            held = Held<DataSet>(set);
        }
        if (auto* out = dynamic_cast<DataSet_1D*>(held.get()))
            out->SetY(at, 1.0);
    }
    return OK;
}

Action::RetType Action_HydrogenBond::DoAction(int frameNum, ActionFrame& frm) {
    return measure_and_record(frameNum, *frm.ModifyFrm(), s_->work);
}

} // namespace lorimax

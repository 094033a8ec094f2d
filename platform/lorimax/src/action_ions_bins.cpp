// randomizeions, dnaiontracker and clusterdihedral: ions swapped with solvent molecules, ions
// followed across a groove, frames clustered by their dihedrals' bins.
#include "command_words.h"
#include "frame_values.h"
#include "lorimax/actions.h"
#include "lorimax/geometry.h"
#include "messages.h"
#include "pair_grid.h"
#include "random_stream.h"

#include <cmath>
#include <limits>
#include <map>
#include <numbers>
#include <string>
#include <vector>

namespace lorimax {

// ---- randomizeions -------------------------------------------------------------------------

struct Action_RandomizeIons::State {
    AtomMask ions, around;
    bool haveAround = false, image = true;
    double by = 0.0, overlap = 3.5;
    struct Group {
        // Atom indices count from 0. The first atom is the one that distances are measured from
        // and that lands on the partner's place.
        int first, end; // atoms [first, end), the first the group's site
    };
    std::vector<Group> ionGroups, solvent;
    // Indices into solvent. The front part holds the molecules already swapped in this frame, the
    // rest are still free.
    std::vector<std::size_t> order; // solvent molecules, shuffled each frame
    std::vector<int> placed;        // the sites of the ions placed this frame
};

Action_RandomizeIons::Action_RandomizeIons() : s_(std::make_unique<State>()) {}
Action_RandomizeIons::~Action_RandomizeIons() = default;

void Action_RandomizeIons::Help() const {
    output_line(
        "randomizeions <ion mask> [around <mask> by <d>] [overlap <d>] [noimage] [ig <seed>]\n"
        "  Swaps each ion (a residue of the mask) with a solvent molecule drawn at random from\n"
        "  the library's random stream: the molecule's first atom at least `by` Å from every\n"
        "  atom of the around mask and `overlap` Å (3.5) from the ions placed before it, by\n"
        "  the shortest image unless noimage. The ion's first atom and the molecule's trade\n"
        "  places; each moves as a whole.");
}

Action::RetType Action_RandomizeIons::Init(ArgList& args, ActionInit&, int) {
    skip_keyword(args, {"randomizeions"});
    State& s = *s_;
    const std::string around = args.GetStringKey("around");
    s.by = args.getKeyDouble("by", 0.0);
    s.overlap = args.getKeyDouble("overlap", 3.5);
    s.image = !args.hasKey("noimage");
    // The finite test comes first because a NaN would slip through the range comparisons.
    if (!std::isfinite(s.by) || !std::isfinite(s.overlap) || s.by < 0.0 || s.overlap < 0.0 ||
        s.by > 1000.0 || s.overlap > 1000.0) {
        refuse("Error: randomizeions: by and overlap must be distances from 0 to 1000 Å.");
        return ERR;
    }
    if (args.Contains("ig")) {
        const int seed = args.getKeyInt("ig", std::numeric_limits<int>::min());
        if (seed == std::numeric_limits<int>::min() || SeedDefaultRng(seed) != 0)
            return ERR;
    }
    const std::string m = args.GetMaskNext();
    if (m.empty()) {
        refuse("Error: randomizeions: the mask of the ions is needed (e.g. :Na+,Cl-).");
        return ERR;
    }
    s.ions = AtomMask(m);
    s.haveAround = !around.empty();
    if (s.haveAround)
        s.around = AtomMask(around);
    return words_left(args) ? ERR : OK;
}

Action::RetType Action_RandomizeIons::Setup(ActionSetup& setup) {
    State& s = *s_;
    const Topology& top = *setup.Top();
    RetType r = masked_setup(s.ions, top, "randomizeions");
    if (r == OK && s.haveAround)
        r = masked_setup(s.around, top, "randomizeions");
    if (r != OK)
        return r;
    // One flag an atom, so residues and molecules can be tested against the ion mask by direct
    // lookup.
    std::vector<char> ion(static_cast<std::size_t>(top.Natom()), 0);
    for (const int a : s.ions)
        ion[static_cast<std::size_t>(a)] = 1;
    s.ionGroups.clear();
    s.solvent.clear();
    // One masked atom is enough to make the whole residue an ion group, so a mask naming part of
    // an ion still moves all of it.
    for (int res = 0; res < top.Nres(); ++res) {
        const Residue& rr = top.Res(res);
        bool any = false;
        for (int a = rr.FirstAtom(); a < rr.LastAtom(); ++a)
            any = any || ion[static_cast<std::size_t>(a)];
        if (any)
            s.ionGroups.push_back({rr.FirstAtom(), rr.LastAtom()});
    }
    for (const Molecule& mol : top.Molecules()) {
        // Only molecules made of one unbroken run of atoms are used, since a Group is a single
        // range.
        if (!mol.IsSolvent() || mol.MolUnit().Nsegments() != 1)
            continue;
        const Segment& seg = mol.MolUnit().Segments()[0];
        bool any = false;
        for (int a = seg.Begin(); a < seg.End(); ++a)
            any = any || ion[static_cast<std::size_t>(a)];
        // A solvent molecule holding a masked atom is left out, so that no molecule can be ion and
        // swap partner at once.
        if (!any)
            s.solvent.push_back({seg.Begin(), seg.End()});
    }
    if (s.solvent.empty()) {
        refuse("Error: randomizeions: the topology has no solvent molecules to swap the ions "
               "with.");
        return ERR;
    }
    return OK;
}

// For each ion, draws free solvent molecules until one fits the distance limits, then trades their
// places. Distances are read from the frame as it changes, so later ions see where earlier ones
// were put.
Action::RetType Action_RandomizeIons::DoAction(int frameNum, ActionFrame& frm) {
    State& s = *s_;
    Frame& f = *frm.ModifyFrm();
    const bool image = s.image && f.BoxCrd().HasBox();
    // Squared distance, compared below with squared limits, which spares a root for each pair.
    auto dist2 = [&](int a, int b) {
        double d[3];
        for (int i = 0; i < 3; ++i)
            d[i] = f.XYZ(a)[i] - f.XYZ(b)[i];
        if (image)
            nearest_image(f.BoxCrd(), d);
        return d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    };
    // Reset to the plain order for each frame, so the draws depend on the random stream alone and
    // not on the frame before.
    s.order.resize(s.solvent.size());
    for (std::size_t k = 0; k < s.order.size(); ++k)
        s.order[k] = k;
    s.placed.clear();
    std::size_t used = 0; // order[0, used) are taken
    for (const State::Group& g : s.ionGroups) {
        bool done = false;
        // Draws without replacement until a molecule fits.
        for (std::size_t k = used; k < s.order.size() && !done; ++k) {
            double u = 0.0;
            if (DrawUniform(u) != 0)
                return ERR;
            // Picks evenly from positions k to the end. With 10 molecules, k = 2 and u = 0.5, it
            // takes 2 + 4 = 6. The min holds the pick at the last position, 9, should u reach 1.
            const std::size_t pick =
                k + std::min(static_cast<std::size_t>(u * static_cast<double>(s.order.size() - k)),
                             s.order.size() - k - 1);
            std::swap(s.order[k], s.order[pick]);
            // Refers to the entry in solvent, not in order, so the later swap within order leaves
            // w unchanged.
            const State::Group& w = s.solvent[s.order[k]];
            bool ok = true;
            if (s.haveAround)
                for (const int a : s.around)
                    ok = ok && dist2(w.first, a) >= s.by * s.by;
            // Only ions placed earlier in this frame are checked; those still waiting to be moved
            // are not.
            for (const int p : s.placed)
                ok = ok && dist2(w.first, p) >= s.overlap * s.overlap;
            if (!ok)
                continue;
            // Moves the accepted molecule into the taken part. The ones rejected for this ion stay
            // behind it and can be drawn again for the next, whose limits may be met.
            std::swap(s.order[used], s.order[k]);
            ++used;
            // Must be computed before either group moves. The ion gets plus shift and the molecule
            // minus shift, so the first atoms trade places exactly and each group keeps its shape
            // and orientation.
            const Vec3 shift = f.XYZvec(w.first) - f.XYZvec(g.first);
            for (int a = g.first; a < g.end; ++a)
                f.SetXYZ(a, f.XYZvec(a) + shift);
            for (int a = w.first; a < w.end; ++a)
                f.SetXYZ(a, f.XYZvec(a) - shift);
            // Stores the atom, not its position; dist2 then finds the ion at its new place.
            s.placed.push_back(g.first);
            done = true;
        }
        if (!done) {
            refuse("Error: randomizeions: frame " + std::to_string(frameNum + 1) +
                   ": no solvent molecule is far enough from the around mask and the other "
                   "ions for the ion at atom " +
                   std::to_string(g.first + 1) + "; lower by or overlap.");
            return ERR;
        }
    }
    return OK;
}

// ---- clusterdihedral -----------------------------------------------------------------------

struct Action_ClusterDihedral::State {
    int bins = 10;
    std::vector<AtomMask> masks; // four a dihedral
    // Maps a combination of bins to its cluster number. It is not cleared by Setup, so the
    // numbering runs on across topologies.
    std::map<std::vector<int>, int> clusters;
    std::vector<int> key;
    Held<DataSet> set;
};

Action_ClusterDihedral::Action_ClusterDihedral() : s_(std::make_unique<State>()) {}
Action_ClusterDihedral::~Action_ClusterDihedral() = default;

void Action_ClusterDihedral::Help() const {
    output_line("clusterdihedral [name <set>] [bins <n>] <m1> <m2> <m3> <m4> [<m1> ... <m4>]\n"
                "  Bins each dihedral (four masks' centres) into n bins of 360/n degrees from\n"
                "  -180 (10); each combination of bins is a cluster, numbered from 0 in the order\n"
                "  the frames first show it.");
}

Action::RetType Action_ClusterDihedral::Init(ArgList& args, ActionInit& init, int) {
    skip_keyword(args, {"clusterdihedral"});
    State& s = *s_;
    const std::string name = args.GetStringKey("name");
    s.bins = args.getKeyInt("bins", 10);
    if (s.bins < 1 || s.bins > 3600) {
        refuse("Error: clusterdihedral: bins " + std::to_string(s.bins) +
               " is not a count from 1 to 3600.");
        return ERR;
    }
    for (std::string m = args.GetMaskNext(); !m.empty(); m = args.GetMaskNext())
        s.masks.emplace_back(m);
    // Masks are consumed in fours, in the order given; a remainder would leave a dihedral
    // incomplete.
    if (s.masks.empty() || s.masks.size() % 4 != 0) {
        refuse("Error: clusterdihedral: " + std::to_string(s.masks.size()) +
               " masks given; each dihedral needs four.");
        return ERR;
    }
    if (!held_result(s.set, init.DSL(), DataSet::INTEGER, name, "CD", "clusterdihedral"))
        return ERR;
    return words_left(args) ? ERR : OK;
}

Action::RetType Action_ClusterDihedral::Setup(ActionSetup& setup) {
    return masks_setup(s_->masks, *setup.Top(), "clusterdihedral");
}

Action::RetType Action_ClusterDihedral::DoAction(int frameNum, ActionFrame& frm) {
    State& s = *s_;
    const Frame& f = *frm.ModifyFrm();
    s.key.resize(s.masks.size() / 4);
    for (std::size_t d = 0; d < s.key.size(); ++d) {
        Vec3 p[4];
        for (int k = 0; k < 4; ++k)
            p[k] = mask_centre(f, s.masks[4 * d + static_cast<std::size_t>(k)]);
        const double t =
            Torsion(p[0].Dptr(), p[1].Dptr(), p[2].Dptr(), p[3].Dptr()) * 180.0 / std::numbers::pi;
        // Shifts the angle to 0 to 360 before binning. With 10 bins, -60 degrees gives 120 * 10 /
        // 360 = 3.33, so bin 3.
        const int b = static_cast<int>(std::floor((t + 180.0) * s.bins / 360.0));
        // An angle of exactly 180 degrees would give bin 10 of 10, so it is put into the last bin,
        // 9.
        s.key[d] = std::min(std::max(b, 0), s.bins - 1);
    }
    // The size is taken before the insertion, so a new key gets the next free number, while a
    // known key keeps its old one. Bins 3, 7, 3 in turn give clusters 0, 1, 0.
    const auto it = s.clusters.emplace(s.key, static_cast<int>(s.clusters.size())).first;
    put_at_frame(s.set, frameNum, it->second);
    return OK;
}

// ---- dnaiontracker -------------------------------------------------------------------------

struct Action_DNAionTracker::State {
    AtomMask p1, p2, ions;
    double offset = 5.0;
    bool shortest = false;
    Held<DataSet> set;
};

Action_DNAionTracker::Action_DNAionTracker() : s_(std::make_unique<State>()) {}
Action_DNAionTracker::~Action_DNAionTracker() = default;

void Action_DNAionTracker::Help() const {
    output_line(
        "dnaiontracker [name <set>] <mask1> <mask2> <ion mask> [poffset <d>] [count|shortest]\n"
        "  mask1 and mask2: the phosphates (or any groups) across a groove. count (the\n"
        "  default): the ions whose projection on the line between the two centres falls\n"
        "  between them, at most poffset (5 Å) from the line; shortest: the shortest distance\n"
        "  of an ion from the centres' midpoint. Plain distances, without images.");
}

Action::RetType Action_DNAionTracker::Init(ArgList& args, ActionInit& init, int) {
    skip_keyword(args, {"dnaiontracker"});
    State& s = *s_;
    const std::string name = args.GetStringKey("name");
    s.offset = args.getKeyDouble("poffset", 5.0);
    if (!std::isfinite(s.offset) || s.offset <= 0.0 || s.offset > 1000.0) {
        refuse("Error: dnaiontracker: poffset must be above 0 and at most 1000 Å.");
        return ERR;
    }
    const bool count = args.hasKey("count");
    s.shortest = args.hasKey("shortest");
    if (count && s.shortest) {
        refuse("Error: dnaiontracker: count and shortest are two results; give one.");
        return ERR;
    }
    const std::string m1 = args.GetMaskNext(), m2 = args.GetMaskNext(), m3 = args.GetMaskNext();
    // Masks are taken in order, so if the third is there the first two are as well.
    if (m3.empty()) {
        refuse("Error: dnaiontracker: three masks are needed: the two groups and the ions.");
        return ERR;
    }
    s.p1 = AtomMask(m1);
    s.p2 = AtomMask(m2);
    s.ions = AtomMask(m3);
    // The result's type follows the mode: a distance needs a double, a count an integer.
    if (!held_result(s.set, init.DSL(), s.shortest ? DataSet::DOUBLE : DataSet::INTEGER, name,
                     "DNAion", "dnaiontracker"))
        return ERR;
    return words_left(args) ? ERR : OK;
}

Action::RetType Action_DNAionTracker::Setup(ActionSetup& setup) {
    for (AtomMask* m : {&s_->p1, &s_->p2, &s_->ions}) {
        const RetType r = masked_setup(*m, *setup.Top(), "dnaiontracker");
        if (r != OK)
            return r;
    }
    return OK;
}

// Finds both results for each ion in one pass and stores the one asked for.
Action::RetType Action_DNAionTracker::DoAction(int frameNum, ActionFrame& frm) {
    State& s = *s_;
    const Frame& f = *frm.ModifyFrm();
    const Vec3 a = mask_centre(f, s.p1), b = mask_centre(f, s.p2);
    const Vec3 axis = b - a;
    const double len2 = axis.Magnitude2();
    // With no distance between the centres there is no line to project on, and the division by
    // len2 below would fail.
    if (len2 == 0.0) {
        refuse("Error: dnaiontracker: frame " + std::to_string(frameNum + 1) +
               ": the two groups' centres coincide.");
        return ERR;
    }
    const Vec3 mid = (a + b) * 0.5;
    long inside = 0;
    double nearest = std::numeric_limits<double>::infinity();
    for (const int i : s.ions) {
        const Vec3 r = f.XYZvec(i) - a;
        // Position along the line as a fraction: 0 at the first centre, 1 at the second.
        const double t = (r * axis) / len2;
        // What remains of r after its part along the line is removed; its length is the distance
        // from the line.
        const Vec3 off = r - axis * t;
        // With centres 10 Å apart along x, an ion at (4, 3, 0) from the first has t = 0.4 and lies
        // 3 Å off, so it counts at the default 5 Å. One at (12, 0, 0) has t = 1.2 and does not.
        if (t >= 0.0 && t <= 1.0 && off.Magnitude2() <= s.offset * s.offset)
            ++inside;
        // Measured from the midpoint over all ions of the mask, whether or not they lie between
        // the centres.
        nearest = std::min(nearest, std::sqrt((f.XYZvec(i) - mid).Magnitude2()));
    }
    put_at_frame(s.set, frameNum, s.shortest ? nearest : static_cast<double>(inside));
    return OK;
}

} // namespace lorimax

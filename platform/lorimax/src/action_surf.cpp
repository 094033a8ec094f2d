// surf: the solvent-accessible surface of each atom of a mask (Shrake-Rupley), a set an atom.
#include "command_words.h"
#include "lcpo.h"
#include "lorimax/actions.h"
#include "lorimax/data_set_list.h"
#include "messages.h"
#include "sasa.h"

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace lorimax {

// State is filled in two stages: Init turns the command's words into options, the sphere points
// and the set name; Setup adds what depends on the topology, namely the radii, the LCPO parameters
// and, the first time, the sets. Measure reads all this as const and Record writes the areas into
// the sets.
struct Action_Surf::State {
    AtomMask mask;
    double probe = 1.4;
    int npoints = 960;
    std::vector<double> given; // radii of the mask's atoms from the command, else empty
    std::string name;
    DataSetList* dsl = nullptr;
    // In the mask's order: sets[k] holds the area of atom s.mask[k], the order that radii,
    // lcpo_params and the area buffer share.
    std::vector<Held<DataSet>> sets;
    // The radii already include the probe, so sasa::areas is given no probe of its own, while
    // lcpo::areas takes it as a separate argument.
    std::vector<double> radii, points;
    bool lcpo = false;
    std::vector<lcpo::Params> lcpo_params;
    std::unique_ptr<Frame_work> work; // of the frames run one after another
};

namespace {
// What one frame needs while it is measured. Measure writes here and not into State, and Record
// reads area from it afterwards, so two frames with a work each do not overwrite one another's
// results.
struct Surf_work : Frame_work {
    std::vector<double> xyz, area;
    sasa::Work work;
    lcpo::Work lcpo_work;
};
} // namespace

Action_Surf::Action_Surf() : s_(std::make_unique<State>()) {}
Action_Surf::~Action_Surf() = default;

void Action_Surf::Help() const {
    output_line("surf [name <set>] [<mask>] [probe <r>] [points <n>] [radii <r1>,<r2>,...]\n"
                "     [lcpo]\n"
                "  Solvent-accessible surface (Å²) of each atom of the mask by Shrake-Rupley,\n"
                "  the other atoms of the mask covering it: n points (960) on spheres of the\n"
                "  atom's radius (Bondi's by element, or the list, one a mask atom) plus the\n"
                "  probe's (1.4). A set an atom. lcpo (or surf_lcpo): the LCPO estimate instead,\n"
                "  from the sphere areas and their pair and triple overlaps with the published\n"
                "  radii and weights by element, hybridisation and bonded heavy atoms\n"
                "  (hydrogens 0; points and radii do not apply).");
}

Action::RetType Action_Surf::Init(ArgList& args, ActionInit& init, int) {
    State& s = *s_;
    // The command's own name can choose LCPO, so it is looked at before skip_keyword passes over
    // it.
    const bool lcpo = args.Nargs() > 0 && (args[0] == "surf_LCPO" || args[0] == "surf_lcpo");
    skip_keyword(args, {"surf", "surf_LCPO", "surf_lcpo"});
    s.lcpo = args.hasKey("lcpo") || lcpo;
    s.name = args.GetStringKey("name");
    s.probe = args.getKeyDouble("probe", 1.4);
    s.npoints = args.getKeyInt("points", 960);
    const std::string list = args.GetStringKey("radii");
    if (!std::isfinite(s.probe) || s.probe < 0.0 || s.probe > 100.0 || s.npoints < 1 ||
        s.npoints > 100000) {
        refuse("Error: surf: the probe must be a radius from 0 to 100 and the points a count "
               "from 1 to 100000.");
        return ERR;
    }
    s.given.clear();
    if (s.lcpo && (!list.empty() || args.Contains("points"))) {
        refuse("Error: surf: lcpo takes its radii from its table; radii and points do not "
               "apply to it.");
        return ERR;
    }
    if (!list.empty()) {
        std::size_t at = 0;
        // The bound is <= so that an empty last item is still seen. "1.5,1.7" has 7 characters:
        // words at 0 and 4, then at becomes 8 and the loop ends. "1.5," has 4: at becomes 4, the
        // word there is empty and the list is refused.
        while (at <= list.size()) {
            const std::size_t comma = std::min(list.find(',', at), list.size());
            const std::string w = list.substr(at, comma - at);
            char* end = nullptr;
            const double r = std::strtod(w.c_str(), &end);
            // strtod stops at the first character it cannot use, so end must have reached the end
            // of the word: "1.5x" is refused and not read as 1.5.
            if (w.empty() || end != w.c_str() + w.size() || !std::isfinite(r) || r <= 0.0 ||
                r > 100.0) {
                refuse("Error: surf: radius " + std::to_string(s.given.size() + 1) + " '" + w +
                       "' is not a number above 0 and at most 100.");
                return ERR;
            }
            s.given.push_back(r);
            at = comma + 1;
        }
    }
    const std::string m = args.GetMaskNext();
    s.mask = AtomMask(m.empty() ? "*" : m);
    s.dsl = init.DSL();
    if (!have_result_list(s.dsl, "surf"))
        return ERR;
    s.name = free_set_name(s.name, *s.dsl, "SA");
    // The points depend on their count alone, so they are made once here and serve all atoms,
    // frames and set-ups.
    s.points = sasa::sphere_points(s.npoints);
    return words_left(args) ? ERR : OK;
}

Action::RetType Action_Surf::Setup(ActionSetup& setup) {
    State& s = *s_;
    const Topology& top = *setup.Top();
    if (top.SetupIntegerMask(s.mask) != 0)
        return ERR;
    const int n = s.mask.Nselected();
    if (n == 0) {
        error_line("Warning: surf: mask '" + s.mask.MaskString() + "' selects no atoms.");
        return SKIP;
    }
    // The number of atoms is known once the mask is resolved on a topology, so the length of the
    // list is checked here and not in Init.
    if (!s.given.empty() && static_cast<int>(s.given.size()) != n) {
        refuse("Error: surf: " + std::to_string(s.given.size()) + " radii are given for the " +
               std::to_string(n) + " atoms of the mask.");
        return ERR;
    }
    // The sets of the first set-up are kept for later ones, which must therefore select as many
    // atoms to give each area its set.
    if (!s.sets.empty() && static_cast<int>(s.sets.size()) != n) {
        refuse("Error: surf: the mask selects " + std::to_string(n) +
               " atoms, at the first "
               "set-up " +
               std::to_string(s.sets.size()) + ".");
        return ERR;
    }
    s.radii.resize(static_cast<std::size_t>(n));
    // A listed radius of 1.7 with the probe at 1.4 is kept as 3.1, the radius of the sphere on
    // which the points lie.
    for (int k = 0; k < n; ++k)
        s.radii[static_cast<std::size_t>(k)] =
            (s.given.empty() ? sasa::element_radius(top[s.mask[k]].AtomicNumber())
                             : s.given[static_cast<std::size_t>(k)]) +
            s.probe;
    if (s.sets.empty())
        for (int k = 0; k < n; ++k) {
            // The index counts within the mask from 1, the legend names the atom in the topology
            // from 1: a mask of atoms 4 and 9, counted from 0, makes indices 1 and 2 with legends
            // SA:5 and SA:10.
            MetaData meta(s.name, "", k + 1);
            meta.SetLegend("SA:" + std::to_string(s.mask[k] + 1));
            DataSet* set = s.dsl->AddSet(DataSet::DOUBLE, meta, "SA");
            if (set == nullptr)
                return ERR;
            s.sets.emplace_back(set);
        }
    s.lcpo_params.clear();
    if (s.lcpo)
        for (int k = 0; k < n; ++k)
            s.lcpo_params.push_back(lcpo::params_of(top, s.mask[k]));
    return OK;
}

std::unique_ptr<Frame_work> Action_Surf::NewWork() const {
    return std::make_unique<Surf_work>();
}

Action::RetType Action_Surf::Measure(const Frame& f, Frame_work& work) const {
    const State& s = *s_;
    // The cast relies on the work coming from NewWork, which makes a Surf_work.
    auto& w = static_cast<Surf_work&>(work);
    const auto n = static_cast<std::size_t>(s.mask.Nselected());
    w.xyz.resize(3 * n);
    // Sized and zeroed for each frame, as the work is used again and still holds the areas of the
    // frame before.
    w.area.assign(n, 0.0);
    for (std::size_t k = 0; k < n; ++k)
        for (std::size_t i = 0; i < 3; ++i)
            w.xyz[3 * k + i] = f.XYZ(s.mask[static_cast<int>(k)])[i];
    if (s.lcpo)
        lcpo::areas(w.xyz, s.lcpo_params, s.probe, f.BoxCrd(), w.lcpo_work, w.area);
    else
        sasa::areas(w.xyz, s.radii, s.points, f.BoxCrd(), w.work, w.area);
    return OK;
}

Action::RetType Action_Surf::Record(int frameNum, Frame_work& work) {
    State& s = *s_;
    const auto& w = static_cast<const Surf_work&>(work);
    // A negative frame number is stored at 0, since the index is unsigned.
    const auto at = static_cast<std::size_t>(frameNum < 0 ? 0 : frameNum);
    for (std::size_t k = 0; k < s.sets.size() && k < w.area.size(); ++k)
        if (auto* d = dynamic_cast<DataSet_1D*>(s.sets[k].get()))
            d->SetY(at, w.area[k]);
    return OK;
}

Action::RetType Action_Surf::DoAction(int frameNum, ActionFrame& frm) {
    return measure_and_record(frameNum, *frm.ModifyFrm(), s_->work);
}

} // namespace lorimax

// surf: the solvent-accessible surface of each atom of a mask (Shrake-Rupley), a set an atom.
#include "command_words.h"
#include "lorimax/actions.h"
#include "lorimax/data_set_list.h"
#include "messages.h"
#include "sasa.h"

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace lorimax {

namespace {
// Radii (Å) by atomic number: Bondi's for the common elements, 1.8 for the rest.
double element_radius(int z) {
    switch (z) {
    case 1:
        return 1.20;
    case 6:
        return 1.70;
    case 7:
        return 1.55;
    case 8:
        return 1.52;
    case 9:
        return 1.47;
    case 11:
        return 2.27;
    case 12:
        return 1.73;
    case 15:
        return 1.80;
    case 16:
        return 1.80;
    case 17:
        return 1.75;
    case 19:
        return 2.75;
    case 35:
        return 1.85;
    default:
        return 1.80;
    }
}
} // namespace

struct Action_Surf::State {
    AtomMask mask;
    double probe = 1.4;
    int npoints = 960;
    std::vector<double> given; // radii of the mask's atoms from the command, else empty
    std::string name;
    DataSetList* dsl = nullptr;
    std::vector<Held<DataSet>> sets;
    std::vector<double> radii, points;
    std::unique_ptr<Frame_work> work; // of the frames run one after another
};

namespace {
struct Surf_work : Frame_work {
    std::vector<double> xyz, area;
    sasa::Work work;
};
} // namespace

Action_Surf::Action_Surf() : s_(std::make_unique<State>()) {}
Action_Surf::~Action_Surf() = default;

void Action_Surf::Help() const {
    output_line("surf [name <set>] [<mask>] [probe <r>] [points <n>] [radii <r1>,<r2>,...]\n"
                "  Solvent-accessible surface (Å²) of each atom of the mask by Shrake-Rupley,\n"
                "  the other atoms of the mask covering it: n points (960) on spheres of the\n"
                "  atom's radius (Bondi's by element, or the list, one a mask atom) plus the\n"
                "  probe's (1.4). A set an atom. The LCPO estimate (lcpo, surf_lcpo) is not\n"
                "  computed in this build.");
}

Action::RetType Action_Surf::Init(ArgList& args, ActionInit& init, int) {
    State& s = *s_;
    const bool lcpo = args.Nargs() > 0 && (args[0] == "surf_LCPO" || args[0] == "surf_lcpo");
    skip_keyword(args, {"surf", "surf_LCPO", "surf_lcpo"});
    if (lcpo || args.hasKey("lcpo")) {
        refuse("Error: surf: the LCPO estimate is not computed in this build; the Shrake-Rupley "
               "surface is (surf without lcpo).");
        return ERR;
    }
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
    if (!list.empty()) {
        std::size_t at = 0;
        while (at <= list.size()) {
            const std::size_t comma = std::min(list.find(',', at), list.size());
            const std::string w = list.substr(at, comma - at);
            char* end = nullptr;
            const double r = std::strtod(w.c_str(), &end);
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
    if (!s.given.empty() && static_cast<int>(s.given.size()) != n) {
        refuse("Error: surf: " + std::to_string(s.given.size()) + " radii are given for the " +
               std::to_string(n) + " atoms of the mask.");
        return ERR;
    }
    if (!s.sets.empty() && static_cast<int>(s.sets.size()) != n) {
        refuse("Error: surf: the mask selects " + std::to_string(n) +
               " atoms, at the first "
               "set-up " +
               std::to_string(s.sets.size()) + ".");
        return ERR;
    }
    s.radii.resize(static_cast<std::size_t>(n));
    for (int k = 0; k < n; ++k)
        s.radii[static_cast<std::size_t>(k)] =
            (s.given.empty() ? element_radius(top[s.mask[k]].AtomicNumber())
                             : s.given[static_cast<std::size_t>(k)]) +
            s.probe;
    if (s.sets.empty())
        for (int k = 0; k < n; ++k) {
            MetaData meta(s.name, "", k + 1);
            meta.SetLegend("SA:" + std::to_string(s.mask[k] + 1));
            DataSet* set = s.dsl->AddSet(DataSet::DOUBLE, meta, "SA");
            if (set == nullptr)
                return ERR;
            s.sets.emplace_back(set);
        }
    return OK;
}

std::unique_ptr<Frame_work> Action_Surf::NewWork() const {
    return std::make_unique<Surf_work>();
}

Action::RetType Action_Surf::Measure(const Frame& f, Frame_work& work) const {
    const State& s = *s_;
    auto& w = static_cast<Surf_work&>(work);
    const auto n = static_cast<std::size_t>(s.mask.Nselected());
    w.xyz.resize(3 * n);
    w.area.assign(n, 0.0);
    for (std::size_t k = 0; k < n; ++k)
        for (std::size_t i = 0; i < 3; ++i)
            w.xyz[3 * k + i] = f.XYZ(s.mask[static_cast<int>(k)])[i];
    sasa::areas(w.xyz, s.radii, s.points, f.BoxCrd(), w.work, w.area);
    return OK;
}

Action::RetType Action_Surf::Record(int frameNum, Frame_work& work) {
    State& s = *s_;
    const auto& w = static_cast<const Surf_work&>(work);
    const auto at = static_cast<std::size_t>(frameNum < 0 ? 0 : frameNum);
    for (std::size_t k = 0; k < s.sets.size() && k < w.area.size(); ++k)
        if (auto* d = dynamic_cast<DataSet_1D*>(s.sets[k].get()))
            d->SetY(at, w.area[k]);
    return OK;
}

Action::RetType Action_Surf::DoAction(int frameNum, ActionFrame& frm) {
    State& s = *s_;
    if (!s.work)
        s.work = NewWork();
    Measure(*frm.ModifyFrm(), *s.work);
    return Record(frameNum, *s.work);
}

} // namespace lorimax

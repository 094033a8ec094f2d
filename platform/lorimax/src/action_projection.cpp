// projection and orderparameter: frames against modes, and C-H bond order along an axis.
#include "lorimax/actions.h"
#include "lorimax/data_set_2d.h"
#include "result_sets.h"

#include <cmath>
#include <string>
#include <vector>

namespace lorimax {

using result_sets::gather;
using result_sets::make_sets;
using result_sets::put;

// ---- projection ----------------------------------------------------------------------------

struct Action_Projection::State {
    AtomMask mask;
    // Held from Init to the last frame. Setup and DoAction cast it to DataSet_Modes without a
    // check, relying on the dynamic_cast in Init.
    Held<DataSet> modes;
    // Mode numbers from 1, both ends included. An end of 0 is replaced in Init by the number of
    // modes.
    int beg = 1, end = 0;
    bool mass = false;
    std::vector<Held<DataSet>> sets;
    // x is the frame's working copy of the coordinates, three per atom; w holds one weight per
    // atom.
    std::vector<double> x, w;
};

Action_Projection::Action_Projection() : s_(std::make_unique<State>()) {}
Action_Projection::~Action_Projection() = default;
void Action_Projection::Print() {}

void Action_Projection::Help() const {
    output_line(
        "projection modes <modes set> [name <set>] [beg <n>] [end <n>] [mass] [<mask>]\n"
        "  Projection (Å, or amu^1/2 Å with mass) of each frame's mask coordinates less the\n"
        "  modes' average on modes beg to end (1 to all) of the modes set (from matrix or\n"
        "  diagmatrix): one set a mode. The frames are taken as they come (fit them first\n"
        "  with align as the modes' frames were).");
}

Action::RetType Action_Projection::Init(ArgList& args, ActionInit& init, int) {
    skip_keyword(args, {"projection"});
    State& s = *s_;
    const std::string name = args.GetStringKey("name");
    const std::string modes = args.GetStringKey("modes");
    s.beg = args.getKeyInt("beg", 1);
    s.end = args.getKeyInt("end", 0);
    s.mass = args.hasKey("mass");
    // Must come before the lookup below, which goes through the list.
    if (!have_result_list(init.DSL(), "projection"))
        return ERR;
    // Null both when no set has this name and when the set found is of another kind, so one
    // message covers the two.
    auto* m = dynamic_cast<DataSet_Modes*>(init.DSL()->GetDataSet(modes));
    if (modes.empty() || m == nullptr) {
        refuse("Error: projection: '" + modes +
               "' is not a modes set of the list (modes <set>, made by matrix or diagmatrix).");
        return ERR;
    }
    const int nm = m->Nmodes();
    if (s.end == 0)
        s.end = nm;
    // With 10 modes, "beg 3" alone gives 3 to 10, and "end 12" is refused. A set without modes is
    // refused too, since end becomes 0 and falls below beg.
    if (s.beg < 1 || s.end < s.beg || s.end > nm) {
        refuse("Error: projection: modes " + std::to_string(s.beg) + " to " +
               std::to_string(s.end) + " are not within 1 to " + std::to_string(nm) + " of set '" +
               modes + "'.");
        return ERR;
    }
    s.modes = Held<DataSet>(m);
    const std::string mask = args.GetMaskNext();
    s.mask = AtomMask(mask.empty() ? "*" : mask);
    std::vector<std::string> labels;
    // The labels carry the mode's own number, while the sets count from 0: with beg 3, Mode3 is
    // entry 0.
    for (int k = s.beg; k <= s.end; ++k)
        labels.push_back("Mode" + std::to_string(k));
    if (!make_sets(init, name, "Proj", labels, s.sets, "projection"))
        return ERR;
    return words_left(args) ? ERR : OK;
}

Action::RetType Action_Projection::Setup(ActionSetup& setup) {
    State& s = *s_;
    const Topology& top = *setup.Top();
    const RetType r = mask_setup(s.mask, top, "projection");
    if (r != OK)
        return r;
    const auto& m = static_cast<const DataSet_Modes&>(*s.modes);
    const std::size_t n3 = 3 * static_cast<std::size_t>(s.mask.Nselected());
    // DoAction runs through the average and each eigenvector with the index of the frame's
    // coordinates, so all three lengths must agree. A mask of 20 atoms needs vectors and an
    // average of 60 values. Only the lengths can be compared here; the atoms must also be in the
    // order the modes were made with.
    if (static_cast<std::size_t>(m.VectorSize()) != n3 || m.AvgCrd().size() != n3) {
        refuse("Error: projection: mask '" + s.mask.MaskString() + "' gives " + std::to_string(n3) +
               " coordinates; the modes have vectors of " + std::to_string(m.VectorSize()) +
               " and an average of " + std::to_string(m.AvgCrd().size()) + ".");
        return ERR;
    }
    // A weight of 1 leaves the displacements in Å. With mass, the root of each atom's mass gives
    // the mass-weighted displacement.
    s.w.assign(static_cast<std::size_t>(s.mask.Nselected()), 1.0);
    if (s.mass)
        for (int k = 0; k < s.mask.Nselected(); ++k)
            s.w[static_cast<std::size_t>(k)] = std::sqrt(top[s.mask[k]].Mass());
    return OK;
}

// Each value is the dot product of the weighted displacement from the average with one
// eigenvector. A displacement of (1, 2, 0) on a one-atom mode (0, 1, 0) gives 2 without mass.
Action::RetType Action_Projection::DoAction(int frameNum, ActionFrame& frm) {
    State& s = *s_;
    gather(*frm.ModifyFrm(), s.mask, s.x);
    const auto& m = static_cast<const DataSet_Modes&>(*s.modes);
    const std::vector<double>& avg = m.AvgCrd();
    // Integer division turns a coordinate index into its atom: 3, 4 and 5 all take weight 1. The
    // displacement is worked out in place once and then shared by all modes.
    for (std::size_t i = 0; i < s.x.size(); ++i)
        s.x[i] = (s.x[i] - avg[i]) * s.w[i / 3];
    for (int k = s.beg; k <= s.end; ++k) {
        // Eigenvectors are indexed from 0, mode numbers from 1.
        const double* v = m.Eigenvector(k - 1);
        double p = 0.0;
        for (std::size_t i = 0; i < s.x.size(); ++i)
            p += s.x[i] * v[i];
        put(s.sets[static_cast<std::size_t>(k - s.beg)], frameNum, p);
    }
    return OK;
}

// ---- orderparameter ------------------------------------------------------------------------

struct Action_OrderParameter::State {
    AtomMask mask;
    std::string name;
    ActionInit init;
    // Index of the coordinate along the axis: 0 for x, 1 for y, 2 for z.
    int axis = 2;
    // carbons, hydros, labels and sets run in parallel: entry k of each belongs to the same
    // carbon.
    std::vector<int> carbons;             // atoms
    std::vector<std::vector<int>> hydros; // their hydrogens
    std::vector<std::string> labels;
    std::vector<Held<DataSet>> sets;
};

Action_OrderParameter::Action_OrderParameter() : s_(std::make_unique<State>()) {}
Action_OrderParameter::~Action_OrderParameter() = default;
void Action_OrderParameter::Print() {}

void Action_OrderParameter::Help() const {
    output_line("orderparameter [name <set>] [<mask>] [axis x|y|z]\n"
                "  The order parameter S_CH = (3 cos^2 theta - 1) / 2 of each carbon of the mask\n"
                "  bonded to hydrogens, theta the angle of a C-H bond with the axis (z, the\n"
                "  membrane normal), averaged over the carbon's hydrogens: one set a carbon, a\n"
                "  value a frame (their mean over the frames is the order parameter).");
}

Action::RetType Action_OrderParameter::Init(ArgList& args, ActionInit& init, int) {
    skip_keyword(args, {"orderparameter", "lipidorder"});
    State& s = *s_;
    s.name = args.GetStringKey("name");
    const std::string axis = args.GetStringKey("axis", "z");
    if (axis != "x" && axis != "y" && axis != "z") {
        refuse("Error: orderparameter: axis '" + axis + "' is not x, y or z.");
        return ERR;
    }
    // The check above leaves a single letter from x to z, so the difference is 0, 1 or 2.
    s.axis = axis[0] - 'x';
    const std::string m = args.GetMaskNext();
    s.mask = AtomMask(m.empty() ? "*" : m);
    // The sets need one label per carbon, so they wait for Setup, which uses this copy and the
    // name.
    s.init = init;
    return words_left(args) ? ERR : OK;
}

Action::RetType Action_OrderParameter::Setup(ActionSetup& setup) {
    State& s = *s_;
    const Topology& top = *setup.Top();
    if (top.SetupIntegerMask(s.mask) != 0)
        return ERR;
    // Gathered in locals first, so that a topology that is not accepted leaves the hydrogens in
    // use untouched.
    std::vector<int> carbons;
    std::vector<std::vector<int>> hydros;
    std::vector<std::string> labels;
    for (int a : s.mask) {
        if (top[a].Element() != Atom::CARBON)
            continue;
        std::vector<int> h;
        // The hydrogens are found through the carbon's bonds and need not be in the mask: a mask
        // of carbons alone is enough.
        for (auto it = top[a].bondbegin(); it != top[a].bondend(); ++it)
            if (top[*it].Element() == Atom::HYDROGEN)
                h.push_back(*it);
        // Besides leaving out carbons with nothing to measure, this guarantees that the mean in
        // DoAction never divides by zero.
        if (h.empty())
            continue;
        carbons.push_back(a);
        hydros.push_back(h);
        // The residue is numbered from 1 by its place in the topology: atom C2 of a residue POPC
        // with index 4 becomes POPC:5@C2.
        labels.push_back(top.Res(top[a].ResNum()).Name().Truncated() + ":" +
                         std::to_string(top[a].ResNum() + 1) + "@" + top[a].Name().Truncated());
    }
    // The sets are made in the callback, which reads the labels kept in the state and not the
    // local list. Whether sets exist already tells a first set-up from a later one, whose carbons
    // must be the same.
    const RetType r = take_labelled(
        carbons, labels, s.carbons, s.labels, s.sets.empty(),
        "Warning: orderparameter: mask '" + s.mask.MaskString() +
            "' holds no carbon bonded to a hydrogen.",
        "Error: orderparameter: the carbons are not those of the first set-up.",
        [&] { return make_sets(s.init, s.name, "SCH", s.labels, s.sets, "orderparameter"); });
    // Replaced only on success, so the hydrogen lists stay in step with the carbons accepted.
    if (r == OK)
        s.hydros = std::move(hydros);
    return r;
}

Action::RetType Action_OrderParameter::DoAction(int frameNum, ActionFrame& frm) {
    State& s = *s_;
    const Frame& f = *frm.ModifyFrm();
    for (std::size_t k = 0; k < s.carbons.size(); ++k) {
        const double* c = f.XYZ(s.carbons[k]);
        double sum = 0.0;
        for (int h : s.hydros[k]) {
            const double* p = f.XYZ(h);
            const double d[3] = {p[0] - c[0], p[1] - c[1], p[2] - c[2]};
            const double r2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
            // The squared cosine comes straight from the components, with no root or arc cosine. A
            // bond along the axis gives 1, one at right angles gives -0.5, and d = (1, 0, 1) with
            // axis z gives cos2 = 0.5 and so 0.25. The test on r2 avoids 0/0 when the two atoms
            // coincide; that bond then counts as -0.5.
            const double cos2 = r2 > 0.0 ? d[s.axis] * d[s.axis] / r2 : 0.0;
            sum += 1.5 * cos2 - 0.5;
        }
        put(s.sets[k], frameNum, sum / static_cast<double>(s.hydros[k].size()));
    }
    return OK;
}

} // namespace lorimax

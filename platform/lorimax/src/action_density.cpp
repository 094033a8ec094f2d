// density: a mask's number, mass or charge per Å³ in slabs across a cell axis.
#include "command_words.h"
#include "lorimax/actions.h"
#include "messages.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace lorimax {

struct Action_Density::State {
    AtomMask mask;
    double delta = 0.25;
    int axis = 2;
    enum { NUMBER, MASS, CHARGE } weight = NUMBER;
    Held<DataSet> set;
    // By mask position; Setup looks the weights up once so that the frame loop needs no topology.
    std::vector<double> w; // the weight of each mask atom
    // hist is one frame's weight in each slab; sum adds up the densities of all frames, not the
    // raw weights.
    std::vector<double> sum, hist;
    int frames = 0;
};

Action_Density::Action_Density() : s_(std::make_unique<State>()) {}
Action_Density::~Action_Density() = default;

void Action_Density::Help() const {
    output_line("density [name <set>] [<mask>] [x|y|z] [delta <width>] [number|mass|charge]\n"
                "  The mask's atoms (amu, e) per Å³ in slabs across the cell along the axis (z):\n"
                "  bins of about the width (0.25 Å), their count fixed by the first frame.");
}

Action::RetType Action_Density::Init(ArgList& args, ActionInit& init, int) {
    skip_keyword(args, {"density"});
    State& s = *s_;
    const std::string name = args.GetStringKey("name");
    s.delta = args.getKeyDouble("delta", 0.25);
    // x is preferred to y if both are given, and z is the default, so the answer to the z test
    // below is not needed.
    s.axis = args.hasKey("x") ? 0 : args.hasKey("y") ? 1 : 2;
    args.hasKey("z");
    s.weight = args.hasKey("mass")     ? State::MASS
               : args.hasKey("charge") ? State::CHARGE
                                       : State::NUMBER;
    args.hasKey("number");
    if (!std::isfinite(s.delta) || s.delta <= 0.0 || s.delta > 1000.0) {
        refuse("Error: density: delta must be a width above 0 and at most 1000.");
        return ERR;
    }
    const std::string m = args.GetMaskNext();
    s.mask = AtomMask(m.empty() ? "*" : m);
    if (!held_result(s.set, init.DSL(), DataSet::DOUBLE, name, "DENS", "density"))
        return ERR;
    return words_left(args) ? ERR : OK;
}

Action::RetType Action_Density::Setup(ActionSetup& setup) {
    State& s = *s_;
    const Topology& top = *setup.Top();
    if (top.SetupIntegerMask(s.mask) != 0)
        return ERR;
    if (s.mask.None()) {
        error_line("Warning: density: mask '" + s.mask.MaskString() + "' selects no atoms.");
        return SKIP;
    }
    s.w.resize(static_cast<std::size_t>(s.mask.Nselected()));
    for (int k = 0; k < s.mask.Nselected(); ++k) {
        const Atom& a = top[s.mask[k]];
        // Charges carry their sign, so a slab's charge density can be negative or cancel out.
        s.w[static_cast<std::size_t>(k)] = s.weight == State::MASS     ? a.Mass()
                                           : s.weight == State::CHARGE ? a.Charge()
                                                                       : 1.0;
    }
    return OK;
}

Action::RetType Action_Density::DoAction(int, ActionFrame& frm) {
    State& s = *s_;
    const Frame& f = *frm.ModifyFrm();
    const Box& box = f.BoxCrd();
    if (!box.HasBox()) {
        refuse("Error: density: the frame has no box: the slabs span the cell.");
        return ERR;
    }
    // Its dot product with a position gives the fractional coordinate along the axis, also in a
    // skewed cell.
    const double* r = box.FracCell().Dptr() + 3 * s.axis; // reciprocal row of the axis
    // The distance between the two cell faces, not the length of the cell vector. A row of (0, 0,
    // 0.025) gives 40 Å.
    const double across = 1.0 / std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
    if (s.sum.empty()) {
        // Judged as a real before it sizes anything: a fine width overflows the count.
        const double slabs = std::max(1.0, std::round(across / s.delta));
        if (!(slabs <= 1e7)) {
            char why[200];
            std::snprintf(why, sizeof why,
                          "Error: density: delta %g across %g A gives %.4g slabs, more than "
                          "10000000; take a larger delta.",
                          s.delta, across, slabs);
            refuse(why);
            return ERR;
        }
        const auto n = static_cast<std::size_t>(slabs);
        s.sum.assign(n, 0.0);
        s.hist.assign(n, 0.0);
    }
    // The count comes from the first frame. If the cell changes later, the slabs grow or shrink
    // with it and bin b keeps covering the same fraction of the cell.
    const std::size_t n = s.sum.size();
    std::fill(s.hist.begin(), s.hist.end(), 0.0);
    for (int k = 0; k < s.mask.Nselected(); ++k) {
        const double* p = f.XYZ(s.mask[k]);
        double t = r[0] * p[0] + r[1] * p[1] + r[2] * p[2];
        // Wraps the atom into the cell: -0.2 becomes 0.8, which is bin 128 of 160.
        t -= std::floor(t);
        // A tiny negative fraction can round to exactly 1.0 when wrapped, which would index one
        // past the end; the minimum puts it in the last bin.
        const auto b = std::min(static_cast<std::size_t>(t * static_cast<double>(n)), n - 1);
        s.hist[b] += s.w[static_cast<std::size_t>(k)];
    }
    // Taken from this frame's own volume, so each frame is turned into a density before it is
    // averaged.
    const double slab = box.CellVolume() / static_cast<double>(n);
    ++s.frames;
    auto* d = dynamic_cast<DataSet_1D*>(s.set.get());
    for (std::size_t b = 0; b < n; ++b) {
        s.sum[b] += s.hist[b] / slab;
        // The set holds the mean so far after each frame. With slabs of 400 Å³, weights of 2 and
        // then 4 in a bin give (0.005 + 0.01) / 2 = 0.0075. The frame count is raised before this
        // loop, so it is never 0 here.
        if (d != nullptr)
            d->SetY(b, s.sum[b] / s.frames);
    }
    return OK;
}

} // namespace lorimax

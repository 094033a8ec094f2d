// molsurf: the solvent-excluded surface of a mask.
#include "lorimax/actions.h"
#include "molsurf.h"
#include "result_sets.h"
#include "sasa.h"

#include <string>
#include <vector>

namespace lorimax {

using result_sets::gather;
using result_sets::key_in;
using result_sets::make_sets;
using result_sets::put;

// Measures the solvent-excluded surface area of a mask's atoms in each frame. Init reads the probe
// radius and grid spacing and makes the single result set, Setup lists a radius for each masked
// atom, and DoAction gathers the coordinates and hands both lists to molsurf::excluded_area. The
// State keeps the coordinate list and the work area between frames.
struct Action_Molsurf::State {
    AtomMask mask;
    double probe = 1.4, spacing = 0.1;
    std::vector<Held<DataSet>> sets;
    std::vector<double> radii, x;
    molsurf::Work work;
};

Action_Molsurf::Action_Molsurf() : s_(std::make_unique<State>()) {}
Action_Molsurf::~Action_Molsurf() = default;
void Action_Molsurf::Print() {}

void Action_Molsurf::Help() const {
    output_line("molsurf [name <set>] [<mask>] [probe <r>] [spacing <h>]\n"
                "  The solvent-excluded (molecular) surface (Å²) of the mask's atoms (Bondi\n"
                "  radii by element) for a probe of radius r (1.4; 0 gives the van der Waals\n"
                "  surface): the points at the probe's distance inside the accessible surface,\n"
                "  their area from the volume of a thin shell about them sampled on a grid of\n"
                "  spacing h (0.1 Å). Periodic images are not taken. One set, a value a\n"
                "  frame.");
}

Action::RetType Action_Molsurf::Init(ArgList& args, ActionInit& init, int) {
    skip_keyword(args, {"molsurf"});
    State& s = *s_;
    const std::string name = args.GetStringKey("name");
    // The spacing has a lower limit because the number of grid points in a given volume grows with
    // its inverse cube: going from 0.1 to 0.05 Å means eight times as many.
    if (!key_in(args, "probe", 1.4, 0.0, 10.0, s.probe, "molsurf") ||
        !key_in(args, "spacing", 0.1, 0.02, 1.0, s.spacing, "molsurf"))
        return ERR;
    const std::string m = args.GetMaskNext();
    s.mask = AtomMask(m.empty() ? "*" : m);
    if (!make_sets(init, name, "MSURF", {"molsurf"}, s.sets, "molsurf"))
        return ERR;
    return words_left(args) ? ERR : OK;
}

Action::RetType Action_Molsurf::Setup(ActionSetup& setup) {
    State& s = *s_;
    const Topology& top = *setup.Top();
    const RetType r = mask_setup(s.mask, top, "molsurf");
    if (r != OK)
        return r;
    // Rebuilt for each topology in mask order, so that entry k belongs to the k-th masked atom,
    // the order the gathered coordinates must share.
    s.radii.clear();
    for (int a : s.mask)
        s.radii.push_back(sasa::element_radius(top[a].AtomicNumber()));
    return OK;
}

Action::RetType Action_Molsurf::DoAction(int frameNum, ActionFrame& frm) {
    State& s = *s_;
    gather(*frm.ModifyFrm(), s.mask, s.x);
    put(s.sets[0], frameNum, molsurf::excluded_area(s.x, s.radii, s.probe, s.spacing, s.work));
    return OK;
}

} // namespace lorimax

// symmrmsd: RMSD over the best mapping of symmetry-equivalent atoms.
#include "fit.h"
#include "lorimax/actions.h"
#include "lorimax/data_set_coords.h"
#include "result_sets.h"
#include "symmetry_groups.h"

#include <cmath>
#include <string>
#include <vector>

namespace lorimax {

using result_sets::gather;
using result_sets::make_sets;
using result_sets::put;

// ref and x hold the masked atoms' coordinates in mask order, so the two can be compared atom by
// atom. ref comes from the reference set at set-up, or from the first frame after it; have_ref
// tells whether it is filled. groups belongs to the current topology, and work is kept between
// frames for best_rmsd.
struct Action_SymmetricRmsd::State {
    AtomMask mask;
    bool fit = true, from_set = false;
    Held<DataSet> ref_set;
    std::vector<Held<DataSet>> sets;
    std::vector<double> ref, x;
    bool have_ref = false;
    symmetry::Groups groups;
    symmetry::Work work;
};

Action_SymmetricRmsd::Action_SymmetricRmsd() : s_(std::make_unique<State>()) {}
Action_SymmetricRmsd::~Action_SymmetricRmsd() = default;
void Action_SymmetricRmsd::Print() {}

void Action_SymmetricRmsd::Help() const {
    output_line(
        "symmrmsd [name <set>] [<mask>] [first | reference] [nofit]\n"
        "  RMSD of the mask from the first frame (or the reference frame of the list) after\n"
        "  the best fit, over the mapping of symmetry-equivalent atoms that makes it smallest:\n"
        "  atoms of one element bonded only to one common atom (methyl and amine hydrogens,\n"
        "  carboxylate and phosphate oxygens), equal groups of such atoms on one atom\n"
        "  (isopropyl methyls, guanidinium amines), and the ring flips of PHE and TYR.");
}

Action::RetType Action_SymmetricRmsd::Init(ArgList& args, ActionInit& init, int) {
    skip_keyword(args, {"symmrmsd", "symmetricrmsd"});
    State& s = *s_;
    const std::string name = args.GetStringKey("name");
    s.fit = !args.hasKey("nofit");
    const bool first = args.hasKey("first");
    s.from_set = args.hasKey("reference");
    if (first && s.from_set) {
        refuse("Error: symmrmsd: give first or reference, not both.");
        return ERR;
    }
    if (s.from_set) {
        // The first reference frame in the list's order is taken. Its type is checked here, and
        // the cast in Setup depends on that.
        for (DataSet* d : *init.DSL())
            if (d->Type() == DataSet::REF_FRAME) {
                s.ref_set = Held<DataSet>(d);
                break;
            }
        if (!s.ref_set) {
            refuse("Error: symmrmsd: the data-set list holds no reference frame.");
            return ERR;
        }
    }
    const std::string m = args.GetMaskNext();
    s.mask = AtomMask(m.empty() ? "*" : m);
    if (!make_sets(init, name, "SYMMRMSD", {"rmsd"}, s.sets, "symmrmsd"))
        return ERR;
    return words_left(args) ? ERR : OK;
}

Action::RetType Action_SymmetricRmsd::Setup(ActionSetup& setup) {
    State& s = *s_;
    const Topology& top = *setup.Top();
    const RetType r = mask_setup(s.mask, top, "symmrmsd");
    if (r != OK)
        return r;
    // Found again at each set-up, because the groups follow from the bonds and elements of the
    // topology and from the atoms selected in it.
    s.groups = symmetry::find_groups(top, s.mask.Selected());
    // Without a reference set, the next frame becomes the reference again: coordinates kept from
    // another topology need not match the new mask.
    s.have_ref = false;
    if (s.from_set) {
        const auto* ref = static_cast<const DataSet_Coords_REF*>(s.ref_set.get());
        // One mask picks the atoms from the reference and from the frames, so its indices must fit
        // both; equal atom counts are required before gather reads the reference.
        if (ref->RefFrame().Natom() != top.Natom()) {
            refuse("Error: symmrmsd: the reference frame has " +
                   std::to_string(ref->RefFrame().Natom()) + " atoms, the topology " +
                   std::to_string(top.Natom()) + ".");
            return ERR;
        }
        gather(ref->RefFrame(), s.mask, s.ref);
        s.have_ref = true;
    }
    return OK;
}

Action::RetType Action_SymmetricRmsd::DoAction(int frameNum, ActionFrame& frm) {
    State& s = *s_;
    gather(*frm.ModifyFrm(), s.mask, s.x);
    // The first frame after a set-up is compared with itself and gives 0.
    if (!s.have_ref) {
        s.ref = s.x;
        s.have_ref = true;
    }
    // The frame itself is not moved: best_rmsd works on the gathered copy in x, and the fit serves
    // the number alone.
    put(s.sets[0], frameNum, symmetry::best_rmsd(s.ref, s.x, s.groups, s.fit, s.work));
    return OK;
}

} // namespace lorimax

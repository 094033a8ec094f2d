// atommap and remap: the atoms of a topology matched to a reference topology's (the same
// residues, atoms by name), and the frames put in the reference's order.
#include "command_words.h"
#include "frame_values.h"
#include "lorimax/actions.h"
#include "lorimax/parm_file.h"
#include "messages.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace lorimax {

namespace {
// For each atom of `ref`, the atom of `top` in the residue at the same place with the same
// name; empty with an error line naming `what` when the residues or names do not match.
std::vector<int> matched_atoms(const Topology& top, const Topology& ref, const char* what) {
    const std::string w = what;
    if (top.Nres() != ref.Nres() || top.Natom() != ref.Natom()) {
        refuse("Error: " + w + ": the reference has " + std::to_string(ref.Nres()) +
               " residues and " + std::to_string(ref.Natom()) + " atoms, the trajectory's " +
               "topology " + std::to_string(top.Nres()) + " and " + std::to_string(top.Natom()) +
               ".");
        return {};
    }
    // Indexed by reference atom, holding the topology's atom. If the reference residue has N, CA,
    // C at 0, 1, 2 and the topology has N, C, CA there, the map becomes 0, 2, 1.
    std::vector<int> map(static_cast<std::size_t>(ref.Natom()), -1);
    for (int r = 0; r < ref.Nres(); ++r) {
        const Residue& a = top.Res(r);
        const Residue& b = ref.Res(r);
        const std::string where =
            "residue " + std::to_string(r + 1) + " (" + a.Name().Truncated() + ")";
        if (a.Name().Truncated() != b.Name().Truncated() || a.NumAtoms() != b.NumAtoms()) {
            refuse("Error: " + w + ": " + where + " is " + b.Name().Truncated() + " of " +
                   std::to_string(b.NumAtoms()) + " atoms in the reference, of " +
                   std::to_string(a.NumAtoms()) + " in the trajectory's topology.");
            return {};
        }
        std::map<std::string, int> by_name;
        // emplace() reports false for a name already present; without this refusal the second atom
        // of that name would be lost from the match.
        for (int i = a.FirstAtom(); i < a.LastAtom(); ++i)
            if (!by_name.emplace(top[i].Name().Truncated(), i).second) {
                refuse("Error: " + w + ": " + where + " has two atoms named " +
                       top[i].Name().Truncated() + "; atoms are matched by name.");
                return {};
            }
        for (int i = b.FirstAtom(); i < b.LastAtom(); ++i) {
            const auto it = by_name.find(ref[i].Name().Truncated());
            if (it == by_name.end()) {
                refuse("Error: " + w + ": " + where + " has no atom named " +
                       ref[i].Name().Truncated() + ", which the reference's has.");
                return {};
            }
            map[static_cast<std::size_t>(i)] = it->second;
            // Each atom can be matched once. A name repeated in the reference's residue finds
            // nothing the second time and is refused, so with equal atom counts the residue's
            // match is one to one.
            by_name.erase(it);
        }
    }
    return map;
}

// The reference topology named by the command's first word left; null with an error line.
std::unique_ptr<Topology> reference_topology(ArgList& args, const char* what) {
    // Takes the next unread word as the file, so keywords with values have to be read from the
    // arguments before this call.
    const std::string file = args.GetStringNext();
    if (file.empty()) {
        refuse(std::string("Error: ") + what + ": the reference topology file is needed.");
        return nullptr;
    }
    auto ref = std::make_unique<Topology>();
    if (ParmFile().ReadTopology(*ref, FileName(file)) != 0) {
        refuse(std::string("Error: ") + what + ": the reference topology '" + file +
               "' cannot be read.");
        return nullptr;
    }
    return ref;
}
} // namespace

// ---- atommap -------------------------------------------------------------------------------

struct Action_AtomMap::State {
    std::unique_ptr<Topology> ref;
    Held<DataSet> set;
};

Action_AtomMap::Action_AtomMap() : s_(std::make_unique<State>()) {}
Action_AtomMap::~Action_AtomMap() = default;

void Action_AtomMap::Help() const {
    output_line(
        "atommap <reference topology> [name <set>]\n"
        "  For each atom of the reference (in its order), the number from 0 of the atom of\n"
        "  the trajectory's topology in the residue at the same place with the same name;\n"
        "  the residues must be the same and a residue's atom names distinct.");
}

Action::RetType Action_AtomMap::Init(ArgList& args, ActionInit& init, int) {
    skip_keyword(args, {"atommap"});
    State& s = *s_;
    // Read before the reference file, so that "name" and its value are not taken for the file's
    // name.
    const std::string name = args.GetStringKey("name");
    s.ref = reference_topology(args, "atommap");
    // The || stops at a missing reference, so no result set is requested for a command that has
    // already failed.
    if (!s.ref || !result_with_file(s.set, init, DataSet::INTEGER, name, "AtomMap", "atommap", ""))
        return ERR;
    return words_left(args) ? ERR : OK;
}

Action::RetType Action_AtomMap::Setup(ActionSetup& setup) {
    State& s = *s_;
    const std::vector<int> map = matched_atoms(*setup.Top(), *s.ref, "atommap");
    // An empty map means failure only if the reference has atoms; a reference of zero atoms
    // matches with an empty map.
    if (map.empty() && s.ref->Natom() > 0)
        return ERR;
    // The set's position is the reference atom's number, not a trajectory frame: entry k holds the
    // topology atom matched to reference atom k.
    for (std::size_t k = 0; k < map.size(); ++k)
        put_at_frame(s.set, static_cast<int>(k), map[k]);
    return OK;
}

// The result depends on the topologies alone and is complete after Setup, so frames add nothing.
Action::RetType Action_AtomMap::DoAction(int, ActionFrame&) {
    return OK;
}

// ---- remap ---------------------------------------------------------------------------------

struct Action_Remap::State {
    // Handed to later actions as a plain pointer by Setup, so it must live as long as they use
    // that topology.
    std::unique_ptr<Topology> ref;
    std::vector<int> map;
    // Receives each reordered frame. It is a member because later actions still read it after
    // DoAction returns; the next frame overwrites it.
    Frame frame;
};

Action_Remap::Action_Remap() : s_(std::make_unique<State>()) {}
Action_Remap::~Action_Remap() = default;

void Action_Remap::Help() const {
    output_line("remap <reference topology>\n"
                "  Later actions see the atoms in the reference's order (matched as atommap\n"
                "  matches them), with the reference's topology.");
}

Action::RetType Action_Remap::Init(ArgList& args, ActionInit&, int) {
    skip_keyword(args, {"remap"});
    s_->ref = reference_topology(args, "remap");
    if (!s_->ref)
        return ERR;
    return words_left(args) ? ERR : OK;
}

Action::RetType Action_Remap::Setup(ActionSetup& setup) {
    State& s = *s_;
    s.map = matched_atoms(*setup.Top(), *s.ref, "remap");
    // Separates the two meanings of an empty map: with atoms in the reference the match failed and
    // the error line is out, with none there is nothing to reorder and the action is skipped.
    if (s.map.empty())
        return s.ref->Natom() > 0 ? ERR : SKIP;
    // Has to go with the frame switch in DoAction: later actions index the reordered coordinates
    // by the reference's atom numbers.
    setup.SetTopology(s.ref.get());
    return OK;
}

Action::RetType Action_Remap::DoAction(int, ActionFrame& frm) {
    State& s = *s_;
    // The atom count passed is the map's size, which is the reference's Natom().
    const RetType r = reordered_frame(*frm.ModifyFrm(), s.map, static_cast<int>(s.map.size()),
                                      *s.ref, s.frame, "remap");
    // The frame is switched only on success; otherwise later actions would read a buffer that is
    // not filled for this frame.
    if (r == OK)
        frm.SetFrame(&s.frame);
    return r;
}

} // namespace lorimax

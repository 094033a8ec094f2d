// areapermol and fiximagedbonds: the cell's face over the molecules, bonds made whole across
// the cell walls.
#include "command_words.h"
#include "frame_values.h"
#include "lorimax/actions.h"
#include "messages.h"
#include "pair_grid.h"

#include <cmath>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace lorimax {

namespace {
// Whether the trajectory's information or the topology holds a box.
bool has_cell(const ActionSetup& setup) {
    // Either source is enough, so a set-up can pass while a single frame still lacks a box; both
    // DoAction methods therefore test the frame's own box again.
    return (setup.CoordInfo() != nullptr && setup.CoordInfo()->HasBox()) ||
           setup.Top()->ParmBox().HasBox();
}
} // namespace

// ---- areapermol ----------------------------------------------------------------------------

struct Action_AreaPerMol::State {
    AtomMask mask;
    int layers = 1;
    // Init changes these for xz (0, 2) and yz (1, 2); the default already stands for xy.
    int axes[2] = {0, 1}; // cell vectors spanning the face
    // Counted by Setup and used as the divisor in DoAction, so it must be above 0 before a frame
    // is handled.
    long molecules = 0;
    Held<DataSet> set;
};

Action_AreaPerMol::Action_AreaPerMol() : s_(std::make_unique<State>()) {}
Action_AreaPerMol::~Action_AreaPerMol() = default;

void Action_AreaPerMol::Help() const {
    output_line("areapermol [name <set>] [<mask>] [nlayers <n>] [xy|xz|yz] [out <file>]\n"
                "  The area (Å²) of the cell face spanned by two cell vectors (xy: a and b) over\n"
                "  the molecules with an atom in the mask per layer (nlayers 1).");
}

Action::RetType Action_AreaPerMol::Init(ArgList& args, ActionInit& init, int) {
    skip_keyword(args, {"areapermol"});
    State& s = *s_;
    const std::string name = args.GetStringKey("name");
    const std::string out = args.GetStringKey("out");
    s.layers = args.getKeyInt("nlayers", 1);
    if (s.layers < 1 || s.layers > 1000) {
        refuse("Error: areapermol: nlayers " + std::to_string(s.layers) +
               " is not a count from 1 to 1000.");
        return ERR;
    }
    // All three words are looked up before the test, so a second face is counted rather than
    // passed over: xy with yz gives 2 and is refused.
    const bool xz = args.hasKey("xz"), yz = args.hasKey("yz"), xy = args.hasKey("xy");
    if (int(xy) + int(xz) + int(yz) > 1) {
        refuse("Error: areapermol: give one face of xy, xz and yz.");
        return ERR;
    }
    if (xz)
        s.axes[1] = 2;
    if (yz) {
        s.axes[0] = 1;
        s.axes[1] = 2;
    }
    // The mask is read after the keywords and their values have been taken, so that none of those
    // words is mistaken for it.
    const std::string m = args.GetMaskNext();
    s.mask = AtomMask(m.empty() ? "*" : m);
    if (!result_with_file(s.set, init, DataSet::DOUBLE, name, "APM", "areapermol", out))
        return ERR;
    return words_left(args) ? ERR : OK;
}

Action::RetType Action_AreaPerMol::Setup(ActionSetup& setup) {
    State& s = *s_;
    if (!has_cell(setup)) {
        refuse("Error: areapermol: the frames have no box; the area is that of a cell face.");
        return ERR;
    }
    const RetType r = masked_setup(s.mask, *setup.Top(), "areapermol");
    if (r != OK)
        return r;
    // A set, because many atoms share a molecule: atoms with molecule numbers 0, 0, 1, 1, 1 count
    // as 2 molecules. One selected atom is enough to count its whole molecule.
    std::set<int> mols;
    for (const int a : s.mask)
        mols.insert((*setup.Top())[a].MolNum());
    s.molecules = static_cast<long>(mols.size());
    return OK;
}

Action::RetType Action_AreaPerMol::DoAction(int frameNum, ActionFrame& frm) {
    State& s = *s_;
    const Box& box = frm.ModifyFrm()->BoxCrd();
    if (!box.HasBox()) {
        refuse("Error: areapermol: frame " + std::to_string(frameNum + 1) + " has no box.");
        return ERR;
    }
    // The unit cell is nine doubles with one cell vector after another, so vector i starts at 3 *
    // i; for xz the two pointers are u and u + 6.
    const double* u = box.UnitCell().Dptr();
    const Vec3 a(u + 3 * s.axes[0]), b(u + 3 * s.axes[1]);
    // The length of the cross product is the area of the parallelogram, so the result also holds
    // for cells without right angles.
    const double area = std::sqrt(a.Cross(b).Magnitude2());
    // With an 80 by 80 Å face, 2 layers and 128 molecules this is 6400 * 2 / 128 = 100 Å² for each
    // molecule.
    put_at_frame(s.set, frameNum, area * s.layers / static_cast<double>(s.molecules));
    return OK;
}

// ---- fiximagedbonds ------------------------------------------------------------------------

struct Action_FixImagedBonds::State {
    AtomMask mask;
    // The order matters: the first atom of a step is either the start of a walk, which stays where
    // it is, or was placed by an earlier step. DoAction can therefore make a molecule whole in one
    // pass.
    std::vector<std::pair<int, int>> steps; // (placed atom, atom placed next to it) in order
};

Action_FixImagedBonds::Action_FixImagedBonds() : s_(std::make_unique<State>()) {}
Action_FixImagedBonds::~Action_FixImagedBonds() = default;

void Action_FixImagedBonds::Help() const {
    output_line("fiximagedbonds [<mask>]\n"
                "  Puts the atoms of each molecule with an atom in the mask next to each other:\n"
                "  from the molecule's first atom, bond by bond, each atom moves to the nearest\n"
                "  image of the atom it is bonded to.");
}

Action::RetType Action_FixImagedBonds::Init(ArgList& args, ActionInit&, int) {
    skip_keyword(args, {"fiximagedbonds"});
    const std::string m = args.GetMaskNext();
    s_->mask = AtomMask(m.empty() ? "*" : m);
    return words_left(args) ? ERR : OK;
}

Action::RetType Action_FixImagedBonds::Setup(ActionSetup& setup) {
    State& s = *s_;
    if (!has_cell(setup)) {
        refuse("Error: fiximagedbonds: the frames have no box; without cell walls no bond is "
               "split.");
        return ERR;
    }
    const Topology& top = *setup.Top();
    const RetType r = masked_setup(s.mask, top, "fiximagedbonds");
    if (r != OK)
        return r;
    std::vector<char> seen(static_cast<std::size_t>(top.Natom()), 0);
    // Indexed by molecule number. One masked atom marks its whole molecule, so atoms outside the
    // mask are moved too.
    std::vector<char> wanted(static_cast<std::size_t>(top.Nmol() + 1), 0);
    // The range test comes before the index, so an atom without a valid molecule number marks
    // nothing.
    for (const int a : s.mask)
        if (top[a].MolNum() >= 0 && top[a].MolNum() < top.Nmol())
            wanted[static_cast<std::size_t>(top[a].MolNum())] = 1;
    // Setup may run again for another topology, and steps left from the last one would hold the
    // wrong atom indices.
    s.steps.clear();
    std::vector<int> todo;
    // Every atom of a wanted molecule not reached yet starts a walk (the first of each).
    for (int a = 0; a < top.Natom(); ++a) {
        const int m = top[a].MolNum();
        if (seen[static_cast<std::size_t>(a)] || m < 0 || m >= top.Nmol() ||
            !wanted[static_cast<std::size_t>(m)])
            continue;
        // The start of a walk is marked but gets no step, so it keeps its coordinates and the
        // atoms reached from it are placed relative to it.
        seen[static_cast<std::size_t>(a)] = 1;
        todo.assign(1, a);
        // The list grows while it is walked, so it is read by index and its size is tested anew
        // each time; this makes the walk breadth first. For a ring with bonds 0-1, 0-2 and 1-2 the
        // steps are (0,1) and (0,2), and the closing bond adds none.
        for (std::size_t k = 0; k < todo.size(); ++k)
            for (auto it = top[todo[k]].bondbegin(); it != top[todo[k]].bondend(); ++it)
                if (!seen[static_cast<std::size_t>(*it)]) {
                    // Marked when queued, not when walked, so an atom bonded to two queued atoms
                    // is still placed once.
                    seen[static_cast<std::size_t>(*it)] = 1;
                    s.steps.emplace_back(todo[k], *it);
                    todo.push_back(*it);
                }
    }
    return OK;
}

Action::RetType Action_FixImagedBonds::DoAction(int frameNum, ActionFrame& frm) {
    Frame& f = *frm.ModifyFrm();
    if (!f.BoxCrd().HasBox()) {
        refuse("Error: fiximagedbonds: frame " + std::to_string(frameNum + 1) + " has no box.");
        return ERR;
    }
    // The steps must run in the stored order, because each reads the position of its first atom
    // after that atom may have been moved.
    for (const auto& [from, to] : s_->steps) {
        double d[3];
        for (int i = 0; i < 3; ++i)
            d[i] = f.XYZ(to)[i] - f.XYZ(from)[i];
        // Turns the difference into that of the nearest image. In a 30 Å cell with the placed atom
        // at 29 and its partner at 1, -28 becomes 2 and the partner goes to 31, outside the cell
        // but next to its neighbour.
        nearest_image(f.BoxCrd(), d);
        for (int i = 0; i < 3; ++i)
            f.XYZ(to)[i] = f.XYZ(from)[i] + d[i];
    }
    return OK;
}

} // namespace lorimax

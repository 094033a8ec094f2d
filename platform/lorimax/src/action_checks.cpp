// checkstructure, checkchirality and jcoupling: checks and couplings of a frame's structure.
#include "command_words.h"
#include "lorimax/actions.h"
#include "lorimax/geometry.h"
#include "messages.h"
#include "pair_grid.h"
#include "residue_atoms.h"

#include <array>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

namespace lorimax {

namespace {
// Integer or double sets of the init's list under one name, one a label.
bool make_sets(ActionInit& init, const std::string& name, const char* base, DataSet::DataType type,
               const std::vector<std::string>& labels, std::vector<Held<DataSet>>& sets,
               const char* what) {
    // This test must come first, since the list is dereferenced in the next statement.
    if (!have_result_list(init.DSL(), what))
        return false;
    return labelled_sets(*init.DSL(), type, free_set_name(name, *init.DSL(), base), base, labels,
                         sets);
}

// Stores a value only when the set is one-dimensional, and otherwise does nothing. A negative
// frame number is stored at index 0, because the cast to an unsigned index would make it huge.
void put(Held<DataSet>& set, int frame, double v) {
    if (auto* d = dynamic_cast<DataSet_1D*>(set.get()))
        d->SetY(static_cast<std::size_t>(frame < 0 ? 0 : frame), v);
}

// The residues an action follows by four atoms each, a set a residue.
struct Residue_atoms {
    AtomMask mask;
    std::string name;
    // Kept from Init because the sets can only be made in Setup, once the topology tells which
    // residues there are.
    ActionInit init;
    // Entry k of atoms, labels and sets belongs to the same residue; the DoAction methods index
    // atoms and sets together and rely on this.
    std::vector<std::array<int, 4>> atoms;
    std::vector<std::string> labels;
    std::vector<Held<DataSet>> sets;

    // Follows the residues from `first` whose atoms `of(r)` are all in the mask and that
    // `keep(atoms)` takes: SKIP with the warning `none` when there are none, ERR when they are
    // not those of the first set-up, whose residues get the sets.
    template <class Of, class Keep>
    Action::RetType setup(const Topology& top, int first, Of of, Keep keep, const char* what,
                          const char* none, const char* base, DataSet::DataType type) {
        if (top.SetupIntegerMask(mask) != 0)
            return Action::ERR;
        std::vector<std::array<int, 4>> found;
        std::vector<std::string> found_labels;
        // Starting at first lets of(r) look at earlier residues: jcoupling passes 1 and reads
        // residue r - 1.
        for (int r = first; r < top.Nres(); ++r) {
            const std::array<int, 4> a = of(r);
            // A missing atom is given by a negative index, which is tested before the mask is
            // asked about it. One missing or unselected atom is enough to drop the residue.
            bool ok = true;
            for (int i : a)
                ok = ok && i >= 0 && mask.IsSelected(i);
            // keep runs only after all four indices have passed, so it may use them without
            // testing them again.
            if (!ok || !keep(a))
                continue;
            found.push_back(a);
            // The number is the residue's index plus 1: an ALA at index 6 is labelled ALA:7.
            found_labels.push_back(top.Res(r).Name().Truncated() + ":" + std::to_string(r + 1));
        }
        // An empty list of sets marks the first set-up. The callback holds references, so it reads
        // the labels as they are when it is called, not as they are here.
        return take_labelled(found, found_labels, atoms, labels, sets.empty(),
                             std::string("Warning: ") + what + ": " + none + ".",
                             std::string("Error: ") + what +
                                 ": the residues are not those of the first set-up.",
                             [&] { return make_sets(init, name, base, type, labels, sets, what); });
    }
};
} // namespace

// ---- checkstructure ------------------------------------------------------------------------

struct Action_CheckStructure::State {
    AtomMask mask;
    double cut = 0.8, offset = 1.15;
    // In the order of the labels given in Init: 0 for overlaps, 1 for long bonds.
    std::vector<Held<DataSet>> sets;
    // Runs parallel to longest: Setup adds to both together, and DoAction reads them by one index.
    std::vector<std::pair<int, int>> bonds;
    std::vector<double> longest; // of each bond: typical length + offset
    std::vector<int> index_of;   // mask position of each atom, -1 outside
    std::vector<double> x;
    Pair_grid grid;
    // Not owned. It points at the topology of the last Setup, which must outlive the frames
    // handled with it, as DoAction looks up bonds there.
    const Topology* top = nullptr;
};

Action_CheckStructure::Action_CheckStructure() : s_(std::make_unique<State>()) {}
Action_CheckStructure::~Action_CheckStructure() = default;

void Action_CheckStructure::Help() const {
    output_line("checkstructure [name <set>] [<mask>] [cut <d>] [offset <d>]\n"
                "  Counts a frame's pairs of atoms not bonded to each other closer than cut\n"
                "  (0.8 A, minimum image) and its bonds longer than their elements' typical\n"
                "  length plus offset (1.15 A).");
}

Action::RetType Action_CheckStructure::Init(ArgList& args, ActionInit& init, int) {
    skip_keyword(args, {"checkstructure", "check"});
    State& s = *s_;
    const std::string name = args.GetStringKey("name");
    s.cut = args.getKeyDouble("cut", 0.8);
    s.offset = args.getKeyDouble("offset", 1.15);
    // Infinite values and NaN are refused apart from the ranges, because a NaN fails every
    // comparison and would slip through them.
    if (!std::isfinite(s.cut) || !std::isfinite(s.offset) || s.cut <= 0.0 || s.cut > 100.0 ||
        s.offset < 0.0 || s.offset > 100.0) {
        refuse(
            "Error: checkstructure: cut must be above 0 and offset 0 or more, both at most 100.");
        return ERR;
    }
    const std::string m = args.GetMaskNext();
    s.mask = AtomMask(m.empty() ? "*" : m);
    if (!make_sets(init, name, "CHECK", DataSet::INTEGER, {"overlaps", "long bonds"}, s.sets,
                   "checkstructure"))
        return ERR;
    return words_left(args) ? ERR : OK;
}

Action::RetType Action_CheckStructure::Setup(ActionSetup& setup) {
    State& s = *s_;
    const Topology& top = *setup.Top();
    if (top.SetupIntegerMask(s.mask) != 0)
        return ERR;
    if (s.mask.None()) {
        error_line("Warning: checkstructure: mask '" + s.mask.MaskString() + "' selects no atoms.");
        return SKIP;
    }
    s.top = &top;
    // Filled for the whole mask before the bonds are gathered, because the far atom of a bond may
    // come later in the mask than the near one.
    s.index_of.assign(static_cast<std::size_t>(top.Natom()), -1);
    for (int k = 0; k < s.mask.Nselected(); ++k)
        s.index_of[static_cast<std::size_t>(s.mask[k])] = k;
    s.bonds.clear();
    s.longest.clear();
    // A bond is listed by both of its atoms, so it is taken only from the lower index: bond 4-9 is
    // added at atom 4 and passed over at 9. Bonds with an end outside the mask are left out.
    for (int a : s.mask)
        for (auto it = top[a].bondbegin(); it != top[a].bondend(); ++it)
            if (*it > a && s.index_of[static_cast<std::size_t>(*it)] >= 0) {
                s.bonds.emplace_back(a, *it);
                // The limit is worked out once here, not for each frame: a typical length of 1.5 Å
                // with the default offset allows up to 2.65 Å.
                s.longest.push_back(Atom::GetBondLength(top[a].Element(), top[*it].Element()) +
                                    s.offset);
            }
    return OK;
}

Action::RetType Action_CheckStructure::DoAction(int frameNum, ActionFrame& frm) {
    State& s = *s_;
    const Frame& f = *frm.ModifyFrm();
    const int n = s.mask.Nselected();
    // The coordinates are packed in mask order, so the grid speaks of mask positions; s.mask[k]
    // turns one back into an atom index.
    s.x.resize(3 * static_cast<std::size_t>(n));
    for (int k = 0; k < n; ++k)
        for (int i = 0; i < 3; ++i)
            s.x[3 * static_cast<std::size_t>(k) + static_cast<std::size_t>(i)] =
                f.XYZ(s.mask[k])[i];
    // Built anew for each frame, since the atoms and the box may both have changed.
    s.grid.build(s.x, s.cut, f.BoxCrd());
    long close = 0;
    // The search round k also meets k itself and meets each pair from both sides; j > k leaves out
    // the first and counts the pair once. A distance equal to cut is no overlap. The bond lookup
    // comes last, so it runs only for pairs that are close. Atoms joined through a third atom are
    // not bonded to each other and do count.
    for (int k = 0; k < n; ++k)
        s.grid.near(&s.x[3 * static_cast<std::size_t>(k)],
                    [&](int j, double, double, double, double r2) {
                        if (j > k && r2 < s.cut * s.cut && !bonded(*s.top, s.mask[k], s.mask[j]))
                            ++close;
                    });
    long longer = 0;
    for (std::size_t b = 0; b < s.bonds.size(); ++b) {
        double d[3];
        for (int i = 0; i < 3; ++i)
            d[i] = f.XYZ(s.bonds[b].second)[i] - f.XYZ(s.bonds[b].first)[i];
        // Without a box the plain difference stands. With one, a bond across a wall is measured by
        // its nearest image: ends at 29.5 and 0.9 in a 30 Å cell are 1.4 Å apart, not 28.6.
        if (f.BoxCrd().HasBox())
            nearest_image(f.BoxCrd(), d);
        if (std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]) > s.longest[b])
            ++longer;
    }
    put(s.sets[0], frameNum, static_cast<double>(close));
    put(s.sets[1], frameNum, static_cast<double>(longer));
    return OK;
}

// ---- checkchirality ------------------------------------------------------------------------

// atoms: N, CA, C, CB
struct Action_CheckChirality::State : Residue_atoms {};

Action_CheckChirality::Action_CheckChirality() : s_(std::make_unique<State>()) {}
Action_CheckChirality::~Action_CheckChirality() = default;

void Action_CheckChirality::Help() const {
    output_line(
        "checkchirality [name <set>] [<mask>]\n"
        "  The handedness of each residue of the mask with N, CA, C and CB atoms: 1 for\n"
        "  L (the N-CA-C-CB dihedral below 0, about -120 degrees), -1 for D, a set a residue.");
}

Action::RetType Action_CheckChirality::Init(ArgList& args, ActionInit& init, int) {
    skip_keyword(args, {"checkchirality"});
    s_->name = args.GetStringKey("name");
    const std::string m = args.GetMaskNext();
    s_->mask = AtomMask(m.empty() ? "*" : m);
    // No set is made here; the shared setup makes one for each residue it finds and needs this
    // copy to reach the list of sets.
    s_->init = init;
    return words_left(args) ? ERR : OK;
}

Action::RetType Action_CheckChirality::Setup(ActionSetup& setup) {
    const Topology& top = *setup.Top();
    // All four atoms come from the same residue, so the walk starts at residue 0 and the second
    // test accepts everything. A glycine, having no CB, is dropped by the shared setup.
    return s_->setup(
        top, 0,
        [&](int r) {
            return std::array<int, 4>{named_atom(top, r, "N"), named_atom(top, r, "CA"),
                                      named_atom(top, r, "C"), named_atom(top, r, "CB")};
        },
        [](const std::array<int, 4>&) { return true; }, "checkchirality",
        "the mask holds no residue with N, CA, C and CB", "CHIRAL", DataSet::INTEGER);
}

Action::RetType Action_CheckChirality::DoAction(int frameNum, ActionFrame& frm) {
    State& s = *s_;
    const Frame& f = *frm.ModifyFrm();
    for (std::size_t k = 0; k < s.atoms.size(); ++k) {
        const auto& a = s.atoms[k];
        // Only the sign is used, so planar distortions do not change the value until the dihedral
        // crosses 0; -120 degrees gives 1, and exactly 0 gives -1.
        const double t = Torsion(f.XYZ(a[0]), f.XYZ(a[1]), f.XYZ(a[2]), f.XYZ(a[3]));
        put(s.sets[k], frameNum, t < 0.0 ? 1.0 : -1.0);
    }
    return OK;
}

// ---- jcoupling -----------------------------------------------------------------------------

// atoms: C(i-1), N, CA, C
struct Action_Jcoupling::State : Residue_atoms {
    double a = 6.51, b = -1.76, c = 1.60; // Hz
};

Action_Jcoupling::Action_Jcoupling() : s_(std::make_unique<State>()) {}
Action_Jcoupling::~Action_Jcoupling() = default;

void Action_Jcoupling::Help() const {
    output_line("jcoupling [name <set>] [<mask>] [karplus <A>,<B>,<C>]\n"
                "  3J(HN-HA) in Hz of each residue of the mask bonded to the one before, from its\n"
                "  phi: A cos^2(phi - 60) + B cos(phi - 60) + C (6.51, -1.76, 1.60).");
}

Action::RetType Action_Jcoupling::Init(ArgList& args, ActionInit& init, int) {
    skip_keyword(args, {"jcoupling"});
    State& s = *s_;
    s.name = args.GetStringKey("name");
    const std::string k = args.GetStringKey("karplus");
    if (!k.empty()) {
        double v[3];
        std::size_t at = 0;
        for (int i = 0; i < 3; ++i) {
            // A missing comma is turned into the end of the string, so the last number is cut out
            // like the others. In 6.51,-1.76,1.60 the words end at 4, 10 and 15.
            const std::size_t comma = std::min(k.find(',', at), k.size());
            const std::string w = k.substr(at, comma - at);
            char* end = nullptr;
            v[i] = std::strtod(w.c_str(), &end);
            // The number must fill its whole word. The first two must end at a comma and the third
            // at the end of the string, so 1,2 is refused at the second number and 1,2,3,4 at the
            // third. The finite test refuses words such as nan and inf, which strtod accepts.
            if (w.empty() || end != w.c_str() + w.size() || !std::isfinite(v[i]) ||
                (i < 2 && comma == k.size()) || (i == 2 && comma != k.size())) {
                refuse("Error: jcoupling: karplus '" + k + "' is not three numbers A,B,C.");
                return ERR;
            }
            // For the first two numbers the comma lies inside the string, so the next search
            // starts within it or at its end; after the third the value is not used.
            at = comma + 1;
        }
        s.a = v[0];
        s.b = v[1];
        s.c = v[2];
    }
    const std::string m = args.GetMaskNext();
    s.mask = AtomMask(m.empty() ? "*" : m);
    s.init = init;
    return words_left(args) ? ERR : OK;
}

Action::RetType Action_Jcoupling::Setup(ActionSetup& setup) {
    const Topology& top = *setup.Top();
    // Residue 0 has none before it, so the walk starts at 1. The bond test then drops residues
    // that follow another in number but not in the chain, such as the first of a second chain.
    return s_->setup(
        top, 1,
        [&](int r) {
            // The C of the residue before must be in the mask as well, so a mask of one residue
            // alone yields no coupling for it.
            return std::array<int, 4>{named_atom(top, r - 1, "C"), named_atom(top, r, "N"),
                                      named_atom(top, r, "CA"), named_atom(top, r, "C")};
        },
        [&](const std::array<int, 4>& a) { return bonded(top, a[0], a[1]); }, "jcoupling",
        "the mask holds no residue with a phi", "J", DataSet::DOUBLE);
}

Action::RetType Action_Jcoupling::DoAction(int frameNum, ActionFrame& frm) {
    State& s = *s_;
    const Frame& f = *frm.ModifyFrm();
    for (std::size_t k = 0; k < s.atoms.size(); ++k) {
        const auto& a = s.atoms[k];
        const double phi = Torsion(f.XYZ(a[0]), f.XYZ(a[1]), f.XYZ(a[2]), f.XYZ(a[3]));
        // The torsion is in radians, so the shift of 60 degrees is pi / 3.
        const double c = std::cos(phi - std::numbers::pi / 3.0);
        // With the default constants, phi of -120 degrees makes the cosine -1 and the coupling
        // 6.51 + 1.76 + 1.60 = 9.87 Hz; phi of -60 degrees makes it -0.5 and the coupling about
        // 4.11 Hz.
        put(s.sets[k], frameNum, s.a * c * c + s.b * c + s.c);
    }
    return OK;
}

} // namespace lorimax

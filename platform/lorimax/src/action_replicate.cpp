// replicatecell, fixatomorder and lessplit: topologies of copies of atoms in neighbouring cells,
// of the atoms molecule by molecule, or of one copy of a LES system.
#include "command_words.h"
#include "frame_values.h"
#include "lorimax/actions.h"
#include "messages.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <memory>
#include <string>
#include <vector>

namespace lorimax {

namespace {
// The topology of `copies` copies of the atoms `atoms` (distinct, in their new order), copy
// after copy, with the bonds, angles and dihedrals inside each copy; residues of later copies
// numbered on after the first's.
std::unique_ptr<Topology> copied_topology(const Topology& top, const std::vector<int>& atoms,
                                          int copies) {
    // The parameter lists are added in their old order, because the bonds, angles and dihedrals
    // copied below still refer to them by index.
    auto t = std::make_unique<Topology>();
    t->SetParmName(top.ParmName());
    t->SetNonbond() = top.Nonbond();
    for (const BondParmType& p : top.BondParm())
        t->AddBondParm(p);
    for (const AngleParmType& p : top.AngleParm())
        t->AddAngleParm(p);
    for (const DihedralParmType& p : top.DihedralParm())
        t->AddDihedralParm(p);
    // The highest residue number of the whole topology, kept atoms or not, so that the numbers of
    // different copies do not run into each other. With a highest number of 120, residue 5 becomes
    // 5 + 2 * 121 = 247 in copy 2.
    int highest = 0;
    for (const Residue& r : top.Residues())
        highest = std::max(highest, r.OriginalResNum());
    const int n = static_cast<int>(atoms.size());
    // Stays -1 for an atom that is not kept, which is how the terms below recognise that they must
    // be dropped.
    std::vector<int> map(static_cast<std::size_t>(top.Natom()), -1); // old atom -> new place
    for (int k = 0; k < n; ++k)
        map[static_cast<std::size_t>(atoms[static_cast<std::size_t>(k)])] = k;
    for (int c = 0; c < copies; ++c)
        for (const int a : atoms) {
            Atom atom = top[a];
            // The bonds carried by the old atom name partners by their old indices. They are
            // dropped here and made again through AddBond with the new ones.
            atom.ClearBonds();
            Residue res = top.Res(atom.ResNum());
            res.SetOriginalNum(res.OriginalResNum() + c * (highest + 1));
            t->AddTopAtom(atom, res);
        }
    // New index of an old atom in copy c, or -1 if it was not kept. With n = 10, an atom at place
    // 3 has index 23 in copy 2.
    auto at = [&](int old, int c) {
        const int k = map[static_cast<std::size_t>(old)];
        return k < 0 ? -1 : c * n + k;
    };
    // A term is copied only if all its atoms are kept, and each of its atoms is looked up in the
    // same copy, so no term joins two copies. Terms with and without hydrogen are held in separate
    // lists, and both have to be walked.
    for (int c = 0; c < copies; ++c) {
        for (const auto* list : {&top.BondsH(), &top.Bonds()})
            for (const BondType& b : *list)
                if (at(b.A1(), c) >= 0 && at(b.A2(), c) >= 0)
                    t->AddBond(at(b.A1(), c), at(b.A2(), c), b.Idx());
        for (const auto* list : {&top.AnglesH(), &top.Angles()})
            for (const AngleType& g : *list)
                if (at(g.A1(), c) >= 0 && at(g.A2(), c) >= 0 && at(g.A3(), c) >= 0)
                    t->AddAngle(at(g.A1(), c), at(g.A2(), c), at(g.A3(), c), g.Idx());
        for (const auto* list : {&top.DihedralsH(), &top.Dihedrals()})
            for (const DihedralType& d : *list) {
                const int q[4] = {at(d.A1(), c), at(d.A2(), c), at(d.A3(), c), at(d.A4(), c)};
                if (q[0] >= 0 && q[1] >= 0 && q[2] >= 0 && q[3] >= 0)
                    t->AddDihedral(DihedralType(q[0], q[1], q[2], q[3], d.Type(), d.Idx()));
            }
    }
    // Has to follow the bonds. A null result on failure makes the callers' Setup return ERR.
    if (t->DetermineMolecules() != 0)
        return nullptr;
    // The new molecules do not carry the old solvent mark, so it is looked up through each one's
    // first atom. The remainder by n removes the copy: with n = 10, new atom 23 is place 3 in the
    // kept list. The range check covers an atom without a valid molecule number.
    for (int m = 0; m < t->Nmol(); ++m) {
        const int first = t->Mol(m).MolUnit().Segments().front().Begin();
        const int old = atoms[static_cast<std::size_t>(first % n)];
        const int om = top[old].MolNum();
        if (om >= 0 && om < top.Nmol() && top.Mol(om).IsSolvent())
            t->SetMol(m).SetSolvent();
    }
    return t;
}

// "i,j,k", integers from -5 to 5.
bool cell_shift(const std::string& w, std::array<int, 3>& s) {
    // Each pass reads one field up to the next comma, and the third up to the end of the word.
    // "1,0,-1" gives 1, 0, -1.
    std::size_t at = 0;
    for (int i = 0; i < 3; ++i) {
        const std::size_t comma = i < 2 ? w.find(',', at) : w.size();
        if (comma == std::string::npos)
            return false;
        const char* b = w.data() + at;
        const char* e = w.data() + comma;
        const auto [end, ec] = std::from_chars(b, e, s[static_cast<std::size_t>(i)]);
        // The number must fill its field exactly. An empty field fails, and so does "1,2,3,4",
        // whose third field "3,4" stops being a number at the comma. from_chars takes a minus sign
        // but no plus sign or leading blank.
        if (b == e || ec != std::errc() || end != e || s[static_cast<std::size_t>(i)] < -5 ||
            s[static_cast<std::size_t>(i)] > 5)
            return false;
        at = comma + 1;
    }
    return true;
}
} // namespace

struct Action_ReplicateCell::State {
    AtomMask mask;
    std::vector<std::array<int, 3>> shifts;
    // Also tells DoAction whether the result has a box: only the full 3 x 3 x 3 block is known to
    // repeat as one larger cell.
    bool all = false;
    // Later actions receive raw pointers to this topology and frame, so both are owned here and
    // must stay alive while those are in use.
    std::unique_ptr<Topology> top;
    Frame frame;
};

Action_ReplicateCell::Action_ReplicateCell() : s_(std::make_unique<State>()) {}
Action_ReplicateCell::~Action_ReplicateCell() = default;

void Action_ReplicateCell::Help() const {
    output_line(
        "replicatecell [<mask>] [all | dir <i>,<j>,<k> [dir ...]]\n"
        "  Later actions see the mask's atoms (every atom by default) repeated in the cells\n"
        "  shifted by i a + j b + k c (each from -5 to 5), copy after copy in the order given;\n"
        "  all (the default): the 27 cells from -1,-1,-1 to 1,1,1, the frames' box then three\n"
        "  times as long along each cell vector. Other choices hand on frames without a box.");
}

Action::RetType Action_ReplicateCell::Init(ArgList& args, ActionInit&, int) {
    skip_keyword(args, {"replicatecell"});
    State& s = *s_;
    s.all = args.hasKey("all");
    // Each call takes the next dir, so the keyword may be repeated, and the copies follow the
    // order given. The loop ends when no value is left.
    for (std::string w = args.GetStringKey("dir"); !w.empty(); w = args.GetStringKey("dir")) {
        std::array<int, 3> shift{};
        if (!cell_shift(w, shift)) {
            refuse("Error: replicatecell: dir '" + w +
                   "' is not three integers i,j,k from -5 to 5.");
            return ERR;
        }
        s.shifts.push_back(shift);
    }
    if (s.all && !s.shifts.empty()) {
        refuse("Error: replicatecell: all and dir are two choices of cells; give one.");
        return ERR;
    }
    // k runs fastest, so copy 0 is the cell -1,-1,-1 and the unshifted cell is copy 13, in the
    // middle of the 27.
    if (s.shifts.empty()) {
        s.all = true;
        for (int i = -1; i <= 1; ++i)
            for (int j = -1; j <= 1; ++j)
                for (int k = -1; k <= 1; ++k)
                    s.shifts.push_back({i, j, k});
    }
    const std::string m = args.GetMaskNext();
    s.mask = AtomMask(m.empty() ? "*" : m);
    return words_left(args) ? ERR : OK;
}

Action::RetType Action_ReplicateCell::Setup(ActionSetup& setup) {
    State& s = *s_;
    // A box known to either the coordinates or the topology is enough at this point; DoAction
    // still checks each frame for its own.
    if (!((setup.CoordInfo() != nullptr && setup.CoordInfo()->HasBox()) ||
          setup.Top()->ParmBox().HasBox())) {
        refuse("Error: replicatecell: the frames have no box to repeat.");
        return ERR;
    }
    const RetType r = masked_setup(s.mask, *setup.Top(), "replicatecell");
    if (r != OK)
        return r;
    // Multiplied as long and tested before the count is narrowed to the int indices used
    // afterwards. With all 27 cells the limit allows a mask of up to 1851851 atoms.
    const long atoms = static_cast<long>(s.mask.Nselected()) * static_cast<long>(s.shifts.size());
    if (atoms > 50000000) {
        refuse("Error: replicatecell: " + std::to_string(atoms) +
               " atoms are too many; at most 50000000.");
        return ERR;
    }
    s.top = copied_topology(*setup.Top(), s.mask.Selected(), static_cast<int>(s.shifts.size()));
    if (!s.top)
        return ERR;
    // The action keeps ownership. The next Setup replaces s.top, which ends the life of the
    // topology handed on here.
    setup.SetTopology(s.top.get());
    return OK;
}

Action::RetType Action_ReplicateCell::DoAction(int frameNum, ActionFrame& frm) {
    State& s = *s_;
    const Frame& f = *frm.ModifyFrm();
    if (!f.BoxCrd().HasBox()) {
        refuse("Error: replicatecell: frame " + std::to_string(frameNum + 1) + " has no box.");
        return ERR;
    }
    const int n = s.mask.Nselected();
    // The output frame is reused from frame to frame and set up again only when its atom count no
    // longer fits the topology.
    if (s.frame.Natom() != s.top->Natom() && s.frame.SetupFrameM(s.top->Atoms()) != 0)
        return ERR;
    const double* u = f.BoxCrd().UnitCell().Dptr();
    for (std::size_t c = 0; c < s.shifts.size(); ++c) {
        double d[3];
        // The unit cell holds the vectors a, b and c one after another, so this is i a + j b + k
        // c. In a rectangular box of 30 Å, the shift 1,0,-1 moves atoms by (30, 0, -30).
        for (int i = 0; i < 3; ++i)
            d[i] = s.shifts[c][0] * u[i] + s.shifts[c][1] * u[3 + i] + s.shifts[c][2] * u[6 + i];
        for (int k = 0; k < n; ++k) {
            // The same layout as copied_topology, copy after copy, so that coordinates and atoms
            // match by index.
            double* x = s.frame.XYZ(static_cast<int>(c) * n + k);
            for (int i = 0; i < 3; ++i)
                x[i] = f.XYZ(s.mask[k])[i] + d[i];
        }
    }
    // Without all, this stays an empty box and is still set below, as the frame is reused.
    Box b;
    if (s.all) {
        double xyzabg[6];
        // The first three values are lengths and are tripled; the last three are angles and stay.
        // 30, 30, 30, 90, 90, 90 becomes 90, 90, 90, 90, 90, 90.
        for (int i = 0; i < 6; ++i)
            xyzabg[i] = f.BoxCrd()[i] * (i < 3 ? 3.0 : 1.0);
        if (b.SetupFromXyzAbg(xyzabg) != 0)
            return ERR;
    }
    s.frame.SetBox(b);
    s.frame.SetTime(f.Time());
    frm.SetFrame(&s.frame);
    return OK;
}

// ---- fixatomorder --------------------------------------------------------------------------

struct Action_FixAtomOrder::State {
    std::vector<int> order; // old atoms in their new order; empty when already in order
    std::unique_ptr<Topology> top;
    Frame frame;
};

Action_FixAtomOrder::Action_FixAtomOrder() : s_(std::make_unique<State>()) {}
Action_FixAtomOrder::~Action_FixAtomOrder() = default;

void Action_FixAtomOrder::Help() const {
    output_line("fixatomorder\n"
                "  Later actions see the atoms molecule by molecule (the molecules joined by\n"
                "  bonds, in the order of their first atoms; each molecule's atoms in their\n"
                "  order), with the topology of that order.");
}

Action::RetType Action_FixAtomOrder::Init(ArgList& args, ActionInit&, int) {
    skip_keyword(args, {"fixatomorder"});
    return words_left(args) ? ERR : OK;
}

Action::RetType Action_FixAtomOrder::Setup(ActionSetup& setup) {
    State& s = *s_;
    const Topology& top = *setup.Top();
    // Molecules by bonds: each atom not reached yet starts one; its atoms sorted.
    std::vector<char> seen(static_cast<std::size_t>(top.Natom()), 0);
    std::vector<int> order, mol;
    for (int a = 0; a < top.Natom(); ++a) {
        if (seen[static_cast<std::size_t>(a)])
            continue;
        seen[static_cast<std::size_t>(a)] = 1;
        mol.assign(1, a);
        // mol serves as its own work list: it grows while it is walked until no new bonded atom
        // turns up. Going by index matters, since push_back may move the storage and break an
        // iterator.
        for (std::size_t k = 0; k < mol.size(); ++k)
            for (auto it = top[mol[k]].bondbegin(); it != top[mol[k]].bondend(); ++it)
                if (!seen[static_cast<std::size_t>(*it)]) {
                    // Marked when added, not when visited, so that an atom reached over two bonds,
                    // as in a ring, enters once.
                    seen[static_cast<std::size_t>(*it)] = 1;
                    mol.push_back(*it);
                }
        // The walk finds atoms in bond order; sorting restores their old order within the
        // molecule. With bonds 0-2 and 1-3 the whole order is 0, 2, 1, 3.
        std::sort(mol.begin(), mol.end());
        order.insert(order.end(), mol.begin(), mol.end());
    }
    // Cleared before the test, because an earlier topology may have needed reordering where this
    // one does not.
    s.order.clear();
    s.top.reset();
    // Each atom appears exactly once in order, so sorted means unchanged. The topology and the
    // frames then pass through as they are, with order left empty as the sign for DoAction.
    if (std::is_sorted(order.begin(), order.end()))
        return OK;
    s.order = std::move(order);
    s.top = copied_topology(top, s.order, 1);
    if (!s.top)
        return ERR;
    setup.SetTopology(s.top.get());
    return OK;
}

Action::RetType Action_FixAtomOrder::DoAction(int, ActionFrame& frm) {
    State& s = *s_;
    // Must come first: s.top is null whenever order is empty.
    if (s.order.empty())
        return OK;
    const RetType r = reordered_frame(*frm.ModifyFrm(), s.order, static_cast<int>(s.order.size()),
                                      *s.top, s.frame, "fixatomorder");
    if (r == OK)
        frm.SetFrame(&s.frame);
    return r;
}

// ---- lessplit ------------------------------------------------------------------------------

struct Action_LESsplit::State {
    int copy = 0;                         // the copy handed on; 0: the mean of the copies
    int natom = 0;                        // of the LES topology
    std::vector<int> atoms;               // kept atoms (copy 0 and the copy handed on), in order
    std::vector<std::vector<int>> copies; // per kept atom: the atoms it stands for
    std::unique_ptr<Topology> top;
    Frame frame;
};

Action_LESsplit::Action_LESsplit() : s_(std::make_unique<State>()) {}
Action_LESsplit::~Action_LESsplit() = default;

void Action_LESsplit::Help() const {
    output_line("lessplit [average | copy <c>]\n"
                "  Later actions see a LES system as one copy: the atoms not multiplied and those\n"
                "  of copy c (1 to NCOPY), or with average (the default) each multiplied atom at\n"
                "  the mean position of its copies (the n-th atom of each copy are the copies of\n"
                "  one atom). Masses and charges are those of copy c's atoms in the file.");
}

Action::RetType Action_LESsplit::Init(ArgList& args, ActionInit&, int) {
    skip_keyword(args, {"lessplit"});
    State& s = *s_;
    const bool average = args.hasKey("average");
    // The keyword is looked for separately because 0 is the internal value for the mean. "copy 0"
    // is thus refused and not quietly taken as average.
    if (args.Contains("copy")) {
        s.copy = args.getKeyInt("copy", 0);
        if (s.copy < 1) {
            refuse("Error: lessplit: copy must be a copy number from 1.");
            return ERR;
        }
        if (average) {
            refuse("Error: lessplit: average and copy are two choices; give one.");
            return ERR;
        }
    }
    return words_left(args) ? ERR : OK;
}

Action::RetType Action_LESsplit::Setup(ActionSetup& setup) {
    State& s = *s_;
    const Topology& top = *setup.Top();
    const LES_ParmType& les = top.LES();
    // The LES array is indexed by atom number throughout, so it needs one entry per atom.
    if (!les.HasLES() || static_cast<int>(les.Array().size()) != top.Natom()) {
        refuse("Error: lessplit: the topology holds no LES copies (its file has no LES "
               "sections).");
        return ERR;
    }
    const int ncopy = static_cast<int>(les.Ncopies());
    if (s.copy > ncopy) {
        refuse("Error: lessplit: copy " + std::to_string(s.copy) + " is beyond the " +
               std::to_string(ncopy) + " copies of the topology.");
        return ERR;
    }
    // Atoms by copy number, in topology order. Entry 0 holds those that are not multiplied, hence
    // one entry more than there are copies.
    std::vector<std::vector<int>> of(static_cast<std::size_t>(ncopy) + 1);
    for (int a = 0; a < top.Natom(); ++a)
        of[static_cast<std::size_t>(les.Array()[static_cast<std::size_t>(a)].Copy())].push_back(a);
    // Atoms of different copies are matched by their place in these lists, which works only if all
    // copies have the same length.
    for (int c = 2; c <= ncopy; ++c)
        if (of[static_cast<std::size_t>(c)].size() != of[1].size()) {
            refuse("Error: lessplit: copy " + std::to_string(c) + " has " +
                   std::to_string(of[static_cast<std::size_t>(c)].size()) + " atoms, copy 1 " +
                   std::to_string(of[1].size()) + ".");
            return ERR;
        }
    // The mean has no atoms of its own, so copy 1 lends its atoms, with their masses, charges and
    // bonds, to the new topology.
    const int shown = s.copy > 0 ? s.copy : 1;
    // Stays -1 for atoms of copy 0, which are dealt with below before this is read.
    std::vector<int> where(static_cast<std::size_t>(top.Natom()), -1); // place within its copy
    for (int c = 1; c <= ncopy; ++c)
        for (std::size_t k = 0; k < of[static_cast<std::size_t>(c)].size(); ++k)
            where[static_cast<std::size_t>(of[static_cast<std::size_t>(c)][k])] =
                static_cast<int>(k);
    s.atoms.clear();
    s.copies.clear();
    for (int a = 0; a < top.Natom(); ++a) {
        const int c = les.Array()[static_cast<std::size_t>(a)].Copy();
        if (c != 0 && c != shown)
            continue;
        s.atoms.push_back(a);
        // One source atom: either it was not multiplied, or a single copy was asked for. DoAction
        // then divides by 1 and hands on its position unchanged.
        if (c == 0 || s.copy > 0) {
            s.copies.push_back({a});
            continue;
        }
        std::vector<int> all;
        // Collects the matching atom of every copy. If copy 1 holds atoms 4 and 5 and copy 2 holds
        // 6 and 7, atom 5 has place 1 and gets the list 5, 7.
        for (int cc = 1; cc <= ncopy; ++cc)
            all.push_back(of[static_cast<std::size_t>(cc)]
                            [static_cast<std::size_t>(where[static_cast<std::size_t>(a)])]);
        s.copies.push_back(std::move(all));
    }
    // Terms between a kept atom and one of another copy drop out here, as copied_topology keeps
    // only those whose atoms are all kept.
    s.top = copied_topology(top, s.atoms, 1);
    if (!s.top)
        return ERR;
    s.natom = top.Natom();
    setup.SetTopology(s.top.get());
    return OK;
}

Action::RetType Action_LESsplit::DoAction(int, ActionFrame& frm) {
    State& s = *s_;
    const Frame& f = *frm.ModifyFrm();
    // The lists in s.copies hold indices into the full LES system, so a frame of another size
    // could be read out of range.
    if (f.Natom() != s.natom) {
        refuse("Error: lessplit: the frame has " + std::to_string(f.Natom()) +
               " atoms, the LES topology " + std::to_string(s.natom) + ".");
        return ERR;
    }
    if (s.frame.Natom() != s.top->Natom() && s.frame.SetupFrameM(s.top->Atoms()) != 0)
        return ERR;
    // Entry k is the k-th atom of the new topology, so its coordinates go to place k. Two copies
    // at x = 1 and x = 3 put the atom at x = 2. The coordinates are averaged as they stand,
    // without bringing copies into the same periodic image.
    for (std::size_t k = 0; k < s.copies.size(); ++k) {
        double sum[3] = {0, 0, 0};
        for (const int a : s.copies[k])
            for (int i = 0; i < 3; ++i)
                sum[i] += f.XYZ(a)[i];
        for (int i = 0; i < 3; ++i)
            s.frame.XYZ(static_cast<int>(k))[i] = sum[i] / static_cast<double>(s.copies[k].size());
    }
    // Box and time are taken from each incoming frame, since s.frame is reused and would otherwise
    // keep those of the one before.
    s.frame.SetBox(f.BoxCrd());
    s.frame.SetTime(f.Time());
    frm.SetFrame(&s.frame);
    return OK;
}

} // namespace lorimax

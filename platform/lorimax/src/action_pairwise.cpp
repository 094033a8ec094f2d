// dipole, pairwise and lie: quantities of the topology's charges and Lennard-Jones parameters.
#include "lorimax/actions.h"
#include "nonbond_pairs.h"
#include "result_sets.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace lorimax {

using result_sets::gather;
using result_sets::key_in;
using result_sets::make_sets;
using result_sets::put;

namespace {
// Converts e·Å to debye and is applied only as results are stored, so the sums stay in e·Å:
// charges of +1 and -1 held 1 Å apart come out as 4.80 debye.
constexpr double debye_per_e_angstrom = 4.80320471;

// The two groups of a pair kernel and what they keep between frames.
struct Pair_groups {
    AtomMask mask1, mask2;
    // When true, the group is paired with itself and mask2 stays unused: setup and input both take
    // the first group's data for the second.
    bool same = false;
    // Entry k of each array belongs to the k-th selected atom of its mask. The coordinates are
    // gathered again for each frame, while the charges and types change only in setup.
    std::vector<double> x1, x2, q1, q2;
    std::vector<int> t1, t2;
    nonbond::Lj_table lj;
    nonbond::Exclusions excl;

    // Run once per topology, before input is called for its frames. The masks must be resolved
    // first, because the charges, types and exclusions are all built from the atoms they select. A
    // result other than OK is meant to be handed straight back by the calling Setup.
    Action::RetType setup(const Topology& top, const char* what, bool second_is_rest) {
        Action::RetType r = mask_setup(mask1, top, what);
        if (r != Action::OK)
            return r;
        if (second_is_rest) {
            // The rest of the topology: the first mask inverted.
            mask2 = mask1;
            // The copy is taken anew from mask1 at each set-up, so a second topology inverts a
            // fresh selection and not the one already inverted.
            mask2.InvertMask();
        } else if (!same && (r = mask_setup(mask2, top, what)) != Action::OK)
            return r;
        if (!nonbond::lj_table(top, lj)) {
            refuse(std::string("Error: ") + what +
                   ": the topology holds no Lennard-Jones types and parameters for every atom.");
            return Action::ERR;
        }
        const AtomMask& m2 = same ? mask1 : mask2;
        // An empty second group is a SKIP and not an error. It arises, for example, when a ligand
        // mask selects the whole topology and the rest is asked for.
        if (m2.None()) {
            error_line(std::string("Warning: ") + what +
                       ": no atoms are left for the second group.");
            return Action::SKIP;
        }
        fill(top, mask1, q1, t1);
        fill(top, m2, q2, t2);
        // Counting up to three bonds takes in directly bonded atoms, the ends of an angle and the
        // ends of a dihedral. No scaled 1-4 term is added for the last kind here: these pairs are
        // simply listed as excluded.
        excl = nonbond::bonded_within(top, mask1.Selected(), m2.Selected(), 3);
        return Action::OK;
    }

    static void fill(const Topology& top, const AtomMask& m, std::vector<double>& q,
                     std::vector<int>& t) {
        // Cleared first because setup runs again for a later topology, and leftover entries would
        // shift charges and types against the mask positions.
        q.clear();
        t.clear();
        for (int a : m) {
            q.push_back(top[a].Charge());
            t.push_back(top[a].TypeIndex());
        }
    }

    // Bundles the current frame's coordinates with the data kept from setup. The result points at
    // lj and excl inside this object, so it must not outlive it. Cutoffs are not set here; a
    // caller that wants them fills them in afterwards.
    nonbond::Input input(const Frame& f) {
        gather(f, mask1, x1);
        if (!same)
            gather(f, mask2, x2);
        nonbond::Input in;
        in.first = {x1, q1, t1};
        // With one mask the second group is the first one again, so x2 is not gathered and holds
        // nothing of this frame.
        in.second = same ? in.first : nonbond::Group{x2, q2, t2};
        in.same = same;
        in.lj = &lj;
        in.excluded = &excl;
        return in;
    }
};
} // namespace

// ---- dipole --------------------------------------------------------------------------------

struct Action_Dipole::State {
    AtomMask mask;
    std::vector<Held<DataSet>> sets;
    // Charge and mass of the k-th selected atom, read once per topology so that DoAction needs
    // only the frame.
    std::vector<double> q, m;
};

Action_Dipole::Action_Dipole() : s_(std::make_unique<State>()) {}
Action_Dipole::~Action_Dipole() = default;
void Action_Dipole::Print() {}

void Action_Dipole::Help() const {
    output_line("dipole [name <set>] [<mask>]\n"
                "  The dipole moment of the mask's charges about its centre of mass, in debye:\n"
                "  four sets (x, y, z, total) a frame.");
}

Action::RetType Action_Dipole::Init(ArgList& args, ActionInit& init, int) {
    skip_keyword(args, {"dipole"});
    const std::string name = args.GetStringKey("name");
    const std::string m = args.GetMaskNext();
    // No mask means every atom.
    s_->mask = AtomMask(m.empty() ? "*" : m);
    // The label order is relied on by DoAction, which writes x, y and z by axis index and the
    // total to entry 3.
    if (!make_sets(init, name, "DIPOLE", {"x", "y", "z", "total"}, s_->sets, "dipole"))
        return ERR;
    // Checked after the keywords and the mask have been taken, so whatever remains is a word the
    // command does not know.
    return words_left(args) ? ERR : OK;
}

Action::RetType Action_Dipole::Setup(ActionSetup& setup) {
    State& s = *s_;
    const Topology& top = *setup.Top();
    const RetType r = mask_setup(s.mask, top, "dipole");
    if (r != OK)
        return r;
    s.q.clear();
    s.m.clear();
    double mass = 0.0;
    for (int a : s.mask) {
        s.q.push_back(top[a].Charge());
        s.m.push_back(top[a].Mass());
        mass += top[a].Mass();
    }
    // DoAction divides by this mass. Writing the test as a negation also refuses a NaN sum, which
    // a plain "mass <= 0" would let through.
    if (!(mass > 0.0)) {
        refuse("Error: dipole: the atoms of mask '" + s.mask.MaskString() +
               "' have no mass to centre the moment on.");
        return ERR;
    }
    return OK;
}

// Two passes are needed, since the centre of mass must be complete before any charge is measured
// from it. The choice of origin matters when the mask has a net charge, because the moment then
// depends on it. For two equal masses at x = 0 and x = 2 Å with charges -0.5 and +0.5, the centre
// is 1, the sum is 0.5 + 0.5 = 1 e·Å, and x is stored as 4.80 debye.
Action::RetType Action_Dipole::DoAction(int frameNum, ActionFrame& frm) {
    State& s = *s_;
    const Frame& f = *frm.ModifyFrm();
    double c[3] = {0, 0, 0}, mass = 0.0;
    for (int k = 0; k < s.mask.Nselected(); ++k) {
        const double* p = f.XYZ(s.mask[k]);
        for (int i = 0; i < 3; ++i)
            c[i] += s.m[static_cast<std::size_t>(k)] * p[i];
        mass += s.m[static_cast<std::size_t>(k)];
    }
    double d[3] = {0, 0, 0};
    for (int k = 0; k < s.mask.Nselected(); ++k) {
        const double* p = f.XYZ(s.mask[k]);
        for (int i = 0; i < 3; ++i)
            d[i] += s.q[static_cast<std::size_t>(k)] * (p[i] - c[i] / mass);
    }
    for (int i = 0; i < 3; ++i)
        put(s.sets[static_cast<std::size_t>(i)], frameNum, d[i] * debye_per_e_angstrom);
    put(s.sets[3], frameNum,
        std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]) * debye_per_e_angstrom);
    return OK;
}

// ---- pairwise ------------------------------------------------------------------------------

struct Action_Pairwise::State {
    Pair_groups g;
    std::string name;
    // Kept with the name because the per-atom sets can be made only in Setup, once the mask's
    // atoms are known.
    ActionInit init;
    bool per_atom = false;
    // atom_sets holds the vdw sets of all mask1 atoms and then their elec sets, so atom k is at k
    // and n + k.
    std::vector<Held<DataSet>> sets, atom_sets;
    // Per-atom sums for mask1. Both stay empty unless peratom was given, and they are passed to
    // the energy routine in either case.
    std::vector<double> va, ea;
};

Action_Pairwise::Action_Pairwise() : s_(std::make_unique<State>()) {}
Action_Pairwise::~Action_Pairwise() = default;
void Action_Pairwise::Print() {}

void Action_Pairwise::Help() const {
    output_line(
        "pairwise [name <set>] [<mask1>] [<mask2>] [peratom]\n"
        "  Vacuum Lennard-Jones and Coulomb energies (kcal/mol) of the pairs of mask1 with\n"
        "  mask2 (one mask: its own pairs; none: every atom), from the topology's charges and\n"
        "  parameters, pairs three bonds apart or closer left out (the masks share no atom):\n"
        "  sets vdw and elec a frame;\n"
        "  peratom adds, for each atom of mask1, its vdw and elec with the other mask.");
}

Action::RetType Action_Pairwise::Init(ArgList& args, ActionInit& init, int) {
    skip_keyword(args, {"pairwise"});
    State& s = *s_;
    s.name = args.GetStringKey("name");
    s.per_atom = args.hasKey("peratom");
    const std::string m1 = args.GetMaskNext();
    const std::string m2 = args.GetMaskNext();
    s.g.mask1 = AtomMask(m1.empty() ? "*" : m1);
    // One mask, or none, means the pairs within a single group; a second mask switches to pairs
    // between two groups.
    s.g.same = m2.empty();
    if (!s.g.same)
        s.g.mask2 = AtomMask(m2);
    s.init = init;
    if (!make_sets(init, s.name, "PW", {"vdw", "elec"}, s.sets, "pairwise"))
        return ERR;
    return words_left(args) ? ERR : OK;
}

Action::RetType Action_Pairwise::Setup(ActionSetup& setup) {
    State& s = *s_;
    const RetType r = s.g.setup(*setup.Top(), "pairwise", false);
    if (r != OK)
        return r;
    // Only two given masks can clash, so with a single mask this loop refuses nothing. Atom
    // indices count from 0 and the message counts from 1.
    for (int a : s.g.mask1)
        if (!s.g.same && s.g.mask2.IsSelected(a)) {
            refuse("Error: pairwise: atom " + std::to_string(a + 1) +
                   " is in both masks; give two masks without common atoms, or one mask for "
                   "its own pairs.");
            return ERR;
        }
    if (s.per_atom) {
        const std::size_t n = static_cast<std::size_t>(s.g.mask1.Nselected());
        // The sets are made once and outlive a change of topology. A later mask must therefore
        // select as many atoms as the first, or k and n + k in DoAction would point at the wrong
        // sets.
        if (!s.atom_sets.empty() && s.atom_sets.size() != 2 * n) {
            refuse("Error: pairwise: mask '" + s.g.mask1.MaskString() +
                   "' selects another number of atoms than at the first set-up.");
            return ERR;
        }
        if (s.atom_sets.empty()) {
            std::vector<std::string> labels;
            // Kind is the outer loop to give the order DoAction expects. Atoms with indices 4 and
            // 9 give vdw:5, vdw:10, elec:5, elec:10.
            for (const char* kind : {"vdw", "elec"})
                for (int a : s.g.mask1)
                    labels.push_back(std::string(kind) + ":" + std::to_string(a + 1));
            // The suffix keeps these sets apart from the vdw and elec totals that already use the
            // given name. With no name, an empty one is passed on.
            if (!make_sets(s.init, s.name.empty() ? "" : s.name + "_atoms", "PWATOM", labels,
                           s.atom_sets, "pairwise"))
                return ERR;
        }
        s.va.assign(n, 0.0);
        s.ea.assign(n, 0.0);
    }
    return OK;
}

Action::RetType Action_Pairwise::DoAction(int frameNum, ActionFrame& frm) {
    State& s = *s_;
    const nonbond::Input in = s.g.input(*frm.ModifyFrm());
    double vdw = 0.0, elec = 0.0;
    if (s.per_atom) {
        // The arrays are reused between frames, so each frame has to start its per-atom sums from
        // zero.
        std::fill(s.va.begin(), s.va.end(), 0.0);
        std::fill(s.ea.begin(), s.ea.end(), 0.0);
    }
    nonbond::energies(in, vdw, elec, s.va, s.ea);
    // Tested before anything is stored, so a refused frame leaves no value in the sets. The test
    // catches infinities as well as the NaN that arises when infinite terms of opposite sign meet.
    if (!std::isfinite(vdw) || !std::isfinite(elec)) {
        refuse("Error: pairwise: frame " + std::to_string(frameNum + 1) +
               " gives a non-finite energy (two atoms at one point).");
        return ERR;
    }
    put(s.sets[0], frameNum, vdw);
    put(s.sets[1], frameNum, elec);
    // Equals the number of mask1 atoms with peratom and 0 without it.
    const std::size_t n = s.va.size();
    for (std::size_t k = 0; k < n && s.per_atom; ++k) {
        put(s.atom_sets[k], frameNum, s.va[k]);
        put(s.atom_sets[n + k], frameNum, s.ea[k]);
    }
    return OK;
}

// ---- lie -----------------------------------------------------------------------------------

struct Action_LIE::State {
    Pair_groups g;
    // True when no surroundings mask was given: Setup then derives mask2 from the ligand for each
    // topology.
    bool rest = true;
    // A cutoff of 0 stands for no cutoff, not for a zero radius.
    double alpha = 0.18, beta = 0.5, cut_vdw = 0.0, cut_elec = 0.0;
    std::vector<Held<DataSet>> sets;
};

Action_LIE::Action_LIE() : s_(std::make_unique<State>()) {}
Action_LIE::~Action_LIE() = default;
void Action_LIE::Print() {}

void Action_LIE::Help() const {
    output_line(
        "lie [name <set>] <ligand mask> [<surroundings mask>] [alpha <a>] [beta <b>]\n"
        "    [cutvdw <r>] [cutelec <r>]\n"
        "  Linear interaction energy: the vacuum Lennard-Jones and Coulomb energies\n"
        "  (kcal/mol) of the ligand with the surroundings (every other atom by default),\n"
        "  pairs three bonds apart or closer left out, within the cutoffs when given (none by\n"
        "  default): sets vdw, elec and alpha vdw + beta elec (0.18, 0.5) a frame.");
}

Action::RetType Action_LIE::Init(ArgList& args, ActionInit& init, int) {
    skip_keyword(args, {"lie"});
    State& s = *s_;
    const std::string name = args.GetStringKey("name");
    // The chain stops at the first value refused. alpha and beta may be negative, down to -1000,
    // while the cutoffs start at 0 because that value switches them off.
    if (!key_in(args, "alpha", 0.18, -1e3, 1e3, s.alpha, "lie") ||
        !key_in(args, "beta", 0.5, -1e3, 1e3, s.beta, "lie") ||
        !key_in(args, "cutvdw", 0.0, 0.0, 1e4, s.cut_vdw, "lie") ||
        !key_in(args, "cutelec", 0.0, 0.0, 1e4, s.cut_elec, "lie"))
        return ERR;
    const std::string m1 = args.GetMaskNext();
    const std::string m2 = args.GetMaskNext();
    // Unlike pairwise, there is no default to every atom: that would leave nothing for the
    // surroundings.
    if (m1.empty()) {
        refuse("Error: lie: give the ligand's mask (lie <ligand mask> [<surroundings mask>]).");
        return ERR;
    }
    s.g.mask1 = AtomMask(m1);
    s.rest = m2.empty();
    if (!s.rest)
        s.g.mask2 = AtomMask(m2);
    if (!make_sets(init, name, "LIE", {"vdw", "elec", "lie"}, s.sets, "lie"))
        return ERR;
    return words_left(args) ? ERR : OK;
}

Action::RetType Action_LIE::Setup(ActionSetup& setup) {
    State& s = *s_;
    const RetType r = s.g.setup(*setup.Top(), "lie", s.rest);
    if (r != OK)
        return r;
    // When the surroundings are the inverted ligand mask the two cannot meet, so this refuses only
    // a surroundings mask given by the user.
    for (int a : s.g.mask1)
        if (s.g.mask2.IsSelected(a)) {
            refuse("Error: lie: atom " + std::to_string(a + 1) +
                   " is in both the ligand and the surroundings.");
            return ERR;
        }
    return OK;
}

Action::RetType Action_LIE::DoAction(int frameNum, ActionFrame& frm) {
    State& s = *s_;
    nonbond::Input in = s.g.input(*frm.ModifyFrm());
    const double inf = std::numeric_limits<double>::infinity();
    // The cutoffs are passed on squared, so cutvdw 12 becomes 144. Infinity for an unset cutoff
    // lets every finite distance through without a separate case.
    in.cut_vdw2 = s.cut_vdw > 0.0 ? s.cut_vdw * s.cut_vdw : inf;
    in.cut_elec2 = s.cut_elec > 0.0 ? s.cut_elec * s.cut_elec : inf;
    double vdw = 0.0, elec = 0.0;
    // Empty arrays stand in for the per-atom sums, which lie does not report.
    nonbond::energies(in, vdw, elec, {}, {});
    if (!std::isfinite(vdw) || !std::isfinite(elec)) {
        refuse("Error: lie: frame " + std::to_string(frameNum + 1) +
               " gives a non-finite energy (two atoms at one point).");
        return ERR;
    }
    put(s.sets[0], frameNum, vdw);
    put(s.sets[1], frameNum, elec);
    // With the default factors, vdw = -40 and elec = -60 give -7.2 - 30 = -37.2 kcal/mol.
    put(s.sets[2], frameNum, s.alpha * vdw + s.beta * elec);
    return OK;
}

} // namespace lorimax

// multidihedral: phi, psi, omega and chi1 of each residue of a range, a set a dihedral.
#include "command_words.h"
#include "lorimax/actions.h"
#include "lorimax/data_set_list.h"
#include "lorimax/geometry.h"
#include "messages.h"
#include "residue_atoms.h"

#include <array>
#include <charconv>
#include <numbers>
#include <string>
#include <vector>

namespace lorimax {

namespace {
// An atom of a dihedral: a name in the residue `offset` from the one the dihedral belongs to.
struct Part {
    // In residues: -1 is the residue before, 0 the same, 1 the one after.
    int offset;
    // Alternatives for one atom: the fourth atom of chi1 has another name in different amino
    // acids.
    std::vector<const char*> names;
};
struct Kind {
    const char* name;
    std::array<Part, 4> parts;
};
// Init falls back on entries 0 and 1 as phi and psi, and Setup reads from the offsets which bond
// to test. Keep both in mind when adding or moving an entry.
const Kind kinds[] = {
    {"phi", {{{-1, {"C"}}, {0, {"N"}}, {0, {"CA"}}, {0, {"C"}}}}},
    {"psi", {{{0, {"N"}}, {0, {"CA"}}, {0, {"C"}}, {1, {"N"}}}}},
    {"omega", {{{0, {"CA"}}, {0, {"C"}}, {1, {"N"}}, {1, {"CA"}}}}},
    {"chi1", {{{0, {"N"}}, {0, {"CA"}}, {0, {"CB"}}, {0, {"CG", "SG", "OG", "OG1", "CG1"}}}}},
};

} // namespace

struct Action_MultiDihedral::State {
    std::vector<int> kinds;   // indices into `kinds`
    // A range given by the user ends at 1 or more, so -1 cannot be mistaken for one.
    int first = 1, last = -1; // residue range, from 1; last -1: to the end
    std::string name, out;
    // The lists are kept from Init because the sets can only be made in Setup, when the topology
    // tells which dihedrals exist.
    DataSetList* dsl = nullptr;
    DataFileList* dfl = nullptr;
    // atoms, labels and sets run parallel: entry k of each describes the same dihedral.
    std::vector<std::array<int, 4>> atoms;
    std::vector<std::string> labels;
    std::vector<Held<DataSet>> sets;
};

Action_MultiDihedral::Action_MultiDihedral() : s_(std::make_unique<State>()) {}
Action_MultiDihedral::~Action_MultiDihedral() = default;

void Action_MultiDihedral::Help() const {
    output_line("multidihedral [name <set>] [phi] [psi] [omega] [chi1] [resrange <a>[-<b>]]\n"
                "  [out <file>]\n"
                "  Dihedrals of the residues of the range (default phi and psi of every residue),\n"
                "  a set each, in degrees; a residue's neighbours count when bonded to it.");
}

Action::RetType Action_MultiDihedral::Init(ArgList& args, ActionInit& init, int) {
    skip_keyword(args, {"multidihedral"});
    State& s = *s_;
    s.name = args.GetStringKey("name");
    s.out = args.GetStringKey("out");
    const std::string range = args.GetStringKey("resrange");
    // Goes through the table, not the words, so "psi phi" gives phi before psi.
    for (int k = 0; k < static_cast<int>(std::size(kinds)); ++k)
        if (args.hasKey(kinds[k].name))
            s.kinds.push_back(k);
    if (s.kinds.empty())
        s.kinds = {0, 1};
    if (!range.empty()) {
        // The search starts at the second character, so a leading minus stays with the number and
        // is refused below as less than 1. "3-8" splits into 3 and 8; "5" has no dash and becomes
        // 5 to 5.
        const std::size_t dash = range.find('-', 1);
        const std::string a = range.substr(0, dash);
        const std::string b = dash == std::string::npos ? a : range.substr(dash + 1);
        auto whole = [](const std::string& w, int& v) {
            const auto [end, ec] = std::from_chars(w.data(), w.data() + w.size(), v);
            // The number must use up the whole word: "12x", an empty end as in "3-" and a value
            // too large for int all fail.
            return ec == std::errc() && end == w.data() + w.size() && v >= 1;
        };
        if (!whole(a, s.first) || !whole(b, s.last) || s.last < s.first) {
            refuse("Error: multidihedral: resrange '" + range +
                   "' is not a residue number or a range a-b of residue numbers from 1.");
            return ERR;
        }
    }
    s.dsl = init.DSL();
    s.dfl = init.DFL();
    // The file list is needed only if an output file was asked for.
    if (s.dsl == nullptr || (!s.out.empty() && s.dfl == nullptr)) {
        refuse("Error: multidihedral: no list to create the result in.");
        return ERR;
    }
    s.name = free_set_name(s.name, *s.dsl, "MD");
    return words_left(args) ? ERR : OK;
}

Action::RetType Action_MultiDihedral::Setup(ActionSetup& setup) {
    State& s = *s_;
    const Topology& top = *setup.Top();
    // A range that runs past the last residue is cut there; one that starts past it leaves the
    // loop below empty.
    const int last = s.last < 0 ? top.Nres() : std::min(s.last, top.Nres());
    // Collected in local lists first, so that a later topology can be held against the dihedrals
    // of the first set-up.
    std::vector<std::array<int, 4>> atoms;
    std::vector<std::string> labels;
    // From residue numbers that start at 1 to indices that start at 0: resrange 3-5 visits r = 2,
    // 3 and 4.
    for (int r = s.first - 1; r < last; ++r)
        for (const int k : s.kinds) {
            std::array<int, 4> a{};
            bool ok = true;
            for (int p = 0; p < 4 && ok; ++p) {
                // The first residue has no phi, as rr is -1 there, and the last has neither psi
                // nor omega, as rr equals Nres.
                const int rr = r + kinds[k].parts[static_cast<std::size_t>(p)].offset;
                ok = rr >= 0 && rr < top.Nres();
                if (ok)
                    a[static_cast<std::size_t>(p)] =
                        named_atom(top, rr, kinds[k].parts[static_cast<std::size_t>(p)].names);
                // A missing atom drops the dihedral, as chi1 does in a residue without CB.
                ok = ok && a[static_cast<std::size_t>(p)] >= 0;
            }
            // Neighbouring residues count when the peptide bond (C-N) joins them: atoms 0-1 of
            // phi, 2-3 of psi, 1-2 of omega.
            const int bond_at = kinds[k].parts[0].offset < 0    ? 0
                                : kinds[k].parts[3].offset == 0 ? -1
                                : kinds[k].parts[2].offset > 0  ? 1
                                                                : 2;
            // Residues that follow each other in number may belong to separate chains; without
            // this test a dihedral would span the gap between them.
            if (ok && bond_at >= 0)
                ok = bonded(top, a[static_cast<std::size_t>(bond_at)],
                            a[static_cast<std::size_t>(bond_at) + 1]);
            if (!ok)
                continue;
            atoms.push_back(a);
            // Labels count residues from 1 again: r = 11 gives "phi:12".
            labels.push_back(std::string(kinds[k].name) + ":" + std::to_string(r + 1));
        }
    return take_labelled(
        atoms, labels, s.atoms, s.labels, s.sets.empty(),
        "Warning: multidihedral: no dihedral of the kinds asked is in the residues of the range.",
        "Error: multidihedral: the topology's dihedrals are not those of the first set-up.", [&] {
            return labelled_sets(*s.dsl, DataSet::DOUBLE, s.name, "MD", s.labels, s.sets, s.dfl,
                                 s.out);
        });
}

Action::RetType Action_MultiDihedral::DoAction(int frameNum, ActionFrame& frm) {
    State& s = *s_;
    const Frame& f = *frm.ModifyFrm();
    const auto at = static_cast<std::size_t>(frameNum < 0 ? 0 : frameNum);
    for (std::size_t k = 0; k < s.atoms.size(); ++k) {
        const auto& a = s.atoms[k];
        const double t = Torsion(f.XYZ(a[0]), f.XYZ(a[1]), f.XYZ(a[2]), f.XYZ(a[3]));
        // Torsion's result is taken as radians: π/3 is stored as 60.
        if (auto* d = dynamic_cast<DataSet_1D*>(s.sets[k].get()))
            d->SetY(at, t * 180.0 / std::numbers::pi);
    }
    return OK;
}

} // namespace lorimax

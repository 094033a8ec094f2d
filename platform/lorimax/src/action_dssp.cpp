// dssp / secstruct: the secondary structure of each protein residue, a set a residue.
#include "command_words.h"
#include "dssp.h"
#include "lorimax/actions.h"
#include "lorimax/data_set_list.h"
#include "messages.h"

#include <memory>
#include <string>
#include <vector>

namespace lorimax {

struct Action_DSSP::State {
    AtomMask mask;
    std::string name;
    std::string out;
    // Both lists are kept from Init because the sets can only be made in Setup, when the residues
    // are known.
    DataSetList* dsl = nullptr;
    DataFileList* dfl = nullptr;
    std::vector<dssp::Residue_atoms> residues;
    std::vector<std::string> labels; // "<residue name>:<number>" of each
    // In the order of residues and labels: entry k of all three is the same residue, and so is
    // letter k of a frame's result.
    std::vector<Held<DataSet>> sets;
    std::unique_ptr<Frame_work> work; // of the frames run one after another
};

namespace {
// All that Measure writes; the State is only read there, and Record copies the letters out
// afterwards.
struct Dssp_work : Frame_work {
    dssp::Work work;
    std::vector<char> ss;
};
} // namespace

Action_DSSP::Action_DSSP() : s_(std::make_unique<State>()) {}
Action_DSSP::~Action_DSSP() = default;

void Action_DSSP::Help() const {
    output_line("dssp [name <set>] [<mask>] [out <file>]\n"
                "  Secondary structure of the mask's protein residues (N, CA, C and O atoms):\n"
                "  H alpha helix, G 3-10 helix, I pi helix, E strand, B bridge, T turn, S bend,\n"
                "  C none; one set a residue, the code's character number per frame.");
}

Action::RetType Action_DSSP::Init(ArgList& args, ActionInit& init, int) {
    skip_keyword(args, {"dssp", "secstruct"});
    State& s = *s_;
    s.name = args.GetStringKey("name");
    s.out = args.GetStringKey("out");
    const std::string m = args.GetMaskNext();
    s.mask = AtomMask(m.empty() ? "*" : m);
    s.dsl = init.DSL();
    s.dfl = init.DFL();
    if (!have_result_list(s.dsl, "dssp"))
        return ERR;
    // A missing file list matters only when a file was asked for.
    if (!s.out.empty() && s.dfl == nullptr) {
        refuse("Error: dssp: no data-file list for 'out " + s.out + "'.");
        return ERR;
    }
    s.name = free_set_name(s.name, *s.dsl, "DSSP");
    return words_left(args) ? ERR : OK;
}

Action::RetType Action_DSSP::Setup(ActionSetup& setup) {
    State& s = *s_;
    const Topology& top = *setup.Top();
    if (top.SetupIntegerMask(s.mask) != 0)
        return ERR;
    // Flags by atom number, so that the walk over residues below can test an atom without
    // searching the mask.
    std::vector<char> selected(static_cast<std::size_t>(top.Natom()), 0);
    for (int i = 0; i < s.mask.Nselected(); ++i)
        selected[static_cast<std::size_t>(s.mask[i])] = 1;
    std::vector<dssp::Residue_atoms> residues;
    std::vector<std::string> labels;
    for (int r = 0; r < top.Nres(); ++r) {
        const Residue& res = top.Res(r);
        dssp::Residue_atoms a;
        // LastAtom is one past the residue's final atom.
        for (int i = res.FirstAtom(); i < res.LastAtom(); ++i) {
            if (!selected[static_cast<std::size_t>(i)])
                continue;
            const std::string n = top[i].Name().Truncated();
            // Points at the slot of a backbone atom, or nowhere for other names. A negative slot
            // is still unfilled, so the first atom of a name is kept and a repeat is ignored.
            int* slot = n == "N"    ? &a.n
                        : n == "CA" ? &a.ca
                        : n == "C"  ? &a.c
                        : n == "O"  ? &a.o
                                    : nullptr;
            if (slot != nullptr && *slot < 0)
                *slot = i;
        }
        // A residue lacking one of the four atoms, in the topology or in the mask, gets no entry.
        // Positions in the list can therefore differ from residue numbers, which is why the label
        // carries the number: if residue 1 is left out and residue 2 is ALA, entry 0 is labelled
        // ALA:2.
        if (a.n < 0 || a.ca < 0 || a.c < 0 || a.o < 0)
            continue;
        // Proline's backbone N carries no hydrogen in a chain, so it cannot donate the hydrogen
        // bonds the assignment rests on.
        a.proline = res.Name().Truncated() == "PRO";
        residues.push_back(a);
        labels.push_back(res.Name().Truncated() + ":" + std::to_string(r + 1));
    }
    // Whether sets exist yet tells a first set-up from a later one. The callback that makes the
    // sets reads s.labels, not the local labels, so those must be stored before it runs.
    const RetType taken = take_labelled(
        residues, labels, s.residues, s.labels, s.sets.empty(),
        "Warning: dssp: mask '" + s.mask.MaskString() +
            "' selects no residue with N, CA, C and O atoms.",
        "Error: dssp: the topology's protein residues are not those of the first set-up.", [&] {
            return labelled_sets(*s.dsl, DataSet::INTEGER, s.name, "DSSP", s.labels, s.sets, s.dfl,
                                 s.out);
        });
    if (taken != OK)
        return taken;
    return OK;
}

std::unique_ptr<Frame_work> Action_DSSP::NewWork() const {
    return std::make_unique<Dssp_work>();
}

Action::RetType Action_DSSP::Measure(const Frame& f, Frame_work& work) const {
    const State& s = *s_;
    auto& w = static_cast<Dssp_work&>(work);
    // Sized and reset for each frame, so no letter of an earlier frame held in the reused work
    // object survives.
    w.ss.assign(s.residues.size(), 'C');
    // The whole frame is passed, not only the masked atoms, because the residues hold atom numbers
    // of the topology.
    dssp::assign(std::span<const double>(f.xAddress(), static_cast<std::size_t>(f.size())),
                 s.residues, w.work, w.ss);
    return OK;
}

Action::RetType Action_DSSP::Record(int frameNum, Frame_work& work) {
    State& s = *s_;
    const auto& w = static_cast<const Dssp_work&>(work);
    const auto at = static_cast<std::size_t>(frameNum < 0 ? 0 : frameNum);
    // Stops at the shorter of the two lists, so neither is read past its end.
    for (std::size_t k = 0; k < s.sets.size() && k < w.ss.size(); ++k)
        if (auto* d = dynamic_cast<DataSet_1D*>(s.sets[k].get()))
            d->SetY(at, static_cast<double>(w.ss[k]));
    return OK;
}

Action::RetType Action_DSSP::DoAction(int frameNum, ActionFrame& frm) {
    // The work object is held in the State so that its buffers can serve one frame after the
    // other.
    return measure_and_record(frameNum, *frm.ModifyFrm(), s_->work);
}

} // namespace lorimax

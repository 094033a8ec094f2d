// Words of action and analysis commands that every command reads the same way.
#pragma once

#include "lorimax/action.h"
#include "lorimax/arg_list.h"
#include "lorimax/atom_mask.h"
#include "lorimax/data_set.h"
#include "lorimax/data_set_coords.h"
#include "lorimax/data_set_list.h"
#include "lorimax/topology.h"
#include "messages.h"

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace lorimax {

// Marks the first word when it is one of the command's own keywords (callers may pass the
// command with or without it).
inline void skip_keyword(ArgList& args, std::initializer_list<const char*> words) {
    for (const char* w : words)
        if (args.Nargs() > 0 && args[0] == w) {
            args.MarkArg(0);
            return;
        }
}

// Whether words are left unused (one error line names them then).
inline bool words_left(const ArgList& args) {
    return args.CheckForMoreArgs();
}

// A result set without a legend is shown under its full name (name[aspect]), so the sets of one
// list keep distinct keys when exported.
inline void legend_from_name(DataSet* s) {
    if (s == nullptr || !s->Meta().Legend().empty())
        return;
    MetaData m = s->Meta();
    m.SetLegend(m.PrintName());
    s->SetMeta(m);
}

// The name of an action's sets: `name` when given, else "<base>_<n>" with the first n no set of
// the list has.
inline std::string free_set_name(const std::string& name, const DataSetList& dsl,
                                 const std::string& base) {
    if (!name.empty())
        return name;
    for (int k = 0;; ++k)
        if (dsl.GetDataSet(base + "_" + std::to_string(k)) == nullptr)
            return base + "_" + std::to_string(k);
}

// The name of a result made from one set: `name`, else the set's legend with `aspect`.
inline MetaData named_or_after(const std::string& name, const DataSet& set, const char* aspect) {
    return MetaData(name.empty() ? set.Legend() : name, name.empty() ? aspect : "", -1);
}

// False with an error line naming `what` when there is no data-set list for an action's results.
inline bool have_result_list(const DataSetList* dsl, const std::string& what) {
    if (dsl != nullptr)
        return true;
    refuse("Error: " + what + ": no data-set list to create the result in.");
    return false;
}

// A result set of `type` named `name` or "<base>_<n>", its legend its name; null when it cannot
// be made (with an error line when there is no list).
inline DataSet* result_set(DataSetList* dsl, DataSet::DataType type, const std::string& name,
                           const std::string& base, const std::string& what) {
    if (!have_result_list(dsl, what))
        return nullptr;
    DataSet* set = dsl->AddSet(type, MetaData(free_set_name(name, *dsl, base)), base);
    if (set != nullptr)
        legend_from_name(set);
    return set;
}

// result_set into `held`; false when it cannot be made.
inline bool held_result(Held<DataSet>& held, DataSetList* dsl, DataSet::DataType type,
                        const std::string& name, const std::string& base, const std::string& what) {
    DataSet* set = result_set(dsl, type, name, base, what);
    if (set == nullptr)
        return false;
    held = Held<DataSet>(set);
    return true;
}

// The result set of `type` (named `name` or "<base>_<n>") into `held`, registered with the file
// `out` when one is given; false when it cannot be made.
inline bool result_with_file(Held<DataSet>& held, ActionInit& init, DataSet::DataType type,
                             const std::string& name, const std::string& base,
                             const std::string& what, const std::string& out) {
    if (!held_result(held, init.DSL(), type, name, base, what))
        return false;
    return out.empty() || (init.DFL() != nullptr &&
                           init.DFL()->AddSetToFile(FileName(out), held.get()) != nullptr);
}

// Sets of `type` under `name`, one a label (index k + 1, the label its legend), each added to
// the file `out` when one is given (the caller holds a file list then); false when one cannot be
// made.
inline bool labelled_sets(DataSetList& dsl, DataSet::DataType type, const std::string& name,
                          const std::string& base, const std::vector<std::string>& labels,
                          std::vector<Held<DataSet>>& sets, DataFileList* dfl = nullptr,
                          const std::string& out = "") {
    for (std::size_t k = 0; k < labels.size(); ++k) {
        MetaData meta(name, "", static_cast<int>(k) + 1);
        meta.SetLegend(labels[k]);
        DataSet* set = dsl.AddSet(type, meta, base);
        if (set == nullptr)
            return false;
        sets.emplace_back(set);
        if (!out.empty() && dfl->AddSetToFile(FileName(out), set) == nullptr)
            return false;
    }
    return true;
}

// Takes a set-up's items (residues, dihedrals) and their labels: SKIP with the warning line `none`
// when there are none, ERR with the error line `changed` when a later set-up's labels are not the
// first's; the first keeps its labels and makes their sets with `make()`.
template <class Item, class Make>
Action::RetType
take_labelled(std::vector<Item>& found, const std::vector<std::string>& found_labels,
              std::vector<Item>& items, std::vector<std::string>& labels, bool first,
              const std::string& none, const std::string& changed, Make make) {
    if (found.empty()) {
        error_line(none);
        return Action::SKIP;
    }
    if (!first && found_labels != labels) {
        refuse(changed);
        return Action::ERR;
    }
    items = std::move(found);
    if (first) {
        labels = found_labels;
        if (!make())
            return Action::ERR;
    }
    return Action::OK;
}

// The coordinate set `crd` of the list; null with an error line naming `who` when there is no
// list or the set is not coordinates in it.
inline DataSet* coords_of(ActionInit& init, const std::string& crd, const char* who) {
    if (init.DSL() == nullptr) {
        refuse(std::string("Error: ") + who + ": no data-set list.");
        return nullptr;
    }
    DataSet* c = init.DSL()->GetDataSet(crd);
    if (c == nullptr || dynamic_cast<DataSet_Coords*>(c) == nullptr) {
        refuse(std::string("Error: ") + who + ": '" + crd +
               "' is not a coordinate set of the list.");
        return nullptr;
    }
    return c;
}

// The square matrix set `mat` of the list, held as an M; null with an error line naming `who`
// and `kind` ("square <kind> set") when there is no list or the set is not one in it.
template <class M>
DataSet* square_matrix_of(ActionInit& init, const std::string& mat, const char* who,
                          const char* kind) {
    if (init.DSL() == nullptr) {
        refuse(std::string("Error: ") + who + ": no data-set list.");
        return nullptr;
    }
    DataSet* s = init.DSL()->GetDataSet(mat);
    auto* m = dynamic_cast<M*>(s);
    if (m == nullptr || m->RowCount() != m->ColumnCount()) {
        refuse(std::string("Error: ") + who + ": '" + mat + "' is not a square " + kind +
               " set of the list.");
        return nullptr;
    }
    return s;
}

// "[<mask>] <set>" of an analysis over coordinates: the mask (every atom when none) and the
// coordinate set; false (an error line) as coords_of.
inline bool mask_and_coords(ArgList& args, ActionInit& init, const char* who, AtomMask& mask,
                            Held<DataSet>& coords) {
    const std::string m = args.GetMaskNext();
    mask = AtomMask(m.empty() ? "*" : m);
    DataSet* c = coords_of(init, args.GetStringNext(), who);
    if (c == nullptr)
        return false;
    coords = Held<DataSet>(c);
    return true;
}

// The mask set up on the coordinate set's topology; false when its text fails, or (an error
// line naming `who`) when it selects no atoms.
inline bool coords_mask(const DataSet_Coords& c, AtomMask& mask, const char* who) {
    if (c.Top().SetupIntegerMask(mask) != 0)
        return false;
    if (mask.None()) {
        refuse(std::string("Error: ") + who + ": mask '" + mask.MaskString() +
               "' selects no atoms.");
        return false;
    }
    return true;
}

// Sets the mask up on the topology: OK, SKIP (a warning line) when it selects nothing, ERR when
// its text fails.
inline Action::RetType mask_setup(AtomMask& m, const Topology& top, const char* what) {
    if (top.SetupIntegerMask(m) != 0)
        return Action::ERR;
    if (m.None()) {
        error_line(std::string("Warning: ") + what + ": mask '" + m.MaskString() +
                   "' selects no atoms.");
        return Action::SKIP;
    }
    return Action::OK;
}

// Each mask set up in turn as mask_setup; the first that is not OK ends it with its result.
inline Action::RetType masks_setup(std::vector<AtomMask>& masks, const Topology& top,
                                   const char* what) {
    for (AtomMask& m : masks) {
        const Action::RetType r = mask_setup(m, top, what);
        if (r != Action::OK)
            return r;
    }
    return Action::OK;
}

} // namespace lorimax

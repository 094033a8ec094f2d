// Words of action and analysis commands that every command reads the same way.
#pragma once

#include "lorimax/arg_list.h"
#include "lorimax/data_set.h"
#include "lorimax/data_set_list.h"
#include "messages.h"

#include <initializer_list>
#include <string>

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

} // namespace lorimax

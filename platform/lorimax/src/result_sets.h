// What the charge, energy and order actions share: their sets, one a label, and frame values.
#pragma once

#include "command_words.h"
#include "lorimax/atom_mask.h"
#include "lorimax/data_set.h"
#include "lorimax/frame.h"
#include "lorimax/topology.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace lorimax::result_sets {

// Sets of `type` under `name` (or "<base>_<n>"), one a label; false (error line) without a list.
inline bool make_sets(ActionInit& init, const std::string& name, const char* base,
                      const std::vector<std::string>& labels, std::vector<Held<DataSet>>& sets,
                      const char* what, DataSet::DataType type = DataSet::DOUBLE) {
    if (!have_result_list(init.DSL(), what))
        return false;
    return labelled_sets(*init.DSL(), type, free_set_name(name, *init.DSL(), base), base, labels,
                         sets);
}

inline void put(Held<DataSet>& set, int frame, double v) {
    if (auto* d = dynamic_cast<DataSet_1D*>(set.get()))
        d->SetY(static_cast<std::size_t>(frame < 0 ? 0 : frame), v);
}

// The set becomes the values v, in one pass (one look at the set's type, not one a value).
inline void fill(Held<DataSet>& set, const std::vector<double>& v) {
    auto* d = dynamic_cast<DataSet_1D*>(set.get());
    if (d == nullptr)
        return;
    d->Resize(v.size());
    if (auto* values = dynamic_cast<DataSet_double*>(d)) {
        std::copy(v.begin(), v.end(), values->Dptr());
        return;
    }
    for (std::size_t i = 0; i < v.size(); ++i)
        d->SetY(i, v[i]);
}

// The mask's coordinates, 3 an atom, into x.
inline void gather(const Frame& f, const AtomMask& m, std::vector<double>& x) {
    x.resize(3 * static_cast<std::size_t>(m.Nselected()));
    for (int k = 0; k < m.Nselected(); ++k) {
        const double* p = f.XYZ(m[k]);
        for (int i = 0; i < 3; ++i)
            x[3 * static_cast<std::size_t>(k) + static_cast<std::size_t>(i)] = p[i];
    }
}

// A number of a command's key that must be finite and in [lo, hi]; false with an error line.
inline bool key_in(ArgList& args, const char* key, double def, double lo, double hi, double& v,
                   const char* what) {
    v = args.getKeyDouble(key, def);
    if (std::isfinite(v) && v >= lo && v <= hi)
        return true;
    refuse(std::string("Error: ") + what + ": " + key + " " + std::to_string(v) +
           " is not a number from " + std::to_string(lo) + " to " + std::to_string(hi) + ".");
    return false;
}

} // namespace lorimax::result_sets

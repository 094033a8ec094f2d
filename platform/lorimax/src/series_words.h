// Reading the sets and keyword values of the series analyses.
#pragma once

#include "lorimax/arg_list.h"
#include "lorimax/data_set.h"
#include "messages.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

namespace lorimax::series {

inline const DataSet_1D& one_d(const Held<DataSet>& s) {
    return static_cast<const DataSet_1D&>(*s);
}

inline DataSet_1D& one_d_out(const Held<DataSet>& s) {
    return static_cast<DataSet_1D&>(*s);
}

// The set's values, refused (false, error line) when one is not finite.
inline bool finite_values(const Held<DataSet>& s, const char* who, std::vector<double>& v) {
    const DataSet_1D& d = one_d(s);
    v.resize(d.Size());
    for (std::size_t k = 0; k < d.Size(); ++k) {
        v[k] = d.Dval(k);
        if (!std::isfinite(v[k])) {
            refuse(std::string("Error: ") + who + ": set '" + s->Legend() + "' holds a value " +
                   "that is not finite (element " + std::to_string(k + 1) + ").");
            return false;
        }
    }
    return true;
}

inline bool same_length(const Held<DataSet>& a, const Held<DataSet>& b, const char* who) {
    if (a->Size() == b->Size())
        return true;
    refuse(std::string("Error: ") + who + ": set '" + a->Legend() + "' holds " +
           std::to_string(a->Size()) + " values, set '" + b->Legend() + "' " +
           std::to_string(b->Size()) + ".");
    return false;
}

inline double mean_of(const std::vector<double>& v) {
    double s = 0.0;
    for (const double x : v)
        s += x;
    return v.empty() ? 0.0 : s / static_cast<double>(v.size());
}

// The name of result i of n: `name` (suffixed by the index when there are several) or the set's
// legend.
inline std::string base_name(const std::string& name, const Held<DataSet>& set, std::size_t i,
                             std::size_t n) {
    if (name.empty())
        return set->Legend();
    return n == 1 ? name : name + "_" + std::to_string(i);
}

inline double axis_step(const DataSet& s) {
    return s.Ndim() > 0 && s.Dim(0).Step() > 0.0 ? s.Dim(0).Step() : 1.0;
}

// "key <value>" read into v when present (v kept without the key); false when the value is not
// a number of the kind (the reader has written a line naming it).
inline bool key_int(ArgList& args, const char* key, int& v) {
    const bool present = args.Contains(key);
    const int r = args.getKeyInt(key, std::numeric_limits<int>::min());
    if (r == std::numeric_limits<int>::min())
        return !present;
    v = r;
    return true;
}

inline bool key_double(ArgList& args, const char* key, double& v, bool* given = nullptr) {
    const bool present = args.Contains(key);
    const double r = args.getKeyDouble(key, std::numeric_limits<double>::quiet_NaN());
    if (given != nullptr)
        *given = present && !std::isnan(r);
    if (std::isnan(r))
        return !present;
    v = r;
    return true;
}

// "v1,v2,..." as finite numbers; false when a part is not one.
inline bool number_list(const std::string& text, std::vector<double>& out) {
    out.clear();
    std::size_t at = 0;
    while (at <= text.size()) {
        const std::size_t comma = std::min(text.find(',', at), text.size());
        const std::string part = text.substr(at, comma - at);
        char* end = nullptr;
        const double v = std::strtod(part.c_str(), &end);
        if (part.empty() || end != part.c_str() + part.size() || !std::isfinite(v))
            return false;
        out.push_back(v);
        at = comma + 1;
    }
    return true;
}

} // namespace lorimax::series

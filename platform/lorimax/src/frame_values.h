// Small steps the ring, residue, cell and frame actions share: a mask set up with its warning,
// a value put at a frame's place in a set, and a mask's centre.
#pragma once

#include "command_words.h"
#include "lorimax/action.h"
#include "lorimax/atom_mask.h"
#include "lorimax/data_set.h"
#include "lorimax/vec3.h"
#include "messages.h"

#include <charconv>
#include <string>

namespace lorimax {

// OK, ERR, or SKIP with a warning naming `what` when the mask selects no atoms.
inline Action::RetType masked_setup(AtomMask& m, const Topology& top, const char* what) {
    if (top.SetupIntegerMask(m) != 0)
        return Action::ERR;
    if (m.None()) {
        error_line(std::string("Warning: ") + what + ": mask '" + m.MaskString() +
                   "' selects no atoms.");
        return Action::SKIP;
    }
    return Action::OK;
}

inline void put_at_frame(Held<DataSet>& set, int frame, double v) {
    if (auto* d = dynamic_cast<DataSet_1D*>(set.get()))
        d->SetY(static_cast<std::size_t>(frame < 0 ? 0 : frame), v);
}

// The result set of `type` (named `name` or "<base>_<n>") into `held`, registered with the file
// `out` when one is given; false when it cannot be made.
inline bool result_with_file(Held<DataSet>& held, ActionInit& init, DataSet::DataType type,
                             const std::string& name, const std::string& base,
                             const std::string& what, const std::string& out) {
    DataSet* set = result_set(init.DSL(), type, name, base, what);
    if (set == nullptr)
        return false;
    held = Held<DataSet>(set);
    return out.empty() ||
           (init.DFL() != nullptr && init.DFL()->AddSetToFile(FileName(out), set) != nullptr);
}

inline Vec3 mask_centre(const Frame& f, const AtomMask& m) {
    Vec3 c;
    for (const int i : m)
        c += f.XYZvec(i);
    return m.Nselected() > 0 ? c * (1.0 / m.Nselected()) : c;
}

// "a" or "a-b", residue numbers from 1 (a <= b), into first and last; false when it is not.
inline bool residue_range(const std::string& text, int& first, int& last) {
    const std::size_t dash = text.find('-', 1);
    const std::string a = text.substr(0, dash);
    const std::string b = dash == std::string::npos ? a : text.substr(dash + 1);
    auto whole = [](const std::string& w, int& v) {
        const auto [end, ec] = std::from_chars(w.data(), w.data() + w.size(), v);
        return !w.empty() && ec == std::errc() && end == w.data() + w.size() && v >= 1;
    };
    return whole(a, first) && whole(b, last) && first <= last;
}

} // namespace lorimax

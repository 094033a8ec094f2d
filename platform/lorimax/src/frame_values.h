// Small steps the ring, residue, cell and frame actions share: a mask set up with its warning,
// a value put at a frame's place in a set, a reordered frame, a mask's centre and a residue
// range.
#pragma once

#include "command_words.h"
#include "lorimax/action.h"
#include "lorimax/atom_mask.h"
#include "lorimax/data_set.h"
#include "lorimax/vec3.h"
#include "messages.h"

#include <charconv>
#include <string>
#include <vector>

namespace lorimax {

// OK, ERR, or SKIP with a warning naming `what` when the mask selects no atoms.
inline Action::RetType masked_setup(AtomMask& m, const Topology& top, const char* what) {
    return mask_setup(m, top, what);
}

inline void put_at_frame(Held<DataSet>& set, int frame, double v) {
    if (auto* d = dynamic_cast<DataSet_1D*>(set.get()))
        d->SetY(static_cast<std::size_t>(frame < 0 ? 0 : frame), v);
}

// The frame handed on by an action that reorders atoms: `out` (of `top`'s atoms) gets the atoms
// `order` of `f` in that order with their velocities, and f's box and time. ERR with an error
// line naming `what` when f's atoms are not those the order was made for.
inline Action::RetType reordered_frame(const Frame& f, const std::vector<int>& order, int natom,
                                       const Topology& top, Frame& out, const char* what) {
    if (f.Natom() != natom) {
        refuse(std::string("Error: ") + what + ": the frame has " + std::to_string(f.Natom()) +
               " atoms, the topology " + std::to_string(natom) + ".");
        return Action::ERR;
    }
    if (out.Natom() != top.Natom() && out.SetupFrameM(top.Atoms()) != 0)
        return Action::ERR;
    out.SetHasVelocity(f.HasVelocity());
    for (std::size_t k = 0; k < order.size(); ++k) {
        for (int i = 0; i < 3; ++i)
            out.XYZ(static_cast<int>(k))[i] = f.XYZ(order[k])[i];
        if (f.HasVelocity())
            for (int i = 0; i < 3; ++i)
                out.vAddress()[3 * k + static_cast<std::size_t>(i)] = f.VXYZ(order[k])[i];
    }
    out.SetBox(f.BoxCrd());
    out.SetTime(f.Time());
    return Action::OK;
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

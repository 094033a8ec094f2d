// Atoms of a residue found by name, and bonds between two atoms, for the actions that follow
// residues by their backbone atoms.
#pragma once

#include "lorimax/topology.h"

#include <span>

namespace lorimax {

// The first atom of residue r named one of `names`, the names in their order; -1 when none.
inline int named_atom(const Topology& top, int r, std::span<const char* const> names) {
    const Residue& res = top.Res(r);
    for (const char* want : names)
        for (int i = res.FirstAtom(); i < res.LastAtom(); ++i)
            if (top[i].Name().Truncated() == want)
                return i;
    return -1;
}

inline int named_atom(const Topology& top, int r, const char* name) {
    return named_atom(top, r, std::span<const char* const>(&name, 1));
}

inline bool bonded(const Topology& top, int a, int b) {
    for (auto it = top[a].bondbegin(); it != top[a].bondend(); ++it)
        if (*it == b)
            return true;
    return false;
}

} // namespace lorimax

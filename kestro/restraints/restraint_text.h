// Restraint texts: one line such as "distance(com(:5@CA,:5@CB), :9@N)" or
// "coordinate(distance(1,2) 1.5, distance(3,4) -0.1)" turned into what the atom keys of an `rst`
// group would have given: the atom positions iat(1..8), the atom lists of group positions and
// the weights of a generalised distance. Also the residue/atom-name look-ups the restraint reader
// and the short-range classification use. Every error writes its message and the text on the
// output unit and ends the run through mexit(6, 1).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "lib/fixed_text.h"

namespace kestro::nmr {

inline constexpr int max_group_atoms = 200; // atoms in the list of one group position
inline constexpr int max_positions = 8;

// Column k - 1 holds the atom list of position k (the igrK key); a value <= 0 ends a list.
using Group_lists = std::array<std::array<std::int32_t, max_group_atoms>, max_positions>;

// The names and residues of the system: 4-character atom names, the first atom of each residue
// with one more entry after the last, and the residue count.
struct Residue_names {
    std::span<const Word4> atom_name;
    std::span<const std::int32_t> residue_pointer; // nres + 1 entries
    std::int32_t nres = 0;
};

// Parses `text` into iat, the group lists of its COM groupings and rstwt. A blank text yields
// iat all 0 (the reader's end of list); a text too short to name a restraint, with unbalanced
// brackets or with more atoms than its type takes is refused.
// Manual group markers (-k) refer to lists already in `groups`.
void parsrest(std::string_view text, std::array<std::int32_t, max_positions>& iat,
              Group_lists& groups, std::array<double, 4>& rstwt, const Residue_names& sys, int out);

// Residue number `res` and atom name to the atom's number, in place. A residue below 1 is left
// as it is. A residue past the last one or a name not in the residue writes its message and sets
// err = 1; err is not touched on success.
void getnat(std::int32_t& res, const Word4& name, const Residue_names& sys, int out,
            std::int32_t& err);

// The residue (1-based) of the atom at coordinate offset 3*(atom - 1); an atom in no residue
// ends the run.
std::int32_t at2res(std::int32_t offset, const Residue_names& sys, int out);

} // namespace kestro::nmr

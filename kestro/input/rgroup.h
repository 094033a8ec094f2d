// Atom group cards that follow the option groups in the option file: groups of moving atoms of a
// belly run, restrained atoms with their weights, the atoms of targeted MD, and the residue and
// backbone assignment of per-residue energy decomposition. A group is a title card, a weight card
// (weight mode) and cards adding residue or atom ranges, optionally filtered by atom
// specifications. Cards are read with the free-format reader; errors stop the run.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "lib/fixed_text.h"

namespace kestro {

// The atom specifications of the current group ("*   " matches anything).
struct Propf_rec {
    static constexpr int max_specs = 100;
    std::array<Word4, max_specs> atom_name{}, residue_type{}, type_symbol{}, tree_symbol{};
    std::int32_t nspec = 0; // 0: no filter
};
inline Propf_rec propf;

// The topology the cards refer to (1-based numbering in the cards, 0-based spans here).
struct Group_topology {
    std::int32_t natom = 0, nres = 0;
    std::span<const std::int32_t> residue_pointer; // nres + 1 entries, the last natom + 1
    std::span<const Word4> residue_label, atom_name, atom_type, tree_symbol;
};

struct Group_modes {
    bool weight = false;      // each group has a weight card; the selection is compacted
    bool targeted = false;    // targeted MD: compacted, one group only
    bool belly = false;       // no last group for the atoms left over
    std::int32_t idecomp = 0; // >= 1 decomposition cards; >= 3 also the pair tables
    int in_unit = 5;
    bool report = true;
    // What asks for the cards, named when the input ends before their closing END.
    std::string_view asked_by = "the atom groups";
};

// What the cards fill. igroup: one entry per atom (the compacted selection in weight or targeted
// mode); weight: one per atom, weight mode only; jgroup (natom), indx and irespw (nres):
// decomposition mode only.
struct Group_tables {
    std::span<std::int32_t> igroup;
    std::span<double> weight;
    std::span<std::int32_t> jgroup, indx, irespw;
    std::int32_t nselected = 0; // weight or targeted mode
    std::int32_t ngroups = 0;
    std::int32_t npairs = 0;
};

void rgroup(const Group_topology& top, const Group_modes& modes, Group_tables& out);

// The set-up system's topology as the cards refer to it.
Group_topology memory_group_topology();

// The residue that holds `atom` (1-based); an atom below the first residue ends the run.
std::int32_t findrs(std::int32_t atom, std::int32_t nres, std::span<const std::int32_t> pointers);

// 1 when atom (1-based) of `residue` (0: looked up) matches one of the active specifications.
std::int32_t findp(const Group_topology& top, std::int32_t idecomp, std::int32_t atom,
                   std::int32_t residue);

} // namespace kestro

// Vacuum Coulomb and Lennard-Jones energies between two groups of atoms (or within one), from
// flat arrays: the kernel under pairwise and lie.
#pragma once

#include "lorimax/topology.h"

#include <limits>
#include <span>
#include <vector>

namespace lorimax::nonbond {

// Coulomb's constant in kcal/mol Å / e², the square of the factor the topology's charges carry.
constexpr double coulomb = 18.2223 * 18.2223;

// One group: coordinates (3 an atom), charges (e) and 0-based Lennard-Jones types.
struct Group {
    std::span<const double> xyz;
    std::span<const double> charge;
    std::span<const int> type;
};

// Dense A and B coefficients by type pair (ntypes * ntypes, 0 where the pair has none).
struct Lj_table {
    int ntypes = 0;
    std::vector<double> a, b;
};

// Pairs left out: for atom i of the first group, positions in the second group from
// excl[start[i]] to excl[start[i + 1]], ascending.
struct Exclusions {
    std::vector<int> start;
    std::vector<int> excl;
};

struct Input {
    Group first;
    Group second;
    bool same = false; // the second group is the first: each pair once
    const Lj_table* lj = nullptr;
    const Exclusions* excluded = nullptr;
    double cut_vdw2 = std::numeric_limits<double>::infinity();
    double cut_elec2 = std::numeric_limits<double>::infinity();
};

// Totals into vdw and elec (kcal/mol); per atom of the first group when the spans are not
// empty (a pair inside one group gives each atom half).
void energies(const Input& in, double& vdw, double& elec, std::span<double> vdw_atom,
              std::span<double> elec_atom);

// The table of a topology; false when it has no Lennard-Jones parameters or an atom has no type.
bool lj_table(const Topology& top, Lj_table& out);

// Pairs of atoms of `first` and `second` (atom numbers) `depth` bonds apart or closer.
Exclusions bonded_within(const Topology& top, std::span<const int> first,
                         std::span<const int> second, int depth);

} // namespace lorimax::nonbond

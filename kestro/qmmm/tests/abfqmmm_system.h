// Test support of adaptive QM/MM: a fresh record loaded with a small system (names, masses,
// residues, bonds and labels) and helpers to read its lists.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "kestro/qmmm/abfqmmm_module.h"

namespace kestro::abfqmmm_test {

using Ints = std::vector<std::int32_t>;
using Bond = std::pair<std::int32_t, std::int32_t>;
namespace abf = abfqmmm_module;

template <class T> void fill(Allocatable<T>& a, const std::vector<T>& v) {
    a.release();
    ASSERT_TRUE(a.allocate(static_cast<std::int64_t>(v.size())));
    std::copy(v.begin(), v.end(), a.begin());
}

inline Ints contents(const Allocatable<std::int32_t>& a) {
    return Ints(a.begin(), a.end());
}

// Atom a's partners in the connection (or breakable-bond) table.
inline Ints partners(std::int32_t a, bool cut = false) {
    auto& p = abf::abfqmmm_param;
    Ints v;
    const std::int32_t n = cut ? p.ncut(a) : p.nconnect(a);
    for (std::int32_t k = 1; k <= n; ++k)
        v.push_back(cut ? p.cut(a, k) : p.connect(a, k));
    return v;
}

struct System {
    std::vector<Word4> names;
    std::vector<double> mass;
    std::vector<Bond> heavy_bonds;    // bonds without hydrogen, in order
    std::vector<Bond> hydrogen_bonds; // bonds with hydrogen, in order
    Ints residue_pointer;             // nres + 1 entries, the last natom + 1
    std::vector<Word4> residue_names;
};

// A fresh record holding `s`: every atom MM (id and user_id 7), the connection table built,
// the option values of a run that gives none.
inline void load(const System& s, std::int32_t max_bonds = 4) {
    auto& p = abf::abfqmmm_param;
    p = {};
    abf::abfqmmm_init_param();
    p.natom = static_cast<std::int32_t>(s.names.size());
    p.nres = static_cast<std::int32_t>(s.residue_names.size());
    p.max_bonds_per_atom = max_bonds;
    p.n_max_recursive = 10000;
    p.min_heavy_mass = 4.0;
    p.solvent_atom_number = 3;
    p.selection_type = 1;
    p.center_type = 1;
    fill(p.atom_name, s.names);
    fill(p.mass, s.mass);
    fill(p.id, Ints(s.names.size(), 7));
    fill(p.user_id, Ints(s.names.size(), 7));
    fill(p.qm_mask, Ints(s.names.size(), 0));
    fill(p.residue_pointer, s.residue_pointer);
    Ints natom_of, number;
    std::vector<Word4> label;
    for (std::int32_t r = 1; r <= p.nres; ++r) {
        natom_of.push_back(s.residue_pointer[r] - s.residue_pointer[r - 1]);
        for (std::int32_t a = s.residue_pointer[r - 1]; a < s.residue_pointer[r]; ++a) {
            number.push_back(r);
            label.push_back(s.residue_names[r - 1]);
        }
    }
    fill(p.residue_natom, natom_of);
    fill(p.residue_number, number);
    fill(p.residue_label, label);
    Ints h1, h2, a1, a2;
    for (const auto& [i, j] : s.hydrogen_bonds) {
        h1.push_back(3 * (i - 1));
        h2.push_back(3 * (j - 1));
    }
    for (const auto& [i, j] : s.heavy_bonds) {
        a1.push_back(3 * (i - 1));
        a2.push_back(3 * (j - 1));
    }
    abf::abfqmmm_connection_list(p.natom, static_cast<std::int32_t>(h1.size()),
                                 static_cast<std::int32_t>(a1.size()), h1, h2, a1, a2);
}

// Gives the listed atoms `label` as id and user_id.
inline void label(const Ints& atoms, std::int32_t l) {
    auto& p = abf::abfqmmm_param;
    for (const std::int32_t a : atoms)
        p.id(a) = p.user_id(a) = l;
}

inline Ints ids() {
    return contents(abf::abfqmmm_param.id);
}

// A set-up's lists: the user regions from the ids, every atom (or residue) a candidate of
// every stage, the centre list the core list or else the quantum list.
inline void user_regions() {
    auto& p = abf::abfqmmm_param;
    abf::abfqmmm_region_lists();
    const std::int32_t top = p.fix_atom_list == 0 ? p.natom : p.nres;
    Ints all;
    for (std::int32_t k = 1; k <= top; ++k)
        all.push_back(k);
    for (auto* l : {&p.core_subset, &p.qm_subset, &p.buffer_subset})
        fill(*l, all);
    p.ncore_subset = p.nqm_subset = p.nbuffer_subset = top;
    const Ints centre = p.ncore > 0 ? contents(p.core_list) : contents(p.qm_list);
    fill(p.center_list, centre);
    p.ncenter = static_cast<std::int32_t>(centre.size());
}

// Views of term lists for the store, as the caller's (writable) or the store's input.
template <std::size_t N> std::array<std::span<std::int32_t>, N> spans(std::array<Ints, N>& lists) {
    std::array<std::span<std::int32_t>, N> s;
    for (std::size_t k = 0; k < N; ++k)
        s[k] = lists[k];
    return s;
}

template <std::size_t N>
std::array<std::span<const std::int32_t>, N>
read_only(const std::array<std::span<std::int32_t>, N>& lists) {
    std::array<std::span<const std::int32_t>, N> s;
    for (std::size_t k = 0; k < N; ++k)
        s[k] = lists[k];
    return s;
}

inline abf::Topology_terms_in as_input(const abf::Topology_terms_out& o) {
    return {read_only(o.bonds_inc_hydrogen),
            read_only(o.bonds_without_hydrogen),
            read_only(o.angles_inc_hydrogen),
            read_only(o.angles_without_hydrogen),
            read_only(o.dihedrals_inc_hydrogen),
            read_only(o.dihedrals_without_hydrogen),
            o.charge,
            o.rk,
            o.req};
}

} // namespace kestro::abfqmmm_test

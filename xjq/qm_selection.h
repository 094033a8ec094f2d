// Choosing the QM atoms (by mask or by list) and, for adaptive QM/MM, defining and storing the
// core, buffer and center regions; after allocation, filling the QM list, elements and flags.
#pragma once

#include <cstdint>
#include <span>

#include "lib/fixed_text.h"
#include "xjq/qmmm_keys.h"

namespace kestro::qmmm_read_and_alloc {

// The topology as the reader sees it: names, types, residues, coordinates, masses, elements.
struct Topology {
    std::int32_t natom = 0;
    std::int32_t nres = 0;
    std::span<const Word4> names, types, labels;
    std::span<const std::int32_t> ipres;          // nres + 1
    std::span<const double> crd;                  // 3 x natom
    std::span<const double> mass;                 // natom
    std::span<const std::int32_t> atomic_numbers; // natom, empty when the topology has none
};

// The element of atom i (from 1): the topology's, else the guess from name and mass.
std::int32_t atomic_number_of(const Topology& t, std::int32_t i);

struct Selection_call {
    std::int32_t external_selection = 0;
    std::span<const std::int32_t> external_qm_mask;
    std::int32_t from_option_file = 0;
};

// Sets qmmm_struct.nquant and the first nquant entries of k.iqmatoms. Returns true when the
// reader ends here: the first adaptive pass, once the regions are stored and checked.
bool select_qm_atoms(Qmmm_keys& k, const Topology& t, const Selection_call& call);

// After allocation: the QM list of both records, the atomic numbers and the QM flags.
void fill_qm_region(const Topology& t);

} // namespace kestro::qmmm_read_and_alloc

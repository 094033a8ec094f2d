// The pairwise Coulomb and 12-6 Lennard-Jones sums of a PB solute with their forces: over the
// cut-off pair list (pb_directwtcut) or over every non-excluded pair, with a fast path for a
// block of identical rigid three-point waters (pb_directnocut). Charges are engine charges
// (e x 18.2223), coordinates A, forces kcal/(mol A) and only added to. The Coulomb sum returned
// is sum q_i q_j / r, the van der Waals sum sum A/r^12 - B/r^6.
#pragma once

#include <cstdint>
#include <span>

#include "solvix/pb_coulomb.h"

namespace kestro::poisson_boltzmann {

// What both sums share: the direct-sum switch (off: nothing is touched, outputs included), the
// decomposition mode and its sink, the cap mode and the outside flags (atoms flagged 1 take no
// part when the cap mode is 2 or 5).
struct Direct_context {
    bool on = true;
    std::int32_t idecomp = 0;
    Pb_decpair_fn decpair = nullptr;
    std::int32_t cap_mode = 0;
    std::span<const std::int32_t> outflag;
};

// Atoms 1..limit over the listed pairs: the cutfd section with both terms, the sections up to
// cutnb with Lennard-Jones only; iar1pb 4 x (0:natom), iprshrt/cn1pb/cn2pb/cn3pb per entry.
void pb_directwtcut(const Direct_context& c, std::int32_t natom, std::int32_t limit,
                    std::span<const std::int32_t> iprshrt, std::span<const std::int32_t> iar1pb,
                    std::span<const double> cn1pb, std::span<const double> cn2pb,
                    std::span<const double> cn3pb, std::span<const double> x,
                    std::span<double> force, double& eelt, double& evdw);

// The topology's side of the all-pairs sum. Residues and types are 1-based; nex (natom) and
// iex (64 x natom) the exclusion table; the water block first_water..last_water with the ion run
// from first_ion before it (0: none).
struct Direct_topology {
    std::int32_t natom = 0, inatm = 0, ntypes = 0, eneopt = 0;
    std::int32_t first_water = 0, last_water = 0, first_ion = 0;
    std::span<const std::int32_t> residue_pointer, atom_type_index, nonbonded_parm_index;
    std::span<const std::int32_t> nex, iex;
    std::span<const double> cn1, cn2;
};

// Every non-excluded pair without cut-off; proatm gets the atom count before the water block.
// The water fast path is taken only when water_fast_path_usable holds for the block.
void pb_directnocut(const Direct_context& c, const Direct_topology& t, std::int32_t& proatm,
                    std::span<const double> charge, std::span<const double> x,
                    std::span<double> force, double& eelt, double& evdw);

// Whether every water of the block carries the first water's charges and atom types and the
// hydrogens' type has no Lennard-Jones term with any type, so one set of parameters stands for
// the block.
bool water_fast_path_usable(const Direct_topology& t, std::span<const double> charge);

// The result of water_fast_path_usable kept for the set-up (-1 not yet known); pb_free clears it.
inline std::int32_t water_fast_path = -1;

} // namespace kestro::poisson_boltzmann

// Where the valence and restraint terms find state owned by methods that are not part of this
// folder (accelerated MD, path integrals, charge relocation, energy decomposition, the periodic
// 1-4 virial, the Poisson-Boltzmann cap flags, the CHARMM 1-4 tables). Each owner fills its
// fields at its own set-up; a null pointer means "not in this run" and the term skips that
// side output.
#pragma once

#include <cstdint>

namespace kestro::terms {

using Decpair_fn = void (*)(int code, int atom_i, int atom_j, double energy);
using Decangle_fn = void (*)(int atom_i, int atom_j, int atom_k, double energy);
using Decphi_fn = void (*)(int atom_i, int atom_j, int atom_k, int atom_l, double energy);
using Dcdr_fn = void (*)(int atom, double dedq);

struct Links {
    // Per atom (atom a at [a - 1]): 1 when flagged outside the Poisson-Boltzmann region.
    const std::int32_t* outflagorig = nullptr;
    double* bnd_vir = nullptr; // 3x3, column by column
    double* vir_14 = nullptr;  // 3x3, column by column
    std::int32_t iamd = 0;     // 2, 3: dihedral forces scaled by fwgtd
    double fwgtd = 1.0;
    std::int32_t ifcr = 0; // charge relocation
    std::int32_t cropt = 0;
    const double* cr_charge = nullptr; // per atom
    Dcdr_fn cr_add_dcdr_factor = nullptr;
    const std::int32_t* cr_dcdr_tbl = nullptr; // per atom: non-zero when its charge is relocated
    const double* charmm_cn114 = nullptr;      // CHARMM 1-4 Lennard-Jones A and B by type pair
    const double* charmm_cn214 = nullptr;
    Decpair_fn decpair = nullptr;
    Decangle_fn decangle = nullptr;
    Decphi_fn decphi = nullptr;
    std::int32_t md_step = 0; // the MD step counter (set before each force call of the MD loop)
    bool cpein_specified = false;
    bool master = true; // the process that writes reports; always true in a serial run
};

inline Links links;

// The titration move's trial-charge energy difference is due on this force call: every call
// with an explicit-solvent titration, the steps that are multiples of the attempt interval with
// an implicit-solvent one (links.md_step).
bool cph_trial_due();

} // namespace kestro::terms

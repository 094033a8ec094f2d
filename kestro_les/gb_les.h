// Generalized Born over LES copies: every atom owns ncopy radius slots (slot s of atom i, both
// 0-based, at i*ncopy + s). A non-multiplied atom has one radius per copy (descreened by the
// non-multiplied atoms and the atoms of that copy), an atom of copy c one meaningful radius in
// slot c - 1; atoms of different copies never meet. The pair terms run once per slot a pair
// uses, weighted so that one copy gives the standard terms and, with rdt 0, N copies the mean
// of the N single-copy systems.
#pragma once

#include <cstdint>
#include <vector>

#include "kestro/terms/gb_kernels.h"

namespace kestro::genbornles {

using genborn::Gb_energies;
using genborn::Gb_options;
using genborn::Gb_system;
using genborn::Rborn_stats;

// What the LES kernels read beyond the standard system: copy numbers (natom, 0 = not
// multiplied, else 1..ncopy), the radius-difference threshold and the scalar OBC/GBn options.
struct Les_gb_input {
    std::int32_t ncopy = 1;
    const std::int32_t* cnum = nullptr;
    double rdt = 0.0;
    double gbalpha = 0.0, gbbeta = 0.0, gbgamma = 0.0;
};

// Per-slot work arrays (natom*ncopy) and the per-atom radius count.
struct Les_gb_arrays {
    std::int32_t natom = 0, ncopy = 0;
    std::vector<double> reff, onereff, psi, rbornlong, sumdeijda;
    std::vector<std::int32_t> nradii;  // 1 or ncopy per atom
    std::vector<double> vtemp7, vthi2; // per copy, the current atom's
    void resize(std::int32_t natom, std::int32_t ncopy);
};

// The module's arrays of the system that is set up (allocate_gb sizes them).
inline Les_gb_arrays les_gb;

// Per-slot effective radii, rbornlong and nradii into a. With stats, a copy atom's statistics
// take its own slot, a non-multiplied atom's the mean of its slots.
void les_calc_radii(const Gb_options& opt, const Gb_system& sys, const Les_gb_input& les,
                    Les_gb_arrays& a, const Rborn_stats* stats = nullptr);

// GB, Coulomb and Lennard-Jones energies (cleared first), forces added into frc; follows
// les_calc_radii with the same positions. With nrg_all (nbead reals) the GB and Coulomb
// energies are also added to the beads: to the first atom's copy, else the second's, else
// 1/nbead to each.
void les_egb(const Gb_options& opt, const Gb_system& sys, const Les_gb_input& les, Les_gb_arrays& a,
             double* frc, Gb_energies& ene, double* nrg_all = nullptr, std::int32_t nbead = 0);

} // namespace kestro::genbornles

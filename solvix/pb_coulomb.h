// The grid charges' own electrostatics, taken out of the finite-difference potential before it
// becomes a solvation energy: the charge-potential energy with the lattice self energy and the
// qE forces (pb_qefrc), and the lattice Coulomb energy and forces of near atom pairs
// (pb_fdcoulomb). Energies are in the grid unit (half charge times phi); frcfac turns them into
// kcal/mol.
#pragma once

#include <cstdint>
#include <span>

#include "solvix/pb_grid_maps.h"

namespace kestro::poisson_boltzmann {

// Per-pair or per-atom energy decomposition (code, atom i, atom j, kcal/mol).
using Pb_decpair_fn = void (*)(int code, int atom_i, int atom_j, double energy);

// Atoms first..last (1-based) spread on the grid: icrd the lower cell corner (3 per atom),
// gcrg the eight corner charges (x fastest). With `ligand` only atoms with liveflag != 0 take
// part, otherwise atoms with outflag 1 are left out.
struct Grid_atoms {
    std::int32_t first = 1, last = 0;
    std::span<const std::int32_t> icrd;
    std::span<const double> gcrg;
    std::span<const std::int32_t> outflag, liveflag;
    bool ligand = false;

    bool selected(std::int32_t i) const {
        const auto p = static_cast<std::size_t>(i - 1);
        return ligand ? liveflag[p] != 0 : outflag.empty() || outflag[p] != 1;
    }
};

// The lattice Green's function at non-negative offsets: the table up to 40 per axis, 1/r beyond.
double l_green(std::int64_t a, std::int64_t b, std::int64_t c);

// eelrf = half the sum of corner charge times phi; eelself = the lattice self energy of every
// atom's eight corner charges in epsin. frcopt != 0 replaces each atom's force by the central
// difference field at its corners (grid unit per A). idecomp 1 or 2 hands the per-atom energy
// in kcal/mol to decpair (code 1).
void pb_qefrc(const Grid_atoms& at, const Grid_dims& g, double h, double epsin,
              std::int32_t idecomp, std::int32_t frcopt, std::span<const double> phi, double& eelrf,
              double& eelself, std::span<double> force, Pb_decpair_fn decpair = nullptr);

// Partners of atom i are iprshrt entries iar1pb(4, i-1)+1 .. iar1pb(2, i) (iar1pb 4 x (0:natom),
// 1-based entries into iprshrt): the excluded partners, then those within cutfd.
struct Pb_pairs {
    std::span<const std::int32_t> iar1pb, iprshrt;
};

// eelcoul = the lattice Coulomb energy of every listed pair's 64 corner pairs in epsin; the
// pair's lattice force (central difference over one grid step) is taken off both atoms' forces.
void pb_fdcoulomb(const Grid_atoms& at, const Pb_pairs& pairs, double h, double epsin,
                  std::int32_t idecomp, double& eelcoul, std::span<double> force,
                  Pb_decpair_fn decpair = nullptr);

} // namespace kestro::poisson_boltzmann

// The QM/MM dipole report: the dipole of the QM region about a centre of mass and, with
// printdipole 2, the dipole of the solute's MM charges about the solute's centre of mass.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "lib/fixed_text.h"

namespace kestro::qmmm_module {

// printdipole 1: the QM dipole about the centre of mass of the QM and link atoms; 2: the MM
// dipole of the solute (the atoms of the residues before the "WAT" residues) then the QM dipole
// about the solute's centre of mass; other values write nothing. x and mass are the engine's
// coordinates (3 * natom) and masses; residue_pointers holds nres + 1 entries.
void qmmm_dipole(std::span<const double> x, std::span<const double> mass,
                 std::span<const std::int32_t> residue_pointers, std::span<const Word4> labels,
                 std::int32_t nres);

// Centre of mass of n atoms (printdipole 1: the first n QM atoms; otherwise atoms 1..n) and every
// link atom, which weighs 1.007.
void calc_center_mass(std::int32_t n, std::span<const double> x, std::span<const double> mass,
                      std::array<double, 3>& centre);

// Link atom j (from 1) placed at its QM atom's position in x, offset as in the QM region.
void positionla(std::int32_t j, std::span<const double> x, std::array<double, 3>& position);

// The atoms of the residues not labelled "WAT".
void strip_solvent_atoms(std::int32_t& count, std::span<const std::int32_t> residue_pointers,
                         std::span<const Word4> labels, std::int32_t nres);

} // namespace kestro::qmmm_module

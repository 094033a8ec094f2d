// Set-up of the bond, angle and dihedral lists of the integer work array: expansion of dihedrals
// with several Fourier terms, the derived dihedral constants, the filters that drop terms of
// frozen atoms or lying wholly inside the QM region, and the no-SHAKE bond flags.
//
// Atom entries hold 3 * (atom - 1); a dihedral's third and fourth entries may carry a minus sign
// and count by their absolute value. The last column of each list is the 1-based type.
#pragma once

#include <cstdint>
#include <span>

namespace kestro {

using List_column = std::span<std::int32_t>;

// Stable in-place filters. A term survives when it does not lie wholly inside the QM region and
// at least one of its atoms moves (belly flag > 0). `count` is updated; the columns need at least
// count entries and `belly` one flag per atom. setbon gives a kept QM-QM bond to a hydrogen (only
// when qmshake > 0) a new zero-force type with the old type's length, and appends those types to
// the bond tables.
void setbon(std::int32_t& count, List_column i, List_column j, List_column type,
            std::span<const std::int32_t> belly);
void setang(std::int32_t& count, List_column i, List_column j, List_column k, List_column type,
            std::span<const std::int32_t> belly);
void setdih(std::int32_t& count, List_column i, List_column j, List_column k, List_column l,
            List_column type, std::span<const std::int32_t> belly);

// result := number of the first natom atoms with a belly flag > 0.
void setatm(std::int32_t natom, std::int32_t& result, std::span<const std::int32_t> belly);

// The six lists of the work array `ix` at memory's offsets through setbon, setang and setdih
// (each when its count is positive) with memory's belly flags, counts updated in place.
void filter_bonded_lists(std::span<std::int32_t> ix);

// filter_bonded_lists for a system whose constraint data is laid out: the per-bond no-SHAKE
// flags, rigid-water flags and constraint lengths (`x` the real work array), counted hydrogen
// bonds first, follow the bonds that stay.
void filter_bonded_lists_with_constraints(std::span<std::int32_t> ix, std::span<double> x);

// Belly set-up of the six lists in the work array `ix`. Without a belly every atom's flag
// becomes 1. With one, the lists are filtered, each heavy-atom list is moved down to follow its
// hydrogen list again, the heavy-atom columns re-pointed, natbel set and the views rebuilt.
void setvar(std::span<std::int32_t> ix, bool belly);

// Appends one entry per further Fourier term (types t+1, t+2, ... while pn(t) < 0) after the
// `count` entries; the columns hold count + maxdup entries. More than maxdup new entries end the
// run with the MAXDUP lines. `count` grows by the number added.
void dihdup(std::int32_t& count, List_column i, List_column j, List_column k, List_column l,
            List_column type, std::span<const double> pn);

// Derived dihedral constants of types 1..ntypes: gamc = pk cos(phase), gams = pk sin(phase) with
// phases within 0.001 of pi taken as pi and cosines and sines below 1e-6 as 0; pn := |pn| and
// ipn its integer periodicity.
void dihpar(std::int32_t ntypes, std::span<const double> pk, std::span<double> pn,
            std::span<const double> phase, std::span<double> gamc, std::span<double> gams,
            std::span<std::int32_t> ipn);

// Flags (atom_noshake block, list order, hydrogen bonds first) the bonds SHAKE leaves free: for
// ntc 2 the hydrogen bonds, for ntc 3 or more all bonds, with an atom selected (1) in
// `noshake_sel`. ntc 1 only clears the flags. Under QM/MM counts the flagged bonds inside the QM
// region, and stops when qmshake is on and a flagged bond has a QM atom.
void setnoshake(std::span<std::int32_t> ix, std::span<const std::int32_t> noshake_sel,
                std::int32_t ntc, std::int32_t& num_noshake);

} // namespace kestro

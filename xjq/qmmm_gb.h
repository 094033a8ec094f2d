// The QM region in the generalized Born continuum: the reaction-field potential that the GB model
// makes at each QM atom from the MM charges and from the QM atoms' own charges, added to the
// diagonal of the Fock matrix. Potentials are in e/A, positions and radii in A, charges in e.
//
// The kernels take the record they fill and what they compute on as arguments, so the SCF, the
// DFTB charge shift and the tests call them alike; the thin routines below them read the region.
#pragma once

#include <cstdint>
#include <span>

#include "kestro/qmmm/qm_gb.h"

namespace kestro::qmmm_module {

// The QM entries as the GB terms see them: n entries (link atoms included), their atom numbers
// (1-based; a link atom names its MM partner, whose Born radius it takes) and positions (3, n).
struct Qmgb_region {
    std::int32_t n = 0;
    std::span<const std::int32_t> atom_numbers;
    std::span<const double> positions;
};

// Born radii R and 1/R of all atoms.
struct Qmgb_radii {
    std::span<const double> reff;
    std::span<const double> onereff;
};

// The MM side: natom atoms, their coordinates (3, natom) and charges (e), and the two per-atom
// masks of the atoms left out (QM atoms and the MM atoms of link bonds; non-zero = set).
struct Qmgb_mm {
    std::int32_t natom = 0;
    std::span<const double> coords;
    std::span<const double> charges;
    std::span<const std::int32_t> qm_atom_mask;
    std::span<const std::int32_t> link_partner_mask;
};

// Per-atom work arrays of natom entries each: the coordinates by component and the charges that
// count.
struct Qmgb_work {
    std::span<double> xs, ys, zs;
    std::span<double> charges;
};

// Makes the arrays of qm_gb for n QM entries (the salt factors only when salt_on).
void allocate_qmgb(std::int32_t n);

// Pair lists of the QM entries within sqrt(mmcut2) of each other (the entry itself included) and
// their terms 1/f (+ one_arad_beta with ALPB) and salt factors exp(-kappa f).
void qmgb_calc_qmqm_onefij(Qm_gb_structure& gb, const Qmgb_region& qm, const Qmgb_radii& radii);

// gb_mm_pot(i) for every QM entry from the MM atoms within the cut-off.
void qmgb_calc_mm_pot(Qm_gb_structure& gb, const Qmgb_region& qm, const Qmgb_radii& radii,
                      const Qmgb_mm& mm, const Qmgb_work& work);

// gb_qm_pot (n entries) from the pair lists of gb and the QM charges q (n, e).
void qmgb_calc_qm_pot(std::span<double> gb_qm_pot, const Qm_gb_structure& gb,
                      std::span<const double> q);

// Adds (gb_mm_pot + gb_qm_pot) of each QM entry, in eV, to the packed Fock diagonal of its
// orbitals: orbital_range (2, n) holds each entry's first and last orbital, diagonal_index the
// 1-based packed position of each orbital's diagonal element.
void qmgb_add_fock(std::int32_t n, std::span<double> fock, std::span<const double> gb_mm_pot,
                   std::span<const double> gb_qm_pot, std::span<const std::int32_t> orbital_range,
                   std::span<const std::int32_t> diagonal_index);
// The same with the orbital layout of the run's semi-empirical parameters.
void qmgb_add_fock(std::int32_t n, std::span<double> fock, std::span<const double> gb_mm_pot,
                   std::span<const double> gb_qm_pot);

// The dielectric factors of one evaluation: 1/eps or, with ALPB, 1/(eps (1 + beta)) with
// beta = 0.571412 intdiel/extdiel and one_arad_beta = beta/arad; mmcut2 the squared cut-off.
void qmgb_set_dielectrics(Qm_gb_structure& gb, double intdiel, double extdiel, double arad,
                          double cut2);

// The energy step's GB work before the SCF, over the run's QM/MM records: gb_mm_pot, then the
// QM-QM pair terms.
void qmgb_prepare_potentials(std::int32_t natom, std::span<const double> reff,
                             std::span<const double> onereff, std::span<const double> coords,
                             std::span<const double> mm_charges);

} // namespace kestro::qmmm_module

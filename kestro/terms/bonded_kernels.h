// Valence kernels over flat arrays: harmonic bonds and angles, Fourier dihedrals with the scaled
// 1-4 pairs of the non-periodic implicit-solvent runs, and the dihedral energy alone.
//
// Coordinates and forces are 0-based arrays of 3N reals. List entries keep the topology's
// storage: an atom is its coordinate offset 3*(atom - 1) (a negative third or fourth dihedral
// entry marks a dihedral without 1-4 pair; its absolute value is the atom), a type index t is
// 1-based and reads parameter tables at [t - 1]. Energies are summed in blocks of 190 terms,
// then the block sums in list order. Forces are added, never cleared.
#pragma once

#include <cstdint>
#include <span>

#include "kestro/terms/term_links.h"

namespace kestro::bonded {

inline constexpr int block_size = 190;

// Term weights of the standard build: every term counts once. A policy with weighted = true
// provides weight(n, offsets) for a term of n atoms and scales its energy and forces.
// A policy with les = true also provides pair14_factor(i3, l3) for the 1-4 pair of the atoms
// at offsets i3 and l3 (scales its energies, forces and charge derivatives), and, while
// beads() holds, bead(n, offsets, e) for the per-bead share of a term's energy (the kernels
// then run on one thread).
struct Standard_terms {
    static constexpr bool weighted = false;
    static constexpr bool les = false;
    double weight(int, const std::int32_t*) const { return 1.0; }
    double pair14_factor(std::int32_t, std::int32_t) const { return 1.0; }
    bool beads() const { return false; }
    void bead(int, const std::int32_t*, double) const {}
};

struct Bond_list {
    std::int32_t count = 0;
    const std::int32_t* i = nullptr;
    const std::int32_t* j = nullptr;
    const std::int32_t* type = nullptr;
};

struct Angle_list {
    std::int32_t count = 0;
    const std::int32_t* i = nullptr;
    const std::int32_t* j = nullptr; // apex
    const std::int32_t* k = nullptr;
    const std::int32_t* type = nullptr;
};

struct Dihedral_list {
    std::int32_t count = 0;
    const std::int32_t* i = nullptr;
    const std::int32_t* j = nullptr;
    const std::int32_t* k = nullptr;
    const std::int32_t* l = nullptr;
    const std::int32_t* type = nullptr;
};

struct Bond_params {
    const double* rk = nullptr;  // kcal/(mol A^2)
    const double* req = nullptr; // A
};

struct Angle_params {
    const double* tk = nullptr;  // kcal/(mol rad^2)
    const double* teq = nullptr; // rad
};

struct Dihedral_params {
    const double* pk = nullptr;
    const double* pn = nullptr;
    const std::int32_t* ipn = nullptr;
    const double* gamc = nullptr; // pk cos(phase)
    const double* gams = nullptr; // pk sin(phase)
    const double* one_scee = nullptr;
    const double* one_scnb = nullptr;
};

// Optional side outputs of the bond and angle kernels.
struct Valence_extras {
    double* deviation_sum = nullptr;       // += squared deviation of every term
    double* virial = nullptr;              // bonds: 3x3 column by column
    const std::int32_t* outside = nullptr; // bonds: per atom, 1 = no energy or force
    std::int32_t idecomp = 0;              // 1, 2: hand energies to the hooks below
    terms::Decpair_fn decpair = nullptr;   // bonds, code 4
    terms::Decangle_fn decangle = nullptr; // angles
};

// The 1-4 pairs evaluated with the dihedrals (on for generalized Born or Poisson-Boltzmann).
struct Pair14 {
    bool on = false;
    const double* charge = nullptr;          // per atom, scaled charges
    const std::int32_t* atom_type = nullptr; // per atom, 1-based van der Waals types
    const double* lj_a = nullptr;            // r^-12 coefficient by packed type pair
    const double* lj_b = nullptr;            // r^-6 coefficient
    bool eedmeth5 = false;                   // q q / r^2 electrostatics
    double intdiel = 1.0;
    const double* trial_charge = nullptr; // constant-pH/redox trial charges, null: no trial
    double* cph_difference = nullptr;     // += trial minus current 1-4 electrostatics
    double* virial = nullptr;             // 3x3 column by column
    terms::Dcdr_fn dcdr = nullptr;        // charge derivatives of relocated charges
};

struct Dihedral_extras {
    double force_weight = 1.0; // scales the torsion forces, never the energy
    std::int32_t idecomp = 0;
    terms::Decpair_fn decpair = nullptr; // 1-4 pairs
    terms::Decphi_fn decphi = nullptr;   // torsions (idecomp 1, 2)
};

struct Dihedral_energies {
    double dihedral = 0;
    double vdw_14 = 0;
    double elec_14 = 0;
};

// Packed lower-triangle index of two 1-based types: max (max - 1) / 2 + min.
inline std::int32_t type_pair_index(std::int32_t t1, std::int32_t t2) {
    const std::int32_t hi = t1 > t2 ? t1 : t2;
    const std::int32_t lo = t1 > t2 ? t2 : t1;
    return hi * (hi - 1) / 2 + lo;
}

template <class Policy = Standard_terms>
double bond_energy(const Bond_list& list, const Bond_params& par, const double* x, double* f,
                   const Valence_extras& extras = {}, const Policy& policy = {});

template <class Policy = Standard_terms>
double angle_energy(const Angle_list& list, const Angle_params& par, const double* x, double* f,
                    const Valence_extras& extras = {}, const Policy& policy = {});

template <class Policy = Standard_terms>
Dihedral_energies dihedral_energy(const Dihedral_list& list, const Dihedral_params& par,
                                  const double* x, double* f, const Pair14& pair14 = {},
                                  const Dihedral_extras& extras = {}, const Policy& policy = {});

// One list of valence_energies: bonds, or angles, with their parameters and side outputs.
struct Valence_list {
    bool angles = false;
    Bond_list bonds;
    Bond_params bond_params;
    Angle_list angle_list;
    Angle_params angle_params;
    Valence_extras extras;
};

// The lists' energies (into energies[n]), each as bond_energy or angle_energy would give it,
// taken in turn: a list's forces and side sums are in before the next one starts, so that the
// bits are those of the calls one after another. Where the lists all take the vector road they
// share one parallel region.
template <class Policy = Standard_terms>
void valence_energies(std::span<const Valence_list> lists, const double* x, double* f,
                      std::span<double> energies, const Policy& policy = {});

// Torsion energy only, no forces and no 1-4 pairs.
template <class Policy = Standard_terms>
double dihedral_energy_only(const Dihedral_list& list, const Dihedral_params& par, const double* x,
                            const Dihedral_extras& extras = {}, const Policy& policy = {});

} // namespace kestro::bonded

// The charge-dependent QM-MM exchange-repulsion and dispersion term in the semi-empirical SCF:
// MM parameters from each Lennard-Jones type's radius and well depth, the term's derivative with
// respect to each QM atom's electron population on the Fock diagonal, its energy and the energy
// of the Lennard-Jones interaction it replaces, and the pair gradients. Positions in A, energies
// in eV, gradients in eV/A with respect to the QM atom.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "lib/fixed_text.h"
#include "xjq/opnq_pair.h"

namespace kestro {

namespace opnq {

// The model's parameters of one Lennard-Jones type (zero for a type without them).
struct Mm_record {
    double k = 0, zeta = 0, alpha = 0, neff = 0;
};

inline std::int32_t initialized = 0;
inline std::vector<std::int32_t> type_list_saved;
inline std::vector<Mm_record> mm_opnq_list_saved;
// The atoms the force field excludes from its nonbonded sum with each QM atom j (1..nquant),
// ascending, at [excluded_first[j - 1], excluded_first[j]) of excluded_atoms.
inline std::vector<std::int32_t> excluded_first, excluded_atoms;

struct Switch {
    bool on;
    double r_on, r_off; // A
};

// One QM site of the Fock loop and the pair-list sites it meets.
struct Qm_site {
    Opnq_atom atom; // with its Mulliken charge
    Point3 x;       // A
    double radius, depth;
    std::span<const std::int32_t> excluded; // atom numbers, ascending
};
struct Mm_sites {
    std::span<const std::int32_t> atom_number;
    std::span<const double> xyzq;          // 4 per site: A, A, A, charge
    std::span<const Opnq_atom> atom;       // with their charges
    std::span<const double> radius, depth; // A, kcal/mol
    std::span<const std::uint8_t> covered;
};
struct Atom_sums {
    double e = 0, dedn = 0, e_lj = 0;
};

// MM record of a type of atomic number z, radius r (A) and well depth eps (kcal/mol). A type
// without an effective electron number, or with a radius or depth that is not positive and
// finite, gets the zero record.
void lj2opnq(std::int32_t z, double r, double eps, Mm_record& rec);
void initialize();

// The pair of one QM and one MM site: term energy e and de/dN (eV per electron), gradient g
// when asked for.
void pair_energy(const Opnq_atom& qm, const Opnq_atom& mm, const Point3& xq, const Point3& xm,
                 const Switch& sw, double& e, double& dedn, Point3* g);
// The switched Lennard-Jones energy of the same pair from radii and well depths.
void lj_pair_energy(double r_qm, double eps_qm, double r_mm, double eps_mm, const Point3& xq,
                    const Point3& xm, const Switch& sw, double& e, Point3* g);
// Both, summed over the covered MM sites that the QM site's exclusions leave, for one QM site.
Atom_sums atom_sums(const Qm_site& qm, const Mm_sites& mm, const Switch& sw);

// QM entry iqm (link atoms excluded) with pair-list entry jmm, the QM atom's charge q_qm. A pair
// the force field excludes from its nonbonded sum has no Lennard-Jones energy to replace: both
// give 0 there.
void opnq_fock_atom_pair(std::int32_t iqm, std::int32_t jmm, double q_qm, double& e, double& dedn,
                         Point3* g);
void opnq_lj_atom_pair(std::int32_t iqm, std::int32_t jmm, double& e, Point3* g);

// Adds the term's population derivatives to the diagonal of the packed Fock matrix f, the
// charges taken from the packed density p; stores both energies in the OPNQ record.
void opnq_fock(std::span<double> f, std::span<const double> p);

// The QM/MM driver's first-call step with the term on: switching distances from qmcut, the
// per-atom type list and, per type, flag, atomic number (from type name and mass), radius and
// well depth from the self Lennard-Jones coefficients; the MM records are rebuilt at the next
// Fock build. ntypes must agree with the parameter tables' type-pair count.
struct Setup_input {
    double qmcut;
    std::int32_t verbosity;
    bool master;
    std::int32_t natom, ntypes;
    const Word4* type_name;  // natom
    const double* mass;      // natom
    const std::int32_t* iac; // natom, 1-based types
    // The force field's exclusions: a count per atom, then the partners of each in turn.
    std::span<const std::int32_t> numex, natex;
};
void opnq_setup(const Setup_input& in);

// Rebuilds the MM records when the per-atom type list differs from the saved one.
void refresh();

} // namespace opnq
} // namespace kestro

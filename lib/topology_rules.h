// The rules a topology's values must meet before anything reads them as a system: the engine's
// reader and the analysis library's take and refuse the same files, for the same reasons. Each
// rule returns empty when the values can be used, else the reason, naming the section, the entry
// and the value ("MASS entry 1 = 0 is not a mass above 0 ...").
#pragma once

#include "lib/export.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "lib/fixed_text.h"

namespace kestro::topology_rules {

// Far beyond any force field, short of what overflows the energy sums: a charge of 1000 e (in
// the file's units of e times 18.2223), 1e6 amu, 1e20 for the other parameters.
inline constexpr double largest_charge = 18222.3;
inline constexpr double largest_mass = 1e6;
inline constexpr double largest_parameter = 1e20;

// POINTERS IFBOX: 0 none, 1 rectangular, 2 truncated octahedron, 3 general.
KESTRO_EXPORT std::string box_kind(std::int64_t ifbox);

// What the real values of a section must be: MASS and RADII not negative; CHARGE, MASS and every
// other parameter within its largest magnitude.
struct Real_rule {
    bool non_negative = false;
    double largest = largest_parameter;
};
KESTRO_EXPORT Real_rule real_rule(std::string_view flag);

// Every value finite (and not negative when asked), and of magnitude at most `largest`.
KESTRO_EXPORT std::string reals(std::string_view flag, std::span<const double> values,
                                bool non_negative, double largest = largest_parameter);

// MASS above 0, but for as many massless atoms as the topology has extra points (NUMEXTRA);
// `names` (may be empty) names the first massless atom that is no extra point ("EP").
KESTRO_EXPORT std::string masses(std::span<const double> mass, std::int64_t numextra,
                                 std::span<const Fixed_text<4>> names);

// DIHEDRAL_PERIODICITY: whole periodicities of 1 or more (within 0.001; negative when a further
// term follows), and the last type cannot announce a further term.
KESTRO_EXPORT std::string periodicities(std::span<const double> pn);

// A list of bonded terms as the file holds it: atom offsets 3 (i - 1), the type (1 ...) last;
// three entries a bond, four an angle, five a dihedral (whose third and fourth atom offsets are
// negative for a term without a 1-4 pair).
struct Term_list {
    std::string_view flag;
    std::span<const std::int32_t> tuples;
};
using Dihedral_list = Term_list;

// A negative periodicity makes the next type a further term of the same dihedrals (a chain):
// refused where that type is a dihedral's own type as well, which a periodicity changed to a
// negative one makes it.
KESTRO_EXPORT std::string periodicity_chains(std::span<const double> pn,
                                             std::span<const Dihedral_list> lists);
// SCEE and SCNB factors (as the file gives them) above 0 for every type whose terms carry a 1-4
// pair; an absent section is an empty span.
KESTRO_EXPORT std::string scale_factors(std::span<const double> scee, std::span<const double> scnb,
                                        std::span<const Dihedral_list> lists);

// NUMBER_EXCLUDED_ATOMS: no negative count, the sum the `nnb` entries of the list.
KESTRO_EXPORT std::string exclusion_counts(std::span<const std::int32_t> counts, std::int64_t nnb);
// EXCLUDED_ATOMS_LIST after its counts: atoms 1 ... natom, 0 only as the sole entry of an atom
// with no exclusions, no atom its own partner, no pair listed twice (in one atom's entries or
// under both atoms).
KESTRO_EXPORT std::string exclusion_list(std::span<const std::int32_t> counts,
                                         std::span<const std::int32_t> list, std::int64_t natom);

// BOND_EQUIL_VALUE: no length below 0, and a length of 0 only for bonds that are no arm of an
// angle (a spring pulling two atoms together, whose force is defined everywhere; the angle at a
// point has no direction).
KESTRO_EXPORT std::string bond_lengths(std::span<const double> req,
                                       std::span<const Term_list> bonds = {},
                                       std::span<const Term_list> angles = {});

// LES: the copy count NCOPY (POINTERS word 32) the copy numbers of LES_CNUM run to (1 where no
// atom is multiplied): copy charges and masses are scaled by it.
KESTRO_EXPORT std::string les_copies(std::span<const std::int32_t> cnum, std::int64_t ncopy);
// LES_FAC, `ntyp` x `ntyp` pair factors: finite, not negative, and the same for a pair either way
// round (the pair loops take either atom first).
KESTRO_EXPORT std::string les_factors(std::span<const double> fac, std::int64_t ntyp);

// Polarizable Gaussian multipoles, as the file gives them (texts "POL_GAUSS_..._LIST: atom i:
// ..."). The moments of each atom (POL_GAUSS_COVALENT_POINTERS_LIST counts, none negative) name
// partners of 1 ... natom other than the atom, each with exactly one moment back.
KESTRO_EXPORT std::string pgm_moment_counts(std::span<const std::int32_t> counts);
KESTRO_EXPORT std::string pgm_partners(std::span<const std::int32_t> counts,
                                       std::span<const std::int32_t> partners, std::int64_t natom);
// POL_GAUSS_RADII_LIST and POL_GAUSS_POLARIZABILITY_LIST: finite, not negative (the width enters
// squared and a negative one would pass for its twin; a negative polarizability turns the
// induction energy's sign).
KESTRO_EXPORT std::string pgm_radii(std::span<const double> radii);
KESTRO_EXPORT std::string pgm_polarizabilities(std::span<const double> polarizability);

} // namespace kestro::topology_rules

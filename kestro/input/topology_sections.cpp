/*
 * Tells from which POINTERS item, or product of items, the length of a topology section follows,
 * as plain text. Sections::read_whole looks a flag up here and hands the result to read_section
 * together with the number of values it wants. The table is constant and a lookup changes nothing,
 * so calls may come in any order.
 */
#include "kestro/input/topology_sections.h"

#include <algorithm>
#include <utility>

namespace kestro::topology_read {

std::string_view count_source(std::string_view flag) {
    // The right-hand texts are handed out and not evaluated here: editing one changes no array
    // size, so a section whose length rule changes needs its entry changed by hand.
    static constexpr std::pair<std::string_view, std::string_view> table[] = {
        {"ATOM_NAME", "NATOM"},
        {"CHARGE", "NATOM"},
        {"ATOMIC_NUMBER", "NATOM"},
        {"MASS", "NATOM"},
        {"ATOM_TYPE_INDEX", "NATOM"},
        {"NUMBER_EXCLUDED_ATOMS", "NATOM"},
        {"NONBONDED_PARM_INDEX", "NTYPES*NTYPES"},
        {"RESIDUE_LABEL", "NRES"},
        {"RESIDUE_POINTER", "NRES"},
        {"BOND_FORCE_CONSTANT", "NUMBND"},
        {"BOND_EQUIL_VALUE", "NUMBND"},
        {"ANGLE_FORCE_CONSTANT", "NUMANG"},
        {"ANGLE_EQUIL_VALUE", "NUMANG"},
        {"DIHEDRAL_FORCE_CONSTANT", "NPTRA"},
        {"DIHEDRAL_PERIODICITY", "NPTRA"},
        {"DIHEDRAL_PHASE", "NPTRA"},
        {"SCEE_SCALE_FACTOR", "NPTRA"},
        {"SCNB_SCALE_FACTOR", "NPTRA"},
        {"SOLTY", "NATYP"},
        {"LENNARD_JONES_ACOEF", "NTYPES*(NTYPES+1)/2"},
        {"LENNARD_JONES_BCOEF", "NTYPES*(NTYPES+1)/2"},
        {"LENNARD_JONES_CCOEF", "NTYPES*(NTYPES+1)/2"},
        {"BONDS_INC_HYDROGEN", "3*NBONH"},
        {"BONDS_WITHOUT_HYDROGEN", "3*NBONA"},
        {"ANGLES_INC_HYDROGEN", "4*NTHETH"},
        {"ANGLES_WITHOUT_HYDROGEN", "4*NTHETA"},
        {"DIHEDRALS_INC_HYDROGEN", "5*NPHIH"},
        {"DIHEDRALS_WITHOUT_HYDROGEN", "5*NPHIA"},
        {"EXCLUDED_ATOMS_LIST", "NNB"},
        {"HBOND_ACOEF", "NPHB"},
        {"HBOND_BCOEF", "NPHB"},
        {"HBCUT", "NPHB"},
        {"VELMO_ATOM_TYPE", "NATOM"},
        {"TREE_CHAIN_CLASSIFICATION", "NATOM"},
        {"JOIN_ARRAY", "NATOM"},
        {"IROTAT", "NATOM"},
        {"ATOMS_PER_MOLECULE", "NSPM of SOLVENT_POINTERS"},
        {"RADII", "NATOM"},
        {"SCREEN", "NATOM"},
        {"POLARIZABILITY", "NATOM"},
        {"DIPOLE_DAMP_FACTOR", "NATOM"},
        {"TI_MASS", "NATOM"},
        {"LES_TYPE", "NATOM"},
        {"LES_FAC", "LES_NTYP*LES_NTYP"},
        {"LES_CNUM", "NATOM"},
        {"LES_ID", "NATOM"},
    };
    // Trailing blanks are dropped before the comparison. For an all-blank flag find_last_not_of
    // gives npos, npos + 1 wraps to 0 and the name is empty, which matches no entry.
    const auto name = flag.substr(0, flag.find_last_not_of(' ') + 1);
    const auto* entry = std::find_if(std::begin(table), std::end(table),
                                     [&](const auto& e) { return e.first == name; });
    // The views point at string literals, so the result stays valid after the call.
    return entry == std::end(table) ? std::string_view{} : entry->second;
}

} // namespace kestro::topology_read

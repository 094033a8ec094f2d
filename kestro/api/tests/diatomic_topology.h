// Test support: a topology of one two-atom molecule held by a single harmonic bond
// E = K (r - r0)^2, without charges or Lennard-Jones, and its starting coordinates.
#pragma once

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "kestro/core/tests/topology_text.h"

namespace kestro::testing {

// Writes `stem`.top; K in kcal/(mol A^2), r0 in A, both masses in amu. The bond is filed among
// the bonds with hydrogen, or with `with_hydrogen` false among the others.
inline std::string diatomic_topology(const std::string& stem, double K, double r0, double mass,
                                     bool with_hydrogen = true) {
    // Width 8 and ten to a line, to match the 10I8 formats declared below.
    const auto ints = [](const std::vector<long long>& v) { return int_lines(v, 8, 10); };
    // h and 1 - h put the single bond in exactly one of the two lists.
    const long long h = with_hydrogen ? 1 : 0;
    // These counts must agree with the sections below: two atoms, one atom type, one residue, one
    // bond type and two entries in the exclusion list. With hydrogen the bond counts in third and
    // fourth place are 1 and 0, otherwise 0 and 1, and the thirteenth entry repeats the fourth.
    const std::vector<long long> p = {2, 1, h, 1 - h, 0, 0, 0, 0, 0, 0, 2, 1, 1 - h, 0, 0, 1,
                                      0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0};
    // Atoms are given as coordinate offsets, 3 * (atom - 1), so 0 and 3 mean atoms 1 and 2; the
    // last 1 is the bond type. The unused list still gets a blank data line.
    const std::vector<std::string> bond = ints({0, 3, 1}), none = {""};
    // Zero charges and Lennard-Jones coefficients leave the bond as the only energy: K = 300, r0 =
    // 1.5 and a distance of 1.6 give 300 * 0.01 = 3 kcal/mol. Atom 1 also excludes atom 2, while
    // atom 2 has only the placeholder 0 in the list.
    const std::vector<Topology_section> t = {
        {"TITLE", "(20a4)", {"diatomic"}},
        {"POINTERS", "(10I8)", ints(p)},
        {"ATOM_NAME", "(20a4)", word_lines({"C1", "C2"})},
        {"CHARGE", "(5E16.8)", real_lines({0.0, 0.0})},
        {"ATOMIC_NUMBER", "(10I8)", ints({6, 6})},
        {"MASS", "(5E16.8)", real_lines({mass, mass})},
        {"ATOM_TYPE_INDEX", "(10I8)", ints({1, 1})},
        {"NUMBER_EXCLUDED_ATOMS", "(10I8)", ints({1, 1})},
        {"NONBONDED_PARM_INDEX", "(10I8)", ints({1})},
        {"RESIDUE_LABEL", "(20a4)", word_lines({"DIA"})},
        {"RESIDUE_POINTER", "(10I8)", ints({1})},
        {"BOND_FORCE_CONSTANT", "(5E16.8)", real_lines({K})},
        {"BOND_EQUIL_VALUE", "(5E16.8)", real_lines({r0})},
        {"ANGLE_FORCE_CONSTANT", "(5E16.8)", {""}},
        {"ANGLE_EQUIL_VALUE", "(5E16.8)", {""}},
        {"DIHEDRAL_FORCE_CONSTANT", "(5E16.8)", {""}},
        {"DIHEDRAL_PERIODICITY", "(5E16.8)", {""}},
        {"DIHEDRAL_PHASE", "(5E16.8)", {""}},
        {"SCEE_SCALE_FACTOR", "(5E16.8)", {""}},
        {"SCNB_SCALE_FACTOR", "(5E16.8)", {""}},
        {"SOLTY", "(5E16.8)", real_lines({0.0})},
        {"LENNARD_JONES_ACOEF", "(5E16.8)", real_lines({0.0})},
        {"LENNARD_JONES_BCOEF", "(5E16.8)", real_lines({0.0})},
        {"BONDS_INC_HYDROGEN", "(10I8)", with_hydrogen ? bond : none},
        {"BONDS_WITHOUT_HYDROGEN", "(10I8)", with_hydrogen ? none : bond},
        {"ANGLES_INC_HYDROGEN", "(10I8)", {""}},
        {"ANGLES_WITHOUT_HYDROGEN", "(10I8)", {""}},
        {"DIHEDRALS_INC_HYDROGEN", "(10I8)", {""}},
        {"DIHEDRALS_WITHOUT_HYDROGEN", "(10I8)", {""}},
        {"EXCLUDED_ATOMS_LIST", "(10I8)", ints({2, 0})},
        {"HBOND_ACOEF", "(5E16.8)", {""}},
        {"HBOND_BCOEF", "(5E16.8)", {""}},
        {"HBCUT", "(5E16.8)", {""}},
        {"VELMO_ATOM_TYPE", "(20a4)", word_lines({"C1", "C2"})},
        {"TREE_CHAIN_CLASSIFICATION", "(20a4)", word_lines({"M", "E"})},
        {"JOIN_ARRAY", "(10I8)", ints({0, 0})},
        {"IROTAT", "(10I8)", ints({0, 0})},
        {"RADIUS_SET", "(1a80)", {"none"}},
        {"RADII", "(5E16.8)", real_lines({1.7, 1.7})},
        {"SCREEN", "(5E16.8)", real_lines({0.72, 0.72})},
        {"IPOL", "(1I8)", ints({0})},
    };
    const std::string path = stem + ".top";
    // The temporary stream closes at the end of this statement, so the file is written out before
    // its path is returned. An existing file of that name is replaced.
    std::ofstream(path) << join_sections(t);
    return path;
}

// Writes `stem`.crd: the two atoms r apart along x.
inline std::string diatomic_coordinates(const std::string& stem, double r) {
    const std::string path = stem + ".crd";
    char line[128];
    // Six fields of 12 columns take 72 characters and the newline, well within the buffer, and put
    // both atoms on one line. Only the fourth value, x of atom 2, differs from zero.
    std::snprintf(line, sizeof line, "%12.7f%12.7f%12.7f%12.7f%12.7f%12.7f\n", 0.0, 0.0, 0.0, r,
                  0.0, 0.0);
    std::ofstream(path) << "diatomic\n    2\n" << line;
    return path;
}

} // namespace kestro::testing

// The reference structure (PDB ATOM lines) that fixes atom order and names, and the
// resolution of the control file's dihedral definitions into atom indices.
#pragma once

#include "lib/export.h"
#include "tovk/hash_table.h"

#include <cstdio>
#include <string>
#include <vector>

namespace tovk {

struct Reference {
    std::vector<double> crd; // 3 per atom, angstrom
    std::vector<std::string> names;
    std::vector<int> resids;
    int natom() const { return static_cast<int>(names.size()); }
};

// Atom name: the non-blank characters of columns 13-16; residue number: columns 23-26;
// x, y, z: columns 31-38, 39-46, 47-54. An unreadable file ends the run with status 255.
KESTRO_EXPORT int get_pdb(const std::string& path, Reference& out);
// Writes the first 30 columns of the template's ATOM lines followed by the coordinates.
KESTRO_EXPORT void write_pdb(const std::string& template_path, std::FILE* out, const double* crd,
                             int n);
// Four atom indices per dihedral, dihedral k being the k-th dh_byres entry of the file.
KESTRO_EXPORT std::vector<int> assign_dh_atoms(const HashTable* dh_byres,
                                               const HashTable* dh_resdel,
                                               const HashTable* dh_atnames, const Reference& ref);

} // namespace tovk

// A three-residue ALA-GLY-PHE chain (37 atoms) with its atom names and residue pointers, for the
// residue/atom-name look-ups of the restraint and NMR-observable readers.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "kestro/restraints/restraint_text.h"
#include "lib/fixed_text.h"

namespace restraint_test {

struct Small_peptide {
    std::vector<kestro::Word4> atom_name;
    std::vector<kestro::Word4> residue_label = {"ALA", "GLY", "PHE"};
    std::vector<std::int32_t> residue_pointer = {1, 11, 18, 38};
    std::int32_t nres = 3;

    Small_peptide() {
        for (const char* n :
             {"N",   "H",   "CA", "HA",  "CB",  "HB1", "HB2", "HB3", "C",   "O", // ALA
              "N",   "H",   "CA", "HA2", "HA3", "C",   "O",                      // GLY
              "N",   "H",   "CA", "HA",  "CB",  "HB2", "HB3", "CG",  "CD1", "HD1",
              "CE1", "HE1", "CZ", "HZ",  "CE2", "HE2", "CD2", "HD2", "C",   "O"})
            atom_name.emplace_back(n);
    }
    std::int32_t natom() const { return static_cast<std::int32_t>(atom_name.size()); }
    kestro::nmr::Residue_names names() const { return {atom_name, residue_pointer, nres}; }
    // Every atom at its own place, no three on a line (not a real chain), Å.
    std::vector<double> positions() const {
        std::vector<double> x;
        for (int a = 1; a <= natom(); ++a)
            x.insert(x.end(), {1.3 * a, std::sin(0.9 * a), std::cos(0.7 * a) + 0.05 * a * a});
        return x;
    }
};

} // namespace restraint_test

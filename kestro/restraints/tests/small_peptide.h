// A three-residue ALA-GLY-PHE chain (37 atoms) with its atom names and residue pointers, for the
// residue/atom-name look-ups of the restraint and NMR-observable readers.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kestro/core/nmr_records.h"
#include "kestro/restraints/restraint_text.h"
#include "lib/ffmt.h"
#include "lib/fixed_text.h"

namespace restraint_test {

// The label of atom a (1-based) as the second option pass writes it: "(a4,1x,a4,i4)" of the atom
// name, the residue label and the residue number, then a zero byte.
inline void set_label(int a, std::string_view name, std::string_view residue, int number) {
    const std::string t = kestro::ffmt::format(
        "(a4,1x,a4,i4)", {kestro::Word4(name).view(), kestro::Word4(residue).view(), number});
    auto& l = kestro::restraints::nmr2.name[static_cast<std::size_t>(a - 1)];
    l.fill(' ');
    std::copy_n(t.begin(), std::min<std::size_t>(t.size(), 13), l.begin());
    l[13] = '\0';
}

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
    // The residue of atom a (1-based).
    std::int32_t residue_of(std::int32_t a) const {
        std::int32_t r = 1;
        while (residue_pointer[static_cast<std::size_t>(r)] <= a)
            ++r;
        return r;
    }
    // Every atom's label in the process-wide label table.
    void label_atoms() const {
        for (std::int32_t a = 1; a <= natom(); ++a)
            set_label(a, atom_name[static_cast<std::size_t>(a - 1)].view(),
                      residue_label[static_cast<std::size_t>(residue_of(a) - 1)].view(),
                      residue_of(a));
    }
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

/*
 * Builds one fixed-width text label per atom from its name, residue name and residue number,
 * walking atoms and residues together in a single pass. An atom before the first residue start
 * gets a blank residue name and number 0.
 */
#include "kestro/input/atom_labels.h"

#include <algorithm>
#include <string>

#include "kestro/core/memory.h"
#include "lib/ffmt.h"

namespace kestro::restraints {

void fill_atom_labels() {
    namespace mm = memory_module;
    const std::int32_t natom = std::min(mm::memory.natom, max_labelled_atoms);
    const std::int32_t nres = mm::memory.nres;
    std::int32_t residue = 0;
    for (std::int32_t i = 1; i <= natom; ++i) {
        // One step per atom: the next residue begins at or before this atom.
        if (residue < nres && mm::residue_pointer(residue + 1) <= i)
            ++residue;
        const Word4 blank;
        const std::string text = ffmt::format(
            "(a4,1x,a4,i4)",
            {std::string_view(mm::atom_name(i).data(), 4),
             std::string_view((residue > 0 ? mm::residue_label(residue) : blank).data(), 4),
             residue});
        Atom_label& label = nmr2.name[i - 1];
        label.fill(' ');
        // The format yields 4 + 1 + 4 + 4 = 13 characters, which leaves index 13 for the
        // terminator.
        std::copy_n(text.begin(), std::min<std::size_t>(text.size(), 13), label.begin());
        label[13] = '\0';
    }
}

} // namespace kestro::restraints

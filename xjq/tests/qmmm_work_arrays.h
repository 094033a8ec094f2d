// The small hand-built system of the mask tests laid out in work arrays at the offsets of
// memory, for the QM/MM option reader's tests and fuzz target.
#pragma once

#include <cstdint>
#include <vector>

#include "kestro/core/memory.h"
#include "kestro/core/tests/mask_system.h"

namespace kestro::qmmm_test {

// Water, a sodium ion and an alanine-like residue (12 atoms, 3 residues).
inline const std::vector<double> masses = {16.0,  1.008, 1.008, 22.99, 14.01, 1.008,
                                           12.01, 1.008, 12.01, 1.008, 12.01, 16.0};
inline const std::vector<std::int32_t> elements = {8, 1, 1, 11, 7, 1, 6, 1, 6, 1, 6, 8};

struct Work {
    std::vector<Word4> ih;
    std::vector<std::int32_t> ix;
    std::vector<double> x;
};

// The work arrays of the system; with_elements false leaves out the atomic numbers (the reader
// then guesses them from names and masses).
inline Work work_arrays(bool with_elements = true) {
    const mask_test::System s = mask_test::small_system();
    auto& m = memory_module::memory;
    m = {};
    m.natom = s.natom();
    m.nres = s.nres();
    Work w;
    m.atom_name_off = 1;
    m.velmo_atom_type_off = m.natom + 1;
    m.residue_label_off = 2 * m.natom + 1;
    w.ih.insert(w.ih.end(), s.igraph.begin(), s.igraph.end());
    w.ih.insert(w.ih.end(), s.isymbl.begin(), s.isymbl.end());
    w.ih.insert(w.ih.end(), s.lbres.begin(), s.lbres.end());
    m.residue_pointer_off = 1;
    m.atomicnumber_off = m.nres + 2;
    w.ix = s.ipres;
    w.ix.push_back(with_elements ? 1 : 0);
    w.ix.insert(w.ix.end(), elements.begin(), elements.end());
    m.coordinate_off = 1;
    m.mass_off = 3 * m.natom + 1;
    w.x = s.crd;
    w.x.insert(w.x.end(), masses.begin(), masses.end());
    return w;
}

} // namespace kestro::qmmm_test

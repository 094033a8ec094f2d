// Packing one home atom's partners into the pair list: the distance test against the list
// cut-off, the exclusions (mask list, QM-QM pairs, frozen pairs), the split into the van der
// Waals class and the 10-12 hydrogen-bond class, and the 32-bit entries (code << 27) | image.
//
// A plain kernel over flat arrays: the caller hands in what it packs with. Arrays are 0-based
// with 1-based atom and image numbers as values; positions are 3 reals per image.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "kestro/core/lesi.h"
#include "kestro/methods/method_switches.h"

namespace kestro::nblist {

// What differs between the engine builds: the standard build lists every pair that passes the
// tests below.
struct Standard_pack_policy {
    static constexpr bool listed(int /*atom_i*/, int /*atom_j*/) { return true; }
};

// The LES build: under path integrals over the copies, pairs that cross beads are left out like
// excluded pairs.
struct Les_pack_policy {
    static bool listed(int atom_i, int atom_j) {
        return pimd_vars::ipimd <= 0 || !les::bead_crossing(atom_i, atom_j);
    }
};

struct Pack_inputs {
    const double* imagcrds = nullptr;     // 3 per image
    const std::int32_t* bckptr = nullptr; // atom of each image
    const double* tranvec = nullptr;      // 3 x 18
    const std::int32_t* iac = nullptr;    // type index per atom
    const std::int32_t* ico = nullptr;    // type-pair index, ntypes x ntypes
    int ntypes = 0;
    const std::int32_t* nummask = nullptr; // excluded partners of each atom
    const std::int32_t* maskptr = nullptr;
    const std::int32_t* lstmask = nullptr;
    const std::int32_t* qm_flag = nullptr;  // per atom, nullptr without QM/MM
    const std::int32_t* qm_atoms = nullptr; // nquant atom numbers
    int nquant = 0;
    const std::int32_t* belly = nullptr; // per atom, 0 = frozen; nullptr without belly
    double cut2 = 0;                     // cutlist^2
    double short_cut2 = 0;               // (scf_local_cut + skinnb)^2
    bool pgm = false;                    // excluded partners go into a third class
};

// What the packing writes. iwa, iwh and iwe hold at least as many entries as the candidates.
struct Pack_state {
    std::int32_t* exclude = nullptr;   // per atom
    std::int32_t* mygrdlist = nullptr; // per image
    std::int32_t* numvdw = nullptr;    // per atom
    std::int32_t* numhbnd = nullptr;
    std::int32_t* numexc = nullptr;
    std::uint32_t* iwa = nullptr;
    std::uint32_t* iwh = nullptr;
    std::uint32_t* iwe = nullptr;
    std::vector<std::uint32_t>* list = nullptr; // grows when the entries do not fit
    std::int32_t count = 0;                     // entries so far
    std::int32_t short_count = 0;
    // Whether list is the engine's list, whose capacity record follows it (false for a
    // thread's share of a build).
    bool record_capacity = true;
};

// Marks an image as used by the list. Threads packing different home atoms mark the same
// partners, so the store is atomic (a plain store on x86). Most partners are marked already: the
// load first leaves their cache lines shared among the threads instead of taking them over.
inline void mark_listed(std::int32_t& flag) {
    std::atomic_ref<std::int32_t> f(flag);
    if (f.load(std::memory_order_relaxed) != 1)
        f.store(1, std::memory_order_relaxed);
}

// Packs home atom `atom` (1-based) at position `home` against the candidate images cand[0..n)
// with translation codes code[0..n): entries are appended to *list after `count`.
template <class Policy = Standard_pack_policy>
void pack_nb_list(const Pack_inputs& in, Pack_state& st, int atom, const double* home,
                  const std::int32_t* cand, const std::int32_t* code, int n);
// The same for a list without neighbour tables: no translations, every code 5.
template <class Policy = Standard_pack_policy>
void pack_nb_nogrdptrs(const Pack_inputs& in, Pack_state& st, int atom, const double* home,
                       const std::int32_t* cand, int n);

// The candidates of one home subcell as the packing loop reads them: positions with their
// translation added (one array per axis), packed entries, atoms and their types; and two scratch
// arrays of the same length.
struct Candidate_block {
    const double* x = nullptr;
    const double* y = nullptr;
    const double* z = nullptr;
    const std::uint32_t* entry = nullptr;
    const std::int32_t* atom = nullptr;
    const std::int32_t* type = nullptr;
    double* r2 = nullptr;
    std::int32_t* near = nullptr;
    // The image of every atom, and per image the home atom that last marked it excluded: the
    // candidates' images lie together, their atoms do not.
    const std::int32_t* image_of = nullptr;
    std::int32_t* excluded_image = nullptr;
};

// pack_nb_list for candidates first .. n - 1 of a block: the same entries in the same order. A
// list with the excluded class of the pGM model (in.pgm) needs pack_nb_list.
template <class Policy = Standard_pack_policy>
void pack_candidates(const Pack_inputs& in, Pack_state& st, int atom, const double* home,
                     const Candidate_block& cand, int first, int n);

// Packed entry of image k with translation code t, and its parts.
constexpr std::uint32_t pack_entry(std::uint32_t image, std::uint32_t code) {
    return (code << 27) | image;
}
constexpr std::uint32_t entry_image(std::uint32_t e) {
    return e & 0x7FFFFFFu;
}
constexpr std::uint32_t entry_code(std::uint32_t e) {
    return e >> 27;
}

} // namespace kestro::nblist

/*
 * Turns the candidate partners of one home atom into packed list entries. Each kernel stamps the
 * atom's excluded partners, tests distances, sorts the survivors into class buffers and leaves
 * append_classes to copy them to the shared list. Pack_state carries the running count from atom
 * to atom, so the sublists lie back to back in the order the atoms are packed.
 */
#include "kestro/ewald/nblist_pack.h"

#include <algorithm>

#include "kestro/ewald/nblist.h"

namespace kestro::nblist {

namespace {

// Room for `needed` entries; the capacity record follows the engine's list.
void reserve_entries(std::vector<std::uint32_t>& list, std::size_t needed, bool record) {
    // The vector's size serves as its capacity here; how much of it is filled is known only from
    // Pack_state's count.
    if (needed <= list.size())
        return;
    // Growing by half plus 1024 keeps reallocations rare: with size 2000 and 2100 needed, the new
    // size is 2000 + 1000 + 1024 = 4024. A larger need wins over that figure.
    list.resize(std::max(needed, list.size() + list.size() / 2 + 1024));
    if (record)
        dirpars.list_capacity = static_cast<std::int32_t>(list.size());
}

// Marks atom's excluded partners in st.exclude.
void mark_excluded(const Pack_inputs& in, Pack_state& st, int atom) {
    // The stamp is the home atom's own number, so nothing is cleared between atoms: a stamp left
    // by atom 7 does not match while atom 8 is packed. The array must therefore start with values
    // that are no atom number.
    const int i = atom - 1;
    for (int m = 0; m < in.nummask[i]; ++m)
        st.exclude[in.lstmask[in.maskptr[i] + m] - 1] = atom;
    // For a QM home atom all QM atoms are stamped, itself included, which keeps QM-QM pairs out of
    // the ordinary classes.
    if (in.qm_flag != nullptr && in.qm_flag[i] != 0)
        for (int q = 0; q < in.nquant; ++q)
            st.exclude[in.qm_atoms[q] - 1] = atom;
}

// Appends the class sublists of atom and records their counts.
void append_classes(Pack_state& st, int atom, int nvdw, int nhb, int nexc, int nshort) {
    // The classes are stored in the order van der Waals, hydrogen bond, excluded. Only the three
    // counts tell a reader where one class ends and the next begins.
    const int i = atom - 1;
    const std::size_t at = static_cast<std::size_t>(st.count);
    reserve_entries(*st.list, at + nvdw + nhb + nexc, st.record_capacity);
    // The pointer is taken after reserve_entries, which may move the list's storage.
    std::uint32_t* out = st.list->data() + at;
    out = std::copy_n(st.iwa, nvdw, out);
    out = std::copy_n(st.iwh, nhb, out);
    std::copy_n(st.iwe, nexc, out);
    st.numvdw[i] = nvdw;
    st.numhbnd[i] = nhb;
    st.numexc[i] = nexc;
    st.count += nvdw + nhb + nexc;
    st.short_count += nshort;
}

// With translate false the code array is not read, so it may be null, and no vector is added.
template <class Policy, bool translate>
void pack(const Pack_inputs& in, Pack_state& st, int atom, const double* home,
          const std::int32_t* cand, const std::int32_t* code, int n) {
    const int i = atom - 1;
    mark_excluded(in, st, atom);
    const bool skip_frozen = in.belly != nullptr && in.belly[i] == 0;
    // The extra -1 lets the 1-based type of the partner index the row directly. With ntypes 4,
    // type 2 for the home atom and type 3 for the partner, the row starts at ico + 3 and the entry
    // read is ico[6], row 2, column 3.
    const std::int32_t* pair_row = in.ico + in.ntypes * (in.iac[i] - 1) - 1;
    const double xi = home[0], yi = home[1], zi = home[2];
    int nvdw = 0, nhb = 0, nexc = 0, nshort = 0;
    // The distance test comes first: most candidates fail it, and then the partner's atom is
    // never looked up. Excluded partners of the pGM model are kept at any distance.
    const bool keep_far = in.pgm;
    for (int c = 0; c < n; ++c) {
        const int k = cand[c];
        const std::uint32_t t = translate ? static_cast<std::uint32_t>(code[c]) : 5u;
        const double* p = in.imagcrds + 3 * (k - 1);
        double dx = p[0] - xi, dy = p[1] - yi, dz = p[2] - zi;
        if constexpr (translate) {
            // Codes count from 1, so code 5 takes the vector at tranvec[12] to tranvec[14].
            const double* v = in.tranvec + 3 * (t - 1);
            dx += v[0];
            dy += v[1];
            dz += v[2];
        }
        const double r2 = dx * dx + dy * dy + dz * dz;
        const bool near = r2 < in.cut2;
        if (!near && !keep_far)
            continue;
        const int j = in.bckptr[k - 1];
        // A pair is dropped only when both atoms are frozen; a moving partner of a frozen atom
        // stays.
        if (skip_frozen && in.belly[j - 1] == 0)
            continue;
        if (!Policy::listed(atom, j))
            continue;
        const std::uint32_t entry = pack_entry(static_cast<std::uint32_t>(k), t);
        if (st.exclude[j - 1] == atom) {
            if (in.pgm) {
                st.iwe[nexc++] = entry;
                st.mygrdlist[k - 1] = 1;
                nshort += r2 < in.short_cut2 ? 1 : 0;
            }
            continue;
        }
        // Far candidates come this far only in a pGM run, where they had to pass the exclusion
        // test; those not excluded are dropped here.
        if (!near)
            continue;
        nshort += r2 < in.short_cut2 ? 1 : 0;
        st.mygrdlist[k - 1] = 1;
        // The sign of the type-pair index picks the class: negative means 10-12 hydrogen bond,
        // zero or positive van der Waals.
        if (pair_row[in.iac[j - 1]] < 0)
            st.iwh[nhb++] = entry;
        else
            st.iwa[nvdw++] = entry;
    }
    append_classes(st, atom, nvdw, nhb, nexc, nshort);
}

} // namespace

// The positions in the block already hold their translation, so the distance is a plain difference
// and the code travels inside the ready-made entry.
template <class Policy>
void pack_candidates(const Pack_inputs& in, Pack_state& st, int atom, const double* home,
                     const Candidate_block& cand, int first, int n) {
    const int i = atom - 1;
    mark_excluded(in, st, atom);
    std::int32_t* excluded = cand.excluded_image;
    for (int m = 0; m < in.nummask[i]; ++m)
        excluded[cand.image_of[in.lstmask[in.maskptr[i] + m] - 1]] = atom;
    if (in.qm_flag != nullptr && in.qm_flag[i] != 0)
        for (int q = 0; q < in.nquant; ++q)
            excluded[cand.image_of[in.qm_atoms[q] - 1]] = atom;
    const bool skip_frozen = in.belly != nullptr && in.belly[i] == 0;
    const std::int32_t* pair_row = in.ico + in.ntypes * (in.iac[i] - 1) - 1;
    const double xi = home[0], yi = home[1], zi = home[2];
    // Distances of all candidates in one vector loop, then the near ones compacted without a
    // branch; only those are looked at further.
    const double* cx = cand.x;
    const double* cy = cand.y;
    const double* cz = cand.z;
    double* r2 = cand.r2;
    for (int c = first; c < n; ++c) {
        const double dx = cx[c] - xi, dy = cy[c] - yi, dz = cz[c] - zi;
        r2[c] = dx * dx + dy * dy + dz * dz;
    }
    const double cut2 = in.cut2;
    std::int32_t* near = cand.near;
    int m = 0;
    for (int c = first; c < n; ++c) {
        // The index is written each time but the slot is kept only when m advances. With cut2 = 81
        // and r2 = 90, 50, 100, 60 from candidate 0, slot 0 takes 0 then 1, slot 1 takes 2 then 3,
        // and m ends at 2. Order is preserved.
        near[m] = c;
        m += r2[c] < cut2 ? 1 : 0;
    }
    int nvdw = 0, nhb = 0, nshort = 0;
    for (int q = 0; q < m; ++q) {
        const int c = near[q];
        const int j = cand.atom[c];
        if (skip_frozen && in.belly[j - 1] == 0)
            continue;
        if (!Policy::listed(atom, j))
            continue;
        const std::uint32_t entry = cand.entry[c];
        if (excluded[entry_image(entry) - 1] == atom)
            continue;
        nshort += r2[c] < in.short_cut2 ? 1 : 0;
        mark_listed(st.mygrdlist[entry_image(entry) - 1]);
        // Both class buffers get the entry; the class count that keeps it advances.
        const bool hbond = pair_row[cand.type[c]] < 0;
        // Neither count can exceed the candidates already handled, so buffers as long as the
        // candidate list also have room for the write that is not kept.
        st.iwh[nhb] = entry;
        st.iwa[nvdw] = entry;
        nhb += hbond ? 1 : 0;
        nvdw += hbond ? 0 : 1;
    }
    // The excluded class is empty on this path, so numexc becomes 0 and iwe is not read.
    append_classes(st, atom, nvdw, nhb, 0, nshort);
}

template <class Policy>
void pack_nb_list(const Pack_inputs& in, Pack_state& st, int atom, const double* home,
                  const std::int32_t* cand, const std::int32_t* code, int n) {
    pack<Policy, true>(in, st, atom, home, cand, code, n);
}

template <class Policy>
void pack_nb_nogrdptrs(const Pack_inputs& in, Pack_state& st, int atom, const double* home,
                       const std::int32_t* cand, int n) {
    pack<Policy, false>(in, st, atom, home, cand, nullptr, n);
}

// The template bodies are visible only here, so a new policy needs its own instantiations below or
// its callers will not link.
template void pack_nb_list<Les_pack_policy>(const Pack_inputs&, Pack_state&, int, const double*,
                                            const std::int32_t*, const std::int32_t*, int);
template void pack_candidates<Les_pack_policy>(const Pack_inputs&, Pack_state&, int, const double*,
                                               const Candidate_block&, int, int);
template void pack_nb_nogrdptrs<Les_pack_policy>(const Pack_inputs&, Pack_state&, int,
                                                 const double*, const std::int32_t*, int);
template void pack_nb_list<Standard_pack_policy>(const Pack_inputs&, Pack_state&, int,
                                                 const double*, const std::int32_t*,
                                                 const std::int32_t*, int);
template void pack_candidates<Standard_pack_policy>(const Pack_inputs&, Pack_state&, int,
                                                    const double*, const Candidate_block&, int,
                                                    int);
template void pack_nb_nogrdptrs<Standard_pack_policy>(const Pack_inputs&, Pack_state&, int,
                                                      const double*, const std::int32_t*, int);

} // namespace kestro::nblist

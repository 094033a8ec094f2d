#include "kestro/ewald/nblist_pack.h"

#include <algorithm>

#include "kestro/ewald/nblist.h"

namespace kestro::nblist {

namespace {

// Room for `needed` entries; the capacity record follows the list.
void reserve_entries(std::vector<std::uint32_t>& list, std::size_t needed) {
    if (needed <= list.size())
        return;
    list.resize(std::max(needed, list.size() + list.size() / 2 + 1024));
    dirpars.list_capacity = static_cast<std::int32_t>(list.size());
}

template <class Policy, bool translate>
void pack(const Pack_inputs& in, Pack_state& st, int atom, const double* home,
          const std::int32_t* cand, const std::int32_t* code, int n) {
    const int i = atom - 1;
    for (int m = 0; m < in.nummask[i]; ++m)
        st.exclude[in.lstmask[in.maskptr[i] + m] - 1] = atom;
    if (in.qm_flag != nullptr && in.qm_flag[i] != 0)
        for (int q = 0; q < in.nquant; ++q)
            st.exclude[in.qm_atoms[q] - 1] = atom;
    const bool skip_frozen = in.belly != nullptr && in.belly[i] == 0;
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
        if (!near)
            continue;
        nshort += r2 < in.short_cut2 ? 1 : 0;
        st.mygrdlist[k - 1] = 1;
        if (pair_row[in.iac[j - 1]] < 0)
            st.iwh[nhb++] = entry;
        else
            st.iwa[nvdw++] = entry;
    }
    const std::size_t at = static_cast<std::size_t>(st.count);
    reserve_entries(*st.list, at + nvdw + nhb + nexc);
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

} // namespace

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

template void pack_nb_list<Standard_pack_policy>(const Pack_inputs&, Pack_state&, int,
                                                 const double*, const std::int32_t*,
                                                 const std::int32_t*, int);
template void pack_nb_nogrdptrs<Standard_pack_policy>(const Pack_inputs&, Pack_state&, int,
                                                      const double*, const std::int32_t*, int);

} // namespace kestro::nblist

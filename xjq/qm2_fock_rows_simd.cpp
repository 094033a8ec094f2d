// Compiled once per vector target (Highway's foreach_target); the target is chosen at run time.
// The counts of both atoms are fixed at compile time for s and sp atoms. Where the row atom's
// pair index runs along the block (the row atom first), the Coulomb sums go across the lanes,
// each lane summing its element over the partner's pairs in order; products and sums are
// rounded one by one, so every element has the bits of the scalar sum.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "xjq/qm2_fock_rows_simd.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep
#include <hwy/highway.h>

#include <cstddef>

#include "xjq/qm2_fock_rows_simd.h"

HWY_BEFORE_NAMESPACE();
namespace kestro::qm2_fock_d::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// acc[pa] += sum_q W(pa, q) db[q] with W(pa, q) at w[pa * NPB + q] (the row atom later).
template <int NPA, int NPB>
HWY_INLINE void coulomb_rows(const double* w, const double* db, double* acc) {
    for (int pa = 0; pa < NPA; ++pa) {
        double sum = 0;
        for (int q = 0; q < NPB; ++q)
            sum += w[pa * NPB + q] * db[q];
        acc[pa] += sum;
    }
}

// The same with W(pa, q) at w[q * NPA + pa] (the row atom first): lanes over pa.
template <int NPA, int NPB>
HWY_INLINE void coulomb_columns(const double* w, const double* db, double* acc) {
    const hn::CappedTag<double, 4> d;
    constexpr int lanes = static_cast<int>(hn::MaxLanes(d));
    int pa = 0;
    if constexpr (NPA >= lanes) {
        for (; pa + lanes <= NPA; pa += lanes) {
            auto sum = hn::Zero(d);
            for (int q = 0; q < NPB; ++q)
                sum = hn::Add(sum, hn::Mul(hn::LoadU(d, w + q * NPA + pa), hn::Set(d, db[q])));
            hn::StoreU(hn::Add(hn::LoadU(d, acc + pa), sum), d, acc + pa);
        }
    }
    for (; pa < NPA; ++pa) {
        double sum = 0;
        for (int q = 0; q < NPB; ++q)
            sum += w[q * NPA + pa] * db[q];
        acc[pa] += sum;
    }
}

// Any counts (atoms with d orbitals).
HWY_INLINE void coulomb_any(const double* w, const double* db, double* acc, int npa, int npb,
                            bool a_later) {
    const int sa = a_later ? npb : 1, sb = a_later ? 1 : npa;
    for (int pa = 0; pa < npa; ++pa) {
        double sum = 0;
        for (int q = 0; q < npb; ++q)
            sum += w[pa * sa + q * sb] * db[q];
        acc[pa] += sum;
    }
}

// Exchange of the A-B block when B's orbitals come first: F(a + m, b + l) -= 1/2 sum_{n, s}
// W((m, n), (l, s)) P(a + n, b + s), n outer; row[m] is the packed offset of element (a + m, b).
// Always inlined, so that the counts of s and sp pairs are constants where it is called.
HWY_INLINE void exchange(const double* w, const double* p, const std::size_t* row, double* f,
                         int na, int nb) {
    const int npb = nb * (nb + 1) / 2;
    double pab[81];
    for (int n = 0; n < na; ++n)
        for (int s = 0; s < nb; ++s)
            pab[n * nb + s] = p[row[n] + static_cast<std::size_t>(s)];
    for (int m = 0; m < na; ++m)
        for (int l = 0; l < nb; ++l) {
            double sum = 0;
            for (int n = 0; n < na; ++n) {
                const double* wa = w + pidx(m, n) * npb;
                for (int s = 0; s < nb; ++s)
                    sum += wa[pidx(l, s)] * pab[n * nb + s];
            }
            f[row[m] + static_cast<std::size_t>(l)] -= 0.5 * sum;
        }
}

template <int NA, int NB>
HWY_INLINE void pair_terms(const double* w, const double* db, double* acc, bool a_later,
                           const double* p, const std::size_t* row, double* f) {
    constexpr int npa = NA * (NA + 1) / 2, npb = NB * (NB + 1) / 2;
    if (a_later) {
        coulomb_rows<npa, npb>(w, db, acc);
        exchange(w, p, row, f, NA, NB);
    } else {
        coulomb_columns<npa, npb>(w, db, acc);
    }
}

// Atom i (1-based): its diagonal block is summed in acc over j in order and stored once; its
// blocks with earlier atoms get their exchange terms.
void FockRow(const Fock_rows& r, std::int32_t i) {
    const auto ki = static_cast<std::size_t>(i - 1);
    const int na = r.norbs[ki], fa = r.first[ki];
    double* f = r.f;
    alignas(64) double acc[48];
    for (int m = 0; m < na; ++m)
        for (int k = 0; k <= m; ++k)
            acc[pidx(m, k)] = f[packed(fa + m, fa + k)];
    std::size_t row[9];
    const std::int32_t* wpos = r.w_pos + static_cast<std::size_t>(ki) * static_cast<std::size_t>(r.n);
    for (std::int32_t j = 1; j <= r.n; ++j) {
        if (i == j)
            continue;
        const auto kj = static_cast<std::size_t>(j - 1);
        const int nb = r.norbs[kj], fb = r.first[kj];
        const double* w = r.w + (wpos[kj] - 1);
        const double* db = r.weighted + 45 * kj;
        const bool a_later = fa > fb;
        if (a_later)
            for (int m = 0; m < na; ++m)
                row[m] = packed(fa + m, fb);
        switch (na * 16 + nb) {
        case 1 * 16 + 1:
            pair_terms<1, 1>(w, db, acc, a_later, r.p, row, f);
            break;
        case 1 * 16 + 4:
            pair_terms<1, 4>(w, db, acc, a_later, r.p, row, f);
            break;
        case 4 * 16 + 1:
            pair_terms<4, 1>(w, db, acc, a_later, r.p, row, f);
            break;
        case 4 * 16 + 4:
            pair_terms<4, 4>(w, db, acc, a_later, r.p, row, f);
            break;
        default:
            coulomb_any(w, db, acc, na * (na + 1) / 2, nb * (nb + 1) / 2, a_later);
            if (a_later)
                exchange(w, r.p, row, f, na, nb);
        }
    }
    for (int m = 0; m < na; ++m)
        for (int k = 0; k <= m; ++k)
            f[packed(fa + m, fa + k)] = acc[pidx(m, k)];
}

} // namespace kestro::qm2_fock_d::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace kestro::qm2_fock_d {

HWY_EXPORT(FockRow);

void two_centre_rows(const Fock_rows& r, int team) {
    const auto kernel = HWY_DYNAMIC_DISPATCH(FockRow);
    // Atom i's terms go to its own rows of the packed triangle only (its diagonal block and its
    // blocks with earlier atoms): the rows are split among the threads and every element keeps
    // the one-thread sum, on any count.
#pragma omp parallel for num_threads(team) schedule(dynamic, 4)
    for (std::int32_t i = 1; i <= r.n; ++i)
        kernel(r, i);
}

} // namespace kestro::qm2_fock_d
#endif

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "kestro/core/vector_math.h"
#include "kestro/ewald/ew_recip.h"
#include "kestro/ewald/pme_simd.h"
#include "kestro/ewald/thread_team.h"
#include "lib/threads.h"

namespace kestro::ew_recip {

namespace {

// exp(-pi^2 (m R(d,d))^2 / beta^2) for m = -(n/2+1) .. n/2+1, rebuilt at every orthogonal sum
// so that box changes are honoured.
struct Axis_table {
    std::vector<double> value;
    int offset = 0;
    double at(int m) const { return value[m + offset]; }
};
Axis_table m1_tbl, m2_tbl, m3_tbl;

void fill_table(Axis_table& t, int n, double r, double fac) {
    t.offset = n / 2 + 1;
    t.value.resize(2 * t.offset + 1);
    for (int m = -t.offset; m <= t.offset; ++m) {
        const double x = m * r;
        t.value[m + t.offset] = -fac * (x * x);
    }
    vdexp(static_cast<std::int32_t>(t.value.size()), t.value.data(), t.value.data());
}

// Integer frequency of the 0-based grid index k on an axis of n points.
inline int freq(int k, int n) {
    return k < (n + 1) / 2 ? k : k - n;
}

struct Sum {
    static constexpr int size = 7;
    double energy = 0;
    double vir[6] = {}; // xx yy zz xy xz yz
    void store(double* to) const {
        to[0] = energy;
        std::copy_n(vir, 6, to + 1);
    }
    void load(const double* from) {
        energy = from[0];
        std::copy_n(from + 1, 6, vir);
    }
    void add(const Sum& o) {
        energy += o.energy;
        for (int k = 0; k < 6; ++k)
            vir[k] += o.vir[k];
    }
    void add(double es2, double vterm, const double* mh) {
        energy += es2;
        vir[0] += es2 * (vterm * mh[0] * mh[0] - 1.0);
        vir[1] += es2 * (vterm * mh[1] * mh[1] - 1.0);
        vir[2] += es2 * (vterm * mh[2] * mh[2] - 1.0);
        vir[3] += es2 * (vterm * mh[0] * mh[1]);
        vir[4] += es2 * (vterm * mh[0] * mh[2]);
        vir[5] += es2 * (vterm * mh[1] * mh[2]);
    }
};

// Gaussian factor exp(-fac s) of one wave vector: from the axis tables (orthogonal) or direct.
template <bool Orthog> struct Gauss {
    double fac;
    double operator()(const int* m, double s) const {
        if constexpr (Orthog)
            return m1_tbl.at(m[0]) * m2_tbl.at(m[1]) * m3_tbl.at(m[2]);
        else
            return std::exp(-fac * s);
    }
};

inline void mhat_of(const double* recip, const int* m, double* mh) {
    for (int i = 0; i < 3; ++i)
        mh[i] = recip[i] * m[0] + recip[i + 3] * m[1] + recip[i + 6] * m[2];
}

// The half-complex grid is visited once; every point with 0 < k1 < nfft1/2 also stands for its
// mirror (-k1, -k2, -k3), which has the same |S|^2 and its own prefactors. The plane k1 = nfft1/2
// holds its own mirrors (visited as points of their own), so it is counted once: counted twice,
// the energy would no longer be the one whose gradient the forces are.
//
// Rows run along k3 on vectors (simd::solve_row). Away from the Nyquist planes the mirror is
// exactly -m: same s, same Gaussian and the same products of components, so one update serves
// both; where it is not (k2 or k3 at N/2 on even axes), the mirror is added apart first, from the
// row's values before they are scaled.
template <bool Orthog>
void scalar_sum(double* Q, double ew_coeff, double volume, const double* recip,
                const double* prefac1, const double* prefac2, const double* prefac3, int nfft1,
                int nfft2, int nfft3, int nfftdim1, const double* axis_tables, double* parts,
                double& energy, double* virial, const ewald::Team& team) {
    constexpr double pi = std::numbers::pi;
    const double fac = pi * pi / (ew_coeff * ew_coeff);
    const double c = 1.0 / (pi * volume);
    const Gauss<Orthog> gauss{fac};
    const int h1 = nfft1 / 2;
    const simd::Solve_axis axis{axis_tables, axis_tables + nfft3, axis_tables + 2L * nfft3,
                                axis_tables + 3L * nfft3};
    // The one k3 whose mirror is not -m3, if any.
    const int k3_nyquist = nfft3 % 2 == 0 ? nfft3 / 2 : -1;
    // Rows k2 in one run per rank, each with its own sums, added in rank order.
    {
        // Summed in locals: the ranks' sums side by side in `parts` would share cache lines.
        Sum sum;
        alignas(64) double lanes[simd::solve_sums_size] = {};
        const auto [k2_begin, k2_end] = team.part(nfft2);
        // The zero wave vector's point lies in row 0.
        if (k2_begin == 0 && k2_end > 0) {
            Q[0] = 0.0;
            Q[1] = 0.0;
        }
        for (int k2 = static_cast<int>(k2_begin); k2 < k2_end; ++k2) {
            const int k2m = k2 == 0 ? 0 : nfft2 - k2;
            const int m2 = freq(k2, nfft2), m2m = freq(k2m, nfft2);
            const bool k2_mirrored = m2m == -m2;
            for (int k1 = 0; k1 <= h1; ++k1) {
                const int k1m = k1 == 0 ? 0 : nfft1 - k1;
                double* line = Q + 2L * nfft3 * (k1 + static_cast<long>(nfftdim1) * k2);
                const double p12 = prefac1[k1] * prefac2[k2];
                const double p12m = prefac1[k1m] * prefac2[k2m];
                const int m1 = freq(k1, nfft1), m1m = freq(k1m, nfft1);
                const bool mirrored = k1 != 0 && 2 * k1 != nfft1;
                // A mirror that is not -m, from the unscaled value of its point.
                auto add_mirror = [&](int k3) {
                    const int k3m = k3 == 0 ? 0 : nfft3 - k3;
                    const int mm[3] = {m1m, m2m, freq(k3m, nfft3)};
                    double mhm[3];
                    mhat_of(recip, mm, mhm);
                    const double sm = mhm[0] * mhm[0] + mhm[1] * mhm[1] + mhm[2] * mhm[2];
                    const double inv_sm = 1.0 / sm;
                    const double* z = line + 2 * k3;
                    const double s2 = z[0] * z[0] + z[1] * z[1];
                    sum.add(p12m * prefac3[k3m] * c * gauss(mm, sm) * inv_sm * s2,
                            2.0 * (fac * sm + 1.0) * inv_sm, mhm);
                };
                if (mirrored && !k2_mirrored)
                    for (int k3 = 0; k3 < nfft3; ++k3)
                        add_mirror(k3);
                else if (mirrored && k3_nyquist >= 0)
                    add_mirror(k3_nyquist);
                simd::Solve_row row{};
                row.z = line;
                row.k0 = k1 == 0 && k2 == 0 ? 1 : 0;
                row.n = nfft3;
                for (int i = 0; i < 3; ++i) {
                    row.b[i] = recip[i] * m1 + recip[i + 3] * m2;
                    row.r3[i] = recip[i + 6];
                }
                row.p12 = p12;
                row.p12m = mirrored && k2_mirrored ? p12m : 0.0;
                if constexpr (Orthog)
                    row.g12 = m1_tbl.at(m1) * m2_tbl.at(m2);
                else
                    row.g12 = 1.0;
                simd::solve_row(row, axis, fac, c, Orthog, lanes);
            }
        }
        Sum vec;
        double* to[7] = {&vec.energy, vec.vir,     vec.vir + 1, vec.vir + 2,
                         vec.vir + 3, vec.vir + 4, vec.vir + 5};
        for (int q = 0; q < 7; ++q)
            for (int j = 0; j < simd::solve_lanes; ++j)
                *to[q] += lanes[simd::solve_lanes * q + j];
        sum.add(vec);
        sum.store(parts + Sum::size * team.rank);
    }
    team.sync();
    if (team.rank != 0)
        return;
    Sum sum;
    sum.load(parts);
    for (int t = 1; t < team.size; ++t) {
        Sum other;
        other.load(parts + Sum::size * t);
        sum.add(other);
    }
    energy = 0.5 * sum.energy;
    const double v[6] = {0.5 * sum.vir[0], 0.5 * sum.vir[1], 0.5 * sum.vir[2],
                         0.5 * sum.vir[3], 0.5 * sum.vir[4], 0.5 * sum.vir[5]};
    virial[0] = v[0];
    virial[4] = v[1];
    virial[8] = v[2];
    virial[1] = virial[3] = v[3];
    virial[2] = virial[6] = v[4];
    virial[5] = virial[7] = v[5];
}

} // namespace

void orthog_tables(const double* recip, int nfft1, int nfft2, int nfft3, double ew_coeff) {
    const double fac = std::numbers::pi * std::numbers::pi / (ew_coeff * ew_coeff);
    fill_table(m1_tbl, nfft1, recip[0], fac);
    fill_table(m2_tbl, nfft2, recip[4], fac);
    fill_table(m3_tbl, nfft3, recip[8], fac);
}

void solve_axis_tables(const double* prefac3, int nfft3, bool orthogonal, double* tables) {
    const int n3 = nfft3;
    for (int k3 = 0; k3 < n3; ++k3) {
        const int k3m = k3 == 0 ? 0 : n3 - k3;
        const int m3 = freq(k3, n3);
        tables[k3] = m3;
        tables[n3 + k3] = prefac3[k3];
        tables[2 * n3 + k3] = freq(k3m, n3) == -m3 ? prefac3[k3m] : 0.0;
        tables[3 * n3 + k3] = orthogonal ? m3_tbl.at(m3) : 1.0;
    }
}

void scalar_sum_on_team(double* Q, double ew_coeff, double volume, const double* recip,
                        const double* prefac1, const double* prefac2, const double* prefac3,
                        int nfft1, int nfft2, int nfft3, int nfftdim1, bool orthogonal,
                        const double* axis_tables, double* parts, double& energy, double* virial,
                        const ewald::Team& team) {
    if (orthogonal) {
        // Only the diagonal counts in this sum.
        const double diag[9] = {recip[0], 0, 0, 0, recip[4], 0, 0, 0, recip[8]};
        scalar_sum<true>(Q, ew_coeff, volume, diag, prefac1, prefac2, prefac3, nfft1, nfft2, nfft3,
                         nfftdim1, axis_tables, parts, energy, virial, team);
    } else {
        scalar_sum<false>(Q, ew_coeff, volume, recip, prefac1, prefac2, prefac3, nfft1, nfft2,
                          nfft3, nfftdim1, axis_tables, parts, energy, virial, team);
    }
}

namespace {

void scalar_sum_on_threads(double* Q, double ew_coeff, double volume, const double* recip,
                           const double* prefac1, const double* prefac2, const double* prefac3,
                           int nfft1, int nfft2, int nfft3, int nfftdim1, bool orthogonal,
                           double& energy, double* virial) {
    const int nthreads = threads::for_items(nfft2, 2);
    std::vector<double> parts(static_cast<std::size_t>(Sum::size) * nthreads);
    std::vector<double> tables(solve_axis_size(nfft3));
    solve_axis_tables(prefac3, nfft3, orthogonal, tables.data());
    ewald::run_on_team(nthreads, [&](const ewald::Team& team) {
        scalar_sum_on_team(Q, ew_coeff, volume, recip, prefac1, prefac2, prefac3, nfft1, nfft2,
                           nfft3, nfftdim1, orthogonal, tables.data(), parts.data(), energy, virial,
                           team);
    });
}

} // namespace

void scalar_sumrc(double* Q, double ew_coeff, double volume, const double* recip,
                  const double* prefac1, const double* prefac2, const double* prefac3, int nfft1,
                  int nfft2, int nfft3, int nfftdim1, double& energy, double* virial) {
    scalar_sum_on_threads(Q, ew_coeff, volume, recip, prefac1, prefac2, prefac3, nfft1, nfft2,
                          nfft3, nfftdim1, false, energy, virial);
}

void scalar_sumrc_orthog(double* Q, double ew_coeff, double volume, const double* recip,
                         const double* prefac1, const double* prefac2, const double* prefac3,
                         int nfft1, int nfft2, int nfft3, int nfftdim1, double& energy,
                         double* virial) {
    orthog_tables(recip, nfft1, nfft2, nfft3, ew_coeff);
    scalar_sum_on_threads(Q, ew_coeff, volume, recip, prefac1, prefac2, prefac3, nfft1, nfft2,
                          nfft3, nfftdim1, true, energy, virial);
}

void deallocate_m1m2m3() {
    for (Axis_table* t : {&m1_tbl, &m2_tbl, &m3_tbl})
        *t = Axis_table{};
}

} // namespace kestro::ew_recip

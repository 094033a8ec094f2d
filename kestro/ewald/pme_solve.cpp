#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "kestro/core/vector_math.h"
#include "kestro/ewald/ew_fft.h"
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
    // A point of energy weight w and virial weight u at the wave vector mh.
    void add_point(double w, double u, const double* mh) {
        energy += w;
        vir[0] += u * mh[0] * mh[0] - w;
        vir[1] += u * mh[1] * mh[1] - w;
        vir[2] += u * mh[2] * mh[2] - w;
        vir[3] += u * mh[0] * mh[1];
        vir[4] += u * mh[0] * mh[2];
        vir[5] += u * mh[1] * mh[2];
    }
    // A row of wave vectors b + m3 r3 from its sums (simd::solve_row): s[0] the energy, s[1..3]
    // the virial weights times 1, m3 and m3^2.
    void add_row(const double* s, const double* b, const double* r3) {
        const auto term = [&](int i, int j) {
            return b[i] * b[j] * s[1] + (b[i] * r3[j] + b[j] * r3[i]) * s[2] + r3[i] * r3[j] * s[3];
        };
        energy += s[0];
        vir[0] += term(0, 0) - s[0];
        vir[1] += term(1, 1) - s[0];
        vir[2] += term(2, 2) - s[0];
        vir[3] += term(0, 1);
        vir[4] += term(0, 2);
        vir[5] += term(1, 2);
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

// The mirrors counted apart (those that are not -m) in row k2, per k1 whose mirror is another
// point: every k3 where the k2 mirror is not -m2, else only the k3 whose mirror is not -m3.
int apart_mirrors(int k2, int nfft2, int nfft3) {
    const int k2m = k2 == 0 ? 0 : nfft2 - k2;
    if (freq(k2m, nfft2) != -freq(k2, nfft2))
        return nfft3;
    return nfft3 % 2 == 0 ? 1 : 0;
}

// The half-complex grid is visited once; every point with 0 < k1 < nfft1/2 also stands for its
// mirror (-k1, -k2, -k3), which has the same |S|^2 and its own prefactors. The plane k1 = nfft1/2
// holds its own mirrors (visited as points of their own), so it is counted once: counted twice,
// the energy would no longer be the one whose gradient the forces are.
//
// Rows run along k3 on vectors (simd::solve_row). Away from the Nyquist planes the mirror is
// exactly -m: same s, same Gaussian and the same products of components, so one weight serves
// both; where it is not (k2 or k3 at N/2 on even axes), the mirror is added apart first, from the
// row's values before they are scaled. The factors of every point, and the weights of the mirrors
// added apart (two per mirror, in the order visited), are made when factors.make and read
// otherwise, so a sum with kept factors has the bits of the one that made them. Row k2 of the
// spectrum is at rows.begin(k2) (its line k1 2 nfft3 k1 reals on) until rows.end(k2).
template <bool Orthog, class Rows>
void scalar_sum(const Rows& rows, double ew_coeff, double volume, const double* recip,
                const double* prefac1, const double* prefac2, const double* prefac3, int nfft1,
                int nfft2, int nfft3, int nfftdim1, const double* axis_tables,
                Solve_factors* factors, double* parts, double& energy, double* virial,
                const ewald::Team& team) {
    constexpr double pi = std::numbers::pi;
    const double fac = pi * pi / (ew_coeff * ew_coeff);
    const double c = 1.0 / (pi * volume);
    const Gauss<Orthog> gauss{fac};
    const int h1 = nfft1 / 2;
    // Without kept factors each row's are made in a scratch row.
    const bool make = factors == nullptr || factors->make;
    thread_local std::vector<double> scratch;
    if (factors == nullptr && static_cast<long>(scratch.size()) < 3L * nfft3)
        scratch.resize(3L * nfft3);
    double scratch_apart[2];
    const simd::Solve_axis axis{axis_tables, axis_tables + nfft3, axis_tables + 2L * nfft3,
                                axis_tables + 3L * nfft3};
    // The one k3 whose mirror is not -m3, if any.
    const int k3_nyquist = nfft3 % 2 == 0 ? nfft3 / 2 : -1;
    // Rows k2 in one run per rank, each with its own sums, added in rank order.
    {
        // Summed in locals: the ranks' sums side by side in `parts` would share cache lines.
        Sum sum;
        const auto [k2_begin, k2_end] = team.part(nfft2);
        double* apart = factors != nullptr ? factors->mirrors.data() : scratch_apart;
        if (factors != nullptr)
            for (int k2 = 0; k2 < k2_begin; ++k2)
                apart += 2L * (h1 - 1) * apart_mirrors(k2, nfft2, nfft3);
        for (int k2 = static_cast<int>(k2_begin); k2 < k2_end; ++k2) {
            const int k2m = k2 == 0 ? 0 : nfft2 - k2;
            const int m2 = freq(k2, nfft2), m2m = freq(k2m, nfft2);
            const bool k2_mirrored = m2m == -m2;
            double* spectrum_row = rows.begin(k2);
            for (int k1 = 0; k1 <= h1; ++k1) {
                const int k1m = k1 == 0 ? 0 : nfft1 - k1;
                const long row_index = k1 + static_cast<long>(nfftdim1) * k2;
                double* line = spectrum_row + 2L * nfft3 * k1;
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
                    if (make) {
                        const double sm = mhm[0] * mhm[0] + mhm[1] * mhm[1] + mhm[2] * mhm[2];
                        const double inv_sm = 1.0 / sm;
                        apart[0] = p12m * prefac3[k3m] * c * gauss(mm, sm) * inv_sm;
                        apart[1] = apart[0] * (2.0 * (fac * sm + 1.0) * inv_sm);
                    }
                    const double* z = line + 2 * k3;
                    const double s2 = z[0] * z[0] + z[1] * z[1];
                    sum.add_point(apart[0] * s2, apart[1] * s2, mhm);
                    if (factors != nullptr)
                        apart += 2;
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
                double row_sums[4];
                double* row_factors = factors != nullptr
                                          ? factors->rows.data() + 3L * nfft3 * row_index
                                          : scratch.data();
                simd::solve_row(row, axis, fac, c, Orthog, make, row_factors, row_sums);
                sum.add_row(row_sums, row.b, row.r3);
            }
            // The zero wave vector's point, scaled by 0.
            if (k2 == 0) {
                spectrum_row[0] = 0.0;
                spectrum_row[1] = 0.0;
            }
            rows.end(k2);
        }
        sum.store(parts + Sum::size * team.rank);
    }
    team.sync();
    if (team.rank != 0)
        return;
    // Every rank has made its rows by now.
    if (factors != nullptr)
        factors->made = true;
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

void Solve_factors::prepare(double ew_coeff, double volume, const double* recip,
                            const double* prefac1, const double* prefac2, const double* prefac3,
                            int nfft1, int nfft2, int nfft3, int nfftdim1, bool orthogonal) {
    // The inputs in one list, compared by their bits (a NaN never matches itself).
    thread_local std::vector<double> now;
    now.assign({static_cast<double>(nfft1), static_cast<double>(nfft2), static_cast<double>(nfft3),
                static_cast<double>(nfftdim1), orthogonal ? 1.0 : 0.0, ew_coeff, volume});
    now.insert(now.end(), recip, recip + 9);
    now.insert(now.end(), prefac1, prefac1 + nfft1);
    now.insert(now.end(), prefac2, prefac2 + nfft2);
    now.insert(now.end(), prefac3, prefac3 + nfft3);
    make = !(made && key.size() == now.size() &&
             std::memcmp(key.data(), now.data(), now.size() * sizeof(double)) == 0);
    if (!make)
        return;
    key = now;
    made = false;
    const long row_reals = 3L * nfft3 * nfftdim1 * nfft2;
    if (static_cast<long>(rows.size()) < row_reals)
        rows.resize(row_reals);
    long apart = 0;
    for (int k2 = 0; k2 < nfft2; ++k2)
        apart += 2L * std::max(nfft1 / 2 - 1, 0) * apart_mirrors(k2, nfft2, nfft3);
    if (static_cast<long>(mirrors.size()) < apart)
        mirrors.resize(apart);
}

namespace {

// The spectrum in one array, in its layout.
struct Spectrum_rows {
    double* Q;
    long row;
    double* begin(int k2) const { return Q + row * k2; }
    void end(int) const {}
};

// The rows made one at a time from the x-y transformed planes, in a buffer of the rank's.
struct Z_transformed_rows {
    int n1, n2, n3, nfftdim1, nfftdim2;
    double* planes;
    double* buffer;
    double* begin(int k2) const {
        ewald::fft_z_row_back(n1, n2, n3, planes, nfftdim1, nfftdim2, k2, buffer);
        return buffer;
    }
    void end(int k2) const {
        ewald::fft_z_row_forward(n1, n2, n3, planes, nfftdim1, nfftdim2, k2, buffer);
    }
};

template <class Rows>
void scalar_sum_of(const Rows& rows, double ew_coeff, double volume, const double* recip,
                   const double* prefac1, const double* prefac2, const double* prefac3, int nfft1,
                   int nfft2, int nfft3, int nfftdim1, bool orthogonal, const double* axis_tables,
                   Solve_factors* factors, double* parts, double& energy, double* virial,
                   const ewald::Team& team) {
    if (orthogonal) {
        // Only the diagonal counts in this sum.
        const double diag[9] = {recip[0], 0, 0, 0, recip[4], 0, 0, 0, recip[8]};
        scalar_sum<true>(rows, ew_coeff, volume, diag, prefac1, prefac2, prefac3, nfft1, nfft2,
                         nfft3, nfftdim1, axis_tables, factors, parts, energy, virial, team);
    } else {
        scalar_sum<false>(rows, ew_coeff, volume, recip, prefac1, prefac2, prefac3, nfft1, nfft2,
                          nfft3, nfftdim1, axis_tables, factors, parts, energy, virial, team);
    }
}

} // namespace

void scalar_sum_on_team(double* Q, double ew_coeff, double volume, const double* recip,
                        const double* prefac1, const double* prefac2, const double* prefac3,
                        int nfft1, int nfft2, int nfft3, int nfftdim1, bool orthogonal,
                        const double* axis_tables, Solve_factors* factors, double* parts,
                        double& energy, double* virial, const ewald::Team& team) {
    const Spectrum_rows rows{Q, 2L * nfft3 * nfftdim1};
    scalar_sum_of(rows, ew_coeff, volume, recip, prefac1, prefac2, prefac3, nfft1, nfft2, nfft3,
                  nfftdim1, orthogonal, axis_tables, factors, parts, energy, virial, team);
}

void scalar_sum_in_z_on_team(double* planes, int nfftdim2, double* buffer, double ew_coeff,
                             double volume, const double* recip, const double* prefac1,
                             const double* prefac2, const double* prefac3, int nfft1, int nfft2,
                             int nfft3, int nfftdim1, bool orthogonal, const double* axis_tables,
                             Solve_factors* factors, double* parts, double& energy, double* virial,
                             const ewald::Team& team) {
    const Z_transformed_rows rows{nfft1,
                                  nfft2,
                                  nfft3,
                                  nfftdim1,
                                  nfftdim2,
                                  planes,
                                  buffer + z_row_buffer_size(nfft1, nfft3) * team.rank};
    scalar_sum_of(rows, ew_coeff, volume, recip, prefac1, prefac2, prefac3, nfft1, nfft2, nfft3,
                  nfftdim1, orthogonal, axis_tables, factors, parts, energy, virial, team);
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
                           nfft3, nfftdim1, orthogonal, tables.data(), nullptr, parts.data(),
                           energy, virial, team);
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

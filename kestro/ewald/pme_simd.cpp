// Compiled once per vector target (Highway's foreach_target); the target is chosen at run time.
// Vectors run along j1, the x points of one grid row; CappedTag keeps them at most 4 wide, the
// usual order, so a row of order 4 is one vector on AVX2 and AVX-512. Rows that wrap round the
// cell are spread point by point and gathered through a copy. The scalar sum runs its vectors
// along k3, the z-fastest rows of the transformed grid.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "kestro/ewald/pme_simd.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep
#include <hwy/highway.h>

#include <hwy/contrib/math/math-inl.h>

#include "kestro/core/bspline_columns.h"
#include "kestro/ewald/grid_index.h"
#include "kestro/ewald/pme_simd.h"

HWY_BEFORE_NAMESPACE();
namespace kestro::ew_recip::simd::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// The weight column (and with d its derivative) of a scaled coordinate, as the weight stage
// makes it (ew_bspline.cpp), so a column made here has the same bits as a stored one.
HWY_INLINE void Column(double f, int order, double* t, double* d) {
    namespace c = ew_bspline::columns;
    const double off = f - static_cast<int>(f);
    double scratch[max_order];
    double* dt = d != nullptr ? d : scratch;
    if (order == 4)
        c::fill1(off, 4, t, dt);
    else
        c::fill1(off, order, t, dt);
}

// Entry i of the loop is atom atoms[i] when Listed, else atom i; the scaled coordinates are
// entry i's. The weights are entry i's stored columns, or when Listed made here from the scaled
// coordinates each time they are used: making them costs less than writing the columns of every
// atom and reading them back from beyond the core's own cache. Order is the B-spline order when
// it is known at compile time (the usual 4, whose loops the compiler then unrolls), else 0.
template <bool Listed, int Order>
void SpreadAtoms(const Mesh_atoms& m, double* Q, const int* atoms, int e0, int e1, int z0, int z1) {
    const hn::CappedTag<double, 4> d;
    const int lanes = static_cast<int>(hn::Lanes(d));
    const int order = Order > 0 ? Order : m.order;
    const int whole = order / lanes * lanes;
    const long row = 2L * m.nfftdim1, plane = row * m.nfftdim2;
    int i1[max_order], i2[max_order], i3[max_order];
    double made[3][max_order];
    for (int i = e0; i < e1; ++i) {
        wrapped_indices(m.fr3[i], order, m.nfft3, i3);
        bool mine = false;
        for (int j3 = 0; j3 < order; ++j3)
            mine |= i3[j3] >= z0 && i3[j3] < z1;
        if (!mine)
            continue;
        const double q = m.charge[Listed ? atoms[i] : i];
        wrapped_indices(m.fr1[i], order, m.nfft1, i1);
        wrapped_indices(m.fr2[i], order, m.nfft2, i2);
        const bool contiguous = i1[order - 1] == i1[0] + order - 1;
        const double *t1 = made[0], *t2 = made[1], *t3 = made[2];
        if constexpr (Listed) {
            Column(m.fr1[i], order, made[0], nullptr);
            Column(m.fr2[i], order, made[1], nullptr);
            Column(m.fr3[i], order, made[2], nullptr);
        } else {
            const long col = static_cast<long>(i) * order;
            t1 = m.theta1 + col;
            t2 = m.theta2 + col;
            t3 = m.theta3 + col;
        }
        for (int j3 = 0; j3 < order; ++j3) {
            if (i3[j3] < z0 || i3[j3] >= z1)
                continue;
            double* p = Q + plane * i3[j3];
            const double q3 = q * t3[j3];
            for (int j2 = 0; j2 < order; ++j2) {
                double* r = p + row * i2[j2];
                const double q23 = q3 * t2[j2];
                if (!contiguous) {
                    // A row that wraps round the cell, where a grid shorter than the order even
                    // repeats points: added point by point.
                    for (int j1 = 0; j1 < order; ++j1)
                        r[i1[j1]] += q23 * t1[j1];
                    continue;
                }
                double* rx = r + i1[0];
                const auto vq = hn::Set(d, q23);
                int j1 = 0;
                for (; j1 < whole; j1 += lanes)
                    hn::StoreU(hn::MulAdd(vq, hn::LoadU(d, t1 + j1), hn::LoadU(d, rx + j1)), d,
                               rx + j1);
                for (; j1 < order; ++j1)
                    rx[j1] += q23 * t1[j1];
            }
        }
    }
}

void Spread(const Mesh_atoms& m, double* Q, int n, int z0, int z1) {
    if (m.order == 4)
        SpreadAtoms<false, 4>(m, Q, nullptr, 0, n, z0, z1);
    else
        SpreadAtoms<false, 0>(m, Q, nullptr, 0, n, z0, z1);
}

void SpreadListed(const Mesh_atoms& m, double* Q, const int* atoms, int i0, int i1, int z0,
                  int z1) {
    if (m.order == 4)
        SpreadAtoms<true, 4>(m, Q, atoms, i0, i1, z0, z1);
    else
        SpreadAtoms<true, 0>(m, Q, atoms, i0, i1, z0, z1);
}

template <bool Listed, int Order>
void GatherAtoms(const Mesh_atoms& m, const double* dtheta1, const double* dtheta2,
                 const double* dtheta3, const double* s, const double* Q, const int* atoms, int a0,
                 int a1, double* frc, double* net) {
    const hn::CappedTag<double, 4> d;
    const int lanes = static_cast<int>(hn::Lanes(d));
    const int order = Order > 0 ? Order : m.order;
    const int whole = order / lanes * lanes;
    const long row = 2L * m.nfftdim1, plane = row * m.nfftdim2;
    int i1[max_order], i2[max_order], i3[max_order];
    double wrapped[max_order];
    double made[6][max_order];
    double fx = 0, fy = 0, fz = 0;
    for (int i = a0; i < a1; ++i) {
        const int a = Listed ? atoms[i] : i;
        const double q = m.charge[a];
        wrapped_indices(m.fr1[i], order, m.nfft1, i1);
        wrapped_indices(m.fr2[i], order, m.nfft2, i2);
        wrapped_indices(m.fr3[i], order, m.nfft3, i3);
        const bool contiguous = i1[order - 1] == i1[0] + order - 1;
        const double *t1 = made[0], *t2 = made[1], *t3 = made[2];
        const double *d1 = made[3], *d2 = made[4], *d3 = made[5];
        if constexpr (Listed) {
            Column(m.fr1[i], order, made[0], made[3]);
            Column(m.fr2[i], order, made[1], made[4]);
            Column(m.fr3[i], order, made[2], made[5]);
        } else {
            const long col = static_cast<long>(i) * order;
            t1 = m.theta1 + col;
            t2 = m.theta2 + col;
            t3 = m.theta3 + col;
            d1 = dtheta1 + col;
            d2 = dtheta2 + col;
            d3 = dtheta3 + col;
        }
        // Per lane: f1 takes dtheta1 along x, f2 dtheta2 along y, f3 dtheta3 along z.
        auto s1 = hn::Zero(d), s2 = s1, s3 = s1;
        double r1 = 0, r2 = 0, r3 = 0;
        for (int j3 = 0; j3 < order; ++j3) {
            const double* p = Q + plane * i3[j3];
            for (int j2 = 0; j2 < order; ++j2) {
                const double* r = p + row * i2[j2];
                const double* rx = contiguous ? r + i1[0] : wrapped;
                if (!contiguous)
                    for (int j1 = 0; j1 < order; ++j1)
                        wrapped[j1] = r[i1[j1]];
                const double w1 = t3[j3] * t2[j2], w2 = t3[j3] * d2[j2], w3 = d3[j3] * t2[j2];
                const auto v1 = hn::Set(d, w1), v2 = hn::Set(d, w2), v3 = hn::Set(d, w3);
                int j1 = 0;
                for (; j1 < whole; j1 += lanes) {
                    const auto g = hn::LoadU(d, rx + j1);
                    const auto tg = hn::Mul(hn::LoadU(d, t1 + j1), g);
                    s1 = hn::MulAdd(v1, hn::Mul(hn::LoadU(d, d1 + j1), g), s1);
                    s2 = hn::MulAdd(v2, tg, s2);
                    s3 = hn::MulAdd(v3, tg, s3);
                }
                for (; j1 < order; ++j1) {
                    const double g = rx[j1];
                    r1 += w1 * d1[j1] * g;
                    r2 += w2 * t1[j1] * g;
                    r3 += w3 * t1[j1] * g;
                }
            }
        }
        const double f1 = -q * (hn::GetLane(hn::SumOfLanes(d, s1)) + r1);
        const double f2 = -q * (hn::GetLane(hn::SumOfLanes(d, s2)) + r2);
        const double f3 = -q * (hn::GetLane(hn::SumOfLanes(d, s3)) + r3);
        const double ax = s[0] * f1 + s[3] * f2 + s[6] * f3;
        const double ay = s[1] * f1 + s[4] * f2 + s[7] * f3;
        const double az = s[2] * f1 + s[5] * f2 + s[8] * f3;
        if constexpr (Listed) {
            double* f = frc + 3L * i;
            f[0] = ax;
            f[1] = ay;
            f[2] = az;
        } else {
            double* f = frc + 3L * a;
            f[0] += ax;
            f[1] += ay;
            f[2] += az;
        }
        fx += ax;
        fy += ay;
        fz += az;
    }
    net[0] += fx;
    net[1] += fy;
    net[2] += fz;
}

void Gather(const Mesh_atoms& m, const double* dtheta1, const double* dtheta2,
            const double* dtheta3, const double* s, const double* Q, int a0, int a1, double* frc,
            double* net) {
    if (m.order == 4)
        GatherAtoms<false, 4>(m, dtheta1, dtheta2, dtheta3, s, Q, nullptr, a0, a1, frc, net);
    else
        GatherAtoms<false, 0>(m, dtheta1, dtheta2, dtheta3, s, Q, nullptr, a0, a1, frc, net);
}

void GatherListed(const Mesh_atoms& m, const double* s, const double* Q, const int* atoms, int i0,
                  int i1, double* frc, double* net) {
    if (m.order == 4)
        GatherAtoms<true, 4>(m, nullptr, nullptr, nullptr, s, Q, atoms, i0, i1, frc, net);
    else
        GatherAtoms<true, 0>(m, nullptr, nullptr, nullptr, s, Q, atoms, i0, i1, frc, net);
}

template <bool Orthog, class D, class V>
HWY_INLINE void SolvePoints(D d, const Solve_row& row, const double* m3, const double* p3,
                            const double* p3m, const double* g3, double* z, double fac, double c,
                            V* acc) {
    const auto one = hn::Set(d, 1.0);
    const auto mv = hn::LoadU(d, m3);
    const auto mh0 = hn::MulAdd(hn::Set(d, row.r3[0]), mv, hn::Set(d, row.b[0]));
    const auto mh1 = hn::MulAdd(hn::Set(d, row.r3[1]), mv, hn::Set(d, row.b[1]));
    const auto mh2 = hn::MulAdd(hn::Set(d, row.r3[2]), mv, hn::Set(d, row.b[2]));
    const auto s = hn::MulAdd(mh2, mh2, hn::MulAdd(mh1, mh1, hn::Mul(mh0, mh0)));
    const auto inv_s = hn::Div(one, s);
    V ex;
    if constexpr (Orthog)
        ex = hn::Mul(hn::Set(d, row.g12), hn::LoadU(d, g3));
    else
        ex = hn::Exp(d, hn::Mul(hn::Set(d, -fac), s));
    const auto ex_c_inv = hn::Mul(hn::Mul(ex, hn::Set(d, c)), inv_s);
    const auto eterm = hn::Mul(hn::Mul(hn::Set(d, row.p12), hn::LoadU(d, p3)), ex_c_inv);
    const auto em = hn::Mul(hn::Mul(hn::Set(d, row.p12m), hn::LoadU(d, p3m)), ex_c_inv);
    const auto vterm =
        hn::Mul(hn::Mul(hn::Set(d, 2.0), hn::MulAdd(hn::Set(d, fac), s, one)), inv_s);
    V re, im;
    hn::LoadInterleaved2(d, z, re, im);
    const auto w = hn::Mul(hn::Add(eterm, em), hn::MulAdd(re, re, hn::Mul(im, im)));
    const auto t0 = hn::Mul(vterm, mh0), t1 = hn::Mul(vterm, mh1);
    acc[0] = hn::Add(acc[0], w);
    acc[1] = hn::MulAdd(w, hn::MulSub(t0, mh0, one), acc[1]);
    acc[2] = hn::MulAdd(w, hn::MulSub(t1, mh1, one), acc[2]);
    acc[3] = hn::MulAdd(w, hn::MulSub(hn::Mul(vterm, mh2), mh2, one), acc[3]);
    acc[4] = hn::MulAdd(w, hn::Mul(t0, mh1), acc[4]);
    acc[5] = hn::MulAdd(w, hn::Mul(t0, mh2), acc[5]);
    acc[6] = hn::MulAdd(w, hn::Mul(t1, mh2), acc[6]);
    hn::StoreInterleaved2(hn::Mul(re, eterm), hn::Mul(im, eterm), d, z);
}

template <bool Orthog>
void SolveRowOf(const Solve_row& row, const Solve_axis& axis, double fac, double c, double* sums) {
    const hn::CappedTag<double, solve_lanes> d;
    using V = hn::Vec<decltype(d)>;
    const int lanes = static_cast<int>(hn::Lanes(d));
    V acc[7];
    for (int q = 0; q < 7; ++q)
        acc[q] = hn::LoadU(d, sums + solve_lanes * q);
    int k = row.k0;
    for (; k + lanes <= row.n; k += lanes)
        SolvePoints<Orthog>(d, row, axis.m3 + k, axis.p3 + k, axis.p3m + k, axis.g3 + k,
                            row.z + 2 * k, fac, c, acc);
    if (k < row.n) {
        // The last points through a padded copy: the padding has no weight, and its wave vector
        // (m3 = 1) is not zero since the cell's axes are independent, so it adds exact zeros.
        alignas(64) double m3[solve_lanes], p3[solve_lanes], p3m[solve_lanes], g3[solve_lanes];
        alignas(64) double z[2 * solve_lanes];
        const int rest = row.n - k;
        for (int j = 0; j < lanes; ++j) {
            const bool in = j < rest;
            m3[j] = in ? axis.m3[k + j] : 1.0;
            p3[j] = in ? axis.p3[k + j] : 0.0;
            p3m[j] = in ? axis.p3m[k + j] : 0.0;
            g3[j] = in ? axis.g3[k + j] : 1.0;
            z[2 * j] = in ? row.z[2 * (k + j)] : 0.0;
            z[2 * j + 1] = in ? row.z[2 * (k + j) + 1] : 0.0;
        }
        SolvePoints<Orthog>(d, row, m3, p3, p3m, g3, z, fac, c, acc);
        for (int j = 0; j < rest; ++j) {
            row.z[2 * (k + j)] = z[2 * j];
            row.z[2 * (k + j) + 1] = z[2 * j + 1];
        }
    }
    for (int q = 0; q < 7; ++q)
        hn::StoreU(acc[q], d, sums + solve_lanes * q);
}

void SolveRow(const Solve_row& row, const Solve_axis& axis, double fac, double c, bool orthogonal,
              double* sums) {
    if (orthogonal)
        SolveRowOf<true>(row, axis, fac, c, sums);
    else
        SolveRowOf<false>(row, axis, fac, c, sums);
}

} // namespace kestro::ew_recip::simd::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace kestro::ew_recip::simd {

HWY_EXPORT(Spread);
HWY_EXPORT(Gather);
HWY_EXPORT(SpreadListed);
HWY_EXPORT(GatherListed);
HWY_EXPORT(SolveRow);

void solve_row(const Solve_row& row, const Solve_axis& axis, double fac, double c, bool orthogonal,
               double* sums) {
    HWY_DYNAMIC_DISPATCH(SolveRow)(row, axis, fac, c, orthogonal, sums);
}

void spread(const Mesh_atoms& m, double* Q, int n, int z0, int z1) {
    HWY_DYNAMIC_DISPATCH(Spread)(m, Q, n, z0, z1);
}

void gather(const Mesh_atoms& m, const double* dtheta1, const double* dtheta2,
            const double* dtheta3, const double* s, const double* Q, int a0, int a1, double* frc,
            double* net) {
    HWY_DYNAMIC_DISPATCH(Gather)(m, dtheta1, dtheta2, dtheta3, s, Q, a0, a1, frc, net);
}

void spread_listed(const Mesh_atoms& m, double* Q, const int* atoms, int i0, int i1, int z0,
                   int z1) {
    HWY_DYNAMIC_DISPATCH(SpreadListed)(m, Q, atoms, i0, i1, z0, z1);
}

void gather_listed(const Mesh_atoms& m, const double* s, const double* Q, const int* atoms, int i0,
                   int i1, double* frc, double* net) {
    HWY_DYNAMIC_DISPATCH(GatherListed)(m, s, Q, atoms, i0, i1, frc, net);
}

} // namespace kestro::ew_recip::simd
#endif

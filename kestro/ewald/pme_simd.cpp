// Compiled once per vector target (Highway's foreach_target); the target is chosen at run time.
// Vectors run along j1, the x points of one grid row; CappedTag keeps them at most 4 wide, the
// usual order, so a row of order 4 is one vector on AVX2 and AVX-512. Rows that wrap round the
// cell are spread point by point and gathered through a copy. The scalar sum runs its vectors
// along k3, the z-fastest rows of the transformed grid.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "kestro/ewald/pme_simd.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep
#include <hwy/highway.h>

#include <algorithm>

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
    c::fill1(off, order, t, d != nullptr ? d : scratch);
}

// Entry i's grid points along each axis (wrapped into the cell); false, with only i3 made,
// where none of its planes lies in the slab z0 <= z < z1.
HWY_INLINE bool SlabPoints(const Mesh_atoms& m, int i, int order, int z0, int z1, int* i1, int* i2,
                           int* i3) {
    wrapped_indices(m.fr3[i], order, m.nfft3, i3);
    bool mine = false;
    for (int j3 = 0; j3 < order; ++j3)
        mine |= i3[j3] >= z0 && i3[j3] < z1;
    if (!mine)
        return false;
    wrapped_indices(m.fr1[i], order, m.nfft1, i1);
    wrapped_indices(m.fr2[i], order, m.nfft2, i2);
    return true;
}

// Entry i of the loop is atom atoms[i] when Listed, else atom i; the scaled coordinates are
// entry i's. The weights are entry i's stored columns, or when Listed made here from the scaled
// coordinates each time they are used: making them costs less than writing the columns of every
// atom and reading them back from beyond the core's own cache. Any order; the usual 4 takes
// SpreadBlocks and GatherBlocks below.
template <bool Listed>
void SpreadAtoms(const Mesh_atoms& m, double* Q, const int* atoms, int e0, int e1, int z0, int z1) {
    const hn::CappedTag<double, 4> d;
    const int lanes = static_cast<int>(hn::Lanes(d));
    const int order = m.order;
    const int whole = order / lanes * lanes;
    const long row = 2L * m.nfftdim1, plane = row * m.nfftdim2;
    int i1[max_order], i2[max_order], i3[max_order];
    double made[3][max_order];
    for (int i = e0; i < e1; ++i) {
        if (!SlabPoints(m, i, order, z0, z1, i1, i2, i3))
            continue;
        const double q = m.charge[Listed ? atoms[i] : i];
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

// The weight columns of a block of entries b .. b + n - 1 (n <= block_entries) for an order known
// at compile time and a multiple of the vector length, made a vector of entries at a time when
// Listed (the steps of Column, lane by lane) or copied from the stored columns. x: entry by
// entry (entry e's weights at x[e]), to be read as vectors along the row; y and z: weight by
// weight (weight j of entry e at y[j][e]), to be read one at a time.
inline constexpr int block_entries = 16;

template <int Order> struct Block_columns {
    alignas(64) double x[block_entries][Order], dx[block_entries][Order];
    alignas(64) double y[Order][block_entries], dy[Order][block_entries];
    alignas(64) double z[Order][block_entries], dz[Order][block_entries];
};

// a = the weights of order Order at offsets w in [0, 1), da their derivatives: the steps of
// ew_bspline::columns::fill1 on vectors.
template <int Order, class D, class V> HWY_INLINE void VecColumn(D d, V w, V* a, V* da) {
    const V one = hn::Set(d, 1.0);
    a[0] = hn::Sub(one, w);
    a[1] = w;
    const auto raise = [&](int k) {
        const V dk = hn::Set(d, 1.0 / (k - 1));
        a[k - 1] = hn::Mul(hn::Mul(dk, w), a[k - 2]);
        for (int j = 1; j <= k - 2; ++j)
            a[k - j - 1] = hn::Mul(
                dk,
                hn::Add(hn::Mul(hn::Add(w, hn::Set(d, static_cast<double>(j))), a[k - j - 2]),
                        hn::Mul(hn::Sub(hn::Set(d, static_cast<double>(k - j)), w), a[k - j - 1])));
        a[0] = hn::Mul(hn::Mul(dk, hn::Sub(one, w)), a[0]);
    };
    for (int k = 3; k <= Order - 1; ++k)
        raise(k);
    da[Order - 1] = a[Order - 2];
    for (int i = Order - 2; i >= 1; --i)
        da[i] = hn::Sub(a[i - 1], a[i]);
    da[0] = hn::Neg(a[0]);
    raise(Order);
}

// Vectors r[0 .. lanes-1] (lane l of r[j] being entry l's value j) turned into c[l] (lane j
// being entry l's value j).
template <class D, class V> HWY_INLINE void Transpose(D d, const V* r, V* c) {
    constexpr int lanes = static_cast<int>(hn::MaxLanes(d));
#if HWY_TARGET == HWY_SCALAR
    static_assert(lanes == 1);
    (void)d;
    c[0] = r[0];
#else
    if constexpr (lanes == 2) {
        c[0] = hn::InterleaveLower(d, r[0], r[1]);
        c[1] = hn::InterleaveUpper(d, r[0], r[1]);
    } else {
        static_assert(lanes == 4);
        const V lo01 = hn::InterleaveLower(d, r[0], r[1]),
                hi01 = hn::InterleaveUpper(d, r[0], r[1]);
        const V lo23 = hn::InterleaveLower(d, r[2], r[3]),
                hi23 = hn::InterleaveUpper(d, r[2], r[3]);
        c[0] = hn::ConcatLowerLower(d, lo23, lo01);
        c[1] = hn::ConcatLowerLower(d, hi23, hi01);
        c[2] = hn::ConcatUpperUpper(d, lo23, lo01);
        c[3] = hn::ConcatUpperUpper(d, hi23, hi01);
    }
#endif
}

template <bool Listed, bool Derivatives, int Order>
HWY_INLINE void MakeBlockColumns(const Mesh_atoms& m, const double* const* dtheta, int b, int n,
                                 Block_columns<Order>& c) {
    const hn::CappedTag<double, 4> d;
    using V = hn::Vec<decltype(d)>;
    constexpr int lanes = static_cast<int>(hn::MaxLanes(d));
    const double* fr[3] = {m.fr1, m.fr2, m.fr3};
    const double* theta[3] = {m.theta1, m.theta2, m.theta3};
    if constexpr (!Listed) {
        for (int e = 0; e < n; ++e) {
            const long col = static_cast<long>(b + e) * Order;
            for (int j = 0; j < Order; ++j) {
                c.x[e][j] = theta[0][col + j];
                c.y[j][e] = theta[1][col + j];
                c.z[j][e] = theta[2][col + j];
                if constexpr (Derivatives) {
                    c.dx[e][j] = dtheta[0][col + j];
                    c.dy[j][e] = dtheta[1][col + j];
                    c.dz[j][e] = dtheta[2][col + j];
                }
            }
        }
        return;
    }
    // Entries past the block's last get offsets 0 (weights never read).
    alignas(64) double padded[block_entries];
    for (int axis = 0; axis < 3; ++axis) {
        const double* f = fr[axis] + b;
        if (n < block_entries) {
            for (int e = 0; e < block_entries; ++e)
                padded[e] = e < n ? f[e] : 0.0;
            f = padded;
        }
        for (int e = 0; e < block_entries; e += lanes) {
            const V v = hn::LoadU(d, f + e);
            V a[Order], da[Order];
            VecColumn<Order>(d, hn::Sub(v, hn::Floor(v)), a, da);
            if (axis == 0) {
                for (int j0 = 0; j0 < Order; j0 += lanes) {
                    V t[lanes];
                    Transpose(d, a + j0, t);
                    for (int l = 0; l < lanes; ++l)
                        hn::Store(t[l], d, &c.x[e + l][j0]);
                    if constexpr (Derivatives) {
                        Transpose(d, da + j0, t);
                        for (int l = 0; l < lanes; ++l)
                            hn::Store(t[l], d, &c.dx[e + l][j0]);
                    }
                }
            } else {
                auto& w = axis == 1 ? c.y : c.z;
                auto& dw = axis == 1 ? c.dy : c.dz;
                for (int j = 0; j < Order; ++j) {
                    hn::Store(a[j], d, &w[j][e]);
                    if constexpr (Derivatives)
                        hn::Store(da[j], d, &dw[j][e]);
                }
            }
        }
    }
}

// SpreadAtoms for an order known at compile time and a multiple of the vector length: the
// weights of a block of entries made together before their points are added, which keeps the
// long chains of the weights off the adding of each atom.
template <bool Listed, int Order>
void SpreadBlocks(const Mesh_atoms& m, double* Q, const int* atoms, int e0, int e1, int z0,
                  int z1) {
    const hn::CappedTag<double, 4> d;
    using V = hn::Vec<decltype(d)>;
    constexpr int lanes = static_cast<int>(hn::MaxLanes(d));
    static_assert(Order % lanes == 0 && block_entries % lanes == 0);
    constexpr int nv = Order / lanes;
    const long row = 2L * m.nfftdim1, plane = row * m.nfftdim2;
    int i1[Order], i2[Order], i3[Order];
    Block_columns<Order> c;
    for (int b = e0; b < e1; b += block_entries) {
        const int n = std::min(block_entries, e1 - b);
        MakeBlockColumns<Listed, false, Order>(m, nullptr, b, n, c);
        for (int e = 0; e < n; ++e) {
            const int i = b + e;
            const double* t1 = c.x[e];
            const int k1 = first_index(m.fr1[i], Order, m.nfft1);
            const int k2 = first_index(m.fr2[i], Order, m.nfft2);
            const int k3 = first_index(m.fr3[i], Order, m.nfft3);
            if (k1 + Order <= m.nfft1 && k2 + Order <= m.nfft2 && k3 + Order <= m.nfft3) {
                // The usual atom, whose points wrap along no axis: its rows at fixed steps.
                if (k3 + Order <= z0 || k3 >= z1)
                    continue;
                const double q = m.charge[Listed ? atoms[i] : i];
                // The x and y weights' products, vectors along the row.
                V xy[Order][nv];
                for (int k = 0; k < nv; ++k) {
                    const V x = hn::Load(d, t1 + k * lanes);
                    for (int j2 = 0; j2 < Order; ++j2)
                        xy[j2][k] = hn::Mul(hn::Set(d, c.y[j2][e]), x);
                }
                double* p = Q + plane * k3 + row * k2 + k1;
                for (int j3 = 0; j3 < Order; ++j3, p += plane) {
                    if (k3 + j3 < z0 || k3 + j3 >= z1)
                        continue;
                    const auto vq = hn::Set(d, q * c.z[j3][e]);
                    for (int j2 = 0; j2 < Order; ++j2) {
                        double* rx = p + row * j2;
                        for (int k = 0; k < nv; ++k)
                            hn::StoreU(hn::MulAdd(vq, xy[j2][k], hn::LoadU(d, rx + k * lanes)), d,
                                       rx + k * lanes);
                    }
                }
                continue;
            }
            // Points that wrap round the cell, where a grid shorter than the order even repeats
            // points: added point by point.
            if (!SlabPoints(m, i, Order, z0, z1, i1, i2, i3))
                continue;
            const double q = m.charge[Listed ? atoms[i] : i];
            for (int j3 = 0; j3 < Order; ++j3) {
                if (i3[j3] < z0 || i3[j3] >= z1)
                    continue;
                const double q3 = q * c.z[j3][e];
                for (int j2 = 0; j2 < Order; ++j2) {
                    double* r = Q + plane * i3[j3] + row * i2[j2];
                    const double q23 = q3 * c.y[j2][e];
                    for (int j1 = 0; j1 < Order; ++j1)
                        r[i1[j1]] += q23 * t1[j1];
                }
            }
        }
    }
}

void Spread(const Mesh_atoms& m, double* Q, int n, int z0, int z1) {
    if (m.order == 4)
        SpreadBlocks<false, 4>(m, Q, nullptr, 0, n, z0, z1);
    else
        SpreadAtoms<false>(m, Q, nullptr, 0, n, z0, z1);
}

void SpreadListed(const Mesh_atoms& m, double* Q, const int* atoms, int i0, int i1, int z0,
                  int z1) {
    if (m.order == 4)
        SpreadBlocks<true, 4>(m, Q, atoms, i0, i1, z0, z1);
    else
        SpreadAtoms<true>(m, Q, atoms, i0, i1, z0, z1);
}

// The gradient's components along the grid's axes (f1, f2, f3) turned into the force in the
// cell's axes, written to entry i's slot when Listed or added to atom a's, and summed into net.
template <bool Listed>
HWY_INLINE void PutForce(const double* s, double f1, double f2, double f3, double* frc, int i,
                         int a, double* net) {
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
    net[0] += ax;
    net[1] += ay;
    net[2] += az;
}

template <bool Listed>
void GatherAtoms(const Mesh_atoms& m, const double* dtheta1, const double* dtheta2,
                 const double* dtheta3, const double* s, const double* Q, const int* atoms, int a0,
                 int a1, double* frc, double* net) {
    const hn::CappedTag<double, 4> d;
    const int lanes = static_cast<int>(hn::Lanes(d));
    const int order = m.order;
    const int whole = order / lanes * lanes;
    const long row = 2L * m.nfftdim1, plane = row * m.nfftdim2;
    int i1[max_order], i2[max_order], i3[max_order];
    double wrapped[max_order];
    double made[6][max_order];
    double net_sum[3] = {0, 0, 0};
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
        PutForce<Listed>(s, f1, f2, f3, frc, i, a, net_sum);
    }
    net[0] += net_sum[0];
    net[1] += net_sum[1];
    net[2] += net_sum[2];
}

// GatherAtoms for an order known at compile time and a multiple of the vector length, the
// weights made by blocks as in SpreadBlocks and their product taken apart: each plane's rows
// summed with the y weights and with their derivatives (vectors along x), the planes' sums with
// the z weights and theirs, and the x weights last, once per atom.
template <bool Listed, int Order>
void GatherBlocks(const Mesh_atoms& m, const double* dtheta1, const double* dtheta2,
                  const double* dtheta3, const double* s, const double* Q, const int* atoms, int a0,
                  int a1, double* frc, double* net) {
    const hn::CappedTag<double, 4> d;
    using V = hn::Vec<decltype(d)>;
    constexpr int lanes = static_cast<int>(hn::MaxLanes(d));
    static_assert(Order % lanes == 0 && block_entries % lanes == 0);
    constexpr int nv = Order / lanes;
    const long row = 2L * m.nfftdim1, plane = row * m.nfftdim2;
    const double* dtheta[3] = {dtheta1, dtheta2, dtheta3};
    int i1[Order], i2[Order], i3[Order];
    double wrapped[Order];
    Block_columns<Order> c;
    double net_sum[3] = {0, 0, 0};
    for (int b = a0; b < a1; b += block_entries) {
        const int n = std::min(block_entries, a1 - b);
        MakeBlockColumns<Listed, true, Order>(m, dtheta, b, n, c);
        for (int e = 0; e < n; ++e) {
            const int i = b + e;
            const int a = Listed ? atoms[i] : i;
            const double q = m.charge[a];
            V y[Order], dy[Order];
            for (int j2 = 0; j2 < Order; ++j2) {
                y[j2] = hn::Set(d, c.y[j2][e]);
                dy[j2] = hn::Set(d, c.dy[j2][e]);
            }
            // Per x point: s1 the weights t3 t2 (for the x derivative), s2 t3 d2, s3 d3 t2; the
            // row j2 of plane j3 from row_at, from its first x point.
            V s1[nv], s2[nv], s3[nv];
            const auto sum_rows = [&](const auto& row_at) {
                for (int j3 = 0; j3 < Order; ++j3) {
                    V u[nv], du[nv];
                    for (int j2 = 0; j2 < Order; ++j2) {
                        const double* rx = row_at(j3, j2);
                        for (int k = 0; k < nv; ++k) {
                            const auto g = hn::LoadU(d, rx + k * lanes);
                            if (j2 == 0) {
                                u[k] = hn::Mul(y[0], g);
                                du[k] = hn::Mul(dy[0], g);
                            } else {
                                u[k] = hn::MulAdd(y[j2], g, u[k]);
                                du[k] = hn::MulAdd(dy[j2], g, du[k]);
                            }
                        }
                    }
                    const auto z = hn::Set(d, c.z[j3][e]), dz = hn::Set(d, c.dz[j3][e]);
                    for (int k = 0; k < nv; ++k) {
                        if (j3 == 0) {
                            s1[k] = hn::Mul(z, u[k]);
                            s2[k] = hn::Mul(z, du[k]);
                            s3[k] = hn::Mul(dz, u[k]);
                        } else {
                            s1[k] = hn::MulAdd(z, u[k], s1[k]);
                            s2[k] = hn::MulAdd(z, du[k], s2[k]);
                            s3[k] = hn::MulAdd(dz, u[k], s3[k]);
                        }
                    }
                }
            };
            const int k1 = first_index(m.fr1[i], Order, m.nfft1);
            const int k2 = first_index(m.fr2[i], Order, m.nfft2);
            const int k3 = first_index(m.fr3[i], Order, m.nfft3);
            if (k1 + Order <= m.nfft1 && k2 + Order <= m.nfft2 && k3 + Order <= m.nfft3) {
                // The usual atom, whose points wrap along no axis: its rows at fixed steps.
                const double* p = Q + plane * k3 + row * k2 + k1;
                sum_rows([&](int j3, int j2) { return p + plane * j3 + row * j2; });
            } else {
                wrapped_indices(m.fr1[i], Order, m.nfft1, i1);
                wrapped_indices(m.fr2[i], Order, m.nfft2, i2);
                wrapped_indices(m.fr3[i], Order, m.nfft3, i3);
                const bool contiguous = i1[Order - 1] == i1[0] + Order - 1;
                sum_rows([&](int j3, int j2) {
                    const double* r = Q + plane * i3[j3] + row * i2[j2];
                    if (contiguous)
                        return r + i1[0];
                    for (int j1 = 0; j1 < Order; ++j1)
                        wrapped[j1] = r[i1[j1]];
                    return static_cast<const double*>(wrapped);
                });
            }
            const double* t1 = c.x[e];
            const double* d1 = c.dx[e];
            auto e1 = hn::Mul(hn::Load(d, d1), s1[0]);
            auto e2 = hn::Mul(hn::Load(d, t1), s2[0]);
            auto e3 = hn::Mul(hn::Load(d, t1), s3[0]);
            for (int k = 1; k < nv; ++k) {
                e1 = hn::MulAdd(hn::Load(d, d1 + k * lanes), s1[k], e1);
                e2 = hn::MulAdd(hn::Load(d, t1 + k * lanes), s2[k], e2);
                e3 = hn::MulAdd(hn::Load(d, t1 + k * lanes), s3[k], e3);
            }
            const double f1 = -q * hn::GetLane(hn::SumOfLanes(d, e1));
            const double f2 = -q * hn::GetLane(hn::SumOfLanes(d, e2));
            const double f3 = -q * hn::GetLane(hn::SumOfLanes(d, e3));
            PutForce<Listed>(s, f1, f2, f3, frc, i, a, net_sum);
        }
    }
    net[0] += net_sum[0];
    net[1] += net_sum[1];
    net[2] += net_sum[2];
}

void Gather(const Mesh_atoms& m, const double* dtheta1, const double* dtheta2,
            const double* dtheta3, const double* s, const double* Q, int a0, int a1, double* frc,
            double* net) {
    if (m.order == 4)
        GatherBlocks<false, 4>(m, dtheta1, dtheta2, dtheta3, s, Q, nullptr, a0, a1, frc, net);
    else
        GatherAtoms<false>(m, dtheta1, dtheta2, dtheta3, s, Q, nullptr, a0, a1, frc, net);
}

void GatherListed(const Mesh_atoms& m, const double* s, const double* Q, const int* atoms, int i0,
                  int i1, double* frc, double* net) {
    if (m.order == 4)
        GatherBlocks<true, 4>(m, nullptr, nullptr, nullptr, s, Q, atoms, i0, i1, frc, net);
    else
        GatherAtoms<true>(m, nullptr, nullptr, nullptr, s, Q, atoms, i0, i1, frc, net);
}

// FirstRows for the atoms of a vector: their coordinates at crd (3 per atom), the scaled
// coordinates stored at fr (3 per atom) and the first rows at row. The steps of
// ew_bspline::scaled_fraction, lane by lane.
template <class D>
HWY_INLINE void FirstRowsOf(D d, const double* crd, const double* recip, const int* nfft, int order,
                            double* fr, int* row) {
    using V = hn::Vec<D>;
    const hn::Rebind<int, D> di;
    V r[3], f[3];
    hn::LoadInterleaved3(d, crd, r[0], r[1], r[2]);
    const V half = hn::Set(d, 0.5), one = hn::Set(d, 1.0), zero = hn::Zero(d);
    for (int k = 0; k < 3; ++k) {
        const V w = hn::Add(hn::Add(hn::Mul(r[0], hn::Set(d, recip[3 * k])),
                                    hn::Mul(r[1], hn::Set(d, recip[3 * k + 1]))),
                            hn::Mul(r[2], hn::Set(d, recip[3 * k + 2])));
        // nearest_whole: halves away from zero; past 2^52 (or not finite) w itself.
        const V t = hn::Trunc(w), rest = hn::Sub(w, t);
        V whole = hn::Sub(hn::Add(t, hn::IfThenElse(hn::Ge(rest, half), one, zero)),
                          hn::IfThenElse(hn::Le(rest, hn::Neg(half)), one, zero));
        whole = hn::IfThenElse(hn::Lt(hn::Abs(w), hn::Set(d, 0x1p52)), whole, w);
        f[k] = hn::Mul(hn::Set(d, static_cast<double>(nfft[k])), hn::Sub(w, hn::Sub(whole, half)));
    }
    hn::StoreInterleaved3(f[0], f[1], f[2], d, fr);
    hn::Vec<decltype(di)> first[2];
    for (int k = 1; k < 3; ++k) {
        const auto n = hn::Set(di, nfft[k]);
        auto i = hn::Sub(hn::DemoteTo(di, f[k]), hn::Set(di, order - 1));
        while (!hn::AllFalse(di, hn::Lt(i, hn::Zero(di))))
            i = hn::IfThenElse(hn::Lt(i, hn::Zero(di)), hn::Add(i, n), i);
        first[k - 1] = hn::IfThenElse(hn::Lt(i, n), i, hn::Sub(i, n));
    }
    hn::StoreU(hn::Add(hn::Mul(first[1], hn::Set(di, nfft[1])), first[0]), di, row);
}

void FirstRows(const double* crd, const double* recip, const int* nfft, int order, int a0, int a1,
               double* fr, int* row) {
    const hn::CappedTag<double, 4> d;
    const int lanes = static_cast<int>(hn::Lanes(d));
    int a = a0;
    for (; a + lanes <= a1; a += lanes)
        FirstRowsOf(d, crd + 3L * a, recip, nfft, order, fr + 3L * a, row + a);
    if (a < a1) {
        // The last atoms through padded copies (the padding at the origin).
        double c[3 * 4] = {}, f[3 * 4];
        int r[4];
        const int rest = a1 - a;
        std::copy(crd + 3L * a, crd + 3L * a1, c);
        FirstRowsOf(d, c, recip, nfft, order, f, r);
        std::copy(f, f + 3 * rest, fr + 3L * a);
        std::copy(r, r + rest, row + a);
    }
}

// The factors of a vector of points: scale (the influence function), weight (the energy's
// weight of the point and of a mirror that is -m) and vweight (weight times the virial's
// 2 (fac s + 1) / s).
template <bool Orthog, class D>
HWY_INLINE void FactorPoints(D d, const Solve_row& row, const double* m3, const double* p3,
                             const double* p3m, const double* g3, double fac, double c,
                             double* scale, double* weight, double* vweight) {
    using V = hn::Vec<D>;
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
    const auto w = hn::Add(eterm, em);
    hn::StoreU(eterm, d, scale);
    hn::StoreU(w, d, weight);
    hn::StoreU(hn::Mul(w, vterm), d, vweight);
}

template <bool Orthog>
void FactorRow(const Solve_row& row, const Solve_axis& axis, double fac, double c,
               double* factors) {
    const hn::CappedTag<double, solve_lanes> d;
    const int lanes = static_cast<int>(hn::Lanes(d));
    const int n = row.n;
    double *scale = factors, *weight = factors + n, *vweight = factors + 2L * n;
    for (int k = 0; k < row.k0; ++k)
        scale[k] = weight[k] = vweight[k] = 0.0;
    int k = row.k0;
    for (; k + lanes <= n; k += lanes)
        FactorPoints<Orthog>(d, row, axis.m3 + k, axis.p3 + k, axis.p3m + k, axis.g3 + k, fac, c,
                             scale + k, weight + k, vweight + k);
    if (k < n) {
        // The last points through a padded copy: the padding's wave vector (m3 = 1) is not zero
        // since the cell's axes are independent.
        alignas(64) double m3[solve_lanes], p3[solve_lanes], p3m[solve_lanes], g3[solve_lanes];
        alignas(64) double f[3][solve_lanes] = {};
        const int rest = n - k;
        for (int j = 0; j < lanes; ++j) {
            const bool in = j < rest;
            m3[j] = in ? axis.m3[k + j] : 1.0;
            p3[j] = in ? axis.p3[k + j] : 0.0;
            p3m[j] = in ? axis.p3m[k + j] : 0.0;
            g3[j] = in ? axis.g3[k + j] : 1.0;
        }
        FactorPoints<Orthog>(d, row, m3, p3, p3m, g3, fac, c, f[0], f[1], f[2]);
        for (int j = 0; j < rest; ++j) {
            scale[k + j] = f[0][j];
            weight[k + j] = f[1][j];
            vweight[k + j] = f[2][j];
        }
    }
}

// A vector of points scaled by their factors, their sums added to acc: the energy's weight times
// |S|^2, u = vweight |S|^2, u m3 and u m3^2.
template <class D, class V>
HWY_INLINE void ScalePoints(D d, const double* m3, const double* scale, const double* weight,
                            const double* vweight, double* z, V* acc) {
    V re, im;
    hn::LoadInterleaved2(d, z, re, im);
    const auto s2 = hn::MulAdd(re, re, hn::Mul(im, im));
    const auto mv = hn::LoadU(d, m3);
    acc[0] = hn::MulAdd(hn::LoadU(d, weight), s2, acc[0]);
    const auto u = hn::Mul(hn::LoadU(d, vweight), s2);
    const auto um = hn::Mul(u, mv);
    acc[1] = hn::Add(acc[1], u);
    acc[2] = hn::Add(acc[2], um);
    acc[3] = hn::MulAdd(um, mv, acc[3]);
    const auto f = hn::LoadU(d, scale);
    hn::StoreInterleaved2(hn::Mul(re, f), hn::Mul(im, f), d, z);
}

void ScaleRow(double* z, int n, const double* m3, const double* factors, double* sums) {
    const hn::CappedTag<double, solve_lanes> d;
    using V = hn::Vec<decltype(d)>;
    const int lanes = static_cast<int>(hn::Lanes(d));
    const double *scale = factors, *weight = factors + n, *vweight = factors + 2L * n;
    V acc[4] = {hn::Zero(d), hn::Zero(d), hn::Zero(d), hn::Zero(d)};
    int k = 0;
    for (; k + lanes <= n; k += lanes)
        ScalePoints(d, m3 + k, scale + k, weight + k, vweight + k, z + 2 * k, acc);
    if (k < n) {
        // The padding has no weight: it adds exact zeros.
        alignas(64) double pm[solve_lanes], pf[3][solve_lanes], pz[2 * solve_lanes];
        const int rest = n - k;
        for (int j = 0; j < lanes; ++j) {
            const bool in = j < rest;
            pm[j] = in ? m3[k + j] : 0.0;
            pf[0][j] = in ? scale[k + j] : 0.0;
            pf[1][j] = in ? weight[k + j] : 0.0;
            pf[2][j] = in ? vweight[k + j] : 0.0;
            pz[2 * j] = in ? z[2 * (k + j)] : 0.0;
            pz[2 * j + 1] = in ? z[2 * (k + j) + 1] : 0.0;
        }
        ScalePoints(d, pm, pf[0], pf[1], pf[2], pz, acc);
        for (int j = 0; j < 2 * rest; ++j)
            z[2 * k + j] = pz[j];
    }
    for (int q = 0; q < 4; ++q)
        sums[q] = hn::GetLane(hn::SumOfLanes(d, acc[q]));
}

void SolveRow(const Solve_row& row, const Solve_axis& axis, double fac, double c, bool orthogonal,
              bool make, double* factors, double* sums) {
    if (make) {
        if (orthogonal)
            FactorRow<true>(row, axis, fac, c, factors);
        else
            FactorRow<false>(row, axis, fac, c, factors);
    }
    ScaleRow(row.z, row.n, axis.m3, factors, sums);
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
HWY_EXPORT(FirstRows);

void first_rows(const double* crd, const double* recip, const int* nfft, int order, int a0, int a1,
                double* fr, int* row) {
    HWY_DYNAMIC_DISPATCH(FirstRows)(crd, recip, nfft, order, a0, a1, fr, row);
}

void solve_row(const Solve_row& row, const Solve_axis& axis, double fac, double c, bool orthogonal,
               bool make, double* factors, double* sums) {
    HWY_DYNAMIC_DISPATCH(SolveRow)(row, axis, fac, c, orthogonal, make, factors, sums);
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

// Compiled once per vector target (Highway's foreach_target); the target is chosen at run time.
// An asking water's neighbours within the cutoff, from every cell range, are packed first (their
// displacements and cell-ordered points), so that the pair energies run on full vectors, each
// vector's records read by their points.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "water_pairs.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep
#include <hwy/highway.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "water_pairs.h"

HWY_BEFORE_NAMESPACE();
namespace lorimax::water_pairs::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// The lanes of vectors under one mask to memory, in order (a whole vector is written each
// time). With 512-bit vectors the compress runs in a register: the form that stores to memory is
// slow on some processors. With 256-bit ones each mask's lane order comes from a table made once
// (Highway's own copies its table onto the stack at every call).
#if HWY_TARGET == HWY_AVX2
struct Compress_orders {
    alignas(32) int32_t lanes[16][8]; // 32-bit halves of the four doubles, the kept ones first
};
constexpr Compress_orders make_compress_orders() {
    Compress_orders t{};
    for (int mask = 0; mask < 16; ++mask) {
        int out = 0;
        for (int lane = 0; lane < 4; ++lane)
            if ((mask >> lane) & 1) {
                t.lanes[mask][2 * out] = 2 * lane;
                t.lanes[mask][2 * out + 1] = 2 * lane + 1;
                ++out;
            }
        for (; out < 4; ++out) {
            t.lanes[mask][2 * out] = 0;
            t.lanes[mask][2 * out + 1] = 1;
        }
    }
    return t;
}
constexpr Compress_orders compress_orders = make_compress_orders();

// The same for eight 32-bit lanes.
struct Compress_orders8 {
    alignas(32) int32_t lanes[256][8];
};
constexpr Compress_orders8 make_compress_orders8() {
    Compress_orders8 t{};
    for (int mask = 0; mask < 256; ++mask) {
        int out = 0;
        for (int lane = 0; lane < 8; ++lane)
            if ((mask >> lane) & 1)
                t.lanes[mask][out++] = lane;
        for (; out < 8; ++out)
            t.lanes[mask][out] = 0;
    }
    return t;
}
constexpr Compress_orders8 compress_orders8 = make_compress_orders8();
#endif

template <class D> struct Compressor {
    using V = hn::Vec<D>;
    using M = hn::Mask<D>;
    D d;
#if HWY_TARGET == HWY_AVX2
    __m256i order;
    HWY_INLINE Compressor(D dd, M m) : d(dd) {
        order = _mm256_load_si256(
            reinterpret_cast<const __m256i*>(compress_orders.lanes[_mm256_movemask_pd(m.raw)]));
    }
    HWY_INLINE void store(V v, double* p) const {
        hn::StoreU(
            V{_mm256_castsi256_pd(_mm256_permutevar8x32_epi32(_mm256_castpd_si256(v.raw), order))},
            d, p);
    }
#else
    M m;
    HWY_INLINE Compressor(D dd, M mm) : d(dd), m(mm) {}
    HWY_INLINE void store(V v, double* p) const {
#if HWY_TARGET == HWY_AVX3 || HWY_TARGET == HWY_AVX3_DL
        hn::StoreU(V{_mm512_maskz_compress_pd(m.raw, v.raw)}, d, p);
#else
        hn::CompressStore(v, m, d, p);
#endif
    }
#endif
};

// The water asking: whether its energy counts (1 or 0) and its atoms' offsets (3 an atom, the
// kernel's order: the oxygen's zero).
struct Water {
    double counts = 0.0;
    const double* off = nullptr;
};

// The neighbours of one asking water, packed from the grid's cell ranges: the oxygen-to-oxygen
// displacement, then where the record of its cell-ordered point starts (Waters::starts), `room`
// entries a row, m of them in use.
struct Packed {
    double* x = nullptr;
    std::size_t room = 0;
    std::size_t m = 0;
};

// Whether inverse_root's estimate holds for r2 from lo to hi: with 256-bit vectors, while they
// are normal floats. `near_only`: hi is known to hold, lo alone is checked.
template <bool near_only, class D, class V> HWY_INLINE bool estimate_holds(D d, V lo, V hi) {
#if HWY_TARGET == HWY_AVX2
    if (near_only)
        return hn::AllTrue(d, hn::Ge(lo, hn::Set(d, 0x1p-126)));
    return hn::AllTrue(d,
                       hn::And(hn::Ge(lo, hn::Set(d, 0x1p-126)), hn::Le(hi, hn::Set(d, 0x1p126))));
#else
    (void)d;
    (void)lo;
    (void)hi;
    return true;
#endif
}

// 1 / sqrt(r2): from an estimate y by one step of the series of (1 - e)^(-1/2), e = 1 - r2 y^2
// (`estimate` false: divided out). With 512-bit vectors y is the 14-bit estimate (|e| < 2^-13:
// the series to its e^3 term leaves 35/128 e^4, below half an ulp); with 256-bit ones the
// single-precision 12-bit one (|e| < 3 2^-12: to its e^4 term, leaving 63/256 e^5 < 2^-54), which
// holds where estimate_holds() says.
template <class D, class V> HWY_INLINE V inverse_root(D d, V r2, bool estimate) {
#if HWY_TARGET == HWY_AVX3 || HWY_TARGET == HWY_AVX3_DL
    (void)estimate;
    const V y{_mm512_rsqrt14_pd(r2.raw)};
    const V e = hn::NegMulAdd(hn::Mul(r2, y), y, hn::Set(d, 1.0));
    V p = hn::MulAdd(hn::Set(d, 5.0 / 16.0), e, hn::Set(d, 3.0 / 8.0));
    p = hn::MulAdd(p, e, hn::Set(d, 0.5));
    return hn::MulAdd(hn::Mul(y, e), p, y);
#elif HWY_TARGET == HWY_AVX2
    if (HWY_UNLIKELY(!estimate))
        return hn::Div(hn::Set(d, 1.0), hn::Sqrt(r2));
    const V y{_mm256_cvtps_pd(_mm_rsqrt_ps(_mm256_cvtpd_ps(r2.raw)))};
    const V e = hn::NegMulAdd(hn::Mul(r2, y), y, hn::Set(d, 1.0));
    V p = hn::MulAdd(hn::Set(d, 35.0 / 128.0), e, hn::Set(d, 5.0 / 16.0));
    p = hn::MulAdd(p, e, hn::Set(d, 3.0 / 8.0));
    p = hn::MulAdd(p, e, hn::Set(d, 0.5));
    return hn::MulAdd(hn::Mul(y, e), p, y);
#else
    (void)estimate;
    return hn::Div(hn::Set(d, 1.0), hn::Sqrt(r2));
#endif
}

// The displacements (Cartesian) of the keys' fractional differences f to their nearest whole
// cell, through the cell's rows u (in a cell of right angles the rows' other terms are zeros:
// the same displacements).
template <class D, class V = hn::Vec<D>> struct Wrapped {
    V row[9];
    bool right = false;
    HWY_INLINE Wrapped(D d, const double* u) {
        for (int i = 0; i < 9; ++i)
            row[i] = hn::Set(d, static_cast<hn::TFromD<D>>(u[i]));
        right =
            u[1] == 0.0 && u[2] == 0.0 && u[3] == 0.0 && u[5] == 0.0 && u[6] == 0.0 && u[7] == 0.0;
    }
    HWY_INLINE void operator()(V fx, V fy, V fz, V& dx, V& dy, V& dz) const {
        fx = hn::Sub(fx, hn::Round(fx));
        fy = hn::Sub(fy, hn::Round(fy));
        fz = hn::Sub(fz, hn::Round(fz));
        if (right) {
            dx = hn::Mul(fx, row[0]);
            dy = hn::Mul(fy, row[4]);
            dz = hn::Mul(fz, row[8]);
        } else {
            const auto cart = [&](int i) HWY_ATTR {
                return hn::Add(hn::Add(hn::Mul(fx, row[i]), hn::Mul(fy, row[3 + i])),
                               hn::Mul(fz, row[6 + i]));
            };
            dx = cart(0);
            dy = cart(1);
            dz = cart(2);
        }
    }
};

// Onto p: the cell-ordered points [first, last) of `grid` within its cutoff of the asking
// water's oxygen (its key s from the grid's runs, or with `wrap` its own key, each fractional
// difference then taken to its nearest whole cell; without, the displacements are taken from the
// Cartesian points less the image of s). Each point is packed once at most: its displacement and
// its number, not its record (most of the points a search passes over are beyond reach).
HWY_INLINE void Pack(const Pair_grid& grid, const double* s, int first, int last, bool wrap,
                     const Waters& all, Packed& p) {
    const hn::ScalableTag<double> d;
    using V = hn::Vec<decltype(d)>;
    const auto lanes = static_cast<int>(hn::Lanes(d));
    // Everything the loops read, in locals: the stores below could alias the grid's members.
    const std::size_t room = p.room;
    double* const px = p.x;
    double* const py = px + room;
    double* const pz = py + room;
    double* const pk = pz + room;
    const double* const starts = reinterpret_cast<const double*>(all.starts);
    const V reach2 = hn::Set(d, grid.cut2());
    std::size_t m = p.m;
    const int whole = last - (last - first) % lanes; // the vectors before it are full
    // With `wrap` (each later water: most vectors hold one within reach), every vector is
    // stored, with no branch to mispredict; else (the cells' runs) only those with one.
    const auto keep = [&](int k, V dx, V dy, V dz, V r2) HWY_ATTR {
        auto inside = hn::Le(r2, reach2);
        if (k >= whole)
            inside = hn::And(inside, hn::FirstN(d, static_cast<std::size_t>(last - k)));
        if (!wrap && hn::AllFalse(d, inside))
            return;
        const Compressor<decltype(d)> c(d, inside);
        c.store(dx, px + m);
        c.store(dy, py + m);
        c.store(dz, pz + m);
        c.store(hn::LoadU(d, starts + k), pk + m);
        m += hn::CountTrue(d, inside);
    };
    const double *const kx = grid.cell_x(), *const ky = grid.cell_y(), *const kz = grid.cell_z();
    if (wrap && grid.periodic()) {
        const Wrapped<decltype(d)> wrapped(d, grid.cell_rows());
        const V sx = hn::Set(d, s[0]), sy = hn::Set(d, s[1]), sz = hn::Set(d, s[2]);
        for (int k = first; k < last; k += lanes) {
            V dx, dy, dz;
            wrapped(hn::Sub(hn::LoadU(d, kx + k), sx), hn::Sub(hn::LoadU(d, ky + k), sy),
                    hn::Sub(hn::LoadU(d, kz + k), sz), dx, dy, dz);
            keep(k, dx, dy, dz,
                 hn::Add(hn::Add(hn::Mul(dx, dx), hn::Mul(dy, dy)), hn::Mul(dz, dz)));
        }
    } else {
        // The Cartesian points less the image of s (without a box, or with `wrap`, s itself).
        const double *const cx = wrap ? kx : all.x, *const cy = wrap ? ky : all.y,
                            *const cz = wrap ? kz : all.z;
        double c[3] = {s[0], s[1], s[2]};
        if (!wrap && grid.periodic()) {
            const double* u = grid.cell_rows();
            for (int i = 0; i < 3; ++i)
                c[i] = s[0] * u[i] + s[1] * u[3 + i] + s[2] * u[6 + i];
        }
        const V ox = hn::Set(d, c[0]), oy = hn::Set(d, c[1]), oz = hn::Set(d, c[2]);
        for (int k = first; k < last; k += lanes) {
            const V dx = hn::Sub(hn::LoadU(d, cx + k), ox);
            const V dy = hn::Sub(hn::LoadU(d, cy + k), oy);
            const V dz = hn::Sub(hn::LoadU(d, cz + k), oz);
            keep(k, dx, dy, dz, hn::MulAdd(dx, dx, hn::MulAdd(dy, dy, hn::Mul(dz, dz))));
        }
    }
    p.m = m;
}

// Pack's road for every later point in a box where the single-precision keys are given
// (Waters::fx): the points [first, last) within the grid's cutoff and a margin over rounding
// (some beyond it, which no pair energy takes), found on the single-precision keys, a vector
// of twice the lanes at a time, and then their displacements and records' starts as Pack
// gives them. The same points as Pack in the same order, and maybe a few more.
HWY_INLINE void PackEvery(const Pair_grid& grid, const double* s, int first, int last,
                          const Waters& all, Packed& p) {
    const hn::ScalableTag<float> df;
    using VF = hn::Vec<decltype(df)>;
    const hn::RebindToSigned<decltype(df)> di;
    const auto flanes = static_cast<int>(hn::Lanes(df));
    const std::size_t room = p.room;
    double* const px = p.x;
    double* const py = px + room;
    double* const pz = py + room;
    double* const pk = pz + room;
    int32_t* const ids = reinterpret_cast<int32_t*>(pk + room);
    const float *const fx = all.fx, *const fy = all.fy, *const fz = all.fz;
    // The single-precision keys and rows move each displacement's length by less than 1e-6 of
    // the rows' lengths and the reach.
    const double* u = grid.cell_rows();
    double widths = std::sqrt(grid.cut2());
    for (int i = 0; i < 3; ++i)
        widths += std::sqrt(u[3 * i] * u[3 * i] + u[3 * i + 1] * u[3 * i + 1] +
                            u[3 * i + 2] * u[3 * i + 2]);
    const double look = std::sqrt(grid.cut2()) + 1e-5 * widths;
    const VF reach2 = hn::Set(df, static_cast<float>(look * look));
    const Wrapped<decltype(df)> wrapped_f(df, u);
    const VF sx = hn::Set(df, static_cast<float>(s[0])), sy = hn::Set(df, static_cast<float>(s[1])),
             sz = hn::Set(df, static_cast<float>(s[2]));
    std::size_t m = 0;
    auto at = hn::Iota(di, first); // the points' numbers, lane by lane
    const auto step = hn::Set(di, flanes);
    for (int k = first; k < last; k += flanes, at = hn::Add(at, step)) {
        VF dx, dy, dz;
        wrapped_f(hn::Sub(hn::LoadU(df, fx + k), sx), hn::Sub(hn::LoadU(df, fy + k), sy),
                  hn::Sub(hn::LoadU(df, fz + k), sz), dx, dy, dz);
        auto inside = hn::Le(hn::MulAdd(dx, dx, hn::MulAdd(dy, dy, hn::Mul(dz, dz))), reach2);
        if (last - k < flanes)
            inside = hn::And(inside, hn::FirstN(df, static_cast<std::size_t>(last - k)));
#if HWY_TARGET == HWY_AVX2
        const __m256i order = _mm256_load_si256(reinterpret_cast<const __m256i*>(
            compress_orders8.lanes[_mm256_movemask_ps(inside.raw)]));
        hn::StoreU(hn::Vec<decltype(di)>{_mm256_permutevar8x32_epi32(at.raw, order)}, di, ids + m);
#else
        hn::CompressStore(at, hn::RebindMask(di, inside), di, ids + m);
#endif
        m += hn::CountTrue(df, inside);
    }
    // The found points' displacements in double precision, as Pack takes them.
    const hn::ScalableTag<double> d;
    using V = hn::Vec<decltype(d)>;
    const hn::Rebind<int32_t, decltype(d)> d32;
    const hn::RebindToSigned<decltype(d)> d64;
    const auto lanes = hn::Lanes(d);
    hn::StoreU(hn::Set(di, first), di, ids + m); // the lanes past the last: any point
    const Wrapped<decltype(d)> wrapped(d, u);
    const V kx = hn::Set(d, s[0]), ky = hn::Set(d, s[1]), kz = hn::Set(d, s[2]);
    const std::size_t base = p.m;
    for (std::size_t i = 0; i < m; i += lanes) {
        V key[4]; // the points' keys and where their records start
#if HWY_TARGET == HWY_AVX2
        const double* const r0 = all.points + 4 * static_cast<std::int64_t>(ids[i]);
        const double* const r1 = all.points + 4 * static_cast<std::int64_t>(ids[i + 1]);
        const double* const r2 = all.points + 4 * static_cast<std::int64_t>(ids[i + 2]);
        const double* const r3 = all.points + 4 * static_cast<std::int64_t>(ids[i + 3]);
        const V a = hn::LoadU(d, r0), b = hn::LoadU(d, r1);
        const V e = hn::LoadU(d, r2), g = hn::LoadU(d, r3);
        const V ab0 = hn::InterleaveLower(d, a, b), ab1 = hn::InterleaveUpper(d, a, b);
        const V eg0 = hn::InterleaveLower(d, e, g), eg1 = hn::InterleaveUpper(d, e, g);
        key[0] = hn::ConcatLowerLower(d, eg0, ab0);
        key[1] = hn::ConcatLowerLower(d, eg1, ab1);
        key[2] = hn::ConcatUpperUpper(d, eg0, ab0);
        key[3] = hn::ConcatUpperUpper(d, eg1, ab1);
#else
        const auto at = hn::PromoteTo(d64, hn::LoadU(d32, ids + i));
        key[0] = hn::GatherIndex(d, grid.cell_x(), at);
        key[1] = hn::GatherIndex(d, grid.cell_y(), at);
        key[2] = hn::GatherIndex(d, grid.cell_z(), at);
        key[3] = hn::GatherIndex(d, reinterpret_cast<const double*>(all.starts), at);
#endif
        V dx, dy, dz;
        wrapped(hn::Sub(key[0], kx), hn::Sub(key[1], ky), hn::Sub(key[2], kz), dx, dy, dz);
        hn::StoreU(dx, d, px + base + i);
        hn::StoreU(dy, d, py + base + i);
        hn::StoreU(dz, d, pz + base + i);
        hn::StoreU(key[3], d, pk + base + i);
    }
    p.m = base + m;
}

// The energy of atom pairs of r^2 r2 (the asking water's atom a with the other's b at
// [a A + b]); with `oxygens_only`, only the first atoms' pair has a Lennard-Jones term; with
// `alike`, the atoms after the oxygen have one charge, so that the pairs of one charge product
// are summed first and multiplied once. Each asking atom's terms are summed apart, then added.
template <int A, bool oxygens_only, bool alike, bool estimate, class D, class V>
HWY_INLINE V pair_energy(D d, const V* r2, const Waters& all, const bool* lj) {
    V inv[A * A];
    for (int ab = 0; ab < A * A; ++ab)
        inv[ab] = inverse_root(d, r2[ab], estimate);
    // Most of a model's pairs (those of a hydrogen) have no Lennard-Jones term.
    const auto add_lj = [&](int ab, V e) HWY_ATTR {
        const V inv2 = hn::Mul(inv[ab], inv[ab]);
        const V inv6 = hn::Mul(hn::Mul(inv2, inv2), inv2);
        return hn::MulAdd(hn::MulSub(hn::Set(d, all.lj_a[ab]), inv6, hn::Set(d, all.lj_b[ab])),
                          inv6, e);
    };
    if (alike && A > 1) {
        // The oxygen with the other's atoms and theirs with it, and the others among themselves.
        V oh = hn::Add(inv[1], inv[A]);
        for (int b = 2; b < A; ++b)
            oh = hn::Add(oh, hn::Add(inv[b], inv[b * A]));
        V hh = inv[A + 1];
        for (int a = 1; a < A; ++a)
            for (int b = 1; b < A; ++b)
                if (a + b > 2)
                    hh = hn::Add(hh, inv[a * A + b]);
        const V oo = add_lj(0, hn::Mul(hn::Set(d, all.qq[0]), inv[0]));
        return hn::Add(
            oo, hn::MulAdd(hn::Set(d, all.qq[A + 1]), hh, hn::Mul(hn::Set(d, all.qq[1]), oh)));
    }
    V part[A];
    for (int a = 0; a < A; ++a) {
        V e = hn::Mul(hn::Set(d, all.qq[a * A]), inv[a * A]);
        for (int b = 1; b < A; ++b)
            e = hn::MulAdd(hn::Set(d, all.qq[a * A + b]), inv[a * A + b], e);
        for (int b = 0; b < A; ++b)
            if (oxygens_only ? a + b == 0 : lj[a * A + b])
                e = add_lj(a * A + b, e);
        part[a] = e;
    }
    for (int step = 1; step < A; step *= 2)
        for (int a = 0; a + step < A; a += 2 * step)
            part[a] = hn::Add(part[a], part[a + step]);
    return part[0];
}

// The integer whose bits a double holds.
HWY_INLINE std::int64_t bits(const double& x) {
    std::int64_t i;
    std::memcpy(&i, &x, sizeof i);
    return i;
}

// The W fields of the records (W doubles each) that start at the vector of offsets `at` (the
// bits of integers), a vector a field: with 256-bit vectors four records' quarters transposed in
// registers, else gathered.
template <std::size_t W, class D>
HWY_INLINE void Fields(D d, const double* records, const double* at, hn::Vec<D>* f) {
#if HWY_TARGET == HWY_AVX2
    using V = hn::Vec<D>;
    const double* const r0 = records + bits(at[0]);
    const double* const r1 = records + bits(at[1]);
    const double* const r2 = records + bits(at[2]);
    const double* const r3 = records + bits(at[3]);
    for (std::size_t c = 0; c < W; c += 4) {
        const V a = hn::LoadU(d, r0 + c), b = hn::LoadU(d, r1 + c);
        const V e = hn::LoadU(d, r2 + c), g = hn::LoadU(d, r3 + c);
        const V ab0 = hn::InterleaveLower(d, a, b), ab1 = hn::InterleaveUpper(d, a, b);
        const V eg0 = hn::InterleaveLower(d, e, g), eg1 = hn::InterleaveUpper(d, e, g);
        f[c] = hn::ConcatLowerLower(d, eg0, ab0);
        f[c + 1] = hn::ConcatLowerLower(d, eg1, ab1);
        f[c + 2] = hn::ConcatUpperUpper(d, eg0, ab0);
        f[c + 3] = hn::ConcatUpperUpper(d, eg1, ab1);
    }
#else
    const hn::RebindToSigned<D> di;
    const auto start = hn::BitCast(di, hn::LoadU(d, at));
    for (std::size_t q = 0; q < W; ++q)
        f[q] = hn::GatherIndex(d, records + q, start);
#endif
}

// PackedSum for waters of A atoms (the loops over atom pairs unrolled, their r^2 in registers).
// Over p's waters: the pair energies times how many of the two count them (group_sum).
template <int A, bool oxygens_only, bool alike>
double PackedSumOf(const Water& w, const Waters& all, double cut2, double reach2, Packed& p) {
    const hn::ScalableTag<double> d;
    using V = hn::Vec<decltype(d)>;
    const std::size_t lanes = hn::Lanes(d);
    constexpr int rows = 3 * (A - 1) + 1;
    constexpr std::size_t width = (rows + 3) / 4 * 4; // record_width(A)
    const std::size_t m = p.m;
    const double* row[4];
    for (int r = 0; r < 4; ++r)
        row[r] = p.x + static_cast<std::size_t>(r) * p.room;
    // The lanes past the last neighbour: a water far away (the first point's record), masked out.
    for (int r = 0; r < 4; ++r)
        hn::StoreU(hn::Set(d, r < 3 ? 1e10 : 0.0), d,
                   p.x + static_cast<std::size_t>(r) * p.room + m);
    bool lj[A * A];
    for (int ab = 0; ab < A * A; ++ab)
        lj[ab] = all.lj_a[ab] != 0.0 || all.lj_b[ab] != 0.0;
    const V cut = hn::Set(d, cut2);
    const V mine = hn::Set(d, w.counts);
    const bool near = 9.0 * reach2 <= 0x1p120;
    const V zero = hn::Zero(d);
    V acc = zero;
    for (std::size_t i = 0; i < m; i += lanes) {
        // The other water's atoms from the asking oxygen.
        V field[width];
        Fields<width>(d, all.records, row[3] + i, field);
        V bx[A], by[A], bz[A];
        bx[0] = hn::LoadU(d, row[0] + i);
        by[0] = hn::LoadU(d, row[1] + i);
        bz[0] = hn::LoadU(d, row[2] + i);
        for (int b = 1; b < A; ++b) {
            bx[b] = hn::Add(bx[0], field[3 * (b - 1)]);
            by[b] = hn::Add(by[0], field[3 * (b - 1) + 1]);
            bz[b] = hn::Add(bz[0], field[3 * (b - 1) + 2]);
        }
        // Every atom pair's r^2; the nearest of the other's atoms to the asking oxygen and of
        // the asking water's to the other oxygen.
        V r2[A * A];
        for (int a = 0; a < A; ++a) {
            const V ox = hn::Set(d, w.off[3 * a]), oy = hn::Set(d, w.off[3 * a + 1]);
            const V oz = hn::Set(d, w.off[3 * a + 2]);
            for (int b = 0; b < A; ++b) {
                const V rx = a == 0 ? bx[b] : hn::Sub(bx[b], ox);
                const V ry = a == 0 ? by[b] : hn::Sub(by[b], oy);
                const V rz = a == 0 ? bz[b] : hn::Sub(bz[b], oz);
                r2[a * A + b] = hn::MulAdd(rx, rx, hn::MulAdd(ry, ry, hn::Mul(rz, rz)));
            }
        }
        V near_mine = r2[0], near_theirs = r2[0];
        for (int b = 1; b < A; ++b)
            near_mine = hn::Min(near_mine, r2[b]);
        for (int a = 1; a < A; ++a)
            near_theirs = hn::Min(near_theirs, r2[a * A]);
        const auto valid = hn::FirstN(d, m - i);
        const V weight = hn::Add(hn::IfThenElseZero(hn::Lt(near_mine, cut), mine),
                                 hn::IfThenElseZero(hn::Lt(near_theirs, cut), field[rows - 1]));
        const auto take = hn::And(valid, hn::Gt(weight, zero));
        if (hn::AllFalse(d, take))
            continue;
        // No atom pair is beyond three times the reach (the widest water within it) when `near`.
        V lo = hn::Min(near_mine, near_theirs), hi = lo;
        for (int a = 1; a < A; ++a)
            for (int b = 1; b < A; ++b)
                lo = hn::Min(lo, r2[a * A + b]);
        if (!near)
            for (int ab = 0; ab < A * A; ++ab)
                hi = hn::Max(hi, r2[ab]);
        const bool estimate =
            near ? estimate_holds<true>(d, lo, hi) : estimate_holds<false>(d, lo, hi);
        const V e = HWY_LIKELY(estimate)
                        ? pair_energy<A, oxygens_only, alike, true>(d, r2, all, lj)
                        : pair_energy<A, oxygens_only, alike, false>(d, r2, all, lj);
        acc = hn::Add(acc, hn::IfThenElseZero(take, hn::Mul(weight, e)));
    }
    return hn::GetLane(hn::SumOfLanes(d, acc));
}

template <int A>
double PackedSumOf(const Water& w, const Waters& all, double cut2, double reach2, Packed& p) {
    bool oxygens_only = true, alike = true;
    for (int ab = 1; ab < A * A; ++ab)
        oxygens_only = oxygens_only && all.lj_a[ab] == 0.0 && all.lj_b[ab] == 0.0;
    // One charge product for the oxygen with each other atom, one for the others' pairs.
    for (int a = 0; a < A; ++a)
        for (int b = 0; b < A; ++b)
            if (a + b > 0)
                alike = alike && all.qq[a * A + b] == all.qq[(a > 0 && b > 0) ? A + 1 : 1];
    if (oxygens_only)
        return alike ? PackedSumOf<A, true, true>(w, all, cut2, reach2, p)
                     : PackedSumOf<A, true, false>(w, all, cut2, reach2, p);
    return PackedSumOf<A, false, false>(w, all, cut2, reach2, p);
}

double PackedSum(const Water& w, const Waters& all, double cut2, double reach2, Packed& p) {
    switch (all.atoms) {
    case 1:
        return PackedSumOf<1>(w, all, cut2, reach2, p);
    case 2:
        return PackedSumOf<2>(w, all, cut2, reach2, p);
    case 3:
        return PackedSumOf<3>(w, all, cut2, reach2, p);
    case 4:
        return PackedSumOf<4>(w, all, cut2, reach2, p);
    case 5:
        return PackedSumOf<5>(w, all, cut2, reach2, p);
    case 6:
        return PackedSumOf<6>(w, all, cut2, reach2, p);
    case 7:
        return PackedSumOf<7>(w, all, cut2, reach2, p);
    default:
        return PackedSumOf<max_atoms>(w, all, cut2, reach2, p);
    }
}

double GroupSum(const Pair_grid& grid, const Waters& all, int k0, int k1, bool every, double cut2,
                double* scratch) {
    const auto na = static_cast<std::size_t>(all.atoms);
    double sum = 0.0;
    for (int k = k0; k < k1; ++k) {
        // The asking water's offsets and counts from its record.
        const double* const r = all.records + all.starts[k];
        double off[3 * max_atoms] = {};
        for (std::size_t j = 1; j < na; ++j)
            for (std::size_t i = 0; i < 3; ++i)
                off[3 * j + i] = r[3 * (j - 1) + i];
        Water me;
        me.off = off;
        me.counts = r[3 * (na - 1)];
        const int later = k + 1;
        Packed p{scratch, row_stride(static_cast<std::size_t>(all.n)), 0};
        if (every) {
            const double key[3] = {grid.cell_x()[k], grid.cell_y()[k], grid.cell_z()[k]};
            if (all.fx != nullptr && all.points != nullptr && grid.periodic())
                PackEvery(grid, key, later, all.n, all, p);
            else
                Pack(grid, key, later, all.n, true, all, p);
        } else {
            double s[3];
            grid.near_runs_in_reach(&all.oxygens[3 * static_cast<std::size_t>(all.ids[k])], s,
                                    [&](int first, int last) HWY_ATTR {
                                        first = std::max(first, later);
                                        if (first < last)
                                            Pack(grid, s, first, last, false, all, p);
                                    });
        }
        sum += PackedSum(me, all, cut2, grid.cut2(), p);
    }
    return sum;
}

std::size_t NearPoints(const Pair_grid& grid, std::size_t points, const double* keys,
                       std::size_t atoms, double cut2, int* out) {
    const hn::ScalableTag<double> d;
    using V = hn::Vec<decltype(d)>;
    const std::size_t lanes = hn::Lanes(d);
    const Wrapped<decltype(d)> wrapped(d, grid.cell_rows());
    const double *const kx = grid.cell_x(), *const ky = grid.cell_y(), *const kz = grid.cell_z();
    const V cut = hn::Set(d, cut2);
    std::size_t m = 0;
    for (std::size_t k = 0; k < points; k += lanes) {
        const V px = hn::LoadU(d, kx + k), py = hn::LoadU(d, ky + k), pz = hn::LoadU(d, kz + k);
        auto near = hn::FirstN(d, 0);
        for (std::size_t b = 0; b < atoms; ++b) {
            V dx, dy, dz;
            wrapped(hn::Sub(px, hn::Set(d, keys[3 * b])), hn::Sub(py, hn::Set(d, keys[3 * b + 1])),
                    hn::Sub(pz, hn::Set(d, keys[3 * b + 2])), dx, dy, dz);
            near =
                hn::Or(near, hn::Lt(hn::MulAdd(dx, dx, hn::MulAdd(dy, dy, hn::Mul(dz, dz))), cut));
        }
        if (points - k < lanes)
            near = hn::And(near, hn::FirstN(d, points - k));
        uint8_t bits[8] = {};
        hn::StoreMaskBits(d, near, bits);
        for (unsigned lane = 0; lane < lanes; ++lane)
            if ((bits[lane / 8] >> (lane % 8)) & 1)
                out[m++] = static_cast<int>(k + lane);
    }
    return m;
}

double ResidueSum(const Residue_waters& rw) {
    const hn::ScalableTag<double> d;
    using V = hn::Vec<decltype(d)>;
    const std::size_t lanes = hn::Lanes(d);
    const auto na = static_cast<std::size_t>(rw.atoms);
    const auto nr = static_cast<std::size_t>(rw.nr);
    const std::size_t m = rw.m;
    const double* const row = rw.rows;
    const std::size_t stride = rw.stride;
    V acc = hn::Zero(d);
    for (std::size_t i = 0; i < m; i += lanes) {
        const auto valid = hn::FirstN(d, m - i);
        V ox[max_atoms], oy[max_atoms], oz[max_atoms];
        for (std::size_t a = 0; a < na; ++a) {
            ox[a] = hn::LoadU(d, row + (3 + 3 * a) * stride + i);
            oy[a] = hn::LoadU(d, row + (4 + 3 * a) * stride + i);
            oz[a] = hn::LoadU(d, row + (5 + 3 * a) * stride + i);
        }
        const V x0 = hn::LoadU(d, row + i), y0 = hn::LoadU(d, row + stride + i),
                z0 = hn::LoadU(d, row + 2 * stride + i);
        V e = hn::Zero(d);
        for (std::size_t b = 0; b < nr; ++b) {
            const V px = hn::Add(x0, hn::Set(d, rw.res[3 * b]));
            const V py = hn::Add(y0, hn::Set(d, rw.res[3 * b + 1]));
            const V pz = hn::Add(z0, hn::Set(d, rw.res[3 * b + 2]));
            V r2[max_atoms];
            V lo = hn::Set(d, 1.0), hi = lo;
            for (std::size_t a = 0; a < na; ++a) {
                const V rx = hn::Sub(px, ox[a]), ry = hn::Sub(py, oy[a]), rz = hn::Sub(pz, oz[a]);
                // The lanes past the last water far away.
                r2[a] =
                    hn::IfThenElse(valid, hn::MulAdd(rx, rx, hn::MulAdd(ry, ry, hn::Mul(rz, rz))),
                                   hn::Set(d, 1e4));
                lo = hn::Min(lo, r2[a]);
                hi = hn::Max(hi, r2[a]);
            }
            const bool estimate = estimate_holds<false>(d, lo, hi);
            for (std::size_t a = 0; a < na; ++a) {
                const std::size_t ab = a * nr + b;
                const V inv = HWY_LIKELY(estimate) ? inverse_root(d, r2[a], true)
                                                   : inverse_root(d, r2[a], false);
                e = hn::MulAdd(hn::Set(d, rw.qq[ab]), inv, e);
                // A hydrogen's pairs mostly have no Lennard-Jones term.
                if (rw.lj_a[ab] != 0.0 || rw.lj_b[ab] != 0.0) {
                    const V inv2 = hn::Mul(inv, inv);
                    const V inv6 = hn::Mul(hn::Mul(inv2, inv2), inv2);
                    e = hn::MulAdd(
                        hn::MulSub(hn::Set(d, rw.lj_a[ab]), inv6, hn::Set(d, rw.lj_b[ab])), inv6,
                        e);
                }
            }
        }
        acc = hn::Add(acc, hn::IfThenElseZero(valid, e));
    }
    return hn::GetLane(hn::SumOfLanes(d, acc));
}

} // namespace lorimax::water_pairs::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace lorimax::water_pairs {

HWY_EXPORT(GroupSum);
HWY_EXPORT(ResidueSum);
HWY_EXPORT(NearPoints);

std::size_t near_points(const Pair_grid& grid, std::size_t points, const double* keys,
                        std::size_t atoms, double cut2, int* out) {
    return HWY_DYNAMIC_DISPATCH(NearPoints)(grid, points, keys, atoms, cut2, out);
}

double residue_sum(const Residue_waters& rw) {
    return HWY_DYNAMIC_DISPATCH(ResidueSum)(rw);
}

double group_sum(const Pair_grid& grid, const Waters& all, int k0, int k1, bool every, double cut2,
                 double* scratch) {
    return HWY_DYNAMIC_DISPATCH(GroupSum)(grid, all, k0, k1, every, cut2, scratch);
}

} // namespace lorimax::water_pairs
#endif

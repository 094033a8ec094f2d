/*
 * Builds the 9 x 9 Hamiltonian and overlap blocks of an atom pair from tabulated two-centre
 * integrals. slkmatrices turns the pair's coordinates into a vector in bohr and calls slkode
 * twice, with skhpar for the Hamiltonian and skspar for the overlap. slkode has interpolate read
 * the integrals at that distance, then the angular functions combine them with the direction
 * cosines and write the s, p and d parts. The tables, the shell counts lmax and the atom types izp
 * come from qm2_dftb_module and must be filled before the first call.
 */
#include "xjq/qm2_dftb_slater_koster.h"

#include <algorithm>
#include <cmath>

#include "kestro/qmmm/qm2_dftb_module.h"
#include "lib/mexit.h"

namespace kestro::qm2_dftb_slater_koster {

namespace {

namespace m = qm2_dftb_module;

constexpr double bohr_per_angstrom = 1.8897259885789233;
// Compared with the squared distance, so the limit on the distance itself is about 1e-4 bohr.
constexpr double zero_distance = 9.99999993922529e-09;
// Length in bohr over which the integrals fade to zero beyond the last table row.
constexpr double tail_length = 0.30000001192092896;
// The parameter sets' single-precision square roots of 3.
constexpr double sqrt3 = 1.7320507764816284;
constexpr double half_sqrt3 = 0.8660253882408142;
constexpr double twice_sqrt3 = 3.464101552963257;

// 0-based positions of the integrals in an Sk_vector.
enum : int { dds, ddp, ddd, pds, pdp, pps, ppp, sds, sps, sss, self_d, self_p, self_s };

// The first integral (0-based) that a pair of shell counts needs.
int first_integral(int la, int lb) {
    // A shell count of 1 means s, 2 means s and p, 3 means s, p and d. The enum order makes one
    // start index enough: counts 3 and 1 start at sds, so sds, sps and sss are read and the rest
    // keep the zeros the vector began with.
    const int hi = std::max(la, lb), lo = std::min(la, lb);
    if (hi <= 1)
        return sss;
    if (hi == 2)
        return lo == 1 ? sps : pps;
    return lo == 1 ? sds : (lo == 2 ? pds : dds);
}

// Fills sk for one type pair, choosing by distance between self values, a parabola, the
// last-interval cubic, the fading tail and zero. A table needs at least three rows, because the
// end formulas read rows n - 2 to n.
void interpolate(const double* table, int type_i, int type_j, double r2, double* sk, bool overlap) {
    const std::int64_t nt = m::ntypes;
    // Types are 1-based and type_i runs fastest: with 3 types, the pair (2, 3) is entry 1 + 3 * 2
    // = 7. The pairs (i, j) and (j, i) have separate tables.
    const std::int64_t pair = (type_i - 1) + nt * (type_j - 1);
    const double h = m::sktab.skdr.data()[pair];
    const int n = m::sktab.skngrid.data()[pair];
    const int e = first_integral(m::lmax.data()[type_i - 1], m::lmax.data()[type_j - 1]);
    // At zero distance only the three self entries are set, in the order d, p, s and from type_i
    // alone. An orbital's overlap with itself is 1, so the overlap needs no table here.
    if (r2 < zero_distance) {
        const double* self = m::sktab.skself.data() + 3 * (type_i - 1);
        for (int k = 0; k < 3; ++k)
            sk[self_d + k] = overlap ? 1.0 : self[k];
        return;
    }
    const double* rows = table + 10 * m::max_table_rows * pair;
    const auto row = [&](int r) { return rows + 10 * (r - 1); };
    const double r = std::sqrt(r2);
    // The 1-based row at or below r, since row k lies at (k - 1) * h: with h = 0.5, r = 1.2 gives
    // 3.4 and so row 3 at 1.0. It stays a double until it is known to be below n, so a very large
    // r cannot overflow an int.
    const double mf = std::trunc(r / h + 1.0);
    // The row number where the tail ends: h = 0.02 and n = 500 give 15 - 1 + 500 = 514. The tail
    // then runs from row 500 at 9.98 to 10.26 bohr.
    const double m5 = std::trunc(tail_length / h - 1.0 + n);
    if (mf + 1 < n) {
        const int mi = static_cast<int>(mf);
        const double* y0 = row(mi);
        const double* y1 = row(mi + 1);
        const double* y2 = row(mi + 2);
        const double w = (r - (mi - 1) * h) / h;
        // Newton's forward formula through three neighbouring rows; it gives y0 at w = 0 and would
        // reach y1 at w = 1.
        for (int k = e; k < 10; ++k)
            sk[k] = (y1[k] - y0[k]) * w + y0[k] + (y2[k] + y0[k] - 2 * y1[k]) * w * (w - 1) / 2;
        return;
    }
    // Here r is at or past row n - 1, so three rows from mf on no longer exist and the last three
    // rows are used instead.
    if (mf < m5) {
        const double x0 = (n - 3) * h;
        const double x1 = x0 + h;
        const double x2 = x1 + h;
        const double dx = x2 - x1;
        const double* y0 = row(n - 2);
        const double* y1 = row(n - 1);
        const double* y2 = row(n);
        if (mf < n) {
            for (int k = e; k < 10; ++k)
                sk[k] = cubicspline(y0[k], y1[k], y2[k], x0, x1, r - x1, dx, h);
        } else {
            // This branch has n <= mf < m5, so x_end lies beyond x2 and spline5th does not divide
            // by zero.
            const double x_end = (m5 - 1) * h;
            for (int k = e; k < 10; ++k)
                sk[k] = spline5th(r, y0[k], y1[k], y2[k], x0, x1, x2, dx, h, x_end);
        }
        return;
    }
    for (int k = e; k < 10; ++k)
        sk[k] = 0;
}

struct Cosines {
    double l, m, n, ll, mm, nn;
};

// The integral vector of a pair at r2, fresh for each use.
struct Integrals {
    Sk_vector v{};
    Integrals(Sk_function f, int ti, int tj, double r2) { f(ti, tj, r2, v); }
};

// A 9 x 9 sub-block writer: element (a, b) 1-based.
struct Block {
    double* p;
    int ld;
    // Column-major storage, with orbital 1 for s, 2 to 4 for p and 5 to 9 for d: with ld = 9,
    // element (2, 5) is at offset 1 + 4 * 9 = 37.
    double& operator()(int a, int b) const {
        return p[(a - 1) + static_cast<std::ptrdiff_t>(b - 1) * ld];
    }
};

double ss_value(const double* sk) {
    return sk[sss];
}

void sp_values(const Cosines& c, const double* sk, double out[3]) {
    out[0] = c.l * sk[sps];
    out[1] = c.m * sk[sps];
    out[2] = c.n * sk[sps];
}

void sd_values(const Cosines& c, const double* sk, double out[5]) {
    const double s = sk[sds];
    out[0] = sqrt3 * c.l * c.m * s;
    out[1] = sqrt3 * c.m * c.n * s;
    out[2] = sqrt3 * c.n * c.l * s;
    out[3] = half_sqrt3 * (c.ll - c.mm) * s;
    out[4] = (c.nn - (c.ll + c.mm) / 2) * s;
}

// p (rows x, y, z) with d (columns xy, yz, zx, x2-y2, 3z2-r2).
void pd_values(const Cosines& c, const double* sk, double out[3][5]) {
    const double s = sk[pds], p = sk[pdp];
    const double l = c.l, mm = c.m, n = c.n, l2 = c.ll, m2 = c.mm, n2 = c.nn;
    const double lmn = l * mm * n;
    const double dif = l2 - m2;
    const double zz = n2 - (l2 + m2) / 2;
    // A check for changes: along z (n = 1, l = m = 0) only z with 3z2-r2 keeps the sigma integral,
    // x with zx and y with yz keep the pi integral, and the other elements vanish.
    out[0][0] = sqrt3 * l2 * mm * s + mm * (1 - 2 * l2) * p;
    out[0][1] = sqrt3 * lmn * s - 2 * lmn * p;
    out[0][2] = sqrt3 * l2 * n * s + n * (1 - 2 * l2) * p;
    out[0][3] = half_sqrt3 * l * dif * s + l * (1 - dif) * p;
    out[0][4] = l * zz * s - sqrt3 * l * n2 * p;
    out[1][0] = sqrt3 * m2 * l * s + l * (1 - 2 * m2) * p;
    out[1][1] = sqrt3 * m2 * n * s + n * (1 - 2 * m2) * p;
    out[1][2] = sqrt3 * lmn * s - 2 * lmn * p;
    out[1][3] = half_sqrt3 * mm * dif * s - mm * (1 + dif) * p;
    out[1][4] = mm * zz * s - sqrt3 * mm * n2 * p;
    out[2][0] = sqrt3 * lmn * s - 2 * lmn * p;
    out[2][1] = sqrt3 * n2 * mm * s + mm * (1 - 2 * n2) * p;
    out[2][2] = sqrt3 * n2 * l * s + l * (1 - 2 * n2) * p;
    out[2][3] = half_sqrt3 * n * dif * s - n * dif * p;
    out[2][4] = n * zz * s + sqrt3 * n * (l2 + m2) * p;
}

void skss(const Cosines&, const double* sk, Block b) {
    b(1, 1) = ss_value(sk);
}

// Lower shell on the first atom: the upper-right part, and the mirrored lower-left part with
// the sign (-1)^(La + Lb) into `mirror` (the block itself, or the discarded scratch block).
void sksp(const Cosines& c, const double* sk, Block upper, Block mirror) {
    double v[3];
    sp_values(c, sk, v);
    for (int k = 0; k < 3; ++k) {
        upper(1, 2 + k) = v[k];
        mirror(2 + k, 1) = -v[k];
    }
}

void sksd(const Cosines& c, const double* sk, Block upper, Block mirror) {
    double v[5];
    sd_values(c, sk, v);
    for (int k = 0; k < 5; ++k) {
        upper(1, 5 + k) = v[k];
        mirror(5 + k, 1) = v[k];
    }
}

void skpd(const Cosines& c, const double* sk, Block upper, Block mirror) {
    double v[3][5];
    pd_values(c, sk, v);
    for (int a = 0; a < 3; ++a)
        for (int k = 0; k < 5; ++k) {
            upper(2 + a, 5 + k) = v[a][k];
            mirror(5 + k, 2 + a) = -v[a][k];
        }
}

void skpp(const Cosines& c, const double* sk, Block b) {
    const double dc[3] = {c.l, c.m, c.n};
    const double diff = sk[pps] - sk[ppp];
    // The sigma part acts along the bond and the pi part across it: for a bond along z, b(4, 4) is
    // pps, b(2, 2) and b(3, 3) are ppp, and the off-diagonal elements are zero.
    for (int a = 0; a < 3; ++a)
        for (int k = 0; k < 3; ++k)
            b(2 + a, 2 + k) = dc[a] * dc[k] * diff + (a == k ? sk[ppp] : 0.0);
}

void skdd(const Cosines& c, const double* sk, Block b) {
    const double s = sk[dds], p = sk[ddp], d = sk[ddd];
    const double l = c.l, mm = c.m, n = c.n, l2 = c.ll, m2 = c.mm, n2 = c.nn;
    const double dif = l2 - m2, sum = l2 + m2;
    const double zz = n2 - sum / 2;
    // Only the upper triangle is computed. Along z the diagonal becomes ddd, ddp, ddp, ddd, dds in
    // the order xy, yz, zx, x2-y2, 3z2-r2.
    double v[5][5];
    v[0][0] = 3 * l2 * m2 * s + (sum - 4 * l2 * m2) * p + (n2 + l2 * m2) * d;
    v[0][1] = 3 * l * m2 * n * s + l * n * (1 - 4 * m2) * p + l * n * (m2 - 1) * d;
    v[0][2] = 3 * l2 * mm * n * s + mm * n * (1 - 4 * l2) * p + mm * n * (l2 - 1) * d;
    v[0][3] = 1.5 * l * mm * dif * s - 2 * l * mm * dif * p + 0.5 * l * mm * dif * d;
    v[0][4] = sqrt3 * l * mm * zz * s - twice_sqrt3 * l * mm * n2 * p +
              half_sqrt3 * l * mm * (1 + n2) * d;
    v[1][1] = 3 * m2 * n2 * s + (m2 + n2 - 4 * m2 * n2) * p + (l2 + m2 * n2) * d;
    v[1][2] = 3 * l * mm * n2 * s + l * mm * (1 - 4 * n2) * p + l * mm * (n2 - 1) * d;
    v[1][3] = 1.5 * mm * n * dif * s - mm * n * (1 + 2 * dif) * p + mm * n * (1 + dif / 2) * d;
    v[1][4] =
        sqrt3 * mm * n * zz * s + sqrt3 * mm * n * (sum - n2) * p - half_sqrt3 * mm * n * sum * d;
    v[2][2] = 3 * n2 * l2 * s + (n2 + l2 - 4 * n2 * l2) * p + (m2 + n2 * l2) * d;
    v[2][3] = 1.5 * n * l * dif * s + n * l * (1 - 2 * dif) * p - n * l * (1 - dif / 2) * d;
    v[2][4] =
        sqrt3 * l * n * zz * s + sqrt3 * l * n * (sum - n2) * p - half_sqrt3 * l * n * sum * d;
    v[3][3] = 0.75 * dif * dif * s + (sum - dif * dif) * p + (n2 + dif * dif / 4) * d;
    v[3][4] = half_sqrt3 * dif * zz * s + sqrt3 * n2 * (m2 - l2) * p +
              half_sqrt3 * (1 + n2) * dif / 2 * d;
    v[4][4] = zz * zz * s + 3 * n2 * sum * p + 0.75 * sum * sum * d;
    // Starting at k = a keeps the unset lower triangle of v from being read. The mirrored copy
    // needs no sign change because d with d has even parity.
    for (int a = 0; a < 5; ++a)
        for (int k = a; k < 5; ++k)
            b(5 + a, 5 + k) = b(5 + k, 5 + a) = v[a][k];
}

void selfs(const double* sk, Block b) {
    b(1, 1) = sk[self_s];
}

void selfp(const double* sk, Block b) {
    for (int a = 2; a <= 4; ++a)
        for (int k = 2; k <= 4; ++k)
            b(a, k) = a == k ? sk[self_p] : 0.0;
}

void selfd(const double* sk, Block b) {
    for (int a = 5; a <= 9; ++a)
        for (int k = 5; k <= 9; ++k)
            b(a, k) = a == k ? sk[self_d] : 0.0;
}

} // namespace

void skhpar(int type_i, int type_j, double r2, double* sk) {
    interpolate(m::sktab.skhtab.data(), type_i, type_j, r2, sk, false);
}

// The overlap flag matters only at zero distance; elsewhere both functions interpolate in the same
// way on their own table.
void skspar(int type_i, int type_j, double r2, double* sk) {
    interpolate(m::sktab.skstab.data(), type_i, type_j, r2, sk, true);
}

double cubicspline(double y0, double y1, double y2, double x0, double x1, double t, double dx,
                   double h) {
    // b and c are the slope and half the curvature at x1 of the parabola through the three points,
    // and t is measured from x1.
    const double c = (y2 + y0 - 2 * y1) / (2 * h * h);
    const double b = (y1 - y0) / h + c * (x1 - x0);
    // Chosen so that t = dx gives y2. On an even grid the parabola already does so and d is zero
    // up to rounding: y = 4, 2, 1 with h = 1 gives c = 0.5, b = -1.5 and d = -1 + 1.5 - 0.5 = 0.
    const double d = (y2 - y1) / (dx * dx * dx) - b / (dx * dx) - c / dx;
    return ((d * t + c) * t + b) * t + y1;
}

double spline5th(double r, double y0, double y1, double y2, double x0, double x1, double x2,
                 double dx, double h, double x_end) {
    const double c = (y2 + y0 - 2 * y1) / (2 * h * h);
    const double b = (x1 - x0) * c + (y1 - y0) / h;
    const double d = (y2 - y1) / (dx * dx * dx) - b / (dx * dx) - c / dx;
    // Slope s and curvature k of the last-interval cubic at x2. With the value y2 they are what
    // the tail must match to join smoothly.
    const double s = 3 * d * dx * dx + b + 2 * c * dx;
    const double k = 6 * d * dx + 2 * c;
    const double f = x2 - x_end;
    const double cube = f * f * f;
    const double t = r - x_end;
    // The factor t cubed brings value, slope and curvature to zero at x_end. The three
    // coefficients meet y2, s and k at t = f, which is negative because x2 lies before x_end.
    return t * t * t *
           ((10 * y2 / cube - 4 * s / (f * f) + k / (2 * f)) +
            (7 * s / cube - 15 * y2 / (cube * f) - k / (f * f)) * t +
            (k / (2 * f * f * f) + 6 * y2 / (cube * f * f) - 3 * s / (cube * f)) * t * t);
}

void slkode(const double d[3], int type_i, int type_j, std::span<double> block, int ldim,
            Sk_function skfun) {
    if (ldim < 9 || block.size() < static_cast<std::size_t>(9 * ldim))
        aass("slkode block of 9 x 9 within its leading dimension", __FILE__, __LINE__);
    const Block b{block.data(), ldim};
    const int li = m::lmax.data()[type_i - 1], lj = m::lmax.data()[type_j - 1];
    const double r2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    // Equal types at zero distance get the diagonal self block, and different types leave the
    // block zero. Beyond this distance the block is not cleared, so elements of absent shells keep
    // what the caller put there.
    if (r2 < zero_distance) {
        std::fill_n(block.data(), 9 * ldim, 0.0);
        if (type_i != type_j)
            return;
        const Integrals self(skfun, type_i, type_j, r2);
        selfs(self.v, b);
        if (li >= 2)
            selfp(self.v, b);
        if (li > 2)
            selfd(self.v, b);
        return;
    }
    const double r = std::sqrt(r2);
    // The division by r is why zero distance has to return first. The cosines point from the first
    // atom to the second.
    const Cosines c{d[0] / r,         d[1] / r,         d[2] / r,
                    d[0] * d[0] / r2, d[1] * d[1] / r2, d[2] * d[2] / r2};
    const Integrals ij(skfun, type_i, type_j, r2);
    skss(c, ij.v, b);
    if (li >= 2 && lj >= 2)
        skpp(c, ij.v, b);
    if (li >= 3 && lj >= 3)
        skdd(c, ij.v, b);
    // Upper-right parts from the pair's own tables, mirrored into the lower-left.
    if (lj >= 2)
        sksp(c, ij.v, b, b);
    if (lj >= 3)
        sksd(c, ij.v, b, b);
    if (li >= 2 && lj >= 3)
        skpd(c, ij.v, b, b);
    // For equal types the reversed pair has the same table, so the mirrored parts are already
    // final.
    if (type_i == type_j)
        return;
    // The lower-left parts where the first atom has the higher shell come from the reversed
    // pair's tables; the upper-right half of that evaluation is discarded.
    const bool ps = li >= 2, ds = li >= 3, dp = li >= 3 && lj >= 2;
    if (!ps && !ds)
        return;
    // These calls must come after the ones above, since they overwrite the mirrored values. The
    // same cosines serve although the bond is seen from the other end, because the mirror sign
    // accounts for the reversal.
    const Integrals ji(skfun, type_j, type_i, r2);
    // Shared module storage that each such call overwrites. The highest element written is (4, 9),
    // so it must hold at least 76 doubles.
    const Block scratch{m::dummy.data(), 9};
    if (ps)
        sksp(c, ji.v, scratch, b);
    if (ds)
        sksd(c, ji.v, scratch, b);
    if (dp)
        skpd(c, ji.v, scratch, b);
}

void slkmatrices(int i, int j, std::span<const double> xyz, std::span<double> ham,
                 std::span<double> over, int ldim) {
    const std::int64_t n = static_cast<std::int64_t>(xyz.size() / 3);
    // Atom numbers are 1-based and must lie within both the coordinates and the type list.
    if (i < 1 || j < 1 || i > n || j > n || i > m::izp_str.izp.size() || j > m::izp_str.izp.size())
        aass("slkmatrices atoms within the QM region", __FILE__, __LINE__);
    const std::size_t a = 3 * static_cast<std::size_t>(i - 1);
    const std::size_t b = 3 * static_cast<std::size_t>(j - 1);
    const double d[3] = {(xyz[b] - xyz[a]) * bohr_per_angstrom,
                         (xyz[b + 1] - xyz[a + 1]) * bohr_per_angstrom,
                         (xyz[b + 2] - xyz[a + 2]) * bohr_per_angstrom};
    const int ti = m::izp_str.izp(i), tj = m::izp_str.izp(j);
    // A negative ldim counts as zero here, so it does not wrap to a huge size; slkode then checks
    // that ldim is at least 9.
    const std::size_t size = 9 * static_cast<std::size_t>(std::max(ldim, 0));
    if (ham.size() < size || over.size() < size)
        aass("slkmatrices blocks of 9 x 9 within their leading dimension", __FILE__, __LINE__);
    // Needed because slkode writes only the shells the two atoms have; without it an s-s pair
    // would keep old p and d elements.
    std::fill_n(ham.data(), size, 0.0);
    std::fill_n(over.data(), size, 0.0);
    slkode(d, ti, tj, ham, ldim, skhpar);
    slkode(d, ti, tj, over, ldim, skspar);
}

// Takes angstrom coordinates just as slkmatrices does. The conversion to bohr happens there, so
// converting beforehand would scale the distances twice.
void slkmatrices_a_to_bohrs(int i, int j, std::span<const double> xyz, std::span<double> ham,
                            std::span<double> over, int ldim) {
    slkmatrices(i, j, xyz, ham, over, ldim);
}

} // namespace kestro::qm2_dftb_slater_koster

// The periodic dispersion sums: cell geometry and image ranges, coordination numbers over images,
// the two-body and three-body lattice sums, and their gradient and cell derivative. The pair and
// triple terms are those of the molecular sums (dftd3_core.cpp).
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "lib/units.h"
#include "zarku/src/dftd3/dftd3_core.h"

namespace zarku::dftd3_core {

namespace {

// One third rounded to single precision and widened. pbcthreebody uses it as the exponent for the
// triples that contain images of the same atom, and 1.0 / 3.0 for three different atoms. Merging
// the two would change the last digits of the energy.
constexpr double third_single = 0.3333333432674408;

// The translations t1 a1 + t2 a2 + t3 a3 with |t_k| <= R_k, t1 outermost.
struct Box {
    // Half-widths of the box. It is declared before the sizes, and the constructor derives them
    // all from it.
    Reps R;
    // n2 and n3 are the strides of index and count is the number of translations. For R = {1, 1,
    // 1} they are 3, 3 and 27, and the zero translation has index 13, the middle of the list.
    int n2 = 1, n3 = 1, count = 1;
    std::vector<double> t; // 3 per translation
    // The integer components are kept beside the vectors so that differences of translations, and
    // positions in another box, can be found exactly instead of by comparing floating-point
    // vectors.
    std::vector<int> comp; // 3 per translation
    Box(std::span<const double> cell, const Reps& reps) : R(reps) {
        n2 = 2 * R[1] + 1;
        n3 = 2 * R[2] + 1;
        count = (2 * R[0] + 1) * n2 * n3;
        t.resize(3 * static_cast<std::size_t>(count));
        comp.resize(3 * static_cast<std::size_t>(count));
        for (int a = -R[0]; a <= R[0]; ++a)
            for (int b = -R[1]; b <= R[1]; ++b)
                for (int c = -R[2]; c <= R[2]; ++c) {
                    // The loops run in the order of index, so k simply counts up from 0. Taking it
                    // from index ties the storage to the lookup formula.
                    const auto k = static_cast<std::size_t>(index(a, b, c));
                    for (int r = 0; r < 3; ++r)
                        t[3 * k + r] = a * cell[r] + b * cell[3 + r] + c * cell[6 + r];
                    comp[3 * k] = a;
                    comp[3 * k + 1] = b;
                    comp[3 * k + 2] = c;
                }
    }
    // There is no range check, and a component outside the box silently lands on another
    // translation: with R = {1, 1, 1}, index(0, 0, 2) and index(0, 1, -1) are both 15. Callers
    // must keep |a|, |b| and |c| within R.
    int index(int a, int b, int c) const { return ((a + R[0]) * n2 + (b + R[1])) * n3 + c + R[2]; }
    int zero() const { return index(0, 0, 0); }
    // The pointer goes into t and is valid as long as the box lives.
    const double* vec(int k) const { return &t[3 * static_cast<std::size_t>(k)]; }
};

double norm2(const double* d) {
    return d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
}

// d = x_j - x_i + T.
void image_vector(std::span<const double> xyz, int i, int j, const double* t, double* d) {
    // Swapping i and j together with the sign of T only reverses d. Since the box holds -T for
    // each T, a full sum over it does not depend on the atom order, but the index under which a
    // given distance is found does.
    for (int r = 0; r < 3; ++r)
        d[r] = xyz[3 * j + r] - xyz[3 * i + r] + t[r];
}

// Looks up a full square matrix in which the first element number runs fastest. Element numbers
// count from 1, so (6, 1) is entry 5 and (1, 6) is entry 5 * max_elements.
double r0_of(const double* r0, int za, int zb) {
    return r0[static_cast<std::size_t>((za - 1) + max_elements * (zb - 1))];
}

// Every triple of images within the squared cut-off c, in four blocks (atoms from 0):
// 1 three atoms i > j > k at 0, T, T'; 2 atom i at 0 and T with j at T'; 3 atom i at 0 with j at
// T and T'; 4 one atom at 0, T and T'. visit(block, i, j, k, T, T', A, B, C) with the squared
// distances A (first two members), B (first and third), C (second and third).
template <class Visit>
void each_triple(std::span<const double> xyz, const Box& b, int n, double c, Visit&& visit) {
    const Reps& R = b.R;
    // Runs over the T' for which both T' and T' - T lie in the box, so all three sides of a
    // triangle obey the same range. With R[0] = 3 and t[0] = 2, x goes from -1 to 3 and the
    // difference from -3 to 1. pbcgdisp relies on this when it looks up T' - T by index.
    const auto second = [&](int ti, auto&& f) {
        const int* t = &b.comp[3 * static_cast<std::size_t>(ti)];
        for (int x = std::max(-R[0], t[0] - R[0]); x <= std::min(R[0], t[0] + R[0]); ++x)
            for (int y = std::max(-R[1], t[1] - R[1]); y <= std::min(R[1], t[1] + R[1]); ++y)
                for (int z = std::max(-R[2], t[2] - R[2]); z <= std::min(R[2], t[2] + R[2]); ++z)
                    f(b.index(x, y, z));
    };
    double d[3], e[3];
    // Block 1. The strict order i > j > k finds each set of atoms once, hence weight 1. T' may
    // equal T here, because j and k are different atoms.
    for (int i = 2; i < n; ++i)
        for (int j = 1; j < i; ++j)
            for (int k = 0; k < j; ++k)
                for (int ti = 0; ti < b.count; ++ti) {
                    image_vector(xyz, i, j, b.vec(ti), d);
                    const double A = norm2(d);
                    if (A > c)
                        continue;
                    second(ti, [&](int tp) {
                        image_vector(xyz, i, k, b.vec(tp), e);
                        const double B = norm2(e);
                        if (B > c)
                            return;
                        // e was x_k - x_i + T' and d is x_j - x_i + T, so the difference is the
                        // vector from j to k under the translation T' - T.
                        for (int r = 0; r < 3; ++r)
                            e[r] -= d[r];
                        const double C = norm2(e);
                        if (C <= c)
                            visit(1, i, j, k, ti, tp, A, B, C);
                    });
                }
    // Block 2. A triangle with two images of i is met twice, once from each of them as origin (T
    // and -T), which the weight 0.5 compensates. T = 0 is left out because the two images would
    // coincide.
    for (int i = 1; i < n; ++i)
        for (int j = 0; j < i; ++j)
            for (int ti = 0; ti < b.count; ++ti) {
                if (ti == b.zero())
                    continue;
                const double* t = b.vec(ti);
                const double A = norm2(t);
                if (A > c)
                    continue;
                second(ti, [&](int tp) {
                    image_vector(xyz, i, j, b.vec(tp), e);
                    const double B = norm2(e);
                    if (B > c)
                        return;
                    for (int r = 0; r < 3; ++r)
                        e[r] -= t[r];
                    const double C = norm2(e);
                    if (C <= c)
                        visit(2, i, j, -1, ti, tp, A, B, C);
                });
            }
    // Block 3. Exchanging T and T' gives the same triangle, so it also carries weight 0.5. T = 0
    // is allowed, since i and j differ; only T' = T must be skipped, as it would put both images
    // of j in one place and make C zero.
    for (int i = 1; i < n; ++i)
        for (int j = 0; j < i; ++j)
            for (int ti = 0; ti < b.count; ++ti) {
                image_vector(xyz, i, j, b.vec(ti), d);
                const double A = norm2(d);
                if (A > c)
                    continue;
                const double* t = b.vec(ti);
                second(ti, [&](int tp) {
                    if (tp == ti)
                        return;
                    image_vector(xyz, i, j, b.vec(tp), e);
                    const double B = norm2(e);
                    if (B > c)
                        return;
                    const double* u = b.vec(tp);
                    const double f[3] = {u[0] - t[0], u[1] - t[1], u[2] - t[2]};
                    const double C = norm2(f);
                    if (C <= c)
                        visit(3, i, j, -1, ti, tp, A, B, C);
                });
            }
    // Block 4. Each of the three images can serve as the origin and the other two come in either
    // order, so a triangle is met 3 * 2 = 6 times and has weight 1/6. All three positions must
    // differ, which the tests on zero and on T' = T ensure.
    for (int i = 0; i < n; ++i)
        for (int ti = 0; ti < b.count; ++ti) {
            if (ti == b.zero())
                continue;
            const double* t = b.vec(ti);
            const double A = norm2(t);
            if (A > c)
                continue;
            second(ti, [&](int tp) {
                if (tp == ti || tp == b.zero())
                    return;
                const double* u = b.vec(tp);
                const double B = norm2(u);
                if (B > c)
                    return;
                const double f[3] = {u[0] - t[0], u[1] - t[1], u[2] - t[2]};
                const double C = norm2(f);
                if (C <= c)
                    visit(4, i, -1, -1, ti, tp, A, B, C);
            });
        }
}

// Undoes the repeated visits of each_triple. Entry 0 is a filler that lets the block number be the
// index.
constexpr double block_weight[5] = {0.0, 1.0, 0.5, 0.5, 1.0 / 6.0};

// The atoms of the three pairs (A, B, C) of a triple.
struct Triple_pairs {
    // The members follow the order of the distances A, B and C. Both three-body loops combine them
    // by position, so a mismatch would pair a distance with the wrong radius and coefficient.
    int a1, a2, b1, b2, c1, c2;
};
Triple_pairs pairs_of(int block, int i, int j, int k) {
    switch (block) {
    case 1:
        return {i, j, i, k, j, k};
    case 2:
        return {i, i, i, j, i, j};
    case 3:
        return {i, j, i, j, j, j};
    default:
        return {i, i, i, i, i, i};
    }
}

// Position of a pair in the packed triangle that includes the diagonal, from atoms counted from 0.
// Each caller passes the larger atom first.
int pair_index(int a, int b) {
    return lin(a + 1, b + 1) - 1;
}

} // namespace

// Row k of the cell is lattice vector k, so this forms the sum of abc_k a_k. The two coordinate
// arrays must not overlap, because the first component of an atom is stored before its fractional
// coordinates are read again for the second.
void abc_to_xyz(std::span<const double> abc, std::span<double> xyz, std::span<const double> cell,
                int nat) {
    for (int i = 0; i < nat; ++i)
        for (int r = 0; r < 3; ++r) {
            double v = 0.0;
            for (int k = 0; k < 3; ++k)
                v += abc[3 * i + k] * cell[3 * k + r];
            xyz[3 * i + r] = v;
        }
}

void xyz_to_abc(std::span<const double> xyz, std::span<double> abc, std::span<const double> cell,
                int nat) {
    // Returns before the cell is inverted, so with no atoms the cell may be anything.
    if (nat <= 0)
        return;
    double inv[9];
    inv_cell(cell, inv);
    for (int i = 0; i < nat; ++i)
        for (int k = 0; k < 3; ++k) {
            // In the inverse, row k belongs to lattice vector k, and entry (k, r) is stored at k +
            // 3 r. The three terms are thus the product of row k with the position.
            const double f = 0.0 + inv[k] * xyz[3 * i] + inv[k + 3] * xyz[3 * i + 1] +
                             inv[k + 6] * xyz[3 * i + 2];
            // fmod keeps the sign of its argument: 1.25 becomes 0.25 but -1.25 becomes -0.25. The
            // results lie strictly between -1 and 1, not in the range from 0 to 1.
            abc[3 * i + k] = std::fmod(f, 1.0);
        }
}

// The signed cell volume: negative for a left-handed set of vectors and zero when they lie in one
// plane.
double determinant(std::span<const double> m) {
    // m(r, c) = m[r + 3c]
    return m[0] * (m[4] * m[8] - m[7] * m[5]) - m[3] * (m[1] * m[8] - m[7] * m[2]) +
           m[6] * (m[1] * m[5] - m[4] * m[2]);
}

// The cell must have a nonzero volume, as the determinant is divided by without a test. inv must
// be separate from cell, whose entries are read until the last step, and it uses the same
// column-wise storage.
void inv_cell(std::span<const double> cell, std::span<double> inv) {
    const double det = determinant(cell);
    const auto m = [&](int r, int c) { return cell[r + 3 * c]; };
    // inverse(r, c) = cofactor(c, r) / det
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            // Taking the indices cyclically builds the sign of the cofactor into the order of the
            // factors. For r = 0, c = 1 the rows are 2, 0 and the columns 1, 2, giving m(2,1)
            // m(0,2) - m(2,2) m(0,1), with no separate factor -1.
            const int r1 = (c + 1) % 3, r2 = (c + 2) % 3, c1 = (r + 1) % 3, c2 = (r + 2) % 3;
            inv[r + 3 * c] = (m(r1, c1) * m(r2, c2) - m(r1, c2) * m(r2, c1)) / det;
        }
}

double vectorsize(std::span<const double> v) {
    return std::pow(v[0] * v[0] + v[1] * v[1] + v[2] * v[2], 0.5);
}

// c must not overlap a or b, since its first components are written while the inputs are still
// needed.
void kreuzprodukt(std::span<const double> a, std::span<const double> b, std::span<double> c) {
    c[0] = a[1] * b[2] - a[2] * b[1];
    c[1] = a[2] * b[0] - a[0] * b[2];
    c[2] = a[0] * b[1] - a[1] * b[0];
}

// Finds, for each lattice direction, how many cell layers the cut-off radius spans. What counts is
// the distance between the planes spanned by the other two vectors, not the length of the vector:
// in a skewed cell the planes are closer together and more images are needed. For a cubic cell of
// side 10 and r2cut = 900 the reach is 3 in each direction.
void set_criteria(double r2cut, std::span<const double> cell, std::array<double, 3>& reach) {
    const double rc = std::sqrt(r2cut);
    for (int k = 0; k < 3; ++k) {
        const std::span<const double> a1 = cell.subspan(3 * ((k + 1) % 3), 3),
                                      a2 = cell.subspan(3 * ((k + 2) % 3), 3),
                                      ak = cell.subspan(3 * k, 3);
        double p[3];
        kreuzprodukt(a1, a2, p);
        const double len = vectorsize(p);
        const double spacing = (ak[0] * p[0] + ak[1] * p[1] + ak[2] * p[2]) / len;
        // The projection is negative for a left-handed cell, so the absolute value is taken.
        reach[k] = std::abs(rc / spacing);
    }
}

// Truncates and adds one layer, so a reach of 2.4 gives 3 and a reach of 3.0 gives 4. The extra
// layer covers pairs whose fractional coordinates differ by less than one cell; atoms further
// apart than that could lose images at the edge of the box.
Reps repetitions(const std::array<double, 3>& reach) {
    return {static_cast<int>(reach[0]) + 1, static_cast<int>(reach[1]) + 1,
            static_cast<int>(reach[2]) + 1};
}

// Sums the counting function over all neighbours, with j running over all atoms for each i. The
// images of atom i itself count as neighbours too. The result feeds the C6 interpolation, so it
// has to be complete before a coefficient is asked for.
void pbcncoord(int n, std::span<const double> rc, std::span<const int> iz,
               std::span<const double> xyz, std::span<const double> cell, const Reps& reps_cn,
               double cn_cutoff2, std::span<double> cn) {
    const Box b(cell, reps_cn);
    double d[3];
    for (int i = 0; i < n; ++i) {
        double sum = 0.0;
        for (int j = 0; j < n; ++j) {
            const double rco = rc[iz[i] - 1] + rc[iz[j] - 1];
            for (int t = 0; t < b.count; ++t) {
                // Leaves out only the atom in its own place, where the distance is zero.
                if (j == i && t == b.zero())
                    continue;
                image_vector(xyz, i, j, b.vec(t), d);
                const double r2 = norm2(d);
                if (r2 <= cn_cutoff2)
                    sum += kernels::count(rco, std::sqrt(r2));
            }
        }
        cn[i] = sum;
    }
}

// Expects in c6_root the square root of C6 for each pair, the diagonal included, in the order of
// pair_index. The triple energies are subtracted, so the sum has the opposite sign to the energy,
// like the two-body sums, and pbc_energy negates all of them alike.
double pbcthreebody(std::span<const double> xyz, std::span<const double> cell, int n,
                    std::span<const int> iz, const Reps& reps_cn, double cn_cutoff2,
                    std::span<const double> c6_root, const double* r0_pair) {
    if (n <= 0)
        return 0.0;
    const Box b(cell, reps_cn);
    double sum = 0.0;
    const auto r0 = [&](int a, int c) { return r0_of(r0_pair, iz[a], iz[c]); };
    const auto root = [&](int a, int c) {
        return c6_root[static_cast<std::size_t>(pair_index(std::max(a, c), std::min(a, c)))];
    };
    each_triple(xyz, b, n, cn_cutoff2,
                [&](int block, int i, int j, int k, int, int, double A, double B, double C) {
                    const Triple_pairs p = pairs_of(block, i, j, k);
                    // C9 is the square root of the product of three C6 values. Multiplying stored
                    // roots avoids a square root for each triple.
                    const double c9 = root(p.a1, p.a2) * root(p.b1, p.b2) * root(p.c1, p.c2);
                    const double q = std::sqrt(A) / r0(p.a1, p.a2) * std::sqrt(B) / r0(p.b1, p.b2) *
                                     std::sqrt(C) / r0(p.c1, p.c2);
                    // The geometric mean of the three distances, each divided by its cut-off
                    // radius. The damping term below is 1 at a mean of 4/3 and falls to 2^-16,
                    // about 1.5e-5, at twice that.
                    const double rav = std::pow(q, block == 1 ? 1.0 / 3.0 : third_single);
                    const double tt = std::pow(0.75 * rav, -16.0);
                    sum -= block_weight[block] * kernels::triple_energy(A, B, C, c9, tt);
                });
    return sum;
}

// Returns the sums before the scaling by s6 and s8 and before the change of sign, both of which
// pbc_energy applies. With no atoms, or a version outside 2 to 6, the result is as
// default-constructed.
Pbc_sums pbcedisp(const Settings& s, int n, std::span<const double> xyz, std::span<const int> iz,
                  std::span<const double> cell, const Reps& reps_pair, const Reps& reps_cn) {
    Pbc_sums out;
    if (n <= 0)
        return out;
    const Reference_tables& t = *s.tables;
    const Box b(cell, reps_pair);
    double d[3];
    if (s.version == 2) {
        for (int i = 0; i < n; ++i) {
            for (int j = i + 1; j < n; ++j) {
                // Version 2 has one fixed coefficient per element pair, read from the first
                // reference slot, so no coordination numbers are computed in this branch.
                const double c6 = t.at(iz[j], iz[i], 1, 1).c6;
                const double r0 = s.sr6 * r0_of(s.r0, iz[j], iz[i]);
                for (int k = 0; k < b.count; ++k) {
                    image_vector(xyz, j, i, b.vec(k), d);
                    const double r2 = norm2(d);
                    if (r2 <= s.pair_cutoff2)
                        out.sum_c6 += c6 * kernels::d2_slope(s.alpha6, std::sqrt(r2), r0).e;
                }
            }
            const double c6 = t.at(iz[i], iz[i], 1, 1).c6;
            const double r0 = s.sr6 * r0_of(s.r0, iz[i], iz[i]);
            for (int k = 0; k < b.count; ++k) {
                const double r2 = norm2(b.vec(k));
                // The images at T and -T describe the same kind of neighbour and are both visited,
                // so each contributes half. Pairs of different atoms need no such factor because j
                // > i takes each pair once.
                if (k != b.zero() && r2 <= s.pair_cutoff2)
                    out.sum_c6 += 0.5 * c6 * kernels::d2_slope(s.alpha6, std::sqrt(r2), r0).e;
            }
        }
        return out;
    }
    if (s.version < 3 || s.version > 6)
        return out;
    std::vector<double> cn(static_cast<std::size_t>(n));
    pbcncoord(n, rcov(), iz, xyz, cell, reps_cn, s.cn_cutoff2, cn);
    const auto& q = r2r4();
    const bool three = !s.no_three_body;
    // Stays empty when the three-body term is switched off; each write to it is guarded by the
    // same flag.
    std::vector<double> c6_root(three ? static_cast<std::size_t>(n) * (n + 1) / 2 : 0);
    // Images of the same atom are collected apart so that their factor 0.5 can be applied once,
    // after the loops.
    Energy_terms pairs, self;
    for (int i = 0; i < n; ++i) {
        for (int j = i + 1; j < n; ++j) {
            const double c6 = getc6(t, iz[i], iz[j], cn[i], cn[j]);
            // C8 follows from C6 and the tabulated element values, so it depends on the
            // coordination numbers only through C6.
            const double c8 = 3.0 * c6 * q[iz[i] - 1] * q[iz[j] - 1];
            if (three)
                c6_root[static_cast<std::size_t>(pair_index(j, i))] = std::sqrt(c6);
            const double r0 = r0_of(s.r0, iz[i], iz[j]);
            for (int k = 0; k < b.count; ++k) {
                image_vector(xyz, j, i, b.vec(k), d);
                const double r2 = norm2(d);
                if (r2 <= s.pair_cutoff2)
                    kernels::two_body(s, std::sqrt(r2), r0, c6, c8, pairs);
            }
        }
        const double c6 = getc6(t, iz[i], iz[i], cn[i], cn[i]);
        const double c8 = 3.0 * c6 * q[iz[i] - 1] * q[iz[i] - 1];
        if (three)
            c6_root[static_cast<std::size_t>(pair_index(i, i))] = std::sqrt(c6);
        const double r0 = r0_of(s.r0, iz[i], iz[i]);
        for (int k = 0; k < b.count; ++k) {
            const double r2 = norm2(b.vec(k));
            if (k != b.zero() && r2 <= s.pair_cutoff2)
                kernels::two_body(s, std::sqrt(r2), r0, c6, c8, self);
        }
    }
    out.sum_c6 = pairs.e6 + 0.5 * self.e6;
    out.sum_c8 = pairs.e8 + 0.5 * self.e8;
    // Must follow the loops above, which fill the roots for all pairs. The diagonal entries are
    // needed for the triples with two or three images of one atom.
    if (three)
        out.sum_3b = pbcthreebody(xyz, cell, n, iz, reps_cn, s.cn_cutoff2, c6_root, s.r0);
    return out;
}

namespace {

// The total energy for one geometry, used by numerical. The image ranges are arguments, so that
// displaced geometries are summed over the same boxes as the original.
double pbc_energy(const Settings& s, int n, std::span<const double> xyz, std::span<const int> iz,
                  std::span<const double> cell, const Reps& rp, const Reps& rc) {
    const Pbc_sums e = pbcedisp(s, n, xyz, iz, cell, rp, rc);
    return -(s.s6 * e.sum_c6) - s.s8 * e.sum_c8 - e.sum_3b;
}

// dE/dcell = -virial cell^-T.
void lattice_derivative(const double* virial, std::span<const double> cell,
                        std::span<double> stress) {
    double inv[9];
    inv_cell(cell, inv);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            // inv[c + 3 k] is entry (c, k) of the inverse, so the sum multiplies by its transpose.
            // The result is stored like the cell: stress[r + 3 c] is the derivative with respect
            // to component r of lattice vector c.
            double v = 0.0;
            for (int k = 0; k < 3; ++k)
                v += virial[r + 3 * k] * inv[c + 3 * k];
            stress[r + 3 * c] = -v;
        }
}

// x is -dE/dr for a distance r along d. The sign of d does not matter, as it enters twice, so
// either atom of a pair may be the origin. r must not be zero.
void add_virial(double* virial, double x, const double* d, double r) {
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b)
            virial[a + 3 * b] += x * d[a] * d[b] / r;
}

// Central differences of pbc_energy, which take 6 n + 18 evaluations besides the one for the
// energy itself. It assigns the elements of g, whereas the analytical branches of pbcgdisp add to
// them.
void numerical(const Settings& s, int n, std::span<const double> xyz0, std::span<const int> iz,
               std::span<double> g, double& energy, std::span<double> stress,
               std::span<const double> cell0, const Reps& rp, const Reps& rc) {
    constexpr double h = 2e-5;
    // Positions and cell are copied because they are displaced in place.
    std::vector<double> x(xyz0.begin(), xyz0.begin() + 3 * n);
    std::vector<double> cell(cell0.begin(), cell0.begin() + 9);
    energy = pbc_energy(s, n, x, iz, cell, rp, rc);
    for (std::size_t k = 0; k < x.size(); ++k) {
        x[k] += h;
        const double ep = pbc_energy(s, n, x, iz, cell, rp, rc);
        x[k] -= 2 * h;
        const double em = pbc_energy(s, n, x, iz, cell, rp, rc);
        x[k] += h;
        g[k] = (ep - em) * 0.5 / h;
    }
    // Homogeneous deformations: the fractional coordinates stay fixed.
    std::vector<double> abc(x.size());
    double inv[9];
    inv_cell(cell, inv);
    // The fractional coordinates are formed here without the fmod of xyz_to_abc, so that
    // abc_to_xyz puts each atom back in its own place and not in another cell.
    for (int i = 0; i < n; ++i)
        for (int k = 0; k < 3; ++k)
            abc[3 * i + k] =
                inv[k] * x[3 * i] + inv[k + 3] * x[3 * i + 1] + inv[k + 6] * x[3 * i + 2];
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r) {
            // A reference into the copied cell: changing it changes what abc_to_xyz and pbc_energy
            // see. It is put back from v0 before the next component, so one deformation does not
            // leak into the next.
            double& v = cell[r + 3 * c];
            const double v0 = v;
            v = v0 + h;
            abc_to_xyz(abc, x, cell, n);
            const double ep = pbc_energy(s, n, x, iz, cell, rp, rc);
            v = v0 - h;
            abc_to_xyz(abc, x, cell, n);
            const double em = pbc_energy(s, n, x, iz, cell, rp, rc);
            v = v0;
            stress[r + 3 * c] = (ep - em) / (2 * h);
        }
}

} // namespace

// Returns the energy, its gradient and its cell derivative. The analytical branches add to g, so
// the caller decides what it holds beforehand, while energy and stress start from zero here.
void pbcgdisp(const Settings& s, int n, std::span<const double> xyz, std::span<const int> iz,
              bool numerical_gradient, bool verbose, std::span<double> g, double& energy,
              double& gradnorm, std::span<double> stress, std::span<const double> cell,
              const Reps& reps_pair, const Reps& reps_cn) {
    namespace u = kestro::units;
    std::fill(stress.begin(), stress.begin() + 9, 0.0);
    double virial[9] = {};
    energy = 0.0;
    gradnorm = 0.0;
    if (verbose)
        u::write_line(u::run_log, "");
    // Run at each exit, after stress has been filled. The force sum is only printed; gradnorm
    // leaves with the sum over the stress components. The force sum covers the whole of g,
    // including anything that was in it before the call.
    const auto finish = [&] {
        gradnorm = 0.0;
        for (int k = 0; k < 3 * n; ++k)
            gradnorm += std::abs(g[static_cast<std::size_t>(k)]);
        double snorm = 0.0;
        for (int k = 0; k < 9; ++k)
            snorm += std::abs(stress[static_cast<std::size_t>(k)]);
        if (verbose) {
            u::write_list(u::run_log, {std::string("|G(force)| ="), gradnorm});
            u::write_list(u::run_log, {std::string("|G(stress)|="), snorm});
        }
        gradnorm = snorm;
    };
    if (n <= 0) {
        finish();
        return;
    }
    // Comes before the branches by version, since differences of the energy work for each version
    // that pbcedisp handles.
    if (numerical_gradient) {
        if (verbose)
            u::write_list(u::run_log, {std::string("doing numerical gradient O(N^3) ...")});
        numerical(s, n, xyz, iz, g, energy, stress, cell, reps_pair, reps_cn);
        finish();
        return;
    }
    const Reference_tables& t = *s.tables;
    double d[3];
    if (s.version == 2) {
        if (verbose)
            u::write_list(u::run_log, {std::string("doing analytical gradient D-old O(N^2) ...")});
        const Box b(cell, reps_pair);
        for (int i = 0; i < n; ++i) {
            for (int j = i + 1; j < n; ++j) {
                const double c6 = t.at(iz[j], iz[i], 1, 1).c6;
                const double r0 = s.sr6 * r0_of(s.r0, iz[j], iz[i]);
                for (int k = 0; k < b.count; ++k) {
                    image_vector(xyz, j, i, b.vec(k), d);
                    const double r2 = norm2(d);
                    if (r2 > s.pair_cutoff2)
                        continue;
                    const double r = std::sqrt(r2);
                    const kernels::D2_slope e = kernels::d2_slope(s.alpha6, r, r0);
                    // The energy is gathered with positive sign in this branch and negated once
                    // after the loops.
                    energy += s.s6 * c6 * e.e;
                    const double x = s.s6 * c6 * e.dedr; // -dE/dr
                    for (int c = 0; c < 3; ++c) {
                        g[3 * i + c] -= x * d[c] / r;
                        g[3 * j + c] += x * d[c] / r;
                    }
                    add_virial(virial, x, d, r);
                }
            }
            const double c6 = t.at(iz[i], iz[i], 1, 1).c6;
            const double r0 = s.sr6 * r0_of(s.r0, iz[i], iz[i]);
            for (int k = 0; k < b.count; ++k) {
                const double r2 = norm2(b.vec(k));
                if (k == b.zero() || r2 > s.pair_cutoff2)
                    continue;
                const double r = std::sqrt(r2);
                const kernels::D2_slope e = kernels::d2_slope(s.alpha6, r, r0);
                energy += 0.5 * s.s6 * c6 * e.e;
                // An atom moves together with its images, so these distances give no force on it.
                // They do change with the cell and therefore enter the virial, with the factor 0.5
                // for T and -T.
                add_virial(virial, 0.5 * s.s6 * c6 * e.dedr, b.vec(k), r);
            }
        }
        lattice_derivative(virial, cell, stress);
        energy = -energy;
        finish();
        return;
    }
    if (s.version < 3 || s.version > 6) {
        finish();
        return;
    }
    if (verbose)
        u::write_list(u::run_log, {std::string("doing analytical gradient O(N^2) ...")});
    // The distance-derivative table covers the pair and the three-body images, so a
    // coordination-number cut-off beyond the pair cut-off loses nothing.
    const Reps rd = {std::max(reps_pair[0], reps_cn[0]), std::max(reps_pair[1], reps_cn[1]),
                     std::max(reps_pair[2], reps_cn[2])};
    // The last loop needs the larger radius, because a distance may matter through the pair term,
    // the three-body term or the coordination number.
    const double upper2 = std::max(s.pair_cutoff2, s.cn_cutoff2);
    const Box b(cell, rd);
    const auto& q = r2r4();
    const auto& rc = rcov();
    const auto un = static_cast<std::size_t>(n);
    // h[i] collects -dE/dCN of atom i from the pair and triple terms. dself[i] is the total change
    // of the C6 of atom i with its own images, where both coordination numbers are the same
    // variable.
    std::vector<double> cn(un), h(un, 0.0), dself(un, 0.0);
    pbcncoord(n, rc, iz, xyz, cell, reps_cn, s.cn_cutoff2, cn);
    const std::size_t npair = un * (un + 1) / 2;
    // c6_pair is symmetric and packed, but dc6 is a full square: entry n i + j is the derivative
    // of C6(i, j) with respect to the coordination number of i, which differs from that for j.
    std::vector<double> c6_pair(npair), dc6(un * un);
    // Holds -dE/dr at fixed C6 for each pair and translation. It dominates the memory: 100 atoms
    // and 343 translations need 5050 * 343 entries, about 14 MB.
    std::vector<double> drij(npair * static_cast<std::size_t>(b.count), 0.0);
    const auto slot = [&](int ti, int pair) {
        return static_cast<std::size_t>(pair) * static_cast<std::size_t>(b.count) +
               static_cast<std::size_t>(ti);
    };
    // Here the first atom is the larger one, as in each_triple and in the final loop. All three
    // must agree, since a table slot stands for x_j - x_i + T, and the reversed order would belong
    // to -T.
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j <= i; ++j) {
            const int zi = iz[i], zj = iz[j];
            double c6 = 0, d1 = 0, d2 = 0;
            get_dc6_dcnij(t, t.n_ref[zi - 1], t.n_ref[zj - 1], cn[i], cn[j], zi, zj, c6, d1, d2);
            const int p = pair_index(i, j);
            c6_pair[static_cast<std::size_t>(p)] = c6;
            dc6[un * i + j] = d1;
            dc6[un * j + i] = d2;
            const double r0 = r0_of(s.r0, zi, zj);
            const double qq = q[zi - 1] * q[zj - 1];
            for (int k = 0; k < b.count; ++k) {
                double r2;
                if (j == i) {
                    r2 = norm2(b.vec(k));
                    // The lower bound excludes the zero translation, whose length is zero, without
                    // an index test.
                    if (!(r2 > 0.10000000149011612 && r2 < s.pair_cutoff2))
                        continue;
                } else {
                    image_vector(xyz, i, j, b.vec(k), d);
                    r2 = norm2(d);
                    if (r2 > s.pair_cutoff2)
                        continue;
                }
                const kernels::Pair_slope e = kernels::pair_slope(s, std::sqrt(r2), r0, qq, c6);
                const double w = j == i ? 0.5 : 1.0;
                // A plain assignment is enough because each slot is reached once here. The triples
                // subtract from the same slots later, so this loop has to run before them.
                drij[slot(k, p)] = w * e.x;
                energy -= w * c6 * e.p;
                if (j == i) {
                    h[i] += (d1 + d2) * 0.5 * e.p;
                } else {
                    h[i] += d1 * e.p;
                    h[j] += d2 * e.p;
                }
            }
            if (j == i)
                dself[i] = d1 + d2;
        }
    }
    if (!s.no_three_body) {
        // Triples are enumerated in their own box. The table's box is at least as wide in each
        // direction, so each of these translations has a place there, though usually under a
        // different index.
        const Box bc(cell, reps_cn);
        // Translation of the three-body box in the table's box.
        std::vector<int> to_d(static_cast<std::size_t>(bc.count));
        for (int k = 0; k < bc.count; ++k) {
            const int* c = &bc.comp[3 * static_cast<std::size_t>(k)];
            to_d[static_cast<std::size_t>(k)] = b.index(c[0], c[1], c[2]);
        }
        // Index of T' - T in the table's box, needed for the side between the second and third
        // members. The restriction in each_triple keeps the difference in range.
        const auto diff = [&](int tp, int ti) {
            const int* u1 = &bc.comp[3 * static_cast<std::size_t>(tp)];
            const int* u0 = &bc.comp[3 * static_cast<std::size_t>(ti)];
            return b.index(u1[0] - u0[0], u1[1] - u0[1], u1[2] - u0[2]);
        };
        const auto c6_of = [&](int a, int c) {
            return c6_pair[static_cast<std::size_t>(pair_index(std::max(a, c), std::min(a, c)))];
        };
        // The logarithmic derivative of C6 with respect to the first atom's coordination number.
        // It is used for different atoms only; the diagonal goes through dself.
        const auto ratio = [&](int a, int c) { return dc6[un * a + c] / c6_of(a, c); };
        each_triple(
            xyz, bc, n, s.cn_cutoff2,
            [&](int block, int i, int j, int k, int ti, int tp, double A, double B, double C) {
                const Triple_pairs p = pairs_of(block, i, j, k);
                const double c9 =
                    std::sqrt(c6_of(p.a1, p.a2) * c6_of(p.b1, p.b2) * c6_of(p.c1, p.c2));
                const double qv = std::sqrt(A) / r0_of(s.r0, iz[p.a1], iz[p.a2]) * std::sqrt(B) /
                                  r0_of(s.r0, iz[p.b1], iz[p.b2]) * std::sqrt(C) /
                                  r0_of(s.r0, iz[p.c1], iz[p.c2]);
                const double tt = std::pow(0.75 * std::pow(qv, 1.0 / 3.0), -16.0);
                const kernels::Triple_slope e = kernels::triple_slope(A, B, C, c9, tt, 16.0);
                const double w = block_weight[block];
                energy += w * e.e3;
                // Each side is booked under its own translation: A under T, B under T' and C under
                // T' - T. The slopes are subtracted because the table holds -dE/dr.
                drij[slot(to_d[static_cast<std::size_t>(ti)],
                          pair_index(std::max(p.a1, p.a2), std::min(p.a1, p.a2)))] -= w * e.xa;
                drij[slot(to_d[static_cast<std::size_t>(tp)],
                          pair_index(std::max(p.b1, p.b2), std::min(p.b1, p.b2)))] -= w * e.xb;
                drij[slot(diff(tp, ti), pair_index(std::max(p.c1, p.c2), std::min(p.c1, p.c2)))] -=
                    w * e.xc;
                // The factor 0.5 comes from the square root in C9: its relative change is half the
                // sum of the relative changes of the three C6 values. Each case below adds up, for
                // each atom, the pairs in which it occurs.
                const double f = 0.5 * w * e.e3;
                switch (block) {
                case 1:
                    h[i] -= f * (ratio(i, j) + ratio(i, k));
                    h[j] -= f * (ratio(j, i) + ratio(j, k));
                    h[k] -= f * (ratio(k, i) + ratio(k, j));
                    break;
                case 2:
                    // The pairs are (i, i), (i, j) and (i, j), so i enters through its own C6 once
                    // and through the mixed one twice, while j enters through the mixed one twice.
                    h[i] -= f * (dself[i] / c6_of(i, i) + 2.0 * ratio(i, j));
                    h[j] -= f * 2.0 * ratio(j, i);
                    break;
                case 3:
                    h[i] -= f * 2.0 * ratio(i, j);
                    h[j] -= f * (2.0 * ratio(j, i) + dself[j] / c6_of(j, j));
                    break;
                default:
                    h[i] -= f * 3.0 * dself[i] / c6_of(i, i);
                    break;
                }
            });
    }
    // Turns the collected derivatives into forces. This cannot be merged with the loops above,
    // because h must first contain the contributions of all pairs and triples.
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < i; ++j) {
            const double rco = rc[iz[i] - 1] + rc[iz[j] - 1];
            const int p = pair_index(i, j);
            for (int k = 0; k < b.count; ++k) {
                image_vector(xyz, i, j, b.vec(k), d);
                const double r2 = norm2(d);
                if (r2 < 0.5 || r2 > upper2)
                    continue;
                const double r = std::sqrt(r2);
                // pbcncoord counts no neighbour beyond this radius, so the slope is taken as zero
                // there too.
                const double dc = r2 < s.cn_cutoff2 ? kernels::dcount(r, rco) : 0.0;
                // The chain rule: the distance changes the coordination numbers of both atoms, and
                // to that is added the slope at fixed C6. x is -dE/dr, and d points from i to j,
                // which gives the plus sign for i below.
                const double x = dc * (h[i] + h[j]) + drij[slot(k, p)];
                for (int c = 0; c < 3; ++c) {
                    g[3 * i + c] += x * d[c] / r;
                    g[3 * j + c] -= x * d[c] / r;
                }
                add_virial(virial, x, d, r);
            }
        }
        const double rco = 2.0 * rc[iz[i] - 1];
        const int p = pair_index(i, i);
        for (int k = 0; k < b.count; ++k) {
            if (k == b.zero())
                continue;
            const double r2 = norm2(b.vec(k));
            const double r = std::sqrt(r2);
            const double dc = r2 < s.cn_cutoff2 ? kernels::dcount(r, rco) : 0.0;
            // h[i] enters once, not twice, because T and -T are both visited and each adds one
            // neighbour to atom i. The table value already carries its factor 0.5.
            const double x = dc * h[i] + drij[slot(k, p)];
            if (x != 0.0)
                add_virial(virial, x, b.vec(k), r);
        }
    }
    // The virial is complete only now, and finish reads the stress, so the order of these two
    // calls matters.
    lattice_derivative(virial, cell, stress);
    finish();
}

} // namespace zarku::dftd3_core

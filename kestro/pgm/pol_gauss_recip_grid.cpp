// The building blocks of the pGM reciprocal sum: frame transforms, splines, grid fills and
// gathers, and the kernel with its virial.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "kestro/amoeba/amoeba_mpole_xform.h"
#include "kestro/ewald/ew_bspline.h"
#include "kestro/pgm/pol_gauss_recip.h"

namespace kestro::pol_gauss_recip {

namespace {

// Spreads atomic multipoles on a periodic grid with B-spline weights, applies the Ewald kernel to
// the grid's spectrum and gathers potentials and their derivatives back at the atoms. Fractional
// quantities are measured in grid spacings, so one matrix and its transpose carry multipoles in
// and derivatives out. The spline tables must be filled before any spreading or gathering, and
// both sides must use the same tables. Between a fill and a gather the caller transforms the grid,
// applies the kernel and transforms back. The functions here keep no state of their own; the
// caller passes all arrays.
constexpr double pi = std::numbers::pi;

// The grid points of one atom along one axis, wrapped into 0 .. nfft - 1.
inline void wrapped(std::int32_t first, int order, int nfft, int* idx) {
    // The remainder of a negative number is negative in C++, hence the correction. With first =
    // -3, order 5 and 8 points, (-2) % 8 = -2 becomes 6 and the indices are 6, 7, 0, 1, 2.
    int k = (first + 1) % nfft;
    if (k < 0)
        k += nfft;
    for (int i = 0; i < order; ++i) {
        idx[i] = k;
        if (++k == nfft)
            k = 0;
    }
}

// Signed frequency of stored index k (0-based) on an axis of n points.
inline int frequency(int k, int n) {
    // For n = 8, indices 0 to 3 stay and 4 to 7 become -4 to -1; for n = 5, indices 3 and 4 become
    // -2 and -1.
    return k < (n + 1) / 2 ? k : k - n;
}

// Per atom: the point indices and the weight rows of the three axes, contiguous per row.
struct Atom_points {
    int idx[3][max_order];
    // The tables interleave four values per point; here each derivative gets its own row so that
    // the inner loops read neighbouring values. The third derivative is not copied, as no fill or
    // gather below uses it.
    double w[3][3][max_order]; // axis, derivative 0..2, point
    Atom_points(const Grid& g, const Splines& s, std::int32_t atom) {
        const int nfft[3] = {g.nfft1, g.nfft2, g.nfft3};
        const int n = s.order;
        for (int a = 0; a < 3; ++a) {
            wrapped(s.first[3 * atom + a], n, nfft[a], idx[a]);
            const double* t = s.theta[a] + 4 * std::size_t(n) * atom;
            for (int k = 0; k < n; ++k)
                for (int d = 0; d < 3; ++d)
                    w[a][d][k] = t[4 * k + d];
        }
    }
};

} // namespace

void pgm_recip_xform_matrices(const Grid& g, std::span<const double, 9> recip, Mat3& c2f,
                              Mat3& f2c) {
    const int nfft[3] = {g.nfft1, g.nfft2, g.nfft3};
    for (int a = 0; a < 3; ++a)
        for (int k = 0; k < 3; ++k) {
            // The derivative of grid coordinate a with respect to Cartesian component k. With 32
            // points on a cubic cell of edge 16, 32 / 16 = 2 spacings per length unit, so a dipole
            // component of 0.5 becomes 1.
            const double v = nfft[a] * recip[k + 3 * a];
            c2f[a + 3 * k] = v;
            f2c[k + 3 * a] = v;
        }
}

void pgm_recip_dip_to_frac_dip(std::int32_t n, const Mat3& c2f, std::span<const double> dip,
                               std::span<double> frac) {
    for (std::size_t i = 0; i < std::size_t(std::max(n, 0)); ++i) {
        const double* d = &dip[3 * i];
        // Row a of the column-major matrix lies at a, a + 3, a + 6. The result overwrites frac.
        for (int a = 0; a < 3; ++a)
            frac[3 * i + a] = c2f[a] * d[0] + c2f[a + 3] * d[1] + c2f[a + 6] * d[2];
    }
}

void pgm_recip_fdip_to_cdip_field(std::int32_t n, const Mat3& f2c, std::span<const double> frac,
                                  std::span<double> field) {
    for (std::size_t i = 0; i < std::size_t(std::max(n, 0)); ++i) {
        const double* f = &frac[3 * i];
        for (int k = 0; k < 3; ++k)
            field[3 * i + k] += f2c[k] * f[0] + f2c[k + 3] * f[1] + f2c[k + 6] * f[2];
    }
}

void pgm_recip_global_to_fractional(std::int32_t n, const Mat3& c2f, std::span<const double> global,
                                    std::span<double> frac) {
    double m[100];
    // The 10 x 10 matrix depends only on the cell and grid, so one serves all atoms.
    xform_mpole_matrix(c2f, m, 10);
    for (std::size_t i = 0; i < std::size_t(std::max(n, 0)); ++i)
        xform_mpole(m, 10, global.subspan(10 * i, 10), frac.subspan(10 * i, 10), 10);
}

void pgm_recip_tot_phi_grad(std::int32_t n, const Mat3& f2c, std::span<const double> perm,
                            std::span<double> ind, std::span<double> cart) {
    // Finds the packed row of second derivative (a, b) in either order: both (0, 1) and (1, 0)
    // give row 7.
    constexpr int row[3][3] = {{4, 7, 8}, {7, 5, 9}, {8, 9, 6}};
    constexpr int pair[6][2] = {{0, 0}, {1, 1}, {2, 2}, {0, 1}, {0, 2}, {1, 2}};
    for (std::size_t i = 0; i < std::size_t(std::max(n, 0)); ++i) {
        double* phi = &ind[20 * i];
        // ind is changed in place, so after the call it holds the total in fractional form;
        // running this twice on the same data would add the permanent part twice.
        for (int r = 0; r < 10; ++r)
            phi[r] += perm[20 * i + r];
        double* c = &cart[10 * i];
        c[0] = phi[0];
        for (int k = 0; k < 3; ++k)
            c[1 + k] = f2c[k] * phi[1] + f2c[k + 3] * phi[2] + f2c[k + 6] * phi[3];
        for (int s = 0; s < 6; ++s) {
            const int k = pair[s][0], l = pair[s][1];
            double v = 0.0;
            // Second derivatives take the matrix once for each index, and the full double sum
            // counts mixed terms in both orders. For a diagonal matrix with entries 2, the xy
            // value is 2 * 2 * phi[7].
            for (int a = 0; a < 3; ++a)
                for (int b = 0; b < 3; ++b)
                    v += f2c[k + 3 * a] * f2c[l + 3 * b] * phi[row[a][b]];
            c[4 + s] = v;
        }
    }
}

void pgm_recip_bspline_fill_gen1(double t, int order, int level, double* out) {
    // Starting from zeros is what leaves the rows above the requested level at zero. The order
    // must not exceed max_order.
    double w[4][max_order] = {};
    switch (level) {
    case 0:
        ew_bspline::fill_bspline_0(t, order, w[0]);
        break;
    case 1:
        ew_bspline::fill_bspline_1(t, order, w[0], w[1]);
        break;
    case 2:
        ew_bspline::fill_bspline_2(t, order, w[0], w[1], w[2]);
        break;
    // Any level other than 0, 1 or 2 gets all three derivatives.
    default:
        ew_bspline::fill_bspline_3(t, order, w[0], w[1], w[2], w[3]);
        break;
    }
    for (int k = 0; k < order; ++k)
        for (int d = 0; d < 4; ++d)
            out[4 * k + d] = w[d][k];
}

std::int32_t pgm_recip_bspline_fill(std::int32_t n, std::span<const double> crd,
                                    std::span<const double, 9> recip, const Grid& g,
                                    std::span<double> th1, std::span<double> th2,
                                    std::span<double> th3, std::span<std::int32_t> first) {
    const int nfft[3] = {g.nfft1, g.nfft2, g.nfft3};
    double* th[3] = {th1.data(), th2.data(), th3.data()};
    const auto block = 4 * std::size_t(g.order);
    for (std::size_t i = 0; i < std::size_t(std::max(n, 0)); ++i) {
        const double* r = &crd[3 * i];
        for (int a = 0; a < 3; ++a) {
            const double w =
                recip[3 * a] * r[0] + recip[3 * a + 1] * r[1] + recip[3 * a + 2] * r[2];
            // Removing the nearest integer folds periodic images together, and 0.5 moves the range
            // to 0 .. 1. That half-cell shift is the same for every atom, so relative positions
            // stay. With w = 1.3 and 32 points: 1.3 - 1 + 0.5 = 0.8, times 32 gives 25.6.
            const double fr = nfft[a] * (w - std::round(w) + 0.5);
            // fr is not negative, so the cast rounds down. It can equal nfft, as for w = -0.5,
            // which rounds to -1 and gives 1.0; the wrapping in Atom_points takes care of that.
            const int whole = static_cast<int>(fr);
            // The first point used is one past this value. For fr = 25.6 and order 6 it stores 19,
            // so the points are 20 to 25 and the spline offset is 0.6. Negative values are allowed
            // here.
            first[3 * i + a] = whole - g.order;
            pgm_recip_bspline_fill_gen1(fr - whole, g.order, 3, th[a] + block * i);
        }
    }
    return n;
}

void pgm_recip_perm_fill_grid(const Grid& g, std::int32_t n, const Splines& s,
                              std::span<const double> frac, std::span<double> q) {
    // The grid still holds the results of earlier work, and the spreading below only adds, so
    // everything including the padding is cleared.
    std::fill(q.begin(), q.begin() + static_cast<std::ptrdiff_t>(g.size()), 0.0);
    // A line has 2 * nfftdim1 reals, not nfft1, which leaves room for the complex spectrum in the
    // same array.
    const std::size_t row = 2 * std::size_t(g.nfftdim1), plane = row * g.nfftdim2;
    const int order = s.order;
    for (std::int32_t i = 0; i < n; ++i) {
        const double* f = &frac[10 * std::size_t(i)];
        const Atom_points p(g, s, i);
        for (int k3 = 0; k3 < order; ++k3) {
            const double t3 = p.w[2][0][k3], u3 = p.w[2][1][k3], v3 = p.w[2][2][k3];
            double* pl = q.data() + plane * p.idx[2][k3];
            for (int k2 = 0; k2 < order; ++k2) {
                const double t2 = p.w[1][0][k2], u2 = p.w[1][1][k2], v2 = p.w[1][2][k2];
                // The weights of theta1, theta1' and theta1'' along this line.
                const double c0 = f[0] * t2 * t3 + f[2] * u2 * t3 + f[3] * t2 * u3 +
                                  f[5] * v2 * t3 + f[6] * t2 * v3 + f[9] * u2 * u3;
                // Each multipole component multiplies the spline derivative of its own kind: f[7],
                // the 12 component, takes the first derivative on axes 1 and 2 and the plain
                // weight on axis 3. gather_ten uses the same products, so the component numbering
                // must change in both together.
                const double c1 = f[1] * t2 * t3 + f[7] * u2 * t3 + f[8] * t2 * u3;
                const double c2 = f[4] * t2 * t3;
                double* line = pl + row * p.idx[1][k2];
                for (int k1 = 0; k1 < order; ++k1)
                    line[p.idx[0][k1]] +=
                        c0 * p.w[0][0][k1] + c1 * p.w[0][1][k1] + c2 * p.w[0][2][k1];
            }
        }
    }
}

void pgm_recip_dipole_fill_grid(const Grid& g, std::int32_t n, const Splines& s,
                                std::span<const double> frac, std::span<double> q) {
    std::fill(q.begin(), q.begin() + static_cast<std::ptrdiff_t>(g.size()), 0.0);
    // Same spreading as for the ten-component multipoles, with only the three dipole terms kept.
    const std::size_t row = 2 * std::size_t(g.nfftdim1), plane = row * g.nfftdim2;
    const int order = s.order;
    for (std::int32_t i = 0; i < n; ++i) {
        const double* d = &frac[3 * std::size_t(i)];
        const Atom_points p(g, s, i);
        for (int k3 = 0; k3 < order; ++k3) {
            const double t3 = p.w[2][0][k3], u3 = p.w[2][1][k3];
            double* pl = q.data() + plane * p.idx[2][k3];
            for (int k2 = 0; k2 < order; ++k2) {
                const double t2 = p.w[1][0][k2], u2 = p.w[1][1][k2];
                // Dipole components 2 and 3 share the plain weight on axis 1; component 1 needs
                // the derivative there, so it goes into c1.
                const double c0 = d[1] * u2 * t3 + d[2] * t2 * u3;
                const double c1 = d[0] * t2 * t3;
                double* line = pl + row * p.idx[1][k2];
                for (int k1 = 0; k1 < order; ++k1)
                    line[p.idx[0][k1]] += c0 * p.w[0][0][k1] + c1 * p.w[0][1][k1];
            }
        }
    }
}

namespace {

// Rows 1..10 of one atom's potential and derivatives.
void gather_ten(const Grid& g, const Splines& s, std::int32_t i, const double* q, double* phi) {
    const std::size_t row = 2 * std::size_t(g.nfftdim1), plane = row * g.nfftdim2;
    const int order = s.order;
    const Atom_points p(g, s, i);
    double r[10] = {};
    for (int k3 = 0; k3 < order; ++k3) {
        const double t3 = p.w[2][0][k3], u3 = p.w[2][1][k3], v3 = p.w[2][2][k3];
        const double* pl = q + plane * p.idx[2][k3];
        for (int k2 = 0; k2 < order; ++k2) {
            const double t2 = p.w[1][0][k2], u2 = p.w[1][1][k2], v2 = p.w[1][2][k2];
            const double* line = pl + row * p.idx[1][k2];
            // Sums along axis 1 with the weight and its two derivatives. All ten rows then follow
            // from these three numbers, which keeps the innermost loop short.
            double s0 = 0, s1 = 0, s2 = 0;
            for (int k1 = 0; k1 < order; ++k1) {
                const double v = line[p.idx[0][k1]];
                s0 += p.w[0][0][k1] * v;
                s1 += p.w[0][1][k1] * v;
                s2 += p.w[0][2][k1] * v;
            }
            const double tt = t2 * t3;
            // Rows are numbered like the multipoles in the fill: potential, three first
            // derivatives, then 11, 22, 33, 12, 13, 23, all per grid spacing and not yet
            // Cartesian.
            r[0] += s0 * tt;
            r[1] += s1 * tt;
            r[2] += s0 * u2 * t3;
            r[3] += s0 * t2 * u3;
            r[4] += s2 * tt;
            r[5] += s0 * v2 * t3;
            r[6] += s0 * t2 * v3;
            r[7] += s1 * u2 * t3;
            r[8] += s1 * t2 * u3;
            r[9] += s0 * u2 * u3;
        }
    }
    std::copy(r, r + 10, phi);
    std::fill(phi + 10, phi + 20, 0.0);
}

} // namespace

void pgm_recip_get_ind_f_fields(const Grid& g, std::int32_t n, const Splines& s,
                                std::span<const double> q, std::span<double> phi) {
    for (std::int32_t i = 0; i < n; ++i)
        gather_ten(g, s, i, q.data(), &phi[20 * std::size_t(i)]);
}

void pgm_recip_get_perm_f_field(const Grid& g, std::int32_t n, const Splines& s,
                                std::span<const double> q, std::span<double> phi,
                                std::span<double> fd) {
    for (std::int32_t i = 0; i < n; ++i) {
        double* p = &phi[20 * std::size_t(i)];
        gather_ten(g, s, i, q.data(), p);
        // Rows 1 to 3 are the first derivatives, handed out separately so the field needs no
        // second gather.
        std::copy(p + 1, p + 4, &fd[3 * std::size_t(i)]);
    }
}

void pgm_recip_get_dip_f_fields(const Grid& g, std::int32_t n, const Splines& s,
                                std::span<const double> q, std::span<double> fd) {
    const std::size_t row = 2 * std::size_t(g.nfftdim1), plane = row * g.nfftdim2;
    const int order = s.order;
    for (std::int32_t i = 0; i < n; ++i) {
        const Atom_points p(g, s, i);
        // Only the gradient is summed, without the potential and second derivatives, which makes
        // this cheaper than gather_ten for repeated dipole fields.
        double f1 = 0, f2 = 0, f3 = 0;
        for (int k3 = 0; k3 < order; ++k3) {
            const double t3 = p.w[2][0][k3], u3 = p.w[2][1][k3];
            const double* pl = q.data() + plane * p.idx[2][k3];
            for (int k2 = 0; k2 < order; ++k2) {
                const double t2 = p.w[1][0][k2], u2 = p.w[1][1][k2];
                const double* line = pl + row * p.idx[1][k2];
                double s0 = 0, s1 = 0;
                for (int k1 = 0; k1 < order; ++k1) {
                    const double v = line[p.idx[0][k1]];
                    s0 += p.w[0][0][k1] * v;
                    s1 += p.w[0][1][k1] * v;
                }
                f1 += s1 * t2 * t3;
                f2 += s0 * u2 * t3;
                f3 += s0 * t2 * u3;
            }
        }
        double* f = &fd[3 * std::size_t(i)];
        f[0] = f1;
        f[1] = f2;
        f[2] = f3;
    }
}

namespace {

// Every stored wave vector except the zero one: fn(spectrum index, k1 (0-based), m, |m|^2).
template <class Fn>
void each_wave_vector(const Grid& g, std::span<const double, 9> recip, Fn&& fn) {
    // The grid is real, so the values at the opposite wave vectors are complex conjugates and only
    // 0 .. nfft1 / 2 is visited on axis 1. With 8 points that is k1 = 0 to 4.
    const int h1 = g.nfft1 / 2;
    for (int k2 = 0; k2 < g.nfft2; ++k2) {
        const int m2 = frequency(k2, g.nfft2);
        for (int k1 = 0; k1 <= h1; ++k1) {
            const int m1 = frequency(k1, g.nfft1);
            // Axis 3 runs fastest and axis 1 is padded to nfftdim1. With nfft3 = 8 and nfftdim1 =
            // 5, k1 = 1, k2 = 2, k3 = 3 lands at 8 * (1 + 5 * 2) + 3 = 91.
            const std::size_t base = std::size_t(g.nfft3) * (k1 + std::size_t(g.nfftdim1) * k2);
            // Starting at 1 on the first line leaves out the zero vector, for which callers would
            // divide by a zero |m|^2.
            for (int k3 = (k1 == 0 && k2 == 0) ? 1 : 0; k3 < g.nfft3; ++k3) {
                const int m3 = frequency(k3, g.nfft3);
                double m[3];
                for (int a = 0; a < 3; ++a)
                    m[a] = m1 * recip[a] + m2 * recip[a + 3] + m3 * recip[a + 6];
                fn(base + k3, k1, k2, k3, m, m[0] * m[0] + m[1] * m[1] + m[2] * m[2]);
            }
        }
    }
}

} // namespace

void pgm_recip_get_g_q(const Grid& g, const Moduli& b, std::span<const double, 9> recip,
                       double volume, double beta, std::span<double> gf, std::span<double> q) {
    const double fac = pi * pi / (beta * beta), denom = pi * volume;
    // The loop never reaches the zero vector, so its entries are set here. With that term at zero
    // the grid potential averages to zero.
    gf[0] = 0.0;
    q[0] = q[1] = 0.0;
    each_wave_vector(
        g, recip, [&](std::size_t at, int k1, int k2, int k3, const double*, double msq) {
            const double v = b.b1[k1] * b.b2[k2] * b.b3[k3] * std::exp(-fac * msq) / (denom * msq);
            // Kept for the dipole fields and the final step, which reuse it without evaluating the
            // exponential again. It must be rebuilt when the cell, grid or beta changes.
            gf[at] = v;
            // The kernel is real, so the real and imaginary parts at 2 * at and 2 * at + 1 take
            // the same factor.
            q[2 * at] *= v;
            q[2 * at + 1] *= v;
        });
}

void pgm_recip_g_times_q(const Grid& g, std::span<const double> gf, std::span<double> q) {
    q[0] = q[1] = 0.0;
    const std::size_t n = g.spectrum();
    // A plain run over the storage, without wave vectors. Slots past nfft1 / 2 on axis 1 are not
    // written by pgm_recip_get_g_q and keep the 0 given at allocation.
    for (std::size_t at = 1; at < n; ++at) {
        q[2 * at] *= gf[at];
        q[2 * at + 1] *= gf[at];
    }
}

void pgm_recip_scalar_sum(const Grid& g, std::span<const double, 9> recip, double beta,
                          std::span<const double> gf, std::span<const double> perm,
                          std::span<double> ind, std::span<double> virial) {
    const double fac = pi * pi / (beta * beta);
    const int h1 = g.nfft1 / 2;
    double s[6] = {}; // xx yy zz xy xz yz
    each_wave_vector(g, recip, [&](std::size_t at, int k1, int, int, const double* m, double msq) {
        // The sum is read before ind is scaled below. Both spectra must come in without the
        // kernel, since e applies it once to the squared magnitude.
        const double re = perm[2 * at] + ind[2 * at], im = perm[2 * at + 1] + ind[2 * at + 1];
        // Planes 0 and nfft1/2 hold their own conjugates; every other plane stands for two.
        const double mult = (k1 == 0 || k1 == h1) ? 1.0 : 2.0;
        const double e = gf[at] * mult * (re * re + im * im);
        // Minus twice the derivative of ln G with respect to msq; the -1 on the diagonal comes
        // from the volume in G. For msq = 0.25 and fac * msq = 1, v = 2 * 2 / 0.25 = 16, so m =
        // (0.5, 0, 0) gives 16 * 0.25 - 1 = 3 for xx and -1 for yy and zz.
        const double v = 2.0 * (1.0 + fac * msq) / msq;
        s[0] += e * (v * m[0] * m[0] - 1.0);
        s[1] += e * (v * m[1] * m[1] - 1.0);
        s[2] += e * (v * m[2] * m[2] - 1.0);
        s[3] += e * v * m[0] * m[1];
        s[4] += e * v * m[0] * m[2];
        s[5] += e * v * m[1] * m[2];
        // Only the induced part is scaled, because the potential of the permanent part has already
        // been gathered.
        ind[2 * at] *= gf[at];
        ind[2 * at + 1] *= gf[at];
    });
    // The factor 0.5 is that of the electrostatic energy, half the kernel times the squared
    // spectrum. Values are added, so contributions already in virial stay.
    virial[0] += 0.5 * s[0];
    virial[4] += 0.5 * s[1];
    virial[8] += 0.5 * s[2];
    // Each mixed sum goes to both mirrored places, such as 1 and 3 for xy, so the added tensor is
    // symmetric.
    virial[1] += 0.5 * s[3];
    virial[3] += 0.5 * s[3];
    virial[2] += 0.5 * s[4];
    virial[6] += 0.5 * s[4];
    virial[5] += 0.5 * s[5];
    virial[7] += 0.5 * s[5];
}

} // namespace kestro::pol_gauss_recip

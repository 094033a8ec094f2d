// The grid machinery of the AMOEBA reciprocal sum: its arrays, the B-spline weights, spreading,
// the influence function, the convolution, the reciprocal virial and the gathers.
#include <algorithm>
#include <cmath>
#include <string>

#include "kestro/amoeba/amoeba_recip.h"
#include "kestro/core/ew_cntrl.h"
#include "kestro/core/fatal.h"
#include "lib/mexit.h"
#include "lib/units.h"

namespace kestro::amoeba_recip {

namespace {

constexpr double pi = 3.141592653589793;
constexpr double pi_sq = 9.869604401089358;

// Any old contents are dropped before the new allocation, so a remake never carries data over and
// callers must fill the array again. A failed allocation is reported through the assertion macro.
template <class T> void make(Allocatable<T>& a, std::size_t n) {
    a.release();
    if (!a.allocate(static_cast<std::int64_t>(n)))
        aass("ier==0", "kestro/amoeba_recip", __LINE__);
}

void stop_with(const char* text, int value) {
    units::write(units::run_log, "(a,i0)", {text, value});
    mexit(units::run_log, 1);
}

// The grid offsets of one atom's n points along an axis of nfft points, wrapped into 0 .. nfft-1.
inline void offsets(int init, int n, int nfft, int* p) {
    for (int t = 0; t < n; ++t) {
        int o = init + t + 1;
        if (o < 0)
            o += nfft;
        else if (o >= nfft)
            o -= nfft;
        p[t] = o;
    }
}

// Per atom: the wrapped offsets along the three axes, axis 1 as real-grid element offsets, axes
// 2 and 3 pre-multiplied by their strides.
struct Atom_points {
    int i1[max_order], i2[max_order], i3[max_order];
    Atom_points(const Grid_shape& g, const std::int32_t* init) {
        offsets(init[0], g.order, g.nfft1, i1);
        offsets(init[1], g.order, g.nfft2, i2);
        offsets(init[2], g.order, g.nfft3, i3);
        // A row along axis 1 takes 2 dim1 reals rather than nfft1, because the real grid has the
        // padded shape that its half spectrum needs. Using nfft1 here would address the wrong
        // rows.
        const int s2 = 2 * g.dim1, s3 = 2 * g.dim1 * g.dim2;
        for (int t = 0; t < g.order; ++t) {
            i2[t] *= s2;
            i3[t] *= s3;
        }
    }
};

// Integer frequency of a 1-based index along an axis of n points (the upper half negative).
inline int frequency(int index, int n) {
    return index <= (n + 1) / 2 ? index - 1 : index - 1 - n;
}

// The 20 slots of one atom gathered from `count` grids at once.
template <int Count>
void gather_full(const Grid_shape& g, const Splines& s, std::int32_t atom,
                 const double* const* grids, double* const* out) {
    const int n = g.order;
    const std::size_t stride = static_cast<std::size_t>(spline_derivs + 1) * n;
    const Atom_points pt(g, s.init_grid_ind + 3 * static_cast<std::size_t>(atom));
    const double* t1 = s.theta1 + stride * atom;
    const double* t2 = s.theta2 + stride * atom;
    const double* t3 = s.theta3 + stride * atom;
    double T[Count][20] = {};
    for (int k3 = 0; k3 < n; ++k3) {
        const double w0 = t3[4 * k3], w1 = t3[4 * k3 + 1], w2 = t3[4 * k3 + 2], w3 = t3[4 * k3 + 3];
        // These partial sums belong to one plane along axis 3, so they must start from zero for
        // each k3; T carries the totals across planes.
        double S[Count][10] = {};
        for (int k2 = 0; k2 < n; ++k2) {
            const double u0 = t2[4 * k2], u1 = t2[4 * k2 + 1], u2 = t2[4 * k2 + 2],
                         u3 = t2[4 * k2 + 3];
            const std::size_t row = static_cast<std::size_t>(pt.i2[k2] + pt.i3[k3]);
            for (int c = 0; c < Count; ++c) {
                const double* r = grids[c] + row;
                double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
                for (int k1 = 0; k1 < n; ++k1) {
                    const double q = r[pt.i1[k1]];
                    s0 += t1[4 * k1] * q;
                    s1 += t1[4 * k1 + 1] * q;
                    s2 += t1[4 * k1 + 2] * q;
                    s3 += t1[4 * k1 + 3] * q;
                }
                // The digits in the slot notes are the derivative orders along axes 1 and 2. S21,
                // for example, pairs the first-derivative weight of axis 2 (u1) with the
                // second-derivative sum of axis 1 (s2).
                double* Sc = S[c];
                Sc[0] += u0 * s0; // S00
                Sc[1] += u0 * s1; // S10
                Sc[2] += u1 * s0; // S01
                Sc[3] += u0 * s2; // S20
                Sc[4] += u2 * s0; // S02
                Sc[5] += u1 * s1; // S11
                Sc[6] += u0 * s3; // S30
                Sc[7] += u3 * s0; // S03
                Sc[8] += u1 * s2; // S21
                Sc[9] += u2 * s1; // S12
            }
        }
        for (int c = 0; c < Count; ++c) {
            const double* Sc = S[c];
            // The order of these slots is a contract with deriv1, deriv2 and deriv3 and with the
            // users of the records. Slot 111 is the axis 3 first derivative w1 times S11; slot 102
            // is w2 times S10.
            double* Tc = T[c];
            Tc[0] += w0 * Sc[0];  // 000
            Tc[1] += w0 * Sc[1];  // 100
            Tc[2] += w0 * Sc[2];  // 010
            Tc[3] += w1 * Sc[0];  // 001
            Tc[4] += w0 * Sc[3];  // 200
            Tc[5] += w0 * Sc[4];  // 020
            Tc[6] += w2 * Sc[0];  // 002
            Tc[7] += w0 * Sc[5];  // 110
            Tc[8] += w1 * Sc[1];  // 101
            Tc[9] += w1 * Sc[2];  // 011
            Tc[10] += w0 * Sc[6]; // 300
            Tc[11] += w0 * Sc[7]; // 030
            Tc[12] += w3 * Sc[0]; // 003
            Tc[13] += w0 * Sc[8]; // 210
            Tc[14] += w1 * Sc[3]; // 201
            Tc[15] += w0 * Sc[9]; // 120
            Tc[16] += w1 * Sc[4]; // 021
            Tc[17] += w2 * Sc[1]; // 102
            Tc[18] += w2 * Sc[2]; // 012
            Tc[19] += w1 * Sc[5]; // 111
        }
    }
    for (int c = 0; c < Count; ++c)
        std::copy(T[c], T[c] + 20, out[c] + 20 * static_cast<std::size_t>(atom));
}

} // namespace

// The result only points into the module arrays and owns nothing. Take it again after
// am_recip_allocate or am_recip_deallocate, since both release the storage behind it.
Splines module_splines() {
    return {theta1.data(), theta2.data(), theta3.data(), init_grid_ind.data()};
}

// All arrays are sized from the run's grid and the given atom count, so a change in either calls
// for a new allocation before the other routines run.
void am_recip_allocate(std::int32_t natom) {
    const Grid_shape g = ewald::run_pme_grid();
    make(qperm, g.grid_reals());
    make(q1, g.grid_reals());
    make(q2, g.grid_reals());
    make(g_func, g.spectrum_entries());
    // The lower limit comes from am_recip_bspline_fill_gen: the third derivative starts from the
    // column of order n - 3, and the lowest column built there has order 2, hence n >= 5. The
    // upper limit is the fixed size of Atom_points and of the scratch array in
    // am_recip_bspline_fill.
    if (g.order < min_order)
        stop_with("Spline order too small. Must be at least ", min_order);
    if (g.order > max_order)
        stop_with("Bspline_order too big! Max = ", max_order);
    // Every atom's points along an axis must be distinct grid points.
    if (std::min({g.nfft1, g.nfft2, g.nfft3}) < g.order) {
        units::write(units::run_log, "(a,3(1x,i0),a,i0)",
                     {" am_recip_allocate: the grid", g.nfft1, g.nfft2, g.nfft3,
                      " is smaller than the spline order ", g.order});
        mexit(units::run_log, 1);
    }
    if (natom < 1)
        stop_with(" am_recip_allocate: atom count ", natom);
    const std::size_t n = static_cast<std::size_t>(natom);
    // One value and three derivatives are kept per point, axis and atom: for order 5 and 1000
    // atoms that is 4 * 5 * 1000 = 20000 reals per axis.
    const std::size_t per_atom = static_cast<std::size_t>(spline_derivs + 1) * g.order * n;
    make(theta1, per_atom);
    make(theta2, per_atom);
    make(theta3, per_atom);
    make(init_grid_ind, 3 * n);
    make(fractional_multipole, 10 * n);
    make(perm_f_field, 20 * n);
    num_atoms = natom;
    // New arrays hold no splines, influence function or permanent fields, so results of an earlier
    // permanent-field step no longer count as current.
    perm_field_done = 0;
    // The bit is merged in so that a choice of fields or energy made before a remake survives;
    // am_recip_deallocate clears the whole flag.
    do_flag |= 1;
}

void am_recip_deallocate() {
    for (Allocatable<double>* a : {&theta1, &theta2, &theta3, &g_func, &qperm, &q1, &q2,
                                   &fractional_multipole, &perm_f_field})
        a->release();
    init_grid_ind.release();
    num_atoms = 0;
    do_flag = 0;
    perm_field_done = 0;
}

// Each old weight is shared between two neighbouring new ones with factors that add up to 1, for
// instance q w and q (c - 1 - w) for the last. If the old column sums to 1, the new one does too.
// It needs c >= 2, c - 1 entries in old and room for c in out.
void am_recip_bspline_one_pass_recur(double w, int c, const double* old, double* out) {
    // 1-based: new(c) = q w old(c-1); new(c-j) = q ((w+j) old(c-j-1) + (c-j-w) old(c-j));
    // new(1) = q (1-w) old(1).
    const double q = 1.0 / (c - 1);
    out[c - 1] = q * w * old[c - 2];
    for (int j = 1; j <= c - 2; ++j)
        out[c - j - 1] = q * ((w + j) * old[c - j - 2] + (c - j - w) * old[c - j - 1]);
    out[0] = q * (1.0 - w) * old[0];
}

// On entry c holds m - 1 values, on return m. Each new value is the old left neighbour minus the
// old value, with a missing neighbour counted as zero, so the results sum to zero. For {0.75,
// 0.25} and m = 3 the result is {-0.75, 0.5, 0.25}.
void am_recip_bspline_diff(double* c, int m) {
    c[m - 1] = c[m - 2];
    // The loop must run downwards: it works in place, and each step still needs the
    // undifferentiated value at the next lower position.
    for (int j = m - 1; j >= 2; --j)
        c[j - 1] = c[j - 2] - c[j - 1];
    c[0] = -c[0];
}

// The d-th derivative of the order n weights comes from differencing the order n - d weights d
// times. All orders from 2 to n are therefore built first, then the columns n - 1 .. n - dr are
// turned into derivatives in place.
void am_recip_bspline_fill_gen(double w, int n, double* scratch, int dr, double* out) {
    if (dr > 5) {
        units::write_list(units::run_log, {"spline derivs of order > 5 not implemented!"});
        mexit(units::run_log, 1);
    }
    // Column c (1-based) of S holds the c weights of order c.
    const auto col = [&](int c) { return scratch + static_cast<std::ptrdiff_t>(n) * (c - 1); };
    col(2)[0] = 1.0 - w;
    col(2)[1] = w;
    if (n >= 3) {
        // These lines are the recursion written out for order 3. With w = 0.25, column 2 is {0.75,
        // 0.25} and column 3 becomes {0.28125, 0.6875, 0.03125}, which again sums to 1.
        col(3)[2] = 0.5 * w * col(2)[1];
        col(3)[1] = 0.5 * ((w + 1.0) * col(2)[0] + (2.0 - w) * col(2)[1]);
        col(3)[0] = 0.5 * (1.0 - w) * col(2)[0];
    }
    for (int c = 4; c <= n; ++c)
        am_recip_bspline_one_pass_recur(w, c, col(c - 1), col(c));
    // This must follow the recursion, since it overwrites the columns the higher orders were built
    // from. For n = 5 and d = 3, column 2 is differenced with m = 3, 4, 5 and grows from two to
    // five entries, which fits because a column has room for n.
    for (int d = 1; d <= dr; ++d)
        for (int m = n - d + 1; m <= n; ++m)
            am_recip_bspline_diff(col(n - d), m);
    // Column n - d holds derivative d, so the values of one point, spread over several columns,
    // end up side by side, as the spreading and gathering loops read them.
    for (int t = 0; t < n; ++t)
        for (int d = 0; d <= dr; ++d)
            out[d + (dr + 1) * t] = col(n - d)[t];
}

// For each atom and axis the fractional coordinate is reduced to one cell, scaled by the grid size
// and split into a whole part, which fixes the grid points, and a remainder, which fixes the
// weights. The order n must not exceed max_order, because the scratch array is sized for it.
void am_recip_bspline_fill(std::int32_t natom, int n, int nfft1, int nfft2, int nfft3,
                           std::span<const double> crd, std::span<const double, 9> recip,
                           std::int32_t* init, double* th1, double* th2, double* th3) {
    double scratch[max_order * max_order];
    const int nfft[3] = {nfft1, nfft2, nfft3};
    double* const th[3] = {th1, th2, th3};
    const std::size_t stride = static_cast<std::size_t>(spline_derivs + 1) * n;
    for (std::int32_t i = 0; i < natom; ++i) {
        const double* r = crd.data() + 3 * static_cast<std::size_t>(i);
        for (int a = 0; a < 3; ++a) {
            const double w =
                recip[3 * a] * r[0] + recip[3 * a + 1] * r[1] + recip[3 * a + 2] * r[2];
            // Subtracting the nearest integer removes whole cells, and adding one half moves the
            // result to 0 .. 1. For w = 1.3 and nfft = 32, u is 32 * 0.8 = 25.6, so ip is 25 and
            // the spline offset 0.6. The half-cell shift is common to all atoms and leaves their
            // relative positions unchanged.
            const double u = nfft[a] * (w - std::round(w) + 0.5);
            // The test is written in negated form because comparisons with NaN are false; an
            // infinite coordinate also arrives here as NaN. The upper end is allowed: w = -0.5
            // rounds to -1 and gives u = nfft exactly, which offsets() wraps. The test must
            // precede the conversion to int.
            if (!(u >= 0.0 && u <= nfft[a]))
                fatal_line(" am_recip_bspline_fill: atom " + std::to_string(i + 1) +
                           " has a coordinate that is not finite");
            const int ip = static_cast<int>(u);
            init[3 * static_cast<std::size_t>(i) + a] = ip - n;
            am_recip_bspline_fill_gen(u - ip, n, scratch, spline_derivs, th[a] + stride * i);
        }
    }
}

// This is the transpose of the gather: the same weights that later read derivatives off a grid
// here place a multipole component on it, with the component's derivative order along each axis
// choosing the weight.
void am_recip_perm_fill_grid(std::int32_t natom, const Grid_shape& g, const Splines& s,
                             const double* fmpole, double* grid) {
    std::fill(grid, grid + g.grid_reals(), 0.0);
    const int n = g.order;
    const std::size_t stride = static_cast<std::size_t>(spline_derivs + 1) * n;
    for (std::int32_t i = 0; i < natom; ++i) {
        const Atom_points pt(g, s.init_grid_ind + 3 * static_cast<std::size_t>(i));
        const double* m = fmpole + 10 * static_cast<std::size_t>(i);
        const double* t1 = s.theta1 + stride * i;
        const double* t2 = s.theta2 + stride * i;
        const double* t3 = s.theta3 + stride * i;
        for (int k3 = 0; k3 < n; ++k3) {
            const double w0 = t3[4 * k3], w1 = t3[4 * k3 + 1], w2 = t3[4 * k3 + 2];
            // Components by their order along axis 1 once axes 2 and 3 are folded in.
            const double a0 = m[0] * w0 + m[3] * w1 + m[6] * w2, a1 = m[2] * w0 + m[9] * w1,
                         a2 = m[5] * w0;
            const double b0 = m[1] * w0 + m[8] * w1, b1 = m[7] * w0, c0 = m[4] * w0;
            for (int k2 = 0; k2 < n; ++k2) {
                const double u0 = t2[4 * k2], u1 = t2[4 * k2 + 1], u2 = t2[4 * k2 + 2];
                const double c_0 = a0 * u0 + a1 * u1 + a2 * u2;
                const double c_1 = b0 * u0 + b1 * u1;
                const double c_2 = c0 * u0;
                double* row = grid + pt.i2[k2] + pt.i3[k3];
                for (int k1 = 0; k1 < n; ++k1)
                    row[pt.i1[k1]] +=
                        c_0 * t1[4 * k1] + c_1 * t1[4 * k1 + 1] + c_2 * t1[4 * k1 + 2];
            }
        }
    }
}

// Both dipole sets belong to the same atoms, so one sweep shares their points and weights. Atoms
// with is_pol 0 add nothing, and their dipole entries are not read.
void am_recip_dipole_fill_grids(std::int32_t natom, const Grid_shape& g, const Splines& s,
                                const std::int32_t* is_pol, const double* fdip1,
                                const double* fdip2, double* grid1, double* grid2) {
    std::fill(grid1, grid1 + g.grid_reals(), 0.0);
    std::fill(grid2, grid2 + g.grid_reals(), 0.0);
    const int n = g.order;
    const std::size_t stride = static_cast<std::size_t>(spline_derivs + 1) * n;
    for (std::int32_t i = 0; i < natom; ++i) {
        if (is_pol[i] == 0)
            continue;
        const Atom_points pt(g, s.init_grid_ind + 3 * static_cast<std::size_t>(i));
        const double* d = fdip1 + 3 * static_cast<std::size_t>(i);
        const double* p = fdip2 + 3 * static_cast<std::size_t>(i);
        const double* t1 = s.theta1 + stride * i;
        const double* t2 = s.theta2 + stride * i;
        const double* t3 = s.theta3 + stride * i;
        for (int k3 = 0; k3 < n; ++k3) {
            const double w0 = t3[4 * k3], w1 = t3[4 * k3 + 1];
            for (int k2 = 0; k2 < n; ++k2) {
                const double u0 = t2[4 * k2], u1 = t2[4 * k2 + 1];
                // Each term carries exactly one first-derivative weight, along the dipole
                // component's own axis. d0 and p0 collect the components along axes 2 and 3, which
                // use the plain axis 1 weight; d1 and p1 need its derivative.
                const double d0 = d[1] * u1 * w0 + d[2] * u0 * w1, d1 = d[0] * u0 * w0;
                const double p0 = p[1] * u1 * w0 + p[2] * u0 * w1, p1 = p[0] * u0 * w0;
                const std::size_t row = static_cast<std::size_t>(pt.i2[k2] + pt.i3[k3]);
                double* r1 = grid1 + row;
                double* r2 = grid2 + row;
                for (int k1 = 0; k1 < n; ++k1) {
                    const double v0 = t1[4 * k1], v1 = t1[4 * k1 + 1];
                    r1[pt.i1[k1]] += d0 * v0 + d1 * v1;
                    r2[pt.i1[k1]] += p0 * v0 + p1 * v1;
                }
            }
        }
    }
}

// The result depends on the cell, beta and the grid but not on the atoms. Each element is the
// product of the three prefactors and exp(-pi^2 m^2 / beta^2) / (pi V m^2), so volume and beta
// must be nonzero.
void am_recip_get_recip_gfunc(const double* prefac1, const double* prefac2, const double* prefac3,
                              std::span<const double, 9> recip, double volume, double beta,
                              const Grid_shape& g, double* gfunc) {
    const int half = g.nfft1 / 2;
    const double fac = pi_sq / (beta * beta), denom = 1.0 / (pi * volume);
    for (int i = 1; i <= g.nfft2; ++i) {
        const int m2 = frequency(i, g.nfft2);
        for (int k = 1; k <= half + 1; ++k) {
            // The last stored plane takes the negative frequency, in line with frequency(): for
            // nfft1 = 8, k = 1 .. 5 stands for m1 = 0, 1, 2, 3, -4.
            const int m1 = k <= half ? k - 1 : -half;
            double* line = gfunc + static_cast<std::size_t>(g.nfft3) *
                                       (static_cast<std::size_t>(k - 1) +
                                        static_cast<std::size_t>(g.dim1) * (i - 1));
            const double p12 = prefac1[k - 1] * prefac2[i - 1] * denom;
            // At i = k = j = 1 the reciprocal vector is zero and the division by msq would fail.
            // am_recip_g_times_q and am_recip_scalar_sum start at the same index and so never read
            // that unset element.
            for (int j = (i == 1 && k == 1) ? 2 : 1; j <= g.nfft3; ++j) {
                const int m3 = frequency(j, g.nfft3);
                double msq = 0;
                for (int c = 0; c < 3; ++c) {
                    const double h = recip[c] * m1 + recip[c + 3] * m2 + recip[c + 6] * m3;
                    msq += h * h;
                }
                line[j - 1] = p12 * prefac3[j - 1] * std::exp(-fac * msq) / msq;
            }
        }
    }
}

void am_recip_g_times_q(const Grid_shape& g, const double* gfunc, double* q) {
    // The m = 0 term is dropped from the sum, and its real and imaginary parts must be cleared
    // here because the loop below skips them.
    q[0] = q[1] = 0.0;
    const int half = g.nfft1 / 2;
    for (int i = 1; i <= g.nfft2; ++i)
        for (int k = 1; k <= half + 1; ++k) {
            const std::size_t line =
                static_cast<std::size_t>(g.nfft3) *
                (static_cast<std::size_t>(k - 1) + static_cast<std::size_t>(g.dim1) * (i - 1));
            for (int j = (i == 1 && k == 1) ? 2 : 1; j <= g.nfft3; ++j) {
                const double f = gfunc[line + j - 1];
                // The influence function is real with one value per complex element, so the same
                // index is doubled for q. Scaling both parts by one factor keeps the phase.
                double* z = q + 2 * (line + j - 1);
                z[0] *= f;
                z[1] *= f;
            }
        }
}

// The energy sum is not returned; its terms only feed the virial. P is left unscaled. The m = 0
// elements of G1 and G2 are left as they are; for grids spread by am_recip_dipole_fill_grids they
// vanish up to rounding, because first-derivative weights sum to zero along their axis.
void am_recip_scalar_sum(std::span<const double, 9> recip, double beta, const Grid_shape& g,
                         const double* gfunc, const double* p, double* g1, double* g2,
                         double* vir) {
    const int half = g.nfft1 / 2;
    const double fac = pi_sq / (beta * beta);
    double a11 = 0, a22 = 0, a33 = 0, a12 = 0, a13 = 0, a23 = 0;
    for (int i = 1; i <= g.nfft2; ++i) {
        const int m2 = frequency(i, g.nfft2);
        for (int k = 1; k <= half + 1; ++k) {
            const int m1 = k <= half ? k - 1 : -half;
            // The m1 = 0 and m1 = -nfft1/2 planes hold their own mirror images.
            const double f = (k == 1 || k == half + 1) ? 1.0 : 2.0;
            const std::size_t line =
                static_cast<std::size_t>(g.nfft3) *
                (static_cast<std::size_t>(k - 1) + static_cast<std::size_t>(g.dim1) * (i - 1));
            for (int j = (i == 1 && k == 1) ? 2 : 1; j <= g.nfft3; ++j) {
                const int m3 = frequency(j, g.nfft3);
                double h[3];
                for (int c = 0; c < 3; ++c)
                    h[c] = recip[c] * m1 + recip[c + 3] * m2 + recip[c + 6] * m3;
                const double msq = h[0] * h[0] + h[1] * h[1] + h[2] * h[2];
                const std::size_t at = 2 * (line + j - 1);
                const double gf = gfunc[line + j - 1];
                const double re1 = p[at] + g1[at], im1 = p[at + 1] + g1[at + 1];
                const double re2 = p[at] + g2[at], im2 = p[at + 1] + g2[at + 1];
                const double e = gf * f * (re1 * re2 + im1 * im2);
                // The factor comes from the dependence of exp(-fac m^2) / m^2 on the cell: its
                // derivative by m^2 is -(fac + 1/m^2) times itself, and m^2 is quadratic in h. The
                // -e on the diagonal comes from the 1/V in the influence function.
                const double ev = e * 2.0 * (1.0 + fac * msq) / msq;
                a11 += ev * h[0] * h[0] - e;
                a22 += ev * h[1] * h[1] - e;
                a33 += ev * h[2] * h[2] - e;
                a12 += ev * h[0] * h[1];
                a13 += ev * h[0] * h[2];
                a23 += ev * h[1] * h[2];
                // The scaling must come after the sums above, which need the bare structure
                // factors; gf already enters e once.
                g1[at] *= gf;
                g1[at + 1] *= gf;
                g2[at] *= gf;
                g2[at + 1] *= gf;
            }
        }
    }
    // The half is the usual one of a pair sum. Each off-diagonal sum goes to both mirror elements,
    // so the part added to vir is symmetric.
    vir[0] += 0.5 * a11;
    vir[4] += 0.5 * a22;
    vir[8] += 0.5 * a33;
    vir[3] += 0.5 * a12;
    vir[1] += 0.5 * a12;
    vir[6] += 0.5 * a13;
    vir[2] += 0.5 * a13;
    vir[7] += 0.5 * a23;
    vir[5] += 0.5 * a23;
}

// The full records are gathered for non-polarizable atoms too, because the permanent energy and
// forces need them. Only the copy of the first derivatives is masked by is_pol.
void am_recip_get_perm_f_field(std::int32_t natom, const std::int32_t* is_pol, const Grid_shape& g,
                               const Splines& s, const double* grid, double* fields,
                               double* frac_field) {
    for (std::int32_t i = 0; i < natom; ++i) {
        double* const out[1] = {fields};
        const double* const grids[1] = {grid};
        gather_full<1>(g, s, i, grids, out);
        const double* rec = fields + 20 * static_cast<std::size_t>(i);
        double* f = frac_field + 3 * static_cast<std::size_t>(i);
        for (int k = 0; k < 3; ++k)
            f[k] = is_pol[i] != 0 ? rec[k + 1] : 0.0;
    }
}

void am_recip_get_ind_f_fields(std::int32_t natom, const Grid_shape& g, const Splines& s,
                               const double* grid1, const double* grid2, double* fields1,
                               double* fields2) {
    const double* const grids[2] = {grid1, grid2};
    double* const out[2] = {fields1, fields2};
    for (std::int32_t i = 0; i < natom; ++i)
        gather_full<2>(g, s, i, grids, out);
}

// It yields the same numbers as slots 2-4 of the full gather, but with two weights per axis
// instead of four. Skipped atoms keep whatever deriv_1 and deriv_2 held before, so readers must
// apply the same is_pol mask.
void am_recip_get_2dip_f_fields(std::int32_t natom, const std::int32_t* is_pol, const Grid_shape& g,
                                const Splines& s, const double* grid1, const double* grid2,
                                double* deriv_1, double* deriv_2) {
    const int n = g.order;
    const std::size_t stride = static_cast<std::size_t>(spline_derivs + 1) * n;
    for (std::int32_t i = 0; i < natom; ++i) {
        if (is_pol[i] == 0)
            continue;
        const Atom_points pt(g, s.init_grid_ind + 3 * static_cast<std::size_t>(i));
        const double* t1 = s.theta1 + stride * i;
        const double* t2 = s.theta2 + stride * i;
        const double* t3 = s.theta3 + stride * i;
        double T[2][3] = {};
        for (int k3 = 0; k3 < n; ++k3) {
            const double w0 = t3[4 * k3], w1 = t3[4 * k3 + 1];
            double S[2][3] = {};
            for (int k2 = 0; k2 < n; ++k2) {
                const double u0 = t2[4 * k2], u1 = t2[4 * k2 + 1];
                const std::size_t row = static_cast<std::size_t>(pt.i2[k2] + pt.i3[k3]);
                const double* r1 = grid1 + row;
                const double* r2 = grid2 + row;
                double a0 = 0, a1 = 0, b0 = 0, b1 = 0;
                for (int k1 = 0; k1 < n; ++k1) {
                    const double v0 = t1[4 * k1], v1 = t1[4 * k1 + 1];
                    const double qa = r1[pt.i1[k1]], qb = r2[pt.i1[k1]];
                    a0 += v0 * qa;
                    a1 += v1 * qa;
                    b0 += v0 * qb;
                    b1 += v1 * qb;
                }
                // Per grid, S holds the plain sum, the axis 1 derivative and the axis 2
                // derivative, in that order.
                S[0][0] += u0 * a0;
                S[0][1] += u0 * a1;
                S[0][2] += u1 * a0;
                S[1][0] += u0 * b0;
                S[1][1] += u0 * b1;
                S[1][2] += u1 * b0;
            }
            for (int c = 0; c < 2; ++c) {
                // The plain and derivative sums change places here: T runs over axes 1, 2, 3, and
                // the axis 3 derivative is w1 times the plain sum S[c][0].
                T[c][0] += w0 * S[c][1];
                T[c][1] += w0 * S[c][2];
                T[c][2] += w1 * S[c][0];
            }
        }
        std::copy(T[0], T[0] + 3, deriv_1 + 3 * static_cast<std::size_t>(i));
        std::copy(T[1], T[1] + 3, deriv_2 + 3 * static_cast<std::size_t>(i));
    }
}

} // namespace kestro::amoeba_recip

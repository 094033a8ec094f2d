/*
 * Computes the electrostatics of point charges in a periodic box by Ewald splitting: a pairwise
 * real-space part, a self term and a reciprocal part summed on a charge mesh. se_pme_setup has to
 * run first, then se_pme_calcb, then se_pme_calctheta, as each reads what the earlier ones left in
 * se_pmeee; a new box needs them again. se_pme_recip then spreads the charges, transforms the
 * mesh, multiplies it by theta, transforms it back and takes energy and gradient from it.
 * se_pme_qm_direct and se_pme_qm_recip give the terms of a single pair at unit charge, the latter
 * by an explicit k-vector sum without the mesh.
 */
#include "sebomd/se_pme.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

#include "kestro/ewald/ewald_info.h"
#include "lib/mexit.h"
#include "lib/units.h"
#include "sebomd/se_driver.h"
#include "sebomd/se_pbc.h"

namespace kestro::sebomd {
namespace {

constexpr double k_e = 14.398864632496425; // eV·Å
// Equals k_e times ev_to_kcal (14.39886 x 23.061 = 332.0522), so the mesh gradient and that of
// se_pme_direct2 share one unit and can be added.
constexpr double k_e_grad = 332.05221729;  // kcal·Å/mol
constexpr double ev_to_kcal = 23.061;
constexpr double sqrt_pi = 1.7724538755670267;
constexpr double two_over_sqrt_pi = 1.1283791331978021;
// Twice the largest order, because spline_start works on positions up to i0 + n and i0 is at most
// n.
constexpr std::int32_t wlen = 2 * MAXSPLINE;

// Rational approximation of erfc; exp(-x²) is handed back for the derivative.
double erfc_as(double x, double& ex2) {
    ex2 = std::exp(-x * x);
    // The fit holds for x >= 0 only. At x = 0, t is 1 and the coefficients add up to 0.999999999.
    const double t = 1.0 / (1.0 + 0.3275911 * x);
    return t *
           (0.254829592 +
            t * (-0.284496736 + t * (1.421413741 + t * (-1.453152027 + t * 1.061405429)))) *
           ex2;
}

// Stored column by column, so the diagonal sits at 0, 4 and 8, where se_pme_derec reads it
// directly.
double& recip(std::int32_t r, std::int32_t c) {
    return se_pmeee.recip[static_cast<std::size_t>(3 * (c - 1) + r - 1)];
}

std::int32_t grid_size(std::int32_t axis) {
    const Se_pmeee& p = se_pmeee;
    return axis == 0 ? p.k1pme : axis == 1 ? p.k2pme : p.k3pme;
}

// Distance of atoms i and j (image by residue centres) with erfc(beta r) and exp(-(beta r)²).
struct Pair_terms {
    double d[3], r, x, erfcx, ex2;
};
// No cut-off is applied here. d points from the image of j to i, so a factor times d is a gradient
// on atom i, and atom j gets the opposite.
Pair_terms pair_terms(std::int32_t i, std::int32_t j) {
    Pair_terms t{};
    se_pair_vector(i, j, t.d);
    t.r = std::sqrt(t.d[0] * t.d[0] + t.d[1] * t.d[1] + t.d[2] * t.d[2]);
    t.x = se_pmeee.betapme * t.r;
    t.erfcx = erfc_as(t.x, t.ex2);
    return t;
}

// The mesh origin along axis b: the lowest atom coordinate taken down to the grid point below.
// An origin that followed the lowest atom would move the mesh with that atom, and its force
// would miss the mesh's net force; on the grid the origin stays put as the atoms move.
double mesh_origin(std::int32_t b) {
    // Grid points per Å. With 32 points on 30 Å and a lowest coordinate of -3.7, floor(-3.95) = -4
    // puts the origin at -3.75. Rounding down keeps the scaled coordinates from going negative, on
    // which the truncations in axis_points and spline_start depend.
    const double per_length = static_cast<double>(grid_size(b - 1)) * recip(b, b);
    const double low = se_pbcbox.xmin[static_cast<std::size_t>(b - 1)];
    return per_length > 0.0 ? std::floor(low * per_length) / per_length : low;
}

// Scaled coordinates of atom i in grid units.
void scaled(std::int32_t i, double u[3]) {
    const auto& x = se_xyzcrd.xyz;
    const double o[3] = {mesh_origin(1), mesh_origin(2), mesh_origin(3)};
    for (std::int32_t a = 1; a <= 3; ++a) {
        double s = 0;
        for (std::int32_t b = 1; b <= 3; ++b)
            s += recip(b, a) * (x[static_cast<std::size_t>(3 * (i - 1) + b - 1)] - o[b - 1]);
        // The value is not reduced to the box: an atom past the far end gets more than K, and
        // axis_points folds its grid points back.
        u[a - 1] = static_cast<double>(grid_size(a - 1)) * s;
    }
}

// The grid points an atom at u touches along one axis: the unwrapped points trunc(u) - n + 1 ..
// trunc(u), folded into 0..K - 1 (from below and from above, so no charge is lost), and their
// positions in the weight arrays.
struct Axis_points {
    std::int32_t count = 0;
    std::array<std::int32_t, MAXSPLINE> grid{}, pos{};
};
Axis_points axis_points(double u, std::int32_t k) {
    const std::int32_t n = se_pmeee.nspline;
    const auto t = static_cast<std::int32_t>(u);
    // The same shift as in spline_start, so that both agree on where a weight lies. With u = 1.3,
    // n = 4 and k = 8, t = 1 and s = 2: the points -2..1 become 6, 7, 0, 1 at positions 0..3. If n
    // exceeds k, a grid point turns up more than once and the callers add its shares.
    const auto s = static_cast<std::int32_t>(static_cast<double>(n) - u);
    Axis_points ap;
    for (std::int32_t g = t - n + 1; g <= t; ++g) {
        ap.grid[static_cast<std::size_t>(ap.count)] = ((g % k) + k) % k;
        ap.pos[static_cast<std::size_t>(ap.count)] = g + s; // 0-based position of weight g + s + 1
        ++ap.count;
    }
    return ap;
}

void limit_failure(std::string_view name, std::int32_t value, std::string_view cap_name,
                   std::string_view relation, std::int32_t cap) {
    units::write(6, "(a,a,a,i4,a,a,a,a,a,i4,a)",
                 {"ERROR: in pme_setup: ", name, " (", value, ") is ", relation, " ", cap_name,
                  " (", cap, ")"});
    units::write(6, "(a,a,a)", {"Increase ", cap_name, " value in sebomd.dim"});
    mexit(6, 1);
}

// One order of the B-spline recursion on the three axes (positions 1..last[a], 1-based).
void spline_order(std::int32_t k, const double c[3], const std::int32_t last[3], double* w[3]) {
    for (int a = 0; a < 3; ++a) {
        // Position j stands for M_k(x) with x = c - j + 1, and M_k(x) = (x M_{k-1}(x) + (k - x)
        // M_{k-1}(x - 1)) / (k - 1). j has to rise, because v[j] must still hold the previous
        // order when v[j - 1] is overwritten.
        double* v = w[a];
        for (std::int32_t j = 1; j <= last[a] + 1 - k; ++j)
            v[j - 1] = ((c[a] - j + 1) * v[j - 1] + (k - c[a] + j - 1) * v[j]) / (k - 1);
    }
}

// Orders 2 up to `upto` of the weights at (u1, u2, u3); c and i0 per axis are returned.
void spline_start(const double u[3], double* w[3], std::int32_t upto, double c[3],
                  std::int32_t i0[3]) {
    const std::int32_t n = se_pmeee.nspline;
    std::int32_t top = 0;
    for (int a = 0; a < 3; ++a) {
        // Truncation goes toward zero, so i0 is n - 1 for a fractional u below n, and n otherwise.
        // With n = 4, u = 1.3 gives s = 2 and i0 = 3, while u = 20.3 gives s = -16 and i0 = 4. The
        // weights thus stay near the start of the arrays wherever the atom lies.
        const auto s = static_cast<std::int32_t>(static_cast<double>(n) - u[a]);
        const auto t = static_cast<std::int32_t>(u[a]);
        c[a] = u[a] + s;
        i0[a] = t + s;
        top = std::max(top, i0[a] + 1);
    }
    // The clearing reaches beyond i0 because the recursion reads entries above the two set below,
    // and what the previous atom left there would spoil the weights.
    const std::int32_t clear = std::min(wlen, top + n - 1);
    for (int a = 0; a < 3; ++a) {
        std::fill_n(w[a], clear, 0.0);
        // Order 2 is the hat function: for u = 20.3, grid point 20 gets 0.3 and grid point 19 gets
        // 0.7.
        const double f = u[a] - std::trunc(u[a]);
        w[a][i0[a]] = f;           // w(i0 + 1)
        w[a][i0[a] - 1] = 1.0 - f; // w(i0)
    }
    std::int32_t last[3];
    for (int a = 0; a < 3; ++a)
        last[a] = i0[a] + n;
    for (std::int32_t k = 3; k <= upto; ++k)
        spline_order(k, c, last, w);
}

} // namespace

void se_pme_setup() {
    Se_pmeee& p = se_pmeee;
    const auto& l = se_pbcbox.boxl;
    // A cut-off of half the shortest length minus 2 Å must stay positive.
    for (int a = 0; a < 3; ++a) {
        // In this negated form the test also stops a NaN length.
        if (!(l[static_cast<std::size_t>(a)] > 4.0)) {
            units::write(6, "(a,i1,a,f12.4,a)",
                         {"ERROR: in pme_setup: box length ", a + 1, " (",
                          l[static_cast<std::size_t>(a)],
                          " A) must exceed 4 A (the real-space cut-off is half the shortest "
                          "length minus 2 A)"});
            mexit(6, 1);
        }
    }
    // The splitting coefficient is fitted to this cut-off with a tolerance of 1e-5; a shortest
    // length of 30 Å gives 13 Å. The pair routines below do not stop at it.
    const double cut = 0.5 * std::min({l[0], l[1], l[2]}) - 2.0;
    double beta = 0;
    ewald::find_ewaldcof(cut, 1.0e-5, beta);
    p.betapme = beta;
    p.betapme2 = beta * beta;
    se_debugmsg1f("pme_setup - betapme=", beta);

    std::int32_t k[3];
    for (int a = 0; a < 3; ++a) {
        // Finds the smallest power of two not below the length, as se_fourn needs one: 30 Å gives
        // 32, 32 Å stays at 32 and 33 Å gives 64. The bound on k[a] ends the doubling before the
        // integer overflows and leaves an oversized box to the MAXKPME check.
        k[a] = 2;
        while (l[static_cast<std::size_t>(a)] > k[a] && k[a] < (1 << 30))
            k[a] *= 2;
    }
    se_debugmsg3i("pme_setup - k[123]pme = ", k[0], k[1], k[2]);
    constexpr std::string_view knames[3] = {"k1pme", "k2pme", "k3pme"};
    for (int a = 0; a < 3; ++a)
        if (k[a] > MAXKPME)
            limit_failure(knames[a], k[a], "MAXKPME", "larger than", MAXKPME);

    // One order serves all three axes and follows the largest mesh: sizes 32, 32 and 64 give order
    // 32, and the floor of 4 applies when the largest size is 8 or less.
    const std::int32_t n = std::max(std::max({k[0], k[1], k[2]}) / 2, 4);
    se_debugmsg1i("pme_setup - nspline = ", n);
    if (n > MAXSPLINE)
        limit_failure("nspline", n, "MAXSPLINE", "greater than", MAXSPLINE);
    p.nspline = n;
    p.k1pme = k[0], p.k2pme = k[1], p.k3pme = k[2];

    const double inv2 = 1.0 / (l[0] * l[0]) + 1.0 / (l[1] * l[1]) + 1.0 / (l[2] * l[2]);
    const double volume = se_pbcbox.volume;
    // Steps along the vectors (m, m, m) until the term 4 pi / V exp(-k²/(4 beta²)) / k² is down to
    // 1e-8, then goes one further. The term falls steadily with m, so the loop ends.
    // se_pme_qm_recip sums from -mmax to mmax on each axis.
    for (std::int32_t m = 1;; ++m) {
        const double km = pme_twopi * m;
        const double s = km * km * inv2;
        const double t = std::abs(std::exp(-s / (4.0 * p.betapme2)) * (pme_fourpi / volume) / s);
        if (t <= 1.0e-8) {
            p.mmax = m + 1;
            break;
        }
    }
    se_debugmsg1i("pme_setup: mmax = ", p.mmax);

    p.recip.fill(0.0);
    recip(1, 1) = 1.0 / l[0];
    recip(2, 2) = 1.0 / l[1];
    recip(3, 3) = 1.0 / l[2];
    p.dnspline = n;
    p.dk1pme = k[0], p.dk2pme = k[1], p.dk3pme = k[2];
    p.k1pme1 = k[0] - 1, p.k2pme1 = k[1] - 1, p.k3pme1 = k[2] - 1;
    p.k12pme = k[0] * k[1];
    p.k123pme = p.k12pme * k[2];
    p.k123pme2 = 2 * p.k123pme;
    p.kn1 = k[0] - n + 1, p.kn2 = k[1] - n + 1, p.kn3 = k[2] - n + 1;
}

void se_mkbspline(double* values) {
    const std::int32_t n = se_pmeee.nspline;
    // Entry j of the buffer stands for M_k(n - j).
    std::array<double, 2 * MAXSPLINE - 2> buf{};
    auto b = [&](std::int32_t j) -> double& { return buf[static_cast<std::size_t>(j - 1)]; };
    // Starts from M_2(1) = 1. For n = 4, order 3 gives b(2) = b(3) = 0.5, and the closing step
    // gives 1/6, 2/3, 1/6. As in spline_order, j must rise so that b(j + 1) is still of the
    // previous order.
    b(n - 1) = 1.0;
    for (std::int32_t k = 3; k <= n - 1; ++k)
        for (std::int32_t j = 1; j <= 2 * n - 1 - k; ++j)
            b(j) = ((n - j) * b(j) + (k - n + j) * b(j + 1)) / (k - 1);
    // Only M_n(1) to M_n(n - 1) are written, since the spline is 0 at 0 and at n; the caller's
    // array must hold n - 1 values.
    for (std::int32_t e = n - 1; e >= 1; --e)
        values[e - 1] = (e * b(n - e) + (n - e) * b(n - e + 1)) / (n - 1);
}

void se_pme_calcb() {
    Se_pmeee& p = se_pmeee;
    const std::int32_t n = p.nspline;
    std::array<double, MAXSPLINE> m_n{};
    se_mkbspline(m_n.data());
    double* mods[3] = {p.bsp_mod1.data(), p.bsp_mod2.data(), p.bsp_mod3.data()};
    for (int a = 0; a < 3; ++a) {
        const std::int32_t k = grid_size(a);
        for (std::int32_t m = 0; m < k; ++m) {
            const double x = m * pme_twopi / k;
            // Sums M_n(j + 1) exp(2 pi i m j / K) over j = 0..n - 2. Its squared modulus goes into
            // the denominator of theta and makes up for the damping by the spline weights; at m =
            // 0 it is 1, because the weights add up to 1.
            std::complex<double> s = m_n[0];
            for (std::int32_t j = 1; j <= n - 2; ++j)
                s += m_n[static_cast<std::size_t>(j)] * std::exp(std::complex<double>(0.0, j * x));
            mods[a][m] = s.real() * s.real() + s.imag() * s.imag();
        }
    }
}

void se_pme_calctheta() {
    Se_pmeee& p = se_pmeee;
    const std::int32_t k[3] = {p.k1pme, p.k2pme, p.k3pme};
    // Per-axis reciprocal vectors of the signed frequencies (diagonal box: one component each).
    std::array<std::array<double, MAXKPME>, 3> h{};
    for (int a = 0; a < 3; ++a)
        for (std::int32_t m = 0; m < k[a]; ++m) {
            // The upper half of the mesh stands for negative frequencies: with K = 32, 16 stays 16
            // and 17 becomes -15.
            const std::int32_t ms = m <= k[a] / 2 ? m : m - k[a];
            h[static_cast<std::size_t>(a)][static_cast<std::size_t>(m)] = ms * recip(a + 1, a + 1);
        }
    const double denom0 = pme_pi * se_pbcbox.volume;
    for (std::int32_t m3 = 0; m3 < k[2]; ++m3)
        for (std::int32_t m2 = 0; m2 < k[1]; ++m2)
            for (std::int32_t m1 = 0; m1 < k[0]; ++m1) {
                const auto pos = static_cast<std::size_t>(m1 + k[0] * m2 + p.k12pme * m3);
                // The highest-frequency planes (and m = 0) take no part in the sum.
                if ((m1 == 0 && m2 == 0 && m3 == 0) || m1 == k[0] / 2 || m2 == k[1] / 2 ||
                    m3 == k[2] / 2) {
                    p.theta[pos] = 0.0;
                    continue;
                }
                const double h1 = h[0][static_cast<std::size_t>(m1)];
                const double h2 = h[1][static_cast<std::size_t>(m2)];
                const double h3 = h[2][static_cast<std::size_t>(m3)];
                const double hh = h1 * h1 + h2 * h2 + h3 * h3;
                // The Ewald kernel exp(-pi² h² / beta²) / (pi V h²), divided by the spline moduli
                // of the three axes. It holds box, beta and moduli, so a change in one of them
                // makes theta stale.
                p.theta[pos] = std::exp(-pme_pi2 * hh / p.betapme2) /
                               (denom0 * hh * p.bsp_mod1[static_cast<std::size_t>(m1)] *
                                p.bsp_mod2[static_cast<std::size_t>(m2)] *
                                p.bsp_mod3[static_cast<std::size_t>(m3)]);
            }
}

void se_mbspline1(double u1, double u2, double u3, double* w1, double* w2, double* w3) {
    const double u[3] = {u1, u2, u3};
    double* w[3] = {w1, w2, w3};
    double c[3];
    std::int32_t i0[3];
    spline_start(u, w, se_pmeee.nspline, c, i0);
}

void se_mbspline(double u1, double u2, double u3, double* w1, double* w2, double* w3, double* dw1,
                 double* dw2, double* dw3) {
    const std::int32_t n = se_pmeee.nspline;
    const double u[3] = {u1, u2, u3};
    double* w[3] = {w1, w2, w3};
    double* dw[3] = {dw1, dw2, dw3};
    double c[3];
    std::int32_t i0[3];
    // Stops one order short, because the derivative of M_n(x) is M_{n-1}(x) - M_{n-1}(x - 1), the
    // difference of neighbouring weights. spline_order may raise w to order n in place only once
    // dw has been filled.
    spline_start(u, w, n - 1, c, i0);
    std::int32_t last[3];
    for (int a = 0; a < 3; ++a) {
        last[a] = i0[a] + n;
        std::fill_n(dw[a], wlen, 0.0);
        for (std::int32_t j = 1; j <= last[a] + 1 - n; ++j)
            dw[a][j - 1] = w[a][j - 1] - w[a][j];
    }
    spline_order(n, c, last, w);
}

// Complex transform in place, with nn[0] running fastest and isign as the sign of the exponent.
// Each length must be a power of two, as both the bit reversal and the doubling blocks rely on it.
// Neither direction is normalised: going forth and back multiplies the data by the number of
// points.
void se_fourn(double* data, const std::int32_t* nn, std::int32_t ndim, std::int32_t isign) {
    std::int64_t ntot = 1;
    for (std::int32_t d = 0; d < ndim; ++d)
        ntot *= nn[d];
    std::int64_t nprev = 1;
    auto re = [&](std::int64_t c) -> double& { return data[2 * c]; };
    auto im = [&](std::int64_t c) -> double& { return data[2 * c + 1]; };
    for (std::int32_t d = 0; d < ndim; ++d) {
        const std::int64_t n = nn[d];
        const std::int64_t nrem = ntot / (n * nprev);
        const std::int64_t stride = nprev, block = nprev * n;
        // Bit reversal along this dimension.
        for (std::int64_t i2 = 0, rev = 0; i2 < n; ++i2) {
            // The condition swaps a pair once; a second swap would undo the first. For n = 8,
            // index 1 trades with 4 and 3 with 6.
            if (i2 < rev)
                for (std::int64_t i3 = 0; i3 < nrem; ++i3)
                    for (std::int64_t i1 = 0; i1 < nprev; ++i1) {
                        const std::int64_t a = i1 + stride * i2 + block * i3;
                        const std::int64_t b = i1 + stride * rev + block * i3;
                        std::swap(re(a), re(b));
                        std::swap(im(a), im(b));
                    }
            // Adds 1 to rev with the carry running from the top bit down: n = 8 goes through 0, 4,
            // 2, 6, 1, 5, 3, 7.
            std::int64_t bit = n >> 1;
            while (bit >= 1 && (rev & bit) != 0) {
                rev ^= bit;
                bit >>= 1;
            }
            rev |= bit;
        }
        // Butterflies with blocks of 2, 4, ..., n points along this dimension.
        for (std::int64_t half = 1; half < n; half *= 2) {
            const double phi = isign * pme_twopi / static_cast<double>(2 * half);
            const double sh = std::sin(0.5 * phi);
            // wpr is cos(phi) - 1, written through the half angle so that small angles keep their
            // digits; the recurrence below turns (wr, wi) by phi at each step.
            const double wpr = -2.0 * sh * sh, wpi = std::sin(phi);
            double wr = 1.0, wi = 0.0;
            for (std::int64_t p = 0; p < half; ++p) {
                const double wrs = static_cast<float>(wr), wis = static_cast<float>(wi);
                for (std::int64_t start = p; start < n; start += 2 * half)
                    for (std::int64_t i3 = 0; i3 < nrem; ++i3)
                        for (std::int64_t i1 = 0; i1 < nprev; ++i1) {
                            const std::int64_t k1 = i1 + stride * start + block * i3;
                            const std::int64_t k2 = k1 + stride * half;
                            const double tr = wrs * re(k2) - wis * im(k2);
                            const double ti = wrs * im(k2) + wis * re(k2);
                            re(k2) = re(k1) - tr;
                            im(k2) = im(k1) - ti;
                            re(k1) += tr;
                            im(k1) += ti;
                        }
                const double wold = wr;
                wr = wr * wpr - wi * wpi + wr;
                wi = wi * wpr + wold * wpi + wi;
            }
        }
        nprev *= n;
    }
}

void se_pme_calcq() {
    Se_pmeee& p = se_pmeee;
    std::fill_n(p.qgrid.begin(), p.k123pme, 0.0);
    std::array<double, wlen> w1{}, w2{}, w3{};
    for (std::int32_t i = 1; i <= se_fulsys.natoms; ++i) {
        const double q = se_esave.chgs[static_cast<std::size_t>(i - 1)];
        double u[3];
        scaled(i, u);
        se_mbspline1(u[0], u[1], u[2], w1.data(), w2.data(), w3.data());
        const Axis_points a1 = axis_points(u[0], p.k1pme), a2 = axis_points(u[1], p.k2pme),
                          a3 = axis_points(u[2], p.k3pme);
        for (std::int32_t c = 0; c < a3.count; ++c) {
            const double qz = q * w3[static_cast<std::size_t>(a3.pos[c])];
            for (std::int32_t b = 0; b < a2.count; ++b) {
                const double qyz = qz * w2[static_cast<std::size_t>(a2.pos[b])];
                // The first axis runs fastest, the layout that theta and se_fourn use as well.
                const std::int32_t row = p.k1pme * a2.grid[b] + p.k12pme * a3.grid[c];
                for (std::int32_t a = 0; a < a1.count; ++a)
                    p.qgrid[static_cast<std::size_t>(row + a1.grid[a])] +=
                        qyz * w1[static_cast<std::size_t>(a1.pos[a])];
            }
        }
    }
}

void se_pme_recip(double& erec, double* grad) {
    Se_pmeee& p = se_pmeee;
    se_debugmsg0("in pme_recip");
    se_pme_calcq();
    // The transform works on a complex copy, because the energy sum below still needs the
    // untouched qgrid.
    for (std::int32_t g = 0; g < p.k123pme; ++g) {
        p.pmegrid[static_cast<std::size_t>(2 * g)] = p.qgrid[static_cast<std::size_t>(g)];
        p.pmegrid[static_cast<std::size_t>(2 * g + 1)] = 0.0;
    }
    const std::int32_t nn[3] = {p.k1pme, p.k2pme, p.k3pme};
    se_fourn(p.pmegrid.data(), nn, 3, -1);
    for (std::int32_t g = 0; g < p.k123pme; ++g) {
        const double t = p.theta[static_cast<std::size_t>(g)];
        p.pmegrid[static_cast<std::size_t>(2 * g)] *= t;
        p.pmegrid[static_cast<std::size_t>(2 * g + 1)] *= t;
    }
    // Leaves the potential on the mesh in the real parts, which both se_pme_derec and the energy
    // sum read, so they must come after it. No division by the number of points is due: the sum of
    // charge times potential already equals the sum of theta |F(Q)|².
    se_fourn(p.pmegrid.data(), nn, 3, 1);
    se_pme_derec(grad);
    double s = 0;
    for (std::int32_t g = 0; g < p.k123pme; ++g)
        s += p.qgrid[static_cast<std::size_t>(g)] * p.pmegrid[static_cast<std::size_t>(2 * g)];
    // erec is in eV, while the gradient from se_pme_derec is in kcal/mol/Å.
    erec = 0.5 * k_e * s;
    se_debugmsg0("out pme_recip");
}

void se_pme_derec(double* grad) {
    const Se_pmeee& p = se_pmeee;
    std::array<double, wlen> w1{}, w2{}, w3{}, d1{}, d2{}, d3{};
    // K / L turns a derivative per grid step into one per Å. The 1/2 of the energy is missing here
    // because the energy is quadratic in the mesh charges, so its derivative brings a factor of 2.
    const double f[3] = {k_e_grad * p.k1pme * p.recip[0], k_e_grad * p.k2pme * p.recip[4],
                         k_e_grad * p.k3pme * p.recip[8]};
    for (std::int32_t i = 1; i <= se_fulsys.natoms; ++i) {
        const double q = se_esave.chgs[static_cast<std::size_t>(i - 1)];
        double u[3];
        scaled(i, u);
        se_mbspline(u[0], u[1], u[2], w1.data(), w2.data(), w3.data(), d1.data(), d2.data(),
                    d3.data());
        const Axis_points a1 = axis_points(u[0], p.k1pme), a2 = axis_points(u[1], p.k2pme),
                          a3 = axis_points(u[2], p.k3pme);
        double g[3] = {0, 0, 0};
        for (std::int32_t c = 0; c < a3.count; ++c) {
            const auto pc = static_cast<std::size_t>(a3.pos[c]);
            for (std::int32_t b = 0; b < a2.count; ++b) {
                const auto pb = static_cast<std::size_t>(a2.pos[b]);
                const std::int32_t row = p.k1pme * a2.grid[b] + p.k12pme * a3.grid[c];
                for (std::int32_t a = 0; a < a1.count; ++a) {
                    const auto pa = static_cast<std::size_t>(a1.pos[a]);
                    const double r = p.pmegrid[static_cast<std::size_t>(2 * (row + a1.grid[a]))];
                    g[0] += d1[pa] * w2[pb] * w3[pc] * r;
                    g[1] += w1[pa] * d2[pb] * w3[pc] * r;
                    g[2] += w1[pa] * w2[pb] * d3[pc] * r;
                }
            }
        }
        // Adds to grad, whereas se_pme_direct2 clears it first, so with one shared array the
        // direct part has to be computed before the reciprocal one.
        for (int k = 0; k < 3; ++k)
            grad[3 * (i - 1) + k] += q * g[k] * f[k];
    }
}

void se_pme_direct2(double& edir, double& eself, double& ecoul, double* grad) {
    se_debugmsg0("in pme_direct2");
    const std::int32_t n = se_fulsys.natoms;
    const double beta = se_pmeee.betapme;
    edir = eself = ecoul = 0;
    std::fill_n(grad, 3 * n, 0.0);
    const auto& q = se_esave.chgs;
    for (std::int32_t i = 1; i <= n; ++i) {
        const double qi = q[static_cast<std::size_t>(i - 1)];
        // Runs over ordered pairs, so each pair counts twice and the 0.5 after the loops makes up
        // for it. The self term carries a 2 for the same reason and ends as -k_e beta q² /
        // sqrt(pi) per atom.
        for (std::int32_t j = 1; j <= n; ++j) {
            if (i == j) {
                eself -= 2.0 * qi * qi * beta / sqrt_pi;
                continue;
            }
            const double qij = qi * q[static_cast<std::size_t>(j - 1)];
            const Pair_terms t = pair_terms(i, j);
            const double r = t.r, x = t.x, e = t.ex2, erfcx = t.erfcx;
            const double* d = t.d;
            edir += qij * erfcx / r;
            ecoul += qij / r;
            // The gradient of edir minus ecoul: the 1 comes from the bare Coulomb term, the other
            // two from erfc(beta r) / r.
            const double g = qij * (1.0 - erfcx - two_over_sqrt_pi * x * e) / (r * r * r);
            for (int k = 0; k < 3; ++k) {
                grad[3 * (i - 1) + k] += g * d[k];
                grad[3 * (j - 1) + k] -= g * d[k];
            }
        }
    }
    edir *= 0.5 * k_e;
    eself *= 0.5 * k_e;
    ecoul *= 0.5 * k_e;
    for (std::int32_t k = 0; k < 3 * n; ++k)
        grad[k] *= 0.5 * k_e * ev_to_kcal;
    se_debugmsg0("out pme_direct2");
}

void se_pme_qm_direct(double& pot, double* grad, std::int32_t i, std::int32_t j) {
    const double beta = se_pmeee.betapme;
    grad[0] = grad[1] = grad[2] = 0.0;
    if (i == j) {
        // The limit of the expression for i != j as r goes to 0, where it would divide by zero.
        pot = -k_e * 2.0 * beta / sqrt_pi;
        return;
    }
    const Pair_terms t = pair_terms(i, j);
    const double r = t.r, x = t.x, e = t.ex2, erfcx = t.erfcx;
    const double* d = t.d;
    // The real-space term less the bare Coulomb term, that is -k_e erf(beta r) / r. Both results
    // are for unit charges and stay in eV and eV/Å, unlike the gradient of se_pme_direct2.
    pot = k_e * (erfcx / r - 1.0 / r);
    const double r3 = r * r * r;
    const double g = k_e * ((-erfcx - two_over_sqrt_pi * x * e) / r3 + 1.0 / r3);
    for (int k = 0; k < 3; ++k)
        grad[k] = g * d[k];
}

namespace {

// The coefficients A(m) of the explicit k-vector sum for the current set-up, m3 fastest, 0 at
// m = 0; rebuilt when the box, the coefficient or the range change.
struct Kvector_table {
    std::int32_t mmax = -1;
    double l[3] = {0, 0, 0}, volume = 0, beta2 = 0;
    std::vector<double> a;
};
const Kvector_table& kvector_table() {
    static Kvector_table t;
    const Se_pmeee& p = se_pmeee;
    const auto& l = se_pbcbox.boxl;
    // Exact comparison is right here: the stored values are plain copies, so a difference in the
    // last digit already means a new set-up. The -1 in mmax forces the first build.
    if (t.mmax == p.mmax && t.l[0] == l[0] && t.l[1] == l[1] && t.l[2] == l[2] &&
        t.volume == se_pbcbox.volume && t.beta2 == p.betapme2)
        return t;
    t.mmax = p.mmax;
    std::copy_n(l.begin(), 3, t.l);
    t.volume = se_pbcbox.volume;
    t.beta2 = p.betapme2;
    // The table has (2 mmax + 1)³ entries, so mmax = 10 takes 9261.
    const std::int32_t mm = std::max(p.mmax, 0), w = 2 * mm + 1;
    t.a.assign(static_cast<std::size_t>(w) * static_cast<std::size_t>(w) *
                   static_cast<std::size_t>(w),
               0.0);
    // The same kernel as in theta, written with k = 2 pi h and without the spline moduli, since no
    // mesh is involved.
    const double pref = pme_fourpi / t.volume, inv4b2 = 1.0 / (4.0 * t.beta2);
    std::size_t at = 0;
    for (std::int32_t m1 = -mm; m1 <= mm; ++m1)
        for (std::int32_t m2 = -mm; m2 <= mm; ++m2)
            for (std::int32_t m3 = -mm; m3 <= mm; ++m3, ++at) {
                if (m1 == 0 && m2 == 0 && m3 == 0)
                    continue;
                const double k[3] = {pme_twopi * m1 / l[0], pme_twopi * m2 / l[1],
                                     pme_twopi * m3 / l[2]};
                const double kk = k[0] * k[0] + k[1] * k[1] + k[2] * k[2];
                t.a[at] = pref * std::exp(-kk * inv4b2) / kk;
            }
    return t;
}

} // namespace

void se_pme_qm_recip(double& pot, double* grad, std::int32_t i, std::int32_t j) {
    const Se_pmeee& p = se_pmeee;
    pot = 0;
    grad[0] = grad[1] = grad[2] = 0.0;
    // For i = j, d stays 0: the cosines are 1 and the sines 0, so pot is k_e times the sum of the
    // coefficients and the gradient vanishes.
    double d[3] = {0, 0, 0};
    if (i != j)
        se_pair_vector(i, j, d);
    const Kvector_table& t = kvector_table();
    const std::int32_t mm = std::max(p.mmax, 0), w = 2 * mm + 1;
    // Per axis, k_a(m) and exp(i k_a(m) d_a) for m = -mmax..mmax; exp(i k.d) is their product.
    static std::vector<double> tab;
    const std::size_t uw = static_cast<std::size_t>(w);
    // Nine rows of w values: k, cosine and sine for each of the three axes. The buffer only grows;
    // after a smaller mmax its front part is reused with the shorter row length. It is shared
    // between calls, so they must not overlap.
    if (tab.size() < 9 * uw)
        tab.resize(9 * uw);
    const auto K = [&](int a, int m) -> double& {
        return tab[static_cast<std::size_t>(a) * uw + static_cast<std::size_t>(m)];
    };
    const auto C = [&](int a, int m) -> double& {
        return tab[(3 + static_cast<std::size_t>(a)) * uw + static_cast<std::size_t>(m)];
    };
    const auto S = [&](int a, int m) -> double& {
        return tab[(6 + static_cast<std::size_t>(a)) * uw + static_cast<std::size_t>(m)];
    };
    for (int a = 0; a < 3; ++a)
        for (std::int32_t m = -mm; m <= mm; ++m) {
            const double ka = pme_twopi * m / t.l[a];
            K(a, m + mm) = ka;
            C(a, m + mm) = std::cos(ka * d[a]);
            S(a, m + mm) = std::sin(ka * d[a]);
        }
    // Plain pointers into tab are valid from here on because nothing resizes it any more.
    const double* k3 = &K(2, 0);
    const double* c3 = &C(2, 0);
    const double* s3 = &S(2, 0);
    double sum = 0, g[3] = {0, 0, 0};
    const double* a = t.a.data();
    for (std::int32_t m1 = 0; m1 < w; ++m1) {
        double im1 = 0;
        // a moves on by one row of m3 per step, which fits only the m1, m2, m3 nesting that
        // kvector_table fills in. With mmax = 10, the products need 63 cosines and sines in place
        // of 9261.
        for (std::int32_t m2 = 0; m2 < w; ++m2, a += w) {
            const double zr = C(0, m1) * C(1, m2) - S(0, m1) * S(1, m2);
            const double zi = C(0, m1) * S(1, m2) + S(0, m1) * C(1, m2);
            double re = 0, im = 0, im3 = 0;
            for (std::int32_t m3 = 0; m3 < w; ++m3) {
                const double r = zr * c3[m3] - zi * s3[m3];
                const double q = zr * s3[m3] + zi * c3[m3];
                re += a[m3] * r;
                im += a[m3] * q;
                im3 += a[m3] * q * k3[m3];
            }
            sum += re;
            g[2] += im3;
            // k_2 is constant over the inner loop and k_1 over the inner two, so they multiply
            // finished partial sums; only k_3 has to go inside.
            g[1] += im * K(1, m2);
            im1 += im;
        }
        g[0] += im1 * K(0, m1);
    }
    pot = k_e * sum;
    // The minus sign comes from differentiating cos(k.d) with respect to the position of atom i.
    for (int q = 0; q < 3; ++q)
        grad[q] = -k_e * g[q];
}

} // namespace kestro::sebomd

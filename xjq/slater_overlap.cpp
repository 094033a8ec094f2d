/*
 * Evaluates two-centre overlaps in elliptic coordinates as finite sums of products A_i B_j, and
 * one-centre radial repulsion integrals as a closed finite sum. getslateroverlap screens the
 * quantum numbers, refills the A and B tables when their key changes, then hands over to
 * calculateoverlap, which reads those tables. Tables and key belong to the thread, so
 * calculateoverlap needs a matching fill on the same thread first. getslatercondonparameter uses
 * none of this state.
 */
#include "xjq/slater_overlap.h"

#include <cmath>
#include <cstdlib>
#include <string>

#include "kestro/core/fatal.h"
#include "kestro/core/numeric_utils.h"

namespace kestro::slateroverlap {

thread_local std::array<double, 16> a{}, b{};
// Its starting n of -1 cannot equal na + nb, which is at least 2 there, so the first overlap on
// each thread fills the tables.
thread_local Fill_key last_fill;
// 2 / (k + 1) for even k, e.g. 2 / 5 = 0.4 for k = 4; odd powers integrate to zero.
const std::array<double, 16> b0 = {2.0,
                                   0,
                                   0.666666666666667,
                                   0,
                                   0.4,
                                   0,
                                   0.285714285714286,
                                   0,
                                   0.222222222222222,
                                   0,
                                   0.181818181818182,
                                   0,
                                   0.153846153846154,
                                   0,
                                   0.133333333333333,
                                   0};

namespace {

// C(n, k) for n <= 7.
constexpr int binom[8][8] = {{1},
                             {1, 1},
                             {1, 2, 1},
                             {1, 3, 3, 1},
                             {1, 4, 6, 4, 1},
                             {1, 5, 10, 10, 5, 1},
                             {1, 6, 15, 20, 15, 6, 1},
                             {1, 7, 21, 35, 35, 21, 7, 1}};
// Row of (l, m = 0) in cc, l (l + 1) / 2 + 1; adding |m| selects the row, so l = 2, |m| = 1 reads
// row 5.
constexpr int iad[6] = {1, 2, 4, 7, 11, 16};

double c(int n, int k) {
    return binom[n][k];
}
double sgn(int k) {
    return (k & 1) != 0 ? -1.0 : 1.0;
}
// Counts from 1 and serves as (i - 1)!, so fc(2 * na + 1) stands for (2 na)!.
double fc(int i) {
    return constants::fc[static_cast<std::size_t>(i - 1)];
}
double logfc(int i) {
    return constants::logfc[static_cast<std::size_t>(i - 1)];
}
double cc(int row, int col) {
    return constants::cc[static_cast<std::size_t>(row - 1)][static_cast<std::size_t>(col - 1)];
}
double A(int k) {
    return a[static_cast<std::size_t>(k)];
}
double B(int k) {
    return b[static_cast<std::size_t>(k)];
}

} // namespace

void setupslaterauxiliary(std::int32_t n, double za, double zb, double r) {
    const double p = r * (za + zb) * 0.5, t = r * (za - zb) * 0.5;
    const double ep = std::exp(-p);
    // Upward recurrence from integration by parts. With p > 0 every term is positive, so no digits
    // cancel; p = 0 would divide by zero.
    a[0] = ep / p;
    for (int k = 1; k <= n; ++k)
        a[static_cast<std::size_t>(k)] = (k * a[static_cast<std::size_t>(k - 1)] + ep) / p;
    const double at = std::abs(t);
    if (at < 1e-6) {
        for (int k = 0; k <= n; ++k)
            b[static_cast<std::size_t>(k)] = b0[static_cast<std::size_t>(k)];
    } else if (at > 3 || (at > 0.5 && n <= 5) || (at > 1 && n <= 7) || (at > 2 && n <= 10)) {
        // The upward recurrence subtracts nearly equal terms when |t| is small, and the error
        // grows with k, so a larger n needs a larger |t| to come here. At |t| = 0.8, n = 5 takes
        // this branch and n = 6 the series below.
        const double et = std::exp(t), emt = std::exp(-t);
        b[0] = (et - emt) / t;
        for (int k = 1; k <= n; ++k)
            b[static_cast<std::size_t>(k)] =
                (k * b[static_cast<std::size_t>(k - 1)] + sgn(k) * et - emt) / t;
    } else {
        const int m = at <= 0.5 ? 6 : at <= 1 ? 7 : at <= 2 ? 12 : 15;
        for (int k = 0; k <= n; ++k) {
            // Expands e^(-t x) in powers of x and integrates term by term; odd k + j vanish over
            // [-1, 1], even ones give 2 / (k + j + 1).
            double s = 0;
            for (int j = 0; j <= m; ++j)
                if ((k + j) % 2 == 0)
                    s += std::pow(-t, j) / (fc(j + 1) * (k + j + 1));
            b[static_cast<std::size_t>(k)] = 2 * s;
        }
    }
}

// For la < na and lb < nb, the sums use indices from 0 to na + nb, so a fill up to n is enough.
double calculateoverlap(std::int32_t na, std::int32_t la, std::int32_t m, std::int32_t nb,
                        std::int32_t lb, double p, double q) {
    const int n = na + nb;
    const double f = std::sqrt(std::pow(p, 2 * na + 1) * std::pow(q, 2 * nb + 1) /
                               (fc(2 * na + 1) * fc(2 * nb + 1)));
    const int mu = std::abs(m);
    if (la == 0 && lb == 0) {
        // For two 1s orbitals the sum is A_2 B_0 - A_0 B_2, the A_1 B_1 terms cancelling; with p =
        // q this gives e^(-p) (1 + p + p^2 / 3).
        double s = 0;
        for (int i = 0; i <= na; ++i)
            for (int j = 0; j <= nb; ++j)
                s += c(na, i) * c(nb, j) * sgn(j) * A(n - i - j) * B(i + j);
        return 0.5 * f * s;
    }
    if (la <= 1 && lb <= 1 && mu == 0) {
        const int ia = la, ib = lb;
        double s = 0;
        for (int i = 0; i <= ia; ++i)
            for (int j = 0; j <= ib; ++j)
                for (int k = 0; k <= na - ia; ++k)
                    for (int l = 0; l <= nb - ib; ++l)
                        s += c(na - ia, k) * c(nb - ib, l) * sgn(j + l) *
                             A(n - ia - ib + i + j - k - l) * B(i + j + k + l);
        // The sum measures B's polar angle towards A; sgn(lb) turns it to the common axis from A
        // to B.
        return sgn(lb) * f * std::sqrt((2 * la + 1) * (2 * lb + 1) / 4.0) * s;
    }
    if (la == 1 && lb == 1 && mu == 1) {
        double s = 0;
        for (int k = 0; k <= na - 1; ++k)
            for (int l = 0; l <= nb - 1; ++l)
                s += c(na - 1, k) * c(nb - 1, l) * sgn(l) * (A(n - k - l) - A(n - k - l - 2)) *
                     (B(k + l) - B(k + l + 2));
        return 0.75 * f * s;
    }
    double sum = 0;
    int alpha = 0;
    // ja runs over the powers of cos(theta) with the parity of la - mu, and alpha counts them for
    // the cc column: la = 2, mu = 0 gives ja = 0, 2 as columns 1, 2.
    for (int ja = (la - mu) % 2; ja <= la - mu; ja += 2) {
        ++alpha;
        int beta = 0;
        for (int jb = (lb - mu) % 2; jb <= lb - mu; jb += 2) {
            ++beta;
            double g = 0;
            for (int i = 0; i <= ja; ++i)
                for (int j = 0; j <= jb; ++j)
                    for (int k = 0; k <= na - mu - ja; ++k)
                        for (int l = 0; l <= nb - mu - jb; ++l)
                            for (int u = 0; u <= mu; ++u)
                                for (int v = 0; v <= mu; ++v)
                                    g += sgn(u + v + j + l) * c(mu, v) * c(mu, u) *
                                         c(nb - mu - jb, l) * c(na - mu - ja, k) * c(jb, j) *
                                         c(ja, i) * A(n - ja - jb + i + j - k - l - 2 * u) *
                                         B(i + j + k + l + 2 * v);
            sum += cc(iad[lb] + mu, beta) * cc(iad[la] + mu, alpha) * g;
        }
    }
    const double norm = std::sqrt((2 * la + 1) * (2 * lb + 1) * fc(la - mu + 1) * fc(lb - mu + 1) /
                                  (4 * fc(la + mu + 1) * fc(lb + mu + 1)));
    const double w = fc(mu + 2) / 8;
    return sgn(lb + mu) * f * norm * w * w * sum;
}

double getslateroverlap(std::int32_t na, std::int32_t la, std::int32_t nb, std::int32_t lb,
                        std::int32_t m, double za, double zb, double r) {
    // Comes before the range check, so such a pair gives 0 even when its other numbers would stop
    // the run.
    if (la >= na || lb >= nb)
        return 0;
    if (na < 1 || nb < 1 || na > 7 || nb > 7 || la < 0 || lb < 0 || la > 5 || lb > 5 ||
        std::abs(m) > std::min(la, lb))
        fatal_line(" getslateroverlap: orbitals (" + std::to_string(na) + ", " +
                   std::to_string(la) + ") and (" + std::to_string(nb) + ", " + std::to_string(lb) +
                   ") with m = " + std::to_string(m) + " are outside the overlap formulas.");
    const int n = na + nb;
    // Exact comparison: overlaps with the same na + nb, distance and exponents share one fill,
    // whatever their la, lb and m.
    if (n != last_fill.n || r != last_fill.r || za != last_fill.za || zb != last_fill.zb) {
        setupslaterauxiliary(n, za, zb, r);
        last_fill = {n, r, za, zb};
    }
    return calculateoverlap(na, la, m, nb, lb, r * za, r * zb);
}

double getslatercondonparameter(std::int32_t k, std::int32_t na, double ea, std::int32_t nb,
                                double eb, std::int32_t nc, double ec, std::int32_t nd, double ed) {
    // Also keeps zero out of the logarithms below.
    if (ea == 0 || eb == 0 || ec == 0 || ed == 0)
        return 0;
    const auto bin = constants::binomialcoefficient;
    const int nab = na + nb, ncd = nc + nd, n = nab + ncd;
    const double eab = ea + eb, ecd = ec + ed, e = eab + ecd;
    // Powers and factorials are combined as logarithms so that large intermediate values do not
    // overflow.
    const double cf =
        27.21 * std::exp((n + 2) * std::log(2.0) + logfc(n) + na * std::log(ea) +
                         nb * std::log(eb) + nc * std::log(ec) + nd * std::log(ed) +
                         0.5 * (std::log(ea) + std::log(eb) + std::log(ec) + std::log(ed)) -
                         0.5 * (logfc(2 * na + 1) + logfc(2 * nb + 1) + logfc(2 * nc + 1) +
                                logfc(2 * nd + 1)) -
                         n * std::log(e));
    // s holds (e / ecd)^i / e and carries on from the first loop into the second, so their order
    // matters. Four 1s functions of exponent 1 with k = 0 give s1 = -1/3, s2 = 2/3, s3 = 8/3;
    // times the prefactor 3/8 that is 5/8 hartree, about 17.0 eV.
    double s = 1 / e, s1 = 0, s2 = 0;
    for (int i = 1; i <= ncd - k; ++i) {
        s = s * e / ecd;
        s1 += s * (bin(ncd - k, i) - bin(ncd + k + 1, i)) / bin(n, i);
    }
    for (int i = ncd - k + 1; i <= ncd + k + 1; ++i) {
        s = s * e / ecd;
        s2 += s * bin(ncd + k + 1, i) / bin(n, i);
    }
    const double s3 =
        std::exp(n * std::log(e) - (ncd + k + 1) * std::log(ecd) - (nab - k) * std::log(eab)) /
        bin(n, ncd + k + 1);
    return cf * (s1 - s2 + s3);
}

} // namespace kestro::slateroverlap

#include "xjq/slater_overlap.h"

#include <cmath>

namespace kestro::slateroverlap {
namespace {

// ln((i - 1)!)
double logfc(int i) {
    return std::lgamma(static_cast<double>(i));
}

// C(n - 1, k - 1), 0 outside 1 <= k <= n.
double bincoe(int n, int k) {
    if (k < 1 || k > n)
        return 0;
    double c = 1;
    for (int j = 1; j <= k - 1; ++j)
        c = c * (n - j) / j;
    return c;
}

} // namespace

double getslatercondonparameter(std::int32_t k, std::int32_t na, double ea, std::int32_t nb,
                                double eb, std::int32_t nc, double ec, std::int32_t nd, double ed) {
    if (ea == 0 || eb == 0 || ec == 0 || ed == 0)
        return 0;
    const int nab = na + nb, ncd = nc + nd, n = nab + ncd;
    const double eab = ea + eb, ecd = ec + ed, e = eab + ecd;
    const double c =
        27.21 * std::exp((n + 2) * std::log(2.0) + logfc(n) + na * std::log(ea) +
                         nb * std::log(eb) + nc * std::log(ec) + nd * std::log(ed) +
                         0.5 * (std::log(ea) + std::log(eb) + std::log(ec) + std::log(ed)) -
                         0.5 * (logfc(2 * na + 1) + logfc(2 * nb + 1) + logfc(2 * nc + 1) +
                                logfc(2 * nd + 1)) -
                         n * std::log(e));
    double s = 1 / e, s1 = 0, s2 = 0;
    for (int i = 1; i <= ncd - k; ++i) {
        s = s * e / ecd;
        s1 += s * (bincoe(ncd - k, i) - bincoe(ncd + k + 1, i)) / bincoe(n, i);
    }
    for (int i = ncd - k + 1; i <= ncd + k + 1; ++i) {
        s = s * e / ecd;
        s2 += s * bincoe(ncd + k + 1, i) / bincoe(n, i);
    }
    const double s3 =
        std::exp(n * std::log(e) - (ncd + k + 1) * std::log(ecd) - (nab - k) * std::log(eab)) /
        bincoe(n, ncd + k + 1);
    return c * (s1 - s2 + s3);
}

} // namespace kestro::slateroverlap

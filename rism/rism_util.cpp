/*
 * Numerical and geometric helpers: searching and index sorting, integer factor tests, special
 * functions, quadrature, interpolation, fitting, root finding and rigid-body geometry. The pieces
 * build on each other: the quadratures run Newton steps on the polynomial recurrences, and the
 * orientation routines turn atoms through the quaternion functions. Coordinates are flat arrays of
 * x, y, z per atom, matrices are stored column by column, and positions handed to callers by the
 * searches and the sort count from 1. No state is kept between calls, and most results go into
 * arguments the caller supplies.
 */
#include "rism/rism_util.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "lib/lapack.h"
#include "lib/mexit.h"
#include "lib/units.h"
#include "rism/rism_report.h"
#include "rism/safemem.h"

namespace kestro::array_util {

namespace {

// Returns a 1-based position, or -1 when nothing matches. Searching {4, 7, 4} for 4 gives 1 from
// the front and 3 from the back. Doubles are compared exactly, so a value differing in its last
// bit is not found.
template <class T> std::int32_t position(std::span<const T> array, const T& value, bool from_back) {
    const auto n = static_cast<std::int32_t>(array.size());
    for (std::int32_t k = 0; k < n; ++k) {
        const std::int32_t i = from_back ? n - 1 - k : k;
        if (array[static_cast<std::size_t>(i)] == value)
            return i + 1;
    }
    return -1;
}

} // namespace

std::int32_t index_r64(std::span<const double> array, double value, bool from_back) {
    return position(array, value, from_back);
}

std::int32_t index_i(std::span<const std::int32_t> array, std::int32_t value, bool from_back) {
    return position(array, value, from_back);
}

} // namespace kestro::array_util

namespace kestro::quaternion {

void quat_mult(const Quat& a, const Quat& b, Quat& p) {
    // The product is completed in r before p is written, so p may be the same object as a or b.
    // The order matters: in rotate_quat a product a b turns by b first and then by a.
    const Quat r{a[0] * b[0] - (a[1] * b[1] + a[2] * b[2] + a[3] * b[3]),
                 a[0] * b[1] + b[0] * a[1] + a[2] * b[3] - b[2] * a[3],
                 a[0] * b[2] - a[1] * b[3] + b[0] * a[2] + b[1] * a[3],
                 a[0] * b[3] + a[1] * b[2] - b[1] * a[2] + b[0] * a[3]};
    p = r;
}

void rotate_quat(std::span<double, 3> v, const Quat& q) {
    // The vector is taken as a quaternion with zero scalar part and becomes the vector part of q v
    // q*. This is a pure rotation only for a q of unit length; a q of length 2 would also stretch
    // v fourfold.
    const Quat p{0.0, v[0], v[1], v[2]};
    const Quat conjugate{q[0], -q[1], -q[2], -q[3]};
    Quat t, r;
    quat_mult(q, p, t);
    quat_mult(t, conjugate, r);
    v[0] = r[1];
    v[1] = r[2];
    v[2] = r[3];
}

void quaternionfromeuleraxis(Quat& q, double angle, const Vec3& axis) {
    // The axis may have any length, since it is divided out here. A zero axis gives a zero vector
    // part instead of a division by zero, which orienttoprincipalaxes relies on when the axis
    // already lies on x. A half turn about z gives (0, 0, 0, 1) up to rounding.
    const double length = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
    const double s = length > 0.0 ? std::sin(angle / 2) / length : 0.0;
    q = {std::cos(angle / 2), s * axis[0], s * axis[1], s * axis[2]};
}

void quat_2_angle_axis(std::array<double, 4>& out, const Quat& q) {
    // Because atan2 uses only the ratio of its arguments, q need not have unit length. For (0, 1,
    // 0, 0) the angle is pi and the axis x; with no vector part the axis comes back as zeros.
    const double s = std::sqrt(q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    const double f = s > 0.0 ? 1.0 / s : 0.0;
    out = {2.0 * std::atan2(s, q[0]), q[1] * f, q[2] * f, q[3] * f};
}

void quaternionfromeulerangles(Quat& q, double phi, double theta, double psi) {
    const double cphi = std::cos(phi / 2), sphi = std::sin(phi / 2);
    const double cth = std::cos(theta / 2), sth = std::sin(theta / 2);
    const double cpsi = std::cos(psi / 2), spsi = std::sin(psi / 2);
    q = {cphi * cth * cpsi + sphi * sth * spsi, cth * sphi * cpsi - sth * cphi * spsi,
         cphi * cth * spsi - cpsi * sphi * sth, 0.0};
}

} // namespace kestro::quaternion

namespace kestro::rism_util {

void siftdown(std::span<const double> values, std::span<std::int64_t> index, std::int64_t start,
              std::int64_t end) {
    // Heap places and index entries both count from 1, hence the two subtractions. Only the index
    // is reordered; the values are never moved.
    const auto value = [&](std::int64_t k) {
        return values[static_cast<std::size_t>(index[static_cast<std::size_t>(k - 1)] - 1)];
    };
    std::int64_t s = start;
    while (2 * s <= end) {
        std::int64_t c = 2 * s;
        // The larger child is the one to lift, otherwise the two children would end up in the
        // wrong order with respect to each other's new parent. The c < end test keeps a lone last
        // child from being compared with a place outside the heap.
        if (c < end && value(c + 1) > value(c))
            ++c;
        if (!(value(c) > value(s)))
            return;
        std::swap(index[static_cast<std::size_t>(c - 1)], index[static_cast<std::size_t>(s - 1)]);
        s = c;
    }
}

void indexarray(std::span<const double> values, std::span<std::int64_t> index) {
    const auto n = static_cast<std::int64_t>(std::min(values.size(), index.size()));
    for (std::int64_t i = 1; i <= n; ++i)
        index[static_cast<std::size_t>(i - 1)] = i;
    // Tens of millions of wave vectors take long enough that a stop signal is looked for.
    constexpr std::int64_t stride = 1 << 16;
    // Builds the heap from the last parents up to the root, so both subtrees of s are already
    // heaps when s is sifted down.
    for (std::int64_t s = (n + 1) / 2; s >= 1; --s) {
        siftdown(values, index, s, n);
        if (s % stride == 0)
            rism_report_c::stop_if_signalled("the 3D-RISM grid set-up");
    }
    // The root holds the largest remaining value; it goes to place e and the heap shrinks by one,
    // leaving the index in ascending order of value. Values {3, 1, 2} give index {2, 3, 1}. Equal
    // values may come out in any order.
    for (std::int64_t e = n; e >= 2; --e) {
        std::swap(index[0], index[static_cast<std::size_t>(e - 1)]);
        siftdown(values, index, 1, e - 1);
        if (e % stride == 0)
            rism_report_c::stop_if_signalled("the 3D-RISM grid set-up");
    }
}

std::int32_t gcd(std::int32_t a, std::int32_t b) {
    std::int64_t small = std::min(a, b), large = std::max(a, b);
    // Euclid's remainders: for 12 and 18 the pair goes (12, 18), (6, 12), (0, 6) and the result is
    // 6. A zero argument beside a positive one returns the other.
    while (small != 0) {
        const std::int64_t t = large % small;
        large = small;
        small = t;
    }
    return static_cast<std::int32_t>(large);
}

std::int32_t lcm(std::int32_t a, std::int32_t b) {
    // Two zeros would make the gcd, and so the divisor below, zero.
    if (std::min(a, b) == 0)
        return 0;
    // The product wraps in 32 bits, as the integer arithmetic of the grid search does.
    const auto product =
        static_cast<std::int32_t>(static_cast<std::uint32_t>(a) * static_cast<std::uint32_t>(b));
    return product / gcd(a, b);
}

bool isprime(std::int32_t n) {
    if (n % 2 == 0)
        return false;
    const std::int64_t m = std::abs(static_cast<std::int64_t>(n));
    if (m < 9)
        return true;
    if (m % 3 == 0)
        return false;
    for (std::int64_t a = 5; a * a <= m; a += 2) {
        if (m % a == 0)
            return false;
    }
    return true;
}

std::int32_t largestprimefactor(std::int32_t n) {
    if (n <= 0)
        return n;
    std::int32_t result = 1;
    for (std::int32_t c = 1; c <= std::min(n, 8); c += 2) {
        if (n % c == 0)
            result = c;
    }
    // Divisibility first: the primality test is the dearer one.
    for (std::int64_t i = 9; i <= n; i += 2) {
        if (n % i != 0 || i % 3 == 0)
            continue;
        bool prime = true;
        for (std::int64_t a = 5; a * a <= i; a += 2) {
            if (i % a == 0) {
                prime = false;
                break;
            }
        }
        // Candidates rise, so the last prime kept is the largest. For 77 the first loop leaves 7,
        // 11 replaces it here, and 77 itself is rejected because 7 divides it.
        if (prime)
            result = static_cast<std::int32_t>(i);
    }
    return result;
}

bool isfactorable(std::int32_t n, std::span<const std::int32_t> factors) {
    std::int64_t m = n;
    for (const std::int32_t f : factors) {
        // 1 is passed over; 0 and -1 would never finish.
        if (f == 0 || f == 1 || f == -1)
            continue;
        // Each factor is divided out as often as it goes: with {2, 3, 5}, 60 falls to 1 and is
        // accepted, while 14 stops at 7 and is not. The test for zero is needed because 0 is
        // divisible by any factor and would loop for ever.
        while (m % f == 0 && m != 0)
            m /= f;
    }
    return m == 1;
}

void caselow(std::span<char> text) {
    // Only the ASCII letters change, whatever the locale; other bytes stay as they are.
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
}

void caseup(std::span<char> text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
}

std::int32_t freeunit(std::int32_t start) {
    return units::first_free_unit(start);
}

double heaviside(double x, double x0) {
    if (x > x0)
        return 1.0;
    if (x == x0)
        return 0.5;
    return 0.0;
}

double round(double x, std::int32_t digits) {
    std::int32_t p = 1;
    // Nine digits is the limit because 10^9 still fits in 32 bits and 10^10 does not. Negative
    // digits round to a whole number, and 1.26 with one digit becomes 13 / 10 = 1.3.
    for (std::int32_t d = 0; d < std::clamp(digits, 0, 9); ++d)
        p *= 10;
    return std::round(x * p) / p;
}

double rmexprec(double x) {
    // Flushes subnormal numbers to zero; the smallest normal double and anything larger in size
    // passes unchanged.
    return std::abs(x) < std::numeric_limits<double>::min() ? 0.0 : x;
}

double checksum(std::span<const double> values) {
    // Plain summation in array order, so the same values in another order can differ in the last
    // digits.
    double sum = 0.0;
    for (const double v : values)
        sum += v;
    return sum;
}

namespace {
constexpr double eps = 2.220446049250313e-16;
}

double spherical_bessel_j0(double x, double* error) {
    double j0 = 0.0;
    double err = 0.0;
    // The series avoids the division by zero at x = 0. It stops at x^12; at the limit 0.5 the next
    // term, y^7 / 15!, is about 5e-17 and too small to matter in double precision.
    if (std::abs(x) < 0.5) {
        const double y = x * x;
        j0 = 1.0 + y * (-1.0 / 6.0 +
                        y * (1.0 / 120.0 +
                             y * (-1.0 / 5040.0 + y * (1.0 / 362880.0 + y * (-1.0 / 39916800.0 +
                                                                             y / 6227020800.0)))));
        err = 2.0 * eps * std::abs(j0);
    } else {
        j0 = std::sin(x) / x;
        err = std::abs(eps / x) + 2.0 * eps * std::abs(j0);
    }
    if (error != nullptr)
        *error = err;
    return j0;
}

double spherical_bessel_j1(double x, double* error) {
    double j1 = 0.0;
    double err = 0.0;
    const double ax = std::abs(x);
    // The result behaves as x / 3 near zero, so an argument this small would give a value at the
    // edge of the normal range; it is returned as exactly 0.
    if (x == 0.0 || ax < 6.897728961372324e-308) {
        j1 = 0.0;
    } else if (ax < 0.25) {
        // For small x, sin(x) / x and cos(x) are both close to 1 and their difference is only
        // about x^2 / 3, so the closed form below would lose most of its digits. The series has no
        // such cancellation.
        const double y = x * x;
        j1 = x / 3.0 *
             (1.0 + y * (-1.0 / 10.0 +
                         y * (1.0 / 280.0 +
                              y * (-1.0 / 15120.0 + y * (1.0 / 1330560.0 - y / 172972800.0)))));
        err = 2.0 * eps * std::abs(j1);
    } else {
        const double s = std::sin(x), c = std::cos(x);
        j1 = (s / x - c) / x;
        // The last terms grow with the size of the two parts being subtracted, so the estimate
        // reflects their cancellation.
        err = 2.0 * eps * std::abs(j1) + (std::abs(eps / x) + eps) / ax +
              2.0 * eps * (std::abs(s / (x * x)) + std::abs(c / x));
    }
    if (error != nullptr)
        *error = err;
    return j1;
}

void laguerre(double x, double& value, double& derivative, std::int32_t n) {
    if (n <= 0) {
        value = 1.0;
        derivative = 0.0;
        return;
    }
    double prev = 1.0, cur = 1.0 - x;
    for (std::int32_t k = 2; k <= n; ++k) {
        // Three-term recurrence, which needs only the two previous orders. For n = 2 and x = 1 it
        // gives ((3 - 1) * 0 - 1) / 2 = -0.5, and the derivative below is 2 * (-0.5 - 0) / 1 = -1.
        const double next = ((2.0 * k - 1.0 - x) * cur - (k - 1.0) * prev) / k;
        prev = cur;
        cur = next;
    }
    value = cur;
    // From order 2 up the derivative comes from the last two orders divided by x, so x must not be
    // 0 there.
    derivative = n == 1 ? -1.0 : n * (cur - prev) / x;
}

void legendre(double x, double& value, double& derivative, std::int32_t n) {
    if (n <= 0) {
        value = 1.0;
        derivative = 0.0;
        return;
    }
    double prev = 1.0, cur = x;
    for (std::int32_t k = 2; k <= n; ++k) {
        // The same two-value scheme as in laguerre. For n = 2 and x = 0.5 it gives (3 * 0.5 * 0.5
        // - 1) / 2 = -0.125.
        const double next = ((2.0 * k - 1.0) * x * cur - (k - 1.0) * prev) / k;
        prev = cur;
        cur = next;
    }
    value = cur;
    // From order 2 up x must not be 1 or -1, where the divisor vanishes. With the values above the
    // result is 2 * (-0.0625 - 0.5) / -0.75 = 1.5.
    derivative = n == 1 ? 1.0 : n * (x * cur - prev) / (x * x - 1.0);
}

void gaussquad_legendre(double a, double b, std::span<double> nodes, std::span<double> weights) {
    const auto n = static_cast<std::int32_t>(std::min(nodes.size(), weights.size()));
    // The roots lie symmetrically about 0, so only half are sought and each gives two nodes. With
    // odd n the middle root writes the same element twice.
    for (std::int32_t i = 1; i <= (n + 1) / 2; ++i) {
        // A cosine estimate close to the i-th root counted down from 1, so Newton's method settles
        // on a different root for each i.
        double z = std::cos(3.141592653589793 * (i - 0.25) / (n + 0.5));
        double p = 0.0, dp = 0.0, z1 = z;
        for (;;) {
            legendre(z, p, dp, n);
            z1 = z - p / dp;
            const bool done = std::abs(z1 - z) < 1e-14;
            // A value that is not a number never settles: stop rather than loop for ever.
            z = z1;
            if (done || !std::isfinite(z1))
                break;
        }
        // The usual weight 2 / ((1 - z^2) P'^2) times the half width (b - a) / 2. With n = 1 the
        // root is 0, the node is the midpoint and the weight is b - a.
        const double w = (b - a) / ((1.0 - z1 * z1) * dp * dp);
        // The largest root goes nearest to a, so the nodes rise from a to b.
        nodes[static_cast<std::size_t>(i - 1)] = a + (1.0 - z1) * (b - a) / 2.0;
        nodes[static_cast<std::size_t>(n - i)] = b - (1.0 - z1) * (b - a) / 2.0;
        weights[static_cast<std::size_t>(i - 1)] = w;
        weights[static_cast<std::size_t>(n - i)] = w;
    }
}

void gaussquad_laguerre(std::span<double> nodes, std::span<double> weights) {
    const auto n = static_cast<std::int32_t>(std::min(nodes.size(), weights.size()));
    double last = 0.0, before = 0.0; // the last Newton iterates of the two previous roots
    for (std::int32_t i = 1; i <= n; ++i) {
        double z = 0.0;
        // Each start is extrapolated from the roots already found, so the roots must be worked out
        // in ascending order.
        if (i == 1)
            z = 3.0 / (1.0 + 2.4 * n);
        else if (i == 2)
            z = last + 15.0 / (1.0 + 2.5 * n);
        else
            z = last + ((1.0 + 2.55 * i) / (1.9 * i)) * (last - before);
        double z1 = z;
        bool converged = false;
        for (int step = 0; step < 1000; ++step) {
            double l = 0.0, dl = 0.0;
            laguerre(z, l, dl, n);
            z1 = z - l / dl;
            if (std::abs(z1 - z) / z1 < 1e-12) {
                converged = true;
                break;
            }
            z = z1;
        }
        if (!converged) {
            units::write(0, "(a,i4,e24.16,e24.16)",
                         {"ERROR: gaussquad_laguerre: Newton-Rhapson failed.  Try a lower order.",
                          i, z, z1});
            mexit(0, 1);
        }
        before = last;
        last = z;
        double l1 = 0.0, dl1 = 0.0;
        laguerre(z1, l1, dl1, n + 1);
        nodes[static_cast<std::size_t>(i - 1)] = z1;
        // The factor exp(z1) is part of the weight, so the rule sums f(x) itself over 0 to
        // infinity; the integrand must not have exp(-x) taken out. With n = 1 the node is 1, the
        // order-2 value is -0.5 and the weight is e.
        weights[static_cast<std::size_t>(i - 1)] =
            std::exp(z1) * z1 / (((n + 1.0) * l1) * ((n + 1.0) * l1));
        // Two starts that fall into the same root would repeat a node; the strict rise catches
        // this.
        if (i >= 2 && !(z1 > nodes[static_cast<std::size_t>(i - 2)])) {
            units::write(0, "(a,i4)",
                         {"ERROR: gaussquad_laguerre failed to find unique roots for order", n});
            mexit(0, 1);
        }
    }
}

namespace {

// One level of Neville's scheme over p (0-based), in place.
void neville_level(std::span<const double> xa, std::vector<double>& p, double x, std::size_t m) {
    // Entry i comes to hold the polynomial through points i to i + m. Going upwards, p[i + 1] is
    // still of the previous level when it is read, so one array is enough. The abscissas must all
    // differ, since their differences are the divisors.
    for (std::size_t i = 0; i + m < xa.size(); ++i)
        p[i] = ((x - xa[i + m]) * p[i] - (x - xa[i]) * p[i + 1]) / (xa[i] - xa[i + m]);
}

double last_level(std::span<const double> xa, const std::vector<double>& p, double x) {
    const std::size_t n = xa.size();
    return ((x - xa[n - 1]) * p[0] - (x - xa[0]) * p[1]) / (xa[0] - xa[n - 1]);
}

} // namespace

void polynomialinterpolation(std::span<const double> xa, std::span<const double> ya, double x,
                             double& y, double& dy) {
    const std::size_t n = std::min(xa.size(), ya.size());
    if (n < 2) {
        y = n == 1 ? ya[0] : 0.0;
        dy = 0.0;
        return;
    }
    xa = xa.first(n);
    // A working copy, as the scheme overwrites it and the caller's ordinates are read-only.
    std::vector<double> p(ya.begin(), ya.begin() + static_cast<std::ptrdiff_t>(n));
    for (std::size_t m = 1; m + 2 <= n; ++m)
        neville_level(xa, p, x, m);
    // After the loop p[0] covers all points but the last and p[1] all but the first; this step
    // joins them into the polynomial through all n.
    y = last_level(xa, p, x);
    // The error estimate is the mean of the two lower-order values less the result. For points (0,
    // 0) and (1, 2) at x = 0.25, y is 0.5 and dy is (0 + 2 - 1) / 2 = 0.5.
    dy = (p[0] + p[1] - 2.0 * y) / 2.0;
}

void polynomialinterpolation_progressive(std::span<const double> xa, std::span<const double> ya,
                                         double x, double& y, double& dy) {
    const std::size_t n = std::min(xa.size(), ya.size());
    // With fewer than three points y and dy keep whatever the caller had in them.
    if (n < 3)
        return;
    xa = xa.first(n);
    std::vector<double> p(ya.begin(), ya.begin() + static_cast<std::ptrdiff_t>(n));
    double h_prev = 0.0, r_prev = 0.0;
    for (std::size_t m = 1; m + 2 <= n; ++m) {
        neville_level(xa, p, x, m);
        const double h = last_level(xa, p, x);
        dy = (p[0] + p[1] - 2.0 * h) / 2.0;
        if (m >= 2) {
            const double r = std::abs((h_prev - h) / h);
            // A change can be judged only against an earlier one, so the test starts at the third
            // level. Once the relative change grows again, the previous estimate is returned.
            if (m >= 3 && r > r_prev) {
                y = h_prev;
                return;
            }
            r_prev = r;
        }
        h_prev = h;
    }
    y = h_prev;
}

void linleastsqfit(const Basis& basis, std::span<const double> x, std::span<const double> y,
                   std::span<double> coefficients, std::optional<std::span<const double>> variances,
                   double* chi2) {
    const int m = static_cast<int>(std::min(x.size(), y.size()));
    const int nb = static_cast<int>(coefficients.size());
    // Column-major matrix for LAPACK: row i holds the basis functions at x[i], and element (i, j)
    // is at i + j * m.
    const auto design = [&] {
        std::vector<double> a(static_cast<std::size_t>(m) * static_cast<std::size_t>(nb));
        std::vector<double> row(static_cast<std::size_t>(nb));
        for (int i = 0; i < m; ++i) {
            basis(x[static_cast<std::size_t>(i)], row);
            for (int j = 0; j < nb; ++j)
                a[static_cast<std::size_t>(i + j * m)] = row[static_cast<std::size_t>(j)];
        }
        return a;
    };
    std::vector<double> a = design();
    // DGELSD takes the m ordinates in b and returns the nb coefficients in the same array, so it
    // must be long enough for either.
    const int ldb = std::max(std::max(m, nb), 1);
    std::vector<double> b(static_cast<std::size_t>(ldb), 0.0);
    std::copy_n(y.begin(), m, b.begin());
    std::vector<double> s(static_cast<std::size_t>(std::max(std::min(m, nb), 1)));
    const int nrhs = 1;
    const int lda = std::max(m, 1);
    // A negative rcond makes LAPACK use machine precision to decide which singular values count as
    // zero. Where the rank falls short, it returns the solution of least norm.
    const double rcond = -1.0;
    int rank = 0, info = 0, query = -1;
    double work_size = 0.0;
    int iwork_size = 0;
    // With the work length given as -1 this call solves nothing; it only reports the workspace
    // sizes, used to allocate for the real call below.
    dgelsd_(&m, &nb, &nrhs, a.data(), &lda, b.data(), &ldb, s.data(), &rcond, &rank, &work_size,
            &query, &iwork_size, &info);
    safemem::Tracked1<double> work;
    safemem::Tracked1<std::int32_t> iwork;
    const int lwork = std::max(1, static_cast<int>(work_size));
    work = safemem::safemem_realloc_1d_real(work, lwork, false);
    iwork = safemem::safemem_realloc_1d_integer(iwork, std::max(1, iwork_size), false);
    dgelsd_(&m, &nb, &nrhs, a.data(), &lda, b.data(), &ldb, s.data(), &rcond, &rank, work.data(),
            &lwork, iwork.data(), &info);
    if (info != 0)
        rism_report_c::error_i("(a,i4)", "POLYFIT: DGELSD failed: ", info);
    if (safemem::safemem_dealloc_pointer_1d_real(work) != 0 ||
        safemem::safemem_dealloc_pointer_1d_int(iwork) != 0)
        rism_report_c::error("POLYFIT: Failed to deallocate workspace");
    std::copy_n(b.begin(), nb, coefficients.begin());
    if (chi2 == nullptr)
        return;
    // The solver has overwritten the matrix, so it is built again before the residuals y - A c are
    // formed. The basis is therefore called a second time for each point when chi2 is wanted.
    a = design();
    std::vector<double> r(y.begin(), y.begin() + m);
    const double alpha = -1.0, beta = 1.0;
    const int one = 1;
    if (m > 0 && nb > 0)
        dgemv_("N", &m, &nb, &alpha, a.data(), &lda, coefficients.data(), &one, &beta, r.data(),
               &one, 1);
    double sum = 0.0;
    for (int i = 0; i < m; ++i) {
        // The variances enter here alone: they scale chi2 and have no part in the coefficients.
        // Without them each residual counts with weight 1.
        const double v = variances ? (*variances)[static_cast<std::size_t>(i)] : 1.0;
        sum += r[static_cast<std::size_t>(i)] * r[static_cast<std::size_t>(i)] / v;
    }
    *chi2 = sum;
}

double root_newton(const std::function<double(double&)>& f,
                   const std::function<double(double&)>& fprime, double x0, double tolerance) {
    // f before f' at each point; each gets its own copy of x.
    const auto step = [&](double x) {
        // The functions take x by reference and may change it, so neither can disturb the other or
        // the step.
        double a = x, b = x;
        const double fx = f(a);
        const double dfx = fprime(b);
        return x - fx / dfx;
    };
    double prev = x0;
    double x = step(x0);
    for (int k = 0; k < 1000; ++k) {
        // The tolerance is relative to the new x. After 1000 further steps the latest value is
        // returned without any sign that it has not settled.
        if (tolerance > std::abs((x - prev) / x))
            break;
        prev = x;
        x = step(x);
    }
    return x;
}

std::span<std::complex<double>> r2c_pointer_1d(std::span<double> real) {
    // A view of the same storage with real and imaginary parts alternating, not a copy: writes
    // show in the reals, which must outlive the view. An odd last element is left out.
    return {reinterpret_cast<std::complex<double>*>(real.data()), real.size() / 2};
}

View2<std::complex<double>> r2c_pointer_2d(double* real, std::int64_t k1, std::int64_t k2) {
    // Only the first extent is halved, because neighbouring reals pair up along the dimension that
    // is contiguous in memory.
    return {reinterpret_cast<std::complex<double>*>(real), k1 / 2, k2};
}

namespace {

std::size_t atoms(std::span<const double> coordinates) {
    return coordinates.size() / 3;
}

double dot(const Vec3& a, const Vec3& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

Vec3 column(const Mat3& m, int c) {
    return {m[3 * c], m[3 * c + 1], m[3 * c + 2]};
}

// Turns every atom and every column of `axes` (when given) by q.
void rotate_all(std::span<double> coordinates, Mat3* axes, const Quat& q) {
    for (std::size_t i = 0; i < atoms(coordinates); ++i)
        quaternion::rotate_quat(std::span<double, 3>(coordinates.data() + 3 * i, 3), q);
    if (axes != nullptr) {
        for (int c = 0; c < 3; ++c)
            quaternion::rotate_quat(std::span<double, 3>(axes->data() + 3 * c, 3), q);
    }
}

Quat conjugate(const Quat& q) {
    // For a unit quaternion this is the inverse rotation, which is how the orientation routines
    // report the way back.
    return {q[0], -q[1], -q[2], -q[3]};
}

} // namespace

void translate(std::span<double> coordinates, const Vec3& t) {
    for (std::size_t i = 0; i < atoms(coordinates); ++i)
        for (int k = 0; k < 3; ++k)
            coordinates[3 * i + static_cast<std::size_t>(k)] += t[static_cast<std::size_t>(k)];
}

double magnitude(const Vec3& v) {
    return std::sqrt(dot(v, v));
}

void cross(Vec3& result, const Vec3& a, const Vec3& b) {
    result = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

void findcenterofmass(std::span<const double> coordinates, Vec3& centre,
                      std::span<const double> masses) {
    // Mass-weighted mean; the masses must not sum to zero.
    Vec3 sum{};
    double total = 0.0;
    for (std::size_t i = 0; i < atoms(coordinates); ++i) {
        for (std::size_t k = 0; k < 3; ++k)
            sum[k] += masses[i] * coordinates[3 * i + k];
        total += masses[i];
    }
    centre = {sum[0] / total, sum[1] / total, sum[2] / total};
}

void corr_drift(std::span<double> forces, std::span<const double> masses) {
    Vec3 net{};
    double total = 0.0;
    const std::size_t n = forces.size() / 3;
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t k = 0; k < 3; ++k)
            net[k] += forces[3 * i + k];
        total += masses[i];
    }
    // Each atom gives up a part of the net force in proportion to its mass, so all get the same
    // change of acceleration and the sum becomes zero. Masses 1 and 3 with forces 4 and 0 end at 3
    // and -3.
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t k = 0; k < 3; ++k)
            forces[3 * i + k] -= masses[i] / total * net[k];
}

void momentofinertia(std::array<double, 6>& t, std::span<const double> coordinates,
                     std::span<const double> masses) {
    // Packed upper triangle by columns, as LAPACK expects: xx, xy, yy, xz, yz, zz. Distances are
    // taken from the coordinate origin, not from a centre worked out here.
    t = {};
    for (std::size_t i = 0; i < atoms(coordinates); ++i) {
        const double m = masses[i];
        const double x = coordinates[3 * i], y = coordinates[3 * i + 1], z = coordinates[3 * i + 2];
        t[0] += m * (y * y + z * z);
        t[1] -= m * x * y;
        t[2] += m * (x * x + z * z);
        t[3] -= m * x * z;
        t[4] -= m * y * z;
        t[5] += m * (x * x + y * y);
    }
}

void principalaxes(std::span<const double> coordinates, std::span<const double> masses,
                   Mat3& axes) {
    std::array<double, 6> packed{};
    momentofinertia(packed, coordinates, masses);
    std::array<double, 3> w{};
    std::array<double, 9> work{};
    const int n = 3, ldz = 3;
    int info = 0;
    // DSPEV destroys the packed tensor and returns the eigenvalues in ascending order, so the
    // first column of axes belongs to the smallest moment.
    dspev_("V", "U", &n, packed.data(), w.data(), axes.data(), &ldz, work.data(), &info, 1, 1);
}

void orienttoprincipalaxes(std::span<double> coordinates, Mat3& axes, Quat& back) {
    const Vec3 ex{1.0, 0.0, 0.0}, ey{0.0, 1.0, 0.0};
    // Axis 1 onto x.
    const Vec3 u1 = column(axes, 0);
    // Rounding can push the product of two unit vectors just past 1, where acos has no value;
    // hence the clamp.
    double angle = std::acos(std::clamp(dot(u1, ex), -1.0, 1.0));
    Vec3 raxis{0.0, 1.0, 0.0};
    // When the axis points along -x the cross product vanishes and gives no direction to turn
    // about, so the y axis set above is kept for the half turn.
    if (angle < 3.141591653589793)
        cross(raxis, u1, ex);
    Vec3 test{};
    // The product raxis x u1 is the direction in which a positive turn moves u1. If that leads
    // away from x, the angle changes sign.
    cross(test, raxis, u1);
    if (dot(test, ex) < 0.0)
        angle = -angle;
    Quat q1{};
    quaternion::quaternionfromeuleraxis(q1, angle, raxis);
    rotate_all(coordinates, &axes, q1);
    // Axis 2 onto y, turning about x.
    const Vec3 u2 = column(axes, 1);
    angle = std::acos(std::clamp(dot(u2, ey), -1.0, 1.0));
    raxis = ex;
    cross(test, raxis, u2);
    // With axis 2 on +z, the product x cross z is -y, so the angle becomes minus 90 degrees, which
    // brings it onto +y.
    if (dot(test, ey) < 0.0)
        angle = -angle;
    Quat q2{};
    quaternion::quaternionfromeuleraxis(q2, angle, raxis);
    rotate_all(coordinates, &axes, q2);
    Quat q21{};
    // The first turn stands on the right, since the right-hand factor acts first. The conjugate of
    // the product then undoes both turns in one go.
    quaternion::quat_mult(q2, q1, q21);
    back = conjugate(q21);
}

void alignorient(std::span<double> coordinates, std::span<const double> reference, Quat& back) {
    std::array<bool, 3> agrees{};
    for (std::size_t k = 0; k < 3; ++k) {
        // Compares the two sets along one axis: a negative sum means the atoms mostly lie on
        // opposite sides of the origin there. A sum of zero counts as agreement.
        double sum = 0.0;
        for (std::size_t i = 0; i < atoms(coordinates); ++i)
            sum += coordinates[3 * i + k] * reference[3 * i + k];
        agrees[k] = !(sum < 0.0);
    }
    if (!agrees[0] && !agrees[1] && !agrees[2])
        rism_report_c::error("ALIGNORIENT failed");
    if (agrees[0] && agrees[1] && agrees[2]) {
        back = {1.0, 0.0, 0.0, 0.0};
        return;
    }
    back = {0.0, 0.0, 0.0, 0.0};
    for (std::size_t k = 0; k < 3; ++k) {
        if (!agrees[k])
            continue;
        // A zero scalar part and a unit component along axis k make a half turn about that axis.
        // If only x agrees, this maps (x, y, z) to (x, -y, -z) and corrects the other two.
        Quat r{0.0, 0.0, 0.0, 0.0};
        r[k + 1] = 1.0;
        rotate_all(coordinates, nullptr, r);
        if (back == Quat{0.0, 0.0, 0.0, 0.0}) {
            back = conjugate(r);
        } else {
            Quat p{};
            quaternion::quat_mult(conjugate(r), back, p);
            back = p;
        }
    }
}

void rotationalvelocity(Vec3& omega, std::span<const double> current,
                        std::span<const double> previous, std::span<const double> masses,
                        double timestep) {
    Vec3 c{}, cp{};
    findcenterofmass(current, c, masses);
    findcenterofmass(previous, cp, masses);
    Vec3 l{};
    for (std::size_t i = 0; i < atoms(current); ++i) {
        Vec3 r{}, v{}, rv{};
        for (std::size_t k = 0; k < 3; ++k) {
            r[k] = current[3 * i + k] - c[k];
            // The velocity is the change of the position relative to the centre of mass over one
            // step, so the drift of the whole body does not enter. The timestep must not be zero.
            v[k] = (r[k] - (previous[3 * i + k] - cp[k])) / timestep;
        }
        cross(rv, r, v);
        for (std::size_t k = 0; k < 3; ++k)
            l[k] += masses[i] * rv[k];
    }
    std::array<double, 6> packed{};
    momentofinertia(packed, current, masses);
    std::array<int, 3> ipiv{};
    const int n = 3, nrhs = 1;
    int info = 0;
    // Solves tensor times omega = l without forming an inverse. The solution replaces the angular
    // momentum in l, and the packed tensor is overwritten by its factors.
    dspsv_("U", &n, &nrhs, packed.data(), ipiv.data(), l.data(), &n, &info, 1);
    omega = l;
}

void rotationmatrixfromeulerangles(Mat3& m, double phi, double theta, double psi) {
    // All angles zero give the unit matrix. With phi alone the matrix carries y to (0, cos phi,
    // -sin phi), the opposite sense to rotate_quat with a quaternion of angle phi about x, so the
    // two must not be mixed without changing a sign.
    const double cf = std::cos(phi), sf = std::sin(phi);
    const double ct = std::cos(theta), st = std::sin(theta);
    const double cp = std::cos(psi), sp = std::sin(psi);
    // Column by column: m[row + 3 * column].
    m = {ct * cp,
         -ct * sp,
         st,
         cf * sp + sf * st * cp,
         cf * cp - sf * st * sp,
         -sf * ct,
         sf * sp - cf * st * cp,
         sf * cp + cf * st * sp,
         cf * ct};
}

} // namespace kestro::rism_util

#include "zarku/src/modules/gridpoints_frame.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "lib/lapack.h"
#include "zarku/src/modules/zarku_exception.h"

namespace zarku::zarku_gridpoints_module {

namespace {

using Vec = std::array<double, 3>;
using Mat = std::array<double, 9>; // columns: axis k at 3k .. 3k + 2

// The gap's share of the trace below which a frame that needs the gap takes no share, and above
// which it takes all.
constexpr double gap_below = 0.01;
constexpr double gap_above = 0.03;
// The weight of g's sixth-rank term.
constexpr double sixth = 10.0;
constexpr double pi = 3.14159265358979323846;

double dot(const Vec& a, const Vec& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
Vec cross(const Vec& a, const Vec& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
Vec unit(const Vec& a) {
    const double n = std::sqrt(dot(a, a));
    return {a[0] / n, a[1] / n, a[2] / n};
}
Vec column(const Mat& m, int k) {
    const auto o = static_cast<std::size_t>(3 * k);
    return {m[o], m[o + 1], m[o + 2]};
}
Mat from_columns(const Vec& a, const Vec& b, const Vec& c) {
    return {a[0], a[1], a[2], b[0], b[1], b[2], c[0], c[1], c[2]};
}
// (a b)_ij = sum_k a_ik b_kj, column-major.
Mat product(const Mat& a, const Mat& b) {
    Mat c{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double s = 0.0;
            for (int k = 0; k < 3; ++k)
                s +=
                    a[static_cast<std::size_t>(i + 3 * k)] * b[static_cast<std::size_t>(k + 3 * j)];
            c[static_cast<std::size_t>(i + 3 * j)] = s;
        }
    return c;
}
Mat transposed(const Mat& a) {
    Mat t{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            t[static_cast<std::size_t>(i + 3 * j)] = a[static_cast<std::size_t>(j + 3 * i)];
    return t;
}
Vec apply(const Mat& a, const Vec& v) {
    return {a[0] * v[0] + a[3] * v[1] + a[6] * v[2], a[1] * v[0] + a[4] * v[1] + a[7] * v[2],
            a[2] * v[0] + a[5] * v[1] + a[8] * v[2]};
}
// The turn by |w| about w (Rodrigues).
Mat turn(const Vec& w) {
    const double angle = std::sqrt(dot(w, w));
    Mat r{1, 0, 0, 0, 1, 0, 0, 0, 1};
    if (angle == 0.0)
        return r;
    const Vec k = {w[0] / angle, w[1] / angle, w[2] / angle};
    const double c = std::cos(angle), s = std::sin(angle), t = 1.0 - c;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double v = t * k[static_cast<std::size_t>(i)] * k[static_cast<std::size_t>(j)];
            if (i == j)
                v += c;
            r[static_cast<std::size_t>(i + 3 * j)] = v;
        }
    // + s [k]x
    r[1] += s * k[2];
    r[2] -= s * k[1];
    r[3] -= s * k[2];
    r[5] += s * k[0];
    r[6] += s * k[1];
    r[7] -= s * k[0];
    return r;
}
// The turn vector theta of the small turn b a^T (lab axes).
Vec turn_between(const Mat& a, const Mat& b) {
    const Mat d = product(b, transposed(a));
    return {0.5 * (d[5] - d[7]), 0.5 * (d[6] - d[2]), 0.5 * (d[1] - d[3])};
}

// Atom positions about the weighted centre, and the weights used.
struct Centred {
    std::vector<Vec> r;
    std::vector<double> w;
};

Centred centred(std::span<const double> xyz, std::span<const double> weight) {
    const std::size_t n = weight.size();
    if (xyz.size() < 3 * n)
        zarku_exception_module::stop_with_error("DFT grid frame: " + std::to_string(n) +
                                                " weights for " + std::to_string(xyz.size() / 3) +
                                                " atoms");
    Centred c;
    c.w.assign(weight.begin(), weight.end());
    double total = 0.0;
    for (const double w : c.w)
        total += w;
    if (!(total > 0.0)) {
        c.w.assign(n, 1.0);
        total = static_cast<double>(n);
    }
    Vec centre{0.0, 0.0, 0.0};
    for (std::size_t a = 0; a < n; ++a)
        for (int k = 0; k < 3; ++k)
            centre[static_cast<std::size_t>(k)] +=
                c.w[a] * xyz[3 * a + static_cast<std::size_t>(k)] / total;
    for (std::size_t a = 0; a < n; ++a)
        c.r.push_back(
            {xyz[3 * a] - centre[0], xyz[3 * a + 1] - centre[1], xyz[3 * a + 2] - centre[2]});
    return c;
}

// M's eigenvalues (ascending) and eigenvectors (columns); false when the atoms have no extent.
struct Moments {
    std::array<double, 3> m{};
    Mat e{};
    bool ok = false;
};

Moments second_moments(const Centred& c) {
    Moments out;
    double t[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
    for (std::size_t a = 0; a < c.r.size(); ++a)
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                t[i + 3 * j] += c.w[a] * c.r[a][static_cast<std::size_t>(i)] *
                                c.r[a][static_cast<std::size_t>(j)];
    const double trace = t[0] + t[4] + t[8];
    if (!(trace > 0.0) || !(trace < std::numeric_limits<double>::infinity()))
        return out;
    double work[16];
    const int three = 3, lwork = 16;
    int info = 0;
    dsyev_("V", "U", &three, t, &three, out.m.data(), work, &lwork, &info, 1, 1);
    if (info != 0)
        zarku_exception_module::stop_with_error("DFT grid frame: no axes for the atoms (dsyev " +
                                                std::to_string(info) + ")");
    const Vec e0 = {t[0], t[1], t[2]}, e1 = {t[3], t[4], t[5]};
    out.e = from_columns(e0, e1, cross(e0, e1));
    out.ok = true;
    return out;
}

// S(x) and its slope.
double step(double x) {
    return x * x * x * x * (35.0 + x * (-84.0 + x * (70.0 - 20.0 * x)));
}
// S(x) held at 0 below 0 and at 1 above 1.
double clamped_step(double x) {
    return x <= 0.0 ? 0.0 : x >= 1.0 ? 1.0 : step(x);
}
double step_slope(double x) {
    const double y = x * (1.0 - x);
    return 140.0 * y * y * y;
}
struct Share {
    double value = 0.0, slope = 0.0; // sigma and d(sigma)/dd
};
Share gap_share(double d) {
    if (!(d > gap_below))
        return {0.0, 0.0};
    const double span = std::log(gap_above / gap_below);
    const double x = std::log(d / gap_below) / span;
    if (x >= 1.0)
        return {1.0, 0.0};
    return {step(x), step_slope(x) / (d * span)};
}

// The frames' shares from the moments, in the order principal, top_e0, top_e2, spherical.
struct Shares {
    std::array<double, 4> s{};
    Share lo, hi;
};
Shares shares_of(const std::array<double, 3>& m) {
    Shares out;
    const double trace = m[0] + m[1] + m[2];
    out.lo = gap_share((m[1] - m[0]) / trace);
    out.hi = gap_share((m[2] - m[1]) / trace);
    const double l = out.lo.value, h = out.hi.value;
    out.s = {l * h, l * (1.0 - h), (1.0 - l) * h, (1.0 - l) * (1.0 - h)};
    return out;
}

// g(v) and v x grad g(v).
double cubic(const Vec& v) {
    const double x2 = v[0] * v[0], y2 = v[1] * v[1], z2 = v[2] * v[2], r2 = x2 + y2 + z2;
    if (r2 == 0.0)
        return 0.0;
    return x2 * x2 + y2 * y2 + z2 * z2 + sixth * x2 * y2 * z2 / r2;
}
Vec cubic_gradient(const Vec& v) {
    const double x2 = v[0] * v[0], y2 = v[1] * v[1], z2 = v[2] * v[2], r2 = x2 + y2 + z2;
    if (r2 == 0.0)
        return {0.0, 0.0, 0.0};
    const double p = x2 * y2 * z2;
    const double q = sixth / r2, u = sixth * p / (r2 * r2);
    return {4.0 * x2 * v[0] + q * 2.0 * v[0] * y2 * z2 - 2.0 * u * v[0],
            4.0 * y2 * v[1] + q * 2.0 * v[1] * x2 * z2 - 2.0 * u * v[1],
            4.0 * z2 * v[2] + q * 2.0 * v[2] * x2 * y2 - 2.0 * u * v[2]};
}

// C(Q) of the grid axes Q (columns).
double cubic_moment(const Centred& c, const Mat& q) {
    const Mat qt = transposed(q);
    double s = 0.0;
    for (std::size_t a = 0; a < c.r.size(); ++a)
        s += c.w[a] * cubic(apply(qt, c.r[a]));
    return s;
}
// dC/dw for the grid turned to Q turn(w), at w = 0 (grid coordinates).
Vec cubic_moment_gradient(const Centred& c, const Mat& q) {
    const Mat qt = transposed(q);
    Vec s{0.0, 0.0, 0.0};
    for (std::size_t a = 0; a < c.r.size(); ++a) {
        const Vec v = apply(qt, c.r[a]);
        const Vec t = cross(cubic_gradient(v), v);
        for (int k = 0; k < 3; ++k)
            s[static_cast<std::size_t>(k)] += c.w[a] * t[static_cast<std::size_t>(k)];
    }
    return s;
}

// The scale of C's values for the molecule: sum w |r|^4.
double cubic_scale(const Centred& c) {
    double s = 0.0;
    for (std::size_t a = 0; a < c.r.size(); ++a) {
        const double r2 = dot(c.r[a], c.r[a]);
        s += c.w[a] * r2 * r2;
    }
    return s;
}

// The longest step of a top's climb about its axis (radians), short beside a quarter of the
// shortest period of C about it, so that a climb stays on its own hill.
constexpr double top_step = 0.04;
// The size of C's own harmonic about the axis (of order 4, over its size) up to which a top's
// grid along the cube axis is the ring's product grid alone (rings of 5, 7 or 8 atoms, whose turn
// C does not see), handing over to C's grid up to twice that. Wide, so that the ring's grid holds
// through a ring's vibrations (one atom of N5- 0.07 angstrom out), past where the moments' gaps
// hand the top over to the principal axes: the two grids' energies differ by their quadrature
// errors (some 1e-5 hartree), and a narrow hand-over would curve the energy by that much.
constexpr double ring_band = 5e-2;

// What a grid's turn Q is chosen by, over its scale: for a symmetric top's turn about its axis
// `about` (grid coordinates), C; for a spherical top (no axis),
// the square of C's fourth-rank part C4 = sum w (v_x^4 + v_y^4 + v_z^4 - 3/5 |v|^4), which is
// largest where the grid's cube lies on the molecule's own (tetrahedral and octahedral molecules
// alike, whichever sign their C4 has there).
double shape_value(const Centred& c, const Mat& q, const Vec* about) {
    const double scale = cubic_scale(c);
    if (!(scale > 0.0))
        return 0.0;
    if (about)
        return cubic_moment(c, q) / scale;
    const Mat qt = transposed(q);
    double s = 0.0;
    for (std::size_t a = 0; a < c.r.size(); ++a) {
        const Vec v = apply(qt, c.r[a]);
        const double x2 = v[0] * v[0], y2 = v[1] * v[1], z2 = v[2] * v[2], r2 = x2 + y2 + z2;
        s += c.w[a] * (x2 * x2 + y2 * y2 + z2 * z2 - 0.6 * r2 * r2);
    }
    s /= scale;
    return s * s;
}
// The value's derivative for the grid turned to Q turn(w), at w = 0 (grid coordinates).
Vec shape_gradient(const Centred& c, const Mat& q, const Vec* about) {
    const double scale = cubic_scale(c);
    if (!(scale > 0.0))
        return {0.0, 0.0, 0.0};
    if (about) {
        const Vec g = cubic_moment_gradient(c, q);
        return {g[0] / scale, g[1] / scale, g[2] / scale};
    }
    const Mat qt = transposed(q);
    double s = 0.0;
    Vec g{0.0, 0.0, 0.0};
    for (std::size_t a = 0; a < c.r.size(); ++a) {
        const Vec v = apply(qt, c.r[a]);
        const double x2 = v[0] * v[0], y2 = v[1] * v[1], z2 = v[2] * v[2], r2 = x2 + y2 + z2;
        s += c.w[a] * (x2 * x2 + y2 * y2 + z2 * z2 - 0.6 * r2 * r2);
        const Vec t = cross({4.0 * x2 * v[0], 4.0 * y2 * v[1], 4.0 * z2 * v[2]}, v);
        for (std::size_t k = 0; k < 3; ++k)
            g[k] += c.w[a] * t[k];
    }
    const double f = 2.0 * s / (scale * scale);
    return {f * g[0], f * g[1], f * g[2]};
}

double sign(double x) {
    return x > 0.0 ? 1.0 : x < 0.0 ? -1.0 : 0.0;
}
// The direction of a top's uphill step where the curvature does not hold: along the slope, and
// onward where there is none (a start at a minimum climbs off it, instead of being taken for a
// maximum).
double onward(double x) {
    return x < 0.0 ? -1.0 : 1.0;
}

// Climbs C from q to its nearest maximum, turning the grid about its own axis `about` only when
// one is given (a unit vector in grid coordinates). Newton steps on the turn, the second
// derivatives from differences of the first; a step uphill where the curvature does not hold.
Mat climb(const Centred& c, Mat q, const Vec* about) {
    const double scale = 1.0;
    if (!(cubic_scale(c) > 0.0))
        return q;
    const double h = 1e-4;
    for (int iteration = 0; iteration < 200; ++iteration) {
        const Vec g = shape_gradient(c, q, about);
        Vec step{0.0, 0.0, 0.0};
        if (about) {
            const double g1 = dot(g, *about) / scale;
            const Vec wp = {h * (*about)[0], h * (*about)[1], h * (*about)[2]};
            const Vec wm = {-wp[0], -wp[1], -wp[2]};
            const double curvature =
                (dot(shape_gradient(c, product(q, turn(wp)), about), *about) -
                 dot(shape_gradient(c, product(q, turn(wm)), about), *about)) /
                (2.0 * h * scale);
            // C flat about the axis: nothing decides the angle.
            if (std::abs(g1) < 1e-15 && std::abs(curvature) < 1e-12)
                return q;
            const double t = std::clamp(curvature < 0.0 ? -g1 / curvature : 0.02 * onward(g1),
                                        -top_step, top_step);
            step = {t * (*about)[0], t * (*about)[1], t * (*about)[2]};
        } else {
            // Hessian from differences of the gradient along the three grid axes.
            double hs[9];
            for (int k = 0; k < 3; ++k) {
                Vec wp{0.0, 0.0, 0.0};
                wp[static_cast<std::size_t>(k)] = h;
                const Vec wm = {-wp[0], -wp[1], -wp[2]};
                const Vec gp = shape_gradient(c, product(q, turn(wp)), about);
                const Vec gm = shape_gradient(c, product(q, turn(wm)), about);
                for (int i = 0; i < 3; ++i)
                    hs[i + 3 * k] =
                        (gp[static_cast<std::size_t>(i)] - gm[static_cast<std::size_t>(i)]) /
                        (2.0 * h * scale);
            }
            for (int i = 0; i < 3; ++i)
                for (int k = 0; k < i; ++k)
                    hs[i + 3 * k] = hs[k + 3 * i] = 0.5 * (hs[i + 3 * k] + hs[k + 3 * i]);
            // Solve -H step = g through H's eigenvalues, keeping the climb uphill.
            double ev[3], work[16];
            const int three = 3, lwork = 16;
            int info = 0;
            dsyev_("V", "U", &three, hs, &three, ev, work, &lwork, &info, 1, 1);
            const Vec gs = {g[0] / scale, g[1] / scale, g[2] / scale};
            for (int k = 0; k < 3; ++k) {
                const Vec ek = {hs[3 * k], hs[3 * k + 1], hs[3 * k + 2]};
                const double gk = dot(gs, ek);
                const double t = std::clamp(ev[k] < 0.0 ? -gk / ev[k] : 0.05 * sign(gk), -0.2, 0.2);
                for (int i = 0; i < 3; ++i)
                    step[static_cast<std::size_t>(i)] += t * ek[static_cast<std::size_t>(i)];
            }
            if (info != 0)
                return q;
        }
        q = product(q, turn(step));
        if (std::sqrt(dot(step, step)) < 1e-13)
            break;
    }
    return q;
}

// Turns spread over all of space: axes of a spiral over the sphere, 12 angles about each.
std::vector<Mat> spread_turns() {
    std::vector<Mat> out;
    out.push_back({1, 0, 0, 0, 1, 0, 0, 0, 1});
    const int axes = 40;
    for (int i = 0; i < axes; ++i) {
        const double z = 1.0 - (2.0 * i + 1.0) / axes, r = std::sqrt(1.0 - z * z);
        const double phi = i * pi * (3.0 - std::sqrt(5.0));
        const Vec k = {r * std::cos(phi), r * std::sin(phi), z};
        for (int j = 1; j < 12; ++j) {
            const double a = j * pi / 12.0;
            out.push_back(turn({a * k[0], a * k[1], a * k[2]}));
        }
    }
    return out;
}

// The band of C (over its scale) below the largest maximum in which other maxima share the
// grid: a molecule whose symmetry the cube does not hold (BF3, benzene) has two or more equal
// maxima, and a grid on one alone would make the energy's slope jump there.
constexpr double tie_band = 1e-2;

// The tie weight f(D) of a maximum D (over the scale) below the largest, and f'(D).
double tie_weight(double d) {
    const double x = d / tie_band;
    return 1.0 - clamped_step(x);
}
double tie_slope(double d) {
    const double x = d / tie_band;
    return x <= 0.0 || x >= 1.0 ? 0.0 : -step_slope(x) / tie_band;
}

// True when a and b are one grid: b = a times a turn of the cube.
bool same_grid(const Mat& a, const Mat& b) {
    const Mat m = product(transposed(a), b);
    for (int i = 0; i < 3; ++i) {
        double most = 0.0;
        for (int k = 0; k < 3; ++k)
            most = std::max(most, std::abs(m[static_cast<std::size_t>(i + 3 * k)]));
        if (most < 1.0 - 1e-7)
            return false;
    }
    return true;
}

struct Maximum {
    Mat q;
    double c = 0.0; // C over its scale
    double tie = 1.0;
    bool undecided = false; // C is flat: the first start
};

// The most maxima that share one kind's grid: a ring of 8 atoms has 8.
constexpr std::size_t most_tied = 8;

// The maxima of C reached from the starts of largest C, the largest first, and those within the
// tie band below it, each grid once, with their tie shares (summing to 1); every maximum found,
// largest first, into `all` where given.
std::vector<Maximum> maxima(const Centred& c, const std::vector<Mat>& starts, const Vec* about,
                            std::vector<Maximum>* all = nullptr) {
    const bool spherical = about == nullptr;
    std::vector<std::pair<double, std::size_t>> ranked;
    for (std::size_t k = 0; k < starts.size(); ++k)
        ranked.push_back({shape_value(c, starts[k], about), k});
    // A top's turns are few: every one climbs.
    const std::size_t keep = std::min<std::size_t>(spherical ? 48 : ranked.size(), ranked.size());
    std::partial_sort(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(keep),
                      ranked.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<Maximum> found;
    // A flat C (a linear molecule about its line) decides nothing: the first start's grid.
    double lowest = ranked[0].first, highest = ranked[0].first;
    for (const auto& r : ranked) {
        lowest = std::min(lowest, r.first);
        highest = std::max(highest, r.first);
    }
    // A top's C about its axis varies as the fourth (cube axis) or third (diagonal) power of the
    // atoms' distance from a line: its maximum is decided, and followed smoothly, down to bends
    // whose grid turn no longer moves the energy; only a line (within rounding) is left to the
    // lab.
    if (!(highest - lowest > (spherical ? 1e-7 : 1e-10))) {
        found.push_back({starts[0], highest, 1.0, true});
        if (all)
            *all = found;
        return found;
    }
    for (std::size_t k = 0; k < keep; ++k) {
        Maximum m;
        m.q = climb(c, starts[ranked[k].second], about);
        m.c = shape_value(c, m.q, about);

        bool known = false;
        for (const Maximum& f : found)
            known = known || same_grid(f.q, m.q);
        if (!known)
            found.push_back(m);
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const Maximum& a, const Maximum& b) { return a.c > b.c; });
    if (all)
        *all = found;
    double total = 0.0;
    std::size_t n = 0;
    for (; n < found.size() && n < most_tied; ++n) {
        found[n].tie = tie_weight(found[0].c - found[n].c);
        if (found[n].tie == 0.0)
            break;
        total += found[n].tie;
    }
    found.resize(n);
    for (Maximum& m : found)
        m.tie /= total;
    return found;
}

// The cube's axis and body diagonal in grid coordinates, each the third column of a grid basis.
const Mat cube_axis_basis{1, 0, 0, 0, 1, 0, 0, 0, 1};
Mat body_diagonal_basis() {
    const double a = 1.0 / std::sqrt(2.0), b = 1.0 / std::sqrt(6.0), c = 1.0 / std::sqrt(3.0);
    return from_columns({a, -a, 0.0}, {b, b, -2.0 * b}, {c, c, c});
}

double total_weight(const Centred& c) {
    double s = 0.0;
    for (const double w : c.w)
        s += w;
    return s;
}

// A plane across u (in-plane axes a, b) and the atoms' size sqrt(sum w r^2 / sum w); `line`
// where the atoms lie on u, and no harmonic about it decides anything.
struct Plane {
    Vec a, b;
    double size = 0.0;
    bool line = false;
};
Plane plane_across(const Centred& c, const Vec& u) {
    const Vec t = std::abs(u[0]) < 0.6 ? Vec{1, 0, 0} : Vec{0, 1, 0};
    Plane p;
    p.a = unit(cross(cross(u, t), u));
    p.b = cross(u, p.a);
    double across = 0.0, all = 0.0;
    for (std::size_t k = 0; k < c.r.size(); ++k) {
        const double h = dot(c.r[k], u), r2 = dot(c.r[k], c.r[k]);
        across += c.w[k] * (r2 - h * h);
        all += c.w[k] * r2;
    }
    p.line = !(across > 1e-12 * all);
    p.size = std::sqrt(all / total_weight(c));
    return p;
}

// How much the atoms' in-plane harmonics about u favour the cube axis along u (order 4) over
// the body diagonal (orders 3 and 6), each harmonic over its own size, with and without the
// height along u: q4 + 1/4 - q36, above 0 for the cube axis (+infinity for atoms on a line).
double axis_preference(const Centred& c, const Vec& u) {
    const Plane plane = plane_across(c, u);
    if (plane.line)
        return std::numeric_limits<double>::infinity();
    const Vec &a = plane.a, &b = plane.b;
    std::complex<double> z3(0), z3h(0), z4(0), z4h(0), z6(0);
    double n3 = 0, n4 = 0, n6 = 0;
    for (std::size_t k = 0; k < c.r.size(); ++k) {
        const std::complex<double> zeta(dot(c.r[k], a), dot(c.r[k], b));
        const double h = dot(c.r[k], u), w = c.w[k], rho = std::abs(zeta);
        const std::complex<double> p3 = zeta * zeta * zeta, p4 = p3 * zeta;
        z3 += w * p3;
        z3h += w * h * p3;
        z4 += w * p4;
        z4h += w * h * p4;
        z6 += w * p3 * p3;
        const double r3 = rho * rho * rho;
        n3 += w * r3;
        n4 += w * r3 * rho;
        n6 += w * r3 * r3;
    }
    // Each harmonic over its own size, those with the heights over the molecule's size times
    // the plain one's (small heights make small harmonics).
    const double size = plane.size;
    const auto ratio = [](std::complex<double> z, double n) {
        return n > 0.0 ? std::abs(z) / n : 0.0;
    };
    const double q4 = std::max(ratio(z4, n4), ratio(z4h, size * n4));
    const double q36 = std::max({ratio(z3, n3), ratio(z3h, size * n3), ratio(z6, n6)});
    // Atoms on one line through the axis hold every order alike: the cube axis.
    return q4 + 0.25 - q36;
}

// The cube axis's share of a top's frame from the preference p: 0 below -switch_band, 1 above
// +switch_band, S between, so that the energy stays smooth where a top's harmonics of orders 4
// and 3, 6 trade places (no real molecule lies near: there p is 1.25 or -0.75).
constexpr double switch_band = 0.05;
double axis_share(double p) {
    return clamped_step((p + switch_band) / (2.0 * switch_band));
}

// A symmetric top's grid about its axis u: `basis` the grid basis whose third column lies
// along u, turned about it to the largest C.
// A grid with the basis' third column along u, turned about it as the lab axes give it.
Mat top_start(const Vec& u, const Mat& basis) {
    const Vec t = std::abs(u[0]) < 0.6 ? Vec{1, 0, 0} : Vec{0, 1, 0};
    const Vec a = unit(cross(cross(u, t), u)), b = cross(u, a);
    return product(from_columns(a, b, u), transposed(basis));
}

std::vector<Maximum> top_frames(const Centred& c, const Vec& u, const Mat& basis,
                                std::vector<Maximum>* all = nullptr) {
    const Mat q0 = top_start(u, basis);
    const Vec about = column(basis, 2);
    std::vector<Mat> starts;
    // The grid repeats itself after a quarter turn about a cube axis, a third about a diagonal.
    const int count = about[2] == 1.0 ? 24 : 32;
    const double period = about[2] == 1.0 ? 0.5 * pi : 2.0 * pi / 3.0;
    for (int k = 0; k < count; ++k) {
        const double angle = period * k / count;
        starts.push_back(product(q0, turn({angle * about[0], angle * about[1], angle * about[2]})));
    }
    return maxima(c, starts, &about, all);
}

// The ring side's share of a top's grid along the cube axis: 1 where C's own harmonic about u
// (of order 4, with and without the height, each over its size) vanishes, 0 above ring_band;
// 0 for atoms on a line.
double ring_share(const Centred& c, const Vec& u) {
    const Plane plane = plane_across(c, u);
    if (plane.line)
        return 0.0;
    const Vec &a = plane.a, &b = plane.b;
    std::complex<double> z4(0), z4h(0);
    double n4 = 0;
    for (std::size_t k = 0; k < c.r.size(); ++k) {
        const std::complex<double> zeta(dot(c.r[k], a), dot(c.r[k], b));
        const double h = dot(c.r[k], u), w = c.w[k], rho = std::abs(zeta);
        const std::complex<double> p4 = zeta * zeta * zeta * zeta;
        z4 += w * p4;
        z4h += w * h * p4;
        n4 += w * rho * rho * rho * rho;
    }
    const double q4 = std::sqrt(std::norm(z4) + std::norm(z4h) / (plane.size * plane.size)) / n4;
    // The ring's product grid alone up to ring_band (its one grid stands for the ring's maxima),
    // handing over to C's grid up to twice that.
    const double x = q4 / ring_band - 1.0;
    // Shares below 1e-12 of a side would lay a grid for nothing.
    const double rest = clamped_step(x);
    return rest < 1e-12 ? 1.0 : 1.0 - rest;
}

// The atoms' in-plane harmonic of order n about u, sum w zeta^n over its size sum w |zeta|^n: its
// phase turns the ring's grid (a polynomial in the positions, so smooth wherever it is not 0).
std::complex<double> ring_harmonic(const Centred& c, const Plane& plane, int n) {
    std::complex<double> z(0.0);
    double size = 0.0;
    for (std::size_t k = 0; k < c.r.size(); ++k) {
        const std::complex<double> zeta(dot(c.r[k], plane.a), dot(c.r[k], plane.b));
        z += c.w[k] * std::pow(zeta, n);
        size += c.w[k] * std::pow(std::abs(zeta), n);
    }
    return size > 0.0 ? z / size : std::complex<double>(0.0);
}
// The ring's order about u: the smallest n from 5 to 16 whose phases e^{i n phi} agree over the
// atoms to at least one half (|sum w |zeta|^2 e^{i n phi}| over sum w |zeta|^2; 1 for a regular
// ring of n and its multiples, near 0 for other orders), else the n of the best agreement. Not
// the best n alone: a ring's multiples 10 and 15 agree as fully as 5 and trade places with it at
// first order in a move of the atoms about it.
constexpr int fold_lowest = 5, fold_highest = 16;
constexpr double fold_agreement = 0.5;
double phase_agreement(const Centred& c, const Plane& plane, int n) {
    std::complex<double> z(0.0);
    double size = 0.0;
    for (std::size_t k = 0; k < c.r.size(); ++k) {
        const std::complex<double> zeta(dot(c.r[k], plane.a), dot(c.r[k], plane.b));
        const double rho = std::abs(zeta);
        if (rho == 0.0)
            continue;
        z += c.w[k] * rho * rho * std::pow(zeta / rho, n);
        size += c.w[k] * rho * rho;
    }
    return size > 0.0 ? std::abs(z) / size : 0.0;
}
int ring_fold(const Centred& c, const Vec& u) {
    const Plane plane = plane_across(c, u);
    int best = fold_lowest;
    double most = -1.0;
    for (int n = fold_lowest; n <= fold_highest; ++n) {
        const double q = phase_agreement(c, plane, n);
        if (q >= fold_agreement)
            return n;
        if (q > most) {
            most = q;
            best = n;
        }
    }
    return best;
}
// The product grid's axes about u for a ring of order n: its first axis at the phase of the
// atoms' harmonic of order n, which turns with the atoms and is decided to a turn by 2 pi / n,
// under which the grid is itself.
Mat ring_axes(const Centred& c, const Vec& u, int n) {
    const Plane plane = plane_across(c, u);
    const double phase = std::arg(ring_harmonic(c, plane, n)) / n;
    const Vec x = {std::cos(phase) * plane.a[0] + std::sin(phase) * plane.b[0],
                   std::cos(phase) * plane.a[1] + std::sin(phase) * plane.b[1],
                   std::cos(phase) * plane.a[2] + std::sin(phase) * plane.b[2]};
    return from_columns(x, cross(u, x), u);
}

// A flat top of order 3 or 6 (BF3, benzene, s-triazine, SO3) has two maxima of C about its axis
// along the body diagonal, one the other's image in the molecule's plane, a mirror the cube does
// not hold; near its symmetry they lie within the tie band and would be two grids or more. Its
// grid along the diagonal is instead one product grid about the axis (as a ring's, its azimuths
// a multiple of the top's order, so that its turn by that order is itself), which hands over to
// C's grid as the gap from the largest maximum to the next grows from tie_band to three times
// that (BF3 with its boron 0.26 to 0.75 angstrom out of the plane; in-plane distortions reach it
// far past where the moments' gaps hand the top over to the principal axes): wide, since the
// two grids' energies differ by their quadrature errors (some 2e-4 hartree on BF3 there, STO-3G)
// and a narrow hand-over would curve the energy by that much over its width.
constexpr double flat_band = 2e-2;

struct Diagonal_top {
    std::vector<Maximum> lebedev; // C's maxima with their tie shares
    double product = 0.0;         // the product grid's share of the diagonal's
    int fold = 0;
};

// The product grid's share from every maximum of C found (largest first): 1 where the next lies
// within the tie band of the largest, else 1 - prod_j S((D_j - tie_band) / flat_band) over the
// others' distances D_j below it (smooth where they trade places); 0 where C is flat.
double flat_product_share(const std::vector<Maximum>& found) {
    if (found.size() < 2 || found[0].undecided)
        return 0.0;
    double rest = 1.0;
    for (std::size_t j = 1; j < found.size(); ++j) {
        const double x = (found[0].c - found[j].c - tie_band) / flat_band;
        rest *= clamped_step(x);
    }
    // Shares below 1e-12 of a side would lay a grid for nothing.
    return rest < 1e-12 ? 1.0 : rest > 1.0 - 1e-12 ? 0.0 : 1.0 - rest;
}

// A top's grid along the diagonal about u: C's maxima, and the product grid's share and order,
// 3 where the atoms' phases of order 3 agree to at least one half (BF3, SO3), else 6 (benzene,
// and s-triazine, whose carbons and nitrogens oppose each other at order 3).
Diagonal_top diagonal_top(const Centred& c, const Vec& u) {
    Diagonal_top d;
    std::vector<Maximum> all;
    d.lebedev = top_frames(c, u, body_diagonal_basis(), &all);
    if (flat_top_product_grid)
        d.product = flat_product_share(all);
    if (d.product > 0.0)
        d.fold = phase_agreement(c, plane_across(c, u), 3) >= fold_agreement ? 3 : 6;
    return d;
}

// The turn that takes unit a to unit b the short way.
Mat short_turn(const Vec& a, const Vec& b) {
    const Vec k = cross(a, b);
    const double s = std::sqrt(dot(k, k)), cosine = dot(a, b);
    if (s == 0.0)
        return {1, 0, 0, 0, 1, 0, 0, 0, 1};
    const double angle = std::atan2(s, cosine);
    return turn({k[0] / s * angle, k[1] / s * angle, k[2] / s * angle});
}

// The grid axis (grid coordinates) a top's part turns about; none for a spherical top's.
const Vec* grid_axis(const Frame_part& p) {
    static const Vec cube_axis{0.0, 0.0, 1.0};
    static const Vec diagonal = column(body_diagonal_basis(), 2);
    if (p.kind != Frame_kind::top_e0 && p.kind != Frame_kind::top_e2)
        return nullptr;
    return p.diagonal ? &diagonal : &cube_axis;
}

// The part's axes for atoms c (moments mo) near the reference atoms of moments ref_mo, for
// which the part `ref` was made: the same choices (the top's axis, the grid direction along it,
// the maximum of C) followed from the reference.
Mat followed_axes(const Centred& c, const Moments& mo, const Moments& ref_mo,
                  const Frame_part& ref) {
    switch (ref.kind) {
    case Frame_kind::principal: {
        Vec e[3];
        for (int k = 0; k < 2; ++k) {
            e[k] = column(mo.e, k);
            if (dot(e[k], column(ref.axis, k)) < 0.0)
                e[k] = {-e[k][0], -e[k][1], -e[k][2]};
        }
        e[2] = cross(e[0], e[1]);
        return from_columns(e[0], e[1], e[2]);
    }
    case Frame_kind::top_e0:
    case Frame_kind::top_e2: {
        const int k = ref.kind == Frame_kind::top_e0 ? 0 : 2;
        const Vec u_ref = column(ref_mo.e, k);
        Vec u = column(mo.e, k);
        if (dot(u, u_ref) < 0.0)
            u = {-u[0], -u[1], -u[2]};
        if (ref.undecided)
            return top_start(u, ref.diagonal ? body_diagonal_basis() : cube_axis_basis);
        if (ref.fold > 0) {
            // The image of the ring's axes nearest the reference's (each is the same grid).
            const Mat q = ring_axes(c, u, ref.fold);
            const Vec x0 = column(q, 0), y0 = column(q, 1), x_ref = column(ref.axis, 0);
            Vec best = x0;
            for (int j = 1; j < ref.fold; ++j) {
                const double a = 2.0 * pi * j / ref.fold;
                const Vec x = {std::cos(a) * x0[0] + std::sin(a) * y0[0],
                               std::cos(a) * x0[1] + std::sin(a) * y0[1],
                               std::cos(a) * x0[2] + std::sin(a) * y0[2]};
                if (dot(x, x_ref) > dot(best, x_ref))
                    best = x;
            }
            return from_columns(best, cross(u, best), u);
        }
        const Mat q = product(short_turn(u_ref, u), ref.axis);
        const Vec along = apply(transposed(ref.axis), u_ref);
        return climb(c, q, &along);
    }
    case Frame_kind::spherical:
        return ref.undecided ? ref.axis : climb(c, ref.axis, nullptr);
    default:
        return ref.axis;
    }
}

// The cube's 48 operations (signed permutations of the axes), which leave the Lebedev rules
// unchanged.
std::vector<Mat> cube_operations() {
    std::vector<Mat> out;
    const int order[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
    for (const auto& o : order)
        for (int signs = 0; signs < 8; ++signs) {
            Mat m{};
            for (int k = 0; k < 3; ++k)
                m[static_cast<std::size_t>(o[k] + 3 * k)] = (signs >> k & 1) ? -1.0 : 1.0;
            out.push_back(m);
        }
    return out;
}

// How far (bohr) a turned atom may lie from the atom it is taken onto for the atoms to count as
// symmetric: above the rounding of positions written to 8 decimals in angstrom (2e-8 bohr after
// a turn) and of the maxima's axes, far below any real distortion. One grid's energy and
// gradient differ from the blend's by the offset times the grids' differences in force and
// curvature, some 1e-3: about 1e-10 hartree at the most.
constexpr double image_tolerance = 1e-7;

// The symmetry of the atoms that takes the grid on `from` onto the grid on `to` (some cube
// operation apart), if there is one: its turn and where it takes each atom.
bool symmetry_between(const Centred& c, const Mat& from, const Mat& to, Frame_image& out) {
    const std::size_t n = c.r.size();
    const Mat from_t = transposed(from);
    for (const Mat& op : cube_operations()) {
        const Mat r = product(product(to, op), from_t);
        std::vector<int> atom(n, -1);
        std::vector<char> taken(n, 0);
        bool all = true;
        for (std::size_t a = 0; a < n && all; ++a) {
            const Vec v = apply(r, c.r[a]);
            all = false;
            for (std::size_t b = 0; b < n; ++b) {
                if (taken[b] || c.w[b] != c.w[a])
                    continue;
                const Vec d = {v[0] - c.r[b][0], v[1] - c.r[b][1], v[2] - c.r[b][2]};
                if (std::sqrt(dot(d, d)) < image_tolerance) {
                    atom[a] = static_cast<int>(b);
                    taken[b] = 1;
                    all = true;
                    break;
                }
            }
        }
        if (all) {
            out.turn = r;
            out.atom = std::move(atom);
            return true;
        }
    }
    return false;
}

// Where the frame is one group of tied maxima (one kind, one side) that the atoms' exact
// symmetries take onto the first, the first part alone with their summed share, the others its
// images: the tie shares' slopes sum to zero there and the energies are equal, so nothing of
// the blend is lost.
void share_images(const Centred& c, Grid_frame& f) {
    if (f.nparts < 2)
        return;
    const Frame_part& first = f.part[0];
    std::vector<Frame_image> images;
    double tie = first.tie;
    for (int k = 1; k < f.nparts; ++k) {
        const Frame_part& p = f.part[static_cast<std::size_t>(k)];
        if (p.kind != first.kind || p.diagonal != first.diagonal || p.ring != first.ring ||
            p.undecided || first.undecided)
            return;
        Frame_image im;
        if (!symmetry_between(c, first.axis, p.axis, im))
            return;
        im.share = p.tie;
        tie += p.tie;
        images.push_back(std::move(im));
    }
    if (!(std::abs(tie - 1.0) < 1e-12))
        return;
    Frame_part merged = first;
    merged.tie = 1.0;
    merged.share = merged.kind_share * merged.side;
    f.part = {};
    f.part[0] = merged;
    f.nparts = 1;
    f.image = std::move(images);
}

// Frames of different kinds whose grids lie within near_from of each other (modulo the cube's
// turns) lay one grid on their mean turn, those beyond near_to their own grids, and a smooth
// share of each between. Well below 45 degrees, so that the cube turn that takes one frame
// nearest to another (or to their mean) is decided and follows the atoms smoothly.
constexpr double near_from = 10.0 * pi / 180.0, near_to = 20.0 * pi / 180.0;
// A frame's share up to which it does not keep another frame from the mean however far apart
// they are: a frame whose share fades out at a band's edge then leaves the mean's shares
// smoothly.
constexpr double near_share = 0.02;

// The cube's 24 turns (the proper signed permutations of the axes).
const std::vector<Mat>& cube_turns() {
    static const std::vector<Mat> turns = [] {
        std::vector<Mat> out;
        for (const Mat& m : cube_operations()) {
            const double det = m[0] * (m[4] * m[8] - m[5] * m[7]) -
                               m[3] * (m[1] * m[8] - m[2] * m[7]) +
                               m[6] * (m[1] * m[5] - m[2] * m[4]);
            if (det > 0.0)
                out.push_back(m);
        }
        return out;
    }();
    return turns;
}

// The turn vector (axis times angle, below pi) of the turn r.
Vec turn_vector(const Mat& r) {
    const Vec v = {r[5] - r[7], r[6] - r[2], r[1] - r[3]}; // 2 sin(angle) times the axis
    const double s = 0.5 * std::sqrt(dot(v, v)), c = 0.5 * (r[0] + r[4] + r[8] - 1.0);
    const double f = s > 0.0 ? std::atan2(s, c) / (2.0 * s) : 0.5;
    return {f * v[0], f * v[1], f * v[2]};
}

// The turn vector from grid a to the image of grid b nearest to it under the cube's turns (grid
// coordinates of a), and its angle.
struct Nearest {
    Vec w;
    double angle = 0.0;
};
Nearest nearest_image(const Mat& a, const Mat& b) {
    const Mat at = transposed(a);
    Nearest best;
    double most = -4.0;
    for (const Mat& g : cube_turns()) {
        const Mat r = product(at, product(b, g));
        const double trace = r[0] + r[4] + r[8];
        if (trace > most) {
            most = trace;
            best.w = turn_vector(r);
        }
    }
    best.angle = std::sqrt(dot(best.w, best.w));
    return best;
}

// The mean grid of frames q (shares s): each frame's share c_k in it (1 where every other frame
// of more than near_share lies within near_from, 0 where one lies beyond near_to), its turn
// (where the shares' sum of the frames' turn vectors from it, to their nearest images, is 0),
// and its share sum s_k c_k.
struct Mean_frame {
    std::vector<double> in;
    Mat q{1, 0, 0, 0, 1, 0, 0, 0, 1};
    double share = 0.0;
    int members = 0;
};
Mean_frame mean_frame(const std::vector<Mat>& q, const std::vector<double>& s, const Mat* start) {
    const std::size_t n = q.size();
    Mean_frame out;
    out.in.assign(n, 1.0);
    for (std::size_t j = 0; j < n; ++j)
        for (std::size_t k = j + 1; k < n; ++k) {
            const double far =
                clamped_step((nearest_image(q[j], q[k]).angle - near_from) / (near_to - near_from));
            out.in[j] *= 1.0 - far * clamped_step(s[k] / near_share);
            out.in[k] *= 1.0 - far * clamped_step(s[j] / near_share);
        }
    std::size_t first = 0;
    for (std::size_t k = 0; k < n; ++k) {
        // Shares within 1e-12 of all would lay a grid for nothing.
        if (out.in[k] > 1.0 - 1e-12)
            out.in[k] = 1.0;
        if (out.in[k] > 0.0)
            ++out.members;
        out.share += s[k] * out.in[k];
        if (s[k] * out.in[k] > s[first] * out.in[first])
            first = k;
    }
    if (!(out.share > 0.0))
        return out;
    out.q = start ? *start : q[first];
    for (int iteration = 0; iteration < 100; ++iteration) {
        Vec w{0.0, 0.0, 0.0};
        for (std::size_t k = 0; k < n; ++k) {
            const double m = s[k] * out.in[k] / out.share;
            if (!(m > 0.0))
                continue;
            const Vec d = nearest_image(out.q, q[k]).w;
            for (std::size_t i = 0; i < 3; ++i)
                w[i] += m * d[i];
        }
        out.q = product(out.q, turn(w));
        if (std::sqrt(dot(w, w)) < 1e-15)
            break;
    }
    return out;
}

std::size_t kind_index(Frame_kind kind) {
    switch (kind) {
    case Frame_kind::principal:
        return 0;
    case Frame_kind::top_e0:
        return 1;
    case Frame_kind::top_e2:
        return 2;
    default:
        return 3;
    }
}

// Where the frame's grids are Lebedev grids of two or more kinds or tied maxima (no top between
// the cube axis and the diagonal, no ring), those
// near each other lay one grid on their mean turn with their share: the grids are alike where
// the frames are (the same grid where they are equal, as on a spherical top stretched along its
// cube axis or diagonal), so one is laid for them.
void share_near(Grid_frame& f) {
    if (!share_near_frames || f.nparts < 2 || !f.image.empty())
        return;
    std::vector<Mat> q;
    std::vector<double> s;
    for (int k = 0; k < f.nparts; ++k) {
        const Frame_part& p = f.part[static_cast<std::size_t>(k)];
        if (p.kind == Frame_kind::lab || p.undecided || p.ring || p.fold > 0 || p.side != 1.0)
            return;
        q.push_back(p.axis);
        s.push_back(p.share);
    }
    // One kind's tied maxima alone are the flat tops' (their images above).
    if (f.part[0].kind == f.part[static_cast<std::size_t>(f.nparts - 1)].kind)
        return;
    const Mean_frame m = mean_frame(q, s, nullptr);
    if (m.members < 2)
        return;
    Grid_frame out;
    out.moment = f.moment;
    out.source.assign(f.part.begin(), f.part.begin() + f.nparts);
    out.nparts = 0;
    Frame_part mean;
    mean.kind = Frame_kind::mean;
    mean.axis = m.q;
    mean.share = mean.kind_share = m.share;
    out.part[static_cast<std::size_t>(out.nparts++)] = mean;
    out.listed.push_back(-1);
    for (std::size_t k = 0; k < q.size(); ++k)
        if (m.in[k] < 1.0) {
            Frame_part p = out.source[k];
            p.share = p.kind_share = s[k] * (1.0 - m.in[k]);
            out.part[static_cast<std::size_t>(out.nparts++)] = p;
            out.listed.push_back(static_cast<int>(k));
        }
    f = std::move(out);
}

// Multiplies each source's share s by its tie share among the maxima of its kind and side
// (their grids q), as molecule_frame gives it: f(C_first - C_j) over their sum.
void tie_shares(const Centred& c, const std::vector<Frame_part>& source, const std::vector<Mat>& q,
                std::vector<double>& s) {
    const std::size_t n = source.size();
    for (std::size_t first = 0; first < n;) {
        std::size_t last = first + 1;
        while (last < n && source[last].kind == source[first].kind &&
               source[last].diagonal == source[first].diagonal)
            ++last;
        if (source[first].tie < 1.0) {
            const double top = shape_value(c, q[first], grid_axis(source[first]));
            std::array<double, max_frame_parts> w{};
            double total = 0.0;
            for (std::size_t j = first; j < last; ++j) {
                w[j - first] = tie_weight(top - shape_value(c, q[j], grid_axis(source[j])));
                total += w[j - first];
            }
            for (std::size_t j = first; j < last; ++j)
                s[j] *= w[j - first] / total;
        }
        first = last;
    }
}

// The frame gradient where a mean grid stands for near frames: every listed part's turn and
// share followed through moves of the atoms (differences at two steps each way).
void add_mean_gradient(const Grid_frame& frame, std::span<const std::array<double, 3>> torque,
                       std::span<const double> energy, const Centred& c, const Moments& mo,
                       std::span<const double> xyz, std::span<const double> weight,
                       std::span<double> gradient) {
    const std::size_t np = static_cast<std::size_t>(frame.nparts), ns = frame.source.size();
    const std::size_t n = c.r.size();
    const double step = 1e-4;
    const double at[4] = {-2.0 * step, -step, step, 2.0 * step};
    std::vector<double> moved(xyz.begin(), xyz.end());
    std::vector<Mat> q(ns);
    std::vector<double> s(ns);
    std::array<std::array<Vec, max_frame_parts>, 4> theta{};
    std::array<std::array<double, max_frame_parts>, 4> share{};
    for (std::size_t b = 0; b < n; ++b)
        for (std::size_t x = 0; x < 3; ++x) {
            for (int t = 0; t < 4; ++t) {
                moved[3 * b + x] = xyz[3 * b + x] + at[t];
                const Centred cm = centred(moved, weight);
                const Moments mm = second_moments(cm);
                const Shares sh = shares_of(mm.m);
                for (std::size_t k = 0; k < ns; ++k) {
                    q[k] = followed_axes(cm, mm, mo, frame.source[k]);
                    s[k] = sh.s[kind_index(frame.source[k].kind)];
                }
                tie_shares(cm, frame.source, q, s);
                const Mean_frame m = mean_frame(q, s, &frame.part[0].axis);
                for (std::size_t p = 0; p < np; ++p) {
                    const int k = frame.listed[p];
                    const Mat& axes = k < 0 ? m.q : q[static_cast<std::size_t>(k)];
                    theta[t][p] = turn_between(frame.part[p].axis, axes);
                    share[t][p] = k < 0 ? m.share
                                        : s[static_cast<std::size_t>(k)] *
                                              (1.0 - m.in[static_cast<std::size_t>(k)]);
                }
            }
            moved[3 * b + x] = xyz[3 * b + x];
            const auto slope = [&](double m2, double m1, double p1, double p2) {
                return (8.0 * (p1 - m1) - (p2 - m2)) / (12.0 * step);
            };
            double d = 0.0;
            for (std::size_t p = 0; p < np; ++p) {
                for (std::size_t i = 0; i < 3; ++i)
                    d += torque[p][i] *
                         slope(theta[0][p][i], theta[1][p][i], theta[2][p][i], theta[3][p][i]);
                d += energy[p] / frame.part[p].share *
                     slope(share[0][p], share[1][p], share[2][p], share[3][p]);
            }
            gradient[3 * b + x] += d;
        }
}

} // namespace

double Grid_frame::lab_share() const {
    return part[0].kind == Frame_kind::lab ? 1.0 : 0.0;
}

double Grid_frame::principal_share() const {
    return part[0].kind == Frame_kind::principal ? part[0].share : 0.0;
}

Grid_frame molecule_frame(std::span<const double> xyz, std::span<const double> weight) {
    Grid_frame f;
    const Centred c = centred(xyz, weight);
    const Moments mo = second_moments(c);
    if (!mo.ok)
        return f; // no extent: the lab axes
    const Shares sh = shares_of(mo.m);
    f.moment = mo.m;
    f.nparts = 0;
    const Frame_kind kinds[4] = {Frame_kind::principal, Frame_kind::top_e0, Frame_kind::top_e2,
                                 Frame_kind::spherical};
    for (int k = 0; k < 4; ++k) {
        const double share = sh.s[static_cast<std::size_t>(k)];
        if (!(share > 0.0))
            continue;
        // A top's grid along the cube axis (side 0) and along the diagonal (side 1), each with
        // its share.
        struct Side {
            std::vector<Maximum> found;
            bool diagonal = false;
            double share = 1.0;
            bool ring = false;
            int fold = 0;
        };
        std::vector<Side> sides;
        switch (kinds[k]) {
        case Frame_kind::principal:
            sides.push_back({{{mo.e, 0.0, 1.0}}, false, 1.0});
            break;
        case Frame_kind::top_e0:
        case Frame_kind::top_e2: {
            const Vec u = column(mo.e, kinds[k] == Frame_kind::top_e0 ? 0 : 2);
            const double a = axis_share(axis_preference(c, u));
            const double r = a > 0.0 ? ring_share(c, u) : 0.0;
            if (a > 0.0 && r < 1.0)
                sides.push_back({top_frames(c, u, cube_axis_basis), false, a * (1.0 - r)});
            // A ring's one product grid stands for its n maxima about the axis.
            if (a > 0.0 && r > 0.0) {
                const int n = ring_fold(c, u);
                sides.push_back({{{ring_axes(c, u, n), 0.0, 1.0}}, false, a * r, true, n});
            }
            if (a < 1.0) {
                const Diagonal_top d = diagonal_top(c, u);
                if (d.product < 1.0)
                    sides.push_back({d.lebedev, true, (1.0 - a) * (1.0 - d.product)});
                if (d.product > 0.0)
                    sides.push_back({{{ring_axes(c, u, d.fold), 0.0, 1.0}},
                                     true,
                                     (1.0 - a) * d.product,
                                     true,
                                     d.fold});
            }
            break;
        }
        default:
            sides.push_back({maxima(c, spread_turns(), nullptr), false, 1.0});
        }
        for (const Side& side : sides)
            for (const Maximum& m : side.found) {
                if (f.nparts == static_cast<int>(f.part.size()))
                    zarku_exception_module::stop_with_error("DFT grid frame: more than " +
                                                            std::to_string(f.part.size()) +
                                                            " frames share the grid");
                Frame_part p;
                p.kind = kinds[k];
                p.axis = m.q;
                p.tie = m.tie;
                p.undecided = m.undecided;
                p.diagonal = side.diagonal;
                p.ring = side.ring;
                p.fold = side.fold;
                p.kind_share = share;
                p.side = side.share;
                p.share = share * side.share * m.tie;
                f.part[static_cast<std::size_t>(f.nparts++)] = p;
            }
    }
    if (share_symmetric_images)
        share_images(c, f);
    share_near(f);
    return f;
}

bool share_symmetric_images = true;
bool share_near_frames = true;
bool flat_top_product_grid = true;

double own_share(const Grid_frame& frame, int part) {
    double s = 1.0;
    for (const Frame_image& im : frame.image)
        if (im.part == part)
            s -= im.share;
    return s;
}

void symmetrise_gradient(const Grid_frame& frame, std::span<double> gradient) {
    if (frame.image.empty())
        return;
    const std::vector<double> g(gradient.begin(), gradient.end());
    const std::size_t n = g.size() / 3;
    const double own = own_share(frame, 0);
    for (double& x : gradient)
        x *= own;
    for (const Frame_image& im : frame.image) {
        if (im.atom.size() != n)
            zarku_exception_module::stop_with_error(
                "DFT grid frame: a symmetry of " + std::to_string(im.atom.size()) +
                " atoms for a gradient of " + std::to_string(n));
        for (std::size_t a = 0; a < n; ++a) {
            const Vec t = apply(im.turn, {g[3 * a], g[3 * a + 1], g[3 * a + 2]});
            const auto b = static_cast<std::size_t>(im.atom[a]);
            for (std::size_t k = 0; k < 3; ++k)
                gradient[3 * b + k] += im.share * t[k];
        }
    }
}

void add_frame_gradient(const Grid_frame& frame, std::span<const std::array<double, 3>> torque,
                        std::span<const double> energy, std::span<const double> xyz,
                        std::span<const double> weight, std::span<double> gradient) {
    if (frame.part[0].kind == Frame_kind::lab)
        return; // the lab axes alone
    const std::size_t np = static_cast<std::size_t>(frame.nparts);
    if (torque.size() < np || energy.size() < np)
        zarku_exception_module::stop_with_error("DFT grid frame: fewer torques than frames");
    const Centred c = centred(xyz, weight);
    const std::size_t n = c.r.size();
    if (gradient.size() < 3 * n)
        zarku_exception_module::stop_with_error("DFT grid frame: the gradient holds fewer than " +
                                                std::to_string(n) + " atoms");
    const Moments mo = second_moments(c);
    if (!frame.listed.empty()) {
        add_mean_gradient(frame, torque, energy, c, mo, xyz, weight, gradient);
        return;
    }
    const Shares sh = shares_of(mo.m);
    const double trace = mo.m[0] + mo.m[1] + mo.m[2];
    const double d_lo = (mo.m[1] - mo.m[0]) / trace, d_hi = (mo.m[2] - mo.m[1]) / trace;
    // Each part's energy over its share, and dE/d(sigma_lo), dE/d(sigma_hi) through the kinds'
    // shares.
    std::vector<double> per_share(np);
    double by_lo = 0.0, by_hi = 0.0;
    const double l = sh.lo.value, h = sh.hi.value;
    for (std::size_t k = 0; k < np; ++k) {
        const Frame_part& p = frame.part[k];
        per_share[k] = energy[k] / p.share;
        const double e = per_share[k] * p.side * p.tie;
        switch (p.kind) {
        case Frame_kind::principal:
            by_lo += e * h;
            by_hi += e * l;
            break;
        case Frame_kind::top_e0:
            by_lo += e * (1.0 - h);
            by_hi -= e * l;
            break;
        case Frame_kind::top_e2:
            by_lo -= e * h;
            by_hi += e * (1.0 - l);
            break;
        default:
            by_lo -= e * (1.0 - h);
            by_hi -= e * (1.0 - l);
        }
    }
    by_lo *= sh.lo.slope;
    by_hi *= sh.hi.slope;
    // Parts that share their kind's grid with another maximum: their C values and weights.
    bool tied = false, turning = false, switching = false;
    std::vector<double> tie_c(np, 0.0);
    for (std::size_t k = 0; k < np; ++k) {
        tied = tied || frame.part[k].tie < 1.0;
        switching = switching || frame.part[k].side < 1.0;
        turning = turning || torque[k] != std::array<double, 3>{0.0, 0.0, 0.0};
        if (frame.part[k].tie < 1.0)
            tie_c[k] =
                shape_value(c, frame.part[k].axis, grid_axis(frame.part[k]));
    }
    const Vec e[3] = {column(mo.e, 0), column(mo.e, 1), column(mo.e, 2)};
    // The turn of each part's axes per move of each atom, and the change of the tied parts' C,
    // from differences of the followed axes at two steps each way.
    const double step = 1e-4;
    std::vector<double> moved(xyz.begin(), xyz.end());
    std::vector<double> dc(np, 0.0);
    for (std::size_t b = 0; b < n; ++b) {
        const Vec& r = c.r[b];
        const double w = c.w[b];
        const double along[3] = {dot(e[0], r), dot(e[1], r), dot(e[2], r)};
        for (std::size_t x = 0; x < 3; ++x) {
            // dm_k = 2 w (e_k . r)(e_k)_x and d trace = 2 w r_x for the unit move along x; the
            // centre's move drops out.
            double dm[3];
            for (int k = 0; k < 3; ++k)
                dm[k] = 2.0 * w * along[k] * e[k][x];
            const double dtrace = 2.0 * w * r[x];
            double d = by_lo * ((dm[1] - dm[0]) - d_lo * dtrace) / trace +
                       by_hi * ((dm[2] - dm[1]) - d_hi * dtrace) / trace;
            if (turning || tied || switching) {
                constexpr std::size_t most = max_frame_parts;
                std::array<std::array<Vec, most>, 4> theta{}; // [step -2h, -h, h, 2h][part]
                std::array<std::array<double, most>, 4> cs{}, sides{};
                const double at[4] = {-2.0 * step, -step, step, 2.0 * step};
                for (int s = 0; s < 4; ++s) {
                    moved[3 * b + x] = xyz[3 * b + x] + at[s];
                    const Centred cm = centred(moved, weight);
                    const Moments mm = second_moments(cm);
                    // The flat top's product grid's share of the diagonal about e0 and e2.
                    double flat[2] = {-1.0, -1.0};
                    for (std::size_t k = 0; k < np; ++k) {
                        const Frame_part& p = frame.part[k];
                        const Mat q = followed_axes(cm, mm, mo, p);
                        theta[s][k] = turn_between(p.axis, q);
                        if (p.tie < 1.0)
                            cs[s][k] = shape_value(cm, q, grid_axis(p));
                        if (p.side < 1.0) {
                            const Vec u = column(mm.e, p.kind == Frame_kind::top_e0 ? 0 : 2);
                            const double a = axis_share(axis_preference(cm, u));
                            const double r = a > 0.0 && !p.diagonal ? ring_share(cm, u) : 0.0;
                            sides[s][k] = a * (p.ring ? r : 1.0 - r);
                            if (p.diagonal) {
                                double& d = flat[p.kind == Frame_kind::top_e0 ? 0 : 1];
                                if (d < 0.0)
                                    d = flat_top_product_grid ? diagonal_top(cm, u).product : 0.0;
                                sides[s][k] = (1.0 - a) * (p.ring ? d : 1.0 - d);
                            }
                        }
                    }
                }
                moved[3 * b + x] = xyz[3 * b + x];
                const auto slope = [&](double m2, double m1, double p1, double p2) {
                    return (8.0 * (p1 - m1) - (p2 - m2)) / (12.0 * step);
                };
                for (std::size_t k = 0; k < np; ++k) {
                    for (std::size_t i = 0; i < 3; ++i)
                        d += torque[k][i] *
                             slope(theta[0][k][i], theta[1][k][i], theta[2][k][i], theta[3][k][i]);
                    dc[k] = frame.part[k].tie < 1.0 ? slope(cs[0][k], cs[1][k], cs[2][k], cs[3][k])
                                                    : 0.0;
                    // The change of the top's share between the cube axis and the diagonal.
                    if (frame.part[k].side < 1.0)
                        d += per_share[k] * frame.part[k].kind_share * frame.part[k].tie *
                             slope(sides[0][k], sides[1][k], sides[2][k], sides[3][k]);
                }
                // The tie shares of each kind's maxima: w_j = f(M - C_j) over their sum, M the
                // first (largest) one's C.
                for (std::size_t first = 0; first < np;) {
                    std::size_t last = first + 1;
                    while (last < np && frame.part[last].kind == frame.part[first].kind &&
                           frame.part[last].diagonal == frame.part[first].diagonal &&
                           frame.part[last].ring == frame.part[first].ring)
                        ++last;
                    if (frame.part[first].tie < 1.0) {
                        double total = 0.0, dtotal = 0.0;
                        std::vector<double> dw(last - first);
                        for (std::size_t j = first; j < last; ++j) {
                            const double gap = tie_c[first] - tie_c[j];
                            total += tie_weight(gap);
                            dw[j - first] = tie_slope(gap) * (dc[first] - dc[j]);
                            dtotal += dw[j - first];
                        }
                        for (std::size_t j = first; j < last; ++j) {
                            const double dtie =
                                (dw[j - first] - frame.part[j].tie * dtotal) / total;
                            d +=
                                per_share[j] * frame.part[j].kind_share * frame.part[j].side * dtie;
                        }
                    }
                    first = last;
                }
            }
            gradient[3 * b + x] += d;
        }
    }
}

} // namespace zarku::zarku_gridpoints_module

#include "zarku/src/modules/gridpoints_frame.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "lib/lapack.h"
#include "zarku/src/modules/zarku_exception.h"

namespace zarku::zarku_gridpoints_module {

namespace {

using Vec = std::array<double, 3>;

// The gap measure's share of the trace below which the grid lies on the lab axes alone, and
// above which on the principal axes alone.
constexpr double lab_below = 0.01;
constexpr double principal_above = 0.03;

double dot(const Vec& a, const Vec& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
Vec cross(const Vec& a, const Vec& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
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
            centre[k] += c.w[a] * xyz[3 * a + k] / total;
    for (std::size_t a = 0; a < n; ++a)
        c.r.push_back(
            {xyz[3 * a] - centre[0], xyz[3 * a + 1] - centre[1], xyz[3 * a + 2] - centre[2]});
    return c;
}

// x of the blend: ln(G / (lab_below trace)) / ln(principal_above / lab_below), from the moments
// in ascending order; -inf where two meet.
double blend_x(const std::array<double, 3>& m) {
    const double trace = m[0] + m[1] + m[2];
    const double g01 = m[1] - m[0], g12 = m[2] - m[1], g02 = m[2] - m[0];
    if (!(g01 > 0.0 && g12 > 0.0 && trace > 0.0))
        return -std::numeric_limits<double>::infinity();
    const double g = 1.0 / std::sqrt(1.0 / (g01 * g01) + 1.0 / (g12 * g12) + 1.0 / (g02 * g02));
    return std::log(g / (lab_below * trace)) / std::log(principal_above / lab_below);
}

// S(x) and S'(x) on [0, 1].
double step(double x) {
    return x * x * x * x * (35.0 + x * (-84.0 + x * (70.0 - 20.0 * x)));
}
double step_slope(double x) {
    const double y = x * (1.0 - x);
    return 140.0 * y * y * y;
}

} // namespace

Grid_frame molecule_frame(std::span<const double> xyz, std::span<const double> weight) {
    Grid_frame f;
    const Centred c = centred(xyz, weight);
    double t[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
    for (std::size_t a = 0; a < c.r.size(); ++a)
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                t[i + 3 * j] += c.w[a] * c.r[a][i] * c.r[a][j];
    const double trace = t[0] + t[4] + t[8];
    if (!(trace > 0.0) || !(trace < std::numeric_limits<double>::infinity()))
        return f; // no extent: the lab axes
    std::array<double, 3> mu{};
    double work[16];
    const int three = 3, lwork = 16;
    int info = 0;
    dsyev_("V", "U", &three, t, &three, mu.data(), work, &lwork, &info, 1, 1);
    if (info != 0)
        zarku_exception_module::stop_with_error("DFT grid frame: no axes for the atoms (dsyev " +
                                                std::to_string(info) + ")");
    const double x = blend_x(mu);
    if (!(x > 0.0))
        return f; // two moments within 1 % of the trace: the lab axes alone
    f.lab_share = x >= 1.0 ? 0.0 : 1.0 - step(x);
    Vec e[3];
    for (int k = 0; k < 3; ++k)
        e[k] = {t[3 * k], t[3 * k + 1], t[3 * k + 2]};
    e[2] = cross(e[0], e[1]);
    for (int k = 0; k < 3; ++k) {
        for (int i = 0; i < 3; ++i)
            f.axis[3 * static_cast<std::size_t>(k) + static_cast<std::size_t>(i)] = e[k][i];
        f.moment[static_cast<std::size_t>(k)] = mu[static_cast<std::size_t>(k)];
    }
    return f;
}

void add_frame_gradient(const Grid_frame& frame, const std::array<double, 3>& torque,
                        double share_slope, std::span<const double> xyz,
                        std::span<const double> weight, std::span<double> gradient) {
    const auto& m = frame.moment;
    if (m == std::array<double, 3>{0.0, 0.0, 0.0})
        return; // the lab axes alone
    const Centred c = centred(xyz, weight);
    const std::size_t n = c.r.size();
    if (gradient.size() < 3 * n)
        zarku_exception_module::stop_with_error("DFT grid frame: the gradient holds fewer than " +
                                                std::to_string(n) + " atoms");
    Vec e[3];
    for (int k = 0; k < 3; ++k)
        e[k] = {frame.axis[3 * static_cast<std::size_t>(k)],
                frame.axis[3 * static_cast<std::size_t>(k) + 1],
                frame.axis[3 * static_cast<std::size_t>(k) + 2]};
    // theta_k = e_j . de_i = e_j^T dM e_i / (m_i - m_j) for (i, j, k) cyclic; tk the torque along
    // e_k over the gap.
    constexpr int cyclic[3][3] = {{1, 2, 0}, {2, 0, 1}, {0, 1, 2}};
    double tk[3] = {0.0, 0.0, 0.0};
    for (const auto& ijk : cyclic) {
        const double gap =
            m[static_cast<std::size_t>(ijk[0])] - m[static_cast<std::size_t>(ijk[1])];
        tk[ijk[2]] = dot(Vec{torque[0], torque[1], torque[2]}, e[ijk[2]]) / gap;
    }
    // ds = -S'(x) dx, dx = tr(U dM) / ln 3, U = sum_k c_k e_k e_k^T - I / trace the derivative of
    // ln(G / trace), c_k = G^2 sum over j != k of (m_k - m_j)^-3; share_c and share_i hold
    // dE/ds ds/dx / ln 3 times c_k and -1 / trace.
    const double x = blend_x(m);
    double share_c[3] = {0.0, 0.0, 0.0};
    double share_i = 0.0;
    if (share_slope != 0.0 && x > 0.0 && x < 1.0) {
        const double g01 = m[1] - m[0], g12 = m[2] - m[1], g02 = m[2] - m[0];
        const double g2 = 1.0 / (1.0 / (g01 * g01) + 1.0 / (g12 * g12) + 1.0 / (g02 * g02));
        const double ds = -step_slope(x) / std::log(principal_above / lab_below) * share_slope;
        for (std::size_t k = 0; k < 3; ++k) {
            double sum = 0.0;
            for (std::size_t j = 0; j < 3; ++j)
                if (j != k)
                    sum += 1.0 / ((m[k] - m[j]) * (m[k] - m[j]) * (m[k] - m[j]));
            share_c[k] = ds * g2 * sum;
        }
        share_i = -ds / (m[0] + m[1] + m[2]);
    }
    for (std::size_t b = 0; b < n; ++b) {
        const Vec& r = c.r[b];
        const double w = c.w[b];
        const double along[3] = {dot(e[0], r), dot(e[1], r), dot(e[2], r)};
        for (std::size_t x3 = 0; x3 < 3; ++x3) {
            // dM = w (u r^T + r u^T) for the unit move u along x3; the centre's move drops out.
            double d = 0.0;
            for (const auto& ijk : cyclic) {
                const Vec& ei = e[ijk[0]];
                const Vec& ej = e[ijk[1]];
                d += tk[ijk[2]] * w * (ej[x3] * along[ijk[0]] + along[ijk[1]] * ei[x3]);
            }
            // tr(U dM) = 2 w (U r)_x3.
            double ur = share_i * r[x3];
            for (int k = 0; k < 3; ++k)
                ur += share_c[k] * e[k][x3] * along[k];
            d += 2.0 * w * ur;
            gradient[3 * b + x3] += d;
        }
    }
}

} // namespace zarku::zarku_gridpoints_module

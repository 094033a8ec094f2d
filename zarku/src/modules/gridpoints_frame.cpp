#include "zarku/src/modules/gridpoints_frame.h"

#include <cmath>
#include <string>
#include <vector>

#include "lib/lapack.h"
#include "zarku/src/modules/zarku_exception.h"

namespace zarku::zarku_gridpoints_module {

namespace {

using Vec = std::array<double, 3>;

constexpr double equal_moments = 1e-6;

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
// The part of a perpendicular to the unit vector u.
Vec across(const Vec& a, const Vec& u) {
    const double s = dot(a, u);
    return {a[0] - s * u[0], a[1] - s * u[1], a[2] - s * u[2]};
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

// The first atom whose part across u (or whose offset, for a zero u) is longer than `least`.
const Vec* first_off(const Centred& c, const Vec* u, double least, Vec& part) {
    for (const Vec& r : c.r) {
        part = u ? across(r, *u) : r;
        if (std::sqrt(dot(part, part)) > least)
            return &r;
    }
    return nullptr;
}

// A unit vector across the unit vector u: the lab axis least along u, made perpendicular.
Vec any_across(const Vec& u) {
    int least = 0;
    for (int k = 1; k < 3; ++k)
        if (std::abs(u[k]) < std::abs(u[least]))
            least = k;
    Vec e{0.0, 0.0, 0.0};
    e[least] = 1.0;
    return unit(across(e, u));
}

} // namespace

Grid_frame principal_frame(std::span<const double> xyz, std::span<const double> weight) {
    Grid_frame f;
    const Centred c = centred(xyz, weight);
    double m[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
    for (std::size_t a = 0; a < c.r.size(); ++a)
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                m[i + 3 * j] += c.w[a] * c.r[a][i] * c.r[a][j];
    double lambda[3];
    double work[16];
    const int three = 3, lwork = 16;
    int info = 0;
    dsyev_("V", "U", &three, m, &three, lambda, work, &lwork, &info, 1, 1);
    if (info != 0 || !(lambda[2] > 0.0))
        return f; // one atom, or all at one place: the lab axes
    Vec e[3];
    for (int k = 0; k < 3; ++k)
        e[k] = {m[3 * k], m[3 * k + 1], m[3 * k + 2]};
    const double tol = equal_moments * lambda[2];
    const bool low = lambda[1] - lambda[0] <= tol, high = lambda[2] - lambda[1] <= tol;
    // Atoms off an axis by less than this count as on it.
    double total = 0.0;
    for (const double w : c.w)
        total += w;
    const double least = 1e-6 * std::sqrt(lambda[2] / total);
    Vec part;
    if (low && high) {
        if (!first_off(c, nullptr, least, part))
            return f;
        e[0] = unit(part);
        const Vec* second = first_off(c, &e[0], least, part);
        e[1] = second ? unit(part) : any_across(e[0]);
    } else if (low || high) {
        // u: the axis of the single moment; the plane of the pair gets its first axis from the
        // first atom off u.
        const int single = low ? 2 : 0, first = low ? 0 : 1;
        const Vec u = e[single];
        const Vec a = first_off(c, &u, least, part) ? unit(part) : any_across(u);
        e[first] = a;
        e[first == 0 ? 1 : 2] = cross(u, a);
        if (single == 2)
            e[2] = u;
        else
            e[0] = u;
    }
    e[2] = cross(e[0], e[1]);
    for (int k = 0; k < 3; ++k) {
        for (int i = 0; i < 3; ++i)
            f.axis[3 * k + i] = e[k][i];
        f.moment[k] = lambda[k];
    }
    // The turn about axis k comes from the pair of the other two moments.
    f.turns = {!high, !(low && high), !low};
    return f;
}

void add_frame_gradient(const Grid_frame& frame, const std::array<double, 3>& torque,
                        std::span<const double> xyz, std::span<const double> weight,
                        std::span<double> gradient) {
    const Centred c = centred(xyz, weight);
    if (gradient.size() < 3 * c.r.size())
        zarku_exception_module::stop_with_error("DFT grid frame: the gradient holds fewer than " +
                                                std::to_string(c.r.size()) + " atoms");
    Vec e[3];
    for (int k = 0; k < 3; ++k)
        e[k] = {frame.axis[3 * k], frame.axis[3 * k + 1], frame.axis[3 * k + 2]};
    // theta_k = e_j . de_i = e_j^T dM e_i / (lambda_i - lambda_j) for (i, j, k) cyclic, with
    // dM = w_B (dR_B r_B^T + r_B dR_B^T) for a move of atom B.
    constexpr int cyclic[3][3] = {{1, 2, 0}, {2, 0, 1}, {0, 1, 2}};
    for (const auto& ijk : cyclic) {
        const int i = ijk[0], j = ijk[1], k = ijk[2];
        if (!frame.turns[static_cast<std::size_t>(k)])
            continue;
        const double tk =
            dot(Vec{torque[0], torque[1], torque[2]}, e[k]) /
            (frame.moment[static_cast<std::size_t>(i)] - frame.moment[static_cast<std::size_t>(j)]);
        for (std::size_t b = 0; b < c.r.size(); ++b) {
            const double si = dot(c.r[b], e[i]), sj = dot(c.r[b], e[j]);
            for (int x = 0; x < 3; ++x)
                gradient[3 * b + x] += tk * c.w[b] * (e[j][x] * si + e[i][x] * sj);
        }
    }
}

} // namespace zarku::zarku_gridpoints_module

#include "zarku/src/modules/gridpoints_frame.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "lib/lapack.h"
#include "zarku/src/modules/zarku_exception.h"

namespace zarku::zarku_gridpoints_module {

namespace {

using Vec = std::array<double, 3>;

// The scale of D at which the principal axes give way to the atoms' frame: two moments about 3
// percent of the trace apart on a symmetric top, 12 percent on a spherical one.
constexpr double d0 = 1e-5;
// Atoms whose distances differ by less than this share of the molecule's size count as equally
// far when the atom frame chooses its atoms.
constexpr double tie_fraction = 0.03;
// Atoms of one kind within this factor of the nearest one's distance form the ring about a
// three-fold axis; a ring whose centre lies within this share of that distance of its atom is
// flat.
constexpr double ring_margin = 1.25;
constexpr double flat_fraction = 0.02;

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

using Mat = std::array<Vec, 3>; // rows

// The frame of chosen atoms: f[0] along a = sum_k in_a[k] R_k, f[1] along b = sum_k in_b[k] R_k
// across it (b the lab axis least along f[0] when in_b is all 0), f[2] = f[0] x f[1]; e1 and e3
// the first and last axes that L lays on this frame; and what its turn needs.
struct Atom_frame {
    Vec f[3];
    Vec e1, e3;
    std::vector<double> in_a, in_b;
    double a_length = 0.0, b_across = 0.0, b_along = 0.0;
};

// Axes on the atom frame that a three-fold turn about f[0], or a mirror through f[0] and f[1],
// carries into axes the Lebedev rules do not tell apart: f[0] on the cube's diagonal (1, 1, 1),
// f[1] on (2, -1, -1) and f[2] on (0, 1, -1). Axis k is sum_j cube[j][k] f[j].
constexpr double cube[3][3] = {{0.5773502691896258, 0.5773502691896258, 0.5773502691896258},
                               {0.816496580927726, -0.408248290463863, -0.408248290463863},
                               {0.0, 0.7071067811865476, -0.7071067811865476}};

// Of the atoms `admit` takes, the one of least key, keys within `tie` of the least counting as
// equal: of those the heaviest, then the first listed. Equivalent atoms of a symmetric molecule
// tie, and any of them gives the same energy; the order of the atoms only decides between them.
// -1 when no atom is admitted.
template <class Admit, class Key>
long least_atom(const Centred& c, Admit admit, Key key, double tie) {
    double best = std::numeric_limits<double>::infinity();
    for (std::size_t k = 0; k < c.r.size(); ++k)
        if (admit(k))
            best = std::min(best, key(k));
    long pick = -1;
    for (std::size_t k = 0; k < c.r.size(); ++k)
        if (admit(k) && key(k) <= best + tie &&
            (pick < 0 || c.w[k] > c.w[static_cast<std::size_t>(pick)]))
            pick = static_cast<long>(k);
    return pick;
}

double distance(const Vec& a, const Vec& b) {
    const Vec d{a[0] - b[0], a[1] - b[1], a[2] - b[2]};
    return std::sqrt(dot(d, d));
}

// The atoms are chosen by where they lie, never by their place in the list: p nearest the centre,
// q nearest p, s nearest q of the atoms at least a quarter of the largest distance off the p-q
// line; f[0] from p towards q, f[1] towards s. Where just three atoms like q lie about as near
// p (ammonia's hydrogens), f[0] lies instead on the three-fold axis through p and their centre,
// and f[1] towards q; there, and where three atoms like s lie about as near q (methane's C-H is
// a three-fold axis), the axes go on the cube's diagonal, so that the molecule's turns and
// mirrors that swap those atoms give the same grid. `scale` is the atoms' root-mean-square
// distance from the centre.
Atom_frame atom_frame(const Centred& c, double scale) {
    Atom_frame l;
    const std::size_t n = c.r.size();
    const double tiny = 1e-6 * scale;
    const double tie = tie_fraction * scale;
    l.in_a.assign(n, 0.0);
    l.in_b.assign(n, 0.0);
    auto all = [](std::size_t) { return true; };
    const auto p = static_cast<std::size_t>(least_atom(
        c, all, [&](std::size_t k) { return std::sqrt(dot(c.r[k], c.r[k])); }, tie));
    const Vec& rp = c.r[p];
    auto away = [&](std::size_t k) { return k != p && distance(c.r[k], rp) > tiny; };
    const long nearest = least_atom(
        c, away, [&](std::size_t k) { return distance(c.r[k], rp); }, tie);
    std::size_t q = p == 0 ? 1 : 0;
    if (nearest >= 0) {
        q = static_cast<std::size_t>(nearest);
    } else {
        // Every other atom on p: the farthest.
        for (std::size_t k = 0; k < n; ++k)
            if (k != p && distance(c.r[k], rp) > distance(c.r[q], rp))
                q = k;
    }
    // The atoms of q's kind about as near p as q. The margin is wide, so that a molecule leaves
    // the ring where its moments are far apart and the atom frame no longer counts.
    std::vector<std::size_t> ring;
    for (std::size_t k = 0; k < n; ++k)
        if (away(k) && c.w[k] == c.w[q] &&
            distance(c.r[k], rp) <= ring_margin * distance(c.r[q], rp))
            ring.push_back(k);
    Vec centre{0.0, 0.0, 0.0};
    for (const std::size_t k : ring)
        for (int i = 0; i < 3; ++i)
            centre[i] += (c.r[k][i] - rp[i]) / static_cast<double>(ring.size());
    // Three atoms about an axis: their centre off p (not a flat BF3).
    const bool three_fold =
        ring.size() == 3 && std::sqrt(dot(centre, centre)) > flat_fraction * distance(c.r[q], rp);
    bool on_diagonal = three_fold;
    Vec a;
    if (three_fold) {
        // From their centre towards p: where one of four atoms about p leaves the tie, the
        // axis stays on that atom's side.
        a = Vec{-centre[0], -centre[1], -centre[2]};
        for (const std::size_t k : ring)
            l.in_a[k] -= 1.0 / 3.0;
        l.in_a[p] += 1.0;
    } else {
        a = Vec{c.r[q][0] - rp[0], c.r[q][1] - rp[1], c.r[q][2] - rp[2]};
        l.in_a[q] += 1.0;
        l.in_a[p] -= 1.0;
    }
    l.a_length = std::sqrt(dot(a, a));
    l.f[0] = unit(a);
    // b: towards q across the axis, or towards s.
    long s = -1;
    if (three_fold) {
        s = static_cast<long>(q);
    } else {
        double largest = 0.0;
        std::vector<double> off(n, 0.0);
        for (std::size_t k = 0; k < n; ++k) {
            if (k == q || k == p)
                continue;
            const Vec part =
                across(Vec{c.r[k][0] - rp[0], c.r[k][1] - rp[1], c.r[k][2] - rp[2]}, l.f[0]);
            off[k] = std::sqrt(dot(part, part));
            largest = std::max(largest, off[k]);
        }
        auto admit = [&](std::size_t k) { return k != p && k != q && off[k] >= 0.25 * largest; };
        if (largest > tiny)
            s = least_atom(
                c, admit, [&](std::size_t k) { return distance(c.r[k], c.r[q]); }, tie);
        if (s >= 0) {
            // Three atoms like s tie as nearest to q: f[0] lies on a three-fold axis (methane).
            const auto k0 = static_cast<std::size_t>(s);
            int tied = 0;
            for (std::size_t k = 0; k < n; ++k)
                tied += admit(k) && c.w[k] == c.w[k0] &&
                        distance(c.r[k], c.r[q]) <= ring_margin * distance(c.r[k0], c.r[q]);
            on_diagonal = tied == 3;
        }
    }
    Vec b;
    if (s >= 0) {
        const auto k = static_cast<std::size_t>(s);
        b = Vec{c.r[k][0] - rp[0], c.r[k][1] - rp[1], c.r[k][2] - rp[2]};
        l.in_b[k] += 1.0;
        l.in_b[p] -= 1.0;
    } else {
        b = any_across(l.f[0]);
    }
    const Vec part = across(b, l.f[0]);
    l.b_across = std::sqrt(dot(part, part));
    l.b_along = dot(b, l.f[0]);
    l.f[1] = unit(part);
    l.f[2] = cross(l.f[0], l.f[1]);
    l.e1 = l.f[0];
    l.e3 = l.f[2];
    if (on_diagonal)
        for (int i = 0; i < 3; ++i) {
            l.e1[i] = cube[0][0] * l.f[0][i] + cube[1][0] * l.f[1][i] + cube[2][0] * l.f[2][i];
            l.e3[i] = cube[0][2] * l.f[0][i] + cube[1][2] * l.f[1][i] + cube[2][2] * l.f[2][i];
        }
    return l;
}

// The matrix T whose eigenvectors are the axes, and the moments, blend and atom frame it is
// made of.
struct Axes_matrix {
    Centred c;
    Mat m{}; // second moments
    double trace = 0.0;
    double eta = 0.0;
    Mat g{};           // dD/dM
    double deta = 0.0; // d(eta)/dD
    Atom_frame l;
    Mat t{}; // T
};

Mat outer(const Vec& a, const Vec& b) {
    Mat o;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            o[i][j] = a[i] * b[j];
    return o;
}

// Returns false when the atoms have no extent (none, one, or all at one place).
bool axes_matrix(std::span<const double> xyz, std::span<const double> weight, Axes_matrix& q) {
    q.c = centred(xyz, weight);
    const Centred& c = q.c;
    Mat& m = q.m;
    double total = 0.0;
    for (std::size_t a = 0; a < c.r.size(); ++a) {
        total += c.w[a];
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                m[i][j] += c.w[a] * c.r[a][i] * c.r[a][j];
    }
    const double p1 = m[0][0] + m[1][1] + m[2][2];
    if (!(p1 > 0.0) || !(p1 < std::numeric_limits<double>::infinity()))
        return false;
    // D from the traceless part A = M - (t/3) I, whose invariants do not carry t's size into
    // the cancellation: the discriminant of A's characteristic polynomial, -4 q2^3 - 27 q3^2, is
    // the product of the squared gaps.
    Mat am = m, adj;
    for (int i = 0; i < 3; ++i)
        am[i][i] -= p1 / 3.0;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            const int i1 = (i + 1) % 3, i2 = (i + 2) % 3, j1 = (j + 1) % 3, j2 = (j + 2) % 3;
            adj[i][j] = am[i1][j1] * am[i2][j2] - am[i1][j2] * am[i2][j1];
        }
    const double q2 = adj[0][0] + adj[1][1] + adj[2][2];
    const double q3 = am[0][0] * adj[0][0] + am[0][1] * adj[0][1] + am[0][2] * adj[0][2];
    q.trace = p1;
    const double p6 = std::pow(p1, 6);
    const double d = (-4.0 * q2 * q2 * q2 - 27.0 * q3 * q3) / p6;
    q.eta = 1.0 / (1.0 + (d / d0) * (d / d0));
    q.deta = -2.0 * d / (d0 * d0) * q.eta * q.eta;
    // dq2 = -tr(A dM), dq3 = tr((adj A - q2/3 I) dM), dt = tr(dM).
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            q.g[i][j] = (12.0 * q2 * q2 * am[i][j] - 54.0 * q3 * adj[i][j] +
                         (i == j ? 18.0 * q3 * q2 - 6.0 * d * p6 / p1 : 0.0)) /
                        p6;
    q.l = atom_frame(c, std::sqrt(p1 / total));
    const Mat l1 = outer(q.l.e1, q.l.e1), l3 = outer(q.l.e3, q.l.e3);
    const double s = p1 / 3.0;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            q.t[i][j] = (1.0 - q.eta) * m[i][j] + q.eta * s * (l1[i][j] - l3[i][j]);
    return true;
}

} // namespace

Grid_frame molecule_frame(std::span<const double> xyz, std::span<const double> weight) {
    Grid_frame f;
    Axes_matrix q;
    if (!axes_matrix(xyz, weight, q))
        return f; // the lab axes
    double t[9];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            t[i + 3 * j] = q.t[i][j];
    double mu[3];
    double work[16];
    const int three = 3, lwork = 16;
    int info = 0;
    dsyev_("V", "U", &three, t, &three, mu, work, &lwork, &info, 1, 1);
    if (info != 0)
        zarku_exception_module::stop_with_error("DFT grid frame: no axes for the atoms (dsyev " +
                                                std::to_string(info) + ")");
    Vec e[3];
    for (int k = 0; k < 3; ++k)
        e[k] = {t[3 * k], t[3 * k + 1], t[3 * k + 2]};
    e[2] = cross(e[0], e[1]);
    for (int k = 0; k < 3; ++k) {
        for (int i = 0; i < 3; ++i)
            f.axis[3 * k + i] = e[k][i];
        f.moment[k] = mu[k];
    }
    return f;
}

void add_frame_gradient(const Grid_frame& frame, const std::array<double, 3>& torque,
                        std::span<const double> xyz, std::span<const double> weight,
                        std::span<double> gradient) {
    if (frame.moment == std::array<double, 3>{0.0, 0.0, 0.0})
        return; // the lab axes
    Axes_matrix q;
    if (!axes_matrix(xyz, weight, q))
        return;
    const Centred& c = q.c;
    const std::size_t n = c.r.size();
    if (gradient.size() < 3 * n)
        zarku_exception_module::stop_with_error("DFT grid frame: the gradient holds fewer than " +
                                                std::to_string(n) + " atoms");
    Vec e[3];
    for (int k = 0; k < 3; ++k)
        e[k] = {frame.axis[3 * k], frame.axis[3 * k + 1], frame.axis[3 * k + 2]};
    // theta_k = e_j . de_i = e_j^T dT e_i / (mu_i - mu_j) for (i, j, k) cyclic; t_k the torque
    // along e_k over the gap.
    constexpr int cyclic[3][3] = {{1, 2, 0}, {2, 0, 1}, {0, 1, 2}};
    double tk[3] = {0.0, 0.0, 0.0};
    for (const auto& ijk : cyclic) {
        const auto i = static_cast<std::size_t>(ijk[0]), j = static_cast<std::size_t>(ijk[1]);
        const double gap = frame.moment[i] - frame.moment[j];
        if (gap != 0.0)
            tk[ijk[2]] = dot(Vec{torque[0], torque[1], torque[2]}, e[ijk[2]]) / gap;
    }
    // dT/dX contracted with the turns: sum_k tk e_j^T dX e_i.
    auto turned = [&](const Mat& dx) {
        double sum = 0.0;
        for (const auto& ijk : cyclic) {
            const Vec& ei = e[ijk[0]];
            const Vec& ej = e[ijk[1]];
            double v = 0.0;
            for (int a = 0; a < 3; ++a)
                for (int b = 0; b < 3; ++b)
                    v += ej[a] * dx[a][b] * ei[b];
            sum += tk[ijk[2]] * v;
        }
        return sum;
    };
    const Atom_frame& l = q.l;
    const double s = q.trace / 3.0;
    Mat lmat = outer(l.e1, l.e1);
    const Mat l3 = outer(l.e3, l.e3);
    Mat sl_minus_m;
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b) {
            lmat[a][b] -= l3[a][b];
            sl_minus_m[a][b] = s * lmat[a][b] - q.m[a][b];
        }
    const double turn_l = turned(lmat), turn_slm = turned(sl_minus_m);
    for (std::size_t b = 0; b < n; ++b) {
        const Vec& r = c.r[b];
        Vec gr{0.0, 0.0, 0.0}; // dD/dM applied to r
        for (int a = 0; a < 3; ++a)
            for (int k = 0; k < 3; ++k)
                gr[a] += q.g[a][k] * r[k];
        // How the atom frame's vectors move with this atom.
        const double in_a = l.in_a[b], in_b = l.in_b[b];
        for (int x = 0; x < 3; ++x) {
            // dM = w (u r^T + r u^T) for the unit move u along x; the centre's move drops out.
            Mat dm{};
            for (int a = 0; a < 3; ++a) {
                dm[x][a] += c.w[b] * r[a];
                dm[a][x] += c.w[b] * r[a];
            }
            const double dtrace = 2.0 * c.w[b] * r[x];
            const double deta = q.deta * 2.0 * c.w[b] * gr[x];
            double dt =
                (1.0 - q.eta) * turned(dm) + deta * turn_slm + q.eta * dtrace / 3.0 * turn_l;
            if (in_a != 0.0 || in_b != 0.0) {
                // The atom frame's turn Theta for da = in_a u, db = in_b u.
                const double t3 = in_a * l.f[1][x] / l.a_length;
                const double t2 = -in_a * l.f[2][x] / l.a_length;
                const double t1 =
                    (in_b * l.f[2][x] - l.b_along * in_a * l.f[2][x] / l.a_length) / l.b_across;
                Vec theta{0.0, 0.0, 0.0};
                for (int a = 0; a < 3; ++a)
                    theta[a] = t1 * l.f[0][a] + t2 * l.f[1][a] + t3 * l.f[2][a];
                // The axes on the frame turn with it.
                const Vec d1 = cross(theta, l.e1), d3 = cross(theta, l.e3);
                Mat dl;
                for (int a = 0; a < 3; ++a)
                    for (int k = 0; k < 3; ++k)
                        dl[a][k] =
                            d1[a] * l.e1[k] + l.e1[a] * d1[k] - d3[a] * l.e3[k] - l.e3[a] * d3[k];
                dt += q.eta * s * turned(dl);
            }
            gradient[3 * b + static_cast<std::size_t>(x)] += dt;
        }
    }
}

} // namespace zarku::zarku_gridpoints_module

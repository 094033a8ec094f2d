#include "zarku/src/subs/eri_reference.h"

#include <cmath>

#include "zarku/src/modules/overlap.h"
#include "zarku/src/subs/boys.h"

namespace zarku {
namespace {

constexpr double pi = 3.14159265358979323846;

// Position of the smallest nonzero power, the first on ties; -1 when all are 0.
template <std::size_t N> int smallest_nonzero(const std::array<int, N>& p) {
    int best = -1;
    for (int k = 0; k < static_cast<int>(N); ++k)
        if (p[static_cast<std::size_t>(k)] > 0 &&
            (best < 0 || p[static_cast<std::size_t>(k)] < p[static_cast<std::size_t>(best)]))
            best = k;
    return best;
}

double attr(std::array<int, 6> p, int m, const double* aux, Point3 A, Point3 B, const Point3& C,
            const Point3& P, double zeta) {
    const int s = smallest_nonzero(p);
    if (s < 0)
        return aux[m];
    if (s >= 3) {
        for (int k = 0; k < 3; ++k)
            std::swap(p[static_cast<std::size_t>(k)], p[static_cast<std::size_t>(k + 3)]);
        std::swap(A, B);
    }
    const int t = s % 3;
    const auto ut = static_cast<std::size_t>(t);
    std::array<int, 6> low = p;
    --low[ut];
    const int a = low[ut];
    const int b = p[ut + 3];
    double v = 0.0;
    const double pa = P[ut] - A[ut];
    const double pc = P[ut] - C[ut];
    if (pa != 0.0)
        v += pa * attr(low, m, aux, A, B, C, P, zeta);
    if (pc != 0.0)
        v -= pc * attr(low, m + 1, aux, A, B, C, P, zeta);
    if (a > 0) {
        std::array<int, 6> l2 = low;
        --l2[ut];
        v += a / (2 * zeta) *
             (attr(l2, m, aux, A, B, C, P, zeta) - attr(l2, m + 1, aux, A, B, C, P, zeta));
    }
    if (b > 0) {
        std::array<int, 6> lb = low;
        --lb[ut + 3];
        v += b / (2 * zeta) *
             (attr(lb, m, aux, A, B, C, P, zeta) - attr(lb, m + 1, aux, A, B, C, P, zeta));
    }
    return v;
}

} // namespace

double attrecurse(int i, int j, int k, int ii, int jj, int kk, int m, const double* aux, double Ax,
                  double Ay, double Az, double Bx, double By, double Bz, double Cx, double Cy,
                  double Cz, double Px, double Py, double Pz, double zeta) {
    return attr({i, j, k, ii, jj, kk}, m, aux, {Ax, Ay, Az}, {Bx, By, Bz}, {Cx, Cy, Cz},
                {Px, Py, Pz}, zeta);
}

double attraction(double alpha, double beta, int i, int j, int k, int ii, int jj, int kk, double Ax,
                  double Ay, double Az, double Bx, double By, double Bz, double Cx, double Cy,
                  double Cz, double Z) {
    const double zeta = alpha + beta;
    double P[3];
    double powers[1];
    zarku_overlap_module::gpt(alpha, beta, Ax, Ay, Az, Bx, By, Bz, P[0], P[1], P[2], 0, powers);
    const double U =
        zeta * ((P[0] - Cx) * (P[0] - Cx) + (P[1] - Cy) * (P[1] - Cy) + (P[2] - Cz) * (P[2] - Cz));
    const int n = i + j + k + ii + jj + kk;
    double aux[attraction_max_order + 1];
    fmt(n, U, aux);
    const double S = zarku_overlap_module::overlap(alpha, beta, 0, 0, 0, 0, 0, 0, Ax, Ay, Az, Bx,
                                                   By, Bz, P[0], P[1], P[2], powers);
    const double scale = 2 * S * std::sqrt(zeta / pi);
    for (int m = 0; m <= n; ++m)
        aux[m] *= scale;
    return -Z * attrecurse(i, j, k, ii, jj, kk, 0, aux, Ax, Ay, Az, Bx, By, Bz, Cx, Cy, Cz, P[0],
                           P[1], P[2], zeta);
}

double reprecurse(const Powers12& p_in, int m, const double* aux, const Point3& A_in,
                  const Point3& B_in, const Point3& C_in, const Point3& D_in, const Point3& P_in,
                  const Point3& Q_in, const Point3& W, double zeta, double eta, double rho) {
    const int s = smallest_nonzero(p_in);
    if (s < 0)
        return aux[m];
    // Bring the reduced power onto the first centre.
    Powers12 p = p_in;
    Point3 ctr[4] = {A_in, B_in, C_in, D_in};
    Point3 P = P_in, Q = Q_in;
    const int centre = s / 3;
    auto take = [&](int c0, int c1, int c2, int c3) {
        const Point3 old[4] = {ctr[0], ctr[1], ctr[2], ctr[3]};
        const Powers12 op = p;
        const int from[4] = {c0, c1, c2, c3};
        for (int c = 0; c < 4; ++c) {
            ctr[c] = old[from[c]];
            for (int k = 0; k < 3; ++k)
                p[static_cast<std::size_t>(3 * c + k)] =
                    op[static_cast<std::size_t>(3 * from[c] + k)];
        }
    };
    if (centre == 1) {
        take(1, 0, 2, 3);
    } else if (centre >= 2) {
        if (centre == 2)
            take(2, 3, 0, 1);
        else
            take(3, 2, 0, 1);
        std::swap(P, Q);
        std::swap(zeta, eta);
    }
    const int t = s % 3;
    const auto ut = static_cast<std::size_t>(t);
    Powers12 low = p;
    --low[ut];
    const int a = low[ut];
    const int b = p[3 + ut], c = p[6 + ut], d = p[9 + ut];
    auto I = [&](const Powers12& q, int order) {
        return reprecurse(q, order, aux, ctr[0], ctr[1], ctr[2], ctr[3], P, Q, W, zeta, eta, rho);
    };
    double v = 0.0;
    const double pa = P[ut] - ctr[0][ut];
    const double wp = W[ut] - P[ut];
    if (pa != 0.0)
        v += pa * I(low, m);
    if (wp != 0.0)
        v += wp * I(low, m + 1);
    if (a > 0) {
        Powers12 q = low;
        --q[ut];
        v += a / (2 * zeta) * (I(q, m) - rho / zeta * I(q, m + 1));
    }
    if (b > 0) {
        Powers12 q = low;
        --q[3 + ut];
        v += b / (2 * zeta) * (I(q, m) - rho / zeta * I(q, m + 1));
    }
    if (c > 0) {
        Powers12 q = low;
        --q[6 + ut];
        v += c / (2 * (zeta + eta)) * I(q, m + 1);
    }
    if (d > 0) {
        Powers12 q = low;
        --q[9 + ut];
        v += d / (2 * (zeta + eta)) * I(q, m + 1);
    }
    return v;
}

double repulsion_prim(double alpha, double beta, double gamma, double delta, const Powers12& p,
                      const Point3& A, const Point3& B, const Point3& C, const Point3& D) {
    const double zeta = alpha + beta, eta = gamma + delta;
    Point3 P, Q, W;
    for (int k = 0; k < 3; ++k) {
        const auto u = static_cast<std::size_t>(k);
        P[u] = (alpha * A[u] + beta * B[u]) / zeta;
        Q[u] = (gamma * C[u] + delta * D[u]) / eta;
    }
    for (int k = 0; k < 3; ++k) {
        const auto u = static_cast<std::size_t>(k);
        W[u] = (zeta * P[u] + eta * Q[u]) / (zeta + eta);
    }
    const double rho = zeta * eta / (zeta + eta);
    double pq2 = 0.0;
    for (int k = 0; k < 3; ++k) {
        const auto u = static_cast<std::size_t>(k);
        pq2 += (P[u] - Q[u]) * (P[u] - Q[u]);
    }
    int n = 0;
    for (int q : p)
        n += q;
    double aux[repulsion_max_order + 1];
    fmt(n, rho * pq2, aux);
    const double sab =
        zarku_overlap_module::ssoverlap(alpha, beta, A[0], A[1], A[2], B[0], B[1], B[2]);
    const double scd =
        zarku_overlap_module::ssoverlap(gamma, delta, C[0], C[1], C[2], D[0], D[1], D[2]);
    const double scale = 2 * sab * scd * std::sqrt(rho / pi);
    for (int m = 0; m <= n; ++m)
        aux[m] *= scale;
    return reprecurse(p, 0, aux, A, B, C, D, P, Q, W, zeta, eta, rho);
}

double repulsion(const zarku_gaussian_class_module::Gaussian& g1,
                 const zarku_gaussian_class_module::Gaussian& g2,
                 const zarku_gaussian_class_module::Gaussian& g3,
                 const zarku_gaussian_class_module::Gaussian& g4, const Point3& A, const Point3& B,
                 const Point3& C, const Point3& D) {
    const Powers12 p = {g1.powers[0], g1.powers[1], g1.powers[2], g2.powers[0],
                        g2.powers[1], g2.powers[2], g3.powers[0], g3.powers[1],
                        g3.powers[2], g4.powers[0], g4.powers[1], g4.powers[2]};
    double sum = 0.0;
    for (int a = 0; a < g1.nprim; ++a)
        for (int b = 0; b < g2.nprim; ++b)
            for (int c = 0; c < g3.nprim; ++c)
                for (int d = 0; d < g4.nprim; ++d)
                    sum += g1.coefs[a] * g2.coefs[b] * g3.coefs[c] * g4.coefs[d] *
                           repulsion_prim(g1.exps[a], g2.exps[b], g3.exps[c], g4.exps[d], p, A, B,
                                          C, D);
    return sum;
}

} // namespace zarku

#include "xjq/qm2_repp.h"

#include <array>
#include <cmath>

#include "kestro/core/vector_math.h"

namespace kestro {
namespace {

constexpr double ev = 27.21, ev2 = 13.605, ev4 = 6.8025, ev8 = 3.40125, ev16 = 1.700625;

// The squared separations of the point-charge pairs of one call, z^2 + p^2 + a^2 (z along the
// axis, p across it, a the additive terms), turned into inverse distances by one vector call.
struct Batch {
    double v[72];
    int n = 0;
    int add(double z, double a) {
        v[n] = z * z + a * a;
        return n++;
    }
    int add(double z, double p, double a) {
        v[n] = z * z + p * p + a * a;
        return n++;
    }
    int add_square(double d2) {
        v[n] = d2;
        return n++;
    }
    void invert() { vdinvsqrt(n, v, v); }
    double operator[](int k) const { return v[k]; }
};

struct Atom {
    bool heavy;
    double z, d, q, r0, r1, r2;
};

Atom atom(const qm2_params_module::Qm2_params_type& p, int i) {
    const auto mp = [&](int r) { return p.atom_multipole(6 * std::int64_t{i - 1} + r); };
    return {p.atom_norbs(i) != 1, p.atom_core_chg(i), mp(1), mp(2), mp(3), mp(4), mp(5)};
}

inline double& core_at(std::span<double, 20> core, int r, int c) {
    return core[static_cast<std::size_t>((c - 1) * 10 + r - 1)];
}

// The d methods' core attractions of the electrons of the first type in the core of the second.
void d_core_column(const qm2_params_module::Qm2_params_type& p, int te, int tc, bool heavy,
                   double zc, double r, double r2, bool a_first, std::span<double, 20> core,
                   int column) {
    const auto po = [&](int k, int t) { return p.type_po(9 * std::int64_t{t - 1} + k); };
    const auto dd = [&](int k, int t) { return p.type_dd(6 * std::int64_t{t - 1} + k); };
    if (std::abs(po(9, tc) - po(1, tc)) <= 1e-15)
        return;
    const double c = po(9, tc);
    const double d2 = dd(2, te), d3 = dd(3, te), a2 = po(2, te) + c, a3 = po(3, te) + c;
    const double a7 = po(7, te) + c, ss = po(1, te) + c;
    Batch x;
    const int s0 = x.add_square(r2 + ss * ss);
    int dm = 0, dp = 0, m7 = 0, m3 = 0, qm = 0, qp = 0, qx = 0;
    if (heavy) {
        dm = x.add(r - d2, a2);
        dp = x.add(r + d2, a2);
        m7 = x.add(r, a7);
        m3 = x.add(r, a3);
        qm = x.add(r - 2 * d3, a3);
        qp = x.add(r + 2 * d3, a3);
        qx = x.add(r, 2 * d3, a3);
    }
    x.invert();
    core_at(core, 1, column) = -ev * zc * x[s0];
    if (!heavy)
        return;
    const double sign = a_first ? 1.0 : -1.0;
    core_at(core, 2, column) = -ev * zc / 2 * sign * (x[dm] - x[dp]);
    const double mono = x[m7] - 0.5 * x[m3];
    core_at(core, 3, column) = -ev * zc * (mono + 0.25 * x[qm] + 0.25 * x[qp]);
    core_at(core, 4, column) = -ev * zc * (mono + 0.5 * x[qx]);
}

} // namespace

void local_integrals(const Pair_multipoles& m, bool heavy_a, bool heavy_b, double r, double sqrtaee,
                     std::span<double, 22> ri_out) {
    double ri[23];
    ri[1] = ev * sqrtaee;
    const double DA = m.dd_a, QA = m.qq_a, DB = m.dd_b, QB = m.qq_b;
    const double a10 = m.rho1_a + m.rho0_b, a20 = m.rho2_a + m.rho0_b;
    const double a01 = m.rho0_a + m.rho1_b, a02 = m.rho0_a + m.rho2_b;
    const double a11 = m.rho1_a + m.rho1_b, a12 = m.rho1_a + m.rho2_b;
    const double a21 = m.rho2_a + m.rho1_b, a22 = m.rho2_a + m.rho2_b;
    const double R = r, QA2 = 2 * QA, QB2 = 2 * QB;
    const bool both = heavy_a && heavy_b;
    Batch x;
    // A's multipoles in B's monopole, B's in A's.
    int x2p = 0, x2m = 0, x3p = 0, x3m = 0, x30 = 0, x4 = 0;
    if (heavy_a) {
        x2p = x.add(R + DA, a10);
        x2m = x.add(R - DA, a10);
        x3p = x.add(R + QA2, a20);
        x3m = x.add(R - QA2, a20);
        x30 = x.add(R, a20);
        x4 = x.add(R, QA2, a20);
    }
    int x5m = 0, x5p = 0, x11p = 0, x11m = 0, x110 = 0, x12 = 0;
    if (heavy_b) {
        x5m = x.add(R - DB, a01);
        x5p = x.add(R + DB, a01);
        x11p = x.add(R + QB2, a02);
        x11m = x.add(R - QB2, a02);
        x110 = x.add(R, a02);
        x12 = x.add(R, QB2, a02);
    }
    // Multipole-multipole terms of two heavy atoms, in the order the integrals use them.
    int i6[4] = {}, i7[2] = {}, i8[6] = {}, i9[2] = {}, i10[4] = {}, i13[6] = {}, i14[2] = {};
    int i15[4] = {}, i16[9] = {}, i17[3] = {}, i18[3] = {}, i19[2] = {}, i20[8] = {}, i21 = 0;
    if (both) {
        i6[0] = x.add(R + DA - DB, a11);
        i6[1] = x.add(R - DA + DB, a11);
        i6[2] = x.add(R - DA - DB, a11);
        i6[3] = x.add(R + DA + DB, a11);
        i7[0] = x.add(R, DA - DB, a11);
        i7[1] = x.add(R, DA + DB, a11);
        i8[0] = x.add(R + DB, a21);
        i8[1] = x.add(R - DB, a21);
        i8[2] = x.add(R + QA2 - DB, a21);
        i8[3] = x.add(R + QA2 + DB, a21);
        i8[4] = x.add(R - QA2 - DB, a21);
        i8[5] = x.add(R - QA2 + DB, a21);
        i9[0] = x.add(R - DB, QA2, a21);
        i9[1] = x.add(R + DB, QA2, a21);
        i10[0] = x.add(R + QA, QA - DB, a21);
        i10[1] = x.add(R - QA, QA - DB, a21);
        i10[2] = x.add(R + QA, QA + DB, a21);
        i10[3] = x.add(R - QA, QA + DB, a21);
        i13[0] = x.add(R - DA, a12);
        i13[1] = x.add(R + DA, a12);
        i13[2] = x.add(R + DA - QB2, a12);
        i13[3] = x.add(R - DA - QB2, a12);
        i13[4] = x.add(R + DA + QB2, a12);
        i13[5] = x.add(R - DA + QB2, a12);
        i14[0] = x.add(R + DA, QB2, a12);
        i14[1] = x.add(R - DA, QB2, a12);
        i15[0] = x.add(R - QB, DA - QB, a12);
        i15[1] = x.add(R + QB, DA - QB, a12);
        i15[2] = x.add(R - QB, DA + QB, a12);
        i15[3] = x.add(R + QB, DA + QB, a12);
        i16[0] = x.add(R, a22);
        i16[1] = x.add(R + QA2, a22);
        i16[2] = x.add(R - QA2, a22);
        i16[3] = x.add(R + QB2, a22);
        i16[4] = x.add(R - QB2, a22);
        i16[5] = x.add(R + QA2 - QB2, a22);
        i16[6] = x.add(R + QA2 + QB2, a22);
        i16[7] = x.add(R - QA2 - QB2, a22);
        i16[8] = x.add(R - QA2 + QB2, a22);
        i17[0] = x.add(R, QA2, a22);
        i17[1] = x.add(R - QB2, QA2, a22);
        i17[2] = x.add(R + QB2, QA2, a22);
        i18[0] = x.add(R, QB2, a22);
        i18[1] = x.add(R + QA2, QB2, a22);
        i18[2] = x.add(R - QA2, QB2, a22);
        i19[0] = x.add(R, QA2 - QB2, a22);
        i19[1] = x.add(R, QA2 + QB2, a22);
        i20[0] = x.add(R + QA - QB, QA - QB, a22);
        i20[1] = x.add(R + QA - QB, QA + QB, a22);
        i20[2] = x.add(R + QA + QB, QA - QB, a22);
        i20[3] = x.add(R + QA + QB, QA + QB, a22);
        i20[4] = x.add(R - QA - QB, QA - QB, a22);
        i20[5] = x.add(R - QA - QB, QA + QB, a22);
        i20[6] = x.add(R - QA + QB, QA - QB, a22);
        i20[7] = x.add(R - QA + QB, QA + QB, a22);
        i21 = x.add_square(R * R + 4 * QA * QA + 4 * QB * QB + a22 * a22);
    }
    x.invert();
    if (heavy_a) {
        ri[2] = ev2 * (x[x2p] - x[x2m]);
        ri[3] = ri[1] + ev4 * (x[x3p] + x[x3m]) - ev2 * x[x30];
        ri[4] = ri[1] + ev2 * (x[x4] - x[x30]);
    }
    if (heavy_b) {
        ri[5] = ev2 * (x[x5m] - x[x5p]);
        ri[11] = ri[1] + ev4 * (x[x11p] + x[x11m]) - ev2 * x[x110];
        ri[12] = ri[1] + ev2 * (x[x12] - x[x110]);
    }
    if (both) {
        const auto X = [&](const int* k, int n) { return x[k[n]]; };
        ri[6] = ev4 * (X(i6, 0) + X(i6, 1) - X(i6, 2) - X(i6, 3));
        ri[7] = ev2 * (X(i7, 0) - X(i7, 1));
        ri[8] =
            ri[5] + ev4 * (X(i8, 0) - X(i8, 1)) + ev8 * (X(i8, 2) - X(i8, 3) + X(i8, 4) - X(i8, 5));
        ri[9] = ri[5] + ev4 * (X(i8, 0) - X(i8, 1) + X(i9, 0) - X(i9, 1));
        ri[10] = ev4 * (X(i10, 0) - X(i10, 1) - X(i10, 2) + X(i10, 3));
        ri[13] = ri[2] + ev4 * (X(i13, 0) - X(i13, 1)) +
                 ev8 * (X(i13, 2) - X(i13, 3) + X(i13, 4) - X(i13, 5));
        ri[14] = ri[2] + ev4 * (X(i13, 0) - X(i13, 1) + X(i14, 0) - X(i14, 1));
        ri[15] = ev4 * (X(i15, 0) - X(i15, 1) - X(i15, 2) + X(i15, 3));
        ri[16] = ri[3] + ri[11] - ri[1] + ev4 * X(i16, 0) -
                 ev8 * (X(i16, 1) + X(i16, 2) + X(i16, 3) + X(i16, 4)) +
                 ev16 * (X(i16, 5) + X(i16, 6) + X(i16, 7) + X(i16, 8));
        ri[17] = ri[4] + ri[11] - ri[1] + ev4 * (X(i16, 0) - X(i17, 0)) +
                 ev8 * (X(i17, 1) + X(i17, 2) - X(i16, 4) - X(i16, 3));
        ri[18] = ri[3] + ri[12] - ri[1] + ev4 * (X(i16, 0) - X(i18, 0)) +
                 ev8 * (X(i18, 1) + X(i18, 2) - X(i16, 1) - X(i16, 2));
        ri[19] = ri[4] + ri[12] - ri[1] + ev4 * X(i16, 0) + ev8 * (X(i19, 0) + X(i19, 1)) -
                 ev4 * (X(i17, 0) + X(i18, 0));
        ri[20] = ev8 * (X(i20, 0) - X(i20, 1) - X(i20, 2) + X(i20, 3) - X(i20, 4) + X(i20, 5) +
                        X(i20, 6) - X(i20, 7));
        const double cross = x[i21];
        ri[21] =
            ri[4] + ri[12] - ri[1] + ev4 * X(i16, 0) - ev4 * (X(i17, 0) + X(i18, 0)) + ev4 * cross;
        ri[22] = ev16 * (X(i19, 0) + X(i19, 1)) - ev8 * cross;
    }
    // Only the positions of the pair kind are written.
    ri_out[0] = ri[1];
    if (both) {
        for (int k = 2; k <= 22; ++k)
            ri_out[static_cast<std::size_t>(k - 1)] = ri[k];
    } else if (heavy_a) {
        for (int k : {2, 3, 4})
            ri_out[static_cast<std::size_t>(k - 1)] = ri[k];
    } else if (heavy_b) {
        for (int k : {5, 11, 12})
            ri_out[static_cast<std::size_t>(k - 1)] = ri[k];
    }
}

void qm2_repp(const qm2_params_module::Qm2_params_type& p, bool d_method, const Nddo_pair& pair,
              double r, double r2, double sqrtaee, std::span<double, 22> ri,
              std::span<double, 20> core) {
    const Atom A = atom(p, pair.iqm), B = atom(p, pair.jqm);
    const Pair_multipoles m{A.d, A.q, A.r0, A.r1, A.r2, B.d, B.q, B.r0, B.r1, B.r2};
    local_integrals(m, A.heavy, B.heavy, r, sqrtaee, ri);
    const auto RI = [&](int k) { return ri[static_cast<std::size_t>(k - 1)]; };
    core_at(core, 1, 1) = -RI(1) * B.z;
    core_at(core, 1, 2) = -RI(1) * A.z;
    if (A.heavy) {
        core_at(core, 2, 1) = RI(2) * B.z;
        core_at(core, 3, 1) = -RI(3) * B.z;
        core_at(core, 4, 1) = -RI(4) * B.z;
    }
    if (B.heavy) {
        core_at(core, 2, 2) = RI(5) * A.z;
        core_at(core, 3, 2) = -RI(11) * A.z;
        core_at(core, 4, 2) = -RI(12) * A.z;
    }
    if (d_method) {
        d_core_column(p, pair.ta, pair.tb, A.heavy, B.z, r, r2, true, core, 1);
        d_core_column(p, pair.tb, pair.ta, B.heavy, A.z, r, r2, false, core, 2);
    }
}

Local_frame local_frame(const double* xa, const double* xb) {
    double v[3] = {xa[0] - xb[0], xa[1] - xb[1], xa[2] - xb[2]};
    const double n = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    for (double& c : v)
        c /= n;
    Local_frame f{};
    // The perpendicular axes come from the in-plane length, not from sqrt(1 - z^2): the frame
    // stays orthonormal however close the axis is to z, and only an axis exactly on z takes the
    // fixed pair (0, 1, 0), (1, 0, 0).
    const double a = std::sqrt(v[0] * v[0] + v[1] * v[1]);
    if (a == 0.0) {
        f.sigma[2] = v[2] > 0 ? 1.0 : -1.0;
        f.pi[1] = 1.0;
        f.pi2[0] = 1.0;
        return f;
    }
    const double sx = v[0] < 0 ? -1.0 : 1.0;
    for (int k = 0; k < 3; ++k)
        f.sigma[k] = v[k];
    f.pi[0] = -sx * v[1] / a;
    f.pi[1] = std::abs(v[0]) / a;
    f.pi[2] = 0.0;
    f.pi2[0] = -v[0] * v[2] / a;
    f.pi2[1] = -v[1] * v[2] / a;
    f.pi2[2] = a;
    return f;
}

void pair_coefficients(const double t3[3][3], double ct[10][10]) {
    double t[4][4] = {};
    t[0][0] = 1.0;
    for (int k = 0; k < 3; ++k)
        for (int c = 0; c < 3; ++c)
            t[c + 1][k + 1] = t3[k][c];
    for (int q = 0; q < 10; ++q) {
        const int a = pair_first[q], b = pair_second[q];
        for (int m = 0; m < 10; ++m) {
            const int mu = pair_first[m], nu = pair_second[m];
            ct[q][m] = a == b ? t[mu][a] * t[nu][a] : t[mu][a] * t[nu][b] + t[mu][b] * t[nu][a];
        }
    }
}

void pair_coefficient_derivatives(const double t3[3][3], const double dt3[3][3],
                                  double dct[10][10]) {
    double t[4][4] = {}, d[4][4] = {};
    t[0][0] = 1.0;
    for (int k = 0; k < 3; ++k)
        for (int c = 0; c < 3; ++c) {
            t[c + 1][k + 1] = t3[k][c];
            d[c + 1][k + 1] = dt3[k][c];
        }
    for (int q = 0; q < 10; ++q) {
        const int a = pair_first[q], b = pair_second[q];
        const Pair_kind& kind = pair_kinds[kind_of[q]];
        for (int i = 0; i < kind.count; ++i) {
            const int m = kind.members[i];
            const int mu = pair_first[m], nu = pair_second[m];
            dct[q][m] = d[mu][a] * t[nu][b] + t[mu][a] * d[nu][b];
            if (a != b)
                dct[q][m] += d[mu][b] * t[nu][a] + t[mu][b] * d[nu][a];
        }
    }
}

namespace {

// ct[q][m] of the frame of qm2_rotate_qmqm.
void frame_coefficients(const Local_frame& f, double ct[10][10]) {
    double t[3][3];
    for (int c = 0; c < 3; ++c) {
        t[0][c] = f.sigma[c];
        t[1][c] = f.pi[c];
        t[2][c] = f.pi2[c];
    }
    pair_coefficients(t, ct);
}

} // namespace

double qm2_repp_at(const qm2_params_module::Qm2_params_type& p, bool d_method,
                   const Nddo_pair& pair, const double* xa, const double* xb,
                   std::span<double, 22> ri, std::span<double, 20> core, double* erep_store) {
    double r2 = 0;
    for (int k = 0; k < 3; ++k)
        r2 += (xa[k] - xb[k]) * (xa[k] - xb[k]);
    const double r2b = 3.5710643119105887 * r2;
    const double r = std::sqrt(r2) * 1.8897259885789233;
    const double rho = p.atom_multipole(6 * std::int64_t{pair.iqm - 1} + 3) +
                       p.atom_multipole(6 * std::int64_t{pair.jqm - 1} + 3);
    qm2_repp(p, d_method, pair, r, r2b, 1.0 / std::sqrt(r2b + rho * rho), ri, core);
    if (erep_store != nullptr)
        for (int k = 0; k < 22; ++k)
            erep_store[k] = ri[static_cast<std::size_t>(k)];
    return r;
}

void qm2_rotate_qmqm(const qm2_params_module::Qm2_params_type& p, bool d_method,
                     const Nddo_pair& pair, const double* xa, const double* xb,
                     std::span<double, 100> w, int& kr, std::span<double, 22> ri,
                     std::span<double, 20> core, double* erep_store) {
    qm2_repp_at(p, d_method, pair, xa, xb, ri, core, erep_store);
    const bool ha = p.atom_norbs(pair.iqm) != 1, hb = p.atom_norbs(pair.jqm) != 1;
    if (!ha && !hb) {
        w[0] = ri[0];
        kr = 1;
        return;
    }
    double ct[10][10];
    frame_coefficients(local_frame(xa, xb), ct);
    const auto RI = [&](int k) { return ri[static_cast<std::size_t>(k - 1)]; };
    if (ha && hb) {
        // A's pairs through the non-zero local entries, then B's pairs.
        double half[10][10] = {}; // half[qb][ma]
        for (const Local_entry& e : local_entries) {
            const double v = RI(e.k);
            for (int m = 0; m < 10; ++m)
                half[e.qb][m] += ct[e.qa][m] * v;
        }
        double out[10][10] = {};
        for (int qb = 0; qb < 10; ++qb)
            for (int ma = 0; ma < 10; ++ma) {
                const double h = half[qb][ma];
                for (int mb = 0; mb < 10; ++mb)
                    out[ma][mb] += h * ct[qb][mb];
            }
        for (int ma = 0; ma < 10; ++ma)
            for (int mb = 0; mb < 10; ++mb)
                w[static_cast<std::size_t>(ma * 10 + mb)] = out[ma][mb];
        kr = 100;
        return;
    }
    // The heavy atom's sigma-type pairs (ss, sigma s, sigma sigma, pi pi, pi' pi') against the
    // light atom's s s.
    constexpr int sigma_pairs[5] = {0, 1, 2, 5, 9};
    for (int m = 0; m < 10; ++m) {
        double s = 0;
        for (const int q : sigma_pairs)
            s += ct[q][m] * RI(ha ? local_index[q][0] : local_index[0][q]);
        w[static_cast<std::size_t>(m)] = s;
    }
    kr = 10;
}

} // namespace kestro

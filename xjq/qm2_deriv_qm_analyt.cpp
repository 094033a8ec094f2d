/*
 * Computes the analytic derivative of one QM atom pair's energy at a fixed density matrix, for s
 * and sp atoms. qmqm_pair_gradient_input collects the pair's parameters and table pointers;
 * qm2_deriv_qm_analyt then adds up the resonance, electron-core plus two-electron, and core-core
 * parts. The integral part multiplies density weights by the derivatives of the local-frame
 * integrals and by those of the rotation into the molecular frame. Parts are summed in eV per
 * angstrom with respect to first minus second atom, and sign and unit change only at the very end.
 */
#include "xjq/qm2_deriv_qm_analyt.h"

#include <array>
#include <cmath>

#include "xjq/qm2_repp.h"

namespace kestro {
namespace {

constexpr double ev = 27.21, ev2 = 13.605, ev4 = 6.8025, ev8 = 3.40125, ev16 = 1.700625;
constexpr double bohr_per_angstrom = 1.8897259885789233;
constexpr double bohr2_per_angstrom2 = 3.5710643119105887;
constexpr double resonance_cut_bohr2 = 357.10643119105885; // (10 A)^2
constexpr double ev_to_kcal = 23.061;

// d/dR of the point-charge term 1/sqrt(z^2 + p^2 + a^2), z = R + an offset: -z / (...)^(3/2).
inline double slope(double z, double p, double a) {
    // p and a do not depend on R and z changes one for one with it, so a single expression serves
    // every charge pair of the multipole model.
    const double s = 1.0 / std::sqrt(z * z + p * p + a * a);
    return -z * s * s * s;
}

// exp(-t * r2) of the 36 Gaussian pairs, 0 where the argument reaches 30.
inline void gaussian_weights(const double* t, double r2, double* e) {
    for (int n = 0; n < 36; ++n) {
        const double x = t[n] * r2;
        e[n] = x < 30.0 ? std::exp(-x) : 0.0;
    }
}

inline double dot36(const double* e, const double* factor) {
    double s = 0.0;
    for (int n = 0; n < 36; ++n)
        s += e[n] * factor[n];
    return s;
}

// The resonance part: beta-weighted density times the overlap derivatives, eV/A.
void resonance_derivative(const Qmqm_pair_gradient_input& in, double r2b,
                          const std::span<const double> p, double* g) {
    // In the pair block the second atom's orbitals come first and the first atom's follow from nb
    // + 1. For two sp atoms P(nb + 1, 1) is therefore P(5, 1), element 10 of the packed lower
    // triangle, and couples the two s orbitals.
    const double* v = in.vec;
    const int nb = in.norbs_second, na = in.norbs_first;
    const auto P = [&](int i, int j) { // pair-block orbitals from 1, i > j
        return p[static_cast<std::size_t>(i * (i - 1) / 2 + j - 1)];
    };
    double e[36];
    gaussian_weights(in.gexp_ss, r2b, e);
    const double ss = in.beta_ss * P(nb + 1, 1) * dot36(e, in.gder_ss);
    for (int c = 0; c < 3; ++c)
        g[c] += ss * v[c];
    if (nb == 4) {
        // s of A against the p orbitals of B.
        gaussian_weights(in.gexp_sp_ab, r2b, e);
        const double b = dot36(e, in.gder_sp_b_ab), cq = dot36(e, in.gder_sp_c_ab);
        const double x = dot36(e, in.gder_sp_a_ab);
        for (int a = 0; a < 3; ++a) {
            const double w = in.beta_sp * P(nb + 1, 2 + a);
            // The derivative along the p orbital's own axis has a different form from the two
            // across it, so the c == a case uses the b and c tables and the others use the a
            // table.
            for (int c = 0; c < 3; ++c)
                g[c] += w * (c == a ? b - cq * v[a] * v[a] : x * v[a] * v[c]);
        }
    }
    if (na == 4) {
        gaussian_weights(in.gexp_sp_ba, r2b, e);
        const double b = dot36(e, in.gder_sp_b_ba), cq = dot36(e, in.gder_sp_c_ba);
        const double x = dot36(e, in.gder_sp_a_ba);
        for (int a = 0; a < 3; ++a) {
            const double w = in.beta_ps * P(nb + 2 + a, 1);
            // Signs are opposite to the block above: with the p orbital on the first atom instead
            // of the second, the s-p overlap changes sign for the same vec.
            for (int c = 0; c < 3; ++c)
                g[c] += w * (c == a ? cq * v[a] * v[a] - b : -x * v[a] * v[c]);
        }
    }
    if (na == 4 && nb == 4) {
        gaussian_weights(in.gexp_pp, r2b, e);
        const double ka = dot36(e, in.gder_pp_a), kb = dot36(e, in.gder_pp_b);
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b) {
                const double w = in.beta_pp * P(nb + 2 + a, 2 + b);
                for (int c = 0; c < 3; ++c) {
                    // A p-p overlap depends on direction through delta(a,b) and v[a] * v[b]. Its
                    // derivative is symmetric in a, b and c: for a = b = c the bracket is 3 *
                    // v[a], and when the three differ it is zero.
                    const double kron =
                        (a == b ? v[c] : 0.0) + (a == c ? v[b] : 0.0) + (b == c ? v[a] : 0.0);
                    g[c] += w * (ka * kron + kb * v[a] * v[b] * v[c]);
                }
            }
    }
}

// Weights of the molecular pair integrals in the pair energy at the fixed density: the energy's
// electron-core and two-electron part is sum x[ma][mb] (ma mb | lambda sigma) over A's pairs ma
// and B's pairs mb.
void energy_weights(const Qmqm_pair_gradient_input& in, std::span<const double> p,
                    double x[10][10]) {
    // Only the npa by npb corner of x is written, so readers must stay inside it when an atom has
    // just an s orbital.
    const int nb = in.norbs_second, na = in.norbs_first;
    const int npa = na == 1 ? 1 : 10, npb = nb == 1 ? 1 : 10;
    const auto P = [&](int i, int j) { // pair-block orbitals from 0, either order
        if (i < j)
            std::swap(i, j);
        return p[static_cast<std::size_t>(i * (i + 1) / 2 + j)];
    };
    for (int ma = 0; ma < npa; ++ma) {
        const int mu = nb + pair_first[ma], nu = nb + pair_second[ma];
        // Pairs are listed once, so an off-diagonal pair counts twice to stand for both orders.
        const double wa = mu == nu ? 1.0 : 2.0;
        const double pa = P(mu, nu);
        for (int mb = 0; mb < npb; ++mb) {
            const int la = pair_first[mb], si = pair_second[mb];
            const double wb = la == si ? 1.0 : 2.0;
            // Coulomb term minus half the exchange; the half is split over the two orders of la
            // and si, giving 0.25 each. For two s-only atoms with unit core charges and every
            // density element 1, this gives 1 - 0.5 = 0.5, and the core terms below bring x[0][0]
            // to -1.5.
            x[ma][mb] =
                wa * wb * (pa * P(la, si) - 0.25 * (P(mu, la) * P(nu, si) + P(mu, si) * P(nu, la)));
        }
        // The other atom's core acts as a charge in its ss pair, so the attraction goes into
        // column 0 here and into row 0 below. Both subtractions must follow the assignment of the
        // elements they change.
        x[ma][0] -= in.core_second * wa * pa;
    }
    for (int mb = 0; mb < npb; ++mb) {
        const int la = pair_first[mb], si = pair_second[mb];
        x[0][mb] -= in.core_first * (la == si ? 1.0 : 2.0) * P(la, si);
    }
}

} // namespace

void local_integral_derivatives(double R, int na, int nb, const Pair_multipoles& m,
                                std::span<double, 22> out) {
    // Element 0 is unused so that the indices match the integral numbers 1 to 22. Entries that
    // need p orbitals an atom lacks stay zero. R is in bohr and the results are in eV per bohr.
    double d[23] = {};
    const double DA = m.dd_a, QA = m.qq_a, DB = m.dd_b, QB = m.qq_b;
    // Two multipoles interact through the sum of their additive terms; the digits give the
    // multipole order on the first and second atom.
    const double a00 = m.rho0_a + m.rho0_b;
    const double a10 = m.rho1_a + m.rho0_b, a20 = m.rho2_a + m.rho0_b;
    const double a01 = m.rho0_a + m.rho1_b, a02 = m.rho0_a + m.rho2_b;
    const double a11 = m.rho1_a + m.rho1_b, a12 = m.rho1_a + m.rho2_b;
    const double a21 = m.rho2_a + m.rho1_b, a22 = m.rho2_a + m.rho2_b;
    const double QA2 = 2 * QA, QB2 = 2 * QB;
    const bool ha = na != 1, hb = nb != 1, both = ha && hb;
    const auto X = [](double z, double a) { return slope(z, 0.0, a); };
    const auto Xp = [](double z, double p, double a) { return slope(z, p, a); };
    d[1] = ev * X(R, a00);
    if (ha) {
        const double x30 = X(R, a20);
        // The point charges' weights sit in the ev constants. A dipole is two opposite halves,
        // hence ev2; a quadrupole along the axis is two quarters at the ends and minus a half at
        // the centre, hence ev4 and ev2.
        d[2] = ev2 * (X(R + DA, a10) - X(R - DA, a10));
        d[3] = d[1] + ev4 * (X(R + QA2, a20) + X(R - QA2, a20)) - ev2 * x30;
        // The two quarter charges across the axis are equally far from the other atom, so they
        // merge into one term with weight one half.
        d[4] = d[1] + ev2 * (Xp(R, QA2, a20) - x30);
    }
    if (hb) {
        const double x110 = X(R, a02);
        d[5] = ev2 * (X(R - DB, a01) - X(R + DB, a01));
        d[11] = d[1] + ev4 * (X(R + QB2, a02) + X(R - QB2, a02)) - ev2 * x110;
        d[12] = d[1] + ev2 * (Xp(R, QB2, a02) - x110);
    }
    // The integrals with p orbitals on both atoms reuse d[1] to d[5], d[11] and d[12], so the
    // one-sided blocks have to run first.
    if (both) {
        d[6] = ev4 * (X(R + DA - DB, a11) + X(R - DA + DB, a11) - X(R - DA - DB, a11) -
                      X(R + DA + DB, a11));
        d[7] = ev2 * (Xp(R, DA - DB, a11) - Xp(R, DA + DB, a11));
        const double b8 = X(R + DB, a21) - X(R - DB, a21);
        d[8] = d[5] + ev4 * b8 +
               ev8 * (X(R + QA2 - DB, a21) - X(R + QA2 + DB, a21) + X(R - QA2 - DB, a21) -
                      X(R - QA2 + DB, a21));
        d[9] = d[5] + ev4 * (b8 + Xp(R - DB, QA2, a21) - Xp(R + DB, QA2, a21));
        d[10] = ev4 * (Xp(R + QA, QA - DB, a21) - Xp(R - QA, QA - DB, a21) -
                       Xp(R + QA, QA + DB, a21) + Xp(R - QA, QA + DB, a21));
        const double b13 = X(R - DA, a12) - X(R + DA, a12);
        d[13] = d[2] + ev4 * b13 +
                ev8 * (X(R + DA - QB2, a12) - X(R - DA - QB2, a12) + X(R + DA + QB2, a12) -
                       X(R - DA + QB2, a12));
        d[14] = d[2] + ev4 * (b13 + Xp(R + DA, QB2, a12) - Xp(R - DA, QB2, a12));
        d[15] = ev4 * (Xp(R - QB, DA - QB, a12) - Xp(R + QB, DA - QB, a12) -
                       Xp(R - QB, DA + QB, a12) + Xp(R + QB, DA + QB, a12));
        const double s0 = X(R, a22), sap = X(R + QA2, a22), sam = X(R - QA2, a22);
        const double sbp = X(R + QB2, a22), sbm = X(R - QB2, a22);
        const double s17 = Xp(R, QA2, a22), s18 = Xp(R, QB2, a22);
        // d[3] and d[11] each contain d[1], so one copy is taken off again. The rest is quadrupole
        // with quadrupole: centre with centre weighs 1/4, centre with an end -1/8, and end with
        // end 1/16.
        d[16] = d[3] + d[11] - d[1] + ev4 * s0 - ev8 * (sap + sam + sbp + sbm) +
                ev16 * (X(R + QA2 - QB2, a22) + X(R + QA2 + QB2, a22) + X(R - QA2 - QB2, a22) +
                        X(R - QA2 + QB2, a22));
        d[17] = d[4] + d[11] - d[1] + ev4 * (s0 - s17) +
                ev8 * (Xp(R - QB2, QA2, a22) + Xp(R + QB2, QA2, a22) - sbm - sbp);
        d[18] = d[3] + d[12] - d[1] + ev4 * (s0 - s18) +
                ev8 * (Xp(R + QA2, QB2, a22) + Xp(R - QA2, QB2, a22) - sap - sam);
        const double s19 = Xp(R, QA2 - QB2, a22) + Xp(R, QA2 + QB2, a22);
        d[19] = d[4] + d[12] - d[1] + ev4 * s0 + ev8 * s19 - ev4 * (s17 + s18);
        d[20] = ev8 * (Xp(R + QA - QB, QA - QB, a22) - Xp(R + QA - QB, QA + QB, a22) -
                       Xp(R + QA + QB, QA - QB, a22) + Xp(R + QA + QB, QA + QB, a22) -
                       Xp(R - QA - QB, QA - QB, a22) + Xp(R - QA - QB, QA + QB, a22) +
                       Xp(R - QA + QB, QA - QB, a22) - Xp(R - QA + QB, QA + QB, a22));
        // The two quadrupoles lie across the axis at right angles to each other, so each pair of
        // ends is separated by the root of both squared offsets.
        const double cross = Xp(R, std::sqrt(4 * QA * QA + 4 * QB * QB), a22);
        d[21] = d[4] + d[12] - d[1] + ev4 * s0 - ev4 * (s17 + s18) + ev4 * cross;
        // Equals half of d[19] - d[21], the relation that makes the integrals independent of how
        // the frame is turned about the pair axis. A change to either of those must be carried
        // over here.
        d[22] = ev16 * s19 - ev8 * cross;
    }
    for (int k = 1; k <= 22; ++k)
        out[static_cast<std::size_t>(k - 1)] = d[k];
}

// v must not be zero, since it is divided by its length. For v = (0, 0, 2) the rows are (0, 0, 1),
// (1, 0, 0) and (0, 1, 0).
Pair_frame pair_frame(const double* v) {
    // Rows 2 and 3 come from the coordinate axis least aligned with v, orthogonalised: a smooth
    // frame for every direction. Any frame with row 1 along v gives the same molecular integrals
    // and derivatives, since the local integrals are symmetric about the pair axis.
    Pair_frame f{};
    const double r = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    double u[3], du[3][3]; // du[c][k] = d u_k / d v_c
    for (int k = 0; k < 3; ++k)
        u[k] = v[k] / r;
    for (int c = 0; c < 3; ++c)
        for (int k = 0; k < 3; ++k)
            du[c][k] = ((c == k ? 1.0 : 0.0) - u[k] * u[c]) / r;
    // The smallest component of a unit vector has a square of at most 1/3, so n below is at least
    // sqrt(2/3) and the divisions by it stay well conditioned. On a tie the lower axis index wins.
    int e = 0;
    for (int k = 1; k < 3; ++k)
        if (std::abs(u[k]) < std::abs(u[e]))
            e = k;
    double w[3];
    for (int k = 0; k < 3; ++k)
        w[k] = (k == e ? 1.0 : 0.0) - u[e] * u[k];
    const double n = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
    double b[3];
    for (int k = 0; k < 3; ++k)
        b[k] = w[k] / n;
    const auto cross = [](const double* x, const double* y, double* z) {
        z[0] = x[1] * y[2] - x[2] * y[1];
        z[1] = x[2] * y[0] - x[0] * y[2];
        z[2] = x[0] * y[1] - x[1] * y[0];
    };
    double c3[3];
    cross(u, b, c3);
    for (int k = 0; k < 3; ++k) {
        f.t[0][k] = u[k];
        f.t[1][k] = b[k];
        f.t[2][k] = c3[k];
    }
    // The chosen axis e is held constant while differentiating, so dt belongs to exactly the frame
    // in t and the two must be used together.
    for (int c = 0; c < 3; ++c) {
        double dw[3], db[3];
        for (int k = 0; k < 3; ++k)
            dw[k] = -du[c][e] * u[k] - u[e] * du[c][k];
        const double along = b[0] * dw[0] + b[1] * dw[1] + b[2] * dw[2];
        // Normalising removes the component of dw along b, since a unit vector can change only at
        // right angles to itself.
        for (int k = 0; k < 3; ++k)
            db[k] = (dw[k] - b[k] * along) / n;
        double t1[3], t2[3];
        cross(du[c], b, t1);
        cross(u, db, t2);
        for (int k = 0; k < 3; ++k) {
            f.dt[c][0][k] = du[c][k];
            f.dt[c][1][k] = db[k];
            // Product rule for the cross product of u and b.
            f.dt[c][2][k] = t1[k] + t2[k];
        }
    }
    return f;
}

Qmqm_pair_gradient_input qmqm_pair_gradient_input(const qm2_params_module::Qm2_params_type& p,
                                                  int nt, std::span<const double> coords,
                                                  std::span<const std::int32_t> type_index,
                                                  std::span<const std::int32_t> atomic_number,
                                                  int i, int j) {
    Qmqm_pair_gradient_input in{};
    // Atom numbers i and j count from 1, as do the types; the spans count from 0.
    const int a = type_index[static_cast<std::size_t>(i - 1)];
    const int b = type_index[static_cast<std::size_t>(j - 1)];
    in.first_atom = i;
    in.second_atom = j;
    in.type_first = a;
    in.type_second = b;
    in.z_first = atomic_number[static_cast<std::size_t>(i - 1)];
    in.z_second = atomic_number[static_cast<std::size_t>(j - 1)];
    in.norbs_first = p.atom_norbs(i);
    in.norbs_second = p.atom_norbs(j);
    in.core_first = p.atom_core_chg(i);
    in.core_second = p.atom_core_chg(j);
    const auto pair = [nt](int x, int y) { return std::int64_t{y - 1} * nt + x; };
    in.beta_ss = p.beta_ss(pair(a, b));
    in.beta_sp = p.beta_sp(pair(a, b));
    // The p orbital is now on the first atom, so the same table is read with the types swapped.
    // With nt = 3, a = 1 and b = 2, beta_sp is element 4 and beta_ps element 2.
    in.beta_ps = p.beta_sp(pair(b, a));
    in.beta_pp = p.beta_pp(pair(a, b));
    for (int k = 0; k < 3; ++k)
        in.vec[k] = coords[static_cast<std::size_t>(3 * (i - 1) + k)] -
                    coords[static_cast<std::size_t>(3 * (j - 1) + k)];
    const auto mp = [&](int atom, int k) {
        return p.atom_multipole(6 * std::int64_t{atom - 1} + k);
    };
    // The values are placed by position, five for the first atom and then five for the second, so
    // this order must follow the member order of Pair_multipoles.
    in.multipoles = {mp(i, 1), mp(i, 2), mp(i, 3), mp(i, 4), mp(i, 5),
                     mp(j, 1), mp(j, 2), mp(j, 3), mp(j, 4), mp(j, 5)};
    const auto g = [nt](const Allocatable<double>& t, int x, int y) {
        // The result points into the parameter tables and is not a copy, so those tables must
        // outlive the returned input and must not be reallocated meanwhile. For nt = 3, types 1
        // and 2, the block starts at offset 108.
        return t.data() + (std::int64_t{y - 1} * nt + (x - 1)) * 36;
    };
    in.gexp_ss = g(p.gexp_ss, a, b);
    in.gder_ss = g(p.gder_ss, a, b);
    in.gexp_sp_ab = g(p.gexp_sp, a, b);
    in.gexp_sp_ba = g(p.gexp_sp, b, a);
    in.gder_sp_b_ab = g(p.gder_sp_b, a, b);
    in.gder_sp_c_ab = g(p.gder_sp_c, a, b);
    in.gder_sp_b_ba = g(p.gder_sp_b, b, a);
    in.gder_sp_c_ba = g(p.gder_sp_c, b, a);
    in.gder_sp_a_ab = g(p.gder_sp_a, a, b);
    in.gder_sp_a_ba = g(p.gder_sp_a, b, a);
    in.gexp_pp = g(p.gexp_pp, a, b);
    in.gder_pp_a = g(p.gder_pp_a, a, b);
    in.gder_pp_b = g(p.gder_pp_b, a, b);
    return in;
}

void qm2_deriv_qm_analyt(const qm2_params_module::Qm2_params_type& p, const Qmqm_method& method,
                         const Qmqm_pair_gradient_input& in, std::span<double, 22> ri,
                         bool integrals_stored, std::span<const double> density, double* out) {
    const double* v = in.vec;
    const double r2 = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
    const double r = std::sqrt(r2), rinv = 1.0 / r;
    const double rb = r * bohr_per_angstrom, r2b = r2 * bohr2_per_angstrom2;
    const Pair_multipoles& m = in.multipoles;
    // When the integrals are stored, ri must already hold this pair's 22 local values in the same
    // atom order; otherwise they are computed into ri, which the caller then sees filled. The core
    // values are discarded because the weights in x already cover the electron-core attraction.
    if (!integrals_stored) {
        std::array<double, 20> core{};
        const double a00 = m.rho0_a + m.rho0_b;
        qm2_repp(p, method.d_method, {in.first_atom, in.second_atom, in.type_first, in.type_second},
                 rb, r2b, 1.0 / std::sqrt(r2b + a00 * a00), ri, core);
    }
    double g[3] = {0, 0, 0};
    // Tested on the squared distance in bohr; at 10 angstroms or more the resonance part adds
    // nothing.
    if (r2b < resonance_cut_bohr2)
        resonance_derivative(in, r2b, density, g);

    std::array<double, 22> d;
    local_integral_derivatives(rb, in.norbs_first, in.norbs_second, m, d);
    // e[k][c]: d RI(k+1) / d v_c, eV/A.
    double e[22][3];
    for (int k = 0; k < 22; ++k)
        for (int c = 0; c < 3; ++c)
            e[k][c] = d[static_cast<std::size_t>(k)] * bohr_per_angstrom * v[c] * rinv;

    double x[10][10];
    energy_weights(in, density, x);
    // An integral between two s pairs does not depend on direction, so no frame or rotation
    // derivative is needed.
    if (in.norbs_first == 1 && in.norbs_second == 1) {
        for (int c = 0; c < 3; ++c)
            g[c] += x[0][0] * e[0][c];
    } else {
        // sum x . dW with W = ct^T L ct: the derivative of L through e, that of ct through dct,
        // contracted through z = x ct^T and y = ct x.
        const int npa = in.norbs_first == 1 ? 1 : 10, npb = in.norbs_second == 1 ? 1 : 10;
        const Pair_frame f = pair_frame(v);
        double ct[10][10];
        pair_coefficients(f.t, ct);
        // ct is zero between pairs of different kinds: every sum runs over one kind.
        double z[10][10] = {}, y[10][10] = {}; // z[ma][qb], y[qa][mb]
        for (int qb = 0; qb < npb; ++qb) {
            const Pair_kind& kb = pair_kinds[kind_of[qb]];
            for (int ma = 0; ma < npa; ++ma) {
                double s = 0;
                for (int i = 0; i < kb.count; ++i)
                    s += x[ma][kb.members[i]] * ct[qb][kb.members[i]];
                z[ma][qb] = s;
            }
        }
        for (int qa = 0; qa < npa; ++qa) {
            const Pair_kind& ka = pair_kinds[kind_of[qa]];
            for (int mb = 0; mb < npb; ++mb) {
                double s = 0;
                for (int i = 0; i < ka.count; ++i)
                    s += ct[qa][ka.members[i]] * x[ka.members[i]][mb];
                y[qa][mb] = s;
            }
        }
        double dct[3][10][10];
        for (int c = 0; c < 3; ++c)
            pair_coefficient_derivatives(f.t, f.dt[c], dct[c]);
        for (const Local_entry& le : local_entries) {
            // An atom with one orbital has only pair 0, and entries that refer to its other pairs
            // would read elements that were not filled.
            if (le.qa >= npa || le.qb >= npb)
                continue;
            const Pair_kind& ka = pair_kinds[kind_of[le.qa]];
            const Pair_kind& kb = pair_kinds[kind_of[le.qb]];
            const double l = ri[static_cast<std::size_t>(le.k - 1)];
            double w = 0; // (ct x ct^T)(qa, qb)
            for (int i = 0; i < ka.count; ++i)
                w += ct[le.qa][ka.members[i]] * z[ka.members[i]][le.qb];
            for (int c = 0; c < 3; ++c) {
                double s = 0;
                for (int i = 0; i < ka.count; ++i)
                    s += dct[c][le.qa][ka.members[i]] * z[ka.members[i]][le.qb];
                for (int i = 0; i < kb.count; ++i)
                    s += y[le.qa][kb.members[i]] * dct[c][le.qb][kb.members[i]];
                // The first product follows the change of the local integral with distance, the
                // second the turning of the frame on either atom's side; l itself stays fixed in
                // the second.
                g[c] += e[le.k - 1][c] * w + l * s;
            }
        }
    }

    double gcc[3];
    const Core_pair cp{in.first_atom,  in.second_atom, in.type_first,
                       in.type_second, in.z_first,     in.z_second};
    // The sp methods use the ss-ss integral as gamma, so its value and derivative are taken from
    // the results above.
    double gamma = ri[0], dgamma[3] = {e[0][0], e[0][1], e[0][2]};
    if (method.core.d_gamma) {
        // 27.21 / sqrt(R^2 / a0^2 + rho^2), differentiated along v.
        gamma = d_method_gamma(p, method.ntypes, cp, r);
        // With gamma = ev / sqrt(D), the derivative is -ev * D^(-3/2) * v / a0^2, and D^(-3/2)
        // equals (gamma / ev)^3, which leaves gamma^3 / ev^2.
        const double k = -gamma * gamma * gamma / (ev * ev) * bohr2_per_angstrom2;
        for (int c = 0; c < 3; ++c)
            dgamma[c] = k * v[c];
    }
    qm2_core_core_repulsion_dxyz(p, method.ntypes, method.core, cp, r, rinv, v, gamma, dgamma, gcc);
    for (int c = 0; c < 3; ++c)
        out[c] = -ev_to_kcal * (g[c] + gcc[c]);
}

} // namespace kestro

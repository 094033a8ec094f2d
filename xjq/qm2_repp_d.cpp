/*
 * Builds the local-frame two-electron integrals and core attractions of an atom pair by replacing
 * each orbital-pair distribution with a few point charges. Constant tables map a pair to its
 * multipole components; geometry() and charges() place their charges for each atom, and
 * interaction() sums the damped Coulomb terms between them. qm2_repp_d tabulates those component
 * interactions once, contracts them into w, overlays the supplied s,p integrals if asked, and then
 * reads the finished w to fill core. qm2_rotate_qmqm_d first obtains the s,p values, then runs
 * this step and rotates w in place.
 */
#include "xjq/qm2_repp_d.h"

#include <cmath>
#include <cstdint>

#include "xjq/qm2_parameters.h"

namespace kestro {
namespace {

constexpr double ev = 27.21;
constexpr double sqrt2 = 1.4142135623730951;
// c4 is half of c3, which keeps the p-p pairs equivalent. With the sigma quadrupole's 0.25 and
// -0.125 charges, p-sigma p-sigma gets 4/3 * 0.25 = 1/3 at each end of z and -1/6 at the four
// other points. Pair 6 gets the same pattern along x: 2/3 * 0.125 + 0.25 = 1/3.
constexpr double c1 = 1.1547005383793, c2 = 0.57735026918963, c3 = 1.3333333333333,
                 c4 = 0.66666666666667;

// The multipole components of one atom: kind 1..6 (ss, sp, pp, sd, pd, dd), shape (monopole,
// dipole, quadrupole) and label (sigma, pi-x, pi-y, delta-c, delta-s).
enum Shape { mono, dip, quad };
// The position in comps is the component number used by pair_terms and by the per-atom charge and
// additive-term arrays, so reordering one table means renumbering the other.
struct Component {
    int kind;
    Shape shape;
    int label;
};
constexpr int ncomp = 24;
constexpr Component comps[ncomp] = {
    {1, mono, 0},                                                                       // 0
    {2, dip, 0},  {2, dip, 1},  {2, dip, 2},                                            // 1-3
    {3, mono, 0}, {3, quad, 0}, {3, quad, 1}, {3, quad, 2}, {3, quad, 3}, {3, quad, 4}, // 4-9
    {4, quad, 0}, {4, quad, 1}, {4, quad, 2}, {4, quad, 3}, {4, quad, 4},               // 10-14
    {5, dip, 0},  {5, dip, 1},  {5, dip, 2},                                            // 15-17
    {6, mono, 0}, {6, quad, 0}, {6, quad, 1}, {6, quad, 2}, {6, quad, 3}, {6, quad, 4}, // 18-23
};

// The components of each local orbital pair (at most three): coefficient and component.
struct Term {
    double coef;
    int comp;
};
struct Pair_terms {
    int n;
    Term t[3];
};
// Entries follow the packed lower triangle of the orbitals s, p-sigma, two p-pi, then the five d:
// orbital i with j <= i is number i(i-1)/2 + j, so i = 6, j = 3 gives 18. Entries with n = 0 have
// no component here, and their integrals come out as zero.
constexpr Pair_terms pair_terms[45] = {
    {1, {{1, 0}}},                      // 1 s s
    {1, {{1, 1}}},                      // 2 p-sigma s
    {2, {{1, 4}, {c3, 5}}},             // 3
    {1, {{1, 2}}},                      // 4
    {1, {{1, 6}}},                      // 5
    {3, {{1, 4}, {-c4, 5}, {1, 8}}},    // 6
    {1, {{1, 3}}},                      // 7
    {1, {{1, 7}}},                      // 8
    {1, {{1, 9}}},                      // 9
    {3, {{1, 4}, {-c4, 5}, {-1, 8}}},   // 10
    {1, {{c1, 10}}},                    // 11 d-sigma s
    {1, {{c1, 15}}},                    // 12
    {1, {{-c2, 16}}},                   // 13
    {1, {{-c2, 17}}},                   // 14
    {2, {{1, 18}, {c3, 19}}},           // 15
    {1, {{1, 11}}},                     // 16 d-pi s
    {1, {{1, 16}}},                     // 17
    {1, {{1, 15}}},                     // 18
    {0, {}},                            // 19
    {1, {{c2, 20}}},                    // 20
    {3, {{1, 18}, {c4, 19}, {1, 22}}},  // 21
    {1, {{1, 12}}},                     // 22 d-pi' s
    {1, {{1, 17}}},                     // 23
    {0, {}},                            // 24
    {1, {{1, 15}}},                     // 25
    {1, {{c2, 21}}},                    // 26
    {1, {{1, 23}}},                     // 27
    {3, {{1, 18}, {c4, 19}, {-1, 22}}}, // 28
    {1, {{1, 13}}},                     // 29 d-delta s
    {0, {}},                            // 30
    {1, {{1, 16}}},                     // 31
    {1, {{-1, 17}}},                    // 32
    {1, {{-c1, 22}}},                   // 33
    {1, {{1, 20}}},                     // 34
    {1, {{-1, 21}}},                    // 35
    {2, {{1, 18}, {-c3, 19}}},          // 36
    {1, {{1, 14}}},                     // 37 d-delta' s
    {0, {}},                            // 38
    {1, {{1, 17}}},                     // 39
    {1, {{1, 16}}},                     // 40
    {1, {{-c1, 23}}},                   // 41
    {1, {{1, 21}}},                     // 42
    {1, {{1, 20}}},                     // 43
    {0, {}},                            // 44
    {2, {{1, 18}, {-c3, 19}}},          // 45
};

// The s,p block of a QM pair from the local integrals: (ij, kl, RI number).
struct Ri_entry {
    int ij, kl, k;
};
// Several entries share one integral because the two pi directions are equivalent, as (6,1) and
// (10,1) both take number 4. An s,p combination that is not listed stays at the zero written when
// w is cleared.
constexpr Ri_entry ri_entries[] = {
    {1, 1, 1},   {1, 2, 5},  {1, 3, 11},  {1, 6, 12},  {1, 10, 12}, {2, 1, 2},   {2, 2, 6},
    {2, 3, 13},  {2, 6, 14}, {2, 10, 14}, {3, 1, 3},   {3, 2, 8},   {3, 3, 16},  {3, 6, 18},
    {3, 10, 18}, {4, 4, 7},  {4, 5, 15},  {5, 4, 10},  {5, 5, 20},  {6, 1, 4},   {6, 2, 9},
    {6, 3, 17},  {6, 6, 19}, {6, 10, 21}, {7, 7, 7},   {7, 8, 15},  {8, 7, 10},  {8, 8, 20},
    {9, 9, 22},  {10, 1, 4}, {10, 2, 9},  {10, 3, 17}, {10, 6, 21}, {10, 10, 19}};

// Pair number behind each core row. The first four are s,p pairs (numbers up to 10) and the other
// six involve a d orbital, which is why the loops below split at row 5.
constexpr int core_pairs[10] = {1, 2, 3, 6, 11, 12, 15, 18, 21, 36};

// Room for six charges, the number the sigma quadrupole uses; add() does not check the limit. A
// default object has n = 0 and contributes nothing to a sum.
struct Charges {
    int n = 0;
    double q[6], x[6], y[6], z[6];
    void add(double qq, double xx, double yy, double zz) {
        q[n] = qq;
        x[n] = xx;
        y[n] = yy;
        z[n] = zz;
        ++n;
    }
};

Charges charges(const Component& c, double d) {
    Charges s;
    // Corner charges sit at (±e, ±e) in a plane, so their distance from the centre is sqrt(2 e^2)
    // = d, the same as for the on-axis charges.
    const double e = d / sqrt2;
    if (c.shape == mono) {
        s.add(1, 0, 0, 0);
    } else if (c.shape == dip) {
        // Rows follow the label order sigma, pi-x, pi-y, that is z, x, y. Half charges at +d and
        // -d give a dipole moment of 0.5 d + 0.5 d = d.
        const double v[3][3] = {{0, 0, d}, {d, 0, 0}, {0, d, 0}};
        const double* u = v[c.label];
        s.add(0.5, u[0], u[1], u[2]);
        s.add(-0.5, -u[0], -u[1], -u[2]);
    } else {
        switch (c.label) {
        case 0:
            // The weights sum to zero, 2 * 0.25 - 4 * 0.125, so no monopole leaks into the
            // quadrupole; the even spread over x and y keeps it symmetric about z.
            s.add(0.25, 0, 0, d);
            s.add(0.25, 0, 0, -d);
            s.add(-0.125, d, 0, 0);
            s.add(-0.125, -d, 0, 0);
            s.add(-0.125, 0, d, 0);
            s.add(-0.125, 0, -d, 0);
            break;
        case 1:
            s.add(0.25, e, 0, e);
            s.add(0.25, -e, 0, -e);
            s.add(-0.25, e, 0, -e);
            s.add(-0.25, -e, 0, e);
            break;
        case 2:
            s.add(0.25, 0, e, e);
            s.add(0.25, 0, -e, -e);
            s.add(-0.25, 0, e, -e);
            s.add(-0.25, 0, -e, e);
            break;
        case 3:
            s.add(0.25, d, 0, 0);
            s.add(0.25, -d, 0, 0);
            s.add(-0.25, 0, d, 0);
            s.add(-0.25, 0, -d, 0);
            break;
        default:
            s.add(0.25, e, e, 0);
            s.add(0.25, -e, -e, 0);
            s.add(-0.25, e, -e, 0);
            s.add(-0.25, -e, e, 0);
            break;
        }
    }
    return s;
}

// Separation and additive term of a component of a site.
void geometry(const Multipole_site& s, const Component& c, double& d, double& rho) {
    const auto& dd = s.dd;
    const auto& po = s.po;
    switch (c.kind) {
    case 1:
        d = 0, rho = po[0];
        return;
    case 2:
        d = dd[1], rho = po[1];
        return;
    case 3:
        // The sqrt2 cancels the division in charges(): corner charges of a p-p quadrupole land at
        // ±dd[2] along both axes, on-axis ones at dd[2] * sqrt2. The d kinds pass their separation
        // unscaled. Monopoles take a separate additive term from the quadrupole of the same kind.
        d = c.shape == mono ? 0.0 : dd[2] * sqrt2;
        rho = c.shape == mono ? po[6] : po[2];
        return;
    case 4:
        d = dd[3], rho = po[3];
        return;
    case 5:
        d = dd[4], rho = po[4];
        return;
    default:
        d = c.shape == mono ? 0.0 : dd[5];
        rho = c.shape == mono ? po[7] : po[5];
        return;
    }
}

// sum q q' / sqrt(|ra - rb - (0, 0, r)|^2 + rho^2).
double interaction(const Charges& a, const Charges& b, double r, double rho) {
    double s = 0;
    // The additive term keeps the root above zero when two charges coincide. For unit monopoles
    // with r = 3 and rho = 4 the result is 1/5 instead of 1/3.
    const double rho2 = rho * rho;
    for (int i = 0; i < a.n; ++i)
        for (int j = 0; j < b.n; ++j) {
            const double dx = a.x[i] - b.x[j], dy = a.y[i] - b.y[j], dz = a.z[i] - b.z[j] - r;
            s += a.q[i] * b.q[j] / std::sqrt(dx * dx + dy * dy + dz * dz + rho2);
        }
    return s;
}

int kinds_of(int npairs) {
    // Highest component kind an atom can have: kind 1 needs only s, kinds up to 3 need p, and the
    // rest need d. Callers compare with <=, so the kind numbering must keep this order.
    return npairs == 1 ? 1 : npairs == 10 ? 3 : 6;
}

} // namespace

Multipole_site multipole_site(const qm2_params_module::Qm2_params_type& p, int t, int z) {
    Multipole_site s;
    // Type 0 returns the defaults before any table lookup, so z is not used for a point charge.
    if (t == 0)
        return s;
    // The parameter tables are flat and 1-based, with six separations and nine additive terms per
    // type: for t = 2 the first entries are 7 and 10.
    for (int k = 1; k <= 6; ++k)
        s.dd[static_cast<std::size_t>(k - 1)] = p.type_dd(6 * std::int64_t{t - 1} + k);
    for (int k = 1; k <= 9; ++k)
        s.po[static_cast<std::size_t>(k - 1)] = p.type_po(9 * std::int64_t{t - 1} + k);
    s.core = qm2_parameters::tables.core_chg(z);
    return s;
}

void qm2_repp_d(const Multipole_site& A, const Multipole_site& B, double r,
                std::span<double, 22> ri, std::span<double, 20> core, std::span<double> w, int n_a,
                int n_b, int qm_pair) {
    // This flips the caller's array on every call, whatever qm_pair is, so ri must be freshly
    // filled each time; a second call on the same values would restore the old signs.
    for (int k : {2, 5, 8, 9, 10, 13, 14, 15})
        ri[static_cast<std::size_t>(k - 1)] = -ri[static_cast<std::size_t>(k - 1)];
    const int na = n_a == 1 ? 1 : n_a == 10 ? 10 : 45;
    const int nb = n_b == 1 ? 1 : n_b == 10 ? 10 : 45;
    // w must hold at least na * nb values. The clearing matters for the s,p block, where the model
    // loop may skip pairs that ri_entries does not list.
    for (int k = 0; k < na * nb; ++k)
        w[static_cast<std::size_t>(k)] = 0.0;
    const int ka = kinds_of(n_a), kb = kinds_of(n_b);

    // The charges of every component of both atoms in their frames.
    Charges qa[ncomp], qb[ncomp];
    double rho_a[ncomp] = {}, rho_b[ncomp] = {};
    for (int c = 0; c < ncomp; ++c) {
        double d = 0;
        if (comps[c].kind <= ka) {
            geometry(A, comps[c], d, rho_a[c]);
            qa[c] = charges(comps[c], d);
        }
        if (comps[c].kind <= kb) {
            geometry(B, comps[c], d, rho_b[c]);
            qb[c] = charges(comps[c], d);
        }
    }
    // [a, b] for the component pairs of equal labels that the pairs can meet.
    double m[ncomp][ncomp] = {};
    // Unequal labels are left at zero because their charges cancel by symmetry about the common z
    // axis. Tabulating m first lets each component interaction serve many orbital pairs.
    for (int a = 0; a < ncomp; ++a) {
        if (comps[a].kind > ka)
            continue;
        for (int b = 0; b < ncomp; ++b)
            if (comps[b].kind <= kb && comps[a].label == comps[b].label)
                m[a][b] = ev * interaction(qa[a], qb[b], r, rho_a[a] + rho_b[b]);
    }
    const auto W = [&](int ij, int kl) -> double& {
        return w[static_cast<std::size_t>((ij - 1) * nb + kl - 1)];
    };
    // With na = 45 and nb = 10, the model then fills 350 of the 450 integrals, and the 100 of the
    // s,p block come from ri or stay zero.
    const bool sp_from_ri = qm_pair != 0;
    for (int ij = 1; ij <= na; ++ij) {
        const Pair_terms& pa = pair_terms[ij - 1];
        for (int kl = 1; kl <= nb; ++kl) {
            if (sp_from_ri && ij <= 10 && kl <= 10)
                continue;
            const Pair_terms& pb = pair_terms[kl - 1];
            double s = 0;
            for (int x = 0; x < pa.n; ++x)
                for (int y = 0; y < pb.n; ++y)
                    s += pa.t[x].coef * pb.t[y].coef * m[pa.t[x].comp][pb.t[y].comp];
            W(ij, kl) = s;
        }
    }
    if (sp_from_ri)
        for (const Ri_entry& e : ri_entries)
            if (e.ij <= na && e.kl <= nb)
                W(e.ij, e.kl) = ri[static_cast<std::size_t>(e.k - 1)];

    const auto C = [&](int row, int col) -> double& {
        return core[static_cast<std::size_t>((col - 1) * 10 + row - 1)];
    };
    const auto rows_of = [](int npairs) { return npairs == 1 ? 1 : npairs == 10 ? 4 : 10; };
    // The sigma components of a core row's pair against a unit charge of additive term rho on
    // the other atom (at +r seen from A, at -r seen from B).
    const auto sigma_core = [&](const Charges* q, const double* rho_c, int pair, double rho,
                                double sign) {
        Charges unit;
        unit.add(1, 0, 0, 0);
        const Pair_terms& pt = pair_terms[pair - 1];
        double s = 0;
        for (int x = 0; x < pt.n; ++x) {
            const int c = pt.t[x].comp;
            // A unit charge on the axis interacts only with sigma components; for pair 21 this
            // keeps components 18 and 19 and drops 22.
            if (comps[c].label != 0)
                continue;
            s += pt.t[x].coef * interaction(q[c], unit, sign * r, rho_c[c] + rho);
        }
        return ev * s;
    };
    // Electrons of A in B's core.
    if (std::abs(B.po[8] - B.po[0]) < 1e-6) {
        for (int row = 1; row <= rows_of(na); ++row)
            C(row, 1) = -B.core * W(core_pairs[row - 1], 1);
    } else if (na == 45) {
        // Only the d rows are computed here with the core's own additive term; rows 1-4 keep what
        // the caller put in core.
        for (int row = 5; row <= 10; ++row)
            C(row, 1) = -B.core * sigma_core(qa, rho_a, core_pairs[row - 1], B.po[8], 1.0);
    }
    // Electrons of B in A's core.
    if (std::abs(A.po[8] - A.po[0]) < 1e-6) {
        // A's s-s pair is the first index here, so this reads the first row of w where the block
        // above read the first column.
        for (int row = 1; row <= rows_of(nb); ++row)
            C(row, 2) = -A.core * W(1, core_pairs[row - 1]);
    } else {
        if (nb == 45)
            for (int row = 5; row <= 10; ++row)
                C(row, 2) = -A.core * sigma_core(qb, rho_b, core_pairs[row - 1], A.po[8], -1.0);
        if (qm_pair == 0)
            C(1, 2) = -A.core * ev / std::sqrt(r * r + (A.po[8] + B.po[0]) * (A.po[8] + B.po[0]));
    }
}

int qm2_rotate_qmqm_d(const qm2_params_module::Qm2_params_type& p, bool d_method,
                      const Nddo_pair& pair, int za, int zb, const double* xa, const double* xb,
                      const rotation::Rotation_table& t, std::span<double> w,
                      std::span<double, 22> ri, std::span<double, 20> core, double* erep_store) {
    // Must run first: it supplies the distance, the ri values that qm2_repp_d negates and copies
    // into w, and the core rows that qm2_repp_d may leave untouched.
    const double r = qm2_repp_at(p, d_method, pair, xa, xb, ri, core, erep_store);
    const int na = orbital_pairs(p.atom_norbs(pair.iqm)),
              nb = orbital_pairs(p.atom_norbs(pair.jqm));
    qm2_repp_d(multipole_site(p, pair.ta, za), multipole_site(p, pair.tb, zb), r, ri, core, w, na,
               nb, 1);
    // Rotation comes last because the core rows are taken from w while it is still in the local
    // frame.
    rotation::rotate2center2electron(w, na, nb, t);
    return na * nb;
}

} // namespace kestro

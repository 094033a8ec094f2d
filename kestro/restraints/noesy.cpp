/*
 * Computes the penalty of measured NOESY or ROESY volumes against volumes calculated from the
 * current coordinates, and adds its forces to the atoms. noecalc restores the saved sub-spectra
 * one by one into the live methyli and methylr, gathers proton positions, lets distance_factors
 * fill the geometric factors and their gradients, then lets remarc turn these into relaxation
 * rates, peak volumes, penalty and forces. This order is needed because the later steps read the
 * live records and work arrays the earlier ones leave behind. Volumes also collect in correl, from
 * which noecalc prints correlation statistics.
 */
#include "kestro/restraints/noesy.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "kestro/core/extra_logical.h"
#include "kestro/core/memory.h"
#include "kestro/core/nmr_records.h"
#include "kestro/core/run_options.h"
#include "kestro/restraints/observable_input.h"
#include "kestro/restraints/pearsn.h"
#include "kestro/restraints/restraint_tables.h"
#include "lib/lapack.h"
#include "lib/mexit.h"
#include "lib/units.h"

namespace kestro::relax_mat {

namespace {

using restraints::correl;
using restraints::methyli;
using restraints::methylr;
using restraints::noesy_max_mix;

constexpr int out = 6;
constexpr int ld = restraints::noesy_max_protons; // leading dimension of the 100 x 100 views
constexpr int ld3 = 3 * ld;                       // of the (3 x 100) x 100 views

// Same-group factors of a ring pair and a methyl group (a single proton has none).
constexpr double ring_self = 1.582e-4;
constexpr double methyl_self = 0.00813;

// Members (list positions, from 0) of every spin group of the live record: a single proton, a
// methyl group (its standing class-3 proton and the two before it) or a ring pair (the class-5
// proton and the one before it).
struct Group {
    // Stays 0 while no standing proton has claimed the group. Only the first n entries of p are
    // meaningful, and the standing proton is the last of them, p[n - 1].
    int n = 0;
    std::array<int, 3> p{};
};
// Shared by distance_factors and remarc. Both rebuild it from the live record on entry, so it
// matches whichever sub-spectrum was restored last.
std::array<Group, restraints::noesy_max_protons> groups;

// A methyl's first two protons and a ring pair's first proton enter through their standing proton,
// so protons of other classes are passed over here. The result depends on the list order: the
// partners must sit directly before the standing proton.
void build_groups() {
    const auto& r = methyli;
    // Counts are cleared first so that a row no standing proton claims keeps n = 0 and does not
    // inherit members from the previous sub-spectrum. distance_factors ends the run on such a
    // group.
    for (int g = 0; g < r.ngroups; ++g)
        groups[static_cast<std::size_t>(g)].n = 0;
    for (int i = 0; i < r.nath; ++i) {
        const int c = r.proton_class[i];
        if (c != 2 && c != 3 && c != 5)
            continue;
        // matrix_row counts from 1 and the table from 0, so row 4 fills groups[3].
        const int g = r.matrix_row[i] - 1;
        if (g < 0 || g >= r.ngroups)
            aass("NOESY matrix row within the groups", __FILE__, __LINE__);
        Group& grp = groups[static_cast<std::size_t>(g)];
        const int n = c == 2 ? 1 : c == 3 ? 3 : 2;
        grp.n = n;
        // For a methyl whose standing proton is at list position 7, n is 3 and the members become
        // 5, 6 and 7.
        for (int k = 0; k < n; ++k)
            grp.p[static_cast<std::size_t>(k)] = i - (n - 1) + k;
    }
}

using V3 = std::array<double, 3>;

// p is a 0-based position in the sub-spectrum's proton list, not an atom number of the system.
V3 pos(const double* xyz, int p) {
    return {xyz[3 * p], xyz[3 * p + 1], xyz[3 * p + 2]};
}
V3 sub(const V3& a, const V3& b) {
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}
double dot(const V3& a, const V3& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// P(u, v) = (3 (u.v)^2 - |u|^2 |v|^2) (|u|^2 |v|^2)^(-5/2), with its gradients.
double angular(const V3& u, const V3& v, V3& du, V3& dv) {
    // With u = v of length r, s is r^2 and q is r^4, so the result is (3 r^4 - r^4) r^-10 = 2
    // r^-6. The weights in pair_factor divide by this 2. Neither vector may be zero, since q is a
    // divisor.
    const double a = dot(u, u), b = dot(v, v), s = dot(u, v), q = a * b;
    const double q52 = 1.0 / (q * q * std::sqrt(q)), q72 = q52 / q;
    // cu and cv hold the part of the gradient that comes through the lengths: q changes by 2 b u
    // with u and by 2 a v with v. The part through the dot product is the 6 s term in the loop.
    const double cu = (-15.0 * s * s * q72 + 3.0 * q52) * b, cv = (-15.0 * s * s * q72 + 3.0 * q52) * a;
    for (int c = 0; c < 3; ++c) {
        du[c] = 6.0 * s * q52 * v[c] + cu * u[c];
        dv[c] = 6.0 * s * q52 * u[c] + cv * v[c];
    }
    return 3.0 * s * s * q52 - q52 * q;
}

// D between groups k and l (k != l) and its gradients with respect to their members.
double pair_factor(const Group& k, const Group& l, const double* xyz, std::array<V3, 3>& gk,
                   std::array<V3, 3>& gl) {
    // The gradients are accumulated with += below, so they must start at zero, including the
    // entries past a group's member count.
    for (auto* g : {&gk, &gl})
        for (V3& v : *g)
            v = {0, 0, 0};
    // Swapping the groups together with their gradient arrays keeps each gradient with its own
    // group. The swapped call has a non-methyl first, so it cannot swap again.
    if (k.n == 3 && l.n != 3) // the methyl side second
        return pair_factor(l, k, xyz, gl, gk);
    double d = 0;
    if (l.n != 3) {
        // Mean of r^-6 over the member pairs.
        const double w = 1.0 / (k.n * l.n);
        for (int a = 0; a < k.n; ++a)
            for (int b = 0; b < l.n; ++b) {
                // r runs from the member of k to the member of l, so the gradient g of r^-6 is
                // added for l and subtracted for k. A common shift of both groups therefore leaves
                // D unchanged.
                const V3 r = sub(pos(xyz, l.p[b]), pos(xyz, k.p[a]));
                const double r2 = dot(r, r), r6 = 1.0 / (r2 * r2 * r2);
                d += w * r6;
                for (int c = 0; c < 3; ++c) {
                    // The derivative of r^-6 by the vector r is -6 r^-8 r, written here as r6 / r2
                    // times the component.
                    const double g = -6.0 * w * r6 / r2 * r[c];
                    gl[b][c] += g;
                    gk[a][c] -= g;
                }
            }
        return d;
    }
    if (k.n != 3) {
        // Each proton of the single or ring side against the rotating methyl.
        const double w = 1.0 / (18.0 * k.n);
        for (int s = 0; s < k.n; ++s) {
            const V3 ps = pos(xyz, k.p[s]);
            // Nine ordered pairs of methyl positions are summed, a = b included, so the cross
            // terms between positions enter D. If the three positions coincided at distance r,
            // each term would be 2 r^-6, and 9 * 2 / 18 gives back r^-6, which fixes the weight 1
            // / 18 per proton.
            for (int a = 0; a < 3; ++a)
                for (int b = 0; b < 3; ++b) {
                    V3 du, dv;
                    d += w * angular(sub(pos(xyz, l.p[a]), ps), sub(pos(xyz, l.p[b]), ps), du, dv);
                    for (int c = 0; c < 3; ++c) {
                        gl[a][c] += w * du[c];
                        gl[b][c] += w * dv[c];
                        // The proton is the tail of both vectors, so it takes the negative of both
                        // gradients.
                        gk[s][c] -= w * (du[c] + dv[c]);
                    }
                }
        }
        return d;
    }
    // Methyl against methyl: the 81 ordered pairs of the 9 inter-methyl vectors.
    constexpr double w = 1.0 / 162.0;
    // v1 and v2 number the vectors 0 to 8; v1 = 5 means member 1 of k and member 2 of l. The
    // weight follows as for a single methyl: 81 pairs of 2 r^-6 divided by 162 give r^-6 in the
    // limit of coinciding positions.
    for (int v1 = 0; v1 < 9; ++v1)
        for (int v2 = 0; v2 < 9; ++v2) {
            const int a1 = v1 / 3, b1 = v1 % 3, a2 = v2 / 3, b2 = v2 % 3;
            V3 du, dv;
            d += w * angular(sub(pos(xyz, l.p[b1]), pos(xyz, k.p[a1])),
                             sub(pos(xyz, l.p[b2]), pos(xyz, k.p[a2])), du, dv);
            for (int c = 0; c < 3; ++c) {
                gl[b1][c] += w * du[c];
                gk[a1][c] -= w * du[c];
                gl[b2][c] += w * dv[c];
                gk[a2][c] -= w * dv[c];
            }
        }
    return d;
}

// Spectral densities J0, J1, J2 of the correlation time tau (ns) at L = (2 pi omega 1e-3)^2.
struct Spectral {
    double j0, j1, j2;
};
// The prefactors stand as 1 : 3 : 6. For short tau J2 - J0 is therefore positive, and for long tau
// it turns negative as J2 falls off; the two are equal where l * tau * tau = 1.25, since 6 / (1 +
// 4 * 1.25) = 1. This sign change carries into the NOESY cross rates in remarc.
Spectral spectral(double tau, double l) {
    return {56.96283725779122 * tau, 170.88851177337366 * tau / (1.0 + l * tau * tau),
            341.77702354674733 * tau / (1.0 + 4.0 * l * tau * tau)};
}

// Work of one sub-spectrum that the layout does not hold.
struct Work {
    // 5050 is 100 * 101 / 2, the lower triangle of a 100 x 100 matrix with its diagonal, with
    // three densities per entry.
    std::vector<double> spd;            // 5050 x 3
    std::vector<double> vecs, eig, amat; // 100 x 100, 100, 100 x 100 x 5
    std::vector<double> packed, dspev_work;
    std::vector<std::int32_t> flags;
    std::vector<double> cross_coef, leak_coef; // per group pair: dR/dD and dleak/dD per n
    std::vector<double> dr_peak, dr_group, dr_total; // derivatives by rate entries (n x n)
};
// One record for the whole file, so the vectors keep their capacity from one sub-spectrum to the
// next and are not allocated anew on each evaluation.
Work work;

// Five-point Gauss-Legendre nodes on the interval 0 to 1. They are symmetric about 0.5, so node q
// and node 4 - q add up to 1; remarc relies on this to use the same five matrices for a fraction
// of the mixing time and for its remainder. Changing one node breaks that pairing.
constexpr std::array<double, 5> nodes = {0.046910077, 0.2307653449, 0.5, 0.7692346551,
                                         0.953089923};
constexpr std::array<double, 5> node_weights = {0.1184634425, 0.2393143352, 0.2844444444,
                                                0.2393143352, 0.1184634425};

// The single-precision constants of the volume and report rules, as double.
constexpr double f_0p2 = static_cast<double>(0.2f);
// The float value is slightly above 0.001, so a rate product of exactly 0.001 in double counts as
// below the limit.
constexpr double f_0p001 = static_cast<double>(0.001f);

// Divided difference of exp(-tau x) over n close nodes, as a series about their mean m: the sum
// over s of the derivative of order n - 1 + s at m, divided by its factorial, times h[s]. No node
// difference is divided by, so equal nodes are fine: for two nodes r it gives -tau exp(-tau r),
// the plain derivative.
double taylor_dd(double tau, const double* x, int n) {
    double m = 0;
    for (int i = 0; i < n; ++i)
        m += x[i];
    m /= n;
    constexpr int terms = 28;
    std::array<double, terms + 1> h{};
    h[0] = 1.0;
    // Builds the complete homogeneous symmetric polynomials of the shifted nodes in place. s must
    // rise: h[s - 1] already includes the current node, which lets a node appear in repeated
    // powers. Running s downwards would give the elementary polynomials and a wrong series.
    for (int i = 0; i < n; ++i)
        for (int s = 1; s <= terms; ++s)
            h[static_cast<std::size_t>(s)] += (x[i] - m) * h[static_cast<std::size_t>(s - 1)];
    const int order = n - 1;
    // (-tau)^(order + s) / (order + s)!
    double c = 1.0;
    // Leaves c at (-tau)^(n-1) / (n-1)!; the loop over s then extends the power and the factorial
    // by one per term.
    for (int k = 1; k <= order; ++k)
        c *= -tau / k;
    double sum = 0;
    for (int s = 0; s <= terms; ++s) {
        sum += c * h[static_cast<std::size_t>(s)];
        c *= -tau / (order + s + 1);
    }
    return std::exp(-tau * m) * sum;
}

// x must be ascending, so that x[n - 1] - x[0] is the widest gap of the set. The recursion on the
// two overlapping subsets divides by that gap, and the series takes over once |tau| * spread is
// below 0.5, where the subtraction would lose digits or the gap could be zero.
double sorted_dd(double tau, const double* x, int n) {
    if (n == 1)
        return std::exp(-tau * x[0]);
    const double spread = x[n - 1] - x[0];
    if (std::abs(tau) * spread < 0.5)
        return taylor_dd(tau, x, n);
    return (sorted_dd(tau, x + 1, n - 1) - sorted_dd(tau, x, n - 1)) / spread;
}

// The nodes may come in any order and may repeat, as exp_divided_difference sorts its own copy.
// The span is used only during the call, while the list still exists.
double exp_dd(double tau, std::initializer_list<double> v) {
    return exp_divided_difference(tau, std::span<const double>(v.begin(), v.size()));
}

// Being noreturn, it depends on mexit not coming back; callers place it where no valid value could
// follow.
[[noreturn]] void stop_list(std::initializer_list<ffmt::Arg> words) {
    units::write_list(out, words);
    mexit(out, 1);
}

} // namespace

// The value is symmetric in its nodes, so sorting a local copy changes nothing but the accuracy.
// remarc calls it through exp_dd with three nodes for a volume and four for its derivatives, as
// differentiating by a node repeats that node.
double exp_divided_difference(double tau, std::span<const double> v) {
    std::array<double, 6> x{};
    if (v.empty() || v.size() > x.size())
        aass("divided difference over 1 to 6 nodes", __FILE__, __LINE__);
    std::copy(v.begin(), v.end(), x.begin());
    std::sort(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(v.size()));
    return sorted_dd(tau, x.data(), static_cast<int>(v.size()));
}

// m counts from 1 and the offsets in mem are 1-based, so m = 3 starts two blocks after the offset.
// Of methylr only the first methylr_saved_len doubles are stored, while methyli goes whole; the
// layout of both records is therefore part of the storage format.
void save_subspectrum(double* xx, std::int32_t* ix, int m) {
    const auto& mem = memory_module::memory;
    std::memcpy(xx + mem.nmr_xmet_off - 1 +
                    static_cast<std::size_t>(m - 1) * restraints::noesy_real_block,
                &methylr, restraints::methylr_saved_len * sizeof(double));
    std::memcpy(ix + mem.nmr_imet_off - 1 +
                    static_cast<std::size_t>(m - 1) * restraints::noesy_int_block,
                &methyli, sizeof(methyli));
}

// Mirror of save_subspectrum and bound to the same offsets and lengths. It overwrites the live
// records, so changes made to them since the last save are lost; whatever methylr holds past the
// saved length stays as it was.
void restore_subspectrum(const double* xx, const std::int32_t* ix, int m) {
    const auto& mem = memory_module::memory;
    std::memcpy(static_cast<void*>(&methylr),
                xx + mem.nmr_xmet_off - 1 +
                    static_cast<std::size_t>(m - 1) * restraints::noesy_real_block,
                restraints::methylr_saved_len * sizeof(double));
    std::memcpy(static_cast<void*>(&methyli),
                ix + mem.nmr_imet_off - 1 +
                    static_cast<std::size_t>(m - 1) * restraints::noesy_int_block,
                sizeof(methyli));
}

// Fills ddep(k, l) = D and, in column l of dddep, the gradient of D between a proton's own group
// and group l. proton_xyz follows the proton list. Both arrays keep the fixed leading dimensions
// ld and ld3 whatever the number of groups, and remarc indexes them the same way.
void distance_factors(const double* proton_xyz, double* ddep, double* dddep) {
    build_groups();
    const int n = methyli.ngroups;
    for (int l = 0; l < n; ++l) {
        std::fill_n(dddep + static_cast<std::size_t>(ld3) * l, 3 * methyli.nath, 0.0);
        std::fill_n(ddep + static_cast<std::size_t>(ld) * l, n, 0.0);
    }
    for (int k = 0; k < n; ++k) {
        const Group& gk = groups[static_cast<std::size_t>(k)];
        // An empty group met earlier as l adds no pairs and gives D = 0; the run ends here when
        // its own turn as k comes, so remarc can count on one to three members.
        if (gk.n < 1 || gk.n > 3) {
            units::write_list(out, {"caldis error:", k + 1, k + 1, gk.n, gk.n});
            mexit(out, 1);
        }
        // The same-group factor is a constant, so its gradient stays at the zeros filled in above.
        ddep[k + ld * k] = gk.n == 1 ? 0.0 : gk.n == 2 ? ring_self : methyl_self;
        for (int l = k + 1; l < n; ++l) {
            const Group& gl = groups[static_cast<std::size_t>(l)];
            std::array<V3, 3> dk, dl;
            const double d = pair_factor(gk, gl, proton_xyz, dk, dl);
            ddep[k + ld * l] = ddep[l + ld * k] = d;
            // One pair fills two columns: the protons of k get their gradient in column l, those
            // of l in column k. The column names the other group, the row the proton that moves.
            for (int a = 0; a < gk.n; ++a)
                for (int c = 0; c < 3; ++c)
                    dddep[3 * gk.p[a] + c + static_cast<std::size_t>(ld3) * l] = dk[a][c];
            for (int b = 0; b < gl.n; ++b)
                for (int c = 0; c < 3; ++c)
                    dddep[3 * gl.p[b] + c + static_cast<std::size_t>(ld3) * k] = dl[b][c];
        }
    }
}

// For each node fraction s, column j receives column j of exp(-s tau R), rebuilt from the
// eigenvectors and eigenvalues of R. Only flagged columns are written; the others hold leftovers
// from earlier calls, so a caller may read just the columns it flagged.
void amatg(const double* vecs, const double* eig, double tau, double* amat,
           const std::int32_t* flags) {
    const int n = methyli.ngroups;
    std::array<double, restraints::noesy_max_protons> e{};
    for (int q = 0; q < 5; ++q) {
        for (int m = 0; m < n; ++m)
            e[static_cast<std::size_t>(m)] = std::exp(-tau * nodes[static_cast<std::size_t>(q)] * eig[m]);
        double* a = amat + static_cast<std::size_t>(ld) * ld * q;
        for (int j = 0; j < n; ++j) {
            if (flags[j] == 0)
                continue;
            double* col = a + static_cast<std::size_t>(ld) * j;
            std::fill_n(col, n, 0.0);
            for (int m = 0; m < n; ++m) {
                const double c = e[static_cast<std::size_t>(m)] * vecs[j + ld * m];
                const double* v = vecs + static_cast<std::size_t>(ld) * m;
                for (int i = 0; i < n; ++i)
                    col[i] += c * v[i];
            }
        }
    }
}

void remarc(const double* ddep, const double* dddep, double* force, int m, double* dorat,
            double* ddrat, double* rate, double* trp, double* dint) {
    auto& r = methyli;
    auto& q = methylr;
    const auto& nmr1 = restraints::nmr1;
    auto& wremar = restraints::wremar;
    const bool reports = extra_logical.master != 0 && nmr1.step_report != 0;
    const int n = r.ngroups, np = r.nath;
    const std::size_t n3 = 3 * static_cast<std::size_t>(np);
    build_groups();
    std::fill_n(dint, n3 + static_cast<std::size_t>(std::max(nmr1.iscale, 0)), 0.0);
    const double lfac = std::pow(2.0 * M_PI * q.omega * 0.001, 2);
    const bool roesy = r.iroesy > 0;
    Work& w = work;
    w.spd.resize(5050 * 3);
    w.cross_coef.assign(static_cast<std::size_t>(n) * n, 0.0);
    w.leak_coef.assign(static_cast<std::size_t>(n) * n, 0.0);

    // Spectral densities of every pair of groups, from their standing protons' times.
    std::vector<double> tau_g(static_cast<std::size_t>(n)), mult(static_cast<std::size_t>(n)),
        wt(static_cast<std::size_t>(n));
    for (int g = 0; g < n; ++g) {
        const Group& grp = groups[static_cast<std::size_t>(g)];
        // The standing proton is the last member, so its time represents the whole group.
        tau_g[static_cast<std::size_t>(g)] = q.correlation_time[static_cast<std::size_t>(grp.p[grp.n - 1])];
        mult[static_cast<std::size_t>(g)] = grp.n;
        // The square roots make the cross rates symmetric between groups of different size, which
        // the symmetric eigensolver needs.
        wt[static_cast<std::size_t>(g)] = std::sqrt(static_cast<double>(grp.n));
    }
    const auto spd_of = [&](int i, int k) -> Spectral {
        // The densities depend on the unordered pair, so the larger index goes first. Pair (2, 4)
        // becomes (4, 2), entry 4 * 5 / 2 + 2 = 12, and its J0 is at 36.
        if (k > i)
            std::swap(i, k);
        const std::size_t s = 3 * (static_cast<std::size_t>(i) * (i + 1) / 2 + k);
        return {w.spd[s], w.spd[s + 1], w.spd[s + 2]};
    };
    for (int i = 0; i < n; ++i)
        for (int k = 0; k <= i; ++k) {
            const double ti = tau_g[static_cast<std::size_t>(i)], tk = tau_g[static_cast<std::size_t>(k)];
            // The two times combine as ti tk / (ti + tk), so two equal times give half their
            // value. noecalc stores twice the tumbling time for this reason: 4 and 4 give 2.
            const Spectral s = spectral(ti * tk / (ti + tk), lfac);
            const std::size_t at = 3 * (static_cast<std::size_t>(i) * (i + 1) / 2 + k);
            w.spd[at] = s.j0;
            w.spd[at + 1] = s.j1;
            w.spd[at + 2] = s.j2;
        }

    // The rate matrix and the leakage.
    for (int k = 0; k < n; ++k)
        for (int l = 0; l < n; ++l) {
            // The diagonal of trp must be zero because the row sum below runs over it as well.
            if (k == l) {
                trp[k + ld * l] = 0;
                continue;
            }
            const Spectral s = spd_of(k, l);
            const double d = ddep[k + ld * l];
            const double cross = roesy ? 0.5 * (4.0 * s.j0 + s.j2) : s.j2 - s.j0;
            const double leak = roesy ? 0.5 * (5.0 * s.j0 + 3.0 * s.j1 + s.j2) : s.j0 + s.j1 + s.j2;
            const std::size_t kl = static_cast<std::size_t>(k) + static_cast<std::size_t>(n) * l;
            // Between a methyl and a single proton the cross rate carries sqrt(3) in both
            // directions, while the leakage carries 3 for the single proton and 1 for the methyl,
            // as it counts the partners that relax the group. leak_coef is therefore not
            // symmetric, and the gradients below need both orders.
            w.cross_coef[kl] = cross * wt[static_cast<std::size_t>(k)] * wt[static_cast<std::size_t>(l)];
            w.leak_coef[kl] = leak * mult[static_cast<std::size_t>(l)];
            rate[k + ld * l] = w.cross_coef[kl] * d;
            trp[k + ld * l] = w.leak_coef[kl] * d;
        }
    for (int k = 0; k < n; ++k) {
        const Spectral s = spd_of(k, k);
        const double d = ddep[k + ld * k];
        double intra = 0;
        switch (groups[static_cast<std::size_t>(k)].n) {
        case 1:
            break;
        case 2:
            intra = roesy ? 0.5 * (9.0 * s.j0 + 3.0 * s.j1 + 2.0 * s.j2) * d
                          : (s.j1 + 2.0 * s.j2) * d;
            break;
        case 3:
            if (roesy) {
                intra = 0.5 * (13.0 * s.j0 + 3.0 * s.j1 + 3.0 * s.j2) * d;
            } else {
                // c is half the group's time, the same value the pair rule gives for two equal
                // times. te adds the methyl rotation rate to the tumbling rate; a quarter of the
                // relaxation follows c and three quarters the shorter te.
                const double c = 0.5 * tau_g[static_cast<std::size_t>(k)];
                const double te = 1.0 / (1.0 / q.taumet + 1.0 / c);
                intra = 10.744 * (0.25 * (4.0 * c / (1.0 + 4.0 * lfac * c * c) +
                                          c / (1.0 + lfac * c * c)) +
                                  0.75 * (4.0 * te / (1.0 + 4.0 * lfac * te * te) +
                                          te / (1.0 + lfac * te * te)));
            }
            break;
        default:
            stop_list({"bad value for popisq:", groups[static_cast<std::size_t>(k)].n, k + 1, k + 1});
        }
        double sum = 0;
        for (int l = 0; l < n; ++l)
            sum += trp[k + ld * l];
        // Intra-group relaxation plus the leakage to the other groups. The intra part does not
        // depend on coordinates, so the diagonal gradient below comes from the leakage alone.
        rate[k + ld * k] = intra + sum;
    }

    // Rate gradients: cross rates by the row group's protons, diagonal rates by every proton.
    for (int k = 0; k < n; ++k) {
        double* dr = ddrat + static_cast<std::size_t>(ld3) * k;
        // ddrat is summed over pairs of groups and must start at zero; dorat is assigned entry by
        // entry and needs no clearing for the protons that are read later.
        std::fill_n(dr, n3, 0.0);
    }
    for (int k = 0; k < n; ++k) {
        const Group& gk = groups[static_cast<std::size_t>(k)];
        for (int l = 0; l < n; ++l) {
            double* co = dorat + static_cast<std::size_t>(ld3) * l;
            const double* dd = dddep + static_cast<std::size_t>(ld3) * l;
            const std::size_t kl = static_cast<std::size_t>(k) + static_cast<std::size_t>(n) * l;
            for (int a = 0; a < gk.n; ++a)
                for (int c = 0; c < 3; ++c) {
                    const std::size_t e = 3 * static_cast<std::size_t>(gk.p[a]) + c;
                    co[e] = k == l ? 0.0 : w.cross_coef[kl] * dd[e];
                    if (k == l)
                        continue;
                    // R(k, k) through D(k, l) by k's protons; R(l, l) through D(l, k) too.
                    ddrat[e + static_cast<std::size_t>(ld3) * k] += w.leak_coef[kl] * dd[e];
                    const std::size_t lk = static_cast<std::size_t>(l) + static_cast<std::size_t>(n) * k;
                    // A proton of k changes two diagonal rates per partner: its own group's
                    // through the leakage from l, and that of l through the leakage from k, which
                    // carries the other multiplicity.
                    ddrat[e + static_cast<std::size_t>(ld3) * l] += w.leak_coef[lk] * dd[e];
                }
        }
    }
    // Derivatives by the rate-matrix entries: dr_peak holds dI/dR of the current peak, dr_group
    // the weighted one of the accumulated (overlapped) volume, dr_total the penalty's over the
    // sub-spectrum; entry (k, l), k != l, stands for R(k, l) = R(l, k) together with (l, k).
    // The chain rule onto the coordinates is taken once, at the end.
    const std::size_t nn = static_cast<std::size_t>(n) * n;
    w.dr_peak.assign(nn, 0.0);
    w.dr_group.assign(nn, 0.0);
    w.dr_total.assign(nn, 0.0);
    double* dr_peak = w.dr_peak.data();
    double* dr_group = w.dr_group.data();
    double* dr_total = w.dr_total.data();
    const auto at = [n](int k, int l) { return static_cast<std::size_t>(k) + static_cast<std::size_t>(n) * l; };
    // One call stands for both halves of a symmetric entry, because the chain rule at the end adds
    // (k, l) and (l, k). Writing both halves here would count the derivative twice. The long path
    // instead treats the two halves as separate entries and fills both.
    const auto add_cross = [&](int k, int l, double coef) {
        if (k != l)
            dr_peak[at(k, l)] += coef;
    };
    const auto add_diag = [&](int k, double coef) { dr_peak[at(k, k)] += coef; };
    const auto R = [&](int k, int l) { return rate[k + ld * l]; };

    bool decomposed = false;
    const auto decompose = [&] {
        // dspev reads the upper triangle packed column by column and destroys it, so the packed
        // copy is rebuilt and rate stays intact for the short path.
        w.packed.resize(static_cast<std::size_t>(n) * (n + 1) / 2);
        std::size_t at = 0;
        for (int j = 0; j < n; ++j)
            for (int i = 0; i <= j; ++i)
                w.packed[at++] = R(i, j);
        w.vecs.assign(static_cast<std::size_t>(ld) * ld, 0.0);
        w.eig.assign(static_cast<std::size_t>(ld), 0.0);
        w.dspev_work.resize(3 * static_cast<std::size_t>(std::max(n, 1)));
        int info = 0;
        const int ldz = ld;
        dspev_("V", "U", &n, w.packed.data(), w.eig.data(), w.vecs.data(), &ldz,
               w.dspev_work.data(), &info, 1, 1);
        if (info != 0)
            nmr_obs::refuse("remarc", "the eigen-decomposition of the relaxation matrix of "
                                      "sub-spectrum " +
                                          std::to_string(m) + " failed (dspev status " +
                                          std::to_string(info) + ")");
        // The rates do not depend on the mixing time, so one decomposition serves all mixing times
        // of this call.
        decomposed = true;
    };
    // With tausw at 9 or more the decomposition waits until a mixing time reaches the limit; the
    // loop below makes it then, so short spectra do not pay for it.
    if (nmr1.tausw < 9.0 && n > 0)
        decompose();

    const double noe_weight = wremar.noe_weight;
    // The accumulated volume and its bookkeeping live outside the loop over mixing times. They are
    // reset when a peak with aexp of zero or more closes the group, not when a new mixing time
    // begins.
    double accumulated = 0, last_penalty = 0;
    bool group_long = false;      // a peak of the accumulated volume took the long path
    std::vector<int> group_rows;  // the groups of the accumulated volume's peaks
    std::vector<double> diag(static_cast<std::size_t>(n)), em(static_cast<std::size_t>(n));
    w.amat.resize(static_cast<std::size_t>(ld) * ld * 5);
    w.flags.assign(static_cast<std::size_t>(ld), 0);
    for (int j = 0; j < r.nmix; ++j) {
        const double tau = q.emix[static_cast<std::size_t>(j)];
        const bool longp = tau >= nmr1.tausw;
        if (longp) {
            if (!decomposed && n > 0)
                decompose();
            for (int mm = 0; mm < n; ++mm) {
                const double x = tau * w.eig[static_cast<std::size_t>(mm)];
                em[static_cast<std::size_t>(mm)] = x < 50.0 ? std::exp(-x) : 0.0;
            }
            // Flags are set afresh per mixing time for the groups on either side of its peaks.
            // Atoms outside the label table or without a group are passed over here and end the
            // run in the peak loop below.
            std::fill(w.flags.begin(), w.flags.end(), 0);
            for (int k = 0; k < r.npeak[static_cast<std::size_t>(j)]; ++k) {
                for (const std::int32_t atom : {r.ihp[static_cast<std::size_t>(j + noesy_max_mix * k)],
                                                r.jhp[static_cast<std::size_t>(j + noesy_max_mix * k)]}) {
                    const std::int32_t g =
                        atom >= 1 && atom <= restraints::max_labelled_atoms
                            ? r.group_of_atom[static_cast<std::size_t>(atom - 1)]
                            : 0;
                    if (g >= 1 && g <= n)
                        w.flags[static_cast<std::size_t>(g - 1)] = 1;
                }
            }
            amatg(w.vecs.data(), w.eig.data(), tau, w.amat.data(), w.flags.data());
        } else {
            for (int i = 0; i < n; ++i) {
                const double x = tau * R(i, i);
                diag[static_cast<std::size_t>(i)] = x < 50.0 ? std::exp(-x) : 0.0;
            }
        }
        for (int k = 0; k < r.npeak[static_cast<std::size_t>(j)]; ++k) {
            const std::size_t jk = static_cast<std::size_t>(j + noesy_max_mix * k);
            const std::int32_t ia = r.ihp[jk], ib = r.jhp[jk];
            const auto group_of = [&](std::int32_t atom) {
                return atom >= 1 && atom <= restraints::max_labelled_atoms
                           ? r.group_of_atom[static_cast<std::size_t>(atom - 1)]
                           : 0;
            };
            const int a1 = group_of(ia), b1 = group_of(ib);
            if (a1 < 1 || b1 < 1) {
                units::write_list(out, {"Bad submolecule: ", j + 1, k + 1, a1, b1, ia, ib});
                mexit(out, 1);
            }
            const int a = a1 - 1, b = b1 - 1;
            double inten = 0;
            if (longp) {
                // Element (a, b) of exp(-tau R) in the eigenbasis. Eigenvalue terms with tau times
                // the eigenvalue at 50 or more were set to zero above.
                for (int mm = 0; mm < n; ++mm)
                    inten += w.vecs[a + ld * mm] * w.vecs[b + ld * mm] * em[static_cast<std::size_t>(mm)];
                const double* A = w.amat.data();
                const double* A5 = A + static_cast<std::size_t>(ld) * ld * 4;
                const double* col_a = A + static_cast<std::size_t>(ld) * a;
                const double* col_b = A + static_cast<std::size_t>(ld) * b;
                const std::size_t plane = static_cast<std::size_t>(ld) * ld;
                // Groups whose transfer to both a and b stays under 0.001 at the last node, about
                // 95 percent of the mixing time, are left out of the gradient. This trades a
                // little accuracy for skipping the inner loop; the volume itself is not affected.
                for (int l = 0; l < n; ++l) {
                    // A(a, l) = A(l, a): the flagged columns a and b hold them.
                    if (std::abs(A5[l + ld * a]) < 0.001 && std::abs(A5[l + ld * b]) < 0.001)
                        continue;
                    // dI/dR(kk, l) = -tau sum_q g_q A_q(kk, a) A_(6-q)(l, b).
                    double c[5];
                    // The derivative of a matrix exponential is an integral over the point where
                    // the perturbation acts. Node qn covers the time on the side of a and plane 4
                    // - qn the remaining time on the side of b, since the two fractions add up to
                    // 1.
                    for (int qn = 0; qn < 5; ++qn)
                        c[qn] = -tau * node_weights[static_cast<std::size_t>(qn)] *
                                col_b[l + plane * (4 - qn)];
                    // This local out is a derivative column and hides the output unit of the same
                    // name inside the loop.
                    double* out = dr_peak + static_cast<std::size_t>(n) * l;
                    for (int kk = 0; kk < n; ++kk)
                        out[kk] += c[0] * col_a[kk] + c[1] * col_a[kk + plane] +
                                   c[2] * col_a[kk + 2 * plane] + c[3] * col_a[kk + 3 * plane] +
                                   c[4] * col_a[kk + 4 * plane];
                }
            } else if (a == b) {
                const double da = diag[static_cast<std::size_t>(a)];
                inten = da;
                add_diag(a, -tau * da);
            } else {
                const double ra = R(a, a), rb = R(b, b), sigma = R(a, b);
                // kappa is half the gap between the two eigenvalues of the 2 x 2 block of a and b.
                // The off-diagonal volume of that block is -sigma * sinh(kappa tau) / kappa * e,
                // with e the geometric mean of the two decays.
                const double kappa = std::sqrt((rb - ra) * (rb - ra) / 4.0 + sigma * sigma);
                const double x = kappa * tau;
                const double da = diag[static_cast<std::size_t>(a)], db = diag[static_cast<std::size_t>(b)];
                const double e = std::sqrt(da * db);
                const double de = e == 0 ? 0.0 : -0.5 * tau * e; // dE/d rho_a = dE/d rho_b
                // For small x, sinh(x) / kappa is taken as tau, which is off by less than 0.7
                // percent at x = 0.2. The branch also covers kappa = 0, where two equal rates
                // without cross rate would lead to a division by zero.
                if (x < f_0p2) {
                    inten = -sigma * tau * e;
                    add_cross(a, b, -tau * e);
                    add_diag(a, -sigma * tau * de);
                    add_diag(b, -sigma * tau * de);
                } else if (x <= 50.0) {
                    double sk, dsk; // S(kappa) and dS/dkappa
                    if (x < 4.0) {
                        sk = std::sinh(x) / kappa;
                        dsk = (tau * std::cosh(x) - sk) / kappa;
                    } else {
                        // From x = 4 on, sinh(x) is replaced by exp(x) / 2; the part left out is
                        // exp(-8) of it, about 0.03 percent.
                        sk = std::exp(x) / (2.0 * kappa);
                        dsk = sk * (tau - 1.0 / kappa);
                    }
                    inten = -sigma * sk * e;
                    // The two diagonal rates enter kappa through their difference, so their
                    // derivatives are opposite. Each also acts through e, which gives the separate
                    // de term.
                    const double dk_da = -(rb - ra) / (4.0 * kappa), dk_db = -dk_da,
                                 dk_ds = sigma / kappa;
                    add_cross(a, b, -sk * e - sigma * e * dsk * dk_ds);
                    add_diag(a, -sigma * e * dsk * dk_da - sigma * sk * de);
                    add_diag(b, -sigma * e * dsk * dk_db - sigma * sk * de);
                } else {
                    // Beyond x = 50 the direct term stays 0 without derivatives; the rates are
                    // written out and the run goes on with the three-spin terms.
                    units::write_list(0, {"remarc: ", a1, b1, ra, rb, sigma, kappa});
                    units::write_list(0, {k + 1, j + 1, ia, ib});
                }
            }
            if (!longp) {
                // Second-order (three-spin) terms through every other group.
                for (int c = 0; c < n; ++c) {
                    if (c == a || c == b)
                        continue;
                    const double rac = R(a, c), rcb = R(c, b);
                    // Products below the limit are dropped, negative ones included, before the
                    // costly divided differences are taken.
                    if (rac * rcb < f_0p001)
                        continue;
                    const double ra = R(a, a), rb = R(b, b), rc = R(c, c);
                    // Second-order term of exp(-tau R) for the route a to c to b. With three equal
                    // rates r it becomes rac * rcb * tau^2 / 2 * exp(-tau r); the divided
                    // difference covers equal and unequal rates alike.
                    const double g = exp_dd(tau, {ra, rb, rc});
                    inten += rac * rcb * g;
                    if (a == b) {
                        add_cross(a, c, 2.0 * rac * g);
                        // Differentiating by ra gives a factor 2 because ra stands twice among the
                        // nodes ra, ra, rc. For the same reason the cross derivative above is 2 *
                        // rac: the route goes out and back over one rate.
                        add_diag(a, rac * rac * 2.0 * exp_dd(tau, {ra, ra, ra, rc}));
                        add_diag(c, rac * rac * exp_dd(tau, {ra, ra, rc, rc}));
                    } else {
                        add_cross(a, c, rcb * g);
                        add_cross(c, b, rac * g);
                        add_diag(a, rac * rcb * exp_dd(tau, {ra, ra, rb, rc}));
                        add_diag(b, rac * rcb * exp_dd(tau, {ra, rb, rb, rc}));
                        add_diag(c, rac * rcb * exp_dd(tau, {ra, rb, rc, rc}));
                    }
                }
            }
            const double wa = q.group_weight[static_cast<std::size_t>(a)],
                         wb = q.group_weight[static_cast<std::size_t>(b)];
            const double cvol = inten * wa * wb;
            accumulated += cvol;
            // This peak's derivatives join the accumulated volume's with its own weights.
            if (longp) {
                for (std::size_t e = 0; e < nn; ++e) {
                    dr_group[e] += wa * wb * dr_peak[e];
                    dr_peak[e] = 0;
                }
            } else {
                // The short path touches rows and columns a and b, and the diagonal.
                for (int o = 0; o < n; ++o)
                    for (const std::size_t e : {at(a, o), at(o, a), at(b, o), at(o, b), at(o, o)}) {
                        dr_group[e] += wa * wb * dr_peak[e];
                        dr_peak[e] = 0;
                    }
            }
            group_long = group_long || longp;
            group_rows.push_back(a);
            group_rows.push_back(b);
            const std::string la = nmr_obs::label13(ia), lb = nmr_obs::label13(ib);
            const std::int32_t id = r.peakid[static_cast<std::size_t>(k)];
            // A negative aexp marks a peak that overlaps with the ones after it: its volume and
            // derivatives stay in the accumulators, and the penalty waits for the closing peak.
            // Its report line is judged by the last penalty computed, since the group's own is not
            // known yet.
            if (q.aexp[jk] < 0) {
                if (reports && last_penalty > nmr1.pencut)
                    units::write(noesy_report_unit,
                                 "('ovl:',i4,i3,2x,a13,3x,a13,13x,f10.5,10x,i5)",
                                 {m, j + 1, la, lb, cvol, id});
                continue;
            }
            // The measured volume and its tolerance are scaled alike by oscale; the computed
            // volume is left as it is. Between lower and upper there is no penalty.
            const double u = q.aexp[jk] * q.oscale, t = q.arange[jk] * q.oscale;
            const double upper = u + t, lower = u - t;
            double weight = 1.0;
            if (q.invwt1 != 1.0 || q.invwt2 != 1.0) {
                // The weight is the inverse volume, held between invwt1 and invwt2. With limits
                // 0.5 and 20, u = 0.02 gives 50 and is cut to 20, u = 4 gives 0.25 and is raised
                // to 0.5. A zero volume takes the upper limit and avoids the division.
                weight = u != 0 ? 1.0 / u : q.invwt2;
                weight = std::min(std::max(weight, q.invwt1), q.invwt2);
            }
            q.awt[jk] = weight;
            const double kf = noe_weight * weight;
            const double cc = accumulated;
            if (cc < 0.5) {
                // nintra and nsubset share out the same peaks and add up to nfull at this stage,
                // so this one test stands for them too.
                if (correl.nfull >= restraints::max_correl_peaks)
                    stop_list({"Too many peaks for correlation analysis!"});
                const auto f = static_cast<std::size_t>(correl.nfull++);
                correl.full_calc[f] = cc;
                correl.full_exp[f] = u;
                correl.full_mix[f] = j + 1;
                // Columns 11 to 13 of the labels decide between the intra and the inter
                // statistics. For an overlapped group the labels of the closing peak decide for
                // the whole sum.
                if (la.substr(10, 3) == lb.substr(10, 3)) {
                    const auto i = static_cast<std::size_t>(correl.nintra++);
                    correl.intra_calc[i] = cc;
                    correl.intra_exp[i] = u;
                } else {
                    const auto i = static_cast<std::size_t>(correl.nsubset++);
                    correl.subset_calc[i] = cc;
                    correl.subset_exp[i] = u;
                }
            }
            double v = 0, dvdc = 0;
            const bool above = cc > upper, below = cc < lower;
            switch (nmr1.ipnlty) {
            case 1:
                // Linear outside the bounds with constant slope. With kf = 2, upper = 0.3 and cc =
                // 0.5, v is 0.4 and dvdc is 2; case 2 would give 0.08 and 0.8.
                v = above ? kf * (cc - upper) : below ? kf * (lower - cc) : 0.0;
                dvdc = above ? kf : below ? -kf : 0.0;
                break;
            case 2:
                v = above ? kf * (cc - upper) * (cc - upper) : below ? kf * (cc - lower) * (cc - lower) : 0.0;
                dvdc = above ? 2 * kf * (cc - upper) : below ? 2 * kf * (cc - lower) : 0.0;
                break;
            case 3:
                // The test for positive volumes sits inside this condition, so a zero or negative
                // volume within its bounds passes with no penalty.
                if (above || below) {
                    const double bound = above ? upper : lower;
                    // The sixth root is real only for positive volumes; NOESY cross peaks of
                    // fast tumbling protons can be negative.
                    if (!(cc > 0.0) || !(bound >= 0.0)) {
                        units::write(out, "(a,i0,a,i0,a,es12.4,a,es12.4)",
                                     {" ipnlty = 3 needs positive volumes: peak ", k + 1,
                                      " of mixing time ", j + 1, " has computed volume ", cc,
                                      " and bound ", bound});
                        mexit(out, 1);
                    }
                    const double dr = std::pow(cc, 1.0 / 6.0) - std::pow(bound, 1.0 / 6.0);
                    v = kf * dr * dr;
                    // The factor 2 of the square and the 1/6 of the root combine to 1/3, with
                    // cc^(-5/6) left from the root.
                    dvdc = kf / 3.0 * dr * std::pow(cc, -5.0 / 6.0);
                }
                break;
            default:
                stop_list({"Bad value for ipnlty: ", nmr1.ipnlty});
            }
            last_penalty = v;
            wremar.noe += v;
            if (reports && v > nmr1.pencut) {
                // The sum differs from this peak's volume when earlier overlapped peaks added to
                // it; then the closing peak is listed as another member, followed by a line with
                // the total.
                if (accumulated != cvol) {
                    units::write(noesy_report_unit,
                                 "('ovl:',i4,i3,2x,a13,3x,a13,13x,f10.5,10x,i5)",
                                 {m, j + 1, la, lb, cvol, id});
                    units::write(noesy_report_unit,
                                 "('tot:',i4,i3,2x,a13,3x,a13,3x,3f10.5,i5)",
                                 {m, j + 1, la, lb, u, cc, v, id});
                    units::write(noesy_report_unit, "()", {});
                } else {
                    units::write(noesy_report_unit,
                                 "('noe:',i4,i3,2x,a13,3x,a13,3x,3f10.5,i5)",
                                 {m, j + 1, la, lb, u, cc, v, id});
                }
            }
            // Must also run when dvdc is 0, because it empties dr_group for the next group of
            // peaks. As above, clearing an entry on first use makes repeated visits harmless.
            const auto take = [&](std::size_t e) {
                dr_total[e] += dvdc * dr_group[e];
                dr_group[e] = 0;
            };
            if (group_long) {
                for (std::size_t e = 0; e < nn; ++e)
                    take(e);
            } else {
                // Short-path peaks leave entries in their own rows and columns and on the
                // diagonal, so visiting those clears dr_group completely. If one peak of the group
                // took the long path, the whole matrix must be visited.
                for (const int g : group_rows)
                    for (int o = 0; o < n; ++o) {
                        take(at(g, o));
                        take(at(o, g));
                    }
                for (int o = 0; o < n; ++o)
                    take(at(o, o));
            }
            group_long = false;
            group_rows.clear();
            accumulated = 0;
        }
    }
    // The chain rule: cross rates through the protons of both groups, diagonal rates through
    // every proton.
    for (int k = 0; k < n; ++k) {
        const Group& gk = groups[static_cast<std::size_t>(k)];
        for (int l = 0; l < n; ++l) {
            // Handles the protons of k; those of l follow when the loops reach (l, k), where dorat
            // holds their gradient and the sum is the same.
            const double coef = k == l ? 0.0 : dr_total[at(k, l)] + dr_total[at(l, k)];
            if (coef == 0)
                continue;
            const double* co = dorat + static_cast<std::size_t>(ld3) * l;
            for (int a = 0; a < gk.n; ++a) {
                const std::size_t e = 3 * static_cast<std::size_t>(gk.p[a]);
                for (int c = 0; c < 3; ++c)
                    dint[e + c] += coef * co[e + c];
            }
        }
        const double dcoef = dr_total[at(k, k)];
        if (dcoef != 0) {
            const double* dr = ddrat + static_cast<std::size_t>(ld3) * k;
            for (std::size_t e = 0; e < n3; ++e)
                dint[e] += dcoef * dr[e];
        }
    }
    for (int p = 0; p < np; ++p) {
        // proton_atom counts from 1. The force is minus the gradient, hence the subtraction.
        double* fa = force + 3 * static_cast<std::size_t>(r.proton_atom[static_cast<std::size_t>(p)] - 1);
        for (int c = 0; c < 3; ++c)
            fa[c] -= dint[3 * static_cast<std::size_t>(p) + c];
    }
}

// Adds the NOESY forces to f and leaves the penalty in wremar.noe. x and f cover the whole system,
// while xx and ix hold the saved sub-spectra and the work arrays. Past the atoms f has iscale
// further entries, which are cleared here even on steps that are then skipped.
void noecalc(const double* x, double* f, double* xx, std::int32_t* ix) {
    const auto& nmr1 = restraints::nmr1;
    auto& wremar = restraints::wremar;
    const auto& mem = memory_module::memory;
    const bool reports = extra_logical.master != 0 && nmr1.step_report != 0;
    const int u81 = noesy_report_unit;
    if (reports) {
        nmr_obs::ensure_scratch(u81);
        units::rewind(u81);
        units::write(u81, "(1x,'Wnoesy = ', f8.3)", {wremar.noe_weight});
        units::write(u81,
                     "(1x,79('-')/4x,'sub mix    Proton 1',8x,'Proton 2',6x, '  Exp.      Calc.  "
                     "   Penalty   ID'/1x,79('-'))",
                     {});
        units::write(out, "(1x,'Wnoesy = ', f8.3)", {wremar.noe_weight});
    }
    if (nmr1.nmropt < 2)
        nmr_obs::refuse("noecalc", "NOESY volumes need nmropt = 2 or more (nmropt = " +
                                       std::to_string(nmr1.nmropt) + ")");
    const std::size_t n3 = 3 * static_cast<std::size_t>(mem.natom);
    const std::size_t nscale = static_cast<std::size_t>(std::max(nmr1.iscale, 0));
    std::fill_n(f + n3, nscale, 0.0);
    wremar.noe = 0;
    // At least 1, so that the remainder below is defined for a noeskp of 0. With noeskp = 4 the
    // volumes are worked out on steps 0, 4, 8 and so on; the other steps return with zero penalty
    // and no added force.
    const int skip = std::max(nmr1.noeskp, 1);
    if (run_options::mdi.respa_step % skip != 0)
        return;
    // Reset once per evaluation, not per sub-spectrum, so the statistics cover the peaks of all
    // sub-spectra together.
    correl.nfull = correl.nintra = correl.nsubset = 0;
    double* acc = xx + mem.nmr_force_off - 1;
    // remarc subtracts into this array for one sub-spectrum after another, so it is cleared before
    // the loop. Keeping it apart from f allows the scaling at the end to touch the NOESY part
    // alone.
    std::fill_n(acc, n3 + nscale, 0.0);
    double* ddep = xx + mem.nmr_ddep_off - 1;
    double* dddep = xx + mem.nmr_dddep_off - 1;
    double* dorat = xx + mem.nmr_dorat_off - 1;
    double* ddrat = xx + mem.nmr_ddrat_off - 1;
    double* rate = xx + mem.nmr_rate_off - 1;
    double* trp = xx + mem.nmr_trp_off - 1;
    double* dint = xx + mem.nmr_dint_off - 1;
    std::array<double, 3 * restraints::noesy_max_protons> xyz{};
    auto& r = methyli;
    for (int m = 1; m <= nmr1.noesy_subspectra; ++m) {
        restore_subspectrum(xx, ix, m);
        // Twice the tumbling time, as remarc's pair rule halves equal times. With taurot = 2 the
        // stored value is 4 and the pair time is 2 again; id2o = 1 lengthens it by the factor
        // 1.23.
        const double tc = 2.0 * methylr.taurot * (r.id2o == 1 ? 1.23 : 1.0);
        std::fill_n(methylr.correlation_time.begin(), r.nath, tc);
        // Sub-spectra with hetero set add nothing to the penalty, the forces or the correlation
        // data here.
        if (r.hetero != 0)
            continue;
        for (int p = 0; p < r.nath; ++p) {
            const std::size_t a = 3 * static_cast<std::size_t>(r.proton_atom[static_cast<std::size_t>(p)] - 1);
            std::copy_n(x + a, 3, xyz.begin() + 3 * p);
        }
        distance_factors(xyz.data(), ddep, dddep);
        remarc(ddep, dddep, acc, m, dorat, ddrat, rate, trp, dint);
    }
    if (reports) {
        units::write(u81, "(/50x,'Total NOESY penalty: ',f7.2/)", {wremar.noe});
        if (correl.nfull > 2) {
            units::write(u81,
                         "(/21x,'   #   Pearson r  rms error   R1      Rr      ',           "
                         "/1x,75('-'))",
                         {});
            const auto line = [&](const char* label, std::span<const double> exp,
                                  std::span<const double> calc, std::int32_t count) {
                double rr = 0, sig = 0, z = 0, rms = 0, r1 = 0, rrr = 0;
                std::int32_t nn = 0;
                pearsn(exp, calc, count, rr, sig, z, rms, r1, rrr, nn);
                units::write(u81, "(a21,i5,4f10.5)", {label, nn, rr, rms, r1, rrr});
            };
            line("Full  Correlation: = ", correl.full_exp, correl.full_calc, correl.nfull);
            line("Intra Correlation: = ", correl.intra_exp, correl.intra_calc, correl.nintra);
            // The inter line must be printed before the loops below, which reuse the subset arrays
            // and nsubset for the bands and mixing times.
            line("Inter Correlation: = ", correl.subset_exp, correl.subset_calc, correl.nsubset);
            const double lo1 = static_cast<double>(0.1f), lo2 = static_cast<double>(0.05f),
                         lo3 = static_cast<double>(0.025f);
            struct Band {
                const char* label;
                double low, high;
            };
            const Band bands[] = {{">0.1  Correlation: = ", lo1, HUGE_VAL},
                                  {"0.05-0.1 Correl  : = ", lo2, lo1},
                                  {"0.025-0.05 Correl: = ", lo3, lo2},
                                  {"<0.025 Correlation:= ", -HUGE_VAL, lo3}};
            for (const Band& b : bands) {
                correl.nsubset = 0;
                for (int i = 0; i < correl.nfull; ++i) {
                    const double e = correl.full_exp[static_cast<std::size_t>(i)];
                    // Both ends are inclusive, so a volume exactly on a limit is counted in both
                    // neighbouring bands. The limits are float values widened to double: 0.1 in
                    // double lies just under lo1 and goes to the 0.05-0.1 band.
                    if (e >= b.low && e <= b.high) {
                        const auto s = static_cast<std::size_t>(correl.nsubset++);
                        correl.subset_exp[s] = e;
                        correl.subset_calc[s] = correl.full_calc[static_cast<std::size_t>(i)];
                    }
                }
                line(b.label, correl.subset_exp, correl.subset_calc, correl.nsubset);
            }
            for (int i = 1; i <= r.nmix; ++i) {
                correl.nsubset = 0;
                // Peaks are picked by mixing-time number, so peaks with the same number from
                // different sub-spectra share one line.
                for (int k = 0; k < correl.nfull; ++k)
                    if (correl.full_mix[static_cast<std::size_t>(k)] == i) {
                        const auto s = static_cast<std::size_t>(correl.nsubset++);
                        correl.subset_exp[s] = correl.full_exp[static_cast<std::size_t>(k)];
                        correl.subset_calc[s] = correl.full_calc[static_cast<std::size_t>(k)];
                    }
                double rr = 0, sig = 0, z = 0, rms = 0, r1 = 0, rrr = 0;
                std::int32_t nn = 0;
                pearsn(correl.subset_exp, correl.subset_calc, correl.nsubset, rr, sig, z, rms, r1,
                       rrr, nn);
                units::write(u81, "(i10,a11,i5,4f10.5)", {i, " Correl: = ", nn, rr, rms, r1, rrr});
            }
        }
    }
    for (std::size_t i = 0; i < n3 + nscale; ++i)
        f[i] += skip * acc[i];
}

} // namespace kestro::relax_mat

// The QM-MM exchange-repulsion and dispersion pair functions: every derivative against central
// differences of its function in both overlap regimes, the overlap's limits and its continuity
// across the regimes, the electron-free and quadrupole-free atoms, and the switching function.
#include "xjq/opnq_pair.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>

namespace kestro {
namespace {

using F1 = std::function<double(double)>;

// Central difference: the error linear in h cancels, leaving one of order h squared, while
// rounding in f grows as 1/h. The default 1e-5 balances the two for functions of order one, so
// shrinking h does not automatically sharpen a check.
double fd(const F1& f, double x, double h = 1e-5) {
    return (f(x + h) - f(x - h)) / (2 * h);
}

// The tolerance is absolute for slopes below one and relative above: a slope of 250 may be off by
// 2.5e-4, a slope of 0.01 by 1e-6. A tiny derivative is therefore tested loosely in relative
// terms. The analytic value is computed by the caller before f is ever moved.
void expect_derivative(double analytic, const F1& f, double x, const char* what, double h = 1e-5) {
    const double d = fd(f, x, h);
    EXPECT_NEAR(analytic, d, 1e-6 * std::max(1.0, std::abs(d))) << what << " at " << x;
}

// The two exponents and the distance between the centres. The table has za above zb as well as
// below it, so a formula that mixes up the two atoms cannot pass by symmetry.
struct Pair {
    double za, zb, r;
};
// Unequal exponents, equal ones, and a short distance.
const Pair pairs[] = {{1.9, 1.2, 3.1}, {1.2, 2.3, 4.5}, {1.6, 1.6, 3.0}, {2.1, 1.4, 0.7}};

TEST(OpnqPair, DeltaAndOverlapDerivatives) {
    using namespace erepmod;
    for (const Pair& p : pairs) {
        const double za = p.za, zb = p.zb, r = p.r;
        expect_derivative(
            deltaij_dza(za, zb, r), [&](double x) { return deltaij(x, zb, r); }, za, "deltaij_dza");
        expect_derivative(
            deltaij_dzb(za, zb, r), [&](double x) { return deltaij(za, x, r); }, zb, "deltaij_dzb");
        expect_derivative(
            deltaij_dr(za, zb, r), [&](double x) { return deltaij(za, zb, x); }, r, "deltaij_dr");
        // deltaij_prime is the radial slope itself, so the three checks after this one are on
        // second derivatives: the slope differentiated by each exponent and by r.
        EXPECT_NEAR(deltaij_prime(za, zb, r), deltaij_dr(za, zb, r), 1e-12);
        expect_derivative(
            deltaij_prime_dza(za, zb, r), [&](double x) { return deltaij_prime(x, zb, r); }, za,
            "prime_dza");
        expect_derivative(
            deltaij_prime_dzb(za, zb, r), [&](double x) { return deltaij_prime(za, x, r); }, zb,
            "prime_dzb");
        expect_derivative(
            deltaij_prime_dr(za, zb, r), [&](double x) { return deltaij_prime(za, zb, x); }, r,
            "prime_dr");

        // The step from a to b is r times (0.6, 0.8, 0), a unit vector since 0.36 + 0.64 = 1, so
        // the points lie exactly r apart and the form taking points can be held against the form
        // taking r. The equal third coordinates also make the gradient's last component zero.
        const Point3 a = {0.3, -0.2, 0.1}, b = {0.3 + r * 0.6, -0.2 + r * 0.8, 0.1};
        double s = 0, dsa = 0, dsb = 0, t = 0, dt = 0;
        ss_overlap(za, zb, a, b, s);
        EXPECT_NEAR(s, ss_overlap_r(za, zb, r), 1e-15);
        // Swapping the exponents sends the terms through the formula in the other order, so
        // agreement is asked to a relative 1e-12 and not to the last digit.
        EXPECT_NEAR(s, ss_overlap_r(zb, za, r), 1e-12 * s) << "symmetric";
        ss_overlap_dza(za, zb, a, b, dsa);
        ss_overlap_dzb(za, zb, a, b, dsb);
        // Regime 2 is exact only at equal exponents: differentiate the closed form there.
        const double h = za == zb ? 1e-7 : 1e-5;
        expect_derivative(
            dsa, [&](double x) { return ss_overlap_r(x, zb, r); }, za, "S_dza", h);
        expect_derivative(
            dsb, [&](double x) { return ss_overlap_r(za, x, r); }, zb, "S_dzb", h);
        // ss_radder returns the overlap's radial slope with its sign turned, positive where the
        // overlap falls with distance; hence the minus in the check.
        ss_radder(za, zb, r, t);
        expect_derivative(
            -t, [&](double x) { return ss_overlap_r(za, zb, x); }, r, "T");
        // These wrappers turn the output argument into a return value so that fd can call the
        // function with one variable free.
        F1 radder_a = [&](double x) {
            double v = 0;
            ss_radder(x, zb, r, v);
            return v;
        };
        F1 radder_b = [&](double x) {
            double v = 0;
            ss_radder(za, x, r, v);
            return v;
        };
        F1 radder_r = [&](double x) {
            double v = 0;
            ss_radder(za, zb, x, v);
            return v;
        };
        ss_radder_dza(za, zb, r, dt);
        expect_derivative(dt, radder_a, za, "T_dza", h);
        ss_radder_dzb(za, zb, r, dt);
        expect_derivative(dt, radder_b, zb, "T_dzb", h);
        ss_radder_dr(za, zb, r, dt);
        expect_derivative(dt, radder_r, r, "T_dr");
        Point3 ga{}, gb{};
        ss_overlap_dra(za, zb, a, b, ga);
        ss_overlap_drb(za, zb, a, b, gb);
        for (int c = 0; c < 3; ++c) {
            // Moves one coordinate of a copy, leaving the base point intact for the other two
            // components.
            const auto moved = [&](const Point3& base, int k, double x) {
                Point3 m = base;
                m[k] = x;
                return m;
            };
            double sv = 0;
            expect_derivative(
                ga[c],
                [&](double x) {
                    ss_overlap(za, zb, moved(a, c, x), b, sv);
                    return sv;
                },
                a[c], "S_dra");
            // The overlap depends on b - a alone, so shifting both centres together changes
            // nothing and the two gradients must cancel.
            EXPECT_NEAR(gb[c], -ga[c], 1e-15);
        }

        double bm = 0, db = 0;
        edispmod::bornmayerexp(za, zb, r, bm);
        // The Born-Mayer exponent is the overlap's logarithmic slope, -(dS/dr)/S, which is t / s
        // here. Its derivatives below thus combine those of both the overlap and ss_radder.
        EXPECT_NEAR(bm, t / s, 1e-12 * bm);
        const auto bm_of = [](double x, double y, double z) {
            double v = 0;
            edispmod::bornmayerexp(x, y, z, v);
            return v;
        };
        edispmod::bornmayerexp_dr(za, zb, r, db);
        expect_derivative(
            db, [&](double x) { return bm_of(za, zb, x); }, r, "b_dr");
        edispmod::bornmayerexp_dza(za, zb, r, db);
        expect_derivative(
            db, [&](double x) { return bm_of(x, zb, r); }, za, "b_dza", h);
        edispmod::bornmayerexp_dzb(za, zb, r, db);
        expect_derivative(
            db, [&](double x) { return bm_of(za, x, r); }, zb, "b_dzb", h);
    }
}

TEST(OpnqPair, OverlapLimitsAndRegimes) {
    using namespace erepmod;
    const double za = 1.7, zb = 1.1;
    // Below 0.001 bohr: the value at coincidence, no radial slope, no Born-Mayer exponent.
    const double s0 = std::pow(za * zb, 3) / (8 * std::numbers::pi * std::pow(za + zb, 3));
    // One distance on each side of the 0.001 threshold. The nearer must give the limit itself; the
    // farther goes through the ordinary formulas and may differ by a relative 1e-5, so a jump
    // between the branches would show.
    EXPECT_NEAR(ss_overlap_r(za, zb, 0.0005), s0, 1e-15);
    EXPECT_NEAR(ss_overlap_r(za, zb, 0.0012), s0, 1e-5 * s0);
    // Both start at one, so the zeros expected below have to be written by the calls.
    double t = 1, b = 1;
    ss_radder(za, zb, 0.0005, t);
    edispmod::bornmayerexp(za, zb, 0.0005, b);
    EXPECT_EQ(t, 0.0);
    EXPECT_EQ(b, 0.0);
    std::array<double, 6> f{};
    edispmod::tangtoennies(0.0005, b, f);
    for (double v : f)
        EXPECT_EQ(v, 0.0);
    // Equal exponents: the closed form, matched by nearly equal ones through the general form.
    const double z = 1.4, r = 2.6, o = z * r;
    // At o = 0 this becomes z^3 / (64 pi), which is also what the coincidence formula above gives
    // for za = zb = z, so the two limits agree. Here o is 1.4 * 2.6 = 3.64.
    const double closed = (3 + 3 * o + o * o) * std::exp(-o) * z * z * z / (192 * std::numbers::pi);
    EXPECT_NEAR(ss_overlap_r(z, z, r), closed, 1e-15);
    // Shifting the exponents by equal and opposite amounts cancels the first-order change, because
    // the overlap is symmetric in them. What remains is of order (1e-3)^2, which is why a relative
    // 1e-6 can be asked.
    EXPECT_NEAR(ss_overlap_r(z + 1e-3, z - 1e-3, r), closed, 1e-6 * closed);
}

TEST(OpnqPair, DampingAndPolarisabilities) {
    std::array<double, 6> f{}, dr{}, db{};
    const double r = 3.3, b = 1.7, dbdr = -0.21;
    edispmod::tangtoennies(r, b, f);
    // f_6 by hand.
    double sum = 0, term = 1;
    // The comma expression raises k before dividing by it, so term is (b r)^k / k! on entering
    // each pass and k = 0 is never a divisor. The sum runs to the seventh term, k = 6.
    for (int k = 0; k <= 6; ++k, term *= b * r / k)
        sum += term;
    EXPECT_NEAR(f[0], 1 - std::exp(-b * r) * sum, 1e-14);
    edispmod::tangtoennies_dr(r, b, dbdr, dr);
    edispmod::tangtoennies_db(r, b, db);
    for (std::size_t k = 0; k < 6; ++k) {
        const auto at = [&](double rr, double bb) {
            std::array<double, 6> v{};
            edispmod::tangtoennies(rr, bb, v);
            return v[k];
        };
        expect_derivative(
            db[k], [&](double x) { return at(r, x); }, b, "df_db");
        // The expected slope is the total one: b moves along with r at the rate dbdr, as it does
        // in a pair where the exponent itself depends on distance. Holding b fixed here would lose
        // the dbdr * df/db part.
        expect_derivative(
            dr[k], [&](double x) { return at(x, b + dbdr * (x - r)); }, r, "df_dr");
    }
    const double q = 0.3;
    const auto p = edispmod::get_etaandpol(q, 9.5, 0.4, 27.0, 0.6, 3.15, 6.0);
    const auto field = [](double x, int which) {
        const auto v = edispmod::get_etaandpol(x, 9.5, 0.4, 27.0, 0.6, 3.15, 6.0);
        // The order here must match that of the array d below, as the index alone ties a value to
        // its derivative.
        const double all[] = {v.alpha, v.beta, v.eta, v.eta2};
        return all[which];
    };
    const double d[] = {p.dalpha, p.dbeta, p.deta, p.deta2};
    for (int w = 0; w < 4; ++w)
        expect_derivative(
            d[w], [&](double x) { return field(x, w); }, q, "etaandpol");
    // No valence electrons left: N = 0, eta = eta2 = 0 with no slope.
    const auto empty = edispmod::get_etaandpol(6.2, 9.5, 0.4, 27.0, 0.6, 3.15, 6.0);
    EXPECT_EQ(empty.eta, 0.0);
    EXPECT_EQ(empty.deta, 0.0);
    EXPECT_EQ(empty.eta2, 0.0);
    EXPECT_EQ(empty.deta2, 0.0);
}

const Opnq_atom qm_atom = {-0.4, 1.3, 2.1, 0.35, 5.2, 0.45, 16.0, 0.55, 3.15, 6.0};
const Opnq_atom mm_atom = {0.25, 0.9, 1.6, 0.3, 3.1, 0.3, 0.0, 0.0, 2.5, 4.0};

TEST(OpnqPair, PairEnergyDerivatives) {
    const Point3 pa = {0.2, 0.1, -0.3}, pb = {3.9, 2.1, 1.2};
    // The separations of pa and pb along the axes are 3.7, 2.0 and 1.5, giving r of about 4.465.
    // Changing either point means changing this line, since the energy is taken from r and the
    // gradient from the points.
    const double r = std::sqrt(3.7 * 3.7 + 2.0 * 2.0 + 1.5 * 1.5);
    double e = 0, dqa = 0, dqb = 0;
    evdwmod::vdw_ij(qm_atom, mm_atom, r, e, dqa, dqb);
    // Works on copies of both atoms, so a changed charge reaches everything that depends on it,
    // exponents and polarisabilities alike, without touching the shared constants.
    const auto energy = [&](double qa, double qb, double rr) {
        Opnq_atom a = qm_atom, b = mm_atom;
        a.q = qa;
        b.q = qb;
        double v = 0, x = 0, y = 0;
        evdwmod::vdw_ij(a, b, rr, v, x, y);
        return v;
    };
    EXPECT_NE(e, 0.0);
    expect_derivative(
        dqa, [&](double x) { return energy(x, mm_atom.q, r); }, qm_atom.q, "dE/dqa");
    expect_derivative(
        dqb, [&](double x) { return energy(qm_atom.q, x, r); }, mm_atom.q, "dE/dqb");
    Point3 g{};
    // The gradient is taken at fixed charges, so the difference below moves one coordinate of the
    // first atom and passes both charges unchanged.
    evdwmod::vdw_ij_dri(qm_atom, mm_atom, pa, pb, g);
    for (int c = 0; c < 3; ++c) {
        expect_derivative(
            g[c],
            [&](double x) {
                Point3 m = pa;
                m[c] = x;
                double d2 = 0;
                for (int k = 0; k < 3; ++k)
                    d2 += (m[k] - pb[k]) * (m[k] - pb[k]);
                return energy(qm_atom.q, mm_atom.q, std::sqrt(d2));
            },
            pa[c], "dE/dra");
    }
    // The MM atom has no quadrupole polarisability: C8 keeps only alpha_b beta_a eta_b eta2_a /
    // (eta_b + eta2_a); with the QM atom's beta removed too the pair has no C8 term at all.
    Opnq_atom flat = qm_atom;
    flat.beta0 = 0;
    double e_flat = 0;
    edispmod::vdw_disp_ij(flat, mm_atom, r, e_flat, dqa, dqb);
    const auto pa_ = edispmod::get_etaandpol(qm_atom.q, qm_atom.alpha0, qm_atom.kalpha, 0.0, 0.0,
                                             qm_atom.neff, qm_atom.z);
    const auto pb_ = edispmod::get_etaandpol(mm_atom.q, mm_atom.alpha0, mm_atom.kalpha, 0.0, 0.0,
                                             mm_atom.neff, mm_atom.z);
    double bm = 0;
    // The exponents follow the charge as zeta0 exp(-kzeta q): 2.1 exp(0.14) is about 2.416 for the
    // QM atom and 1.6 exp(-0.075) about 1.484 for the MM atom.
    edispmod::bornmayerexp(qm_atom.zeta0 * std::exp(-qm_atom.kzeta * qm_atom.q),
                           mm_atom.zeta0 * std::exp(-mm_atom.kzeta * mm_atom.q), r, bm);
    std::array<double, 6> f{};
    edispmod::tangtoennies(r, bm, f);
    // The London form of C6, built from the dipole polarisabilities and the eta values at the
    // actual charges. The energy is then this one term, damped by f_6.
    const double c6 = 1.5 * pa_.alpha * pb_.alpha * pa_.eta * pb_.eta / (pa_.eta + pb_.eta);
    EXPECT_NEAR(e_flat, -f[0] * c6 / std::pow(r, 6), 1e-14);
}

TEST(OpnqPair, SwitchEnds) {
    const double on = 8.0, off = 12.0;
    double sw = 0, dsw = 0;
    struct Case {
        double r, sw;
    };
    for (const Case& c :
         {Case{7.0, 1.0}, Case{8.0, 1.0}, Case{12.0, 0.0}, Case{13.0, 0.0}, Case{10.0, 0.5}}) {
        opnq_switching::switchoff(c.r, on, off, sw, &dsw);
        EXPECT_NEAR(sw, c.sw, 1e-15) << c.r;
    }
    // The slope has to vanish at both ends, and just inside them, or the gradient of a switched
    // energy would jump where the zone begins or stops.
    for (double r : {8.0, 12.0, 8.0 + 1e-9, 12.0 - 1e-9}) {
        opnq_switching::switchoff(r, on, off, sw, &dsw);
        EXPECT_NEAR(dsw, 0.0, 1e-12) << r;
    }
    // These radii lie well inside the zone, so x + h and x - h stay on the same branch. The null
    // pointer asks for the value without the slope.
    for (double r : {8.5, 10.3, 11.7}) {
        opnq_switching::switchoff(r, on, off, sw, &dsw);
        expect_derivative(
            dsw,
            [&](double x) {
                double v = 0;
                opnq_switching::switchoff(x, on, off, v, nullptr);
                return v;
            },
            r, "dsw");
    }
}

} // namespace
} // namespace kestro

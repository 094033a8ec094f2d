/*
 * Computes the energy of one atom pair as overlap repulsion plus damped dispersion, along with its
 * derivatives by the two charges and its gradient by the first atom's position. Each atom's charge
 * first rescales its exponent, polarizabilities and electron count, and results then reach the
 * charges by the chain rule. The overlap and its radial slope serve twice: they give the repulsion
 * directly, and their ratio sets the damping exponent of the dispersion. evdwmod adds the two
 * parts, while the distance switch is a separate function that the pair functions here do not
 * apply. Nothing is kept between calls.
 */
#include "xjq/opnq_pair.h"

#include <cmath>

namespace kestro {
namespace {

constexpr double eight_pi = 25.132741228718345;
constexpr double pi192 = 603.1857894892403;
// Separations below this take the zero-distance limit of the overlap, and its radial slopes are
// set to 0, because the general formulas divide by r.
constexpr double r_small = 0.001;

double distance(const Point3& a, const Point3& b) {
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                     (a[2] - b[2]) * (a[2] - b[2]));
}

// Tests the cube of za^2 - zb^2 because that cube is the denominator of prefactor. With za = 2 and
// zb = 1.9999 the cube is about 6.4e-11, so a tolerance of 1e-9 calls them equal and 1e-11 does
// not.
bool equal_exponents(double za, double zb, double tolerance) {
    const double d = za * za - zb * zb;
    return std::abs(d * d * d) < tolerance;
}

// (za zb)^3 / (8 pi (za^2 - zb^2)^3) and its za-derivative.
double prefactor(double za, double zb) {
    // Swapping za and zb flips the sign of d and so of the result. The bracketed differences it
    // multiplies flip too, which keeps the overlap symmetric in the two exponents.
    const double p = za * zb, d = za * za - zb * zb;
    return p * p * p / (eight_pi * d * d * d);
}
// Logarithmic derivative: 3/za comes from the numerator and -6 za / (za^2 - zb^2) from the cubed
// denominator. Like prefactor, it must not be called with equal exponents.
double prefactor_dza(double za, double zb) {
    return prefactor(za, zb) * (3 / za - 6 * za / (za * za - zb * zb));
}

// h(x, y) = x y / (x + y), 0 when x + y is 0, and its partial derivatives.
double harmonic(double x, double y) {
    // Two zero arguments, as from two atoms without electrons, would otherwise give 0/0. For x =
    // 1, y = 3 the value is 0.75.
    return x + y != 0 ? x * y / (x + y) : 0.0;
}
// Derivative by the first argument; since h is symmetric, callers swap the arguments to get the
// other one. For x = 1, y = 3 it is 9/16.
double harmonic_dx(double x, double y) {
    return x + y != 0 ? y * y / ((x + y) * (x + y)) : 0.0;
}

} // namespace

namespace erepmod {

// One of the two exponential terms of the overlap; the other is the same function with za and zb
// exchanged. Needs r > 0. The functions below differentiate it with g = za^2 - zb^2 + 4 za / r, so
// that the term reads exp(-za r) zb g.
double deltaij(double za, double zb, double r) {
    return std::exp(-za * r) * zb * ((za * za - zb * zb) * r + 4 * za) / r;
}
double deltaij_dza(double za, double zb, double r) {
    const double g = za * za - zb * zb + 4 * za / r;
    return std::exp(-za * r) * zb * (-r * g + 2 * za + 4 / r);
}
double deltaij_dzb(double za, double zb, double r) {
    const double g = za * za - zb * zb + 4 * za / r;
    return std::exp(-za * r) * (g - 2 * zb * zb);
}
double deltaij_dr(double za, double zb, double r) {
    const double g = za * za - zb * zb + 4 * za / r;
    return std::exp(-za * r) * zb * (-za * g - 4 * za / (r * r));
}
// The r-derivative of deltaij, from the product rule. Its own derivatives below write it as
// exp(-za r) zb h, with h = -za g - 4 za / r^2.
double deltaij_prime(double za, double zb, double r) {
    return std::exp(-za * r) * (za * za - zb * zb) * zb / r - deltaij(za, zb, r) * (za + 1 / r);
}
double deltaij_prime_dza(double za, double zb, double r) {
    const double g = za * za - zb * zb + 4 * za / r;
    const double h = -za * g - 4 * za / (r * r);
    const double dh = -g - za * (2 * za + 4 / r) - 4 / (r * r);
    return std::exp(-za * r) * zb * (-r * h + dh);
}
double deltaij_prime_dzb(double za, double zb, double r) {
    const double g = za * za - zb * zb + 4 * za / r;
    const double h = -za * g - 4 * za / (r * r);
    // The second part is zb times dh/dzb, where dh/dzb = 2 za zb.
    return std::exp(-za * r) * (h + zb * 2 * za * zb);
}
double deltaij_prime_dr(double za, double zb, double r) {
    const double g = za * za - zb * zb + 4 * za / r;
    const double h = -za * g - 4 * za / (r * r);
    const double dh = 4 * za * za / (r * r) + 8 * za / (r * r * r);
    return std::exp(-za * r) * zb * (-za * h + dh);
}

// Overlap of two normalized exponential densities, z^3 / (8 pi) exp(-z r), at separation r. Three
// branches cover the places where the general formula breaks down; they must agree where they
// meet. At r = 0 with both exponents z, the first two both give z^3 / (64 pi).
double ss_overlap_r(double za, double zb, double r) {
    if (r < r_small) {
        const double p = za * zb, s = za + zb;
        return p * p * p / (eight_pi * s * s * s);
    }
    // Near-equal exponents would divide a nearly cancelled difference by a denominator close to 0,
    // so the closed form for one shared exponent, their mean, is used.
    if (equal_exponents(za, zb, 1e-11)) {
        const double z = 0.5 * (za + zb), o = z * r;
        return (3 + 3 * o + o * o) * std::exp(-o) * z * z * z / pi192;
    }
    return (deltaij(za, zb, r) - deltaij(zb, za, r)) * prefactor(za, zb);
}

// Derivative by the first exponent. As the overlap is symmetric, callers get the derivative by the
// second one by swapping the exponents.
double ss_overlap_dza_r(double za, double zb, double r) {
    if (r < r_small)
        return ss_overlap_r(za, zb, r) * (3 / za - 3 / (za + zb));
    // The tolerance is looser than in ss_overlap_r, so this branch starts at a larger gap between
    // the exponents.
    if (equal_exponents(za, zb, 1e-9)) {
        const double z = 0.5 * (za + zb), o = z * r, e = std::exp(-o);
        const double q = (3 + 3 * o + o * o) * e, dq = -o * (1 + o) * e;
        // The factor 0.5 is the derivative of the mean exponent by za.
        return 0.5 * (dq * r * z * z * z + q * 3 * z * z) / pi192;
    }
    // deltaij_dzb differentiates by its second argument, which is za in this swapped call.
    return (deltaij_dza(za, zb, r) - deltaij_dzb(zb, za, r)) * prefactor(za, zb) +
           (deltaij(za, zb, r) - deltaij(zb, za, r)) * prefactor_dza(za, zb);
}

void ss_overlap(double za, double zb, const Point3& a, const Point3& b, double& s) {
    s = ss_overlap_r(za, zb, distance(a, b));
}
void ss_overlap_dza(double za, double zb, const Point3& a, const Point3& b, double& ds) {
    ds = ss_overlap_dza_r(za, zb, distance(a, b));
}
void ss_overlap_dzb(double za, double zb, const Point3& a, const Point3& b, double& ds) {
    ss_overlap_dza(zb, za, b, a, ds);
}

// Gives t = -dS/dr, the negative of the overlap's slope. The order of the difference is therefore
// the reverse of that in ss_overlap_r, and code using t must keep this sign in mind.
void ss_radder(double za, double zb, double r, double& t) {
    if (r < r_small) {
        t = 0.0;
    } else if (equal_exponents(za, zb, 1e-11)) {
        const double z = 0.5 * (za + zb), o = z * r, z2 = z * z;
        t = r * z2 * z2 * z * std::exp(-o) * (1 + o) / pi192;
    } else {
        t = prefactor(za, zb) * (deltaij_prime(zb, za, r) - deltaij_prime(za, zb, r));
    }
}
void ss_radder_dza(double za, double zb, double r, double& dt) {
    if (r < r_small) {
        dt = 0.0;
    } else if (equal_exponents(za, zb, 1e-9)) {
        const double z = 0.5 * (za + zb), o = z * r, e = std::exp(-o), z4 = z * z * z * z;
        dt = 0.5 * r * (5 * z4 * (1 + o) * e - z4 * z * r * o * e) / pi192;
    } else {
        dt = prefactor_dza(za, zb) * (deltaij_prime(zb, za, r) - deltaij_prime(za, zb, r)) +
             prefactor(za, zb) * (deltaij_prime_dzb(zb, za, r) - deltaij_prime_dza(za, zb, r));
    }
}
void ss_radder_dzb(double za, double zb, double r, double& dt) {
    ss_radder_dza(zb, za, r, dt);
}
void ss_radder_dr(double za, double zb, double r, double& dt) {
    if (r < r_small) {
        dt = 0.0;
    } else if (equal_exponents(za, zb, 1e-11)) {
        const double z = 0.5 * (za + zb), o = z * r, z2 = z * z;
        // Derivative of r (1 + o) exp(-o) with o = z r, which is exp(-o) (1 + o - o^2).
        dt = z2 * z2 * z * std::exp(-o) * (1 + o - o * o) / pi192;
    } else {
        dt = prefactor(za, zb) * (deltaij_prime_dr(zb, za, r) - deltaij_prime_dr(za, zb, r));
    }
}

// Gradient by the position of b. Since t is -dS/dr, the direction is a - b rather than b - a;
// ss_overlap_dra is the exact negative.
void ss_overlap_drb(double za, double zb, const Point3& a, const Point3& b, Point3& g) {
    const double r = distance(a, b);
    double t = 0;
    ss_radder(za, zb, r, t);
    for (int c = 0; c < 3; ++c)
        g[c] = r < r_small ? 0.0 : (a[c] - b[c]) * t / r;
}
void ss_overlap_dra(double za, double zb, const Point3& a, const Point3& b, Point3& g) {
    const double r = distance(a, b);
    double t = 0;
    ss_radder(za, zb, r, t);
    for (int c = 0; c < 3; ++c)
        g[c] = r < r_small ? 0.0 : (b[c] - a[c]) * t / r;
}

// Repulsion is ka kb times the overlap of exponents that vary exponentially with charge. A charge
// enters through its own exponent alone, and d(za)/d(qa) = -kza za supplies the last factor of
// each derivative.
void vdw_rep_ij(double qa, double ka, double za0, double kza, double qb, double kb, double zb0,
                double kzb, double r, double& e, double& de_dqa, double& de_dqb) {
    const double za = za0 * std::exp(-kza * qa), zb = zb0 * std::exp(-kzb * qb);
    e = ka * kb * ss_overlap_r(za, zb, r);
    de_dqa = ka * kb * ss_overlap_dza_r(za, zb, r) * (-kza * za);
    de_dqb = ka * kb * ss_overlap_dza_r(zb, za, r) * (-kzb * zb);
}
// Gradient by the position of a at fixed charges.
void vdw_rep_ij_dri(double qa, double ka, double za0, double kza, double qb, double kb, double zb0,
                    double kzb, const Point3& a, const Point3& b, Point3& g) {
    const double za = za0 * std::exp(-kza * qa), zb = zb0 * std::exp(-kzb * qb);
    ss_overlap_dra(za, zb, a, b, g);
    for (double& v : g)
        v *= ka * kb;
}

} // namespace erepmod

namespace edispmod {
namespace {

// e^{-x} times the partial sums of x^k / k! up to orders 6, 8, ..., 16, and x^n / n! terms.
void damping_sums(double x, std::array<double, 6>& sum, std::array<double, 6>& last) {
    double term = 1, s = 1;
    int order = 0;
    for (int n = 1; n <= 16; ++n) {
        term *= x / n;
        s += term;
        // Orders 6, 8, ..., 16 go to slots 0 to 5, so slot 0 damps the r^-6 term and slot 1 the
        // r^-8 term. The stored values are bare; the callers multiply by exp(-x).
        if (n == 6 + 2 * order) {
            sum[static_cast<std::size_t>(order)] = s;
            last[static_cast<std::size_t>(order)] = term;
            ++order;
        }
    }
}

} // namespace

// Tang-Toennies damping, 1 - exp(-x) times the partial sum up to order n, for x = b r. It tends to
// 1 at long range and to 0 at contact. For small x the difference is rounding noise that can fall
// below 0, hence the clamp.
void tangtoennies(double r, double b, std::array<double, 6>& f) {
    const double x = b * r, e = std::exp(-x);
    std::array<double, 6> sum{}, last{};
    damping_sums(x, sum, last);
    for (std::size_t k = 0; k < 6; ++k)
        f[k] = std::max(0.0, 1 - e * sum[k]);
}

// The sums telescope under differentiation, leaving exp(-x) x^n / n! times dx/dr. As b itself
// depends on r, dx/dr is b + r db/dr. Where the damping is clamped to 0 its slope is 0 as well.
void tangtoennies_dr(double r, double b, double db_dr, std::array<double, 6>& df) {
    const double x = b * r, e = std::exp(-x), xp = b + r * db_dr;
    std::array<double, 6> sum{}, last{};
    damping_sums(x, sum, last);
    for (std::size_t k = 0; k < 6; ++k)
        df[k] = 1 - e * sum[k] <= 0 ? 0.0 : e * xp * last[k];
}

void tangtoennies_db(double r, double b, std::array<double, 6>& df) {
    const double x = b * r, e = std::exp(-x);
    std::array<double, 6> sum{}, last{};
    damping_sums(x, sum, last);
    for (std::size_t k = 0; k < 6; ++k)
        df[k] = 1 - e * sum[k] < 0 ? 0.0 : e * r * last[k];
}

// The damping exponent is the overlap's logarithmic slope, b = -d(ln S)/dr. Where the overlap has
// all but vanished the ratio loses meaning and 1 is used. Below r_small t is 0, so b is 0 and the
// damping removes the dispersion.
void bornmayerexp(double za, double zb, double r, double& b) {
    const double s = erepmod::ss_overlap_r(za, zb, r);
    double t = 0;
    erepmod::ss_radder(za, zb, r, t);
    b = s > 1e-30 ? t / s : 1.0;
}
void bornmayerexp_dr(double za, double zb, double r, double& db) {
    const double s = erepmod::ss_overlap_r(za, zb, r);
    double t = 0, tr = 0;
    erepmod::ss_radder(za, zb, r, t);
    erepmod::ss_radder_dr(za, zb, r, tr);
    // Quotient rule on t / s; the t * t term is positive because ds/dr = -t.
    db = s > 1e-15 ? (tr * s + t * t) / (s * s) : 0.0;
}
void bornmayerexp_dza(double za, double zb, double r, double& db) {
    const double s = erepmod::ss_overlap_r(za, zb, r);
    double t = 0, tz = 0;
    erepmod::ss_radder(za, zb, r, t);
    erepmod::ss_radder_dza(za, zb, r, tz);
    db = s > 1e-15 ? (tz * s - t * erepmod::ss_overlap_dza_r(za, zb, r)) / (s * s) : 0.0;
}
// Swapping the exponents suffices because both s and t are symmetric in them.
void bornmayerexp_dzb(double za, double zb, double r, double& db) {
    bornmayerexp_dza(zb, za, r, db);
}

// Charge-dependent polarizabilities and eta values, each with its derivative by q. The electron
// count n falls linearly with charge: neff = 3, z = 4, q = 1 gives n = 2.25 with slope -0.75.
Eta_pol get_etaandpol(double q, double alpha0, double kalpha, double beta0, double kbeta,
                      double neff, double z) {
    Eta_pol p{};
    // Once the charge reaches z no electrons remain; holding n at 0 keeps the square roots below
    // from taking a negative count.
    const double n = z - q > 0 ? neff * (z - q) / z : 0.0;
    const double dn = z - q > 0 ? -neff / z : 0.0;
    p.alpha = alpha0 * std::exp(-kalpha * q);
    p.dalpha = -kalpha * p.alpha;
    p.beta = beta0 * std::exp(-kbeta * q);
    p.dbeta = -kbeta * p.beta;
    if (p.alpha > 0) {
        p.eta = std::sqrt(n / p.alpha);
        // The slope divides by eta, so it is left alone when eta is practically 0.
        if (p.eta > 1e-11)
            p.deta = (dn / p.alpha - n * p.dalpha / (p.alpha * p.alpha)) / (2 * p.eta);
    }
    const double v = std::sqrt(9 * n * p.alpha);
    const double dv = v > 1e-11 ? 9 * (dn * p.alpha + n * p.dalpha) / (2 * v) : 0.0;
    if (p.beta > 0) {
        p.eta2 = std::sqrt(v / p.beta);
        // An atom without valence electrons has eta2 = 0; its slope there is taken as 0.
        if (p.eta2 > 0)
            p.deta2 = (dv / p.beta - v * p.dbeta / (p.beta * p.beta)) / (2 * p.eta2);
    }
    return p;
}

namespace {

struct Disp_terms {
    double c6, c8, dc6_qa, dc8_qa, dc6_qb, dc8_qb;
};

// C6 has the Slater-Kirkwood form: with eta = sqrt(n / alpha), h6 equals 1 / (1/eta_a + 1/eta_b).
// Both alphas 2 and both etas 1 give h6 = 0.5 and c6 = 3. An atom with no electrons has zero eta,
// which makes both coefficients 0.
Disp_terms coefficients(const Eta_pol& a, const Eta_pol& b) {
    Disp_terms t{};
    const double h6 = harmonic(a.eta, b.eta);
    t.c6 = 1.5 * a.alpha * b.alpha * h6;
    t.dc6_qa = 1.5 * b.alpha * (a.dalpha * h6 + a.alpha * harmonic_dx(a.eta, b.eta) * a.deta);
    t.dc6_qb = 1.5 * a.alpha * (b.dalpha * h6 + b.alpha * harmonic_dx(b.eta, a.eta) * b.deta);
    // alpha_b beta_a h(eta_b, eta2_a) + alpha_a beta_b h(eta_a, eta2_b)
    const double h1 = harmonic(b.eta, a.eta2), h2 = harmonic(a.eta, b.eta2);
    t.c8 = 3.75 * (b.alpha * a.beta * h1 + a.alpha * b.beta * h2);
    // The charge of a acts on the first product through beta and eta2, and on the second through
    // alpha and eta. The derivative by the charge of b mirrors this with the roles exchanged.
    t.dc8_qa = 3.75 * (b.alpha * (a.dbeta * h1 + a.beta * harmonic_dx(a.eta2, b.eta) * a.deta2) +
                       b.beta * (a.dalpha * h2 + a.alpha * harmonic_dx(a.eta, b.eta2) * a.deta));
    t.dc8_qb = 3.75 * (a.alpha * (b.dbeta * h2 + b.beta * harmonic_dx(b.eta2, a.eta) * b.deta2) +
                       a.beta * (b.dalpha * h1 + b.alpha * harmonic_dx(b.eta, a.eta2) * b.deta));
    return t;
}

Eta_pol pol(const Opnq_atom& a) {
    return get_etaandpol(a.q, a.alpha0, a.kalpha, a.beta0, a.kbeta, a.neff, a.z);
}

// Must follow the same charge law as the exponents in vdw_rep_ij, so that damping and repulsion
// rest on the same overlap.
double zeta(const Opnq_atom& a) {
    return a.zeta0 * std::exp(-a.kzeta * a.q);
}

} // namespace

// The charges act along two paths: directly on c6 and c8, and through the exponents on the
// damping. Requires r > 0, since the energy divides by powers of r.
void vdw_disp_ij(const Opnq_atom& a, const Opnq_atom& b, double r, double& e, double& de_dqa,
                 double& de_dqb) {
    const Disp_terms c = coefficients(pol(a), pol(b));
    const double za = zeta(a), zb = zeta(b);
    double bm = 0, dbm_za = 0, dbm_zb = 0;
    bornmayerexp(za, zb, r, bm);
    bornmayerexp_dza(za, zb, r, dbm_za);
    bornmayerexp_dzb(za, zb, r, dbm_zb);
    std::array<double, 6> f{}, df{};
    tangtoennies(r, bm, f);
    tangtoennies_db(r, bm, df);
    const double r6 = std::pow(r, 6), r8 = r6 * r * r;
    e = -f[0] * c.c6 / r6 - f[1] * c.c8 / r8;
    // Sensitivity of the energy to the damping exponent, shared by both charge derivatives.
    const double de_db = -df[0] * c.c6 / r6 - df[1] * c.c8 / r8;
    de_dqa = -f[0] * c.dc6_qa / r6 - f[1] * c.dc8_qa / r8 + de_db * dbm_za * (-a.kzeta * za);
    de_dqb = -f[0] * c.dc6_qb / r6 - f[1] * c.dc8_qb / r8 + de_db * dbm_zb * (-b.kzeta * zb);
}

void vdw_disp_ij_dri(const Opnq_atom& a, const Opnq_atom& b, const Point3& pa, const Point3& pb,
                     Point3& g) {
    const double r = distance(pa, pb);
    const Disp_terms c = coefficients(pol(a), pol(b));
    const double za = zeta(a), zb = zeta(b);
    double bm = 0, dbm = 0;
    bornmayerexp(za, zb, r, bm);
    bornmayerexp_dr(za, zb, r, dbm);
    std::array<double, 6> f{}, df{};
    tangtoennies(r, bm, f);
    tangtoennies_dr(r, bm, dbm, df);
    const double r6 = std::pow(r, 6), r7 = r6 * r, r8 = r7 * r, r9 = r8 * r;
    // df already includes the change of the damping exponent with distance, so no separate term
    // for it appears here.
    const double de_dr =
        6 * f[0] * c.c6 / r7 - df[0] * c.c6 / r6 + 8 * f[1] * c.c8 / r9 - df[1] * c.c8 / r8;
    for (int k = 0; k < 3; ++k)
        g[k] = r > 0 ? de_dr * (pa[k] - pb[k]) / r : 0.0;
}

} // namespace edispmod

namespace evdwmod {

void vdw_ij(const Opnq_atom& a, const Opnq_atom& b, double r, double& e, double& de_dqa,
            double& de_dqb) {
    double er = 0, ra = 0, rb = 0;
    erepmod::vdw_rep_ij(a.q, a.k, a.zeta0, a.kzeta, b.q, b.k, b.zeta0, b.kzeta, r, er, ra, rb);
    // This call assigns its outputs rather than adding to them, so the repulsion is held in its
    // own variables and added afterwards.
    edispmod::vdw_disp_ij(a, b, r, e, de_dqa, de_dqb);
    e += er;
    de_dqa += ra;
    de_dqb += rb;
}

void vdw_ij_dri(const Opnq_atom& a, const Opnq_atom& b, const Point3& pa, const Point3& pb,
                Point3& g) {
    Point3 rep{};
    erepmod::vdw_rep_ij_dri(a.q, a.k, a.zeta0, a.kzeta, b.q, b.k, b.zeta0, b.kzeta, pa, pb, rep);
    edispmod::vdw_disp_ij_dri(a, b, pa, pb, g);
    for (int k = 0; k < 3; ++k)
        g[k] += rep[k];
}

} // namespace evdwmod

namespace opnq_switching {

// Fifth-order switch from 1 at r_on to 0 at r_off, with first and second derivatives vanishing at
// both ends, so energy and gradient stay smooth. For r_on = 8, r_off = 10, r = 9: c = 0.5, sw =
// 0.5 and the slope is -0.9375. dsw may be null when the slope is not wanted.
void switchoff(double r, double r_on, double r_off, double& sw, double* dsw) {
    double slope = 0.0;
    // Testing r_off first means the last branch is reached with r_on < r < r_off, so w is positive
    // even if a caller passes equal distances.
    if (r >= r_off) {
        sw = 0.0;
    } else if (r <= r_on) {
        sw = 1.0;
    } else {
        const double w = r_off - r_on, c = (r_off - r) / w, c2 = c * c;
        sw = c2 * c * (10 - 15 * c + 6 * c2);
        slope = -(30 * c2 - 60 * c2 * c + 30 * c2 * c2) / w;
    }
    if (dsw)
        *dsw = slope;
}

} // namespace opnq_switching

} // namespace kestro

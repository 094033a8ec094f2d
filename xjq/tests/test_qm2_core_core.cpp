// Core-core repulsion of every NDDO form against hand evaluations, and its gradient against
// central differences of the energy.
#include "xjq/qm2_core_core.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "kestro/qmmm/tests/method_flags.h"
#include "xjq/qm2_atom_params.h"

namespace kestro {
namespace {

using qm2_parameters::tables;
using qmmm_test::method;
using Record = qm2_params_module::Qm2_params_type;

// A record of two atoms (types 1 and 2, or one type when the elements agree) from the tables.
struct Pair_record {
    Record p;
    Core_core_method m;
    Core_pair c;
    int nt;
};

// Builds a record with QM-MM interactions switched off and fills by hand the entries that the
// energy needs beyond the two loaders. The tables stay set for this method until the next call,
// and the hand formulas depend on that.
Pair_record pair_record(std::string_view name, int za, int zb) {
    const auto q = method(name);
    qm2_parameters::initializeparameter(q);
    Pair_record r;
    r.m = core_core_method(q);
    const std::vector<std::int32_t> atoms = {za, zb};
    std::vector<std::int32_t> types = {za};
    if (zb != za)
        types.push_back(zb);
    r.nt = static_cast<int>(types.size());
    // Order is atom indices, type indices, atomic numbers. Two atoms of one element share type 1,
    // so C-C gives {1, 2, 1, 1, 6, 6}.
    r.c = {1, 2, 1, za == zb ? 1 : 2, za, zb};
    qm2_params_module::allocate_qm2_params_type(r.p, r.nt, 2, q, 0, 0);
    const qm2_load_params::Method_set ms = qm2_load_params::method_set(tables, q);
    qm2_load_params::per_atom_parameters(r.p, ms, tables, atoms, 0);
    qm2_load_params::sp_type_parameters(r.p, ms, tables, q, types, 0);
    for (int i = 1; i <= 2; ++i)
        r.p.atom_core_chg(i) = tables.core_chg(atoms[i - 1]);
    // The PM6 tables are read with the larger atomic number first, and both (a, b) and (b, a) get
    // the same entry. For H-C, elements 2 and 3 of the matrix both hold entry (6, 1).
    if (r.m.pm6)
        for (int a = 1; a <= r.nt; ++a)
            for (int b = 1; b <= r.nt; ++b) {
                const int hi = std::max(types[a - 1], types[b - 1]);
                const int lo = std::min(types[a - 1], types[b - 1]);
                r.p.pm6_alpha_ab((b - 1) * r.nt + a) = tables.alpab_pm6(hi, lo);
                r.p.pm6_x_ab((b - 1) * r.nt + a) = tables.xab_pm6(hi, lo);
            }
    // Chosen test values in the ninth slot of a type's block of nine: 1.1 for type 1 and 1.3 for
    // type 2. Their sums, 2.2 for equal elements and 2.4 for different ones, appear in the hand
    // formulas below.
    if (r.m.d_gamma)
        for (int t = 1; t <= r.nt; ++t)
            r.p.type_po(9 * (t - 1) + 9) = 0.9 + 0.2 * t;
    // Also chosen values. Two phosphorus atoms share type 1, which gives the factor 0.8 * 0.8 =
    // 0.64 in the AM1/D case.
    if (r.m.am1d)
        for (int t = 1; t <= r.nt; ++t)
            r.p.type_gnn(t) = t == 1 ? 0.8 : 1.1;
    return r;
}

// (ss|ss) of the sp methods as a function of R (A), with its derivative.
constexpr double rho = 1.3;
// The energy takes this integral as an argument, so a simple smooth function can stand for it. The
// factor on r * r is the inverse of the 0.28002856085920796 used in the d forms.
double ri1(double r) {
    return 27.21 / std::sqrt(r * r * 3.5710643119105887 + rho * rho);
}
// Must remain the exact derivative of ri1. If one is changed without the other, the gradient test
// fails for the sp methods.
double dri1(double r) {
    return -27.21 * r * 3.5710643119105887 * std::pow(r * r * 3.5710643119105887 + rho * rho, -1.5);
}

// The distance is handed over together with its inverse, so d must not be zero. Methods with their
// own gamma ignore the ri1 value, as the hand forms for AM1/D and PM6 show.
double energy(const Pair_record& r, double d) {
    return qm2_core_core_repulsion(r.p, r.nt, r.m, r.c, d, 1.0 / d, ri1(d));
}

TEST(CoreCore, EveryFormEqualsAHandEvaluation) {
    const double R = 1.1;
    const double g = ri1(R);
    struct Case {
        const char* name;
        const char* method;
        int za, zb;
        // Receives the record because charges and exponents are read from it, while Gaussian and
        // pair terms come from the tables.
        std::function<double(const Pair_record&)> hand;
    };
    const auto z = [](const Pair_record& r) { return r.p.atom_core_chg(1) * r.p.atom_core_chg(2); };
    const auto alpha = [](const Pair_record& r, int i) { return r.p.atom_alpha(i); };
    const Case cases[] = {
        {"MNDO C-C", "MNDO", 6, 6,
         [&](const Pair_record& r) { return z(r) * g * (1 + 2 * std::exp(-alpha(r, 1) * R)); }},
        {"MNDO H-H takes no N-H rule", "MNDO", 1, 1,
         [&](const Pair_record& r) { return g * (1 + 2 * std::exp(-alpha(r, 1) * R)); }},
        {"MNDO N-H", "MNDO", 7, 1,
         [&](const Pair_record& r) {
             // In an N-H or O-H pair the exponential of the heavy atom is multiplied by R.
             // Nitrogen is atom 1 here, so the factor goes with alpha 1.
             return z(r) * g * (1 + R * std::exp(-alpha(r, 1) * R) + std::exp(-alpha(r, 2) * R));
         }},
        {"PM3 H-O", "PM3", 1, 8,
         [&](const Pair_record& r) {
             const auto& s = tables.pm3;
             double gauss = 0;
             for (const int el : {1, 8})
                 for (int k = 1; k <= 2; ++k)
                     gauss +=
                         s.fn1(k, el) * std::exp(-s.fn2(k, el) * std::pow(R - s.fn3(k, el), 2));
             // The same rule with the atoms swapped: oxygen is atom 2, so R moves to the second
             // exponential. The Gaussian sum is scaled by the charges over R, not by the integral.
             return z(r) * g * (1 + std::exp(-alpha(r, 1) * R) + R * std::exp(-alpha(r, 2) * R)) +
                    z(r) * gauss / R;
         }},
        {"AM1 C-C counts each term twice", "AM1", 6, 6,
         [&](const Pair_record& r) {
             const auto& s = tables.am1;
             // Both atoms carry the same Gaussians, so a single sum with a factor 2 replaces the
             // loop over two elements.
             double gauss = 0;
             for (int k = 1; k <= 4; ++k)
                 gauss += 2 * s.fn1(k, 6) * std::exp(-s.fn2(k, 6) * std::pow(R - s.fn3(k, 6), 2));
             return z(r) * g * (1 + 2 * std::exp(-alpha(r, 1) * R)) + z(r) * gauss / R;
         }},
        {"PDDG/PM3 C-H", "PDDG-PM3", 6, 1,
         [&](const Pair_record& r) {
             const auto& s = tables.pddgpm3;
             double gauss = 0;
             for (const int el : {6, 1})
                 for (int k = 1; k <= 2; ++k)
                     gauss +=
                         s.fn1(k, el) * std::exp(-s.fn2(k, el) * std::pow(R - s.fn3(k, el), 2));
             // Shares of the core charges: 4 / (4 + 1) for carbon and 1 / 5 for hydrogen.
             const double wc = 0.8, wh = 0.2;
             double pddg = 0;
             // Combines both terms of carbon with both terms of hydrogen, four in total. The sum
             // is added as it is, without charges or 1 / R.
             for (const auto& [pc, dc] :
                  {std::pair{s.pddgc1(6), s.pddge1(6)}, {s.pddgc2(6), s.pddge2(6)}})
                 for (const auto& [ph, dh] :
                      {std::pair{s.pddgc1(1), s.pddge1(1)}, {s.pddgc2(1), s.pddge2(1)}})
                     pddg += (pc * wc + ph * wh) * std::exp(-10 * std::pow(R - dc - dh, 2));
             return z(r) * g * (1 + std::exp(-alpha(r, 1) * R) + std::exp(-alpha(r, 2) * R)) +
                    z(r) * gauss / R + pddg;
         }},
        {"PM3-MAIS O-H adds pair Gaussians, not FN terms", "PM3-MAIS", 8, 1,
         [&](const Pair_record& r) {
             // The pair Gaussians replace the atomic ones and enter the energy directly, with no
             // charge product and no division by R.
             double mais = 0;
             for (int k = 1; k <= 3; ++k)
                 mais += tables.alpab_pm3mais(8, 1, k) *
                         std::exp(-tables.betab_pm3mais(8, 1, k) *
                                  std::pow(R - tables.gamab_pm3mais(8, 1, k), 2));
             return z(r) * g * (1 + R * std::exp(-alpha(r, 1) * R) + std::exp(-alpha(r, 2) * R)) +
                    mais;
         }},
        {"AM1/D P-P: own gamma and GNN", "AM1/D", 15, 15,
         [&](const Pair_record& r) {
             const auto& s = tables.am1d;
             // The gamma comes from the additive terms of the record, 1.1 + 1.1 = 2.2, and not
             // from the integral passed in.
             const double gd = 27.21 / std::sqrt(R * R / 0.28002856085920796 + 2.2 * 2.2);
             double gauss = 0;
             for (int k = 1; k <= 3; ++k)
                 gauss +=
                     2 * s.fn1(k, 15) * std::exp(-s.fn2(k, 15) * std::pow(R - s.fn3(k, 15), 2));
             // The GNN product 0.64 scales the Gaussian part alone; the exponential part stays
             // unscaled.
             return z(r) * gd * (1 + 2 * std::exp(-alpha(r, 1) * R)) + z(r) * 0.64 * gauss / R;
         }},
        {"PM6 H-C: the R^2 form", "PM6", 1, 6,
         [&](const Pair_record& r) {
             const double gd = 27.21 / std::sqrt(R * R / 0.28002856085920796 + 2.4 * 2.4);
             // Here the exponent takes R^2, whereas the C-C and Si-O cases use R + 0.0003 R^6.
             const double h =
                 1 + 2 * tables.xab_pm6(6, 1) * std::exp(-tables.alpab_pm6(6, 1) * R * R);
             double gauss = 0;
             for (const int el : {1, 6})
                 gauss += tables.pm6.fn1(1, el) *
                          std::exp(-tables.pm6.fn2(1, el) * std::pow(R - tables.pm6.fn3(1, el), 2));
             // The short-range term uses cube roots of the atomic numbers, the 1 being that of
             // hydrogen. It carries neither the charges nor gamma.
             return z(r) * gd * h + 1e-8 * std::pow((1 + std::cbrt(6.0)) / R, 12) +
                    z(r) * gauss / R;
         }},
        {"PM6 C-C: the extra exponential", "PM6", 6, 6,
         [&](const Pair_record& r) {
             const double gd = 27.21 / std::sqrt(R * R / 0.28002856085920796 + 2.2 * 2.2);
             const double a = tables.alpab_pm6(6, 6), x = tables.xab_pm6(6, 6);
             // At R = 1.1 the sixth-power part adds about 0.0005 to the distance. The second
             // exponential belongs to carbon pairs and sits inside the factor multiplied by gamma.
             const double h = 1 + 2 * x * std::exp(-a * (R + 0.0003 * std::pow(R, 6))) +
                              9.28 * std::exp(-5.98 * R);
             const double gauss =
                 2 * tables.pm6.fn1(1, 6) *
                 std::exp(-tables.pm6.fn2(1, 6) * std::pow(R - tables.pm6.fn3(1, 6), 2));
             return z(r) * gd * h + 1e-8 * std::pow(2 * std::cbrt(6.0) / R, 12) + z(r) * gauss / R;
         }},
        {"PM6 Si-O: the correction", "PM6", 14, 8,
         [&](const Pair_record& r) {
             const double gd = 27.21 / std::sqrt(R * R / 0.28002856085920796 + 2.4 * 2.4);
             const double a = tables.alpab_pm6(14, 8), x = tables.xab_pm6(14, 8);
             // At R = 1.1 the correction is about 0.0007 * exp(-3.24) = 0.00003, tiny but far
             // above the relative tolerance of 1e-12, so dropping it would be noticed.
             const double h = 1 + 2 * x * std::exp(-a * (R + 0.0003 * std::pow(R, 6))) -
                              0.0007 * std::exp(-std::pow(R - 2.9, 2));
             double gauss = 0;
             for (const int el : {14, 8})
                 gauss += tables.pm6.fn1(1, el) *
                          std::exp(-tables.pm6.fn2(1, el) * std::pow(R - tables.pm6.fn3(1, el), 2));
             return z(r) * gd * h + 1e-8 * std::pow((std::cbrt(14.0) + 2) / R, 12) +
                    z(r) * gauss / R;
         }},
    };
    for (const Case& c : cases) {
        // The record must be built before the hand formula runs, because this call sets the tables
        // that the formula reads.
        const Pair_record r = pair_record(c.method, c.za, c.zb);
        const double want = c.hand(r);
        EXPECT_NEAR(energy(r, R), want, 1e-12 * std::abs(want)) << c.name;
    }
}

TEST(CoreCore, GradientIsTheDerivativeOfTheEnergy) {
    struct Case {
        const char* method;
        int za, zb;
    };
    // The pairs reach the different branches: the N-H and O-H rule in both its plain and PM3
    // forms, PDDG, pair Gaussians, GNN, and the special PM6 pairs.
    const Case cases[] = {{"MNDO", 7, 1},     {"MNDO", 6, 6},     {"AM1", 6, 1},
                          {"PM3", 8, 1},      {"PDDG-PM3", 6, 1}, {"PDDG-MNDO", 7, 8},
                          {"PM3-MAIS", 8, 1}, {"RM1", 17, 6},     {"AM1/D", 15, 8},
                          {"PM6", 1, 6},      {"PM6", 6, 6},      {"PM6", 14, 8},
                          {"PM6", 9, 1},      {"MNDO/D", 17, 6}};
    for (const Case& c : cases) {
        const Pair_record r = pair_record(c.method, c.za, c.zb);
        // The last vector lies along z, so its x and y components of the gradient must come out as
        // zero.
        for (const std::array<double, 3> vec :
             {std::array<double, 3>{0.3, -0.5, 0.9}, {1.2, 0.4, -0.7}, {0.0, 0.0, 2.3}}) {
            SCOPED_TRACE(std::string(c.method) + " " + std::to_string(c.za) + "-" +
                         std::to_string(c.zb) + " at R " +
                         std::to_string(std::hypot(vec[0], vec[1], vec[2])));
            const auto e_of = [&](const std::array<double, 3>& v) {
                const double d = std::hypot(v[0], v[1], v[2]);
                return energy(r, d);
            };
            const double R = std::hypot(vec[0], vec[1], vec[2]);
            // The gradient routine expects the gamma that the energy used, so methods with their
            // own gamma have to supply it here in place of ri1.
            const double gamma = r.m.d_gamma ? d_method_gamma(r.p, r.nt, r.c, R) : ri1(R);
            double dgamma[3];
            // With gamma = 27.21 / sqrt(R^2 / b + P^2), the power -1.5 in the derivative equals
            // (gamma / 27.21)^3. That gives -gamma^3 / 27.21^2 * R / b without needing P.
            const double dg =
                r.m.d_gamma ? -gamma * gamma * gamma / (27.21 * 27.21) * R / 0.28002856085920796
                            : dri1(R);
            // Chain rule: R changes with component k at the rate vec[k] / R.
            for (int k = 0; k < 3; ++k)
                dgamma[k] = dg * vec[k] / R;
            double grad[3];
            qm2_core_core_repulsion_dxyz(r.p, r.nt, r.m, r.c, R, 1.0 / R, vec.data(), gamma, dgamma,
                                         grad);
            for (int k = 0; k < 3; ++k) {
                const double h = 1e-4;
                // Fourth-order central difference.
                auto at = [&](double s) {
                    std::array<double, 3> v = vec;
                    v[k] += s;
                    return e_of(v);
                };
                // The weights 8 and -1 cancel the leading error of the plain difference. For a
                // straight line of slope s this gives (16 h s - 4 h s) / (12 h) = s.
                const double fd = (8 * (at(h) - at(-h)) - (at(2 * h) - at(-2 * h))) / (12 * h);
                // The tolerance follows the largest component. Scaling by the component itself
                // would demand an exact match where the gradient is zero.
                const double scale =
                    std::max({std::abs(grad[0]), std::abs(grad[1]), std::abs(grad[2])});
                EXPECT_NEAR(grad[k], fd, 1e-7 * scale) << "component " << k;
            }
        }
    }
}

TEST(CoreCore, TermsAtTheCutOffAreLeftOut) {
    // A Gaussian term whose exponent reaches 30 contributes nothing.
    Pair_record r = pair_record("AM1", 6, 1);
    for (int k = 1; k <= 4; ++k)
        for (const int t : {1, 2})
            r.p.gauss_k(4 * (t - 1) + k) = 0;
    // One term is left on type 1 and none on type 2, so the energy can change through this single
    // Gaussian alone.
    r.p.gauss_count(1) = 1;
    r.p.gauss_count(2) = 0;
    r.p.gauss_k(1) = 5.0;
    // The exponent is l (R - m)^2, which at R = 1 with m = 0 is exactly 30, the limit itself.
    r.p.gauss_l(1) = 30.0;
    r.p.gauss_m(1) = 0.0;
    // Reference energy from a copy whose Gaussian count is zero, leaving r untouched. The
    // comparison can be exact because a skipped term adds nothing, not even rounding.
    const double base = [&] {
        Pair_record q = r;
        q.p.gauss_count(1) = 0;
        return energy(q, 1.0);
    }();
    EXPECT_EQ(energy(r, 1.0), base);
    EXPECT_GT(energy(r, 0.999), base);
}

} // namespace
} // namespace kestro

// Diatomic blocks of atom pairs with the built-in parameters: the modes, the closed forms of the
// core-core energy under MNDO, PM3 and PM3PDDG (N-H and O-H rule, Gaussians, PDDG terms), an
// atom without orbitals, the refused orbital count, an independent program's water resonance
// integrals, and every derivative against central differences and the exchange of the atoms.
#include "sebomd/se_diatomic.h"
#include "sebomd/tests/pair_directions.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "lib/tests/unit_capture.h"
#include "sebomd/se_params.h"
#include "sebomd/se_records.h"
#include "xjq/tests/mopac_water_fixture.h"

namespace {

using namespace kestro;
using namespace kestro::sebomd;
using kestro::testing::exit_status_of;
using kestro::testing::Unit_capture;

// Length of a bohr in Å. Positions and R are in Å here, so R / bohr enters the atomic-unit
// formulas, and decore, which comes per bohr, is divided by it before it meets a derivative per Å.
constexpr double bohr = 0.529177249;

// Storage for one call together with the views the routines write through. The block and d members
// refer to this object's own arrays, so results are read from hres, wrep and venuc after a call,
// and a copied object would still write into its source.
struct Arrays {
    std::array<double, 81> hres{}, dhres[3] = {};
    std::array<double, 100> wrep{}, dwrep[3] = {};
    // Two interleaved columns: entry 2(k-1) belongs to orbital pair k of the first atom, entry
    // 2(k-1)+1 to pair k of the second.
    std::array<double, 20> venuc{};
    Diatomic_block block{0, hres, wrep, venuc};
    Diatomic_derivatives d{{dwrep[0], dwrep[1], dwrep[2]}, {dhres[0], dhres[1], dhres[2]}, {}};
    // 7.0 marks entries a call leaves alone. Zero would not do, because it could not be told from
    // a computed zero.
    Arrays() { venuc.fill(7.0); }
};

// Clears every Hamiltonian flag before setting one, so a flag left by an earlier case cannot stay
// on, then loads that Hamiltonian's parameters. Tests call it before building atoms, because an
// atom made earlier would carry the previous parameters.
void choose(std::int32_t Se_logic::*flag) {
    se_logic = Se_logic{};
    se_logic.*flag = 1;
    se_getpar();
}

// Uses the atomic number as the atom's index too; the index is only a label here, and the refusal
// test replaces it to tell the two numbers apart in the message.
Diatomic_atom table_atom(int z, std::array<double, 3> x) {
    Diatomic_atom a = diatomic_atom(z, x.data());
    a.index = z;
    return a;
}

double distance(const Diatomic_atom& a, const Diatomic_atom& b) {
    return std::hypot(a.xyz[0] - b.xyz[0], a.xyz[1] - b.xyz[1], a.xyz[2] - b.xyz[2]);
}

// Bare sum of an atom's first terms Gaussians. The caller multiplies by both core charges and
// divides by R. Terms whose exponent reaches 25 (a factor of about 1.4e-11) are dropped, and the
// closed form needs the same cut to agree to 1e-12.
double gaussians(const Diatomic_atom& x, int terms, double R) {
    double g = 0;
    for (int m = 0; m < terms; ++m) {
        const double arg = x.gauss_l[m] * (R - x.gauss_m[m]) * (R - x.gauss_m[m]);
        if (arg < 25)
            g += x.gauss_k[m] * std::exp(-arg);
    }
    return g;
}

// Runs each pair through all five modes, rebuilds the core-core energy from the parameters alone,
// and then compares the modes with each other to see which outputs each one fills.
TEST(SeDiat, ModesClosedFormsAndAtomsWithoutOrbitals) {
    struct Case {
        const char* name;
        std::int32_t Se_logic::*flag;
        int za, zb;
        int terms; // Gaussian terms per atom
        bool pddg;
    };
    const Case cases[] = {
        {"H-H MNDO", &Se_logic::mndo, 1, 1, 0, false},
        {"N-H MNDO", &Se_logic::mndo, 7, 1, 0, false},
        {"H-O MNDO", &Se_logic::mndo, 1, 8, 0, false},
        {"N-H PM3", &Se_logic::pm3, 7, 1, 2, false},
        {"O-H PM3", &Se_logic::pm3, 8, 1, 2, false},
        {"C-H PM3", &Se_logic::pm3, 6, 1, 2, false},
        {"C-O AM1", &Se_logic::am1, 6, 8, 4, false},
        {"C-O PM3PDDG", &Se_logic::pm3pddg, 6, 8, 4, true},
        {"O-H PM3PDDG", &Se_logic::pm3pddg, 8, 1, 4, true},
    };
    for (const Case& c : cases) {
        choose(c.flag);
        const Diatomic_atom a = table_atom(c.za, {0.1, -0.2, 0.3});
        const Diatomic_atom b = table_atom(c.zb, {0.9, 0.4, -0.5});
        // The offsets 0.8, 0.6 and 0.8 Å give R = sqrt(1.64) = 1.281 Å, or 2.420 bohr, for every
        // case.
        const double R = distance(a, b), Rb = R / bohr;
        // One fresh object per mode, so that the 7.0 marks of one mode are not overwritten by
        // another.
        Arrays m[5];
        for (int mode = 0; mode < 5; ++mode)
            se_diat(a, b, R, mode, m[mode].block);
        const double gamma = m[0].wrep[0];
        // (ss|ss) of the multipole model, and the same repulsion block in every mode.
        const double rho = 0.5 / a.addterm[0] + 0.5 / b.addterm[0];
        // 27.21 turns hartree into eV. The additive terms rho keep the repulsion finite as the
        // distance goes to zero.
        EXPECT_NEAR(gamma, 27.21 / std::sqrt(Rb * Rb + rho * rho), 1e-12) << c.name;
        for (int mode = 1; mode < 5; ++mode)
            EXPECT_EQ(m[mode].wrep, m[0].wrep) << c.name << " mode " << mode;
        // Core-core energy by hand.
        const double ea = std::exp(-a.alpha * R), eb = std::exp(-b.alpha * R);
        // True only for hydrogen with nitrogen or oxygen: H-H has a maximum of 1 and C-H of 6, so
        // both take the ordinary form.
        const bool nh =
            std::min(c.za, c.zb) == 1 && (std::max(c.za, c.zb) == 7 || std::max(c.za, c.zb) == 8);
        // The factor R goes on the heavy atom's exponential, whichever side it is on: N-H gives 1
        // + R ea + eb, H-O gives 1 + R eb + ea.
        const double f = nh ? (c.za == 1 ? 1 + R * eb + ea : 1 + R * ea + eb) : 1 + ea + eb;
        double want = f * gamma * (a.core * b.core);
        // Without Gaussians the comparison is exact, so even the grouping of the product above
        // matters: the core charges are multiplied together first.
        if (c.terms == 0)
            EXPECT_EQ(m[0].block.ecore, want) << c.name;
        want += a.core * b.core * (gaussians(a, c.terms, R) + gaussians(b, c.terms, R)) / R;
        if (c.pddg) {
            const Se_pddg& p = se_param7_pddg();
            for (int i = 1; i <= 2; ++i)
                for (int j = 1; j <= 2; ++j) {
                    // Each of the four terms is centred where R equals the sum of one distance
                    // parameter from each atom, and its height is the mean of the two prefactors
                    // weighted by core charge.
                    const double d = R - p.pddg_da(i, c.za) - p.pddg_da(j, c.zb);
                    want += (a.core * p.pddg_pa(i, c.za) + b.core * p.pddg_pa(j, c.zb)) /
                            (a.core + b.core) * std::exp(-10 * d * d);
                }
        }
        EXPECT_NEAR(m[0].block.ecore, want, 1e-12 * std::abs(want)) << c.name;
        for (int mode = 1; mode < 4; ++mode)
            EXPECT_EQ(m[mode].block.ecore, m[0].block.ecore) << c.name;
        EXPECT_EQ(m[4].block.ecore, 0.0) << c.name;
        // Resonance only in modes 0 and 2; electron-core terms only in modes 0 and 1.
        EXPECT_EQ(m[2].hres, m[0].hres) << c.name;
        for (int mode : {1, 3, 4})
            for (double v : m[mode].hres)
                EXPECT_EQ(v, 0.0) << c.name << " mode " << mode;
        EXPECT_EQ(m[1].venuc, m[0].venuc) << c.name;
        for (int mode : {2, 3, 4})
            for (double v : m[mode].venuc)
                EXPECT_EQ(v, 7.0) << c.name << " mode " << mode;
        // The electrons of one atom feel the core of the other, hence b's charge in the first
        // column and a's in the second.
        EXPECT_EQ(m[0].venuc[0], -b.core * gamma) << c.name;
        EXPECT_EQ(m[0].venuc[1], -a.core * gamma) << c.name;
        // Number of orbital pairs in a packed triangle: 10 for four orbitals, 1 for an s atom. For
        // C-H the first column is filled completely, while the second has only its first entry
        // written and keeps 7.0 in the other nine.
        const int pa = a.norbs * (a.norbs + 1) / 2, pb = b.norbs * (b.norbs + 1) / 2;
        for (int k = 1; k <= 10; ++k) {
            EXPECT_EQ(m[0].venuc[static_cast<std::size_t>(2 * (k - 1))] == 7.0, k > pa) << c.name;
            EXPECT_EQ(m[0].venuc[static_cast<std::size_t>(2 * (k - 1) + 1)] == 7.0, k > pb)
                << c.name;
        }
        if (c.za == 1 && c.zb == 1) {
            // 1s-1s of equal exponents: e^(-p)(1 + p + p^2/3).
            const double p = a.zeta[0] * Rb;
            // Both atoms are the same element, so a single beta multiplies the overlap.
            EXPECT_NEAR(m[0].hres[0], a.beta[0] * std::exp(-p) * (1 + p + p * p / 3), 1e-13);
        }
    }
    // An atom without orbitals: no resonance, no electron-core entries, no Gaussians of its
    // own; its repulsion and exponential core term are those of an s atom.
    choose(&Se_logic::am1);
    // Both copies carry carbon's parameters and differ only in the orbital count, so any
    // difference in the results comes from that count.
    Diatomic_atom none = table_atom(6, {0, 0, 0}), s_only = none;
    none.norbs = 0;
    s_only.norbs = 1;
    const Diatomic_atom o = table_atom(8, {0.4, 1.0, 0.5});
    const double R = distance(none, o);
    Arrays x, y;
    se_diat(none, o, R, 0, x.block);
    se_diat(s_only, o, R, 0, y.block);
    EXPECT_EQ(x.wrep, y.wrep);
    for (double v : x.hres)
        EXPECT_EQ(v, 0.0);
    // Even entries are the column of the first atom, the one without orbitals.
    for (int k = 0; k < 10; ++k)
        EXPECT_EQ(x.venuc[static_cast<std::size_t>(2 * k)], 7.0);
    const double cc = none.core * o.core;
    // Repulsion, exponentials and oxygen's Gaussians cancel in the difference, leaving carbon's
    // Gaussians alone. The tolerance follows the full energy because the subtraction rounds at
    // that size.
    EXPECT_NEAR(y.block.ecore - x.block.ecore, cc * gaussians(none, 4, R) / R,
                1e-12 * std::abs(y.block.ecore));
}

TEST(SeDiat, RefusesOrbitalCountsAboveFour) {
    choose(&Se_logic::am1);
    Diatomic_atom a = table_atom(16, {0, 0, 0});
    const Diatomic_atom b = table_atom(1, {0, 0, 1.3});
    a.norbs = 9;
    // Differs from the atomic number 16, so the message shows which number it prints where.
    a.index = 12;
    Unit_capture log(6);
    Arrays x;
    const int status = exit_status_of([&] { se_diat(a, b, 1.3, 0, x.block); });
    // The text is read only after the flush, so that buffered output has reached the capture.
    units::flush_all();
    EXPECT_EQ(status, 1);
    EXPECT_NE(log.text().find("ATOM     12 (ATOMIC NUMBER =  16) HAS    9 VALENCE ORBITALS"),
              std::string::npos)
        << log.text();
    // The same refusal from the derivative routine, with the oversized atom now in second place.
    const int status2 = exit_status_of([&] { se_gdiat(b, a, 1.3, 2, x.block, x.d); });
    EXPECT_EQ(status2, 1);
}

// hcore line of the independent program's water (tests/data/nddo/mopac_water_mndo.txt): its
// O-H entries are the resonance integrals.
TEST(SeDiat, WaterResonanceAgreesWithAnIndependentProgram) {
    const std::vector<double> h = nddo_test::water_fixture_line("hcore");
    // Six orbitals, four on oxygen and one on each hydrogen, give 6 * 7 / 2 = 21 entries in the
    // lower triangle.
    ASSERT_EQ(h.size(), 21u);
    choose(&Se_logic::mndo);
    const Diatomic_atom o = table_atom(8, {0, 0, 0});
    const Diatomic_atom h2 = table_atom(1, {0.9572, 0, 0}), h3 = table_atom(1, {-0.24, 0.9266, 0});
    // Rows 5 and 6 of the lower triangle: H2 s and H3 s against O s, px, py, pz.
    const std::pair<const Diatomic_atom*, int> rows[] = {{&h2, 10}, {&h3, 15}};
    // The second member is the number of entries before the hydrogen's row: 4 * 5 / 2 = 10 and 5 *
    // 6 / 2 = 15. H2 against O px is therefore h[11], compared with hres[1].
    for (const auto& [hy, first] : rows) {
        Arrays x;
        se_diat(o, *hy, distance(o, *hy), 2, x.block);
        for (int mu = 1; mu <= 4; ++mu) {
            const double want = h[static_cast<std::size_t>(first + mu - 1)];
            // Its Bohr radius is 0.529167 A (2e-5 relative); 6 decimals printed.
            EXPECT_NEAR(x.hres[static_cast<std::size_t>(mu - 1)], want,
                        3e-5 * std::abs(want) + 1e-5)
                << first << " " << mu;
        }
    }
}

using sebomd_test::Direction;
using sebomd_test::directions;

// Tolerance of a central difference over steps h of values of size v: 1e-9 plus its rounding.
double fd_tolerance(double v, double h) {
    // Rounding in the values is magnified by 1/h. For v = 100 and h = 1e-5 the second part is
    // about 1.3e-8 and outweighs the fixed 1e-9.
    return 1e-9 + 6 * std::numeric_limits<double>::epsilon() * std::abs(v) / h;
}

TEST(SeGdiat, DerivativesMatchCentralDifferencesAndTheExchange) {
    const std::pair<std::int32_t Se_logic::*, const char*> hamiltonians[] = {
        {&Se_logic::mndo, "MNDO"},
        {&Se_logic::am1, "AM1"},
        {&Se_logic::pm3, "PM3"},
        {&Se_logic::rm1, "RM1"},
        {&Se_logic::pm3pddg, "PM3PDDG"}};
    const std::pair<int, int> pairs[] = {{1, 1}, {6, 1}, {7, 1}, {1, 8}, {6, 8}, {16, 17}};
    for (const auto& [flag, hname] : hamiltonians) {
        choose(flag);
        for (const auto& [za, zb] : pairs) {
            // A zero ucore marks an element without parameters in this Hamiltonian, so the pair is
            // left out.
            if (se_param.ucore(1, za) == 0.0 || se_param.ucore(1, zb) == 0.0)
                continue;
            for (const Direction& dir : directions) {
                const std::array<double, 3> xb = {0.2, -0.1, 0.05};
                std::array<double, 3> xa{};
                for (int c = 0; c < 3; ++c)
                    xa[static_cast<std::size_t>(c)] = xb[static_cast<std::size_t>(c)] + dir.v[c];
                const Diatomic_atom a = table_atom(za, xa), b = table_atom(zb, xb);
                const double R = distance(a, b);
                const std::string name = std::string(hname) + " " + std::to_string(za) + "-" +
                                         std::to_string(zb) + " " + dir.name;
                Arrays g, e;
                se_gdiat(a, b, R, 2, g.block, g.d);
                se_diat(a, b, R, 2, e.block);
                // Values from the derivative routine must equal those of the energy routine bit
                // for bit, so energies and gradients describe the same function.
                EXPECT_EQ(g.hres, e.hres) << name;
                EXPECT_EQ(g.wrep, e.wrep) << name;
                EXPECT_EQ(g.block.ecore, e.block.ecore) << name;
                // Central differences over +-h and +-2h (1e-5 A): the fourth-order stencil
                // leaves rounding alone at this tolerance.
                const double h = 1e-5;
                for (int c = 0; c < 3; ++c) {
                    Arrays at[4]; // -2h, -h, +h, +2h
                    const double steps[4] = {-2 * h, -h, h, 2 * h};
                    for (int s = 0; s < 4; ++s) {
                        Diatomic_atom x = a;
                        // Only the first atom moves, so the derivatives checked are those with
                        // respect to its position. R is passed separately and has to be recomputed
                        // for each step.
                        x.xyz[c] += steps[s];
                        se_diat(x, b, distance(x, b), 2, at[s].block);
                    }
                    const auto fd = [&](auto get) {
                        // For f = x the numerator is 16h - 4h = 12h, giving slope 1; for f = x^3
                        // it is 16h^3 - 16h^3 = 0, so the cubic error drops out.
                        return (8 * (get(at[2]) - get(at[1])) - (get(at[3]) - get(at[0]))) /
                               (12 * h);
                    };
                    for (std::size_t k = 0; k < 81; ++k)
                        EXPECT_NEAR(g.dhres[c][k], fd([&](const Arrays& x) { return x.hres[k]; }),
                                    fd_tolerance(g.hres[k], h))
                            << name << " hres d/d"
                            << "xyz"[c] << " " << k;
                    for (std::size_t k = 0; k < 100; ++k)
                        EXPECT_NEAR(g.dwrep[c][k], fd([&](const Arrays& x) { return x.wrep[k]; }),
                                    fd_tolerance(g.wrep[k], h))
                            << name << " wrep d/d"
                            << "xyz"[c] << " " << k;
                    // Unlike dhres and dwrep, which are compared per Å as they stand, decore is
                    // per bohr and needs the division.
                    EXPECT_NEAR(g.d.decore[c] / bohr,
                                fd([&](const Arrays& x) { return x.block.ecore; }),
                                fd_tolerance(g.block.ecore, h))
                        << name << " ecore d/d"
                        << "xyz"[c];
                }
                // Exchange: the same energy, transposed blocks, derivatives of opposite sign.
                Arrays s;
                se_gdiat(b, a, R, 2, s.block, s.d);
                EXPECT_NEAR(s.block.ecore, g.block.ecore, 1e-12 * std::abs(g.block.ecore)) << name;
                for (int c = 0; c < 3; ++c) {
                    EXPECT_NEAR(s.d.decore[c], -g.d.decore[c], 1e-11) << name;
                    for (int i = 0; i < 9; ++i)
                        for (int j = 0; j < 9; ++j) {
                            // The first atom's orbital runs fastest. For i = 0 and j = 1 the
                            // element is 9 in the original order and 1 after the exchange.
                            const auto ij = static_cast<std::size_t>(9 * j + i);
                            const auto ji = static_cast<std::size_t>(9 * i + j);
                            EXPECT_NEAR(s.hres[ji], g.hres[ij], 1e-13) << name;
                            EXPECT_NEAR(s.dhres[c][ji], -g.dhres[c][ij], 1e-12) << name;
                        }
                    for (int i = 0; i < 10; ++i)
                        for (int j = 0; j < 10; ++j) {
                            // Same layout with ten orbital pairs per atom instead of nine
                            // orbitals.
                            const auto ij = static_cast<std::size_t>(10 * j + i);
                            const auto ji = static_cast<std::size_t>(10 * i + j);
                            EXPECT_NEAR(s.wrep[ji], g.wrep[ij], 1e-12) << name;
                            EXPECT_NEAR(s.dwrep[c][ji], -g.dwrep[c][ij], 1e-11) << name;
                        }
                }
            }
        }
    }
}

// Compares modes 2 and 3 of the derivative routine, then checks the core-core derivative against
// one worked out by hand for N-H.
TEST(SeGdiat, ModeThreeSkipsTheResonanceAndKeepsVenuc) {
    choose(&Se_logic::pm3);
    const Diatomic_atom a = table_atom(7, {0.1, 0.2, 0.3}), b = table_atom(1, {0.8, -0.3, 0.9});
    const double R = distance(a, b);
    Arrays g2, g3;
    se_gdiat(a, b, R, 2, g2.block, g2.d);
    se_gdiat(a, b, R, 3, g3.block, g3.d);
    for (int c = 0; c < 3; ++c) {
        for (double v : g3.dhres[c])
            EXPECT_EQ(v, 0.0);
        EXPECT_EQ(g3.dwrep[c], g2.dwrep[c]);
        EXPECT_EQ(g3.d.decore[c], g2.d.decore[c]);
    }
    for (double v : g3.hres)
        EXPECT_EQ(v, 0.0);
    for (double v : g3.venuc)
        EXPECT_EQ(v, 7.0);
    // The N-H rule's extra term: with f = 1 + R e_N + e_H the R-derivative holds e_N itself.
    const double u = (a.xyz[0] - b.xyz[0]) / R;
    const double en = std::exp(-a.alpha * R), eh = std::exp(-b.alpha * R);
    const double gamma = g2.wrep[0], dgamma = g2.dwrep[0][0] / u; // along R
    double dg = 0, gs = 0;
    for (const Diatomic_atom* x : {&a, &b})
        for (int m = 0; m < 2; ++m) {
            // Sums the Gaussians and their R-derivatives with the same cut at 25 as the energy.
            const double d = R - x->gauss_m[m], arg = x->gauss_l[m] * d * d;
            if (arg < 25) {
                gs += x->gauss_k[m] * std::exp(-arg);
                dg += -2 * x->gauss_l[m] * d * x->gauss_k[m] * std::exp(-arg);
            }
        }
    // The product rule on R en gives en - R alpha en; hydrogen's exponential has no factor R and
    // gives only its alpha term.
    const double f = 1 + R * en + eh, df = en - R * a.alpha * en - b.alpha * eh;
    // Product rule on f gamma and quotient rule on the Gaussian sum over R, whose derivative is dg
    // / R - gs / R^2.
    const double want = a.core * b.core * (df * gamma + f * dgamma + dg / R - gs / (R * R));
    EXPECT_NEAR(g2.d.decore[0] / bohr / u, want, 1e-9 * std::abs(want));
}

} // namespace

// Per-atom, per-type and per-pair NDDO parameters of the sp methods.
#include "xjq/qm2_atom_params.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kestro/qmmm/tests/method_flags.h"
#include "lib/tests/unit_capture.h"

namespace kestro {
namespace {

using namespace qm2_load_params;
using qm2_parameters::tables;
using qmmm_test::method;
using Ints = std::vector<std::int32_t>;

// Record and method set come back together. The expected numbers are read from the global tables,
// so a test must compare them before another fill changes those tables.
struct Filled {
    qm2_params_module::Qm2_params_type p;
    Method_set m;
};

// The record of a QM region (atoms by atomic number; types in order of first appearance).
Filled fill(std::string_view name, const Ints& atoms, std::int32_t qmmm_int = 1,
            bool opnq = false) {
    const auto q = method(name);
    // The tables have to be set for this method first: method_set and the loaders below read them,
    // and methods such as PM3-CARB1 overwrite entries of the PM3 set.
    qm2_parameters::initializeparameter(q);
    Ints types;
    // A linear search keeps the order of first appearance, so atoms {6, 1, 1} give types {6, 1},
    // and type indices in the tests can be read off the atom list.
    for (const int z : atoms)
        if (std::find(types.begin(), types.end(), z) == types.end())
            types.push_back(z);
    Filled f;
    f.m = method_set(tables, q);
    // Sizes come from the types and atoms. The MMX flag is raised for qmmm_int 3 and 4, the two
    // settings whose mmx_ arrays the tests read.
    qm2_params_module::allocate_qm2_params_type(f.p, static_cast<int>(types.size()),
                                                static_cast<int>(atoms.size()), q,
                                                qmmm_int == 3 || qmmm_int == 4, opnq);
    per_atom_parameters(f.p, f.m, tables, atoms, qmmm_int);
    sp_type_parameters(f.p, f.m, tables, q, types, qmmm_int);
    if (opnq)
        opnq_parameters(f.p, tables, types);
    return f;
}

// Reads entry r of atom i from an array stored column by column, both counted from 1. With 6 rows,
// r = 1 and i = 2 give element 6 * 1 + 1 = 7.
double row(const Allocatable<double>& a, int rows, int r, int i) {
    return a(std::int64_t{rows} * (i - 1) + r);
}

TEST(AtomParameters, IsolatedAtomEnergyAndMultipolesOfHandValues) {
    Filled f = fill("PM3", {8, 6, 1});
    const auto& o = tables.pm3;
    // Oxygen has 2 s and 4 p electrons, so gsp counts 2 * 4 = 8. The gpp and gp2 factors, -0.5 and
    // 6.5, add up to the 4 * 3 / 2 = 6 pairs of p electrons.
    const double eisol_o = 2 * o.uss(8) + 4 * o.upp(8) + o.gss(8) + 8 * o.gsp(8) - 0.5 * o.gpp(8) +
                           6.5 * o.gp2(8) - 4 * o.hsp(8);
    EXPECT_DOUBLE_EQ(
        eisol_formula(2, 4, o.uss(8), o.upp(8), o.gss(8), o.gsp(8), o.gpp(8), o.gp2(8), o.hsp(8)),
        eisol_o);
    // The record keeps one constant for the whole region: the isolated-atom energies summed over
    // the atoms, times -23.061.
    double sum = 0;
    for (const int z : {8, 6, 1})
        sum += eisol_formula(tables.ios(z), tables.iop(z), o.uss(z), o.upp(z), o.gss(z), o.gsp(z),
                             o.gpp(z), o.gp2(z), o.hsp(z));
    EXPECT_NEAR(f.p.heat_of_form_const, -23.061 * sum, 1e-9);

    // Carbon, n = 2: DD = 5 (4 zs zp)^2.5 / ((zs + zp)^6 sqrt 3), QQ = sqrt(30/20) / zp.
    const double zs = o.s_orb_exp(6), zp = o.p_orb_exp(6);
    EXPECT_NEAR(row(f.p.atom_multipole, 6, 1, 2),
                5 * std::pow(4 * zs * zp, 2.5) / (std::pow(zs + zp, 6) * std::sqrt(3.0)), 1e-15);
    EXPECT_NEAR(row(f.p.atom_multipole, 6, 2, 2), std::sqrt(1.5) / zp, 1e-15);
    // 13.605 is half of 27.21, so this term is 0.5 / (gss / 27.21), the same shape as the ad and
    // aq terms checked further down.
    EXPECT_NEAR(row(f.p.atom_multipole, 6, 3, 2), 13.605 / o.gss(6), 1e-15);
    // Hydrogen: no p shell.
    EXPECT_EQ(row(f.p.atom_multipole, 6, 1, 3), 0.0);
    EXPECT_EQ(row(f.p.atom_multipole, 6, 2, 3), 0.0);
    const double am = 13.605 / o.gss(1);
    // With no p shell there is no dipole or quadrupole equation to solve, so rows 4 and 5 repeat
    // the monopole term of row 3.
    for (int r = 3; r <= 5; ++r)
        EXPECT_EQ(row(f.p.atom_multipole, 6, r, 3), am) << r;
    // Row 4 of the one-centre integrals holds gp2 already multiplied by 1.25, not the table value.
    EXPECT_EQ(row(f.p.atom_onec_2e, 5, 4, 1), 1.25 * o.gp2(8));
    EXPECT_EQ(f.p.atom_alpha(2), o.alp(6));
    EXPECT_EQ(row(f.p.atom_uspd, 3, 2, 1), o.upp(8));
}

// Root of f(x) = target on a bracket where f rises through it.
template <class F> double bisect(F f, double target, double lo, double hi) {
    // Both ends are checked because bisection needs the target between them. These checks do not
    // stop the test, so after a failure the loop still runs and closes in on one end.
    EXPECT_LT(f(lo), target);
    EXPECT_GT(f(hi), target);
    // No tolerance is needed: 200 halvings shrink a bracket of 1e3 far below the spacing of
    // doubles, and further rounds leave the result as it is.
    for (int i = 0; i < 200; ++i) {
        const double mid = 0.5 * (lo + hi);
        (f(mid) < target ? lo : hi) = mid;
    }
    return 0.5 * (lo + hi);
}

// Solves the defining equations again by bisection, independently of the secant search, and
// compares the results for the supported elements of three methods.
TEST(AtomParameters, AdditiveTermsAreRootsOfTheirEquations) {
    for (const char* name : {"MNDO", "AM1", "PM3"}) {
        qm2_parameters::initializeparameter(method(name));
        const Method_set m = method_set(tables, method(name));
        const auto& s = *m.set;
        // Hydrogen is left out because it has no p shell and therefore no roots to find.
        for (int z = 2; z <= qm2_parameters::nelements; ++z) {
            if (!s.supported(z))
                continue;
            SCOPED_TRACE(std::string(name) + " Z " + std::to_string(z));
            const Multipole mp =
                multipole_parameters(z, s.gss(z), s.gpp(z), s.gp2(z), s.hsp(z), s.s_orb_exp(z),
                                     s.p_orb_exp(z), tables.nsshell(z));
            const double dd = mp.dd, qq = mp.qq;
            // The function is close to 0 at tiny v and rises steadily, since its slope is 0.5 -
            // 0.5 (1 + 4 dd^2 v^2)^-1.5. A positive hsp thus has a single root, and ad is half its
            // inverse.
            const double x = bisect(
                [dd](double v) { return 0.5 * v - 0.5 / std::sqrt(4 * dd * dd + 1 / (v * v)); },
                s.hsp(z) / 27.21, 1e-12, 1e3);
            EXPECT_NEAR(mp.ad, 0.5 / x, 1e-8 * mp.ad);
            // The floor of 0.1 keeps the target positive when gpp hardly exceeds gp2 or falls
            // below it. For example, a half difference of 0.05 is raised to 0.1; a negative target
            // would have no root in the bracket.
            const double g = std::max(0.5 * (s.gpp(z) - s.gp2(z)), 0.1);
            const double y = bisect(
                [qq](double v) {
                    return 0.25 * v - 0.5 / std::sqrt(4 * qq * qq + 1 / (v * v)) +
                           0.25 / std::sqrt(8 * qq * qq + 1 / (v * v));
                },
                g / 27.21, 1e-12, 1e3);
            EXPECT_NEAR(mp.aq, 0.5 / y, 1e-8 * mp.aq);
        }
    }
}

TEST(AtomParameters, SecantStopsOnAFlatFunction) {
    // A constant 1.0 cannot reach the target 2.0, and its zero slope would make a secant update
    // divide by zero. The search must end at 0.54, which is 0.04 above the start value.
    EXPECT_EQ(secant_root([](double) { return 1.0; }, 2.0, 0.5), 0.54);
    // A straight line is solved by the first update.
    EXPECT_DOUBLE_EQ(secant_root([](double x) { return 3 * x; }, 1.5, 0.1), 0.5);
}

TEST(TypeParameters, PairsWeightsOverridesAndCopies) {
    // Types are H = 1 and C = 2, and pair (i, j) sits at 2 (j - 1) + i, so (1, 2) is element 3 and
    // (2, 1) is element 2. The weights are core charge shares, 1/5 and 4/5.
    Filled pddg = fill("PDDG-PM3", {1, 6});
    const auto& s = tables.pddgpm3;
    // (H, C) at (1, 2): weights 0.2 and 0.8; (C, H) at (2, 1): 0.8 and 0.2.
    EXPECT_NEAR(pddg.p.pddg_c11(3), s.pddgc1(1) * 0.2 + s.pddgc1(6) * 0.8, 1e-15);
    EXPECT_NEAR(pddg.p.pddg_c12(2), s.pddgc1(6) * 0.8 + s.pddgc2(1) * 0.2, 1e-15);
    // Two atoms of one type weigh 0.5 each, so mixing c1 with c2 gives the same value in either
    // order, as the next check expects.
    EXPECT_DOUBLE_EQ(pddg.p.pddg_c12(1), 0.5 * (s.pddgc1(1) + s.pddgc2(1)));
    EXPECT_EQ(pddg.p.pddg_c21(1), pddg.p.pddg_c12(1));
    // beta_sp is not symmetric: it adds the s value of the first type to the p value of the
    // second.
    EXPECT_EQ(pddg.p.beta_sp(3), s.betas(1) + s.betap(6));
    EXPECT_EQ(pddg.p.beta_sp(2), s.betas(6) + s.betap(1));
    EXPECT_EQ(pddg.p.beta_ss(1), 2 * s.betas(1));
    EXPECT_EQ(pddg.p.atom_pddg_e2(2), s.pddge2(6));
    // For PDDG-PM3 the atomic energies come straight from the elec_eng table instead of
    // eisol_formula.
    EXPECT_NEAR(pddg.p.heat_of_form_const, -23.061 * (s.elec_eng(1) + s.elec_eng(6)), 1e-9);

    // Filling for PM3-CARB1 copies its H and O values into the PM3 set, while carbon keeps its PM3
    // alpha. Types are O, H, C, so beta_ss(5) is the H-H pair of a 3 by 3 matrix.
    Filled carb1 = fill("PM3-CARB1", {8, 1, 6});
    EXPECT_EQ(tables.pm3.betas(1), tables.pm3carb1.betas(1));
    EXPECT_EQ(tables.pm3.betap(8), tables.pm3carb1.betap(8));
    EXPECT_EQ(carb1.p.beta_ss(5), 2 * tables.pm3carb1.betas(1));
    EXPECT_EQ(row(carb1.p.atom_uspd, 3, 1, 2), tables.pm3carb1.uss(1));
    EXPECT_EQ(carb1.p.atom_alpha(1), tables.pm3carb1.alp(8));
    EXPECT_EQ(carb1.p.atom_alpha(3), tables.pm3.alp(6));
    // Setting up plain PM3 must undo those copies, or a later PM3 run would use the carbohydrate
    // values. This has to follow the checks above, which rely on the copies.
    qm2_parameters::initializeparameter(method("PM3"));
    EXPECT_NE(tables.pm3.betas(1), tables.pm3carb1.betas(1));

    Filled mais = fill("PM3-MAIS", {17, 1, 8});
    for (int a = 1; a <= 3; ++a)
        for (int b = 1; b <= 3; ++b)
            for (int k = 1; k <= 3; ++k) {
                const int za = Ints{17, 1, 8}[a - 1], zb = Ints{17, 1, 8}[b - 1];
                // Element of a 3 by 3 by 3 array with the first index running fastest: (1, 2, 3)
                // gives (2 * 3 + 1) * 3 + 1 = 22.
                const auto at = [](int i, int j, int kk) {
                    return ((kk - 1) * 3 + (j - 1)) * 3 + i;
                };
                EXPECT_EQ(mais.p.mais_beta_ab(at(a, b, k)), mais.p.mais_beta_ab(at(b, a, k)));
                // The table is addressed with the larger atomic number first, so H-O and O-H both
                // read entry (8, 1, k) and the record becomes symmetric.
                EXPECT_EQ(mais.p.mais_gamma_ab(at(a, b, k)),
                          tables.gamab_pm3mais(std::max(za, zb), std::min(za, zb), k));
            }

    // Carbon has OPNQ values and silicon has none. A type without them is flagged 0 and its
    // numbers stay zero rather than stopping the run.
    Filled opnq = fill("PM3", {6, 14}, 1, true);
    EXPECT_EQ(opnq.p.opnq_supported(1), 1);
    EXPECT_EQ(opnq.p.opnq_neff(1), 2.657);
    EXPECT_EQ(opnq.p.opnq_supported(2), 0);
    EXPECT_EQ(opnq.p.opnq_s(2), 0.0);

    // Setting 4 selects the PM3/MMX2 values and setting 3 the PM3/MM* values; hydrogen has a zero
    // rho under the latter.
    Filled mmx = fill("PM3", {1, 16}, 4);
    EXPECT_EQ(mmx.p.mmx_rho(2), 0.268);
    EXPECT_EQ(mmx.p.mmx_scale_f2(2), 3.748);
    Filled mmstar = fill("PM3", {1, 8}, 3);
    EXPECT_EQ(mmstar.p.mmx_rho(1), 0.0);
    EXPECT_EQ(mmstar.p.mmx_scale_f1(2), 2.2);
}

TEST(TypeParameters, ElementsAMethodCannotTakeStop) {
    struct Case {
        const char* name;
        const char* method;
        Ints atoms;
        std::int32_t qmmm_int;
        std::string out; // empty: passes
    };
    // Builds the text expected when the per-atom check fails. The index is the position in the
    // region, not the type, so tin in {6, 1, 50} is reported as atom 3.
    auto per_atom = [](const char* m, int i, int z, const char* hint_name) {
        return ffmt::format("(a,i6,a,i4,a)",
                            {"QMMM: Atom number: ", i, " has atomic number ", z, "."}) +
               "\nQMMM: There are no " + m + " parameters for this element. Sorry.\n" +
               " KESTRO BOMB in subroutine qm2_load_params_and_allocate\n UNSUPPORTED ELEMENT\n "
               "QM " +
               hint_name + " NOT AVAILABLE FOR THIS ATOM\n";
    };
    // The two helium rows differ just in qmmm_int: PM6 refuses the element with QM-MM
    // electrostatics on and accepts it with them off. The PM3/MM* and PM3/MMX2 messages name the
    // element without an atom number.
    const Case cases[] = {
        {"Mg under AM1/D (no published values here)",
         "AM1/D",
         {1, 12},
         1,
         per_atom("AM1D", 2, 12, "AM1D")},
        {"Mg under AM1", "AM1", {1, 12}, 1, ""},
        {"every element under PDDG/PM3(08)",
         "PDDGPM3_08",
         {6},
         1,
         per_atom("PDDG-PM3_08", 1, 6, "PDDG-PM3_08")},
        {"tin under MNDO", "MNDO", {6, 1, 50}, 1, per_atom("MNDO", 3, 50, "MNDO")},
        {"He under PM6 with QM-MM electrostatics", "PM6", {1, 2}, 1, per_atom("PM6", 2, 2, "PM6")},
        {"He under PM6 without QM-MM electrostatics", "PM6", {1, 2}, 0, ""},
        {"sulfur without PM3/MM* values",
         "PM3",
         {1, 16},
         3,
         "QMMM: Atom with atomic number   16.\n"
         "QMMM: There are no PM3/MM* parameters for this element. Sorry.\n"
         " KESTRO BOMB in subroutine qm2_load_params_and_allocate\n UNSUPPORTED ELEMENT\n"
         " QM PM3/MM* NOT AVAILABLE FOR THIS ATOM\n"},
        {"phosphorus without PM3/MMX2 values",
         "PM3",
         {15},
         4,
         "QMMM: Atom with atomic number   15.\n"
         "QMMM: There are no PM3/MMX2 parameters for this element. Sorry.\n"
         " KESTRO BOMB in subroutine qm2_load_params\n UNSUPPORTED ELEMENT\n"
         " QM PM3/MMX2 NOT AVAILABLE FOR THIS ATOM\n"},
        {"carbon without PM3-MAIS values",
         "PM3-MAIS",
         {1, 6},
         1,
         "QMMM: Atom number:      2 has atomic number    6.\n"
         "QMMM: There are no PM3-MAIS parameters for atomic number    6. Sorry.\n"
         " KESTRO BOMB in subroutine qm2_load_params_and_allocate\n UNSUPPORTED ELEMENT\n"
         " QM PM3-MAIS NOT AVAILABLE FOR THIS ATOM\n"},
    };
    for (const Case& c : cases) {
        testing::Unit_capture log(6);
        const int status = testing::exit_status_of([&] { fill(c.method, c.atoms, c.qmmm_int); });
        // The helper gives -1 when the call returns normally and 1 when it stops the program. The
        // text check below also makes sure that an accepted element prints nothing.
        EXPECT_EQ(status, c.out.empty() ? -1 : 1) << c.name;
        EXPECT_EQ(log.text(), c.out) << c.name;
    }
}

} // namespace
} // namespace kestro

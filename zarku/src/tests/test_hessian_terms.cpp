// The explicit Hessian terms of small molecules, each phase alone with the SCF density and the
// energy-weighted density held fixed, against central differences of the engine's matching
// gradient term; and the two-electron gradient of one quartet against the engine's gradient.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "lib/mexit.h"
#include "zarku/src/hessian_cphf_detail.h"
#include "zarku/src/hessian_eri_second.h"
#include "zarku/src/hessian_terms.h"
#include "zarku/src/modules/basis.h"
#include "zarku/src/modules/calculated.h"
#include "zarku/src/modules/eri_grad.h"
#include "zarku/src/modules/files_names.h"
#include "zarku/src/modules/grad_closed.h"
#include "zarku/src/modules/grad_open.h"
#include "zarku/src/modules/tests/finite_difference.h"
#include "zarku/src/modules/tests/unit_capture.h"
#include "zarku/src/subs/energy.h"
#include "zarku/src/subs/eri_screen.h"
#include "zarku/src/subs/tests/scf_test_support.h"
#include "zarku/src/tests/hessian_scf.h"

namespace zarku {
namespace {

namespace bas = zarku_basis_module;
namespace grad = zarku_cshell_gradient_module;
namespace mol = zarku_molspec_module;
using zarku_calculated_module::zarku_qm_struct;
using zarku_method_module::zarku_method;

using testing::formaldehyde;
using testing::scf;

// Each displaced geometry needs this again, because the integral tables and cutoffs would
// otherwise belong to the positions of the previous call. gradient_term calls it for itself;
// phase_hessian does not, so a test calls it between scf and phase_hessian.
void geometry_tables() {
    zarku_cshell_eri_module::get_eri_precomputables();
    zarku_cutoff_module::schwarzoff();
    // The density cutoff follows the kind of SCF that was run; the two steps above are the same
    // for both.
    if (zarku_method.unrst)
        zarku_cutoff_module::oshell_density_cutoff();
    else
        zarku_cutoff_module::cshell_density_cutoff();
}

// two_electron: the reference walk, one function quartet at a time; shell_quartets: the
// shell-quartet road of the Hessian job.
enum class Phase { one_electron, attraction, two_electron, shell_quartets };

// The Hessian phase into the record's Hessian.
void run_phase(Phase phase) {
    switch (phase) {
    case Phase::one_electron:
        hess1elec();
        break;
    case Phase::attraction:
        hessnucattr();
        break;
    case Phase::two_electron:
        // The walk supplies the indices and the density weight w, so hess2elec needs nothing but
        // one quartet at a time and adds w times its second derivatives. as_const picks the
        // read-only view of the density.
        hessian_detail::for_each_weighted_quartet(
            bas::nbasis, std::as_const(zarku_qm_struct.dense).view(),
            [](int i, int j, int k, int l, double w) { hess2elec(i, j, k, l, w); });
        break;
    case Phase::shell_quartets:
        // This road takes the target matrix as an argument, while the other phases reach the
        // record's Hessian by themselves.
        eri_hessian(zarku_qm_struct.hessian.view());
        break;
    }
}

// The matching gradient term of the engine at the current positions, the densities fixed.
std::vector<double> gradient_term(Phase phase) {
    geometry_tables();
    // Zeroed on each call so that the result holds this one term alone, with nothing left from the
    // displacement before.
    zarku_qm_struct.gradient.allocate(3 * mol::natom);
    zarku_qm_struct.gradient.zero();
    switch (phase) {
    case Phase::one_electron:
        if (zarku_method.unrst)
            zarku_oshell_gradient_module::get_oshell_kinetic_grad();
        else
            grad::get_cshell_kinetic_grad();
        break;
    case Phase::attraction:
        grad::attraction_gradient();
        break;
    // Both phases are roads to the same second derivative, so they share one reference gradient.
    case Phase::two_electron:
    case Phase::shell_quartets:
        scf_eri_gradient(zarku_method.unrst);
        break;
    }
    // Returned as a copy: the next call zeroes the record, and the difference formula needs four
    // displaced gradients side by side.
    return {zarku_qm_struct.gradient.begin(), zarku_qm_struct.gradient.end()};
}

// The value is exact in binary, so the mark can be compared for equality, and a phase that adds to
// the upper triangle shows up.
constexpr double untouched = 1234.5;

// The phase on a Hessian whose lower triangle is zero and whose upper triangle holds a mark;
// checks that the mark and the basis power table survive, then mirrors.
std::vector<double> phase_hessian(Phase phase) {
    const int n = 3 * mol::natom;
    // The matrix is made anew, and only the mark is written below. The lower triangle keeps the
    // zeros of the new matrix, which the phase adds to.
    zarku_qm_struct.hessian.release();
    zarku_qm_struct.hessian.allocate(n, n);
    auto h = zarku_qm_struct.hessian.view();
    for (int c = 1; c <= n; ++c)
        for (int r = 1; r < c; ++r)
            h(r, c) = untouched;
    // A copy by value, taken before the phase runs. A phase that changes a power and does not put
    // it back would spoil the integrals evaluated after it.
    const std::vector<int> itype = bas::itype;
    run_phase(phase);
    EXPECT_EQ(bas::itype, itype);
    std::vector<double> full(static_cast<std::size_t>(n) * n);
    for (int c = 1; c <= n; ++c)
        for (int r = 1; r <= n; ++r) {
            if (r < c) {
                EXPECT_EQ(h(r, c), untouched) << "upper element (" << r << ", " << c << ")";
            }
            // Packed by columns, element (r, c) at (r - 1) + n (c - 1). With n = 9, element (2, 3)
            // goes to index 19 and is read from h(3, 2), since h(2, 3) holds only the mark.
            full[static_cast<std::size_t>((r - 1) + n * (c - 1))] = r >= c ? h(r, c) : h(c, r);
        }
    return full;
}

// Shared by both parameterised Hessian suites. ShellQuartetHessian runs its two roads whatever the
// phase field says.
struct Case {
    const char* name;
    const char* basis;
    // Only the address is kept, so the atom list must outlive the tests; the lists used here are
    // named objects, not temporaries.
    const std::vector<testing::Atom>* atoms;
    // All electrons of a restricted case, but the alpha electrons alone once nelecb is given: the
    // water cation is 5 and 4, nine electrons in all.
    int nelec;
    Phase phase;
    int nelecb = -1; // unrestricted when >= 0
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in failure messages;
// without it the raw bytes of the struct would appear.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class HessianPhase : public ::testing::TestWithParam<Case> {};

// The explicit Hessian is computed once at the undisplaced geometry, then each coordinate in turn
// is moved and the gradient term taken again. No SCF runs in between, so the densities stay those
// of the start geometry and the orbital response stays out of the differences.
TEST_P(HessianPhase, IsTheDifferenceOfItsGradientTerm) {
    const Case& c = GetParam();
    scf(c.basis, *c.atoms, c.nelec, c.nelecb);
    geometry_tables();
    const std::vector<double> H = phase_hessian(c.phase);
    const int n = 3 * mol::natom;
    for (int col = 1; col <= n; ++col) {
        // translational invariance of the phase alone
        for (int i = 0; i < 3; ++i) {
            // Moving the whole molecule leaves the term unchanged, so in each column the entries
            // of one direction sum to zero over the atoms. For water, direction 1 of column 1 adds
            // indices 0, 3 and 6. No differencing enters, which allows the tighter bound.
            double sum = 0.0;
            for (int X = 0; X < mol::natom; ++X)
                sum += H[static_cast<std::size_t>(3 * X + i + n * (col - 1))];
            EXPECT_NEAR(sum, 0.0, 1e-10) << "direction " << i + 1 << ", column " << col;
        }
        // fourth-order central difference of every gradient entry, h = 1e-4 bohr
        double& x = mol::xyz[static_cast<std::size_t>(col - 1)];
        const double x0 = x, h = 1e-4;
        auto at = [&](double s) {
            // x refers to the engine's own coordinate, so this moves the atom. Each position is
            // set from x0 and not from the last one, so the order of the four calls does not
            // matter and no rounding builds up.
            x = x0 + s;
            return gradient_term(c.phase);
        };
        const std::vector<double> p1 = at(h), m1 = at(-h), p2 = at(2 * h), m2 = at(-2 * h);
        // Without this the next columns would be differenced about a shifted geometry, while H
        // belongs to the original one.
        x = x0;
        for (int r = 1; r <= n; ++r) {
            const auto k = static_cast<std::size_t>(r - 1);
            // The weights cancel the cubic error of the plain difference. For f = x the formula
            // gives (16h - 4h) / 12h = 1; for f = x^3 at zero it gives 16h^3 - 16h^3 = 0.
            const double want = (8 * (p1[k] - m1[k]) - (p2[k] - m2[k])) / (12 * h);
            // Dividing by 12h magnifies rounding: an error of 1e-12 in each gradient entry can
            // reach about 1.5e-8 here, so this bound cannot be as tight as that of the sum above.
            EXPECT_NEAR(H[k + static_cast<std::size_t>(n) * (col - 1)], want, 1e-7)
                << "element (" << r << ", " << col << ")";
        }
    }
}

// Formaldehyde in 6-31G* has no entry for the reference walk; the sampled quartet test further
// down covers that pair. Names must be unique within the list, because they become test names.
const std::vector<Case> cases = {
    {"WaterSto3gOneElectron", "STO-3G.BAS", &testing::asymmetric_water, 10, Phase::one_electron},
    {"WaterSto3gAttraction", "STO-3G.BAS", &testing::asymmetric_water, 10, Phase::attraction},
    {"WaterSto3gTwoElectron", "STO-3G.BAS", &testing::asymmetric_water, 10, Phase::two_electron},
    {"Water631GsOneElectron", "6-31GS.BAS", &testing::asymmetric_water, 10, Phase::one_electron},
    {"Water631GsAttraction", "6-31GS.BAS", &testing::asymmetric_water, 10, Phase::attraction},
    {"Water631GsTwoElectron", "6-31GS.BAS", &testing::asymmetric_water, 10, Phase::two_electron},
    {"FormaldehydeSto3gOneElectron", "STO-3G.BAS", &formaldehyde, 16, Phase::one_electron},
    {"FormaldehydeSto3gAttraction", "STO-3G.BAS", &formaldehyde, 16, Phase::attraction},
    {"FormaldehydeSto3gTwoElectron", "STO-3G.BAS", &formaldehyde, 16, Phase::two_electron},
    {"Formaldehyde631GsOneElectron", "6-31GS.BAS", &formaldehyde, 16, Phase::one_electron},
    {"Formaldehyde631GsAttraction", "6-31GS.BAS", &formaldehyde, 16, Phase::attraction},
    {"WaterSto3gShellQuartets", "STO-3G.BAS", &testing::asymmetric_water, 10,
     Phase::shell_quartets},
    {"Formaldehyde631GsShellQuartets", "6-31GS.BAS", &formaldehyde, 16, Phase::shell_quartets},
    {"WaterCation631GsUnrestrictedShellQuartets", "6-31GS.BAS", &testing::asymmetric_water, 5,
     Phase::shell_quartets, 4},
    // the total density and both spins' energy-weighted densities of an unrestricted SCF
    {"WaterCation631GsUnrestrictedOneElectron", "6-31GS.BAS", &testing::asymmetric_water, 5,
     Phase::one_electron, 4},
    {"WaterCation631GsUnrestrictedAttraction", "6-31GS.BAS", &testing::asymmetric_water, 5,
     Phase::attraction, 4},
};

// GoogleTest accepts only letters, digits and underscores in these names, so a new case must keep
// to them.
INSTANTIATE_TEST_SUITE_P(Molecules, HessianPhase, ::testing::ValuesIn(cases),
                         [](const auto& info) { return std::string(info.param.name); });

// The shell-quartet road against the reference walk over the recursive primitive integrals,
// element by element: s and p shells, the sp shells and d functions of 6-31G*, and the spin
// densities of an unrestricted SCF.
class ShellQuartetHessian : public ::testing::TestWithParam<Case> {};

// Both roads work at one geometry with one density, so the bound can be far below that of the
// difference test.
TEST_P(ShellQuartetHessian, EqualsTheReferenceWalk) {
    const Case& c = GetParam();
    scf(c.basis, *c.atoms, c.nelec, c.nelecb);
    geometry_tables();
    const int n = 3 * mol::natom;
    const std::vector<double> fast = phase_hessian(Phase::shell_quartets);
    // The reference goes into a buffer of its own, through a view with the column order of
    // phase_hessian, so the two results can be compared at the same index.
    std::vector<double> reference(static_cast<std::size_t>(n) * n, 0.0);
    hessian_detail::eri_hessian_reference(kestro::View2<double>(reference.data(), n, n));
    double largest = 0.0;
    // Only the lower triangle is compared; phase_hessian fills the upper one by mirroring, so it
    // would add no information.
    for (int col = 1; col <= n; ++col)
        for (int r = col; r <= n; ++r) {
            const auto k = static_cast<std::size_t>((r - 1) + n * (col - 1));
            EXPECT_NEAR(fast[k], reference[k], 1e-11) << "element (" << r << ", " << col << ")";
            largest = std::max(largest, std::abs(reference[k]));
        }
    // Two matrices of zeros would agree as well; this makes sure there was something to compare.
    EXPECT_GT(largest, 0.1);
}

// The phase is not read by this suite, but it stands before nelecb in the struct, so the
// unrestricted case has to fill it.
INSTANTIATE_TEST_SUITE_P(
    Molecules, ShellQuartetHessian,
    ::testing::Values(
        Case{"WaterSto3g", "STO-3G.BAS", &testing::asymmetric_water, 10, Phase::shell_quartets},
        Case{"Water631Gs", "6-31GS.BAS", &testing::asymmetric_water, 10, Phase::shell_quartets},
        Case{"WaterCation631GsUnrestricted", "6-31GS.BAS", &testing::asymmetric_water, 5,
             Phase::shell_quartets, 4}),
    [](const auto& info) { return std::string(info.param.name); });

// Every term of a lone atom has all its centres on the atom.
TEST(HessianTerms, OneAtomAddsNothing) {
    // The atom sits off the origin with three different coordinates, so a zero cannot come from a
    // coordinate that happens to vanish.
    scf("6-31GS.BAS", {{10, 0.3, -0.2, 0.4}}, 10);
    geometry_tables();
    for (Phase phase : {Phase::one_electron, Phase::attraction, Phase::two_electron}) {
        const std::vector<double> H = phase_hessian(phase);
        // Exact equality is meant: one-centre contributions must be left out or cancel to the last
        // bit, not merely come out small.
        for (double x : H)
            EXPECT_EQ(x, 0.0);
    }
    // This test has made no gradient so far, and grad2elec adds to what it finds, so the three
    // entries are made and cleared first.
    zarku_qm_struct.gradient.allocate(3);
    zarku_qm_struct.gradient.zero();
    hessian_detail::for_each_weighted_quartet(
        bas::nbasis, std::as_const(zarku_qm_struct.dense).view(),
        [](int i, int j, int k, int l, double w) { grad2elec(i, j, k, l, w); });
    for (double g : zarku_qm_struct.gradient)
        EXPECT_EQ(g, 0.0);
}

// The quartet walk over grad2elec is the two-electron gradient; every quartet's updates add up
// to no net force.
class QuartetGradient : public ::testing::TestWithParam<const char*> {};

TEST_P(QuartetGradient, WalkIsTheEngineTwoElectronGradient) {
    scf(GetParam(), testing::asymmetric_water, 10);
    // Besides the reference values this builds the geometry tables and allocates the gradient that
    // the walk below reuses. The result is a copy, so clearing the record does not touch it.
    const std::vector<double> want = gradient_term(Phase::two_electron);
    auto& g = zarku_qm_struct.gradient;
    g.zero();
    const auto n = static_cast<std::size_t>(g.size());
    std::vector<double> before(n);
    double largest_net = 0.0;
    hessian_detail::for_each_weighted_quartet(
        bas::nbasis, std::as_const(zarku_qm_struct.dense).view(),
        [&](int i, int j, int k, int l, double w) {
            // The snapshot isolates what this one quartet adds, since grad2elec accumulates into
            // the running total.
            before.assign(g.begin(), g.end());
            grad2elec(i, j, k, l, w);
            for (std::size_t x = 0; x < 3; ++x) {
                double net = 0.0;
                // Every third entry belongs to the same direction: for water and x = 0 these are
                // entries 0, 3 and 6.
                for (std::size_t e = x; e < n; e += 3)
                    net += g.data()[e] - before[e];
                largest_net = std::max(largest_net, std::abs(net));
            }
        });
    // Tested on the worst single quartet, because errors of opposite sign in different quartets
    // could cancel in the total gradient.
    EXPECT_LT(largest_net, 1e-14);
    for (std::size_t e = 0; e < n; ++e)
        EXPECT_NEAR(g.data()[e], want[e], 1e-12) << "entry " << e + 1;
}

INSTANTIATE_TEST_SUITE_P(Bases, QuartetGradient, ::testing::Values("STO-3G.BAS", "6-31GS.BAS"),
                         [](const auto& info) {
                             // The file names contain a hyphen and a dot, which GoogleTest does
                             // not allow in test names. Any name not starting with S maps to the
                             // same text, so a third basis would need its own branch.
                             return std::string(info.param[0] == 'S' ? "Sto3g" : "Basis631Gs");
                         });

// Formaldehyde in 6-31G* has too many quartets for the whole walk here: every 127th quartet of
// the walk, with its SCF weight, against central differences of the same quartets' grad2elec
// (which the walk test above ties to the engine's gradient).
TEST(HessianTerms, SampledQuartetsOfFormaldehyde631GsAreDifferencesOfTheirGradient) {
    scf("6-31GS.BAS", formaldehyde, 16);
    const auto D = std::as_const(zarku_qm_struct.dense).view();
    // The weight is stored with the indices, so the displaced gradients use the weights of the
    // start geometry and the density counts as fixed.
    struct Weighted {
        int i, j, k, l;
        double w;
    };
    std::vector<Weighted> sample;
    long visited = 0;
    hessian_detail::for_each_weighted_quartet(bas::nbasis, D,
                                              [&](int i, int j, int k, int l, double w) {
                                                  // The counter is tested before it is raised, so
                                                  // quartets 0, 127, 254 and so on of the walk are
                                                  // kept, the first one included.
                                                  if (visited++ % 127 == 0)
                                                      sample.push_back({i, j, k, l, w});
                                              });
    const int n = 3 * mol::natom;
    zarku_qm_struct.hessian.release();
    zarku_qm_struct.hessian.allocate(n, n);
    for (const Weighted& q : sample)
        hess2elec(q.i, q.j, q.k, q.l, q.w);
    const auto h = zarku_qm_struct.hessian.view();
    // Sums the same quartets with the same weights at each geometry, so the selection cannot
    // change between displacements and add a jump to the difference.
    auto gradient = [&] {
        zarku_qm_struct.gradient.allocate(n);
        zarku_qm_struct.gradient.zero();
        for (const Weighted& q : sample)
            grad2elec(q.i, q.j, q.k, q.l, q.w);
        return std::vector<double>(zarku_qm_struct.gradient.begin(),
                                   zarku_qm_struct.gradient.end());
    };
    for (int col = 1; col <= n; ++col) {
        double& x = mol::xyz[static_cast<std::size_t>(col - 1)];
        const double x0 = x, step = 1e-4;
        auto at = [&](double s) {
            x = x0 + s;
            return gradient();
        };
        const std::vector<double> p1 = at(step), m1 = at(-step), p2 = at(2 * step),
                                  m2 = at(-2 * step);
        // Put back before the next column, whose differences must be taken about the original
        // geometry.
        x = x0;
        for (int r = 1; r <= n; ++r) {
            const auto k = static_cast<std::size_t>(r - 1);
            const double want = (8 * (p1[k] - m1[k]) - (p2[k] - m2[k])) / (12 * step);
            // hess2elec fills only the lower triangle and nothing mirrors it here, so element (2,
            // 5) is read from h(5, 2).
            EXPECT_NEAR(r >= col ? h(r, col) : h(col, r), want, 1e-7)
                << "element (" << r << ", " << col << ")";
        }
    }
}

// Indices outside the basis and a Hessian of the wrong size stop the job with the routine's name.
TEST(HessianTerms, BadCallsStopNamingTheRoutine) {
    scf("STO-3G.BAS", testing::asymmetric_water, 10);
    zarku_qm_struct.hessian.release();
    zarku_qm_struct.hessian.allocate(9, 9);
    // The lambdas capture nothing and so convert to plain function pointers; they act on the
    // global record.
    struct Bad {
        void (*call)();
        const char* words;
    };
    // The order matters. The first two calls need only the 7 functions of water in STO-3G, the
    // third shrinks the Hessian, and the last two rely on it staying small. Functions 6 and 7 are
    // valid indices, so the last call gets past the index check to the size check.
    const Bad cases[] = {
        {[] { hess2elec(1, 0, 3, 4, 1.0); }, "hess2elec: basis function 0 outside 1 .. 7"},
        {[] { grad2elec(1, 2, 3, 8, 1.0); }, "grad2elec: basis function 8 outside 1 .. 7"},
        {[] {
             // 6 by 6 would suit two atoms, while water needs 3 * 3 = 9.
             zarku_qm_struct.hessian.release();
             zarku_qm_struct.hessian.allocate(6, 6);
             hess1elec();
         },
         "hess1elec: the Hessian is not made for 3 natom = 9 coordinates"},
        {[] { hessnucattr(); }, "hessnucattr: the Hessian is not made for 3 natom = 9 coordinates"},
        {[] { hess2elec(1, 2, 6, 7, 1.0); },
         "hess2elec: the Hessian is not made for 3 natom = 9 coordinates"},
    };
    for (const Bad& c : cases) {
        testing::Captured_unit out(zarku_files_module::ioutfile);
        // A call that returns normally leaves -1 and fails the check below, so a missing stop is
        // noticed.
        int status = -1;
        try {
            // While the guard lives, a stop arrives as a Fatal_exit exception with its status
            // instead of ending the test process.
            kestro::Mexit_guard guard;
            c.call();
        } catch (const kestro::Fatal_exit& e) {
            status = e.status;
        }
        EXPECT_EQ(status, 1) << c.words;
        EXPECT_NE(out.text().find(c.words), std::string::npos) << c.words;
    }
}

// Powers beyond what the primitive integrals hold stop the job naming the routine and the order.
TEST(HessianTerms, OrdersBeyondTheIntegralTablesStop) {
    struct Bad {
        std::array<int, 3> powers; // given to basis function 1 (on the oxygen)
        void (*call)();
        const char* words;
    };
    // The orders follow from the powers. Function 1 gets 10 + 10 = 20 and function 6 is an s
    // function, so quartet 1, 1, 1, 6 has 60, plus 2 for second derivatives or 1 for the gradient.
    // The attraction of 1 with 1 has 40 + 2 = 42.
    const Bad cases[] = {
        {{10, 10, 0}, [] { hess2elec(1, 1, 1, 6, 1.0); }, "hess2elec: repulsion order 62 above 22"},
        {{10, 10, 0}, [] { grad2elec(1, 1, 1, 6, 1.0); }, "grad2elec: repulsion order 61 above 22"},
        {{10, 10, 0}, [] { hessnucattr(); }, "attraction: order 42 above 21 for functions 1 and 1"},
        {{100, 100, 0},
         [] { hess1elec(); },
         "hess1elec: power table of 200 entries too short for functions 1 and 6"},
    };
    for (const Bad& c : cases) {
        // The SCF runs again for each case, because the previous one left its raised powers in the
        // global basis table.
        scf("STO-3G.BAS", testing::asymmetric_water, 10);
        zarku_qm_struct.hessian.release();
        // The right size for water, so the call passes the size check and reaches the check of the
        // order.
        zarku_qm_struct.hessian.allocate(9, 9);
        zarku_qm_struct.gradient.allocate(9);
        // The first three entries are the x, y and z powers of function 1. They are changed only
        // after the SCF, which needs the true ones.
        std::copy(c.powers.begin(), c.powers.end(), bas::itype.begin());
        testing::Captured_unit out(zarku_files_module::ioutfile);
        int status = -1;
        try {
            kestro::Mexit_guard guard;
            c.call();
        } catch (const kestro::Fatal_exit& e) {
            status = e.status;
        }
        EXPECT_EQ(status, 1) << c.words;
        EXPECT_NE(out.text().find(c.words), std::string::npos) << c.words;
    }
}

} // namespace
} // namespace zarku

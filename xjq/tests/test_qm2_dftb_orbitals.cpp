// Occupations at zero and finite electronic temperature, the eigensolver wrappers, and Mulliken
// populations of a generalised eigenproblem (they sum to the electron count and equal the
// diagonal of P S summed per atom).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "lib/tests/unit_capture.h"
#include "xjq/qm2_dftb_load_params.h"
#include "xjq/qm2_dftb_orbitals.h"
#include "xjq/tests/dftb_test_tables.h"

namespace kestro {
namespace {

namespace m = qm2_dftb_module;
using namespace qm2_dftb_orbitals;

struct Occupations {
    std::vector<double> occ;
    double efermi;
};

// Calls fermi without a parameter load, so it first sets the module values that a load would
// supply. The occupations start at -1, an impossible value, so that a level left unwritten fails
// the comparison.
Occupations occupy(double telec, std::vector<double> ev, double n) {
    m::fermi_str.telec = telec;
    m::log_racc = std::log(std::ldexp(1.0, -52));
    Occupations o{std::vector<double>(ev.size(), -1), 0};
    fermi(static_cast<int>(ev.size()), n, ev, o.occ, o.efermi);
    return o;
}

// A view over the whole array, not a copy: writing through it changes the record, and it must not
// be used after the record is released.
template <class T> std::span<T> sp(Allocatable<T>& a) {
    return {a.data(), static_cast<std::size_t>(a.size())};
}

double sum(const std::vector<double>& v) {
    return std::accumulate(v.begin(), v.end(), 0.0);
}

// Levels close to the Fermi level share the remaining electrons evenly. With four electrons in the
// pair case, two fill the first level and the other two are split 1 and 1 over levels 5e-5 apart.
// The expected Fermi level is the middle of the highest filled and the next level for an even
// count, and the partly filled level itself for an odd or fractional one.
TEST(Dftb_occupations, ZeroTemperatureCases) {
    struct Case {
        const char* name;
        double telec;
        std::vector<double> ev;
        double n;
        std::vector<double> occ;
        double efermi;
    };
    // The same levels at 0 K and 5 K must give identical results, so 5 K still takes the
    // zero-temperature path.
    const std::vector<double> pair = {-1.0, -0.3, -0.3 + 5e-5, 0.2};
    const Case cases[] = {
        {"degenerate pair at 0 K", 0, pair, 4, {2, 1, 1, 0}, (-0.3 + -0.3 + 5e-5) / 2},
        {"degenerate pair at 5 K", 5, pair, 4, {2, 1, 1, 0}, (-0.3 + -0.3 + 5e-5) / 2},
        {"odd count", 0, {-1, -0.5, -0.2, 0.1, 0.3}, 5, {2, 2, 1, 0, 0}, -0.2},
        {"even count with a gap", 0, {-1, -0.5, -0.2, 0.1}, 4, {2, 2, 0, 0}, -0.35},
        {"every level in the window", 0, {0, 1e-5, 2e-5}, 2, {2.0 / 3, 2.0 / 3, 2.0 / 3}, 0.5e-5},
        {"fractional count", 0, {-1, -0.5, -0.2}, 3.5, {2, 1.5, 0}, -0.5},
        {"no electrons", 0, {-1, -0.5}, 0, {0, 0}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Occupations o = occupy(c.telec, c.ev, c.n);
        for (std::size_t k = 0; k < c.occ.size(); ++k)
            EXPECT_NEAR(o.occ[k], c.occ[k], 1e-15) << k;
        EXPECT_NEAR(o.efermi, c.efermi, 1e-15);
        // Conservation is checked apart from the single occupations, since an even split such as
        // 2/3 + 2/3 + 2/3 has to add up again to 2.
        EXPECT_NEAR(sum(o.occ), c.n, 1e-14);
    }
}

TEST(Dftb_occupations, FiniteTemperatureFollowsTheFermiFunction) {
    const double kt = 300 * 3.166837359458441e-6;
    struct Case {
        const char* name;
        std::vector<double> ev;
        double n;
    };
    const Case cases[] = {
        {"degenerate pair", {-1.0, -0.3, -0.3 + 5e-5, 0.2}, 4},
        {"close levels", {-0.8, -0.31, -0.3, -0.295, -0.28, 0.1}, 6},
        {"odd count", {-0.8, -0.31, -0.3, -0.295, -0.28, 0.1}, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Occupations o = occupy(300, c.ev, c.n);
        EXPECT_NEAR(sum(o.occ), c.n, 1e-11);
        // Levels are smeared within a finite window about the Fermi level. At 300 K kt is about
        // 9.5e-4, so the width is (6.96 + 36.04) * kt, about 0.041.
        const double window = (std::log(1 / kt) + 36.04365338911715) * kt;
        for (std::size_t k = 0; k < c.ev.size(); ++k) {
            const double f = 2 / (std::exp((c.ev[k] - o.efermi) / kt) + 1);
            // Inside half the window, about 0.020 from the Fermi level, the occupation must follow
            // the formula. Outside it the range 0 to 2 is all that is required, because levels
            // there may be set to exactly full or empty.
            if (std::abs(c.ev[k] - o.efermi) < window / 2)
                EXPECT_NEAR(o.occ[k], f, 1e-9) << k;
            EXPECT_GE(o.occ[k], 0.0);
            EXPECT_LE(o.occ[k], 2.0);
        }
    }
    // These levels are at least 0.7 apart, far more than the window of 0.041, so the result is
    // exactly 2, 1, 0 even at 300 K and can be compared without a tolerance.
    EXPECT_EQ(occupy(300, {-1.0, -0.3, 0.5}, 3).occ, (std::vector<double>{2, 1, 0}));
}

// Two levels hold at most four electrons, so five have to end in a stop rather than in occupations
// above 2.
TEST(Dftb_occupations, TooManyElectronsStop) {
    m::fermi_str.telec = 0;
    std::vector<double> ev = {-1, 0}, occ(2);
    double ef = 0;
    testing::Unit_capture log(6);
    EXPECT_EQ(testing::exit_status_of([&] { fermi(2, 5, ev, occ, ef); }), 1);
    EXPECT_NE(log.text().find("does not fit"), std::string::npos);
}

// Loads real records so that the analysis routines find their orbital layout, type numbers and
// reference populations. The matrices themselves come from each test and not from the
// Slater-Koster tables.
class Dftb_populations : public ::testing::Test {
protected:
    void SetUp() override { dftb_test::release(); }
    void TearDown() override { dftb_test::release(); }
    // The ASSERT inside returns from this helper alone, not from the calling test.
    void load(const std::vector<int>& zs) {
        // Keeps one entry per element in order of first appearance, so {6, 1, 1, 16} becomes {6,
        // 1, 16}.
        std::vector<int> distinct;
        for (int z : zs)
            if (std::find(distinct.begin(), distinct.end(), z) == distinct.end())
                distinct.push_back(z);
        // A small file shape is enough, because the values in the tables do not enter these tests.
        dftb_test::write_set(folder.path(), distinct, {0.1, 30, 1, 2.0, "Spline"});
        dftb_test::region(zs, folder.path());
        testing::Unit_capture log(6);
        ASSERT_EQ(testing::exit_status_of([] { qm2_dftb_load::qm2_dftb_load_params(1); }), -1)
            << log.text();
    }
    testing::Scratch_folder folder{"dftb_pop"};
};

// A random S (positive definite, unit diagonal) and H of order n into the records' szero and
// evec (leading dimension mdim); returns copies of both.
void random_problem(int n, std::vector<double>& s, std::vector<double>& h) {
    const int md = m::mdim;
    // The fixed seed repeats the same generator sequence in every run, so a failure can be
    // reproduced.
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(-1, 1);
    s.assign(static_cast<std::size_t>(md * md), 0);
    h = s;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i <= j; ++i) {
            // Off-diagonal overlaps stay within 0.12 of zero against a unit diagonal to keep S
            // positive definite, which the generalised solver needs.
            const double sv = i == j ? 1.0 : 0.12 * u(rng);
            const double hv = i == j ? -0.5 + 0.1 * j : 0.2 * u(rng);
            // Both triangles are filled, so the matrices are valid whichever triangle a routine
            // reads. Columns are mdim apart, not n.
            s[i + md * j] = s[j + md * i] = sv;
            h[i + md * j] = h[j + md * i] = hv;
        }
    // The analysis after the solve needs the overlap as it was before, so the record gets its own
    // copy.
    std::copy(s.begin(), s.end(), m::ks_struct.szero.begin());
}

TEST_F(Dftb_populations, SumToTheElectronCount) {
    load({6, 1, 1, 16});
    const int n = m::ndim; // 4 + 1 + 1 + 9
    ASSERT_EQ(n, 15);
    std::vector<double> s, h;
    random_problem(n, s, h);
    // The solver works in place: a comes back as the eigenvectors and b is overwritten. s must
    // survive for the P S check below.
    std::vector<double> a = h, b = s;
    int ier = 0;
    ewevge(m::mdim, m::mdim, n, a, b, std::span<double>(m::ks_struct.ev.data(), n), 1, ier);
    ASSERT_EQ(ier, 0);
    // mulliken and the density matrix take the eigenvectors from the record, so this copy has to
    // come before both.
    std::copy(a.begin(), a.end(), m::ks_struct.evec.begin());
    double ef = 0;
    fermi(n, m::izp_str.nelectrons, std::span<const double>(m::ks_struct.ev.data(), n),
          std::span<double>(m::ks_struct.occ.data(), n), ef);
    EXPECT_EQ(m::izp_str.nelectrons, 12.0);
    std::vector<double> qmat(4), charges(4);
    mulliken(4, n, sp(m::izp_str.izp), sp(m::lmax), m::dacc, qmat, sp(m::mcharge.qzero), charges);
    EXPECT_NEAR(sum(qmat), 12.0, 1e-12);
    EXPECT_NEAR(sum(charges), 0.0, 1e-12);
    // The populations are the per-atom sums of the diagonal of P S (P from the density matrix).
    qm2_dftb_dens_matrix(n, n);
    // P is packed with n values per column while S keeps mdim, hence the two different strides in
    // the product.
    const double* p = m::ks_struct.dmat.data();
    std::vector<double> ps(static_cast<std::size_t>(n));
    for (int mu = 0; mu < n; ++mu)
        for (int nu = 0; nu < n; ++nu)
            ps[mu] += p[mu + n * nu] * s[nu + m::mdim * mu];
    // Orbital offsets of C, H, H and S with 4, 1, 1 and 9 orbitals; the last entry closes the
    // range of the fourth atom.
    const int first[] = {0, 4, 5, 6, 15};
    for (int at = 0; at < 4; ++at) {
        double q = 0;
        for (int mu = first[at]; mu < first[at + 1]; ++mu)
            q += ps[mu];
        EXPECT_NEAR(qmat[at], q, 1e-12) << at;
        // A charge is the reference population minus the computed one, so an atom that has lost
        // electrons is positive.
        EXPECT_NEAR(charges[at], m::mcharge.qzero(m::izp_str.izp(at + 1)) - q, 1e-12);
    }
    // Density matrix against the sum over orbitals.
    const double* c = m::ks_struct.evec.data();
    // One off-diagonal element is rebuilt as the sum of occupation times both coefficients. The
    // traces above would not reveal an error there by themselves.
    double p01 = 0;
    for (int k = 0; k < n; ++k)
        p01 += m::ks_struct.occ(k + 1) * c[0 + m::mdim * k] * c[1 + m::mdim * k];
    EXPECT_NEAR(p[0 + n * 1], p01, 1e-14);
}

TEST_F(Dftb_populations, NothingOccupiedGivesNeutralCharges) {
    load({8, 1});
    std::fill(m::ks_struct.occ.begin(), m::ks_struct.occ.end(), 0.0);
    // Level 1 is empty, so the count ends before it reaches the two electrons put into level 2.
    m::ks_struct.occ(2) = 2; // counting stops at the first level below dacc
    // Filled with 9 so that the zeros and the charges 6 and 1 must have been written by the call.
    std::vector<double> qmat(2, 9), charges(2, 9);
    mulliken(2, m::ndim, sp(m::izp_str.izp), sp(m::lmax), m::dacc, qmat, sp(m::mcharge.qzero),
             charges);
    EXPECT_EQ(qmat, (std::vector<double>{0, 0}));
    EXPECT_EQ(charges, (std::vector<double>{6, 1}));
}

TEST_F(Dftb_populations, SymmetricSolverAndShellSums) {
    load({16});
    const int n = 9, md = m::mdim;
    // A symmetric tridiagonal matrix with known eigenvalues 2 - 2 cos(k pi / 10); only the lower
    // triangle is given.
    std::vector<double> a(static_cast<std::size_t>(md * n), 0);
    for (int i = 0; i < n; ++i) {
        a[i + md * i] = 2;
        if (i + 1 < n)
            a[(i + 1) + md * i] = -1;
    }
    std::vector<double> ev(static_cast<std::size_t>(n));
    int info = 0;
    dftb_matrix_diag(md, n, a, ev, info);
    ASSERT_EQ(info, 0);
    // The formula grows with k, from about 0.098 at k = 1, so comparing index by index also
    // requires the eigenvalues in ascending order.
    for (int k = 1; k <= n; ++k)
        EXPECT_NEAR(ev[k - 1], 2 - 2 * std::cos(k * M_PI / 10), 1e-13);
    // A type with three shells sums nine orbital populations.
    for (int mu = 1; mu <= 9; ++mu)
        m::ks_struct.qorb(mu) = mu;
    std::vector<double> qmat(1);
    qm2_dftb_mull_pop(1, sp(m::izp_str.izp), sp(m::lmax), qmat);
    EXPECT_EQ(qmat[0], 45.0);
}

TEST(Dftb_orbitals, ListingInGroupsOfFive) {
    const std::vector<double> ev = {-1.5, -1.25, -0.5, -0.25, 0.125, 0.75};
    std::vector<double> c(3 * 6);
    // Multiples of 1/32 are exact in binary and need at most five decimals, so no rounding enters
    // the listing. Level 6 starts at index 15, which prints as 0.46875.
    for (std::size_t k = 0; k < c.size(); ++k)
        c[k] = 0.03125 * static_cast<double>(k);
    testing::Unit_capture unit(35);
    // Two of the three stored rows are printed. The leading dimension 3 must still be used to step
    // between columns: level 2 starts with 0.09375, index 3, and not with index 2. Six levels
    // leave a second group with one column.
    print_orbitals(12, ev, c, 2, 3, 1, 6);
    // Compared without trailing blanks: a position edit after the last value writes nothing.
    std::string text;
    std::istringstream lines(unit.text());
    for (std::string l; std::getline(lines, l);)
        text += std::string(trim_right(l)) + "\n";
    EXPECT_EQ(text, "\n\n  ====================================\n"
                    "  ORBITALS FROM MD STEP NUMBER          12\n"
                    "  ====================================\n\n"
                    "                       1         2         3         4         5\n\n"
                    " Eigenvalues:   -1.50000  -1.25000  -0.50000  -0.25000   0.12500\n\n"
                    "             1   0.00000   0.09375   0.18750   0.28125   0.37500\n"
                    "             2   0.03125   0.12500   0.21875   0.31250   0.40625\n\n"
                    "\n                       6\n\n Eigenvalues:    0.75000\n\n"
                    "             1   0.46875\n             2   0.50000\n");
}

} // namespace
} // namespace kestro

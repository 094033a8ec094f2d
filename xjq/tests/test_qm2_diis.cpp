// DIIS against problems with a known answer: Fock matrices whose commutator with a diagonal
// density is linear in one off-diagonal amplitude, so the zero-error combination is known in
// closed form; the pseudo-inverse against its defining identities.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "kestro/qmmm/qm2_struct.h"
#include "kestro/qmmm/qmmm_nml.h"
#include "lib/tests/unit_capture.h"
#include "xjq/qm2_diis.h"
#include "xjq/qm2_iterator.h"

namespace kestro {
namespace {

using qmmm_module::qm2_struct;
namespace it = qm2_iterator_mod;

constexpr int norbs = 4;
// Ten elements: the lower triangle stored row by row, so element (i, j) with j <= i sits at i * (i
// + 1) / 2 + j.
constexpr int packed = norbs * (norbs + 1) / 2;

// The stores are global and each test picks its own slot count, so the old arrays are released
// before new ones are allocated. Call this before filing any cycle. Each slot takes 10 Fock
// elements and 16 error elements; the matrix has one row and column more than there are slots.
void make_stores(int slots) {
    auto& q = qm2_struct;
    qmmm_module::qmmm_nml.ndiis_matrices = slots;
    q.norbs = norbs;
    q.packed_size = packed;
    for (auto* a : {&q.diis_fock_store, &q.diis_error_store, &q.diis_matrix})
        a->release();
    q.diis_fock_store.allocate(packed * slots);
    q.diis_error_store.allocate(norbs * norbs * slots);
    q.diis_matrix.allocate((slots + 1) * (slots + 1));
}

// P = diag(2, 2, 0, 0) + 0.1 diag(1, 2, 3, 4): distinct diagonal entries, so [F, P] vanishes
// exactly when F is diagonal.
std::vector<double> density() {
    std::vector<double> p(packed, 0.0);
    const double d[norbs] = {2.1, 2.2, 0.3, 0.4};
    for (int i = 0; i < norbs; ++i)
        p[static_cast<std::size_t>(i * (i + 1) / 2 + i)] = d[i];
    return p;
}

// F = D + t X with D diagonal (varying with the seed) and X a fixed off-diagonal pattern.
std::vector<double> fock(double t, int seed) {
    std::vector<double> f(packed, 0.0);
    std::size_t k = 0;
    // The seed shifts the whole diagonal by 0.25 per step, which tells the cycles' matrices apart
    // without touching the commutator. The off-diagonal factors run from 1.5 to 2.5, none zero, so
    // the commutator vanishes only at t = 0.
    for (int i = 0; i < norbs; ++i)
        for (int j = 0; j <= i; ++j, ++k)
            f[k] = i == j ? -10.0 + 3 * i + 0.25 * seed : t * (1.0 + 0.5 * i - 0.3 * j);
    return f;
}

// Largest |[F, P]| of a packed F with the diagonal density.
double commutator(const std::vector<double>& f) {
    const std::vector<double> p = density();
    double big = 0;
    std::size_t k = 0;
    for (int i = 0; i < norbs; ++i)
        for (int j = 0; j <= i; ++j, ++k) {
            // With P diagonal, element (i, j) of the commutator reduces to F_ij (P_j - P_i). At t
            // = 1 the largest is element (3, 0): 2.5 * (2.1 - 0.4) = 4.25.
            const double pi = p[static_cast<std::size_t>(i * (i + 1) / 2 + i)];
            const double pj = p[static_cast<std::size_t>(j * (j + 1) / 2 + j)];
            big = std::max(big, std::abs(f[k] * (pj - pi)));
        }
    return big;
}

// Files F(t_c) for SCF cycles 1..amplitudes.size().
void file_cycles(const std::vector<double>& amplitudes) {
    for (std::size_t c = 0; c < amplitudes.size(); ++c) {
        // The cycle number selects the slot, so it must be set before pack_diis. It stays at the
        // last cycle afterwards, and the tests rely on that when they call diis_extrap or
        // diis_slot_error.
        it::scf_iterator_value(static_cast<std::int32_t>(c + 1));
        pack_diis(packed, fock(amplitudes[c], static_cast<int>(c)), density());
    }
}

TEST(PackDiis, FilesTheFockMatrixAndItsCommutator) {
    make_stores(3);
    it::scf_iterator_value(5); // slot 2
    // Dense random matrices give a commutator with no special structure, and the fixed seed keeps
    // the run repeatable.
    std::mt19937_64 gen(3);
    std::uniform_real_distribution<double> u(-1, 1);
    std::vector<double> f(packed), p(packed);
    for (auto& x : f)
        x = u(gen);
    for (auto& x : p)
        x = u(gen);
    pack_diis(packed, f, p);
    // Reads a packed matrix as a full symmetric one by swapping the indices above the diagonal.
    auto full = [](const std::vector<double>& v, int i, int j) {
        return i >= j ? v[static_cast<std::size_t>(i * (i + 1) / 2 + j)]
                      : v[static_cast<std::size_t>(j * (j + 1) / 2 + i)];
    };
    for (int i = 0; i < norbs; ++i)
        for (int j = 0; j < norbs; ++j) {
            // Element (j, i) of FP - PF. The commutator of two symmetric matrices is
            // antisymmetric, so a transposed store would show up as a flipped sign.
            double e = 0;
            for (int k = 0; k < norbs; ++k)
                e += full(f, j, k) * full(p, k, i) - full(p, j, k) * full(f, k, i);
            // The store counts from 1 and slot 2 starts after the 16 elements of slot 1: i = 1, j
            // = 0 reads element 21.
            EXPECT_NEAR(qm2_struct.diis_error_store(16 + i * norbs + j + 1), e, 1e-14);
        }
    for (int k = 0; k < packed; ++k)
        EXPECT_EQ(qm2_struct.diis_fock_store(packed + k + 1), f[static_cast<std::size_t>(k)]);
}

TEST(DiisExtrap, FindsTheZeroErrorCombination) {
    struct Case {
        std::string name;
        int slots;
        std::vector<double> amplitudes;
    };
    // The second case wraps around: cycles 4 and 5 overwrite slots 1 and 2, leaving amplitudes
    // -0.4, 0.5 and 0.2. The third leaves three of its six slots unfilled, and these must not
    // spoil the result.
    const Case cases[] = {
        {"two slots, two cycles", 2, {0.1, 0.3}},
        {"three slots after five cycles", 3, {0.9, 0.7, 0.2, -0.4, 0.5}},
        {"six slots, three cycles", 6, {0.2, -0.1, 0.35}},
    };
    for (const Case& c : cases) {
        make_stores(c.slots);
        file_cycles(c.amplitudes);
        it::remaining_diis_tokens(2);
        // The input still has the last amplitude, so returning it unchanged would fail the
        // commutator check below. With three matrices many combinations reach zero error, hence a
        // check on the error and not on the coefficients.
        std::vector<double> f = fock(c.amplitudes.back(), 99);
        char mark = '?';
        diis_extrap(packed, f, mark);
        EXPECT_EQ(mark, 'D') << c.name;
        EXPECT_EQ(it::remaining_diis_tokens(), 1) << c.name;
        EXPECT_LT(commutator(f), 1e-12) << c.name;
    }
    // Two slots: c = (t2, -t1) / (t2 - t1), in closed form.
    make_stores(2);
    // The coefficients solve c1 + c2 = 1 and 0.1 c1 + 0.3 c2 = 0, giving 1.5 and -0.5. The
    // differing seeds test the diagonal too: its first element becomes 1.5 * -10 - 0.5 * -9.75 =
    // -10.125.
    file_cycles({0.1, 0.3});
    it::remaining_diis_tokens(1);
    std::vector<double> f(packed);
    char mark = ' ';
    diis_extrap(packed, f, mark);
    const std::vector<double> f1 = fock(0.1, 0), f2 = fock(0.3, 1);
    for (int k = 0; k < packed; ++k)
        EXPECT_NEAR(f[static_cast<std::size_t>(k)],
                    1.5 * f1[static_cast<std::size_t>(k)] - 0.5 * f2[static_cast<std::size_t>(k)],
                    1e-12);
}

TEST(DiisExtrap, PassesTheFockMatrixThroughWhenItCannotExtrapolate) {
    struct Case {
        std::string name;
        int cycle;
        int tokens;
        double amplitude; // of the current cycle
    };
    // The commutator is linear in the amplitude: measure it at amplitude 1 to place the gate.
    make_stores(2);
    file_cycles({0.1, 1.0});
    // The current slot is that of cycle 2, filed with amplitude 1, so its error is the slope
    // itself.
    const double per_amplitude = diis_slot_error(); // hartree per unit amplitude
    const double at_gate = 0.5 / per_amplitude;
    // Each case trips one condition. The factor 1 + 1e-12 keeps rounding in the division from
    // dropping the error just below 0.5.
    const Case cases[] = {
        {"first cycle", 1, 5, 1.0},
        {"no tokens", 2, 0, 1.0},
        {"error of 0.5 hartree", 2, 5, at_gate * (1 + 1e-12)},
        {"error above 0.5 hartree", 2, 5, 1.5 * at_gate},
    };
    for (const Case& c : cases) {
        make_stores(2);
        file_cycles({0.1, c.amplitude});
        // Must follow file_cycles, which leaves the counter at 2. The first case steps back to
        // cycle 1 although two slots are filled, so the cycle number alone has to prevent the
        // extrapolation.
        it::scf_iterator_value(c.cycle);
        it::remaining_diis_tokens(c.tokens);
        // No stored matrix contains 123, so the comparison below proves that f was overwritten
        // with the current slot's Fock matrix.
        std::vector<double> f(packed, 123.0);
        char mark = '?';
        diis_extrap(packed, f, mark);
        EXPECT_EQ(mark, ' ') << c.name;
        // A pass-through spends no token, unlike an extrapolation or an average.
        EXPECT_EQ(it::remaining_diis_tokens(), c.tokens) << c.name;
        const int slot = it::diis_iterator_value();
        for (int k = 0; k < packed; ++k)
            EXPECT_EQ(f[static_cast<std::size_t>(k)],
                      qm2_struct.diis_fock_store((slot - 1) * packed + k + 1))
                << c.name;
    }
    // Just under the gate the extrapolation runs.
    make_stores(2);
    file_cycles({0.1, 0.999 * at_gate});
    it::remaining_diis_tokens(1);
    std::vector<double> f(packed);
    char mark = ' ';
    diis_extrap(packed, f, mark);
    EXPECT_EQ(mark, 'D');
}

TEST(DiisExtrap, NearlyEqualErrorsGiveTheAverage) {
    // c = (t2, -t1) / (t2 - t1) reaches 1e5: the last two Fock matrices are averaged.
    make_stores(2);
    // The amplitudes differ by 1e-6, so the coefficients would be about 100001 and -100000.
    file_cycles({0.1, 0.100001});
    it::remaining_diis_tokens(3);
    std::vector<double> f(packed);
    char mark = ' ';
    diis_extrap(packed, f, mark);
    EXPECT_EQ(mark, 'M');
    EXPECT_EQ(it::remaining_diis_tokens(), 2);
    for (int k = 0; k < packed; ++k)
        EXPECT_DOUBLE_EQ(
            f[static_cast<std::size_t>(k)],
            0.5 * (qm2_struct.diis_fock_store(k + 1) + qm2_struct.diis_fock_store(packed + k + 1)));
}

TEST(SvdinvertSymmat, PseudoInverseOfASingularMatrix) {
    // A = V diag(3, -2, 0, 0) V^T with V a rotation: rank 2.
    const int n = 4;
    const double c = std::cos(0.4), s = std::sin(0.4), c2 = std::cos(1.1), s2 = std::sin(1.1);
    // Four orthonormal vectors of four elements each, one after another: element i of vector k is
    // v[k * n + i].
    const double v[16] = {c, s, 0, 0, -s * c2, c * c2, s2, 0, s * s2, -c * s2, c2, 0, 0, 0, 0, 1};
    // The negative eigenvalue checks that the sign survives, since the singular values are 3 and
    // 2. The two zeros must stay zero in the inverse and not turn into huge reciprocals of
    // rounding noise.
    const double lam[4] = {3, -2, 0, 0};
    std::vector<double> a(16, 0.0), ai(16);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            for (int k = 0; k < n; ++k)
                a[static_cast<std::size_t>(j * n + i)] += v[k * n + i] * lam[k] * v[k * n + j];
    const std::vector<double> a0 = a;
    svdinvert_symmat(n, a, ai, 1e-10);
    // The input must come back untouched, bit for bit.
    EXPECT_EQ(a, a0);
    auto product = [&](const std::vector<double>& x, const std::vector<double>& y) {
        std::vector<double> z(16, 0.0);
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j)
                for (int k = 0; k < n; ++k)
                    z[static_cast<std::size_t>(j * n + i)] +=
                        x[static_cast<std::size_t>(k * n + i)] *
                        y[static_cast<std::size_t>(j * n + k)];
        return z;
    };
    // Two of the identities that define a pseudo-inverse: A A+ A = A and A+ A A+ = A+. A plain
    // inverse does not exist here because the rank is 2.
    const std::vector<double> aaa = product(product(a, ai), a);
    const std::vector<double> iai = product(product(ai, a), ai);
    for (int k = 0; k < 16; ++k) {
        EXPECT_NEAR(aaa[static_cast<std::size_t>(k)], a[static_cast<std::size_t>(k)], 1e-13);
        EXPECT_NEAR(iai[static_cast<std::size_t>(k)], ai[static_cast<std::size_t>(k)], 1e-13);
        // Compares each element with its transpose: k = 6 is paired with 2 * 4 + 1 = 9.
        EXPECT_NEAR(ai[static_cast<std::size_t>(k)],
                    ai[static_cast<std::size_t>((k % n) * n + k / n)], 1e-13);
    }
    // The non-zero part inverts exactly: A+ = V diag(1/3, -1/2, 0, 0) V^T.
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            const double expect = v[i] * v[j] / 3 - v[n + i] * v[n + j] / 2;
            EXPECT_NEAR(ai[static_cast<std::size_t>(j * n + i)], expect, 1e-13);
        }
}

TEST(SvdinvertSymmat, FailuresStopWithTheirLines) {
    // diag(2, 3) is well conditioned, so the failures come from the forced info value and not from
    // the matrix.
    const std::vector<double> a = {2, 0, 0, 3};
    std::vector<double> ai(4);
    // By LAPACK convention a negative info names the illegal argument, so -4 gives "Arg 4", while
    // a positive one means the iteration did not converge.
    const std::pair<int, std::string> cases[] = {
        {-4, "Svd_SymmMat_Invert: Arg 4 is illegal\nThis is a programming error.\n"},
        {2, "Svd_SymmMat_Invert: DBDSDC did not converge\nTotal failure.  Not sure what to do\n"}};
    for (const auto& [info, lines] : cases) {
        // Created anew for each case, so the text compared below holds the output of one failure
        // only.
        testing::Unit_capture log(6);
        force_svd_info(info);
        EXPECT_EQ(testing::exit_status_of([&] { svdinvert_symmat(2, a, ai, 1e-16); }), 1);
        EXPECT_EQ(log.text(), lines);
    }
}

} // namespace
} // namespace kestro

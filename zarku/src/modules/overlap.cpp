/*
 * Evaluates overlap integrals of Cartesian Gaussians and builds from them the overlap matrix S and
 * the orthogonalising matrix X = S^(-1/2). The matrix routine calls the contracted integral for
 * each element of one triangle, and that sums primitive integrals over both contractions. For
 * every primitive pair the product centre and the table of zeta powers must be formed first, since
 * the primitive integral reads both. S and X go into the SCF record, which must already have the
 * right size.
 */
#include "zarku/src/modules/overlap.h"

#include <array>
#include <cmath>
#include <string>

#include "lib/lapack.h"
#include "zarku/src/modules/basis.h"
#include "zarku/src/modules/calculated.h"
#include "zarku/src/modules/factorials.h"
#include "zarku/src/modules/linear_algebra.h"
#include "zarku/src/modules/method.h"
#include "zarku/src/modules/molecule.h"
#include "zarku/src/modules/qm_timers.h"
#include "zarku/src/modules/scratch.h"
#include "zarku/src/modules/zarku_exception.h"
#include "zarku/src/subs/debug_print.h"

namespace zarku::zarku_overlap_module {

namespace {

constexpr double pi = 3.141592653589793;
// pi^(3/2), the integral of exp(-r^2) over all space.
constexpr double pi_3_2 = 5.568327996831708;
using zarku_constants_module::fact;
using zarku_constants_module::max_factorial;

// C(n, k) = n! / (k! (n - k)!) from the factorial table, formed once.
constexpr auto binomials = [] {
    std::array<std::array<double, max_factorial + 1>, max_factorial + 1> c{};
    for (int n = 0; n <= max_factorial; ++n)
        for (int k = 0; k <= n; ++k)
            c[n][k] = fact[n] / (fact[k] * fact[n - k]);
    return c;
}();

// x^e for e >= 0, with x^0 = 1 also for x = 0.
double ipow(double x, int e) {
    double r = 1.0;
    for (int i = 0; i < e; ++i)
        r *= x;
    return r;
}

// (2s - 1)!! / 2^s as the product of (s - v + 1/2), v = 1 .. s.
constexpr auto half_double_factorials = [] {
    // For s = 2 the product is 1.5 * 0.5 = 0.75, which is 3!! / 4; for s = 0 it is empty and gives
    // 1.
    std::array<double, max_factorial + 1> h{};
    for (int s = 0; s <= max_factorial; ++s) {
        double r = 1.0;
        for (int v = 1; v <= s; ++v)
            r *= s - v + 0.5;
        h[s] = r;
    }
    return h;
}();

// Kept out of line and marked cold so that building the message does not burden the integral code
// that calls it.
[[noreturn, gnu::noinline, gnu::cold]] void refuse_exponent() {
    zarku_exception_module::stop_with_error("Cartesian exponent above " +
                                            std::to_string(max_factorial) + " in an overlap");
}

// The terms of one direction: t[i][j] = C(l1, i) C(l2, j) PA^(l1-i) PB^(l2-j) for i + j even.
struct Direction {
    int l1, l2;
    double pa, pb;
    // Needs i + j even: for an odd sum the integer division would pick the factor of a lower
    // order. The power of zeta is left to the caller. For two p functions along one axis, term(0,
    // 0) is PA * PB and term(1, 1) is 0.5.
    double term(int i, int j) const {
        return binomials[l1][i] * binomials[l2][j] * ipow(pa, l1 - i) * ipow(pb, l2 - j) *
               half_double_factorials[(i + j) / 2];
    }
};

} // namespace

// Fills powers[0 .. N] with zeta^(-(k + 3) / 2), so the array needs N + 1 entries and zeta must be
// positive. For zeta = 4, powers[0] is 0.125 and powers[2] is 0.03125. The 3 is the share of the
// three directions of an s-type overlap.
void gpt(double a, double b, double Ax, double Ay, double Az, double Bx, double By, double Bz,
         double& Px, double& Py, double& Pz, int N, double* powers) {
    const double zeta = a + b;
    for (int k = 0; k <= N; ++k)
        powers[k] = std::pow(zeta, (-k - 3) * 0.5);
    const double r = 1.0 / zeta;
    // The product centre is the exponent-weighted mean and leans towards the tighter function: a =
    // 1 at x = 0 and b = 3 at x = 2 give Px = 1.5.
    Px = (Ax * a + Bx * b) * r;
    Py = (Ay * a + By * b) * r;
    Pz = (Az * a + Bz * b) * r;
}

// Two s primitives overlapped, times both coefficients: sqrt(pi / zeta) * pi / zeta is (pi /
// zeta)^(3/2), so the result equals ca * cb * ssoverlap.
double opf(double a, double b, double ca, double cb, double Ax, double Ay, double Az, double Bx,
           double By, double Bz) {
    const double zeta = a + b;
    const double mu = a * b / zeta;
    const double r2 = (Ax - Bx) * (Ax - Bx) + (Ay - By) * (Ay - By) + (Az - Bz) * (Az - Bz);
    const double k = std::exp(-mu * r2);
    return k * std::sqrt(pi / zeta) * pi * (1.0 / zeta) * ca * cb;
}

// Closed form for two s primitives, which needs neither the product centre nor the power table.
double ssoverlap(double a, double b, double Ax, double Ay, double Az, double Bx, double By,
                 double Bz) {
    const double zeta = a + b;
    const double mu = a * b / zeta;
    const double r2 = (Ax - Bx) * (Ax - Bx) + (Ay - By) * (Ay - By) + (Az - Bz) * (Az - Bz);
    return pi_3_2 * std::pow(zeta, -1.5) * std::exp(-mu * r2);
}

// Gives the integral without the factor exp(-mu * r2), which callers multiply in themselves. P and
// powers must come from gpt for the same pair, with N at least the sum of all six exponents.
double overlap_core(double a, double b, int i1, int j1, int k1, int i2, int j2, int k2, double Ax,
                    double Ay, double Az, double Bx, double By, double Bz, double Px, double Py,
                    double Pz, const double* powers) {
    (void)a;
    (void)b;
    // The binomial table ends at max_factorial, so a higher exponent would read past it.
    if (i1 > max_factorial || j1 > max_factorial || k1 > max_factorial || i2 > max_factorial ||
        j2 > max_factorial || k2 > max_factorial) [[unlikely]]
        refuse_exponent();
    const double r2 = (Ax - Bx) * (Ax - Bx) + (Ay - By) * (Ay - By) + (Az - Bz) * (Az - Bz);
    // On a common centre an odd total power in any direction integrates to zero by symmetry, for
    // example px with s. Returning early gives an exact zero, where rounding in P could leave a
    // tiny residue.
    if (r2 == 0.0 && ((i1 + i2) % 2 != 0 || (j1 + j2) % 2 != 0 || (k1 + k2) % 2 != 0))
        return 0.0;
    const Direction x{i1, i2, Px - Ax, Px - Bx};
    const Direction y{j1, j2, Py - Ay, Py - By};
    const Direction z{k1, k2, Pz - Az, Pz - Bz};
    double sum = 0.0;
    for (int xi = 0; xi <= i1; ++xi)
        for (int xj = 0; xj <= i2; ++xj) {
            // Odd moments of a Gaussian about its own centre vanish, so such terms are skipped
            // here and in the two inner directions.
            if ((xi + xj) % 2 != 0)
                continue;
            const double tx = x.term(xi, xj);
            for (int yi = 0; yi <= j1; ++yi)
                for (int yj = 0; yj <= j2; ++yj) {
                    if ((yi + yj) % 2 != 0)
                        continue;
                    const double txy = tx * y.term(yi, yj);
                    for (int zi = 0; zi <= k1; ++zi)
                        for (int zj = 0; zj <= k2; ++zj) {
                            if ((zi + zj) % 2 != 0)
                                continue;
                            // One table entry serves all three directions because their powers of
                            // zeta simply add up in the index.
                            sum += powers[xi + xj + yi + yj + zi + zj] * txy * z.term(zi, zj);
                        }
                }
        }
    return pi_3_2 * sum;
}

double overlap(double a, double b, int i1, int j1, int k1, int i2, int j2, int k2, double Ax,
               double Ay, double Az, double Bx, double By, double Bz, double Px, double Py,
               double Pz, const double* powers) {
    const double mu = a * b / (a + b);
    const double r2 = (Ax - Bx) * (Ax - Bx) + (Ay - By) * (Ay - By) + (Az - Bz) * (Az - Bz);
    return overlap_core(a, b, i1, j1, k1, i2, j2, k2, Ax, Ay, Az, Bx, By, Bz, Px, Py, Pz, powers) *
           std::exp(-mu * r2);
}

// Functions f and g are numbered from 1. The sum runs over all primitive pairs, each weighted by
// its two contraction coefficients.
double contracted_overlap(int f, int g) {
    namespace bas = zarku_basis_module;
    const auto itype = bas::itype_view();
    const auto aexp = bas::aexp_view();
    const auto dcoeff = bas::dcoeff_view();
    const kestro::View2<double> xyz(
        zarku_molspec_module::xyz.data(), 3,
        static_cast<std::int64_t>(zarku_molspec_module::xyz.size() / 3));
    const auto& atom = bas::zarku_basis.basis_atom;
    const double Ax = xyz(1, atom[f - 1]), Ay = xyz(2, atom[f - 1]), Az = xyz(3, atom[f - 1]);
    const double Bx = xyz(1, atom[g - 1]), By = xyz(2, atom[g - 1]), Bz = xyz(3, atom[g - 1]);
    const int lf[3] = {itype(1, f), itype(2, f), itype(3, f)};
    const int lg[3] = {itype(1, g), itype(2, g), itype(3, g)};
    const int N = lf[0] + lf[1] + lf[2] + lg[0] + lg[1] + lg[2];
    std::array<double, 6 * max_factorial + 1> powers;
    // Checked before gpt writes N + 1 entries into this fixed-size stack array.
    if (N >= static_cast<int>(powers.size()))
        zarku_exception_module::stop_with_error("Cartesian exponents of basis functions " +
                                                std::to_string(f) + " and " + std::to_string(g) +
                                                " are too high for an overlap");
    const double r2 = (Ax - Bx) * (Ax - Bx) + (Ay - By) * (Ay - By) + (Az - Bz) * (Az - Bz);
    double sum = 0.0;
    for (int p = 1; p <= bas::ncontract[g - 1]; ++p)
        for (int q = 1; q <= bas::ncontract[f - 1]; ++q) {
            const double a = aexp(q, f);
            const double b = aexp(p, g);
            double Px, Py, Pz;
            gpt(a, b, Ax, Ay, Az, Bx, By, Bz, Px, Py, Pz, N, powers.data());
            // The factor overlap_core leaves out; it depends on both exponents, so it changes with
            // every primitive pair.
            const double k = std::exp(-r2 * a * b / (a + b));
            sum += dcoeff(q, f) * dcoeff(p, g) *
                   overlap_core(a, b, lf[0], lf[1], lf[2], lg[0], lg[1], lg[2], Ax, Ay, Az, Bx, By,
                                Bz, Px, Py, Pz, powers.data()) *
                   k;
        }
    return sum;
}

void fullx() {
    namespace bas = zarku_basis_module;
    using zarku_timer_module::Timer_phases;
    auto& q = zarku_calculated_module::zarku_qm_struct;
    auto& scr = zarku_scratch_module::zarku_scratch;
    const int n = bas::nbasis;
    // Both matrices are written in place and not allocated here, so a record missing or made for
    // another basis size is refused before any work.
    for (const auto* a : {&q.s, &q.x})
        if (!a->allocated() || a->extent1() != n || a->extent2() != n)
            zarku_exception_module::stop_with_error("The overlap needs the SCF record made for " +
                                                    std::to_string(n) + " basis functions");

    zarku_timer_module::begin_phase(&Timer_phases::t_overlap);
    zarku_scratch_module::allocate_fullx_scratch(scr, n);
    zarku_scratch_module::allocate_zarku_scratch(scr, n);
    const auto s = q.s.view();
    // Only the lower triangle, diagonal included, is integrated; copysym fills the other half
    // before anything reads the full matrix.
    for (int i = 1; i <= n; ++i)
        for (int j = i; j <= n; ++j)
            s(j, i) = contracted_overlap(j, i);
    zarku_timer_module::end_phase(&Timer_phases::t_overlap);

    linear_algebra::copysym(q.s.data(), n);
    // The diagonaliser gets a copy, so S itself stays intact in the SCF record.
    linear_algebra::copydmat(q.s.data(), scr.wmat1.data(), n);
    zarku_timer_module::begin_phase(&Timer_phases::t_overlap_diag);
    int info = 0;
    // Skipped for an empty basis, as LAPACK and BLAS reject a leading dimension of 0.
    if (n > 0)
        linear_algebra::diagmkl(n, scr.wmat1.data(), scr.fx_eigval.data(), scr.wmat2.data(), info);
    zarku_timer_module::end_phase(&Timer_phases::t_overlap_diag);

    // 1e-4 in single precision. A dropped eigenvalue must leave 0 on the diagonal (the
    // scratch allocation puts 1.0 there), or its direction would enter X with weight 1.
    constexpr double keep_above = 9.999999747378752e-05;
    const auto dinv = scr.fx_dinv_view();
    for (int k = 1; k <= n; ++k) {
        const double w = scr.fx_eigval[k - 1];
        // An eigenvalue of 0.25 gives 2, while one of 0.00001 falls below the threshold and gives
        // 0, which removes a nearly dependent combination instead of magnifying it.
        dinv(k, k) = w > keep_above ? std::pow(w, -0.5) : 0.0;
    }
    if (n > 0) {
        const double one = 1.0, zero = 0.0;
        // X is built as U d U^T in two products: U d goes to fx_prod, then the second call
        // multiplies by the transposed eigenvectors. The two trailing ones are the hidden lengths
        // of the Fortran character arguments.
        dgemm_("N", "N", &n, &n, &n, &one, scr.wmat2.data(), &n, scr.fx_dinv.data(), &n, &zero,
               scr.fx_prod.data(), &n, 1, 1);
        dgemm_("N", "T", &n, &n, &n, &one, scr.fx_prod.data(), &n, scr.wmat2.data(), &n, &zero,
               q.x.data(), &n, 1, 1);
    }
    // Runs before the release below, while the intermediate matrices still exist.
    if (zarku_method_module::zarku_method.debug)
        debugfullx();
    zarku_scratch_module::deallocate_fullx_scratch(scr);
}

} // namespace zarku::zarku_overlap_module

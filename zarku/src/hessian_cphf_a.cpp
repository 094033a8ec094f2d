// The orbital-Hessian matrix of the coupled-perturbed equations, quartet class by quartet class,
// and the spaces, beta storage and overlap derivatives the response code shares.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <string>

#include "lib/lapack.h"
#include "zarku/src/hessian_cphf_detail.h"
#include "zarku/src/modules/basis.h"
#include "zarku/src/modules/method.h"
#include "zarku/src/modules/molecule.h"
#include "zarku/src/modules/overlap.h"

namespace zarku {

namespace calc = zarku_calculated_module;
namespace bas = zarku_basis_module;
namespace mol = zarku_molspec_module;

// The occupations are read afresh on each call. A closed shell of 7 functions with nelec = 10
// gives na = nb = 5, G = (7 - 5) * 5 = 10 and d = 20.
Cphf_spaces cphf_spaces() {
    Cphf_spaces s;
    s.n = bas::nbasis;
    const auto& m = mol::zarku_molspec;
    // In an unrestricted job nelec counts the alpha electrons alone; in a restricted one it is the
    // total, which is halved below.
    if (zarku_method_module::zarku_method.unrst) {
        s.na = m.nelec;
        s.nb = m.nelecb;
    } else {
        s.na = s.nb = m.nelec / 2;
    }
    // These bounds keep n - na and n - nb from going negative, so the pair counts below can size
    // arrays. An occupation equal to n passes and gives that spin no pairs.
    if (s.na < 0 || s.nb < 0 || s.na > s.n || s.nb > s.n)
        zarku_exception_module::stop_with_error(
            "CPHF: occupations " + std::to_string(s.na) + " alpha and " + std::to_string(s.nb) +
            " beta do not fit " + std::to_string(s.n) + " basis functions");
    s.G = static_cast<std::int64_t>(s.n - s.na) * s.na;
    s.d = s.G + static_cast<std::int64_t>(s.n - s.nb) * s.nb;
    return s;
}

// For (12|12) the last four orders repeat the first four, so four stay live; for (11|11) one does;
// four different indices keep all eight. Adding the integral once per live order therefore counts
// it as often as a full index sum would.
Quartet_orders quartet_orders(int I, int J, int K, int L) {
    Quartet_orders t = {{{I, J, K, L},
                         {J, I, K, L},
                         {I, J, L, K},
                         {J, I, L, K},
                         {K, L, I, J},
                         {L, K, I, J},
                         {K, L, J, I},
                         {L, K, J, I}}};
    for (std::size_t e = 0; e < t.size(); ++e) {
        // Basis functions count from 1, so a zero first index can mark a removed copy without
        // clashing with a real order.
        if (t[e][0] == 0)
            continue;
        for (std::size_t later = e + 1; later < t.size(); ++later)
            if (t[later] == t[e])
                t[later] = {0, 0, 0, 0};
    }
    return t;
}

// An unrestricted job returns with made_ all false, so the destructor then releases nothing.
Closed_shell_beta::Closed_shell_beta() {
    if (zarku_method_module::zarku_method.unrst)
        return;
    auto& q = calc::zarku_qm_struct;
    const std::int64_t n = bas::nbasis;
    // The destructor lists the arrays in this same order, because made_ is matched to them by
    // position; index 1 is Eb, a vector of n rather than an n x n matrix.
    calc::Qm_array<double>* arrays[5] = {&q.cob, &q.Eb, &q.ob, &q.denseb, &q.ob_prev};
    for (std::size_t k = 0; k < 5; ++k) {
        // Recorded before allocating, so that storage which already existed is left in place at
        // the end.
        made_[k] = !arrays[k]->allocated();
        if (made_[k])
            arrays[k]->allocate(n, k == 1 ? 1 : n);
    }
    // The sizes are compared before copying because std::copy does not check the room at its
    // destination, and an array that was already there may have been made for another basis.
    if (q.co.size() != n * n || q.E.size() != n || q.cob.size() != n * n || q.Eb.size() != n)
        zarku_exception_module::stop_with_error(
            "CPHF: the closed-shell orbitals do not fit the beta storage of " + std::to_string(n) +
            " basis functions");
    // From here both spins see equal orbitals and energies, which lets the response code run its
    // two-spin form on a closed shell. The copies do not follow later changes to co or E.
    std::copy(q.co.begin(), q.co.end(), q.cob.begin());
    std::copy(q.E.begin(), q.E.end(), q.Eb.begin());
}

Closed_shell_beta::~Closed_shell_beta() {
    auto& q = calc::zarku_qm_struct;
    calc::Qm_array<double>* arrays[5] = {&q.cob, &q.Eb, &q.ob, &q.denseb, &q.ob_prev};
    for (std::size_t k = 0; k < 5; ++k)
        if (made_[k])
            arrays[k]->release();
}

namespace hessian_detail {

void check_coordinate_and_solution(std::string_view who, int c, std::size_t entries,
                                   std::int64_t d) {
    const int ncoord = 3 * mol::natom;
    if (c < 1 || c > ncoord)
        zarku_exception_module::stop_with_error(std::string(who) + ": coordinate " +
                                                std::to_string(c) + " outside 1 .. " +
                                                std::to_string(ncoord));
    if (static_cast<std::int64_t>(entries) != d)
        zarku_exception_module::stop_with_error(std::string(who) + ": a solution of " +
                                                std::to_string(entries) + " entries for " +
                                                std::to_string(d) + " pairs");
}

// Tests the denominators e_i - e_a that scale_pair_rows divides by, pair by pair for both spins,
// and names the first pair that is too close.
void check_orbital_gaps(const Cphf_spaces& s, const std::array<Spin, 2>& sp, std::string_view who) {
    static const char* names[2] = {"alpha", "beta"};
    for (int spin = 0; spin < 2; ++spin)
        for (int a = sp[spin].nocc + 1; a <= s.n; ++a)
            for (int i = 1; i <= sp[spin].nocc; ++i) {
                const double gap = sp[spin].e[i - 1] - sp[spin].e[a - 1];
                // Written as a negated >= so that a NaN energy, for which each comparison is
                // false, also stops here. The sign is not tested: a virtual orbital lying below an
                // occupied one passes if they are far enough apart.
                if (!(std::abs(gap) >= 1e-8))
                    zarku_exception_module::stop_with_error(
                        std::string(who) + ": occupied " + names[spin] + " orbital " +
                        std::to_string(i) + " and virtual orbital " + std::to_string(a) +
                        " differ in energy by less than 1e-8 hartree");
            }
}

// Builds dS/dx as a full symmetric n x n matrix. Only functions on the moving atom contribute, so
// the rows and columns of that atom are filled and the rest stays zero.
std::vector<double> overlap_derivative(int x) {
    namespace ov = zarku_overlap_module;
    const int n = bas::nbasis;
    std::vector<double> dS(static_cast<std::size_t>(n) * n, 0.0);
    // Coordinates run x, y, z within each atom: x = 5 gives atom 2 and c = 1, its y direction.
    const int atom = (x - 1) / 3 + 1;
    const auto c = static_cast<std::size_t>((x - 1) % 3);
    double powers[200];
    const auto first = bas::zarku_basis.first_basis[static_cast<std::size_t>(atom - 1)];
    const auto last = bas::zarku_basis.last_basis[static_cast<std::size_t>(atom - 1)];
    // A first index below 1 skips the loop, which leaves the matrix zero for that atom.
    for (int mu = first; mu >= 1 && mu <= last; ++mu) {
        const Function f = basis_function(mu);
        for (int nu = 1; nu <= n; ++nu) {
            const Function g = basis_function(nu);
            // Two functions on the same atom move together, so their overlap does not change and
            // the element stays zero.
            if (g.atom == atom)
                continue;
            // d/dA_c of (mu|nu) on mu's centre: 2a (mu+1|nu) - l (mu-1|nu)
            double D = 0.0;
            // With l = 1 along c the derivative is 2a times the overlap of the raised function
            // minus the overlap of the lowered one; with l = 0 the second term vanishes, and the
            // break below also avoids a power of -1.
            const int l = f.powers[c];
            for (int by : {1, -1}) {
                if (by < 0 && l == 0)
                    break;
                std::array<int, 3> lm = f.powers;
                lm[c] += by;
                // The total of the shifted powers differs between the raised and the lowered pass,
                // so it is formed again for each.
                const int t = lm[0] + lm[1] + lm[2] + power_sum(g);
                for (int u = 0; u < f.nprim; ++u)
                    for (int w = 0; w < g.nprim; ++w) {
                        const double a = f.exps[u], b = g.exps[w];
                        double P[3];
                        // Must come before overlap, which takes the product centre P and the
                        // powers table from this call. Both calls name g first and f second, so
                        // exponents and centres have to keep that order.
                        ov::gpt(b, a, g.centre[0], g.centre[1], g.centre[2], f.centre[0],
                                f.centre[1], f.centre[2], P[0], P[1], P[2], t, powers);
                        const double S =
                            ov::overlap(b, a, g.powers[0], g.powers[1], g.powers[2], lm[0], lm[1],
                                        lm[2], g.centre[0], g.centre[1], g.centre[2], f.centre[0],
                                        f.centre[1], f.centre[2], P[0], P[1], P[2], powers);
                        // The raising factor contains the primitive's own exponent, so it has to
                        // be applied inside the primitive sum and not to the contracted result.
                        const double factor = by > 0 ? 2.0 * a : -double(l);
                        D += factor * f.coefs[u] * g.coefs[w] * S;
                    }
            }
            // Setting both halves cannot overwrite another result: nu is on a different atom, so
            // it never comes up as mu.
            dS[static_cast<std::size_t>(mu - 1) + static_cast<std::size_t>(n) * (nu - 1)] = D;
            dS[static_cast<std::size_t>(nu - 1) + static_cast<std::size_t>(n) * (mu - 1)] = D;
        }
    }
    return dS;
}

// The matrices are laid end to end, so the one for coordinate x starts at element n * n * (x - 1),
// the layout that occupied_overlap_derivatives reads.
std::vector<double> overlap_derivatives() {
    std::vector<double> all;
    for (int x = 1; x <= 3 * mol::natom; ++x) {
        const std::vector<double> one = overlap_derivative(x);
        all.insert(all.end(), one.begin(), one.end());
    }
    return all;
}

// Works in place and does not test the divisors, so the gaps have to be known to be nonzero
// beforehand. They are negative when the occupied orbital lies lower.
void scale_pair_rows(const Cphf_spaces& s, const std::array<Spin, 2>& sp,
                     const kestro::View2<double>& M) {
    for (const Spin& o : sp)
        for (std::int64_t col = 1; col <= M.extent2(); ++col) {
            double* c = &M(1, col) + o.offset;
            // k follows the pair order with i fastest: for 2 occupied of 4 orbitals, k = 0 .. 3
            // are the pairs (3,1), (3,2), (4,1), (4,2).
            std::size_t k = 0;
            for (int a = o.nocc + 1; a <= s.n; ++a)
                for (int i = 1; i <= o.nocc; ++i)
                    c[k++] /= o.e[i - 1] - o.e[a - 1];
        }
}

// Forms C_occ^T dS C_occ for each coordinate in two steps, dS C_occ first, so no sum runs over mu
// and nu together for every orbital pair. The o x o blocks follow each other by coordinate, i
// fastest.
std::vector<double> occupied_overlap_derivatives(const Spin& spin, const std::vector<double>& dS,
                                                 int ncoord) {
    const int n = spin.n, o = spin.nocc;
    const auto nn = static_cast<std::size_t>(n) * n;
    std::vector<double> s(static_cast<std::size_t>(o) * o * ncoord, 0.0);
    std::vector<double> half(static_cast<std::size_t>(n) * o); // dS C_occ
    for (int x = 0; x < ncoord; ++x) {
        const double* D = dS.data() + nn * x;
        // half is shared by all coordinates and added into below, so it has to be cleared for each
        // one.
        std::fill(half.begin(), half.end(), 0.0);
        for (int j = 1; j <= o; ++j)
            for (int nu = 1; nu <= n; ++nu) {
                const double c = spin.c(nu, j);
                if (c == 0.0)
                    continue;
                const double* col = D + static_cast<std::size_t>(n) * (nu - 1);
                double* h = half.data() + static_cast<std::size_t>(n) * (j - 1);
                for (int mu = 0; mu < n; ++mu)
                    h[mu] += col[mu] * c;
            }
        double* out = s.data() + static_cast<std::size_t>(o) * o * x;
        for (int j = 1; j <= o; ++j)
            for (int i = 1; i <= o; ++i) {
                double sum = 0.0;
                const double* h = half.data() + static_cast<std::size_t>(n) * (j - 1);
                for (int mu = 1; mu <= n; ++mu)
                    sum += spin.c(mu, i) * h[mu - 1];
                out[static_cast<std::size_t>(i - 1) + static_cast<std::size_t>(o) * (j - 1)] = sum;
            }
    }
    return s;
}

} // namespace hessian_detail

namespace {

using hessian_detail::Spin;

// A += f x (column vector) y^T over the rows and columns [r0, r0 + nr) x [c0, c0 + nc).
void rank_one(const kestro::View2<double>& A, std::int64_t r0, std::int64_t c0, std::int64_t nr,
              std::int64_t nc, double f, const double* x, const double* y) {
    // x and y are indexed from the start of the block, not of the matrix, so callers working on
    // one spin pass pointers already moved to its offset.
    const std::int64_t ld = A.extent1();
    for (std::int64_t c = 0; c < nc; ++c) {
        const double fy = f * y[c];
        if (fy == 0.0)
            continue;
        double* col = A.data() + (c0 + c) * ld + r0;
        for (std::int64_t r = 0; r < nr; ++r)
            col[r] += fy * x[r];
    }
}

// The per-quartet vectors of both spins, all d pairs.
struct Pair_vectors {
    // Named after the positions in (pq|rs), where formcphfa calls the fourth index t. pq has to
    // stay the first member declared, since the other three take their length from it during
    // construction.
    std::vector<double> pq, rs, ps, rq;
    explicit Pair_vectors(std::int64_t d)
        : pq(static_cast<std::size_t>(d)), rs(pq.size()), ps(pq.size()), rq(pq.size()) {}
};

// Each spin fills its own slice, so one vector covers the pairs of both. The first function goes
// with the virtual orbital and the second with the occupied one: C(p,a) C(q,i).
void fill(const std::array<Spin, 2>& sp, int p, int q, std::vector<double>& out) {
    for (const Spin& s : sp)
        s.pair_products(p, q, out.data() + s.offset);
}

} // namespace

// Adds to what cphfa already holds, so the matrix must be zeroed before the first class.
void formcphfa(int I, int J, int K, int L) {
    using namespace hessian_detail;
    check_functions("formcphfa", {I, J, K, L});
    const Cphf_spaces s = cphf_spaces();
    const auto A =
        checked_matrix(calc::zarku_qm_struct.cphfa, s.d, s.d, "formcphfa", "the CPHF A matrix");
    if (s.d == 0)
        return;
    const auto sp = spins(s, "formcphfa");
    // All orders of a class share one value by symmetry, so the integral is computed once and
    // reused as a factor.
    const double v = contracted_repulsion(basis_function(I), basis_function(J), basis_function(K),
                                          basis_function(L));
    Pair_vectors x(s.d);
    for (const auto& o : quartet_orders(I, J, K, L)) {
        if (o[0] == 0)
            continue;
        const int p = o[0], q = o[1], r = o[2], t = o[3];
        // For the order (pq|rt) the pair (a, i) comes from p and q and gives the row; (b, j) comes
        // from r and t and gives the column.
        fill(sp, p, q, x.pq);
        fill(sp, r, t, x.rs);
        fill(sp, p, t, x.ps);
        fill(sp, r, q, x.rq);
        // 2 (ai|bj) of every spin pair
        rank_one(A, 0, 0, s.d, s.d, 2.0 * v, x.pq.data(), x.rs.data());
        // -(aj|bi) - (ab|ij) within a spin: C(p,a) C(s,i) times C(r,b) C(q,j) + C(q,b) C(r,j)
        fill(sp, q, r, x.pq);
        // pq was overwritten with the (q, r) products just above, which is possible only after the
        // update that needed the old ones. Both exchange terms share the factor ps, so adding
        // their other factors first turns two matrix updates into one.
        for (std::size_t k = 0; k < x.rq.size(); ++k)
            x.rq[k] += x.pq[k];
        // Exchange links orbitals of equal spin, so just the two diagonal blocks receive it; the
        // alpha-beta blocks keep the Coulomb term alone.
        for (const Spin& spin : sp)
            rank_one(A, spin.offset, spin.offset, spin.pairs(), spin.pairs(), -v,
                     x.ps.data() + spin.offset, x.rq.data() + spin.offset);
    }
}

namespace {

// (m1 x m2 x m3 x m4) integrals over orbital columns, first index fastest:
// sum C1(mu, i) C2(nu, j) C3(la, k) C4(si, l) (mu nu|la si), from the n^4 basis integrals,
// one index at a time.
struct Orbital_columns {
    const double* C; // n x m, leading dimension n
    int m;
};

// Each step contracts one basis index with its orbital columns, the slowest first, so the indices
// still untransformed stay contiguous and dgemm can treat them as one long row index. With n = 4
// and 2 columns each, the arrays shrink from 256 elements to 128, 64, 32 and 16.
std::vector<double> transform_integrals(const std::vector<double>& eri, int n,
                                        const Orbital_columns& c1, const Orbital_columns& c2,
                                        const Orbital_columns& c3, const Orbital_columns& c4) {
    const double one = 1.0, zero = 0.0;
    const int n2 = n * n, n3 = n2 * n;
    const auto N = static_cast<std::size_t>(n);
    // (mu nu la | l)
    std::vector<double> x1(N * N * N * static_cast<std::size_t>(c4.m));
    if (c4.m > 0)
        dgemm_("N", "N", &n3, &c4.m, &n, &one, eri.data(), &n3, c4.C, &n, &zero, x1.data(), &n3, 1,
               1);
    // (mu nu | k l)
    std::vector<double> x2(N * N * static_cast<std::size_t>(c3.m) * c4.m);
    // For each l the array is a matrix with n * n rows (mu nu) and n columns (la), which the
    // columns of c3 reduce to c3.m.
    for (int l = 0; l < c4.m && c3.m > 0; ++l)
        dgemm_("N", "N", &n2, &c3.m, &n, &one, x1.data() + N * N * N * l, &n2, c3.C, &n, &zero,
               x2.data() + N * N * c3.m * l, &n2, 1, 1);
    // (mu j | k l)
    const int kl = c3.m * c4.m;
    std::vector<double> x3(N * static_cast<std::size_t>(c2.m) * kl);
    // b runs over the combined (k, l) index, k fastest, matching how x2 was laid out.
    for (int b = 0; b < kl && c2.m > 0; ++b)
        dgemm_("N", "N", &n, &c2.m, &n, &one, x2.data() + N * N * b, &n, c2.C, &n, &zero,
               x3.data() + N * c2.m * b, &n, 1, 1);
    // (i j | k l)
    const int jkl = c2.m * kl;
    std::vector<double> out(static_cast<std::size_t>(c1.m) * jkl);
    // The remaining basis index is the fastest one, so the coefficients multiply from the left,
    // transposed, in a single call. An empty c1 would give a leading dimension of 0, which dgemm
    // rejects.
    if (c1.m > 0 && jkl > 0)
        dgemm_("T", "N", &c1.m, &jkl, &n, &one, c1.C, &n, x3.data(), &n, &zero, out.data(), &c1.m,
               1, 1);
    return out;
}

} // namespace

void build_cphfa() {
    using namespace hessian_detail;
    const Cphf_spaces s = cphf_spaces();
    const auto A =
        checked_matrix(calc::zarku_qm_struct.cphfa, s.d, s.d, "build_cphfa", "the CPHF A matrix");
    calc::zarku_qm_struct.cphfa.zero();
    if (s.d == 0)
        return;
    const auto sp = spins(s, "build_cphfa");
    // Every basis integral from its quartet class, then the orbital-pair blocks by transforming
    // them: the same matrix as formcphfa over the classes, without its d^2 work per class.
    const int n = s.n;
    const auto N = static_cast<std::size_t>(n);
    const std::vector<double> eri = eri_table();
    // The occupied orbitals are the first nocc columns of C and the virtual ones follow directly,
    // hence the shift by N * nocc elements.
    auto occupied = [&](const Spin& o) { return Orbital_columns{o.C, o.nocc}; };
    auto virtuals = [&](const Spin& o) { return Orbital_columns{o.C + N * o.nocc, n - o.nocc}; };
    for (const Spin& s1 : sp)
        for (const Spin& s2 : sp) {
            const int o1 = s1.nocc, v1 = n - o1, o2 = s2.nocc, v2 = n - o2;
            // A spin without occupied or without virtual orbitals has no pairs, so its blocks have
            // no elements to fill.
            if (v1 == 0 || o1 == 0 || v2 == 0 || o2 == 0)
                continue;
            // R(a, i, b, j) = (ai|bj)
            const std::vector<double> R =
                transform_integrals(eri, n, virtuals(s1), occupied(s1), virtuals(s2), occupied(s2));
            std::vector<double> Q; // Q(a, b, i, j) = (ab|ij), same spin
            // Compares addresses, not contents: in a closed shell both spins hold equal orbitals
            // but must still count as different. The loops therefore have to take s1 and s2 by
            // reference.
            if (&s1 == &s2)
                Q = transform_integrals(eri, n, virtuals(s1), virtuals(s1), occupied(s1),
                                        occupied(s1));
            auto r = [&](int a, int i, int b, int j) {
                // With v1 = 2, o1 = 3 and v2 = 2, r(1, 2, 0, 1) reads element 1 + 2 * (2 + 3 * (0
                // + 2 * 1)) = 17.
                return R[static_cast<std::size_t>(a) +
                         static_cast<std::size_t>(v1) *
                             (static_cast<std::size_t>(i) +
                              static_cast<std::size_t>(o1) *
                                  (static_cast<std::size_t>(b) +
                                   static_cast<std::size_t>(v2) * static_cast<std::size_t>(j)))];
            };
            for (int b = 0; b < v2; ++b)
                for (int j = 0; j < o2; ++j) {
                    // Columns follow the pair order of Cphf_spaces with zero-based b and j: for o2
                    // = 5, b = 1, j = 2 is column 8 of the block of s2. The final shift moves down
                    // to the rows of s1.
                    double* col =
                        &A(1, s2.offset + static_cast<std::int64_t>(b) * o2 + j + 1) + s1.offset;
                    for (int a = 0; a < v1; ++a)
                        for (int i = 0; i < o1; ++i) {
                            double x = 2.0 * r(a, i, b, j);
                            // (aj|bi) is R with its occupied indices exchanged, which is possible
                            // because both belong to the same spin. (ab|ij) pairs the two virtual
                            // orbitals and cannot be read from R, so it has its own
                            // transformation.
                            if (&s1 == &s2)
                                x -= r(a, j, b, i) + Q[static_cast<std::size_t>(a) +
                                                       static_cast<std::size_t>(v1) *
                                                           (static_cast<std::size_t>(b) +
                                                            static_cast<std::size_t>(v1) *
                                                                (static_cast<std::size_t>(i) +
                                                                 static_cast<std::size_t>(o1) *
                                                                     static_cast<std::size_t>(j)))];
                            // Assigned, not added: each element belongs to one spin block and is
                            // written once, with i fastest in the row as in the column.
                            col[a * o1 + i] = x;
                        }
                }
        }
}

} // namespace zarku

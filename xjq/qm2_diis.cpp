/*
 * Speeds up SCF convergence by replacing the current Fock matrix with a combination of stored ones
 * whose combined error is smallest. In each cycle pack_diis must run first: it files the Fock
 * matrix and its error matrix in the current slot, which diis_slot_error and diis_extrap then
 * read. The extrapolation builds a small linear system from the products of the stored errors and
 * solves it through svdinvert_symmat. Slots, cycle numbers and the remaining allowance of
 * extrapolations come from the SCF iterator, and slots count from 1.
 */
#include "xjq/qm2_diis.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "kestro/qmmm/qm2_struct.h"
#include "kestro/qmmm/qmmm_nml.h"
#include "lib/lapack.h"
#include "lib/mexit.h"
#include "lib/units.h"
#include "xjq/qm2_iterator.h"

namespace kestro {

namespace {

// Divides the stored errors, which are in eV, to give hartree.
constexpr double ev_per_hartree = 27.21;

// Nonzero replaces the result of the next SVD once and is then cleared.
int forced_svd_info = 0;

// Work space kept between calls: the SCF calls these once per cycle with the same sizes.
struct Diis_work {
    std::vector<double> f, p, fp;                    // pack_diis, norbs x norbs
    std::vector<double> block, inverse, rhs, coeffs; // diis_extrap
    std::vector<double> copy, s, u, vt, svd_work;    // svdinvert_symmat
};
// One instance serves the whole file. diis_extrap passes block and inverse from it to
// svdinvert_symmat, which works in other members, so the two do not overwrite each other.
Diis_work& work() {
    static Diis_work w;
    return w;
}

void unpack(std::span<const double> packed, int n, std::vector<double>& full) {
    full.resize(static_cast<std::size_t>(n) * n);
    std::size_t k = 0;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j <= i; ++j) {
            // Both writes read the same packed element, and k moves on only after the second. For
            // n = 2 the packed a, b, c become the rows a b and b c.
            full[static_cast<std::size_t>(j) * n + i] = packed[k];
            full[static_cast<std::size_t>(i) * n + j] = packed[k++];
        }
}

// The stores of the working state must hold ndiis_matrices slots of the sizes given.
int checked_slots(std::int32_t size) {
    const auto& q = qmmm_module::qm2_struct;
    const int n = qmmm_module::qmmm_nml.ndiis_matrices;
    const std::int64_t norbs = q.norbs;
    // For 4 orbitals and 5 slots this means a packed size of 10, at least 50 Fock elements, 80
    // error elements and a 6 x 6 matrix.
    if (n < 1 || size != q.packed_size || size != norbs * (norbs + 1) / 2 ||
        q.diis_fock_store.size() < std::int64_t{size} * n ||
        q.diis_error_store.size() < norbs * norbs * n ||
        q.diis_matrix.size() < std::int64_t{n + 1} * (n + 1))
        aass("DIIS stores sized for ndiis_matrices slots of the packed size", __FILE__, __LINE__);
    return n;
}

std::span<const double> error_slot(int slot) {
    const auto& q = qmmm_module::qm2_struct;
    const std::size_t nn = static_cast<std::size_t>(q.norbs) * static_cast<std::size_t>(q.norbs);
    return {q.diis_error_store.data() + (slot - 1) * nn, nn};
}

std::span<const double> fock_slot(int slot) {
    const auto& q = qmmm_module::qm2_struct;
    const std::size_t ps = static_cast<std::size_t>(q.packed_size);
    return {q.diis_fock_store.data() + (slot - 1) * ps, ps};
}

double largest_abs(std::span<const double> v) {
    double m = 0;
    for (const double x : v)
        m = std::max(m, std::abs(x));
    return m;
}

} // namespace

void force_svd_info(int info) {
    forced_svd_info = info;
}

// The error is the commutator FP - PF, which vanishes at self-consistency.
void pack_diis(std::int32_t size, std::span<const double> f, std::span<const double> p) {
    checked_slots(size);
    auto& q = qmmm_module::qm2_struct;
    const int n = q.norbs;
    const int slot = qm2_iterator_mod::diis_iterator_value();
    if (slot < 1 || slot > qmmm_module::qmmm_nml.ndiis_matrices)
        aass("DIIS slot of the current SCF cycle", __FILE__, __LINE__);
    Diis_work& w = work();
    unpack(f, n, w.f);
    unpack(p, n, w.p);
    w.fp.resize(w.f.size());
    const char no = 'N';
    const double one = 1, zero = 0;
    dgemm_(&no, &no, &n, &n, &n, &one, w.f.data(), &n, w.p.data(), &n, &zero, w.fp.data(), &n, 1,
           1);
    const std::size_t un = static_cast<std::size_t>(n);
    double* e = q.diis_error_store.data() + (slot - 1) * un * un;
    // F and P are symmetric, so PF is the transpose of FP and one matrix product is enough. The
    // result is antisymmetric with a zero diagonal.
    for (std::size_t i = 0; i < un; ++i)
        for (std::size_t j = 0; j < un; ++j)
            e[i * un + j] = w.fp[i * un + j] - w.fp[j * un + i];
    std::copy(f.begin(), f.begin() + size,
              q.diis_fock_store.data() + (slot - 1) * static_cast<std::size_t>(size));
}

double diis_slot_error() {
    return largest_abs(error_slot(qm2_iterator_mod::diis_iterator_value())) / ev_per_hartree;
}

// On return, mark is 'D' for an extrapolated matrix, 'M' for an average of two, and blank when f
// is just the matrix filed for this cycle.
void diis_extrap(std::int32_t size, std::span<double> f, char& mark) {
    const int n = checked_slots(size);
    auto& q = qmmm_module::qm2_struct;
    const int k = qm2_iterator_mod::scf_iterator_value();
    const int s = qm2_iterator_mod::diis_iterator_value();
    mark = ' ';
    const std::int32_t tokens = qm2_iterator_mod::remaining_diis_tokens();
    // Needs a second cycle, a largest error below 0.5 hartree (about 13.6 eV) and a token left.
    const bool possible = k > 1 && largest_abs(error_slot(s)) / ev_per_hartree < 0.5 && tokens > 0;
    if (!possible) {
        const auto filed = fock_slot(s);
        std::copy(filed.begin(), filed.end(), f.begin());
        return;
    }
    // The token is spent even if the averaging branch is taken below.
    qm2_iterator_mod::remaining_diis_tokens(tokens - 1);
    // Early cycles have not filled the slots yet: with 5 slots, cycle 3 uses 3.
    const int m = std::min(n, k);
    const std::size_t ld = static_cast<std::size_t>(n) + 1;
    double* b = q.diis_matrix.data();
    // The border of -1 with a zero corner, together with the right-hand side of -1, forces the
    // coefficients to sum to 1.
    for (std::size_t j = 0; j < ld; ++j) {
        b[j * ld] = -1;
        b[j] = -1;
    }
    b[0] = 0;
    for (int i = 1; i <= m; ++i)
        for (int j = 1; j <= i; ++j) {
            const auto ei = error_slot(i), ej = error_slot(j);
            double dot = 0;
            for (std::size_t x = 0; x < ei.size(); ++x)
                dot += ei[x] * ej[x];
            b[static_cast<std::size_t>(j) * ld + i] = b[static_cast<std::size_t>(i) * ld + j] = dot;
        }
    Diis_work& w = work();
    const std::size_t mm = static_cast<std::size_t>(m) + 1;
    w.block.resize(mm * mm);
    w.inverse.resize(mm * mm);
    // The stored matrix has n + 1 rows per column, but the inversion expects m + 1, so the used
    // corner is packed tightly.
    for (std::size_t j = 0; j < mm; ++j)
        for (std::size_t i = 0; i < mm; ++i)
            w.block[j * mm + i] = b[j * ld + i];
    svdinvert_symmat(m + 1, w.block, w.inverse, 1.0e-16);
    w.rhs.assign(ld, 0.0);
    w.rhs[0] = -1;
    w.coeffs.assign(mm, 0.0);
    for (std::size_t i = 0; i < mm; ++i) {
        double c = 0;
        for (std::size_t j = 0; j < mm; ++j)
            c += w.inverse[j * mm + i] * w.rhs[j];
        w.coeffs[i] = c;
    }
    // Element 0 is the Lagrange multiplier of the sum condition, not a weight, so this loop and
    // the final sum start at 1.
    double biggest = 0;
    for (std::size_t i = 1; i < mm; ++i)
        biggest = std::max(biggest, std::abs(w.coeffs[i]));
    const std::size_t ps = static_cast<std::size_t>(size);
    // Huge coefficients mean nearly dependent error vectors, where the sum would cancel badly; the
    // mean of the previous and current matrices is used instead.
    if (biggest >= 1000) {
        const auto prev = fock_slot(qm2_iterator_mod::diis_iterator_prev_value());
        const auto cur = fock_slot(s);
        for (std::size_t x = 0; x < ps; ++x)
            f[x] = 0.5 * (prev[x] + cur[x]);
        mark = 'M';
        return;
    }
    std::fill(f.begin(), f.begin() + size, 0.0);
    for (int i = 1; i <= m; ++i) {
        const auto fi = fock_slot(i);
        const double c = w.coeffs[static_cast<std::size_t>(i)];
        for (std::size_t x = 0; x < ps; ++x)
            f[x] += c * fi[x];
    }
    mark = 'D';
}

// Forms U S^-1 V^T. That is the transpose of the inverse, and equals it only because a is
// symmetric.
void svdinvert_symmat(int n, std::span<const double> a, std::span<double> ainv, double tol) {
    Diis_work& w = work();
    const std::size_t nn = static_cast<std::size_t>(n) * static_cast<std::size_t>(n);
    // dgesvd destroys its input, so it works on a copy.
    w.copy.assign(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(nn));
    w.s.resize(static_cast<std::size_t>(n));
    w.u.resize(nn);
    w.vt.resize(nn);
    const char all = 'A';
    int info = 0, lwork = -1;
    double query = 0;
    // With lwork at -1 this call only returns the best work length in query.
    dgesvd_(&all, &all, &n, &n, w.copy.data(), &n, w.s.data(), w.u.data(), &n, w.vt.data(), &n,
            &query, &lwork, &info, 1, 1);
    lwork = std::max(1, static_cast<int>(std::lround(query)));
    w.svd_work.resize(static_cast<std::size_t>(lwork));
    if (info == 0)
        dgesvd_(&all, &all, &n, &n, w.copy.data(), &n, w.s.data(), w.u.data(), &n, w.vt.data(), &n,
                w.svd_work.data(), &lwork, &info, 1, 1);
    if (forced_svd_info != 0) {
        info = forced_svd_info;
        forced_svd_info = 0;
    }
    if (info < 0) {
        units::write_line(6, "Svd_SymmMat_Invert: Arg " + std::to_string(-info) + " is illegal");
        units::write_line(6, "This is a programming error.");
        mexit(6, 1);
    }
    if (info > 0) {
        units::write_line(6, "Svd_SymmMat_Invert: DBDSDC did not converge");
        units::write_line(6, "Total failure.  Not sure what to do");
        mexit(6, 1);
    }
    const std::size_t un = static_cast<std::size_t>(n);
    for (std::size_t i = 0; i < un; ++i) {
        // Singular values up to tol, an absolute limit, count as zero and are dropped, which gives
        // a pseudo-inverse for a singular matrix. A value of 0.5 scales its row of V^T by 2.
        const double inv = std::abs(w.s[i]) <= tol ? 0.0 : 1.0 / w.s[i];
        for (std::size_t j = 0; j < un; ++j)
            w.vt[j * un + i] *= inv;
    }
    const char no = 'N';
    const double one = 1, zero = 0;
    dgemm_(&no, &no, &n, &n, &n, &one, w.u.data(), &n, w.vt.data(), &n, &zero, ainv.data(), &n, 1,
           1);
}

} // namespace kestro

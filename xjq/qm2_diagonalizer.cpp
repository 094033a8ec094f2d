#include "xjq/qm2_diagonalizer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>
#include <utility>
#include <vector>

#include <omp.h>

#include "kestro/core/input_checks.h"
#include "kestro/core/vector_math.h"
#include "kestro/qmmm/qm2_struct.h"
#include "kestro/qmmm/qmmm_nml.h"
#include "lib/lapack.h"
#include "lib/mexit.h"
#include "lib/threads.h"
#include "lib/units.h"
#include "xjq/qm2_diagonalizer_setup.h"
#include "xjq/qm2_pseudo_rotations_simd.h"
#include "zarku/src/modules/linear_algebra.h"

namespace kestro::qm2_diagonalizer_module {

namespace {

template <class T> std::span<T> whole(Allocatable<T>& a) {
    return {a.data(), static_cast<std::size_t>(a.size())};
}

// Packed position of (i, j), 0-based, i >= j.
inline std::size_t pk(std::size_t i, std::size_t j) {
    return i * (i + 1) / 2 + j;
}

// ---- internal solver

// Eigenvalues of the tridiagonal matrix (d, e) by implicit QR sweeps with the shift of the
// trailing 2 x 2 block, from the bottom up; e is destroyed.
void tridiagonal_qr(double* d, double* e, int n, double eps) {
    constexpr int max_sweeps = 30;
    int bottom = n - 1;
    int sweeps = 0;
    while (bottom > 0) {
        if (std::abs(e[bottom - 1]) < eps || sweeps >= max_sweeps) {
            e[bottom - 1] = 0;
            --bottom;
            sweeps = 0;
            continue;
        }
        int top = bottom - 1;
        while (top > 0 && std::abs(e[top - 1]) >= eps)
            --top;
        ++sweeps;
        const double m = 0.5 * (d[bottom - 1] + d[bottom]);
        const double dl = d[bottom] - m;
        const double mu = m + std::copysign(std::hypot(e[bottom - 1], dl), dl);
        double x = d[top] - mu;
        double z = e[top];
        for (int k = top; k < bottom; ++k) {
            const double r = std::hypot(x, z);
            double c = 1, s = 0;
            if (r > 0) {
                c = x / r;
                s = z / r;
            }
            if (k > top)
                e[k - 1] = r;
            const double a0 = d[k], b0 = d[k + 1], f = e[k];
            d[k] = c * c * a0 + 2 * c * s * f + s * s * b0;
            d[k + 1] = s * s * a0 - 2 * c * s * f + c * c * b0;
            e[k] = c * s * (b0 - a0) + (c * c - s * s) * f;
            if (k + 1 < bottom) {
                z = s * e[k + 1];
                e[k + 1] *= c;
                x = e[k];
            }
        }
    }
}

// One solve of (T - lambda I) x = y with the LU factors of a pivoted elimination, made afresh
// (cheaper than storing the row exchanges); forward: apply the elimination to x first. Returns
// the largest |x_i| (at least 1e-20) after the back substitution.
double tridiagonal_solve(const double* d, const double* e, int n, double lambda, double eps,
                         bool forward, double* x, double* u0, double* u1, double* u2) {
    auto guarded = [eps](double v) { return std::abs(v) < 1.0e-30 ? eps : v; };
    double c0 = d[0] - lambda, c1 = n > 1 ? e[0] : 0, c2 = 0;
    for (int k = 0; k + 1 < n; ++k) {
        const double b0 = e[k], b1 = d[k + 1] - lambda, b2 = k + 2 < n ? e[k + 1] : 0;
        double m;
        if (std::abs(b0) > std::abs(c0)) {
            u0[k] = guarded(b0);
            u1[k] = b1;
            u2[k] = b2;
            m = c0 / b0;
            if (forward) {
                std::swap(x[k], x[k + 1]);
                x[k + 1] -= m * x[k];
            }
            c0 = c1 - m * b1;
            c1 = c2 - m * b2;
        } else {
            u0[k] = guarded(c0);
            u1[k] = c1;
            u2[k] = c2;
            m = b0 / u0[k];
            if (forward)
                x[k + 1] -= m * x[k];
            c0 = b1 - m * c1;
            c1 = b2 - m * c2;
        }
        c2 = 0;
    }
    u0[n - 1] = guarded(c0);
    double biggest = 1.0e-20;
    for (int k = n - 1; k >= 0; --k) {
        double v = x[k];
        if (k + 1 < n)
            v -= u1[k] * x[k + 1];
        if (k + 2 < n)
            v -= u2[k] * x[k + 2];
        x[k] = v / u0[k];
        biggest = std::max(biggest, std::abs(x[k]));
    }
    return biggest;
}

// ---- LAPACK dispatch

constexpr std::array<std::string_view, 8> routine_names = {
    "", "internal", "dspev", "dspevd", "dspevx", "dsyev", "dsyevd", "dsyevr"};

std::array<int, 8> forced_info{};

int take_forced_info(int routine, int info) {
    const int forced = forced_info[static_cast<std::size_t>(routine)];
    forced_info[static_cast<std::size_t>(routine)] = 0;
    return forced != 0 ? forced : info;
}

// Copies the packed matrix into the upper triangle of the n x n column-major matrix m.
void packed_to_upper(std::span<const double> a, int n, double* m) {
    std::size_t k = 0;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i <= j; ++i)
            m[static_cast<std::size_t>(j) * n + i] = a[k++];
}

bool at_least(const Allocatable<double>& v, std::int64_t n) {
    return v.allocated() && v.size() >= n;
}
bool at_least(const Allocatable<std::int32_t>& v, std::int64_t n) {
    return v.allocated() && v.size() >= n;
}

// The scratch routine needs, made quietly when a caller skipped the set-up or sized it for a
// smaller matrix.
void ensure_scratch(int routine, int n) {
    auto& s = qmmm_module::qmmm_scratch;
    const std::int64_t nn = n;
    bool ok = true;
    switch (routine) {
    case 1:
        ok = at_least(s.diag_workspace, 6 * nn);
        break;
    case 2:
        ok = at_least(s.diag_workspace, 4 * nn);
        break;
    case 3:
        ok = at_least(s.lapack_real_work, 1 + 6 * nn + nn * nn) &&
             at_least(s.lapack_int_work, 3 + 5 * nn) && s.lapack_real_size >= 1 + 6 * nn + nn * nn;
        break;
    case 4:
        ok = at_least(s.lapack_real_work, 8 * nn) && at_least(s.lapack_int_work, 6 * nn);
        break;
    case 5:
        ok = at_least(s.lapack_real_work, std::max<std::int64_t>(1, 3 * nn - 1));
        break;
    case 6:
        ok = at_least(s.lapack_real_work, 1 + 6 * nn + 2 * nn * nn) &&
             at_least(s.lapack_int_work, 3 + 5 * nn) &&
             s.lapack_real_size >= 1 + 6 * nn + 2 * nn * nn;
        break;
    case 7:
        ok = at_least(s.lapack_real_work, 26 * nn) && at_least(s.lapack_int_work, 12 * nn) &&
             at_least(s.pseudo_matrix_1, nn * nn) && s.lapack_int_size >= 12 * nn;
        break;
    default:
        break;
    }
    if (ok)
        return;
    const bool full = routine == 7 && !at_least(s.pseudo_matrix_1, nn * nn);
    if (full)
        s.pseudo_matrix_1.release();
    s.diag_workspace.release();
    s.lapack_real_work.release();
    s.lapack_int_work.release();
    allocate_routine_scratch(routine, n, 0, false, false, full, s);
}

// The steps of dsyevd (routine 6): their workspace, and the eigenvector columns the SCF's last
// full diagonalisation held back.
struct Syevd_steps {
    zarku::linear_algebra::Pending_vectors pending;
    std::vector<double> scratch;
    std::vector<int> iscratch;
};
Syevd_steps& syevd_steps() {
    static Syevd_steps s;
    return s;
}

// Saved input of the packed solvers, for the fall-back after a failure.
std::vector<double>& fallback_copy() {
    static std::vector<double> copy;
    return copy;
}

} // namespace

void force_lapack_info(int routine, int info) {
    if (routine >= 2 && routine <= 7)
        forced_info[static_cast<std::size_t>(routine)] = info;
}

namespace {

// The full matrix, the reflections' scale factors and the LAPACK work of the internal solver,
// kept between calls.
struct Mat_diag_scratch {
    std::vector<double> full, tau, work, starts, lu, overlaps;
};

Mat_diag_scratch& mat_diag_scratch(int n) {
    static Mat_diag_scratch s;
    const std::size_t un = static_cast<std::size_t>(n);
    if (s.full.size() < un * un)
        s.full.resize(un * un);
    if (s.tau.size() < un)
        s.tau.resize(un);
    if (s.starts.size() < un)
        s.starts.resize(un);
    if (s.overlaps.size() < un)
        s.overlaps.resize(un);
    int query = -1, info = 0;
    double size_trd = 0, size_mtr = 0, d = 0, e = 0, tau = 0, c = 0;
    dsytrd_("L", &n, s.full.data(), &n, &d, &e, &tau, &size_trd, &query, &info, 1);
    dormtr_("L", "L", "N", &n, &n, s.full.data(), &n, &tau, &c, &n, &size_mtr, &query, &info, 1, 1,
            1);
    const std::size_t need = static_cast<std::size_t>(std::max({size_trd, size_mtr, 1.0}));
    if (s.work.size() < need)
        s.work.resize(need);
    return s;
}

} // namespace

void qm2_mat_diag(std::span<double> a, int n, int nvec, std::span<double> c, std::span<double> w,
                  std::span<double> work) {
    if (n < 1)
        return;
    const std::size_t un = static_cast<std::size_t>(n);
    double* d = work.data();
    double* e = d + un;
    double* u0 = e + un;
    double* u1 = u0 + un;
    double* u2 = u1 + un;
    // The Householder reduction (reflections on rows and columns j+1 .. n for j = 1 .. n-2, the
    // sign of each reflection that of its column's leading element) in blocks, on the full
    // lower triangle; the eigenvectors are found in the tridiagonal basis and the reflections
    // applied to all of them at the end.
    Mat_diag_scratch& s = mat_diag_scratch(n);
    double* full = s.full.data();
    for (std::size_t i = 0; i < un; ++i)
        for (std::size_t j = 0; j <= i; ++j)
            full[j * un + i] = a[pk(i, j)];
    int info = 0;
    const int lwork = static_cast<int>(s.work.size());
    e[n - 1] = 0;
    if (n >= 2)
        dsytrd_("L", &n, full, &n, d, e, s.tau.data(), s.work.data(), &lwork, &info, 1);
    else
        d[0] = full[0];
    auto back_transform_all = [&] {
        if (n >= 3 && nvec > 0)
            dormtr_("L", "L", "N", &n, &nvec, full, &n, s.tau.data(), c.data(), &n, s.work.data(),
                    &lwork, &info, 1, 1, 1);
    };

    double scale = 0;
    for (int i = 0; i < n; ++i)
        scale =
            std::max(scale, (i > 0 ? std::abs(e[i - 1]) : 0.0) + std::abs(d[i]) + std::abs(e[i]));
    const double eps = 1.0e-16 * scale;

    std::copy(d, d + n, w.data());
    if (std::abs(eps) < 1.0e-30) {
        // A zero tridiagonal form: the sorted diagonal and unit vectors.
        std::vector<int> order(un);
        for (int i = 0; i < n; ++i)
            order[static_cast<std::size_t>(i)] = i;
        std::stable_sort(order.begin(), order.end(), [&](int x, int y) { return d[x] < d[y]; });
        for (int j = 0; j < nvec; ++j) {
            double* x = c.data() + static_cast<std::size_t>(j) * un;
            std::fill(x, x + n, 0.0);
            x[order[static_cast<std::size_t>(j)]] = 1;
            w[static_cast<std::size_t>(j)] = d[order[static_cast<std::size_t>(j)]];
        }
        back_transform_all();
        return;
    }
    std::copy(e, e + n, u0);
    tridiagonal_qr(w.data(), u0, n, eps);
    std::sort(w.begin(), w.begin() + n);

    // Inverse iteration for every vector first: each depends only on its eigenvalue and its
    // start vector, so the vectors are found on the threads (each with its own factor rows) and
    // come out the same on any count. The start vectors continue one shared sequence, whose
    // value at each vector's first element is taken from one pass over it.
    double start = 0;
    for (int j = 0; j < nvec; ++j) {
        s.starts[static_cast<std::size_t>(j)] = start;
        for (int k = 0; k < n; ++k) {
            start += 6.180339887485e-17;
            if (start >= 1.0e-16)
                start -= 1.0e-16;
        }
    }
    const long long solves = static_cast<long long>(n) * nvec;
    const int team = solves < (1LL << 18) ? 1 : threads::for_items(nvec, 16);
    if (s.lu.size() < 3 * un * static_cast<std::size_t>(team))
        s.lu.resize(3 * un * static_cast<std::size_t>(team));
#pragma omp parallel for num_threads(team) schedule(dynamic, 8)
    for (int j = 0; j < nvec; ++j) {
        double* lu = team == 1 ? u0 : s.lu.data() + 3 * un * static_cast<std::size_t>(omp_get_thread_num());
        double* l0 = lu;
        double* l1 = team == 1 ? u1 : lu + un;
        double* l2 = team == 1 ? u2 : lu + 2 * un;
        const double lambda = w[static_cast<std::size_t>(j)];
        double* x = c.data() + static_cast<std::size_t>(j) * un;
        double value = s.starts[static_cast<std::size_t>(j)];
        for (int k = 0; k < n; ++k) {
            value += 6.180339887485e-17;
            if (value >= 1.0e-16)
                value -= 1.0e-16;
            x[k] = value;
        }
        double biggest = tridiagonal_solve(d, e, n, lambda, eps, false, x, l0, l1, l2);
        for (int k = 0; k < n; ++k)
            x[k] *= 1.0e-5 / biggest;
        for (int solve = 0; solve < 4; ++solve) {
            biggest = tridiagonal_solve(d, e, n, lambda, eps, true, x, l0, l1, l2);
            for (int k = 0; k < n; ++k)
                x[k] *= 1.0e-5 / biggest;
            if (biggest > 1)
                break;
        }
    }

    // Then in ascending order each vector against the earlier vectors of its 0.05 eV window
    // (the reflections are orthogonal, so the tridiagonal basis gives the same products). The
    // window's vectors are adjacent columns, so its projection is taken as two matrix-vector
    // products; a second pass when the first removed most of x, since one pass then leaves
    // rounding noise that is not orthogonal.
    const int one_step = 1;
    const double one = 1, zero = 0, minus_one = -1;
    double* overlaps = s.overlaps.data();
    for (int j = 0; j < nvec; ++j) {
        const double lambda = w[static_cast<std::size_t>(j)];
        double* x = c.data() + static_cast<std::size_t>(j) * un;
        int first = j;
        while (first > 0 && lambda - w[static_cast<std::size_t>(first - 1)] < 0.05)
            --first;
        const int window = j - first;
        auto squared = [&] {
            return ddot_(&n, x, &one_step, x, &one_step);
        };
        if (window > 0) {
            const double* v = c.data() + static_cast<std::size_t>(first) * un;
            for (int pass = 0; pass < 2; ++pass) {
                const double before = squared();
                dgemv_("T", &n, &window, &one, v, &n, x, &one_step, &zero, overlaps, &one_step, 1);
                dgemv_("N", &n, &window, &minus_one, v, &n, overlaps, &one_step, &one, x,
                       &one_step, 1);
                if (squared() >= 0.25 * before)
                    break;
            }
        }
        // Largest element 1 first, so that the guard in the norm stays negligible when the
        // orthogonalisation left a short vector.
        double biggest_left = 0;
        for (int k = 0; k < n; ++k)
            biggest_left = std::max(biggest_left, std::abs(x[k]));
        if (biggest_left > 0)
            for (int k = 0; k < n; ++k)
                x[k] /= biggest_left;
        double norm = 0;
        for (int k = 0; k < n; ++k)
            norm += x[k] * x[k];
        norm = 1 / std::sqrt(norm + 1.0e-24);
        for (int k = 0; k < n; ++k)
            x[k] *= norm;
    }
    back_transform_all();
}

void qm2_pseudo_diag(std::span<const double> f, std::span<double> c, int nocc,
                     std::span<const double> w, int n, double crit, const Pseudo_diag_work& work) {
    const std::size_t un = static_cast<std::size_t>(n);
    nocc = std::clamp(nocc, 0, n);
    const int nvirt = n - nocc;
    if (nocc == 0 || nvirt == 0)
        return;
    const std::size_t uocc = static_cast<std::size_t>(nocc);
    // Fmo(i, a) = C(:, i) . F C(:, a), the occupied-virtual block (nocc x nvirt, into fc), as
    // (F C_occ)^T C_virt or C_occ^T (F C_virt), whichever product with F is the smaller: F is
    // unpacked into fc and its product with the orbitals goes to fmo.
    packed_to_upper(f, n, work.fc.data());
    const double one = 1, zero = 0;
    double* block = work.fc.data();
    const double* c_virt = c.data() + uocc * un;
    if (nocc <= nvirt) {
        dsymm_("L", "U", &n, &nocc, &one, work.fc.data(), &n, c.data(), &n, &zero,
               work.fmo.data(), &n, 1, 1);
        dgemm_("T", "N", &nocc, &nvirt, &n, &one, work.fmo.data(), &n, c_virt, &n, &zero, block,
               &nocc, 1, 1);
    } else {
        dsymm_("L", "U", &n, &nvirt, &one, work.fc.data(), &n, c_virt, &n, &zero,
               work.fmo.data(), &n, 1, 1);
        dgemm_("T", "N", &nocc, &nvirt, &n, &one, c.data(), &n, work.fmo.data(), &n, &zero, block,
               &nocc, 1, 1);
    }
    std::int32_t count = 0;
    for (int a = nocc; a < n; ++a)
        for (int i = 0; i < nocc; ++i) {
            const double fmo =
                block[static_cast<std::size_t>(a - nocc) * uocc + static_cast<std::size_t>(i)];
            const double g = w[static_cast<std::size_t>(i)] - w[static_cast<std::size_t>(a)];
            if (std::abs(fmo) < std::abs(g) * crit || (fmo == 0 && g == 0))
                continue;
            const std::size_t k = static_cast<std::size_t>(count++);
            work.fmo_list[k] = fmo;
            work.gaps[k] = g;
            work.pairs[2 * k] = a;
            work.pairs[2 * k + 1] = i;
        }
    double* fmo = work.fmo_list.data();
    double* g = work.gaps.data();
    double* t = work.work.data();
    for (std::int32_t k = 0; k < count; ++k)
        t[k] = 4 * fmo[k] * fmo[k] + g[k] * g[k];
    vdinvsqrt(count, t, t);
    for (std::int32_t k = 0; k < count; ++k) {
        t[k] = 0.5 + std::abs(0.5 * g[k] * t[k]); // alpha^2
        g[k] = 1 - t[k];                          // beta^2
    }
    vdsqrt(count, t, t);
    vdsqrt(count, g, g);
    // beta with its sign, in place of fmo.
    for (std::int32_t k = 0; k < count; ++k)
        fmo[k] = fmo[k] >= 0 ? -g[k] : g[k];
    // The rotations in list order (fc is free again).
    rotate_orbital_pairs(c.data(), n, count, work.pairs.data(), t, fmo, work.fc.data());
}

namespace {

void full_diagonalize(std::int32_t& routine, std::span<double> a, int n, std::span<double> c,
                      std::span<double> w, double abstol, std::pair<int, int> columns) {
    if (routine < 1 || routine > 7)
        kestro_bomb("qm2_full_diagonalize", "UNKNOWN DIAGONALIZATION ROUTINE", "RUN TERMINATED");
    // Whatever was held back belongs to vectors this call replaces.
    syevd_steps().pending.n = 0;
    if (n < 1)
        return;
    ensure_scratch(routine, n);
    auto& s = qmmm_module::qmmm_scratch;
    const std::size_t un = static_cast<std::size_t>(n);
    if (routine == 1) {
        qm2_mat_diag(a, n, n, c, w, std::span<double>(s.diag_workspace.data() + un, 5 * un));
        return;
    }
    std::vector<double>& copy = fallback_copy();
    if (routine <= 4)
        copy.assign(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(un * (un + 1) / 2));
    const char jobz = 'V', uplo = 'U', range = 'A';
    const double vl = 0, vu = 0;
    const int il = 0, iu = 0;
    int info = 0, found = 0;
    int lreal = s.lapack_real_size, lint = s.lapack_int_size;
    switch (routine) {
    case 2:
        dspev_(&jobz, &uplo, &n, a.data(), w.data(), c.data(), &n, s.diag_workspace.data() + un,
               &info, 1, 1);
        break;
    case 3:
        dspevd_(&jobz, &uplo, &n, a.data(), w.data(), c.data(), &n, s.lapack_real_work.data(),
                &lreal, s.lapack_int_work.data(), &lint, &info, 1, 1);
        break;
    case 4:
        dspevx_(&jobz, &range, &uplo, &n, a.data(), &vl, &vu, &il, &iu, &abstol, &found, w.data(),
                c.data(), &n, s.lapack_real_work.data(), s.lapack_int_work.data() + un,
                s.lapack_int_work.data(), &info, 1, 1, 1);
        break;
    case 5:
        packed_to_upper(a, n, c.data());
        dsyev_(&jobz, &uplo, &n, c.data(), &n, w.data(), s.lapack_real_work.data(), &lreal, &info,
               1, 1);
        break;
    case 6: {
        // dsyevd's steps, its last one in column blocks over the threads; every column when
        // asked for [0, n), else those columns and the rest held back.
        packed_to_upper(a, n, c.data());
        Syevd_steps& st = syevd_steps();
        if (columns.first == 0 && columns.second == n)
            info = zarku::linear_algebra::syevd_whole(uplo, n, c.data(), w.data(), c.data(),
                                                      st.scratch, st.iscratch, lreal);
        else
            info = zarku::linear_algebra::syevd_columns(uplo, n, c.data(), w.data(), c.data(),
                                                        columns.first, columns.second, st.pending,
                                                        st.scratch, st.iscratch, lreal);
        break;
    }
    case 7: {
        packed_to_upper(a, n, s.pseudo_matrix_1.data());
        const int liwork = lint - 2 * n;
        dsyevr_(&jobz, &range, &uplo, &n, s.pseudo_matrix_1.data(), &n, &vl, &vu, &il, &iu, &abstol,
                &found, w.data(), c.data(), &n, s.lapack_int_work.data(), s.lapack_real_work.data(),
                &lreal, s.lapack_int_work.data() + 2 * un, &liwork, &info, 1, 1, 1);
        break;
    }
    default:
        break;
    }
    info = take_forced_info(routine, info);
    if (info == 0)
        return;
    units::write(6, "(a,i8)",
                 {"| QMMM: ERROR " + std::string(routine_names[static_cast<std::size_t>(routine)]) +
                      " failed to converge and returned ",
                  info});
    units::write_line(
        6, "| QMMM: Falling back on internal diagonalizer for the remainder of this run.");
    const int failed = routine;
    routine = 1;
    syevd_steps().pending.n = 0;
    if (!s.diag_workspace.release() || !s.diag_workspace.allocate(6 * std::int64_t{n}))
        aass("ierr==0", __FILE__, __LINE__);
    if (failed <= 4)
        std::copy(copy.begin(), copy.end(), a.begin());
    qm2_mat_diag(a, n, n, c, w, std::span<double>(s.diag_workspace.data() + un, 5 * un));
}

} // namespace

void qm2_full_diagonalize(std::int32_t& routine, std::span<double> a, int n, std::span<double> c,
                          std::span<double> w, double abstol) {
    full_diagonalize(routine, a, n, c, w, abstol, {0, n});
}

void qm2_finish_vectors() {
    auto& q = qmmm_module::qm2_struct;
    Syevd_steps& st = syevd_steps();
    if (st.pending.n < 1)
        return;
    if (st.pending.n != q.norbs || q.mo_coefficients.size() < std::int64_t{q.norbs} * q.norbs)
        aass("held-back vectors match the orbitals", __FILE__, __LINE__);
    if (zarku::linear_algebra::finish_vectors(st.pending, q.mo_coefficients.data(), st.scratch) !=
        0)
        aass("dormtr on held-back vectors", __FILE__, __LINE__);
}

void qm2_diag(std::int32_t /*size*/, std::span<double> f, std::int32_t permitted, double dp,
              std::int32_t& used, double crit, double abstol) {
    auto& q = qmmm_module::qm2_struct;
    auto& s = qmmm_module::qmmm_scratch;
    const int n = q.norbs;
    if (permitted != 0 && qmmm_module::qmmm_nml.pseudo_diag_criteria >= dp &&
        s.pseudo_matrix_1.allocated()) {
        used = 1;
        qm2_finish_vectors();
        const Pseudo_diag_work work{whole(s.pseudo_matrix_1), whole(s.pseudo_matrix_2),
                                    whole(s.pseudo_vector_1), whole(s.pseudo_vector_2),
                                    whole(s.pseudo_vector_3), whole(s.pseudo_pair_list)};
        qm2_pseudo_diag(f, whole(q.mo_coefficients), q.occupied_count, whole(q.mo_energies), n,
                        crit, work);
        return;
    }
    // The next density needs only the virtual orbitals; the rest waits for a rotation sweep or
    // the end of the SCF.
    full_diagonalize(qmmm_module::qmmm_nml.diag_routine, f, n, whole(q.mo_coefficients),
                     whole(q.mo_energies), abstol, {q.closed_count, n});
}

} // namespace kestro::qm2_diagonalizer_module

#include "sebomd/se_eigen.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <omp.h>

#include "lib/lapack.h"
#include "lib/threads.h"
#include "sebomd/se_records.h"
#include "zarku/src/modules/linear_algebra.h"
#include "zarku/src/modules/zarku_threads.h"

namespace kestro::sebomd {

void se_diag(int n, double* a, int nvec, double tol, double* work, double* eig, int* ideg,
             double* v, int& ierr) {
    ierr = 0;
    if (n < 1)
        return;
    if (n == 1) {
        eig[0] = a[0];
        ideg[0] = 1;
        v[0] = 1.0;
        return;
    }
    // The QM engine's solver on the whole matrix: the reduction reads the lower triangle's
    // columns, so the upper one is filled first.
    for (int j = 0; j < n; ++j)
        for (int i = j + 1; i < n; ++i)
            a[static_cast<std::size_t>(i) * n + j] = a[static_cast<std::size_t>(j) * n + i];
    namespace la = zarku::linear_algebra;
    la::tridi(n, work, a);
    la::diag_reduced(n, a, nvec, tol, work, eig, ideg, v, se_diag_group_restarts, ierr, 20,
                     se_pass1.first == 0);
}

void se_diagp(int n, int nocc, double* f, const double* eig, double* work1, double* work2,
              double* v) {
    const int nvirt = n - nocc;
    if (n < 1 || nocc < 1 || nvirt < 1)
        return;
    for (int j = 0; j < n; ++j)
        for (int i = j + 1; i < n; ++i)
            f[static_cast<std::size_t>(i) * n + j] = f[static_cast<std::size_t>(j) * n + i];
    // work1 = f V_virt (n x nvirt), work2 = V_occ^T work1 (nocc x nvirt): F(j, k) at
    // work2[(k - nocc - 1) nocc + j - 1].
    const double one = 1.0, zero = 0.0;
    double* vv = v + static_cast<std::size_t>(nocc) * n;
    dgemm_("N", "N", &n, &nvirt, &n, &one, f, &n, vv, &n, &zero, work1, &n, 1, 1);
    dgemm_("T", "N", &nocc, &nvirt, &n, &one, v, &n, work1, &n, &zero, work2, &nocc, 1, 1);
    double m = 0;
    for (std::size_t k = 0; k < static_cast<std::size_t>(nocc) * nvirt; ++k)
        m = std::max(m, std::abs(work2[k]));
    // Every rotation is decided from the matrix elements of the vectors before any rotation,
    // so the list is made first (in work1, free once work2 holds the elements; at most
    // nocc * nvirt <= n * n / 4 rotations of four reals each) and then applied.
    Plane_rotation* rot = reinterpret_cast<Plane_rotation*>(work1);
    std::size_t nrot = 0;
    for (int j = 1; j <= nocc; ++j)
        for (int k = nocc + 1; k <= n; ++k) {
            const double fjk = work2[static_cast<std::size_t>(k - nocc - 1) * nocc + j - 1];
            if (std::abs(fjk) < 0.05 * m)
                continue;
            const double d = eig[j - 1] - eig[k - 1];
            if (d != 0.0 && std::abs(fjk / d) < 1e-8)
                continue;
            const double x = fjk * (d >= 0.0 ? 1.0 : -1.0) / std::sqrt(fjk * fjk + 0.25 * d * d);
            const double s = -x / std::sqrt(2 * (1 + std::sqrt(1 - x * x)));
            rot[nrot++] = {static_cast<double>(j - 1), static_cast<double>(k - 1),
                           std::sqrt(1 - s * s), s};
        }
    se_apply_rotations(n, rot, nrot, v);
}

void se_apply_rotations(int n, const Plane_rotation* rot, std::size_t nrot, double* v) {
    if (n < 1 || nrot == 0)
        return;
    const std::size_t nn = static_cast<std::size_t>(n);
    const auto apply = [&](double* a, std::size_t ld, int len) {
        const int one_step = 1;
        for (std::size_t q = 0; q < nrot; ++q) {
            const Plane_rotation& r = rot[q];
            // vj := c vj - s vk, vk := c vk + s vj, from the values before the rotation.
            const double minus_s = -r.s;
            drot_(&len, a + static_cast<std::size_t>(r.j) * ld, &one_step,
                  a + static_cast<std::size_t>(r.k) * ld, &one_step, &r.c, &minus_s);
        }
    };
    const int threads = kestro::threads::for_items(n, 256);
    if (threads == 1) {
        apply(v, nn, n);
        return;
    }
    // Each row takes the rotations in list order independently of the others, so every thread
    // rotates a block of rows, copied out to a matrix of its own: blocks of the shared matrix
    // would meet inside cache lines at every column.
    static std::vector<std::vector<double>> copies;
    if (copies.size() < static_cast<std::size_t>(threads))
        copies.resize(static_cast<std::size_t>(threads));
    const std::size_t rows = (nn + static_cast<std::size_t>(threads) - 1) / threads;
#pragma omp parallel num_threads(threads)
    {
        const std::size_t b = static_cast<std::size_t>(omp_get_thread_num());
        const std::size_t r0 = std::min(nn, b * rows), len = std::min(rows, nn - r0);
        const std::size_t ld = (len + 7) / 8 * 8;
        std::vector<double>& a = copies[b];
        if (a.size() < ld * nn)
            a.resize(ld * nn);
        for (std::size_t c = 0; c < nn; ++c)
            std::copy_n(v + c * nn + r0, len, a.data() + c * ld);
        if (len > 0)
            apply(a.data(), ld, static_cast<int>(len));
        for (std::size_t c = 0; c < nn; ++c)
            std::copy_n(a.data() + c * ld, len, v + c * nn + r0);
    }
}
namespace {

// Whether dsyevd would take the matrix as it stands: it scales one whose largest element lies
// outside these bounds first.
bool unscaled(int n, const double* f) {
    const double safmin = dlamch_("S", 1), eps = dlamch_("P", 1);
    const double rmin = std::sqrt(safmin / eps), rmax = std::sqrt(eps / safmin);
    const double anrm = dlansy_("M", "L", &n, f, &n, nullptr, 1, 1);
    return anrm > rmin && anrm < rmax;
}

// The first two steps of dsyevd: f reduced to tridiagonal form in a (reflectors below the
// diagonal, their factors in tau; a and tau hold n x n and n reals) and the tridiagonal problem
// solved into eig and v. On return v holds the tridiagonal matrix's eigenvectors, which the
// reflectors turn into f's.
int reduce_and_solve(int n, const double* f, double* a, double* tau, double* eig, double* v,
                     std::vector<double>& scratch, std::vector<int>& iscratch) {
    const std::size_t nn = static_cast<std::size_t>(n);
    const int nb_query = -1;
    double query = 0;
    int info = 0;
    dsytrd_("L", &n, nullptr, &n, nullptr, nullptr, nullptr, &query, &nb_query, &info, 1);
    const int lwork_trd = std::max(1, static_cast<int>(query));
    const int lwork_edc = 1 + 4 * n + n * n, liwork = 3 + 5 * n;
    const int lwork = std::max(lwork_trd, lwork_edc);
    if (scratch.size() < nn + static_cast<std::size_t>(lwork))
        scratch.resize(nn + static_cast<std::size_t>(lwork));
    if (iscratch.size() < static_cast<std::size_t>(liwork))
        iscratch.resize(static_cast<std::size_t>(liwork));
    double* e = scratch.data();
    double* work = e + nn;
    std::copy_n(f, nn * nn, a);
    dsytrd_("L", &n, a, &n, eig, e, tau, work, &lwork, &info, 1);
    if (info == 0)
        dstedc_("I", &n, eig, e, v, &n, work, &lwork, iscratch.data(), &liwork, &info, 1);
    return info;
}

// BLAS's products treat the columns in groups: a block of columns that starts at a multiple of
// this and ends at one (or at the last column) gives each column the bits of the whole call.
constexpr int column_step = 16;

// The block size of the reflectors in dsyevd's own back-transformation of n columns. That call
// gets n^2 + 4 n + 1 reals of workspace, and the blocked step needs n nb plus a fixed table of
// 65 x 64 for its block factor: with less it takes smaller blocks, and with fewer than two
// reflectors a block the unblocked algorithm (returned as 1).
constexpr int block_table = 65 * 64;
int dsyevd_block(int n) {
    const int nb_query = -1;
    double query = 0;
    int info = 0;
    dormtr_("L", "L", "N", &n, &n, nullptr, &n, nullptr, nullptr, &n, &query, &nb_query, &info, 1,
            1, 1);
    int nb = std::max(1, static_cast<int>(query) / std::max(1, n));
    const long long given = static_cast<long long>(n) * n + 4LL * n + 1;
    if (nb >= 2 && nb < n - 1 && given < static_cast<long long>(n) * nb + block_table)
        nb = static_cast<int>((given - block_table) / n);
    return nb >= 2 ? nb : 1;
}

// The last step of dsyevd on the columns [c0, c0 + m) of v only (c0 a multiple of column_step,
// c0 + m one or n), each column as the whole-matrix call gives it: every block of columns with
// the workspace that makes it use dsyevd's reflector blocks; large blocks shared over the
// threads in such steps, one serial call per thread on its own block of columns (the small
// blocked products of this step thread poorly inside BLAS).
int back_transform(int n, const double* a, const double* tau, double* v, int c0, int m,
                   std::vector<double>& scratch) {
    if (m < 1)
        return 0;
    const std::size_t nn = static_cast<std::size_t>(n);
    const int threads = kestro::threads::for_items(static_cast<long long>(n) * m, 256LL * 512);
    const int cols = ((m + threads - 1) / threads + column_step - 1) / column_step * column_step;
    const int nb = dsyevd_block(n);
    const auto lwork_for = [nb](int len) { return len * nb + block_table; };
    const std::size_t stride = static_cast<std::size_t>(lwork_for(std::min(cols, m)));
    const std::size_t need = static_cast<std::size_t>(threads) * stride;
    if (scratch.size() < need)
        scratch.resize(need);
    double* work = scratch.data();
    // The reflectors are read, never written (LAPACK's interface takes them as writable).
    double* refl = const_cast<double*>(a);
    double* factors = const_cast<double*>(tau);
    // BLAS on one thread in every case: its own threads would split the columns elsewhere.
    zarku::zarku_threads_module::Serial_blas serial;
    int info = 0;
    if (threads == 1) {
        const int lwork = lwork_for(m);
        dormtr_("L", "L", "N", &n, &m, refl, &n, factors, v + static_cast<std::size_t>(c0) * nn,
                &n, work, &lwork, &info, 1, 1, 1);
        return info;
    }
    int failed = 0;
#pragma omp parallel num_threads(threads) reduction(max : failed)
    {
        const int t = omp_get_thread_num();
        const int first = std::min(m, t * cols), len = std::min(cols, m - first);
        const int lwork = lwork_for(len);
        int err = 0;
        if (len > 0)
            dormtr_("L", "L", "N", &n, &len, refl, &n, factors,
                    v + static_cast<std::size_t>(c0 + first) * nn, &n,
                    work + static_cast<std::size_t>(t) * stride, &lwork, &err, 1, 1, 1);
        failed = std::max(failed, err != 0 ? 1 : 0);
    }
    return failed;
}

// se_syevd_columns on a matrix dsyevd takes unscaled.
int columns_solve(int n, const double* f, double* eig, double* v, int c0, int c1,
                  Se_pending_vectors& pending, std::vector<double>& scratch,
                  std::vector<int>& iscratch) {
    const std::size_t nn = static_cast<std::size_t>(n);
    if (pending.reduced.size() < nn * nn + nn)
        pending.reduced.resize(nn * nn + nn);
    double* a = pending.reduced.data();
    int info = reduce_and_solve(n, f, a, a + nn * nn, eig, v, scratch, iscratch);
    // The columns asked for, widened to whole steps.
    c0 = c0 / column_step * column_step;
    if (c1 > c0)
        c1 = std::min(n, (c1 + column_step - 1) / column_step * column_step);
    else
        c1 = c0;
    if (info == 0)
        info = back_transform(n, a, a + nn * nn, v, c0, c1 - c0, scratch);
    if (info == 0 && c1 - c0 < n) {
        pending.n = n;
        pending.done_first = c0;
        pending.done_end = c1;
    }
    return info;
}

int plain_syevd(int n, const double* f, double* eig, double* v, std::vector<double>& scratch,
                std::vector<int>& iscratch) {
    const std::size_t nn = static_cast<std::size_t>(n);
    int lwork = 1 + 6 * n + 2 * n * n, liwork = 3 + 5 * n, info = 0;
    if (scratch.size() < static_cast<std::size_t>(lwork))
        scratch.resize(static_cast<std::size_t>(lwork));
    if (iscratch.size() < static_cast<std::size_t>(liwork))
        iscratch.resize(static_cast<std::size_t>(liwork));
    std::copy_n(f, nn * nn, v);
    dsyevd_("V", "L", &n, v, &n, eig, scratch.data(), &lwork, iscratch.data(), &liwork, &info, 1,
            1);
    return info;
}

} // namespace

int se_syevd(int n, const double* f, double* eig, double* v, std::vector<double>& scratch,
             std::vector<int>& iscratch) {
    const int threads = n < 1 ? 1 : kestro::threads::for_items(n, 256);
    if (threads > 1 && unscaled(n, f)) {
        // The reflectors kept apart from the steps' workspace, as se_syevd_columns keeps them.
        thread_local Se_pending_vectors whole;
        return columns_solve(n, f, eig, v, 0, n, whole, scratch, iscratch);
    }
    return plain_syevd(n, f, eig, v, scratch, iscratch);
}

int se_syevd_columns(int n, const double* f, double* eig, double* v, int c0, int c1,
                     Se_pending_vectors& pending, std::vector<double>& scratch,
                     std::vector<int>& iscratch) {
    pending.n = 0;
    if (n < 1)
        return 0;
    c0 = std::clamp(c0, 0, n);
    c1 = std::clamp(c1, c0, n);
    if (!unscaled(n, f))
        return plain_syevd(n, f, eig, v, scratch, iscratch);
    return columns_solve(n, f, eig, v, c0, c1, pending, scratch, iscratch);
}

int se_finish_vectors(Se_pending_vectors& pending, double* v, std::vector<double>& scratch) {
    const int n = pending.n;
    if (n < 1)
        return 0;
    pending.n = 0;
    const double* a = pending.reduced.data();
    const double* tau = a + static_cast<std::size_t>(n) * static_cast<std::size_t>(n);
    const int info = back_transform(n, a, tau, v, 0, pending.done_first, scratch);
    if (info != 0)
        return info;
    return back_transform(n, a, tau, v, pending.done_end, n - pending.done_end, scratch);
}

} // namespace kestro::sebomd

#include "sebomd/se_eigen.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <omp.h>

#include "lib/lapack.h"
#include "lib/threads.h"
#include "sebomd/se_records.h"
#include "zarku/src/modules/linear_algebra.h"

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
// dsyevd on the lower triangle, in the shared steps of the QM engine's linear algebra.
int se_syevd(int n, const double* f, double* eig, double* v, std::vector<double>& scratch,
             std::vector<int>& iscratch) {
    return zarku::linear_algebra::syevd_whole('L', n, f, eig, v, scratch, iscratch);
}

int se_syevd_columns(int n, const double* f, double* eig, double* v, int c0, int c1,
                     Se_pending_vectors& pending, std::vector<double>& scratch,
                     std::vector<int>& iscratch) {
    return zarku::linear_algebra::syevd_columns('L', n, f, eig, v, c0, c1, pending, scratch,
                                                iscratch);
}

int se_finish_vectors(Se_pending_vectors& pending, double* v, std::vector<double>& scratch) {
    return zarku::linear_algebra::finish_vectors(pending, v, scratch);
}

} // namespace kestro::sebomd

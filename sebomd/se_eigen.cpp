#include "sebomd/se_eigen.h"

#include <algorithm>
#include <cmath>

#include "lib/lapack.h"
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
            const double c = std::sqrt(1 - s * s);
            // vj := c vj - s vk, vk := c vk + s vj, as one plane rotation of the two columns.
            const double minus_s = -s;
            const int one_step = 1;
            drot_(&n, v + static_cast<std::size_t>(j - 1) * n, &one_step,
                  v + static_cast<std::size_t>(k - 1) * n, &one_step, &c, &minus_s);
        }
}

} // namespace kestro::sebomd

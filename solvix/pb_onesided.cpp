/*
 * Estimates the potential and its gradient at an arbitrary point by a least-squares fit to grid
 * nodes whose marker in zv is not positive. The fit starts from the nearest such node and gathers
 * nodes in growing shells around it until the requested minimum is reached. A linear or quadratic
 * expansion about the point is then solved through a singular value decomposition, and its first
 * four coefficients are returned with the node count. Invalid arguments, too few nodes or a failed
 * decomposition end in a fatal message.
 */
#include "solvix/pb_onesided.h"

#include <cmath>
#include <string>

#include "kestro/core/fatal.h"
#include "lib/ffmt.h"
#include "lib/lapack.h"

namespace kestro::poisson_boltzmann {
namespace {

constexpr int max_basis = 10;
// Has to cover dgesvd's workspace for max_basis rows and onesided_max_nodes columns, so check it
// when either limit grows.
constexpr int svd_work = 1000;

// Per-thread buffers of one fit: no allocation on the force path.
struct Fit_work {
    // Stored by columns, one per node and n long, so the stride depends on the chosen basis.
    double a[max_basis * onesided_max_nodes];
    double b[onesided_max_nodes];
    double s[max_basis];
    double u[max_basis * max_basis];
    double vt[max_basis * onesided_max_nodes]; // the leading n rows of V^T
    double work[svd_work];
    // One-based i, j, k triples.
    std::int32_t node[3 * onesided_max_nodes];
};

[[noreturn]] void bomb_at(const char* what, double gx, double gy, double gz) {
    fatal_line(ffmt::format("(a,a,3f12.4)", {"PB Bomb in onesided(): ", what, gx, gy, gz}));
}

} // namespace

// The point is in grid units with node 1 at coordinate 1, and h converts offsets to lengths. phi
// covers the nodes 1 to xm, ym and zm, while zv carries one more layer on every side.
Onesided_fit onesided(std::int32_t xm, std::int32_t ym, std::int32_t zm, std::int32_t n,
                      std::int32_t minimum, double gx, double gy, double gz,
                      std::span<const double> phi, std::span<const double> zv, double h) {
    if (n != 4 && n != 10)
        fatal_line("PB Bomb in onesided(): number of coefficients must be 4 or 10, got " +
                   std::to_string(n));
    const std::int64_t nx = xm, ny = ym, nz = zm;
    // Written as !(h > 0) so that a NaN spacing is rejected too.
    if (xm < 1 || ym < 1 || zm < 1 || !(h > 0) ||
        static_cast<std::int64_t>(phi.size()) < nx * ny * nz ||
        static_cast<std::int64_t>(zv.size()) < (nx + 2) * (ny + 2) * (nz + 2))
        fatal_line("PB Bomb in onesided(): grid sizes, spacing or map lengths are invalid");
    // Must come before the rounding, as lround has no defined result for NaN or infinity.
    if (!std::isfinite(gx) || !std::isfinite(gy) || !std::isfinite(gz))
        fatal_line("PB Bomb in onesided(): the point is not finite");

    auto marker = [&](std::int64_t i, std::int64_t j, std::int64_t k) {
        return zv[static_cast<std::size_t>(i + (nx + 2) * (j + (ny + 2) * k))];
    };
    auto inside = [&](std::int64_t i, std::int64_t j, std::int64_t k) {
        return i >= 1 && i <= nx && j >= 1 && j <= ny && k >= 1 && k <= nz;
    };

    // Nearest allowed node among the 27 around the rounded point.
    const std::int64_t i0 = std::lround(gx), j0 = std::lround(gy), k0 = std::lround(gz);
    std::int64_t ci = 0, cj = 0, ck = 0;
    // Larger than any distance that can occur: a candidate is at most 1.5 away along each axis, so
    // the squared distance stays within 6.75.
    double best = 9999.0;
    for (int a = -1; a <= 1; ++a)
        for (int b = -1; b <= 1; ++b)
            for (int c = -1; c <= 1; ++c) {
                const std::int64_t i = i0 + a, j = j0 + b, k = k0 + c;
                // The centre may lie in the outer layer of zv, where phi has no value. It only
                // anchors the shells, and the nodes used in the fit must pass inside.
                if (i < 0 || i > nx + 1 || j < 0 || j > ny + 1 || k < 0 || k > nz + 1 ||
                    marker(i, j, k) > 0)
                    continue;
                const double d = (i - gx) * (i - gx) + (j - gy) * (j - gy) + (k - gz) * (k - gz);
                // The strict comparison keeps the first candidate found when two are equally near.
                if (d < best) {
                    best = d;
                    ci = i;
                    cj = j;
                    ck = k;
                }
            }

    thread_local Fit_work w;
    int count = 0;
    // l is the squared shell radius in grid units. The minimum is tested only between shells, so
    // more nodes can be taken: with a minimum of 10 and no node excluded, the shells l = 0, 1 and
    // 2 bring 1, 6 and 12 nodes, 19 in total.
    for (int l = 0; count < minimum && l <= onesided_max_shell; ++l) {
        const int r = static_cast<int>(std::sqrt(static_cast<double>(l)));
        int shell[3 * onesided_max_nodes];
        int added = 0;
        bool full = false;
        for (int a = -r; a <= r && !full; ++a)
            for (int b = -r; b <= r && !full; ++b) {
                // Given a and b, the third offset must satisfy c * c = rest. For l = 5, a = 0, b =
                // 1 the rest is 4 and c is -2 or 2; a rest of 3 has no whole root and is skipped.
                const int rest = l - a * a - b * b;
                if (rest < 0)
                    continue;
                const int c0 = static_cast<int>(std::lround(std::sqrt(static_cast<double>(rest))));
                if (c0 * c0 != rest)
                    continue;
                // An offset of zero has a single side, otherwise the same node would enter twice.
                for (int side = 0; side < (c0 == 0 ? 1 : 2); ++side) {
                    const int c = side == 0 ? -c0 : c0;
                    const std::int64_t i = ci + a, j = cj + b, k = ck + c;
                    if (!inside(i, j, k) || marker(i, j, k) > 0)
                        continue;
                    if (count + added == onesided_max_nodes) {
                        full = true;
                        break;
                    }
                    shell[3 * added] = static_cast<int>(i);
                    shell[3 * added + 1] = static_cast<int>(j);
                    shell[3 * added + 2] = static_cast<int>(k);
                    ++added;
                }
            }
        // The shell was collected apart from w.node, so leaving here discards it entirely and the
        // fit does not depend on the scan order within a shell.
        if (full)
            break; // the whole shell does not fit
        for (int q = 0; q < 3 * added; ++q)
            w.node[3 * count + q] = shell[q];
        count += added;
    }
    // minimum may be below n, so the count is checked against the number of unknowns on its own.
    if (count < n)
        bomb_at("too few solute-side grid points at", gx, gy, gz);

    for (int q = 0; q < count; ++q) {
        const std::int32_t* p = &w.node[3 * q];
        // Offsets are taken from the point itself, which makes the constant term the potential
        // there and the three linear terms its gradient.
        const double dx = h * (p[0] - gx), dy = h * (p[1] - gy), dz = h * (p[2] - gz);
        double* col = &w.a[n * q];
        col[0] = 1;
        col[1] = dx;
        col[2] = dy;
        col[3] = dz;
        if (n == 10) {
            // The factor 0.5 makes these coefficients the second derivatives themselves.
            col[4] = 0.5 * dx * dx;
            col[5] = 0.5 * dy * dy;
            col[6] = 0.5 * dz * dz;
            col[7] = dx * dy;
            col[8] = dx * dz;
            col[9] = dy * dz;
        }
        // Converts the one-based node to an offset: with nx = ny = 10, node (3, 2, 1) is element
        // 12.
        w.b[q] = phi[static_cast<std::size_t>((p[0] - 1) + nx * ((p[1] - 1) + ny * (p[2] - 1)))];
    }

    const int m = n, k = count, lda = n, ldu = n, ldvt = max_basis, lwork = svd_work;
    int info = 0;
    // The matrix is the transpose of the usual design matrix, n rows by count columns. As count is
    // at least n, "S" yields n rows of V^T. The contents of w.a are destroyed.
    dgesvd_("A", "S", &m, &k, w.a, &lda, w.s, w.u, &ldu, w.vt, &ldvt, w.work, &lwork, &info, 1, 1);
    if (info != 0)
        fatal_line("PB Bomb in onesided(): dgesvd failed with status " + std::to_string(info));

    double c[4] = {0, 0, 0, 0};
    for (int i = 0; i < n; ++i) {
        // Directions the nodes do not determine, such as the normal when they lie in one plane,
        // have a vanishing singular value. Skipping them avoids a division by nearly zero and
        // gives the solution of least norm.
        if (w.s[i] <= 1e-12)
            continue;
        double vb = 0; // row i of V^T applied to b
        for (int j = 0; j < k; ++j)
            vb += w.vt[i + ldvt * j] * w.b[j];
        // With the matrix equal to U S V^T, the coefficients are U S^-1 V^T b. Only the first four
        // rows of U are needed, since the curvature terms improve the fit but are not returned.
        for (int r = 0; r < 4; ++r)
            c[r] += w.u[r + ldu * i] / w.s[i] * vb;
    }
    return {c[0], {c[1], c[2], c[3]}, count};
}

} // namespace kestro::poisson_boltzmann

#include "lorimax/geometry.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>

namespace lorimax {

double DIST2_NoImage(const double* a1, const double* a2) {
    const double dx = a1[0] - a2[0], dy = a1[1] - a2[1], dz = a1[2] - a2[2];
    return dx * dx + dy * dy + dz * dz;
}

double DIST2_NoImage(const Vec3& a1, const Vec3& a2) {
    return DIST2_NoImage(a1.Dptr(), a2.Dptr());
}

namespace {

// Sets dual[i] so that dual[i] * basis[j] is 1 for i == j and 0 otherwise; false for a flat
// cell.
bool dual_of(const Vec3 (&basis)[3], Vec3 (&dual)[3]) {
    const double volume = basis[0] * basis[1].Cross(basis[2]);
    if (!(std::fabs(volume) > 0.0) || !std::isfinite(volume))
        return false;
    dual[0] = basis[1].Cross(basis[2]) * (1.0 / volume);
    dual[1] = basis[2].Cross(basis[0]) * (1.0 / volume);
    dual[2] = basis[0].Cross(basis[1]) * (1.0 / volume);
    return true;
}

} // namespace

Reduced_cell::Reduced_cell(const Matrix_3x3& ucell) {
    Vec3 b[3] = {ucell.Row1(), ucell.Row2(), ucell.Row3()};
    if (!dual_of(b, dual_))
        return;
    // Pairwise reduction: each vector takes off the nearest integer multiple of another while
    // that shortens it, then of the sum or difference of the other two, until no step shortens
    // any. Every step is unimodular, so the lattice stays the same; each shortens a vector, so
    // it ends.
    const double tiny = 1e-12;
    for (int sweep = 0; sweep < 1000; ++sweep) {
        bool changed = false;
        for (int i = 0; i < 3; ++i) {
            const int j = (i + 1) % 3, k = (i + 2) % 3;
            for (const Vec3& w : {b[j], b[k], b[j] + b[k], b[j] - b[k]}) {
                const double m = std::round((b[i] * w) / w.Magnitude2());
                if (m == 0.0)
                    continue;
                const Vec3 t = b[i] - w * m;
                if (t.Magnitude2() < b[i].Magnitude2() * (1.0 - tiny)) {
                    b[i] = t;
                    changed = true;
                }
            }
        }
        if (!changed)
            break;
    }
    for (int i = 0; i < 3; ++i)
        basis_[i] = b[i];
    if (!dual_of(basis_, dual_))
        return;
    for (int i = 0; i < 3; ++i)
        dual_len_[i] = std::sqrt(dual_[i].Magnitude2());
    cell_ = true;
}

Vec3 Reduced_cell::Shortest(const Vec3& d) const {
    if (!cell_)
        return d;
    // The nearest lattice point in the reduced cell's fractional coordinates first.
    Vec3 r = d;
    for (int i = 0; i < 3; ++i)
        r -= basis_[i] * std::round(dual_[i] * d);
    Vec3 best = r;
    double best2 = r.Magnitude2();
    if (!std::isfinite(best2))
        return d;
    // Any shorter image r + n.basis has |dual_i . (r + n.basis)| = |s_i + n_i| below
    // |dual_i| |best|: that bounds each n_i, and the bounds only shrink as best does. For a
    // reduced cell they hold one or two values each way.
    const double s[3] = {dual_[0] * r, dual_[1] * r, dual_[2] * r};
    const double reach = std::sqrt(best2);
    // A cell flat enough to need more than 64 images each way is searched that far only.
    const double most = 64.0;
    int lo[3], hi[3];
    for (int i = 0; i < 3; ++i) {
        const double w = std::min(dual_len_[i] * reach, most);
        lo[i] = static_cast<int>(std::ceil(-s[i] - w));
        hi[i] = static_cast<int>(std::floor(-s[i] + w));
    }
    for (int i = lo[0]; i <= hi[0]; ++i) {
        const Vec3 ri = r + basis_[0] * i;
        for (int j = lo[1]; j <= hi[1]; ++j) {
            const Vec3 rj = ri + basis_[1] * j;
            for (int k = lo[2]; k <= hi[2]; ++k) {
                const Vec3 t = rj + basis_[2] * k;
                const double t2 = t.Magnitude2();
                if (t2 < best2) {
                    best = t;
                    best2 = t2;
                }
            }
        }
    }
    return best;
}

double DIST2_ImageNonOrtho(const Vec3& a1, const Vec3& a2, const Matrix_3x3& ucell,
                           const Matrix_3x3&) {
    return Reduced_cell(ucell).Shortest(a2 - a1).Magnitude2();
}

double Torsion(const double* a1, const double* a2, const double* a3, const double* a4) {
    const Vec3 p1(a1), p2(a2), p3(a3), p4(a4);
    const Vec3 b1 = p2 - p1, b2 = p3 - p2, b3 = p4 - p3;
    const Vec3 n1 = b1.Cross(b2), n2 = b2.Cross(b3);
    const double y = std::sqrt(b2.Magnitude2()) * (b1 * n2);
    const double x = n1 * n2;
    if (x == 0.0 && y == 0.0)
        return 0.0;
    const double phi = std::atan2(y, x);
    return phi <= -M_PI ? phi + 2.0 * M_PI : phi;
}

double CalcAngle(const double* a1, const double* a2, const double* a3) {
    const Vec3 c(a2);
    return (Vec3(a1) - c).Angle(Vec3(a3) - c);
}

} // namespace lorimax

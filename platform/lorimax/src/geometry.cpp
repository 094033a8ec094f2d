#include "lorimax/geometry.h"

#include <cmath>
#include <limits>

namespace lorimax {

double DIST2_NoImage(const double* a1, const double* a2) {
    const double dx = a1[0] - a2[0], dy = a1[1] - a2[1], dz = a1[2] - a2[2];
    return dx * dx + dy * dy + dz * dz;
}

double DIST2_NoImage(const Vec3& a1, const Vec3& a2) {
    return DIST2_NoImage(a1.Dptr(), a2.Dptr());
}

double DIST2_ImageNonOrtho(const Vec3& a1, const Vec3& a2, const Matrix_3x3& ucell,
                           const Matrix_3x3& recip) {
    Vec3 f = recip * (a2 - a1);
    for (int k = 0; k < 3; ++k)
        f[k] -= std::round(f[k]);
    const Vec3 a = ucell.Row1(), b = ucell.Row2(), c = ucell.Row3();
    const Vec3 d = a * f[0] + b * f[1] + c * f[2];
    double best = std::numeric_limits<double>::infinity();
    for (int i = -1; i <= 1; ++i)
        for (int j = -1; j <= 1; ++j)
            for (int k = -1; k <= 1; ++k) {
                const Vec3 r = d + a * i + b * j + c * k;
                best = std::fmin(best, r.Magnitude2());
            }
    return best;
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

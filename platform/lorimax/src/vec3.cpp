#include "lorimax/vec3.h"

#include <algorithm>
#include <cmath>

namespace lorimax {

double Vec3::Normalize() {
    const double len = std::sqrt(Magnitude2());
    if (len > 0.0)
        *this *= 1.0 / len;
    return len;
}

// atan2 of |a x b| and a.b keeps full precision near 0 and pi, where acos of the cosine loses it.
double Vec3::Angle(const Vec3& b) const {
    if (IsZero() || b.IsZero())
        return 0.0;
    return std::atan2(std::sqrt(Cross(b).Magnitude2()), *this * b);
}

double Vec3::SignedAngle(const Vec3& b, const Vec3& axis) const {
    const double angle = Angle(b);
    return (Cross(b) * axis < 0.0) ? -angle : angle;
}

} // namespace lorimax

// Three-vector of the analysis library: three contiguous doubles x, y, z and nothing else.
#pragma once

#include "lorimax/export.h"

namespace lorimax {

class LORIMAX_EXPORT Vec3 {
public:
    // Zero-filled.
    Vec3() : V_{0.0, 0.0, 0.0} {}
    Vec3(double x, double y, double z) : V_{x, y, z} {}
    explicit Vec3(const double* p) : V_{p[0], p[1], p[2]} {}
    Vec3(const Vec3& o) : V_{o.V_[0], o.V_[1], o.V_[2]} {}
    Vec3& operator=(const Vec3& o) {
        if (this != &o) {
            V_[0] = o.V_[0];
            V_[1] = o.V_[1];
            V_[2] = o.V_[2];
        }
        return *this;
    }

    Vec3 operator+(const Vec3& b) const { return {V_[0] + b[0], V_[1] + b[1], V_[2] + b[2]}; }
    Vec3 operator+(double d) const { return {V_[0] + d, V_[1] + d, V_[2] + d}; }
    Vec3 operator-(const Vec3& b) const { return {V_[0] - b[0], V_[1] - b[1], V_[2] - b[2]}; }
    // Dot product.
    double operator*(const Vec3& b) const { return (V_[0] * b[0] + V_[1] * b[1]) + V_[2] * b[2]; }
    Vec3 operator*(double d) const { return {V_[0] * d, V_[1] * d, V_[2] * d}; }
    Vec3& operator+=(const Vec3& b) {
        V_[0] += b[0];
        V_[1] += b[1];
        V_[2] += b[2];
        return *this;
    }
    Vec3& operator-=(const Vec3& b) {
        V_[0] -= b[0];
        V_[1] -= b[1];
        V_[2] -= b[2];
        return *this;
    }
    Vec3& operator+=(double d) {
        V_[0] += d;
        V_[1] += d;
        V_[2] += d;
        return *this;
    }
    Vec3& operator*=(double d) {
        V_[0] *= d;
        V_[1] *= d;
        V_[2] *= d;
        return *this;
    }

    double Magnitude2() const { return V_[0] * V_[0] + V_[1] * V_[1] + V_[2] * V_[2]; }
    void Zero() { V_[0] = V_[1] = V_[2] = 0.0; }
    void SetVec(double x, double y, double z) {
        V_[0] = x;
        V_[1] = y;
        V_[2] = z;
    }
    // Reads exactly three doubles at p.
    void Assign(const double* p) {
        V_[0] = p[0];
        V_[1] = p[1];
        V_[2] = p[2];
    }
    Vec3 Cross(const Vec3& b) const {
        return {V_[1] * b[2] - V_[2] * b[1], V_[2] * b[0] - V_[0] * b[2],
                V_[0] * b[1] - V_[1] * b[0]};
    }
    // Exact comparison: -0.0 is zero, NaN is not.
    bool IsZero() const { return V_[0] == 0.0 && V_[1] == 0.0 && V_[2] == 0.0; }
    void Neg() {
        V_[0] = -V_[0];
        V_[1] = -V_[1];
        V_[2] = -V_[2];
    }
    double* Dptr() { return V_; }
    const double* Dptr() const { return V_; }
    double& operator[](int i) { return V_[i]; }
    double operator[](int i) const { return V_[i]; }

    // Scales to unit length and returns the former length; a zero vector stays zero.
    double Normalize();
    // Angle to b in radians, in [0, pi]; 0 when either vector is zero.
    double Angle(const Vec3& b) const;
    // Angle to b in radians, negative when (this x b) points against `axis`: in [-pi, pi].
    double SignedAngle(const Vec3& b, const Vec3& axis) const;

private:
    double V_[3];
};

} // namespace lorimax

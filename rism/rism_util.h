// Numeric and geometry routines of the 3D-RISM code: Newton roots, spherical Bessel functions,
// orthogonal polynomials and Gauss rules, Neville interpolation, linear least squares, an index
// heap sort, integer arithmetic for FFT-friendly grid sizes, case conversion, free unit numbers,
// complex views of real arrays, and the geometry of atom sets (coordinates 3 x n, one column per
// atom, Å; 3 x 3 matrices column by column). Also the quaternion operations (w, x, y, z) and
// the position of a value in an array.
#pragma once

#include <array>
#include <complex>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "lib/fixed_text.h"
#include "lib/view.h"

namespace kestro::array_util {

// 1-based position of the first element equal to `value` (the last one when `from_back`); -1
// when there is none.
std::int32_t index_r64(std::span<const double> array, double value, bool from_back = false);
std::int32_t index_i(std::span<const std::int32_t> array, std::int32_t value,
                     bool from_back = false);
// Texts compare as if the shorter were padded with blanks.
template <class Texts>
std::int32_t index_c(const Texts& array, std::string_view value, bool from_back = false) {
    const auto n = static_cast<std::int32_t>(std::size(array));
    for (std::int32_t k = 0; k < n; ++k) {
        const std::int32_t i = from_back ? n - 1 - k : k;
        const auto& e = array[static_cast<std::size_t>(i)];
        if (padded_equal(std::string_view(std::data(e), std::size(e)), value))
            return i + 1;
    }
    return -1;
}

} // namespace kestro::array_util

namespace kestro::quaternion {

using Quat = std::array<double, 4>; // (w, x, y, z)
using Vec3 = std::array<double, 3>;

void quat_mult(const Quat& a, const Quat& b, Quat& product);
// v becomes the vector part of q (0, v) q*.
void rotate_quat(std::span<double, 3> v, const Quat& q);
void quaternionfromeuleraxis(Quat& q, double angle, const Vec3& axis);
// (angle, axis); a quaternion without vector part gives the axis (0, 0, 0).
void quat_2_angle_axis(std::array<double, 4>& angle_axis, const Quat& q);
// The three components the half-angle products give; the fourth is set to 0.
void quaternionfromeulerangles(Quat& q, double phi, double theta, double psi);

} // namespace kestro::quaternion

namespace kestro::rism_util {

using quaternion::Quat;
using quaternion::Vec3;
using Mat3 = std::array<double, 9>; // column by column

// Index heap sort: values(index(1)) <= values(index(2)) <= ... (1-based indices).
void indexarray(std::span<const double> values, std::span<std::int64_t> index);
void siftdown(std::span<const double> values, std::span<std::int64_t> index, std::int64_t start,
              std::int64_t end);

std::int32_t gcd(std::int32_t a, std::int32_t b);
std::int32_t lcm(std::int32_t a, std::int32_t b);
// The largest odd prime dividing n (1 for powers of two); n itself when n <= 0.
std::int32_t largestprimefactor(std::int32_t n);
bool isfactorable(std::int32_t n, std::span<const std::int32_t> factors);
bool isprime(std::int32_t n);

void caselow(std::span<char> text);
void caseup(std::span<char> text);
// The first unit number from `start` that is not open.
std::int32_t freeunit(std::int32_t start = 10);

double heaviside(double x, double x0);
double round(double x, std::int32_t digits);
double rmexprec(double x);
double checksum(std::span<const double> values);
double spherical_bessel_j0(double x, double* error = nullptr);
double spherical_bessel_j1(double x, double* error = nullptr);
void laguerre(double x, double& value, double& derivative, std::int32_t n);
void legendre(double x, double& value, double& derivative, std::int32_t n);

// n = nodes.size() = weights.size().
void gaussquad_legendre(double a, double b, std::span<double> nodes, std::span<double> weights);
// Weights include e^x: sum w_i f(x_i) approximates the integral of f over [0, inf).
void gaussquad_laguerre(std::span<double> nodes, std::span<double> weights);

void polynomialinterpolation(std::span<const double> xa, std::span<const double> ya, double x,
                             double& y, double& dy);
void polynomialinterpolation_progressive(std::span<const double> xa, std::span<const double> ya,
                                         double x, double& y, double& dy);

// basis(x, values) fills the nb basis functions at x.
using Basis = std::function<void(double x, std::span<double> values)>;
void linleastsqfit(const Basis& basis, std::span<const double> x, std::span<const double> y,
                   std::span<double> coefficients,
                   std::optional<std::span<const double>> variances = std::nullopt,
                   double* chi2 = nullptr);

double root_newton(const std::function<double(double&)>& f,
                   const std::function<double(double&)>& fprime, double x0, double tolerance);

// Complex views aliasing real storage.
std::span<std::complex<double>> r2c_pointer_1d(std::span<double> real);
View2<std::complex<double>> r2c_pointer_2d(double* real, std::int64_t k1, std::int64_t k2);

// Geometry; coordinates and forces hold 3 x n values.
void translate(std::span<double> coordinates, const Vec3& t);
double magnitude(const Vec3& v);
void cross(Vec3& result, const Vec3& a, const Vec3& b);
void findcenterofmass(std::span<const double> coordinates, Vec3& centre,
                      std::span<const double> masses);
void corr_drift(std::span<double> forces, std::span<const double> masses);
// Packed upper triangle (1,1), (1,2), (2,2), (1,3), (2,3), (3,3) about the origin.
void momentofinertia(std::array<double, 6>& tensor, std::span<const double> coordinates,
                     std::span<const double> masses);
void principalaxes(std::span<const double> coordinates, std::span<const double> masses, Mat3& axes);
void orienttoprincipalaxes(std::span<double> coordinates, Mat3& axes, Quat& back);
void alignorient(std::span<double> coordinates, std::span<const double> reference, Quat& back);
void rotationalvelocity(Vec3& omega, std::span<const double> current,
                        std::span<const double> previous, std::span<const double> masses,
                        double timestep);
void rotationmatrixfromeulerangles(Mat3& m, double phi, double theta, double psi);

} // namespace kestro::rism_util

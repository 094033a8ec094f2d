// Small vector and matrix utilities of the surface code, for outside callers and debugging
// prints. Vectors are contiguous; matrices column-major with their row count as leading
// dimension.
#pragma once

#include <cstdint>
#include <span>

namespace kestro::miniop {

// Distance between (x1, y1, z1) and (x2, y2, z2).
void distan(double x1, double y1, double z1, double x2, double y2, double z2, double& d);
// v(1..n) on unit 6, one value per line "(6x,f14.6)", then a free line of four blanks.
void privec(std::int32_t n, std::span<const double> v);
// n lines "(6x,8f14.6)", line i holding a(i, 1..min(8, l)) of the matrix a with m rows, then
// the line of four blanks.
void primat(std::int32_t m, std::int32_t n, std::int32_t l, std::span<const double> a);
// b when a < b, else a; b when a > b, else a (a when either is not a number).
double fmax(double a, double b);
double fmin(double a, double b);
// Sorts a(1..n) ascending; p(k) = the position on entry of the value now at k.
void sortin(std::int32_t n, std::span<double> a, std::span<double> p);
void cpyvec(std::int32_t n, std::span<const double> a, std::span<double> b);
void cpymat(std::int32_t m, std::int32_t n, std::span<const double> a, std::span<double> b);
double dotpro(std::int32_t n, std::span<const double> a, std::span<const double> b);
// sqrt(a.b) / |a| / |b| (not a number for a negative dot product).
double cosin(std::int32_t n, std::span<const double> a, std::span<const double> b);
// c (l x n) = a (l x m) b (m x n).
void matmat(std::int32_t l, std::int32_t m, std::int32_t n, std::span<const double> a,
            std::span<const double> b, std::span<double> c);
// b (n x m) = transpose of a (m x n).
void transp(std::int32_t m, std::int32_t n, std::span<const double> a, std::span<double> b);

} // namespace kestro::miniop

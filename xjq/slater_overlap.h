// Overlaps of normalised Slater orbitals on two centres and radial two-electron integrals over
// Slater functions on one centre.
#pragma once

#include <array>
#include <cstdint>

namespace kestro::slateroverlap {

// A_k(p) = int_1^inf x^k e^(-p x) dx and B_k(t) = int_-1^1 x^k e^(-t x) dx, k = 0..15, and the
// key (N, R, zeta_a, zeta_b) of the last fill. One set per thread: overlaps of several pairs are
// formed on the threads at once.
extern thread_local std::array<double, 16> a, b;
struct Fill_key {
    std::int32_t n = -1;
    double r = 0, za = 0, zb = 0;
};
extern thread_local Fill_key last_fill;
extern const std::array<double, 16> b0; // B_k(0)

// Overlap of the normalised orbital (na, la, m) with exponent za on A and (nb, lb, m) with zb on
// B at distance r (bohr), z axis from A to B. 0 when la >= na or lb >= nb. An overlap with a
// d orbital of |m| = 1 comes out a third of the normalised value per such orbital.
double getslateroverlap(std::int32_t na, std::int32_t la, std::int32_t nb, std::int32_t lb,
                        std::int32_t m, double za, double zb, double r);

// Fills A_0..A_N and B_0..B_N.
void setupslaterauxiliary(std::int32_t n, double za, double zb, double r);

// The overlap from the filled tables, p = R za, q = R zb.
double calculateoverlap(std::int32_t na, std::int32_t la, std::int32_t m, std::int32_t nb,
                        std::int32_t lb, double p, double q);

// R^K(ab; cd) in eV: electron 1 in the Slater functions a = (na, ea) and b = (nb, eb), electron 2
// in c and d (principal quantum numbers, exponents in 1/bohr); K = 0..4. 0 when an exponent is 0.
double getslatercondonparameter(std::int32_t k, std::int32_t na, double ea, std::int32_t nb,
                                double eb, std::int32_t nc, double ec, std::int32_t nd, double ed);

} // namespace kestro::slateroverlap

/*
 * Evaluates the pair repulsion and its radial derivative from the spline tables, then sums them
 * over the region. Above about 0.01 bohr both pair functions choose the same branch for a
 * distance, be it the exponential head, a spline piece or zero past the cut-off, so a change to
 * one must be matched in the other. The pair functions work in bohr, while the region sums take
 * coordinates in angstrom and convert.
 */
#include "xjq/qm2_dftb_repulsive.h"

#include <cmath>

#include "kestro/qmmm/qm2_dftb_module.h"
#include "lib/mexit.h"

namespace kestro::qm2_dftb_repulsive {

namespace {

namespace m = qm2_dftb_module;

constexpr double bohr_per_angstrom = 1.8897259885789233;

struct Piece {
    const double* c; // c0 .. c5
    double t;
    bool fifth;
};

// Column-major index of the ordered pair: with 3 types, (2, 3) gives 1 + 3 * 2 = 7 while (3, 2)
// gives 5, so the argument order matters.
std::int64_t pair_index(int a, int b) {
    if (a < 1 || b < 1 || a > m::ntypes || b > m::ntypes)
        aass("repulsive spline types within the DFTB records", __FILE__, __LINE__);
    return (a - 1) + std::int64_t{m::ntypes} * (b - 1);
}

// The interval holding r (the lower one at a shared knot); r is at least the first start.
Piece piece(double r, std::int64_t p) {
    const int count = m::spltab.nspl.data()[p];
    const double* range = m::spltab.splint.data() + 2 * m::max_spline_intervals * p;
    const double* coef = m::spltab.splcoef.data() + 6 * m::max_spline_intervals * p;
    if (count < 1)
        return {coef, r - range[0], true};
    int k = 0;
    // An r that falls in no interval ends on the last piece, which carries the fourth and fifth
    // powers.
    while (k < count - 1 && !(range[2 * k] <= r && r <= range[2 * k + 1]))
        ++k;
    return {coef + 6 * k, r - range[2 * k], k == count - 1};
}

} // namespace

double dftb_repen(double r, int a, int b) {
    if (r < 0.009999999776482582)
        return 0;
    const std::int64_t p = pair_index(a, b);
    const double* head = m::spltab.splexp.data() + 3 * p;
    const double start = m::spltab.splint.data()[2 * m::max_spline_intervals * p];
    if (r < start)
        return std::exp(-head[0] * r + head[1]) + head[2];
    if (r > m::spltab.splcut.data()[p])
        return 0;
    const Piece s = piece(r, p);
    const double* c = s.c;
    const double t = s.t;
    // Horner form in the offset t from the knot: coefficients 1, 2, 3, 4 at t = 0.5 give 3.25, and
    // the matching derivative in dftb_grdrep is 8.
    double v = c[0] + t * (c[1] + t * (c[2] + t * c[3]));
    if (s.fifth)
        v += t * t * t * t * (c[4] + t * c[5]);
    return v;
}

double dftb_grdrep(double r, int a, int b) {
    const std::int64_t p = pair_index(a, b);
    const double* head = m::spltab.splexp.data() + 3 * p;
    const double start = m::spltab.splint.data()[2 * m::max_spline_intervals * p];
    if (r < start)
        return -head[0] * std::exp(-head[0] * r + head[1]);
    if (r > m::spltab.splcut.data()[p])
        return 0;
    const Piece s = piece(r, p);
    const double* c = s.c;
    const double t = s.t;
    double g = c[1] + t * (2 * c[2] + t * 3 * c[3]);
    if (s.fifth)
        g += t * t * t * (4 * c[4] + t * 5 * c[5]);
    return g;
}

void dftb_repulsive(std::int32_t n, std::span<const std::int32_t> izp,
                    std::span<const double> coords, double& erep) {
    erep = 0;
    if (n < 2)
        return;
    const auto un = static_cast<std::size_t>(n);
    if (izp.size() < un || coords.size() < 3 * un)
        aass("dftb_repulsive arrays hold n atoms", __FILE__, __LINE__);
    // Each pair is counted once, with the type of the later atom as the first index of the table.
    for (std::size_t i = 1; i < un; ++i)
        for (std::size_t j = 0; j < i; ++j) {
            const double dx = coords[3 * i] - coords[3 * j];
            const double dy = coords[3 * i + 1] - coords[3 * j + 1];
            const double dz = coords[3 * i + 2] - coords[3 * j + 2];
            const double r = std::sqrt(dx * dx + dy * dy + dz * dz) * bohr_per_angstrom;
            erep += dftb_repen(r, izp[i], izp[j]);
        }
}

void dftb_repulsivegrd(std::int32_t n, std::span<const std::int32_t> izp,
                       std::span<const double> coords, std::span<double> grad) {
    if (n < 2)
        return;
    const auto un = static_cast<std::size_t>(n);
    if (izp.size() < un || coords.size() < 3 * un || grad.size() < 3 * un)
        aass("dftb_repulsivegrd arrays hold n atoms", __FILE__, __LINE__);
    for (std::size_t i = 1; i < un; ++i)
        for (std::size_t j = 0; j < i; ++j) {
            double d[3];
            for (int c = 0; c < 3; ++c)
                d[c] = (coords[3 * j + c] - coords[3 * i + c]) * bohr_per_angstrom;
            const double r = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
            // Dividing by r here makes f * d the derivative times the unit vector. With atom j at
            // 0, atom i at 2 bohr and a slope of -0.1, f is -0.05 and d is -2, so j gets +0.1 and
            // i gets -0.1.
            const double f = dftb_grdrep(r, izp[i], izp[j]) / r;
            for (int c = 0; c < 3; ++c) {
                grad[3 * j + c] += f * d[c];
                grad[3 * i + c] -= f * d[c];
            }
        }
}

} // namespace kestro::qm2_dftb_repulsive

/*
 * Provides small dense vector and matrix helpers for printing, sorting, copying and multiplying.
 * Lengths arrive as signed counts, a negative one meaning zero, and routines that take spans check
 * them against those counts before touching an element, ending the run when one is too short.
 * Element (i, j) of a matrix, counted from 0, sits at i + j * rows.
 */
#include "solvix/miniop.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "lib/mexit.h"
#include "lib/units.h"

namespace kestro::miniop {

namespace {

// Clamps before the cast, because a negative count turned into size_t would become a huge length.
std::size_t count(std::int32_t n) {
    return static_cast<std::size_t>(std::max(0, n));
}

// Every span must hold `need` values: callers' counts size nothing past them.
void need(std::string_view routine, std::size_t need, std::initializer_list<std::size_t> sizes) {
    for (std::size_t s : sizes)
        if (s < need) {
            units::write_line(6, " " + std::string(routine) + ": an array holds " +
                                     std::to_string(s) + " values, " + std::to_string(need) +
                                     " needed");
            mexit(6, 1);
        }
}

void four_blanks() {
    units::write_list(6, {"    "});
}

} // namespace

void distan(double x1, double y1, double z1, double x2, double y2, double z2, double& d) {
    d = std::sqrt((x1 - x2) * (x1 - x2) + (y1 - y2) * (y1 - y2) + (z1 - z2) * (z1 - z2));
}

void privec(std::int32_t n, std::span<const double> v) {
    need("privec", count(n), {v.size()});
    for (std::size_t i = 0; i < count(n); ++i)
        units::write(6, "(6x,f14.6)", {v[i]});
    four_blanks();
}

void primat(std::int32_t m, std::int32_t n, std::int32_t l, std::span<const double> a) {
    const std::size_t cols = std::min<std::size_t>(8, count(l));
    // A line number beyond the row count would pick up entries of the next column.
    if (count(n) > count(m)) {
        units::write_line(6, " primat: " + std::to_string(n) + " lines of a matrix of " +
                                 std::to_string(m) + " rows");
        mexit(6, 1);
    }
    // The last printed column needs only its first n entries: m = 5, l = 3, n = 2 needs 5 * 2 + 2
    // = 12 values, not 15. Zero columns are handled apart because cols - 1 would wrap round.
    need("primat", cols == 0 ? 0 : count(m) * (cols - 1) + count(n), {a.size()});
    for (std::size_t i = 0; i < count(n); ++i) {
        std::vector<ffmt::Arg> row;
        for (std::size_t j = 0; j < cols; ++j)
            row.emplace_back(a[i + j * count(m)]);
        units::write(6, "(6x,8f14.6)", row);
    }
    four_blanks();
}

double fmax(double a, double b) {
    return a < b ? b : a;
}

double fmin(double a, double b) {
    return a > b ? b : a;
}

void sortin(std::int32_t n, std::span<double> a, std::span<double> p) {
    need("sortin", count(n), {a.size(), p.size()});
    if (n < 1)
        return;
    p[0] = 1;
    // Inserts a[i] into the ordered part before it and moves p with the same swaps, so 3, 1, 2
    // gives p = 2, 3, 1. The scan runs down to the front and also swaps equal values, so the order
    // of ties in p is not fixed: 5, 5 gives 2, 1 but 5, 5, 7 gives 1, 2, 3.
    for (std::size_t i = 1; i < count(n); ++i) {
        p[i] = static_cast<double>(i + 1);
        for (std::size_t k = i; k >= 1; --k)
            if (a[k] <= a[k - 1]) {
                std::swap(a[k], a[k - 1]);
                std::swap(p[k], p[k - 1]);
            }
    }
}

void cpyvec(std::int32_t n, std::span<const double> a, std::span<double> b) {
    need("cpyvec", count(n), {a.size(), b.size()});
    std::copy_n(a.begin(), count(n), b.begin());
}

void cpymat(std::int32_t m, std::int32_t n, std::span<const double> a, std::span<double> b) {
    // Both matrices have m rows and no gaps between columns, so one contiguous copy is enough.
    cpyvec(static_cast<std::int32_t>(count(m) * count(n)), a, b);
}

double dotpro(std::int32_t n, std::span<const double> a, std::span<const double> b) {
    need("dotpro", count(n), {a.size(), b.size()});
    double s = 0;
    for (std::size_t i = 0; i < count(n); ++i)
        s += a[i] * b[i];
    return s;
}

double cosin(std::int32_t n, std::span<const double> a, std::span<const double> b) {
    return std::sqrt(dotpro(n, a, b)) / std::sqrt(dotpro(n, a, a)) / std::sqrt(dotpro(n, b, b));
}

// c is written while a and b are still being read, so it must not overlap either. With m = 0 the
// sums are empty and c is filled with zeros.
void matmat(std::int32_t l, std::int32_t m, std::int32_t n, std::span<const double> a,
            std::span<const double> b, std::span<double> c) {
    const std::size_t L = count(l), M = count(m), N = count(n);
    need("matmat", L * M, {a.size()});
    need("matmat", M * N, {b.size()});
    need("matmat", L * N, {c.size()});
    for (std::size_t j = 0; j < N; ++j)
        for (std::size_t i = 0; i < L; ++i) {
            double s = 0;
            for (std::size_t k = 0; k < M; ++k)
                s += a[i + k * L] * b[k + j * M];
            c[i + j * L] = s;
        }
}

void transp(std::int32_t m, std::int32_t n, std::span<const double> a, std::span<double> b) {
    const std::size_t M = count(m), N = count(n);
    need("transp", M * N, {a.size(), b.size()});
    // b must not share storage with a, or entries would be overwritten before they are read. For a
    // 2 x 3 matrix, a[4] goes to b[2].
    for (std::size_t i = 0; i < M; ++i)
        for (std::size_t j = 0; j < N; ++j)
            b[j + i * N] = a[i + j * M];
}

} // namespace kestro::miniop

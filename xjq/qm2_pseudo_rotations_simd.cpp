// Compiled once per vector target (Highway's foreach_target); the target is chosen at run time.
// A block of rows is gathered column by column, so that the two columns of a rotation are two
// short contiguous runs; the lanes are rows.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "xjq/qm2_pseudo_rotations_simd.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep
#include <hwy/highway.h>

#include <algorithm>
#include <cstddef>

#include "lib/threads.h"
#include "xjq/qm2_pseudo_rotations_simd.h"

HWY_BEFORE_NAMESPACE();
namespace kestro::qm2_diagonalizer_module::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Rows first .. last - 1 of c; whole blocks, then the rows left one block's worth at a time.
void RotateOrbitalPairs(double* c, int n, int first, int last, std::int32_t count,
                        const std::int32_t* pairs, const double* alpha, const double* beta,
                        double* scratch) {
    const hn::ScalableTag<double> d;
    constexpr std::size_t rows = rotation_block_rows;
    static_assert(rows % (HWY_MAX_BYTES / sizeof(double)) == 0);
    using V = hn::Vec<decltype(d)>;
    constexpr std::size_t lanes = hn::MaxLanes(d);
    constexpr std::size_t vectors = rows / lanes;
    const std::size_t un = static_cast<std::size_t>(n);
    const std::size_t end = static_cast<std::size_t>(last);
    std::size_t r0 = static_cast<std::size_t>(first);
    for (; r0 + rows <= end; r0 += rows) {
        for (std::size_t col = 0; col < un; ++col)
            std::copy_n(c + col * un + r0, rows, scratch + col * rows);
        // The list runs over the occupied orbitals of one virtual orbital after another: that
        // virtual column stays in registers through its run.
        for (std::int32_t k = 0; k < count;) {
            double* xa = scratch + static_cast<std::size_t>(pairs[2 * k]) * rows;
            V va[vectors];
            for (std::size_t v = 0; v < vectors; ++v)
                va[v] = hn::LoadU(d, xa + v * lanes);
            const std::int32_t a = pairs[2 * k];
            for (; k < count && pairs[2 * k] == a; ++k) {
                double* xi = scratch + static_cast<std::size_t>(pairs[2 * k + 1]) * rows;
                const auto al = hn::Set(d, alpha[k]), be = hn::Set(d, beta[k]);
                for (std::size_t v = 0; v < vectors; ++v) {
                    const auto oi = hn::LoadU(d, xi + v * lanes);
                    hn::StoreU(hn::MulAdd(al, oi, hn::Mul(be, va[v])), d, xi + v * lanes);
                    va[v] = hn::NegMulAdd(be, oi, hn::Mul(al, va[v]));
                }
            }
            for (std::size_t v = 0; v < vectors; ++v)
                hn::StoreU(va[v], d, xa + v * lanes);
        }
        for (std::size_t col = 0; col < un; ++col)
            std::copy_n(scratch + col * rows, rows, c + col * un + r0);
    }
    // The last rows one at a time.
    const std::size_t left = end - r0;
    if (left == 0)
        return;
    for (std::size_t col = 0; col < un; ++col)
        std::copy_n(c + col * un + r0, left, scratch + col * left);
    for (std::int32_t k = 0; k < count; ++k) {
        double* xa = scratch + static_cast<std::size_t>(pairs[2 * k]) * left;
        double* xi = scratch + static_cast<std::size_t>(pairs[2 * k + 1]) * left;
        const double al = alpha[k], be = beta[k];
        for (std::size_t q = 0; q < left; ++q) {
            const double oi = xi[q], oa = xa[q];
            xi[q] = al * oi + be * oa;
            xa[q] = al * oa - be * oi;
        }
    }
    for (std::size_t col = 0; col < un; ++col)
        std::copy_n(scratch + col * left, left, c + col * un + r0);
}

} // namespace kestro::qm2_diagonalizer_module::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace kestro::qm2_diagonalizer_module {

HWY_EXPORT(RotateOrbitalPairs);

void rotate_orbital_pairs(double* c, int n, std::int32_t count, const std::int32_t* pairs,
                          const double* alpha, const double* beta, double* scratch) {
    // Rows are independent: each thread takes whole blocks of them with its own part of the
    // scratch, so any thread count gives the same bits.
    // Below some ten milliseconds of rotations, starting threads costs more than they save.
    const int blocks = n / rotation_block_rows;
    const long long work = static_cast<long long>(count) * n;
    const int team =
        work < (1LL << 24) ? 1 : std::min(threads::for_items(blocks, 2), std::max(blocks, 1));
    const auto kernel = HWY_DYNAMIC_DISPATCH(RotateOrbitalPairs);
#pragma omp parallel for num_threads(team) schedule(static, 1)
    for (int t = 0; t < team; ++t) {
        const int first = rotation_block_rows * (blocks * t / team);
        const int last = t + 1 == team ? n : rotation_block_rows * (blocks * (t + 1) / team);
        kernel(c, n, first, last, count, pairs, alpha, beta,
               scratch + static_cast<std::size_t>(t) * rotation_block_rows *
                             static_cast<std::size_t>(n));
    }
}

} // namespace kestro::qm2_diagonalizer_module
#endif

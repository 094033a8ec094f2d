// Compiled once per vector target (Highway's foreach_target); the target is chosen at run time.
// One frame's pairs: their separations put into the box by whole box lengths along each axis (a
// cell with right angles), and their lengths, a vector at a time; or consecutive points of a set,
// each one's least square to the points of another.
#undef HWY_TARGET_INCLUDE
// foreach_target.h includes the file named here again for each further target, so the name must
// lead back to this file; each pass compiles the kernels into that target's own namespace.
#define HWY_TARGET_INCLUDE "pair_distances_simd.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep
#include <hwy/highway.h>

#include "pair_distances.h"

#include <cmath>
#include <limits>

HWY_BEFORE_NAMESPACE();
namespace lorimax::pair_distances_simd::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// out holds the squares first and then, in place, their roots, so no scratch array is needed.
void FramePairs(const double* x, const std::int32_t* pairs, std::size_t npairs,
                const double* lengths, double* out) {
    // Each pair's square from its atoms' values loaded one by one (quicker than gathering a
    // vector of pairs), then the roots a vector at a time. Rounding to even, as the vectors do.
    double len[3] = {}, inv[3] = {};
    if (lengths != nullptr)
        for (int k = 0; k < 3; ++k) {
            len[k] = lengths[k];
            inv[k] = 1.0 / lengths[k];
        }
    for (std::size_t p = 0; p < npairs; ++p) {
        const double* a = x + 3 * static_cast<std::size_t>(pairs[2 * p]);
        const double* b = x + 3 * static_cast<std::size_t>(pairs[2 * p + 1]);
        double r2 = 0.0;
        for (int k = 0; k < 3; ++k) {
            double s = b[k] - a[k];
            // With a length of 10, a separation of 7 rounds 0.7 to 1 and becomes -3, while 5
            // rounds 0.5 to the even 0 and stays 5.
            if (lengths != nullptr)
                s = s - len[k] * std::nearbyint(s * inv[k]);
            r2 += s * s;
        }
        out[p] = r2;
    }
    const hn::ScalableTag<double> d;
    const std::size_t lanes = hn::Lanes(d);
    std::size_t p = 0;
    // Whole vectors only, so that no store passes out + npairs: 10 pairs at 4 lanes take 0 to 7
    // here and leave 8 and 9 to the scalar loop.
    for (; p + lanes <= npairs; p += lanes)
        hn::StoreU(hn::Sqrt(hn::LoadU(d, out + p)), d, out + p);
    for (; p < npairs; ++p)
        out[p] = std::sqrt(out[p]);
}

// The image mode is a template argument, so the loop over q carries no run-time test of it.
template <Images images>
void LeastSquaresIn(const double* q, std::size_t n, const double* xs, const double* ys,
                    const double* zs, std::size_t m, const double* cell, double* best) {
    const hn::ScalableTag<double> d;
    using V = hn::Vec<decltype(d)>;
    const std::size_t lanes = hn::Lanes(d);
    V u[9], f[9];
    for (int k = 0; k < 9; ++k) {
        u[k] = hn::Set(d, images == Images::none ? 0.0 : cell[k]);
        f[k] = hn::Set(d, images == Images::none    ? 0.0
                          : images == Images::right ? (k < 3 ? 1.0 / cell[k] : 0.0)
                                                    : cell[9 + k]);
    }
    // The lane count may be known only at run time, so the buffers have room for the largest
    // vector; Load and Store, unlike LoadU, need them aligned.
    HWY_ALIGN double tail[3][HWY_MAX_BYTES / sizeof(double)];
    HWY_ALIGN double least[HWY_MAX_BYTES / sizeof(double)];
    for (std::size_t j = 0; j < m; j += lanes) {
        const std::size_t left = std::min(lanes, m - j);
        V x, y, z;
        if (left == lanes) {
            x = hn::LoadU(d, xs + j);
            y = hn::LoadU(d, ys + j);
            z = hn::LoadU(d, zs + j);
        } else {
            // Lanes past the last point repeat it; their squares are not stored.
            for (std::size_t l = 0; l < lanes; ++l) {
                // With 4 lanes and 2 points left from j = 8 this gives 8, 9, 9, 9, so nothing is
                // read past index m - 1.
                const std::size_t i = j + std::min(l, left - 1);
                tail[0][l] = xs[i];
                tail[1][l] = ys[i];
                tail[2][l] = zs[i];
            }
            x = hn::Load(d, tail[0]);
            y = hn::Load(d, tail[1]);
            z = hn::Load(d, tail[2]);
        }
        // With no points q this value stays, and a finite best[j] comes through the final minimum
        // unchanged.
        V low = hn::Set(d, std::numeric_limits<double>::max());
        for (std::size_t k = 0; k < n; ++k) {
            V dx = hn::Sub(x, hn::Set(d, q[3 * k]));
            V dy = hn::Sub(y, hn::Set(d, q[3 * k + 1]));
            V dz = hn::Sub(z, hn::Set(d, q[3 * k + 2]));
            if constexpr (images == Images::right) {
                // The fraction less its nearest whole number, scaled back: at a length of 10, 7
                // becomes 0.7, then -0.3, then -3.
                dx = hn::Mul(u[0], hn::Sub(hn::Mul(dx, f[0]), hn::Round(hn::Mul(dx, f[0]))));
                dy = hn::Mul(u[1], hn::Sub(hn::Mul(dy, f[1]), hn::Round(hn::Mul(dy, f[1]))));
                dz = hn::Mul(u[2], hn::Sub(hn::Mul(dz, f[2]), hn::Round(hn::Mul(dz, f[2]))));
            } else if constexpr (images == Images::rounded) {
                V s[3];
                for (int i = 0; i < 3; ++i) {
                    s[i] = hn::Add(hn::Add(hn::Mul(f[3 * i], dx), hn::Mul(f[3 * i + 1], dy)),
                                   hn::Mul(f[3 * i + 2], dz));
                    s[i] = hn::Sub(s[i], hn::Round(s[i]));
                }
                // The cell vectors are the rows of u, so x takes the first entry of each row (0,
                // 3, 6), y the second and z the third.
                dx =
                    hn::Add(hn::Add(hn::Mul(s[0], u[0]), hn::Mul(s[1], u[3])), hn::Mul(s[2], u[6]));
                dy =
                    hn::Add(hn::Add(hn::Mul(s[0], u[1]), hn::Mul(s[1], u[4])), hn::Mul(s[2], u[7]));
                dz =
                    hn::Add(hn::Add(hn::Mul(s[0], u[2]), hn::Mul(s[1], u[5])), hn::Mul(s[2], u[8]));
            }
            low = hn::Min(low, hn::Add(hn::Add(hn::Mul(dx, dx), hn::Mul(dy, dy)), hn::Mul(dz, dz)));
        }
        // Stored to a buffer because a whole vector written to best could run past its end in the
        // last block. The merge keeps smaller values best already held, so the caller must fill it
        // beforehand and may pass q in portions over several calls.
        hn::Store(low, d, least);
        for (std::size_t l = 0; l < left; ++l)
            best[j + l] = std::min(best[j + l], least[l]);
    }
}

void LeastSquares(const double* q, std::size_t n, const double* xs, const double* ys,
                  const double* zs, std::size_t m, Images images, const double* cell,
                  double* best) {
    switch (images) {
    case Images::none:
        return LeastSquaresIn<Images::none>(q, n, xs, ys, zs, m, cell, best);
    case Images::right:
        return LeastSquaresIn<Images::right>(q, n, xs, ys, zs, m, cell, best);
    case Images::rounded:
        return LeastSquaresIn<Images::rounded>(q, n, xs, ys, zs, m, cell, best);
    }
}

} // namespace lorimax::pair_distances_simd::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace lorimax::pair_distances_simd {

// HWY_EXPORT makes a table of the per-target versions, so it stands in the HWY_ONCE part, which a
// single pass compiles; HWY_DYNAMIC_DISPATCH in the wrappers picks from it by what the CPU
// supports.
HWY_EXPORT(FramePairs);
HWY_EXPORT(LeastSquares);

void frame_pairs(const double* x, const std::int32_t* pairs, std::size_t npairs,
                 const double* lengths, double* out) {
    HWY_DYNAMIC_DISPATCH(FramePairs)(x, pairs, npairs, lengths, out);
}

void least_squares(const double* q, std::size_t n, const double* xs, const double* ys,
                   const double* zs, std::size_t m, Images images, const double* cell,
                   double* best) {
    HWY_DYNAMIC_DISPATCH(LeastSquares)(q, n, xs, ys, zs, m, images, cell, best);
}

} // namespace lorimax::pair_distances_simd
#endif // HWY_ONCE

/*
 * Multiplies the k-space columns of c by the solvent susceptibility and forms the closure residual
 * for the relaxation loops. Both public products go through one template, which sums one or two
 * terms and picks a loop order by site count. No state is kept: the caller owns the arrays and
 * must size them to the layout, as the loops check no bounds.
 */
#include "rism/rism3d_relax_kernels.h"

#include <algorithm>
#include <array>

namespace kestro::rism3d_relax_kernels {

namespace {

// Solvents of up to this many sites take the fused loop: one pass over the pairs, every site's
// output formed from the same gathered susceptibilities.
constexpr std::int32_t fused_sites = 4;

// For each complex pair, gathers the susceptibilities at its wave-number index and sums over terms
// and source sites. The output for one site is stored before the next site reads c, which is why h
// may not overlap c.
template <int Terms>
void oz_fused(const Oz_layout& l, std::array<std::span<const double>, Terms> c,
              std::array<std::span<const double>, Terms> x, std::span<const std::int64_t> indga,
              std::span<double> h) {
    const std::int64_t nk = l.nk, m = l.m, pairs = nk / 2;
    const std::int32_t ns = l.sites;
    for (std::int64_t p = 0; p < pairs; ++p) {
        const std::int64_t i = indga[static_cast<std::size_t>(p)] - 1;
        for (std::int32_t s = 0; s < ns; ++s) {
            double re = 0.0, im = 0.0;
            for (int t = 0; t < Terms; ++t) {
                // The offset i + m * s2 + m * ns * s is split here, leaving m * s2 to the inner
                // loop. The susceptibility is real, so one factor scales both parts of the pair.
                const double* chi = x[t].data() + i + m * ns * s;
                const double* in = c[t].data() + 2 * p;
                for (std::int32_t s2 = 0; s2 < ns; ++s2) {
                    const double v = chi[m * s2];
                    re += in[nk * s2] * v;
                    im += in[nk * s2 + 1] * v;
                }
            }
            h[static_cast<std::size_t>(nk * s + 2 * p)] = re;
            h[static_cast<std::size_t>(nk * s + 2 * p + 1)] = im;
        }
    }
}

// Column by column for larger site counts.
template <int Terms>
void oz_columns(const Oz_layout& l, std::array<std::span<const double>, Terms> c,
                std::array<std::span<const double>, Terms> x, std::span<const std::int64_t> indga,
                std::span<double> h) {
    const std::int64_t nk = l.nk, m = l.m, pairs = nk / 2;
    const std::int32_t ns = l.sites;
    for (std::int32_t s = 0; s < ns; ++s) {
        double* out = h.data() + nk * s;
        // The loops below accumulate into the column, so it has to start at zero.
        std::fill_n(out, nk, 0.0);
        for (int t = 0; t < Terms; ++t) {
            for (std::int32_t s2 = 0; s2 < ns; ++s2) {
                const double* in = c[t].data() + nk * s2;
                // The -1 turns the 1-based indices of indga into offsets. With m = 10, 5 sites, s2
                // = 1 and s = 2, index 1 lands on 10 + 100 - 1 + 1 = 110.
                const double* chi = x[t].data() + m * s2 + m * ns * s - 1;
                for (std::int64_t p = 0; p < pairs; ++p) {
                    const double v = chi[indga[static_cast<std::size_t>(p)]];
                    out[2 * p] += in[2 * p] * v;
                    out[2 * p + 1] += in[2 * p + 1] * v;
                }
            }
        }
    }
}

// Both paths add terms and source sites in the same order; the choice changes the pattern of
// memory access, not the sum.
template <int Terms>
void oz(const Oz_layout& l, std::array<std::span<const double>, Terms> c,
        std::array<std::span<const double>, Terms> x, std::span<const std::int64_t> indga,
        std::span<double> h) {
    if (l.sites <= fused_sites)
        oz_fused<Terms>(l, c, x, indga, h);
    else
        oz_columns<Terms>(l, c, x, indga, h);
}

} // namespace

void ornstein_zernike(const Oz_layout& l, std::span<const double> c, std::span<const double> xvva,
                      std::span<const std::int64_t> indga, std::span<double> h) {
    oz<1>(l, {c}, {xvva}, indga, h);
}

void ornstein_zernike_2(const Oz_layout& l, std::span<const double> c1, std::span<const double> x1,
                        std::span<const double> c2, std::span<const double> x2,
                        std::span<const std::int64_t> indga, std::span<double> h) {
    oz<2>(l, {c1, c2}, {x1, x2}, indga, h);
}

void residual(std::span<const double> g, std::span<const double> h, double offset, std::int64_t nr,
              std::int64_t nk, std::int32_t sites, std::span<double> res) {
    for (std::int32_t s = 0; s < sites; ++s) {
        // g and h advance by nk per site but res by nr, so the transform tails are skipped and the
        // residual is compact.
        const double* gs = g.data() + nk * s;
        const double* hs = h.data() + nk * s;
        double* rs = res.data() + nr * s;
        for (std::int64_t i = 0; i < nr; ++i)
            rs[i] = gs[i] - offset - hs[i];
    }
}

} // namespace kestro::rism3d_relax_kernels

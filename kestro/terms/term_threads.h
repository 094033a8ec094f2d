// Term loops (bonds, angles, dihedrals, 1-4 pairs) on the caller's threads.
//
// The terms are summed in blocks: within a block in term order, then the block sums in list
// order, so that energies do not depend on the thread count. Each thread takes a contiguous run
// of whole blocks. Thread 0 adds its forces and side sums into the caller's arrays; every later
// thread into buffers of its own (its force buffer covers only the coordinates its terms touch),
// which are then added to the caller's arrays in thread order. A run with a given thread count
// repeats bit for bit; one thread is the plain loop.
#pragma once

#include <omp.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <vector>

#include "lib/phase_times.h"
#include "lib/threads.h"

namespace kestro::terms {

// Sums a term adds to besides its energy and forces (null: not kept in this run).
struct Term_sinks {
    double* deviation = nullptr; // += squared deviations
    double* virial = nullptr;    // 3x3, column by column
    double* cph = nullptr;       // += trial minus current charge energies
};

namespace detail {

struct Term_lane {
    std::vector<double> f;
    std::int64_t lo = 0, hi = 0; // coordinate offsets [lo, hi) held in f
    double deviation = 0, cph = 0;
    double virial[9] = {};
};

inline std::vector<Term_lane>& term_lanes() {
    static std::vector<Term_lane> lanes;
    return lanes;
}

} // namespace detail

// [lo, hi) widened to the three coordinates at each offset |o[n]|, n0 <= n < n1 (offsets of an
// atom's first coordinate; a sign may flag the term's kind).
inline void widen_to_offsets(const std::int32_t* o, std::int32_t n0, std::int32_t n1,
                             std::int64_t& lo, std::int64_t& hi) {
    if (n0 >= n1)
        return;
    std::int32_t least = std::numeric_limits<std::int32_t>::max(), most = 0;
#pragma omp simd reduction(min : least) reduction(max : most)
    for (std::int32_t n = n0; n < n1; ++n) {
        const std::int32_t a = o[n] < 0 ? -o[n] : o[n];
        least = std::min(least, a);
        most = std::max(most, a);
    }
    lo = std::min<std::int64_t>(lo, least);
    hi = std::max<std::int64_t>(hi, std::int64_t{most} + 3);
}

// The same for the 1-based atoms a[stride n], n0 <= n < n1.
inline void widen_to_atoms(const std::int32_t* a, std::int32_t stride, std::int32_t n0,
                           std::int32_t n1, std::int64_t& lo, std::int64_t& hi) {
    if (n0 >= n1)
        return;
    std::int32_t least = std::numeric_limits<std::int32_t>::max(), most = 0;
#pragma omp simd reduction(min : least) reduction(max : most)
    for (std::int32_t n = n0; n < n1; ++n) {
        least = std::min(least, a[static_cast<std::int64_t>(stride) * n]);
        most = std::max(most, a[static_cast<std::int64_t>(stride) * n]);
    }
    lo = std::min<std::int64_t>(lo, 3 * (std::int64_t{least} - 1));
    hi = std::max<std::int64_t>(hi, 3 * std::int64_t{most});
}

// Threads for `count` terms in blocks of `block`, each thread taking at least `least` blocks.
inline int term_threads(std::int32_t count, int block, int least) {
    return threads::for_items((static_cast<long long>(count) + block - 1) / block, least);
}

// Sums run(start, stop, f, sinks), the sum of the terms start .. stop - 1 of one block, over
// the blocks of count terms on nthreads threads. span(n, lo, hi) widens [lo, hi) to the
// coordinate offsets term n writes forces to, or span(n0, n1, lo, hi) to those of the terms
// n0 .. n1 - 1; f null: the terms write no forces. A term reads x and writes only through the f
// and sinks it is given.
template <class Sum, class Span, class Run>
Sum sum_runs_on_threads(std::int32_t count, int block, int nthreads, double* f,
                        const Term_sinks& sinks, Span&& span, Run&& run) {
    Sum total{};
    if (nthreads < 2) {
        for (std::int32_t start = 0; start < count; start += block)
            total += run(start, std::min(count, start + block), f, sinks);
        return total;
    }
    const std::int32_t nblocks = (count + block - 1) / block;
    std::vector<Sum> block_sums(static_cast<std::size_t>(nblocks));
    auto& lanes = detail::term_lanes();
    if (lanes.size() < static_cast<std::size_t>(nthreads))
        lanes.resize(static_cast<std::size_t>(nthreads));
    int team = 1; // OpenMP may give fewer threads than asked
#pragma omp parallel num_threads(nthreads)
    {
        phase_times::Work work(phase_times::Phase::bonded);
        const int t = omp_get_thread_num();
        const int nt = omp_get_num_threads();
        if (t == 0)
            team = nt;
        const auto b0 = static_cast<std::int32_t>(static_cast<long long>(nblocks) * t / nt);
        const auto b1 = static_cast<std::int32_t>(static_cast<long long>(nblocks) * (t + 1) / nt);
        double* ft = f;
        Term_sinks st = sinks;
        if (t > 0) {
            detail::Term_lane& lane = lanes[static_cast<std::size_t>(t)];
            lane.deviation = lane.cph = 0;
            std::fill_n(lane.virial, 9, 0.0);
            st = {sinks.deviation != nullptr ? &lane.deviation : nullptr,
                  sinks.virial != nullptr ? lane.virial : nullptr,
                  sinks.cph != nullptr ? &lane.cph : nullptr};
            lane.lo = lane.hi = 0;
            if (f != nullptr && b0 < b1) {
                std::int64_t lo = std::numeric_limits<std::int64_t>::max(), hi = 0;
                const std::int32_t n1 = std::min(count, b1 * block);
                if constexpr (std::is_invocable_v<Span&, std::int32_t, std::int32_t, std::int64_t&,
                                                  std::int64_t&>)
                    span(b0 * block, n1, lo, hi);
                else
                    for (std::int32_t n = b0 * block; n < n1; ++n)
                        span(n, lo, hi);
                if (lo < hi) {
                    if (lane.f.size() < static_cast<std::size_t>(hi))
                        lane.f.resize(static_cast<std::size_t>(hi));
                    std::fill(lane.f.begin() + lo, lane.f.begin() + hi, 0.0);
                    lane.lo = lo;
                    lane.hi = hi;
                }
                ft = lane.f.data();
            }
        }
        for (std::int32_t b = b0; b < b1; ++b)
            block_sums[static_cast<std::size_t>(b)] =
                run(b * block, std::min(count, (b + 1) * block), ft, st);
        if (f != nullptr) {
            work.pause();
#pragma omp barrier
            work.resume();
            // The later threads' forces, added in thread order over each thread's own slice.
            // Thread u's slice starts where its own buffer does (kept in order), so that it
            // mostly reads its own buffer and writes the forces of the atoms it had: both stay
            // in its cache for the next loop over the same atoms.
            std::int64_t glo = std::numeric_limits<std::int64_t>::max(), ghi = 0;
            for (int u = 1; u < nt; ++u) {
                const auto& lane = lanes[static_cast<std::size_t>(u)];
                if (lane.lo < lane.hi)
                    glo = std::min(glo, lane.lo), ghi = std::max(ghi, lane.hi);
            }
            if (glo < ghi) {
                // Slice t is [b_t, b_t+1): b_0 = glo, b_u = max(b_u-1, start of buffer u),
                // b_nt = ghi.
                std::int64_t c0 = glo, c1 = glo;
                for (int u = 1; u < nt && u <= t + 1; ++u) {
                    const auto& lane = lanes[static_cast<std::size_t>(u)];
                    c0 = c1;
                    if (lane.lo < lane.hi)
                        c1 = std::max(c1, lane.lo);
                }
                if (t == nt - 1) {
                    c0 = c1;
                    c1 = ghi;
                }
                for (int u = 1; u < nt; ++u) {
                    const auto& lane = lanes[static_cast<std::size_t>(u)];
                    const std::int64_t lo = std::max(c0, lane.lo), hi = std::min(c1, lane.hi);
                    for (std::int64_t x = lo; x < hi; ++x)
                        f[x] += lane.f[static_cast<std::size_t>(x)];
                }
            }
        }
    }
    for (int u = 1; u < team; ++u) {
        const auto& lane = lanes[static_cast<std::size_t>(u)];
        if (sinks.deviation != nullptr)
            *sinks.deviation += lane.deviation;
        if (sinks.cph != nullptr)
            *sinks.cph += lane.cph;
        if (sinks.virial != nullptr)
            for (int k = 0; k < 9; ++k)
                sinks.virial[k] += lane.virial[k];
    }
    for (const Sum& s : block_sums)
        total += s;
    return total;
}

// Sums term(n, f, sinks) over n = 0 .. count - 1 on nthreads threads, block by block (as
// sum_runs_on_threads).
template <class Sum, class Span, class Term>
Sum sum_blocks_on_threads(std::int32_t count, int block, int nthreads, double* f,
                          const Term_sinks& sinks, Span&& span, Term&& term) {
    const auto run = [&](std::int32_t start, std::int32_t stop, double* ft, const Term_sinks& st) {
        Sum sum{};
        for (std::int32_t n = start; n < stop; ++n)
            sum += term(n, ft, st);
        return sum;
    };
    return sum_runs_on_threads<Sum>(count, block, nthreads, f, sinks, span, run);
}

} // namespace kestro::terms

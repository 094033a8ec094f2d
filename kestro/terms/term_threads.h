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
#include <span>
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

namespace detail {

// Thread t's lane of a loop over blocks [b0, b1) of `block` terms: its side sums cleared and,
// where the terms write forces, its force buffer zeroed over the coordinates they touch. Returns
// the forces and sinks thread t writes to (thread 0: the caller's own).
template <class Span>
double* lane_for(int t, std::int32_t count, int block, std::int32_t b0, std::int32_t b1, double* f,
                 const Term_sinks& sinks, Span& span, Term_sinks& st) {
    st = sinks;
    if (t == 0)
        return f;
    Term_lane& lane = term_lanes()[static_cast<std::size_t>(t)];
    lane.deviation = lane.cph = 0;
    std::fill_n(lane.virial, 9, 0.0);
    st = {sinks.deviation != nullptr ? &lane.deviation : nullptr,
          sinks.virial != nullptr ? lane.virial : nullptr,
          sinks.cph != nullptr ? &lane.cph : nullptr};
    lane.lo = lane.hi = 0;
    if (f == nullptr || b0 >= b1)
        return f;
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
    return lane.f.data();
}

// Thread t's share of adding the forces of lanes 1 .. nt - 1 to f, in thread order over its own
// slice. Thread u's slice starts where its own buffer does (kept in order), so that it mostly
// reads its own buffer and writes the forces of the atoms it had: both stay in its cache for the
// next loop over the same atoms.
inline void add_lane_forces(int t, int nt, double* f) {
    const auto& lanes = term_lanes();
    std::int64_t glo = std::numeric_limits<std::int64_t>::max(), ghi = 0;
    for (int u = 1; u < nt; ++u) {
        const auto& lane = lanes[static_cast<std::size_t>(u)];
        if (lane.lo < lane.hi)
            glo = std::min(glo, lane.lo), ghi = std::max(ghi, lane.hi);
    }
    if (glo >= ghi)
        return;
    // Slice t is [b_t, b_t+1): b_0 = glo, b_u = max(b_u-1, start of buffer u), b_nt = ghi.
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

// The side sums of lanes 1 .. team - 1 onto the caller's sinks, in thread order.
inline void add_lane_sums(int team, const Term_sinks& sinks) {
    const auto& lanes = term_lanes();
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
}

inline void ensure_lanes(int nthreads) {
    auto& lanes = term_lanes();
    if (lanes.size() < static_cast<std::size_t>(nthreads))
        lanes.resize(static_cast<std::size_t>(nthreads));
}

} // namespace detail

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
    detail::ensure_lanes(nthreads);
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
        Term_sinks st;
        double* ft = detail::lane_for(t, count, block, b0, b1, f, sinks, span, st);
        for (std::int32_t b = b0; b < b1; ++b)
            block_sums[static_cast<std::size_t>(b)] =
                run(b * block, std::min(count, (b + 1) * block), ft, st);
        if (f != nullptr) {
            work.pause();
#pragma omp barrier
            work.resume();
            detail::add_lane_forces(t, nt, f);
        }
    }
    detail::add_lane_sums(team, sinks);
    for (const Sum& s : block_sums)
        total += s;
    return total;
}

// One loop of sum_passes_on_threads: as sum_runs_on_threads(count, block, nthreads, f, sinks,
// span, run) with run(context, start, stop, f, sinks) and span(context, n0, n1, lo, hi).
struct Term_pass {
    std::int32_t count = 0;
    int block = 1;
    int nthreads = 1;
    double* f = nullptr;
    Term_sinks sinks;
    const void* context = nullptr;
    double (*run)(const void*, std::int32_t, std::int32_t, double*, const Term_sinks&) = nullptr;
    void (*span)(const void*, std::int32_t, std::int32_t, std::int64_t&, std::int64_t&) = nullptr;
};

// The passes' sums (into sums[p]), each as sum_runs_on_threads<double> would give it, one pass
// after another in a single parallel region: a pass starts once the forces and side sums of
// the one before are in, so that every force, sum and side sum is added in the same order and
// comes out bit for bit the same as with the passes run one by one.
inline void sum_passes_on_threads(std::span<const Term_pass> passes, std::span<double> sums) {
    int most = 1;
    std::size_t blocks = 0;
    for (const Term_pass& p : passes) {
        most = std::max(most, p.nthreads);
        blocks += static_cast<std::size_t>((p.count + p.block - 1) / p.block);
    }
    std::vector<double> block_sums(blocks);
    detail::ensure_lanes(most);
#pragma omp parallel num_threads(most)
    {
        phase_times::Work work(phase_times::Phase::bonded);
        const int t = omp_get_thread_num();
        const int team = omp_get_num_threads();
        std::size_t first = 0;
        for (std::size_t k = 0; k < passes.size(); ++k) {
            const Term_pass& p = passes[k];
            const std::int32_t nblocks = (p.count + p.block - 1) / p.block;
            // As many threads as sum_runs_on_threads would get: one takes the plain loop.
            const int nt = std::min(p.nthreads < 2 ? 1 : p.nthreads, team);
            if (t < nt) {
                const auto b0 = static_cast<std::int32_t>(static_cast<long long>(nblocks) * t / nt);
                const auto b1 =
                    static_cast<std::int32_t>(static_cast<long long>(nblocks) * (t + 1) / nt);
                const auto span = [&](std::int32_t n0, std::int32_t n1, std::int64_t& lo,
                                      std::int64_t& hi) { p.span(p.context, n0, n1, lo, hi); };
                Term_sinks st = p.sinks;
                double* ft =
                    nt < 2 ? p.f
                           : detail::lane_for(t, p.count, p.block, b0, b1, p.f, p.sinks, span, st);
                for (std::int32_t b = b0; b < b1; ++b)
                    block_sums[first + static_cast<std::size_t>(b)] =
                        p.run(p.context, b * p.block, std::min(p.count, (b + 1) * p.block), ft, st);
            }
            first += static_cast<std::size_t>(nblocks);
            // After a pass on thread 0 alone the next one's other threads write their own
            // lanes only, until its barrier.
            if (nt < 2)
                continue;
            work.pause();
#pragma omp barrier
            work.resume();
            if (t == 0)
                detail::add_lane_sums(nt, p.sinks);
            if (p.f != nullptr && t < nt)
                detail::add_lane_forces(t, nt, p.f);
            if (k + 1 < passes.size()) {
                work.pause();
#pragma omp barrier
                work.resume();
            }
        }
    }
    std::size_t first = 0;
    for (std::size_t k = 0; k < passes.size(); ++k) {
        const Term_pass& p = passes[k];
        const auto nblocks = static_cast<std::size_t>((p.count + p.block - 1) / p.block);
        double total = 0;
        for (std::size_t b = 0; b < nblocks; ++b)
            total += block_sums[first + b];
        sums[k] = total;
        first += nblocks;
    }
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

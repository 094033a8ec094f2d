#include "kestro/ewald/cluster_pairs.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "kestro/ewald/nblist.h"
#include "lib/threads.h"
#include "lib/unset_array.h"

namespace kestro::ewald {

Cluster_shifts::Cluster_shifts(const double* tranvec) {
    // The list's code t = 5 + i + 3 j + 9 l (l >= 0) is code t + 8 here; -T of the list's t is
    // code 18 - t, which covers l = -1.
    for (int e = 0; e < 27; ++e) {
        for (int a = 0; a < 3; ++a)
            v[4 * e + a] = e >= 9 ? tranvec[3 * (e - 9) + a] : -tranvec[3 * (17 - e) + a];
        v[4 * e + 3] = 0.0;
    }
}

void make_clusters(const double* xq, std::int32_t nimg, Cluster_slots& out) {
    out.slot.assign(static_cast<std::size_t>(nimg), 0);
    out.image.clear();
    out.nclusters = 0;
    if (nimg <= 0)
        return;
    const int nthreads = threads::for_items(nimg, 4096);
    double lo0 = xq[0], lo1 = xq[1], lo2 = xq[2], hi0 = lo0, hi1 = lo1, hi2 = lo2;
#pragma omp parallel for num_threads(nthreads) schedule(static) reduction(min                      \
                                                                          : lo0, lo1, lo2)         \
    reduction(max                                                                                  \
              : hi0, hi1, hi2)
    for (std::int32_t k = 1; k < nimg; ++k) {
        lo0 = std::min(lo0, xq[4 * k]);
        lo1 = std::min(lo1, xq[4 * k + 1]);
        lo2 = std::min(lo2, xq[4 * k + 2]);
        hi0 = std::max(hi0, xq[4 * k]);
        hi1 = std::max(hi1, xq[4 * k + 1]);
        hi2 = std::max(hi2, xq[4 * k + 2]);
    }
    const double lo[3] = {lo0, lo1, lo2}, hi[3] = {hi0, hi1, hi2};
    // Columns of about four atoms' volume across, so that four atoms along z make a cube.
    const double vol = std::max((hi[0] - lo[0]) * (hi[1] - lo[1]) * (hi[2] - lo[2]), 1e-30);
    const double edge = std::cbrt(cluster_size * vol / nimg);
    const auto cells = [&](int a) {
        const double n = (hi[a] - lo[a]) / edge;
        return n >= 1.0 && n < 4096.0 ? static_cast<std::int32_t>(n) : 1;
    };
    const std::int32_t nx = cells(0), ny = cells(1);
    const double sx = nx / std::max(hi[0] - lo[0], 1e-30), sy = ny / std::max(hi[1] - lo[1], 1e-30);
    std::vector<std::int32_t> column(static_cast<std::size_t>(nimg));
    std::vector<std::int32_t> start(static_cast<std::size_t>(nx) * ny + 1, 0);
#pragma omp parallel for num_threads(nthreads) schedule(static)
    for (std::int32_t k = 0; k < nimg; ++k) {
        const auto ix = std::min(nx - 1, static_cast<std::int32_t>((xq[4 * k] - lo[0]) * sx));
        const auto iy = std::min(ny - 1, static_cast<std::int32_t>((xq[4 * k + 1] - lo[1]) * sy));
        column[static_cast<std::size_t>(k)] = iy * nx + ix;
    }
    for (std::int32_t k = 0; k < nimg; ++k)
        ++start[static_cast<std::size_t>(column[static_cast<std::size_t>(k)]) + 1];
    for (std::size_t c = 1; c < start.size(); ++c)
        start[c] += start[c - 1];
    std::vector<std::int32_t> order(static_cast<std::size_t>(nimg));
    {
        std::vector<std::int32_t> at(start.begin(), start.end() - 1);
        for (std::int32_t k = 0; k < nimg; ++k)
            order[static_cast<std::size_t>(
                at[static_cast<std::size_t>(column[static_cast<std::size_t>(k)])]++)] = k;
    }
    // Each column's first cluster, so that the columns are sorted and laid out independently.
    const std::size_t ncols = start.size() - 1;
    std::vector<std::int32_t> cluster0(ncols + 1, 0);
    for (std::size_t c = 0; c < ncols; ++c)
        cluster0[c + 1] = cluster0[c] + (start[c + 1] - start[c] + cluster_size - 1) / cluster_size;
    out.nclusters = cluster0[ncols];
    out.image.resize(static_cast<std::size_t>(cluster_size) * out.nclusters);
    const auto ncol = static_cast<std::int64_t>(ncols);
#pragma omp parallel for num_threads(nthreads) schedule(static)
    for (std::int64_t c = 0; c < ncol; ++c) {
        auto* b = order.data() + start[static_cast<std::size_t>(c)];
        auto* e = order.data() + start[static_cast<std::size_t>(c) + 1];
        std::sort(b, e, [&](std::int32_t u, std::int32_t v) {
            return xq[4 * u + 2] < xq[4 * v + 2] || (xq[4 * u + 2] == xq[4 * v + 2] && u < v);
        });
        std::int32_t at = cluster_size * cluster0[static_cast<std::size_t>(c)];
        for (auto* p = b; p < e; p += cluster_size)
            for (int s = 0; s < cluster_size; ++s, ++at) {
                const std::int32_t k = p + s < e ? p[s] : -1;
                if (k >= 0)
                    out.slot[static_cast<std::size_t>(k)] = at;
                out.image[static_cast<std::size_t>(at)] = k;
            }
    }
}

namespace {

// A cluster pair met at the cluster of its home images, on its way to its owner (the lower
// cluster) when that is the partner cluster.
struct Passed_pair {
    std::int32_t owner;
    Cluster_pair pair;
};

// Per thread: the clusters it merges and the pairs it makes of them.
struct Build_part {
    std::int32_t c0 = 0, c1 = 0;
    Unset_array<Cluster_pair> local;  // one cluster's pairs as they merge
    Unset_array<Cluster_pair> own;    // pairs of its clusters that they own, cluster by cluster
    Unset_array<Passed_pair> passed;  // pairs its clusters pass to lower ones, in cluster order
    Unset_array<Cluster_pair> merged; // its owners' whole pairs, owner by owner
    std::int64_t passed_in = 0;       // pairs passed to its owners, then the place of the first
    std::vector<std::int32_t> slot;   // by other cluster: -1 or its first pair in `local`
    std::vector<std::int32_t> counts; // by owner: pairs passed to it
};

struct Build_scratch {
    std::vector<std::int32_t> home_of; // per slot: the home of its image, or -1
    std::vector<std::int64_t> entries; // before each cluster: entries of the homes of those before
    std::vector<std::int64_t> own_at;  // per cluster: its first own pair in its part's `own`
    std::vector<std::int32_t> own_n;
    std::vector<std::int64_t> passed_at; // per owner: its first pair in `passed`, and the end
    Unset_array<Cluster_pair> passed;
    std::vector<std::int32_t> merged_n; // per owner
    std::vector<Build_part> parts;
};
Build_scratch scratch;

// Adds the image pairs `bits` of key `key` (other cluster | code) to the pairs m[0 .. n - 1];
// slot points each other cluster at its first pair there. m has room for n + 1 pairs. A new
// pair is written at m[n] whether or not it is one, so that the common cases take no branch.
inline void merge_pair(Cluster_pair* m, std::int32_t& n, std::int32_t* slot, std::uint32_t key,
                       std::uint16_t bits) {
    const std::uint32_t other = key & cluster_mask;
    const std::int32_t at = slot[other];
    const bool fresh = at < 0;
    std::int32_t to = fresh ? n : at;
    m[n] = {key, 0};
    if (m[to].cluster_code != key) {
        // Another translation of the same other cluster: rare, near the cell's faces.
        std::int32_t k = at + 1;
        while (m[k].cluster_code != key)
            ++k;
        to = k;
        m[to].bits |= bits;
        n += k == n;
        return;
    }
    m[to].bits |= bits;
    slot[other] = to;
    n += fresh;
}

// The pairs of the entries of cluster c's homes at m (returns their count): per other cluster p
// and list code t the key p | t << 27, its bits as the owner (the lower of c and p) has them.
std::int32_t merge_homes(const std::vector<Cluster_home>& homes, const Build_scratch& s,
                         const std::int32_t* slot_of, std::int32_t c, Cluster_pair* m,
                         std::int32_t* slot) {
    std::int32_t n = 0;
    for (int i = 0; i < cluster_size; ++i) {
        const std::int32_t h = s.home_of[static_cast<std::size_t>(cluster_size * c + i)];
        if (h < 0)
            continue;
        const Cluster_home& home = homes[static_cast<std::size_t>(h)];
        for (std::int32_t e = 0; e < home.count; ++e) {
            const std::uint32_t entry = home.entries[e];
            const std::int32_t partner = slot_of[(entry & nblist::image_mask) - 1];
            const std::int32_t p = partner / cluster_size, j = partner % cluster_size;
            const std::uint32_t t = entry >> nblist::code_shift;
            const int bit = p >= c ? i * cluster_size + j : j * cluster_size + i;
            merge_pair(m, n, slot, static_cast<std::uint32_t>(p) | (t << cluster_code_shift),
                       static_cast<std::uint16_t>(1u << bit));
        }
    }
    for (std::int32_t k = 0; k < n; ++k)
        slot[m[k].cluster_code & cluster_mask] = -1;
    return n;
}

} // namespace

// Each thread takes a run of clusters (of about equal entry counts) and merges the entries of
// their homes into cluster pairs, keeping those its clusters own and passing the others (whose
// partner cluster is lower) on; the passed pairs go to their owners in cluster order, and each
// owner's pairs are its own ones followed by the passed ones not among them. The pairs of an
// owner are thus in an order of the list alone, whatever the thread count.
void build_cluster_list(const std::vector<Cluster_home>& homes, const Cluster_slots& slots,
                        int nthreads, Cluster_list& out) {
    Build_scratch& s = scratch;
    const std::int32_t nc = slots.nclusters;
    const std::int32_t* slot_of = slots.slot.data();
    const auto ncs = static_cast<std::size_t>(nc);
    const int most_threads = std::max(1, nthreads);
    out.nclusters = nc;
    s.home_of.assign(cluster_size * ncs, -1);
    s.entries.resize(ncs + 1);
    s.own_at.resize(ncs);
    s.own_n.resize(ncs);
    s.passed_at.resize(ncs + 1);
    s.merged_n.resize(ncs);
    if (s.parts.size() < static_cast<std::size_t>(most_threads))
        s.parts.resize(static_cast<std::size_t>(most_threads));
    const auto nh = static_cast<std::int64_t>(homes.size());
    std::int32_t most = 0; // the most entries of one cluster's homes
#pragma omp parallel num_threads(most_threads)
    {
        // The team may have fewer threads than asked for.
        const int nt = omp_get_num_threads(), t = omp_get_thread_num();
        Build_part& part = s.parts[static_cast<std::size_t>(t)];
#pragma omp for schedule(static)
        for (std::int64_t h = 0; h < nh; ++h)
            s.home_of[static_cast<std::size_t>(slot_of[homes[static_cast<std::size_t>(h)].image])] =
                static_cast<std::int32_t>(h);
#pragma omp for schedule(static) reduction(max : most)
        for (std::int32_t c = 0; c < nc; ++c) {
            std::int64_t n = 0;
            for (int i = 0; i < cluster_size; ++i) {
                const std::int32_t h = s.home_of[cluster_size * static_cast<std::size_t>(c) + i];
                if (h >= 0)
                    n += homes[static_cast<std::size_t>(h)].count;
            }
            s.entries[static_cast<std::size_t>(c) + 1] = n;
            most = std::max(most, static_cast<std::int32_t>(n));
        }
#pragma omp single
        {
            s.entries[0] = 0;
            for (std::size_t c = 1; c <= ncs; ++c)
                s.entries[c] += s.entries[c - 1];
            // Runs of about equal entry counts.
            std::int32_t c = 0;
            for (int u = 0; u < nt; ++u) {
                Build_part& q = s.parts[static_cast<std::size_t>(u)];
                q.c0 = c;
                const std::int64_t to = s.entries[ncs] * (u + 1) / nt;
                while (c < nc && (u == nt - 1 || s.entries[static_cast<std::size_t>(c) + 1] <= to))
                    ++c;
                q.c1 = c;
            }
        }
        const std::int64_t run = s.entries[static_cast<std::size_t>(part.c1)] -
                                 s.entries[static_cast<std::size_t>(part.c0)];
        Cluster_pair* local = part.local.at_least(static_cast<std::size_t>(most) + 1);
        Cluster_pair* own = part.own.at_least(static_cast<std::size_t>(run));
        Passed_pair* passed = part.passed.at_least(static_cast<std::size_t>(run));
        if (part.slot.size() < ncs)
            part.slot.assign(ncs, -1);
        part.counts.assign(ncs, 0);
        std::int64_t nown = 0, npassed = 0;
        for (std::int32_t c = part.c0; c < part.c1; ++c) {
            const std::int32_t n = merge_homes(homes, s, slot_of, c, local, part.slot.data());
            s.own_at[static_cast<std::size_t>(c)] = nown;
            for (std::int32_t k = 0; k < n; ++k) {
                // Written both ways, kept one way: whether a pair is owned is a coin toss.
                const std::uint32_t p = local[k].cluster_code & cluster_mask;
                const std::uint32_t code = local[k].cluster_code >> cluster_code_shift;
                const bool owned = p >= static_cast<std::uint32_t>(c);
                own[nown] = {p | ((code + 8) << cluster_code_shift), local[k].bits};
                passed[npassed] = {
                    static_cast<std::int32_t>(p),
                    {static_cast<std::uint32_t>(c) | ((18 - code) << cluster_code_shift),
                     local[k].bits}};
                part.counts[p] += owned ? 0 : 1;
                nown += owned ? 1 : 0;
                npassed += owned ? 0 : 1;
            }
            s.own_n[static_cast<std::size_t>(c)] =
                static_cast<std::int32_t>(nown - s.own_at[static_cast<std::size_t>(c)]);
        }
#pragma omp barrier
        // The passed pairs by owner, and within an owner by thread: each thread places its
        // run of owners after those of the runs before it.
        std::int64_t to_run = 0;
        for (auto o = static_cast<std::size_t>(part.c0); o < static_cast<std::size_t>(part.c1); ++o)
            for (int u = 0; u < nt; ++u)
                to_run += s.parts[static_cast<std::size_t>(u)].counts[o];
        part.passed_in = to_run;
#pragma omp barrier
#pragma omp single
        {
            std::int64_t at = 0;
            for (int u = 0; u < nt; ++u) {
                Build_part& q = s.parts[static_cast<std::size_t>(u)];
                const std::int64_t n = q.passed_in;
                q.passed_in = at;
                at += n;
            }
            s.passed_at[ncs] = at;
            s.passed.at_least(static_cast<std::size_t>(at));
        }
        std::int64_t place = part.passed_in;
        for (auto o = static_cast<std::size_t>(part.c0); o < static_cast<std::size_t>(part.c1);
             ++o) {
            s.passed_at[o] = place;
            for (int u = 0; u < nt; ++u) {
                std::int32_t& k = s.parts[static_cast<std::size_t>(u)].counts[o];
                const std::int32_t n = k;
                k = static_cast<std::int32_t>(place - s.passed_at[o]);
                place += n;
            }
        }
#pragma omp barrier
        for (std::int64_t k = 0; k < npassed; ++k) {
            const Passed_pair& q = passed[k];
            s.passed
                .store[static_cast<std::size_t>(s.passed_at[static_cast<std::size_t>(q.owner)] +
                                                part.counts[static_cast<std::size_t>(q.owner)]++)] =
                q.pair;
        }
#pragma omp barrier
        // Each owner's own pairs, then the passed ones merged into them.
        Cluster_pair* merged = part.merged.at_least(
            static_cast<std::size_t>(nown + s.passed_at[static_cast<std::size_t>(part.c1)] -
                                     s.passed_at[static_cast<std::size_t>(part.c0)] + 1));
        std::int32_t* slot = part.slot.data();
        std::int64_t nmerged = 0;
        for (std::int32_t o = part.c0; o < part.c1; ++o) {
            Cluster_pair* m = merged + nmerged;
            const auto n_own = s.own_n[static_cast<std::size_t>(o)];
            std::copy_n(own + s.own_at[static_cast<std::size_t>(o)], n_own, m);
            for (std::int32_t k = n_own - 1; k >= 0; --k)
                slot[m[k].cluster_code & cluster_mask] = k;
            std::int32_t n = n_own;
            const std::int64_t b1 = s.passed_at[static_cast<std::size_t>(o) + 1];
            for (std::int64_t b = s.passed_at[static_cast<std::size_t>(o)]; b < b1; ++b) {
                const Cluster_pair& q = s.passed.store[static_cast<std::size_t>(b)];
                merge_pair(m, n, slot, q.cluster_code, q.bits);
            }
            for (std::int32_t k = 0; k < n; ++k)
                slot[m[k].cluster_code & cluster_mask] = -1;
            s.merged_n[static_cast<std::size_t>(o)] = n;
            nmerged += n;
        }
#pragma omp barrier
#pragma omp single
        {
            out.first.resize(ncs + 1);
            std::int64_t at = 0;
            for (std::size_t o = 0; o < ncs; ++o) {
                out.first[o] = at;
                at += s.merged_n[o];
            }
            out.first[ncs] = at;
            out.pairs.resize(static_cast<std::size_t>(at));
        }
        std::copy_n(merged, nmerged,
                    out.pairs.data() + out.first[static_cast<std::size_t>(part.c0)]);
    }
}

namespace {

// Per thread of a pruning: its i-clusters' kept pairs and where each cluster's start.
struct Prune_part {
    Unset_array<Cluster_pair> pairs;
    std::vector<std::int64_t> first;
    std::int64_t n = 0;
};
std::vector<Prune_part> prune_parts;

} // namespace

// Each thread takes a run of i-clusters of about equal outer pair counts; the runs' kept pairs
// are then laid end to end in cluster order.
void prune_cluster_list(const Cluster_list& outer, const double* xq, const double* shifts,
                        double r2_keep, int nthreads, Cluster_list& inner) {
    const std::int32_t nc = outer.nclusters;
    const auto ncs = static_cast<std::size_t>(nc);
    const std::int64_t total = outer.first.size() > ncs ? outer.first[ncs] : 0;
    inner.nclusters = nc;
    inner.first.assign(ncs + 1, 0);
    if (outer.first.size() <= ncs) {
        inner.pairs.clear();
        return;
    }
    const int most = std::max(1, std::min(nthreads, threads::for_items(total, 16384)));
    if (prune_parts.size() < static_cast<std::size_t>(most))
        prune_parts.resize(static_cast<std::size_t>(most));
    const simd::Cluster_prune_inputs in{xq, shifts, &outer, r2_keep};
    std::int64_t kept = 0;
#pragma omp parallel num_threads(most)
    {
        const int nt = omp_get_num_threads(), t = omp_get_thread_num();
        const auto bound = [&](int u) {
            if (u >= nt)
                return nc;
            const auto at =
                std::lower_bound(outer.first.begin(), outer.first.begin() + nc, total * u / nt);
            return static_cast<std::int32_t>(at - outer.first.begin());
        };
        const std::int32_t c0 = t == 0 ? 0 : bound(t), c1 = bound(t + 1);
        Prune_part& part = prune_parts[static_cast<std::size_t>(t)];
        part.first.resize(static_cast<std::size_t>(c1 - c0) + 1);
        Cluster_pair* mine = part.pairs.at_least(static_cast<std::size_t>(
            outer.first[static_cast<std::size_t>(c1)] - outer.first[static_cast<std::size_t>(c0)]));
        part.n = simd::cluster_prune(in, c0, c1, mine, part.first.data());
#pragma omp barrier
        std::int64_t at = 0;
        for (int u = 0; u < t; ++u)
            at += prune_parts[static_cast<std::size_t>(u)].n;
#pragma omp single
        {
            for (int u = 0; u < nt; ++u)
                kept += prune_parts[static_cast<std::size_t>(u)].n;
            inner.pairs.resize(static_cast<std::size_t>(kept));
            inner.first[ncs] = kept;
        }
        std::copy_n(mine, part.n, inner.pairs.data() + at);
        for (std::int32_t c = c0; c < c1; ++c)
            inner.first[static_cast<std::size_t>(c)] =
                at + part.first[static_cast<std::size_t>(c - c0)];
    }
}

} // namespace kestro::ewald

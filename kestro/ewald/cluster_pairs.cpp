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
    double lo[3], hi[3];
    for (int a = 0; a < 3; ++a)
        lo[a] = hi[a] = xq[a];
    for (std::int32_t k = 1; k < nimg; ++k)
        for (int a = 0; a < 3; ++a) {
            lo[a] = std::min(lo[a], xq[4 * k + a]);
            hi[a] = std::max(hi[a], xq[4 * k + a]);
        }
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
    for (std::int32_t k = 0; k < nimg; ++k) {
        const auto ix = std::min(nx - 1, static_cast<std::int32_t>((xq[4 * k] - lo[0]) * sx));
        const auto iy = std::min(ny - 1, static_cast<std::int32_t>((xq[4 * k + 1] - lo[1]) * sy));
        column[static_cast<std::size_t>(k)] = iy * nx + ix;
        ++start[static_cast<std::size_t>(iy * nx + ix) + 1];
    }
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
#pragma omp parallel for num_threads(threads::for_items(nimg, 4096)) schedule(static)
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

// A pair as its i-cluster keeps it before merging: partner cluster and code as in Cluster_pair,
// the bit i * 4 + j at bits 32-35.
using Record = std::uint64_t;

struct Build_scratch {
    std::vector<std::int64_t> counts; // by thread and owner: nthreads x nclusters
    std::vector<std::int64_t> bucket; // start of each owner's records, and the end
    Unset_array<Record> records;
    Unset_array<Cluster_pair> merged; // per owner at its bucket's start, then compacted
    std::vector<std::int64_t> merged_count;
    std::vector<std::vector<std::int32_t>> slot; // per thread, by partner cluster: -1 or index
};
Build_scratch scratch;

// The owner (lower cluster) of an entry of home image `home` and its record.
inline std::int32_t owner_of(const std::int32_t* slot_of, std::int32_t home_image,
                             std::uint32_t entry, Record& r) {
    const std::int32_t home = slot_of[home_image];
    const std::int32_t partner = slot_of[(entry & nblist::image_mask) - 1];
    const auto t = static_cast<std::int32_t>(entry >> nblist::code_shift);
    const std::int32_t ch = home / cluster_size, cp = partner / cluster_size;
    std::int32_t owner, other, bit, code;
    if (cp < ch) {
        owner = cp;
        other = ch;
        bit = (partner % cluster_size) * cluster_size + home % cluster_size;
        code = 18 - t;
    } else {
        owner = ch;
        other = cp;
        bit = (home % cluster_size) * cluster_size + partner % cluster_size;
        code = t + 8;
    }
    r = static_cast<Record>(static_cast<std::uint32_t>(other) |
                            (static_cast<std::uint32_t>(code) << cluster_code_shift)) |
        (static_cast<Record>(bit) << 32);
    return owner;
}

// Home h's entries through f(owner, record).
template <class F> void for_entries(const std::int32_t* slot_of, const Cluster_home& h, F&& f) {
    Record r = 0;
    for (std::int32_t e = 0; e < h.count; ++e) {
        const std::int32_t o = owner_of(slot_of, h.image, h.entries[e], r);
        f(o, r);
    }
}

} // namespace

void build_cluster_list(const std::vector<Cluster_home>& homes, const Cluster_slots& slots,
                        int nthreads, Cluster_list& out) {
    Build_scratch& s = scratch;
    const std::int32_t nc = slots.nclusters;
    const std::int32_t* slot_of = slots.slot.data();
    const auto ncs = static_cast<std::size_t>(nc);
    const int nt = std::max(1, nthreads);
    out.nclusters = nc;
    s.counts.assign(static_cast<std::size_t>(nt) * ncs, 0);
    s.bucket.assign(ncs + 1, 0);
    s.merged_count.assign(ncs, 0);
    if (s.slot.size() < static_cast<std::size_t>(nt))
        s.slot.resize(static_cast<std::size_t>(nt));
    const auto nh = static_cast<std::int64_t>(homes.size());
    // Records go to their owners' buckets in home order: thread t counts and then places the
    // records of its run of homes after those of the runs before it.
#pragma omp parallel num_threads(nt)
    {
        const int t = omp_get_thread_num();
        const std::int64_t h0 = nh * t / nt, h1 = nh * (t + 1) / nt;
        std::int64_t* cnt = s.counts.data() + static_cast<std::size_t>(t) * ncs;
        for (std::int64_t h = h0; h < h1; ++h)
            for_entries(slot_of, homes[static_cast<std::size_t>(h)],
                        [&](std::int32_t o, Record) { ++cnt[o]; });
#pragma omp barrier
#pragma omp single
        {
            std::int64_t run = 0;
            for (std::size_t o = 0; o < ncs; ++o) {
                s.bucket[o] = run;
                for (int u = 0; u < nt; ++u) {
                    std::int64_t& c = s.counts[static_cast<std::size_t>(u) * ncs + o];
                    const std::int64_t n = c;
                    c = run;
                    run += n;
                }
            }
            s.bucket[ncs] = run;
            s.records.at_least(static_cast<std::size_t>(run));
            s.merged.at_least(static_cast<std::size_t>(run));
        }
        for (std::int64_t h = h0; h < h1; ++h)
            for_entries(slot_of, homes[static_cast<std::size_t>(h)], [&](std::int32_t o, Record r) {
                s.records.store[static_cast<std::size_t>(cnt[o]++)] = r;
            });
#pragma omp barrier
        // Each owner's records merged into cluster pairs in their order; the slot array points a
        // partner cluster at its first pair of this owner.
        std::vector<std::int32_t>& slot = s.slot[static_cast<std::size_t>(t)];
        if (slot.size() < ncs)
            slot.assign(ncs, -1);
#pragma omp for schedule(static)
        for (std::int32_t o = 0; o < nc; ++o) {
            const std::int64_t b0 = s.bucket[static_cast<std::size_t>(o)];
            const std::int64_t b1 = s.bucket[static_cast<std::size_t>(o) + 1];
            Cluster_pair* m = s.merged.store.get() + b0;
            std::int32_t n = 0;
            for (std::int64_t b = b0; b < b1; ++b) {
                const Record r = s.records.store[static_cast<std::size_t>(b)];
                const auto key = static_cast<std::uint32_t>(r);
                const std::uint32_t other = key & cluster_mask;
                const auto bit = static_cast<std::uint16_t>(1u << ((r >> 32) & 15));
                std::int32_t at = slot[other];
                if (at >= 0 && m[at].cluster_code != key) {
                    // Another translation of the same partner cluster: rare, near the cell's faces.
                    std::int32_t k = at + 1;
                    while (k < n && m[k].cluster_code != key)
                        ++k;
                    at = k < n ? k : -1;
                    if (at < 0) {
                        m[n] = {key, 0};
                        at = n++;
                    }
                } else if (at < 0) {
                    m[n] = {key, 0};
                    slot[other] = at = n++;
                }
                m[at].bits |= bit;
            }
            for (std::int32_t k = 0; k < n; ++k)
                slot[m[k].cluster_code & cluster_mask] = -1;
            s.merged_count[static_cast<std::size_t>(o)] = n;
        }
        // The owners' pairs packed in owner order, in the same team.
#pragma omp single
        {
            out.first.resize(ncs + 1);
            std::int64_t run = 0;
            for (std::size_t o = 0; o < ncs; ++o) {
                out.first[o] = run;
                run += s.merged_count[o];
            }
            out.first[ncs] = run;
            out.pairs.resize(static_cast<std::size_t>(run));
        }
#pragma omp for schedule(static)
        for (std::int32_t o = 0; o < nc; ++o)
            std::copy_n(s.merged.store.get() + s.bucket[static_cast<std::size_t>(o)],
                        s.merged_count[static_cast<std::size_t>(o)],
                        out.pairs.data() + out.first[static_cast<std::size_t>(o)]);
    }
}

} // namespace kestro::ewald

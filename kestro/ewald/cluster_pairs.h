// The direct sum over clusters of four consecutive images: the entries of a pair list regrouped
// as cluster pairs, each with bit masks of the image pairs it holds, those pairs pruned to the
// ones near the cut-off, and the kernel that takes a cluster's four images against the four of
// each of its partner clusters.
//
// Clusters are runs of four images along z within columns of a grid in x and y, so that they are
// about as compact as four atoms can be. Every listed pair goes to the cluster pair
// of its lower cluster (the i-cluster), with the translation turned round when its partner lies
// in the lower cluster, so each pair of clusters is read once. Pairs the list lacks (excluded or
// beyond the kept distance) have no bit; a column's last cluster may have padding slots.
#pragma once

#include <cstdint>
#include <vector>

#include "kestro/ewald/short_ene_simd.h"

namespace kestro::ewald {

inline constexpr int cluster_size = 4;

// Partner cluster and translation (bits 0-26 the cluster, 27-31 the code of cluster_shifts),
// and the image pairs i * 4 + j of the i-cluster's slot i and the partner's slot j it holds.
// The 10-12 pairs among them take no Lennard-Jones term: their coefficients are zeros.
struct Cluster_pair {
    std::uint32_t cluster_code;
    std::uint16_t bits;
};
inline constexpr std::uint32_t cluster_mask = 0x7FFFFFFu;
inline constexpr int cluster_code_shift = 27;

// The 27 translations i A + j B + l C (i, j, l in -1, 0, 1) at code 13 + i + 3 j + 9 l, 4 reals
// each (the fourth 0), from the list's 18 translations (l >= 0) and their negatives.
struct Cluster_shifts {
    alignas(64) double v[4 * 27];
    explicit Cluster_shifts(const double* tranvec);
};

// The cluster pairs of i-cluster c at pairs[first[c]] .. pairs[first[c + 1] - 1].
struct Cluster_list {
    std::int32_t nclusters = 0;
    std::vector<std::int64_t> first;
    std::vector<Cluster_pair> pairs;
};

// The clusters of nimg images at xq (4 reals each, x, y, z first): the image of each slot (slot
// s of cluster c at 4 c + s; -1 for padding) and the slot of each image.
struct Cluster_slots {
    std::int32_t nclusters = 0;
    std::vector<std::int32_t> image, slot;
};
void make_clusters(const double* xq, std::int32_t nimg, Cluster_slots& out);

// One home image's entries: its 0-based image and its kept entries (image and translation
// code, both 1-based, as in the list).
struct Cluster_home {
    std::int32_t image;
    const std::uint32_t* entries;
    std::int32_t count;
};

// Regroups the entries of the homes (at most one home per image, in any order; each entry once)
// into clusters `slots`, with up to `nthreads` threads; the result does not depend on the
// thread count.
void build_cluster_list(const std::vector<Cluster_home>& homes, const Cluster_slots& slots,
                        int nthreads, Cluster_list& out);

// The pairs of `outer` with only their image pairs closer than sqrt(r2_keep) at xq (16 reals per
// cluster, as Cluster_inputs has them) under the translations `shifts` (Cluster_shifts::v);
// pairs left with none are dropped. The order is outer's, whatever the thread count.
void prune_cluster_list(const Cluster_list& outer, const double* xq, const double* shifts,
                        double r2_keep, int nthreads, Cluster_list& inner);

namespace simd {

// What the cluster kernel reads: the cubic table as Pair_inputs has it; per cluster 16 reals
// (x, y, z and charge of its four slots, 4 of each); per slot the Lennard-Jones offset 2 (type -
// 1), with the coefficients cn1, cn2 of type pair (s, t) at 2 (ntypes (s - 1) + t - 1) of lj.
struct Cluster_inputs {
    const double* table;
    double scale, eedtbdns, del, rc2;
    const double* xq;
    const std::int64_t* lj_offset;
    const double* lj;
    std::int32_t ntypes;
    const double* shifts; // Cluster_shifts::v
    const Cluster_list* list;
    double* force; // per cluster 12 reals: x, y, z of its four slots, 4 of each; accumulated
    bool virial = true; // false: the virial is left out (its sums stay as they are)
};

// The pairs of i-clusters c0 .. c1 - 1 with r^2 < rc2 (cubic table, 12-6 on the van der Waals
// class); their energies, trace and (with in.virial) virial are added to `sums` (its f is left
// alone).
void cluster_sums(const Cluster_inputs& in, std::int32_t c0, std::int32_t c1, Pair_sums& sums);

// What the pruning of a cluster list reads.
struct Cluster_prune_inputs {
    const double* xq;     // 16 reals per cluster
    const double* shifts; // Cluster_shifts::v
    const Cluster_list* outer;
    double r2_keep;
};

// prune_cluster_list for i-clusters c0 .. c1 - 1: their kept pairs at out (returned: their
// count) and, per i-cluster c, where its pairs start at first[c - c0] (first[c1 - c0]: the end).
std::int64_t cluster_prune(const Cluster_prune_inputs& in, std::int32_t c0, std::int32_t c1,
                           Cluster_pair* out, std::int64_t* first);

// The slots of a cluster the kernel takes at once on the current target (1 to 4).
int cluster_lanes();

} // namespace simd

} // namespace kestro::ewald

// The regrouping of a list's entries into cluster pairs against a plain map of every entry's
// owner, partner cluster, translation and image-pair bit: each i-cluster holds exactly the
// merged pairs of its entries, whatever the thread count, and a thread count gives the list of
// one thread bit for bit, also where the team is smaller than asked for. Small systems after
// large ones catch state kept between builds. Pruning keeps of each pair exactly the image pairs
// closer than the keep distance under its translation, in the list's order on any thread count.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "kestro/ewald/cluster_pairs.h"
#include "kestro/ewald/nblist.h"
#include "lib/tests/thread_counts.h"
#include "lib/threads.h"

namespace kestro::ewald {
namespace {

struct Entries {
    std::vector<double> xq;
    std::vector<std::vector<std::uint32_t>> by_image; // each image's entries as a list has them
};

// nimg images in a cube of side `box`; each pair of images within `reach` is an entry of one of
// them (chosen at random) with a translation code of 1-18, mostly the plain one (5), so that
// partner clusters are met through one and through two translations. Some images list their own
// periodic image.
Entries random_entries(int nimg, double box, double reach, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> at(0.0, box);
    Entries s;
    s.xq.resize(4 * static_cast<std::size_t>(nimg));
    for (int k = 0; k < nimg; ++k) {
        for (int a = 0; a < 3; ++a)
            s.xq[4 * k + a] = at(rng);
        s.xq[4 * k + 3] = 0.0;
    }
    s.by_image.resize(static_cast<std::size_t>(nimg));
    const auto entry = [](int image, std::uint32_t code) {
        return static_cast<std::uint32_t>(image + 1) | (code << nblist::code_shift);
    };
    std::uniform_int_distribution<std::uint32_t> code(1, 18);
    for (int a = 0; a < nimg; ++a) {
        if (rng() % 7 == 0)
            s.by_image[a].push_back(entry(a, code(rng) % 9 + 10));
        for (int b = a + 1; b < nimg; ++b) {
            double r2 = 0.0;
            for (int d = 0; d < 3; ++d) {
                const double x = s.xq[4 * a + d] - s.xq[4 * b + d];
                r2 += x * x;
            }
            if (r2 > reach * reach)
                continue;
            const std::uint32_t t = rng() % 4 == 0 ? code(rng) : 5;
            if (rng() % 2 == 0)
                s.by_image[a].push_back(entry(b, t));
            else
                s.by_image[b].push_back(entry(a, t));
        }
    }
    for (auto& e : s.by_image)
        std::shuffle(e.begin(), e.end(), rng);
    return s;
}

// The homes of the images with entries, in a shuffled order.
std::vector<Cluster_home> homes_of(const Entries& s, unsigned seed) {
    std::vector<Cluster_home> homes;
    for (std::size_t k = 0; k < s.by_image.size(); ++k)
        if (!s.by_image[k].empty())
            homes.push_back({static_cast<std::int32_t>(k), s.by_image[k].data(),
                             static_cast<std::int32_t>(s.by_image[k].size())});
    std::mt19937 rng(seed);
    std::shuffle(homes.begin(), homes.end(), rng);
    return homes;
}

using Pair_map = std::map<std::pair<std::int32_t, std::uint32_t>, std::uint16_t>;

// Per (i-cluster, partner cluster | code) the bits of its entries: the lower cluster owns a
// pair, with the translation turned round and the slots swapped when that is the partner's.
Pair_map expected_pairs(const Entries& s, const Cluster_slots& slots) {
    Pair_map want;
    for (std::size_t k = 0; k < s.by_image.size(); ++k)
        for (const std::uint32_t e : s.by_image[k]) {
            const std::int32_t home = slots.slot[k];
            const std::int32_t partner = slots.slot[(e & nblist::image_mask) - 1];
            const std::uint32_t t = e >> nblist::code_shift;
            const std::int32_t ch = home / cluster_size, cp = partner / cluster_size;
            const bool turned = cp < ch;
            const std::int32_t owner = turned ? cp : ch;
            const std::uint32_t other = turned ? ch : cp;
            const std::uint32_t code = turned ? 18 - t : t + 8;
            const int bit = turned ? (partner % 4) * 4 + home % 4 : (home % 4) * 4 + partner % 4;
            want[{owner, other | (code << cluster_code_shift)}] |=
                static_cast<std::uint16_t>(1u << bit);
        }
    return want;
}

struct Size_case {
    const char* name;
    int nimg;
    double box, reach;
};

TEST(ClusterPairs, EveryEntryLandsInItsOwnersMergedPairOnAnyThreadCount) {
    const std::vector<Size_case> cases = {
        {"600 images", 600, 18.0, 6.0},
        {"two clusters", 6, 3.0, 5.0},
        {"one image", 1, 1.0, 1.0},
        {"130 images, padded clusters", 130, 9.0, 4.0},
    };
    unsigned seed = 11;
    for (const Size_case& c : cases) {
        SCOPED_TRACE(c.name);
        const Entries s = random_entries(c.nimg, c.box, c.reach, ++seed);
        const std::vector<Cluster_home> homes = homes_of(s, ++seed);
        Cluster_slots slots;
        make_clusters(s.xq.data(), c.nimg, slots);
        const Pair_map want = expected_pairs(s, slots);
        Cluster_list one;
        // Thread counts asked for; the last is asked for inside a parallel region that cannot
        // nest, and gets a team of one.
        const int asked[] = {1, 2, 3, 8, 3};
        for (std::size_t run = 0; run < std::size(asked); ++run) {
            const int nt = asked[run];
            const bool nested = run + 1 == std::size(asked);
            SCOPED_TRACE(std::to_string(nt) + " threads" + (nested ? " inside a region" : ""));
            Cluster_list list;
            if (nested) {
                const int levels = omp_get_max_active_levels();
                omp_set_max_active_levels(1);
#pragma omp parallel num_threads(2)
                {
                    if (omp_get_thread_num() == 0)
                        build_cluster_list(homes, slots, nt, list);
                }
                omp_set_max_active_levels(levels);
            } else {
                build_cluster_list(homes, slots, nt, list);
            }
            ASSERT_EQ(list.nclusters, slots.nclusters);
            ASSERT_EQ(list.first.size(), static_cast<std::size_t>(list.nclusters) + 1);
            ASSERT_EQ(list.first.back(), static_cast<std::int64_t>(list.pairs.size()));
            Pair_map got;
            for (std::int32_t o = 0; o < list.nclusters; ++o)
                for (std::int64_t p = list.first[o]; p < list.first[o + 1]; ++p) {
                    const Cluster_pair& q = list.pairs[static_cast<std::size_t>(p)];
                    EXPECT_TRUE(got.emplace(std::pair{o, q.cluster_code}, q.bits).second)
                        << "pair listed twice in i-cluster " << o;
                }
            EXPECT_EQ(got, want);
            if (run == 0) {
                one = list;
                continue;
            }
            EXPECT_EQ(list.first, one.first);
            ASSERT_EQ(list.pairs.size(), one.pairs.size());
            for (std::size_t p = 0; p < list.pairs.size(); ++p)
                ASSERT_TRUE(list.pairs[p].cluster_code == one.pairs[p].cluster_code &&
                            list.pairs[p].bits == one.pairs[p].bits)
                    << "pair " << p;
        }
    }
}

// The 18 translations of a cube of side `box`, as the list has them.
std::vector<double> cube_translations(double box) {
    std::vector<double> tranvec(54);
    for (int l = 0; l <= 1; ++l)
        for (int j = -1; j <= 1; ++j)
            for (int i = -1; i <= 1; ++i) {
                const int t = 5 + i + 3 * j + 9 * l;
                tranvec[3 * (t - 1)] = i * box;
                tranvec[3 * (t - 1) + 1] = j * box;
                tranvec[3 * (t - 1) + 2] = l * box;
            }
    return tranvec;
}

TEST(ClusterPairs, PruningKeepsTheImagePairsWithinTheDistanceOnAnyThreadCount) {
    const double box = 30.0, keep = 4.5;
    const Entries s = random_entries(3000, box, 6.0, 7);
    const std::vector<Cluster_home> homes = homes_of(s, 8);
    Cluster_slots slots;
    make_clusters(s.xq.data(), 3000, slots);
    Cluster_list outer;
    build_cluster_list(homes, slots, 1, outer);
    // Positions by slot as the kernel reads them.
    std::vector<double> xq(16 * static_cast<std::size_t>(slots.nclusters), 0.0);
    for (std::size_t at = 0; at < slots.image.size(); ++at)
        if (slots.image[at] >= 0)
            for (int a = 0; a < 3; ++a)
                xq[16 * (at / 4) + 4 * a + at % 4] = s.xq[4 * slots.image[at] + a];
    const std::vector<double> tranvec = cube_translations(box);
    const Cluster_shifts shifts(tranvec.data());
    // Per pair of the outer list, the bits of its image pairs closer than `keep`.
    std::vector<std::vector<Cluster_pair>> want(static_cast<std::size_t>(outer.nclusters));
    std::size_t dropped_bits = 0, kept_bits = 0;
    for (std::int32_t o = 0; o < outer.nclusters; ++o)
        for (std::int64_t q = outer.first[o]; q < outer.first[o + 1]; ++q) {
            const Cluster_pair cp = outer.pairs[static_cast<std::size_t>(q)];
            const double* sh = shifts.v + 4 * (cp.cluster_code >> cluster_code_shift);
            const std::uint32_t p = cp.cluster_code & cluster_mask;
            std::uint16_t bits = 0;
            for (int b = 0; b < 16; ++b) {
                if ((cp.bits >> b & 1) == 0)
                    continue;
                double r2 = 0.0;
                for (int a = 0; a < 3; ++a) {
                    const double d =
                        xq[16 * p + 4 * a + b % 4] + sh[a] - xq[16 * o + 4 * a + b / 4];
                    r2 += d * d;
                }
                const bool in = r2 < keep * keep;
                bits |= static_cast<std::uint16_t>(in ? 1u << b : 0u);
                (in ? kept_bits : dropped_bits) += 1;
            }
            if (bits != 0)
                want[static_cast<std::size_t>(o)].push_back({cp.cluster_code, bits});
        }
    ASSERT_GT(kept_bits, 1000u);
    ASSERT_GT(dropped_bits, 1000u);
    for (const int nt : {1, 3}) {
        SCOPED_TRACE(std::to_string(nt) + " threads");
        threads::set_count(nt == 1 ? 1 : kestro::testing::many_threads(nt));
        Cluster_list inner;
        prune_cluster_list(outer, xq.data(), shifts.v, keep * keep, nt, inner);
        threads::set_count(1);
        ASSERT_EQ(inner.nclusters, outer.nclusters);
        ASSERT_EQ(inner.first.size(), outer.first.size());
        ASSERT_EQ(inner.first.back(), static_cast<std::int64_t>(inner.pairs.size()));
        for (std::int32_t o = 0; o < inner.nclusters; ++o) {
            const auto& w = want[static_cast<std::size_t>(o)];
            ASSERT_EQ(inner.first[o + 1] - inner.first[o], static_cast<std::int64_t>(w.size()))
                << "i-cluster " << o;
            for (std::size_t k = 0; k < w.size(); ++k) {
                const Cluster_pair& g = inner.pairs[static_cast<std::size_t>(inner.first[o]) + k];
                ASSERT_TRUE(g.cluster_code == w[k].cluster_code && g.bits == w[k].bits)
                    << "i-cluster " << o << " pair " << k;
            }
        }
    }
}

} // namespace
} // namespace kestro::ewald

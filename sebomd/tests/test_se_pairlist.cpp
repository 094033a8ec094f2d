// Pair list and subsystem bookkeeping on hand-made partitions: the list against the rule "two
// atoms with orbitals share a subsystem", the bucket lookup, the per-pair subsystem counts, the
// orbital numbering with its limits, the core check and the pair limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "lib/tests/unit_capture.h"
#include "lib/units.h"
#include "sebomd/se_pairlist.h"
#include "sebomd/se_params.h"
#include "sebomd/se_records.h"

namespace {

using namespace kestro;
using namespace kestro::sebomd;
using kestro::testing::Unit_capture;

// Builds partitions of atoms into overlapping subsystems by hand or at random, runs the pair
// bookkeeping on them and compares the resulting records with values worked out separately.
// install() writes atoms and subsystems into the shared se_* records, pair_data() runs
// se_pair_data on them and returns its error flag with the text sent to unit 6, and npairs() and
// find() then read the finished list. The records count from 1 and outlive a single run, so a
// fresh case needs a reset and an install() before pair_data(). A layer of 0 marks a core atom, 1
// and 2 the inner and outer buffer.
struct Entry {
    std::int32_t atom, layer;
};
using Partition = std::vector<std::vector<Entry>>; // per subsystem, ascending atoms

class Se_pairlist : public ::testing::Test {
protected:
    // Some tests lower se_limits; without this a small msorb, msval or mbpair would carry over
    // into the next test and refuse lists that should fit.
    void TearDown() override {
        reset_records();
        se_limits = {};
    }
    // Atoms of the given atomic numbers and the subsystems into the records.
    static void install(const std::vector<std::int32_t>& z, const Partition& p) {
        // Has to come before the copy below, which writes z.size() values into atnum without
        // checking its size.
        se_fit_atoms(static_cast<std::int32_t>(z.size()));
        se_fulsys.natoms = static_cast<std::int32_t>(z.size());
        std::copy(z.begin(), z.end(), se_fulsys.atnum.begin());
        se_parproc.iout = 6;
        Se_subsys& ss = se_subsys;
        ss.subsys_count = static_cast<std::int32_t>(p.size());
        // The entries of all subsystems lie one after another. Subsystem k owns entries
        // subsys_atom_start(k) to subsys_atom_start(k + 1) - 1, so subsystems of two atoms and one
        // atom get the starts 1, 3 and 4, and an empty subsystem shares its start with the next.
        std::int32_t e = 1;
        for (std::size_t k = 0; k < p.size(); ++k) {
            ss.subsys_atom_start(static_cast<std::int32_t>(k) + 1) = e;
            for (const Entry& en : p[k]) {
                ss.subsys_atom(e) = en.atom;
                ss.subsys_layer(e) = en.layer;
                ++e;
            }
        }
        // Closing start, one past the last entry, so that the last subsystem's end is read the
        // same way as the others.
        ss.subsys_atom_start(ss.subsys_count + 1) = e;
    }
    struct Result {
        std::int32_t error;
        std::string log;
    };
    static Result pair_data() {
        std::int32_t error = 0;
        // Opened before the call so that messages written to unit 6, the unit install() puts in
        // iout, end up in the returned log.
        Unit_capture log(6);
        se_pair_data(error);
        // Buffered output has to be written out before log.text() reads it, or messages could be
        // missing from the result.
        units::flush_all();
        return {error, log.text()};
    }
    // The closing start of the last atom is one more than the number of pairs. With fewer than two
    // atoms there can be no pair, and the start array is not consulted.
    static std::int32_t npairs() {
        const std::int32_t n = se_fulsys.natoms;
        return n < 2 ? 0 : se_bpairs.pair_start(n + 1) - 1;
    }
    // Returns the pair's position in the list, or 0 if it is absent. The -1 shows up a lookup that
    // never sets its result: it is neither a position nor the "absent" answer, so comparisons with
    // either fail.
    static std::int32_t find(std::int32_t i, std::int32_t j) {
        std::int32_t k = -1;
        se_ijfind(npairs(), i, j, k);
        return k;
    }
};

// Random partitions of atoms with and without orbitals; every orbital atom is core somewhere.
TEST_F(Se_pairlist, ListFollowsTheSharedSubsystemRule) {
    // A fixed seed repeats the same cases on a given standard library; the distributions may draw
    // differently on another one.
    std::mt19937 gen(11);
    for (int trial = 0; trial < 20; ++trial) {
        SCOPED_TRACE(trial);
        reset_records();
        const int n = std::uniform_int_distribution<int>(2, 60)(gen);
        std::vector<std::int32_t> z(static_cast<std::size_t>(n));
        for (auto& v : z)
            v = std::uniform_int_distribution<int>(0, 9)(gen) == 0 ? 0 : (gen() % 2 != 0 ? 1 : 6);
        const int nsub = std::uniform_int_distribution<int>(1, 12)(gen);
        // One row per subsystem, indexed by atom number from 1: -1 means the atom is not in that
        // subsystem, 0 to 2 is its layer. This table is the reference from which all expected
        // values below are counted.
        std::vector<std::vector<std::int32_t>> layer(
            static_cast<std::size_t>(nsub),
            std::vector<std::int32_t>(static_cast<std::size_t>(n) + 1, -1));
        for (int a = 1; a <= n; ++a) {
            // Atoms with atomic number 0 carry no orbitals and stay at -1 in each row, so they
            // enter no subsystem and may have no pairs.
            if (z[static_cast<std::size_t>(a - 1)] == 0)
                continue;
            // Makes the atom core in one subsystem drawn at random; without it the core check
            // would reject the partition.
            layer[gen() % static_cast<unsigned>(nsub)][static_cast<std::size_t>(a)] = 0;
            // Adds the atom to about a quarter of the other subsystems in a random layer. The test
            // for a negative value keeps the core place given above from being overwritten.
            for (auto& l : layer)
                if (l[static_cast<std::size_t>(a)] < 0 && gen() % 4 == 0)
                    l[static_cast<std::size_t>(a)] = static_cast<std::int32_t>(gen() % 3);
        }
        Partition p(static_cast<std::size_t>(nsub));
        for (int k = 0; k < nsub; ++k)
            for (int a = 1; a <= n; ++a)
                if (layer[static_cast<std::size_t>(k)][static_cast<std::size_t>(a)] >= 0)
                    p[static_cast<std::size_t>(k)].push_back(
                        {a, layer[static_cast<std::size_t>(k)][static_cast<std::size_t>(a)]});
        install(z, p);
        const Result r = pair_data();
        ASSERT_EQ(r.error, 0) << r.log;
        std::int32_t listed = 0;
        for (int i = 2; i <= n; ++i)
            for (int j = 1; j < i; ++j) {
                // Counted straight from the table: both is the number of subsystems holding the
                // two atoms, close the number of those where the layers add up to at most 1.
                int both = 0, close = 0;
                for (const auto& l : layer) {
                    const std::int32_t li = l[static_cast<std::size_t>(i)],
                                       lj = l[static_cast<std::size_t>(j)];
                    if (li >= 0 && lj >= 0) {
                        ++both;
                        // Layers 0 + 0 and 0 + 1 count as close; 1 + 1 and 0 + 2 do not.
                        close += li + lj <= 1 ? 1 : 0;
                    }
                }
                const std::int32_t k = find(i, j);
                ASSERT_EQ(k > 0, both > 0) << i << "," << j;
                if (k == 0)
                    continue;
                ++listed;
                EXPECT_GE(k, se_bpairs.pair_start(i));
                EXPECT_LT(k, se_bpairs.pair_start(i + 1));
                EXPECT_EQ(se_bpairs.pair_partner(k), j);
                EXPECT_EQ(se_subsys.pair_sub_count(2, k), both);
                EXPECT_EQ(se_subsys.pair_sub_count(1, k), close);
            }
        // Each shared pair was found in its own row under its own partner, so an equal total rules
        // out duplicates and surplus entries in the list.
        EXPECT_EQ(listed, npairs());
        // Partners ascend and the diatomic blocks follow each other.
        for (std::int32_t k = 1; k <= npairs(); ++k)
            EXPECT_GT(se_glbmat2.block_start(k + 1), se_glbmat2.block_start(k));
        // Core counts and subsystem lists per atom.
        for (int a = 1; a <= n; ++a) {
            int cores = 0;
            std::vector<std::int32_t> subs;
            for (int k = 0; k < nsub; ++k) {
                const std::int32_t l =
                    layer[static_cast<std::size_t>(k)][static_cast<std::size_t>(a)];
                cores += l == 0 ? 1 : 0;
                if (l >= 0)
                    subs.push_back(k + 1);
            }
            // An atom may be core in several subsystems, so the difference of its starts can
            // exceed 1; for an atom without orbitals it is 0.
            EXPECT_EQ(se_subsys.core_count_start(a + 1) - se_subsys.core_count_start(a), cores);
            std::vector<std::int32_t> got;
            for (std::int32_t e = se_sublst.atom_sub_start(a); e < se_sublst.atom_sub_start(a + 1);
                 ++e)
                got.push_back(se_sublst.atom_sub(e));
            // Compares order as well as content: an atom's subsystems must be listed in ascending
            // order.
            EXPECT_EQ(got, subs);
        }
    }
}

// The codes quoted below fit (i - 1)(i - 2) / 2 + j, for example 6 + 1 = 7 for (5, 1). By that
// count (5, 4) has code 10, which leaves remainder 1 by 3 like the stored pairs, so sharing their
// bucket must not be enough for a match.
TEST_F(Se_pairlist, LookupsOfAbsentPairs) {
    // Pairs (2,1), (4,1), (5,1) have codes 1, 4 and 7: all in bucket 1 of 3, buckets 2 and 3
    // empty and after the last filled one.
    install({1, 1, 1, 1, 1}, {{{1, 0}, {2, 0}}, {{1, 0}, {4, 0}}, {{1, 0}, {5, 0}}, {{3, 0}}});
    ASSERT_EQ(pair_data().error, 0);
    ASSERT_EQ(npairs(), 3);
    EXPECT_EQ(se_pairij.bucket_start(1), 1);
    // A bucket ends where the next one starts: bucket 1 holds pairs 1 to 3, and the empty buckets
    // 2 and 3 both start at 4, as does the closing entry.
    EXPECT_EQ(se_pairij.bucket_start(2), 4);
    EXPECT_EQ(se_pairij.bucket_start(4), 4);
    EXPECT_EQ(find(2, 1), 1);
    EXPECT_EQ(find(4, 1), 2);
    EXPECT_EQ(find(5, 1), 3);
    for (const auto& [i, j] :
         std::vector<std::pair<int, int>>{{3, 1}, {3, 2}, {4, 2}, {4, 3}, {5, 4}, {5, 2}})
        EXPECT_EQ(find(i, j), 0) << i << "," << j;
    EXPECT_EQ(find(1, 2), 0); // the higher atom comes first
    EXPECT_EQ(find(2, 2), 0);

    // One atom, or atoms that never meet: no pairs, nothing found, counts untouched.
    for (const Partition& p : {Partition{{{1, 0}}}, Partition{{{1, 0}}, {{2, 0}}}}) {
        reset_records();
        // In both partitions each subsystem holds one atom of its own, so the number of subsystems
        // is also the number of atoms.
        install(std::vector<std::int32_t>(p.size(), 1), p);
        // A marker in the first pair's slot: it must survive, since with no pairs there is nothing
        // to count.
        se_subsys.pair_sub_count(1, 1) = 42;
        ASSERT_EQ(pair_data().error, 0);
        EXPECT_EQ(npairs(), 0);
        EXPECT_EQ(se_bpairs.pair_start(2), 1);
        EXPECT_EQ(se_glbmat2.block_start(1), 1);
        EXPECT_EQ(se_pairij.bucket_start(1), 1);
        EXPECT_EQ(find(2, 1), 0);
        EXPECT_EQ(se_subsys.pair_sub_count(1, 1), 42);
    }
}

// Outer buffer atoms still pair; the rebuilt list keeps the previous one as a snapshot.
TEST_F(Se_pairlist, OuterBufferPairsAndTheSnapshot) {
    install({6, 1, 1}, {{{1, 0}, {2, 2}, {3, 2}}, {{2, 0}}, {{1, 1}, {3, 0}}});
    ASSERT_EQ(pair_data().error, 0);
    const std::int32_t k32 = find(3, 2);
    ASSERT_GT(k32, 0);
    // Atoms 2 and 3 meet only in subsystem 1, both in layer 2. The sum of 4 keeps the pair out of
    // the close count, but it is still listed and counted as shared.
    EXPECT_EQ(se_subsys.pair_sub_count(1, k32), 0);
    EXPECT_EQ(se_subsys.pair_sub_count(2, k32), 1);
    const std::int32_t k31 = find(3, 1);
    // Subsystem 1 gives layers 2 + 0 and subsystem 3 gives 0 + 1, so both count as shared but only
    // the second as close.
    EXPECT_EQ(se_subsys.pair_sub_count(1, k31), 1);
    EXPECT_EQ(se_subsys.pair_sub_count(2, k31), 2);
    EXPECT_EQ(se_glbmat2.block_start(find(2, 1)), 1);
    EXPECT_EQ(se_glbmat2.block_start(k31), 5); // after the 1 x 4 block of (2, 1)
    EXPECT_EQ(se_glbmat2.block_start(4), 10);  // (3, 2) holds one entry

    // The records are deliberately not reset here, because the second run has to find the first
    // list in place to save it.
    install({6, 1, 1}, {{{1, 0}, {2, 1}}, {{2, 0}}, {{3, 0}}});
    ASSERT_EQ(pair_data().error, 0);
    EXPECT_EQ(npairs(), 1);
    // The old list was (2, 1), (3, 1), (3, 2): three pairs with partners 1, 1, 2, closing at 4,
    // although the new list holds just one.
    EXPECT_EQ(se_pairij.old_pair_start(4), 4);
    EXPECT_EQ(se_pairij.old_pair_partner(2), 1);
    EXPECT_EQ(se_pairij.old_pair_partner(3), 2);
    EXPECT_EQ(se_pairij.old_block_start(4), 10);
}

TEST_F(Se_pairlist, BookkeepingFailures) {
    struct Case {
        const char* name;
        std::vector<std::int32_t> z;
        Partition p;
        std::string log;
    };
    // 375 carbons hold 1500 orbitals.
    std::vector<Entry> carbons;
    for (int a = 1; a <= 375; ++a)
        carbons.push_back({a, 0});
    std::vector<Entry> one_more = carbons;
    one_more.push_back({376, 0});
    // Atom 376 is a hydrogen, adding a single orbital to the 1500 of the carbons.
    const std::vector<std::int32_t> z376 = [] {
        std::vector<std::int32_t> z(375, 6);
        z.push_back(1);
        return z;
    }();
    Partition many(34, carbons);
    // 34 subsystems of 1500 orbitals and one of 1 make 51001; the message asks for 51002, the same
    // number as the closing orbital start.
    many.push_back({{376, 0}});
    const Case cases[] = {
        {"1500 orbitals in one subsystem", z376, {carbons, {{376, 0}}}, ""},
        {"1501 orbitals",
         z376,
         {one_more},
         " SUBSYSTEM    1 HAS 1501 ATOMIC ORBITALS, WHICH EXCEEDS MAXIMUM ALLOWED\n"
         "\n LOCAL STORAGE FOR SUBSYSTEM ATOMIC ORBITALS EXCEEDED --\n"
         " INCREASE MSORB PARAMETER IN sebomd.dim TO AT LEAST 1501\n"},
        {"50001 eigenvalue slots", z376, many,
         "\n GLOBAL STORAGE FOR SUBSYSTEM EIGENVALUES EXCEEDED --\n"
         " INCREASE MSVAL PARAMETER IN sebomd.dim TO AT LEAST   51002\n"},
        {"atoms with orbitals that are core nowhere",
         {1, 1, 0, 1},
         {{{1, 0}, {2, 1}, {4, 2}}},
         " ATOM     2 DOES NOT APPEAR AS A NON-BUFFER ATOM IN ANY SUBSYSTEM\n"
         " ATOM     4 DOES NOT APPEAR AS A NON-BUFFER ATOM IN ANY SUBSYSTEM\n"},
    };
    // Under the capacities the records once had (1500 orbitals in a subsystem, 50000 slots in
    // all) the storage cases are refused by name; with the default limits they grow and pass.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset_records();
        se_limits.msorb = 1500;
        se_limits.msval = 50000;
        install(c.z, c.p);
        const Result r = pair_data();
        EXPECT_EQ(r.error, c.log.empty() ? 0 : 1);
        EXPECT_EQ(r.log, c.log);
        se_limits = {};
        // Only the storage refusals depend on the limits. The first case already passed, and the
        // atoms that are core nowhere would be refused again.
        if (c.log.find("STORAGE") == std::string::npos)
            continue;
        reset_records();
        install(c.z, c.p);
        const Result grown = pair_data();
        EXPECT_EQ(grown.error, 0) << grown.log;
        EXPECT_EQ(grown.log, "");
        std::int32_t orbitals = 0; // four on a carbon, one on a hydrogen
        for (const auto& sub : c.p)
            for (const Entry& en : sub)
                orbitals += c.z[static_cast<std::size_t>(en.atom - 1)] == 6 ? 4 : 1;
        // The closing start is one past the last orbital, 1502 for the 1501-orbital case.
        EXPECT_EQ(se_subsys.subsys_orb_start(se_subsys.subsys_count + 1), orbitals + 1);
    }
    // Orbital numbering: each subsystem's slots and each entry's first orbital.
    reset_records();
    install({6, 1, 8, 1}, {{{1, 0}, {2, 0}, {3, 1}}, {{3, 0}, {4, 0}}, {{2, 1}, {4, 0}}});
    ASSERT_EQ(pair_data().error, 0);
    EXPECT_EQ(se_subsys.subsys_orb_start(1), 1);
    EXPECT_EQ(se_subsys.subsys_orb_start(2), 10);
    EXPECT_EQ(se_subsys.subsys_orb_start(3), 15);
    EXPECT_EQ(se_subsys.subsys_orb_start(4), 17);
    // First orbitals restart at 1 in each subsystem. Subsystem 1 holds C, H and O with 4, 1 and 4
    // orbitals, hence 1, 5, 6 and a total of 9, which puts the next subsystem's slots at 10.
    const std::int32_t offsets[] = {1, 5, 6, 1, 5, 1, 2};
    for (std::int32_t e = 1; e <= 7; ++e)
        EXPECT_EQ(se_subsys.entry_orb_offset(e), offsets[e - 1]) << e;
}

// 707 atoms in one subsystem make 249571 pairs; atom 708 meets the first 429 (250000 pairs) or 430.
// Under the list's former capacity of 250000 pairs the 430th is refused; by default the list grows.
TEST_F(Se_pairlist, PairLimit) {
    struct Case {
        int partners;
        std::int32_t limit;
        bool fits;
    };
    const Case cases[] = {
        {429, 250000, true}, {430, 250000, false}, {430, Se_limits{}.mbpair, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.partners << " partners, limit " << c.limit);
        reset_records();
        se_limits.mbpair = c.limit;
        std::vector<Entry> all, last;
        for (int a = 1; a <= 707; ++a)
            all.push_back({a, 0});
        for (int a = 1; a <= c.partners; ++a)
            last.push_back({a, 1});
        // Added last because a subsystem's atoms must ascend. As core against partners in layer 1,
        // atom 708 forms pairs that count as close.
        last.push_back({708, 0});
        install(std::vector<std::int32_t>(708, 1), {all, last});
        const Result r = pair_data();
        if (c.fits) {
            EXPECT_EQ(r.error, 0) << r.log;
            EXPECT_EQ(npairs(), 249571 + c.partners);
            // Atom 708 has the highest row, so its highest partner is the last pair of the whole
            // list.
            EXPECT_EQ(find(708, c.partners), npairs());
            EXPECT_EQ(find(708, c.partners + 1), 0);
            EXPECT_EQ(se_subsys.pair_sub_count(2, find(707, 1)), 1);
            EXPECT_EQ(se_subsys.pair_sub_count(1, find(708, 1)), 1);
        } else {
            EXPECT_EQ(r.error, 1);
            EXPECT_EQ(r.log,
                      "\n maximum allowed number of bonded atom pairs exceeded at atom   708\n"
                      " increase mbpair parameter in sebomd.dim and recompile\n");
            std::int32_t error_atom = 0;
            // Called directly on the same records and limit, the list builder reports the atom
            // whose row went over the capacity, the number printed in the message.
            se_bpair(error_atom);
            EXPECT_EQ(error_atom, 708);
        }
    }
}

TEST_F(Se_pairlist, BinarySearch) {
    const std::vector<std::int32_t> v = {2, 4, 4, 8, 9, 15};
    struct Case {
        std::int32_t lo, hi, key, pos;
    };
    // Positions count from 1 in the whole array, not from lo, and both ends belong to the range; 0
    // means not found. The range 4..3 is empty, and 16 lies beyond the last value. The repeated 4
    // is searched only in 3..3, so no case settles which of two equal keys is returned.
    const Case cases[] = {{1, 6, 8, 4}, {1, 6, 15, 6}, {1, 6, 2, 1}, {1, 6, 5, 0},
                          {3, 3, 4, 3}, {3, 3, 9, 0},  {4, 3, 8, 0}, {5, 6, 16, 0}};
    for (const Case& c : cases) {
        std::int32_t pos = -1;
        se_binloc(v.data(), c.lo, c.hi, c.key, pos);
        EXPECT_EQ(pos, c.pos) << c.lo << ".." << c.hi << " key " << c.key;
    }
}

} // namespace

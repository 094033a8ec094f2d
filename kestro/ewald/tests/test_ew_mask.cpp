// Exclusion masks and adjustment lists of hand-built water topologies, and the per-type counts.
#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <vector>

#include "kestro/core/ew_cntrl.h"
#include "kestro/ewald/ew_mask.h"
#include "kestro/ewald/nblist.h"
#include "lib/tests/unit_capture.h"

namespace {

using namespace kestro;
using namespace kestro::ewald;
using kestro::testing::exit_status_of;
using kestro::testing::Unit_capture;
using Pairs = std::vector<std::pair<int, int>>;

// numex[i] tells how many entries atom i owns in natex, which joins the lists of all atoms one
// after another. Atom numbers in natex count from 1, and an atom without partners may own a single
// 0.
struct Topology {
    std::vector<int> numex, natex;
    int natom() const { return static_cast<int>(numex.size()); }
};

// n waters O, H, H with the topology's exclusions: O {H1, H2}, H1 {H2}, H2 a placeholder 0.
Topology waters(int n) {
    Topology t;
    for (int w = 0; w < n; ++w) {
        // For the second water o is 4 and natex gains 5, 6, 6, 0: two entries of the oxygen, one
        // of the first hydrogen, and the placeholder.
        const int o = 3 * w + 1;
        t.numex.insert(t.numex.end(), {2, 1, 1});
        t.natex.insert(t.natex.end(), {o + 1, o + 2, o + 2, 0});
    }
    return t;
}

struct Masks {
    std::vector<int> nummask, maskptr, lstmask;
    // maskptr counts from 0, while the atom numbers stored in lstmask count from 1. The partners
    // of an atom are the nummask[i] entries starting at maskptr[i].
    std::vector<std::vector<int>> of_atoms() const {
        std::vector<std::vector<int>> out;
        for (std::size_t i = 0; i < nummask.size(); ++i)
            out.emplace_back(lstmask.begin() + maskptr[i],
                             lstmask.begin() + maskptr[i] + nummask[i]);
        return out;
    }
};

Masks masks_of(const Topology& t, int capacity) {
    Masks m{std::vector<int>(t.natom()), std::vector<int>(t.natom()), std::vector<int>(capacity)};
    load_list_mask(t.numex, t.natex, t.natom(), capacity, 0, m.nummask, m.maskptr, m.lstmask);
    return m;
}

Pairs adjustments_of(const Topology& t, int capacity) {
    std::vector<int> li(capacity), lj(capacity);
    int count = -1;
    load_adj_mask(t.numex, t.natex, t.natom(), capacity, 0, li, lj, count);
    Pairs p;
    for (int k = 0; k < count; ++k)
        p.emplace_back(li[k], lj[k]);
    return p;
}

TEST(ExclusionLists, ThreeWatersEqualHandBuiltLists) {
    const Topology t = waters(3);
    const Masks m = masks_of(t, 4 * static_cast<int>(t.natex.size()));
    // Masks are symmetric, so each of the 9 excluded pairs appears under both of its atoms and 18
    // entries are used, while the adjustment list holds each pair once.
    EXPECT_EQ(m.nummask, std::vector<int>(9, 2));
    EXPECT_EQ(m.maskptr, (std::vector<int>{0, 2, 4, 6, 8, 10, 12, 14, 16}));
    EXPECT_EQ(m.of_atoms(),
              (std::vector<std::vector<int>>{
                  {2, 3}, {1, 3}, {1, 2}, {5, 6}, {4, 6}, {4, 5}, {8, 9}, {7, 9}, {7, 8}}));
    EXPECT_EQ(adjustments_of(t, 2 * static_cast<int>(t.natex.size())),
              (Pairs{{1, 2}, {1, 3}, {2, 3}, {4, 5}, {4, 6}, {5, 6}, {7, 8}, {7, 9}, {8, 9}}));
}

TEST(ExclusionLists, PartnerOrderLowerFirstThenTopologyOrder) {
    // Atom 2 lists 4 before 3: its mask holds its lower partner 1, then 4, 3 as listed.
    const Topology t{{2, 2, 0, 0}, {3, 2, 4, 3}};
    // Capacities 8 and 4 are filled to the last entry: the four pairs give 2 + 3 + 2 + 1 mask
    // entries and four adjustments.
    EXPECT_EQ(masks_of(t, 8).of_atoms(),
              (std::vector<std::vector<int>>{{3, 2}, {1, 4, 3}, {1, 2}, {2}}));
    EXPECT_EQ(adjustments_of(t, 4), (Pairs{{1, 3}, {1, 2}, {2, 4}, {2, 3}}));
}

TEST(ExclusionLists, NoExclusionsAndPlaceholders) {
    const Topology none{{1, 1, 1}, {0, 0, 0}};
    const Masks m = masks_of(none, 12);
    EXPECT_EQ(m.nummask, (std::vector<int>{0, 0, 0}));
    EXPECT_TRUE(adjustments_of(none, 6).empty());
}

TEST(ExclusionLists, ExtraPointPairUnderTheLastAtom) {
    // H(1), extra point (2), O(3) last: the rebuild lists O-EP under O, the parent.
    const Topology t{{2, 0, 1}, {2, 3, 2}};
    // The list of atom 3 names a lower-numbered partner. Both masks still receive the pair, and
    // the adjustment list writes it with the lower atom first, as 2, 3.
    EXPECT_EQ(masks_of(t, 12).of_atoms(), (std::vector<std::vector<int>>{{2, 3}, {1, 3}, {1, 2}}));
    EXPECT_EQ(adjustments_of(t, 6), (Pairs{{1, 2}, {1, 3}, {2, 3}}));
}

TEST(ExclusionLists, QmPairsAppendedOnlyWhenNotExcluded) {
    // Two waters, the first and the oxygen of the second in the QM region.
    const Topology t = waters(2);
    std::vector<int> li(18), lj(18);
    int count = 0;
    load_adj_mask(t.numex, t.natex, t.natom(), 18, 0, li, lj, count);
    ASSERT_EQ(count, 6);
    // Atoms 1 to 4 are flagged. Of their six pairs, 1-2, 1-3 and 2-3 are already excluded, so the
    // three with atom 4 are appended from slot 6 on.
    const std::vector<int> qm{1, 1, 1, 1, 0, 0};
    load_adj_mask_qmqm(t.numex, t.natex, t.natom(), 18, 0, li, lj, count, qm);
    Pairs appended;
    for (int k = 6; k < count; ++k)
        appended.emplace_back(li[k], lj[k]);
    EXPECT_EQ(appended, (Pairs{{1, 4}, {2, 4}, {3, 4}}));
}

TEST(ExclusionLists, CapacityAndInputFailures) {
    const Topology t = waters(2);
    // The arrays hold 12 entries whatever capacity a case passes, so a refusal comes from the
    // argument. Two waters need 12 mask entries and 6 adjustments, which makes 11 and 5 too small
    // by one.
    std::vector<int> a(12), b(12), c(12);
    int count = 0;
    const struct {
        const char* name;
        std::function<void()> call;
        const char* text;
    } cases[] = {
        {"mask list too small", [&] { load_list_mask(t.numex, t.natex, 6, 11, 0, a, b, c); },
         " KESTRO BOMB in subroutine load_mask\n MXLSTMSK not big enough!!\n  \n"},
        {"adjustment list too small",
         [&] { load_adj_mask(t.numex, t.natex, 6, 5, 0, a, b, count); },
         " KESTRO BOMB in subroutine load_mask\n MXADJMSK not big enough!!\n  \n"},
        {"QM pairs overflow the adjustment list",
         [&] {
             // Six QM atoms form 15 pairs, 6 of them excluded; the other 9 do not fit in the one
             // slot between count 6 and capacity 7. count is set here because the closures share
             // it.
             count = 6;
             const std::vector<int> qm(6, 1);
             load_adj_mask_qmqm(t.numex, t.natex, 6, 7, 0, a, b, count, qm);
         },
         " KESTRO BOMB in subroutine load_mask\n MXADJMSK not big enough!!\n  \n"},
        {"verbose must be 0", [&] { load_adj_mask(t.numex, t.natex, 6, 12, 1, a, b, count); },
         "ASSERTion 'verbose == 0' failed in ew_mask.cpp at line"},
        {"partner beyond the atoms",
         [&] {
             const Topology bad{{1, 1}, {3, 0}};
             load_adj_mask(bad.numex, bad.natex, 2, 12, 0, a, b, count);
         },
         " load_mask: excluded atom 3 of atom 1 out of range\n"},
        {"counts beyond the list",
         [&] {
             const Topology bad{{2, 1}, {2, 0}};
             load_list_mask(bad.numex, bad.natex, 2, 12, 0, a, b, c);
         },
         " load_mask: exclusion counts exceed the exclusion list at atom 2\n"},
        {"negative count",
         [&] {
             const Topology bad{{0, -1}, {0}};
             load_list_mask(bad.numex, bad.natex, 2, 12, 0, a, b, c);
         },
         " load_mask: negative exclusion count of atom 2\n"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        Unit_capture log(6);
        EXPECT_EQ(exit_status_of(k.call), 1);
        // Only the start of the text is compared, since the assertion message goes on after the
        // words given in its case.
        EXPECT_EQ(log.text().rfind(k.text, 0), 0u) << log.text();
    }
}

TEST(ExclusionLists, ModuleWrapperFillsThePairListMasks) {
    const Topology t = waters(1);
    // The short form has no verbose argument, so the global setting is put to 0, the value that
    // the loaders accept.
    ewcntrl.verbose = 0;
    load_list_mask(t.numex, t.natex, 3, 16);
    EXPECT_EQ(nblist::nummask, (std::vector<int>{2, 2, 2}));
    // lstmask keeps the full capacity of 16, of which the three atoms use the first 6 entries.
    EXPECT_EQ(nblist::lstmask.size(), 16u);
    EXPECT_EQ(std::vector<int>(nblist::lstmask.begin(), nblist::lstmask.begin() + 6),
              (std::vector<int>{2, 3, 1, 3, 1, 2}));
}

TEST(VdwCorrectSetup, CountsAtomsPerType) {
    // The nines have to be replaced, not added to: types 1, 2 and 3 occur 2, 4 and 0 times. Types
    // count from 1, so 4 is out of range below.
    std::vector<int> counts{9, 9, 9};
    vdw_correct_setup(6, std::vector<int>{1, 2, 2, 1, 2, 2}, 3, counts);
    EXPECT_EQ(counts, (std::vector<int>{2, 4, 0}));
    Unit_capture log(6);
    EXPECT_EQ(exit_status_of([&] { vdw_correct_setup(1, std::vector<int>{4}, 3, counts); }), 1);
    EXPECT_EQ(log.text(), " vdw_correct_setup: type index 4 of atom 1 out of range\n");
}

} // namespace

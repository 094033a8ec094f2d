// The PB pair list against a brute-force classification, its edge cases and its refusals.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "lib/tests/unit_capture.h"
#include "solvix/pb_arrays.h"
#include "solvix/pb_list.h"

namespace {

using namespace kestro;
using namespace kestro::poisson_boltzmann;
using kestro::testing::exit_status_of;
using kestro::testing::Unit_capture;

// A system with its own storage for the list.
struct Cloud {
    std::int32_t natom = 0, ntypes = 2;
    // Type pair (2,2) has index 0, meaning no coefficients, so the list must hold zeros for it.
    std::vector<std::int32_t> type, parm = {1, 2, 2, 0}, nshrt, excl, outflag;
    std::vector<double> cn1 = {1e5, 2e5}, cn2 = {10, 20}, charge, x;
    // outputs
    std::int64_t maxnba = 0;
    std::vector<std::int32_t> nex, iex, iar1pb, iprshrt;
    std::vector<double> cn1pb, cn2pb, cn3pb;
    // Squared distances: the shells end at 4, 6 and 8 A.
    double cutfd = 16, cutsa = 36, cutnb = 64;
    bool pqr = false;

    Pair_list_input input() const {
        // The three cutoffs go in from widest to narrowest, the reverse of their declaration; as
        // all are doubles, a swap would compile.
        return {natom, ntypes, pqr, type,    parm,  excl,  nshrt, cn1,
                cn2,   charge, x,   outflag, cutnb, cutsa, cutfd};
    }
    // Sizes the storage and hands it out for pb_atmlist to fill, so results are read from the
    // Cloud itself. maxnba must be set before this call. The -1 fill makes an entry that was never
    // written stand out, as valid entries are atom numbers, counts or offsets.
    Pair_list output() {
        nex.assign(static_cast<std::size_t>(natom), -1);
        iex.assign(static_cast<std::size_t>(max_exclusions * natom), -1);
        // Four section ends per atom, preceded by one extra block whose last entry is the start of
        // atom 1.
        iar1pb.assign(static_cast<std::size_t>(4 * (natom + 1)), -1);
        iprshrt.assign(static_cast<std::size_t>(maxnba), -1);
        cn1pb.assign(static_cast<std::size_t>(maxnba), -1);
        cn2pb.assign(static_cast<std::size_t>(maxnba), -1);
        cn3pb.assign(static_cast<std::size_t>(maxnba), -1);
        return {maxnba, nex, iex, iar1pb, iprshrt, cn1pb, cn2pb, cn3pb};
    }
};

Cloud random_cloud(int n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> pos(0.0, 18.0), q(-1.0, 1.0);
    Cloud c;
    c.natom = n;
    // Running totals: the partners of atom i are excl[nshrt[i-1]] up to, but not including,
    // excl[nshrt[i]].
    c.nshrt.push_back(0);
    for (int i = 1; i <= n; ++i) {
        c.type.push_back(1 + static_cast<int>(rng() % 2));
        c.charge.push_back(q(rng) * 18.2223);
        for (int k = 0; k < 3; ++k)
            c.x.push_back(pos(rng));
        c.outflag.push_back(rng() % 10 == 0 ? 1 : 0);
        // A few higher-numbered partners, as topologies list them, and a placeholder.
        int listed = 0;
        for (int j = i + 1; j <= std::min(n, i + 6); ++j)
            if (rng() % 3 == 0) {
                c.excl.push_back(j);
                ++listed;
            }
        // An atom without partners still takes one entry, 0, which matches no atom number. The
        // last atom always ends up here, having no higher-numbered neighbour.
        if (listed == 0) {
            c.excl.push_back(0);
            listed = 1;
        }
        c.nshrt.push_back(c.nshrt.back() + listed);
    }
    // For 200 atoms this is 20200 entries, above the 19900 distinct pairs.
    c.maxnba = static_cast<std::int64_t>(n) * n / 2 + n;
    return c;
}

TEST(PbAtmlist, EqualsABruteForceClassification) {
    Cloud c = random_cloud(200, 5);
    const Pair_list out = c.output();
    pb_atmlist(false, false, c.input(), out);
    const int n = c.natom;
    // Looks under both atoms because a partner is stored only with the lower-numbered one, while
    // an inside atom also lists outside atoms numbered below itself.
    auto excluded = [&](int i, int j) {
        for (int k = c.nshrt[i - 1]; k < c.nshrt[i]; ++k)
            if (c.excl[k] == j)
                return true;
        for (int k = c.nshrt[j - 1]; k < c.nshrt[j]; ++k)
            if (c.excl[k] == i)
                return true;
        return false;
    };
    std::vector<std::vector<int>> iex(static_cast<std::size_t>(n + 1));
    std::size_t pos = 0;
    int listed_outside = 0;
    for (int i = 1; i <= n; ++i) {
        SCOPED_TRACE(i);
        // An atom's entries begin where the fourth section of the atom before it ended; for atom 1
        // that is element 3, in the leading block.
        const int start = c.iar1pb[4 * (i - 1) + 3];
        const int* ends = &c.iar1pb[4 * i];
        ASSERT_EQ(static_cast<std::size_t>(start), pos);
        // An outside atom lists nothing itself, so its four ends all repeat the start. Its pairs
        // with inside atoms appear under those atoms.
        if (c.outflag[i - 1] == 1) {
            for (int s = 0; s < 4; ++s)
                EXPECT_EQ(ends[s], start);
            continue;
        }
        std::vector<int> sections[4];
        for (int j = 1; j <= n; ++j) {
            // Inside pairs are listed once, by the lower-numbered atom, and outside partners
            // whatever their number. The atom itself fails both conditions.
            if (!(c.outflag[j - 1] != 0 || j > i))
                continue;
            // Exclusion is decided before distance, so an excluded pair is kept however far apart
            // it is.
            if (excluded(i, j)) {
                sections[0].push_back(j);
                continue;
            }
            double d2 = 0;
            for (int k = 0; k < 3; ++k)
                d2 += (c.x[3 * (i - 1) + k] - c.x[3 * (j - 1) + k]) *
                      (c.x[3 * (i - 1) + k] - c.x[3 * (j - 1) + k]);
            // The order of the tests matters: a pair goes to the first shell whose limit it meets,
            // and a distance equal to the limit still belongs to it.
            if (d2 <= c.cutfd)
                sections[1].push_back(j);
            else if (d2 <= c.cutsa)
                sections[2].push_back(j);
            else if (d2 <= c.cutnb)
                sections[3].push_back(j);
        }
        for (int s = 0; s < 4; ++s) {
            for (int j : sections[s]) {
                ASSERT_EQ(c.iprshrt[pos], j) << "section " << s + 1;
                if (c.outflag[j - 1] == 1)
                    ++listed_outside;
                if (s == 0) {
                    EXPECT_EQ(c.cn1pb[pos], 0.0);
                    EXPECT_EQ(c.cn3pb[pos], 0.0);
                    // Recorded for both atoms, although the pair list holds the pair once; nex and
                    // iex are compared with this symmetric form below.
                    iex[i].push_back(j);
                    iex[j].push_back(i);
                } else {
                    // Row by the type of i, column by the type of j. Types 2 and 1 give 2 * 1 + 0
                    // = element 2, which holds 2, so the coefficients are cn1[1] and cn2[1].
                    const int p = c.parm[2 * (c.type[i - 1] - 1) + c.type[j - 1] - 1];
                    EXPECT_EQ(c.cn1pb[pos], p > 0 ? c.cn1[p - 1] : 0.0);
                    EXPECT_EQ(c.cn2pb[pos], p > 0 ? c.cn2[p - 1] : 0.0);
                    EXPECT_EQ(c.cn3pb[pos], -c.charge[i - 1] * c.charge[j - 1]);
                }
                ++pos;
            }
            // Also checked for an empty section, whose end must equal the end of the section
            // before it.
            EXPECT_EQ(static_cast<std::size_t>(ends[s]), pos) << "end of section " << s + 1;
        }
    }
    // Makes sure the random cloud really contained listed outside atoms, or that branch would go
    // untested.
    EXPECT_GT(listed_outside, 0);
    for (int i = 1; i <= n; ++i) {
        ASSERT_EQ(c.nex[i - 1], static_cast<int>(iex[i].size())) << i;
        for (std::size_t k = 0; k < iex[i].size(); ++k)
            EXPECT_EQ(c.iex[(i - 1) * max_exclusions + k], iex[i][k]) << i;
    }
    // The rest of the capacity is cleared.
    for (std::size_t p = pos; p < c.iprshrt.size(); ++p)
        ASSERT_EQ(c.iprshrt[p], 0);
}

// Two atoms at distance d, atom 2 excluded by atom 1 when asked.
Cloud pair(double d, bool excluded = false) {
    Cloud c;
    c.natom = 2;
    c.type = {1, 2};
    c.charge = {1.0, 2.0};
    c.x = {0, 0, 0, d, 0, 0};
    c.outflag = {0, 0};
    c.nshrt = {0, 1, 2};
    // Each atom has one entry, so the offsets stay 0, 1, 2 whether or not the pair is excluded.
    c.excl = {excluded ? 2 : 0, 0};
    c.maxnba = 4;
    return c;
}

TEST(PbAtmlist, ShellEdges) {
    struct Case {
        const char* name;
        Cloud c;
        std::vector<int> ends; // iar1pb(1:4, 1)
    };
    // The ends are cumulative: {0, 1, 1, 1} means no exclusion, one pair in the first shell and
    // none after. Squares of 4 and 8 are exact, so the edge cases hit 16 and 64 without rounding;
    // 8.0001 gives about 64.0016.
    Case cases[] = {
        {"exactly at cutfd: first shell", pair(4.0), {0, 1, 1, 1}},
        {"exactly at cutnb: last shell", pair(8.0), {0, 0, 0, 1}},
        {"beyond cutnb: not listed", pair(8.0001), {0, 0, 0, 0}},
        {"far excluded pair: an exclusion", pair(50.0, true), {1, 1, 1, 1}},
    };
    Cloud small_sa = pair(5.0);
    small_sa.cutsa = 9.0;
    small_sa.cutfd = 30.0;
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        pb_atmlist(false, false, c.c.input(), c.c.output());
        EXPECT_EQ(std::vector<int>(c.c.iar1pb.begin() + 4, c.c.iar1pb.begin() + 8), c.ends);
    }
    // The squared distance 25 exceeds cutsa 9 but not cutfd 30, so the pair lands in the first
    // shell and the second adds nothing.
    pb_atmlist(false, false, small_sa.input(), small_sa.output());
    EXPECT_EQ(small_sa.iar1pb[5], 1); // within cutfd although cutsa is smaller
    EXPECT_EQ(small_sa.iar1pb[6], 1);

    Cloud zero_pair = pair(3.0);
    zero_pair.parm = {0, 0, 0, 0};
    pb_atmlist(false, false, zero_pair.input(), zero_pair.output());
    EXPECT_EQ(zero_pair.cn1pb[0], 0.0);
    EXPECT_EQ(zero_pair.cn2pb[0], 0.0);
    // Missing dispersion coefficients leave the charge term alone: -(1.0 * 2.0).
    EXPECT_EQ(zero_pair.cn3pb[0], -2.0);

    Cloud pqr = pair(3.0);
    pqr.pqr = true;
    pb_atmlist(false, false, pqr.input(), pqr.output());
    // In this mode the pair is still listed, but all its coefficients, the charge product
    // included, are zero.
    EXPECT_EQ(pqr.iprshrt[0], 2);
    EXPECT_EQ(pqr.cn1pb[0], 0.0);
    EXPECT_EQ(pqr.cn3pb[0], 0.0);

    Cloud report = pair(3.0);
    Unit_capture log(6);
    pb_atmlist(true, true, report.input(), report.output());
    EXPECT_EQ(log.text(), "  NB-update: atom-based nb list        1\n");
}

TEST(PbAtmlist, OverflowsAreRefused) {
    {
        Cloud c = random_cloud(50, 9);
        // Set before output(), so the arrays really have just 10 entries.
        c.maxnba = 10;
        Unit_capture log(6);
        EXPECT_EQ(exit_status_of([&] { pb_atmlist(false, false, c.input(), c.output()); }), 1);
        EXPECT_EQ(log.text(), "    PB Bomb in pb_atmlist(): maxnba too short\n");
    }
    // 30001 partners of atom 1 in one shell.
    Cloud c;
    c.natom = max_neighbours + 2;
    c.type.assign(static_cast<std::size_t>(c.natom), 1);
    c.charge.assign(static_cast<std::size_t>(c.natom), 0.0);
    c.x.assign(static_cast<std::size_t>(3 * c.natom), 0.0);
    c.outflag.assign(static_cast<std::size_t>(c.natom), 0);
    c.nshrt.assign(static_cast<std::size_t>(c.natom + 1), 0);
    // Far too short for this system as well, yet the expected message names the neighbour limit,
    // so that check has to come first. It also avoids storage for some 450 million pairs.
    c.maxnba = 1;
    Unit_capture log(6);
    EXPECT_EQ(exit_status_of([&] { pb_atmlist(false, false, c.input(), c.output()); }), 1);
    EXPECT_EQ(log.text(), "PB bomb in pb_atmlist(): MAXNEI too short\n");
}

} // namespace

// Pair list: grid, build and pack checked against brute-force minimum-image pairs on random
// boxes, the subcell mapping and neighbour tables, the skin rule and the refusal of cells that
// cannot hold the list cut-off.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "kestro/core/ew_cntrl.h"
#include "kestro/core/run_options.h"
#include "kestro/core/simd.h"
#include "kestro/ewald/ew_bspline.h"
#include "kestro/ewald/ew_mask.h"
#include "kestro/ewald/nblist.h"
#include "kestro/ewald/nblist_build.h"
#include "kestro/ewald/nblist_grid.h"
#include "kestro/ewald/nblist_pack.h"
#include "kestro/ewald/unitcell.h"
#include "lib/tests/thread_counts.h"
#include "lib/tests/unit_capture.h"
#include "lib/threads.h"

namespace kestro {
namespace {

using ewald::Mat3;
using ewald::unitcell;
using ewald::Vec3;
namespace nb = nblist;

// Lengths in A and angles in degrees, as fill_ucell takes them. ifbox goes to the run options by
// itself: the cases here use 1 for cubes, 2 for the truncated octahedron, 3 for triclinic cells
// and 0 for the run without a periodic box.
struct Box {
    double a, b, c, alpha, beta, gamma;
    int ifbox;
};

// Atoms in molecules of three (each excludes the other two), types 1, 2, 2 with the (1, 2) pair
// a 10-12 pair.
struct System {
    int natom = 0;
    std::vector<double> crd;
    // Types are 1-based. numex holds the number of entries of an atom, natex the entries of all
    // atoms end to end as 1-based atom numbers, so the start of an atom's entries is the sum of
    // the counts before it. In belly, 0 marks a frozen atom.
    std::vector<int> iac, numex, natex, belly;
    // Read at ntypes * (type_i - 1) + type_j - 1; a negative value marks a 10-12 pair. Types 1 and
    // 2 read element 1, types 2 and 1 element 2, both -2; types 2 and 2 read element 3, which is
    // 3.
    std::vector<int> ico{1, -2, -2, 3};
    int ntypes = 2;
    // While bit 0 is clear the belly array has no effect on the reference pairs.
    int ibelly = 0;
    // Called anew for each build, so changes a test makes to belly or ibelly after molecules() are
    // seen.
    nb::Pair_rules rules() const { return {iac, ico, ntypes, belly, ibelly}; }
};

// Three coordinates per atom. The atom count need not be a multiple of three: the last molecule is
// then cut short and its exclusions stop at the last atom.
System molecules(std::vector<double> crd) {
    System s;
    s.natom = static_cast<int>(crd.size() / 3);
    s.crd = std::move(crd);
    for (int i = 0; i < s.natom; ++i) {
        s.iac.push_back(i % 3 == 0 ? 1 : 2);
        std::vector<int> later;
        // The bound is the end of i's own molecule. For i = 3 it is (3 / 3 + 1) * 3 = 6, so j runs
        // over 4 and 5 and the entries are 5 and 6; for i = 5 there is no later atom.
        for (int j = i + 1; j < (i / 3 + 1) * 3 && j < s.natom; ++j)
            later.push_back(j + 1);
        // Every atom therefore owns at least one entry. The 0 can match no atom in excluded(),
        // which compares with j + 1 >= 1.
        if (later.empty())
            later.push_back(0); // the topology's placeholder
        s.numex.push_back(static_cast<int>(later.size()));
        s.natex.insert(s.natex.end(), later.begin(), later.end());
    }
    s.belly.assign(s.natom, 1);
    return s;
}

// 0-based atoms; the exclusions of the system's own lists.
bool excluded(const System& s, int i, int j) {
    // Needs i < j: an atom lists just the later atoms of its molecule, so the swapped pair would
    // not be found.
    int at = 0;
    for (int a = 0; a < i; ++a)
        at += s.numex[a];
    for (int k = 0; k < s.numex[i]; ++k)
        if (s.natex[at + k] == j + 1)
            return true;
    return false;
}

// Periodic (or virtual-box) run with list cut-off `cutlist`, then the arrays of the layout with
// capacities far too small, so every build has to grow them.
void prepare(const Box& box, double cutlist, const System& s, int periodic = 1) {
    // The list code works on global state, so what an earlier test left is reset before this run's
    // values go in. A test that wants another flag, such as nogrdptrs, must set it after this
    // call.
    run_options::boxi.ifbox = box.ifbox;
    ewald::ewcntrl = {};
    ewald::ewcntrl.periodic = periodic;
    ewald::nogrd_flags = {};
    ewald::ew_upd = {};
    ewald::ew_upd.nbflag = 1;
    ewald::fill_ucell(box.a, box.b, box.c, box.alpha, box.beta, box.gamma);
    // The three lengths must agree: cutlist = cutoffnb + skinnb, for example 10 = 8 + 2.
    // SkinRule's moves of 0.99 and 1.01 A rest on this skin of 2 A.
    unitcell.skinnb = 2.0;
    unitcell.cutoffnb = cutlist - 2.0;
    unitcell.cutlist = cutlist;
    nb::dirpars = {};
    nb::dirpars.nghb = 25;
    nb::dirpars.max_cells = 1;
    nb::dirpars.list_capacity = 16;
    // Room for two mask entries per listed exclusion. It is set before load_list_mask, which is
    // given this capacity.
    nb::dirpars.mask_capacity = 2 * static_cast<int>(s.natex.size());
    nb::ipgm = 0;
    nb::nblist_allocate(s.natom, s.ntypes);
    // The same length as list_capacity above; the two have to stay equal, and the brute-force test
    // checks that they still are after the list has grown.
    nb::ipairs.assign(16, 0);
    ewald::load_list_mask(s.numex, s.natex, s.natom, nb::dirpars.mask_capacity);
}

// The matrix holds the cell vectors one after another, so the result is f[0] * a + f[1] * b + f[2]
// * c. This turns fractional into Cartesian coordinates when m is ucell.
Vec3 times(const Mat3& m, const Vec3& f) {
    Vec3 r{};
    for (int k = 0; k < 3; ++k)
        r[k] = m[k] * f[0] + m[3 + k] * f[1] + m[6 + k] * f[2];
    return r;
}

// Shortest r_j - r_i over all images, by search around the rounded fractional difference.
Vec3 min_image(const System& s, int i, int j, bool periodic) {
    Vec3 d{};
    for (int k = 0; k < 3; ++k)
        d[k] = s.crd[3 * j + k] - s.crd[3 * i + k];
    if (!periodic)
        return d;
    // Triple k of recip gives fraction k as a dot product with the Cartesian difference, the
    // inverse of times() with ucell.
    const Mat3& rc = unitcell.recip;
    Vec3 f{};
    for (int k = 0; k < 3; ++k) {
        f[k] = d[0] * rc[3 * k] + d[1] * rc[3 * k + 1] + d[2] * rc[3 * k + 2];
        // Leaves each fraction between -0.5 and 0.5. In a rectangular cell that is already the
        // nearest image; in a skewed one a neighbouring image can be nearer, hence the search over
        // 27 shifts below.
        f[k] -= std::round(f[k]);
    }
    Vec3 best{};
    double best2 = 1e300;
    for (int u = -1; u <= 1; ++u)
        for (int v = -1; v <= 1; ++v)
            for (int w = -1; w <= 1; ++w) {
                const Vec3 r = times(unitcell.ucell, {f[0] + u, f[1] + v, f[2] + w});
                const double r2 = ewald::dot(r, r);
                // Strictly less, so of two images at the same distance the first one met is kept.
                if (r2 < best2) {
                    best2 = r2;
                    best = r;
                }
            }
    return best;
}

using Pair_map = std::map<std::pair<int, int>, Vec3>; // (lower, higher) 0-based -> r_hi - r_lo

// The reference the packed list is held against. It uses no grid, just every pair i < j, so its
// keys come out ordered with the lower atom first.
Pair_map brute_force(const System& s, double cut, bool periodic) {
    Pair_map pairs;
    for (int i = 0; i < s.natom; ++i)
        for (int j = i + 1; j < s.natom; ++j) {
            // Frozen atoms drop a pair only when both are frozen; a frozen atom and a moving one
            // still form a pair.
            if (excluded(s, i, j) || ((s.ibelly & 1) && s.belly[i] == 0 && s.belly[j] == 0))
                continue;
            const Vec3 d = min_image(s, i, j, periodic);
            // Strict, as the list is: a pair at exactly the cut-off is left out, which the
            // two-atom case at 10 A also expects.
            if (ewald::dot(d, d) < cut * cut)
                pairs[{i, j}] = d;
        }
    return pairs;
}

// Walks the packed list in grid order; every pair must appear once, in its class, with the
// separation its translation code gives.
Pair_map walk_list(const System& s) {
    Pair_map pairs;
    // One running position through the whole of ipairs. The list stores no start per atom, so the
    // entries are found only by visiting the images in the order they were packed and adding up
    // the counts.
    std::size_t at = 0;
    for (int c = 1; c <= nb::dirpars.num_cells; ++c) {
        // The image range of a cell is read only when the cell holds images.
        if (nb::numimg[c - 1] == 0)
            continue;
        // Image numbers are 1-based and the range includes its upper end. bckptr turns an image
        // number into a 1-based atom number.
        for (int k = nb::nlogrid[c - 1]; k <= nb::nhigrid[c - 1]; ++k) {
            const int i = nb::bckptr[k - 1];
            // The counts are stored by atom, not by image. The first numvdw entries of an atom are
            // its ordinary pairs, the numhbnd after them its 10-12 pairs.
            const int n = nb::numvdw[i - 1] + nb::numhbnd[i - 1];
            for (int e = 0; e < n; ++e, ++at) {
                // at() throws if the counts lead past the end of the array, so wrong counts do not
                // read stray memory.
                const std::uint32_t entry = nb::ipairs.at(at);
                const int kk = static_cast<int>(nb::entry_image(entry));
                const int t = static_cast<int>(nb::entry_code(entry));
                // The codes expected in this file follow 5 + u + 3v + 9w for a shift of u, v, w
                // cell vectors: 5 is no shift, 6 is +A, 2 is -B, 14 is +C. With u and v from -1 to
                // 1 and w 0 or 1 they span 1 to 18.
                EXPECT_TRUE(t >= 1 && t <= 18) << "code " << t;
                const int j = nb::bckptr[kk - 1];
                Vec3 d{};
                for (int q = 0; q < 3; ++q)
                    d[q] = nb::imagcrds[3 * (kk - 1) + q] + nb::tranvec[3 * (t - 1) + q] -
                           nb::imagcrds[3 * (k - 1) + q];
                const bool hbond = s.ico[s.ntypes * (s.iac[i - 1] - 1) + s.iac[j - 1] - 1] < 0;
                // The sign in the type table must agree with the entry's place: the 10-12 pairs
                // begin at position numvdw of the atom's entries.
                EXPECT_EQ(hbond, e >= nb::numvdw[i - 1]) << "class of pair " << i << "," << j;
                const std::pair<int, int> key{std::min(i, j) - 1, std::max(i, j) - 1};
                // The entry runs from the home atom i to j. The map wants lower to higher atom, so
                // the vector is turned round when i is the higher one.
                if (i > j)
                    d = {-d[0], -d[1], -d[2]};
                // emplace refuses a key that is already there, which is how a pair listed from
                // both its atoms or through two images shows up.
                EXPECT_TRUE(pairs.emplace(key, d).second)
                    << "pair " << key.first + 1 << "," << key.second + 1 << " listed twice";
            }
        }
    }
    // The atoms' counts must use up the list exactly; a different total means entries that belong
    // to no atom or counts that are too high.
    EXPECT_EQ(static_cast<int>(at), nb::list_tot);
    return pairs;
}

// Checks both ways: the first loop finds pairs the list lacks and separations to the wrong image,
// the second finds pairs it should not hold. Equal sizes alone would let one missing and one extra
// pair cancel.
void expect_same_pairs(const Pair_map& want, const Pair_map& got) {
    EXPECT_EQ(want.size(), got.size());
    for (const auto& [key, d] : want) {
        const auto it = got.find(key);
        if (it == got.end()) {
            ADD_FAILURE() << "pair " << key.first + 1 << "," << key.second + 1 << " missing";
            continue;
        }
        for (int q = 0; q < 3; ++q)
            EXPECT_NEAR(it->second[q], d[q], 1e-9)
                << "separation of " << key.first + 1 << "," << key.second + 1;
    }
    for (const auto& [key, d] : got)
        EXPECT_TRUE(want.count(key)) << "pair " << key.first + 1 << "," << key.second + 1
                                     << " listed beyond the cut-off or excluded";
}

// Atoms at random fractional positions from -0.6 to 1.6 cell vectors, so that most need
// wrapping, plus atoms on the planes s = -0.5 and s = +0.5.
System random_system(int natom, unsigned seed) {
    // Positions are made from the current unit cell, so fill_ucell must have run for the wanted
    // box before this is called. The fixed seed gives the same atoms on every run.
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(-0.6, 1.6);
    std::vector<double> crd;
    for (int i = 0; i < natom; ++i) {
        const Vec3 f{u(gen), u(gen), u(gen)};
        Vec3 r = times(unitcell.ucell, f);
        // Atoms 5, 102, 199 and so on (0-based) lie on the x face at -0.5 and the z face at +0.5
        // at once, where a rounding slip would put them outside the grid.
        if (i % 97 == 5)
            r = times(unitcell.ucell, {-0.5, f[1], 0.5});
        crd.insert(crd.end(), r.begin(), r.end());
    }
    return molecules(crd);
}

TEST(PairList, EqualsBruteForceMinimumImagePairs) {
    // The angle whose cosine is -1/3, in degrees, which all three angles of a truncated
    // octahedron's cell have.
    const double to = 109.4712206344907;
    struct Case {
        const char* name;
        Box box;
        int natom;
        bool belly;
    };
    const Case cases[] = {
        {"cubic", {32, 32, 32, 90, 90, 90, 1}, 1500, false},
        {"triclinic", {31, 34, 37, 78, 84, 97, 3}, 1500, false},
        {"truncated octahedron", {44, 44, 44, to, to, to, 2}, 1500, false},
        {"cell that just holds the cut-off: 5 subcells", {20, 20, 20, 90, 90, 90, 1}, 600, false},
        {"triclinic with frozen atoms", {31, 34, 37, 78, 84, 97, 3}, 900, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Needed ahead of prepare, which sets the same cell again, because random_system places
        // its atoms with it.
        ewald::fill_ucell(c.box.a, c.box.b, c.box.c, c.box.alpha, c.box.beta, c.box.gamma);
        System s = random_system(c.natom, 17);
        if (c.belly) {
            s.ibelly = 1;
            // Every other atom is frozen, so molecules mix frozen and moving atoms and a good part
            // of the pairs is dropped.
            for (int i = 0; i < s.natom; ++i)
                s.belly[i] = i % 2;
        }
        prepare(c.box, 10.0, s);
        const Pair_map want = brute_force(s, 10.0, true);
        // Keeps the comparison from passing on a nearly empty set.
        ASSERT_GT(want.size(), 1000u);
        // Built on threads, the list is the one-thread list entry for entry.
        std::vector<std::uint32_t> first_list;
        std::vector<std::int32_t> first_counts;
        // The one-thread pass has to come first: it fills first_list and first_counts, which the
        // later passes are compared with.
        for (int threads : kestro::testing::thread_counts({1, 4})) {
            SCOPED_TRACE(std::to_string(threads) + " threads");
            threads::set_count(threads);
            nb::build_list(s.crd, s.rules(), s.natom, nb::ipairs);
            expect_same_pairs(want, walk_list(s));
            EXPECT_EQ(nb::dirpars.list_capacity, static_cast<int>(nb::ipairs.size()));
            // Only the first list_tot entries are the list; the array may be longer, and what lies
            // behind them is not compared.
            std::vector<std::uint32_t> list(nb::ipairs.begin(), nb::ipairs.begin() + nb::list_tot);
            // Pair counts of both classes and the mygrdlist flags are joined into one vector, so a
            // single comparison covers all three.
            std::vector<std::int32_t> counts(nb::numvdw.begin(), nb::numvdw.begin() + s.natom);
            counts.insert(counts.end(), nb::numhbnd.begin(), nb::numhbnd.begin() + s.natom);
            counts.insert(counts.end(), nb::mygrdlist.begin(), nb::mygrdlist.begin() + s.natom);
            if (threads == 1) {
                first_list = list;
                first_counts = counts;
            } else {
                EXPECT_EQ(list, first_list);
                EXPECT_EQ(counts, first_counts);
            }
        }
        // The thread count is shared by the whole process; later tests start from one thread.
        threads::set_count(1);
    }
}

TEST(PairList, VirtualBoxOfANonPeriodicRun) {
    struct Case {
        const char* name;
        int gridpointers_off;
    };
    // The build must find the same pairs with the tables of neighbouring subcells and without
    // them. Switching them off is allowed only without periodicity, as
    // PeriodicRunWithoutNeighbourTablesIsRefused shows.
    for (const Case& c : {Case{"neighbour tables", 0}, Case{"no neighbour tables", 1}}) {
        SCOPED_TRACE(c.name);
        std::mt19937 gen(5);
        std::uniform_real_distribution<double> u(-20.0, 20.0);
        std::vector<double> crd(3 * 900);
        for (double& x : crd)
            x = u(gen);
        const System s = molecules(crd);
        // The last argument makes the run non-periodic, and brute_force below then takes plain
        // differences without any image.
        prepare({100, 100, 100, 90, 90, 90, 0}, 9.0, s, 0);
        // Atoms span at most 40 A per axis, so images 50 A apart stay at least 10 A away from one
        // another, beyond the 9 A cut-off: no pair through a face can slip in.
        run_options::boxr.virtual_box = {50, 50, 50};
        // Set after prepare, which clears these flags.
        ewald::nogrd_flags.nogrdptrs = c.gridpointers_off;
        nb::build_list(s.crd, s.rules(), s.natom, nb::ipairs);
        expect_same_pairs(brute_force(s, 9.0, false), walk_list(s));
    }
}

// Two-atom fixtures in a 32 A cube with cutlist 10 (9 subcells per axis); no exclusions.
struct Pair_fixture {
    System s;
    void build(const std::vector<double>& crd) {
        s = molecules(crd);
        // Replaces the molecule exclusions with one placeholder per atom, so neighbouring atoms do
        // form pairs. It has to precede prepare, which loads the exclusion mask from these arrays.
        // The types stay 1, 2, 2.
        s.numex.assign(s.natom, 1);
        s.natex.assign(s.natom, 0);
        prepare({32, 32, 32, 90, 90, 90, 1}, 10.0, s);
        nb::build_list(s.crd, s.rules(), s.natom, nb::ipairs);
    }
};

TEST(PairList, TwoAtomCases) {
    struct Case {
        const char* name;
        std::vector<double> crd;
        int entries;
        int home_atom; // atom whose sublist holds the entry
        int code;
    };
    // In the first case atom 2 at -15.5 is seen at 16.5 through +A, 1 A from atom 1, so the entry
    // sits under atom 1. In the last case atom 1 at z = -15 appears at 17 through +C, so it is
    // listed under atom 2.
    const Case cases[] = {
        {"across the x face: listed under the last column with +A",
         {15.5, 0, 0, -15.5, 0, 0},
         1,
         1,
         6},
        {"same subcell: under the lower atom", {1.0, 1.0, 1.0, 1.5, 1.0, 1.0}, 1, 1, 5},
        {"exactly at cutlist: not listed", {1.0, 0, 0, 11.0, 0, 0}, 0, 0, 0},
        {"just inside cutlist", {1.0, 0, 0, 10.999, 0, 0}, 1, 1, 5},
        {"across the z face: +C", {0, 0, -15.0, 0, 0, 15.0}, 1, 2, 14},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pair_fixture f;
        f.build(c.crd);
        ASSERT_EQ(nb::list_tot, c.entries);
        // With no entry there is no home atom either: home_atom is 0 and would index before the
        // arrays.
        if (c.entries == 0)
            continue;
        // Both classes are added because atoms 1 and 2 have types 1 and 2, which makes their entry
        // a 10-12 pair.
        EXPECT_EQ(nb::numvdw[c.home_atom - 1] + nb::numhbnd[c.home_atom - 1], 1);
        EXPECT_EQ(static_cast<int>(nb::entry_code(nb::ipairs[0])), c.code);
        expect_same_pairs(brute_force(f.s, 10.0, true), walk_list(f.s));
    }
}

TEST(PairList, HalfFractionMapsIntoTheGrid) {
    // x = -16 and x = +16 are fractional -0.5 and +0.5 of a 32 A cube: both land in subcell 0.
    Pair_fixture f;
    f.build({-16.0, 0.0, 0.0, 16.0, 0.0, 0.0});
    for (int i = 0; i < 2; ++i) {
        // The range is half open: +0.5 becomes -0.5, so both atoms get the same fraction, exactly.
        EXPECT_EQ(nb::fraccrd[3 * i], -0.5) << "atom " << i + 1;
        // atmcell is 1-based with x running fastest, so the remainder is the x column.
        EXPECT_EQ((nb::atmcell[i] - 1) % nb::dirpars.nucgrd1, 0) << "atom " << i + 1;
    }
    // Image coordinates start at the cell corner: 32 * (-0.5 + 0.5) = 0.
    EXPECT_EQ(nb::imagcrds[0], 0.0);
}

// The wrap into [-0.5, 0.5) and the image shifts between builds must round as the library's
// round does, bit for bit, halves and the sign of zero included.
TEST(PairList, WrapAndShiftRoundHalvesAwayFromZero) {
    // The second line is for negative halves. 0.5 rounds to 1 and gives -0.5 at once, but -1.5
    // rounds to -2 and leaves +0.5, which has to move to -0.5 to stay below the upper end.
    const auto wrapped = [](double v) {
        v -= std::round(v);
        return v >= 0.5 ? v - 1.0 : v;
    };
    // Compares the bytes, since == takes 0.0 and -0.0 as equal.
    const auto same_bits = [](double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; };
    // x in a 32 A cube: fractional +-0.5, +-1.5, 2.5, +-0, just below a half, huge values.
    const std::vector<double> xs{16.0,
                                 -16.0,
                                 48.0,
                                 -48.0,
                                 80.0,
                                 -80.0,
                                 0.0,
                                 -0.0,
                                 std::nextafter(16.0, 0.0),
                                 -std::nextafter(16.0, 0.0),
                                 24.0,
                                 -24.0,
                                 1e20,
                                 -3e17,
                                 7.75};
    std::vector<double> crd;
    for (double x : xs)
        crd.insert(crd.end(), {x, 0.5 * x, -x});
    prepare({32, 32, 32, 90, 90, 90, 1}, 10.0, molecules(crd));
    const int n = static_cast<int>(xs.size());
    nb::map_coords(crd, n, unitcell.recip);
    for (int i = 0; i < 3 * n; ++i) {
        // In a cube only the diagonal of recip counts, elements 0, 4 and 8 for x, y and z, so one
        // product gives the fraction.
        const double want = wrapped(crd[i] * unitcell.recip[4 * (i % 3)]);
        EXPECT_TRUE(same_bits(nb::fraccrd[i], want))
            << "coordinate " << crd[i] << ": " << nb::fraccrd[i] << " for " << want;
    }
    // Shifts between builds: the saved fractions half a cell and more away. The images in
    // reverse atom order, the last image not listed: its atom keeps its saved fractions.
    for (int i = 0; i < 3 * n; ++i)
        nb::savfrac[i] = nb::fraccrd[i] + (i % 4 == 0 ? 0.5 : (i % 4 == 1 ? -1.5 : 0.25 * i));
    // adjust_imagcrds overwrites savfrac, so the old values are copied for the expected
    // differences.
    std::vector<double> saved(nb::savfrac.begin(), nb::savfrac.begin() + 3 * n);
    std::fill_n(nb::mygrdlist.begin(), n, 1);
    nb::mygrdlist[n - 1] = 0;
    for (int k = 0; k < n; ++k)
        nb::bckptr[k] = n - k;
    // A value no image in the cell can have, so an image that was not written can be told from one
    // that was.
    std::fill_n(nb::imagcrds.begin(), 3 * n, -1.0);
    nb::adjust_imagcrds(crd, n);
    // Starts from the second atom through the + 3 below. The first atom belongs to the last image,
    // which is not listed, and is checked after the loop.
    for (int i = 0; i < 3 * (n - 1); ++i) {
        double d = nb::fraccrd[i + 3] - saved[i + 3];
        d -= std::round(d);
        EXPECT_TRUE(same_bits(nb::dfrac[i + 3], d))
            << "coordinate " << i + 3 << ": " << nb::dfrac[i + 3] << " for " << d;
        // Image k of atom n - k sits at the atom's saved fractions plus a half cell.
        const int k = i / 3, atom = n - 1 - k;
        // With 15 atoms image 0 is atom 14 and image 13 is atom 1 (0-based). The saved fractions
        // are read after the call, so this also checks that they were moved along with the image.
        EXPECT_EQ(nb::imagcrds[3 * k + i % 3], 32.0 * (nb::savfrac[3 * atom + i % 3] + 0.5))
            << "image " << k;
    }
    EXPECT_EQ(nb::savfrac[0], saved[0]);
    EXPECT_EQ(nb::imagcrds[3 * (n - 1)], -1.0);
}

// The image update with the fractional coordinates mapped in its own pass gives what the two
// calls give, bit for bit, in rectangular and triclinic cells, on every vector target, on one
// and on several threads.
TEST(PairList, MappingInTheImagePassEqualsMappingFirst) {
    const Box cells[] = {{32, 32, 32, 90, 90, 90, 1}, {31, 34, 37, 78, 84, 97, 3}};
    std::string message;
    for (const std::string& target : simd::supported_targets())
        for (const Box& cell : cells) {
            ASSERT_TRUE(simd::force_target(target, message)) << message;
            for (int nthreads : kestro::testing::thread_counts({1, 3})) {
                SCOPED_TRACE(target + ", alpha " + std::to_string(cell.alpha) + ", " +
                             std::to_string(nthreads) + " threads");
                threads::set_count(nthreads);
                std::mt19937 gen(5);
                std::uniform_real_distribution<double> u(-20.0, 20.0);
                std::vector<double> crd(3 * 3000);
                for (double& c : crd)
                    c = u(gen);
                const System s = molecules(crd);
                prepare(cell, 10.0, s);
                nb::build_list(s.crd, s.rules(), s.natom, nb::ipairs);
                // Moved since the build, some across the cell's faces; the first atoms at halves
                // of the cell, signed zeros and huge values; saved fractions half a cell and more
                // away; two atoms without an image in the list.
                for (double& c : crd)
                    c += 0.1 * u(gen);
                const double odd[] = {16.0, -16.0, 48.0,  -48.0, 0.0,
                                      -0.0, 24.0,  -24.0, 1e20,  -3e17};
                // Fills the first ten atoms: the ten odd values as they are, then halved, then
                // with the sign turned.
                for (int k = 0; k < 30; ++k)
                    crd[k] = odd[k % 10] * (k < 10 ? 1.0 : (k < 20 ? 0.5 : -1.0));
                for (std::size_t k = 0; k < 3 * 40; ++k)
                    nb::savfrac[k] += k % 4 == 0 ? 0.5 : (k % 4 == 1 ? -1.5 : 0.25 * k);
                for (int k : {100, 2000})
                    nb::mygrdlist[k] = 0;
                // Both arrays are changed by an image update. Each road below has to start from
                // this same state or the results could not agree bit for bit.
                const std::vector<double> saved = nb::savfrac, images_before = nb::imagcrds;
                // The reference road: the mapping must come first, since the image update works
                // from the new fractions in fraccrd.
                nb::map_coords(crd, s.natom, unitcell.recip);
                nb::adjust_imagcrds(crd, s.natom);
                const std::vector<double> frac = nb::fraccrd, image = nb::imagcrds,
                                          dfrac = nb::dfrac, savfrac = nb::savfrac;
                std::copy(saved.begin(), saved.end(), nb::savfrac.begin());
                // 7.0 lies outside the wrapped range, so fractions left over from the first road
                // cannot pass for new ones.
                std::fill(nb::fraccrd.begin(), nb::fraccrd.end(), 7.0);
                nb::imagcrds = images_before;
                bool on_grid = true;
                nb::map_and_adjust_imagcrds(crd, s.natom, unitcell.recip, &on_grid);
                // The huge positions are off the mesh's grid; without them every atom is on it,
                // as the mesh's own check finds.
                EXPECT_FALSE(on_grid);
                EXPECT_GE(
                    ew_bspline::first_atom_off_grid(s.natom, crd.data(), unitcell.recip.data()), 0);
                // A huge coordinate of either sign becomes +1e9, which is still far outside the
                // cell but counts as on the grid.
                std::vector<double> near = crd;
                for (double& c : near)
                    if (std::abs(c) > 1e9)
                        c = 1e9;
                nb::map_and_adjust_imagcrds(near, s.natom, unitcell.recip, &on_grid);
                EXPECT_TRUE(on_grid);
                EXPECT_EQ(
                    ew_bspline::first_atom_off_grid(s.natom, near.data(), unitcell.recip.data()),
                    -1);
                // The call with the clipped positions moved the saved fractions and the images
                // again, so both are put back. This time the grid check is left out, and the
                // results must be the same as those of the two calls.
                std::copy(saved.begin(), saved.end(), nb::savfrac.begin());
                nb::imagcrds = images_before;
                nb::map_and_adjust_imagcrds(crd, s.natom, unitcell.recip);
                const auto same_bits = [](const std::vector<double>& a,
                                          const std::vector<double>& b) {
                    return a.size() == b.size() &&
                           std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
                };
                EXPECT_TRUE(same_bits(nb::fraccrd, frac));
                EXPECT_TRUE(same_bits(nb::imagcrds, image));
                EXPECT_TRUE(same_bits(nb::dfrac, dfrac));
                EXPECT_TRUE(same_bits(nb::savfrac, savfrac));
            }
        }
    simd::force_target("", message);
    threads::set_count(1);
}

TEST(PairList, ImagesFollowTheirAtomsAcrossTheBoundary) {
    Pair_fixture f;
    f.build({15.9, 0.0, 0.0, 12.0, 0.0, 0.0});
    // The 0-based place of atom 1's image; the build decides the order of images, so it is looked
    // up.
    const int k = std::find(nb::bckptr.begin(), nb::bckptr.end(), 1) - nb::bckptr.begin();
    EXPECT_NEAR(nb::imagcrds[3 * k], 31.9, 1e-12);
    // Wrapping makes the fraction -0.496875, but the image must move on to 32.1 and not jump to
    // 0.1, as the list's translation codes belong to the old image. The change is -0.99375, less
    // its rounded value -1, which gives 0.00625 = 0.2 / 32.
    f.s.crd[0] = 16.1; // now fractional -0.497 in the primary cell
    nb::map_coords(f.s.crd, 2, unitcell.recip);
    nb::adjust_imagcrds(f.s.crd, 2);
    EXPECT_NEAR(nb::imagcrds[3 * k], 32.1, 1e-12);
    EXPECT_NEAR(nb::dfrac[0], 0.2 / 32.0, 1e-12);
}

TEST(PairList, GridCountsAndReport) {
    const System s = molecules({0, 0, 0});
    prepare({45, 45, 45, 90, 90, 90, 1}, 10.0, s);
    testing::Unit_capture log(6);
    int nogrdptrs = 0;
    nb::setup_grids(1, nogrdptrs, 1);
    // Three subcells must reach past the list cut-off: 45 / 13 * 3 = 10.385 does for 10 A, while
    // 14 subcells would reach just 9.643.
    EXPECT_EQ(nb::dirpars.nucgrd1, 13);
    EXPECT_EQ(log.text(), "     Number of grids per unit cell in each dimension:\n"
                          "            13        13        13\n"
                          "     Unit cell edge lengths in each dimension:\n"
                          "        45.000    45.000    45.000\n"
                          "     Distance between parallel faces of unit cell:\n"
                          "        45.000    45.000    45.000\n"
                          "     Distance between faces of short range grid subcells:\n"
                          "         3.462     3.462     3.462\n"
                          "     Resulting cutoff from subcell neighborhoods is    10.385\n");
}

TEST(PairList, NeighbourRowsAndWrapCodes) {
    const System s = molecules({0, 0, 0});
    prepare({45, 45, 45, 90, 90, 90, 1}, 10.0, s); // 13 subcells per axis
    int nogrdptrs = 0;
    // The build's steps taken by hand, and in this order: the subcell counts, then room for that
    // many cells, then the range of cells to fill, then the tables.
    nb::setup_grids(1, nogrdptrs, 0);
    nb::ensure_cells(13 * 13 * 13);
    nb::myindexlo = 1;
    nb::myindexhi = 13 * 13 * 13;
    nb::grid_pointers(1, 0);
    struct Case {
        const char* name;
        int ix, iy, iz, row;
        int subcell_ix, subcell_iy, subcell_iz, cls, base;
    };
    // A row is a (y, z) offset in subcells, wrapped at 13: from y = 0 an offset of -3 gives 10,
    // from y = 12 an offset of 3 gives 2. base is the row's translation code, 5 for none and 8 for
    // +B. cls is 1 in mid-row here and takes other values near the x faces.
    const Case cases[] = {
        {"home row, last column", 12, 0, 0, 1, 12, 0, 0, 4, 5},
        {"home row, third column from the end", 10, 0, 0, 1, 10, 0, 0, 2, 5},
        {"row (1,0), first column", 0, 0, 0, 2, 0, 1, 0, 7, 5},
        {"row (1,0), last column", 12, 0, 0, 2, 12, 1, 0, 10, 5},
        {"row (1,0) from the last y row wraps with +B", 6, 12, 0, 2, 6, 0, 0, 1, 8},
        {"row (-3,1) from the first y row wraps with -B", 6, 0, 5, 5, 6, 10, 6, 1, 2},
        {"row (3,3) from the corner wraps with +B+C", 6, 12, 12, 25, 6, 2, 2, 1, 17},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // For the corner case this is 6 + 13 * 12 + 169 * 12 = 2190.
        const int h = c.ix + 13 * c.iy + 169 * c.iz; // 0-based
        // A cell has 26 numbers in nghbptr, the count and then its 25 rows, but only 25 in
        // nghtran, which is why the row index is shifted by one there.
        EXPECT_EQ(nb::nghbptr[26 * h], 25);
        EXPECT_EQ(nb::nghbptr[26 * h + c.row],
                  1 + c.subcell_ix + 13 * c.subcell_iy + 169 * c.subcell_iz);
        // Two numbers in one: the last column of the home row gives 256 * 4 + 5 = 1029.
        EXPECT_EQ(nb::nghtran[25 * h + c.row - 1], 256 * c.cls + c.base);
    }
}

TEST(PairList, CellTooSmallForTheCutOffIsRefused) {
    struct Case {
        const char* name;
        bool box_change;
    };
    for (const Case& c : {Case{"at set-up", false}, Case{"after a box change", true}}) {
        SCOPED_TRACE(c.name);
        Pair_fixture f;
        // A build in a 32 A cube first, so the list cut-off of 10 A and the arrays are in place
        // when the cell shrinks. The capture starts after it.
        f.build({1.0, 0, 0, 2.0, 0, 0});
        testing::Unit_capture log(6);
        int status = 0;
        if (c.box_change) {
            Mat3 m{};
            // A 19 A cube has an inscribed sphere of 9.5 A, less than the 10 A cut-off. The other
            // route below sets the same cell, so both must print the same report.
            m[0] = m[4] = m[8] = 19.0;
            ewald::new_ucell_gen(m);
            status = testing::exit_status_of([] { nb::fill_tranvec(); });
        } else {
            ewald::fill_ucell(19, 19, 19, 90, 90, 90);
            status = testing::exit_status_of(
                [&] { nb::build_list(f.s.crd, f.s.rules(), 2, nb::ipairs); });
        }
        EXPECT_EQ(status, 1);
        EXPECT_EQ(log.text(),
                  " Pair list: the cell is too small for the list cut-off\n"
                  " cell lengths (A)        =     19.0000     19.0000     19.0000\n"
                  " face widths (A)         =     19.0000     19.0000     19.0000\n"
                  " inscribed sphere (A)    =      9.5000   cutlist (A) =     10.0000\n"
                  " -- the cell is the box of the coordinates or restart file; cutlist is cut + "
                  "skinnb of the options\n");
    }
}

TEST(PairList, PeriodicRunWithoutNeighbourTablesIsRefused) {
    Pair_fixture f;
    f.build({1.0, 0, 0, 2.0, 0, 0});
    // After f.build, whose prepare clears the flag.
    ewald::nogrd_flags.nogrdptrs = 1;
    testing::Unit_capture log(6);
    EXPECT_EQ(testing::exit_status_of([&] { nb::build_list(f.s.crd, f.s.rules(), 2, nb::ipairs); }),
              1);
    EXPECT_NE(log.text().find("get_nb_list\n Cannot run nogrdptrs with ntb=1\n turn off nogrdptrs"),
              std::string::npos)
        << log.text();
}

// The list stays valid until an atom has moved half the skin, here 1 A, as two atoms may approach
// each other from both sides. With nbflag 0 the displacement is not looked at and ntnb alone
// decides.
TEST(PairList, SkinRule) {
    struct Case {
        const char* name;
        int nbflag, ntnb;
        double move;
        bool rebuilt;
    };
    const Case cases[] = {
        {"0.99 A with skin 2 keeps the list", 1, 0, 0.99, false},
        {"1.01 A with skin 2 rebuilds", 1, 0, 1.01, true},
        {"old logic with ntnb = 0 never rebuilds", 0, 0, 5.0, false},
        {"old logic with ntnb = 1 rebuilds", 0, 1, 0.0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pair_fixture f;
        f.build({1.0, 1.0, 1.0, 9.0, 1.0, 1.0, -5.0, -5.0, -5.0});
        // After the build, because prepare sets nbflag to 1.
        ewald::ew_upd.nbflag = c.nbflag;
        // The positions that the moves are measured from.
        nb::save_crds(3, f.s.crd);
        const int before = nb::list_tot;
        f.s.crd[3] += c.move; // the second atom moves away from the first: 8 -> 9 A or more
        bool first = false, update = false;
        int balance = 7;
        // The caller's forces and two values past them, cleared on every road.
        std::vector<double> cleared(3 * 3 + 2, 7.0);
        // With the 5 A move atom 2 ends 13 A from atom 1, beyond the cut-off, yet the old logic
        // with ntnb = 0 must leave the one entry in the list.
        nb::nonbond_list(f.s.crd, f.s.rules(), f.s.numex, f.s.natex, 3, {}, {}, nb::ipairs, c.ntnb,
                         balance, first, update, cleared);
        EXPECT_EQ(update, c.rebuilt);
        EXPECT_EQ(cleared, std::vector<double>(cleared.size(), 0.0));
        if (c.rebuilt)
            expect_same_pairs(brute_force(f.s, 10.0, true), walk_list(f.s));
        else
            EXPECT_EQ(nb::list_tot, before);
    }
}

// A position that is not finite has no cell: on any thread count the build stops naming the
// atom before the grid is indexed, and the skin check counts such an atom as moved.
TEST(PairList, APositionThatIsNotFiniteIsRefusedBeforeTheGrid) {
    struct Case {
        const char* name;
        double value;
        int coordinate;
        const char* said;
    };
    const Case cases[] = {
        {"NaN y", NAN, 1, " pair list: atom 700 at ("},
        {"infinite x", INFINITY, 0, " pair list: atom 700 at (inf, "},
        {"-infinite z", -INFINITY, 2, " pair list: atom 700 at ("},
    };
    const Box box{32, 32, 32, 90, 90, 90, 1};
    for (const Case& c : cases) {
        for (int threads : kestro::testing::thread_counts({1, 2, 3})) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(threads) + " threads");
            threads::set_count(threads);
            ewald::fill_ucell(box.a, box.b, box.c, box.alpha, box.beta, box.gamma);
            System s = random_system(1500, 17);
            prepare(box, 10.0, s);
            nb::build_list(s.crd, s.rules(), s.natom, nb::ipairs);
            // 3 * 699 is the x coordinate of atom 700, the 1-based number the message has to name.
            s.crd[3 * 699 + c.coordinate] = c.value;
            // Made anew for each case and thread count, so the text searched below comes from this
            // refusal.
            testing::Unit_capture log(6);
            EXPECT_EQ(testing::exit_status_of(
                          [&] { nb::build_list(s.crd, s.rules(), s.natom, nb::ipairs); }),
                      1);
            EXPECT_NE(log.text().find(c.said), std::string::npos) << log.text();
            EXPECT_NE(log.text().find("has a position that is not finite; no list can be built"),
                      std::string::npos)
                << log.text();
            // Through the skin check of a run's list update.
            ewald::ew_upd.nbflag = 1;
            bool first = false, update = false;
            int balance = 0;
            // ntnb is 0, so it is the skin check that has to ask for the rebuild. A comparison
            // with NaN is false, so a plain test for a move greater than the limit would keep the
            // old list.
            EXPECT_EQ(testing::exit_status_of([&] {
                          nb::nonbond_list(s.crd, s.rules(), s.numex, s.natex, s.natom, {}, {},
                                           nb::ipairs, 0, balance, first, update);
                      }),
                      1);
        }
    }
    threads::set_count(1);
}

} // namespace
} // namespace kestro

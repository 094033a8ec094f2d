// The PB set-up on small hand-built systems: charges, radii, the report, the pair-list
// capacity, the exclusion table, the focusing region, the refusals and set-up after release.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kestro/core/file_io_dat.h"
#include "kestro/core/run_options.h"
#include "lib/tests/unit_capture.h"
#include "solvix/pb_arrays.h"
#include "solvix/pb_init.h"
#include "solvix/pb_read.h"
#include "solvix/poisson_boltzmann.h"
#include "solvix/solvent_accessibility.h"

namespace {

using namespace kestro;
using namespace kestro::poisson_boltzmann;
namespace sa = kestro::solvent_accessibility;
using kestro::run_options::mdi;
using kestro::testing::exit_status_of;
using kestro::testing::Unit_capture;
using kestro::testing::Unit_input;

// The fixture's charges are written as multiples of this factor, so pb_init's results come back in
// electrons: the -0.2 * e given to atom 1 is expected as acrg(1) = -0.2.
constexpr double e = 18.2223; // engine charge per electron charge

// A system in the topology's own terms; pb_init sees it through Pb_topology.
struct System {
    // ntypes is the side of the square parm_index table and the upper limit of the entries in
    // type. The default 2 goes with a table of four entries, so a system with another number of
    // types has to replace all three.
    std::int32_t ntypes = 2;
    std::vector<std::int32_t> residue_pointer, type, parm_index, nexcl, excl, ibh, jbh, iba, jba,
        belly;
    std::vector<Word4> residue, name, atype;
    std::vector<double> charge, radii, cn1, cn2;

    // The atom count is the length of charge, so a test that resizes charge has to resize type,
    // nexcl, belly, name, atype and radii with it.
    std::int32_t natom() const { return static_cast<std::int32_t>(charge.size()); }
    std::int32_t nres() const { return static_cast<std::int32_t>(residue.size()); }
    Pb_topology topology() const {
        // The initialisers are positional and many neighbours share one vector type, so two
        // swapped entries would still compile and hand pb_init the wrong list.
        return {residue_pointer, type,    parm_index, nexcl, excl,   ibh,   jbh, iba, jba,
                belly,           residue, name,       atype, charge, radii, cn1, cn2};
    }
};

// C1 (CT) bonded to its hydrogen H1 and to O1 (O ), one residue MOL. Type 1 has A 1e6, B 1e3;
// type 2 (the hydrogen) no Lennard-Jones B.
System methanol_like(bool hydrogen_first = false) {
    System s;
    // Residue pointers are 1-based first atoms with one closing entry: 1 and 4 give the single
    // residue atoms 1 to 3.
    s.residue_pointer = {1, 4};
    s.type = {1, 2, 1};
    // Two types give a 2 x 2 table of 1-based positions in cn1 and cn2: the pair 1-1 uses entry 1,
    // both orders of 1-2 use entry 2, and 2-2 uses entry 3.
    s.parm_index = {1, 2, 2, 3};
    s.cn1 = {1e6, 0.0, 0.0};
    s.cn2 = {1e3, 0.0, 0.0};
    s.nexcl = {2, 1, 1};
    // Each atom lists only partners with higher numbers. Atom 1 takes the first two entries (2,
    // 3), atom 2 the next (3), and atom 3, which has none left, still owns one entry holding 0,
    // which is why nexcl ends in 1.
    s.excl = {2, 3, 3, 0};
    // Bond entries are coordinate offsets, 3 * (atom - 1), so 0 is atom 1, 3 is atom 2 and the 6
    // in jba is atom 3. The flag swaps the two ends of the C-H bond and leaves everything else
    // alone.
    s.ibh = {hydrogen_first ? 3 : 0};
    s.jbh = {hydrogen_first ? 0 : 3};
    s.iba = {0};
    s.jba = {6};
    s.belly = {0, 0, 0};
    s.residue = {Word4("MOL")};
    s.name = {Word4("C1"), Word4("H1"), Word4("O1")};
    s.atype = {Word4("CT"), Word4("HC"), Word4("O ")};
    s.charge = {-0.2 * e, 0.1 * e, -0.5 * e};
    s.radii = {1.7, 1.1, 1.5};
    return s;
}

// pb_read for a single-point run with `group`.
void options(const std::string& group, int inp = 0) {
    // These values are set before pb_read runs, since it takes them from the shared run options
    // and not from arguments. A test calls this before set_up, because pb_init works on the
    // options that pb_read left behind.
    mdi.imin = 1;
    mdi.maxcyc = 1;
    mdi.igb = 10;
    mdi.ipb = 1;
    mdi.inp = inp;
    std::unique_ptr<Unit_input> mdin;
    if (!group.empty())
        mdin = std::make_unique<Unit_input>(5, "title\n" + group + "\n");
    // The flag tells pb_read whether there is a &pb group on unit 5. It has to agree with whether
    // mdin was opened, and it is cleared again below so that the next call starts from no group.
    file_io_dat::mdin_pb = !group.empty();
    Unit_capture log(6);
    // exit_status_of gives -1 when the callable returned and the exit status when it ended the
    // run. A failed ASSERT leaves this helper only, and the calling test goes on.
    ASSERT_EQ(exit_status_of([] { pb_read(); }), -1) << log.text();
    file_io_dat::mdin_pb = false;
}

// status is -1 for a set-up that returned and 1 for one that pb_init refused; log is what it wrote
// to unit 6 either way.
struct Outcome {
    int status;
    std::string log;
};

Outcome set_up(const System& s, std::int32_t cap_kind = 0) {
    Unit_capture log(6);
    const Pb_topology t = s.topology();
    const int status = exit_status_of([&] {
        // The bond counts are the lengths of ibh and iba, so a test drops a kind of bond by
        // clearing its two vectors.
        pb_init(cap_kind, s.natom(), s.nres(), s.ntypes, static_cast<std::int32_t>(s.ibh.size()),
                static_cast<std::int32_t>(s.iba.size()), t);
    });
    return {status, log.text()};
}

class PbInit : public ::testing::Test {
protected:
    // The set-up lives in module arrays, not in the fixture. Without this release the next test's
    // pb_init would find them allocated and stop, as SetUpTwiceNeedsARelease shows.
    void TearDown() override { pb_free(); }
};

TEST_F(PbInit, ReportOfAThreeAtomSystem) {
    options("&pb npbverb=1 /");
    const Outcome o = set_up(methanol_like());
    ASSERT_EQ(o.status, -1) << o.log;
    // The ATM CRG/H column folds the hydrogen into its carbon, -0.2 + 0.1 = -0.1, and leaves 0 on
    // the hydrogen. GRP CRG then sums the bonded heavy atoms, -0.1 - 0.5 = -0.6, and shows that
    // sum on both. The last NP column is half the minimum distance, (2 * 1e6 / 1e3)^(1/6) / 2 =
    // 1.774768.
    EXPECT_EQ(o.log,
              "\n"
              "======== Implicit Solvent Initialization ========\n"
              "\n"
              "     Max Nonbonded Pairs:        5        5\n"
              "\n"
              " no. of atoms processed in PB initialization:     3\n"
              "  NUM  RESI  NAME  TYPE    CHARGE ATM CRG/H   GRP CRG   PB RADI   NP RADI\n"
              "    1  MOL   C1    CT   -0.200000 -0.100000 -0.600000  2.250000  1.774768\n"
              "    2  MOL   H1    HC    0.100000  0.000000  0.000000  0.000000  0.000000\n"
              "    3  MOL   O1    O    -0.500000 -0.500000 -0.600000  1.570000  1.774768\n"
              "\n"
              " total system charges (+/-) for PB       -0.6000        0.1000       -0.7000\n"
              " cavity_surften =        0.0378 cavity_offset =       -0.5692\n"
              "\n"
              "   SAS Surface: surface dots generated:    366\n");
    EXPECT_EQ(sa::maxsph, 366);
    EXPECT_NEAR(acrg(1), -0.2, 1e-15);
    EXPECT_NEAR(totcrg, -0.6, 1e-15);
    EXPECT_EQ(nocharge, 0);
    EXPECT_EQ(noradius, 0);
    // Half sigma and the minimum radius from each atom's own type pair; B = 0 gives 0.
    EXPECT_NEAR(sa::mdsig(1), 1.5811388300841895, 1e-15);
    EXPECT_NEAR(sa::rmin(3), 1.774768329877785, 1e-14);
    EXPECT_EQ(sa::mdsig(2), 0.0);
    EXPECT_EQ(sa::rmin(2), 0.0);
}

TEST_F(PbInit, NonpolarRadiusColumnAndFoldingOrder) {
    // use_rmin 0 prints half sigma; a C-H bond listed hydrogen first folds the same way.
    options("&pb npbverb=1, use_rmin=0 /", 2);
    const Outcome o = set_up(methanol_like(true));
    ASSERT_EQ(o.status, -1) << o.log;
    EXPECT_NE(o.log.find("    1  MOL   C1    CT   -0.200000 -0.100000 -0.600000  2.250000  "
                         "1.581139\n"),
              std::string::npos)
        << o.log;
}

TEST_F(PbInit, HydrogenHydrogenBondFoldsIntoTheSecondAndZeroesBoth) {
    options("&pb npbverb=1, radiopt=0 /");
    System s = methanol_like();
    // The type decides what counts as hydrogen, not the name: atom 1 is still called C1 but is
    // folded like H1 once its type is HW. Its -0.2 goes into atom 2, whose own column is then
    // zeroed too, so the -0.1 appears in neither line.
    s.atype = {Word4("HW"), Word4("HW"), Word4("OW")};
    s.ibh = {0};
    s.jbh = {3};
    s.iba.clear();
    s.jba.clear();
    const Outcome o = set_up(s);
    ASSERT_EQ(o.status, -1) << o.log;
    EXPECT_NE(o.log.find("    1  MOL   C1    HW   -0.200000  0.000000  0.000000  1.700000"),
              std::string::npos)
        << o.log;
    EXPECT_NE(o.log.find("    2  MOL   H1    HW    0.100000  0.000000  0.000000  1.100000"),
              std::string::npos);
}

TEST_F(PbInit, PairListCapacity) {
    std::int64_t bound = 0;
    {
        Unit_capture log(6);
        // The expected capacities fit natom * d^3 / 3 with d the root of the second argument: 1000
        // * 729 / 3 = 243000. The bound is natom^2 / 2 rounded up and caps the capacity, as it
        // does for 65535 atoms.
        EXPECT_EQ(pb_pair_capacity(1000, 81.0, bound), 243000);
        EXPECT_EQ(bound, 500000);
        EXPECT_EQ(pb_pair_capacity(65535, 99.9 * 99.9, bound), 2147418113);
        EXPECT_EQ(bound, 2147418113);
        EXPECT_EQ(log.text(), "");
    }
    Unit_capture log(6);
    // 65536^2 / 2 is 2147483648, one past the 32-bit limit, so the bound is clamped and the
    // warning written. The capacity itself still fits: 65536 * 125 / 3 is cut to 2730666.
    EXPECT_EQ(pb_pair_capacity(65536, 25.0, bound), 2730666);
    EXPECT_EQ(bound, 2147483647);
    EXPECT_EQ(log.text(), "SOLVIX Warning: natom**2 exceeds integer limit (2147483647).\n");
}

TEST_F(PbInit, ExclusionTableBothWays) {
    options("");
    ASSERT_EQ(set_up(methanol_like()).status, -1);
    // nshrt(i + 1) holds the end of atom i's block.
    EXPECT_EQ(nshrt(1), 0);
    EXPECT_EQ(nshrt(2), 2);
    EXPECT_EQ(nshrt(4), 4);
    // nex counts partners in both directions. Atom 3 lists nobody itself but is named by atoms 1
    // and 2, so it also has two; its 0 entry adds nothing.
    EXPECT_EQ(nex(1), 2);
    EXPECT_EQ(nex(2), 2);
    EXPECT_EQ(nex(3), 2);
    EXPECT_EQ(iex(1), 2);
    EXPECT_EQ(iex(2), 3);
    // iex gives each atom a block of max_exclusions slots, so atom 2's partners start at
    // max_exclusions + 1. They are 1, taken from atom 1's list, and 3, from its own.
    EXPECT_EQ(iex(max_exclusions + 1), 1);
    EXPECT_EQ(iex(max_exclusions + 2), 3);
    EXPECT_EQ(iex(2 * max_exclusions + 1), 1);
    EXPECT_EQ(iex(2 * max_exclusions + 2), 2);
    EXPECT_EQ(maxnba, 5);
    EXPECT_EQ(iar1pb.size(), 16);
}

TEST_F(PbInit, RadiusOptionsAndScales) {
    struct Case {
        const char* name;
        std::string group;
        std::vector<double> radii; // wanted radi
        std::string log;
    };
    const Case cases[] = {
        {"topology radii scaled for the named residue",
         "&pb radiopt=0, radiscale=1.2, "
         "protscale=0.5, radires='MOL' /",
         {1.7 * 1.2, 1.1 * 1.2, 1.5 * 1.2},
         ""},
        {"other residues take protscale",
         "&pb radiopt=0, radiscale=1.2, protscale=0.5, "
         "radires='LIG' /",
         {0.85, 0.55, 0.75},
         ""},
        {"no residue named: protscale for all",
         "&pb radiopt=0, radiscale=1.2, protscale=0.5 /",
         {0.85, 0.55, 0.75},
         "PB Warning in pb_init(): radiscale will be used as no ligand is selected\n"
         "PB Warning in pb_init(): Scale all atomic radii with protscale\n"},
        {"built-in radii times protscale", "&pb protscale=2 /", {4.5, 0.0, 3.14}, ""},
        {"visualisation radii", "&pb radiopt=2, protscale=2 /", {1.6, 1.1, 1.42}, ""},
    };
    // TearDown runs once per test and not once per case, so the loop releases the arrays itself
    // before the next set_up.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        options(c.group);
        const Outcome o = set_up(methanol_like());
        ASSERT_EQ(o.status, -1) << o.log;
        EXPECT_EQ(o.log, c.log);
        for (int i = 1; i <= 3; ++i)
            EXPECT_NEAR(sa::radi(i), c.radii[static_cast<std::size_t>(i - 1)], 1e-15) << i;
        pb_free();
    }
}

TEST_F(PbInit, ChargesAllZeroSwitchTheFiniteDifferencePartOff) {
    options("");
    System s = methanol_like();
    s.charge = {0, 0, 0};
    const Outcome o = set_up(s);
    // Charges that are all zero are no refusal: pb_init returns, reports it and raises nocharge.
    // Radii that are all zero end the run in RefusedSetUps.
    EXPECT_EQ(o.status, -1);
    EXPECT_EQ(o.log, " PB Info in pb_init(): Requested charges to be read in, but found none\n"
                     " PB Info in pb_init(): No PB calculation done\n \n");
    EXPECT_EQ(nocharge, 1);
}

TEST_F(PbInit, RefusedSetUps) {
    struct Case {
        const char* name;
        std::string group;
        int inp;
        // Each change is applied to a fresh system, so a case carries one defect. The limits are
        // tight: exclusion entries may be 0 to 3, and the bond entry 9 would be atom 9 / 3 + 1 =
        // 4.
        std::function<void(System&)> change;
        std::int32_t cap_kind;
        std::string log;
    };
    const Case cases[] = {
        {"topology radii all zero", "&pb radiopt=0 /", 1,
         [](System& s) {
             s.radii = {0, 0, 0};
         },
         0,
         " PB Bomb in pb_init(): Requested radi to be read in, but found none\n"
         " PB Bomb in pb_init(): No PB calculation done\n \n"
         " PB Bomb in pb_init(): No NP calculation done\n \n"},
        {"unknown radius option", "&pb radiopt=7 /", 0, [](System&) {}, 0,
         "PB Bomb in pb_init(): Unknown radi assigment option     7\n"
         "PB Bomb in pb_init(): No PB calculation done\n \n"},
        {"cap kind 6", "", 0, [](System&) {}, 6,
         " PB Bomb in pb_init(): cap kind 6 is not supported (0 to 5)\n"},
        {"atom type outside the types", "", 0, [](System& s) { s.type[1] = 3; }, 0,
         " PB Bomb in pb_init(): atom 2 has type 3, outside 1..2\n"},
        {"excluded atom past the atoms", "", 0, [](System& s) { s.excl[1] = 4; }, 0,
         " PB Bomb in pb_init(): excluded atom 4 at entry 2 is outside 0..3\n"},
        {"bond atom past the atoms", "", 0, [](System& s) { s.jba[0] = 9; }, 0,
         " PB Bomb in pb_init(): bond without hydrogen 1 names atom entry 9, outside the "
         "atoms\n"},
        {"short exclusion list", "", 0, [](System& s) { s.excl.pop_back(); }, 0,
         " PB Bomb in pb_init(): excluded_atoms_list holds 3 entries, 4 needed\n"},
        {"residue pointers out of order", "", 0,
         [](System& s) {
             s.residue_pointer = {2, 1};
         },
         0, " PB Bomb in pb_init(): residue pointer 2 is 1\n"},
        {"atom without a built-in radius", "", 0, [](System& s) { s.atype[2] = Word4("XX"); }, 0,
         "PB Bomb in pb_aaradi(): No radius assigned for atom     3  O1    XX  \n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        options(c.group, c.inp);
        System s = methanol_like();
        c.change(s);
        const Outcome o = set_up(s, c.cap_kind);
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.log, c.log);
        pb_free();
    }
}

TEST_F(PbInit, MoreThan64ExclusionPartnersRefused) {
    options("&pb radiopt=0 /");
    System s;
    const int n = 70;
    s.ntypes = 1;
    s.residue_pointer = {1, n + 1};
    s.type.assign(n, 1);
    s.parm_index = {1};
    s.cn1 = {0};
    s.cn2 = {0};
    s.nexcl.assign(n, 1);
    s.nexcl[0] = n - 1;
    for (int j = 2; j <= n; ++j)
        s.excl.push_back(j);
    // Atom 1 takes the 69 entries just pushed, and the other 69 atoms own one 0 entry each, which
    // makes 2 * 69 = 138 entries. The list is therefore long enough, and the run stops on the
    // partner limit alone.
    s.excl.resize(static_cast<std::size_t>(2 * (n - 1)), 0);
    s.belly.assign(n, 0);
    s.residue = {Word4("BIG")};
    s.name.assign(n, Word4("C"));
    s.atype.assign(n, Word4("CT"));
    s.charge.assign(n, 0.1);
    s.radii.assign(n, 1.5);
    const Outcome o = set_up(s);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.log, " PB Bomb in pb_init(): atom 1 has 69 exclusion partners, more than 64\n");
}

TEST_F(PbInit, SetUpTwiceNeedsARelease) {
    options("");
    ASSERT_EQ(set_up(methanol_like()).status, -1);
    const Outcome again = set_up(methanol_like());
    EXPECT_EQ(again.status, 1);
    // rfind with position 0 is a prefix test; what follows the first lines of the abort message is
    // not pinned.
    EXPECT_EQ(again.log.rfind("PB Bomb in pb_init(): Allocation aborted\n  5014  5014", 0), 0u)
        << again.log;
    pb_free();
    EXPECT_FALSE(acrg.allocated() || sa::radi.allocated() || iex.allocated());
    options("");
    const Outcome third = set_up(methanol_like());
    EXPECT_EQ(third.status, -1) << third.log;
}

TEST_F(PbInit, WaterCapRoadHasOnlyTheCapEntries) {
    options("&pb npbverb=1 /");
    const Outcome o = set_up(methanol_like(), 1);
    ASSERT_EQ(o.status, -1) << o.log;
    EXPECT_EQ(o.log.find("no. of atoms processed"), std::string::npos);
    EXPECT_EQ(sa::radi.size(), 1);
    EXPECT_EQ(sa::radip3.size(), 1);
    EXPECT_EQ(acrd.size(), 3 * 4);
    EXPECT_FALSE(sa::mdsig.allocated() || sa::scrd.allocated());
    EXPECT_EQ(nex(1), 2);
}

TEST_F(PbInit, WaterCapWithIonsAssignsAtomRadii) {
    // Its maps come from the atom surfaces, so every atom gets the radius of the uncapped set-up.
    options("");
    ASSERT_EQ(set_up(methanol_like()).status, -1);
    // The copy has to be taken before pb_free, which releases radi.
    const std::vector<double> uncapped(sa::radi.begin(), sa::radi.end());
    pb_free();
    options("");
    const Outcome o = set_up(methanol_like(), 2);
    ASSERT_EQ(o.status, -1) << o.log;
    EXPECT_EQ(std::vector<double>(sa::radi.begin(), sa::radi.end()), uncapped);
    EXPECT_EQ(acrd.size(), 3 * 3);
    EXPECT_TRUE(sa::mdsig.allocated() && sa::scrd.allocated());
}

TEST_F(PbInit, FocusingRegionFromTheMask) {
    options("&pb ligandmask=':2', eneopt=1, cutnb=8 /");
    System s = methanol_like();
    s.residue_pointer = {1, 3, 4};
    s.residue = {Word4("MOL"), Word4("LIG")};
    const Outcome o = set_up(s);
    ASSERT_EQ(o.status, -1) << o.log;
    EXPECT_EQ(o.log, " Focusing Mask :2 matches residue    1\n");
    EXPECT_EQ(liveflag(1), 0);
    EXPECT_EQ(liveflag(2), 0);
    // Residue 2 runs from pointer 3 up to the closing 4, so the mask :2 flags atom 3 alone.
    EXPECT_EQ(liveflag(3), 1);
    EXPECT_TRUE(realflag.allocated());

    pb_free();
    options("&pb xmin=-1, xmax=1, ymin=-1, ymax=1, zmin=-1, zmax=1, eneopt=1, cutnb=8 /");
    const Outcome box = set_up(s);
    EXPECT_EQ(box.status, -1);
    EXPECT_EQ(box.log, "");
    EXPECT_EQ(xmax, 1.0);

    pb_free();
    options("");
    // The ligand flag is raised by hand after pb_read, with neither a mask nor a box given, which
    // is the state pb_init refuses.
    ligand = 1;
    const Outcome neither = set_up(s);
    EXPECT_EQ(neither.status, 1);
    EXPECT_EQ(neither.log, "wrong ligand box\n");
}

} // namespace

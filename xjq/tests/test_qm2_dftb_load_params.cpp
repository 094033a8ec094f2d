// Loading hand-made Slater-Koster files: every value read back as written, the atom types, the
// orbital layout and electron count, the parameter directory rules and each refusal.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "lib/tests/unit_capture.h"
#include "xjq/qm2_dftb_load_params.h"
#include "xjq/tests/dftb_test_outcome.h"
#include "xjq/tests/dftb_test_tables.h"

namespace kestro {
namespace {

namespace m = qm2_dftb_module;
using dftb_test::File_shape;

// Fixture for tests that work on module-wide records: releasing them both before and after each
// test keeps a load, even one that stopped half-way, from leaking into the next. A test writes
// parameter files into dir, describes the atoms with region, runs the load through run and then
// reads the module records.
class Dftb_load : public ::testing::Test {
protected:
    void SetUp() override { dftb_test::release(); }
    void TearDown() override { dftb_test::release(); }
    testing::Scratch_folder folder{"dftb_load"};
    // Built from folder, so it has to stay declared after it: members are initialised in
    // declaration order.
    std::string dir = folder.path() + "/set";
};

using dftb_test::Outcome;
using dftb_test::run;

// Reads a type-pair table with 1-based type numbers. The first type runs fastest, so with four
// types the pair (2, 3) sits at 1 + 4 * 2 = 9. ntypes is read at the call, which makes this valid
// after a load.
double pair_value(const Allocatable<double>& a, int i, int j) {
    return a.data()[(i - 1) + m::ntypes * (j - 1)];
}

TEST_F(Dftb_load, HandMadeFilesReadBackExactly) {
    // C, H, C, O, S: carbon type 1, hydrogen 2, oxygen 3, sulfur 4.
    const std::vector<int> zs = {6, 1, 6, 8, 16};
    dftb_test::write_set(dir, {6, 1, 8, 16});
    dftb_test::region(zs, dir);
    // The charge of -1 adds one electron to the 21 valence electrons of the neutral atoms, which
    // gives the 22 checked below.
    qmmm_module::qmmm_nml.qmcharge = -1;
    // A status of -1 means the routine returned; a stop gives 1. The argument 0 asks for the
    // printed listing and 1 suppresses it.
    const Outcome o = run([] { qm2_dftb_load::qm2_dftb_load_params(0); });
    ASSERT_EQ(o.status, -1) << o.out;
    // Types are numbered in order of first appearance in zs, so the second carbon reuses type 1.
    const int type_z[] = {6, 1, 8, 16};
    EXPECT_EQ(qmmm_module::qmmm_struct.qm_type_count, 4);
    EXPECT_EQ((std::vector<int>(m::izp_str.izp.begin(), m::izp_str.izp.end())),
              (std::vector<int>{1, 2, 1, 3, 4}));
    // The value counts shells, and a type has its square in orbitals: 1 for hydrogen, 4 for carbon
    // and oxygen, 9 for sulfur.
    EXPECT_EQ((std::vector<int>(m::lmax.begin(), m::lmax.end())), (std::vector<int>{2, 1, 2, 3}));
    EXPECT_EQ(m::mol.sym(1), "C");
    EXPECT_EQ(m::mol.is_hydrogen(2), 1);
    EXPECT_EQ(m::mol.is_hydrogen(1), 0);
    for (int i = 1; i <= 4; ++i) {
        SCOPED_TRACE(i);
        const dftb_test::Atom_line line = dftb_test::atom_line(type_z[i - 1]);
        const double* a = line.v;
        // Three on-site energies are stored per type in file order, so type 2 takes elements 4 to
        // 6.
        EXPECT_EQ(m::sktab.skself(3 * (i - 1) + 1), a[0]);
        EXPECT_EQ(m::sktab.skself(3 * (i - 1) + 2), a[1]);
        EXPECT_EQ(m::sktab.skself(3 * (i - 1) + 3), a[2]);
        EXPECT_EQ(m::mcharge.uhub(i), a[6]);
        // The comparison is exact and floating-point sums depend on their order, so the terms are
        // added in this order here. The same holds for espin below, where each occupation a[7] to
        // a[9] multiplies its energy a[0] to a[2].
        EXPECT_EQ(m::mcharge.qzero(i), a[9] + a[8] + a[7]);
        EXPECT_EQ(m::espin(i), a[3] + a[7] * a[0] + a[8] * a[1] + a[9] * a[2]);
        for (int j = 1; j <= 4; ++j) {
            const int za = type_z[i - 1], zb = type_z[j - 1];
            EXPECT_EQ(pair_value(m::sktab.skdr, i, j), 0.02);
            EXPECT_EQ(m::sktab.skngrid.data()[(i - 1) + 4 * (j - 1)], 500);
            const std::int64_t pair = (i - 1) + 4 * (j - 1);
            // The first two rows, one in the middle and the last would reveal a shifted start, a
            // wrong stride or a short read.
            for (int row : {1, 2, 250, 500})
                for (int k = 0; k < 10; ++k) {
                    // Ten integrals per row and room for 1500 rows per pair, whatever the file
                    // holds. For k = 3, row 250 and pair 5 this is 3 + 10 * (249 + 7500) = 77493.
                    const std::int64_t at = k + 10 * ((row - 1) + 1500 * pair);
                    // Row 1 belongs to distance zero, so row 500 is at 9.98 and not at 10.
                    const double r = (row - 1) * 0.02;
                    ASSERT_EQ(m::sktab.skhtab.data()[at], dftb_test::model(k, false, za, zb, r));
                    ASSERT_EQ(m::sktab.skstab.data()[at], dftb_test::model(k, true, za, zb, r));
                }
            EXPECT_EQ(m::spltab.nspl.data()[pair], 3);
            EXPECT_EQ(m::spltab.splcut.data()[pair], 4.0);
            // The first head value depends on za and the third on zb, so swapped pairs would show:
            // C-H holds 0.56 and -0.01, H-C holds 0.51 and -0.06.
            EXPECT_EQ(m::spltab.splexp.data()[3 * pair], 0.5 + 0.01 * za);
            EXPECT_EQ(m::spltab.splexp.data()[3 * pair + 2], -0.01 * zb);
            // Each pair has room for 250 intervals: two bounds each make 500 values, six
            // coefficients each make 1500. range[0] is thus the start of the first interval and
            // range[5] the end of the third.
            const double* range = m::spltab.splint.data() + 500 * pair;
            const double* coef = m::spltab.splcoef.data() + 1500 * pair;
            EXPECT_EQ(range[0], 2.5);
            EXPECT_EQ(range[5], 4.0);
            EXPECT_EQ(coef[6 * 1 + 3], dftb_test::spline_value(za, zb, 1, 3));
            // The last interval is the one whose fourth and fifth order coefficients are used, so
            // its final coefficient is checked too.
            EXPECT_EQ(coef[6 * 2 + 5], dftb_test::spline_value(za, zb, 2, 5));
            EXPECT_EQ(m::sktab.skfile.data()[pair].str(),
                      dir + "/" + dftb_test::symbol(za) + "-" + dftb_test::symbol(zb) + ".skf");
        }
    }
    // Orbitals 4 + 1 + 4 + 4 + 9; electrons 4 + 1 + 4 + 6 + 6 plus the extra one.
    EXPECT_EQ(m::ndim, 22);
    EXPECT_EQ(qmmm_module::qm2_struct.norbs, 22);
    // Zero-based offsets with one extra entry: the orbitals of atom i run from orb_ind(i) up to,
    // but not including, orb_ind(i + 1), and the last entry is the orbital total.
    EXPECT_EQ((std::vector<int>(m::ks_struct.orb_ind.begin(), m::ks_struct.orb_ind.end())),
              (std::vector<int>{0, 4, 5, 9, 13, 22}));
    EXPECT_EQ(m::izp_str.nelectrons, 22.0);
    // mdim reserves nine orbitals for each atom, whatever its type, while dmat is sized by the
    // true count ndim.
    EXPECT_EQ(m::mdim, 45);
    EXPECT_EQ(m::ks_struct.dmat.size(), 22 * 22);
    EXPECT_FALSE(m::ks_struct.gammat3.allocated());
    // The natural logarithm of 2^-52; dacc on the next line is 2^-50, four times that spacing.
    EXPECT_EQ(m::log_racc, -36.04365338911715);
    EXPECT_EQ(m::dacc, 8.881784197001252e-16);
    // The second type runs fastest in the numbering, so entry 2 is C-H and not H-C.
    EXPECT_NE(o.out.find(" DFTB: Number of atom types =    4\n \n Parameter files:\n"
                         "     TYP (AT)  TYP (AT)     SK integral FILE\n"
                         "|  1  1  (C )   1  (C )     " +
                         dir + "/C-C.skf\n|  2  1  (C )   2  (H )     " + dir + "/C-H.skf\n"),
              std::string::npos)
        << o.out;
}

// The smallest layout: one type with one orbital per atom. Three atoms give ndim 3 but mdim 27,
// and the single pair still gets the full 10 * 1500 integral table.
TEST_F(Dftb_load, QuietAndHydrogenOnlyRegion) {
    dftb_test::write_set(dir, {1});
    dftb_test::region({1, 1, 1}, dir);
    const Outcome o = run([] { qm2_dftb_load::qm2_dftb_load_params(1); });
    ASSERT_EQ(o.status, -1) << o.out;
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(m::ntypes, 1);
    EXPECT_EQ(m::ndim, 3);
    EXPECT_EQ(m::mdim, 27);
    EXPECT_EQ(m::ks_struct.dmat.size(), 9);
    EXPECT_EQ(m::sktab.skhtab.size(), 15000);
    EXPECT_EQ(m::izp_str.nelectrons, 3.0);
}

TEST_F(Dftb_load, ParameterDirectoryRules) {
    struct Case {
        const char* name;
        std::string home, path;
        bool dftb3;
        std::string root;
    };
    // A blank path picks a default set by the DFTB3 flag, a relative one goes below the home
    // directory, and an absolute one is taken as it is. A closing slash is added where it is
    // lacking. In the last case the first character is a blank and not a slash, so the path counts
    // as relative, and the trimmed text leaves a double slash.
    const Case cases[] = {
        {"blank path, DFTB", "/opt/v", "", false, "/opt/v/dat/slko/mio-1-1/"},
        {"blank path, DFTB3", "/opt/v", "", true, "/opt/v/dat/slko/3ob-3-1/"},
        {"relative", "/opt/v", "mio", false, "/opt/v/dat/slko/mio/"},
        {"absolute without slash", "", "/data/sk", false, "/data/sk/"},
        {"absolute with slash", "", "/data/sk/", false, "/data/sk/"},
        {"leading blank is relative", "/opt/v", "  /data/sk", false, "/opt/v/dat/slko//data/sk/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The absolute cases run with an empty home, which shows that they do not need the
        // variable.
        dftb_test::velmohome(c.home);
        m::Path root;
        const Outcome o = run([&] { qm2_dftb_load::qm2_dftb_get_skroot(c.dftb3, c.path, root); });
        ASSERT_EQ(o.status, -1) << o.out;
        EXPECT_EQ(root.str(), c.root);
    }
    const std::string bomb = " KESTRO BOMB in subroutine qm2_dftb_get_skroot\n"
                             " VELMOHOME environment variable is not set.\n";
    // Both the default set and a relative path are looked up below the home directory, so each
    // must stop without it.
    for (const char* path : {"", "mio"}) {
        dftb_test::velmohome("");
        m::Path root;
        const Outcome o = run([&] { qm2_dftb_load::qm2_dftb_get_skroot(0, path, root); });
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.out.rfind(bomb, 0), 0u) << o.out;
    }
    // 1020 characters plus the 14 of "/dat/slko/mio/" make 1034, beyond the limit of 1024.
    dftb_test::velmohome(std::string(1020, 'v'));
    m::Path root;
    const Outcome o = run([&] { qm2_dftb_load::qm2_dftb_get_skroot(0, "mio", root); });
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.out.find("longer than 1024 characters"), std::string::npos) << o.out;
}

// Files are written for carbon alone. C-C is found and C-H, next in pair order, is the first one
// missing. The quiet flag does not silence the message.
TEST_F(Dftb_load, MissingFileMessage) {
    dftb_test::write_set(dir, {6});
    dftb_test::region({6, 1}, dir);
    const Outcome o = run([] { qm2_dftb_load::qm2_dftb_load_params(1); });
    EXPECT_EQ(o.status, 1);
    const std::string stars(52, '*');
    EXPECT_EQ(o.out.rfind(" " + stars +
                              "\n *     !! A FILE NEEDED BY DFTB WAS NOT FOUND !!    *\n " + stars +
                              "\n \n  Missing file:\n  " + dir + "/C-H.skf\n",
                          0),
              0u)
        << o.out;
    EXPECT_NE(o.out.find(" KESTRO BOMB in subroutine qm2_dftb_check_slko_file "
                         "<qm2_dftb_load_params>\n File not found.\n Exiting.\n"),
              std::string::npos);
    EXPECT_NE(o.out.find("  THIS CHECK. Rather, Kestro only checks for the \n"), std::string::npos);
}

// Each case spoils one property of an otherwise readable C-C file, or gives a very short text of
// its own. The message must begin with the routine and the reason, and name the file further on.
TEST_F(Dftb_load, RefusedFilesStopNamingTheFile) {
    struct Case {
        const char* name;
        std::string text;
        std::string first_line; // after the routine line
    };
    // 251, 1501 and 2 lie just outside the accepted ranges, so an off-by-one in a limit check
    // would let them through.
    File_shape wide;
    wide.nspl = 251;
    File_shape long_table;
    long_table.rows = 1501;
    File_shape short_table;
    short_table.rows = 2;
    File_shape no_marker;
    // The extra letter makes a test by prefix fail here: the marker has to match as a whole word.
    no_marker.marker = "Splines";
    std::string bad_end_text = dftb_test::slko_text(6, 6);
    // The line gives the interval count and the cut-off. Moving the cut-off to 4.25 leaves the
    // last interval ending at 4. If the text were absent, find would return npos and replace would
    // throw.
    bad_end_text.replace(bad_end_text.find("\n3 4\n"), 5, "\n3 4.25\n");
    std::string nan_text = dftb_test::slko_text(6, 6);
    // The position after the second line break is the start of the third line, which in a C-C file
    // is the first table row, after the grid line and the atom line.
    nan_text.replace(nan_text.find('\n', nan_text.find('\n') + 1) + 1, 1, "nan ");
    const Case cases[] = {
        {"more than 250 intervals", dftb_test::slko_text(6, 6, wide), " Too many intervalls!\n"},
        {"last interval not at the cut-off", bad_end_text, " Error in Datafile\n"},
        {"more than 1500 rows", dftb_test::slko_text(6, 6, long_table),
         " Table row count 1501 outside 3..1500 in the file:\n"},
        {"fewer than 3 rows", dftb_test::slko_text(6, 6, short_table),
         " Table row count 2 outside 3..1500 in the file:\n"},
        {"marker with extra letters", dftb_test::slko_text(6, 6, no_marker),
         " Error reading the Slater-Koster file "},
        {"a value that is not finite", nan_text, " Value 1 of table row 1 is not a finite"},
        {"a file that ends early", "0.02 500\n1 2 3 4 5 6 7 8 9 10\n1 2 3\n",
         " Error reading the Slater-Koster file "},
        {"zero grid step", "0 500\n", " Grid step 0 is not a positive number in the file:\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The stop in the previous case can leave records behind, so they are dropped before the
        // next load.
        dftb_test::release();
        std::filesystem::create_directories(dir);
        // The temporary stream closes at the end of this statement, so the whole text is on disk
        // before the load. Opening it also truncates the file of the previous case.
        std::ofstream(dir + "/C-C.skf") << c.text;
        dftb_test::region({6}, dir);
        const Outcome o = run([] { qm2_dftb_load::qm2_dftb_load_params(1); });
        EXPECT_EQ(o.status, 1);
        const std::string head = " KESTRO BOMB in subroutine gettab\n" + c.first_line;
        EXPECT_EQ(o.out.rfind(head, 0), 0u) << o.out;
        EXPECT_NE(o.out.find(dir + "/C-C.skf"), std::string::npos) << o.out;
    }
}

TEST_F(Dftb_load, ScfChargesMissingStops) {
    dftb_test::write_set(dir, {1});
    dftb_test::region({1}, dir);
    // Released after region has set up the atoms, so that the load meets an otherwise complete
    // set-up.
    qmmm_module::qm2_struct.scf_mchg.release();
    const Outcome o = run([] { qm2_dftb_load::qm2_dftb_load_params(1); });
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "xjq/qm2_dftb_load_params: scf_mchg is not associated\n"
                     "Cannot currently use DFTB\n");
}

TEST_F(Dftb_load, CleanUpFreesEveryRecord) {
    dftb_test::write_set(dir, {6, 1});
    // The last argument turns on the third-order set-up: gammat3, zeta and the uhder values are
    // checked after this load, while the default region in the first test leaves gammat3
    // unallocated.
    dftb_test::region({6, 1}, dir, true);
    const Outcome o = run([] { qm2_dftb_load::qm2_dftb_load_params(1); });
    ASSERT_EQ(o.status, -1) << o.out;
    EXPECT_TRUE(m::ks_struct.gammat3.allocated());
    EXPECT_EQ(m::zeta, 4.0);
    EXPECT_EQ(m::uhder(1), -0.1492);
    EXPECT_EQ(m::uhder(2), -0.1857);
    m::qm2_dftb_deallocate();
    EXPECT_FALSE(m::qm2_dftb_allocated());
    EXPECT_FALSE(m::ks_struct.gammat3.allocated());
    EXPECT_FALSE(m::ks_struct.dmat.allocated());
}

} // namespace
} // namespace kestro

// The semi-empirical set-up of a QM region: orbital, electron and integral counts, the charge and
// spin refusals with their lines (written on the first call only), unsupported elements and
// methods, and the first density guess.
#include "xjq/qm2_load_params_and_allocate.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <string>
#include <vector>

#include "lib/tests/unit_capture.h"
#include "xjq/tests/dftb_test_tables.h"
#include "xjq/tests/nddo_region.h"

namespace kestro {
namespace {

using qmmm_module::qm2_params;
using qmmm_module::qm2_struct;
using qmmm_module::qmmm_nml;
using qmmm_module::qmmm_struct;

const std::vector<double> water_xyz = {0, 0, 0, 0.9572, 0, 0, -0.2400, 0.9266, 0};

// status is -1 when the set-up returned and the exit code when it stopped; out is what it wrote to
// unit 6.
struct Outcome {
    int status;
    std::string out;
};

Outcome setup(std::int32_t silence = 1) {
    // The capture begins before the set-up and is read after it, so the lines written just before
    // a stop are included.
    testing::Unit_capture log(6);
    Outcome r;
    r.status = testing::exit_status_of([&] { qm2_load_params_and_allocate(silence); });
    r.out = log.text();
    return r;
}

class Setup : public ::testing::Test {
protected:
    // Some tests set up a second region or fail part-way; releasing here keeps the global records
    // from reaching the next test.
    void TearDown() override { qmmm_test::release_region(); }
};

TEST_F(Setup, WaterCounts) {
    ASSERT_TRUE(qmmm_test::set_region({8, 1, 1}, water_xyz, "MNDO"));
    const Outcome r = setup();
    ASSERT_EQ(r.status, -1) << r.out;
    // Four orbitals on oxygen and one on each hydrogen. The 6 + 1 + 1 = 8 valence electrons fill
    // four levels, and the packed triangle has 6 x 7 / 2 = 21 elements.
    EXPECT_EQ(qm2_struct.norbs, 6);
    EXPECT_EQ(qm2_struct.closed_count, 4);
    EXPECT_EQ(qm2_struct.occupied_count, 4);
    EXPECT_EQ(qm2_struct.packed_size, 21);
    // 1 + 2 x 10 = 21, which equals the packed size by coincidence.
    EXPECT_EQ(qm2_struct.two_electron_count, 21); // one H-H, two O-H pairs
    EXPECT_EQ(qm2_struct.two_electron_integrals.size(), 21);
    EXPECT_EQ(qm2_struct.qmqm_erep_store.size(), 3 * 22);
    // First and last orbital of each atom in turn, one-based; a hydrogen has the same number
    // twice.
    const std::vector<std::int32_t> range = {1, 4, 5, 5, 6, 6};
    for (int k = 0; k < 6; ++k)
        EXPECT_EQ(qm2_params.atom_orb_range(k + 1), range[k]);
    EXPECT_EQ(qm2_params.atom_core_chg(1), 6.0);
    // Six stored error matrices of 6 x 6 each, and an extrapolation matrix with one row and column
    // more than the number of stored ones, 7 x 7.
    EXPECT_EQ(qm2_struct.diis_error_store.size(), 36 * 6);
    EXPECT_EQ(qm2_struct.diis_matrix.size(), 49);
    EXPECT_EQ(qm2_struct.fock2_density_work.size(), 81 * 3);
    for (int i = 1; i <= 6; ++i) {
        // Element (i, j) with j <= i is at tri_offset(i) + j, so the diagonal offset is the same
        // plus i.
        EXPECT_EQ(qm2_params.tri_offset(i), i * (i - 1) / 2);
        EXPECT_EQ(qm2_params.tri_diag(i), i * (i + 1) / 2);
    }
    EXPECT_TRUE(qm2_struct.mo_coefficients.allocated()); // the eigensolver was set up
}

TEST(TwoElectronCount, PairKinds) {
    struct Case {
        const char* name;
        Orbital_counts c;
        // 64 bits, because the last case goes past the 32-bit range.
        std::int64_t count;
    };
    // The counts are of atoms with 1, 4 and 9 orbitals. Such an atom has n(n+1)/2 = 1, 10 or 45
    // orbital pairs, and two atoms share the product of theirs. The mixed case adds H-H 1, two
    // H-heavy 20, two H-d 90 and heavy-d 450. The largest has 1999000 pairs of 2025, about 4.05e9,
    // above the signed 32-bit limit of 2147483647.
    const Case cases[] = {
        {"five hydrogens", {5, 0, 0}, 10},
        {"heavy and hydrogen", {1, 1, 0}, 10},
        {"two heavy atoms", {0, 2, 0}, 100},
        {"d atom and hydrogen", {1, 0, 1}, 45},
        {"two d atoms", {0, 0, 2}, 2025},
        {"one atom", {0, 1, 0}, 0},
        {"mixed", {2, 1, 1}, 1 + 20 + 90 + 450},
        {"beyond 32 bits", {0, 0, 2000}, 2025LL * 2000 * 1999 / 2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(two_electron_count(c.c), c.count) << c.name;
}

TEST_F(Setup, HydrogenOnlyAndHeavyPairRegions) {
    ASSERT_TRUE(qmmm_test::set_region({1, 1, 1, 1}, {0, 0, 0, 0.8, 0, 0, 0, 2, 0, 0, 0, 3}, "PM3"));
    ASSERT_EQ(setup().status, -1);
    EXPECT_EQ(qm2_struct.norbs, 4);
    // Four hydrogens form 4 x 3 / 2 = 6 pairs with one integral each.
    EXPECT_EQ(qm2_struct.two_electron_count, 6);
    ASSERT_TRUE(qmmm_test::set_region({6, 8}, {0, 0, 0, 1.13, 0, 0}, "AM1"));
    ASSERT_EQ(setup().status, -1);
    EXPECT_EQ(qm2_struct.two_electron_count, 100);
    // 4 + 6 = 10 valence electrons, two to a level.
    EXPECT_EQ(qm2_struct.closed_count, 5);
}

TEST_F(Setup, ChargeAndSpinRefusals) {
    struct Case {
        const char* name;
        std::vector<std::int32_t> z;
        std::vector<double> xyz;
        std::int32_t charge, spin;
        std::string lines;
    };
    // The electron count is the sum of the core charges minus the region's charge, so a hydrogen
    // at -2 has 3. The case of 100001 electrons also breaks the parity rule (odd count, odd spin),
    // yet it expects the capacity message, so the capacity check has to come first. The triplet
    // hydride passes both, with 2 electrons in 1 orbital, and fails on needing two half-filled
    // levels.
    const Case cases[] = {
        {"odd electrons, singlet",
         {8, 1, 1},
         water_xyz,
         1,
         1,
         "QMMM: System specified with odd number of electrons (    7)\n"
         "QMMM: but odd spin (  1). You most likely have the charge of\n"
         "QMMM: QM region (qmcharge) set incorrectly. Correct error and re-run calculation.\n"},
        {"even electrons, doublet",
         {8, 1, 1},
         water_xyz,
         0,
         2,
         "QMMM: System specified with even number of electrons (    8)\n"
         "QMMM: but even spin (  2). You most likely have the charge of\n"
         "QMMM: QM region (qmcharge) set incorrectly. Correct error and re-run calculation.\n"},
        {"too many electrons",
         {1},
         {0, 0, 0},
         -2,
         2,
         "QMMM: ERROR-number of electrons:     3 is more\n"
         "QMMM: than 2xnorbs of:     1\n"
         "QMMM: Check qmcharge in qmmm namelist and rerun\n"
         "QMMM: the calculation.\n"},
        // A count past five digits is written whole, not as stars.
        {"far too many electrons",
         {1},
         {0, 0, 0},
         -100000,
         1,
         "QMMM: ERROR-number of electrons:  100001 is more\n"
         "QMMM: than 2xnorbs of:     1\n"
         "QMMM: Check qmcharge in qmmm namelist and rerun\n"
         "QMMM: the calculation.\n"},
        {"triplet hydride",
         {1},
         {0, 0, 0},
         -1,
         3,
         "QMMM: Number of doubly filled (  0) plus\n"
         "QMMM: number of partly filled (  2) levels\n"
         "QMMM: is greater than the total number of orbitals (    1).\n"
         "QMMM: Fix problem and re-run calculation.\n"},
    };
    for (const Case& c : cases)
        for (const int first_call : {1, 0}) {
            ASSERT_TRUE(qmmm_test::set_region(c.z, c.xyz, "MNDO", c.charge, c.spin));
            // Set after the region and before the set-up, so that the refusal is tried as both a
            // first and a later call.
            qmmm_struct.qm_mm_first_call = first_call;
            const Outcome r = setup();
            EXPECT_EQ(r.status, 1) << c.name;
            // A later call's stop says why as well: silent, it would leave an older message as
            // the one the stop repeats on standard error.
            EXPECT_EQ(r.out, c.lines) << c.name << ", first call " << first_call;
        }
}

TEST_F(Setup, MultiplicityOutsideOneToSixIsNamed) {
    // The nearest values outside the range. Spin 0 also clashes with the even electron count, so
    // the test asks for the range message by name and not just for a stop.
    for (const std::int32_t spin : {0, 7}) {
        ASSERT_TRUE(qmmm_test::set_region({8, 1, 1}, water_xyz, "MNDO", 0, spin));
        const Outcome r = setup();
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.out.find("spin multiplicity " + std::to_string(spin) + " is outside 1 to 6"),
                  std::string::npos)
            << r.out;
    }
}

TEST_F(Setup, UnsupportedElementNamesItsPosition) {
    // Helium has no MNDO parameters; atomic number 0 is outside every table.
    for (const std::int32_t z : {2, 0}) {
        // The element under test is third in the list, and the message must give that position,
        // not the atomic number alone.
        ASSERT_TRUE(qmmm_test::set_region({8, 1, z}, water_xyz, "MNDO", 0, 2));
        const Outcome r = setup();
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.out.find("QMMM: Atom number:      3 has atomic number " +
                             std::string(z == 2 ? "   2." : "   0.")),
                  std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find("UNSUPPORTED ELEMENT"), std::string::npos) << r.out;
    }
}

// The DFTB set-up loads the region's Slater-Koster files: the orbital and electron counts of
// the DFTB records; a directory without them stops with the missing-file message.
TEST_F(Setup, DftbLoadsItsParameterFiles) {
    const std::string dir = testing::temp_path("setup_slko");
    // Writes parameter files for oxygen and hydrogen, the two elements of the water region.
    dftb_test::write_set(dir, {8, 1});
    for (const bool present : {true, false}) {
        SCOPED_TRACE(present ? "files present" : "files missing");
        ASSERT_TRUE(qmmm_test::set_region({8, 1, 1}, water_xyz, "DFTB"));
        // The subdirectory was not created, so the second pass looks for files that are not there.
        qmmm_nml.dftb_slko_path = present ? dir : dir + "/none";
        qmmm_nml.dftb_maxiter = 70;
        qmmm_nml.dftb_3rd_order = "NONE";
        // One charge per QM atom, allocated by the test ahead of the set-up.
        qm2_struct.scf_mchg.allocate(3);
        const Outcome r = setup();
        if (present) {
            ASSERT_EQ(r.status, -1) << r.out;
            EXPECT_EQ(qm2_struct.norbs, 6);
            // The DFTB records keep their own orbital and electron counts, which have to agree
            // with the general ones. The set-up also turns pseudo-diagonalisation off for this
            // method.
            EXPECT_EQ(qm2_dftb_module::ndim, 6);
            EXPECT_EQ(qm2_dftb_module::izp_str.nelectrons, 8.0);
            EXPECT_EQ(qmmm_nml.allow_pseudo_diag, 0);
        } else {
            EXPECT_EQ(r.status, 1);
            EXPECT_NE(r.out.find("*     !! A FILE NEEDED BY DFTB WAS NOT FOUND !!    *"),
                      std::string::npos)
                << r.out;
        }
        // Clears the loaded tables between the passes, so that the second cannot succeed on what
        // the first one read.
        qmmm_test::release_region();
    }
    std::filesystem::remove_all(dir);
}

TEST_F(Setup, InitialDensity) {
    const auto diagonal = [](const Allocatable<double>& p) {
        std::vector<double> d;
        // Allocatable arrays count from one, so the diagonal is at k(k+1)/2 without the minus one
        // that a std::vector needs.
        for (int k = 1; k <= qm2_struct.norbs; ++k)
            d.push_back(p(k * (k + 1) / 2));
        return d;
    };
    const auto off_diagonal_zero = [](const Allocatable<double>& p) {
        for (int k = 1; k <= qm2_struct.norbs; ++k)
            for (int l = 1; l < k; ++l)
                if (p(k * (k - 1) / 2 + l) != 0.0)
                    return false;
        return true;
    };
    ASSERT_TRUE(qmmm_test::set_region({8, 1, 1}, water_xyz, "MNDO"));
    ASSERT_EQ(setup().status, -1);
    // The core charge is spread evenly over an atom's orbitals: 6 / 4 = 1.5 on oxygen and 1 on
    // each hydrogen, which adds up to the 8 electrons.
    EXPECT_EQ(diagonal(qm2_struct.density_matrix),
              (std::vector<double>{1.5, 1.5, 1.5, 1.5, 1.0, 1.0}));
    EXPECT_TRUE(off_diagonal_zero(qm2_struct.density_matrix));
    EXPECT_FALSE(qm2_struct.density_history_1.allocated());

    ASSERT_TRUE(qmmm_test::set_region({8, 1, 1}, water_xyz, "MNDO"));
    // Both prediction options need room for earlier matrices, which the plain set-up above leaves
    // unallocated.
    qmmm_nml.density_predict = 1;
    qmmm_nml.fock_predict = 1;
    ASSERT_EQ(setup().status, -1);
    // With density prediction the working matrix holds half the guess, 1.5 / 2 = 0.75 and 1 / 2 =
    // 0.5, while the copy keeps the full populations.
    EXPECT_EQ(diagonal(qm2_struct.density_matrix),
              (std::vector<double>{0.75, 0.75, 0.75, 0.75, 0.5, 0.5}));
    EXPECT_EQ(diagonal(qm2_struct.density_copy_1),
              (std::vector<double>{1.5, 1.5, 1.5, 1.5, 1.0, 1.0}));
    EXPECT_EQ(qm2_struct.density_history_2.size(), 21);
    EXPECT_EQ(qm2_struct.fock_history_4.size(), 21);

    // A cation: every orbital gives up 1/6 of an electron before the core charges are added.
    ASSERT_TRUE(qmmm_test::set_region({8, 1, 1}, water_xyz, "MNDO", 1, 2));
    ASSERT_EQ(setup().status, -1);
    // The tiny addition shifts the share by about 3e-12, more than EXPECT_DOUBLE_EQ forgives, so
    // the expected value has to include it. Oxygen orbitals come to about 1.333 and hydrogens to
    // 0.833, together 7 electrons.
    const double share = 1.0 / (6 + 1e-10);
    const std::vector<double> d = diagonal(qm2_struct.density_matrix);
    const double want[] = {1.5, 1.5, 1.5, 1.5, 1.0, 1.0};
    for (int k = 0; k < 6; ++k)
        EXPECT_DOUBLE_EQ(d[k], want[k] - share) << k;
    // Seven electrons as a doublet: three full levels and one half-filled, which counts as
    // occupied but not as closed.
    EXPECT_EQ(qm2_struct.closed_count, 3);
    EXPECT_EQ(qm2_struct.occupied_count, 4);
}

TEST_F(Setup, EmptyDiisStoresAndOneOrbital) {
    ASSERT_TRUE(qmmm_test::set_region({1}, {0, 0, 0}, "MNDO", 0, 2));
    // Without stored matrices the DIIS arrays are still allocated, with size zero, and the
    // extrapolation matrix shrinks to its one extra row and column, (0 + 1)^2 = 1.
    qmmm_nml.ndiis_matrices = 0;
    ASSERT_EQ(setup().status, -1);
    EXPECT_EQ(qm2_struct.packed_size, 1);
    EXPECT_TRUE(qm2_struct.diis_fock_store.allocated());
    EXPECT_EQ(qm2_struct.diis_fock_store.size(), 0);
    EXPECT_EQ(qm2_struct.diis_matrix.size(), 1);
    EXPECT_EQ(qm2_struct.two_electron_count, 0);
}

TEST_F(Setup, RunHeaderUnlessSilenced) {
    ASSERT_TRUE(qmmm_test::set_region({8, 1, 1}, water_xyz, "AM1"));
    // An argument of 0 asks for the run header; the same region is then set up again with 1, which
    // must leave it out.
    const Outcome loud = setup(0);
    ASSERT_EQ(loud.status, -1) << loud.out;
    EXPECT_NE(loud.out.find("QMMM: RHF CALCULATION, NO. OF DOUBLY OCCUPIED LEVELS =  4"),
              std::string::npos)
        << loud.out;
    ASSERT_TRUE(qmmm_test::set_region({8, 1, 1}, water_xyz, "AM1"));
    EXPECT_EQ(setup(1).out.find("DOUBLY OCCUPIED"), std::string::npos);
}

} // namespace
} // namespace kestro

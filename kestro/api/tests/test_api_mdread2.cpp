// Second option pass of the library road, seen through whole set-ups of the shared systems: run
// counts, squared cut-offs, GB screens and constants, the salt factor, atom groups and labels.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "kestro/api/api_mdread2.h"
#include "kestro/api/tests/api_systems.h"
#include "kestro/core/memory.h"
#include "kestro/core/run_options.h"
#include "kestro/input/atom_labels.h"
#include "kestro/input/gb_sa_params.h"
#include "kestro/qmmm/qm_gb.h"

namespace kestro {
namespace {

namespace mm = memory_module;
using kestro_api::Kestro_input;
using run_options::boxr;
using run_options::mdi;
using run_options::mdr;
using testing::Api_test;
using testing::name_field;
using testing::restart_coordinates;
using testing::setup_captured;
using testing::topology_of;

// gas_input takes the model by pointer, and tests that want no particular model call it without an
// argument.
Kestro_input gb_input(int model) {
    return testing::gas_input(&model);
}

// A test may go through several set-ups in turn; it calls ext_kestro_cleanup_() between them
// because each one fills the same shared modules.
class Pass2 : public Api_test {
protected:
    // An empty box is passed on as a null pointer. The ASSERT ends only this helper, so after a
    // failed set-up the calling test still runs its own checks.
    void set_up(const std::string& system, const Kestro_input& in,
                const std::vector<double>& box = {}) {
        const auto r = setup_captured(name_field(topology_of(system)), restart_coordinates(system),
                                      in, box.empty() ? nullptr : box.data());
        ASSERT_EQ(r.ierr, 0) << r.out << r.err;
    }
    // The input comes by value, so forcing jfastw here leaves the caller's copy alone but replaces
    // whatever value the caller chose.
    void set_up_water(Kestro_input in) {
        in.jfastw = 4; // the solvated system's waters have no H-H bond
        set_up("ala2_water", in, {28.694, 28.694, 28.694, 90, 90, 90});
    }
    static Kestro_input periodic() {
        Kestro_input in;
        ext_pme_kestro_input_(&in);
        return in;
    }
};

TEST(Pass2Values, CentreOfMassDegreesOfFreedom) {
    struct Case {
        const char* name;
        int nscm, ntb, natom, expected;
    };
    // In vacuum a single atom loses 3 translations, two atoms also lose 2 rotations (5), and a
    // larger molecule loses 3 of each (6). A periodic box loses translations only. The last case
    // is periodic too, yet expects 0: an interval of zero or below decides before the box or atom
    // count.
    const Case cases[] = {
        {"one atom in vacuum", 1000, 0, 1, 3},
        {"two atoms in vacuum", 1000, 0, 2, 5},
        {"molecule in vacuum", 1000, 0, 22, 6},
        {"periodic", 1000, 1, 22, 3},
        {"no removal", 0, 0, 22, 0},
        {"negative interval", -5, 1, 22, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kestro_api::com_degrees_of_freedom(c.nscm, c.ntb, c.natom), c.expected) << c.name;
}

TEST_F(Pass2, RunCountsAndCentreOfMassBySystem) {
    set_up("ala2_gas", testing::gas_input());
    EXPECT_EQ(mdi.natom_md, 22);
    EXPECT_EQ(mdi.natom_dof, 22);
    EXPECT_EQ(mdi.start_mode, 3);
    EXPECT_EQ(mdi.nscm, 1000);
    EXPECT_EQ(mdi.ndfmin, 6);
    ext_kestro_cleanup_();

    set_up_water(periodic());
    EXPECT_EQ(mdi.ndfmin, 3);
    ext_kestro_cleanup_();

    Kestro_input belly = gb_input(1);
    belly.ibelly = 1;
    belly.bellymask = ":1-2";
    set_up("ala2_gas", belly);
    // The same molecule without a belly keeps nscm at 1000. Fixing part of the atoms switches the
    // removal off, and ndfmin must then drop from 6 to 0.
    EXPECT_EQ(mdi.nscm, 0);
    EXPECT_EQ(mdi.ndfmin, 0);
    EXPECT_EQ(mm::memory.natbel, 16); // ACE and ALA, the first atoms
}

TEST_F(Pass2, CutOffsAreSquaredAndDielectricKeptPositive) {
    Kestro_input in = periodic();
    in.dielc = 0.0;
    set_up_water(in);
    // The test sets no cut-off, so 64.0 is the square of the 8.0 that periodic input starts with.
    EXPECT_EQ(boxr.cut, 64.0);
    EXPECT_EQ(mdr.cut_inner, 64.0);
    EXPECT_EQ(boxr.dielc, 1.0);
}

TEST_F(Pass2, RdtHasNoEffectInTheStandardBuild) {
    Kestro_input in = gb_input(1);
    in.rdt = 0.01;
    set_up("ala2_gas", in);
    // The request is dropped silently: set_up has already required an error code of 0.
    EXPECT_EQ(mdr.rdt, 0.0);
}

TEST_F(Pass2, ScreensAndConstantsOfTheNeckModels) {
    namespace gp = gb_sa_params;
    for (int model : {7, 8}) {
        SCOPED_TRACE(model);
        set_up("ala2_gas", gb_input(model));
        const double offset = model == 7 ? 0.09 : 0.195141;
        EXPECT_EQ(mdr.offset, offset);
        double largest = 0;
        for (int i = 1; i <= mm::memory.natom; ++i) {
            const int z = mm::atomicnumber(i);
            const double s = model == 7 ? gp::igb7_screen(z) : gp::igb8_screen(z, false);
            // The stored radius is still the full one; the offset comes off only inside the
            // product. A carbon of radius 1.7 under model 7 would give 0.48435 * (1.7 - 0.09),
            // about 0.7798.
            EXPECT_DOUBLE_EQ(mm::screen(i), s * (mm::radii(i) - offset)) << "atom " << i;
            largest = std::max(largest, mm::screen(i));
            // Model 7 has one triple for the whole system, while model 8 picks its triple by
            // element, so only there do the constants differ between atoms.
            const auto abg = model == 7 ? std::array{mdr.gbalpha, mdr.gbbeta, mdr.gbgamma}
                                        : gp::igb8_constants(z, false);
            for (int k = 0; k < 3; ++k) {
                const std::int32_t off[3] = {mm::memory.gb_alpha_off, mm::memory.gb_beta_off,
                                             mm::memory.gb_gamma_off};
                // The offsets are 1-based positions in x, so atom 1 sits at the offset itself.
                // Widening to 64 bits before adding keeps the index from overflowing.
                EXPECT_EQ(mm::x(std::int64_t{off[k]} + i - 1), abg[k]) << "atom " << i;
            }
        }
        // Exact equality holds because the maximum is one of the stored screens, not a value
        // computed afresh.
        EXPECT_EQ(mdr.screen_radius_max, largest);
        ext_kestro_cleanup_();
    }
}

TEST(Pass2Values, ScreenTables) {
    namespace gp = gb_sa_params;
    // Carbon, hydrogen, nitrogen, oxygen, sulfur, phosphorus, iron.
    const int z[] = {6, 1, 7, 8, 16, 15, 26};
    const double igb7[] = {
        0.484353823306, 1.09085413633, 0.700147318409, 1.06557401132, 0.602256336067, 0.5, 0.5};
    for (int k = 0; k < 7; ++k)
        EXPECT_EQ(gp::igb7_screen(z[k]), igb7[k]) << z[k];
    // Each field gets a distinct value, so a wrong result shows which field was read: hydrogen
    // must return 1 as protein and 11 as nucleic acid.
    mdr.sh = 1;
    mdr.sc = 2;
    mdr.sn = 3;
    mdr.so = 4;
    mdr.ss = 5;
    mdr.sp = 6;
    mdr.screen_hnu = 11;
    mdr.screen_cnu = 12;
    mdr.screen_nnu = 13;
    mdr.screen_onu = 14;
    mdr.screen_pnu = 15;
    const double protein[] = {2, 1, 3, 4, 5, 6, 0.5};
    // Sulfur has no nucleic field of its own here and falls back to 0.5, as iron does in both
    // tables.
    const double nucleic[] = {12, 11, 13, 14, 0.5, 15, 0.5};
    for (int k = 0; k < 7; ++k) {
        EXPECT_EQ(gp::igb8_screen(z[k], false), protein[k]) << z[k];
        EXPECT_EQ(gp::igb8_screen(z[k], true), nucleic[k]) << z[k];
    }
    // Sulfur takes the oxygen constants; unknown elements the fixed ones.
    mdr.gb_alpha_onu = 0.1;
    mdr.gb_beta_onu = 0.2;
    mdr.gb_gamma_onu = 0.3;
    EXPECT_EQ(gp::igb8_constants(16, true), (std::array{0.1, 0.2, 0.3}));
    EXPECT_EQ(gp::igb8_constants(26, true), (std::array{1.0, 0.8, 4.851}));
    EXPECT_EQ(gp::igb8_constants(26, false), (std::array{1.0, 0.8, 4.851}));
}

TEST_F(Pass2, SaltGivesTheDebyeHueckelFactor) {
    EXPECT_EQ(gb_sa_params::debye_kappa(0.0), 0.0);
    Kestro_input in = gb_input(1);
    in.saltcon = 0.1;
    set_up("ala2_gas", in);
    // With saltcon 0.1 the root is taken of 0.10806 * 0.1, which makes the factor about 0.0759.
    EXPECT_DOUBLE_EQ(mdr.gb_kappa, 0.73 * std::sqrt(0.010806));
    EXPECT_EQ(qmmm_module::qm_gb.kappa, mdr.gb_kappa);
}

TEST_F(Pass2, RestraintMaskListsTheAtomsWithTheirWeight) {
    Kestro_input in = testing::gas_input();
    in.ntr = 1;
    in.restraintmask = ":1-2";
    in.restraint_wt = 5.0;
    in.refc = testing::system_dir("ala2_gas") + "/system.crd";
    set_up("ala2_gas", in);
    // This has to stop the test on a mismatch, since the loop below reads 16 entries of both
    // lists.
    ASSERT_EQ(mm::memory.natrest, 16);
    EXPECT_EQ(mdi.nrc, 16);
    EXPECT_EQ(mdi.nscm, 0);
    EXPECT_EQ(mdi.ndfmin, 0);
    for (int k = 1; k <= 16; ++k) {
        // The mask covers the first 16 atoms without a gap, so entry k of the list is atom k
        // itself.
        EXPECT_EQ(mm::restraint_group(k), k);
        EXPECT_EQ(mm::group_weight(k), 5.0);
    }
    const std::vector<double> x = restart_coordinates("ala2_gas");
    // The reference file is also the source of the start coordinates, so all 66 values (3 * 22
    // atoms) must agree exactly.
    EXPECT_EQ(std::vector<double>(mm::ref_coordinate.data(), mm::ref_coordinate.data() + 66), x);
}

// A belly mask measured on the reference structure in a run without restraints: the layout has
// no room for reference coordinates, so they are read aside.
TEST_F(Pass2, BellyMaskOnTheReferenceWithoutRestraints) {
    Kestro_input in = gb_input(1);
    in.ibelly = 1;
    in.bellymask = ":1 <:3.0";
    in.mask_from_ref = 1;
    in.refc = testing::system_dir("ala2_gas") + "/system.crd";
    set_up("ala2_gas", in);
    EXPECT_EQ(mm::ref_coordinate.size(), 0);
    // A non-empty belly shows that the mask was still evaluated although no reference array was
    // laid out.
    EXPECT_GT(mm::memory.natbel, 0);
}

// Distance masks without a coordinate file measure the caller's positions: the same selection
// as on a reference file that holds them, and not every atom.
TEST_F(Pass2, DistanceMasksMeasureTheCallersPositions) {
    struct Road {
        const char* name;
        int mask_from_ref;
    };
    // Both arrays are indexed by mask_from_ref: 0 holds the caller's positions, 1 the reference
    // file.
    std::vector<std::int32_t> groups[2];
    int count[2] = {0, 0};
    for (const Road r : {Road{"caller's positions", 0}, Road{"reference file", 1}}) {
        SCOPED_TRACE(r.name);
        Kestro_input in = gb_input(1);
        in.ibelly = 1;
        in.bellymask = ":1 <:3.0";
        in.mask_from_ref = r.mask_from_ref;
        if (r.mask_from_ref == 1)
            in.refc = testing::system_dir("ala2_gas") + "/system.crd";
        set_up("ala2_gas", in);
        count[r.mask_from_ref] = mm::memory.natbel;
        // The groups are copied out before the clean-up, because the next set-up reuses the shared
        // array.
        groups[r.mask_from_ref].assign(mm::belly_group.data(),
                                       mm::belly_group.data() + mm::memory.natom);
        ext_kestro_cleanup_();
    }
    EXPECT_GT(count[0], 0);
    // Without this bound the comparison could pass for the wrong reason: if all positions were
    // read as zero, every distance would be within 3.0 and both roads would select all 22 atoms.
    EXPECT_LT(count[0], 22);
    EXPECT_EQ(count[0], count[1]);
    EXPECT_EQ(groups[0], groups[1]);
}

// An earlier GB set-up's screened radii do not reach the rgbmax check of the next system.
TEST_F(Pass2, LargestScreenedRadiusStartsAtZeroInEachSetUp) {
    set_up("ala2_gas", gb_input(1));
    // This makes sure the first run leaves a radius large enough to matter: five times it exceeds
    // the 5.0 given as rgbmax below.
    EXPECT_GT(5 * mdr.screen_radius_max, 5.0);
    ext_kestro_cleanup_();
    Kestro_input in = periodic();
    in.rgbmax = 5.0;
    set_up_water(in);
    EXPECT_EQ(mdr.screen_radius_max, 0.0);
}

TEST_F(Pass2, AtomLabels) {
    set_up("ala2_gas", testing::gas_input());
    // Labels are fixed-width fields, so the length is given explicitly: 4 characters of atom name,
    // 9 of residue name and number, and a closing null, 14 in all.
    const auto label = [](int i) {
        const auto& l = restraints::nmr2.name[i - 1];
        return std::string(l.data(), 14);
    };
    const auto name = [](int i) { return std::string(mm::atom_name(i).data(), 4); };
    // The null is added as a one-character string because a "\0" literal would be taken as empty
    // and the lengths would differ.
    EXPECT_EQ(label(1), name(1) + " ACE    1" + std::string(1, '\0'));
    EXPECT_EQ(label(7), name(7) + " ALA    2" + std::string(1, '\0'));
    EXPECT_EQ(label(22), name(22) + " NME    3" + std::string(1, '\0'));
}

} // namespace
} // namespace kestro

// Adaptive QM/MM force combination on recorded force arrays: the region choice, the hot-spot
// weight, the net-force corrections, the step bookkeeping, the velocity-Verlet pair and the
// solvent diffusion statistics and restraint.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "kestro/core/run_options.h"
#include "kestro/qmmm/abfqmmm_module.h"
#include "kestro/qmmm/tests/abfqmmm_peptide.h"
#include "lib/tests/unit_capture.h"

namespace kestro {
namespace {

using namespace abfqmmm_test;
using testing::exit_status_of;
using testing::Unit_capture;
using Reals = std::vector<double>;
// This is the module's global record, so values set here reach the functions under test without
// being passed, and TearDown has to clear them before the next test.
auto& rec = abfqmmm_module::abfqmmm_param;

// Returns a copy, so forces saved before a further call can still be compared after that call has
// overwritten the record.
Reals combined() {
    return Reals(rec.frc_combined.begin(), rec.frc_combined.end());
}

// Adds up f over the atoms whose id is at most bound. Atoms count from 1 and f from 0, so atom 13
// starts at f[36]. A bound of 7 takes in the MM atoms as well.
std::array<double, 3> net(const Reals& f, std::int32_t bound) {
    std::array<double, 3> g{};
    for (std::int32_t i = 1; i <= rec.natom; ++i)
        if (rec.id(i) <= bound)
            for (int c = 0; c < 3; ++c)
                g[c] += f[3 * (i - 1) + c];
    return g;
}

class Abfqmmm_combine : public ::testing::Test {
protected:
    // Leaves atoms 1-2 with id 1, 3-7 with id 3, 8-9 with id 5 and atom 10 with id 6. The expected
    // values below depend on this split, because ids under 5 take the extended force and the
    // others the core force.
    void SetUp() override {
        load(peptide());
        label({1, 2}, 1);
        label({3, 4, 5, 6, 7}, 3);
        label({8, 9}, 5);
        rec.id(10) = 6;
        // At least one radius must be non-zero here: with both at 0 the combination just hands
        // back the extended forces.
        rec.r_qm_out = 2;
        rec.r_buffer_out = 4;
        rec.nstlim = 10;
        // 15 atoms with 3 components each. The two evaluations come from different functions, so a
        // component taken from the wrong one shows up in the comparisons.
        Reals ext(45), core(45);
        for (int k = 0; k < 45; ++k) {
            ext[k] = std::sin(1.0 + k) * 3.0;
            core[k] = std::cos(2.0 * k) * 2.0 - 0.25;
        }
        fill(rec.frc_ext, ext);
        fill(rec.frc_core, core);
        fill(rec.frc_combined, Reals(45, 0.0));
        fill(rec.residue_distance, Reals{0.0, 1.0, 3.0});
        run_options::mdr.dt = 0.002;
        run_options::boxi = {};
        run_options::boxr = {};
    }
    void TearDown() override {
        rec = {};
        run_options::boxi = {};
        run_options::boxr = {};
    }
    // The atom number i counts from 1 and the component c from 0, while the record's arrays count
    // from 1. Atom 2, component 0 is therefore element 3 * 1 + 0 + 1 = 4.
    double ext(int i, int c) const { return rec.frc_ext(3 * (i - 1) + c + 1); }
    double core(int i, int c) const { return rec.frc_core(3 * (i - 1) + c + 1); }
};

TEST_F(Abfqmmm_combine, WithoutRadiiTheExtendedForces) {
    rec.r_qm_out = rec.r_buffer_out = 0;
    rec.mom_cons_region = 3;
    // The correction types are run through to show that none of them alters the forces when both
    // radii are 0, even with the widest region selected.
    for (const int type : {0, 1, 2, -1, -2}) {
        rec.mom_cons_type = type;
        abfqmmm_module::abfqmmm_combine_forces();
        EXPECT_EQ(combined(), Reals(rec.frc_ext.begin(), rec.frc_ext.end())) << type;
    }
}

TEST_F(Abfqmmm_combine, RegionsTakeTheirEvaluation) {
    abfqmmm_module::abfqmmm_combine_forces();
    const Reals f = combined();
    for (int i = 1; i <= 15; ++i)
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(f[3 * (i - 1) + c], rec.id(i) < 5 ? ext(i, c) : core(i, c)) << i;
}

TEST_F(Abfqmmm_combine, HotSpotWeight) {
    rec.hot_spot = 1;
    // With radii 0 and 2 the expected weights agree with (4 - d^2)^2 (4 + 2 d^2) / 64: d = 1 gives
    // 9 * 6 / 64 = 27/32, and d^2 = 2 gives 4 * 8 / 64 = 0.5. From the outer radius on the weight
    // is 0.
    rec.hot_spot_r_in = 0;
    rec.hot_spot_r_out = 2;
    struct Case {
        double d, weight;
    };
    // Residue 2 holds buffer atoms 8, 9 (id 5) and 10 (id 6); atom 11 is MM.
    for (const Case c : {Case{1.0, 27.0 / 32}, Case{0.0, 1.0}, Case{2.0, 0.0}, Case{2.5, 0.0},
                         Case{std::sqrt(2.0), 0.5}}) {
        // The weight follows from the distance of the residue, not of the atom, so atoms 8, 9 and
        // 10 share one weight although their ids differ.
        rec.residue_distance(2) = c.d;
        abfqmmm_module::abfqmmm_combine_forces();
        const Reals f = combined();
        for (const int i : {8, 9, 10})
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(f[3 * (i - 1) + k], c.weight * ext(i, k) + (1 - c.weight) * core(i, k),
                            1e-12)
                    << c.d << " atom " << i;
        // f[30] is the x component of atom 11 and f[0] that of atom 1. Neither is a buffer atom,
        // so both must equal their source exactly, with no blending.
        EXPECT_EQ(f[30], core(11, 0));
        EXPECT_EQ(f[0], ext(1, 0));
    }
    // Shifted inner radius: weight 1 up to r_in, the same polynomial beyond.
    rec.hot_spot_r_in = 1;
    rec.hot_spot_r_out = 3;
    // The distance lies exactly on the inner radius, where the weight is still 1, so atom 8
    // (element 21) must match the extended force exactly.
    rec.residue_distance(2) = 1.0;
    abfqmmm_module::abfqmmm_combine_forces();
    EXPECT_EQ(combined()[21], ext(8, 0));
    // Without hot spot ids 5 and 6 take the core force only.
    rec.hot_spot = 0;
    // At distance 0 an active hot spot would give the pure extended force, so getting the core
    // force proves that the switch is off.
    rec.residue_distance(2) = 0.0;
    abfqmmm_module::abfqmmm_combine_forces();
    EXPECT_EQ(combined()[21], core(8, 0));
}

TEST_F(Abfqmmm_combine, CorrectionsRemoveTheNetForceOverTheRegion) {
    struct Case {
        int type, region, bound;
    };
    // The bound is the highest id a region takes in: region 0 reaches id 2, region 1 id 4, region
    // 2 id 6 and region 3 id 7.
    for (const Case c : {Case{1, 3, 7}, Case{2, 3, 7}, Case{-2, 3, 7}, Case{1, 1, 4},
                         Case{2, 0, 2}, Case{-2, 2, 6}, Case{2, 2, 6}}) {
        rec.mom_cons_type = c.type;
        rec.mom_cons_region = c.region;
        abfqmmm_module::abfqmmm_combine_forces();
        const Reals f = combined();
        // The sum runs over the whole system, also when the region is smaller. With region 1,
        // atoms up to id 4 absorb the net force of all 15 atoms.
        const auto g = net(f, 7);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(g[k], 0.0, 1e-12) << c.type << " " << c.region;
        // Atoms outside the region keep their uncorrected force.
        for (int i = 1; i <= 15; ++i)
            if (rec.id(i) > c.bound)
                EXPECT_EQ(f[3 * (i - 1)], rec.id(i) < 5 ? ext(i, 0) : core(i, 0));
    }
    // Type 1 moves every atom of the region by the same acceleration.
    rec.mom_cons_type = 1;
    rec.mom_cons_region = 3;
    abfqmmm_module::abfqmmm_combine_forces();
    const Reals f = combined();
    // Dividing the change in force by the mass gives the added acceleration. Atom 1 starts from
    // the extended force and atom 13 from the core force, so each is compared with its own source.
    const double a1 = (f[0] - ext(1, 0)) / rec.mass(1), a13 = (f[36] - core(13, 0)) / rec.mass(13);
    EXPECT_NEAR(a1, a13, 1e-12);
    // Type -1 acts, type 0 does not; an empty region skips the correction.
    rec.mom_cons_type = -1;
    abfqmmm_module::abfqmmm_combine_forces();
    EXPECT_NE(combined()[0], ext(1, 0));
    rec.mom_cons_type = 0;
    abfqmmm_module::abfqmmm_combine_forces();
    EXPECT_EQ(combined()[0], ext(1, 0));
    rec.mom_cons_type = 2;
    rec.mom_cons_region = 0;
    // Region 0 reaches only to id 2, so raising those atoms to 3 empties it. A correction shared
    // out over no atoms would divide by zero, which the finiteness check would catch. Id 3 still
    // selects the extended force.
    for (int i = 1; i <= 15; ++i)
        if (rec.id(i) <= 2)
            rec.id(i) = 3;
    abfqmmm_module::abfqmmm_combine_forces();
    for (double v : combined())
        EXPECT_TRUE(std::isfinite(v));
    EXPECT_EQ(combined()[0], ext(1, 0));
}

TEST_F(Abfqmmm_combine, StepBookkeeping) {
    rec.system = 1;
    rec.qmstep = 1;
    // The two systems alternate within a step: leaving system 1 keeps qmstep, and leaving system 2
    // goes back to system 1 and raises it.
    abfqmmm_module::abfqmmm_next_step();
    EXPECT_EQ(rec.system, 2);
    EXPECT_EQ(rec.qmstep, 1);
    abfqmmm_module::abfqmmm_next_step();
    EXPECT_EQ(rec.system, 1);
    EXPECT_EQ(rec.qmstep, 2);
    // Forcing system 2 before each call makes both calls end a step, so qmstep goes from 2 to 3 to
    // 4.
    rec.system = 2;
    abfqmmm_module::abfqmmm_next_step();
    rec.system = 2;
    abfqmmm_module::abfqmmm_next_step();
    EXPECT_EQ(rec.qmstep, 4);
}

TEST_F(Abfqmmm_combine, VelocityVerletHalves) {
    Reals x(45), v(45), w(15);
    for (int k = 0; k < 45; ++k) {
        x[k] = 0.1 * k;
        v[k] = 0.01 * (k % 7) - 0.02;
    }
    for (int i = 0; i < 15; ++i)
        w[i] = 1.0 / rec.mass(i + 1);
    const Reals x0 = x, v0 = v;
    // In step 1 the pair must leave positions and velocities as they were and only fill the
    // combined forces, which the next first half needs.
    rec.qmstep = 1;
    abfqmmm_module::abfqmmm_vel_verlet1(x, v, w);
    abfqmmm_module::abfqmmm_vel_verlet2(v, w);
    EXPECT_EQ(x, x0);
    EXPECT_EQ(v, v0);
    const Reals f = combined();
    for (int i = 1; i <= 15; ++i)
        EXPECT_EQ(f[3 * (i - 1) + 1], rec.id(i) <= 2 ? ext(i, 1) : core(i, 1)) << i;

    // Later steps: half kick and drift, then the second half kick with the new forces.
    rec.qmstep = 2;
    // The scaled time step, 0.04091, with the dt of SetUp. The index k / 3 below finds the atom of
    // a component: k = 4 belongs to atom index 1.
    const double h = 20.455 * 0.002;
    abfqmmm_module::abfqmmm_vel_verlet1(x, v, w);
    for (int k = 0; k < 45; ++k) {
        const double v_half = v0[k] + 0.5 * h * w[k / 3] * f[k];
        EXPECT_NEAR(v[k], v_half, 1e-15);
        EXPECT_NEAR(x[k], x0[k] + h * v_half, 1e-14);
    }
    // The velocities are updated in place, so the state between the halves is kept to isolate the
    // second kick.
    const Reals v1 = v;
    abfqmmm_module::abfqmmm_vel_verlet2(v, w);
    for (int k = 0; k < 45; ++k)
        EXPECT_NEAR(v[k], v1[k] + 0.5 * h * w[k / 3] * combined()[k], 1e-15);
}

TEST_F(Abfqmmm_combine, DiffusionStatistics) {
    // The water (atoms 13-15) is the one solvent residue; its oxygen alone is heavy enough.
    run_options::boxi.ntb = 1;
    run_options::boxr.box = {10.0, 10.0, 10.0};
    Reals x(45, 0.0);
    // The first call only picks the atoms to follow and stores their start, so no displacement is
    // sampled yet.
    rec.qmstep = 1;
    abfqmmm_module::abfqmmm_calc_diff_coeff(x);
    ASSERT_EQ(rec.ndiff, 1);
    EXPECT_EQ(rec.diff_atom(1), 13);
    EXPECT_EQ(rec.diff_inside(1), 0);

    rec.qmstep = 2;
    x[36] = 9.0; // 1 A backwards through the periodic boundary
    abfqmmm_module::abfqmmm_calc_diff_coeff(x);
    EXPECT_EQ(rec.diff_count(1), 1);
    EXPECT_EQ(rec.diff_n_mm(1), 1);
    EXPECT_DOUBLE_EQ(rec.diff_msd_mm(1), 1.0);
    rec.qmstep = 3;
    // The displacement adds up from the start to (-1, 2, 0), hence 1 + 4 = 5, stored under the
    // second sample.
    x[37] = 2.0;
    abfqmmm_module::abfqmmm_calc_diff_coeff(x);
    EXPECT_DOUBLE_EQ(rec.diff_msd_mm(2), 5.0);

    // Into the quantum region: displacement and count restart, inside statistics follow.
    rec.id(13) = 3;
    rec.qmstep = 4;
    x[38] = 3.0;
    abfqmmm_module::abfqmmm_calc_diff_coeff(x);
    EXPECT_EQ(rec.diff_inside(1), 1);
    EXPECT_EQ(rec.diff_count(1), 0);
    EXPECT_EQ(rec.diff_n_qm(1), 0);
    rec.qmstep = 5;
    x[38] = 3.5;
    abfqmmm_module::abfqmmm_calc_diff_coeff(x);
    EXPECT_EQ(rec.diff_n_qm(1), 1);
    EXPECT_DOUBLE_EQ(rec.diff_msd_qm(1), 0.25);

    // Without a periodic box nothing is folded.
    run_options::boxi.ntb = 0;
    rec.qmstep = 6;
    // From the entry point at z = 3 the atom has now moved 6.5. Folding the last move of 6 in a
    // box of 10 would have made it -4 and the total -3.5.
    x[38] = 9.5;
    abfqmmm_module::abfqmmm_calc_diff_coeff(x);
    EXPECT_DOUBLE_EQ(rec.diff_msd_qm(2), 6.5 * 6.5);

    // More samples than steps stop with a message.
    rec.nstlim = 2;
    Unit_capture log(6);
    EXPECT_EQ(exit_status_of([&] { abfqmmm_module::abfqmmm_calc_diff_coeff(x); }), 1);
    EXPECT_NE(log.text().find("more samples than nstlim = 2"), std::string::npos);
}

TEST_F(Abfqmmm_combine, DiffusionRestraint) {
    // Centre: atom 1 (core); the restraint radius given; the water is MM.
    Reals x(45, 0.0);
    // The three atoms share x = 3, and the offsets of 0.5 and -0.5 in y cancel, so the water's
    // centre lies 3 from atom 1, straight along x.
    for (int i = 13; i <= 15; ++i)
        x[3 * (i - 1)] = 3.0;
    x[3 * 13 + 1] = 0.5;
    x[3 * 14 + 1] = -0.5;
    abfqmmm_module::abfqmmm_region_lists();
    fill(rec.center_list, Ints{1});
    rec.ncenter = 1;
    rec.diff_r_qm = 1;
    rec.diff_r_buffer = 5;
    rec.diff_flag = 1;
    abfqmmm_module::abfqmmm_diffusion_restraint(x);
    EXPECT_EQ(combined(), Reals(45, 0.0)); // diff_force 0 adds nothing
    EXPECT_EQ(rec.diff_flag, 0);

    rec.diff_force = 2.0;
    abfqmmm_module::abfqmmm_diffusion_restraint(x);
    Reals f = combined();
    double total[3] = {0, 0, 0};
    for (int i = 13; i <= 15; ++i)
        for (int c = 0; c < 3; ++c)
            total[c] += f[3 * (i - 1) + c];
    // The residue as a whole receives a force of size diff_force, shared out by mass, which the
    // ratio of the first two atoms confirms.
    EXPECT_NEAR(total[0], -2.0, 1e-12); // towards the centre
    EXPECT_NEAR(total[1], 0.0, 1e-12);
    EXPECT_NEAR(f[36] / f[39], rec.mass(13) / rec.mass(14), 1e-12);
    // Elements 0 to 35 belong to atoms 1-12: the centre atom gets no opposite force.
    for (int k = 0; k < 36; ++k)
        EXPECT_EQ(f[k], 0.0);

    // Beyond the radius, or at the centre, nothing.
    fill(rec.frc_combined, Reals(45, 0.0));
    rec.diff_r_buffer = 2;
    abfqmmm_module::abfqmmm_diffusion_restraint(x);
    EXPECT_EQ(combined(), Reals(45, 0.0));
    rec.diff_r_buffer = 5;
    // The water's centre now coincides with atom 1, where the direction of the force is undefined;
    // the result must be zero and not a NaN.
    for (int i = 13; i <= 15; ++i)
        x[3 * (i - 1)] = 0.0;
    abfqmmm_module::abfqmmm_diffusion_restraint(x);
    EXPECT_EQ(combined(), Reals(45, 0.0));
}

} // namespace
} // namespace kestro

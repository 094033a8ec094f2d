// The buffered 14-7 van der Waals term: the pair function at its minimum and against central
// differences, the taper, the long-range integral of a one-type liquid, the pair kernel's
// reduced sites, cut-offs and soft core against central differences of its own energy, masked
// pairs, the parameter reader's refusals, and the peer's energies and forces on two water systems.
#include "kestro/amoeba/amoeba_vdw.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "kestro/amoeba/amoeba_adjust.h"
#include "kestro/amoeba/amoeba_direct.h"
#include "kestro/amoeba/amoeba_mdin.h"
#include "kestro/amoeba/tests/amoeba_term_fixture.h"
#include "kestro/amoeba/tests/amoeba_water_box.h"
#include "kestro/core/ew_cntrl.h"
#include "kestro/ewald/unitcell.h"

namespace {

using namespace kestro;
namespace v = amoeba_vdw;
namespace o = amoeba_mdin;
using kestro::testing::stop_of;

class Vdw : public ::testing::Test {
protected:
    void SetUp() override {
        kestro::testing::reset_amoeba();
        ewald::ewcntrl = {};
    }
    void TearDown() override {
        kestro::testing::reset_amoeba();
        o::soft_line = 0;
        ewald::ewcntrl = {};
    }
};

TEST_F(Vdw, PairFunctionAtItsMinimumAndItsSlope) {
    struct Case {
        double delta, gamma, soft;
    };
    for (const Case& c : {Case{0.07, 0.12, 0.0}, Case{0.2, 0.05, 0.0}, Case{0.0, 0.3, 0.0},
                          Case{0.07, 0.12, 0.3}}) {
        const double R = 3.4, eps = 0.37;
        if (c.soft == 0.0) {
            EXPECT_DOUBLE_EQ(v::buffered_14_7(R, R, eps, c.delta, c.gamma).e, -eps);
        }
        for (const double r : {1.1, 2.5, 3.4, 5.0, 8.7}) {
            const double h = 1e-5;
            const double de = (v::buffered_14_7(r + h, R, eps, c.delta, c.gamma, c.soft).e -
                               v::buffered_14_7(r - h, R, eps, c.delta, c.gamma, c.soft).e) /
                              (2 * h);
            const double got = v::buffered_14_7(r, R, eps, c.delta, c.gamma, c.soft).de;
            EXPECT_NEAR(got, de, 1e-8 * std::abs(de) + 1e-12) << c.delta << " " << r;
        }
    }
    // dE/dr at rho = 1 is eps (7/1.07 - 7/1.12) / R.
    EXPECT_NEAR(v::buffered_14_7(3.0, 3.0, 1.0, 0.07, 0.12).de, 0.2920560747663554 / 3.0, 1e-15);
}

TEST_F(Vdw, TaperRunsFromItsStartToTheCutOff) {
    o::vdw_taper = 0.9;
    v::am_vdw_switch(9.0);
    EXPECT_DOUBLE_EQ(v::vdw_switch_on, 8.1);
    EXPECT_EQ(v::vdw_switch_off, 9.0);
    EXPECT_DOUBLE_EQ(v::vdw_switch_on_2, 8.1 * 8.1);
    EXPECT_EQ(v::vdw_switch_off_2, 81.0);
    // The power series in r cancels terms of about 1.5e7 down to S <= 1: each rounded coefficient
    // and each step of the sum is off by up to half an ulp of its term, so S is good to a few
    // units of u * sum |c_i| r^i (1.4e-9 to 1.9e-9 here), not to 1e-9. Summed with or without
    // fused multiply-adds the error stays below 1 such unit; 4 leaves room for the order of the
    // roundings, while a wrong coefficient is off by far more.
    const auto& c = v::taper_coeffs;
    const double u = std::numeric_limits<double>::epsilon() / 2;
    const auto value_rounding = [&](double r) {
        double s = 0, p = 1;
        for (const double ci : c) {
            s += std::abs(ci) * p;
            p *= r;
        }
        return 4 * u * s;
    };
    const auto slope_rounding = [&](double r) {
        double s = 0, p = 1;
        for (std::size_t i = 1; i < c.size(); ++i) {
            s += static_cast<double>(i) * std::abs(c[i]) * p;
            p *= r;
        }
        return 4 * u * s;
    };
    for (const auto& [r, s] : {std::pair{8.55, 0.5}, std::pair{8.1, 1.0}, std::pair{9.0, 0.0}})
        EXPECT_NEAR(v::taper_value(r), s, value_rounding(r)) << r;
    const double h = 1e-3;
    for (const double r : {8.1, 9.0}) {
        EXPECT_NEAR(v::taper_slope(r), 0.0, slope_rounding(r)) << r;
        // Zero curvature at both ends.
        EXPECT_NEAR((v::taper_slope(r + h) - v::taper_slope(r - h)) / (2 * h), 0.0, 1e-4) << r;
    }
    for (const double r : {8.3, 8.55, 8.8}) {
        const double ds = (v::taper_value(r + h) - v::taper_value(r - h)) / (2 * h);
        EXPECT_NEAR(v::taper_slope(r), ds, 2e-5) << r;
        const double x = (r - 8.1) / 0.9;
        EXPECT_NEAR(v::taper_value(r), 1 - 10 * x * x * x + 15 * x * x * x * x - 6 * std::pow(x, 5),
                    value_rounding(r))
            << r;
    }
}

TEST_F(Vdw, TaperFractionOutsideZeroToOneStops) {
    for (const int taper_on : {1, 0})
        for (const double t : {0.0, 1.0, -0.5, 1.5}) {
            o::do_vdw_taper = taper_on;
            o::vdw_taper = t;
            const auto [status, log] = stop_of([] { v::am_vdw_switch(9.0); });
            EXPECT_EQ(status, 1) << t;
            EXPECT_NE(log.find("Bad value for vdw_taper: "), std::string::npos) << log;
            EXPECT_NE(log.find("should be fraction"), std::string::npos) << log;
        }
}

// One type, R 3.5 A, eps 0.1, 1000 atoms, cut 9 with the taper: the correction the term's
// description gives.
TEST_F(Vdw, LongRangeCorrectionOfAOneTypeLiquid) {
    const auto one_type = [](int natom) {
        v::am_vdw_deallocate();
        ASSERT_TRUE(v::vdw_atom_type.allocate(natom) && v::vdw_radius.allocate(1) &&
                    v::vdw_epsilon.allocate(1));
        std::fill(v::vdw_atom_type.begin(), v::vdw_atom_type.end(), 1);
        v::num_vdw_atom_types = 1;
        v::vdw_radius(1) = 3.5;
        v::vdw_epsilon(1) = 0.1;
        v::vdw_buf_delta = 0.07;
        v::vdw_buf_gamma = 0.12;
        v::am_vdw_switch(9.0);
        v::am_vdw_longrange_factor(natom);
        v::do_flag = 3;
    };
    one_type(1000);
    EXPECT_EQ(v::am_vdw_longrange_points(8.1), 5190);
    EXPECT_NEAR(v::ene_vdw_longrange_factor, -5.200168e5, 1e-6 * 5.200168e5);
    EXPECT_NEAR(v::vir_vdw_longrange_factor, 1.559076e6, 1e-6 * 1.559076e6);
    ewald::unitcell.volume = 27000.0;
    std::array<double, 9> vir{};
    vir[1] = 5.0;
    double e = 0;
    v::am_vdw_longrange_ene(e, vir);
    EXPECT_NEAR(e, -19.25988, 1e-5);
    for (const int d : {0, 4, 8})
        EXPECT_NEAR(vir[d], 19.24786, 1e-5);
    EXPECT_EQ(vir[1], 5.0);
    // Pair counts past the 32-bit range: 10^5 atoms of one type scale the factor by 10^4.
    const double per_1000 = v::ene_vdw_longrange_factor;
    one_type(100000);
    EXPECT_NEAR(v::ene_vdw_longrange_factor / per_1000, 1e4, 1e-8);
    // Without the taper the integral starts at the cut-off; from 60 A on there is nothing left.
    o::do_vdw_taper = 0;
    one_type(1000);
    EXPECT_EQ(v::am_vdw_longrange_points(9.0), 5100);
    EXPECT_LT(std::abs(v::ene_vdw_longrange_factor), std::abs(per_1000));
    o::do_vdw_taper = 1;
    v::am_vdw_deallocate();
    ASSERT_TRUE(v::vdw_atom_type.allocate(10) && v::vdw_radius.allocate(1) &&
                v::vdw_epsilon.allocate(1));
    std::fill(v::vdw_atom_type.begin(), v::vdw_atom_type.end(), 1);
    v::num_vdw_atom_types = 1;
    v::vdw_radius(1) = 3.5;
    v::am_vdw_switch(70.0);
    v::am_vdw_longrange_factor(10);
    EXPECT_EQ(v::ene_vdw_longrange_factor, 0.0);
    EXPECT_EQ(v::vir_vdw_longrange_factor, 0.0);
    // Switched off: no energy, the virial untouched.
    v::ene_vdw_longrange_factor = -1e5;
    v::do_flag = 3;
    o::do_vdw_longrange = 0;
    e = 7;
    std::array<double, 9> untouched{};
    v::am_vdw_longrange_ene(e, untouched);
    EXPECT_EQ(e, 0.0);
    EXPECT_EQ(untouched, (std::array<double, 9>{}));
}

// Three atoms on a hand-made list: atom 1 its own parent with a weight (which must not move its
// site), atom 2 reduced toward atom 3, atom 3 plain; pairs 1-2 and 2-3 through translations,
// 1-3 in the taper zone.
struct Trio {
    std::vector<double> xyz{0.3, -0.2, 0.1, 3.1, 1.2, -0.8, 8.6, 0.4, 0.3};
    std::vector<double> tranvec = std::vector<double>(54, 0.0);
    std::vector<std::int32_t> back{1, 2, 3};
    // Image k of atom k; translation 5 is the zero one, 6 is +30 A along x, 4 is -30 A.
    std::vector<std::uint32_t> from_1{(6u << 27) | 2u, (5u << 27) | 3u};
    std::vector<std::uint32_t> from_2{(4u << 27) | 3u};
    Trio() {
        tranvec[3 * 5] = 30.0;
        tranvec[3 * 3] = -30.0;
    }

    // Energy, forces and virial over both sublists; atom 2's image sits one cell back.
    double run(std::vector<double>& frc, std::array<double, 9>& vir) const {
        std::vector<double> imag = xyz;
        imag[3] -= 30.0;
        const amoeba_direct::Images im{imag, back, tranvec};
        frc.assign(9, 0.0);
        vir = {};
        double e = 0;
        v::am_vdw_direct_ene_frc_i(1, from_1, {imag[0], imag[1], imag[2]}, im, xyz, e, frc, vir);
        v::am_vdw_direct_ene_frc_i(2, from_2, {imag[3], imag[4], imag[5]}, im, xyz, e, frc, vir);
        return e;
    }
};

void load_trio() {
    v::am_vdw_deallocate();
    ASSERT_TRUE(v::vdw_atom_type.allocate(3) && v::vdw_atom_parent.allocate(3) &&
                v::vdw_atom_parent_crd_wt.allocate(3) && v::vdw_radius.allocate(4) &&
                v::vdw_epsilon.allocate(4));
    const int type[] = {1, 2, 1}, parent[] = {1, 3, 3};
    const double weight[] = {0.5, 0.09, 0.0};
    for (int a = 0; a < 3; ++a) {
        v::vdw_atom_type.data()[a] = type[a];
        v::vdw_atom_parent.data()[a] = parent[a];
        v::vdw_atom_parent_crd_wt.data()[a] = weight[a];
    }
    v::num_vdw_atom_types = 2;
    const double R[] = {3.6, 3.1, 3.1, 2.7}, eps[] = {0.4, 0.15, 0.15, 0.05};
    for (int k = 0; k < 4; ++k) {
        v::vdw_radius.data()[k] = R[k];
        v::vdw_epsilon.data()[k] = eps[k];
    }
    v::vdw_buf_delta = 0.07;
    v::vdw_buf_gamma = 0.12;
    v::am_vdw_switch(9.0);
    v::do_flag = 3;
}

// Forces and virial against central differences of the kernel's own energy: plain, with a
// soft-core range between atoms 1 and 2, and without the taper.
TEST_F(Vdw, KernelForcesAreCentralDifferencesOfItsEnergy) {
    struct Case {
        const char* name;
        int soft_line, taper;
    };
    for (const Case& c : {Case{"plain", 0, 1}, Case{"soft core", 1, 1}, Case{"no taper", 0, 0}}) {
        SCOPED_TRACE(c.name);
        load_trio();
        o::do_vdw_taper = c.taper;
        o::soft_line = c.soft_line;
        o::soft_atom_range1[0] = o::soft_atom_range2[0] = 2;
        o::soft_lambda = 0.6;
        Trio t;
        std::vector<double> frc;
        std::array<double, 9> vir{};
        const double e = t.run(frc, vir);
        EXPECT_LT(e, 0.0);
        // The taper's polynomial in r carries rounding of about 1e-10: fourth-order differences
        // with a step of 1e-3 A keep it out of the comparison.
        const double h = 1e-3;
        double largest = 0;
        for (const double f : frc)
            largest = std::max(largest, std::abs(f));
        for (int k = 0; k < 9; ++k) {
            const auto at = [&](double step) {
                Trio q = t;
                q.xyz[k] += step;
                std::vector<double> f2;
                std::array<double, 9> w{};
                return q.run(f2, w);
            };
            const double de = (8 * (at(h) - at(-h)) - (at(2 * h) - at(-2 * h))) / (12 * h);
            EXPECT_NEAR(frc[k], -de, 1e-7 * largest) << "coordinate " << k;
        }
        // Translation invariance and the virial's symmetry.
        for (int a = 0; a < 3; ++a) {
            EXPECT_NEAR(frc[a] + frc[3 + a] + frc[6 + a], 0.0, 1e-12);
            for (int b = 0; b < 3; ++b)
                EXPECT_EQ(vir[a + 3 * b], vir[b + 3 * a]);
        }
    }
    o::soft_lambda = 1.0;
    o::do_vdw_taper = 1;
}

TEST_F(Vdw, CutOffsSoftCoreAndSwitch) {
    load_trio();
    const auto pair_energy = [](double r, int range_lo, int range_hi) {
        // Atoms 1 and 3 alone, r apart along x, both their own parents.
        const std::vector<double> xyz{0, 0, 0, 50, 50, 50, r, 0, 0};
        std::vector<double> tranvec(54, 0.0);
        const std::vector<std::int32_t> back{1, 2, 3};
        const std::vector<std::uint32_t> words{(5u << 27) | 3u};
        std::vector<double> frc(9, 0.0);
        std::array<double, 9> vir{};
        o::soft_line = range_lo > 0 ? 1 : 0;
        o::soft_atom_range1[0] = range_lo;
        o::soft_atom_range2[0] = range_hi;
        double e = 0;
        v::am_vdw_direct_ene_frc_i(1, words, {0, 0, 0}, {xyz, back, tranvec}, xyz, e, frc, vir);
        return std::pair{e, frc[6]};
    };
    // Strict cut-off; the taper starts strictly above its start.
    EXPECT_EQ(pair_energy(9.0, 0, 0).first, 0.0);
    const double on = v::vdw_switch_on;
    EXPECT_EQ(pair_energy(on, 0, 0).first, v::buffered_14_7(on, 3.6, 0.4, 0.07, 0.12).e);
    EXPECT_LT(std::abs(pair_energy(8.7, 0, 0).first),
              std::abs(v::buffered_14_7(8.7, 3.6, 0.4, 0.07, 0.12).e));
    // soft_lambda 0: one atom in the range gives nothing, both in one range leave the pair as it
    // is; lambda 1 is the plain form.
    o::soft_expo = 4.0;
    o::soft_lambda = 0.0;
    const auto plain = pair_energy(3.9, 0, 0);
    EXPECT_NE(plain.first, 0.0);
    EXPECT_EQ(pair_energy(3.9, 1, 1).first, 0.0);
    EXPECT_EQ(pair_energy(3.9, 1, 1).second, 0.0);
    EXPECT_EQ(pair_energy(3.9, 1, 3), plain);
    o::soft_lambda = 0.5;
    EXPECT_NEAR(pair_energy(3.9, 3, 3).first,
                v::buffered_14_7(3.9, 3.6, 0.4 * std::pow(0.5, 4.0), 0.07, 0.12, 0.5 * 0.25).e,
                1e-15);
    o::soft_lambda = 1.0;
    EXPECT_EQ(pair_energy(3.9, 1, 1), plain);
    // The term runs only at do_flag 3.
    for (const int flag : {1, 2, 0}) {
        v::do_flag = flag;
        EXPECT_EQ(pair_energy(3.9, 0, 0).first, 0.0) << flag;
    }
    v::am_vdw_set_user_bit(1);
    EXPECT_EQ(v::do_flag, 2);
    v::do_flag = 3;
    v::am_vdw_set_user_bit(7);
    EXPECT_EQ(v::do_flag, 1);
}

// Masked pairs: weighted by class, never soft-core, from the coordinates without images.
TEST_F(Vdw, MaskedPairsByClassWeight) {
    load_trio();
    const std::vector<double> xyz{0, 0, 0, 3.2, 0.4, 0.1, 4.4, 0.3, -0.2};
    const std::vector<std::int32_t> list{1, 2, 4, 2, 3, 1};
    std::array<double, 9> weight{};
    weight[3] = 0.5;
    weight[0] = 1.0;
    o::soft_line = 1;
    o::soft_atom_range1[0] = o::soft_atom_range2[0] = 1;
    o::soft_lambda = 0.0;
    std::vector<double> frc(9, 0.0);
    std::array<double, 9> vir{};
    double e = 5;
    v::am_vdw_adjust_ene_frc(xyz, list, weight, e, frc, vir);
    // Sites: atom 2 toward atom 3 by 0.09; pair 1-2 types (1, 2), pair 2-3 types (2, 1).
    const double s2[3] = {0.91 * 3.2 + 0.09 * 4.4, 0.91 * 0.4 + 0.09 * 0.3,
                          0.91 * 0.1 + 0.09 * -0.2};
    const double r12 = std::sqrt(s2[0] * s2[0] + s2[1] * s2[1] + s2[2] * s2[2]);
    const double r23 = std::sqrt((4.4 - s2[0]) * (4.4 - s2[0]) + (0.3 - s2[1]) * (0.3 - s2[1]) +
                                 (-0.2 - s2[2]) * (-0.2 - s2[2]));
    const double want = 0.5 * v::buffered_14_7(r12, 3.1, 0.15, 0.07, 0.12).e +
                        v::buffered_14_7(r23, 3.1, 0.15, 0.07, 0.12).e;
    EXPECT_NEAR(e, want, 1e-14);
    for (int a = 0; a < 3; ++a)
        EXPECT_NEAR(frc[a] + frc[3 + a] + frc[6 + a], 0.0, 1e-11);
    // Off: zero energy, nothing added.
    v::do_flag = 1;
    std::vector<double> none(9, 0.0);
    v::am_vdw_adjust_ene_frc(xyz, list, weight, e, none, vir);
    EXPECT_EQ(e, 0.0);
    EXPECT_EQ(none, std::vector<double>(9, 0.0));
    // A masked pair split across a periodic cell stops the run naming it.
    v::do_flag = 3;
    ewald::ewcntrl.periodic = 1;
    ewald::fill_ucell(8.0, 8.0, 8.0, 90, 90, 90);
    const std::vector<double> split{0, 0, 0, 7.6, 0.4, 0.1, 4.4, 0.3, -0.2};
    const auto [status, log] =
        stop_of([&] { v::am_vdw_adjust_ene_frc(split, list, weight, e, frc, vir); });
    EXPECT_EQ(status, 1);
    EXPECT_NE(log.find("masked atoms 1 and 2 are 7.6112 A apart, more than half the cell's "
                       "smallest width (4.0000 A)"),
              std::string::npos)
        << log;
}

// The sections of a three-atom system with two types.
std::vector<kestro::testing::Topology_section> vdw_sections(std::vector<long long> types,
                                                            std::vector<long long> parents,
                                                            long long ntypes, double radius = 3.6) {
    using kestro::testing::int_lines;
    using kestro::testing::real_lines;
    return {{"AMOEBA_VDW_ATOM_TYPES_NUM_LIST", "(10I8)", int_lines({3})},
            {"AMOEBA_VDW_ATOM_TYPES_LIST", "(10I8)", int_lines(types)},
            {"AMOEBA_VDW_ATOM_PARENT_LIST", "(10I8)", int_lines(parents)},
            {"AMOEBA_VDW_PARENT_COORD_WEIGHT_LIST", "(5E16.8)", real_lines({0.0, 0.09, 0.09})},
            {"AMOEBA_VDW_BUFFER_DELTA", "(5E16.8)", real_lines({0.07})},
            {"AMOEBA_VDW_BUFFER_GAMMA", "(5E16.8)", real_lines({0.12})},
            {"AMOEBA_VDW_PARAMS_NUM_LIST", "(10I8)", int_lines({ntypes})},
            {"AMOEBA_VDW_MIXED_RADII_LIST", "(5E16.8)", real_lines({radius, 3.1, 3.2, 2.7})},
            {"AMOEBA_VDW_MIXED_EPSILONS_LIST", "(5E16.8)", real_lines({0.4, 0.15, 0.16, 0.05})}};
}

TEST_F(Vdw, ParametersAreReadAndChecked) {
    kestro::testing::Amoeba_system s;
    s.names = {"O", "H1", "H2"};
    s.residues = {"HOH", "HOH", "HOH"};
    s.masses = {16, 1, 1};
    s.xyz = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    constexpr int unit = kestro::testing::amoeba_topology_unit;
    {
        s.extra = vdw_sections({1, 2, 2}, {1, 1, 1}, 2);
        kestro::testing::Open_amoeba_topology top(s);
        int result = -1;
        const auto [status, log] = stop_of([&] { result = v::am_vdw_read_parm(unit, 3, 9.0); });
        ASSERT_EQ(status, -1) << log;
        EXPECT_EQ(result, 1);
        EXPECT_EQ(v::do_flag & 1, 1);
        EXPECT_EQ(v::vdw_atom_type(3), 2);
        EXPECT_EQ(v::vdw_atom_parent(2), 1);
        EXPECT_EQ(v::vdw_atom_parent_crd_wt(2), 0.09);
        // Column-major in file order: (2, 1) is the second value, (1, 2) the third.
        EXPECT_EQ(v::vdw_radius(2), 3.1);
        EXPECT_EQ(v::vdw_radius(3), 3.2);
        EXPECT_EQ(v::vdw_epsilon(4), 0.05);
        EXPECT_EQ(v::vdw_buf_gamma, 0.12);
        EXPECT_DOUBLE_EQ(v::vdw_switch_on, 8.1);
        EXPECT_EQ(v::vdw_type_count(2), 2);
        EXPECT_LT(v::ene_vdw_longrange_factor, 0.0);
        v::am_vdw_deallocate();
        EXPECT_EQ(v::do_flag & 1, 0);
    }
    {
        s.extra = {};
        kestro::testing::Open_amoeba_topology top(s);
        EXPECT_EQ(v::am_vdw_read_parm(unit, 3, 9.0), 0);
        EXPECT_EQ(v::do_flag & 1, 0);
        EXPECT_FALSE(v::vdw_atom_type.allocated());
    }
    struct Bad {
        std::vector<long long> types, parents;
        long long ntypes;
        double radius;
        int natom;
        const char* message;
    };
    const Bad bad[] = {
        {{1, 2, 2}, {1, 1, 1}, 0, 3.6, 3, "No VDW parameters present!"},
        {{1, 3, 2}, {1, 1, 1}, 2, 3.6, 3, "atom 2 has van der Waals type 3, outside 1..2"},
        {{1, 2, 2}, {1, 4, 1}, 2, 3.6, 3, "atom 2 has parent 4, outside 1..3"},
        {{1, 2, 2}, {1, 1, 1}, 2, 0.0, 3, "mixed radius 1 is not positive"},
        {{1, 2, 2}, {1, 1, 1}, 2, 3.6, 4, "holds 3 atoms, the system 4"},
    };
    for (const Bad& b : bad) {
        kestro::testing::reset_amoeba();
        s.extra = vdw_sections(b.types, b.parents, b.ntypes, b.radius);
        kestro::testing::Open_amoeba_topology top(s);
        const auto [status, log] = stop_of([&] { v::am_vdw_read_parm(unit, b.natom, 9.0); });
        EXPECT_EQ(status, 1) << b.message;
        EXPECT_NE(log.find(b.message), std::string::npos) << log;
    }
}

// Our kernel over the engine's pair list against the peer's buffered 14-7 force: the 8-water
// cluster without cut-off (box wider than the cluster plus the cut-off, taper off), and the
// 64 waters in the 24 A cube with the 9 A cut-off and the taper (the peer cuts by the atoms'
// distance, we by the sites': the fixture carries the pairs on which the two differ).
TEST_F(Vdw, AgreesWithThePeer) {
    for (const char* name : {"water8.vdw", "water64.vdw"}) {
        SCOPED_TRACE(name);
        const auto w = kestro::testing::read_vdw_water(name);
        ASSERT_EQ(w.natom() % 3, 0);
        const bool cut = w.cut > 0;
        o::do_vdw_taper = cut ? 1 : 0;
        kestro::testing::load_vdw(w, 9.0);
        const kestro::testing::Water_list list(w.natom(), 3);
        list.build(w.xyz, w.box, 11.0);
        if (!cut) {
            // Every pair lies inside the cut-off: the cut-off form is the peer's.
            for (int i = 0; i < w.natom(); ++i)
                for (int j = 0; j < i; ++j) {
                    double r2 = 0;
                    for (int c = 0; c < 3; ++c)
                        r2 += std::pow(w.xyz[3 * i + c] - w.xyz[3 * j + c], 2);
                    ASSERT_LT(r2, 8.5 * 8.5);
                }
        }
        std::vector<double> frc(w.xyz.size(), 0.0);
        std::array<double, 9> vir{};
        double e_perm = 0, e_ind = 0, e_vdw = 0;
        amoeba_direct::am_direct_ene_frc(kestro::testing::built_list(), w.xyz, {}, {}, {}, e_perm,
                                         e_ind, e_vdw, frc, vir);
        const double want = w.energy + w.boundary_energy;
        EXPECT_NEAR(e_vdw, want, 1e-8 * std::abs(want));
        double largest = 0;
        for (const double f : w.forces)
            largest = std::max(largest, std::abs(f));
        for (std::size_t k = 0; k < frc.size(); ++k)
            EXPECT_NEAR(frc[k], w.forces[k] + w.boundary_forces[k], 1e-7 * largest)
                << "atom " << k / 3 + 1 << " component " << k % 3;
    }
    o::do_vdw_taper = 1;
}

} // namespace

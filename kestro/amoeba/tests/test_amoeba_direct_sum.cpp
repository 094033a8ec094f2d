// The real-space sum over the engine's pair list: the walk against brute-force minimum-image
// pairs, the permanent field against the cached tensors and against the potential gradient of the
// energy kernel, the cache's growth when the box is compressed, and the energy, forces and virial
// of the multipoles and the van der Waals term against central differences of the energy.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kestro/amoeba/amoeba_direct.h"
#include "kestro/amoeba/amoeba_induced.h"
#include "kestro/amoeba/amoeba_mdin.h"
#include "kestro/amoeba/amoeba_multipoles.h"
#include "kestro/amoeba/amoeba_sections.h"
#include "kestro/amoeba/amoeba_vdw.h"
#include "kestro/amoeba/tests/amoeba_term_fixture.h"
#include "kestro/amoeba/tests/amoeba_water_box.h"
#include "kestro/core/ew_cntrl.h"
#include "kestro/core/extra_logical.h"
#include "kestro/ewald/unitcell.h"
#include "lib/tests/unit_capture.h"

namespace {

using namespace kestro;
namespace ad = amoeba_direct;
namespace o = amoeba_mdin;
namespace mp = amoeba_multipoles;
namespace ind = amoeba_induced;
using kestro::testing::built_list;
using kestro::testing::Water_list;

class DirectSum : public ::testing::Test {
protected:
    void SetUp() override {
        kestro::testing::reset_amoeba();
        water = kestro::testing::read_vdw_water("water64.vdw");
        // Bare Coulomb unless a test asks for the screened form.
        ewald::eedctab = {};
        ewald::eedctab.eedmeth = 4;
        ewald::pme_pars_real = {};
        ewald::tabpars = {};
        ad::do_flag = 1 | 4 | 8;
    }
    void TearDown() override {
        kestro::testing::reset_amoeba();
        ewald::eedctab = {};
        ewald::ewcntrl = {};
        extra_logical.master = 0;
    }
    static void analytic_erfc(double beta) {
        ewald::eedctab.eedmeth = 3;
        ewald::eedctab.ee_type = 1;
        ewald::pme_pars_real.ew_coeff = beta;
        ewald::tabpars.erfc_arg_scale = beta;
    }
    kestro::testing::Vdw_water water;
};

// Separation r_j - r_i by the minimum image of a cube of side box.
std::array<double, 3> min_image(const std::vector<double>& xyz, int i, int j, double box) {
    std::array<double, 3> d{};
    for (int c = 0; c < 3; ++c) {
        d[c] = xyz[3 * j + c] - xyz[3 * i + c];
        d[c] -= box * std::round(d[c] / box);
    }
    return d;
}

// Every minimum-image pair inside ee_dsum_cut, and no other, is visited once: the count sizes the
// cache and the cache holds each pair with a polarizable atom exactly once.
TEST_F(DirectSum, WalkVisitsEachMinimumImagePairOnce) {
    const int n = water.natom();
    const Water_list list(n, 3);
    list.build(water.xyz, water.box, 11.0);
    kestro::testing::load_multipoles(n, 7);
    // Every third molecule unpolarizable.
    for (int i = 0; i < n; ++i)
        if ((i / 3) % 3 == 0)
            ind::is_polarizable.data()[i] = 0;
    std::set<std::pair<int, int>> want, want_cached;
    for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n; ++j) {
            if (list.excluded(i + 1, j + 1))
                continue;
            const auto d = min_image(water.xyz, i, j, water.box);
            if (d[0] * d[0] + d[1] * d[1] + d[2] * d[2] < 7.0 * 7.0) {
                want.insert({i + 1, j + 1});
                if (ind::is_polarizable.data()[i] != 0 || ind::is_polarizable.data()[j] != 0)
                    want_cached.insert({i + 1, j + 1});
            }
        }
    ASSERT_GT(want.size(), 1000u);
    EXPECT_EQ(ad::am_direct_count_num_ee_pairs(built_list(), 7.0),
              static_cast<std::int32_t>(want.size()));
    std::vector<double> field(3 * n, 0.0);
    ad::am_direct_permfield(built_list(), {}, field);
    EXPECT_EQ(ad::num_pairs_in_ee_cut, static_cast<std::int32_t>(want.size()));
    EXPECT_EQ(ad::size_dipole_dipole_list, static_cast<std::int32_t>(1.25 * want.size()));
    std::set<std::pair<int, int>> cached;
    for (int k = 0; k < ad::num_tensor; ++k) {
        const int i = ad::dipole_dipole_list[2 * k], j = ad::dipole_dipole_list[2 * k + 1];
        EXPECT_TRUE(cached.insert({std::min(i, j), std::max(i, j)}).second)
            << "pair " << i << "," << j << " cached twice";
    }
    EXPECT_EQ(cached, want_cached);
    for (int i = 0; i < n; ++i) {
        if (ind::is_polarizable.data()[i] != 0)
            continue;
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(field[3 * i + c], 0.0) << "unpolarizable atom " << i + 1;
    }
}

// The dipole field swept from the cache equals the field kernel's for dipole sources (Thole
// damping inside ee_damped_cut included); with no damping, the permanent field of full
// multipoles is the potential gradient the energy kernel adds to the torque field.
TEST_F(DirectSum, PermanentFieldFromTheCacheAndFromThePotential) {
    const int n = water.natom();
    const Water_list list(n, 3);
    list.build(water.xyz, water.box, 11.0);
    analytic_erfc(0.4);
    kestro::testing::load_multipoles(n, 11);
    // Dipole sources: the field is -T mu, which the cache must reproduce.
    std::vector<double> dipoles(3 * n);
    for (int i = 0; i < n; ++i) {
        double* m = mp::global_multipole.data() + 10 * i;
        for (int k = 0; k < 10; ++k)
            if (k < 1 || k > 3)
                m[k] = 0.0;
        for (int a = 0; a < 3; ++a)
            dipoles[3 * i + a] = m[1 + a];
    }
    std::vector<double> kernel(3 * n, 0.0), swept_d(3 * n, 0.0), swept_p(3 * n, 0.0);
    ad::am_direct_permfield(built_list(), {}, kernel);
    ad::am_direct_dip_dip_field(dipoles, dipoles, swept_d, swept_p);
    double largest = 0;
    for (const double f : kernel)
        largest = std::max(largest, std::abs(f));
    ASSERT_GT(largest, 0.0);
    for (int k = 0; k < 3 * n; ++k) {
        EXPECT_NEAR(swept_d[k], kernel[k], 1e-12 * largest) << k;
        EXPECT_EQ(swept_p[k], swept_d[k]);
    }
    // Full multipoles, no Thole damping, zero induced dipoles.
    kestro::testing::load_multipoles(n, 13);
    std::fill(ind::ind_dip_d.begin(), ind::ind_dip_d.end(), 0.0);
    o::ee_damped_cut = 0.0;
    std::vector<double> field(3 * n, 0.0), frc(3 * n, 0.0);
    std::array<double, 9> vir{};
    ad::am_direct_permfield(built_list(), {}, field);
    double e_perm = 0, e_ind = 0, e_vdw = 0;
    ad::am_direct_ene_frc(built_list(), water.xyz, {}, all(ind::ind_dip_d), all(ind::ind_dip_p),
                          e_perm, e_ind, e_vdw, frc, vir);
    EXPECT_EQ(e_ind, 0.0);
    largest = 0;
    for (const double f : field)
        largest = std::max(largest, std::abs(f));
    for (int i = 0; i < n; ++i)
        for (int a = 0; a < 3; ++a)
            EXPECT_NEAR(field[3 * i + a], mp::torque_field.data()[10 * i + 1 + a], 1e-12 * largest)
                << "atom " << i + 1 << " axis " << a;
    // Fields only: the energy kernel adds nothing, the field pass still runs; energies only: the
    // cache is emptied and the dipole pass adds nothing.
    ad::am_direct_set_user_bit(2);
    std::vector<double> f2(3 * n, 0.0);
    ad::am_direct_ene_frc(built_list(), water.xyz, {}, all(ind::ind_dip_d), all(ind::ind_dip_p),
                          e_perm, e_ind, e_vdw, f2, vir);
    EXPECT_EQ(e_perm, 0.0);
    EXPECT_EQ(f2, std::vector<double>(3 * n, 0.0));
    ad::am_direct_set_user_bit(3);
    std::vector<double> none(3 * n, 0.0), none_p(3 * n, 0.0);
    ad::am_direct_permfield(built_list(), {}, none);
    EXPECT_EQ(ad::num_tensor, 0);
    EXPECT_GT(ad::num_pairs_in_ee_cut, 0);
    ad::am_direct_dip_dip_field(dipoles, dipoles, none, none_p);
    EXPECT_EQ(none, std::vector<double>(3 * n, 0.0));
}

// Each pass counts first: compressing the box by 10 % grows the cache (with its sizing line), and
// the run goes on.
TEST_F(DirectSum, CompressingTheBoxGrowsTheCache) {
    const int n = water.natom();
    const Water_list list(n, 3);
    kestro::testing::load_multipoles(n, 5);
    extra_logical.master = 1;
    std::vector<std::int32_t> sizes;
    int lines = 0;
    for (const double scale : {1.0, 0.9, 0.9}) {
        std::vector<double> xyz = water.xyz;
        for (double& x : xyz)
            x *= scale;
        list.build(xyz, water.box * scale, 10.0);
        std::vector<double> field(3 * n, 0.0);
        const auto [status, log] =
            kestro::testing::stop_of([&] { ad::am_direct_permfield(built_list(), {}, field); });
        ASSERT_EQ(status, -1) << log;
        for (std::size_t at = 0; (at = log.find("num_pairs_in_ee_cut,size_dipole_dipole_list = ",
                                                at)) != std::string::npos;
             ++at)
            ++lines;
        EXPECT_EQ(ad::num_tensor, ad::num_pairs_in_ee_cut);
        sizes.push_back(ad::size_dipole_dipole_list);
    }
    EXPECT_GT(sizes[1], sizes[0]);
    EXPECT_EQ(sizes[2], sizes[1]);
    EXPECT_EQ(lines, 2);
}

struct Sum {
    double energy = 0;
    std::vector<double> frc;
    std::array<double, 9> vir{};
};

// The direct sum with the van der Waals term at fixed global multipoles and dipoles, the list
// built afresh on the given positions and cube. (The long-range correction's virial is its own
// integral, not the volume derivative of its energy truncated at 60 A: it stays out.)
Sum direct_sum(const Water_list& list, const std::vector<double>& xyz, double box) {
    list.build(xyz, box, 11.0);
    Sum s;
    s.frc.assign(xyz.size(), 0.0);
    double e_perm = 0, e_ind = 0, e_vdw = 0;
    ad::am_direct_ene_frc(built_list(), xyz, {}, all(ind::ind_dip_d), all(ind::ind_dip_p), e_perm,
                          e_ind, e_vdw, s.frc, s.vir);
    s.energy = e_perm + e_ind + e_vdw;
    return s;
}

// Forces are central differences of the energy on a water dimer and on the 64 waters, reduced
// sites and Thole damping included. The p dipoles are zero: the induced forces of the kernel are
// those of converged dipoles, which are the energy's gradient only for the d set alone.
TEST_F(DirectSum, ForcesAreCentralDifferencesOfTheEnergy) {
    // erfc(0.6 x 9) ~ 1e-14: no pair crossing the cut-off jumps the energy.
    analytic_erfc(0.6);
    o::ee_dsum_cut = 9.0;
    for (const int molecules : {2, 64}) {
        SCOPED_TRACE(std::to_string(molecules) + " waters");
        kestro::testing::Vdw_water w = water;
        const int n = 3 * molecules;
        w.type.resize(n);
        w.parent.resize(n);
        w.weight.resize(n);
        w.xyz.resize(3 * n);
        kestro::testing::load_vdw(w, 9.0);
        kestro::testing::load_multipoles(n, 17);
        const Water_list list(n, 3);
        const Sum s = direct_sum(list, w.xyz, w.box);
        double largest = 0;
        for (const double f : s.frc)
            largest = std::max(largest, std::abs(f));
        ASSERT_GT(largest, 0.0);
        const double h = 1e-3;
        // Every coordinate of the dimer; on the box, those of four molecules.
        for (int k = 0; k < 3 * n; ++k) {
            if (molecules > 2 && (k / 9) % 16 != 3)
                continue;
            const auto at = [&](double step) {
                std::vector<double> xyz = w.xyz;
                xyz[k] += step;
                return direct_sum(list, xyz, w.box).energy;
            };
            const double de = (8 * (at(h) - at(-h)) - (at(2 * h) - at(-2 * h))) / (12 * h);
            EXPECT_NEAR(s.frc[k], -de, 1e-7 * largest) << "atom " << k / 3 + 1 << " axis " << k % 3;
        }
    }
}

// Under a uniform scaling of positions and cell by s, dE/ds is the virial's trace (3 V dE/dV in
// the sign of the engine's virial, minus the sum of separation times pair force).
TEST_F(DirectSum, VirialTraceIsTheVolumeDerivative) {
    analytic_erfc(0.6);
    o::ee_dsum_cut = 9.0;
    const int n = water.natom();
    kestro::testing::load_vdw(water, 9.0);
    kestro::testing::load_multipoles(n, 23);
    const Water_list list(n, 3);
    const auto scaled = [&](double s) {
        std::vector<double> xyz = water.xyz;
        for (double& x : xyz)
            x *= s;
        return direct_sum(list, xyz, water.box * s);
    };
    const Sum s = scaled(1.0);
    const double h = 1e-4;
    const double de = (8 * (scaled(1 + h).energy - scaled(1 - h).energy) -
                       (scaled(1 + 2 * h).energy - scaled(1 - 2 * h).energy)) /
                      (12 * h);
    const double trace = s.vir[0] + s.vir[4] + s.vir[8];
    EXPECT_NEAR(trace, de, 1e-7 * std::abs(de));
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b)
            EXPECT_NEAR(s.vir[a + 3 * b], s.vir[b + 3 * a], 1e-10 * std::abs(trace));
}

} // namespace

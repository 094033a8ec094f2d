// The variable QM solvent region through the library: the solvated dipeptide as a fixed MNDO
// region plus its three nearest waters, the option group on unit 5. The region follows the
// waters' distances, waters entering lose their bonded terms and MM charges and get them back on
// leaving, and the forces are the derivatives of the total energy.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>
#include <string>
#include <vector>

#include "kestro/api/exports_lifecycle.h"
#include "kestro/api/tests/api_systems.h"
#include "kestro/core/memory.h"
#include "kestro/md/qmmm_vsolv_update.h"
#include "kestro/qmmm/qmmm_module.h"
#include "lib/tests/unit_capture.h"
#include "lib/units.h"

namespace kestro {
namespace {

namespace mm = memory_module;
using Record = qmmm_module::Qmmm_input_options;

constexpr int solute_atoms = 22;
constexpr int n_near = 3;

struct Vsolv_run : testing::Api_test {
    std::vector<double> x;
    std::array<double, 6> box{};
    int natom = 0;

    // Sets the system up, periodic or in vacuum; the option group on unit 5 asks for the three
    // nearest waters.
    void set_up(std::int32_t qmshake, bool periodic) {
        x = testing::restart_coordinates("ala2_water");
        box = testing::restart_box("ala2_water");
        kestro_api::Kestro_input in = testing::gas_input();
        if (periodic)
            ext_pme_kestro_input_(&in);
        else
            box = {0, 0, 0, 90, 90, 90};
        in.ifqnt = 1;
        auto qm = std::make_unique<Record>();
        ext_qm_kestro_input_(qm.get());
        qm->qmmask = ":1-3";
        qm->qm_theory = "MNDO";
        qm->qmcut = 8.0;
        qm->qm_ewald = 0;
        qm->qm_pme = 0;
        qm->adjust_q = 0;
        qm->scfconv = 1e-11;
        qm->tight_p_conv = 1;
        qm->qmshake = qmshake;
        qm->vsolv = 1;
        testing::Unit_input mdin(5, "title\n &vsolv nearest_qm_solvent = 3 /\n");
        testing::Unit_capture log(6);
        std::int32_t ierr = -1;
        ext_kestro_setup_(testing::name_field(testing::topology_of("ala2_water")).c_str(), x.data(),
                          box.data(), &in, qm.get(), &ierr);
        ASSERT_EQ(ierr, 0) << log.text();
        natom = mm::memory.natom;
        ASSERT_EQ(qmmm_module::qmmm_struct.nquant, solute_atoms + 3 * n_near);
    }

    // Squared minimum-image distance of two atoms of positions p.
    double d2(const std::vector<double>& p, int a, int b) const {
        double s = 0;
        for (int c = 0; c < 3; ++c) {
            double d = p[3 * (a - 1) + c] - p[3 * (b - 1) + c];
            if (box[c] > 0)
                d -= box[c] * std::nearbyint(d / box[c]);
            s += d * d;
        }
        return s;
    }

    // Squared closest approach of the water from atom w to the dipeptide.
    double approach(const std::vector<double>& p, int w) const {
        double best = 1e300;
        for (int q = 1; q <= solute_atoms; ++q)
            for (int a = w; a < w + 3; ++a)
                best = std::min(best, d2(p, q, a));
        return best;
    }

    // The first atoms of the waters by closest approach to the dipeptide, ties to the lower.
    std::vector<int> nearest_waters(const std::vector<double>& p) const {
        std::vector<std::pair<double, int>> d;
        for (int w = solute_atoms + 1; w <= natom; w += 3)
            d.emplace_back(approach(p, w), w);
        std::stable_sort(d.begin(), d.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<int> r;
        for (std::size_t k = 0; k < d.size(); ++k)
            r.push_back(d[k].second);
        return r;
    }
};

// Whether atom a is in the QM list, and the number of bonds and angles with an atom of water w.
bool in_qm(int a) {
    const auto& s = qmmm_module::qmmm_struct;
    for (int i = 1; i <= s.nquant; ++i)
        if (s.qm_atom_number_list(i) == a)
            return true;
    return false;
}

std::array<int, 2> terms_of_water(int w) {
    const auto& m = mm::memory;
    const auto touches = [&](std::int32_t entry) {
        const int a = std::abs(entry) / 3 + 1;
        return a >= w && a < w + 3;
    };
    int bonds = 0, angles = 0;
    for (int b = 1; b <= m.nbonh; ++b)
        bonds += touches(mm::ix(m.iibh + b - 1)) || touches(mm::ix(m.ijbh + b - 1));
    for (int t = 1; t <= m.ntheth; ++t)
        angles += touches(mm::ix(m.iith + t - 1));
    return {bonds, angles};
}

// Every water: QM exactly when among the first three of `ranked`, and then without charges and
// bonded terms; the others with the charges of a water that never entered and their terms.
void expect_region(const std::vector<int>& ranked, int natom, double q_o, double q_h) {
    const auto& s = qmmm_module::qmmm_struct;
    ASSERT_EQ(s.nquant, solute_atoms + 3 * n_near);
    for (int i = 1; i <= solute_atoms; ++i)
        EXPECT_EQ(s.qm_atom_number_list(i), i);
    for (int k = 0; k < n_near; ++k)
        for (int a = 0; a < 3; ++a)
            EXPECT_EQ(s.qm_atom_number_list(solute_atoms + 3 * k + a + 1), ranked[k] + a);
    for (int w = solute_atoms + 1; w <= natom; w += 3) {
        const bool qm =
            std::find(ranked.begin(), ranked.begin() + n_near, w) != ranked.begin() + n_near;
        SCOPED_TRACE("water at atom " + std::to_string(w));
        EXPECT_EQ(in_qm(w), qm);
        EXPECT_EQ(s.qm_atom_mask(w) != 0, qm);
        EXPECT_EQ(mm::charge(w), qm ? 0.0 : q_o);
        EXPECT_EQ(mm::charge(w + 1), qm ? 0.0 : q_h);
        EXPECT_EQ(s.mm_charges_scaled(w + 2) == 0.0, qm);
        const std::array<int, 2> t = terms_of_water(w);
        EXPECT_EQ(t[0], qm ? 0 : 2);
        EXPECT_EQ(t[1], qm ? 0 : 1);
    }
}

// In the periodic box, waters ranked on their images around the dipeptide.
TEST_F(Vsolv_run, RegionFollowsTheNearestWatersAndSwapsTermsAndCharges) {
    set_up(0, true);
    ASSERT_FALSE(HasFailure());
    // The last water is far from the dipeptide: its charges are the topology's.
    const double q_o = mm::charge(natom - 2), q_h = mm::charge(natom - 1);
    ASSERT_NE(q_o, 0.0);
    const std::vector<int> first_in_topology = {solute_atoms + 1, solute_atoms + 4,
                                                solute_atoms + 7};
    for (int k = 0; k < n_near; ++k)
        EXPECT_EQ(qmmm_module::qmmm_struct.qm_atom_number_list(solute_atoms + 3 * k + 1),
                  first_in_topology[k]);

    const std::vector<int> ranked = nearest_waters(x);
    const testing::Unit_capture log(6);
    // Step 0 never marks the list, whatever the ranking.
    const std::span<std::int32_t> ix(mm::ix.data(), static_cast<std::size_t>(mm::ix.size()));
    bool changed = false;
    qmmm_vsolv_module::qmmm_vsolv_update(0, natom, changed, mm::charge.data(), x.data(), ix);
    EXPECT_FALSE(changed);
    expect_region(ranked, natom, q_o, q_h);

    // The same positions again: the ranking stands and the flag is left alone.
    qmmm_vsolv_module::qmmm_vsolv_update(1, natom, changed, mm::charge.data(), x.data(), ix);
    EXPECT_FALSE(changed);
    expect_region(ranked, natom, q_o, q_h);

    // A far water put where the nearest one was and the nearest one moved out: one swap.
    std::vector<double> y = x;
    const int in = ranked[0], out = ranked.back();
    for (int a = 0; a < 3; ++a)
        for (int c = 0; c < 3; ++c)
            std::swap(y[3 * (in + a - 1) + c], y[3 * (out + a - 1) + c]);
    const std::vector<int> swapped = nearest_waters(y);
    ASSERT_EQ(swapped[0], out);
    qmmm_vsolv_module::qmmm_vsolv_update(2, natom, changed, mm::charge.data(), y.data(), ix);
    EXPECT_TRUE(changed);
    expect_region(swapped, natom, q_o, q_h);

    // Back: the region and every charge return.
    changed = false;
    qmmm_vsolv_module::qmmm_vsolv_update(3, natom, changed, mm::charge.data(), x.data(), ix);
    EXPECT_TRUE(changed);
    expect_region(ranked, natom, q_o, q_h);
}

// In vacuum and in the periodic box, with the QM-QM bonds to hydrogen kept for constraints
// (zero-force types).
class Vsolv_forces : public Vsolv_run, public ::testing::WithParamInterface<bool> {};

TEST_P(Vsolv_forces, AreCentralDifferencesOfTheTotalEnergy) {
    set_up(1, GetParam());
    ASSERT_FALSE(HasFailure());
    const testing::Unit_capture log(6);
    const std::vector<int> ranked = nearest_waters(x);
    // The displacements below must not reorder the region: a clear gap after the third water.
    ASSERT_GT(std::sqrt(approach(x, ranked[3])) - std::sqrt(approach(x, ranked[2])), 1e-3);

    const testing::Energy e = testing::energy(natom);
    // A dipeptide atom, atoms of the QM waters, and MM waters next to the region.
    const testing::Force_check r = testing::sampled_force_check(
        x, e, natom, {9, ranked[0], ranked[1] + 1, ranked[2] + 2, ranked[3], ranked[4] + 1});
    RecordProperty("worst_force_difference", std::to_string(r.worst));
    RecordProperty("largest_force", std::to_string(r.scale));
    EXPECT_GT(r.scale, 1.0);
    EXPECT_LT(r.worst, 1e-4 * r.scale);
    ext_set_positions_(x.data());
    EXPECT_EQ(nearest_waters(x)[0], qmmm_module::qmmm_struct.qm_atom_number_list(solute_atoms + 1));
}

INSTANTIATE_TEST_SUITE_P(Roads, Vsolv_forces, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Periodic" : "Vacuum"; });

} // namespace
} // namespace kestro

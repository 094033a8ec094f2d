// The periodic LES terms through the library on the 3-copy solvated dipeptide: the reciprocal
// sum under path integrals over the copies (one pass per copy with its charges, the means over
// the passes) and the forces of the whole energy against central differences.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "kestro/api/exports_lifecycle.h"
#include "kestro/api/exports_python.h"
#include "kestro/api/tests/api_systems.h"
#include "kestro/core/ew_cntrl.h"
#include "kestro/core/ewlescomm.h"
#include "kestro/core/extra_logical.h"
#include "kestro/core/lesi.h"
#include "kestro/core/memory.h"
#include "kestro/core/parms.h"
#include "kestro/ewald/ew_comm3.h"
#include "kestro/ewald/ew_recip.h"
#include "kestro/ewald/ewald_force.h"
#include "kestro/methods/method_switches.h"
#include "kestro_les/les_copies.h"
#include "lib/tests/unit_capture.h"

namespace kestro {
namespace {

using Vec = std::vector<double>;

double max_abs(const Vec& v) {
    double m = 0.0;
    for (double x : v)
        m = std::max(m, std::abs(x));
    return m;
}

class Les_copy_recip : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string system = "les/ala2_water_les3";
        x = testing::restart_coordinates(system);
        const auto box = testing::restart_box(system);
        kestro_api::Kestro_input in;
        ext_pme_kestro_input_(&in);
        const testing::Setup_result r = testing::setup_captured(
            testing::name_field(testing::topology_of(system)), x, in, box.data());
        ASSERT_EQ(r.ierr, 0) << r.out;
        natom = static_cast<int>(x.size() / 3);
        testing::energy(natom); // the first call lays out the transforms
        ncopy = memory_module::memory.ncopy;
        ASSERT_EQ(ncopy, 3);
        q.assign(memory_module::charge.data(), memory_module::charge.data() + natom);
        namespace pp = part_pimd_vars;
        pp::ftmp.assign(3 * x.size(), 0.0);
        pp::pimd_mmchg.assign(x.size(), 0.0);
        pp::frcx_copy.assign(3 * ncopy, 0.0);
        saved_cnum = les::lesi.les_cnum;
    }
    void TearDown() override {
        les::lesi.les_cnum = saved_cnum;
        pimd_vars::ipimd = 0;
        pimd_vars::nbead = 1;
        pimd_vars::nbead_inv = 1.0;
        pimd_vars::nrg_all.clear();
        ext_kestro_cleanup_();
    }
    struct Pass {
        double e = 0;
        std::array<double, 9> vir{};
        std::array<double, 3> net{};
        Vec f;
    };
    // One call of the reciprocal step with charges c; ipimd as set.
    Pass recip(const Vec& c) {
        const auto& g = ewald::pme_size;
        double* xx = memory_module::x.data();
        Pass p;
        p.f.assign(x.size(), 0.0);
        ew_recip::frcx = {};
        ewald::do_pme_recip(0, natom, x.data(), c.data(), p.f.data(), nullptr, nullptr,
                            xx + g.prefac1_off - 1, xx + g.prefac2_off - 1, xx + g.prefac3_off - 1,
                            xx + g.fft_table_off - 1, false);
        p.e = ewald::ew_comm3.e_recip;
        p.vir = ewald::ew_comm3.vir_recip;
        p.net = ew_recip::frcx;
        return p;
    }
    void path_integral() {
        pimd_vars::ipimd = 1;
        pimd_vars::nbead = ncopy;
        pimd_vars::nbead_inv = 1.0 / ncopy;
        pimd_vars::nrg_all.assign(static_cast<std::size_t>(ncopy), 0.0);
        part_pimd_vars::frcx_copy.assign(3 * ncopy, 0.0);
    }
    Vec x, q;
    int natom = 0, ncopy = 0;
    std::vector<std::int32_t> saved_cnum;
};

// The LES periodic energy of the 3-copy solvated dipeptide (copies 0.8 A apart) against
// central differences on the copies and on atoms around them.
TEST_F(Les_copy_recip, PeriodicForcesMatchCentralDifferences) {
    const int natom_ = natom;
    for (std::size_t k = 0; k < saved_cnum.size(); ++k)
        if (saved_cnum[k] > 1)
            x[3 * k + 1] += 0.8 * (saved_cnum[k] - 1);
    ext_set_positions_(x.data());
    const testing::Energy e = testing::energy(natom_);
    std::vector<int> atoms;
    for (std::size_t k = 0; k < saved_cnum.size() && atoms.size() < 14; ++k)
        if (saved_cnum[k] != 0 || k % 7 == 0)
            atoms.push_back(static_cast<int>(k) + 1);
    atoms.push_back(natom_);
    const testing::Force_check c = testing::sampled_force_check(x, e, natom_, atoms, 1e-5);
    EXPECT_LT(c.worst, 1e-5 * std::max(c.scale, 1.0)) << "largest force " << c.scale;
}

// The three copies of CB (atoms 11 to 13, pair factor 0 between them) at one point: the direct
// sum leaves their pairs out and the adjust sum takes the r -> 0 limit of the two, so the energy
// meets that of the copies 1e-4 A apart to first order in the forces, and the forces are the
// central differences of the energy.
TEST_F(Les_copy_recip, CopiesOfOneAtomAtOnePoint) {
    ASSERT_EQ(std::vector<std::int32_t>(saved_cnum.begin() + 10, saved_cnum.begin() + 13),
              (std::vector<std::int32_t>{1, 2, 3}));
    for (const int atom : {12, 13})
        std::copy_n(x.begin() + 30, 3, x.begin() + 3 * (atom - 1));
    const auto set = [&](const Vec& p) {
        std::int32_t ierr = -1;
        testing::Unit_capture log(6);
        ext_set_positions_guarded_(p.data(), &ierr);
        return ierr == 0 ? std::string() : log.text() + " (ierr " + std::to_string(ierr) + ")";
    };
    ASSERT_EQ(set(x), "");
    const testing::Energy e = testing::energy(natom);
    ASSERT_TRUE(std::isfinite(e.pot.tot));
    ASSERT_TRUE(std::all_of(e.f.begin(), e.f.end(), [](double v) { return std::isfinite(v); }));

    // Copy 2 moved 1e-4 A along x, copy 3 along y.
    const double d = 1e-4;
    Vec apart = x;
    apart[3 * 11] += d;
    apart[3 * 12 + 1] += d;
    ASSERT_EQ(set(apart), "");
    const double e_apart = testing::energy(natom).pot.tot;
    const double first_order = -(e.f[3 * 11] + e.f[3 * 12 + 1]) * d;
    ASSERT_GT(std::abs(first_order), 1e-4); // the copies' bonds are stretched
    // Beside the second-order part (some 1e-6 kcal/mol); the three pairs take some 1.4 kcal/mol.
    EXPECT_NEAR(e_apart - e.pot.tot, first_order, 2e-5);

    // A step of 1e-3 A: the direct and adjust terms of the pairs, each some 1e4 kcal/mol at
    // 1e-4 A, cancel to the rounding of their distances (some 1e-7 kcal/mol).
    ASSERT_EQ(set(x), "");
    const testing::Force_check c =
        testing::sampled_force_check(x, e, natom, {9, 11, 12, 13, 14, natom}, 1e-3);
    EXPECT_LT(c.worst, 1e-5 * std::max(c.scale, 1.0)) << "largest force " << c.scale;
}

// The Ewald report of an energy call (the set-up keeps verbose at 0, so it is raised after):
// the adjust-list energy closes the electrostatic breakdown, its virial stands between the self
// and 1-4 virials; eedmeth 4 (no excluded-pair step) keeps it, and without PME it is 0.
TEST_F(Les_copy_recip, EwaldReportShowsTheAdjustCorrection) {
    const std::string les_label = "\n                  (LESadj)  = ";
    const std::string adj_label = "                (adj)  = ";
    const auto report = [&](int verbose) {
        const auto keep = ewald::ewcntrl.verbose;
        const auto keep_master = extra_logical.master;
        ewald::ewcntrl.verbose = verbose;
        extra_logical.master = 1;
        testing::Unit_capture log(6);
        testing::energy(natom);
        ewald::ewcntrl.verbose = keep;
        extra_logical.master = keep_master;
        return log.text();
    };
    const auto adjust = [&](const std::string& log) {
        const std::size_t at = log.find(les_label);
        return at == std::string::npos ? -1e300 : std::stod(log.substr(at + les_label.size(), 24));
    };
    const std::string two = report(2);
    const std::size_t adj = two.find(adj_label);
    ASSERT_NE(adj, std::string::npos) << two;
    // The fifth line of the block, right after the (adj) line, then an empty line.
    EXPECT_EQ(two.find(les_label), adj + adj_label.size() + 24) << two;
    EXPECT_EQ(two.substr(adj + adj_label.size() + 24 + les_label.size() + 24, 2), "\n\n");
    const double e_adj = adjust(two);
    EXPECT_NE(e_adj, 0.0);
    EXPECT_NEAR(e_adj, les::ewlescomm.les_adj_ene, 1e-11 * std::abs(e_adj));

    const std::string three = report(3);
    const std::size_t self = three.find("     Self VIRIAL: ");
    const std::size_t les = three.find("     LES VIRIAL: ");
    const std::size_t e14 = three.find("     E14 VIRIAL: ");
    ASSERT_NE(les, std::string::npos) << three;
    EXPECT_LT(self, les);
    EXPECT_LT(les, e14);
    EXPECT_NE(three.find(" ..................\n     LES VIRIAL: "), std::string::npos);

    auto& eed = ewald::eedctab.eedmeth;
    const auto keep_eed = eed;
    eed = 4;
    EXPECT_EQ(adjust(report(2)), e_adj);
    eed = keep_eed;
    ewald::ewcntrl.use_pme = 0;
    EXPECT_EQ(adjust(report(2)), 0.0);
    ewald::ewcntrl.use_pme = 1;
}

TEST_F(Les_copy_recip, NothingMultipliedGivesOneStandardPass) {
    les::lesi.les_cnum.assign(saved_cnum.size(), 0);
    const Pass one = recip(q);
    path_integral();
    const Pass all = recip(q);
    EXPECT_NEAR(all.e, one.e, 1e-12 * std::abs(one.e));
    for (int k = 0; k < 9; ++k)
        EXPECT_NEAR(all.vir[k], one.vir[k], 1e-12 * std::abs(one.vir[0])) << k;
    const double fs = max_abs(one.f);
    for (std::size_t k = 0; k < one.f.size(); ++k)
        ASSERT_NEAR(all.f[k], one.f[k], 1e-12 * fs) << k;
    for (int b = 0; b < ncopy; ++b)
        EXPECT_NEAR(pimd_vars::nrg_all[b], one.e / ncopy, 1e-12 * std::abs(one.e)) << b;
    for (int a = 0; a < 3; ++a) {
        double sum = 0;
        for (int k = 0; k < ncopy; ++k)
            sum += part_pimd_vars::frcx_copy[3 * k + a];
        EXPECT_NEAR(sum, one.net[a], 1e-12 * fs) << a;
    }
}

// Pass k sees copy k's atoms with ncopy times their charge and no other copy: its energy, in
// bead k, is a standard pass over those charges, a third of it.
TEST_F(Les_copy_recip, EachPassSeesItsCopyAlone) {
    std::vector<Pass> single;
    Vec c(q.size());
    for (int k = 1; k <= ncopy; ++k) {
        les::assign_copy_charge(natom, q.data(), c.data(), k);
        single.push_back(recip(c));
    }
    // A copy-2 atom: 3 q in pass 2, nothing in pass 1; a plain atom its charge.
    const std::size_t copy2 = static_cast<std::size_t>(
        std::find(saved_cnum.begin(), saved_cnum.end(), 2) - saved_cnum.begin());
    les::assign_copy_charge(natom, q.data(), c.data(), 2);
    EXPECT_EQ(c[copy2], 3.0 * q[copy2]);
    les::assign_copy_charge(natom, q.data(), c.data(), 1);
    EXPECT_EQ(c[copy2], 0.0);
    EXPECT_EQ(c[0], q[0]);
    path_integral();
    const Pass all = recip(q);
    double mean = 0;
    for (int k = 0; k < ncopy; ++k) {
        EXPECT_NEAR(pimd_vars::nrg_all[k], single[k].e / ncopy, 1e-12 * std::abs(single[k].e));
        mean += single[k].e / ncopy;
    }
    EXPECT_NEAR(all.e, mean, 1e-12 * std::abs(mean));
    ASSERT_NE(single[0].e, single[1].e);
}

// Under path integrals with netfrc an atom of copy c loses copy c's net reciprocal force, a
// plain atom every copy's: each the sum over the atoms of that copy's pass, a third of it, per
// atom.
TEST_F(Les_copy_recip, NetForceRemovalIsPerCopy) {
    std::vector<std::array<double, 3>> net(static_cast<std::size_t>(ncopy));
    Vec c(q.size());
    for (int k = 1; k <= ncopy; ++k) {
        les::assign_copy_charge(natom, q.data(), c.data(), k);
        const Pass p = recip(c);
        for (int i = 0; i < natom; ++i)
            for (int a = 0; a < 3; ++a)
                net[k - 1][a] += p.f[3 * i + a] / (ncopy * natom);
    }
    path_integral();
    auto& netfrc = ewald::ewcntrl.netfrc;
    const auto keep = netfrc;
    const auto forces = [&](int removal) {
        namespace mm = memory_module;
        netfrc = removal;
        Vec crd = x, f(x.size(), 0.0);
        double e_elec = 0, e_polar = 0, error = 0;
        ewald::ewald_force(crd.data(), natom, mm::atom_type_index.data(),
                           mm::nonbonded_parm_index.data(), mm::charge.data(), parms::cn1.data(),
                           parms::cn2.data(), e_elec, e_polar, f.data(), mm::x.data(),
                           mm::ix.data(), mm::polarizability.data(), error, 0, nullptr);
        return f;
    };
    const Vec kept = forces(0), removed = forces(1);
    netfrc = keep;
    // Against the forces' rounding; the net forces are small beside the forces.
    const double tol = 1e-12 * max_abs(kept);
    double largest = 0;
    for (int i = 0; i < natom; ++i) {
        const int copy = saved_cnum[static_cast<std::size_t>(i)];
        for (int a = 0; a < 3; ++a) {
            double want = 0;
            for (int k = 1; k <= ncopy; ++k)
                if (copy == 0 || copy == k)
                    want += net[k - 1][a];
            largest = std::max(largest, std::abs(want));
            ASSERT_NEAR(kept[3 * i + a] - removed[3 * i + a], want, tol)
                << "atom " << i + 1 << " of copy " << copy;
        }
    }
    // The copies' net forces differ, so a copy atom losing all of them would show.
    EXPECT_GT(largest, 100 * tol);
    EXPECT_GT(std::abs(net[1][0] - net[0][0]), 100 * tol);
}

} // namespace
} // namespace kestro

// QM/MM in the generalized Born solvent through the library: the QM region's charges in the GB
// terms (their topology charges with qmgb 1, the SCF's with qmgb 2), the QM region in a
// solvent of its own dielectric, and the energy difference of a titration move's trial charges.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "kestro/api/exports_lifecycle.h"
#include "kestro/api/tests/api_systems.h"
#include "kestro/core/memory.h"
#include "kestro/core/run_options.h"
#include "kestro/qmmm/qm_gb.h"
#include "kestro/qmmm/qmmm_module.h"
#include "kestro/terms/gb_driver.h"

namespace kestro {
namespace {

using testing::Api_test;
using testing::gas_input;
using testing::name_field;
using testing::restart_coordinates;
using testing::topology_of;
using Record = qmmm_module::Qmmm_input_options;

class Qmmm_gb : public Api_test {};

struct Result {
    state::Potential_energy_rec e{};
    std::vector<double> f;
};

// One energy call of ala2_gas under GB model igb; with qmgb >= 0 the region `mask` is an MNDO
// region with that GB treatment, otherwise the run is all MM. The system stays set up.
Result energy(std::int32_t igb, std::int32_t qmgb, const char* mask, double intdiel = 1.0,
              double extdiel = 78.5) {
    const std::vector<double> x = restart_coordinates("ala2_gas");
    kestro_api::Kestro_input in = gas_input(&igb);
    in.intdiel = intdiel;
    in.extdiel = extdiel;
    auto qm = std::make_unique<Record>();
    ext_qm_kestro_input_(qm.get());
    if (qmgb >= 0) {
        in.ifqnt = 1;
        qm->qmmask = mask;
        qm->qm_theory = "MNDO";
        qm->qmcut = 99;
        qm->qmgb = qmgb;
        qm->adjust_q = 0;
        qm->diag_routine = 1;
        qm->verbosity = 0;
    }
    std::int32_t ierr = -1;
    const double no_box[6] = {0, 0, 0, 90, 90, 90};
    ::testing::internal::CaptureStdout();
    ext_kestro_setup_(name_field(topology_of("ala2_gas")).c_str(), x.data(), no_box, &in,
                      qmgb >= 0 ? qm.get() : nullptr, &ierr);
    Result r;
    r.f.resize(x.size());
    if (ierr == 0)
        ext_energy_forces_(&r.e, r.f.data());
    units::flush_all();
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(ierr, 0) << out;
    return r;
}

// With qmgb 1 the GB terms see the region's topology charges, and the charges are out of both
// arrays again after the call: the GB energy of an all-QM molecule is that of the MM run.
TEST_F(Qmmm_gb, TopologyChargesServeTheGbTermsAndAreZeroedAgain) {
    const double mm_gb = energy(5, -1, "").e.gb;
    ext_kestro_cleanup_();
    const Result r = energy(5, 1, ":1-3");
    EXPECT_NE(r.e.scf, 0.0);
    EXPECT_NEAR(r.e.gb, mm_gb, 1e-10 * std::abs(mm_gb));
    const auto& s = qmmm_module::qmmm_struct;
    ASSERT_EQ(s.nquant, 22);
    for (std::int32_t a = 1; a <= 22; ++a) {
        EXPECT_EQ(memory_module::charge(a), 0.0) << a;
        EXPECT_EQ(s.mm_charges_scaled(a), 0.0) << a;
    }
    ext_kestro_cleanup_();
    // Without the QM charges the GB energy is another one.
    EXPECT_GT(std::abs(energy(5, 0, ":1-3").e.gb - mm_gb), 1.0);
    ext_kestro_cleanup_();
}

// A solvent with the region's own dielectric adds nothing: the SCF energy is that of the region
// with no GB terms, and neither potential is other than zero.
TEST_F(Qmmm_gb, EqualDielectricsGiveTheRegionsOwnEnergy) {
    for (const std::int32_t igb : {1, 5}) {
        SCOPED_TRACE("igb " + std::to_string(igb));
        const double plain = energy(igb, 0, ":2", 2.0, 2.0).e.scf;
        ext_kestro_cleanup_();
        const Result r = energy(igb, 2, ":2", 2.0, 2.0);
        EXPECT_NEAR(r.e.scf, plain, 1e-9);
        EXPECT_EQ(r.e.gb, 0.0);
        const auto& gb = qmmm_module::qm_gb;
        ASSERT_EQ(gb.gb_mm_pot.size(), 12u);
        for (std::size_t i = 0; i < 12; ++i) {
            EXPECT_EQ(gb.gb_mm_pot[i], 0.0) << i;
            EXPECT_EQ(gb.gb_qm_pot[i], 0.0) << i;
        }
        ext_kestro_cleanup_();
        EXPECT_EQ(qmmm_module::allocated_qmmm_arrays(), 0);
    }
}

// The variational principle: qmgb 3 adds the solvent energy of the gas-phase charges, qmgb 2
// lets the solvent polarise the density. The polarised density costs the region energy of its
// own and gains more in the solvent.
TEST_F(Qmmm_gb, PolarisedRegionLowersTheTotal) {
    for (const std::int32_t igb : {1, 5}) {
        SCOPED_TRACE("igb " + std::to_string(igb));
        const Result gas = energy(igb, 3, ":2");
        ext_kestro_cleanup_();
        const Result r = energy(igb, 2, ":2");
        EXPECT_GT(r.e.scf, gas.e.scf + 0.01);
        EXPECT_LT(r.e.tot, gas.e.tot - 0.01);
        double largest = 0;
        for (double v : qmmm_module::qm_gb.gb_mm_pot)
            largest = std::max(largest, std::abs(v));
        EXPECT_GT(largest, 1e-3);
        ext_kestro_cleanup_();
    }
}

// A titration move's trial charges in a QM/MM run: the difference the GB routine returns is that
// of two full GB evaluations of the run, one with the trial charges on the MM atoms. The QM atoms
// keep the charges the GB terms give them (the trial's values for them play no part), with
// qmgb 2 the link-bond MM atoms too, and the QM-MM pairs, whose Coulomb term the QM calculation
// carries, get none in either state.
TEST_F(Qmmm_gb, TrialChargeDifferenceIsThatOfTwoFullEnergies) {
    namespace mm = memory_module;
    // The region has link atoms, which qmgb 1 refuses.
    for (const std::int32_t qmgb : {0, 2}) {
        SCOPED_TRACE("qmgb " + std::to_string(qmgb));
        energy(5, qmgb, ":2");
        const int natom = mm::memory.natom;
        std::vector<double> x = restart_coordinates("ala2_gas");
        const std::vector<double> q(mm::charge.data(), mm::charge.data() + natom);
        std::vector<char> qm(static_cast<std::size_t>(natom), 0);
        const auto& s = qmmm_module::qmmm_struct;
        for (std::int32_t k = 1; k <= s.nquant; ++k)
            qm[static_cast<std::size_t>(s.qm_atom_number_list(k) - 1)] = 1;
        std::vector<double> trial = q, on_mm = q;
        for (int a = 0; a < natom; ++a) {
            trial[a] = qm[a] ? 5.0 : q[a] + 18.2223 * 0.1 * std::sin(1.3 * a);
            if (!qm[a])
                on_mm[a] = trial[a];
        }
        // GB plus Coulomb energy with `charge`; with `moved` the trial charges are due.
        const auto gb = [&](std::vector<double> charge, const std::vector<double>* moved,
                            double& dvdl) {
            run_options::mdi.icnstph = moved != nullptr ? 2 : 0;
            mm::cnstph_dcharge = moved != nullptr
                                     ? mm::Real_view(const_cast<double*>(moved->data()), natom)
                                     : mm::Real_view{};
            std::copy(charge.begin(), charge.end(), mm::charge.data());
            genborn::egb_calc_radii(run_options::mdi.igb, natom, x.data(), mm::screen.data(),
                                    mm::reff.data(), mm::onereff.data(), mm::radii.data());
            std::vector<double> f(x.size(), 0.0);
            genborn::Gb_energies e;
            genborn::egb(x.data(), f.data(), mm::radii.data(), mm::screen.data(), mm::reff.data(),
                         mm::onereff.data(), mm::charge.data(), natom, e.gb, e.elec, e.vdw, e.surf,
                         dvdl);
            std::copy(q.begin(), q.end(), mm::charge.data());
            run_options::mdi.icnstph = 0;
            mm::cnstph_dcharge = {};
            return e.gb + e.elec;
        };
        double dvdl = 0, none = -1;
        const double with_move = gb(q, &trial, dvdl);
        const double before = gb(q, nullptr, none);
        EXPECT_EQ(none, 0.0);
        EXPECT_EQ(with_move, before) << "the trial pass leaves the energy of the charges";
        const double after = gb(on_mm, nullptr, none);
        ASSERT_GT(std::abs(after - before), 1.0);
        EXPECT_NEAR(dvdl, after - before, 1e-10 * std::max(std::abs(after), std::abs(before)));
        ext_kestro_cleanup_();
    }
}

} // namespace
} // namespace kestro

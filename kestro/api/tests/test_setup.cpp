// Set-up from a topology file through the exported entry points: the gas-phase systems, the
// energy call against central differences, the life cycle, and the failures that return.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "kestro/api/lifecycle.h"
#include "kestro/api/setup.h"
#include "kestro/api/tests/api_systems.h"
#include "kestro/core/memory.h"
#include "kestro/core/run_options.h"
#include "kestro/md/force.h"

namespace kestro {
namespace {

using testing::Api_test;
using testing::energy;
using testing::Energy;
using testing::gas_input;
using testing::name_field;
using testing::restart_coordinates;
using testing::setup_captured;
using testing::topology_of;

class Gas_systems : public Api_test, public ::testing::WithParamInterface<const char*> {};

TEST_P(Gas_systems, SetUpReturnsTheAtomsAndKeepsTheCoordinates) {
    const std::vector<double> x = restart_coordinates(GetParam());
    const auto r = setup_captured(name_field(topology_of(GetParam())), x, gas_input());
    ASSERT_EQ(r.ierr, 0) << r.out << r.err;
    std::int32_t natom = -1, flag = -1;
    ext_kestro_natom_(&natom);
    ext_is_setup_(&flag);
    EXPECT_EQ(3 * natom, static_cast<int>(x.size()));
    EXPECT_EQ(flag, 1);
    std::vector<double> back(x.size(), -1.0);
    ext_get_positions_(back.data());
    EXPECT_EQ(back, x);
}

// Forces are minus the gradient of the total energy of the same call.
TEST_P(Gas_systems, ForcesAreTheEnergyGradient) {
    std::vector<double> x = restart_coordinates(GetParam());
    ASSERT_EQ(setup_captured(name_field(topology_of(GetParam())), x, gas_input()).ierr, 0);
    const int natom = static_cast<int>(x.size()) / 3;
    const Energy e0 = energy(natom);
    const double h = 1e-5;
    for (int k : {0, 4, 3 * natom / 2, 3 * natom - 1}) {
        const double keep = x[k];
        x[k] = keep + h;
        ext_set_positions_(x.data());
        const double up = energy(natom).pot.tot;
        x[k] = keep - h;
        ext_set_positions_(x.data());
        const double down = energy(natom).pot.tot;
        x[k] = keep;
        ext_set_positions_(x.data());
        EXPECT_NEAR(e0.f[k], -(up - down) / (2 * h), 1e-5 * (1 + std::abs(e0.f[k])))
            << GetParam() << " coordinate " << k;
    }
    const Energy again = energy(natom);
    EXPECT_EQ(again.pot.tot, e0.pot.tot);
    EXPECT_EQ(again.f, e0.f);
}

// The energy call hands the force routine the engine's own arrays, a fresh list update and step 1:
// its record and forces are those of a direct force evaluation on the same state.
TEST_P(Gas_systems, EnergyCallEqualsTheForceRoutine) {
    const std::vector<double> x = restart_coordinates(GetParam());
    ASSERT_EQ(setup_captured(name_field(topology_of(GetParam())), x, gas_input()).ierr, 0);
    const int natom = static_cast<int>(x.size()) / 3;
    const Energy api = energy(natom);
    const double sum = api.pot.bond + api.pot.angle + api.pot.dihedral + api.pot.vdw +
                       api.pot.elec + api.pot.vdw_14 + api.pot.elec_14;
    EXPECT_NEAR(api.pot.tot, sum, 1e-12 * std::abs(sum));

    namespace mm = memory_module;
    std::vector<double> pos = x;
    std::vector<double> f(x.size(), 0.0);
    state::State_rec ener;
    bool qsetup = true, update = true;
    force(mm::x.data(), mm::ix.data(), mm::ih.data(), kestro_api::ipairs.data(), pos.data(),
          f.data(), ener, ener.virial(), mm::screen.data(), mm::radii.data(), mm::reff.data(),
          mm::onereff.data(), qsetup, update, 1);
    EXPECT_EQ(std::memcmp(&ener.pot, &api.pot, sizeof api.pot), 0);
    EXPECT_EQ(f, api.f);
}

INSTANTIATE_TEST_SUITE_P(Shared, Gas_systems, ::testing::Values("ala2_gas", "villin_gas"),
                         [](const auto& info) { return std::string(info.param); });

} // namespace
} // namespace kestro

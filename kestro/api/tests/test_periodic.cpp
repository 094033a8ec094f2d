// Periodic systems through the exported entry points with the PME defaults: the solvated
// dipeptide and the large water box set up, forces against central differences of the total
// energy, and the net force removed.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "kestro/api/tests/api_systems.h"
#include "kestro/core/ew_cntrl.h"
#include "kestro/core/state.h"
#include "kestro/ewald/ewald_force.h"

namespace kestro {
namespace {

using testing::Api_test;
using testing::energy;
using testing::Energy;
using testing::expect_no_net_force;
using testing::name_field;
using testing::restart_box;
using testing::restart_coordinates;
using testing::sampled_force_check;
using testing::setup_captured;
using testing::topology_of;

kestro_api::Kestro_input pme_input() {
    kestro_api::Kestro_input in;
    ext_pme_kestro_input_(&in);
    return in;
}

int set_up(const char* name, std::vector<double>& x) {
    x = restart_coordinates(name);
    const auto box = restart_box(name);
    const auto r = setup_captured(name_field(topology_of(name)), x, pme_input(), box.data());
    EXPECT_EQ(r.ierr, 0) << r.out << r.err;
    std::int32_t natom = 0;
    ext_kestro_natom_(&natom);
    return natom;
}

class Periodic_systems : public Api_test, public ::testing::WithParamInterface<const char*> {};

TEST_P(Periodic_systems, SetUpGivesFinitePmeEnergiesAndNoNetForce) {
    std::vector<double> x;
    const int natom = set_up(GetParam(), x);
    ASSERT_EQ(natom * 3, static_cast<int>(x.size()));
    const Energy e = energy(natom);
    EXPECT_TRUE(std::isfinite(e.pot.tot));
    EXPECT_LT(e.pot.elec, 0.0);
    EXPECT_NE(e.pot.vdw, 0.0);
    // The defaults of a library run remove the net force: the forces of one call (every term
    // pairwise or a transfer between atoms once the reciprocal net force is gone) sum to zero.
    EXPECT_EQ(ewald::ewcntrl.netfrc, 1);
    expect_no_net_force(e, natom);
    // A second call at the same positions gives the same result.
    const Energy again = energy(natom);
    EXPECT_EQ(again.pot.tot, e.pot.tot);
}

INSTANTIATE_TEST_SUITE_P(Shared, Periodic_systems,
                         ::testing::Values("ala2_water", "water_box_large"),
                         [](const auto& info) { return std::string(info.param); });

TEST_F(Api_test, SolvatedDipeptideForcesAreTheEnergyGradient) {
    std::vector<double> x;
    const int natom = set_up("ala2_water", x);
    const Energy e = energy(natom);
    // The net-force removal shifts every force by the same small vector (the reciprocal net
    // force per atom), well inside the tolerance.
    const auto fd = sampled_force_check(x, e, natom);
    EXPECT_LT(fd.worst / fd.scale, 2e-4) << "largest force " << fd.scale;
}

} // namespace
} // namespace kestro

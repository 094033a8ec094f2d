// The single-system life cycle: calls before set-up and after clean-up, clean-up twice, a second
// set-up after clean-up, a set-up refused while a system is set up, the box calls.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "kestro/api/tests/api_systems.h"
#include "kestro/core/memory.h"

namespace kestro {
namespace {

using testing::Api_test;
using testing::Energy;
using testing::gas_input;
using testing::name_field;
using testing::restart_coordinates;
using testing::setup_captured;
using testing::topology_of;

// Every energy term preset to 7, so a call that writes nothing shows.
Energy energy_with(std::size_t n, double fill) {
    // The length n is that of the coordinate vector, three values per atom, and fill presets the
    // forces. A value such as -3.0 left in the force array therefore shows that the call did not
    // write it.
    return testing::energy_call(n, fill, 7.0);
}

bool all_zero(const state::Potential_energy_rec& p) {
    // The record is indexed from 1 through count, so the loop bound is inclusive.
    for (int i = 1; i <= state::Potential_energy_rec::count; ++i)
        if (p(i) != 0.0)
            return false;
    return true;
}

// Every call that needs a system behaves as "not set up".
void expect_not_set_up(const std::vector<double>& x) {
    // Energies and forces are expected to behave differently without a system: the energy terms go
    // from 7 to 0, while the force array keeps its -3.0.
    const Energy e = energy_with(x.size(), -3.0);
    EXPECT_TRUE(all_zero(e.pot));
    EXPECT_EQ(e.f, std::vector<double>(x.size(), -3.0)) << "forces were written";

    std::vector<double> pos(x.size(), -2.0);
    ext_get_positions_(pos.data());
    EXPECT_EQ(pos, std::vector<double>(x.size(), -2.0));

    // Six different values, so a write to one of them or a swap between two would show.
    std::array<double, 6> box = {1, 2, 3, 4, 5, 6};
    ext_get_box_(&box[0], &box[1], &box[2], &box[3], &box[4], &box[5]);
    EXPECT_EQ(box, (std::array<double, 6>{1, 2, 3, 4, 5, 6}));

    // Both start at -1, so the 0 expected below must have been written by the calls.
    std::int32_t natom = -1, flag = -1;
    ext_kestro_natom_(&natom);
    ext_is_setup_(&flag);
    EXPECT_EQ(natom, 0);
    EXPECT_EQ(flag, 0);

    // The two setters return nothing to compare; this part passes if they come back without ending
    // the process.
    const double a = 30, ang = 90;
    ext_set_box_(&a, &a, &a, &ang, &ang, &ang); // nothing to change
    ext_set_positions_(pos.data());
}

// GoogleTest builds a new fixture object for each test, so the name field and the start
// coordinates are fresh there and, being const, cannot be changed by a test body.
class Lifecycle : public Api_test {
protected:
    const std::string field = name_field(topology_of("ala2_gas"));
    const std::vector<double> x = restart_coordinates("ala2_gas");
};

TEST_F(Lifecycle, CallsBeforeSetUpAndAfterCleanUpDoNothing) {
    ext_kestro_cleanup_(); // nothing set up: harmless
    expect_not_set_up(x);
    ASSERT_EQ(setup_captured(field, x, gas_input()).ierr, 0);
    ext_kestro_cleanup_();
    expect_not_set_up(x);
    ext_kestro_cleanup_();
    expect_not_set_up(x);
}

TEST_F(Lifecycle, PositionsGivenBeforeSetUpAreNotRemembered) {
    // Shifting each coordinate by 1.0 makes a remembered position differ from x in the first
    // element already.
    std::vector<double> shifted = x;
    for (double& v : shifted)
        v += 1.0;
    ext_set_positions_(shifted.data());
    ASSERT_EQ(setup_captured(field, x, gas_input()).ierr, 0);
    std::vector<double> back(x.size());
    ext_get_positions_(back.data());
    EXPECT_EQ(back, x);
}

TEST_F(Lifecycle, SecondSetUpAfterCleanUpEqualsTheFirst) {
    const std::vector<double> villin = restart_coordinates("villin_gas");
    ASSERT_EQ(setup_captured(field, x, gas_input()).ierr, 0);
    // The reference result, taken before another system has used the engine's shared state.
    const Energy first = energy_with(x.size(), 0.0);
    // Another system in between, with other positions pushed.
    ext_kestro_cleanup_();
    ASSERT_EQ(setup_captured(name_field(topology_of("villin_gas")), villin, gas_input()).ierr, 0);
    std::vector<double> moved = villin;
    moved[0] += 0.5;
    ext_set_positions_(moved.data());
    // The result is dropped on purpose: the call makes the engine evaluate the other system at its
    // moved positions, so that there is used state for the clean-up to clear.
    energy_with(villin.size(), 0.0);
    ext_kestro_cleanup_();

    ASSERT_EQ(setup_captured(field, x, gas_input()).ierr, 0);
    const Energy again = energy_with(x.size(), 0.0);
    // A byte comparison is stricter than ==: it would also tell -0.0 from 0.0.
    EXPECT_EQ(std::memcmp(&again.pot, &first.pot, sizeof first.pot), 0);
    EXPECT_EQ(again.f, first.f);
    std::vector<double> v(x.size(), -1.0);
    // This reads the engine's own velocity array, so it has to happen while the system is still
    // set up. The -1.0 preset is overwritten by the copy.
    std::copy_n(memory_module::velocity.data(), v.size(), v.data());
    EXPECT_EQ(v, std::vector<double>(x.size(), 0.0)) << "velocities start at 0 (tempi 0)";
}

TEST_F(Lifecycle, SetUpWhileSetUpIsRefusedAndKeepsTheSystem) {
    ASSERT_EQ(setup_captured(field, x, gas_input()).ierr, 0);
    std::vector<double> moved = x;
    // Element 3 is the x coordinate of the second atom. Moving one atom changes the internal
    // geometry, so falling back to the start coordinates would change the forces.
    moved[3] += 0.25;
    ext_set_positions_(moved.data());
    const Energy before = energy_with(x.size(), 0.0);

    const std::vector<double> villin = restart_coordinates("villin_gas");
    const auto r = setup_captured(name_field(topology_of("villin_gas")), villin, gas_input());
    EXPECT_EQ(r.ierr, 1);
    EXPECT_EQ(r.err, "Error: a system is already set up; clean it up first\n");

    std::int32_t natom = 0;
    ext_kestro_natom_(&natom);
    // The count must still be that of the first system, with three coordinates for each atom.
    EXPECT_EQ(3 * natom, static_cast<int>(x.size()));
    std::vector<double> back(x.size());
    ext_get_positions_(back.data());
    EXPECT_EQ(back, moved);
    const Energy after = energy_with(x.size(), 0.0);
    // Exact equality is meant: the refused set-up may not disturb anything that enters the energy
    // or the forces.
    EXPECT_EQ(after.pot.tot, before.pot.tot);
    EXPECT_EQ(after.f, before.f);
}

TEST_F(Lifecycle, BoxCallsRebuildAndReportTheCell) {
    ASSERT_EQ(setup_captured(field, x, gas_input()).ierr, 0);
    // Lengths and angles all differ, so exchanging any two of them between the set and get calls
    // would fail the comparison.
    const double a = 31, b = 32, c = 33, al = 80, be = 95, ga = 100;
    ext_set_box_(&a, &b, &c, &al, &be, &ga);
    std::array<double, 6> box{};
    ext_get_box_(&box[0], &box[1], &box[2], &box[3], &box[4], &box[5]);
    EXPECT_EQ(box, (std::array<double, 6>{31, 32, 33, 80, 95, 100}));
}

} // namespace
} // namespace kestro

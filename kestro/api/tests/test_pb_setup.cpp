// The PB set-up of the library road on the shipped systems: every heavy atom gets a built-in
// radius, the report is quiet, and clean-up releases the PB arrays for the next set-up.
#include <gtest/gtest.h>

#include <string>

#include "kestro/api/tests/api_systems.h"
#include "kestro/core/memory.h"
#include "solvix/pb_arrays.h"
#include "solvix/solvent_accessibility.h"

namespace {

using namespace kestro;
using namespace kestro::testing;
namespace sa = kestro::solvent_accessibility;
namespace pb = kestro::poisson_boltzmann;

class PbSetup : public Api_test {};

TEST_F(PbSetup, EveryHeavyAtomOfTheShippedSystemsGetsARadius) {
    const std::int32_t gb = 10;
    for (const char* name : {"ala2_gas", "villin_gas"}) {
        SCOPED_TRACE(name);
        const Setup_result r = setup_captured(name_field(topology_of(name)),
                                              restart_coordinates(name), gas_input(&gb));
        ASSERT_EQ(r.ierr, 0) << r.out;
        const std::int32_t natom = memory_module::memory.natom;
        ASSERT_EQ(sa::radi.size(), natom);
        for (std::int32_t i = 1; i <= natom; ++i) {
            const bool hydrogen = memory_module::velmo_atom_type(i).view()[0] == 'H';
            if (hydrogen)
                EXPECT_EQ(sa::radi(i), 0.0) << i;
            else
                EXPECT_GE(sa::radi(i), 1.2) << i;
        }
        EXPECT_EQ(pb::nocharge, 0);
        EXPECT_EQ(r.out.find("Implicit Solvent Initialization"), std::string::npos);
        ext_kestro_cleanup_();
        EXPECT_FALSE(sa::radi.allocated() || pb::acrg.allocated() || pb::iex.allocated());
    }
}

} // namespace

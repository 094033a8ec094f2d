// The 3D-RISM solute built from the engine's arrays after a library set-up holds the topology's
// charges and Lennard-Jones types: the same solute the topology file itself gives.
#include <gtest/gtest.h>

#include <cmath>
#include <span>
#include <vector>

#include "kestro/api/tests/api_systems.h"
#include "kestro/core/memory.h"
#include "kestro/core/parms.h"
#include "rism/rism3d_solute.h"

namespace kestro {
namespace {

using testing::Api_test;

// The count is cast because std::span takes a std::size_t extent, whatever integer type the
// array's own size() returns. The span only views the storage, so the array must outlive it.
template <class V> auto span_of(const V& v) {
    return std::span(v.data(), static_cast<std::size_t>(v.size()));
}

class Rism_solute_setup : public Api_test {};

TEST_F(Rism_solute_setup, EngineArraysGiveTheTopologysSolute) {
    const std::vector<double> x = testing::restart_coordinates("ala2_gas");
    const std::string top = testing::topology_of("ala2_gas");
    const auto r = testing::setup_captured(testing::name_field(top), x, testing::gas_input());
    // Fatal, so the engine arrays are not read after a failed set-up.
    ASSERT_EQ(r.ierr, 0) << r.out << r.err;
    namespace mm = memory_module;
    const std::int32_t natom = mm::memory.natom, ntypes = mm::memory.ntypes;
    ASSERT_EQ(natom, 22);
    const double temperature = 298.15;
    rism3d_solute_c::Rism3d_solute engine, file;
    rism3d_solute_c::rism3d_solute_new_kestro(engine, natom, ntypes, span_of(mm::atom_type_index),
                                              span_of(mm::nonbonded_parm_index),
                                              span_of(mm::charge), span_of(parms::cn1),
                                              span_of(parms::cn2), span_of(mm::mass), temperature);
    rism3d_solute_c::rism3d_solute_new_parm7(file, top, temperature);
    // Both counts must match before the loops below index either solute up to natom.
    ASSERT_EQ(engine.natom, natom);
    ASSERT_EQ(file.natom, natom);
    // Dividing by 18.2223 and multiplying by scale takes an engine charge to the solute's units:
    // at 298.15 K scale is about 23.67, so an engine charge of 18.2223 becomes 1 and then 23.67.
    const double scale = std::sqrt(332.0637790571078 / (0.0019872158728366637 * temperature));
    for (std::int32_t i = 1; i <= natom; ++i) {
        EXPECT_NEAR(engine.charge(i), mm::charge(i) / 18.2223 * scale, 1e-13) << "atom " << i;
        EXPECT_NEAR(engine.charge(i), file.charge(i), 1e-12) << "atom " << i;
        EXPECT_NEAR(engine.sig_s(i), file.sig_s(i), 1e-12) << "atom " << i;
        // The tolerance is relative to the file's value, so a zero eps has to match exactly.
        EXPECT_NEAR(engine.eps(i), file.eps(i), 1e-12 * file.eps(i)) << "atom " << i;
        EXPECT_EQ(engine.mass(i), file.mass(i)) << "atom " << i;
    }
    // Atoms of one Lennard-Jones type share their parameters, and the dipeptide is neutral.
    for (std::int32_t i = 1; i <= natom; ++i)
        for (std::int32_t j = 1; j <= natom; ++j)
            if (mm::atom_type_index(i) == mm::atom_type_index(j)) {
                // Exact equality, since atoms of one type must get the identical value, not merely
                // a close one.
                EXPECT_EQ(engine.sig_s(i), engine.sig_s(j)) << i << " " << j;
            }
    EXPECT_NEAR(engine.totalCharge, 0.0, 1e-4);
    // The flag must be set even though the total is near zero: it cannot follow from the sum, as
    // single atoms still carry charge.
    EXPECT_TRUE(engine.hasCharge);
}

} // namespace
} // namespace kestro

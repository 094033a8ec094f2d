#include "kestro/input/rdparm2.h"

#include <gtest/gtest.h>

#include "kestro/input/tests/topology_setup.h"
#include "kestro/output/tests/unit_capture.h"

namespace kestro {
namespace {

TEST(Rdparm2, Smoke) {
    testing::Unit_capture log(6);
    testing::reset_topology_state();
    EXPECT_EQ(testing::load_topology(std::string(KESTRO_TEST_DATA) + "/topology/formyl_nme.prmtop"),
              0);
    std::cout << log.text();
    testing::release_topology();
}

} // namespace
} // namespace kestro

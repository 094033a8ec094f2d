// The gas-phase dipeptide set up through the engine's exported calls (no box, gas-phase
// defaults); returns its start coordinates.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kestro/api/exports.h"
#include "kestro/api/exports_lifecycle.h"
#include "kestro/api/exports_records.h"

namespace kestro::testing {

// Sizes the coordinate array from the atom count read first (22 atoms, 66 values), reads the
// coordinates, then sets the engine up with them and igb 6 defaults. The topology name is padded
// with blanks to 256 characters. A failed EXPECT is recorded without stopping the later calls, and
// the engine is still set up on return, so cleanup is left to the caller.
inline std::vector<double> set_up_gas_dipeptide() {
    const std::string data = KESTRO_TEST_DATA;
    std::int32_t natom = 0, ierr = -1;
    ext_get_inpcrd_natom_((data + "/ala2_gas/system.crd").c_str(), &natom);
    EXPECT_EQ(natom, 22);
    std::vector<double> crd(3 * static_cast<std::size_t>(natom));
    double box[6] = {0, 0, 0, 90, 90, 90};
    ext_read_inpcrd_file_((data + "/ala2_gas/system.crd").c_str(), crd.data(), box, &ierr);
    EXPECT_EQ(ierr, 0);
    const std::int32_t gas_phase = 6;
    kestro_api::Kestro_input input{};
    ext_gas_kestro_input_(&input, &gas_phase);
    std::string top = data + "/ala2_gas/system.top";
    top.resize(256, ' ');
    const double no_box[6] = {0, 0, 0, 90, 90, 90};
    ext_kestro_setup_(top.c_str(), crd.data(), no_box, &input, nullptr, &ierr);
    EXPECT_EQ(ierr, 0);
    return crd;
}

} // namespace kestro::testing

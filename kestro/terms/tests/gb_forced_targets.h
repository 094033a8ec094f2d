// The fixture of the generalized Born tests that force vector targets in turn: the best target
// again after each test.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "kestro/core/simd.h"

namespace gb_test {

class Forced_targets : public ::testing::Test {
protected:
    void TearDown() override {
        std::string message;
        kestro::simd::force_target("", message);
    }
};

} // namespace gb_test

// Test support: the method flags of a qm_theory text.
#pragma once

#include <gtest/gtest.h>

#include <string_view>

#include "kestro/qmmm/qmtheory.h"

namespace kestro::qmmm_test {

inline qmmm_qmtheorymodule::Qmtheorytype method(std::string_view name) {
    qmmm_qmtheorymodule::Qmtheorytype t{};
    EXPECT_TRUE(qmmm_qmtheorymodule::qmtheory_from_text(t, name)) << name;
    return t;
}

} // namespace kestro::qmmm_test

// Test helper: a module array of the PB code (re)allocated with n entries, the leading ones
// copied from `from`.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "kestro/core/allocatable.h"

namespace kestro::testing {

template <class T> void fill(Allocatable<T>& a, std::int64_t n, const std::vector<T>& from = {}) {
    a.release();
    ASSERT_TRUE(a.allocate(n));
    std::copy(from.begin(), from.end(), a.begin());
}

} // namespace kestro::testing

// Test helper: (re)allocates a 1-based record array with the given values.
#pragma once

#include <cstdint>
#include <vector>

#include "kestro/core/allocatable.h"

namespace kestro::qmmm_test {

template <class T> void fill(Allocatable<T>& a, const std::vector<T>& v) {
    a.release();
    a.allocate(static_cast<std::int64_t>(v.size()));
    for (std::size_t k = 0; k < v.size(); ++k)
        a(static_cast<std::int64_t>(k + 1)) = v[k];
}

} // namespace kestro::qmmm_test

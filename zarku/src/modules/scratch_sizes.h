// Sizing of the QM engine's work arrays: element counts from extents with the overflow and
// negative-count rules, and allocation that keeps an array of the wanted size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace zarku {

// Number of elements of an array with these extents: 0 when any extent is 0 or negative; the
// run ends with "Integer overflow when calculating the amount of memory to allocate" when the
// byte count of elements of `element_size` bytes does not fit a signed 64-bit integer.
std::size_t array_count(std::initializer_list<std::int64_t> extents, std::size_t element_size);

// Makes `v` hold exactly `count` elements: an array that already has that size keeps its
// contents, any other is made anew with value-initialised elements. An array sized for other
// counts is never reused, so a later molecule can never write past the arrays of an earlier one.
template <class T>
void ensure_size(std::vector<T>& v, std::initializer_list<std::int64_t> extents) {
    const std::size_t n = array_count(extents, sizeof(T));
    if (v.size() != n)
        v.assign(n, T{});
}

// Releases the storage of `v`.
template <class T> void release(std::vector<T>& v) {
    std::vector<T>().swap(v);
}

} // namespace zarku

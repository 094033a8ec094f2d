// An array of rank 1 to 3 with its own first and last index per dimension (first index
// fastest), for the solver work arrays whose guard planes lie below index 1 or above the grid.
#pragma once

#include <algorithm>
#include <array>
#include <cassert>
#include <cstdint>

#include "kestro/core/allocatable.h"

namespace kestro::poisson_boltzmann {

template <class T, int Rank> class Bounded_array {
public:
    using Bounds = std::array<std::int64_t, Rank>;

    // Allocates lo(d) .. hi(d) per dimension (an empty range gives an allocated, empty array);
    // false, leaving the array as it was, when it is allocated already or memory runs out.
    bool allocate(const Bounds& lo, const Bounds& hi) {
        std::int64_t n = 1;
        for (int d = 0; d < Rank; ++d)
            n *= hi[d] >= lo[d] ? hi[d] - lo[d] + 1 : 0;
        if (!store_.allocate(n))
            return false;
        lo_ = lo;
        hi_ = hi;
        return true;
    }
    bool release() { return store_.release(); }
    bool allocated() const { return store_.allocated(); }

    std::int64_t first(int d = 0) const { return lo_[static_cast<std::size_t>(d)]; }
    std::int64_t last(int d = 0) const { return hi_[static_cast<std::size_t>(d)]; }
    std::int64_t size() const { return store_.size(); }

    template <class... I> T& operator()(I... index) {
        return store_.data()[offset({static_cast<std::int64_t>(index)...})];
    }
    template <class... I> const T& operator()(I... index) const {
        return store_.data()[offset({static_cast<std::int64_t>(index)...})];
    }
    // Address of an element, for kernels that run over a contiguous range.
    template <class... I> T* at(I... index) { return &(*this)(index...); }

    void fill(const T& v) { std::fill(store_.data(), store_.data() + store_.size(), v); }
    // Sets entries lo .. hi of a rank-1 array.
    void fill(std::int64_t lo, std::int64_t hi, const T& v) {
        static_assert(Rank == 1);
        for (std::int64_t i = lo; i <= hi; ++i)
            (*this)(i) = v;
    }

private:
    std::int64_t offset(const Bounds& index) const {
        std::int64_t off = 0, stride = 1;
        for (int d = 0; d < Rank; ++d) {
            assert(index[d] >= lo_[d] && index[d] <= hi_[d]);
            off += (index[d] - lo_[d]) * stride;
            stride *= hi_[d] - lo_[d] + 1;
        }
        return off;
    }

    Allocatable<T> store_;
    Bounds lo_{}, hi_{};
};

} // namespace kestro::poisson_boltzmann

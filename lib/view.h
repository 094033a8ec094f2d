// 1-based views over flat arrays: rank 1 `v(i)` and rank 2 `v(k, i)` in column-major order,
// so `coordinate(k, i)` addresses x[off + 3*(i-1) + k-1] without scattered offsets.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>

namespace kestro {

template <class T>
class View1 {
public:
    View1() = default;
    View1(T* base, std::int64_t n) : base_(base), n_(n) {}

    T& operator()(std::int64_t i) const {
        assert(i >= 1 && i <= n_);
        return base_[i - 1];
    }
    T* data() const { return base_; }
    std::int64_t size() const { return n_; }
    bool empty() const { return n_ == 0; }
    T* begin() const { return base_; }
    T* end() const { return base_ + n_; }

private:
    T* base_ = nullptr;
    std::int64_t n_ = 0;
};

template <class T>
class View2 {
public:
    View2() = default;
    View2(T* base, std::int64_t n1, std::int64_t n2) : base_(base), n1_(n1), n2_(n2) {}

    T& operator()(std::int64_t i, std::int64_t j) const {
        assert(i >= 1 && i <= n1_ && j >= 1 && j <= n2_);
        return base_[(i - 1) + (j - 1) * n1_];
    }
    // Column j as a rank-1 view (`coordinate(:, i)`).
    View1<T> column(std::int64_t j) const {
        assert(j >= 1 && j <= n2_);
        return View1<T>(base_ + (j - 1) * n1_, n1_);
    }
    T* data() const { return base_; }
    std::int64_t extent1() const { return n1_; }
    std::int64_t extent2() const { return n2_; }
    std::int64_t size() const { return n1_ * n2_; }

private:
    T* base_ = nullptr;
    std::int64_t n1_ = 0;
    std::int64_t n2_ = 0;
};

}  // namespace kestro

// A 1-based array that knows whether it is allocated: the process-wide tables of the engine are
// allocated at set-up, released at clean-up, and a second allocation without a release in between
// is an error the callers report.
#pragma once

#include <cassert>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <vector>

#include "lib/view.h"

namespace kestro {

template <class T> class Allocatable {
public:
    // Allocates n elements (a count below 1 gives an empty but allocated array), value-initialised.
    // Returns false, leaving the array as it was, when it is already allocated or memory runs out.
    bool allocate(std::int64_t n) {
        if (allocated_)
            return false;
        try {
            data_.assign(n > 0 ? static_cast<std::size_t>(n) : 0, T{});
        } catch (const std::bad_alloc&) {
            return false;
        } catch (const std::length_error&) {
            return false;
        }
        allocated_ = true;
        return true;
    }
    // Releases the storage; returns false when nothing was allocated.
    bool release() {
        if (!allocated_)
            return false;
        std::vector<T>().swap(data_);
        allocated_ = false;
        return true;
    }
    bool allocated() const { return allocated_; }

    T& operator()(std::int64_t i) {
        assert(i >= 1 && i <= size());
        return data_[static_cast<std::size_t>(i - 1)];
    }
    const T& operator()(std::int64_t i) const {
        assert(i >= 1 && i <= size());
        return data_[static_cast<std::size_t>(i - 1)];
    }
    std::int64_t size() const { return static_cast<std::int64_t>(data_.size()); }
    T* data() { return data_.data(); }
    const T* data() const { return data_.data(); }
    T* begin() { return data_.data(); }
    T* end() { return data_.data() + data_.size(); }
    const T* begin() const { return data_.data(); }
    const T* end() const { return data_.data() + data_.size(); }
    View1<T> view() { return View1<T>(data_.data(), size()); }

private:
    std::vector<T> data_;
    bool allocated_ = false;
};

} // namespace kestro

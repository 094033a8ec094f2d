// A 1-based array that knows whether it is allocated: the process-wide tables of the engine are
// allocated at set-up, released at clean-up, and a second allocation without a release in between
// is an error the callers report. Element access is that of the 1-based view (lib/view.h) over
// its storage.
#pragma once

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

    View1<T> view() { return View1<T>(data_.data(), size()); }
    View1<const T> view() const { return View1<const T>(data_.data(), size()); }

    T& operator()(std::int64_t i) { return view()(i); }
    const T& operator()(std::int64_t i) const { return view()(i); }
    std::int64_t size() const { return static_cast<std::int64_t>(data_.size()); }
    T* data() { return data_.data(); }
    const T* data() const { return data_.data(); }
    T* begin() { return view().begin(); }
    T* end() { return view().end(); }
    const T* begin() const { return view().begin(); }
    const T* end() const { return view().end(); }

private:
    std::vector<T> data_;
    bool allocated_ = false;
};

} // namespace kestro

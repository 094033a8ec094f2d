// Intrusive use count of the library's shared objects (data sets, data-set lists, data-file
// lists, actions, analyses). Every holder of a pointer (a list, a data file, an action's result
// sets, a binding's wrapper) takes one count with Hold and gives it back with Drop; the object is
// deleted with the last count. An object nobody has held yet may be deleted directly.
#pragma once

#include "lorimax/export.h"

#include <atomic>
#include <utility>

namespace lorimax {

class LORIMAX_EXPORT Counted {
public:
    Counted() = default;
    // A copy is a new object: it starts without holders.
    Counted(const Counted&) : uses_(0) {}
    Counted& operator=(const Counted&) { return *this; }
    virtual ~Counted();

    void Hold() const { uses_.fetch_add(1, std::memory_order_relaxed); }
    // Gives one count back; deletes the object when it was the last. Returns the counts left.
    long Drop() const;
    long UseCount() const { return uses_.load(std::memory_order_relaxed); }

private:
    mutable std::atomic<long> uses_{0};
};

// A holder of one count on a Counted object (null allowed).
template <class T> class Held {
public:
    Held() = default;
    explicit Held(T* p) : p_(p) {
        if (p_ != nullptr)
            p_->Hold();
    }
    Held(const Held& o) : Held(o.p_) {}
    Held(Held&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    Held& operator=(Held o) noexcept {
        std::swap(p_, o.p_);
        return *this;
    }
    ~Held() { reset(); }
    void reset() {
        if (T* p = std::exchange(p_, nullptr))
            p->Drop();
    }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    T& operator*() const { return *p_; }
    explicit operator bool() const { return p_ != nullptr; }

private:
    T* p_ = nullptr;
};

} // namespace lorimax

// The optimiser's work arrays: owned, 1-based arrays of one to three dimensions, created and
// released only through the counting allocators below, which keep the elements held per type,
// the bytes held and their peak. Any allocation failure ends the run.
#pragma once

#include <array>
#include <cassert>
#include <cstdint>
#include <span>
#include <vector>

#include "lib/view.h"

namespace zarku::vnt_allocate {

// Accounting types: 1 real, 2 integer, 3 logical, 4 complex (counted, never allocated here).
inline constexpr std::array<std::int64_t, 4> a_kind = {8, 4, 4, 16};

template <class T, int Rank> class Array {
public:
    bool allocated() const { return allocated_; }
    std::int64_t size() const { return static_cast<std::int64_t>(data_.size()); }
    // Extent of dimension d (1-based); 0 while unallocated.
    std::int64_t extent(int d) const { return ext_[d - 1]; }

    T& operator()(std::int64_t i) requires(Rank == 1) { return at(i - 1); }
    T& operator()(std::int64_t i, std::int64_t j) requires(Rank == 2) {
        return at((i - 1) + (j - 1) * ext_[0]);
    }
    T& operator()(std::int64_t i, std::int64_t j, std::int64_t k) requires(Rank == 3) {
        return at((i - 1) + ext_[0] * ((j - 1) + (k - 1) * ext_[1]));
    }
    const T& operator()(std::int64_t i) const requires(Rank == 1) {
        return const_cast<Array&>(*this)(i);
    }
    const T& operator()(std::int64_t i, std::int64_t j) const requires(Rank == 2) {
        return const_cast<Array&>(*this)(i, j);
    }
    const T& operator()(std::int64_t i, std::int64_t j, std::int64_t k) const requires(Rank == 3) {
        return const_cast<Array&>(*this)(i, j, k);
    }

    std::span<T> flat() { return data_; }
    std::span<const T> flat() const { return data_; }
    kestro::View1<T> view1() { return kestro::View1<T>(data_.data(), size()); }
    // First dimension by the product of the others (`xcoords(1:3, i)`).
    kestro::View2<T> view2() {
        return kestro::View2<T>(data_.data(), ext_[0], ext_[0] > 0 ? size() / ext_[0] : 0);
    }

    // Only the allocators change the shape; these are their hooks.
    void acquire_(const std::array<std::int64_t, Rank>& ext, std::int64_t n) {
        data_.assign(static_cast<std::size_t>(n), T{});
        ext_ = ext;
        allocated_ = true;
    }
    void release_() {
        std::vector<T>().swap(data_);
        ext_ = {};
        allocated_ = false;
    }

private:
    T& at(std::int64_t offset) {
        assert(offset >= 0 && offset < size());
        return data_[static_cast<std::size_t>(offset)];
    }

    std::vector<T> data_;
    std::array<std::int64_t, Rank> ext_{};
    bool allocated_ = false;
};

using Real1 = Array<double, 1>;
using Real2 = Array<double, 2>;
using Real3 = Array<double, 3>;
using Int1 = Array<std::int32_t, 1>;
using Int2 = Array<std::int32_t, 2>;
// Logicals are held as 0/1 bytes and counted as 4-byte values.
using Logical1 = Array<std::uint8_t, 1>;

// Extents as the caller gives them; an extent of 0 or below gives an allocated empty array.
void allocate_r1(Real1& a, std::int32_t n1);
void allocate_r2(Real2& a, std::int32_t n1, std::int32_t n2);
void allocate_r3(Real3& a, std::int32_t n1, std::int32_t n2, std::int32_t n3);
void allocate_i1(Int1& a, std::int32_t n1);
void allocate_i2(Int2& a, std::int32_t n1, std::int32_t n2);
void allocate_l1(Logical1& a, std::int32_t n1);

// Releasing an array that is not allocated does nothing.
void deallocate_r1(Real1& a);
void deallocate_r2(Real2& a);
void deallocate_r3(Real3& a);
void deallocate_i1(Int1& a);
void deallocate_i2(Int2& a);
void deallocate_l1(Logical1& a);

// Tracked work arrays released on every path out, a fatal exit's unwinding included.
struct Real_work {
    Real1 a;
    explicit Real_work(std::int64_t n) { allocate_r1(a, static_cast<std::int32_t>(n)); }
    ~Real_work() { deallocate_r1(a); }
    Real_work(const Real_work&) = delete;
    Real_work& operator=(const Real_work&) = delete;
    double* data() { return a.flat().data(); }
    std::span<double> flat() { return a.flat(); }
};
struct Int_work {
    Int1 a;
    explicit Int_work(std::int64_t n) { allocate_i1(a, static_cast<std::int32_t>(n)); }
    ~Int_work() { deallocate_i1(a); }
    Int_work(const Int_work&) = delete;
    Int_work& operator=(const Int_work&) = delete;
    int* data() { return a.flat().data(); }
};

// Statistics of the process (64-bit: large runs pass 2^31 bytes).
struct Counters {
    std::array<std::int64_t, 4> current{}; // elements held per accounting type
    std::int64_t storage = 0;              // bytes held
    std::int64_t maxstorage = 0;           // peak of storage
    std::int32_t fail = 0;                 // status of the last call, 0 success
};
const Counters& counters();

// Units of the memory report and of the error lines.
inline constexpr int stdout_unit = 2021;
inline constexpr int stderr_unit = 0;

// Memory report on stdout_unit.
void allocate_report();

// Back to load values: counters at zero. Arrays still held stay with their owners.
void reset_counters();

} // namespace zarku::vnt_allocate

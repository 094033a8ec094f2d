// Tracked arrays of the 3D-RISM code: 1-based arrays of rank 1 to 5 over contiguous storage
// (first index fastest), whose allocations and releases keep process-wide byte counters, current
// and peak, by element kind. Reallocation can keep the old contents, centred for the 4-D and 5-D
// real arrays; real arrays bound for the FFT can live in FFTW's aligned storage.
//
// A handle is either empty or holds storage (possibly of zero elements). It is move-only and
// releases its storage, counted, when it goes. It remembers whether its storage is aligned, so a
// release always frees it the way it was obtained; the aligned flag of the release members is
// accepted as the callers pass it.
#pragma once

#include <array>
#include <cassert>
#include <cstdint>
#include <span>
#include <string_view>
#include <type_traits>

#include "lib/view.h"

namespace kestro::safemem {

struct Memtracker {
    std::int64_t integer_bytes = 0;
    std::int64_t real_bytes = 0;
    std::int64_t logical_bytes = 0;
    std::int64_t character_bytes = 0;
    std::int64_t total_bytes = 0;
    std::int64_t peak_integer_bytes = 0;
    std::int64_t peak_real_bytes = 0;
    std::int64_t peak_logical_bytes = 0;
    std::int64_t peak_character_bytes = 0;
    std::int64_t peak_total_bytes = 0;
};

// The counters every operation updates.
extern Memtracker totalmem;

// The ten counters in field order (current integer, real, logical, character, total; the peaks).
std::array<std::int64_t, 10> memstatus_global();
std::array<std::int64_t, 10> memstatus_obj(const Memtracker& tracker);

// A 4-byte logical element.
struct Logical {
    std::int32_t value = 0;
    Logical() = default;
    Logical(bool b) : value(b ? 1 : 0) {} // NOLINT: assigned like a bool
    operator bool() const { return value != 0; }
};
static_assert(sizeof(Logical) == 4);

enum class Category : std::uint8_t { integer, real, logical, character };

namespace detail {

// Storage of one tracked array, whatever its element.
struct Block {
    void* data = nullptr;
    std::array<std::int64_t, 5> n{1, 1, 1, 1, 1}; // extents; dimensions past the rank are 1
    std::int64_t width = 0;                       // bytes per element
    Category category = Category::real;
    bool aligned = false;

    std::int64_t elements() const { return n[0] * n[1] * n[2] * n[3] * n[4]; }
};

// How a reallocation fails: the text, and for the members that add a status code the format
// that writes it ("" for none).
struct Failure {
    std::string_view text;
    std::string_view status_format = {};
};

struct Request {
    int rank = 1;
    std::array<std::int64_t, 5> n{1, 1, 1, 1, 1};
    std::int64_t width = 0;
    Category category = Category::real;
    bool preserve = true;
    bool centre = false;
    bool aligned = false;
    bool zero_outside = false; // real arrays of rank 2 to 5: what the copy leaves reads 0
    Failure failure;
};

void release(Block& b);
std::int64_t byte_size(const Block& b);
// New storage of the same extents, kind and contents.
Block duplicate(const Block& b);
// Empties `old` and returns the new storage (see the reallocation rules in safemem.cpp).
Block reallocate(Block& old, const Request& r);
struct Plane_coordinates {
    std::span<const double> old_x, old_y, old_z, new_x, new_y, new_z;
};
Block reallocate_interp(Block& old, const Request& r, const Plane_coordinates& c);

template <class T> constexpr Category category_of() {
    if constexpr (std::is_same_v<T, double>)
        return Category::real;
    else if constexpr (std::is_same_v<T, Logical>)
        return Category::logical;
    else
        return Category::integer;
}

} // namespace detail

namespace detail {

// What every tracked array is: a move-only handle on one block, released when it goes.
template <int R> class Handle {
    static_assert(R >= 1 && R <= 5);

public:
    ~Handle() { release(b_); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    Handle(Handle&& o) noexcept : b_(o.b_) { o.b_.data = nullptr; }
    Handle& operator=(Handle&& o) noexcept {
        if (this != &o) {
            release(b_);
            b_ = o.b_;
            o.b_.data = nullptr;
        }
        return *this;
    }

    bool associated() const { return b_.data != nullptr; }
    // Extent of dimension d (1-based); 0 for an empty handle.
    std::int64_t extent(int d) const {
        assert(d >= 1 && d <= R);
        return associated() ? b_.n[d - 1] : 0;
    }
    std::int64_t size() const { return associated() ? b_.elements() : 0; }

    Block& block() { return b_; }
    const Block& block() const { return b_; }

protected:
    Handle(std::int64_t width, Category category) {
        b_.width = width;
        b_.category = category;
    }
    // Element offset of the 1-based index, first index fastest.
    template <class... I> std::int64_t offset(I... i) const {
        static_assert(sizeof...(I) == R);
        const std::array<std::int64_t, R> ix{static_cast<std::int64_t>(i)...};
        std::int64_t at = 0;
        std::int64_t stride = 1;
        for (int d = 0; d < R; ++d) {
            assert(ix[d] >= 1 && ix[d] <= b_.n[d]);
            at += (ix[d] - 1) * stride;
            stride *= b_.n[d];
        }
        return at;
    }

    Block b_;
};

} // namespace detail

template <class T, int R> class Tracked : public detail::Handle<R> {
public:
    Tracked() : detail::Handle<R>(sizeof(T), detail::category_of<T>()) {}

    T* data() const { return static_cast<T*>(this->b_.data); }
    std::span<T> flat() const {
        return std::span<T>(data(), static_cast<std::size_t>(this->size()));
    }
    template <class... I> T& operator()(I... i) const { return data()[this->offset(i...)]; }
    View1<T> view1() const requires(R == 1) { return View1<T>(data(), this->size()); }
    View2<T> view2() const requires(R == 2) {
        return View2<T>(data(), this->extent(1), this->extent(2));
    }

    static Tracked adopt(detail::Block b) {
        Tracked t;
        t.b_ = b;
        return t;
    }
};

// Character arrays: every element is `length` characters.
template <int R> class Tracked_text : public detail::Handle<R> {
    static_assert(R <= 2);

public:
    Tracked_text() : detail::Handle<R>(0, Category::character) {}

    std::int64_t length() const { return this->b_.width; }
    // The characters of one element.
    template <class... I> std::span<char> operator()(I... i) const {
        return std::span<char>(static_cast<char*>(this->b_.data) + this->offset(i...) * length(),
                               static_cast<std::size_t>(length()));
    }

    static Tracked_text adopt(detail::Block b) {
        Tracked_text t;
        t.b_ = b;
        return t;
    }
};

// A tracked copy with the same extents, storage kind and contents; empty for an empty handle.
template <class A> A copy_of(const A& a) {
    return a.associated() ? A::adopt(detail::duplicate(a.block())) : A{};
}

template <class T> using Tracked1 = Tracked<T, 1>;
template <class T> using Tracked2 = Tracked<T, 2>;
template <class T> using Tracked3 = Tracked<T, 3>;
template <class T> using Tracked4 = Tracked<T, 4>;
template <class T> using Tracked5 = Tracked<T, 5>;

namespace detail {

template <class A, int R>
A realloc_as(A& old, const std::array<std::int64_t, R>& n, std::int64_t width, bool preserve,
             bool centre, bool aligned, Failure failure) {
    Request r;
    r.rank = R;
    for (int d = 0; d < R; ++d)
        r.n[d] = n[d];
    r.width = width;
    r.category = old.block().category;
    r.preserve = preserve;
    r.centre = centre;
    r.aligned = aligned;
    r.zero_outside = r.category == Category::real && R >= 2;
    r.failure = failure;
    return A::adopt(reallocate(old.block(), r));
}

template <class T, int R>
Tracked<T, R> realloc_tracked(Tracked<T, R>& old, const std::array<std::int64_t, R>& n,
                              bool preserve, bool centre, bool aligned, Failure failure) {
    return realloc_as<Tracked<T, R>, R>(old, n, sizeof(T), preserve, centre, aligned, failure);
}

} // namespace detail

// Byte sizes.
template <int R> std::int64_t arraysize(const detail::Handle<R>& a) {
    return a.associated() ? detail::byte_size(a.block()) : 0;
}
inline std::int64_t arraysize_1d_logical(const Tracked1<Logical>& a) {
    return arraysize(a);
}
inline std::int64_t arraysize_1d_int(const Tracked1<std::int32_t>& a) {
    return arraysize(a);
}
inline std::int64_t arraysize_2d_int(const Tracked2<std::int32_t>& a) {
    return arraysize(a);
}
inline std::int64_t arraysize_3d_int(const Tracked3<std::int32_t>& a) {
    return arraysize(a);
}
inline std::int64_t arraysize_4d_int(const Tracked4<std::int32_t>& a) {
    return arraysize(a);
}
inline std::int64_t arraysize_5d_int(const Tracked5<std::int32_t>& a) {
    return arraysize(a);
}
inline std::int64_t arraysize_1d_int64(const Tracked1<std::int64_t>& a) {
    return arraysize(a);
}
inline std::int64_t arraysize_1d_real(const Tracked1<double>& a) {
    return arraysize(a);
}
inline std::int64_t arraysize_2d_real(const Tracked2<double>& a) {
    return arraysize(a);
}
inline std::int64_t arraysize_3d_real(const Tracked3<double>& a) {
    return arraysize(a);
}
inline std::int64_t arraysize_4d_real(const Tracked4<double>& a) {
    return arraysize(a);
}
inline std::int64_t arraysize_5d_real(const Tracked5<double>& a) {
    return arraysize(a);
}
inline std::int64_t arraysize_1d_character(const Tracked_text<1>& a) {
    return arraysize(a);
}
inline std::int64_t arraysize_2d_character(const Tracked_text<2>& a) {
    return arraysize(a);
}

// Releases: the storage goes, the counters drop, the handle is empty; always 0.
template <int R> std::int32_t safemem_dealloc(detail::Handle<R>& a) {
    detail::release(a.block());
    return 0;
}
inline std::int32_t safemem_dealloc_pointer_1d_logical(Tracked1<Logical>& a) {
    return safemem_dealloc(a);
}
inline std::int32_t safemem_dealloc_pointer_1d_int(Tracked1<std::int32_t>& a) {
    return safemem_dealloc(a);
}
inline std::int32_t safemem_dealloc_pointer_2d_int(Tracked2<std::int32_t>& a) {
    return safemem_dealloc(a);
}
inline std::int32_t safemem_dealloc_pointer_3d_int(Tracked3<std::int32_t>& a) {
    return safemem_dealloc(a);
}
inline std::int32_t safemem_dealloc_pointer_4d_int(Tracked4<std::int32_t>& a) {
    return safemem_dealloc(a);
}
inline std::int32_t safemem_dealloc_pointer_5d_int(Tracked5<std::int32_t>& a) {
    return safemem_dealloc(a);
}
inline std::int32_t safemem_dealloc_pointer_1d_int64(Tracked1<std::int64_t>& a) {
    return safemem_dealloc(a);
}
inline std::int32_t safemem_dealloc_pointer_1d_character(Tracked_text<1>& a) {
    return safemem_dealloc(a);
}
inline std::int32_t safemem_dealloc_pointer_2d_character(Tracked_text<2>& a) {
    return safemem_dealloc(a);
}
inline std::int32_t safemem_dealloc_pointer_1d_real(Tracked1<double>& a, bool /*aligned*/ = false) {
    return safemem_dealloc(a);
}
inline std::int32_t safemem_dealloc_pointer_2d_real(Tracked2<double>& a, bool /*aligned*/ = false) {
    return safemem_dealloc(a);
}
inline std::int32_t safemem_dealloc_pointer_3d_real(Tracked3<double>& a, bool /*aligned*/ = false) {
    return safemem_dealloc(a);
}
inline std::int32_t safemem_dealloc_pointer_4d_real(Tracked4<double>& a, bool /*aligned*/ = false) {
    return safemem_dealloc(a);
}
inline std::int32_t safemem_dealloc_pointer_5d_real(Tracked5<double>& a, bool /*aligned*/ = false) {
    return safemem_dealloc(a);
}

// Reallocations: `old` (which may be empty) is empty on return; the result is the new array.
// preserve keeps the overlap of the old contents; centre (4-D and 5-D real) keeps it centred.
Tracked1<Logical> safemem_realloc_1d_logical(Tracked1<Logical>& old, std::int64_t n1,
                                             bool preserve = true);
Tracked_text<1> safemem_realloc_1d_character(Tracked_text<1>& old, std::int64_t length,
                                             std::int64_t n1, bool preserve = true);
Tracked_text<2> safemem_realloc_2d_character(Tracked_text<2>& old, std::int64_t length,
                                             std::int64_t n1, std::int64_t n2,
                                             bool preserve = true);
Tracked1<std::int32_t> safemem_realloc_1d_integer(Tracked1<std::int32_t>& old, std::int64_t n1,
                                                  bool preserve = true);
Tracked2<std::int32_t> safemem_realloc_2d_integer(Tracked2<std::int32_t>& old, std::int64_t n1,
                                                  std::int64_t n2, bool preserve = true);
Tracked1<std::int64_t> safemem_realloc_1d_int64(Tracked1<std::int64_t>& old, std::int64_t n1,
                                                bool preserve = true);
Tracked1<double> safemem_realloc_1d_real(Tracked1<double>& old, std::int64_t n1,
                                         bool preserve = true, bool aligned = false);
Tracked2<double> safemem_realloc_2d_real(Tracked2<double>& old, std::int64_t n1, std::int64_t n2,
                                         bool preserve = true, bool aligned = false);
Tracked3<double> safemem_realloc_3d_real(Tracked3<double>& old, std::int64_t n1, std::int64_t n2,
                                         std::int64_t n3, bool preserve = true,
                                         bool aligned = false);
Tracked4<double> safemem_realloc_4d_real(Tracked4<double>& old, std::int64_t n1, std::int64_t n2,
                                         std::int64_t n3, std::int64_t n4, bool preserve = true,
                                         bool centre = false, bool aligned = false);
Tracked5<double> safemem_realloc_5d_real(Tracked5<double>& old, std::int64_t n1, std::int64_t n2,
                                         std::int64_t n3, std::int64_t n4, std::int64_t n5,
                                         bool preserve = true, bool centre = false,
                                         bool aligned = false);
// New element (i, j, k, l, m) is the old element at the old x, y and z planes nearest to
// new_x(i), new_y(j), new_z(k), and at l, m. The new extents of dimensions 4 and 5 must lie within
// the old ones, and each coordinate list must cover its grid's extent.
Tracked5<double> safemem_realloc_5d_real_interp(
    Tracked5<double>& old, std::int64_t n1, std::int64_t n2, std::int64_t n3, std::int64_t n4,
    std::int64_t n5, std::span<const double> old_x, std::span<const double> old_y,
    std::span<const double> old_z, std::span<const double> new_x, std::span<const double> new_y,
    std::span<const double> new_z, bool aligned = false);

// The same with 32-bit extents.
inline Tracked1<Logical> safemem_realloc_1d_logical_int32(Tracked1<Logical>& old, std::int32_t n1,
                                                          bool preserve = true) {
    return safemem_realloc_1d_logical(old, n1, preserve);
}
inline Tracked_text<1> safemem_realloc_1d_character_int32(Tracked_text<1>& old, std::int32_t length,
                                                          std::int32_t n1, bool preserve = true) {
    return safemem_realloc_1d_character(old, length, n1, preserve);
}
inline Tracked_text<2> safemem_realloc_2d_character_int32(Tracked_text<2>& old, std::int32_t length,
                                                          std::int32_t n1, std::int32_t n2,
                                                          bool preserve = true) {
    return safemem_realloc_2d_character(old, length, n1, n2, preserve);
}
inline Tracked1<std::int32_t> safemem_realloc_1d_integer_int32(Tracked1<std::int32_t>& old,
                                                               std::int32_t n1,
                                                               bool preserve = true) {
    return safemem_realloc_1d_integer(old, n1, preserve);
}
inline Tracked2<std::int32_t> safemem_realloc_2d_integer_int32(Tracked2<std::int32_t>& old,
                                                               std::int32_t n1, std::int32_t n2,
                                                               bool preserve = true) {
    return safemem_realloc_2d_integer(old, n1, n2, preserve);
}
inline Tracked1<double> safemem_realloc_1d_real_int32(Tracked1<double>& old, std::int32_t n1,
                                                      bool preserve = true, bool aligned = false) {
    return safemem_realloc_1d_real(old, n1, preserve, aligned);
}
inline Tracked2<double> safemem_realloc_2d_real_int32(Tracked2<double>& old, std::int32_t n1,
                                                      std::int32_t n2, bool preserve = true,
                                                      bool aligned = false) {
    return safemem_realloc_2d_real(old, n1, n2, preserve, aligned);
}
inline Tracked3<double> safemem_realloc_3d_real_int32(Tracked3<double>& old, std::int32_t n1,
                                                      std::int32_t n2, std::int32_t n3,
                                                      bool preserve = true, bool aligned = false) {
    return safemem_realloc_3d_real(old, n1, n2, n3, preserve, aligned);
}
inline Tracked4<double> safemem_realloc_4d_real_int32(Tracked4<double>& old, std::int32_t n1,
                                                      std::int32_t n2, std::int32_t n3,
                                                      std::int32_t n4, bool preserve = true,
                                                      bool centre = false, bool aligned = false) {
    return safemem_realloc_4d_real(old, n1, n2, n3, n4, preserve, centre, aligned);
}
inline Tracked5<double> safemem_realloc_5d_real_int32(Tracked5<double>& old, std::int32_t n1,
                                                      std::int32_t n2, std::int32_t n3,
                                                      std::int32_t n4, std::int32_t n5,
                                                      bool preserve = true, bool centre = false,
                                                      bool aligned = false) {
    return safemem_realloc_5d_real(old, n1, n2, n3, n4, n5, preserve, centre, aligned);
}
inline Tracked5<double> safemem_realloc_5d_real_interp_int32(
    Tracked5<double>& old, std::int32_t n1, std::int32_t n2, std::int32_t n3, std::int32_t n4,
    std::int32_t n5, std::span<const double> old_x, std::span<const double> old_y,
    std::span<const double> old_z, std::span<const double> new_x, std::span<const double> new_y,
    std::span<const double> new_z, bool aligned = false) {
    return safemem_realloc_5d_real_interp(old, n1, n2, n3, n4, n5, old_x, old_y, old_z, new_x,
                                          new_y, new_z, aligned);
}

// Index (1-based) of the coordinate nearest to `target`; ties go to the lower index, and a list
// of one coordinate or none gives 1.
std::int32_t nearest(std::span<const double> coordinates, double target);
// For each axis, the index of the coordinate nearest to px, py and pz.
std::array<std::int32_t, 3> nearestindex(std::span<const double> x, std::span<const double> y,
                                         std::span<const double> z, double px, double py,
                                         double pz);

} // namespace kestro::safemem

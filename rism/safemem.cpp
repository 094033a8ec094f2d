/*
 * Implements the allocation, reallocation and release behind the tracked array handles. Each typed
 * reallocation member describes its request, and the shared block code checks the size, obtains
 * storage, counts it, copies what is to be kept and releases the old block. Every path counts
 * storage by its requested bytes on allocation and by the same product on release, which keeps the
 * current counters balanced. Failures go to the report routines with the text carried in the
 * request. The nearest-coordinate search at the end also drives the interpolating reallocation.
 */
#include "rism/safemem.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "rism/rism_report.h"

namespace kestro::safemem {

Memtracker totalmem;

std::array<std::int64_t, 10> memstatus_obj(const Memtracker& t) {
    return {t.integer_bytes,        t.real_bytes,         t.logical_bytes,   t.character_bytes,
            t.total_bytes,          t.peak_integer_bytes, t.peak_real_bytes, t.peak_logical_bytes,
            t.peak_character_bytes, t.peak_total_bytes};
}

std::array<std::int64_t, 10> memstatus_global() {
    return memstatus_obj(totalmem);
}

namespace {

struct Counter {
    std::int64_t* current;
    std::int64_t* peak;
};

// Real has no case of its own: it takes the default branch.
Counter counter_of(Category c) {
    switch (c) {
    case Category::integer:
        return {&totalmem.integer_bytes, &totalmem.peak_integer_bytes};
    case Category::logical:
        return {&totalmem.logical_bytes, &totalmem.peak_logical_bytes};
    case Category::character:
        return {&totalmem.character_bytes, &totalmem.peak_character_bytes};
    default:
        return {&totalmem.real_bytes, &totalmem.peak_real_bytes};
    }
}

// The current values must rise before the peaks are compared with them. The total peak is kept
// separately because kinds may peak at different times: 100 bytes of reals released before 80
// bytes of integers give peaks of 100 and 80, but a total peak of 100.
void count_allocation(Category c, std::int64_t bytes) {
    const Counter k = counter_of(c);
    *k.current += bytes;
    totalmem.total_bytes += bytes;
    *k.peak = std::max(*k.peak, *k.current);
    totalmem.peak_total_bytes = std::max(totalmem.peak_total_bytes, totalmem.total_bytes);
}

// Peaks stay as they are; only the current values drop.
void count_release(Category c, std::int64_t bytes) {
    *counter_of(c).current -= bytes;
    totalmem.total_bytes -= bytes;
}

// Status codes some members add to their failure message.
constexpr std::int32_t aligned_refused = 1;
constexpr std::int32_t size_overflow = 5014;
constexpr std::int32_t storage_refused = 5020;

// Callers go straight on to use the size or pointer they have just tested, so this must not
// return. An empty format selects the plain message without the status code.
[[noreturn]] void fail(const detail::Failure& f, std::int32_t status) {
    if (f.status_format.empty())
        rism_report_c::error(f.text);
    rism_report_c::error_i(f.status_format, f.text, status);
}

// Complete new storage for the request, counted; its contents are not set.
detail::Block allocate(const detail::Request& r) {
    detail::Block b;
    b.width = r.width;
    b.category = r.category;
    b.aligned = r.aligned;
    std::int64_t count = 1;
    for (int d = 0; d < 5; ++d) {
        // Negative extents become 0, and dimensions past the rank become 1 so that the five-way
        // product still gives the element count.
        b.n[d] = d < r.rank ? std::max<std::int64_t>(r.n[d], 0) : 1;
        if (__builtin_mul_overflow(count, b.n[d], &count))
            fail(r.failure, size_overflow);
    }
    std::int64_t bytes = 0;
    // With both products checked here, elements() and byte_size() can multiply the same numbers
    // later without checks.
    if (__builtin_mul_overflow(count, r.width, &bytes))
        fail(r.failure, size_overflow);
    // A request of zero elements still yields a block, so the handle is not empty.
    if (r.aligned) {
        // The count is in doubles, not bytes, so aligned storage suits only 8-byte elements; the
        // real members are the ones that can ask for it.
        b.data = fftw_alloc_real(static_cast<std::size_t>(std::max<std::int64_t>(count, 1)));
        if (b.data == nullptr)
            fail(r.failure, aligned_refused);
    } else {
        // malloc(0) may return null, which would look like a failure here and like an empty handle
        // later, hence at least one byte.
        b.data = std::malloc(static_cast<std::size_t>(std::max<std::int64_t>(bytes, 1)));
        if (b.data == nullptr)
            fail(r.failure, storage_refused);
    }
    // The requested bytes are counted, not the minimum of one: a zero-element block adds 0 and
    // later subtracts 0.
    count_allocation(b.category, bytes);
    return b;
}

// Copies the overlap of `from` into `to`, plane by plane in every dimension; with centring a
// larger old array gives up its outer planes on both sides (one more on the high side) and a
// smaller one lands in the middle.
void copy_overlap(const detail::Block& from, detail::Block& to, bool centre) {
    std::array<std::int64_t, 5> planes{}, src0{}, dst0{};
    for (int d = 0; d < 5; ++d) {
        planes[d] = std::min(from.n[d], to.n[d]);
        // No overlap in one dimension means nothing to copy. The loop below copies a row before it
        // tests for the end, so it needs at least one plane everywhere.
        if (planes[d] == 0)
            return;
        // Division truncates toward zero. Going from 7 planes to 4 gives o = 1: one old plane is
        // skipped below and two above. Going from 4 to 7 gives o = -1: the copy starts at new
        // plane 1, leaving one plane free below and two above.
        const std::int64_t o = centre ? (from.n[d] - to.n[d]) / 2 : 0;
        src0[d] = std::max<std::int64_t>(o, 0);
        dst0[d] = std::max<std::int64_t>(-o, 0);
    }
    const auto* src = static_cast<const char*>(from.data);
    auto* dst = static_cast<char*>(to.data);
    const std::size_t row = static_cast<std::size_t>(planes[0] * from.width);
    // Texts of another length are assigned element by element: cut, or padded with blanks.
    const bool same_width = from.width == to.width;
    const std::size_t kept = static_cast<std::size_t>(std::min(from.width, to.width));
    std::array<std::int64_t, 5> k{}; // offsets in dimensions 2..5
    // Each pass copies one run along the first dimension, then steps the counters of the other
    // four.
    for (;;) {
        // s and t are the element offsets of the run in the old and new arrays. The strides ss and
        // ts differ because each follows its own array's extents.
        std::int64_t s = src0[0], t = dst0[0], ss = 1, ts = 1;
        for (int d = 1; d < 5; ++d) {
            ss *= from.n[d - 1];
            ts *= to.n[d - 1];
            s += (src0[d] + k[d]) * ss;
            t += (dst0[d] + k[d]) * ts;
        }
        if (same_width) {
            std::memcpy(dst + t * to.width, src + s * from.width, row);
        } else {
            for (std::int64_t i = 0; i < planes[0]; ++i) {
                char* e = dst + (t + i) * to.width;
                std::memcpy(e, src + (s + i) * from.width, kept);
                // When the text is cut, kept equals the new width and this writes nothing.
                std::memset(e + kept, ' ', static_cast<std::size_t>(to.width) - kept);
            }
        }
        // Counts like an odometer: with 2 planes in dimension 2 and 3 in dimension 3 the offsets
        // run (0,0), (1,0), (0,1), (1,1), (0,2), (1,2). Dimensions past the rank have one plane
        // and carry at once; a carry out of the last one ends the copy.
        int d = 1;
        while (d < 5 && ++k[d] == planes[d]) {
            k[d] = 0;
            ++d;
        }
        if (d == 5)
            return;
    }
}

} // namespace

namespace detail {

std::int64_t byte_size(const Block& b) {
    return b.elements() * b.width;
}

// An empty block is left alone, so releasing twice counts and frees once. The count comes from the
// extents and width, which must still be those of the allocation.
void release(Block& b) {
    if (b.data == nullptr)
        return;
    count_release(b.category, byte_size(b));
    if (b.aligned)
        fftw_free(b.data);
    else
        std::free(b.data);
    // Only the pointer marks a block as empty; extents and width keep their old values.
    b.data = nullptr;
}

// Needs a block that holds storage, which copy_of checks first. Asking for rank 5 takes over all
// five extents, since the unused ones are already 1. The copy is counted as an allocation of its
// own.
Block duplicate(const Block& b) {
    Request r;
    r.rank = 5;
    r.n = b.n;
    r.width = b.width;
    r.category = b.category;
    r.aligned = b.aligned;
    r.failure = Failure{"reallocation_pointer allocate error: copy"};
    Block fresh = allocate(r);
    std::memcpy(fresh.data, b.data, static_cast<std::size_t>(byte_size(b)));
    return fresh;
}

// Without preserve the old block goes first, so the two never count together. With preserve both
// exist during the copy, and the peaks show it: resizing 1000 reals to 1000 reals briefly counts
// 16000 bytes.
Block reallocate(Block& old, const Request& r) {
    if (!r.preserve)
        release(old);
    Block fresh = allocate(r);
    // Covers an array that was empty and one released just above. The contents are then not set,
    // even when zero_outside is on.
    if (old.data == nullptr)
        return fresh;
    if (r.preserve && fresh.elements() > 0) {
        // Zeroing has to come before the copy, which then overwrites the overlap. Without this
        // flag, elements outside the overlap hold unset values.
        if (r.zero_outside)
            std::memset(fresh.data, 0, static_cast<std::size_t>(byte_size(fresh)));
        copy_overlap(old, fresh, r.centre);
    }
    release(old);
    return fresh;
}

Block reallocate_interp(Block& old, const Request& r, const Plane_coordinates& c) {
    if (old.data != nullptr) {
        // Every new element reads an old one: refuse what would read past the old array.
        const auto short_of = [](std::span<const double> s, std::int64_t n) {
            return static_cast<std::int64_t>(s.size()) < n;
        };
        // Dimensions 4 and 5 are not interpolated: each index is read at the same index of the old
        // array, so the new extent may not exceed the old.
        if (r.n[3] > old.n[3] || r.n[4] > old.n[4])
            rism_report_c::error("safemem_realloc_5d_real_interp: new extents of dimensions 4 "
                                 "and 5 exceed the old ones");
        if (short_of(c.old_x, old.n[0]) || short_of(c.old_y, old.n[1]) ||
            short_of(c.old_z, old.n[2]) || short_of(c.new_x, r.n[0]) || short_of(c.new_y, r.n[1]) ||
            short_of(c.new_z, r.n[2]))
            rism_report_c::error(
                "safemem_realloc_5d_real_interp: grid coordinates shorter than the extents");
    }
    // The old block stays allocated until the sampling is done, so both count toward the peaks.
    Block fresh = allocate(r);
    if (old.data == nullptr)
        return fresh;
    // The request still holds the extents as passed; a negative one would turn into a huge vector
    // size below. With a zero or negative extent there is nothing to fill.
    const bool all_positive = std::all_of(r.n.begin(), r.n.end(), [](auto n) { return n > 0; });
    if (all_positive) {
        const auto* src = static_cast<const double*>(old.data);
        auto* dst = static_cast<double*>(fresh.data);
        // 0-based old plane of each new plane, per axis.
        const auto planes = [](std::span<const double> old_c, std::int64_t old_n,
                               std::span<const double> new_c, std::int64_t new_n) {
            // Only the coordinates within the old extent are searched, so a longer list cannot
            // pick a plane past the array.
            const auto from = old_c.first(static_cast<std::size_t>(old_n));
            std::vector<std::int64_t> p(static_cast<std::size_t>(new_n));
            for (std::size_t i = 0; i < p.size(); ++i)
                p[i] = nearest(from, new_c[i]) - 1;
            return p;
        };
        // The axes are independent, so each mapping is found once rather than for every element.
        // Old x at 0, 1, 2 and new x at 0, 0.5, 1 give planes 0, 0, 1, the tie going to the lower.
        const auto px = planes(c.old_x, old.n[0], c.new_x, r.n[0]);
        const auto py = planes(c.old_y, old.n[1], c.new_y, r.n[1]);
        const auto pz = planes(c.old_z, old.n[2], c.new_z, r.n[2]);
        // The new array is filled strictly in storage order, which is why the loops nest from
        // dimension 5 outside to dimension 1 inside.
        std::int64_t at = 0;
        for (std::int64_t m = 0; m < r.n[4]; ++m)
            for (std::int64_t l = 0; l < r.n[3]; ++l)
                for (const std::int64_t ck : pz)
                    for (const std::int64_t bj : py) {
                        // Start of the old row at the chosen y and z planes: with old extents 4,
                        // 3, 2 and bj = ck = 1, l = m = 0, the offset is 4·(1 + 3·1) = 16.
                        const double* plane =
                            src + old.n[0] * (bj + old.n[1] * (ck + old.n[2] * (l + old.n[3] * m)));
                        for (const std::int64_t ai : px)
                            dst[at++] = plane[ai];
                    }
    }
    release(old);
    return fresh;
}

} // namespace detail

// A linear scan, so the coordinates need not be sorted. The strict comparison keeps the earlier of
// two equally near ones.
std::int32_t nearest(std::span<const double> coordinates, double target) {
    std::size_t best = 0;
    for (std::size_t j = 1; j < coordinates.size(); ++j) {
        if (std::abs(coordinates[j] - target) < std::abs(coordinates[best] - target))
            best = j;
    }
    return static_cast<std::int32_t>(best + 1);
}

std::array<std::int32_t, 3> nearestindex(std::span<const double> x, std::span<const double> y,
                                         std::span<const double> z, double px, double py,
                                         double pz) {
    return {nearest(x, px), nearest(y, py), nearest(z, pz)};
}

namespace {

using detail::Failure;
using detail::realloc_as;
using detail::realloc_tracked;

} // namespace

Tracked1<Logical> safemem_realloc_1d_logical(Tracked1<Logical>& old, std::int64_t n1,
                                             bool preserve) {
    return realloc_tracked<Logical, 1>(old, {n1}, preserve, false, false,
                                       Failure{"reallocation_pointer allocate error: 1D LOGICAL"});
}

// The text length travels as the element width, so changing it cuts or pads the kept elements; a
// negative length counts as 0.
Tracked_text<1> safemem_realloc_1d_character(Tracked_text<1>& old, std::int64_t length,
                                             std::int64_t n1, bool preserve) {
    return realloc_as<Tracked_text<1>, 1>(
        old, {n1}, std::max<std::int64_t>(length, 0), preserve, false, false,
        Failure{"reallocation_pointer allocate error: 1D CHARACTER"});
}

Tracked_text<2> safemem_realloc_2d_character(Tracked_text<2>& old, std::int64_t length,
                                             std::int64_t n1, std::int64_t n2, bool preserve) {
    return realloc_as<Tracked_text<2>, 2>(
        old, {n1, n2}, std::max<std::int64_t>(length, 0), preserve, false, false,
        Failure{"reallocation_pointer allocate error: 2D CHARACTER"});
}

Tracked1<std::int32_t> safemem_realloc_1d_integer(Tracked1<std::int32_t>& old, std::int64_t n1,
                                                  bool preserve) {
    return realloc_tracked<std::int32_t, 1>(
        old, {n1}, preserve, false, false,
        Failure{"reallocation_pointer allocate error: 1D integer"});
}

// Unlike the real arrays of rank 2 and up, elements outside the kept overlap are not zeroed here.
Tracked2<std::int32_t> safemem_realloc_2d_integer(Tracked2<std::int32_t>& old, std::int64_t n1,
                                                  std::int64_t n2, bool preserve) {
    return realloc_tracked<std::int32_t, 2>(
        old, {n1, n2}, preserve, false, false,
        Failure{"reallocation_pointer allocate error: 2D integer"});
}

Tracked1<std::int64_t> safemem_realloc_1d_int64(Tracked1<std::int64_t>& old, std::int64_t n1,
                                                bool preserve) {
    return realloc_tracked<std::int64_t, 1>(
        old, {n1}, preserve, false, false,
        Failure{"reallocation_pointer allocate error: 1D int64"});
}

// Rank 1 is not zeroed either: growing from 3 to 5 keeps three values and leaves the last two
// unset, so callers must fill them.
Tracked1<double> safemem_realloc_1d_real(Tracked1<double>& old, std::int64_t n1, bool preserve,
                                         bool aligned) {
    return realloc_tracked<double, 1>(old, {n1}, preserve, false, aligned,
                                      Failure{"reallocation_pointer allocate error: 1D REAL"});
}

// The format makes a failure message end with the status code, as for the 3-D member.
Tracked2<double> safemem_realloc_2d_real(Tracked2<double>& old, std::int64_t n1, std::int64_t n2,
                                         bool preserve, bool aligned) {
    return realloc_tracked<double, 2>(
        old, {n1, n2}, preserve, false, aligned,
        Failure{"reallocation_pointer allocate error: 2D REAL 2", "(a,i4)"});
}

Tracked3<double> safemem_realloc_3d_real(Tracked3<double>& old, std::int64_t n1, std::int64_t n2,
                                         std::int64_t n3, bool preserve, bool aligned) {
    return realloc_tracked<double, 3>(
        old, {n1, n2, n3}, preserve, false, aligned,
        Failure{"reallocation_pointer allocate error: 3D REAL: ", "(a,1x,i4)"});
}

Tracked4<double> safemem_realloc_4d_real(Tracked4<double>& old, std::int64_t n1, std::int64_t n2,
                                         std::int64_t n3, std::int64_t n4, bool preserve,
                                         bool centre, bool aligned) {
    return realloc_tracked<double, 4>(old, {n1, n2, n3, n4}, preserve, centre, aligned,
                                      Failure{"reallocation_pointer allocate error: 4D REAL"});
}

Tracked5<double> safemem_realloc_5d_real(Tracked5<double>& old, std::int64_t n1, std::int64_t n2,
                                         std::int64_t n3, std::int64_t n4, std::int64_t n5,
                                         bool preserve, bool centre, bool aligned) {
    return realloc_tracked<double, 5>(old, {n1, n2, n3, n4, n5}, preserve, centre, aligned,
                                      Failure{"reallocation_pointer allocate error: 5D REAL"});
}

// Fills the request directly, since the sampling needs the coordinate lists as well. The preserve,
// centre and zero_outside settings play no part on this path.
Tracked5<double> safemem_realloc_5d_real_interp(
    Tracked5<double>& old, std::int64_t n1, std::int64_t n2, std::int64_t n3, std::int64_t n4,
    std::int64_t n5, std::span<const double> old_x, std::span<const double> old_y,
    std::span<const double> old_z, std::span<const double> new_x, std::span<const double> new_y,
    std::span<const double> new_z, bool aligned) {
    detail::Request r;
    r.rank = 5;
    r.n = {n1, n2, n3, n4, n5};
    r.width = sizeof(double);
    r.category = Category::real;
    r.aligned = aligned;
    r.failure = Failure{"reallocation_pointer allocate error: 5D REAL Interpolate"};
    return Tracked5<double>::adopt(
        detail::reallocate_interp(old.block(), r, {old_x, old_y, old_z, new_x, new_y, new_z}));
}

} // namespace kestro::safemem

/*
 * Creates and releases the optimiser's work arrays while keeping one process-wide set of counters
 * in step with them. The public functions fix an accounting type and pass the array to one of two
 * templates, which check it, change its storage and then update the counts. A request that cannot
 * be met prints two error lines and ends the run, so callers get no failure code to test. The
 * report reads the same counters.
 */
#include "zarku/src/vantor/vnt_allocate.h"

#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>

#include "lib/units.h"
#include "zarku/src/modules/zarku_exception.h"

namespace zarku::vnt_allocate {
namespace {

Counters state;

// Types are 1-based, hence the index type - 1. Bytes follow a_kind, not sizeof: 10 logicals (type
// 3) add 10 to current[2] and 40 to storage.
void add(int type, std::int64_t n) {
    state.current[type - 1] += n;
    state.storage += n * a_kind[type - 1];
    if (state.storage > state.maxstorage)
        state.maxstorage = state.storage;
}

void subtract(int type, std::int64_t n) {
    state.current[type - 1] -= n;
    state.storage -= n * a_kind[type - 1];
}

[[noreturn]] void allocation_error(std::string_view name, std::string_view cause) {
    kestro::units::write_line(stderr_unit, "Allocation error in " + std::string(name));
    kestro::units::write_line(stderr_unit, " " + std::string(cause));
    zarku::zarku_exit(stderr_unit, 1);
}

template <class T, int Rank>
void allocate(Array<T, Rank>& a, const std::array<std::int32_t, Rank>& given, int type,
              std::string_view name) {
    std::array<std::int64_t, Rank> ext{};
    std::int64_t n = 1;
    bool overflow = false;
    // Largest element count whose byte size still fits in 64 bits. Dividing it by the next extent
    // tests the product before multiplying, since signed overflow would be undefined. Two extents
    // of 2147483647 already exceed it for doubles.
    const std::int64_t limit =
        std::numeric_limits<std::int64_t>::max() / static_cast<std::int64_t>(sizeof(T));
    for (int d = 0; d < Rank; ++d) {
        ext[d] = given[d] > 0 ? given[d] : 0;
        if (ext[d] != 0 && n > limit / ext[d])
            overflow = true;
        else
            n *= ext[d];
    }
    // Set before the checks, so a fatal exit leaves fail at 1; only a completed allocation clears
    // it.
    state.fail = 1;
    if (a.allocated())
        allocation_error(name, "array already allocated");
    if (overflow)
        allocation_error(name, "array size overflows");
    try {
        a.acquire_(ext, n);
    } catch (const std::bad_alloc&) {
        allocation_error(name, "memory exhausted");
    } catch (const std::length_error&) {
        allocation_error(name, "array size overflows");
    }
    state.fail = 0;
    // Counted only once the storage exists, so a failed request leaves the totals and the peak
    // unchanged.
    add(type, n);
}

template <class T, int Rank> void release(Array<T, Rank>& a, int type) {
    if (!a.allocated()) {
        // Nothing held: the records of input without atoms never create some of their arrays.
        state.fail = 0;
        return;
    }
    // The size must be read before release_ empties the array, or nothing would be subtracted.
    const std::int64_t n = a.size();
    a.release_();
    state.fail = 0;
    subtract(type, n);
}

// The label overwrites the start of 48 dots and a blank: a 20-character label and its blank leave
// 27 dots, which keeps the figures aligned.
void dotted_line(std::string_view label, std::int64_t bytes) {
    std::string text(49, ' ');
    text.replace(0, 48, std::string(48, '.'));
    text.replace(0, label.size() + 1, std::string(label) + " ");
    kestro::units::write(stdout_unit, "(a,es10.4,a)",
                         {text, static_cast<double>(bytes) / 1024.0, " kB"});
}

} // namespace

void allocate_r1(Real1& a, std::int32_t n1) {
    allocate(a, {n1}, 1, "allocate_r1");
}
void allocate_r2(Real2& a, std::int32_t n1, std::int32_t n2) {
    allocate(a, {n1, n2}, 1, "allocate_r2");
}
void allocate_r3(Real3& a, std::int32_t n1, std::int32_t n2, std::int32_t n3) {
    allocate(a, {n1, n2, n3}, 1, "allocate_r3");
}
void allocate_i1(Int1& a, std::int32_t n1) {
    allocate(a, {n1}, 2, "allocate_i1");
}
void allocate_i2(Int2& a, std::int32_t n1, std::int32_t n2) {
    allocate(a, {n1, n2}, 2, "allocate_i2");
}
void allocate_l1(Logical1& a, std::int32_t n1) {
    allocate(a, {n1}, 3, "allocate_l1");
}

void deallocate_r1(Real1& a) {
    release(a, 1);
}
void deallocate_r2(Real2& a) {
    release(a, 1);
}
void deallocate_r3(Real3& a) {
    release(a, 1);
}
void deallocate_i1(Int1& a) {
    release(a, 2);
}
void deallocate_i2(Int2& a) {
    release(a, 2);
}
void deallocate_l1(Logical1& a) {
    release(a, 3);
}

const Counters& counters() {
    return state;
}

void allocate_report() {
    // With no bytes held the breakdown is skipped, but the peak is still printed.
    if (state.storage != 0) {
        dotted_line("Current memory usage", state.storage);
        kestro::units::write(stdout_unit, "(a,i8)",
                             {"Currently allocated real values    ", state.current[0]});
        kestro::units::write(stdout_unit, "(a,i8)",
                             {"Currently allocated integer values ", state.current[1]});
        kestro::units::write(stdout_unit, "(a,i8)",
                             {"Currently allocated logical values ", state.current[2]});
        kestro::units::write(stdout_unit, "(a,i8)",
                             {"Currently allocated complex values ", state.current[3]});
    }
    dotted_line("Maximum memory usage", state.maxstorage);
}

// Clears the peak and fail too. Release held arrays first, because a later release still subtracts
// its elements from the zeroed counts.
void reset_counters() {
    state = Counters{};
}

} // namespace zarku::vnt_allocate

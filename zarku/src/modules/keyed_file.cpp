/*
 * Stores named scalars and arrays as runs of records on a sequential unit and finds them again by
 * scanning from its start. The public functions choose a kind code and an element type; the shared
 * templates do the work. Writers move to the end and append three records for a scalar or four for
 * an array. Readers rewind, look for the same key record, check the kind and copy the value out,
 * staying within the count of intact records taken beforehand. The fail argument is cleared first
 * and set to 1 last, so an early return reports failure.
 */
#include "zarku/src/modules/keyed_file.h"

#include <array>
#include <cstring>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "lib/units.h"

namespace zarku::keyed_file {

namespace {

namespace units = kestro::units;

constexpr std::size_t key_length = 40;
using Key_record = std::array<std::byte, key_length + 1>;

// The key "abc" becomes "#abc" followed by 37 blanks, 41 bytes in all. Keys that agree in their
// first 40 characters give the same record and so name the same entry.
Key_record key_record(std::string_view key) {
    Key_record rec;
    rec.fill(std::byte{' '});
    rec[0] = std::byte{'#'};
    const std::size_t n = std::min(key.size(), key_length);
    std::memcpy(rec.data() + 1, key.data(), n);
    return rec;
}

std::span<const std::byte> kind_bytes(const char* kind) {
    return {reinterpret_cast<const std::byte*>(kind), 2};
}

// Sequential reads that stop before the first damaged record.
struct Record_reader {
    int unit;
    // Counted from the first record of the unit, so a reader is good for one search that begins
    // with a rewind.
    long long left;
    std::vector<std::byte> rec;
    // The budget is tested before the read, so once it is used up the unit is not read again.
    bool next() { return left-- > 0 && units::read_record(unit, rec); }
};

// Element count of a dim1 x dim2 x dim3 array, or -1 when a dimension is negative or the count
// does not fit the 4-byte count record.
long long element_count(int dim1, int dim2, int dim3) {
    if (dim1 < 0 || dim2 < 0 || dim3 < 0)
        return -1;
    // The product is formed in 64 bits: 50000 x 50000 x 1 gives 2500000000, which exceeds
    // 2147483647 and yields -1. A zero dimension gives 0, which is a valid count.
    const long long n = static_cast<long long>(dim1) * dim2 * dim3;
    return n > std::numeric_limits<std::int32_t>::max() ? -1 : n;
}

template <class T> std::span<const std::byte> as_bytes(const T* data, long long count) {
    return {reinterpret_cast<const std::byte*>(data), static_cast<std::size_t>(count) * sizeof(T)};
}

// Appends one entry behind the last record. `count` < 0 writes a scalar entry.
template <class T>
void write_entry(int unit, std::string_view key, const char* kind, const T* data, long long count,
                 int& fail) {
    fail = 0;
    const Key_record rec = key_record(key);
    if (units::record_framing(unit).damaged)
        return;
    // Reads on from the current position until no record is left, so that the new entry lands
    // behind the old ones.
    std::vector<std::byte> skip;
    while (units::read_record(unit, skip)) {
    }
    units::write_record(unit, rec);
    units::write_record(unit, kind_bytes(kind));
    // A count of 0 is still an array: it writes a count record of 0 and an empty element record.
    if (count < 0) {
        units::write_record(unit, as_bytes(data, 1));
    } else {
        // The cast keeps the value because write_array has already put the count through
        // element_count.
        const std::int32_t n = static_cast<std::int32_t>(count);
        units::write_record(unit, as_bytes(&n, 1));
        units::write_record(unit, as_bytes(data, count));
    }
    fail = 1;
}

// Positions the reader behind the first key record that matches and reads the kind record;
// true when its first `compare` characters equal `kind`.
bool find_entry(Record_reader& in, std::string_view key, const char* kind, int compare) {
    const Key_record rec = key_record(key);
    units::rewind(in.unit);
    for (;;) {
        if (!in.next())
            return false;
        // Kind and value records are compared too. Records under 41 bytes, such as kinds and
        // scalars, drop out by size.
        if (in.rec.size() >= rec.size() && std::memcmp(in.rec.data(), rec.data(), rec.size()) == 0)
            break;
    }
    if (!in.next() || in.rec.size() < 2)
        return false;
    // The first matching key decides. If it has another kind, the search fails even when a later
    // entry with that key would fit.
    return std::memcmp(in.rec.data(), kind, compare) == 0;
}

template <class T>
void read_scalar(int unit, std::string_view key, const char* kind, T& value, int& fail) {
    fail = 0;
    Record_reader in{unit, units::record_framing(unit).intact, {}};
    if (!find_entry(in, key, kind, 1))
        return;
    // The size test also stops rchk_double on an "RR" entry: the record after the kind is then the
    // 4-byte count, shorter than a double.
    if (!in.next() || in.rec.size() < sizeof(T))
        return;
    std::memcpy(&value, in.rec.data(), sizeof(T));
    fail = 1;
}

template <class T>
void read_array(int unit, std::string_view key, const char* kind, int dim1, int dim2, int dim3,
                T* array, int& fail) {
    fail = 0;
    const long long want = element_count(dim1, dim2, dim3);
    if (want < 0)
        return;
    Record_reader in{unit, units::record_framing(unit).intact, {}};
    if (!find_entry(in, key, kind, 2))
        return;
    if (!in.next() || in.rec.size() < sizeof(std::int32_t))
        return;
    std::int32_t stored = 0;
    std::memcpy(&stored, in.rec.data(), sizeof stored);
    // Just the product of the dimensions is compared, so an array written as 6 x 1 x 1 can be read
    // as 2 x 3 x 1.
    if (stored != want)
        return;
    if (!in.next() || in.rec.size() < static_cast<std::size_t>(want) * sizeof(T))
        return;
    std::memcpy(array, in.rec.data(), static_cast<std::size_t>(want) * sizeof(T));
    fail = 1;
}

template <class T>
void write_array(int unit, std::string_view key, const char* kind, int dim1, int dim2, int dim3,
                 const T* array, int& fail) {
    fail = 0;
    const long long n = element_count(dim1, dim2, dim3);
    // A bad shape must stop here, because write_entry would take a negative count as the mark of a
    // scalar.
    if (n < 0)
        return;
    write_entry(unit, key, kind, array, n, fail);
}

} // namespace

void wchk_int(int unit, std::string_view key, std::int32_t value, int& fail) {
    write_entry(unit, key, "I ", &value, -1, fail);
}
void wchk_real(int unit, std::string_view key, float value, int& fail) {
    write_entry(unit, key, "r ", &value, -1, fail);
}
void wchk_double(int unit, std::string_view key, double value, int& fail) {
    write_entry(unit, key, "R ", &value, -1, fail);
}
void wchk_iarray(int unit, std::string_view key, int dim1, int dim2, int dim3,
                 const std::int32_t* array, int& fail) {
    write_array(unit, key, "II", dim1, dim2, dim3, array, fail);
}
void wchk_rarray(int unit, std::string_view key, int dim1, int dim2, int dim3, const float* array,
                 int& fail) {
    write_array(unit, key, "rr", dim1, dim2, dim3, array, fail);
}
void wchk_darray(int unit, std::string_view key, int dim1, int dim2, int dim3, const double* array,
                 int& fail) {
    write_array(unit, key, "RR", dim1, dim2, dim3, array, fail);
}

// The literal needs one character since read_scalar compares just one; the type of value sets how
// many bytes are required.
void rchk_int(int unit, std::string_view key, std::int32_t& value, int& fail) {
    read_scalar(unit, key, "I", value, fail);
}
void rchk_real(int unit, std::string_view key, float& value, int& fail) {
    read_scalar(unit, key, "r", value, fail);
}
void rchk_double(int unit, std::string_view key, double& value, int& fail) {
    read_scalar(unit, key, "R", value, fail);
}
void rchk_iarray(int unit, std::string_view key, int dim1, int dim2, int dim3, std::int32_t* array,
                 int& fail) {
    read_array(unit, key, "II", dim1, dim2, dim3, array, fail);
}
void rchk_rarray(int unit, std::string_view key, int dim1, int dim2, int dim3, float* array,
                 int& fail) {
    read_array(unit, key, "rr", dim1, dim2, dim3, array, fail);
}
void rchk_darray(int unit, std::string_view key, int dim1, int dim2, int dim3, double* array,
                 int& fail) {
    read_array(unit, key, "RR", dim1, dim2, dim3, array, fail);
}

} // namespace zarku::keyed_file

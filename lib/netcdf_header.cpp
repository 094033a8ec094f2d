/*
 * Walks the header of a classic NetCDF file in file order and measures its declared counts,
 * lengths and offsets against the real file size. check and records both go through walk_file,
 * which returns nullopt for a file it does not judge, a text for a fault and an empty text for a
 * sound header. walk parses through a Header cursor and throws Fault at the first misfit; on the
 * way it gathers in a Layout what records needs to count the whole records.
 */
#include "lib/netcdf_header.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <vector>

namespace kestro::netcdf_header {

namespace {

constexpr std::uint32_t tag_dimension = 10;
constexpr std::uint32_t tag_variable = 11;
constexpr std::uint32_t tag_attribute = 12;
// The record count of a file whose writer left the number open. walk then skips the extent check
// on record data, and records answers -1 for both counts.
constexpr std::uint64_t streaming = 0xFFFFFFFFu;

struct Fault : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A cursor that keeps its own position, so that a read or jump is compared with the bytes left
// before it is made. The stream must stand at byte 0 when a Header is built, and nothing else may
// read from it during the walk, or pos_ and the stream disagree.
class Header {
public:
    Header(std::ifstream& in, std::uint64_t size) : in_(in), size_(size) {}

    std::uint64_t left() const { return size_ - pos_; }

    // Reads a big-endian unsigned number: the bytes 00 00 01 02 give 1 * 256 + 2 = 258. At most 8
    // bytes fit the buffer.
    std::uint64_t word(int bytes) {
        if (static_cast<std::uint64_t>(bytes) > left())
            throw Fault("the header ends early, at byte " + std::to_string(pos_));
        std::array<unsigned char, 8> b{};
        in_.read(reinterpret_cast<char*>(b.data()), bytes);
        pos_ += static_cast<std::uint64_t>(bytes);
        std::uint64_t v = 0;
        for (int i = 0; i < bytes; ++i)
            v = (v << 8) | b[static_cast<std::size_t>(i)];
        return v;
    }

    void skip(std::uint64_t bytes, const std::string& what) {
        // Tested before the move: with pos_ beyond size_, left() would wrap round to a huge number
        // and later checks would pass.
        if (bytes > left())
            throw Fault(what + " takes " + std::to_string(bytes) + " bytes; the file holds " +
                        std::to_string(size_) + " bytes");
        in_.seekg(static_cast<std::streamoff>(bytes), std::ios::cur);
        pos_ += bytes;
    }

    // A count of items of at least `each` bytes apiece that must follow.
    std::uint64_t count(int bytes, std::uint64_t each, const std::string& what) {
        // Dividing avoids the overflow that n * each could have. With 96 bytes left and each = 24,
        // a count of 4 passes and 5 throws, before the caller sizes a vector or a loop by it.
        const std::uint64_t n = word(bytes);
        if (n > left() / each)
            throw Fault("the header declares " + std::to_string(n) + " " + what +
                        "; the file holds " + std::to_string(size_) + " bytes");
        return n;
    }

private:
    std::ifstream& in_;
    std::uint64_t size_;
    std::uint64_t pos_ = 0;
};

// Rounds up to a multiple of 4, the padding of names and attribute values: 5 gives 8 / 4 * 4 = 8,
// and 8 stays 8.
std::uint64_t padded(std::uint64_t n) {
    return (n + 3) / 4 * 4;
}

// Bytes per value, indexed by type code; slot 0 only fills the place before code 1. Codes 7 to 11
// exist in version 5 alone, so code 10 gives 8 there and throws in versions 1 and 2.
int type_size(std::uint64_t type, int version) {
    static constexpr std::array<int, 12> sizes{0, 1, 1, 2, 4, 4, 8, 1, 2, 4, 8, 8};
    const std::uint64_t last = version == 5 ? 11 : 6;
    if (type < 1 || type > last)
        throw Fault("the header names data type " + std::to_string(type) + ", which is no type");
    return sizes[type];
}

// Where each record variable's data lie in the first record, and the record's size.
struct Layout {
    std::uint64_t file_size = 0;
    std::uint64_t numrecs = 0;
    std::uint64_t recsize = 0;
    std::vector<std::array<std::uint64_t, 2>> record_data; // begin, bytes
};

// Each field's place depends on the lengths before it, so the order of the reads is the file's own
// and cannot be changed. layout is filled on the way and may be incomplete after a Fault.
void walk(Header& h, std::uint64_t file_size, Layout& layout) {
    const std::uint64_t magic = h.word(4);
    const int version = static_cast<int>(magic & 0xFF);
    const int n = version == 5 ? 8 : 4;      // counts and lengths
    const int offset = version == 1 ? 4 : 8; // data offsets
    const std::uint64_t numrecs = h.word(n);
    layout.numrecs = numrecs;

    const auto name = [&](const std::string& what) {
        const std::uint64_t len = h.word(n);
        h.skip(padded(len), "the name of " + what);
    };
    const auto list_tag = [&](std::uint32_t expected, const char* what) {
        const std::uint64_t tag = h.word(4);
        if (tag != 0 && tag != expected)
            throw Fault(std::string("the header's ") + what + " list has tag " +
                        std::to_string(tag));
    };
    const auto attributes = [&](const std::string& owner) {
        list_tag(tag_attribute, "attribute");
        const std::uint64_t na =
            h.count(n, 2 * static_cast<std::uint64_t>(n) + 4, "attributes of " + owner);
        for (std::uint64_t a = 0; a < na; ++a) {
            const std::string what = "attribute " + std::to_string(a + 1) + " of " + owner;
            name(what);
            const int size = type_size(h.word(4), version);
            const std::uint64_t nv = h.word(n);
            if (nv > h.left() / static_cast<std::uint64_t>(size))
                throw Fault(what + " declares " + std::to_string(nv) + " values; the file holds " +
                            std::to_string(file_size) + " bytes");
            h.skip(padded(nv * static_cast<std::uint64_t>(size)), "the values of " + what);
        }
    };

    list_tag(tag_dimension, "dimension");
    const std::uint64_t ndims = h.count(n, 2 * static_cast<std::uint64_t>(n), "dimensions");
    std::vector<std::uint64_t> dims(ndims);
    for (std::uint64_t d = 0; d < ndims; ++d) {
        name("dimension " + std::to_string(d + 1));
        dims[d] = h.word(n);
    }
    attributes("the file");

    list_tag(tag_variable, "variable");
    // A lower bound is enough here: 24 bytes in version 1, where a variable with an empty name, no
    // dimensions and no attributes takes 28.
    const std::uint64_t nvars = h.count(n, 3 * static_cast<std::uint64_t>(n) + 12, "variables");
    for (std::uint64_t v = 0; v < nvars; ++v) {
        const std::string what = "variable " + std::to_string(v + 1);
        name(what);
        const std::uint64_t rank =
            h.count(n, static_cast<std::uint64_t>(n), "dimensions of " + what);
        bool record = false;
        // Starts at 1 because a variable without dimensions holds one value. In a file of 1000
        // bytes, lengths 50 and 30 give 50 > 1000 / 30 = 33, so elements becomes 1001 and stays
        // there whatever nonzero lengths follow.
        std::uint64_t elements = 1;
        for (std::uint64_t r = 0; r < rank; ++r) {
            const std::uint64_t id = h.word(n);
            if (id >= ndims)
                throw Fault(what + " names dimension " + std::to_string(id) + " of " +
                            std::to_string(ndims));
            // Length 0 marks the record dimension. It is left out of the product, so elements
            // counts the values of one record.
            if (dims[id] == 0) {
                if (r != 0)
                    throw Fault(what + " has the record dimension in place " +
                                std::to_string(r + 1));
                record = true;
                continue;
            }
            // Capped just above the file size, so that the product cannot overflow.
            elements = elements > file_size / dims[id] ? file_size + 1 : elements * dims[id];
        }
        attributes(what);
        const std::uint64_t bytes =
            elements * static_cast<std::uint64_t>(type_size(h.word(4), version));
        // vsize: the library's rounded size, bounded by the check below.
        const std::uint64_t vsize = h.word(n);
        const std::uint64_t begin = h.word(offset);
        if (record) {
            layout.recsize += vsize;
            layout.record_data.push_back({begin, bytes});
        }
        // Record variables of a file without records have no data yet.
        if (record && (numrecs == 0 || numrecs == streaming))
            continue;
        if (elements > file_size)
            throw Fault(what + " holds more data than the file of " + std::to_string(file_size) +
                        " bytes");
        // begin is compared first, since file_size - begin would wrap for a begin beyond the end.
        if (begin > file_size || bytes > file_size - begin)
            throw Fault("the data of " + what + " (" + std::to_string(bytes) + " bytes from byte " +
                        std::to_string(begin) + ") lie outside the file of " +
                        std::to_string(file_size) + " bytes");
    }
}

// Walks the file's header into layout: nullopt when the file is absent or not of the classic
// formats, the fault when its header is not sound, empty when it is.
std::optional<std::string> walk_file(std::string_view path, Layout& layout) {
    std::error_code ec;
    const std::filesystem::path p{std::string(path)};
    const std::uint64_t size = std::filesystem::file_size(p, ec);
    if (ec)
        return std::nullopt;
    std::ifstream in(p, std::ios::binary);
    std::array<char, 4> magic{};
    if (!in.read(magic.data(), 4) || magic[0] != 'C' || magic[1] != 'D' || magic[2] != 'F' ||
        (magic[3] != 1 && magic[3] != 2 && magic[3] != 5))
        return std::nullopt;
    // Header counts from byte 0 and walk reads the magic number again.
    in.seekg(0);
    layout.file_size = size;
    try {
        Header h(in, size);
        walk(h, size, layout);
    } catch (const Fault& f) {
        return f.what();
    }
    return std::string();
}

} // namespace

std::string check(std::string_view path) {
    Layout layout;
    // Absent or unreadable files and other formats: the library gives its own message.
    return walk_file(path, layout).value_or(std::string());
}

Records records(std::string_view path) {
    Layout layout;
    const std::optional<std::string> fault = walk_file(path, layout);
    if (!fault || !fault->empty())
        return {};
    const std::uint64_t size = layout.file_size;
    if (layout.numrecs == streaming || layout.numrecs > static_cast<std::uint64_t>(1) << 62)
        return {};
    const auto declared = static_cast<long long>(layout.numrecs);
    // Without record data nothing can be cut short, so the declared count stands; this also keeps
    // a zero recsize from being a divisor below.
    if (layout.record_data.empty() || layout.recsize == 0)
        return {declared, declared};
    // Record k (0-based) is whole when every record variable's data of it end inside the file.
    std::uint64_t complete = layout.numrecs;
    // With size 1000, recsize 200 and a first record ending at 100 + 40 = 140, (1000 - 140) / 200
    // + 1 = 5: the fifth record ends at 940, a sixth would end at 1140. The variable with the
    // fewest whole records decides, and the declared count is the upper limit.
    for (const auto& [begin, bytes] : layout.record_data) {
        const std::uint64_t end = begin + bytes; // both bounded by the file size in walk
        complete = std::min(complete, end > size ? 0 : (size - end) / layout.recsize + 1);
    }
    return {declared, static_cast<long long>(complete)};
}

} // namespace kestro::netcdf_header

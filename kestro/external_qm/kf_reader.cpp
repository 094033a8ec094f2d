/*
 * Reads keyed binary files made of fixed-size blocks, in which variables are addressed as
 * section%variable. openKFFile finds the integer width and byte order, then walks the superindex
 * chain twice: first to build sections and variables, then to attach the runs that map logical
 * data blocks to physical ones. After that findVariable looks names up in memory, and gather
 * follows the runs and copies converted elements into the caller's span. The KFFile owns every
 * section, variable and run until closeKFFile, so pointers to them end there. read_adf_results_
 * sits on top and stops the program when a required value is missing or refused.
 */
#include "kestro/external_qm/kf_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "lib/mexit.h"

namespace kestro::kf_reader {

// int_at takes the first four bytes of an integer as its low half, and swapping is decided against
// a fixed host order; both hold only on such a host.
static_assert(std::endian::native == std::endian::little,
              "the reader assumes a little-endian host");

namespace {

constexpr std::int32_t name_len = 32;

// Names are stored as 32 bytes filled up with blanks, so a key is brought to that form before
// comparing: "EMPTY" gets 27 blanks. Longer keys are cut, so two that agree in their first 32
// characters count as the same name.
std::string padded(std::string_view key) {
    std::string field(key.substr(0, name_len));
    field.resize(name_len, ' ');
    return field;
}

// p must have 32 readable bytes; the stored name has no terminating zero.
bool is_name(const unsigned char* p, std::string_view name) {
    return std::memcmp(p, padded(name).data(), name_len) == 0;
}

void swap_bytes(unsigned char* p, std::int32_t size) {
    std::reverse(p, p + size);
}

// Reverses n consecutive integers of w bytes each, in place, so a second call on the same bytes
// would undo the first.
void swap_ints(unsigned char* p, std::int32_t n, std::int32_t w) {
    for (std::int32_t i = 0; i < n; ++i)
        swap_bytes(p + i * w, w);
}

// The low-order 32 bits of a file integer already in host order.
std::int32_t int_at(const unsigned char* p) {
    std::int32_t v;
    // Copied rather than read through a cast pointer, because p need not be aligned. For 8-byte
    // integers the upper half is dropped.
    std::memcpy(&v, p, 4);
    return v;
}

void report_errno(const char* what) {
    // Taken first, since the output call may change errno. Zero is reported as end of file, which
    // relies on the caller clearing errno before reading.
    const int err = errno;
    std::fprintf(stderr, "%s: %s\n", what, err ? std::strerror(err) : "unexpected end of file");
}

// Reads physical block `b` into `buf`; false (with a message) when it is outside the file or
// cannot be read whole, so no byte of an earlier block is ever reused.
bool read_block(const KFFile& f, std::int64_t b, unsigned char* buf) {
    if (b < 1 || b > f.block_count) {
        std::fprintf(stderr, "Block %lld is outside %s (%lld blocks)\n", static_cast<long long>(b),
                     f.path.c_str(), static_cast<long long>(f.block_count));
        return false;
    }
    // Blocks are numbered from 1, so block 3 starts at twice the block size.
    const off_t want = static_cast<off_t>(b - 1) * kf_block_size;
    const off_t got = lseek(f.descriptor, want, SEEK_SET);
    if (got != want) {
        const int err = errno;
        std::fprintf(stderr, "lseek (%d, %ld) returned %ld%s\n", f.descriptor,
                     static_cast<long>(want), static_cast<long>(got), std::strerror(err));
    }
    std::int32_t done = 0;
    // A read that meets the end of the file does not set errno, so a stale value would otherwise
    // be reported as the cause.
    errno = 0;
    // read may return fewer bytes than asked for, so it is repeated until the block is full; an
    // interrupted call is simply tried again.
    while (done < kf_block_size) {
        const ssize_t r = read(f.descriptor, buf + done, static_cast<size_t>(kf_block_size - done));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        done += static_cast<std::int32_t>(r);
    }
    if (done < kf_block_size) {
        report_errno("read failed");
        return false;
    }
    return true;
}

int section_name_cmp(std::string_view key, const void* e) {
    return std::memcmp(padded(key).data(), static_cast<const KFSection*>(e)->name, name_len);
}

KFSection* find_section(const KFFile& f, std::string_view name) {
    return static_cast<KFSection*>(findArrayListElement(f.sections, name, sectionsComparator));
}

std::string trimmed(const char* name) {
    std::string s(name, name_len);
    // For an all-blank name the search gives npos, and npos + 1 wraps to 0, so the whole string is
    // erased.
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}

// Adds the variables listed in one index block to sec. The block must already be in host byte
// order.
void read_variables(KFSection& sec, const unsigned char* blk) {
    const KFFile& f = *sec.file;
    // Records follow the block header back to back, and a tail too short for a whole record is
    // ignored. With 4-byte integers they start at 60 and are 56 bytes long; with 8-byte ones, 88
    // and 80.
    for (std::int32_t off = f.index_records_start; off + f.index_record_size <= kf_block_size;
         off += f.index_record_size) {
        const unsigned char* rec = blk + off;
        if (is_name(rec, "EMPTY"))
            continue;
        const std::string_view name(reinterpret_cast<const char*>(rec), name_len);
        // The first record of a name wins; later ones in the same section are dropped.
        if (findArrayListElement(sec.variables, name, variablesNamesComparator))
            continue;
        auto* v = new KFVariable;
        v->section = &sec;
        // The order of these pointers is the order of the six integers in the file, so it must not
        // be rearranged.
        std::int32_t* fields[6] = {&v->first_block, &v->position,    &v->length,
                                   &v->first_count, &v->used_length, &v->type};
        for (int k = 0; k < 6; ++k)
            *fields[k] = int_at(rec + name_len + k * f.width);
        std::memcpy(v->name, rec, name_len);
        addArrayListElement(sec.variables, v);
    }
}

// One walk of the superindex chain; pass 1 builds sections and variables, pass 2 the data runs.
bool walk_superindex(KFFile& f, int pass) {
    std::vector<unsigned char> buf(kf_block_size), ibuf(kf_block_size);
    std::int64_t b = 1;
    for (std::int64_t steps = 0;; ++steps) {
        // A chain without repeats cannot be longer than the file has blocks, so this bound ends a
        // walk caught in a loop.
        if (steps >= f.block_count) {
            std::fprintf(stderr, "The superindex chain of %s does not return to block 1\n",
                         f.path.c_str());
            return false;
        }
        if (!read_block(f, b, buf.data()))
            return false;
        if (f.byte_order != 2)
            swapBytesSuperIndexBlock(f, buf.data());
        // The link to the next superindex block is the fourth integer after the header name; the
        // value 1 closes the chain. Any other number outside the file is refused by read_block on
        // the next turn.
        const std::int64_t next = int_at(buf.data() + name_len + 3 * f.width);
        for (std::int32_t off = f.super_records_start; off + f.super_record_size <= kf_block_size;
             off += f.super_record_size) {
            const unsigned char* rec = buf.data() + off;
            const std::string_view name(reinterpret_cast<const char*>(rec), name_len);
            const std::int32_t first = int_at(rec + name_len);
            const std::int32_t logical = int_at(rec + name_len + f.width);
            const std::int32_t count = int_at(rec + name_len + 2 * f.width);
            const std::int32_t flag = int_at(rec + name_len + 3 * f.width);
            // Flags below 3 pass without a message and match neither branch below.
            if (flag > 4) {
                std::fprintf(stderr, "Unknown block type flag: %d\n", flag);
                continue;
            }
            if (pass == 1 && flag == 3) {
                KFSection* sec = nullptr;
                // Logical number 1 marks the first index block of a section and creates it. Later
                // index blocks find that section by name, so they depend on the first one having
                // been listed earlier.
                if (logical == 1) {
                    sec = new KFSection;
                    sec->file = &f;
                    std::memcpy(sec->name, rec, name_len);
                    addArrayListElement(f.sections, sec);
                } else if (!(sec = find_section(f, name))) {
                    std::fprintf(stderr,
                                 "Index blocks of section %.32s listed before its first one: "
                                 "skipped\n",
                                 reinterpret_cast<const char*>(rec));
                    continue;
                }
                // The entry covers count consecutive physical blocks: first = 12 and count = 3
                // read blocks 12, 13 and 14.
                for (std::int64_t k = 0; k < count; ++k) {
                    if (!read_block(f, static_cast<std::int64_t>(first) + k, ibuf.data()))
                        return false;
                    if (f.byte_order != 2) {
                        // An index block has seven integers after its name and six in each record;
                        // the names themselves are bytes and stay as they are.
                        swap_ints(ibuf.data() + name_len, 7, f.width);
                        for (std::int32_t o = f.index_records_start;
                             o + f.index_record_size <= kf_block_size; o += f.index_record_size)
                            swap_ints(ibuf.data() + o + name_len, 6, f.width);
                    }
                    // A block that carries another section's name adds no variables.
                    if (std::memcmp(ibuf.data(), sec->name, name_len) == 0)
                        read_variables(*sec, ibuf.data());
                }
            } else if (pass == 2 && flag == 4) {
                KFSection* sec = find_section(f, name);
                if (!sec) {
                    std::fprintf(stderr,
                                 "Could not find section %.32s: data block found before index "
                                 "block\n",
                                 reinterpret_cast<const char*>(rec));
                    continue;
                }
                auto* run = new KFBlockRun{first, logical, count};
                // Keeps the runs ordered by first logical block: with runs starting at 1 and 9,
                // one starting at 5 goes to index 1. An equal start goes after those already
                // there.
                std::int32_t at = sec->runs.count;
                for (std::int32_t i = 0; i < sec->runs.count; ++i)
                    if (static_cast<KFBlockRun*>(sec->runs.data[i])->first_logical > logical) {
                        at = i;
                        break;
                    }
                insertArrayListElement(sec->runs, run, at);
            }
        }
        if (next == 1)
            return true;
        b = next;
    }
}

// Variables with a type code the format does not have are refused with the file.
bool check_types(const KFFile& f) {
    // Runs between the two walks, once all variables exist. Later code uses type - 1 as an index
    // into element_size, so only 1 to 4 may pass.
    for (std::int32_t i = 0; i < f.sections.count; ++i) {
        const auto* sec = static_cast<const KFSection*>(f.sections.data[i]);
        for (std::int32_t j = 0; j < sec->variables.count; ++j) {
            const auto* v = static_cast<const KFVariable*>(sec->variables.data[j]);
            if (v->type < 1 || v->type > 4) {
                std::fprintf(stderr, "Variable %s%%%s of %s has unknown type code %d\n",
                             trimmed(sec->name).c_str(), trimmed(v->name).c_str(), f.path.c_str(),
                             v->type);
                return false;
            }
        }
    }
    return true;
}

enum class Kind { integer, real, character };

// Types 1 and 4 are both stored with the file's integer width and go to 32-bit integers.
Kind kind_of(std::int32_t type) {
    return type == 2 ? Kind::real : type == 3 ? Kind::character : Kind::integer;
}

// Copies the used elements of v into dest and returns their number, or -1 on a refusal. A failure
// in a later block leaves the elements of earlier blocks in dest.
std::int32_t gather(const KFVariable& v, void* dest, std::size_t capacity, Kind want) {
    const KFSection& sec = *v.section;
    const KFFile& f = *sec.file;
    const std::string spec = trimmed(sec.name) + "%" + trimmed(v.name);
    if (v.type < 1 || v.type > 4)
        return -1;
    if (kind_of(v.type) != want) {
        std::fprintf(stderr, "%s of %s has type code %d, not the destination's type\n",
                     spec.c_str(), f.path.c_str(), v.type);
        return -1;
    }
    // Checked before anything is copied, so the loop can write without testing dest again. Lengths
    // of zero or less pass and deliver nothing.
    if (v.used_length > 0 && static_cast<std::size_t>(v.used_length) > capacity) {
        std::fprintf(stderr,
                     "%s of %s holds %d elements, more than the %zu its destination holds\n",
                     spec.c_str(), f.path.c_str(), v.used_length, capacity);
        return -1;
    }
    const std::int32_t w = f.width;
    const std::int32_t esize = f.element_size[v.type - 1];
    std::vector<unsigned char> blk(kf_block_size);
    std::int64_t logical = v.first_block;
    std::int32_t delivered = 0;
    bool first = true;
    // The body runs at least once, so even an empty variable has its first block located and
    // checked before 0 is returned.
    do {
        const KFBlockRun* run = nullptr;
        for (std::int32_t i = 0; i < sec.runs.count && !run; ++i) {
            const auto* r = static_cast<const KFBlockRun*>(sec.runs.data[i]);
            // A run starting at logical 5 and physical 20 with count 3 covers logical 5 to 7, so
            // logical 6 is read from physical block 21.
            if (logical >= r->first_logical &&
                logical < static_cast<std::int64_t>(r->first_logical) + r->count)
                run = r;
        }
        if (!run) {
            std::fprintf(stderr, "Logical data block %lld of section %s of %s lies in no run\n",
                         static_cast<long long>(logical), trimmed(sec.name).c_str(),
                         f.path.c_str());
            return -1;
        }
        if (!read_block(f, run->first_physical + (logical - run->first_logical), blk.data())) {
            std::fprintf(stderr, "Error reading %s: incomplete block read. Corrupted file?\n",
                         f.path.c_str());
            return -1;
        }
        if (f.byte_order != 2)
            swap_ints(blk.data(), 4, w);
        // A data block opens with four counts, one for each type, followed by the elements grouped
        // in type order. With 4-byte integers, 10 of type 1 and 2 of type 2, the type 3 elements
        // start at 16 + 40 + 16 = 72.
        std::int64_t start = 4 * w;
        std::int64_t counts[4];
        for (int k = 0; k < 4; ++k)
            counts[k] = int_at(blk.data() + k * w);
        for (int k = 0; k < v.type - 1; ++k)
            start += counts[k] * f.element_size[k];
        std::int64_t available = counts[v.type - 1];
        // Only the first block is entered in the middle: position counts from 1 among the elements
        // of this type, and first_count says how many belong to the variable. In following blocks
        // the variable continues at the start of its type's group.
        if (first) {
            start += (static_cast<std::int64_t>(v.position) - 1) * esize;
            available = v.first_count;
        }
        const std::int64_t take =
            v.used_length <= 0 ? 0 : std::min<std::int64_t>(available, v.used_length - delivered);
        // The counts and positions come from the file, so a negative amount or a range reaching
        // outside the block's data area is refused before p is formed.
        if (std::min<std::int64_t>(take, 0) < 0 || start < 4 * w ||
            start + std::max<std::int64_t>(take, 0) * esize > kf_block_size) {
            std::fprintf(stderr, "Corrupted data block of %s in %s\n", spec.c_str(),
                         f.path.c_str());
            return -1;
        }
        unsigned char* p = blk.data() + start;
        for (std::int64_t i = 0; i < take; ++i, p += esize) {
            // Characters are single bytes and have no order to reverse.
            if (f.byte_order != 2 && v.type != 3)
                swap_bytes(p, esize);
            const std::size_t at = static_cast<std::size_t>(delivered + i);
            // Four bytes are enough for both widths: after the swap the low half of an 8-byte
            // integer comes first.
            if (want == Kind::integer)
                std::memcpy(static_cast<std::int32_t*>(dest) + at, p, 4);
            else if (want == Kind::real)
                std::memcpy(static_cast<double*>(dest) + at, p, 8);
            else
                static_cast<char*>(dest)[at] = static_cast<char>(*p);
        }
        delivered += static_cast<std::int32_t>(take);
        // Advances even when a block delivered nothing, so the loop cannot stay on one block; past
        // the last run the search above fails and ends it.
        ++logical;
        first = false;
    } while (delivered < v.used_length);
    return delivered;
}

template <class T>
std::int32_t get_data(KFFile& f, std::string_view spec, std::span<T> dest, Kind want) {
    const KFVariable* v = findVariable(f, spec);
    // A missing variable and a refused one both give -1; a caller that must tell them apart has to
    // call findVariable first.
    return v ? gather(*v, dest.data(), dest.size(), want) : -1;
}

} // namespace

void addArrayListElement(ArrayList& list, void* element) {
    // Capacity grows from 16 by doubling. Slots from count onward are spare and hold null.
    if (list.count >= list.capacity())
        list.data.resize(list.data.empty() ? 16 : 2 * list.data.size(), nullptr);
    list.data[static_cast<std::size_t>(list.count++)] = element;
}

void insertArrayListElement(ArrayList& list, void* element, std::int32_t index) {
    if (index < 0)
        return;
    // An index beyond count is allowed: with count 3, inserting at 6 leaves slots 3 to 5 null and
    // makes count 7. The comparators here dereference each element, so searched lists must not
    // have such gaps; walk_superindex never passes more than count.
    while (list.count >= list.capacity() || index >= list.capacity())
        list.data.resize(list.data.empty() ? 16 : 2 * list.data.size(), nullptr);
    for (std::int32_t i = list.count; i > index; --i)
        list.data[static_cast<std::size_t>(i)] = list.data[static_cast<std::size_t>(i - 1)];
    list.data[static_cast<std::size_t>(index)] = element;
    list.count = std::max(list.count, index) + 1;
}

void* getArrayListElement(const ArrayList& list, std::int32_t index) {
    return index < 0 || index >= list.count ? nullptr : list.data[static_cast<std::size_t>(index)];
}

void* removeArrayListElement(ArrayList& list, std::int32_t index) {
    if (index < 0 || index >= list.count)
        return nullptr;
    // The element is handed back, not deleted, and the later ones move down so that their order is
    // kept.
    void* e = list.data[static_cast<std::size_t>(index)];
    for (std::int32_t i = index; i + 1 < list.count; ++i)
        list.data[static_cast<std::size_t>(i)] = list.data[static_cast<std::size_t>(i + 1)];
    list.data[static_cast<std::size_t>(--list.count)] = nullptr;
    return e;
}

void* findArrayListElement(const ArrayList& list, std::string_view key, Comparator cmp) {
    const std::int32_t i = findIndexOfArrayListElement(list, key, cmp);
    return i < 0 ? nullptr : list.data[static_cast<std::size_t>(i)];
}

std::int32_t findIndexOfArrayListElement(const ArrayList& list, std::string_view key,
                                         Comparator cmp) {
    // Returns the first match in list order, calling cmp with the key first and the element
    // second.
    for (std::int32_t i = 0; i < list.count; ++i)
        if (cmp(key, list.data[static_cast<std::size_t>(i)]) == 0)
            return i;
    return -1;
}

// Frees only the pointer storage; the elements must be deleted beforehand, as closeKFFile does.
void clearArrayList(ArrayList& list) {
    list.data.clear();
    list.data.shrink_to_fit();
    list.count = 0;
}

int sectionsComparator(std::string_view key, const void* section) {
    return section_name_cmp(key, section);
}

int variablesNamesComparator(std::string_view key, const void* variable) {
    return std::memcmp(padded(key).data(), static_cast<const KFVariable*>(variable)->name,
                       name_len);
}

std::int32_t getHostByteOrder() {
    // Uses the same code as KFFile::byte_order, where 2 is little-endian and 1 big-endian.
    return 2;
}

void swapBytesSuperIndexBlock(const KFFile& f, unsigned char* block) {
    // Four integers follow the header name and four follow the name in each record. The superindex
    // walk applies this once to each freshly read block, before any integer in it is used.
    swap_ints(block + name_len, 4, f.width);
    for (std::int32_t off = f.super_records_start; off + f.super_record_size <= kf_block_size;
         off += f.super_record_size)
        swap_ints(block + off + name_len, 4, f.width);
}

int openKFFile(KFFile& f, std::string_view name) {
    // Drops whatever f held before, so one KFFile can be opened again and again; variables found
    // earlier become invalid.
    closeKFFile(f);
    f.byte_order = f.width = 0;
    f.block_count = 0;
    f.path = std::string(name);
    f.descriptor = open(f.path.c_str(), O_RDONLY);
    if (f.descriptor < 0) {
        std::perror(f.path.c_str());
        return -1;
    }
    struct stat st {};
    // Rounds up, so a partial last block is counted, though read_block then fails on it for lack
    // of bytes.
    if (fstat(f.descriptor, &st) == 0)
        f.block_count = (static_cast<std::int64_t>(st.st_size) + kf_block_size - 1) / kf_block_size;
    std::vector<unsigned char> buf(kf_block_size);
    auto fail = [&] {
        closeKFFile(f);
        return -1;
    };
    if (f.block_count < 1) {
        std::fprintf(stderr, "read failed: %s is empty\n", f.path.c_str());
        return fail();
    }
    if (!read_block(f, 1, buf.data()))
        return fail();
    if (!is_name(buf.data(), "SUPERINDEX"))
        return fail();
    // The first record also bears this name and follows the header's name and four integers. Its
    // offset therefore shows the width: 32 + 4 * 4 = 48 or 32 + 4 * 8 = 64.
    if (is_name(buf.data() + 48, "SUPERINDEX"))
        f.width = 4;
    else if (is_name(buf.data() + 64, "SUPERINDEX"))
        f.width = 8;
    else {
        std::fprintf(stderr,
                     "%s: no second SUPERINDEX name at offset 48 or 64 (unknown integer "
                     "width)\n",
                     f.path.c_str());
        return fail();
    }
    const std::int32_t w = f.width;
    f.super_records_start = f.super_record_size = name_len + 4 * w;
    f.index_records_start = name_len + 7 * w;
    f.index_record_size = name_len + 6 * w;
    f.element_size[0] = w;
    f.element_size[1] = 8;
    f.element_size[2] = 1;
    f.element_size[3] = w;
    // This is the first byte of the first record's first integer, behind its 32-byte name (48 + 32
    // or 64 + 32). A stored 1 shows here as 1 when the low byte comes first and as 0 when the high
    // byte does.
    const unsigned char order = buf[static_cast<std::size_t>(w == 4 ? 80 : 96)];
    if (order == 0)
        f.byte_order = 1;
    else if (order == 1)
        f.byte_order = 2;
    else {
        std::fprintf(stderr, "Corrupted file header\n");
        f.byte_order = 0;
    }
    // The order matters: the second walk attaches runs to sections made by the first, and nothing
    // can be gathered until the types have been checked.
    if (!walk_superindex(f, 1) || !check_types(f) || !walk_superindex(f, 2))
        return fail();
    // The descriptor still belongs to f and must not be closed by the caller.
    return f.descriptor;
}

void closeKFFile(KFFile& f) {
    for (std::int32_t i = 0; i < f.sections.count; ++i) {
        auto* sec = static_cast<KFSection*>(f.sections.data[static_cast<std::size_t>(i)]);
        // Runs and variables are deleted before the section, whose lists hold the only owning
        // pointers to them.
        for (std::int32_t j = 0; j < sec->runs.count; ++j)
            delete static_cast<KFBlockRun*>(sec->runs.data[static_cast<std::size_t>(j)]);
        for (std::int32_t j = 0; j < sec->variables.count; ++j)
            delete static_cast<KFVariable*>(sec->variables.data[static_cast<std::size_t>(j)]);
        delete sec;
    }
    clearArrayList(f.sections);
    if (f.descriptor >= 0)
        close(f.descriptor);
    // With the section list empty and the descriptor at -1, a second call does nothing, so closing
    // by hand and then by the destructor is fine.
    f.descriptor = -1;
}

KFFile::~KFFile() {
    closeKFFile(*this);
}

KFVariable* findVariable(KFFile& f, std::string_view spec) {
    // Splits at the first percent sign, so a section name cannot contain one, while a variable
    // name can.
    const auto pct = spec.find('%');
    if (pct == std::string_view::npos) {
        std::fprintf(stderr, "Incomplete variable name \"%.*s\" in findVariable()\n",
                     static_cast<int>(spec.size()), spec.data());
        return nullptr;
    }
    KFSection* sec = find_section(f, spec.substr(0, pct));
    if (!sec)
        return nullptr;
    return static_cast<KFVariable*>(
        findArrayListElement(sec->variables, spec.substr(pct + 1), variablesNamesComparator));
}

std::int32_t getKFData(KFFile& f, std::string_view spec, std::span<std::int32_t> dest) {
    return get_data(f, spec, dest, Kind::integer);
}
std::int32_t getKFData(KFFile& f, std::string_view spec, std::span<double> dest) {
    return get_data(f, spec, dest, Kind::real);
}
std::int32_t getKFData(KFFile& f, std::string_view spec, std::span<char> dest) {
    return get_data(f, spec, dest, Kind::character);
}
std::int32_t getKFVariableData(const KFVariable& v, std::span<std::int32_t> dest) {
    return gather(v, dest.data(), dest.size(), Kind::integer);
}
std::int32_t getKFVariableData(const KFVariable& v, std::span<double> dest) {
    return gather(v, dest.data(), dest.size(), Kind::real);
}
std::int32_t getKFVariableData(const KFVariable& v, std::span<char> dest) {
    return gather(v, dest.data(), dest.size(), Kind::character);
}

std::int32_t getKFVariableLength(KFFile& f, std::string_view spec) {
    const KFVariable* v = findVariable(f, spec);
    // This is the stored length field, not used_length, which sets how many elements gather
    // delivers.
    return v ? v->length : -1;
}

std::int32_t getKFVariableType(KFFile& f, std::string_view spec) {
    const KFVariable* v = findVariable(f, spec);
    // 0 can stand for a missing variable because valid type codes start at 1.
    return v ? v->type : 0;
}

int isValidKFFile(std::string_view name) {
    KFFile f;
    f.path = std::string(name);
    f.descriptor = open(f.path.c_str(), O_RDONLY);
    if (f.descriptor < 0)
        return 0;
    // Lets read_block accept block 1 without asking for the file size; a file shorter than one
    // block fails in the read.
    f.block_count = 1;
    std::vector<unsigned char> buf(kf_block_size);
    const int ok = read_block(f, 1, buf.data()) && is_name(buf.data(), "SUPERINDEX") ? 1 : 0;
    closeKFFile(f);
    return ok;
}

namespace {

[[noreturn]] void stop(const std::string& file, std::string_view spec, const char* why) {
    std::fprintf(stderr, "%s: %.*s %s\n", file.c_str(), static_cast<int>(spec.size()), spec.data(),
                 why);
    mexit(6, 1);
}

// Gathers `spec`; a refused gather stops, a missing variable stops only when `required`.
template <class T> void fetch(KFFile& f, std::string_view spec, std::span<T> dest, bool required) {
    Kind want = std::is_same_v<T, double> ? Kind::real : Kind::integer;
    // Looked up separately so that absence can be told from a refusal. An absent optional variable
    // leaves dest as the caller set it, while one that is present but unreadable stops the program
    // either way.
    if (!findVariable(f, spec)) {
        if (required)
            stop(f.path, spec, "is missing");
        return;
    }
    if (get_data(f, spec, dest, want) < 0)
        stop(f.path, spec, "could not be read");
}

} // namespace

void read_adf_results_(std::int32_t n, double& energy, std::span<double> gradient, bool dftb,
                       std::span<double, 3> dipole, const std::string& file, bool do_gradient) {
    KFFile f;
    // Checked before the file is opened, because first() below needs at least 3 n elements.
    if (n < 0 || gradient.size() < 3 * static_cast<std::size_t>(n))
        stop(file, "gradient", "destination is smaller than 3 n");
    if (openKFFile(f, file) < 0)
        mexit(6, 1);
    const auto grad = gradient.first(3 * static_cast<std::size_t>(n));
    // This branch copies the gradient in file order, and it returns without touching dipole.
    if (dftb) {
        if (do_gradient)
            fetch(f, "Properties%Value(2)", grad, true);
        fetch(f, "Properties%Value(3)", std::span<double>(&energy, 1), true);
        closeKFFile(f);
        return;
    }
    // Holds the gradient in the file's atom order until it can be rearranged. The index array has
    // 2 n entries, of which the first n are used below.
    std::vector<double> internal(3 * static_cast<std::size_t>(n));
    std::vector<std::int32_t> order(2 * static_cast<std::size_t>(n));
    if (do_gradient)
        fetch(f, "GeoOpt%Gradients_CART", std::span<double>(internal), true);
    fetch(f, "Energy%Bond Energy", std::span<double>(&energy, 1), true);
    // Needed only to rearrange the gradient, so its absence matters only when one is wanted.
    fetch(f, "Geometry%atom order index", std::span<std::int32_t>(order), do_gradient);
    fetch(f, "Properties%Dipole", std::span<double>(dipole), false);
    if (do_gradient) {
        for (std::int32_t i = 0; i < n; ++i) {
            // order[i] is the 1-based place of atom i in the file's order: if order[0] is 3, the
            // first atom gets elements 6 to 8 of internal. The range is checked before it is used
            // as an index.
            const std::int32_t k = order[static_cast<std::size_t>(i)];
            if (k < 1 || k > n)
                stop(f.path, "Geometry%atom order index", "holds an atom outside 1 ... n");
            for (int c = 0; c < 3; ++c)
                grad[3 * static_cast<std::size_t>(i) + c] =
                    internal[3 * static_cast<std::size_t>(k - 1) + c];
        }
    }
    closeKFFile(f);
}

} // namespace kestro::kf_reader

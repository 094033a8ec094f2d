// Reader of the keyed binary result files (4096-byte blocks, a superindex of sections, index and
// data blocks) that ADF and its DFTB module write, of either integer width and byte order, and
// the one step read of the ADF interface: energy, gradients and dipole. Messages go to the
// standard error stream; every gather is bounded by its destination.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestro::kf_reader {

// A growable array of untyped element pointers; it never owns its elements.
struct ArrayList {
    std::vector<void*> data; // data.size() is the capacity; slots from count on are null
    std::int32_t count = 0;
    std::int32_t capacity() const { return static_cast<std::int32_t>(data.size()); }
};
using Comparator = int (*)(std::string_view key, const void* element);

void addArrayListElement(ArrayList& list, void* element);
void insertArrayListElement(ArrayList& list, void* element, std::int32_t index);
void* getArrayListElement(const ArrayList& list, std::int32_t index);
void* removeArrayListElement(ArrayList& list, std::int32_t index);
void* findArrayListElement(const ArrayList& list, std::string_view key, Comparator cmp);
std::int32_t findIndexOfArrayListElement(const ArrayList& list, std::string_view key,
                                         Comparator cmp);
void clearArrayList(ArrayList& list);

struct KFFile;
struct KFSection;

struct KFBlockRun {
    std::int32_t first_physical = 0, first_logical = 0, count = 0;
};

struct KFVariable {
    KFSection* section = nullptr;
    std::int32_t first_block = 0; // logical number of the data block with the first element
    std::int32_t position = 0;    // 1-based, within its type's area of that block
    std::int32_t length = 0;      // elements reserved
    std::int32_t first_count = 0; // elements in the first data block
    std::int32_t used_length = 0; // elements holding data
    std::int32_t type = 0;        // 1 integer, 2 real, 3 character, 4 logical
    char name[33] = {};
};

struct KFSection {
    KFFile* file = nullptr;
    ArrayList runs;      // KFBlockRun, ascending first logical number
    ArrayList variables; // KFVariable, in order of first appearance
    char name[33] = {};
};

struct KFFile {
    std::string path;
    ArrayList sections; // KFSection, owned by the handle
    int descriptor = -1;
    std::int32_t byte_order = 0; // 1 big-endian, 2 little-endian, 0 unrecognised
    std::int32_t width = 0;      // W: 4 or 8
    std::int32_t index_records_start = 0, index_record_size = 0;
    std::int32_t super_records_start = 0, super_record_size = 0;
    std::int32_t element_size[4] = {};
    std::int64_t block_count = 0; // whole or partial 4096-byte blocks of the file
    KFFile() = default;
    KFFile(const KFFile&) = delete;
    KFFile& operator=(const KFFile&) = delete;
    ~KFFile();
};

inline constexpr std::int32_t kf_block_size = 4096;

// The descriptor (>= 0), or -1 with a message (none when the first block is no superindex).
int openKFFile(KFFile& file, std::string_view name);
void closeKFFile(KFFile& file);
// `spec` is section + "%" + variable.
KFVariable* findVariable(KFFile& file, std::string_view spec);
// Elements delivered (the used length), or -1: unknown variable, a failed or corrupt block, a
// destination type that is not the variable's, or a used length above the destination's size.
// Integers and logicals arrive as 32-bit ints (low-order bytes of 8-byte ones), characters as
// bytes without terminator.
std::int32_t getKFData(KFFile& file, std::string_view spec, std::span<std::int32_t> dest);
std::int32_t getKFData(KFFile& file, std::string_view spec, std::span<double> dest);
std::int32_t getKFData(KFFile& file, std::string_view spec, std::span<char> dest);
std::int32_t getKFVariableData(const KFVariable& var, std::span<std::int32_t> dest);
std::int32_t getKFVariableData(const KFVariable& var, std::span<double> dest);
std::int32_t getKFVariableData(const KFVariable& var, std::span<char> dest);
std::int32_t getKFVariableLength(KFFile& file, std::string_view spec);
std::int32_t getKFVariableType(KFFile& file, std::string_view spec);
std::int32_t getHostByteOrder();
int isValidKFFile(std::string_view name);
void swapBytesSuperIndexBlock(const KFFile& file, unsigned char* block);

int sectionsComparator(std::string_view key, const void* section);
int variablesNamesComparator(std::string_view key, const void* variable);

// One step's results in the program's units (hartree, hartree/bohr, e*bohr). ADF: energy,
// gradients (when `do_gradient`) put into the caller's atom order by the atom order index,
// dipole. DFTB: energy and gradients as stored, no dipole. A file that cannot be opened, a
// missing energy or gradient, or a refused gather stops through mexit with status 1.
void read_adf_results_(std::int32_t n, double& energy, std::span<double> gradient, bool dftb,
                       std::span<double, 3> dipole, const std::string& file, bool do_gradient);

} // namespace kestro::kf_reader

// Test support: the recording kernel seen from a test, through dlopen of the same file the
// loader opened (one library, one set of records).
#pragma once

#include <dlfcn.h>

#include <array>
#include <stdexcept>
#include <string>
#include <vector>

#include "recording_kernel.h"

namespace plumed_testing {

// A copy owned by the test, unaffected by later commands or by configure.
struct Kernel_record {
    std::string key, text;
    std::vector<double> values;
};

// Gives a test typed access to the kernel's records and settings. It holds its own reference to
// the library, so they stay readable even if the loader closes its own.
class Recording_kernel {
public:
    explicit Recording_kernel(const std::string& path) {
        // Opening a file that is already loaded returns the same library with its reference count
        // raised, not a second copy with separate records.
        library_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (library_ == nullptr)
            throw std::runtime_error("cannot open the recording kernel " + path);
        configure_ = find<recording_kernel_configure_fn>("recording_kernel_configure");
        count_ = find<recording_kernel_count_fn>("recording_kernel_count");
        key_ = find<recording_kernel_key_fn>("recording_kernel_key");
        size_ = find<recording_kernel_size_fn>("recording_kernel_size");
        values_ = find<recording_kernel_values_fn>("recording_kernel_values");
        text_ = find<recording_kernel_text_fn>("recording_kernel_text");
    }
    // A copy would close the same handle twice.
    Recording_kernel(const Recording_kernel&) = delete;
    Recording_kernel& operator=(const Recording_kernel&) = delete;
    ~Recording_kernel() { dlclose(library_); }

    // Also clears the records.
    void configure(int api_version, std::array<double, 3> bias = {}, double virial_add = 0,
                   int stop_step = -1) {
        // The array always has three elements, so the kernel never sees a null bias from here.
        configure_(api_version, bias.data(), virial_add, stop_step);
    }
    // Copies each record at once, because the kernel's pointers do not survive further commands. A
    // record without values gives an empty range.
    std::vector<Kernel_record> records() const {
        std::vector<Kernel_record> r;
        for (int i = 0; i < count_(); ++i) {
            const double* v = values_(i);
            r.push_back({key_(i), text_(i), std::vector<double>(v, v + size_(i))});
        }
        return r;
    }

private:
    // dlsym knows nothing of types: F has to be the typedef that matches the name, and a mismatch
    // would compile and fail only when called.
    template <class F> F find(const char* name) {
        void* p = dlsym(library_, name);
        if (p == nullptr)
            throw std::runtime_error(std::string("the recording kernel lacks ") + name);
        return reinterpret_cast<F>(p);
    }
    void* library_ = nullptr;
    recording_kernel_configure_fn configure_ = nullptr;
    recording_kernel_count_fn count_ = nullptr;
    recording_kernel_key_fn key_ = nullptr;
    recording_kernel_size_fn size_ = nullptr;
    recording_kernel_values_fn values_ = nullptr;
    recording_kernel_text_fn text_ = nullptr;
};

} // namespace plumed_testing

/*
 * Keeps one run-time library open and hands out its resolved entry points, along with two switch
 * pointers that the engine and the library reach through the same static variables. Opening
 * resolves every name before the current library is replaced, so a failed open leaves the earlier
 * library usable. The reason for a failure stays readable until the next open call.
 */
#include "zund_loader/zund_loader.h"

#include <dlfcn.h>

#include <string>

namespace {

struct Library {
    void* handle = nullptr;
    std::string path;
    Zund_entry_points entry{};
};

Library library;
std::string last_error;
int32_t* shared_pme = nullptr;
int32_t* shared_gb = nullptr;

template <class F> bool symbol(void* handle, const char* name, F& out) {
    // Clears any older error, so the text read after a failed lookup belongs to this name.
    dlerror();
    void* p = dlsym(handle, name);
    if (p == nullptr) {
        const char* why = dlerror();
        last_error =
            std::string("the library exports no ") + name + (why ? std::string(": ") + why : "");
        return false;
    }
    out = reinterpret_cast<F>(p);
    return true;
}

} // namespace

extern "C" {

int zund_loader_open(const char* path) {
    last_error.clear();
    if (path == nullptr || *path == '\0') {
        last_error = "no library file named";
        return 1;
    }
    if (library.handle != nullptr && library.path == path)
        return 0;
    void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = dlerror();
        last_error = why ? why : "dlopen failed";
        return 1;
    }
    // Filled separately so that a missing name only closes the new handle.
    Library l;
    l.handle = handle;
    l.path = path;
    if (!symbol(handle, ZUND_INIT, l.entry.init) ||
        !symbol(handle, ZUND_MCATTEMPT, l.entry.mcattempt) ||
        !symbol(handle, ZUND_FORCES, l.entry.forces)) {
        dlclose(handle);
        return 1;
    }
    // Function pointers copied from the earlier entry points must not be called after this.
    if (library.handle != nullptr)
        dlclose(library.handle);
    library = l;
    return 0;
}

const char* zund_loader_error(void) {
    return last_error.c_str();
}

const Zund_entry_points* zund_loader_entry_points(void) {
    return library.handle != nullptr ? &library.entry : nullptr;
}

void zund_loader_share_switches(int32_t* save_pme, int32_t* save_gb) {
    shared_pme = save_pme;
    shared_gb = save_gb;
}

void zund_loader_saved_switches(int32_t** save_pme, int32_t** save_gb) {
    if (save_pme != nullptr)
        *save_pme = shared_pme;
    if (save_gb != nullptr)
        *save_gb = shared_gb;
}
}

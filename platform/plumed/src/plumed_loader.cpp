/*
 * Holds one kernel library and at most one running instance of it for the whole process, in a
 * single record that every entry point reads. Opening fills that record, creating an instance
 * marks it live, commands pass through only while it is live, and finalizing clears the mark but
 * leaves the library open for another instance.
 */
#include "plumed_loader/plumed_loader.h"

#include <dlfcn.h>

#include <string>

namespace {

struct Kernel {
    void* library = nullptr;
    std::string path;
    plumed_kernel_create_fn create = nullptr;
    plumed_kernel_cmd_fn cmd = nullptr;
    plumed_kernel_finalize_fn finalize = nullptr;
    void* instance = nullptr;
    // Kept apart from the pointer, so an instance counts as live even when the kernel's create
    // returned null.
    bool live = false;
};

Kernel kernel;
std::string last_error;

// The first dlerror call clears any older message, so the text read after a failed lookup belongs
// to this name.
template <class F> bool symbol(void* library, const char* name, F& out) {
    dlerror();
    void* p = dlsym(library, name);
    if (p == nullptr) {
        const char* why = dlerror();
        last_error =
            std::string("the kernel exports no ") + name + (why ? std::string(": ") + why : "");
        return false;
    }
    out = reinterpret_cast<F>(p);
    return true;
}

} // namespace

extern "C" {

int plumed_loader_open(const char* path) {
    last_error.clear();
    if (path == nullptr || *path == '\0') {
        last_error = "no kernel file named";
        return 1;
    }
    if (kernel.library != nullptr && kernel.path == path)
        return 0;
    // Closing the old library under a live instance could unmap the code it runs on. The path
    // already open has returned 0 above, live or not.
    if (kernel.live) {
        last_error = "a kernel instance is still live";
        return 1;
    }
    // RTLD_NOW makes unresolved functions fail here, not in the middle of a run; RTLD_LOCAL keeps
    // the kernel's symbols from libraries loaded later.
    void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* why = dlerror();
        last_error = why ? why : "dlopen failed";
        return 1;
    }
    // Filled aside, so a library lacking one of the three functions leaves the kernel already open
    // untouched.
    Kernel k;
    k.library = library;
    k.path = path;
    if (!symbol(library, PLUMED_KERNEL_CREATE, k.create) ||
        !symbol(library, PLUMED_KERNEL_CMD, k.cmd) ||
        !symbol(library, PLUMED_KERNEL_FINALIZE, k.finalize)) {
        dlclose(library);
        return 1;
    }
    if (kernel.library != nullptr)
        dlclose(kernel.library);
    kernel = k;
    return 0;
}

const char* plumed_loader_error(void) {
    // The pointer holds until the next open, which clears the text first.
    return last_error.c_str();
}

int plumed_loader_is_open(void) {
    return kernel.library != nullptr ? 1 : 0;
}

void plumed_f_gcreate(void) {
    if (kernel.library == nullptr)
        return;
    // A second create ends the first instance, so each one created gets its finalize.
    if (kernel.live)
        plumed_f_gfinalize();
    kernel.instance = kernel.create();
    kernel.live = true;
}

void plumed_f_gcmd(const char* key, void* value) {
    if (!kernel.live || key == nullptr)
        return;
    kernel.cmd(kernel.instance, key, value);
}

void plumed_f_gfinalize(void) {
    if (!kernel.live)
        return;
    kernel.finalize(kernel.instance);
    kernel.instance = nullptr;
    kernel.live = false;
}

int plumed_f_ginitialized(void) {
    return kernel.live ? 1 : 0;
}
}

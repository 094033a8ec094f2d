// Test support, preloaded into the program: a rename onto a name ending in
// $KESTRO_RENAME_FAILS_FOR fails with the error number $KESTRO_RENAME_ERRNO, EXDEV when unset (as
// when a restart's folder and its temporary file lie on two file systems).
#include <dlfcn.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

extern "C" __attribute__((visibility("default"))) int rename(const char* from, const char* to) {
    using Rename = int (*)(const char*, const char*);
    static const auto next = reinterpret_cast<Rename>(dlsym(RTLD_NEXT, "rename"));
    const char* suffix = std::getenv("KESTRO_RENAME_FAILS_FOR");
    if (suffix != nullptr) {
        const std::size_t n = std::strlen(to), k = std::strlen(suffix);
        if (n >= k && std::strcmp(to + n - k, suffix) == 0) {
            const char* number = std::getenv("KESTRO_RENAME_ERRNO");
            errno = number != nullptr ? std::atoi(number) : EXDEV;
            return -1;
        }
    }
    return next(from, to);
}

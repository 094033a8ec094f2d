// Test support, preloaded into the program: the process kills itself (SIGKILL) right after the
// n-th rename onto a name ending in $KESTRO_KILL_AFTER_RENAME_OF, n from
// $KESTRO_KILL_AFTER_RENAME_COUNT, as a machine or a queue may end a run between two writes.
#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

extern "C" __attribute__((visibility("default"))) int rename(const char* from, const char* to) {
    using Rename = int (*)(const char*, const char*);
    static const auto next = reinterpret_cast<Rename>(dlsym(RTLD_NEXT, "rename"));
    static int seen = 0;
    const int status = next(from, to);
    const char* suffix = std::getenv("KESTRO_KILL_AFTER_RENAME_OF");
    const char* count = std::getenv("KESTRO_KILL_AFTER_RENAME_COUNT");
    if (status == 0 && suffix && count) {
        const std::size_t n = std::strlen(to), k = std::strlen(suffix);
        if (n >= k && std::strcmp(to + n - k, suffix) == 0 && ++seen == std::atoi(count))
            kill(getpid(), SIGKILL);
    }
    return status;
}

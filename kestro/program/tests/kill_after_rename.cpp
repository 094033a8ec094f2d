// Test support, preloaded into the program, as a machine or a queue may end a run between or
// during two writes. Each hook acts only when its variables are set:
// - KESTRO_KILL_AFTER_RENAME_OF, _COUNT n: SIGKILL right after the n-th rename onto a name
//   ending in the suffix;
// - KESTRO_SIGNAL_BEFORE_RENAME_OF: SIGTERM right before a rename onto such a name once the
//   program's stop handler has taken a first one (SIGTERM has its default action again): the
//   second signal of a queue that comes while the stop's restart is written;
// - KESTRO_RENAME_EXDEV_OF: a rename onto such a name fails with EXDEV, as onto a file of
//   another file system, so the file is copied over in place;
// - KESTRO_KILL_AT_PWRITE_OF, _COUNT n: SIGKILL right before the n-th pwrite into a file whose
//   name ends in the suffix.
#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool ends_with(const char* name, const char* suffix) {
    const std::size_t n = std::strlen(name), k = std::strlen(suffix);
    return n >= k && std::strcmp(name + n - k, suffix) == 0;
}

bool names(const char* variable, const char* to) {
    const char* suffix = std::getenv(variable);
    return suffix && ends_with(to, suffix);
}

void maybe_kill_at_pwrite(int fd) {
    static int seen = 0;
    const char* suffix = std::getenv("KESTRO_KILL_AT_PWRITE_OF");
    const char* count = std::getenv("KESTRO_KILL_AT_PWRITE_COUNT");
    if (!suffix || !count)
        return;
    char link[64], target[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, target, sizeof target - 1);
    if (n <= 0)
        return;
    target[n] = 0;
    if (ends_with(target, suffix) && ++seen == std::atoi(count))
        kill(getpid(), SIGKILL);
}

} // namespace

extern "C" __attribute__((visibility("default"))) int rename(const char* from, const char* to) {
    using Rename = int (*)(const char*, const char*);
    static const auto next = reinterpret_cast<Rename>(dlsym(RTLD_NEXT, "rename"));
    static int seen = 0;
    if (names("KESTRO_SIGNAL_BEFORE_RENAME_OF", to)) {
        struct sigaction now {};
        if (sigaction(SIGTERM, nullptr, &now) == 0 && now.sa_handler == SIG_DFL)
            kill(getpid(), SIGTERM);
    }
    if (names("KESTRO_RENAME_EXDEV_OF", to)) {
        errno = EXDEV;
        return -1;
    }
    const int status = next(from, to);
    const char* count = std::getenv("KESTRO_KILL_AFTER_RENAME_COUNT");
    if (status == 0 && count && names("KESTRO_KILL_AFTER_RENAME_OF", to) &&
        ++seen == std::atoi(count))
        kill(getpid(), SIGKILL);
    return status;
}

using Pwrite = ssize_t (*)(int, const void*, size_t, off_t);

static Pwrite next_pwrite(const char* symbol) {
    return reinterpret_cast<Pwrite>(dlsym(RTLD_NEXT, symbol));
}

extern "C" __attribute__((visibility("default"))) ssize_t pwrite(int fd, const void* data,
                                                                 size_t size, off_t at) {
    static const Pwrite next = next_pwrite("pwrite");
    maybe_kill_at_pwrite(fd);
    return next(fd, data, size, at);
}

extern "C" __attribute__((visibility("default"))) ssize_t pwrite64(int fd, const void* data,
                                                                   size_t size, off_t at) {
    static const Pwrite next = next_pwrite("pwrite64");
    maybe_kill_at_pwrite(fd);
    return next(fd, data, size, at);
}

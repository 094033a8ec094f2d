// Test support, preloaded into a program: flock fails as file systems without working locks make
// it fail. FLOCK_SHIM chooses how:
//   unset           every call fails with ENOSYS (a cluster file system mounted without locks,
//                   NFS without its lock daemon);
//   read_only       a descriptor open only for reading fails with EBADF, as on NFS, where a lock
//                   needs a descriptor open for writing; the others lock;
//   path:<text>     a descriptor of a file whose name holds <text> fails with ENOLCK (that one
//                   file on a file system without locks); the others lock.
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int fail(int err) {
    errno = err;
    return -1;
}

std::string name_of(int fd) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[4096];
    const ssize_t n = ::readlink(link, target, sizeof target);
    return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}

} // namespace

extern "C" __attribute__((visibility("default"))) int flock(int fd, int operation) {
    const char* mode = std::getenv("FLOCK_SHIM");
    if (mode == nullptr)
        return fail(ENOSYS);
    if (std::strcmp(mode, "read_only") == 0) {
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags >= 0 && (flags & O_ACCMODE) == O_RDONLY)
            return fail(EBADF);
    } else if (std::strncmp(mode, "path:", 5) == 0) {
        if (name_of(fd).find(mode + 5) != std::string::npos)
            return fail(ENOLCK);
    }
    return static_cast<int>(::syscall(SYS_flock, fd, operation));
}

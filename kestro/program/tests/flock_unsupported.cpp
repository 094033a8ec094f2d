// Test support, preloaded into the program: flock fails with ENOSYS, as on a cluster file system
// mounted without locks or NFS without its lock daemon.
#include <cerrno>

extern "C" __attribute__((visibility("default"))) int flock(int, int) {
    errno = ENOSYS;
    return -1;
}

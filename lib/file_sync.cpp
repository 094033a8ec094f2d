#include "lib/file_sync.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kestro {

namespace {

bool sync_path(const std::string& path, int flags, std::string* error) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    int err = fd < 0 ? errno : 0;
    if (fd >= 0) {
        if (::fsync(fd) != 0)
            err = errno;
        ::close(fd);
    }
    // Some file systems cannot sync a folder; that is no loss of data.
    if (err == EINVAL && (flags & O_DIRECTORY) != 0)
        err = 0;
    if (err != 0 && error)
        *error = std::strerror(err);
    return err == 0;
}

} // namespace

std::string folder_of(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos)
        return ".";
    if (slash == 0)
        return "/";
    return std::string(path.substr(0, slash));
}

bool sync_file(std::string_view path, std::string* error) {
    return sync_path(std::string(path), O_RDONLY, error);
}

bool sync_folder_of(std::string_view path, std::string* error) {
    return sync_path(folder_of(path), O_RDONLY | O_DIRECTORY, error);
}

} // namespace kestro

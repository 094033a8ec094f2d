/*
 * Makes file contents and folder entries survive a machine crash, and puts a new file in an old
 * one's place by rename or, where that cannot work, by overwriting the old one's bytes.
 * replace_durably_or_in_place() syncs the new file, then replace_synced() picks the way; its
 * copies run through copy_in_place_from_whole() into copy_over_in_place(). The new data must be on
 * the disk before the target is touched, so sync comes before replace. Failures travel upward as
 * strerror() texts, an empty text meaning success.
 */
#include "lib/file_sync.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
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
    // Without this case "/b.txt" would give the empty text of substr(0, 0), which open() cannot
    // find.
    if (slash == 0)
        return "/";
    return std::string(path.substr(0, slash));
}

bool sync_file(std::string_view path, std::string* error) {
    return sync_path(std::string(path), O_RDONLY, error);
}

bool sync_folder_of(std::string_view path, std::string* error) {
    // O_DIRECTORY makes open() refuse anything but a folder, and is also what lets sync_path()
    // forgive EINVAL.
    return sync_path(folder_of(path), O_RDONLY | O_DIRECTORY, error);
}

bool mounted_by_itself(const std::string& path) {
    struct statx sx {};
#ifndef STATX_ATTR_MOUNT_ROOT
    constexpr std::uint64_t mount_root = 0x00002000;
#else
    constexpr std::uint64_t mount_root = STATX_ATTR_MOUNT_ROOT;
#endif
    // Flags of 0 follow a symbolic link. A missing target answers false here, so replace_synced()
    // goes on to its rename, which creates it.
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_TYPE, &sx) != 0 || !S_ISREG(sx.stx_mode))
        return false;
    // The mask tells whether the attribute is reported at all; a clear bit in stx_attributes alone
    // could also mean "not known".
    if ((sx.stx_attributes_mask & mount_root) != 0)
        return (sx.stx_attributes & mount_root) != 0;
    // An older kernel: a file of another file system than its folder is mounted there.
    struct stat file {
    }, folder{};
    // A file mounted from its folder's own file system has the same st_dev and gives false;
    // replace_synced() still learns of it from the EBUSY of its rename.
    return ::stat(path.c_str(), &file) == 0 && ::stat(folder_of(path).c_str(), &folder) == 0 &&
           file.st_dev != folder.st_dev;
}

namespace {

// pwrite of the whole of `data` at `at`; 0 or the system's error.
int write_at(int fd, const char* data, std::size_t size, off_t at) {
    // pwrite may take less than asked: of 10 bytes with 6 taken, the next turn writes 4 from data
    // + 6 at at + 6.
    for (std::size_t done = 0; done < size;) {
        const ssize_t w = ::pwrite(fd, data + done, size - done, at + static_cast<off_t>(done));
        if (w < 0) {
            if (errno != EINTR)
                return errno;
            continue;
        }
        done += static_cast<std::size_t>(w);
    }
    return 0;
}

} // namespace

std::string copy_over_in_place(const std::string& tmp, const std::string& target) {
    const int in = ::open(tmp.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return std::strerror(errno);
    // No O_TRUNC: it would empty the target before the blank head is on the disk, and an empty
    // file does not count as torn.
    const int out = ::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (out < 0) {
        const int err = errno;
        ::close(in);
        return std::strerror(err);
    }
    // While the copy runs the file is neither the old one nor the new one: its head is blanked
    // (and on the disk) first and written last, so that a copy cut short leaves a file that
    // starts with torn_mark, which no reader takes for a whole one, and tmp whole beside it.
    char head[torn_head_bytes];
    std::size_t head_size = 0;
    int err = 0;
    while (err == 0 && head_size < sizeof head) {
        const ssize_t n = ::read(in, head + head_size, sizeof head - head_size);
        if (n < 0 && errno != EINTR)
            err = errno;
        if (n == 0)
            break;
        if (n > 0)
            head_size += static_cast<std::size_t>(n);
    }
    if (err == 0) {
        const char blank[torn_head_bytes] = {};
        err = write_at(out, blank, head_size, 0);
        // Without this sync the disk could receive new body data while it still holds the old
        // head, and a crash would leave a mix that looks whole.
        if (err == 0 && ::fsync(out) != 0)
            err = errno;
    }
    off_t at = static_cast<off_t>(head_size);
    char chunk[1 << 16];
    // An interrupted read leaves err at 0 and `at` unmoved, so the same piece is read again.
    for (ssize_t n; err == 0 && (n = ::pread(in, chunk, sizeof chunk, at)) != 0;) {
        if (n < 0) {
            if (errno != EINTR)
                err = errno;
            continue;
        }
        err = write_at(out, chunk, static_cast<std::size_t>(n), at);
        at += n;
    }
    // `at` is now the new length: 700 bytes copied over an old 1000 are cut to 700. The body must
    // be synced before the real head goes back.
    if (err == 0 && (::ftruncate(out, at) != 0 || ::fsync(out) != 0))
        err = errno;
    if (err == 0)
        err = write_at(out, head, head_size, 0);
    if (err == 0 && ::fsync(out) != 0)
        err = errno;
    ::close(in);
    if (::close(out) != 0 && err == 0)
        err = errno;
    if (err != 0)
        return std::strerror(err);
    ::unlink(tmp.c_str());
    return {};
}

bool torn_in_place(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // An empty file yields no byte, so the count test fails and it is not torn.
    char first = 1;
    const bool torn = ::pread(fd, &first, 1, 0) == 1 && first == torn_mark;
    ::close(fd);
    return torn;
}

std::string copy_in_place_from_whole(const std::string& tmp, const std::string& target,
                                     std::string* kept) {
    if (kept)
        kept->clear();
    std::string from = tmp;
    // On the disk under that name before the copy can tear the target.
    if (const std::string whole = target + ".tmp";
        tmp != whole && ::rename(tmp.c_str(), whole.c_str()) == 0) {
        // If the rename fails, `from` stays tmp and the copy is made from there.
        from = whole;
        sync_folder_of(whole);
    }
    std::string why = copy_over_in_place(from, target);
    if (kept && !why.empty())
        *kept = from;
    return why;
}

Replace_step replace_synced(const std::string& tmp, const std::string& target, std::string& why,
                            std::string* kept) {
    if (kept)
        kept->clear();
    why.clear();
    const auto in_place = [&] {
        why = copy_in_place_from_whole(tmp, target, kept);
        return why.empty() ? Replace_step::none : Replace_step::copy;
    };
    if (mounted_by_itself(target))
        return in_place();
    if (::rename(tmp.c_str(), target.c_str()) != 0) {
        // Saved before unlink() can change errno.
        const int err = errno;
        if (err == EBUSY || err == EXDEV)
            return in_place();
        ::unlink(tmp.c_str());
        why = std::strerror(err);
        return Replace_step::rename;
    }
    // The rename is done by now, so Replace_step::folder means that target already names the new
    // file.
    return sync_folder_of(target, &why) ? Replace_step::none : Replace_step::folder;
}

std::string replace_durably_or_in_place(const std::string& tmp, const std::string& target,
                                        std::string* kept) {
    if (kept)
        kept->clear();
    std::string why;
    // Renaming unsynced data could leave, after a crash, the target's name on a file whose
    // contents never reached the disk.
    if (!sync_file(tmp, &why)) {
        ::unlink(tmp.c_str());
        return why;
    }
    // The step is dropped because `why` is empty exactly when it is none.
    replace_synced(tmp, target, why, kept);
    return why;
}

} // namespace kestro

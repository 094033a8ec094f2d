#include "lib/run_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <vector>

namespace kestro::run_files {

namespace {

struct Identity {
    bool exists = false;
    bool regular = false;
    dev_t device = 0;
    ino_t inode = 0;
    std::string normal; // for a file that does not exist yet
};

Identity identity_of(const std::string& path) {
    Identity id;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        id.exists = true;
        id.regular = S_ISREG(st.st_mode);
        id.device = st.st_dev;
        id.inode = st.st_ino;
        return id;
    }
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path p = fs::absolute(path, ec);
    if (ec)
        p = path;
    const fs::path resolved = fs::weakly_canonical(p, ec);
    id.normal = (ec ? p.lexically_normal() : resolved).string();
    return id;
}

// Devices and pipes are not destroyed by being written.
bool counts(const Identity& id) {
    return !id.exists || id.regular;
}

bool same(const Identity& a, const Identity& b) {
    if (a.exists != b.exists)
        return false;
    return a.exists ? a.device == b.device && a.inode == b.inode : a.normal == b.normal;
}

std::string named(const Run_file& f) {
    return "the " + f.role + " \"" + f.path + "\"";
}

struct Lock {
    int fd = -1;
    std::string path;
    dev_t device = 0;
    ino_t inode = 0;
};

// Never destroyed with the statics: the exit paths release the locks themselves, and the
// kernel drops what is left when the process ends.
std::vector<Lock>& locks() {
    static auto* held = new std::vector<Lock>;
    return *held;
}

// Gives up one lock, removing its file only while it is still ours: another run may have made a
// new one.
void drop(const Lock& l) {
    struct stat st {};
    if (::stat(l.path.c_str(), &st) == 0 && st.st_dev == l.device && st.st_ino == l.inode)
        ::unlink(l.path.c_str());
    ::close(l.fd);
}

// The process id written in a lock file, or 0 when there is none yet.
long holder_of(int fd) {
    char text[32] = {};
    const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    if (n <= 0)
        return 0;
    char* end = nullptr;
    const long pid = std::strtol(text, &end, 10);
    return end != text && pid > 0 && pid <= std::numeric_limits<pid_t>::max() ? pid : 0;
}

// One lock; empty on success, the reason otherwise.
std::string take(const Run_file& f) {
    const std::string path = f.path + ".lock";
    for (int attempt = 0; attempt < 8; ++attempt) {
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0)
            return named(f) + " cannot be locked: lock file \"" + path +
                   "\": " + std::strerror(errno);
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int err = errno;
            const long pid = err == EWOULDBLOCK ? holder_of(fd) : 0;
            ::close(fd);
            if (err != EWOULDBLOCK)
                return named(f) + " cannot be locked: lock file \"" + path +
                       "\": " + std::strerror(err);
            return named(f) + " is being written by another run: " +
                   (pid > 0 ? "process " + std::to_string(pid) : std::string("a process")) +
                   " holds its lock file \"" + path + "\"";
        }
        // The last holder may have removed the file between our open and our lock.
        struct stat mine {};
        struct stat named_now {};
        if (::fstat(fd, &mine) != 0 || ::stat(path.c_str(), &named_now) != 0 ||
            mine.st_dev != named_now.st_dev || mine.st_ino != named_now.st_ino) {
            ::close(fd);
            continue;
        }
        const std::string pid = std::to_string(::getpid()) + "\n";
        if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.data(), pid.size(), 0) < 0) {
            const int err = errno;
            ::unlink(path.c_str());
            ::close(fd);
            return named(f) + " cannot be locked: lock file \"" + path +
                   "\": " + std::strerror(err);
        }
        locks().push_back({fd, path, mine.st_dev, mine.st_ino});
        return {};
    }
    return named(f) + " cannot be locked: its lock file \"" + path + "\" keeps being replaced";
}

} // namespace

std::string clash(std::span<const Run_file> inputs, std::span<const Run_file> outputs) {
    std::vector<Identity> in, out;
    for (const Run_file& f : inputs)
        in.push_back(identity_of(f.path));
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        out.push_back(identity_of(outputs[i].path));
        if (!counts(out[i]))
            continue;
        for (std::size_t k = 0; k < inputs.size(); ++k)
            if (counts(in[k]) && same(out[i], in[k]))
                return named(outputs[i]) + " is the same file as " + named(inputs[k]);
        for (std::size_t k = 0; k < i; ++k)
            if (counts(out[k]) && same(out[i], out[k]))
                return named(outputs[i]) + " is the same file as " + named(outputs[k]);
    }
    return {};
}

std::string lock_outputs(std::span<const Run_file> outputs) {
    const std::size_t before = locks().size();
    for (const Run_file& f : outputs) {
        if (!counts(identity_of(f.path)))
            continue;
        if (std::string why = take(f); !why.empty()) {
            // All or none: the locks this call took go again.
            while (locks().size() > before) {
                drop(locks().back());
                locks().pop_back();
            }
            return why;
        }
    }
    return {};
}

void release_locks() {
    for (const Lock& l : locks())
        drop(l);
    locks().clear();
}

} // namespace kestro::run_files

#include "lib/run_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <pthread.h>
#include <sstream>
#include <sys/sysmacros.h>
#include <utility>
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
    // A new file is its name in its folder, the folder by device and inode: one folder under two
    // names (a bind mount) gives one file. A dangling link is left to the resolution below.
    const fs::path leaf = p.filename();
    if (!leaf.empty() && leaf != "." && leaf != ".." && ::lstat(path.c_str(), &st) != 0 &&
        ::stat(p.parent_path().c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        id.normal =
            std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + "/" + leaf.string();
        return id;
    }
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
    Run_file output;  // as given
    int fd = -1;      // the lock file's
    std::string path; // the lock file
    dev_t device = 0;
    ino_t inode = 0;
    int held = -1; // the output's own descriptor, locked; -1 while it does not exist
    dev_t held_device = 0;
    ino_t held_inode = 0;
    bool unheld = false;      // the output itself takes no lock (reported once)
    std::uint64_t serial = 0; // the order of taking, for release_locks_since()
    pid_t owner = 0;          // the process that took it; a forked copy only closes its copy
};

std::uint64_t next_serial = 1;

// Never destroyed with the statics: the exit paths release the locks themselves, and the
// kernel drops what is left when the process ends.
std::vector<Lock>& locks() {
    static auto* held = new std::vector<Lock>;
    return *held;
}

// Gives up one lock, removing its file only while it is still ours: another run may have made a
// new one. A process forked from the owner (without exec) closes its copies of the descriptors
// and leaves the files, which its parent still holds.
void drop(const Lock& l) {
    struct stat st {};
    if (l.owner == ::getpid() && ::lstat(l.path.c_str(), &st) == 0 && st.st_dev == l.device &&
        st.st_ino == l.inode)
        ::unlink(l.path.c_str());
    if (l.fd >= 0)
        ::close(l.fd);
    if (l.held >= 0)
        ::close(l.held);
}

// A forked child (a worker pool started while an output is open) would hold the inherited locks
// for its whole life, keeping every later run off outputs its parent has long given up; it
// closes its copies at once. Only descriptors are closed: nothing here allocates.
extern "C" void close_inherited_locks() {
    for (Lock& l : locks()) {
        if (l.fd >= 0)
            ::close(l.fd);
        if (l.held >= 0)
            ::close(l.held);
        l.fd = -1;
        l.held = -1;
    }
}

// Also forgets the locks a forked child inherited (their descriptors are closed already).
void watch_forks() {
    static std::once_flag once;
    std::call_once(once, [] { ::pthread_atfork(nullptr, nullptr, close_inherited_locks); });
    auto& held = locks();
    const pid_t self = ::getpid();
    for (auto it = held.begin(); it != held.end();)
        if (it->owner != self) {
            drop(*it);
            it = held.erase(it);
        } else {
            ++it;
        }
}

// The processes /proc/locks names for an exclusive whole-file lock on (device, inode), in this
// process's pid namespace: 0 for a holder not seen from here (another namespace, or a locker
// that has ended while a child it forked keeps the lock). Empty when the table cannot be read
// or names none (a lock taken on another machine of a network file system).
std::vector<long> lockers_of(dev_t device, ino_t inode) {
    std::ifstream table("/proc/locks");
    std::stringstream text;
    text << table.rdbuf();
    return lockers_in(text.str(), device, inode);
}

// Whether process `pid` has the file (device, inode) open; true when that cannot be told.
bool has_open(long pid, dev_t device, ino_t inode) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end;
    if (ec)
        return ec != std::errc::no_such_file_or_directory;
    for (; it != end; it.increment(ec)) {
        struct stat st {};
        if (::stat(it->path().c_str(), &st) == 0 && st.st_dev == device && st.st_ino == inode)
            return true;
    }
    return false;
}

// Who holds the lock on the file `fd` is open on, for a message: "process 4242", "a child
// process of 4242" (a process forked from it, holding what it inherited), or, where no process
// here holds it under the id the lock file gives (`recorded`, 0 for none), a process of another
// container or machine, with how to check.
std::string holder_text(int fd, long recorded, const std::string& lock_path) {
    struct stat st {};
    std::vector<long> seen; // holders of this namespace but this process
    bool hidden = false;    // a holder this namespace does not see
    if (::fstat(fd, &st) == 0)
        for (const long pid : lockers_of(st.st_dev, st.st_ino)) {
            if (pid == 0)
                hidden = true;
            else if (pid != ::getpid())
                seen.push_back(pid);
        }
    const std::string id = std::to_string(recorded);
    if (recorded > 0 && std::find(seen.begin(), seen.end(), recorded) != seen.end())
        return "process " + id;
    if (!seen.empty()) {
        const std::string here = std::to_string(seen.front());
        if (!has_open(seen.front(), st.st_dev, st.st_ino))
            return "a child process of " + here + " (forked while it wrote the file)";
        return "process " + here +
               (recorded > 0 ? " (process " + id + " in its own pid namespace)" : std::string());
    }
    // No holder seen here: the id names a process of this namespace only by chance, unless that
    // process lives and no hidden holder is known.
    struct stat alive {};
    const bool readable = std::ifstream("/proc/locks").good();
    if (!hidden && recorded > 0 && (!readable || ::stat(("/proc/" + id).c_str(), &alive) == 0))
        return "process " + id;
    if (!hidden && !readable)
        return "a process";
    const std::string who = recorded > 0 ? "process " + id : std::string("a process");
    return who +
           ", which is no process of this pid namespace: it may be a process of another "
           "container or machine (check there, e.g. `ps -p " +
           (recorded > 0 ? id : std::string("<id>")) +
           "` inside the container or on the machine that shares the folder, and remove \"" +
           lock_path + "\" only once that run has ended)";
}

// A file system mounted without locks (a cluster file system, NFS without its lock daemon).
bool no_locks_here(int err) {
    return err == ENOSYS || err == ENOLCK || err == EOPNOTSUPP || err == ENOTSUP;
}

// What a lock file of ours holds: nothing yet, or a process id and a line end.
bool lock_text(std::string_view text, long& pid) {
    pid = 0;
    if (text.empty())
        return true;
    if (text.size() < 2 || text.size() > 21 || text.back() != '\n')
        return false;
    for (const char c : text.substr(0, text.size() - 1))
        if (c < '0' || c > '9')
            return false;
    char* end = nullptr;
    const std::string digits(text.substr(0, text.size() - 1));
    const long long n = std::strtoll(digits.c_str(), &end, 10);
    if (n <= 0 || n > std::numeric_limits<pid_t>::max())
        return false;
    pid = static_cast<long>(n);
    return true;
}

std::string text_of(int fd) {
    char text[64] = {};
    const ssize_t n = ::pread(fd, text, sizeof text, 0);
    return n > 0 ? std::string(text, static_cast<std::size_t>(n)) : std::string();
}

// The process id written in a lock file, or 0 when there is none (yet).
long holder_of(int fd) {
    long pid = 0;
    return lock_text(text_of(fd), pid) ? pid : 0;
}

std::string held_by(const Run_file& f, int fd, const std::string& path) {
    return named(f) + " is being written by another run: " + holder_text(fd, holder_of(fd), path) +
           " holds its lock file \"" + path + "\"";
}

// A lock this process holds on the file `fd` is open on, as a lock file or as an output itself
// (two names of one file: a bind mount, a folder reached two ways); null when there is none.
const Lock* ours(int fd, bool lock_file) {
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return nullptr;
    for (const Lock& l : locks())
        if (lock_file ? l.device == st.st_dev && l.inode == st.st_ino
                      : l.held >= 0 && l.held_device == st.st_dev && l.held_inode == st.st_ino)
            return &l;
    return nullptr;
}

// The refusal of an output that this process already writes under another name: the same file
// as another output of this claim, or one an earlier claim of the process holds.
std::string already_ours(const Run_file& f, const Lock& l, std::uint64_t claim) {
    if (l.serial >= claim)
        return named(f) + " is the same file as " + named(l.output);
    return named(f) + " is already being written in this process as " + named(l.output);
}

std::string left_alone(const Run_file& f, const std::string& path, const std::string& what) {
    return named(f) + " cannot be locked: \"" + path + "\" " + what +
           ", not a lock file left by a run; it is left as it is";
}

// A file that could not be locked, and why: a lock file, or an output itself (then it is not held
// under its other names; its lock file still stands for it).
struct Unlocked {
    bool lock_file;
    std::string name;
    std::string reason;
};

// Files of one reason together, in the order met:
//   lock files "md.out.lock" and "md.nc.lock": Function not implemented; "md.rst" under ...
std::string told(const std::vector<Unlocked>& notes) {
    std::string text;
    std::vector<bool> done(notes.size());
    for (std::size_t i = 0; i < notes.size(); ++i) {
        if (done[i])
            continue;
        std::vector<std::string> names;
        for (std::size_t k = i; k < notes.size(); ++k)
            if (!done[k] && notes[k].lock_file == notes[i].lock_file &&
                notes[k].reason == notes[i].reason) {
                done[k] = true;
                names.push_back("\"" + notes[k].name + "\"");
            }
        std::string list = names[0];
        for (std::size_t k = 1; k < names.size(); ++k)
            list += (k + 1 == names.size() ? " and " : ", ") + names[k];
        const bool one = names.size() == 1;
        text += (text.empty() ? "" : "; ") +
                (notes[i].lock_file
                     ? (one ? "lock file " : "lock files ") + list
                     : list + (one ? " under its other names" : " under their other names")) +
                ": " + notes[i].reason;
    }
    return text;
}

// Where the lock on an output is held by a process forked from the run that took it (and not by
// that run): ": a child process of 4242 holds it, ...". Empty otherwise.
std::string child_holding(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return {};
    for (const long pid : lockers_of(st.st_dev, st.st_ino))
        if (pid > 0 && pid != ::getpid() && !has_open(pid, st.st_dev, st.st_ino))
            return ": a child process of " + std::to_string(pid) +
                   " holds its lock, inherited when it was forked while " + std::to_string(pid) +
                   " wrote the file; it is free once that child ends";
    return {};
}

// Locks the output itself where it exists; the reason when another run holds it. Where the file
// takes no lock, `notes` gets why (the lock file alone then stands for it).
std::string hold(const Run_file& f, Lock& l, std::uint64_t claim, std::vector<Unlocked>& notes) {
    struct stat st {};
    if (l.held >= 0 || l.unheld || ::stat(f.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return {};
    constexpr int flags = O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    int fd = ::open(f.path.c_str(), O_RDONLY | flags);
    if (fd < 0)
        return {}; // write-only: the lock file alone stands for it
    int err = ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : errno;
    if (err == EBADF) {
        // NFS locks a file only through a descriptor open for writing.
        ::close(fd);
        fd = ::open(f.path.c_str(), O_RDWR | flags);
        if (fd < 0) {
            notes.push_back({false, f.path, std::strerror(errno)});
            l.unheld = true;
            return {};
        }
        err = ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : errno;
    }
    if (err != 0) {
        std::string why;
        if (err == EWOULDBLOCK) {
            if (const Lock* other = ours(fd, false))
                why = already_ours(f, *other, claim);
            else if (::flock(fd, LOCK_SH | LOCK_NB) == 0)
                // Only shared locks are on it: those of readers, not of a run writing it.
                why = named(f) + " is being read by another process, which holds a shared lock "
                                 "on it";
            else
                why = named(f) + " is being written by another run under another of its names" +
                      child_holding(fd);
        } else {
            notes.push_back({false, f.path, std::strerror(err)});
            l.unheld = true;
        }
        ::close(fd);
        return why;
    }
    if (::fstat(fd, &st) == 0) {
        l.held_device = st.st_dev;
        l.held_inode = st.st_ino;
    }
    l.held = fd;
    return {};
}

enum class Taken { locked, unlocked, refused };

// One lock; the reason in `why` when refused; unlocked where the file system takes none.
// `claim` is the first serial of the locks of this call; `notes` gets what could not be locked.
Taken take(const Run_file& f, std::uint64_t claim, std::string& why, std::vector<Unlocked>& notes) {
    const std::string path = lock_name(f.path);
    for (int attempt = 0; attempt < 8; ++attempt) {
        bool made = true;
        // Readable by all, so that a requeue under another account can tell a stale lock from a
        // held one; writable by its owner alone, so that no other account can hold or spoil it.
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0)
            ::fchmod(fd, 0644);
        bool writable = true;
        if (fd < 0 && errno == EEXIST) {
            // Only a plain file may be one of ours; nothing else is opened.
            made = false;
            struct stat st {};
            if (::lstat(path.c_str(), &st) != 0)
                continue; // gone meanwhile
            if (S_ISLNK(st.st_mode)) {
                why = left_alone(f, path, "is a symbolic link");
                return Taken::refused;
            }
            if (!S_ISREG(st.st_mode)) {
                why = left_alone(f, path, "is not a plain file");
                return Taken::refused;
            }
            // A file of more than one name (a snapshot's hard link) is never written through.
            constexpr int flags = O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
            fd = st.st_nlink == 1 ? ::open(path.c_str(), O_RDWR | flags) : -1;
            if (fd < 0 && (st.st_nlink != 1 || errno == EACCES)) {
                writable = false;
                fd = ::open(path.c_str(), O_RDONLY | flags);
            }
            if (fd < 0 && errno == ENOENT)
                continue;
        }
        if (fd < 0) {
            why =
                named(f) + " cannot be locked: lock file \"" + path + "\": " + std::strerror(errno);
            return Taken::refused;
        }
        const auto give_up = [&] {
            if (made)
                ::unlink(path.c_str());
            ::close(fd);
        };
        struct stat mine {};
        if (::fstat(fd, &mine) != 0 || !S_ISREG(mine.st_mode)) {
            ::close(fd);
            why = left_alone(f, path, "is not a plain file");
            return Taken::refused;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int err = errno;
            if (err == EWOULDBLOCK) {
                // A file we made and lost at once is the other run's now.
                const Lock* other = ours(fd, true);
                why = other ? already_ours(f, *other, claim) : held_by(f, fd, path);
                ::close(fd);
                return Taken::refused;
            }
            give_up();
            if (no_locks_here(err)) {
                notes.push_back({true, path, std::strerror(err)});
                return Taken::unlocked;
            }
            why = named(f) + " cannot be locked: lock file \"" + path +
                  "\": " + std::strerror(err) +
                  (!writable ? "; it is not ours to write, and this file system locks only files "
                               "open for writing: remove it once no run writes \"" +
                                   f.path + "\""
                             : std::string());
            return Taken::refused;
        }
        if (!made) {
            // Free: no process holds it, so the run that made it is gone, whatever process its
            // id now names (pid 1 of a requeued container). Taken over when it is a lock file.
            long pid = 0;
            if (!lock_text(text_of(fd), pid)) {
                ::close(fd);
                why = left_alone(f, path, "holds other text");
                return Taken::refused;
            }
        }
        // The last holder may have removed the file between our open and our lock.
        struct stat named_now {};
        if (::lstat(path.c_str(), &named_now) != 0 || mine.st_dev != named_now.st_dev ||
            mine.st_ino != named_now.st_ino) {
            ::close(fd);
            continue;
        }
        if (!writable) {
            // A stale lock of another account, or one a snapshot shares: its name is freed (the
            // snapshot keeps its own) and a lock file of ours is made, while the old one is still
            // held so that no other run takes it meanwhile.
            const int err = ::unlink(path.c_str()) == 0 ? 0 : errno;
            ::close(fd);
            if (err == 0)
                continue;
            why = named(f) + " cannot be locked: its lock file \"" + path +
                  "\" is left by a run that has ended (no process holds it) but cannot be "
                  "replaced: " +
                  std::strerror(err) + "; remove it, or run where the folder may be written";
            return Taken::refused;
        }
        const std::string pid = std::to_string(::getpid()) + "\n";
        if (::ftruncate(fd, 0) != 0 ||
            ::pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
            const int err = errno;
            ::unlink(path.c_str());
            ::close(fd);
            why = named(f) + " cannot be locked: lock file \"" + path + "\": " + std::strerror(err);
            return Taken::refused;
        }
        Lock l{f, fd, path, mine.st_dev, mine.st_ino};
        l.serial = next_serial++;
        l.owner = ::getpid();
        if (why = hold(f, l, claim, notes); !why.empty()) {
            drop(l);
            return Taken::refused;
        }
        locks().push_back(l);
        return Taken::locked;
    }
    why = named(f) + " cannot be locked: its lock file \"" + path + "\" keeps being replaced";
    return Taken::refused;
}

} // namespace

std::vector<long> lockers_in(std::string_view table, dev_t device, ino_t inode) {
    std::vector<long> pids;
    std::istringstream lines{std::string(table)};
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream in(line);
        std::string number, kind, mode, access, id;
        long pid = -1;
        if (!(in >> number >> kind) || kind != "FLOCK" || !(in >> mode >> access >> pid >> id) ||
            access != "WRITE" || pid < 0)
            continue;
        unsigned major_number = 0, minor_number = 0;
        unsigned long long node = 0;
        char rest = 0;
        if (std::sscanf(id.c_str(), "%x:%x:%llu%c", &major_number, &minor_number, &node, &rest) !=
            3)
            continue;
        if (makedev(major_number, minor_number) == device && node == inode)
            pids.push_back(pid);
    }
    return pids;
}

std::string link_target(const std::string& path) {
    namespace fs = std::filesystem;
    fs::path p = path;
    std::error_code ec;
    // A chain of links is followed as the system does, up to its limit.
    for (int depth = 0; depth < 40 && fs::is_symlink(p, ec); ++depth) {
        const fs::path target = fs::read_symlink(p, ec);
        if (ec)
            break;
        p = target.is_absolute() ? target : p.parent_path() / target;
    }
    return p.string();
}

std::string lock_name(const std::string& path) {
    return link_target(path) + ".lock";
}

std::string clash(std::span<const Run_file> inputs, std::span<const Run_file> outputs,
                  std::span<const Run_file> locked) {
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
    for (const Run_file& f : locked) {
        if (!counts(identity_of(f.path)))
            continue;
        const std::string name = lock_name(f.path);
        const Identity lock = identity_of(name);
        const std::string whose = "the lock file \"" + name + "\" of " + named(f);
        for (std::size_t k = 0; k < inputs.size(); ++k)
            if (same(lock, in[k]))
                return whose + " is the same file as " + named(inputs[k]);
        for (std::size_t k = 0; k < outputs.size(); ++k)
            if (same(lock, out[k]))
                return whose + " is the same file as " + named(outputs[k]);
    }
    return {};
}

std::string lock_outputs(std::span<const Run_file> outputs, std::string* unlocked) {
    watch_forks();
    const std::size_t before = locks().size();
    const std::uint64_t claim = next_serial;
    std::vector<Unlocked> notes;
    for (const Run_file& f : outputs) {
        if (!counts(identity_of(f.path)))
            continue;
        std::string why;
        // No lock on one file's file system: it goes unlocked, the others keep theirs.
        const Taken taken = take(f, claim, why, notes);
        if (taken == Taken::refused) {
            // All or none: the locks this call took go again.
            while (locks().size() > before) {
                drop(locks().back());
                locks().pop_back();
            }
            return why;
        }
    }
    if (unlocked)
        *unlocked = told(notes);
    return {};
}

std::string hold_outputs(std::string* unlocked) {
    watch_forks();
    std::vector<Unlocked> notes;
    for (Lock& l : locks())
        if (std::string why = hold(l.output, l, 0, notes); !why.empty())
            return why;
    if (unlocked)
        *unlocked = told(notes);
    return {};
}

void release_lock(const std::string& path) {
    auto& held = locks();
    for (auto it = held.begin(); it != held.end(); ++it)
        if (it->output.path == path) {
            drop(*it);
            held.erase(it);
            return;
        }
}

void release_locks() {
    for (const Lock& l : locks())
        drop(l);
    locks().clear();
}

std::uint64_t lock_mark() {
    return next_serial;
}

void release_locks_since(std::uint64_t mark) {
    auto& held = locks();
    for (auto it = held.begin(); it != held.end();)
        if (it->serial >= mark) {
            drop(*it);
            it = held.erase(it);
        } else {
            ++it;
        }
}

bool written_in_place(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

namespace {

// Six letters and digits for a temporary's name, from the kernel's random source where it has one.
std::string random_suffix() {
    static constexpr char letters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[6] = {};
    if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
        static std::uint64_t state = 0;
        state +=
            static_cast<std::uint64_t>(::getpid()) * 0x9E3779B97F4A7C15ULL +
            static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
        for (unsigned char& b : bytes) {
            state = state * 6364136223846793005ULL + 1442695040888963407ULL;
            b = static_cast<unsigned char>(state >> 56);
        }
    }
    std::string text;
    for (const unsigned char b : bytes)
        text += letters[b % (sizeof letters - 1)];
    return text;
}

std::string reach_override;

} // namespace

void reach_temporaries_through(std::string name) {
    reach_override = std::move(name);
}

std::string make_temporary(const std::string& target, Temporary& made) {
    made = Temporary{};
    int err = EEXIST;
    // A name taken (a left temporary, a link) is passed over for another.
    for (int attempt = 0; attempt < 100 && err == EEXIST; ++attempt) {
        const std::string path = target + ".tmp." + random_suffix();
        const int fd = ::open(path.c_str(),
                              O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
        if (fd < 0) {
            err = errno;
            continue;
        }
        struct stat st {};
        if (::fstat(fd, &st) != 0) {
            err = errno;
            ::close(fd);
            ::unlink(path.c_str());
            break;
        }
        made.fd = fd;
        made.path = path;
        made.device = st.st_dev;
        made.inode = st.st_ino;
        // Opened by this name, the file itself is reached whatever is done to its name meanwhile.
        const std::string own = "/proc/self/fd/" + std::to_string(fd);
        struct stat via {};
        made.reach =
            ::stat(own.c_str(), &via) == 0 && via.st_dev == st.st_dev && via.st_ino == st.st_ino
                ? own
                : path;
        if (!reach_override.empty())
            made.reach = reach_override;
        return {};
    }
    return std::strerror(err);
}

bool still_named(const Temporary& made) {
    struct stat st {};
    return !made.path.empty() && ::lstat(made.path.c_str(), &st) == 0 && st.st_dev == made.device &&
           st.st_ino == made.inode;
}

void close_temporary(Temporary& made, bool remove) {
    if (remove && still_named(made))
        ::unlink(made.path.c_str());
    if (made.fd >= 0)
        ::close(made.fd);
    made = Temporary{};
}

Renamed rename_over(Temporary& made, const std::string& target, bool durable) {
    Renamed r;
    r.path = made.path;
    if (!still_named(made)) {
        close_temporary(made, false);
        r.replaced = true;
        return r;
    }
    if (!durable) {
        if (::rename(made.path.c_str(), target.c_str()) != 0) {
            r.why = std::strerror(errno);
            r.failed = Replace_step::rename;
        }
        close_temporary(made, !r.ok());
        return r;
    }
    if (::fsync(made.fd) != 0) {
        r.why = std::strerror(errno);
        r.failed = Replace_step::sync;
        close_temporary(made, true);
        return r;
    }
    close_temporary(made, false);
    r.failed = replace_synced(r.path, target, r.why, &r.kept);
    return r;
}

std::string unwritable_kind(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return {};
    if (S_ISSOCK(st.st_mode))
        return "is a socket, which cannot be opened as a file: name a file, a pipe or a device";
    if (S_ISBLK(st.st_mode))
        return "is a block device, which writing would overwrite: name a file, a pipe or a "
               "character device";
    return {};
}

} // namespace kestro::run_files

#include "lib/units.h"
#include "lib/unit_lines.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <map>
#include <memory>
#include <string>

#include "lib/mexit.h"
#include "lib/run_signals.h"
#include "lib/stop_message.h"

namespace kestro::units {
namespace {

constexpr int stderr_unit = 0;
constexpr int stdin_unit = 5;
constexpr int stdout_unit = run_log;
constexpr std::size_t buffer_size = 1 << 16;

enum class Op { none, read, write };

// The latest message written to a file unit, for a fatal exit to repeat on standard error: its
// last paragraph (the non-blank lines after a blank one), or every line since begin_message; a
// read from any unit starts afresh, so option text echoed before a refusal is not part of it.
struct Last_message {
    std::array<std::string, 8> lines; // a ring of the last lines
    std::size_t count = 0;
    std::size_t next = 0;
    bool open = false;  // the paragraph takes further lines
    bool spans = false; // blank lines do not end it (begin_message)
    std::uint64_t reads = 0;
    std::uint64_t stderr_writes = 0; // standard error records before its latest line

    void restart(std::uint64_t reads_now) {
        count = next = 0;
        open = true;
        reads = reads_now;
    }
    void add(std::string_view line) {
        lines[next].assign(line);
        next = (next + 1) % lines.size();
        count = std::min(count + 1, lines.size());
    }
};

struct Unit {
    std::string name;
    Form form = Form::formatted;
    std::FILE* fp = nullptr;
    bool owned = false; // false for the standard streams, which are never closed
    bool seekable = false;
    bool failed = false; // a write failure was already reported
    dev_t device = 0;    // identity of the file, so no second unit binds it
    ino_t inode = 0;
    Op last = Op::none;
    std::unique_ptr<char[]> buffer;
    // Read buffer of getline.
    char* line = nullptr;
    std::size_t line_cap = 0;
    // Step-back on streams that cannot seek (a pipe on standard input).
    std::string last_line;
    bool has_last_line = false;
    bool pushed_back = false;
    // Formatted lines taken since the open or the last rewind, so readers can name file lines.
    long lines_read = 0;
    Last_message message;
    // Records kept in memory until release_held opens the file `name` with `held_status`.
    bool held = false;
    Status held_status = Status::replace;

    Unit() = default;
    Unit(const Unit&) = delete;
    Unit& operator=(const Unit&) = delete;
    ~Unit() {
        if (owned && fp)
            std::fclose(fp);
        std::free(line);
    }
};

struct Table {
    std::map<int, std::unique_ptr<Unit>> units;
    std::map<int, std::string> roles;
    int cached_number = INT_MIN;
    Unit* cached = nullptr;
    // Formatted reads from any unit, and records written to standard error.
    std::uint64_t reads = 0;
    std::uint64_t stderr_writes = 0;
};

void flush_at_exit() {
    if (!flush_all_checked())
        std::_Exit(1);
}

// Never destroyed: units may still be written from other static destructors.
Table& table() {
    static Table* t = [] {
        auto* created = new Table;
        std::atexit(flush_at_exit);
        return created;
    }();
    return *t;
}

bool is_standard(int unit) {
    return unit == stderr_unit || unit == stdin_unit || unit == stdout_unit;
}

const char* standard_name(int unit) {
    switch (unit) {
    case stderr_unit:
        return "stderr";
    case stdin_unit:
        return "stdin";
    default:
        return "stdout";
    }
}

bool fd_seekable(int fd) {
    struct stat st {};
    return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

std::unique_ptr<Unit> standard_unit(int unit) {
    auto u = std::make_unique<Unit>();
    u->name = standard_name(unit);
    u->fp = unit == stderr_unit ? stderr : unit == stdin_unit ? stdin : stdout;
    u->seekable = fd_seekable(fileno(u->fp));
    return u;
}

Unit* lookup(int unit) {
    Table& t = table();
    if (unit == t.cached_number)
        return t.cached;
    auto it = t.units.find(unit);
    Unit* u = nullptr;
    if (it != t.units.end()) {
        u = it->second.get();
    } else if (is_standard(unit)) {
        u = t.units.emplace(unit, standard_unit(unit)).first->second.get();
    }
    if (u) {
        t.cached_number = unit;
        t.cached = u;
    }
    return u;
}

void forget(int unit) {
    Table& t = table();
    t.units.erase(unit);
    if (t.cached_number == unit) {
        t.cached_number = INT_MIN;
        t.cached = nullptr;
    }
}

std::string unit_text(int unit) {
    std::string s = "unit " + std::to_string(unit);
    auto it = table().units.find(unit);
    if (it != table().units.end() && it->second->owned && !it->second->name.empty())
        s += " (file \"" + it->second->name + "\")";
    return s;
}

bool open_terminal_line = false;

// Ends a progress line standing on the terminal before `fp` writes there.
void end_open_line(std::FILE* fp) {
    if (!open_terminal_line || !(fp == stderr || (fp == stdout && isatty(STDOUT_FILENO) == 1)))
        return;
    open_terminal_line = false;
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

// Misuse of a unit or a corrupt file: the message goes to unit 6, or to standard error when
// unit 6 itself is the one misused (writing there would fail again).
[[noreturn]] void fatal(int unit, const std::string& message) {
    if (unit == stdout_unit) {
        ++table().stderr_writes;
        end_open_line(stderr);
        std::fputs(message.c_str(), stderr);
        std::fputc('\n', stderr);
    } else {
        write_line(stdout_unit, message);
    }
    mexit(stdout_unit, 1);
}

[[noreturn]] void write_failed(int unit, Unit& u) {
    const int err = errno;
    u.failed = true;
    // A write to a pipe whose reader does not read, ended by a stop signal.
    if (const int signal = run_signals::pending(); err == EINTR && signal != 0) {
        const std::string msg = " kestro: run stopped by " + run_signals::signal_name(signal) +
                                " while writing " + unit_text(unit) +
                                ", a pipe whose reader does not read";
        ++table().stderr_writes;
        end_open_line(stderr);
        std::fputs(msg.c_str(), stderr);
        std::fputc('\n', stderr);
        mexit(stdout_unit, 128 + signal);
    }
    std::string msg = "Error writing " + unit_text(unit) + ": " + std::strerror(err);
    ++table().stderr_writes;
    end_open_line(stderr);
    std::fputs(msg.c_str(), stderr);
    std::fputc('\n', stderr);
    mexit(stdout_unit, 1);
}

const char* form_name(Form f) {
    switch (f) {
    case Form::formatted:
        return "formatted";
    case Form::unformatted:
        return "unformatted";
    default:
        return "stream";
    }
}

Unit& checked(int unit, Form form) {
    Unit* u = lookup(unit);
    if (!u)
        fatal(unit, "Unit " + std::to_string(unit) + " is not open");
    if (u->form != form)
        fatal(unit, "Unit " + std::to_string(unit) + " is open as " + form_name(u->form) +
                        ", not " + form_name(form));
    return *u;
}

// A sequential write makes the record written the last one of the file, as in Fortran: the first
// write after a read, rewind or step-back cuts the file at the current position.
Unit& for_write(int unit, Form form) {
    Unit& u = checked(unit, form);
    end_open_line(u.fp);
    if (u.last != Op::write) {
        if (u.owned && u.seekable) {
            std::fseek(u.fp, 0, SEEK_CUR);
            if (form != Form::stream) {
                const long pos = std::ftell(u.fp);
                if (pos >= 0 && ftruncate(fileno(u.fp), pos) != 0)
                    write_failed(unit, u);
            }
        }
        u.pushed_back = false;
        u.has_last_line = false;
        u.last = Op::write;
    }
    return u;
}

Unit& for_read(int unit, Form form) {
    Unit& u = checked(unit, form);
    if (u.last == Op::write) {
        std::fflush(u.fp);
        if (u.seekable)
            std::fseek(u.fp, 0, SEEK_CUR);
    }
    u.last = Op::read;
    return u;
}

// Leaves the stream ready to be repositioned.
void settle(Unit& u) {
    if (u.last == Op::write)
        std::fflush(u.fp);
    u.last = Op::none;
    u.pushed_back = false;
    std::clearerr(u.fp);
}

// fwrite/fread that accept an empty buffer (whose data pointer may be null).
bool put(const void* data, std::size_t n, std::FILE* fp) {
    return n == 0 || std::fwrite(data, 1, n, fp) == n;
}
bool get(void* data, std::size_t n, std::FILE* fp) {
    return n == 0 || std::fread(data, 1, n, fp) == n;
}

// Takes the lines of a formatted record into the unit's latest message.
void keep_message(Unit& u, std::string_view record) {
    const Table& t = table();
    if (u.fp == stderr) {
        ++table().stderr_writes;
        return;
    }
    if (!u.owned)
        return;
    Last_message& m = u.message;
    if (m.reads != t.reads)
        m.open = m.spans = false;
    for (;;) {
        const std::size_t end = record.find('\n');
        const std::string_view line = record.substr(0, end);
        if (line.find_first_not_of(" \t\r") == std::string_view::npos) {
            m.open = m.open && m.spans;
        } else {
            if (!m.open)
                m.restart(t.reads);
            m.add(line);
            m.stderr_writes = t.stderr_writes;
        }
        if (end == std::string_view::npos)
            return;
        record.remove_prefix(end + 1);
    }
}

void put_le32(unsigned char* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

std::uint32_t get_le32(const unsigned char* p) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= std::uint32_t{p[i]} << (8 * i);
    return v;
}

long file_size(const Unit& u) {
    struct stat st {};
    if (fstat(fileno(u.fp), &st) != 0)
        return -1;
    return static_cast<long>(st.st_size);
}

[[noreturn]] void bad_record(int unit, const std::string& what) {
    fatal(unit, "Corrupt unformatted record on " + unit_text(unit) + ": " + what);
}

// Start of the formatted record that ends at `pos` (its newline, if any, just before pos).
long previous_line_start(std::FILE* fp, long pos) {
    long p = pos;
    char c = 0;
    if (p > 0) {
        std::fseek(fp, p - 1, SEEK_SET);
        if (std::fread(&c, 1, 1, fp) == 1 && c == '\n')
            --p;
    }
    char chunk[4096];
    while (p > 0) {
        const long n = std::min<long>(p, sizeof chunk);
        std::fseek(fp, p - n, SEEK_SET);
        if (std::fread(chunk, 1, static_cast<std::size_t>(n), fp) != static_cast<std::size_t>(n))
            break;
        for (long i = n - 1; i >= 0; --i) {
            if (chunk[i] == '\n')
                return p - n + i + 1;
        }
        p -= n;
    }
    return 0;
}

bool close_binding(int unit) {
    auto it = table().units.find(unit);
    if (it == table().units.end())
        return true;
    Unit& u = *it->second;
    bool ok = true;
    if (u.owned) {
        ok = std::fclose(u.fp) == 0 || u.failed;
        u.fp = nullptr;
    } else {
        ok = std::fflush(u.fp) == 0 || u.failed;
    }
    forget(unit);
    return ok;
}

// The writing end of a pipe, opened without blocking: a write that finds the pipe full waits
// in poll(), which a signal always interrupts, so that a stop signal ends a run whose reader
// has stopped reading instead of the write starting again.
ssize_t pipe_write(void* cookie, const char* data, std::size_t n) {
    const int fd = static_cast<int>(reinterpret_cast<std::intptr_t>(cookie));
    std::size_t done = 0;
    while (done < n) {
        const ssize_t w = ::write(fd, data + done, n - done);
        if (w > 0) {
            done += static_cast<std::size_t>(w);
            continue;
        }
        if (w < 0 && errno != EAGAIN && errno != EINTR)
            return done > 0 ? static_cast<ssize_t>(done) : -1;
        if (run_signals::pending() != 0) {
            errno = EINTR;
            return done > 0 ? static_cast<ssize_t>(done) : -1;
        }
        pollfd p{fd, POLLOUT, 0};
        ::poll(&p, 1, -1);
    }
    return static_cast<ssize_t>(n);
}

int pipe_close(void* cookie) {
    return ::close(static_cast<int>(reinterpret_cast<std::intptr_t>(cookie)));
}

// A pipe opened for writing once it has a reader, waited for in steps that a stop signal ends
// (an open that blocks would be restarted after the signal). A pipe without a reader is said
// once, as the wait may be long. Only the open that writes is made: an open to look for a
// reader would end the input of one already there.
int open_pipe_for_writing(const std::string& name) {
    for (bool said = false;; said = true) {
        const int fd = ::open(name.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd >= 0 || errno != ENXIO)
            return fd;
        if (!said) {
            const std::string note = " kestro: \"" + name +
                                     "\" is a pipe with no reader: the run waits for one "
                                     "(SIGTERM or SIGINT ends the wait)";
            ++table().stderr_writes;
            end_open_line(stderr);
            std::fprintf(stderr, "%s\n", note.c_str());
            std::fflush(stderr);
        }
        if (run_signals::pending() != 0) {
            errno = EINTR;
            return -1;
        }
        const timespec pause{0, 100'000'000};
        ::nanosleep(&pause, nullptr);
    }
}

// Opens `name` as `status` asks; -1 with the reason's errno in `err` when it cannot. A pipe that
// is written is opened for writing only: open for reading too, it would never wait for a reader
// and its frames would go nowhere.
int open_descriptor(const std::string& name, Status status, int& err, bool writing = false) {
    struct stat st {};
    if (writing && status != Status::scratch && ::stat(name.c_str(), &st) == 0 &&
        S_ISFIFO(st.st_mode)) {
        const int fd = open_pipe_for_writing(name);
        if (fd < 0)
            err = errno;
        return fd;
    }
    int fd = -1;
    // The first attempt's reason is the one to report when a read-only fallback fails too.
    int first_errno = 0;
    auto try_open = [&](int flags) {
        fd = ::open(name.c_str(), flags | O_CLOEXEC, 0666);
        if (fd < 0 && first_errno == 0)
            first_errno = errno;
        return fd >= 0;
    };
    switch (status) {
    case Status::old_file:
        if (!try_open(O_RDWR) && (errno == EACCES || errno == EROFS || errno == EISDIR)) {
            try_open(O_RDONLY);
        }
        break;
    case Status::new_file:
        try_open(O_RDWR | O_CREAT | O_EXCL);
        break;
    case Status::replace:
        if (!try_open(O_RDWR | O_CREAT | O_TRUNC) && errno == EACCES)
            try_open(O_WRONLY | O_CREAT | O_TRUNC);
        break;
    case Status::unknown:
        if (!try_open(O_RDWR | O_CREAT) && (errno == EACCES || errno == EROFS || errno == EISDIR)) {
            try_open(O_RDONLY);
        }
        break;
    case Status::scratch: {
        const char* dir = std::getenv("TMPDIR");
        std::string templ = std::string(dir && *dir ? dir : "/tmp") + "/kestro_scratch_XXXXXX";
        fd = mkostemp(templ.data(), O_CLOEXEC);
        if (fd >= 0)
            unlink(templ.c_str()); // gone with the last descriptor
        break;
    }
    }
    if (fd < 0)
        err = first_errno != 0 ? first_errno : errno;
    return fd;
}

// A unit over an open descriptor (closed when the unit cannot be made), with its own buffer.
std::unique_ptr<Unit> file_unit(int fd, std::string& why) {
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        why = "is a directory";
        return nullptr;
    }
    const int fl = fcntl(fd, F_GETFL);
    const int acc = fl & O_ACCMODE;
    const char* mode = acc == O_RDWR ? "r+" : acc == O_WRONLY ? "w" : "r";
    std::FILE* fp = nullptr;
    if (S_ISFIFO(st.st_mode) && acc == O_WRONLY && (fl & O_NONBLOCK) != 0) {
        const cookie_io_functions_t pipe{nullptr, pipe_write, nullptr, pipe_close};
        fp = fopencookie(reinterpret_cast<void*>(static_cast<std::intptr_t>(fd)), "w", pipe);
    } else {
        fp = fdopen(fd, mode);
    }
    if (!fp) {
        why = std::strerror(errno);
        ::close(fd);
        return nullptr;
    }
    auto u = std::make_unique<Unit>();
    u->fp = fp;
    u->owned = true;
    u->seekable = S_ISREG(st.st_mode);
    u->device = st.st_dev;
    u->inode = st.st_ino;
    u->buffer = std::make_unique<char[]>(buffer_size);
    std::setvbuf(fp, u->buffer.get(), _IOFBF, buffer_size);
    return u;
}

} // namespace

bool open(int unit, std::string_view path, Status status, Form form, Position position,
          std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error)
            *error = why;
        return false;
    };
    if (unit < 0)
        return fail("unit number " + std::to_string(unit) + " is negative");
    close_binding(unit);

    if (unit == stdout_unit && path == "stdout" && status != Status::scratch) {
        Unit* u = lookup(unit);
        u->form = form;
        return true;
    }

    const std::string name(path);
    // Two units with their own buffers on one file would overwrite each other's output; a
    // device (/dev/null, a terminal) keeps nothing to overwrite.
    struct stat existing {};
    if (status != Status::scratch && ::stat(name.c_str(), &existing) == 0 &&
        !S_ISCHR(existing.st_mode)) {
        for (const auto& [number, other] : table().units) {
            if (other->owned && other->device == existing.st_dev && other->inode == existing.st_ino)
                return fail("file is already open on unit " + std::to_string(number));
        }
    }
    int err = 0;
    const bool writing = status == Status::replace || status == Status::new_file ||
                         (status == Status::unknown && position == Position::append);
    const int fd = open_descriptor(name, status, err, writing);
    if (fd < 0)
        return fail(std::strerror(err));

    std::string why;
    auto u = file_unit(fd, why);
    if (!u)
        return fail(why);
    u->name = status == Status::scratch ? std::string() : name;
    u->form = form;
    if (position == Position::append)
        std::fseek(u->fp, 0, SEEK_END);
    table().units[unit] = std::move(u);
    return true;
}

bool hold(int unit, std::string_view path, Status status, std::string* error) {
    close_binding(unit);
    const int fd = memfd_create("kestro_held_log", MFD_CLOEXEC);
    std::string why = fd < 0 ? std::strerror(errno) : "";
    auto u = fd < 0 ? nullptr : file_unit(fd, why);
    if (!u) {
        if (error)
            *error = why;
        return false;
    }
    u->name = std::string(path);
    // Not the file at `path`: no other unit is kept from opening it.
    u->device = 0;
    u->inode = 0;
    u->held = true;
    u->held_status = status;
    table().units[unit] = std::move(u);
    return true;
}

bool is_held(int unit) {
    auto it = table().units.find(unit);
    return it != table().units.end() && it->second->held;
}

bool release_held(int unit, std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error)
            *error = why;
        return false;
    };
    auto it = table().units.find(unit);
    if (it == table().units.end() || !it->second->held)
        return true;
    Unit& u = *it->second;
    int err = 0;
    const int fd = open_descriptor(u.name, u.held_status, err, u.held_status != Status::old_file);
    if (fd < 0)
        return fail(std::strerror(err));
    std::string why;
    auto file = file_unit(fd, why);
    if (!file)
        return fail(why);
    // What the unit holds, in its order, then the unit goes on in the file.
    std::fflush(u.fp);
    std::rewind(u.fp);
    char chunk[1 << 14];
    std::size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof chunk, u.fp)) > 0)
        if (!put(chunk, n, file->fp))
            return fail(std::strerror(errno));
    file->name = u.name;
    file->form = u.form;
    file->message = u.message;
    table().units[unit] = std::move(file);
    if (table().cached_number == unit)
        table().cached = table().units[unit].get();
    return true;
}

void close(int unit) {
    table().roles.erase(unit);
    close_binding(unit);
}

bool close_checked(int unit, std::string* why) {
    table().roles.erase(unit);
    errno = 0;
    const bool ok = close_binding(unit);
    if (!ok && why != nullptr)
        *why = errno != 0 ? std::strerror(errno) : "the output did not reach the file";
    return ok;
}

bool is_open(int unit) {
    return is_standard(unit) || table().units.count(unit) != 0;
}

int first_free_unit(int from) {
    int u = std::max(from, 0);
    while (is_open(u))
        ++u;
    return u;
}

int unit_by_name(std::string_view path) {
    for (const auto& [number, u] : table().units) {
        if (u->name == path)
            return number;
    }
    for (int unit : {stderr_unit, stdin_unit, stdout_unit}) {
        if (table().units.count(unit) == 0 && path == standard_name(unit))
            return unit;
    }
    return -1;
}

std::string name_of(int unit) {
    if (Unit* u = lookup(unit))
        return u->name;
    return {};
}

void flush(int unit) {
    auto it = table().units.find(unit);
    if (it == table().units.end())
        return;
    Unit& u = *it->second;
    // Output that did not reach its file ends the run here, naming the file.
    if (std::fflush(u.fp) != 0 && u.owned && !u.failed)
        write_failed(unit, u);
}

void sync(int unit) {
    auto it = table().units.find(unit);
    if (it == table().units.end())
        return;
    flush(unit);
    Unit& u = *it->second;
    // A full disk or a lost device shows here at the latest; the run ends naming the file.
    if (u.owned && u.seekable && !u.failed && ::fsync(fileno(u.fp)) != 0)
        write_failed(unit, u);
}

void flush_all() {
    flush_all_checked();
}

bool flush_all_checked() {
    bool ok = true;
    for (auto& [number, u] : table().units) {
        if (std::fflush(u->fp) != 0 && !u->failed) {
            u->failed = true;
            ok = false;
            const std::string msg =
                "Error writing " + unit_text(number) + ": " + std::strerror(errno) + "\n";
            end_open_line(stderr);
            std::fputs(msg.c_str(), stderr);
        }
    }
    if (std::fflush(stdout) != 0)
        ok = false;
    std::fflush(stderr);
    return ok;
}

void claim(int unit, std::string_view role) {
    auto [it, inserted] = table().roles.emplace(unit, std::string(role));
    if (inserted || it->second == role)
        return;
    fatal(-1, "Unit " + std::to_string(unit) + " is already used for " + it->second +
                  "; it cannot also be used for " + std::string(role));
}

void release(int unit) {
    table().roles.erase(unit);
}

std::string role_of(int unit) {
    auto it = table().roles.find(unit);
    return it == table().roles.end() ? std::string() : it->second;
}

void set_open_terminal_line(bool open) {
    open_terminal_line = open;
}

void write_line(int unit, std::string_view record) {
    Unit& u = for_write(unit, Form::formatted);
    if (!put(record.data(), record.size(), u.fp) || std::fputc('\n', u.fp) == EOF)
        write_failed(unit, u);
    keep_message(u, record);
}

void begin_message(int unit) {
    if (Unit* u = lookup(unit); u && u->owned) {
        u->message.restart(table().reads);
        u->message.spans = true;
    }
}

void end_message(int unit) {
    if (Unit* u = lookup(unit))
        u->message = Last_message{};
}

std::string last_message(int unit) {
    auto it = table().units.find(unit);
    if (it == table().units.end())
        return {};
    const Unit& u = *it->second;
    const Last_message& m = u.message;
    // A message already written to standard error after it is the one that counts.
    if (!u.owned || m.count == 0 || m.stderr_writes != table().stderr_writes)
        return {};
    std::string text;
    const std::size_t first = (m.next + m.lines.size() - m.count) % m.lines.size();
    for (std::size_t k = 0; k < m.count; ++k) {
        const std::string& line = m.lines[(first + k) % m.lines.size()];
        text.append(line, 0, line.find_last_not_of(' ') + 1);
        text += '\n';
    }
    return text;
}

// A file that is also standard error (both the terminal, or one file) holds the message already.
bool same_file_as_stderr(std::FILE* fp) {
    struct stat a {};
    struct stat b {};
    return fstat(fileno(fp), &a) == 0 && fstat(fileno(stderr), &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

// A message echoed to the terminal shows the control characters a mutated or hostile input put
// in it as \xNN instead of sending them: they would move the cursor or change the terminal.
// The length of the well-formed UTF-8 sequence at text[i] (1 for ASCII), or 0 when the bytes
// there are no UTF-8 text.
std::size_t utf8_length(const std::string& text, std::size_t i) {
    const auto at = [&](std::size_t k) {
        return k < text.size() ? static_cast<unsigned char>(text[k]) : 0u;
    };
    const unsigned b = at(i);
    if (b < 0x80)
        return 1;
    std::size_t n = 0;
    unsigned lo = 0x80, hi = 0xbf;
    if (b >= 0xc2 && b <= 0xdf) {
        n = 2;
    } else if (b >= 0xe0 && b <= 0xef) {
        n = 3;
        lo = b == 0xe0 ? 0xa0 : 0x80;
        hi = b == 0xed ? 0x9f : 0xbf;
    } else if (b >= 0xf0 && b <= 0xf4) {
        n = 4;
        lo = b == 0xf0 ? 0x90 : 0x80;
        hi = b == 0xf4 ? 0x8f : 0xbf;
    } else {
        return 0;
    }
    if (at(i + 1) < lo || at(i + 1) > hi)
        return 0;
    for (std::size_t k = 2; k < n; ++k)
        if (at(i + k) < 0x80 || at(i + k) > 0xbf)
            return 0;
    return n;
}

std::string terminal_safe(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        const auto b = static_cast<unsigned char>(c);
        const std::size_t n = utf8_length(text, i);
        // Control characters and bytes that are no UTF-8 text are shown by their code.
        if (n == 0 || (b < 0x20 && c != '\n' && c != '\t') || b == 0x7f) {
            constexpr char hex[] = "0123456789abcdef";
            out += "\\x";
            out += hex[b >> 4];
            out += hex[b & 15];
            ++i;
        } else {
            out.append(text, i, n);
            i += n;
        }
    }
    return out;
}

bool echo_last_message(int unit) {
    const std::string text = terminal_safe(last_message(unit));
    if (text.empty())
        return false;
    Unit& u = *table().units.find(unit)->second;
    std::fflush(u.fp);
    u.message = Last_message{};
    if (same_file_as_stderr(u.fp))
        return true;
    end_open_line(stderr);
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
    return true;
}

void write_text(int unit, std::string_view text) {
    Unit& u = for_write(unit, Form::formatted);
    if (u.fp == stderr)
        ++table().stderr_writes;
    if (!put(text.data(), text.size(), u.fp))
        write_failed(unit, u);
}

void build_table() {
    table();
}

void write(int unit, std::string_view fmt, std::initializer_list<ffmt::Arg> args) {
    write(unit, fmt, std::span<const ffmt::Arg>(args.begin(), args.size()));
}

void write(int unit, std::string_view fmt, std::span<const ffmt::Arg> args) {
    write_line(unit, ffmt::format(fmt, args));
}

void write_fitted(int unit, std::string_view fmt, std::initializer_list<ffmt::Arg> args) {
    write_fitted(unit, fmt, std::span<const ffmt::Arg>(args.begin(), args.size()));
}

void write_fitted(int unit, std::string_view fmt, std::span<const ffmt::Arg> args) {
    write_line(unit, ffmt::format_fitted(fmt, args));
}

void write_list(int unit, std::initializer_list<ffmt::Arg> args) {
    write_line(unit, ffmt::list_directed(std::span<const ffmt::Arg>(args.begin(), args.size())));
}

bool read_line(int unit, std::string& line) {
    Unit& u = for_read(unit, Form::formatted);
    ++table().reads;
    if (u.pushed_back) {
        u.pushed_back = false;
        line = u.last_line;
        ++u.lines_read;
        return true;
    }
    const ssize_t n = getline(&u.line, &u.line_cap, u.fp);
    if (n < 0)
        return false;
    ++u.lines_read;
    std::size_t len = static_cast<std::size_t>(n);
    if (len > 0 && u.line[len - 1] == '\n')
        --len;
    // A file written with CRLF line ends reads as one with LF ends.
    if (len > 0 && u.line[len - 1] == '\r')
        --len;
    line.assign(u.line, len);
    if (!u.seekable) {
        u.last_line = line;
        u.has_last_line = true;
    }
    return true;
}

void write_record(int unit, std::span<const std::byte> bytes) {
    Unit& u = for_write(unit, Form::unformatted);
    if (bytes.size() > static_cast<std::size_t>(INT32_MAX))
        fatal(unit, "Record of " + std::to_string(bytes.size()) + " bytes is too long for " +
                        unit_text(unit));
    unsigned char marker[4];
    put_le32(marker, static_cast<std::uint32_t>(bytes.size()));
    if (std::fwrite(marker, 1, 4, u.fp) != 4 || !put(bytes.data(), bytes.size(), u.fp) ||
        std::fwrite(marker, 1, 4, u.fp) != 4)
        write_failed(unit, u);
}

bool read_record(int unit, std::vector<std::byte>& bytes) {
    Unit& u = for_read(unit, Form::unformatted);
    unsigned char marker[4];
    const std::size_t got = std::fread(marker, 1, 4, u.fp);
    if (got == 0)
        return false;
    if (got != 4)
        bad_record(unit, "truncated length marker");
    const std::uint32_t len = get_le32(marker);
    if (len > static_cast<std::uint32_t>(INT32_MAX))
        bad_record(unit, "length marker " + std::to_string(static_cast<std::int32_t>(len)));
    if (u.seekable) {
        const long pos = std::ftell(u.fp);
        const long size = file_size(u);
        if (pos < 0 || size < 0 || static_cast<long long>(len) + 4 > size - pos)
            bad_record(unit, "length marker " + std::to_string(len) + " runs past the end of file");
    }
    bytes.resize(len);
    if (!get(bytes.data(), len, u.fp))
        bad_record(unit, "record shorter than its length marker " + std::to_string(len));
    unsigned char trailer[4];
    if (std::fread(trailer, 1, 4, u.fp) != 4 || get_le32(trailer) != len)
        bad_record(unit, "trailing marker does not match length " + std::to_string(len));
    return true;
}

Record_framing record_framing(int unit) {
    Unit& u = for_read(unit, Form::unformatted);
    Record_framing f;
    if (!u.seekable) {
        f.intact = std::numeric_limits<long long>::max();
        return f;
    }
    const long here = std::ftell(u.fp);
    const long long size = file_size(u);
    long long pos = 0;
    while (pos < size) {
        unsigned char head[4], tail[4];
        if (size - pos < 8 || std::fseek(u.fp, static_cast<long>(pos), SEEK_SET) != 0 ||
            std::fread(head, 1, 4, u.fp) != 4) {
            f.damaged = true;
            break;
        }
        const std::uint32_t len = get_le32(head);
        if (len > static_cast<std::uint32_t>(INT32_MAX) ||
            static_cast<long long>(len) + 8 > size - pos ||
            std::fseek(u.fp, static_cast<long>(pos + 4 + len), SEEK_SET) != 0 ||
            std::fread(tail, 1, 4, u.fp) != 4 || get_le32(tail) != len) {
            f.damaged = true;
            break;
        }
        pos += 8 + static_cast<long long>(len);
        ++f.intact;
    }
    std::clearerr(u.fp);
    std::fseek(u.fp, here, SEEK_SET);
    return f;
}

void write_bytes(int unit, std::span<const std::byte> bytes) {
    Unit& u = for_write(unit, Form::stream);
    if (!put(bytes.data(), bytes.size(), u.fp))
        write_failed(unit, u);
}

bool read_bytes(int unit, std::span<std::byte> bytes) {
    Unit& u = for_read(unit, Form::stream);
    return get(bytes.data(), bytes.size(), u.fp);
}

void rewind(int unit) {
    auto it = table().units.find(unit);
    if (it == table().units.end())
        return;
    Unit& u = *it->second;
    settle(u);
    u.has_last_line = false;
    u.lines_read = 0;
    if (u.seekable)
        std::fseek(u.fp, 0, SEEK_SET);
}

long lines_read(int unit) {
    auto it = table().units.find(unit);
    return it == table().units.end() ? 0 : it->second->lines_read;
}

void backspace(int unit) {
    auto it = table().units.find(unit);
    if (it == table().units.end())
        return;
    Unit& u = *it->second;
    if (!u.seekable) {
        // Only the last line read can be stepped back over.
        if (u.form == Form::formatted && u.last == Op::read && u.has_last_line && !u.pushed_back) {
            u.pushed_back = true;
            --u.lines_read;
        }
        return;
    }
    settle(u);
    const long pos = std::ftell(u.fp);
    if (pos <= 0 || u.form == Form::stream)
        return;
    if (u.form == Form::formatted) {
        std::fseek(u.fp, previous_line_start(u.fp, pos), SEEK_SET);
        if (u.lines_read > 0)
            --u.lines_read;
        return;
    }
    unsigned char marker[4];
    if (pos < 8 || std::fseek(u.fp, pos - 4, SEEK_SET) != 0 || std::fread(marker, 1, 4, u.fp) != 4)
        bad_record(unit, "no record before the current position");
    const std::uint32_t len = get_le32(marker);
    if (len > static_cast<std::uint32_t>(INT32_MAX) || static_cast<long long>(len) + 8 > pos)
        bad_record(unit, "trailing marker " + std::to_string(len) + " before the current position");
    std::fseek(u.fp, pos - 8 - static_cast<long>(len), SEEK_SET);
}

} // namespace kestro::units

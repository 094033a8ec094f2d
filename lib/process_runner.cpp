/*
 * Programs are started by fork and exec, with everything that allocates memory done before the
 * fork. run() checks the command, resolves the program, builds the argument and environment arrays
 * and opens a close-on-exec pipe; the child then sets up its directory and streams and execs. The
 * parent reads the pipe until it closes: a record there means the start failed, nothing means that
 * no failure was reported, and either way it then waits for the child. The file operations further
 * down stay in this process and report failure through a shared helper.
 */
#include "lib/process_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "lib/process_env.h"
#include "lib/threads.h"

extern char** environ;

namespace kestro::process_runner {

namespace fs = std::filesystem;

namespace {

// Returns false whatever happens, so a caller can set the text and leave in one statement; a null
// `error` drops the text.
bool fail(std::string* error, std::string text) {
    if (error)
        *error = std::move(text);
    return false;
}

// The regular-file test is needed because directories usually carry execute permission too and
// would pass access() alone.
bool is_executable_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

// What the child sets up before exec, prepared before the fork.
struct Child_files {
    // References into the caller's Command, which outlives the fork, so the child copies no
    // string.
    const std::string& working_directory;
    const std::string& stdin_path;
    const std::string& stdout_path;
    const std::string& stderr_path;
};

// Why a child did not reach its program, sent to the parent through the start pipe.
struct Start_failure {
    // `files` covers every step before exec, the death-signal request included; `exec` means that
    // execve itself returned.
    enum Stage : int { files, exec } stage;
    int error;
};

// errno is captured before write() can change it. _exit rather than exit keeps the child from
// running the parent's exit handlers or flushing its copies of the parent's buffered output.
[[noreturn]] void child_failed(int report, Start_failure::Stage stage) {
    const Start_failure f{stage, errno};
    [[maybe_unused]] const ssize_t n = ::write(report, &f, sizeof f);
    ::_exit(127);
}

// `path` opened as descriptor `fd` of the child.
bool open_as(int fd, const std::string& path, int flags) {
    const int got = ::open(path.c_str(), flags, 0644);
    if (got < 0)
        return false;
    // open() returns the lowest free descriptor, so it is `fd` itself when that one was closed;
    // closing it then would undo the redirection. Otherwise dup2 replaces whatever stood at `fd`,
    // and the spare descriptor is closed so the program does not inherit it.
    if (got != fd) {
        if (::dup2(got, fd) < 0)
            return false;
        ::close(got);
    }
    return true;
}

// In the forked child, before exec: only calls that are safe after a fork of a threaded process.
[[noreturn]] void start_child(const Child_files& files, const char* exe, char* const* argv,
                              char* const* envp, pid_t parent, int report) {
    // The program ends with the run that started it: a run killed outright (SIGKILL, the node
    // lost) leaves no program behind writing the job's files for a requeue to find. The signal
    // comes when the forking thread ends, and the runner is called from the run's main thread.
    if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0)
        child_failed(report, Start_failure::files);
    // The parent may have ended between the fork and the request.
    if (::getppid() != parent)
        ::_exit(127);
    // The run's own signal set-up is not the program's: SIGTERM must reach it.
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGTERM, SIG_DFL);
    const int out = O_WRONLY | O_CREAT | O_TRUNC;
    // The directory change comes first, since relative redirection paths are taken from there. The
    // first step that fails ends the chain, so errno still belongs to it when it is reported.
    if ((!files.working_directory.empty() && ::chdir(files.working_directory.c_str()) != 0) ||
        (!files.stdin_path.empty() && !open_as(0, files.stdin_path, O_RDONLY)) ||
        (!files.stdout_path.empty() && !open_as(1, files.stdout_path, out)))
        child_failed(report, Start_failure::files);
    // With one path for both streams, stderr shares stdout's open file and its offset. Two
    // separate opens would each write from offset 0 and overwrite one another. The paths are
    // compared as text.
    if (!files.stderr_path.empty()) {
        const bool ok = files.stderr_path == files.stdout_path ? ::dup2(1, 2) == 2
                                                               : open_as(2, files.stderr_path, out);
        if (!ok)
            child_failed(report, Start_failure::files);
    }
    ::execve(exe, argv, envp);
    // Reached only when execve fails, since a successful one does not return.
    child_failed(report, Start_failure::exec);
}

} // namespace

bool is_plain_program_name(std::string_view name) {
    if (name.empty())
        return false;
    // Plain ASCII ranges, so the answer does not change with the locale as isalnum's may.
    for (const char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '+' || c == '-' ||
                        c == '/';
        if (!ok)
            return false;
    }
    return true;
}

std::optional<std::string> find_program(std::string_view name) {
    if (name.empty())
        return std::nullopt;
    if (name.find('/') != std::string_view::npos) {
        std::error_code ec;
        // Made absolute here because the child may change directory before exec, where a relative
        // path would point elsewhere.
        const fs::path p = fs::absolute(fs::path(name), ec);
        if (ec || !is_executable_file(p.string()))
            return std::nullopt;
        return p.lexically_normal().string();
    }
    const std::string path = process_env::environment("PATH").value_or("");
    std::size_t start = 0;
    // `<=` lets an empty entry at the end count: for "/bin:" the second round starts at 5, the
    // string's size, and searches ".". After the last entry start is size + 1 and the loop ends.
    while (start <= path.size()) {
        std::size_t end = path.find(':', start);
        if (end == std::string::npos)
            end = path.size();
        const std::string dir = path.substr(start, end - start);
        const std::string candidate =
            (dir.empty() ? std::string(".") : dir) + "/" + std::string(name);
        if (is_executable_file(candidate)) {
            std::error_code ec;
            const fs::path p = fs::absolute(fs::path(candidate), ec);
            return ec ? candidate : p.lexically_normal().string();
        }
        start = end + 1;
    }
    return std::nullopt;
}

Result run(const Command& command) {
    Result r;
    if (command.argv.empty()) {
        r.error = "no program given";
        return r;
    }
    const std::string& name = command.argv.front();
    if (!is_plain_program_name(name)) {
        r.error =
            "program name \"" + name + "\" holds characters other than letters, digits and ._+-/";
        return r;
    }
    const std::optional<std::string> exe = find_program(name);
    if (!exe) {
        r.error = "program \"" + name + "\" not found";
        return r;
    }
    if (!command.working_directory.empty()) {
        std::error_code ec;
        if (!fs::is_directory(command.working_directory, ec)) {
            r.error = "working directory \"" + command.working_directory + "\" does not exist";
            return r;
        }
    }
    // The arrays hold pointers into strings owned by `command`, `settings` and `view`; these must
    // stay alive and unchanged until the child has exec'd. Building them after the fork could hang
    // the child on an allocator lock that another thread held.
    std::vector<char*> argv;
    argv.reserve(command.argv.size() + 1);
    for (const std::string& a : command.argv)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // The program takes this run's view of the cores instead of a look of its own (a QM program
    // started every step would pay its look every step), unless the caller gives one.
    const auto named = [](const char* setting, std::string_view name) {
        // The "=" test keeps a name from matching a longer one: "PATH" names "PATH=/bin" but not
        // "PATHS=/bin". It is read only after the whole name matched.
        return std::strncmp(setting, name.data(), name.size()) == 0 && setting[name.size()] == '=';
    };
    const auto given = [&](std::string_view name) {
        return std::any_of(command.environment.begin(), command.environment.end(),
                           [&](const std::string& s) { return named(s.c_str(), name); });
    };
    std::string view =
        given(threads::view_variable) ? std::string() : threads::child_view_setting();
    std::vector<char*> envp;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        const std::string_view setting(*e);
        const std::string_view name = setting.substr(0, setting.find('='));
        // Inherited entries that the command sets again are left out, because with duplicates it
        // is up to the program which one it sees. This process's own view entry is dropped in
        // every case.
        if (!named(*e, threads::view_variable) && !given(name))
            envp.push_back(*e);
    }
    std::vector<std::string> settings = command.environment;
    for (std::string& s : settings)
        envp.push_back(s.data());
    if (!view.empty())
        envp.push_back(view.data());
    envp.push_back(nullptr);
    const Child_files files{command.working_directory, command.stdin_path, command.stdout_path,
                            command.stderr_path};
    // The child tells why it could not start through this pipe; exec closes it.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        r.error = std::string("cannot prepare the program's start: ") + std::strerror(errno);
        return r;
    }
    // Taken before the fork, so the child can compare it with getppid() and notice a parent that
    // ended in between.
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(report[0]);
        start_child(files, exe->c_str(), argv.data(), envp.data(), parent, report[1]);
    }
    ::close(report[1]);
    if (pid < 0) {
        const int e = errno;
        ::close(report[0]);
        r.error = "cannot start \"" + *exe + "\": " + std::strerror(e);
        return r;
    }
    Start_failure failure{};
    ssize_t got = 0;
    // Blocks until the child execs, reports or ends. End of file can come only because the parent
    // has closed its own write end above.
    do
        got = ::read(report[0], &failure, sizeof failure);
    while (got < 0 && errno == EINTR);
    ::close(report[0]);
    int status = 0;
    pid_t w = 0;
    // The child is waited for before the report is looked at, so a failed start leaves no zombie
    // either.
    do
        w = ::waitpid(pid, &status, 0);
    while (w < 0 && errno == EINTR);
    if (w < 0) {
        r.error = std::string("waiting for the program failed: ") + std::strerror(errno);
        return r;
    }
    // Only a complete record counts as a failed start; a program that itself exits with 127 is
    // still reported as started.
    if (got == static_cast<ssize_t>(sizeof failure)) {
        r.error = (failure.stage == Start_failure::exec ? "cannot start \"" + *exe + "\": "
                                                        : std::string("cannot prepare the "
                                                                      "program's files: ")) +
                  std::strerror(failure.error);
        return r;
    }
    r.started = true;
    // An exit with 3 gives exit_status 3 and signal 0; an end by SIGTERM leaves exit_status at -1
    // and sets signal to 15.
    if (WIFEXITED(status)) {
        r.exit_status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        r.signal = WTERMSIG(status);
    }
    return r;
}

std::string describe(const Command& command) {
    std::string s;
    if (!command.working_directory.empty())
        s += "(in " + command.working_directory + ") ";
    // Words are joined without quoting, so an argument holding a blank reads as two: the line is
    // for reading, not for running.
    for (std::size_t i = 0; i < command.argv.size(); ++i)
        s += (i ? " " : "") + command.argv[i];
    if (!command.stdin_path.empty())
        s += " < " + command.stdin_path;
    if (!command.stdout_path.empty())
        s += " > " + command.stdout_path;
    if (!command.stderr_path.empty())
        s += " 2> " + command.stderr_path;
    return s;
}

bool rename_file(std::string_view from, std::string_view to, std::string* error) {
    std::error_code ec;
    fs::rename(fs::path(from), fs::path(to), ec);
    if (ec)
        return fail(error, "cannot move " + std::string(from) + " to " + std::string(to) + ": " +
                               ec.message());
    return true;
}

bool remove_file(std::string_view path, std::string* error) {
    std::error_code ec;
    const fs::path p(path);
    // symlink_status does not follow links, so a link to a directory is removed as a link. Real
    // directories are refused here because fs::remove would delete an empty one.
    if (fs::is_directory(fs::symlink_status(p, ec)))
        return fail(error, "cannot remove " + std::string(path) + ": it is a directory");
    fs::remove(p, ec);
    if (ec)
        return fail(error, "cannot remove " + std::string(path) + ": " + ec.message());
    return true;
}

bool make_directories(std::string_view path, std::string* error) {
    std::error_code ec;
    fs::create_directories(fs::path(path), ec);
    // The outcome is judged by what stands there now, not by the creation's error code, so a
    // directory made meanwhile by another process counts as success and a plain file of that name
    // as failure.
    if (!fs::is_directory(fs::path(path), ec))
        return fail(error, "cannot create directory " + std::string(path));
    return true;
}

bool copy_file(std::string_view from, std::string_view to, std::string* error) {
    std::error_code ec;
    fs::copy_file(fs::path(from), fs::path(to), fs::copy_options::overwrite_existing, ec);
    if (ec)
        return fail(error, "cannot copy " + std::string(from) + " to " + std::string(to) + ": " +
                               ec.message());
    return true;
}

bool append_file(std::string_view from, std::string_view to, std::string* error) {
    std::ifstream in{std::string(from), std::ios::binary};
    if (!in)
        return fail(error, "cannot read " + std::string(from));
    std::ofstream out{std::string(to), std::ios::binary | std::ios::app};
    if (!out)
        return fail(error, "cannot append to " + std::string(to));
    // Inserting a stream buffer that yields no characters sets failbit, so an empty `from` would
    // look like a failed write without this test.
    if (in.peek() != std::ifstream::traits_type::eof())
        out << in.rdbuf();
    // Flushed before the test so that errors of buffered writes, such as a full disk, show up here
    // and not unseen in the destructor.
    out.flush();
    if (!out)
        return fail(error, "cannot append to " + std::string(to));
    return true;
}

} // namespace kestro::process_runner

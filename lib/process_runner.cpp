#include "lib/process_runner.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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

bool fail(std::string* error, std::string text) {
    if (error)
        *error = std::move(text);
    return false;
}

bool is_executable_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

// Owns the spawn's file actions.
struct File_actions {
    posix_spawn_file_actions_t a;
    File_actions() { posix_spawn_file_actions_init(&a); }
    ~File_actions() { posix_spawn_file_actions_destroy(&a); }
    File_actions(const File_actions&) = delete;
    File_actions& operator=(const File_actions&) = delete;
};

} // namespace

bool is_plain_program_name(std::string_view name) {
    if (name.empty())
        return false;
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
        const fs::path p = fs::absolute(fs::path(name), ec);
        if (ec || !is_executable_file(p.string()))
            return std::nullopt;
        return p.lexically_normal().string();
    }
    const std::string path = process_env::environment("PATH").value_or("");
    std::size_t start = 0;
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
    File_actions fa;
    int rc = 0;
    if (!command.working_directory.empty())
        rc = posix_spawn_file_actions_addchdir_np(&fa.a, command.working_directory.c_str());
    if (rc == 0 && !command.stdin_path.empty())
        rc = posix_spawn_file_actions_addopen(&fa.a, 0, command.stdin_path.c_str(), O_RDONLY, 0);
    if (rc == 0 && !command.stdout_path.empty())
        rc = posix_spawn_file_actions_addopen(&fa.a, 1, command.stdout_path.c_str(),
                                              O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (rc == 0 && !command.stderr_path.empty()) {
        if (command.stderr_path == command.stdout_path)
            rc = posix_spawn_file_actions_adddup2(&fa.a, 1, 2);
        else
            rc = posix_spawn_file_actions_addopen(&fa.a, 2, command.stderr_path.c_str(),
                                                  O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    if (rc != 0) {
        r.error = std::string("cannot prepare the program's files: ") + std::strerror(rc);
        return r;
    }
    std::vector<char*> argv;
    argv.reserve(command.argv.size() + 1);
    for (const std::string& a : command.argv)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    // A working directory or redirection the child cannot take is reported here as well.
    // The program takes this run's view of the cores instead of a look of its own (a QM program
    // started every step would pay its look every step).
    std::string view = threads::child_view_setting();
    std::vector<char*> envp;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e)
        if (std::strncmp(*e, threads::view_variable, std::strlen(threads::view_variable)) != 0 ||
            (*e)[std::strlen(threads::view_variable)] != '=')
            envp.push_back(*e);
    if (!view.empty())
        envp.push_back(view.data());
    envp.push_back(nullptr);
    rc = posix_spawn(&pid, exe->c_str(), &fa.a, nullptr, argv.data(), envp.data());
    if (rc != 0) {
        r.error = "cannot start \"" + *exe + "\": " + std::strerror(rc);
        return r;
    }
    int status = 0;
    pid_t w = 0;
    do
        w = ::waitpid(pid, &status, 0);
    while (w < 0 && errno == EINTR);
    if (w < 0) {
        r.error = std::string("waiting for the program failed: ") + std::strerror(errno);
        return r;
    }
    r.started = true;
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
    if (in.peek() != std::ifstream::traits_type::eof())
        out << in.rdbuf();
    out.flush();
    if (!out)
        return fail(error, "cannot append to " + std::string(to));
    return true;
}

} // namespace kestro::process_runner

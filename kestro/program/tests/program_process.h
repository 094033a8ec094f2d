// Test support: the engine program run as a child process in a folder, with limits or
// privileges set in the child before the program replaces it.
#pragma once

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace kestro::testing {

constexpr int child_set_up_failed = 122;

// The program started in `dir` with its standard streams in files there; `in_child` runs in the
// child before the program replaces it (limits, privileges) and returns false when it cannot.
inline pid_t start_program(const std::string& dir, const std::vector<std::string>& args,
                           const std::function<bool()>& in_child = {}) {
    std::vector<std::string> words{KESTRO_PROGRAM};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    if (chdir(dir.c_str()) != 0)
        _exit(120);
    const int out = open("stdout", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open("stderr", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0)
        _exit(121);
    if (in_child && !in_child())
        _exit(child_set_up_failed);
    execv(argv[0], argv.data());
    _exit(123);
}

// In the child: a limit, as `ulimit -f` (RLIMIT_FSIZE) or `ulimit -v` (RLIMIT_AS) sets it.
inline std::function<bool()> limit(int resource, rlim_t bytes) {
    return [resource, bytes] {
        const rlimit r{bytes, bytes};
        return setrlimit(resource, &r) == 0;
    };
}

// In the child: a process of root loses the right to write past a folder's permissions, so that
// a folder without write permission stops it as it stops any other user.
inline bool obey_folder_permissions() {
    if (geteuid() != 0)
        return true;
    if (prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0) != 0)
        return false;
    __user_cap_header_struct head{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (syscall(SYS_capget, &head, data) != 0)
        return false;
    const auto bit = static_cast<std::uint32_t>(CAP_TO_MASK(CAP_DAC_OVERRIDE));
    data[0].effective &= ~bit;
    data[0].permitted &= ~bit;
    data[0].inheritable &= ~bit;
    return syscall(SYS_capset, &head, data) == 0;
}

#ifdef KILL_AFTER_RENAME
// In the child: the program kills itself right after its n-th rename onto a name ending in
// `suffix` (a restart written through its temporary file).
inline std::function<bool()> kill_after_rename(const std::string& suffix, int n) {
    return [suffix, n] {
        return setenv("LD_PRELOAD", KILL_AFTER_RENAME, 1) == 0 &&
               setenv("KESTRO_KILL_AFTER_RENAME_OF", suffix.c_str(), 1) == 0 &&
               setenv("KESTRO_KILL_AFTER_RENAME_COUNT", std::to_string(n).c_str(), 1) == 0;
    };
}
// In the child: the preloaded hooks of kill_after_rename.cpp with these variables set.
inline std::function<bool()>
with_write_hooks(const std::vector<std::pair<std::string, std::string>>& variables) {
    return [variables] {
        if (setenv("LD_PRELOAD", KILL_AFTER_RENAME, 1) != 0)
            return false;
        for (const auto& [name, value] : variables)
            if (setenv(name.c_str(), value.c_str(), 1) != 0)
                return false;
        return true;
    };
}
#endif

struct Ended {
    bool exited = false;
    int status = -1; // exit status, or the signal that ended it
};

inline Ended wait_for(pid_t pid) {
    int raw = 0;
    if (waitpid(pid, &raw, 0) != pid)
        return {};
    if (WIFEXITED(raw))
        return {true, WEXITSTATUS(raw)};
    return {false, WIFSIGNALED(raw) ? WTERMSIG(raw) : -1};
}

} // namespace kestro::testing

// Test support: a piece of a test run in a forked child with a private mount namespace of its
// own (root only), so that the bind mounts it makes vanish with it.
#pragma once

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>

namespace kestro::testing {

// What `body` returns, run in the child once `mounts` (its bind mounts) returned true; nullopt
// where no mount namespace of its own can be had here.
inline std::optional<std::string> in_own_mount_namespace(const std::function<bool()>& mounts,
                                                         const std::function<std::string()>& body) {
    int report[2];
    if (::pipe(report) != 0)
        return std::nullopt;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(report[0]);
        // The first byte tells a namespace had from one refused.
        std::string out = "-";
        if (::unshare(CLONE_NEWNS) == 0 &&
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 && mounts())
            out = "+" + body();
        const ssize_t ignored = ::write(report[1], out.data(), out.size());
        (void)ignored;
        ::_exit(0);
    }
    ::close(report[1]);
    std::string got;
    char buffer[4096];
    for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) > 0;)
        got.append(buffer, static_cast<std::size_t>(n));
    ::close(report[0]);
    ::waitpid(child, nullptr, 0);
    if (got.empty() || got[0] != '+')
        return std::nullopt;
    return got.substr(1);
}

} // namespace kestro::testing
